#pragma once
// The frame's small dialogs: the modeless progress dialog that stands over
// every scan (and carries the engine's progress lines and bar), the
// information dialog after a quick scan, Advance Settings, the splash, About
// and the Settings dialog with its five stored boxes.
#include <QDialog>
#include <QLabel>
#include <array>

#include "engine/sinks.h"

class AppProfile;
class IPrompter;
class IUrlOpener;
class QCheckBox;
class QKeyEvent;
class QMovie;
class QProgressBar;
class QPushButton;
class QTimer;

// Paints a dialog on the light-blue brush of the program's dialogs.
void UseLightBlueBackground(QWidget* widget);
// A label for text that may come from a file or the disk: never rich text.
QLabel* NewPlainLabel(const QString& text, QWidget* parent);
// The same in the bold dialog font.
QLabel* NewBoldLabel(const QString& text, QWidget* parent);
// True (and the key accepted) for Enter, Return and Esc, which the source and
// search dialogs ignore: only their own buttons end them.
bool SwallowEnterAndEscape(QKeyEvent* event);

class CProgressDlg : public QDialog, public IProgressSink {
    Q_OBJECT
public:
    CProgressDlg(IPrompter& prompter, QWidget* ownerFrame);

    void SetKeepVisible(bool keep) { m_keepVisible = keep; }
    bool KeepVisible() const { return m_keepVisible; }
    // Empties the three lines and puts the bar back to 0.
    void ResetLines();

    void SetStatusText(const QString& text) override;
    void SetSavingText(const QString& text) override;
    void SetItemText(const QString& text) override;
    void SetProgressPos(int percent) override;

    QLabel* StatusLine() const { return m_status; }
    QLabel* SavingLine() const { return m_saving; }
    QLabel* ItemLine() const { return m_item; }
    QProgressBar* Bar() const { return m_bar; }
    QPushButton* CancelButton() const { return m_cancel; }

    // Cancel and the close box ask first; Yes asks the frame to stop. The dialog
    // stays either way and disappears when the step ends.
    void reject() override;

signals:
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTimer();

    IPrompter& m_prompter;
    QLabel* m_saving;
    QLabel* m_status;
    QLabel* m_item;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    QTimer* m_timer;
    bool m_keepVisible = false;
};

class CInformationDlg : public QDialog {
    Q_OBJECT
public:
    // unread, when given, is one more line below the others: what of the
    // file the scan could not read.
    explicit CInformationDlg(QWidget* parent = nullptr, const QString& unread = QString());
};

class CAdvanceScanDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAdvanceScanDlg(QWidget* parent = nullptr);
    // Valid after OK: 1 when the box was ticked.
    int Result() const { return m_result; }
    QCheckBox* Box() const { return m_box; }
    void accept() override;

private:
    QCheckBox* m_box;
    int m_result = 0;
};

// Shown as a child of the frame while it is created; gone at the first resize.
class CSplashDlg : public QLabel {
    Q_OBJECT
public:
    explicit CSplashDlg(QWidget* parent);
};

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(IUrlOpener& urls, IPrompter& prompter, QWidget* parent = nullptr);
    void OnWebLink();
    void OnOrderMailLink();
    void OnHelpMailLink();

private:
    IUrlOpener& m_urls;
    IPrompter& m_prompter;
};

class CZephrinAdvanceSettingDlg : public QDialog {
    Q_OBJECT
public:
    // The five boxes by control id, in the order of their member bytes.
    static constexpr std::array<int, 5> kBoxIds{1052, 1085, 1084, 1086, 1087};

    CZephrinAdvanceSettingDlg(AppProfile& profile, QWidget* parent = nullptr);
    // Member bytes in the order of kBoxIds; set before the dialog runs.
    void SetStates(const std::array<bool, 5>& states);
    QCheckBox* Box(int controlId) const;
    void accept() override;

private:
    AppProfile& m_profile;
    std::array<QCheckBox*, 5> m_boxes{};
};
