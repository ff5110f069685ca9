#include "app/type_pane.h"

#include "app/artwork.h"
#include "app/dialogs.h"
#include "app/folder_view.h"
#include "app/frame_events.h"
#include "app/main_frame.h"
#include "app/strings.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <vector>

namespace {
// The button row must fit the 215-pixel column whatever the font, so its
// buttons have fixed pixel sizes rather than sizes scaled by dialog units.
constexpr int kButtonWidth = 36;
constexpr int kButtonHeight = 34;
constexpr int kToggleLeft = 181;
constexpr int kToggleWidth = 28;
}  // namespace

CFolderTypeDlg::CFolderTypeDlg(QWidget* parent) : QWidget(parent)
{
    UseLightBlueBackground(this);
    struct Button {
        const char* text;
        int image;  // folder image of the kind
    };
    const Button buttons[kTypeCount] = {{"Calendar", kTypeImages[0]},
                                        {"Contacts", kTypeImages[1]},
                                        {"Task", kTypeImages[2]},
                                        {"Journal", kTypeImages[3]},
                                        {"Notes", kTypeImages[4]}};
    for (int i = 0; i < kTypeCount; ++i) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromLatin1(buttons[i].text));
        b->setToolTip(b->text());
        b->setIcon(Art::FolderImage(buttons[i].image));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setGeometry(kButtonWidth * i, 0, kButtonWidth, kButtonHeight);
        const int image = buttons[i].image;
        connect(b, &QToolButton::clicked, this, [this, image] { OnFolderType(image); });
        m_types[i] = b;
    }
    m_toggle = new QToolButton(this);
    m_toggle->setText(QStringLiteral("Up"));
    m_toggle->setIcon(Art::Icon(QStringLiteral("arrow-up")));
    m_toggle->setToolTip(m_toggle->text());
    m_toggle->setIconSize(QSize(16, 16));
    m_toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toggle->setGeometry(kToggleLeft, 0, kToggleWidth, kButtonHeight);
    connect(m_toggle, &QToolButton::clicked, this, &CFolderTypeDlg::OnToggleSize);

    m_list = new QTableWidget(0, 2, this);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Folder Path"), QStringLiteral("Folder Path")});
    m_list->horizontalHeader()->resizeSection(0, 1000);
    // The column is far wider than the pane: a centred title would be out of sight.
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Scrolled by pixels: by whole columns, the one wide column could not scroll at all.
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setColumnHidden(1, true);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setIconSize(QSize(16, 16));
    m_list->hide();
    // Only a click that lands on a row lists a folder; a click on the empty
    // area below the rows does nothing, whatever was selected before.
    connect(m_list, &QTableWidget::itemClicked, this, &CFolderTypeDlg::OnClickFolderList);

    QString text = Txt::kNoItemToDisplay;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_empty = NewPlainLabel(text, this);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void CFolderTypeDlg::ShowEmpty()
{
    m_list->hide();
    m_empty->show();
}

QTreeWidget* CFolderTypeDlg::Tree() const
{
    return m_frame ? m_frame->FolderView()->Tree() : nullptr;
}

void CFolderTypeDlg::OnFolderType(int image)
{
    m_list->setRowCount(0);
    if (QTreeWidget* tree = Tree()) {
        m_list->show();
        m_empty->hide();
        // The first top-level item is the scanned file; its folders are below it.
        if (QTreeWidgetItem* root = tree->topLevelItem(0))
            ListFoldersOfType(root, image);
    }
    if (m_list->rowCount() == 0)
        ShowEmpty();
    // The pane grows whatever the toggle says; the toggle keeps its state.
    if (m_frame)
        m_frame->ExpandTypePane();
}

void CFolderTypeDlg::ListFoldersOfType(QTreeWidgetItem* parent, int image)
{
    // Depth first, children in order, without recursion: a deep tree from a
    // damaged file cannot exhaust the stack.
    std::vector<QTreeWidgetItem*> matches;
    std::vector<QTreeWidgetItem*> pending;
    for (int i = parent->childCount() - 1; i >= 0; --i)
        pending.push_back(parent->child(i));
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        if (GetTreeItemImage(item) == image)
            matches.push_back(item);
        for (int i = item->childCount() - 1; i >= 0; --i)
            pending.push_back(item->child(i));
    }

    // Each match goes on top of the rows before it, so the last one found is
    // the first row.
    const int count = int(matches.size());
    m_list->model()->insertRows(0, count);
    for (int k = 0; k < count; ++k) {
        const QTreeWidgetItem* folder = matches[size_t(k)];
        const int row = count - 1 - k;
        auto* path = new QTableWidgetItem(Art::FolderImage(image), GetFolderPath(folder));
        path->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(FolderTree::IdOf(folder)));
        path->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // A folder that holds items is bold, as in the tree; the hidden column
        // keeps the ".." mark that stands for it.
        const bool bold = folder->data(0, BoldRole).toBool();
        auto* mark = new QTableWidgetItem(bold ? QStringLiteral("..") : QString());
        mark->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (bold) {
            QFont f = m_list->font();
            f.setBold(true);
            path->setFont(f);
        }
        m_list->setItem(row, 0, path);
        m_list->setItem(row, 1, mark);
    }
}

QString CFolderTypeDlg::GetFolderPath(const QTreeWidgetItem* item)
{
    QString path;
    // The top-level item (the scanned file) is not part of the path.
    for (; item && item->parent(); item = item->parent())
        path.prepend(item->text(0) + QLatin1Char('\\'));
    return path;
}

int CFolderTypeDlg::GetTreeItemImage(const QTreeWidgetItem* item)
{
    return item->data(0, ImageRole).toInt();
}

void CFolderTypeDlg::OnClickFolderList(QTableWidgetItem* item)
{
    if (!item || !m_frame)
        return;
    const QTableWidgetItem* pathItem = m_list->item(item->row(), 0);
    if (!pathItem)
        return;
    const TreeItemId id = pathItem->data(Qt::UserRole).toULongLong();
    // Rows hold ids, not tree items: a row left over from an earlier scan
    // finds nothing and does nothing.
    QTreeWidgetItem* folder = m_frame->TreeSink()->Item(id);
    if (!folder)
        return;
    Tree()->setCurrentItem(folder);
    QCoreApplication::postEvent(m_frame, new FrameEvent(FrameEvent::FolderSelected, id));
}

void CFolderTypeDlg::OnToggleSize()
{
    m_bTall = !m_bTall;
    if (m_bTall) {
        if (m_frame)
            m_frame->ExpandTypePane();
        m_toggle->setIcon(Art::Icon(QStringLiteral("arrow-down")));
        m_toggle->setText(QStringLiteral("Down"));
    } else {
        if (m_frame)
            m_frame->CollapseTypePane();
        m_toggle->setIcon(Art::Icon(QStringLiteral("arrow-up")));
        m_toggle->setText(QStringLiteral("Up"));
    }
    m_toggle->setToolTip(m_toggle->text());
}

void CFolderTypeDlg::resizeEvent(QResizeEvent*)
{
    const QRect below(0, kButtonRowHeight, width(), std::max(0, height() - kButtonRowHeight));
    m_list->setGeometry(below);
    m_empty->setGeometry(below);
}

CZephrinOtherItemView::CZephrinOtherItemView(QWidget* parent) : QWidget(parent)
{
    m_dialog = new CFolderTypeDlg(this);
}

void CZephrinOtherItemView::resizeEvent(QResizeEvent*)
{
    m_dialog->setGeometry(rect());
}
