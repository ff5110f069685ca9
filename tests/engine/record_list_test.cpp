/*
 * Checks a list of fixed-width records that are appended and then read back in order. The first
 * constructor argument is the record width in bytes, matching the type each test appends. Reading
 * starts with Rewind. ReadNext then returns false at the end and keeps doing so until the next
 * Rewind. CRecordListFile::Reader gives separate cursors over one list, and each cursor starts at
 * the first record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/record_list.h"

namespace {

// Rewinds first, so earlier reads on the list's own cursor do not shorten the result.
std::vector<uint64_t> ReadAll(CRecordListFile& list)
{
    std::vector<uint64_t> out;
    list.Rewind();
    uint64_t v = 0;
    while (list.ReadNext(&v))
        out.push_back(v);
    return out;
}

TEST(RecordList, EmptyListReadsNothing)
{
    CRecordListFile list(8, "LPO");
    uint64_t v = 7;
    list.Rewind();
    EXPECT_FALSE(list.ReadNext(&v));
    EXPECT_FALSE(list.Contains(&v));
}

// 8192 records fill the memory buffer exactly; 8193 and 20000 force the
// buffer out to the file once or more. Order and content must survive both.
TEST(RecordList, KeepsOrderAcrossBufferAndFile)
{
    for (uint64_t count : {uint64_t{8192}, uint64_t{8193}, uint64_t{20000}}) {
        CRecordListFile list(8, "SONListID");
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t v = i * 3 + 1;
            list.Append(&v);
        }
        const auto got = ReadAll(list);
        ASSERT_EQ(got.size(), count);
        for (uint64_t i = 0; i < count; ++i)
            ASSERT_EQ(got[i], i * 3 + 1) << "record " << i << " of " << count;
        // The value 2 can never be present, because every stored value leaves remainder 1 when
        // divided by 3. For count 8193, last is 8192*3+1 = 24577, the only record past the full
        // buffer.
        const uint64_t last = (count - 1) * 3 + 1, first = 1, absent = 2;
        EXPECT_TRUE(list.Contains(&last));
        EXPECT_TRUE(list.Contains(&first));
        EXPECT_FALSE(list.Contains(&absent));
    }
}

TEST(RecordList, StaysAtEndUntilRewind)
{
    CRecordListFile list(8, "SDNLListDId");
    const uint64_t v = 42;
    list.Append(&v);
    uint64_t r = 0;
    list.Rewind();
    EXPECT_TRUE(list.ReadNext(&r));
    EXPECT_FALSE(list.ReadNext(&r));
    EXPECT_FALSE(list.ReadNext(&r));
    list.Rewind();
    EXPECT_TRUE(list.ReadNext(&r));
    EXPECT_EQ(r, 42u);
}

TEST(RecordList, SmallRecordsAndIndependentReaders)
{
    CRecordListFile bytes(1, "SDNLID"), words(2, "SONListS");
    // 70000 is past 65535, so both byte and word values wrap and repeat. The checks apply the same
    // casts, so order is what is tested.
    for (int i = 0; i < 70000; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        const uint16_t w = static_cast<uint16_t>(i * 7);
        bytes.Append(&b);
        words.Append(&w);
    }
    CRecordListFile::Reader a(words), b(words);
    uint16_t x = 0, y = 0;
    for (int i = 0; i < 70000; ++i) {
        ASSERT_TRUE(a.ReadNext(&x));
        ASSERT_EQ(x, static_cast<uint16_t>(i * 7));
        // b reads only on even i, so (i/2)*7 proves a's reads never move b.
        if (i % 2 == 0) {
            ASSERT_TRUE(b.ReadNext(&y));
            ASSERT_EQ(y, static_cast<uint16_t>((i / 2) * 7));
        }
    }
    EXPECT_FALSE(a.ReadNext(&x));
    CRecordListFile::Reader c(bytes);
    uint8_t v = 0;
    int n = 0;
    while (c.ReadNext(&v)) {
        ASSERT_EQ(v, static_cast<uint8_t>(n));
        ++n;
    }
    EXPECT_EQ(n, 70000);
}

}  // namespace
