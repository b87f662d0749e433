// The Vulkan benchmarks' device, opened once per program without validation through the C interface,
// and helpers that make objects on it.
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

// The reference a creator hands out, taken over.
template <typename T> kavo::ref<T> adopt(typename T::handle_type* handle)
{
    return kavo::adoptHandle<T>(handle);
}

// A GLSL shader of the device, compiled by its offline compiler; empty when it does not compile.
inline kavo::ref<kavo::shader> compileGlsl(kavo_shader_stage stage, const char* text)
{
    kavo::ref<kavo::offline_shader_compiler> compiler =
        adopt<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompilerForDevice(benchDevice()));
    kavoSetOfflineShaderCompilerSource(compiler.handle(), KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, text, -1);
    if (kavoCompileOfflineShader(compiler.handle(), KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr) != KAVO_SUCCESS)
        return {};
    return adopt<kavo::shader>(kavoGetOfflineShaderCompilerResultAsShader(compiler.handle()));
}

} // namespace KavoBench
