#pragma once
// Sinks that record what the engine drives, for tests and the inspection tools.
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

#include "engine/item_types.h"
#include "engine/pst_types.h"
#include "engine/sinks.h"

// A folder tree kept in memory with the ordering rules of the real tree:
// siblings sorted with CompareTreeText, an equal text after the existing ones.
class RecordingTreeSink : public IFolderTreeSink {
public:
    struct Node {
        TreeItemId parent = TREE_ITEM_NONE;
        QString text;
        int image = -1;
        bool bold = false;
        bool expanded = false;
        std::vector<TreeItemId> children;
    };

    RecordingTreeSink();
    TreeItemId Top() const { return m_top; }

    TreeItemId InsertSorted(TreeItemId parent, const QString& text, int image) override;
    void SetBold(TreeItemId item) override;
    void Expand(TreeItemId item) override;
    void DeleteItem(TreeItemId item) override;
    void DeleteChildren(TreeItemId item) override;

    const Node* Find(TreeItemId item) const;
    const Node& At(TreeItemId item) const { return m_nodes.at(item); }
    // Depth-first, siblings in their order; each entry with its depth (1 = child of the top).
    std::vector<std::pair<TreeItemId, int>> Walk() const;
    // The texts below the top item in tree order, each as "a/b/c".
    QStringList Paths() const;
    // The first item whose text is the given one, or TREE_ITEM_NONE.
    TreeItemId ByText(const QString& text) const;
    int DeleteCount() const { return m_deletes; }

private:
    void Erase(TreeItemId item);
    std::map<TreeItemId, Node> m_nodes;
    TreeItemId m_top;
    TreeItemId m_next = 1;
    int m_deletes = 0;
};

class RecordingProgressSink : public IProgressSink {
public:
    void SetStatusText(const QString& text) override { statusTexts.push_back(text); }
    void SetSavingText(const QString& text) override { savingTexts.push_back(text); }
    void SetItemText(const QString& text) override { itemTexts.push_back(text); }
    void SetProgressPos(int percent) override { positions.push_back(percent); }
    std::vector<QString> statusTexts, savingTexts, itemTexts;
    std::vector<int> positions;
};

// The rows of a folder listing, cards ignored.
class RecordingRowsSink : public IItemListSink {
public:
    void ClearRows() override { rows.clear(); }
    void AddRows(const std::vector<ItemRow>& batch) override { rows.insert(rows.end(), batch.begin(), batch.end()); }
    void ResetCards() override {}
    void AddCard(const QString&) override {}
    std::vector<ItemRow> rows;
};

// A pump that asks to stop from its Nth call on (never, with 0).
struct CountingPump {
    int calls = 0;
    int stopAt = 0;
    bool operator()()
    {
        ++calls;
        return stopAt > 0 && calls >= stopAt;
    }
};
