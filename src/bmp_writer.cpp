#include "bmp_writer.h"

#include "palette.h"

#include <fstream>
#include <iostream>
#include <limits>

namespace {

constexpr std::int32_t kPixelDataOffset = 14 + 40 + 256 * 4;  // 1078
constexpr std::int32_t kResolution = 2851;                    // pixels per metre

// Rows are padded to whole 4-byte words. 64 bits, so no width can overflow it.
std::int64_t RowStride(std::int32_t width)
{
    return (static_cast<std::int64_t>(width) + 3) / 4 * 4;
}

std::int64_t FileSize(std::int32_t width, std::int32_t height)
{
    return kPixelDataOffset + static_cast<std::int64_t>(height) * RowStride(width);
}

void LogPosition(const char* text, std::ostream& out, std::int32_t predicted)
{
    std::cout << text << static_cast<std::int64_t>(out.tellp()) << " (predicted " << predicted
              << ")" << std::endl;
}

}  // namespace

void WriteLE16(std::ostream& out, std::uint32_t value)
{
    out.put(static_cast<char>(value & 0xFF));
    out.put(static_cast<char>((value >> 8) & 0xFF));
}

void WriteLE32(std::ostream& out, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.put(static_cast<char>((bits >> shift) & 0xFF));
}

bool FitsIndexedBmp(std::int32_t width, std::int32_t height)
{
    // Negative sizes would make a top-down or malformed file; no loader yields them.
    return width >= 0 && height >= 0 &&
           FileSize(width, height) <= std::numeric_limits<std::int32_t>::max();
}

void WriteIndexedBmpTo(std::ostream& out, std::int32_t width, std::int32_t height,
                       const std::uint8_t* indices)
{
    // Callers check FitsIndexedBmp first, so every size below fits 32 bits.
    const auto stride = static_cast<std::int32_t>(RowStride(width));
    const std::int32_t pixel_data_size = height * stride;
    const std::int32_t file_size = kPixelDataOffset + pixel_data_size;

    // File header.
    out.put('B');
    out.put('M');
    WriteLE32(out, file_size);
    WriteLE16(out, 0);
    WriteLE16(out, 0);
    WriteLE32(out, kPixelDataOffset);
    // Information header.
    WriteLE32(out, 40);
    WriteLE32(out, width);
    WriteLE32(out, height);  // positive: rows bottom-up
    WriteLE16(out, 1);
    WriteLE16(out, 8);
    WriteLE32(out, 0);
    WriteLE32(out, pixel_data_size);
    WriteLE32(out, kResolution);
    WriteLE32(out, kResolution);
    WriteLE32(out, 256);
    WriteLE32(out, 256);
    // Colour table, blue first.
    for (const auto& entry : FixedPalette) {
        out.put(static_cast<char>(entry[2]));
        out.put(static_cast<char>(entry[1]));
        out.put(static_cast<char>(entry[0]));
        out.put(0);
    }
    LogPosition("Image starts at :: ", out, kPixelDataOffset);

    static const char zeros[4] = {0, 0, 0, 0};
    for (std::int32_t y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = indices + static_cast<std::int64_t>(y) * width;
        for (std::int32_t x = 0; x < width; ++x)
            out.put(static_cast<char>(row[x]));
        out.write(zeros, stride - width);
    }
    LogPosition("File ends at :: ", out, file_size);
}

BmpWriteResult WriteIndexedBmp(std::int32_t width, std::int32_t height,
                               const std::uint8_t* indices, const char* path)
{
    if (!FitsIndexedBmp(width, height))
        return BmpWriteResult::TooLarge;

    std::ofstream file(path, std::ios_base::out | std::ios_base::binary);
    WriteIndexedBmpTo(file, width, height, indices);
    // Closing flushes the last buffered bytes; a failure there is a failed write too.
    file.close();
    return file.fail() ? BmpWriteResult::Failed : BmpWriteResult::Written;
}
