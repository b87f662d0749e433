// The Vulkan benchmarks' device: opened once per program without validation, through the C interface.
#pragma once

#include "device.hpp"

namespace KavoBench {

inline kavo_device* benchDevice()
{
    static kavo_device* device = [] {
        kavo_platform* platform = nullptr;
        kavoGetPlatforms(1, &platform, nullptr);
        kavo_device_open_settings settings{};
        return platform ? kavoOpenDevice(platform, &settings) : nullptr;
    }();
    return device;
}

inline KavoVulkan::KVkDevice& vk()
{
    return *static_cast<KavoVulkan::KVkDevice*>(kavo::recordOf(benchDevice())->implementation());
}

} // namespace KavoBench
