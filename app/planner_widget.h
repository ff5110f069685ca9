#pragma once
// The calendar beside the item report of a calendar folder. Day, work week
// and week share one time grid (1, 5 or 7 day columns under a band for
// appointments that span days); the month is a 6 x 7 grid of day cells with
// coloured bars and a "+n more" mark where a cell runs out of room.
// Appointments are local, naive date-times; descriptions are drawn as plain
// text.
#include <QAbstractScrollArea>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <vector>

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
    // Moves the view to the day, week or month holding the date.
    void ShowDate(const QDate& date);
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
    // Appointments of a day hidden behind its "+n more" mark.
    int MoreCount(const QDate& date) const;
    void ScrollToMinute(int minuteOfDay);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    struct Item {
        qint64 start = 0;  // minutes: Julian day * 1440 + minute of the day
        qint64 end = 0;    // >= start
        QString text;
        QColor color;
        bool spansDays = false;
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
    };
    struct Layout {
        QList<QDate> days;
        std::vector<QRect> columns;  // day columns (time grid) or cells (month), below the header
        std::vector<QRect> headers;  // one per header label
        QRect band;                  // time grid: the band of appointments that span days
        QRect body;                  // time grid: the scrolled hours
        int hourHeight = 0;
        int gutter = 0;
        std::vector<Piece> pieces;
        std::vector<MoreMark> more;
        std::vector<int> moreByDay;  // per entry of days
    };
    struct Span {
        int index;
        int first, last;  // columns
        qint64 start;
    };

    Layout ComputeLayout() const;
    void LayoutTimeGrid(Layout& l) const;
    void LayoutMonth(Layout& l) const;
    // Places bars over columns in lanes below top; where a column needs more
    // lanes than fit, its last lane shows "+n more" instead.
    void PlaceBars(std::vector<Span> spans, const std::vector<QRect>& columns, int firstColumn, int top, int maxLanes,
                   Layout& l, int* lanesUsed) const;
    void PaintTimeGrid(QPainter& p, const Layout& l) const;
    void PaintMonth(QPainter& p, const Layout& l) const;
    void PaintPiece(QPainter& p, const Piece& piece) const;
    void PaintMore(QPainter& p, const MoreMark& mark) const;
    void UpdateScrollBar();
    void ApplyTopMinute();
    int SlotHeight() const;
    int LaneHeight() const;
    int HeaderHeight() const;
    bool IsTimeGrid() const { return m_type != Month; }

    std::vector<Item> m_items;
    int m_type = Week;
    QDate m_date;
    int m_topMinute;  // the time of day at the top of the time grid
    bool m_applyingScroll = false;
};
