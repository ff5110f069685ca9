/*
 * A save wizard that asks, in order, whether to save into Outlook or Outlook Express, whether to
 * write a store (PST or Maildir) or single files (MSG or EML), how to split and prefix a PST, and
 * where to save. All four pages hold the sheet and write into its m_options and m_mode from
 * validatePage as Next or Finish is pressed. Later pages read m_mode in Activate, which
 * OnPageChanged calls each time they are shown. nextId skips the PST page unless PST output is
 * picked. Only the last page's validatePage sets m_finished, and RunSaveWizard needs that as well
 * as an accepted dialog.
 */
#include "app/save_wizard.h"

#include "app/dialogs.h"
#include "app/dlu.h"
#include "app/frame_events.h"
#include "app/help.h"
#include "app/hyperlink_label.h"
#include "app/strings.h"
#include "writers/mail_store.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Window captions, set by OnPageChanged; the output-type page and the format page share the first.
const QString kCaptionOutputType = QStringLiteral("Select Output Type");
const QString kCaptionManagePst = QStringLiteral("Manage Recovered PST");
const QString kCaptionDestination = QStringLiteral("Select Destination Path");
const QString kHelpLinkText = QStringLiteral("To know more about this step, please click here.");

// Texts handed to the prompter when a page refuses to move on; PrefixProblem returns one of the
// prefix texts, and an empty string from it means the prefix is accepted.
const QString kPleaseProvidePrefix = QStringLiteral("Please provide prefix");
const QString kPrefixForbidden = QStringLiteral("Prefix can't contain any of the following characters:\n\\/:*?\"<>|");
const QString kPrefixControl = QStringLiteral("Prefix can't contain control characters");
const QString kPrefixTooLong = QStringLiteral("Prefix cannot be greater than 10 characters");
const QString kProvideDestination = QStringLiteral("Please provide destination folder path");
// %1 is filled with the destination path through arg() in CDlgSaving3::validatePage.
const QString kDestinationMissing = QStringLiteral("There is no folder at the destination path:\n%1");
const QString kDestinationNotWritable =
    QStringLiteral("The destination folder cannot be written (no permission to create files in it):\n%1\n"
                   "Please choose another folder.");
const QString kSelectFolder = QStringLiteral("Please select folder");
const QString kSavingLocationTitle = QStringLiteral("Select the Saving Location");

// Compared with QString::size, which counts UTF-16 code units: a prefix of 10 letters passes and
// one of 11 is refused.
constexpr int kPrefixMaxLength = 10;

// Explanation text: wraps inside the given rectangle and starts at its top left, so a second line
// grows downward, not centred.
QLabel* NewWrappedLabel(const QString& text, QWidget* parent, const QRect& geometry)
{
    QLabel* label = NewPlainLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

// Starts from the widget's own font, so only the weight changes and family and size are kept.
void SetBold(QWidget* widget)
{
    QFont f = widget->font();
    f.setBold(true);
    widget->setFont(f);
}

// Every page gets the size of the largest, so the wizard keeps one size.
void SetUpPage(QWizardPage* page)
{
    UseLightBlueBackground(page);
    page->setMinimumSize(Dlu::Size(438, 169));
}
}  // namespace

// The index of an entry is the splitOption value that is stored: 0 means no split, and the seven
// texts allow 0 to 6, the range the PST page clamps to. Built once on first call, so the reference
// stays valid.
const QStringList& SplitOptionTexts()
{
    static const QStringList texts{
        QStringLiteral("Do not split file"),       QStringLiteral("Split file after 1gb"),
        QStringLiteral("Split file after 1.5 gb"), QStringLiteral("Split file after 2gb"),
        QStringLiteral("Split file after 2.5gb"),  QStringLiteral("Split file after 3gb"),
        QStringLiteral("Split file after 3.5gb"),
    };
    return texts;
}

// -------------------------------------------------------- CSelectOEFolderDlg

CSelectOEFolderDlg::CSelectOEFolderDlg(IPrompter& prompter, const QString& storeRoot, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Select Outlook Express Folder"));
    setFixedSize(Dlu::Size(208, 202));
    UseLightBlueBackground(this);

    m_tree = new QTreeWidget(this);
    m_tree->setGeometry(Dlu::Rect(7, 7, 194, 148));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setRootIsDecorated(true);

    // Default button, so Enter in the dialog goes through OnOK and its check for a selection.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(Dlu::Rect(51, 181, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setGeometry(Dlu::Rect(113, 181, 50, 14));
    connect(ok, &QPushButton::clicked, this, &CSelectOEFolderDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The store is open only while the tree is filled; a store that cannot be
    // opened leaves the tree empty. Either way the line under the tree names
    // the store, so nobody saves into a store other than the one meant.
    COutlookExpressStore store(storeRoot);
    const bool opened = store.Initialize();
    const QString root = QDir::toNativeSeparators(store.Root());
    // A long path keeps its start and its end; the tip shows all of it.
    const QString prefix = QStringLiteral("Mail store: ");
    m_storeLabel = new QLabel(this);
    m_storeLabel->setGeometry(Dlu::Rect(7, 161, 194, 10));
    m_storeLabel->setTextFormat(Qt::PlainText);
    m_storeLabel->setToolTip(root);
    // The elided width is the label's width minus that of the prefix. That width is only right
    // because setGeometry has already run. With a label of 300 pixels and a prefix of 80, the root
    // gets 220, and its middle gives way to an ellipsis.
    const QFontMetrics metrics = m_storeLabel->fontMetrics();
    m_storeLabel->setText(
        prefix + metrics.elidedText(root, Qt::ElideMiddle, m_storeLabel->width() - metrics.horizontalAdvance(prefix)));
    // The store could not be opened: the tree stays empty, nothing can be selected, and OK only
    // repeats the request to select a folder.
    if (!opened)
        return;
    std::vector<QTreeWidgetItem*> parents;  // the open item of each depth
    for (const COutlookExpressStore::Folder& folder : store.ListFolders()) {
        // A folder deeper than one below the open chain is put under the deepest open item.
        // Example: depths 0, 1, 3 give the third folder min(3, 2) = 2, so it is a child of the
        // depth-1 item. A depth-0 folder empties the chain and becomes a top-level item.
        const int depth = std::min<int>(folder.depth, int(parents.size()));
        parents.resize(size_t(depth));
        auto* item = parents.empty() ? new QTreeWidgetItem(m_tree) : new QTreeWidgetItem(parents.back());
        item->setText(0, folder.name);
        // The key travels with the item and is read back in OnOK; the shown name alone does not
        // identify the folder.
        item->setData(0, Qt::UserRole, folder.key);
        parents.push_back(item);
    }
    m_tree->expandAll();
}

// Keeps the selected folder's key and name for FolderKey and FolderName, then closes accepted;
// with nothing selected the dialog stays open after the message.
void CSelectOEFolderDlg::OnOK()
{
    // The selection, not the current item: the tree can have a current item
    // that nobody selected.
    QTreeWidgetItem* item = m_tree->selectedItems().value(0);
    if (!item) {
        m_prompter.Message(kSelectFolder);
        return;
    }
    m_folderKey = item->data(0, Qt::UserRole).toString();
    m_folderName = item->text(0);
    accept();
}

// --------------------------------------------------------- CSavingChoicePage

CSavingChoicePage::CSavingChoicePage(CLumioPropSheet& sheet, int firstRadioWidth, int secondRadioWidth) : m_sheet(sheet)
{
    SetUpPage(this);
    m_heading = NewBoldLabel(QString(), this);
    m_heading->setGeometry(Dlu::Rect(7, 17, 383, 14));
    m_first = new QRadioButton(this);
    m_first->setGeometry(Dlu::Rect(35, 45, firstRadioWidth + 40, 10));
    m_second = new QRadioButton(this);
    m_second->setGeometry(Dlu::Rect(35, 95, secondRadioWidth + 40, 10));
    SetBold(m_first);
    SetBold(m_second);
    // One group for both buttons, so checking one clears the other.
    auto* group = new QButtonGroup(this);
    group->addButton(m_first);
    group->addButton(m_second);
    m_firstText = NewWrappedLabel(QString(), this, Dlu::Rect(51, 61, 339, 24));
    m_secondText = NewWrappedLabel(QString(), this, Dlu::Rect(51, 112, 339, 24));
}

// --------------------------------------------------------------- CDlgSaving1

CDlgSaving1::CDlgSaving1(CLumioPropSheet& sheet) : CSavingChoicePage(sheet, 77, 98)
{
    // The texts never change on this page, so they are set once here and not in an Activate.
    m_heading->setText(QStringLiteral("Select the output type option to save the recovered data"));
    m_first->setText(QStringLiteral("Save in Outlook"));
    m_second->setText(QStringLiteral("Save in Outlook Express"));
    m_firstText->setText(QStringLiteral("Select this option to save the recovered data in Microsoft Outlook."));
    m_secondText->setText(QStringLiteral("Select this option to save the recovered data in Outlook Express."));
    (sheet.m_options.saveToOutlook ? m_first : m_second)->setChecked(true);
}

// Runs on Next only. m_mode.outlook feeds nextId, the texts of the format page, the destination
// page and HelpTopic, so going back and changing it changes all of those.
bool CDlgSaving1::validatePage()
{
    m_sheet.m_mode.outlook = m_first->isChecked();
    m_sheet.m_options.saveToOutlook = m_sheet.m_mode.outlook;
    return true;
}

// --------------------------------------------------------------- CDlgSaving2

CDlgSaving2::CDlgSaving2(CLumioPropSheet& sheet) : CSavingChoicePage(sheet, 73, 67)
{
    (sheet.m_options.saveToStore ? m_first : m_second)->setChecked(true);
}

// Called each time the page is shown, so its texts follow the output picked on the first page. The
// checked button is kept from one visit to the next, and so is its meaning: first is always the
// store, second the single files.
void CDlgSaving2::Activate()
{
    if (m_sheet.m_mode.outlook) {
        m_heading->setText(QStringLiteral("Select the desired MS Outlook file format to save the recovered data"));
        m_firstText->setText(QStringLiteral("Select this option to save data in a new PST file"));
        m_secondText->setText(
            QStringLiteral("Select this option to save all items in individual MSG files. Drag or double-click MSG "
                           "files to view its content in MS Outlook"));
        m_first->setText(QStringLiteral("Save in PST"));
        m_second->setText(QStringLiteral("Save in MSG"));
    } else {
        m_heading->setText(QStringLiteral("Select the desired Outlook Express option to save the recovered data"));
        // What is really written: messages of the local Maildir mail store.
        m_firstText->setText(
            QStringLiteral("Select this option to save the recovered data in the local mail store. Each item will be "
                           "saved as an unread message in a Maildir mail store"));
        m_secondText->setText(
            QStringLiteral("Select this option to save all items in individual EML files.  Drag or double-click EML "
                           "files to view its content in Outlook Express"));
        m_first->setText(QStringLiteral("Save in OE Store"));
        m_second->setText(QStringLiteral("Save in EML"));
    }
}

// First button means PST or Maildir store, second MSG or EML files; m_mode.store picks the
// destination page's texts and checks.
bool CDlgSaving2::validatePage()
{
    m_sheet.m_mode.store = m_first->isChecked();
    m_sheet.m_options.saveToStore = m_sheet.m_mode.store;
    return true;
}

// ------------------------------------------------------------- CDlgSaving2_1

CDlgSaving2_1::CDlgSaving2_1(CLumioPropSheet& sheet) : m_sheet(sheet)
{
    // PST page; only reached when Outlook and PST are picked (see nextId).
    SetUpPage(this);
    NewBoldLabel(QStringLiteral("Manage recovered PST data using Split option and Attach prefix to store name"), this)
        ->setGeometry(Dlu::Rect(7, 17, 383, 14));
    NewBoldLabel(QStringLiteral("Split option : "), this)->setGeometry(Dlu::Rect(35, 45, 60, 10));
    m_split = new QComboBox(this);
    m_split->setEditable(false);
    m_split->addItems(SplitOptionTexts());
    m_split->setGeometry(Dlu::Rect(95, 43, 90, 13));
    // A saved value past the last entry shows the last one: splitOption 9 shows index 6, "Split
    // file after 3.5gb".
    m_split->setCurrentIndex(int(std::min<uint32_t>(sheet.m_options.splitOption, 6)));
    NewWrappedLabel(QStringLiteral("Select \"Do not split file\" option if you want to create single PST file.\n"
                                   "Select other PST size split options, if you want to split the PST file after a "
                                   "particular size."),
                    this, Dlu::Rect(51, 61, 339, 24));
    m_attach = new QCheckBox(QStringLiteral("Attach prefix to store name "), this);
    m_attach->setGeometry(Dlu::Rect(35, 89, 140, 10));
    SetBold(m_attach);
    NewBoldLabel(QStringLiteral("Store name prefix : "), this)->setGeometry(Dlu::Rect(53, 103, 75, 10));
    m_prefix = new QLineEdit(this);
    m_prefix->setGeometry(Dlu::Rect(128, 101, 75, 13));
    NewWrappedLabel(QStringLiteral("Select \"Attach prefix to store name\" option to add prefix to store name that "
                                   "will be visible in Ms Outlook."),
                    this, Dlu::Rect(51, 119, 339, 24));
    // The box starts checked only if a prefix was saved. OnAttachPrefix runs once by hand so the
    // edit's enabled state is right before any toggle. It is connected afterwards, so this start
    // does not call it twice.
    m_attach->setChecked(!sheet.m_options.prefix.isEmpty());
    m_prefix->setText(sheet.m_options.prefix);
    OnAttachPrefix();
    connect(m_attach, &QCheckBox::toggled, this, &CDlgSaving2_1::OnAttachPrefix);
}

void CDlgSaving2_1::OnAttachPrefix()
{
    m_prefix->setEnabled(m_attach->isChecked());
}

// Checks in a fixed order and returns the first failure: "abc:defghijk" is reported for its colon,
// not for its length of 12.
QString CDlgSaving2_1::PrefixProblem(const QString& prefix)
{
    if (prefix.isEmpty())
        return kPleaseProvidePrefix;
    for (QChar c : QStringLiteral("\\/:*?\"<>|")) {
        if (prefix.contains(c))
            return kPrefixForbidden;
    }
    // The prefix becomes part of a file name: no line breaks, tabs or other
    // control characters either.
    for (QChar c : prefix) {
        // Other_Control covers characters such as tab, line feed and carriage return.
        if (c.category() == QChar::Other_Control)
            return kPrefixControl;
    }
    if (prefix.size() > kPrefixMaxLength)
        return kPrefixTooLong;
    return QString();
}

// With the box unchecked the stored prefix is empty whatever the edit holds. A refused prefix
// stops the page before anything is written, so options change only together.
bool CDlgSaving2_1::validatePage()
{
    QString prefix;
    if (m_attach->isChecked()) {
        // Taken as typed: not trimmed.
        prefix = m_prefix->text();
        const QString problem = PrefixProblem(prefix);
        if (!problem.isEmpty()) {
            m_sheet.m_services.prompter->Message(problem);
            return false;
        }
    }
    m_sheet.m_options.prefix = prefix;
    // currentIndex is -1 when the combo has no current item; that is stored as 0, no split.
    m_sheet.m_options.splitOption = uint32_t(std::max(0, m_split->currentIndex()));
    return true;
}

// --------------------------------------------------------------- CDlgSaving3

CDlgSaving3::CDlgSaving3(CLumioPropSheet& sheet) : m_sheet(sheet)
{
    SetUpPage(this);
    m_heading = NewBoldLabel(QString(), this);
    m_heading->setGeometry(Dlu::Rect(7, 17, 383, 14));
    NewBoldLabel(QStringLiteral("Saving Path"), this)->setGeometry(Dlu::Rect(35, 43, 60, 10));
    m_path = new QLineEdit(this);
    // Read-only: the path comes only from Browse or from the saved options.
    m_path->setReadOnly(true);
    m_path->setGeometry(Dlu::Rect(99, 41, 169, 14));
    // Keeps the box's base white on the light blue page.
    QPalette white = m_path->palette();
    white.setColor(QPalette::Base, Qt::white);
    m_path->setPalette(white);
    m_browse = new QPushButton(QStringLiteral("&Browse"), this);
    m_browse->setGeometry(Dlu::Rect(275, 41, 50, 14));
    // Not auto-default, so Enter on this page does not open the folder chooser.
    m_browse->setAutoDefault(false);
    m_browseText = NewWrappedLabel(QString(), this, Dlu::Rect(51, 61, 339, 24));
    m_hierarchy = new QCheckBox(this);
    m_hierarchy->setGeometry(Dlu::Rect(35, 95, 260, 10));
    SetBold(m_hierarchy);
    m_hierarchy->setChecked(sheet.m_options.hierarchy);
    NewWrappedLabel(
        QStringLiteral("Select this option to enlist the selected folders from Top of Personal Folder in hierarchy"),
        this, Dlu::Rect(51, 112, 339, 24));
    connect(m_browse, &QPushButton::clicked, this, &CDlgSaving3::OnBrowse);

    // A folder remembered from an earlier save is shown again when the wizard
    // starts in a file output; a mail-store folder is always chosen anew.
    const SaveMode start{sheet.m_options.saveToOutlook, sheet.m_options.saveToStore};
    // Example: saveToOutlook false with saveToStore true is the Maildir store, so nothing is
    // filled. m_filledMode records which output the shown path belongs to, and Activate compares
    // it.
    if ((start.outlook || !start.store) && !sheet.m_options.savePath.isEmpty()) {
        m_path->setText(sheet.m_options.savePath);
        m_filled = true;
        m_filledMode = start;
    }
}

// Sets the heading and hint for the one of four outputs m_mode names. Example: a path chosen while
// EML was picked, then Back and PST chosen, clears the box, so the person must browse again.
void CDlgSaving3::Activate()
{
    const SaveMode mode = m_sheet.m_mode;
    if (mode.outlook && mode.store) {
        m_browseText->setText(QStringLiteral("Click Browse and select a location to save PST file"));
        m_heading->setText(QStringLiteral("Select the desired location to save PST file"));
    } else if (mode.outlook) {
        m_browseText->setText(QStringLiteral("Click Browse and select a location to save MSG file(s)"));
        m_heading->setText(QStringLiteral("Select the desired location to save MSG file(s)"));
    } else if (mode.store) {
        // The store is a Maildir mail store; say so.
        m_browseText->setText(QStringLiteral("Click Browse and select a folder of the Maildir mail store to save "
                                             "items. Items are saved as unread messages"));
        m_heading->setText(QStringLiteral("Select the Maildir mail store folder to save items"));
    } else {
        m_browseText->setText(QStringLiteral("Click Browse and select a location to save EML file(s)"));
        m_heading->setText(QStringLiteral("Select the desired location to save EML file(s)"));
    }
    m_hierarchy->setText(mode.outlook && mode.store
                             ? QStringLiteral("Hierarchy starts from Top of Personal Folder in Outlook")
                             : QStringLiteral("Hierarchy starts from Top of Personal Folder"));
    // A destination chosen for another output is no destination for this one.
    if (m_filled && !(m_filledMode == mode)) {
        m_path->clear();
        // The confirmed store key goes with the shown folder name, so it is dropped too.
        m_pendingKey.clear();
        m_filled = false;
    }
}

// The Maildir store gets the folder picker over the store at m_storeRoot; every other output gets
// a directory chooser.
void CDlgSaving3::OnBrowse()
{
    const SaveMode mode = m_sheet.m_mode;
    if (!mode.outlook && mode.store) {
        CSelectOEFolderDlg dlg(*m_sheet.m_services.prompter, m_sheet.m_storeRoot, this);
        if (m_sheet.m_services.dialogs->Run(dlg) == QDialog::Accepted) {
            // Written to both places at once: validatePage needs m_pendingKey, and options already
            // carry the key even if the wizard is later cancelled.
            m_pendingKey = dlg.FolderKey();
            m_sheet.m_options.storeFolderKey = m_pendingKey;
        }
        // Cancel leaves the name empty, which clears the box.
        m_path->setText(dlg.FolderName());
        m_filled = true;
        m_filledMode = mode;
        return;
    }
    // Starts from the shown path, else from the remembered one.
    const QString start = m_path->text().isEmpty() ? m_sheet.m_options.savePath : m_path->text();
    const QString folder = m_sheet.m_services.files->ChooseFolder(this, kSavingLocationTitle, start);
    // An empty answer leaves the box and the options as they were.
    if (folder.isEmpty())
        return;
    m_path->setText(folder);
    // The remembered path changes at once, before validatePage checks it.
    m_sheet.m_options.savePath = folder;
    m_filled = true;
    m_filledMode = mode;
}

// Finish of the last page: checks the destination, writes it for the chosen output, clears the
// PST-only answers for other outputs and marks the run finished.
bool CDlgSaving3::validatePage()
{
    SaveWizardOptions& options = m_sheet.m_options;
    const SaveMode mode = m_sheet.m_mode;
    options.hierarchy = m_hierarchy->isChecked();
    const QString destination = m_path->text();
    // Only a mail-store folder confirmed in the picker during this run.
    const bool mailStore = !mode.outlook && mode.store;
    // For the store both a shown name and a key confirmed in the picker are needed. A cancelled
    // picker clears the name, so that case is caught here too.
    if (destination.isEmpty() || (mailStore && m_pendingKey.isEmpty())) {
        m_sheet.m_services.prompter->Message(kProvideDestination);
        return false;
    }
    if (!mailStore) {
        // The folder must still be there and take new files; a path that is
        // filled in is answered with what is wrong with it.
        const QFileInfo info(destination);
        // A relative path or one that is not a directory is refused.
        if (!info.isAbsolute() || !info.isDir()) {
            m_sheet.m_services.prompter->Message(kDestinationMissing.arg(destination));
            return false;
        }
        // With the rights new files are made with (the effective ones).
        if (::faccessat(AT_FDCWD, QFile::encodeName(destination).constData(), W_OK | X_OK, AT_EACCESS) != 0) {
            // Any failure of faccessat ends here, not only a missing right.
            m_sheet.m_services.prompter->Message(kDestinationNotWritable.arg(destination));
            return false;
        }
    }
    // The store output keeps its folder key and leaves savePath as it was; the file outputs keep
    // the path.
    if (!mode.outlook && mode.store)
        options.storeFolderKey = m_pendingKey;
    else
        options.savePath = destination;
    // Split and prefix belong to PST output only.
    if (!(mode.outlook && mode.store)) {
        // Example: split 2 and prefix picked for a PST, then Back and MSG chosen: the saved
        // answers become 0 and empty.
        options.splitOption = 0;
        options.prefix.clear();
    }
    // The only place m_finished is set; RunSaveWizard reports success only with it.
    m_sheet.m_finished = true;
    return true;
}

// ----------------------------------------------------------- CLumioPropSheet

CLumioPropSheet::CLumioPropSheet(const UiServices& services, const QString& storeRoot, SaveWizardOptions& options,
                                 QWidget* parent)
    : QWizard(parent), m_services(services), m_storeRoot(storeRoot),
      m_options(options), m_mode{options.saveToOutlook, options.saveToStore}
{
    setWizardStyle(QWizard::ClassicStyle);
    // The Back button stays on the first page too.
    setOption(QWizard::NoBackButtonOnStartPage, false);
    UseLightBlueBackground(this);

    // The page constructors read m_options, which the member initialisers have set by now.
    m_page0 = new CDlgSaving1(*this);
    m_page1 = new CDlgSaving2(*this);
    m_page2 = new CDlgSaving2_1(*this);
    m_page3 = new CDlgSaving3(*this);
    setPage(kOutputPage, m_page0);
    setPage(kFormatPage, m_page1);
    setPage(kPstPage, m_page2);
    setPage(kDestinationPage, m_page3);
    setStartId(kOutputPage);

    m_helpLink = new HyperLinkLabel(kHelpLinkText, this);
    QPalette pal = m_helpLink->palette();
    pal.setColor(QPalette::Window, FromColorRef(Colors::kLightBlue));
    m_helpLink->setPalette(pal);
    m_helpLink->setAutoFillBackground(true);
    PlaceHelpLink();
    connect(m_helpLink, &HyperLinkLabel::clicked, this, &CLumioPropSheet::OnHelpLink);

    // Connected before restart, so any page change restart causes already sets the caption and
    // calls Activate.
    connect(this, &QWizard::currentIdChanged, this, &CLumioPropSheet::OnPageChanged);
    // Ready to be driven before it is shown.
    restart();
}

// A PST page comes only for Outlook with the first radio checked. Example: Outlook with MSG goes
// straight to the destination. The radio is read live because the format page's validatePage,
// which sets m_mode.store, has not run while the buttons are being updated.
int CLumioPropSheet::nextId() const
{
    // Called whenever the buttons are updated: reads the controls, changes nothing.
    switch (currentId()) {
    case kOutputPage:
        return kFormatPage;
    case kFormatPage:
        return m_mode.outlook && m_page1->First()->isChecked() ? kPstPage : kDestinationPage;
    case kPstPage:
        return kDestinationPage;
    default:
        return -1;
    }
}

// Sets the caption for the page, then lets the format or destination page update its texts to
// m_mode.
void CLumioPropSheet::OnPageChanged(int id)
{
    switch (id) {
    case kOutputPage:
    case kFormatPage:
        setWindowTitle(kCaptionOutputType);
        break;
    case kPstPage:
        setWindowTitle(kCaptionManagePst);
        break;
    case kDestinationPage:
        setWindowTitle(kCaptionDestination);
        break;
    default:
        break;
    }
    if (id == kFormatPage)
        m_page1->Activate();
    else if (id == kDestinationPage)
        m_page3->Activate();
}

// The topic depends on the page and on m_mode. The PST and destination pages share the default
// branch, where both flags are set by then.
int CLumioPropSheet::HelpTopic() const
{
    switch (currentId()) {
    case kOutputPage:
        return 1520;
    case kFormatPage:
        return m_mode.outlook ? 1502 : 1505;
    default:
        if (m_mode.outlook)
            return m_mode.store ? 1503 : 1504;
        return m_mode.store ? 1506 : 1507;
    }
}

// Asks for the topic of the page and mode shown now.
void CLumioPropSheet::OnHelpLink()
{
    const int topic = HelpTopic();
    // The frame owns the help; without one the pages are opened directly.
    if (QWidget* owner = parentWidget()) {
        // Sent synchronously to the parent's top-level window, which shows the topic.
        FrameEvent request(FrameEvent::ShowHelpTopic, quint64(topic));
        QCoreApplication::sendEvent(owner->window(), &request);
        return;
    }
    HelpLauncher(*m_services.prompter, *m_services.urls, m_services.helpFolder).ShowTopic(topic);
}

// The link is placed by hand, so it moves with every resize to stay at the bottom.
void CLumioPropSheet::resizeEvent(QResizeEvent* event)
{
    QWizard::resizeEvent(event);
    PlaceHelpLink();
}

void CLumioPropSheet::PlaceHelpLink()
{
    // At the bottom left, never narrower than its text.
    m_helpLink->setGeometry(20, height() - 30, std::max(280, m_helpLink->sizeHint().width()), 30);
    // Raised so the wizard's own widgets do not cover it.
    m_helpLink->raise();
}

// True only when the dialog was accepted and the destination page's validatePage passed. Otherwise
// options may still hold values a page wrote before the wizard was closed.
bool RunSaveWizard(const UiServices& services, QWidget* parent, SaveWizardOptions& options, const QString& storeRoot)
{
    CLumioPropSheet sheet(services, storeRoot, options, parent);
    const int result = services.dialogs->Run(sheet);
    return result == QDialog::Accepted && sheet.Finished();
}

// No store root is given, so the folder picker opens the store at an empty root.
bool RunSaveWizard(const UiServices& services, QWidget* parent, SaveWizardOptions& options)
{
    return RunSaveWizard(services, parent, options, QString());
}
