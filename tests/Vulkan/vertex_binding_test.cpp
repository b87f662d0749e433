// Vulkan vertex layouts and vertex bindings: slots numbered across calls, partial failures, per-instance
// divisors, and bindings that hold their buffers and let go of them.
#include "buffer.hpp"
#include "vertex_binding.hpp"
#include "vertex_layout.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkVertexBinding;
using KavoVulkan::KVkVertexLayout;

// The buffer number counts within the arrays of one call, not across the layout. The default
// format is a valid one; passing 0 gives the attribute the layout refuses.
kavo_vertex_attribute_description attribute(uint32_t buffer, uint32_t location, uint32_t divisor = 0,
                                            kavo_texture_format format = 6)
{
    return {buffer, location, format, 0, divisor};
}

class VulkanVertexInput : public VulkanDeviceTest {
protected:
    owned<kavo::vertex_layout> createLayout()
    {
        return adopt<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
    }
    // Buffers differ only in usage, which decides whether a vertex binding accepts them.
    owned<kavo::buffer> createBuffer(kavo_buffer_usage_mask usage)
    {
        const kavo_buffer_description description{256, KAVO_HEAP_HOST, usage, usage, KAVO_MAP_WRITE_BIT, 0};
        return adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, nullptr));
    }
};

TEST_F(VulkanVertexInput, LayoutSlotsAcrossCalls)
{
    owned<kavo::vertex_layout> layout = createLayout();
    ASSERT_TRUE(layout);
    // Refers to the object behind the handle, so the checks see what each later call adds.
    const KVkVertexLayout& vkLayout = *layout.as<KVkVertexLayout>();

    const uint32_t firstStrides[] = {12, 16};
    const kavo_vertex_attribute_description first[] = {attribute(0, 0), attribute(1, 1)};
    ASSERT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 2, firstStrides, 2, first), KAVO_SUCCESS);
    const uint32_t secondStrides[] = {20, 24};
    // Buffer numbers start at 0 again in every call. Two slots exist already, so buffer 1 means
    // slot 2 + 1 = 3 and buffer 0 means slot 2.
    const kavo_vertex_attribute_description second[] = {attribute(1, 2, 0), attribute(1, 3, 1), attribute(1, 4, 3),
                                                        attribute(0, 5, 0)};
    ASSERT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 2, secondStrides, 4, second), KAVO_SUCCESS);

    ASSERT_EQ(vkLayout.bufferDimensions.size(), 4u);
    const uint32_t strides[] = {12, 16, 20, 24};
    const uint32_t divisors[] = {0, 0, 0, 3}; // the largest divisor of slot 3's attributes
    for (uint32_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(vkLayout.bufferDimensions[slot].stride, strides[slot]) << slot;
        EXPECT_EQ(vkLayout.bufferDimensions[slot].divisor, divisors[slot]) << slot;
    }
    // Attributes stay in the order they were added, not sorted by slot: the last one named buffer
    // 0 of the second call and ends up in slot 2.
    const uint32_t slots[] = {0, 1, 3, 3, 3, 2};
    ASSERT_EQ(vkLayout.attributes.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(vkLayout.attributes[i].buffer, slots[i]) << i;
        // The binding number is the attribute's index in the whole layout and also runs on across
        // calls, from 0 to 5.
        EXPECT_EQ(vkLayout.attributes[i].binding, i) << i;
    }
}

TEST_F(VulkanVertexInput, LayoutRefusals)
{
    owned<kavo::vertex_layout> layout = createLayout();
    const KVkVertexLayout& vkLayout = *layout.as<KVkVertexLayout>();
    const uint32_t strides[] = {8, 8};
    // The second attribute names buffer 2 where only 0 and 1 exist. The third would be valid, but
    // the call stops before reaching it.
    const kavo_vertex_attribute_description attributes[] = {attribute(0, 0), attribute(2, 1), attribute(1, 2)};
    // Null arrays are refused before anything is added, which is why the layout is still empty
    // after both calls.
    EXPECT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 2, nullptr, 1, attributes), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 2, strides, 1, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_TRUE(vkLayout.bufferDimensions.empty());

    // The attribute whose buffer is the call's buffer count stops the call: the slots and the attribute
    // before it stay.
    EXPECT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 2, strides, 3, attributes), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(vkLayout.bufferDimensions.size(), 2u);
    ASSERT_EQ(vkLayout.attributes.size(), 1u);
    EXPECT_EQ(vkLayout.attributes[0].binding, 0u);

    // The last value is the format, 0. The buffer number is valid, so the format alone is to
    // blame.
    const kavo_vertex_attribute_description noFormat[] = {attribute(0, 7, 0, 0)};
    EXPECT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 1, strides, 1, noFormat), KAVO_INVALID_ARGUMENT);
    // The failed call still added its one slot, making 2 + 1 = 3, but no attribute. A caller has
    // to expect slots left over from calls that failed.
    EXPECT_EQ(vkLayout.bufferDimensions.size(), 3u);
    EXPECT_EQ(vkLayout.attributes.size(), 1u);
}

TEST_F(VulkanVertexInput, BindingsHoldTheirBuffers)
{
    owned<kavo::vertex_layout> layout = createLayout();
    owned<kavo::vertex_binding> binding =
        adopt<kavo::vertex_binding>(kavoCreateVertexBinding(device.handle(), layout.handle()));
    ASSERT_TRUE(binding);
    const KVkVertexBinding& vkBinding = *binding.as<KVkVertexBinding>();
    std::vector<owned<kavo::buffer>> buffers;
    for (int i = 0; i < 3; ++i)
        buffers.push_back(createBuffer(KAVO_VERTEX_BUFFER));
    owned<kavo::buffer> indices = createBuffer(KAVO_INDEX_BUFFER);
    kavo_buffer* handles[] = {buffers[0].handle(), buffers[1].handle(), buffers[2].handle()};

    // The last offset is the largest 32-bit value. It shows that offsets are widened to 64 bits
    // unsigned and come out unchanged.
    const uint32_t offsets[] = {0, 16, 0xFFFFFFFFu};
    ASSERT_EQ(kavoBindVertexBuffersWithOffsets(binding.handle(), 3, handles, offsets), KAVO_SUCCESS);
    // The three vectors run in parallel: index i of each describes the same bound buffer.
    ASSERT_EQ(vkBinding.vertexBuffers.size(), 3u);
    ASSERT_EQ(vkBinding.vulkanBuffers.size(), 3u);
    ASSERT_EQ(vkBinding.offsets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(vkBinding.vulkanBuffers[i], buffers[i].as<KavoVulkan::KVkBuffer>()->handle);
        EXPECT_EQ(vkBinding.offsets[i], uint64_t{offsets[i]});
        // One reference belongs to the test and one to the binding.
        EXPECT_EQ(kavo::recordOf(buffers[i].handle())->strongReferences(), 2u);
    }

    // A refused bind keeps what was bound.
    kavo_buffer* withIndices[] = {buffers[0].handle(), indices.handle()};
    EXPECT_EQ(kavoBindVertexBuffers(binding.handle(), 2, withIndices), KAVO_INVALID_ARGUMENT);
    kavo_buffer* withNull[] = {buffers[0].handle(), nullptr};
    EXPECT_EQ(kavoBindVertexBuffers(binding.handle(), 2, withNull), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoBindVertexBuffers(binding.handle(), 2, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(vkBinding.vertexBuffers.size(), 3u);
    // Offset 16 came from the first bind. A refused call without offsets must not have reset it to
    // 0.
    EXPECT_EQ(vkBinding.offsets[1], 16u);

    // Binding one releases the other two, at offset 0; binding none empties the binding.
    kavo_buffer* last[] = {buffers[2].handle()};
    // This call takes no offsets, so the buffer bound before at 0xFFFFFFFF now starts at 0.
    ASSERT_EQ(kavoBindVertexBuffers(binding.handle(), 1, last), KAVO_SUCCESS);
    ASSERT_EQ(vkBinding.vertexBuffers.size(), 1u);
    EXPECT_EQ(vkBinding.offsets[0], 0u);
    EXPECT_EQ(kavo::recordOf(buffers[0].handle())->strongReferences(), 1u);
    EXPECT_EQ(kavo::recordOf(buffers[1].handle())->strongReferences(), 1u);
    // Buffer 2 was bound before and is bound again. The count stays at 2, so the old reference was
    // given back when the new one was taken.
    EXPECT_EQ(kavo::recordOf(buffers[2].handle())->strongReferences(), 2u);
    // A null array is accepted here because the count is 0; with a count of 2 it was refused
    // above.
    ASSERT_EQ(kavoBindVertexBuffers(binding.handle(), 0, nullptr), KAVO_SUCCESS);
    EXPECT_TRUE(vkBinding.vertexBuffers.empty() && vkBinding.vulkanBuffers.empty() && vkBinding.offsets.empty());

    // A binding keeps a buffer alive after the application let go of it.
    kavo_buffer* first[] = {buffers[0].handle()};
    ASSERT_EQ(kavoBindVertexBuffers(binding.handle(), 1, first), KAVO_SUCCESS);
    // Drops the test's reference and leaves the binding's as the last one. The native handle
    // checked next would be gone if the buffer had been destroyed with it.
    buffers[0] = {};
    EXPECT_NE(vkBinding.vertexBuffers[0].as<KavoVulkan::KVkBuffer>()->handle, VkBuffer(VK_NULL_HANDLE));
}

} // namespace
