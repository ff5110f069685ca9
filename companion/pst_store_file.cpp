// The store-file adapter: writes the store writer's folders and messages into
// a PST file through the PST writer library.
#include "pst_store_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "companion/pst/pst_store.h"
#include "writers/store_writer_records.h"

namespace {

QString ContainerClass(int32_t kind)
{
    switch (kind) {
    case FOLDER_KIND_TASK:
        return QStringLiteral("IPF.Task");
    case FOLDER_KIND_CONTACT:
        return QStringLiteral("IPF.Contact");
    case FOLDER_KIND_APPOINTMENT:
        return QStringLiteral("IPF.Appointment");
    case FOLDER_KIND_STICKY:
        return QStringLiteral("IPF.StickyNote");
    case FOLDER_KIND_JOURNAL:
        return QStringLiteral("IPF.Journal");
    default:
        return QStringLiteral("IPF.Note");
    }
}

class PstStoreFile : public IStoreFile {
public:
    explicit PstStoreFile(int fd) : m_fd(fd) {}
    ~PstStoreFile() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The session made the file exclusively and holds it open at m_fd. The
    // writer opens files by name, so it is given the descriptor's own entry
    // under /proc, which always leads to that very file, even when its name
    // has been taken by another file meanwhile: no other file is ever
    // opened, truncated or written.
    bool Start(const QString& displayName, QString* error)
    {
        struct stat held {
        }, named{};
        const QString self = QStringLiteral("/proc/self/fd/%1").arg(m_fd);
        if (::fstat(m_fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_size != 0 ||
            ::stat(QFile::encodeName(self).constData(), &named) != 0 || named.st_dev != held.st_dev ||
            named.st_ino != held.st_ino) {
            *error = QStringLiteral("cannot reopen the reserved store file");
            return false;
        }
        if (!m_writer.Create(self, displayName, /*exclusive=*/false)) {
            *error = m_writer.ErrorString();
            return false;
        }
        return true;
    }

    bool OpenFolder(const QStringList& path, int32_t kind, QString* error) override
    {
        uint32_t folder = m_writer.IpmSubtree();
        for (qsizetype i = 0; i < path.size(); ++i) {
            uint32_t child = m_writer.FindFolder(folder, path[i]);
            if (!child) {
                const bool last = i == path.size() - 1;
                child =
                    m_writer.CreateFolder(folder, path[i], last ? ContainerClass(kind) : QStringLiteral("IPF.Note"));
                if (!child) {
                    *error = m_writer.ErrorString();
                    return false;
                }
            }
            folder = child;
        }
        m_folder = folder;
        return true;
    }

    bool AddMessage(const mapi::Message& message, QString* error) override
    {
        if (!m_folder) {
            *error = QStringLiteral("no folder is open");
            return false;
        }
        if (!m_writer.AddMessage(m_folder, message)) {
            *error = m_writer.ErrorString();
            return false;
        }
        return true;
    }

    int SystemError() const override { return m_writer.SystemError(); }

    int64_t Size() const override
    {
        const int64_t now = int64_t(m_writer.FileSize());
        if (now > m_size)
            m_size = now;
        return m_size;
    }

    bool Finish(QString* error) override
    {
        const bool ok = m_writer.Close();
        if (!ok)
            *error = m_writer.ErrorString();
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        return ok;
    }

private:
    int m_fd = -1;
    pstw::StoreWriter m_writer;
    uint32_t m_folder = 0;
    mutable int64_t m_size = 0;
};

}  // namespace

StoreFileFactory PstStoreFileFactory()
{
    return
        [](int fd, const QString& /*path*/, const QString& displayName, QString* error) -> std::unique_ptr<IStoreFile> {
            auto file = std::make_unique<PstStoreFile>(fd);
            if (!file->Start(displayName, error))
                return nullptr;
            return file;
        };
}
