/*
 * Collects the vertex buffer slots and attributes of a layout and maps attribute formats and step
 * rates to Vulkan's.
 */
#include "vertex_layout.hpp"

#include "texture_format_facts.hpp"
#include "texture_formats.hpp"

#include <algorithm>
#include <utility>

namespace KavoVulkan {

VkFormat mapVertexFormat(kavo_texture_format format)
{
    const VkFormat vulkanFormat = mapTextureFormat(format);
    const bool compressed = KavoCommon::getTextureFormatFacts(format).compressed;
    // The aspects must equal colour exactly, so depth-stencil formats fail the test, and so does
    // VK_FORMAT_UNDEFINED, which has no aspect.
    if (compressed || formatAspects(vulkanFormat) != VK_IMAGE_ASPECT_COLOR_BIT)
        return VK_FORMAT_UNDEFINED;
    return vulkanFormat;
}

VkVertexInputRate mapVertexInputRate(uint32_t divisor)
{
    return divisor != 0 ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX;
}

kavo::ref<kavo::vertex_layout> KVkVertexLayout::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    return kavo::newObject<KVkVertexLayout>(device);
}

KVkVertexLayout::KVkVertexLayout(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

kavo_error_code KVkVertexLayout::addVertexAttributeBindings(uint32_t vertexBufferCount, const uint32_t* vertexStrides,
                                                            uint32_t attributeCount,
                                                            const kavo_vertex_attribute_description* newAttributes)
{
    if (!vertexStrides || !newAttributes)
        return KAVO_NULL_ARGUMENT;
    // Slots of earlier calls come first: with 2 slots present, a call that adds 2 more has base 2,
    // and its attribute for buffer 1 lands in slot 3.
    const auto base = static_cast<uint32_t>(bufferDimensions.size());
    for (uint32_t i = 0; i < vertexBufferCount; ++i)
        bufferDimensions.push_back(VertexStructureDimensions{vertexStrides[i], 0});
    attributes.reserve(attributes.size() + attributeCount);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        kavo_vertex_attribute_description attribute = newAttributes[i];
        // The buffer is compared before base is added, while it still counts within this call.
        if (attribute.buffer >= vertexBufferCount || attribute.format == 0)
            return KAVO_INVALID_ARGUMENT;
        attribute.buffer += base;
        uint32_t& divisor = bufferDimensions[attribute.buffer].divisor;
        // Attributes of one slot share its divisor: 0 and 3 give 3, so the whole slot steps per
        // instance.
        divisor = std::max(divisor, attribute.divisor);
        attributes.push_back(attribute);
    }
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan
