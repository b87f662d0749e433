// The simulated headset runtime: its system and compositor interfaces, answered from the settings.
#include "simulated_headset.hpp"

#include "common/process_lifetime.hpp"
#include "eye_image_copy.hpp"
#include "vr/vr_runtime.hpp"

#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

namespace KavoPlatform::SimulatedHeadset {

namespace {

// A rotation about the y axis with the position in the last column. Positive yaw turns left: at 90
// degrees c is 0 and s is 1, so the forward direction (0, 0, -1) becomes (-1, 0, 0).
vr::Matrix34 placement(float yawDegrees, float x, float y, float z)
{
    const float yaw = yawDegrees * 3.14159265f / 180.0f;
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    return {{{c, 0.0f, s, x}, {0.0f, 1.0f, 0.0f, y}, {-s, 0.0f, c, z}}};
}

// An untracked pose still carries its transform and velocities; only the validity flag and the
// tracking result tell the client not to use them. The device counts as connected either way, so
// empty slots must clear that flag afterwards.
vr::TrackedDevicePose pose(const vr::Matrix34& where, vr::Vector3 velocity, vr::Vector3 angularVelocity, bool tracked)
{
    vr::TrackedDevicePose result{};
    result.deviceToAbsoluteTracking = where;
    result.velocity = velocity;
    result.angularVelocity = angularVelocity;
    result.trackingResult = tracked ? vr::TrackingResult_Running_OK : vr::TrackingResult_Running_OutOfRange;
    result.poseIsValid = tracked;
    result.deviceIsConnected = true;
    return result;
}

// All the state the interface objects and the control functions share, guarded by the one mutex.
// The mutex is not recursive: code that holds it must not call a function that locks it too.
struct Runtime {
    std::mutex mutex;
    Settings settings;
    bool running = false;
    std::deque<vr::Event> events;
    // Indexed by eye, holding the latest accepted image of each.
    ReceivedImage received[2];
    std::uint64_t submissions = 0;
};

// Never destroyed: a client may stop the runtime from its own teardown at process exit.
Runtime& runtime() { return KavoPlatform::internal::untilProcessExit<Runtime>(); }

// The extension names as one text of names separated by single spaces, answered as the client expects.
std::uint32_t answerExtensions(const std::vector<std::string>& names, char* buffer, std::uint32_t bufferSize)
{
    // The names "a" and "bc" become "a bc", for which the answer is 5 with the terminating null.
    // An empty list answers 1, which keeps it apart from the 0 that the callers return for a
    // failure.
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    const auto size = static_cast<std::uint32_t>(text.size() + 1);
    // A missing or short buffer is left untouched, never filled in part. The size is returned all
    // the same, so a client can ask once for the size and again with a buffer that fits.
    if (buffer && bufferSize >= size)
        std::memcpy(buffer, text.c_str(), size);
    return size;
}

// Guards the two-element arrays that are indexed by eye, so callers check it before they use the
// value as an index.
bool isEye(vr::Eye eye) { return eye == vr::Eye_Left || eye == vr::Eye_Right; }

class System final : public vr::IVRSystem {
public:
    void GetRecommendedRenderTargetSize(std::uint32_t* width, std::uint32_t* height) override
    {
        std::lock_guard<std::mutex> lock(runtime().mutex);
        if (width)
            *width = runtime().settings.recommendedWidth;
        if (height)
            *height = runtime().settings.recommendedHeight;
    }

    vr::Matrix44 GetProjectionMatrix(vr::Eye eye, float nearZ, float farZ) override
    {
        vr::Matrix44 result{};
        // Other eye values get the zero matrix. Going on would divide by zero, as GetProjectionRaw
        // answers zero tangents for them.
        if (!isEye(eye))
            return result;
        float left = 0, right = 0, top = 0, bottom = 0;
        // Called without holding the mutex, because GetProjectionRaw locks it itself.
        GetProjectionRaw(eye, &left, &right, &top, &bottom);
        // Tangents to clip space with y down and depth from 0 at nearZ to 1 at farZ, looking along -z.
        const float width = right - left;
        const float height = bottom - top;
        // With the left eye's default tangents -1.39 and 1.24 the width is 2.63. A point at the
        // right edge, tangent 1.24, lands at (2 * 1.24 + 0.15) / 2.63 = 1, and one at the left
        // edge at -1.
        result.m[0][0] = 2.0f / width;
        result.m[0][2] = (right + left) / width;
        result.m[1][1] = 2.0f / height;
        result.m[1][2] = (bottom + top) / height;
        // At z = -nearZ the two terms cancel and depth is 0. At z = -farZ they add up to farZ,
        // which the division by w, also farZ, turns into 1.
        result.m[2][2] = -farZ / (farZ - nearZ);
        result.m[2][3] = -farZ * nearZ / (farZ - nearZ);
        // Sets w to -z, the distance in front of the eye, by which the perspective division then
        // divides.
        result.m[3][2] = -1.0f;
        return result;
    }

    void GetProjectionRaw(vr::Eye eye, float* left, float* right, float* top, float* bottom) override
    {
        // Stays all zero for a value that is not an eye, so the outputs are written in that case
        // too.
        Settings::Tangents tangents{};
        if (isEye(eye)) {
            std::lock_guard<std::mutex> lock(runtime().mutex);
            tangents = runtime().settings.tangents[eye];
        }
        // Each output is optional; null pointers are skipped. The mutex is already released here,
        // since the values were copied out under it.
        const std::pair<float*, float> answers[] = {{left, tangents.left},
                                                    {right, tangents.right},
                                                    {top, tangents.top},
                                                    {bottom, tangents.bottom}};
        for (auto [destination, value] : answers)
            if (destination)
                *destination = value;
    }

    // Gives the eye's fixed offset from the head, or a zero matrix, not an identity, for an
    // invalid eye.
    vr::Matrix34 GetEyeToHeadTransform(vr::Eye eye) override
    {
        if (!isEye(eye))
            return {};
        std::lock_guard<std::mutex> lock(runtime().mutex);
        return runtime().settings.eyeToHead[eye];
    }

    void GetOutputDevice(std::uint64_t* device, vr::TextureType textureType, VkInstance_T* instance) override
    {
        if (!device)
            return;
        *device = 0;
        {
            // Locked only for the setting, so that the Vulkan calls below run without the mutex.
            // *device is already 0 by now, which makes every early return an answer of no device.
            std::lock_guard<std::mutex> lock(runtime().mutex);
            if (runtime().settings.nameNoGpu)
                return;
        }
        if (textureType != vr::TextureType_Vulkan || !instance)
            return;
        // The headset hangs on the CPU device (lavapipe here) when there is one, else on the first.
        std::uint32_t count = 0;
        if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0)
            return;
        std::vector<VkPhysicalDevice> devices(count);
        // Just negative results are errors. VK_INCOMPLETE is positive and still leaves usable
        // handles in the array, with count lowered or kept to the number written, which is why the
        // loop runs to count.
        if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0 || count == 0)
            return;
        VkPhysicalDevice chosen = devices[0];
        for (std::uint32_t i = 0; i < count; ++i) {
            VkPhysicalDeviceProperties properties{};
            vkGetPhysicalDeviceProperties(devices[i], &properties);
            if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
                chosen = devices[i];
                break;
            }
        }
        *device = reinterpret_cast<std::uint64_t>(chosen);
    }

    vr::TrackedDeviceClass GetTrackedDeviceClass(vr::TrackedDeviceIndex index) override
    {
        // The index is checked first, as the class array has one element for each possible device
        // and no more.
        if (index >= vr::MaxTrackedDeviceCount)
            return vr::TrackedDeviceClass_Invalid;
        std::lock_guard<std::mutex> lock(runtime().mutex);
        return runtime().settings.deviceClasses[index];
    }

    bool PollNextEvent(vr::Event* event, std::uint32_t eventSize) override
    {
        // The size must match exactly: a client built with another event layout gets no events
        // instead of a partly filled one.
        if (!event || eventSize != sizeof(vr::Event))
            return false;
        std::lock_guard<std::mutex> lock(runtime().mutex);
        if (runtime().events.empty())
            return false;
        *event = runtime().events.front();
        // Events leave in the order queueEvent added them, each delivered once.
        runtime().events.pop_front();
        return true;
    }
};

class Compositor final : public vr::IVRCompositor {
public:
    // Answers at once from the settings, with no pacing to a display. Both pose sets are written
    // under one lock and so come from the same settings. With poseWaitError set, neither array is
    // touched.
    vr::CompositorError WaitGetPoses(vr::TrackedDevicePose* renderPoses, std::uint32_t renderPoseCount,
                                     vr::TrackedDevicePose* gamePoses, std::uint32_t gamePoseCount) override
    {
        std::lock_guard<std::mutex> lock(runtime().mutex);
        const Settings& settings = runtime().settings;
        if (settings.poseWaitError != vr::VRCompositorError_None)
            return settings.poseWaitError;
        writePoses(settings.renderPoses, renderPoses, renderPoseCount);
        writePoses(settings.gamePoses, gamePoses, gamePoseCount);
        return vr::VRCompositorError_None;
    }

    // Checks run from the arguments to the settings: a faulty texture gets its own error even when
    // submitError is set. The submit flags are ignored.
    vr::CompositorError Submit(vr::Eye eye, const vr::Texture* texture, const vr::TextureBounds* bounds,
                               vr::SubmitFlags) override
    {
        if (!isEye(eye))
            return vr::VRCompositorError_IndexOutOfRange;
        if (!texture || texture->type != vr::TextureType_Vulkan || !texture->handle)
            return vr::VRCompositorError_InvalidTexture;
        // The handle may be read as VulkanTextureData only because the type was checked just
        // above.
        const auto& image = *static_cast<const vr::VulkanTextureData*>(texture->handle);
        // One sample per pixel is required because Vulkan cannot copy a multisampled image to a
        // buffer.
        if (!image.image || !image.device || !image.physicalDevice || !image.instance || !image.queue ||
            image.width == 0 || image.height == 0 || image.sampleCount != VK_SAMPLE_COUNT_1_BIT)
            return vr::VRCompositorError_InvalidTexture;
        if (texelSize(image.format) == 0)
            return vr::VRCompositorError_TextureUsesUnsupportedFormat;
        const vr::TextureBounds whole{0.0f, 0.0f, 1.0f, 1.0f};
        const vr::TextureBounds shown = bounds ? *bounds : whole;
        // Written as a negated range test so that NaN fails it as well. Minimum and maximum are
        // not compared, so flipped bounds such as vMin 1 and vMax 0 pass.
        for (float coordinate : {shown.uMin, shown.vMin, shown.uMax, shown.vMax})
            if (!(coordinate >= 0.0f && coordinate <= 1.0f))
                return vr::VRCompositorError_InvalidBounds;

        std::lock_guard<std::mutex> lock(runtime().mutex);
        if (runtime().settings.submitError != vr::VRCompositorError_None)
            return runtime().settings.submitError;
        // Filled in a local first. If the copy fails, the eye keeps its previous image and the
        // submission count does not move.
        ReceivedImage received;
        received.received = true;
        received.texture = image;
        received.bounds = shown;
        received.colorSpace = texture->colorSpace;
        // The whole image is copied, whatever the bounds, which are just recorded. The mutex stays
        // held until the GPU is done, so other calls that need the state wait meanwhile. With
        // copyEyeImages off, texels stays empty.
        if (runtime().settings.copyEyeImages && !copyEyeImage(image, &received.texels))
            return vr::VRCompositorError_RequestFailed;
        runtime().received[eye] = std::move(received);
        ++runtime().submissions;
        return vr::VRCompositorError_None;
    }

    std::uint32_t GetVulkanInstanceExtensionsRequired(char* buffer, std::uint32_t bufferSize) override
    {
        std::lock_guard<std::mutex> lock(runtime().mutex);
        const Settings& settings = runtime().settings;
        // 0 reports the failure; a list that is merely empty answers 1.
        return settings.failInstanceExtensionList ? 0
                                                  : answerExtensions(settings.instanceExtensions, buffer, bufferSize);
    }

    std::uint32_t GetVulkanDeviceExtensionsRequired(VkPhysicalDevice_T* physicalDevice, char* buffer,
                                                    std::uint32_t bufferSize) override
    {
        std::lock_guard<std::mutex> lock(runtime().mutex);
        const Settings& settings = runtime().settings;
        // A null device is answered like a failed query, since the list is asked for a particular
        // device.
        if (settings.failDeviceExtensionList || !physicalDevice)
            return 0;
        return answerExtensions(settings.deviceExtensions, buffer, bufferSize);
    }

private:
    // Counts beyond the runtime's devices get poses that are not valid.
    static void writePoses(const std::array<vr::TrackedDevicePose, vr::MaxTrackedDeviceCount>& from,
                           vr::TrackedDevicePose* to, std::uint32_t count)
    {
        // A null array means that the client does not want this set of poses.
        if (!to)
            return;
        for (std::uint32_t i = 0; i < count; ++i)
            to[i] = i < from.size() ? from[i] : vr::TrackedDevicePose{};
    }
};

// The interface objects have no fields of their own. Everything they answer comes from runtime(),
// so one of each serves all callers.
System systemInterface;
Compositor compositorInterface;

class SimulatedRuntime final : public vr::IVRRuntime {
public:
    bool IsHmdPresent() override { return true; }

    // Sets a flag and counts nothing: after two calls to Start, one Stop ends the run. A
    // configured startError leaves the flag as it was.
    vr::InitError Start(vr::ApplicationType, const char*) override
    {
        std::lock_guard<std::mutex> lock(runtime().mutex);
        if (runtime().settings.startError != vr::VRInitError_None)
            return runtime().settings.startError;
        runtime().running = true;
        return vr::VRInitError_None;
    }

    // Clears only the flag. Settings, queued events and received images remain and can still be
    // inspected afterwards.
    void Stop() override
    {
        std::lock_guard<std::mutex> lock(runtime().mutex);
        runtime().running = false;
    }

    // Needs no running runtime, unlike GetInterface. Both must know the same versions, so a new
    // interface has to be added in each.
    bool IsInterfaceVersionValid(const char* interfaceVersion) override
    {
        return std::strcmp(interfaceVersion, vr::IVRSystem_Version) == 0 ||
            std::strcmp(interfaceVersion, vr::IVRCompositor_Version) == 0;
    }

    void* GetInterface(const char* interfaceVersion, vr::InitError* error) override
    {
        void* found = nullptr;
        {
            std::lock_guard<std::mutex> lock(runtime().mutex);
            // Interfaces are handed out only between Start and Stop. Pointers obtained earlier
            // keep answering after Stop, as their methods do not look at this flag.
            if (!runtime().running) {
                *error = vr::VRInitError_Init_NotInitialized;
                return nullptr;
            }
        }
        // Converted to the interface type before it becomes void*, because the client casts the
        // pointer back to exactly that type.
        if (std::strcmp(interfaceVersion, vr::IVRSystem_Version) == 0)
            found = static_cast<vr::IVRSystem*>(&systemInterface);
        else if (std::strcmp(interfaceVersion, vr::IVRCompositor_Version) == 0)
            found = static_cast<vr::IVRCompositor*>(&compositorInterface);
        *error = found ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
        return found;
    }
};

SimulatedRuntime runtimeInterface;

} // namespace

// Runs while runtime() is still building its one Runtime, and in reset() with the mutex held, so
// nothing called from here may use runtime(). The two eyes sit 0.0630 apart along x, and their
// left and right tangents mirror each other.
Settings::Settings()
    : recommendedWidth(1440),
      recommendedHeight(1600), eyeToHead{placement(0.0f, -0.0315f, 0.0f, 0.0f), placement(0.0f, 0.0315f, 0.0f, 0.0f)},
      tangents{{-1.39f, 1.24f, -1.47f, 1.46f}, {-1.24f, 1.39f, -1.47f, 1.46f}}, renderPoses{}, gamePoses{},
      deviceClasses{}, instanceExtensions{"VK_KHR_get_physical_device_properties2",
                                          "VK_KHR_external_memory_capabilities"},
      deviceExtensions{"VK_KHR_external_memory"}, startError(vr::VRInitError_None), nameNoGpu(false),
      failInstanceExtensionList(false), failDeviceExtensionList(false), poseWaitError(vr::VRCompositorError_None),
      submitError(vr::VRCompositorError_None), copyEyeImages(true)
{
    // Every slot holds a placement, so a client that copies an invalid pose instead of clearing it shows.
    for (std::size_t i = 0; i < renderPoses.size(); ++i) {
        // Slots without a device: neither valid nor connected, but with an identity rotation at
        // the origin.
        renderPoses[i] = pose(placement(0.0f, 0.0f, 0.0f, 0.0f), {}, {}, false);
        renderPoses[i].deviceIsConnected = false;
    }
    struct Device {
        vr::TrackedDeviceClass deviceClass;
        vr::Matrix34 where;
        vr::Vector3 velocity;
        vr::Vector3 angularVelocity;
        bool tracked;
    };
    // The position in this table is the device index: 0 is the headset, 1 and 2 the controllers.
    // The last entry is connected but not tracked, which gives clients a device whose pose must be
    // ignored.
    const Device devices[] = {
        {vr::TrackedDeviceClass_HMD,
         placement(30.0f, 0.05f, 1.62f, 0.1f),
         {{0.1f, 0.0f, -0.05f}},
         {{0.0f, 0.2f, 0.0f}},
         true},
        {vr::TrackedDeviceClass_Controller, placement(-10.0f, -0.2f, 1.1f, -0.3f), {{0.0f, 0.3f, 0.0f}}, {}, true},
        {vr::TrackedDeviceClass_Controller, placement(10.0f, 0.2f, 1.1f, -0.3f), {}, {{0.5f, 0.0f, 0.0f}}, true},
        {vr::TrackedDeviceClass_TrackingReference, placement(-135.0f, 1.5f, 2.2f, 1.5f), {}, {}, true},
        {vr::TrackedDeviceClass_GenericTracker, placement(0.0f, 0.4f, 0.9f, 0.2f), {}, {}, false},
    };
    for (std::size_t i = 0; i < std::size(devices); ++i) {
        deviceClasses[i] = devices[i].deviceClass;
        renderPoses[i] = pose(devices[i].where, devices[i].velocity, devices[i].angularVelocity, devices[i].tracked);
    }
    // The game poses are predicted one frame (about 11 ms) further along each device's velocity.
    gamePoses = renderPoses;
    // Only the position moves; angular velocity is not applied to the rotation. The headset's x
    // goes from 0.05 to 0.05 + 0.1 * 0.011 = 0.0511. Slots without velocity keep the render pose.
    for (vr::TrackedDevicePose& predicted : gamePoses)
        for (int row = 0; row < 3; ++row)
            predicted.deviceToAbsoluteTracking.m[row][3] += predicted.velocity.v[row] * 0.011f;
}

// Returns to the defaults but leaves the running flag alone, so a client that has started the
// runtime stays started.
void reset()
{
    std::lock_guard<std::mutex> lock(runtime().mutex);
    runtime().settings = Settings();
    runtime().events.clear();
    runtime().received[0] = {};
    runtime().received[1] = {};
    runtime().submissions = 0;
}

// Returns a copy: changing it has no effect until it is passed to setSettings. Between the two
// calls the mutex is free, so another thread's change in that gap would be overwritten.
Settings settings()
{
    std::lock_guard<std::mutex> lock(runtime().mutex);
    return runtime().settings;
}

// Replaces all settings at once, and later calls answer from them. Events already queued and
// images already received are kept.
void setSettings(const Settings& settings)
{
    std::lock_guard<std::mutex> lock(runtime().mutex);
    runtime().settings = settings;
}

// Accepts events whether or not the runtime is running; they wait until a client polls or reset()
// drops them.
void queueEvent(const vr::Event& event)
{
    std::lock_guard<std::mutex> lock(runtime().mutex);
    runtime().events.push_back(event);
}

bool isRunning()
{
    std::lock_guard<std::mutex> lock(runtime().mutex);
    return runtime().running;
}

// A copy that includes the texels. The Vulkan handles in its texture data still belong to the
// client and may be gone by the time they are read. Before the first accepted submission the
// result is empty.
ReceivedImage receivedImage(vr::Eye eye)
{
    if (!isEye(eye))
        return {};
    std::lock_guard<std::mutex> lock(runtime().mutex);
    return runtime().received[eye];
}

// Counts accepted submissions of either eye since the last reset, so a frame with both eyes adds
// 2.
std::uint64_t submissionCount()
{
    std::lock_guard<std::mutex> lock(runtime().mutex);
    return runtime().submissions;
}

} // namespace KavoPlatform::SimulatedHeadset

// The library's entry point, with C linkage so that it can be looked up by its plain name. Each
// successful call returns the same object, which the caller must not delete.
extern "C" KAVO_SIMULATED_HEADSET_EXPORT vr::IVRRuntime* VRRuntimeFactory(const char* runtimeVersion,
                                                                          vr::InitError* error)
{
    using KavoPlatform::SimulatedHeadset::runtimeInterface;
    // A null version counts as unknown. The caller then gets a null pointer, plus the reason if it
    // passed somewhere to store it.
    const bool known = runtimeVersion && std::strcmp(runtimeVersion, vr::IVRRuntime_Version) == 0;
    if (error)
        *error = known ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
    return known ? &runtimeInterface : nullptr;
}
