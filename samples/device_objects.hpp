// Making the device objects the samples share: shaders compiled from GLSL at run time, and buffers
// filled at creation.
#pragma once

#include "kavo.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace KavoSamples {

// The Vulkan GLSL source compiled to SPIR-V by the library's offline compiler and made into a shader of
// its device; null, with the compiler's log printed under the program's name, when it does not compile.
inline kavo_shader* compileShader(kavo_offline_shader_compiler* compiler, kavo_shader_stage stage,
                                  const char* source, const char* program)
{
    if (kavoSetOfflineShaderCompilerSource(compiler, KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source, -1) !=
            KAVO_SUCCESS ||
        kavoCompileOfflineShader(compiler, KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr) != KAVO_SUCCESS) {
        std::string log(kavoGetOfflineShaderCompilationLogLength(compiler) + 1, '\0');
        kavoGetOfflineShaderCompilationLog(compiler, static_cast<uint32_t>(log.size()), &log[0]);
        std::fprintf(stderr, "%s: a shader does not compile:\n%s\n", program, log.c_str());
        return nullptr;
    }
    return kavoGetOfflineShaderCompilerResultAsShader(compiler);
}

// A buffer of the usage, holding the data from its creation on.
inline kavo_buffer* makeBuffer(kavo_device* device, kavo_buffer_usage_mask usage, uint32_t stride, const void* data,
                               size_t size)
{
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    description.usage_modes = usage | KAVO_COPY_DESTINATION_BUFFER;
    description.main_usage_mode = usage;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = stride;
    return kavoCreateBuffer(device, &description, data);
}

} // namespace KavoSamples
