#pragma once
// Splits a POSIX path into its folder, name and extension and joins them again.
// There is no drive, '/' is the only separator ('\' is an ordinary character),
// and paths have no length limit. Joining gives back the path it was given,
// less one pair of enclosing double quotes.
#include <QString>

class CPathParser {
public:
    CPathParser() = default;
    explicit CPathParser(const QString& path) { SetPath(path); }
    virtual ~CPathParser() = default;

    void SetPath(const QString& path);
    QString GetDrive() const { return m_drive; }
    QString GetDirectory() const { return m_dir; }
    QString GetName() const { return m_name; }
    QString GetLocation() const { return m_drive + m_dir; }
    QString GetFileName() const { return m_name + GetExtension(); }
    // "." + extension, or the empty text.
    QString GetExtension() const;
    QString BuildPath() const { return GetLocation() + GetFileName(); }
    const QString& GetFullPath();

private:
    QString m_drive;  // always empty on POSIX; kept so the parts read as before
    QString m_dir;
    QString m_name;
    QString m_ext;
    QString m_full;
};
