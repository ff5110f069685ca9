#pragma once
// Searches a folder and all its subfolders for "*.pst" files and lets the user
// choose one. The search runs on the interface thread and pumps events from
// the finder's callback; the Search button turns into Stop meanwhile.
#include <QDialog>

#include "app/file_finder.h"
#include "app/ui_services.h"

class QLabel;
class QLineEdit;
class QMovie;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

class CSearchPstDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSearchPstDlg(const UiServices& services, QWidget* parent = nullptr);

    QString GetSelectedFile() const { return m_path; }

    void OnBrowse();
    void OnSearchStop();
    void OnRunSearch();
    void OnOK();
    bool SearchRunning() const { return m_searchRunning; }

    QLabel* StatusLabel() const { return m_status; }
    QLineEdit* FolderEdit() const { return m_folder; }
    QPushButton* SearchButton() const { return m_search; }
    QPushButton* BrowseButton() const { return m_browse; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QProgressBar* Bar() const { return m_bar; }
    QLabel* Animation() const { return m_animation; }
    QTreeWidget* FileList() const { return m_list; }
    CFileFinder& Finder() { return m_finder; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FindCallback(CFileFinder& finder, FindCode code);
    void SetSearching(bool searching);

    UiServices m_services;
    QLabel* m_status;
    QLabel* m_animation;
    QMovie* m_movie;
    QLineEdit* m_folder;
    QPushButton* m_browse;
    QPushButton* m_search;
    QProgressBar* m_bar;
    QTreeWidget* m_list;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QTimer* m_timer;
    CFileFinder m_finder;
    QString m_path;
    // A member, not a static: one dialog's abnormal end must not turn the next
    // dialog's Search into Stop.
    bool m_searchRunning = false;
};
