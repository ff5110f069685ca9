#pragma once
// The contact cards that replace the item report for a contact folder: three
// cards to a row, each drawing one contact's listing text under its FILE
// UNDER name. Selecting a card opens nothing; hovering over one shows its
// text in a title tip, and opening one (double click, Enter) shows its whole
// text, however long, in a window of its own.
#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <vector>

class CTitleTip;
class QPlainTextEdit;

// The name a card shows in bold: the value of its "FILE UNDER : " line, up
// to the line break (a "\r" before it stays), or to the end of the text.
// Empty when the text has no such line, or when the line ends before its
// value begins.
QString GetFileUnder(const QString& text);

class ContactCardModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumns = 3;
    explicit ContactCardModel(QObject* parent = nullptr);

    void Reset();
    // One more card in the next cell; a row that becomes full is followed at
    // once by a new empty row, which receives the next card.
    void AddCard(const QString& text);
    int CardCount() const { return m_cardCount; }
    QString CardText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<std::vector<QString>> m_rows;
    int m_cardCount = 0;
    int m_column = 0;
    int m_currentRow = -1;  // the row receiving cards, -1 for none
};

// Paints one card: the card artwork against the cell's bottom right corner,
// the FILE UNDER name in bold and the text lines below it, all as plain text.
class ContactCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kArtWidth = 259;
    static constexpr int kArtHeight = 175;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the parts of a card go inside its cell.
    static QRect NameRect(const QRect& cell);
    static QRect TextRect(const QRect& cell);
    // The card text as drawn in a rectangle: broken only at its line breaks,
    // "\r" dropped, each line cut to the width with an ellipsis, and the last
    // line that fits ending with an ellipsis when more lines follow.
    static QStringList VisibleLines(const QString& text, const QFontMetrics& fm, const QRect& rect);
};

// One contact's whole text, as plain text that can be scrolled, selected and
// copied: a card shows only the lines that fit it.
class ContactCardDialog : public QDialog {
    Q_OBJECT
public:
    explicit ContactCardDialog(const QString& text, QWidget* parent = nullptr);
    QString Text() const;

private:
    QPlainTextEdit* m_text;
};

class ContactCardGrid : public QTableView {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 260;
    static constexpr int kCardHeight = 175;
    static constexpr int kTipOffset = 100;

    explicit ContactCardGrid(QWidget* parent = nullptr);
    ~ContactCardGrid() override;

    void Reset() { m_model->Reset(); }
    void AddCard(const QString& text) { m_model->AddCard(text); }
    int CardCount() const { return m_model->CardCount(); }
    ContactCardModel* CardModel() const { return m_model; }
    CTitleTip* TitleTip() const { return m_tip; }

signals:
    // A card was opened: its whole text.
    void cardOpened(const QString& text);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void HoverAt(const QPoint& pos);

    ContactCardModel* m_model;
    CTitleTip* m_tip;
    QPersistentModelIndex m_tipIndex;
};
