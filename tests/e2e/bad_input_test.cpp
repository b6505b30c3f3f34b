// Bad inputs and faults, each run through the real binary between two good conversions of the
// same run: no crash, the right box, the standard output of each cycle, the loop going on to the
// later good conversion, status 0, and the earlier output left as it was.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace e2e {
namespace {

using namespace logline;

// What one row puts between the two good conversions, and what it must give.
struct Case {
    std::string input;
    std::string output;
    Lines out_lines;                    // the row's standard output
    std::string box;                    // the box it shows, or empty for none
    std::optional<Bytes> output_bytes;  // what the output must hold afterwards, if anything
    bool output_absent = false;         // no regular file may be at the output path afterwards
};

struct BadInput {
    const char* name;
    std::function<Case(const TempDir&)> make;
    bool as_unprivileged = false;  // the row's fault is a permission (the run is as `nobody`)
};

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// An image that cannot be loaded: the reading line, the load-failure box, no output.
Case Unloadable(const TempDir& dir, const std::string& input)
{
    return {input, dir / "row.bmp", {"Reading from " + input}, LoadFailureBox(), std::nullopt, true};
}

Case UnloadableFile(const TempDir& dir, const std::string& name, const Bytes& content)
{
    WriteFile(dir / name, content);
    return Unloadable(dir, dir / name);
}

// A loadable 6 x 2 image written to an output that fails.
constexpr int kRowWidth = 6, kRowHeight = 2;

Case WriteFault(const TempDir& dir, const std::string& output, bool opens)
{
    const std::string input = dir / "row.bmp";
    WriteFile(input, EncodeBmp24(TestImage(kRowWidth, kRowHeight, 43)));
    return {input, output,
            opens ? ConversionLines(input, output, kRowWidth, kRowHeight)
                  : UnopenedWriteLines(input, output, kRowWidth, kRowHeight),
            WriteFailureBox(), std::nullopt, !opens};
}

// A good conversion with unusual paths.
Case Converts(const std::string& input, const std::string& output, const Image& image)
{
    return {input, output, ConversionLines(input, output, image.width, image.height), "",
            ExpectedBmp(image)};
}

Bytes PngDeclaring(std::uint32_t width, std::uint32_t height)
{
    // A valid IHDR for a huge image, then one tiny valid IDAT: 1 x 1 worth of data.
    Bytes png = EncodePng(Image{1, 1, {{16, 32, 48}}});
    // Width and height sit at offsets 16 and 20; the IHDR's CRC at 29 must be made anew.
    for (int i = 0; i < 4; ++i) {
        png[static_cast<std::size_t>(16 + i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[static_cast<std::size_t>(20 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    const std::uint32_t crc = Crc32(png.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        png[static_cast<std::size_t>(29 + i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

const BadInput kBadInputs[] = {
    {"empty_file_named_png",
     [](const TempDir& d) { return UnloadableFile(d, "empty.png", {}); }},
    {"truncated_png",
     [](const TempDir& d) {
         Bytes png = EncodePng(TestImage(8, 8, 44));
         png.resize(png.size() / 2);  // cut inside the image data
         return UnloadableFile(d, "truncated.png", png);
     }},
    {"png_declaring_100000_by_100000",
     [](const TempDir& d) { return UnloadableFile(d, "huge.png", PngDeclaring(100000, 100000)); }},
    {"text_file_named_bmp",
     [](const TempDir& d) {
         return UnloadableFile(d, "letter.bmp", Text("Dear reader,\nthis is no bitmap.\n"));
     }},
    {"directory_as_input",
     [](const TempDir& d) {
         MakeDir(d / "photos");
         return Unloadable(d, d / "photos");
     }},
    {"directory_named_png_as_input",
     [](const TempDir& d) {
         MakeDir(d / "album.png");
         return Unloadable(d, d / "album.png");
     }},
    {"input_that_no_longer_exists",
     [](const TempDir& d) { return Unloadable(d, d / "gone.png"); }},
    {"output_into_missing_folder",
     [](const TempDir& d) { return WriteFault(d, d / "no such folder/out.bmp", false); }},
    {"output_into_folder_not_writable",
     [](const TempDir& d) {
         MakeDir(d / "locked", 0555);
         return WriteFault(d, d / "locked/out.bmp", false);
     },
     true},
    {"output_path_is_a_folder",
     [](const TempDir& d) {
         MakeDir(d / "folder.bmp");
         return WriteFault(d, d / "folder.bmp", false);
     }},
    {"output_to_dev_full",
     [](const TempDir& d) { return WriteFault(d, "/dev/full", true); }},
    {"output_path_equal_to_input_path",
     [](const TempDir& d) {
         const Image image = TestImage(7, 3, 45);
         WriteFile(d / "self.bmp", EncodeBmp24(image));
         return Converts(d / "self.bmp", d / "self.bmp", image);
     }},
    {"paths_with_spaces_and_non_ascii_letters",
     [](const TempDir& d) {
         const Image image = TestImage(5, 5, 46);
         MakeDir(d / "Mein Ordner \xC3\xA4\xC3\xB6\xC3\xBC");
         MakeDir(d / "Zielordner \xC3\xA9 \xE5\xA4\x89\xE6\x8F\x9B");
         const std::string in = d / "Mein Ordner \xC3\xA4\xC3\xB6\xC3\xBC/Bild \xC3\x9Cn\xC3\xAF "
                                    "\xE7\x94\xBB\xE5\x83\x8F.png";
         WriteFile(in, EncodePng(image));
         return Converts(in, d / "Zielordner \xC3\xA9 \xE5\xA4\x89\xE6\x8F\x9B/r\xC3\xA9sultat "
                                 "\xC3\xB1.bmp",
                         image);
     }},
    {"output_name_without_extension",
     [](const TempDir& d) {
         const Image image = TestImage(3, 1, 47);
         WriteFile(d / "plain.tga", EncodeTga(image, true));
         return Converts(d / "plain.tga", d / "result", image);
     }},
};

class BadInputTable : public ToolTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTable, NoCrashRightBoxLoopGoesOnEarlierOutputUntouched)
{
    const BadInput& row = GetParam();
    std::string why;
    if (row.as_unprivileged && !CanRunUnprivileged(why))
        GTEST_SKIP() << why;

    // The good conversions write into a folder that an unprivileged run can write too.
    MakeDir(dir / "good", 0777);
    const Image before = TestImage(5, 3, 41), after = TestImage(3, 4, 42);
    const std::string before_in = dir / "before.png", before_out = dir / "good/before.bmp";
    const std::string after_in = dir / "after.bmp", after_out = dir / "good/after.bmp";
    WriteFile(before_in, EncodePng(before));
    WriteFile(after_in, EncodeBmp24(after));
    const Case row_case = row.make(dir);

    const RunResult run = RunTool(
        dir, {.answers = {Ok({before_in}), Ok({before_out}), Ok({row_case.input}),
                          Ok({row_case.output}), Ok({after_in}), Ok({after_out})},
              .as_unprivileged = row.as_unprivileged});

    EXPECT_EQ(run.status, 0);
    Lines expected_out = ConversionLines(before_in, before_out, 5, 3);
    expected_out.insert(expected_out.end(), row_case.out_lines.begin(), row_case.out_lines.end());
    for (const std::string& line : ConversionLines(after_in, after_out, 3, 4))
        expected_out.push_back(line);
    EXPECT_EQ(run.OutLines(), expected_out);
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{before_in}, before_out, {}},
                                                      {{row_case.input}, row_case.output,
                                                       {row_case.box}},
                                                      {{after_in}, after_out, {}}}));

    EXPECT_TRUE(SameBytes(ReadFile(before_out), ExpectedBmp(before))) << "the earlier output";
    EXPECT_TRUE(SameBytes(ReadFile(after_out), ExpectedBmp(after))) << "the later output";
    if (row_case.output_bytes) {
        EXPECT_TRUE(SameBytes(ReadFile(row_case.output), *row_case.output_bytes))
            << "the row's output";
    }
    if (row_case.output_absent) {
        struct stat info;
        EXPECT_FALSE(stat(row_case.output.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            << row_case.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInputTable, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

using SelfConversion = ToolTest;

TEST_F(SelfConversion, ConvertedBmpConvertedOntoItselfTwice)
{
    const Image image = TestImage(9, 4, 48);
    const std::string path = dir / "twice.bmp";
    WriteFile(path, EncodeBmp24(image));

    const RunResult run = RunTool(dir, {.answers = {Ok({path}), Ok({path}), Ok({path}), Ok({path})}});

    EXPECT_EQ(run.status, 0);
    Lines expected = ConversionLines(path, path, 9, 4);
    for (const std::string& line : ConversionLines(path, path, 9, 4))
        expected.push_back(line);
    EXPECT_EQ(run.OutLines(), expected);
    // The second pass reads the palette colours of the first: mostly the same indices, but 32,
    // chosen for near-black, is exact black when read back and becomes 0.
    Image first_pass{image.width, image.height, {}};
    for (const Rgb& pixel : image.pixels)
        first_pass.pixels.push_back(RulePalette()[IndexByRule(pixel)]);
    EXPECT_TRUE(SameBytes(ReadFile(path), ExpectedBmp(first_pass)));
}

}  // namespace
}  // namespace e2e
