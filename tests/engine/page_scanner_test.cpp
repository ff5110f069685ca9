// The raw page scan: harvesting leaf pages, the walked-page skip, the block
// index and the progress it reports.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <thread>
#include <tuple>

#include "engine/page_scanner.h"
#include "platform/source_file.h"
#include "test_util.h"
#include "tests/support/recording_sinks.h"

namespace {

using Page = std::array<uint8_t, 512>;

void Put(uint8_t* p, uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An ANSI leaf page: NBT entries are {nid, data, sub, parent}, BBT entries {bid, ib, cb}.
Page AnsiNbtLeaf(const std::vector<std::array<uint32_t, 4>>& entries)
{
    Page p{};
    for (size_t i = 0; i < entries.size(); ++i)
        for (int k = 0; k < 4; ++k)
            Put(p.data() + i * 16 + k * 4, entries[i][k], 4);
    p[496] = static_cast<uint8_t>(entries.size());
    p[497] = 31;
    p[498] = 16;
    p[499] = 0;
    p[500] = p[501] = 0x81;
    return p;
}

Page AnsiBbtLeaf(const std::vector<std::array<uint32_t, 3>>& entries)
{
    Page p{};
    for (size_t i = 0; i < entries.size(); ++i) {
        Put(p.data() + i * 12, entries[i][0], 4);
        Put(p.data() + i * 12 + 4, entries[i][1], 4);
        Put(p.data() + i * 12 + 8, entries[i][2], 2);
    }
    p[496] = static_cast<uint8_t>(entries.size());
    p[497] = 41;
    p[498] = 12;
    p[499] = 0;
    p[500] = p[501] = 0x80;
    return p;
}

std::vector<uint64_t> All(const CRecordListFile& list)
{
    std::vector<uint64_t> out;
    CRecordListFile::Reader r(list);
    uint64_t v = 0;
    while (r.ReadNext(&v))
        out.push_back(v);
    return out;
}

std::vector<uint64_t> TrailerWords(const CPageScanner& s)
{
    std::vector<uint64_t> words;
    CRecordListFile::Reader r(s.trailerBlocks);
    for (uint64_t record[2]; r.ReadNext(record);)
        words.insert(words.end(), record, record + 2);
    return words;
}

// Plants a block trailer that ends at buffer + end, the buffer lying at
// fileOffset in the file, its signature off by sigDelta; returns the record
// the scan keeps for it (the block offset wraps when the block cannot start
// in the file).
std::vector<uint64_t> PlantTrailer(uint8_t* buffer, uint64_t fileOffset, size_t end, uint16_t cb, uint64_t bid,
                                   bool ansi, int sigDelta = 0)
{
    const size_t trailerBytes = ansi ? 12 : 16;
    const uint64_t onDisk = (cb + trailerBytes + 63) / 64 * 64;
    const uint64_t ib = fileOffset + end - onDisk;
    const uint64_t mixed = ib ^ bid;
    uint8_t* t = buffer + end - trailerBytes;
    Put(t, cb, 2);
    Put(t + 2, static_cast<uint16_t>(((mixed >> 16) ^ mixed) + sigDelta), 2);
    Put(t + (ansi ? 4 : 8), bid, ansi ? 4 : 8);
    Put(t + (ansi ? 8 : 4), 0xCCCCCCCC, 4);  // a CRC the scan does not examine
    return {bid & ~uint64_t{1}, ib | (uint64_t{cb} << 48)};
}

// A block trailer planted at the end of one 64-byte unit of a scanned
// buffer: {layout, file offset of the buffer, where in the buffer the trailer
// ends, cb, BID, amount added to the right signature, recorded?}.
struct TrailerCase {
    bool ansi;
    uint64_t fileOffset;
    size_t end;
    uint16_t cb;
    uint64_t bid;
    int sigDelta;
    bool recorded;
};

TEST(PageScanner, TrailersAreRecordedOnlyWhereTheyCanEndTheirBlock)
{
    constexpr uint64_t kFar = uint64_t{1} << 48;
    const TrailerCase cases[] = {
        {false, 0, 8192, 100, 0x1235, 0, true},             // bit 0 of the BID is dropped
        {true, 0, 8192, 100, 0x1235, 0, true},              // ANSI: BID at 4, CRC after it
        {false, 65536, 64, 40, 0x88, 0, true},              // first unit of a later chunk
        {true, 65536, 64, 52, 0x88, 0, true},               // the largest cb that fits one unit
        {false, 0, 8192, 8176, 0x40, 0, true},              // the largest block
        {true, 0, 8192, 8180, 0x40, 0, true},               //
        {false, 0, 8192, 8177, 0x40, 0, false},             // too large for a block
        {true, 0, 8192, 8181, 0x40, 0, false},              //
        {false, 0, 8192, 100, 0x1234, 1, false},            // signature off by one
        {true, 0, 8192, 100, 0x1234, -1, false},            //
        {false, 0, 8192, 0, 0x1234, 0, false},              // cb 0
        {false, 0, 8192, 100, 0, 0, false},                 // BID 0
        {false, 0, 64, 100, 0x1234, 0, false},              // the block would start before the file
        {false, 4096, 64, 4144, 0x1234, 0, true},           // ... or starts just at its start
        {false, 0, 8192, 100, 0xABCD00001234ull, 0, true},  // high BID bits do not enter the signature
        {false, 0, 8192, 100, 0xABCD00001234ull, 7, false},
        {false, kFar - 8192, 8192, 100, 0x1234, 0, true},  // an offset a record can hold
        {false, kFar, 8192, 100, 0x1234, 0, false},        // one past 48 bits
        {false, 32, 8160, 100, 0x1234, 0, true},           // a buffer not on a unit boundary
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> buffer(8192 + 64, 0);
        const std::vector<uint64_t> want =
            PlantTrailer(buffer.data(), c.fileOffset, c.end, c.cb, c.bid, c.ansi, c.sigDelta);
        CPageScanner s;
        s.m_bAnsi = c.ansi ? 1 : 0;
        s.ScanBuffer(buffer.data(), buffer.size(), c.fileOffset);
        EXPECT_EQ(TrailerWords(s), c.recorded ? want : std::vector<uint64_t>{})
            << "ansi " << c.ansi << " offset " << c.fileOffset << " end " << c.end << " cb " << c.cb;
    }
}

// Units are tested several at a time: a trailer in every unit of a run, in
// each place of such a group and in the last unit of the buffer, is found
// once and in file order, whatever unit the buffer starts in.
TEST(PageScanner, TrailersOfNeighbouringUnitsAreAllFoundInOrder)
{
    for (const bool ansi : {false, true}) {
        for (const uint64_t fileOffset :
             {uint64_t{0}, uint64_t{64}, uint64_t{32}, uint64_t{50}, uint64_t{65536 + 192}}) {
            std::vector<uint8_t> buffer(4096 + 32, 0);
            std::vector<uint64_t> want;
            const uint64_t first = 64 - fileOffset % 64;
            std::vector<size_t> ends;
            for (size_t end = first + 128; end <= first + 128 + 9 * 64; end += 64)
                ends.push_back(end);
            ends.push_back((buffer.size() - first) / 64 * 64 + first);  // the last whole unit
            for (const size_t end : ends) {
                const std::vector<uint64_t> record = PlantTrailer(
                    buffer.data(), fileOffset, end, static_cast<uint16_t>(40 + end / 64 % 8), 0x1000 + 4 * end, ansi);
                want.insert(want.end(), record.begin(), record.end());
            }
            CPageScanner s;
            s.m_bAnsi = ansi ? 1 : 0;
            s.ScanBuffer(buffer.data(), buffer.size(), fileOffset);
            EXPECT_EQ(TrailerWords(s), want) << "ansi " << ansi << " offset " << fileOffset;
        }
    }
}

TEST(PageScanner, HarvestsFullLeavesByNidType)
{
    CPageScanner s;
    std::vector<std::array<uint32_t, 4>> nbt;
    for (uint32_t i = 0; i < 31; ++i)
        nbt.push_back({0x8002u + 0x20 * (i % 10) + (i >= 10 ? 2 : 0), 100 + i, 0, 0x122});  // types 2 and 4
    nbt[30] = {0x61, 7, 9, 0};  // the name-to-id map, type 1: no list, but remembered
    const Page leaf = AnsiNbtLeaf(nbt);
    s.ScanPage(leaf.data());
    EXPECT_EQ(s.folderNids.Count() + s.messageNids.Count(), 30u);
    EXPECT_EQ(s.folderNids.Count(), 10u);
    uint64_t data = 0, sub = 0;
    ASSERT_TRUE(s.FindNameToIdMap(&data, &sub));
    EXPECT_EQ(data, 7u);
    EXPECT_EQ(sub, 9u);

    std::vector<std::array<uint32_t, 3>> bbt;
    for (uint32_t i = 0; i < 41; ++i)
        bbt.push_back({4u + 4 * i, 0x1000u * (i + 1), 100});
    s.ScanPage(AnsiBbtLeaf(bbt).data());
    EXPECT_EQ(s.blockBids.Count(), 41u);
    uint64_t off = 0, size = 0;
    EXPECT_TRUE(s.FindBlock(4 + 4 * 40, &off, &size));
    EXPECT_EQ(off, 0x1000u * 41);
}

// 32-bit values are widened with zeros: blocks past 2 GiB in an oversized
// ANSI file must stay reachable.
TEST(PageScanner, AnsiValuesAreZeroExtended)
{
    CPageScanner s;
    s.ScanPage(AnsiBbtLeaf({{0x80000004u, 0x90000000u, 64}}).data());
    s.ScanPage(AnsiNbtLeaf({{0x80000022u, 0x80000008u, 0, 0x80000002u}}).data());
    uint64_t off = 0, size = 0;
    ASSERT_TRUE(s.FindBlock(0x80000004u, &off, &size));
    EXPECT_EQ(off, 0x90000000u);
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(All(s.folderNids), std::vector<uint64_t>{0x80000022u});
    EXPECT_EQ(All(s.folderParents), std::vector<uint64_t>{0x80000002u});
}

TEST(PageScanner, FirstHarvestedEntryWinsAndBitZeroIsIgnored)
{
    CPageScanner s;
    s.HarvestBbtLeaf(AnsiBbtLeaf({{0x24, 0x4000, 10}}).data());
    s.HarvestBbtLeaf(AnsiBbtLeaf({{0x24, 0x8000, 20}, {0x29, 0xA000, 30}}).data());
    uint64_t off = 0, size = 0;
    ASSERT_TRUE(s.FindBlock(0x24, &off, &size));
    EXPECT_EQ(off, 0x4000u);
    ASSERT_TRUE(s.FindBlock(0x25, &off, &size)) << "bit 0 of the BID sought is ignored";
    EXPECT_EQ(off, 0x4000u);
    EXPECT_FALSE(s.FindBlock(0x28, &off, &size)) << "a stored entry with bit 0 set compares as stored";
    std::vector<uint64_t> offsets, sizes;
    EXPECT_TRUE(s.FindBlockToLists(0x99, offsets, sizes));
    EXPECT_TRUE(offsets.empty());
    // The index keeps growing past its first table without losing entries.
    for (uint32_t i = 0; i < 5000; ++i)
        s.HarvestBbtLeaf(AnsiBbtLeaf({{0x1000u + 4 * i, 0x10000u + i, 1}}).data());
    for (uint32_t i = 0; i < 5000; i += 499) {
        ASSERT_TRUE(s.FindBlock(0x1000u + 4 * i, &off, &size));
        EXPECT_EQ(off, 0x10000u + i);
    }
}

struct ScanFileCase {
    int64_t size;
    int expectedPositions;
};

// Progress follows 64 KB chunks: the bar shows j * 100 / chunks before chunk
// j and never 100; a tail shorter than a chunk is scanned on its own; pages
// the walks read are passed over.
TEST(PageScanner, ScanFileProgressTailAndWalkedPages)
{
    const ScanFileCase cases[] = {{40000, 0}, {3 * 65536, 3}, {3 * 65536 + 1024, 3}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        QByteArray bytes(static_cast<int>(c.size), '\0');
        const Page folderLeaf = AnsiNbtLeaf({{0x8022, 8, 0, 0x122}});
        const Page walkedLeaf = AnsiNbtLeaf({{0x8042, 12, 0, 0x122}});
        const int64_t lastPage = (c.size / 512 - 1) * 512;
        bytes.replace(0, 512, QByteArray(reinterpret_cast<const char*>(folderLeaf.data()), 512));
        bytes.replace(static_cast<int>(lastPage), 512,
                      QByteArray(reinterpret_cast<const char*>(walkedLeaf.data()), 512));
        const QString path = dir.filePath("f.pst");
        ASSERT_TRUE(WriteBytes(path, bytes));
        SourceFile file;
        ASSERT_TRUE(file.Open(path));
        CPageScanner s;
        RecordingProgressSink progress;
        s.m_pFile = &file;
        s.m_pProgress = &progress;
        s.RecordWalkedPage(static_cast<uint64_t>(lastPage));
        s.ScanFile();
        EXPECT_EQ(All(s.folderNids), std::vector<uint64_t>{0x8022}) << c.size;
        ASSERT_EQ(progress.positions.size(), size_t(c.expectedPositions)) << c.size;
        for (int j = 0; j < c.expectedPositions; ++j)
            EXPECT_EQ(progress.positions[j], j * 100 / c.expectedPositions);
        if (c.expectedPositions > 0) {
            EXPECT_EQ(progress.statusTexts.back(), QString("Processing : %1 of %2")
                                                       .arg((c.expectedPositions - 1) * 65536)
                                                       .arg(c.expectedPositions * 65536));
        }
    }
}

// A file of many read pieces with a folder leaf at the edges of several and
// block trailers in pieces read on either thread: every leaf and trailer is
// harvested once, in file order, and a stop in the fifth piece ends the scan
// there, the tail still scanned. Whether the reading starts before the walks
// or with the scan, a leaf that a walk reads after it started (at 6 MB) is
// passed over.
TEST(PageScanner, PiecesAreScannedInFileOrderUpToAStop)
{
    constexpr int64_t kMb = 1 << 20;
    constexpr int64_t kChunk = 65536;
    const int64_t size = 8 * kMb + 3 * kChunk + 512;
    const int64_t leaves[] = {0, 4 * kMb - 512, 4 * kMb, 4 * kMb + kChunk, 8 * kMb + kChunk, size - 512, 6 * kMb};
    QTemporaryDir dir;
    QByteArray bytes(static_cast<int>(size), '\0');
    for (size_t i = 0; i < std::size(leaves); ++i) {
        const Page leaf = AnsiNbtLeaf({{static_cast<uint32_t>(0x8002 + 0x20 * i), 8, 0, 0x122}});
        bytes.replace(static_cast<int>(leaves[i]), 512, QByteArray(reinterpret_cast<const char*>(leaf.data()), 512));
    }
    // Where trailers end: in chunks 1, 16, 65, 66, 80 and at the end of the last whole chunk.
    const int64_t trailerEnds[] = {kChunk + 1024,    16 * kChunk + 4096, 65 * kChunk + 8192,
                                   66 * kChunk + 64, 80 * kChunk + 640,  131 * kChunk};
    std::vector<std::vector<uint64_t>> trailers;
    for (size_t i = 0; i < std::size(trailerEnds); ++i)
        trailers.push_back(PlantTrailer(reinterpret_cast<uint8_t*>(bytes.data()), 0,
                                        static_cast<size_t>(trailerEnds[i]), 40, 0x100 + 8 * i, true));
    const QString path = dir.filePath("f.pst");
    ASSERT_TRUE(WriteBytes(path, bytes));
    SourceFile file;
    ASSERT_TRUE(file.Open(path));
    // {pump call that stops (0: none), NIDs harvested, trailers harvested}
    const std::tuple<int, std::vector<uint64_t>, size_t> cases[] = {
        {0, {0x8002, 0x8022, 0x8042, 0x8062, 0x8082, 0x80A2}, 6},
        {67, {0x8002, 0x8022, 0x8042, 0x8062, 0x80A2}, 3},  // chunk 65 scanned, not 66
        {65, {0x8002, 0x8022, 0x80A2}, 2},                  // a stop on the fifth piece's first chunk
        {1, {0x80A2}, 0},
    };
    for (const bool early : {false, true}) {
        for (const auto& [stopAt, want, trailerCount] : cases) {
            CPageScanner s;
            CountingPump pump{0, stopAt};
            s.m_pFile = &file;
            s.m_pfnPump = std::ref(pump);
            if (early) {
                s.StartReading();
                // Time for the reading to pass the leaf before the walk reads it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            s.RecordWalkedPage(6 * kMb);
            s.ScanFile();
            EXPECT_EQ(All(s.folderNids), want) << stopAt << " early " << early;
            std::vector<uint64_t> wantTrailers;
            for (size_t i = 0; i < trailerCount; ++i)
                wantTrailers.insert(wantTrailers.end(), trailers[i].begin(), trailers[i].end());
            EXPECT_EQ(TrailerWords(s), wantTrailers) << stopAt << " early " << early;
        }
    }
}

TEST(PageScanner, StopStillScansTheTail)
{
    QTemporaryDir dir;
    QByteArray bytes(2 * 65536 + 512, '\0');
    const Page first = AnsiNbtLeaf({{0x8022, 8, 0, 0x122}});
    const Page tail = AnsiNbtLeaf({{0x8042, 12, 0, 0x122}});
    bytes.replace(0, 512, QByteArray(reinterpret_cast<const char*>(first.data()), 512));
    bytes.replace(2 * 65536, 512, QByteArray(reinterpret_cast<const char*>(tail.data()), 512));
    const QString path = dir.filePath("f.pst");
    ASSERT_TRUE(WriteBytes(path, bytes));
    SourceFile file;
    ASSERT_TRUE(file.Open(path));
    for (const bool early : {false, true}) {
        CPageScanner s;
        s.m_pFile = &file;
        s.m_pfnPump = [] { return true; };
        if (early)
            s.StartReading();  // the reading ahead is stopped with the scan
        s.ScanFile();
        EXPECT_EQ(All(s.folderNids), std::vector<uint64_t>{0x8042}) << early;
    }
    // A scan that ends before its raw scan stops the reading.
    CPageScanner s;
    s.m_pFile = &file;
    s.StartReading();
    s.StopReading();
    EXPECT_EQ(s.folderNids.Count(), 0u);
}

}  // namespace
