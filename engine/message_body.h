#pragma once
// Body files of one message and the charset names they are composed with.
#include <QString>
#include <cstdint>

class CPropList;

// The MIME charset name of a Windows code page ("windows-1252", "shift_jis",
// "utf-8" ...); windows-1252 for 0 and for pages without a MIME name.
QString CodePageCharset(uint32_t codePage);

// The file of a body property: its spill file when the value has one, else
// path. Empty when the property is missing or empty or its spill file
// unreadable. size gets the body's length and utf16 whether it holds UTF-16LE
// units; bytes the body's bytes when they are at hand (null for a spill file
// too large to read whole). Nothing is written here: unwritten tells that the
// file is not made yet, and whoever needs the file itself makes it from bytes.
QString BodyFile(const CPropList& props, uint16_t id, const QString& path, uint64_t* size, bool* utf16,
                 QByteArray* bytes, bool* unwritten);

// The whole content of a regular file of at most limit bytes; null when the
// file cannot be opened, is larger, or could not be read whole. size, when
// given, gets the file's length (0 when it could not be looked at).
QByteArray ReadSmallFile(const QString& path, int64_t limit, uint64_t* size = nullptr);

// Decompresses the compressed RTF of the property (PT_BINARY only) into path;
// written, when given, gets the bytes written. A limit above zero stops the
// decoding after that many bytes (DecompressRtfBytes).
bool WriteRtfBody(const CPropList& props, uint16_t id, const QString& path, QByteArray* written = nullptr,
                  qsizetype limit = 0);
