// Hostile message bodies in the real HTML viewer: no host a message names is
// ever looked up or connected to, and a body cannot make the viewer hold many
// copies of itself or of its pictures.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

#include <csignal>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/preview_document.h"
#include "tests/app/app_test_support.h"
#include "tests/app/web/web_test_support.h"

namespace {

// Set by the parent run in the child's environment; its presence selects the branch that runs
// inside the namespace.
constexpr const char* kInsideNamespace = "PSTR_PREVIEW_NET_NAMESPACE";

// Listeners on loopback, inside the private network namespace: a name server
// on UDP and TCP port 53 that answers every A query with 127.0.0.1 (so a
// lookup that goes on to connect reaches the listeners below), a web server
// on port 80 and a plain listener on port 443.
class LoopbackWitness {
public:
    // Binds UDP port 53 and the three TCP listeners, and returns false at the first one that
    // cannot bind.
    bool Start()
    {
        if (!m_udp.bind(QHostAddress::LocalHost, 53))
            return false;
        QObject::connect(&m_udp, &QUdpSocket::readyRead, [this] { AnswerUdp(); });
        for (auto [server, port, what] :
             {std::tuple{&m_dnsTcp, 53, "dns-tcp"}, std::tuple{&m_http, 80, "http"}, std::tuple{&m_tcp, 443, "tcp"}}) {
            if (!server->listen(QHostAddress::LocalHost, quint16(port)))
                return false;
            QTcpServer* s = server;
            const QString label = QString::fromLatin1(what);
            // Each accepted connection is recorded under its label and closed at once. The label
            // is copied into the lambda because the loop variable does not outlive the iteration.
            QObject::connect(s, &QTcpServer::newConnection, [this, s, label] {
                while (QTcpSocket* socket = s->nextPendingConnection()) {
                    heard << label;
                    socket->close();
                }
            });
        }
        return true;
    }
    // What was heard: query names and connections.
    QStringList heard;

private:
    // Reads each pending DNS query, records its name and sends an answer.
    void AnswerUdp()
    {
        while (m_udp.hasPendingDatagrams()) {
            // The buffer is sized to the datagram that is waiting, so readDatagram reads it whole.
            QByteArray query(int(m_udp.pendingDatagramSize()), '\0');
            QHostAddress from;
            quint16 port = 0;
            m_udp.readDatagram(query.data(), query.size(), &from, &port);
            // A datagram shorter than the 12-byte DNS header is dropped unanswered.
            if (query.size() < 12)
                continue;
            // The question: labels up to the zero one, then type and class.
            QStringList labels;
            // The question starts after the header. Each label is a length byte followed by that
            // many bytes: for example, 2,'a','0',4,'l','e','a','k',0 gives "a0" and "leak". The
            // loop stops at the zero byte, at the end of the data, or after 64 labels.
            int at = 12;
            while (at < query.size() && query[at] != 0 && labels.size() < 64) {
                const int length = quint8(query[at]);
                labels << QString::fromLatin1(query.mid(at + 1, length));
                at += length + 1;
            }
            // at rests on the terminating zero byte; one byte past it come two type bytes and two
            // class bytes, so at + 5 is just past the question.
            const int questionEnd = at + 5;
            if (questionEnd > query.size())
                continue;
            const bool typeA = query[at + 1] == 0 && query[at + 2] == 1;
            heard << QStringLiteral("dns:") + labels.join(QLatin1Char('.'));
            // The reply copies the header and question, and sets the flag bytes and counts. Bytes
            // 6 and 7 are the answer count: one for an A query, otherwise zero.
            QByteArray reply = query.left(questionEnd);
            reply[2] = char(0x81);
            reply[3] = char(0x80);
            reply[6] = 0;
            reply[7] = typeA ? 1 : 0;
            reply[8] = reply[9] = reply[10] = reply[11] = 0;
            // For an A query one answer record is appended, carrying the loopback address that the
            // class comment names.
            if (typeA)
                reply += QByteArray("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x00\x00\x04\x7F\x00\x00\x01", 16);
            m_udp.writeDatagram(reply, from, port);
        }
    }

    QUdpSocket m_udp;
    QTcpServer m_dnsTcp;
    QTcpServer m_http;
    QTcpServer m_tcp;
};

// Twenty anchors to hosts of their own under the case's name.
QByteArray Anchors(const QByteArray& tag, const QByteArray& name)
{
    // Each anchor names a host of its own, from "a0.<name>.leak.test" to "a19.<name>.leak.test",
    // so a heard name shows which case leaked.
    QByteArray links;
    for (int i = 0; i < 20; ++i)
        links += "<" + tag + " href=\"http://a" + QByteArray::number(i) + "." + name + ".leak.test/\">x</" + tag + ">";
    return links;
}

// Turns DNS prefetching on, inviting the engine to look up every anchor's host.
constexpr const char* kPrefetchOn = "<meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">";

}  // namespace

// Runs itself again inside a private network and mount namespace (loopback
// only, resolv.conf naming the loopback name server), as CI does as root.
TEST(PreviewNoLookup, NoHostNamedInAMessageIsLookedUpOrConnectedTo)
{
    // Outside the namespace the test runs this same binary again with only this test selected, and
    // checks what the child reports.
    if (!qEnvironmentVariableIsSet(kInsideNamespace)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a private network namespace";
        QTemporaryDir dir;
        // A resolv.conf that names the loopback name server, with one attempt so that lookups give
        // up quickly.
        const QString resolv = WriteFile(dir.filePath("resolv.conf"), "nameserver 127.0.0.1\noptions attempts:1\n");
        const QByteArray resolvPath = QFile::encodeName(resolv);
        // The pointer is taken before start because the modifier may only make system calls.
        // resolvPath outlives the child's start.
        const char* source = resolvPath.constData();
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments(
            {QStringLiteral("--gtest_filter=PreviewNoLookup.NoHostNamedInAMessageIsLookedUpOrConnectedTo")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kInsideNamespace), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Between fork and exec: system calls only.
        child.setChildProcessModifier([source] {
            // Exit codes 77, 78 and 79 tell the parent which setup step failed, and the parent
            // turns them into a skip.
            if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
                ::_exit(77);
            // Making every mount private first keeps the bind mount of resolv.conf from reaching
            // the rest of the system.
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(source, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
                ::_exit(78);
            // A new network namespace starts with its loopback interface down, so its flags are
            // read and IFF_UP is set.
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq lo{};
            // Three bytes copy "lo" with its terminating zero.
            std::memcpy(lo.ifr_name, "lo", 3);
            if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &lo) != 0)
                ::_exit(79);
            lo.ifr_flags = short(lo.ifr_flags | IFF_UP);
            if (::ioctl(s, SIOCSIFFLAGS, &lo) != 0)
                ::_exit(79);
            ::close(s);
        });
        child.start();
        // Up to 240 seconds for the whole child run.
        ASSERT_TRUE(child.waitForFinished(240000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        if (child.exitCode() >= 77 && child.exitCode() <= 79)
            GTEST_SKIP() << "no private namespace here (" << child.exitCode() << ")";
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Checking for one passed test catches a filter that matched nothing, which would also end
        // with exit code 0.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }

    // From here on the code runs inside the namespace, where only the witness can hear lookups and
    // connections.
    LoopbackWitness witness;
    ASSERT_TRUE(witness.Start());
    WebView v;
    struct Body {
        const char* name;
        QByteArray html;
    };
    // Each body names hosts in a different way: prefetch hints, link hints, pictures, style
    // sheets, refresh, base, forms, SVG, embedded and framed documents, and protocol-relative
    // links.
    const std::vector<Body> bodies = {
        {"prefetchmeta", kPrefetchOn + Anchors("a", "prefetchmeta")},
        {"prefetchbody", "<body>" + QByteArray(kPrefetchOn) + Anchors("a", "prefetchbody") + "</body>"},
        {"area", kPrefetchOn + QByteArray("<map name=m>") + Anchors("area", "area") + "</map>"},
        {"srcdoc", "<iframe srcdoc=\"" + QByteArray(kPrefetchOn).replace('"', "'") +
                       Anchors("a", "srcdoc").replace('"', "'") + "\"></iframe>"},
        {"nestedsrcdoc", "<iframe srcdoc=\"<iframe srcdoc='&lt;meta http-equiv=x-dns-prefetch-control content=on&gt;"
                         "&lt;a href=http://a.nestedsrcdoc.leak.test/&gt;x&lt;/a&gt;'></iframe>\"></iframe>"},
        {"linkhints", "<link rel=\"dns-prefetch\" href=\"//a.linkhints.leak.test\">"
                      "<link rel=\"preconnect\" href=\"http://b.linkhints.leak.test\">"
                      "<link rel=\"preconnect\" href=\"http://127.0.0.1:443\">"
                      "<link rel=\"prefetch\" href=\"http://c.linkhints.leak.test/p\">"
                      "<link rel=\"preload\" as=\"image\" href=\"http://d.linkhints.leak.test/i.png\">"
                      "<link rel=\"prerender\" href=\"http://e.linkhints.leak.test/\">"
                      "<link rel=\"modulepreload\" href=\"http://f.linkhints.leak.test/m.js\">"
                      "<link rel=\"stylesheet\" href=\"http://g.linkhints.leak.test/s.css\">"},
        {"img", "<img src=\"http://a.img.leak.test/i.png\"><img srcset=\"http://b.img.leak.test/i.png 2x\">"
                "<img src=\"http://127.0.0.1/i.png\"><input type=\"image\" src=\"http://c.img.leak.test/i.png\">"
                "<video poster=\"http://d.img.leak.test/p.png\" src=\"http://e.img.leak.test/v.mp4\"></video>"},
        {"css", "<style>@import url(\"http://a.css.leak.test/i.css\");"
                "body { background: url(\"http://b.css.leak.test/b.png\") }"
                "@font-face { font-family: X; src: url(\"http://c.css.leak.test/f.woff\") }"
                "p { font-family: X }</style><p style=\"background-image:url(http://d.css.leak.test/d.png)\">x</p>"},
        {"refresh", "<meta http-equiv=\"refresh\" content=\"0; url=http://a.refresh.leak.test/\">"},
        {"base", "<base href=\"http://base.leak.test/\">" + QByteArray(kPrefetchOn) +
                     "<a href=\"relative\">x</a><img src=\"pic.png\">"},
        {"form", kPrefetchOn + QByteArray("<form action=\"http://a.form.leak.test/\"><input name=q>"
                                          "<input type=\"submit\"></form><a ping=\"http://b.form.leak.test/\" "
                                          "href=\"http://c.form.leak.test/\">x</a>")},
        {"svg", kPrefetchOn + QByteArray("<svg width=\"50\" height=\"50\"><a href=\"http://a.svg.leak.test/\">"
                                         "<text y=\"20\">x</text></a><image href=\"http://b.svg.leak.test/i.png\"/>"
                                         "<foreignObject width=\"50\" height=\"50\"><a xmlns=\"http://www.w3.org/"
                                         "1999/xhtml\" href=\"http://c.svg.leak.test/\">y</a></foreignObject></svg>")},
        {"embedded",
         "<object data=\"http://a.embedded.leak.test/o\"></object><embed src=\"http://b.embedded.leak.test/e\">"
         "<iframe src=\"http://c.embedded.leak.test/f\"></iframe>"
         "<object data=\"data:text/html,%3Cmeta%20http-equiv%3Dx-dns-prefetch-control%20content%3Don%3E"
         "%3Ca%20href%3Dhttp%3A%2F%2Fd.embedded.leak.test%2F%3Ex%3C%2Fa%3E\"></object>"},
        {"frameset", "<frameset><frame src=\"http://a.frameset.leak.test/\"></frameset>"},
        {"protocolrelative", kPrefetchOn + QByteArray("<a href=\"//a.protocolrelative.leak.test/\">x</a>"
                                                      "<a href=\"https://b.protocolrelative.leak.test/\">y</a>")},
    };
    for (const Body& body : bodies) {
        // Each body is wrapped in a full HTML page inside a MIME document and shown from its own
        // .mht file.
        v.view.ShowPage(WriteFile(v.dir.filePath(QString::fromLatin1(body.name) + ".mht"),
                                  MimeDocument("<!DOCTYPE html><html><head><title>t</title>" + body.html +
                                                   "</head><body><p>text</p></body></html>",
                                               "", {})));
        ASSERT_TRUE(v.WaitLoaded()) << body.name;
        (void)WaitUntil([] { return false; }, 1000);
        EXPECT_TRUE(witness.heard.isEmpty()) << body.name << ": " << witness.heard.join(' ').toStdString();
        // Cleared after each body so that a failure names only the body that caused it.
        witness.heard.clear();
    }
    // HTML mail kept as RTF: the HTML it carries goes through the same viewer.
    const QString rtf = WriteFile(v.dir.filePath("Body.Rtf"),
                                  "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}"
                                  "{\\*\\htmltag241 <meta http-equiv=\"x-dns-prefetch-control\" content=\"on\">}"
                                  "{\\*\\htmltag41 </head>}{\\*\\htmltag50 <body>}"
                                  "{\\*\\htmltag84 <a href=\"http://a.rtf.leak.test/\">}link{\\*\\htmltag92 </a>}"
                                  "{\\*\\htmltag84 <a href=\"http://b.rtf.leak.test/\">}two{\\*\\htmltag92 </a>}}");
    EXPECT_TRUE(v.view.ShowRtfBody(rtf));
    ASSERT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Html);
    ASSERT_TRUE(v.WaitLoaded());
    EXPECT_TRUE(v.PageText().contains("link"));
    (void)WaitUntil([] { return false; }, 1500);
    EXPECT_TRUE(witness.heard.isEmpty()) << "rtf: " << witness.heard.join(' ').toStdString();
}

// A doctype gives standards mode (CSS1Compat) even after blanks, comments and an XML declaration;
// without one the page is in quirks mode (BackCompat).
TEST(PreviewNoLookup, PagesKeepTheirRenderingMode)
{
    WebView v;
    const struct {
        const char* name;
        QByteArray html;
        const char* mode;
    } cases[] = {
        {"doctype", "<!DOCTYPE html><html><body><p>x</p></body></html>", "CSS1Compat"},
        {"comments and blanks first", "\r\n<!-- saved --><?xml version=\"1.0\"?> <!doctype html><p>x</p>",
         "CSS1Compat"},
        {"no doctype", "<html><body><p>x</p></body></html>", "BackCompat"},
    };
    for (const auto& c : cases) {
        v.view.ShowPage(WriteFile(v.dir.filePath(QString::fromLatin1(c.name) + ".mht"), MimeDocument(c.html, "", {})));
        ASSERT_TRUE(v.WaitLoaded()) << c.name;
        EXPECT_EQ(v.Script("document.compatMode").toString(), c.mode) << c.name;
        EXPECT_EQ(v.PageText().trimmed(), "x") << c.name;
    }
}

namespace {

// One mebibyte, 1048576 bytes.
constexpr qint64 kMiB = 1 << 20;

// Bytes that begin as a PNG file, so the viewer serves them as a picture.
QByteArray LargePicture(qint64 size)
{
    // Starts as a valid 1x1 PNG, then adds pseudo-random bytes up to the size. The fixed seed
    // makes every run write the same bytes.
    QByteArray bytes = PngBytes(1, Qt::red);
    bytes.reserve(size);
    quint32 state = 12345;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes += char(state >> 24);
    }
    return bytes;
}

quint32 Crc32(const QByteArray& bytes)
{
    // The CRC-32 used by PNG, computed bit by bit over the chunk's type and data.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray PngChunk(const QByteArray& type, const QByteArray& data)
{
    // A chunk is the data length in big-endian order, the type, the data and the CRC.
    QByteArray length(4, '\0');
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(data.size()), length.data());
    qToBigEndian(Crc32(type + data), crc.data());
    return length + type + data + crc;
}

// A valid black-and-white PNG of the given size, a few kilobytes however
// large: its pixels are all zero.
QByteArray BlankPng(quint32 width, quint32 height, char shade = 0)
{
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    // Byte 8 is the bit depth. Byte 9, the colour type, stays zero for grey, and so do the
    // compression, filter and interlace bytes.
    header[8] = 1;  // one bit a pixel, grey
    // Each row is a zero filter byte followed by (width + 7) / 8 pixel bytes; for a width of 20000
    // that is 1 + 2500 = 2501 bytes.
    const QByteArray row = QByteArray(1, '\0') + QByteArray(qsizetype((width + 7) / 8), shade);
    // qCompress puts a four-byte length before the zlib stream. mid(4) drops it, leaving the zlib
    // stream that IDAT holds.
    const QByteArray zlib = qCompress(row.repeated(qsizetype(height)), 9).mid(4);  // without Qt's length
    // The PNG signature, then the header, data and end chunks.
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", zlib) +
           PngChunk("IEND", {});
}

}  // namespace

// A picture is held decoded: its header's size counts, not its file's.
TEST(PreviewMemory, PicturesAreServedWithinTheSizeTheyDecodeTo)
{
    WebView v;
    // One small file of 20000 x 20000 pixels (1.6 GB decoded), named twenty
    // times and drawn at 50 pixels.
    QByteArray html = "<html><body>";
    for (int i = 0; i < 20; ++i)
        html += "<img src=\"cid:huge@fixture?" + QByteArray::number(i) + "\" width=\"50\" height=\"50\">";
    html += "</body></html>";
    const QString huge =
        WriteFile(v.dir.filePath("huge.mht"), MimeDocument(html, "", {{"huge@fixture", BlankPng(20000, 20000)}}));
    HtmlViewerRecord r;
    qint64 stall = 0;
    const qint64 growth = PeakGrowthWhileShown(v, huge, 1024 * kMiB, &r, &stall);
    EXPECT_LT(growth, 300 * kMiB) << growth / kMiB << " MiB";
    EXPECT_LT(stall, 1000);
    // None of the twenty addresses is served; each is recorded as unanswered.
    EXPECT_TRUE(r.served.filter(QRegularExpression("^cid:huge")).isEmpty());
    EXPECT_EQ(r.unanswered.filter(QRegularExpression("^cid:huge")).size(), 20);

    // Pictures each within the bound: as many as their pixels fit in what
    // one document is given, and they are drawn.
    constexpr int kPictures = 8;
    constexpr quint32 kSide = 4096;
    html = "<html><body style=\"margin:0\">";
    std::vector<std::pair<QByteArray, QByteArray>> parts;
    for (int i = 0; i < kPictures; ++i) {
        const QByteArray id = "pic" + QByteArray::number(i) + "@fixture";
        html += "<img id=\"p" + QByteArray::number(i) + "\" src=\"cid:" + id + "\" width=\"20\" height=\"20\">";
        parts.emplace_back(id, BlankPng(kSide, kSide));
    }
    v.view.ShowPage(WriteFile(v.dir.filePath("many.mht"), MimeDocument(html + "</body></html>", "", parts)));
    ASSERT_TRUE(v.WaitLoaded());
    // The pixel budget divided by 4096 * 4096 = 16777216 pixels a picture, with integer division;
    // a budget of 50000000 pixels, for instance, would give 2.
    const int fit = int(kPreviewServedPixels / (qint64(kSide) * kSide));
    EXPECT_EQ(v.Browser()->Record().served.filter(QRegularExpression("^cid:pic")).size(), fit);
    // naturalWidth shows the picture decoded at its full 4096 pixels, even though it is drawn at
    // 20.
    EXPECT_EQ(v.NaturalWidth("p0"), int(kSide));
}

TEST(PreviewMemory, APictureNamedUnderManyAddressesIsDecodedOnceAndServedWithinTheCap)
{
    WebView v;
    QByteArray html = "<html><body>";
    for (int i = 0; i < 200; ++i)
        html += "<img src=\"cid:big@fixture?" + QByteArray::number(i) + "\" width=\"4\" height=\"4\">";
    html += "</body></html>";
    const QString doc =
        WriteFile(v.dir.filePath("pictures.mht"), MimeDocument(html, "", {{"big@fixture", LargePicture(16 * kMiB)}}));
    // Unbounded, 200 answers of 16 MB each; bounded, the cap of served bytes
    // and one decoded copy.
    HtmlViewerRecord r;
    const qint64 growth = PeakGrowthWhileShown(v, doc, 1024 * kMiB, &r);
    EXPECT_LT(growth, 400 * kMiB) << growth / kMiB << " MiB";
    // At least two answers, and no more than the served-byte cap holds in 16 MiB answers.
    EXPECT_GE(r.served.filter(QRegularExpression("^cid:big")).size(), 2);
    EXPECT_LE(r.served.filter(QRegularExpression("^cid:big")).size(), int(kPreviewServedCap / (16 * kMiB)));
}

TEST(PreviewMemory, AMessageCannotShowItselfInItsFrames)
{
    // Two megabytes of words, once on their own and once with eight frames
    // naming the page itself: the frames add nothing.
    WebView v;
    QByteArray words;
    while (words.size() < 2 * kMiB)
        words += "lorem ipsum dolor sit amet ";
    QByteArray frames;
    // Eight frames, ?a to ?h. A source that is only a query names the page itself.
    for (char c = 'a'; c <= 'h'; ++c)
        frames += "<iframe src=\"?" + QByteArray(1, c) + "\"></iframe>";
    // Index 0 holds the growth without frames, index 1 the growth with them.
    qint64 growth[2] = {};
    for (int framed = 0; framed < 2; ++framed) {
        const QByteArray html =
            "<html><body>" + (framed ? frames : QByteArray()) + "<p>" + words + "</p></body></html>";
        const QString doc = WriteFile(v.dir.filePath(QString("frames%1.mht").arg(framed)), MimeDocument(html, "", {}));
        growth[framed] = PeakGrowthWhileShown(v, doc, 1024 * kMiB);
    }
    // Twice the page on its own, as the engine's figures vary from one load to the next.
    EXPECT_LT(growth[1], 2 * growth[0] + 64 * kMiB)
        << growth[0] / kMiB << " MiB alone, " << growth[1] / kMiB << " MiB framed";
}

TEST(PreviewMemory, APartPastTheCapIsRefusedWithoutBeingDecodedAgain)
{
    // Two parts fill most of the cap; the third does not fit in what is left,
    // however often the page names it.
    WebView v;
    constexpr int kReferences = 200;
    // p1 and p2 are 30 MiB each, and p3 is 8 MiB, named 200 times below.
    QByteArray html = "<html><body><img src=\"cid:p1@fixture\" width=\"4\"><img src=\"cid:p2@fixture\" width=\"4\">";
    for (int i = 0; i < kReferences; ++i)
        html += "<img src=\"cid:p3@fixture?" + QByteArray::number(i) + "\" width=\"4\">";
    html += "</body></html>";
    const QString parts =
        WriteFile(v.dir.filePath("parts.mht"), MimeDocument(html, "",
                                                            {{"p1@fixture", LargePicture(30 * kMiB)},
                                                             {"p2@fixture", LargePicture(30 * kMiB)},
                                                             {"p3@fixture", LargePicture(8 * kMiB)}}));
    QElapsedTimer showing;
    showing.start();
    v.view.ShowPage(parts);
    // The stall starts as the time ShowPage took, and WaitLoaded receives it by pointer.
    qint64 stall = showing.elapsed();
    ASSERT_TRUE(v.WaitLoaded(&stall));
    EXPECT_LT(stall, 1000);
    const HtmlViewerRecord& r = v.Browser()->Record();
    EXPECT_EQ(r.served.filter(QRegularExpression("^cid:p[12]@")).size(), 2) << r.served.join(' ').toStdString();
    EXPECT_EQ(r.served.filter(QRegularExpression("^cid:p3@")).size(), 0);
    EXPECT_EQ(r.unanswered.filter(QRegularExpression("^cid:p3@")).size(), kReferences);
    // Three decodes in all: each part is decoded once, however often p3 is named.
    EXPECT_EQ(v.view.GetBodyDlg()->HtmlDocument()->Decodes(), 3);
}

TEST(PreviewMemory, TheRequestRecordIsBoundedAndKeptForTheDocumentShownOnly)
{
    // A thousand long addresses, refused: half of the viewer's own scheme
    // that nothing answers, half blocked.
    WebView v;
    // A 2000-character tail makes every address long, so the bound on recorded length is
    // exercised.
    const QByteArray tail(2000, 'x');
    QByteArray html = "<html><body>";
    for (int i = 0; i < 500; ++i) {
        const QByteArray n = QByteArray::number(i);
        html += "<img src=\"cid:none" + n + tail + "\"><img src=\"http://127.0.0.1:9/" + n + tail + "\">";
    }
    html += "</body></html>";
    v.view.ShowPage(WriteFile(v.dir.filePath("refused.mht"), MimeDocument(html, "", {})));
    ASSERT_TRUE(v.WaitLoaded());
    ASSERT_TRUE(WaitUntil([&] {
        const HtmlViewerRecord& r = v.Browser()->Record();
        // notKept counts the requests left out of the lists. The wait ends once all 1000 are
        // accounted for.
        return r.unanswered.size() + r.blocked.size() + r.notKept >= 1000;
    }));
    const HtmlViewerRecord& r = v.Browser()->Record();
    qsizetype held = 0;
    qsizetype longest = 0;
    for (const QStringList* list : {&r.served, &r.unanswered, &r.blocked, &r.refusedNavigations}) {
        EXPECT_LE(list->size(), HtmlViewerRecord::kKept);
        for (const QString& url : *list) {
            longest = std::max(longest, url.size());
            // Capacity rather than length counts the memory each kept string holds.
            held += url.capacity();
        }
    }
    EXPECT_LE(longest, HtmlViewerRecord::kKeptLength);
    // Four lists, each at most kKept addresses of at most kKeptLength characters.
    EXPECT_LE(held, 4 * HtmlViewerRecord::kKept * HtmlViewerRecord::kKeptLength);
    EXPECT_EQ(r.unanswered.size(), HtmlViewerRecord::kKept);
    EXPECT_EQ(r.blocked.size(), HtmlViewerRecord::kKept);

    // The next document starts a record of its own.
    v.view.ShowPage(WriteFile(v.dir.filePath("next.mht"), MimeDocument("<p>next</p>", "", {})));
    ASSERT_TRUE(v.WaitLoaded());
    // r still refers to the browser's record, which now describes the new document: only the
    // document's own address was served.
    EXPECT_EQ(r.served, QStringList{v.Browser()->DocumentUrl().toString()});
    EXPECT_TRUE(r.unanswered.isEmpty());
    EXPECT_TRUE(r.blocked.isEmpty());
    EXPECT_EQ(r.notKept, 0);
}

TEST(PreviewMemory, ABodyPastItsBoundIsShownCutWithANotice)
{
    // Sixteen megabytes of paragraphs: the engine would take well over a
    // gigabyte to lay them all out.
    WebView v;
    QByteArray html = "<!DOCTYPE html><html><head><title>long</title></head><body>";
    // Numbered paragraphs are added until the body reaches 16 MiB.
    for (int i = 0; html.size() < 16 * kMiB; ++i)
        html += "<p>paragraph " + QByteArray::number(i) + " lorem ipsum dolor sit amet</p>";
    const QString doc = WriteFile(v.dir.filePath("long.mht"), MimeDocument(html + "</body></html>", "", {}));
    qint64 stall = 0;
    const qint64 growth = PeakGrowthWhileShown(v, doc, 1024 * kMiB, nullptr, &stall);
    EXPECT_LT(growth, 500 * kMiB) << growth / kMiB << " MiB";
    EXPECT_LT(stall, 1000);

    v.view.ShowPage(doc);
    ASSERT_TRUE(v.WaitLoaded());
    const std::shared_ptr<const PreviewDocument> shown = v.view.GetBodyDlg()->HtmlDocument();
    EXPECT_TRUE(shown->Truncated());
    EXPECT_LE(shown->Text().size(), kPreviewHtmlChars);
    // The body is cut after a whole tag, so the kept text ends with "</p>".
    EXPECT_TRUE(shown->Text().endsWith("</p>")) << "cut before a tag, not inside one";
    const QString text = v.PageText();
    EXPECT_TRUE(text.startsWith("[The rest of this body is not shown")) << text.left(200).toStdString();
    // Early paragraphs remain, while paragraph 300000, far past the cut, does not.
    EXPECT_TRUE(text.contains("paragraph 1000 "));
    EXPECT_FALSE(text.contains("paragraph 300000 "));
    // The title from the head survives the cut.
    EXPECT_EQ(v.Browser()->page()->title(), "long");
}

TEST(PreviewMemory, AnInlineSvgCannotMultiplyWhatItDraws)
{
    // Eight levels of ten <use> each: a hundred million rectangles from a
    // few kilobytes.
    WebView v;
    // Level 0 is one rectangle, and each of the eight levels uses the previous one ten times: 10^8
    // rectangles.
    QByteArray svg = "<svg width=\"50\" height=\"50\"><defs><g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>";
    for (int level = 1; level <= 8; ++level) {
        svg += "<g id=\"l" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 10; ++i)
            svg += "<use href=\"#l" + QByteArray::number(level - 1) + "\" x=\"" + QByteArray::number(i) + "\"/>";
        svg += "</g>";
    }
    // The top-level use is written in upper case, yet the assertion below expects no use elements
    // at all.
    svg += "</defs><USE href=\"#l8\"/></svg>";
    const QString doc = WriteFile(v.dir.filePath("use.mht"),
                                  MimeDocument("<html><body><p>drawing</p>" + svg + "</body></html>", "", {}));
    qint64 stall = 0;
    const qint64 growth = PeakGrowthWhileShown(v, doc, 1024 * kMiB, nullptr, &stall);
    EXPECT_LT(growth, 300 * kMiB) << growth / kMiB << " MiB";
    EXPECT_LT(stall, 1000);
    v.view.ShowPage(doc);
    ASSERT_TRUE(v.WaitLoaded());
    // The page process is still running after the drawing.
    EXPECT_FALSE(v.Browser()->PageEnded());
    EXPECT_EQ(v.Script("document.getElementsByTagName('use').length").toInt(), 0);
    // Only level 0's single rectangle remains in the document.
    EXPECT_EQ(v.Script("document.getElementsByTagName('rect').length").toInt(), 1);

    // The same drawing as a picture the body names is not served.
    QByteArray picture = svg;
    // An SVG served as an image/svg+xml part needs its namespace declaration.
    picture.replace("<svg ", "<svg xmlns=\"http://www.w3.org/2000/svg\" ");
    // A multipart/related document built by hand: an HTML part naming the SVG part by its
    // Content-ID.
    const QString named = WriteFile(v.dir.filePath("usepicture.mht"),
                                    "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"XX\"\r\n\r\n"
                                    "--XX\r\nContent-Type: text/html\r\n\r\n<img id=\"pic\" src=\"cid:bomb@fixture\" "
                                    "width=\"50\" height=\"50\">\r\n--XX\r\nContent-Type: image/svg+xml\r\n"
                                    "Content-ID: <bomb@fixture>\r\n\r\n" +
                                        picture + "\r\n--XX--\r\n");
    HtmlViewerRecord r;
    const qint64 pictureGrowth = PeakGrowthWhileShown(v, named, 1024 * kMiB, &r);
    EXPECT_LT(pictureGrowth, 300 * kMiB) << pictureGrowth / kMiB << " MiB";
    // The SVG part is the only address recorded, and it was left unanswered.
    EXPECT_EQ(r.unanswered, QStringList{"cid:bomb@fixture"});
}

TEST(PreviewMemory, PageProcessesRunUnderAMemoryLimitThatEndsThePageNotTheProgram)
{
    WebView v;
    v.view.ShowPage(WriteFile(v.dir.filePath("first.mht"), MimeDocument("<p>first</p>", "", {})));
    ASSERT_TRUE(v.WaitLoaded());
    const qint64 pid = v.Browser()->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    rlimit data{};
    // prlimit with a null new limit only reads the page process's current data limit.
    ASSERT_EQ(::prlimit(pid_t(pid), RLIMIT_DATA, nullptr, &data), 0);
    EXPECT_EQ(qint64(data.rlim_cur), kHtmlViewerPageMemory);
    EXPECT_EQ(qint64(data.rlim_max), kHtmlViewerPageMemory);
    // So does the zygote it was forked from, for every page process after it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    // In /proc/<pid>/stat the command name sits in parentheses and may hold spaces, so fields are
    // split after the last ')' and the space that follows. For "1234 (name) S 1200 …" this gives
    // "S", then the parent id "1200".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    ASSERT_GE(fields.size(), 2);
    rlimit zygote{};
    ASSERT_EQ(::prlimit(pid_t(fields[1].toLongLong()), RLIMIT_DATA, nullptr, &zygote), 0);
    EXPECT_EQ(qint64(zygote.rlim_cur), kHtmlViewerPageMemory);

    // The page process ends (as it does when its memory runs out): a notice
    // stands in for the page, and the next item shows as ever.
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    // Waits until the browser has seen the process end and the body dialog shows a page again.
    ASSERT_TRUE(WaitUntil([&] { return v.Browser()->PageEnded() && v.view.GetBodyDlg()->PageShown(); }));
    ASSERT_TRUE(v.WaitLoaded());
    EXPECT_TRUE(v.PageText().contains("not shown: it needs more memory than the preview gives it"));
    v.view.ShowPage(WriteFile(v.dir.filePath("next.mht"), MimeDocument("<p>next</p>", "", {})));
    ASSERT_TRUE(v.WaitLoaded());
    EXPECT_FALSE(v.Browser()->PageEnded());
    EXPECT_EQ(v.PageText().trimmed(), "next");
    // The next page runs in a new page process, and it carries the same limit.
    const qint64 next = v.Browser()->page()->renderProcessPid();
    ASSERT_EQ(::prlimit(pid_t(next), RLIMIT_DATA, nullptr, &data), 0);
    EXPECT_EQ(qint64(data.rlim_cur), kHtmlViewerPageMemory);
}
