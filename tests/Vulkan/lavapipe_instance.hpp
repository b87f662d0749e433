// A bare Vulkan instance on lavapipe with the Khronos validation layer (synchronization validation on),
// for tests that only ask the physical device what it supports. Every message the layer or the loader
// reports at warning severity or above is kept, so that a test can fail on it.
#pragma once

#include "validated_vulkan.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace KavoVulkanTest {

class LavapipeInstance {
public:
    LavapipeInstance() : vulkan_({})
    {
        if (!vulkan_.instance())
            return;
        for (VkPhysicalDevice device : vulkan_.physicalDevices()) {
            VkPhysicalDeviceProperties properties{};
            vkGetPhysicalDeviceProperties(device, &properties);
            if (std::strstr(properties.deviceName, "llvmpipe"))
                physicalDevice_ = device;
        }
    }

    // Null when the instance could not be made with the layer or there is no lavapipe device.
    VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
    bool hasMessenger() const { return vulkan_.instance() && vulkan_.error().empty(); }
    std::vector<std::string> reports() const { return vulkan_.reports(); }

private:
    KavoTest::ValidatedVulkan vulkan_;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
};

} // namespace KavoVulkanTest
