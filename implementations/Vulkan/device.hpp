// The Vulkan device: instance, validation layer and debug report, physical device, logical device with
// every queue, memory allocator and the three implicit command lists. The Vulkan objects that buffers may
// need after the device is gone live in a shared context that every buffer holds too.
#pragma once

#include "command_queue.hpp"
#include "implicit_command_lists.hpp"
#include "kavo_interfaces.hpp"
#include "vulkan_memory/vulkan_memory.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vr {
class IVRSystem;
}

namespace KavoVulkan {

// Holds what must outlive the device object for as long as a buffer (or the VR system) still uses it,
// and destroys it, once the last holder lets go, in dependency order: the allocator, then the logical
// device (once the GPU is idle), then the debug callback (so that reports of objects left alive at
// device destruction still arrive), then the instance. Each step tests its own field, so a context of a
// failed opening releases exactly what had been made.
class KVkDeviceSharedContext {
public:
    KVkDeviceSharedContext() = default;
    ~KVkDeviceSharedContext();
    KVkDeviceSharedContext(const KVkDeviceSharedContext&) = delete;
    KVkDeviceSharedContext& operator=(const KVkDeviceSharedContext&) = delete;

    bool debugReportEnabled = false;
    PFN_vkDestroyDebugReportCallbackEXT vkDestroyDebugReportCallbackEXT = nullptr;
    VkDebugReportCallbackEXT debugCallback = VK_NULL_HANDLE;
    VkInstance vulkanInstance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VmaAllocator memoryAllocator = nullptr;
    // The VR runtime's system interface; null while VR is not in use. The runtime is shut down with the
    // context, first.
    vr::IVRSystem* vrSystemInterface = nullptr;
};

// The two-call enumeration of Vulkan: the count, then the entries. A count of 0 is a success with no
// entries.
template <typename T, typename Enumerate> bool enumerateInto(std::vector<T>& entries, Enumerate enumerate)
{
    uint32_t count = 0;
    if (enumerate(&count, nullptr) != VK_SUCCESS)
        return false;
    entries.resize(count);
    if (count == 0)
        return true;
    const VkResult result = enumerate(&count, entries.data());
    entries.resize(count);
    return result == VK_SUCCESS;
}

// The kind of command queue a queue family's queues become, from its capabilities: graphics before
// compute before transfer; none for a family with none of the three (sparse binding alone, say).
std::optional<QueueType> queueTypeOfFamily(VkQueueFlags flags);

class KVkDevice : public kavo::device {
public:
    KVkDevice();
    ~KVkDevice() override;

    // Opens a device as the settings ask; empty on failure (whatever was made is released again).
    static kavo::ref<kavo::device> open(const kavo_device_open_settings* settings);
    // Whether this machine offers a Vulkan instance with the surface extensions and a physical device.
    static bool checkVulkanSupport();

    bool initialize(const kavo_device_open_settings* settings);
    // A command queue for every queue of every family that can do graphics, compute or transfer, from
    // queueFamilyProperties and the logical device. False when there is no graphics queue: the implicit
    // lists, and everything drawn, need one.
    bool createQueues();

    // Run the function with the list under the list's mutex and answer its kavo_error_code. The staging
    // lists first make sure their staging buffer holds size bytes and answer KAVO_ALLOCATION_FAILED,
    // without running the function, when it cannot; the second value is not used (callers pass 1).
    template <typename F> kavo_error_code withSetupCommandList(F&& function)
    {
        std::lock_guard guard(setupCommandList.mutex);
        return function(setupCommandList);
    }
    template <typename F> kavo_error_code withUploadCommandList(uint64_t size, uint64_t, F&& function)
    {
        return withStagingList(uploadCommandList, size, std::forward<F>(function));
    }
    template <typename F> kavo_error_code withReadbackCommandList(uint64_t size, uint64_t, F&& function)
    {
        return withStagingList(readbackCommandList, size, std::forward<F>(function));
    }

    // vkDeviceWaitIdle, holding every queue's lock meanwhile as Vulkan requires.
    VkResult waitUntilIdle();

    // kavo::device
    kavo_command_queue* getDefaultCommandQueue() override;
    kavo_swap_chain* createSwapChain(const kavo::ref<kavo::command_queue>& commandQueue,
                                     kavo_swap_chain_settings* settings) override;
    kavo_buffer* createBuffer(const kavo_buffer_description* description, const void* initialData) override;
    kavo_vertex_layout* createVertexLayout() override;
    kavo_vertex_binding* createVertexBinding(const kavo::ref<kavo::vertex_layout>& layout) override;
    kavo_shader* createShader(kavo_shader_stage type) override;
    kavo_shader_signature_builder* createShaderSignatureBuilder() override;
    kavo_pipeline_builder* createPipelineBuilder() override;
    kavo_compute_pipeline_builder* createComputePipelineBuilder() override;
    kavo_command_allocator* createCommandAllocator(kavo_command_list_kind type,
                                                   const kavo::ref<kavo::command_queue>& queue) override;
    kavo_command_list* createCommandList(kavo_command_list_kind type, const kavo::ref<kavo::command_allocator>& allocator,
                                         const kavo::ref<kavo::pipeline_state>& initialPipelineState) override;
    kavo_shader_language getPreferredShaderLanguage() override;
    kavo_shader_language getPreferredIntermediateShaderLanguage() override;
    kavo_shader_language getPreferredHighLevelShaderLanguage() override;
    kavo_framebuffer* createFrameBuffer(uint32_t width, uint32_t height, uint32_t colorCount,
                                        kavo_texture_view* const* colorViews,
                                        const kavo::ref<kavo::texture_view>& depthStencilView) override;
    kavo_renderpass* createRenderPass(const kavo_renderpass_description* description) override;
    kavo_texture* createTexture(const kavo_texture_description* description) override;
    kavo_sampler* createSampler(const kavo_sampler_description* description) override;
    kavo_fence* createFence() override;
    uint32_t getMultiSampleQualityLevels(kavo_texture_format format, uint32_t sampleCount) override;
    kavo_bool hasTopLeftNdcOrigin() override;
    kavo_bool hasBottomLeftTextureCoordinates() override;
    kavo_bool isFeatureSupportedOnDevice(kavo_feature feature) override;
    uint32_t getLimitValue(kavo_limit limit) override;
    kavo_vr_system* getVRSystem() override;
    kavo_offline_shader_compiler* createOfflineShaderCompilerForDevice() override;
    kavo_state_tracker_cache* createStateTrackerCache(const kavo::ref<kavo::command_queue>& commandQueue) override;
    kavo_error_code finishDeviceExecution() override;

    // Entry index of the queue list of that kind with a new reference; null past the end.
    virtual kavo_command_queue* getGraphicsCommandQueue(uint32_t index);
    virtual kavo_command_queue* getComputeCommandQueue(uint32_t index);
    virtual kavo_command_queue* getTransferCommandQueue(uint32_t index);

    std::vector<VkPhysicalDevice> physicalDevices;
    std::vector<VkLayerProperties> instanceLayerProperties;
    std::vector<VkLayerProperties> deviceLayerProperties;
    std::vector<VkExtensionProperties> instanceExtensionProperties;
    std::vector<VkExtensionProperties> deviceExtensionProperties;
    std::vector<VkQueueFamilyProperties> queueFamilyProperties;
    VkInstance vulkanInstance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceFeatures deviceFeatures{};
    VkPhysicalDeviceProperties deviceProperties{};
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    // Instance divisors above 1, through VK_EXT_vertex_attribute_divisor when the device offers it.
    bool vertexAttributeDivisor = false;
    uint32_t maxVertexAttributeDivisor = 1;

    PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr = nullptr;
    PFN_vkCreateDebugReportCallbackEXT vkCreateDebugReportCallbackEXT = nullptr;
    PFN_vkDestroyDebugReportCallbackEXT vkDestroyDebugReportCallbackEXT = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR vkGetPhysicalDeviceSurfaceSupportKHR = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR vkGetPhysicalDeviceSurfaceCapabilitiesKHR = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR vkGetPhysicalDeviceSurfaceFormatsKHR = nullptr;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR vkGetPhysicalDeviceSurfacePresentModesKHR = nullptr;
    PFN_vkGetSwapchainImagesKHR vkGetSwapchainImagesKHR = nullptr;
    PFN_vkCreateSwapchainKHR vkCreateSwapchainKHR = nullptr;
    PFN_vkDestroySwapchainKHR vkDestroySwapchainKHR = nullptr;
    PFN_vkAcquireNextImageKHR vkAcquireNextImageKHR = nullptr;
    PFN_vkQueuePresentKHR vkQueuePresentKHR = nullptr;

    // Whether VK_KHR_sampler_mirror_clamp_to_edge was offered, and so enabled, at opening.
    bool samplerMirrorClampToEdge = false;

    bool hasVRSystem = false;
    kavo::ref<kavo::vr_system> vrSystem;

    std::vector<kavo::ref<kavo::command_queue>> graphicsCommandQueues;
    std::vector<kavo::ref<kavo::command_queue>> computeCommandQueues;
    std::vector<kavo::ref<kavo::command_queue>> transferCommandQueues;

    std::shared_ptr<KVkDeviceSharedContext> sharedContext;

    KVkSetupCommandList setupCommandList;
    KVkStagingCommandList uploadCommandList;
    KVkStagingCommandList readbackCommandList;

private:
    template <typename F> kavo_error_code withStagingList(KVkStagingCommandList& list, uint64_t size, F&& function)
    {
        std::lock_guard guard(list.mutex);
        if (!list.ensureStagingCapacity(size))
            return KAVO_ALLOCATION_FAILED;
        return function(list);
    }

    bool registerDebugReportCallback();
};

} // namespace KavoVulkan
