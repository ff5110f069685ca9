#pragma once
// Puts a folder table into the folder tree and remembers what it put there.
#include <unordered_map>
#include <vector>

#include "pst_types.h"
#include "sinks.h"

// Inserts the folders of a table into the folder tree: the roots under the
// top item, each folder's children below it depth first in table order, bold
// when the folder has contents; on request it then prunes the empty folders
// that only the raw page scan found, and it expands the top of the store with
// its ancestors. It keeps a mirror of what it inserted (each item's parent and
// child count), so nothing has to be read back from the tree.
class CFolderTreeBuilder {
public:
    explicit CFolderTreeBuilder(CFolderTable& folders) : m_folders(folders) {}
    CFolderTreeBuilder(const CFolderTreeBuilder&) = delete;
    CFolderTreeBuilder& operator=(const CFolderTreeBuilder&) = delete;

    // Inserts the whole table under top. The pump is called once per root and
    // once per folder examined below one; when it asks to stop, insertion ends
    // there and what was inserted stays (so do the prune and the expansion).
    // Folder names go to the progress status line. Nothing happens without a
    // tree. The entry at lineIndex (if any) is the one the top item itself
    // stands for: it gets no item, and its children go directly under top.
    void InsertTree(IFolderTreeSink* tree, TreeItemId top, bool prune, const PUMPPROC& pump, IProgressSink* progress,
                    int lineIndex = -1);
    // Forgets every item inserted (the tree's items were deleted).
    void ClearTreeMirror();

    // Entries that are roots: no parent, a parent not in the table, or
    // themselves as their parent.
    void GetRootFolders(std::vector<int>& indexes) const;
    // Deletes the items of raw-scan folders that have no child and no contents,
    // in one pass over the table.
    void PruneFolderTree();

    // The index of the first entry shown by that item, or -1.
    int FindFolderIndex(TreeItemId item) const;
    // Whether the top item has at least one child item now.
    bool RootHasChildren() const { return m_rootChildren > 0; }
    // The parent of an item inserted here (TREE_ITEM_NONE for the top).
    TreeItemId ParentItem(TreeItemId item) const;

private:
    void InsertChildFolders(uint64_t nid, TreeItemId parentItem, std::vector<uint8_t>& inserted,
                            const std::vector<std::vector<int>>& children,
                            const std::unordered_map<uint64_t, int>& slotOfNid);
    TreeItemId InsertFolder(int index, TreeItemId parentItem);
    void ExpandRemembered();
    bool Pump() const { return m_pump && m_pump(); }

    CFolderTable& m_folders;
    // The wiring of the build that runs.
    IFolderTreeSink* m_pTree = nullptr;
    TreeItemId m_hRootItem = TREE_ITEM_NONE;
    PUMPPROC m_pump;
    IProgressSink* m_pProgress = nullptr;
    bool m_stopTree = false;  // the pump asked to stop during this build

    // Items to expand, with their ancestors, once this build is done.
    std::vector<TreeItemId> m_expandItems;
    // What was inserted into the tree: parent and child count per item.
    struct MirrorItem {
        TreeItemId parent = TREE_ITEM_NONE;
        uint32_t children = 0;
        bool bold = false;
    };
    std::unordered_map<TreeItemId, MirrorItem> m_treeMirror;
    uint32_t m_rootChildren = 0;
};
