// The preview pane without the HTML engine: layout, header painting,
// attachments, what ShowPage makes of files that are no HTML, body decoding,
// the document's parts, and the RTF viewer. (The HTML viewer itself is tested
// in tests/app/web.)
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>
#include <time.h>

#include "app/preview_document.h"
#include "app/preview_view.h"
#include "app/rtf_document.h"
#include "app/shown_text.h"
#include "app/strings.h"
#include "app_test_support.h"
#include "writers/mime_message.h"

namespace {

// A view whose page folder holds no status page, so nothing starts the HTML
// engine.
struct PlainView {
    // The page folder needs the trailing separator. The 600 x 400 size is what the coordinates in
    // the layout and paint tests are measured against.
    PlainView() : view(dir.path() + "/") { view.resize(600, 400); }
    // Declared before `view` because members are built in declaration order: the view's
    // constructor reads `dir.path()`, and the folder is destroyed only after the view.
    QTemporaryDir dir;
    CZephrinMailPreviewView view;
};

}  // namespace

TEST(PreviewLayout, TableOfKindsSizesAndRows)
{
    // Each row gives what `LayoutPanes` returns for a full-page flag, an attachments flag, an item
    // kind and a pane size. With a 14-pixel margin a 600 x 400 pane gives a 572 x 372 body. Kinds
    // 7, 8, 9 and 11 split at x = 307: the details take 307 - 14 = 293 and the body 586 - 307 =
    // 279. The attachments row pushes the body top from 130 to 131. A 20 x 50 pane clamps widths
    // and heights to zero instead of going negative.
    struct Case {
        const char* name;
        bool fullPage, withAtt;
        int kind, cx, cy;
        QRect body, attachments, details;
    } cases[] = {
        {"status page fills the pane", true, false, 7, 600, 400, QRect(14, 14, 572, 372), QRect(), QRect()},
        {"status page ignores the row", true, true, 0, 600, 400, QRect(14, 14, 572, 372), QRect(), QRect()},
        {"mail without attachments", false, false, 0, 600, 400, QRect(14, 130, 572, 256), QRect(),
         QRect(14, 110, 0, 276)},
        {"mail with attachments", false, true, 1, 600, 400, QRect(14, 131, 572, 255), QRect(114, 75, 472, 35),
         QRect(14, 131, 0, 255)},
        {"task with attachments", false, true, 7, 600, 400, QRect(307, 131, 279, 255), QRect(114, 75, 472, 35),
         QRect(14, 131, 293, 255)},
        {"appointment without, odd width", false, false, 8, 601, 400, QRect(307, 130, 280, 256), QRect(),
         QRect(14, 110, 293, 276)},
        {"distribution list splits", false, false, 11, 600, 400, QRect(307, 130, 279, 256), QRect(),
         QRect(14, 110, 293, 276)},
        {"sticky note does not split", false, false, 10, 600, 400, QRect(14, 130, 572, 256), QRect(),
         QRect(14, 110, 0, 276)},
        {"unknown kind -1 does not split", false, false, -1, 600, 400, QRect(14, 130, 572, 256), QRect(),
         QRect(14, 110, 0, 276)},
        {"tiny pane clamps to zero", false, true, 9, 20, 50, QRect(17, 131, 0, 0), QRect(114, 75, 0, 35),
         QRect(14, 131, 3, 0)},
        {"tiny status page", true, false, 0, 10, 10, QRect(14, 14, 0, 0), QRect(), QRect()},
    };
    for (const Case& c : cases) {
        const PreviewLayout l = CZephrinMailPreviewView::LayoutPanes(c.fullPage, c.withAtt, c.kind, c.cx, c.cy);
        EXPECT_EQ(l.body, c.body) << c.name;
        EXPECT_EQ(l.attachments, c.attachments) << c.name;
        EXPECT_EQ(l.details, c.details) << c.name;
    }
}

TEST(PreviewPaint, FrameColourAndSeparatorByKindAndAttachments)
{
    PlainView v;
    const QString doc = WriteFile(v.dir.filePath("Body.txt"), "text");
    struct Case {
        int kind;
        bool attachments;
        QRgb frame;
    } cases[] = {
        {7, true, qRgb(0xFF, 0x55, 0x55)},                                        // task: red
        {7, false, qRgb(0xFF, 0x55, 0x55)},  {8, false, qRgb(0x50, 0x50, 0xFF)},  // appointment: blue
        {9, true, qRgb(0xFF, 0xBF, 0x80)},                                        // contact: amber
        {6, false, qRgb(0x00, 0x80, 0x00)},                                       // journal: green
        {10, false, qRgb(0xFF, 0xFF, 0x80)},                                      // sticky note: yellow
        {-1, false, qRgb(0x85, 0x85, 0x85)}, {1, true, qRgb(0x85, 0x85, 0x85)},  {11, false, qRgb(0x85, 0x85, 0x85)},
    };
    // Pixels are sampled just inside each of the four edges for the frame colour, at (7, 7) for
    // the black outline, and at (10, 100) for the white inside. The grey separator sits at y = 115
    // with an attachments row and at y = 95 without one, and must be absent at the other height.
    const QRgb separator = qRgb(0xC0, 0xC0, 0xC0);
    for (const Case& c : cases) {
        v.view.SetHeader("Sender", "Subject", c.kind);
        // `ShowPage` follows `SetHeader` so the pane leaves full-page mode before the attachments
        // row is set.
        v.view.ShowPage(doc);
        v.view.ShowAttachments(c.attachments ? QStringList{"a.txt"} : QStringList{});
        const QImage shot = v.view.grab().toImage();
        for (QPoint p : {QPoint(3, 200), QPoint(300, 3), QPoint(596, 200), QPoint(300, 396)})
            EXPECT_EQ(shot.pixel(p), c.frame) << "kind " << c.kind << " at " << p.x() << "," << p.y();
        EXPECT_EQ(shot.pixel(7, 7), qRgb(0, 0, 0)) << "outline";
        EXPECT_EQ(shot.pixel(10, 100), qRgb(255, 255, 255)) << "inside";
        const int lineY = c.attachments ? 115 : 95;
        const int otherY = c.attachments ? 95 : 115;
        EXPECT_EQ(shot.pixel(300, lineY), separator) << "kind " << c.kind;
        EXPECT_NE(shot.pixel(300, otherY), separator) << "kind " << c.kind;
        EXPECT_EQ(v.view.AttachmentsShown(), c.attachments);
    }
}

TEST(PreviewPaint, LongHeaderTextsStayInTheirBoxes)
{
    PlainView v;
    v.view.ShowPage(WriteFile(v.dir.filePath("Body.txt"), "text"));
    // Each header text is 300 characters, far more than its box can hold, so each must be cut to
    // its box.
    v.view.SetHeader(QString(300, QLatin1Char('F')), QString(300, QLatin1Char('S')), 0);
    v.view.SetTo(QString(300, QLatin1Char('W')));
    v.view.SetDate("Mon 01/02/2021 10:00 AM");
    const QImage shot = v.view.grab().toImage();
    // Nothing drawn right of R - 21, nor between the header lines and the separator.
    for (int y = 20; y < 95; ++y) {
        for (int x = 580; x < 592; ++x)
            ASSERT_EQ(shot.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    }
    // Row 90 lies between the last header line and the separator at 95, across the whole inner
    // width from 14 to 585.
    for (int x = 14; x < 586; ++x)
        ASSERT_EQ(shot.pixel(x, 90), qRgb(255, 255, 255)) << x;
    // Each line has ink: subject, From and Date, To.
    auto ink = [&shot](int top, int left, int right) {
        for (int y = top; y < top + 14; ++y)
            for (int x = left; x < right; ++x)
                if (qGray(shot.pixel(x, y)) < 128)
                    return true;
        return false;
    };
    EXPECT_TRUE(ink(21, 21, 579));
    // From and Date share the row at y = 41, split at x = 379. The To line starts further right,
    // at 51, after its label.
    EXPECT_TRUE(ink(41, 21, 379));
    EXPECT_TRUE(ink(41, 379, 579));
    EXPECT_TRUE(ink(60, 51, 579));
}

TEST(PreviewView, AttachmentNamesWithMsgAndInReverseOrder)
{
    PlainView v;
    v.view.SetHeader("a", "b", 7);
    // A name with no dot gets ".msg" appended, and a leading dot counts as a dot. The list then
    // shows the names in reverse order, as the expected list checks.
    v.view.ShowAttachments({"A.txt", "B", "C.ods", ".hidden", "no dot"});
    QStringList shown;
    for (int i = 0; i < v.view.AttachmentList()->count(); ++i)
        shown << v.view.AttachmentList()->item(i)->text();
    EXPECT_EQ(shown, (QStringList{"no dot.msg", ".hidden", "C.ods", "B.msg", "A.txt"}));
    EXPECT_FALSE(v.view.AttachmentList()->item(0)->icon().isNull());
    // (full page still: the row waits for the item's body)
    v.view.ShowPage(WriteFile(v.dir.filePath("x.txt")));
    EXPECT_TRUE(v.view.AttachmentsShown());
    // These are the same coordinates as the attachments rectangle in the 600 x 400 layout table.
    EXPECT_EQ(v.view.AttachmentList()->geometry(), QRect(114, 75, 472, 35));
    // A new header drops the row; an empty list keeps it dropped.
    v.view.SetHeader("a", "b", 7);
    EXPECT_FALSE(v.view.AttachmentsShown());
    v.view.ShowAttachments({});
    EXPECT_FALSE(v.view.AttachmentsShown());
    EXPECT_EQ(v.view.AttachmentList()->count(), 0);
    // A dropped row is laid out with zero size, not merely left empty.
    EXPECT_EQ(v.view.AttachmentList()->geometry().size(), QSize(0, 0));
}

TEST(PreviewView, ShowPageOfFilesThatAreNotHtml)
{
    PlainView v;
    QTemporaryDir dir;
    // Capitals in folder and name: the file is opened as named.
    const QString folder = dir.filePath("TempBkp/{9F3A}");
    // The bytes are UTF-16LE with no byte order mark. They must still be sniffed and decoded to
    // "Hi é", in the text viewer and not full page.
    const QString utf16 = WriteFile(folder + "/Body.TXT", QByteArray("H\0i\0 \0\xe9\0", 8));
    v.view.ShowPage(utf16);
    EXPECT_FALSE(v.view.FullPage());
    EXPECT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Text);
    EXPECT_EQ(v.view.GetBodyDlg()->Text(), QString::fromUtf8("Hi é"));
    EXPECT_EQ(v.view.PagePath(), utf16);

    // A MIME document with a plain body: the body in the text box, as text.
    const QString mht = WriteFile(
        folder + "/{A1}.mht", "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                              "--b\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n\r\n<b>not bold</b> =C3=A9\r\n--b--\r\n");
    v.view.ShowPage(mht);
    EXPECT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Text);
    // The quoted-printable `=C3=A9` is decoded to é, and the tags stay literal because the part is
    // text/plain.
    EXPECT_EQ(v.view.GetBodyDlg()->Text(), QString::fromUtf8("<b>not bold</b> é"));

    // Transport headers longer than the sniffing window still make a document.
    const QByteArray longHeaders =
        QByteArray("Received: from a.example.invalid by b.example.invalid\r\n").repeated(2000) +
        "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nlong-headed body";
    v.view.ShowPage(WriteFile(folder + "/{A2}.mht", longHeaders));
    EXPECT_EQ(v.view.GetBodyDlg()->Text(), "long-headed body");

    // A missing file: an empty page, not the previous body.
    v.view.ShowPage(folder + "/missing.mht");
    EXPECT_EQ(v.view.GetBodyDlg()->Text(), QString());
    EXPECT_EQ(v.view.GetBodyDlg()->Shown(), CPreviewBodyDlg::Viewer::Text);

    // Status page names: after a folder part only, in any case.
    v.view.ShowPage(folder + "/PROGRESS.HTML");
    EXPECT_TRUE(v.view.FullPage());
    v.view.ShowPage("progress.html");
    EXPECT_FALSE(v.view.FullPage());
    v.view.ShowPage(folder + "/SelFolder.mht");
    EXPECT_TRUE(v.view.FullPage());
    EXPECT_EQ(v.view.PagePath(), folder + "/SelFolder.mht");
}

TEST(PreviewView, ClearBodyAndTheTextsTheFrameShows)
{
    PlainView v;
    v.view.ShowPage(WriteFile(v.dir.filePath("b.txt"), "old body"));
    v.view.ShowAttachments({"x.doc"});
    v.view.SetItemDetails("START TIME : x\r\n");
    // One call empties the body, the attachment list and the details box together.
    v.view.ClearBody();
    EXPECT_EQ(v.view.GetBodyDlg()->Text(), QString());
    EXPECT_EQ(v.view.AttachmentList()->count(), 0);
    EXPECT_EQ(v.view.DetailsBox()->toPlainText(), QString());
    // `ShowText` shows markup as literal characters and never switches to the browser viewer.
    v.view.GetBodyDlg()->ShowText("<b>plain</b>");
    EXPECT_EQ(v.view.GetBodyDlg()->Text(), "<b>plain</b>");
    EXPECT_FALSE(v.view.GetBodyDlg()->BrowserShown());
}

TEST(PreviewDecoding, CharsetsLabelsAndSniffing)
{
    // Ten bytes of UTF-16LE without a mark, used both bare and behind a mark.
    const QByteArray utf16 = QByteArray("D\0o\0c\0 \0\xe9\0", 10);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* label;
        bool html;
        QString text;
    } cases[] = {
        {"UTF-16LE labelled utf-8 is sniffed", utf16, "utf-8", false, QString::fromUtf8("Doc é")},
        {"UTF-16LE with its mark", "\xff\xfe" + utf16, "", false, QString::fromUtf8("Doc é")},
        {"UTF-16BE with its mark", QByteArray("\xfe\xff\0A\0\xe9", 6), "", false, QString::fromUtf8("Aé")},
        {"UTF-8 mark wins over the label", "\xef\xbb\xbf\xc3\xa9", "windows-1252", false, QString::fromUtf8("é")},
        {"label", "\xe9", "iso-8859-1", false, QString::fromUtf8("é")},
        {"quoted label, other case", "\xcf\xf0", "\"Windows-1251\"", false, QString::fromUtf8("Пр")},
        {"label before meta", "<meta charset=windows-1251>\xe9", "iso-8859-2", true,
         QString::fromUtf8("<meta charset=windows-1251>é")},
        {"meta when no label", "<meta charset=windows-1252><p>\xe9", "", true,
         QString::fromUtf8("<meta charset=windows-1252><p>é")},
        {"http-equiv meta", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">\xf0", "", true,
         QString::fromUtf8("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">П")},
        {"meta ignored for plain text", "<meta charset=koi8-r>\xc3\xa9", "", false,
         QString::fromUtf8("<meta charset=koi8-r>é")},
        {"valid UTF-8 without label", "caf\xc3\xa9", "", false, QString::fromUtf8("café")},
        {"windows-1252 at last", "caf\xe9 \x80", "", false, QString::fromUtf8("café €")},
        {"utf-8 label on 8-bit bytes", "caf\xe9", "utf-8", false, QString::fromUtf8("café")},
        {"us-ascii label on 8-bit bytes", "caf\xe9", "us-ascii", false, QString::fromUtf8("café")},
        {"unknown label falls through", "caf\xc3\xa9", "x-no-such-charset", false, QString::fromUtf8("café")},
        {"text ends at NUL", QByteArray("one\0two", 7), "", false, QStringLiteral("one")},
        {"empty", "", "utf-8", true, QString()},
    };
    // The rows fix the order of choice. A byte order mark wins over any label, and a label wins
    // over a meta charset. A meta charset counts only when `html` is true. Next comes valid UTF-8,
    // and last windows-1252, which is why byte 0x80 comes out as €. A utf-8 or us-ascii label on
    // bytes that are not valid in it, or a label that names no known charset, falls through to the
    // later steps. Decoding stops at the first NUL.
    for (const Case& c : cases)
        EXPECT_EQ(DecodeBodyText(c.bytes, QString::fromLatin1(c.label), c.html), c.text) << c.name;
}

TEST(PreviewDecoding, MimeHeadersAndServedTypes)
{
    // A header block passes only with a MIME field (MIME-Version or Content-Type, in any case).
    // Folded lines and bare LF endings are allowed. Markup, a prose first line, or no MIME field
    // at all fails.
    EXPECT_TRUE(LooksLikeMimeHeaders("From: a\r\nMIME-Version: 1.0\r\n\r\nbody"));
    EXPECT_TRUE(LooksLikeMimeHeaders("Received: x\r\n  folded\r\ncontent-type: text/plain\n\nbody"));
    EXPECT_FALSE(LooksLikeMimeHeaders("Subject: looks like a header\r\n\r\nbut no MIME field"));
    EXPECT_FALSE(LooksLikeMimeHeaders("<html><body>Content-Type: text/html</body></html>"));
    EXPECT_FALSE(LooksLikeMimeHeaders("Dear John,\r\nContent-Type: x\r\n\r\n"));
    EXPECT_FALSE(LooksLikeMimeHeaders(""));
    // A window that ends inside a long header block, even mid-line.
    const QByteArray received = QByteArray("Received: from a.example.invalid by b.example.invalid\r\n").repeated(200);
    // 200 Received lines are 11,000 bytes. With the second argument true, a block of header lines
    // that runs to the end of the window passes even without a MIME field and with a cut last
    // line. With false it does not. A line that is not a header fails either way.
    EXPECT_TRUE(LooksLikeMimeHeaders(received + "Rece", true));
    EXPECT_FALSE(LooksLikeMimeHeaders(received + "Rece", false));
    EXPECT_FALSE(LooksLikeMimeHeaders(received + "not a header line\r\n", true));

    const QByteArray png = PngBytes(2, Qt::red);
    // Recognised image bytes override the label, even an octet-stream or text/html one.
    EXPECT_EQ(ServedMediaType(png, "application/octet-stream"), "image/png");
    EXPECT_EQ(ServedMediaType(QByteArray("\xff\xd8\xff\xc0\0\x11\x08\0\x10\0\x10", 11), ""), "image/jpeg");
    EXPECT_EQ(ServedMediaType(QByteArray("GIF89a\x10\0\x10\0\0\0\0\x3b", 14), "text/html"), "image/gif");
    // A style sheet label loses its parameters. "BMW" text labelled text/css stays a style sheet,
    // so the two letters "BM" alone do not make a bitmap.
    EXPECT_EQ(ServedMediaType("body{}", "text/css; charset=utf-8"), "text/css");
    EXPECT_EQ(ServedMediaType(QByteArray("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x10\0\0\0\x10\0\0\0", 26), ""),
              "image/bmp");
    EXPECT_EQ(ServedMediaType("BMW { color: red }", "text/css"), "text/css");
    EXPECT_EQ(ServedMediaType("<svg/>", "image/svg+xml"), "image/svg+xml");
    // HTML and program bytes are served as nothing.
    EXPECT_EQ(ServedMediaType("<html>", "text/html"), "");
    EXPECT_EQ(ServedMediaType("MZ", "application/octet-stream"), "");
}

TEST(PreviewDocument, HtmlCutWithoutATagNearTheBoundKeepsCharactersWhole)
{
    // U+1F600 as its surrogate pair, straddling the bound.
    const QString html =
        QString(kPreviewHtmlChars - 1, QLatin1Char('a')) + QString::fromUtf16(u"\U0001F600") + QStringLiteral("tail");
    const std::shared_ptr<PreviewDocument> doc = PreviewDocument::FromHtml(html);
    EXPECT_TRUE(doc->Truncated());
    EXPECT_EQ(doc->Text().size(), kPreviewHtmlChars - 1);
    EXPECT_FALSE(doc->Text().back().isHighSurrogate());
}

TEST(PreviewDocument, BodyChoiceAndPartsByReference)
{
    QTemporaryDir dir;
    const QByteArray png = PngBytes(2, Qt::red);
    MimeMessage message;
    MimeEntity mixed = MimeEntity::Multipart("mixed");
    MimeEntity plain = MimeEntity::BytesLeaf("text/plain", "plain first", MimeEncoding::QuotedPrintable);
    MimeEntity related = MimeEntity::Multipart("related");
    MimeEntity html = MimeEntity::BytesLeaf("text/html", "<img src=\"cid:Pic@X\">", MimeEncoding::QuotedPrintable);
    html.SetContentTypeParameter("charset", "utf-8");
    // Labelled octet-stream, yet expected to be found as image/png from its bytes.
    MimeEntity pic = MimeEntity::BytesLeaf("application/octet-stream", png, MimeEncoding::Base64);
    pic.SetContentId("<Pic@X>");
    pic.SetFileName("pic.png", true);
    MimeEntity byName =
        MimeEntity::BytesLeaf("image/gif", QByteArray("GIF89a\x10\0\x10\0\0\0\0\x3b", 14), MimeEncoding::Base64);
    byName.SetFileName("named.gif", false);
    MimeEntity exe = MimeEntity::BytesLeaf("application/octet-stream", "MZ-program", MimeEncoding::Base64);
    exe.SetContentId("prog@x");
    // One byte more than `kPreviewPartCap`, so it is never handed out.
    MimeEntity big = MimeEntity::BytesLeaf("image/png", QByteArray(kPreviewPartCap + 1, 'x'), MimeEncoding::Base64);
    big.SetContentId("big@x");
    related.Append(html);
    related.Append(pic);
    mixed.Append(plain);
    mixed.Append(related);
    mixed.Append(byName);
    mixed.Append(exe);
    mixed.Append(big);
    message.SetRoot(mixed);
    const QString path = dir.filePath("Doc.mht");
    ASSERT_TRUE(message.WriteToFile(path));

    const auto doc = PreviewDocument::Open(path);
    // The first HTML leaf wins over an earlier plain one.
    ASSERT_EQ(doc->kind(), PreviewDocument::Kind::Html);
    EXPECT_EQ(doc->Text(), "<img src=\"cid:Pic@X\">");
    // The parts stay readable after the working folder is emptied.
    QDir(dir.path()).removeRecursively();

    QByteArray content, type;
    struct Ref {
        const char* reference;
        bool cid;
        bool found;
        const char* type;
    } refs[] = {
        {"Pic@X", true, true, "image/png"},       // Content-ID as written
        {"<pic@x>", true, true, "image/png"},     // brackets, other case
        {"pic.png", true, true, "image/png"},     // by file name
        {"named.gif", false, true, "image/gif"},  // a relative location by file name
        {"prog@x", true, false, ""},              // neither image nor style sheet
        {"big@x", true, false, ""},               // over the cap
        {"nothing@x", true, false, ""},
        {"etc/passwd", false, false, ""},  // no folder files for a message
    };
    for (const Ref& r : refs) {
        content.clear();
        EXPECT_EQ(doc->FindPart(r.reference, r.cid, &content, &type), r.found) << r.reference;
        if (r.found) {
            EXPECT_EQ(type, r.type) << r.reference;
            EXPECT_FALSE(content.isEmpty());
        }
    }
    // The content handed out is the decoded bytes, not the Base64 text of the message.
    ASSERT_TRUE(doc->FindPart("Pic@X", true, &content, &type));
    EXPECT_EQ(content, png);
}

// Decoded parts are kept up to what the viewer hands out for one document;
// past that, a part is still found but decoded afresh on each request, so a
// page naming many large parts cannot make the cache grow without end.
TEST(PreviewDocument, KeptPartsStopAtTheServedCap)
{
    QTemporaryDir dir;
    // Two parts make 6/8 of `kPreviewServedCap`. A third would make 9/8, which is over it.
    const qint64 partSize = kPreviewServedCap * 3 / 8;  // two fit, the third does not
    MimeMessage message;
    MimeEntity related = MimeEntity::Multipart("related");
    related.Append(MimeEntity::BytesLeaf("text/html", "<img src=\"cid:p0@x\">", MimeEncoding::QuotedPrintable));
    for (int i = 0; i < 3; ++i) {
        QByteArray bytes = PngBytes(2, Qt::red);
        // The PNG header is kept at the front and zeros pad each part to exactly `partSize`, so
        // every part is sniffed as image/png.
        bytes.append(QByteArray(partSize - bytes.size(), '\0'));
        MimeEntity part = MimeEntity::BytesLeaf("image/png", bytes, MimeEncoding::Base64);
        part.SetContentId(QStringLiteral("p%1@x").arg(i));
        related.Append(part);
    }
    message.SetRoot(related);
    const QString path = dir.filePath("Parts.mht");
    ASSERT_TRUE(message.WriteToFile(path));
    const auto doc = PreviewDocument::Open(path);
    ASSERT_EQ(doc->kind(), PreviewDocument::Kind::Html);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString id = QStringLiteral("p%1@x").arg(i);
        QByteArray first, again, type;
        // Asking twice for the same part lets the test compare the two byte arrays it receives.
        ASSERT_TRUE(doc->FindPart(id, true, &first, &type));
        ASSERT_TRUE(doc->FindPart(id, true, &again, &type));
        EXPECT_EQ(first.size(), partSize);
        EXPECT_EQ(type, "image/png");
        // A kept part is handed out as the same bytes, a part past the cap as a new copy.
        EXPECT_EQ(first.isSharedWith(again), i < 2);
    }
}

TEST(PreviewDocument, DeepNestingIsNotWalkedAndStatusPagesStayInTheirFolder)
{
    QTemporaryDir dir;
    // A body below the depth limit is not found.
    QByteArray deep = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Two levels past the limit, so the text/html leaf sits deeper than `kPreviewMimeDepth`
    // allows.
    const int levels = kPreviewMimeDepth + 2;
    // Each level opens the next boundary inside the previous one. b0 holds b1, and so on down to
    // b(levels - 1), which holds the HTML leaf. The closing loop then ends them innermost first.
    for (int i = 1; i < levels; ++i)
        deep += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                QByteArray::number(i) + "\r\n\r\n";
    deep += "--b" + QByteArray::number(levels - 1) + "\r\nContent-Type: text/html\r\n\r\n<p>deep</p>\r\n";
    for (int i = levels - 1; i >= 0; --i)
        deep += "--b" + QByteArray::number(i) + "--\r\n";
    const auto deepDoc = PreviewDocument::Open(WriteFile(dir.filePath("deep.mht"), deep));
    EXPECT_EQ(deepDoc->kind(), PreviewDocument::Kind::Empty);

    // A body beside 200,000 nested multiparts opens at once.
    QByteArray hostile = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=top\r\n\r\n"
                         "--top\r\nContent-Type: text/html\r\n\r\n<p>shown</p>\r\n"
                         "--top\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    const int nested = 200000;
    for (int i = 1; i < nested; ++i)
        hostile += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                   QByteArray::number(i) + "\r\n\r\n";
    for (int i = nested - 1; i >= 0; --i)
        hostile += "--b" + QByteArray::number(i) + "--\r\n";
    hostile += "--top--\r\n";
    const QString hostileFile = WriteFile(dir.filePath("hostile.mht"), hostile);
    // (Without a bound on the nesting, several seconds.)
    const qint64 start = ThreadCpuMs();
    const auto shown = PreviewDocument::Open(hostileFile);
    // The time bound covers opening and choosing the body, measured as a `ThreadCpuMs` difference.
    EXPECT_LT(ThreadCpuMs() - start, 1000);
    EXPECT_EQ(shown->kind(), PreviewDocument::Kind::Html);
    EXPECT_EQ(shown->Text().trimmed(), "<p>shown</p>");

    const QString pages = dir.filePath("pages");
    // The status page names an image beside it in the same folder. A file outside the folder and a
    // link to it are made as well.
    WriteFile(pages + "/progress.html", "<img src=\"pic.png\">");
    WriteFile(pages + "/pic.png", PngBytes(3, Qt::blue));
    WriteFile(dir.filePath("outside.png"), PngBytes(3, Qt::green));
    QFile::link(dir.filePath("outside.png"), pages + "/link.png");
    const auto page = PreviewDocument::Open(pages + "/progress.html", true);
    ASSERT_EQ(page->kind(), PreviewDocument::Kind::Html);
    QByteArray content, type;
    EXPECT_TRUE(page->FindPart("pic.png", false, &content, &type));
    EXPECT_EQ(type, "image/png");
    // Paths are refused when they climb out of the folder, even when they first go down into a
    // sub-folder, and when they pass through a symbolic link. The page's own file and an empty
    // reference are refused too.
    for (const char* outside : {"../outside.png", "link.png", "sub/../../outside.png", "progress.html", ""})
        EXPECT_FALSE(page->FindPart(outside, false, &content, &type)) << outside;
    // Without the status-page permission the folder is closed.
    EXPECT_FALSE(PreviewDocument::Open(pages + "/progress.html")->FindPart("pic.png", false, &content, &type));
}

// ------------------------------------------------------------------ RTF

namespace {

// The format of the fragment that holds the text.
QTextCharFormat FormatOf(const QTextDocument& doc, const QString& text)
{
    // Walks every block and each fragment in it, and returns the first fragment whose text
    // contains `text`. Because the search is by substring, the checked words must be unique within
    // the document.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
        }
    }
    // Records a failure but returns a default format, so the caller's checks fail instead of
    // reading an invalid fragment.
    ADD_FAILURE() << "no fragment holds " << text.toStdString();
    return QTextCharFormat();
}

}  // namespace

TEST(RtfViewer, FormattingOfSmallDocuments)
{
    QTextDocument doc;
    FillRtfDocument(&doc,
                    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
                    "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                    "\\f0\\fs20 plain {\\b bold} {\\i italic} {\\ul under}{\\ulw words\\ul0  off} {\\strike gone} "
                    "{\\cf1 red} {\\highlight2 marked} {\\fs40 big} {\\f1 mono} \\b strong\\b0  after\\par"
                    "\\qc centered\\par\\pard left\\line next\\tab col\\par"
                    "{\\b\\i\\plain reset}}");
    // Font sizes are in half points: `\fs20` is 10 points and `\fs40` is 20. `\cf1` and
    // `\highlight2` index the colour table, whose first entry is empty, so 1 is red and 2 is blue.
    // `\plain` drops bold and italic set earlier in its group.
    struct Check {
        const char* text;
        std::function<bool(const QTextCharFormat&)> ok;
    } checks[] = {
        {"plain",
         [](const QTextCharFormat& f) {
             return f.fontWeight() == QFont::Normal && !f.fontItalic() && f.fontPointSize() == 10;
         }},
        {"bold", [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Bold; }},
        {"italic", [](const QTextCharFormat& f) { return f.fontItalic() && f.fontWeight() == QFont::Normal; }},
        {"under", [](const QTextCharFormat& f) { return f.fontUnderline(); }},
        {"words", [](const QTextCharFormat& f) { return f.fontUnderline(); }},
        {" off", [](const QTextCharFormat& f) { return !f.fontUnderline(); }},
        {"gone", [](const QTextCharFormat& f) { return f.fontStrikeOut(); }},
        {"red", [](const QTextCharFormat& f) { return f.foreground().color() == QColor(255, 0, 0); }},
        {"marked", [](const QTextCharFormat& f) { return f.background().color() == QColor(0, 0, 255); }},
        {"big", [](const QTextCharFormat& f) { return f.fontPointSize() == 20; }},
        {"mono",
         [](const QTextCharFormat& f) { return f.fontFamilies().toStringList() == QStringList{"Courier New"}; }},
        {"strong", [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Bold; }},
        {"after", [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Normal && !f.foreground().style(); }},
        {"reset", [](const QTextCharFormat& f) { return f.fontWeight() == QFont::Normal && !f.fontItalic(); }},
    };
    for (const Check& c : checks)
        EXPECT_TRUE(c.ok(FormatOf(doc, c.text))) << c.text;
    // `\deff0` makes Arial the font of text that names no font.
    EXPECT_EQ(FormatOf(doc, "plain").fontFamilies().toStringList(), QStringList{"Arial"});

    QStringList blocks;
    std::vector<Qt::Alignment> alignments;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        blocks << b.text();
        alignments.push_back(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask);
    }
    // The three `\par` close three paragraphs, and the last group makes a fourth. `\line` stays
    // inside its paragraph as `QChar::LineSeparator`, and `\tab` becomes a tab. "underwords" has
    // no blank because the two groups touch.
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[0], "plain bold italic underwords off gone red marked big mono strong after");
    EXPECT_EQ(blocks[1], "centered");
    EXPECT_EQ(alignments[1], Qt::AlignHCenter);
    EXPECT_EQ(blocks[2], QString("left") + QChar::LineSeparator + "next\tcol");
    // `\pard` resets the centring set by `\qc` in the paragraph before.
    EXPECT_EQ(alignments[2], Qt::AlignLeft);
    EXPECT_EQ(blocks[3], "reset");
}

TEST(RtfViewer, TextInTheRightCodePageFieldsAndPictures)
{
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
    } cases[] = {
        {"document code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", QString::fromUtf8("При")},
        {"font code page", "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset238 EE;}}{\\f1 \\'9a}\\'9a}",
         QString::fromUtf8("šš")},
        {"double-byte text across escapes", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}", QString::fromUtf8("あ")},
        {"unicode with fallback", "{\\rtf1\\uc1 \\u8364?5}", QString::fromUtf8("€5")},
        {"field result shown, instruction not",
         "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt here}}}", QStringLiteral("here")},
        {"picture skipped", "{\\rtf1 a{\\pict\\pngblip 89504e470d0a}{\\*\\shppict{\\pict 00}}b}", QStringLiteral("ab")},
        {"markup is text", "{\\rtf1 <b>\\{not\\}</b>}", QStringLiteral("<b>{not}</b>")},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        FillRtfDocument(&doc, c.rtf);
        EXPECT_EQ(doc.toPlainText(), c.text) << c.name;
    }
}

TEST(RtfViewer, ShowRtfFileCasesAndFailure)
{
    PlainView v;
    CPreviewBodyDlg* body = v.view.GetBodyDlg();
    const QString rtf = WriteFile(v.dir.filePath("Body.Rtf"), "{\\rtf1 {\\b first} body}");
    // Success leaves the pane out of full-page mode, showing the rich text viewer.
    EXPECT_TRUE(v.view.ShowRtfBody(rtf));
    EXPECT_FALSE(v.view.FullPage());
    EXPECT_EQ(body->Shown(), CPreviewBodyDlg::Viewer::Rich);
    EXPECT_EQ(body->RichBox()->toPlainText(), "first body");

    // A missing file: false, and an empty text instead of the previous body.
    EXPECT_FALSE(v.view.ShowRtfBody(v.dir.filePath("gone.Rtf")));
    EXPECT_EQ(body->Shown(), CPreviewBodyDlg::Viewer::Text);
    EXPECT_EQ(body->Text(), QString());
    EXPECT_FALSE(body->ShowRtfFile(v.dir.path()));  // a folder cannot be read
    EXPECT_EQ(body->Text(), QString());

    // Not RTF: plain text, never markup.
    EXPECT_TRUE(v.view.ShowRtfBody(WriteFile(v.dir.filePath("t.Rtf"), "<b>text</b>")));
    EXPECT_EQ(body->Shown(), CPreviewBodyDlg::Viewer::Text);
    EXPECT_EQ(body->Text(), "<b>text</b>");

    // Beyond the read limit: what fits, and a notice.
    QByteArray large = "{\\rtf1 start {\\pict\\pngblip ";
    // `kMaxRtfBytes` zeros inside the picture group alone reach the read limit, so " end" lies
    // past what is read.
    large += QByteArray(CPreviewBodyDlg::kMaxRtfBytes, '0');
    large += "} end}";
    EXPECT_TRUE(v.view.ShowRtfBody(WriteFile(v.dir.filePath("large.Rtf"), large)));
    const QString shown = body->RichBox()->toPlainText();
    EXPECT_TRUE(shown.startsWith("start "));
    EXPECT_FALSE(shown.contains(" end"));
    EXPECT_TRUE(shown.endsWith("[The rest of this body is not shown: it is larger than 32 MB.]"));
}

// ------------------------------------------------------- hostile bodies

namespace {

// A view on screen, as the frame has it: its boxes lay out what they show.
struct ShownView : PlainView {
    ShownView()
    {
        // Showing the view and running events gives the boxes real widths, which the layout checks
        // below depend on.
        view.show();
        QApplication::processEvents();
    }
};

// How long the main thread is busy with a body: the call, the events it
// leaves and a paint of the view.
template <class Show>
qint64 BusyMs(QWidget& view, Show&& show)
{
    // Counts the call, the events it queues and one full paint. Work deferred to later events is
    // therefore included in the bound.
    const qint64 start = ThreadCpuMs();
    show();
    QApplication::processEvents();
    view.grab();
    return ThreadCpuMs() - start;
}

// The longest paragraph a document lays out as one piece.
int LongestBlock(const QTextDocument& doc)
{
    int longest = 0;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        longest = std::max(longest, b.length() - 1);
    return longest;
}

QString Words(qsizetype chars)
{
    QString text;
    // Sixteen spare characters cover the last word, which may overrun `chars` before the truncate.
    // For example, `Words(10)` builds "word0 word1 " and cuts it to "word0 word".
    text.reserve(chars + 16);
    for (int i = 0; text.size() < chars; ++i)
        text += QStringLiteral("word%1 ").arg(i % 97);
    text.truncate(chars);
    return text;
}

}  // namespace

TEST(HostileBodies, PlainLinesAreLaidOutInBoundedPieces)
{
    ShownView v;
    CPreviewBodyDlg* body = v.view.GetBodyDlg();
    // 200 lines of 78 characters ending in CRLF, one line of exactly `kShownLineChars`, then a
    // short line with a surrogate pair. All of it must come back unchanged apart from the CRLFs.
    const QString lines = QString(QString(78, QLatin1Char('x')) + "\r\n").repeated(200) +
                          QString(kShownLineChars, QLatin1Char('y')) + "\n" + QString::fromUtf8("é😀 end");
    // 200 characters per line, with about 100 more lines than `kShownPlainChars` needs, so the
    // character bound is reached before the line bound.
    const QString tooLong = QString(QString(199, QLatin1Char('z')) + "\n").repeated(kShownPlainChars / 200 + 100);
    const QString pair = QString::fromUtf8("😀");
    struct Case {
        const char* name;
        QString text;
        bool same;      // shown exactly as given
        bool atBlanks;  // every added break follows a blank
        bool cut;       // cut at the character bound, with the notice
    } cases[] = {
        {"one line of 2 MB without a blank", QString(2 << 20, QLatin1Char('A')), false, false, false},
        {"one line of 2 MB of words", Words(2 << 20), false, true, false},
        {"a surrogate pair across the limit", QString(kShownLineChars - 1, QLatin1Char('a')) + pair + "b", false, false,
         false},
        {"ordinary lines, one at the limit", lines, true, false, false},
        {"more characters than are shown", tooLong, false, false, true},
        {"more lines than are shown", QString(kShownPlainLines * 2, QLatin1Char('\n')), false, false, true},
        {"as many lines as are shown", QString(kShownPlainLines - 1, QLatin1Char('\n')), true, false, false},
    };
    for (const Case& c : cases) {
        const qint64 busy = BusyMs(v.view, [&] { body->ShowText(c.text); });
        EXPECT_LT(busy, 1000) << c.name;
        const QTextDocument& doc = *body->TextBox()->document();
        EXPECT_LE(LongestBlock(doc), kShownLineChars) << c.name;
        QString shown = body->Text();
        if (c.same) {
            EXPECT_EQ(shown, QString(c.text).replace("\r\n", "\n")) << c.name;
            continue;
        }
        // The cut notice and the blank line before it add a few blocks beyond the line bound.
        EXPECT_LE(doc.blockCount(), kShownPlainLines + 3) << c.name;
        // The input's newline count decides which notice is expected: the line bound when it has
        // at least `kShownPlainLines` newlines, otherwise the character bound.
        const bool byLines = c.text.count(QLatin1Char('\n')) >= kShownPlainLines;
        const QString notice =
            "\n\n" + (byLines ? ShownLinesCutNotice(kShownPlainLines) : ShownCutNotice(kShownPlainChars));
        EXPECT_EQ(shown.endsWith(notice), c.cut) << c.name;
        if (c.cut) {
            shown.chop(notice.size());
            // Text cut by lines keeps `kShownPlainLines - 1` characters here because the input is
            // newlines only. Text cut by characters keeps exactly `kShownPlainChars`.
            EXPECT_EQ(shown, c.text.left(byLines ? kShownPlainLines - 1 : kShownPlainChars)) << c.name;
            continue;
        }
        // The last block is skipped because it ends the text, not at an added break.
        for (QTextBlock b = doc.begin(); c.atBlanks && b.next().isValid(); b = b.next())
            ASSERT_TRUE(b.text().endsWith(QLatin1Char(' '))) << c.name << " block " << b.blockNumber();
        EXPECT_GT(doc.blockCount(), 1) << c.name;
        EXPECT_EQ(shown.remove(QLatin1Char('\n')), c.text) << c.name;  // nothing lost, nothing split in two
    }
}

// The labelled text beside a task's body is bounded as the body is: no field
// of an item is laid out as a line longer than the limit, however long it
// is, and ordinary details are shown as they are.
TEST(HostileBodies, ItemDetailsAreLaidOutInBoundedPieces)
{
    ShownView v;
    // A task splits the pane, so the details box is shown with a width. That is checked before
    // anything else.
    v.view.SetHeader("Sam", "A task", ITEM_KIND_TASK);
    v.view.ShowPage(WriteFile(v.dir.filePath("b.txt"), "body"));
    QPlainTextEdit* details = v.view.DetailsBox();
    ASSERT_TRUE(details->isVisible());
    ASSERT_GT(details->width(), 0);
    // The NOTES line is 8 label characters plus `kShownLineChars - 8` of words, exactly at the
    // limit, so it must not be broken.
    const QString ordinary = "SUBJECT : A task\r\nSTART DATE : 01/02/2026\r\nSTATUS : Not Started\r\n" +
                             QString("NOTES : ") + Words(kShownLineChars - 8);
    // The same line-bound notice as for bodies, passed "text" as the word it uses.
    const QString cutNotice = "\n\n" + ShownLinesCutNotice(kShownPlainLines, u"text");
    struct Case {
        const char* name;
        QString text;
        bool same;  // shown exactly as given
        bool cut;   // cut at the line bound, with the notice
    } cases[] = {
        {"ordinary details, a line at the limit", ordinary, true, false},
        {"a field of 2 MB without a blank", "NOTES : " + QString(2 << 20, QLatin1Char('A')), false, false},
        {"a field of 2 MB of words", "NOTES : " + Words(2 << 20), false, false},
        {"more lines than are shown", QString(kShownPlainLines * 2, QLatin1Char('\n')), false, true},
    };
    for (const Case& c : cases) {
        const qint64 busy = BusyMs(v.view, [&] { v.view.SetItemDetails(c.text); });
        EXPECT_LT(busy, 1000) << c.name;
        EXPECT_LE(LongestBlock(*details->document()), kShownLineChars) << c.name;
        QString shown = details->toPlainText();
        if (c.same) {
            EXPECT_EQ(shown, QString(c.text).replace("\r\n", "\n")) << c.name;
        } else if (c.cut) {
            EXPECT_TRUE(shown.endsWith(cutNotice)) << c.name;
            EXPECT_LE(details->document()->blockCount(), kShownPlainLines + 3) << c.name;
        } else {
            EXPECT_GT(details->document()->blockCount(), 1) << c.name;
            EXPECT_EQ(shown.remove(QLatin1Char('\n')), c.text) << c.name;  // nothing lost
        }
    }
}

TEST(HostileBodies, RtfIsLaidOutOnceAndBounded)
{
    ShownView v;
    CPreviewBodyDlg* body = v.view.GetBodyDlg();
    // 10,000 short groups alternating italic and bold, all in one paragraph.
    QByteArray runs10k = "{\\rtf1 ";
    for (int i = 0; i < 10000; ++i)
        runs10k += (i % 2 ? "{\\b r" : "{\\i r") + QByteArray::number(i) + "} ";
    runs10k += "}";
    QByteArray runs400k = "{\\rtf1 ";
    for (int p = 0; p < 40; ++p) {
        // Each paragraph repeats two runs 5000 times, so 10,000 runs per paragraph and 400,000
        // over 40 paragraphs. That passes `kShownRichPieces` and brings the pieces notice.
        const QByteArray run = p % 2 ? "{\\b b}{\\i i}" : "{\\ul u}{\\strike s}";
        runs400k += run.repeated(5000) + "\\par ";
    }
    runs400k += "}";
    // 512 KB of words in one centred paragraph. It must be broken into lines with no text lost and
    // the centring kept on each piece.
    const QByteArray centered = "{\\rtf1\\qc " + Words(512 << 10).toLatin1() + "\\par}";
    const QString shownNotice = RtfShownCutNotice(RtfShownCut::Chars);
    struct Case {
        const char* name;
        QByteArray rtf;
        QString notice;  // the last line, or "" when nothing is cut
        QString text;    // what is shown, less the added breaks; "" to skip
    } cases[] = {
        {"one paragraph of 2 MB without a blank", "{\\rtf1 " + QByteArray(2 << 20, 'A') + "}", shownNotice,
         QString(kShownRichChars, QLatin1Char('A'))},
        {"one centered paragraph of 512 KB of words", centered, QString(), Words(512 << 10)},
        {"10,000 runs in one paragraph", runs10k, QString(), QString()},
        {"400,000 runs in 40 paragraphs", runs400k, RtfShownCutNotice(RtfShownCut::Pieces), QString()},
        {"200,000 line ends and paragraph separators in the text",
         "{\\rtf1 " + QByteArray("\\'0a\\u8233?").repeated(100000) + "}", RtfShownCutNotice(RtfShownCut::Pieces),
         QString()},
        {"40 MB of text, past the read limit", "{\\rtf1 " + Words(40 << 20).toLatin1() + "}", shownNotice,
         Words(kShownRichChars)},
    };
    for (const Case& c : cases) {
        const QString path = WriteFile(v.dir.filePath("Body.Rtf"), c.rtf);
        QTextDocument& doc = *body->RichBox()->document();
        int changes = 0;
        // Counts `contentsChange` signals from the rich box only while the body is shown, so the
        // bound covers that one call.
        const QMetaObject::Connection counting =
            QObject::connect(&doc, &QTextDocument::contentsChange, [&changes] { ++changes; });
        const qint64 busy = BusyMs(v.view, [&] { EXPECT_TRUE(v.view.ShowRtfBody(path)) << c.name; });
        QObject::disconnect(counting);
        EXPECT_LT(busy, 1000) << c.name;
        // Each change is a layout pass: clearing (two), the body, the notice.
        EXPECT_LE(changes, 4) << c.name;
        EXPECT_LE(LongestBlock(doc), kShownLineChars) << c.name;
        QString shown = doc.toPlainText();
        // Added breaks and the notice may add at most `kShownRichPieces` plus a small margin to
        // `kShownRichChars`.
        EXPECT_LE(shown.size(), kShownRichChars + kShownRichPieces + 200) << c.name;
        if (c.notice.isEmpty()) {
            EXPECT_FALSE(shown.contains("[The rest of this body")) << c.name;
        } else {
            EXPECT_TRUE(shown.endsWith("\n" + c.notice)) << c.name;
            // Removes the notice and the newline before it, so only the body text is left to
            // compare.
            shown.chop(c.notice.size() + 1);
        }
        if (!c.text.isEmpty()) {
            EXPECT_EQ(shown.remove(QLatin1Char('\n')), c.text) << c.name;
        }
    }
    // A paragraph broken into lines keeps its alignment on each of them.
    WriteFile(v.dir.filePath("c.Rtf"), centered);
    v.view.ShowRtfBody(v.dir.filePath("c.Rtf"));
    const QTextDocument& doc = *body->RichBox()->document();
    ASSERT_GT(doc.blockCount(), 100);
    // Stops before the last block, which is only the empty block after `\par`.
    for (QTextBlock b = doc.begin(); b.next().isValid(); b = b.next())
        ASSERT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter) << b.blockNumber();
    // Runs stay whole and formatted.
    EXPECT_EQ(FormatOf(doc, "word96").fontWeight(), QFont::Normal);
}

TEST(HostileBodies, HeaderLinesAreShortenedOncePerTextAndWidth)
{
    ShownView v;
    v.view.ShowPage(WriteFile(v.dir.filePath("Body.txt"), "text"));
    v.view.SetHeader("Sender", "Subject", 0);
    QStringList names;
    // 100,000 addresses of about 40 characters make a To line over 3 MB.
    for (int i = 0; i < 100000; ++i)
        names << QStringLiteral("Recipient %1 <recipient%1@example.com>").arg(i);
    const QString to = names.join("; ");
    ASSERT_GT(to.size(), 3 << 20);
    QImage first;
    const qint64 busy = BusyMs(v.view, [&] {
        v.view.SetTo(to);
        first = v.view.grab().toImage();
    });
    EXPECT_LT(busy, 1000);
    // `HeaderShortenings` counts how often header text was cut to fit. Repeated paints with the
    // same text and width must reuse the result, so the count stays the same.
    const int once = v.view.HeaderShortenings();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v.view.grab().toImage(), first);
    EXPECT_EQ(v.view.HeaderShortenings(), once);
    // A new text or width is shortened again, once.
    v.view.SetTo(to + "; last");
    v.view.grab();
    EXPECT_EQ(v.view.HeaderShortenings(), once + 1);
    // A new width cuts every header line again, so the count rises by more than one.
    v.view.resize(700, 400);
    v.view.grab();
    const int resized = v.view.HeaderShortenings();
    EXPECT_GT(resized, once + 1);
    v.view.grab();
    EXPECT_EQ(v.view.HeaderShortenings(), resized);
    // The To line runs to its box's end.
    const QImage shot = v.view.grab().toImage();
    bool ink = false;
    // After resizing to 700, x from 600 to 678 lies right of the old edge and left of 700 - 21.
    // Ink there shows the To line was cut to the new width.
    for (int y = 60; y < 74 && !ink; ++y)
        for (int x = 600; x < 679 && !ink; ++x)
            ink = qGray(shot.pixel(x, y)) < 128;
    EXPECT_TRUE(ink);
}
