#pragma once
// An editable combo box whose list is a history of the texts entered in it
// (newest first, at most ten, kept in the profile between runs) and whose edit
// field proposes a completion of what the user types from that list. The
// proposal is taken only when the user chooses it (End or Right at the end of
// the text, or the entry picked in the list); otherwise the text typed stands.
#include <QComboBox>
#include <QDataStream>
#include <QString>

class AppProfile;

class CHistoryCombo : public QComboBox {
    Q_OBJECT
public:
    // sortedLoad: a loaded history is sorted alphabetically (the boxes of the
    // source selection dialog behave so); texts added later still go on top.
    CHistoryCombo(AppProfile& profile, bool sortedLoad, QWidget* parent = nullptr);

    int AddString(const QString& text);
    // Returns the index, or -1 when onlyIfNotEmpty skipped an empty text.
    int AddCurrentText(bool onlyIfNotEmpty = true);
    QString LoadHistory(const QString& section, const QString& keyPrefix, bool restoreCurrent = true,
                        const QString& currentKey = QString());
    void SaveHistory(bool addCurrentFirst = true);

    void WriteToArchive(QDataStream& out);
    void ReadFromArchive(QDataStream& in);

    // Puts back the text the user typed when the field still shows a
    // completion proposed for it that was not chosen. Called before the
    // text is used, and when the field loses the focus.
    void DropProposal();
    bool HasPendingProposal() const;

    void SetMaxHistoryItems(int max) { m_max = max; }
    void SetAutoComplete(bool enabled) { m_autoComplete = enabled; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnEditUpdate(const QString& text);
    void AddSorted(const QString& text);
    QString CurrentKey() const;

    AppProfile& m_profile;
    bool m_sortedLoad;
    QString m_section;
    QString m_keyPrefix;
    QString m_currentKey;
    bool m_restoreCurrent = true;
    bool m_autoComplete = true;
    bool m_armed = true;
    // The last completion proposed: the text typed and the entry shown.
    QString m_typed;
    QString m_proposal;
    bool m_proposalPending = false;
    int m_max = 10;
};
