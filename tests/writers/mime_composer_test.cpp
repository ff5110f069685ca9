/*
 * Exercises BuildMimeMessage, which turns a MimeComposeRequest of header texts, a body taken from
 * a file or from bytes, and a set of attachments into a MIME document written into the request's
 * folder. Each test fills a request starting from htmlRequest, composes, then reads the document
 * back with GMime through ParsedDocument and the shared helpers, with the project's MimeMessage
 * reader, and at times with Python's email module, so the written bytes must satisfy all three.
 * Further tests cover CleanHeaderValue, the reader's bound on multipart nesting, failures that
 * leave no document, and CAttachmentSet's cap on attachment bytes kept in memory.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <cstring>

#include <glib.h>

#include "tests/platform/env_guard.h"
#include "writers/mime_composer.h"
#include "writers/mime_message.h"
#include "writers_test_util.h"

namespace {

class ComposerTest : public ::testing::Test {
protected:
    // Ends in '/', since the composed document's path is checked to start with it.
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }

    // Writes bytes to name in the temporary directory and returns the path, for body files and
    // attachment data files alike.
    QString file(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        WriteBytes(path, bytes);
        return path;
    }

    MimeComposeRequest htmlRequest()
    {
        MimeComposeRequest r;
        r.folder = folder();
        r.bodyFile = file(QStringLiteral("body.html"), "<html><body><p>Hi</p></body></html>");
        r.to = QStringLiteral("Jane<jane@x.com>");
        r.from = QStringLiteral("John<john@x.com>");
        r.subject = QStringLiteral("Subject");
        return r;
    }

    // Composed documents end in .mht; counting them shows whether a failed build left one behind.
    QStringList documents() const { return QDir(m_dir.path()).entryList({QStringLiteral("*.mht")}, QDir::Files); }

    QTemporaryDir m_dir;
};

TEST_F(ComposerTest, DocumentStructureAndAttachments)
{
    MimeComposeRequest r = htmlRequest();
    // Holds a NUL, bytes 0x01, 0x02 and 0xff; sizeof minus one drops only the literal's own
    // trailing NUL, so the file carries raw binary that base64 must bring back byte for byte.
    static const char kPdf[] = "%PDF-1.4 \x00\x01\x02\xff binary";
    const QByteArray pdf(kPdf, sizeof(kPdf) - 1);
    // Data files carry GUID names; the names from the item are display names only.
    r.attachments.Append(QStringLiteral("application/pdf"), QStringLiteral("My Report; v2.pdf"),
                         file(QStringLiteral("{A}.Bin"), pdf), QString());
    r.attachments.Append(QStringLiteral("application/pdf"), QStringLiteral("Résumé final (2).pdf"),
                         file(QStringLiteral("{B}.Bin"), "second"), QStringLiteral("<id2@x>"));
    // An empty type must come out as application/octet-stream, and a name with '../' must stay a
    // file-name parameter, never a path on disk.
    r.attachments.Append(QString(), QStringLiteral("../../evil.txt"), file(QStringLiteral("{C}.Bin"), "third"),
                         QStringLiteral("id3@x"));
    const MimeComposeResult result = BuildMimeMessage(r);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.attachmentsLeftOut, 0);
    EXPECT_TRUE(result.path.startsWith(folder()));
    // The document's own file name is a GUID in braces, upper-case hex in groups of 8-4-4-4-12,
    // followed by .mht.
    EXPECT_TRUE(QFileInfo(result.path)
                    .fileName()
                    .contains(QRegularExpression(
                        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\\.mht$"))));

    ParsedDocument doc(result.path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    EXPECT_TRUE(doc.crlfOnly());
    GMimeObject* root = doc.root();
    EXPECT_EQ(MediaType(root), QStringLiteral("multipart/mixed"));
    // One body part followed by the three attachments, in the order appended.
    ASSERT_EQ(ChildCount(root), 4);

    GMimeObject* body = Child(root, 0);
    EXPECT_EQ(MediaType(body), QStringLiteral("text/html"));
    // The HTML body goes quoted-printable, while every attachment below goes base64.
    EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(body)), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    EXPECT_EQ(DecodedContent(body), QByteArray("<html><body><p>Hi</p></body></html>"));

    // Expected per attachment: the first had no Content-ID, so its display name serves as one;
    // given IDs read back without brackets, e.g. '<id2@x>' as 'id2@x', and 'id3@x' given bare
    // stays the same.
    struct Expected {
        QString type, name, id;
        QByteArray content;
    } expected[] = {
        {QStringLiteral("application/pdf"), QStringLiteral("My Report; v2.pdf"), QStringLiteral("My Report; v2.pdf"),
         pdf},
        {QStringLiteral("application/pdf"), QStringLiteral("Résumé final (2).pdf"), QStringLiteral("id2@x"), "second"},
        {QStringLiteral("application/octet-stream"), QStringLiteral("../../evil.txt"), QStringLiteral("id3@x"),
         "third"},
    };
    for (int i = 0; i < 3; ++i) {
        GMimeObject* part = Child(root, i + 1);
        SCOPED_TRACE(i);
        EXPECT_EQ(MediaType(part), expected[i].type);
        EXPECT_EQ(g_mime_part_get_content_encoding(GMIME_PART(part)), GMIME_CONTENT_ENCODING_BASE64);
        EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(part))), expected[i].name);
        EXPECT_TRUE(g_mime_content_disposition_is_attachment(g_mime_object_get_content_disposition(part)));
        EXPECT_EQ(QString::fromUtf8(g_mime_object_get_content_id(part)), expected[i].id);
        EXPECT_EQ(DecodedContent(part), expected[i].content);
    }
    // Content-IDs go out in angle brackets, once.
    EXPECT_TRUE(doc.bytes().contains("Content-Id: <id2@x>"));
    // No name from the item became a file.
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + QStringLiteral("/../../evil.txt")));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("My Report; v2.pdf"))));
}

// Attachment files are read a block at a time for the writer's smaller
// requests: sizes around the block's edges come out whole and in order.
TEST_F(ComposerTest, AttachmentFilesAroundTheReadBlockComeOutWhole)
{
    MimeComposeRequest r = htmlRequest();
    // Sizes of 1 byte, one under 4096, one under, at and over 65536, then three times 65536 plus
    // 17, so a read split at either edge that drops or repeats bytes shows in the decoded content.
    const qsizetype sizes[] = {1, 4095, 65535, 65536, 65537, 3 * 65536 + 17};
    std::vector<QByteArray> contents;
    for (const qsizetype size : sizes) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + i / 4096 * 7 + size) & 0xFF);
        contents.push_back(bytes);
        const QString name = QStringLiteral("{%1}.Bin").arg(size);
        r.attachments.Append(QStringLiteral("application/octet-stream"), name, file(name, bytes), QString());
    }
    const MimeComposeResult result = BuildMimeMessage(r);
    ASSERT_TRUE(result.ok);
    ParsedDocument doc(result.path);
    ASSERT_TRUE(doc.ok());
    // One leaf for the body plus one per attachment.
    ASSERT_EQ(ChildCount(doc.root()), int(contents.size()) + 1);
    for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(DecodedContent(Child(doc.root(), int(i) + 1)), contents[i]);
    }
}

TEST_F(ComposerTest, HeaderCompletionFromTransportHeaders)
{
    // Each case gives transport headers and what a reader must see: a From whose address is an
    // X.500 path is replaced by the request's sender, any other From stays, and text holding no
    // header line is ignored in favour of the request's own fields.
    struct Case {
        const char* name;
        QString headers;
        QString from;  // what a reader sees
        QString subject;
    } cases[] = {
        {"no headers", QString(), QStringLiteral("John <john@x.com>"), QStringLiteral("Subject")},
        {"X.500 From is replaced",
         QStringLiteral("From: Doe </O=ORG/OU=SITE/CN=RECIPIENTS/CN=DOE>\r\nSubject: Kept\r\n"),
         QStringLiteral("John <john@x.com>"), QStringLiteral("Kept")},
        {"other From stays", QStringLiteral("From: Other <other@y.com>\r\nTo: a@b.c\r\n"),
         QStringLiteral("Other <other@y.com>"), QStringLiteral("Subject")},
        {"From absent", QStringLiteral("Received: from host\r\nSubject: S2\r\n"), QStringLiteral("John <john@x.com>"),
         QStringLiteral("S2")},
        {"text without a header line", QStringLiteral("not a header\r\n\r\n"), QStringLiteral("John <john@x.com>"),
         QStringLiteral("Subject")},
        {"version line first and a stale transfer encoding",
         QStringLiteral("Microsoft Mail Internet Headers Version 2.0\r\nFrom: Other <other@y.com>\r\n"
                        "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
                        "Content-Transfer-Encoding: base64\r\nSubject: =?utf-8?q?J=C3=BCrgen?= 中\r\n"),
         QStringLiteral("Other <other@y.com>"), QStringLiteral("Jürgen 中")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeComposeRequest r = htmlRequest();
        r.rawHeaders = c.headers;
        const MimeComposeResult result = BuildMimeMessage(r);
        ASSERT_TRUE(result.ok);
        ParsedDocument doc(result.path);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.warnings(), 0);
        EXPECT_EQ(doc.header("From"), c.from);
        EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(doc.message())), c.subject);
        // Whatever transfer encoding the transport headers named, none may reach the top-level
        // header, where it would describe the new multipart/mixed body wrongly.
        EXPECT_EQ(doc.headerCount("Content-Transfer-Encoding"), 0);
        EXPECT_EQ(MediaType(doc.root()), QStringLiteral("multipart/mixed"));
        EXPECT_EQ(DecodedContent(Child(doc.root(), 0)), QByteArray("<html><body><p>Hi</p></body></html>"));
        // The leading version line is not a header and must not be carried into the document.
        EXPECT_FALSE(doc.bytes().contains("Microsoft Mail Internet Headers"));
    }
    // Nothing but the document is left behind.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 0);
}

// A document whose transport headers hold no Date (none at all: a draft, a
// contact; or a copy without one) is dated from the item's own time; a Date in
// the transport headers stays as it is.
TEST_F(ComposerTest, TheItemsOwnTimeDatesADocumentWithoutADate)
{
    // Both moments in UTC seconds: item is the item's own time, header the one written in the last
    // case's Date header.
    const qint64 item = QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC).toSecsSinceEpoch();
    const qint64 header = QDateTime(QDate(2019, 1, 2), QTime(3, 4, 5), Qt::UTC).toSecsSinceEpoch();
    struct Case {
        const char* name;
        QString headers;
        qint64 itemTime;  // seconds since 1970; 0: the item holds no time
        qint64 expected;  // -1: no Date
    } cases[] = {
        {"no headers", QString(), item, item},
        {"the item holds no time", QString(), 0, -1},
        {"headers without a date", QStringLiteral("Received: from host\r\n"), item, item},
        {"headers without a date, the item without a time", QStringLiteral("Received: from host\r\n"), 0, -1},
        {"the headers' date stays", QStringLiteral("Date: Wed, 02 Jan 2019 03:04:05 +0000\r\n"), item, header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeComposeRequest r = htmlRequest();
        r.rawHeaders = c.headers;
        // r.date takes 100-nanosecond ticks since 1601: add the 11644473600 seconds from 1601 to
        // 1970, then multiply by 10000000; 0 passes through unchanged and means no item time.
        r.date = c.itemTime ? (c.itemTime + 11644473600LL) * 10000000LL : 0;
        const MimeComposeResult result = BuildMimeMessage(r);
        ASSERT_TRUE(result.ok);
        const std::unique_ptr<MimeMessage> message = MimeMessage::LoadFromFile(result.path);
        ASSERT_TRUE(message);
        // An invalid Date, meaning none was written, is compared as -1.
        EXPECT_EQ(message->Date().isValid() ? message->Date().toSecsSinceEpoch() : -1, c.expected);
    }
}

// The Date of a document without transport headers, in whichever zone TZ
// names when the document is made (the zone is not read again for every
// date): the short headers written directly read as Qt gives the moment in
// local time, the long ones folded by the object layer as GLib gives it, at
// offsets of whole hours, half hours and 45 minutes, on both sides of
// summer-time changes, before 1970 and after 2038.
TEST_F(ComposerTest, DocumentDatesAreInTheLocalZoneOfTheirTime)
{
    // Seconds since 1970 for a UTC calendar moment, negative before 1970.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toSecsSinceEpoch();
    };
    // Moments from one second after the start of 1601 up to 9999: across 1970, on each side of the
    // 2021 European spring and autumn changes and the US autumn change, one second past the signed
    // 32-bit limit in 2038, and the far future.
    const qint64 moments[] = {
        utc(1601, 1, 1, 0, 0, 1),     utc(1850, 6, 1, 12, 0, 0),   utc(1969, 12, 31, 23, 59, 59),
        utc(1970, 1, 1, 0, 0, 0),     utc(2021, 3, 28, 0, 59, 59), utc(2021, 3, 28, 1, 0, 0),
        utc(2021, 10, 31, 0, 59, 59), utc(2021, 10, 31, 1, 0, 0),  utc(2021, 11, 7, 6, 0, 0),
        utc(2038, 1, 19, 3, 14, 8),   utc(2100, 7, 1, 22, 30, 0),  utc(9999, 7, 1, 12, 0, 0),
    };
    // Zones at whole hours, half hours (St Johns), 45 minutes (Kathmandu) and with a half-hour
    // summer shift (Lord_Howe), plus two POSIX TZ rules naming no zone file, the last a fixed
    // +05:30.
    const char* const zones[] = {"UTC",
                                 "Europe/Berlin",
                                 "America/St_Johns",
                                 "Asia/Kathmandu",
                                 "Australia/Lord_Howe",
                                 "America/New_York",
                                 "EST5EDT,M3.2.0,M11.1.0",
                                 "<+0530>-5:30"};
    EnvGuard tz("TZ");
    for (const char* zone : zones) {
        tz.Set(zone);
        for (const qint64 moment : moments) {
            // Qt's view of the moment in the TZ just set gives the expected text for the direct
            // path.
            const QDateTime local = QDateTime::fromSecsSinceEpoch(moment).toLocalTime();
            const int minutes = local.offsetFromUtc() / 60;
            const int away = minutes < 0 ? -minutes : minutes;
            // The sign comes from the offset and hours and minutes from its size, e.g. Berlin at
            // 2021-03-28 01:00:00 UTC gives 'Date: Sun, 28 Mar 2021 03:00:00 +0200', and St Johns
            // in winter gives -0330.
            const QByteArray direct =
                "Date: " + QLocale::c().toString(local, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
                QString::asprintf(" %c%02d%02d", minutes < 0 ? '-' : '+', away / 60, away % 60).toLatin1() + "\r\n";
            // GLib formats the same moment in the local zone for the folded path; its text is
            // freed and the date unreferenced before the cases run.
            GDateTime* glibLocal = g_date_time_new_from_unix_local(moment);
            gchar* glibText = g_date_time_format(glibLocal, "%a, %d %b %Y %H:%M:%S %z");
            const QByteArray folded = "Date: " + QByteArray(glibText) + "\r\n";
            g_free(glibText);
            g_date_time_unref(glibLocal);
            for (const bool fold : {false, true}) {
                SCOPED_TRACE(std::string(zone) + " " + std::to_string(moment) + (fold ? " folded" : " direct"));
                MimeComposeRequest r = htmlRequest();
                r.bodyBytes = "<p>Hi</p>\r\n";
                // Twenty words, 99 characters, are too long for one Subject line and must be
                // folded, while 'Subject' keeps the document on the direct path.
                r.subject = fold ? QStringLiteral("word ").repeated(20).trimmed() : QStringLiteral("Subject");
                r.date = (moment + 11644473600LL) * 10000000LL;
                const MimeComposeResult result = BuildMimeMessage(r);
                ASSERT_TRUE(result.ok);
                const QByteArray document = ReadBytes(result.path);
                // The Date header must be the document's first line, in the form of the path
                // taken.
                EXPECT_TRUE(document.startsWith(fold ? folded : direct)) << document.left(60).toStdString();
                // Only the object layer folds a header.
                EXPECT_EQ(document.contains("\r\n word"), fold);
            }
        }
    }
}

// The item's message ids, importance and categories reach the document where
// its transport headers lack them, and read back as written: plain values as
// they stand, the rest encoded or folded by the object layer.
TEST_F(ComposerTest, TheItemsOwnFieldsFillWhatTheHeadersLack)
{
    // Two long IDs and a short one, together too long for one header line, so References must be
    // folded.
    const QString longReferences = QStringLiteral("<first.reference.of.a.long.thread@mail.example.com> "
                                                  "<second.reference.of.a.long.thread@mail.example.com> <x@y>");
    struct Case {
        const char* name;
        QString headers;
        QString messageId, inReplyTo, references, importance;
        QStringList keywords;
        // What the document's fields read: Message-ID, In-Reply-To,
        // References, Importance, Keywords.
        QStringList expected;
    } cases[] = {
        {"no headers",
         QString(),
         "<id@x>",
         "<parent@x>",
         "<root@x> <parent@x>",
         "high",
         {"Red", "Blue Category"},
         {"<id@x>", "<parent@x>", "<root@x> <parent@x>", "high", "Red, Blue Category"}},
        {"headers hold their own",
         QStringLiteral("Message-ID: <own@y>\r\nImportance: Normal\r\nKeywords: k\r\n"),
         "<id@x>",
         QString(),
         QString(),
         "low",
         {"Red"},
         {"<own@y>", "", "", "Normal", "k"}},
        {"headers without them",
         QStringLiteral("Received: from host\r\nSubject: S\r\n"),
         "<id@x>",
         "<parent@x>",
         "<parent@x>",
         "low",
         {"Grüße", "中"},
         {"<id@x>", "<parent@x>", "<parent@x>", "low", "Grüße, 中"}},
        {"long references are folded",
         QString(),
         "<id@x>",
         QString(),
         longReferences,
         QString(),
         {},
         {"<id@x>", "", longReferences, "", ""}},
        {"none", QString(), QString(), QString(), QString(), QString(), {}, {"", "", "", "", ""}},
    };
    // Header names checked, in the order of each case's expected values.
    const char* const fields[] = {"Message-ID", "In-Reply-To", "References", "Importance", "Keywords"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeComposeRequest r = htmlRequest();
        r.bodyBytes = "<p>Hi</p>";
        r.rawHeaders = c.headers;
        r.messageId = c.messageId, r.inReplyTo = c.inReplyTo, r.references = c.references;
        r.importance = c.importance, r.keywords = c.keywords;
        const MimeComposeResult result = BuildMimeMessage(r);
        ASSERT_TRUE(result.ok);
        ParsedDocument doc(result.path);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.warnings(), 0);
        const std::unique_ptr<MimeMessage> message = MimeMessage::LoadFromFile(result.path);
        ASSERT_TRUE(message);
        for (size_t i = 0; i < std::size(fields); ++i) {
            // A field must appear once exactly when a value is expected and not at all when the
            // expected text is empty; values in the transport headers win over the item's own.
            EXPECT_EQ(doc.headerCount(fields[i]), c.expected[qsizetype(i)].isEmpty() ? 0 : 1) << fields[i];
            QString value = message->Header(QLatin1String(fields[i]));
            // Keywords with non-ASCII text, such as 'Grüße', are written as encoded words, so they
            // are decoded before comparing; the other fields are plain ASCII.
            if (std::strcmp(fields[i], "Keywords") == 0) {
                gchar* decoded = g_mime_utils_header_decode_text(nullptr, value.toUtf8().constData());
                value = QString::fromUtf8(decoded);
                g_free(decoded);
            }
            // simplified() collapses folding whitespace, so a folded References compares equal to
            // the one-line value.
            EXPECT_EQ(value.simplified(), c.expected[qsizetype(i)]) << fields[i];
        }
        // No header line is longer than a reader takes.
        for (const QByteArray& line : doc.bytes().split('\n'))
            EXPECT_LE(line.size(), 998);
    }
}

TEST_F(ComposerTest, LineBreaksCannotStartHeaders)
{
    MimeComposeRequest r = htmlRequest();
    // Each field carries a CRLF followed by what would read as another header, down to an
    // attachment's type, name and Content-ID.
    r.subject = QStringLiteral("Hi\r\nBcc: evil@x.com");
    r.to = QStringLiteral("Doe, John\r\nBcc: evil2@x.com");
    r.from = QStringLiteral("John\n<john@x.com>");
    r.attachments.Append(QStringLiteral("text/plain\r\nX-Evil: 1"), QStringLiteral("a\r\nX-Evil: 2.txt"),
                         file(QStringLiteral("{A}.Bin"), "a"), QStringLiteral("id\r\nX-Evil: 3"));
    const MimeComposeResult result = BuildMimeMessage(r);
    ASSERT_TRUE(result.ok);
    ParsedDocument doc(result.path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    // No injected Bcc or X-Evil header exists, and no such text starts a line anywhere in the
    // bytes, not even inside an attachment part.
    EXPECT_EQ(doc.headerCount("Bcc"), 0);
    EXPECT_EQ(doc.headerCount("Subject"), 1);
    EXPECT_FALSE(doc.bytes().contains("\r\nX-Evil"));
    EXPECT_FALSE(doc.bytes().contains("\r\nBcc"));
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(doc.message())), QStringLiteral("Hi Bcc: evil@x.com"));
    // A bare LF inside From is turned into a blank the same way, and the result is rewritten as
    // 'name <address>'.
    EXPECT_EQ(doc.header("From"), QStringLiteral("John <john@x.com>"));
}

// NUL characters from the file never reach a header: they are dropped, so a
// value is neither cut short at the NUL nor written with it.
TEST_F(ComposerTest, NulCharactersAreDroppedFromHeaderValues)
{
    const QChar nul(0);
    // Raw text and the expected cleaned value: NULs vanish wherever they stand and a CRLF becomes
    // one blank, so 'a', CRLF, NUL, 'b' gives 'a b', and three NULs alone give an empty string.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Hi") + nul + QStringLiteral(" there"), QStringLiteral("Hi there")},
        {nul + QStringLiteral("lead"), QStringLiteral("lead")},
        {QStringLiteral("a\r\n") + nul + QStringLiteral("b"), QStringLiteral("a b")},
        {QString(3, nul), QString()},
    };
    for (const auto& [text, clean] : cases)
        EXPECT_EQ(CleanHeaderValue(text), clean) << text.size();

    MimeComposeRequest r = htmlRequest();
    r.subject = QStringLiteral("Hi") + nul + QStringLiteral(" there");
    r.from = QStringLiteral("Jo") + nul + QStringLiteral("hn <john@x.com>");
    const MimeComposeResult result = BuildMimeMessage(r);
    ASSERT_TRUE(result.ok);
    ParsedDocument doc(result.path);
    ASSERT_TRUE(doc.ok());
    EXPECT_FALSE(doc.bytes().contains('\0'));
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(doc.message())), QStringLiteral("Hi there"));
    // From's name, 'Jo' NUL 'hn', comes back joined as 'John'.
    EXPECT_EQ(doc.header("From"), QStringLiteral("John <john@x.com>"));
}

// The subject reaches the document exactly, blanks at its end included: read
// back by our own reader (which the store writer uses) and by Python's email
// module.
TEST_F(ComposerTest, SubjectsKeepTheirEndingBlanks)
{
    // Subjects ending in one or two blanks or a tab, with blanks inside, with non-ASCII text that
    // forces encoded words, and one long enough to fold; the last, with no ending blank, is the
    // control.
    const QString subjects[] = {
        QStringLiteral("Lorem ipsum "),
        QStringLiteral("Synchronization Log: "),
        QStringLiteral("two blanks  "),
        QStringLiteral("tab at the end\t"),
        QStringLiteral("inside  two  blanks"),
        QStringLiteral("ünïcode at the end ü "),
        QStringLiteral("ünïcode then ascii "),
        QStringLiteral("A long subject that GMime has to fold over more than one line of the header because "
                       "it is long "),
        QStringLiteral("no blank"),
    };
    QStringList paths;
    for (const QString& subject : subjects) {
        SCOPED_TRACE(subject.toStdString());
        MimeComposeRequest r = htmlRequest();
        r.subject = subject;
        const MimeComposeResult result = BuildMimeMessage(r);
        ASSERT_TRUE(result.ok);
        // Each document is moved to a numbered .eml name, kept in paths in the order of subjects
        // for the Python pass.
        const QString path = m_dir.filePath(QStringLiteral("subject-%1.eml").arg(paths.size()));
        ASSERT_TRUE(QFile::rename(result.path, path));
        paths << path;
        const auto message = MimeMessage::LoadFromFile(path);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->Subject(), subject);
        // Set on a message in memory, the subject reads back the same.
        message->SetSubject(QStringLiteral("TASK:") + subject);
        EXPECT_EQ(message->Subject(), QStringLiteral("TASK:") + subject);
    }
    QProcess python;
    // Python's email module, with the default policy, reads each file named on its command line
    // and prints the subjects as one JSON array, in argument order.
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"),
                             QStringLiteral("import email, email.policy, sys, json\n"
                                            "print(json.dumps([str(email.message_from_binary_file(open(p, 'rb'), "
                                            "policy=email.policy.default)['subject']) for p in sys.argv[1:]]))\n")} +
                     paths);
    // No python3, or a failing run, skips this part rather than failing the test; each subject was
    // already checked against our own reader above.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        GTEST_SKIP() << "python3 cannot read the documents: " << python.readAllStandardError().toStdString();
    const QJsonArray read = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(read.size(), qsizetype(std::size(subjects)));
    for (qsizetype i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].toString(), subjects[i]);
}

TEST_F(ComposerTest, RecipientTextsKeepEveryEntry)
{
    // Entries are split on ';' only; each keeps its own name and is a mailbox.
    // One without an SMTP address gets a stand-in in the reserved domain
    // "invalid": its X.500 address encapsulated, else "unknown"; our own
    // reader gives such an entry back without an address.
    struct Entry {
        QString name, address;
        QString readBack;  // the address our reader gives
    };
    const QString x500 = QStringLiteral("/O=HOME ORGANIZATION/OU=FIRST (GROUP)/CN=RECIPIENTS/CN=ADMIN");
    // The X.500 address encapsulated: the '/' before each part becomes '_', and a blank or
    // parenthesis becomes '+' with its two hex digits, e.g. ' ' gives +20 and '(' gives +28;
    // '@invalid' ends it.
    const QString encapsulated =
        QStringLiteral("IMCEAEX-_O=HOME+20ORGANIZATION_OU=FIRST+20+28GROUP+29_CN=RECIPIENTS_CN=ADMIN@invalid");
    // One To text and, per entry, the name and address expected in the document and the address
    // our reader gives back.
    struct Case {
        QString to;
        std::vector<Entry> entries;
    } cases[] = {
        {QStringLiteral("Doe, John; Smith, Jane"),
         {{"Doe, John", "unknown@invalid", ""}, {"Smith, Jane", "unknown@invalid", ""}}},
        {QStringLiteral("Jürgen Groß; jane@x.com"),
         {{"Jürgen Groß", "unknown@invalid", ""}, {"", "jane@x.com", "jane@x.com"}}},
        {QStringLiteral("a<x@y.com>;b<z@w.com>;"), {{"a", "x@y.com", "x@y.com"}, {"b", "z@w.com", "z@w.com"}}},
        {QStringLiteral("\"Doe, John\"<john@x.com>; Ops/Sales"),
         {{"Doe, John", "john@x.com", "john@x.com"}, {"Ops/Sales", "unknown@invalid", ""}}},
        {QStringLiteral("Administrator<") + x500 + QStringLiteral(">;Unknown<Unknown>;<") + x500 + QLatin1Char('>'),
         {{"Administrator", encapsulated, ""}, {"Unknown", "unknown@invalid", ""}, {"", encapsulated, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to.toStdString());
        MimeComposeRequest r = htmlRequest();
        r.to = c.to;
        // From takes the first entry, so that form too must parse to exactly one mailbox.
        r.from = c.to.split(QLatin1Char(';')).front();
        const QString path = BuildMimeMessage(r).path;
        ParsedDocument doc(path);
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.warnings(), 0);
        InternetAddressList* list = g_mime_message_get_to(doc.message());
        // Every entry survives except the empty one after a trailing ';', and each is a mailbox,
        // never a group.
        ASSERT_EQ(internet_address_list_length(list), int(c.entries.size()));
        for (int i = 0; i < int(c.entries.size()); ++i) {
            InternetAddress* item = internet_address_list_get_address(list, i);
            const char* name = internet_address_get_name(item);
            EXPECT_EQ(QString::fromUtf8(name ? name : ""), c.entries[i].name);
            ASSERT_TRUE(INTERNET_ADDRESS_IS_MAILBOX(item));
            EXPECT_EQ(QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(item))),
                      c.entries[i].address);
        }
        InternetAddressList* from = g_mime_message_get_from(doc.message());
        ASSERT_EQ(internet_address_list_length(from), 1);
        EXPECT_TRUE(INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(from, 0)));

        const std::unique_ptr<MimeMessage> message = MimeMessage::LoadFromFile(path);
        ASSERT_TRUE(message);
        const std::vector<MimeMailbox> read = message->Addresses(MimeMessage::AddressHeader::To);
        ASSERT_EQ(read.size(), c.entries.size());
        for (size_t i = 0; i < read.size(); ++i) {
            const Entry& e = c.entries[i];
            EXPECT_EQ(read[i].address, e.readBack);
            // Without a name, the X.500 address stands for it.
            EXPECT_EQ(read[i].name, e.name.isEmpty() && e.readBack.isEmpty() ? x500 : e.name);
        }
    }
}

TEST_F(ComposerTest, BodyCharsets)
{
    const QString text = QStringLiteral("Grüße 中\r\nline 2");
    // plain picks a text/plain body over HTML, utf16 marks the body bytes as UTF-16, and charset
    // names the code page of 8-bit bytes.
    struct Case {
        const char* name;
        bool plain, utf16;
        QByteArray bytes;
        QString charset;
        QString type, expectedCharset;
    } cases[] = {
        {"UTF-16 plain body is transcoded", true, true, "\xff\xfe" + Utf16Le(text), QString(),
         QStringLiteral("text/plain"), QStringLiteral("utf-8")},
        {"8-bit plain body keeps its bytes", true, false,
         "Gr\xfc\xdf"
         "e",
         QStringLiteral("windows-1252"), QStringLiteral("text/plain"), QStringLiteral("windows-1252")},
        {"HTML body in its code page", false, false, "<p>caf\xe9</p>", QStringLiteral("windows-1250"),
         QStringLiteral("text/html"), QStringLiteral("windows-1250")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeComposeRequest r = htmlRequest();
        r.bodyFile = file(QStringLiteral("body.bin"), c.bytes);
        r.plainBody = c.plain;
        r.bodyIsUtf16 = c.utf16;
        r.charset = c.charset;
        ParsedDocument doc(BuildMimeMessage(r).path);
        ASSERT_TRUE(doc.ok());
        GMimeObject* body = Child(doc.root(), 0);
        EXPECT_EQ(MediaType(body), c.type);
        EXPECT_EQ(Param(body, "charset"), c.expectedCharset);
        // A UTF-16 body, here the byte order mark FF FE followed by UTF-16LE text, is transcoded
        // and labelled utf-8; 8-bit bodies keep their bytes and the request's charset.
        if (c.utf16) {
            EXPECT_EQ(QString::fromUtf8(DecodedContent(body)), text);
        } else {
            EXPECT_EQ(DecodedContent(body), c.bytes);
        }
    }
}

TEST_F(ComposerTest, AlternativeAndRelatedParts)
{
    MimeComposeRequest r = htmlRequest();
    // The HTML cites the image by cid:, matching the image attachment's Content-ID.
    r.bodyFile = file(QStringLiteral("body.html"), "<p><img src=\"cid:Image001.png@01D\"></p>");
    r.alternativeTextFile = file(QStringLiteral("body.txt"), Utf16Le(QStringLiteral("plain ü")));
    r.alternativeTextIsUtf16 = true;
    r.attachments.Append(QStringLiteral("image/png"), QStringLiteral("image001.png"),
                         file(QStringLiteral("{A}.Bin"), "PNG"), QStringLiteral("image001.png@01D"));
    r.attachments.Append(QStringLiteral("application/zip"), QStringLiteral("a.zip"),
                         file(QStringLiteral("{B}.Bin"), "ZIP"), QString());
    ParsedDocument doc(BuildMimeMessage(r).path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    GMimeObject* root = doc.root();
    // The cited image joins the body in multipart/related and is inline, not an attachment, while
    // the zip stays beside that part in mixed: mixed[related[alternative[text, html], image],
    // zip].
    ASSERT_EQ(ChildCount(root), 2);
    GMimeObject* related = Child(root, 0);
    EXPECT_EQ(MediaType(related), QStringLiteral("multipart/related"));
    ASSERT_EQ(ChildCount(related), 2);
    GMimeObject* alternative = Child(related, 0);
    EXPECT_EQ(MediaType(alternative), QStringLiteral("multipart/alternative"));
    // The alternative text, given as UTF-16, comes first and the HTML last, the order in which
    // readers prefer the last part.
    EXPECT_EQ(MediaType(Child(alternative, 0)), QStringLiteral("text/plain"));
    EXPECT_EQ(QString::fromUtf8(DecodedContent(Child(alternative, 0))), QStringLiteral("plain ü"));
    EXPECT_EQ(MediaType(Child(alternative, 1)), QStringLiteral("text/html"));
    GMimeObject* image = Child(related, 1);
    EXPECT_EQ(QString::fromUtf8(g_mime_object_get_content_id(image)), QStringLiteral("image001.png@01D"));
    EXPECT_FALSE(g_mime_content_disposition_is_attachment(g_mime_object_get_content_disposition(image)));
    EXPECT_EQ(MediaType(Child(root, 1)), QStringLiteral("application/zip"));
}

TEST_F(ComposerTest, EmbeddedMessagesAndContentTypes)
{
    MimeComposeRequest inner = htmlRequest();
    inner.subject = QStringLiteral("Inner subject");
    // An inner document composed first is attached below as message/rfc822.
    const MimeComposeResult innerResult = BuildMimeMessage(inner);
    ASSERT_TRUE(innerResult.ok);

    MimeComposeRequest r = htmlRequest();
    r.attachments.Append(QStringLiteral("message/rfc822"), QStringLiteral("Inner subject.eml"), innerResult.path,
                         QString());
    r.attachments.Append(QStringLiteral("garbage"), QStringLiteral("g.bin"), file(QStringLiteral("{G}.Bin"), "g"),
                         QString());
    r.attachments.Append(QStringLiteral("multipart/mixed"), QStringLiteral("m.bin"),
                         file(QStringLiteral("{M}.Bin"), "m"), QString());
    r.attachments.Append(QStringLiteral("text/plain; charset=\"utf-8\""), QStringLiteral("t.txt"),
                         file(QStringLiteral("{T}.Bin"), "t"), QString());
    // Stored data under a message type with parameters is data, never parsed.
    r.attachments.Append(QStringLiteral("message/rfc822; x=1"), QStringLiteral("x.eml"), innerResult.path, QString());
    ParsedDocument doc(BuildMimeMessage(r).path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    // Children: 0 the body, 1 the embedded message, 2 'garbage' and 3 multipart/mixed both as
    // application/octet-stream, 4 text/plain with its charset kept, 5 the message type with a
    // parameter as raw bytes.
    ASSERT_EQ(ChildCount(doc.root()), 6);
    EXPECT_EQ(MediaType(Child(doc.root(), 5)), QStringLiteral("application/octet-stream"));
    QFile innerFile(innerResult.path);
    ASSERT_TRUE(innerFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(DecodedContent(Child(doc.root(), 5)), innerFile.readAll());
    GMimeObject* embedded = Child(doc.root(), 1);
    // Only a plain message/rfc822 is parsed into a message part, keeping its file name and the
    // inner subject.
    ASSERT_TRUE(GMIME_IS_MESSAGE_PART(embedded));
    EXPECT_EQ(FileName(embedded), QStringLiteral("Inner subject.eml"));
    GMimeMessage* innerMessage = g_mime_message_part_get_message(GMIME_MESSAGE_PART(embedded));
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(innerMessage)), QStringLiteral("Inner subject"));
    EXPECT_EQ(MediaType(Child(doc.root(), 2)), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(MediaType(Child(doc.root(), 3)), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(MediaType(Child(doc.root(), 4)), QStringLiteral("text/plain"));
    EXPECT_EQ(Param(Child(doc.root(), 4), "charset"), QStringLiteral("utf-8"));
}

namespace {

// levels multiparts, each the only part of the one around it, then a leaf.
QByteArray NestedMultiparts(int levels)
{
    // e.g. levels 2 gives b0 holding one multipart/mixed part with boundary b1, which holds the
    // text/html leaf; the closers then run --b1-- and --b0--, innermost first.
    QByteArray doc = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    // Each pass opens a part at the level above and declares the next boundary inside it.
    for (int i = 1; i < levels; ++i)
        doc += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
               QByteArray::number(i) + "\"\r\n\r\n";
    doc += "--b" + QByteArray::number(levels - 1) + "\r\nContent-Type: text/html\r\n\r\n<p>deep</p>\r\n";
    for (int i = levels - 1; i >= 0; --i)
        doc += "--b" + QByteArray::number(i) + "--\r\n";
    return doc;
}

}  // namespace

TEST_F(ComposerTest, MultipartsNestedBeyondTheBoundAreReadAsLeaves)
{
    // 200,000 levels: the part at the bound is a leaf that holds the rest.
    const QByteArray deep = NestedMultiparts(200000);
    const QString deepFile = file(QStringLiteral("deep.eml"), deep);
    // Parsing from bytes and from a file must both stop at the bound rather than descend 200,000
    // levels.
    for (const auto& message : {MimeMessage::LoadFromBytes(deep), MimeMessage::LoadFromFile(deepFile)}) {
        ASSERT_TRUE(message);
        const std::vector<MimeLeafInfo> leaves = message->Leaves(64);
        ASSERT_EQ(leaves.size(), 1u);
        // The multipart at the bound is kept as one leaf whose type reads application/mixed, so
        // nothing beneath it is parsed as parts.
        EXPECT_EQ(leaves[0].mediaType, "application/mixed");
        bool cut = false;
        const QByteArray content = message->LeafContent(0, 1 << 20, &cut);
        // What reads like a nested Content-Type is never one the parser could open.
        EXPECT_TRUE(content.startsWith("--b32\r\nContent-Type: application/mixed")) << content.left(80).toStdString();
    }
    // At the bound, and many multiparts side by side, the document is read as written.
    for (const auto& message : {MimeMessage::LoadFromBytes(NestedMultiparts(MimeMessage::kMaxNesting))}) {
        const std::vector<MimeLeafInfo> leaves = message->Leaves(64);
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0].mediaType, "text/html");
    }
    // Fifty alternatives side by side under one mixed part, each with a text and an HTML leaf:
    // breadth is not bounded, and the 100 leaves come out in document order.
    QByteArray wide = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"w\"\r\n\r\n";
    for (int i = 0; i < 50; ++i)
        wide += "--w\r\nContent-Type: multipart/alternative; boundary=\"a" + QByteArray::number(i) + "\"\r\n\r\n--a" +
                QByteArray::number(i) + "\r\nContent-Type: text/plain\r\n\r\nplain\r\n--a" + QByteArray::number(i) +
                "\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--a" + QByteArray::number(i) + "--\r\n";
    wide += "--w--\r\n";
    const std::vector<MimeLeafInfo> leaves = MimeMessage::LoadFromBytes(wide)->Leaves(64);
    ASSERT_EQ(leaves.size(), 100u);
    for (size_t i = 0; i < leaves.size(); ++i)
        EXPECT_EQ(leaves[i].mediaType, i % 2 ? "text/html" : "text/plain") << i;
}

TEST_F(ComposerTest, UnreadableAttachmentsAreLeftOutAndTheRestKept)
{
    // A missing file is left out at once; one that fails while the document
    // is written (a folder stands in for an I/O error) makes the composer
    // write after each attachment and keep what came before it.
    MimeComposeRequest r = htmlRequest();
    r.attachments.Append(QStringLiteral("text/plain"), QStringLiteral("one.txt"), file(QStringLiteral("{1}.Bin"), "1"),
                         {});
    r.attachments.Append(QStringLiteral("text/plain"), QStringLiteral("gone.txt"), m_dir.filePath("missing"), {});
    r.attachments.Append(QStringLiteral("text/plain"), QStringLiteral("two.txt"), file(QStringLiteral("{2}.Bin"), "2"),
                         {});
    QDir(m_dir.path()).mkdir(QStringLiteral("unreadable"));
    r.attachments.Append(QStringLiteral("text/plain"), QStringLiteral("bad.txt"), m_dir.filePath("unreadable"), {});
    r.attachments.Append(QStringLiteral("text/plain"), QStringLiteral("three.txt"),
                         file(QStringLiteral("{3}.Bin"), "3"), {});
    const MimeComposeResult result = BuildMimeMessage(r);
    ASSERT_TRUE(result.ok);
    // Three are left out: the missing file, the directory, and three.txt after it, since the
    // composer keeps the document as written before the failing attachment.
    EXPECT_EQ(result.attachmentsLeftOut, 3);
    EXPECT_EQ(documents().size(), 1);
    ParsedDocument doc(result.path);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    // The body, one.txt and two.txt remain, in order.
    ASSERT_EQ(ChildCount(doc.root()), 3);
    EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(Child(doc.root(), 1)))), QStringLiteral("one.txt"));
    EXPECT_EQ(QString::fromUtf8(g_mime_part_get_filename(GMIME_PART(Child(doc.root(), 2)))), QStringLiteral("two.txt"));
    // No temporary file of the failed write remains.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files).size(), 0);
}

TEST_F(ComposerTest, NoDocumentGivesTheBodyFileAndFailure)
{
    struct Case {
        const char* name;
        QString body;
        QString headers;
    } cases[] = {
        {"missing body file", m_dir.filePath("missing.html"), QString()},
        {"body that cannot be read", m_dir.path(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MimeComposeRequest r = htmlRequest();
        if (!c.body.isEmpty())
            r.bodyFile = c.body;
        r.rawHeaders = c.headers;
        const MimeComposeResult result = BuildMimeMessage(r);
        EXPECT_FALSE(result.ok);
        // On failure the path handed back is the request's body file, and no .mht document is left
        // in the folder.
        EXPECT_EQ(result.path, r.bodyFile);
        EXPECT_EQ(documents().size(), 0);
    }
}

}  // namespace

// A document composed from bytes in memory (written straight as bytes when
// the message has the common shape) is the document the object layer writes
// from the files, boundaries aside: for shapes inside and outside the common
// one.
TEST_F(ComposerTest, DocumentsFromMemoryEqualTheObjectLayersBytes)
{
    // Takes QString's UTF-16 code units as raw bytes, which are UTF-16LE on a little-endian host.
    const auto utf16 = [](const QString& text) {
        return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    // 160 characters of 'x=y ' with '=' to escape and no break, a line ending in a blank and a
    // tab, an empty line, and a last line ending in '=' with no CRLF, all of which
    // quoted-printable must handle.
    const QByteArray longLine = QByteArray("x=y ").repeated(40) + "\r\nend \t\r\n\r\nlast line=";
    struct Case {
        const char* name;
        QString from, to, cc, subject;
        QByteArray body;
        bool plain, utf16;
        QString charset;
        QString attachmentName, attachmentType, attachmentId;
        QByteArray attachment;
        // Defaults let the earlier cases leave the date and the item's own fields out.
        int64_t date = 0;
        QString messageId{}, inReplyTo{}, references{}, importance{};
        QStringList keywords{};
    } cases[] = {
        {"common shape", QStringLiteral("Sender 0<sender0@example.com>"),
         QStringLiteral("Ann <ann@example.com>; bob@example.com"), QStringLiteral("Bob<bob@example.com>"),
         QStringLiteral("Message number 1"), utf16(QStringLiteral("Body of message.\r\nSecond line \r\n")), true, true,
         QString(), QStringLiteral("file0.txt"), QStringLiteral("application/octet-stream"),
         QStringLiteral("file0.txt"), QByteArray(3000, 'a'), 132369408000000000},
        {"8-bit html with long lines", QStringLiteral("a.b@example.com"), QStringLiteral("c@example.com"), QString(),
         QStringLiteral("Re: x"), "<p>caf\xe9</p>\n" + longLine, false, false, QStringLiteral("windows-1252"),
         QStringLiteral("report-2.pdf"), QStringLiteral("application/pdf"), QStringLiteral("id1@x"),
         QByteArray("\x00\x01\xff", 3)},
        {"blank body", QStringLiteral("Jo<jo@example.com>"), QStringLiteral("Al<al@example.com>"), QString(),
         QStringLiteral("S"), "\t\t\t\t   ", false, false, QString(), QString(), QString(), QString(), QByteArray()},
        {"quoted name, folded subject, spaced file name", QStringLiteral("Doe, John<john@example.com>"),
         QStringLiteral("J. Roe<roe@example.com>"), QString(), QStringLiteral("word ").repeated(20).trimmed(), "text",
         true, false, QStringLiteral("utf-8"), QStringLiteral("my file.txt"), QStringLiteral("text/plain"), QString(),
         QByteArray("data")},
        {"non-ASCII texts", QStringLiteral("Jürgen<j@example.com>"), QStringLiteral("Zoë<z@example.com>"), QString(),
         QStringLiteral("Grüße"), utf16(QStringLiteral("Grüße")), true, true, QString(), QStringLiteral("résumé.txt"),
         QStringLiteral("text/plain"), QString(), QByteArray("r")},
        {"folded address lists, html body without a last line end", QStringLiteral("Sender 65<sender241@example.com>"),
         QStringLiteral("Person 985<p440@example.com>;Person 736<p239@example.com>;Person 782<p926@example.com>;"
                        "bare.address@example.com;Some-One With_A Long Display Name<long.address.of.some-one@x.com>"),
         QStringLiteral("a@example.com;b@example.com;c@example.com;dd@example.com;eee@example.com;fff@example.com"),
         QStringLiteral("Folded"), "<html><body><p>no line end</p></body></html>", false, false,
         QStringLiteral("windows-1252"), QStringLiteral("file15.bin"), QStringLiteral("application/octet-stream"),
         QStringLiteral("file15.bin"), QByteArray(5000, '\x9c'), 132369408000000000},
        {"names and addresses too long to fold whole",
         QStringLiteral("A Name Far Too Long To Stand On One Folded Line Of Its Own In Any Header<a@example.com>"),
         QStringLiteral("x@example.com;") + QString(72, QLatin1Char('y')) + QStringLiteral("@example.com"), QString(),
         QStringLiteral("Long"), "plain text", true, false, QString(), QString(), QString(), QString(), QByteArray()},
        {"trailing blank, upper-case domain, group", QStringLiteral("Ann<ann@Example.com>"),
         QStringLiteral("Undisclosed"), QString(), QStringLiteral("Ends with a blank "), "b", true, false, QString(),
         QString(), QString(), QString(), QByteArray()},
        {"the item's own fields", QStringLiteral("Ann<ann@example.com>"), QStringLiteral("bob@example.com"), QString(),
         QStringLiteral("Re: ids"), "b", true, false, QString(), QString(), QString(), QString(), QByteArray(),
         132369408000000000, QStringLiteral("<id.1@example.com>"), QStringLiteral("<id.0@example.com>"),
         QStringLiteral("<root@example.com> <id.0@example.com>"), QStringLiteral("high"),
         QStringList{"Red Category", "Blue"}},
        {"the item's own fields, encoded and folded", QStringLiteral("Ann<ann@example.com>"),
         QStringLiteral("bob@example.com"), QString(), QStringLiteral("Re: ids"), "b", true, false, QString(),
         QString(), QString(), QString(), QByteArray(), 0, QStringLiteral("id-without-brackets@example.com"), QString(),
         QStringLiteral("<a.rather.long.message.id.of.the.first@example.com> <and.another.one@example.com>"),
         QStringLiteral("low"), QStringList{"Grüße", "double  blank"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray documents[2];
        // Pass 0 composes from files alone; pass 1 also gives the same body and attachment as
        // bytes in memory, which may take the direct writer.
        for (int inMemory = 0; inMemory < 2; ++inMemory) {
            MimeComposeRequest r;
            r.folder = folder();
            r.from = c.from, r.to = c.to, r.cc = c.cc, r.subject = c.subject;
            // The body file is written in both passes, so only the bytes in memory differ between
            // them.
            r.bodyFile = file(QStringLiteral("body%1").arg(inMemory), c.body);
            if (inMemory)
                r.bodyBytes = c.body;
            r.plainBody = c.plain, r.bodyIsUtf16 = c.utf16, r.charset = c.charset;
            r.date = c.date;
            r.messageId = c.messageId, r.inReplyTo = c.inReplyTo, r.references = c.references;
            r.importance = c.importance, r.keywords = c.keywords;
            if (!c.attachmentName.isEmpty())
                r.attachments.Append(c.attachmentType, c.attachmentName,
                                     file(QStringLiteral("data%1.Bin").arg(inMemory), c.attachment), c.attachmentId,
                                     inMemory ? c.attachment : QByteArray());
            const MimeComposeResult result = BuildMimeMessage(r);
            ASSERT_TRUE(result.ok);
            documents[inMemory] = ReadBytes(result.path);
            // Boundaries may differ between the two documents, so each declared one is replaced by
            // BOUNDARY wherever it occurs before comparing.
            const QRegularExpression boundary(QStringLiteral("boundary=\"([^\"]+)\""));
            for (auto it = boundary.globalMatch(QString::fromLatin1(documents[inMemory])); it.hasNext();)
                documents[inMemory].replace(it.next().captured(1).toLatin1(), "BOUNDARY");
        }
        // Apart from boundaries, the two documents must match byte for byte.
        EXPECT_EQ(documents[1], documents[0]);
        EXPECT_FALSE(documents[1].isEmpty());
    }
}

// Attachment bytes are kept for the composer only up to a total per message;
// the rest are streamed from their files, so a message of many large
// attachments is never held in memory whole.
TEST(AttachmentSet, KeepsBytesOnlyUpToItsTotal)
{
    // third is just over a third of the cap, so two fit and a third would pass it: with a cap of
    // 3000, third is 1001, two give 2002 and three 3003.
    const qsizetype third = CAttachmentSet::kMaxKeptBytes / 3 + 1;
    CAttachmentSet set;
    set.Append("a/b", "one", "/w/1", "", QByteArray(third, 'x'));
    set.Append("a/b", "two", "/w/2", "", QByteArray(third, 'y'));
    set.Append("a/b", "big", "/w/3", "", QByteArray(third, 'z'));  // over the total: from its file
    set.Append("a/b", "file", "/w/4", "");                         // written without bytes at hand
    set.Append("a/b", "small", "/w/5", "", QByteArray("s"));       // still fits
    ASSERT_EQ(set.Count(), 5u);
    EXPECT_EQ(set.FileBytes(0).size(), third);
    EXPECT_EQ(set.FileBytes(1).size(), third);
    // Past the cap no bytes are kept and FileBytes is null, as for the entry given none.
    EXPECT_TRUE(set.FileBytes(2).isNull());
    EXPECT_TRUE(set.FileBytes(3).isNull());
    // A later entry that still fits is kept: 2 × third + 1 stays within the cap.
    EXPECT_EQ(set.FileBytes(4), QByteArray("s"));
    // The path of the entry over the cap is kept, to stream its bytes from.
    EXPECT_EQ(set.m_filePaths[2], "/w/3");
}
