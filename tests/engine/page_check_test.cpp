#include <gtest/gtest.h>

#include <array>

#include "engine/page_scanner.h"
#include "format/pst_layout.h"

namespace {

struct PageCase {
    bool ansi, bbt;
    int cEnt, cEntMax, cbEnt, cLevel;
    bool pass;
};

TEST(PageCheck, ShapeTable)
{
    const PageCase cases[] = {
        {true, false, 31, 31, 16, 0, true},    // full ANSI NBT leaf
        {true, true, 41, 41, 12, 0, true},     // full ANSI BBT leaf
        {true, false, 41, 41, 12, 1, true},    // full ANSI intermediate
        {true, true, 42, 41, 12, 0, false},    // more entries than fit
        {true, true, 40, 40, 12, 0, false},    // wrong cEntMax
        {false, false, 15, 15, 32, 0, true},   // full Unicode NBT leaf
        {false, true, 20, 20, 24, 0, true},    // full Unicode BBT leaf
        {false, false, 10, 15, 24, 0, false},  // Unicode NBT leaf needs 32-byte entries
        {false, true, 0, 20, 24, 2, true},     // empty intermediate
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 512> page{};
        const size_t base = c.ansi ? 496 : 488;
        page[base] = static_cast<uint8_t>(c.cEnt);
        page[base + 1] = static_cast<uint8_t>(c.cEntMax);
        page[base + 2] = static_cast<uint8_t>(c.cbEnt);
        page[base + 3] = static_cast<uint8_t>(c.cLevel);
        int e, m, cb, l;
        EXPECT_EQ(CheckBtPageShape(page.data(), LayoutOf(c.ansi), c.bbt, &e, &m, &cb, &l), c.pass)
            << "ansi " << c.ansi << " bbt " << c.bbt << " cEnt " << c.cEnt << " max " << c.cEntMax;
    }
}

}  // namespace
