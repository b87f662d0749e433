// The SPIR-V modules the OpenGL tests compile from GLSL at build time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KavoGLTest {

// The bytes of <directory>/<name>; empty (and a test failure) when the file cannot be read.
inline std::vector<uint8_t> readModule(const std::string& directory, const std::string& name)
{
    std::ifstream file(directory + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace KavoGLTest
