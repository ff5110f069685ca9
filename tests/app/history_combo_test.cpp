// The history combo box over a temporary profile.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "app/history_combo.h"
#include "app_test_support.h"

namespace {

QStringList Items(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

// Section and key prefix the history lives under in the profile: each entry takes the prefix plus
// its index (kPrefix + "0", kPrefix + "1", ...), and the current text takes the bare prefix.
const QString kSection = QStringLiteral("Zephrin Info 1");
const QString kPrefix = QStringLiteral("Edb File");

TEST(HistoryCombo, AddStringTrimsBlanksMovesDuplicatesUpAndKeepsTen)
{
    TestEnv env;
    CHistoryCombo box(*env.profile, false);
    // Surrounding spaces are trimmed, so the stored entry is "C:/Temp".
    box.AddString("  C:/Temp  ");
    EXPECT_EQ(Items(box), QStringList{"C:/Temp"});
    // Tabs are not trimmed, and the newest entry goes to index 0.
    box.AddString("\tTab\t");
    EXPECT_EQ(box.itemText(0), "\tTab\t");

    CHistoryCombo ten(*env.profile, false);
    // Each string lands on top, giving e0, e1, e2, C:/Temp, e4, which puts C:/Temp at index 3.
    for (const char* t : {"e4", "C:/Temp", "e2", "e1", "e0"})
        ten.AddString(t);
    ASSERT_EQ(ten.itemText(3), "C:/Temp");
    // The match ignores case: the old "C:/Temp" goes, the new spelling is placed at index 0, that
    // index is returned, and it becomes the current text.
    EXPECT_EQ(ten.AddString("c:/temp"), 0);
    EXPECT_EQ(Items(ten), (QStringList{"c:/temp", "e0", "e1", "e2", "e4"}));
    EXPECT_EQ(ten.currentText(), "c:/temp");

    // Five entries plus six would make eleven, so the oldest, e4, falls off and e2 ends up last at
    // index 9.
    for (int i = 0; i < 6; ++i)
        ten.AddString(QString("n%1").arg(i));
    ASSERT_EQ(ten.count(), 10);
    EXPECT_EQ(ten.itemText(9), "e2");
    // At the cap of ten, one more entry pushes the last one, e2, out.
    ten.AddString("eleventh");
    EXPECT_EQ(ten.count(), 10);
    EXPECT_EQ(ten.itemText(0), "eleventh");
    EXPECT_FALSE(Items(ten).contains("e2"));
}

TEST(HistoryCombo, LoadStopsAtAGapAndSaveDeletesStaleKeysUpToTheFirstEmpty)
{
    TestEnv env;
    AppProfile& p = *env.profile;
    p.WriteString(kSection, kPrefix + "0", "zero");
    p.WriteString(kSection, kPrefix + "1", "one");
    p.WriteString(kSection, kPrefix + "3", "three");
    p.WriteString(kSection, kPrefix + "5", "five");
    CHistoryCombo box(p, false);
    // Loading reads keys from 0 upward and stops at the first missing one, key 2, so "three" and
    // "five" are not loaded.
    box.LoadHistory(kSection, kPrefix);
    EXPECT_EQ(Items(box), (QStringList{"zero", "one"}));

    box.AddString("new");
    // The entries new, zero and one are written to keys 0 to 2 in list order, and keys after them
    // are removed up to the first absent key.
    box.SaveHistory(false);
    EXPECT_EQ(p.GetString(kSection, kPrefix + "0"), "new");
    EXPECT_EQ(p.GetString(kSection, kPrefix + "1"), "zero");
    EXPECT_EQ(p.GetString(kSection, kPrefix + "2"), "one");
    // Key 3 was stale and goes; key 4 is empty, so key 5 is never reached.
    EXPECT_FALSE(p.Contains(kSection, kPrefix + "3"));
    EXPECT_EQ(p.GetString(kSection, kPrefix + "5"), "five");
    // The current text, set to "new" by AddString, is stored under the bare prefix.
    EXPECT_EQ(p.GetString(kSection, kPrefix), "new");
}

TEST(HistoryCombo, CurrentTextIsRestoredIntoTheFieldOrSelectsItsEntry)
{
    TestEnv env;
    AppProfile& p = *env.profile;
    p.WriteString(kSection, kPrefix + "0", "/data/Mail.pst");
    p.WriteString(kSection, kPrefix, "/elsewhere/x.pst");
    CHistoryCombo box(p, false);
    // The stored current text is returned and put into the edit field without becoming an entry,
    // so the count stays 1.
    EXPECT_EQ(box.LoadHistory(kSection, kPrefix), "/elsewhere/x.pst");
    EXPECT_EQ(box.currentText(), "/elsewhere/x.pst");
    EXPECT_EQ(box.count(), 1);

    // A stored current text that matches an entry apart from case selects that entry, and the
    // field shows the entry's own spelling.
    p.WriteString(kSection, kPrefix, "/DATA/mail.PST");
    box.LoadHistory(kSection, kPrefix);
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(box.currentText(), "/data/Mail.pst");

    // An empty section changes nothing.
    EXPECT_EQ(box.LoadHistory(QString(), kPrefix), QString());
    EXPECT_EQ(Items(box), QStringList{"/data/Mail.pst"});

    // Without a prefix or key the current text lives under "Last".
    CHistoryCombo last(p, false);
    last.LoadHistory("Other", "");
    last.setEditText("typed");
    last.SaveHistory(false);
    EXPECT_EQ(p.GetString("Other", "Last"), "typed");
}

TEST(HistoryCombo, CompletesTypedTextFromTheList)
{
    TestEnv env;
    CHistoryCombo box(*env.profile, false);
    box.AddString("/usr/share");
    box.AddString("/Program Files");
    box.setEditText(QString());
    box.show();
    QLineEdit* edit = box.lineEdit();

    // "/p" matches "/Program Files" regardless of case; the typed characters take the entry's
    // spelling, and the tail from position 2 is selected so that further typing replaces it.
    QTest::keyClicks(edit, "/p");
    EXPECT_EQ(edit->text(), "/Program Files");
    EXPECT_EQ(edit->selectionStart(), 2);
    EXPECT_EQ(edit->selectedText(), "rogram Files");

    // Backspace removes the completed tail (the entry's own spelling stays)
    // and completes nothing.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "/P");
    EXPECT_FALSE(edit->hasSelectedText());

    // Typing inside the text keeps the cursor where it is.
    edit->setText("/uXr");
    edit->setCursorPosition(2);
    QTest::keyClicks(edit, "s");
    EXPECT_EQ(edit->text(), "/usXr");
    EXPECT_EQ(edit->cursorPosition(), 3);

    // Enter adds nothing to the list.
    const int before = box.count();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(box.count(), before);
}

TEST(HistoryCombo, AProposalReplacesTheTypedTextOnlyWhenChosen)
{
    TestEnv env;
    QWidget window;
    // The box and the other field are children of window, which deletes them, so they are made
    // with new and used by reference.
    auto& box = *new CHistoryCombo(*env.profile, false, &window);
    box.AddString("/srv/archive/old-mail.pst");
    auto& other = *new QLineEdit(&window);
    const struct {
        const char* name;
        std::function<void()> act;
        QString kept;
    } cases[] = {
        {"left alone", [] {}, "/srv/a"},
        {"focus moved on", [&] { other.setFocus(Qt::TabFocusReason); }, "/srv/a"},
        {"End", [&] { QTest::keyClick(box.lineEdit(), Qt::Key_End); }, "/srv/archive/old-mail.pst"},
        {"Right", [&] { QTest::keyClick(box.lineEdit(), Qt::Key_Right); }, "/srv/archive/old-mail.pst"},
        {"picked in the list", [&] { box.activated(0); }, "/srv/archive/old-mail.pst"},
        {"typed on past it", [&] { QTest::keyClicks(box.lineEdit(), "x"); }, "/srv/ax"},
    };
    window.show();
    // The window is shown and made active so that setFocus can move focus between the box's field
    // and other.
    QApplication::setActiveWindow(&window);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.setEditText(QString());
        box.lineEdit()->setFocus();
        QTest::keyClicks(box.lineEdit(), "/srv/a");
        EXPECT_EQ(box.lineEdit()->text(), "/srv/archive/old-mail.pst");
        EXPECT_TRUE(box.HasPendingProposal());
        c.act();
        // Dropping puts the typed "/srv/a" back unless the action accepted the proposal (End,
        // Right, picking the entry) or typed over its selected tail, as "x" does to give
        // "/srv/ax".
        box.DropProposal();
        EXPECT_EQ(box.currentText(), c.kept);
        EXPECT_FALSE(box.HasPendingProposal());
    }
}

TEST(HistoryCombo, SortedBoxLoadsAlphabeticallyAndAddsOnTop)
{
    TestEnv env;
    AppProfile& p = *env.profile;
    p.WriteString(kSection, kPrefix + "0", "b");
    p.WriteString(kSection, kPrefix + "1", "a");
    p.WriteString(kSection, kPrefix + "2", "C");
    CHistoryCombo box(p, true);
    box.LoadHistory(kSection, kPrefix);
    // A sorted box loads without regard to case, so "C" comes after "b".
    EXPECT_EQ(Items(box), (QStringList{"a", "b", "C"}));
    box.AddString("z");
    // A new entry still goes on top, ahead of the sorted ones.
    EXPECT_EQ(Items(box), (QStringList{"z", "a", "b", "C"}));
}

TEST(HistoryCombo, RemembersAndCompletesAcrossRestarts)
{
    TestEnv env;
    {
        // The box lives only in this scope, so it has saved and is gone before the profile is
        // reopened.
        CHistoryCombo box(*env.profile, true);
        box.LoadHistory(kSection, kPrefix);
        box.setEditText("/srv/archive/old-mail.pst");
        // Saving with true adds the edit text to the list, which is why the reopened box has it as
        // its one entry.
        box.SaveHistory(true);
    }
    env.ReopenProfile();
    CHistoryCombo again(*env.profile, true);
    again.LoadHistory(kSection, kPrefix);
    EXPECT_EQ(Items(again), QStringList{"/srv/archive/old-mail.pst"});
    again.setEditText(QString());
    again.show();
    QTest::keyClicks(again.lineEdit(), "/srv/a");
    EXPECT_EQ(again.lineEdit()->text(), "/srv/archive/old-mail.pst");
}

TEST(HistoryCombo, ArchiveRoundTrip)
{
    TestEnv env;
    CHistoryCombo box(*env.profile, false);
    box.AddString("two");
    box.AddString("one");
    box.setEditText("typed");
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        box.WriteToArchive(out);
    }
    CHistoryCombo copy(*env.profile, false);
    QDataStream in(bytes);
    copy.ReadFromArchive(in);
    // The copy lists the typed text above the two added entries and makes it the current text.
    EXPECT_EQ(Items(copy), (QStringList{"typed", "one", "two"}));
    EXPECT_EQ(copy.currentText(), "typed");
}

}  // namespace
