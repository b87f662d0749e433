// The VR system: the headset's render-target size, eye transforms and projections, tracked-device
// poses and runtime events, and the submission of the two eye images to the VR compositor.
//
// The runtime's system interface lives in the device's shared context, which this object shares, so the
// queries go on working once the device is gone; submission needs the device (its first graphics queue)
// and answers KAVO_INVALID_STATE without it. The compositor interface is asked of the client layer
// whenever it is needed.
#pragma once

#include "kavo_interfaces.hpp"
#include "vr/vr_interfaces.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KavoVulkan {

class KVkDeviceSharedContext;
class KVkDevice;
class KVkCommandQueue;

// What one eye-image submission needs on the device: a fence for its last batch, a transient pool with
// two command buffers (into copy-source usage and back), and the eye textures, held while the slot's
// batches may still use them (past the submission only when waiting for its fence failed).
class KVkVrSubmissionSlot {
public:
    KVkVrSubmissionSlot() = default;
    // Waits for the slot's work when it is in flight, then destroys its Vulkan objects.
    ~KVkVrSubmissionSlot();
    KVkVrSubmissionSlot(const KVkVrSubmissionSlot&) = delete;
    KVkVrSubmissionSlot& operator=(const KVkVrSubmissionSlot&) = delete;

    // Makes the fence, the pool (on the family of the device's first graphics queue) and the two
    // command buffers. False when one of them cannot be made.
    bool initialize(const kavo::ref<kavo::device>& owner);
    // When the slot is in flight, waits for its fence and resets it. False when a fence call fails (the
    // slot then stays in flight).
    bool waitUntilDone();

    std::shared_ptr<KVkDeviceSharedContext> sharedContext;
    kavo::weak_reference<kavo::device> device;
    VkFence fence = VK_NULL_HANDLE;
    bool inFlight = false;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer toCopySourceCommands = VK_NULL_HANDLE;
    VkCommandBuffer backCommands = VK_NULL_HANDLE;
    kavo::ref<kavo::texture> leftEyeTexture;
    kavo::ref<kavo::texture> rightEyeTexture;
};

// An eye texture as submission sees it: the image and what the compositor is told about it.
struct KVkVrEyeImage {
    VkImage image = VK_NULL_HANDLE;
    kavo_texture_description description{};
};

class KVkVrSystem : public kavo::vr_system {
public:
    static constexpr uint32_t poseCapacity = vr::MaxTrackedDeviceCount;
    static constexpr uint32_t slotCount = 3;

    explicit KVkVrSystem(const kavo::ref<kavo::device>& owner);
    ~KVkVrSystem() override;

    // Prepares the three submission slots; false when one cannot be prepared (the device then drops the
    // VR system).
    bool initialize();

    // kavo::vr_system. Eye values other than 0 (left) and 1 (right) answer KAVO_INVALID_ARGUMENT.
    const char* getVRSystemName() override;
    void* getVRSystemNativeHandle() override;
    kavo_error_code getVRRecommendedRenderTargetSize(kavo_extent2d* size) override;
    kavo_error_code getVREyeToHeadTransformInto(kavo_vr_eye eye, kavo_float4x4* transform) override;
    kavo_error_code getVRProjectionMatrix(kavo_vr_eye eye, float nearDistance, float farDistance,
                                          kavo_float4x4* projection) override;
    kavo_error_code getVRProjectionFrustumTangents(kavo_vr_eye eye, kavo_frustum_tangents* tangents) override;
    // Under the submission lock, on the current slot; the slot advances only on success.
    kavo_error_code submitVREyeRenderTargets(const kavo::ref<kavo::texture>& leftEye,
                                             const kavo::ref<kavo::texture>& rightEye) override;
    // KAVO_FAILED when the compositor's pose wait fails; the pose lists then keep what they held.
    kavo_error_code waitAndFetchVRPoses() override;
    uint32_t getMaxVRTrackedDevicePoseCount() override;
    uint32_t getCurrentVRTrackedDevicePoseCount() override;
    kavo_error_code getCurrentVRTrackedDevicePoseInto(uint32_t index, kavo_vr_tracked_device_pose* pose) override;
    uint32_t getMaxVRRenderTrackedDevicePoseCount() override;
    uint32_t getCurrentVRRenderTrackedDevicePoseCount() override;
    kavo_error_code getCurrentVRRenderTrackedDevicePoseInto(uint32_t index, kavo_vr_tracked_device_pose* pose) override;
    kavo_bool pollVREvent(kavo_vr_event* event) override;

    // The submission of both eyes on one slot; see the source for its steps.
    kavo_error_code submitEyeTextures(KVkVrSubmissionSlot& slot, const kavo::ref<kavo::texture>& leftEye,
                                      const kavo::ref<kavo::texture>& rightEye);

    kavo::weak_reference<kavo::device> device;
    std::shared_ptr<KVkDeviceSharedContext> sharedContext;
    std::vector<kavo_vr_tracked_device_pose> trackedDevicePoses;
    std::vector<kavo_vr_tracked_device_pose> renderTrackedDevicePoses;
    std::array<vr::TrackedDevicePose, poseCapacity> compositorRenderPoses{};
    std::array<vr::TrackedDevicePose, poseCapacity> compositorGamePoses{};
    std::mutex submissionMutex;
    std::array<KVkVrSubmissionSlot, slotCount> submissionSlots;
    uint64_t currentSlot = 0;

private:
    // The runtime's system interface (null once the runtime is gone).
    vr::IVRSystem* system() const;
    kavo_error_code copyPose(const std::vector<kavo_vr_tracked_device_pose>& poses, uint32_t index,
                             kavo_vr_tracked_device_pose* pose);
    // The compositor's Submit of both eyes, holding the queue's lock (the compositor uses the queue).
    kavo_error_code submitToCompositor(const KVkDevice& vk, KVkCommandQueue& queue, const KVkVrEyeImage (&eyes)[2]);

    // Serialises pose waits; the compositor arrays belong to the wait that holds it.
    std::mutex poseWaitMutex;
    // Guards both pose lists: a query never copies a pose that a wait is writing.
    std::mutex poseMutex;
};

// Opening a device with VR. Starts the runtime and appends the compositor's instance extensions to the
// names; null, with the message printed and the runtime stopped again, when either fails.
vr::IVRSystem* startVRRuntime(std::deque<std::string>& instanceExtensionNames);
// The physical device the runtime names among the given ones; null when it names none of them.
VkPhysicalDevice vrOutputDevice(vr::IVRSystem* system, VkInstance instance,
                                const std::vector<VkPhysicalDevice>& physicalDevices);
// Appends the compositor's device extensions for the physical device; false when it cannot tell.
bool appendVRDeviceExtensions(VkPhysicalDevice physicalDevice, std::deque<std::string>& deviceExtensionNames);

// The Vulkan image and description of an eye texture (a texture of this backend).
KVkVrEyeImage eyeImageOf(const kavo::ref<kavo::texture>& texture);

// A runtime pose as the interface's record: all zero when the runtime marks it invalid.
kavo_vr_tracked_device_pose convertPose(const vr::TrackedDevicePose& pose, uint32_t index,
                                        vr::TrackedDeviceClass deviceClass);
// The runtime's 3×4 matrix as a column-major 4×4 one, with (0, 0, 0, 1) as its last row.
kavo_float4x4 widenMatrix(const vr::Matrix34& matrix);
// A runtime event as the interface's record; false for the types that are not handed on.
bool convertEvent(const vr::Event& event, kavo_vr_event* destination);

} // namespace KavoVulkan
