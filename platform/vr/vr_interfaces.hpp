// The vocabulary a VR runtime and its clients share: constants, error codes, the records that cross the
// system and compositor interfaces, and those two interfaces themselves.
//
// Only what the Vulkan backend's VR system uses is declared. Vulkan handles appear as their opaque
// structure types, so this header needs no Vulkan header; an image travels as its 64-bit handle value.
#pragma once

#include <cstdint>

struct VkInstance_T;
struct VkPhysicalDevice_T;
struct VkDevice_T;
struct VkQueue_T;

namespace vr {

using TrackedDeviceIndex = std::uint32_t;

// Tracked devices are numbered from 0 (the headset) up to this count.
constexpr std::uint32_t MaxTrackedDeviceCount = 64;

// Why a runtime could not be started or an interface could not be handed out.
enum InitError : std::int32_t {
    VRInitError_None = 0,
    VRInitError_Unknown = 1,

    VRInitError_Init_InstallationNotFound = 100, // the registry lists no usable runtime
    VRInitError_Init_InstallationCorrupt = 101,  // the registry cannot be read as one
    VRInitError_Init_VRClientDLLNotFound = 102,  // the runtime library does not load
    VRInitError_Init_FactoryNotFound = 104,      // the library is not a runtime
    VRInitError_Init_InterfaceNotFound = 105,    // no such interface (version)
    VRInitError_Init_NotInitialized = 109,       // asked for an interface before starting
    VRInitError_Init_PathRegistryNotFound = 110, // no registry file
    VRInitError_Init_NoConfigPath = 111,         // neither XDG_CONFIG_HOME nor HOME names a directory

    VRInitError_Driver_Failed = 200, // the runtime could not start its headset driver
};

enum ApplicationType : std::int32_t {
    VRApplication_Other = 0,
    VRApplication_Scene = 1, // renders the 3D scene and submits it to the compositor
};

enum Eye : std::int32_t {
    Eye_Left = 0,
    Eye_Right = 1,
};

enum TextureType : std::int32_t {
    TextureType_Invalid = -1,
    TextureType_Vulkan = 2, // Texture::handle points at a VulkanTextureData
};

enum ColorSpace : std::int32_t {
    ColorSpace_Auto = 0,
    ColorSpace_Gamma = 1,
    ColorSpace_Linear = 2,
};

enum TrackedDeviceClass : std::int32_t {
    TrackedDeviceClass_Invalid = 0,
    TrackedDeviceClass_HMD = 1,
    TrackedDeviceClass_Controller = 2,
    TrackedDeviceClass_GenericTracker = 3,
    TrackedDeviceClass_TrackingReference = 4,
    TrackedDeviceClass_DisplayRedirect = 5,
};

enum TrackingResult : std::int32_t {
    TrackingResult_Uninitialized = 1,
    TrackingResult_Running_OK = 200,
    TrackingResult_Running_OutOfRange = 201,
};

enum CompositorError : std::int32_t {
    VRCompositorError_None = 0,
    VRCompositorError_RequestFailed = 1,
    VRCompositorError_InvalidTexture = 102,
    VRCompositorError_TextureUsesUnsupportedFormat = 105,
    VRCompositorError_IndexOutOfRange = 107, // an eye other than left and right
    VRCompositorError_InvalidBounds = 109,
};

enum SubmitFlags : std::int32_t {
    Submit_Default = 0,
};

// Three rows of four: a rotation in the first three columns, the translation in the fourth.
struct Matrix34 {
    float m[3][4];
};

// Row-major.
struct Matrix44 {
    float m[4][4];
};

struct Vector3 {
    float v[3];
};

struct TrackedDevicePose {
    Matrix34 deviceToAbsoluteTracking;
    Vector3 velocity;        // metres per second, in tracking space
    Vector3 angularVelocity; // radians per second
    TrackingResult trackingResult;
    bool poseIsValid;
    bool deviceIsConnected;
};

// What a Vulkan eye image is submitted with. The image must be in VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
// the compositor reads it on the given queue before Submit returns.
struct VulkanTextureData {
    std::uint64_t image; // VkImage
    VkDevice_T* device;
    VkPhysicalDevice_T* physicalDevice;
    VkInstance_T* instance;
    VkQueue_T* queue;
    std::uint32_t queueFamilyIndex;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t format;      // VkFormat
    std::uint32_t sampleCount; // VkSampleCountFlagBits
};

struct Texture {
    void* handle; // for TextureType_Vulkan, a VulkanTextureData
    TextureType type;
    ColorSpace colorSpace;
};

// The part of the texture to show, in texture coordinates.
struct TextureBounds {
    float uMin;
    float vMin;
    float uMax;
    float vMax;
};

// One runtime event: 64 bytes, of which the event's data takes the last 52. The meaning of the data
// words depends on the type.
struct Event {
    std::uint32_t eventType;
    TrackedDeviceIndex trackedDeviceIndex;
    float eventAgeSeconds;
    std::uint32_t data[13];
};
static_assert(sizeof(Event) == 64, "the event record is 64 bytes");

// The headset: its display, optics and tracked devices.
class IVRSystem {
public:
    // The size of one eye's render target that gives one texel per display pixel after distortion.
    virtual void GetRecommendedRenderTargetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // The eye's projection for the given clip distances; depth maps to 0 (near) to 1 (far).
    virtual Matrix44 GetProjectionMatrix(Eye eye, float nearZ, float farZ) = 0;
    // The tangents of the half-angles of the eye's frustum. Top is the smaller value: y grows downwards.
    virtual void GetProjectionRaw(Eye eye, float* left, float* right, float* top, float* bottom) = 0;
    virtual Matrix34 GetEyeToHeadTransform(Eye eye) = 0;
    // The GPU the headset is attached to: for TextureType_Vulkan, a VkPhysicalDevice of the given
    // instance, written as its handle value; 0 when the runtime cannot name one.
    virtual void GetOutputDevice(std::uint64_t* device, TextureType textureType, VkInstance_T* instance) = 0;
    virtual TrackedDeviceClass GetTrackedDeviceClass(TrackedDeviceIndex index) = 0;
    // Takes the oldest pending event into *event; false when there is none, or when eventSize is not the
    // size of Event.
    virtual bool PollNextEvent(Event* event, std::uint32_t eventSize) = 0;

protected:
    ~IVRSystem() = default;
};

constexpr const char* IVRSystem_Version = "IVRSystem_019";

// The compositor: shows the submitted eye images in the headset.
class IVRCompositor {
public:
    // Waits for the moment to start the next frame, then writes up to the given counts of poses: the
    // ones to render this frame with, and the ones predicted for the frame after.
    virtual CompositorError WaitGetPoses(TrackedDevicePose* renderPoses, std::uint32_t renderPoseCount,
                                         TrackedDevicePose* gamePoses, std::uint32_t gamePoseCount) = 0;
    virtual CompositorError Submit(Eye eye, const Texture* texture, const TextureBounds* bounds, SubmitFlags flags) = 0;
    // The Vulkan extensions the compositor needs, as one text of names separated by single spaces. The
    // answer is the size of that text in bytes with its terminating null; it is written only when the
    // buffer holds all of it. 0 when the runtime cannot tell.
    virtual std::uint32_t GetVulkanInstanceExtensionsRequired(char* buffer, std::uint32_t bufferSize) = 0;
    virtual std::uint32_t GetVulkanDeviceExtensionsRequired(VkPhysicalDevice_T* physicalDevice, char* buffer,
                                                            std::uint32_t bufferSize) = 0;

protected:
    ~IVRCompositor() = default;
};

constexpr const char* IVRCompositor_Version = "IVRCompositor_022";

} // namespace vr
