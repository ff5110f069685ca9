// Inserting a folder table into the folder tree: roots, children depth first,
// bold, prune and expansion, with a mirror of the inserted items.
#include "folder_tree_builder.h"

#include <unordered_set>

void CFolderTreeBuilder::GetRootFolders(std::vector<int>& indexes) const
{
    std::unordered_set<uint64_t> known(m_folders.nids.begin(), m_folders.nids.end());
    for (size_t i = 0; i < m_folders.Count(); ++i) {
        const uint64_t parent = m_folders.parentNids[i];
        // A folder that names itself as its parent (the store's root folder
        // does) is a root too, or nothing below it would ever be shown.
        if (parent == 0 || !known.count(parent) || parent == m_folders.nids[i])
            indexes.push_back(static_cast<int>(i));
    }
}

TreeItemId CFolderTreeBuilder::InsertFolder(int index, TreeItemId parentItem)
{
    const QString& name = m_folders.names[index];
    const TreeItemId item = m_pTree->InsertSorted(parentItem, name, FolderIconFromClass(m_folders.classes[index]));
    m_treeMirror[item] = MirrorItem{parentItem, 0, false};
    if (parentItem == m_hRootItem) {
        ++m_rootChildren;
    } else {
        auto it = m_treeMirror.find(parentItem);
        if (it != m_treeMirror.end())
            ++it->second.children;
    }
    if (m_pProgress)
        m_pProgress->SetStatusText(name);
    m_pTree->Expand(parentItem);
    m_folders.treeItems[index] = item;
    if (m_folders.counts[index] != 0) {
        m_pTree->SetBold(item);
        m_treeMirror[item].bold = true;
    }
    const QString upper = AsciiUpper(name);
    if (upper == QLatin1String("IPM_SUBTREE") || upper == QLatin1String("TOP OF PERSONAL FOLDERS"))
        m_expandItems.push_back(item);
    return item;
}

void CFolderTreeBuilder::InsertTree(IFolderTreeSink* tree, TreeItemId top, bool prune, const PUMPPROC& pump,
                                    IProgressSink* progress, int lineIndex)
{
    m_expandItems.clear();
    m_stopTree = false;
    if (!tree)
        return;
    m_pTree = tree;
    m_hRootItem = top;
    m_pump = pump;
    m_pProgress = progress;
    const size_t count = m_folders.Count();
    // Children of each parent NID, in table order, so the build is linear.
    std::vector<std::vector<int>> children;
    std::unordered_map<uint64_t, int> slotOfNid;
    for (size_t i = 0; i < count; ++i) {
        auto [it, added] = slotOfNid.emplace(m_folders.parentNids[i], static_cast<int>(children.size()));
        if (added)
            children.emplace_back();
        children[it->second].push_back(static_cast<int>(i));
    }

    std::vector<uint8_t> inserted(count, 0);
    std::vector<int> roots;
    GetRootFolders(roots);
    auto insertTop = [&](int i) {
        if (Pump()) {
            m_stopTree = true;
            return;
        }
        const TreeItemId item = i == lineIndex ? m_hRootItem : InsertFolder(i, m_hRootItem);
        inserted[i] = 1;
        InsertChildFolders(m_folders.nids[i], item, inserted, children, slotOfNid);
    };
    for (int i : roots) {
        if (m_stopTree)
            break;
        if (!inserted[i])
            insertTop(i);
    }
    // Folders whose parents lead round in a circle are reached from no root:
    // show them at the top rather than lose them.
    for (size_t i = 0; i < count && !m_stopTree; ++i) {
        if (!inserted[i])
            insertTop(static_cast<int>(i));
    }
    if (prune)
        PruneFolderTree();
    ExpandRemembered();
    m_pump = PUMPPROC();
    m_pProgress = nullptr;
}

void CFolderTreeBuilder::InsertChildFolders(uint64_t nid, TreeItemId parentItem, std::vector<uint8_t>& inserted,
                                            const std::vector<std::vector<int>>& children,
                                            const std::unordered_map<uint64_t, int>& slotOfNid)
{
    // Depth first in table order, with an explicit stack: a long chain of
    // nested folders in a damaged file must not exhaust the call stack.
    struct Frame {
        int slot;
        TreeItemId item;
        size_t pos;
    };
    std::vector<Frame> stack;
    auto pushChildrenOf = [&](uint64_t parentNid, TreeItemId item) {
        auto it = slotOfNid.find(parentNid);
        if (it != slotOfNid.end())
            stack.push_back({it->second, item, 0});
    };
    pushChildrenOf(nid, parentItem);
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::vector<int>& kids = children[top.slot];
        if (top.pos >= kids.size()) {
            stack.pop_back();
            continue;
        }
        const int i = kids[top.pos++];
        if (inserted[i])
            continue;
        if (Pump()) {
            m_stopTree = true;
            return;
        }
        const TreeItemId item = InsertFolder(i, top.item);
        inserted[i] = 1;
        pushChildrenOf(m_folders.nids[i], item);
    }
}

void CFolderTreeBuilder::PruneFolderTree()
{
    if (!m_pTree)
        return;
    for (size_t i = 0; i < m_folders.Count(); ++i) {
        const TreeItemId item = m_folders.treeItems[i];
        if (m_folders.flags[i] == 0 || item == TREE_ITEM_NONE)
            continue;
        auto it = m_treeMirror.find(item);
        if (it == m_treeMirror.end() || it->second.children != 0 || it->second.bold)
            continue;
        const TreeItemId parent = it->second.parent;
        m_pTree->DeleteItem(item);
        m_treeMirror.erase(it);
        if (parent == m_hRootItem) {
            --m_rootChildren;
        } else {
            auto p = m_treeMirror.find(parent);
            if (p != m_treeMirror.end())
                --p->second.children;
        }
        m_folders.treeItems[i] = TREE_ITEM_NONE;
    }
}

void CFolderTreeBuilder::ExpandRemembered()
{
    m_pTree->Expand(m_hRootItem);
    for (TreeItemId item : m_expandItems) {
        // Up to the top; the bound guards against a damaged mirror.
        for (size_t guard = 0; item != TREE_ITEM_NONE && item != m_hRootItem && guard <= m_treeMirror.size(); ++guard) {
            auto it = m_treeMirror.find(item);
            if (it == m_treeMirror.end())
                break;
            m_pTree->Expand(item);
            item = it->second.parent;
        }
    }
}

void CFolderTreeBuilder::ClearTreeMirror()
{
    m_treeMirror.clear();
    m_rootChildren = 0;
}

int CFolderTreeBuilder::FindFolderIndex(TreeItemId item) const
{
    if (item == TREE_ITEM_NONE)
        return -1;
    for (size_t i = 0; i < m_folders.Count(); ++i) {
        if (m_folders.treeItems[i] == item)
            return static_cast<int>(i);
    }
    return -1;
}

TreeItemId CFolderTreeBuilder::ParentItem(TreeItemId item) const
{
    auto it = m_treeMirror.find(item);
    return it == m_treeMirror.end() ? TREE_ITEM_NONE : it->second.parent;
}
