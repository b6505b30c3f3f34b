#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of environ to the program; RunTool walks it to build the child's
// environment.
extern char** environ;

namespace e2e {

// ---- files ------------------------------------------------------------------------------

namespace {
// Base folder for all scratch files. An empty TMPDIR counts as unset, since it would otherwise put
// the folders directly under the root.
std::string TempBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}
}  // namespace

// Creates a folder with a unique name. The caller may rely on path_ being an existing folder,
// because failure throws.
TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the real
    // name is read back from the same variable. It creates the folder with mode 0700, hence the
    // chmod further down.
    std::string pattern = TempBase() + "/drossimark-e2e-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
    // Open to all, so that a run as an unprivileged user can reach its files.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
    // When the current test has failed, the folder stays on disk and its path is printed, so that
    // inputs, outputs and logs of the run can be looked at.
    if (::testing::Test::HasFailure()) {
        std::cout << "[ kept     ] " << path_ << std::endl;
        return;
    }
    // The error_code overload keeps remove_all from throwing on a filesystem error, which inside a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Replaces the whole content of the file, creating it if needed, and throws when that fails so
// that a test never goes on with a half-written input.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check matters: buffered bytes may reach the disk only here, and a failed
    // flush shows up in the stream state afterwards.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// Text goes through the byte version, so newlines are written unchanged.
void WriteFile(const std::string& path, const std::string& text)
{
    WriteFile(path, Bytes(text.begin(), text.end()));
}

// Gives nullopt when the file cannot be opened and an empty Bytes when it is there but empty, so
// callers can tell the two apart.
std::optional<Bytes> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios_base::binary);
    if (!in)
        return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path)
{
    struct stat info;
    // lstat does not follow symbolic links, so a link whose target is gone still counts as
    // existing.
    return lstat(path.c_str(), &info) == 0;
}

::testing::AssertionResult SameBytes(const std::optional<Bytes>& actual, const Bytes& expected)
{
    if (!actual)
        return ::testing::AssertionFailure() << "the file does not exist or cannot be read";
    if (*actual == expected)
        return ::testing::AssertionSuccess();
    // Finds the first offset where the two differ. If one is a prefix of the other, it stops at
    // the shorter length: 3 bytes against 5 with the same start gives offset 3.
    std::size_t at = 0;
    while (at < actual->size() && at < expected.size() && (*actual)[at] == expected[at])
        ++at;
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << actual->size() << " bytes, expected " << expected.size()
            << "; first difference at offset " << at;
    // Both values exist only when the offset lies inside both sequences; after a pure length
    // difference there is no pair to show. The int conversion prints numbers rather than
    // characters.
    if (at < actual->size() && at < expected.size())
        failure << ": " << int((*actual)[at]) << " instead of " << int(expected[at]);
    return failure;
}

// Throws if the folder already exists or its parent is missing, as mkdir creates one level only.
void MakeDir(const std::string& path, unsigned mode)
{
    if (mkdir(path.c_str(), 0700) != 0)
        throw std::runtime_error("cannot make folder " + path);
    // The mode given to mkdir is cut down by the umask, while chmod sets it exactly. With umask
    // 022 a wanted 0777 would otherwise end up as 0755, and an unprivileged run could not write
    // there.
    chmod(path.c_str(), mode);
}

// One step of the SplitMix64 generator. It uses only wrapping 64-bit unsigned arithmetic, so a
// given seed yields the same sequence on every platform and the test images are reproducible.
std::uint64_t Random::Next()
{
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// ---- images -----------------------------------------------------------------------------

namespace {

// Little-endian, as BMP fields and the deflate stored-block lengths need it. Bits above the low 16
// are dropped.
void Put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(Bytes& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// PNG stores its numbers most significant byte first, and so does the checksum at the end of a
// zlib stream.
void Put32BigEndian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Appends one PNG chunk: length, type, data, CRC. The type must have at least four characters,
// since exactly four are copied.
void PutPngChunk(Bytes& out, const char* type, const Bytes& data)
{
    Put32BigEndian(out, static_cast<std::uint32_t>(data.size()));
    // The length field counts the data alone, while the CRC covers type and data but not the
    // length. Remembering the position after the length gives the CRC its starting point.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    Put32BigEndian(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks.
Bytes StoredZlib(const Bytes& raw)
{
    // The two-byte zlib header: deflate with a 32 KiB window, and check bits that make the pair a
    // multiple of 31 (0x7801 is 30721, or 31 times 991).
    Bytes out = {0x78, 0x01};
    std::size_t pos = 0;
    // The loop body runs once even for empty input, because a deflate stream needs a final block.
    do {
        // A stored block holds at most 65535 bytes, its length field being 16 bits wide. 70000
        // bytes become blocks of 65535 and 4465, and only the second carries the final flag.
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - pos);
        out.push_back(pos + n == raw.size() ? 1 : 0);
        Put16(out, static_cast<std::uint32_t>(n));
        // The length is followed by its ones' complement, which decoders check. For the 4 raw
        // bytes of a 1 x 1 RGB image the fields are 04 00 and FB FF.
        Put16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
        out.insert(out.end(), raw.begin() + static_cast<long>(pos),
                   raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the uncompressed bytes: a sums the bytes starting from 1, b sums the
    // successive values of a, both modulo 65521. A single zero byte gives a = 1 and b = 1, stored
    // as 00 01 00 01.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    Put32BigEndian(out, (b << 16) | a);
    return out;
}

}  // namespace

// The CRC-32 that PNG uses, in its reflected form. Tests that patch a finished PNG header also
// call it to make the chunk valid again.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    // Built at the first call and kept. Entry n is the result of pushing the byte n through eight
    // single-bit steps, which lets the main loop handle a whole byte per lookup.
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end are both part of the standard; leaving out
    // either gives CRCs that PNG readers reject.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The first 20 pixels come from a fixed list of colours and the rest from the seeded generator. An
// 8 x 8 image has 20 listed and 44 random pixels, while one of up to 20 pixels does not depend on
// the seed at all.
Image TestImage(int width, int height, std::uint32_t seed)
{
    static const Rgb telling[] = {
        {0, 0, 0},       {0, 0, 1},     {255, 255, 255}, {252, 252, 252}, {6, 8, 5},
        {8, 16, 17},     {3, 4, 3},     {100, 150, 200}, {200, 100, 50},  {0, 133, 255},
        {255, 0, 0},     {0, 255, 0},   {128, 128, 128}, {140, 100, 48},  {1, 1, 1},
        {81, 81, 81},    {106, 106, 106}, {0, 252, 0},   {255, 0, 255},   {0, 255, 255},
    };
    Image image{width, height, {}};
    Random random(seed);
    // Each factor is widened before multiplying, so the product is not computed in int.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < std::size(telling)) {
            image.pixels.push_back(telling[i]);
        } else {
            // One 64-bit draw supplies all three channels from its low 24 bits. Changing the
            // number of draws per pixel would change every later random pixel.
            const std::uint64_t v = random.Next();
            image.pixels.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                    static_cast<std::uint8_t>(v >> 16)});
        }
    }
    return image;
}

// Writes an uncompressed 24-bit BMP with a 40-byte information header and no colour table, so
// pixel data starts at 54.
Bytes EncodeBmp24(const Image& image)
{
    // Rows are padded to a multiple of 4 bytes. For width 6, 18 bytes become (18 + 3) / 4 * 4 =
    // 20, so a 6 x 2 image has 40 data bytes and a file size of 94.
    const int stride = (image.width * 3 + 3) / 4 * 4;
    const std::uint32_t data_size = static_cast<std::uint32_t>(stride * image.height);
    Bytes out = {'B', 'M'};
    Put32(out, 54 + data_size);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(image.width));
    Put32(out, static_cast<std::uint32_t>(image.height));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, data_size);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // A positive height means the bottom row is stored first; the pixels in Image run from the top
    // row down.
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb& p = image.pixels[static_cast<std::size_t>(y * image.width + x)];
            out.insert(out.end(), {p.b, p.g, p.r});
        }
        out.insert(out.end(), static_cast<std::size_t>(stride - image.width * 3), 0);
    }
    return out;
}

// Writes a PNG of 8 bits per channel. IHDR must stay directly behind the 8-byte signature, because
// PngDeclaring in the bad-input tests overwrites width, height and CRC at fixed offsets.
Bytes EncodePng(const Image& image, bool with_alpha)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Put32BigEndian(header, static_cast<std::uint32_t>(image.width));
    Put32BigEndian(header, static_cast<std::uint32_t>(image.height));
    // Bit depth 8, then colour type 6 for RGB with alpha or 2 for plain RGB, then default
    // compression, default filtering and no interlacing.
    header.insert(header.end(), {8, static_cast<std::uint8_t>(with_alpha ? 6 : 2), 0, 0, 0});
    PutPngChunk(out, "IHDR", header);
    Bytes raw;
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < image.width; ++x) {
            const Rgb& p = image.pixels[static_cast<std::size_t>(y * image.width + x)];
            raw.insert(raw.end(), {p.r, p.g, p.b});
            // Alpha is fully opaque, so the colours are the same with and without it. The byte
            // must be present exactly when the header says colour type 6, or the rows get the
            // wrong length.
            if (with_alpha)
                raw.push_back(255);
        }
    }
    PutPngChunk(out, "IDAT", StoredZlib(raw));
    PutPngChunk(out, "IEND", {});
    return out;
}

// Writes an 18-byte header followed by blue, green, red pixels without row padding. Fields not set
// below stay zero, which means no image identifier and no colour map.
Bytes EncodeTga(const Image& image, bool top_left_origin)
{
    Bytes out(18, 0);
    out[2] = 2;  // uncompressed true colour
    out[12] = static_cast<std::uint8_t>(image.width);
    out[13] = static_cast<std::uint8_t>(image.width >> 8);
    out[14] = static_cast<std::uint8_t>(image.height);
    out[15] = static_cast<std::uint8_t>(image.height >> 8);
    out[16] = 24;
    // Bit 5 of the descriptor says that the first stored row is the top one. The row order in the
    // loop below follows the same flag, so both variants decode to the same picture.
    out[17] = top_left_origin ? 0x20 : 0x00;
    for (int row = 0; row < image.height; ++row) {
        const int y = top_left_origin ? row : image.height - 1 - row;
        for (int x = 0; x < image.width; ++x) {
            const Rgb& p = image.pixels[static_cast<std::size_t>(y * image.width + x)];
            out.insert(out.end(), {p.b, p.g, p.r});
        }
    }
    return out;
}

// ---- what the tool should write ---------------------------------------------------------

namespace {

// The integer nearest to p / q, halves going up.
int NearestInteger(int p, int q)
{
    // Adds half before dividing, in integers only: 5 / 2 gives (10 + 2) / 4 = 3. This needs p not
    // negative and q positive, since integer division truncates towards zero.
    return (2 * p + q) / (2 * q);
}

std::uint8_t Byte(int value)
{
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// The 256 colours the tool's output must contain, in order: eight blocks of 32, so an entry's
// index is block * 32 + k.
const Palette& RulePalette()
{
    static const Palette palette = [] {
        static const Rgb bases[8] = {{0, 0, 0},     {0, 252, 0},   {140, 100, 48}, {0, 0, 255},
                                     {252, 0, 0},   {255, 255, 0}, {255, 0, 255},  {0, 255, 255}};
        Palette p;
        // Block 0 is a grey ramp from 0 to 252. Step k = 1 gives 252 / 31 = 8.13, rounded to 8.
        for (int k = 0; k < 32; ++k) {
            const std::uint8_t v = Byte(NearestInteger(252 * k, 31));
            p.push_back({v, v, v});
        }
        for (int block = 1; block < 8; ++block) {
            for (int k = 0; k < 32; ++k) {
                // Blocks 1 to 7 run from black through the base colour at k = 15 to grey 252 at k
                // = 31. For a base channel of 140, k = 15 gives 140 and k = 16 gives (140 * 15 +
                // 252) / 16 = 147. Each of these blocks therefore starts with black and ends with
                // (252, 252, 252), so the palette holds duplicates.
                auto ramp = [k](int c) {
                    return Byte(k <= 15 ? NearestInteger(c * k, 15)
                                        : NearestInteger(c * (31 - k) + 252 * (k - 15), 16));
                };
                const Rgb& base = bases[block];
                p.push_back({ramp(base.r), ramp(base.g), ramp(base.b)});
            }
        }
        return p;
    }();
    return palette;
}

// Finds the palette index for a colour by a weighted distance in which the red and blue weights
// shift with the mean red value. Exact black is the one colour that gets index 0.
std::uint8_t IndexByRule(Rgb c)
{
    if (c.r == 0 && c.g == 0 && c.b == 0)
        return 0;
    const Palette& palette = RulePalette();
    int best_index = 0;
    std::int32_t best_distance = 0;
    // Starting at 1 keeps entry 0 out of the search, which also lets best_index == 0 mean that
    // nothing has been chosen yet.
    for (int i = 1; i < 256; ++i) {
        const Rgb& e = palette[static_cast<std::size_t>(i)];
        const double m = 0.5 * (c.r + e.r);
        const double dr = c.r - e.r, dg = c.g - e.g, db = c.b - e.b;
        const double wr = m * 0.00390625 + 2.0;
        const double wb = (255.0 - m) * 0.00390625 + 2.0;
        const double d = wr * dr * dr + 4.0 * dg * dg + wb * db * db;
        // The comparison is strict, so among duplicate entries the lowest index wins: (252, 252,
        // 252) gives 31, not 63.
        if (best_index == 0 || d < best_distance) {
            best_index = i;
            // The kept distance loses its fraction, while the next candidate is compared in full.
            // For (1, 1, 1), entry 32 (black) has a distance of about 8.996, kept as 8. A later
            // entry must then be below 8 to replace it, so the truncation can decide close cases
            // and belongs to the rule.
            best_distance = static_cast<std::int32_t>(d);
        }
    }
    return static_cast<std::uint8_t>(best_index);
}

// Bytes per row at one byte per pixel, rounded up to a multiple of 4: width 5 gives 8, width 8
// stays 8.
int RowStride(int width)
{
    return (width + 3) / 4 * 4;
}

long long BmpFileSize(int width, int height)
{
    // 1078 is 54 header bytes plus 256 colour entries of 4 bytes. A 5 x 3 image needs 1078 + 3 * 8
    // = 1102. Converting the height first makes the multiplication 64 bits wide.
    return 1078 + static_cast<long long>(height) * RowStride(width);
}

// Builds the complete expected file from palette indices given row by row from the top. The
// indices must number at least width * height, as they are read without a check.
Bytes ExpectedBmpOfIndices(int width, int height, const Bytes& indices)
{
    const int stride = RowStride(width);
    const auto file_size = static_cast<std::uint32_t>(BmpFileSize(width, height));
    Bytes out;
    out.push_back('B');                                     // 0 signature
    out.push_back('M');                                     // 1
    Put32(out, file_size);                                  // 2 file size
    Put16(out, 0);                                          // 6 reserved
    Put16(out, 0);                                          // 8 reserved
    Put32(out, 1078);                                       // 10 pixel data offset
    Put32(out, 40);                                         // 14 information header size
    Put32(out, static_cast<std::uint32_t>(width));          // 18 width
    Put32(out, static_cast<std::uint32_t>(height));         // 22 height, bottom-up
    Put16(out, 1);                                          // 26 planes
    Put16(out, 8);                                          // 28 bits per pixel
    Put32(out, 0);                                          // 30 no compression
    Put32(out, static_cast<std::uint32_t>(height * stride));  // 34 pixel data size
    Put32(out, 2851);                                       // 38 horizontal resolution
    Put32(out, 2851);                                       // 42 vertical resolution
    Put32(out, 256);                                        // 46 colours used
    Put32(out, 256);                                        // 50 important colours
    for (const Rgb& entry : RulePalette())                  // 54 colour table, blue first
        out.insert(out.end(), {entry.b, entry.g, entry.r, 0});
    for (int y = height - 1; y >= 0; --y) {                 // 1078 rows, bottom row first
        // Finds the start of row y in the top-down indices. With width 5, row 2 starts at 10 and
        // is written first in an image of height 3.
        const auto row = indices.begin() + static_cast<long>(y) * width;
        out.insert(out.end(), row, row + width);
        out.insert(out.end(), static_cast<std::size_t>(stride - width), 0);
    }
    return out;
}

Bytes ExpectedBmp(const Image& image)
{
    Bytes indices;
    for (const Rgb& p : image.pixels)
        indices.push_back(IndexByRule(p));
    return ExpectedBmpOfIndices(image.width, image.height, indices);
}

// What the tool prints for a successful conversion, where actual and predicted offsets agree. For
// 5 x 3 the last line reads 1102 in both places.
Lines ConversionLines(const std::string& in, const std::string& out, int width, int height)
{
    const std::string end = std::to_string(BmpFileSize(width, height));
    return {"Reading from " + in, "Writing to " + out, "Image starts at :: 1078 (predicted 1078)",
            "File ends at :: " + end + " (predicted " + end + ")"};
}

// The lines when the output could not be opened: both actual offsets are -1, but the predictions
// are still printed. A 6 x 2 image predicts 1078 + 2 * 8 = 1094.
Lines UnopenedWriteLines(const std::string& in, const std::string& out, int width, int height)
{
    return {"Reading from " + in, "Writing to " + out, "Image starts at :: -1 (predicted 1078)",
            "File ends at :: -1 (predicted " + std::to_string(BmpFileSize(width, height)) + ")"};
}

// ---- the stand-in's log ----------------------------------------------------------------

bool LogEntry::IsNull(const std::string& key) const
{
    // True only for a field that is present and null; an absent key gives false, so a misspelt key
    // does not pass as null.
    const auto it = fields.find(key);
    return it != fields.end() && !it->second;
}

std::string LogEntry::Str(const std::string& key) const
{
    // Absent and null fields come back as different marker texts, so a failing comparison shows
    // which of the two happened.
    const auto it = fields.find(key);
    if (it == fields.end())
        return "<missing>";
    return it->second ? *it->second : "<null>";
}

LogEntry ParseLogLine(const std::string& line)
{
    LogEntry entry;
    entry.raw = line;
    std::size_t start = 0;
    bool first = true;
    // The <= lets an empty field after a trailing TAB be seen, and an empty line still yields an
    // entry with an empty call. When no TAB is left, start becomes size + 1 and the loop ends.
    while (start <= line.size()) {
        std::size_t end = line.find('\t', start);
        if (end == std::string::npos)
            end = line.size();
        const std::string field = line.substr(start, end - start);
        if (first) {
            entry.call = field;
            first = false;
        } else {
            // Splits at the first equals sign, so a path containing more of them stays whole. A
            // field without one becomes a key with an empty value.
            const auto eq = field.find('=');
            const std::string key = field.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
            // Compared before the quotes are removed, so the bare word is a null pointer while the
            // quoted text "null" remains an ordinary string.
            if (value == "null") {
                entry.fields[key] = std::nullopt;
            } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                std::string text;
                for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                    // The bound makes sure the character after the backslash is not the closing
                    // quote. Letters other than t, n and r stand for themselves, which covers the
                    // escaped backslash and double quote.
                    if (value[i] == '\\' && i + 2 < value.size()) {
                        const char c = value[++i];
                        text += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
                    } else {
                        text += value[i];
                    }
                }
                entry.fields[key] = text;
            } else {
                entry.fields[key] = value;
            }
        }
        start = end + 1;
    }
    return entry;
}

namespace logline {

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out + "\"";
}

namespace {
std::string Create(int dialog, const std::string& title, const std::string& patterns, int mode)
{
    return "al_create_native_file_dialog\tdialog=" + std::to_string(dialog) +
           "\tinitial_path=null\ttitle=" + Quoted(title) + "\tpatterns=" + Quoted(patterns) +
           "\tmode=" + std::to_string(mode);
}
}  // namespace

std::string CreateOpen(int dialog)
{
    return Create(dialog, "Drossimark: Select Image File", "*.*", 1);
}

std::string CreateSave(int dialog)
{
    return Create(dialog, "Drossimark: Save BMP As", "*.bmp", 2);
}

// A refused creation is logged with dialog 0 and uses up no number, so the next dialog created
// gets the number this one would have had.
std::string CreateFailed(const std::string& title, const std::string& patterns, int mode)
{
    return Create(0, title, patterns, mode);
}

// The expected line always has a null display, so a tool that passed a display of its own would
// fail the comparison.
std::string Show(int dialog, bool ok, int paths)
{
    return "al_show_native_file_dialog\tdialog=" + std::to_string(dialog) +
           "\tdisplay=null\tanswer=" + (ok ? "ok" : "cancel") + "\tpaths=" + std::to_string(paths);
}

std::string Count(int dialog, int count)
{
    return "al_get_native_file_dialog_count\tdialog=" + std::to_string(dialog) +
           "\tanswer=" + std::to_string(count);
}

std::string Path(int dialog, int index, const std::string& path)
{
    return "al_get_native_file_dialog_path\tdialog=" + std::to_string(dialog) +
           "\tindex=" + std::to_string(index) + "\tanswer=" + Quoted(path);
}

std::string Destroy(int dialog)
{
    return "al_destroy_native_file_dialog\tdialog=" + std::to_string(dialog);
}

std::string Box(const std::string& title, const std::string& heading, const std::string& text)
{
    return "al_show_native_message_box\tdisplay=null\ttitle=" + Quoted(title) +
           "\theading=" + Quoted(heading) + "\ttext=" + Quoted(text) +
           "\tbuttons=null\tflags=2\tanswer=1";
}

std::string LoadFailureBox()
{
    return Box("Drossimark", "Failed to read image from file", "Recommended formats are BMP and PNG");
}

std::string WriteFailureBox()
{
    return Box("Drossimark", "Failed to write BMP file",
               "Check that the folder exists, can be written to and has free space");
}

std::string TooLargeBox()
{
    return Box("Drossimark", "Failed to write BMP file", "The image is too large for a BMP file");
}

std::string StartupBox(const std::string& step)
{
    return Box("Startup Error", "Error in application startup:", step);
}

}  // namespace logline

// Builds the whole dialog log of a run in which every cycle picks its inputs and one output, and a
// last open dialog is cancelled. The order of the lines is part of what is tested.
Lines ExpectedDialogLines(const std::vector<Cycle>& cycles)
{
    using namespace logline;
    Lines lines;
    int next = 1;
    for (const Cycle& cycle : cycles) {
        const int open = next++;
        const int save = next++;
        const int n = static_cast<int>(cycle.inputs.size());
        lines.insert(lines.end(), {CreateOpen(open), Show(open, true, n), Count(open, n),
                                   CreateSave(save), Show(save, true, 1), Count(save, 1),
                                   Path(save, 0, cycle.output)});
        // Each input path is fetched just before its box, if it has one. The list of boxes may be
        // shorter than the inputs, and an empty text also means that no box appears.
        for (int i = 0; i < n; ++i) {
            lines.push_back(Path(open, i, cycle.inputs[static_cast<std::size_t>(i)]));
            if (static_cast<std::size_t>(i) < cycle.boxes.size() &&
                !cycle.boxes[static_cast<std::size_t>(i)].empty())
                lines.push_back(cycle.boxes[static_cast<std::size_t>(i)]);
        }
        // The save dialog is destroyed before the open dialog, whose paths are still being read
        // during the conversions.
        lines.insert(lines.end(), {Destroy(save), Destroy(open)});
    }
    lines.insert(lines.end(), {CreateOpen(next), Show(next, false, 0), Destroy(next)});
    return lines;
}

// ---- running the tool -------------------------------------------------------------------

Answer Ok(Lines paths)
{
    return {true, std::move(paths)};
}

Answer Cancel()
{
    return {false, {}};
}

// Splits standard output at newlines. A missing newline at the end makes no difference to the
// result.
Lines RunResult::OutLines() const
{
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Keeps the file dialog and message box calls in logged order and leaves out start-up steps and
// bitmap sizes, whose names lack this part.
Lines RunResult::DialogLines() const
{
    Lines lines;
    for (const LogEntry& entry : log)
        if (entry.call.find("_native_") != std::string::npos)
            lines.push_back(entry.raw);
    return lines;
}

Lines RunResult::CallLines(const std::string& call) const
{
    Lines lines;
    for (const LogEntry& entry : log)
        if (entry.call == call)
            lines.push_back(entry.raw);
    return lines;
}

// A fatal failure in SetUp makes GoogleTest skip the test body, so a missing display is reported
// once instead of as a confusing failure of the tool.
void ToolTest::SetUp()
{
    if (!std::getenv("DISPLAY"))
        FAIL() << "no X display: run the tests under xvfb-run -a (al_install_mouse needs one)";
}

bool SanitizerBuild()
{
#ifdef DROSSIMARK_E2E_SANITIZER_RUNTIME
    return true;
#else
    return false;
#endif
}

namespace {

struct Account {
    uid_t uid;
    gid_t gid;
};

// Copies the two numbers out at once, because getpwnam returns a pointer to storage that later
// calls may overwrite.
std::optional<Account> Nobody()
{
    const passwd* entry = getpwnam("nobody");
    if (!entry)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A file that cannot be read gives an empty text, so collecting the results of a run does not
// throw for that reason.
std::string ReadText(const std::string& path)
{
    const auto bytes = ReadFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

// Tells whether a row that depends on file permissions can mean anything here. The reason is
// filled in only when the answer is false, for use as the skip message.
bool CanRunUnprivileged(std::string& why)
{
    // Permissions already bind a user other than root, so no change of user is needed.
    if (geteuid() != 0)
        return true;
    const std::optional<Account> nobody = Nobody();
    if (!nobody) {
        why = "the tests run as root, who can write anywhere, and there is no user 'nobody' to "
              "run this row as";
        return false;
    }
    // The run's files live under the temporary folder, which that user must be able to enter.
    const std::string base = TempBase();
    // The check needs a process of its own, because giving up root with setuid cannot be undone
    // and would affect the rest of the tests.
    const pid_t pid = fork();
    if (pid == 0) {
        // The order matters: changing groups needs root, so setuid comes last. Clearing the
        // supplementary groups keeps root's group memberships from granting access.
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(nobody->gid) == 0 &&
                             setuid(nobody->uid) == 0;
        // _exit ends the child without running exit handlers or flushing stream buffers copied
        // from the parent, which could print test output twice.
        _exit(dropped && access(base.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        why = "the tests run as root, who can write anywhere, and the user 'nobody' cannot enter "
              "the temporary folder " + base + " (set TMPDIR to a folder open to all)";
        return false;
    }
    return true;
}

// Runs the tool once to its end and returns what it did. Timeouts, signals, start failures and
// sanitizer reports are recorded as test failures here, so tests check only the expected status
// and content.
RunResult RunTool(const TempDir& dir, const RunOptions& options)
{
    // The counter gives each run in this process its own file names, so several runs in one folder
    // keep their files apart.
    static int run_number = 0;
    const std::string stem = dir / ("run" + std::to_string(++run_number));
    const std::string answers_path = stem + ".answers";
    const std::string log_path = stem + ".log";
    const std::string out_path = stem + ".stdout";
    const std::string err_path = stem + ".stderr";

    std::string answers;
    for (const Answer& answer : options.answers) {
        answers += answer.ok ? "ok" : "cancel";
        for (const std::string& path : answer.paths)
            answers += "\t" + path;
        answers += "\n";
    }
    WriteFile(answers_path, answers);
    // The log is created in advance and opened to all: the folder is writable by its owner alone,
    // so an unprivileged tool could append to this file but not create it.
    WriteFile(log_path, std::string());
    chmod(log_path.c_str(), 0666);

    // Dropping rights is only needed, and only possible, when the tests run as root; otherwise the
    // run is already unprivileged.
    const bool drop = options.as_unprivileged && geteuid() == 0;
    const std::optional<Account> nobody = drop ? Nobody() : std::nullopt;
    if (drop && !nobody)
        throw std::runtime_error("no user 'nobody' for an unprivileged run");

    // The environment: this process's, without anything that would change the run, plus ours.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (StartsWith(*e, "LD_PRELOAD=") || StartsWith(*e, "ASAN_OPTIONS=") ||
            StartsWith(*e, "UBSAN_OPTIONS=") || StartsWith(*e, "DROSSIMARK_STANDIN_"))
            continue;
        // Root's home and X cookie are of no use to the other user; both are set anew below.
        if (drop && (StartsWith(*e, "XAUTHORITY=") || StartsWith(*e, "HOME=")))
            continue;
        env.emplace_back(*e);
    }
    std::string binary = DROSSIMARK_E2E_BINARY;
    std::string preload = DROSSIMARK_E2E_STANDIN;
    if (drop) {
        // The build folder may be private to root (a clone under /root): run copies from here.
        for (std::string* file : {&binary, &preload}) {
            const std::string copy = stem + "." + std::filesystem::path(*file).filename().string();
            std::filesystem::copy_file(*file, copy, std::filesystem::copy_options::overwrite_existing);
            chmod(copy.c_str(), 0755);
            *file = copy;
        }
    }
#ifdef DROSSIMARK_E2E_SANITIZER_RUNTIME
    // The sanitizer's runtime must come first. GTK and X leak at exit, so leaks are not looked
    // for; every other report ends the run (halt_on_error) and shows on standard error. malloc
    // may answer null, as glibc's does, so that a huge image declared in a file fails to load.
    preload = std::string(DROSSIMARK_E2E_SANITIZER_RUNTIME) + ":" + preload;
    env.emplace_back("ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=66:"
                     "allocator_may_return_null=1");
    env.emplace_back("UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=67");
#endif
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("DROSSIMARK_STANDIN_ANSWERS=" + answers_path);
    env.push_back("DROSSIMARK_STANDIN_LOG=" + log_path);
    if (!options.fail.empty())
        env.push_back("DROSSIMARK_STANDIN_FAIL=" + options.fail);
    if (!options.bitmap_size.empty())
        env.push_back("DROSSIMARK_STANDIN_BITMAP_SIZE=" + options.bitmap_size);
    if (drop) {
        // The X server's cookie file is readable by root alone: hand the user a copy.
        env.push_back("HOME=" + dir.path());
        if (const char* xauthority = std::getenv("XAUTHORITY")) {
            const std::string copy = stem + ".Xauthority";
            // If the cookie cannot be read, the variable is simply left out of the child's
            // environment.
            if (const auto cookie = ReadFile(xauthority)) {
                WriteFile(copy, *cookie);
                chmod(copy.c_str(), 0644);
                env.push_back("XAUTHORITY=" + copy);
            }
        }
    }

    std::vector<std::string> args = {binary};
    args.insert(args.end(), options.args.begin(), options.args.end());
    // These arrays point into the strings of args and env, so neither vector may change from here
    // until execve. Both lists must end with a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The parent opens the output files with its own rights, so a child that has changed user can
    // still write through the inherited descriptors.
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0)
        throw std::runtime_error("cannot open the run's files in " + dir.path());

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The descriptors made by dup2 do not carry the close-on-exec flag, so standard input,
        // output and error survive execve while the originals opened with O_CLOEXEC are closed.
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (nobody && (setgroups(0, nullptr) != 0 || setgid(nobody->gid) != 0 ||
                       setuid(nobody->uid) != 0))
            _exit(126);
        // The folder is entered after the change of user, so a folder that this user cannot enter
        // shows up as status 126.
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. 126 and 127 are the values the parent later reports as a
        // tool that could not be started.
        _exit(127);
    }
    close(in_fd);
    close(out_fd);
    close(err_fd);

    RunResult result;
    // The steady clock is not moved by changes of the system time, so the limit holds.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int wait_status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the tool still runs, which lets the loop watch the
        // deadline between polls.
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            // Waiting again after the kill collects the ended process and its status, which then
            // shows SIGKILL; a timeout is therefore reported both as such and as a signal.
            waitpid(pid, &wait_status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(wait_status))
        result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        result.signal = WTERMSIG(wait_status);

    // The files are read only after the process has ended, so they are complete.
    result.out = ReadText(out_path);
    result.err = ReadText(err_path);
    std::istringstream log(ReadText(log_path));
    for (std::string line; std::getline(log, line);)
        result.log.push_back(ParseLogLine(line));

    // Added to every failure message, so that script and output can be seen without opening the
    // kept folder.
    const std::string context = "\n--- answers ---\n" + answers + "--- stdout ---\n" +
                                result.out + "--- stderr ---\n" + result.err;
    if (result.timed_out)
        ADD_FAILURE() << "the tool did not end within " << options.timeout_seconds << " s"
                      << context;
    if (result.signal)
        ADD_FAILURE() << "the tool was ended by signal " << result.signal << " ("
                      << strsignal(result.signal) << ")" << context;
    if (result.status == 126 || result.status == 127)
        ADD_FAILURE() << "the tool could not be started (" << result.status << ")" << context;
    // Looks for report texts in standard error as well as the status, since a test may expect a
    // non-zero status and would not notice a report from that alone.
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                               "UndefinedBehaviorSanitizer", "ASan runtime does not come first"})
        if (result.err.find(marker) != std::string::npos)
            ADD_FAILURE() << "sanitizer report from the tool (" << marker << ")" << context;
    return result;
}

}  // namespace e2e
