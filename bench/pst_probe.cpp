// pst_probe: the recovery engine from the command line, for tests,
// benchmarks and by hand. "scan" prints the rebuilt folder tree, "items" the
// rows of every folder, "open" writes every item's MIME document into a
// folder, and "save" saves every folder through the save driver the window
// uses. Output is JSON on stdout (options: Usage()); an unreadable source ends
// the run with exit code 1 and the reason on stderr, and so does a run in
// which any read of the source failed (a bad sector), after its output.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bench/json_line.h"
#include "engine/pst_engine.h"
#include "platform/free_name.h"
#include "tests/support/recording_sinks.h"
#include "writers/mail_store.h"
#include "writers/mime_composer.h"
#include "writers/save_driver.h"

namespace {

// A quick scan that finds no folder cannot tell a file without PST data from
// one whose trees are lost (the advance scan says which).
const char* const kQuickScanFoundNothing =
    "The quick scan found no folder: the file's B-trees are lost or it holds no PST data (the advance scan reads "
    "every page).";

// Nothing recovered: the reason, or empty when the scan found something.
QString NothingRecovered(const CPstEngine& engine, CPstEngine::ScanOutcome outcome, const RecordingTreeSink& tree)
{
    if (outcome == CPstEngine::ScanOutcome::NoPstData)
        return engine.GetLastErrorText();
    if (outcome == CPstEngine::ScanOutcome::Completed && tree.Walk().empty())
        return QLatin1String(kQuickScanFoundNothing);
    return QString();
}

// The reads of the source that failed over the run: how many stretches of
// the file, and the first read's reason and offset.
QJsonObject ReadFaultsJson(const ReadFaultLog& faults)
{
    QJsonObject o{{"areas", static_cast<qint64>(faults.Areas())}};
    if (faults.First()) {
        o["first_offset"] = static_cast<qint64>(faults.First()->offset);
        o["first_reason"] = CPstEngine::ReadFaultText(*faults.First());
    }
    return o;
}

// A run that could not read all of the source may have missed folders and
// items the B-trees list there: it says so, and fails.
bool SayReadFaults(const CPstEngine& engine)
{
    const QString text = CPstEngine::ReadFaultsText(engine.SourceReadFaults());
    if (text.isEmpty())
        return false;
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return true;
}

// The stop signal that arrived (SIGTERM, SIGINT), 0 when none did.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void NoteStopSignal(int signal)
{
    g_stopSignal = signal;
}

// SIGTERM and SIGINT end a run between two steps (the engine's pump and the
// loops here ask), so that the working folder is removed before the program
// ends by the signal; a save ends as a cancelled one, with its last line.
void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

bool StopRequested()
{
    return g_stopSignal != 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: pst_probe scan --mode quick|advance FILE\n"
                 "       pst_probe items --mode quick|advance FILE\n"
                 "       pst_probe open --mode quick|advance --out DIR FILE\n"
                 "       pst_probe save --mode quick|advance --as eml|msg|maildir|pst\n"
                 "                        [--split 0-6 | --split-bytes N] [--prefix P] [--flat] --out DIR FILE\n");
    return 2;
}

// Puts the opened documents into the output folder: moved where both folders
// share a file system (the working folder then has one file less to clear),
// otherwise a copy made by the kernel. The output is for looking at, so it is
// not synced (QFile::copy would sync every file). Both folders are held open,
// so a move names the file in each without resolving both paths every time.
class DocumentMover {
public:
    explicit DocumentMover(const QString& outDir)
        : m_out(::open(QFile::encodeName(outDir).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {}
    ~DocumentMover()
    {
        for (const int fd : {m_out, m_from})
            if (fd >= 0)
                ::close(fd);
    }
    DocumentMover(const DocumentMover&) = delete;
    DocumentMover& operator=(const DocumentMover&) = delete;

    // Never replaces a file of that name.
    bool Move(const QString& from, const QString& name)
    {
        const QByteArray source = QFile::encodeName(from);
        const QByteArray target = QFile::encodeName(name);
        const qsizetype slash = source.lastIndexOf('/');
        if (m_out < 0 || slash < 0 || !OpenFromFolder(source.left(slash + 1)))
            return false;
        if (RenameNoReplaceAt(m_from, source.constData() + slash + 1, m_out, target.constData()))
            return true;
        return errno == EXDEV && Copy(source, target);
    }

private:
    bool OpenFromFolder(const QByteArray& folder)
    {
        if (m_from >= 0 && folder == m_fromFolder)
            return true;
        if (m_from >= 0)
            ::close(m_from);
        m_fromFolder = folder;
        m_from = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return m_from >= 0;
    }

    bool Copy(const QByteArray& source, const QByteArray& target)
    {
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return false;
        const int out = ::openat(m_out, target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool ok = out >= 0;
        while (ok) {
            const ssize_t n = ::sendfile(out, in, nullptr, 1 << 30);
            if (n == 0)
                break;
            ok = n > 0;
        }
        ::close(in);
        if (out >= 0 && ::close(out) != 0)
            ok = false;
        if (!ok && out >= 0)
            ::unlinkat(m_out, target.constData(), 0);  // no half copy is left under the name
        return ok;
    }

    const int m_out;
    int m_from = -1;
    QByteArray m_fromFolder;
};

QString FolderPath(const RecordingTreeSink& tree, TreeItemId item)
{
    QStringList parts;
    for (TreeItemId at = item; at != tree.Top() && at != TREE_ITEM_NONE; at = tree.At(at).parent)
        parts.prepend(tree.At(at).text);
    return parts.join('/');
}

QJsonArray FoldersJson(const CPstEngine& engine, const RecordingTreeSink& tree, bool advance)
{
    QJsonArray folders;
    const CFolderTable& table = engine.Folders();
    for (const auto& [item, depth] : tree.Walk()) {
        const int index = engine.FindFolderIndex(item);
        const auto& node = tree.At(item);
        QJsonObject f;
        f["name"] = node.text;
        f["bold"] = node.bold;
        f["depth"] = depth;
        f["path"] = FolderPath(tree, item);
        f["image"] = node.image;
        if (index >= 0) {
            f["nid"] = static_cast<qint64>(table.nids[index]);
            f["parent_nid"] = static_cast<qint64>(table.parentNids[index]);
            f["class"] = table.classes[index];
            f["count"] = static_cast<qint64>(table.counts[index]);
            f["flag"] = advance ? QJsonValue(table.flags[index]) : QJsonValue(QJsonValue::Null);
        }
        folders.append(f);
    }
    return folders;
}

// The rows and calendar entries of one folder's listing.
class ListingRecorder : public IItemListSink, public ICalendarSink {
public:
    std::vector<ItemRow> rows;
    std::vector<QString> cards;
    struct Entry {
        uint64_t start, end;
        QString description;
    };
    std::vector<Entry> entries;

    void ClearRows() override { rows.clear(); }
    void AddRows(const std::vector<ItemRow>& batch) override { rows.insert(rows.end(), batch.begin(), batch.end()); }
    void ResetCards() override { cards.clear(); }
    void AddCard(const QString& text) override { cards.push_back(text); }
    void AddAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t) override
    {
        entries.push_back({startUtc, endUtc, description});
    }
    void SetDate(uint64_t) override {}
};

QString UtcText(uint64_t fileTime)
{
    constexpr int64_t kEpochDiff = 11644473600LL;
    const int64_t seconds = static_cast<int64_t>(fileTime / 10000000ULL) - kEpochDiff;
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate);
}

QJsonObject RowJson(const ItemRow& row)
{
    QJsonObject r;
    r["nid"] = static_cast<qint64>(row.locator.nid);
    r["data_bid"] = static_cast<qint64>(row.locator.dataBid);
    r["subnode_bid"] = static_cast<qint64>(row.locator.subnodeBid);
    r["kind"] = row.kindImage;
    r["from"] = row.from;
    r["subject"] = row.subject;
    r["date"] = row.dateText;
    r["read"] = !row.unread;
    r["importance"] = row.importanceImage == ITEM_IMAGE_HIGH_IMPORTANCE  ? "high"
                      : row.importanceImage == ITEM_IMAGE_LOW_IMPORTANCE ? "low"
                                                                         : "normal";
    r["attachment"] = row.hasAttachment;
    r["lost"] = row.lost;
    return r;
}

QJsonObject ListingJson(const QString& path, uint64_t nid, const ListingRecorder& listing)
{
    QJsonObject f;
    f["path"] = path;
    f["nid"] = static_cast<qint64>(nid);
    QJsonArray rows, cards, calendar;
    for (const ItemRow& row : listing.rows)
        rows.append(RowJson(row));
    for (const QString& card : listing.cards)
        cards.append(card);
    for (const auto& e : listing.entries)
        calendar.append(
            QJsonObject{{"start", UtcText(e.start)}, {"end", UtcText(e.end)}, {"description", e.description}});
    f["rows"] = rows;
    f["cards"] = cards;
    f["calendar"] = calendar;
    return f;
}

// A row's locator is all that opening the item needs.
class LocatorRecorder : public IItemListSink {
public:
    std::vector<ITEM_LOCATOR> locators;

    void ClearRows() override { locators.clear(); }
    void AddRows(const std::vector<ItemRow>& batch) override
    {
        for (const ItemRow& row : batch)
            locators.push_back(row.locator);
    }
    void ResetCards() override {}
    void AddCard(const QString&) override {}
};

// SHA-256 through OpenSSL, which uses the processor's SHA instructions where
// it has them (several times the speed of QCryptographicHash on large
// attachments).
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const char* data, qint64 size) { EVP_DigestUpdate(m_context, data, size_t(size)); }
    // The digest in lower-case hex.
    QByteArray Hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), length).toHex();
    }

private:
    EVP_MD_CTX* const m_context;
};

// "%05d-%llu.eml" of the item's number and NID, without a printf per item.
QString DocumentName(int index, uint64_t nid)
{
    char text[48];
    char* p = std::to_chars(text, text + 20, index).ptr;
    const qsizetype digits = p - text;
    if (digits < 5) {
        std::memmove(text + 5 - digits, text, size_t(digits));
        std::memset(text, '0', size_t(5 - digits));
        p = text + 5;
    }
    *p++ = '-';
    p = std::to_chars(p, p + 20, nid).ptr;
    std::memcpy(p, ".eml", 4);
    return QString::fromLatin1(text, p + 4 - text);
}

// Opens one item and writes its line: the keys in sorted order, as
// QJsonObject has always ordered them in these lines.
void OpenedLine(JsonLine& line, CPstEngine& engine, const QString& folderPath, const ITEM_LOCATOR& locator,
                DocumentMover& mover, int index)
{
    const CPstEngine::MessageDocument opened = engine.OpenItem(locator);
    const QString& document = opened.document.path;
    line.BeginObject().Key("attachments").BeginArray();
    int embedded = 0;
    const CAttachmentSet& set = opened.attachments;
    for (size_t i = 0; i < set.Count(); ++i) {
        if (set.m_contentTypes[i] == QLatin1String("message/rfc822")) {
            ++embedded;
            continue;
        }
        // The bytes the engine wrote, where it kept them; else the file.
        Sha256 hash;
        qint64 size = 0;
        const QByteArray kept = set.FileBytes(i);
        if (!kept.isNull()) {
            hash.Add(kept.constData(), kept.size());
            size = kept.size();
        } else {
            QFile file(set.m_filePaths[i]);
            if (file.open(QIODevice::ReadOnly)) {
                static QByteArray buffer(1 << 20, Qt::Uninitialized);
                for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;)
                    hash.Add(buffer.constData(), n);
            }
            size = QFileInfo(set.m_filePaths[i]).size();
        }
        const QByteArray hex = hash.Hex();
        line.BeginObject()
            .Key("name")
            .String(set.m_fileNames[i])
            .Key("sha256")
            .Latin1({hex.constData(), size_t(hex.size())})
            .Key("size")
            .Int(size)
            .EndObject();
    }
    line.EndArray();
    line.Key("body").String(opened.bodyKind.isEmpty() ? QStringView(u"none") : QStringView(opened.bodyKind));
    line.Key("cc").String(opened.cc);
    QString name;
    if (opened.document.ok && !document.isEmpty()) {
        name = DocumentName(index, locator.nid);
        if (!mover.Move(document, name))
            name.clear();
    }
    line.Key("document").String(name);
    line.Key("embedded").Int(embedded);
    line.Key("item_text").String(opened.info.m_strExtraInfo);
    line.Key("kind").Int(ItemKindFromClass(opened.info.m_strMessageClass));
    line.Key("kind_text").String(opened.info.m_strKindText);
    line.Key("nid").Int(static_cast<qint64>(locator.nid));
    line.Key("path").String(folderPath);
    line.Key("read_fault").String(opened.readFault ? CPstEngine::ReadFaultText(*opened.readFault) : QString());
    line.Key("sender").String(opened.info.m_strSender);
    line.Key("subject").String(opened.info.m_strSubject);
    line.Key("to").String(opened.to);
    line.EndObject();
}

// Prints the line and starts the next one.
void PrintLine(JsonLine& line)
{
    const QByteArray& bytes = line.Bytes();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    line.Clear();
}

void Print(const QJsonObject& object, bool indented)
{
    std::fputs(QJsonDocument(object).toJson(indented ? QJsonDocument::Indented : QJsonDocument::Compact).constData(),
               stdout);
    if (!indented)
        std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One item's result as a JSON line, its keys in sorted order.
void PrintItemReport(const SaveItemReport& report)
{
    static const char* const kResults[] = {"saved", "skipped", "failed"};
    static JsonLine line;
    line.BeginObject()
        .Key("kind")
        .String(report.kindText)
        .Key("nid")
        .Int(static_cast<qint64>(report.locator.nid))
        .Key("output")
        .String(report.output)
        .Key("path")
        .String(report.folderPath)
        .Key("reason")
        .String(report.reason)
        .Key("result")
        .Latin1(kResults[int(report.result)])
        .Key("subject")
        .String(report.subject)
        .EndObject();
    PrintLine(line);
}

struct SaveArguments {
    QString mode;
    SaveWizardOptions options;
    int64_t splitBytes = 0;
    QString out;
    QString file;
};

bool ParseSaveArguments(const QStringList& args, SaveArguments* parsed)
{
    QString as;
    bool haveSplit = false;
    for (qsizetype i = 2; i < args.size() - 1; ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size() - 1;
        if (a == "--flat") {
            parsed->options.hierarchy = false;
        } else if (!hasValue) {
            return false;
        } else if (a == "--mode") {
            parsed->mode = args[++i];
        } else if (a == "--as") {
            as = args[++i];
        } else if (a == "--split" && !haveSplit) {
            bool ok = false;
            parsed->options.splitOption = args[++i].toUInt(&ok);
            if (!ok || parsed->options.splitOption >= kSplitOptionCount)
                return false;
            haveSplit = true;
        } else if (a == "--split-bytes" && !haveSplit) {
            bool ok = false;
            parsed->splitBytes = args[++i].toLongLong(&ok);
            if (!ok || parsed->splitBytes <= 0)
                return false;
            haveSplit = true;
        } else if (a == "--prefix") {
            parsed->options.prefix = args[++i];
        } else if (a == "--out") {
            parsed->out = args[++i];
        } else {
            return false;
        }
    }
    parsed->file = args.last();
    if ((parsed->mode != "quick" && parsed->mode != "advance") || parsed->out.isEmpty())
        return false;
    SaveWizardOptions& o = parsed->options;
    if (as == "eml") {
        o.saveToOutlook = false, o.saveToStore = false;
    } else if (as == "msg") {
        o.saveToOutlook = true, o.saveToStore = false;
    } else if (as == "maildir") {
        o.saveToOutlook = false, o.saveToStore = true;
    } else if (as == "pst") {
        o.saveToOutlook = true, o.saveToStore = true;
    } else {
        return false;
    }
    o.savePath = parsed->out;
    return true;
}

// The store writer beside this program, else the one of the build.
QString WriterExecutable()
{
    const QString beside = CStoreWriterLink::GetExeFolder() + QLatin1String(CStoreWriterLink::kExecutableName);
    if (!QFileInfo::exists(beside))
        return QStringLiteral(PSTR_COMPANION_PATH);
    return beside;
}

int RunSave(const QStringList& args)
{
    SaveArguments a;
    if (args.size() < 8 || !ParseSaveArguments(args, &a))
        return Usage();
    if (!a.options.saveToOutlook && a.options.saveToStore)
        a.options.storeFolderKey = QLatin1String(COutlookExpressStore::kInboxKey);
    else if (!QDir().mkpath(a.out))
        return Usage();

    QTemporaryDir work;
    RecordingTreeSink tree;
    CMimeServices mime;
    CPstEngine engine(work.filePath("TempBkp/"),
                      CEngineHooks{.pump = StopRequested, .rootItem = tree.Top(), .mime = &mime});
    QElapsedTimer timer;
    timer.start();
    // A scan that recovers nothing is for the save driver to tell, as the
    // window does; a file without PST data is not saved at all.
    if (!engine.OpenSourceFile(a.file) ||
        engine.Scan(&tree, a.mode == "advance" ? SCAN_MODE_ADVANCE : SCAN_MODE_QUICK) ==
            CPstEngine::ScanOutcome::NoPstData) {
        std::fprintf(stderr, "%s\n", qPrintable(engine.GetLastErrorText()));
        return 1;
    }
    if (StopRequested())
        return 1;
    // Every folder is saved: the tree as the window shows it, all checked.
    SaveFolderTree folders;
    folders.Add(tree.Top(), TREE_ITEM_NONE, tree.At(tree.Top()).text, 0, false);
    for (const auto& [item, depth] : tree.Walk()) {
        const auto& node = tree.At(item);
        folders.Add(item, node.parent, node.text, node.image, true);
    }
    CSaveDriver driver(engine);
    driver.SetItemReport(PrintItemReport);
    driver.SetWriterExecutable(WriterExecutable());
    driver.SetSplitBytes(a.splitBytes);
    if (!a.options.saveToOutlook && a.options.saveToStore)
        driver.SetMailStoreRoot(QFileInfo(a.out).absoluteFilePath());
    const SaveOutcome outcome = driver.Run(a.options, folders);
    QJsonObject last{{"saved", static_cast<qint64>(outcome.saved)},
                     {"skipped", static_cast<qint64>(outcome.skipped)},
                     {"failed", static_cast<qint64>(outcome.failed)},
                     {"started", outcome.started},
                     {"stopped", outcome.stopped},
                     {"cancelled", outcome.cancelled},
                     {"error", outcome.error},
                     {"destination", outcome.destination},
                     {"stores", QJsonArray::fromStringList(outcome.stores)},
                     {"store_errors", QJsonArray::fromStringList(outcome.storeErrors)},
                     {"messages", QJsonArray::fromStringList(driver.m_messages)},
                     {"read_faults", ReadFaultsJson(engine.SourceReadFaults())},
                     {"elapsed_ms", timer.elapsed()}};
    Print(last, false);
    // A save that left out any item, or any store unfinished, is no success
    // for a script that then deletes the source; nor is one of a source with
    // unread stretches, whose pages may list items no count knows of.
    const bool unread = SayReadFaults(engine);
    const bool whole = outcome.started && !outcome.stopped && !outcome.cancelled && outcome.failed == 0 &&
                       outcome.storeErrors.isEmpty() && !unread;
    return whole ? 0 : 1;
}

int RunInspection(const QStringList& args)
{
    if (args.size() < 5 || args[2] != "--mode")
        return Usage();
    const QString command = args[1];
    const QString mode = args[3];
    if (mode != "quick" && mode != "advance")
        return Usage();
    QString outDir;
    if (command == "open") {
        if (args.size() != 7 || args[4] != "--out")
            return Usage();
        outDir = args[5];
    } else if ((command != "scan" && command != "items") || args.size() != 5) {
        return Usage();
    }
    const QString file = args.last();
    const bool advance = mode == "advance";

    QTemporaryDir work;
    RecordingTreeSink tree;
    CMimeServices mime;
    CAppointmentColors colors;
    ListingRecorder listing;
    CEngineHooks hooks;
    hooks.rootItem = tree.Top();
    hooks.planner = &listing;
    hooks.mime = &mime;
    hooks.appointmentColors = &colors;
    hooks.pump = StopRequested;
    CPstEngine engine(work.filePath("TempBkp/"), hooks);

    QElapsedTimer timer;
    timer.start();
    const bool opened = engine.OpenSourceFile(file);
    // A scan that recovered nothing says so, and the run fails.
    QString failure = engine.GetLastErrorText();
    if (opened)
        failure = NothingRecovered(engine, engine.Scan(&tree, advance ? SCAN_MODE_ADVANCE : SCAN_MODE_QUICK), tree);
    const bool noData = opened && !failure.isEmpty();
    const qint64 elapsed = timer.elapsed();

    if (command == "scan") {
        QJsonObject out;
        out["file"] = file;
        out["mode"] = mode;
        out["layout"] = engine.IsAnsiFile() ? "ansi" : "unicode";
        out["crypt"] = static_cast<int>(engine.GetCryptMethod());
        out["opened"] = opened;
        out["error"] = failure;
        out["elapsed_ms"] = elapsed;
        out["folders"] = opened ? FoldersJson(engine, tree, advance) : QJsonArray();
        out["read_faults"] = ReadFaultsJson(engine.SourceReadFaults());
        Print(out, true);
        if (opened && !noData)
            return SayReadFaults(engine) ? 1 : 0;
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    if (!opened || noData) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }

    if (command == "items") {
        QJsonArray folders;
        for (const auto& [item, depth] : tree.Walk()) {
            const int index = engine.FindFolderIndex(item);
            if (index < 0)
                continue;
            listing.entries.clear();
            engine.ListFolderItems(item, &listing, tree.At(item).image);
            folders.append(ListingJson(FolderPath(tree, item), engine.Folders().nids[index], listing));
        }
        Print(QJsonObject{{"file", file},
                          {"mode", mode},
                          {"folders", folders},
                          {"read_faults", ReadFaultsJson(engine.SourceReadFaults())}},
              true);
        return SayReadFaults(engine) ? 1 : 0;
    }

    if (!QDir().mkpath(outDir))
        return Usage();
    DocumentMover mover(outDir);
    LocatorRecorder rows;
    JsonLine line;
    int count = 0;
    for (const auto& [item, depth] : tree.Walk()) {
        if (StopRequested())
            return 1;
        if (engine.FindFolderIndex(item) < 0)
            continue;
        // Every item as a row, contacts included, so each can be opened.
        engine.ListFolderItems(item, &rows, FOLDER_ICON_MAIL);
        const std::vector<ITEM_LOCATOR> locators = std::move(rows.locators);
        rows.locators.clear();
        const QString path = FolderPath(tree, item);
        for (const ITEM_LOCATOR& locator : locators) {
            if (StopRequested())
                return 1;
            OpenedLine(line, engine, path, locator, mover, ++count);
            PrintLine(line);
        }
    }
    // The items' lines cannot tell of what the unread pages hid: a last
    // line does, where any read failed.
    if (engine.SourceReadFaults().Empty())
        return 0;
    Print(QJsonObject{{"read_faults", ReadFaultsJson(engine.SourceReadFaults())}}, false);
    SayReadFaults(engine);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes a write fail with "File too large", which
    // fails the item it was for, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    CatchStopSignals();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int result = args.size() > 1 && args[1] == "save" ? RunSave(args) : RunInspection(args);
    // The run's working folder is gone by now: the signal ends the program
    // as it would have.
    if (const int signal = g_stopSignal; signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    return result;
}
