// The writer's layers, each case written, closed and read back by the strict
// checker, with the statistics showing that the layout the case is about was
// really written (heaps over many blocks, rows in a subnode, XXBLOCKs,
// SIBLOCKs, deep trees, attached messages, named properties).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "tests/pstwriter/writer_util.h"

using namespace pstwtest;

namespace {

struct LayerCase {
    const char* name;
    std::function<void(pstw::StoreWriter&, const QTemporaryDir&)> fill;
    std::function<void(const pstcheck::Stats&)> expect;
    size_t maxHeapBlock = pstw::kLayout.FullBlockData();
};

QString Text(int n, QChar c)
{
    return QString(n, c);
}

pstw::Message Nested(int depth)
{
    MailSpec s;
    s.subject = QStringLiteral("Level %1").arg(depth);
    s.body = QStringLiteral("Body at level %1").arg(depth);
    pstw::Message m = MakeMail(s);
    if (depth < 2) {
        pstw::Attachment a;
        a.props = {Property::String(PR_DISPLAY_NAME, QStringLiteral("Inner %1").arg(depth + 1))};
        a.embedded = std::make_shared<pstw::Message>(Nested(depth + 1));
        m.attachments.push_back(a);
    }
    return m;
}

const LayerCase kCases[] = {
    {"EmptyStore", [](pstw::StoreWriter&, const QTemporaryDir&) {},
     [](const pstcheck::Stats& s) {
         EXPECT_EQ(s.folders, 4);  // root, IPM subtree, search root, deleted items
         EXPECT_EQ(s.messages, 0);
         EXPECT_GT(s.sharedBlocks, 0);  // empty tables share their template's block
         EXPECT_EQ(s.fileSize % 253952, 0x4400u % 253952);
     }},
    {"HeapOverManyBlocks",
     [](pstw::StoreWriter& w, const QTemporaryDir&) {
         MailSpec s;
         s.subject = QStringLiteral("Many properties");
         pstw::Message m = MakeMail(s);
         for (int i = 0; i < 800; ++i)
             m.props.push_back(Property::String(static_cast<uint16_t>(0x6000 + i), Text(100, QChar('a' + i % 26))));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u) << qPrintable(w.ErrorString());
     },
     [](const pstcheck::Stats& s) {
         EXPECT_GT(s.maxHeapBlocks, 136);  // past the second fill-level block
         EXPECT_GE(s.maxBthLevels, 1);
     },
     1024},
    {"TableWithManyRows",
     [](pstw::StoreWriter& w, const QTemporaryDir&) {
         const uint32_t folder = w.CreateFolder(w.IpmSubtree(), QStringLiteral("Bulk"), QStringLiteral("IPF.Note"));
         for (int i = 0; i < 2000; ++i) {
             MailSpec s;
             s.subject = QStringLiteral("Message number %1").arg(i);
             s.read = i % 3 != 0;
             ASSERT_NE(w.AddMessage(folder, MakeMail(s)), 0u);
         }
     },
     [](const pstcheck::Stats& s) {
         EXPECT_EQ(s.messages, 2000);
         EXPECT_GE(s.tablesWithRowsInSubnode, 1);
         EXPECT_GE(s.maxBthLevels, 1);
         EXPECT_GE(s.nbtLevels, 3);
         EXPECT_GE(s.bbtLevels, 3);
     }},
    {"ManyRecipientsAndAttachments",
     [](pstw::StoreWriter& w, const QTemporaryDir&) {
         MailSpec s;
         s.subject = QStringLiteral("Crowded");
         for (int i = 0; i < 300; ++i)
             s.to.append({QStringLiteral("Person %1").arg(i), QStringLiteral("p%1@example.org").arg(i)});
         pstw::Message m = MakeMail(s);
         for (int i = 0; i < 360; ++i)
             m.attachments.push_back(MakeFileAttachment(QStringLiteral("f%1.txt").arg(i), QByteArray(20 + i, 'x')));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u) << qPrintable(w.ErrorString());
     },
     [](const pstcheck::Stats& s) {
         EXPECT_EQ(s.attachments, 360);
         EXPECT_GE(s.siblocks, 1);  // more subnodes than one SLBLOCK holds
         EXPECT_GE(s.tablesWithRowsInSubnode, 2);
     }},
    {"LargeValuesInSubnodes",
     [](pstw::StoreWriter& w, const QTemporaryDir&) {
         MailSpec s;
         s.subject = QStringLiteral("Long body");
         s.body = Text(60000, QChar(0x00E9));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), MakeMail(s)), 0u);
     },
     [](const pstcheck::Stats& s) {
         EXPECT_GE(s.valuesInSubnodes, 1);
         EXPECT_GE(s.xblocks, 1);
     }},
    {"EmbeddedTwoDeep",
     [](pstw::StoreWriter& w, const QTemporaryDir&) { ASSERT_NE(w.AddMessage(w.IpmSubtree(), Nested(0)), 0u); },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.embeddedMessages, 2); }},
    {"NamedProperties",
     [](pstw::StoreWriter& w, const QTemporaryDir&) {
         // One numeric property of each kind's property set, string names,
         // and the two sets the map numbers itself.
         const char* sets[] = {"{00062004-0000-0000-C000-000000000046}", "{00062003-0000-0000-C000-000000000046}",
                               "{00062002-0000-0000-C000-000000000046}", "{0006200A-0000-0000-C000-000000000046}",
                               "{00062008-0000-0000-C000-000000000046}", "{6ED8DA90-450B-101B-98DA-00AA003F1305}"};
         MailSpec s;
         s.subject = QStringLiteral("Named");
         pstw::Message m = MakeMail(s);
         uint32_t lid = 0x8005;
         for (const char* set : sets) {
             m.props.push_back(
                 Property::Int32(0, static_cast<int32_t>(lid)).Named(pstw::PropertyName::Id(QUuid(set), lid)));
             ++lid;
         }
         m.props.push_back(Property::String(0, QStringLiteral("yes"))
                               .Named(pstw::PropertyName::String(pstw::kPsPublicStrings, QStringLiteral("x-custom"))));
         m.props.push_back(Property::Bool(0, true).Named(pstw::PropertyName::Id(pstw::kPsMapi, 0x8581)));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u) << qPrintable(w.ErrorString());
         // The same names again map to the same ids.
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u);
     },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.namedProperties, 3 + 8); }},
    {"UnicodeText",
     [](pstw::StoreWriter& w, const QTemporaryDir&) {
         const uint32_t f = w.CreateFolder(w.IpmSubtree(), QStringLiteral("Пошта ✉ 邮件"), QStringLiteral("IPF.Note"));
         MailSpec s;
         s.subject = QStringLiteral("Grüße — 日本語 — עברית — 😀");
         s.body = QStringLiteral("Ünïcödé bödy 😀 𝄞");
         s.to.append({QStringLiteral("Zoë Ærø"), QStringLiteral("zoe@example.org")});
         ASSERT_NE(w.AddMessage(f, MakeMail(s)), 0u);
     },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.messages, 1); }},
    {"FailedMessageLeavesNothing",
     [](pstw::StoreWriter& w, const QTemporaryDir& dir) {
         MailSpec s;
         s.subject = QStringLiteral("Broken");
         s.body = Text(20000, QChar('b'));
         pstw::Message m = MakeMail(s);
         pstw::Attachment a = MakeFileAttachment(QStringLiteral("gone.bin"), QByteArray());
         a.props.back() = Property::File(PR_ATTACH_DATA, dir.filePath(QStringLiteral("does-not-exist")));
         m.attachments.push_back(a);
         EXPECT_EQ(w.AddMessage(w.IpmSubtree(), m), 0u);
         EXPECT_FALSE(w.ErrorString().isEmpty());
         s.subject = QStringLiteral("Fine");
         EXPECT_NE(w.AddMessage(w.IpmSubtree(), MakeMail(s)), 0u);
     },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.messages, 1); }},
};

class Layers : public ::testing::TestWithParam<LayerCase> {};

TEST_P(Layers, WrittenStorePassesTheStrictChecker)
{
    const LayerCase& c = GetParam();
    QTemporaryDir dir;
    pstw::StoreOptions options;
    options.ltp.maxHeapBlock = c.maxHeapBlock;
    const Written w = WriteStore(
        dir, QStringLiteral("store.pst"), [&](pstw::StoreWriter& s) { c.fill(s, dir); }, options);
    ASSERT_TRUE(w.closed) << qPrintable(w.error);
    EXPECT_TRUE(w.check.Ok()) << w.check.Text();
    c.expect(w.check.stats);
}

INSTANTIATE_TEST_SUITE_P(Cases, Layers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

}  // namespace
