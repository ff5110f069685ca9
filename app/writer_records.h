#pragma once
// The records the store writer sends back while it writes: the current size
// of the store (for the split check) and a pair of strings that are only
// collected. This reads one record; the frame applies the result.
#include <QByteArray>
#include <QString>
#include <cstdint>

struct WriterRecord {
    enum class Kind { Ignored, StoreSize, StringPair };
    Kind kind = Kind::Ignored;
    int64_t storeSize = 0;  // StoreSize: bytes written so far
    QString first;          // StringPair: the text at byte 0
    QString second;         // StringPair: the text at byte 600
};

// A store size (code 3, exactly 8 bytes) or a string pair (code 4, exactly
// 1200 bytes); anything else, or any record with no engine to receive it, is
// ignored. Each string is read up to its first NUL and never past its
// 300-unit field, so a field without a NUL cannot run into the next.
WriterRecord ReadWriterRecord(uint32_t code, const QByteArray& bytes, bool enginePresent);
