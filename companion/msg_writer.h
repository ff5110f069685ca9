#pragma once
// Writes a message of the item model as an Outlook message file ([MS-OXMSG]):
// a compound file whose root holds the message's property stream and value
// streams, one storage per recipient and per attachment (an embedded message
// in its attachment's storage), and the named-property mapping storage.
// Strings are written in Unicode.
#include <QString>

#include "item_model.h"

// Writes the file at path, which must not exist: the file is first written as
// path + ".tmp" (created exclusively) and then renamed to path only if path
// is still free. False, with the reason, when anything fails; nothing is left
// behind then.
bool WriteMsgFile(const mapi::Message& message, const QString& path, QString* error);
