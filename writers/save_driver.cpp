// The save driver: settings, folder plans, checks, the store writer's life
// and the walk over the checked folders.
#include "writers/save_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "engine/pst_engine.h"
#include "platform/free_name.h"
#include "writers/mail_store.h"
#include "writers/store_writer_records.h"

namespace {

constexpr int kMaxNameBytes = 255;
// Room kept for " (n)" when a cleaned name has to be told from a sibling's.
constexpr int kSuffixRoomBytes = 8;
// The longest file name an MSG target can take ("4294967295(99999).msg").
constexpr int kLongestMsgName = 21;

// Characters that must not reach a name on disk: controls (C0, DEL, C1),
// format characters (zero-width ones, the byte-order mark, tags, every
// bidirectional mark, embedding, override and isolate, which can make a
// folder show a name it does not have), the line and paragraph separators,
// and half a surrogate pair, which stands for no character at all.
bool IsUnsafeInName(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return codePoint == u'/' || codePoint == u'\\';
    }
}

// Each unsafe character, a pair of surrogates counted as one, becomes '_'.
QString ReplaceUnsafeCharacters(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(name[i], name[i + 1]) : char32_t(name[i].unicode());
        if (IsUnsafeInName(codePoint))
            out += QLatin1Char('_');
        else
            out += pair ? name.mid(i, 2) : QString(name[i]);
        if (pair)
            ++i;
    }
    return out;
}

// Cuts the text to at most maxBytes of UTF-8, never inside a character.
QString CutToUtf8Bytes(const QString& text, int maxBytes)
{
    QString out;
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const QString piece = pair ? text.mid(i, 2) : QString(text[i]);
        const int n = int(piece.toUtf8().size());
        if (bytes + n > maxBytes)
            break;
        out += piece;
        bytes += n;
        if (pair)
            ++i;
    }
    return out;
}

// Cuts the text to at most maxUnits UTF-16 units, never inside a character,
// and drops the blanks and dots a cut leaves at its end.
QString CutToUnits(const QString& text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    qsizetype end = maxUnits;
    if (end > 0 && text[end - 1].isHighSurrogate())
        --end;
    QString cut = text.left(end);
    while (cut.size() > 1 && (cut.endsWith(QLatin1Char('.')) || cut.endsWith(QLatin1Char(' '))))
        cut.chop(1);
    return cut;
}

// The largest size among the plans, measured by size().
template <typename Size>
qsizetype Longest(const std::vector<SaveFolderPlan>& plans, Size size)
{
    qsizetype longest = 0;
    for (const SaveFolderPlan& plan : plans)
        longest = std::max(longest, size(plan));
    return longest;
}

qsizetype LongestRelativeFolder(const std::vector<SaveFolderPlan>& plans)
{
    return Longest(plans, [](const SaveFolderPlan& plan) { return plan.relativeFolder.size(); });
}

// The longest name on disk, in bytes, of the plans' mail-store folders: a
// Maildir++ folder at any depth is one directory ".A.B.C" in the root.
qsizetype LongestStoreFolderName(const std::vector<SaveFolderPlan>& plans)
{
    return Longest(plans, [](const SaveFolderPlan& plan) {
        return plan.storeKey.isEmpty() ? qsizetype(0) : QFile::encodeName(QLatin1Char('.') + plan.storeKey).size();
    });
}

QString StoreWriterFolderName(QString text)
{
    // The store writer splits the folder path at '\'; a NUL would end it.
    for (QChar& c : text) {
        if (c == QLatin1Char('\\') || c.unicode() == 0)
            c = QLatin1Char('_');
    }
    return text;
}

}  // namespace

// ---- the folder tree snapshot

void SaveFolderTree::Add(TreeItemId id, TreeItemId parent, const QString& text, int image, bool checked)
{
    Node& node = m_nodes[id];
    node.parent = parent;
    node.text = text;
    node.image = image;
    node.checked = checked;
    if (parent == TREE_ITEM_NONE) {
        if (m_top == TREE_ITEM_NONE)
            m_top = id;
    } else {
        m_nodes[parent].children.push_back(id);
    }
}

const SaveFolderTree::Node* SaveFolderTree::Find(TreeItemId id) const
{
    const auto it = m_nodes.find(id);
    return it == m_nodes.end() ? nullptr : &it->second;
}

bool HasCheckedFolder(const SaveFolderTree& tree, TreeItemId item, const QString& sourcePath)
{
    const SaveFolderTree::Node* node = tree.Find(item);
    if (!node)
        return false;
    // Depth first without recursion: a tree of any depth is safe.
    std::vector<TreeItemId> pending(node->children.rbegin(), node->children.rend());
    while (!pending.empty()) {
        const SaveFolderTree::Node* child = tree.Find(pending.back());
        pending.pop_back();
        if (!child)
            continue;
        if (child->checked)
            return true;
        pending.insert(pending.end(), child->children.rbegin(), child->children.rend());
    }
    return node->checked && node->text != sourcePath;
}

// ---- names

QString CleanFolderName(const QString& name)
{
    QString clean = ReplaceUnsafeCharacters(name).trimmed();
    while (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' ')))
        clean.chop(1);
    if (clean.isEmpty())
        clean = QStringLiteral("_");
    // A leading dot hides the folder, a leading dash reads as an option to
    // the tools that are given its name.
    if (clean.startsWith(QLatin1Char('.')) || clean.startsWith(QLatin1Char('-')))
        clean[0] = QLatin1Char('_');
    clean = CutToUtf8Bytes(clean, kMaxNameBytes - kSuffixRoomBytes);
    // A cut can leave a trailing blank or dot again.
    while (clean.size() > 1 && (clean.endsWith(QLatin1Char('.')) || clean.endsWith(QLatin1Char(' '))))
        clean.chop(1);
    return clean;
}

QString UniqueFolderName(const QString& name, QStringList& used)
{
    QString candidate = name;
    for (int n = 2; used.contains(candidate); ++n)
        candidate = name + QStringLiteral(" (%1)").arg(n);
    used << candidate;
    return candidate;
}

// ---- the driver

CSaveDriver::CSaveDriver(CPstEngine& engine) : m_engine(engine), m_link(std::make_unique<CStoreWriterLink>())
{
    m_link->SetNotifyHandler([this](uint32_t code, const QByteArray& bytes) {
        HandleRecord(code, bytes);
        OnWriterRecord(m_link.get(), code, bytes);
    });
}

CSaveDriver::~CSaveDriver() = default;

void CSaveDriver::OnWriterRecord(const CStoreWriterLink* /*link*/, uint32_t code, const QByteArray& bytes)
{
    if (code != CDS_STORE_SIZE)
        return;
    if (const auto size = DecodeSizeRecord(bytes))
        m_outputSize = *size;
}

void CSaveDriver::HandleRecord(uint32_t code, const QByteArray& bytes)
{
    if (code == CDS_SYSTEM_ERROR) {
        if (const auto error = DecodeSystemErrorRecord(bytes))
            m_writerSystemError = *error;
        return;
    }
    if (code != CDS_STRING_PAIR)
        return;
    const auto pair = DecodeStringPairRecord(bytes);
    if (!pair)
        return;
    const int systemError = std::exchange(m_writerSystemError, 0);
    // The store being written is the one started last.
    const int store = m_pSteps ? m_pSteps->m_nStoresStarted : 0;
    if (pair->second == QLatin1String(StorePairText::kStarted)) {
        if (m_pOutcome && store > 0) {
            StoreRecord& record = m_stores[store];
            record.file = m_pOutcome->destination + pair->first;
            // The file the writer has just made, by device and inode: should
            // the writer die, only this very file is removed, never one put
            // at its name since.
            struct stat made {};
            record.identified =
                ::lstat(QFile::encodeName(record.file).constData(), &made) == 0 && S_ISREG(made.st_mode);
            record.device = made.st_dev;
            record.inode = made.st_ino;
            if (m_pSteps)
                m_pSteps->m_strStoreFile = record.file;
        }
        return;
    }
    QString reason = pair->second;
    if (reason.startsWith(QLatin1String(StorePairText::kFailedPrefix)))
        reason = reason.mid(int(sizeof StorePairText::kFailedPrefix) - 1);
    // What the writer says of the store it finished: at the end of the save
    // or at a split, and also whenever it finishes on its own (told to stop
    // by a signal), in the middle of a request. "OK" is never an item's
    // answer, and a failure that names the store's file is the store's.
    const auto found = m_stores.find(store);
    const bool namesStore =
        found != m_stores.end() && !found->second.file.isEmpty() && pair->first == found->second.file;
    const bool finished = pair->second == QLatin1String(StorePairText::kFinished);
    if (m_link->IsClosing() || (store > 0 && (finished || namesStore))) {
        // A writer started for a split that then failed names no store of
        // this save's items.
        if (m_pOutcome && m_stores[store].state == StoreRecord::State::Open) {
            StoreRecord& record = m_stores[store];
            if (record.file.isEmpty())
                record.file = pair->first;
            if (finished) {
                m_pOutcome->stores << record.file;
                SettleStore(store, StoreRecord::State::Finished, QString(), 0);
            } else {
                m_pOutcome->storeErrors << record.file + QStringLiteral(": ") + reason;
                SettleStore(store, StoreRecord::State::Failed, reason, systemError);
                if (m_pSteps)
                    m_pSteps->StoreFailed(record.file, systemError);
            }
            PassReports(false);
        }
        if (m_link->IsClosing() || finished)
            return;
    }
    if (!m_pSteps)
        return;
    if (pair->second == QLatin1String(StorePairText::kWritten)) {
        m_pSteps->m_strWriterOutput = pair->first;
        return;
    }
    // A reason for the record being sent.
    m_pSteps->m_strWriterReason = reason;
    m_pSteps->m_nWriterSystemError = systemError;
}

QString CSaveDriver::WriterReason(CSaveSteps& steps) const
{
    // The writer's own reason for refusing the record, when it gave one.
    const QString reason = std::exchange(steps.m_strWriterReason, QString());
    steps.m_nWriterSystemError = 0;
    return reason.isEmpty() ? m_link->m_strLastError : reason;
}

void CSaveDriver::SettleStore(int store, StoreRecord::State state, const QString& reason, int systemError)
{
    StoreRecord& record = m_stores[store];
    if (record.state != StoreRecord::State::Open)
        return;
    record.state = state;
    record.reason = reason;
    record.systemError = systemError;
    // Its items were waiting for this: saved only now that the store holds
    // them for good, failed with the store's reason when it does not.
    if (m_pSteps) {
        if (state == StoreRecord::State::Finished)
            m_pSteps->m_nSaved += record.waiting;
        else
            m_pSteps->m_nFailed += record.waiting;
    }
    record.waiting = 0;
}

void CSaveDriver::SettleUnfinishedStores(const QString& why)
{
    for (auto& [store, record] : m_stores) {
        if (record.state != StoreRecord::State::Open)
            continue;
        QString reason = why;
        // The writer stopped before it finished the store: what it left is
        // no store and goes, so that nobody takes it for the saved mail.
        // Only the very file the writer made: one put at its name since stays.
        if (record.identified && RemoveIfStillNamed(record.file, record.device, record.inode))
            reason += QStringLiteral(" (the unfinished file was removed)");
        if (m_pOutcome && (!record.file.isEmpty() || record.waiting > 0))
            m_pOutcome->storeErrors << record.file + QStringLiteral(": ") + reason;
        SettleStore(store, StoreRecord::State::Failed, reason, 0);
    }
}

void CSaveDriver::ItemDone(const SaveItemReport& report)
{
    if (report.store > 0 && report.result == SaveItemReport::Result::Saved) {
        StoreRecord& record = m_stores[report.store];
        if (record.state == StoreRecord::State::Open)
            ++record.waiting;
        else if (m_pSteps && record.state == StoreRecord::State::Finished)
            ++m_pSteps->m_nSaved;
        else if (m_pSteps)
            ++m_pSteps->m_nFailed;
    }
    if (!m_itemReport)
        return;
    m_heldReports.push_back(report);
    PassReports(false);
}

void CSaveDriver::PassReports(bool all)
{
    while (!m_heldReports.empty()) {
        SaveItemReport& report = m_heldReports.front();
        if (report.store > 0) {
            const auto found = m_stores.find(report.store);
            const bool settled = found != m_stores.end() && found->second.state != StoreRecord::State::Open;
            if (!settled && !all)
                return;
            if (found != m_stores.end()) {
                const StoreRecord& record = found->second;
                if (!record.file.isEmpty())
                    report.output = record.file;
                if (record.state == StoreRecord::State::Failed && report.result == SaveItemReport::Result::Saved) {
                    report.result = SaveItemReport::Result::Failed;
                    report.reason = QStringLiteral("the store that holds it was not finished: ") + record.reason;
                    report.systemError = record.systemError;
                }
            }
        } else if (m_holdUnsynced && !all) {
            // Told once the folder's files have reached the disk.
            return;
        }
        const SaveItemReport passed = std::move(report);
        m_heldReports.pop_front();
        m_itemReport(passed);
    }
}

std::vector<SaveFolderPlan> CSaveDriver::PlanFolders(const SaveFolderTree& tree, bool hierarchy,
                                                     qsizetype maxRelativeUnits, const QString& storeKey)
{
    // Every path has to fit what takes it: the record that names an MSG
    // file, and the file system's longest name for a mail-store folder.
    const auto fit = [maxRelativeUnits](const std::vector<SaveFolderPlan>& plans) {
        return (maxRelativeUnits <= 0 || LongestRelativeFolder(plans) <= maxRelativeUnits) &&
               LongestStoreFolderName(plans) <= kMaxNameBytes;
    };
    std::vector<SaveFolderPlan> plans = PlanFoldersWithNamesCut(tree, hierarchy, storeKey, 0);
    if (fit(plans))
        return plans;
    // Too long: every name is cut to the longest length that lets every path
    // fit, so short names stay whole.
    qsizetype fits = 0;
    qsizetype lo = 1;
    qsizetype hi = std::max(LongestRelativeFolder(plans),
                            Longest(plans, [](const SaveFolderPlan& plan) { return plan.storeKey.size(); }));
    while (lo <= hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (fit(PlanFoldersWithNamesCut(tree, hierarchy, storeKey, mid))) {
            fits = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // Paths that do not fit even with one character a name are left whole,
    // for the checks before the save to name.
    return fits > 0 ? PlanFoldersWithNamesCut(tree, hierarchy, storeKey, fits) : plans;
}

std::vector<SaveFolderPlan> CSaveDriver::PlanFoldersWithNamesCut(const SaveFolderTree& tree, bool hierarchy,
                                                                 const QString& storeKey, qsizetype nameUnits)
{
    std::vector<SaveFolderPlan> plans;
    const auto clean = [nameUnits](const QString& text) {
        const QString name = CleanFolderName(text);
        return nameUnits > 0 ? CutToUnits(name, nameUnits) : name;
    };
    const SaveFolderTree::Node* top = tree.Find(tree.Top());
    if (!top)
        return plans;
    // Each item's cleaned name, unique among its siblings, and its place.
    struct Entry {
        TreeItemId id;
        QStringList cleanPath;
        QStringList rawPath;
        QStringList storePath;
    };
    // One part of a Maildir++ name: cleaned as for the disk, and '.', which
    // would start a level of its own, becomes '_'. Parts are unique among
    // siblings of their own: "a.b" and "a_b" are two names on disk but one
    // in the store. Below the store's root (the Inbox) a folder named like
    // the Inbox would be taken for it by the mail programs, so it gets a
    // number too.
    const bool belowInbox = storeKey == QLatin1String(COutlookExpressStore::kInboxKey);
    const auto storeName = [&clean, belowInbox](const QString& text, QStringList& used, bool top) {
        const QString name = clean(text).replace(QLatin1Char('.'), QLatin1Char('_'));
        if (top && belowInbox &&
            name.compare(QLatin1String(COutlookExpressStore::kInboxKey), Qt::CaseInsensitive) == 0 &&
            !used.contains(name))
            used << name;
        return UniqueFolderName(name, used);
    };
    const QString storePrefix = belowInbox ? QString() : storeKey + QLatin1Char('.');
    std::vector<Entry> pending;
    QStringList topUsed, topStoreUsed;
    std::vector<Entry> level;
    for (const TreeItemId child : top->children) {
        const SaveFolderTree::Node* node = tree.Find(child);
        if (node)
            level.push_back({child,
                             {UniqueFolderName(clean(node->text), topUsed)},
                             {node->text},
                             {storeName(node->text, topStoreUsed, true)}});
    }
    pending.assign(level.rbegin(), level.rend());
    QStringList flatUsed;
    while (!pending.empty()) {
        const Entry entry = pending.back();
        pending.pop_back();
        const SaveFolderTree::Node* node = tree.Find(entry.id);
        if (!node)
            continue;
        if (node->checked) {
            SaveFolderPlan plan;
            plan.item = entry.id;
            plan.image = node->image;
            plan.displayPath = entry.rawPath.join(QLatin1Char('/'));
            if (hierarchy) {
                QStringList names;
                for (const QString& raw : entry.rawPath)
                    names << StoreWriterFolderName(raw);
                plan.outputFolder = names.join(QLatin1Char('\\'));
                plan.relativeFolder = entry.cleanPath.join(QLatin1Char('/')) + QLatin1Char('/');
                if (!storeKey.isEmpty())
                    plan.storeKey = storePrefix + entry.storePath.join(QLatin1Char('.'));
            } else {
                plan.outputFolder = StoreWriterFolderName(node->text);
                plan.relativeFolder = UniqueFolderName(clean(node->text), flatUsed) + QLatin1Char('/');
            }
            plans.push_back(plan);
        }
        QStringList used, storeUsed;
        std::vector<Entry> children;
        for (const TreeItemId child : node->children) {
            const SaveFolderTree::Node* c = tree.Find(child);
            if (!c)
                continue;
            Entry e{child, entry.cleanPath, entry.rawPath, entry.storePath};
            e.cleanPath << UniqueFolderName(clean(c->text), used);
            e.rawPath << c->text;
            e.storePath << storeName(c->text, storeUsed, false);
            children.push_back(e);
        }
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return plans;
}

QString CSaveDriver::CheckTexts(const SaveWizardOptions& options, const std::vector<SaveFolderPlan>& plans,
                                const QString& savePath, const QString& storeName) const
{
    const QString tooLong = QLatin1String(StoreWriterText::kTooLong) + QStringLiteral(": ");
    if (!options.saveToOutlook)
        return QString();
    const QString work = m_engine.TempFolder().GetPath();
    if (!FitsRecordField(work, kItemPathUnits))
        return tooLong + work;
    if (!FitsRecordField(savePath, kStartPathUnits))
        return tooLong + savePath;
    if (!FitsRecordField(storeName, kStartPathUnits))
        return tooLong + storeName;
    for (const SaveFolderPlan& plan : plans) {
        if (options.saveToStore && !FitsRecordField(plan.outputFolder, kFolderPathUnits))
            return tooLong + plan.outputFolder;
        const QString longest = savePath + plan.relativeFolder + QString(kLongestMsgName, QLatin1Char('9'));
        if (!options.saveToStore && !FitsRecordField(longest, kItemPathUnits))
            return tooLong + savePath + plan.relativeFolder;
    }
    return QString();
}

QString CSaveDriver::MakeOutputFolders(const QString& savePath, const std::vector<SaveFolderPlan>& plans) const
{
    const QString root = QFileInfo(savePath).canonicalFilePath();
    for (const SaveFolderPlan& plan : plans) {
        const QString folder = savePath + plan.relativeFolder;
        if (!QDir().mkpath(folder))
            return QStringLiteral("The output folder cannot be made: ") + folder;
        // A folder that is a link to somewhere else is not inside.
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (root.isEmpty() || (real != root && !real.startsWith(root + QLatin1Char('/'))))
            return QStringLiteral("The output folder lies outside the destination: ") + folder;
    }
    return QString();
}

QString CSaveDriver::NothingRecoveredText(uint8_t scanMode)
{
    if (scanMode == SCAN_MODE_ADVANCE)
        return QStringLiteral("Nothing was recovered from this file: even the advance scan, which reads the file "
                              "page by page, found no folder in it. Nothing has been saved.");
    return QStringLiteral("Nothing was recovered from this file: the quick scan found no folder in it. Nothing has "
                          "been saved. The advance scan reads the file page by page and can find what the quick "
                          "scan cannot.");
}

bool CSaveDriver::SyncFileSystemOf(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

void CSaveDriver::FailUnsyncedItems(CSaveSteps& steps, uint32_t savedBefore, const QString& folder, int error)
{
    // The files are there but the disk did not confirm them: none of them
    // counts as saved.
    steps.m_nFailed += steps.m_nSaved - savedBefore;
    steps.m_nSaved = savedBefore;
    const QString reason = QStringLiteral("the folder's files could not be written to the disk: ") + folder;
    for (SaveItemReport& report : m_heldReports) {
        if (report.store != 0 || report.result != SaveItemReport::Result::Saved)
            continue;
        report.result = SaveItemReport::Result::Failed;
        report.reason = reason;
        report.systemError = error != 0 ? error : EIO;
        steps.NoteFailure(report);
    }
}

SaveOutcome CSaveDriver::Run(const SaveWizardOptions& options, const SaveFolderTree& tree)
{
    SaveOutcome outcome;
    const bool outlook = options.saveToOutlook;
    const bool oneStore = options.saveToStore;
    const bool mailStore = !outlook && oneStore;

    QString savePath;
    if (!mailStore) {
        const QFileInfo dir(options.savePath);
        if (options.savePath.isEmpty() || !dir.isDir() || !dir.isWritable()) {
            outcome.error =
                QStringLiteral("The destination folder does not exist or cannot be written: ") + options.savePath;
            return outcome;
        }
        savePath = dir.absoluteFilePath();
        if (!savePath.endsWith(QLatin1Char('/')))
            savePath += QLatin1Char('/');
        outcome.destination = savePath;
        outcome.location = savePath;
    }
    // Each MSG file is named to the store writer in a record of fixed size:
    // folder names are shortened where a path would not fit it.
    const qsizetype msgFolderUnits = outlook && !oneStore ? kItemPathUnits - 1 - savePath.size() - kLongestMsgName : 0;
    const QString storeKey = !mailStore                         ? QString()
                             : options.storeFolderKey.isEmpty() ? QLatin1String(COutlookExpressStore::kInboxKey)
                                                                : options.storeFolderKey;
    const std::vector<SaveFolderPlan> plans =
        PlanFolders(tree, options.hierarchy, msgFolderUnits > 0 ? msgFolderUnits : 0, storeKey);
    if (plans.empty()) {
        const SaveFolderTree::Node* top = tree.Find(tree.Top());
        outcome.error = top && top->children.empty() ? NothingRecoveredText(m_engine.ScanMode())
                                                     : QStringLiteral("Please select folder(s) to save");
        return outcome;
    }

    CSaveSteps steps(m_engine, *m_link, *this);
    steps.m_saveSettings.m_bSaveToOutlook = outlook ? 1 : 0;
    steps.m_saveSettings.m_bSaveToStore = oneStore ? 1 : 0;
    steps.m_saveSettings.m_strSavePath = savePath;
    steps.m_saveSettings.m_nSplitOption = outlook && oneStore ? options.splitOption : 0;
    steps.m_saveSettings.m_strPrefix = outlook && oneStore ? options.prefix : QString();
    steps.m_nSplitBytes = outlook && oneStore ? m_splitBytes : 0;
    steps.m_pProgress = m_pProgress;
    const QString storeName = steps.GetOutputStoreName();

    outcome.error = CheckTexts(options, plans, savePath, storeName);
    // Only one-file-per-item outputs need folders of their own; a store holds its folders inside.
    if (outcome.error.isEmpty() && !oneStore)
        outcome.error = MakeOutputFolders(savePath, plans);
    if (!outcome.error.isEmpty())
        return outcome;

    // The chosen mail-store folder takes the items, or with the hierarchy
    // the folders that keep the tree below it, all made before anything is
    // written. Each is opened only while its items are saved: a tree of
    // thousands of folders never holds more than one open.
    std::unique_ptr<COutlookExpressStore> store;
    std::unique_ptr<CStoreFolder> chosenFolder;
    if (mailStore) {
        store = std::make_unique<COutlookExpressStore>(m_mailStoreRoot);
        if (store->Initialize())
            chosenFolder = store->OpenFolder(storeKey);
        if (!chosenFolder) {
            outcome.error = QStringLiteral("The Outlook Express folder cannot be opened");
            if (!store->m_strLastError.isEmpty())
                outcome.error += QStringLiteral(": ") + store->m_strLastError;
            return outcome;
        }
        outcome.destination = storeKey;
        outcome.location = store->FolderPath(storeKey);
        for (const SaveFolderPlan& plan : plans) {
            if (!plan.storeKey.isEmpty() && !store->MakeFolder(plan.storeKey)) {
                outcome.error = store->m_strLastError;
                return outcome;
            }
        }
    }

    // Items to save in all: the folders' own counts after a quick scan; the
    // advance scan's counts are estimates, so no progress is shown there.
    if (m_engine.ScanMode() == SCAN_MODE_QUICK) {
        uint64_t total = 0;
        for (const SaveFolderPlan& plan : plans) {
            const int index = m_engine.FindFolderIndex(plan.item);
            if (index >= 0)
                total += m_engine.Folders().counts[size_t(index)];
        }
        steps.m_nTotalToSave = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
    }

    // The engine hands each listed message to the steps, and the pump of the
    // save listings also answers the steps' stop; on every way out a writer
    // still running is closed.
    struct Restore {
        CSaveDriver& driver;
        bool closeWriter = false;
        ~Restore()
        {
            if (closeWriter && !driver.m_link->Close(driver.m_outputSize))
                driver.SettleUnfinishedStores(
                    QStringLiteral("the store writer stopped before it finished the store: ") +
                    driver.m_link->m_strLastError);
            driver.PassReports(true);
            driver.m_pSteps = nullptr;
            driver.m_pOutcome = nullptr;
        }
    } restore{*this};
    m_pSteps = &steps;
    m_pOutcome = &outcome;
    m_heldReports.clear();
    m_stores.clear();
    m_writerSystemError = 0;
    bool cancelled = false;
    CPstEngine::CSaveListing listing;
    listing.pump = [&, outerPump = m_engine.Hooks().pump] {
        if (outerPump && outerPump())
            cancelled = true;
        return cancelled || steps.m_bStop;
    };
    listing.saveMessage = [&steps](const ITEM_LOCATOR& locator, uint8_t lost) { steps.SaveMessage(locator, lost); };
    listing.keepSource = outlook;

    if (outlook) {
        if (!m_writerExecutable.isEmpty())
            m_link->SetExecutable(m_writerExecutable);
        if (m_haveTiming)
            m_link->SetTiming(m_timing);
        SetOutputSize(0);
        restore.closeWriter = true;
        if (!m_link->Start(savePath, storeName, QString(), QString(), {}, 0)) {
            outcome.error = QLatin1String(CSaveSteps::kSplitFailedText) + QStringLiteral(": ") + WriterReason(steps);
            return outcome;
        }
        steps.m_nStoresStarted = oneStore ? 1 : 0;
    }
    outcome.started = true;

    std::unique_ptr<CStoreFolder> planFolder;
    for (const SaveFolderPlan& plan : plans) {
        if (steps.m_bStop || listing.pump())
            break;
        if (mailStore) {
            planFolder.reset();
            if (!plan.storeKey.isEmpty()) {
                // Made a moment ago; one that is gone now stops the save
                // rather than send its items elsewhere.
                planFolder = store->OpenFolder(plan.storeKey);
                if (!planFolder) {
                    steps.m_bStop = true;
                    steps.m_strStopReason =
                        QStringLiteral("The mail-store folder cannot be opened: ") + store->FolderPath(plan.storeKey);
                    break;
                }
            }
            CStoreFolder* folder = planFolder ? planFolder.get() : chosenFolder.get();
            steps.m_pStoreFolder = folder;
            steps.m_strStoreFolderPath = store->FolderPath(folder->Key());
        }
        steps.m_hSaveItem = plan.item;
        steps.m_strOutputFolder = plan.outputFolder;
        steps.m_strRelativeFolder = plan.relativeFolder;
        steps.m_strFolderPath = plan.displayPath;
        if (outlook && oneStore &&
            !m_link->SendFolder(plan.outputFolder, FolderKindFromClass(steps.GetFolderClass(plan.item)))) {
            steps.m_bStop = true;
            steps.m_strStopReason = QStringLiteral("The store writer could not open the folder ") + plan.displayPath +
                                    QStringLiteral(": ") + WriterReason(steps);
            break;
        }
        const uint32_t savedBefore = steps.m_nSaved;
        // EML and MSG files are each written once and closed unsynced; the
        // folder's files reach the disk after its listing, and only then are
        // its items reported saved. (A store syncs itself when it is
        // finished; the mail store syncs every message it delivers.)
        m_holdUnsynced = !oneStore;
        m_engine.ListFolderItems(plan.item, plan.image, listing);
        const QString folder = savePath + plan.relativeFolder;
        const bool synced = oneStore || steps.m_nSaved == savedBefore || m_syncFolder(folder);
        const int syncError = synced ? 0 : errno;
        if (!synced)
            FailUnsyncedItems(steps, savedBefore, folder, syncError);
        m_holdUnsynced = false;
        PassReports(false);
        if (!synced) {
            // A save stopped already keeps its first reason; this one is
            // told too.
            const QString text = QStringLiteral("The saved files could not be written to the disk: ") + folder;
            steps.m_strStopReason =
                steps.m_bStop && !steps.m_strStopReason.isEmpty() ? steps.m_strStopReason + u'\n' + text : text;
            steps.m_bStop = true;
            break;
        }
    }

    if (restore.closeWriter) {
        restore.closeWriter = false;
        const bool closed = m_link->Close(m_outputSize);
        if (!closed && oneStore && !steps.m_bStop) {
            steps.m_bStop = true;
            steps.m_strStopReason =
                QStringLiteral("The store writer did not finish its store: ") + m_link->m_strLastError;
        }
    }
    // A store the writer never said it finished (a writer that was killed
    // or died) holds none of its items.
    if (oneStore && outlook)
        SettleUnfinishedStores(QStringLiteral("the store writer stopped before it finished the store: ") +
                               m_link->m_strLastError);
    outcome.cancelled = cancelled && !steps.m_bStop;
    outcome.stopped = steps.m_bStop;
    outcome.error = steps.m_strStopReason;
    outcome.saved = steps.m_nSaved;
    outcome.skipped = steps.m_nSkipped;
    outcome.failed = steps.m_nFailed;
    outcome.firstFailure = steps.m_strFirstFailure;
    return outcome;
}
