// The VR client layer: how the Vulkan backend finds, starts and talks to a VR runtime.
//
// Finding a runtime. The path registry is a JSON file at
//     $XDG_CONFIG_HOME/kavo/vrpaths.json, or $HOME/.config/kavo/vrpaths.json when XDG_CONFIG_HOME is
//     unset, empty or not an absolute path,
// read afresh whenever a runtime is looked for. Its member "runtime" is an array of absolute paths of
// runtime libraries; the first one that loads is used (see vr_runtime.hpp for what a runtime exports):
//     { "runtime": [ "/opt/headset/lib/libheadset_runtime.so" ] }
// No registry, or none that lists a runtime, means no headset.
//
// The entry points below are exported from libKavoVulkan.so under these C names (the list of them for
// the linker is client_entry_points.txt); the helpers after them are the library's own.
//
// Every function may be called from any thread; starting and stopping are serialised. Starting is
// counted: each successful VR_InitInternal2 needs its own VR_ShutdownInternal, and the runtime stops (and
// its interfaces die) at the last one.
#pragma once

#include "vr/vr_interfaces.hpp"

#define KAVO_VR_CLIENT_EXPORT __attribute__((visibility("default")))

namespace vr {

extern "C" {

// Starts the runtime (or counts one more start of a running one). Answers a token that changes whenever
// the runtime is started anew, or 0 with the reason in *error.
KAVO_VR_CLIENT_EXPORT std::uint32_t VR_InitInternal2(InitError* error, ApplicationType applicationType,
                                                     const char* startupInfo);
// VR_InitInternal2 without start-up information.
KAVO_VR_CLIENT_EXPORT std::uint32_t VR_InitInternal(InitError* error, ApplicationType applicationType);
KAVO_VR_CLIENT_EXPORT void VR_ShutdownInternal();
// The token of the running runtime; 0 when none runs.
KAVO_VR_CLIENT_EXPORT std::uint32_t VR_GetInitToken();

// Whether a runtime is registered and reports a headset; the runtime need not be started.
KAVO_VR_CLIENT_EXPORT bool VR_IsHmdPresent();
// Whether the registry lists a runtime library that exists.
KAVO_VR_CLIENT_EXPORT bool VR_IsRuntimeInstalled();
// The path of that runtime library, or null. The text stays valid until the next call.
KAVO_VR_CLIENT_EXPORT const char* VR_RuntimePath();
// The same path copied into the caller's buffer with its terminating null; false when there is none or
// the buffer is too small. *requiredBufferSize (when given) receives the size needed, 0 without a path.
KAVO_VR_CLIENT_EXPORT bool VR_GetRuntimePath(char* buffer, std::uint32_t bufferSize, std::uint32_t* requiredBufferSize);

// An interface of the running runtime by its version name (IVRSystem_Version, IVRCompositor_Version),
// or null with the reason in *error.
KAVO_VR_CLIENT_EXPORT void* VR_GetGenericInterface(const char* interfaceVersion, InitError* error);
KAVO_VR_CLIENT_EXPORT bool VR_IsInterfaceVersionValid(const char* interfaceVersion);

// The error's name ("VRInitError_None") and a sentence describing it, for messages.
KAVO_VR_CLIENT_EXPORT const char* VR_GetVRInitErrorAsSymbol(InitError error);
KAVO_VR_CLIENT_EXPORT const char* VR_GetVRInitErrorAsEnglishDescription(InitError error);

} // extern "C"

// Starts the runtime and answers its system interface, or null with the reason in *error (the start is
// then undone).
IVRSystem* VR_Init(InitError* error, ApplicationType applicationType, const char* startupInfo = nullptr);
// Undoes one VR_Init.
void VR_Shutdown();
// The running runtime's interfaces; null when none runs.
IVRSystem* VRSystem();
IVRCompositor* VRCompositor();

} // namespace vr
