/*
 * Most members hand one call, with its arguments unchanged, to the CPstEngine member of the same
 * name; this works because the engine names this class its friend. The seam keeps only a
 * reference, so each call reads and changes the engine's own state: its page cache, its read-fault
 * records, its named-property maps and its item mode. The map accessors return writable
 * references, so a test can fill a map before it builds an item text. CSaveMode sets the engine's
 * item mode for a block of test code and puts the earlier mode back when it ends.
 */
#pragma once
// The way in for the engine's tests: the reading steps they drive one by one
// on a scanned engine, and what those steps read. The program itself goes
// through CPstEngine's public interface only; nothing here is for it.
#include <QByteArray>
#include <QIODevice>
#include <cstdint>
#include <utility>
#include <vector>

#include "pst_engine.h"

class CPstEngineSeam {
public:
    // Only a reference is held, so the engine must outlive the seam and every result the seam
    // hands out.
    explicit CPstEngineSeam(CPstEngine& engine) : m_engine(engine) {}

    // ---- the header and the B-trees
    uint64_t NbtRoot() const { return m_engine.NbtRoot(); }
    uint64_t BbtRoot() const { return m_engine.BbtRoot(); }
    uint64_t FileSize() const { return m_engine.FileSize(); }
    bool LookupBlock(uint64_t pageOffset, uint64_t bid, uint64_t* offset, uint64_t* size)
    {
        return m_engine.LookupBlock(pageOffset, bid, offset, size);
    }
    void SearchNbt(uint64_t pageOffset, uint64_t key, bool lookup, uint64_t* dataBid, uint64_t* subBid,
                   const CPstEngine::MessageCallback& onMessage = {})
    {
        // onMessage may stay empty when lookup is set; only the listing pass, with lookup clear,
        // calls it.
        m_engine.SearchNbt(pageOffset, key, lookup, dataBid, subBid, onMessage);
    }
    // These are references into the live engine, so a later scan on the same engine changes what
    // they show.
    const CPageScanner& Scanner() const { return m_engine.m_scanner; }
    const CFolderTreeBuilder& FolderTree() const { return m_engine.m_tree; }

    // ---- blocks, subnodes and property contexts
    bool ReadBlockAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out)
    {
        // A read that fails here is recorded in the engine's scan and source fault logs, just as a
        // scan's would be, so those logs can grow between a test's checks.
        return m_engine.ReadBlockAt(offset, size, out);
    }
    bool ReadRawBlock(uint64_t bid, std::vector<uint8_t>& out) { return m_engine.ReadRawBlock(bid, out); }
    void ReadBlock(std::vector<uint8_t>& data, uint64_t bid, CBlockSpans* spans)
    {
        m_engine.ReadBlock(data, bid, spans);
    }
    uint64_t WriteSubnodeData(uint64_t nid, const CSubnodeList* subnodes, QIODevice* output, uint64_t* subBid)
    {
        return m_engine.WriteSubnodeData(nid, subnodes, output, subBid);
    }
    QByteArray ReadSubnodeBytes(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap, uint64_t* subBid)
    {
        return m_engine.ReadSubnodeBytes(nid, subnodes, cap, subBid);
    }
    std::vector<QByteArray> ReadSubnodeBlocks(uint64_t nid, const CSubnodeList* subnodes, uint64_t cap)
    {
        return m_engine.ReadSubnodeBlocks(nid, subnodes, cap);
    }
    bool LoadNodeData(uint64_t dataBid, std::vector<uint8_t>& data, CBlockSpans* spans)
    {
        return m_engine.LoadNodeData(dataBid, data, spans);
    }
    void ReadSubnodes(uint64_t bid, CSubnodeList* list) { m_engine.ReadSubnodes(bid, list); }
    void ParseSubnodeBlock(const uint8_t* block, uint32_t size, CSubnodeList* list)
    {
        m_engine.ParseSubnodeBlock(block, size, list);
    }
    void LoadPropertyContext(uint64_t bid, CPropList* out, const CSubnodeList* subnodes, CBlockSpans* spans)
    {
        m_engine.LoadPropertyContext(bid, out, subnodes, spans);
    }
    void ParsePropertyContext(const uint8_t* data, uint64_t size, CPropList* out, const CSubnodeList* subnodes,
                              const CBlockSpans* spans, bool listMode, uint16_t listSubnodeId = 0)
    {
        m_engine.ParsePropertyContext(data, size, out, subnodes, spans, listMode, listSubnodeId);
    }

    // ---- named properties: the maps a scan read, which a test may also fill
    CNamedPropMap& MapAppointment() { return m_engine.m_mapAppointment; }
    // Only three of the engine's five maps are reachable here; whatever a test writes stays in the
    // engine for every later text that is built.
    CNamedPropMap& MapTask() { return m_engine.m_mapTask; }
    CNamedPropMap& MapContact() { return m_engine.m_mapContact; }

    // ---- rows, recipients and item texts
    bool MakeItemRow(const CPropList& props, const ITEM_LOCATOR& locator, uint8_t lost, ItemRow* row)
    {
        return m_engine.MakeItemRow(props, locator, lost, row);
    }
    bool MakeCalendarEntry(const CPropList& props, uint64_t* startUtc, uint64_t* endUtc) const
    {
        return m_engine.MakeCalendarEntry(props, startUtc, endUtc);
    }
    QString ResolveSender(const CPropList& props) { return m_engine.ResolveSender(props); }
    std::vector<CRecipient> ReadRecipientTable(const CSubnodeList& subnodes)
    {
        // No kept vector is passed, so the rows' properties are not gathered as a saved item keeps
        // them.
        return m_engine.ReadRecipientTable(subnodes);
    }
    QString BuildContactText(const CPropList& props, ItemTextMode mode) const
    {
        return m_engine.BuildContactText(props, mode);
    }
    QString BuildTaskText(const CPropList& props, ItemTextMode mode) const
    {
        return m_engine.BuildTaskText(props, mode);
    }
    QString BuildJournalText(const CPropList& props, ItemTextMode mode) const
    {
        return m_engine.BuildJournalText(props, mode);
    }
    QString BuildAppointmentText(const CPropList& props, ItemTextMode mode)
    {
        // This call is not const because building the text sets the start that AppointmentStart
        // then returns.
        return m_engine.BuildAppointmentText(props, mode);
    }
    // The start of the appointment whose text was built last.
    int64_t AppointmentStart() const { return m_engine.m_nAppointmentStart; }
    static QString AddByteLine(QString text, uint8_t value, const QString& label, ItemTextMode mode)
    {
        // The text is taken by value and moved on, so the caller's string is handed through
        // without a second copy.
        return CPstEngine::AddByteLine(std::move(text), value, label, mode);
    }
    static QString AddIntLine(QString text, int32_t value, const QString& label, ItemTextMode mode)
    {
        return CPstEngine::AddIntLine(std::move(text), value, label, mode);
    }
    static QString AddStringLine(QString text, const QString& value, const QString& label, ItemTextMode mode)
    {
        return CPstEngine::AddStringLine(std::move(text), value, label, mode);
    }

    // ---- listing and save mode
    bool IsSaveMode() const { return m_engine.IsSaveMode(); }
    // Save mode (item texts tagged, dates as FILETIMEs) for the openings
    // made while it lives, as in a save listing.
    class CSaveMode {
    public:
        // The guard is made with its default mode, Save. Its destructor restores the mode it
        // found, so CSaveMode objects that overlap must end in the reverse order of their making,
        // or an outdated mode is left behind.
        explicit CSaveMode(CPstEngine& engine) : m_guard(engine) {}

    private:
        CPstEngine::CSaveModeGuard m_guard;
    };

private:
    // Because this is a reference, the seam cannot be pointed at another engine.
    CPstEngine& m_engine;
};
