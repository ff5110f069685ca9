#pragma once
// Identifiers, constants and the small record types shared by the engine's readers.
#include <QString>
#include <cstdint>
#include <vector>

#include "format/pst_layout.h"
#include "sinks.h"

constexpr uint8_t SCAN_MODE_QUICK = 0;
constexpr uint8_t SCAN_MODE_ADVANCE = 1;

constexpr uint32_t MAX_BLOCK_BYTES = 0x10000;  // no block or node data in memory is larger

constexpr int FOLDER_ICON_CALENDAR = 1;
constexpr int FOLDER_ICON_JOURNAL = 4;
constexpr int FOLDER_ICON_NOTES = 5;
constexpr int FOLDER_ICON_TASKS = 8;
constexpr int FOLDER_ICON_MAIL = 10;
constexpr int FOLDER_ICON_CONTACTS = 11;

// The subnodes of one node, in the order of its subnode block's entries.
struct CSubnodeList {
    std::vector<uint64_t> nids;
    std::vector<uint64_t> dataBids;
    std::vector<uint64_t> subnodeBids;
    size_t Count() const { return nids.size(); }
    void Append(uint64_t nid, uint64_t dataBid, uint64_t subBid)
    {
        nids.push_back(nid);
        dataBids.push_back(dataBid);
        subnodeBids.push_back(subBid);
    }
};

// Where each data block of an assembled multi-block node starts, and its size.
// A child that could not be read keeps its place with size 0, so later heap
// ids still resolve to the right block.
struct CBlockSpans {
    std::vector<uint32_t> positions;
    std::vector<uint32_t> sizes;
    size_t Count() const { return positions.size(); }
    void Append(uint32_t position, uint32_t size)
    {
        positions.push_back(position);
        sizes.push_back(size);
    }
};

// The recovered folders, seven parallel lists; entry i of each describes the
// same folder, in the order the folders were found.
struct CFolderTable {
    std::vector<QString> names;
    std::vector<QString> classes;
    std::vector<uint64_t> nids;
    std::vector<uint64_t> parentNids;
    std::vector<uint32_t> counts;
    std::vector<TreeItemId> treeItems;  // TREE_ITEM_NONE until inserted (or after a prune)
    std::vector<uint8_t> flags;         // 0 found by a tree walk, 1 by the raw page scan
    size_t Count() const { return nids.size(); }
    void Clear();
    void Append(const QString& name, const QString& cls, uint64_t nid, uint64_t parentNid, uint32_t count,
                uint8_t flag);
};

// Named-property ids of one kind of item: LIDs and the property ids this file
// assigned to them, in the order of the name-to-id map's entry stream.
struct CNamedPropMap {
    std::vector<uint32_t> lids;
    std::vector<uint32_t> propIds;
    void Add(uint32_t lid, uint32_t propId)
    {
        lids.push_back(lid);
        propIds.push_back(propId);
    }
    // The property id of this file for the LID; the LID itself when unmapped.
    int MapLid(int lid) const;
};

// Image index of a folder by its container class.
int FolderIconFromClass(const QString& containerClass);

// The order in which tree siblings are kept (locale-aware).
int CompareTreeText(const QString& a, const QString& b);

// Upper case as the C locale does it: ASCII letters only.
QString AsciiUpper(const QString& s);

// The text of a 16-byte GUID as stored in a file: lower case, no braces.
QString GuidToText(const uint8_t* guid);
void ParseGuidStream(const uint8_t* bytes, size_t length, std::vector<QString>& guids);
