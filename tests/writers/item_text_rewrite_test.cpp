/*
 * Checks the item-text helpers that turn tagged label : value lines into display text, and
 * RewriteNonMailEml, which rewrites a composed EML for a task, contact, journal or appointment.
 * RewriteTest composes each document through BuildMimeMessage in a temporary folder and runs the
 * rewrite with item lines, an optional RTF notes file, a delivery time and a kind. It then parses
 * the result to check the subject, the date, the text and HTML parts, the backup beside the
 * document, and that no side file appears. Dates are compared in UTC against one fixed sample
 * time.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>

#include "platform/filetime.h"
#include "writers/item_text_rewrite.h"
#include "writers/mime_composer.h"
#include "writers/mime_message.h"
#include "writers_test_util.h"

namespace {

// 2021-03-04 15:30:00 UTC (a Thursday); the tests run with TZ=UTC.
uint64_t SampleFileTime()
{
    // UtcToFileTime turns the calendar fields into the count that item lines carry as decimal
    // text.
    CalendarTime t;
    t.year = 2021, t.month = 3, t.day = 4, t.hour = 15, t.minute = 30;
    return UtcToFileTime(t);
}

QString Line(const QString& label, const QString& value)
{
    // Builds one line in the exact form the helpers parse: opening tag, label, space-colon-space,
    // value, closing tag, CRLF.
    return QStringLiteral("<ITEM>") + label + QStringLiteral(" : ") + value + QStringLiteral("</ITEM>\r\n");
}

TEST(FormatItemDates, TableOfLines)
{
    // Only upper-case date labels turn this count into the Thu 03/04/2021 15:30 PM form; zero,
    // negative or non-numeric values become empty, and text after leading digits is ignored.
    const QString sample = QString::number(SampleFileTime());
    struct Case {
        const char* name;
        QString in, out;
    } cases[] = {
        {"date label formatted", Line("START DATE", sample), Line("START DATE", "Thu 03/04/2021 15:30 PM")},
        {"zero is no date", Line("START DATE", "0"), Line("START DATE", "")},
        {"text is no date", Line("DUE DATE", "soon"), Line("DUE DATE", "")},
        {"other case is no date label", Line("start date", sample), Line("start date", sample)},
        {"task dates too", Line("COMPLETED DATE", sample) + Line("LAST UPDATED", sample),
         Line("COMPLETED DATE", "Thu 03/04/2021 15:30 PM") + Line("LAST UPDATED", "Thu 03/04/2021 15:30 PM")},
        {"line without separator", QStringLiteral("<ITEM>no separator</ITEM>\r\n"),
         QStringLiteral("<ITEM> : </ITEM>\r\n")},
        {"untagged lines dropped", Line("Location", "Room 1") + QStringLiteral("Show As: Free\r\n"),
         Line("Location", "Room 1")},
        {"value keeps its line break and colons", Line("Notes", "a : b\r\nc"), Line("Notes", "a : b\r\nc")},
        {"negative value", Line("BIRTHDAY", "-5"), Line("BIRTHDAY", "")},
        {"leading digits", Line("END TIME", sample + "abc"), Line("END TIME", "Thu 03/04/2021 15:30 PM")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatItemDates(c.in), c.out) << c.name;
}

TEST(EmptyIfBlank, BlankTexts)
{
    // Blank means made only of the characters in the first case; the last two cases show the whole
    // UTF-16 unit is compared, not its low byte.
    struct Case {
        QString text;
        bool blank;
    } cases[] = {
        {QStringLiteral("0.;&# \r\n\t\x01"), true},
        {QString(), true},
        {QStringLiteral("0.5"), false},
        {QStringLiteral("\t\t\t\t   "), true},
        {QStringLiteral("\u4E20"), false},  // low byte 0x20, still a character
        {QStringLiteral("\u0130"), false},  // low byte '0'
    };
    for (const Case& c : cases)
        EXPECT_EQ(EmptyIfBlank(c.text).isEmpty(), c.blank) << c.text.toStdString();
}

TEST(ItemLines, CountAndPick)
{
    const QString text = Line("A", "1") + QStringLiteral("free text ") + Line("B", "2");
    // Text between tagged lines is not counted as a line.
    EXPECT_EQ(CountItemLines(text), 2);
    // Indexes count tagged lines from 0 and return the text without tags; an index past the end
    // gives a null string.
    EXPECT_EQ(GetItemLineText(text, 1), QStringLiteral("B : 2"));
    EXPECT_EQ(GetItemLineText(text, 2), QString());
    // With no closing tag, only the opening tag is removed.
    EXPECT_EQ(FirstItemLineText(QStringLiteral("x<ITEM>y")), QStringLiteral("xy"));
}

class RewriteTest : public ::testing::Test {
protected:
    // Ends in a slash because it is used both as the compose folder and as a prefix for file names
    // in the checks.
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }

    // A document as the engine composes it, with the given body.
    QString Compose(const QByteArray& body, bool plain, const QString& subject, int64_t date = 0)
    {
        MimeComposeRequest r;
        r.date = date;
        r.folder = folder();
        r.bodyFile = m_dir.filePath(QStringLiteral("body"));
        // The body reaches the composer as a file in the temporary folder, not as a string.
        WriteBytes(r.bodyFile, body);
        r.plainBody = plain;
        r.subject = subject;
        r.from = QStringLiteral("Owner<owner@x.com>");
        const MimeComposeResult result = BuildMimeMessage(r);
        // EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a helper that returns
        // a value; a failed compose surfaces as a bad path later.
        EXPECT_TRUE(result.ok);
        return result.path;
    }

    QTemporaryDir m_dir;
};

TEST_F(RewriteTest, TaskWithoutBodyGetsItsItemText)
{
    // A body of tabs and spaces counts as blank, so the item lines become the body.
    const QString eml = Compose("\t\t\t\t   ", false, QStringLiteral("Write report"));
    const QByteArray before = ReadBytes(eml);
    const QString items =
        Line("TASK OWNER", "a<b>&c") + Line("DUE DATE", QString::number(SampleFileTime())) + Line("Notes", "x\r\ny");
    ASSERT_TRUE(RewriteNonMailEml(eml, items, QString(), int64_t(SampleFileTime()), QStringLiteral("TASK")));

    // The rewrite leaves the untouched original beside the document under the same name plus an
    // underscore.
    EXPECT_EQ(ReadBytes(eml + QLatin1Char('_')), before);
    ParsedDocument doc(eml);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    EXPECT_TRUE(doc.bytes().endsWith("\r\n"));
    // The kind is put before the subject with a colon.
    EXPECT_EQ(QString::fromUtf8(g_mime_message_get_subject(doc.message())), QStringLiteral("TASK:Write report"));
    GDateTime* date = g_mime_message_get_date(doc.message());
    ASSERT_NE(date, nullptr);
    // The delivery time sets the Date header.
    EXPECT_EQ(g_date_time_to_unix(date), QDateTime(QDate(2021, 3, 4), QTime(15, 30), Qt::UTC).toSecsSinceEpoch());

    GMimeObject* alternative = Child(doc.root(), 0);
    ASSERT_EQ(MediaType(alternative), QStringLiteral("multipart/alternative"));
    // The text part keeps the p wrappers and leaves markup in values raw, while the HTML part
    // escapes it and turns the value's CRLF into br.
    EXPECT_EQ(QString::fromUtf8(DecodedContent(Child(alternative, 0))),
              QStringLiteral("<p>TASK OWNER : a<b>&c</p>\r\n<p>DUE DATE : Thu 03/04/2021 15:30 PM</p>\r\n"
                             "<p>Notes : x\r\ny</p>\r\n"));
    EXPECT_EQ(QString::fromUtf8(DecodedContent(Child(alternative, 1))),
              QStringLiteral("<html><body><p>TASK OWNER : a&lt;b&gt;&amp;c</p>\r\n"
                             "<p>DUE DATE : Thu 03/04/2021 15:30 PM</p>\r\n<p>Notes : x<br>y</p>\r\n</body></html>"));
    // Item lines go into the message, not into a side file.
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("ExtraInformation.txt")));
}

TEST_F(RewriteTest, ContactWithRtfBodyKeepsEveryLine)
{
    // The composed body is stale RTF; the RTF file handed to the rewrite supplies the notes
    // instead.
    const QString eml = Compose("{\\rtf1 stale}", false, QStringLiteral("Doe"));
    const QString rtf = m_dir.filePath(QStringLiteral("body.Rtf"));
    // The escaped e9 under code page 1252 must come out as é, and the literal angle brackets must
    // be escaped in HTML.
    WriteBytes(rtf,
               "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\pard Ren\\'e9\\par\r\nsecond <line>\\par\r\nthird\\par\r\n}");
    ASSERT_TRUE(RewriteNonMailEml(eml, Line("FILE UNDER", "Doe, Ren\u00e9"), rtf, 0, QStringLiteral("CONTACT")));
    ParsedDocument doc(eml);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.warnings(), 0);
    GMimeObject* alternative = Child(doc.root(), 0);
    ASSERT_EQ(MediaType(alternative), QStringLiteral("multipart/alternative"));
    // The contact's details come first in both bodies, its notes after them.
    EXPECT_EQ(QString::fromUtf8(DecodedContent(Child(alternative, 0))),
              QStringLiteral("FILE UNDER : Doe, René\r\n\r\nRené\r\nsecond <line>\r\nthird\r\n"));
    // Plain text separates details from notes with a blank line, HTML with an hr.
    EXPECT_EQ(QString::fromUtf8(DecodedContent(Child(alternative, 1))),
              QStringLiteral("<html><body><p>FILE UNDER : Doe, René</p>\r\n<hr>\r\n"
                             "<p>René<br>second &lt;line&gt;<br>third<br></p></body></html>"));
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("ExtraInformation.txt")));
    // Delivery time 0 on a document without a date stamps the current time.
    GDateTime* date = g_mime_message_get_date(doc.message());
    ASSERT_NE(date, nullptr);
    // The 60-second tolerance allows for the time the test itself takes.
    EXPECT_NEAR(double(g_date_time_to_unix(date)), double(QDateTime::currentSecsSinceEpoch()), 60.0);
}

// A contact has no delivery time; the document dated from its own times
// (when it was made or last changed) keeps that date, it is not dated today.
TEST_F(RewriteTest, WithoutADeliveryTimeTheDocumentKeepsTheItemsOwnDate)
{
    // Compose stamps the sample time, and a delivery time of 0 must not overwrite it.
    const QString eml = Compose("<p>card</p>", false, QStringLiteral("Doe"), int64_t(SampleFileTime()));
    ASSERT_TRUE(RewriteNonMailEml(eml, Line("FILE UNDER", "Doe"), QString(), 0, QStringLiteral("CONTACT")));
    ParsedDocument doc(eml);
    ASSERT_TRUE(doc.ok());
    GDateTime* date = g_mime_message_get_date(doc.message());
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(g_date_time_to_unix(date), QDateTime(QDate(2021, 3, 4), QTime(15, 30), Qt::UTC).toSecsSinceEpoch());
}

TEST_F(RewriteTest, FailedWriteLeavesTheDocumentAsItWas)
{
    const QString eml = Compose("<p>journal</p>", false, QStringLiteral("Call"));
    const QByteArray before = ReadBytes(eml);
    // A directory named after the document plus .tmp blocks the rewrite's temporary file, so the
    // write fails.
    QDir(m_dir.path()).mkdir(QFileInfo(eml).fileName() + QStringLiteral(".tmp"));
    EXPECT_FALSE(RewriteNonMailEml(eml, Line("START TIME", "0"), QString(), 0, QStringLiteral("JOURNAL")));
    EXPECT_EQ(ReadBytes(eml), before);
    // A failed rewrite leaves no backup either.
    EXPECT_FALSE(QFile::exists(eml + QLatin1Char('_')));

    // A path with no document makes the rewrite return false.
    EXPECT_FALSE(RewriteNonMailEml(m_dir.filePath("missing.eml"), QString(), QString(), 0, QStringLiteral("JOURNAL")));
}

// A contact or distribution list with notes keeps its details (addresses,
// members) before its notes in each body its document has, whatever the
// notes' kind; other kinds keep their body alone.
TEST_F(RewriteTest, DetailsGoBeforeTheNotesInEveryBodyOfEveryKind)
{
    // The DL item value starts with a space, which is why the details show two spaces after that
    // colon.
    const QString items = Line("EMAIL", "ann@x.com") + Line("CONTACT DL ITEM", " Bob TYPE : SMTP EMAIL ID : b@x.com");
    // The plain form of the items: tags dropped, one CRLF per line.
    const QString details =
        QStringLiteral("EMAIL : ann@x.com\r\nCONTACT DL ITEM :  Bob TYPE : SMTP EMAIL ID : b@x.com\r\n");
    // Plain notes get the details before a blank line. HTML notes get them as p lines plus an hr,
    // right after the opening body tag or at the start when there is none. The table expects the
    // same for TASK, JOURNAL and CALENDER as for CONTACT.
    struct Case {
        const char* name;
        QByteArray body;
        bool plain;
        QString kind;
        QString text, html;  // the bodies after the rewrite; "" none
    } cases[] = {
        {"plain notes", "Met at the fair.", true, QStringLiteral("CONTACT"),
         details + QStringLiteral("\r\nMet at the fair."), QString()},
        {"html notes", "<html><BODY class=x><p>Met &amp; liked</p></BODY></html>", false, QStringLiteral("CONTACT"),
         QString(),
         QStringLiteral("<html><BODY class=x><p>EMAIL : ann@x.com</p>\r\n<p>CONTACT DL ITEM :  Bob TYPE : SMTP "
                        "EMAIL ID : b@x.com</p>\r\n<hr>\r\n<p>Met &amp; liked</p></BODY></html>")},
        {"html without a body element", "<p>Notes</p>", false, QStringLiteral("CONTACT"), QString(),
         QStringLiteral("<p>EMAIL : ann@x.com</p>\r\n<p>CONTACT DL ITEM :  Bob TYPE : SMTP EMAIL ID : "
                        "b@x.com</p>\r\n<hr>\r\n<p>Notes</p>")},
        {"a task's notes", "Do it.", true, QStringLiteral("TASK"), details + QStringLiteral("\r\nDo it."), QString()},
        {"a journal entry's notes", "Called.", true, QStringLiteral("JOURNAL"), details + QStringLiteral("\r\nCalled."),
         QString()},
        {"an appointment's notes", "<p>Bring slides</p>", false, QStringLiteral("CALENDER"), QString(),
         QStringLiteral("<p>EMAIL : ann@x.com</p>\r\n<p>CONTACT DL ITEM :  Bob TYPE : SMTP EMAIL ID : "
                        "b@x.com</p>\r\n<hr>\r\n<p>Bring slides</p>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString eml = Compose(c.body, c.plain, QStringLiteral("Ann"));
        ASSERT_TRUE(RewriteNonMailEml(eml, items, QString(), 0, c.kind));
        const std::unique_ptr<MimeMessage> message = MimeMessage::LoadFromFile(eml);
        ASSERT_TRUE(message);
        // A body the document lacks must come back empty.
        EXPECT_EQ(message->TextBody(), c.text);
        EXPECT_EQ(message->HtmlBody(), c.html);
        // Removes the backup the rewrite leaves beside each document.
        QFile::remove(eml + QLatin1Char('_'));
    }
    // The details stay in the message: nothing is put beside it in the
    // working folder.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::NoDotAndDotDot).filter(QStringLiteral("Extra")),
              QStringList());
}

}  // namespace
