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

#include "engine/crypt.h"

namespace minipst {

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

inline uint16_t Sig(uint64_t ib, uint64_t bid)
{
    const uint64_t x = ib ^ bid;
    return static_cast<uint16_t>((x >> 16) ^ x);
}

struct BlockRef {
    uint64_t ib = 0;
    uint16_t cb = 0;
    uint16_t cRef = 0;
};
struct NodeRef {
    uint64_t nid = 0, data = 0, sub = 0, parent = 0;
};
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
    int crypt = 0;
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
        auto it = blocks.find(bid);
        if (it == blocks.end() || it->second.ib + it->second.cb > file.size())
            return {};
        return std::vector<uint8_t>(file.begin() + it->second.ib, file.begin() + it->second.ib + it->second.cb);
    }
    // Data block bytes decoded with the header's method and the BID as key.
    std::vector<uint8_t> Plain(uint64_t bid) const
    {
        std::vector<uint8_t> b = Raw(bid);
        if (crypt != 0 && !(bid & 2) && !b.empty())
            CryptBlock(b.data(), static_cast<int>(b.size()), static_cast<uint32_t>(bid), true, crypt);
        return b;
    }
    // The node data behind a BID: one data block, or the children of an
    // XBLOCK/XXBLOCK joined; spans get the start of every data block.
    std::vector<uint8_t> NodeData(uint64_t bid, std::vector<size_t>* spans = nullptr, int depth = 0) const
    {
        if (!(bid & 2)) {
            if (spans)
                spans->push_back(0);
            return Plain(bid);
        }
        std::vector<uint8_t> x = Raw(bid), out;
        if (x.size() < 8 || x[0] != 1 || depth > 2)
            return {};
        const int level = x[1], count = x[2] | (x[3] << 8);
        for (int i = 0; i < count && 8 + (i + 1) * W() <= static_cast<int>(x.size()); ++i) {
            uint64_t child = 0;
            for (int k = W() - 1; k >= 0; --k)
                child = (child << 8) | x[8 + i * W() + k];
            std::vector<size_t> inner;
            std::vector<uint8_t> part = level == 1 ? Plain(child) : NodeData(child, &inner, depth + 1);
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
    const NodeRef* Node(uint64_t nid) const
    {
        for (const NodeRef& n : nodes)
            if (n.nid == nid)
                return &n;
        return nullptr;
    }

private:
    void Problem(const std::string& s) { problems.push_back(s); }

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
        std::set<uint64_t> seen;
        WalkPage(bbtRoot, bbtRootBid, false, -1, seen, 0);
        WalkPage(nbtRoot, nbtRootBid, true, -1, seen, 0);
        for (const auto& [bid, ref] : blocks)
            CheckBlock(bid, ref);
        return problems.empty();
    }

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
        const int wantEnt = (level == 0 && nbt) ? (unicode ? 32 : 16) : (unicode ? 24 : 12);
        if (cbEnt != wantEnt || cEntMax != static_cast<int>(meta) / wantEnt || cEnt > cEntMax || cEnt == 0)
            Problem("page shape at " + std::to_string(ib));
        pages.push_back({ib, bid, level, cEnt, nbt});
        const int w = W();
        uint64_t lastKey = 0;
        for (int i = 0; i < cEnt && i < cEntMax; ++i) {
            const size_t e = ib + static_cast<size_t>(i) * cbEnt;
            const uint64_t key = unicode && nbt && level == 0 ? U(e, 4) : U(e, w);
            if (i > 0 && key <= lastKey)
                Problem("keys out of order");
            lastKey = key;
            if (level > 0) {
                WalkPage(U(e + 2 * w, w), U(e + w, w), nbt, level - 1, seen, depth + 1);
            } else if (nbt) {
                NodeRef n{key, U(e + w, w), U(e + 2 * w, w), U(e + 3 * w, 4)};
                nodes.push_back(n);
            } else {
                BlockRef r{U(e + w, w), static_cast<uint16_t>(U(e + 2 * w, 2)), static_cast<uint16_t>(U(e + 2 * w + 2, 2))};
                blocks[key] = r;
            }
        }
    }

    void CheckBlock(uint64_t bid, const BlockRef& r)
    {
        const size_t trailer = unicode ? 16 : 12;
        const uint64_t total = (r.cb + trailer + 63) / 64 * 64;
        if (r.ib % 64 != 0 || r.ib + total > file.size()) {
            Problem("block placement " + std::to_string(bid));
            return;
        }
        const size_t t = r.ib + total - trailer;
        const uint16_t cb = static_cast<uint16_t>(U(t, 2)), sig = static_cast<uint16_t>(U(t + 2, 2));
        const uint64_t tbid = unicode ? U(t + 8, 8) : U(t + 4, 4);
        const uint32_t crc = static_cast<uint32_t>(unicode ? U(t + 4, 4) : U(t + 8, 4));
        if (cb != r.cb || sig != Sig(r.ib, bid) || tbid != bid || crc != Crc(&file[r.ib], r.cb))
            Problem("block trailer " + std::to_string(bid));
    }
};

}  // namespace minipst
