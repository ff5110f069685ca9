/*
 * Four fixed tables of ItemLabel, one each for contacts, tasks, journal entries and appointments,
 * held in an unnamed namespace and reached only through the four accessors at the end. Each row
 * pairs an output label with a property, and says how that property is read. The named flag tells
 * whether id is a LID of the kind's property set or a plain property id, and fallback is a second
 * LID to try. The value kind is text, date, boolean or long. A property id may sit under more than
 * one label: BUSINESS and OFFICE TELEPHONE NUMBER both use 0x3A08, so one value appears on two
 * lines. Only the three EMAILn DISPLAY NAME rows carry a fallback: 0x80A9 falls back to 0x8080,
 * 0x80AA to 0x8090, and 0x80AB to 0x80A0.
 */
#include "engine/item_label_table.h"

namespace {

using V = LabelValue;

// Contacts, in the order the text lists them. Labels are texts of the
// program's output, spelling and doubled blanks included.
const ItemLabel kContact[] = {
    {"YOMI COMPANY NAME", 0x8002, 0, true, V::Text},
    {"FILE UNDER", 0x8005, 0, true, V::Text},
    {"DEPARTMENT", 0x8010, 0, true, V::Text},
    {"HOME ADDRESS", 0x801A, 0, true, V::Text},
    {"WORK ADDRESS", 0x801B, 0, true, V::Text},
    {"OTHER ADDRESS", 0x801C, 0, true, V::Text},
    {"POSTAL ADDRESS ID", 0x8022, 0, true, V::Text},
    {"HTML WEBPAGE", 0x802B, 0, true, V::Text},
    {"YOMI FIRST NAME", 0x802C, 0, true, V::Text},
    {"YOMI LAST NAME", 0x802D, 0, true, V::Text},
    {"WORK ADDRESS STREET", 0x8045, 0, true, V::Text},
    {"WORK ADDRESS CITY", 0x8046, 0, true, V::Text},
    {"WORK ADDRESS STATE", 0x8047, 0, true, V::Text},
    {"WORK ADDRESS POSTAL CODE", 0x8048, 0, true, V::Text},
    {"WORK ADDRESS COUNTRY", 0x8049, 0, true, V::Text},
    {"WORK ADDRESS POST OFFICE BOX", 0x804A, 0, true, V::Text},
    {"CONTACT USER FIELD1", 0x804F, 0, true, V::Text},
    {"CONTACT USER FIELD2", 0x8050, 0, true, V::Text},
    {"CONTACT USER FIELD3", 0x8051, 0, true, V::Text},
    {"CONTACT USER FIELD4", 0x8052, 0, true, V::Text},
    {"DISTRIBUTION LIST", 0x8053, 0, true, V::Text},
    {"INSTANT MESSAGING ADDRESS", 0x8062, 0, true, V::Text},
    {"EMAIL1 DISPLAY NAME", 0x80A9, 0x8080, true, V::Text},
    {"EMAIL1 ADDRESS TYPE", 0x8082, 0, true, V::Text},
    {"EMAIL1 EMAIL ADDRESS", 0x8083, 0, true, V::Text},
    {"EMAIL1 ORIGINAL DISPLAY NAME", 0x8084, 0, true, V::Text},
    {"EMAIL1 EMAIL TYPE", 0x8087, 0, true, V::Text},
    {"EMAIL2 DISPLAY NAME", 0x80AA, 0x8090, true, V::Text},
    {"EMAIL2 ADDRESS TYPE", 0x8092, 0, true, V::Text},
    {"EMAIL2 EMAIL ADDRESS", 0x8093, 0, true, V::Text},
    {"EMAIL2 ORIGINAL DISPLAY NAME", 0x8094, 0, true, V::Text},
    {"EMAIL3 DISPLAY NAME", 0x80AB, 0x80A0, true, V::Text},
    {"EMAIL3 ADDRESS TYPE", 0x80A2, 0, true, V::Text},
    {"EMAIL3 EMAIL ADDRESS", 0x80A3, 0, true, V::Text},
    {"EMAIL3 ORIGINAL DISPLAY NAME", 0x80A4, 0, true, V::Text},
    {"FAX1 ADDRESS TYPE", 0x80B2, 0, true, V::Text},
    {"FAX1 EMAIL ADDRESS", 0x80B3, 0, true, V::Text},
    {"FAX1 ORIGINAL DISPLAY NAME", 0x80B4, 0, true, V::Text},
    {"FAX2 ADDRESS TYPE FAX2", 0x80C2, 0, true, V::Text},
    {"FAX2 EMAIL ADDRESS FAX2", 0x80C3, 0, true, V::Text},
    {"FAX2 ORIGINAL DISPLAY NAME FAX2", 0x80C4, 0, true, V::Text},
    {"FAX3 ADDRESS TYPE FAX3 ADDRESS", 0x80D2, 0, true, V::Text},
    {"FAX3 EMAIL ADDRESS FAX3", 0x80D3, 0, true, V::Text},
    {"FAX3 ORIGINAL DISPLAY NAME", 0x80D4, 0, true, V::Text},
    {"FREE BUSY LOCATION", 0x80D8, 0, true, V::Text},
    {"HOME ADDRESS COUNTRY CODE", 0x80DA, 0, true, V::Text},
    {"WORK ADDRESS COUNTRY CODE", 0x80DB, 0, true, V::Text},
    {"OTHER ADDRESS COUNTRY CODE", 0x80DC, 0, true, V::Text},
    {"ADDRESS COUNTRY CODE", 0x80DD, 0, true, V::Text},
    {"ACCOUNT", 0x3A00, 0, false, V::Text},
    {"CALLBACK TELEPHONE NUMBER", 0x3A02, 0, false, V::Text},
    {"GENERATION", 0x3A05, 0, false, V::Text},
    {"GIVEN NAME", 0x3A06, 0, false, V::Text},
    {"GOVERNMENT ID NUMBER", 0x3A07, 0, false, V::Text},
    {"BUSINESS TELEPHONE NUMBER", 0x3A08, 0, false, V::Text},
    {"OFFICE TELEPHONE NUMBER", 0x3A08, 0, false, V::Text},
    {"HOME TELEPHONE NUMBER", 0x3A09, 0, false, V::Text},
    {"INITIALS", 0x3A0A, 0, false, V::Text},
    {"KEYWORD", 0x3A0B, 0, false, V::Text},
    {"LANGUAGE", 0x3A0C, 0, false, V::Text},
    {"LOCATION", 0x3A0D, 0, false, V::Text},
    {"MHS COMMON NAME", 0x3A0F, 0, false, V::Text},
    {"ORGANIZATIONAL ID NUMBER", 0x3A10, 0, false, V::Text},
    {"SURNAME", 0x3A11, 0, false, V::Text},
    {"ORIGINAL DISPLAY NAME", 0x3A13, 0, false, V::Text},
    {"POSTAL ADDRESS", 0x3A15, 0, false, V::Text},
    {"COMPANY NAME", 0x3A16, 0, false, V::Text},
    {"TITLE", 0x3A17, 0, false, V::Text},
    {"DEPARTMENT NAME", 0x3A18, 0, false, V::Text},
    {"OFFICE LOCATION", 0x3A19, 0, false, V::Text},
    {"PRIMARY TELEPHONE NUMBER", 0x3A1A, 0, false, V::Text},
    {"BUSINESS2 TELEPHONE NUMBER", 0x3A1B, 0, false, V::Text},
    {"OFFICE2 TELEPHONE NUMBER", 0x3A1B, 0, false, V::Text},
    {"MOBILE TELEPHONE NUMBER", 0x3A1C, 0, false, V::Text},
    {"CELLULAR TELEPHONE NUMBER", 0x3A1C, 0, false, V::Text},
    {"RADIO TELEPHONE NUMBER", 0x3A1D, 0, false, V::Text},
    {"CAR TELEPHONE NUMBER", 0x3A1E, 0, false, V::Text},
    {"OTHER TELEPHONE NUMBER", 0x3A1F, 0, false, V::Text},
    {"TRANSMITABLE DISPLAY NAME", 0x3A20, 0, false, V::Text},
    {"PAGER TELEPHONE NUMBER", 0x3A21, 0, false, V::Text},
    {"BEEPER TELEPHONE NUMBER", 0x3A21, 0, false, V::Text},
    {"PRIMARY FAX NUMBER", 0x3A23, 0, false, V::Text},
    {"BUSINESS FAX NUMBER", 0x3A24, 0, false, V::Text},
    {"HOME FAX NUMBER", 0x3A25, 0, false, V::Text},
    {"COUNTRY", 0x3A26, 0, false, V::Text},
    {"BUSINESS ADDRESS COUNTRY", 0x3A26, 0, false, V::Text},
    {"LOCALITY", 0x3A27, 0, false, V::Text},
    {"BUSINESS ADDRESS CITY", 0x3A27, 0, false, V::Text},
    {"STATE OR PROVINCE", 0x3A28, 0, false, V::Text},
    {"BUSINESS ADDRESS  STATE OR PROVINCE", 0x3A28, 0, false, V::Text},
    {"STREET ADDRESS", 0x3A29, 0, false, V::Text},
    {"BUSINESS ADDRESS STREET", 0x3A29, 0, false, V::Text},
    {"POSTAL CODE", 0x3A2A, 0, false, V::Text},
    {"BUSINESS ADDRESS POSTAL CODE", 0x3A2A, 0, false, V::Text},
    {"POST OFFICE BOX", 0x3A2B, 0, false, V::Text},
    {"BUSINESS ADDRESS POST OFFICE BOX", 0x3A2B, 0, false, V::Text},
    {"TELEX NUMBER", 0x3A2C, 0, false, V::Text},
    {"ISDN NUMBER", 0x3A2D, 0, false, V::Text},
    {"ASSISTANT TELEPHONE NUMBER", 0x3A2E, 0, false, V::Text},
    {"HOME2 TELEPHONE NUMBER", 0x3A2F, 0, false, V::Text},
    {"ASSISTANT", 0x3A30, 0, false, V::Text},
    {"HOBBIES", 0x3A43, 0, false, V::Text},
    {"MIDDLE NAME", 0x3A44, 0, false, V::Text},
    {"DISPLAY NAME PREFIX", 0x3A45, 0, false, V::Text},
    {"PROFESSION", 0x3A46, 0, false, V::Text},
    {"PREFERRED BY NAME", 0x3A47, 0, false, V::Text},
    {"SPOUSE NAME", 0x3A48, 0, false, V::Text},
    {"COMPUTER NETWORK NAME", 0x3A49, 0, false, V::Text},
    {"CUSTOMER ID", 0x3A4A, 0, false, V::Text},
    {"TTYTDD PHONE NUMBER", 0x3A4B, 0, false, V::Text},
    {"FTP SITE", 0x3A4C, 0, false, V::Text},
    {"MANAGER NAME", 0x3A4E, 0, false, V::Text},
    {"NICKNAME", 0x3A4F, 0, false, V::Text},
    {"PERSONAL HOME PAGE", 0x3A50, 0, false, V::Text},
    {"BUSINESS HOME PAGE", 0x3A51, 0, false, V::Text},
    {"COMPANY MAIN PHONE NUMBER", 0x3A57, 0, false, V::Text},
    {"HOME ADDRESS CITY", 0x3A59, 0, false, V::Text},
    {"HOME ADDRESS COUNTRY", 0x3A5A, 0, false, V::Text},
    {"HOME ADDRESS POSTAL CODE", 0x3A5B, 0, false, V::Text},
    {"HOME ADDRESS STATE OR PROVINCE", 0x3A5C, 0, false, V::Text},
    {"HOME ADDRESS STREET", 0x3A5D, 0, false, V::Text},
    {"HOME ADDRESS POST OFFICE BOX", 0x3A5E, 0, false, V::Text},
    {"OTHER ADDRESS CITY", 0x3A5F, 0, false, V::Text},
    {"OTHER ADDRESS COUNTRY", 0x3A60, 0, false, V::Text},
    {"OTHER ADDRESS POSTAL CODE", 0x3A61, 0, false, V::Text},
    {"OTHER ADDRESS STATE OR PROVINCE", 0x3A62, 0, false, V::Text},
    {"OTHER ADDRESS STREET", 0x3A63, 0, false, V::Text},
    {"OTHER ADDRESS POST OFFICE BOX", 0x3A64, 0, false, V::Text},
    {"WEDDING_ANNIVERSARY", 0x3A41, 0, false, V::Date},
    {"BIRTHDAY", 0x3A42, 0, false, V::Date},
};

// Nine task rows: four dates, then five texts. All of them are named LIDs with no fallback. The
// rows are laid two to a source line, but the array order reads left to right and then down, so
// START DATE comes before DUE DATE.
const ItemLabel kTask[] = {
    {"START DATE", 0x8104, 0, true, V::Date},     {"DUE DATE", 0x8105, 0, true, V::Date},
    {"COMPLETED DATE", 0x810F, 0, true, V::Date}, {"LAST UPDATED", 0x8115, 0, true, V::Date},
    {"TASK OWNER", 0x811F, 0, true, V::Text},     {"TASK ASSIGNER", 0x8121, 0, true, V::Text},
    {"TASK LAST USER", 0x8122, 0, true, V::Text}, {"TASK LAST DELEGATE", 0x8125, 0, true, V::Text},
    {"TASK ROLE", 0x8127, 0, true, V::Text},
};

// COMPANY, CATAGORIES and Contact Name are standard properties, not LIDs.
const ItemLabel kJournal[] = {
    {"START TIME", 0x8706, 0, true, V::Date},       {"END TIME", 0x8708, 0, true, V::Date},
    {"TYPE DESCRIPTION", 0x8712, 0, true, V::Text}, {"COMPANY", 0x3A16, 0, false, V::Text},
    {"CATAGORIES", 0x2328, 0, false, V::Text},      {"Contact Name", 0x3303, 0, false, V::Text},
};

// Dates, texts, the two numbers, then the flags: the order of the text.
const ItemLabel kAppointment[] = {
    {"START TIME", 0x820D, 0, true, V::Date},
    {"END TIME", 0x820E, 0, true, V::Date},
    {"Location", 0x8208, 0, true, V::Text},
    {"Meeting Url", 0x8209, 0, true, V::Text},
    {"Time Zone", 0x8234, 0, true, V::Text},
    {"All Attendees", 0x8238, 0, true, V::Text},
    {"To Attendees", 0x823B, 0, true, V::Text},
    {"CC Attendees", 0x823C, 0, true, V::Text},
    {"Net Meeting Server", 0x8242, 0, true, V::Text},
    {"Net Meeting Organizer Alias", 0x8243, 0, true, V::Text},
    {"Net Meeting Document Path Name", 0x8247, 0, true, V::Text},
    {"Net Show URL", 0x8248, 0, true, V::Text},
    {"Conference Server Password", 0x8249, 0, true, V::Text},
    {"Appointment Reply Name", 0x8230, 0, true, V::Text},
    {"Recurrence Pattern", 0x8232, 0, true, V::Text},
    {"Show As", 0x8205, 0, true, V::Long},
    {"LABEL", 0x8214, 0, true, V::Long},
    {"Send As ICAL Boolean", 0x8200, 0, true, V::Boolean},
    {"Exceptional Body", 0x8206, 0, true, V::Boolean},
    {"Forward Instance", 0x820A, 0, true, V::Boolean},
    {"Exceptional Attendees", 0x822B, 0, true, V::Boolean},
    {"Auto Fill Location", 0x823A, 0, true, V::Boolean},
    {"Is an online meeting", 0x8240, 0, true, V::Boolean},
    {"Net meeting auto start", 0x8244, 0, true, V::Boolean},
    {"Conference server allow", 0x8246, 0, true, V::Boolean},
    {"Appointment counter proposal", 0x8257, 0, true, V::Boolean},
    {"Appointment Not Allow Propose", 0x825A, 0, true, V::Boolean},
};

}  // namespace

// Holds the texts of both named LIDs (the 0x80xx rows) and plain property ids (the 0x3Axx rows),
// so a caller must test named on each row rather than once per table. The only date rows, 0x3A41
// and 0x3A42, come last.
std::span<const ItemLabel> ContactLabels()
{
    // The span's extent comes from the array itself, so adding or removing a row needs no count
    // changed elsewhere. The array has static storage, so the span stays valid for the whole run.
    return kContact;
}

// All nine rows are named, so every task id is resolved through the task property set.
std::span<const ItemLabel> TaskLabels()
{
    return kTask;
}

// Mixes three named LIDs (0x8706, 0x8708 and 0x8712) with three plain property ids. COMPANY uses
// 0x3A16, the same id as the contact row COMPANY NAME.
std::span<const ItemLabel> JournalLabels()
{
    return kJournal;
}

// Twenty-seven rows: two dates, thirteen texts, two longs and ten booleans, all named and none
// with a fallback. This is the only table that uses the Long and Boolean value kinds.
std::span<const ItemLabel> AppointmentLabels()
{
    // Returns the whole array, so a caller walks all rows in table order and, as for the other
    // three tables, gets no way to change them.
    return kAppointment;
}
