#pragma once
// The property tags, node ids and named-property ids the engine reads, in
// one place. Tags are the 16-bit property ids as they stand in property and
// table contexts; named ids (LID_*) are looked up through the name-to-id map
// before use.
#include <cstdint>

// Property ids.
inline constexpr uint16_t PR_NAMEID_STREAM_GUID = 0x0002;
inline constexpr uint16_t PR_NAMEID_STREAM_ENTRY = 0x0003;
inline constexpr uint16_t PR_IMPORTANCE = 0x0017;
inline constexpr uint16_t PR_MESSAGE_CLASS = 0x001A;
inline constexpr uint16_t PR_SUBJECT = 0x0037;
inline constexpr uint16_t PR_SUBJECT_PREFIX = 0x003D;
inline constexpr uint16_t PR_TRANSPORT_HEADERS = 0x007D;
inline constexpr uint16_t PR_RECIPIENT_TYPE = 0x0C15;
inline constexpr uint16_t PR_SENDER_NAME = 0x0C1A;
inline constexpr uint16_t PR_SENDER_ADDRTYPE = 0x0C1E;
inline constexpr uint16_t PR_SENDER_EMAIL = 0x0C1F;
inline constexpr uint16_t PR_DISPLAY_BCC = 0x0E02;
inline constexpr uint16_t PR_DISPLAY_CC = 0x0E03;
inline constexpr uint16_t PR_DISPLAY_TO = 0x0E04;
inline constexpr uint16_t PR_MESSAGE_DELIVERY_TIME = 0x0E06;
inline constexpr uint16_t PR_MESSAGE_FLAGS = 0x0E07;
inline constexpr uint16_t PR_BODY = 0x1000;
inline constexpr uint16_t PR_RTF_COMPRESSED = 0x1009;
inline constexpr uint16_t PR_HTML = 0x1013;
inline constexpr uint16_t PR_DISPLAY_NAME = 0x3001;
inline constexpr uint16_t PR_EMAIL_ADDRESS = 0x3003;
inline constexpr uint16_t PR_CONTENT_COUNT = 0x3602;
inline constexpr uint16_t PR_CONTAINER_CLASS = 0x3613;
inline constexpr uint16_t PR_ATTACH_DATA = 0x3701;
inline constexpr uint16_t PR_ATTACH_FILENAME = 0x3704;
inline constexpr uint16_t PR_ATTACH_METHOD = 0x3705;
inline constexpr uint16_t PR_ATTACH_LONG_FILENAME = 0x3707;
inline constexpr uint16_t PR_ATTACH_MIME_TAG = 0x370E;
inline constexpr uint16_t PR_ATTACH_CONTENT_ID = 0x3712;
inline constexpr uint16_t PR_SMTP_ADDRESS = 0x39FE;
inline constexpr uint16_t PR_INTERNET_CPID = 0x3FDE;
inline constexpr uint16_t PR_MESSAGE_LOCALE_ID = 0x3FF1;
inline constexpr uint16_t PR_MESSAGE_CODEPAGE = 0x3FFD;
inline constexpr uint16_t PR_SENDER_SMTP_ADDRESS = 0x5D01;
inline constexpr uint16_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;

// Node ids and node types. NIDs are held as 64-bit values in both layouts.
inline constexpr uint32_t NID_TYPE_NORMAL_FOLDER = 0x02;
inline constexpr uint32_t NID_TYPE_NORMAL_MESSAGE = 0x04;
inline constexpr uint32_t NID_TYPE_ATTACHMENT = 0x05;
inline constexpr uint64_t NID_NAME_TO_ID_MAP = 0x61;
inline constexpr uint64_t NID_ROOT_FOLDER = 0x122;
inline constexpr uint64_t NID_ATTACHMENT_TABLE = 0x671;
inline constexpr uint64_t NID_RECIPIENT_TABLE = 0x692;
// Not a node of the file: the folder the scan files orphaned items under.
inline constexpr uint64_t NID_ORPHAN_FOLDER = 1;

// Named-property ids (LIDs) of the PSETID_Appointment and PSETID_Address sets.
inline constexpr int LID_BUSY_STATUS = 0x8205;
inline constexpr int LID_APPOINTMENT_START = 0x820D;
inline constexpr int LID_APPOINTMENT_END = 0x820E;
inline constexpr int LID_COLOR_LABEL = 0x8214;
inline constexpr int LID_DL_ONE_OFF_MEMBERS = 0x8054;
