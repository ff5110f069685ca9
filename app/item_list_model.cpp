#include "app/item_list_model.h"

#include "app/artwork.h"
#include "app/strings.h"

#include <QBrush>
#include <QThreadPool>
#include <array>
#include <memory>

namespace {
struct ColumnSpec {
    const char* title;
    int width;
    bool resizable;
    int headerImage;  // index into kHeaderImageNames, -1 for a text header
};
// The locator columns (and the never-filled Message Id) have width 0: they
// are hidden and cannot be dragged open.
constexpr ColumnSpec kColumns[ItemListModel::ColumnCount] = {
    {"Importance", 20, false, 1},
    {"Icon", 20, false, 0},
    {"Attachment", 20, false, 2},
    {"From", 150, true, -1},
    {"Subject", 200, true, -1},
    {"Message Id", 0, false, -1},
    {"row position in msg table", 0, false, -1},
    {"Date/Time", 200, true, -1},
    {"Lost/Deleted", 200, true, -1},
    {"row position in msg ofset table", 0, false, -1},
    {"row position in msg table", 0, false, -1},
};
// Header images: page, exclamation point, paper clip, flag.
const char* const kHeaderImageNames[] = {"page", "exclamation", "clip", "flag"};
// Row images by index: unread and read mail, high and low importance, flag,
// attachment, then the item kinds 6 to 11.
constexpr int kRowImageCount = 12;
const char* const kRowImageNames[kRowImageCount] = {
    "envelope", "envelope-open", "exclamation", "low",     "flag", "clip",
    "journal",  "task",          "calendar",    "contact", "note", "contact",
};
constexpr uint32_t kLostTextColor = 0x000000FF;  // red
constexpr uint32_t kTextColor = 0x00000000;
constexpr uint32_t kUnreadBackColor = 0x00F5F5F5;

// Serials are never reused, not even across models, so a row remembered from
// an earlier listing can never be mistaken for a row of a later one.
quint64 g_nextSerial = 1;
}  // namespace

const QString ItemListModel::kLostText = QStringLiteral("Lost/Deleted");

ItemListModel::ItemListModel(QObject* parent) : QAbstractTableModel(parent)
{}

void ItemListModel::Clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    auto released = std::make_shared<std::deque<Entry>>();
    released->swap(m_rows);
    endResetModel();
    // Freeing 100,000 rows takes tens of milliseconds with nothing pumped in
    // between; a worker thread frees them, so the next listing starts at once.
    // The rows are plain values; copies of their strings held elsewhere stay
    // valid, as string data is reference-counted atomically.
    QThreadPool::globalInstance()->start([released]() mutable { released.reset(); });
}

void ItemListModel::Append(const std::vector<ItemRow>& rows)
{
    if (rows.empty())
        return;
    const int first = Count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    for (const ItemRow& row : rows)
        m_rows.push_back(Entry{row, g_nextSerial++});
    endInsertRows();
}

QString ItemListModel::ColumnTitle(int column)
{
    return column >= 0 && column < ColumnCount ? QString::fromLatin1(kColumns[column].title) : QString();
}

int ItemListModel::ColumnWidth(int column)
{
    return column >= 0 && column < ColumnCount ? kColumns[column].width : 0;
}

bool ItemListModel::ColumnResizable(int column)
{
    return column >= 0 && column < ColumnCount && kColumns[column].resizable;
}

QIcon ItemListModel::RowImage(int index)
{
    if (index < 0 || index >= kRowImageCount)
        return QIcon();
    static std::array<QIcon, kRowImageCount> cache;
    if (cache[index].isNull())
        cache[index] = QIcon(Art::Pixmap(QString::fromLatin1(kRowImageNames[index]), QSize(16, 16)));
    return cache[index];
}

QIcon ItemListModel::HeaderImage(int column)
{
    if (column < 0 || column >= ColumnCount || kColumns[column].headerImage < 0)
        return QIcon();
    return QIcon(Art::Pixmap(QString::fromLatin1(kHeaderImageNames[kColumns[column].headerImage]), QSize(12, 12)));
}

QColor ItemListModel::TextColor(const ItemRow& row)
{
    return FromColorRef(row.lost ? kLostTextColor : kTextColor);
}

int ItemListModel::ImageOf(const ItemRow& row, int column)
{
    switch (column) {
    case ColImportance:
        return row.importanceImage;
    case ColIcon:
        return row.kindImage;
    case ColAttachment:
        return row.hasAttachment ? ITEM_IMAGE_ATTACHMENT : ITEM_IMAGE_NONE;
    default:
        return ITEM_IMAGE_NONE;
    }
}

int ItemListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int ItemListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ItemListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return QVariant();
    const Entry& entry = At(index.row());
    const ItemRow& row = entry.row;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case ColFrom:
            return row.from;
        case ColSubject:
            return row.subject;
        case ColDate:
            return row.dateText;
        case ColLost:
            return row.lost ? kLostText : QString();
        case ColNid:
            return QVariant::fromValue<qulonglong>(row.locator.nid);
        case ColDataBid:
            return QVariant::fromValue<qulonglong>(row.locator.dataBid);
        case ColSubBid:
            return QVariant::fromValue<qulonglong>(row.locator.subnodeBid);
        default:
            return QString();
        }
    case Qt::DecorationRole:
        return RowImage(ImageOf(row, column));
    case ImageRole:
        return ImageOf(row, column);
    case RowSerialRole:
        return QVariant::fromValue<qulonglong>(entry.serial);
    case Qt::ForegroundRole:
        if (column >= ColFrom && column <= ColLost)
            return QBrush(TextColor(row));
        return QVariant();
    case Qt::BackgroundRole:
        if (row.unread && column >= ColIcon && column <= ColDate)
            return QBrush(FromColorRef(kUnreadBackColor));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant ItemListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QVariant();
    const bool imageHeader = kColumns[section].headerImage >= 0;
    switch (role) {
    case Qt::DisplayRole:
        return imageHeader ? QString() : ColumnTitle(section);
    case Qt::DecorationRole:
        return imageHeader ? QVariant(HeaderImage(section)) : QVariant();
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return ColumnTitle(section);
    default:
        return QVariant();
    }
}

Qt::ItemFlags ItemListModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
