#pragma once
// Builds the item model of one saved item from its MIME document
// ("EmlFile.Eml") and its description file.
#include <QByteArray>
#include <QString>

#include "item_description.h"
#include "item_model.h"

class MimeMessage;

// The files of one item, read whole before anything is built.
struct ItemFiles {
    QByteArray eml;
    ItemDescription description;  // defaults when the file was missing
    QByteArray rtf;               // the RTF body the description names; empty when none or unreadable
    QString folder;               // the item's working folder, with its slash: where kept values in files lie
};

// The whole file, read and closed before anything is written (the program
// deletes the working folder when it opens its next item); false when it
// cannot be read or holds more than cap bytes.
bool ReadWhole(const QString& path, qint64 cap, QByteArray* bytes);

// The message: subject, sender, recipients, dates, headers, bodies and
// attachments from the document (message/rfc822 parts as embedded
// messages), class, flags, delivery time and the kind's item lines from the
// description. An RTF body replaces the document's bodies: it is stored
// compressed and the plain text is derived from it. The description's kept
// record, when it decodes, then gives the source's own properties over all
// of these: its bodies, sender and recipients replace the document's whole.
// False when the document does not parse.
bool BuildItemMessage(const ItemFiles& files, mapi::Message* message, QString* error);

// The subject's prefix ("RE: ", "FW: ": one to three letters, a colon and a
// blank) and the rest.
void SplitSubject(const QString& subject, QString* prefix, QString* normalized);

// "name.ext" as an 8.3 name ("LONGNA~1.EXT"), for PR_ATTACH_FILENAME.
QString ShortFileName(const QString& longName);
