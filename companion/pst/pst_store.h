#pragma once
// The messaging layer of the PST writer and its item model: a new Unicode
// store with the nodes every store must have (message store, name-to-id map,
// root folder, IPM subtree, search root, spam search folder, deleted items,
// table templates, search queues), folders with their hierarchy, contents
// and associated contents tables, and messages with recipient and attachment
// tables, attachments by value of any size and attached messages.
//
// Use:
//   pstw::StoreWriter w;
//   w.Create(path, "Archive");                       // O_EXCL
//   uint32_t inbox = w.CreateFolder(w.IpmSubtree(), "Inbox", "IPF.Note");
//   pstw::Message m;
//   m.props.push_back(pstw::Property::String(0x0037, "Subject"));
//   w.AddMessage(inbox, m);  w.FileSize();           // after every item
//   w.Close();                                        // trees, maps, header last
//
// Memory: the node and block index (about 24 bytes per block), the folders,
// the named properties; contents-table rows wait in a spill file until close.
#include <QByteArray>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "companion/pst/pst_ltp.h"
#include "companion/pst/pst_ndb.h"

class QTemporaryFile;

namespace pstw {

// The property sets that the name-to-id map numbers 1 and 2.
extern const QUuid kPsMapi;           // {00020328-0000-0000-C000-000000000046}
extern const QUuid kPsPublicStrings;  // {00020329-0000-0000-C000-000000000046}

// A named property: a property set and a numeric id (LID) or a string name.
struct PropertyName {
    QUuid guid;
    bool isString = false;
    uint32_t lid = 0;
    QString name;
    static PropertyName Id(const QUuid& set, uint32_t lid) { return {set, false, lid, QString()}; }
    static PropertyName String(const QUuid& set, const QString& name) { return {set, true, 0, name}; }
    bool operator<(const PropertyName& o) const;
    bool operator==(const PropertyName& o) const { return !(*this < o) && !(o < *this); }
};

struct Property {
    uint16_t id = 0;  // the tag's id; ignored for named properties (the map assigns one)
    uint16_t type = 0;
    std::optional<PropertyName> name;
    QByteArray value;  // as stored: little-endian, strings UTF-16LE without terminator
    QString file;      // for binary values of any size: the file that holds them

    static Property Int16(uint16_t id, int16_t v);
    static Property Int32(uint16_t id, int32_t v);
    static Property Bool(uint16_t id, bool v);
    static Property Int64(uint16_t id, int64_t v);
    static Property Double(uint16_t id, double v);
    static Property Time(uint16_t id, uint64_t fileTime);
    static Property String(uint16_t id, const QString& text);
    static Property Binary(uint16_t id, const QByteArray& bytes);
    static Property Guid(uint16_t id, const QUuid& guid);
    static Property File(uint16_t id, const QString& path);
    static Property MultiString(uint16_t id, const QStringList& values);
    static Property Raw(uint16_t id, uint16_t type, const QByteArray& bytes);
    // The same value under a name instead of a tag.
    Property Named(const PropertyName& n) const;
};

// A FILETIME from seconds since 1970 (UTC).
uint64_t FileTimeFromUnix(int64_t seconds);
// 16 GUID bytes as the format stores them (Data1-3 little-endian).
QByteArray GuidBytes(const QUuid& guid);

struct Message;
struct Recipient {
    std::vector<Property> props;  // PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, PR_RECIPIENT_TYPE ...
};
struct Attachment {
    std::vector<Property> props;              // PR_ATTACH_DATA (or a File property), file names, MIME tag ...
    std::shared_ptr<const Message> embedded;  // an attached message (method 5) instead of data
};
struct Message {
    std::vector<Property> props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
};

struct StoreOptions {
    LtpOptions ltp;
    int maxEmbeddingDepth = 32;  // attached messages inside attached messages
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
    // stays sound: a failed message leaves nothing but unused bytes).
    uint32_t AddMessage(uint32_t folder, const Message& message);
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
    struct Resolved {
        uint16_t id, type;
        const QByteArray* value;
        QString file;
    };

    uint32_t NewNid(uint32_t type) override;
    bool Fail(const QString& error);
    Folder* FindFolderState(uint32_t nid);
    uint16_t NamedId(const PropertyName& name);
    std::vector<Resolved> Resolve(const std::vector<Property>& props, bool* ok);
    // Adds one value to a property context: its bytes, or the file that holds them.
    static bool AddValue(PcWriter& pc, const Resolved& r);
    bool WriteMessage(const Message& message, int depth, NodeParts* parts, std::vector<Cell>* contentsRow,
                      uint32_t* flagsOut);
    bool WriteRecipientTable(const Message& message, PcWriter& pc);
    bool WriteAttachments(const Message& message, int depth, PcWriter& pc);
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
    std::map<PropertyName, uint16_t> m_names;
    std::vector<PropertyName> m_nameOrder;
    std::map<uint32_t, uint64_t> m_templateBlocks;  // template NID -> data block
};

}  // namespace pstw
