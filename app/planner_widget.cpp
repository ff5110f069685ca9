/*
 * Draws appointments as a scrolling day, work-week, week or month planner and reports where they
 * lie on screen. Appointments added through AddAppointment and AddRecurringAppointment become
 * Items in m_items, and each change bumps m_generation, which invalidates the cache that Instances
 * fills with the occurrences falling in a range of days. ComputeLayout rebuilds headers, day
 * rectangles, appointment pieces and "+n more" marks from that cache on every call, and painting,
 * hit testing and the geometry queries all read from it, so they match the drawing. While m_follow
 * is set, from Clear until the user navigates, added appointments move the view to the first
 * upcoming one or else the latest past one, and the scroll to its hour waits for the next paint.
 * In the time grid the vertical scroll bar is kept in step with m_topMinute, the minute shown at
 * the top, and m_applyingScroll marks scrolls made by the code itself.
 */
#include "app/planner_widget.h"

#include "app/strings.h"
#include "platform/filetime.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>

namespace {
// Planner times are minute keys: a Julian day number times 1440 plus the minute of the day, so
// division and remainder recover the day and the minute.
constexpr qint64 kMinutesPerDay = 1440;
constexpr int kMinVisibleMinutes = 30;  // a short or empty appointment still shows half an hour
// 08:00, where the time grid opens when the days shown have no timed appointment.
constexpr int kDefaultScrollMinute = 8 * 60;
// Six weeks of seven days cover any month: at most six days before the 1st plus 31 days is 37,
// which is within 42.
constexpr int kMonthRows = 6;
constexpr int kWeekDays = 7;
const QColor kGridLine(208, 208, 208);
const QColor kHalfHourLine(236, 236, 236);
const QColor kColumnLine(192, 192, 192);
const QColor kOtherMonth(243, 243, 243);
const QColor kBandBack(244, 244, 244);
const QColor kDimText(96, 96, 96);
const QColor kMoreText(32, 64, 128);
// Recurrence times count minutes from 1601-01-01; the planner's from the
// start of the Julian period.
const qint64 kMinutes1601 = QDate(1601, 1, 1).toJulianDay() * kMinutesPerDay;
// The first minute after 9999-12-31, an upper bound that no occurrence reaches; FirstFrom searches
// up to it.
const qint64 kMinutesEnd = (QDate(9999, 12, 31).toJulianDay() + 1) * kMinutesPerDay;
// Occurrences of one series drawn in the days shown (42 at most in a month
// of a daily series; moved occurrences may add a few).
constexpr size_t kMaxOccurrencesShown = 400;
// How far back from its end a finished series is searched for its last occurrence.
constexpr qint64 kLastOccurrenceSearch = 400 * kMinutesPerDay;
// Occurrences looked at for the first one from a time on: a series has one a
// day at most, bar a few moved ones, in the days its zone is apart.
constexpr size_t kNextOccurrenceSearch = 32;
// A series' zone and the local one are less than two days apart (each is
// within a day of UTC), so a local period is looked for in its series' clock
// over that much more on either side.
constexpr qint64 kZoneMargin = 2 * kMinutesPerDay;
// Sixty seconds of ten million ticks each, turning the UTC minutes from ZoneTimeToUtc into the
// value passed to FileTimeToLocal.
constexpr uint64_t kFileTimeTicksPerMinute = 600000000;

// Division truncates toward zero, which is the floor here because keys of real dates are positive:
// 10:30 on Julian day J gives J * 1440 + 630, so the result is day J.
qint64 DayOf(qint64 minutes)
{
    return minutes / kMinutesPerDay;
}

// An invalid time counts as midnight, so a date alone keys to the start of its day.
qint64 Key(const QDate& date, const QTime& time)
{
    const int minute = time.isValid() ? time.hour() * 60 + time.minute() : 0;
    return date.toJulianDay() * kMinutesPerDay + minute;
}

// The local time (in the planner's minutes) of a time of a series, which is
// in the series' own zone, or shifted by a fixed amount when that is unknown.
qint64 SeriesToLocal(const AppointmentRecurrence& r, qint64 shift, int64_t minutes)
{
    // The time is converted properly only when the zone is known: first to UTC, then through the
    // platform's file-time conversion to the local calendar. A negative UTC value, one whose tick
    // count would overflow 64 bits, or a failed conversion falls through to the fixed shift below.
    if (r.zone.known) {
        const int64_t utc = ZoneTimeToUtc(r.zone, minutes);
        CalendarTime t;
        // UINT64_MAX divided by the ticks per minute is the largest minute count whose product
        // still fits, so the multiplication cannot wrap.
        if (utc >= 0 && static_cast<uint64_t>(utc) <= UINT64_MAX / kFileTimeTicksPerMinute &&
            FileTimeToLocal(static_cast<uint64_t>(utc) * kFileTimeTicksPerMinute, &t))
            return Key(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute));
    }
    // The series counts from 1601, so adding kMinutes1601 turns the value into a planner key; the
    // shift set in AddRecurringAppointment moves it from the series' clock to the local one.
    return minutes + kMinutes1601 + shift;
}

// The last day an appointment covers: one ending at midnight ends the day before.
qint64 LastDayOf(qint64 start, qint64 end)
{
    // Example: 10:00 on day D to the midnight that starts D + 1 gives end - 1 = 23:59 on D, so the
    // result is D. With a zero length, end - 1 falls before start and the start's day is used.
    return DayOf(std::max(start, end - 1));
}

QString HourMinute(qint64 minutes)
{
    // The double remainder also maps negative keys into 0..1439: -30 gives 1410, shown as "23:30".
    // Fields are padded to two digits, so 5 gives "00:05".
    const qint64 m = ((minutes % kMinutesPerDay) + kMinutesPerDay) % kMinutesPerDay;
    return QStringLiteral("%1:%2").arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

// One line per row of the description, no control characters.
QString OneLine(QString text)
{
    // Tabs, line breaks and the other codes below 0x20 become spaces, so the text lays out on one
    // line and WrapLines does all the wrapping.
    for (QChar& c : text) {
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text;
}

// The text wrapped at word boundaries into at most maxLines lines of the
// width; a word wider than the line, and the last line when text remains,
// end with an ellipsis.
QStringList WrapLines(const QString& text, const QFont& font, int width, int maxLines)
{
    QStringList lines;
    // No room or no text gives no lines, and the caller then draws no description.
    if (maxLines <= 0 || width <= 0 || text.isEmpty())
        return lines;
    const QFontMetrics fm(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Lines are laid out one at a time at the given width. Once maxLines - 1 lines are taken, the
    // next line gets all the remaining text, elided at the width, and the loop stops. With
    // maxLines 1 that is the whole text on a single line.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines << fm.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // Other lines are trimmed of the spaces at the break and then elided, which shortens only
        // a word too wide to break.
        lines << fm.elidedText(text.mid(line.textStart(), line.textLength()).trimmed(), Qt::ElideRight, width);
    }
    layout.endLayout();
    return lines;
}
}  // namespace

QColor TextColorOn(const QColor& background)
{
    const double luminance = 0.299 * background.red() + 0.587 * background.green() + 0.114 * background.blue();
    return luminance < 140.0 ? QColor(Qt::white) : QColor(Qt::black);
}

// The view opens on today with 08:00 at the top of the time grid. The horizontal bar never shows,
// because the columns share the width.
PlannerWidget::PlannerWidget(QWidget* parent)
    : QAbstractScrollArea(parent), m_date(QDate::currentDate()), m_topMinute(kDefaultScrollMinute)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    viewport()->setAutoFillBackground(false);
    // Opaque painting fits paintEvent, which fills the whole viewport white first. Mouse tracking
    // lets mouseMoveEvent set the hand cursor over "+n more" marks without a button held.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);

    // The bar over the grid: previous, today, next and the period shown.
    m_bar = new QWidget(this);
    // The bar is a child of the scroll area, not of the viewport, so grid scrolling leaves it in
    // place; PlaceNavigation puts it in the top margin it reserves.
    m_bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(2, 1, 6, 1);
    row->setSpacing(2);
    // The buttons take no focus, so clicking them leaves the keyboard focus where it was.
    auto button = [this, row](const QString& tip) {
        auto* b = new QToolButton(m_bar);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        return b;
    };
    m_previous = button(QStringLiteral("Previous"));
    m_previous->setArrowType(Qt::LeftArrow);
    m_today = button(QStringLiteral("Go to today"));
    m_today->setText(QStringLiteral("Today"));
    m_next = button(QStringLiteral("Next"));
    m_next->setArrowType(Qt::RightArrow);
    m_title = new QLabel(m_bar);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setTextFormat(Qt::PlainText);
    row->addWidget(m_title, 1);
    // Each navigation button moves the view and stops it from following added appointments.
    connect(m_previous, &QToolButton::clicked, this, &PlannerWidget::ShowPrevious);
    connect(m_next, &QToolButton::clicked, this, &PlannerWidget::ShowNext);
    connect(m_today, &QToolButton::clicked, this, &PlannerWidget::ShowToday);
    // The bar is placed before the title is set because UpdateTitle measures the label at its
    // laid-out width.
    PlaceNavigation();
    UpdateTitle();
}

void PlannerWidget::PlaceNavigation()
{
    // The bar's height becomes the viewport's top margin. It is set only when it differs, because
    // resizeEvent calls here on every resize.
    const int h = m_bar->sizeHint().height();
    if (viewportMargins() != QMargins(0, h, 0, 0))
        setViewportMargins(0, h, 0, 0);
    // As wide as the grid: the vertical scroll bar runs the whole height
    // beside it.
    const int f = frameWidth();
    const QRect grid = viewport()->geometry();
    // With a one-pixel frame and the viewport at x 1..400, the width is 400 + 1 - 1 = 400.
    m_bar->setGeometry(f, f, std::max(0, grid.right() + 1 - f), h);
}

QString PlannerWidget::Title() const
{
    // Returns the period text with full names, even when the label shows short ones.
    return m_titleText;
}

QString PlannerWidget::PeriodText(bool shortNames) const
{
    const QLocale loc = locale();
    const QString month = shortNames ? QStringLiteral("MMM") : QStringLiteral("MMMM");
    // A day gives e.g. "Sunday, February 7, 2021", or "Sun, Feb 7, 2021" with short names; a month
    // gives "February 2021".
    if (m_type == Day)
        return loc.toString(m_date, (shortNames ? QStringLiteral("ddd, ") : QStringLiteral("dddd, ")) + month +
                                        QStringLiteral(" d, yyyy"));
    if (m_type == Month)
        return loc.toString(m_date, month + QStringLiteral(" yyyy"));
    // "July 28 – August 3, 2019", "February 7 – 13, 2021".
    const QList<QDate> days = VisibleDays();
    const QDate& a = days.first();
    const QDate& b = days.last();
    // The first end drops the year when both ends share it, and the second drops the month when
    // the month is shared too. Across a year both ends carry it: "December 27, 2020 – January 2,
    // 2021".
    const bool sameYear = a.year() == b.year();
    const bool sameMonth = sameYear && a.month() == b.month();
    return loc.toString(a, month + (sameYear ? QStringLiteral(" d") : QStringLiteral(" d, yyyy"))) +
           QStringLiteral(" \u2013 ") +
           loc.toString(b, sameMonth ? QStringLiteral("d, yyyy") : month + QStringLiteral(" d, yyyy"));
}

void PlannerWidget::UpdateTitle()
{
    m_titleText = PeriodText(false);
    // Short month names where the full ones do not fit; the tip has them all.
    m_bar->layout()->activate();
    const QFontMetrics fm(m_title->font());
    const bool fits = fm.horizontalAdvance(m_titleText) <= m_title->width();
    m_title->setText(fits ? m_titleText : PeriodText(true));
    m_title->setToolTip(m_titleText);
}

void PlannerWidget::ShowPrevious()
{
    // Navigation by the user ends the following of added appointments. A month view steps a month,
    // a day view a day and the week views seven days; MoveTo then picks the days shown around the
    // new date.
    m_follow = false;
    MoveTo(m_type == Month ? m_date.addMonths(-1) : m_date.addDays(m_type == Day ? -1 : -kWeekDays));
}

void PlannerWidget::ShowNext()
{
    m_follow = false;
    MoveTo(m_type == Month ? m_date.addMonths(1) : m_date.addDays(m_type == Day ? 1 : kWeekDays));
}

void PlannerWidget::ShowToday()
{
    m_follow = false;
    MoveTo(QDate::currentDate());
}

void PlannerWidget::SetType(int type)
{
    // Out-of-range values are clamped to Day or Month.
    m_type = std::clamp(type, static_cast<int>(Day), static_cast<int>(Month));
    UpdateTitle();
    // The month's scroll position is not an hour of the time grid.
    m_applyingScroll = true;
    UpdateScrollBar();
    m_applyingScroll = false;
    ApplyTopMinute();
    ScrollMonthToTop();
    viewport()->update();
}

void PlannerWidget::Clear()
{
    // The generation is bumped even with no items left, so the cached instances of the old items
    // are not reused. Following restarts, and both candidate keys are reset to -1, meaning none,
    // for the next AddItem calls.
    m_items.clear();
    ++m_generation;
    m_follow = true;
    m_firstUpcoming = m_latestPast = -1;
    m_scrollPending = false;
    UpdateScrollBar();
    viewport()->update();
}

namespace {
// True for a day or more, or for anything that crosses midnight. 23:00 to 01:00 the next day is
// two hours yet spans days, while 10:00 to the next midnight does not, as LastDayOf counts it on
// its start day.
bool SpansDays(qint64 start, qint64 end)
{
    return end - start >= kMinutesPerDay || LastDayOf(start, end) != DayOf(start);
}
}  // namespace

PlannerWidget::Item PlannerWidget::NewItem(const QDateTime& start, const QDateTime& end, const QString& description,
                                           const QColor& background)
{
    // An invalid end makes the item zero-length, and an end before the start is raised to the
    // start. Descriptions lose their control characters, and items without a color get light gray.
    Item item;
    item.start = Key(start.date(), start.time());
    item.end = end.isValid() ? std::max(item.start, Key(end.date(), end.time())) : item.start;
    item.text = OneLine(description);
    item.color = background.isValid() ? background : QColor(Qt::lightGray);
    item.spansDays = SpansDays(item.start, item.end);
    return item;
}

void PlannerWidget::AddAppointment(const QDateTime& start, const QDateTime& end, const QString& description,
                                   const QColor& background)
{
    // An invalid start adds nothing.
    if (start.isValid())
        AddItem(NewItem(start, end, description, background));
}

void PlannerWidget::AddRecurringAppointment(const QDateTime& start, const QDateTime& end, const QString& description,
                                            const QColor& background, const AppointmentRecurrence& recurrence)
{
    if (!start.isValid())
        return;
    Item item = NewItem(start, end, description, background);
    // The recurrence is held through a shared pointer to const, so copies of the Item share one
    // series.
    item.recurrence = std::make_shared<const AppointmentRecurrence>(recurrence);
    // Without its zone a series is taken to stay as far from local time as
    // its first occurrence: the zones differ by less than half a day, so the
    // nearest shift that brings the recurrence's time of day to the local one.
    const qint64 localMinute = item.start - DayOf(item.start) * kMinutesPerDay;
    // The shift is the local minute of day minus the series' start offset, brought into -720..719.
    // Example: local 10:00 (600) with offset 540 gives 60. Local 00:00 with offset 60 gives 1380,
    // which is at least 720, so the shift becomes -60: an hour back rather than 23 hours forward.
    qint64 shift = ((localMinute - recurrence.startOffset) % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay;
    if (shift >= kMinutesPerDay / 2)
        shift -= kMinutesPerDay;
    item.shift = shift;
    AddItem(std::move(item));
}

// Returns the occurrences of a series that overlap [from, to) in planner minutes, sorted by start
// and tagged with index. Subtracting base moves the range into the series' minutes. With a known
// zone the range is widened by kZoneMargin on each side, because the real conversion may differ
// from the fixed shift; exact filtering follows after conversion. maxLooked is handed to
// ExpandOccurrences.
std::vector<PlannerWidget::Instance> PlannerWidget::SeriesInstances(const Item& item, int index, qint64 from, qint64 to,
                                                                    size_t maxLooked) const
{
    const AppointmentRecurrence& r = *item.recurrence;
    const qint64 margin = r.zone.known ? kZoneMargin : 0;
    const qint64 base = kMinutes1601 + item.shift;
    std::vector<Instance> out;
    for (const Occurrence& o : ExpandOccurrences(r, from - base - margin, to - base + margin, maxLooked)) {
        Instance instance{index, SeriesToLocal(r, item.shift, o.start), 0, item.text, false};
        instance.end = std::max(instance.start, SeriesToLocal(r, item.shift, std::max(o.start, o.end)));
        // Filtering is by overlap. A zero-length occurrence counts as one minute, so one at
        // exactly from is kept and one at to is not.
        if (instance.start >= to || std::max(instance.end, instance.start + 1) <= from)
            continue;
        // An exception with its own subject replaces the series text for that occurrence only.
        if (o.exception >= 0 && r.exceptions[static_cast<size_t>(o.exception)].hasSubject)
            instance.text = OneLine(r.exceptions[static_cast<size_t>(o.exception)].subject);
        instance.spansDays = SpansDays(instance.start, instance.end);
        out.push_back(std::move(instance));
    }
    // A clock change can bring an occurrence before one that came first in its own zone.
    std::stable_sort(out.begin(), out.end(), [](const Instance& x, const Instance& y) { return x.start < y.start; });
    return out;
}

// The earliest start at or after from, or -1. A single item qualifies only by its own start. A
// series is searched to the end of 9999, but only kNextOccurrenceSearch occurrences are looked at.
// The start check is needed because SeriesInstances also returns occurrences that began earlier
// and still run at from.
qint64 PlannerWidget::FirstFrom(const Item& item, qint64 from) const
{
    if (!item.recurrence)
        return item.start >= from ? item.start : -1;
    for (const Instance& o : SeriesInstances(item, -1, from, kMinutesEnd, kNextOccurrenceSearch)) {
        if (o.start >= from)
            return o.start;
    }
    return -1;
}

// The latest start before before, or -1.
qint64 PlannerWidget::LastBefore(const Item& item, qint64 before) const
{
    if (!item.recurrence)
        return item.start < before ? item.start : -1;
    const AppointmentRecurrence& r = *item.recurrence;
    const qint64 base = kMinutes1601 + item.shift;
    const qint64 to = before - base;
    // A series that never ends is searched from its start. One that ends is searched only over the
    // 400 days before the earlier of its end and before, and never earlier than its start. Both
    // bounds are in the series' minutes and become planner keys again by adding base.
    const qint64 from = r.endType == AppointmentRecurrence::NeverEnd
                            ? r.startDate
                            : std::max<qint64>(r.startDate, std::min<qint64>(r.endDate, to) - kLastOccurrenceSearch);
    qint64 last = -1;
    for (const Instance& o : SeriesInstances(item, -1, from + base, before, kMaxOccurrencesShown))
        last = o.start < before ? std::max(last, o.start) : last;
    return last;
}

void PlannerWidget::AddItem(Item item)
{
    m_items.push_back(std::move(item));
    ++m_generation;
    if (m_follow) {
        const Item& added = m_items.back();
        // Today's midnight divides upcoming from past, and the earliest upcoming start over all
        // items added so far is kept.
        const qint64 today = QDate::currentDate().toJulianDay() * kMinutesPerDay;
        const qint64 upcoming = FirstFrom(added, today);
        if (upcoming >= 0 && (m_firstUpcoming < 0 || upcoming < m_firstUpcoming))
            m_firstUpcoming = upcoming;
        // The latest past start matters only while no upcoming one exists; once one does, the
        // upcoming start is used instead.
        if (m_firstUpcoming < 0)
            m_latestPast = std::max(m_latestPast, LastBefore(added, today));
        const qint64 key = m_firstUpcoming >= 0 ? m_firstUpcoming : m_latestPast;
        // m_date is set directly rather than through MoveTo, and the title is refreshed only when
        // the chosen day differs from the one shown.
        if (key >= 0 && QDate::fromJulianDay(DayOf(key)) != m_date) {
            m_date = QDate::fromJulianDay(DayOf(key));
            UpdateTitle();
        }
        // Scrolling waits for the paint: a listing adds many at a time.
        m_scrollPending = true;
    }
    // The band of the time grid may grow; the scroll range follows at paint.
    viewport()->update();
}

// The list is recomputed only when the items changed (a new generation) or another range of days
// is asked for. LayoutMonth asks for the same full range once per row, so later rows hit the
// cache. The returned reference stays valid until a call with another range or generation refills
// the list. Each Instance carries the index of its item in m_items.
const std::vector<PlannerWidget::Instance>& PlannerWidget::Instances(qint64 firstDay, qint64 lastDay) const
{
    InstanceCache& cache = m_instances;
    if (cache.generation == m_generation && cache.firstDay == firstDay && cache.lastDay == lastDay)
        return cache.list;
    cache.list.clear();
    cache.generation = m_generation;
    cache.firstDay = firstDay;
    cache.lastDay = lastDay;
    for (size_t k = 0; k < m_items.size(); ++k) {
        const Item& item = m_items[k];
        const int index = static_cast<int>(k);
        if (!item.recurrence) {
            // A single appointment is included when any day it covers falls in the range.
            if (LastDayOf(item.start, item.end) >= firstDay && DayOf(item.start) <= lastDay)
                cache.list.push_back({index, item.start, item.end, item.text, item.spansDays});
            continue;
        }
        // A series is expanded over the minutes from the first day's midnight to the midnight
        // after the last day.
        const std::vector<Instance> occurrences = SeriesInstances(item, index, firstDay * kMinutesPerDay,
                                                                  (lastDay + 1) * kMinutesPerDay, kMaxOccurrencesShown);
        cache.list.insert(cache.list.end(), occurrences.begin(), occurrences.end());
    }
    return cache.list;
}

// Invalid dates are ignored, and a date chosen from outside stops the following.
void PlannerWidget::ShowDate(const QDate& date)
{
    if (!date.isValid())
        return;
    m_follow = false;
    MoveTo(date);
}

void PlannerWidget::MoveTo(const QDate& date)
{
    if (!date.isValid())
        return;
    // Setting the date here performs the pending scroll, so the flag is cleared.
    m_date = date;
    m_scrollPending = false;
    UpdateTitle();
    // The time grid starts at the first timed appointment of the days shown,
    // else in the morning.
    const QList<QDate> days = VisibleDays();
    // Only non-spanning instances that start on a shown day count, so a series instance from an
    // earlier day that runs into the range is skipped. Example: appointments at 09:15 and 13:00
    // scroll the grid to minute 555.
    const qint64 first = days.first().toJulianDay(), last = days.last().toJulianDay();
    qint64 earliest = -1;
    for (const Instance& item : Instances(first, last)) {
        const qint64 day = DayOf(item.start);
        if (!item.spansDays && day >= first && day <= last) {
            const qint64 minute = item.start - day * kMinutesPerDay;
            if (earliest < 0 || minute < earliest)
                earliest = minute;
        }
    }
    // In a month view the minute is only stored, and it shows on the next switch to a time grid.
    ScrollToMinute(earliest < 0 ? kDefaultScrollMinute : static_cast<int>(earliest));
    ScrollMonthToTop();
    viewport()->update();
}

void PlannerWidget::ScrollToMinute(int minuteOfDay)
{
    // Values are kept to 0..1440; the scroll bar's range limits the position further.
    m_topMinute = std::clamp(minuteOfDay, 0, 24 * 60);
    UpdateScrollBar();
    ApplyTopMinute();
}

void PlannerWidget::ScrollMonthToTop()
{
    // A month that scrolls opens on its first week.
    if (!IsTimeGrid())
        verticalScrollBar()->setValue(0);
}

void PlannerWidget::ApplyTopMinute()
{
    if (!IsTimeGrid())
        return;
    m_applyingScroll = true;
    // Minutes become pixels at hourHeight (twice SlotHeight) per 60 minutes. With 20-pixel slots,
    // 08:00 (480) is 480 * 40 / 60 = 320 pixels; scrollContentsBy does the reverse.
    verticalScrollBar()->setValue(m_topMinute * 2 * SlotHeight() / 60);
    m_applyingScroll = false;
}

// An invalid date is taken as today. Day and any unlisted type give the date alone.
QList<QDate> PlannerWidget::DaysShown(int type, const QDate& date, Qt::DayOfWeek firstDayOfWeek)
{
    const QDate d = date.isValid() ? date : QDate::currentDate();
    QDate start = d;
    int count = 1;
    switch (type) {
    case WorkWeek:
        // Qt numbers Monday 1 to Sunday 7, so a Sunday goes back six days to Monday; the work week
        // ignores the locale's first day.
        start = d.addDays(1 - d.dayOfWeek());  // Monday
        count = 5;
        break;
    case Week:
        // Steps back to the locale's first weekday. With Sunday (7) first, a Wednesday (3) gives
        // (3 - 7 + 7) % 7 = 3 days back.
        start = d.addDays(-((d.dayOfWeek() - firstDayOfWeek + kWeekDays) % kWeekDays));
        count = kWeekDays;
        break;
    case Month: {
        const QDate first(d.year(), d.month(), 1);
        // The month grid starts on the first weekday on or before the 1st and always runs 42 days.
        start = first.addDays(-((first.dayOfWeek() - firstDayOfWeek + kWeekDays) % kWeekDays));
        count = kMonthRows * kWeekDays;
        break;
    }
    default:
        break;
    }
    QList<QDate> days;
    days.reserve(count);
    for (int i = 0; i < count; ++i)
        days << start.addDays(i);
    return days;
}

QList<QDate> PlannerWidget::VisibleDays() const
{
    return DaysShown(m_type, m_date, locale().firstDayOfWeek());
}

int PlannerWidget::SlotHeight() const
{
    // A half-hour slot is the font height plus 6, never under 20 pixels; an hour is two slots.
    return std::max(20, fontMetrics().height() + 6);
}

int PlannerWidget::LaneHeight() const
{
    // One bar lane in the band or in a month cell.
    return fontMetrics().height() + 4;
}

int PlannerWidget::HeaderHeight() const
{
    return fontMetrics().height() + 8;
}

// ------------------------------------------------------------------ layout

PlannerWidget::Layout PlannerWidget::ComputeLayout() const
{
    // The layout is built anew on each call from the current size, scroll position and items;
    // moreByDay holds one hidden count per shown day.
    Layout l;
    l.days = VisibleDays();
    l.moreByDay.assign(static_cast<size_t>(l.days.size()), 0);
    if (IsTimeGrid())
        LayoutTimeGrid(l);
    else
        LayoutMonth(l);
    return l;
}

void PlannerWidget::PlaceBars(std::vector<Span> spans, const std::vector<Instance>& instances,
                              const std::vector<QRect>& columns, int firstColumn, int top, int maxLanes, Layout& l,
                              int* lanesUsed) const
{
    // Spans come by value because they are sorted here: by first column, then longer bars first,
    // then by start, so long bars take the upper lanes.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        if (a.first != b.first)
            return a.first < b.first;
        if (a.last - a.first != b.last - b.first)
            return a.last - a.first > b.last - b.first;  // longer bars first
        return a.start < b.start;
    });
    const int count = static_cast<int>(columns.size());
    std::vector<int> laneEnd;  // last column taken in each lane
    std::vector<int> laneOf(spans.size());
    std::vector<int> need(static_cast<size_t>(count), 0);
    for (size_t j = 0; j < spans.size(); ++j) {
        // Lanes are assigned greedily: a span takes the first lane whose last column lies before
        // its first. A new lane starts at 0 but is overwritten at once. need records, per column,
        // how many lanes its spans reach.
        size_t lane = 0;
        while (lane < laneEnd.size() && laneEnd[lane] >= spans[j].first)
            ++lane;
        if (lane == laneEnd.size())
            laneEnd.push_back(0);
        laneEnd[lane] = spans[j].last;
        laneOf[j] = static_cast<int>(lane);
        for (int c = spans[j].first; c <= spans[j].last; ++c)
            need[static_cast<size_t>(c)] = std::max(need[static_cast<size_t>(c)], laneOf[j] + 1);
    }
    // A column that needs more lanes than fit keeps its last lane for the mark.
    std::vector<int> shown(static_cast<size_t>(count));
    // Example: with maxLanes 3, a column that needs 4 lanes shows 2. The spans in its lanes 2 and
    // 3 are counted as hidden and replaced by a mark in lane 2.
    for (int c = 0; c < count; ++c)
        shown[static_cast<size_t>(c)] = need[c] <= maxLanes ? need[c] : std::max(0, maxLanes - 1);
    const int laneH = LaneHeight();
    std::vector<int> hidden(static_cast<size_t>(count), 0);
    for (size_t j = 0; j < spans.size(); ++j) {
        const Span& s = spans[j];
        const Instance& item = instances[static_cast<size_t>(s.index)];
        const int lane = laneOf[j];
        QString label = item.text;
        if (!item.spansDays)
            label = HourMinute(item.start) + QLatin1Char(' ') + label;
        // A bar is cut into pieces at the columns where its lane is hidden, and the extra pass at
        // s.last + 1 closes the last run. Pieces are inset 2 pixels at the sides and leave a pixel
        // gap under each lane.
        int run = -1;
        for (int c = s.first; c <= s.last + 1; ++c) {
            const bool visible = c <= s.last && lane < shown[static_cast<size_t>(c)];
            if (c <= s.last && !visible)
                ++hidden[static_cast<size_t>(c)];
            if (visible && run < 0)
                run = c;
            if (!visible && run >= 0) {
                const QRect& a = columns[static_cast<size_t>(run)];
                const QRect& b = columns[static_cast<size_t>(c - 1)];
                Piece piece;
                // Pieces carry the m_items index, not the position in instances, so painting finds
                // the color and hit tests report the appointment.
                piece.index = item.index;
                piece.rect = QRect(QPoint(a.left() + 2, top + lane * laneH),
                                   QPoint(b.right() - 2, top + (lane + 1) * laneH - 2));
                piece.clip = piece.rect;
                piece.label = label;
                l.pieces.push_back(piece);
                run = -1;
            }
        }
    }
    int used = 0;
    for (int c = 0; c < count; ++c) {
        const int h = hidden[static_cast<size_t>(c)];
        // The lanes used include the mark's lane wherever something is hidden.
        used = std::max(used, shown[static_cast<size_t>(c)] + (h > 0 && maxLanes > 0 ? 1 : 0));
        if (h == 0)
            continue;
        // Hidden counts go to the day's overall index even when no mark fits (maxLanes 0).
        l.moreByDay[static_cast<size_t>(firstColumn) + static_cast<size_t>(c)] += h;
        if (maxLanes <= 0)
            continue;
        const QRect& col = columns[static_cast<size_t>(c)];
        const int lane = shown[static_cast<size_t>(c)];
        const QRect rect(QPoint(col.left() + 2, top + lane * laneH),
                         QPoint(col.right() - 2, top + (lane + 1) * laneH - 2));
        // The mark's column is the overall day index, which MoreRect and mousePressEvent match
        // against l.days.
        l.more.push_back({firstColumn + c, h, rect, rect});
    }
    if (lanesUsed)
        *lanesUsed = used;
}

// Lays out the headers, the band of spanning bars and the timed blocks. Columns split the width
// after the hour gutter with integer edges that meet exactly: 701 pixels over 7 days gives edges
// at 0, 100, 200 ... 600, 701, so the last column absorbs the remainder.
void PlannerWidget::LayoutTimeGrid(Layout& l) const
{
    const QRect vp = viewport()->rect();
    const QFontMetrics fm(font());
    const int n = static_cast<int>(l.days.size());
    const int headerH = HeaderHeight();
    l.gutter = fm.horizontalAdvance(QStringLiteral("00:00")) + 12;
    const int avail = std::max(0, vp.width() - l.gutter);
    for (int i = 0; i < n; ++i) {
        const int x0 = l.gutter + avail * i / n;
        const int x1 = l.gutter + avail * (i + 1) / n;
        l.headers.emplace_back(x0, 0, x1 - x0, headerH);
        l.columns.emplace_back(x0, headerH, x1 - x0, std::max(0, vp.height() - headerH));
    }

    // Appointments that span days: bars in the band under the header.
    const qint64 firstDay = l.days.first().toJulianDay();
    const qint64 lastDay = l.days.last().toJulianDay();
    const std::vector<Instance>& instances = Instances(firstDay, lastDay);
    std::vector<Span> spans;
    for (size_t i = 0; i < instances.size(); ++i) {
        const Instance& item = instances[i];
        if (!item.spansDays)
            continue;
        const qint64 d0 = DayOf(item.start), d1 = LastDayOf(item.start, item.end);
        if (d1 < firstDay || d0 > lastDay)
            continue;
        spans.push_back({static_cast<int>(i), static_cast<int>(std::max(d0, firstDay) - firstDay),
                         static_cast<int>(std::min(d1, lastDay) - firstDay), item.start});
    }
    const int laneH = LaneHeight();
    // The band may take at most a quarter of the height under the header, yet at least one lane:
    // 476 pixels with 18-pixel lanes allow 119 / 18 = 6 lanes.
    const int maxBandLanes = std::max(1, (vp.height() - headerH) / 4 / laneH);
    int lanes = 0;
    PlaceBars(spans, instances, l.columns, 0, headerH + 2, maxBandLanes, l, &lanes);
    // The band is four pixels taller than its lanes and vanishes when no bar is placed. The hour
    // body, at two slots an hour, starts under it.
    const int bandH = lanes > 0 ? lanes * laneH + 4 : 0;
    l.band = QRect(0, headerH, vp.width(), bandH);
    l.hourHeight = 2 * SlotHeight();
    l.body = QRect(0, headerH + bandH, vp.width(), std::max(0, vp.height() - headerH - bandH));

    // Timed appointments of each day: overlapping ones share the column in lanes.
    const int top = l.body.top() - verticalScrollBar()->value();
    // top is where midnight of the day lies after scrolling.
    for (int i = 0; i < n; ++i) {
        const qint64 day = firstDay + i;
        const qint64 dayStart = day * kMinutesPerDay;
        struct Timed {
            int index;
            qint64 start, end;  // end: at least the minimum visible length, at most midnight
        };
        std::vector<Timed> timed;
        for (size_t k = 0; k < instances.size(); ++k) {
            const Instance& item = instances[k];
            if (!item.spansDays && DayOf(item.start) == day)
                timed.push_back(
                    {static_cast<int>(k), item.start,
                     std::min(std::max(item.end, item.start + kMinVisibleMinutes), dayStart + kMinutesPerDay)});
        }
        // Blocks are sorted by start, longer first on ties. A cluster gathers appointments that
        // overlap in a chain; each takes the first lane free at its start, and all in a cluster
        // share the column width by the cluster's lane count. Example: 9:00-10:00, 9:30-11:00 and
        // 10:00-10:30 make one cluster of two lanes, with the third reusing lane 0.
        std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        const QRect inner = l.columns[static_cast<size_t>(i)].adjusted(2, 0, -3, 0);
        std::vector<std::pair<const Timed*, int>> cluster;
        std::vector<qint64> laneEnds;
        qint64 clusterEnd = 0;
        auto flush = [&] {
            const int laneCount = static_cast<int>(laneEnds.size());
            for (const auto& [t, lane] : cluster) {
                const Instance& item = instances[static_cast<size_t>(t->index)];
                const int x0 = inner.left() + inner.width() * lane / laneCount;
                const int x1 = inner.left() + inner.width() * (lane + 1) / laneCount;
                // Vertical positions use the clamped end, so short blocks are at least half an
                // hour tall, while the time text shows the real end.
                const int y0 = top + static_cast<int>((t->start - dayStart) * l.hourHeight / 60);
                const int y1 = top + static_cast<int>((t->end - dayStart) * l.hourHeight / 60);
                Piece piece;
                piece.index = item.index;
                piece.rect = QRect(x0, y0, std::max(1, x1 - x0 - 1), std::max(1, y1 - y0 - 1));
                // Blocks are clipped to the body so that blocks scrolled up do not cover the band
                // or the header.
                piece.clip = piece.rect & l.body;
                piece.label = item.text;
                piece.timeText = HourMinute(item.start) + QChar(0x2013) + HourMinute(item.end);
                piece.bar = false;
                l.pieces.push_back(piece);
            }
            cluster.clear();
            laneEnds.clear();
        };
        for (const Timed& t : timed) {
            // A start at or after the cluster's end begins a new cluster with fresh lanes.
            if (!cluster.empty() && t.start >= clusterEnd)
                flush();
            size_t lane = 0;
            while (lane < laneEnds.size() && laneEnds[lane] > t.start)
                ++lane;
            if (lane == laneEnds.size())
                laneEnds.push_back(0);
            laneEnds[lane] = t.end;
            clusterEnd = cluster.empty() ? t.end : std::max(clusterEnd, t.end);
            cluster.emplace_back(&t, static_cast<int>(lane));
        }
        if (!cluster.empty())
            flush();
    }
}

// Lays out six rows of seven cells, row by row, with l.columns matching l.days by index. Every
// instance touching a week, timed or not, becomes a bar in that row.
void PlannerWidget::LayoutMonth(Layout& l) const
{
    const QRect vp = viewport()->rect();
    const QFontMetrics fm(font());
    const int headerH = HeaderHeight();
    // Rows keep room for a bar or a "+n more" mark; where the view is too
    // short for six of them, the month scrolls under its header.
    const int gridH = std::max(vp.height() - headerH, kMonthRows * MonthRowMinHeight());
    // The grid height stretches to the view but never falls below six minimal rows, and the grid
    // is moved up by the scroll value.
    const int gridTop = headerH - verticalScrollBar()->value();
    l.body = QRect(0, headerH, vp.width(), std::max(0, vp.height() - headerH));
    for (int c = 0; c < kWeekDays; ++c) {
        const int x0 = vp.width() * c / kWeekDays, x1 = vp.width() * (c + 1) / kWeekDays;
        l.headers.emplace_back(x0, 0, x1 - x0, headerH);
    }
    for (int r = 0; r < kMonthRows; ++r) {
        const int y0 = gridTop + gridH * r / kMonthRows, y1 = gridTop + gridH * (r + 1) / kMonthRows;
        for (int c = 0; c < kWeekDays; ++c) {
            const int x0 = vp.width() * c / kWeekDays, x1 = vp.width() * (c + 1) / kWeekDays;
            l.columns.emplace_back(x0, y0, x1 - x0, y1 - y0);
        }
    }
    const int dayNumberH = fm.height() + 2;
    const int laneH = LaneHeight();
    for (int r = 0; r < kMonthRows; ++r) {
        const int base = r * kWeekDays;
        const std::vector<QRect> row(l.columns.begin() + base, l.columns.begin() + base + kWeekDays);
        const qint64 firstDay = l.days[base].toJulianDay();
        const qint64 lastDay = firstDay + kWeekDays - 1;
        // The full month range is asked for in every row so the cache is reused; the spans keep
        // only the instances touching this week.
        const std::vector<Instance>& instances = Instances(l.days.first().toJulianDay(), l.days.last().toJulianDay());
        std::vector<Span> spans;
        for (size_t i = 0; i < instances.size(); ++i) {
            const Instance& item = instances[i];
            const qint64 d0 = DayOf(item.start), d1 = LastDayOf(item.start, item.end);
            if (d1 < firstDay || d0 > lastDay)
                continue;
            spans.push_back({static_cast<int>(i), static_cast<int>(std::max(d0, firstDay) - firstDay),
                             static_cast<int>(std::min(d1, lastDay) - firstDay), item.start});
        }
        // Lanes fit under the day number: an 80-pixel row with 17-pixel numbers and 19-pixel lanes
        // gets (80 - 17 - 2) / 19 = 3.
        const int maxLanes = std::max(0, (row[0].height() - dayNumberH - 2) / laneH);
        // base makes PlaceBars record hidden counts and marks under the overall day index.
        PlaceBars(spans, instances, row, base, row[0].top() + dayNumberH + 1, maxLanes, l, nullptr);
    }
    // Nothing is drawn, nor answers a click, under the header.
    for (Piece& piece : l.pieces)
        piece.clip &= l.body;
    for (MoreMark& mark : l.more)
        mark.clip &= l.body;
}

int PlannerWidget::MonthRowMinHeight() const
{
    // Matches the lane formula in LayoutMonth, so a row of this height still fits one lane.
    return fontMetrics().height() + 2 + 2 + LaneHeight();  // the day number, a gap and one lane
}

void PlannerWidget::UpdateScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    // A month scrolls by the pixels its six minimal rows exceed the view, which is zero when they
    // fit; one step is one row.
    if (!IsTimeGrid()) {
        const int shown = std::max(0, viewport()->height() - HeaderHeight());
        bar->setRange(0, std::max(0, kMonthRows * MonthRowMinHeight() - shown));
        bar->setPageStep(std::max(1, shown));
        bar->setSingleStep(MonthRowMinHeight());
        return;
    }
    // The time grid needs the layout because the band above the hours grows with the spanning
    // appointments and shrinks the body. The range is 24 hours less what the body shows.
    const Layout l = ComputeLayout();
    bar->setRange(0, std::max(0, 24 * l.hourHeight - l.body.height()));
    bar->setPageStep(std::max(1, l.body.height()));
    bar->setSingleStep(SlotHeight());
}

// ------------------------------------------------------------- geometry

QRect PlannerWidget::DayRect(const QDate& date) const
{
    const Layout l = ComputeLayout();
    // The cell or column of a shown date in viewport coordinates, or an empty rectangle when the
    // date is not shown.
    const qsizetype i = l.days.indexOf(date);
    return i < 0 ? QRect() : l.columns[static_cast<size_t>(i)];
}

QRect PlannerWidget::TimeRect(const QDate& date, const QTime& from, const QTime& to) const
{
    // Works only in a time grid and for a shown date. Example with 40-pixel hours: 09:00 to 10:30
    // lies 360 to 420 pixels below midnight's scrolled position.
    if (!IsTimeGrid())
        return QRect();
    const Layout l = ComputeLayout();
    const qsizetype i = l.days.indexOf(date);
    if (i < 0)
        return QRect();
    const QRect& col = l.columns[static_cast<size_t>(i)];
    const int top = l.body.top() - verticalScrollBar()->value();
    const int y0 = top + (from.hour() * 60 + from.minute()) * l.hourHeight / 60;
    const int y1 = top + (to.hour() * 60 + to.minute()) * l.hourHeight / 60;
    return QRect(col.left(), y0, col.width(), y1 - y0);
}

QList<QRect> PlannerWidget::AppointmentRects(int index) const
{
    QList<QRect> rects;
    const Layout l = ComputeLayout();
    // Collects every visible piece of one item: a series gives one per occurrence, and a bar cut
    // by hidden lanes gives several.
    for (const Piece& piece : l.pieces) {
        const QRect r = piece.rect & piece.clip;
        if (piece.index == index && !r.isEmpty())
            rects << r;
    }
    return rects;
}

int PlannerWidget::AppointmentAt(const QPoint& pos) const
{
    const Layout l = ComputeLayout();
    // The search runs from the last piece, so of overlapping pieces the one laid out later is
    // reported; -1 means none.
    for (auto it = l.pieces.rbegin(); it != l.pieces.rend(); ++it) {
        if ((it->rect & it->clip).contains(pos))
            return it->index;
    }
    return -1;
}

int PlannerWidget::MoreCount(const QDate& date) const
{
    const Layout l = ComputeLayout();
    // Gives 0 for a date that is not shown or has nothing hidden.
    const qsizetype i = l.days.indexOf(date);
    return i < 0 ? 0 : l.moreByDay[static_cast<size_t>(i)];
}

QRect PlannerWidget::MoreRect(const QDate& date) const
{
    const Layout l = ComputeLayout();
    const qsizetype i = l.days.indexOf(date);
    // A date that is not shown gives i -1, which matches no mark.
    for (const MoreMark& mark : l.more) {
        if (mark.column == i)
            return mark.rect & mark.clip;
    }
    return QRect();
}

// ------------------------------------------------------------- painting

void PlannerWidget::paintEvent(QPaintEvent*)
{
    // The deferred scroll runs first so that the layout drawn uses its position; the range is then
    // updated before the layout is taken.
    if (m_scrollPending)
        MoveTo(m_date);
    // Appointments added since the last paint may have grown the band.
    UpdateScrollBar();
    const QRect vp = viewport()->rect();
    const Layout l = ComputeLayout();
    QPainter p(viewport());
    p.fillRect(vp, Qt::white);
    if (IsTimeGrid())
        PaintTimeGrid(p, l);
    else
        PaintMonth(p, l);
}

void PlannerWidget::PaintPiece(QPainter& p, const Piece& piece) const
{
    // The piece's item gives its color. Drawing is clipped to the visible part so bars and blocks
    // do not spill past the body or band.
    const QRect visible = piece.rect & piece.clip;
    if (visible.isEmpty())
        return;
    const Item& item = m_items[static_cast<size_t>(piece.index)];
    p.save();
    p.setClipRect(visible);
    p.fillRect(piece.rect, item.color);
    p.setPen(item.color.darker(150));
    p.drawRect(piece.rect.adjusted(0, 0, -1, -1));
    p.setPen(TextColorOn(item.color));
    const QFontMetrics fm(p.font());
    const QRect text = piece.rect.adjusted(3, 1, -3, -1);
    if (piece.bar) {
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(piece.label, Qt::ElideRight, std::max(0, text.width())));
    } else if (text.width() >= fm.horizontalAdvance(QStringLiteral("Wi\u2026"))) {
        // The description first; the interval below it when there is room.
        // A block too narrow for a letter and an ellipsis stays plain.
        const int maxLines = std::max(1, (text.height() - fm.height()) / fm.lineSpacing() + 1);
        // maxLines counts the lines whose full height fits: 58 pixels of text with 16-pixel glyphs
        // and 17-pixel spacing give (58 - 16) / 17 + 1 = 3.
        QStringList lines = WrapLines(piece.label, p.font(), text.width(), maxLines);
        // The time is added only below a label that left a line free, and only when it fits whole.
        if (lines.size() < maxLines && fm.horizontalAdvance(piece.timeText) <= text.width())
            lines << piece.timeText;
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QRect(text.left(), text.top() + i * fm.lineSpacing(), text.width(), fm.height()),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, lines[i]);
    }
    p.restore();
}

void PlannerWidget::PaintMore(QPainter& p, const MoreMark& mark) const
{
    const QRect visible = mark.rect & mark.clip;
    if (visible.isEmpty())
        return;
    p.save();
    p.setClipRect(visible);
    p.setPen(kMoreText);
    const QFontMetrics fm(p.font());
    // The count alone where the words do not fit.
    const int width = std::max(0, mark.rect.width() - 4);
    // Falls back to "+3" when "+3 more" is too wide, and is elided if even that does not fit.
    QString text = QStringLiteral("+%1 more").arg(mark.count);
    if (fm.horizontalAdvance(text) > width)
        text = QStringLiteral("+%1").arg(mark.count);
    p.drawText(mark.rect.adjusted(3, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text, Qt::ElideRight, width));
    p.restore();
}

void PlannerWidget::PaintTimeGrid(QPainter& p, const Layout& l) const
{
    const QRect vp = viewport()->rect();
    const QFontMetrics fm(font());
    const QDate today = QDate::currentDate();

    // Hours, scrolled.
    p.save();
    // The grid is drawn in three layers: the scrolled hours and blocks clipped to the body, then
    // the band, then the headers over the top.
    p.setClipRect(l.body);
    p.fillRect(QRect(0, l.body.top(), l.gutter, l.body.height()), QColor(247, 247, 247));
    const int top = l.body.top() - verticalScrollBar()->value();
    for (int h = 0; h < 24; ++h) {
        const int y = top + h * l.hourHeight;
        // An hour below the body stops the loop, and hours scrolled wholly above it are skipped.
        if (y > l.body.bottom())
            break;
        if (y + l.hourHeight < l.body.top())
            continue;
        p.setPen(kGridLine);
        p.drawLine(0, y, vp.right(), y);
        p.setPen(kHalfHourLine);
        p.drawLine(l.gutter, y + l.hourHeight / 2, vp.right(), y + l.hourHeight / 2);
        p.setPen(kDimText);
        p.drawText(QRect(0, y + 2, l.gutter - 6, fm.height()), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                   QStringLiteral("%1:00").arg(h, 2, 10, QLatin1Char('0')));
    }
    p.setPen(kColumnLine);
    for (const QRect& col : l.columns)
        p.drawLine(col.left(), l.body.top(), col.left(), l.body.bottom());
    for (const Piece& piece : l.pieces) {
        if (!piece.bar)
            PaintPiece(p, piece);
    }
    p.restore();

    // The band of appointments that span days.
    if (l.band.height() > 0) {
        p.fillRect(l.band, kBandBack);
        p.setPen(kColumnLine);
        for (const QRect& col : l.columns)
            p.drawLine(col.left(), l.band.top(), col.left(), l.band.bottom());
        p.drawLine(0, l.band.bottom(), vp.right(), l.band.bottom());
        for (const Piece& piece : l.pieces) {
            if (piece.bar)
                PaintPiece(p, piece);
        }
        for (const MoreMark& mark : l.more)
            PaintMore(p, mark);
    }

    // Day headers.
    const QColor face = FromColorRef(Colors::kLightBlue);
    // Today's header is bold; a single day shows its full date, and several days show a short one.
    p.fillRect(QRect(0, 0, vp.width(), HeaderHeight()), face);
    const QLocale loc = locale();
    for (int i = 0; i < l.days.size(); ++i) {
        const QDate& d = l.days[i];
        const QRect& r = l.headers[static_cast<size_t>(i)];
        QFont f = font();
        f.setBold(d == today);
        p.setFont(f);
        const QString label = l.days.size() == 1 ? loc.toString(d, QStringLiteral("dddd, MMMM d, yyyy"))
                                                 : loc.toString(d, QStringLiteral("ddd MMM d"));
        p.setPen(Qt::black);
        p.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignCenter | Qt::TextSingleLine,
                   QFontMetrics(f).elidedText(label, Qt::ElideRight, std::max(0, r.width() - 4)));
        p.setPen(face.darker(130));
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    }
    p.setFont(font());
    p.setPen(face.darker(130));
    p.drawLine(0, HeaderHeight() - 1, vp.right(), HeaderHeight() - 1);
}

void PlannerWidget::PaintMonth(QPainter& p, const Layout& l) const
{
    const QRect vp = viewport()->rect();
    const QFontMetrics fm(font());
    const QDate today = QDate::currentDate();
    const QLocale loc = locale();
    const QColor face = FromColorRef(Colors::kLightBlue);

    p.fillRect(QRect(0, 0, vp.width(), HeaderHeight()), face);
    // Weekday names come from the first row's dates, so the header follows the locale's first day.
    for (int c = 0; c < kWeekDays; ++c) {
        const QRect& r = l.headers[static_cast<size_t>(c)];
        p.setPen(Qt::black);
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
                   fm.elidedText(loc.dayName(l.days[c].dayOfWeek(), QLocale::ShortFormat), Qt::ElideRight,
                                 std::max(0, r.width() - 4)));
        p.setPen(face.darker(130));
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    }
    p.save();
    // Drawing is clipped to the body, so cells scrolled up stay under the header.
    p.setClipRect(l.body);
    for (int i = 0; i < l.days.size(); ++i) {
        const QDate& d = l.days[i];
        const QRect& cell = l.columns[static_cast<size_t>(i)];
        const bool otherMonth = d.month() != m_date.month();
        if (otherMonth)
            p.fillRect(cell, kOtherMonth);
        p.setPen(kGridLine);
        p.drawLine(cell.topLeft(), cell.topRight());
        p.drawLine(cell.topLeft(), cell.bottomLeft());
        QFont f = font();
        f.setBold(d == today);
        p.setFont(f);
        p.setPen(otherMonth ? kDimText : QColor(Qt::black));
        // The 1st of a month shows its month name to mark where each month begins in the grid.
        const QString number = d.day() == 1 ? loc.toString(d, QStringLiteral("MMM d")) : QString::number(d.day());
        p.drawText(QRect(cell.left() + 4, cell.top() + 1, std::max(0, cell.width() - 8), fm.height() + 1),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, number);
    }
    p.setFont(font());
    for (const Piece& piece : l.pieces)
        PaintPiece(p, piece);
    for (const MoreMark& mark : l.more)
        PaintMore(p, mark);
    p.restore();
}

// ---------------------------------------------------------------- events

void PlannerWidget::resizeEvent(QResizeEvent* event)
{
    // The order matters. The base class sizes the viewport, the bar follows it, and the title is
    // refitted to the new width. The scroll range is then recomputed for the new height, and the
    // kept hour is reapplied in case the range change moved the bar.
    QAbstractScrollArea::resizeEvent(event);
    PlaceNavigation();
    UpdateTitle();
    UpdateScrollBar();
    ApplyTopMinute();
}

void PlannerWidget::scrollContentsBy(int, int)
{
    // A scroll by the user moves the hour that the time grid keeps at its
    // top, also across a change to the month and back.
    if (IsTimeGrid() && !m_applyingScroll)
        m_topMinute = verticalScrollBar()->value() * 60 / (2 * SlotHeight());
    // Nothing is scrolled pixel by pixel: layout reads the bar's value, so a repaint is enough.
    // Example of the minute kept: value 330 with 20-pixel slots gives 330 * 60 / 40 = 495, which
    // is 08:15.
    viewport()->update();
}

void PlannerWidget::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Heights derive from the font, and names and the first weekday from the locale, so either
    // change rebuilds the bar, the title and the scroll range.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LocaleChange) {
        PlaceNavigation();
        UpdateTitle();
        UpdateScrollBar();
        viewport()->update();
    }
}

void PlannerWidget::mousePressEvent(QMouseEvent* event)
{
    // "+n more" opens its day, where every appointment of it has room.
    if (event->button() == Qt::LeftButton) {
        // SetType comes before ShowDate so that the day's first hour is found in the Day view.
        const Layout l = ComputeLayout();
        for (const MoreMark& mark : l.more) {
            if ((mark.rect & mark.clip).contains(event->position().toPoint())) {
                // QList::value gives an invalid date for an index out of range, and ShowDate
                // ignores that.
                const QDate day = l.days.value(mark.column);
                SetType(Day);
                ShowDate(day);
                event->accept();
                return;
            }
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void PlannerWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The layout is rebuilt on each move to test the marks under the pointer.
    const Layout l = ComputeLayout();
    bool overMark = false;
    for (const MoreMark& mark : l.more)
        overMark = overMark || (mark.rect & mark.clip).contains(event->position().toPoint());
    viewport()->setCursor(overMark ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QAbstractScrollArea::mouseMoveEvent(event);
}
