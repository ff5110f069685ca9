#include "platform/guid.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

TEST(GuidTest, RegistryFormWithVersionAndVariantBits)
{
    // Third group starts with the version (4), fourth with the variant (10xx).
    static const QRegularExpression shape(QStringLiteral(
        "^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$"));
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

}  // namespace
