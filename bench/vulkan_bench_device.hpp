// The Vulkan benchmarks' device, opened once per program without validation through the C interface,
// and helpers that make objects on it.
#pragma once

#include "device.hpp"
#include "ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>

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

// One ratio a program prints after its runs: the first benchmark's time over the second's.
struct ratio_line {
    const char* measured;
    const char* baseline;
    const char* what;
};

// A Vulkan benchmark program's main: opens the shared device (and whatever `ready` makes on it), runs the
// benchmarks, prints the ratios, then lets `release` drop what the program still holds on the device
// before the device itself goes.
inline int runOnBenchDevice(int argc, char** argv, std::initializer_list<ratio_line> ratios,
                            bool (*ready)() = nullptr, void (*release)() = nullptr)
{
    benchmark::Initialize(&argc, argv);
    if (!benchDevice() || (ready && !ready())) {
        std::fprintf(stderr, "No Vulkan device%s.\n", ready ? " or none of what the benchmarks need" : "");
        return 1;
    }
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const ratio_line& line : ratios)
        reporter.printRatio(line.measured, line.baseline, line.what);
    if (release)
        release();
    kavoReleaseDevice(benchDevice());
    benchmark::Shutdown();
    return 0;
}

} // namespace KavoBench
