// Item rows, senders and calendar entries from property lists built in memory.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "engine/pst_engine_seam.h"
#include "items_test_util.h"

using namespace items;

namespace {

const UtcZone kUtc;

// The first matching word of the class decides, in any case.
TEST(ItemKind, FromMessageClass)
{
    // Each pair is a message class and the kind it must map to. "IPM.Note.MEETING" stays mail
    // because Note is met before MEETING, and the empty and unknown classes fall back to mail.
    const std::pair<const char*, int> cases[] = {
        {"IPM.Note", ITEM_KIND_MAIL},
        {"REPORT.IPM.NOTE.NDR", ITEM_KIND_MAIL},
        {"IPM.Schedule.Meeting.Request", ITEM_KIND_APPOINTMENT},
        {"IPM.Appointment", ITEM_KIND_APPOINTMENT},
        {"X.MEETING", ITEM_KIND_APPOINTMENT},
        {"IPM.Note.MEETING", ITEM_KIND_MAIL},
        {"IPM.DistList", ITEM_KIND_DIST_LIST},
        {"IPM.StickyNote", ITEM_KIND_STICKY_NOTE},
        {"IPM.Activity", ITEM_KIND_JOURNAL},
        {"IPM.TaskRequest", ITEM_KIND_TASK},
        {"ipm.contact", ITEM_KIND_CONTACT},
        {"IPM.Contact.Task", ITEM_KIND_CONTACT},
        {"IPM.Post", ITEM_KIND_MAIL},
        {"", ITEM_KIND_MAIL},
        {"Something.Else", ITEM_KIND_MAIL},
    };
    // Streaming the class names the failing entry, since all cases share one test.
    for (const auto& [cls, kind] : cases)
        EXPECT_EQ(ItemKindFromClass(QString::fromLatin1(cls)), kind) << cls;
}

// The engine works in a folder inside the temporary directory and gets the recorder as its MIME
// hooks. dir and mime are declared before engine because members are built in declaration order
// and engine's initializer uses both.
class RowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    MimeRecorder mime;
    CPstEngine engine{dir.filePath("work/"), CEngineHooks{.mime = &mime}};
};

// kept is what MakeItemRow returns, and the image, flag and subject fields are only checked when
// it is true.
struct RowCase {
    const char* what;
    std::function<void(CPropList&)> fill;
    bool kept;
    int kindImage;
    int importanceImage;
    bool unread;
    bool attachment;
    QString subject;
};

TEST_F(RowTest, RowFieldsTable)
{
    // The flags go into 0x0E07. These cases treat bit 0x01 as read and bit 0x10 as having an
    // attachment, so 0x11 gives a read mail with an attachment.
    const auto mail = [](uint32_t flags) {
        return [flags](CPropList& p) {
            AddText(p, 0x001A, "IPM.Note");
            AddText(p, 0x0037, "Hi");
            AddInt(p, 0x0E07, flags);
        };
    };
    const std::vector<RowCase> cases = {
        {"read mail", mail(0x01), true, ITEM_IMAGE_READ_MAIL, ITEM_IMAGE_NONE, false, false, "Hi"},
        {"unread mail", mail(0x00), true, ITEM_IMAGE_UNREAD_MAIL, ITEM_IMAGE_NONE, true, false, "Hi"},
        {"attachment flag", mail(0x11), true, ITEM_IMAGE_READ_MAIL, ITEM_IMAGE_NONE, false, true, "Hi"},
        {"unread task keeps its kind",
         [](CPropList& p) {
             // With no flags the task is unread, yet its kind image stays ITEM_KIND_TASK instead
             // of the unread-mail image.
             AddText(p, 0x001A, "IPM.Task");
             AddText(p, 0x0037, "Do");
         },
         true, ITEM_KIND_TASK, ITEM_IMAGE_NONE, true, false, "Do"},
        {"low importance",
         [&](CPropList& p) {
             mail(1)(p);
             // Importance 0 shows the low image, 2 the high image, and a missing value shows none.
             AddInt(p, 0x0017, 0);
         },
         true, ITEM_IMAGE_READ_MAIL, ITEM_IMAGE_LOW_IMPORTANCE, false, false, "Hi"},
        {"high importance",
         [&](CPropList& p) {
             mail(1)(p);
             AddInt(p, 0x0017, 2);
         },
         true, ITEM_IMAGE_READ_MAIL, ITEM_IMAGE_HIGH_IMPORTANCE, false, false, "Hi"},
        {"importance that is no 4-byte value is normal",
         [&](CPropList& p) {
             mail(1)(p);
             // Only two bytes are stored under PT_LONG here, so the value is not read and the row
             // shows no importance image.
             Add(p, 0x0017, PT_LONG, Le(0, 2));
         },
         true, ITEM_IMAGE_READ_MAIL, ITEM_IMAGE_NONE, false, false, "Hi"},
        {"prefix already in the subject",
         [](CPropList& p) {
             // No class and no flags give an unread mail. The subject already begins with the
             // 0x003D prefix, so the prefix is not added again.
             AddText(p, 0x0037, "RE: Hi");
             AddText(p, 0x003D, "RE: ");
         },
         true, ITEM_IMAGE_UNREAD_MAIL, ITEM_IMAGE_NONE, true, false, "RE: Hi"},
        {"prefix put in front",
         [](CPropList& p) {
             // "Hi" does not begin with "FW: ", so the prefix is put in front, giving "FW: Hi".
             AddText(p, 0x0037, "Hi");
             AddText(p, 0x003D, "FW: ");
         },
         true, ITEM_IMAGE_UNREAD_MAIL, ITEM_IMAGE_NONE, true, false, "FW: Hi"},
        {"subject marker",
         [](CPropList& p) { Add(p, 0x0037, PT_UNICODE, Utf16(QString(QChar(1)) + QChar(4) + "RE: Hi")); }, true,
         ITEM_IMAGE_UNREAD_MAIL, ITEM_IMAGE_NONE, true, false, "RE: Hi"},
        {"a Cyrillic first letter is no marker",
         [](CPropList& p) { AddText(p, 0x0037, QString::fromUtf8("\u0401\u0416 text")); }, true, ITEM_IMAGE_UNREAD_MAIL,
         ITEM_IMAGE_NONE, true, false, QString::fromUtf8("\u0401\u0416 text")},
        {"8-bit marker of any length byte",
         [](CPropList& p) { Add(p, 0x0037, PT_STRING8, QByteArray("\x01\x63Long subject", 14)); }, true,
         ITEM_IMAGE_UNREAD_MAIL, ITEM_IMAGE_NONE, true, false, "Long subject"},
        {"only a date", [](CPropList& p) { AddTime(p, 0x0E06, FileTime(2021, 2, 4)); }, true, ITEM_IMAGE_UNREAD_MAIL,
         ITEM_IMAGE_NONE, true, false, ""},
        {"no sender, subject or date", [](CPropList& p) { AddText(p, 0x001A, "IPM.Note"); }, false, 0, 0, false, false,
         ""},
    };
    for (const RowCase& c : cases) {
        CPropList props;
        c.fill(props);
        ItemRow row;
        const bool kept = CPstEngineSeam(engine).MakeItemRow(props, ITEM_LOCATOR{4, 8, 12}, 0, &row);
        ASSERT_EQ(kept, c.kept) << c.what;
        // A dropped row has no fields to compare.
        if (!kept)
            continue;
        EXPECT_EQ(row.kindImage, c.kindImage) << c.what;
        EXPECT_EQ(row.importanceImage, c.importanceImage) << c.what;
        EXPECT_EQ(row.unread, c.unread) << c.what;
        EXPECT_EQ(row.hasAttachment, c.attachment) << c.what;
        EXPECT_EQ(row.subject, c.subject) << c.what;
        EXPECT_EQ(row.locator.dataBid, 8u) << c.what;
    }

    CPropList dated;
    // A date alone is enough to keep a row. 4 February 2021 at 15:30 UTC is a Thursday, written
    // with a 24-hour hour followed by PM.
    AddTime(dated, 0x0E06, FileTime(2021, 2, 4, 15, 30));
    ItemRow row;
    ASSERT_TRUE(CPstEngineSeam(engine).MakeItemRow(dated, ITEM_LOCATOR{}, 1, &row));
    EXPECT_EQ(row.dateText, "Thu 02/04/2021 15:30 PM");
    EXPECT_TRUE(row.lost);
}

// headerFrom is what MimeRecorder::SenderFromHeaders answers when the transport headers contain
// "From:".
struct SenderCase {
    const char* what;
    std::function<void(CPropList&)> fill;
    QString headerFrom;
    QString sender;
};

TEST_F(RowTest, SenderTable)
{
    // An EX address type with an X.500 path, so the SMTP address must come from somewhere else or
    // the display name stands alone.
    const auto exchange = [](CPropList& p) {
        AddText(p, 0x0C1A, "John Doe");
        AddText(p, 0x0C1E, "EX");
        AddText(p, 0x0C1F, "/O=ACME/OU=FIRST/CN=RECIPIENTS/CN=JDOE");
    };
    const std::vector<SenderCase> cases = {
        {"SMTP sender",
         [](CPropList& p) {
             AddText(p, 0x0C1A, "John");
             AddText(p, 0x0C1F, "john@x.com");
         },
         "", "John<john@x.com>"},
        {"X.500 sender with its SMTP address",
         [&](CPropList& p) {
             exchange(p);
             // 0x5D01 supplies the SMTP address joined to the display name as "Name<address>".
             AddText(p, 0x5D01, "jdoe@acme.com");
         },
         "", "John Doe<jdoe@acme.com>"},
        {"X.500 sender, SMTP address of the one sent for",
         [&](CPropList& p) {
             exchange(p);
             // Without 0x5D01, the 0x5D02 address is used instead.
             AddText(p, 0x5D02, "boss@acme.com");
         },
         "", "John Doe<boss@acme.com>"},
        {"X.500 sender with header From",
         [&](CPropList& p) {
             exchange(p);
             // The header answer wins over the display name. Its quotes are dropped, and the space
             // before the angle bracket is kept.
             AddText(p, 0x007D, "From: \"Doe, John\" <jdoe@acme.com>\r\n");
         },
         "\"Doe, John\" <jdoe@acme.com>", "Doe, John <jdoe@acme.com>"},
        {"X.500 sender, headers without From",
         [&](CPropList& p) {
             exchange(p);
             // The headers hold no "From:", so the recorder answers empty and only the display
             // name is left.
             AddText(p, 0x007D, "Subject: x\r\n");
         },
         "", "John Doe"},
        {"X.500 sender without headers", exchange, "", "John Doe"},
        {"X.500 path without the EX type",
         [](CPropList& p) {
             // The path begins with a slash, but without the EX type it is not resolved, and only
             // the name is returned.
             AddText(p, 0x0C1A, "Ann");
             AddText(p, 0x0C1F, "/o=Org/cn=Ann");
         },
         "", "Ann"},
        {"a name with a slash is no X.500 address",
         [](CPropList& p) {
             AddText(p, 0x0C1A, "Sales/Ops");
             AddText(p, 0x0C1E, "SMTP");
             AddText(p, 0x0C1F, "sales@x.com");
         },
         "", "Sales/Ops<sales@x.com>"},
        {"an unrelated named property is never the sender",
         [&](CPropList& p) {
             exchange(p);
             // 0x8235 holds an address but is not one of the sender properties, so it is ignored.
             AddText(p, static_cast<uint16_t>(0x8235), "someone@else.com");
         },
         "", "John Doe"},
    };
    for (const SenderCase& c : cases) {
        CPropList props;
        c.fill(props);
        // mime is shared by the fixture, so its answer is set again before each case.
        mime.headerFrom = c.headerFrom;
        EXPECT_EQ(CPstEngineSeam(engine).ResolveSender(props), c.sender) << c.what;
    }
}

TEST_F(RowTest, CalendarEntriesNeedAUsableStart)
{
    // Maps 0x820D to 0x8001 and 0x820E to 0x8002. The lists below carry the start under 0x8001 and
    // the end under 0x8002.
    CPstEngineSeam(engine).MapAppointment().Add(0x820D, 0x8001);
    CPstEngineSeam(engine).MapAppointment().Add(0x820E, 0x8002);
    const uint64_t start = FileTime(2021, 2, 4, 11, 0);
    uint64_t s = 0, e = 0;

    CPropList normal;
    AddTime(normal, 0x8001, start);
    // File time counts 100 ns ticks, so 18000000000 ticks is 30 minutes after the start.
    AddTime(normal, 0x8002, start + 18000000000ull);
    ASSERT_TRUE(CPstEngineSeam(engine).MakeCalendarEntry(normal, &s, &e));
    EXPECT_EQ(s, start);
    EXPECT_EQ(e, start + 18000000000ull);

    CPropList backwards;
    AddTime(backwards, 0x8001, start);
    // An end before the start is raised to the start.
    AddTime(backwards, 0x8002, start - 1);
    ASSERT_TRUE(CPstEngineSeam(engine).MakeCalendarEntry(backwards, &s, &e));
    EXPECT_EQ(e, start);

    CPropList noEnd;
    AddTime(noEnd, 0x8001, start);
    // Without an end, the entry ends at its start.
    ASSERT_TRUE(CPstEngineSeam(engine).MakeCalendarEntry(noEnd, &s, &e));
    EXPECT_EQ(e, start);

    // A start that is missing, zero, or only 4 bytes long makes MakeCalendarEntry return false.
    CPropList missing, zero, shortValue;
    AddTime(zero, 0x8001, 0);
    Add(shortValue, 0x8001, PT_SYSTIME, Le(start, 4));
    EXPECT_FALSE(CPstEngineSeam(engine).MakeCalendarEntry(missing, &s, &e));
    EXPECT_FALSE(CPstEngineSeam(engine).MakeCalendarEntry(zero, &s, &e));
    EXPECT_FALSE(CPstEngineSeam(engine).MakeCalendarEntry(shortValue, &s, &e));
}

TEST(AppointmentColors, SequenceAndWrap)
{
    CAppointmentColors colors;
    // Colours begin at 10 and step by 7000 on each call.
    EXPECT_EQ(colors.Next(), 10u);
    EXPECT_EQ(colors.Next(), 7010u);
    EXPECT_EQ(colors.Next(), 14010u);
    // 10 + 7000 n first passes 0xFFFFFF at n = 2397; that value is replaced.
    uint32_t last = 0;
    // last holds the result of call 2397. 10 + 7000 × 2397 = 16779010 is above 0xFFFFFF, so it
    // comes back as 30, and the next call steps on to 7030.
    for (int i = 3; i <= 2397; ++i)
        last = colors.Next();
    EXPECT_EQ(last, 30u);
    EXPECT_EQ(colors.Next(), 7030u);
    // Reset restarts the sequence at 10.
    colors.Reset();
    EXPECT_EQ(colors.Next(), 10u);
}

}  // namespace
