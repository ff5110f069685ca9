#pragma once
// Small readers over MIME documents and text files.
#include <QString>
#include <cstdint>
#include <vector>

// The From of raw transport headers as a reader shows it (decoded, e.g.
// "Doe, John" <john@x.com>); "" when the text is empty, has no From or does
// not parse. The headers are read as UTF-8 text from memory.
QString GetSenderFromHeaders(const QString& headers);

// Appends the non-empty attachment file names of the document, in document
// order; names already in the list stay. A document that cannot be read adds
// nothing.
void GetEmlAttachmentNames(const QString& emlPath, std::vector<QString>& names);

// A whole text file in whichever of two readings gives more characters:
// UTF-16LE (a line feed unit ends a line and is dropped, CR stays) or one
// character per byte (CR LF and lone LF end lines and are dropped). Lines are
// joined with nothing between them, and a NUL cuts off the rest of its line.
// On a tie the UTF-16 reading wins; a file without any zero byte is always
// 8-bit (a short 8-bit file with CR LF pairs would otherwise count more
// characters as UTF-16). size receives the file length; it is left
// alone when the file cannot be opened.
QString ReadTextFile(const QString& path, uint32_t* size);
QString ReadTextFile8Bit(const QString& path, uint32_t* size);
