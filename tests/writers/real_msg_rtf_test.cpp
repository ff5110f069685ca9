// Compressed RTF bodies of real MSG files (skipped where the sample files are
// absent): every stream decodes to its end marker with a matching CRC and the
// stated size, and its text agrees with the message's own plain body.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <map>

#include "compound_file.h"
#include "engine/rtf_decompress.h"
#include "platform/rtf_to_text.h"

namespace {

// Splits on CRLF only and returns the first line that is not blank, trimmed, or an empty string if
// every line is blank.
QString FirstLine(const QString& text)
{
    for (const QString& line : text.split(QStringLiteral("\r\n"))) {
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    }
    return QString();
}

bool IsCompressedRtf(const QByteArray& data)
{
    // The magic sits at offset 8, after the two size fields. Anything shorter than the 16-byte
    // header is rejected. Both magics count, so uncompressed bodies are decoded as well.
    return data.size() >= 16 && (data.mid(8, 4) == "LZFu" || data.mid(8, 4) == "MELA");
}

TEST(RealMsgFiles, CompressedRtfBodiesDecode)
{
    const QDir dir(QStringLiteral(PSTR_TESTDATA_DIR "/msg"));
    const QStringList files = dir.entryList({QStringLiteral("*.msg")}, QDir::Files);
    if (files.isEmpty())
        GTEST_SKIP() << "no sample MSG files";

    // Text known to be in the 8-bit bodies (their plain bodies are not UTF-16).
    const std::map<QString, QString> knownText = {
        {QStringLiteral("tika-testMSG_chinese.msg"), QStringLiteral("中文測試")},
        {QStringLiteral("msgreader-nonUnicodeCP932.msg"), QStringLiteral("日本語")},
    };
    int decoded = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const CompoundFile cf(file.readAll());
        ASSERT_TRUE(cf.ok());
        QStringList plainFirstLines;
        for (const CompoundFile::Stream& s : cf.streams()) {
            // This body is read as UTF-16 code units; size / 2 drops an odd last byte.
            if (s.name == QLatin1String("__substg1.0_1000001F"))
                plainFirstLines << FirstLine(
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(s.data.constData()), s.data.size() / 2));
        }
        QString allText;
        for (const CompoundFile::Stream& s : cf.streams()) {
            if (s.name != QLatin1String("__substg1.0_10090102") || !IsCompressedRtf(s.data))
                continue;
            QByteArray rtf;
            RtfStreamInfo info;
            ASSERT_TRUE(DecompressRtfBytes(reinterpret_cast<const uint8_t*>(s.data.constData()), size_t(s.data.size()),
                                           &rtf, &info));
            ++decoded;
            EXPECT_TRUE(info.endMarkerSeen);
            EXPECT_TRUE(info.crcMatches);
            // The decoded length must match the raw size stated in the stream header.
            EXPECT_EQ(rtf.size(), qsizetype(info.rawSize));
            EXPECT_TRUE(rtf.startsWith("{\\rtf1"));

            const QString text = RtfToPlainText(rtf);
            allText += text;
            const QString first = FirstLine(text);
            // The comparison is skipped when either side has no text, since a message may have no
            // plain body or an RTF body with no visible text.
            if (!first.isEmpty() && !plainFirstLines.isEmpty()) {
                EXPECT_TRUE(plainFirstLines.contains(first)) << first.toStdString();
            }
            QString html;
            // HTML is checked only when conversion succeeds. The output must look like an HTML
            // document or contain the first line, and must carry no leftover \htmltag control
            // words.
            if (RtfToHtml(rtf, &html)) {
                EXPECT_TRUE(html.contains(QStringLiteral("<html"), Qt::CaseInsensitive) || html.contains(first))
                    << html.left(200).toStdString();
                EXPECT_FALSE(html.contains(QStringLiteral("\\htmltag")));
            }
        }
        const auto known = knownText.find(name);
        if (known != knownText.end()) {
            EXPECT_TRUE(allText.contains(known->second)) << allText.left(200).toStdString();
        }
    }
    // This counts across all files, so one file without an RTF body passes only if another file
    // has more than one.
    EXPECT_GE(decoded, int(files.size()));
}

}  // namespace
