// The node and block B-trees: page checks, the walks at the start of a scan,
// block lookup by BID and node lookup / enumeration by NID.
#include <algorithm>
#include <array>

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "format/pst_layout.h"
#include "pst_engine.h"

namespace {
// B-trees of the format are a few levels deep; damaged files can hold pages
// that lead back to themselves.
constexpr int kMaxTreeDepth = 32;
constexpr int kBbtPumpEvery = 256;
}  // namespace

bool CPstEngine::CheckPage(const uint8_t* page, int* cEnt, int* cEntMax, int* cbEnt, int* cLevel, bool isBbt) const
{
    return CheckBtPageShape(page, Layout(), isBbt, cEnt, cEntMax, cbEnt, cLevel);
}

// Reads the 512-byte page at offset (zero-filled past the end of the file)
// and checks its type and shape.
bool CPstEngine::ReadPage(uint64_t offset, uint8_t* page, bool isBbt, int* cEnt, int* cbEnt, int* cLevel, bool keep)
{
    if (offset >= FileSize())
        return false;
    // A page the disk does not give whole is no page, whatever its zeros
    // would make of it; the block it leads to then counts as missing.
    SourceFile::ReadFault fault;
    const bool read = keep ? m_pageCache.Read(m_file.m_file, offset, page, PAGE_BYTES, &fault)
                           : m_blockWindow.Read(m_file.m_file, offset, page, PAGE_BYTES, &fault);
    if (!read) {
        NoteReadFault(fault);
        return false;
    }
    if (Layout().PageType(page) != (isBbt ? PTYPE_BBT : PTYPE_NBT))
        return false;
    int cEntMax;
    return CheckPage(page, cEnt, &cEntMax, cbEnt, cLevel, isBbt);
}

void CPstEngine::WalkTrees(std::vector<uint64_t>& nids, std::vector<uint64_t>& dataBids, std::vector<uint64_t>& subBids,
                           std::vector<uint64_t>& parentNids)
{
    std::vector<uint64_t>* lists[4] = {&nids, &dataBids, &subBids, &parentNids};
    std::unordered_set<uint64_t> visited;
    const uint64_t before = m_scanner.walkedPages.Count();
    WalkNbt(m_ibNbtRoot, lists, 0, visited);
    m_bNbtRootLost = m_scanner.walkedPages.Count() == before;
    if (m_nScanMode == SCAN_MODE_ADVANCE) {
        visited.clear();
        uint64_t pages = 0;
        const uint64_t nbtPages = m_scanner.walkedPages.Count();
        WalkBbt(m_ibBbtRoot, 0, visited, pages);
        m_bBbtRootLost = m_scanner.walkedPages.Count() == nbtPages;
    }
}

void CPstEngine::WalkStandInTrees()
{
    // The trees are walked as the header's would have been: their leaves
    // are harvested first, as live, and their pages are not harvested again.
    std::vector<uint64_t> nids, dataBids, subBids, parentNids;
    std::vector<uint64_t>* lists[4] = {&nids, &dataBids, &subBids, &parentNids};
    uint64_t root = 0;
    std::unordered_set<uint64_t> visited;
    if (m_bNbtRootLost && m_scanner.NewestRoot(false, &root))
        WalkNbt(root, lists, 0, visited);
    visited.clear();
    uint64_t pages = 0;
    if (m_bBbtRootLost && m_scanner.NewestRoot(true, &root))
        WalkBbt(root, 0, visited, pages);
    m_scanner.HarvestDeferredPages();
}

void CPstEngine::WalkNbt(uint64_t offset, std::vector<uint64_t>* lists[4], int depth,
                         std::unordered_set<uint64_t>& visited)
{
    if (Pump())
        return;
    if (depth > kMaxTreeDepth || !visited.insert(offset).second)
        return;
    std::array<uint8_t, PAGE_BYTES> page{};
    int cEnt, cbEnt, cLevel;
    if (!ReadPage(offset, page.data(), false, &cEnt, &cbEnt, &cLevel))
        return;
    // Only a page that passed its checks counts as read; a rejected one is
    // still examined by the raw scan.
    m_scanner.RecordWalkedPage(offset);

    const PstLayout& layout = Layout();
    const ByteReader r(page.data(), PAGE_BYTES);
    if (cLevel != 0) {
        std::vector<BtBranchEntry> children;
        for (int i = 0; i < cEnt; ++i) {
            const BtBranchEntry child = layout.Branch(r, static_cast<size_t>(i) * cbEnt);
            if (child.ib < FileSize())
                children.push_back(child);
        }
        for (const auto& [key, ib] : children) {
            if (Pump())
                return;
            if (m_nScanMode == SCAN_MODE_ADVANCE) {
                WalkNbt(ib, lists, depth + 1, visited);
            } else if (NidType(key) != NID_TYPE_NORMAL_MESSAGE) {
                WalkNbt(ib, lists, depth + 1, visited);
            }
        }
        return;
    }

    if (m_nScanMode == SCAN_MODE_ADVANCE) {
        m_scanner.HarvestNbtLeaf(page.data(), 0);
        return;
    }
    for (int i = 0; i < cEnt; ++i) {
        const NbtLeafEntry e = layout.NbtLeaf(r, static_cast<size_t>(i) * cbEnt);
        if (NidType(e.nid) != NID_TYPE_NORMAL_FOLDER || !IsPlausibleNodeEntry(e))
            continue;
        lists[0]->push_back(e.nid);
        lists[1]->push_back(e.dataBid);
        lists[2]->push_back(e.subBid);
        lists[3]->push_back(e.parentNid);
    }
}

void CPstEngine::WalkBbt(uint64_t offset, int depth, std::unordered_set<uint64_t>& visited, uint64_t& pages)
{
    if (depth > kMaxTreeDepth || !visited.insert(offset).second)
        return;
    // The BBT of a large file has many thousands of pages: keep the window alive.
    if (++pages % kBbtPumpEvery == 0 && Pump())
        return;
    std::array<uint8_t, PAGE_BYTES> page{};
    int cEnt, cbEnt, cLevel;
    // Only the advance scan walks the block tree, and its block lookups go to
    // the harvested lists, never to these pages again: they are not cached.
    // The window reads pages that lie one after another (as a tree written in
    // one go has them) in a few large reads.
    if (!ReadPage(offset, page.data(), true, &cEnt, &cbEnt, &cLevel, false))
        return;
    m_scanner.RecordWalkedPage(offset);
    if (cLevel == 0) {
        m_scanner.HarvestBbtLeaf(page.data());
        return;
    }
    const PstLayout& layout = Layout();
    const ByteReader r(page.data(), PAGE_BYTES);
    std::vector<uint64_t> children;
    children.reserve(static_cast<size_t>(cEnt));
    for (int i = 0; i < cEnt; ++i)
        children.push_back(layout.Branch(r, static_cast<size_t>(i) * cbEnt).ib);
    for (uint64_t ib : children)
        WalkBbt(ib, depth + 1, visited, pages);
}

// In search mode: the child offset of the last entry whose key is not greater
// than the key sought; 0 when the first key is already greater. *lo and *hi
// get the keys [lo, hi) that lead to the same entry: from the largest key up
// to it to the first key after it (UINT64_MAX when there is none).
static uint64_t FindChildForKey(const ByteReader& r, int cEnt, int cbEnt, const PstLayout& layout, uint64_t key,
                                uint64_t* lo, uint64_t* hi)
{
    uint64_t ib = 0;
    *lo = 0;
    *hi = UINT64_MAX;
    for (int i = 0; i < cEnt; ++i) {
        const BtBranchEntry e = layout.Branch(r, static_cast<size_t>(i) * cbEnt);
        if (e.key > key) {
            *hi = e.key;
            return ib;
        }
        ib = e.ib;
        *lo = std::max(*lo, e.key);
    }
    return ib;
}

bool CPstEngine::LookupBlock(uint64_t pageOffset, uint64_t bid, uint64_t* offset, uint64_t* size)
{
    if (m_nScanMode == SCAN_MODE_ADVANCE)
        return m_scanner.FindBlock(bid, offset, size);
    const uint64_t sought = bid & ~uint64_t{1};
    const PstLayout& layout = Layout();
    std::array<uint8_t, PAGE_BYTES> page;
    // Blocks looked up one after another mostly lie in one leaf: the walk
    // that leads there for this key was taken before, so it starts there.
    BtreePageCache::LeafHint& hint = m_pageCache.bbtLeaf;
    const uint64_t root = pageOffset;
    const bool fromLeaf = hint.Covers(root, sought);
    if (fromLeaf)
        pageOffset = hint.leaf;
    // The keys for which the walk so far took the same way.
    uint64_t lo = 0, hi = UINT64_MAX;
    // The pages of this one walk, to stop at a page met twice: a few at most,
    // so kept on the stack rather than in a hash set.
    std::array<uint64_t, kMaxTreeDepth + 1> visited;
    for (int depth = 0; depth <= kMaxTreeDepth; ++depth) {
        if (std::find(visited.begin(), visited.begin() + depth, pageOffset) != visited.begin() + depth)
            return false;
        visited[static_cast<size_t>(depth)] = pageOffset;
        int cEnt, cbEnt, cLevel;
        if (!ReadPage(pageOffset, page.data(), true, &cEnt, &cbEnt, &cLevel))
            return false;
        const ByteReader r(page.data(), PAGE_BYTES);
        if (cLevel != 0) {
            // The hint named a leaf; a page that says otherwise ends the lookup.
            if (fromLeaf)
                return false;
            uint64_t childLo, childHi;
            pageOffset = FindChildForKey(r, cEnt, cbEnt, layout, sought, &childLo, &childHi);
            if (pageOffset == 0)
                return false;
            lo = std::max(lo, childLo);
            hi = std::min(hi, childHi);
            continue;
        }
        if (!fromLeaf)
            hint = {true, root, lo, hi, pageOffset};
        for (int i = 0; i < cEnt; ++i) {
            const BbtLeafEntry e = layout.BbtLeaf(r, static_cast<size_t>(i) * cbEnt);
            if (e.bid != sought)
                continue;
            *offset = e.ib;
            *size = layout.BlockSize(e.cb);
            return true;
        }
        return false;
    }
    return false;
}

void CPstEngine::SearchNbt(uint64_t pageOffset, uint64_t key, bool lookup, uint64_t* dataBid, uint64_t* subBid,
                           const MessageCallback& onMessage)
{
    uint64_t unusedData = 0, unusedSub = 0;
    if (!dataBid)
        dataBid = &unusedData;
    if (!subBid)
        subBid = &unusedSub;
    *dataBid = 0;
    *subBid = 0;
    const PstLayout& layout = Layout();

    // Depth-first in entry order, with a visited set against pages that lead back.
    struct Pending {
        uint64_t offset;
        int depth;
    };
    std::vector<Pending> stack{{pageOffset, 0}};
    std::unordered_set<uint64_t> visited;
    std::array<uint8_t, PAGE_BYTES> page{};
    bool stopped = false;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (p.depth > kMaxTreeDepth || !visited.insert(p.offset).second)
            continue;
        int cEnt, cbEnt, cLevel;
        if (!ReadPage(p.offset, page.data(), false, &cEnt, &cbEnt, &cLevel))
            continue;
        const ByteReader r(page.data(), PAGE_BYTES);
        if (cLevel != 0) {
            if (lookup) {
                uint64_t lo, hi;
                const uint64_t child = FindChildForKey(r, cEnt, cbEnt, layout, key, &lo, &hi);
                if (child != 0)
                    stack.push_back({child, p.depth + 1});
            } else {
                for (int i = cEnt - 1; i >= 0; --i)
                    stack.push_back({layout.Branch(r, static_cast<size_t>(i) * cbEnt).ib, p.depth + 1});
            }
            continue;
        }
        ScanNbtLeaf(page.data(), cEnt, cbEnt, key, lookup, dataBid, subBid, onMessage);
        if (Pump())
            stopped = true;
        if (stopped)
            return;  // an enumeration that was asked to stop hands nothing further on
        if (lookup && *dataBid != 0)
            return;
    }
}

void CPstEngine::ScanNbtLeaf(const uint8_t* page, int cEnt, int cbEnt, uint64_t key, bool lookup, uint64_t* dataBid,
                             uint64_t* subBid, const MessageCallback& onMessage)
{
    const PstLayout& layout = Layout();
    const ByteReader r(page, PAGE_BYTES);
    for (int i = 0; i < cEnt; ++i) {
        const NbtLeafEntry e = layout.NbtLeaf(r, static_cast<size_t>(i) * cbEnt);
        if (lookup) {
            if (e.nid == key) {
                *dataBid = e.dataBid;
                *subBid = e.subBid;
            }
            continue;
        }
        if (e.parentNid == key && NidType(e.nid) == NID_TYPE_NORMAL_MESSAGE && m_nScanMode == SCAN_MODE_QUICK &&
            onMessage)
            onMessage(e.nid, e.dataBid, e.subBid);
    }
}
