// libFuzzer target: the input is a whole source file. It is opened, scanned
// in quick and in advance mode, every folder is listed and a bounded number of
// its items is opened into MIME documents, both for the preview and through
// the save step. Hangs and memory blow-ups are caught by libFuzzer's own
// limits (-timeout, -rss_limit_mb); disk use of the working folder is checked
// here.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
//         -DPSTR_FUZZ=ON -DPSTR_SANITIZE=ON -DPSTR_BUILD_APP=OFF
//   PSTR_FUZZ_SEEDS=DIR fuzz_engine        writes the seed stores into DIR
//   fuzz_engine -rss_limit_mb=2048 -timeout=10 CORPUS_DIR SEED_DIR
// (LSAN_OPTIONS=suppressions=tests/lsan.supp for Qt's collator.)
//
// With PSTR_FUZZ_STRUCTURED=1 most mutations stay inside the 64-byte blocks
// and pages that hold data, keeping the size and every other byte of the
// file, so the damage lands where a reader looks rather than in free space.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/pst_engine.h"
#include "tests/support/pst_builder.h"
#include "tests/support/recording_sinks.h"
#include "writers/mime_composer.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using namespace pstfix;

// What one input may open; enough to reach every kind of item of the seeds.
constexpr int kMaxOpensPerRun = 48;
constexpr int kMaxSavesPerRun = 24;
// More than any sound store of the seed size could produce.
constexpr qint64 kMaxWorkBytes = 256ll << 20;

class Listing : public IItemListSink, public ICalendarSink, public IPreviewSink {
public:
    std::vector<ItemRow> rows;
    void ClearRows() override { rows.clear(); }
    void AddRows(const std::vector<ItemRow>& batch) override { rows.insert(rows.end(), batch.begin(), batch.end()); }
    void ResetCards() override {}
    void AddCard(const QString&) override {}
    void AddAppointment(uint64_t, uint64_t, const QString&, uint32_t) override {}
    void SetDate(uint64_t) override {}
    void ShowPage(const QString&) override {}
    void ShowRtfBody(const QString&) override {}
    void ShowAttachments(const std::vector<QString>&) override {}
    void SetTo(const QString&) override {}
    void SetItemDetails(const QString&) override {}
};

qint64 FolderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

void CheckDisk(const QString& work)
{
    const qint64 bytes = FolderBytes(work);
    if (bytes > kMaxWorkBytes) {
        std::fprintf(stderr, "fuzz_engine: working folder holds %lld bytes\n", static_cast<long long>(bytes));
        std::abort();
    }
}

void RunMode(const QString& input, const QString& work, uint8_t mode)
{
    RecordingTreeSink tree;
    RecordingProgressSink progress;
    CMimeServices mime;
    CAppointmentColors colors;
    Listing listing;
    CEngineHooks hooks;
    hooks.progress = &progress;
    hooks.rootItem = tree.Top();
    hooks.planner = &listing;
    hooks.preview = &listing;
    hooks.mime = &mime;
    hooks.appointmentColors = &colors;
    CPstEngine engine(work, hooks);
    if (!engine.OpenSourceFile(input))
        return;
    engine.Scan(&tree, mode);

    int opens = 0, saves = 0;
    CPstEngine::CSaveListing save;
    save.saveMessage = [&](const ITEM_LOCATOR& locator, uint8_t) {
        if (saves++ < kMaxSavesPerRun)
            engine.OpenItem(0, &locator);
    };
    for (const auto& [item, depth] : tree.Walk()) {
        if (engine.FindFolderIndex(item) < 0)
            continue;
        // As the folder shows itself (cards, calendar), then every item as a row.
        engine.ListFolderItems(item, &listing, tree.At(item).image);
        engine.ListFolderItems(item, &listing, FOLDER_ICON_MAIL);
        const std::vector<ItemRow> rows = listing.rows;
        for (const ItemRow& row : rows) {
            if (opens++ >= kMaxOpensPerRun)
                break;
            engine.OpenItem(row.kindImage, &row.locator);
        }
        if (saves < kMaxSavesPerRun)
            engine.ListFolderItems(item, tree.At(item).image, save);
        CheckDisk(work);
    }
}

// ---- seed stores

QByteArray UncompressedRtf(const QByteArray& rtf)
{
    QByteArray out;
    auto le32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    le32(static_cast<uint32_t>(rtf.size() + 12));
    le32(static_cast<uint32_t>(rtf.size()));
    out.append("MELA");
    le32(0);
    return out + rtf;
}

NamedProp Named(const char* guid, uint32_t lid, uint16_t index)
{
    NamedProp n;
    GuidFromText(guid, n.guid);
    n.lid = lid;
    n.propIndex = index;
    return n;
}

QByteArray SeedStore(Layout layout, int crypt, bool small)
{
    PstBuilder b({layout, crypt, small ? Fanout{4, 4, 3} : Fanout{}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t sub = b.AddFolder(inbox, {.name = "Sub"});
    const uint64_t calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    const uint64_t contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    const uint64_t tasks = b.AddFolder(nids.top, {.name = "Tasks", .containerClass = "IPF.Task"});
    b.AddNameToIdMap({Named("00062002-0000-0000-c000-000000000046", 0x820D, 0x10),
                      Named("00062002-0000-0000-c000-000000000046", 0x820E, 0x11),
                      Named("00062004-0000-0000-c000-000000000046", 0x8005, 0x12),
                      Named("00062003-0000-0000-c000-000000000046", 0x8101, 0x13)});

    MessagePlan rich;
    rich.subject = "Rich";
    rich.senderName = "Sam";
    rich.senderEmail = "sam@x.com";
    rich.deliveryTime = 0x01D6FAE4A5C2B000ull;
    rich.body = QString(small ? 300 : 5000, QLatin1Char('p'));
    rich.html = "<html><body>Rich <img src=\"cid:a@b\"></body></html>";
    rich.rtfCompressed = UncompressedRtf("{\\rtf1\\ansi Rich\\par}");
    rich.read = false;
    rich.recipients = {{"Ann", "ann@x.com", 1}, {"Bob", "bob@x.com", 2}, {"Carl", "carl@x.com", 3}};
    QByteArray big(small ? 600 : 12000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    rich.attachments = {{"a.txt", "first"}, {"../b.png", big}};
    rich.extraProps = {PropValue::Unicode(0x007D, "From: x@y.z\r\nSubject: Rich\r\n")};
    b.AddMessage(inbox, rich);

    MessagePlan spread;
    spread.subject = "Spread";
    for (uint16_t id = 0x0020; id < 0x0026; ++id)
        spread.extraProps.push_back(PropValue::Unicode(id, QString(60, QLatin1Char('f'))));
    spread.pc.maxHeapBlock = 256;
    b.AddMessage(sub, spread);

    MessagePlan meeting;
    meeting.messageClass = "IPM.Appointment";
    meeting.subject = "Meeting";
    meeting.extraProps = {PropValue::Systime(0x8010, 0x01D6FAE4A5C2B000ull),
                          PropValue::Systime(0x8011, 0x01D6FAE9A5C2B000ull)};
    b.AddMessage(calendar, meeting);

    MessagePlan contact;
    contact.messageClass = "IPM.Contact";
    contact.subject = "Doe";
    contact.extraProps = {PropValue::Unicode(0x8012, "Doe, John"), PropValue::Unicode(0x3A08, "555")};
    b.AddMessage(contacts, contact);

    MessagePlan task;
    task.messageClass = "IPM.Task";
    task.subject = "Task";
    task.extraProps = {PropValue::Int32(0x8013, 2)};
    b.AddMessage(tasks, task);

    if (!b.Build())
        return {};
    return b.Image();
}

// The image up to its last non-zero 512-byte page: what the reader sees of a
// file cut short after its data.
QByteArray Trimmed(const QByteArray& image)
{
    qsizetype end = image.size();
    while (end > 0 && image[end - 1] == '\0')
        --end;
    return image.left((end + 511) / 512 * 512);
}

void WriteSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    int written = 0;
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        for (int crypt = 0; crypt <= 2; ++crypt) {
            for (const bool small : {true, false}) {
                const QByteArray image = SeedStore(layout, crypt, small);
                const QString name = QStringLiteral("%1/%2-c%3-%4")
                                         .arg(dir, layout == Layout::Ansi ? "ansi" : "unicode")
                                         .arg(crypt)
                                         .arg(small ? "small" : "plain");
                QFile full(name + ".pst"), trimmed(name + "-trimmed.pst");
                if (full.open(QIODevice::WriteOnly) && full.write(image) == image.size())
                    ++written;
                if (trimmed.open(QIODevice::WriteOnly) && trimmed.write(Trimmed(image)) > 0)
                    ++written;
            }
        }
    }
    std::printf("%d seed files in %s\n", written, qPrintable(dir));
}

struct Context {
    QTemporaryDir dir;
    QString input;
    QString work;
    bool structured = false;
};
Context* g_context = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    if (const char* seeds = std::getenv("PSTR_FUZZ_SEEDS")) {
        WriteSeeds(QString::fromLocal8Bit(seeds));
        std::exit(0);
    }
    g_context = new Context;
    // The run ends with exit() once its time is up: the folder with the
    // input and the working files goes then, not left behind in /tmp.
    std::atexit([] {
        delete g_context;
        g_context = nullptr;
    });
    g_context->input = g_context->dir.filePath("input.pst");
    g_context->work = g_context->dir.filePath("work/");
    const char* structured = std::getenv("PSTR_FUZZ_STRUCTURED");
    g_context->structured = structured && *structured == '1';
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        QFile file(g_context->input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    RunMode(g_context->input, g_context->work, SCAN_MODE_QUICK);
    RunMode(g_context->input, g_context->work, SCAN_MODE_ADVANCE);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand rng(seed);
    if (!g_context || !g_context->structured || size < 1024 || rng() % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    // A 64-byte unit that holds data, then a window of up to one page around it.
    size_t at = 0;
    for (int tries = 0; tries < 64; ++tries) {
        at = (rng() % (size / 64)) * 64;
        bool zero = true;
        for (size_t i = at; i < at + 64 && zero; ++i)
            zero = data[i] == 0;
        if (!zero)
            break;
    }
    const size_t span = size_t{64} << (rng() % 4);  // 64 .. 512
    const size_t start = at / span * span;
    const size_t length = std::min(span, size - start);
    uint8_t window[512];
    std::memcpy(window, data + start, length);
    const size_t got = LLVMFuzzerMutate(window, length, length);
    std::memcpy(data + start, window, got);
    return size;
}
