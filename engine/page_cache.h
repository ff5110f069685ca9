#pragma once
// B-tree pages of the source file kept in memory once read, so that the walk
// from a root to a leaf, which every block and node lookup makes, reads the
// file only the first time a page is needed.
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "platform/source_file.h"

class BtreePageCache {
public:
    // Copies the bytes [offset, offset + size) of file into out, from the
    // cached window that holds them or after reading that window. Bytes past
    // the end of the file read as zeros. False when the file could not be
    // read whole there (fault says where it stopped): the zeros in out are
    // then no page.
    bool Read(const SourceFile& file, uint64_t offset, uint8_t* out, size_t size,
              SourceFile::ReadFault* fault = nullptr);
    void Clear()
    {
        m_windows.clear();
        bbtLeaf = LeafHint{};
    }

    // The leaf page the last walk of the block tree from root reached, and
    // the keys [lo, hi) for which that walk takes the same way: a lookup of
    // such a key starts at the leaf. Kept here as it is only as good as the
    // pages it was taken from.
    struct LeafHint {
        bool valid = false;
        uint64_t root = 0;
        uint64_t lo = 0;
        uint64_t hi = 0;
        uint64_t leaf = 0;
        bool Covers(uint64_t rootOffset, uint64_t key) const
        {
            return valid && root == rootOffset && key >= lo && key < hi;
        }
    };
    LeafHint bbtLeaf;

    // Windows are this large and start at multiples of it; pages that lie
    // side by side come in with one read.
    static constexpr size_t kWindowBytes = 4096;
    // At most this many windows (16 MB) are kept; past that the cache starts
    // over, which only costs reads again.
    static constexpr size_t kMaxWindows = 4096;

private:
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> m_windows;
};

// Blocks of the source file read through one window of the file: blocks that
// lie close together (the blocks of one message, the messages of a folder
// written one after another, the data blocks of a large value) come in with
// one read. The window doubles while reads keep landing in it and falls back
// to one page when a read finds nothing there, so scattered reads cost about
// what reading each block alone costs.
class BlockReadWindow {
public:
    // Copies the bytes [offset, offset + size) of file into out, as
    // SourceFile::ReadWhole would: what lies past the end of the file reads
    // as zeros, and false (fault says where) when a read within it failed.
    bool Read(const SourceFile& file, uint64_t offset, uint8_t* out, size_t size,
              SourceFile::ReadFault* fault = nullptr);
    void Clear()
    {
        m_valid = 0;
        m_span = kPageBytes;
        m_used = false;
    }

    static constexpr size_t kPageBytes = 4096;
    static constexpr size_t kMaxSpan = 64 * 1024;

private:
    std::unique_ptr<uint8_t[]> m_bytes;  // kMaxSpan + kPageBytes once allocated
    uint64_t m_start = 0;                // file offset of m_bytes[0]
    size_t m_valid = 0;                  // bytes really read from there
    size_t m_span = kPageBytes;          // how much the next window reads
    bool m_used = false;                 // a read was served from the window
};
