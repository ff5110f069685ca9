/*
 * Parses an in-memory compound-file image into a flat list of named streams for tests. The
 * constructor runs Load once. Load checks the header, gathers the FAT from the sector numbers in
 * the header, follows FAT chains to read the directory and the mini-FAT, then walks the directory
 * entries. The root entry supplies the mini stream; each stream entry takes its bytes from the
 * mini-FAT or the FAT according to its size. All reads go through U32, U16 or Chain, which end
 * chains or return zero for out-of-range offsets instead of reading past the buffer.
 */
#pragma once
// Just enough of a compound-file reader for tests to take the streams out of
// sample MSG files: FAT and mini-FAT chains, the directory, all bounds-checked.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class CompoundFile {
public:
    struct Stream {
        QString name;
        QByteArray data;
    };

    explicit CompoundFile(const QByteArray& bytes) : m_bytes(bytes) { m_ok = Load(); }
    bool ok() const { return m_ok; }
    // Every stream in the file, in directory order (nested storages included).
    const std::vector<Stream>& streams() const { return m_streams; }

private:
    static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;

    // Little-endian read; an out-of-range offset yields kEndOfChain, so any chain reaching it
    // stops.
    uint32_t U32(qsizetype at) const
    {
        if (at < 0 || at + 4 > m_bytes.size())
            return kEndOfChain;
        const auto* p = reinterpret_cast<const uint8_t*>(m_bytes.constData() + at);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // Returns 0 out of range; as the sector shift that gives a size of 1, which fails the 512/4096
    // check.
    uint16_t U16(qsizetype at) const
    {
        if (at < 0 || at + 2 > m_bytes.size())
            return 0;
        return uint16_t(uint8_t(m_bytes[at]) | uint8_t(m_bytes[at + 1]) << 8);
    }

    // Appends whole sectors of area along fat links from start; areaOffset skips the header slot
    // (sector size for the file, 0 for the mini stream). Example: start 3, 512-byte sectors,
    // offset 512 reads bytes 2048 to 2559 first.
    QByteArray Chain(uint32_t start, const std::vector<uint32_t>& fat, const QByteArray& area, qsizetype sectorSize,
                     qsizetype areaOffset) const
    {
        QByteArray out;
        // Stops at any link that does not index fat, and after fat.size()+1 steps, so a cyclic
        // chain cannot loop forever.
        for (uint32_t s = start, steps = 0; s < fat.size() && steps <= fat.size(); s = fat[s], ++steps) {
            const qsizetype at = areaOffset + qsizetype(s) * sectorSize;
            // A sector running past the area ends the chain; no partial sector is appended.
            if (at + sectorSize > area.size())
                break;
            out.append(area.constData() + at, sectorSize);
        }
        return out;
    }

    bool Load()
    {
        if (m_bytes.size() < 512 || !m_bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
            return false;
        // Sizes are stored as shifts: 9 gives 512-byte sectors, 12 gives 4096.
        const qsizetype sector = qsizetype(1) << U16(0x1E);
        const qsizetype miniSector = qsizetype(1) << U16(0x20);
        if (sector != 512 && sector != 4096)
            return false;
        const uint32_t miniCutoff = U32(0x38);
        std::vector<uint32_t> fatSectors;
        // The header holds 109 FAT sector numbers; values from 0xFFFFFFFA up are markers, not
        // sectors.
        for (int i = 0; i < 109; ++i) {
            const uint32_t s = U32(0x4C + 4 * i);
            if (s < 0xFFFFFFFA)
                fatSectors.push_back(s);
        }
        std::vector<uint32_t> fat;
        for (uint32_t s : fatSectors) {
            // Sector n starts at (n + 1) * sector because the header fills the first sector-sized
            // slot.
            const qsizetype at = sector + qsizetype(s) * sector;
            for (qsizetype i = 0; i < sector / 4 && at + 4 * i + 4 <= m_bytes.size(); ++i)
                fat.push_back(U32(at + 4 * i));
        }
        const QByteArray directory = Chain(U32(0x30), fat, m_bytes, sector, sector);
        const QByteArray miniFatBytes = Chain(U32(0x3C), fat, m_bytes, sector, sector);
        std::vector<uint32_t> miniFat;
        for (qsizetype i = 0; i + 4 <= miniFatBytes.size(); i += 4) {
            const auto* p = reinterpret_cast<const uint8_t*>(miniFatBytes.constData() + i);
            miniFat.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        }
        QByteArray miniStream;
        // Entries are 128 bytes each; a trailing partial entry is ignored.
        for (qsizetype e = 0; e + 128 <= directory.size(); e += 128) {
            const QByteArray entry = directory.mid(e, 128);
            // A non-loading view lets the bounds-checked readers take fields at entry-relative
            // offsets.
            CompoundFile view(entry, true);
            const uint8_t type = uint8_t(entry[0x42]);
            const uint16_t nameBytes = view.U16(0x40);
            // The length field counts UTF-16 bytes including the terminator, capped at 64; 12
            // gives 5 characters, 0 gives an empty name.
            const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(entry.constData()),
                                                    qMax(0, qMin<int>(nameBytes, 64) / 2 - 1));
            const uint32_t start = view.U32(0x74);
            const uint32_t size = view.U32(0x78);
            // The mini stream comes from the type 5 entry, so it must precede small streams in
            // directory order or they read from an empty mini stream.
            if (type == 5) {
                miniStream = Chain(start, fat, m_bytes, sector, sector).left(size);
            } else if (type == 2) {
                // Streams below the cutoff are mini sectors addressed from offset 0 of the mini
                // stream; both paths are trimmed to the recorded size because chains return whole
                // sectors.
                QByteArray data = size < miniCutoff ? Chain(start, miniFat, miniStream, miniSector, 0)
                                                    : Chain(start, fat, m_bytes, sector, sector);
                m_streams.push_back({name, data.left(size)});
            }
        }
        return true;
    }

    // Skips Load so views made inside Load do not recurse; m_ok stays false.
    CompoundFile(const QByteArray& bytes, bool) : m_bytes(bytes) {}

    QByteArray m_bytes;
    bool m_ok = false;
    std::vector<Stream> m_streams;
};
