#pragma once
// RTF bodies in the compressed form a message keeps them in (the LZFu form of
// [MS-OXRTFCP]): a 16-byte header (compressed size, raw size, "LZFu", CRC)
// and runs of eight literals or back references into a 4 KB dictionary that
// starts with the format's fixed 207 bytes.
#include <QByteArray>

QByteArray CompressRtf(const QByteArray& rtf);
