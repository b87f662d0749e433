// The texture usage-mode maps, the image barrier built from them, and the setup list running image work.
#include "image_usage.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KavoVulkanTest;
using namespace KavoVulkan;

// Holds the four usage-mode maps to a table of exact results, checks that a barrier carries those
// results for its old and new modes, and then runs clears on a setup command list against a
// device. The table and the barrier test need no device, while the VulkanSetupList tests use the
// device fixture and its error collector.
TEST(VulkanImageUsage, Maps)
{
    struct row {
        kavo_texture_usage_mask mode;
        VkAccessFlags access;
        VkImageLayout layout;
        VkPipelineStageFlags destination;
        VkPipelineStageFlags source;
    };
    // Combined bits matter here. 12 (4 | 8) maps as 4 and 8 do alone, but 5, 9 and 13 add bit 1
    // and move to the read-only depth layout. 3 (1 | 2) falls to the general layout. Source and
    // destination stages differ only for 0 and 128.
    const row rows[] = {
        {0, 0, VK_IMAGE_LAYOUT_UNDEFINED, 0x1, 0x2000},
        // Compute work that samples an image waits for the transition too.
        {1, 0x30, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0x888, 0x888},
        {2, 0x100, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0x400, 0x400},
        {4, 0x400, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0x300, 0x300},
        {8, 0x400, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0x300, 0x300},
        {12, 0x400, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, 0x300, 0x300},
        {5, 0x230, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, 0xB88, 0xB88},
        {9, 0x230, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, 0xB88, 0xB88},
        {13, 0x230, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, 0xB88, 0xB88},
        {32, 0x800, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0x1000, 0x1000},
        {64, 0x1000, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0x1000, 0x1000},
        {128, 0x8000, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0x1, 0x2000},
        {16, 0x70, VK_IMAGE_LAYOUT_GENERAL, 0x888, 0x888},
        {3, 0x70, VK_IMAGE_LAYOUT_GENERAL, 0x888, 0x888},
        {0x1000, 0x70, VK_IMAGE_LAYOUT_GENERAL, 0x888, 0x888},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(usageModeToAccessFlags(r.mode), r.access);
        EXPECT_EQ(usageModeToImageLayout(r.mode), r.layout);
        EXPECT_EQ(usageModeToDestinationStages(r.mode), r.destination);
        EXPECT_EQ(usageModeToSourceStages(r.mode), r.source);
    }
}

TEST(VulkanImageUsage, BarriersShareTheirStageMasks)
{
    const VkImage image = reinterpret_cast<VkImage>(uintptr_t{0x42});
    // Four different numbers, so that a mixed-up mip or layer field would show in the checks
    // below.
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 1, 2, 3, 4};
    // Starts non-zero to show that the call adds its stages to the mask and keeps the bits already
    // there.
    VkPipelineStageFlags source = 0x4;
    VkPipelineStageFlags destination = 0;
    const VkImageMemoryBarrier barrier = makeImageUsageBarrier(image, range, 0xFF, 64, 1, source, destination);
    EXPECT_EQ(barrier.srcAccessMask, 0x1000u);
    EXPECT_EQ(barrier.dstAccessMask, 0x30u);
    EXPECT_EQ(barrier.oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(barrier.newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    EXPECT_EQ(barrier.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(barrier.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    EXPECT_EQ(barrier.image, image);
    EXPECT_EQ(barrier.subresourceRange.baseMipLevel, 1u);
    EXPECT_EQ(barrier.subresourceRange.layerCount, 4u);
    // Only the masks matter now. Source grows from 0x1004 to 0x1404, and destination from 0x888 to
    // 0x1888, so one pipeline barrier can cover both images.
    makeImageUsageBarrier(image, range, 0xFF, 2, 32, source, destination);
    EXPECT_EQ(source, 0x4u | 0x1000u | 0x400u);
    EXPECT_EQ(destination, 0x888u | 0x1000u);
}

using VulkanSetupList = VulkanDeviceTest;

TEST_F(VulkanSetupList, ClearsAndMovesAnImageBetweenModes)
{
    test_image image(vk(), 16, 16);
    // The first round starts from mode 0, whose layout is undefined. Later rounds name the sampled
    // mode, which holds only if the round before left the image in it.
    for (int round = 0; round < 3; ++round) {
        const kavo_error_code result = vk().withSetupCommandList([&](KavoVulkan::KVkSetupCommandList& list) {
            return clearForSampling(list, image.get(), round == 0 ? 0 : KAVO_TEXTURE_USAGE_SAMPLED) ? KAVO_SUCCESS
                                                                                                 : KAVO_FAILED;
        });
        EXPECT_EQ(result, KAVO_SUCCESS);
    }
}

TEST_F(VulkanSetupList, TheHarnessCatchesSynchronizationHazards)
{
    // Two clears of one image without a barrier between them: only synchronization validation sees it.
    test_image image(vk(), 8, 8);
    const VkImageSubresourceRange range = test_image::colorRange();
    vk().withSetupCommandList([&](KavoVulkan::KVkSetupCommandList& list) {
        list.beginCommands();
        // This barrier comes before both clears, so the first clear finds the right layout and the
        // pair itself stays unsynchronized.
        list.setImageUsageMode(image.get(), 0xFF, 0, KAVO_TEXTURE_USAGE_COPY_DESTINATION, range);
        for (int i = 0; i < 2; ++i)
            list.clearColorImage(image.get(), range, 0xFF, KAVO_TEXTURE_USAGE_COPY_DESTINATION, VkClearColorValue{});
        list.submitAndWait();
        return KAVO_SUCCESS;
    });
    // Synchronization validation is on only with the environment ctest sets (see CMakeLists.txt).
    EXPECT_GE(errors.count(), 1) << "no hazard reported: is VK_LAYER_ENABLES set as in CMakeLists.txt?";
    EXPECT_NE(errors.messages().find("SYNC-HAZARD-WRITE-AFTER-WRITE"), std::string::npos) << errors.messages();
    // The hazard was expected; nothing else may be reported.
    errors.reset();
}

} // namespace
