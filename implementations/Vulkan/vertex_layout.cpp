#include "vertex_layout.hpp"

#include "texture_format_facts.hpp"
#include "texture_formats.hpp"

namespace KavoVulkan {

VkFormat mapVertexFormat(kavo_texture_format format)
{
    const VkFormat vulkanFormat = mapTextureFormat(format);
    const bool compressed = KavoCommon::getTextureFormatFacts(format).compressed;
    if (compressed || formatAspects(vulkanFormat) != VK_IMAGE_ASPECT_COLOR_BIT)
        return VK_FORMAT_UNDEFINED;
    return vulkanFormat;
}

VkVertexInputRate mapVertexInputRate(uint32_t divisor)
{
    return divisor != 0 ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
}

} // namespace KavoVulkan
