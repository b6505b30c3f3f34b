#pragma once

#include <cstdint>
#include <vector>

// A table of 256 colours of red, green and blue, as the palette is stored.
using PaletteTable = std::uint8_t[256][3];

// The matching rule as a lookup, made once from the table it is handed: 0 for exact black,
// else the lowest of entries 1 to 255 whose weighted distance has the smallest integer part.
//
// Colour space is cut into cubes of 4 x 4 x 4 colours. Each cube names a block of 64 indices,
// one per colour of the cube: every cube in which a single entry wins names that entry's
// uniform block, and cubes on a border between entries name a block of their own, shared by
// all cubes whose 64 indices are the same. Which entries can still win in a region is settled
// by exact bounds on 512 x d, from the whole cube of colours down to cubes of 8; there, the
// rule's own comparison runs over the few entries left, once per colour.
class PaletteSearch {
public:
    // Throws std::length_error if the table's borders need more blocks than 16 bits can number.
    explicit PaletteSearch(const PaletteTable& palette);

    std::uint8_t Find(std::uint8_t r, std::uint8_t g, std::uint8_t b) const
    {
        const Block& block = blocks_[cube_blocks_[(r >> 2) << 12 | (g >> 2) << 6 | (b >> 2)]];
        return block.index[(r & 3) << 4 | (g & 3) << 2 | (b & 3)];
    }

private:
    // The indices of one cube, red slowest; one cache line.
    struct alignas(64) Block {
        std::uint8_t index[64];
    };

    // The entries of `entries` (ascending, `count` of them) that can win for some colour of
    // the cube of side `size` at (r, g, b), in ascending order; returns how many.
    static int Survivors(const PaletteTable& palette, int r, int g, int b, int size,
                         const std::uint8_t* entries, int count, std::uint8_t* out);
    void Split(const PaletteTable& palette, int r, int g, int b, int size,
               const std::uint8_t* entries, int count);
    void Resolve(const PaletteTable& palette, int r, int g, int b, const std::uint8_t* entries,
                 int count);
    std::uint16_t Share(const Block& block);
    void Assign(int r, int g, int b, int size, std::uint16_t block);

    std::vector<std::uint16_t> cube_blocks_;  // 64 x 64 x 64 cubes, red slowest
    std::vector<Block> blocks_;               // 0 to 255 uniform, then the border blocks
    std::vector<std::uint16_t> shared_;       // hash table of border blocks, while making
};
