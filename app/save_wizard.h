#pragma once
// The save wizard: output type, store or one file per item, split size and
// store-name prefix for PST output, then the destination (a folder, or a
// folder of the local mail store chosen in the folder picker) and the
// hierarchy flag. Its answers go into SaveWizardOptions.
#include <QDialog>
#include <QStringList>
#include <QWizard>
#include <QWizardPage>

#include "app/save_options.h"
#include "app/ui_services.h"

class HyperLinkLabel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class CLumioPropSheet;

// The texts of the split list, index = split option 0..6.
const QStringList& SplitOptionTexts();

// The dialog in which the mail-store folder that receives the saved items is
// chosen: the store's folders as a tree, the Inbox and its siblings at the top.
class CSelectOEFolderDlg : public QDialog {
    Q_OBJECT
public:
    // An empty root means the store the profile names (else ~/Maildir).
    CSelectOEFolderDlg(IPrompter& prompter, const QString& storeRoot, QWidget* parent = nullptr);

    QTreeWidget* Tree() const { return m_tree; }
    // The line under the tree that names the store shown (its root folder).
    QLabel* StoreLabel() const { return m_storeLabel; }
    // The chosen folder's key and its own name (not its path); empty until OK.
    QString FolderKey() const { return m_folderKey; }
    QString FolderName() const { return m_folderName; }
    // OK: the selected folder, or "Please select folder" and the dialog stays.
    void OnOK();

private:
    IPrompter& m_prompter;
    QTreeWidget* m_tree = nullptr;
    QLabel* m_storeLabel = nullptr;
    QString m_folderKey;
    QString m_folderName;
};

// One output mode: where the answers of pages 0 and 1 lead.
struct SaveMode {
    bool outlook = true;
    bool store = true;
    bool operator==(const SaveMode&) const = default;
};

// Pages 0 and 1 share their look: a heading, two radio buttons and a line
// under each.
class CSavingChoicePage : public QWizardPage {
    Q_OBJECT
public:
    CSavingChoicePage(CLumioPropSheet& sheet, int firstRadioWidth, int secondRadioWidth);
    QLabel* Heading() const { return m_heading; }
    QRadioButton* First() const { return m_first; }
    QRadioButton* Second() const { return m_second; }
    QLabel* FirstText() const { return m_firstText; }
    QLabel* SecondText() const { return m_secondText; }

protected:
    CLumioPropSheet& m_sheet;
    QLabel* m_heading = nullptr;
    QRadioButton* m_first = nullptr;
    QRadioButton* m_second = nullptr;
    QLabel* m_firstText = nullptr;
    QLabel* m_secondText = nullptr;
};

// Page 0: Outlook or Outlook Express.
class CDlgSaving1 : public CSavingChoicePage {
    Q_OBJECT
public:
    explicit CDlgSaving1(CLumioPropSheet& sheet);
    bool validatePage() override;
};

// Page 1: one store or one file per item; its texts follow the output.
class CDlgSaving2 : public CSavingChoicePage {
    Q_OBJECT
public:
    explicit CDlgSaving2(CLumioPropSheet& sheet);
    void Activate();
    bool validatePage() override;
};

// Page 2 (PST output only): split size and store-name prefix.
class CDlgSaving2_1 : public QWizardPage {
    Q_OBJECT
public:
    explicit CDlgSaving2_1(CLumioPropSheet& sheet);
    QComboBox* SplitList() const { return m_split; }
    QCheckBox* AttachPrefix() const { return m_attach; }
    QLineEdit* PrefixEdit() const { return m_prefix; }
    void OnAttachPrefix();
    bool validatePage() override;

    // The message for a prefix that cannot be used, or the empty text.
    static QString PrefixProblem(const QString& prefix);

private:
    CLumioPropSheet& m_sheet;
    QComboBox* m_split = nullptr;
    QCheckBox* m_attach = nullptr;
    QLineEdit* m_prefix = nullptr;
};

// Page 3: destination and hierarchy.
class CDlgSaving3 : public QWizardPage {
    Q_OBJECT
public:
    explicit CDlgSaving3(CLumioPropSheet& sheet);
    QLineEdit* PathEdit() const { return m_path; }
    QPushButton* BrowseButton() const { return m_browse; }
    QCheckBox* Hierarchy() const { return m_hierarchy; }
    QLabel* Heading() const { return m_heading; }
    QLabel* BrowseText() const { return m_browseText; }
    void Activate();
    void OnBrowse();
    bool validatePage() override;

private:
    CLumioPropSheet& m_sheet;
    QLabel* m_heading = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QLabel* m_browseText = nullptr;
    QCheckBox* m_hierarchy = nullptr;
    // The mode under which the path box was filled; a box filled under
    // another mode is cleared when the page shows again.
    bool m_filled = false;
    SaveMode m_filledMode;
    // The mail-store folder confirmed in the picker during this run.
    QString m_pendingKey;
};

class CLumioPropSheet : public QWizard {
    Q_OBJECT
public:
    enum PageId { kOutputPage = 0, kFormatPage = 1, kPstPage = 2, kDestinationPage = 3 };

    // Starts from the answers in options and writes them back as the pages
    // are left (the output flags on Next, the destination on Browse, the rest
    // on Finish). storeRoot: the mail store the picker lists (empty: the
    // profile's).
    CLumioPropSheet(const UiServices& services, const QString& storeRoot, SaveWizardOptions& options,
                    QWidget* parent = nullptr);

    int nextId() const override;

    // The flags pages 0 and 1 wrote on Next.
    SaveMode Mode() const { return m_mode; }
    // True once page 3's Finish passed its checks.
    bool Finished() const { return m_finished; }
    // The help topic of the link at the bottom, for the active page.
    int HelpTopic() const;
    void OnHelpLink();
    HyperLinkLabel* HelpLink() const { return m_helpLink; }

    CDlgSaving1* OutputPage() const { return m_page0; }
    CDlgSaving2* FormatPage() const { return m_page1; }
    CDlgSaving2_1* PstPage() const { return m_page2; }
    CDlgSaving3* DestinationPage() const { return m_page3; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CDlgSaving1;
    friend class CDlgSaving2;
    friend class CDlgSaving2_1;
    friend class CDlgSaving3;
    void OnPageChanged(int id);
    void PlaceHelpLink();

    const UiServices& m_services;
    QString m_storeRoot;
    SaveWizardOptions& m_options;
    SaveMode m_mode;
    bool m_finished = false;
    CDlgSaving1* m_page0 = nullptr;
    CDlgSaving2* m_page1 = nullptr;
    CDlgSaving2_1* m_page2 = nullptr;
    CDlgSaving3* m_page3 = nullptr;
    HyperLinkLabel* m_helpLink = nullptr;
};

// RunSaveWizard with the mail store at storeRoot (empty: the profile's).
bool RunSaveWizard(const UiServices& services, QWidget* parent, SaveWizardOptions& options, const QString& storeRoot);
