#pragma once
#include <QString>

// A fresh random GUID as 38 characters: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}",
// upper-case hexadecimal (version 4, RFC 4122 variant). Made for unique file
// names and boundaries, not secrets: a generator seeded once per thread from
// the kernel (and again in a forked child).
QString NewGuidText();
