// The VR client layer: finding a runtime through the path registry, starting and stopping it, handing
// out its interfaces; and the same entry points as libKavoVulkan.so exports them.
#include "registry_home.hpp"
#include "vr/simulated/simulated_headset.hpp"
#include "vr/vr_client.hpp"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace headset = KavoPlatform::SimulatedHeadset;

namespace {

// A test writes a registry through home, calls the vr:: entry points and compares their answers
// with the state of the simulated headset. The client's state belongs to the process, so what one
// test leaves running would reach the next. As a member, home is built before SetUp and destroyed
// after TearDown, so the registry still stands while the runtime is being stopped.
class VrClient : public ::testing::Test {
protected:
    void SetUp() override { headset::reset(); }
    void TearDown() override {
        // Starts are counted and several tests end with one still open, as does a test that an
        // ASSERT cut short. One shutdown may therefore not be enough: the loop goes on until the
        // token is zero, and the headset is reset once nothing runs on it.
        while (vr::VR_GetInitToken() != 0) {
            vr::VR_ShutdownInternal();
        }
        headset::reset();
    }

    // Starts the registered runtime and expects the reason it cannot.
    static void expectInitError(vr::InitError expected) {
        // The start value differs from every expected error, so a VR_Init that returns null
        // without writing the error fails the comparison.
        vr::InitError error = vr::VRInitError_None;
        EXPECT_EQ(vr::VR_Init(&error, vr::VRApplication_Scene), nullptr);
        EXPECT_EQ(error, expected) << vr::VR_GetVRInitErrorAsSymbol(error);
        // A failed start must leave no count behind. Otherwise the next case in a loop would find
        // a client that is already running instead of reading its own registry.
        EXPECT_EQ(vr::VR_GetInitToken(), 0u);
        EXPECT_EQ(vr::VRCompositor(), nullptr);
    }

    KavoTest::RegistryHome home;
};

// A library that loads but is no runtime: the Vulkan loader this test links.
std::string libraryWithoutFactory() {
    // dladdr gives the file that an address was loaded from, here that of the library holding
    // vkCreateInstance. The pointer's bytes are copied because C++ does not guarantee a cast from
    // a function pointer to void*. A failed lookup gives an empty string, which the caller must
    // check.
    Dl_info info{};
    void* address = nullptr;
    auto function = &vkCreateInstance;
    std::memcpy(&address, &function, sizeof(address));
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "";
}

TEST_F(VrClient, WithoutARegistryThereIsNoHeadset) {
    EXPECT_FALSE(vr::VR_IsHmdPresent());
    EXPECT_FALSE(vr::VR_IsRuntimeInstalled());
    EXPECT_EQ(vr::VR_RuntimePath(), nullptr);
    // Starts at a value other than the answer, so that the check below shows a zero was really
    // written.
    std::uint32_t required = 99;
    char buffer[8] = "unset";
    EXPECT_FALSE(vr::VR_GetRuntimePath(buffer, sizeof(buffer), &required));
    EXPECT_EQ(required, 0u);
    expectInitError(vr::VRInitError_Init_PathRegistryNotFound);
    vr::InitError error = vr::VRInitError_None;
    EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVRSystem_Version, &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_NotInitialized);
    vr::VR_Shutdown(); // nothing to stop
}

TEST_F(VrClient, RegistriesThatNameNoUsableRuntime) {
    const std::string notARuntime = libraryWithoutFactory();
    ASSERT_FALSE(notARuntime.empty());
    // The errors follow how far the search gets. Text that does not parse or has the wrong shape
    // is a corrupt installation; a readable registry without an absolute path in its list is a
    // missing one. An absolute path that cannot be loaded gives VRClientDLLNotFound, and a library
    // that loads without the entry point gives FactoryNotFound.
    const struct {
        const char* label;
        std::string text;
        vr::InitError error;
    } cases[] = {
        {"not JSON", "{ \"runtime\": [", vr::VRInitError_Init_InstallationCorrupt},
        {"not an object", "[ \"" KAVO_SIMULATED_HEADSET_LIBRARY "\" ]", vr::VRInitError_Init_InstallationCorrupt},
        {"runtime not a list", "{ \"runtime\": \"" KAVO_SIMULATED_HEADSET_LIBRARY "\" }",
         vr::VRInitError_Init_InstallationCorrupt},
        {"empty file", "", vr::VRInitError_Init_InstallationCorrupt},
        {"no runtime member", "{ \"config\": [] }", vr::VRInitError_Init_InstallationNotFound},
        {"empty list", "{ \"runtime\": [] }", vr::VRInitError_Init_InstallationNotFound},
        {"relative path", "{ \"runtime\": [ \"libKavoSimulatedHeadset.so\" ] }",
         vr::VRInitError_Init_InstallationNotFound},
        {"not a string", "{ \"runtime\": [ 7, null ] }", vr::VRInitError_Init_InstallationNotFound},
        {"missing library", "{ \"runtime\": [ \"/nonexistent/libruntime.so\" ] }",
         vr::VRInitError_Init_VRClientDLLNotFound},
        {"not a runtime", "{ \"runtime\": [ \"" + notARuntime + "\" ] }", vr::VRInitError_Init_FactoryNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        home.writeRegistry(c.text);
        EXPECT_FALSE(vr::VR_IsHmdPresent());
        expectInitError(c.error);
    }
}

TEST_F(VrClient, TheFirstLoadableRuntimeOfTheRegistryStarts) {
    // The first two entries are each an error when they stand alone, as the table in the previous
    // test shows. Here they are passed over, and the third entry is the one reported and started.
    home.writeRegistry("{ \"runtime\": [ \"relative.so\", \"/nonexistent/libruntime.so\", \"" KAVO_SIMULATED_HEADSET_LIBRARY
                       "\" ], \"version\": 1 }");
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    EXPECT_FALSE(headset::isRunning()) << "the presence check does not start the runtime";
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());
    ASSERT_NE(vr::VR_RuntimePath(), nullptr);
    EXPECT_STREQ(vr::VR_RuntimePath(), KAVO_SIMULATED_HEADSET_LIBRARY);

    // sizeof a string literal counts its terminating null, so this is exactly the room needed: a
    // path of 20 characters needs 21 bytes, and a buffer of 20 is refused.
    const std::uint32_t size = sizeof(KAVO_SIMULATED_HEADSET_LIBRARY);
    std::string buffer(size, 'x');
    std::uint32_t required = 0;
    EXPECT_FALSE(vr::VR_GetRuntimePath(buffer.data(), size - 1, &required));
    EXPECT_EQ(required, size);
    EXPECT_EQ(buffer, std::string(size, 'x')) << "a short buffer is not written";
    // The required size may be left out by passing null. The terminator replaces the last 'x', so
    // c_str() ends where the path does.
    EXPECT_TRUE(vr::VR_GetRuntimePath(buffer.data(), size, nullptr));
    EXPECT_STREQ(buffer.c_str(), KAVO_SIMULATED_HEADSET_LIBRARY);

    vr::InitError error = vr::VRInitError_Unknown;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Scene);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(error, vr::VRInitError_None);
    EXPECT_TRUE(headset::isRunning());
    EXPECT_NE(vr::VR_GetInitToken(), 0u);
    EXPECT_EQ(vr::VRSystem(), system);
    EXPECT_NE(vr::VRCompositor(), nullptr);
    // Compared as void* because the two interface types are unrelated. A client that answered the
    // same object for both names would pass the null checks above.
    EXPECT_NE(static_cast<void*>(vr::VRCompositor()), static_cast<void*>(system));
    EXPECT_TRUE(vr::VR_IsInterfaceVersionValid(vr::IVRSystem_Version));
    EXPECT_TRUE(vr::VR_IsInterfaceVersionValid(vr::IVRCompositor_Version));
    EXPECT_FALSE(vr::VR_IsInterfaceVersionValid("IVRSystem_001"));
    EXPECT_FALSE(vr::VR_IsInterfaceVersionValid(nullptr));
    // While the runtime runs, an unknown or null name is InterfaceNotFound. After the shutdown
    // below, even a name that was valid here gives NotInitialized.
    EXPECT_EQ(vr::VR_GetGenericInterface("IVRCompositor_001", &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);
    EXPECT_EQ(vr::VR_GetGenericInterface(nullptr, &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);

    vr::VR_Shutdown();
    EXPECT_FALSE(headset::isRunning());
    EXPECT_EQ(vr::VR_GetInitToken(), 0u);
    EXPECT_EQ(vr::VRCompositor(), nullptr);
    EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVRSystem_Version, &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_NotInitialized);
}

TEST_F(VrClient, XdgConfigHomeComesBeforeHome) {
    const std::filesystem::path xdg = home.directory() / "xdg";
    // The default place ends up naming the simulated runtime, while the one under xdg names none.
    // The presence answer therefore tells which of the two registries was read.
    home.writeRegistry("{ \"runtime\": [] }");
    home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    home.writeRegistry("{ \"runtime\": [] }", xdg);
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    // The empty list under XDG_CONFIG_HOME decides: there is no falling back to the usable
    // registry under HOME.
    EXPECT_FALSE(vr::VR_IsHmdPresent());
    setenv("XDG_CONFIG_HOME", "relative/config", 1); // not absolute: ignored
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    // An empty value counts as unset, so HOME is used again.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    // With neither variable there is no place to look in, which is a different error from a place
    // that holds no registry.
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_FALSE(vr::VR_IsHmdPresent());
    expectInitError(vr::VRInitError_Init_NoConfigPath);
}

TEST_F(VrClient, StartsAreCountedAndEachShutdownUndoesOne) {
    home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    vr::InitError error = vr::VRInitError_None;
    const std::uint32_t first = vr::VR_InitInternal(&error, vr::VRApplication_Scene);
    ASSERT_NE(first, 0u);
    // A start while the runtime is running answers the token of the first one and raises the count
    // to two, so it takes two shutdowns to stop the runtime.
    EXPECT_EQ(vr::VR_InitInternal2(&error, vr::VRApplication_Scene, "second user"), first);
    vr::VR_ShutdownInternal();
    EXPECT_TRUE(headset::isRunning()) << "one start is still open";
    EXPECT_NE(vr::VRSystem(), nullptr);
    vr::VR_ShutdownInternal();
    EXPECT_FALSE(headset::isRunning());

    const std::uint32_t restarted = vr::VR_InitInternal(&error, vr::VRApplication_Scene);
    EXPECT_NE(restarted, 0u);
    EXPECT_NE(restarted, first) << "a new start gets a new token";
}

TEST_F(VrClient, ARuntimeStartErrorIsAnsweredAndLeavesNothingRunning) {
    home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    // The registry and the library are both good, so the headset counts as present. The failure
    // comes from the runtime's own start, and its code must reach the caller unchanged.
    headset::Settings failing;
    failing.startError = vr::VRInitError_Driver_Failed;
    headset::setSettings(failing);
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    expectInitError(vr::VRInitError_Driver_Failed);
    EXPECT_FALSE(headset::isRunning());
    vr::InitError error = vr::VRInitError_None;
    EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVRCompositor_Version, &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_NotInitialized);

    headset::setSettings(headset::Settings());
    // The failed start must not block a later one. This start stays open and is closed by
    // TearDown.
    EXPECT_NE(vr::VR_Init(&error, vr::VRApplication_Scene), nullptr);
}

TEST_F(VrClient, ErrorsHaveNamesAndDescriptions) {
    EXPECT_STREQ(vr::VR_GetVRInitErrorAsSymbol(vr::VRInitError_None), "VRInitError_None");
    EXPECT_STREQ(vr::VR_GetVRInitErrorAsSymbol(vr::VRInitError_Init_PathRegistryNotFound),
                 "VRInitError_Init_PathRegistryNotFound");
    EXPECT_STREQ(vr::VR_GetVRInitErrorAsSymbol(vr::VRInitError_Driver_Failed), "VRInitError_Driver_Failed");
    // A number outside the enumeration still gets a symbol, the same fixed text for unknown codes.
    EXPECT_STREQ(vr::VR_GetVRInitErrorAsSymbol(static_cast<vr::InitError>(12345)), "VRInitError_Unrecognised");
    EXPECT_STRNE(vr::VR_GetVRInitErrorAsEnglishDescription(vr::VRInitError_Init_NotInitialized), "");
    EXPECT_STRNE(vr::VR_GetVRInitErrorAsEnglishDescription(static_cast<vr::InitError>(-3)), "");
}

// Devices open and close on threads of their own: each start keeps the runtime and its interfaces
// alive for its thread, whatever the others do.
TEST_F(VrClient, ThreadsStartAndStopTheRuntimeIndependently) {
    home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures] {
            // Four threads with 25 rounds make 100 starts and 100 stops in any interleaving, so
            // the count moves between zero and four and the runtime may stop and restart many
            // times. Between a thread's own start and stop the count is at least one, so its
            // interfaces must answer.
            for (int round = 0; round < 25; ++round) {
                vr::InitError error = vr::VRInitError_None;
                vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Scene);
                vr::IVRCompositor* compositor = vr::VRCompositor();
                std::uint32_t width = 0;
                if (system) {
                    system->GetRecommendedRenderTargetSize(&width, nullptr);
                }
                if (!system || !compositor || width == 0 || vr::VR_GetInitToken() == 0) {
                    ++failures;
                }
                vr::VR_Shutdown();
            }
        });
    }
    // The totals are read after every thread has joined, when each start has been matched by a
    // stop and the count must be back at zero.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(vr::VR_GetInitToken(), 0u);
    EXPECT_FALSE(headset::isRunning());
}

// The entry points as an application finds them in the Vulkan library: the library's own client, with
// its own state, talking to the same simulated runtime.
class LoadedLibrary {
public:
    // RTLD_NOW resolves the functions at load time, so an unresolved one fails here and not at a
    // later call. RTLD_LOCAL keeps the library's VR_ names from being used to resolve symbols in
    // libraries loaded afterwards. A failed load leaves a null handle, which operator bool
    // reports.
    explicit LoadedLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    // Functions and interfaces obtained through the library must not be used after this, as
    // dlclose may unmap their code.
    ~LoadedLibrary() {
        if (handle_) {
            dlclose(handle_);
        }
    }
    // A copy would close the same handle twice.
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }

    // F is a function pointer type; the result is null when the library does not export the name.
    // Check operator bool first: on Linux a null handle makes dlsym search the whole program
    // instead of this library.
    template <typename F> F function(const char* name) const {
        F result = nullptr;
        void* address = dlsym(handle_, name);
        std::memcpy(&result, &address, sizeof(result));
        return result;
    }

private:
    void* handle_;
};

TEST_F(VrClient, TheVulkanLibraryExportsAWorkingClient) {
    home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    LoadedLibrary library(KAVO_VULKAN_LIBRARY);
    ASSERT_TRUE(library) << dlerror();
    // decltype takes the signatures from the client linked into the test without calling it, so
    // the exports are called with the same types.
    auto isHmdPresent = library.function<decltype(&vr::VR_IsHmdPresent)>("VR_IsHmdPresent");
    auto init = library.function<decltype(&vr::VR_InitInternal2)>("VR_InitInternal2");
    auto shutdown = library.function<decltype(&vr::VR_ShutdownInternal)>("VR_ShutdownInternal");
    auto getInterface = library.function<decltype(&vr::VR_GetGenericInterface)>("VR_GetGenericInterface");
    auto token = library.function<decltype(&vr::VR_GetInitToken)>("VR_GetInitToken");
    ASSERT_TRUE(isHmdPresent && init && shutdown && getInterface && token);

    EXPECT_TRUE(isHmdPresent());
    vr::InitError error = vr::VRInitError_Unknown;
    ASSERT_NE(init(&error, vr::VRApplication_Scene, nullptr), 0u);
    EXPECT_EQ(error, vr::VRInitError_None);
    EXPECT_EQ(vr::VR_GetInitToken(), 0u) << "the library's client is its own";
    auto* system = static_cast<vr::IVRSystem*>(getInterface(vr::IVRSystem_Version, &error));
    ASSERT_NE(system, nullptr);
    std::uint32_t width = 0, height = 0;
    system->GetRecommendedRenderTargetSize(&width, &height);
    EXPECT_EQ(width, headset::Settings().recommendedWidth);
    EXPECT_EQ(height, headset::Settings().recommendedHeight);
    // TearDown sees the token of the linked client and not the library's, so this start has to be
    // undone through the library's own shutdown.
    shutdown();
    EXPECT_EQ(token(), 0u);
    EXPECT_FALSE(headset::isRunning());
}

} // namespace
