/*
 * Shows contact listings as a grid of painted cards. ContactCardModel stores the texts row by row
 * in three columns, opening a new row as soon as one fills; ContactCardDelegate paints each
 * non-empty cell from the card artwork, the FILE UNDER name and the lines that fit;
 * ContactCardGrid joins model, delegate and a title tip on its viewport, and emits cardOpened for
 * an activated card. GetFileUnder serves both the painted name and ContactCardDialog's window
 * title.
 */
#include "app/contact_cards.h"

#include "app/artwork.h"
#include "app/title_tip.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {
const QString kFileUnderLabel = QStringLiteral("FILE UNDER");
// The label and its separator " : " before the value.
constexpr qsizetype kFileUnderSkip = 13;
constexpr int kTextLeft = 50;
constexpr int kNameTop = 30;
constexpr int kTextTop = 60;
constexpr int kTextRightMargin = 15;
constexpr int kTextBottomMargin = 10;
const QChar kEllipsis(0x2026);

QString WithoutCarriageReturns(QString text)
{
    text.remove(QLatin1Char('\r'));
    return text;
}
}  // namespace

QString GetFileUnder(const QString& text)
{
    // Case-sensitive, and only the first occurrence of the label counts.
    const qsizetype i = text.indexOf(kFileUnderLabel);
    if (i < 0)
        return QString();
    // For "FILE UNDER : Smith, Ann\r\nPhone", i is 0, start 13, the line break is at 24, and
    // mid(13, 11) gives "Smith, Ann\r".
    const qsizetype start = i + kFileUnderSkip;
    // The search starts at the label, so line breaks earlier in the text are passed over.
    const qsizetype j = text.indexOf(QLatin1Char('\n'), i);
    if (j < 0)
        return text.mid(start);
    // A line break within the label's first 13 characters leaves nothing:
    // QString::mid would read a negative length as "to the end".
    return text.mid(start, std::max<qsizetype>(0, j - start));
}

// ------------------------------------------------------------ ContactCardModel

ContactCardModel::ContactCardModel(QObject* parent) : QAbstractTableModel(parent)
{}

void ContactCardModel::Reset()
{
    beginResetModel();
    m_rows.clear();
    m_cardCount = 0;
    m_column = 0;
    // With no current row, the next AddCard starts row 0.
    m_currentRow = -1;
    endResetModel();
}

void ContactCardModel::AddCard(const QString& text)
{
    ++m_cardCount;
    auto appendRow = [this] {
        const int row = static_cast<int>(m_rows.size());
        beginInsertRows(QModelIndex(), row, row);
        m_rows.emplace_back(kColumns);
        endInsertRows();
        m_currentRow = row;
        m_column = 0;
    };
    // Trace: the first card opens row 0 and fills (0,0); the third fills (0,2), m_column reaches 3
    // and row 1 is appended at once, empty. After three cards rowCount is 2, and the delegate
    // leaves the empty cells unpainted.
    if (m_currentRow < 0)
        appendRow();
    m_rows[static_cast<size_t>(m_currentRow)][static_cast<size_t>(m_column)] = text;
    const QModelIndex cell = index(m_currentRow, m_column);
    emit dataChanged(cell, cell);
    if (++m_column == kColumns)
        appendRow();
}

QString ContactCardModel::CardText(int row, int column) const
{
    // An index outside the rows or the three columns gives an empty string, which the delegate and
    // the grid read as a cell without a card.
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumns)
        return QString();
    return m_rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

int ContactCardModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ContactCardModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QVariant ContactCardModel::data(const QModelIndex& index, int role) const
{
    // Only the text: no tool tip role, which Qt would show with rich-text
    // detection.
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return CardText(index.row(), index.column());
}

Qt::ItemFlags ContactCardModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// --------------------------------------------------------- ContactCardDelegate

QRect ContactCardDelegate::NameRect(const QRect& cell)
{
    return QRect(QPoint(cell.left() + kTextLeft, cell.top() + kNameTop),
                 QPoint(cell.right() - kTextRightMargin, cell.bottom()));
}

QRect ContactCardDelegate::TextRect(const QRect& cell)
{
    return QRect(QPoint(cell.left() + kTextLeft, cell.top() + kTextTop),
                 QPoint(cell.right() - kTextRightMargin, cell.bottom() - kTextBottomMargin));
}

QStringList ContactCardDelegate::VisibleLines(const QString& text, const QFontMetrics& fm, const QRect& rect)
{
    QStringList lines = WithoutCarriageReturns(text).split(QLatin1Char('\n'));
    // Trailing empty lines are dropped, so a text ending in a line break is not counted as cut and
    // gets no ellipsis for it.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    int fit = 0;
    // A line fits while its top plus one font height stays inside: with line spacing 16, height 15
    // and a 50-pixel rectangle, the lines need 15, 31 and 47 pixels, the fourth would need 63, so
    // three fit.
    while (fit < lines.size() && fit * fm.lineSpacing() + fm.height() <= rect.height())
        ++fit;
    const bool cut = fit < lines.size();
    lines = lines.mid(0, fit);
    const int width = std::max(0, rect.width());
    for (QString& line : lines)
        line = fm.elidedText(line, Qt::ElideRight, width);
    if (cut && !lines.isEmpty()) {
        // More lines follow: the last one shown ends with an ellipsis, which
        // takes the place of its end when it does not fit.
        QString& last = lines.last();
        // The ellipsis is appended before eliding, so elidedText takes off the end of the line
        // when both do not fit together.
        last = fm.elidedText(last + kEllipsis, Qt::ElideRight, width);
    }
    return lines;
}

void ContactCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return;  // a cell without a card stays empty
    const QRect cell = option.rect;
    painter->save();
    painter->setClipRect(cell);
    const bool selected = option.state & QStyle::State_Selected;
    // The selected state is shown only by switching to the selected artwork.
    const QPixmap art =
        Art::Pixmap(selected ? QStringLiteral("card-selected") : QStringLiteral("card"), QSize(kArtWidth, kArtHeight));
    // Right edge on the cell's right edge, bottom one pixel below the cell's.
    const int right = cell.left() + cell.width();
    // For a cell at x 0 and 260 wide, the 259-wide art starts at x 1 and ends on the cell's last
    // column; its bottom row falls below the cell and is cut by the clip set above.
    const int bottom = cell.top() + cell.height();
    painter->drawPixmap(right - kArtWidth, bottom - kArtHeight + 1, art);

    painter->setPen(Qt::black);
    QFont bold = option.font;
    bold.setBold(true);
    painter->setFont(bold);
    const QFontMetrics boldMetrics(bold);
    const QRect nameRect = NameRect(cell);
    const QString name =
        boldMetrics.elidedText(WithoutCarriageReturns(GetFileUnder(text)), Qt::ElideRight, nameRect.width());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, name);

    painter->setFont(option.font);
    const QFontMetrics fm(option.font);
    const QRect textRect = TextRect(cell);
    const QStringList lines = VisibleLines(text, fm, textRect);
    for (int i = 0; i < lines.size(); ++i) {
        // Each line gets its own single-line rectangle at the same spacing VisibleLines used when
        // counting them, so what is drawn is what was counted as fitting.
        const QRect lineRect(textRect.left(), textRect.top() + i * fm.lineSpacing(), textRect.width(), fm.height());
        painter->drawText(lineRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    }
    painter->restore();
}

QSize ContactCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every cell asks for the same size as the grid's fixed row and column sections.
    return QSize(ContactCardGrid::kCardWidth, ContactCardGrid::kCardHeight);
}

// ----------------------------------------------------------- ContactCardDialog

ContactCardDialog::ContactCardDialog(const QString& text, QWidget* parent) : QDialog(parent)
{
    const QString name = WithoutCarriageReturns(GetFileUnder(text)).trimmed();
    // A text without a FILE UNDER name gives the window the title "Contact".
    setWindowTitle(name.isEmpty() ? QStringLiteral("Contact") : name);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setPlainText(WithoutCarriageReturns(text));
    // No wrapping: the card's own line breaks are the only ones, and long lines scroll sideways.
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);
    resize(480, 420);
}

QString ContactCardDialog::Text() const
{
    return m_text->toPlainText();
}

// ------------------------------------------------------------- ContactCardGrid

ContactCardGrid::ContactCardGrid(QWidget* parent)
    : QTableView(parent), m_model(new ContactCardModel(this)), m_tip(nullptr)
{
    setModel(m_model);
    setItemDelegate(new ContactCardDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setDefaultSectionSize(kCardWidth);
    verticalHeader()->setDefaultSectionSize(kCardHeight);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selected card's own artwork shows the selection; the view paints
    // no highlight behind it.
    QPalette pal = palette();
    // Highlight is set to the Base colour in all three colour groups, so the selection behind a
    // card cannot be seen.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Highlight, pal.color(group, QPalette::Base));
    setPalette(pal);
    // Tracking makes the viewport report mouse moves with no button held, which viewportEvent
    // passes to HoverAt.
    viewport()->setMouseTracking(true);
    m_tip = new CTitleTip(viewport());
    // Activating an empty cell sends nothing; only a cell with text emits cardOpened.
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty())
            emit cardOpened(text);
    });
}

ContactCardGrid::~ContactCardGrid() = default;

bool ContactCardGrid::viewportEvent(QEvent* event)
{
    // The event still goes on to QTableView afterwards, so its own handling of the move is kept.
    if (event->type() == QEvent::MouseMove)
        HoverAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    return QTableView::viewportEvent(event);
}

void ContactCardGrid::HoverAt(const QPoint& pos)
{
    const QModelIndex index = indexAt(pos);
    const QString text = index.data(Qt::DisplayRole).toString();
    // Moving onto an empty cell returns before any hide, so a tip already shown stays up.
    if (text.isEmpty())
        return;  // an empty cell shows no tip
    // The persistent index keeps pointing at the same card while rows are inserted, so moving
    // within one card does not redraw its tip.
    if (m_tip->isVisible() && m_tipIndex == index)
        return;
    m_tip->Hide();
    m_tipIndex = index;
    // The tip is placed from the card's rectangle in viewport coordinates, with the fixed offset
    // of 100.
    m_tip->Show(visualRect(index), text, kTipOffset);
}
