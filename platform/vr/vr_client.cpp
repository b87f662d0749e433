// The client entry points: loading, starting and stopping the registered runtime.
#include "vr/vr_client.hpp"

#include "vr/internal/registry.hpp"
#include "vr/vr_runtime.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace vr {

namespace {

struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};
using LoadedLibrary = std::unique_ptr<void, LibraryCloser>;

// Loads the first registered runtime library that loads and answers its runtime object; null with the
// reason in *error. A library whose factory has answered stays loaded for the rest of the process: its
// state and interfaces must outlive whatever a client's teardown at process exit still reaches.
IVRRuntime* loadRuntime(InitError* error)
{
    const internal::RegisteredRuntimes registered = internal::registeredRuntimes();
    if (registered.error != VRInitError_None) {
        *error = registered.error;
        return nullptr;
    }
    LoadedLibrary library;
    for (const std::string& path : registered.libraries) {
        library.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
        if (library)
            break;
    }
    if (!library) {
        *error = VRInitError_Init_VRClientDLLNotFound;
        return nullptr;
    }
    RuntimeFactory factory = nullptr;
    void* address = dlsym(library.get(), VRRuntimeFactoryName);
    static_assert(sizeof(factory) == sizeof(address), "function and object pointers differ");
    std::memcpy(&factory, &address, sizeof(factory));
    if (!factory) {
        *error = VRInitError_Init_FactoryNotFound;
        return nullptr;
    }
    InitError factoryError = VRInitError_Init_InterfaceNotFound;
    IVRRuntime* runtime = factory(IVRRuntime_Version, &factoryError);
    if (!runtime) {
        *error = factoryError != VRInitError_None ? factoryError : VRInitError_Init_InterfaceNotFound;
        return nullptr;
    }
    library.release(); // kept loaded, see above
    *error = VRInitError_None;
    return runtime;
}

// The process's client: the running runtime, if any. Trivially destructible and constant-initialized,
// so it works before the library's other statics are made and after they are gone (a backend may stop
// the runtime from its own teardown at library unload), and leaves nothing behind when the library is
// unloaded.
struct Client {
    std::mutex mutex;
    IVRRuntime* running = nullptr;
    std::uint32_t startCount = 0; // starts not yet matched by a shutdown
    std::uint32_t token = 0;      // of the running runtime
    std::uint32_t lastToken = 0;
};
static_assert(std::is_trivially_destructible_v<Client>, "the client outlives the library's other statics");

Client client;

// The text VR_RuntimePath answers, under the client's mutex.
std::string& runtimePathText()
{
    static std::string text;
    return text;
}

void setError(InitError* error, InitError value)
{
    if (error)
        *error = value;
}

struct ErrorText {
    InitError error;
    const char* symbol;
    const char* description;
};

constexpr ErrorText errorTexts[] = {
    {VRInitError_None, "VRInitError_None", "No error."},
    {VRInitError_Unknown, "VRInitError_Unknown", "An unknown error."},
    {VRInitError_Init_InstallationNotFound, "VRInitError_Init_InstallationNotFound",
     "The path registry lists no VR runtime."},
    {VRInitError_Init_InstallationCorrupt, "VRInitError_Init_InstallationCorrupt", "The path registry cannot be read."},
    {VRInitError_Init_VRClientDLLNotFound, "VRInitError_Init_VRClientDLLNotFound",
     "The VR runtime library could not be loaded."},
    {VRInitError_Init_FactoryNotFound, "VRInitError_Init_FactoryNotFound",
     "The registered library is not a VR runtime."},
    {VRInitError_Init_InterfaceNotFound, "VRInitError_Init_InterfaceNotFound",
     "The VR runtime does not offer the interface version asked for."},
    {VRInitError_Init_NotInitialized, "VRInitError_Init_NotInitialized", "The VR runtime is not started."},
    {VRInitError_Init_PathRegistryNotFound, "VRInitError_Init_PathRegistryNotFound", "There is no VR path registry."},
    {VRInitError_Init_NoConfigPath, "VRInitError_Init_NoConfigPath",
     "Neither XDG_CONFIG_HOME nor HOME names the user's configuration directory."},
    {VRInitError_Driver_Failed, "VRInitError_Driver_Failed", "The VR runtime could not start its headset."},
};

const ErrorText* findErrorText(InitError error)
{
    for (const ErrorText& text : errorTexts)
        if (text.error == error)
            return &text;
    return nullptr;
}

} // namespace

extern "C" {

std::uint32_t VR_InitInternal2(InitError* error, ApplicationType applicationType, const char* startupInfo)
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.startCount > 0) {
        ++state.startCount;
        setError(error, VRInitError_None);
        return state.token;
    }
    InitError result = VRInitError_None;
    IVRRuntime* runtime = loadRuntime(&result);
    if (runtime)
        result = runtime->Start(applicationType, startupInfo);
    setError(error, result);
    if (result != VRInitError_None)
        return 0;
    state.running = runtime;
    state.startCount = 1;
    state.token = ++state.lastToken;
    if (state.token == 0) // 0 means none: skip it when the count wraps
        state.token = ++state.lastToken;
    return state.token;
}

std::uint32_t VR_InitInternal(InitError* error, ApplicationType applicationType)
{
    return VR_InitInternal2(error, applicationType, nullptr);
}

void VR_ShutdownInternal()
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.startCount == 0 || --state.startCount > 0)
        return;
    state.running->Stop();
    state.running = nullptr;
    state.token = 0;
}

std::uint32_t VR_GetInitToken()
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.token;
}

bool VR_IsHmdPresent()
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.running)
        return state.running->IsHmdPresent();
    InitError error = VRInitError_None;
    IVRRuntime* runtime = loadRuntime(&error);
    return runtime && runtime->IsHmdPresent();
}

const char* VR_RuntimePath()
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    std::string& text = runtimePathText();
    text.clear();
    for (const std::string& path : internal::registeredRuntimes().libraries) {
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            text = path;
            return text.c_str();
        }
    }
    return nullptr;
}

bool VR_IsRuntimeInstalled() { return VR_RuntimePath() != nullptr; }

bool VR_GetRuntimePath(char* buffer, std::uint32_t bufferSize, std::uint32_t* requiredBufferSize)
{
    const char* found = VR_RuntimePath();
    const std::string path = found ? found : "";
    const std::uint32_t required = found ? static_cast<std::uint32_t>(path.size() + 1) : 0;
    if (requiredBufferSize)
        *requiredBufferSize = required;
    if (!found || !buffer || bufferSize < required)
        return false;
    std::memcpy(buffer, path.c_str(), required);
    return true;
}

void* VR_GetGenericInterface(const char* interfaceVersion, InitError* error)
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.running) {
        setError(error, VRInitError_Init_NotInitialized);
        return nullptr;
    }
    if (!interfaceVersion) {
        setError(error, VRInitError_Init_InterfaceNotFound);
        return nullptr;
    }
    InitError result = VRInitError_Init_InterfaceNotFound;
    void* found = state.running->GetInterface(interfaceVersion, &result);
    if (!found && result == VRInitError_None)
        result = VRInitError_Init_InterfaceNotFound;
    setError(error, found ? VRInitError_None : result);
    return found;
}

bool VR_IsInterfaceVersionValid(const char* interfaceVersion)
{
    Client& state = client;
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.running && interfaceVersion && state.running->IsInterfaceVersionValid(interfaceVersion);
}

const char* VR_GetVRInitErrorAsSymbol(InitError error)
{
    const ErrorText* text = findErrorText(error);
    return text ? text->symbol : "VRInitError_Unrecognised";
}

const char* VR_GetVRInitErrorAsEnglishDescription(InitError error)
{
    const ErrorText* text = findErrorText(error);
    return text ? text->description : "An error this client does not know.";
}

} // extern "C"

IVRSystem* VR_Init(InitError* error, ApplicationType applicationType, const char* startupInfo)
{
    InitError result = VRInitError_None;
    if (VR_InitInternal2(&result, applicationType, startupInfo) == 0) {
        setError(error, result);
        return nullptr;
    }
    auto* system = static_cast<IVRSystem*>(VR_GetGenericInterface(IVRSystem_Version, &result));
    if (!system)
        VR_ShutdownInternal();
    setError(error, result);
    return system;
}

void VR_Shutdown() { VR_ShutdownInternal(); }

IVRSystem* VRSystem()
{
    InitError error = VRInitError_None;
    return static_cast<IVRSystem*>(VR_GetGenericInterface(IVRSystem_Version, &error));
}

IVRCompositor* VRCompositor()
{
    InitError error = VRInitError_None;
    return static_cast<IVRCompositor*>(VR_GetGenericInterface(IVRCompositor_Version, &error));
}

} // namespace vr
