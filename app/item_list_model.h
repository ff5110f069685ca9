#pragma once
// The rows of the item report: one entry per listed item, eleven columns, the
// item's locator in three hidden ones. Rows arrive in batches and are only
// ever appended or all removed, so a folder of 100,000 items costs one insert
// notification per batch.
#include <QAbstractTableModel>
#include <QIcon>
#include <deque>
#include <vector>

#include "engine/item_types.h"

class ItemListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        ColImportance,
        ColIcon,
        ColAttachment,
        ColFrom,
        ColSubject,
        ColMessageId,
        ColNid,
        ColDate,
        ColLost,
        ColDataBid,
        ColSubBid,
        ColumnCount
    };
    enum Role {
        // int: the row image of columns 0-2 (ITEM_IMAGE_* / ITEM_KIND_*), -1 for none.
        ImageRole = Qt::UserRole + 1,
        // qulonglong: the row's serial number, unique for the life of the process.
        RowSerialRole,
    };

    struct Entry {
        ItemRow row;
        quint64 serial = 0;
    };

    explicit ItemListModel(QObject* parent = nullptr);

    void Clear();
    void Append(const std::vector<ItemRow>& rows);
    const Entry& At(int row) const { return m_rows[static_cast<size_t>(row)]; }
    int Count() const { return static_cast<int>(m_rows.size()); }

    // The column titles, in column order; image columns show their image
    // instead of the title.
    static QString ColumnTitle(int column);
    static int ColumnWidth(int column);
    static bool ColumnResizable(int column);
    static bool ColumnHidden(int column) { return ColumnWidth(column) == 0; }
    // The image of a row image index (0..11), null for anything else.
    static QIcon RowImage(int index);
    static QIcon HeaderImage(int column);
    static QColor TextColor(const ItemRow& row);
    static const QString kLostText;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    static int ImageOf(const ItemRow& row, int column);
    // A deque: appending never moves the rows already listed, so no batch
    // pays for copying the whole list to a larger block.
    std::deque<Entry> m_rows;
};
