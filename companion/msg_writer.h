#pragma once
// Writes a message of the item model as an Outlook message file ([MS-OXMSG]):
// a compound file whose root holds the message's property stream and value
// streams, one storage per recipient and per attachment (an embedded message
// in its attachment's storage), and the named-property mapping storage.
// Strings are written in Unicode.
#include <QString>

#include "item_model.h"

// Writes the message as the file path names, or, when that name is taken,
// as the first free one of "N(1).msg", "N(2).msg", ... in the same folder
// (written receives the path). The file is written whole under no name of
// its own (or a hidden random one) and only then given the free name, never
// over an existing file. False, with the reason and the errno of the system
// call that failed (0 when none did), when anything fails: nothing is left
// behind then.
bool WriteMsgFile(const mapi::Message& message, const QString& path, QString* written, QString* error,
                  int* systemError);
