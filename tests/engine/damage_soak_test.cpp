// Seeded random damage over small stores of both layouts and every encoding:
// each damaged copy is scanned in both modes, every folder is listed and
// every item opened. Nothing may crash or run away in time or disk, and the
// sound file must read exactly as before once the damaged copies have been
// through the engine.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>

#include "fixture_util.h"
#include "items_test_util.h"

using namespace pstfix;

namespace {

// Each of the six layout and encoding pairs gets 80 damaged copies, so the test reads 480 damaged
// images, each in both scan modes.
constexpr int kDamagesPerStore = 80;
// Wall-clock limit for one ReadEverything call over a damaged copy, covering both modes together.
constexpr qint64 kMaxRunMs = 5000;
// 64 << 20 is 67,108,864 bytes (64 MiB), the limit on the largest work folder seen in either mode.
constexpr qint64 kMaxWorkBytes = 64ll << 20;

// splitmix64: the same sequence with every standard library.
class Rng {
public:
    // The seed is the whole state, so a given seed always replays the same damages; together with
    // the what text this makes a failure reproducible.
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A zero n yields 0 instead of a division by zero, so a zero-length region still gives an
    // offset.
    uint64_t Below(uint64_t n) { return n == 0 ? 0 : Next() % n; }

private:
    uint64_t m_state;
};

struct Region {
    uint64_t offset, length;
};

// The sound image together with the byte ranges of every page and block in it, so that damage
// lands inside file structure and not in unused space.
struct SoakStore {
    QByteArray image;
    std::vector<Region> pages, blocks;
};

SoakStore BuildSoakStore(Layout layout, int crypt)
{
    // Six messages with different shapes cover an empty body, HTML, attachments and a
    // many-property message. They are spread over nested mail folders, one appointment and one
    // contact, and go with a name-to-id map.
    PstBuilder b({layout, crypt, {4, 4, 3}});
    const StoreNids nids = b.AddStandardStore();
    const uint64_t inbox = b.AddFolder(nids.top, {.name = "Inbox"});
    const uint64_t archive = b.AddFolder(inbox, {.name = "Archive"});
    const uint64_t calendar = b.AddFolder(nids.top, {.name = "Calendar", .containerClass = "IPF.Appointment"});
    const uint64_t contacts = b.AddFolder(nids.top, {.name = "Contacts", .containerClass = "IPF.Contact"});
    // Two named properties share one GUID: lid 0x820D maps to property index 0x10 and 0x820E to
    // 0x11.
    NamedProp start, end;
    GuidFromText("00062002-0000-0000-c000-000000000046", start.guid);
    std::copy(std::begin(start.guid), std::end(start.guid), end.guid);
    start.lid = 0x820D;
    start.propIndex = 0x10;
    end.lid = 0x820E;
    end.propIndex = 0x11;
    b.AddNameToIdMap({start, end});

    // For i = 0..5 the body holds i*900 characters, so message 0 has none and message 5 has 4500.
    // HTML is added for i = 0, 2 and 4, i = 0 and 3 stay unread, and i = 1 and 4 carry two
    // attachments. Messages 0 to 3 go to Inbox and 4 and 5 to Archive.
    for (int i = 0; i < 6; ++i) {
        MessagePlan m;
        m.subject = QStringLiteral("Message %1").arg(i);
        m.senderName = "Eve";
        m.senderEmail = "eve@example.org";
        m.deliveryTime = items::FileTime(2022, 3, 1 + i, 8);
        m.body = QString(i * 900, QLatin1Char('b'));
        if (i % 2 == 0)
            m.html = "<html><body>Message</body></html>";
        m.read = i % 3 != 0;
        m.recipients = {{"Ann", "ann@example.org", 1}, {"Bo", "bo@example.org", 2}};
        if (i % 3 == 1)
            m.attachments = {{"note.txt", "attached"}, {"large.bin", QByteArray(9000 + i, static_cast<char>('a' + i))}};
        // Message 4 gets eight extra 50-character Unicode properties (0x0020 to 0x0027) with heap
        // blocks capped at 384 bytes, so its property context spans several heap blocks.
        if (i == 4) {
            for (uint16_t id = 0x0020; id < 0x0028; ++id)
                m.extraProps.push_back(PropValue::Unicode(id, QString(50, QLatin1Char('h'))));
            m.pc.maxHeapBlock = 384;
        }
        b.AddMessage(i < 4 ? inbox : archive, m);
    }
    MessagePlan meeting;
    meeting.messageClass = "IPM.Appointment";
    meeting.subject = "Review";
    meeting.extraProps = {PropValue::Systime(0x8010, items::FileTime(2022, 3, 9, 10)),
                          PropValue::Systime(0x8011, items::FileTime(2022, 3, 9, 11))};
    b.AddMessage(calendar, meeting);
    MessagePlan contact;
    contact.messageClass = "IPM.Contact";
    contact.subject = "Roe";
    b.AddMessage(contacts, contact);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(b.Build());

    SoakStore s;
    s.image = b.Image();
    // Pages of both trees are collected, each as a PAGE_BYTES-long range starting at its offset.
    for (const bool nbt : {true, false})
        for (const PageRecord& p : b.Pages(nbt))
            s.pages.push_back({p.ib, PAGE_BYTES});
    // Only blocks the builder can place are kept, each covering its on-disk size.
    for (const BbtEntry& e : b.Writer().Blocks())
        if (const auto place = b.Block(e.bid))
            s.blocks.push_back({place->ib, place->diskSize});
    return s;
}

// One seeded damage of a copy of the image; what names it for a failure.
QByteArray Damage(const SoakStore& store, Rng& rng, std::string* what)
{
    // Damage works on a copy, so the sound image in store stays intact for the next round and for
    // the final comparison.
    QByteArray image = store.image;
    // About one damage in three hits a page. With no blocks recorded, it is always a page.
    const bool inPage = store.blocks.empty() || rng.Below(3) == 0;
    const std::vector<Region>& regions = inPage ? store.pages : store.blocks;
    const Region region = regions[rng.Below(regions.size())];
    const uint64_t at = region.offset + rng.Below(region.length);
    // Writes past the end of the image are dropped, because a field or zeroed range that starts
    // near the end can run beyond it.
    auto put = [&image](uint64_t offset, uint8_t value) {
        if (offset < static_cast<uint64_t>(image.size()))
            image[static_cast<qsizetype>(offset)] = static_cast<char>(value);
    };
    // The four kinds of damage are picked with equal chance.
    switch (rng.Below(4)) {
    case 0: {  // a few flipped bytes
        const int count = 1 + static_cast<int>(rng.Below(4));
        for (int i = 0; i < count; ++i) {
            const uint64_t offset = region.offset + rng.Below(region.length);
            // XOR with a value from 1 to 255 is never zero, so every chosen byte really changes.
            put(offset, static_cast<uint8_t>(image[static_cast<qsizetype>(offset)]) ^ (1 + rng.Below(255)));
        }
        *what = "flip";
        break;
    }
    case 1: {  // a field set to an extreme value
        static const uint64_t kValues[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF, ~uint64_t{0}};
        const uint64_t value = kValues[rng.Below(std::size(kValues))];
        // 2 << 0..2 gives a width of 2, 4 or 8 bytes, written little-endian; for example 0x8000
        // with width 4 writes 00 80 00 00.
        const int width = 2 << rng.Below(3);
        for (int i = 0; i < width; ++i)
            put(at + i, static_cast<uint8_t>(value >> (8 * i)));
        *what = "field " + std::to_string(value) + "/" + std::to_string(width);
        break;
    }
    case 2: {  // a zeroed range
        // Between 1 and 512 bytes from at are zeroed, clipped at the end of the image.
        const uint64_t length = 1 + rng.Below(512);
        for (uint64_t i = 0; i < length; ++i)
            put(at + i, 0);
        *what = "zero " + std::to_string(length);
        break;
    }
    default:  // cut short inside the structure
        // Keeps only the bytes before at, so the file ends somewhere inside a page or block.
        image.truncate(static_cast<qsizetype>(at));
        *what = "truncate";
        break;
    }
    *what += std::string(inPage ? " page @" : " block @") + std::to_string(at);
    return image;
}

// Sums the sizes of all files, hidden ones included, in the folder and every subfolder.
qint64 FolderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Everything a user sees of a file: the folder tree of each mode, every
// folder's rows and what opening each item gives.
QStringList ReadEverything(const QByteArray& image, qint64* workBytes)
{
    // Each mode scans with its own fresh recorders and hooks, so nothing carries over from one
    // mode to the other or from one call to the next.
    QStringList seen;
    *workBytes = 0;
    for (const uint8_t mode : {SCAN_MODE_QUICK, SCAN_MODE_ADVANCE}) {
        items::MimeRecorder mime;
        items::CalendarRecorder calendar;
        items::PreviewRecorder preview;
        CAppointmentColors colors;
        CEngineHooks hooks;
        hooks.planner = &calendar;
        hooks.preview = &preview;
        hooks.mime = &mime;
        hooks.appointmentColors = &colors;
        ScanResult r = ScanImage(image, mode, hooks);
        // Records whether the mode opened the file, followed by the folder paths it found.
        seen << QStringLiteral("mode %1 opened %2").arg(mode).arg(r.opened) << r.paths;
        if (!r.opened)
            continue;
        CPstEngine& engine = *r.engine;
        items::ItemListRecorder list;
        // Tree items that the engine does not know as folders are skipped.
        for (const auto& [item, depth] : r.tree->Walk()) {
            if (engine.FindFolderIndex(item) < 0)
                continue;
            // The first listing, with the tree's own icon, only gives the card count. The second,
            // with the mail icon, gives the rows that are then opened.
            engine.ListFolderItems(item, &list, r.tree->At(item).image);
            seen << QStringLiteral("cards %1").arg(list.cards.size());
            engine.ListFolderItems(item, &list, FOLDER_ICON_MAIL);
            const std::vector<ItemRow> rows = list.rows;
            for (const ItemRow& row : rows) {
                const CPstEngine::MessageDocument opened = engine.OpenItem(row.locator);
                // One line per row joins the listed fields with those of the opened document, so
                // any change in what a user would see changes the result list.
                seen << row.subject + '|' + row.from + '|' + row.dateText + '|' + opened.info.m_strSubject + '|' +
                            opened.to + '|' + opened.bodyKind + '|' + QString::number(opened.attachments.Count()) +
                            '|' + QString::number(!opened.document.path.isEmpty());
            }
        }
        seen << QStringLiteral("calendar %1").arg(calendar.entries.size());
        *workBytes = std::max(*workBytes, FolderBytes(engine.TempFolder().m_strPath));
    }
    return seen;
}

TEST(DamageSoak, SeededDamageNeitherBreaksTheEngineNorChangesTheSoundFile)
{
    for (const Layout layout : {Layout::Ansi, Layout::Unicode}) {
        for (int crypt = 0; crypt <= 2; ++crypt) {
            SCOPED_TRACE(testing::Message() << (layout == Layout::Ansi ? "ansi" : "unicode") << " crypt " << crypt);
            const SoakStore store = BuildSoakStore(layout, crypt);
            ASSERT_FALSE(store.pages.empty());
            qint64 workBytes = 0;
            // Reading of the undamaged image that every later reading must match.
            const QStringList sound = ReadEverything(store.image, &workBytes);
            ASSERT_TRUE(sound.contains("Top of Personal Folders/Inbox/Archive")) << sound.join('\n').toStdString();
            // Message 5 sits in Archive; a subject followed by '|' begins a row line, so each mode
            // that opens it adds one match.
            ASSERT_GE(sound.filter("Message 5|").size(), 2);  // opened in both modes

            // Each pair gets its own seed, 0x50A4 + 2*crypt + (1 for Unicode), so the six seeds
            // run from 0x50A4 to 0x50A9.
            Rng rng(0x50A4 + crypt * 2 + (layout == Layout::Ansi ? 0 : 1));
            for (int i = 0; i < kDamagesPerStore; ++i) {
                std::string what;
                const QByteArray damaged = Damage(store, rng, &what);
                QElapsedTimer timer;
                timer.start();
                // Only time and work size are checked for a damaged copy; what it reads is not
                // compared.
                ReadEverything(damaged, &workBytes);
                EXPECT_LT(timer.elapsed(), kMaxRunMs) << what;
                EXPECT_LT(workBytes, kMaxWorkBytes) << what;
            }
            // After all damaged runs the sound file must read line for line as at first, so no
            // damaged run may leave anything that changes a later read.
            EXPECT_EQ(ReadEverything(store.image, &workBytes), sound);
        }
    }
}

}  // namespace
