/*
 * Gathers the numbers that engine and writer code compare with bytes read from a store, all as
 * plain constants with no functions: 16-bit property ids, the PR_IMPORTANCE values, node types
 * with the fixed NIDs of a store, and named-property LIDs. Node types are matched against the low
 * five bits of a NID or HNID; type 0 is the test IsHid in table_context.cpp uses to tell a heap
 * allocation from a subnode. LIDs differ from the rest in that they never appear in the file as
 * ids themselves.
 */
#pragma once
// The property tags, node ids and named-property ids the engine reads and the
// store writer writes, in one place. Tags are the 16-bit property ids as they
// stand in property and table contexts; named ids (LID_*) are looked up
// through the name-to-id map before use. No engine code is needed to use it.
#include <cstdint>

#include "format/prop_types.h"

// Property ids.
inline constexpr uint16_t PR_NAMEID_STREAM_GUID = 0x0002;
// With PR_NAMEID_STREAM_GUID above, these are the three streams held by the node
// NID_NAME_TO_ID_MAP: the GUIDs, the entries and the names.
inline constexpr uint16_t PR_NAMEID_STREAM_ENTRY = 0x0003;
inline constexpr uint16_t PR_NAMEID_STREAM_STRING = 0x0004;
// In a table context column the 32-bit tag keeps one of these ids in its upper 16 bits and the
// property type in the lower 16; ParseTableContext splits them into CTcColumn's id and type, so
// these constants compare with CTcColumn::id directly.
inline constexpr uint16_t PR_IMPORTANCE = 0x0017;
inline constexpr uint16_t PR_MESSAGE_CLASS = 0x001A;
inline constexpr uint16_t PR_SENSITIVITY = 0x0036;
inline constexpr uint16_t PR_SUBJECT = 0x0037;
inline constexpr uint16_t PR_CLIENT_SUBMIT_TIME = 0x0039;
inline constexpr uint16_t PR_SENT_REPRESENTING_SEARCH_KEY = 0x003B;
inline constexpr uint16_t PR_SUBJECT_PREFIX = 0x003D;
inline constexpr uint16_t PR_SENT_REPRESENTING_ENTRYID = 0x0041;
inline constexpr uint16_t PR_SENT_REPRESENTING_NAME = 0x0042;
inline constexpr uint16_t PR_SENT_REPRESENTING_ADDRTYPE = 0x0064;
inline constexpr uint16_t PR_SENT_REPRESENTING_EMAIL_ADDRESS = 0x0065;
inline constexpr uint16_t PR_CONVERSATION_TOPIC = 0x0070;
inline constexpr uint16_t PR_TRANSPORT_HEADERS = 0x007D;
inline constexpr uint16_t PR_RECIPIENT_TYPE = 0x0C15;
inline constexpr uint16_t PR_SENDER_ENTRYID = 0x0C19;
inline constexpr uint16_t PR_SENDER_NAME = 0x0C1A;
inline constexpr uint16_t PR_SENDER_SEARCH_KEY = 0x0C1D;
inline constexpr uint16_t PR_SENDER_ADDRTYPE = 0x0C1E;
inline constexpr uint16_t PR_SENDER_EMAIL = 0x0C1F;
inline constexpr uint16_t PR_DISPLAY_BCC = 0x0E02;
inline constexpr uint16_t PR_DISPLAY_CC = 0x0E03;
inline constexpr uint16_t PR_DISPLAY_TO = 0x0E04;
inline constexpr uint16_t PR_MESSAGE_DELIVERY_TIME = 0x0E06;
inline constexpr uint16_t PR_MESSAGE_FLAGS = 0x0E07;
inline constexpr uint16_t PR_MESSAGE_SIZE = 0x0E08;
inline constexpr uint16_t PR_RESPONSIBILITY = 0x0E0F;
inline constexpr uint16_t PR_MESSAGE_STATUS = 0x0E17;
inline constexpr uint16_t PR_NORMALIZED_SUBJECT = 0x0E1D;
inline constexpr uint16_t PR_RTF_IN_SYNC = 0x0E1F;
inline constexpr uint16_t PR_ATTACH_SIZE = 0x0E20;
inline constexpr uint16_t PR_ATTACH_NUM = 0x0E21;
inline constexpr uint16_t PR_RECORD_KEY = 0x0FF9;
inline constexpr uint16_t PR_OBJECT_TYPE = 0x0FFE;
inline constexpr uint16_t PR_ENTRYID = 0x0FFF;
inline constexpr uint16_t PR_BODY = 0x1000;
// The stream DecompressRtfBytes decodes; its header says whether it is LZFu or MELA, and the CRC
// it carries is reported rather than required.
inline constexpr uint16_t PR_RTF_COMPRESSED = 0x1009;
inline constexpr uint16_t PR_HTML = 0x1013;
inline constexpr uint16_t PR_INTERNET_MESSAGE_ID = 0x1035;
inline constexpr uint16_t PR_INTERNET_REFERENCES = 0x1039;
inline constexpr uint16_t PR_IN_REPLY_TO_ID = 0x1042;
inline constexpr uint16_t PR_ROWID = 0x3000;
inline constexpr uint16_t PR_DISPLAY_NAME = 0x3001;
inline constexpr uint16_t PR_ADDRTYPE = 0x3002;
inline constexpr uint16_t PR_EMAIL_ADDRESS = 0x3003;
inline constexpr uint16_t PR_CREATION_TIME = 0x3007;
inline constexpr uint16_t PR_LAST_MODIFICATION_TIME = 0x3008;
inline constexpr uint16_t PR_SEARCH_KEY = 0x300B;
inline constexpr uint16_t PR_STORE_SUPPORT_MASK = 0x340D;
inline constexpr uint16_t PR_VALID_FOLDER_MASK = 0x35DF;
inline constexpr uint16_t PR_IPM_SUBTREE_ENTRYID = 0x35E0;
inline constexpr uint16_t PR_IPM_WASTEBASKET_ENTRYID = 0x35E3;
inline constexpr uint16_t PR_FINDER_ENTRYID = 0x35E7;
inline constexpr uint16_t PR_CONTENT_COUNT = 0x3602;
inline constexpr uint16_t PR_CONTENT_UNREAD = 0x3603;
inline constexpr uint16_t PR_SUBFOLDERS = 0x360A;
inline constexpr uint16_t PR_CONTAINER_CLASS = 0x3613;
inline constexpr uint16_t PR_ATTACH_DATA = 0x3701;  // binary data, or as PT_OBJECT an attached message
inline constexpr uint16_t PR_ATTACH_EXTENSION = 0x3703;
inline constexpr uint16_t PR_ATTACH_FILENAME = 0x3704;
inline constexpr uint16_t PR_ATTACH_METHOD = 0x3705;
inline constexpr uint16_t PR_ATTACH_LONG_FILENAME = 0x3707;
inline constexpr uint16_t PR_RENDERING_POSITION = 0x370B;
inline constexpr uint16_t PR_ATTACH_MIME_TAG = 0x370E;
inline constexpr uint16_t PR_ATTACH_CONTENT_ID = 0x3712;
inline constexpr uint16_t PR_ATTACH_FLAGS = 0x3714;
inline constexpr uint16_t PR_DISPLAY_TYPE = 0x3900;
inline constexpr uint16_t PR_SMTP_ADDRESS = 0x39FE;
inline constexpr uint16_t PR_7BIT_DISPLAY_NAME = 0x39FF;
inline constexpr uint16_t PR_TRANSMITABLE_DISPLAY_NAME = 0x3A20;
inline constexpr uint16_t PR_SEND_RICH_INFO = 0x3A40;
inline constexpr uint16_t PR_INTERNET_CPID = 0x3FDE;
inline constexpr uint16_t PR_MESSAGE_LOCALE_ID = 0x3FF1;
inline constexpr uint16_t PR_MESSAGE_CODEPAGE = 0x3FFD;
inline constexpr uint16_t PR_SENDER_SMTP_ADDRESS = 0x5D01;
inline constexpr uint16_t PR_SENT_REPRESENTING_SMTP_ADDRESS = 0x5D02;
inline constexpr uint16_t PR_RECEIVE_FOLDER_NID = 0x6605;
inline constexpr uint16_t PR_SEARCH_FOLDER_FLAGS = 0x660B;
inline constexpr uint16_t PR_PST_HIDDEN_COUNT = 0x6635;
inline constexpr uint16_t PR_PST_HIDDEN_UNREAD = 0x6636;
inline constexpr uint16_t PR_PST_PASSWORD = 0x67FF;
inline constexpr uint16_t PR_ATTACHMENT_LINKID = 0x7FFA;
inline constexpr uint16_t PR_EXCEPTION_STARTTIME = 0x7FFB;
inline constexpr uint16_t PR_EXCEPTION_ENDTIME = 0x7FFC;
inline constexpr uint16_t PR_ATTACHMENT_FLAGS = 0x7FFD;
inline constexpr uint16_t PR_ATTACHMENT_HIDDEN = 0x7FFE;
inline constexpr uint16_t PR_ATTACHMENT_CONTACTPHOTO = 0x7FFF;

// Values of PR_IMPORTANCE.
inline constexpr uint32_t IMPORTANCE_LOW = 0;
// The values rise with importance, so a larger number means a more important item.
inline constexpr uint32_t IMPORTANCE_NORMAL = 1;
inline constexpr uint32_t IMPORTANCE_HIGH = 2;

// Node types (the low five bits of a NID) and the fixed nodes of a store.
// NIDs are held as 64-bit values in both layouts.
inline constexpr uint32_t NID_TYPE_HID = 0x00;
// Type 0x01 marks the store's internal nodes: 0x21, 0x61, 0x1E1, 0x201 and 0x261 below all have
// 00001 in their low five bits.
inline constexpr uint32_t NID_TYPE_INTERNAL = 0x01;
inline constexpr uint32_t NID_TYPE_NORMAL_FOLDER = 0x02;
inline constexpr uint32_t NID_TYPE_SEARCH_FOLDER = 0x03;
inline constexpr uint32_t NID_TYPE_NORMAL_MESSAGE = 0x04;
inline constexpr uint32_t NID_TYPE_ATTACHMENT = 0x05;
inline constexpr uint32_t NID_TYPE_SEARCH_UPDATE_QUEUE = 0x06;
inline constexpr uint32_t NID_TYPE_SEARCH_CRITERIA = 0x07;
inline constexpr uint32_t NID_TYPE_ASSOC_MESSAGE = 0x08;
inline constexpr uint32_t NID_TYPE_HIERARCHY_TABLE = 0x0D;
inline constexpr uint32_t NID_TYPE_CONTENTS_TABLE = 0x0E;
inline constexpr uint32_t NID_TYPE_ASSOC_CONTENTS_TABLE = 0x0F;
inline constexpr uint32_t NID_TYPE_SEARCH_CONTENTS_TABLE = 0x10;
// 0x1F sets all five type bits, the largest type a NID can carry.
inline constexpr uint32_t NID_TYPE_LTP = 0x1F;
// Above the five type bits sits an index: 0x21 is type 0x01 with index 1 (0x21 >> 5), and 0x61 is
// type 0x01 with index 3.
inline constexpr uint64_t NID_MESSAGE_STORE = 0x21;
inline constexpr uint64_t NID_NAME_TO_ID_MAP = 0x61;
// 0x122 is type 0x02, a normal folder, with index 9 (0x122 >> 5).
inline constexpr uint64_t NID_ROOT_FOLDER = 0x122;
inline constexpr uint64_t NID_SEARCH_MANAGEMENT_QUEUE = 0x1E1;
inline constexpr uint64_t NID_SEARCH_ACTIVITY_LIST = 0x201;
inline constexpr uint64_t NID_SEARCH_DOMAIN_OBJECT = 0x261;
// These four templates carry in their low five bits the table type they stand for, 0x0D to 0x10,
// each with index 0x30 (0x60D >> 5 = 48).
inline constexpr uint64_t NID_HIERARCHY_TABLE_TEMPLATE = 0x60D;
inline constexpr uint64_t NID_CONTENTS_TABLE_TEMPLATE = 0x60E;
inline constexpr uint64_t NID_ASSOC_CONTENTS_TABLE_TEMPLATE = 0x60F;
inline constexpr uint64_t NID_SEARCH_CONTENTS_TABLE_TEMPLATE = 0x610;
inline constexpr uint64_t NID_RECEIVE_FOLDER_TABLE = 0x62B;
inline constexpr uint64_t NID_OUTGOING_QUEUE_TABLE = 0x64C;
// The low five bits of 0x671 are 0x11 and those of 0x692 are 0x12, so neither id can be built from
// the NID_TYPE_* values above.
inline constexpr uint64_t NID_ATTACHMENT_TABLE = 0x671;
inline constexpr uint64_t NID_RECIPIENT_TABLE = 0x692;
// Not a node of the file: the folder the scan files orphaned items under.
inline constexpr uint64_t NID_ORPHAN_FOLDER = 1;

// Named-property ids (LIDs) of the PSETID_Appointment and PSETID_Address sets.
inline constexpr int LID_BUSY_STATUS = 0x8205;
// These are int while property ids are uint16_t: BuildLabelRows passes a LID to
// CNamedPropMap::MapLid and casts the id it gets back to uint16_t before reading the property
// list, so a LID is never used as a property id unmapped.
inline constexpr int LID_APPOINTMENT_START = 0x820D;
inline constexpr int LID_APPOINTMENT_END = 0x820E;
inline constexpr int LID_COLOR_LABEL = 0x8214;
inline constexpr int LID_RECURRING = 0x8223;
inline constexpr int LID_DL_ONE_OFF_MEMBERS = 0x8054;
