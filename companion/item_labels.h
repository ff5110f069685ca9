#pragma once
// The item lines of the description file mapped back to the properties their
// labels were read from: contact lines to the contact property set (or plain
// tags below 0x8000), task, journal and appointment lines to theirs, and a
// distribution list's "CONTACT DL ITEM" lines to its one-off member list.
// A label the kind does not know is ignored, never guessed.
#include <QString>
#include <utility>
#include <vector>

#include "item_model.h"

// Sets the properties of the item lines for the kind text ("CONTACT", "TASK",
// "JOURNAL", "CALENDER"; other kinds have none). Dates are decimal FILETIMEs
// (0 or text that is no number sets nothing); returns the number of lines
// that set a property.
int ApplyItemLines(const QString& kind, const std::vector<std::pair<QString, QString>>& items,
                   mapi::PropertyBag& props);

struct DistributionListMember {
    QString name, addressType, address;
};
// " name TYPE : type EMAIL ID : address" as the contact text writes a member;
// false when the value has not that form.
bool ParseMemberLine(const QString& value, DistributionListMember* member);
