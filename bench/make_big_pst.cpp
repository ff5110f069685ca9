// make_big_pst: writes a valid PST of about the requested size for scan and
// recovery benchmarks: many folders, many messages with plain and HTML
// bodies, recipients and attachments (large ones in subnodes over XBLOCKs).
// The file is streamed; memory holds only the tree entries and the
// allocation bitmap.
//
//   make_big_pst --size N[K|M|G] [--layout ansi|unicode] [--crypt 0|1|2] [--seed S] OUT
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <cstdio>
#include <cstring>
#include <malloc.h>

#include "tests/support/pst_builder.h"

using namespace pstfix;

namespace {

// The ANSI layout addresses at most 2 GB (32-bit offsets, and the header's
// free-page map stops there); stay clear of the edge.
constexpr uint64_t kAnsiLimit = 0x78000000;  // 1.875 GiB

struct Rng {
    uint64_t s;
    uint64_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

bool ParseSize(const char* text, uint64_t* out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!end || end == text || v <= 0)
        return false;
    double mult = 1;
    switch (*end) {
    case 'k':
    case 'K':
        mult = 1024.0;
        ++end;
        break;
    case 'm':
    case 'M':
        mult = 1024.0 * 1024;
        ++end;
        break;
    case 'g':
    case 'G':
        mult = 1024.0 * 1024 * 1024;
        ++end;
        break;
    default:
        break;
    }
    if (*end != '\0')
        return false;
    *out = static_cast<uint64_t>(v * mult);
    return true;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: make_big_pst --size N[K|M|G] [--layout ansi|unicode] [--crypt 0|1|2] [--seed S] OUT\n");
    return 2;
}

const char* const kWords[] = {"report",  "meeting", "budget", "quarter", "review",   "draft", "invoice", "schedule",
                              "project", "update",  "status", "release", "customer", "offer", "travel",  "notes"};

QString Words(Rng& rng, int count)
{
    QString s;
    for (int i = 0; i < count; ++i) {
        if (i)
            s += QLatin1Char(' ');
        s += QLatin1String(kWords[rng.Below(16)]);
    }
    return s;
}

QString Body(Rng& rng, size_t chars)
{
    QString line = Words(rng, 12) + QLatin1Char('\n');
    QString s;
    s.reserve(static_cast<qsizetype>(chars + line.size()));
    while (static_cast<size_t>(s.size()) < chars)
        s += line;
    s.truncate(static_cast<qsizetype>(chars));
    return s;
}

QByteArray Noise(Rng& rng, size_t size)
{
    QByteArray b(static_cast<qsizetype>(size), '\0');
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const uint64_t v = rng.Next();
        std::memcpy(b.data() + i, &v, 8);
    }
    for (; i < size; ++i)
        b[static_cast<qsizetype>(i)] = static_cast<char>(rng.Next());
    return b;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Attachments of a few hundred KB would otherwise get fresh pages from
    // the kernel on every allocation; keep them in the heap.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    uint64_t target = 0;
    Layout layout = Layout::Unicode;
    int crypt = 1;
    uint64_t seed = 0x5EED;
    const char* out = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--size") && hasValue) {
            if (!ParseSize(argv[++i], &target))
                return Usage();
        } else if (!std::strcmp(a, "--layout") && hasValue) {
            const char* v = argv[++i];
            if (!std::strcmp(v, "ansi"))
                layout = Layout::Ansi;
            else if (!std::strcmp(v, "unicode"))
                layout = Layout::Unicode;
            else
                return Usage();
        } else if (!std::strcmp(a, "--crypt") && hasValue) {
            const char* v = argv[++i];
            if (std::strlen(v) != 1 || v[0] < '0' || v[0] > '2')
                return Usage();
            crypt = v[0] - '0';
        } else if (!std::strcmp(a, "--seed") && hasValue) {
            seed = std::strtoull(argv[++i], nullptr, 0) | 1;
        } else if (a[0] == '-' || out) {
            return Usage();
        } else {
            out = a;
        }
    }
    if (!target || !out)
        return Usage();
    if (layout == Layout::Ansi && target > kAnsiLimit) {
        std::fprintf(stderr, "make_big_pst: the ANSI layout ends near 2 GB; writing %.2f GiB instead\n",
                     kAnsiLimit / 1073741824.0);
        target = kAnsiLimit;
    }

    FileSink sink(QString::fromLocal8Bit(out));
    if (!sink.IsOpen()) {
        std::fprintf(stderr, "make_big_pst: cannot create %s\n", out);
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    PstBuilder b({layout, crypt, {}}, &sink);
    Rng rng{seed};
    const StoreNids store = b.AddStandardStore();

    // One folder per ~8 MB (at least 6), two levels deep, with a few hundred
    // messages each at the sizes below.
    const uint64_t folderCount = std::max<uint64_t>(6, target / (8 << 20));
    std::vector<uint64_t> folders;
    for (uint64_t f = 0; f < folderCount; ++f) {
        FolderSpec spec;
        spec.name = QStringLiteral("Folder %1 %2").arg(f).arg(Words(rng, 1));
        const uint64_t parent = f < 4 || folders.empty() ? store.top : folders[rng.Below(4)];
        folders.push_back(b.AddFolder(parent, spec));
    }

    // Leave room for the trees, tables and maps that Build adds at the end.
    const uint64_t stopAt = target - std::min<uint64_t>(target / 50, 64 << 20);
    uint64_t messages = 0, attachments = 0;
    while (b.Writer().BytesPlaced() < stopAt) {
        MessagePlan m;
        m.subject = QStringLiteral("%1 #%2").arg(Words(rng, 4)).arg(messages);
        m.senderName = QStringLiteral("Sender %1").arg(rng.Below(500));
        m.senderEmail = QStringLiteral("sender%1@example.com").arg(rng.Below(500));
        m.deliveryTime = FileTimeFromUnix(1600000000 + static_cast<int64_t>(rng.Below(100000000)));
        m.submitTime = m.deliveryTime - 600000000ULL;
        m.read = rng.Below(4) != 0;
        m.body = Body(rng, 200 + rng.Below(6000));  // the longer ones land in subnodes
        if (rng.Below(4) == 0)
            m.html = QStringLiteral("<html><body><p>%1</p></body></html>").arg(m.body.left(2000)).toUtf8();
        const int recipients = 1 + static_cast<int>(rng.Below(4));
        for (int r = 0; r < recipients; ++r)
            m.recipients.push_back({QStringLiteral("Person %1").arg(rng.Below(1000)),
                                    QStringLiteral("p%1@example.com").arg(rng.Below(1000)), 1u + rng.Below(2)});
        const uint32_t kind = rng.Below(10);
        if (kind < 5) {
            // Mostly small attachments, now and then one of several hundred KB.
            const size_t size = kind == 0 ? 100000 + rng.Below(400000) : 500 + rng.Below(20000);
            m.attachments.push_back({QStringLiteral("file%1.bin").arg(attachments++), Noise(rng, size), 1, {}, false});
        }
        b.AddMessage(folders[rng.Below(static_cast<uint32_t>(folders.size()))], m);
        ++messages;
        if (messages % 20000 == 0)
            std::fprintf(stderr, "  %llu messages, %.0f MB\n", static_cast<unsigned long long>(messages),
                         b.Writer().BytesPlaced() / 1048576.0);
    }
    if (!b.Build() || !sink.Flush()) {
        std::fprintf(stderr, "make_big_pst: writing %s failed\n", out);
        return 1;
    }
    std::printf("%s: %llu bytes, %llu folders, %llu messages, %llu attachments, %s layout, crypt %d, %.1f s\n", out,
                static_cast<unsigned long long>(b.Writer().FileEnd()), static_cast<unsigned long long>(folderCount),
                static_cast<unsigned long long>(messages), static_cast<unsigned long long>(attachments),
                layout == Layout::Unicode ? "Unicode" : "ANSI", crypt, timer.elapsed() / 1000.0);
    return 0;
}
