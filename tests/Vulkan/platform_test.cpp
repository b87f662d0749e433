// The Vulkan platform: kavoGetPlatforms, the probe and the platform's answers.
#include "platform.hpp"
#include "vulkan_device.hpp"
#include "vulkan_surface/win32_surface.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace KavoVulkanTest;

// Set in the child process the probe test runs its body in.
constexpr const char* probeChildVariable = "KAVO_VULKAN_TEST_FIRST_PROBE_CHILD";

// Runs the test that is running now once more in a child process of this binary, filtered to that test
// alone and marked by probeChildVariable, and answers the child's exit status.
int runCurrentTestInAChild()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string variable = std::string(probeChildVariable) + "=1";
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    std::fflush(nullptr);
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()), 0);
    if (child <= 0)
        return -1;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VulkanPlatformProbe, AMachineWithoutTheSurfaceExtensionHasNoPlatformAndIsProbedOnce)
{
    // The probe runs at the first kavoGetPlatforms of the process, which other tests of this binary may
    // already have made: the body runs in a child process of its own, which fails when any check fails.
    if (!std::getenv(probeChildVariable)) {
        EXPECT_EQ(runCurrentTestInAChild(), 0) << "the child process failed (its output is above)";
        return;
    }
    ASSERT_EQ(KavoPlatform::instanceExtensionQueries(), 0u) << "the child process probed before the test";
    uint32_t count = 99;
    {
        KavoPlatform::ScopedVulkanSurfaceTestSwitches hidden({{KavoPlatform::VK_KHR_WIN32_SURFACE_EXTENSION_NAME}});
        EXPECT_EQ(kavoGetPlatforms(0, nullptr, &count), KAVO_SUCCESS);
        EXPECT_EQ(count, 0u);
    }
    const uint32_t queries = KavoPlatform::instanceExtensionQueries();
    EXPECT_GT(queries, 0u);

    // The extension is back, but the platform keeps what it found.
    count = 99;
    kavo_platform* platform = nullptr;
    EXPECT_EQ(kavoGetPlatforms(1, &platform, &count), KAVO_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(platform, nullptr);
    EXPECT_EQ(kavoGetPlatforms(0, nullptr, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(KavoPlatform::instanceExtensionQueries(), queries);
}

TEST(VulkanPlatformProbe, FindsVulkanOnThisMachine) { EXPECT_TRUE(KavoVulkan::KVkDevice::checkVulkanSupport()); }

TEST(VulkanPlatform, GetPlatformsArguments)
{
    kavo_platform* const expected = vulkanPlatform();
    ASSERT_NE(expected, nullptr);
    kavo_platform* const untouched = reinterpret_cast<kavo_platform*>(0x1234);
    struct call {
        uint32_t entries;
        bool array;
        bool countPointer;
        kavo_error_code result;
        uint32_t count;     // when there is a count pointer
        bool storesPlatform;
    };
    const call calls[] = {
        {0, false, false, KAVO_NULL_ARGUMENT, 99, false},
        {0, false, true, KAVO_SUCCESS, 1, false},
        {5, false, true, KAVO_SUCCESS, 1, false},  // a null array only asks for the count
        {5, false, false, KAVO_NULL_ARGUMENT, 99, false},
        {0, true, true, KAVO_SUCCESS, 1, false},   // an array of no entries is never written
        {1, true, false, KAVO_SUCCESS, 99, true},
        {2, true, true, KAVO_SUCCESS, 1, true},
    };
    for (const call& c : calls) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, array " << c.array << ", count " << c.countPointer);
        kavo_platform* array[2] = {untouched, untouched};
        uint32_t count = 99;
        EXPECT_EQ(kavoGetPlatforms(c.entries, c.array ? array : nullptr, c.countPointer ? &count : nullptr), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(array[0], c.storesPlatform ? expected : untouched);
        EXPECT_EQ(array[1], untouched);
    }
    // No reference is handed out: the holder keeps the only one.
    EXPECT_EQ(kavo::recordOf(expected)->strongReferences(), 1u);
}

TEST(VulkanPlatform, Answers)
{
    kavo_platform* platform = vulkanPlatform();
    ASSERT_NE(platform, nullptr);
    EXPECT_STREQ(kavoGetPlatformName(platform), "Vulkan");
    EXPECT_EQ(kavoGetPlatformGpuCount(platform), 1u);
    EXPECT_STREQ(kavoGetPlatformGpuName(platform, 0), "Default");
    EXPECT_STREQ(kavoGetPlatformGpuName(platform, 7), "Default");
    EXPECT_EQ(kavoGetPlatformVersion(platform), 10u);
    EXPECT_EQ(kavoGetPlatformImplementationVersion(platform), 120u);
    EXPECT_EQ(kavoPlatformHasRealMultithreading(platform), 1);
    EXPECT_EQ(kavoIsNativePlatform(platform), 1);
    EXPECT_EQ(kavoIsCrossPlatform(platform), 1);
    owned<kavo::offline_shader_compiler> compiler =
        adopt<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompiler(platform));
    EXPECT_TRUE(compiler);
}

} // namespace
