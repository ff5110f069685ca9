#include "tests/support/pst_format.h"

#include <algorithm>
#include <cstring>

#include "companion/pst/pst_ndb.h"
#include "engine/crypt.h"

namespace pstfix {

// The checks and byte helpers are the PST writing library's; the fixture
// builder keeps its own names for them.
uint32_t ComputeCrc(const uint8_t* data, size_t size, uint32_t crc)
{
    return pstw::Crc32(data, size, crc);
}

uint16_t ComputeSig(uint64_t ib, uint64_t bid)
{
    return pstw::BlockSignature(ib, bid);
}

void PutU(uint8_t* at, uint64_t value, int width)
{
    pstw::PutLE(at, value, width);
}

uint64_t GetU(const uint8_t* at, int width)
{
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

void Append(Bytes& out, uint64_t value, int width)
{
    pstw::AppendLE(out, value, width);
}

uint64_t BlockDiskSize(const Fmt& f, size_t cb)
{
    return (cb + f.BlockTrailerBytes() + 63) / 64 * 64;
}

void BlockTail(const Fmt& f, const Bytes& stored, uint64_t bid, uint64_t ib, uint8_t* tail)
{
    uint8_t* t = tail;
    const uint32_t crc = ComputeCrc(stored.data(), stored.size());
    PutU(t, stored.size(), 2);
    PutU(t + 2, ComputeSig(ib, bid), 2);
    if (f.Unicode()) {
        PutU(t + 4, crc, 4);
        PutU(t + 8, bid, 8);
    } else {
        PutU(t + 4, bid, 4);
        PutU(t + 8, crc, 4);
    }
}

Bytes FinishBlock(const Fmt& f, const Bytes& stored, uint64_t bid, uint64_t ib)
{
    Bytes out(BlockDiskSize(f, stored.size()), 0);
    if (!stored.empty())
        std::memcpy(out.data(), stored.data(), stored.size());
    BlockTail(f, stored, bid, ib, out.data() + out.size() - f.BlockTrailerBytes());
    return out;
}

void EncodeData(Bytes& data, uint64_t bid, int cryptMethod)
{
    if (cryptMethod == 0 || (bid & kBidInternal) || data.empty())
        return;
    CryptBlock(data.data(), static_cast<int>(data.size()), static_cast<uint32_t>(bid), false, cryptMethod);
}

Bytes MakeXBlock(const Fmt& f, int level, uint32_t lcbTotal, const std::vector<uint64_t>& children)
{
    Bytes b;
    Append(b, 0x01, 1);
    Append(b, static_cast<uint64_t>(level), 1);
    Append(b, children.size(), 2);
    Append(b, lcbTotal, 4);
    for (uint64_t c : children)
        Append(b, c, f.IdBytes());
    return b;
}

namespace {

Bytes SubnodeHeader(const Fmt& f, int level, size_t count)
{
    Bytes b;
    Append(b, 0x02, 1);
    Append(b, static_cast<uint64_t>(level), 1);
    Append(b, count, 2);
    if (f.Unicode())
        Append(b, 0, 4);
    return b;
}

// A NID in a subnode entry or NBT key takes the whole id width in the
// Unicode layout (upper half zero).
// A NID's field is 8 bytes in the Unicode layout; a value with bits in its
// upper half (damage) is written as given.
void AppendNid(const Fmt& f, Bytes& b, uint64_t nid)
{
    Append(b, f.Unicode() ? nid : nid & 0xFFFFFFFFu, f.IdBytes());
}

}  // namespace

Bytes MakeSlBlock(const Fmt& f, const std::vector<SlEntry>& entries)
{
    Bytes b = SubnodeHeader(f, 0, entries.size());
    for (const SlEntry& e : entries) {
        AppendNid(f, b, e.nid);
        Append(b, e.dataBid, f.IdBytes());
        Append(b, e.subBid, f.IdBytes());
    }
    return b;
}

Bytes MakeSiBlock(const Fmt& f, const std::vector<SiEntry>& entries)
{
    Bytes b = SubnodeHeader(f, 1, entries.size());
    for (const SiEntry& e : entries) {
        AppendNid(f, b, e.nid);
        Append(b, e.slBid, f.IdBytes());
    }
    return b;
}

void SealPage(const Fmt& f, uint8_t* page, uint8_t ptype, uint64_t pageBid, uint64_t ib)
{
    const int t = f.PageTrailerAt();
    const bool map = ptype != kPtypeBbt && ptype != kPtypeNbt;
    page[t] = ptype;
    page[t + 1] = ptype;
    PutU(page + t + 2, map ? 0 : ComputeSig(ib, pageBid), 2);
    const uint32_t crc = ComputeCrc(page, t);
    if (f.Unicode()) {
        PutU(page + t + 4, crc, 4);
        PutU(page + t + 8, pageBid, 8);
    } else {
        PutU(page + t + 4, pageBid, 4);
        PutU(page + t + 8, crc, 4);
    }
}

namespace {

Bytes BtPage(const Fmt& f, bool nbt, int level, const Bytes& entryBytes, int count, int cbEnt, uint64_t pageBid,
             uint64_t ib)
{
    Bytes page(kPageBytes, 0);
    const size_t used = std::min(entryBytes.size(), static_cast<size_t>(f.PageEntryArea()));
    if (used)
        std::memcpy(page.data(), entryBytes.data(), used);
    uint8_t* meta = page.data() + f.PageEntryArea();
    meta[0] = static_cast<uint8_t>(count);
    meta[1] = static_cast<uint8_t>(f.PageEntryArea() / cbEnt);
    meta[2] = static_cast<uint8_t>(cbEnt);
    meta[3] = static_cast<uint8_t>(level);
    SealPage(f, page.data(), nbt ? kPtypeNbt : kPtypeBbt, pageBid, ib);
    return page;
}

}  // namespace

Bytes MakeNbtLeafPage(const Fmt& f, const std::vector<NbtEntry>& entries, uint64_t pageBid, uint64_t ib)
{
    Bytes b;
    for (const NbtEntry& e : entries) {
        AppendNid(f, b, e.nid);
        Append(b, e.dataBid, f.IdBytes());
        Append(b, e.subBid, f.IdBytes());
        Append(b, e.parentNid, 4);
        if (f.Unicode())
            Append(b, 0, 4);
    }
    return BtPage(f, true, 0, b, static_cast<int>(entries.size()), f.NbtLeafEntryBytes(), pageBid, ib);
}

Bytes MakeBbtLeafPage(const Fmt& f, const std::vector<BbtEntry>& entries, uint64_t pageBid, uint64_t ib)
{
    Bytes b;
    for (const BbtEntry& e : entries) {
        Append(b, e.bid, f.IdBytes());
        Append(b, e.ib, f.IdBytes());
        Append(b, e.cb, 2);
        Append(b, e.cRef, 2);
        if (f.Unicode())
            Append(b, 0, 4);
    }
    return BtPage(f, false, 0, b, static_cast<int>(entries.size()), f.BbtLeafEntryBytes(), pageBid, ib);
}

Bytes MakeIntermediatePage(const Fmt& f, bool nbt, int level, const std::vector<BtEntry>& entries, uint64_t pageBid,
                           uint64_t ib)
{
    Bytes b;
    for (const BtEntry& e : entries) {
        Append(b, e.key, f.IdBytes());
        Append(b, e.bid, f.IdBytes());
        Append(b, e.ib, f.IdBytes());
    }
    return BtPage(f, nbt, level, b, static_cast<int>(entries.size()), f.BtEntryBytes(), pageBid, ib);
}

Bytes MakeMapPage(const Fmt& f, uint8_t ptype, const uint8_t* mapBytes496, uint64_t ib)
{
    Bytes page(kPageBytes, 0);
    std::memcpy(page.data() + f.MapBitsAt(), mapBytes496, 496);
    SealPage(f, page.data(), ptype, ib, ib);
    return page;
}

HeaderOffsets HeaderFieldOffsets(const Fmt& f)
{
    if (f.Unicode())
        return {184, 192, 216, 224, 232, 240, 248, 513};
    return {168, 172, 184, 188, 192, 196, 200, 461};
}

Bytes MakeHeader(const Fmt& f, const HeaderFields& h)
{
    Bytes b(f.HeaderBytes(), 0);
    uint8_t* p = b.data();
    std::memcpy(p, "!BDN", 4);
    PutU(p + 8, 0x4D53, 2);  // "SM": a PST, not an OST
    PutU(p + 10, f.Version(), 2);
    PutU(p + 12, 19, 2);
    p[14] = 0x01;
    p[15] = 0x01;
    const int w = f.IdBytes();
    const HeaderOffsets o = HeaderFieldOffsets(f);
    int rgnid, fm, fp, sentinel;
    if (f.Unicode()) {
        PutU(p + 32, h.nextPageBid, 8);
        PutU(p + 40, h.unique, 4);
        rgnid = 44;
        PutU(p + 516, h.nextBid, 8);
        fm = 256;
        fp = 384;
        sentinel = 512;
    } else {
        PutU(p + 24, h.nextBid, 4);
        PutU(p + 28, h.nextPageBid, 4);
        PutU(p + 32, h.unique, 4);
        rgnid = 36;
        fm = 204;
        fp = 332;
        sentinel = 460;
    }
    for (int i = 0; i < 32; ++i)
        PutU(p + rgnid + 4 * i, h.nextNidIndex[i], 4);
    PutU(p + o.fileEof, h.fileEof, w);
    PutU(p + o.amapLast, h.amapLast, w);
    PutU(p + o.amapLast + w, h.amapFree, w);
    PutU(p + o.amapLast + 2 * w, h.pmapFree, w);
    PutU(p + o.nbtBid, h.nbtRootBid, w);
    PutU(p + o.nbtIb, h.nbtRootIb, w);
    PutU(p + o.bbtBid, h.bbtRootBid, w);
    PutU(p + o.bbtIb, h.bbtRootIb, w);
    p[o.amapValid] = h.amapValid;
    // The header's own free maps are no longer used and are kept full.
    std::memset(p + fm, 0xFF, 128);
    std::memset(p + fp, 0xFF, 128);
    p[sentinel] = 0x80;
    p[o.cryptMethod] = static_cast<uint8_t>(h.cryptMethod);
    SealHeader(f, p);
    return b;
}

void SealHeader(const Fmt& f, uint8_t* header)
{
    PutU(header + 4, ComputeCrc(header + 8, 471), 4);
    if (f.Unicode())
        PutU(header + 524, ComputeCrc(header + 8, 516), 4);
}

std::vector<MapSlot> MapPagesOfInterval(const Fmt& f, uint64_t n)
{
    std::vector<MapSlot> pages = pstw::MapPagesOfInterval(n);
    if (!f.Unicode())
        std::erase_if(pages, [](const MapSlot& s) { return s.ptype == kPtypeFPMap; });
    return pages;
}

}  // namespace pstfix
