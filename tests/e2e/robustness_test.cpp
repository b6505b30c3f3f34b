// A seeded robustness run: a few hundred mutated copies of small PNG, BMP, TGA and JPEG files,
// all through one process of the real binary. Each must give either a well-formed BMP or the
// load-failure box, and the process must end normally.
//
// The seed is printed; DROSSIMARK_E2E_SEED=N repeats a run, DROSSIMARK_E2E_SEED=random draws one.
//
// A mutated header can declare a huge image that Allegro still loads (a 1.7 KB BMP declaring
// 33 x 6,750,225 pixels was seen), which costs the tool minutes. So the bytes that declare the
// width and height are never mutated at random: one mutation sets them to new values of at most
// 64, and a file that still declares more than kMaxDeclaredPixels anywhere is skipped and counted.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdlib>
#include <cstring>
#include <random>

namespace e2e {
namespace {

constexpr int kMutantsPerFormat = 100;
constexpr long long kMaxDeclaredPixels = 1 << 20;

enum class Format { Png, Bmp, Tga, Jpeg };

struct Seed {
    std::string name;
    Format format;
    std::string extension;
    Bytes bytes;
};

unsigned Be16(const Bytes& b, std::size_t at) { return unsigned(b[at]) << 8 | b[at + 1]; }
unsigned Le16(const Bytes& b, std::size_t at) { return b[at] | unsigned(b[at + 1]) << 8; }
std::uint32_t Be32(const Bytes& b, std::size_t at) { return std::uint32_t(Be16(b, at)) << 16 | Be16(b, at + 2); }
std::int32_t Le32(const Bytes& b, std::size_t at)
{
    return static_cast<std::int32_t>(Le16(b, at) | std::uint32_t(Le16(b, at + 2)) << 16);
}

void SetBe16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
void SetLe16(Bytes& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

bool IsJpegFrameMarker(std::uint8_t m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Where a JPEG's first frame header's height field is (0 when there is none).
std::size_t JpegFrameSizeAt(const Bytes& b)
{
    std::size_t at = 2;
    while (at + 9 < b.size() && b[at] == 0xFF) {
        const std::uint8_t marker = b[at + 1];
        if (IsJpegFrameMarker(marker))
            return at + 5;
        if (marker == 0xDA)
            return 0;
        at += 2 + Be16(b, at + 2);
    }
    return 0;
}

// The entropy-coded data of a JPEG: from the end of the first scan header to the end marker.
std::pair<std::size_t, std::size_t> JpegScanData(const Bytes& b)
{
    std::size_t at = 2;
    while (at + 4 < b.size() && b[at] == 0xFF) {
        if (b[at + 1] == 0xDA) {
            const std::size_t start = at + 2 + Be16(b, at + 2);
            std::size_t end = b.size() - 2;  // the end marker FF D9
            return {std::min(start, end), end};
        }
        at += 2 + Be16(b, at + 2);
    }
    return {b.size(), b.size()};
}

// The byte range that random mutations may touch, and the declared-size bytes they must not.
struct Layout {
    std::size_t from, to;            // mutable range
    std::size_t size_from, size_to;  // the width and height fields
};

Layout LayoutOf(const Seed& seed, const Bytes& b)
{
    switch (seed.format) {
    case Format::Png: return {8, b.size(), 16, 24};
    case Format::Bmp: return {0, b.size(), 14, 26};  // the header's size too, which says where they are
    case Format::Tga: return {0, b.size(), 12, 16};
    case Format::Jpeg: {
        const auto [from, to] = JpegScanData(b);
        const std::size_t at = JpegFrameSizeAt(b);
        return {from, to, at, at + 4};
    }
    }
    return {0, 0, 0, 0};
}

// The largest pixel count that the file declares anywhere a loader may look.
long long DeclaredPixels(Format format, const Bytes& b)
{
    switch (format) {
    case Format::Png:
        return b.size() >= 24 ? static_cast<long long>(Be32(b, 16)) * Be32(b, 20) : 0;
    case Format::Bmp: {
        if (b.size() < 26)
            return 0;
        if (Le32(b, 14) == 12)
            return static_cast<long long>(Le16(b, 18)) * Le16(b, 20);
        return std::llabs(static_cast<long long>(Le32(b, 18))) *
               std::llabs(static_cast<long long>(Le32(b, 22)));
    }
    case Format::Tga:
        return b.size() >= 16 ? static_cast<long long>(Le16(b, 12)) * Le16(b, 14) : 0;
    case Format::Jpeg: {
        // Any frame marker at all, also one that a mutation made inside the data.
        long long most = 0;
        for (std::size_t at = 0; at + 9 <= b.size(); ++at)
            if (b[at] == 0xFF && IsJpegFrameMarker(b[at + 1]))
                most = std::max(most, static_cast<long long>(Be16(b, at + 5)) * Be16(b, at + 7));
        return most;
    }
    }
    return 0;
}

// Makes every PNG chunk's CRC right again, so that the loader looks past it into the data.
void FixPngCrcs(Bytes& b)
{
    std::size_t at = 8;
    while (at + 12 <= b.size()) {
        const std::size_t length = Be32(b, at);
        if (length > b.size() - at - 12)
            return;
        // A mutated header length would put this CRC over the width and height.
        if (at + 8 + length < 24 && at + 12 + length > 16)
            return;
        const std::uint32_t crc = Crc32(b.data() + at + 4, length + 4);
        for (int i = 0; i < 4; ++i)
            b[at + 8 + length + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += length + 12;
    }
}

// Sets the declared width and height to new small values.
void SetSmallSize(const Seed& seed, Bytes& b, Random& random)
{
    const unsigned w = static_cast<unsigned>(random.Below(65));
    const unsigned h = static_cast<unsigned>(random.Below(65));
    switch (seed.format) {
    case Format::Png:
        SetBe16(b, 16, 0), SetBe16(b, 18, w), SetBe16(b, 20, 0), SetBe16(b, 22, h);
        break;
    case Format::Bmp:
        SetLe16(b, 18, w), SetLe16(b, 20, 0), SetLe16(b, 22, h), SetLe16(b, 24, 0);
        break;
    case Format::Tga:
        SetLe16(b, 12, w), SetLe16(b, 14, h);
        break;
    case Format::Jpeg:
        if (const std::size_t at = JpegFrameSizeAt(b))
            SetBe16(b, at, h), SetBe16(b, at + 2, w);
        break;
    }
}

Bytes Mutate(const Seed& seed, Random& random, std::string& what)
{
    Bytes b = seed.bytes;
    const int count = 1 + static_cast<int>(random.Below(3));
    for (int n = 0; n < count; ++n) {
        const Layout l = LayoutOf(seed, b);
        if (l.from >= l.to)
            break;
        // A position in the mutable range, off the size fields.
        auto pick = [&]() {
            for (;;) {
                const std::size_t at = l.from + random.Below(l.to - l.from);
                if (at < l.size_from || at >= l.size_to)
                    return at;
            }
        };
        // Bytes may come and go only past the size fields, which must stay where they are.
        const std::size_t shift_from = std::max(l.from, l.size_to);
        switch (random.Below(7)) {
        case 0: {
            const std::size_t at = pick();
            b[at] ^= static_cast<std::uint8_t>(1u << random.Below(8));
            what += " flip@" + std::to_string(at);
            break;
        }
        case 1: {
            static const std::uint8_t special[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
            const std::size_t at = pick();
            b[at] = random.Below(2) ? special[random.Below(std::size(special))]
                                    : static_cast<std::uint8_t>(random.Next());
            what += " set@" + std::to_string(at);
            break;
        }
        case 2: {
            const std::size_t at = pick();
            const std::size_t n_bytes = 2 + random.Below(7);
            for (std::size_t i = at; i < std::min(b.size(), at + n_bytes); ++i)
                if (i < l.size_from || i >= l.size_to)
                    b[i] = static_cast<std::uint8_t>(random.Next());
            what += " scribble@" + std::to_string(at);
            break;
        }
        case 3: {
            const std::size_t at = std::max<std::size_t>(1, shift_from) +
                                   random.Below(b.size() - std::min(b.size() - 1, shift_from));
            b.resize(std::min(at, b.size()));
            what += " truncate@" + std::to_string(b.size());
            break;
        }
        case 4:
        case 5: {
            if (shift_from >= l.to)
                break;
            const std::size_t at = shift_from + random.Below(l.to - shift_from);
            const std::size_t n_bytes = 1 + random.Below(16);
            if (random.Below(2)) {
                Bytes block;
                for (std::size_t i = 0; i < n_bytes; ++i)
                    block.push_back(static_cast<std::uint8_t>(random.Next()));
                b.insert(b.begin() + static_cast<long>(at), block.begin(), block.end());
                what += " insert@" + std::to_string(at);
            } else {
                b.erase(b.begin() + static_cast<long>(at),
                        b.begin() + static_cast<long>(std::min(b.size(), at + n_bytes)));
                what += " erase@" + std::to_string(at);
            }
            break;
        }
        case 6:
            SetSmallSize(seed, b, random);
            what += " size";
            break;
        }
    }
    if (seed.format == Format::Png && random.Below(2)) {
        FixPngCrcs(b);
        what += " crc";
    }
    return b;
}

std::string ConvertProgram()
{
    // Debian's ImageMagick, named directly so that no other `convert` on the path stands in.
    if (access("/usr/bin/convert", X_OK) == 0)
        return "/usr/bin/convert";
    return "convert";
}

std::vector<Seed> MakeSeeds(const TempDir& dir)
{
    const Image noisy = TestImage(16, 12, 5);
    Image blocky{16, 12, {}};
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            blocky.pixels.push_back(noisy.pixels[static_cast<std::size_t>((y / 4) * 16 + x / 4)]);

    std::vector<Seed> seeds = {
        {"png_stored", Format::Png, "png", EncodePng(noisy)},
        {"png_stored_rgba", Format::Png, "png", EncodePng(blocky, true)},
        {"bmp_24", Format::Bmp, "bmp", EncodeBmp24(noisy)},
        {"tga_top_left", Format::Tga, "tga", EncodeTga(noisy, true)},
        {"tga_bottom_left", Format::Tga, "tga", EncodeTga(blocky, false)},
    };

    const std::string noisy_bmp = dir / "noisy-source.bmp", blocky_bmp = dir / "blocky-source.bmp";
    WriteFile(noisy_bmp, EncodeBmp24(noisy));
    WriteFile(blocky_bmp, EncodeBmp24(blocky));
    struct Made {
        const char* name;
        Format format;
        const char* extension;
        const std::string* source;
        const char* options;  // ImageMagick options, then the output's format prefix
        const char* prefix;
    };
    const Made made[] = {
        {"png_zip", Format::Png, "png", &noisy_bmp, "", "PNG24:"},
        {"png_palette", Format::Png, "png", &blocky_bmp, "-colors 16", "PNG8:"},
        {"png_interlaced", Format::Png, "png", &noisy_bmp, "-interlace PNG", "PNG24:"},
        {"png_half_alpha", Format::Png, "png", &noisy_bmp,
         "-alpha set -channel A -evaluate set 50% +channel", "PNG32:"},
        {"bmp_4_bit", Format::Bmp, "bmp", &blocky_bmp, "-colors 16 -type Palette", "BMP3:"},
        {"bmp_rle8", Format::Bmp, "bmp", &blocky_bmp, "-colors 16 -compress RLE", "BMP3:"},
        {"bmp_32_bitfields", Format::Bmp, "bmp", &noisy_bmp, "-alpha set", "BMP:"},
        {"tga_rle", Format::Tga, "tga", &blocky_bmp, "-compress RLE", "TGA:"},
        {"jpeg_baseline", Format::Jpeg, "jpg", &noisy_bmp, "-quality 85", "JPEG:"},
        {"jpeg_progressive", Format::Jpeg, "jpg", &blocky_bmp, "-interlace JPEG", "JPEG:"},
        {"jpeg_grey", Format::Jpeg, "jpg", &noisy_bmp, "-colorspace Gray", "JPEG:"},
    };
    for (const Made& m : made) {
        const std::string out = dir / (std::string("seed-") + m.name + "." + m.extension);
        const std::string command = ConvertProgram() + " '" + *m.source + "' " + m.options + " '" +
                                    m.prefix + out + "' 2>&1";
        const auto bytes = std::system(command.c_str()) == 0 ? ReadFile(out) : std::nullopt;
        if (!bytes || bytes->empty()) {
            ADD_FAILURE() << "ImageMagick could not make the seed " << m.name << " (" << command
                          << "); scripts/packages.txt installs it";
            continue;
        }
        seeds.push_back({m.name, m.format, m.extension, *bytes});
    }
    return seeds;
}

std::uint64_t ChosenSeed()
{
    const char* text = std::getenv("DROSSIMARK_E2E_SEED");
    if (!text || !*text)
        return 20251226;
    if (std::string(text) == "random")
        return (std::uint64_t(std::random_device()()) << 32) | std::random_device()();
    return std::strtoull(text, nullptr, 0);
}

// The matching rule never gives the later copies of black (64, 96, ...: 0 and 32 are given)
// nor of the top grey (63, 95, ...: 31 is given).
bool RuleCanGive(std::uint8_t index)
{
    return index <= 32 || (index % 32 != 0 && index % 32 != 31);
}

// Whether a file is a whole 8-bit BMP as the tool writes them: its header, palette and
// padding rebuilt from its own width, height and indices must give the same bytes.
::testing::AssertionResult WellFormedBmp(const std::optional<Bytes>& file, long long end)
{
    if (!file || file->size() < 1078)
        return ::testing::AssertionFailure() << "no file, or shorter than the headers";
    const Bytes& b = *file;
    const std::int32_t w = Le32(b, 18), h = Le32(b, 22);
    if (w < 0 || h < 0 || BmpFileSize(w, h) != static_cast<long long>(b.size()) ||
        static_cast<long long>(b.size()) != end)
        return ::testing::AssertionFailure() << "size " << b.size() << " for " << w << " x " << h
                                             << ", the tool said " << end;
    Bytes indices;
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const std::uint8_t index =
                b[static_cast<std::size_t>(1078 + (h - 1 - y) * RowStride(w) + x)];
            if (!RuleCanGive(index))
                return ::testing::AssertionFailure() << "index " << int(index) << " at " << x
                                                     << ", " << y;
            indices.push_back(index);
        }
    }
    // Rows were read bottom-up; the buffer is top row first.
    Bytes top_first;
    for (int y = 0; y < h; ++y)
        top_first.insert(top_first.end(), indices.begin() + static_cast<long>(h - 1 - y) * w,
                         indices.begin() + static_cast<long>(h - y) * w);
    return SameBytes(file, ExpectedBmpOfIndices(w, h, top_first));
}

using Robustness = ToolTest;

TEST_F(Robustness, MutatedImagesGiveABmpOrTheLoadFailureBoxNeverACrash)
{
    const std::uint64_t seed = ChosenSeed();
    std::cout << "[ seed     ] " << seed << " (DROSSIMARK_E2E_SEED=" << seed << " repeats this run)"
              << std::endl;
    RecordProperty("seed", std::to_string(seed));

    const std::vector<Seed> seeds = MakeSeeds(dir);
    MakeDir(dir / "in");
    MakeDir(dir / "out");

    struct Item {
        std::string input, output, what;
        bool original;
    };
    std::vector<Item> items;
    std::vector<Answer> answers;
    auto add = [&](const Seed& s, const Bytes& bytes, const std::string& what, bool original) {
        const std::string n = std::to_string(items.size());
        const std::string input = dir / ("in/" + n + "-" + s.name + "." + s.extension);
        WriteFile(input, bytes);
        items.push_back({input, dir / ("out/" + n + ".bmp"), s.name + what, original});
        answers.insert(answers.end(), {Ok({items.back().input}), Ok({items.back().output})});
    };

    // The seeds themselves first: each must convert, or its mutants prove little.
    for (const Seed& s : seeds)
        add(s, s.bytes, " (original)", true);
    Random random(seed);
    std::map<std::string, int> skipped;
    for (Format format : {Format::Png, Format::Bmp, Format::Tga, Format::Jpeg}) {
        std::vector<const Seed*> of_format;
        for (const Seed& s : seeds)
            if (s.format == format)
                of_format.push_back(&s);
        for (int i = 0; i < kMutantsPerFormat && !of_format.empty(); ++i) {
            const Seed& s = *of_format[static_cast<std::size_t>(i) % of_format.size()];
            std::string what;
            const Bytes mutant = Mutate(s, random, what);
            if (DeclaredPixels(format, mutant) > kMaxDeclaredPixels) {
                ++skipped[s.name];
                continue;
            }
            add(s, mutant, what, false);
        }
    }

    const RunResult run = RunTool(dir, {.answers = answers, .timeout_seconds = 300});

    EXPECT_EQ(run.status, 0);
    if (run.status != 0) {
        const std::size_t last = run.out.rfind("Reading from ");
        ADD_FAILURE() << "the run ended early, while "
                      << (last == std::string::npos ? std::string("starting")
                                                    : run.out.substr(last, run.out.find('\n', last) - last))
                      << "; DROSSIMARK_E2E_SEED=" << seed << " repeats it";
    }
    // Split standard output at each "Reading from" line: one group per file, in order.
    const Lines out = run.OutLines();
    std::size_t line = 0;
    std::vector<Cycle> cycles;
    int converted = 0, refused = 0;
    for (const Item& item : items) {
        SCOPED_TRACE(item.input + ":" + item.what);
        if (line >= out.size()) {
            ADD_FAILURE() << "no output for this file: the run ended before it";
            break;
        }
        ASSERT_EQ(out[line], "Reading from " + item.input);
        ++line;
        if (line < out.size() && out[line] == "Writing to " + item.output) {
            ASSERT_LT(line + 2, out.size());
            EXPECT_EQ(out[line + 1], "Image starts at :: 1078 (predicted 1078)");
            const std::string& end_line = out[line + 2];
            const long long end = std::atoll(end_line.c_str() + std::strlen("File ends at :: "));
            EXPECT_EQ(end_line, "File ends at :: " + std::to_string(end) + " (predicted " +
                                    std::to_string(end) + ")");
            EXPECT_TRUE(WellFormedBmp(ReadFile(item.output), end));
            cycles.push_back({{item.input}, item.output, {}});
            line += 3;
            ++converted;
        } else {
            EXPECT_FALSE(item.original) << "a seed that Allegro cannot load";
            EXPECT_FALSE(Exists(item.output));
            cycles.push_back({{item.input}, item.output, {logline::LoadFailureBox()}});
            ++refused;
        }
    }
    EXPECT_EQ(line, out.size()) << "standard output goes on past the last file";
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines(cycles));

    std::cout << "[ mutants  ] " << items.size() - seeds.size() << " run; " << converted
              << " files converted, " << refused << " refused with the load-failure box"
              << std::endl;
    for (const auto& [name, count] : skipped)
        std::cout << "[ skipped  ] " << count << " mutants of " << name
                  << " that declare more than " << kMaxDeclaredPixels << " pixels" << std::endl;
}

}  // namespace
}  // namespace e2e
