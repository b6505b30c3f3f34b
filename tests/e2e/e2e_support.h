#pragma once

// What the end-to-end tests share: a scratch folder, fixture images written by the tests
// themselves, the BMP the tool should write (built here, not by the tool's writer), and a run
// of the real drossimark binary with the dialog stand-in preloaded.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// ---- files ------------------------------------------------------------------------------

// A fresh folder under the system's temporary folder, removed at the end unless the test failed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, const std::string& text);
std::optional<Bytes> ReadFile(const std::string& path);
bool Exists(const std::string& path);

// Equal bytes, or a message naming the sizes and the first offset that differs.
::testing::AssertionResult SameBytes(const std::optional<Bytes>& actual, const Bytes& expected);
void MakeDir(const std::string& path, unsigned mode = 0755);

// A small seeded generator (splitmix64), the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next();
    // A number from 0 to n - 1 (n > 0).
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

private:
    std::uint64_t state_;
};

// ---- images -----------------------------------------------------------------------------

struct Rgb {
    std::uint8_t r, g, b;
};

// Pixels row by row, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
};

// An image whose first pixels are colours the matching rule treats specially, the rest drawn
// from a fixed seed.
Image TestImage(int width, int height, std::uint32_t seed = 1);

// The CRC-32 of PNG chunks.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

Bytes EncodeBmp24(const Image& image);
Bytes EncodePng(const Image& image, bool with_alpha = false);
Bytes EncodeTga(const Image& image, bool top_left_origin);

// ---- what the tool should write ---------------------------------------------------------

using Palette = std::vector<Rgb>;

// The 256 entries computed from the palette's ramp rule.
const Palette& RulePalette();

// The colour-matching rule, computed independently of the tool: 0 for exact black, else the
// lowest index from 1 whose weighted distance has the smallest integer part.
std::uint8_t IndexByRule(Rgb colour);

// The 8-bit BMP bytes for an image, laid out field by field.
Bytes ExpectedBmp(const Image& image);
Bytes ExpectedBmpOfIndices(int width, int height, const Bytes& indices_top_first);

int RowStride(int width);
long long BmpFileSize(int width, int height);

// The four standard output lines of a conversion that wrote its file.
Lines ConversionLines(const std::string& in, const std::string& out, int width, int height);
// The same when the output could not even be opened: the positions are -1.
Lines UnopenedWriteLines(const std::string& in, const std::string& out, int width, int height);

// ---- the stand-in's log ----------------------------------------------------------------

// One logged call: its name and its key=value fields; a null pointer's value is nullopt.
struct LogEntry {
    std::string raw;
    std::string call;
    std::map<std::string, std::optional<std::string>> fields;

    bool IsNull(const std::string& key) const;
    std::string Str(const std::string& key) const;  // "<null>" or "<missing>" when not a string
};

LogEntry ParseLogLine(const std::string& line);

// The raw log lines the stand-in writes, for tables of expected calls.
namespace logline {
std::string Quoted(const std::string& text);
std::string CreateOpen(int dialog);
std::string CreateSave(int dialog);
std::string CreateFailed(const std::string& title, const std::string& patterns, int mode);
std::string Show(int dialog, bool ok, int paths);
std::string Count(int dialog, int count);
std::string Path(int dialog, int index, const std::string& path);
std::string Destroy(int dialog);
std::string Box(const std::string& title, const std::string& heading, const std::string& text);
std::string LoadFailureBox();
std::string WriteFailureBox();
std::string TooLargeBox();
std::string StartupBox(const std::string& step);
}  // namespace logline

// The dialog and message-box lines of a whole run that converts `cycles`: each cycle is the open
// dialog's paths, the one output, and the box lines (in order) its conversions show; after the
// last cycle the next open dialog is cancelled.
struct Cycle {
    Lines inputs;
    std::string output;
    Lines boxes;
};
Lines ExpectedDialogLines(const std::vector<Cycle>& cycles);

// ---- running the tool -------------------------------------------------------------------

// One answer line: "ok" with paths, or "cancel".
struct Answer {
    bool ok;
    Lines paths;
};
Answer Ok(Lines paths = {});
Answer Cancel();

struct RunOptions {
    std::vector<Answer> answers;
    Lines args;                  // command-line arguments after the program name
    std::string fail;            // DROSSIMARK_STANDIN_FAIL
    std::string bitmap_size;     // DROSSIMARK_STANDIN_BITMAP_SIZE
    bool as_unprivileged = false;  // run as `nobody` (only when the tests run as root)
    int timeout_seconds = 60;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
    std::vector<LogEntry> log;

    Lines OutLines() const;
    // Raw log lines of the dialog and message-box calls, in order.
    Lines DialogLines() const;
    // Raw log lines whose call is `call`.
    Lines CallLines(const std::string& call) const;
};

// Runs the real binary with the stand-in preloaded, in `dir`. Adds a test failure when the
// process crashed, timed out or printed a sanitizer report.
RunResult RunTool(const TempDir& dir, const RunOptions& options);

// True when an unprivileged run is possible (the tests run as root and `nobody` exists), or the
// tests already run as an ordinary user; else explains why not.
bool CanRunUnprivileged(std::string& why);

bool SanitizerBuild();

// The base of every end-to-end test: a scratch folder, and a failure at once when there is no X
// display (without one al_install_mouse fails and every run would end at start-up).
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;

    TempDir dir;
};

}  // namespace e2e
