#pragma once
// The files the program loads from beside itself at run time: the status
// pages, the help pages and the store writer. `pstrepair --self-check` lists
// where each is looked for and whether it is there, so an installation can be
// checked without a display or a person at it.
#include <QString>
#include <cstdio>
#include <vector>

struct UiServices;

struct InstalledPart {
    QString path;
    bool found = false;
};

// Every part, at the path a normal run uses.
std::vector<InstalledPart> InstalledParts(const UiServices& services);

// One line per part ("found PATH" or "missing PATH") on out; 0 when every
// part was found, else 1.
int ReportInstalledParts(const UiServices& services, std::FILE* out);
