// How a texture usage mode (one kavo_texture_usage_mask value) maps to Vulkan: the accesses, the image
// layout and the pipeline stages an image in that mode is used with, and the barrier between two modes.
// Every image transition of the backend is built from these.
#pragma once

#include "kavo.h"

#include <vulkan/vulkan.h>

namespace KavoVulkan {

// The shader stages a resource read or written by shaders waits for or holds up: the ones a pipeline of
// this backend runs.
constexpr VkPipelineStageFlags shaderStages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;

VkAccessFlags usageModeToAccessFlags(kavo_texture_usage_mask mode);
VkImageLayout usageModeToImageLayout(kavo_texture_usage_mask mode);
// The stages that must wait for an image entering the mode.
VkPipelineStageFlags usageModeToDestinationStages(kavo_texture_usage_mask mode);
// The stages whose work on an image leaving the mode must finish first.
VkPipelineStageFlags usageModeToSourceStages(kavo_texture_usage_mask mode);

// The barrier that moves the image from one mode to the other; ORs the stages of both modes into the
// accumulators, so that several barriers can share one vkCmdPipelineBarrier. The texture's usage mask
// is not consulted.
VkImageMemoryBarrier makeImageUsageBarrier(VkImage image, const VkImageSubresourceRange& range,
                                           kavo_texture_usage_mask textureUsage, kavo_texture_usage_mask sourceMode,
                                           kavo_texture_usage_mask destinationMode,
                                           VkPipelineStageFlags& sourceStages, VkPipelineStageFlags& destinationStages);

// Records the move of the image's range from one mode to the other as one vkCmdPipelineBarrier with that
// barrier alone; nothing when the modes are equal.
void recordImageUsageChange(VkCommandBuffer commandBuffer, VkImage image, const VkImageSubresourceRange& range,
                            kavo_texture_usage_mask textureUsage, kavo_texture_usage_mask sourceMode,
                            kavo_texture_usage_mask destinationMode);

} // namespace KavoVulkan
