#pragma once
// What the engine drives without knowing the interface: the folder tree, the
// progress lines and bar, and the pump. The application implements these with
// widgets; the tests implement them as recorders.
#include <QString>
#include <cstdint>
#include <functional>

// A stable handle of a folder-tree item. 0 means "none"; the frame hands the
// engine the handle of the tree's top item (the one showing the source path).
using TreeItemId = uint64_t;
constexpr TreeItemId TREE_ITEM_NONE = 0;

class IFolderTreeSink {
public:
    virtual ~IFolderTreeSink() = default;
    // Inserts a child of parent with the text and the image (and selected
    // image) among its siblings in sorted order: locale-aware comparison, a
    // text equal to an existing sibling's goes after it. Returns a new, non-zero
    // handle that stays valid until the item is deleted.
    virtual TreeItemId InsertSorted(TreeItemId parent, const QString& text, int image) = 0;
    virtual void SetBold(TreeItemId item) = 0;
    virtual void Expand(TreeItemId item) = 0;
    // Deletes the item with everything below it.
    virtual void DeleteItem(TreeItemId item) = 0;
    // Deletes every child of the item (the item itself stays).
    virtual void DeleteChildren(TreeItemId item) = 0;
};

class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void SetStatusText(const QString& text) = 0;  // status line (folder names, "Processing : ...")
    virtual void SetSavingText(const QString& text) = 0;  // "Saving %d of %d"
    virtual void SetItemText(const QString& text) = 0;    // subject of the item being saved
    virtual void SetProgressPos(int percent) = 0;         // bar, 0..100
};

// Dispatches pending events and returns true when the user asked to stop.
using PUMPPROC = std::function<bool()>;
