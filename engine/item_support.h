#pragma once
// Small types the item listing and opening share: the form of item text
// lines, the appointment colour sequence and one recipient of a message.
#include <QString>
#include <cstdint>

// Which form item text lines take. The preview and the contact cards show the
// plain form; the save steps parse the tagged form.
enum class ItemTextMode { Listing, Save };

// The background colours of calendar entries, in the order they are handed
// out. The application owns one sequence for the whole run (the colours go on
// from scan to scan); tests make their own.
class CAppointmentColors {
public:
    // The colour for the next entry (COLORREF 0x00BBGGRR).
    uint32_t Next();
    void Reset() { m_value = kFirst; }
    // The sequence used when the application injects none.
    static CAppointmentColors& ProcessWide();

private:
    static constexpr uint32_t kFirst = 10;
    uint32_t m_value = kFirst;
};

// Recipient types of the recipient table.
constexpr uint32_t RECIPIENT_TO = 1;
constexpr uint32_t RECIPIENT_CC = 2;
constexpr uint32_t RECIPIENT_BCC = 3;

struct CRecipient {
    uint32_t type = RECIPIENT_TO;
    QString name;
    QString address;  // SMTP address when the table has one, else the stored address
    // The address a mail document names: an SMTP address wherever the row
    // holds one (its entry id too), else its Exchange (X.500) address; "" when
    // it holds neither.
    QString mailAddress;
};
