/*
 * Wraps a QSettings in INI format, either the per-user file found by organisation and application
 * name or a file given by path. Each section and key pair becomes QSettings' slash-separated key,
 * and reads and writes go straight to QSettings. Sync writes pending changes to the file.
 */
#include "platform/profile.h"

AppProfile::AppProfile()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QString::fromUtf8(ProfileNames::kOrganisation),
                                             QString::fromUtf8(ProfileNames::kApplication)))
{}

AppProfile::AppProfile(const QString& iniPath) : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{}

QString AppProfile::Path(const QString& section, const QString& key)
{
    // Section "Working Folders" and key "Folder0" give "Working Folders/Folder0", which the INI
    // file holds as key Folder0 under [Working Folders].
    return section + QLatin1Char('/') + key;
}

int AppProfile::GetInt(const QString& section, const QString& key, int defaultValue) const
{
    bool ok = false;
    const int value = m_settings->value(Path(section, key), defaultValue).toInt(&ok);
    // A stored value that is not a number, such as "abc", gives defaultValue rather than the 0
    // that toInt returns.
    return ok ? value : defaultValue;
}

void AppProfile::WriteInt(const QString& section, const QString& key, int value)
{
    m_settings->setValue(Path(section, key), value);
}

QString AppProfile::GetString(const QString& section, const QString& key) const
{
    return m_settings->value(Path(section, key)).toString();
}

void AppProfile::WriteString(const QString& section, const QString& key, const QString& value)
{
    m_settings->setValue(Path(section, key), value);
}

void AppProfile::Remove(const QString& section, const QString& key)
{
    m_settings->remove(Path(section, key));
}

bool AppProfile::Contains(const QString& section, const QString& key) const
{
    return m_settings->contains(Path(section, key));
}

void AppProfile::Sync()
{
    m_settings->sync();
}

QString AppProfile::FileName() const
{
    return m_settings->fileName();
}
