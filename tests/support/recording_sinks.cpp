/*
 * Keeps a folder tree in a map from item id to node, where each node's children list stays in
 * CompareTreeText order, so tests can check what the engine inserted, marked and removed. The
 * constructor makes a top item that is never shown in Walk or Paths. InsertSorted hands out
 * increasing ids and never reuses one, even after a delete. Walk gives the depth-first order that
 * Paths and ByText build on.
 */
#include "recording_sinks.h"

#include <algorithm>

RecordingTreeSink::RecordingTreeSink()
{
    // m_next starts at 1, so the top item gets id 1 and the first inserted item id 2.
    m_top = m_next++;
    m_nodes[m_top].text = QStringLiteral("(top)");
}

TreeItemId RecordingTreeSink::InsertSorted(TreeItemId parent, const QString& text, int image)
{
    const TreeItemId id = m_next++;
    Node node;
    node.parent = parent;
    node.text = text;
    node.image = image;
    m_nodes[id] = node;
    auto& kids = m_nodes[parent].children;
    // upper_bound puts a new item after every sibling that compares equal: inserting "B" among [A,
    // B] gives [A, B, new B], as the real tree orders duplicates.
    auto pos = std::upper_bound(kids.begin(), kids.end(), text, [this](const QString& t, TreeItemId other) {
        return CompareTreeText(t, m_nodes.at(other).text) < 0;
    });
    kids.insert(pos, id);
    return id;
}

void RecordingTreeSink::SetBold(TreeItemId item)
{
    if (auto it = m_nodes.find(item); it != m_nodes.end())
        it->second.bold = true;
}

void RecordingTreeSink::Expand(TreeItemId item)
{
    if (auto it = m_nodes.find(item); it != m_nodes.end())
        it->second.expanded = true;
}

void RecordingTreeSink::Erase(TreeItemId item)
{
    // Removes the item and all its descendants with an explicit stack rather than recursion; it
    // does not unlink the item from its parent's children list, which DeleteItem does itself.
    std::vector<TreeItemId> pending{item};
    while (!pending.empty()) {
        const TreeItemId id = pending.back();
        pending.pop_back();
        auto it = m_nodes.find(id);
        if (it == m_nodes.end())
            continue;
        pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
        m_nodes.erase(it);
    }
}

void RecordingTreeSink::DeleteItem(TreeItemId item)
{
    auto it = m_nodes.find(item);
    // The top item can never be deleted, and an unknown id or the top leaves DeleteCount
    // unchanged.
    if (it == m_nodes.end() || item == m_top)
        return;
    ++m_deletes;
    auto& siblings = m_nodes[it->second.parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    Erase(item);
}

void RecordingTreeSink::DeleteChildren(TreeItemId item)
{
    auto it = m_nodes.find(item);
    if (it == m_nodes.end())
        return;
    const std::vector<TreeItemId> kids = it->second.children;
    // Erase drops each child's whole subtree; the item itself stays, and DeleteCount does not
    // count these removals.
    for (TreeItemId k : kids)
        Erase(k);
    m_nodes[item].children.clear();
}

const RecordingTreeSink::Node* RecordingTreeSink::Find(TreeItemId item) const
{
    auto it = m_nodes.find(item);
    return it == m_nodes.end() ? nullptr : &it->second;
}

std::vector<std::pair<TreeItemId, int>> RecordingTreeSink::Walk() const
{
    std::vector<std::pair<TreeItemId, int>> out;
    std::vector<std::pair<TreeItemId, int>> stack;
    const auto& top = m_nodes.at(m_top).children;
    // Siblings are pushed last to first so the first sibling is popped, and emitted, first.
    for (auto it = top.rbegin(); it != top.rend(); ++it)
        stack.emplace_back(*it, 1);
    while (!stack.empty()) {
        auto [id, depth] = stack.back();
        stack.pop_back();
        out.emplace_back(id, depth);
        const auto& kids = m_nodes.at(id).children;
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.emplace_back(*it, depth + 1);
    }
    return out;
}

QStringList RecordingTreeSink::Paths() const
{
    QStringList paths;
    for (const auto& [id, depth] : Walk()) {
        QStringList parts;
        // Climbs parent links up to the top, which is left out of the path; TREE_ITEM_NONE ends
        // the climb for a node whose parent chain stops early.
        for (TreeItemId at = id; at != m_top && at != TREE_ITEM_NONE; at = m_nodes.at(at).parent)
            parts.prepend(m_nodes.at(at).text);
        paths << parts.join(QLatin1Char('/'));
    }
    return paths;
}

TreeItemId RecordingTreeSink::ByText(const QString& text) const
{
    for (const auto& [id, depth] : Walk()) {
        if (m_nodes.at(id).text == text)
            return id;
    }
    return TREE_ITEM_NONE;
}
