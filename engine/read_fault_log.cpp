/*
 * Folds each failed read into the page it lies in and keeps runs of adjacent bad pages as one
 * stretch, so Areas counts damaged regions, not reads.
 */
#include "engine/read_fault_log.h"

#include "format/pst_layout.h"

void ReadFaultLog::Note(const SourceFile::ReadFault& fault)
{
    ++m_reads;
    if (!m_first)
        m_first = fault;
    const uint64_t page = fault.offset / PAGE_BYTES;
    // The stretch that starts after the page, and the one before it.
    auto next = m_stretches.upper_bound(page);
    if (next != m_stretches.begin()) {
        const auto before = std::prev(next);
        if (page < before->second)
            return;  // already known
        // A page right after a stretch extends it and closes any gap to the next: [3,5) and [6,8)
        // with page 5 become [3,8).
        if (page == before->second) {
            before->second = page + 1;
            if (next != m_stretches.end() && next->first == page + 1) {
                before->second = next->second;
                m_stretches.erase(next);
            }
            return;
        }
    }
    if (next != m_stretches.end() && next->first == page + 1) {
        const uint64_t end = next->second;
        // Map keys cannot change in place, so a stretch starting one page later is re-inserted to
        // start at this page.
        m_stretches.erase(next);
        m_stretches.emplace(page, end);
        return;
    }
    if (m_stretches.size() >= kMaxStretches) {
        ++m_unkept;
        return;
    }
    m_stretches.emplace(page, page + 1);
}

void ReadFaultLog::Clear()
{
    m_stretches.clear();
    m_unkept = 0;
    m_reads = 0;
    m_first.reset();
}
