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

// Attached messages inside attached messages; the item builder stays far
// below this, the bound keeps a faulty item from recursing without end.
constexpr int kMaxEmbeddingDepth = 32;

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

QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Multi-valued binary as stored: the count, each value's offset from the
// start, then the values.
QByteArray MultiBinary(const std::vector<QByteArray>& values)
{
    QByteArray head = Le32(uint32_t(values.size()));
    QByteArray tail;
    uint32_t at = uint32_t(4 + 4 * values.size());
    for (const QByteArray& v : values) {
        head += Le32(at);
        tail += v;
        at += uint32_t(v.size());
    }
    return head + tail;
}

// One property of the item model as the PST writer takes it; false for one
// that has no stored form (objects: attached messages travel on their own).
bool ConvertProperty(const mapi::Property& p, pstw::Property* out)
{
    switch (p.type) {
    case PT_SHORT:
        *out = pstw::Property::Int16(p.id, int16_t(p.integer));
        break;
    case PT_LONG:
        *out = pstw::Property::Int32(p.id, int32_t(p.integer));
        break;
    case PT_BOOLEAN:
        *out = pstw::Property::Bool(p.id, p.integer != 0);
        break;
    case PT_LONGLONG:
        *out = pstw::Property::Int64(p.id, p.integer);
        break;
    case PT_SYSTIME:
        *out = pstw::Property::Time(p.id, uint64_t(p.integer));
        break;
    case PT_UNICODE:
        *out = pstw::Property::String(p.id, p.text);
        break;
    case PT_STRING8:
    case PT_CLSID:
        *out = pstw::Property::Raw(p.id, p.type, p.bytes);
        break;
    case PT_BINARY:
        *out = pstw::Property::Binary(p.id, p.bytes);
        break;
    case PT_MV_BINARY:
        *out = pstw::Property::Raw(p.id, p.type, MultiBinary(p.values));
        break;
    default:
        return false;
    }
    if (p.name) {
        const mapi::PropertyName& n = *p.name;
        *out =
            out->Named(n.isString ? pstw::PropertyName::String(n.set, n.name) : pstw::PropertyName::Id(n.set, n.lid));
    }
    return true;
}

std::vector<pstw::Property> ConvertBag(const mapi::PropertyBag& bag)
{
    std::vector<pstw::Property> out;
    out.reserve(bag.Properties().size());
    for (const mapi::Property& p : bag.Properties()) {
        pstw::Property converted;
        if (ConvertProperty(p, &converted))
            out.push_back(std::move(converted));
    }
    return out;
}

bool ConvertMessage(const mapi::Message& in, int depth, pstw::Message* out, QString* error)
{
    if (depth > kMaxEmbeddingDepth) {
        *error = QStringLiteral("attached messages are nested too deeply");
        return false;
    }
    out->props = ConvertBag(in.props);
    out->recipients.reserve(in.recipients.size());
    for (const mapi::Recipient& r : in.recipients)
        out->recipients.push_back(pstw::Recipient{ConvertBag(r.props)});
    out->attachments.reserve(in.attachments.size());
    for (const mapi::Attachment& a : in.attachments) {
        pstw::Attachment converted;
        converted.props = ConvertBag(a.props);
        if (a.embedded) {
            auto inner = std::make_shared<pstw::Message>();
            if (!ConvertMessage(*a.embedded, depth + 1, inner.get(), error))
                return false;
            converted.embedded = std::move(inner);
        }
        out->attachments.push_back(std::move(converted));
    }
    return true;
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
        pstw::Message converted;
        if (!ConvertMessage(message, 0, &converted, error))
            return false;
        if (!m_writer.AddMessage(m_folder, converted)) {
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
