// The OpenGL format table's lookups. Whether GL takes each entry is checked on the driver by the texture
// tests.
#include "texture_formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using KavoGL::getTextureFormatInfo;

TEST(GLTextureFormats, LookupsOutsideTheTableGiveTheUnknownFormat)
{
    const KavoGL::TextureFormatInfo& unknown = getTextureFormatInfo(KAVO_TEXTURE_FORMAT_UNKNOWN);
    EXPECT_EQ(unknown.internalFormat, 0u);
    EXPECT_EQ(unknown.pixelFormat, 0u);
    for (kavo_texture_format format : {-1, 258, 100000, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(&getTextureFormatInfo(format), &unknown);
    }
}

TEST(GLTextureFormats, CompressedFormatsAreStoredExactlyWhenTheirBlockIsKnown)
{
    for (kavo_texture_format format = 0; format < 300; ++format) {
        SCOPED_TRACE(format);
        const KavoCommon::TextureFormatFacts& facts = KavoCommon::getTextureFormatFacts(format);
        const KavoGL::TextureFormatInfo& info = getTextureFormatInfo(format);
        if (facts.compressed) {
            EXPECT_EQ(info.internalFormat != 0, facts.blockBytes != 0);
            // Compressed texels move through the compressed transfer calls only.
            EXPECT_EQ(info.pixelFormat, 0u);
        } else if (info.pixelFormat != 0) {
            // Whatever GL transfers has a size.
            EXPECT_GT(facts.bytesPerPixel, 0);
        }
    }
}

} // namespace
