#pragma once
// What the store writer needs from a writer of store files (PST): the session
// reserves the file and hands it over; the store writer adds folders and
// messages and finishes the file. A build without a store-file writer has no
// factory, and the session refuses store requests with a reason.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "item_model.h"

class IStoreFile {
public:
    virtual ~IStoreFile() = default;
    // Makes the folder current, creating every missing folder of the path
    // under the store's IPM subtree (an empty path is the subtree itself). The
    // last folder gets the container class of kind (FOLDER_KIND_*), the ones
    // made along the way "IPF.Note"; an existing folder of the same name under
    // the same parent is reused.
    virtual bool OpenFolder(const QStringList& path, int32_t kind, QString* error) = 0;
    // Adds the message to the current folder.
    virtual bool AddMessage(const mapi::Message& message, QString* error) = 0;
    // Bytes written to the file so far; never decreases.
    virtual int64_t Size() const = 0;
    // Completes the file (indexes, maps, checksums, sync). Called once.
    virtual bool Finish(QString* error) = 0;
    // The errno of the system call behind the last failure; 0 when none.
    virtual int SystemError() const { return 0; }
};

// Takes the reserved file (created exclusively, open read-write at fd, which
// the store file then owns) and the store's display name.
using StoreFileFactory =
    std::function<std::unique_ptr<IStoreFile>(int fd, const QString& path, const QString& displayName, QString* error)>;
