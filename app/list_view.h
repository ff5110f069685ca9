#pragma once
// The item list pane: a small toolbar, a busy animation and a caption bar over
// the item report, the calendar beside it, or the contact cards in its place.
// The engine's listing fills it through the item-list and calendar sinks; a
// change of the selected row hands the item to the frame, which opens it.
#include <QIcon>
#include <QMetaType>
#include <QWidget>

#include "app/contact_cards.h"
#include "app/item_list_model.h"
#include "app/planner_widget.h"
#include "engine/item_types.h"

class CaptionBar;
class QAction;
class QItemSelection;
class QLabel;
class QTableView;

Q_DECLARE_METATYPE(ITEM_LOCATOR)

class CZephrinListView : public QWidget, public IItemListSink, public ICalendarSink {
    Q_OBJECT
public:
    // The report's columns, by the names the rest of the program uses.
    using Column = ItemListModel::Column;
    using enum ItemListModel::Column;

    static constexpr int kContactsImage = 11;
    static constexpr int kToolBarWidth = 170;
    static constexpr int kBarHeight = 21;
    static constexpr int kAnimationSide = 19;

    explicit CZephrinListView(QWidget* parent = nullptr);

    // Before a listing: the caption text and icon, the calendar beside the
    // report or not, and the display for the folder's image (cards for a
    // contact folder, else the report). The listed count drops to 0.
    void SetFolderCaption(const QString& text, const QIcon& icon, bool calendar, int image);
    // After a listing: the caption gets the number of rows (or cards) as
    // text + " (" + n + " )" when there are any. Returns the report rows only.
    int UpdateItemCount(const QIcon& icon);
    void SetBusy(bool busy);
    // Off while a scan or a save works on the engine: the list's commands
    // that would start work of their own wait for it.
    void SetCommandsEnabled(bool enabled);
    // The Show Calendar command: the planner beside the report, or not.
    void OnShowCalendar();

    bool IsBusy() const { return m_busy; }
    bool CalendarShown() const { return m_calendar; }
    bool CardsShown() const { return m_cardsShown; }
    int ListedCount() const { return m_listedCount; }

    // ---- IItemListSink: the report's rows and the contact cards
    void ClearRows() override;
    void AddRows(const std::vector<ItemRow>& rows) override;
    void ResetCards() override;
    void AddCard(const QString& text) override;

    // ---- ICalendarSink: the planner (UTC instants shown in local time)
    void AddAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef) override;
    void AddRecurringAppointment(uint64_t startUtc, uint64_t endUtc, const QString& description, uint32_t colorRef,
                                 const AppointmentRecurrence& recurrence) override;
    void SetDate(uint64_t utc) override;

    QTableView* Report() const { return m_report; }
    ItemListModel* Model() const { return m_model; }
    PlannerWidget* Planner() const { return m_planner; }
    ContactCardGrid* Cards() const { return m_cards; }
    CaptionBar* Caption() const { return m_caption; }
    QLabel* Animation() const { return m_animation; }
    QWidget* ToolBar() const { return m_toolBar; }
    QAction* SaveHtmlAction() const { return m_saveHtml; }
    QAction* StopAction() const { return m_stop; }
    QAction* ShowCalendarAction() const { return m_showCalendar; }
    // Day, work week, week, month (planner types 0-3).
    QAction* ViewAction(int type) const { return m_views[type]; }

signals:
    void stopRequested();
    void saveHtmlRequested();
    // Show Calendar changed the calendar flag; the frame keeps a copy.
    void calendarShownChanged(bool shown);
    // A row was selected that was not the row handled last: its type image,
    // locator, and the From, Subject (tabs as blanks) and date texts.
    void itemSelected(int kindImage, const ITEM_LOCATOR& locator, const QString& from, const QString& subject,
                      const QString& date);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnSelectionChanged();
    void Relayout();
    void UpdateActions();

    CaptionBar* m_caption;
    QTableView* m_report;
    ItemListModel* m_model;
    PlannerWidget* m_planner;
    QLabel* m_animation;
    ContactCardGrid* m_cards;
    QWidget* m_toolBar;
    QAction* m_saveHtml;
    QAction* m_stop;
    QAction* m_showCalendar;
    QAction* m_views[4];
    QString m_folderText;
    quint64 m_lastSerial = 0;  // the row handled last; serials start at 1
    bool m_busy = false;
    bool m_calendar = false;
    bool m_cardsShown = false;
    bool m_commandsEnabled = true;
    int m_listedCount = 0;
};
