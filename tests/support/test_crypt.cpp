// The block coder against its own inverse and against blocks that Outlook
// wrote: real heap blocks only decode to a heap signature with the right
// method and the right key.
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "format/crypt.h"
#include "tests/support/mini_reader.h"

namespace {

std::vector<uint8_t> AllBytes()
{
    std::vector<uint8_t> v(256);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

TEST(CryptBlock, RejectsNullDataAndUnknownMethods)
{
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(CryptBlock(nullptr, 4, 0, true, 1), -1);
    EXPECT_EQ(CryptBlock(nullptr, 4, 0, true, 2), -1);
    for (int method : {0, 3, -1}) {
        EXPECT_EQ(CryptBlock(b, 4, 7, true, method), -1);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[3], 4);
    }
    EXPECT_EQ(CryptBlock(b, 0, 7, false, 2), 0);
}

TEST(CryptBlock, PermuteTablesAreInverseBijections)
{
    std::vector<uint8_t> v = AllBytes();
    ASSERT_EQ(CryptBlock(v.data(), 256, 0, false, 1), 0);
    EXPECT_EQ(std::set<uint8_t>(v.begin(), v.end()).size(), 256u);  // encode is a permutation
    // The first bytes of the published encoding table.
    EXPECT_EQ(v[0], 0x41);
    EXPECT_EQ(v[1], 0x36);
    EXPECT_EQ(v[2], 0x13);
    EXPECT_EQ(v[255], 0x3D);
    ASSERT_EQ(CryptBlock(v.data(), 256, 0, true, 1), 0);  // T3[T1[b]] == b
    EXPECT_EQ(v, AllBytes());
    // ...and the other way round.
    ASSERT_EQ(CryptBlock(v.data(), 256, 0, true, 1), 0);
    ASSERT_EQ(CryptBlock(v.data(), 256, 0, false, 1), 0);
    EXPECT_EQ(v, AllBytes());
}

TEST(CryptBlock, RoundTripsForSeveralKeysAndSizes)
{
    for (uint32_t key : {0u, 1u, 4u, 0x10000u, 0x1234ABCDu, 0xFFFFFFFFu}) {
        for (int size : {1, 7, 300, 8176}) {
            std::vector<uint8_t> plain(size);
            for (int i = 0; i < size; ++i)
                plain[i] = static_cast<uint8_t>(i * 31 + key);
            for (int method : {1, 2}) {
                std::vector<uint8_t> v = plain;
                ASSERT_EQ(CryptBlock(v.data(), size, key, false, method), 0);
                if (size >= 7) {
                    EXPECT_NE(v, plain) << "method " << method << " key " << key;
                }
                ASSERT_EQ(CryptBlock(v.data(), size, key, true, method), 0);
                EXPECT_EQ(v, plain) << "method " << method << " key " << key << " size " << size;
            }
        }
    }
}

TEST(CryptBlock, CyclicDependsOnKeyAndIsItsOwnInverse)
{
    std::vector<uint8_t> a(64, 0xAA), b(64, 0xAA);
    CryptBlock(a.data(), 64, 0x44, false, 2);
    CryptBlock(b.data(), 64, 0x48, false, 2);
    EXPECT_NE(a, b);
    // Keys that fold to the same 16-bit value code alike.
    std::vector<uint8_t> c(64, 0xAA);
    CryptBlock(c.data(), 64, 0x00010045, false, 2);  // 0x0045 ^ 0x0001 == 0x44
    EXPECT_EQ(a, c);
    // Encoding twice gives back the input.
    CryptBlock(a.data(), 64, 0x44, false, 2);
    EXPECT_EQ(a, std::vector<uint8_t>(64, 0xAA));
}

// Real files: every data block whose decoded byte 2 is 0xEC is a heap; with
// the file's own method many are, with the other method none.
void CountHeaps(const std::string& name, int method, int* good, int* wrong)
{
    minipst::Reader r;
    r.LoadFile(std::string(PSTR_TESTDATA_DIR) + "/pst/" + name);
    ASSERT_EQ(r.crypt, method);
    // The test reader must accept what Outlook wrote, or its verdicts on the
    // fixture builder's files would mean nothing.
    EXPECT_TRUE(r.problems.empty()) << name << ": " << (r.problems.empty() ? "" : r.problems.front());
    *good = *wrong = 0;
    for (const auto& [bid, ref] : r.blocks) {
        if (bid & 2)
            continue;
        std::vector<uint8_t> raw = r.Raw(bid);
        if (raw.size() < 4)
            continue;
        std::vector<uint8_t> mine = raw, other = raw;
        CryptBlock(mine.data(), static_cast<int>(mine.size()), static_cast<uint32_t>(bid), true, method);
        CryptBlock(other.data(), static_cast<int>(other.size()), static_cast<uint32_t>(bid), true, 3 - method);
        if (mine[2] == 0xEC && (mine[3] == 0xBC || mine[3] == 0x7C || mine[3] == 0xB5))
            ++*good;
        if (other[2] == 0xEC && (other[3] == 0xBC || other[3] == 0x7C))
            ++*wrong;
    }
}

TEST(CryptBlock, DecodesBlocksWrittenByOutlook)
{
    struct Case {
        const char* file;
        int method;
    } cases[] = {{"pstsdk-sample1.pst", 1}, {"pstsdk-sample2-ansi.pst", 1}, {"jtr-2003_high-encryption.pst", 2}};
    for (const Case& c : cases) {
        const std::string path = std::string(PSTR_TESTDATA_DIR) + "/pst/" + c.file;
        if (!std::ifstream(path))
            GTEST_SKIP() << "sample files not present";
        int good = 0, wrong = 0;
        CountHeaps(c.file, c.method, &good, &wrong);
        EXPECT_GT(good, 10) << c.file;
        EXPECT_EQ(wrong, 0) << c.file;
    }
}

}  // namespace
