#include "platform/guid.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(GuidTest, RegistryFormWithVersionAndVariantBits)
{
    // Third group starts with the version (4), fourth with the variant (10xx).
    static const QRegularExpression shape(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$"));
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString guid = NewGuidText();
        ASSERT_EQ(guid.size(), 38);
        ASSERT_TRUE(shape.match(guid).hasMatch()) << guid.toStdString();
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 2000);
}

TEST(GuidTest, RandomDigitsTakeEveryValue)
{
    // A generator stuck on a few values or a formatting slip (one nibble
    // printed twice) leaves hex digits unused in a position.
    QSet<QChar> firstDigits, lastDigits;
    for (int i = 0; i < 500; ++i) {
        const QString guid = NewGuidText();
        firstDigits.insert(guid[1]);
        lastDigits.insert(guid[36]);
    }
    EXPECT_EQ(firstDigits.size(), 16);
    EXPECT_EQ(lastDigits.size(), 16);
}

TEST(GuidTest, ForkedChildDoesNotRepeatItsParentsNames)
{
    // The generator is seeded once per thread; a child that went on with the
    // copied state would make the very names its parent makes next, and one
    // seeded from a constant would repeat the parent's first ones.
    const QString first = NewGuidText();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray guid = NewGuidText().toLatin1();
        const bool written = ::write(out[1], guid.constData(), size_t(guid.size())) == guid.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    char buffer[64] = {};
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, 38);
    const QString fromChild = QString::fromLatin1(buffer, 38);
    const QString next = NewGuidText();
    EXPECT_NE(fromChild, first);
    EXPECT_NE(fromChild, next);
}

}  // namespace
