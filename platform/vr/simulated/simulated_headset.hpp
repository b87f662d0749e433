// The simulated headset: a VR runtime library for the tests and the VR sample.
//
// Registered in the path registry like any runtime, it answers the system and compositor interfaces from
// its settings below, and its compositor copies each submitted eye image into memory that a test reads
// back with receivedImage(). A program that links this library directly shares its one state with the
// copy the client layer loads, so the functions below steer and observe the runtime the client talks to.
#pragma once

#include "vr/vr_interfaces.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#define KAVO_SIMULATED_HEADSET_EXPORT __attribute__((visibility("default")))

namespace KavoPlatform::SimulatedHeadset {

struct KAVO_SIMULATED_HEADSET_EXPORT Settings {
    // The defaults: a headset with two controllers and a base station, a connected tracker that has lost
    // tracking, and asymmetric eye frusta.
    Settings();

    // --- What the headset answers
    std::uint32_t recommendedWidth;
    std::uint32_t recommendedHeight;
    vr::Matrix34 eyeToHead[2]; // by eye
    struct Tangents {
        float left, right, top, bottom;
    };
    Tangents tangents[2]; // by eye; the projection matrices are made from these
    std::array<vr::TrackedDevicePose, vr::MaxTrackedDeviceCount> renderPoses;
    std::array<vr::TrackedDevicePose, vr::MaxTrackedDeviceCount> gamePoses;
    std::array<vr::TrackedDeviceClass, vr::MaxTrackedDeviceCount> deviceClasses;
    // The Vulkan extensions the compositor asks for, each list complete with what its extensions need on a
    // Vulkan 1.0 instance (add a name the driver lacks to see a client fail).
    std::vector<std::string> instanceExtensions;
    std::vector<std::string> deviceExtensions;

    // --- Failures, for the clients' fallback paths
    vr::InitError startError;          // answered by every start while set
    bool nameNoGpu;                    // GetOutputDevice names no physical device
    bool failInstanceExtensionList;    // GetVulkanInstanceExtensionsRequired answers 0
    bool failDeviceExtensionList;      // GetVulkanDeviceExtensionsRequired answers 0
    vr::CompositorError poseWaitError; // WaitGetPoses answers it and writes no pose
    vr::CompositorError submitError;   // Submit answers it and takes no image
    bool copyEyeImages;                // off: Submit checks and counts, but reads no texel
};

// What the compositor took from the last accepted submission of one eye.
struct ReceivedImage {
    bool received = false;
    vr::VulkanTextureData texture{};
    vr::TextureBounds bounds{};
    vr::ColorSpace colorSpace = vr::ColorSpace_Auto;
    // The image's texels, rows of width × texel size bytes from the top; empty when copying is off.
    std::vector<std::uint8_t> texels;
};

// Back to the default settings, with no event queued and nothing received.
KAVO_SIMULATED_HEADSET_EXPORT void reset();
KAVO_SIMULATED_HEADSET_EXPORT Settings settings();
KAVO_SIMULATED_HEADSET_EXPORT void setSettings(const Settings& settings);
// Queues an event for PollNextEvent, after those queued before.
KAVO_SIMULATED_HEADSET_EXPORT void queueEvent(const vr::Event& event);

KAVO_SIMULATED_HEADSET_EXPORT bool isRunning();
KAVO_SIMULATED_HEADSET_EXPORT ReceivedImage receivedImage(vr::Eye eye);
// Accepted Submit calls (one per eye image) since the last reset.
KAVO_SIMULATED_HEADSET_EXPORT std::uint64_t submissionCount();

} // namespace KavoPlatform::SimulatedHeadset
