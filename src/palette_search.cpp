#include "palette_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

// All distances below are 512 x d, the rule's integer form:
//   (1024 + r + R) dR^2 + 2048 dG^2 + (1534 - r - R) dB^2,
// never above 299,505,150, so every sum and difference here fits 32 bits.

namespace {

constexpr int kCube = 4;     // side of the cubes that name a block
constexpr int kResolve = 8;  // side of the regions resolved colour by colour
constexpr int kPairwise = 16;  // largest region where entries are compared pair by pair
constexpr std::size_t kSharedSlots = 1 << 16;  // one slot for every block number

int Square(int x) { return x * x; }

// Four colours along blue, searched side by side (a GCC and Clang vector: SSE2 on x86-64,
// whatever the target has elsewhere, and no switch to a CPU-specific build).
typedef std::int32_t Lanes __attribute__((vector_size(16)));

// Smallest and largest 512 x d of entry i over the cube of side `size` at (r0, g0, b0).
// Green and blue each take their extremes; red and blue share r. Along r, with m the blue
// part's square, f(r) = (1024 + r + R) (r - R)^2 + (1534 - r - R) m falls until
// r = R + (sqrt(A^2 + 3m) - A) / 3, A = 1024 + 2R, and rises after it (its other turn lies
// below r = 0): so f is largest at an end of the range and smallest at an end or at that turn.
void DistanceRange(const PaletteTable& palette, int r0, int g0, int b0, int size, int i,
                   int& lowest, int& highest)
{
    const int R = palette[i][0], G = palette[i][1], B = palette[i][2];
    const int r1 = r0 + size - 1;
    auto nearest = [size](int lo, int c) {
        return c < lo ? Square(lo - c) : c >= lo + size ? Square(c - lo - size + 1) : 0;
    };
    auto farthest = [size](int lo, int c) {
        return std::max(Square(lo - c), Square(lo + size - 1 - c));
    };
    auto along_red = [R](int r, int m) { return (1024 + r + R) * Square(r - R) + (1534 - r - R) * m; };

    const int blue_lo = nearest(b0, B), blue_hi = farthest(b0, B);
    lowest = std::min(along_red(r0, blue_lo), along_red(r1, blue_lo));
    const double a = 1024 + 2 * R;
    const int turn = R + static_cast<int>(std::floor((std::sqrt(a * a + 3.0 * blue_lo) - a) / 3));
    // The neighbours too, in case rounding moved the turn by one.
    for (int r = std::max(r0, turn - 1); r <= std::min(r1, turn + 2); ++r)
        lowest = std::min(lowest, along_red(r, blue_lo));
    highest = std::max(along_red(r0, blue_hi), along_red(r1, blue_hi));
    lowest += 2048 * nearest(g0, G);
    highest += 2048 * farthest(g0, G);
}

// Smallest of d_j - d_k (both 512 x d) over the cube. For each r the blue part is a quadratic
// in b, least at an end or, when it opens upwards, next to its vertex; green is linear in g.
int SmallestDifference(const PaletteTable& palette, int r0, int g0, int b0, int size, int j,
                       int k)
{
    const int Rj = palette[j][0], Gj = palette[j][1], Bj = palette[j][2];
    const int Rk = palette[k][0], Gk = palette[k][1], Bk = palette[k][2];
    const int last = size - 1;
    auto green = [&](int g) { return 2048 * (Square(g - Gj) - Square(g - Gk)); };
    int smallest = std::numeric_limits<int>::max();
    for (int r = r0; r <= r0 + last; ++r) {
        const int red = (1024 + r + Rj) * Square(r - Rj) - (1024 + r + Rk) * Square(r - Rk);
        const int wj = 1534 - r - Rj, wk = 1534 - r - Rk;
        auto blue = [&](int b) { return wj * Square(b - Bj) - wk * Square(b - Bk); };
        int least = std::min(blue(b0), blue(b0 + last));
        const int curvature = wj - wk;
        const int num = wj * Bj - wk * Bk;  // vertex at num / curvature
        if (curvature > 0 && num > b0 * curvature && num < (b0 + last) * curvature) {
            const int below = num / curvature;  // both positive here
            least = std::min({least, blue(below), blue(below + 1)});
        }
        smallest = std::min(smallest, red + least);
    }
    return smallest + std::min(green(g0), green(g0 + last));
}

}  // namespace

int PaletteSearch::Survivors(const PaletteTable& palette, int r0, int g0, int b0, int size,
                             const std::uint8_t* entries, int count, std::uint8_t* out)
{
    // The rule picks the lowest index among the entries whose distance has the smallest
    // integer part. So entry j never wins where some k always has a smaller integer part,
    // or, when k comes before j, one that is never larger.
    int lowest[255], highest[255];
    int best_highest = std::numeric_limits<int>::max();
    for (int n = 0; n < count; ++n) {
        DistanceRange(palette, r0, g0, b0, size, entries[n], lowest[n], highest[n]);
        best_highest = std::min(best_highest, highest[n] >> 9);
    }
    std::uint8_t kept[255];
    int kept_highest[255];
    int kept_count = 0;
    int earlier_highest = std::numeric_limits<int>::max();
    for (int n = 0; n < count; ++n) {
        const int floor_lowest = lowest[n] >> 9;
        if (best_highest >= floor_lowest && earlier_highest > floor_lowest) {
            kept[kept_count] = entries[n];
            kept_highest[kept_count] = highest[n];
            ++kept_count;
        }
        earlier_highest = std::min(earlier_highest, highest[n] >> 9);
    }
    if (size > kPairwise || kept_count < 2) {
        std::copy(kept, kept + kept_count, out);
        return kept_count;
    }

    // Bounds taken entry by entry miss an entry that is always farther than a neighbour but
    // overlaps it in range; the difference of the two settles it. Tried against the two
    // entries with the lowest upper bounds, the likeliest to beat the rest.
    int challengers[2] = {0, 1};
    if (kept_highest[1] < kept_highest[0])
        std::swap(challengers[0], challengers[1]);
    for (int n = 2; n < kept_count; ++n) {
        if (kept_highest[n] < kept_highest[challengers[0]]) {
            challengers[1] = challengers[0];
            challengers[0] = n;
        } else if (kept_highest[n] < kept_highest[challengers[1]]) {
            challengers[1] = n;
        }
    }
    int out_count = 0;
    for (int n = 0; n < kept_count; ++n) {
        bool beaten = false;
        for (int c : challengers) {
            if (c == n)
                continue;
            const int difference = SmallestDifference(palette, r0, g0, b0, size, kept[n], kept[c]);
            // Earlier k: never nearer means never a smaller integer part. Later k: 512 nearer
            // everywhere means a smaller integer part everywhere.
            if (c < n ? difference >= 0 : difference >= 512) {
                beaten = true;
                break;
            }
        }
        if (!beaten)
            out[out_count++] = kept[n];
    }
    return out_count;
}

PaletteSearch::PaletteSearch(const PaletteTable& palette)
    : cube_blocks_(64 * 64 * 64), blocks_(256), shared_(kSharedSlots)
{
    for (int i = 0; i < 256; ++i)
        std::memset(blocks_[i].index, i, 64);
    std::uint8_t all[255];
    for (int i = 1; i < 256; ++i)
        all[i - 1] = static_cast<std::uint8_t>(i);
    Split(palette, 0, 0, 0, 256, all, 255);
    shared_ = std::vector<std::uint16_t>();
}

void PaletteSearch::Split(const PaletteTable& palette, int r0, int g0, int b0, int size,
                          const std::uint8_t* entries, int count)
{
    std::uint8_t left[255];
    const int left_count = Survivors(palette, r0, g0, b0, size, entries, count, left);
    // Exact black is the rule's one exception, so its region is always resolved.
    const bool holds_black = r0 == 0 && g0 == 0 && b0 == 0;
    if (left_count == 1 && !holds_black) {
        Assign(r0, g0, b0, size, left[0]);
        return;
    }
    if (size == kResolve) {
        Resolve(palette, r0, g0, b0, left, left_count);
        return;
    }
    const int half = size / 2;
    for (int r = r0; r < r0 + size; r += half)
        for (int g = g0; g < g0 + size; g += half)
            for (int b = b0; b < b0 + size; b += half)
                Split(palette, r, g, b, half, left, left_count);
}

void PaletteSearch::Resolve(const PaletteTable& palette, int r0, int g0, int b0,
                            const std::uint8_t* entries, int count)
{
    // The rule's search over the entries left, for every colour of the region at once. Each
    // colour keeps 512 x the integer part of its best distance plus the position of that
    // entry in `entries`; since entries come in ascending order and positions stay below 512,
    // the smaller key is exactly what the rule keeps: a later entry replaces the best only
    // when the integer part of its distance is smaller.
    constexpr int S = kResolve;
    constexpr int kCubes = (S / kCube) * (S / kCube) * (S / kCube);
    // Cube by cube, as the blocks hold them: four lanes run along blue.
    Lanes key[kCubes][kCube * kCube];
    for (int n = 0; n < count; ++n) {
        const int i = entries[n];
        const int R = palette[i][0], G = palette[i][1], B = palette[i][2];
        int red[S], green[S];
        Lanes blue[S][S / kCube];
        for (int k = 0; k < S; ++k) {
            red[k] = (1024 + r0 + k + R) * Square(r0 + k - R);
            green[k] = 2048 * Square(g0 + k - G);
            for (int b = 0; b < S; ++b)
                blue[k][b / kCube][b % kCube] = (1534 - r0 - k - R) * Square(b0 + b - B);
        }
        for (int r = 0; r < S; ++r)
            for (int g = 0; g < S; ++g)
                for (int h = 0; h < S / kCube; ++h) {
                    const Lanes candidate = ((red[r] + green[g] + blue[r][h]) & ~511) | n;
                    Lanes& best = key[(r / kCube * 2 + g / kCube) * 2 + h][r % kCube * 4 + g % kCube];
                    best = n == 0 ? candidate : (candidate < best ? candidate : best);
                }
    }

    for (int c = 0; c < kCubes; ++c) {
        const int r = r0 + c / 4 * kCube, g = g0 + c / 2 % 2 * kCube, b = b0 + c % 2 * kCube;
        const int first = key[c][0][0] & 511;
        Lanes differs = {0, 0, 0, 0};
        for (const Lanes& row : key[c])
            differs |= (row & 511) ^ first;
        // Exact black is the rule's one exception.
        const bool holds_black = r == 0 && g == 0 && b == 0;
        if (!(differs[0] | differs[1] | differs[2] | differs[3]) && !holds_black) {
            Assign(r, g, b, kCube, entries[first]);
            continue;
        }
        Block block;
        std::uint8_t* out = block.index;
        for (const Lanes& row : key[c])
            for (int lane = 0; lane < kCube; ++lane)
                *out++ = entries[row[lane] & 511];
        if (holds_black)
            block.index[0] = 0;
        Assign(r, g, b, kCube, Share(block));
    }
}

std::uint16_t PaletteSearch::Share(const Block& block)
{
    // Borders run on through many cubes with the same 64 indices; sharing their blocks keeps
    // the whole structure small enough to stay in the caches.
    std::uint64_t hash = 0;
    for (int n = 0; n < 64; n += 8) {
        std::uint64_t word;
        std::memcpy(&word, block.index + n, 8);
        hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    }
    for (std::size_t slot = hash >> 48;; slot = (slot + 1) % kSharedSlots) {
        const std::uint16_t held = shared_[slot];
        if (held == 0) {
            // The built-in palette needs some 22,000 of the 65,536 block numbers. A table
            // that needs more is refused rather than wrapped onto the uniform blocks; below
            // that, fewer than 65,536 border blocks leave the probe an empty slot.
            if (blocks_.size() > std::numeric_limits<std::uint16_t>::max())
                throw std::length_error("colour lookup: more than 65536 blocks needed");
            shared_[slot] = static_cast<std::uint16_t>(blocks_.size());
            blocks_.push_back(block);
            return shared_[slot];
        }
        if (std::memcmp(blocks_[held].index, block.index, 64) == 0)
            return held;
    }
}

void PaletteSearch::Assign(int r0, int g0, int b0, int size, std::uint16_t block)
{
    for (int r = r0; r < r0 + size; r += kCube)
        for (int g = g0; g < g0 + size; g += kCube)
            for (int b = b0; b < b0 + size; b += kCube)
                cube_blocks_[(r >> 2) << 12 | (g >> 2) << 6 | (b >> 2)] = block;
}
