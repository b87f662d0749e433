// A vertex binding: the buffers bound to a layout's vertex buffer slots, with their offsets, ready for
// one vkCmdBindVertexBuffers. The binding keeps its buffers alive.
#pragma once

#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace KavoVulkan {

class KVkVertexBinding : public kavo::vertex_binding {
public:
    // A binding without buffers; the layout is neither kept nor read.
    static kavo::ref<kavo::vertex_binding> create(const kavo::ref<kavo::device>& device,
                                                  const kavo::ref<kavo::vertex_layout>& layout);

    explicit KVkVertexBinding(kavo::ref<kavo::device> owner);

    // kavo::vertex_binding. Every buffer is checked before anything changes: KAVO_NULL_ARGUMENT for a
    // null handle (or a null handle array with buffers to bind), KAVO_INVALID_ARGUMENT for a buffer
    // without vertex usage. A successful bind replaces every buffer; a count of 0 empties the binding.
    kavo_error_code bindVertexBuffers(uint32_t count, kavo_buffer* const* buffers) override;
    kavo_error_code bindVertexBuffersWithOffsets(uint32_t count, kavo_buffer* const* buffers,
                                                 const uint32_t* bufferOffsets) override;

    kavo::ref<kavo::device> device;
    // The three always have the same length.
    std::vector<kavo::ref<kavo::buffer>> vertexBuffers;
    std::vector<VkBuffer> vulkanBuffers;
    std::vector<uint64_t> offsets;
};

} // namespace KavoVulkan
