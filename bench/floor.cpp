// Everything a conversion of one image must do except the colour matching: the tool's start-up
// steps, the decode, one unlocked al_get_pixel and al_unmap_rgb per pixel stored into a
// w x h buffer, and the BMP written by the tool's writer, one put per byte. The tool's CPU
// time over this program's is what the matching costs.
//
//   conversion_floor IMAGE OUT.bmp

#include "bmp_writer.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_native_dialog.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: conversion_floor IMAGE OUT.bmp\n";
        return 2;
    }
    // The tool links the dialog addon and so loads it and GTK at start; so does this.
    if (al_get_allegro_native_dialog_version() == 0)
        return 1;
    if (!al_init() || !al_install_keyboard() || !al_install_mouse() || !al_init_image_addon())
        return 1;

    std::shared_ptr<ALLEGRO_BITMAP> bitmap(al_load_bitmap(argv[1]), al_destroy_bitmap);
    if (!bitmap)
        return 1;
    const int w = al_get_bitmap_width(bitmap.get());
    const int h = al_get_bitmap_height(bitmap.get());
    std::unique_ptr<std::uint8_t[]> buffer(
        new std::uint8_t[static_cast<std::size_t>(w) * static_cast<std::size_t>(h)]);

    std::uint8_t* out = buffer.get();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(bitmap.get(), x, y), &r, &g, &b);
            *out++ = static_cast<std::uint8_t>(r ^ g ^ b);
        }

    return WriteIndexedBmp(w, h, buffer.get(), argv[2]) == BmpWriteResult::Written ? 0 : 1;
}
