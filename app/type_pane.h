#pragma once
// The folder-type pane under the folder tree: a row of buttons (Calendar,
// Contacts, Task, Journal, Notes, Up/Down) over the list of folders of one
// kind, or the "No item to display" text. Finding the folders comes with a
// later part of the program; the scan driver only empties the pane.
#include <QWidget>

class QLabel;
class QTableWidget;
class QToolButton;

class CFolderTypeDlg : public QWidget {
    Q_OBJECT
public:
    explicit CFolderTypeDlg(QWidget* parent = nullptr);

    // Hides the folder list and shows "No item to display".
    void ShowEmpty();
    QTableWidget* PathList() const { return m_list; }
    QLabel* EmptyText() const { return m_empty; }
    QToolButton* ToggleButton() const { return m_toggle; }
    QToolButton* TypeButton(int i) const { return m_types[i]; }
    static constexpr int kButtonRowHeight = 35;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QToolButton* m_types[5];
    QToolButton* m_toggle;
    QTableWidget* m_list;
    QLabel* m_empty;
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
