// The recursive finder and the PST search dialog over temporary trees.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/file_finder.h"
#include "app/search_pst_dlg.h"
#include "app_test_support.h"

namespace {

// Gathers every stored result's full path in index order, so a test can compare the whole result
// set, and its order, with one QStringList.
QStringList Results(const CFileFinder& finder)
{
    QStringList out;
    for (int i = 0; i < finder.GetResultCount(); ++i)
        out << finder.GetResult(i).GetFullPath();
    return out;
}

// Builds options for a recursive search under base with the single pattern "*.pst". No flags are
// set here, so no size, attribute or text filter applies unless a test adds one.
CFindOptions PstOptions(const QString& base)
{
    CFindOptions o;
    o.baseFolder = base;
    o.fileMask = QStringLiteral("*.pst");
    o.subfolders = true;
    return o;
}

// The tree holds one .pst per level and a .txt that the mask skips. Results come out as x, y, z,
// deepest first. So the finder finishes a folder's subfolders before it matches that folder's own
// files.
TEST(FileFinder, SubfoldersComeBeforeTheFolderOwnFiles)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    WriteFile(root + "/z.pst");
    WriteFile(root + "/a/y.pst");
    WriteFile(root + "/a/b/x.pst");
    WriteFile(root + "/a/b/notes.txt");

    CFileFinder finder;
    std::vector<std::pair<FindCode, QString>> seen;
    // Records each code together with the folder current at that moment. Folders are reported with
    // a trailing "/".
    finder.SetCallback([&](CFileFinder& f, FindCode code) { seen.push_back({code, f.GetCurrentFolder()}); });
    EXPECT_EQ(finder.FindFiles(PstOptions(root)), 3);
    EXPECT_EQ(Results(finder), (QStringList{root + "/a/b/x.pst", root + "/a/y.pst", root + "/z.pst"}));

    // Each folder shows up twice, first with FIND_FOLDER_DONE and then with FIND_MATCHED for its
    // single .pst. The innermost folder a/b/ comes first and the root comes last.
    const std::vector<std::pair<FindCode, QString>> expected = {
        {FIND_FOLDER_DONE, root + "/a/b/"}, {FIND_MATCHED, root + "/a/b/"}, {FIND_FOLDER_DONE, root + "/a/"},
        {FIND_MATCHED, root + "/a/"},       {FIND_FOLDER_DONE, root + "/"}, {FIND_MATCHED, root + "/"},
    };
    EXPECT_EQ(seen, expected);

    // Results add up until cleared; out of range gives the empty parser.
    EXPECT_EQ(finder.FindFiles(PstOptions(root)), 6);
    // A second search without ClearResults returns 6, the three old results plus three new ones.
    // FindFiles therefore returns the total held, not the number found by that call. Valid indices
    // are 0 to 5, so both 6 and -1 fall outside.
    EXPECT_EQ(finder.GetResult(6).GetFullPath(), QString());
    EXPECT_EQ(finder.GetResult(-1).GetFullPath(), QString());
    finder.ClearResults();
    EXPECT_EQ(finder.GetResultCount(), 0);
}

TEST(FileFinder, MaskIgnoresCaseAndFindsFoldersToo)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("MAIL.PST"));
    WriteFile(dir.filePath("mail.ost"));
    QDir(dir.path()).mkpath("old.pst");
    CFileFinder finder;
    finder.FindFiles(PstOptions(dir.path()));
    QStringList found = Results(finder);
    // Sorted so the check compares the set of results, not the order of the walk.
    found.sort();
    EXPECT_EQ(found, (QStringList{dir.filePath("MAIL.PST"), dir.filePath("old.pst") + "/"}));

    // Several patterns, separated by ';'.
    CFindOptions both = PstOptions(dir.path());
    // With two patterns, mail.ost now matches as well. The folder old.pst still matches the first
    // pattern.
    both.fileMask = "*.pst;*.ost";
    // Without this, the two results of the first search would stay and be counted again.
    finder.ClearResults();
    finder.FindFiles(both);
    found = Results(finder);
    found.sort();
    EXPECT_EQ(found, (QStringList{dir.filePath("MAIL.PST"), dir.filePath("mail.ost"), dir.filePath("old.pst") + "/"}));
}

TEST(FileFinder, StopEndsTheSearchKeepsResultsAndEnclosingFoldersFinish)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    WriteFile(root + "/top.pst");
    WriteFile(root + "/a/b/c/deep.pst");
    WriteFile(root + "/a/b/c/deeper.pst");
    WriteFile(root + "/a/b/mid.pst");

    CFileFinder finder;
    QStringList doneFolders;
    int matched = 0;
    finder.SetCallback([&](CFileFinder& f, FindCode code) {
        // The && means matched only counts FIND_MATCHED codes, so Stop is called on the first
        // match. Because subfolders come first, that match is in a/b/c.
        if (code == FIND_MATCHED && ++matched == 1)
            f.Stop();
        if (code == FIND_FOLDER_DONE)
            doneFolders << f.GetCurrentFolder();
    });
    // Only the match that triggered Stop is kept, even though deeper.pst sits in the same folder.
    // So Stop takes effect before the next file of the current folder.
    EXPECT_EQ(finder.FindFiles(PstOptions(root)), 1);
    EXPECT_EQ(matched, 1);
    // Each enclosing folder still reports that it is done, then stops at once.
    EXPECT_EQ(doneFolders, (QStringList{root + "/a/b/c/", root + "/a/b/", root + "/a/", root + "/"}));

    // A new search starts with the flag cleared.
    finder.SetCallback({});
    // The callback was cleared just above, so nothing calls Stop. All four files are found, which
    // shows the stop flag from the previous run is not carried over.
    finder.ClearResults();
    EXPECT_EQ(finder.FindFiles(PstOptions(root)), 4);
}

// The link a/b/loop points back at a, so following it would revisit a forever. The search still
// ends and lists one.pst and two.pst once each. link.pst, a link to a file, is reported under its
// own path.
TEST(FileFinder, SymlinkLoopsEndAndEachFileIsFoundOnce)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    WriteFile(root + "/a/one.pst");
    WriteFile(root + "/a/b/two.pst");
    // ASSERT rather than EXPECT, because the rest of the test means nothing if the link was not
    // created.
    ASSERT_TRUE(QFile::link(root + "/a", root + "/a/b/loop"));            // link to an ancestor
    ASSERT_TRUE(QFile::link(root + "/a/b/two.pst", root + "/link.pst"));  // link to a file: reported
    CFileFinder finder;
    finder.FindFiles(PstOptions(root));
    QStringList found = Results(finder);
    found.sort();
    EXPECT_EQ(found, (QStringList{root + "/a/b/two.pst", root + "/a/one.pst", root + "/link.pst"}));
}

TEST(FileFinder, SizeAndAttributeFilters)
{
    QTemporaryDir dir;
    // data.pst is 100 bytes. .hidden.pst is 10 bytes, and its leading dot is what the hidden
    // attribute case relies on.
    const QString file = WriteFile(dir.filePath("data.pst"), QByteArray(100, 'x'));
    WriteFile(dir.filePath(".hidden.pst"), QByteArray(10, 'x'));
    struct Case {
        const char* what;
        uint32_t flags;
        int64_t minSize, maxSize;
        uint32_t attributes;
        QStringList expected;
    };
    const QString hidden = dir.filePath(".hidden.pst");
    // The cases show that size bounds are inclusive: 100..100 keeps the 100-byte file and 0..99
    // keeps only the 10-byte one. No folder matches, so "directories only" finds nothing. The text
    // option lets both files through here.
    const Case cases[] = {
        {"size exactly", FINDOPT_SIZE, 100, 100, 0, {file}},
        {"size below", FINDOPT_SIZE, 0, 99, 0, {hidden}},
        {"size range", FINDOPT_SIZE, 10, 100, 0, {hidden, file}},
        {"hidden only", FINDOPT_ATTRIBUTES, 0, 0, FINDATTR_HIDDEN, {hidden}},
        {"normal only", FINDOPT_ATTRIBUTES, 0, 0, FINDATTR_NORMAL, {file}},
        {"directories only", FINDOPT_ATTRIBUTES, 0, 0, FINDATTR_DIRECTORY, {}},
        {"content accepts all", FINDOPT_TEXT, 0, 0, 0, {hidden, file}},
    };
    for (const Case& c : cases) {
        CFindOptions o = PstOptions(dir.path());
        o.flags = c.flags;
        o.minSize = c.minSize;
        o.maxSize = c.maxSize;
        o.attributes = c.attributes;
        // A fresh finder for each case, since results otherwise add up from one case to the next.
        CFileFinder finder;
        finder.FindFiles(o);
        QStringList found = Results(finder);
        found.sort();
        // The case lists are written in no particular order, for example {hidden, file}, so both
        // sides are sorted before comparing.
        QStringList expected = c.expected;
        expected.sort();
        EXPECT_EQ(found, expected) << c.what;
    }
}

// ---- the dialog

TEST(SearchPstDlg, RefusesMissingPathsAndUnchosenRows)
{
    // The first OnSearchStop has an empty folder edit and the second has a path that does not
    // exist. OnOK has no rows to pick from. Each gives its own message in that order. The dialog
    // is never accepted, and the button never turns to "Stop".
    TestEnv env;
    CSearchPstDlg dlg(env.services);
    dlg.OnSearchStop();
    dlg.FolderEdit()->setText(env.Path("nowhere"));
    dlg.OnSearchStop();
    dlg.OnOK();
    EXPECT_EQ(env.prompter.messages,
              (QStringList{"Please select path using Browse button", "Please select valid path using Browse button",
                           "Please select file from list"}));
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(dlg.SearchButton()->text(), "Search");
}

TEST(SearchPstDlg, SearchesATreeWithALoopNewestOnTopAndReturnsTheChosenFile)
{
    TestEnv env;
    // The tree has one .pst per level plus a link from a/b/up back to a. OnBrowse fills the folder
    // edit from env.files.folder, as checked below.
    const QString root = env.Path("tree");
    WriteFile(root + "/z.pst");
    WriteFile(root + "/a/y.pst");
    WriteFile(root + "/a/b/x.pst");
    ASSERT_TRUE(QFile::link(root + "/a", root + "/a/b/up"));
    env.files.folder = root;

    CSearchPstDlg watched(env.services);
    watched.show();
    watched.OnBrowse();
    EXPECT_EQ(watched.FolderEdit()->text(), root);

    // The state while searching, seen from the events the search pumps.
    bool checkedWhileSearching = false;
    // A zero-interval timer fires whenever the search lets events run. Its lambda therefore sees
    // the dialog mid-search and checks the disabled controls, the bar and the animation.
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, &watched, [&] {
        if (!watched.SearchRunning())
            return;
        checkedWhileSearching = true;
        EXPECT_EQ(watched.SearchButton()->text(), "Stop");
        EXPECT_FALSE(watched.OkButton()->isEnabled());
        EXPECT_FALSE(watched.CancelButton()->isEnabled());
        EXPECT_FALSE(watched.BrowseButton()->isEnabled());
        EXPECT_FALSE(watched.FolderEdit()->isEnabled());
        EXPECT_TRUE(watched.Bar()->isVisible());
        EXPECT_TRUE(watched.Animation()->isVisible());
    });
    timer.start();
    // OnSearchStop returns only after the whole search. checkedWhileSearching proves the timer ran
    // during it at least once.
    watched.OnSearchStop();
    timer.stop();
    EXPECT_TRUE(checkedWhileSearching);

    QTreeWidget* list = watched.FileList();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The finder reports x, y, z (deepest first), but the list reads z, y, x, so each new file
    // goes on top. The link loop adds no repeated row: three rows in all.
    EXPECT_EQ(list->topLevelItem(0)->text(0), root + "/z.pst");
    EXPECT_EQ(list->topLevelItem(1)->text(0), root + "/a/y.pst");
    EXPECT_EQ(list->topLevelItem(2)->text(0), root + "/a/b/x.pst");
    EXPECT_EQ(watched.StatusLabel()->text(),
              "Please select the path for searching, using the Browse button and click the Search button");
    EXPECT_EQ(watched.SearchButton()->text(), "Search");
    EXPECT_TRUE(watched.OkButton()->isEnabled());
    EXPECT_FALSE(watched.Bar()->isVisible());

    // A current row that is not selected is no choice.
    list->setCurrentItem(list->topLevelItem(1), 0, QItemSelectionModel::NoUpdate);
    // The row was made current with NoUpdate, so it is current but not selected. OnOK must still
    // refuse it.
    list->clearSelection();
    watched.OnOK();
    EXPECT_EQ(env.prompter.messages.last(), "Please select file from list");
    list->topLevelItem(1)->setSelected(true);
    watched.OnOK();
    EXPECT_EQ(watched.result(), QDialog::Accepted);
    EXPECT_EQ(watched.GetSelectedFile(), root + "/a/y.pst");
}

// archive.pst and only/cache.ost are folders and never become rows, although the finder reports
// matching folders. Offline.OST is matched despite its case, one level down.
TEST(SearchPstDlg, ListsPstAndOstFilesButNeverAFolder)
{
    TestEnv env;
    const QString root = env.Path("stores");
    WriteFile(root + "/mail.pst");
    WriteFile(root + "/sub/Offline.OST");
    QDir().mkpath(root + "/archive.pst");  // a folder named like a store
    QDir().mkpath(root + "/only/cache.ost");
    CSearchPstDlg dlg(env.services);
    dlg.FolderEdit()->setText(root);
    dlg.OnSearchStop();
    QStringList rows;
    for (int i = 0; i < dlg.FileList()->topLevelItemCount(); ++i)
        rows << dlg.FileList()->topLevelItem(i)->text(0);
    rows.sort();
    EXPECT_EQ(rows, (QStringList{root + "/mail.pst", root + "/sub/Offline.OST"}));

    // A folder that holds only folders named like stores has nothing to choose.
    dlg.FolderEdit()->setText(root + "/only");
    // only/ holds nothing but the folder cache.ost, so no row is listed and the no-file message is
    // shown.
    dlg.OnSearchStop();
    EXPECT_EQ(dlg.FileList()->topLevelItemCount(), 0);
    EXPECT_EQ(dlg.StatusLabel()->text(), "No file found. Please select different location and click the Search button");
}

TEST(SearchPstDlg, StopDuringASearchKeepsWhatWasFound)
{
    TestEnv env;
    const QString root = env.Path("many");
    // Forty subfolders with one file each give the search many steps to be stopped between.
    for (int i = 0; i < 40; ++i)
        WriteFile(root + QString("/d%1/f.pst").arg(i));
    CSearchPstDlg dlg(env.services);
    dlg.show();
    dlg.FolderEdit()->setText(root);
    // The Stop click arrives through the events the search pumps, once the
    // first file is listed.
    QTimer poll;
    poll.setInterval(0);
    // Once a row exists, the timer stops itself and then clicks the Search button, which reads
    // "Stop" during a search. The click is therefore sent only once.
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
        if (dlg.FileList()->topLevelItemCount() > 0 && dlg.SearchRunning()) {
            poll.stop();
            QTest::mouseClick(dlg.SearchButton(), Qt::LeftButton);
        }
    });
    poll.start();
    dlg.OnSearchStop();
    const int rows = dlg.FileList()->topLevelItemCount();
    // Between 1 and 39 rows means the click ended the search early and kept the rows already
    // listed.
    EXPECT_GE(rows, 1);
    EXPECT_LT(rows, 40);
    EXPECT_FALSE(dlg.SearchRunning());
    EXPECT_EQ(dlg.SearchButton()->text(), "Search");
}

TEST(SearchPstDlg, NothingFoundAndCloseOrKeysDoNotEndIt)
{
    TestEnv env;
    QDir(env.dir.path()).mkpath("empty");
    CSearchPstDlg dlg(env.services);
    dlg.show();
    dlg.FolderEdit()->setText(env.Path("empty"));
    dlg.OnSearchStop();
    EXPECT_EQ(dlg.StatusLabel()->text(), "No file found. Please select different location and click the Search button");

    // Neither close(), Escape nor Return in the folder edit dismisses or accepts the dialog;
    // result stays 0.
    dlg.close();
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QTest::keyClick(dlg.FolderEdit(), Qt::Key_Return);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 0);
}

}  // namespace
