#pragma once
// The item description file ("11comtextjj.t") that the program writes beside
// each item it hands to the store writer, in the item's working folder:
// UTF-16LE without a byte-order mark, lines ending in CR LF:
//   1 kind ("EMAIL", "JOURNAL", "TASK", "CALENDER", "CONTACT")
//   2 the RTF body file, or "NO"
//   3 delivery time, a signed decimal FILETIME (0 = unknown)
//   4 message class
//   5 message flags, signed decimal
//   6 "KEPT PROPERTIES " and the hex digits of what the item keeps of its
//     source (engine/kept_properties.h); a description without this line
//     has the item text from line 6 on
//   then the item text: "<ITEM>label : value</ITEM>\r\n" lines (values may
//   hold CR LF themselves) and untagged lines, which are ignored;
//   last "<ITEMID>id</ITEMID>\r\n", the id the item record carries: the
//   writer takes the item only when the two agree.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>
#include <vector>

struct ItemDescription {
    QString kind = QStringLiteral("EMAIL");
    QString rtfPath;  // "" when line 2 is "NO"
    int64_t deliveryTime = 0;
    QString messageClass = QStringLiteral("IPM.Note");
    int32_t flags = 0;
    bool hasKept = false;                            // line 6 was there (its record may still be empty)
    QByteArray kept;                                 // the record's bytes
    std::vector<std::pair<QString, QString>> items;  // label, value
    QString itemId;                                  // "" when the file does not end with an id line
};

// Parses the file's bytes. Missing lines keep their defaults; an empty class
// reads as "IPM.Note"; numbers that do not parse read as 0; a byte-order mark
// is skipped when present.
ItemDescription ParseItemDescription(const QByteArray& bytes);

// The item lines of an item text, scanned as "<ITEM>...</ITEM>" blocks (not
// by lines) and split at the first " : "; a block without " : " is skipped.
std::vector<std::pair<QString, QString>> ParseItemLines(const QString& text);
