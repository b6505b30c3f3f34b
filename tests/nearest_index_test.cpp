#include "palette.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// 512 x the weighted distance between a colour and a palette entry: always an integer.
std::int64_t Distance512(int r, int g, int b, int i)
{
    const int R = FixedPalette[i][0], G = FixedPalette[i][1], B = FixedPalette[i][2];
    return static_cast<std::int64_t>(1024 + r + R) * (r - R) * (r - R) +
           2048 * (g - G) * (g - G) + static_cast<std::int64_t>(1534 - r - R) * (b - B) * (b - B);
}

// The colour as al_get_pixel gives it for an 8-bit-per-channel bitmap.
ALLEGRO_COLOR FromBytes(int r, int g, int b, float alpha = 1.0f)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, alpha};
}

}  // namespace

TEST(NearestPaletteIndex, WorkedExamples)
{
    const struct {
        int r, g, b;
        int index;
        double distance;
    } cases[] = {
        {0, 0, 1, 32, 2.99609375},        {1, 0, 0, 32, 2.001953125},
        {0, 1, 0, 32, 4},                 {1, 1, 1, 32, 8.99609375},
        {255, 255, 255, 31, 80.96484375}, {252, 252, 252, 31, 0},
        {0, 252, 0, 47, 0},               {140, 100, 48, 79, 0},
        {0, 0, 255, 111, 0},              {252, 0, 0, 143, 0},
        {255, 255, 0, 175, 0},            {255, 0, 255, 207, 0},
        {0, 255, 255, 239, 0},            {255, 0, 0, 143, 26.912109375},
        {0, 255, 0, 47, 36},              {128, 128, 128, 16, 35.984375},
        {64, 64, 64, 8, 8.99609375},      {100, 150, 200, 119, 11403.859375},
        {200, 100, 50, 80, 8202.27734375},
        // The dropped fraction decides: a nearer later entry with the same integer part loses.
        {6, 8, 5, 1, 34.828125},          {8, 16, 17, 2, 133.94921875},
        {3, 4, 3, 32, 108.96484375},      {0, 133, 255, 116, 25111.80859375},
    };
    for (const auto& c : cases) {
        const int got = NearestPaletteIndex(FromBytes(c.r, c.g, c.b));
        EXPECT_EQ(got, c.index) << "(" << c.r << ", " << c.g << ", " << c.b << ")";
        EXPECT_EQ(Distance512(c.r, c.g, c.b, c.index), c.distance * 512)
            << "(" << c.r << ", " << c.g << ", " << c.b << ")";
    }
}

TEST(NearestPaletteIndex, BlackAloneGivesZeroAndAlphaNeverCounts)
{
    for (float alpha : {0.0f, 0.5f, 1.0f}) {
        EXPECT_EQ(NearestPaletteIndex(FromBytes(0, 0, 0, alpha)), 0) << alpha;
        EXPECT_EQ(NearestPaletteIndex(FromBytes(0, 0, 1, alpha)), 32) << alpha;
        EXPECT_EQ(NearestPaletteIndex(FromBytes(100, 150, 200, alpha)), 119) << alpha;
    }
}

TEST(NearestPaletteIndex, EveryChannelValueSurvivesTheReduction)
{
    // Greys and pure channels through the Allegro colour agree with the rule on raw bytes.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(NearestPaletteIndex(FromBytes(v, v, v)), NearestPaletteIndexByRule(v, v, v)) << v;
        EXPECT_EQ(NearestPaletteIndex(FromBytes(v, 0, 0)), NearestPaletteIndexByRule(v, 0, 0)) << v;
        EXPECT_EQ(NearestPaletteIndex(FromBytes(0, v, 0)), NearestPaletteIndexByRule(0, v, 0)) << v;
        EXPECT_EQ(NearestPaletteIndex(FromBytes(0, 0, v)), NearestPaletteIndexByRule(0, 0, v)) << v;
    }
}

// Over every colour but black: how often the rule differs from a search by exact distance
// (lower index on ties), and the largest distance the rule ever settles for.
TEST(NearestPaletteIndexExhaustive, RuleAgainstExactSearch)
{
    long differing = 0;
    std::int64_t worst = -1;
    int worst_r = -1, worst_g = -1, worst_b = -1, worst_index = -1;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                if (r == 0 && g == 0 && b == 0)
                    continue;
                int exact = 1;
                std::int64_t exact_d = Distance512(r, g, b, 1);
                for (int i = 2; i < 256; ++i) {
                    const std::int64_t d = Distance512(r, g, b, i);
                    if (d < exact_d) {
                        exact = i;
                        exact_d = d;
                    }
                }
                const int rule = NearestPaletteIndexByRule(r, g, b);
                differing += rule != exact;
                const std::int64_t rule_d = Distance512(r, g, b, rule);
                if (rule_d > worst) {
                    worst = rule_d;
                    worst_r = r, worst_g = g, worst_b = b, worst_index = rule;
                }
            }
    EXPECT_EQ(differing, 4130);
    EXPECT_EQ(worst, static_cast<std::int64_t>(25111.80859375 * 512));
    EXPECT_EQ(worst_r, 0);
    EXPECT_EQ(worst_g, 133);
    EXPECT_EQ(worst_b, 255);
    EXPECT_EQ(worst_index, 116);
}
