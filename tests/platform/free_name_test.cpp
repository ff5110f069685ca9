#include "platform/free_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

void Touch(const QString& path, const QByteArray& content = "old")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(FreeName, TakesTheFirstFreeNumberAndNeverAnExistingFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath("1.eml"));
    Touch(dir.filePath("X.PST"));
    Touch(dir.filePath("X(1).PST"));
    // A dangling symlink is a taken name too: nothing is created through it.
    ASSERT_EQ(::symlink(QFile::encodeName(dir.filePath("target")).constData(),
                        QFile::encodeName(dir.filePath("S.msg")).constData()),
              0);

    struct Case {
        QString stem, extension, expected;
    };
    const Case cases[] = {
        {"1", ".eml", "1(1).eml"}, {"2", ".eml", "2.eml"}, {"X", ".PST", "X(2).PST"},
        {"S", ".msg", "S(1).msg"}, {"noext", "", "noext"},
    };
    for (const Case& c : cases) {
        QString path;
        const int fd = CreateFreeFile(dir.path(), c.stem, c.extension, &path);
        ASSERT_GE(fd, 0) << c.expected.toStdString();
        ::close(fd);
        EXPECT_EQ(path, dir.filePath(c.expected));
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("target")));
    QFile old(dir.filePath("1.eml"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old");

    QString path;
    EXPECT_EQ(CreateFreeFile(dir.filePath("missing"), "1", ".eml", &path), -1);
}

TEST(FreeName, SplitAndRenameWithoutReplacing)
{
    const std::tuple<QString, QString, QString> cases[] = {
        {"X.pst", "X", ".pst"}, {"a.b.PST", "a.b", ".PST"}, {"plain", "plain", ""}, {".hidden", ".hidden", ""}};
    for (const auto& [name, stem, extension] : cases) {
        QString s, e;
        SplitFileName(name, &s, &e);
        EXPECT_EQ(s, stem);
        EXPECT_EQ(e, extension);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Touch(dir.filePath("a.tmp"), "new");
    Touch(dir.filePath("a.msg"), "old");
    EXPECT_FALSE(RenameNoReplace(dir.filePath("a.tmp"), dir.filePath("a.msg")));
    QFile kept(dir.filePath("a.msg"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");
    EXPECT_TRUE(RenameNoReplace(dir.filePath("a.tmp"), dir.filePath("b.msg")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a.tmp")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("b.msg")));
}

}  // namespace
