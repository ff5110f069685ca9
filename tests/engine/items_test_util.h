#pragma once
// Helpers of the item listing and opening tests: property lists built in
// memory, and recorders for the sinks and the MIME services.
#include <QFile>
#include <QString>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "engine/pst_engine.h"
#include "format/prop_types.h"
#include "platform/filetime.h"

namespace items {

inline QByteArray Utf16(const QString& text)
{
    QByteArray b;
    for (QChar c : text) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

inline QByteArray Le(uint64_t value, int width)
{
    QByteArray b;
    for (int i = 0; i < width; ++i)
        b.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    return b;
}

// Compressed RTF as a writer of literals only would store it, ending with the
// end reference.
inline QByteArray LzfuLiterals(const QByteArray& rtf)
{
    QByteArray data;
    int pos = 207;
    qsizetype i = 0;
    bool ended = false;
    while (!ended) {
        uint8_t control = 0;
        QByteArray tokens;
        for (int bit = 0; bit < 8; ++bit) {
            if (i < rtf.size()) {
                tokens.append(rtf[i++]);
                pos = (pos + 1) % 4096;
            } else {
                control |= static_cast<uint8_t>(1u << bit);
                const uint16_t word = static_cast<uint16_t>(pos << 4);
                tokens.append(static_cast<char>(word >> 8)).append(static_cast<char>(word & 0xFF));
                ended = true;
                break;
            }
        }
        data.append(static_cast<char>(control)).append(tokens);
    }
    return Le(data.size() + 12, 4) + Le(rtf.size(), 4) + QByteArray("LZFu") + Le(0, 4) + data;
}

// A little-endian value of the bytes at offset.
inline uint64_t ReadLe(const QByteArray& bytes, qsizetype offset, int width)
{
    uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return v;
}

inline void Add(CPropList& props, uint16_t id, uint16_t type, const QByteArray& bytes)
{
    props.AppendValue(id, type, reinterpret_cast<const uint8_t*>(bytes.constData()),
                      static_cast<uint32_t>(bytes.size()));
}
inline void AddText(CPropList& props, uint16_t id, const QString& text)
{
    Add(props, id, PT_UNICODE, Utf16(text));
}
inline void AddInt(CPropList& props, uint16_t id, uint32_t value)
{
    Add(props, id, PT_LONG, Le(value, 4));
}
inline void AddTime(CPropList& props, uint16_t id, uint64_t fileTime)
{
    Add(props, id, PT_SYSTIME, Le(fileTime, 8));
}

inline uint64_t FileTime(int year, int month, int day, int hour = 0, int minute = 0)
{
    CalendarTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    return UtcToFileTime(t);
}

// Dates of the listing form are local time: the tests read them in UTC.
struct UtcZone {
    UtcZone()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

class ItemListRecorder : public IItemListSink {
public:
    std::vector<ItemRow> rows;
    std::vector<QString> cards;
    int batches = 0;
    int clears = 0;
    void ClearRows() override
    {
        rows.clear();
        ++clears;
    }
    void AddRows(const std::vector<ItemRow>& batch) override
    {
        rows.insert(rows.end(), batch.begin(), batch.end());
        ++batches;
    }
    void ResetCards() override { cards.clear(); }
    void AddCard(const QString& text) override { cards.push_back(text); }
};

class CalendarRecorder : public ICalendarSink {
public:
    struct Entry {
        uint64_t start, end;
        QString description;
        uint32_t color;
        bool recurring = false;
        AppointmentRecurrence recurrence;
    };
    std::vector<Entry> entries;
    std::vector<uint64_t> dates;
    void AddAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef) override
    {
        entries.push_back({startUtc, endUtc, description, colorRef, false, {}});
    }
    void AddRecurringAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef,
                                 const AppointmentRecurrence& recurrence) override
    {
        entries.push_back({startUtc, endUtc, description, colorRef, true, recurrence});
    }
    void SetDate(uint64_t utc) override { dates.push_back(utc); }
};

class PreviewRecorder : public IPreviewSink {
public:
    QString page, rtf, to, details;
    std::vector<QString> attachments;
    int calls = 0;
    void ShowPage(const QString& path) override { page = path, ++calls; }
    void ShowRtfBody(const QString& path) override { rtf = path, ++calls; }
    void ShowAttachments(const std::vector<QString>& names) override { attachments = names, ++calls; }
    void SetTo(const QString& text) override { to = text, ++calls; }
    void SetItemDetails(const QString& text) override { details = text, ++calls; }
};

// Records every composition (embedded ones first, as they are made) and
// writes a small document so that callers see a real file.
class MimeRecorder : public IMimeServices {
public:
    struct Composed {
        MimeComposeRequest request;
        QByteArray body;                          // the body's bytes at composition time
        std::vector<QByteArray> attachmentBytes;  // as the composer takes them
        QString path;
    };
    std::vector<Composed> composed;
    QString headerFrom;  // what SenderFromHeaders answers
    bool fail = false;   // answer as a composer that could not write the document
    std::vector<QString> headersAsked;

    MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request) override
    {
        Composed c;
        c.request = request;
        // As the composer does: the body's bytes when they are at hand.
        c.body = request.bodyBytes.isNull() ? ReadAll(request.bodyFile) : request.bodyBytes;
        // What the composer takes of each: its bytes when the set keeps them.
        const CAttachmentSet& set = request.attachments;
        for (size_t i = 0; i < set.Count(); ++i)
            c.attachmentBytes.push_back(set.FileBytes(i).isNull() ? ReadAll(set.m_filePaths[i]) : set.FileBytes(i));
        if (fail) {
            composed.push_back(c);
            return {request.bodyFile, false, int(request.attachments.Count())};
        }
        c.path = request.folder + QStringLiteral("doc%1.mht").arg(composed.size());
        QFile out(c.path);
        out.open(QIODevice::WriteOnly);
        out.write("Subject: " + request.subject.toUtf8() + "\r\n\r\n" + c.body);
        composed.push_back(c);
        return {c.path, true, 0};
    }
    QString SenderFromHeaders(const QString& headers) override
    {
        headersAsked.push_back(headers);
        return headers.contains(QLatin1String("From:")) ? headerFrom : QString();
    }
    static QByteArray ReadAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace items
