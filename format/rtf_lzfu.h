#pragma once
// Compressed RTF, the form in which a message keeps its RTF body: a 16-byte
// header (compressed size, raw size, magic, CRC of what follows) and, for
// "LZFu", runs of eight literals or back references into a 4 KB dictionary
// that starts with the format's fixed 207 bytes. The CRC is the format's
// (format/crc.h).
#include <cstddef>
#include <cstdint>

inline constexpr size_t RTF_HEADER_BYTES = 16;
inline constexpr uint32_t RTF_DICTIONARY_BYTES = 4096;
inline constexpr uint32_t RTF_MAGIC_COMPRESSED = 0x75465A4C;    // "LZFu"
inline constexpr uint32_t RTF_MAGIC_UNCOMPRESSED = 0x414C454D;  // "MELA"

inline constexpr char RTF_INITIAL_DICTIONARY[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
inline constexpr uint32_t RTF_INITIAL_DICTIONARY_BYTES = sizeof(RTF_INITIAL_DICTIONARY) - 1;
static_assert(RTF_INITIAL_DICTIONARY_BYTES == 207);
