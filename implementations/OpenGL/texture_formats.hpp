// The OpenGL backend's one table of texture formats: for each kavo_texture_format value, the GL internal
// format that stores it and the pixel format and type that move its texels in and out. Sizes, blocks
// and the layout of a level are the interface's own (Common's texture_format_facts).
#pragma once

#include "gl.hpp"
#include "kavo.h"
#include "texture_format_facts.hpp"

namespace KavoGL {

struct TextureFormatInfo {
    // Storage format for glTexStorage*; 0: the format cannot be stored on this backend.
    GLenum internalFormat = 0;
    // Transfer format and type for glTexSubImage* and glGetTexImage; they are ones GL accepts for the
    // internal format and lay texels out exactly as the kavo format does, so bytes pass unchanged.
    // A pixel format of 0: texels of this format are never transferred. Compressed formats have neither.
    GLenum pixelFormat = 0;
    GLenum pixelType = GL_UNSIGNED_BYTE;
};

// The entry of a format; every value outside the table (negative ones included) gets the entry of
// KAVO_TEXTURE_FORMAT_UNKNOWN, which has no GL formats.
const TextureFormatInfo& getTextureFormatInfo(kavo_texture_format format);

} // namespace KavoGL
