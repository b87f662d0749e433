// The OpenGL platform and device on the real driver: headless (no DISPLAY) and on an X server.
#include "device.hpp"
#include "messages.hpp"
#include "opened_device.hpp"
#include "scoped_environment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using KavoGL::GLDevice;

kavo_platform* thePlatform() { return KavoGLTest::openGLPlatform(); }

using KavoGLTest::opened_device;
using KavoGLTest::scoped_environment;

TEST(GLPlatform, GetPlatformsArguments)
{
    kavo_platform* sentinel = reinterpret_cast<kavo_platform*>(0x1);
    struct platforms_case {
        const char* name;
        uint32_t entries;
        bool withArray;
        bool withCount;
        kavo_error_code code;
        uint32_t count;        // written count, or 77 when it must stay untouched
        bool arrayWritten;
    };
    const platforms_case cases[] = {
        {"count query", 0, false, true, KAVO_SUCCESS, 1, false},
        {"nothing to answer into", 0, false, false, KAVO_NULL_ARGUMENT, 77, false},
        {"array without count", 1, true, false, KAVO_SUCCESS, 77, true},
        {"null array with entries", 4, false, true, KAVO_SUCCESS, 1, false},
        {"array of no entries", 0, true, true, KAVO_SUCCESS, 1, false},
        {"array and count", 2, true, true, KAVO_SUCCESS, 1, true},
    };
    for (const platforms_case& c : cases) {
        SCOPED_TRACE(c.name);
        kavo_platform* array[2] = {sentinel, sentinel};
        uint32_t count = 77;
        EXPECT_EQ(kavoGetPlatforms(c.entries, c.withArray ? array : nullptr, c.withCount ? &count : nullptr), c.code);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(array[0] != sentinel, c.arrayWritten);
        EXPECT_EQ(array[1], sentinel);
    }
    EXPECT_EQ(thePlatform(), thePlatform());
}

TEST(GLPlatform, ConcurrentFirstCallsGiveOnePlatform)
{
    // Each test runs in a process of its own, so these are the process's first calls.
    std::vector<std::future<kavo_platform*>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [] { return thePlatform(); }));
    kavo_platform* first = calls[0].get();
    ASSERT_NE(first, nullptr);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].get(), first);
}

TEST(GLPlatform, Answers)
{
    kavo_platform* platform = thePlatform();
    EXPECT_STREQ(kavoGetPlatformName(platform), "OpenGL 4.x Core");
    EXPECT_EQ(kavoGetPlatformGpuCount(platform), 1u);
    EXPECT_STREQ(kavoGetPlatformGpuName(platform, 7), "Default");
    EXPECT_EQ(kavoGetPlatformVersion(platform), 100u);
    EXPECT_EQ(kavoGetPlatformImplementationVersion(platform), 1u);
    EXPECT_EQ(kavoPlatformHasRealMultithreading(platform), 0);
    EXPECT_EQ(kavoIsNativePlatform(platform), 0);
    EXPECT_EQ(kavoIsCrossPlatform(platform), 1);
}

TEST(GLDevice, OpensOnTheDriverWithItsVersionsAndExtensions)
{
    KavoPlatform::DebugOutputCapture output;
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    GLDevice* device = opened.device();
    EXPECT_GE(device->versionNumber(), 45);
    EXPECT_EQ(device->glslVersionNumber(), 450);
    EXPECT_EQ(device->mainContext()->versionNumber, 43);   // the first version of the search
    EXPECT_TRUE(device->isExtensionSupported("GL_ARB_buffer_storage"));
    EXPECT_TRUE(device->persistentMappingSupported());
    EXPECT_TRUE(device->gl().glGenBuffers && device->gl().glMemoryBarrier && device->gl().glGetStringi);
    EXPECT_EQ(device->extensions().find("  "), std::string::npos);
    EXPECT_NE(device->extensions().back(), ' ');

    // The three version lines, once per opened device.
    const std::string text = output.text();
    for (const char* line : {"OpenGL version ", "OpenGL vendor ", "GLSL version "}) {
        SCOPED_TRACE(line);
        const size_t at = text.find(line);
        EXPECT_NE(at, std::string::npos);
        EXPECT_EQ(text.find(line, at + 1), std::string::npos);
    }

    EXPECT_EQ(kavoFinishDeviceExecution(opened.handle()), KAVO_SUCCESS);
    EXPECT_TRUE(device->onMainContextBlocking([device] {
        EXPECT_EQ(KavoGL::OpenGLContext::getCurrent(), device->mainContext());
    }));
}

TEST(GLDevice, FixedAnswers)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    kavo_device* device = opened.handle();
    EXPECT_EQ(kavoGetPreferredShaderLanguage(device), KAVO_SHADER_LANGUAGE_GLSL);
    EXPECT_EQ(kavoGetPreferredIntermediateShaderLanguage(device), KAVO_SHADER_LANGUAGE_SPIRV);
    EXPECT_EQ(kavoGetPreferredHighLevelShaderLanguage(device), KAVO_SHADER_LANGUAGE_NONE);
    EXPECT_EQ(kavoGetMultiSampleQualityLevels(device, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 4), 1u);
    EXPECT_EQ(kavoHasTopLeftNdcOrigin(device), 0);
    EXPECT_EQ(kavoHasBottomLeftTextureCoordinates(device), 1);
    EXPECT_EQ(kavoGetVRSystem(device), nullptr);

    const std::pair<kavo_feature, kavo_bool> features[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {6, 0}, {7, 0}, {0, 0}};
    for (auto [feature, answer] : features)
        EXPECT_EQ(kavoIsFeatureSupportedOnDevice(device, feature), answer) << feature;
    const std::pair<kavo_limit, uint32_t> limits[] = {{0, 0}, {1, 256}, {3, 256}, {5, 256}, {6, 0}};
    for (auto [limit, answer] : limits)
        EXPECT_EQ(kavoGetLimitValue(device, limit), answer) << limit;
}

TEST(GLDevice, TwoDevicesAtOnceAndOneAfterAnother)
{
    for (int round = 0; round < 3; ++round) {
        opened_device first;
        opened_device second;
        ASSERT_NE(first.handle(), nullptr);
        ASSERT_NE(second.handle(), nullptr);
        EXPECT_NE(first.device()->mainContext()->context, second.device()->mainContext()->context);
        EXPECT_EQ(kavoFinishDeviceExecution(first.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoFinishDeviceExecution(second.handle()), KAVO_SUCCESS);
    }
}

TEST(GLDevice, VersionSearchAndFallbacks)
{
    using KavoPlatform::ScopedTestSwitches;
    using KavoPlatform::TestSwitches;
    struct fallback_case {
        const char* name;
        TestSwitches switches;
        bool opens;
        int contextVersion;          // the version the context was asked for (0: a legacy context)
        const char* message;         // expected in the debugger output, or null
    };
    TestSwitches refuse4x;
    refuse4x.refusedContextVersions = {43, 42, 41, 40};
    TestSwitches refuseAll;
    refuseAll.refusedContextVersions = {43, 42, 41, 40, 33, 32, 31, 30, 21, 20};
    TestSwitches noAttribs;
    noAttribs.hiddenEntryPoints = {"wglCreateContextAttribsARB"};
    TestSwitches noChoose;
    noChoose.hiddenEntryPoints = {"wglChoosePixelFormatARB"};
    TestSwitches legacyFormatFails;
    legacyFormatFails.failingSetPixelFormatCalls = 1;

    const fallback_case cases[] = {
        {"4.x refused", refuse4x, true, 33, nullptr},
        {"every version refused", refuseAll, false, 0, nullptr},
        {"no attribute contexts", noAttribs, true, 0, nullptr},
        {"no pixel format extension", noChoose, false, 0, "Missing a required extension.\n"},
        // Only reported; the bootstrap context then has no pixel format to be made for.
        {"bootstrap pixel format fails", legacyFormatFails, false, 0, "pixel format"},
    };
    for (const fallback_case& c : cases) {
        SCOPED_TRACE(c.name);
        KavoPlatform::DebugOutputCapture output;
        kavo::ref<kavo::device> device;
        {
            ScopedTestSwitches switches(c.switches);
            device = GLDevice::open();
        }
        ASSERT_EQ(bool(device), c.opens);
        if (device) {
            EXPECT_EQ(device.as<GLDevice>()->mainContext()->versionNumber, c.contextVersion);
            EXPECT_GE(device.as<GLDevice>()->versionNumber(), 20);
            EXPECT_EQ(kavoFinishDeviceExecution(device.handle()), KAVO_SUCCESS);
        }
        if (c.message) {
            EXPECT_NE(output.text().find(c.message), std::string::npos) << output.text();
        }
    }
}

// Queues a job on the device's own GL thread that drops the last reference to it; the future is ready
// once the device is destroyed. The job holds the promise, so that nothing on the caller's stack is
// still in use on the GL thread after the caller has seen the future ready. The job may first give
// the thread a thread-local object of its own, destroyed as the thread ends.
template <typename ThreadLocal = void>
std::future<void> dropOnItsGLThread(kavo::ref<kavo::device> device)
{
    GLDevice* raw = device.as<GLDevice>();
    auto dropped = std::make_shared<std::promise<void>>();
    std::future<void> done = dropped->get_future();
    raw->addJob(std::make_unique<KavoGL::Job>(
        [owner = std::move(device), dropped]() mutable {
            if constexpr (!std::is_void_v<ThreadLocal>) {
                thread_local ThreadLocal object;
                static_cast<void>(&object);
            }
            owner.reset();
            dropped->set_value();
        },
        true));
    return done;
}

TEST(GLDevice, LastReferenceDroppedOnTheGLThread)
{
    kavo::ref<kavo::device> device = GLDevice::open();
    ASSERT_TRUE(device);
    kavo::weak_reference<kavo::device> watcher(device);
    dropOnItsGLThread(std::move(device)).wait();
    EXPECT_FALSE(watcher.lock());
}

// The GL threads of the exit test that have ended, each held back for a while after its last job, as
// a busy machine may; counted once the thread's thread-local objects are destroyed, right before the
// driver frees its per-thread state.
std::atomic<int> endedGLThreads{0};
int droppedDevices = 0;

struct slow_thread_end {
    ~slow_thread_end()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        endedGLThreads.fetch_add(1);
    }
};

// Devices destroyed on their own GL threads, then the process exits at once. The GL libraries' exit
// handlers free every thread's per-thread state; a GL thread still ending then frees its own too (a
// crash or a corrupted heap at exit). So every such thread has ended before the exit handlers that
// were there before the devices were dropped run, the driver's among them. Each run is a process of
// its own, started afresh.
TEST(GLDevice, ProcessExitsRightAfterDevicesDroppedOnTheirGLThreads)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dropAllAndExit = [](int deviceCount) {
        std::vector<kavo::ref<kavo::device>> devices;
        for (int i = 0; i < deviceCount; ++i) {
            devices.push_back(GLDevice::open());
            if (!devices.back())
                std::_Exit(2);
        }
        droppedDevices = deviceCount;
        std::atexit([] {
            if (endedGLThreads.load() != droppedDevices) {
                std::fprintf(stderr, "%d of %d GL threads still ending at exit\n",
                             droppedDevices - endedGLThreads.load(), droppedDevices);
                std::_Exit(3);
            }
        });
        std::vector<std::future<void>> dropped;
        for (kavo::ref<kavo::device>& device : devices)
            dropped.push_back(dropOnItsGLThread<slow_thread_end>(std::move(device)));
        for (std::future<void>& done : dropped)
            done.wait();
        std::exit(0);
    };
    for (int deviceCount : {1, 8})
        EXPECT_EXIT(dropAllAndExit(deviceCount), testing::ExitedWithCode(0), "") << deviceCount << " devices";
}

TEST(GLDevice, VersionTextAndExtensionList)
{
    const std::pair<const char*, int> versions[] = {
        {"2.1 Mesa 22.3.6", 21}, {"4.5 (Core Profile) Mesa 22.3.6", 45}, {"3.0", 30}, {"", 0}, {"OpenGL", 0}, {nullptr, 0}};
    for (auto [text, number] : versions)
        EXPECT_EQ(GLDevice::parseVersionNumber(text), number) << (text ? text : "null");

    const std::string list = "GL_ARB_clip_control GL_ARB_buffer_storage GL_EXT_x GL_ARB_clip";
    struct extension_case {
        const char* list;
        const char* name;
        bool found;
    };
    const extension_case cases[] = {
        {"GL_ARB_clip_control", "GL_ARB_clip", false},
        {"GL_ARB_clip_control GL_ARB_clip", "GL_ARB_clip", true},
        {"GL_ARB_clip_control GL_ARB_buffer_storage", "GL_ARB_clip_control", true},
        {"GL_ARB_clip_control GL_ARB_buffer_storage", "GL_ARB_buffer_storage", true},
        {"GL_ARB_clip_control GL_ARB_buffer_storage", "ARB_buffer_storage", false},
        {"GL_ARB_clip_control GL_ARB_buffer_storage", "GL_ARB_clip_control GL_ARB_buffer_storage", false},
        {"GL_ARB_clip_control", "", false},
        {"", "GL_ARB_clip_control", false},
    };
    for (const extension_case& c : cases)
        EXPECT_EQ(GLDevice::extensionListContains(c.list, c.name), c.found) << c.list << " / " << c.name;
}

TEST(GLDevice, ShaderDumpFlagsFromTheEnvironment)
{
    const std::pair<const char*, bool> values[] = {
        {"0", false}, {"n", false}, {"", false}, {"N", true}, {"no", true}, {"1", true}, {"false", true}};
    for (auto [value, expected] : values) {
        scoped_environment flag("KAVO_TEST_FLAG", value);
        EXPECT_EQ(KavoGL::getBooleanEnvironmentVariable("KAVO_TEST_FLAG", false), expected) << value;
    }
    EXPECT_FALSE(KavoGL::getBooleanEnvironmentVariable("KAVO_TEST_FLAG", false));
    EXPECT_TRUE(KavoGL::getBooleanEnvironmentVariable("KAVO_TEST_FLAG", true));

    scoped_environment always("DUMP_SHADERS", "1");
    scoped_environment onError("DUMP_SHADERS_ON_ERROR", "n");
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    EXPECT_TRUE(opened.device()->dumpsShaders());
    EXPECT_FALSE(opened.device()->dumpsShadersOnError());
}

} // namespace
