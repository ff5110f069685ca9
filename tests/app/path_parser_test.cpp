#include <gtest/gtest.h>

#include "app/path_parser.h"

namespace {

TEST(PathParser, SplitsAndJoinsPosixPaths)
{
    const QString longPath = QStringLiteral("/deep") + QStringLiteral("/folder-name").repeated(50) + "/mail.pst";
    ASSERT_GT(longPath.size(), 600);
    struct Case {
        QString input;
        QString dir, name, ext;  // ext as GetExtension gives it
        QString full;
    };
    const Case cases[] = {
        {"/Mail/archive.pst", "/Mail/", "archive", ".pst", "/Mail/archive.pst"},
        // A folder result of the search ends with the separator.
        {"/Mail/old.pst/", "/Mail/old.pst/", "", "", "/Mail/old.pst/"},
        {"\"/a b/x.pst\"", "/a b/", "x", ".pst", "/a b/x.pst"},
        {"README", "", "README", "", "README"},
        {"", "", "", "", ""},
        {"a..b", "", "a.", ".b", "a..b"},
        // A name that is all extension is a hidden file; the path survives.
        {"/home/u/.pst", "/home/u/", ".pst", "", "/home/u/.pst"},
        // '\' is an ordinary character and stays where it is.
        {"dir\\name.pst", "", "dir\\name", ".pst", "dir\\name.pst"},
        {longPath, longPath.left(longPath.lastIndexOf('/') + 1), "mail", ".pst", longPath},
        // Only an enclosing pair of quotes goes.
        {"\"x.pst", "", "\"x", ".pst", "\"x.pst"},
    };
    for (const Case& c : cases) {
        CPathParser p(c.input);
        EXPECT_EQ(p.GetDrive(), QString()) << c.input.toStdString();
        EXPECT_EQ(p.GetLocation(), c.dir) << c.input.toStdString();
        EXPECT_EQ(p.GetName(), c.name) << c.input.toStdString();
        EXPECT_EQ(p.GetExtension(), c.ext) << c.input.toStdString();
        EXPECT_EQ(p.GetFullPath(), c.full) << c.input.toStdString();
    }
}

}  // namespace
