// The labelled texts of contacts, distribution lists, tasks, journal entries
// and appointments, over property lists built in memory; the recipient lists
// of a message.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engine/contact_text.h"
#include "engine/pst_engine_seam.h"
#include "engine/recipients.h"
#include "items_test_util.h"

using namespace items;

namespace {

const UtcZone kUtc;

// Builds the line a Listing-mode writer is expected to give: Listing("X", "0") is "X : 0\r\n",
// which is the first expectation of LineWritersByMode.
QString Listing(const char* label, const QString& value)
{
    return QLatin1String(label) + " : " + value + "\r\n";
}
// The Save-mode form of the same line: the text of Listing, without its line end, wrapped in
// <ITEM> and </ITEM>, with the line end after the closing tag.
QString Tagged(const char* label, const QString& value)
{
    return "<ITEM>" + QLatin1String(label) + " : " + value + "</ITEM>\r\n";
}

// One one-off entry id: flags, provider UID, version, format flags, then
// the three strings with their terminators.
QByteArray OneOff(const QString& name, const QString& type, const QString& address, bool unicode = true)
{
    // The 24 header bytes stay zero apart from the two format bytes, so the strings start at byte
    // 24. The entry-id test later writes a 16-byte provider UID over bytes 4 to 19.
    QByteArray e(24, '\0');
    // The two format bytes differ between the UTF-16 form and the 8-bit form; the "8-bit entries"
    // case depends on the decoder telling the two forms apart.
    e[22] = static_cast<char>(unicode ? 0x01 : 0x00);
    e[23] = static_cast<char>(unicode ? 0x90 : 0x10);
    for (const QString& s : {name, type, address})
        e += unicode ? Utf16(s) + QByteArray(2, '\0') : s.toLatin1() + QByteArray(1, '\0');
    return e;
}

// A PT_MV_BINARY value: count, offsets, values; offsets can be overridden.
QByteArray MvBinary(const std::vector<QByteArray>& values, std::vector<uint32_t> offsets = {})
{
    // The values begin after the 4-byte count and one 4-byte offset per value. For two values that
    // is 4 + 8 = 12.
    const uint32_t start = 4 + 4 * static_cast<uint32_t>(values.size());
    // Offsets are computed only when none are passed. Passed offsets are written as they are, so a
    // test can build a list whose offsets disagree with its values.
    if (offsets.empty()) {
        uint32_t at = start;
        // Each offset is the one before plus that value's size: two 62-byte entries get offsets 12
        // and 74.
        for (const QByteArray& v : values) {
            offsets.push_back(at);
            at += static_cast<uint32_t>(v.size());
        }
    }
    QByteArray b = Le(values.size(), 4);
    // The count written always follows values.size(), even when overridden offsets are given.
    for (uint32_t o : offsets)
        b += Le(o, 4);
    for (const QByteArray& v : values)
        b += v;
    return b;
}

class ItemTextTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Members are built in declaration order, so dir already exists when the engine takes its work
    // path from it. Each test gets a fresh folder and an engine with no mappings.
    CPstEngine engine{dir.filePath("work/")};
};

TEST_F(ItemTextTest, LineWritersByMode)
{
    const auto L = ItemTextMode::Listing;
    const auto S = ItemTextMode::Save;
    EXPECT_EQ(CPstEngineSeam::AddStringLine("", "0", "X", L), "X : 0\r\n");
    EXPECT_EQ(CPstEngineSeam::AddStringLine("", "0", "X", S), "<ITEM>X : 0</ITEM>\r\n");
    // An empty value adds nothing in either mode; the text passed in comes back unchanged.
    EXPECT_EQ(CPstEngineSeam::AddStringLine("a", "", "X", L), "a");
    EXPECT_EQ(CPstEngineSeam::AddStringLine("a", "", "X", S), "a");
    EXPECT_EQ(CPstEngineSeam::AddStringLine("", "v", "", S), "<ITEM> : v</ITEM>\r\n");
    // Line breaks inside a value are kept as they are, inside the tags.
    EXPECT_EQ(CPstEngineSeam::AddStringLine("", "a\r\nb", "X", S), "<ITEM>X : a\r\nb</ITEM>\r\n");
    // A zero byte writes no line, even in Save mode, whereas a zero int does.
    EXPECT_EQ(CPstEngineSeam::AddByteLine("", 0, "B", S), "");
    EXPECT_EQ(CPstEngineSeam::AddByteLine("", 255, "B", S), "<ITEM>B : 255</ITEM>\r\n");
    // In Listing mode byte and int lines are never written, whatever the value; only Save mode
    // writes them.
    EXPECT_EQ(CPstEngineSeam::AddByteLine("", 1, "B", L), "");
    EXPECT_EQ(CPstEngineSeam::AddIntLine("", 0, "I", S), "<ITEM>I : 0</ITEM>\r\n");
    EXPECT_EQ(CPstEngineSeam::AddIntLine("", -1, "I", S), "<ITEM>I : -1</ITEM>\r\n");
    EXPECT_EQ(CPstEngineSeam::AddIntLine("", 7, "I", L), "");
}

TEST_F(ItemTextTest, ContactRowsDoubledIdsFallbacksAndDates)
{
    CPropList empty;
    // An empty property list gives empty text.
    EXPECT_EQ(CPstEngineSeam(engine).BuildContactText(empty, ItemTextMode::Listing), "");

    // Each mapping ties a raw named id to the tag the value is stored under in the list, so the
    // properties below use the mapped tags 0x8101 to 0x8103.
    CPstEngineSeam(engine).MapContact().Add(0x8005, 0x8101);  // FILE UNDER
    CPstEngineSeam(engine).MapContact().Add(0x80A9, 0x8102);  // EMAIL1 display name
    CPstEngineSeam(engine).MapContact().Add(0x8080, 0x8103);  // its fallback
    CPropList props;
    AddText(props, 0x8101, "Doe, John");
    // One telephone value gives two lines, BUSINESS and OFFICE: these are the doubled ids of the
    // test name.
    AddText(props, 0x3A08, "555-1");
    // Nothing is stored under 0x8102, so EMAIL1 DISPLAY NAME takes the value of its fallback
    // 0x8103.
    AddText(props, 0x8103, "fallback name");
    AddTime(props, 0x3A42, FileTime(1970, 5, 17, 10, 0));
    // No line for 0x3A41 appears in the expected text, so a 1900-01-01 date is dropped.
    AddTime(props, 0x3A41, FileTime(1900, 1, 1));  // not a usable date
    const QString text = CPstEngineSeam(engine).BuildContactText(props, ItemTextMode::Listing);
    // Lines come in the builder's own order, not the order the properties were added. Listing
    // dates show the weekday, MM/DD/YYYY and a 12-hour time.
    EXPECT_EQ(text, Listing("FILE UNDER", "Doe, John") + Listing("EMAIL1 DISPLAY NAME", "fallback name") +
                        Listing("BUSINESS TELEPHONE NUMBER", "555-1") + Listing("OFFICE TELEPHONE NUMBER", "555-1") +
                        Listing("BIRTHDAY", "Sun 05/17/1970 10:00 AM"));
    const QString saved = CPstEngineSeam(engine).BuildContactText(props, ItemTextMode::Save);
    // Save mode writes a date as the raw FILETIME number, not as formatted text.
    EXPECT_TRUE(saved.contains(Tagged("BIRTHDAY", QString::number(FileTime(1970, 5, 17, 10, 0)))));

    // A non-empty first choice wins over the fallback.
    AddText(props, 0x8102, "first choice");
    EXPECT_TRUE(CPstEngineSeam(engine)
                    .BuildContactText(props, ItemTextMode::Listing)
                    .contains(Listing("EMAIL1 DISPLAY NAME", "first choice")));

    CPropList shortDate;
    Add(shortDate, 0x3A42, PT_SYSTIME, Le(12345, 4));
    // A 4-byte PT_SYSTIME value is too short for a 64-bit time, and it gives no line at all.
    EXPECT_EQ(CPstEngineSeam(engine).BuildContactText(shortDate, ItemTextMode::Listing), "");
}

TEST_F(ItemTextTest, DistributionListMembersFromTheNamedListFirst)
{
    // The raw id 0x8054 is mapped to 0x8120, where the named member list is stored.
    CPstEngineSeam(engine).MapContact().Add(0x8054, 0x8120);
    const QByteArray named = MvBinary({OneOff("Ann", "SMTP", "ann@x.com"), OneOff("Bob", "SMTP", "bob@x.com")});
    const QByteArray raw = MvBinary({OneOff("Raw", "SMTP", "raw@x.com")});
    const QByteArray five =
        MvBinary({OneOff("a", "SMTP", "a@x"), OneOff("b", "SMTP", "b@x"), OneOff("c", "SMTP", "c@x"),
                  OneOff("d", "SMTP", "d@x"), OneOff("e", "SMTP", "e@x")});
    // A member line is a leading space and the name, then " TYPE : " with the address type and "
    // EMAIL ID : " with the address.
    const QString member = " Ann TYPE : SMTP EMAIL ID : ann@x.com";

    CPropList dl;
    AddText(dl, 0x001A, "IPM.DistList");
    Add(dl, 0x8120, PT_MV_BINARY, named);
    // This raw list decodes to a member too, but it yields no line, because the named list already
    // gave members.
    Add(dl, 0x8083, PT_MV_BINARY, raw);
    const QString text = CPstEngineSeam(engine).BuildContactText(dl, ItemTextMode::Listing);
    EXPECT_EQ(text,
              Listing("CONTACT DL ITEM", member) + Listing("CONTACT DL ITEM", " Bob TYPE : SMTP EMAIL ID : bob@x.com"));

    // Without the named list, the first raw id that yields members is used.
    CPropList rawOnly;
    AddText(rawOnly, 0x001A, "IPM.DistList");
    Add(rawOnly, 0x8083, PT_MV_BINARY, raw);
    // The five-member list at 0x8100 is ignored, since 0x8083 comes first and yields members.
    Add(rawOnly, 0x8100, PT_MV_BINARY, five);
    EXPECT_EQ(CPstEngineSeam(engine).BuildContactText(rawOnly, ItemTextMode::Save),
              Tagged("CONTACT DL ITEM", " Raw TYPE : SMTP EMAIL ID : raw@x.com"));

    // A contact never gets member lines.
    CPropList contact;
    // The message class decides: the same named list under IPM.Contact gives nothing.
    AddText(contact, 0x001A, "IPM.Contact");
    Add(contact, 0x8120, PT_MV_BINARY, named);
    EXPECT_EQ(CPstEngineSeam(engine).BuildContactText(contact, ItemTextMode::Listing), "");
}

TEST_F(ItemTextTest, MemberListKeptInASpillFileIsRead)
{
    std::vector<QByteArray> entries;
    // Sixty entries of about 86 bytes each take the value well past 3580 bytes.
    for (int i = 0; i < 60; ++i)
        entries.push_back(OneOff(QString("Member %1").arg(i), "SMTP", QString("m%1@example.com").arg(i)));
    const QByteArray value = MvBinary(entries);
    ASSERT_GT(value.size(), 3580);  // the size at which a value leaves the heap
    const QString spill = dir.filePath("spill.Bin");
    QFile f(spill);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(value);
    f.close();
    CPropList dl;
    AddText(dl, 0x001A, "IPM.DistList");
    // The value is given as a file path instead of bytes, and the builder reads the members from
    // that file.
    dl.Append(0x8054, PT_MV_BINARY, spill);
    const QString text = CPstEngineSeam(engine).BuildContactText(dl, ItemTextMode::Listing);
    EXPECT_EQ(text.count("CONTACT DL ITEM"), 60);
    EXPECT_TRUE(text.endsWith(" Member 59 TYPE : SMTP EMAIL ID : m59@example.com\r\n"));
}

struct OneOffCase {
    const char* what;
    QByteArray value;
    // An empty names list means the decoder must report that it found nothing.
    std::vector<QString> names;  // expected, in order
};

TEST(OneOffMembers, DecodingTable)
{
    const QByteArray a = OneOff("A", "SMTP", "a@x");
    const QByteArray b = OneOff("B", "SMTP", "b@x");
    const QByteArray c = OneOff("C", "SMTP", "c@x");
    std::vector<QByteArray> forty;
    std::vector<QString> fortyNames;
    for (int i = 0; i < 40; ++i) {
        forty.push_back(OneOff(QString("N%1").arg(i), "SMTP", QString("n%1@x").arg(i)));
        fortyNames.push_back(QString("N%1").arg(i));
    }
    QByteArray odd = MvBinary({a});
    // One byte after the last entry does not stop A from being decoded.
    odd.append('\x41');  // half a unit at the end
    const std::vector<OneOffCase> cases = {
        {"two members", MvBinary({a, b}), {"A", "B"}},
        {"an entry of exactly 24 bytes", MvBinary({a, QByteArray(24, '\0'), b}), {"A", "B"}},
        {"empty address type", MvBinary({a, OneOff("X", "", "x@x"), b}), {"A", "B"}},
        // The second offset goes back: A runs on over B's bytes, C still counts.
        {"offset that does not increase", MvBinary({a, b, c}, {16, 8, 16 + uint32_t(a.size() + b.size())}), {"A", "C"}},
        {"count not below the size", Le(1000, 4) + Le(8, 4), {}},
        {"shorter than 8 bytes", Le(1, 4) + QByteArray(2, '\0'), {}},
        {"forty members, the last ones too", MvBinary(forty), fortyNames},
        {"8-bit entries", MvBinary({OneOff(QString::fromLatin1("R\xe9my"), "SMTP", "r@x", false)}), {"R\u00e9my"}},
        {"odd length", odd, {"A"}},
    };
    for (const OneOffCase& t : cases) {
        std::vector<QString> names, types, addresses;
        // Code page 1252 is used for 8-bit strings, which turns the Latin-1 byte into é.
        const bool found = DecodeOneOffMembers(t.value, 1252, names, types, addresses);
        EXPECT_EQ(found, !t.names.empty()) << t.what;
        EXPECT_EQ(names, t.names) << t.what;
        // Names and addresses stay the same length in each case, so index i of one list matches
        // index i of the other.
        EXPECT_EQ(names.size(), addresses.size()) << t.what;
    }
}

TEST_F(ItemTextTest, TaskAndJournalLines)
{
    // 0x8104 maps to the start-date tag 0x8201 and 0x811F to the owner tag 0x8202.
    CPstEngineSeam(engine).MapTask().Add(0x8104, 0x8201);
    CPstEngineSeam(engine).MapTask().Add(0x811F, 0x8202);
    CPropList task;
    AddText(task, 0x8202, "Owner");
    // The raw id 0x8104 is another named property of this file: its date is
    // no start date of the task.
    AddTime(task, 0x8104, FileTime(2020, 1, 2, 3, 4));
    EXPECT_EQ(CPstEngineSeam(engine).BuildTaskText(task, ItemTextMode::Listing), Listing("TASK OWNER", "Owner"));
    AddTime(task, 0x8201, FileTime(2021, 2, 4, 12, 0));
    // START DATE comes before TASK OWNER even though the date was added after the owner.
    EXPECT_EQ(CPstEngineSeam(engine).BuildTaskText(task, ItemTextMode::Listing),
              Listing("START DATE", "Thu 02/04/2021 12:00 PM") + Listing("TASK OWNER", "Owner"));
    EXPECT_EQ(CPstEngineSeam(engine).BuildTaskText(task, ItemTextMode::Save),
              Tagged("START DATE", QString::number(FileTime(2021, 2, 4, 12, 0))) + Tagged("TASK OWNER", "Owner"));
    CPropList nothing;
    EXPECT_EQ(CPstEngineSeam(engine).BuildTaskText(nothing, ItemTextMode::Save), "");

    // Unmapped, the journal rows read the standard company property.
    CPropList journal;
    // No journal mapping is added, yet 0x3A16 and the start time at 0x8706 are both read.
    AddText(journal, 0x3A16, "ACME");
    AddTime(journal, 0x8706, FileTime(2021, 2, 4, 12, 1));
    EXPECT_EQ(CPstEngineSeam(engine).BuildJournalText(journal, ItemTextMode::Listing),
              Listing("START TIME", "Thu 02/04/2021 12:01 PM") + Listing("COMPANY", "ACME"));
}

TEST_F(ItemTextTest, AppointmentInBothForms)
{
    CPstEngineSeam(engine).MapAppointment().Add(0x820D, 0x8301);
    CPstEngineSeam(engine).MapAppointment().Add(0x8208, 0x8302);
    CPstEngineSeam(engine).MapAppointment().Add(0x8205, 0x8303);
    CPstEngineSeam(engine).MapAppointment().Add(0x8240, 0x8304);
    const uint64_t start = FileTime(2019, 8, 5, 12, 0);
    CPropList props;
    AddTime(props, 0x8301, start);
    AddText(props, 0x8302, "Room 1");
    // Busy status 2, which the Save text turns into "Busy".
    AddInt(props, 0x8303, 2);
    // A boolean stored as a 4-byte value of 1.
    Add(props, 0x8304, PT_BOOLEAN, Le(1, 4));
    // Listing mode leaves out Show As, LABEL and the online-meeting flag; only Save mode writes
    // them.
    EXPECT_EQ(CPstEngineSeam(engine).BuildAppointmentText(props, ItemTextMode::Listing),
              Listing("START TIME", "Mon 08/05/2019 12:00 PM") + Listing("Location", "Room 1"));
    // Save mode writes tagged Show As and LABEL even with no label stored (as 0). It then adds
    // plain "Show As:" and "LABEL:" word lines without tags.
    EXPECT_EQ(CPstEngineSeam(engine).BuildAppointmentText(props, ItemTextMode::Save),
              Tagged("START TIME", QString::number(start)) + Tagged("Location", "Room 1") + Tagged("Show As", "2") +
                  Tagged("LABEL", "0") + Tagged("Is an online meeting", "1") + "Show As: Busy\r\nLABEL: None\r\n");
    // The engine keeps the start of the appointment it built last.
    EXPECT_EQ(CPstEngineSeam(engine).AppointmentStart(), static_cast<int64_t>(start));

    // Busy status 4 and label 11 have no words; a missing start is kept as 0.
    CPropList odd;
    // The tags mapped above still hold here: the mappings live in engine, not in each short-lived
    // seam.
    AddInt(odd, 0x8303, 4);
    AddInt(odd, 0x8214, 11);
    EXPECT_EQ(CPstEngineSeam(engine).BuildAppointmentText(odd, ItemTextMode::Save),
              Tagged("Show As", "4") + Tagged("LABEL", "11"));
    // With no start stored, the kept start is reset to 0 and does not stay at the earlier value.
    EXPECT_EQ(CPstEngineSeam(engine).AppointmentStart(), 0);
    CPropList none;
    EXPECT_EQ(CPstEngineSeam(engine).BuildAppointmentText(none, ItemTextMode::Save),
              Tagged("Show As", "0") + Tagged("LABEL", "0") + "Show As: Free\r\nLABEL: None\r\n");
    // In Listing mode an empty list gives empty text, although Save mode gives four lines.
    EXPECT_EQ(CPstEngineSeam(engine).BuildAppointmentText(none, ItemTextMode::Listing), "");
}

TEST_F(ItemTextTest, BooleanWhoseValueWentToASubnodeIsClear)
{
    CPropList props;
    // The value points at a file that does not exist; 0x8206 below is empty and 0x8200 is zero.
    props.Append(0x8240, PT_BOOLEAN, dir.filePath("missing.Bin"));
    Add(props, 0x8206, PT_BOOLEAN, QByteArray());
    Add(props, 0x8200, PT_BOOLEAN, Le(0, 4));
    // The text matches that of an empty list, so none of the three booleans yields a line.
    EXPECT_EQ(CPstEngineSeam(engine).BuildAppointmentText(props, ItemTextMode::Save),
              Tagged("Show As", "0") + Tagged("LABEL", "0") + "Show As: Free\r\nLABEL: None\r\n");
}

// The address an entry id names, from bytes that may be cut or damaged: a
// one-off entry id's address, an Exchange entry id's X.500 address, nothing
// for any other provider or a value too short to hold one. The best address
// of a sender or recipient is the first SMTP one, else the first X.500 one.
TEST(EntryIdAddress, OneOffAndExchangeEntryIdsOnly)
{
    const QByteArray oneOffUid = QByteArray::fromHex("812b1fa4bea310199d6e00dd010f5402");
    const QByteArray exchangeUid = QByteArray::fromHex("dca740c8c042101ab4b908002b2fe182");
    QByteArray oneOff = OneOff("Ann", "SMTP", "ann@x.com");
    // The helper leaves bytes 4 to 19 zero, and writing a provider UID there turns its output into
    // an entry id of that provider.
    oneOff.replace(4, 16, oneOffUid);
    QByteArray oneOff8 = OneOff("Ann", "SMTP", "ann8@x.com", false);
    oneOff8.replace(4, 16, oneOffUid);
    const QByteArray exchange =
        QByteArray(4, '\0') + exchangeUid + QByteArray::fromHex("0100000000000000") + "/O=ORG/CN=ANN";
    struct Case {
        const char* name;
        QByteArray entryId;
        QString address;
    } cases[] = {
        {"one-off, Unicode", oneOff, "ann@x.com"},
        {"one-off, 8-bit", oneOff8, "ann8@x.com"},
        {"one-off cut inside its address", oneOff.left(oneOff.size() - 8), "ann@x."},
        {"one-off cut before its address", oneOff.left(40), ""},
        {"Exchange, terminated", exchange + QByteArray("\0junk", 5), "/O=ORG/CN=ANN"},
        {"Exchange, cut", exchange, "/O=ORG/CN=ANN"},
        {"Exchange without an X.500 address", exchange.left(28) + "ann", ""},
        {"another provider", OneOff("Ann", "SMTP", "ann@x.com"), ""},
        {"too short for a provider", oneOff.left(12), ""},
        {"empty", QByteArray(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EntryIdAddress(c.entryId, 1252), c.address) << c.name;

    // The SMTP address wins even though an X.500 one comes earlier; empty and "Unknown" entries
    // are skipped.
    EXPECT_EQ(BestMailAddress({"", "/O=ORG/CN=ANN", "Unknown", "ann@x.com"}), "ann@x.com");
    // Surrounding spaces are trimmed and the case is kept.
    EXPECT_EQ(BestMailAddress({"Unknown", " /o=org/cn=ann "}), "/o=org/cn=ann");
    // Neither "@x.com" nor "ann@" counts, since each lacks text on one side of the @.
    EXPECT_EQ(BestMailAddress({"Unknown", "@x.com", "ann@"}), "");
}

// One entry per address, whatever its case, however many recipients come
// before the repeat; names without an address are all kept; other types stay
// out.
TEST(RecipientText, KeepsEachAddressOnceAndEveryBareName)
{
    // Builds count TO recipients with distinct addresses, then a repeated address, a CC entry and
    // two bare names. The expected text lists "Name<address>" joined by ';' and keeps both bare
    // names.
    const auto many = [](int count, const QString& repeat) {
        std::vector<CRecipient> list;
        QStringList want;
        for (int i = 0; i < count; ++i) {
            const QString address = QString("r%1@x.com").arg(i);
            list.push_back({RECIPIENT_TO, QString("R%1").arg(i), address, {}});
            want << QString("R%1<%2>").arg(i).arg(address);
        }
        list.push_back({RECIPIENT_TO, "Again", repeat, {}});
        list.push_back({RECIPIENT_CC, "Copy", "copy@x.com", {}});
        list.push_back({RECIPIENT_TO, "Bare", "", {}});
        list.push_back({RECIPIENT_TO, "Bare", "", {}});
        want << "Bare"
             << "Bare";
        return std::make_pair(list, want.join(';'));
    };
    // The counts lie on either side of 16.
    for (const int count : {1, 15, 16, 17, 40}) {
        SCOPED_TRACE(count);
        // The repeat names the first address and, past a short list, the last.
        for (const QString& repeat : {QString("R0@X.COM"), QString("r%1@x.com").arg(count - 1)}) {
            const auto [list, want] = many(count, repeat);
            // Only RECIPIENT_TO entries are asked for, so the CC entry never appears.
            EXPECT_EQ(RecipientText(list, RECIPIENT_TO), want);
        }
    }
}

}  // namespace
