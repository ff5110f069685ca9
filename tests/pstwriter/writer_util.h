/*
 * Builds store-writer items and writes whole test stores. MakeMail turns a MailSpec into a
 * mapi::Message with sender, times, flags and one recipient per To and Cc pair, each made by
 * MakeRecipient. MakeFileAttachment puts the same name into all three name properties. WriteStore
 * creates a store in a temporary folder, hands the writer to the caller's fill function, closes
 * the store and runs the checker only on a store that closed.
 */
#pragma once
// Shared pieces of the PST writer's tests: items built with the store
// writer's item model, and a store written to a temporary folder and checked.
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <functional>

#include "companion/item_model.h"
#include "companion/pst/pst_store.h"
#include "format/mapi_tags.h"
#include "tests/support/pst_checker.h"

namespace pstwtest {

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

inline mapi::Recipient MakeRecipient(const QString& name, const QString& email, int type)
{
    mapi::Recipient r;
    r.props.SetText(PR_DISPLAY_NAME, name);
    r.props.SetText(PR_EMAIL_ADDRESS, email);
    r.props.SetText(PR_ADDRTYPE, QStringLiteral("SMTP"));
    r.props.SetText(PR_SMTP_ADDRESS, email);
    r.props.SetLong(PR_RECIPIENT_TYPE, type);
    return r;
}

inline mapi::Message MakeMail(const MailSpec& s)
{
    mapi::Message m;
    m.props.SetText(PR_MESSAGE_CLASS, s.messageClass);
    m.props.SetText(PR_SUBJECT, s.subject);
    m.props.SetText(PR_SENT_REPRESENTING_NAME, s.senderName);
    m.props.SetText(PR_SENT_REPRESENTING_EMAIL, s.senderEmail);
    m.props.SetText(PR_SENDER_NAME, s.senderName);
    m.props.SetText(PR_SENDER_EMAIL, s.senderEmail);
    m.props.SetText(PR_SENDER_ADDRTYPE, QStringLiteral("SMTP"));
    m.props.SetTime(PR_CLIENT_SUBMIT_TIME, mapi::FileTimeFromUnix(s.sent));
    // Delivery is one minute after submission: sent 1700000000 gives a delivery time of 1700000060
    // seconds before the FILETIME conversion.
    m.props.SetTime(PR_MESSAGE_DELIVERY_TIME, mapi::FileTimeFromUnix(s.sent + 60));
    // Only bit 1 of the flags is set for a read mail; an unread one gets 0.
    m.props.SetLong(PR_MESSAGE_FLAGS, s.read ? 1 : 0);
    // An empty body leaves PR_BODY unset instead of storing an empty text.
    if (!s.body.isEmpty())
        m.props.SetText(PR_BODY, s.body);
    // To pairs become recipients of type 1 and Cc pairs of type 2, To first, each list in its own
    // order.
    for (const auto& [name, email] : s.to)
        m.recipients.push_back(MakeRecipient(name, email, 1));
    for (const auto& [name, email] : s.cc)
        m.recipients.push_back(MakeRecipient(name, email, 2));
    return m;
}

inline mapi::Attachment MakeFileAttachment(const QString& name, const QByteArray& data)
{
    mapi::Attachment a;
    a.props.SetText(PR_DISPLAY_NAME, name);
    a.props.SetText(PR_ATTACH_FILENAME, name);
    a.props.SetText(PR_ATTACH_LONG_FILENAME, name);
    a.props.SetBytes(PR_ATTACH_DATA, data);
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
    // When Create fails, fill is never called, closed stays false and check keeps its default
    // value.
    if (!writer.Create(w.path, QStringLiteral("Test Store"))) {
        w.error = writer.ErrorString();
        return w;
    }
    fill(writer);
    w.closed = writer.Close();
    // The error text is taken after a successful close too, so the caller can show what the writer
    // reports either way.
    w.error = writer.ErrorString();
    if (w.closed)
        w.check = pstcheck::CheckFile(w.path);
    return w;
}

}  // namespace pstwtest
