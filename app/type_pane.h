#pragma once
// The folder-type pane under the folder tree: a row of buttons (Calendar,
// Contacts, Task, Journal, Notes, Up/Down) over the list of folders of one
// kind, or the "No item to display" text. A type button lists the path of
// every folder of that kind in the tree; a click on a path selects that folder
// in the tree and asks the frame to list it, as a click in the tree does.
#include <QString>
#include <QWidget>

class CMainFrame;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class CFolderTypeDlg : public QWidget {
    Q_OBJECT
public:
    // Folder images the five type buttons look for, in button order.
    static constexpr int kTypeCount = 5;
    static constexpr int kTypeImages[kTypeCount] = {1, 11, 8, 4, 5};
    static constexpr int kButtonRowHeight = 35;

    explicit CFolderTypeDlg(QWidget* parent = nullptr);

    // The frame whose folder tree the pane reads and whose pane height and
    // folder requests it drives; without one, a type button only empties the
    // list.
    void SetMainFrame(CMainFrame* frame) { m_frame = frame; }

    // Hides the folder list and shows "No item to display".
    void ShowEmpty();

    // A type button: lists the folders with that image, or shows the empty
    // text when there are none, and always makes the pane tall.
    void OnFolderType(int image);
    void OnCalendar() { OnFolderType(kTypeImages[0]); }
    void OnContacts() { OnFolderType(kTypeImages[1]); }
    void OnTasks() { OnFolderType(kTypeImages[2]); }
    void OnJournal() { OnFolderType(kTypeImages[3]); }
    void OnNotes() { OnFolderType(kTypeImages[4]); }
    // The Up/Down button: flips between the tall and the small pane.
    void OnToggleSize();
    // A click that hit a row of the list.
    void OnClickFolderList(QTableWidgetItem* item);

    // Adds a row for every descendant of parent (at any depth) whose image is
    // image. Each row goes on top, so the list ends in the reverse of the
    // tree's depth-first order.
    void ListFoldersOfType(QTreeWidgetItem* parent, int image);
    // "A\B\C\" for folder C under B under A under the file's top item.
    static QString GetFolderPath(const QTreeWidgetItem* item);
    static int GetTreeItemImage(const QTreeWidgetItem* item);

    bool PaneTall() const { return m_bTall; }
    QTableWidget* PathList() const { return m_list; }
    QLabel* EmptyText() const { return m_empty; }
    QToolButton* ToggleButton() const { return m_toggle; }
    QToolButton* TypeButton(int i) const { return m_types[i]; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTreeWidget* Tree() const;

    CMainFrame* m_frame = nullptr;
    QToolButton* m_types[kTypeCount];
    QToolButton* m_toggle;
    QTableWidget* m_list;
    QLabel* m_empty;
    bool m_bTall = false;
};

class CZephrinOtherItemView : public QWidget {
    Q_OBJECT
public:
    explicit CZephrinOtherItemView(QWidget* parent = nullptr);
    CFolderTypeDlg* Dialog() const { return m_dialog; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CFolderTypeDlg* m_dialog;
};
