#pragma once
// The working folders of the scans, kept in the profile from the moment the
// source dialog makes one until the engine that used it has removed it. A run
// that was killed leaves its folder behind; the next start removes it.
#include <QString>
#include <QStringList>

class AppProfile;

class WorkFolderRecord {
public:
    explicit WorkFolderRecord(AppProfile& profile) : m_profile(profile) {}

    void Add(const QString& folder);
    // Forgets the folder once it is gone from the disk; one still there stays
    // recorded for the next start.
    void Forget(const QString& folder);
    QStringList Folders() const;

    // Removes every recorded folder that is still a folder of ours (a real
    // directory owned by us, reached without a symlink on the way) and
    // forgets the rest. Only for when no other copy of the program runs.
    // Returns the number of folders removed.
    int RemoveLeftovers();

private:
    void Write(const QStringList& folders);

    AppProfile& m_profile;
};
