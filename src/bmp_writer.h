#pragma once

#include <cstdint>
#include <ostream>

// How a write ended, so that the caller can tell the user.
enum class BmpWriteResult {
    Written,   // the whole file reached the disk
    Failed,    // open, a write, the flush or the close failed
    TooLarge,  // refused before anything was opened: the format's 32-bit sizes cannot hold it
};

// Writes an uncompressed 8-bit BMP with the built-in palette. `indices` holds width x height
// palette indices, top row first. Prints the two position lines on std::cout.
BmpWriteResult WriteIndexedBmp(std::int32_t width, std::int32_t height,
                               const std::uint8_t* indices, const char* path);

// The file's bytes written to any stream, with the two position lines; used by
// WriteIndexedBmp, which alone opens the file and judges the outcome.
void WriteIndexedBmpTo(std::ostream& out, std::int32_t width, std::int32_t height,
                       const std::uint8_t* indices);

// True when a BMP of this size fits the format's 32-bit size fields.
bool FitsIndexedBmp(std::int32_t width, std::int32_t height);

void WriteLE16(std::ostream& out, std::uint32_t value);
void WriteLE32(std::ostream& out, std::int32_t value);
