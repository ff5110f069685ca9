#pragma once
// The messaging layer of the PST writer: a new Unicode store with the nodes
// every store must have (message store, name-to-id map, root folder, IPM
// subtree, search root, spam search folder, deleted items, table templates,
// search queues), folders with their hierarchy, contents and associated
// contents tables, and messages of the item model (companion/item_model.h)
// with recipient and attachment tables, attachments by value of any size and
// attached messages. The writer turns the model's values into their stored
// form itself.
//
// Use:
//   pstw::StoreWriter w;
//   w.Create(path, "Archive");                       // O_EXCL
//   uint32_t inbox = w.CreateFolder(w.IpmSubtree(), "Inbox", "IPF.Note");
//   mapi::Message m;
//   m.props.SetText(PR_SUBJECT, "Subject");
//   w.AddMessage(inbox, m);  w.FileSize();           // after every item
//   w.Close();                                        // trees, maps, header last
//
// Memory: the node and block index (about 24 bytes per block), the folders,
// the named properties; contents-table rows wait in a spill file until close.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "companion/item_model.h"
#include "companion/pst/pst_ltp.h"
#include "companion/pst/pst_ndb.h"

class QTemporaryFile;

namespace pstw {

struct StoreOptions {
    LtpOptions ltp;
    // Attached messages inside attached messages: the item builder stays far
    // below this; the bound keeps a faulty item from recursing without end.
    int maxEmbeddingDepth = 32;
};

class StoreWriter : private NidSource {
public:
    // The fixed folders of every store.
    static constexpr uint32_t kRootFolder = 0x122, kIpmSubtree = 0x8022, kSearchRoot = 0x8042, kDeletedItems = 0x8062,
                              kSpamSearchFolder = 0x2223;

    explicit StoreWriter(const StoreOptions& options = {});
    ~StoreWriter() override;
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Creates the file (never over an existing one when `exclusive`).
    bool Create(const QString& path, const QString& displayName, bool exclusive = true);
    bool IsOpen() const { return m_open; }

    uint32_t IpmSubtree() const { return kIpmSubtree; }
    uint32_t DeletedItems() const { return kDeletedItems; }
    // A new folder under a folder of this store; 0 on failure.
    uint32_t CreateFolder(uint32_t parent, const QString& name, const QString& containerClass);
    // The child of `parent` with that display name, 0 when there is none.
    uint32_t FindFolder(uint32_t parent, const QString& name) const;
    // Adds a message to a folder; returns its NID, 0 on failure (the store
    // stays sound: a failed message leaves nothing but unused bytes). A
    // property of a type the file has no form for is left out.
    uint32_t AddMessage(uint32_t folder, const mapi::Message& message);
    // The bytes of the file so far (what close adds is not counted).
    uint64_t FileSize() const;
    // Writes the folders, tables, name map, B-trees and maps, then the
    // header; syncs before and after the header.
    bool Close();
    QString ErrorString() const { return m_error; }
    // The errno of the system call behind the failure; 0 when none.
    int SystemError() const { return m_file ? m_file->SystemError() : 0; }

private:
    struct Folder {
        uint32_t nid = 0, parent = 0;
        QString name, containerClass;
        std::vector<uint32_t> children;
        uint32_t contentCount = 0, unread = 0;
        std::vector<uint64_t> rowOffsets;  // contents-table rows in the spill file
        std::vector<uint32_t> messages;
        bool user = false;  // made by CreateFolder
    };
    // A property as it is stored: its id (a named one's from the map), its
    // type and its value's bytes.
    struct Resolved {
        uint16_t id, type;
        QByteArray value;
    };
    // Orders property names for the name-to-id lookup.
    struct NameLess {
        bool operator()(const mapi::PropertyName& a, const mapi::PropertyName& b) const;
    };

    uint32_t NewNid(uint32_t type) override;
    bool Fail(const QString& error);
    Folder* FindFolderState(uint32_t nid);
    uint16_t NamedId(const mapi::PropertyName& name);
    std::vector<Resolved> Resolve(const std::vector<mapi::Property>& props, bool* ok);
    static bool AddValue(PcWriter& pc, const Resolved& r);
    bool WriteMessage(const mapi::Message& message, int depth, NodeParts* parts, std::vector<Cell>* contentsRow,
                      uint32_t* flagsOut);
    bool WriteRecipientTable(const mapi::Message& message, PcWriter& pc);
    bool WriteAttachments(const mapi::Message& message, int depth, PcWriter& pc);
    bool WritePc(uint32_t nid, uint32_t parent, const std::vector<Cell>& props);
    bool WriteTc(uint32_t nid, const std::vector<uint32_t>& tags,
                 const std::vector<std::pair<uint32_t, std::vector<Cell>>>& rows);
    uint64_t TemplateBlock(uint32_t templateNid) const;
    bool WriteFixedNodes();
    bool WriteFolders();
    bool WriteContentsTable(const Folder& f);
    bool WriteNameMap();
    std::vector<Cell> FolderCells(const Folder& f) const;
    QByteArray EntryId(uint32_t nid) const;

    StoreOptions m_options;
    std::unique_ptr<OutputFile> m_file;
    std::unique_ptr<NdbWriter> m_ndb;
    std::unique_ptr<QTemporaryFile> m_spill;
    bool m_open = false;
    QString m_error;
    QString m_displayName;
    QByteArray m_providerUid;
    HeaderCounters m_counters;
    std::map<uint32_t, Folder> m_folders;
    std::map<mapi::PropertyName, uint16_t, NameLess> m_names;
    std::vector<mapi::PropertyName> m_nameOrder;
    std::map<uint32_t, uint64_t> m_templateBlocks;  // template NID -> data block
};

}  // namespace pstw
