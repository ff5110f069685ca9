// Blocks, subnodes, property contexts and the name-to-id map on fixture files.
#include <gtest/gtest.h>

#include <QBuffer>

#include "engine/pst_engine_seam.h"
#include "fixture_util.h"
#include "platform/codepage.h"

using namespace pstfix;

namespace {

QByteArray Q(const Bytes& b)
{
    // Copies the bytes; the size is narrowed to int.
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}
// Bytes are seed + 7*i + i/256, truncated to 8 bits, so each seed gives its own sequence; for seed
// 1, i = 256 gives (1 + 1792 + 1) mod 256 = 2.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// A built file with an engine open on it (quick mode: lookups walk the BBT).
struct Opened {
    // The builder is kept alive next to the scan, because tests still ask it for BIDs, node
    // entries and the image.
    std::unique_ptr<PstBuilder> b;
    ScanResult r;
    CPstEngine& e() { return *r.engine; }
};

Opened Open(std::unique_ptr<PstBuilder> b)
{
    Opened o;
    o.b = std::move(b);
    // Quick mode, so block lookups go through the BBT.
    o.r = ScanImage(o.b->Image(), SCAN_MODE_QUICK);
    return o;
}

TEST(FixtureBlocks, EncodingIsRecognisedPerBlock)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        for (int crypt : {0, 1, 2}) {
            auto b = std::make_unique<PstBuilder>(BuildOptions{layout, crypt, {}});
            b->AddStandardStore();
            // A heap stored as it is, in a file whose header names an encoding.
            const NodeImage pc = BuildPropertyContext(b->Format(), {PropValue::Int32(0x3602, 9)});
            // Written with false, so this heap's block is not encoded, while the header names
            // encoding crypt.
            const uint64_t rawBid = b->Writer().WriteDataBlock(pc.blocks[0], false);
            ASSERT_TRUE(b->Build());
            Opened o = Open(std::move(b));
            const uint64_t folderBid = o.b->NodeEntry(NID_ROOT_FOLDER).dataBid;
            std::vector<uint8_t> data;
            ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(folderBid, data));
            CPstEngineSeam(o.e()).ReadBlock(data, folderBid, nullptr);
            // Byte 2 shows the heap's own value only if the block was decoded with the right
            // encoding.
            EXPECT_EQ(data[2], 0xEC);
            EXPECT_EQ(o.e().GetCryptMethod(), uint32_t(crypt));
            ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(rawBid, data));
            CPstEngineSeam(o.e()).ReadBlock(data, rawBid, nullptr);
            EXPECT_EQ(data[2], 0xEC);
            // GetCryptMethod reports the encoding of the last block read.
            EXPECT_EQ(o.e().GetCryptMethod(), 0u) << "the block, not the header, decides";
        }
    }
}

TEST(FixtureBlocks, XblockAssemblyKeepsEveryChildInItsPlace)
{
    for (int crypt : {0, 2}) {
        auto b = std::make_unique<PstBuilder>(BuildOptions{Layout::Unicode, crypt, {}});
        b->AddStandardStore();
        PstWriter& w = b->Writer();
        const Bytes d1 = Pattern(4096, 1), d2 = Pattern(4096, 2), d3 = Pattern(4096, 3);
        const uint64_t c1 = w.WriteDataBlock(d1), c2 = w.WriteDataBlock(d2), c3 = w.WriteDataBlock(d3);
        // A level-1 XBLOCK over three 4096-byte children, stating a total of 12288 = 3*4096.
        const uint64_t whole = w.WriteInternalBlock(MakeXBlock(b->Format(), 1, 12288, {c1, c2, c3}));
        // c2 + 0x1000 names no written block, so the middle child cannot be found.
        const uint64_t gap = w.WriteInternalBlock(MakeXBlock(b->Format(), 1, 12288, {c1, c2 + 0x1000, c3}));
        std::vector<uint64_t> many;
        for (int i = 0; i < 17; ++i)
            many.push_back(w.WriteDataBlock(Pattern(4096, uint8_t(i))));
        // 17*4096 = 69632 bytes, more than the 65536 of 64 KB.
        const uint64_t tooBig = w.WriteInternalBlock(MakeXBlock(b->Format(), 1, 17 * 4096, many));
        const uint64_t whole2 = w.WriteInternalBlock(MakeXBlock(b->Format(), 1, 12288, {c3, c2, c1}));
        // A level-2 block over two XBLOCKs, 24576 = 2*12288.
        const uint64_t xx = w.WriteInternalBlock(MakeXBlock(b->Format(), 2, 24576, {whole, whole2}));
        ASSERT_TRUE(b->Build());
        Opened o = Open(std::move(b));

        std::vector<uint8_t> data;
        CBlockSpans spans;
        ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(whole, data));
        CPstEngineSeam(o.e()).ReadBlock(data, whole, &spans);
        Bytes expect = d1;
        expect.insert(expect.end(), d2.begin(), d2.end());
        expect.insert(expect.end(), d3.begin(), d3.end());
        EXPECT_EQ(data, expect) << "each child decoded with its own BID, crypt " << crypt;
        // Spans record where each child starts and how long it is in the assembled data.
        EXPECT_EQ(spans.positions, (std::vector<uint32_t>{0, 4096, 8192}));
        EXPECT_EQ(spans.sizes, (std::vector<uint32_t>{4096, 4096, 4096}));

        // A missing middle child keeps its place, with no bytes.
        spans = {};
        ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(gap, data));
        CPstEngineSeam(o.e()).ReadBlock(data, gap, &spans);
        EXPECT_EQ(data.size(), 8192u);
        // The lost child gets size 0 at position 4096, the same position the next child starts at,
        // so 8192 bytes remain.
        EXPECT_EQ(spans.positions, (std::vector<uint32_t>{0, 4096, 4096}));
        EXPECT_EQ(spans.sizes, (std::vector<uint32_t>{4096, 0, 4096}));

        // More than 64 KB: the caller keeps the raw XBLOCK.
        ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(tooBig, data));
        const std::vector<uint8_t> raw = data;
        CPstEngineSeam(o.e()).ReadBlock(data, tooBig, nullptr);
        // ReadBlock leaves the data exactly as read.
        EXPECT_EQ(data, raw);

        ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(xx, data));
        CPstEngineSeam(o.e()).ReadBlock(data, xx, nullptr);
        EXPECT_EQ(data.size(), 24576u) << "XXBLOCK of two XBLOCKs";
    }
}

// Subnode data as it is written out: every block in its place, a block that
// cannot be found as zeros of its size, a block listed twice written twice,
// and the XBLOCK's stated total as the end.
TEST(FixtureBlocks, SubnodeDataKeepsEveryBlockInItsPlace)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        SCOPED_TRACE(layout == Layout::Ansi ? "ansi" : "unicode");
        auto b = std::make_unique<PstBuilder>(BuildOptions{layout, 1, {}});
        b->AddStandardStore();
        PstWriter& w = b->Writer();
        const Fmt& f = b->Format();
        // One block's full payload in this layout, so d1 to d3 each fill a block.
        const size_t full = size_t(f.MaxBlockData());
        const Bytes d1 = Pattern(full, 1), d2 = Pattern(full, 2), d3 = Pattern(full, 3), d4 = Pattern(100, 4);
        const uint64_t c1 = w.WriteDataBlock(d1), c2 = w.WriteDataBlock(d2), c3 = w.WriteDataBlock(d3),
                       c4 = w.WriteDataBlock(d4);
        const uint64_t lost = w.NewBid(false), lostX = w.NewBid(true);  // never written
        // 3*full + 100 is the size of d1 + d2 + d3 + d4.
        const uint32_t total = uint32_t(3 * full + 100);
        const Bytes big = Pattern(50000, 9);
        const uint64_t one = w.WriteDataBlock(Pattern(1000, 4));
        uint64_t selfBid = w.NewBid(true);
        // An XXBLOCK whose both entries name itself, with no stated total.
        w.WriteBlockAs(selfBid, MakeXBlock(f, 2, 0, {selfBid, selfBid}));
        const uint64_t x12 = w.WriteInternalBlock(MakeXBlock(f, 1, uint32_t(2 * full), {c1, c2}));
        const uint64_t x34 = w.WriteInternalBlock(MakeXBlock(f, 1, uint32_t(full + 100), {c3, c4}));

        // A lost full-size block is written as this many zero bytes.
        const Bytes zeros(full, 0);
        auto join = [](std::initializer_list<const Bytes*> parts) {
            QByteArray all;
            for (const Bytes* p : parts)
                all += Q(*p);
            return all;
        };
        struct Case {
            const char* what;
            uint64_t bid;
            QByteArray expect;
        };
        const QByteArray ones = Q(Pattern(1000, 4));
        // Last block lost: 3*full bytes are found and the stated total 3*full + 100 supplies the
        // final 100 zeros. Lost XBLOCK: 5*full + 100 minus x12's 2*full minus x34's full + 100
        // leaves 2*full zeros. Five copies of the 1000-byte block give 5000 bytes, a stated total
        // of 2500 cuts them after two and a half, and a total of 0 keeps all 3000.
        const std::vector<Case> cases = {
            {"whole", w.WriteNodeData(big), Q(big)},
            {"middle block lost", w.WriteInternalBlock(MakeXBlock(f, 1, total, {c1, lost, c3, c4})),
             join({&d1, &zeros, &d3, &d4})},
            {"last block lost", w.WriteInternalBlock(MakeXBlock(f, 1, total, {c1, c2, c3, lost})),
             join({&d1, &d2, &d3}) + QByteArray(100, '\0')},
            {"nothing readable", w.WriteInternalBlock(MakeXBlock(f, 1, total, {lost, lost})), QByteArray()},
            {"single block lost", lost, QByteArray()},
            {"XBLOCK lost in an XXBLOCK",
             w.WriteInternalBlock(MakeXBlock(f, 2, uint32_t(5 * full + 100), {x12, lostX, x34})),
             join({&d1, &d2, &zeros, &zeros, &d3, &d4})},
            {"block listed five times", w.WriteInternalBlock(MakeXBlock(f, 1, 5000, {one, one, one, one, one})),
             ones.repeated(5)},
            {"the stated total ends it", w.WriteInternalBlock(MakeXBlock(f, 1, 2500, {one, one, one, one, one})),
             ones.repeated(3).left(2500)},
            {"no stated total", w.WriteInternalBlock(MakeXBlock(f, 1, 0, {one, one, one})), ones.repeated(3)},
            {"XXBLOCK naming itself", selfBid, QByteArray()},
        };
        // An XXBLOCK naming one XBLOCK as often as it can, stating no total:
        // far more than the file holds.
        const uint64_t fan =
            w.WriteInternalBlock(MakeXBlock(f, 2, 0, std::vector<uint64_t>(f.XBlockMaxEntries(), x12)));
        const uint64_t fanNid = MakeNid(NID_TYPE_LTP, 0x200);
        // The fan entry comes first, then each case at NID 0x100 + i.
        std::vector<SlEntry> entries{{fanNid, fan, 0}};
        for (size_t i = 0; i < cases.size(); ++i)
            entries.push_back({MakeNid(NID_TYPE_LTP, uint32_t(0x100 + i)), cases[i].bid, 0});
        const uint64_t sl = w.WriteSubnodes(entries);
        ASSERT_TRUE(b->Build());
        Opened o = Open(std::move(b));
        CSubnodeList subs;
        CPstEngineSeam(o.e()).ReadSubnodes(sl, &subs);
        ASSERT_EQ(subs.Count(), cases.size() + 1);

        for (size_t i = 0; i < cases.size(); ++i) {
            const uint64_t nid = MakeNid(NID_TYPE_LTP, uint32_t(0x100 + i));
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            // WriteSubnodeData returns the number of bytes written, and ReadSubnodeBytes with no
            // limit must give the same bytes.
            EXPECT_EQ(CPstEngineSeam(o.e()).WriteSubnodeData(nid, &subs, &out, nullptr),
                      uint64_t(cases[i].expect.size()))
                << cases[i].what;
            EXPECT_TRUE(out.data() == cases[i].expect) << cases[i].what << ": " << out.data().size() << " bytes";
            EXPECT_TRUE(CPstEngineSeam(o.e()).ReadSubnodeBytes(nid, &subs, UINT64_MAX, nullptr) == cases[i].expect)
                << cases[i].what;
        }

        // As blocks, a lost block is an empty entry in its place.
        const std::vector<QByteArray> blocks =
            CPstEngineSeam(o.e()).ReadSubnodeBlocks(MakeNid(NID_TYPE_LTP, 0x101), &subs, UINT64_MAX);
        ASSERT_EQ(blocks.size(), 4u);
        EXPECT_TRUE(blocks[0] == Q(d1));
        EXPECT_TRUE(blocks[1].isEmpty());
        EXPECT_TRUE(blocks[2] == Q(d3));
        EXPECT_TRUE(blocks[3] == Q(d4));
        // Without a stated total the output ends at the size of the file.
        const QByteArray fanned = CPstEngineSeam(o.e()).ReadSubnodeBytes(fanNid, &subs, UINT64_MAX, nullptr);
        // Output from the fan stops at exactly the image size.
        EXPECT_EQ(fanned.size(), o.b->Image().size());
        // The expected bytes are d1 d2 repeated enough times, then cut to the image size.
        EXPECT_TRUE(fanned == join({&d1, &d2}).repeated(fanned.size() / int(2 * full) + 1).left(fanned.size()));

        QBuffer none;
        none.open(QIODevice::WriteOnly);
        // A NID that is not in the list writes nothing and returns 0.
        EXPECT_EQ(CPstEngineSeam(o.e()).WriteSubnodeData(0x9999F, &subs, &none, nullptr), 0u)
            << "a NID not in the list";
    }
}

TEST(FixtureBlocks, SubnodeBlocks)
{
    for (Layout layout : {Layout::Ansi, Layout::Unicode}) {
        auto b = std::make_unique<PstBuilder>(BuildOptions{layout, 0, {}});
        b->AddStandardStore();
        PstWriter& w = b->Writer();
        const Fmt& f = b->Format();
        // Data BIDs 4 to 20 are only values copied into the list; no lookup of them happens here.
        const uint64_t sl3 = w.WriteInternalBlock(MakeSlBlock(f, {{0x21, 4, 0}, {0x41, 8, 0}, {0x61, 12, 0}}));
        const uint64_t sl2 = w.WriteInternalBlock(MakeSlBlock(f, {{0x81, 16, 0}, {0xA1, 20, 0}}));
        const uint64_t si = w.WriteInternalBlock(MakeSiBlock(f, {{0x21, sl3}, {0x81, sl2}}));
        uint64_t selfSi = w.NewBid(true);
        // Both entries of this SIBLOCK name SIBLOCKs, itself and si, so nothing under it is read.
        w.WriteBlockAs(selfSi, MakeSiBlock(f, {{0x21, selfSi}, {0x81, si}}));
        ASSERT_TRUE(b->Build());
        Opened o = Open(std::move(b));

        CSubnodeList list;
        CPstEngineSeam(o.e()).ReadSubnodes(si, &list);
        // The SIBLOCK's two SL blocks are read in order, giving all five NIDs.
        EXPECT_EQ(list.nids, (std::vector<uint64_t>{0x21, 0x41, 0x61, 0x81, 0xA1}));
        list = {};
        CPstEngineSeam(o.e()).ReadSubnodes(selfSi, &list);
        EXPECT_TRUE(list.nids.empty()) << "an SIBLOCK under an SIBLOCK is not followed";
        list = {};
        CPstEngineSeam(o.e()).ReadSubnodes(0, &list);
        EXPECT_EQ(list.Count(), 0u);

        // The header plus three entries must fit: 40 bytes (ANSI) / 80 (Unicode).
        const Bytes block = MakeSlBlock(f, {{0x692, 0x1234, 0}, {0x671, 8, 0}, {0x21, 12, 0}});
        // Unicode: an 8-byte header plus three 24-byte entries; ANSI: 4 bytes plus three 12-byte
        // entries.
        const uint32_t need = layout == Layout::Ansi ? 40 : 80;
        ASSERT_GE(block.size(), need);
        list = {};
        CPstEngineSeam(o.e()).ParseSubnodeBlock(block.data(), need, &list);
        EXPECT_EQ(list.Count(), 3u);
        EXPECT_EQ(list.nids[0], 0x692u);
        EXPECT_EQ(list.dataBids[0], 0x1234u);
        EXPECT_EQ(list.subnodeBids[0], 0u);
        list = {};
        // One byte short, no entry is taken at all, not even the first two that would fit.
        CPstEngineSeam(o.e()).ParseSubnodeBlock(block.data(), need - 1, &list);
        EXPECT_EQ(list.Count(), 0u);
    }
}

CPropList Parse(CPstEngine& e, const Bytes& heap)
{
    CPropList list;
    // No subnode list and no spans are given, so only values inside this one heap block can
    // resolve.
    CPstEngineSeam(e).ParsePropertyContext(heap.data(), heap.size(), &list, nullptr, nullptr, false);
    return list;
}

TEST(FixtureProps, ValuesAndReaders)
{
    auto b = std::make_unique<PstBuilder>(BuildOptions{Layout::Unicode, 0, {}});
    b->AddStandardStore();
    ASSERT_TRUE(b->Build());
    Opened o = Open(std::move(b));
    const Fmt& f = o.b->Format();
    // A two-byte prefix starting with 0x01, then "Re: hello". GetString with true drops the
    // prefix; with false it stays as Latin-1 characters.
    QByteArray subject8("\x01\x05"
                        "Re: hello",
                        11);
    const uint64_t ft2010 = FileTimeFromUnix(1279108800);  // 2010-07-14 12:00 UTC
    const NodeImage pc = BuildPropertyContext(
        f, {PropValue::Int32(0x0E07, 5), PropValue::Systime(0x0E06, ft2010), PropValue::Systime(0x3007, 0x01000000),
            PropValue::String8(0x0037, subject8), PropValue::Unicode(0x3001, "Inbox"),
            PropValue::Raw(0x0070, 0x001F, QByteArray("\x01\x00", 2)),
            PropValue::Raw(0x0E1D, 0x001F, QByteArray("\x01\x00\x05\x00R\0e\0:\0", 10)),
            PropValue::Raw(0x1000, 0x001F, QByteArray("A\0B\0C", 5)), PropValue::Int64(0x0E08, -2)});
    ASSERT_EQ(pc.blocks.size(), 1u);
    CPropList list = Parse(o.e(), pc.blocks[0]);
    EXPECT_EQ(list.GetInteger(0x0E07), 5);
    EXPECT_EQ(list.GetDword(0x0E07), 5u);
    EXPECT_EQ(list.GetInteger(0x0E08), -2);
    EXPECT_EQ(list.GetString(0x0037, true), "Re: hello");
    EXPECT_EQ(list.GetString(0x0037, false), QString::fromLatin1(subject8));
    EXPECT_EQ(list.GetString(0x3001, false), "Inbox");
    EXPECT_LE(list.GetString(0x0070, true).size(), 1) << "a marker with nothing after it";
    EXPECT_EQ(list.GetString(0x0E1D, true), "Re:");
    EXPECT_EQ(list.GetString(0x0E1D, false), QString::fromUtf16(u"\u0001\u0005Re:"));
    EXPECT_EQ(list.GetString(0x1000, false), "AB") << "an odd last byte is not a unit";
    // With true, the time is given as the raw FILETIME number.
    EXPECT_EQ(list.GetTimeText(0x0E06, true), QString::number(ft2010));
    // 0x01000000 in 100-ns units is a moment in 1601, and such a date gives empty text.
    EXPECT_EQ(list.GetTimeText(0x3007, false), "") << "a date in 1601";
    EXPECT_EQ(list.GetString(0x9999, false), "");
    int length = -1;
    // An absent property gives null bytes and sets length to 0.
    EXPECT_TRUE(list.GetBytes(0x9999, &length).isNull());
    EXPECT_EQ(length, 0);

    // A table context is not a property context.
    Bytes tc = pc.blocks[0];
    // Changing byte 3 makes the heap a table context, which the parser turns away.
    tc[3] = 0x7C;
    EXPECT_TRUE(Parse(o.e(), tc).IsEmpty());
}

// 8-bit strings are read in the code page the message names, else the system's.
TEST(FixtureProps, EightBitStringsUseTheMessageCodePage)
{
    auto b = std::make_unique<PstBuilder>(BuildOptions{Layout::Ansi, 0, {}});
    b->AddStandardStore();
    ASSERT_TRUE(b->Build());
    Opened o = Open(std::move(b));
    const QByteArray shiftJis("\x93\xfa\x96\x7b\x8c\xea", 6);  // "Japanese" in Shift-JIS
    const NodeImage withPage =
        BuildPropertyContext(o.b->Format(), {PropValue::String8(0x0037, shiftJis), PropValue::Int32(0x3FFD, 932)});
    // The code page comes from property 0x3FFD, here 932.
    EXPECT_EQ(Parse(o.e(), withPage.blocks[0]).GetString(0x0037, false), QString::fromUtf8("\u65e5\u672c\u8a9e"));
    // No code page, but the message's locale (1041, Japanese) tells.
    const NodeImage withLocale =
        BuildPropertyContext(o.b->Format(), {PropValue::String8(0x0037, shiftJis), PropValue::Int32(0x3FF1, 1041)});
    EXPECT_EQ(Parse(o.e(), withLocale.blocks[0]).GetString(0x0037, false), QString::fromUtf8("\u65e5\u672c\u8a9e"));
    const NodeImage without = BuildPropertyContext(o.b->Format(), {PropValue::String8(0x3001, "Caf\xe9")});
    // Sets the system code page for the case where the message names none, then resets it to 0 so
    // later tests are not affected.
    SetAnsiCodePage(1252);
    EXPECT_EQ(Parse(o.e(), without.blocks[0]).GetString(0x3001, false), QString::fromUtf8("Caf\u00e9"));
    SetAnsiCodePage(0);
}

TEST(FixtureProps, TimeTextUsesLocalRulesOfThatDate)
{
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    auto b = std::make_unique<PstBuilder>(BuildOptions{Layout::Unicode, 0, {}});
    b->AddStandardStore();
    ASSERT_TRUE(b->Build());
    Opened o = Open(std::move(b));
    const NodeImage pc =
        BuildPropertyContext(o.b->Format(), {PropValue::Systime(0x0E06, FileTimeFromUnix(1279108800)),
                                             PropValue::Systime(0x0E07, FileTimeFromUnix(1263470400))});
    CPropList list = Parse(o.e(), pc.blocks[0]);
    // 12:00 UTC on 2010-07-14 falls in summer time, UTC+2, giving 14:00. 12:00 UTC on 2010-01-14
    // falls in winter time, UTC+1, giving 13:00.
    EXPECT_EQ(list.GetTimeText(0x0E06, false), "Wed 07/14/2010 14:00 PM");
    EXPECT_EQ(list.GetTimeText(0x0E07, false), "Thu 01/14/2010 13:00 PM");
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

// Contexts larger than one block, with an index level in their BTH, values in
// subnodes, and heap ids into later blocks; in every encoding.
TEST(FixtureProps, MultiBlockContextsIndexLevelsAndSubnodeValues)
{
    for (int crypt : {0, 1, 2}) {
        auto b = std::make_unique<PstBuilder>(BuildOptions{Layout::Unicode, crypt, {}});
        b->AddStandardStore();
        std::vector<PropValue> props;
        // 300 string properties, each "value N " four times over.
        for (uint16_t i = 0; i < 300; ++i)
            props.push_back(PropValue::Unicode(0x6000 + i, QString("value %1 ").arg(i).repeated(4)));
        const QByteArray bigBody(20000, 'x');
        props.push_back(PropValue::Binary(0x1013, bigBody));
        QByteArray larger(70000, Qt::Uninitialized);
        for (int i = 0; i < larger.size(); ++i)
            larger[i] = char(i * 7 + i / 251);
        props.push_back(PropValue::Binary(0x6FF0, larger));
        PcOptions opt;
        // Heap blocks capped at 2000 bytes force the context across many blocks, and the BTH gets
        // an index level even where one would not be needed.
        opt.maxHeapBlock = 2000;
        opt.forceBthIndex = true;
        const WrittenNode node = b->AddPropertyContext(MakeNid(NID_TYPE_NORMAL_MESSAGE, 0x10000), 0x8022, props, opt);
        ASSERT_TRUE(b->Build());
        Opened o = Open(std::move(b));
        CSubnodeList subs;
        CPstEngineSeam(o.e()).ReadSubnodes(node.subBid, &subs);
        CPropList list;
        CBlockSpans spans;
        CPstEngineSeam(o.e()).LoadPropertyContext(node.dataBid, &list, &subs, &spans);
        // More than one span shows the context was put together from several blocks.
        EXPECT_GT(spans.Count(), 1u) << "crypt " << crypt;
        // Every 37th property is checked: 0, 37, ... up to 296, nine in all.
        for (uint16_t i = 0; i < 300; i += 37)
            EXPECT_EQ(list.GetString(0x6000 + i, false), QString("value %1 ").arg(i).repeated(4)) << "crypt " << crypt;
        int length = 0;
        // GetBytes may return more than length bytes, so only the first length are compared.
        EXPECT_EQ(list.GetBytes(0x1013, &length).left(length), bigBody) << "crypt " << crypt;
        EXPECT_EQ(list.GetBytes(0x6FF0, &length).left(length), larger) << "crypt " << crypt;
        // A value in a subnode small enough to hold is held without a file
        // until one is asked for; a larger one is in its file from the start.
        CPropNode* held = const_cast<CPropNode*>(list.Find(0x1013));
        const CPropNode* streamed = list.Find(0x6FF0);
        ASSERT_NE(held, nullptr);
        ASSERT_NE(streamed, nullptr);
        // The 20000-byte value has its path chosen but no file yet; the 70000-byte value already
        // has its file and holds no spilled copy in memory.
        EXPECT_TRUE(held->unwritten);
        EXPECT_FALSE(held->path.isEmpty());
        EXPECT_FALSE(QFile::exists(held->path));
        EXPECT_FALSE(streamed->unwritten);
        EXPECT_TRUE(streamed->spilled.isNull());
        EXPECT_TRUE(QFile::exists(streamed->path));
        ASSERT_TRUE(CPropList::WriteSpillFile(held));
        QFile made(held->path);
        ASSERT_TRUE(made.open(QIODevice::ReadOnly));
        EXPECT_EQ(made.readAll(), bigBody);
        const QString spillPaths[] = {held->path, streamed->path};
        list.Free();
        for (const QString& path : spillPaths)
            EXPECT_FALSE(QFile::exists(path)) << "freeing the list removes its spill files";

        // Without the spans, ids into later blocks resolve to nothing.
        std::vector<uint8_t> data;
        ASSERT_TRUE(CPstEngineSeam(o.e()).ReadRawBlock(node.dataBid, data));
        // Only the first block is read, and no spans are passed to the parser.
        CPstEngineSeam(o.e()).ReadBlock(data, node.dataBid, nullptr);
        CPropList partial;
        CPstEngineSeam(o.e()).ParsePropertyContext(data.data(), data.size(), &partial, &subs, nullptr, false);
        int resolved = 0;
        for (uint16_t i = 0; i < 300; ++i)
            resolved += partial.GetString(0x6000 + i, false).isEmpty() ? 0 : 1;
        // Some of the 300 strings live in later blocks and so cannot resolve.
        EXPECT_LT(resolved, 300);
    }
}

TEST(FixtureNamedProps, MapsLidsOfTheKnownSets)
{
    uint8_t appt[16], meeting[16], contact[16];
    GuidFromText("00062002-0000-0000-c000-000000000046", appt);
    GuidFromText("6ed8da90-450b-101b-98da-00aa003f1305", meeting);
    GuidFromText("00062004-0000-0000-c000-000000000046", contact);
    // Every entry carries the name "Keywords", but only an entry built with byName set is named by
    // string.
    auto named = [](const uint8_t* g, uint32_t lid, uint16_t index, bool byName = false) {
        NamedProp n;
        std::memcpy(n.guid, g, 16);
        n.lid = lid;
        n.propIndex = index;
        n.byName = byName;
        n.name = "Keywords";
        return n;
    };
    auto b = std::make_unique<PstBuilder>(BuildOptions{Layout::Ansi, 1, {3, 3, 3}});
    const StoreNids nids = b->AddStandardStore();
    b->AddFolder(nids.top, {.name = "Inbox"});
    // The mapped id is 0x8000 plus the entry's property index: 0x1A gives 0x801A and 0x05 gives
    // 0x8005.
    b->AddNameToIdMap({named(appt, 0x8205, 0x1A), named(meeting, 0x8205, 0x2B), named(contact, 0x8083, 0x05),
                       named(contact, 0x0000, 0x06, true)});
    ASSERT_TRUE(b->Build());
    const QByteArray sound = b->Image();
    // The NBT root page is zeroed, so only the advance mode is tried on this image.
    b->ZeroPage(b->NbtRootOffset());
    const QByteArray broken = b->Image();

    struct Case {
        const char* what;
        QByteArray image;
        uint8_t mode;
    };
    for (const Case& c : {Case{"quick", sound, SCAN_MODE_QUICK}, Case{"advance", sound, SCAN_MODE_ADVANCE},
                          Case{"advance, NBT root lost", broken, SCAN_MODE_ADVANCE}}) {
        const ScanResult r = ScanImage(c.image, c.mode);
        EXPECT_EQ(CPstEngineSeam(*r.engine).MapAppointment().MapLid(0x8205), 0x801A)
            << c.what << ": the first entry wins";
        EXPECT_EQ(CPstEngineSeam(*r.engine).MapContact().MapLid(0x8083), 0x8005) << c.what;
        EXPECT_EQ(CPstEngineSeam(*r.engine).MapContact().MapLid(0x0000), 0x0000)
            << c.what << ": string-named entries are not LIDs";
        // A lid with no entry comes back unchanged.
        EXPECT_EQ(CPstEngineSeam(*r.engine).MapTask().MapLid(0x8101), 0x8101) << c.what;
    }
    // A scan the user stopped still leaves the maps usable for what it found.
    const ScanResult stopped = ScanImage(sound, SCAN_MODE_QUICK, [] { return true; });
    EXPECT_EQ(CPstEngineSeam(*stopped.engine).MapAppointment().MapLid(0x8205), 0x801A);
}

}  // namespace
