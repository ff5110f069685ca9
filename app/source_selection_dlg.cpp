#include "app/source_selection_dlg.h"

#include "app/artwork.h"
#include "app/dialogs.h"
#include "app/dlu.h"
#include "app/help.h"
#include "app/history_combo.h"
#include "app/hyperlink_label.h"
#include "app/search_pst_dlg.h"
#include "app/strings.h"
#include "app/work_folders.h"
#include "platform/profile.h"
#include "platform/source_file.h"
#include "platform/temp_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kMsgLog = QStringLiteral("Please provide a valid path for log files...");
const QString kMsgPst = QStringLiteral("Please provide a valid path for PST file...");
const QString kMsgTemp = QStringLiteral("Please provide a valid path for temporary folder...");
const QString kMsgPstName = QStringLiteral("Please provide a valid PST file path...");
const QString kMsgStmName = QStringLiteral("Please provide a valid STM file path...");
const QString kMsgTempDir = QStringLiteral("Please provide a valid Temp path...");
const QString kMsgLogDir = QStringLiteral("Please provide a valid Log path...");
const QString kMsgLocked = QStringLiteral("Unable to open file , Please be sure that its not shared");
const QString kBrowseFilter = QStringLiteral("PST and OST files (*.pst *.PST *.ost *.OST)");

// Numbered folders tried before giving up.
constexpr int kMaxWorkFolders = 10000;

bool Exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool IsEmptyOrContains(const QString& path, const QString& part)
{
    return path.isEmpty() || path.toUpper().contains(part);
}

// The file's own name ends in ".pst" or ".ost", in any letter case; a folder
// or file elsewhere on the path named like that does not count.
bool HasStoreExtension(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("pst"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("ost"), Qt::CaseInsensitive) == 0;
}

bool SameFile(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// 0: made; EEXIST: taken; other: cannot be made.
int MakePrivateFolder(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return 0;
    return errno;
}

// A folder we may work in: a real directory (not a link), ours, and writable
// by nobody else (who could otherwise swap our numbered folders for links).
bool IsOurFolder(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

QString WithSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}
}  // namespace

QString CheckSourceSelection(const SourceSelectionInput& in)
{
    if (!in.logPath.isEmpty() && !Exists(in.logPath))
        return kMsgLog;
    // A folder is never a file to repair, whatever its name.
    if (!Exists(in.pstPath) || QFileInfo(in.pstPath).isDir())
        return kMsgPst;
    if (in.tempPath.isEmpty())
        return kMsgTemp;
    if (!Exists(in.tempPath))
        return kMsgTemp;
    if (!HasStoreExtension(in.pstPath))
        return kMsgPstName;
    if (!IsEmptyOrContains(in.stmPath, QStringLiteral("STM")))
        return kMsgStmName;
    if (!QFileInfo(in.tempPath).isDir())
        return kMsgTempDir;
    if (!in.logPath.isEmpty() && !QFileInfo(in.logPath).isDir())
        return kMsgLogDir;
    if (IsFileLocked(in.pstPath, in.openPst, in.openStm))
        return kMsgLocked;
    if (IsFileLocked(in.stmPath, in.openPst, in.openStm))
        return kMsgLocked;
    return QString();
}

bool IsFileLocked(const QString& path, const QString& openPst, const QString& openStm)
{
    if (path.isEmpty())
        return false;
    // The engine of the previous scan still holds these; it lets go of them
    // before the new scan opens the file.
    if (SameFile(path, openPst) || SameFile(path, openStm))
        return false;
    // A folder, FIFO or device is no file to repair (and opening a FIFO would
    // block); it is refused like a file held by someone else.
    const QFileInfo info(path);
    if (!info.isFile())
        return true;
    return SourceFile::IsLockedByAnotherProgram(path);
}

QString FindFirstStmFile(const QString& folder)
{
    if (folder.isEmpty())
        return QString();
    const QDir dir(folder);
    // Files only: a folder named "x.stm" is no STM file.
    const QStringList names = dir.entryList(QStringList{QStringLiteral("*.stm")},
                                            QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    return names.isEmpty() ? QString() : WithSlash(folder) + names.first();
}

QString MakeWorkingFolder(const QString& tempPath, QString* error)
{
    // Every scan gets a numbered folder of its own, also the first: the
    // engine of the previous scan removes its folder when the next scan
    // starts, which must never take the new one with it.
    const QString base = WithSlash(tempPath) + QStringLiteral("TempBkp");
    const int made = MakePrivateFolder(base);
    if (made != 0 && made != EEXIST) {
        if (error)
            *error = kMsgTemp;
        return QString();
    }
    // Someone else's folder, or a link planted at that name, could read or
    // swap what the scan writes there.
    if (!IsOurFolder(base)) {
        if (error)
            *error = kMsgTempDir;
        return QString();
    }
    for (int n = 0; n < kMaxWorkFolders; ++n) {
        const QString candidate = base + QStringLiteral("/((%1))").arg(n);
        const int result = MakePrivateFolder(candidate);
        if (result == 0)
            return candidate + QLatin1Char('/');
        if (result != EEXIST)
            break;
    }
    if (error)
        *error = kMsgTemp;
    return QString();
}

QString DefaultTempFolder()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (root.isEmpty())
        root = QDir::homePath() + QStringLiteral("/.cache");
    QDir().mkpath(root);
    QString folder = WithSlash(root) + QStringLiteral("pstrepair/");
    EnsurePrivateDirectory(folder, true);
    return folder;
}

// -------------------------------------------------------- CSourceSelectionDlg

CSourceSelectionDlg::CSourceSelectionDlg(AppProfile& profile, const UiServices& services, HelpLauncher& help,
                                         QWidget* parent)
    : QDialog(parent), m_profile(profile), m_services(services), m_help(help)
{
    setWindowTitle(QStringLiteral("Select corrupted source PST file"));
    setFixedSize(Dlu::Size(436, 154));
    UseLightBlueBackground(this);

    auto boldLabel = [this](const QString& text, const QRect& rect) {
        QLabel* label = NewPlainLabel(text, this);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        label->setGeometry(rect);
        return label;
    };
    boldLabel(QStringLiteral("Please click the Browse button to select source PST file or click search to find PST "
                             "file(s)."),
              Dlu::Rect(18, 15, 400, 12));
    boldLabel(QStringLiteral("Select source PST file"), Dlu::Rect(18, 37, 92, 11));
    boldLabel(QStringLiteral("Select temp path"), Dlu::Rect(18, 72, 90, 11));
    QLabel* hint =
        NewPlainLabel(QStringLiteral("Select the path for saving temporary files created during repair process"), this);
    hint->setGeometry(Dlu::Rect(111, 89, 260, 12));
    QPalette green = hint->palette();
    green.setColor(QPalette::WindowText, FromColorRef(Colors::kDarkGreen));
    hint->setPalette(green);

    m_pstBox = new CHistoryCombo(profile, true, this);
    m_pstBox->setGeometry(Dlu::Rect(111, 35, 187, 14));
    m_tempBox = new CHistoryCombo(profile, true, this);
    m_tempBox->setGeometry(Dlu::Rect(111, 70, 187, 14));
    // The log folder and STM file are filled from the chosen PST file and
    // validated, but never shown.
    m_logBox = new CHistoryCombo(profile, true, this);
    m_logBox->hide();
    m_stmBox = new CHistoryCombo(profile, true, this);
    m_stmBox->hide();

    auto button = [this](const QString& text, const QRect& rect, const char* icon, const QString& tip) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(rect);
        b->setAutoDefault(false);
        b->setDefault(false);
        if (icon) {
            b->setIcon(Art::Icon(QString::fromLatin1(icon)));
            b->setCursor(Qt::PointingHandCursor);
        }
        if (!tip.isEmpty())
            b->setToolTip(tip);
        return b;
    };
    QPushButton* browsePst = button(QStringLiteral("&Browse"), Dlu::Rect(305, 34, 51, 17), "browse",
                                    QStringLiteral("Select PST file to repair"));
    QPushButton* search = button(QStringLiteral("&Search "), Dlu::Rect(361, 34, 51, 17), "search",
                                 QStringLiteral("Find PST file(s) in Drive"));
    QPushButton* browseTemp = button(QStringLiteral("B&rowse"), Dlu::Rect(305, 68, 51, 17), "browse",
                                     QStringLiteral("Select destination folder to save temp file"));
    m_ok = button(QStringLiteral("&Ok"), Dlu::Rect(160, 115, 50, 15), nullptr, QString());
    m_cancel = button(QStringLiteral("&Cancel"), Dlu::Rect(229, 115, 50, 15), nullptr, QString());
    connect(browsePst, &QPushButton::clicked, this, &CSourceSelectionDlg::OnBrowsePst);
    connect(search, &QPushButton::clicked, this, &CSourceSelectionDlg::OnSearch);
    connect(browseTemp, &QPushButton::clicked, this, &CSourceSelectionDlg::OnBrowseTempFolder);
    connect(m_ok, &QPushButton::clicked, this, &CSourceSelectionDlg::OnOkButton);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* link = new HyperLinkLabel(QStringLiteral("To know more about this step, please click here."), this);
    link->setGeometry(Dlu::Rect(6, 138, 212, 10));
    connect(link, &HyperLinkLabel::clicked, this, &CSourceSelectionDlg::OnHelpLink);

    using namespace ProfileNames;
    m_tempBox->LoadHistory(QString::fromUtf8(kTempHistorySection), QString::fromUtf8(kTempHistoryPrefix));
    m_stmBox->LoadHistory(QString::fromUtf8(kStmHistorySection), QString::fromUtf8(kStmHistoryPrefix));
    m_logBox->LoadHistory(QString::fromUtf8(kLogHistorySection), QString::fromUtf8(kLogHistoryPrefix));
    m_pstBox->LoadHistory(QString::fromUtf8(kPstHistorySection), QString::fromUtf8(kPstHistoryPrefix));
    // The lists keep the history; the texts start afresh.
    for (CHistoryCombo* box : {m_tempBox, m_stmBox, m_logBox, m_pstBox})
        box->setEditText(QString());
    m_tempBox->setEditText(DefaultTempFolder());
}

void CSourceSelectionDlg::SetOpenFiles(const QString& pstPath, const QString& stmPath)
{
    m_openPst = pstPath;
    m_openStm = stmPath;
}

void CSourceSelectionDlg::TakeChosenPst(const QString& path)
{
    m_pstBox->setEditText(path);
    // Also for a file at the top level ("/x.pst"): its folder is "/".
    const QString folder = QFileInfo(path).absolutePath();
    m_logBox->setEditText(folder);
    m_stmBox->setEditText(FindFirstStmFile(folder));
}

void CSourceSelectionDlg::OnBrowsePst()
{
    // Both letter cases: file dialog patterns can be case-sensitive.
    const QString path = m_services.files->ChooseFile(this, QStringLiteral("Pst File(*.PST)"), kBrowseFilter);
    if (!path.isEmpty())
        TakeChosenPst(path);
}

void CSourceSelectionDlg::OnSearch()
{
    CSearchPstDlg dlg(m_services, this);
    if (m_services.dialogs->Run(dlg) == QDialog::Accepted)
        TakeChosenPst(dlg.GetSelectedFile());
}

void CSourceSelectionDlg::OnBrowseTempFolder()
{
    const QString folder =
        m_services.files->ChooseFolder(this, QStringLiteral("Select temp path"), m_tempBox->currentText());
    if (!folder.isEmpty())
        m_tempBox->setEditText(folder);
}

void CSourceSelectionDlg::OnOkButton()
{
    // A completion the user did not choose is not what they asked for.
    for (CHistoryCombo* box : {m_tempBox, m_stmBox, m_logBox, m_pstBox})
        box->DropProposal();
    SourceSelectionInput in;
    in.logPath = m_logBox->currentText();
    in.pstPath = m_pstBox->currentText();
    in.stmPath = m_stmBox->currentText();
    in.tempPath = m_tempBox->currentText();
    in.openPst = m_openPst;
    in.openStm = m_openStm;
    const QString failure = CheckSourceSelection(in);
    if (!failure.isEmpty()) {
        m_services.prompter->Message(failure);
        return;
    }
    QString error;
    const QString work = MakeWorkingFolder(in.tempPath, &error);
    if (work.isEmpty()) {
        m_services.prompter->Message(error);
        return;
    }
    // The engine gets absolute paths, whatever the current folder is; the
    // working folder's path holds no symlink, so it can be recognised when a
    // later start removes it as a leftover.
    auto absolute = [](const QString& p) { return p.isEmpty() ? p : QFileInfo(p).absoluteFilePath(); };
    m_strLog = absolute(in.logPath);
    m_strPst = absolute(in.pstPath);
    m_strStm = absolute(in.stmPath);
    const QString canonical = QFileInfo(work).canonicalFilePath();
    m_strWorkFolder = WithSlash(canonical.isEmpty() ? QFileInfo(work).absoluteFilePath() : canonical);
    WorkFolderRecord(m_profile).Add(m_strWorkFolder);

    for (CHistoryCombo* box : {m_tempBox, m_stmBox, m_logBox, m_pstBox})
        box->SaveHistory(true);
    m_profile.Sync();
    accept();
}

void CSourceSelectionDlg::OnHelpLink()
{
    m_help.ShowTopic(1510);
}

void CSourceSelectionDlg::keyPressEvent(QKeyEvent* event)
{
    if (!SwallowEnterAndEscape(event))
        QDialog::keyPressEvent(event);
}
