#include "app/folder_view.h"

#include "app/artwork.h"
#include "app/caption_bar.h"
#include "app/strings.h"
#include "engine/pst_types.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace {
// Gives the hit test the delegate's own layout of a cell.
class FolderTreeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
    using QStyledItemDelegate::QStyledItemDelegate;
};

// The search range of a sorted insert: siblings of parent (or the top level).
int SiblingCount(QTreeWidget* tree, QTreeWidgetItem* parent)
{
    return parent ? parent->childCount() : tree->topLevelItemCount();
}

QTreeWidgetItem* Sibling(QTreeWidget* tree, QTreeWidgetItem* parent, int i)
{
    return parent ? parent->child(i) : tree->topLevelItem(i);
}
}  // namespace

// ---------------------------------------------------------------- FolderTree

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setIconSize(QSize(16, 16));
    setItemDelegate(new FolderTreeDelegate(this));
    setUniformRowHeights(true);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Hovering the tree makes it the focused control, so the wheel and keys reach it at once.
    viewport()->setMouseTracking(true);
    installEventFilter(this);
}

TreeItemId FolderTree::IdOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, ItemIdRole).toULongLong() : TREE_ITEM_NONE;
}

FolderTree::Hit FolderTree::HitTest(const QPoint& pos, QTreeWidgetItem** hitItem) const
{
    if (hitItem)
        *hitItem = nullptr;
    QTreeWidgetItem* item = itemAt(pos);
    if (!item)
        return Hit::None;
    if (hitItem)
        *hitItem = item;
    const QModelIndex index = indexFromItem(item);
    const QRect cell = visualRect(index);
    if (pos.x() < cell.left()) {
        // The last indentation step before the cell holds the expand button.
        const bool hasButton = item->childCount() > 0 || item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
        return (hasButton && pos.x() >= cell.left() - indentation()) ? Hit::Button : Hit::Indent;
    }
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = cell;
    static_cast<FolderTreeDelegate*>(itemDelegate())->initStyleOption(&opt, index);
    const QRect check = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
    if (pos.x() < check.left())
        return Hit::Indent;
    if (pos.x() <= check.right())
        return Hit::CheckBox;
    QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, this);
    if (pos.x() < text.left())
        return Hit::Icon;
    // Only the text itself is the label; the rest of the row is not, unlike
    // Qt's notion of a cell.
    const QFontMetrics fm(opt.font);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    text.setWidth(fm.horizontalAdvance(item->text(0)) + 2 * margin);
    return pos.x() <= text.right() ? Hit::Label : Hit::RightOfLabel;
}

void FolderTree::mousePressEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = nullptr;
    const Hit hit = HitTest(event->position().toPoint(), &item);
    setFocus();
    if (event->button() == Qt::LeftButton && hit == Hit::CheckBox) {
        // The selection stays where it was: a check is not a folder choice.
        m_pressedCheck = item;
        return;
    }
    m_pressedCheck = nullptr;
    QTreeWidget::mousePressEvent(event);
}

void FolderTree::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidgetItem* item = nullptr;
    const Hit hit = HitTest(event->position().toPoint(), &item);
    if (event->button() == Qt::LeftButton && m_pressedCheck) {
        QTreeWidgetItem* pressed = m_pressedCheck;
        m_pressedCheck = nullptr;
        if (hit == Hit::CheckBox && item == pressed) {
            const Qt::CheckState newState = item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
            item->setCheckState(0, newState);
            emit checkToggled(item, newState);
        }
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && hit == Hit::Label && item)
        emit folderRequested(IdOf(item), false);
}

void FolderTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a box is two single clicks on it; elsewhere the tree's
    // own handling (expand or collapse) applies.
    if (HitTest(event->position().toPoint()) == Hit::CheckBox) {
        mousePressEvent(event);
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void FolderTree::mouseMoveEvent(QMouseEvent* event)
{
    if (!hasFocus() && isEnabled())
        setFocus();
    QTreeWidget::mouseMoveEvent(event);
}

bool FolderTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return QTreeWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool release = event->type() == QEvent::KeyRelease;
    if (key->key() == Qt::Key_Space) {
        // The tree's own Space handling never runs; the release flips the caret
        // item and makes its whole subtree follow.
        if (release && !key->isAutoRepeat()) {
            if (QTreeWidgetItem* item = currentItem()) {
                const Qt::CheckState newState = item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
                item->setCheckState(0, newState);
                emit checkToggled(item, newState);
            }
        }
        return true;
    }
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        setFocus();
        if (release) {
            // Holding the key moves the caret; only the final release lists.
            if (!key->isAutoRepeat() && currentItem())
                emit folderRequested(IdOf(currentItem()), true);
            return true;
        }
        return false;
    }
    return false;
}

// -------------------------------------------------------- CZephrinFolderView

CZephrinFolderView::CZephrinFolderView(QWidget* parent) : QWidget(parent)
{
    m_caption = new CaptionBar(Txt::kFolderListCaption, this);
    m_tree = new FolderTree(this);
    connect(m_tree, &FolderTree::checkToggled, this,
            [](QTreeWidgetItem* item, Qt::CheckState state) { SetSubtreeCheck(item, state); });
}

void CZephrinFolderView::resizeEvent(QResizeEvent*)
{
    m_caption->setGeometry(0, 0, width(), CaptionBar::kHeight);
    m_tree->setGeometry(0, CaptionBar::kHeight, width(), std::max(0, height() - CaptionBar::kHeight));
}

void CZephrinFolderView::SetSubtreeCheck(QTreeWidgetItem* item, Qt::CheckState state)
{
    // Iterative, so a very deep tree cannot exhaust the stack.
    QList<QTreeWidgetItem*> pending;
    for (int i = 0; i < item->childCount(); ++i)
        pending.append(item->child(i));
    while (!pending.isEmpty()) {
        QTreeWidgetItem* child = pending.takeLast();
        for (int i = 0; i < child->childCount(); ++i)
            pending.append(child->child(i));
        child->setCheckState(0, state);
    }
}

// ------------------------------------------------------------ FolderTreeSink

TreeItemId FolderTreeSink::InsertSorted(TreeItemId parentId, const QString& text, int image)
{
    QTreeWidgetItem* parent = nullptr;
    if (parentId != TREE_ITEM_NONE) {
        parent = Item(parentId);
        if (!parent)
            return TREE_ITEM_NONE;
    }
    // After the last sibling whose text sorts before or equal to the new one.
    int lo = 0;
    int hi = SiblingCount(m_tree, parent);
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (CompareTreeText(Sibling(m_tree, parent, mid)->text(0), text) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    auto* item = new QTreeWidgetItem;
    const TreeItemId id = m_nextId++;
    item->setText(0, text);
    item->setIcon(0, Art::FolderImage(image));
    item->setData(0, ItemIdRole, QVariant::fromValue<qulonglong>(id));
    item->setData(0, ImageRole, image);
    item->setData(0, BoldRole, false);
    // The box is shown by the check state alone; the tree never toggles it
    // itself, so a click flips it exactly once (in FolderTree).
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(0, Qt::Unchecked);
    if (parent)
        parent->insertChild(lo, item);
    else
        m_tree->insertTopLevelItem(lo, item);
    m_items.insert(id, item);
    return id;
}

void FolderTreeSink::SetBold(TreeItemId id)
{
    if (QTreeWidgetItem* item = Item(id)) {
        QFont f = item->font(0);
        f.setBold(true);
        item->setFont(0, f);
        item->setData(0, BoldRole, true);
    }
}

void FolderTreeSink::Expand(TreeItemId id)
{
    if (QTreeWidgetItem* item = Item(id))
        item->setExpanded(true);
}

void FolderTreeSink::Forget(QTreeWidgetItem* item)
{
    QList<QTreeWidgetItem*> pending{item};
    while (!pending.isEmpty()) {
        QTreeWidgetItem* next = pending.takeLast();
        m_items.remove(FolderTree::IdOf(next));
        for (int i = 0; i < next->childCount(); ++i)
            pending.append(next->child(i));
    }
}

void FolderTreeSink::DeleteItem(TreeItemId id)
{
    QTreeWidgetItem* item = Item(id);
    if (!item)
        return;
    Forget(item);
    delete item;
}

void FolderTreeSink::DeleteChildren(TreeItemId id)
{
    QTreeWidgetItem* item = Item(id);
    if (!item)
        return;
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    for (QTreeWidgetItem* child : children) {
        Forget(child);
        delete child;
    }
}

void FolderTreeSink::Clear()
{
    m_items.clear();
    m_tree->clear();
}
