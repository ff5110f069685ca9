#pragma once
// Shared pieces of the PST writer's tests: items built with the library's
// item model, and a store written to a temporary folder and checked.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include "companion/pst/pst_store.h"
#include "format/mapi_tags.h"
#include "tests/support/pst_checker.h"

namespace pstwtest {

using pstw::Property;

// Property ids the tests use.
constexpr uint16_t PR_SENT_REPRESENTING_EMAIL = PR_SENT_REPRESENTING_EMAIL_ADDRESS;

struct MailSpec {
    QString subject;
    QString body;
    QString senderName = QStringLiteral("Ann Sender");
    QString senderEmail = QStringLiteral("ann@example.org");
    QList<QPair<QString, QString>> to;  // name, address
    QList<QPair<QString, QString>> cc;
    bool read = true;
    int64_t sent = 1700000000;  // seconds since 1970
    QString messageClass = QStringLiteral("IPM.Note");
};

inline pstw::Recipient MakeRecipient(const QString& name, const QString& email, int type)
{
    pstw::Recipient r;
    r.props = {Property::String(PR_DISPLAY_NAME, name), Property::String(PR_EMAIL_ADDRESS, email),
               Property::String(PR_ADDRTYPE, QStringLiteral("SMTP")), Property::String(PR_SMTP_ADDRESS, email),
               Property::Int32(PR_RECIPIENT_TYPE, type)};
    return r;
}

inline pstw::Message MakeMail(const MailSpec& s)
{
    pstw::Message m;
    m.props = {Property::String(PR_MESSAGE_CLASS, s.messageClass),
               Property::String(PR_SUBJECT, s.subject),
               Property::String(PR_SENT_REPRESENTING_NAME, s.senderName),
               Property::String(PR_SENT_REPRESENTING_EMAIL, s.senderEmail),
               Property::String(PR_SENDER_NAME, s.senderName),
               Property::String(PR_SENDER_EMAIL, s.senderEmail),
               Property::String(PR_SENDER_ADDRTYPE, QStringLiteral("SMTP")),
               Property::Time(PR_CLIENT_SUBMIT_TIME, pstw::FileTimeFromUnix(s.sent)),
               Property::Time(PR_MESSAGE_DELIVERY_TIME, pstw::FileTimeFromUnix(s.sent + 60)),
               Property::Int32(PR_MESSAGE_FLAGS, s.read ? 1 : 0)};
    if (!s.body.isEmpty())
        m.props.push_back(Property::String(PR_BODY, s.body));
    for (const auto& [name, email] : s.to)
        m.recipients.push_back(MakeRecipient(name, email, 1));
    for (const auto& [name, email] : s.cc)
        m.recipients.push_back(MakeRecipient(name, email, 2));
    return m;
}

inline pstw::Attachment MakeFileAttachment(const QString& name, const QByteArray& data)
{
    pstw::Attachment a;
    a.props = {Property::String(PR_DISPLAY_NAME, name), Property::String(PR_ATTACH_FILENAME, name),
               Property::String(PR_ATTACH_LONG_FILENAME, name), Property::Binary(PR_ATTACH_DATA, data)};
    return a;
}

// A store written into `dir` by `fill`, closed and checked.
struct Written {
    QString path;
    bool closed = false;
    QString error;
    pstcheck::Result check;
};

inline Written WriteStore(const QTemporaryDir& dir, const QString& name,
                          const std::function<void(pstw::StoreWriter&)>& fill, const pstw::StoreOptions& options = {})
{
    Written w;
    w.path = dir.filePath(name);
    pstw::StoreWriter writer(options);
    if (!writer.Create(w.path, QStringLiteral("Test Store"))) {
        w.error = writer.ErrorString();
        return w;
    }
    fill(writer);
    w.closed = writer.Close();
    w.error = writer.ErrorString();
    if (w.closed)
        w.check = pstcheck::CheckFile(w.path);
    return w;
}

}  // namespace pstwtest
