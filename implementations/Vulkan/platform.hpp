// The Vulkan library's process-wide platform.
#pragma once

#include "kavo_interfaces.hpp"

namespace KavoVulkan {

class VulkanPlatform : public kavo::platform {
public:
    // Probes the machine for a usable Vulkan instance (KVkDevice::checkVulkanSupport).
    VulkanPlatform();

    kavo_device* openDevice(const kavo_device_open_settings* openSettings) override;
    const char* getPlatformName() override;
    uint32_t getPlatformGpuCount() override;
    const char* getPlatformGpuName(uint32_t gpuIndex) override;
    uint32_t getPlatformVersion() override;
    uint32_t getPlatformImplementationVersion() override;
    kavo_bool platformHasRealMultithreading() override;
    kavo_bool isNativePlatform() override;
    kavo_bool isCrossPlatform() override;
    kavo_offline_shader_compiler* createOfflineShaderCompiler() override;

    const bool isSupported;
};

// Exported beside the C interface under its namespaced name: the device question, for any device.
KAVO_EXPORT int32_t kavoHasBottomLeftTextureCoordinates(kavo_device* device);

} // namespace KavoVulkan
