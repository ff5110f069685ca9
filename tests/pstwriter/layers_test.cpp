// The writer's layers, each case written, closed and read back by the strict
// checker, with the statistics showing that the layout the case is about was
// really written (heaps over many blocks, rows in a subnode, XXBLOCKs,
// SIBLOCKs, deep trees, attached messages, named properties).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "tests/pstwriter/writer_util.h"

using namespace pstwtest;

namespace {

struct LayerCase {
    const char* name;
    std::function<void(pstw::StoreWriter&)> fill;
    std::function<void(const pstcheck::Stats&)> expect;
    size_t maxHeapBlock = pstw::kLayout.FullBlockData();
};

QString Text(int n, QChar c)
{
    return QString(n, c);
}

// A message with attached messages `levels` deep below it.
mapi::Message Nested(int depth, int levels = 2)
{
    MailSpec s;
    s.subject = QStringLiteral("Level %1").arg(depth);
    s.body = QStringLiteral("Body at level %1").arg(depth);
    mapi::Message m = MakeMail(s);
    if (depth < levels) {
        mapi::Attachment a;
        a.props.SetText(PR_DISPLAY_NAME, QStringLiteral("Inner %1").arg(depth + 1));
        a.embedded = std::make_shared<mapi::Message>(Nested(depth + 1, levels));
        m.attachments.push_back(a);
    }
    return m;
}

const LayerCase kCases[] = {
    {"EmptyStore", [](pstw::StoreWriter&) {},
     [](const pstcheck::Stats& s) {
         EXPECT_EQ(s.folders, 4);  // root, IPM subtree, search root, deleted items
         EXPECT_EQ(s.messages, 0);
         EXPECT_GT(s.sharedBlocks, 0);  // empty tables share their template's block
         EXPECT_EQ(s.fileSize % 253952, 0x4400u % 253952);
     }},
    {"HeapOverManyBlocks",
     [](pstw::StoreWriter& w) {
         MailSpec s;
         s.subject = QStringLiteral("Many properties");
         mapi::Message m = MakeMail(s);
         for (int i = 0; i < 800; ++i)
             m.props.SetText(static_cast<uint16_t>(0x6000 + i), Text(100, QChar('a' + i % 26)));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u) << qPrintable(w.ErrorString());
     },
     [](const pstcheck::Stats& s) {
         EXPECT_GT(s.maxHeapBlocks, 136);  // past the second fill-level block
         EXPECT_GE(s.maxBthLevels, 1);
     },
     1024},
    {"TableWithManyRows",
     [](pstw::StoreWriter& w) {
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
     [](pstw::StoreWriter& w) {
         MailSpec s;
         s.subject = QStringLiteral("Crowded");
         for (int i = 0; i < 300; ++i)
             s.to.append({QStringLiteral("Person %1").arg(i), QStringLiteral("p%1@example.org").arg(i)});
         mapi::Message m = MakeMail(s);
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
     [](pstw::StoreWriter& w) {
         MailSpec s;
         s.subject = QStringLiteral("Long body");
         s.body = Text(60000, QChar(0x00E9));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), MakeMail(s)), 0u);
     },
     [](const pstcheck::Stats& s) {
         EXPECT_GE(s.valuesInSubnodes, 1);
         EXPECT_GE(s.xblocks, 1);
     }},
    {"EmbeddedTwoDeep", [](pstw::StoreWriter& w) { ASSERT_NE(w.AddMessage(w.IpmSubtree(), Nested(0)), 0u); },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.embeddedMessages, 2); }},
    {"NamedProperties",
     [](pstw::StoreWriter& w) {
         // One numeric property of each kind's property set, string names,
         // and the two sets the map numbers itself.
         const char* sets[] = {"{00062004-0000-0000-C000-000000000046}", "{00062003-0000-0000-C000-000000000046}",
                               "{00062002-0000-0000-C000-000000000046}", "{0006200A-0000-0000-C000-000000000046}",
                               "{00062008-0000-0000-C000-000000000046}", "{6ED8DA90-450B-101B-98DA-00AA003F1305}"};
         MailSpec s;
         s.subject = QStringLiteral("Named");
         mapi::Message m = MakeMail(s);
         uint32_t lid = 0x8005;
         for (const char* set : sets) {
             m.props.SetNamed({QUuid(set), lid, QString(), false}, mapi::IntValue(PT_LONG, lid));
             ++lid;
         }
         m.props.SetNamed({mapi::PsPublicStrings(), 0, QStringLiteral("x-custom"), true},
                          mapi::TextValue(QStringLiteral("yes")));
         m.props.SetNamed({mapi::PsMapi(), 0x8581, QString(), false}, mapi::IntValue(PT_BOOLEAN, 1));
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u) << qPrintable(w.ErrorString());
         // The same names again map to the same ids.
         ASSERT_NE(w.AddMessage(w.IpmSubtree(), m), 0u);
     },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.namedProperties, 3 + 8); }},
    {"UnicodeText",
     [](pstw::StoreWriter& w) {
         const uint32_t f = w.CreateFolder(w.IpmSubtree(), QStringLiteral("Пошта ✉ 邮件"), QStringLiteral("IPF.Note"));
         MailSpec s;
         s.subject = QStringLiteral("Grüße — 日本語 — עברית — 😀");
         s.body = QStringLiteral("Ünïcödé bödy 😀 𝄞");
         s.to.append({QStringLiteral("Zoë Ærø"), QStringLiteral("zoe@example.org")});
         ASSERT_NE(w.AddMessage(f, MakeMail(s)), 0u);
     },
     [](const pstcheck::Stats& s) { EXPECT_EQ(s.messages, 1); }},
    {"FailedMessageLeavesNothing",
     [](pstw::StoreWriter& w) {
         // Each fails after its body is in the file: one attaches messages
         // deeper than the writer goes, one attaches a property the file
         // cannot hold (an unnamed id in the named range).
         MailSpec s;
         s.subject = QStringLiteral("Broken");
         s.body = Text(20000, QChar('b'));
         mapi::Message deep = MakeMail(s);
         mapi::Attachment inner;
         inner.embedded = std::make_shared<mapi::Message>(Nested(0, 40));
         deep.attachments.push_back(inner);
         mapi::Message unstorable = MakeMail(s);
         mapi::Attachment a = MakeFileAttachment(QStringLiteral("odd.bin"), QByteArray(100, 'x'));
         a.props.SetLong(0x8001, 1);
         unstorable.attachments.push_back(a);
         const std::pair<mapi::Message, QString> broken[] = {{deep, QStringLiteral("nested too deep")},
                                                             {unstorable, QStringLiteral("cannot be stored")}};
         for (const auto& [m, why] : broken) {
             EXPECT_EQ(w.AddMessage(w.IpmSubtree(), m), 0u);
             EXPECT_TRUE(w.ErrorString().contains(why)) << qPrintable(w.ErrorString());
         }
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
    const Written w = WriteStore(dir, QStringLiteral("store.pst"), c.fill, options);
    ASSERT_TRUE(w.closed) << qPrintable(w.error);
    EXPECT_TRUE(w.check.Ok()) << w.check.Text();
    c.expect(w.check.stats);
}

INSTANTIATE_TEST_SUITE_P(Cases, Layers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A write of the file that fails (here past a file-size limit, as on a full
// disk) fails the message with what could not be written and the system's
// reason, and the store's close says the same.
TEST(WriterFailures, AFailedWriteOfTheFileSaysTheSystemsReason)
{
    QTemporaryDir dir;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString added;
    const Written w = WriteStore(dir, QStringLiteral("store.pst"), [&added](pstw::StoreWriter& writer) {
        MailSpec s;
        s.subject = QStringLiteral("Large");
        mapi::Message m = MakeMail(s);
        // More than the writer gathers before it writes.
        m.attachments.push_back(MakeFileAttachment(QStringLiteral("large.bin"), QByteArray(6 << 20, 'x')));
        if (writer.AddMessage(writer.IpmSubtree(), m) == 0)
            added = writer.ErrorString();
    });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
    EXPECT_TRUE(added.endsWith(QStringLiteral("Cannot write the store file: ") + tooLarge)) << qPrintable(added);
    EXPECT_FALSE(w.closed);
    EXPECT_TRUE(w.error.endsWith(tooLarge)) << qPrintable(w.error);
}

}  // namespace
