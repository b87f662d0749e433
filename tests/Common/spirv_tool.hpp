// Runs a SPIRV-Tools command (spirv-val, spirv-dis) on a module in the tests.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KavoTest {

struct ToolRun {
    int status;
    std::string output;
};

// Writes the module to a temporary file, runs the command on it, and gives its exit status and output.
inline ToolRun runTool(const std::string& command, const std::vector<uint32_t>& module)
{
    static std::atomic<int> counter{0};
    const std::string path = ::testing::TempDir() + "kavo_spirv_" + std::to_string(getpid()) + "_" +
                             std::to_string(counter++) + ".spv";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {-1, "cannot write " + path};
    std::fwrite(module.data(), sizeof(uint32_t), module.size(), file);
    std::fclose(file);

    ToolRun run{-1, {}};
    if (FILE* pipe = popen((command + " '" + path + "' 2>&1").c_str(), "r")) {
        char chunk[4096];
        for (std::size_t read; (read = std::fread(chunk, 1, sizeof(chunk), pipe)) != 0;)
            run.output.append(chunk, read);
        run.status = pclose(pipe);
    }
    std::remove(path.c_str());
    return run;
}

} // namespace KavoTest
