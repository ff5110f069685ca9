#include "app/list_view.h"

#include "app/artwork.h"
#include "app/caption_bar.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace {
constexpr int kToolBarWidth = 170;
constexpr int kBarHeight = 21;
constexpr int kAnimationSide = 19;
constexpr int kCardWidth = 260;
constexpr int kCardHeight = 175;
constexpr int kButtonWidth = 24;
}  // namespace

// ------------------------------------------------------------- PlannerWidget

PlannerWidget::PlannerWidget(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

void PlannerWidget::SetType(int type)
{
    m_type = std::clamp(type, 0, 3);
    update();
}

void PlannerWidget::Clear()
{
    update();
}

void PlannerWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------- CZephrinListView

CZephrinListView::CZephrinListView(QWidget* parent) : QWidget(parent)
{
    m_report = new QTreeWidget(this);
    m_report->setColumnCount(ColumnCount);
    m_report->setRootIsDecorated(false);
    m_report->setUniformRowHeights(true);
    m_report->setSelectionMode(QAbstractItemView::SingleSelection);
    m_report->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_report->setIconSize(QSize(16, 16));
    struct Col {
        const char* title;
        int width;
        const char* headerImage;
        bool resizable;
    };
    const Col cols[ColumnCount] = {
        {"Importance", 20, "exclamation", false}, {"Icon", 20, "page", false},
        {"Attachment", 20, "clip", false},        {"From", 150, nullptr, true},
        {"Subject", 200, nullptr, true},          {"Message Id", 0, nullptr, false},
        {"row position in msg table", 0, nullptr, false}, {"Date/Time", 200, nullptr, true},
        {"Lost/Deleted", 200, nullptr, true},     {"row position in msg ofset table", 0, nullptr, false},
        {"row position in msg table", 0, nullptr, false},
    };
    auto* headerItem = new QTreeWidgetItem;
    QHeaderView* header = m_report->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(20);
    for (int i = 0; i < ColumnCount; ++i) {
        if (cols[i].headerImage) {
            // Image-only headers keep their title for accessibility and tooltips.
            headerItem->setIcon(i, Art::Icon(QString::fromLatin1(cols[i].headerImage)));
            headerItem->setToolTip(i, QString::fromLatin1(cols[i].title));
        } else {
            headerItem->setText(i, QString::fromLatin1(cols[i].title));
        }
    }
    m_report->setHeaderItem(headerItem);
    for (int i = 0; i < ColumnCount; ++i) {
        // The locator columns hold the item's ids; they are never shown.
        if (cols[i].width == 0) {
            m_report->setColumnHidden(i, true);
            continue;
        }
        header->resizeSection(i, cols[i].width);
        header->setSectionResizeMode(i, cols[i].resizable ? QHeaderView::Interactive : QHeaderView::Fixed);
    }

    m_caption = new CaptionBar(QString(), this);

    m_animation = new QLabel(this);
    m_animation->setAlignment(Qt::AlignCenter);
    QMovie* movie = Art::NewBusyMovie(m_animation);
    movie->setScaledSize(QSize(kAnimationSide - 3, kAnimationSide - 3));
    m_animation->setMovie(movie);
    movie->start();

    m_planner = new PlannerWidget(this);

    // Seven small buttons in 170 pixels: laid out by hand, without the
    // padding and overflow menu of a QToolBar.
    m_toolBar = new QWidget(this);
    int buttonX = 1;
    auto add = [this, &buttonX](const char* icon, const QString& tip) {
        auto* a = new QAction(Art::Icon(QString::fromLatin1(icon)), tip, this);
        a->setToolTip(tip);
        auto* b = new QToolButton(m_toolBar);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        b->setIconSize(QSize(16, 15));
        b->setGeometry(buttonX, 0, kButtonWidth, kBarHeight);
        buttonX += kButtonWidth;
        return a;
    };
    m_saveHtml = add("save-html", QStringLiteral("Save list information to HTML file"));
    m_stop = add("stop", QStringLiteral("Stop current process "));
    m_showCalendar = add("calendar", QStringLiteral("Show calendar"));
    m_views[0] = add("day", QStringLiteral("Day"));
    m_views[1] = add("workweek", QStringLiteral("Work week"));
    m_views[2] = add("week", QStringLiteral("Week"));
    m_views[3] = add("month", QStringLiteral("Month"));
    connect(m_stop, &QAction::triggered, this, &CZephrinListView::stopRequested);
    for (int type = 0; type < 4; ++type)
        connect(m_views[type], &QAction::triggered, this, [this, type] { m_planner->SetType(type); });

    m_cards = new QTableWidget(this);
    m_cards->setColumnCount(3);
    m_cards->horizontalHeader()->hide();
    m_cards->verticalHeader()->hide();
    for (int c = 0; c < 3; ++c)
        m_cards->setColumnWidth(c, kCardWidth);
    m_cards->verticalHeader()->setDefaultSectionSize(kCardHeight);
    m_cards->setSelectionMode(QAbstractItemView::SingleSelection);
    m_cards->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_cards->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_cards->hide();

    UpdateActions();
}

void CZephrinListView::SetFolderCaption(const QString& text, const QIcon& icon, bool calendar, int image)
{
    m_folderText = text;
    m_caption->SetText(text);
    m_caption->SetIcon(icon);
    m_calendar = calendar;
    m_listedCount = 0;
    constexpr int kContactsImage = 11;
    m_cardsShown = image == kContactsImage;
    m_report->setVisible(!m_cardsShown);
    m_cards->setVisible(m_cardsShown);
    Relayout();
    UpdateActions();
}

void CZephrinListView::SetBusy(bool busy)
{
    m_busy = busy;
    Relayout();
    UpdateActions();
}

void CZephrinListView::UpdateActions()
{
    m_saveHtml->setEnabled(m_listedCount != 0);
    m_stop->setEnabled(m_busy);
    for (QAction* view : m_views)
        view->setEnabled(m_calendar);
}

void CZephrinListView::resizeEvent(QResizeEvent*)
{
    Relayout();
}

void CZephrinListView::Relayout()
{
    const int cx = width();
    const int cy = height();
    m_toolBar->setGeometry(0, 0, kToolBarWidth, kBarHeight);
    if (m_busy) {
        m_animation->setGeometry(kToolBarWidth, 1, kAnimationSide, kAnimationSide);
        m_caption->setGeometry(kToolBarWidth + kAnimationSide, 0, std::max(0, cx - kToolBarWidth - kAnimationSide),
                               kBarHeight);
    } else {
        m_animation->setGeometry(0, 0, 0, 0);
        m_caption->setGeometry(kToolBarWidth, 0, std::max(0, cx - kToolBarWidth), kBarHeight);
    }
    const int body = std::max(0, cy - kBarHeight);
    if (m_calendar) {
        const int half = cx / 2;
        m_report->setGeometry(0, kBarHeight, half, body);
        m_cards->setGeometry(0, kBarHeight, half, body);
        m_planner->setGeometry(half, kBarHeight, cx - half, body);
    } else {
        m_report->setGeometry(0, kBarHeight, cx, body);
        m_cards->setGeometry(0, kBarHeight, cx, body);
        m_planner->setGeometry(0, 0, 0, 0);
    }
}
