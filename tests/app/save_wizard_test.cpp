// The save wizard and the mail-store folder picker, driven offscreen: page
// skipping, Back, the prefix and destination checks, the help link's topics,
// and the picker over a Maildir++ store made in a temporary folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/app.h"
#include "app/hyperlink_label.h"
#include "app/main_frame.h"
#include "app/save_wizard.h"
#include "app_test_support.h"

namespace {

// A Maildir++ store: the Inbox at the root, Archive with a subfolder 2024,
// and Sent Items.
QString MakeStore(const QString& root)
{
    // Each of the four folders (the root itself, then three dot-named subfolders) gets cur, new
    // and tmp, and mkpath creates the root along the way. In Maildir++ a dot in a name marks
    // nesting, so ".Archive.2024" is the folder that the picker shows as "2024" under "Archive".
    for (const QString& folder :
         {QString(), QStringLiteral("/.Archive"), QStringLiteral("/.Archive.2024"), QStringLiteral("/.Sent Items")})
        for (const char* sub : {"cur", "new", "tmp"})
            QDir().mkpath(root + folder + QLatin1Char('/') + QLatin1String(sub));
    // The root is returned unchanged so that a member initializer can build the store and keep its
    // path in one expression.
    return root;
}

// Members are built in declaration order, so env exists before store calls env.Path. They are
// destroyed in reverse, so sheet goes before the options and env that were handed to its
// constructor.
struct WizardTest : ::testing::Test {
    TestEnv env;
    // The answers object that the wizard writes into on Next and Finish. Tests reset it before
    // each Open so that one case's answers do not carry into the next.
    SaveWizardOptions options;
    QString store = MakeStore(env.Path("Maildir"));
    std::unique_ptr<CLumioPropSheet> sheet;

    // Reassigning the unique_ptr destroys any earlier sheet, so each loop case starts from a fresh
    // wizard on page 0.
    CLumioPropSheet& Open(QWidget* parent = nullptr)
    {
        sheet = std::make_unique<CLumioPropSheet>(env.services, store, options, parent);
        return *sheet;
    }
    // Page 0 and page 1 answered and left with Next.
    void Choose(bool outlook, bool toStore)
    {
        (outlook ? sheet->OutputPage()->First() : sheet->OutputPage()->Second())->setChecked(true);
        // Page 0 must be left with Next before page 1 is answered, because Next is where the first
        // choice is written and page 1's labels depend on it.
        sheet->next();
        (toStore ? sheet->FormatPage()->First() : sheet->FormatPage()->Second())->setChecked(true);
        sheet->next();
    }
    // Browse on page 3 with the chooser or the picker answering.
    void Browse(const QString& folder)
    {
        // This is the folder that the stubbed chooser returns. An empty string makes Browse yield
        // no choice, as in the "nothing chosen" case.
        env.files.folder = folder;
        // The destination page decides from the current output whether this runs the folder
        // chooser or the mail-store picker.
        sheet->DestinationPage()->OnBrowse();
    }
    void PickStoreFolder(const QString& name)
    {
        // The script replaces the modal run of the picker. A recursive exact match reaches nested
        // items such as "2024". An unknown name leaves nothing selected, so OK refuses. The
        // picker's own result is returned, so OnBrowse sees Accepted only after a real selection.
        env.dialogs.script = [name](QDialog& d) {
            auto& picker = dynamic_cast<CSelectOEFolderDlg&>(d);
            const auto found = picker.Tree()->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
            if (!found.isEmpty())
                found.first()->setSelected(true);
            picker.OnOK();
            return picker.result();
        };
        sheet->DestinationPage()->OnBrowse();
    }
    bool Finish()
    {
        // Both checks are needed. A refused finish leaves the result not Accepted, and the cases
        // then expect the wizard still on page 3.
        sheet->accept();
        return sheet->result() == QDialog::Accepted && sheet->Finished();
    }
};

TEST_F(WizardTest, PagesFollowTheOutputChoicesBothWays)
{
    // forward lists the page ids reached by each Next from page 0. backFromLast is where one Back
    // from page 3 lands, which shows that a skipped page 2 is also skipped going back.
    struct Case {
        bool outlook, toStore;
        QList<int> forward;  // pages after each Next from page 0
        int backFromLast;
        QString firstChoice, secondChoice, hierarchy, caption;
    };
    // Only the first case, the outlook flag with the store choice, visits page 2; the other three
    // jump from 1 to 3. Page 1's labels depend only on the page 0 choice, and the hierarchy text
    // changes only for that first case.
    const Case cases[] = {
        {true,
         true,
         {1, 2, 3},
         2,
         "Save in PST",
         "Save in MSG",
         "Hierarchy starts from Top of Personal Folder in Outlook",
         "Select Destination Path"},
        {true,
         false,
         {1, 3},
         1,
         "Save in PST",
         "Save in MSG",
         "Hierarchy starts from Top of Personal Folder",
         "Select Destination Path"},
        {false,
         true,
         {1, 3},
         1,
         "Save in OE Store",
         "Save in EML",
         "Hierarchy starts from Top of Personal Folder",
         "Select Destination Path"},
        {false,
         false,
         {1, 3},
         1,
         "Save in OE Store",
         "Save in EML",
         "Hierarchy starts from Top of Personal Folder",
         "Select Destination Path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outlook << c.toStore);
        // The options are reset before Open so that the sheet starts from default answers and not
        // from the previous case's flags.
        options = SaveWizardOptions();
        Open();
        EXPECT_EQ(sheet->currentId(), 0);
        EXPECT_EQ(sheet->windowTitle(), "Select Output Type");
        (c.outlook ? sheet->OutputPage()->First() : sheet->OutputPage()->Second())->setChecked(true);
        QList<int> visited;
        sheet->next();
        visited << sheet->currentId();
        EXPECT_EQ(sheet->FormatPage()->First()->text(), c.firstChoice);
        EXPECT_EQ(sheet->FormatPage()->Second()->text(), c.secondChoice);
        (c.toStore ? sheet->FormatPage()->First() : sheet->FormatPage()->Second())->setChecked(true);
        // nextId() returns -1 on the last page. Walking until then records every page actually
        // shown; for (true, false) visited ends as {1, 3}.
        while (sheet->nextId() != -1) {
            sheet->next();
            visited << sheet->currentId();
        }
        EXPECT_EQ(visited, c.forward);
        EXPECT_EQ(sheet->windowTitle(), c.caption);
        EXPECT_EQ(sheet->DestinationPage()->Hierarchy()->text(), c.hierarchy);
        // The flags were written on Next, into the sheet and the answers.
        EXPECT_EQ(sheet->Mode(), (SaveMode{c.outlook, c.toStore}));
        EXPECT_EQ(options.saveToOutlook, c.outlook);
        EXPECT_EQ(options.saveToStore, c.toStore);
        // From page 3, Back reaches 2 only when page 2 was part of the path, and 1 otherwise.
        sheet->back();
        EXPECT_EQ(sheet->currentId(), c.backFromLast);
    }
}

TEST_F(WizardTest, BackAndANewChoiceWriteTheFlagsAgainAndSkipAccordingly)
{
    Open();
    Choose(true, true);
    // (true, true) lands on the page that manages the PST answers, with its own caption.
    ASSERT_EQ(sheet->currentId(), 2);
    EXPECT_EQ(sheet->windowTitle(), "Manage Recovered PST");
    sheet->back();
    ASSERT_EQ(sheet->currentId(), 1);
    // Changing the radio button alone changes nothing until Next.
    sheet->FormatPage()->Second()->setChecked(true);
    EXPECT_EQ(sheet->Mode(), (SaveMode{true, true}));
    // nextId() is asked twice to show it has no side effect: it already skips page 2 for the new
    // choice but leaves Mode untouched.
    EXPECT_EQ(sheet->nextId(), 3);
    EXPECT_EQ(sheet->nextId(), 3);
    EXPECT_EQ(sheet->Mode(), (SaveMode{true, true}));
    // Next is the step that writes {true, false}, and it jumps straight to page 3.
    sheet->next();
    EXPECT_EQ(sheet->currentId(), 3);
    EXPECT_EQ(sheet->Mode(), (SaveMode{true, false}));
    // Two Backs are enough from page 3 because page 2 is skipped in reverse as well: 3 to 1 to 0.
    sheet->back();
    sheet->back();
    ASSERT_EQ(sheet->currentId(), 0);
    sheet->OutputPage()->Second()->setChecked(true);
    // Taking the second output on page 0 and pressing Next clears saveToOutlook and switches page
    // 1 to its other heading.
    sheet->next();
    EXPECT_FALSE(options.saveToOutlook);
    EXPECT_EQ(sheet->FormatPage()->Heading()->text(),
              "Select the desired Outlook Express option to save the recovered data");
    // The mail-store choice says what is written, never DBX.
    EXPECT_FALSE(sheet->FormatPage()->FirstText()->text().contains("DBX"));
    EXPECT_TRUE(sheet->FormatPage()->FirstText()->text().contains("Maildir"));
}

TEST_F(WizardTest, PrefixIsCheckedOnlyWhenAttached)
{
    // An empty message means no prompt appears and the wizard moves on to page 3, with prefix
    // stored as given.
    struct Case {
        bool attach;
        QString text;
        QString message;  // empty: the page is left
        QString prefix;
    };
    const QString forbidden = "Prefix can't contain any of the following characters:\n\\/:*?\"<>|";
    // Limit worked through: "abcdefghij" has 10 characters and passes, while "abcdefghijk" has 11
    // and is refused. "a*bcdefghijkl" is both too long and forbidden, yet gets the character
    // message. With the box unchecked even "x*y" passes and the stored prefix stays empty.
    const Case cases[] = {
        {true, "", "Please provide prefix", ""},
        {true, "a/b", forbidden, ""},
        {true, "a:b", forbidden, ""},
        {true, "a|", forbidden, ""},
        {true, "abcdefghij", "", "abcdefghij"},
        {true, "abcdefghijk", "Prefix cannot be greater than 10 characters", ""},
        // The character check comes before the length check.
        {true, "a*bcdefghijkl", forbidden, ""},
        {true, "a\tb", "Prefix can't contain control characters", ""},
        {true, " old ", "", " old "},  // not trimmed
        {false, "x*y", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The prompter collects messages across cases, so it is emptied first to let each case
        // check exactly its own prompt.
        env.prompter.messages.clear();
        options = SaveWizardOptions();
        Open();
        Choose(true, true);
        ASSERT_EQ(sheet->currentId(), 2);
        CDlgSaving2_1& page = *sheet->PstPage();
        // Checking the box is what enables the edit; the next line checks that the edit follows it
        // in both directions.
        page.AttachPrefix()->setChecked(c.attach);
        EXPECT_EQ(page.PrefixEdit()->isEnabled(), c.attach);
        page.PrefixEdit()->setText(c.text);
        // The split index is set in every case. A passing case then shows that Next from page 2
        // stores it together with the prefix (4).
        page.SplitList()->setCurrentIndex(4);
        sheet->next();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(env.prompter.messages.isEmpty());
            EXPECT_EQ(sheet->currentId(), 3);
            EXPECT_EQ(options.prefix, c.prefix);
            EXPECT_EQ(options.splitOption, 4u);
        } else {
            // A refusal shows exactly one message and keeps the wizard on page 2.
            EXPECT_EQ(env.prompter.messages, QStringList{c.message});
            EXPECT_EQ(sheet->currentId(), 2);
        }
    }
}

TEST_F(WizardTest, SplitListAndPrefixBoxStartAsTheyShould)
{
    Open();
    // The PST page is inspected right after Open on page 0, so these are the defaults it is built
    // with, before any navigation.
    const CDlgSaving2_1& page = *sheet->PstPage();
    QStringList texts;
    for (int i = 0; i < page.SplitList()->count(); ++i)
        texts << page.SplitList()->itemText(i);
    // There are seven entries. Index 0, "Do not split file", is selected at start, and the prefix
    // box starts unchecked with its edit disabled.
    EXPECT_EQ(texts, (QStringList{"Do not split file", "Split file after 1gb", "Split file after 1.5 gb",
                                  "Split file after 2gb", "Split file after 2.5gb", "Split file after 3gb",
                                  "Split file after 3.5gb"}));
    EXPECT_EQ(page.SplitList()->currentIndex(), 0);
    EXPECT_FALSE(page.AttachPrefix()->isChecked());
    EXPECT_FALSE(page.PrefixEdit()->isEnabled());
}

TEST_F(WizardTest, FinishNeedsAUsableDestinationChosenForTheCurrentOutput)
{
    // out is a usable folder, file is a regular file, and gone is only a path until its case
    // creates and then removes it.
    const QString out = env.Path("out");
    QDir().mkpath(out);
    const QString file = WriteFile(env.Path("a-file"));
    const QString gone = env.Path("gone");
    struct Case {
        const char* name;
        bool outlook, toStore;
        std::function<void(WizardTest&)> act;
        bool finishes;
        QString savePath, storeKey;
        // This is the message expected from a refused finish unless a case gives its own;
        // "missing" cases append the path that was tried.
        QString message = "Please provide destination folder path";  // when it does not finish
    };
    const QString missing = "There is no folder at the destination path:\n";
    // In mail-store cases savePath stays empty and the picker's key is stored instead. The root
    // item, shown as "Inbox", has the key "INBOX".
    const Case cases[] = {
        {"msg folder", true, false, [&](WizardTest& t) { t.Browse(out); }, true, out, ""},
        {"eml folder", false, false, [&](WizardTest& t) { t.Browse(out); }, true, out, ""},
        {"pst folder", true, true, [&](WizardTest& t) { t.Browse(out); }, true, out, ""},
        {"nothing chosen", true, false, [](WizardTest& t) { t.Browse(""); }, false, "", ""},
        {"a file, not a folder", false, false, [&](WizardTest& t) { t.Browse(file); }, false, file, "", missing + file},
        {"folder gone since", true, false,
         [&](WizardTest& t) {
             // The folder exists when it is browsed and is removed before Finish, so the existence
             // check must run at Finish. savePath still records the path that was chosen.
             QDir().mkpath(gone);
             t.Browse(gone);
             QDir(gone).removeRecursively();
         },
         false, gone, "", missing + gone},
        {"store folder", false, true, [](WizardTest& t) { t.PickStoreFolder("2024"); }, true, "", "Archive.2024"},
        {"store inbox", false, true, [](WizardTest& t) { t.PickStoreFolder("Inbox"); }, true, "", "INBOX"},
        {"picker with nothing selected, then cancelled", false, true,
         [](WizardTest& t) {
             // This stands in for the picker's run. OK with nothing selected prompts and does not
             // close the picker. The prompt is cleared so that only Finish's message is left, and
             // the picker is then reported as cancelled.
             t.env.dialogs.script = [&t](QDialog& d) {
                 auto& picker = dynamic_cast<CSelectOEFolderDlg&>(d);
                 picker.OnOK();
                 EXPECT_EQ(t.env.prompter.messages, QStringList{"Please select folder"});
                 t.env.prompter.messages.clear();
                 return int(QDialog::Rejected);
             };
             t.sheet->DestinationPage()->OnBrowse();
         },
         false, "", ""},
        // A key from an earlier run is no choice in this one.
        {"stale store key, no browse", false, true, [](WizardTest& t) { t.options.storeFolderKey = "Archive"; }, false,
         "", "Archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.prompter.messages.clear();
        // The script is dropped so that a picker script from an earlier case cannot answer this
        // one.
        env.dialogs.script = nullptr;
        options = SaveWizardOptions();
        Open();
        Choose(c.outlook, c.toStore);
        // The PST case passes page 2 with its default answers to reach the destination page.
        if (sheet->currentId() == 2)
            sheet->next();
        ASSERT_EQ(sheet->currentId(), 3);
        c.act(*this);
        const bool finished = Finish();
        EXPECT_EQ(finished, c.finishes);
        // A finish prompts nothing, and a refusal prompts exactly one message.
        EXPECT_EQ(env.prompter.messages, c.finishes ? QStringList() : QStringList{c.message});
        EXPECT_EQ(options.savePath, c.savePath);
        EXPECT_EQ(options.storeFolderKey, c.storeKey);
        if (!finished) {
            EXPECT_EQ(sheet->currentId(), 3);
        }
    }
}

// Root may write anywhere through its capability to override file modes: it
// is dropped from this thread's effective set while the object lives.
class WithoutModeOverride {
public:
    // For a non-root user nothing is changed, because file modes already apply and Works reports
    // true.
    WithoutModeOverride()
    {
        if (::geteuid() != 0)
            return;
        // Version 3 of the capability interface uses two data words, which is why m_saved and
        // reduced each hold two entries.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // If the read fails, m_dropped stays false and Works reports false for root. The test then
        // stops at its assertion and does not run with the override still in force.
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        // Only the effective bit is cleared. Leaving the permitted set untouched is what lets the
        // destructor raise it again. CAP_TO_INDEX picks the word and CAP_TO_MASK picks the bit.
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        m_dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    // The saved sets are written back only if the drop succeeded, so a failed constructor changes
    // nothing here.
    ~WithoutModeOverride()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (m_dropped)
            ::syscall(SYS_capset, &header, m_saved);
    }
    bool Works() const { return ::geteuid() != 0 || m_dropped; }

private:
    // Zero-initialized so the array has defined contents even when the constructor returns early.
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};

TEST_F(WizardTest, AFolderThatTakesNoNewFilesIsNamedAsSuch)
{
    const QString locked = env.Path("locked");
    QDir().mkpath(locked);
    // Owner read and execute without write: the folder exists and can be listed, but no new file
    // can be created in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    {
        WithoutModeOverride plainRights;
        ASSERT_TRUE(plainRights.Works());
        Open();
        Choose(false, false);
        Browse(locked);
        EXPECT_FALSE(Finish());
    }
    // Write permission is given back so the folder is writable again once the test is done.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(env.prompter.messages.size(), 1);
    // The message starts with a fixed sentence and names the folder that was refused.
    EXPECT_TRUE(env.prompter.messages[0].startsWith("The destination folder cannot be written"))
        << env.prompter.messages[0].toStdString();
    EXPECT_TRUE(env.prompter.messages[0].contains(locked));
    EXPECT_EQ(sheet->currentId(), 3);
}

TEST_F(WizardTest, ADestinationChosenForAnotherOutputIsCleared)
{
    const QString out = env.Path("out");
    QDir().mkpath(out);
    struct Case {
        const char* name;
        bool firstOutlook, firstStore, thenOutlook, thenStore;
        bool kept;
    };
    // The shown path survives only when the same output is chosen again. Any other output clears
    // the box, and Finish then fails; for example, "msg then eml" gives an empty box and no
    // finish.
    const Case cases[] = {
        {"msg, back, msg again", true, false, true, false, true},
        {"msg then eml", true, false, false, false, false},
        {"msg then mail store", true, false, false, true, false},
        {"mail store then eml", false, true, false, false, false},
        {"mail store, back, mail store again", false, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.prompter.messages.clear();
        options = SaveWizardOptions();
        Open();
        Choose(c.firstOutlook, c.firstStore);
        // The mail-store output gets its destination from the picker, and every other output from
        // the folder chooser.
        if (c.firstStore && !c.firstOutlook)
            PickStoreFolder("Archive");
        else
            Browse(out);
        const QString shown = sheet->DestinationPage()->PathEdit()->text();
        ASSERT_FALSE(shown.isEmpty());
        // The number of Backs depends on whether page 2 was on the path, so the loop walks back
        // until it reaches page 0.
        while (sheet->currentId() != 0)
            sheet->back();
        Choose(c.thenOutlook, c.thenStore);
        ASSERT_EQ(sheet->currentId(), 3);
        EXPECT_EQ(sheet->DestinationPage()->PathEdit()->text(), c.kept ? shown : QString());
        EXPECT_EQ(Finish(), c.kept);
    }
}

TEST_F(WizardTest, CancelledPickerClearsTheBoxAndKeepsTheEarlierKey)
{
    Open();
    Choose(false, true);
    PickStoreFolder("Sent Items");
    EXPECT_EQ(sheet->DestinationPage()->PathEdit()->text(), "Sent Items");
    EXPECT_EQ(options.storeFolderKey, "Sent Items");
    // The second picker run is cancelled. The box is cleared, but the key from the first pick
    // stays in options.
    env.dialogs.script = [](QDialog&) { return int(QDialog::Rejected); };
    sheet->DestinationPage()->OnBrowse();
    // Each modal run is recorded by class name; here there are two picker runs and no other
    // dialog.
    EXPECT_EQ(env.dialogs.runs, (QStringList{"CSelectOEFolderDlg", "CSelectOEFolderDlg"}));
    EXPECT_EQ(sheet->DestinationPage()->PathEdit()->text(), QString());
    EXPECT_EQ(options.storeFolderKey, "Sent Items");
    // Finish goes by the emptied box, not by the key still held, and refuses with the destination
    // prompt.
    EXPECT_FALSE(Finish());
    EXPECT_EQ(env.prompter.messages, QStringList{"Please provide destination folder path"});
}

TEST_F(WizardTest, FinishWritesHierarchyAndDropsPstOptionsForOtherOutputs)
{
    const QString out = env.Path("out");
    QDir().mkpath(out);
    struct Case {
        bool outlook, toStore, hierarchy;
        uint32_t split;
        QString prefix;
    };
    // Only the PST output keeps the earlier split (3) and prefix ("Old-"). For the other outputs
    // Finish resets them to 0 and empty, even though page 2 was answered. Hierarchy follows the
    // checkbox in every case.
    const Case cases[] = {
        {true, true, false, 3, "Old-"},
        {true, false, true, 0, ""},
        {false, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outlook << c.toStore);
        options = SaveWizardOptions();
        Open();
        // PST answers first, then the output asked for.
        Choose(true, true);
        sheet->PstPage()->AttachPrefix()->setChecked(true);
        sheet->PstPage()->PrefixEdit()->setText("Old-");
        sheet->PstPage()->SplitList()->setCurrentIndex(3);
        sheet->next();
        sheet->back();
        sheet->back();
        sheet->back();
        Choose(c.outlook, c.toStore);
        if (sheet->currentId() == 2)
            sheet->next();
        Browse(out);
        sheet->DestinationPage()->Hierarchy()->setChecked(c.hierarchy);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(options.hierarchy, c.hierarchy);
        EXPECT_EQ(options.splitOption, c.split);
        EXPECT_EQ(options.prefix, c.prefix);
        EXPECT_EQ(options.savePath, out);
    }
}

TEST_F(WizardTest, PageTextsFollowTheOutput)
{
    struct Case {
        bool outlook, toStore;
        QString heading, browseText;
    };
    // The heading and the browse hint both name the file type that the chosen output writes; PST
    // is singular, while MSG and EML say "file(s)".
    const Case cases[] = {
        {true, true, "Select the desired location to save PST file",
         "Click Browse and select a location to save PST file"},
        {true, false, "Select the desired location to save MSG file(s)",
         "Click Browse and select a location to save MSG file(s)"},
        {false, false, "Select the desired location to save EML file(s)",
         "Click Browse and select a location to save EML file(s)"},
    };
    for (const Case& c : cases) {
        options = SaveWizardOptions();
        Open();
        Choose(c.outlook, c.toStore);
        if (sheet->currentId() == 2)
            sheet->next();
        EXPECT_EQ(sheet->DestinationPage()->Heading()->text(), c.heading);
        EXPECT_EQ(sheet->DestinationPage()->BrowseText()->text(), c.browseText);
    }
    // The mail-store page names what is written.
    options = SaveWizardOptions();
    Open();
    Choose(false, true);
    // In mail-store mode both labels name the Maildir mail store, and neither mentions DBX.
    for (const QLabel* label : {sheet->DestinationPage()->Heading(), sheet->DestinationPage()->BrowseText()}) {
        EXPECT_TRUE(label->text().contains("Maildir mail store")) << label->text().toStdString();
        EXPECT_FALSE(label->text().contains("DBX"));
    }
}

TEST_F(WizardTest, HelpLinkSendsThePageTopicThroughTheFrame)
{
    // With the frame as parent, the help request goes through it and ends up in env.urls.
    auto frame = std::make_unique<CMainFrame>(*env.profile, env.services);
    struct Case {
        std::function<void(WizardTest&)> walk;
        int topic;
    };
    // Each walk ends on a page with its own topic. Page 2 and page 3 share a topic in the PST
    // output, while page 3 of each other output and page 1 of each page-0 choice have topics of
    // their own.
    const Case cases[] = {
        {[](WizardTest&) {}, 1520},
        {[](WizardTest& t) { t.sheet->next(); }, 1502},
        {[](WizardTest& t) {
             t.sheet->OutputPage()->Second()->setChecked(true);
             t.sheet->next();
         },
         1505},
        {[](WizardTest& t) { t.Choose(true, true); }, 1503},
        {[](WizardTest& t) {
             t.Choose(true, true);
             t.sheet->next();
         },
         1503},
        {[](WizardTest& t) { t.Choose(true, false); }, 1504},
        {[](WizardTest& t) { t.Choose(false, true); }, 1506},
        {[](WizardTest& t) { t.Choose(false, false); }, 1507},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        env.urls.urls.clear();
        options = SaveWizardOptions();
        Open(frame.get());
        c.walk(*this);
        EXPECT_EQ(sheet->HelpTopic(), c.topic);
        sheet->OnHelpLink();
        // The URL is a local file in the help folder, named "topic-" plus the number plus ".html",
        // and exactly one URL is sent per click.
        EXPECT_EQ(env.urls.urls, QList<QUrl>{QUrl::fromLocalFile(env.services.helpFolder +
                                                                 QStringLiteral("topic-%1.html").arg(c.topic))});
    }
    // Without a frame the wizard opens the page itself; a click on the link
    // is what asks.
    env.urls.urls.clear();
    // Without a parent frame, the wizard opens the page itself.
    Open();
    // The sheet is shown and enlarged, and events are processed, so that the link's geometry
    // reflects the new size before it is read.
    sheet->show();
    sheet->resize(sheet->size() + QSize(40, 60));
    QApplication::processEvents();
    const QRect link = sheet->HelpLink()->geometry();
    // The link stays pinned 20 px from the left in a 30 px band along the bottom edge after the
    // resize, and is at least 280 px or its size hint wide.
    EXPECT_EQ(link.topLeft(), QPoint(20, sheet->height() - 30));
    EXPECT_EQ(link.height(), 30);
    EXPECT_GE(link.width(), std::max(280, sheet->HelpLink()->sizeHint().width()));
    EXPECT_EQ(sheet->HelpLink()->text(), "To know more about this step, please click here.");
    // A press and release at (5, 5) falls inside the link. The release carries no buttons held, as
    // a real click would. Since the wizard is on page 0, page 0's topic is opened.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(sheet->HelpLink(), &press);
    QApplication::sendEvent(sheet->HelpLink(), &release);
    EXPECT_EQ(env.urls.urls, QList<QUrl>{QUrl::fromLocalFile(env.services.helpFolder + "topic-1520.html")});
}

TEST(SaveWizardHelp, EveryTopicTheLinkSendsHasItsOwnPage)
{
    // This is the same set of topics that the help-link cases expect, each looked up as an HTML
    // file under the application's help folder.
    for (int topic : {1520, 1502, 1505, 1503, 1504, 1506, 1507})
        EXPECT_TRUE(QFileInfo::exists(QStringLiteral(PSTR_APP_PAGE_DIR "help/topic-%1.html").arg(topic))) << topic;
}

TEST(FolderPicker, ListsTheStoreDepthFirstWithKeys)
{
    TestEnv env;
    const QString root = MakeStore(env.Path("Maildir"));
    // Not folders of the store: a link, a plain directory without cur/.
    QDir().mkpath(env.Path("elsewhere/cur"));
    QFile::link(env.Path("elsewhere"), root + "/.Linked");
    QDir().mkpath(root + "/.NoMaildir");
    CSelectOEFolderDlg dlg(env.prompter, root);
    EXPECT_EQ(dlg.windowTitle(), "Select Outlook Express Folder");
    // It says which store it shows.
    EXPECT_EQ(dlg.StoreLabel()->text(), "Mail store: " + root);
    EXPECT_EQ(dlg.StoreLabel()->toolTip(), root);
    QStringList shown;
    // Each visited item is recorded as its text and key, indented by one space per depth level, so
    // nesting shows as " 2024=Archive.2024".
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        shown << QString(depth, QLatin1Char(' ')) + item->text(0) + "=" + item->data(0, Qt::UserRole).toString();
        // The items carry no check-state data at all, which is stricter than merely being
        // unchecked.
        EXPECT_EQ(item->checkState(0), Qt::Unchecked);
        EXPECT_FALSE(item->data(0, Qt::CheckStateRole).isValid());
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < dlg.Tree()->topLevelItemCount(); ++i)
        walk(dlg.Tree()->topLevelItem(i), 0);
    // Depth first, with the root store first: Inbox, then Archive with its child 2024, then Sent
    // Items.
    EXPECT_EQ(shown, (QStringList{"Inbox=INBOX", "Archive=Archive", " 2024=Archive.2024", "Sent Items=Sent Items"}));
}

TEST(FolderPicker, OkTakesTheSelectionOnly)
{
    TestEnv env;
    const QString root = MakeStore(env.Path("Maildir"));
    struct Case {
        QString root;
        QString select;  // empty: nothing selected
        bool accepted;
        QString key, name;
    };
    // A regular file given as the store root cannot be opened as a store.
    const QString unusable = WriteFile(env.Path("not-a-folder"));
    const Case cases[] = {
        {root, "2024", true, "Archive.2024", "2024"},
        {root, "Inbox", true, "INBOX", "Inbox"},
        {root, "", false, "", ""},
        // A store that cannot be opened: an empty tree, and OK still asks.
        {unusable, "", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select.toStdString());
        env.prompter.messages.clear();
        CSelectOEFolderDlg dlg(env.prompter, c.root);
        if (c.root == unusable) {
            // A store that cannot be opened yields an empty tree but still shows its path in the
            // tooltip.
            EXPECT_EQ(dlg.Tree()->topLevelItemCount(), 0);
            EXPECT_EQ(dlg.StoreLabel()->toolTip(), unusable) << "a store that cannot be opened is still named";
        }
        // A current item that nobody selected is no choice.
        dlg.Tree()->setCurrentItem(dlg.Tree()->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
        if (!c.select.isEmpty())
            dlg.Tree()->findItems(c.select, Qt::MatchExactly | Qt::MatchRecursive).value(0)->setSelected(true);
        dlg.OnOK();
        // When OK is refused, the picker is not accepted, one prompt is shown, and both the key
        // and the name stay empty.
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(env.prompter.messages, c.accepted ? QStringList() : QStringList{"Please select folder"});
        EXPECT_EQ(dlg.FolderKey(), c.key);
        EXPECT_EQ(dlg.FolderName(), c.name);
    }
}

TEST(SaveWizardRun, RunsThroughTheDialogRunnerAndTheAppKeepsItsAnswers)
{
    TestEnv env;
    const QString out = env.Path("out");
    QDir().mkpath(out);
    // The profile's mail-store root is what the app hands to the wizard; the third run's picker
    // lists this store's folders.
    env.profile->WriteString(ProfileNames::kMailStoreSection, ProfileNames::kMailStoreRoot,
                             MakeStore(env.Path("Maildir")));
    CTarvelExchengeMigrationApp app(*env.profile, env.services);

    // Cancelled on page 1 after choosing Outlook Express: that flag stays.
    env.dialogs.script = [](QDialog& d) {
        auto& w = dynamic_cast<CLumioPropSheet&>(d);
        w.OutputPage()->Second()->setChecked(true);
        w.next();
        w.reject();
        return w.result();
    };
    SaveWizardOptions options;
    EXPECT_FALSE(app.RunSaveWizard(options));
    EXPECT_FALSE(app.m_bSaveToOutlook);

    // The next run starts there; EML into a folder finishes.
    env.dialogs.script = [&](QDialog& d) {
        auto& w = dynamic_cast<CLumioPropSheet&>(d);
        // The second run opens with the flag left by the cancelled run, so the second output is
        // already checked.
        EXPECT_TRUE(w.OutputPage()->Second()->isChecked());
        w.next();
        w.FormatPage()->Second()->setChecked(true);
        w.next();
        // The chooser's answer is set inside the script because OnBrowse runs while the wizard's
        // modal run is in progress.
        env.files.folder = out;
        w.DestinationPage()->OnBrowse();
        w.accept();
        return w.result();
    };
    options = SaveWizardOptions();
    EXPECT_TRUE(app.RunSaveWizard(options));
    EXPECT_FALSE(options.saveToOutlook);
    EXPECT_FALSE(options.saveToStore);
    EXPECT_EQ(options.savePath, out);
    // After a finished run the app holds the chosen path as well as the options.
    EXPECT_EQ(app.m_strSavePath, out);

    // Then the mail store of the profile, picked in the picker.
    env.dialogs.script = [&](QDialog& d) {
        // One script answers both dialogs: the wizard itself and the picker that OnBrowse opens
        // from inside it.
        if (auto* picker = dynamic_cast<CSelectOEFolderDlg*>(&d)) {
            picker->Tree()->findItems("Sent Items", Qt::MatchExactly | Qt::MatchRecursive).value(0)->setSelected(true);
            picker->OnOK();
            return picker->result();
        }
        auto& w = dynamic_cast<CLumioPropSheet&>(d);
        // The path box already shows the EML folder from the previous run before any Next is
        // pressed.
        EXPECT_EQ(w.DestinationPage()->PathEdit()->text(), out);  // remembered for EML
        w.next();
        w.FormatPage()->First()->setChecked(true);
        w.next();
        w.DestinationPage()->OnBrowse();
        w.accept();
        return w.result();
    };
    options = SaveWizardOptions();
    EXPECT_TRUE(app.RunSaveWizard(options));
    EXPECT_TRUE(options.saveToStore);
    EXPECT_EQ(options.storeFolderKey, "Sent Items");
    EXPECT_EQ(app.m_strOEFolderKey, "Sent Items");
    // There are three wizard runs and a single picker run, made only in the third run, the only
    // one to take the mail-store output.
    EXPECT_EQ(env.dialogs.runs,
              (QStringList{"CLumioPropSheet", "CLumioPropSheet", "CLumioPropSheet", "CSelectOEFolderDlg"}));
}

}  // namespace
