/*
 * Reads a PST image into memory, checks its header, B-tree pages and block trailers, and records
 * each mismatch as a line of text in `problems`. LoadFile or LoadBytes must run first: Parse picks
 * the ANSI or Unicode layout from the header version, walks the block B-tree and then the node
 * B-tree to fill `blocks`, `nodes` and `pages`, and checks the trailer of every block the BBT
 * lists. The public readers then build on those tables in layers: Raw and Plain fetch one block,
 * NodeData joins XBLOCK trees, LoadHeap and Alloc resolve heap ids, ReadBth walks a heap B-tree,
 * and ReadPc and ReadTc decode property and table contexts on top of it. On bad offsets the
 * readers return empty results instead of failing.
 */
#pragma once
// A deliberately small, independent reader of PST files for the tests of the
// fixture builder and the block coder. It shares no code with the builder: it
// reads the layouts straight from the published format so that a mistake in
// the builder cannot hide behind the same mistake here. Everything it finds
// wrong goes to `problems` instead of stopping the read.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/crypt.h"

namespace minipst {

// Table-driven CRC-32 with the reflected polynomial 0xEDB88320, started at 0 and not inverted at
// the end, so an empty range gives 0. The table is filled on the first call and kept in the
// statics.
inline uint32_t Crc(const uint8_t* p, size_t n)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Little-endian reads. The top byte is widened to uint32_t before its 24-bit shift, so bit 31 is
// never shifted into a signed int.
inline uint32_t U32At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24));
}
inline uint64_t U64At(const uint8_t* p)
{
    return U32At(p) | (uint64_t(U32At(p + 4)) << 32);
}

// Page and block signature: the low 16 bits of ib ^ bid folded with the next 16 bits. For example,
// ib 0x4400 and bid 0x24 give x = 0x4424 with nothing above bit 15, so the signature is 0x4424.
inline uint16_t Sig(uint64_t ib, uint64_t bid)
{
    const uint64_t x = ib ^ bid;
    return static_cast<uint16_t>((x >> 16) ^ x);
}

// One BBT leaf entry: the file offset of the block, its unpadded byte count and its reference
// count.
struct BlockRef {
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};
// One NBT leaf entry: node id, data BID, subnode BID (0 when there is none) and parent NID.
struct NodeRef {
    uint64_t nid = 0, data = 0, sub = 0, parent = 0;
};
// One page visited by WalkPage, in visiting order, for tests that count or locate pages.
struct PageInfo {
    uint64_t ib = 0, bid = 0;
    int level = 0, cEnt = 0;
    bool nbt = false;
};

class Reader {
public:
    std::vector<uint8_t> file;
    std::vector<std::string> problems;
    bool unicode = false;
    // Header encryption method byte. When it is 0, Plain returns stored bytes unchanged.
    int crypt = 0;
    // Header fields set by Parse. The ib/bid root pairs are where the two tree walks start.
    uint64_t nbtRoot = 0, nbtRootBid = 0, bbtRoot = 0, bbtRootBid = 0, fileEof = 0, amapLast = 0;
    uint64_t amapFree = 0;
    uint8_t amapValid = 0;
    std::map<uint64_t, BlockRef> blocks;  // the BBT, by BID
    std::vector<NodeRef> nodes;           // the NBT, in key order
    std::vector<PageInfo> pages;

    bool LoadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return Parse();
    }
    bool LoadBytes(const uint8_t* p, size_t n)
    {
        file.assign(p, p + n);
        return Parse();
    }

    // Assembles `width` bytes from the highest address down, so the first byte is the least
    // significant. A range past the end reads as 0, which is the same value a truncated file
    // gives.
    uint64_t U(size_t off, int width) const
    {
        uint64_t v = 0;
        if (off + width > file.size())
            return 0;
        for (int i = width - 1; i >= 0; --i)
            v = (v << 8) | file[off + i];
        return v;
    }
    int W() const { return unicode ? 8 : 4; }  // width of ids and offsets

    // The raw stored bytes of a block (cb bytes), empty when unknown.
    std::vector<uint8_t> Raw(uint64_t bid) const
    {
        // cb is the unpadded size, so the trailer and padding are never part of the result.
        auto it = blocks.find(bid);
        if (it == blocks.end() || it->second.ib + it->second.cb > file.size())
            return {};
        return std::vector<uint8_t>(file.begin() + it->second.ib, file.begin() + it->second.ib + it->second.cb);
    }
    // Data block bytes decoded with the header's method and the BID as key.
    std::vector<uint8_t> Plain(uint64_t bid) const
    {
        std::vector<uint8_t> b = Raw(bid);
        // BIDs with the value-2 bit set are internal blocks (XBLOCK, XXBLOCK, SIBLOCK, SLBLOCK)
        // and are not decoded. Data blocks are decoded with the low 32 bits of the BID as the key.
        if (crypt != 0 && !(bid & 2) && !b.empty())
            CryptBlock(b.data(), static_cast<int>(b.size()), static_cast<uint32_t>(bid), true, crypt);
        return b;
    }
    // The node data behind a BID: one data block, or the children of an
    // XBLOCK/XXBLOCK joined; spans get the start of every data block.
    std::vector<uint8_t> NodeData(uint64_t bid, std::vector<size_t>* spans = nullptr, int depth = 0) const
    {
        // A data BID is one block, so its single span starts at offset 0.
        if (!(bid & 2)) {
            if (spans)
                spans->push_back(0);
            return Plain(bid);
        }
        std::vector<uint8_t> x = Raw(bid), out;
        // Type byte 1 marks an XBLOCK or XXBLOCK. The depth cap makes a block that lists itself
        // end in an empty result instead of endless recursion.
        if (x.size() < 8 || x[0] != 1 || depth > 2)
            return {};
        // Level 1 lists data blocks and level 2 lists XBLOCKs. Entries of W() bytes start at byte
        // 8, and the loop stops at the block end even when count claims more.
        const int level = x[1], count = x[2] | (x[3] << 8);
        for (int i = 0; i < count && 8 + (i + 1) * W() <= static_cast<int>(x.size()); ++i) {
            uint64_t child = 0;
            for (int k = W() - 1; k >= 0; --k)
                child = (child << 8) | x[8 + i * W() + k];
            std::vector<size_t> inner;
            std::vector<uint8_t> part = level == 1 ? Plain(child) : NodeData(child, &inner, depth + 1);
            // Inner spans are relative to their part, so they are shifted by the bytes already
            // joined. For example, if a first XBLOCK holds blocks of 100 and 50 bytes, the spans
            // are {0, 100}; a second part's inner {0} then becomes 150.
            if (spans) {
                if (level == 1)
                    spans->push_back(out.size());
                else
                    for (size_t s : inner)
                        spans->push_back(out.size() + s);
            }
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }
    // Linear search over every leaf entry. The returned pointer points into `nodes` and is null
    // for an unknown NID.
    const NodeRef* Node(uint64_t nid) const
    {
        for (const NodeRef& n : nodes)
            if (n.nid == nid)
                return &n;
        return nullptr;
    }

    // ---- subnodes: NID -> (data BID, subnode BID), SIBLOCKs followed
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> Subnodes(uint64_t bid, int depth = 0) const
    {
        std::map<uint64_t, std::pair<uint64_t, uint64_t>> out;
        const std::vector<uint8_t> b = Raw(bid);
        const int h = unicode ? 8 : 4;
        if (b.size() < static_cast<size_t>(h) || b[0] != 2 || depth > 2)
            return out;
        const int count = b[2] | (b[3] << 8);
        const int w = W();
        const int e = b[1] == 0 ? 3 * w : 2 * w;
        for (int i = 0; i < count && h + (i + 1) * e <= static_cast<int>(b.size()); ++i) {
            auto get = [&](int at) {
                uint64_t v = 0;
                for (int k = w - 1; k >= 0; --k)
                    v = (v << 8) | b[h + i * e + at + k];
                return v;
            };
            if (b[1] == 0) {
                out[get(0) & 0xFFFFFFFFu] = {get(w), get(2 * w)};
            } else {
                for (const auto& kv : Subnodes(get(w), depth + 1))
                    out.insert(kv);
            }
        }
        return out;
    }

    // ---- heap-on-node
    struct Heap {
        // Joined heap bytes and block starts, filled even when the header check fails and `ok`
        // stays false.
        std::vector<uint8_t> data;
        std::vector<size_t> spans;  // start of each heap block within data
        uint8_t clientSig = 0;
        // HID of the client's root allocation: the BTH header for a PC, or the table info for a
        // TC.
        uint32_t userRoot = 0;
        bool ok = false;
    };
    // The heap header sits in the first block: byte 2 must be 0xEC, byte 3 is the client signature
    // and bytes 4-7 are the user root HID.
    Heap LoadHeap(uint64_t dataBid) const
    {
        Heap h;
        h.data = NodeData(dataBid, &h.spans);
        if (h.data.size() < 12 || h.data[2] != 0xEC)
            return h;
        h.clientSig = h.data[3];
        h.userRoot =
            static_cast<uint32_t>(h.data[4] | (h.data[5] << 8) | (h.data[6] << 16) | (uint32_t(h.data[7]) << 24));
        h.ok = true;
        return h;
    }
    // The bytes of a heap allocation; empty when the HID does not resolve.
    static std::vector<uint8_t> Alloc(const Heap& h, uint32_t hid)
    {
        // HID layout: the low 5 bits must be 0, the next 11 bits are a 1-based allocation index,
        // and the top 16 bits index `spans`. For example, hid 0x20 is allocation 1 in block 0. The
        // first two bytes of a block give the offset of its page map; the map holds cAlloc at +0
        // and allocation offsets from +4, so allocation i runs from entry i-1 to entry i.
        const size_t block = hid >> 16, index = (hid >> 5) & 0x7FF;
        if ((hid & 0x1F) != 0 || index == 0 || block >= h.spans.size())
            return {};
        const size_t base = h.spans[block];
        // Returns -1 past the end, so every read doubles as a bounds check.
        auto u16 = [&](size_t at) -> long { return at + 2 <= h.data.size() ? h.data[at] | (h.data[at + 1] << 8) : -1; };
        const long map = u16(base);
        if (map < 0)
            return {};
        const long cAlloc = u16(base + map);
        // Index cAlloc is still allowed, because the map keeps cAlloc+1 offsets and the last one
        // closes the final allocation.
        if (cAlloc < 0 || static_cast<long>(index) > cAlloc)
            return {};
        const long from = u16(base + map + 4 + 2 * (index - 1)), to = u16(base + map + 4 + 2 * index);
        if (from < 0 || to < from || base + to > h.data.size())
            return {};
        return std::vector<uint8_t>(h.data.begin() + base + from, h.data.begin() + base + to);
    }
    struct Bth {
        int cbKey = 0, cbEnt = 0, levels = 0;
        std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> records;
        bool ok = false;
    };
    // The header allocation holds 0xB5, cbKey, cbEnt, the number of index levels and the root HID
    // at byte 4. Each index level is expanded by taking the 4-byte child HID after every key, and
    // the leaves are then cut into (key, value) records. A root of 0 gives no records but still
    // sets ok; 0 levels means the root is itself a leaf.
    static Bth ReadBth(const Heap& h, uint32_t hid)
    {
        Bth t;
        const std::vector<uint8_t> hdr = Alloc(h, hid);
        if (hdr.size() < 8 || hdr[0] != 0xB5)
            return t;
        t.cbKey = hdr[1];
        t.cbEnt = hdr[2];
        t.levels = hdr[3];
        std::vector<uint32_t> nodes;
        const uint32_t root = static_cast<uint32_t>(hdr[4] | (hdr[5] << 8) | (hdr[6] << 16) | (uint32_t(hdr[7]) << 24));
        if (root)
            nodes.push_back(root);
        for (int lvl = t.levels; lvl > 0; --lvl) {
            std::vector<uint32_t> next;
            for (uint32_t n : nodes) {
                const std::vector<uint8_t> a = Alloc(h, n);
                for (size_t at = 0; at + t.cbKey + 4 <= a.size(); at += t.cbKey + 4)
                    next.push_back(static_cast<uint32_t>(a[at + t.cbKey] | (a[at + t.cbKey + 1] << 8) |
                                                         (a[at + t.cbKey + 2] << 16) |
                                                         (uint32_t(a[at + t.cbKey + 3]) << 24)));
            }
            nodes.swap(next);
        }
        for (uint32_t n : nodes) {
            const std::vector<uint8_t> a = Alloc(h, n);
            const size_t rec = static_cast<size_t>(t.cbKey + t.cbEnt);
            // The rec test stops a zero-sized record from looping forever.
            for (size_t at = 0; rec && at + rec <= a.size(); at += rec)
                t.records.push_back({std::vector<uint8_t>(a.begin() + at, a.begin() + at + t.cbKey),
                                     std::vector<uint8_t>(a.begin() + at + t.cbKey, a.begin() + at + rec)});
        }
        t.ok = true;
        return t;
    }

    // ---- property context: id -> (type, value bytes)
    struct Prop {
        uint16_t type = 0;
        // The raw 4-byte field: an inline value, an HID in the heap, or a subnode NID.
        uint32_t hnid = 0;
        std::vector<uint8_t> value;
    };
    // Empty when the NID is not in the NBT.
    std::map<uint16_t, Prop> ReadPc(uint64_t nid) const
    {
        std::map<uint16_t, Prop> out;
        const NodeRef* n = Node(nid);
        if (!n)
            return out;
        return ReadPcAt(n->data, n->sub);
    }
    std::map<uint16_t, Prop> ReadPcAt(uint64_t dataBid, uint64_t subBid) const
    {
        std::map<uint16_t, Prop> out;
        const Heap h = LoadHeap(dataBid);
        // Client signature 0xBC marks a property context.
        if (!h.ok || h.clientSig != 0xBC)
            return out;
        const Bth t = ReadBth(h, h.userRoot);
        const auto subs = Subnodes(subBid);
        for (const auto& [key, ent] : t.records) {
            // PC records must have 2-byte property-id keys and 6-byte (type, field) entries; other
            // records are skipped.
            if (key.size() != 2 || ent.size() != 6)
                continue;
            Prop p;
            p.type = static_cast<uint16_t>(ent[0] | (ent[1] << 8));
            p.hnid = static_cast<uint32_t>(ent[2] | (ent[3] << 8) | (ent[4] << 16) | (uint32_t(ent[5]) << 24));
            // Types 2, 3, 4, 0xA and 0xB fit in the 4-byte field, so the field itself is the
            // value.
            const bool inline4 = p.type == 2 || p.type == 3 || p.type == 4 || p.type == 0xA || p.type == 0xB;
            if (inline4) {
                p.value.assign(ent.begin() + 2, ent.end());
            } else if ((p.hnid & 0x1F) == 0) {
                p.value = Alloc(h, p.hnid);
            } else {
                auto it = subs.find(p.hnid);
                if (it != subs.end())
                    p.value = NodeData(it->second.first);
            }
            out[static_cast<uint16_t>(key[0] | (key[1] << 8))] = p;
        }
        return out;
    }

    // ---- table context: one map tag -> cell bytes per row (cells whose
    // existence bit is clear are left out)
    std::vector<std::map<uint32_t, std::vector<uint8_t>>> ReadTc(uint64_t dataBid, uint64_t subBid) const
    {
        std::vector<std::map<uint32_t, std::vector<uint8_t>>> rows;
        const Heap h = LoadHeap(dataBid);
        if (!h.ok || h.clientSig != 0x7C)
            return rows;
        const std::vector<uint8_t> info = Alloc(h, h.userRoot);
        if (info.size() < 22 || info[0] != 0x7C)
            return rows;
        const int cols = info[1];
        const size_t rowSize = info[8] | (info[9] << 8);
        const uint32_t hnidRows =
            static_cast<uint32_t>(info[14] | (info[15] << 8) | (info[16] << 16) | (uint32_t(info[17]) << 24));
        std::vector<uint8_t> matrix;
        // The row matrix lives in the heap when its HNID has a zero type field, and in a subnode
        // otherwise. A 0 HNID means no rows.
        if (hnidRows && (hnidRows & 0x1F) == 0) {
            matrix = Alloc(h, hnidRows);
        } else if (hnidRows) {
            const auto subs = Subnodes(subBid);
            auto it = subs.find(hnidRows);
            if (it != subs.end())
                matrix = NodeData(it->second.first);
        }
        // Only whole rows are read; a short tail in the matrix is ignored.
        for (size_t r = 0; rowSize && (r + 1) * rowSize <= matrix.size(); ++r) {
            std::map<uint32_t, std::vector<uint8_t>> row;
            const uint8_t* p = matrix.data() + r * rowSize;
            const size_t cebAt = info[6] | (info[7] << 8);  // end of the 1-byte cells
            for (int c = 0; c < cols && 22 + 8 * (c + 1) <= static_cast<int>(info.size()); ++c) {
                const uint8_t* d = info.data() + 22 + 8 * c;
                const uint32_t tag = static_cast<uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (uint32_t(d[3]) << 24));
                const size_t ib = d[4] | (d[5] << 8), cb = d[6], bit = d[7];
                // Existence bits are numbered from the high bit of each byte. For example, bit 9
                // tests byte cebAt+1 with mask 0x40. Cells whose bit lies outside the row, or
                // whose range does not fit in the row, are left out.
                if (cebAt + bit / 8 >= rowSize || !(p[cebAt + bit / 8] & (0x80 >> (bit % 8))) || ib + cb > rowSize)
                    continue;
                row[tag] = std::vector<uint8_t>(p + ib, p + ib + cb);
            }
            rows.push_back(row);
        }
        return rows;
    }
    // A variable-size cell's value: the HNID resolved in the table's heap.
    std::vector<uint8_t> TcValue(uint64_t dataBid, const std::vector<uint8_t>& cell) const
    {
        if (cell.size() != 4)
            return {};
        const Heap h = LoadHeap(dataBid);
        return Alloc(h, static_cast<uint32_t>(cell[0] | (cell[1] << 8) | (cell[2] << 16) | (uint32_t(cell[3]) << 24)));
    }

private:
    void Problem(const std::string& s) { problems.push_back(s); }

    // Checks "!BDN", the client magic at 8, the partial CRC over 471 bytes from offset 8 and, for
    // Unicode only, the full CRC over 516 bytes. Header version 23 or higher selects the Unicode
    // offsets. Failures are recorded and parsing goes on, so the result is true only when neither
    // the header nor the tree walks nor the block checks found anything.
    bool Parse()
    {
        if (file.size() < 512 || std::memcmp(file.data(), "!BDN", 4) != 0) {
            Problem("no header");
            return false;
        }
        const int ver = static_cast<int>(U(10, 2));
        unicode = ver >= 23;
        if (U(8, 2) != 0x4D53)
            Problem("client magic");
        if (U(4, 4) != Crc(&file[8], 471))
            Problem("header partial CRC");
        if (unicode) {
            if (U(524, 4) != Crc(&file[8], 516))
                Problem("header full CRC");
            crypt = file[513];
            fileEof = U(184, 8);
            amapLast = U(192, 8);
            amapFree = U(200, 8);
            nbtRootBid = U(216, 8);
            nbtRoot = U(224, 8);
            bbtRootBid = U(232, 8);
            bbtRoot = U(240, 8);
            amapValid = file[248];
            if (file[512] != 0x80)
                Problem("sentinel");
        } else {
            crypt = file[461];
            fileEof = U(168, 4);
            amapLast = U(172, 4);
            amapFree = U(176, 4);
            nbtRootBid = U(184, 4);
            nbtRoot = U(188, 4);
            bbtRootBid = U(192, 4);
            bbtRoot = U(196, 4);
            amapValid = file[200];
            if (file[460] != 0x80)
                Problem("sentinel");
        }
        // Both walks share `seen`, so a page reached twice, in one tree or across both, is
        // reported as a bad offset and not walked again.
        std::set<uint64_t> seen;
        WalkPage(bbtRoot, bbtRootBid, false, -1, seen, 0);
        WalkPage(nbtRoot, nbtRootBid, true, -1, seen, 0);
        for (const auto& [bid, ref] : blocks)
            CheckBlock(bid, ref);
        return problems.empty();
    }

    // The trailer is at 496 (Unicode) or 500 (ANSI) and holds ptype twice, then the signature.
    // After that, Unicode puts the CRC before the BID and ANSI puts the BID before the CRC. The
    // CRC covers every page byte before the trailer.
    bool CheckTrailer(uint64_t ib, uint64_t bid, uint8_t ptype)
    {
        const uint8_t* p = &file[ib];
        const size_t t = unicode ? 496 : 500;
        bool ok = p[t] == ptype && p[t + 1] == ptype;
        const uint16_t sig = static_cast<uint16_t>(p[t + 2] | (p[t + 3] << 8));
        const uint64_t tbid = unicode ? U(ib + 504, 8) : U(ib + 504, 4);
        const uint32_t crc = static_cast<uint32_t>(unicode ? U(ib + 500, 4) : U(ib + 508, 4));
        ok = ok && sig == Sig(ib, bid) && tbid == bid && crc == Crc(p, t);
        if (!ok)
            Problem("page trailer at " + std::to_string(ib));
        return ok;
    }

    void WalkPage(uint64_t ib, uint64_t bid, bool nbt, int expectLevel, std::set<uint64_t>& seen, int depth)
    {
        // Recursion stops at depth 8, at pages past the end, at offsets not aligned to 512 and at
        // pages already visited.
        if (depth > 8 || ib + 512 > file.size() || ib % 512 != 0 || !seen.insert(ib).second) {
            Problem("bad page offset " + std::to_string(ib));
            return;
        }
        if (!CheckTrailer(ib, bid, nbt ? 0x81 : 0x80))
            return;
        const size_t meta = unicode ? 488 : 496;
        const int cEnt = file[ib + meta], cEntMax = file[ib + meta + 1], cbEnt = file[ib + meta + 2];
        const int level = file[ib + meta + 3];
        if (expectLevel >= 0 && level != expectLevel)
            Problem("page level");
        // NBT leaf entries are 32 or 16 bytes and all other entries 24 or 12. cEntMax must be the
        // metadata offset divided by that size, for example 488/24 = 20 for a Unicode BBT page. An
        // empty page is accepted only at the root.
        const int wantEnt = (level == 0 && nbt) ? (unicode ? 32 : 16) : (unicode ? 24 : 12);
        if (cbEnt != wantEnt || cEntMax != static_cast<int>(meta) / wantEnt || cEnt > cEntMax ||
            (cEnt == 0 && depth > 0))
            Problem("page shape at " + std::to_string(ib));
        pages.push_back({ib, bid, level, cEnt, nbt});
        const int w = W();
        uint64_t lastKey = 0;
        for (int i = 0; i < cEnt && i < cEntMax; ++i) {
            const size_t e = ib + static_cast<size_t>(i) * cbEnt;
            // Unicode NBT leaf keys are NIDs, of which only the low 4 bytes are read.
            const uint64_t key = unicode && nbt && level == 0 ? U(e, 4) : U(e, w);
            // Keys are checked to be strictly rising within one page only, not across pages.
            if (i > 0 && key <= lastKey)
                Problem("keys out of order");
            lastKey = key;
            if (level > 0) {
                // Index entries hold key, child BID and child offset, and the child must sit one
                // level lower.
                WalkPage(U(e + 2 * w, w), U(e + w, w), nbt, level - 1, seen, depth + 1);
            } else if (nbt) {
                // The parent NID is always read as 4 bytes, after three fields of width w.
                NodeRef n{key, U(e + w, w), U(e + 2 * w, w), U(e + 3 * w, 4)};
                nodes.push_back(n);
            } else {
                BlockRef r{U(e + w, w), static_cast<uint16_t>(U(e + 2 * w, 2)),
                           static_cast<uint16_t>(U(e + 2 * w + 2, 2))};
                // A duplicate BID in the BBT keeps the entry read last.
                blocks[key] = r;
            }
        }
    }

    void CheckBlock(uint64_t bid, const BlockRef& r)
    {
        const size_t trailer = unicode ? 16 : 12;
        // Data and trailer are padded together to a multiple of 64. For example, Unicode cb 100
        // gives 100+16 = 116, rounded to 128, so the trailer sits at ib+112.
        const uint64_t total = (r.cb + trailer + 63) / 64 * 64;
        if (r.ib % 64 != 0 || r.ib + total > file.size()) {
            Problem("block placement " + std::to_string(bid));
            return;
        }
        const size_t t = r.ib + total - trailer;
        const uint16_t cb = static_cast<uint16_t>(U(t, 2)), sig = static_cast<uint16_t>(U(t + 2, 2));
        const uint64_t tbid = unicode ? U(t + 8, 8) : U(t + 4, 4);
        // The trailer holds cb and the signature, then the CRC before the BID in Unicode and the
        // BID before the CRC in ANSI. The CRC covers only the cb stored bytes.
        const uint32_t crc = static_cast<uint32_t>(unicode ? U(t + 4, 4) : U(t + 8, 4));
        if (cb != r.cb || sig != Sig(r.ib, bid) || tbid != bid || crc != Crc(&file[r.ib], r.cb))
            Problem("block trailer " + std::to_string(bid));
    }
};

}  // namespace minipst
