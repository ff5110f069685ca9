#pragma once
// The item list pane: a small toolbar, a busy animation and a caption bar over
// the item report, the calendar beside it, or the contact cards in its place.
// The engine's listing fills them (a later part of the program); here they are
// built, laid out and emptied.
#include <QIcon>
#include <QWidget>

class CaptionBar;
class QAction;
class QLabel;
class QTableWidget;
class QTreeWidget;

// The calendar display (its drawing comes with the listing).
class PlannerWidget : public QWidget {
    Q_OBJECT
public:
    explicit PlannerWidget(QWidget* parent = nullptr);
    void SetType(int type);
    int Type() const { return m_type; }
    void Clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_type = 2;  // 0 day, 1 work week, 2 week, 3 month
};

class CZephrinListView : public QWidget {
    Q_OBJECT
public:
    enum Column {
        ColImportance, ColIcon, ColAttachment, ColFrom, ColSubject, ColMessageId, ColNid,
        ColDate, ColLost, ColDataBid, ColSubBid, ColumnCount
    };

    explicit CZephrinListView(QWidget* parent = nullptr);

    void SetFolderCaption(const QString& text, const QIcon& icon, bool calendar, int image);
    void SetBusy(bool busy);
    bool IsBusy() const { return m_busy; }
    bool CalendarShown() const { return m_calendar; }
    int ListedCount() const { return m_listedCount; }

    QTreeWidget* Report() const { return m_report; }
    PlannerWidget* Planner() const { return m_planner; }
    QTableWidget* Cards() const { return m_cards; }
    CaptionBar* Caption() const { return m_caption; }
    QWidget* ToolBar() const { return m_toolBar; }
    QAction* StopAction() const { return m_stop; }

signals:
    void stopRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Relayout();
    void UpdateActions();

    CaptionBar* m_caption;
    QTreeWidget* m_report;
    PlannerWidget* m_planner;
    QLabel* m_animation;
    QTableWidget* m_cards;
    QWidget* m_toolBar;
    QAction* m_saveHtml;
    QAction* m_stop;
    QAction* m_showCalendar;
    QAction* m_views[4];
    QString m_folderText;
    bool m_busy = false;
    bool m_calendar = false;
    bool m_cardsShown = false;
    int m_listedCount = 0;
};
