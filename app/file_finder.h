#pragma once
// A synchronous, recursive file finder: each folder's subfolders are searched
// before its own files, and every step is reported through a callback (the
// search dialog pumps events from it). Symlinked folders are never entered and
// a folder reached twice (bind mounts, loops) is searched once.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <set>
#include <utility>

#include "app/path_parser.h"

constexpr uint32_t FINDOPT_SIZE = 0x01;
constexpr uint32_t FINDOPT_MODIFIED = 0x02;
constexpr uint32_t FINDOPT_CREATED = 0x04;
constexpr uint32_t FINDOPT_ACCESSED = 0x08;
constexpr uint32_t FINDOPT_ATTRIBUTES = 0x10;
constexpr uint32_t FINDOPT_TEXT = 0x20;

// Attribute bits of an entry, as the attribute filter compares them.
constexpr uint32_t FINDATTR_READONLY = 0x01;
constexpr uint32_t FINDATTR_HIDDEN = 0x02;
constexpr uint32_t FINDATTR_DIRECTORY = 0x10;
constexpr uint32_t FINDATTR_NORMAL = 0x80;

enum FindCode { FIND_MATCHED = 0, FIND_REJECTED = 1, FIND_FOLDER_DONE = 2 };

struct CFindOptions {
    QString baseFolder;
    QString fileMask = QStringLiteral("*.*");  // one pattern, or several separated by ';'
    QString findText;
    bool subfolders = false;
    uint32_t flags = 0;
    int64_t minSize = 0;
    int64_t maxSize = 0;
    // Seconds since 1970 (64-bit, so no year-2038 limit).
    int64_t createdFrom = 0, createdTo = 0;
    int64_t modifiedFrom = 0, modifiedTo = 0;
    int64_t accessedFrom = 0, accessedTo = 0;
    uint32_t attributes = 0;

    CFindOptions() { Reset(); }
    void Reset();
};

class CFileFinder {
public:
    using Callback = std::function<void(CFileFinder& finder, FindCode code)>;

    virtual ~CFileFinder() = default;

    // Searches and returns the number of results (those of earlier calls since
    // the last ClearResults included).
    int FindFiles(const CFindOptions& options);
    int GetResultCount() const { return int(m_results.size()); }
    // Out of range gives the parser of the empty text.
    CPathParser GetResult(int index) const;
    void ClearResults() { m_results.clear(); }
    void SetCallback(Callback callback) { m_callback = std::move(callback); }
    void Stop() { m_stop = true; }
    QString GetCurrentFolder() const { return m_currentFolder; }

    // Attribute bits of one entry (see FINDATTR_*).
    static uint32_t AttributesOf(const class QFileInfo& info);

private:
    int FindIn(const CFindOptions& options, int depth);
    bool Passes(const CFindOptions& options, const QFileInfo& info) const;
    void Report(FindCode code);

    QStringList m_results;
    bool m_stop = false;
    Callback m_callback;
    QString m_currentFolder;
    std::set<std::pair<uint64_t, uint64_t>> m_visited;  // (device, inode) of folders searched
};
