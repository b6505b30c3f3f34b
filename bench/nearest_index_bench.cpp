// Nanoseconds per colour of NearestPaletteIndex over random colours and over every colour, the
// plain rule beside it, al_unmap_rgb alone (the part of a call that any matcher pays) and the
// one-time making of the search structure.

#include "palette.h"
#include "palette_search.h"

#include <allegro5/allegro.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// 16,777,216, so a counter below it runs through each packed 24-bit colour once.
constexpr int kEveryColour = 1 << 24;

// Colours as al_get_pixel gives them for 8-bit channels, made from packed 0xRRGGBB values.
struct Colours {
    float channel[256];
    Colours()
    {
        // The table keeps the divisions out of the timed loops; making a colour there costs three
        // lookups.
        for (int v = 0; v < 256; ++v)
            channel[v] = v / 255.0f;
    }
    // `rgb` must stay below 1 << 24: the red index is not masked, so a higher bit would read past
    // the 256 entries. 0xFC6430 picks entries 252, 100 and 48.
    ALLEGRO_COLOR operator()(std::uint32_t rgb) const
    {
        return ALLEGRO_COLOR{channel[rgb >> 16], channel[(rgb >> 8) & 255], channel[rgb & 255], 1.0f};
    }
};

// Filled before main runs, so no benchmark times it.
const Colours kColours;

const std::vector<std::uint32_t>& RandomColours()
{
    // Made on the first call and then shared. The fixed seed gives the same colours in every run,
    // which keeps results comparable.
    static const std::vector<std::uint32_t> colours = [] {
        std::mt19937 random(5);
        std::vector<std::uint32_t> out(1 << 20);
        // The generator yields 32 bits; the mask keeps the 24 that Colours can index.
        for (auto& c : out)
            c = random() & 0xFFFFFF;
        return out;
    }();
    return colours;
}

void PerColour(benchmark::State& state, std::int64_t colours_per_iteration)
{
    // The rate is colours per second and kInvert turns it into seconds per colour. With 1,048,576
    // colours in each of 10 iterations taking 0.1 s, that is about 9.5 ns. Call it after the timed
    // loop, when the iteration count is final.
    state.counters["per_colour"] = benchmark::Counter(
        static_cast<double>(colours_per_iteration) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NearestPaletteIndex_Random(benchmark::State& state)
{
    const auto& colours = RandomColours();
    benchmark::DoNotOptimize(NearestPaletteIndex(kColours(0)));  // the first call makes the search
    for (auto _ : state)
        for (std::uint32_t c : colours)
            benchmark::DoNotOptimize(NearestPaletteIndex(kColours(c)));
    PerColour(state, static_cast<std::int64_t>(colours.size()));
}

void BM_NearestPaletteIndex_EveryColour(benchmark::State& state)
{
    // Repeated here because a filter may run this benchmark alone, and the making of the search
    // must stay untimed.
    benchmark::DoNotOptimize(NearestPaletteIndex(kColours(0)));
    for (auto _ : state)
        for (std::uint32_t c = 0; c < kEveryColour; ++c)
            benchmark::DoNotOptimize(NearestPaletteIndex(kColours(c)));
    PerColour(state, kEveryColour);
}

void BM_NearestPaletteIndexByRule_Random(benchmark::State& state)
{
    const auto& colours = RandomColours();
    // The plain rule walks the palette for each colour, so only the first 65,536 are used;
    // PerColour gets the same count, which keeps the figures comparable.
    const std::size_t count = 1 << 16;
    for (auto _ : state)
        for (std::size_t n = 0; n < count; ++n) {
            const std::uint32_t c = colours[n];
            benchmark::DoNotOptimize(NearestPaletteIndexByRule(c >> 16, (c >> 8) & 255, c & 255));
        }
    PerColour(state, count);
}

void BM_NearestPaletteIndexByRule_EveryColour(benchmark::State& state)
{
    for (auto _ : state)
        for (std::uint32_t c = 0; c < kEveryColour; ++c)
            benchmark::DoNotOptimize(NearestPaletteIndexByRule(c >> 16, (c >> 8) & 255, c & 255));
    PerColour(state, kEveryColour);
}

void BM_UnmapRgbOnly_Random(benchmark::State& state)
{
    const auto& colours = RandomColours();
    for (auto _ : state)
        for (std::uint32_t c : colours) {
            unsigned char r, g, b;
            al_unmap_rgb(kColours(c), &r, &g, &b);
            // Combining all three channels keeps the compiler from dropping any of them.
            benchmark::DoNotOptimize(r ^ g ^ b);
        }
    PerColour(state, static_cast<std::int64_t>(colours.size()));
}

void BM_PaletteSearchMaking(benchmark::State& state)
{
    for (auto _ : state) {
        // Made afresh in each iteration, and its destruction at the end of the body is timed too.
        PaletteSearch search(FixedPalette);
        benchmark::DoNotOptimize(search.Find(1, 2, 3));
    }
}

}  // namespace

BENCHMARK(BM_NearestPaletteIndex_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestPaletteIndex_EveryColour)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnmapRgbOnly_Random)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearestPaletteIndexByRule_Random)->Unit(benchmark::kMillisecond);
// One pass is already up to some 4.28 billion distances (16,777,216 x 255), so the library must
// not choose a higher count.
BENCHMARK(BM_NearestPaletteIndexByRule_EveryColour)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PaletteSearchMaking)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
