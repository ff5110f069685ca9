#pragma once
// "Saved Files": the end of a save that wrote every item it was asked to.
// For PST output it lists the store files written; for the other outputs it
// names the folder the items went to. Clicking the location opens that
// folder in the desktop's file manager. Both carry the item counts.
#include <QDialog>
#include <QStringList>

class HyperLinkLabel;
class IPrompter;
class IUrlOpener;
class QLabel;
class QListWidget;

class CSavedFilesDlg : public QDialog {
    Q_OBJECT
public:
    enum class Output { Pst, Msg, Eml, MailStore };

    struct Content {
        Output output = Output::Eml;
        QStringList stores;  // PST output: the store files written
        QString location;    // the folder on disk the location link opens
        QString counts;      // "Items saved: ..., skipped: ..., failed: ..."
    };

    CSavedFilesDlg(const Content& content, IUrlOpener& urls, IPrompter& prompter, QWidget* parent = nullptr);

    // Opens the location through the desktop (or says that nothing can).
    void OnLocationClicked();

    // The texts above the list (PST output only) and above the location.
    QLabel* StoresText() const { return m_storesText; }
    QLabel* LocationText() const { return m_locationText; }
    // The store files (PST output only; null otherwise).
    QListWidget* StoreList() const { return m_list; }
    HyperLinkLabel* LocationLink() const { return m_link; }
    QLabel* CountsLine() const { return m_counts; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowLocation();

    IUrlOpener& m_urls;
    IPrompter& m_prompter;
    QString m_location;
    QLabel* m_storesText = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_locationText = nullptr;
    HyperLinkLabel* m_link = nullptr;
    QLabel* m_counts = nullptr;
};
