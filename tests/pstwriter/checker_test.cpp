// The strict checker must catch real faults: a sound store is damaged in one
// place (some damage resealed so that only the deeper check can see it) and
// the checker has to name the fault.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstring>

#include "format/crypt.h"
#include "tests/pstwriter/writer_util.h"

using namespace pstwtest;

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t Get(const Bytes& f, uint64_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | f[at + i];
    return v;
}
void Put(Bytes& f, uint64_t at, uint64_t v, int n)
{
    pstw::PutLE(&f[at], v, n);
}
void ResealPage(Bytes& f, uint64_t ib)
{
    Put(f, ib + 500, Crc32(&f[ib], 496), 4);
}

// The leaf pages of one tree, in key order.
void Leaves(const Bytes& f, uint64_t ib, std::vector<uint64_t>& out)
{
    if (f[ib + 491] == 0) {
        out.push_back(ib);
        return;
    }
    for (int i = 0; i < f[ib + 488]; ++i)
        Leaves(f, Get(f, ib + i * 24 + 16, 8), out);
}
std::vector<uint64_t> Leaves(const Bytes& f, bool nbt)
{
    std::vector<uint64_t> out;
    Leaves(f, Get(f, nbt ? 224 : 240, 8), out);
    return out;
}

// Where the data block of a node is: {ib, cb}.
std::pair<uint64_t, uint64_t> NodeBlock(const Bytes& f, uint64_t nid)
{
    uint64_t bid = 0;
    for (uint64_t leaf : Leaves(f, true))
        for (int i = 0; i < f[leaf + 488]; ++i)
            if (Get(f, leaf + i * 32, 8) == nid)
                bid = Get(f, leaf + i * 32 + 8, 8);
    for (uint64_t leaf : Leaves(f, false))
        for (int i = 0; i < f[leaf + 488]; ++i)
            if (Get(f, leaf + i * 24, 8) == bid)
                return {Get(f, leaf + i * 24 + 8, 8), Get(f, leaf + i * 24 + 16, 2)};
    return {0, 0};
}

struct Damage {
    const char* name;
    std::function<void(Bytes&, uint32_t folder)> apply;
    const char* expected;  // a part of the problem the checker must report
};

const Damage kDamages[] = {
    {"HeaderCrc", [](Bytes& f, uint32_t) { f[100] ^= 0x01; }, "dwCRCPartial wrong"},
    {"BlockCrc", [](Bytes& f, uint32_t folder) { f[NodeBlock(f, folder).first + 3] ^= 0x40; }, "wrong CRC"},
    {"AMapBitMissing",
     [](Bytes& f, uint32_t folder) {
         const uint64_t ib = NodeBlock(f, folder).first;
         const uint64_t amap = 0x4400 + (ib - 0x4400) / 253952 * 253952, slot = (ib - amap) / 64;
         f[amap + slot / 8] &= static_cast<uint8_t>(~(0x80 >> (slot % 8)));
         ResealPage(f, amap);
     },
     "in use but marked free"},
    {"AMapLeak",
     [](Bytes& f, uint32_t) {
         // The last 64 bytes of the first interval hold nothing in a small store.
         f[0x4400 + 495] |= 0x01;
         ResealPage(f, 0x4400);
     },
     "marked in use but holds nothing"},
    {"ReferenceCount",
     [](Bytes& f, uint32_t) {
         const uint64_t leaf = Leaves(f, false).front();
         Put(f, leaf + 18, 1, 2);
         ResealPage(f, leaf);
     },
     "references"},
    {"KeyOrder",
     [](Bytes& f, uint32_t) {
         const uint64_t leaf = Leaves(f, false).front();
         uint8_t tmp[24];
         std::memcpy(tmp, &f[leaf], 24);
         std::memmove(&f[leaf], &f[leaf + 24], 24);
         std::memcpy(&f[leaf + 24], tmp, 24);
         ResealPage(f, leaf);
     },
     "out of order"},
    {"MandatoryNodeMissing",
     [](Bytes& f, uint32_t) {
         // Take the search management queue (it has no data) out of its leaf.
         for (uint64_t leaf : Leaves(f, true)) {
             const int count = f[leaf + 488];
             for (int i = 0; i < count; ++i) {
                 if (Get(f, leaf + i * 32, 8) != 0x1E1)
                     continue;
                 std::memmove(&f[leaf + i * 32], &f[leaf + (i + 1) * 32], (count - i - 1) * 32);
                 std::memset(&f[leaf + (count - 1) * 32], 0, 32);
                 f[leaf + 488] = static_cast<uint8_t>(count - 1);
                 ResealPage(f, leaf);
                 return;
             }
         }
     },
     "mandatory node 0x1E1 missing"},
    {"FolderCountDisagreesWithRows",
     [](Bytes& f, uint32_t folder) {
         // A sound block whose property context says one message more than
         // the contents table lists.
         const auto [ib, cb] = NodeBlock(f, folder);
         Bytes plain(f.begin() + ib, f.begin() + ib + cb);
         CryptBlock(plain.data(), static_cast<int>(cb), 0, true, 1);
         const uint8_t record[] = {0x02, 0x36, 0x03, 0x00};  // PR_CONTENT_COUNT, PT_LONG
         auto at = std::search(plain.begin(), plain.end(), std::begin(record), std::end(record));
         ASSERT_NE(at, plain.end());
         ++*(at + 4);
         CryptBlock(plain.data(), static_cast<int>(cb), 0, false, 1);
         std::copy(plain.begin(), plain.end(), f.begin() + ib);
         const uint64_t disk = (cb + 16 + 63) / 64 * 64;
         Put(f, ib + disk - 12, Crc32(&f[ib], cb), 4);
     },
     "PR_CONTENT_COUNT"},
};

class CheckerCatches : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckerCatches, DamageInOnePlace)
{
    QTemporaryDir dir;
    uint32_t folder = 0;
    const Written w = WriteStore(dir, QStringLiteral("good.pst"), [&](pstw::StoreWriter& s) {
        folder = s.CreateFolder(s.IpmSubtree(), QStringLiteral("Inbox"), QStringLiteral("IPF.Note"));
        for (int i = 0; i < 3; ++i) {
            MailSpec m;
            m.subject = QStringLiteral("Item %1").arg(i);
            s.AddMessage(folder, MakeMail(m));
        }
    });
    ASSERT_TRUE(w.closed) << qPrintable(w.error);
    ASSERT_TRUE(w.check.Ok()) << w.check.Text();
    QFile file(w.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    Bytes bytes(all.begin(), all.end());
    GetParam().apply(bytes, folder);
    const pstcheck::Result r = pstcheck::CheckBytes(bytes);
    ASSERT_FALSE(r.Ok());
    EXPECT_NE(r.Text().find(GetParam().expected), std::string::npos) << r.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckerCatches, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Stores that Outlook wrote pass the same checks, so the checker asks for
// what the format asks and not for what this writer happens to do.
TEST(CheckerOnRealStores, AcceptsStoresOutlookWrote)
{
    for (const char* name : {"pstsdk-sample1.pst", "pstsdk-submessage.pst"}) {
        const QString path = QStringLiteral(PSTR_TESTDATA_DIR "/pst/") + QLatin1String(name);
        if (!QFile::exists(path))
            GTEST_SKIP() << "no sample files";
        const pstcheck::Result r = pstcheck::CheckFile(path);
        EXPECT_TRUE(r.Ok()) << name << "\n" << r.Text();
        EXPECT_GT(r.stats.messages, 0) << name;
    }
}

}  // namespace
