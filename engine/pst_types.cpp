/*
 * Out-of-line helpers of the shared record types: the folder table's seven parallel lists are
 * cleared and grown together, LIDs are mapped to this file's property ids, and container classes
 * pick a folder icon.
 */
#include "pst_types.h"

void CFolderTable::Clear()
{
    names.clear();
    classes.clear();
    nids.clear();
    parentNids.clear();
    counts.clear();
    treeItems.clear();
    flags.clear();
}

void CFolderTable::Append(const QString& name, const QString& cls, uint64_t nid, uint64_t parentNid, uint32_t count,
                          uint8_t flag)
{
    names.push_back(name);
    classes.push_back(cls);
    nids.push_back(nid);
    parentNids.push_back(parentNid);
    counts.push_back(count);
    // All seven lists grow by one entry together, so Count(), which reads nids, holds for every
    // list.
    treeItems.push_back(TREE_ITEM_NONE);
    flags.push_back(flag);
}

int CNamedPropMap::MapLid(int lid) const
{
    for (size_t i = 0; i < lids.size(); ++i) {
        if (static_cast<int>(lids[i]) == lid)
            return static_cast<int>((static_cast<uint32_t>(lid) & 0xFFFF0000u) | (propIds[i] & 0xFFFFu));
    }
    return lid;
}

// Upper-casing of the class follows the C locale: ASCII letters only.
QString AsciiUpper(const QString& s)
{
    QString out = s;
    for (QChar& c : out) {
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    }
    return out;
}

int FolderIconFromClass(const QString& containerClass)
{
    const QString upper = AsciiUpper(containerClass);
    static const struct {
        const char* text;
        int icon;
    } kClasses[] = {
        {"IPF.NOTE", FOLDER_ICON_MAIL},        {"IPF.TASK", FOLDER_ICON_TASKS},   {"IPF.CONTACT", FOLDER_ICON_CONTACTS},
        {"IPF.APPOINT", FOLDER_ICON_CALENDAR}, {"IPF.STICKY", FOLDER_ICON_NOTES}, {"IPF.JOURNA", FOLDER_ICON_JOURNAL},
    };
    // A substring test in table order: the first class found wins, and an empty or unknown class
    // falls through to the mail icon.
    for (const auto& c : kClasses) {
        if (upper.contains(QLatin1String(c.text)))
            return c.icon;
    }
    return FOLDER_ICON_MAIL;
}

int CompareTreeText(const QString& a, const QString& b)
{
    const int c = QString::localeAwareCompare(a, b);
    if (c != 0)
        return c;
    // Texts equal under the locale's collation still get a stable order.
    return QString::compare(a, b, Qt::CaseSensitive);
}
