// The store writer's parts: compressed RTF, the description file, the item
// lines' properties, the session's requests and naming, and MSG files read
// back by independent readers.
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "companion/item_builder.h"
#include "companion/item_labels.h"
#include "companion/msg_writer.h"
#include "companion/rtf_compress.h"
#include "companion/session.h"
#include "companion_test_util.h"
#include "engine/kept_properties.h"
#include "engine/rtf_decompress.h"
#include "writers/store_writer_records.h"

namespace {
// While set, closing the stream of the file that has this name fails with
// EIO (after it is closed), as a network share tells a write it could not
// make; just before, another file takes the name, as another program may put
// one there.
std::atomic<const char*> g_failCloseOf{nullptr};
}  // namespace

// Stands in for the C library's fclose in this test program.
extern "C" int fclose(FILE* stream)
{
    // Found once, with RTLD_NEXT, so every fclose in the test program that does not match passes
    // straight through to the C library.
    static const auto real = reinterpret_cast<int (*)(FILE*)>(::dlsym(RTLD_NEXT, "fclose"));
    // Read once, so the match below is made against one value even while the test clears it.
    const char* name = g_failCloseOf.load();
    struct stat closing {};
    struct stat named {};
    // Matched by device and inode, not by path, so only the stream whose file holds the name at
    // this moment is caught; lstat does not follow a link at the name.
    if (name && ::fstat(::fileno(stream), &closing) == 0 && ::lstat(name, &named) == 0 &&
        closing.st_dev == named.st_dev && closing.st_ino == named.st_ino) {
        // Cleared at once, so only one close fails, and so the test can tell from the null that
        // the match happened.
        g_failCloseOf.store(nullptr);
        const QByteArray other = QByteArray(name) + ".other";
        // O_EXCL keeps an existing ".other" from being overwritten; the rename then puts a
        // different inode at the name than the stream being closed.
        const int fd = ::open(other.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 && ::write(fd, "another file", 12) == 12 && ::close(fd) == 0)
            ::rename(other.constData(), name);
        // The real close still runs, so the descriptor is released; its result is dropped and EIO
        // reported instead.
        real(stream);
        errno = EIO;
        return EOF;
    }
    return real(stream);
}

namespace {

using namespace companion_test;

// ---- Compressed RTF ----

TEST(RtfCompress, RoundTripsThroughTheDecoder)
{
    // 600 lines that differ only in one of seven digits, which the check at the end requires to
    // shrink below a fifth of their size.
    QByteArray repeated = "{\\rtf1 ";
    for (int i = 0; i < 600; ++i)
        repeated += "{\\pard line " + QByteArray::number(i % 7) + " of the body\\par}\r\n";
    // Random bytes from the global generator, different on every run, which do not compress and
    // exercise literal runs.
    QByteArray random(20000, '\0');
    for (char& c : random)
        c = char(QRandomGenerator::global()->bounded(256));
    // A run exactly as far back as the dictionary reaches.
    QByteArray farRepeat = QByteArray(4095, 'x') + "{\\rtf1 abcdefghijklmnopq}";
    // The 25-byte group appears three times; the first and last copies start 4095 bytes apart, as
    // 25 + 4045 'x' + 25 bytes lie before the last.
    farRepeat = "{\\rtf1 abcdefghijklmnopq}" + farRepeat.right(4095 - 25) + "{\\rtf1 abcdefghijklmnopq}";

    const QByteArray cases[] = {
        "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
        "{\\rtf1}",
        repeated,
        "{\\rtf1 " + random + "}",
        farRepeat,
        "{\\rtf1 " + QByteArray(5000, 'a') + "}",
    };
    for (const QByteArray& rtf : cases) {
        const QByteArray compressed = CompressRtf(rtf);
        // At least the 16-byte header must be there before its third field, the four bytes from
        // offset 8, can be read as the type.
        ASSERT_GE(compressed.size(), 16);
        EXPECT_EQ(compressed.mid(8, 4), "LZFu");
        QByteArray decoded;
        RtfStreamInfo info;
        ASSERT_TRUE(DecompressRtfBytes(reinterpret_cast<const uint8_t*>(compressed.constData()),
                                       size_t(compressed.size()), &decoded, &info))
            << rtf.left(40).toStdString();
        EXPECT_EQ(decoded, rtf);
        EXPECT_TRUE(info.compressed);
        EXPECT_TRUE(info.crcMatches);
        EXPECT_TRUE(info.endMarkerSeen);
        EXPECT_EQ(info.rawSize, uint32_t(rtf.size()));
        // cbSize counts every byte after its own four-byte field, hence the size minus 4.
        EXPECT_EQ(info.cbSize, uint32_t(compressed.size() - 4));
    }
    EXPECT_LT(CompressRtf(repeated).size(), repeated.size() / 5);
}

// ---- The description file ----

TEST(ItemDescriptionFile, LinesAndItemBlocks)
{
    // The arguments give the kind, RTF path, delivery time, message class, flags and item text, in
    // the order the fields are then checked.
    const ItemDescription task = ParseItemDescription(
        DescriptionBytes("TASK", "/w/{G}.Rtf", 0, "IPM.Task", 1,
                         "<ITEM>START DATE : 133498368000000000</ITEM>\r\n<ITEM>TASK OWNER : Ann</ITEM>\r\n"));
    EXPECT_EQ(task.kind, "TASK");
    EXPECT_EQ(task.rtfPath, "/w/{G}.Rtf");
    EXPECT_EQ(task.messageClass, "IPM.Task");
    EXPECT_EQ(task.flags, 1);
    ASSERT_EQ(task.items.size(), 2u);
    EXPECT_EQ(task.items[0], std::make_pair(QString("START DATE"), QString("133498368000000000")));
    EXPECT_EQ(task.items[1], std::make_pair(QString("TASK OWNER"), QString("Ann")));
    // DescriptionBytes writes the test's item id, and the parser must give it back unchanged.
    EXPECT_EQ(task.itemId, kTestItemId);

    struct Case {
        const char* what;
        QByteArray bytes;
        QString kind, rtf, messageClass;
        qint64 time;
        qint32 flags;
        size_t items;
    };
    // Missing, empty or non-numeric lines give defaults rather than a failure: kind EMAIL, class
    // IPM.Note, zero time and flags; -2147483647 - 1 is written that way because 2147483648 is no
    // int literal.
    const Case cases[] = {
        {"mail, negative flags and time", DescriptionBytes("EMAIL", "", -5, "IPM.Note", -2147483647 - 1, ""), "EMAIL",
         "", "IPM.Note", -5, -2147483647 - 1, 0},
        {"empty class", DescriptionBytes("CONTACT", "", 0, "", 0, ""), "CONTACT", "", "IPM.Note", 0, 0, 0},
        {"nothing at all", QByteArray(), "EMAIL", "", "IPM.Note", 0, 0, 0},
        {"only two lines", Utf16Le("JOURNAL\r\nNO\r\n"), "JOURNAL", "", "IPM.Note", 0, 0, 0},
        {"byte-order mark", QByteArray("\xFF\xFE", 2) + DescriptionBytes("TASK", "", 7, "IPM.Task", 0, ""), "TASK", "",
         "IPM.Task", 7, 0, 0},
        {"numbers that are no numbers", Utf16Le("EMAIL\r\nNO\r\nabc\r\nIPM.Note\r\n1x\r\n"), "EMAIL", "", "IPM.Note", 0,
         0, 0},
        // Values may hold CR LF; untagged lines and blocks without " : " give nothing.
        {"appointment text",
         DescriptionBytes("CALENDER", "", 0, "IPM.Appointment", 0,
                          "<ITEM>Location : Room\r\n4</ITEM>\r\n<ITEM>Show As : 2</ITEM>\r\n"
                          "<ITEM>no separator</ITEM>\r\nShow As: Busy\r\nLABEL: None\r\n"),
         "CALENDER", "", "IPM.Appointment", 0, 0, 2},
        {"an unclosed block", DescriptionBytes("TASK", "", 0, "IPM.Task", 0, "<ITEM>A : 1</ITEM><ITEM>B : 2"), "TASK",
         "", "IPM.Task", 0, 0, 1},
    };
    for (const Case& c : cases) {
        const ItemDescription d = ParseItemDescription(c.bytes);
        EXPECT_EQ(d.kind, c.kind) << c.what;
        EXPECT_EQ(d.rtfPath, c.rtf) << c.what;
        EXPECT_EQ(d.messageClass, c.messageClass) << c.what;
        EXPECT_EQ(d.deliveryTime, c.time) << c.what;
        EXPECT_EQ(d.flags, c.flags) << c.what;
        EXPECT_EQ(d.items.size(), c.items) << c.what;
    }
    // cases[6] is the appointment text; its value keeps its CR LF.
    EXPECT_EQ(ParseItemDescription(cases[6].bytes).items[0].second, "Room\r\n4");

    // The sixth line carries the kept source properties; without it the item
    // text starts there.
    const ItemDescription kept = ParseItemDescription(
        DescriptionBytes("CALENDER", "", 0, "IPM.Appointment", 0, "KEPT PROPERTIES 01ab\r\n<ITEM>A : 1</ITEM>\r\n"));
    EXPECT_TRUE(kept.hasKept);
    // The hex "01ab" after the label decodes to the two bytes 0x01 and 0xAB.
    EXPECT_EQ(kept.kept, QByteArray("\x01\xAB", 2));
    ASSERT_EQ(kept.items.size(), 1u);
    EXPECT_EQ(kept.items[0].first, "A");
    // The task's description has no sixth line, so nothing is marked as kept.
    EXPECT_FALSE(task.hasKept);
}

// ---- The document's header block ----

// The header block is kept as the transport headers when it is the source's
// own: any field beyond the ones the document composer writes says so, with
// or without a "Received:" line. A description whose kept record is empty or
// does not decode changes nothing of that.
TEST(ItemHeaders, TheSourcesHeaderBlockIsKeptAndTheComposersOwnIsNot)
{
    const QByteArray body = "Content-Type: text/plain\r\n\r\nBody\r\n";
    struct Case {
        const char* what;
        QByteArray headers;
        bool kept;
    };
    // The folded To case holds " Date:" as a continuation line of To, so it is no field of its own
    // and only the composer's fields remain.
    const Case cases[] = {
        {"relayed mail",
         "Received: from a by b; Tue, 02 Jan 2024 10:00:00 +0000\r\nFrom: a@example.com\r\n"
         "Subject: S\r\nMIME-Version: 1.0\r\n",
         true},
        {"report made by the recipient's server",
         "From: Mail System\r\n <daemon@example.com>\r\nTo: <ann@example.com>\r\n"
         "Date: Wed, 11 May 2011 16:19:27 +0500\r\nMessage-ID: <r@example.com>\r\nSubject: Undeliverable\r\n"
         "MIME-Version: 1.0\r\n",
         true},
        {"a field in other letter case", "from: a@example.com\r\nX-Unsent: 1\r\nMIME-Version: 1.0\r\n", true},
        {"the composer's own fields",
         "From: Ann <ann@example.com>\r\nSubject: S\r\nTo: Bob <bob@example.com>\r\n"
         "Cc: Dan <dan@example.com>\r\nMIME-Version: 1.0\r\n",
         false},
        {"a folded To that looks like a field",
         "From: a@example.com\r\nTo: Bob\r\n Date: <bob@example.com>\r\n"
         "MIME-Version: 1.0\r\n",
         false},
    };
    for (const Case& c : cases) {
        // Each case runs with no record, an empty one and "01ab", which does not decode; the three
        // must all give the same outcome.
        for (const char* record : {"no record", "", "01ab"}) {
            SCOPED_TRACE(record);
            ItemFiles files;
            files.eml = c.headers + body;
            // Only "no record" leaves hasKept false; the empty string still counts as a record
            // that is present.
            files.description.hasKept = std::strcmp(record, "no record") != 0;
            files.description.kept = QByteArray::fromHex(record);
            mapi::Message message;
            QString error;
            ASSERT_TRUE(BuildItemMessage(files, &message, &error)) << c.what;
            const mapi::Property* headers = message.props.Find(PR_TRANSPORT_HEADERS);
            EXPECT_EQ(headers != nullptr, c.kept) << c.what;
            if (headers) {
                EXPECT_TRUE(headers->text.contains(QLatin1String("MIME-Version: 1.0"))) << c.what;
            }
        }
    }
}

// ---- The kept record ----

KeptProperty Kept(uint16_t id, uint16_t type, const QByteArray& value)
{
    KeptProperty p;
    p.id = id;
    p.type = type;
    p.value = value;
    return p;
}

KeptProperty KeptText(uint16_t id, const QString& text)
{
    // The raw UTF-16 of the text, size() * 2 bytes in the machine's byte order, with no
    // terminator.
    return Kept(id, PT_UNICODE, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
}

// Every form of property travels whole (a tag, names by number and by string,
// a value in a file), with recipient rows and an attached message; a record
// naming a file outside the working folder, or with a value that is not of its
// type's size, decodes to nothing.
TEST(KeptRecord, EveryFormRoundTripsAndAFaultyOneDecodesToNothing)
{
    // One property of each form, recipient rows and an attachment carrying a message, so a single
    // encode covers every part of the record.
    KeptObject object;
    object.props.push_back(Kept(0x0017, PT_LONG, QByteArray("\x02\0\0\0", 4)));
    KeptProperty numbered = Kept(0x8003, PT_DOUBLE, QByteArray("\0\0\0\0\0\0\xE0\x3F", 8));
    numbered.kind = KeptProperty::Kind::Numbered;
    numbered.set = mapi::PsetidTask();
    numbered.lid = 0x8102;
    object.props.push_back(numbered);
    KeptProperty stringed = Kept(0x8000, PT_MV_UNICODE, QByteArray("\x01\0\0\0\x08\0\0\0R\0e\0d\0", 14));
    stringed.kind = KeptProperty::Kind::Stringed;
    stringed.set = mapi::PsPublicStrings();
    stringed.name = QStringLiteral("Keywords");
    object.props.push_back(stringed);
    KeptProperty inFile = Kept(PR_BODY, PT_UNICODE, QByteArray());
    inFile.file = QStringLiteral("0A.kept");
    object.props.push_back(inFile);
    object.recipients.push_back(
        {KeptText(PR_DISPLAY_NAME, QStringLiteral("Administrator")), KeptText(PR_ADDRTYPE, QStringLiteral("EX"))});
    KeptAttachment attachment;
    attachment.name = QStringLiteral("exception");
    attachment.props.push_back(Kept(0x3714, PT_LONG, QByteArray("\x04\0\0\0", 4)));
    attachment.message = std::make_shared<KeptObject>();
    attachment.message->props.push_back(KeptText(PR_SUBJECT, QStringLiteral("Moved")));
    object.attachments.push_back(attachment);

    // Encoding the decoded object again and getting the same bytes proves the round trip as a
    // whole; the field checks below only add detail.
    const QByteArray bytes = kept::Encode(object);
    KeptObject back;
    ASSERT_TRUE(kept::Decode(bytes, &back));
    EXPECT_EQ(kept::Encode(back), bytes);
    ASSERT_EQ(back.props.size(), 4u);
    EXPECT_EQ(back.props[1].lid, 0x8102u);
    EXPECT_EQ(back.props[1].set, mapi::PsetidTask());
    EXPECT_EQ(back.props[2].name, QStringLiteral("Keywords"));
    EXPECT_EQ(back.props[3].file, QStringLiteral("0A.kept"));
    ASSERT_EQ(back.recipients.size(), 1u);
    ASSERT_TRUE(back.attachments.at(0).message);
    EXPECT_EQ(back.attachments[0].message->props.size(), 1u);

    struct Case {
        const char* what;
        KeptProperty property;
    };
    // Copies of the file-held property whose file name leaves the working folder.
    KeptProperty outside = inFile;
    outside.file = QStringLiteral("../elsewhere");
    KeptProperty parent = inFile;
    parent.file = QStringLiteral("..");
    const Case faulty[] = {
        {"a file outside the folder", outside},
        {"the folder above", parent},
        {"a long cut short", Kept(0x0017, PT_LONG, QByteArray("\x02\0", 2))},
        {"a double too long", Kept(0x0017, PT_DOUBLE, QByteArray(9, '\0'))},
    };
    for (const Case& c : faulty) {
        KeptObject one;
        one.props.push_back(c.property);
        // Decode's output is filled beforehand, so the Empty() check shows a failed decode clears
        // it rather than leaving old contents.
        KeptObject decoded;
        decoded.props.push_back(c.property);
        EXPECT_FALSE(kept::Decode(kept::Encode(one), &decoded)) << c.what;
        EXPECT_TRUE(decoded.Empty()) << c.what;
    }
    // A record one byte short must fail to decode as a whole.
    EXPECT_FALSE(kept::Decode(bytes.left(bytes.size() - 1), &back));
}

// A multi-valued value from the source goes into the saved item only in a
// layout its readers can split: offsets outside the value, into the offsets or
// backwards, or fixed-size values cut short, leave the property out.
TEST(KeptRecord, AMultiValuedValueOfNoLayoutIsLeftOut)
{
    struct Case {
        const char* what;
        uint16_t type;
        QByteArray value;
        bool kept;
    } cases[] = {
        {"two strings", PT_MV_UNICODE, QByteArray("\x02\0\0\0\x0C\0\0\0\x0E\0\0\0R\0B\0", 16), true},
        {"two longs", PT_MV_LONG, QByteArray("\x01\0\0\0\x02\0\0\0", 8), true},
        {"an offset past the end", PT_MV_UNICODE, QByteArray("\x01\0\0\0\x40\0\0\0R\0", 10), false},
        {"an offset into the offsets", PT_MV_UNICODE, QByteArray("\x01\0\0\0\x02\0\0\0R\0", 10), false},
        {"offsets going back", PT_MV_UNICODE, QByteArray("\x02\0\0\0\x0E\0\0\0\x0C\0\0\0R\0B\0", 16), false},
        {"a count past the bytes", PT_MV_UNICODE, QByteArray("\xFF\xFF\xFF\x0F\x08\0\0\0", 8), false},
        {"a long cut short", PT_MV_LONG, QByteArray("\x01\0\0\0\x02", 5), false},
    };
    for (const Case& c : cases) {
        KeptObject record;
        // The same id is looked up after the build, so only the value's layout decides whether it
        // is kept.
        record.props.push_back(Kept(0x6701, c.type, c.value));
        ItemFiles files;
        files.eml = "From: a@example.com\r\nContent-Type: text/plain\r\n\r\nBody\r\n";
        files.description.hasKept = true;
        files.description.kept = kept::Encode(record);
        mapi::Message message;
        QString error;
        ASSERT_TRUE(BuildItemMessage(files, &message, &error)) << c.what;
        const mapi::Property* p = message.props.Find(0x6701);
        EXPECT_EQ(p != nullptr, c.kept) << c.what;
        // A kept value must keep its bytes exactly as given.
        if (p && c.kept) {
            EXPECT_EQ(p->bytes, c.value) << c.what;
        }
    }
}

// A value too large for the record goes to a file of the working folder and
// comes back from it; a record that would outgrow its bound moves its largest
// values to files and keeps every property (it used to keep none at all).
TEST(KeptRecord, LargeValuesGoToFilesAndNoPropertyIsLeftOut)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    // 3 << 20, or 3,145,728 bytes, too large for the record, so FitRecord sends it to a file and
    // names the file; the small long stays inline.
    const QByteArray body(3 << 20, 'b');
    KeptObject big;
    big.props.push_back(Kept(PR_HTML, PT_BINARY, body));
    big.props.push_back(Kept(0x0017, PT_LONG, QByteArray("\x02\0\0\0", 4)));
    kept::FitRecord(&big, folder);
    ASSERT_EQ(big.props.size(), 2u);
    EXPECT_FALSE(big.props[0].file.isEmpty());
    EXPECT_TRUE(big.props[1].file.isEmpty());

    ItemFiles files;
    files.eml = "From: a@example.com\r\nContent-Type: text/plain\r\n\r\nBody\r\n";
    files.description.hasKept = true;
    files.description.kept = kept::Encode(big);
    // BuildItemMessage reads file-held values from this folder, the one FitRecord wrote them to.
    files.folder = folder;
    mapi::Message message;
    QString error;
    ASSERT_TRUE(BuildItemMessage(files, &message, &error));
    const mapi::Property* html = message.props.Find(PR_HTML);
    ASSERT_TRUE(html);
    EXPECT_EQ(html->bytes, body);

    // Values each small enough for the record, past its 8 MB together.
    KeptObject many;
    // kMaxRecordBytes / kMaxInlineBytes values of the largest inline size would already fill the
    // bound; 100 more push the record past it.
    const int count = int(kept::kMaxRecordBytes / kept::kMaxInlineBytes) + 100;
    for (int i = 0; i < count; ++i)
        many.recipients.push_back({Kept(PR_DISPLAY_NAME, PT_BINARY, QByteArray(kept::kMaxInlineBytes - i % 7, 'n'))});
    kept::FitRecord(&many, folder);
    const QByteArray record = kept::Encode(many);
    EXPECT_LE(record.size(), kept::kMaxRecordBytes);
    KeptObject back;
    ASSERT_TRUE(kept::Decode(record, &back));
    ASSERT_EQ(back.recipients.size(), size_t(count));
    // A row moved out of the record holds its file's name; one left in holds its bytes.
    const auto inFiles = std::count_if(back.recipients.begin(), back.recipients.end(),
                                       [](const auto& row) { return row.size() == 1 && !row[0].file.isEmpty(); });
    const auto inRecord = std::count_if(back.recipients.begin(), back.recipients.end(), [](const auto& row) {
        return row.size() == 1 && row[0].file.isEmpty() && !row[0].value.isEmpty();
    });
    EXPECT_GT(inFiles, 0);
    // Every row is one or the other, so no recipient row was dropped to make the record fit.
    EXPECT_EQ(inFiles + inRecord, count);
}

// The source's own sender, bodies and recipients replace the document's whole:
// no address the document made up ("Unknown") and no body or code page it
// derived stands beside them, and "has attachments" follows what was attached.
TEST(KeptRecord, TheSourcesGroupsReplaceWhatTheDocumentGave)
{
    const QString exchange = QStringLiteral("/O=HOME ORGANIZATION/OU=FIRST/CN=RECIPIENTS/CN=ADMINISTRATOR");
    KeptObject record;
    record.props = {KeptText(PR_SENDER_NAME, QStringLiteral("Administrator")),
                    KeptText(PR_SENDER_ADDRTYPE, QStringLiteral("EX")),
                    KeptText(PR_SENDER_EMAIL, exchange),
                    KeptText(PR_BODY, QStringLiteral("The source's own text <http://example.com/>")),
                    Kept(PR_HTML, PT_BINARY, QByteArray("<html><body>dash \x97</body></html>")),
                    Kept(PR_MESSAGE_FLAGS, PT_LONG, QByteArray("\x11\0\0\0", 4))};  // read, has attachments
    record.recipients = {{KeptText(PR_DISPLAY_NAME, QStringLiteral("Administrator")),
                          KeptText(PR_ADDRTYPE, QStringLiteral("EX")), KeptText(PR_EMAIL_ADDRESS, exchange),
                          Kept(PR_RECIPIENT_TYPE, PT_LONG, QByteArray("\x01\0\0\0", 4))}};
    ItemFiles files;
    // The document's own sender is the made-up "Unknown", and its HTML has a UTF-8 dash where the
    // record's has the single byte 0x97.
    files.eml =
        "From: Unknown <Unknown>\r\nTo: \"Administrator</O=HOME ORGANIZATION/...>\" <x@y>\r\n"
        "Subject: S\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>dash \xE2\x80\x94</body></html>\r\n";
    files.description.hasKept = true;
    files.description.kept = kept::Encode(record);
    mapi::Message message;
    QString error;
    ASSERT_TRUE(BuildItemMessage(files, &message, &error));
    const mapi::PropertyBag& props = message.props;
    // Properties the document's sender or charset would give must not appear beside the source's.
    for (uint16_t id : {PR_SENDER_SMTP_ADDRESS, PR_SENDER_ENTRYID, PR_SENDER_SEARCH_KEY, PR_INTERNET_CPID})
        EXPECT_EQ(props.Find(id), nullptr) << std::hex << id;
    ASSERT_TRUE(props.Find(PR_SENDER_EMAIL));
    EXPECT_EQ(props.Find(PR_SENDER_EMAIL)->text, exchange);
    // The document's sender still stands for the one the source does not name.
    ASSERT_TRUE(props.Find(PR_SENT_REPRESENTING_NAME));
    EXPECT_EQ(props.Find(PR_BODY)->text, QStringLiteral("The source's own text <http://example.com/>"));
    // The HTML comes from the record's bytes, not from the document's re-encoded text.
    EXPECT_EQ(props.Find(PR_HTML)->bytes, QByteArray("<html><body>dash \x97</body></html>"));
    ASSERT_EQ(message.recipients.size(), 1u);
    EXPECT_EQ(message.recipients[0].props.Find(PR_ADDRTYPE)->text, QStringLiteral("EX"));
    EXPECT_EQ(message.recipients[0].props.Find(PR_SMTP_ADDRESS), nullptr);
    // The record's 0x11 loses its "has attachments" bit, since the document attaches nothing,
    // leaving 0x01.
    EXPECT_EQ(props.Find(PR_MESSAGE_FLAGS)->integer, 0x01);

    // A sender and a recipient the source names by the document's own SMTP
    // address keep what the document made of it beside the source's values.
    KeptObject smtp;
    smtp.props = {KeptText(PR_SENDER_NAME, QStringLiteral("Ann Source")),
                  KeptText(PR_SENDER_EMAIL, QStringLiteral("ann@example.com"))};
    // A row named by its address alone (an old store's) is the document's
    // recipient of that address too.
    smtp.recipients = {{KeptText(PR_DISPLAY_NAME, QStringLiteral("Bob Source")),
                        KeptText(PR_ADDRTYPE, QStringLiteral("SMTP")),
                        KeptText(PR_EMAIL_ADDRESS, QStringLiteral("BOB@example.com"))},
                       {KeptText(PR_DISPLAY_NAME, QStringLiteral("carol@example.com"))}};
    // The same files and message are reused; only the document and the record change.
    files.eml = "From: Ann <ann@example.com>\r\nTo: Bob <bob@example.com>, carol@example.com\r\nSubject: S\r\n"
                "Content-Type: text/plain\r\n\r\nBody\r\n";
    files.description.kept = kept::Encode(smtp);
    ASSERT_TRUE(BuildItemMessage(files, &message, &error));
    EXPECT_EQ(message.props.Find(PR_SENDER_NAME)->text, QStringLiteral("Ann Source"));
    // Here the source names the sender by the document's SMTP address, so what the document made
    // of that address stays.
    for (uint16_t id : {PR_SENDER_ADDRTYPE, PR_SENDER_ENTRYID, PR_SENDER_SEARCH_KEY})
        EXPECT_NE(message.props.Find(id), nullptr) << std::hex << id;
    ASSERT_EQ(message.recipients.size(), 2u);
    EXPECT_EQ(message.recipients[0].props.Find(PR_DISPLAY_NAME)->text, QStringLiteral("Bob Source"));
    EXPECT_NE(message.recipients[0].props.Find(PR_ENTRYID), nullptr);
    ASSERT_NE(message.recipients[1].props.Find(PR_EMAIL_ADDRESS), nullptr);
    EXPECT_EQ(message.recipients[1].props.Find(PR_EMAIL_ADDRESS)->text, QStringLiteral("carol@example.com"));
    // The row named only by an address gets that address and the SMTP type from the document.
    EXPECT_EQ(message.recipients[1].props.Find(PR_ADDRTYPE)->text, QStringLiteral("SMTP"));
}

// Without a kept record the HTML body is stored in UTF-8 with that code page,
// and a META naming the charset the document had names UTF-8 instead.
TEST(ItemBodies, AnHtmlBodyStoredInUtf8NamesUtf8InItsMeta)
{
    struct Case {
        const char* meta;
        const char* stored;
    };
    const Case cases[] = {
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"},
        {"<META HTTP-EQUIV='Content-Type' CONTENT='text/html;charset=iso-8859-1'>",
         "<META HTTP-EQUIV='Content-Type' CONTENT='text/html;charset=utf-8'>"},
        {"<meta charset=\"windows-1252\"/>", "<meta charset=\"utf-8\"/>"},
        {"<meta name=\"Generator\" content=\"Word\">", "<meta name=\"Generator\" content=\"Word\">"},
    };
    for (const Case& c : cases) {
        ItemFiles files;
        // The body holds the byte 0x97 under a windows-1252 header, so the stored HTML must be
        // converted.
        files.eml =
            QByteArray("From: a@example.com\r\nSubject: S\r\nContent-Type: text/html; charset=windows-1252\r\n\r\n"
                       "<html><head>") +
            c.meta + "</head><body>dash \x97</body></html>\r\n";
        mapi::Message message;
        QString error;
        ASSERT_TRUE(BuildItemMessage(files, &message, &error));
        const mapi::Property* html = message.props.Find(PR_HTML);
        ASSERT_TRUE(html) << c.meta;
        EXPECT_TRUE(html->bytes.contains(c.stored)) << html->bytes.toStdString();
        // The converted byte is stored as UTF-8's three bytes for the dash.
        EXPECT_TRUE(html->bytes.contains("dash \xE2\x80\x94")) << c.meta;
        // 65001 is the Windows code page number for UTF-8.
        EXPECT_EQ(message.props.Find(PR_INTERNET_CPID)->integer, 65001);
    }
}

// ---- Item lines to properties ----

TEST(ItemLines, EachKindMapsItsLabelsToTheirProperties)
{
    struct Case {
        QString kind, label, value;
        QUuid set;  // null: a plain tag
        uint16_t id;
        uint16_t type;
        qint64 integer;  // for non-text values
    };
    const QUuid none;
    const Case cases[] = {
        {"TASK", "START DATE", "133498368000000000", mapi::PsetidTask(), 0x8104, PT_SYSTIME, 133498368000000000},
        {"TASK", "TASK OWNER", "Ann", mapi::PsetidTask(), 0x811F, PT_UNICODE, 0},
        {"JOURNAL", "START TIME", "133498368000000000", mapi::PsetidLog(), 0x8706, PT_SYSTIME, 133498368000000000},
        {"JOURNAL", "COMPANY", "Acme", none, 0x3A16, PT_UNICODE, 0},
        {"CALENDER", "START TIME", "133498368000000000", mapi::PsetidAppointment(), 0x820D, PT_SYSTIME,
         133498368000000000},
        {"CALENDER", "Show As", "2", mapi::PsetidAppointment(), 0x8205, PT_LONG, 2},
        {"CALENDER", "Is an online meeting", "1", mapi::PsetidAppointment(), 0x8240, PT_BOOLEAN, 1},
        {"CALENDER", "Location", "Room 4", mapi::PsetidAppointment(), 0x8208, PT_UNICODE, 0},
        {"CONTACT", "FILE UNDER", "Doe, John", mapi::PsetidAddress(), 0x8005, PT_UNICODE, 0},
        {"CONTACT", "GIVEN NAME", "John", none, 0x3A06, PT_UNICODE, 0},
        {"CONTACT", "BIRTHDAY", "133498368000000000", none, 0x3A42, PT_SYSTIME, 133498368000000000},
        {"CONTACT", "EMAIL1 DISPLAY NAME", "John", mapi::PsetidAddress(), 0x8080, PT_UNICODE, 0},
    };
    for (const Case& c : cases) {
        mapi::PropertyBag props;
        // ApplyItemLines returns how many lines set a property, one for each case here.
        EXPECT_EQ(ApplyItemLines(c.kind, {{c.label, c.value}}, props), 1) << c.label.toStdString();
        // Plain tags are found by id, named ones by their set and numeric id.
        const mapi::Property* p =
            c.set.isNull() ? props.Find(c.id) : props.FindNamed(mapi::PropertyName{c.set, c.id, QString(), false});
        ASSERT_TRUE(p) << c.kind.toStdString() << " " << c.label.toStdString();
        EXPECT_EQ(p->type, c.type);
        if (c.type == PT_UNICODE)
            EXPECT_EQ(p->text, c.value);
        else
            EXPECT_EQ(p->integer, c.integer);
    }

    // What is not a label of the kind, or carries no usable value, sets nothing.
    const std::pair<QString, std::pair<QString, QString>> ignored[] = {
        {"TASK", {"NOT A LABEL", "x"}},      {"TASK", {"START DATE", "0"}},  {"TASK", {"DUE DATE", "soon"}},
        {"EMAIL", {"START DATE", "1000"}},   {"TASK", {"Location", "Room"}}, {"CALENDER", {"Show As", "Busy"}},
        {"CONTACT", {"given name", "John"}},
    };
    for (const auto& [kind, line] : ignored) {
        mapi::PropertyBag props;
        EXPECT_EQ(ApplyItemLines(kind, {line}, props), 0) << line.first.toStdString();
        // An ignored line leaves the bag with nothing at all in it.
        EXPECT_TRUE(props.Empty());
    }
}

TEST(ItemLines, DistributionListMembersBecomeOneOffEntries)
{
    DistributionListMember member;
    // The name runs up to " TYPE : ", the type up to " EMAIL ID : ", the address after it, with
    // the leading space dropped; a line without the address part fails.
    ASSERT_TRUE(ParseMemberLine(" Smith, Bob TYPE : SMTP EMAIL ID : bob@example.com", &member));
    EXPECT_EQ(member.name, "Smith, Bob");
    EXPECT_EQ(member.addressType, "SMTP");
    EXPECT_EQ(member.address, "bob@example.com");
    EXPECT_FALSE(ParseMemberLine(" Bob TYPE : SMTP", &member));

    mapi::PropertyBag props;
    // Two member lines and the list's name make three lines applied.
    EXPECT_EQ(ApplyItemLines("CONTACT",
                             {{"CONTACT DL ITEM", " Bob TYPE : SMTP EMAIL ID : bob@example.com"},
                              {"CONTACT DL ITEM", " Carol TYPE : SMTP EMAIL ID : carol@example.com"},
                              {"DISTRIBUTION LIST", "Team"}},
                             props),
              3);
    const mapi::Property* members =
        props.FindNamed(mapi::PropertyName{mapi::PsetidAddress(), 0x8055, QString(), false});
    ASSERT_TRUE(members);
    EXPECT_EQ(members->type, PT_MV_BINARY);
    ASSERT_EQ(members->values.size(), 2u);
    // The second member matches the one-off entry built for it exactly; the first is only checked
    // for its UTF-16 address.
    EXPECT_EQ(members->values[1], mapi::OneOffEntryId("Carol", "SMTP", "carol@example.com"));
    EXPECT_TRUE(members->values[0].contains(Utf16Le("bob@example.com")));
    EXPECT_TRUE(props.FindNamed(mapi::PropertyName{mapi::PsetidAddress(), 0x8054, QString(), false}));
}

// ---- The session ----

// A store file that records what it is asked to do.
struct FakeStore : IStoreFile {
    struct Log {
        std::vector<QStringList> folders;
        int messages = 0;
        bool finished = false;
    };
    explicit FakeStore(Log* log) : log(log) {}
    bool OpenFolder(const QStringList& path, int32_t, QString*) override
    {
        // Records each folder path the session opens, so tests can check how names were split.
        log->folders.push_back(path);
        return true;
    }
    bool AddMessage(const mapi::Message&, QString*) override
    {
        ++log->messages;
        return true;
    }
    // 1000 bytes per added message, so one item gives the size 1000 that the notes are checked
    // for.
    int64_t Size() const override { return 1000 * log->messages; }
    bool Finish(QString*) override
    {
        log->finished = true;
        return true;
    }
    Log* log;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The session reads its document and description from work/ and writes into out/; each
        // test starts with the sample document in place.
        ASSERT_TRUE(m_dir.isValid());
        for (const char* sub : {"work", "out"})
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(sub));
        m_work = m_dir.filePath("work") + '/';
        m_out = m_dir.filePath("out") + '/';
        ASSERT_TRUE(WriteFile(m_work + "EmlFile.Eml", SampleEml()));
    }

    // The session reads the description from this name in the working folder.
    void Describe(const QByteArray& bytes) { ASSERT_TRUE(WriteFile(m_work + "11comtextjj.t", bytes)); }

    std::unique_ptr<CompanionSession> NewSession(bool withStore)
    {
        // Without withStore the factory stays empty, the case where no PST writer is available.
        StoreFileFactory factory;
        if (withStore) {
            factory = [this](int fd, const QString& path, const QString& name, QString*) {
                ::close(fd);
                m_storePaths << path;
                m_displayNames << name;
                return std::make_unique<FakeStore>(&m_storeLog);
            };
        }
        // Every note the session sends, with its code and record, is kept in order for the checks.
        return std::make_unique<CompanionSession>(factory, [this](uint32_t code, const QByteArray& record) {
            m_notes.push_back({code, record});
        });
    }

    // Each helper encodes one request record and returns Handle's result: 1 where it was carried
    // out, 0 where it was refused.
    int32_t Start(CompanionSession& session, const QString& folder, const QString& name)
    {
        QByteArray record;
        EncodeStartRecord(StoreStartRecord{folder, name, "", "", 0}, &record);
        return session.Handle(CDS_START_STORE, record);
    }
    int32_t Folder(CompanionSession& session, const QString& path, int32_t kind)
    {
        QByteArray record;
        EncodeFolderRecord(StoreFolderRecord{path, kind}, &record);
        return session.Handle(CDS_OPEN_FOLDER, record);
    }
    int32_t Item(CompanionSession& session, const QString& msgPath)
    {
        QByteArray record;
        EncodeItemRecord(StoreItemRecord{m_work, msgPath, kTestItemId}, &record);
        return session.Handle(CDS_ADD_ITEM, record);
    }
    // The status words of each string-pair note, such as "WRITTEN" or "FAILED: ...", in the order
    // they came.
    QStringList PairSeconds() const
    {
        QStringList seconds;
        for (const auto& [code, record] : m_notes)
            if (code == CDS_STRING_PAIR)
                seconds << DecodeStringPairRecord(record)->second;
        return seconds;
    }

    QTemporaryDir m_dir;
    QString m_work, m_out;
    FakeStore::Log m_storeLog;
    QStringList m_storePaths, m_displayNames;
    std::vector<std::pair<uint32_t, QByteArray>> m_notes;
};

TEST_F(SessionTest, NamesOfStoresAndFolders)
{
    // A name ending in .pst, in any letter case, stays; any other gets ".pst" added.
    const std::pair<QString, QString> names[] = {{"ARCHIVE.PST", "ARCHIVE.PST"},
                                                 {"OldARCHIVE.pst", "OldARCHIVE.pst"},
                                                 {"MY.PST.BAK", "MY.PST.BAK.pst"},
                                                 {"BOX", "BOX.pst"}};
    for (const auto& [name, file] : names)
        EXPECT_EQ(CompanionSession::StoreFileName(name), file);

    // A leading root folder name is dropped in any letter case, and so are empty components from a
    // trailing or doubled backslash; the same name further down stays.
    const std::pair<QString, QStringList> folders[] = {
        {"Top of Personal Folders\\Inbox\\Sub", {"Inbox", "Sub"}},
        {"top of personal folders", {}},
        {"IPM_SUBTREE\\Contacts", {"Contacts"}},
        {"All AddressBook Contacts\\", {"All AddressBook Contacts"}},
        {"Inbox\\\\Top of Personal Folders", {"Inbox", "Top of Personal Folders"}},
    };
    for (const auto& [path, components] : folders)
        EXPECT_EQ(CompanionSession::FolderComponents(path), components) << path.toStdString();
}

TEST_F(SessionTest, TheStoreIsMadeOnlyWhenAStoreRequestNeedsItAndNeverOverAFile)
{
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, ""));
    {
        // MSG output also begins with START: no store file appears.
        auto session = NewSession(true);
        // START alone creates no store file; only a request that needs the store does.
        EXPECT_EQ(Start(*session, m_out, "ARCHIVE.PST"), 1);
        EXPECT_EQ(Item(*session, m_out + "1.msg"), 1);
        session->Finish();
        EXPECT_TRUE(m_storePaths.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(m_out + "1.msg"));
        EXPECT_EQ(PairSeconds(), QStringList({"WRITTEN"}));
    }
    // A file already at ARCHIVE.PST, which no later store may replace.
    ASSERT_TRUE(WriteFile(m_out + "ARCHIVE.PST", "an earlier store"));
    for (int run = 0; run < 2; ++run) {
        auto session = NewSession(true);
        EXPECT_EQ(Start(*session, m_out, "ARCHIVE.PST"), 1);
        EXPECT_EQ(Folder(*session, "Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE), 1);
        // An empty MSG path sends the item to the store.
        EXPECT_EQ(Item(*session, ""), 1);
        session->Finish();
    }
    // Each split sends the same name: the free numbers are taken in turn.
    EXPECT_EQ(m_storePaths, QStringList({m_out + "ARCHIVE(1).PST", m_out + "ARCHIVE(2).PST"}));
    // The display name is the store's name without its extension.
    EXPECT_EQ(m_displayNames, QStringList({"ARCHIVE", "ARCHIVE"}));
    EXPECT_EQ(m_storeLog.folders.front(), QStringList({"Inbox"}));
    EXPECT_TRUE(m_storeLog.finished);
    // The store file is named by its name in the folder once made; the size
    // came before each reply; the finished store is named with "OK".
    m_notes.erase(m_notes.begin());  // the MSG file's
    ASSERT_GE(m_notes.size(), 3u);
    // The first note names the store file by its name in the folder, the last one by its full path
    // with "OK".
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->first, "ARCHIVE(1).PST");
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->second, "STARTED");
    EXPECT_EQ(m_notes[1].first, CDS_STORE_SIZE);
    EXPECT_EQ(DecodeSizeRecord(m_notes[1].second), 1000);
    EXPECT_EQ(DecodeStringPairRecord(m_notes[2].second)->first, m_out + "ARCHIVE(1).PST");
    EXPECT_EQ(DecodeStringPairRecord(m_notes[2].second)->second, "OK");
}

// An MSG file that cannot be written whole (here a file-size limit, as a
// full disk would) fails its item with the system's reason and its errno,
// and leaves no file, whole or partial, behind.
TEST_F(SessionTest, AnMsgFileThatCannotBeWrittenWholeFailsAndLeavesNothing)
{
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, ""));
    auto session = NewSession(false);
    ASSERT_EQ(Start(*session, m_out, "X.PST"), 1);
    // SIGXFSZ is ignored, so going over the limit makes the write fail with EFBIG instead of
    // ending the test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // 4096 bytes is the most the process may now write to any one file.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int32_t result = Item(*session, m_out + "1.msg");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    // The system error note comes first, then the status note.
    ASSERT_EQ(m_notes.size(), 2u);
    EXPECT_EQ(m_notes[0].first, CDS_SYSTEM_ERROR);
    EXPECT_EQ(DecodeSystemErrorRecord(m_notes[0].second), EFBIG);
    EXPECT_EQ(PairSeconds().value(0),
              "FAILED: cannot write " + m_out + "1.msg: " + QString::fromLocal8Bit(strerror(EFBIG)));
    // Hidden and system entries are listed too, so a partial temporary file would show here.
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    // The next item, with room again, is written as usual.
    EXPECT_EQ(Item(*session, m_out + "1.msg"), 1);
}

// An MSG file whose close fails after it took its name fails its item and
// gives the name back, but only while the name is still its own: a file put
// at the name meanwhile stays.
TEST_F(SessionTest, AnMsgFileWhoseCloseFailsTakesNoOtherFileWithIt)
{
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, ""));
    auto session = NewSession(false);
    ASSERT_EQ(Start(*session, m_out, "X.PST"), 1);
    // The bytes the fclose override compares against the file at this name.
    const QByteArray target = QFile::encodeName(m_out + "1.msg");
    g_failCloseOf.store(target.constData());
    const int32_t result = Item(*session, m_out + "1.msg");
    // Only the override clears the pointer, so a null here shows the MSG stream was closed while
    // it held the name.
    const bool closed = g_failCloseOf.exchange(nullptr) == nullptr;

    ASSERT_TRUE(closed) << "the MSG file was never closed under its name";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(PairSeconds().value(0),
              "FAILED: cannot write " + m_out + "1.msg: " + QString::fromLocal8Bit(strerror(EIO)));
    QFile other(m_out + "1.msg");
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    // The file put at the name during the close is still there with its own contents.
    EXPECT_EQ(other.readAll(), "another file");
}

TEST_F(SessionTest, RefusalsSayWhy)
{
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 0, ""));
    auto session = NewSession(false);
    // The folder and the system's reason, with its errno first.
    EXPECT_EQ(Start(*session, m_dir.filePath("missing"), "X.PST"), 0);
    ASSERT_EQ(m_notes.size(), 2u);
    EXPECT_EQ(DecodeSystemErrorRecord(m_notes[0].second), ENOENT);
    EXPECT_EQ(PairSeconds().value(0), "FAILED: the output folder cannot be written: " + m_dir.filePath("missing") +
                                          "/: " + QString::fromLocal8Bit(strerror(ENOENT)));

    // Without a PST writer, store requests are refused with the reason, and
    // a store item still reports the size first.
    m_notes.clear();
    EXPECT_EQ(Start(*session, m_out, "X.PST"), 1);
    EXPECT_EQ(Folder(*session, "Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE), 0);
    EXPECT_EQ(Item(*session, ""), 0);
    ASSERT_EQ(m_notes.size(), 3u);
    EXPECT_EQ(PairSeconds().value(0), QString("FAILED: ") + kNoStoreWriterReason);
    // A store item still reports the size before its refusal.
    EXPECT_EQ(m_notes[1].first, CDS_STORE_SIZE);
    EXPECT_EQ(PairSeconds().value(1), QString("FAILED: ") + kNoStoreWriterReason);
    EXPECT_FALSE(QFileInfo::exists(m_out + "X.PST"));

    // MSG output never replaces a file: a name taken gives the next free
    // one, which the writer names. No temporary file is left behind.
    m_notes.clear();
    // A file already at the target, which must stay untouched.
    ASSERT_TRUE(WriteFile(m_out + "1.msg", "mine"));
    EXPECT_EQ(Item(*session, m_out + "1.msg"), 1);
    ASSERT_EQ(m_notes.size(), 1u);
    // The first text of the pair is the name actually written.
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->first, m_out + "1(1).msg");
    EXPECT_EQ(PairSeconds(), QStringList({"WRITTEN"}));
    QFile kept(m_out + "1.msg");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "mine");
    // A missing subfolder is not created; the item fails with the folder named.
    EXPECT_EQ(Item(*session, m_out + "nofolder/2.msg"), 0);
    EXPECT_TRUE(PairSeconds().value(1).startsWith("FAILED: cannot create a file in " + m_out + "nofolder/: "));
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList({"1(1).msg", "1.msg"}));

    // MSG targets stay under the output folder START named.
    m_notes.clear();
    // The parent, a path through "..", "./" and "//", a relative name, the folder itself and a
    // path ending in a slash are all refused.
    const QString outside[] = {
        m_dir.filePath("2.msg"), m_out + "../2.msg", m_out + "./2.msg", m_out + "sub//2.msg", "2.msg", m_out,
        m_out + "sub/"};
    for (const QString& target : outside)
        EXPECT_EQ(Item(*session, target), 0) << target.toStdString();
    // One refusal note per target.
    EXPECT_EQ(PairSeconds().size(), std::size(outside));
    EXPECT_TRUE(PairSeconds().value(0).startsWith("FAILED: the MSG file is not inside the output folder"));
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files | QDir::Hidden), QStringList({"1(1).msg", "1.msg"}));
    // Nothing was written into the folder above out/.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList());
    EXPECT_EQ(Item(*NewSession(false), m_out + "2.msg"), 0);  // no START, no output folder

    // The item needs its document and the description written for it: one
    // that repeats another item's id, or none, fails the item and writes nothing.
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, "").replace(Utf16Le(kTestItemId), Utf16Le("{OTHER}")));
    EXPECT_EQ(Item(*session, m_out + "3.msg"), 0);
    // With the description removed the item fails for another reason, as the two last notes show.
    QFile::remove(m_work + "11comtextjj.t");
    EXPECT_EQ(Item(*session, m_out + "3.msg"), 0);
    EXPECT_EQ(PairSeconds().mid(PairSeconds().size() - 2),
              QStringList({"FAILED: the item's description was not written for this item",
                           "FAILED: cannot read the item's description"}));
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, ""));
    EXPECT_EQ(Item(*session, m_out + "3.msg"), 1);
    // With the document gone the item fails even though its description is in place.
    QFile::remove(m_work + "EmlFile.Eml");
    EXPECT_EQ(Item(*session, m_out + "4.msg"), 0);
    // Records of the wrong size are refused outright.
    EXPECT_EQ(session->Handle(CDS_ADD_ITEM, QByteArray(1199, '\0')), 0);
    EXPECT_EQ(session->Handle(0x467, QByteArray()), 0);
}

// ---- MSG files read back ----

class MsgReadBack : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // The MSG file is read back by Python's olefile, independently of the writer; without it
        // these tests are skipped.
        m_python = PythonWithOlefile();
        if (m_python.isEmpty())
            GTEST_SKIP() << "python3 with olefile is not installed";
    }

    // Writes one item as an MSG file through a session without a store, then returns what the
    // reader found in it.
    QJsonObject Save(const QString& name)
    {
        auto session = NewSession(false);
        EXPECT_EQ(Start(*session, m_out, "X.PST"), 1);
        EXPECT_EQ(Item(*session, m_out + name), 1) << PairSeconds().join(" ").toStdString();
        session->Finish();
        QString error;
        const QJsonObject json = ReadMsgJson(m_python, m_out + name, &error);
        EXPECT_FALSE(json.isEmpty()) << error.toStdString();
        return json;
    }

    QString m_python;
};

// Keys are eight hex digits, the property id then its type, such as "0037001F".
QString Text(const QJsonObject& props, const char* tag)
{
    return props.value(QLatin1String(tag)).toString();
}

// For each named entry, every property whose key starts with the entry's id is stored under
// guid/lid/type; an entry with id "8001" and lid "811F" and a property "8001001F" give
// "guid/811F/001F".
QJsonObject NamedValues(const QJsonObject& msg)
{
    // "guid/lid" -> the value under the id the mapping gave it, for a given type.
    QJsonObject out;
    const QJsonObject props = msg["props"].toObject();
    for (const QJsonValue& v : msg["named"].toArray()) {
        const QJsonObject entry = v.toObject();
        for (auto it = props.begin(); it != props.end(); ++it)
            if (it.key().startsWith(entry["id"].toString()))
                out[entry["guid"].toString() + '/' + entry["lid"].toString() + '/' + it.key().mid(4)] = it.value();
    }
    return out;
}

TEST_F(MsgReadBack, MailWithRecipientsBodiesAttachmentsAndAnEmbeddedMessage)
{
    // Flags 1 | 0x400, of which only the read bit survives in the file.
    Describe(DescriptionBytes("EMAIL", "", 133498368000000000, "IPM.Note", 1 | 0x400, ""));
    const QJsonObject msg = Save("1.msg");
    const QJsonObject p = msg["props"].toObject();
    EXPECT_EQ(msg["root_clsid"].toString().toUpper(), "00020D0B-0000-0000-C000-000000000046");
    EXPECT_EQ(Text(p, "001A001F"), "IPM.Note");
    EXPECT_EQ(Text(p, "0037001F"), "RE: Quarterly figures");
    // The subject is stored whole and also split into its "RE: " prefix and the rest.
    EXPECT_EQ(Text(p, "003D001F"), "RE: ");
    EXPECT_EQ(Text(p, "0E1D001F"), "Quarterly figures");
    EXPECT_EQ(Text(p, "0C1A001F"), "Ann Sender");
    EXPECT_EQ(Text(p, "0C1F001F"), "ann@example.com");
    EXPECT_EQ(Text(p, "0042001F"), "Ann Sender");
    EXPECT_EQ(Text(p, "0065001F"), "ann@example.com");
    EXPECT_EQ(Text(p, "0E04001F"), "Bob One; carol@example.com; Frank");
    EXPECT_EQ(Text(p, "1000001F").trimmed(), QString::fromUtf8("Plain body \xC3\xBC"));
    EXPECT_EQ(QByteArray::fromHex(Text(p, "10130102").toLatin1()).trimmed(), "<html><body>HTML body</body></html>");
    EXPECT_TRUE(Text(p, "007D001F").contains("Received: from mx.example.com"));
    EXPECT_EQ(Text(p, "1035001F"), "<abc@example.com>");
    // Delivery time from the description, submit time from the Date header.
    EXPECT_EQ(p["0E060040"].toDouble(), 133498368000000000.0);
    // Unix seconds plus 11644473600, the seconds from 1601 to 1970, times 10^7 give the time in
    // 100-nanosecond units.
    EXPECT_EQ(p["00390040"].toDouble(), double((1704189600LL + 11644473600LL) * 10000000LL));
    // Only the read and unsent bits are kept; "has attachments" is set.
    EXPECT_EQ(p["0E070003"].toInt(), 1 | 0x10);

    const QJsonArray recipients = msg["recipients"].toArray();
    // Three To recipients, then one Cc and one Bcc, in the document's order.
    ASSERT_EQ(recipients.size(), 5);
    const std::tuple<QString, QString, int> expected[] = {{"Bob One", "bob@example.com", 1},
                                                          {"carol@example.com", "carol@example.com", 1},
                                                          {"Frank", "", 1},
                                                          {"Dan", "dan@example.com", 2},
                                                          {"eve@example.com", "eve@example.com", 3}};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject r = recipients[i].toObject();
        EXPECT_EQ(Text(r, "3001001F"), std::get<0>(expected[i]));
        EXPECT_EQ(Text(r, "3003001F"), std::get<1>(expected[i]));
        EXPECT_EQ(r["0C150003"].toInt(), std::get<2>(expected[i]));
    }

    const QJsonArray attachments = msg["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject file = attachments[0].toObject()["props"].toObject();
    EXPECT_EQ(Text(file, "3707001F"), "data.bin");
    EXPECT_EQ(Text(file, "37010102"), "000102030405ff");
    EXPECT_EQ(Text(file, "370E001F"), "application/octet-stream");
    EXPECT_EQ(file["37050003"].toInt(), 1);
    EXPECT_EQ(file["370B0003"].toInt(), -1);
    const QJsonObject embedded = attachments[1].toObject();
    EXPECT_EQ(embedded["props"].toObject()["37050003"].toInt(), 5);
    EXPECT_EQ(Text(embedded["props"].toObject(), "3701000D"), "object");
    const QJsonObject inner = embedded["embedded"].toObject();
    EXPECT_EQ(Text(inner["props"].toObject(), "0037001F"), "Inner message");
    EXPECT_EQ(Text(inner["props"].toObject(), "0C1A001F"), "Inner Sender");
    ASSERT_EQ(inner["attachments"].toArray().size(), 1);
    EXPECT_EQ(QByteArray::fromHex(Text(inner["attachments"][0].toObject()["props"].toObject(), "37010102").toLatin1()),
              "inner attachment");
    EXPECT_EQ(inner["recipients"].toArray().size(), 1);
}

TEST_F(MsgReadBack, TaskWithAnRtfBodyAndNamedProperties)
{
    const QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Finish the report\\par}";
    ASSERT_TRUE(WriteFile(m_work + "{G}.Rtf", rtf));
    Describe(DescriptionBytes("TASK", m_work + "{G}.Rtf", 0, "IPM.Task", 0,
                              "<ITEM>START DATE : 133498368000000000</ITEM>\r\n<ITEM>TASK OWNER : Ann</ITEM>\r\n"
                              "<ITEM>NO SUCH LABEL : x</ITEM>\r\n"));
    const QJsonObject msg = Save("2.msg");
    const QJsonObject p = msg["props"].toObject();
    EXPECT_EQ(Text(p, "001A001F"), "IPM.Task");
    EXPECT_TRUE(Text(p, "1000001F").contains("Finish the report"));
    EXPECT_FALSE(p.contains("10130102"));  // the document's HTML is the RTF's source, not a body of its own
    EXPECT_EQ(p["0E1F000B"].toInt(), 1);
    // The compressed RTF read back decodes to the exact file the description named.
    const QByteArray compressed = QByteArray::fromHex(Text(p, "10090102").toLatin1());
    QByteArray decoded;
    ASSERT_TRUE(DecompressRtfBytes(reinterpret_cast<const uint8_t*>(compressed.constData()), size_t(compressed.size()),
                                   &decoded));
    EXPECT_EQ(decoded, rtf);

    const QJsonObject named = NamedValues(msg);
    EXPECT_EQ(named["00062003-0000-0000-c000-000000000046/8104/0040"].toDouble(), 133498368000000000.0);
    EXPECT_EQ(named["00062003-0000-0000-c000-000000000046/811F/001F"].toString(), "Ann");
    // The line with no such label gave no named property, so only two exist.
    EXPECT_EQ(msg["named"].toArray().size(), 2);
}

TEST_F(MsgReadBack, ContactsAppointmentsAndListsCarryTheirSets)
{
    Describe(DescriptionBytes("CONTACT", "", 0, "IPM.DistList", 0,
                              "<ITEM>DISTRIBUTION LIST : Team</ITEM>\r\n"
                              "<ITEM>CONTACT DL ITEM :  Bob TYPE : SMTP EMAIL ID : bob@example.com</ITEM>\r\n"));
    QJsonObject named = NamedValues(Save("3.msg"));
    EXPECT_EQ(named["00062004-0000-0000-c000-000000000046/8053/001F"].toString(), "Team");
    const QJsonArray members = named["00062004-0000-0000-c000-000000000046/8055/1102"].toArray();
    ASSERT_EQ(members.size(), 1);
    EXPECT_TRUE(QByteArray::fromHex(members[0].toString().toLatin1()).contains(Utf16Le("bob@example.com")));

    Describe(DescriptionBytes("CALENDER", "", 0, "IPM.Appointment", 0,
                              "<ITEM>START TIME : 133498368000000000</ITEM>\r\n<ITEM>Location : Room 4</ITEM>\r\n"
                              "<ITEM>Show As : 2</ITEM>\r\nShow As: Busy\r\n"));
    named = NamedValues(Save("4.msg"));
    EXPECT_EQ(named["00062002-0000-0000-c000-000000000046/820D/0040"].toDouble(), 133498368000000000.0);
    EXPECT_EQ(named["00062002-0000-0000-c000-000000000046/8208/001F"].toString(), "Room 4");
    EXPECT_EQ(named["00062002-0000-0000-c000-000000000046/8205/0003"].toInt(), 2);
}

TEST_F(MsgReadBack, PicturesTheBodyShowsAreHiddenAndOtherAttachmentsGetNoMadeUpContentId)
{
    // As the program composes a document: the picture the HTML names by cid:
    // is an inline part, every other attachment has its file name as id.
    ASSERT_TRUE(WriteFile(m_work + "EmlFile.Eml",
                          "From: a@example.com\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
                          "--m\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
                          "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:image001.png@01D7\">\r\n"
                          "--r\r\nContent-Type: image/png\r\nContent-Disposition: inline; filename=image001.png\r\n"
                          "Content-ID: <image001.png@01D7>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
                          "--r--\r\n"
                          "--m\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n"
                          "Content-ID: <a.pdf>\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n--m--\r\n"));
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, ""));
    const QJsonObject msg = Save("6.msg");
    EXPECT_EQ(QByteArray::fromHex(Text(msg["props"].toObject(), "300B0102").toLatin1()).size(), 16);
    const QJsonArray attachments = msg["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 2);
    const QJsonObject picture = attachments[0].toObject()["props"].toObject();
    EXPECT_EQ(Text(picture, "3707001F"), "image001.png");
    // The picture's content id is its Content-ID without the angle brackets.
    EXPECT_EQ(Text(picture, "3712001F"), "image001.png@01D7");
    EXPECT_EQ(picture["37140003"].toInt(), 4);
    EXPECT_EQ(picture["7FFE000B"].toInt(), 1);
    const QJsonObject pdf = attachments[1].toObject()["props"].toObject();
    EXPECT_EQ(Text(pdf, "3707001F"), "a.pdf");
    // The PDF had a Content-ID in the document, yet none is stored for it.
    EXPECT_FALSE(pdf.contains("3712001F"));
    EXPECT_EQ(pdf["37140003"].toInt(), 0);
    EXPECT_EQ(pdf["7FFE000B"].toInt(), 0);
}

// The mapping's hash streams place string names by the format's own CRC
// (read_msg.py checks every entry's stream, independently of the writer).
TEST_F(MsgReadBack, StringNamesAreHashedAsTheFormatSays)
{
    // Built directly and written with WriteMsgFile, with no session, so only the named-property
    // mapping is tested.
    mapi::Message message;
    message.props.SetText(PR_MESSAGE_CLASS, "IPM.Note");
    message.props.SetNamed(mapi::PropertyName{mapi::PsPublicStrings(), 0, "Keywords", true}, mapi::TextValue("Red"));
    const QUuid internetHeaders(0x00020386, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
    message.props.SetNamed(mapi::PropertyName{internetHeaders, 0, "X-Mailer", true}, mapi::TextValue("M"));
    QString written, error;
    int systemError = 0;
    ASSERT_TRUE(WriteMsgFile(message, m_out + "7.msg", &written, &error, &systemError)) << error.toStdString();
    ASSERT_EQ(written, m_out + "7.msg");
    const QJsonObject json = ReadMsgJson(m_python, m_out + "7.msg", &error);
    ASSERT_FALSE(json.isEmpty()) << error.toStdString();
    QStringList names;
    for (const QJsonValue& entry : json["named"].toArray())
        names << entry.toObject()["name"].toString();
    // The names come back in the order they were set.
    EXPECT_EQ(names, QStringList({"Keywords", "X-Mailer"}));
}

TEST_F(MsgReadBack, MsgconvertReadsTheSameMessage)
{
    if (!QFileInfo::exists("/usr/bin/msgconvert"))
        GTEST_SKIP() << "msgconvert is not installed";
    Describe(DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, ""));
    Save("5.msg");
    QString error;
    // msgconvert turns the MSG file into a MIME message, read here by Python's email package.
    companion_test::Run("/usr/bin/msgconvert", {"--outfile", m_out + "5.eml", m_out + "5.msg"}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // The script prints the subject, the address fields, each attachment's bytes in hex and each
    // text body, as JSON.
    const char* script = R"(
import email, email.policy, json, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
out = {'subject': str(m['subject']), 'from': str(m['from']), 'to': str(m['to']), 'cc': str(m['cc']),
       'defects': len(m.defects), 'attachments': {}, 'bodies': []}
for part in m.walk():
    if part.get_filename():
        payload = part.get_payload(decode=True)
        out['attachments'][part.get_filename()] = payload.hex() if payload is not None else 'message'
    elif part.get_content_type() in ('text/plain', 'text/html'):
        out['bodies'].append(part.get_content())
print(json.dumps(out))
)";
    const QJsonObject eml =
        QJsonDocument::fromJson(companion_test::Run(m_python, {"-c", script, m_out + "5.eml"}, &error)).object();
    ASSERT_FALSE(eml.isEmpty()) << error.toStdString();
    EXPECT_EQ(eml["subject"].toString(), "RE: Quarterly figures");
    EXPECT_TRUE(eml["from"].toString().contains("ann@example.com"));
    EXPECT_TRUE(eml["to"].toString().contains("bob@example.com"));
    EXPECT_TRUE(eml["cc"].toString().contains("dan@example.com"));
    EXPECT_EQ(eml["attachments"].toObject()["data.bin"].toString(), "000102030405ff");
    // The embedded message may come out under either name; both are accepted.
    EXPECT_TRUE(eml["attachments"].toObject().contains("note.txt") ||
                eml["attachments"].toObject().contains("Inner message"))
        << QJsonDocument(eml).toJson().toStdString();
    const QString bodies = eml["bodies"].toVariant().toStringList().join('\n');
    EXPECT_TRUE(bodies.contains(QString::fromUtf8("Plain body \xC3\xBC")));
}

}  // namespace
