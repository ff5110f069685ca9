/*
 * Exercises the MIME readers and writers through files in a QTemporaryDir that each test creates
 * for itself. A message loaded from bytes is written to disk two ways, and each file is read back
 * and compared with the message's own serialization. Sender extraction works on header text alone.
 * Attachment names are gathered from EML files: one written by hand and one built by the composer.
 * Text-file decoding is checked for line ends, NUL bytes, Latin-1 bytes, UTF-16 input and the size
 * it reports.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "writers/mime_message.h"

#include "writers/mime_composer.h"
#include "writers/mime_readers.h"
#include "writers_test_util.h"

namespace {

// A document is written to its file in large blocks: whatever its size, next
// to the block's or on either side of it, the file holds exactly the bytes
// the document is made of, written anew or over a temporary with a trailer.
TEST(MimeMessageFile, WrittenBytesAreTheDocumentAtEverySize)
{
    QTemporaryDir dir;
    const char* head = "From: a@example.com\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\n";
    // The sizes are zero, just below 65536, exactly 65536, three bytes above it, and past three
    // multiples of it with a partial tail.
    const qsizetype sizes[] = {0, 65536 - 100, 65536, 65536 + 3, 3 * 65536 + 1000};
    for (const qsizetype size : sizes) {
        QByteArray body;
        // The filler is decimal counters separated by spaces, with CRLF after every thirteenth one
        // (i % 13 == 12), so the body has real lines. Truncation then cuts the last counter so the
        // body is exactly `size` bytes; for size 0 the loop never runs.
        for (qsizetype i = 0; body.size() < size; ++i)
            body += QByteArray::number(i) + (i % 13 == 12 ? "\r\n" : " ");
        body.truncate(size);
        const auto message = MimeMessage::LoadFromBytes(head + body);
        ASSERT_TRUE(message);
        // The expected bytes come from ToBytes rather than head + body, so the files are checked
        // against the message's serialization, not against the raw input.
        const QByteArray want = message->ToBytes();
        const QString fresh = dir.filePath(QStringLiteral("new-%1.eml").arg(size));
        const QString replaced = dir.filePath(QStringLiteral("old-%1.eml").arg(size));
        ASSERT_TRUE(message->WriteNewFile(fresh)) << size;
        // The replacing write must leave the document followed directly by the trailer bytes and
        // nothing else.
        ASSERT_TRUE(message->WriteToFile(replaced, "TRAILER", true)) << size;
        QFile a(fresh), b(replaced);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), want) << size;
        EXPECT_EQ(b.readAll(), want + "TRAILER") << size;
    }
}

// The table expects encoded words to be decoded (=FC in ISO-8859-1 becomes ü) and folded lines to
// be joined. A leading line that is not a header is skipped, a quoted display name is kept with
// its quotes, and an empty result is returned when there is no From.
TEST(GetSenderFromHeaders, ReadsTheFromOfTransportHeaders)
{
    struct Case {
        const char* name;
        QString headers;
        QString sender;
    } cases[] = {
        {"empty", QString(), QString()},
        {"no From", QStringLiteral("To: a@b.c\r\nSubject: x\r\n"), QString()},
        {"quoted display name", QStringLiteral("From: \"Doe, John\" <john@x.com>\r\n"),
         QStringLiteral("\"Doe, John\" <john@x.com>")},
        {"encoded word", QStringLiteral("Subject: s\r\nFrom: =?iso-8859-1?q?J=FCrgen?= <j@x.de>\r\n"),
         QStringLiteral("Jürgen <j@x.de>")},
        {"version line first", QStringLiteral("Microsoft Mail Internet Headers Version 2.0\r\nFrom: A <a@x.com>\r\n"),
         QStringLiteral("A <a@x.com>")},
        {"characters above 0xFF as UTF-8", QStringLiteral("From: 中 Name <z@x.cn>"),
         QStringLiteral("中 Name <z@x.cn>")},
        {"folded", QStringLiteral("From: Long Name\r\n <long@x.com>\r\n"), QStringLiteral("Long Name <long@x.com>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSenderFromHeaders(c.headers), c.sender) << c.name;
}

TEST(GetEmlAttachmentNames, AppendsNamedAttachmentsInOrder)
{
    QTemporaryDir dir;
    const QString eml = dir.filePath("doc.eml");
    // The unnamed attachment is expected to be skipped. The quoted filename containing a semicolon
    // must be returned whole. The attached message is listed by its own filename, while hidden.txt
    // inside it is not expected to appear.
    WriteBytes(eml,
               "From: a@b.c\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
               "--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
               "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nnoname\r\n"
               "--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"My Report; v2.pdf\""
               "\r\n\r\nx\r\n"
               "--B\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=inner.eml\r\n\r\n"
               "Subject: inner\r\nContent-Type: multipart/mixed; boundary=\"C\"\r\n\r\n--C\r\n"
               "Content-Type: text/plain; name=hidden.txt\r\n\r\nh\r\n--C--\r\n"
               "--B--\r\n");
    // The vector starts non-empty so the test shows that names are appended after "kept" rather
    // than replacing it.
    std::vector<QString> names = {QStringLiteral("kept")};
    GetEmlAttachmentNames(eml, names);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("kept"), QStringLiteral("My Report; v2.pdf"),
                                           QStringLiteral("inner.eml")}));

    // A file that does not exist adds nothing and leaves the three names already collected.
    GetEmlAttachmentNames(dir.filePath("missing.eml"), names);
    EXPECT_EQ(names.size(), 3u);
}

TEST(GetEmlAttachmentNames, NamesOfAComposedDocument)
{
    QTemporaryDir dir;
    MimeComposeRequest r;
    r.folder = dir.path();
    r.bodyFile = dir.filePath("b.txt");
    r.plainBody = true;
    WriteBytes(r.bodyFile, "text");
    WriteBytes(dir.filePath("1"), "1");
    WriteBytes(dir.filePath("2"), "2");
    // Both attachments share one filename, and both must be listed in order, with no
    // deduplication.
    r.attachments.Append(QStringLiteral("image/png"), QStringLiteral("image001.png"), dir.filePath("1"), {});
    r.attachments.Append(QStringLiteral("image/png"), QStringLiteral("image001.png"), dir.filePath("2"), {});
    const MimeComposeResult result = BuildMimeMessage(r);
    ASSERT_TRUE(result.ok);
    std::vector<QString> names;
    GetEmlAttachmentNames(result.path, names);
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("image001.png"), QStringLiteral("image001.png")}));
}

TEST(ReadTextFile, LongerReadingWins)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"8-bit lines", "a\r\nb\r\nc\r\n", QStringLiteral("abc")},
        {"UTF-16 lines keep CR", Utf16Le(QStringLiteral("a\r\nb\r\nc\r\n")), QStringLiteral("a\rb\rc\r")},
        {"empty", QByteArray(), QString()},
        {"NUL cuts its line", QByteArray("ab\0cd\r\nef\nlone\rcr", 18), QStringLiteral("abeflone\rcr")},
        {"8-bit bytes are Latin-1 characters", "caf\xe9", QStringLiteral("café")},
        {"UTF-16 with an odd last byte", Utf16Le(QStringLiteral("wide text")) + "x", QStringLiteral("wide text")},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath("t.txt");
        WriteBytes(path, c.bytes);
        // The size starts as a sentinel so each case proves the reported size is overwritten with
        // the file's byte count, including 0 for the empty file.
        uint32_t size = 12345;
        EXPECT_EQ(ReadTextFile(path, &size), c.text) << c.name;
        EXPECT_EQ(size, uint32_t(c.bytes.size())) << c.name;
    }
    // For a missing file both readers return an empty string and leave the size untouched at 77.
    uint32_t size = 77;
    EXPECT_EQ(ReadTextFile(dir.filePath("missing"), &size), QString());
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(ReadTextFile8Bit(dir.filePath("missing"), &size), QString());
    EXPECT_EQ(size, 77u);
}

}  // namespace
