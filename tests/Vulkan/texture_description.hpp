// The description of a one-layer, single-sampled texture, for the tests of levels and their layouts.
#pragma once

#include "kavo.h"

#include <cstdint>

namespace KavoVulkanTest {

inline kavo_texture_description describeTexture(kavo_texture_kind kind, kavo_texture_format format, uint32_t width,
                                                uint32_t height, uint32_t depth = 1, uint16_t levels = 1)
{
    kavo_texture_description description{};
    description.type = kind;
    description.width = width;
    description.height = height;
    description.depth = depth;
    description.layers = 1;
    description.miplevels = levels;
    description.format = format;
    description.sample_count = 1;
    return description;
}

} // namespace KavoVulkanTest
