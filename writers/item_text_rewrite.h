#pragma once
// The save form of an item text ("<ITEM>" label " : " value "</ITEM>" CR LF per
// line) taken apart, and the rewrite that makes the document of a journal
// entry, task, appointment or contact read like a message of its own.
#include <QString>
#include <cstdint>

int CountItemLines(const QString& text);
// Line n (from 0) without its tags; "" when there are fewer lines.
QString GetItemLineText(const QString& text, int n);
// The text up to its first "</ITEM>" (all of it when there is none), tags removed.
QString FirstItemLineText(const QString& text);
// Splits at the first " : "; both parts are empty when there is none.
void SplitItemLineText(const QString& line, QString* label, QString* value);

// A decimal FILETIME as "%a %m/%d/%Y %H:%M %p" in local time (24-hour clock
// with AM/PM, English names); "" when it is no usable date (year 1900 or
// before, or out of range). Text without leading digits counts as 0.
QString FormatFileTimeText(const QString& text);
// The instant of a FILETIME in seconds since 1970; the current time when it
// is no usable date.
int64_t ItemDateFromFileTime(int64_t fileTime);
// The item text again, with the values of the date labels made readable.
// Text outside item lines is dropped.
QString FormatItemDates(const QString& text);
// "" when every character is one of CR, LF, tab, blank, '.', '&', '#', '0',
// ';' or U+0001 (the remains of an empty body); the text otherwise.
QString EmptyIfBlank(const QString& text);

// Rewrites the document at emlPath: the subject gets kindText + ":" in front,
// the date becomes the item's time, the body becomes the RTF body's text (when
// rtfPath is given), and a document left without a body gets the item text as
// its body; one with a body gets the item text ahead of it. The old document is kept as emlPath + "_". Returns false, with
// emlPath unchanged, when the document cannot be read or written.
bool RewriteNonMailEml(const QString& emlPath, const QString& itemText, const QString& rtfPath, int64_t deliveryTime,
                       const QString& kindText);
