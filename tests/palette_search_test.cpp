#include "palette.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The colour as al_get_pixel gives it for an 8-bit-per-channel bitmap.
ALLEGRO_COLOR FromBytes(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
}

}  // namespace

// The fast search must give every colour the plain rule's index, the truncated-distance
// cases and exact black included; a few mismatches are named for the report.
TEST(PaletteSearch, EveryColourGetsTheRulesIndex)
{
    long mismatches = 0;
    std::ostringstream first;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const int fast = NearestPaletteIndex(FromBytes(r, g, b));
                const int rule = NearestPaletteIndexByRule(r, g, b);
                if (fast != rule && ++mismatches <= 5)
                    first << " (" << r << ", " << g << ", " << b << "): " << fast << " not "
                          << rule << ";";
            }
    EXPECT_EQ(mismatches, 0) << first.str();
}
