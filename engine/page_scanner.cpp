// The raw page scan of the advance mode and its indexes.
#include "page_scanner.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "format/pst_layout.h"
#include "platform/source_file.h"
#include "pst_types.h"
#include "rtf_decompress.h"

namespace {
// The source is read in sequential pieces small enough to stay in the
// processor's cache between being read and being examined; the 64 KB chunk
// stays the unit of progress and of pumping.
constexpr size_t kReadBytes = 1u << 20;
constexpr size_t kHugePageBytes = size_t{2} << 20;
// The locations of one BID whose blocks a lookup reads: stale copies are few
// in a real file, while a crafted one may name a BID on every page or put its
// trailer in every 64-byte unit.
constexpr int kMaxBlockLocations = 64;

// Little-endian 16- and 32-bit loads at p, for the trailer test below.
inline uint32_t LoadU16(const uint8_t* p)
{
    return ByteReader(p, 2).U16(0);
}
inline uint32_t LoadU32(const uint8_t* p)
{
    return ByteReader(p, 4).U32(0);
}

// Gives found() each trailer of the buffer's 64-byte units whose signature
// matches its place and BID, in file order, as the two words trailerBlocks
// stores: the BID, then the block's offset in the low 48 bits and its size
// in the high 16.
template <typename Found>
void FindTrailers(const PstLayout& layout, const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset,
                  Found&& found)
{
    const size_t trailerBytes = layout.blockTrailerBytes;
    const size_t bidAt = layout.ansi ? 4 : 8;
    // Blocks start on 64-byte boundaries of the file, so every trailer ends on one.
    uint64_t end = 64 - fileOffset % 64;
    while (end < trailerBytes)
        end += 64;
    // The trailer that ends the unit at buffer + unitEnd: the signature, the
    // low 16 bits of the block offset and the BID folded, depends only on the
    // low 32 bits of both and rejects almost every unit, so it comes first.
    const auto test = [&](uint64_t unitEnd) {
        const uint8_t* t = buffer + unitEnd - trailerBytes;
        const uint32_t cb = LoadU16(t);
        const uint64_t onDisk = (cb + trailerBytes + 63) / 64 * 64;
        const uint32_t mixed = static_cast<uint32_t>(fileOffset + unitEnd - onDisk) ^ LoadU32(t + bidAt);
        if (LoadU16(t + 2) != ((mixed >> 16) ^ mixed) % 0x10000)
            return;
        const ByteReader r(t, trailerBytes);
        if (cb == 0 || cb + trailerBytes > MAX_DISK_BLOCK_BYTES)
            return;
        const uint64_t bid = layout.ansi ? r.U32(4) : r.U64(8);
        const uint64_t trailerEnd = fileOffset + unitEnd;
        if (bid == 0 || trailerEnd < onDisk)
            return;
        const uint64_t ib = trailerEnd - onDisk;
        if (ib >= (uint64_t{1} << 48))
            return;
        const uint64_t record[2] = {bid & ~uint64_t{1}, ib | (uint64_t{cb} << 48)};
        found(record);
    };
#if defined(__SSE2__)
    // Every unit of the file is a candidate, so four units are tested at a
    // time: in both layouts a unit's last 16 bytes hold its trailer, with cb
    // and the signature in one 32-bit word (the first, or the second where
    // the shorter ANSI trailer starts 4 bytes in) and the BID's low 32 bits
    // in the third. Only units that pass go on to the full test.
    for (; end < 16 && end <= byteCount; end += 64)
        test(end);
    if (end + 192 <= byteCount) {
        const __m128i roundUp = _mm_set1_epi32(static_cast<int>(trailerBytes + 63));
        const __m128i unitMask = _mm_set1_epi32(~63);
        const __m128i low16 = _mm_set1_epi32(0xFFFF);
        const __m128i step = _mm_set1_epi32(256);
        const auto at = static_cast<uint32_t>(fileOffset + end);
        // Where each of the four trailers ends, in the low 32 bits of the file offset.
        __m128i place = _mm_setr_epi32(static_cast<int>(at), static_cast<int>(at + 64), static_cast<int>(at + 128),
                                       static_cast<int>(at + 192));
        for (; end + 192 <= byteCount; end += 256) {
            const uint8_t* last = buffer + end - 16;
            const __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
            const __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + 64));
            const __m128i u2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + 128));
            const __m128i u3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last + 192));
            // Transposed: word w of the four units in one register.
            const __m128i lo01 = _mm_unpacklo_epi32(u0, u1), lo23 = _mm_unpacklo_epi32(u2, u3);
            const __m128i hi01 = _mm_unpackhi_epi32(u0, u1), hi23 = _mm_unpackhi_epi32(u2, u3);
            const __m128i cbSig = layout.ansi ? _mm_unpackhi_epi64(lo01, lo23) : _mm_unpacklo_epi64(lo01, lo23);
            const __m128i bidLow = _mm_unpacklo_epi64(hi01, hi23);
            const __m128i onDisk = _mm_and_si128(_mm_add_epi32(_mm_and_si128(cbSig, low16), roundUp), unitMask);
            const __m128i mixed = _mm_xor_si128(_mm_sub_epi32(place, onDisk), bidLow);
            const __m128i want = _mm_and_si128(_mm_xor_si128(mixed, _mm_srli_epi32(mixed, 16)), low16);
            auto hits = static_cast<unsigned>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(want, _mm_srli_epi32(cbSig, 16)))));
            place = _mm_add_epi32(place, step);
            for (; hits != 0; hits &= hits - 1)
                test(end + 64 * static_cast<uint64_t>(__builtin_ctz(hits)));
        }
    }
#endif
    for (; end <= byteCount; end += 64)
        test(end);
}

// Reads [offset, offset + bytes) as the disk gives it: where a read fails, the
// page it stopped in is left zeros (no page, no trailer) and the reading goes
// on after it, so a bad sector costs the scan the pages on it and not the
// rest of the piece. A read that ends early without an error is the end of
// the file.
void ReadPastFailures(const SourceFile& file, uint64_t offset, uint8_t* buffer, size_t bytes,
                      std::vector<SourceFile::ReadFault>& faults)
{
    size_t done = 0;
    while (done < bytes) {
        int error = 0;
        const int64_t got = file.ReadAt(offset + done, buffer + done, bytes - done, &error);
        done += got > 0 ? static_cast<size_t>(got) : 0;
        if (done >= bytes || error == 0)
            return;
        // ReadAt left the rest zeros.
        const uint64_t failed = offset + done;
        faults.push_back({failed, error});
        const uint64_t next = (failed / PAGE_BYTES + 1) * PAGE_BYTES;
        done = static_cast<size_t>(std::min<uint64_t>(bytes, next - offset));
    }
}

// Adds the whole pages of [buffer, buffer + bytes) that pass for B-tree pages
// of the layout scanned in to counts[0], and those of the other layout to
// counts[1].
void CountLayoutTreePages(const uint8_t* buffer, size_t bytes, const PstLayout& scanned, uint64_t counts[2])
{
    const PstLayout& other = LayoutOf(!scanned.ansi);
    for (size_t p = 0; p + PAGE_BYTES <= bytes; p += PAGE_BYTES) {
        counts[0] += IsTreePageOf(buffer + p, scanned) ? 1 : 0;
        counts[1] += IsTreePageOf(buffer + p, other) ? 1 : 0;
    }
}

}  // namespace

// One piece of the file as examined, chunk by chunk: its trailers and where
// its pages typed as B-tree pages lie (few in any file, and most of them
// read by the walks). Its bytes are not kept, so pieces can be examined far
// ahead of the scan; the few pages no walk read are read again.
struct ScannedPiece {
    std::vector<uint64_t> trailers;     // two words a trailer, in file order
    std::vector<size_t> trailerEnds;    // words of trailers up to the end of each chunk
    std::vector<uint64_t> pageOffsets;  // the pages, in file order
    std::vector<size_t> pageEnds;       // pages up to the end of each chunk
    // B-tree pages of the scan's layout, and of the other one.
    uint64_t treePages[2] = {0, 0};
    std::vector<SourceFile::ReadFault> faults;  // the reads of the piece that failed
    size_t HeldBytes() const { return (trailers.size() + pageOffsets.size() + faults.size() * 2) * 8; }
};

// Reads the pieces [k * pieceBytes, ...) up to end and examines them for the
// scan, which takes them in file order. Testing a piece's units right after
// reading it, while its bytes are still in the processor's cache, adds little
// to the read; testing them later on another core took longer than the read
// itself. So each piece is read and examined by one thread: a thread of its
// own takes the pieces in turn from the start, while the scan's thread walks
// the B-trees and then while it waits for the next piece; the scan's thread
// takes one too. What was examined ahead waits, up to a bound, for the scan
// (which alone knows, once the walks are done, which pages they read). Each
// piece is read past its failing sectors (what could not be read is zeros).
class CPieceReader {
public:
    CPieceReader(const SourceFile& file, const PstLayout& layout, uint64_t end, size_t pieceBytes, size_t chunkBytes,
                 bool countLayouts)
        : m_layout(layout), m_countLayouts(countLayouts), m_file(file), m_end(end), m_pieceBytes(pieceBytes),
          m_chunkBytes(chunkBytes), m_pieces((end + pieceBytes - 1) / pieceBytes)
    {
        m_buffers.resize(2 * pieceBytes);
        if (m_pieces <= 1)
            return;  // one piece: no thread to share it with
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // No thread to be had: every piece is read when it is asked for.
        }
    }
    ~CPieceReader()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    CPieceReader(const CPieceReader&) = delete;
    CPieceReader& operator=(const CPieceReader&) = delete;

    uint64_t End() const { return m_end; }
    const PstLayout& m_layout;
    // The B-tree pages of both layouts are counted (a test per page, which
    // a scan at the speed of the disk notices, so only when asked for).
    const bool m_countLayouts;

    // The next piece in file order, once examined; it stays the caller's
    // until the next call. Null after the last piece.
    const ScannedPiece* Next()
    {
        const uint64_t k = m_taken;
        if (k >= m_pieces)
            return nullptr;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            auto ready = m_ready.find(k);
            if (ready != m_ready.end()) {
                Recycle(std::move(m_current));
                m_current = std::move(ready->second);
                m_ready.erase(ready);
                m_held -= m_current.HeldBytes();
                break;
            }
            // While the thread examines piece k, the scan's thread examines
            // a later one rather than wait, within the bounds.
            if (m_claimed == k || (m_claimed < m_pieces && m_claimed - k < kAhead && m_held < kMaxHeldBytes)) {
                const uint64_t mine = m_claimed++;
                ScannedPiece piece = Spare();
                lock.unlock();
                Examine(mine, m_buffers.data() + m_pieceBytes, piece);
                lock.lock();
                if (mine == k) {
                    Recycle(std::move(m_current));
                    m_current = std::move(piece);
                    break;
                }
                m_held += piece.HeldBytes();
                m_ready.emplace(mine, std::move(piece));
                continue;
            }
            m_changed.wait(lock);
        }
        m_taken = k + 1;
        lock.unlock();
        m_changed.notify_all();
        return &m_current;
    }

private:
    // How far ahead of the scan pieces are examined, and how many bytes of
    // what they hold may wait for it: a crafted file may make every page a
    // B-tree page.
    static constexpr uint64_t kAhead = 256;
    static constexpr size_t kMaxHeldBytes = size_t{4} << 20;
    // Spent pieces keep their lists for the next ones, which would otherwise
    // take fresh memory, and its page faults, for every piece; lists grown
    // past this are let go.
    static constexpr size_t kKeptCapacity = 16 * 1024;

    // Under the lock.
    ScannedPiece Spare()
    {
        if (m_spare.empty())
            return {};
        ScannedPiece piece = std::move(m_spare.back());
        m_spare.pop_back();
        return piece;
    }
    void Recycle(ScannedPiece&& piece)
    {
        piece.trailers.clear();
        piece.trailerEnds.clear();
        piece.pageOffsets.clear();
        piece.pageEnds.clear();
        piece.treePages[0] = piece.treePages[1] = 0;
        piece.faults.clear();
        if ((piece.trailers.capacity() + piece.pageOffsets.capacity()) * 8 > kKeptCapacity)
            return;
        m_spare.push_back(std::move(piece));
    }

    void Run()
    {
        for (;;) {
            uint64_t k;
            ScannedPiece piece;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] {
                    return m_stop || m_claimed >= m_pieces || (m_claimed - m_taken < kAhead && m_held < kMaxHeldBytes);
                });
                if (m_stop || m_claimed >= m_pieces)
                    return;
                k = m_claimed++;
                piece = Spare();
            }
            Examine(k, m_buffers.data(), piece);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_held += piece.HeldBytes();
                m_ready.emplace(k, std::move(piece));
            }
            m_changed.notify_all();
        }
    }

    void Examine(uint64_t k, uint8_t* buffer, ScannedPiece& piece) const
    {
        const uint64_t offset = k * m_pieceBytes;
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(m_pieceBytes, m_end - offset));
        ReadPastFailures(m_file, offset, buffer, bytes, piece.faults);
        for (size_t at = 0; at < bytes; at += m_chunkBytes) {
            const size_t chunk = std::min(m_chunkBytes, bytes - at);
            FindTrailers(m_layout, buffer + at, chunk, offset + at, [&piece](const uint64_t* record) {
                piece.trailers.insert(piece.trailers.end(), record, record + 2);
            });
            piece.trailerEnds.push_back(piece.trailers.size());
            for (size_t p = at; p + PAGE_BYTES <= at + chunk; p += PAGE_BYTES) {
                const uint8_t type = m_layout.PageType(buffer + p);
                if (type != PTYPE_BBT && type != PTYPE_NBT)
                    continue;
                piece.pageOffsets.push_back(offset + p);
            }
            if (m_countLayouts)
                CountLayoutTreePages(buffer + at, chunk, m_layout, piece.treePages);
            piece.pageEnds.push_back(piece.pageOffsets.size());
        }
    }

    const SourceFile& m_file;
    const uint64_t m_end;
    const size_t m_pieceBytes, m_chunkBytes;
    const uint64_t m_pieces;
    ScanTable<uint8_t> m_buffers;  // the thread's read buffer, then the scan's
    ScannedPiece m_current;        // the piece the scan has
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint64_t, ScannedPiece> m_ready;  // examined, not yet taken
    std::vector<ScannedPiece> m_spare;         // spent, their lists kept
    size_t m_held = 0;                         // bytes they hold
    uint64_t m_claimed = 0;                    // pieces given out to be examined
    uint64_t m_taken = 0;                      // pieces the scan has taken
    bool m_stop = false;
    std::thread m_thread;
};

void* AllocateScanTable(size_t bytes)
{
    if (bytes < kHugePageBytes)
        return ::operator new(bytes);
    const size_t whole = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* data = ::operator new (whole, std::align_val_t{kHugePageBytes});
    ::madvise(data, whole, MADV_HUGEPAGE);
    return data;
}

void FreeScanTable(void* data, size_t bytes)
{
    if (bytes < kHugePageBytes)
        ::operator delete(data);
    else
        ::operator delete (data, std::align_val_t{kHugePageBytes});
}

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

bool IsTreePageOf(const uint8_t* page, const PstLayout& layout)
{
    const uint8_t type = layout.PageType(page);
    if ((type != PTYPE_BBT && type != PTYPE_NBT) || layout.PageTypeRepeat(page) != type)
        return false;
    int cEnt, cEntMax, cbEnt, cLevel;
    return CheckBtPageShape(page, layout, type == PTYPE_BBT, &cEnt, &cEntMax, &cbEnt, &cLevel);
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

void CPageScanner::NoteReadFault(const SourceFile::ReadFault& fault)
{
    if (m_onReadFault)
        m_onReadFault(fault);
}

bool CPageScanner::ReadPage(uint64_t offset, uint8_t* page)
{
    SourceFile::ReadFault fault;
    if (!m_pFile)
        return false;
    if (m_pFile->ReadWhole(offset, page, PAGE_BYTES, &fault))
        return true;
    NoteReadFault(fault);
    return false;
}

void CPageScanner::StartReading()
{
    m_reader.reset();
    if (!m_pFile || !m_pFile->IsOpen())
        return;
    const auto size = static_cast<int64_t>(m_pFile->Size());
    m_reader = std::make_unique<CPieceReader>(*m_pFile, Layout(), static_cast<uint64_t>(size - size % m_nChunkSize),
                                              kReadBytes, static_cast<size_t>(m_nChunkSize), m_bCountLayouts);
}

void CPageScanner::StopReading()
{
    m_reader.reset();
}

void CPageScanner::ScanFile()
{
    if (!m_pFile || !m_pFile->IsOpen()) {
        m_reader.reset();
        return;
    }
    m_nFileSize = static_cast<int64_t>(m_pFile->Size());
    const int64_t chunks = m_nFileSize / m_nChunkSize;
    const int64_t remainder = m_nFileSize % m_nChunkSize;

    const int64_t chunksPerRead = static_cast<int64_t>(kReadBytes) / m_nChunkSize;
    bool stopped = false;
    const QString ofTotal = QStringLiteral(" of ") + QString::number(chunks * m_nChunkSize);
    const auto end = static_cast<uint64_t>(chunks * m_nChunkSize);
    std::array<uint8_t, PAGE_BYTES> page{};
    // Pieces read since StartReading serve only if the file still ends where it did.
    if (!m_reader || m_reader->End() != end || &m_reader->m_layout != &Layout() ||
        m_reader->m_countLayouts != m_bCountLayouts)
        m_reader = std::make_unique<CPieceReader>(*m_pFile, Layout(), end, kReadBytes,
                                                  static_cast<size_t>(m_nChunkSize), m_bCountLayouts);
    for (int64_t first = 0; first < chunks && !stopped; first += chunksPerRead) {
        const int64_t count = std::min(chunksPerRead, chunks - first);
        const ScannedPiece* piece = m_reader->Next();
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
            if (k == 0) {
                m_layoutTreePages[0] += piece->treePages[0];
                m_layoutTreePages[1] += piece->treePages[1];
                for (const SourceFile::ReadFault& fault : piece->faults)
                    NoteReadFault(fault);
            }
            // The chunk's trailers and B-tree pages were found with its piece;
            // only now are the walks done that say which pages to pass over.
            const auto c = static_cast<size_t>(k);
            for (size_t w = c == 0 ? 0 : piece->trailerEnds[c - 1]; w < piece->trailerEnds[c]; w += 2)
                trailerBlocks.Append(&piece->trailers[w]);
            for (size_t p = c == 0 ? 0 : piece->pageEnds[c - 1]; p < piece->pageEnds[c]; ++p) {
                if (WasWalked(piece->pageOffsets[p]))
                    continue;
                // A page the disk does not give again is passed over.
                if (ReadPage(piece->pageOffsets[p], page.data()))
                    ScanPage(page.data(), piece->pageOffsets[p]);
            }
        }
    }
    m_reader.reset();
    // The tail is scanned even after a stop, as a whole chunk would have been.
    if (remainder != 0) {
        const uint64_t offset = static_cast<uint64_t>(m_nFileSize - remainder);
        std::vector<uint8_t> tail(static_cast<size_t>(remainder));
        std::vector<SourceFile::ReadFault> faults;
        ReadPastFailures(*m_pFile, offset, tail.data(), tail.size(), faults);
        for (const SourceFile::ReadFault& fault : faults)
            NoteReadFault(fault);
        if (m_bCountLayouts)
            CountLayoutTreePages(tail.data(), tail.size(), Layout(), m_layoutTreePages);
        ScanBuffer(tail.data(), tail.size(), offset);
    }
}

void CPageScanner::ScanBuffer(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset)
{
    HarvestTrailers(buffer, byteCount, fileOffset);
    ScanPages(buffer, byteCount, fileOffset);
}

void CPageScanner::ScanPages(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset)
{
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
        ScanPage(page, fileOffset + k * PAGE_BYTES);
    }
}

void CPageScanner::ScanPage(const uint8_t* page, uint64_t offset)
{
    const PstLayout& layout = Layout();
    const uint8_t type = layout.PageType(page);
    int cEnt, cEntMax, cbEnt, cLevel;
    const bool bbt = type == PTYPE_BBT;
    const bool tree = (bbt || type == PTYPE_NBT) && CheckPage(page, &cEnt, &cEntMax, &cbEnt, &cLevel, bbt);
    if (tree)
        ++m_treePages;
    if (!m_bDeferPages) {
        HarvestPage(page);
        return;
    }
    // A page that fails the checks harvests nothing: only tree pages wait.
    if (!tree)
        return;
    m_deferredPages.Append(&offset);
    RootCandidate& newest = m_newestRoot[bbt ? 1 : 0];
    const uint64_t bid = layout.Id(ByteReader(page, PAGE_BYTES), layout.pageBidAt);
    if (cLevel > newest.level || (cLevel == newest.level && bid > newest.bid))
        newest = {offset, bid, cLevel};
}

void CPageScanner::HarvestPage(const uint8_t* page)
{
    const uint8_t type = Layout().PageType(page);
    if (type == PTYPE_BBT)
        HarvestBbtLeaf(page);
    else if (type == PTYPE_NBT)
        HarvestNbtLeaf(page, 1);
}

void CPageScanner::Reset()
{
    m_reader.reset();
    for (CRecordListFile* list :
         {&folderNids, &folderDataBids, &folderSubBids, &folderParents, &folderSources, &messageNids, &messageDataBids,
          &messageSubBids, &messageParents, &messageSources, &blockBids, &blockOffsets, &blockSizes, &walkedPages,
          &trailerBlocks, &m_deferredPages})
        list->Clear();
    m_trailerIndex = TrailerIndex{};
    m_blockIndex = BlockIndex{};
    m_walkedBits.clear();
    m_treePages = 0;
    m_layoutTreePages[0] = m_layoutTreePages[1] = 0;
    m_nameMaps.clear();
    m_bDeferPages = false;
    m_newestRoot[0] = m_newestRoot[1] = RootCandidate{};
}

bool CPageScanner::NewestRoot(bool bbt, uint64_t* offset) const
{
    const RootCandidate& newest = m_newestRoot[bbt ? 1 : 0];
    if (newest.level < 0)
        return false;
    *offset = newest.offset;
    return true;
}

void CPageScanner::HarvestDeferredPages()
{
    m_bDeferPages = false;
    CRecordListFile::Reader reader(m_deferredPages);
    std::array<uint8_t, PAGE_BYTES> page{};
    uint64_t offset;
    // The window is kept alive; the scan is past the point where it stops.
    constexpr uint64_t kPumpEvery = 4096;
    for (uint64_t n = 1; reader.ReadNext(&offset); ++n) {
        if (n % kPumpEvery == 0 && m_pfnPump)
            m_pfnPump();
        if (!WasWalked(offset) && ReadPage(offset, page.data()))
            HarvestPage(page.data());
    }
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
    ScanTable<BlockSlot> batch;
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
    ScanTable<BlockSlot> merged;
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

void CPageScanner::HarvestTrailers(const uint8_t* buffer, uint64_t byteCount, uint64_t fileOffset)
{
    FindTrailers(Layout(), buffer, byteCount, fileOffset,
                 [this](const uint64_t* record) { trailerBlocks.Append(record); });
}

bool CPageScanner::FindBlockByTrailer(uint64_t bid, uint64_t* offset, uint64_t* size) const
{
    TrailerIndex& index = m_trailerIndex;
    const uint64_t total = trailerBlocks.Count();
    if (index.merged < total) {
        // The records go straight into the table, 16 bytes each, with one
        // allocation: a large file has a trailer for every block it holds.
        const size_t kept = index.sorted.size();
        index.sorted.reserve(kept + static_cast<size_t>(total - index.merged));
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
