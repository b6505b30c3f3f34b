#include "palette_search.h"

#include "palette.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// The colour as al_get_pixel gives it for an 8-bit-per-channel bitmap.
ALLEGRO_COLOR FromBytes(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
}

// Compares two ways of matching over every `step`-th value of each channel; a few mismatches
// are named for the report.
template <class Fast, class Rule>
void ExpectSameIndices(const std::string& label, int step, Fast fast, Rule rule)
{
    long mismatches = 0;
    std::ostringstream first;
    for (int r = 0; r < 256; r += step)
        for (int g = 0; g < 256; g += step)
            for (int b = 0; b < 256; b += step) {
                const int found = fast(r, g, b);
                const int wanted = rule(r, g, b);
                if (found != wanted && ++mismatches <= 5)
                    first << " (" << r << ", " << g << ", " << b << "): " << found << " not "
                          << wanted << ";";
            }
    EXPECT_EQ(mismatches, 0) << label << ":" << first.str();
}

struct Table {
    const char* name;
    std::uint8_t colours[256][3];
};

// Tables unlike the built-in one: entries scattered at random (seeded, so every run checks
// the same), and a skewed lattice whose borders run through many more cubes.
Table Scattered()
{
    Table table{"scattered", {}};
    std::mt19937 random(20261230);
    for (auto& entry : table.colours)
        for (auto& component : entry)
            component = static_cast<std::uint8_t>(random() % 256);
    return table;
}

Table Lattice()
{
    Table table{"lattice", {}};
    for (int i = 0; i < 256; ++i) {
        table.colours[i][0] = static_cast<std::uint8_t>(i);
        table.colours[i][1] = static_cast<std::uint8_t>(i * 7 % 256);
        table.colours[i][2] = static_cast<std::uint8_t>(255 - i);
    }
    return table;
}

}  // namespace

// The fast search must give every colour the plain rule's index, the truncated-distance
// cases and exact black included.
TEST(PaletteSearch, EveryColourGetsTheRulesIndex)
{
    ExpectSameIndices(
        "built-in palette", 1,
        [](int r, int g, int b) { return NearestPaletteIndex(FromBytes(r, g, b)); },
        [](int r, int g, int b) { return NearestPaletteIndexByRule(r, g, b); });
}

// A search made from another table follows that table, not the built-in one. Every third
// value of each channel reaches every position within the cubes, and exact black.
TEST(PaletteSearch, FollowsTheTableItIsHanded)
{
    for (const Table& table : {Scattered(), Lattice()}) {
        const PaletteSearch search(table.colours);
        ExpectSameIndices(
            table.name, 3, [&](int r, int g, int b) { return search.Find(r, g, b); },
            [&](int r, int g, int b) { return NearestPaletteIndexByRule(table.colours, r, g, b); });
    }
}

// A grey ramp puts a border through nearly every cube, more than the block numbers can name:
// the search must refuse it rather than hand out wrapped numbers.
TEST(PaletteSearch, RefusesATableThatNeedsTooManyBlocks)
{
    std::uint8_t ramp[256][3];
    for (int i = 0; i < 256; ++i)
        ramp[i][0] = ramp[i][1] = ramp[i][2] = static_cast<std::uint8_t>(i);
    EXPECT_THROW(PaletteSearch search(ramp), std::length_error);
}
