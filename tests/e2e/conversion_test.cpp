// Whole conversions through the real binary: the BMP it writes, byte for byte against the bytes
// built here, its standard output, and what it does when writing or allocating fails.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace e2e {
namespace {

using namespace logline;

using Conversion = ToolTest;

// ---- a full conversion -----------------------------------------------------------------------

struct Fixture {
    const char* name;
    const char* extension;
    // Takes an image and nothing more. Encoders with a further parameter need the wrappers below,
    // because default arguments do not carry over into a std::function.
    std::function<Bytes(const Image&)> encode;
    int width;
    int height;
};

class ConvertsFixture : public Conversion, public ::testing::WithParamInterface<Fixture> {};

// Runs one conversion end to end: encode a generated image, answer the open and then the save
// dialog, and compare the results. ExpectedBmp works from the pixels alone, so the input format
// must make no difference to the output.
TEST_P(ConvertsFixture, WritesTheExpectedBmp)
{
    const Fixture& row = GetParam();
    const Image image = TestImage(row.width, row.height, 7);
    const std::string in = dir / (std::string("in.") + row.extension);
    const std::string out = dir / "out.bmp";
    WriteFile(in, row.encode(image));

    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Ok({out})}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.OutLines(), ConversionLines(in, out, row.width, row.height));
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{in}, out, {}}}));
    EXPECT_TRUE(SameBytes(ReadFile(out), ExpectedBmp(image)));
}

Bytes Png(const Image& image) { return EncodePng(image); }
Bytes PngWithOpaqueAlpha(const Image& image) { return EncodePng(image, true); }
Bytes Bmp(const Image& image) { return EncodeBmp24(image); }
Bytes TgaTopLeft(const Image& image) { return EncodeTga(image, true); }
Bytes TgaBottomLeft(const Image& image) { return EncodeTga(image, false); }

// Output rows are padded to 4 bytes: width 5 needs 3 more, width 4 none. The two TGA rows store
// their lines in opposite orders, yet both must come out upright.
const Fixture kFixtures[] = {
    {"bmp_5x3_padded", "bmp", Bmp, 5, 3},
    {"bmp_1x1", "bmp", Bmp, 1, 1},
    {"bmp_4x1_no_padding", "bmp", Bmp, 4, 1},
    {"bmp_13x11", "bmp", Bmp, 13, 11},
    {"png_7x2", "png", Png, 7, 2},
    {"png_3x5", "png", Png, 3, 5},
    {"png_rgba_opaque_6x4", "png", PngWithOpaqueAlpha, 6, 4},
    {"tga_top_left_3x4", "tga", TgaTopLeft, 3, 4},
    {"tga_bottom_left_9x2", "tga", TgaBottomLeft, 9, 2},
    {"uppercase_extension_PNG_2x2", "PNG", Png, 2, 2},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ConvertsFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Conversion, ReplacesALongerFileThatWasThere)
{
    const Image image = TestImage(2, 1, 3);
    const std::string in = dir / "in.png", out = dir / "out.bmp";
    WriteFile(in, EncodePng(image));
    // The new file has 1078 + 4 = 1082 bytes, so without truncation old 0xAB bytes would follow
    // it.
    WriteFile(out, Bytes(5000, 0xAB));

    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Ok({out})}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.OutLines(), ConversionLines(in, out, 2, 1));
    EXPECT_TRUE(SameBytes(ReadFile(out), ExpectedBmp(image)));
}

// The size that the tool reads can be set by the stand-in; the real image is 3 x 2.
struct DeclaredSize {
    const char* name;
    // Width and height as decimal text: "0x5" is width 0 and height 5, not a hexadecimal number.
    // The two ints below repeat it for the expected results and must agree with it.
    const char* size;
    int width;
    int height;
};

class ZeroSize : public Conversion, public ::testing::WithParamInterface<DeclaredSize> {};

TEST_P(ZeroSize, WritesHeadersAndPaletteOnly)
{
    const DeclaredSize& row = GetParam();
    const std::string in = dir / "in.png", out = dir / "out.bmp";
    WriteFile(in, EncodePng(TestImage(3, 2)));

    const RunResult run =
        RunTool(dir, {.answers = {Ok({in}), Ok({out})}, .bitmap_size = row.size});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.OutLines(), ConversionLines(in, out, row.width, row.height));
    // No indices are passed because a zero side leaves no pixels. The file is 1078 bytes long, and
    // its header still carries the other side, 5 or 7.
    EXPECT_TRUE(SameBytes(ReadFile(out), ExpectedBmpOfIndices(row.width, row.height, {})));
}

const DeclaredSize kZeroSizes[] = {
    {"width_0", "0x5", 0, 5},
    {"height_0", "7x0", 7, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, ZeroSize, ::testing::ValuesIn(kZeroSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- faults ---------------------------------------------------------------------------------

TEST_F(Conversion, AllocationFailureEscapesTheLoopWithStatusTen)
{
    if (SanitizerBuild())
        GTEST_SKIP() << "AddressSanitizer's operator new reports an out-of-memory error and ends "
                        "the process instead of throwing std::bad_alloc, so the trap cannot be "
                        "reached in this build";
    const std::string in = dir / "in.png", out = dir / "out.bmp";
    WriteFile(in, EncodePng(TestImage(3, 2)));

    // Even at one byte per pixel this asks for 4 * 10^18 bytes, which is below 2^63 but far beyond
    // what can be allocated. The second pair of answers would serve another cycle, so their
    // absence from the dialog lines shows that the loop was left.
    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Ok({out}), Ok({in}), Ok({out})},
                                        .bitmap_size = "2000000000x2000000000"});

    EXPECT_EQ(run.status, 10);
    // The type name is the mangled form that typeid gives with GCC and Clang: St for std, then the
    // length 9 and the name.
    EXPECT_EQ(run.OutLines(), (Lines{"Reading from " + in, "Uncaught standard exception",
                                     "St9bad_alloc: std::bad_alloc"}));
    // Both dialogs are released on the way out, the save dialog first; no further cycle.
    EXPECT_EQ(run.DialogLines(),
              (Lines{CreateOpen(1), Show(1, true, 1), Count(1, 1), CreateSave(2), Show(2, true, 1),
                     Count(2, 1), Path(2, 0, out), Path(1, 0, in), Destroy(2), Destroy(1)}));
    EXPECT_EQ(run.CallLines("al_get_bitmap_width"),
              (Lines{"al_get_bitmap_width\tanswer=2000000000\tsource=standin"}));
    EXPECT_FALSE(Exists(out));
}

TEST_F(Conversion, SizeTheWriterRefusesShowsTheTooLargeBox)
{
    // A real image over the format's 2 GiB limit would need a buffer of more than 2 GiB and
    // 2^31 pixel reads. The writer refuses a negative size through the same road, and a width
    // of -1 costs nothing: no pixel is read and no buffer is filled.
    const std::string in = dir / "in.png", out = dir / "out.bmp";
    WriteFile(in, EncodePng(TestImage(3, 2)));

    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Ok({out})}, .bitmap_size = "-1x1"});

    EXPECT_EQ(run.status, 0);
    // The refusal comes after the writing line but before the file is opened, so no position lines
    // follow.
    EXPECT_EQ(run.OutLines(), (Lines{"Reading from " + in, "Writing to " + out}));
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{in}, out, {TooLargeBox()}}}));
    EXPECT_FALSE(Exists(out));
}

// A write that fails shows the write-failure box, and the loop goes on.
struct WriteFault {
    const char* name;
    // A function, because the path depends on the test's temporary folder and the call may first
    // have to create the obstacle.
    std::function<std::string(const TempDir&)> output;  // the output path, after any set-up
    // Also selects the expected log: the lines of a good conversion, or those of a file that was
    // not opened.
    bool opens;            // the file opens, so the positions are real; it fails later
    // Root is not held back by permission bits, so for root a read-only folder would not make the
    // write fail.
    bool as_unprivileged;  // run as `nobody` when the tests run as root
};

class WriteFails : public Conversion, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(WriteFails, ShowsTheWriteFailureBoxAndGoesOn)
{
    const WriteFault& row = GetParam();
    std::string why;
    if (row.as_unprivileged && !CanRunUnprivileged(why))
        GTEST_SKIP() << why;
    const Image image = TestImage(5, 2);
    const std::string in = dir / "in.bmp";
    WriteFile(in, EncodeBmp24(image));
    // Called before the run, since it may create the folder that causes the fault.
    const std::string out = row.output(dir);

    const RunResult run = RunTool(
        dir, {.answers = {Ok({in}), Ok({out})}, .as_unprivileged = row.as_unprivileged});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.OutLines(),
              row.opens ? ConversionLines(in, out, 5, 2) : UnopenedWriteLines(in, out, 5, 2));
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{in}, out, {WriteFailureBox()}}}));
    // One row's path is an existing folder, so a plain existence check would fail there; only a
    // regular file counts as output left behind. When the file opens, the path is a device that
    // stays in place.
    if (!row.opens) {
        struct stat info;
        EXPECT_FALSE(stat(out.c_str(), &info) == 0 && S_ISREG(info.st_mode)) << out;
    }
}

const WriteFault kWriteFaults[] = {
    {"missing_folder", [](const TempDir& d) { return d / "missing/out.bmp"; }, false, false},
    {"path_is_a_folder",
     [](const TempDir& d) {
         MakeDir(d / "folder.bmp");
         return d / "folder.bmp";
     },
     false, false},
    {"device_full", [](const TempDir&) { return std::string("/dev/full"); }, true, false},
    {"folder_not_writable",
     [](const TempDir& d) {
         // Everyone may list and enter this folder but nobody may write to it, so creating a file
         // in it fails for an unprivileged user.
         MakeDir(d / "locked", 0555);
         return d / "locked/out.bmp";
     },
     false, true},
};

INSTANTIATE_TEST_SUITE_P(Table, WriteFails, ::testing::ValuesIn(kWriteFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- images that cannot be loaded ------------------------------------------------------------

struct Unloadable {
    const char* name;
    const char* file_name;
    Bytes content;
};

class LoadFails : public Conversion, public ::testing::WithParamInterface<Unloadable> {};

// The cycle takes a save path even though nothing is written, so two answers are needed. Standard
// output stops after the reading line, the box reports the failure, and the status is still 0.
TEST_P(LoadFails, ShowsTheLoadFailureBoxAndGoesOn)
{
    const std::string in = dir / GetParam().file_name, out = dir / "out.bmp";
    WriteFile(in, GetParam().content);

    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Ok({out})}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.OutLines(), (Lines{"Reading from " + in}));
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{in}, out, {LoadFailureBox()}}}));
    EXPECT_FALSE(Exists(out));
}

Bytes Text(const char* text)
{
    // Stops before the terminating null, so the file holds just the text.
    return Bytes(text, text + std::char_traits<char>::length(text));
}

// The text_named_bmp row begins with BM, the signature of a BMP file, so it gets past a check of
// the first two bytes and has to fail on what follows.
const Unloadable kUnloadables[] = {
    {"empty_png", "empty.png", {}},
    {"text_named_png", "notes.png", Text("These are notes, not a picture.\n")},
    {"text_named_bmp", "notes.bmp", Text("BM but only text after that\n")},
    {"unknown_extension", "picture.xyz", Text("plain text in a file of no known kind\n")},
};

INSTANTIATE_TEST_SUITE_P(Table, LoadFails, ::testing::ValuesIn(kUnloadables),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
