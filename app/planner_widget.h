#pragma once
// The calendar beside the item report of a calendar folder. Day, work week
// and week share one time grid (1, 5 or 7 day columns under a band for
// appointments that span days); the month is a 6 x 7 grid of day cells with
// coloured bars and a "+n more" mark where a cell runs out of room (a view
// too short for six rows of one bar each scrolls the weeks under their header).
// Appointments are local, naive date-times; descriptions are drawn as plain
// text. A recurring series is drawn at each of its occurrences in the days
// shown. A bar above the grid moves to the previous, next or current period
// and names the period shown; a click on "+n more" opens that day.
//
// Until the user (or the program, opening an item) picks a date, the planner
// follows what is added: it shows the period of the first appointment on or
// after today, else that of the latest one.
#include <QAbstractScrollArea>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

#include "engine/recurrence.h"

class QLabel;
class QToolButton;

// Black on light backgrounds, white on dark ones, by perceived luminance.
QColor TextColorOn(const QColor& background);

class PlannerWidget : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum Type { Day = 0, WorkWeek = 1, Week = 2, Month = 3 };

    explicit PlannerWidget(QWidget* parent = nullptr);

    void SetType(int type);
    int Type() const { return m_type; }
    void Clear();
    void AddAppointment(const QDateTime& start, const QDateTime& end, const QString& description,
                        const QColor& background);
    // A series whose first occurrence runs from start to end (local time).
    // Each occurrence is placed by the clock of the series' own zone on its
    // date, turned into local time by the local rules of that date; a series
    // without a known zone is shifted to local time by the difference between
    // the first occurrence's local start and the time of day the recurrence
    // names.
    void AddRecurringAppointment(const QDateTime& start, const QDateTime& end, const QString& description,
                                 const QColor& background, const AppointmentRecurrence& recurrence);
    // Moves the view to the day, week or month holding the date; the planner
    // no longer follows what is added.
    void ShowDate(const QDate& date);
    // One period back or forward (a day, a week, a month), or today's.
    void ShowPrevious();
    void ShowNext();
    void ShowToday();
    // The period shown, as the bar names it.
    QString Title() const;
    QToolButton* PreviousButton() const { return m_previous; }
    QToolButton* NextButton() const { return m_next; }
    QToolButton* TodayButton() const { return m_today; }
    QDate Date() const { return m_date; }
    int AppointmentCount() const { return static_cast<int>(m_items.size()); }

    // The days a type shows for a date: one day; Monday to Friday of its
    // week; the week from the first day of the week; the 42 days of the
    // six weeks that hold the month.
    static QList<QDate> DaysShown(int type, const QDate& date, Qt::DayOfWeek firstDayOfWeek);
    QList<QDate> VisibleDays() const;

    // Geometry as drawn, in viewport coordinates. DayRect is a day's column
    // below the header (time grid) or its cell (month), null when not shown.
    QRect DayRect(const QDate& date) const;
    // The time grid's area for an interval of one day (not clipped to the view).
    QRect TimeRect(const QDate& date, const QTime& from, const QTime& to) const;
    // The pieces of one appointment as drawn (clipped to the visible area);
    // empty when it is not on screen.
    QList<QRect> AppointmentRects(int index) const;
    // The appointment drawn at a point, or -1.
    int AppointmentAt(const QPoint& pos) const;
    // Appointments of a day hidden behind its "+n more" mark, and the mark
    // (null when the day has none).
    int MoreCount(const QDate& date) const;
    QRect MoreRect(const QDate& date) const;
    void ScrollToMinute(int minuteOfDay);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    struct Item {
        qint64 start = 0;  // minutes: Julian day * 1440 + minute of the day
        qint64 end = 0;    // >= start
        QString text;
        QColor color;
        bool spansDays = false;
        // A series: its recurrence, and, where its zone is unknown, the
        // minutes added to its own times to give local ones.
        std::shared_ptr<const AppointmentRecurrence> recurrence;
        qint64 shift = 0;
    };
    // One drawing of an item in the days shown: a single appointment, or
    // one occurrence of a series.
    struct Instance {
        int index = -1;  // the item
        qint64 start = 0, end = 0;
        QString text;
        bool spansDays = false;
    };
    struct InstanceCache {
        qint64 firstDay = 0, lastDay = -1;
        quint64 generation = 0;
        std::vector<Instance> list;
    };
    struct Piece {
        int index = -1;
        QRect rect;
        QRect clip;  // where it may draw
        QString label;
        QString timeText;  // time-grid blocks: the interval
        bool bar = true;   // a one-line bar (month, band) rather than a time-grid block
    };
    struct MoreMark {
        int column = 0;
        int count = 0;
        QRect rect;
        QRect clip;  // where it may draw and answer a click
    };
    struct Layout {
        QList<QDate> days;
        std::vector<QRect> columns;  // day columns (time grid) or cells (month), below the header
        std::vector<QRect> headers;  // one per header label
        QRect band;                  // time grid: the band of appointments that span days
        QRect body;                  // the scrolled hours (time grid) or weeks (month)
        int hourHeight = 0;
        int gutter = 0;
        std::vector<Piece> pieces;
        std::vector<MoreMark> more;
        std::vector<int> moreByDay;  // per entry of days
    };
    struct Span {
        int index;        // the instance
        int first, last;  // columns
        qint64 start;
    };

    static Item NewItem(const QDateTime& start, const QDateTime& end, const QString& description,
                        const QColor& background);
    void AddItem(Item item);
    // The instances of the items that the days from firstDay to lastDay
    // (Julian days) show, kept until the items or the days change.
    const std::vector<Instance>& Instances(qint64 firstDay, qint64 lastDay) const;
    // The start of the first occurrence of an item on or after a time, and
    // of the last one before it; -1 when there is none.
    qint64 FirstFrom(const Item& item, qint64 from) const;
    // The occurrences of a series (item number index) that overlap [from, to)
    // of local time, by start, from the first maxLooked of the series' own
    // clock around that period.
    std::vector<Instance> SeriesInstances(const Item& item, int index, qint64 from, qint64 to, size_t maxLooked) const;
    qint64 LastBefore(const Item& item, qint64 before) const;
    void MoveTo(const QDate& date);
    // The period shown, with full or short month and day names.
    QString PeriodText(bool shortNames) const;
    void UpdateTitle();
    void PlaceNavigation();
    Layout ComputeLayout() const;
    void LayoutTimeGrid(Layout& l) const;
    void LayoutMonth(Layout& l) const;
    // Places bars over columns in lanes below top; where a column needs more
    // lanes than fit, its last lane shows "+n more" instead.
    void PlaceBars(std::vector<Span> spans, const std::vector<Instance>& instances, const std::vector<QRect>& columns,
                   int firstColumn, int top, int maxLanes, Layout& l, int* lanesUsed) const;
    void PaintTimeGrid(QPainter& p, const Layout& l) const;
    void PaintMonth(QPainter& p, const Layout& l) const;
    void PaintPiece(QPainter& p, const Piece& piece) const;
    void PaintMore(QPainter& p, const MoreMark& mark) const;
    void UpdateScrollBar();
    void ApplyTopMinute();
    void ScrollMonthToTop();
    int SlotHeight() const;
    int LaneHeight() const;
    int HeaderHeight() const;
    // The least height of a month row: a day number and one bar or mark.
    int MonthRowMinHeight() const;
    bool IsTimeGrid() const { return m_type != Month; }

    std::vector<Item> m_items;
    quint64 m_generation = 0;  // changes whenever the items do
    mutable InstanceCache m_instances;
    int m_type = Week;
    QDate m_date;
    int m_topMinute;  // the time of day at the top of the time grid
    bool m_applyingScroll = false;
    // Following what is added: the first start on or after today and the
    // latest start before it (-1: none yet), and whether the time grid is
    // still to be scrolled to the first appointment of the days shown.
    bool m_follow = true;
    qint64 m_firstUpcoming = -1;
    qint64 m_latestPast = -1;
    bool m_scrollPending = false;
    QWidget* m_bar;
    QToolButton* m_previous;
    QToolButton* m_today;
    QToolButton* m_next;
    QLabel* m_title;
    QString m_titleText;  // the full form, whatever the label has room for
};
