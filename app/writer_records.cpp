/*
 * Turns one store-writer record into a WriterRecord, leaving the byte decoding to DecodeSizeRecord
 * and DecodeStringPairRecord. An unknown code or an empty decode result gives Ignored.
 */
#include "app/writer_records.h"

#include "writers/store_writer_records.h"

WriterRecord ReadWriterRecord(uint32_t code, const QByteArray& bytes, bool enginePresent)
{
    WriterRecord record;
    // Without an engine the bytes are not decoded at all.
    if (!enginePresent)
        return record;
    if (code == CDS_STORE_SIZE) {
        if (const std::optional<int64_t> size = DecodeSizeRecord(bytes)) {
            record.kind = WriterRecord::Kind::StoreSize;
            record.storeSize = *size;
        }
    } else if (code == CDS_STRING_PAIR) {
        if (const std::optional<StoreStringPairRecord> pair = DecodeStringPairRecord(bytes)) {
            record.kind = WriterRecord::Kind::StringPair;
            record.first = pair->first;
            record.second = pair->second;
        }
    }
    return record;
}
