/*
 * Turns a texture usage mode into Vulkan barrier parameters through one table, which usageModeOf()
 * searches. The four usageModeTo functions each return one column of the row found, so the
 * accesses, layout and stages of a mode belong together. makeImageUsageBarrier() takes the old
 * side from the source mode and the new side from the destination mode, and
 * recordImageUsageChange() records that barrier at once. Nothing here tracks the mode an image is
 * in: the caller has to name it.
 */
#include "image_usage.hpp"

#include <cstddef>

namespace KavoVulkan {

namespace {

// Depth and stencil tests run before or after the fragment shader, depending on the pipeline, so
// both stages count.
constexpr VkPipelineStageFlags fragmentTests =
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;

// One row per mode. The stages are split by direction: destinationStages applies when an image
// enters the mode, sourceStages when it leaves. The two differ only for mode 0 and PRESENT.
struct UsageMode {
    // Compared as a whole value, not bit by bit, so a combination of bits needs a row of its own.
    kavo_texture_usage_mask mode;
    VkAccessFlags access;
    VkImageLayout layout;
    VkPipelineStageFlags destinationStages;
    VkPipelineStageFlags sourceStages;
};

// Sampled images are read by compute work as well as by draws, in either direction of a barrier.
constexpr UsageMode usageModes[] = {
    {0, 0, VK_IMAGE_LAYOUT_UNDEFINED, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
    {KAVO_TEXTURE_USAGE_SAMPLED, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, shaderStages, shaderStages},
    {KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT},
    {KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, fragmentTests, fragmentTests},
    {KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, fragmentTests, fragmentTests},
    {KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT,
     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, fragmentTests,
     fragmentTests},
    {KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT,
     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, shaderStages | fragmentTests, shaderStages | fragmentTests},
    {KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT,
     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, shaderStages | fragmentTests, shaderStages | fragmentTests},
    {KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT,
     VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
     VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, shaderStages | fragmentTests, shaderStages | fragmentTests},
    {KAVO_TEXTURE_USAGE_COPY_SOURCE, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
    {KAVO_TEXTURE_USAGE_COPY_DESTINATION, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
     VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
    {KAVO_TEXTURE_USAGE_PRESENT, VK_ACCESS_MEMORY_READ_BIT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT},
};

// Every other mode (storage among them): general layout, shader reads and writes.
constexpr UsageMode otherMode = {0, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                                 VK_IMAGE_LAYOUT_GENERAL, shaderStages, shaderStages};

// Only a row with exactly this mask matches. SAMPLED | COPY_SOURCE has no row, although each bit
// alone has one, and so gets otherMode with the general layout. The returned reference stays
// valid, as the table and otherMode are constants at namespace scope.
const UsageMode& usageModeOf(kavo_texture_usage_mask mode)
{
    for (const UsageMode& entry : usageModes)
        if (entry.mode == mode)
            return entry;
    return otherMode;
}

} // namespace

VkAccessFlags usageModeToAccessFlags(kavo_texture_usage_mask mode) { return usageModeOf(mode).access; }
VkImageLayout usageModeToImageLayout(kavo_texture_usage_mask mode) { return usageModeOf(mode).layout; }
VkPipelineStageFlags usageModeToDestinationStages(kavo_texture_usage_mask mode)
{
    return usageModeOf(mode).destinationStages;
}
VkPipelineStageFlags usageModeToSourceStages(kavo_texture_usage_mask mode) { return usageModeOf(mode).sourceStages; }

// From SAMPLED to COLOR_ATTACHMENT, the barrier leads from the shader read-only to the colour
// attachment layout, shaderStages go into sourceStages and colour attachment output into
// destinationStages. No command is recorded here; the caller passes barrier and stages on.
VkImageMemoryBarrier makeImageUsageBarrier(VkImage image, const VkImageSubresourceRange& range,
                                           kavo_texture_usage_mask, kavo_texture_usage_mask sourceMode,
                                           kavo_texture_usage_mask destinationMode,
                                           VkPipelineStageFlags& sourceStages, VkPipelineStageFlags& destinationStages)
{
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = usageModeToAccessFlags(sourceMode);
    barrier.dstAccessMask = usageModeToAccessFlags(destinationMode);
    // A source mode of 0 gives the undefined layout, which lets the driver drop the image's
    // contents. To keep them, the caller must name the mode the image is really in.
    barrier.oldLayout = usageModeToImageLayout(sourceMode);
    barrier.newLayout = usageModeToImageLayout(destinationMode);
    // No queue family ownership changes hands with this barrier.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    sourceStages |= usageModeToSourceStages(sourceMode);
    destinationStages |= usageModeToDestinationStages(destinationMode);
    return barrier;
}

void recordImageUsageChange(VkCommandBuffer commandBuffer, VkImage image, const VkImageSubresourceRange& range,
                            kavo_texture_usage_mask textureUsage, kavo_texture_usage_mask sourceMode,
                            kavo_texture_usage_mask destinationMode)
{
    // Two uses in a row in the same mode, such as two writes in COPY_DESTINATION, therefore get no
    // ordering from here.
    if (sourceMode == destinationMode)
        return;
    // These must start at 0, because makeImageUsageBarrier() only adds bits.
    VkPipelineStageFlags sourceStages = 0;
    VkPipelineStageFlags destinationStages = 0;
    const VkImageMemoryBarrier barrier =
        makeImageUsageBarrier(image, range, textureUsage, sourceMode, destinationMode, sourceStages, destinationStages);
    vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

} // namespace KavoVulkan
