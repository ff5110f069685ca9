#pragma once
// Small helpers shared by the engine's tests.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>

#include "tests/support/private_samples.h"

// The sample folder: this program's own copy of the shared one.
inline QString TestDataDir()
{
    return PrivateTestData();
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline void PutLe(QByteArray& b, int offset, uint64_t value, int width)
{
    if (b.size() < offset + width)
        b.resize(offset + width, '\0');
    for (int i = 0; i < width; ++i)
        b[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Readable failure messages for Qt strings.
#include <ostream>
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
