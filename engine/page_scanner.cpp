// The raw page scan of the advance mode and its indexes.
#include "page_scanner.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "byte_reader.h"
#include "mapi_tags.h"
#include "platform/source_file.h"
#include "pst_layout.h"
#include "pst_types.h"
#include "rtf_decompress.h"

namespace {
// The source is read in large sequential pieces; the 64 KB chunk stays the
// unit of progress and of pumping.
constexpr size_t kReadBytes = 4u << 20;
// The locations of one BID whose blocks a lookup reads: stale copies are few
// in a real file, while a crafted one may name a BID on every page or put its
// trailer in every 64-byte unit.
constexpr int kMaxBlockLocations = 64;

}  // namespace

bool CheckBtPageShape(const uint8_t* page, const PstLayout& layout, bool isBbt, int* cEnt, int* cEntMax, int* cbEnt,
                      int* cLevel)
{
    const BtPageShape shape = layout.PageShape(page);
    *cEnt = shape.cEnt;
    *cEntMax = shape.cEntMax;
    *cbEnt = shape.cbEnt;
    *cLevel = shape.cLevel;
    const BtEntryShape want = layout.PageEntryShape(isBbt, shape.cLevel);
    if (shape.cEntMax != want.max || shape.cbEnt != want.bytes)
        return false;
    if (shape.cEnt > shape.cEntMax)
        return false;
    return static_cast<size_t>(shape.cEnt) * static_cast<size_t>(shape.cbEnt) <= layout.pageShapeAt;
}

bool IsPlausibleNodeEntry(const NbtLeafEntry& entry)
{
    if (entry.nidHigh != 0)
        return false;
    switch (NidType(entry.nid)) {
    case NID_TYPE_NORMAL_FOLDER:
        return entry.parentNid == 0 || NidType(entry.parentNid) == NID_TYPE_NORMAL_FOLDER;
    case NID_TYPE_NORMAL_MESSAGE:
        return NidType(entry.parentNid) == NID_TYPE_NORMAL_FOLDER;
    default:
        return true;
    }
}

CPageScanner::CPageScanner() = default;
CPageScanner::~CPageScanner() = default;

const PstLayout& CPageScanner::Layout() const
{
    return LayoutOf(m_bAnsi != 0);
}

bool CPageScanner::CheckPage(const uint8_t* page, int* cEnt, int* cEntMax, int* cbEnt, int* cLevel, bool bbt) const
{
    return CheckBtPageShape(page, Layout(), bbt, cEnt, cEntMax, cbEnt, cLevel);
}

void CPageScanner::ScanFile()
{
    if (!m_pFile || !m_pFile->IsOpen())
        return;
    m_nFileSize = static_cast<int64_t>(m_pFile->Size());
    const int64_t chunks = m_nFileSize / m_nChunkSize;
    const int64_t remainder = m_nFileSize % m_nChunkSize;

    std::vector<uint8_t> buffer(kReadBytes);
    const int64_t chunksPerRead = static_cast<int64_t>(kReadBytes) / m_nChunkSize;
    bool stopped = false;
    const QString ofTotal = QStringLiteral(" of ") + QString::number(chunks * m_nChunkSize);
    for (int64_t first = 0; first < chunks && !stopped; first += chunksPerRead) {
        const int64_t count = std::min(chunksPerRead, chunks - first);
        const uint64_t offset = static_cast<uint64_t>(first * m_nChunkSize);
        // A short read leaves zeros, never the previous piece's bytes.
        m_pFile->ReadAt(offset, buffer.data(), static_cast<size_t>(count * m_nChunkSize));
        for (int64_t k = 0; k < count; ++k) {
            const int64_t j = first + k;
            if (m_pfnPump && m_pfnPump()) {
                stopped = true;
                break;
            }
            if (m_pProgress) {
                m_pProgress->SetProgressPos(static_cast<int>(j * 100 / chunks));
                m_pProgress->SetStatusText(QStringLiteral("Processing : ") + QString::number(j * m_nChunkSize) +
                                           ofTotal);
            }
            ScanBuffer(buffer.data() + k * m_nChunkSize, static_cast<uint64_t>(m_nChunkSize),
                       static_cast<uint64_t>(j * m_nChunkSize));
        }
    }
    // The tail is scanned even after a stop, as a whole chunk would have been.
    if (remainder != 0) {
        const uint64_t offset = static_cast<uint64_t>(m_nFileSize - remainder);
        m_pFile->ReadAt(offset, buffer.data(), static_cast<size_t>(remainder));
        ScanBuffer(buffer.data(), static_cast<uint64_t>(remainder), offset);
    }
}

void CPageScanner::ScanBuffer(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset)
{
    HarvestTrailers(buffer, byteCount, fileOffset);
    const uint64_t pages = byteCount / PAGE_BYTES;
    const PstLayout& layout = Layout();
    const ByteReader all(buffer, static_cast<size_t>(byteCount));
    for (uint64_t k = 0; k < pages; ++k) {
        const uint8_t* page = all.Bytes(static_cast<size_t>(k * PAGE_BYTES), PAGE_BYTES).data();
        const uint8_t type = layout.PageType(page);
        // Most pages are neither kind; test the cheap byte before the walked set.
        if (type != PTYPE_BBT && type != PTYPE_NBT)
            continue;
        if (WasWalked(fileOffset + k * PAGE_BYTES))
            continue;
        ScanPage(page);
    }
}

void CPageScanner::ScanPage(const uint8_t* page)
{
    const uint8_t type = Layout().PageType(page);
    int cEnt, cEntMax, cbEnt, cLevel;
    if ((type == PTYPE_BBT || type == PTYPE_NBT) &&
        CheckPage(page, &cEnt, &cEntMax, &cbEnt, &cLevel, type == PTYPE_BBT))
        ++m_treePages;
    if (type == PTYPE_BBT)
        HarvestBbtLeaf(page);
    else if (type == PTYPE_NBT)
        HarvestNbtLeaf(page, 1);
}

void CPageScanner::HarvestNbtLeaf(const uint8_t* page, uint8_t source)
{
    int cEnt, cEntMax, cbEnt, cLevel;
    if (!CheckPage(page, &cEnt, &cEntMax, &cbEnt, &cLevel, false) || cLevel != 0)
        return;
    const PstLayout& layout = Layout();
    const ByteReader r(page, PAGE_BYTES);
    for (int i = 0; i < cEnt; ++i) {
        const NbtLeafEntry e = layout.NbtLeaf(r, static_cast<size_t>(i) * static_cast<size_t>(cbEnt));
        if (!IsPlausibleNodeEntry(e))
            continue;
        const uint64_t nid = e.nid, dataBid = e.dataBid, subBid = e.subBid, parent = e.parentNid;
        const uint32_t type = NidType(nid);
        if (type == NID_TYPE_NORMAL_FOLDER) {
            folderNids.Append(&nid);
            folderDataBids.Append(&dataBid);
            folderSubBids.Append(&subBid);
            folderParents.Append(&parent);
            folderSources.Append(&source);
        } else if (type == NID_TYPE_NORMAL_MESSAGE) {
            messageNids.Append(&nid);
            messageDataBids.Append(&dataBid);
            messageSubBids.Append(&subBid);
            messageParents.Append(&parent);
            messageSources.Append(&source);
        } else if (nid == NID_NAME_TO_ID_MAP && m_nameMaps.size() < kMaxNameMapVersions) {
            // Kept so that named properties still resolve when the live NBT
            // is lost; stale pages hold older versions of the map.
            const std::pair<uint64_t, uint64_t> version{dataBid, subBid};
            if (std::find(m_nameMaps.begin(), m_nameMaps.end(), version) == m_nameMaps.end())
                m_nameMaps.push_back(version);
        }
    }
}

void CPageScanner::HarvestBbtLeaf(const uint8_t* page)
{
    int cEnt, cEntMax, cbEnt, cLevel;
    if (!CheckPage(page, &cEnt, &cEntMax, &cbEnt, &cLevel, true) || cLevel != 0)
        return;
    const PstLayout& layout = Layout();
    const ByteReader r(page, PAGE_BYTES);
    for (int i = 0; i < cEnt; ++i) {
        const BbtLeafEntry e = layout.BbtLeaf(r, static_cast<size_t>(i) * static_cast<size_t>(cbEnt));
        blockOffsets.Append(&e.ib);
        blockBids.Append(&e.bid);
        blockSizes.Append(&e.cb);
    }
}

void CPageScanner::RecordWalkedPage(uint64_t offset)
{
    walkedPages.Append(&offset);
    if (offset % PAGE_BYTES != 0)
        return;  // can never be one of the scanned pages
    const uint64_t page = offset / PAGE_BYTES;
    const uint64_t word = page / 64;
    if (word >= m_walkedBits.size())
        m_walkedBits.resize(word + 1, 0);
    m_walkedBits[word] |= uint64_t{1} << (page % 64);
}

bool CPageScanner::WasWalked(uint64_t offset) const
{
    if (offset % PAGE_BYTES != 0)
        return false;
    const uint64_t page = offset / PAGE_BYTES;
    const uint64_t word = page / 64;
    return word < m_walkedBits.size() && (m_walkedBits[word] >> (page % 64)) & 1;
}

void CPageScanner::MergeBlockIndex() const
{
    BlockIndex& index = m_blockIndex;
    const uint64_t total = blockBids.Count();
    if (index.merged >= total)
        return;
    const uint64_t fresh = total - index.merged;
    std::vector<BlockSlot> batch;
    batch.reserve(static_cast<size_t>(fresh));
    // Read the new records back in pieces from the three parallel lists.
    constexpr size_t kPiece = 8192;
    std::vector<uint64_t> bids(kPiece), offsets(kPiece);
    std::vector<uint16_t> sizes(kPiece);
    const PstLayout& layout = Layout();
    for (uint64_t at = index.merged; at < total;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, total - at));
        const size_t got =
            std::min({blockBids.CopyBytes(at * 8, reinterpret_cast<uint8_t*>(bids.data()), n * 8) / 8,
                      blockOffsets.CopyBytes(at * 8, reinterpret_cast<uint8_t*>(offsets.data()), n * 8) / 8,
                      blockSizes.CopyBytes(at * 2, reinterpret_cast<uint8_t*>(sizes.data()), n * 2) / 2});
        for (size_t i = 0; i < got; ++i) {
            batch.push_back({bids[i], offsets[i], static_cast<uint32_t>(layout.BlockSize(sizes[i]))});
        }
        if (got < n)
            break;  // a list that cannot be read back ends the merge here
        at += n;
    }
    index.merged = total;

    const auto byBid = [](const BlockSlot& a, const BlockSlot& b) { return a.bid < b.bid; };
    const auto same = [](const BlockSlot& a, const BlockSlot& b) {
        return a.bid == b.bid && a.offset == b.offset && a.size == b.size;
    };
    // Stable, so that among equal BIDs the first harvested stays first. Every
    // distinct location of a BID is kept: a stale page may name a place the
    // block has since left.
    if (!std::is_sorted(batch.begin(), batch.end(), byBid))
        std::stable_sort(batch.begin(), batch.end(), byBid);
    batch.erase(std::unique(batch.begin(), batch.end(), same), batch.end());
    if (index.sorted.empty()) {
        index.sorted.swap(batch);
        return;
    }
    // Entries already in the table were harvested earlier and stay first.
    std::vector<BlockSlot> merged;
    merged.reserve(index.sorted.size() + batch.size());
    auto a = index.sorted.begin(), b = batch.begin();
    while (a != index.sorted.end() || b != batch.end()) {
        if (b == batch.end() || (a != index.sorted.end() && a->bid <= b->bid))
            merged.push_back(*a++);
        else
            merged.push_back(*b++);
    }
    merged.erase(std::unique(merged.begin(), merged.end(), same), merged.end());
    index.sorted.swap(merged);
}

namespace {
// Little-endian 16- and 32-bit loads at p, for the trailer pass below.
inline uint32_t LoadU16(const uint8_t* p)
{
    return ByteReader(p, 2).U16(0);
}
inline uint32_t LoadU32(const uint8_t* p)
{
    return ByteReader(p, 4).U32(0);
}
}  // namespace

void CPageScanner::HarvestTrailers(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset)
{
    const PstLayout& layout = Layout();
    const size_t trailerBytes = layout.blockTrailerBytes;
    const size_t bidAt = layout.ansi ? 4 : 8;
    // Blocks start on 64-byte boundaries of the file, so every trailer ends on one.
    uint64_t end = 64 - fileOffset % 64;
    while (end < trailerBytes)
        end += 64;
    // Every unit of the file is a candidate, so the test that rejects almost
    // all of them runs first and without branches: the signature, the low 16
    // bits of the block offset and the BID folded, depends only on the low 32
    // bits of both. A unit that passes it is checked in full below.
    for (; end <= byteCount; end += 64) {
        const uint8_t* t = buffer + end - trailerBytes;
        const uint32_t cb = LoadU16(t);
        const uint64_t onDisk = (cb + trailerBytes + 63) / 64 * 64;
        const uint32_t mixed = static_cast<uint32_t>(fileOffset + end - onDisk) ^ LoadU32(t + bidAt);
        if (LoadU16(t + 2) != ((mixed >> 16) ^ mixed) % 0x10000)
            continue;
        const ByteReader r(t, trailerBytes);
        if (cb == 0 || cb + trailerBytes > MAX_DISK_BLOCK_BYTES)
            continue;
        const uint64_t bid = layout.ansi ? r.U32(4) : r.U64(8);
        const uint64_t trailerEnd = fileOffset + end;
        if (bid == 0 || trailerEnd < onDisk)
            continue;
        const uint64_t ib = trailerEnd - onDisk;
        if (ib >= (uint64_t{1} << 48))
            continue;
        const uint64_t record[2] = {bid & ~uint64_t{1}, ib | (uint64_t{cb} << 48)};
        trailerBlocks.Append(record);
    }
}

bool CPageScanner::FindBlockByTrailer(uint64_t bid, uint64_t* offset, uint64_t* size) const
{
    TrailerIndex& index = m_trailerIndex;
    const uint64_t total = trailerBlocks.Count();
    if (index.merged < total) {
        // The records go straight into the table, 16 bytes each, with one
        // allocation: a large file has a trailer for every block it holds.
        const size_t kept = index.sorted.size();
        index.sorted.resize(kept + static_cast<size_t>(total - index.merged));
        const size_t got = trailerBlocks.CopyBytes(index.merged * sizeof(TrailerSlot),
                                                   reinterpret_cast<uint8_t*>(index.sorted.data() + kept),
                                                   (index.sorted.size() - kept) * sizeof(TrailerSlot)) /
                           sizeof(TrailerSlot);
        index.sorted.resize(kept + got);
        index.sorted.shrink_to_fit();
        index.merged = total;
        // The raw scan appends trailers in file order, so ordering the
        // locations of one BID by where their trailers end keeps them in the
        // order they were found, with no extra buffer for a stable sort.
        const uint64_t trailerBytes = Layout().blockTrailerBytes;
        const auto trailerEnd = [trailerBytes](const TrailerSlot& slot) {
            return slot.Offset() + (slot.Size() + trailerBytes + 63) / 64 * 64;
        };
        std::sort(index.sorted.begin(), index.sorted.end(), [&](const TrailerSlot& a, const TrailerSlot& b) {
            return a.bid != b.bid ? a.bid < b.bid : trailerEnd(a) < trailerEnd(b);
        });
    }
    // A trailer can outlive the start of its block, which a newer block may
    // have overwritten: only a block whose data still has the trailer's CRC
    // is taken.
    const PstLayout& layout = Layout();
    const auto& table = index.sorted;
    std::vector<uint8_t> block;
    int tried = 0;
    for (auto s = std::lower_bound(table.begin(), table.end(), bid,
                                   [](const TrailerSlot&slot, uint64_t key) { return slot.bid < key; });
         s != table.end() && s->bid == bid && tried < kMaxBlockLocations; ++s, ++tried) {
        const size_t onDisk = (s->Size() + layout.blockTrailerBytes + 63) / 64 * 64;
        block.assign(onDisk, 0);
        if (!m_pFile || m_pFile->ReadAt(s->Offset(), block.data(), onDisk) != static_cast<int64_t>(onDisk))
            continue;
        const ByteReader trailer(block.data() + onDisk - layout.blockTrailerBytes, layout.blockTrailerBytes);
        // The block CRC is the same CRC-32 as the compressed-RTF header's.
        if (trailer.U32(layout.ansi ? 8 : 4) != RtfCompressedCrc(block.data(), s->Size()))
            continue;
        *offset = s->Offset();
        *size = s->Size();
        return true;
    }
    return false;
}

bool CPageScanner::TrailerNamesBlock(uint64_t bid, uint64_t offset, uint64_t size) const
{
    const PstLayout& layout = Layout();
    if (!m_pFile || size > MAX_DISK_BLOCK_BYTES)
        return false;
    const uint64_t onDisk = (size + layout.blockTrailerBytes + 63) / 64 * 64;
    uint8_t trailer[16] = {};
    const uint64_t at = offset + onDisk - layout.blockTrailerBytes;
    if (m_pFile->ReadAt(at, trailer, layout.blockTrailerBytes) != static_cast<int64_t>(layout.blockTrailerBytes))
        return false;
    const ByteReader r(trailer, layout.blockTrailerBytes);
    const uint64_t named = layout.ansi ? r.U32(4) : r.U64(8);
    return r.U16(0) == size && (named & ~uint64_t{1}) == bid;
}

bool CPageScanner::FindBlock(uint64_t bid, uint64_t* offset, uint64_t* size) const
{
    // Readers ignore bit 0 of a BID they look for; stored entries compare as stored.
    MergeBlockIndex();
    const uint64_t sought = bid & ~uint64_t{1};
    const auto& table = m_blockIndex.sorted;
    auto s = std::lower_bound(table.begin(), table.end(), sought,
                              [](const BlockSlot& slot, uint64_t key) { return slot.bid < key; });
    if (s == table.end() || s->bid != sought) {
        // No harvested BBT page names the block (its page is lost); its own
        // trailer may still say where it is.
        return FindBlockByTrailer(sought, offset, size);
    }
    // Several pages name the BID (a live one and stale copies, harvested in
    // file order when no walk came first): the first location whose block
    // trailer still names the BID wins, else the first harvested. Only the
    // first locations are tried, so a lookup reads a bounded number of trailers.
    auto chosen = s;
    if (s + 1 != table.end() && (s + 1)->bid == sought) {
        int tried = 0;
        for (auto c = s; c != table.end() && c->bid == sought && tried < kMaxBlockLocations; ++c, ++tried) {
            if (TrailerNamesBlock(sought, c->offset, c->size)) {
                chosen = c;
                break;
            }
        }
    }
    *offset = chosen->offset;
    *size = chosen->size;
    return true;
}

bool CPageScanner::FindBlockToLists(uint64_t bid, std::vector<uint64_t>& offsets, std::vector<uint64_t>& sizes) const
{
    uint64_t offset, size;
    if (FindBlock(bid, &offset, &size)) {
        offsets.push_back(offset);
        sizes.push_back(size);
    }
    return true;
}

bool CPageScanner::FindNameToIdMap(uint64_t* dataBid, uint64_t* subBid) const
{
    // BIDs grow as a file is written, so the highest data BID is the newest
    // version of the map; one whose block is still indexed goes first.
    const std::pair<uint64_t, uint64_t>* best = nullptr;
    bool bestFound = false;
    for (const auto& version : m_nameMaps) {
        uint64_t offset, size;
        const bool found = FindBlock(version.first, &offset, &size);
        if (!best || found > bestFound || (found == bestFound && version.first > best->first)) {
            best = &version;
            bestFound = found;
        }
    }
    if (!best)
        return false;
    *dataBid = best->first;
    *subBid = best->second;
    return true;
}
