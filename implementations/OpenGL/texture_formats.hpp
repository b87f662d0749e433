// The OpenGL backend's one table of texture formats: for each kavo_texture_format value, the GL internal
// format that stores it, the pixel format and type that move its texels in and out, and its size. Also
// the layout a mip level has in a texture's pixel buffer.
#pragma once

#include "gl.hpp"
#include "kavo.h"

#include <cstdint>

namespace KavoGL {

struct TextureFormatInfo {
    // Storage format for glTexStorage*; 0: the format cannot be stored on this backend.
    GLenum internalFormat = 0;
    // Transfer format and type for glTexSubImage* and glGetTexImage; they are ones GL accepts for the
    // internal format and lay texels out exactly as the kavo format does, so bytes pass unchanged.
    // A pixel format of 0: texels of this format are never transferred. Compressed formats have neither.
    // The type is also what vertex attributes of this format read (UNSIGNED_BYTE for unknown formats).
    GLenum pixelFormat = 0;
    GLenum pixelType = GL_UNSIGNED_BYTE;
    // Bytes per texel of an uncompressed format; 0 for compressed and unknown formats.
    int32_t bytesPerPixel = 0;
    // Bytes per 4x4 block of a compressed format this backend can store; 0 otherwise.
    int32_t blockBytes = 0;
    // Block-compressed, whether or not this backend can store it.
    bool compressed = false;
};

// The entry of a format; every value outside the table (negative ones included) gets the entry of
// KAVO_TEXTURE_FORMAT_UNKNOWN, which has no GL formats and no size.
const TextureFormatInfo& getTextureFormatInfo(kavo_texture_format format);

// Whether the format stores sRGB-encoded colour (a render target of it is written through sRGB
// encoding): the named sRGB formats and the sRGB variants of this interface's own compressed formats.
bool isSrgbFormat(kavo_texture_format format);

// How one mip level lies in a texture's pixel buffer: rows of texels (or of 4x4 blocks), padded to 4
// bytes, slice after slice. Every field is 0 when the level has no layout: a format without a size or
// block, or a level whose byte counts do not fit 32 bits.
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

} // namespace KavoGL
