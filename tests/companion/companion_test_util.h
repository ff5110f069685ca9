#pragma once
// Shared by the store writer's tests: an item's files on disk, the programs
// that read MSG files independently, and their answers as JSON.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "writers/store_writer_records.h"

namespace companion_test {

inline QByteArray Utf16Le(const QString& text)
{
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The description file as the program writes it: UTF-16LE, no mark, CR LF.
// The id the tests' descriptions end with and their item records carry.
inline const QString kTestItemId = QStringLiteral("{TEST-ITEM}");

inline QByteArray DescriptionBytes(const QString& kind, const QString& rtfPath, qint64 deliveryTime,
                                   const QString& messageClass, qint32 flags, const QString& itemText)
{
    const QString text = kind + "\r\n" + (rtfPath.isEmpty() ? QStringLiteral("NO") : rtfPath) + "\r\n" +
                         QString::number(deliveryTime) + "\r\n" + messageClass + "\r\n" + QString::number(flags) +
                         "\r\n" + itemText + DescriptionIdLine(kTestItemId);
    return Utf16Le(text);
}

// A mail with every part the builder maps: addresses of each kind (one a name
// alone), both bodies, a file attachment and an embedded message that has an
// attachment of its own.
inline QByteArray SampleEml()
{
    return QByteArray("From: \"Ann Sender\" <ann@example.com>\r\n"
                      "To: \"Bob One\" <bob@example.com>, carol@example.com, Frank:;\r\n"
                      "Cc: Dan <dan@example.com>\r\n"
                      "Bcc: eve@example.com\r\n"
                      "Subject: RE: Quarterly figures\r\n"
                      "Date: Tue, 02 Jan 2024 10:00:00 +0000\r\n"
                      "Message-ID: <abc@example.com>\r\n"
                      "Received: from mx.example.com by host.example.com; Tue, 02 Jan 2024 10:00:00 +0000\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                      "\r\n"
                      "--b1\r\n"
                      "Content-Type: multipart/alternative; boundary=\"b2\"\r\n"
                      "\r\n"
                      "--b2\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n"
                      "\r\n"
                      "Plain body \xC3\xBC\r\n"
                      "--b2\r\n"
                      "Content-Type: text/html; charset=utf-8\r\n"
                      "\r\n"
                      "<html><body>HTML body</body></html>\r\n"
                      "--b2--\r\n"
                      "--b1\r\n"
                      "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                      "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n"
                      "\r\n"
                      "AAECAwQF/w==\r\n"
                      "--b1\r\n"
                      "Content-Type: message/rfc822\r\n"
                      "Content-Disposition: attachment; filename=\"inner.eml\"\r\n"
                      "\r\n"
                      "From: Inner Sender <inner@example.com>\r\n"
                      "To: x@example.com\r\n"
                      "Subject: Inner message\r\n"
                      "MIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b3\"\r\n"
                      "\r\n"
                      "--b3\r\n"
                      "Content-Type: text/plain\r\n"
                      "\r\n"
                      "Inner body\r\n"
                      "--b3\r\n"
                      "Content-Type: text/plain; name=\"note.txt\"\r\n"
                      "Content-Disposition: attachment; filename=\"note.txt\"\r\n"
                      "\r\n"
                      "inner attachment\r\n"
                      "--b3--\r\n"
                      "--b1--\r\n");
}

// A Python 3 that has olefile (the system one; a Python of a virtual
// environment may lack it), or "".
inline QString PythonWithOlefile()
{
    for (const QString& python : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess process;
        process.start(python, {"-c", "import olefile"});
        if (process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return python;
    }
    return QString();
}

// Runs a program and returns its standard output; error gets its standard
// error when it fails.
inline QByteArray Run(const QString& program, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + ": " + QString::fromUtf8(process.readAllStandardError());
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

inline QJsonObject ReadMsgJson(const QString& python, const QString& path, QString* error)
{
    const QByteArray out = Run(python, {QStringLiteral(PSTR_READ_MSG_SCRIPT), path}, error);
    return QJsonDocument::fromJson(out).object();
}

}  // namespace companion_test
