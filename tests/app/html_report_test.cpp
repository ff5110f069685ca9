// The HTML report of the item list: its exact bytes, the ASCII encoding of
// every other character, exclusive file names, and the command's paths
// (cancel, optical media, a folder that takes no file, a failed write).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStandardItemModel>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/html_report.h"
#include "app/item_list_model.h"
#include "app_test_support.h"

namespace {
// While set, closing a file whose name ends with ".html" fails with EIO
// (after it is closed), as a network share tells a write it could not make.
std::atomic<bool> g_failHtmlClose{false};
}  // namespace

// Stands in for the C library's close in this test program.
extern "C" int close(int fd)
{
    if (g_failHtmlClose.load()) {
        char link[64], target[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 5 && std::memcmp(target + n - 5, ".html", 5) == 0) {
            ::syscall(SYS_close, fd);
            errno = EIO;
            return -1;
        }
    }
    return int(::syscall(SYS_close, fd));
}

namespace {

struct RowSpec {
    int kindImage = ITEM_KIND_MAIL;
    bool attachment = false;
    QString from;
    QString subject;
    QString date;
    bool lost = false;
};

// The item list's own model, filled as a listing fills it.
std::unique_ptr<ItemListModel> Model(const std::vector<RowSpec>& specs)
{
    std::vector<ItemRow> rows;
    for (const RowSpec& s : specs) {
        ItemRow row;
        row.locator.nid = 2097188;  // hidden columns: never in the report
        row.kindImage = s.kindImage;
        row.hasAttachment = s.attachment;
        row.from = s.from;
        row.subject = s.subject;
        row.dateText = s.date;
        row.lost = s.lost;
        rows.push_back(row);
    }
    auto model = std::make_unique<ItemListModel>();
    model->Append(rows);
    return model;
}

QByteArray Report(const QAbstractItemModel& model)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WriteHtmlReport(buffer, model));
    return buffer.data();
}

const QByteArray kHeader =
    "<TABLE BORDER=1>\r\n<TR>\r\n<TH>S.No</TH>\r\n<TH>Item Type</TH>\r\n<TH>Attachment</TH>\r\n<TH>From</TH>\r\n"
    "<TH>Subject</TH>\r\n<TH>Date/Time</TH>\r\n<TH>Stat</TH>\r\n</TR>\r\n";
const QByteArray kClosing = "</TABLE BORDER=1>\r\n";

TEST(HtmlReport, ThreeRowsGiveTheExactFile)
{
    auto model = Model({
        {ITEM_IMAGE_READ_MAIL, true, "Ann <a@b.c>", "x & y", "10/03/2021 14:05:00", false},
        {ITEM_KIND_STICKY_NOTE, false, "", "Buy milk", "", true},
        {ITEM_KIND_DIST_LIST, false, "", "Team \"A\"", "01/01/2020 00:00:00", false},
    });
    const QByteArray expected =
        kHeader +
        "<TR><TD>1</TD>\r\n<TD>Email</TD>\r\n<TD>Yes</TD>\r\n<TD>Ann &lt;a@b.c&gt;</TD>\r\n<TD>x &amp; y</TD>\r\n"
        "<TD>10/03/2021 14:05:00</TD>\r\n<TD>&nbsp;</TD>\r\n</TR>\r\n"
        "<TR><TD>2</TD>\r\n<TD>Email</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>Buy milk</TD>\r\n"
        "<TD>&nbsp;</TD>\r\n<TD>Lost/Deleted</TD>\r\n</TR>\r\n"
        "<TR><TD>3</TD>\r\n<TD>Contact</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>Team &quot;A&quot;</TD>\r\n"
        "<TD>01/01/2020 00:00:00</TD>\r\n<TD>&nbsp;</TD>\r\n</TR>\r\n" +
        kClosing;
    EXPECT_EQ(Report(*model), expected);
}

TEST(HtmlReport, CellTextsAsTableOfCases)
{
    const struct {
        const char* name;
        RowSpec row;
        QByteArray cells;  // the six cells after the serial number
    } cases[] = {
        {"unread mail", {0, false, "a", "b", "d", false}, "Email|&nbsp;|a|b|d|&nbsp;"},
        {"journal", {6, false, "a", "b", "d", false}, "Journal|&nbsp;|a|b|d|&nbsp;"},
        {"task", {7, false, "a", "b", "d", false}, "Task|&nbsp;|a|b|d|&nbsp;"},
        {"appointment", {8, false, "a", "b", "d", false}, "Calendar|&nbsp;|a|b|d|&nbsp;"},
        {"contact", {9, false, "a", "b", "d", false}, "Contact|&nbsp;|a|b|d|&nbsp;"},
        {"sticky note", {10, false, "a", "b", "d", false}, "Email|&nbsp;|a|b|d|&nbsp;"},
        {"lost task with attachment", {7, true, "a", "b", "d", true}, "Task|Yes|a|b|d|Lost/Deleted"},
        {"markup in every text",
         {1, false, "<b>", "a&b<i>\"q\"", "<d>", false},
         "Email|&nbsp;|&lt;b&gt;|a&amp;b&lt;i&gt;&quot;q&quot;|&lt;d&gt;|&nbsp;"},
        {"an entity stays text",
         {1, false, "&amp;", "&#60;", "", false},
         "Email|&nbsp;|&amp;amp;|&amp;#60;|&nbsp;|&nbsp;"},
        {"Latin-1 and BMP",
         {1, false, QString::fromUtf8("J\xC3\xBCrgen"), QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC"), "", false},
         "Email|&nbsp;|J&#252;rgen|&#26085;&#26412;|&nbsp;|&nbsp;"},
        {"astral characters",
         {1, false, QString::fromUtf8("\xF0\x9F\x98\x80"), QString::fromUtf8("a\xF0\x9D\x84\x9E b"), "", false},
         "Email|&nbsp;|&#128512;|a&#119070; b|&nbsp;|&nbsp;"},
        {"half a surrogate pair",
         {1, false, QString(QChar(0xD83D)) + "x", QString("y") + QChar(0xDE00), "", false},
         "Email|&nbsp;|&#65533;x|y&#65533;|&nbsp;|&nbsp;"},
        {"line break in a subject", {1, false, "a", "one\ntwo", "", false}, "Email|&nbsp;|a|one\r\ntwo|&nbsp;|&nbsp;"},
        {"CR LF in a subject",
         {1, false, "a\rb", "one\r\ntwo\r\n", "", false},
         "Email|&nbsp;|a\rb|one\r\ntwo\r\n|&nbsp;|&nbsp;"},
    };
    for (const auto& c : cases) {
        QByteArray row = "<TR><TD>1</TD>\r\n";
        for (const QByteArray& cell : c.cells.split('|'))
            row += "<TD>" + cell + "</TD>\r\n";
        row += "</TR>\r\n";
        const QByteArray bytes = Report(*Model({c.row}));
        EXPECT_EQ(bytes, kHeader + row + kClosing) << c.name;
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char ch) { return uchar(ch) < 0x80; })) << c.name;
    }
}

TEST(HtmlReport, MissingCellsAndAnEmptyList)
{
    EXPECT_EQ(Report(*Model({})), kHeader + kClosing);
    // A model narrower than the list: the absent cells are blank, and the
    // Item Type of a row without an Icon column is blank too.
    QStandardItemModel narrow(1, 1);
    narrow.setData(narrow.index(0, 0), "x");
    EXPECT_EQ(Report(narrow), kHeader +
                                  "<TR><TD>1</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n"
                                  "<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n<TD>&nbsp;</TD>\r\n</TR>\r\n" +
                                  kClosing);
}

class SaveHtmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = Model({{ITEM_IMAGE_READ_MAIL, true, "Ann",
                        QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                          "e"),
                        "d", false}});
        env.files.folder = env.Path("out");
        QDir().mkpath(env.files.folder);
    }
    QString Save() { return SaveListAsHtml(*model, nullptr, env.services); }
    QString Out(const QString& name) const { return env.files.folder + "/" + name; }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TestEnv env;
    std::unique_ptr<ItemListModel> model;
};

TEST_F(SaveHtmlTest, EachSaveTakesTheNextFreeNameAndOpensIt)
{
    const QString first = Save();
    EXPECT_EQ(first, Out("ZephrinTarvelReport.html"));
    EXPECT_TRUE(Read(first).contains("Gr&#252;&#223;e"));
    WriteFile(first, "mine");  // the user's changes survive the next saves
    EXPECT_EQ(Save(), Out("ZephrinTarvelReport(0).html"));
    EXPECT_EQ(Save(), Out("ZephrinTarvelReport(1).html"));
    EXPECT_EQ(Read(first), "mine");
    ASSERT_EQ(env.urls.urls.size(), 3);
    EXPECT_EQ(env.urls.urls.last(), QUrl::fromLocalFile(Out("ZephrinTarvelReport(1).html")));
    EXPECT_TRUE(env.prompter.messages.isEmpty());

    // Names taken by anything (a file, a folder, a link to a file elsewhere)
    // are passed over; the link's target is not touched.
    const QString target = WriteFile(env.Path("elsewhere.txt"), "target");
    ASSERT_TRUE(QFile::link(target, Out("ZephrinTarvelReport(2).html")));
    QDir().mkpath(Out("ZephrinTarvelReport(3).html"));
    WriteFile(Out("ZephrinTarvelReport(5).html"), "later");
    EXPECT_EQ(Save(), Out("ZephrinTarvelReport(4).html"));
    EXPECT_EQ(Save(), Out("ZephrinTarvelReport(6).html"));
    EXPECT_EQ(Read(target), "target");
    EXPECT_EQ(Read(Out("ZephrinTarvelReport(5).html")), "later");

    // A folder given with its separator gets no second one.
    const QString expected = Out("ZephrinTarvelReport(7).html");
    env.files.folder += "/";
    EXPECT_EQ(Save(), expected);
}

TEST_F(SaveHtmlTest, AReportThatNoProgramCanOpenIsKeptAndSaysSo)
{
    env.urls.opens = false;
    const QString path = Save();
    EXPECT_EQ(path, Out("ZephrinTarvelReport.html"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(env.prompter.messages, QStringList{CannotOpenText(QUrl::fromLocalFile(path))});
}

TEST_F(SaveHtmlTest, CancelOpticalMediaAndAFolderThatTakesNoFile)
{
    const struct {
        const char* name;
        QString folder;
        bool optical;
        QStringList messages;
    } cases[] = {
        {"cancelled", "", false, {}},
        {"optical media", env.files.folder, true, {"Please appropriate path for saving HTNL file"}},
        {"a file, not a folder", WriteFile(env.Path("plain.txt")), false, {}},
        {"a folder that does not exist", env.Path("missing"), false, {}},
        {"a kernel folder", "/proc/self", false, {}},
    };
    for (const auto& c : cases) {
        env.files.folder = c.folder;
        env.media.optical = c.optical;
        env.prompter.messages.clear();
        EXPECT_EQ(Save(), QString()) << c.name;
        EXPECT_EQ(env.prompter.messages, c.messages) << c.name;
        EXPECT_TRUE(env.urls.urls.isEmpty()) << c.name;
    }
    EXPECT_TRUE(QDir(env.Path("out")).isEmpty());
}

// Lets files grow only to a few bytes while it lives, so a write fails even
// for root (who ignores permissions).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Ok() const { return m_ok; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST_F(SaveHtmlTest, AFailedWriteRemovesTheFileAndSaysSo)
{
    QString saved;
    {
        FileSizeLimit limit(100);
        ASSERT_TRUE(limit.Ok());
        saved = Save();
    }
    EXPECT_EQ(saved, QString());
    EXPECT_FALSE(QFile::exists(Out("ZephrinTarvelReport.html")));
    EXPECT_TRUE(QDir(env.files.folder).isEmpty());
    ASSERT_EQ(env.prompter.messages.size(), 1);
    EXPECT_TRUE(env.prompter.messages.first().contains(Out("ZephrinTarvelReport.html")));
    EXPECT_TRUE(env.urls.urls.isEmpty());

    // Without the limit the same save succeeds under the first name.
    EXPECT_EQ(Save(), Out("ZephrinTarvelReport.html"));

    // A write that the file system tells of only when the file is closed.
    env.prompter.messages.clear();
    g_failHtmlClose = true;
    saved = Save();
    g_failHtmlClose = false;
    EXPECT_EQ(saved, QString());
    EXPECT_FALSE(QFile::exists(Out("ZephrinTarvelReport(0).html")));
    ASSERT_EQ(env.prompter.messages.size(), 1);
    EXPECT_TRUE(env.prompter.messages.first().contains(std::strerror(EIO)))
        << env.prompter.messages.first().toStdString();
    EXPECT_EQ(env.urls.urls.size(), 1);
}

}  // namespace
