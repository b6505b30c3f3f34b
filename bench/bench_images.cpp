// Images for the benchmark, written as PNG through Allegro:
//   bench_images palette OUT.png       the 256 palette entries in a row, for ImageMagick's -remap
//   bench_images every-colour OUT.png  4096 x 4096, each of the 16,777,216 colours once,
//                                      red slowest and blue fastest in reading order

#include "palette.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Paints a w x h memory bitmap through `paint`, which draws on the target bitmap, and saves it.
bool Save(const char* path, int w, int h, void (*paint)())
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    std::shared_ptr<ALLEGRO_BITMAP> bitmap(al_create_bitmap(w, h), al_destroy_bitmap);
    if (!bitmap)
        return false;
    al_set_target_bitmap(bitmap.get());
    paint();
    return al_save_bitmap(path, bitmap.get());
}

void PaintPalette()
{
    for (int i = 0; i < 256; ++i)
        al_put_pixel(i, 0, al_map_rgb(FixedPalette[i][0], FixedPalette[i][1], FixedPalette[i][2]));
}

void PaintEveryColour()
{
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) {
            const int colour = y * 4096 + x;
            al_put_pixel(x, y, al_map_rgb(colour >> 16, (colour >> 8) & 255, colour & 255));
        }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || !al_init() || !al_init_image_addon()) {
        std::cerr << "usage: bench_images palette|every-colour OUT.png\n";
        return 2;
    }
    bool saved = false;
    if (std::strcmp(argv[1], "palette") == 0)
        saved = Save(argv[2], 256, 1, PaintPalette);
    else if (std::strcmp(argv[1], "every-colour") == 0)
        saved = Save(argv[2], 4096, 4096, PaintEveryColour);
    if (!saved)
        std::cerr << "bench_images: could not write " << argv[2] << "\n";
    return saved ? 0 : 1;
}
