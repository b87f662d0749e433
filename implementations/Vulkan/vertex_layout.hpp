// The Vulkan vertex input maps: the VkFormat a vertex attribute reads and the input rate of a vertex
// buffer slot.
#pragma once

#include "kavo.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace KavoVulkan {

// The attribute format of a kavo_texture_format: the format's VkFormat (mapTextureFormat), except that
// depth-stencil and block-compressed formats, which no vertex buffer holds, give VK_FORMAT_UNDEFINED,
// as do the values without a VkFormat. Whether a device reads a given format from vertex buffers is
// for its format properties to say.
VkFormat mapVertexFormat(kavo_texture_format format);

// A slot advances per instance when any of its attributes has a non-zero instance divisor (its largest
// divisor), else per vertex.
VkVertexInputRate mapVertexInputRate(uint32_t divisor);

} // namespace KavoVulkan
