#pragma once
#include <QString>

// A fresh random GUID as 38 characters: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal (version 4, RFC 4122 variant).
QString NewGuidText();
