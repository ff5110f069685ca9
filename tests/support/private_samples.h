#pragma once
// The shared sample folder, copied into this test program's own temporary
// folder on first use: the same folders, names and bytes. The engine locks
// the file it opens for as long as it has it open, as the program does; on
// private copies, test programs that run at the same time never hold each
// other's files. Needs PSTR_TESTDATA_DIR.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

// The copy's root folder; the shared folder itself where it does not exist
// (the tests on samples then skip). A copy that fails ends the program.
inline QString PrivateTestData()
{
    static QTemporaryDir copy;
    static const QString root = [] {
        const QString shared = QDir::cleanPath(QStringLiteral(PSTR_TESTDATA_DIR));
        if (!QFileInfo(shared).isDir())
            return shared;
        const QDir from(shared);
        QDirIterator it(shared, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = copy.filePath(from.relativeFilePath(file));
            if (!copy.isValid() || !QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target)) {
                std::fprintf(stderr, "cannot copy the sample %s to %s\n", qPrintable(file), qPrintable(target));
                std::abort();
            }
        }
        return copy.path();
    }();
    return root;
}
