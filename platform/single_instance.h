#pragma once
// One running copy per machine: a Unix socket bound to an abstract address. The
// kernel frees the name when the process ends however it ends, so no stale lock
// is ever left behind, and no file in a shared folder is involved.
#include <QByteArray>

class SingleInstanceGuard {
public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    static QByteArray DefaultName();

    explicit SingleInstanceGuard(const QByteArray& name = DefaultName());
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // AlreadyRunning when another process (or another guard) holds the name;
    // Failed for any other socket error, which start-up tolerates.
    Result Acquire();
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    QByteArray m_name;
    int m_fd = -1;
};
