#pragma once
// 8-bit text to UTF-16.
#include <QByteArray>
#include <QString>

// Decodes bytes in a Windows code page (1252, 1250.., 932, 936, 949, 950,
// 20127, 28591.., 65001 ...). 1252 uses a built-in table that maps the five
// bytes Windows leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to U+0081...;
// other pages go through iconv, with U+FFFD for what iconv rejects. An unknown
// code page falls back to 1252.
QString DecodeCodePage(const QByteArray& bytes, unsigned codePage);

// The code page used for 8-bit strings that name none ("the system's ANSI code
// page"); 1252 unless changed.
unsigned AnsiCodePage();
void SetAnsiCodePage(unsigned codePage);
