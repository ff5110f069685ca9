#pragma once
// The HTML viewer's test helpers: waiting on the engine, an offscreen preview
// view, and MIME documents of an HTML body with parts.
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/preview_view.h"
#include "app/safe_html_view.h"

inline constexpr int kLoadTimeoutMs = 60000;

// Runs the event loop until the condition holds. (QTest::qWaitFor sleeps
// between its rounds, which slows the browser engine's many round trips
// through the main thread down a hundredfold.)
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kLoadTimeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A view whose status page is not there, so each test starts from an empty body.
struct WebView {
    WebView() : view(dir.path() + "/")
    {
        view.resize(700, 500);
        view.show();
    }
    CSafeHtmlView* Browser() const { return view.GetBodyDlg()->Browser(); }
    // Until the document shown last is loaded (or failed). longestStall: the
    // longest time the window's event loop did not come round meanwhile.
    bool WaitLoaded(qint64* longestStall = nullptr) const
    {
        QElapsedTimer sinceLast;
        return WaitUntil(
            [&] {
                if (longestStall && sinceLast.isValid())
                    *longestStall = std::max(*longestStall, sinceLast.elapsed());
                sinceLast.start();
                CSafeHtmlView* b = Browser();
                return b && b->page()->url() == b->DocumentUrl() && !b->page()->isLoading();
            },
            kLoadTimeoutMs);
    }
    QVariant Script(const QString& js) const
    {
        QVariant result;
        bool done = false;
        Browser()->page()->runJavaScript(js, QWebEngineScript::ApplicationWorld, [&](const QVariant& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done; }, kLoadTimeoutMs)) << js.toStdString();
        return result;
    }
    QString PageText() const
    {
        QString text;
        bool done = false;
        Browser()->page()->toPlainText([&](const QString& t) {
            text = t;
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done; }, kLoadTimeoutMs));
        return text;
    }
    int NaturalWidth(const char* id) const
    {
        return Script(QStringLiteral("document.getElementById('%1').naturalWidth").arg(QLatin1String(id))).toInt();
    }
    // A picture of what the engine has drawn; it may lag the load a little.
    QImage Shot(QPoint at, QRgb wanted) const
    {
        QImage shot;
        (void)WaitUntil(
            [&] {
                shot = Browser()->grab().toImage();
                return shot.pixel(at) == wanted;
            },
            10000);
        return shot;
    }

    QTemporaryDir dir;
    CZephrinMailPreviewView view;
};

inline QStringList Words(QString text)
{
    text.replace(QChar::Nbsp, QLatin1Char(' '));
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// A MIME document of one HTML body and parts, as the composer writes them.
inline QByteArray MimeDocument(const QByteArray& html, const QByteArray& charsetParameter,
                               const std::vector<std::pair<QByteArray, QByteArray>>& parts)
{
    QByteArray doc = "From: a@example.invalid\r\nSubject: fixture\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/related; boundary=\"XX\"\r\n\r\n--XX\r\n"
                     "Content-Type: text/html" +
                     charsetParameter + "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + html.toBase64() + "\r\n";
    for (const auto& [id, bytes] : parts)
        doc += "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-ID: <" +
               id + ">\r\n\r\n" + bytes.toBase64() + "\r\n";
    return doc + "--XX--\r\n";
}

// Resident bytes of this process and of every process below it (the browser
// engine's renderers).
inline qint64 ResidentBytesWithChildren()
{
    QMap<int, int> parentOf;
    QMap<int, qint64> resident;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !statm.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const QList<QByteArray> pages = statm.readAll().split(' ');
        if (fields.size() < 2 || pages.size() < 2)
            continue;
        parentOf[pid] = fields[1].toInt();
        resident[pid] = pages[1].toLongLong() * page;
    }
    qint64 total = 0;
    for (auto it = resident.cbegin(); it != resident.cend(); ++it) {
        for (int pid = it.key(), hops = 0; pid > 1 && hops < 16; pid = parentOf.value(pid), ++hops) {
            if (pid == ::getpid()) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

// Shows the document and samples resident memory until it is loaded and then
// for a while longer; the highest growth over the figure before. Gives up as
// soon as the growth passes stopAt, so a failing run does not exhaust the
// machine. record: what the viewer was asked for by the document;
// longestStall: the longest time the window's event loop did not come round
// while the document was shown.
inline qint64 PeakGrowthWhileShown(WebView& v, const QString& document, qint64 stopAt,
                                   HtmlViewerRecord* record = nullptr, qint64* longestStall = nullptr)
{
    // A small page first, so that the engine's own start is not counted.
    QFile small(v.dir.filePath(QStringLiteral("small.html")));
    if (small.open(QIODevice::WriteOnly))
        small.write("<p>small</p>");
    small.close();
    v.view.ShowPage(small.fileName());
    (void)v.WaitLoaded();
    (void)WaitUntil([] { return false; }, 500);
    const qint64 before = ResidentBytesWithChildren();
    qint64 peak = 0;
    QElapsedTimer sinceLast;
    sinceLast.start();  // showing the document counts too
    v.view.ShowPage(document);
    QElapsedTimer settled;
    (void)WaitUntil(
        [&] {
            if (longestStall && sinceLast.isValid())
                *longestStall = std::max(*longestStall, sinceLast.elapsed());
            peak = std::max(peak, ResidentBytesWithChildren() - before);
            sinceLast.start();
            if (peak > stopAt)
                return true;
            CSafeHtmlView* b = v.Browser();
            const bool loaded = b && b->page()->url() == b->DocumentUrl() && !b->page()->isLoading();
            if (!loaded)
                settled.invalidate();
            else if (!settled.isValid())
                settled.start();
            return settled.isValid() && settled.elapsed() > 2000;
        },
        120000);
    if (record)
        *record = v.Browser()->Record();
    // Moves on, so that a failed run lets go of what it took.
    v.view.ShowPage(small.fileName());
    (void)v.WaitLoaded();
    return peak;
}
