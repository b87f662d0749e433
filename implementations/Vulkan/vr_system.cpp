/*
 * Connects the Vulkan device to an OpenVR headset. At start-up it gathers the extension names the
 * compositor needs, first for the instance and later for the device, and finds the GPU the headset
 * is attached to. In each frame, eye textures go through a submission slot, which moves them to
 * copy-source usage, hands them to the compositor and moves them back. Poses are fetched in one
 * blocking call and then read from stored copies, and events are polled one at a time. Submissions
 * are serialised by submissionMutex, and the stored poses are guarded by poseMutex.
 */
#include "vr_system.hpp"

#include "command_queue.hpp"
#include "device.hpp"
#include "image_usage.hpp"
#include "implicit_command_lists.hpp"
#include "messages.hpp"
#include "texture.hpp"
#include "texture_formats.hpp"
#include "vr/vr_client.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace KavoVulkan {

namespace {

// The public eye value is cast straight to vr::Eye, so the queries that take an eye check it here
// first.
bool isEye(kavo_vr_eye eye) { return eye == KAVO_VR_EYE_LEFT || eye == KAVO_VR_EYE_RIGHT; }

// Slot setup and eye submission both take their queue from here. They have to agree, because
// command buffers may only be submitted to a queue of the family their pool was created for.
KVkCommandQueue& firstGraphicsQueue(KVkDevice& device)
{
    return *device.graphicsCommandQueues.front().as<KVkCommandQueue>();
}

// The one level and layer that the compositor reads.
constexpr VkImageSubresourceRange eyeImageRange{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

bool isCopySource(const KVkVrEyeImage& eye)
{
    // Compares the whole main usage mode and does not test a bit: a main mode that combines copy
    // source with another usage still gets moved.
    return eye.description.main_usage_mode == KAVO_TEXTURE_USAGE_COPY_SOURCE;
}

// Records, into a command buffer of the slot, the move of every eye image that does not rest in
// copy-source usage: from its main usage mode to copy source, or back. An image given for both eyes
// moves once.
bool recordEyeImageMoves(VkCommandBuffer commands, const KVkVrEyeImage (&eyes)[2], bool toCopySource)
{
    if (beginOneOffRecording(commands) != VK_SUCCESS)
        return false;
    VkImageMemoryBarrier barriers[2];
    uint32_t barrierCount = 0;
    VkPipelineStageFlags sourceStages = 0;
    VkPipelineStageFlags destinationStages = 0;
    for (const KVkVrEyeImage& eye : eyes) {
        // With the same image for both eyes, a second barrier would name an old layout that the
        // first one has already changed. The image is therefore looked up in the barrier recorded
        // before it.
        if (isCopySource(eye) || (barrierCount == 1 && barriers[0].image == eye.image))
            continue;
        const kavo_texture_usage_mask mainMode = eye.description.main_usage_mode;
        const kavo_texture_usage_mask copySource = KAVO_TEXTURE_USAGE_COPY_SOURCE;
        // The stage masks start at 0 and are passed to every barrier of the batch, as one
        // vkCmdPipelineBarrier covers both images. The two directions differ only in which usage
        // comes first.
        barriers[barrierCount++] = makeImageUsageBarrier(
            eye.image, eyeImageRange, eye.description.usage_modes,
            toCopySource ? mainMode : copySource, toCopySource ? copySource : mainMode, sourceStages,
            destinationStages);
    }
    // With no barrier recorded the stage masks would still be 0, which the call does not accept
    // without further features, so it is left out.
    if (barrierCount > 0)
        vkCmdPipelineBarrier(commands, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, barrierCount,
                             barriers);
    return vkEndCommandBuffer(commands) == VK_SUCCESS;
}

// The fence may be VK_NULL_HANDLE, for a batch whose end is tracked by a later one.
kavo_error_code submitCommands(KVkCommandQueue& queue, VkCommandBuffer commands, VkFence fence)
{
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commands;
    return queue.submit(1, &submitInfo, fence) == VK_SUCCESS ? KAVO_SUCCESS : KAVO_FAILED;
}

// The last resort when the batch that moves the images back could not be submitted: once the queue has
// finished the move into copy source, the setup list moves them back and waits.
void moveEyeImagesBackOnSetupList(KVkDevice& device, KVkCommandQueue& queue, const KVkVrEyeImage (&eyes)[2])
{
    // The setup list does its own submission, so the images must have finished their first move
    // before it changes them again.
    queue.waitIdle();
    device.withSetupCommandList([&](KVkSetupCommandList& list) {
        bool done = list.beginCommands();
        for (size_t i = 0; i < 2 && done; ++i) {
            const KVkVrEyeImage& eye = eyes[i];
            // One image given for both eyes is back in its main usage after the first pass; a
            // second move would start from a usage it no longer has.
            if (i == 1 && eye.image == eyes[0].image)
                break;
            done = list.setImageUsageMode(eye.image, eye.description.usage_modes, KAVO_TEXTURE_USAGE_COPY_SOURCE,
                                          eye.description.main_usage_mode, eyeImageRange);
        }
        return done && list.submitAndWait() ? KAVO_SUCCESS : KAVO_FAILED;
    });
}

// The compositor's list of extension names, split at single spaces into names of their own.
template <typename Ask> bool appendExtensionNames(Ask ask, std::deque<std::string>& names)
{
    // Asks twice: the first call, without a buffer, gives the size including the closing zero, and
    // the second fills the text. A size of 0 counts as failure. Names are added after both calls
    // have succeeded, so a failure leaves the list as it was.
    const uint32_t size = ask(nullptr, 0);
    if (size == 0)
        return false;
    std::vector<char> text(size, '\0');
    if (ask(text.data(), size) == 0)
        return false;
    // Forces an end to the text, as the loop below stops at a zero character and nowhere else.
    text.back() = '\0';
    std::string name;
    for (const char* c = text.data(); ; ++c) {
        if (*c == ' ' || *c == '\0') {
            // Empty names are dropped, so doubled, leading or trailing spaces do no harm: "A  B"
            // gives the two names A and B.
            if (!name.empty())
                names.push_back(std::move(name));
            name.clear();
            if (*c == '\0')
                break;
        } else {
            name += *c;
        }
    }
    return true;
}

} // namespace

// --- Opening a device with VR -------------------------------------------------------------------------

vr::IVRSystem* startVRRuntime(std::deque<std::string>& instanceExtensionNames)
{
    // Has to run before the VkInstance is created, because the names it adds belong in the
    // instance's extension list. On success the runtime stays started; each failure after a
    // successful start shuts it down again before null is returned.
    vr::InitError error = vr::VRInitError_None;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Scene);
    if (!system || error != vr::VRInitError_None) {
        if (system)
            vr::VR_Shutdown();
        printMessage("VR API initialization error code %d\n", static_cast<int>(error));
        return nullptr;
    }
    vr::IVRCompositor* compositor = vr::VRCompositor();
    if (!compositor || !appendExtensionNames(
                           [compositor](char* buffer, uint32_t size) {
                               return compositor->GetVulkanInstanceExtensionsRequired(buffer, size);
                           },
                           instanceExtensionNames)) {
        vr::VR_Shutdown();
        printMessage("Failed to retrieve the required Vulkan extension for VR\n");
        return nullptr;
    }
    return system;
}

VkPhysicalDevice vrOutputDevice(vr::IVRSystem* system, VkInstance instance,
                                const std::vector<VkPhysicalDevice>& physicalDevices)
{
    // The runtime writes the VkPhysicalDevice handle as an integer, for the given instance, so the
    // candidates must come from that same instance. A value still 0 means that no device was
    // named, and the result is then VK_NULL_HANDLE, as it is when the named device is not in the
    // list.
    uint64_t named = 0;
    system->GetOutputDevice(&named, vr::TextureType_Vulkan, instance);
    for (VkPhysicalDevice physicalDevice : physicalDevices)
        if (named != 0 && reinterpret_cast<uint64_t>(physicalDevice) == named)
            return physicalDevice;
    return VK_NULL_HANDLE;
}

bool appendVRDeviceExtensions(VkPhysicalDevice physicalDevice, std::deque<std::string>& deviceExtensionNames)
{
    // Needs the runtime that startVRRuntime started and the physical device already chosen, since
    // the required names can differ between devices. Without a compositor the result is false and
    // no name is added.
    vr::IVRCompositor* compositor = vr::VRCompositor();
    return compositor && appendExtensionNames(
                             [compositor, physicalDevice](char* buffer, uint32_t size) {
                                 return compositor->GetVulkanDeviceExtensionsRequired(physicalDevice, buffer, size);
                             },
                             deviceExtensionNames);
}

// --- Conversions --------------------------------------------------------------------------------------

kavo_float4x4 widenMatrix(const vr::Matrix34& matrix)
{
    // The source has three rows of four, indexed by row and then column, and the result is stored
    // by columns. The missing fourth row is filled in as 0, 0, 0, 1: the translation m[0][3],
    // m[1][3], m[2][3] becomes c4 with w = 1, and the other columns get w = 0.
    kavo_float4x4 result{};
    kavo_float4* columns[] = {&result.c1, &result.c2, &result.c3, &result.c4};
    for (int column = 0; column < 4; ++column)
        *columns[column] = {matrix.m[0][column], matrix.m[1][column], matrix.m[2][column], column == 3 ? 1.0f : 0.0f};
    return result;
}

kavo_vr_tracked_device_pose convertPose(const vr::TrackedDevicePose& pose, uint32_t index,
                                        vr::TrackedDeviceClass deviceClass)
{
    kavo_vr_tracked_device_pose result{};
    // An invalid pose comes back all zero, its device_id included, so readers must look at
    // is_valid before they take 0 for a device index.
    if (!pose.poseIsValid)
        return result;
    result.device_id = index;
    // Classes outside the known range are reported as invalid instead of being passed on as
    // numbers that callers have no name for.
    const bool known =
        deviceClass >= vr::TrackedDeviceClass_HMD && deviceClass <= vr::TrackedDeviceClass_DisplayRedirect;
    result.device_class = known ? deviceClass : vr::TrackedDeviceClass_Invalid;
    result.device_role = 0;
    result.device_to_absolute_tracking = widenMatrix(pose.deviceToAbsoluteTracking);
    result.velocity = {pose.velocity.v[0], pose.velocity.v[1], pose.velocity.v[2]};
    result.angular_velocity = {pose.angularVelocity.v[0], pose.angularVelocity.v[1], pose.angularVelocity.v[2]};
    result.is_valid = 1;
    return result;
}

bool convertEvent(const vr::Event& event, kavo_vr_event* destination)
{
    const uint32_t type = event.eventType;
    // The type decides how many 32-bit data words are carried over: 203 copies 1 word (4 bytes),
    // 250 copies 5 (20 bytes), and 112 is passed on with none. Any other type, such as 204,
    // returns false before the destination is touched.
    uint32_t dataWords = 0;
    if (type >= 200 && type <= 203)
        dataWords = 1;
    else if (type >= 250 && type <= 257)
        dataWords = 5;
    else if (!((type >= 100 && type <= 108) || type == 112 || type == 113))
        return false;
    *destination = kavo_vr_event{};
    // The destination was zeroed first, so data words beyond those copied read 0 and not what an
    // earlier event left there.
    destination->type = type;
    destination->tracked_device_index = event.trackedDeviceIndex;
    destination->event_age_seconds = event.eventAgeSeconds;
    std::memcpy(destination->data, event.data, dataWords * sizeof(uint32_t));
    return true;
}

// Copies the handle and the description but takes no reference, so the texture must outlive the
// use of the result. Within a submission the caller's references see to that.
KVkVrEyeImage eyeImageOf(const kavo::ref<kavo::texture>& texture)
{
    const KVkTexture& eye = *texture.as<KVkTexture>();
    return {eye.image, eye.description};
}

// --- KVkVrSubmissionSlot ------------------------------------------------------------------------------

KVkVrSubmissionSlot::~KVkVrSubmissionSlot()
{
    // A slot whose initialize never ran has no context and owns no Vulkan object, so there is
    // nothing to wait for or destroy.
    if (!sharedContext || !sharedContext->device)
        return;
    const VkDevice vkDevice = sharedContext->device;
    // The fence, the command buffers and, through them, the textures are in use until the last batch
    // has run.
    if (inFlight)
        vkWaitForFences(vkDevice, 1, &fence, VK_TRUE, std::numeric_limits<uint64_t>::max());
    if (fence)
        vkDestroyFence(vkDevice, fence, nullptr);
    const VkCommandBuffer commandBuffers[] = {toCopySourceCommands, backCommands};
    for (VkCommandBuffer commands : commandBuffers)
        if (commands)
            vkFreeCommandBuffers(vkDevice, commandPool, 1, &commands);
    if (commandPool)
        vkDestroyCommandPool(vkDevice, commandPool, nullptr);
}

// May fail halfway. The shared context is stored before the first object is made, and the
// destructor checks each handle, so whatever was created by then is still destroyed.
bool KVkVrSubmissionSlot::initialize(const kavo::ref<kavo::device>& owner)
{
    KVkDevice& vk = *owner.as<KVkDevice>();
    device = owner;
    sharedContext = vk.sharedContext;
    // The fence starts unsignalled. Waiting on it before a batch carries it would never end, which
    // is why every wait depends on inFlight.
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (vkCreateFence(vk.device, &fenceInfo, nullptr, &fence) != VK_SUCCESS) {
        fence = VK_NULL_HANDLE;
        return false;
    }
    // Both command buffers come from one pool, so a single pool reset readies the two of them for
    // recording.
    return createTransientCommandBuffers(vk.device, firstGraphicsQueue(vk).queueFamilyIndex, commandPool,
                                         {&toCopySourceCommands, &backCommands});
}

// Waits for the last batch and readies the fence for the next submission, which needs it
// unsignalled. An idle slot returns true at once.
bool KVkVrSubmissionSlot::waitUntilDone()
{
    if (!inFlight)
        return true;
    const VkDevice vkDevice = sharedContext->device;
    VkResult status = vkGetFenceStatus(vkDevice, fence);
    if (status == VK_NOT_READY)
        status = vkWaitForFences(vkDevice, 1, &fence, VK_TRUE, std::numeric_limits<uint64_t>::max());
    // Any status but success, a lost device for example, ends here with inFlight still set. The
    // slot then keeps counting as busy, and the next call or the destructor waits again.
    if (status != VK_SUCCESS || vkResetFences(vkDevice, 1, &fence) != VK_SUCCESS)
        return false;
    inFlight = false;
    return true;
}

// --- KVkVrSystem --------------------------------------------------------------------------------------

KVkVrSystem::KVkVrSystem(const kavo::ref<kavo::device>& owner)
    : device(owner), sharedContext(owner.as<KVkDevice>()->sharedContext), trackedDevicePoses(poseCapacity),
      renderTrackedDevicePoses(poseCapacity)
{
}

// The slots wait for their work before they destroy their objects and release their textures.
KVkVrSystem::~KVkVrSystem() = default;

bool KVkVrSystem::initialize()
{
    // The device is held weakly and locked for the duration of the call; the slots keep what they
    // need of it themselves. The first slot that fails ends the set-up.
    const kavo::ref<kavo::device> owner = device.lock();
    if (!owner)
        return false;
    for (KVkVrSubmissionSlot& slot : submissionSlots)
        if (!slot.initialize(owner))
            return false;
    return true;
}

// The interface belongs to the shared context and is dereferenced by the callers here without a
// null check, so it must stay started for as long as this object is used.
vr::IVRSystem* KVkVrSystem::system() const { return sharedContext->vrSystemInterface; }

const char* KVkVrSystem::getVRSystemName() { return "OpenVR"; }

void* KVkVrSystem::getVRSystemNativeHandle() { return system(); }

kavo_error_code KVkVrSystem::getVRRecommendedRenderTargetSize(kavo_extent2d* size)
{
    if (!size)
        return KAVO_NULL_ARGUMENT;
    system()->GetRecommendedRenderTargetSize(&size->width, &size->height);
    return KAVO_SUCCESS;
}

kavo_error_code KVkVrSystem::getVREyeToHeadTransformInto(kavo_vr_eye eye, kavo_float4x4* transform)
{
    if (!transform)
        return KAVO_NULL_ARGUMENT;
    if (!isEye(eye))
        return KAVO_INVALID_ARGUMENT;
    *transform = widenMatrix(system()->GetEyeToHeadTransform(static_cast<vr::Eye>(eye)));
    return KAVO_SUCCESS;
}

kavo_error_code KVkVrSystem::getVRProjectionMatrix(kavo_vr_eye eye, float nearDistance, float farDistance,
                                                   kavo_float4x4* projection)
{
    if (!projection)
        return KAVO_NULL_ARGUMENT;
    if (!isEye(eye))
        return KAVO_INVALID_ARGUMENT;
    // OpenVR indexes by row and then column, while the result is stored by columns, so the copy
    // transposes the storage and leaves the matrix itself unchanged: m[2][3] lands in the z of c4.
    const vr::Matrix44 matrix = system()->GetProjectionMatrix(static_cast<vr::Eye>(eye), nearDistance, farDistance);
    kavo_float4* columns[] = {&projection->c1, &projection->c2, &projection->c3, &projection->c4};
    for (int column = 0; column < 4; ++column)
        *columns[column] = {matrix.m[0][column], matrix.m[1][column], matrix.m[2][column], matrix.m[3][column]};
    return KAVO_SUCCESS;
}

kavo_error_code KVkVrSystem::getVRProjectionFrustumTangents(kavo_vr_eye eye, kavo_frustum_tangents* tangents)
{
    if (!tangents)
        return KAVO_NULL_ARGUMENT;
    if (!isEye(eye))
        return KAVO_INVALID_ARGUMENT;
    system()->GetProjectionRaw(static_cast<vr::Eye>(eye), &tangents->left, &tangents->right, &tangents->top,
                               &tangents->bottom);
    return KAVO_SUCCESS;
}

kavo_error_code KVkVrSystem::submitVREyeRenderTargets(const kavo::ref<kavo::texture>& leftEye,
                                                      const kavo::ref<kavo::texture>& rightEye)
{
    // Held for the whole submission, including its waits, so two threads never record into the
    // same slot or interleave their eye pairs.
    std::lock_guard guard(submissionMutex);
    const kavo_error_code result = submitEyeTextures(submissionSlots[currentSlot], leftEye, rightEye);
    // The next slot's turn comes after a success. After a failure the same slot is used again, and
    // its first step is to wait for any work still in flight.
    if (result == KAVO_SUCCESS)
        currentSlot = (currentSlot + 1) % slotCount;
    return result;
}

// Expects both images to be in copy-source usage, or on their way there by a batch already
// submitted to this queue.
kavo_error_code KVkVrSystem::submitToCompositor(const KVkDevice& vk, KVkCommandQueue& queue,
                                                const KVkVrEyeImage (&eyes)[2])
{
    vr::IVRCompositor* compositor = vr::VRCompositor();
    if (!compositor)
        return KAVO_FAILED;
    // The compositor reads the images on the queue itself.
    std::lock_guard queueGuard(queue.lock());
    // The index doubles as the OpenVR eye, so element 0 has to be the left image. The left eye is
    // submitted first, and if it is refused the right one is not offered.
    for (int eye = 0; eye < 2; ++eye) {
        const kavo_texture_description& description = eyes[eye].description;
        vr::VulkanTextureData image{};
        image.image = reinterpret_cast<uint64_t>(eyes[eye].image);
        image.device = vk.device;
        image.physicalDevice = vk.physicalDevice;
        image.instance = vk.vulkanInstance;
        image.queue = queue.queue;
        image.queueFamilyIndex = queue.queueFamilyIndex;
        image.width = description.width;
        image.height = description.height;
        // Format and sample count go over as Vulkan's own numbers; a sample count of 0 in the
        // description is sent as 1, as mapSampleCount treats both as one sample.
        image.format = static_cast<uint32_t>(mapTextureFormat(description.format));
        image.sampleCount = static_cast<uint32_t>(mapSampleCount(description.sample_count));
        const vr::Texture texture{&image, vr::TextureType_Vulkan, vr::ColorSpace_Auto};
        // The bounds cover the whole image, from corner 0, 0 to corner 1, 1.
        const vr::TextureBounds bounds{0.0f, 0.0f, 1.0f, 1.0f};
        if (compositor->Submit(static_cast<vr::Eye>(eye), &texture, &bounds, vr::Submit_Default) !=
            vr::VRCompositorError_None)
            return KAVO_FAILED;
    }
    return KAVO_SUCCESS;
}

// Submitting on one slot:
// 1. null textures: KAVO_NULL_ARGUMENT; without the device: KAVO_INVALID_STATE.
// 2. When both textures rest in copy-source usage, the compositor takes them at once: no barrier, no
//    fence.
// 3. Otherwise the to-copy-source batch is submitted, then the compositor takes the images, then the
//    back batch is submitted with the slot's fence, whatever the compositor answered: once the images
//    have moved they always move back, if need be on the setup list after the queue has gone idle.
// 4. The call then waits for the slot's fence and lets the textures go. Textures hold their device and
//    the device holds this VR system, so textures kept past the call would keep all three alive for
//    good; the compositor has read the images on the queue before it returns, so the wait covers only
//    the back batch behind it. When a wait fails, the slot stays in flight with its textures and its
//    next use waits again.
kavo_error_code KVkVrSystem::submitEyeTextures(KVkVrSubmissionSlot& slot, const kavo::ref<kavo::texture>& leftEye,
                                               const kavo::ref<kavo::texture>& rightEye)
{
    if (!leftEye || !rightEye)
        return KAVO_NULL_ARGUMENT;
    const kavo::ref<kavo::device> owner = device.lock();
    if (!owner)
        return KAVO_INVALID_STATE;
    const KVkVrEyeImage eyes[2] = {eyeImageOf(leftEye), eyeImageOf(rightEye)};
    KVkDevice& vk = *owner.as<KVkDevice>();
    KVkCommandQueue& queue = firstGraphicsQueue(vk);

    // The command buffers recorded below and the textures released here may still be in use by the
    // slot's last batch, so this wait comes before either is touched.
    if (!slot.waitUntilDone())
        return KAVO_FAILED;
    slot.leftEyeTexture = {};
    slot.rightEyeTexture = {};
    if (isCopySource(eyes[0]) && isCopySource(eyes[1]))
        return submitToCompositor(vk, queue, eyes);

    // Both directions are recorded before anything is submitted. A failure to reset, record or
    // submit here therefore leaves the images in their main usage, with nothing to undo.
    if (vkResetCommandPool(vk.device, slot.commandPool, 0) != VK_SUCCESS ||
        !recordEyeImageMoves(slot.toCopySourceCommands, eyes, true) ||
        !recordEyeImageMoves(slot.backCommands, eyes, false) ||
        submitCommands(queue, slot.toCopySourceCommands, VK_NULL_HANDLE) != KAVO_SUCCESS)
        return KAVO_FAILED;
    // The answer is kept and not acted on yet, since the images have to be moved back even when
    // the compositor refused them.
    const kavo_error_code compositorResult = submitToCompositor(vk, queue, eyes);
    // The slot's fence goes with this second batch. Its signal also covers work submitted earlier
    // to the same queue, so the first batch needs no fence of its own.
    if (submitCommands(queue, slot.backCommands, slot.fence) != KAVO_SUCCESS) {
        moveEyeImagesBackOnSetupList(vk, queue, eyes);
        return KAVO_FAILED;
    }
    // Set once the fence has really been submitted. Were it set before a failed submission, the
    // next wait would never return.
    slot.inFlight = true;
    slot.leftEyeTexture = leftEye;
    slot.rightEyeTexture = rightEye;
    if (!slot.waitUntilDone())
        return KAVO_FAILED;
    slot.leftEyeTexture = {};
    slot.rightEyeTexture = {};
    return compositorResult;
}

kavo_error_code KVkVrSystem::waitAndFetchVRPoses()
{
    // Keeps a second caller out while the compositor writes its two arrays and they are converted.
    // The lock on the stored poses is not held yet, so readers do not stall during the blocking
    // wait.
    std::lock_guard waitGuard(poseWaitMutex);
    vr::IVRCompositor* compositor = vr::VRCompositor();
    if (!compositor || compositor->WaitGetPoses(compositorRenderPoses.data(), poseCapacity,
                                                compositorGamePoses.data(), poseCapacity) != vr::VRCompositorError_None)
        return KAVO_FAILED;
    // Conversion fills local arrays, because the class of every device has to be queried. If the
    // compositor fails, the function has already returned and the stored poses stay those of the
    // last fetch.
    std::array<kavo_vr_tracked_device_pose, poseCapacity> tracked;
    std::array<kavo_vr_tracked_device_pose, poseCapacity> render;
    for (uint32_t index = 0; index < poseCapacity; ++index) {
        const vr::TrackedDeviceClass deviceClass = system()->GetTrackedDeviceClass(index);
        tracked[index] = convertPose(compositorRenderPoses[index], index, deviceClass);
        render[index] = convertPose(compositorGamePoses[index], index, deviceClass);
    }
    // Both lists are replaced under one lock, so a single read never sees a half-written pose. Two
    // separate reads can still fall on either side of a fetch.
    std::lock_guard poseGuard(poseMutex);
    std::copy(tracked.begin(), tracked.end(), trackedDevicePoses.begin());
    std::copy(render.begin(), render.end(), renderTrackedDevicePoses.begin());
    return KAVO_SUCCESS;
}

uint32_t KVkVrSystem::getMaxVRTrackedDevicePoseCount() { return poseCapacity; }
uint32_t KVkVrSystem::getCurrentVRTrackedDevicePoseCount() { return static_cast<uint32_t>(trackedDevicePoses.size()); }
uint32_t KVkVrSystem::getMaxVRRenderTrackedDevicePoseCount() { return poseCapacity; }
uint32_t KVkVrSystem::getCurrentVRRenderTrackedDevicePoseCount()
{
    return static_cast<uint32_t>(renderTrackedDevicePoses.size());
}

kavo_error_code KVkVrSystem::copyPose(const std::vector<kavo_vr_tracked_device_pose>& poses, uint32_t index,
                                      kavo_vr_tracked_device_pose* pose)
{
    if (!pose)
        return KAVO_NULL_ARGUMENT;
    // The size can be read outside the lock because the lists keep their length after
    // construction; the lock is for the elements.
    if (index >= poses.size())
        return KAVO_INVALID_ARGUMENT;
    std::lock_guard poseGuard(poseMutex);
    *pose = poses[index];
    return KAVO_SUCCESS;
}

kavo_error_code KVkVrSystem::getCurrentVRTrackedDevicePoseInto(uint32_t index, kavo_vr_tracked_device_pose* pose)
{
    return copyPose(trackedDevicePoses, index, pose);
}

kavo_error_code KVkVrSystem::getCurrentVRRenderTrackedDevicePoseInto(uint32_t index, kavo_vr_tracked_device_pose* pose)
{
    return copyPose(renderTrackedDevicePoses, index, pose);
}

kavo_bool KVkVrSystem::pollVREvent(kavo_vr_event* event)
{
    if (!event)
        return 0;
    vr::Event polled{};
    // Events that convertEvent does not pass on are taken off the queue and dropped, and polling
    // goes on. If 204 and then 100 are waiting, one call returns the 100. A result of 0 means that
    // the queue is empty or event is null, and a given event is then left unwritten.
    while (system()->PollNextEvent(&polled, sizeof(polled)))
        if (convertEvent(polled, event))
            return 1;
    return 0;
}

} // namespace KavoVulkan
