/*
 * Checks a PST image in the Unicode layout against the file format and reports each broken rule as
 * one line of text, along with counts of what it found. Checker::Run works in a fixed order: the
 * header, then walks of the BBT and NBT that fill the block and node maps, then block trailers,
 * reference counts, the allocation maps, and last the messaging layer (store, name map, folders,
 * tables, messages). Later passes read the maps and the list of used extents that the walks and
 * block checks build, so they depend on that order. Node data is put together from blocks and
 * XBLOCKs, read as a heap, and interpreted as property or table contexts through the BTH walker.
 */
#include "tests/support/pst_checker.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "format/crypt.h"
#include "tests/support/mini_reader.h"

namespace pstcheck {

// Joins only the first 50 problems, one per line; with 73 problems the text ends with the line
// "... 23 more".
std::string Result::Text() const
{
    std::string s;
    for (size_t i = 0; i < problems.size() && i < 50; ++i)
        s += problems[i] + "\n";
    if (problems.size() > 50)
        s += "... " + std::to_string(problems.size() - 50) + " more\n";
    return s;
}

namespace {

using Bytes = std::vector<uint8_t>;

// Formats a value as 0x followed by uppercase hex digits with no padding, so 31 becomes 0x1F.
std::string Hex(uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
    return b;
}

// Reads n bytes as a little-endian unsigned number, building up from the last byte; bytes 34 12
// give 0x1234. n must be at most 8, and the caller must already know the bytes exist.
uint64_t Le(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The format's CRC, from the fixture builder's independent reader.
uint32_t Crc(const uint8_t* p, size_t n)
{
    return minipst::Crc(p, n);
}

// The page and block signature is the low 32 bits of ib XOR bid, with the two 16-bit halves then
// XORed. For ib 0x4400 and bid 0x4, x is 0x4404 and so is the signature; map pages must carry 0
// instead (see Page).
uint16_t Sig(uint64_t ib, uint64_t bid)
{
    const uint32_t x = static_cast<uint32_t>(ib ^ bid);
    return static_cast<uint16_t>((x >> 16) ^ (x & 0xFFFF));
}

// The first allocation map page is at 0x4400, and each map covers 253952 bytes (496 map bytes, 8
// bits each, 64 bytes per bit). A file with one interval therefore ends at 0x4400 + 253952 =
// 271360.
constexpr uint64_t kFirstAMap = 0x4400, kInterval = 253952;

// Holds what the BBT leaf says about a block, plus refs, the number of references from the node
// trees that Reference counts.
struct BlockInfo {
    uint64_t ib = 0;
    uint16_t cb = 0, cRef = 0;
    int refs = 0;
};
// One NBT leaf entry: node id, data BID, subnode BID and parent NID.
struct NodeInfo {
    uint64_t nid = 0, data = 0, sub = 0, parent = 0;
};
// A node's subnodes: NID -> (data BID, subnode BID).
using Subnodes = std::map<uint64_t, std::pair<uint64_t, uint64_t>>;

// A node's data as one byte string, with the offset and size of each data block, because each
// block is a separate heap block. ok is set only when LoadHeap found every page map sound and both
// signatures right.
struct Heap {
    Bytes data;
    std::vector<size_t> starts, sizes;  // per heap block
    bool ok = false;
};

// One property of a property context: its type and its value bytes (inline, or the resolved
// allocation or subnode data). ok is set only when the value resolved and its size suits the type.
struct Value {
    uint16_t type = 0;
    Bytes bytes;
    bool ok = false;
};
using Props = std::map<uint16_t, Value>;

// A table context as read by Tc: the column tags in TCINFO order and, for each row, its row id and
// the cells whose existence bit is set. ok is set only when the rows were read.
struct Table {
    std::vector<uint32_t> tags;
    std::vector<std::pair<uint32_t, std::map<uint32_t, Bytes>>> rows;  // row id, cells by tag
    bool ok = false;
};

// Returns the byte size of a fixed-size property type, or 0 for a variable-size one; 0x0048 is 16
// bytes and the boolean 0x000B is one byte.
int FixedSize(uint16_t t)
{
    switch (t) {
    case 0x000B:
        return 1;
    case 0x0002:
        return 2;
    case 0x0003:
    case 0x0004:
    case 0x000A:
        return 4;
    case 0x0005:
    case 0x0006:
    case 0x0007:
    case 0x0014:
    case 0x0040:
        return 8;
    case 0x0048:
        return 16;
    default:
        return 0;
    }
}
// These types keep their value in the 4-byte HNID field of a property record instead of a heap
// allocation. 8-byte types such as 0x0014 are fixed-size but are still stored apart.
bool Inline(uint16_t t)
{
    return t == 0x0002 || t == 0x0003 || t == 0x0004 || t == 0x000A || t == 0x000B;
}
// Accepts fixed-size types, the two string types, binary and 0x000D, plus their multi-value forms
// with bit 0x1000 set. So 0x1003 passes through 0x0003 and 0x101F through 0x001F, while 0x100D is
// refused, and 0x1000 alone fails because type 0 is not known.
bool KnownType(uint16_t t)
{
    if (FixedSize(t) || t == 0x001E || t == 0x001F || t == 0x0102 || t == 0x000D)
        return true;
    return (t & 0x1000) && t != 0x100D && KnownType(t & ~0x1000);
}

// Runs every check over one file image and holds the maps that the tree walks fill for the later
// passes. f is a reference, so the bytes must outlive the checker.
class Checker {
public:
    explicit Checker(const Bytes& file) : f(file) {}
    Result Run();

private:
    const Bytes& f;
    Result r;
    // ibFileEof as read from the header; AMaps uses it to size its slot map.
    uint64_t eof = 0;
    // bCryptMethod from the header; Plain uses it to decode data blocks.
    int crypt = 0;
    // BBT leaf entries by BID, filled by the BBT walk.
    std::map<uint64_t, BlockInfo> blocks;
    // NBT entries in key order; nodeByNid holds the same entries keyed by NID for lookups.
    std::vector<NodeInfo> nodes;
    std::map<uint64_t, NodeInfo> nodeByNid;
    // Walk and CheckBlocks fill this, and AMaps marks each extent against the allocation maps.
    std::vector<std::pair<uint64_t, uint64_t>> used;  // (ib, size) of pages and blocks
    // The largest BID of any B-tree page walked, compared with bidNextP.
    uint64_t maxPageBid = 0;
    // The largest NID index seen for each NID type, from NBT keys and SLBLOCK entries, compared
    // with the header's rgnid counters.
    std::map<uint32_t, uint32_t> maxIndexPerType;

    void P(const std::string& s) { r.problems.push_back(s); }
    // True when the n bytes starting at at lie inside the file; the test is written so that at + n
    // cannot overflow.
    bool In(uint64_t at, uint64_t n) const { return at <= f.size() && n <= f.size() - at; }
    // Bytes outside the file read as 0 instead of failing, so header fields of a short file simply
    // read as zero.
    uint64_t U(uint64_t at, int n) const { return In(at, n) ? Le(&f[at], n) : 0; }

    void Header();
    bool Page(uint64_t ib, uint64_t bid, uint8_t ptype);
    void Walk(uint64_t ib, uint64_t bid, bool nbt, int expectLevel, int depth, std::vector<uint64_t>& keys,
              int* leafLevel, int* levels);
    void CheckBlocks();
    void CountNid(uint64_t nid);
    void Reference(uint64_t bid, const std::string& from);
    Bytes Raw(uint64_t bid) const;
    Bytes Plain(uint64_t bid) const;
    bool NodeData(uint64_t bid, Bytes& out, std::vector<size_t>* starts, std::vector<size_t>* sizes,
                  const std::string& where, int depth = 0);
    Subnodes ReadSubnodes(uint64_t bid, const std::string& where, int depth = 0);
    void ReferenceTrees();
    void ReferenceData(uint64_t bid, const std::string& where, int depth);
    void ReferenceSub(uint64_t bid, const std::string& where, int depth);
    void AMaps();
    Heap LoadHeap(uint64_t dataBid, uint8_t clientSig, const std::string& where);
    bool Alloc(const Heap& h, uint32_t hid, Bytes& out) const;
    bool Bth(const Heap& h, uint32_t hid, int cbKey, int cbEnt, std::vector<std::pair<Bytes, Bytes>>& records,
             const std::string& where);
    bool Resolve(const Heap& h, const Subnodes& subs, uint32_t hnid, Bytes& out, const std::string& where);
    Props Pc(uint64_t dataBid, uint64_t subBid, const std::string& where, Subnodes* subsOut = nullptr);
    Table Tc(uint64_t dataBid, uint64_t subBid, const std::string& where);
    void Messaging();
    void StoreObject();
    void NameMap();
    void Folder(const NodeInfo& n, const std::map<uint64_t, std::vector<uint64_t>>& children);
    void Message(uint64_t data, uint64_t sub, const std::string& where, int depth, uint32_t* flags, Props* propsOut);
    void AttachmentShown(const Props& ap, const std::string& where);
    void RowsAgree(const std::map<uint32_t, Bytes>& cells, const Props& props, const std::string& where);
};

// ---------------------------------------------------------------- header

void Checker::Header()
{
    // Without the magic and the 564 bytes read below, nothing else is tried, and Run stops as
    // well.
    if (f.size() < 564 || std::memcmp(f.data(), "!BDN", 4) != 0) {
        P("header: no !BDN magic");
        return;
    }
    if (U(8, 2) != 0x4D53)
        P("header: wMagicClient is not SM");
    // Any wVer below 23 is reported, so only the Unicode layout passes.
    if (U(10, 2) < 23)
        P("header: not the Unicode layout (wVer " + std::to_string(U(10, 2)) + ")");
    // dwCRCPartial covers 471 bytes from offset 8, and dwCRCFull covers 516 bytes from offset 8.
    if (U(4, 4) != Crc(&f[8], 471))
        P("header: dwCRCPartial wrong");
    if (U(524, 4) != Crc(&f[8], 516))
        P("header: dwCRCFull wrong");
    if (f[512] != 0x80)
        P("header: bSentinel is not 0x80");
    crypt = f[513];
    if (crypt > 2)
        P("header: unknown bCryptMethod " + std::to_string(crypt));
    // Example: a one-interval file must have ibFileEof 271360 and ibAMapLast 0x4400, the start of
    // its only interval.
    eof = U(184, 8);
    if (eof != f.size())
        P("header: ibFileEof " + Hex(eof) + " but the file has " + Hex(f.size()) + " bytes");
    if (eof < kFirstAMap || (eof - kFirstAMap) % kInterval != 0)
        P("header: ibFileEof does not end an AMap interval");
    else if (U(192, 8) != eof - kInterval)
        P("header: ibAMapLast is not the last AMap page");
    // fAMapValid is accepted as either 1 or 2.
    if (f[248] != 1 && f[248] != 2)
        P("header: fAMapValid says the AMaps are not valid");
}

// ---------------------------------------------------------------- B-trees

bool Checker::Page(uint64_t ib, uint64_t bid, uint8_t ptype)
{
    // B-tree and map pages are 512 bytes on 512-byte boundaries. The trailer starts at 496 and
    // holds ptype twice, the signature, the CRC of the 496 bytes before it, and the page BID.
    if (ib % 512 || !In(ib, 512)) {
        P("page at " + Hex(ib) + ": misplaced");
        return false;
    }
    const uint8_t* p = &f[ib];
    bool ok = true;
    if (p[496] != ptype || p[497] != ptype) {
        P("page at " + Hex(ib) + ": ptype " + Hex(p[496]) + " where " + Hex(ptype) + " belongs");
        ok = false;
    }
    // Only B-tree pages (0x80 for the BBT, 0x81 for the NBT) carry a signature; map pages must
    // hold 0 there.
    const bool map = ptype != 0x80 && ptype != 0x81;
    if (Le(p + 498, 2) != (map ? 0 : Sig(ib, bid)))
        P("page at " + Hex(ib) + ": wrong signature"), ok = false;
    if (Le(p + 500, 4) != Crc(p, 496))
        P("page at " + Hex(ib) + ": wrong CRC"), ok = false;
    if (Le(p + 504, 8) != bid)
        P("page at " + Hex(ib) + ": BID " + Hex(Le(p + 504, 8)) + " where " + Hex(bid) + " belongs"), ok = false;
    // Every mismatch is reported, not just the first; the result tells Walk whether to read the
    // entries.
    return ok;
}

// Walks one B-tree depth first from the page at ib. Intermediate entries are 24 bytes (key, child
// BID, child offset); NBT leaf entries are 32 (NID, data BID, subnode BID, parent) and BBT leaf
// entries 24 (BID, offset, cb, cRef). Every leaf key is appended to keys in visit order, so order
// across the whole tree and each index key are checked against what the child produced. leafDepth
// records the depth of the first leaf, and every other leaf must match it.
void Checker::Walk(uint64_t ib, uint64_t bid, bool nbt, int expectLevel, int depth, std::vector<uint64_t>& keys,
                   int* leafDepth, int* levels)
{
    const std::string name = std::string(nbt ? "NBT" : "BBT") + " page at " + Hex(ib);
    // A depth over 10 ends the recursion, so pages that point back up cannot recurse without end.
    if (depth > 10 || !Page(ib, bid, nbt ? 0x81 : 0x80))
        return;
    // The page is recorded only after it passes, so AMaps marks it as in use.
    used.push_back({ib, 512});
    maxPageBid = std::max(maxPageBid, bid);
    const uint8_t* p = &f[ib];
    // Entry count, capacity, entry size and level are the four bytes at 488, just before the
    // trailer.
    const int cEnt = p[488], cEntMax = p[489], cbEnt = p[490], level = p[491];
    if (expectLevel >= 0 && level != expectLevel)
        P(name + ": level " + std::to_string(level) + " where " + std::to_string(expectLevel) + " belongs");
    // The root's level gives the tree height: a root at level 1 means two levels.
    if (depth == 0)
        *levels = level + 1;
    // Intermediate entries and BBT leaf entries are 24 bytes and NBT leaf entries 32, so cEntMax
    // must be 488/24 = 20 or 488/32 = 15.
    const int want = level > 0 ? 24 : nbt ? 32 : 24;
    if (cbEnt != want || cEntMax != 488 / want || cEnt > cEntMax) {
        P(name + ": wrong entry sizes or count");
        return;
    }
    // An empty root is allowed, for a tree with no entries.
    if (cEnt == 0 && depth > 0)
        P(name + ": empty page below the root");
    for (int i = 0; i < cEnt; ++i) {
        const uint8_t* e = p + i * cbEnt;
        const uint64_t key = Le(e, 8);
        if (level > 0) {
            const size_t before = keys.size();
            // The child must be one level lower, and the first key it appends is compared with
            // this entry's key.
            Walk(Le(e + 16, 8), Le(e + 8, 8), nbt, level - 1, depth + 1, keys, leafDepth, levels);
            if (keys.size() > before && keys[before] != key)
                P(name + ": entry key " + Hex(key) + " is not the first key of its child " + Hex(keys[before]));
            if (keys.size() == before)
                P(name + ": child page with no keys");
        } else {
            if (*leafDepth < 0)
                *leafDepth = depth;
            else if (*leafDepth != depth)
                P(name + ": leaves at different depths");
            // Keys must rise strictly across the whole tree, so duplicate keys are reported too.
            if (!keys.empty() && key <= keys.back())
                P(name + ": key " + Hex(key) + " out of order");
            keys.push_back(key);
            if (nbt) {
                // NIDs are 32 bits, so an NBT key that uses the upper half is reported.
                if (key >> 32)
                    P(name + ": NID with high bits");
                // The parent NID is only the 4 bytes at offset 24; the entry's last 4 bytes are
                // not read.
                NodeInfo n{key, Le(e + 8, 8), Le(e + 16, 8), Le(e + 24, 4)};
                nodes.push_back(n);
                // With a duplicate NID, nodes keeps both entries but nodeByNid keeps only the last
                // one.
                nodeByNid[key] = n;
            } else {
                BlockInfo b;
                b.ib = Le(e + 8, 8);
                b.cb = static_cast<uint16_t>(Le(e + 16, 2));
                b.cRef = static_cast<uint16_t>(Le(e + 18, 2));
                // Keys in the BBT must have bit 0 clear; Raw and NodeData clear that bit when they
                // look a block up.
                if (key & 1)
                    P(name + ": BID " + Hex(key) + " with bit 0 set");
                blocks[key] = b;
            }
        }
    }
}

// ---------------------------------------------------------------- blocks

void Checker::CheckBlocks()
{
    uint64_t maxBid = 0;
    for (const auto& [bid, b] : blocks) {
        maxBid = std::max(maxBid, bid);
        const std::string name = "block " + Hex(bid);
        // Size on disk is cb plus the 16-byte trailer, rounded up to a multiple of 64: cb 100
        // takes 128 bytes and cb 8176 exactly 8192.
        const uint64_t disk = (b.cb + 16 + 63) / 64 * 64;
        // A block must be 64-aligned, inside the file and past the first map page. A misplaced
        // block is skipped, so its trailer is never read.
        if (b.ib % 64 || !In(b.ib, disk) || b.ib < kFirstAMap) {
            P(name + ": misplaced at " + Hex(b.ib));
            continue;
        }
        // 8176 is 8192 minus the trailer.
        if (b.cb > 8176)
            P(name + ": larger than a block can be");
        // Compares the interval of the block's first and last byte. The first boundary is at
        // 0x42400, so a block at 0x42200 that takes 1024 bytes on disk straddles it.
        if ((b.ib - kFirstAMap) / kInterval != (b.ib + disk - 1 - kFirstAMap) / kInterval)
            P(name + ": crosses an AMap interval");
        used.push_back({b.ib, disk});
        // The trailer is the last 16 bytes on disk: cb, the signature, the CRC of the cb data
        // bytes, and the BID.
        const uint8_t* t = &f[b.ib + disk - 16];
        if (Le(t, 2) != b.cb)
            P(name + ": trailer cb " + std::to_string(Le(t, 2)) + " but the BBT says " + std::to_string(b.cb));
        if (Le(t + 2, 2) != Sig(b.ib, bid))
            P(name + ": wrong signature");
        if (Le(t + 4, 4) != Crc(&f[b.ib], b.cb))
            P(name + ": wrong CRC");
        if (Le(t + 8, 8) != bid)
            P(name + ": trailer names BID " + Hex(Le(t + 8, 8)));
    }
    // bidNextB is read at 516 and bidNextP at 32; each must be larger than every BID of its kind
    // in use.
    if (U(516, 8) <= maxBid)
        P("header: bidNextB " + Hex(U(516, 8)) + " is not past the largest BID " + Hex(maxBid));
    if (U(32, 8) <= maxPageBid)
        P("header: bidNextP is not past the largest page BID");
}

// Returns a block's stored bytes as the BBT places them, looked up with bit 0 cleared. An unknown
// BID, or one whose data runs off the file, gives an empty result.
Bytes Checker::Raw(uint64_t bid) const
{
    auto it = blocks.find(bid & ~1ull);
    if (it == blocks.end() || !In(it->second.ib, it->second.cb))
        return {};
    return Bytes(f.begin() + it->second.ib, f.begin() + it->second.ib + it->second.cb);
}

// Data blocks (bit 1 of the BID clear) are decoded with the header's method, keyed by the low 32
// bits of the BID; internal blocks come back as stored.
Bytes Checker::Plain(uint64_t bid) const
{
    Bytes b = Raw(bid);
    if (crypt && !b.empty() && !(bid & 2))
        CryptBlock(b.data(), static_cast<int>(b.size()), static_cast<uint32_t>(bid), true, crypt);
    return b;
}

// Appends a node's data to out: a data block as itself, an XBLOCK (level 1) as its data blocks in
// order, and an XXBLOCK (level 2) through the XBLOCKs it lists. starts and sizes get one entry per
// data block, which LoadHeap treats as heap blocks. depth 0 is the BID the node names, so any
// nesting beyond XXBLOCK to XBLOCK is refused.
bool Checker::NodeData(uint64_t bid, Bytes& out, std::vector<size_t>* starts, std::vector<size_t>* sizes,
                       const std::string& where, int depth)
{
    if (!blocks.count(bid & ~1ull)) {
        P(where + ": names missing block " + Hex(bid));
        return false;
    }
    if (!(bid & 2)) {
        const Bytes b = Plain(bid);
        if (starts)
            starts->push_back(out.size());
        if (sizes)
            sizes->push_back(b.size());
        out.insert(out.end(), b.begin(), b.end());
        return true;
    }
    const Bytes x = Raw(bid);
    // Internal block layout: btype 1, then the level, the count at 2, lcbTotal at 4, and 8-byte
    // child BIDs from 8.
    if (x.size() < 8 || x[0] != 1 || depth > 1 || (x[1] != 1 && x[1] != 2)) {
        P(where + ": block " + Hex(bid) + " is no XBLOCK/XXBLOCK of the right level");
        return false;
    }
    const size_t count = Le(&x[2], 2);
    const size_t before = out.size();
    if (x.size() != 8 + 8 * count) {
        P(where + ": XBLOCK " + Hex(bid) + " size does not match its count");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint64_t child = Le(&x[8 + 8 * i], 8);
        // An XBLOCK may list only data blocks and an XXBLOCK only XBLOCKs; the children of an
        // XXBLOCK are then read at depth 1 as XBLOCKs.
        if (x[1] == 1 && (child & 2)) {
            P(where + ": XBLOCK " + Hex(bid) + " lists an internal block");
            return false;
        }
        if (x[1] == 2 && !(child & 2)) {
            P(where + ": XXBLOCK " + Hex(bid) + " lists a data block");
            return false;
        }
        if (!NodeData(child, out, starts, sizes, where, depth + 1))
            return false;
    }
    // lcbTotal is compared with what this block added, so for an XXBLOCK it is the sum over all
    // its XBLOCKs. A mismatch is reported, but the data is still returned.
    if (out.size() - before != Le(&x[4], 4))
        P(where + ": XBLOCK " + Hex(bid) + " lcbTotal " + std::to_string(Le(&x[4], 4)) + " but its data has " +
          std::to_string(out.size() - before));
    return true;
}

// Reads a subnode tree into a map from NID to (data BID, subnode BID). A level 0 SLBLOCK holds
// 24-byte entries (NID, data, subnodes). A level 1 SIBLOCK holds 16-byte entries (NID, SLBLOCK)
// and is merged from its children, which must be SLBLOCKs. BID 0 means no subnodes and gives an
// empty map.
Subnodes Checker::ReadSubnodes(uint64_t bid, const std::string& where, int depth)
{
    Subnodes out;
    if (!bid)
        return out;
    const Bytes b = Raw(bid);
    if (!(bid & 2) || b.size() < 8 || b[0] != 2 || depth > 1) {
        P(where + ": subnode BID " + Hex(bid) + " is no SLBLOCK/SIBLOCK");
        return out;
    }
    const size_t count = Le(&b[2], 2);
    const size_t entry = b[1] == 0 ? 24 : 16;
    if (b.size() != 8 + entry * count) {
        P(where + ": subnode block " + Hex(bid) + " size does not match its count");
        return out;
    }
    uint64_t last = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = &b[8 + entry * i];
        // A NID is 32 bits; the upper half of the field is padding.
        const uint64_t nid = Le(e, 4);
        // NIDs must rise strictly within one block.
        if (i && nid <= last)
            P(where + ": subnode NIDs out of order in " + Hex(bid));
        last = nid;
        if (b[1] == 0) {
            out[nid] = {Le(e + 8, 8), Le(e + 16, 8)};
            // Subnode NIDs also count toward the header's per-type NID counters.
            CountNid(nid);
        } else {
            const Subnodes inner = ReadSubnodes(Le(e + 8, 8), where, depth + 1);
            // An SIBLOCK key must equal the smallest NID of the SLBLOCK it points to.
            if (inner.empty() || inner.begin()->first != nid)
                P(where + ": SIBLOCK key " + Hex(nid) + " is not the first NID of its SLBLOCK");
            out.insert(inner.begin(), inner.end());
        }
    }
    return out;
}

void Checker::CountNid(uint64_t nid)
{
    // Splits a NID into its 5-bit type and its index: 0x8022 is type 2, index 0x401.
    const uint32_t type = nid & 0x1F, index = static_cast<uint32_t>(nid >> 5);
    maxIndexPerType[type] = std::max(maxIndexPerType[type], index);
}

// Counts one reference to a BID. A block reached a second time counts once as shared, however many
// more references follow.
void Checker::Reference(uint64_t bid, const std::string& from)
{
    auto it = blocks.find(bid);
    if (it == blocks.end()) {
        P(from + ": names missing block " + Hex(bid));
        return;
    }
    if (++it->second.refs == 2)
        ++r.stats.sharedBlocks;
}

// Counts references for a node's data BID and, for an XBLOCK or XXBLOCK, for each child. Reading
// stops at the end of the block even if the count claims more; NodeData reports such counts.
void Checker::ReferenceData(uint64_t bid, const std::string& where, int depth)
{
    Reference(bid, where);
    if (!(bid & 2) || depth > 1 || !blocks.count(bid))
        return;
    const Bytes x = Raw(bid);
    if (x.size() < 8 || x[0] != 1)
        return;
    (x[1] == 1 ? r.stats.xblocks : r.stats.xxblocks)++;
    for (size_t i = 0; i < Le(&x[2], 2) && 8 + 8 * (i + 1) <= x.size(); ++i)
        ReferenceData(Le(&x[8 + 8 * i], 8), where, depth + 1);
}

// Counts references for a subnode tree: the SL/SI block itself, each entry's data and nested
// subnode tree, and the SLBLOCKs below an SIBLOCK. Recursion stops after depth 8.
void Checker::ReferenceSub(uint64_t bid, const std::string& where, int depth)
{
    Reference(bid, where);
    if (depth > 8 || !blocks.count(bid))
        return;
    const Bytes b = Raw(bid);
    if (b.size() < 8 || b[0] != 2)
        return;
    const size_t entry = b[1] == 0 ? 24 : 16;
    (b[1] == 0 ? r.stats.slblocks : r.stats.siblocks)++;
    for (size_t i = 0; i < Le(&b[2], 2) && 8 + entry * (i + 1) <= b.size(); ++i) {
        const uint8_t* e = &b[8 + entry * i];
        if (b[1] == 0) {
            if (Le(e + 8, 8))
                ReferenceData(Le(e + 8, 8), where, 0);
            if (Le(e + 16, 8))
                ReferenceSub(Le(e + 16, 8), where, depth + 1);
        } else {
            ReferenceSub(Le(e + 8, 8), where, depth + 1);
        }
    }
}

void Checker::ReferenceTrees()
{
    for (const NodeInfo& n : nodes) {
        const std::string where = "node " + Hex(n.nid);
        CountNid(n.nid);
        if (n.data)
            ReferenceData(n.data, where, 0);
        if (n.sub)
            ReferenceSub(n.sub, where, 0);
    }
    // Every BBT block must be referenced, and its cRef must be one more than the references found:
    // a block named by one node needs cRef 2.
    for (const auto& [bid, b] : blocks) {
        if (b.refs == 0)
            P("block " + Hex(bid) + ": nothing refers to it");
        else if (b.cRef != b.refs + 1)
            P("block " + Hex(bid) + ": cRef " + std::to_string(b.cRef) + " but " + std::to_string(b.refs) +
              " references");
    }
    // The header's counters are past every NID in use.
    for (const auto& [type, index] : maxIndexPerType)
        if (U(44 + 4 * type, 4) < index)
            P("header: rgnid[" + Hex(type) + "] " + Hex(U(44 + 4 * type, 4)) + " below NID index in use " + Hex(index));
}

// ---------------------------------------------------------------- allocation maps

void Checker::AMaps()
{
    // Nothing is checked when ibFileEof is below the first map page or past the end of the file;
    // Header has already reported that.
    if (eof < kFirstAMap || eof > f.size())
        return;
    const uint64_t intervals = (eof - kFirstAMap) / kInterval;
    // One flag per 64-byte slot from 0x4400 up to ibFileEof; slot s covers offset 0x4400 + 64*s.
    std::vector<uint8_t> inUse((eof - kFirstAMap) / 64, 0);
    // Marks every slot an extent touches, rounding its end up to 64. The first slot that is
    // already taken reports an overlap and stops marking that extent; extents past the slot map
    // are clipped.
    auto mark = [&](uint64_t ib, uint64_t size, const std::string& what) {
        for (uint64_t s = (ib - kFirstAMap) / 64; s < (ib + size - kFirstAMap + 63) / 64 && s < inUse.size(); ++s) {
            if (inUse[s]) {
                P(what + " at " + Hex(ib) + " overlaps other data");
                return;
            }
            inUse[s] = 1;
        }
    };
    // Map pages are expected at the start of each interval in a fixed order, each 512 bytes after
    // the one before: 0x84 in every interval, 0x83 in every eighth, 0x82 in interval 128 and every
    // 496th after it, and 0x85 in interval 8192 and every 31744th after it. A map page's BID is
    // its own offset.
    for (uint64_t n = 0; n < intervals; ++n) {
        uint64_t at = kFirstAMap + n * kInterval;
        std::vector<uint8_t> kinds{0x84};
        if (n % 8 == 0)
            kinds.push_back(0x83);
        if (n >= 128 && (n - 128) % 496 == 0)
            kinds.push_back(0x82);
        if (n >= 8192 && (n - 8192) % 31744 == 0)
            kinds.push_back(0x85);
        for (uint8_t k : kinds) {
            Page(at, at, k);
            mark(at, 512, "map page");
            at += 512;
        }
    }
    // Pages and blocks are marked after the map pages, so one that overlaps a map page is
    // reported.
    for (const auto& [ib, size] : used)
        if (ib >= kFirstAMap)
            mark(ib, size, "page or block");
    uint64_t freeBytes = 0;
    int missing = 0, leaked = 0;
    for (uint64_t n = 0; n < intervals; ++n) {
        const uint64_t amap = kFirstAMap + n * kInterval;
        // Each interval's bits come from the 496 bytes at its start, most significant bit first,
        // one bit per slot; 3968 bits cover the 253952-byte interval.
        for (uint64_t i = 0; i < 496 * 8; ++i) {
            const uint64_t slot = n * 496 * 8 + i;
            const bool bit = In(amap + i / 8, 1) && (f[amap + i / 8] & (0x80 >> (i % 8)));
            if (!bit)
                freeBytes += 64;
            // Only the first five mismatches of each kind are reported, while the counter keeps
            // counting.
            if (inUse[slot] && !bit && missing++ < 5)
                P("AMap: slot at " + Hex(kFirstAMap + slot * 64) + " is in use but marked free");
            if (!inUse[slot] && bit && leaked++ < 5)
                P("AMap: slot at " + Hex(kFirstAMap + slot * 64) + " is marked in use but holds nothing");
        }
    }
    // cbAMapFree at offset 200 must equal 64 times the number of clear bits across all intervals.
    if (U(200, 8) != freeBytes)
        P("header: cbAMapFree " + std::to_string(U(200, 8)) + " but the AMaps have " + std::to_string(freeBytes) +
          " free bytes");
}

// ---------------------------------------------------------------- heaps and BTHs

Heap Checker::LoadHeap(uint64_t dataBid, uint8_t clientSig, const std::string& where)
{
    // Builds a heap from the node's data and checks each heap block's page map before the heap is
    // used. The first two bytes of every block give its page map offset. The map holds cAlloc and
    // cFree, then cAlloc+1 offsets that must rise from the end of the block header to the map.
    // clientSig is the byte at offset 3 that tells a property context (0xBC) from a table context
    // (0x7C).
    Heap h;
    if (!dataBid) {
        P(where + ": no data");
        return h;
    }
    if (!NodeData(dataBid, h.data, &h.starts, &h.sizes, where))
        return h;
    r.stats.maxHeapBlocks = std::max(r.stats.maxHeapBlocks, static_cast<int>(h.starts.size()));
    for (size_t bi = 0; bi < h.starts.size(); ++bi) {
        const uint8_t* b = h.data.data() + h.starts[bi];
        const size_t size = h.sizes[bi];
        // Block 0 starts with a 12-byte header, and blocks 8, 136, 264 and so on with a 66-byte
        // one, since (bi - 8) % 128 is 0 for them; every other block has 2 bytes.
        const size_t header = bi == 0 ? 12 : (bi >= 8 && (bi - 8) % 128 == 0) ? 66 : 2;
        const std::string name = where + ": heap block " + std::to_string(bi);
        if (size < header + 6) {
            P(name + " too small");
            return h;
        }
        const size_t map = Le(b, 2);
        // The map offset must be even, fall after the header, and leave room for its two counts.
        if (map % 2 || map < header || map + 4 > size) {
            P(name + ": page map at " + std::to_string(map));
            return h;
        }
        const size_t cAlloc = Le(b + map, 2);
        if (map + 4 + 2 * (cAlloc + 1) > size) {
            P(name + ": page map runs past the block");
            return h;
        }
        size_t last = header;
        for (size_t i = 0; i <= cAlloc; ++i) {
            const size_t at = Le(b + map + 4 + 2 * i, 2);
            if (at < last || at > map) {
                P(name + ": allocation offsets out of order");
                return h;
            }
            last = at;
        }
    }
    // The heap signature 0xEC at offset 2 and the client signature at offset 3 are checked last,
    // on the assembled data.
    if (h.data.size() < 12 || h.data[2] != 0xEC || h.data[3] != clientSig) {
        P(where + ": heap signature or client signature wrong");
        return h;
    }
    h.ok = true;
    return h;
}

bool Checker::Alloc(const Heap& h, uint32_t hid, Bytes& out) const
{
    // A HID selects the heap block with bits 16 and up and the 1-based allocation with bits 5 to
    // 15; its low 5 bits must be 0. HID 0x20 is block 0, allocation 1, spanning map entries 0 to
    // 1; HID 0x10040 is block 1, allocation 2.
    const size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
    if ((hid & 0x1F) || index == 0 || block >= h.starts.size())
        return false;
    const uint8_t* b = h.data.data() + h.starts[block];
    const size_t map = Le(b, 2);
    if (index > Le(b + map, 2))
        return false;
    const size_t from = Le(b + map + 4 + 2 * (index - 1), 2), to = Le(b + map + 4 + 2 * index, 2);
    out.assign(b + from, b + to);
    return true;
}

// Reads the BTH rooted at the allocation hid into records, in key order. The 8-byte header holds
// 0xB5, the key size, the entry size, the index levels and the root HID. Index records hold a key
// and a 4-byte child HID, and leaf records hold a key and an entry. A root of 0 means an empty
// tree and succeeds with no records.
bool Checker::Bth(const Heap& h, uint32_t hid, int cbKey, int cbEnt, std::vector<std::pair<Bytes, Bytes>>& records,
                  const std::string& where)
{
    Bytes hdr;
    if (!Alloc(h, hid, hdr) || hdr.size() != 8 || hdr[0] != 0xB5) {
        P(where + ": no BTH header at " + Hex(hid));
        return false;
    }
    if (hdr[1] != cbKey || hdr[2] != cbEnt) {
        P(where + ": BTH key/entry sizes " + std::to_string(hdr[1]) + "/" + std::to_string(hdr[2]));
        return false;
    }
    const int levels = hdr[3];
    r.stats.maxBthLevels = std::max(r.stats.maxBthLevels, levels);
    const uint32_t root = static_cast<uint32_t>(Le(&hdr[4], 4));
    if (!root)
        return true;
    // walk passes each node's first key back through first, so the parent can compare it with its
    // own index key; a failure anywhere ends the whole walk.
    std::function<bool(uint32_t, int, Bytes*)> walk = [&](uint32_t node, int level, Bytes* first) -> bool {
        Bytes a;
        if (!Alloc(h, node, a) || a.empty()) {
            P(where + ": BTH node " + Hex(node) + " missing");
            return false;
        }
        const size_t rec = level > 0 ? cbKey + 4 : cbKey + cbEnt;
        if (a.size() % rec) {
            P(where + ": BTH node " + Hex(node) + " size is no multiple of its records");
            return false;
        }
        for (size_t at = 0; at < a.size(); at += rec) {
            const Bytes key(a.begin() + at, a.begin() + at + cbKey);
            if (at == 0 && first)
                *first = key;
            if (level > 0) {
                Bytes childFirst;
                if (!walk(static_cast<uint32_t>(Le(&a[at + cbKey], 4)), level - 1, &childFirst))
                    return false;
                if (childFirst != key)
                    P(where + ": BTH index key is not the first key of its child");
            } else {
                // Leaf keys are compared as little-endian numbers against the last record kept, so
                // order is checked across leaves, not only within one leaf.
                if (!records.empty() && Le(key.data(), cbKey) <= Le(records.back().first.data(), cbKey))
                    P(where + ": BTH keys out of order");
                records.push_back({key, Bytes(a.begin() + at + cbKey, a.begin() + at + rec)});
            }
        }
        return true;
    };
    return walk(root, levels, nullptr);
}

// An HNID with its low 5 bits clear is a HID in this heap; any other is a subnode NID whose data
// is read in full. HNID 0 is an empty value and succeeds.
bool Checker::Resolve(const Heap& h, const Subnodes& subs, uint32_t hnid, Bytes& out, const std::string& where)
{
    out.clear();
    if (hnid == 0)
        return true;
    if ((hnid & 0x1F) == 0) {
        if (!Alloc(h, hnid, out)) {
            P(where + ": HID " + Hex(hnid) + " does not resolve");
            return false;
        }
        return true;
    }
    auto it = subs.find(hnid);
    if (it == subs.end()) {
        P(where + ": value subnode " + Hex(hnid) + " missing");
        return false;
    }
    ++r.stats.valuesInSubnodes;
    return NodeData(it->second.first, out, nullptr, nullptr, where);
}

// Reads a property context: a heap with client signature 0xBC whose header at offset 4 names a BTH
// with 2-byte property ids and 6-byte entries (the type, then a 4-byte HNID). The subnode map is
// read even when the heap is bad, so callers still get it through subsOut.
Props Checker::Pc(uint64_t dataBid, uint64_t subBid, const std::string& where, Subnodes* subsOut)
{
    Props props;
    const Heap h = LoadHeap(dataBid, 0xBC, where);
    const Subnodes subs = ReadSubnodes(subBid, where);
    if (subsOut)
        *subsOut = subs;
    if (!h.ok)
        return props;
    std::vector<std::pair<Bytes, Bytes>> records;
    if (!Bth(h, static_cast<uint32_t>(Le(&h.data[4], 4)), 2, 6, records, where))
        return props;
    for (const auto& [key, ent] : records) {
        const uint16_t id = static_cast<uint16_t>(Le(key.data(), 2));
        Value v;
        v.type = static_cast<uint16_t>(Le(ent.data(), 2));
        const uint32_t hnid = static_cast<uint32_t>(Le(&ent[2], 4));
        const std::string name = where + " property " + Hex(id);
        // A property of unknown type is reported and left out of the result.
        if (!KnownType(v.type)) {
            P(name + ": unknown type " + Hex(v.type));
            continue;
        }
        if (Inline(v.type)) {
            // Inline values are the first bytes of the HNID field: a boolean keeps one byte and a
            // 0x0003 value four.
            v.bytes.assign(ent.begin() + 2, ent.begin() + 2 + FixedSize(v.type));
            v.ok = true;
        } else if (Resolve(h, subs, hnid, v.bytes, name)) {
            const int fixed = FixedSize(v.type);
            if (fixed && static_cast<int>(v.bytes.size()) != fixed)
                P(name + ": " + std::to_string(v.bytes.size()) + " bytes for a fixed-size type");
            else if (v.type == 0x000D && v.bytes.size() != 8)
                P(name + ": object value is not a NID and a size");
            else if (v.type == 0x001F && v.bytes.size() % 2)
                P(name + ": odd length for a UTF-16 string");
            else
                v.ok = true;
        }
        // Values that did not resolve or had the wrong size are kept with ok false, so callers can
        // still see the property is present.
        props[id] = v;
    }
    return props;
}

// Reads a table context whose heap header names the TCINFO. TCINFO holds the column count, the
// ends of the 4/8-byte, 2-byte and 1-byte column groups, the row size, the row index BTH (row id
// to row number) at 10, the row matrix HNID at 14, and then 8-byte column entries (tag, offset,
// size, existence bit). Rows come back in row id order as cells keyed by full tag.
Table Checker::Tc(uint64_t dataBid, uint64_t subBid, const std::string& where)
{
    Table t;
    const Heap h = LoadHeap(dataBid, 0x7C, where);
    const Subnodes subs = ReadSubnodes(subBid, where);
    if (!h.ok)
        return t;
    Bytes info;
    if (!Alloc(h, static_cast<uint32_t>(Le(&h.data[4], 4)), info) || info.size() < 22 || info[0] != 0x7C) {
        P(where + ": no TCINFO");
        return t;
    }
    const size_t cols = info[1];
    if (info.size() != 22 + 8 * cols) {
        P(where + ": TCINFO size does not match its columns");
        return t;
    }
    const size_t end4 = Le(&info[2], 2), end2 = Le(&info[4], 2), end1 = Le(&info[6], 2), rowSize = Le(&info[8], 2);
    // The existence bitmap follows the 1-byte group and has one bit per column: 10 columns need 2
    // bytes, so rowSize must be end1 + 2.
    if (!(end4 <= end2 && end2 <= end1 && end1 < rowSize) || rowSize != end1 + (cols + 7) / 8)
        P(where + ": TCINFO group ends " + std::to_string(end4) + "/" + std::to_string(end2) + "/" +
          std::to_string(end1) + "/" + std::to_string(rowSize));
    struct Col {
        uint32_t tag;
        size_t ib, cb, bit;
    };
    std::vector<Col> columns;
    std::set<size_t> bits;
    for (size_t c = 0; c < cols; ++c) {
        const uint8_t* d = &info[22 + 8 * c];
        Col col{static_cast<uint32_t>(Le(d, 4)), Le(d + 4, 2), d[6], d[7]};
        const uint16_t type = col.tag & 0xFFFF;
        const int fixed = FixedSize(type);
        // Variable-size and 16-byte values take a 4-byte HNID slot in the row.
        const size_t want = fixed >= 1 && fixed <= 8 ? fixed : 4;
        if (!columns.empty() && col.tag <= columns.back().tag)
            P(where + ": columns not sorted by tag");
        if (col.cb != want || !KnownType(type))
            P(where + ": column " + Hex(col.tag) + " has " + std::to_string(col.cb) + " bytes");
        // 4-byte and 8-byte columns must lie before end4, 2-byte columns between end4 and end2,
        // and 1-byte columns between end2 and end1.
        const bool inGroup = (want >= 4 && col.ib + col.cb <= end4) ||
                             (want == 2 && col.ib >= end4 && col.ib + 2 <= end2) ||
                             (want == 1 && col.ib >= end2 && col.ib + 1 <= end1);
        if (!inGroup)
            P(where + ": column " + Hex(col.tag) + " outside its size group");
        if (col.bit >= cols || !bits.insert(col.bit).second)
            P(where + ": column " + Hex(col.tag) + " has a bad or repeated existence bit");
        columns.push_back(col);
        t.tags.push_back(col.tag);
    }
    auto findCol = [&](uint32_t tag) -> const Col* {
        for (const Col& c : columns)
            if (c.tag == tag)
                return &c;
        return nullptr;
    };
    // 0x67F20003 and 0x67F30003 are the row id and row version columns.
    const Col* rowIdCol = findCol(0x67F20003);
    if (!rowIdCol || !findCol(0x67F30003)) {
        P(where + ": no row id or row version column");
        return t;
    }
    std::vector<std::pair<Bytes, Bytes>> index;
    if (!Bth(h, static_cast<uint32_t>(Le(&info[10], 4)), 4, 4, index, where + " row index"))
        return t;
    const uint32_t hnidRows = static_cast<uint32_t>(Le(&info[14], 4));
    // The matrix as whole rows: a block of a row-matrix subnode holds as many
    // rows as fit in 8176 bytes and may end with unused bytes.
    Bytes matrix;
    // A matrix held in the heap is one allocation taken as it stands; any other is a subnode read
    // block by block.
    if (hnidRows && (hnidRows & 0x1F) == 0) {
        if (!Alloc(h, hnidRows, matrix))
            P(where + ": row matrix HID does not resolve");
    } else if (hnidRows && rowSize) {
        auto it = subs.find(hnidRows);
        std::vector<size_t> starts, sizes;
        Bytes raw;
        if (it == subs.end())
            P(where + ": row matrix subnode missing");
        else if (NodeData(it->second.first, raw, &starts, &sizes, where + " row matrix")) {
            ++r.stats.tablesWithRowsInSubnode;
            // Rows never span blocks: with rowSize 40, 204 rows fit in a block and use 8160 of its
            // 8176 bytes.
            const size_t perBlock = 8176 / rowSize;
            for (size_t b = 0; b < starts.size(); ++b) {
                const size_t rows = std::min(perBlock, sizes[b] / rowSize);
                if (b + 1 < starts.size() && rows < perBlock)
                    P(where + ": a block of the row matrix holds fewer rows than fit");
                // Readers find row n at a fixed offset of the matrix seen as one
                // stream: every block but the last fills the whole block size.
                if (b + 1 < starts.size() && sizes[b] != 8176)
                    P(where + ": a block of the row matrix is not padded to the block size");
                matrix.insert(matrix.end(), raw.begin() + starts[b], raw.begin() + starts[b] + rows * rowSize);
            }
            // The last block may hold more row slots than there are rows; the surplus is cut off
            // before the size check.
            if (matrix.size() > index.size() * rowSize)
                matrix.resize(index.size() * rowSize);
        }
    }
    // Every indexed row must have its bytes; an empty index with an empty matrix passes.
    if (!rowSize || matrix.size() != index.size() * rowSize) {
        P(where + ": " + std::to_string(index.size()) + " rows indexed but the matrix has " +
          std::to_string(matrix.size()) + " bytes");
        return t;
    }
    std::set<uint32_t> seenRows;
    for (const auto& [key, ent] : index) {
        const uint32_t rowId = static_cast<uint32_t>(Le(key.data(), 4));
        const uint32_t row = static_cast<uint32_t>(Le(ent.data(), 4));
        // Each row number must be in range and used only once.
        if (row >= index.size() || !seenRows.insert(row).second) {
            P(where + ": row index points at row " + std::to_string(row));
            continue;
        }
        const uint8_t* p = &matrix[row * rowSize];
        std::map<uint32_t, Bytes> cells;
        for (const Col& c : columns) {
            // Cells whose existence bit is clear are left out. Bits are read most significant
            // first from end1, so bit 9 is 0x40 of the second byte.
            if (!(p[end1 + c.bit / 8] & (0x80 >> (c.bit % 8))))
                continue;
            const uint16_t type = c.tag & 0xFFFF;
            const int fixed = FixedSize(type);
            Bytes v;
            // Fixed values up to 8 bytes are copied from the row; any other value is resolved
            // through the heap or the subnodes, and a cell that does not resolve is dropped.
            if (fixed >= 1 && fixed <= 8)
                v.assign(p + c.ib, p + c.ib + c.cb);
            else if (!Resolve(h, subs, static_cast<uint32_t>(Le(p + c.ib, 4)), v, where + " cell " + Hex(c.tag)))
                continue;
            cells[c.tag] = v;
        }
        // The row's own id cell must match the index key that led to it.
        if (!cells.count(0x67F20003) || Le(cells[0x67F20003].data(), 4) != rowId)
            P(where + ": row " + std::to_string(row) + " holds another row id than its index key");
        t.rows.push_back({rowId, cells});
    }
    t.ok = true;
    return t;
}

// ---------------------------------------------------------------- messaging

void Checker::RowsAgree(const std::map<uint32_t, Bytes>& cells, const Props& props, const std::string& where)
{
    for (const auto& [tag, cell] : cells) {
        // A tag is the property id in its high 16 bits and the type in the low 16. Cells are
        // compared only with a property of the same id and type that read correctly.
        const uint16_t id = tag >> 16, type = tag & 0xFFFF;
        // Row id and version belong to the table; the message size is the
        // store's own figure, which a table may keep apart.
        if (id == 0x67F2 || id == 0x67F3 || id == 0x0E08)
            continue;
        // A table may show values computed for it; those the object has must agree.
        auto it = props.find(id);
        if (it == props.end())
            continue;
        if (it->second.type != type || !it->second.ok)
            continue;
        if (it->second.bytes != cell)
            P(where + ": column " + Hex(tag) + " differs from the object");
    }
}

// Checks the store node 0x21: a 16-byte record key at 0x0FF9, a display name, and three 24-byte
// entry ids at 0x35E0, 0x35E3 and 0x35E7. Each entry id is 4 zero bytes, then the record key, then
// the folder NID in its last 4 bytes, and the folders they name must sit where the tree below
// expects.
void Checker::StoreObject()
{
    auto it = nodeByNid.find(0x21);
    if (it == nodeByNid.end())
        return;
    const Props p = Pc(it->second.data, it->second.sub, "message store");
    auto rk = p.find(0x0FF9);
    if (rk == p.end() || rk->second.bytes.size() != 16) {
        P("message store: no 16-byte record key");
        return;
    }
    if (!p.count(0x3001))
        P("message store: no display name");
    // The IPM subtree and the finder hang below the root folder, the
    // wastebasket below the IPM subtree.
    std::map<uint16_t, uint64_t> named;
    for (uint16_t id : {0x35E0, 0x35E3, 0x35E7}) {
        auto e = p.find(id);
        if (e == p.end() || e->second.bytes.size() != 24) {
            P("message store: entry id " + Hex(id) + " missing or not 24 bytes");
            continue;
        }
        const Bytes& b = e->second.bytes;
        if (Le(b.data(), 4) != 0 || !std::equal(rk->second.bytes.begin(), rk->second.bytes.end(), b.begin() + 4))
            P("message store: entry id " + Hex(id) + " does not carry the store's record key");
        const uint64_t nid = Le(&b[20], 4);
        if (!nodeByNid.count(nid) || (nid & 0x1F) != 0x02)
            P("message store: entry id " + Hex(id) + " names no folder (" + Hex(nid) + ")");
        named[id] = nid;
    }
    // An unknown NID gets an impossible parent, so the placement checks below fail for it.
    auto parentOf = [&](uint64_t nid) { return nodeByNid.count(nid) ? nodeByNid[nid].parent : ~0ull; };
    if (named.count(0x35E0) && parentOf(named[0x35E0]) != 0x122)
        P("message store: the IPM subtree is not below the root folder");
    if (named.count(0x35E7) && parentOf(named[0x35E7]) != 0x122)
        P("message store: the search root is not below the root folder");
    if (named.count(0x35E3) && named.count(0x35E0) && parentOf(named[0x35E3]) != named[0x35E0])
        P("message store: the deleted items folder is not below the IPM subtree");
}

// Checks the name-to-id map node 0x61: the bucket count at 0x0001, the GUID, entry and string
// streams at 0x0002 to 0x0004, and the hash buckets stored as properties from 0x1000 up. Each
// 8-byte entry holds a key, a 2-byte field (the GUID index times 2, plus 1 for a string name), and
// its property index, which must equal its position.
void Checker::NameMap()
{
    auto it = nodeByNid.find(0x61);
    if (it == nodeByNid.end())
        return;
    const Props p = Pc(it->second.data, it->second.sub, "name-to-id map");
    auto get = [&](uint16_t id) -> const Bytes* {
        auto x = p.find(id);
        return x == p.end() ? nullptr : &x->second.bytes;
    };
    const Bytes* count = get(0x0001);
    const Bytes* guids = get(0x0002);
    const Bytes* entries = get(0x0003);
    const Bytes* strings = get(0x0004);
    if (!count || !guids || !entries || !strings || count->size() != 4 || Le(count->data(), 4) == 0) {
        P("name-to-id map: bucket count or streams missing");
        return;
    }
    const uint32_t buckets = static_cast<uint32_t>(Le(count->data(), 4));
    if (guids->size() % 16 || entries->size() % 8)
        P("name-to-id map: stream sizes");
    // Some readers take an empty stream for a missing one and refuse the store.
    if (guids->empty() || entries->empty() || strings->empty())
        P("name-to-id map: an empty stream");
    std::multiset<std::pair<uint32_t, Bytes>> expected;  // bucket, entry as hashed
    for (size_t i = 0; i + 8 <= entries->size(); i += 8) {
        const uint8_t* e = &(*entries)[i];
        uint32_t key = static_cast<uint32_t>(Le(e, 4));
        const uint32_t field = static_cast<uint32_t>(Le(e + 4, 2));
        const uint32_t wGuid = field >> 1;
        ++r.stats.namedProperties;
        if (Le(e + 6, 2) != i / 8)
            P("name-to-id map: entry " + std::to_string(i / 8) + " has property index " + std::to_string(Le(e + 6, 2)));
        // GUID index 0 is refused, 1 and 2 need no stream, and 3 and up index the GUID stream from
        // its start: index 3 needs 16 bytes, index 4 needs 32.
        if (wGuid == 0 || (wGuid >= 3 && (wGuid - 3) * 16 + 16 > guids->size()))
            P("name-to-id map: entry " + std::to_string(i / 8) + " names GUID " + std::to_string(wGuid));
        if (field & 1) {
            // A string key is the offset of a 4-aligned, length-prefixed name, and the whole name
            // must fit in the stream.
            if (key + 4 > strings->size() || key % 4 || key + 4 + Le(&(*strings)[key], 4) > strings->size()) {
                P("name-to-id map: string offset " + Hex(key) + " outside the string stream");
                continue;
            }
            // String names are hashed with the CRC of their bytes, and the bucket entry carries
            // that hash in place of the offset.
            key = Crc(&(*strings)[key + 4], Le(&(*strings)[key], 4));
        }
        Bytes hashed(8);
        std::memcpy(hashed.data(), e, 8);
        for (int k = 0; k < 4; ++k)
            hashed[k] = static_cast<uint8_t>(key >> (8 * k));
        // The bucket is (key ^ field) % buckets: key 0x8005 with field 6 and 251 buckets gives
        // 0x8003 % 251 = 141.
        expected.insert({(key ^ field) % buckets, hashed});
    }
    std::multiset<std::pair<uint32_t, Bytes>> found;
    // Every property id from 0x1000 up to 0x1000 + buckets - 1 is read as a bucket of 8-byte
    // entries. The two multisets must match exactly, so a missing, extra or misplaced entry is
    // reported.
    for (const auto& [id, v] : p) {
        if (id < 0x1000 || id >= 0x1000 + buckets)
            continue;
        for (size_t i = 0; i + 8 <= v.bytes.size(); i += 8)
            found.insert({id - 0x1000u, Bytes(v.bytes.begin() + i, v.bytes.begin() + i + 8)});
    }
    if (found != expected)
        P("name-to-id map: hash buckets do not hold exactly the entries, each in its bucket");
}

// Checks one message, and through object attachments the messages nested in it, down to depth 16.
// It needs a class, the required properties, a recipient table subnode 0x692, and, when attachment
// subnodes (NID type 5) exist, an attachment table 0x671 whose rows name exactly those subnodes.
// flags receives 0x0E07, or 0 when absent.
void Checker::Message(uint64_t data, uint64_t sub, const std::string& where, int depth, uint32_t* flags,
                      Props* propsOut)
{
    if (depth > 16) {
        P(where + ": attached messages nested too deep");
        return;
    }
    Subnodes subs;
    const Props p = Pc(data, sub, where, &subs);
    if (propsOut)
        *propsOut = p;
    auto cls = p.find(0x001A);
    if (cls == p.end() || cls->second.type != 0x001F)
        P(where + ": no message class");
    // The rest of what every message object carries: flags, size, creation
    // and modification times, and a search key. (The format lists the
    // message status too, but stores Outlook wrote lack it on some messages.)
    const std::pair<uint16_t, uint16_t> required[] = {
        {0x0E07, 0x0003}, {0x0E08, 0x0003}, {0x3007, 0x0040}, {0x3008, 0x0040}, {0x300B, 0x0102}};
    for (const auto& [id, type] : required) {
        auto it = p.find(id);
        if (it == p.end() || it->second.type != type || (type == 0x0102 && it->second.bytes.empty()))
            P(where + ": property " + Hex(id) + " missing");
    }
    auto fl = p.find(0x0E07);
    *flags = fl != p.end() && fl->second.bytes.size() == 4 ? static_cast<uint32_t>(Le(fl->second.bytes.data(), 4)) : 0;
    // The recipient table is read only for its structure; its rows are not compared with anything.
    auto rt = subs.find(0x692);
    if (rt == subs.end())
        P(where + ": no recipient table");
    else
        Tc(rt->second.first, rt->second.second, where + " recipient table");
    std::set<uint64_t> attachments;
    for (const auto& [nid, parts] : subs)
        if ((nid & 0x1F) == 0x05)
            attachments.insert(nid);
    // Flag bit 0x10 must be set exactly when attachment subnodes exist.
    if (((*flags & 0x10) != 0) != !attachments.empty())
        P(where + ": MSGFLAG_HASATTACH does not agree with its attachments");
    auto at = subs.find(0x671);
    if (at == subs.end()) {
        if (!attachments.empty())
            P(where + ": attachments but no attachment table");
        // Without an attachment table, nothing more is checked.
        return;
    }
    const Table t = Tc(at->second.first, at->second.second, where + " attachment table");
    std::set<uint64_t> rows;
    for (const auto& [rowId, cells] : t.rows) {
        rows.insert(rowId);
        auto a = subs.find(rowId);
        const std::string an = where + " attachment " + Hex(rowId);
        if (a == subs.end() || (rowId & 0x1F) != 0x05) {
            P(where + ": attachment table row " + Hex(rowId) + " names no attachment");
            continue;
        }
        ++r.stats.attachments;
        Subnodes asubs;
        const Props ap = Pc(a->second.first, a->second.second, an, &asubs);
        RowsAgree(cells, ap, an + " row");
        if (!ap.count(0x3705))
            P(an + ": no attach method");
        AttachmentShown(ap, an);
        auto obj = ap.find(0x3701);
        // When 0x3701 is an object value, the attached message is a subnode of the attachment,
        // looked up in the attachment's own subnode map.
        if (obj != ap.end() && obj->second.type == 0x000D && obj->second.ok) {
            const uint64_t inner = Le(obj->second.bytes.data(), 4);
            auto m = asubs.find(inner);
            if (m == asubs.end()) {
                P(an + ": attached message subnode " + Hex(inner) + " missing");
                continue;
            }
            ++r.stats.embeddedMessages;
            uint32_t innerFlags = 0;
            // The embedded message's flags are only read to fill the argument; they do not enter
            // any count.
            Message(m->second.first, m->second.second, an + " message", depth + 1, &innerFlags, nullptr);
        }
    }
    if (rows != attachments)
        P(where + ": attachment table rows differ from the attachment subnodes");
}

// An attachment that is listed carries no content id made up of its own file
// name. Whether one the HTML body shows (ATT_MHTML_REF) is listed too is the
// source's to say: a saved item keeps its source's flags and hidden state,
// and Outlook writes pictures it shows in the body both hidden and not.
void Checker::AttachmentShown(const Props& ap, const std::string& where)
{
    // Returns a string property's bytes, or empty when the property is absent or not 0x001F, so a
    // missing or 8-bit content id never matches.
    auto text = [&](uint16_t id) {
        auto it = ap.find(id);
        return it != ap.end() && it->second.type == 0x001F ? it->second.bytes : Bytes();
    };
    auto hidden = ap.find(0x7FFE);
    // Hidden means 0x7FFE holds one nonzero byte.
    const bool isHidden = hidden != ap.end() && hidden->second.bytes.size() == 1 && hidden->second.bytes[0] != 0;
    const Bytes id = text(0x3712);
    if (!isHidden && !id.empty() && (id == text(0x3707) || id == text(0x3001)))
        P(where + ": its content id is its file name");
}

// Checks one folder: its required properties, its hierarchy, contents and associated contents
// tables, and the counts it keeps. The tables share the folder's NID index, with types 0x0D, 0x0E
// and 0x0F: folder 0x8022 has index 0x401 and tables 0x802D, 0x802E and 0x802F. Each message in
// the contents table goes through Message, which also gives its read flag for the unread count.
void Checker::Folder(const NodeInfo& n, const std::map<uint64_t, std::vector<uint64_t>>& children)
{
    const std::string where = "folder " + Hex(n.nid);
    ++r.stats.folders;
    const Props p = Pc(n.data, n.sub, where);
    for (uint16_t id : {0x3001, 0x3602, 0x3603, 0x360A})
        if (!p.count(id))
            P(where + ": property " + Hex(id) + " missing");
    const uint64_t index = n.nid >> 5;
    auto table = [&](uint32_t type) -> const NodeInfo* {
        auto it = nodeByNid.find((index << 5) | type);
        if (it == nodeByNid.end()) {
            P(where + ": table of type " + Hex(type) + " missing");
            return nullptr;
        }
        return &it->second;
    };
    // Returns a 4-byte property as a number, or -1 when it is absent or another size, so a missing
    // count never equals a row count.
    auto u32 = [&](uint16_t id) -> int64_t {
        auto it = p.find(id);
        return it != p.end() && it->second.bytes.size() == 4 ? static_cast<int64_t>(Le(it->second.bytes.data(), 4))
                                                             : -1;
    };
    // Hierarchy: one row per child folder, each agreeing with the child.
    std::set<uint64_t> kids;
    // Child folders are the NIDs of type 2 or 3 whose NBT parent is this folder.
    auto ck = children.find(n.nid);
    if (ck != children.end())
        for (uint64_t c : ck->second)
            if ((c & 0x1F) == 0x02 || (c & 0x1F) == 0x03)
                kids.insert(c);
    if (const NodeInfo* h = table(0x0D)) {
        const Table t = Tc(h->data, h->sub, where + " hierarchy table");
        std::set<uint64_t> rows;
        for (const auto& [rowId, cells] : t.rows) {
            rows.insert(rowId);
            auto c = nodeByNid.find(rowId);
            if (c == nodeByNid.end())
                continue;
            // Each hierarchy row is compared with the child folder's own properties. A row that
            // names no node is not compared, but it still fails the set comparison below.
            const Props cp = Pc(c->second.data, c->second.sub, "folder " + Hex(rowId));
            RowsAgree(cells, cp, where + " hierarchy row " + Hex(rowId));
        }
        // Set and count comparisons run only when the table was read fully.
        if (t.ok && rows != kids)
            P(where + ": hierarchy rows differ from the folders whose parent it is");
        auto sub = p.find(0x360A);
        // 0x360A must be nonzero exactly when child folders exist.
        if (sub != p.end() && sub->second.bytes.size() == 1 && (sub->second.bytes[0] != 0) != !kids.empty())
            P(where + ": PR_SUBFOLDERS does not agree with its subfolders");
    }
    // Contents: one row per message whose parent it is.
    std::set<uint64_t> messages;
    if (ck != children.end())
        for (uint64_t c : ck->second)
            if ((c & 0x1F) == 0x04)
                messages.insert(c);
    if (const NodeInfo* c = table(0x0E)) {
        const Table t = Tc(c->data, c->sub, where + " contents table");
        std::set<uint64_t> rows;
        int64_t unread = 0;
        for (const auto& [rowId, cells] : t.rows) {
            rows.insert(rowId);
            auto m = nodeByNid.find(rowId);
            if (m == nodeByNid.end())
                continue;
            ++r.stats.messages;
            uint32_t flags = 0;
            Props mp;
            Message(m->second.data, m->second.sub, "message " + Hex(rowId), 0, &flags, &mp);
            RowsAgree(cells, mp, where + " contents row " + Hex(rowId));
            // A message without flag bit 0x01 counts as unread.
            if (!(flags & 0x01))
                ++unread;
        }
        if (t.ok && rows != messages)
            P(where + ": contents rows differ from the messages whose parent it is");
        if (t.ok && u32(0x3602) != static_cast<int64_t>(rows.size()))
            P(where + ": PR_CONTENT_COUNT " + std::to_string(u32(0x3602)) + " but " + std::to_string(rows.size()) +
              " rows");
        if (t.ok && u32(0x3603) != unread)
            P(where + ": PR_CONTENT_UNREAD " + std::to_string(u32(0x3603)) + " but " + std::to_string(unread) +
              " unread messages");
    }
    if (const NodeInfo* a = table(0x0F))
        Tc(a->data, a->sub, where + " associated contents table");
}

// Checks the messaging layer: the mandatory nodes, that root folder 0x122 is its own parent, the
// store and the name map, the template tables, and then every folder. Children of NID types 2, 3
// and 4 are grouped by NBT parent before any folder is checked, because Folder compares its tables
// with those groups.
void Checker::Messaging()
{
    // The nodes every store has.
    const uint64_t mandatory[] = {0x21,   0x61,   0x122,  0x12D,  0x12E,  0x12F,  0x1E1,  0x201,  0x261,  0x60D,
                                  0x60E,  0x60F,  0x610,  0x671,  0x692,  0x2223, 0x8022, 0x802D, 0x802E, 0x802F,
                                  0x8042, 0x804D, 0x804E, 0x804F, 0x8062, 0x806D, 0x806E, 0x806F};
    for (uint64_t nid : mandatory)
        if (!nodeByNid.count(nid))
            P("mandatory node " + Hex(nid) + " missing");
    if (nodeByNid.count(0x122) && nodeByNid[0x122].parent != 0x122)
        P("root folder: not its own parent");
    StoreObject();
    NameMap();
    // Templates are empty tables.
    for (uint64_t nid : {0x60D, 0x60E, 0x60F, 0x610, 0x671, 0x692}) {
        // These template tables must read as tables with no rows.
        auto it = nodeByNid.find(nid);
        if (it == nodeByNid.end())
            continue;
        const Table t = Tc(it->second.data, it->second.sub, "template " + Hex(nid));
        if (t.ok && !t.rows.empty())
            P("template " + Hex(nid) + ": has rows");
    }
    std::map<uint64_t, std::vector<uint64_t>> children;
    for (const NodeInfo& n : nodes) {
        const uint32_t type = n.nid & 0x1F;
        // The root folder is left out because it is its own parent.
        if ((type == 0x02 || type == 0x03 || type == 0x04) && n.nid != 0x122) {
            auto parent = nodeByNid.find(n.parent);
            // Every folder, search folder and message needs a parent that is in the NBT with NID
            // type 2.
            if (parent == nodeByNid.end() || (n.parent & 0x1F) != 0x02)
                P("node " + Hex(n.nid) + ": parent " + Hex(n.parent) + " is no folder");
            children[n.parent].push_back(n.nid);
        }
    }
    for (const NodeInfo& n : nodes) {
        if ((n.nid & 0x1F) == 0x02)
            Folder(n, children);
        // A message whose parent is absent from the NBT is also reported here.
        if ((n.nid & 0x1F) == 0x04 && !nodeByNid.count(n.parent))
            P("message " + Hex(n.nid) + " is in no folder");
    }
}

// Runs the passes in the order their data needs: the header sets crypt and eof, the BBT walk fills
// blocks, the NBT walk fills nodes, and the walks and CheckBlocks fill used for AMaps. The
// messaging checks then read nodes and blocks. Only a file without the magic stops after the
// header.
Result Checker::Run()
{
    r.stats.fileSize = f.size();
    Header();
    if (!r.problems.empty() && (f.size() < 564 || std::memcmp(f.data(), "!BDN", 4) != 0))
        return r;
    std::vector<uint64_t> keys;
    int leafDepth = -1;
    // The BBT root offset is at 240 with its BID at 232, and the NBT root at 224 with its BID at
    // 216. keys and leafDepth are reset between the two trees.
    Walk(U(240, 8), U(232, 8), false, -1, 0, keys, &leafDepth, &r.stats.bbtLevels);
    keys.clear();
    leafDepth = -1;
    Walk(U(224, 8), U(216, 8), true, -1, 0, keys, &leafDepth, &r.stats.nbtLevels);
    r.stats.nodes = nodes.size();
    r.stats.blocks = blocks.size();
    CheckBlocks();
    ReferenceTrees();
    AMaps();
    Messaging();
    return r;
}

}  // namespace

// Checks an image held in memory; the checker only reads the vector.
Result CheckBytes(const std::vector<uint8_t>& bytes)
{
    return Checker(bytes).Run();
}

// Reads the whole file into memory and checks it; a file that cannot be opened gives a single
// problem instead.
Result CheckFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Result r;
        r.problems.push_back("cannot open " + path.toStdString());
        return r;
    }
    const QByteArray all = file.readAll();
    return CheckBytes(std::vector<uint8_t>(all.begin(), all.end()));
}

}  // namespace pstcheck
