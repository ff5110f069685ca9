#pragma once
// The answers of the save wizard: what the save driver writes, and where.
#include <QString>
#include <cstdint>

struct SaveWizardOptions {
    // true: Outlook output (a PST store or MSG files, written by the companion);
    // false: the mail store or EML files.
    bool saveToOutlook = true;
    // true: one store (a PST file, or a folder of the mail store);
    // false: one file per item (MSG or EML).
    bool saveToStore = true;
    // Destination folder of file-system outputs (PST, MSG, EML).
    QString savePath;
    // 0 = never split, 1..6 = the split sizes of the split list.
    uint32_t splitOption = 0;
    // Put in front of the output store name.
    QString prefix;
    // Keep the folder tree's hierarchy under the destination.
    bool hierarchy = true;
    // The mail-store folder chosen in the folder picker (its stable key).
    QString storeFolderKey;
};
