// The scan driver and the folder tree: folders from the NBT walk (quick scan)
// or from everything harvested (advance scan) into the folder table and the tree.
#include <unordered_map>
#include <unordered_set>

#include "format/mapi_tags.h"
#include "pst_engine.h"

namespace {
constexpr uint32_t ORPHAN_CHILD_COUNT = 10;

QString NidText(uint64_t nid)
{
    return QString::number(nid);
}
}  // namespace

const char* const CPstEngine::kNoPstDataText = "The file holds no recoverable PST data.";

CPstEngine::ScanOutcome CPstEngine::Scan(IFolderTreeSink* tree, uint8_t mode)
{
    m_nScanMode = mode;
    m_pTree = tree;
    m_scanner.m_pfnPump = m_hooks.pump ? PUMPPROC([this] { return Pump(); }) : PUMPPROC();
    m_scanner.m_pProgress = m_hooks.progress;
    m_bScanning = true;
    m_bScanStopped = false;
    m_bFinishing = false;

    // A stop ends the walk and the page scan. What they found is then built
    // into the tree all the same: the rebuild deletes the tree first, and
    // stopping it half way would lose folders already shown.
    std::vector<uint64_t> nids, dataBids, subBids, parentNids;
    // The raw scan reads the file beside the walks; it takes what it read
    // only once they are done.
    m_scanner.m_bCountLayouts = m_bLayoutGuessed;
    if (mode == SCAN_MODE_ADVANCE)
        m_scanner.StartReading();
    bool standIn = false;
    // Twice at most: a layout that was only guessed, where the whole file
    // holds more B-tree pages of the other one, is read again in that one.
    for (bool again = true; again;) {
        again = false;
        WalkTrees(nids, dataBids, subBids, parentNids);
        // Trees whose roots are lost are stood in for by the newest ones the
        // pages hold, found by the raw scan, which then holds its pages back.
        standIn = mode == SCAN_MODE_ADVANCE && (m_bNbtRootLost || m_bBbtRootLost);
        m_scanner.DeferPages(standIn);
        if (mode != SCAN_MODE_ADVANCE || m_bScanStopped)
            break;
        // Show what the live trees gave at once; the raw scan takes longer.
        RebuildFolderTree();
        if (m_bScanStopped)
            break;
        m_scanner.ScanFile();
        if (!m_bScanStopped && m_bLayoutGuessed && m_scanner.LayoutTreePages(true) > m_scanner.LayoutTreePages(false)) {
            m_bLayoutGuessed = false;
            m_scanner.Reset();
            m_scanner.m_bCountLayouts = false;
            m_pageCache.Clear();
            TakeLayout(m_bAnsi ? 0 : 1);
            again = true;
        }
    }
    m_scanner.StopReading();
    m_bFinishing = true;
    // After a stop too: what the pages read so far hold is kept.
    if (standIn)
        WalkStandInTrees();
    BuildNamedPropMaps();
    m_pTree = tree;
    if (mode == SCAN_MODE_ADVANCE)
        RebuildFolderTree();
    else
        BuildFolderTree(nids, dataBids, subBids, parentNids);
    m_bFinishing = false;
    m_bScanning = false;

    if (m_bScanStopped)
        return ScanOutcome::Stopped;
    // An advance scan reads every page: one that found neither a PST
    // structure nor, with a header, anything to show has nothing to recover,
    // whatever the header says (a header alone, or one whose layout is not
    // the pages'). The tree tells: every folder and item found is in it.
    const bool noStructure = !m_bHeaderIsPst && m_scanner.walkedPages.Count() == 0 && m_scanner.TreePagesSeen() == 0;
    if (mode == SCAN_MODE_ADVANCE && (noStructure || (tree && !m_tree.RootHasChildren()))) {
        SetLastErrorText(QLatin1String(kNoPstDataText));
        return ScanOutcome::NoPstData;
    }
    return ScanOutcome::Completed;
}

QString CPstEngine::ReadFolderProps(uint64_t dataBid, QString& cls, uint32_t& count)
{
    std::vector<uint8_t> data;
    if (!ReadRawBlock(dataBid, data))
        return QString();
    CBlockSpans spans;
    ReadBlock(data, dataBid, &spans);
    CPropList props;
    // Folder contexts have no subnodes worth spilling.
    ParsePropertyContext(data.data(), data.size(), &props, nullptr, &spans, true);
    // The whole name: a NUL inside it must not cut it short.
    QString name = props.GetName(PR_DISPLAY_NAME);
    if (name.isEmpty())
        return QString();
    const CPropNode* countNode = props.Find(PR_CONTENT_COUNT);
    count = (countNode && countNode->size == 4) ? props.GetDword(PR_CONTENT_COUNT) : 0;
    const QString c = props.GetString(PR_CONTAINER_CLASS, false);
    if (!c.isEmpty() || m_nScanMode == SCAN_MODE_QUICK)
        cls = c;
    return name;
}

void CPstEngine::BuildFolderTree(const std::vector<uint64_t>& nids, const std::vector<uint64_t>& dataBids,
                                 const std::vector<uint64_t>& subBids, const std::vector<uint64_t>& parentNids)
{
    for (size_t i = 0; i < nids.size(); ++i) {
        if (Pump())
            break;
        QString cls;
        uint32_t count = 0;
        const QString name = ReadFolderProps(dataBids[i], cls, count);
        if (name.isEmpty())
            continue;
        m_folders.Append(name, cls, nids[i], parentNids[i], count, 0);
    }
    InsertTree();
}

void CPstEngine::RebuildFolderTree()
{
    m_folders.Clear();
    if (m_pTree)
        m_pTree->DeleteChildren(m_hooks.rootItem);
    m_tree.ClearTreeMirror();

    // Which folders some harvested message names as its parent, in list order.
    std::vector<uint64_t> messageParentOrder;
    std::unordered_set<uint64_t> messageParents;
    {
        CRecordListFile::Reader reader(m_scanner.messageParents);
        uint64_t parent;
        while (reader.ReadNext(&parent)) {
            if (messageParents.insert(parent).second)
                messageParentOrder.push_back(parent);
        }
    }

    CRecordListFile::Reader nidReader(m_scanner.folderNids), dataReader(m_scanner.folderDataBids),
        subReader(m_scanner.folderSubBids), parentReader(m_scanner.folderParents),
        sourceReader(m_scanner.folderSources);
    std::unordered_set<uint64_t> tableNids;
    // Entries whose name could not be read, by NID: a later record of the same
    // folder (an older or newer copy of its NBT entry) may still be readable.
    std::unordered_map<uint64_t, size_t> unnamed;
    uint64_t nid, dataBid, subBid, parent;
    uint8_t source;
    while (nidReader.ReadNext(&nid) && dataReader.ReadNext(&dataBid) && subReader.ReadNext(&subBid) &&
           parentReader.ReadNext(&parent) && sourceReader.ReadNext(&source)) {
        const bool seen = !tableNids.insert(nid).second;
        auto retry = unnamed.find(nid);
        // The first record of a NID wins; the tree walks' records come first.
        if (seen && retry == unnamed.end())
            continue;
        if (Pump())
            break;
        QString cls = QStringLiteral("IPF.NOTE");
        uint32_t count = 0;
        QString name = ReadFolderProps(dataBid, cls, count);
        if (count == 0 && messageParents.count(nid))
            count = 1;
        if (nid == NID_ROOT_FOLDER)
            parent = 0;
        if (seen) {
            if (name.isEmpty())
                continue;
            const size_t i = retry->second;
            m_folders.names[i] = name;
            m_folders.classes[i] = cls;
            m_folders.parentNids[i] = parent;
            m_folders.counts[i] = count;
            m_folders.flags[i] = source;
            unnamed.erase(retry);
            continue;
        }
        if (name.isEmpty()) {
            unnamed.emplace(nid, m_folders.Count());
            name = NidText(nid);
        }
        m_folders.Append(name, cls, nid, parent, count, source);
    }

    // The store's root folder has no name of its own: the file's line in the
    // tree stands for it, as in the quick scan, and its folders go directly
    // below that line. Its entry stays, so its folders keep their parent.
    m_nFileLineIndex = -1;
    if (const auto root = unnamed.find(NID_ROOT_FOLDER); root != unnamed.end())
        m_nFileLineIndex = static_cast<int>(root->second);

    m_folders.Append(QStringLiteral("Orphan Folder"), QStringLiteral("IPF.NOTE"), NID_ORPHAN_FOLDER, 0, 0, 1);
    tableNids.insert(NID_ORPHAN_FOLDER);
    for (uint64_t p : messageParentOrder) {
        // Messages that name the nameless root folder have no line of their
        // own in the tree: they are shown under the Orphan Folder by the
        // root's number rather than not at all.
        const bool rootMessages = m_nFileLineIndex >= 0 && p == NID_ROOT_FOLDER;
        if (!tableNids.insert(p).second && !rootMessages)
            continue;
        m_folders.Append(NidText(p), QStringLiteral("IPF.NOTE"), p, NID_ORPHAN_FOLDER, ORPHAN_CHILD_COUNT, 1);
    }
    InsertTree();
}

void CPstEngine::InsertTree()
{
    const PUMPPROC pump = [this] { return Pump(); };
    m_tree.InsertTree(m_pTree, m_hooks.rootItem, m_nScanMode == SCAN_MODE_ADVANCE, pump, m_hooks.progress,
                      m_nScanMode == SCAN_MODE_ADVANCE ? m_nFileLineIndex : -1);
}
