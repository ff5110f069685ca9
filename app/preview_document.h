#pragma once
// What the preview shows of a file: the body of a MIME document (or of a bare
// HTML or text file) decoded to text, and the parts its HTML may reference.
// Everything is read once, when the document is opened; the parts stay
// readable after the working folder is emptied, because the parsed document
// keeps its file open.
#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class MimeMessage;
struct MimeLeafInfo;

// Limits against hostile or damaged documents.
constexpr qint64 kPreviewPartCap = 32LL << 20;  // decoded bytes of one part (the body too)
// Bytes of parts the viewer hands out for one shown document: every answer is
// a copy the browser engine keeps, and a page may name one part under as many
// addresses as it likes.
constexpr qint64 kPreviewServedCap = 64LL << 20;
// Pixels of one picture, by the size its header gives, and of all the
// pictures the viewer hands out for one shown document: the browser engine
// holds a picture decoded, four bytes a pixel, whatever its file's size.
constexpr qint64 kPreviewPicturePixels = 32LL << 20;
constexpr qint64 kPreviewServedPixels = 64LL << 20;
// Characters of an HTML body the viewer is given; the rest is cut off. The
// browser engine takes up to a thousand times a page's size to lay it out
// (a megabyte of table cells, a gigabyte).
constexpr qsizetype kPreviewHtmlChars = 2 << 20;
// Multiparts read below the root: a composed body lies three deep, and what
// an embedded message holds is never shown. Deeper multiparts are leaves.
constexpr int kPreviewMimeDepth = 8;

// Text of a body part or file. A byte order mark, or zero bytes at most odd
// offsets (UTF-16LE), decide whatever the label says; then the charset label
// (a "utf-8" or "us-ascii" label on bytes that are not valid UTF-8 is taken
// as no label); then, for HTML, a <meta> charset; then valid UTF-8; then
// windows-1252. The text ends at its first NUL.
QString DecodeBodyText(const QByteArray& bytes, const QString& charsetLabel, bool html);

// Whether the bytes begin with a MIME header block: header lines up to a
// blank line, among them MIME-Version or Content-Type. more: the file goes on
// after these bytes, so header lines up to their end are a block too long to
// see whole.
bool LooksLikeMimeHeaders(const QByteArray& head, bool more = false);

// The media type to serve a part's bytes as, or "" when it is not served:
// images (by their signature, whatever the label) and style sheets. A
// picture whose header gives no size, or more than kPreviewPicturePixels
// pixels, and an SVG picture that names anything (another element, a file,
// an entity), are not served.
QByteArray ServedMediaType(const QByteArray& content, const QString& labelledType);

// The pixels a picture decodes to, by the width and height of its header
// (the largest frame or image it holds), without decoding it; -1 when the
// bytes are no picture whose size can be read: PNG, JPEG, GIF, BMP, WebP,
// ICO.
qint64 PicturePixels(const QByteArray& content);

class PreviewDocument {
public:
    enum class Kind { Empty, Html, PlainText };

    // A MIME document (by its headers), else an HTML file (.html, .htm), else
    // a text file. A missing or unreadable file gives an empty document.
    // folderFiles lets relative references load files of the document's own
    // folder (the status pages beside the program); nothing else ever reads a
    // file.
    static std::shared_ptr<PreviewDocument> Open(const QString& path, bool folderFiles = false);
    // An HTML text without parts (the HTML an RTF body encapsulates).
    static std::shared_ptr<PreviewDocument> FromHtml(const QString& html);

    ~PreviewDocument();
    PreviewDocument(const PreviewDocument&) = delete;
    PreviewDocument& operator=(const PreviewDocument&) = delete;

    Kind kind() const { return m_kind; }
    // The decoded body: HTML source or plain text.
    const QString& Text() const { return m_text; }
    // The body was longer than the cap (kPreviewPartCap bytes, or
    // kPreviewHtmlChars characters of HTML) and is cut.
    bool Truncated() const { return m_truncated; }

    // The bytes and media type of what a reference names; false when nothing
    // of the document answers it. A cid: reference (without "cid:") matches a
    // Content-ID exactly, then ignoring case, then a Content-Location, then
    // an attachment file name; a relative location (without its leading '/')
    // matches a Content-Location or a file name, then a file of the document's
    // folder when folder files are allowed.
    // Each part is decoded once and kept for the document's lifetime, up to
    // kPreviewServedCap bytes of parts in all.
    bool FindPart(const QString& reference, bool cid, QByteArray* content, QByteArray* mediaType) const;
    // The same for a caller that takes at most budget bytes: a part larger
    // than that is refused, and once its size is known it is refused without
    // being decoded again; nothing at all is looked up for a budget of zero.
    bool FindPart(const QString& reference, bool cid, qint64 budget, QByteArray* content, QByteArray* mediaType) const;
    // How many times the bytes of a part were decoded.
    int Decodes() const { return m_decodes; }

private:
    PreviewDocument();
    void SetHtml(QString html);
    bool PartBytes(size_t index, qint64 budget, QByteArray* content, QByteArray* mediaType) const;
    bool FolderFile(const QString& relative, qint64 budget, QByteArray* content, QByteArray* mediaType) const;

    Kind m_kind = Kind::Empty;
    QString m_text;
    bool m_truncated = false;
    std::unique_ptr<MimeMessage> m_message;
    std::vector<MimeLeafInfo> m_leaves;
    // Decoded parts by leaf, with their media type ("" for a part that is not
    // served) and size; filled as the page asks for them. Past
    // kPreviewServedCap bytes kept, a part's bytes are not kept, its size is.
    struct DecodedPart {
        QByteArray content;
        QByteArray mediaType;
        qint64 size = 0;
        bool kept = false;
    };
    mutable std::map<size_t, DecodedPart> m_decoded;
    mutable qint64 m_decodedBytes = 0;  // kept in m_decoded, at most kPreviewServedCap
    mutable int m_decodes = 0;
    QString m_folder;  // canonical, with a trailing '/'; empty: no folder files
};
