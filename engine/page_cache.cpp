#include "page_cache.h"

#include <algorithm>
#include <cstring>

bool BtreePageCache::Read(const SourceFile& file, uint64_t offset, uint8_t* out, size_t size,
                          SourceFile::ReadFault* fault)
{
    const uint64_t start = offset / kWindowBytes * kWindowBytes;
    // A range that leaves its window (an unaligned offset from a damaged
    // entry) is read as it is, outside the cache.
    if (size > kWindowBytes || offset - start > kWindowBytes - size)
        return file.ReadWhole(offset, out, size, fault);
    auto it = m_windows.find(start);
    if (it == m_windows.end()) {
        auto window = std::make_unique<uint8_t[]>(kWindowBytes);
        // A window the disk did not give whole is not kept: its zeros are no
        // pages. The page may still lie outside the part that failed: before
        // it, its bytes are in; on it, a read of its own would only fail again
        // (slowly, on a failing disk); after it, it is read on its own.
        SourceFile::ReadFault failed;
        if (!file.ReadWhole(start, window.get(), kWindowBytes, &failed)) {
            if (offset + size <= failed.offset) {
                std::memcpy(out, window.get() + (offset - start), size);
                return true;
            }
            if (offset <= failed.offset) {
                if (fault)
                    *fault = failed;
                return false;
            }
            return file.ReadWhole(offset, out, size, fault);
        }
        if (m_windows.size() >= kMaxWindows)
            m_windows.clear();
        it = m_windows.emplace(start, std::move(window)).first;
    }
    std::memcpy(out, it->second.get() + (offset - start), size);
    return true;
}

bool BlockReadWindow::Read(const SourceFile& file, uint64_t offset, uint8_t* out, size_t size,
                           SourceFile::ReadFault* fault)
{
    const auto inWindow = [&] {
        return m_valid != 0 && offset >= m_start && offset - m_start <= m_valid && size <= m_valid - (offset - m_start);
    };
    if (size == 0 || size > kMaxSpan)
        return file.ReadWhole(offset, out, size, fault);
    if (inWindow()) {
        std::memcpy(out, m_bytes.get() + (offset - m_start), size);
        m_used = true;
        return true;
    }
    if (m_valid != 0)
        m_span = m_used ? std::min(m_span * 2, kMaxSpan) : kPageBytes;
    if (!m_bytes)
        m_bytes = std::make_unique<uint8_t[]>(kMaxSpan + kPageBytes);
    // From the page that holds the offset, at least to the end of the block.
    const uint64_t start = offset / kPageBytes * kPageBytes;
    const size_t want = std::max(m_span, static_cast<size_t>(offset - start) + size);
    const int64_t got = file.ReadAt(start, m_bytes.get(), want);
    m_start = start;
    // Only the bytes read from the start on: what follows a failed read is
    // zeros, never data.
    m_valid = got > 0 ? static_cast<size_t>(got) : 0;
    m_used = false;
    // Bytes the window did not get (the end of the file, a read error) are
    // asked for on their own, so the result is what a read of the block alone
    // gives.
    if (inWindow()) {
        std::memcpy(out, m_bytes.get() + (offset - m_start), size);
        return true;
    }
    return file.ReadWhole(offset, out, size, fault);
}
