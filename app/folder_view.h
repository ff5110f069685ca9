#pragma once
// The folder tree of the scanned file, under its "Folder List" caption. Every
// item has a check box (Save works on the checked folders); checking a folder
// gives all its subfolders the same state. A click on a label, or the release
// of Up or Down, asks the frame to list that folder.
#include <QHash>
#include <QTreeWidget>
#include <QWidget>

#include "engine/sinks.h"

class CaptionBar;
class QStyledItemDelegate;

// Data roles of a tree item.
enum FolderTreeRole {
    ItemIdRole = Qt::UserRole + 1,  // TreeItemId, stable while the item lives
    ImageRole,                      // folder image index
    BoldRole,                       // the folder holds items
};

class FolderTree : public QTreeWidget {
    Q_OBJECT
public:
    enum class Hit { None, Button, Indent, CheckBox, Icon, Label, RightOfLabel };

    explicit FolderTree(QWidget* parent = nullptr);

    // Where a point of the viewport falls: expand button, indent, check box,
    // icon, label, right of the label or nowhere.
    Hit HitTest(const QPoint& viewportPos, QTreeWidgetItem** item = nullptr) const;
    static TreeItemId IdOf(const QTreeWidgetItem* item);

signals:
    // The user asked to list a folder (label click or arrow-key release).
    void folderRequested(TreeItemId id, bool sent);
    // The user flipped a check box by mouse or Space; the subtree follows.
    void checkToggled(QTreeWidgetItem* item, Qt::CheckState newState);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidgetItem* m_pressedCheck = nullptr;
};

class CZephrinFolderView : public QWidget {
    Q_OBJECT
public:
    explicit CZephrinFolderView(QWidget* parent = nullptr);
    FolderTree* Tree() const { return m_tree; }
    CaptionBar* Caption() const { return m_caption; }

    // Every descendant of the item (at every depth) gets the state; the item
    // itself keeps its own.
    static void SetSubtreeCheck(QTreeWidgetItem* item, Qt::CheckState state);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CaptionBar* m_caption;
    FolderTree* m_tree;
};

// The engine's view of the tree: stable ids instead of item pointers, so that
// a deleted item can never be reached through an old handle.
class FolderTreeSink : public IFolderTreeSink {
public:
    explicit FolderTreeSink(QTreeWidget* tree) : m_tree(tree) {}

    TreeItemId InsertSorted(TreeItemId parent, const QString& text, int image) override;
    void SetBold(TreeItemId item) override;
    void Expand(TreeItemId item) override;
    void DeleteItem(TreeItemId item) override;
    void DeleteChildren(TreeItemId item) override;

    // Empties the tree (the root included).
    void Clear();
    QTreeWidgetItem* Item(TreeItemId id) const { return m_items.value(id, nullptr); }
    bool Exists(TreeItemId id) const { return m_items.contains(id); }
    int Count() const { return int(m_items.size()); }

private:
    void Forget(QTreeWidgetItem* item);

    QTreeWidget* m_tree;
    QHash<TreeItemId, QTreeWidgetItem*> m_items;
    TreeItemId m_nextId = 1;  // ids are never reused
};
