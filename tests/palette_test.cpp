/*
 * Checks the 768-byte colour table in FixedPalette from several sides. RuleEntry recomputes each
 * entry in integer arithmetic for a full comparison, while the literal values in the later tests
 * do not depend on that formula. The remaining tests cover which entries may be equal and how 255
 * components fade to 252.
 */
#include "palette.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <tuple>

namespace {

using Rgb = std::array<int, 3>;

Rgb Entry(int i) { return {FixedPalette[i][0], FixedPalette[i][1], FixedPalette[i][2]}; }

// The nearest integer of num / den, halves going up, in exact integer arithmetic.
int RoundHalfUp(long num, long den) { return static_cast<int>((2 * num + den) / (2 * den)); }

// The table's rule: a grey ramp, then seven ramps through their base colours at k = 15.
Rgb RuleEntry(int i)
{
    // The first row is never read, because block 0 takes the grey branch; it keeps the block
    // number usable as the index.
    static const Rgb bases[8] = {{0, 0, 0},     {0, 252, 0},   {140, 100, 48}, {0, 0, 255},
                                 {252, 0, 0},   {255, 255, 0}, {255, 0, 255},  {0, 255, 255}};
    const int block = i / 32;
    const int k = i % 32;
    Rgb out{};
    for (int c = 0; c < 3; ++c) {
        // The coloured ramps hit their base exactly at k = 15 and 252 at k = 31, and above 15 the
        // two weights sum to 16. Green of entry 80 (block 2, k = 16) is (100 * 15 + 252 * 1) / 16
        // = 109.5, which rounds up to 110.
        if (block == 0)
            out[c] = RoundHalfUp(252L * k, 31);
        else if (k <= 15)
            out[c] = RoundHalfUp(static_cast<long>(bases[block][c]) * k, 15);
        else
            out[c] = RoundHalfUp(static_cast<long>(bases[block][c]) * (31 - k) + 252L * (k - 15), 16);
    }
    return out;
}

}  // namespace

TEST(FixedPalette, IsExactly768BytesOfTheRule)
{
    // The loop below reads just 256 entries, so extra rows or padding would show up only here.
    static_assert(sizeof(FixedPalette) == 768, "256 entries of three bytes, nothing else");
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(Entry(i), RuleEntry(i)) << "entry " << i;
}

TEST(FixedPalette, TellingEntries)
{
    const std::map<int, Rgb> telling = {
        {0, {0, 0, 0}},         {1, {8, 8, 8}},          {4, {33, 33, 33}},
        {15, {122, 122, 122}},  {19, {154, 154, 154}},   {27, {219, 219, 219}},
        {31, {252, 252, 252}},  {32, {0, 0, 0}},         {33, {0, 17, 0}},
        {35, {0, 50, 0}},       {47, {0, 252, 0}},       {48, {16, 252, 16}},
        {49, {32, 252, 32}},    {53, {95, 252, 95}},     {65, {9, 7, 3}},
        {79, {140, 100, 48}},   {80, {147, 110, 61}},    {82, {161, 129, 86}},
        {94, {245, 243, 239}},  {99, {0, 0, 51}},        {111, {0, 0, 255}},
        {113, {32, 32, 255}},   {114, {47, 47, 254}},    {119, {126, 126, 254}},
        {120, {142, 142, 253}}, {125, {221, 221, 252}},  {143, {252, 0, 0}},
        {144, {252, 16, 16}},   {175, {255, 255, 0}},    {183, {254, 254, 126}},
        {189, {252, 252, 221}}, {207, {255, 0, 255}},    {208, {255, 16, 255}},
        {239, {0, 255, 255}},   {240, {16, 255, 255}},   {255, {252, 252, 252}},
    };
    for (const auto& [index, rgb] : telling)
        EXPECT_EQ(Entry(index), rgb) << "entry " << index;
}

TEST(FixedPalette, RepeatsOnlyBlackAndTopGreyAtBlockEdges)
{
    std::set<Rgb> distinct;
    for (int i = 0; i < 256; ++i) {
        distinct.insert(Entry(i));
        if (i % 32 == 0)
            EXPECT_EQ(Entry(i), (Rgb{0, 0, 0})) << i;
        if (i % 32 == 31)
            EXPECT_EQ(Entry(i), (Rgb{252, 252, 252})) << i;
        for (int j = 0; j < i; ++j) {
            // Two entries may match only at the same end of their blocks, such as 0 and 32 or 31
            // and 63.
            const bool edge_pair = i % 32 == j % 32 && (i % 32 == 0 || i % 32 == 31);
            EXPECT_EQ(Entry(i) == Entry(j), edge_pair) << j << " and " << i;
        }
        EXPECT_NE(Entry(i), (Rgb{255, 255, 255})) << i;
    }
    // Black and top grey each occur eight times, once per block, so 256 - 7 - 7 leaves 242.
    EXPECT_EQ(distinct.size(), 242u);
}

TEST(FixedPalette, Components255FadeToTopGreyTheSameWayInEveryBlock)
{
    // Indexed by k - 16, each value is (255 * (31 - k) + 252 * (k - 15)) / 16 rounded. At k = 23
    // that is exactly 253.5, which goes up to 254; at k = 24 it is 253.3, giving 253.
    const int fade[16] = {255, 255, 254, 254, 254, 254, 254, 254,
                          253, 253, 253, 253, 253, 252, 252, 252};
    // Block 3's blue, and every 255 component of blocks 5, 6 and 7.
    const std::tuple<int, int> runs[] = {{3, 2}, {5, 0}, {5, 1}, {6, 0}, {6, 2}, {7, 1}, {7, 2}};
    for (const auto& [block, component] : runs)
        for (int k = 16; k < 32; ++k)
            EXPECT_EQ(FixedPalette[32 * block + k][component], fade[k - 16])
                << "block " << block << " component " << component << " k " << k;
}
