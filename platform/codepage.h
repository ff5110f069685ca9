#pragma once
// 8-bit text to UTF-16.
#include <QByteArray>
#include <QString>
#include <cstdint>

// Decodes bytes in a Windows code page (1252, 1250.., 932, 936, 949, 950,
// 20127, 28591.., 65001 ...). 1252 uses a built-in table that maps the five
// bytes Windows leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to U+0081...;
// other pages go through iconv, with U+FFFD for what iconv rejects. An unknown
// code page falls back to 1252.
QString DecodeCodePage(const QByteArray& bytes, unsigned codePage);

// The code page used for 8-bit strings that name none ("the system's ANSI code
// page"): the one a Windows system of the user's language uses (932 for
// Japanese, 1251 for Russian ...), 1252 when the locale names no such
// language, unless changed.
unsigned AnsiCodePage();
// 0 goes back to the locale's code page.
void SetAnsiCodePage(unsigned codePage);

// The ANSI code page of a Windows locale id (LCID), e.g. 1041 -> 932,
// 1049 -> 1251, 1033 -> 1252; 0 for a language this table does not know.
unsigned CodePageOfLcid(uint32_t lcid);
