/*
 * Gathers the paths of the four status pages, the help index and the store writer's executable,
 * each paired with whether it is there, and prints them for a self-check whose result is 0 only
 * when all are present.
 */
#include "app/installed_parts.h"

#include "app/help.h"
#include "app/strings.h"
#include "app/ui_services.h"
#include "writers/store_writer_link.h"

#include <QFileInfo>

std::vector<InstalledPart> InstalledParts(const UiServices& services)
{
    std::vector<InstalledPart> parts;
    for (const QString& page :
         {Txt::kStatusPageSelFolder, Txt::kStatusPageProgress, Txt::kStatusPageCompleted, Txt::kStatusPageStopped})
        parts.push_back({services.pageFolder + page, QFileInfo(services.pageFolder + page).isFile()});
    // The index is what every topic falls back to.
    const QString index = HelpLauncher(*services.prompter, *services.urls, services.helpFolder).IndexPath();
    parts.push_back({index, QFileInfo(index).isFile()});
    const QFileInfo writer(CStoreWriterLink().Executable());
    // The writer counts as found only when it is a file that can also be executed.
    parts.push_back({writer.filePath(), writer.isFile() && writer.isExecutable()});
    return parts;
}

int ReportInstalledParts(const UiServices& services, std::FILE* out)
{
    bool all = true;
    for (const InstalledPart& part : InstalledParts(services)) {
        std::fprintf(out, "%s %s\n", part.found ? "found" : "missing", qPrintable(part.path));
        all = all && part.found;
    }
    return all ? 0 : 1;
}
