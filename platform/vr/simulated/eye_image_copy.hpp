// The compositor's read-back of a submitted Vulkan eye image.
#pragma once

#include "vr/vr_interfaces.hpp"

#include <cstdint>
#include <vector>

namespace KavoPlatform::SimulatedHeadset {

// Bytes per texel of the colour formats the compositor takes; 0 for any other format.
std::uint32_t texelSize(std::uint32_t vulkanFormat);

// Copies the image (in transfer-source layout) into *texels through a buffer, on the given queue, and
// waits for the copy. False when a Vulkan call fails.
bool copyEyeImage(const vr::VulkanTextureData& texture, std::vector<std::uint8_t>* texels);

} // namespace KavoPlatform::SimulatedHeadset
