#pragma once

#include <allegro5/allegro.h>

#include <cstdint>

// The one built-in colour table: 256 entries of red, green, blue, 768 bytes in a row.
extern const std::uint8_t FixedPalette[256][3];

// Index of the palette entry chosen for a pixel colour by the matching rule below, looked up
// in a search structure made once from the palette; alpha plays no part.
std::uint8_t NearestPaletteIndex(ALLEGRO_COLOR color);

// The matching rule itself, searched the plain way over entries 1 to 255: 0 only for exact
// black, else the lowest index whose weighted distance has the smallest integer part.
// It is kept plain as the reference that any faster search must equal.
std::uint8_t NearestPaletteIndexByRule(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// The same rule over another table, for checking a search made from that table.
std::uint8_t NearestPaletteIndexByRule(const std::uint8_t (&palette)[256][3], std::uint8_t r,
                                       std::uint8_t g, std::uint8_t b);
