#include "app/path_parser.h"

void CPathParser::SetPath(const QString& path)
{
    m_drive.clear();
    m_dir.clear();
    m_name.clear();
    m_ext.clear();

    QString text = path;
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    if (text.isEmpty())
        return;

    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    m_dir = text.left(slash + 1);
    const QString last = text.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A dot at the start of the name marks a hidden file, not an extension:
    // ".pst" is a name, so the path survives the round trip.
    if (dot <= 0) {
        m_name = last;
    } else {
        m_name = last.left(dot);
        m_ext = last.mid(dot + 1);
    }
}

QString CPathParser::GetExtension() const
{
    return m_ext.isEmpty() ? QString() : QLatin1Char('.') + m_ext;
}

const QString& CPathParser::GetFullPath()
{
    m_full = BuildPath();
    return m_full;
}
