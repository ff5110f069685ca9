/*
 * Records the scans' working folders in the profile as numbered keys of one section, read from key
 * 0 up to the first empty value. Add and Forget read the whole list, change it and write it back.
 * RemoveLeftovers deletes the folders that still pass the ownership check and records only those
 * it failed to delete.
 */
#include "app/work_folders.h"

#include "platform/dir_helpers.h"
#include "platform/profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// More than any run makes (one folder per scan, removed at the next).
constexpr int kMaxRecorded = 1000;

QString Key(int i)
{
    return QString::fromUtf8(ProfileNames::kWorkFolderPrefix) + QString::number(i);
}

QString Section()
{
    return QString::fromUtf8(ProfileNames::kWorkFolderSection);
}

// Cleaned so that "a//b/" and "a/b" are one entry.
QString Normal(const QString& folder)
{
    return QDir::cleanPath(folder);
}

// A directory of ours at exactly this path: no symlink at the end or on the
// way (the canonical path is the path itself), owned by us.
bool IsOurFolderHere(const QString& folder)
{
    struct stat st {};
    // lstat does not follow a symlink at the end, so a link to a directory fails the directory
    // test.
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // A relative or uncleaned path never equals its canonical form, so it fails too.
    return QFileInfo(folder).canonicalFilePath() == folder;
}
}  // namespace

QStringList WorkFolderRecord::Folders() const
{
    QStringList out;
    for (int i = 0; i < kMaxRecorded; ++i) {
        const QString value = m_profile.GetString(Section(), Key(i));
        // A gap ends the list; keys after it are not read.
        if (value.isEmpty())
            break;
        out << value;
    }
    return out;
}

void WorkFolderRecord::Write(const QStringList& folders)
{
    const QStringList old = Folders();
    for (int i = 0; i < folders.size() && i < kMaxRecorded; ++i)
        m_profile.WriteString(Section(), Key(i), folders.at(i));
    // Example: three old entries and one new one write key 0 and remove keys 1 and 2.
    for (qsizetype i = folders.size(); i < old.size(); ++i)
        m_profile.Remove(Section(), Key(int(i)));
    m_profile.Sync();
}

void WorkFolderRecord::Add(const QString& folder)
{
    if (folder.isEmpty())
        return;
    QStringList folders = Folders();
    const QString path = Normal(folder);
    if (!folders.contains(path))
        folders << path;
    Write(folders);
}

void WorkFolderRecord::Forget(const QString& folder)
{
    const QString path = Normal(folder);
    // A folder still on the disk stays recorded.
    if (folder.isEmpty() || QFileInfo::exists(path))
        return;
    QStringList folders = Folders();
    if (folders.removeAll(path) > 0)
        Write(folders);
}

int WorkFolderRecord::RemoveLeftovers()
{
    int removed = 0;
    QStringList kept;
    for (const QString& folder : Folders()) {
        // Folders failing the check are forgotten without deletion.
        if (!IsOurFolderHere(folder))
            continue;
        if (DeleteDirectoryTree(folder))
            ++removed;
        else
            kept << folder;
    }
    // Written even when nothing is kept, which clears the record.
    Write(kept);
    return removed;
}
