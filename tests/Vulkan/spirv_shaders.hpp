// The SPIR-V modules of the Vulkan tests, compiled from shaders/ with glslangValidator at build time,
// and shaders made from them through the C interface.
#pragma once

#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KavoVulkanTest {

// The bytes of the module compiled from shaders/<name>; empty (and a test failure) when it is missing.
inline std::vector<char> moduleBytes(const std::string& name)
{
    std::ifstream file(std::string(KAVO_VULKAN_TEST_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A compiled shader of the stage from shaders/<name>.
inline owned<kavo::shader> compiledShader(kavo_device* device, kavo_shader_stage stage, const std::string& name)
{
    owned<kavo::shader> shader = adopt<kavo::shader>(kavoCreateShader(device, stage));
    const std::vector<char> bytes = moduleBytes(name);
    EXPECT_EQ(kavoSetShaderSource(shader.handle(), KAVO_SHADER_LANGUAGE_SPIRV, bytes.data(),
                                  static_cast<int32_t>(bytes.size())),
              KAVO_SUCCESS)
        << name;
    EXPECT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_SUCCESS) << name;
    return shader;
}

} // namespace KavoVulkanTest
