// What a VR runtime library offers the client layer.
//
// A runtime is a shared library listed in the path registry (see vr_client.hpp). It exports one C
// function under the name VRRuntimeFactoryName, which hands out the runtime's single IVRRuntime. The
// client calls the IVRRuntime from one thread at a time, and keeps the library loaded once the factory
// has answered.
#pragma once

#include "vr/vr_interfaces.hpp"

namespace vr {

class IVRRuntime {
public:
    // Whether a headset is attached; asked without starting the runtime.
    virtual bool IsHmdPresent() = 0;
    // Starts the runtime for an application; VRInitError_None on success.
    virtual InitError Start(ApplicationType applicationType, const char* startupInfo) = 0;
    // Stops a started runtime. The interfaces it handed out are dead afterwards.
    virtual void Stop() = 0;
    virtual bool IsInterfaceVersionValid(const char* interfaceVersion) = 0;
    // One of the runtime's interfaces by its version name, or null with the reason in *error.
    virtual void* GetInterface(const char* interfaceVersion, InitError* error) = 0;

protected:
    ~IVRRuntime() = default;
};

constexpr const char* IVRRuntime_Version = "IVRRuntime_001";

// The runtime's factory: its IVRRuntime of the given version, or null with the reason in *error.
using RuntimeFactory = IVRRuntime* (*)(const char* runtimeVersion, InitError* error);
constexpr const char* VRRuntimeFactoryName = "VRRuntimeFactory";

} // namespace vr
