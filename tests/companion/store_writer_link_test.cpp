// The program's side of the store-writer link: the records byte for byte, the
// framing, and the link against a scripted fake writer.
#include "writers/store_writer_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

#include "companion_test_util.h"
#include "tests/platform/env_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock, so the timing bounds in the tests are not skewed
// by changes to the wall clock.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every record check compares against these bytes: two bytes per character and no terminator, so
// "/out/" gives ten bytes.
QByteArray Utf16Le(const QString& text)
{
    return Utf16LeBytes(text);
}

// ---- Records ----

TEST(StoreWriterRecords, StartRecordPlacesEveryFieldAtItsOffset)
{
    QByteArray bytes;
    // Offsets traced: the output folder takes 0 to 0x208 (520 bytes, 260 units), the store name
    // 0x208 to 0x410, text3 0x410 to 0x7F8 (1000 bytes, 500 units), text4 0x7F8 to 0xBE0, and the
    // flag fills the last two bytes.
    ASSERT_TRUE(EncodeStartRecord(StoreStartRecord{"/out/", "ARCHIVE.PST", "three", "four", 7}, &bytes));
    ASSERT_EQ(bytes.size(), 3042);
    EXPECT_EQ(bytes.mid(0, 10), Utf16Le("/out/"));
    // The two zero bytes after "/out/" are the field's NUL terminator.
    EXPECT_EQ(bytes.mid(10, 2), QByteArray(2, '\0'));
    EXPECT_EQ(bytes.mid(0x208, 22), Utf16Le("ARCHIVE.PST"));
    EXPECT_EQ(bytes.mid(0x410, 10), Utf16Le("three"));
    // The flag is the low byte of the two bytes at 0xBE0; for 7 the high byte stays zero, which
    // totals 3040 + 2 = 3042 bytes.
    EXPECT_EQ(bytes.mid(0x7F8, 8), Utf16Le("four"));
    EXPECT_EQ(uint8_t(bytes[0xBE0]), 7);
    EXPECT_EQ(bytes[0xBE1], '\0');

    const auto decoded = DecodeStartRecord(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->outputFolder, "/out/");
    EXPECT_EQ(decoded->storeName, "ARCHIVE.PST");
    EXPECT_EQ(decoded->text3, "three");
    EXPECT_EQ(decoded->text4, "four");
    EXPECT_EQ(decoded->flag, 7);
}

TEST(StoreWriterRecords, FolderItemSizeAndPairRecords)
{
    QByteArray folder;
    ASSERT_TRUE(EncodeFolderRecord(StoreFolderRecord{QStringLiteral("Top of Personal Folders\\Inbox"), 4}, &folder));
    // 5000 units of path make 10000 bytes, so the four-byte kind sits at 0x2710 = 10000, low byte
    // first.
    ASSERT_EQ(folder.size(), 10004);
    EXPECT_EQ(folder.mid(0, 6), Utf16Le("Top"));
    EXPECT_EQ(folder.mid(0x2710, 4), QByteArray("\x04\0\0\0", 4));
    EXPECT_EQ(DecodeFolderRecord(folder)->folderPath, "Top of Personal Folders\\Inbox");
    EXPECT_EQ(DecodeFolderRecord(folder)->kind, 4);

    QByteArray item;
    ASSERT_TRUE(EncodeItemRecord(StoreItemRecord{"/w/", "/out/1.msg", "{ID}"}, &item));
    // Item layout: eml folder at 0 (300 units, 600 = 0x258 bytes), msg path at 600 (300 units up
    // to 1200), item id at 1200 (80 bytes, 40 units).
    ASSERT_EQ(item.size(), 1280);
    EXPECT_EQ(item.mid(0, 6), Utf16Le("/w/"));
    EXPECT_EQ(item.mid(0x258, 20), Utf16Le("/out/1.msg"));
    EXPECT_EQ(item.mid(1200, 10), Utf16Le("{ID}") + QByteArray(2, '\0'));
    EXPECT_EQ(DecodeItemRecord(item)->itemId, "{ID}");

    const QByteArray size = EncodeSizeRecord(-2);
    // Size records are eight bytes, little-endian, two's complement, so -2 becomes FE followed by
    // seven FF bytes.
    EXPECT_EQ(size, QByteArray("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    // A value above 32 bits round-trips, so the whole 64 bits are kept.
    EXPECT_EQ(*DecodeSizeRecord(EncodeSizeRecord(0x1'4000'0000LL)), 0x1'4000'0000LL);

    QByteArray pair;
    ASSERT_TRUE(EncodeStringPairRecord(StoreStringPairRecord{"a", "OK"}, &pair));
    // Two 300-unit fields of 600 bytes each; the second starts at 600.
    ASSERT_EQ(pair.size(), 1200);
    EXPECT_EQ(pair.mid(600, 4), Utf16Le("OK"));
}

TEST(StoreWriterRecords, TextLimitsAndWrongSizes)
{
    struct Case {
        int units;
        QString text;
        bool fits;
    };
    // A text fits only when it is shorter than the field, which leaves room for its NUL, and has
    // no NUL of its own; an empty text fits.
    const Case cases[] = {
        {260, QString(259, u'a'), true},
        {260, QString(260, u'a'), false},
        {300, QString(299, u'x'), true},
        {300, QString(300, u'x'), false},
        {5000, QString(4999, u'f'), true},
        {5000, QString(5000, u'f'), false},
        {300, QStringLiteral("a") + QChar(0) + "b", false},  // a receiver would read "a" only
        {300, QString(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FitsRecordField(c.text, c.units), c.fits) << c.units << " " << c.text.size();

    // A failed encode leaves the output buffer as it was.
    QByteArray out = "untouched";
    EXPECT_FALSE(EncodeItemRecord(StoreItemRecord{"/w/", QString(300, u'x'), "{ID}"}, &out));
    // The item id field holds 40 units, so 40 characters leave no room for the NUL.
    EXPECT_FALSE(EncodeItemRecord(StoreItemRecord{"/w/", "", QString(40, u'i')}, &out));
    EXPECT_EQ(out, "untouched");
    EXPECT_FALSE(EncodeStartRecord(StoreStartRecord{QString(260, u'a'), "S", "", "", 0}, &out));

    // Decoders accept only the exact record size: 8, 1200, 1280, 10004 or 3042 bytes, and one byte
    // more or less fails.
    EXPECT_FALSE(DecodeSizeRecord(QByteArray(7, '\0')));
    EXPECT_FALSE(DecodeSizeRecord(QByteArray(9, '\0')));
    EXPECT_FALSE(DecodeStringPairRecord(QByteArray(1199, '\0')));
    EXPECT_FALSE(DecodeItemRecord(QByteArray(1200, '\0')));
    EXPECT_FALSE(DecodeItemRecord(QByteArray(1281, '\0')));
    EXPECT_FALSE(DecodeFolderRecord(QByteArray(10003, '\0')));
    EXPECT_FALSE(DecodeStartRecord(QByteArray(3041, '\0')));
}

// ReadRecordText takes the byte array, a start offset and a field width in units; an odd trailing
// byte is dropped, so five bytes of "abc" read as "ab".
TEST(StoreWriterRecords, FieldsAreReadUpToTheirNulAndNeverPastTheirEnd)
{
    // The first field filled to its last unit with no NUL: the text stops at
    // the field's end and does not run into the second.
    QByteArray item(1280, '\0');
    // 300 'A's fill all 600 bytes of the first field, leaving it no NUL.
    const QByteArray full = Utf16Le(QString(300, u'A'));
    item.replace(0, full.size(), full);
    item.replace(600, 4, Utf16Le("ZZ"));
    const auto decoded = DecodeItemRecord(item);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->emlFolder, QString(300, u'A'));
    EXPECT_EQ(decoded->msgPath, "ZZ");

    // Units after the NUL are ignored.
    item.replace(600, 8, Utf16Le("Q") + QByteArray(2, '\0') + Utf16Le("RS"));
    EXPECT_EQ(DecodeItemRecord(item)->msgPath, "Q");
    // A record cut short is read only as far as it goes.
    EXPECT_EQ(ReadRecordText(Utf16Le("abc").left(5), 0, 300), "ab");
}

// ---- Frames ----

class FrameTest : public ::testing::Test {
protected:
    // A connected stream pair: index 0 is the sending end and index 1 is read by ReadFrame.
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds), 0); }
    void TearDown() override
    {
        // Ends closed early are set to -1 so they are not closed twice.
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    void Send(const QByteArray& bytes)
    {
        // Frames here are a few bytes, so one write must take them whole.
        ASSERT_EQ(::write(m_fds[0], bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    int m_fds[2] = {-1, -1};
};

TEST_F(FrameTest, HeaderIsTypeCodeLengthLittleEndian)
{
    const QByteArray bytes = EncodeFrame(Frame{FrameType::Request, CDS_ADD_ITEM, QByteArray("xyz")});
    // Header: a four-byte type, a four-byte code and a four-byte payload length, each
    // little-endian, then the payload, here 12 + 3 = 15 bytes.
    EXPECT_EQ(bytes, QByteArray("\x01\0\0\0\x66\x04\0\0\x03\0\0\0xyz", 15));
    ASSERT_TRUE(WriteFrame(m_fds[0], ReplyFrame(CDS_ADD_ITEM, 1)));
    Frame frame;
    // The reply crosses the socket pair; ReplyResult reads back the 1 that ReplyFrame packed.
    ASSERT_EQ(ReadFrame(m_fds[1], 1000, &frame), FrameReadResult::Ok);
    EXPECT_EQ(frame.type, FrameType::Reply);
    EXPECT_EQ(frame.code, CDS_ADD_ITEM);
    EXPECT_EQ(ReplyResult(frame), 1);
}

TEST_F(FrameTest, BadFramesAreReportedNotTrusted)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool closeAfter;
        FrameReadResult expected;
    };
    // The over-cap case declares a length of 0x00010001 = 65537 bytes; the cut cases close the
    // sender mid-header or after 1 of 4 payload bytes.
    const Case cases[] = {
        {"nothing yet", QByteArray(), false, FrameReadResult::Timeout},
        {"closed before a frame", QByteArray(), true, FrameReadResult::Closed},
        {"unknown type", QByteArray("\x09\0\0\0\0\0\0\0\0\0\0\0", 12), false, FrameReadResult::Broken},
        {"payload over the cap", QByteArray("\x03\0\0\0\x03\0\0\0\x01\0\x01\0", 12), false, FrameReadResult::Broken},
        {"cut in the header", QByteArray("\x02\0\0", 3), true, FrameReadResult::Broken},
        {"cut in the payload", QByteArray("\x02\0\0\0\0\0\0\0\x04\0\0\0\x01", 13), true, FrameReadResult::Broken},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh pair so bytes or a close left by the previous case cannot reach
        // it.
        TearDown();
        SetUp();
        if (!c.bytes.isEmpty())
            Send(c.bytes);
        if (c.closeAfter) {
            ::close(m_fds[0]);
            // Marks the end closed so the next TearDown skips it.
            m_fds[0] = -1;
        }
        Frame frame;
        // A 50 ms wait keeps the Timeout case short.
        EXPECT_EQ(ReadFrame(m_fds[1], 50, &frame), c.expected) << c.what;
    }
}

// ---- The link against the fake writer ----

struct LoggedFrame {
    // Frames parsed from the fake writer's log; notifications reuse the struct with type 0.
    int type = 0;
    uint32_t code = 0;
    QByteArray payload;
};

// Runs the link against a scripted fake writer whose behaviour is chosen by environment variables.
// The fake logs a TITLE line, one FRAME line per frame it receives and EXITED, which the tests
// read back.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_logPath = m_dir.filePath("fake.log");
        // The fake writes its log to the path in FAKE_LOG.
        m_log.Set(QFile::encodeName(m_logPath).toStdString());
        // Cleared so each test starts with the fake's default behaviour and sets only what it
        // needs.
        for (EnvGuard* guard : {&m_hello, &m_item, &m_refuse, &m_exitDelay})
            guard->Clear();
        m_link.SetExecutable(QStringLiteral(PSTR_FAKE_COMPANION));
        // A writer that starts slowly on a busy machine still says HELLO in time.
        CStoreWriterLink::Timing timing;
        timing.firstWaitMs = 50;
        timing.retryWaitMs = 2000;
        timing.requestTimeoutMs = 20000;
        // Tests that check these deadlines lower them after Start.
        timing.closeTimeoutMs = 20000;
        m_link.SetTiming(timing);
        m_link.SetNotifyHandler([this](uint32_t code, const QByteArray& bytes) {
            // Notifications are recorded in arrival order.
            m_notes.push_back({0, code, bytes});
        });
    }

    // No status callback and flag 0.
    bool Start() { return m_link.Start("/out/", "ARCHIVE.PST", "", "", nullptr, 0); }

    QStringList LogLines() const
    {
        QFile file(m_logPath);
        // No log yet gives an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::vector<LoggedFrame> Frames() const
    {
        std::vector<LoggedFrame> frames;
        for (const QString& line : LogLines()) {
            const QStringList parts = line.split(u' ');
            // A FRAME line reads as type, code in hex and payload in hex; any other line is
            // skipped, and a missing payload field decodes as empty.
            if (parts.value(0) == "FRAME")
                frames.push_back({parts.value(1).toInt(), parts.value(2).toUInt(nullptr, 16),
                                  QByteArray::fromHex(parts.value(3).toLatin1())});
        }
        return frames;
    }

    // Declared first so the temporary folder holding the log outlives the link.
    QTemporaryDir m_dir;
    QString m_logPath;
    EnvGuard m_log{"FAKE_LOG"}, m_hello{"FAKE_HELLO"}, m_item{"FAKE_ITEM"}, m_refuse{"FAKE_REFUSE"},
        m_exitDelay{"FAKE_EXIT_DELAY_MS"};
    // Before the link: the link's destructor may still deliver notifications.
    std::vector<LoggedFrame> m_notes;
    CStoreWriterLink m_link;
};

TEST_F(LinkTest, StartSendsTheTitleAndTheStartRecordAndCloseWaitsForTheExit)
{
    // The fake lingers 300 ms after its reply to the close, so a Close that returned without
    // waiting would find no EXITED line in the log.
    m_exitDelay.Set("300");
    QStringList statuses;
    ASSERT_TRUE(m_link.Start(
        "/out/", "ARCHIVE.PST", "", "", [&](const QString& s) { statuses << s; }, 0))
        << m_link.m_strLastError.toStdString();
    EXPECT_TRUE(m_link.IsConnected());
    EXPECT_EQ(statuses, QStringList({"Saving Type: Pst File", "Trying to connect to outlook Services",
                                     "Connected to outlook service", "Communicating with outlook service "}));
    // "<GUID>" followed by a braced upper-case GUID: 6 + 38 = 44 characters.
    EXPECT_TRUE(QRegularExpression("^<GUID>\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                    .match(m_link.m_strTitle)
                    .hasMatch());
    EXPECT_EQ(m_link.m_strTitle.size(), 44);
    // The title is the fake's first log line.
    EXPECT_EQ(LogLines().value(0), "TITLE " + m_link.m_strTitle);

    ASSERT_TRUE(m_link.SendFolder("Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE));
    ASSERT_TRUE(m_link.SendItem("/w/", "/out/1.msg", companion_test::kTestItemId));
    const QString title = m_link.m_strTitle;
    EXPECT_TRUE(m_link.Close());
    EXPECT_FALSE(m_link.IsConnected());
    // Close leaves the title as it was.
    EXPECT_EQ(m_link.m_strTitle, title);
    // Close returned after the writer's exit, not merely after its reply.
    EXPECT_EQ(LogLines().last(), "EXITED");

    QByteArray start, folder, item;
    // The expected payloads come from the same encoders the link uses.
    EncodeStartRecord(StoreStartRecord{"/out/", "ARCHIVE.PST", "", "", 0}, &start);
    EncodeFolderRecord(StoreFolderRecord{"Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE}, &folder);
    EncodeItemRecord(StoreItemRecord{"/w/", "/out/1.msg", companion_test::kTestItemId}, &item);
    const std::vector<LoggedFrame> frames = Frames();
    // START, the folder, the item and the close frame, which has type 4.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, 1);
    EXPECT_EQ(frames[0].code, CDS_START_STORE);
    EXPECT_EQ(frames[0].payload, start);
    EXPECT_EQ(frames[1].code, CDS_OPEN_FOLDER);
    EXPECT_EQ(frames[1].payload, folder);
    EXPECT_EQ(frames[2].code, CDS_ADD_ITEM);
    EXPECT_EQ(frames[2].payload, item);
    EXPECT_EQ(frames[3].type, 4);
    // The string pair the writer sends while it closes reaches the handler.
    ASSERT_EQ(m_notes.size(), 1u);
    EXPECT_EQ(m_notes[0].code, CDS_STRING_PAIR);
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].payload)->second, "OK");
}

TEST_F(LinkTest, AddressBookFoldersAreSentWithoutTheirSubPath)
{
    ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
    // A path that begins with "All AddressBook Contacts" is sent as that name plus a trailing
    // backslash, whatever follows it; the same name under another top folder is sent whole.
    const std::pair<QString, QString> cases[] = {
        {"All AddressBook Contacts", "All AddressBook Contacts\\"},
        {"All AddressBook Contacts\\Friends\\Old", "All AddressBook Contacts\\"},
        {"Top of Personal Folders\\All AddressBook Contacts", "Top of Personal Folders\\All AddressBook Contacts"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(m_link.SendFolder(c.first, FOLDER_KIND_CONTACT));
    m_link.Close();
    const std::vector<LoggedFrame> frames = Frames();
    // START, three folders and the close; frame i + 1 skips START.
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(DecodeFolderRecord(frames[i + 1].payload)->folderPath, cases[i].second);
}

TEST_F(LinkTest, StartFailures)
{
    // A missing writer fails at once, yet the title is replaced.
    m_link.SetExecutable(m_dir.filePath("no such writer"));
    // The title is replaced even when Start fails.
    const QString before = m_link.m_strTitle;
    auto start = Clock::now();
    EXPECT_FALSE(Start());
    // Under 100 ms: a writer that cannot be started is not waited on.
    EXPECT_LT(MillisecondsSince(start), 100);
    EXPECT_EQ(m_link.m_strLastError, "Unable to open outlook engne");
    EXPECT_EQ(m_link.m_strTitle.size(), 44);
    EXPECT_NE(m_link.m_strTitle, before);

    // A writer that never says HELLO: given up after the first wait and the
    // three retries (50 + 3 x 100 ms here).
    CStoreWriterLink::Timing quick;
    quick.firstWaitMs = 50;
    quick.retryWaitMs = 100;
    m_link.SetTiming(quick);
    m_link.SetExecutable(QStringLiteral(PSTR_FAKE_COMPANION));
    m_hello.Set("none");
    start = Clock::now();
    EXPECT_FALSE(Start());
    const long long waited = MillisecondsSince(start);
    // 50 + 3 × 100 = 350 ms, less 10 ms of slack.
    EXPECT_GE(waited, 340);
    EXPECT_LT(waited, 3000);
    EXPECT_EQ(m_link.m_strLastError, "Can not comunicate with service");
    EXPECT_FALSE(m_link.IsConnected());

    // One that answers with another title is no writer of ours.
    m_hello.Set("wrong");
    EXPECT_FALSE(Start());
    EXPECT_EQ(m_link.m_strLastError, "Can not comunicate with service");

    // A start record that cannot hold the store name is never sent.
    m_hello.Clear();
    // 260 units do not fit a 260-unit field.
    EXPECT_FALSE(m_link.Start("/out/", QString(260, u'S'), "", "", nullptr, 0));
    EXPECT_EQ(m_link.m_strLastError, "Text too long for the store writer record");
}

TEST_F(LinkTest, CloseAndSendsWithoutAWriter)
{
    // A link that was never started.
    CStoreWriterLink idle;
    const auto start = Clock::now();
    EXPECT_TRUE(idle.Close());
    // Close with no writer returns true at once.
    EXPECT_LT(MillisecondsSince(start), 50);
    EXPECT_FALSE(idle.SendItem("/w/", "", companion_test::kTestItemId));
    EXPECT_EQ(idle.m_strLastError, "Can not comunicate with service");
}

TEST_F(LinkTest, NotificationsArriveBeforeTheReplyTheyPrecede)
{
    // FAKE_ITEM=size makes the fake send notifications ahead of each item reply: 4096 for the
    // first, 8192 for the next.
    m_item.Set("size");
    ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
    ASSERT_TRUE(m_link.SendItem("/w/", "", companion_test::kTestItemId));
    // Everything the writer sent before its reply was handed over, in order,
    // and unchecked: the receiver judges the byte counts.
    ASSERT_EQ(m_notes.size(), 3u);
    EXPECT_EQ(m_notes[0].code, CDS_STORE_SIZE);
    EXPECT_EQ(DecodeSizeRecord(m_notes[0].payload), 4096);
    // A seven-byte size record and a malformed pair are still passed on.
    EXPECT_EQ(m_notes[1].payload.size(), 7);
    EXPECT_FALSE(DecodeSizeRecord(m_notes[1].payload));
    EXPECT_EQ(m_notes[2].code, CDS_STRING_PAIR);
    EXPECT_FALSE(DecodeStringPairRecord(m_notes[2].payload));
    ASSERT_TRUE(m_link.SendItem("/w/", "", companion_test::kTestItemId));
    // Index 3 is the first notification from the second item.
    EXPECT_EQ(DecodeSizeRecord(m_notes[3].payload), 8192);
}

TEST_F(LinkTest, ARefusalKeepsTheWriterATooLongFieldIsNeverSent)
{
    // The fake refuses the request code named in FAKE_REFUSE; the item is refused here while the
    // folder below is accepted.
    m_refuse.Set("466");
    ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
    EXPECT_FALSE(m_link.SendItem("/w/", "/out/1.msg", companion_test::kTestItemId));
    EXPECT_EQ(m_link.m_strLastError, "The store writer refused the record");
    // A refusal keeps the connection.
    EXPECT_TRUE(m_link.IsConnected());

    // Cleared so the next message can only come from the length check.
    m_link.SetLastError(QString());
    // 300 units do not fit the 300-unit msg path field.
    EXPECT_FALSE(m_link.SendItem("/w/", QString(300, u'x'), companion_test::kTestItemId));
    EXPECT_EQ(m_link.m_strLastError, "Text too long for the store writer record");
    EXPECT_FALSE(m_link.SendFolder(QString(5000, u'f'), FOLDER_KIND_NOTE));
    // Rejecting a record locally leaves the writer connected.
    EXPECT_TRUE(m_link.IsConnected());
    EXPECT_TRUE(m_link.SendFolder("Inbox", FOLDER_KIND_NOTE));
    m_link.Close();
    const std::vector<LoggedFrame> frames = Frames();
    // The too-long records never reached the writer.
    ASSERT_EQ(frames.size(), 4u);  // START, the refused item, the folder, CLOSE
    EXPECT_EQ(frames[2].code, CDS_OPEN_FOLDER);
}

TEST_F(LinkTest, AWriterThatDiesFailsTheSendAtOnce)
{
    // The fake exits when it receives an item.
    m_item.Set("die");
    ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
    const auto start = Clock::now();
    EXPECT_FALSE(m_link.SendItem("/w/", "", companion_test::kTestItemId));
    // The closed connection ends the wait well before the 20 s request timeout.
    EXPECT_LT(MillisecondsSince(start), 2000);  // the request timeout is 20 s
    EXPECT_EQ(m_link.m_strLastError, "Can not comunicate with service");
    EXPECT_FALSE(m_link.IsConnected());
    // Once the link is disconnected, sends fail without a writer.
    EXPECT_FALSE(m_link.SendItem("/w/", "", companion_test::kTestItemId));
    // Close with no writer left returns true.
    EXPECT_TRUE(m_link.Close());
}

TEST_F(LinkTest, AWriterThatDoesNotAnswerIsKilledAtTheRequestTimeout)
{
    // Silent, or sending notifications without end: the same deadline holds.
    for (const char* mode : {"hang", "flood"}) {
        SCOPED_TRACE(mode);
        m_item.Set(mode);
        ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
        CStoreWriterLink::Timing timing;
        // Lowered only after Start, so the HELLO wait keeps the longer setup timing.
        timing.requestTimeoutMs = 200;
        m_link.SetTiming(timing);
        const auto start = Clock::now();
        EXPECT_FALSE(m_link.SendItem("/w/", "", companion_test::kTestItemId));
        const long long waited = MillisecondsSince(start);
        // 200 ms less 10 ms of slack; "flood" shows that notifications do not extend the deadline.
        EXPECT_GE(waited, 190);
        EXPECT_LT(waited, 3000);
        EXPECT_EQ(m_link.m_strLastError, "The store writer did not answer in time");
        EXPECT_FALSE(m_link.IsConnected());
        // Defaults again, so the next iteration's Start does not run with these deadlines.
        m_link.SetTiming(CStoreWriterLink::Timing());
    }
}

// Close waits longer for a larger store: a writer still syncing a big store
// on a slow disk is not killed, while one with nothing written is held to
// the base timeout.
TEST_F(LinkTest, CloseWaitsLongerForALargerStore)
{
    // The fake takes 600 ms to exit after it replies to the close.
    m_exitDelay.Set("600");
    const struct {
        int64_t storeBytes;
        bool closed;
    } cases[] = {{0, false}, {2000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storeBytes);
        ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
        CStoreWriterLink::Timing timing;
        timing.closeTimeoutMs = 200;
        timing.closeBytesPerSecond = 1000;
        m_link.SetTiming(timing);
        EXPECT_EQ(m_link.Close(c.storeBytes), c.closed);
        // Either way the writer is gone afterwards, killed or exited.
        EXPECT_FALSE(m_link.IsConnected());
        m_link.SetTiming(CStoreWriterLink::Timing());
    }
}

TEST_F(LinkTest, ASecondStartClosesTheFirstWriter)
{
    ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
    const QString first = m_link.m_strTitle;
    ASSERT_TRUE(Start()) << m_link.m_strLastError.toStdString();
    EXPECT_NE(m_link.m_strTitle, first);
    const QStringList lines = LogLines();
    // The first writer was told to close, and exited, before the second began.
    const qsizetype exited = lines.indexOf("EXITED");
    ASSERT_GE(exited, 0);
    // The fake logs EXITED for the first writer, and the second writer's TITLE is the next line.
    EXPECT_EQ(lines.value(exited + 1), "TITLE " + m_link.m_strTitle);
}

}  // namespace

// ---- The link against the real store writer ----

namespace {

// Runs the link against the real writer built beside the program. It writes a sample eml and a
// description file into a work folder, and results are checked in an output folder.
class RealCompanionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* sub : {"work", "out"})
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(sub));
        // Both folders carry a trailing slash, like the "/out/" used elsewhere.
        m_work = m_dir.filePath("work") + '/';
        m_out = m_dir.filePath("out") + '/';
        ASSERT_TRUE(companion_test::WriteFile(m_work + "EmlFile.Eml", companion_test::SampleEml()));
        // The description file keeps the exact name it is given here.
        ASSERT_TRUE(companion_test::WriteFile(m_work + "11comtextjj.t",
                                              companion_test::DescriptionBytes("EMAIL", "", 0, "IPM.Note", 1, "")));
        m_link.SetExecutable(QStringLiteral(PSTR_REAL_COMPANION));
        // Notifications are kept as code and payload in arrival order.
        m_link.SetNotifyHandler([this](uint32_t code, const QByteArray& bytes) { m_notes.push_back({code, bytes}); });
    }

    QTemporaryDir m_dir;
    QString m_work, m_out;
    std::vector<std::pair<uint32_t, QByteArray>> m_notes;
    CStoreWriterLink m_link;
};

TEST_F(RealCompanionTest, WritesMsgFilesAndAStoreBesideThem)
{
    // The writer is built beside the program under the name the link starts.
    EXPECT_EQ(QFileInfo(QStringLiteral(PSTR_REAL_COMPANION)).fileName(), CStoreWriterLink::kExecutableName);
    ASSERT_TRUE(m_link.Start(m_out, "ARCHIVE.PST", "", "", nullptr, 0)) << m_link.m_strLastError.toStdString();
    // A non-empty msg path makes the writer write a .msg file.
    EXPECT_TRUE(m_link.SendItem(m_work, m_out + "1.msg", companion_test::kTestItemId))
        << m_link.m_strLastError.toStdString();
    EXPECT_TRUE(QFileInfo(m_out + "1.msg").size() > 0);

    // Never over an existing file: the next free name, named in a string pair.
    m_notes.clear();
    EXPECT_TRUE(m_link.SendItem(m_work, m_out + "1.msg", companion_test::kTestItemId));
    ASSERT_EQ(m_notes.size(), 1u);
    // The taken name gets "(1)" before the extension.
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->first, m_out + "1(1).msg");
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->second, "WRITTEN");

    // Store requests go into one store file, made by the first of them and
    // named then; the size notification comes ahead of the item's reply.
    m_notes.clear();
    EXPECT_TRUE(m_link.SendFolder("Top of Personal Folders\\Inbox", FOLDER_KIND_NOTE));
    // An empty msg path sends the item into the store.
    EXPECT_TRUE(m_link.SendItem(m_work, "", companion_test::kTestItemId)) << m_link.m_strLastError.toStdString();
    ASSERT_EQ(m_notes.size(), 2u);
    // The first store request creates the store and reports it as STARTED.
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->first, "ARCHIVE.PST");
    EXPECT_EQ(DecodeStringPairRecord(m_notes[0].second)->second, "STARTED");
    EXPECT_EQ(m_notes[1].first, CDS_STORE_SIZE);
    EXPECT_GT(DecodeSizeRecord(m_notes[1].second).value_or(0), 0);
    EXPECT_TRUE(m_link.IsConnected());

    EXPECT_TRUE(m_link.Close());
    ASSERT_EQ(m_notes.size(), 3u);
    // On close the writer reports the store's full path with "OK".
    EXPECT_EQ(DecodeStringPairRecord(m_notes[2].second)->first, m_out + "ARCHIVE.PST");
    EXPECT_EQ(DecodeStringPairRecord(m_notes[2].second)->second, "OK");
    // The output folder holds exactly the two .msg files and the store.
    EXPECT_EQ(QDir(m_out).entryList(QDir::Files), QStringList({"1(1).msg", "1.msg", "ARCHIVE.PST"}));
}

}  // namespace
