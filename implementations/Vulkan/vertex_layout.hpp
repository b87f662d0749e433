// The Vulkan vertex input maps: the VkFormat a vertex attribute reads and the input rate of a vertex
// buffer slot.
#pragma once

#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace KavoVulkan {

// The attribute format of a kavo_texture_format: the format's VkFormat (mapTextureFormat), except that
// depth-stencil and block-compressed formats, which no vertex buffer holds, give VK_FORMAT_UNDEFINED,
// as do the values without a VkFormat. Whether a device reads a given format from vertex buffers is
// for its format properties to say.
VkFormat mapVertexFormat(kavo_texture_format format);

// A slot advances per instance when any of its attributes has a non-zero instance divisor (its largest
// divisor), else per vertex.
VkVertexInputRate mapVertexInputRate(uint32_t divisor);

// A vertex layout: per vertex buffer slot its stride and whether it advances per instance, and the
// attributes read from the slots. Slots are numbered across every call that added them; each call's
// attributes name that call's own buffers.
class KVkVertexLayout : public kavo::vertex_layout {
public:
    struct VertexStructureDimensions {
        uint32_t stride = 0;
        // The largest instance divisor of the slot's attributes; 0 while all of them are per vertex.
        uint32_t divisor = 0;
    };

    static kavo::ref<kavo::vertex_layout> create(const kavo::ref<kavo::device>& device);

    explicit KVkVertexLayout(kavo::ref<kavo::device> owner);

    // kavo::vertex_layout. KAVO_NULL_ARGUMENT for a null stride or attribute pointer; KAVO_INVALID_ARGUMENT
    // for an attribute whose buffer is not among this call's or whose format is 0, keeping the slots and
    // the attributes added before it.
    kavo_error_code addVertexAttributeBindings(uint32_t vertexBufferCount, const uint32_t* vertexStrides,
                                               uint32_t attributeCount,
                                               const kavo_vertex_attribute_description* newAttributes) override;

    kavo::ref<kavo::device> device;
    std::vector<VertexStructureDimensions> bufferDimensions;
    // The buffer field holds the layout-wide slot.
    std::vector<kavo_vertex_attribute_description> attributes;
};

} // namespace KavoVulkan
