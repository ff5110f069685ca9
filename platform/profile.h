#pragma once
// The per-user profile: an INI file under the user's config folder, named after
// the application key. INI keys are case-sensitive, so every section and key
// the program uses is spelled here and only here, and one spelling is read back.
#include <QSettings>
#include <QString>
#include <memory>

namespace ProfileNames {
inline constexpr char kOrganisation[] = "Tarvel for Outlook PST Repair last1437yy";
inline constexpr char kApplication[] = "Tarvel for Outlook PST Repair";

// The GUI kit kept its own values under this sub-key.
inline constexpr char kKitSection[] = "Settings";
inline constexpr char kApplicationLook[] = "ApplicationLook";

// Settings dialog: box k (1..5) is stored as "CZephrinAdvanceSettingDlg<k>/Check<k>".
inline QString SettingsSection(int k)
{
    return QStringLiteral("CZephrinAdvanceSettingDlg%1").arg(k);
}
inline QString SettingsKey(int k)
{
    return QStringLiteral("Check%1").arg(k);
}

// Path histories of the source selection dialog. The key names do not match the
// boxes' roles (the temp box lives under "Edb File"); they are kept as they were.
inline constexpr char kTempHistorySection[] = "Zephrin Info 1";
inline constexpr char kTempHistoryPrefix[] = "Edb File";
inline constexpr char kStmHistorySection[] = "Zephrin Info 2";
inline constexpr char kStmHistoryPrefix[] = "Log File";
inline constexpr char kLogHistorySection[] = "Zephrin Info 3";
inline constexpr char kLogHistoryPrefix[] = "Stm File";
inline constexpr char kPstHistorySection[] = "Zephrin Info 4";
inline constexpr char kPstHistoryPrefix[] = "Temp Path";

// Working folders made for scans and not yet removed ("Folder0", "Folder1", ...).
inline constexpr char kWorkFolderSection[] = "Working Folders";
inline constexpr char kWorkFolderPrefix[] = "Folder";

// Key of a history's current text when neither a key nor a prefix was given.
inline constexpr char kLastKey[] = "Last";

// The mail store that saving "in Outlook Express" writes to: its root folder
// (a Maildir++ store); ~/Maildir when unset.
inline constexpr char kMailStoreSection[] = "Mail Store";
inline constexpr char kMailStoreRoot[] = "Root";
}  // namespace ProfileNames

class AppProfile {
public:
    // The user's profile: <config>/<organisation>/<application>.ini
    AppProfile();
    // A profile in a file of the caller's choice (tests).
    explicit AppProfile(const QString& iniPath);
    AppProfile(const AppProfile&) = delete;
    AppProfile& operator=(const AppProfile&) = delete;

    int GetInt(const QString& section, const QString& key, int defaultValue = 0) const;
    void WriteInt(const QString& section, const QString& key, int value);
    // An absent value reads as the empty text.
    QString GetString(const QString& section, const QString& key) const;
    void WriteString(const QString& section, const QString& key, const QString& value);
    void Remove(const QString& section, const QString& key);
    bool Contains(const QString& section, const QString& key) const;
    void Sync();
    QString FileName() const;

private:
    static QString Path(const QString& section, const QString& key);
    std::unique_ptr<QSettings> m_settings;
};
