/*
 * Builds the item list pane. A hand-laid toolbar, a busy animation and a caption run across the
 * top; below them sits the report table over an ItemListModel, or the contact cards instead when a
 * contacts folder is shown, and the planner takes the right half while the calendar is on. Callers
 * feed it through the sink methods (rows, cards, appointments, a date). Its own state (busy,
 * calendar shown, commands enabled, rows listed) drives both Relayout and UpdateActions, which
 * most setters call after changing that state. Selecting a row emits itemSelected once for each
 * distinct row serial.
 */
#include "app/list_view.h"

#include "app/artwork.h"
#include "app/caption_bar.h"
#include "app/strings.h"
#include "platform/filetime.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMovie>
#include <QTableView>
#include <QToolButton>

namespace {
constexpr int kButtonWidth = 24;

// Converts a file-time value to local calendar time. A failed conversion or an impossible date
// gives false and leaves out untouched.
bool LocalDateTime(uint64_t fileTime, QDateTime* out)
{
    CalendarTime t;
    if (!FileTimeToLocal(fileTime, &t))
        return false;
    const QDate date(t.year, t.month, t.day);
    if (!date.isValid())
        return false;
    *out = QDateTime(date, QTime(t.hour, t.minute, t.second));
    return true;
}

// An appointment's interval in local time; an unusable end is its start.
bool LocalInterval(uint64_t startUtc, uint64_t endUtc, QDateTime* start, QDateTime* end)
{
    // Only the start decides: if it cannot be converted, the whole interval fails and the caller
    // adds nothing.
    if (!LocalDateTime(startUtc, start))
        return false;
    if (!LocalDateTime(endUtc, end))
        *end = *start;
    return true;
}

// Tabs become single spaces in the sender and subject passed on with itemSelected.
QString TabsAsBlanks(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}
}  // namespace

CZephrinListView::CZephrinListView(QWidget* parent) : QWidget(parent)
{
    m_model = new ItemListModel(this);
    m_report = new QTableView(this);
    m_report->setModel(m_model);
    m_report->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_report->setSelectionMode(QAbstractItemView::SingleSelection);
    m_report->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows keep the listing order, which the HTML report follows.
    m_report->setSortingEnabled(false);
    m_report->setShowGrid(false);
    m_report->setWordWrap(false);
    m_report->setIconSize(QSize(16, 16));
    m_report->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row has the same height, so 100,000 rows need no measuring.
    QHeaderView* rows = m_report->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    // Row height is the font height plus 4, never under 18 pixels: a 13-pixel font gives 18, a
    // 16-pixel font gives 20.
    rows->setDefaultSectionSize(std::max(18, m_report->fontMetrics().height() + 4));
    QHeaderView* header = m_report->horizontalHeader();
    header->setStretchLastSection(false);
    // Header clicks do nothing, so nothing in the header can reorder the rows.
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(20);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Visible columns take their width and resize mode from the model's column table; a zero width
    // marks a hidden column.
    for (int c = 0; c < ItemListModel::ColumnCount; ++c) {
        // The locator columns hold the item's ids; they are never shown.
        if (ItemListModel::ColumnHidden(c)) {
            m_report->setColumnHidden(c, true);
            header->setSectionResizeMode(c, QHeaderView::Fixed);
            continue;
        }
        header->resizeSection(c, ItemListModel::ColumnWidth(c));
        header->setSectionResizeMode(c,
                                     ItemListModel::ColumnResizable(c) ? QHeaderView::Interactive : QHeaderView::Fixed);
    }
    // The selection model exists only once setModel has run, so this connection has to come after
    // it.
    connect(m_report->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CZephrinListView::OnSelectionChanged);

    m_caption = new CaptionBar(QString(), this);

    m_animation = new QLabel(this);
    m_animation->setAlignment(Qt::AlignCenter);
    QMovie* movie = Art::NewBusyMovie(m_animation);
    // The movie is drawn three pixels smaller than its square so that it fits inside the label.
    movie->setScaledSize(QSize(kAnimationSide - 3, kAnimationSide - 3));
    m_animation->setMovie(movie);
    // Started once here, so that SetBusy only has to toggle the pause.
    movie->start();
    movie->setPaused(true);  // seen, and running, only while busy

    m_planner = new PlannerWidget(this);
    m_planner->SetType(PlannerWidget::Week);

    // Seven small buttons in 170 pixels: laid out by hand, without the
    // padding and overflow menu of a QToolBar.
    m_toolBar = new QWidget(this);
    // The buttons sit side by side from x = 1, each 24 pixels wide: the seventh starts at 145 and
    // ends at 169.
    int buttonX = 1;
    auto add = [this, &buttonX](const char* icon, const QString& tip) {
        auto* a = new QAction(Art::Icon(QString::fromLatin1(icon)), tip, this);
        a->setToolTip(tip);
        auto* b = new QToolButton(m_toolBar);
        // The button takes its icon, tip and enabled state from the action, so UpdateActions only
        // has to deal with the actions.
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        // Clicking a button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setIconSize(QSize(16, 15));
        b->setGeometry(buttonX, 0, kButtonWidth, kBarHeight);
        buttonX += kButtonWidth;
        return a;
    };
    m_saveHtml = add("save-html", QStringLiteral("Save list information to HTML file"));
    m_stop = add("stop", QStringLiteral("Stop current process "));
    m_showCalendar = add("calendar", QStringLiteral("Show calendar"));
    m_views[PlannerWidget::Day] = add("day", QStringLiteral("Day"));
    m_views[PlannerWidget::WorkWeek] = add("workweek", QStringLiteral("Work week"));
    m_views[PlannerWidget::Week] = add("week", QStringLiteral("Week"));
    m_views[PlannerWidget::Month] = add("month", QStringLiteral("Month"));
    connect(m_saveHtml, &QAction::triggered, this, &CZephrinListView::saveHtmlRequested);
    connect(m_stop, &QAction::triggered, this, &CZephrinListView::stopRequested);
    connect(m_showCalendar, &QAction::triggered, this, &CZephrinListView::OnShowCalendar);
    // The loop walks Day through Month by value and connects each view button to the matching
    // planner type.
    for (int type = PlannerWidget::Day; type <= PlannerWidget::Month; ++type)
        connect(m_views[type], &QAction::triggered, this, [this, type] { m_planner->SetType(type); });

    m_cards = new ContactCardGrid(this);
    m_cards->hide();

    // Brings the enabled states into line with the starting state before anything is listed.
    UpdateActions();
}

void CZephrinListView::SetFolderCaption(const QString& text, const QIcon& icon, bool calendar, int image)
{
    m_folderText = text;
    m_caption->SetText(text);
    m_caption->SetIcon(icon);
    m_calendar = calendar;
    // A new folder has listed nothing yet, so Save HTML stays off until UpdateItemCount counts
    // rows again.
    m_listedCount = 0;
    // A contacts folder shows the card grid in place of the report; every other folder shows the
    // report.
    m_cardsShown = image == kContactsImage;
    m_report->setVisible(!m_cardsShown);
    m_cards->setVisible(m_cardsShown);
    Relayout();
    UpdateActions();
}

int CZephrinListView::UpdateItemCount(const QIcon& icon)
{
    m_caption->SetText(m_folderText);
    m_caption->SetIcon(icon);
    m_listedCount = m_model->Count();
    // Rows are counted first, and the cards only when there are no rows. For example, 42 rows in
    // "Inbox" make the caption "Inbox (42 )"; with neither rows nor cards it shows just the folder
    // name.
    const int count = m_listedCount != 0 ? m_listedCount : m_cards->CardCount();
    if (count != 0)
        m_caption->SetText(m_folderText + QStringLiteral(" (") + QString::number(count) + QStringLiteral(" )"));
    UpdateActions();
    // Returns the row count alone, even when the cards were counted for the caption.
    return m_listedCount;
}

void CZephrinListView::SetBusy(bool busy)
{
    m_busy = busy;
    if (QMovie* movie = m_animation->movie())
        movie->setPaused(!busy);
    // Relayout makes room for the animation only while the view is busy.
    Relayout();
    UpdateActions();
}

void CZephrinListView::SetCommandsEnabled(bool enabled)
{
    m_commandsEnabled = enabled;
    UpdateActions();
}

void CZephrinListView::OnShowCalendar()
{
    m_calendar = !m_calendar;
    Relayout();
    UpdateActions();
    // Listeners receive the new state after the layout and buttons already reflect it.
    emit calendarShownChanged(m_calendar);
}

void CZephrinListView::UpdateActions()
{
    // Save HTML needs commands enabled and at least one listed row. Stop works only while busy,
    // and the planner's view buttons only while the calendar is shown.
    m_saveHtml->setEnabled(m_commandsEnabled && m_listedCount != 0);
    m_stop->setEnabled(m_busy);
    for (QAction* view : m_views)
        view->setEnabled(m_calendar);
}

// ---------------------------------------------------------------- sinks

void CZephrinListView::ClearRows()
{
    m_model->Clear();
}

void CZephrinListView::AddRows(const std::vector<ItemRow>& rows)
{
    // Appends one batch as one insert; the caption's count changes only on the next
    // UpdateItemCount.
    m_model->Append(rows);
}

void CZephrinListView::ResetCards()
{
    m_cards->Reset();
}

void CZephrinListView::AddCard(const QString& text)
{
    m_cards->AddCard(text);
}

void CZephrinListView::AddAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef)
{
    QDateTime start, end;
    // Nothing reaches the planner when the start time cannot be converted.
    if (LocalInterval(startUtc, endUtc, &start, &end))
        m_planner->AddAppointment(start, end, description, FromColorRef(colorRef));
}

void CZephrinListView::AddRecurringAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description,
                                               uint32_t colorRef, const AppointmentRecurrence& recurrence)
{
    QDateTime start, end;
    if (LocalInterval(startUtc, endUtc, &start, &end))
        m_planner->AddRecurringAppointment(start, end, description, FromColorRef(colorRef), recurrence);
}

void CZephrinListView::SetDate(uint64_t utc)
{
    QDateTime local;
    // An unconvertible date leaves the planner where it was.
    if (!LocalDateTime(utc, &local))
        return;
    m_planner->ShowDate(local.date());
    // The planner scrolls to the minute of the day: 14:30 becomes 870.
    m_planner->ScrollToMinute(local.time().hour() * 60 + local.time().minute());
}

// ---------------------------------------------------------- row change

void CZephrinListView::OnSelectionChanged()
{
    // Only a selected row counts: focusing the report sets a current row
    // without selecting it, and must open nothing.
    const QItemSelection selection = m_report->selectionModel()->selection();
    if (!selection.isEmpty()) {
        // With single selection, the top of the first range is the one selected row.
        const int row = selection.first().top();
        // A row whose serial matches the last one announced is not announced again. Serials never
        // repeat, so row 0 of a new listing still counts as new.
        if (row >= 0 && row < m_model->Count() && m_model->At(row).serial != m_lastSerial) {
            const ItemListModel::Entry& entry = m_model->At(row);
            m_lastSerial = entry.serial;
            // Copies: the handler may pump events, and a new listing may
            // replace the rows meanwhile.
            const ItemRow item = entry.row;
            try {
                emit itemSelected(item.kindImage, item.locator, TabsAsBlanks(item.from), TabsAsBlanks(item.subject),
                                  item.dateText);
            } catch (...) {
                // A failure to open one item leaves the list usable.
            }
        }
    }
    // The report takes the focus back after every selection change, whatever the handler did with
    // it.
    m_report->setFocus();
}

// --------------------------------------------------------------- layout

void CZephrinListView::resizeEvent(QResizeEvent*)
{
    Relayout();
}

void CZephrinListView::Relayout()
{
    const int cx = width();
    const int cy = height();
    m_toolBar->setGeometry(0, 0, kToolBarWidth, kBarHeight);
    // While busy, the animation square follows the toolbar and the caption shrinks by its width.
    // Otherwise the animation gets an empty rectangle and the caption takes the whole rest of the
    // bar.
    if (m_busy) {
        m_animation->setGeometry(kToolBarWidth, 0, kAnimationSide, kAnimationSide);
        m_caption->setGeometry(kToolBarWidth + kAnimationSide, 0, std::max(0, cx - kToolBarWidth - kAnimationSide),
                               kBarHeight);
    } else {
        m_animation->setGeometry(0, 0, 0, 0);
        m_caption->setGeometry(kToolBarWidth, 0, std::max(0, cx - kToolBarWidth), kBarHeight);
    }
    // The cards move with the report, so Show Calendar never leaves the
    // planner under them.
    const int body = std::max(0, cy - kBarHeight);
    if (m_calendar) {
        // With the calendar on, the list gets the left half and the planner the rest: 801 pixels
        // split into 400 and 401.
        const int half = cx / 2;
        m_report->setGeometry(0, kBarHeight, half, body);
        m_cards->setGeometry(0, kBarHeight, half, body);
        m_planner->setGeometry(half, kBarHeight, cx - half, body);
    } else {
        m_report->setGeometry(0, kBarHeight, cx, body);
        m_cards->setGeometry(0, kBarHeight, cx, body);
        // An empty rectangle keeps the planner out of sight without changing its visibility.
        m_planner->setGeometry(0, 0, 0, 0);
    }
}
