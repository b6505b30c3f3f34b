/*
 * Turns one image file into an indexed BMP: it loads the image, matches each pixel to a palette
 * entry and writes the indices. Pixels are visited row by row from the top, the order
 * WriteIndexedBmp expects in its buffer. A failed load ends the work before the output path is
 * touched, while a failed write comes back as a BmpWriteResult that picks the message.
 */
#include "image_conversion.h"

#include "bmp_writer.h"
#include "palette.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_native_dialog.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

namespace {

void ShowError(const char* heading, const char* text)
{
    al_show_native_message_box(nullptr, "Drossimark", heading, text, nullptr,
                               ALLEGRO_MESSAGEBOX_ERROR);
}

}  // namespace

void ConvertImageFile(const char* input_path, const char* output_path)
{
    std::cout << "Reading from " << input_path << std::endl;
    std::shared_ptr<ALLEGRO_BITMAP> bitmap(al_load_bitmap(input_path), al_destroy_bitmap);
    if (!bitmap) {
        ShowError("Failed to read image from file", "Recommended formats are BMP and PNG");
        return;
    }

    const int w = al_get_bitmap_width(bitmap.get());
    const int h = al_get_bitmap_height(bitmap.get());
    // 64-bit size: a w x h beyond 32 bits must fail to allocate, never get a short buffer.
    const std::size_t count =
        (w > 0 && h > 0) ? static_cast<std::size_t>(w) * static_cast<std::size_t>(h) : 0;
    // A failed allocation throws std::bad_alloc out of this function. A count of 0 is valid, and
    // the loops below then store nothing.
    std::unique_ptr<std::uint8_t[]> indices(new std::uint8_t[count]);

    std::uint8_t* out = indices.get();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *out++ = NearestPaletteIndex(al_get_pixel(bitmap.get(), x, y));

    std::cout << "Writing to " << output_path << std::endl;
    switch (WriteIndexedBmp(w, h, indices.get(), output_path)) {
    case BmpWriteResult::Written:
        break;
    case BmpWriteResult::Failed:
        ShowError("Failed to write BMP file",
                  "Check that the folder exists, can be written to and has free space");
        break;
    // Refused before the file was opened, so an existing output file is unchanged.
    case BmpWriteResult::TooLarge:
        ShowError("Failed to write BMP file", "The image is too large for a BMP file");
        break;
    }
    indices.reset();
    bitmap.reset();
}
