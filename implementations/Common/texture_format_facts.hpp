// What the interface itself says about each kavo_texture_format, whichever backend stores it: the size
// of a texel or of a 4x4 block, whether it is block-compressed or sRGB, whether it has depth or stencil,
// and the layout a mip level has when it moves between the caller's memory and a texture.
#pragma once

#include "kavo.h"

#include <cstddef>
#include <cstdint>

namespace KavoCommon {

struct TextureFormatFacts {
    // Bytes per texel of an uncompressed format; 0 for compressed and unknown formats.
    int32_t bytesPerPixel = 0;
    // Bytes per 4x4 block of a compressed format with a known block (BC1 to BC3); 0 otherwise.
    int32_t blockBytes = 0;
    // Block-compressed, whether or not its block is known.
    bool compressed = false;
};

// The facts of a format; every value outside the table (negative ones included) gets those of
// KAVO_TEXTURE_FORMAT_UNKNOWN: no size, not compressed.
const TextureFormatFacts& getTextureFormatFacts(kavo_texture_format format);

// Whether the format stores sRGB-encoded colour (a render target of it is written through sRGB
// encoding): the named sRGB formats and the sRGB variants of this interface's own compressed formats.
bool isSrgbFormat(kavo_texture_format format);

// Whether a format is one of the named depth formats with a depth part (D32 float S8X24, D32 float,
// D24 unorm S8, D16 unorm), and whether it has a stencil part (the two with S8). The typeless and
// partial readings of these formats are not included.
bool hasDepthComponent(kavo_texture_format format);
bool hasStencilComponent(kavo_texture_format format);

// How one mip level lies in transfer memory: rows of texels (or of 4x4 blocks), padded to 4 bytes,
// slice after slice. Every field is 0 when the level has no layout: a format without a size or block,
// or a level whose byte counts do not fit 32 bits (the interface's pitches are 32-bit).
struct TextureTransferLayout {
    int32_t rowPitch = 0;   // bytes per row, or per row of blocks
    int32_t slicePitch = 0; // bytes per 2D slice
    int32_t width = 0;      // padded up to whole blocks for compressed formats
    int32_t height = 0;
    int32_t depth = 0;
    int32_t size = 0;       // slicePitch * depth
    int32_t logicalWidth = 0; // the level's own sizes, unpadded
    int32_t logicalHeight = 0;
    int32_t logicalDepth = 0;
};

// The layout of a level of a texture made from the description. Only 3D textures have depth and 1D
// textures have a single row; array layers and cube faces are transferred one at a time and are not part
// of a level's layout.
TextureTransferLayout computeTextureTransferLayout(const kavo_texture_description& description, uint32_t level);

// Copies rowBytes of each row of a level, rows in level order and slice after slice, between two
// memories that each lay the level out with a pitch and a slice pitch of their own (in bytes; a negative
// one runs back from the start).
void copyLevelRows(void* destination, int64_t destinationPitch, int64_t destinationSlicePitch, const void* source,
                   int64_t sourcePitch, int64_t sourceSlicePitch, int64_t rows, int64_t slices, size_t rowBytes);

} // namespace KavoCommon
