#pragma once
// The dialog at every Select File: the damaged PST file (typed, browsed or
// found by searching) and the folder for temporary files. "&Ok" checks the
// inputs in a fixed order, makes sure the file is not held by another
// program, creates a fresh private working folder and saves the histories.
#include <QDialog>

#include "app/ui_services.h"

class AppProfile;
class CHistoryCombo;
class HelpLauncher;
class QPushButton;

// The checks of "&Ok", without widgets, in the order the user meets them.
struct SourceSelectionInput {
    QString logPath;
    QString pstPath;
    QString stmPath;
    QString tempPath;
    // Files the running engine holds (the previous scan's); they count as not locked.
    QString openPst;
    QString openStm;
};
// The message of the first failed check, or the empty text.
QString CheckSourceSelection(const SourceSelectionInput& input);

// True when another program holds the file (or it is no regular file, or it
// cannot be opened). Empty paths and the files of the previous scan (compared
// as canonical paths) are never locked.
bool IsFileLocked(const QString& path, const QString& openPst, const QString& openStm);

// The first "*.stm" file of the folder (any letter case), or the empty text.
QString FindFirstStmFile(const QString& folder);

// Creates the working folder inside tempPath: the first free "TempBkp/((n))/"
// (TempBkp made when missing). Mode 0700. On failure the message to show goes
// to error and the result is empty.
QString MakeWorkingFolder(const QString& tempPath, QString* error);

// The default folder for temporary files: private to the user, never a shared
// folder such as /tmp. Created (0700) when missing. Ends with '/'.
QString DefaultTempFolder();

class CSourceSelectionDlg : public QDialog {
    Q_OBJECT
public:
    CSourceSelectionDlg(AppProfile& profile, const UiServices& services, HelpLauncher& help, QWidget* parent = nullptr);

    void SetOpenFiles(const QString& pstPath, const QString& stmPath);
    QString GetLogPath() const { return m_strLog; }
    QString GetPstPath() const { return m_strPst; }
    QString GetStmPath() const { return m_strStm; }
    QString GetTempFolder() const { return m_strWorkFolder; }

    void OnBrowsePst();
    void OnSearch();
    void OnBrowseTempFolder();
    void OnOkButton();
    void OnHelpLink();

    CHistoryCombo* PstBox() const { return m_pstBox; }
    CHistoryCombo* TempBox() const { return m_tempBox; }
    CHistoryCombo* LogBox() const { return m_logBox; }
    CHistoryCombo* StmBox() const { return m_stmBox; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    // Enter and Esc neither confirm nor cancel: only the buttons end the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void TakeChosenPst(const QString& path);

    AppProfile& m_profile;
    UiServices m_services;
    HelpLauncher& m_help;
    CHistoryCombo* m_pstBox;
    CHistoryCombo* m_tempBox;
    CHistoryCombo* m_logBox;
    CHistoryCombo* m_stmBox;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QString m_strLog;
    QString m_strPst;
    QString m_strStm;
    QString m_strWorkFolder;
    QString m_openPst;
    QString m_openStm;
};
