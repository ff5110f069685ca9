/*
 * An editable combo box keeping a most-recent-first history, loaded from and saved to profile keys
 * numbered after a prefix, or written to a data stream. Typing fills in the first entry that
 * starts with the text and selects the completed tail; the event filter accepts that proposal on
 * End, arrows or paging and puts the typed text back when focus leaves. m_typed, m_proposal and
 * m_proposalPending carry the proposal between these methods.
 */
#include "app/history_combo.h"

#include "platform/profile.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {
// Only the blank is trimmed; tabs and other white space stay part of the text.
QString TrimBlanks(const QString& text)
{
    // For "  a\tb  " the result is "a\tb".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' '))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.mid(begin, end - begin);
}
}  // namespace

CHistoryCombo::CHistoryCombo(AppProfile& profile, bool sortedLoad, QWidget* parent)
    : QComboBox(parent), m_profile(profile), m_sortedLoad(sortedLoad)
{
    setEditable(true);
    // Qt's own completer and insert-on-Enter would act beside the rules below.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    // Duplicates are allowed here; AddString removes the older copy itself.
    setDuplicatesEnabled(true);
    // The filter sees each key press before the edit changes its text, so m_armed is set for the
    // textEdited call that follows.
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &CHistoryCombo::OnEditUpdate);
    // An entry picked in the list is chosen, whatever was proposed before.
    connect(this, &QComboBox::activated, this, [this] { m_proposalPending = false; });
}

bool CHistoryCombo::HasPendingProposal() const
{
    return m_proposalPending && lineEdit()->text() == m_proposal;
}

void CHistoryCombo::DropProposal()
{
    if (!HasPendingProposal())
        return;
    m_proposalPending = false;
    // No entry stays selected under the typed text put back.
    setCurrentIndex(-1);
    setEditText(m_typed);
}

int CHistoryCombo::AddString(const QString& text)
{
    const QString entry = TrimBlanks(text);
    // The new entry goes on top; the first older copy equal ignoring case is then removed, so
    // adding "Foo" over "foo" leaves only "Foo".
    insertItem(0, entry);
    for (int i = 1; i < count(); ++i) {
        if (QString::compare(itemText(i), entry, Qt::CaseInsensitive) == 0) {
            removeItem(i);
            break;
        }
    }
    // With m_max 3 and four entries, index 3 is cut.
    while (count() > m_max)
        removeItem(m_max);
    setCurrentIndex(0);
    // The edit field follows the selected entry even when the index did not move.
    setEditText(itemText(0));
    return 0;
}

int CHistoryCombo::AddCurrentText(bool onlyIfNotEmpty)
{
    const QString text = currentText();
    if (onlyIfNotEmpty && text.isEmpty())
        return -1;
    return AddString(text);
}

void CHistoryCombo::AddSorted(const QString& text)
{
    if (!m_sortedLoad) {
        addItem(text);
        return;
    }
    // Upper-bound search: for "b" among "a", "B", "c" the text lands at index 2, after entries
    // equal ignoring case.
    int lo = 0;
    int hi = count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(itemText(mid), text, Qt::CaseInsensitive) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    insertItem(lo, text);
}

QString CHistoryCombo::CurrentKey() const
{
    if (!m_currentKey.isEmpty())
        return m_currentKey;
    if (!m_keyPrefix.isEmpty())
        return m_keyPrefix;
    return QString::fromUtf8(ProfileNames::kLastKey);
}

QString CHistoryCombo::LoadHistory(const QString& section, const QString& keyPrefix, bool restoreCurrent,
                                   const QString& currentKey)
{
    // An empty section or a null prefix is refused and the list kept; an empty prefix is allowed.
    if (section.isEmpty() || keyPrefix.isNull())
        return QString();
    clear();
    m_section = section;
    m_keyPrefix = keyPrefix;
    m_currentKey = currentKey;
    m_restoreCurrent = restoreCurrent;

    QString value;
    for (int i = 0; i < m_max; ++i) {
        value = m_profile.GetString(section, keyPrefix + QString::number(i));
        if (value.isEmpty())
            break;
        AddSorted(value);
    }
    if (restoreCurrent) {
        value = m_profile.GetString(section, CurrentKey());
        if (!value.isEmpty()) {
            // A case-insensitive match selects that entry; otherwise the value is only shown as
            // edit text.
            const int match = findText(value, Qt::MatchFixedString);
            if (match >= 0)
                setCurrentIndex(match);
            else
                setEditText(value);
        }
    }
    // Without restoring, this is the last value read: empty when the loop stopped early.
    return value;
}

void CHistoryCombo::SaveHistory(bool addCurrentFirst)
{
    if (m_section.isEmpty())
        return;
    if (addCurrentFirst)
        AddCurrentText(true);
    // Up to m_max + 1 entries are written; the loop after removes keys of a longer earlier history
    // up to the first empty one.
    const int n = std::min(count(), m_max + 1);
    for (int j = 0; j < n; ++j)
        m_profile.WriteString(m_section, m_keyPrefix + QString::number(j), itemText(j));
    for (int i = n; i < 1000; ++i) {
        const QString key = m_keyPrefix + QString::number(i);
        if (m_profile.GetString(m_section, key).isEmpty())
            break;
        m_profile.Remove(m_section, key);
    }
    if (m_restoreCurrent)
        m_profile.WriteString(m_section, CurrentKey(), currentText());
}

void CHistoryCombo::WriteToArchive(QDataStream& out)
{
    AddCurrentText(true);
    // A 16-bit count caps the stream at 65535 entries.
    const int n = std::min(count(), 0xFFFF);
    out << quint16(n);
    for (int i = 0; i < n; ++i)
        out << itemText(i);
    out << currentText();
}

void CHistoryCombo::ReadFromArchive(QDataStream& in)
{
    clear();
    quint16 n = 0;
    in >> n;
    // A failing stream ends the reading early.
    for (int i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        QString entry;
        in >> entry;
        AddSorted(entry);
    }
    QString current;
    in >> current;
    // Here the case must match too.
    const int match = findText(current, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (match >= 0)
        setCurrentIndex(match);
    else
        setEditText(current);
}

bool CHistoryCombo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() && event->type() == QEvent::KeyPress && m_autoComplete) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Deleting must not bring the deleted tail straight back.
        m_armed = key != Qt::Key_Delete && key != Qt::Key_Backspace;
        // Moving to the end of the proposal, or through the list, chooses it.
        if (key == Qt::Key_End || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
            key == Qt::Key_PageUp || key == Qt::Key_PageDown)
            m_proposalPending = false;
    }
    // Focus going to a popup or another window keeps the proposal.
    if (watched == lineEdit() && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason)
        DropProposal();
    return QComboBox::eventFilter(watched, event);
}

void CHistoryCombo::OnEditUpdate(const QString& text)
{
    m_proposalPending = false;  // the user typed: what was proposed is gone
    if (!m_autoComplete || !m_armed)
        return;
    QLineEdit* edit = lineEdit();
    const int typedLength = int(text.size());
    // The selection or cursor is taken in the typed text, to be placed again after setText.
    const int selStart = edit->hasSelectedText() ? int(edit->selectionStart()) : edit->cursorPosition();
    const int selEnd = edit->hasSelectedText() ? selStart + int(edit->selectedText().size()) : selStart;

    // Matched ignoring case: typing "ab" with entry "Abcd" shows "Abcd" with "cd" selected.
    const int match = text.isEmpty() ? -1 : findText(text, Qt::MatchStartsWith);
    if (match < 0)
        return;  // the typed text and its cursor stay as they are
    const QString entry = itemText(match);
    // Shown as a proposal: it replaces what was typed only when chosen.
    m_typed = text;
    m_proposal = entry;
    // An entry equal to the typed text is no proposal.
    m_proposalPending = entry != text;
    setCurrentIndex(match);
    edit->setText(entry);
    if (selEnd >= typedLength)
        edit->setSelection(typedLength, int(entry.size()) - typedLength);  // the completed tail
    else if (selEnd == selStart)
        edit->setCursorPosition(selStart);  // typing inside the text keeps the cursor
    else
        edit->setSelection(selStart, selEnd - selStart);
}
