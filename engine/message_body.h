#pragma once
// Body files of one message and the charset names they are composed with.
#include <QString>
#include <cstdint>

class CPropList;

// The MIME charset name of a Windows code page ("windows-1252", "shift_jis",
// "utf-8" ...); windows-1252 for 0 and for pages without a MIME name.
QString CodePageCharset(uint32_t codePage);

// Writes a body property to path and returns the path: the value's bytes
// unchanged, or, for a value kept in a spill file, the spill file itself (its
// path is returned instead). Empty when the property is missing or empty, its
// spill file unreadable, or the file cannot be written. size gets the file's
// length and utf16 whether it holds UTF-16LE units; written, when given, the
// bytes written from memory, or the spill file's bytes when it is small
// enough to be read whole (null for a larger one). With unwritten also given,
// a body whose bytes are at hand is not written: the path returned names a
// file still to be made from those bytes (unwritten true), should anyone
// need the file itself.
QString WriteBodyFile(const CPropList& props, uint16_t id, const QString& path, uint64_t* size, bool* utf16,
                      QByteArray* written = nullptr, bool* unwritten = nullptr);

// The whole content of a regular file of at most limit bytes; null when the
// file cannot be opened, is larger, or could not be read whole. size, when
// given, gets the file's length (0 when it could not be looked at).
QByteArray ReadSmallFile(const QString& path, int64_t limit, uint64_t* size = nullptr);

// Decompresses the compressed RTF of the property (PT_BINARY only) into path;
// written, when given, gets the bytes written.
bool WriteRtfBody(const CPropList& props, uint16_t id, const QString& path, QByteArray* written = nullptr);
