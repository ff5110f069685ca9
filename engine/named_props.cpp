// The name-to-id map: which property id this file gave each named property
// of the appointment, journal, task, contact and note sets, and the name of
// every named property of the file.
#include "format/byte_reader.h"
#include "format/mapi_tags.h"
#include "pst_engine.h"

QString GuidToText(const uint8_t* g)
{
    return QString::asprintf("%.2x%.2x%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x", g[3], g[2], g[1],
                             g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

void ParseGuidStream(const uint8_t* bytes, size_t length, std::vector<QString>& guids)
{
    const ByteReader r(bytes, length);
    for (size_t at = 0; r.Has(at, 16); at += 16)
        guids.push_back(GuidToText(r.Bytes(at, 16).data()));
}

void CPstEngine::ParseNameIdEntries(const uint8_t* bytes, size_t length, const std::vector<QString>& guids)
{
    struct Set {
        const char* guid;
        CNamedPropMap* map;
    };
    const Set sets[] = {
        {"6ed8da90-450b-101b-98da-00aa003f1305", &m_mapAppointment},
        {"00062002-0000-0000-c000-000000000046", &m_mapAppointment},
        {"0006200a-0000-0000-c000-000000000046", &m_mapJournal},
        {"00062003-0000-0000-c000-000000000046", &m_mapTask},
        {"00062004-0000-0000-c000-000000000046", &m_mapContact},
        {"0006200e-0000-0000-c000-000000000046", &m_mapNote},
    };
    const ByteReader r(bytes, length);
    for (size_t at = 0; at + 8 <= length; at += 8) {
        const uint32_t lid = r.U32(at);
        const uint16_t flags = r.U16(at + 4);
        const uint16_t propIdx = r.U16(at + 6);
        // Entries named by a string carry a string-stream offset, not a LID.
        if (flags & 1)
            continue;
        const uint32_t guidIndex = flags >> 1;
        if (guidIndex <= 2 || guidIndex - 3 >= guids.size())
            continue;
        const QString& text = guids[guidIndex - 3];
        for (const Set& set : sets) {
            if (text == QLatin1String(set.guid)) {
                set.map->Add(lid, 0x8000u + propIdx);
                break;
            }
        }
    }
}

void CPstEngine::BuildNamedPropMaps()
{
    m_nKeywordsId = 0;
    m_keptNames.clear();
    uint64_t dataBid = 0, subBid = 0;
    SearchNbt(m_ibNbtRoot, NID_NAME_TO_ID_MAP, true, &dataBid, &subBid);
    // With the live NBT damaged, the advance scan may still have met the map's entry.
    if (dataBid == 0 && m_nScanMode == SCAN_MODE_ADVANCE)
        m_scanner.FindNameToIdMap(&dataBid, &subBid);
    if (dataBid == 0)
        return;

    CSubnodeList subnodes;
    ReadSubnodes(subBid, &subnodes);
    CPropList props;
    CBlockSpans spans;
    m_itemWriteBudget = NodeWriteBudget();
    LoadPropertyContext(dataBid, &props, &subnodes, &spans);
    m_itemWriteBudget = UINT64_MAX;

    // Each stream whole, read once.
    auto whole = [&props](uint16_t id) {
        int size = 0;
        const QByteArray bytes = props.GetBytes(id, &size);
        return bytes.left(size);
    };
    const QByteArray guidStream = whole(PR_NAMEID_STREAM_GUID);
    const QByteArray entries = whole(PR_NAMEID_STREAM_ENTRY);
    std::vector<QString> guids;
    ParseGuidStream(reinterpret_cast<const uint8_t*>(guidStream.constData()), static_cast<size_t>(guidStream.size()),
                    guids);
    ParseNameIdEntries(reinterpret_cast<const uint8_t*>(entries.constData()), static_cast<size_t>(entries.size()),
                       guids);
    // Every name, for what a saved item keeps of its source and for the
    // keywords, whose name is compared exactly, as Outlook writes it.
    m_keptNames = kept::ReadNames(guidStream, entries, whole(PR_NAMEID_STREAM_STRING));
    static const QUuid kPsPublicStrings(0x00020329, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
    for (size_t index = 0; index < m_keptNames.size() && m_nKeywordsId == 0; ++index) {
        const KeptName& name = m_keptNames[index];
        if (name.known && name.isString && name.set == kPsPublicStrings && name.name == QLatin1String("Keywords"))
            m_nKeywordsId = static_cast<uint16_t>(0x8000u + index);
    }
    props.Free();
}
