#pragma once
// The reads of the source that the disk did not give (bad sectors), kept so
// that a scan can say how much of the file it could not read: what lay there
// (B-tree pages, and the items and folders they list) may be missing.
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/source_file.h"

class ReadFaultLog {
public:
    void Note(const SourceFile::ReadFault& fault);
    void Clear();
    // Stretches of the file that could not be read: failed reads in one page
    // or in pages side by side make one.
    uint64_t Areas() const { return static_cast<uint64_t>(m_stretches.size()) + m_unkept; }
    bool Empty() const { return !m_first.has_value(); }
    // Failed reads noted, the same place read again included: a count that
    // grew over a step says that the step met one.
    uint64_t Reads() const { return m_reads; }
    // The first read that failed.
    const std::optional<SourceFile::ReadFault>& First() const { return m_first; }

private:
    // A disk failing everywhere but every other page would otherwise keep a
    // stretch for each; past this, new ones are only counted.
    static constexpr size_t kMaxStretches = size_t{1} << 16;
    std::map<uint64_t, uint64_t> m_stretches;  // first page -> page after the last
    uint64_t m_unkept = 0;
    uint64_t m_reads = 0;
    std::optional<SourceFile::ReadFault> m_first;
};
