/*
 * Checks a set of vertex buffers and stores it as references, Vulkan handles and 64-bit offsets,
 * index by index, in the form vkCmdBindVertexBuffers takes.
 */
#include "vertex_binding.hpp"

#include "buffer.hpp"

#include <utility>

namespace KavoVulkan {

kavo::ref<kavo::vertex_binding> KVkVertexBinding::create(const kavo::ref<kavo::device>& device,
                                                         const kavo::ref<kavo::vertex_layout>&)
{
    if (!device)
        return {};
    return kavo::newObject<KVkVertexBinding>(device);
}

KVkVertexBinding::KVkVertexBinding(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

kavo_error_code KVkVertexBinding::bindVertexBuffers(uint32_t count, kavo_buffer* const* buffers)
{
    return bindVertexBuffersWithOffsets(count, buffers, nullptr);
}

kavo_error_code KVkVertexBinding::bindVertexBuffersWithOffsets(uint32_t count, kavo_buffer* const* buffers,
                                                               const uint32_t* bufferOffsets)
{
    if (count != 0 && !buffers)
        return KAVO_NULL_ARGUMENT;
    // The new set is built in locals, so an early return drops the references taken so far and
    // leaves the current binding as it was.
    std::vector<kavo::ref<kavo::buffer>> newBuffers;
    newBuffers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        kavo::ref<kavo::buffer> buffer = kavo::ref<kavo::buffer>::retainFrom(buffers[i]);
        if (!buffer)
            return KAVO_NULL_ARGUMENT;
        // A bit test, so a buffer with further usages beside vertex usage passes.
        if (!(buffer.as<KVkBuffer>()->description.usage_modes & KAVO_VERTEX_BUFFER))
            return KAVO_INVALID_ARGUMENT;
        newBuffers.push_back(std::move(buffer));
    }
    std::vector<VkBuffer> newHandles;
    std::vector<uint64_t> newOffsets;
    newHandles.reserve(count);
    newOffsets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        newHandles.push_back(newBuffers[i].as<KVkBuffer>()->handle);
        // Without an offset array every buffer starts at byte 0.
        newOffsets.push_back(bufferOffsets ? uint64_t{bufferOffsets[i]} : 0);
    }
    // The swaps cannot fail, which keeps the three vectors the same length. The former buffers
    // move into newBuffers and are released on return.
    vertexBuffers.swap(newBuffers);
    vulkanBuffers.swap(newHandles);
    offsets.swap(newOffsets);
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan
