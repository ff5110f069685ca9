#pragma once
// Turns one message read from the source file into a MIME document in the
// working folder: its transport headers, From, To and Subject, one body and
// its attachments.
#include <QString>

#include "engine/item_types.h"

// A fresh GUID as "{8-4-4-4-12}" in upper case, 38 characters.
QString NewGuidString();

// Writes folder + GUID + ".mht" and returns its path with ok set. The
// document is multipart/mixed: the body first (a multipart/alternative when a
// plain-text partner is given, inside a multipart/related with the
// attachments its HTML references by cid:), then the other attachments, each
// base64 with its Content-ID and its file name, and embedded messages as
// message/rfc822. Raw transport headers are kept as they were, with their old
// body parts and Content-* headers dropped; From, To, Subject (and Cc), Date,
// Message-ID, In-Reply-To, References, Importance and Keywords are set only
// where the headers lack them, From also where it is an X.500 address.
//
// When the whole document cannot be written, it is composed again and written
// after each attachment, each write replacing the last, so the file keeps the
// attachments that could be written. When no document can be made at all the
// result is the body file with ok false: the preview may still show it, but
// it is no message.
MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request);

// The MIME services as the engine calls them.
class CMimeServices : public IMimeServices {
public:
    MimeComposeResult BuildMimeMessage(const MimeComposeRequest& request) override;
    QString SenderFromHeaders(const QString& headers) override;
};
