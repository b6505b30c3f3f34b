/*
 * Checks the BMP writer at two levels. Stream tests go through WriteToMemory, which returns the
 * bytes together with the position lines printed on std::cout, and compare both with expected
 * values worked out by hand or from the palette. File tests use a fixture with its own temporary
 * folder and look at the returned result, the log and what is left on disk, with /dev/full
 * standing for a full disk. The last test hands a written file to ImageMagick, so the layout is
 * also judged by code that shares nothing with the writer.
 */
#include "bmp_writer.h"

#include "palette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Written {
    Bytes bytes;
    std::string log;
};

// `indices` must hold w x h entries, top row first, as the writer expects. Standard output is
// captured only around the write, so the log holds just its two lines.
Written WriteToMemory(std::int32_t w, std::int32_t h, const Bytes& indices)
{
    std::ostringstream out(std::ios_base::out | std::ios_base::binary);
    testing::internal::CaptureStdout();
    WriteIndexedBmpTo(out, w, h, indices.data());
    Written result;
    result.log = testing::internal::GetCapturedStdout();
    // str() returns a new string on each call, so one named copy has to supply both iterators.
    const std::string s = out.str();
    result.bytes.assign(s.begin(), s.end());
    return result;
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios_base::binary);
    // A file that cannot be opened gives an empty vector, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t LE32(const Bytes& b, std::size_t at)
{
    // The top byte is cast first because a byte of 128 or more shifted by 24 would overflow a
    // signed int. Bytes 3A 04 00 00 give 0x043A, 1082.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Actual and predicted positions are separate since they part on failure: tellp() gives -1 on a
// failed stream, while the prediction comes from the size alone. The start is always predicted as
// 14 + 40 + 256 x 4 = 1078.
std::string PositionLines(long start, long end, long predicted_end)
{
    return "Image starts at :: " + std::to_string(start) + " (predicted 1078)\n" +
           "File ends at :: " + std::to_string(end) + " (predicted " +
           std::to_string(predicted_end) + ")\n";
}

// A fresh folder per test in the temporary folder (TMPDIR when set), removed afterwards.
class BmpFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto base = std::filesystem::temp_directory_path();
        std::string name = (base / "bmp_writer_test_XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer. If
        // it fails, the assertion returns before dir_ is set.
        ASSERT_NE(mkdtemp(name.data()), nullptr) << name;
        dir_ = name;
    }
    void TearDown() override
    {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ignored;
        // GoogleTest calls TearDown even after a fatal failure in SetUp, and then there is no
        // folder to remove.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace

TEST(WriteLE, LeastSignificantByteFirst)
{
    std::ostringstream out;
    WriteLE16(out, 0x12345678);  // only the low 16 bits
    WriteLE32(out, 0x0A0B0C0D);
    // A negative value is written as its two's complement bits: -2 is 0xFFFFFFFE.
    WriteLE32(out, -2);
    EXPECT_EQ(out.str(), std::string("\x78\x56\x0D\x0C\x0B\x0A\xFE\xFF\xFF\xFF", 10));
}

TEST(WriteIndexedBmpTo, OnePixelHeaderByteForByte)
{
    const Written w = WriteToMemory(1, 1, {5});
    // The 14-byte file header, then the 40-byte information header. Size 3A 04 is 1082, pixel
    // offset 36 04 is 1078, and resolution 23 0B is 2851. The pixel data size is 4, not 1, because
    // the single pixel's row is padded.
    const Bytes header = {
        0x42, 0x4D, 0x3A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x04, 0x00, 0x00,
        0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x23, 0x0B, 0x00, 0x00,
        0x23, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    ASSERT_EQ(w.bytes.size(), 1082u);
    EXPECT_EQ(Bytes(w.bytes.begin(), w.bytes.begin() + 54), header);
    EXPECT_EQ(Bytes(w.bytes.end() - 4, w.bytes.end()), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(w.log, PositionLines(1078, 1082, 1082));
}

TEST(WriteIndexedBmpTo, ColourTableIsThePaletteBlueFirst)
{
    const Written w = WriteToMemory(1, 1, {0});
    // Literal colours, so that a changed palette fails here; the loop further down compares with
    // FixedPalette itself and would follow such a change. Entry i lies at 54 + 4 x i, so offset
    // 242 is entry 47 and 1074 is entry 255.
    const struct {
        std::size_t offset;
        Bytes entry;
    } cases[] = {
        {54, {0x00, 0x00, 0x00, 0}},   {58, {0x08, 0x08, 0x08, 0}},  {242, {0x00, 0xFC, 0x00, 0}},
        {370, {0x30, 0x64, 0x8C, 0}},  {498, {0xFF, 0x00, 0x00, 0}}, {626, {0x00, 0x00, 0xFC, 0}},
        {1074, {0xFC, 0xFC, 0xFC, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(w.bytes.begin() + c.offset, w.bytes.begin() + c.offset + 4), c.entry)
            << "offset " << c.offset;
    for (int i = 0; i < 256; ++i) {
        const std::size_t at = 54 + 4 * i;
        EXPECT_EQ(Bytes(w.bytes.begin() + at, w.bytes.begin() + at + 4),
                  (Bytes{FixedPalette[i][2], FixedPalette[i][1], FixedPalette[i][0], 0}))
            << "entry " << i;
    }
}

TEST(WriteIndexedBmpTo, RowsBottomUpPaddedToFourBytes)
{
    // Widths 3, 4, 5 and 2 need 1, 0, 3 and 2 padding bytes. With no rows or no columns the file
    // is just headers and colour table, 1078 bytes.
    const struct {
        std::int32_t w, h;
        Bytes indices;
        Bytes pixels;  // what follows the colour table
    } cases[] = {
        {3, 2, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 0, 1, 2, 3, 0}},
        {4, 1, {9, 8, 7, 6}, {9, 8, 7, 6}},
        {5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
        {2, 3, {10, 13, 0, 255, 26, 10}, {26, 10, 0, 0, 0, 255, 0, 0, 10, 13, 0, 0}},
        {3, 0, {}, {}},
        {0, 3, {}, {}},
    };
    for (const auto& c : cases) {
        const Written w = WriteToMemory(c.w, c.h, c.indices);
        const long size = 1078 + static_cast<long>(c.pixels.size());
        // Fatal, because the checks below index into the bytes and need the full length.
        ASSERT_EQ(w.bytes.size(), static_cast<std::size_t>(size)) << c.w << "x" << c.h;
        EXPECT_EQ(Bytes(w.bytes.begin() + 1078, w.bytes.end()), c.pixels) << c.w << "x" << c.h;
        EXPECT_EQ(LE32(w.bytes, 2), size) << "file size field";
        EXPECT_EQ(LE32(w.bytes, 18), static_cast<std::uint32_t>(c.w)) << "width field";
        EXPECT_EQ(LE32(w.bytes, 22), static_cast<std::uint32_t>(c.h)) << "height field";
        EXPECT_EQ(LE32(w.bytes, 34), c.pixels.size()) << "pixel data size field";
        EXPECT_EQ(w.log, PositionLines(1078, size, size)) << c.w << "x" << c.h;
    }
}

TEST(WriteIndexedBmpTo, EveryIndexValueReachesTheStreamUnchanged)
{
    Bytes indices(256);
    for (int i = 0; i < 256; ++i)
        indices[i] = static_cast<std::uint8_t>(i);
    // 256 is a multiple of 4, so no padding follows and the pixel data must equal the indices
    // exactly.
    const Written w = WriteToMemory(256, 1, indices);
    EXPECT_EQ(Bytes(w.bytes.begin() + 1078, w.bytes.end()), indices);
}

TEST(FitsIndexedBmp, FileSizeMustFitSigned32Bits)
{
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    // 65536 x 32767 gives 2,147,419,190 bytes with the headers and fits; one more row makes the
    // pixels alone 2,147,483,648, one past the limit. The sizes with `max` would overflow if the
    // sum were done in 32 bits.
    const struct {
        std::int32_t w, h;
        bool fits;
    } cases[] = {
        {0, 0, true},
        {4096, 4096, true},
        {2147482568, 1, true},   // 1078 + stride is exactly the largest multiple of 4 that fits
        {2147482569, 1, false},  // its stride takes the file past 2,147,483,647 bytes
        {max, 1, false},
        {1, max, false},
        {65536, 32767, true},
        {65536, 32768, false},
        {max, max, false},
        {-1, 1, false},
        {1, -1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitsIndexedBmp(c.w, c.h), c.fits) << c.w << "x" << c.h;
}

TEST_F(BmpFileTest, WritesAWholeFileAndReplacesAnOldOne)
{
    // The old file is longer than the 1086 bytes to come, so any of it left over would show in the
    // comparison.
    const std::string path = Path("out.bmp");
    { std::ofstream(path) << std::string(5000, 'x'); }
    const Bytes indices = {1, 2, 3, 4, 5, 6};
    // Done before the capture below starts, since WriteToMemory captures standard output itself
    // and GoogleTest allows one capture at a time.
    const Written expected = WriteToMemory(3, 2, indices);

    testing::internal::CaptureStdout();
    EXPECT_EQ(WriteIndexedBmp(3, 2, indices.data(), path.c_str()), BmpWriteResult::Written);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), PositionLines(1078, 1086, 1086));
    EXPECT_EQ(ReadFile(path), expected.bytes);
}

TEST_F(BmpFileTest, FailuresAreReportedAndLeaveNoFileBehind)
{
    // When the open fails, the stream has failed from the start and both positions read -1. The
    // predicted end is still 1078 + 2 x 4 = 1086.
    const struct {
        const char* name;
        std::string path;
        std::string log;
    } cases[] = {
        {"missing folder", Path("missing/out.bmp"), PositionLines(-1, -1, 1086)},
        {"path is a folder", dir_, PositionLines(-1, -1, 1086)},
        // The bytes fit the stream's buffer, so the full disk shows only when it is flushed.
        {"full disk", "/dev/full", PositionLines(1078, 1086, 1086)},
    };
    const Bytes indices = {1, 2, 3, 4, 5, 6};
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(WriteIndexedBmp(3, 2, indices.data(), c.path.c_str()), BmpWriteResult::Failed)
            << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log) << c.name;
    }
    // The writer must not create the folder it was pointed at.
    EXPECT_NE(access(Path("missing").c_str(), F_OK), 0);
}

TEST_F(BmpFileTest, FullDiskPartWayShowsInThePositionLine)
{
    // Larger than any stream buffer, so the failure comes while the rows are written.
    const Bytes indices(1 << 20, 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(WriteIndexedBmp(1024, 1024, indices.data(), "/dev/full"), BmpWriteResult::Failed);
    const std::string log = testing::internal::GetCapturedStdout();
    // 1078 + 1024 x 1024 = 1049654. Only the end line is checked, as the position at the start of
    // the pixels could depend on how much the stream buffers.
    EXPECT_NE(log.find("File ends at :: -1 (predicted 1049654)\n"), std::string::npos) << log;
}

TEST_F(BmpFileTest, TooLargeIsRefusedBeforeAnythingIsOpened)
{
    // Opening for output would empty an existing file, so its surviving content shows that the
    // refusal came before the open. The second path checks that no new file appears either.
    const std::string path = Path("old.bmp");
    { std::ofstream(path) << "old content"; }
    testing::internal::CaptureStdout();
    // The buffer is never read: the refusal comes first.
    EXPECT_EQ(WriteIndexedBmp(65536, 32768, nullptr, path.c_str()), BmpWriteResult::TooLarge);
    EXPECT_EQ(WriteIndexedBmp(65536, 32768, nullptr, Path("new.bmp").c_str()),
              BmpWriteResult::TooLarge);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const Bytes old = ReadFile(path);
    EXPECT_EQ(std::string(old.begin(), old.end()), "old content");
    EXPECT_NE(access(Path("new.bmp").c_str(), F_OK), 0);
}

TEST_F(BmpFileTest, AnIndependentReaderSeesAn8BitPaletteImage)
{
    // 5 x 3, so every row is padded; each pixel a different entry.
    Bytes indices;
    // Values 0, 17, 34 up to 238, all distinct, so swapped pixels or rows would be noticed.
    for (int i = 0; i < 15; ++i)
        indices.push_back(static_cast<std::uint8_t>(i * 17));
    const std::string path = Path("read back.bmp");
    testing::internal::CaptureStdout();
    ASSERT_EQ(WriteIndexedBmp(5, 3, indices.data(), path.c_str()), BmpWriteResult::Written);
    testing::internal::GetCapturedStdout();

    const std::string info = Path("info.txt");
    // identify writes one line of five words. convert then prints the image as plain-text PPM,
    // tail drops its three header lines, and tr and grep leave one number per line, 45 in all. The
    // quotes are needed for the space in the file name.
    const std::string cmd = "identify -format '%m %w %h %z %[type]\\n' '" + path + "' > '" +
                            info + "' && convert '" + path +
                            "' -depth 8 -compress none PPM:- | tail -n +4 | tr -s ' \\n' '\\n' "
                            "| grep -v '^$' >> '" + info + "'";
    // The status is that of the last command run: identify if it fails, otherwise the final grep,
    // which fails when no numbers come through.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "ImageMagick must be installed";
    std::ifstream in(info);
    std::string format, type;
    int w = 0, h = 0, depth = 0;
    in >> format >> w >> h >> depth >> type;
    EXPECT_EQ(format, "BMP3");
    EXPECT_EQ((std::vector<int>{w, h, depth}), (std::vector<int>{5, 3, 8}));
    EXPECT_EQ(type, "Palette");
    for (int i = 0; i < 15; ++i) {
        // If the numbers run out, the reads leave -1, which no palette entry can match.
        int r = -1, g = -1, b = -1;
        in >> r >> g >> b;
        // PPM lists the top row first, like `indices`, so pixel i compares directly although the
        // BMP stores its rows bottom-up.
        const auto* entry = FixedPalette[indices[i]];
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{entry[0], entry[1], entry[2]}))
            << "pixel " << i;
    }
    // The pixels above touch only 15 entries, so the size of the colour table needs its own check.
    EXPECT_EQ(std::system(("identify -verbose '" + path + "' | grep -q 'Colormap entries: 256'")
                              .c_str()),
              0)
        << "all 256 palette entries in the colour table";
}
