#pragma once
// Compressed RTF ([MS-OXRTFCP]): the form in which a message keeps its RTF body
// (property 0x1009).
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

struct RtfStreamInfo {
    uint32_t cbSize = 0;         // bytes after the size field, as the header says
    uint32_t rawSize = 0;        // decompressed size, as the header says
    bool compressed = false;     // "LZFu"; false for "MELA"
    bool crcMatches = false;     // the header's CRC equals that of the data present
    bool endMarkerSeen = false;  // LZFu data ended with its end reference
    uint32_t bracesAdded = 0;    // groups closed because the stream was cut short
    bool cut = false;            // decoding stopped at the caller's limit
};

// Decodes a compressed-RTF stream held in memory. Decoding runs to the end
// reference; when the data stops before it, what was decoded is kept and its
// open groups are closed. Fails on a short or unknown header and when the
// result is empty or does not start with "{\rtf", so that a damaged stream
// never hides another body. The CRC is reported, not enforced: a recovered
// stream with a bad CRC may still hold the text. A stream that decodes to
// more than 256 MB fails; with a limit above zero, decoding stops after limit
// bytes instead, and they are kept as those of a stream cut short are.
bool DecompressRtfBytes(const uint8_t* data, size_t count, QByteArray* out, RtfStreamInfo* info = nullptr,
                        qsizetype limit = 0);

// The same, written to a new file as decoded (no line-end translation: a CR LF
// expansion would corrupt \bin data); the bytes written also go to written
// when it is given. Nothing is left at path on failure.
bool DecompressRtf(const uint8_t* data, size_t count, const QString& path, QByteArray* written = nullptr,
                   qsizetype limit = 0);

// The CRC of [MS-OXRTFCP] (CRC-32 table, start 0, no final inversion), for
// writers and tests.
uint32_t RtfCompressedCrc(const uint8_t* data, size_t count);

// The 207 bytes every LZFu dictionary starts with.
QByteArray RtfInitialDictionary();
