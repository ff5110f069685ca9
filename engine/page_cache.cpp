#include "page_cache.h"

#include <algorithm>
#include <cstring>

bool BtreePageCache::Read(const SourceFile& file, uint64_t offset, uint8_t* out, size_t size)
{
    const uint64_t start = offset / kWindowBytes * kWindowBytes;
    // A range that leaves its window (an unaligned offset from a damaged
    // entry) is read as it is, outside the cache.
    if (size > kWindowBytes || offset - start > kWindowBytes - size)
        return file.ReadAt(offset, out, size) >= 0;
    auto it = m_windows.find(start);
    if (it == m_windows.end()) {
        auto window = std::make_unique<uint8_t[]>(kWindowBytes);
        if (file.ReadAt(start, window.get(), kWindowBytes) < 0) {
            std::memset(out, 0, size);
            return false;
        }
        if (m_windows.size() >= kMaxWindows)
            m_windows.clear();
        it = m_windows.emplace(start, std::move(window)).first;
    }
    std::memcpy(out, it->second.get() + (offset - start), size);
    return true;
}
