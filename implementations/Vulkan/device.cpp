/*
 * Opens the Vulkan device and creates the backend's other objects from it. The open call makes a
 * KVkDevice and runs initialize, which goes from instance to physical device, logical device,
 * queues and memory allocator, each step using what earlier ones stored. Handles that must outlast
 * the device object go into KVkDeviceSharedContext as soon as they exist, and its destructor takes
 * them down, so a failing step only has to return false. The create methods pass a reference to
 * this device to the class that does the work and hand its result to the caller. Waiting for the
 * whole device first locks all its queues.
 */
#include "device.hpp"

#include "buffer.hpp"
#include "command_allocator.hpp"
#include "command_list.hpp"
#include "compute_pipeline_builder.hpp"
#include "fence.hpp"
#include "framebuffer.hpp"
#include "messages.hpp"
#include "offline_shader_compiler.hpp"
#include "pipeline_builder.hpp"
#include "renderpass.hpp"
#include "sampler.hpp"
#include "shader.hpp"
#include "shader_signature_builder.hpp"
#include "state_tracker_cache.hpp"
#include "swap_chain.hpp"
#include "texture.hpp"
#include "vertex_binding.hpp"
#include "vertex_layout.hpp"
#include "vr/vr_client.hpp"
#include "vr_system.hpp"
#include "vulkan_surface/win32_surface.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace KavoVulkan {

namespace {

const char* const defaultApplicationName = "Generic Kavora Application";
const char* const defaultEngineName = "Kavora";
// Vulkan 1.0 is requested, so anything newer, such as the extended feature queries, is reached
// through extensions and entry points loaded by name.
constexpr uint32_t apiVersion = VK_MAKE_VERSION(1, 0, 0);
// Bit 0 of the open settings' flags asks for the VR system.
constexpr uint32_t openWithVR = 1;

const char* const validationLayers[] = {"VK_LAYER_KHRONOS_validation"};
const char* const requiredInstanceExtensions[] = {VK_KHR_SURFACE_EXTENSION_NAME,
                                                  KavoPlatform::VK_KHR_WIN32_SURFACE_EXTENSION_NAME};
const char* const requiredDeviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

bool hasLayer(const std::vector<VkLayerProperties>& layers, const char* name)
{
    return std::any_of(layers.begin(), layers.end(),
                       [name](const VkLayerProperties& layer) { return std::strcmp(layer.layerName, name) == 0; });
}

bool hasExtension(const std::vector<VkExtensionProperties>& extensions, const char* name)
{
    return std::any_of(extensions.begin(), extensions.end(), [name](const VkExtensionProperties& extension) {
        return std::strcmp(extension.extensionName, name) == 0;
    });
}

bool hasEveryValidationLayer(const std::vector<VkLayerProperties>& layers)
{
    return std::all_of(std::begin(validationLayers), std::end(validationLayers),
                       [&](const char* name) { return hasLayer(layers, name); });
}

// The null layer name limits the answer to extensions of the Vulkan implementation and of
// implicitly enabled layers; those that only an explicit layer offers are not listed.
bool enumerateInstanceExtensions(std::vector<VkExtensionProperties>& extensions)
{
    return enumerateInto(extensions, [](uint32_t* count, VkExtensionProperties* properties) {
        return KavoPlatform::vkEnumerateInstanceExtensionProperties(nullptr, count, properties);
    });
}

// Writes the entry point into the reference, null when it is not found, and reports the missing
// name. The bool result lets callers chain loads with ||, which stops at the first failure and
// leaves the later pointers untouched.
template <typename Function> bool loadInstanceFunction(VkInstance instance, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(vkGetInstanceProcAddr(instance, name));
    if (!function)
        printMessage("vkGetInstanceProcAddr failed to find %s", name);
    return function != nullptr;
}

// The same for device-level functions. Pointers from vkGetDeviceProcAddr belong to this one
// VkDevice and must not be called with another.
template <typename Function>
bool loadDeviceFunction(PFN_vkGetDeviceProcAddr getDeviceProcAddr, VkDevice device, const char* name,
                        Function& function)
{
    function = reinterpret_cast<Function>(getDeviceProcAddr(device, name));
    if (!function)
        printMessage("vkGetDeviceProcAddr failed to find %s", name);
    return function != nullptr;
}

// The caller receives a reference of its own to release, or null for an index past the end, so a
// client can count the queues by asking until it gets null.
kavo_command_queue* queueAt(const std::vector<kavo::ref<kavo::command_queue>>& queues, uint32_t index)
{
    return index < queues.size() ? queues[index].newReference() : nullptr;
}

} // namespace

// --- KVkDeviceSharedContext ---------------------------------------------------------------------------

KVkDeviceSharedContext::~KVkDeviceSharedContext()
{
    // Each handle is tested because initialize may have stopped before creating it. The order is
    // the reverse of creation: whatever depends on the device or the instance goes before it.
    if (vrSystemInterface)
        vr::VR_Shutdown();
    if (device) {
        // The device object is gone, so nothing submits any more; what was submitted must finish before
        // its memory and the device go away.
        vkDeviceWaitIdle(device);
    }
    // The allocator returns its memory blocks through the VkDevice, so it must go while the device
    // still exists.
    if (memoryAllocator)
        vmaDestroyAllocator(memoryAllocator);
    if (device)
        vkDestroyDevice(device, nullptr);
    // The callback is a child of the instance and has to go before it. Removed only after
    // vkDestroyDevice, it can still report messages raised by that call.
    if (debugCallback && vkDestroyDebugReportCallbackEXT)
        vkDestroyDebugReportCallbackEXT(vulkanInstance, debugCallback, nullptr);
    if (vulkanInstance)
        vkDestroyInstance(vulkanInstance, nullptr);
}

// The most capable kind wins, so the order of the tests matters: a family with graphics, compute
// and transfer bits counts as graphics, one with compute and transfer as compute, and only a
// family with neither graphics nor compute as transfer. A family with none of the three bits gives
// no type.
std::optional<QueueType> queueTypeOfFamily(VkQueueFlags flags)
{
    if (flags & VK_QUEUE_GRAPHICS_BIT)
        return QueueType::graphics;
    if (flags & VK_QUEUE_COMPUTE_BIT)
        return QueueType::compute;
    if (flags & VK_QUEUE_TRANSFER_BIT)
        return QueueType::transfer;
    return std::nullopt;
}

// --- KVkDevice ----------------------------------------------------------------------------------------

KVkDevice::KVkDevice()
    : setupCommandList(this), uploadCommandList(this, KAVO_HEAP_HOST_TO_DEVICE),
      readbackCommandList(this, KAVO_HEAP_DEVICE_TO_HOST)
{
}

// Runs for a partly opened device too, when initialize has failed; without a logical device there
// is nothing to wait for. The internal lists are emptied here, in the body, while the members they
// rely on, including this object's share of the context, still exist.
KVkDevice::~KVkDevice()
{
    // Work that is still running (an application's submissions) may use what goes next: wait for it.
    if (device)
        waitUntilIdle();
    setupCommandList.releaseCommandPool();
    for (KVkStagingCommandList* list : {&uploadCommandList, &readbackCommandList}) {
        list->destroyStagingBuffer();
        list->releaseCommandPool();
    }
}

// The object is placed in a reference before it is initialized, because initialize hands out
// references to the device itself, to its queues for example. On failure the reference is dropped
// and the destructors clean up what was made so far.
kavo::ref<kavo::device> KVkDevice::open(const kavo_device_open_settings* settings)
{
    kavo::ref<kavo::device> result = kavo::newObject<KVkDevice>();
    if (!result.as<KVkDevice>()->initialize(settings))
        return {};
    return result;
}

// Answers whether a device could be opened at all, without keeping anything: it needs the surface
// extensions, an instance that can be created and at least one physical device. It does not look
// at queues or device extensions, so open can still fail after a positive answer.
bool KVkDevice::checkVulkanSupport()
{
    std::vector<VkExtensionProperties> extensions;
    if (!enumerateInstanceExtensions(extensions) || extensions.empty())
        return false;
    for (const char* name : requiredInstanceExtensions)
        if (!hasExtension(extensions, name))
            return false;

    VkApplicationInfo applicationInfo{};

    applicationInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    applicationInfo.pApplicationName = defaultApplicationName;
    applicationInfo.pEngineName = defaultEngineName;
    applicationInfo.apiVersion = apiVersion;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &applicationInfo;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&instanceInfo, nullptr, &instance) != VK_SUCCESS)
        return false;
    // With a null array Vulkan writes only the number of devices, which is all that is needed
    // here.
    uint32_t count = 0;
    const VkResult result = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    // The temporary instance is destroyed before the result is looked at, so neither outcome leaks
    // it.
    vkDestroyInstance(instance, nullptr);
    return result == VK_SUCCESS && count != 0;
}

// The steps depend on each other and must keep their order: extension lists are complete before
// the call that reads them, the physical device is final before its properties are queried, and
// the queues exist before the internal lists get one. False may be returned from any point;
// nothing is undone here, since the destructors do that.
bool KVkDevice::initialize(const kavo_device_open_settings* settings)
{
    // Null settings act like zeroed ones: no debug layer, no VR, the first GPU and the default
    // names. The local must live as long as the settings pointer that may refer to it.
    const kavo_device_open_settings noSettings{};
    if (!settings)
        settings = &noSettings;
    const bool debugging = settings->debug_layer != 0;

    std::vector<const char*> instanceExtensions(std::begin(requiredInstanceExtensions),
                                                std::end(requiredInstanceExtensions));
    std::vector<const char*> deviceExtensions(std::begin(requiredDeviceExtensions), std::end(requiredDeviceExtensions));

    sharedContext = std::make_shared<KVkDeviceSharedContext>();
    // VR, when the settings ask for it and a headset is present: the extensions the runtime names become
    // required. A deque keeps the names where the working lists point.
    std::deque<std::string> vrExtensionNames;
    // The working lists hold plain pointers into these strings, so the names must stay in place
    // until both the instance and the device are created. Appending to a deque does not move its
    // elements, whereas a growing vector would, and short strings would take their characters with
    // them.
    if ((settings->flags & openWithVR) && vr::VR_IsHmdPresent()) {
        sharedContext->vrSystemInterface = startVRRuntime(vrExtensionNames);
        for (const std::string& name : vrExtensionNames)
            instanceExtensions.push_back(name.c_str());
    }

    VkApplicationInfo applicationInfo{};

    applicationInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    applicationInfo.pApplicationName = settings->application_name ? settings->application_name : defaultApplicationName;
    applicationInfo.applicationVersion = settings->application_version;
    applicationInfo.pEngineName = settings->engine_name ? settings->engine_name : defaultEngineName;
    applicationInfo.engineVersion = settings->engine_version;
    applicationInfo.apiVersion = apiVersion;

    // Instance layers and extensions.
    if (!enumerateInto(instanceLayerProperties, vkEnumerateInstanceLayerProperties))
        return false;
    // Missing validation layers are no error: the instance is then created without them, even when
    // debugging was asked for.
    const bool validating = debugging && hasEveryValidationLayer(instanceLayerProperties);
    if (!enumerateInstanceExtensions(instanceExtensionProperties) || instanceExtensionProperties.empty())
        return false;
    // Only the required names are in the list at this point, including those the VR runtime asked
    // for. The optional ones are appended after this loop, each only when it is available, so they
    // cannot make opening fail.
    for (const char* name : instanceExtensions) {
        if (!hasExtension(instanceExtensionProperties, name)) {
            printMessage("Required extensions are missing.\n");
            return false;
        }
    }
    // The extended feature queries, for the optional device extensions below.
    const bool extendedQueries =
        hasExtension(instanceExtensionProperties, VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
    if (extendedQueries)
        instanceExtensions.push_back(VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME);
    if (debugging && hasExtension(instanceExtensionProperties, VK_EXT_DEBUG_REPORT_EXTENSION_NAME)) {
        sharedContext->debugReportEnabled = true;
        instanceExtensions.push_back(VK_EXT_DEBUG_REPORT_EXTENSION_NAME);
    }

    VkInstanceCreateInfo instanceInfo{};

    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &applicationInfo;
    if (validating) {
        instanceInfo.enabledLayerCount = static_cast<uint32_t>(std::size(validationLayers));
        instanceInfo.ppEnabledLayerNames = validationLayers;
    }
    // The array's address is taken after the last push_back, because growing the vector may move
    // it.
    instanceInfo.enabledExtensionCount = static_cast<uint32_t>(instanceExtensions.size());
    instanceInfo.ppEnabledExtensionNames = instanceExtensions.data();
    if (vkCreateInstance(&instanceInfo, nullptr, &vulkanInstance) != VK_SUCCESS)
        return false;
    // Handed to the shared context at once, so that the instance is destroyed even if the very
    // next step fails.
    sharedContext->vulkanInstance = vulkanInstance;

    // The physical device.
    if (!enumerateInto(physicalDevices, [this](uint32_t* count, VkPhysicalDevice* devices) {
            return vkEnumeratePhysicalDevices(vulkanInstance, count, devices);
        }) || physicalDevices.empty()) {
        printMessage("Failed to enumerate the gpus.\n");
        return false;
    }
    // A negative index means no preference and selects device 0. With two GPUs, -1 and 0 both give
    // the first, 1 the second, and 2 fails below.
    const uint32_t gpuIndex = settings->gpu_index < 0 ? 0u : static_cast<uint32_t>(settings->gpu_index);
    if (gpuIndex >= physicalDevices.size()) {
        printMessage("Invalid selected gpu index.\n");
        return false;
    }
    physicalDevice = physicalDevices[gpuIndex];
    // The GPU that drives the headset takes precedence over the index from the settings, though
    // that index has to be valid in any case. If it cannot be found, the selected GPU stays.
    if (sharedContext->vrSystemInterface) {
        if (VkPhysicalDevice named = vrOutputDevice(sharedContext->vrSystemInterface, vulkanInstance, physicalDevices))
            physicalDevice = named;
        else
            printMessage("Failed to find the physical device required for VR. Falling back to vulkan physical "
                         "device number %d.\n",
                         static_cast<int>(gpuIndex));
    }
    // Queried only now that the choice of GPU is final. The features are also what the logical
    // device is created with, so every core feature the GPU reports is enabled.
    vkGetPhysicalDeviceFeatures(physicalDevice, &deviceFeatures);
    vkGetPhysicalDeviceProperties(physicalDevice, &deviceProperties);
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);

    // Device layers and extensions.
    if (!enumerateInto(deviceLayerProperties, [this](uint32_t* count, VkLayerProperties* layers) {
            return vkEnumerateDeviceLayerProperties(physicalDevice, count, layers);
        }))
        return false;
    if (!enumerateInto(deviceExtensionProperties, [this](uint32_t* count, VkExtensionProperties* extensions) {
            return vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, count, extensions);
        }))
        return false;
    if (sharedContext->vrSystemInterface) {
        // The deque already holds the instance extension names, and the call appends the device
        // ones behind them. With 2 names before and 5 after, the loop passes entries 2 to 4 to the
        // device list.
        const size_t instanceNames = vrExtensionNames.size();
        if (appendVRDeviceExtensions(physicalDevice, vrExtensionNames)) {
            for (size_t i = instanceNames; i < vrExtensionNames.size(); ++i)
                deviceExtensions.push_back(vrExtensionNames[i].c_str());
        } else {
            // Losing VR does not fail the opening. Clearing the pointer keeps the shared context's
            // destructor from shutting the runtime down a second time and makes the later VR steps
            // skip themselves.
            vr::VR_Shutdown();
            sharedContext->vrSystemInterface = nullptr;
        }
    }
    for (const char* name : deviceExtensions) {
        if (!hasExtension(deviceExtensionProperties, name)) {
            printMessage("The device is missing some required extensions.");
            return false;
        }
    }
    // Mirror-once addressing needs this extension; samplers that ask for it fail without it.
    samplerMirrorClampToEdge =
        hasExtension(deviceExtensionProperties, VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    if (samplerMirrorClampToEdge)
        deviceExtensions.push_back(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    // Instance divisors above 1 (one vertex per n instances), when the device offers them.
    VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisorFeatures{};
    divisorFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT;
    // The instance extension is a precondition here: the two KHR query functions come from it, so
    // without it they must not be used.
    if (extendedQueries && hasExtension(deviceExtensionProperties, VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME)) {
        PFN_vkGetPhysicalDeviceFeatures2KHR getFeatures2 = nullptr;
        PFN_vkGetPhysicalDeviceProperties2KHR getProperties2 = nullptr;
        if (loadInstanceFunction(vulkanInstance, "vkGetPhysicalDeviceFeatures2KHR", getFeatures2) &&
            loadInstanceFunction(vulkanInstance, "vkGetPhysicalDeviceProperties2KHR", getProperties2)) {
            VkPhysicalDeviceFeatures2KHR features{};
            features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2_KHR;
            // The query walks this chain and fills divisorFeatures. The structure is declared
            // outside the block because it is chained to the device's create info further down.
            features.pNext = &divisorFeatures;
            getFeatures2(physicalDevice, &features);
            VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT divisorProperties{};
            divisorProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT;
            VkPhysicalDeviceProperties2KHR properties{};
            properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2_KHR;
            properties.pNext = &divisorProperties;
            getProperties2(physicalDevice, &properties);
            // Zero divisors (one value for every instance) have no kavo counterpart.
            divisorFeatures.vertexAttributeInstanceRateZeroDivisor = VK_FALSE;
            // Set only when the GPU reports the feature, not merely the extension. The flag
            // decides both whether the extension is enabled and whether divisorFeatures goes to
            // vkCreateDevice, so the two always agree.
            vertexAttributeDivisor = divisorFeatures.vertexAttributeInstanceRateDivisor == VK_TRUE;
            if (vertexAttributeDivisor) {
                maxVertexAttributeDivisor = divisorProperties.maxVertexAttribDivisor;
                deviceExtensions.push_back(VK_EXT_VERTEX_ATTRIBUTE_DIVISOR_EXTENSION_NAME);
            }
        }
    }
    if (!enumerateInto(queueFamilyProperties, [this](uint32_t* count, VkQueueFamilyProperties* families) {
            // This Vulkan function returns nothing, so the lambda supplies VK_SUCCESS to fit the
            // helper used for the other lists.
            vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, count, families);
            return VK_SUCCESS;
        }) || queueFamilyProperties.empty())
        return false;

    if (!loadInstanceFunction(vulkanInstance, "vkGetDeviceProcAddr", vkGetDeviceProcAddr) ||
        !loadInstanceFunction(vulkanInstance, "vkGetPhysicalDeviceSurfaceSupportKHR",
                              vkGetPhysicalDeviceSurfaceSupportKHR) ||
        !loadInstanceFunction(vulkanInstance, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
                              vkGetPhysicalDeviceSurfaceCapabilitiesKHR) ||
        !loadInstanceFunction(vulkanInstance, "vkGetPhysicalDeviceSurfaceFormatsKHR",
                              vkGetPhysicalDeviceSurfaceFormatsKHR) ||
        !loadInstanceFunction(vulkanInstance, "vkGetPhysicalDeviceSurfacePresentModesKHR",
                              vkGetPhysicalDeviceSurfacePresentModesKHR) ||
        !loadInstanceFunction(vulkanInstance, "vkGetSwapchainImagesKHR", vkGetSwapchainImagesKHR))
        return false;

    // From here the flag means that the callback is registered, not just that the extension is
    // enabled. A failure costs the messages but not the device.
    if (sharedContext->debugReportEnabled)
        sharedContext->debugReportEnabled = registerDebugReportCallback();

    // The logical device, with every queue of every family.
    uint32_t largestQueueCount = 0;
    // One priority array serves all families, so it needs the length of the largest. With families
    // of 16, 2 and 8 queues it holds 16 values, and each family reads as many from the front as it
    // has queues. Equal priorities prefer no queue over another.
    for (const VkQueueFamilyProperties& family : queueFamilyProperties)
        largestQueueCount = std::max(largestQueueCount, family.queueCount);
    const std::vector<float> priorities(largestQueueCount, 0.0f);
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    for (uint32_t family = 0; family < queueFamilyProperties.size(); ++family) {
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = family;
        queueInfo.queueCount = queueFamilyProperties[family].queueCount;
        queueInfo.pQueuePriorities = priorities.data();
        queueInfos.push_back(queueInfo);
    }
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    deviceInfo.pQueueCreateInfos = queueInfos.data();
    if (debugging && hasEveryValidationLayer(deviceLayerProperties)) {
        deviceInfo.enabledLayerCount = static_cast<uint32_t>(std::size(validationLayers));
        deviceInfo.ppEnabledLayerNames = validationLayers;
    }
    deviceInfo.enabledExtensionCount = static_cast<uint32_t>(deviceExtensions.size());
    deviceInfo.ppEnabledExtensionNames = deviceExtensions.data();
    deviceInfo.pEnabledFeatures = &deviceFeatures;
    // Chained only when the extension was added to the list above, since a feature structure is
    // valid only together with its extension. The local must stay alive until vkCreateDevice
    // returns.
    if (vertexAttributeDivisor)
        deviceInfo.pNext = &divisorFeatures;
    if (vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &device) != VK_SUCCESS)
        return false;
    // From this point the shared context's destructor waits for the device and destroys it,
    // whatever happens in the steps that follow.
    sharedContext->device = device;

    // Loaded from the device itself, so calls go straight to its driver without the loader's
    // dispatch. These functions exist because the swap chain extension is among the required ones.
    if (!loadDeviceFunction(vkGetDeviceProcAddr, device, "vkCreateSwapchainKHR", vkCreateSwapchainKHR) ||
        !loadDeviceFunction(vkGetDeviceProcAddr, device, "vkDestroySwapchainKHR", vkDestroySwapchainKHR) ||
        !loadDeviceFunction(vkGetDeviceProcAddr, device, "vkGetSwapchainImagesKHR", vkGetSwapchainImagesKHR) ||
        !loadDeviceFunction(vkGetDeviceProcAddr, device, "vkAcquireNextImageKHR", vkAcquireNextImageKHR) ||
        !loadDeviceFunction(vkGetDeviceProcAddr, device, "vkQueuePresentKHR", vkQueuePresentKHR))
        return false;

    if (!createQueues())
        return false;

    VmaAllocatorCreateInfo allocatorInfo{};
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = device;
    if (vmaCreateAllocator(&allocatorInfo, &sharedContext->memoryAllocator) != VK_SUCCESS) {
        printMessage("Failed to create the memory allocator.\n");
        return false;
    }

    // All three internal lists share the first graphics queue. Taking front() is valid because
    // createQueues fails when there is no graphics queue. A graphics queue can also run transfer
    // commands, which Vulkan guarantees for graphics and compute families.
    for (KVkSetupCommandList* list :
         std::initializer_list<KVkSetupCommandList*>{&setupCommandList, &uploadCommandList, &readbackCommandList})
        list->commandQueue = graphicsCommandQueues.front();
    // VR comes last, when the device it receives is complete. If it fails, the device opens
    // without a VR system, and hasVRSystem then makes the feature query answer no.
    if (sharedContext->vrSystemInterface) {
        vrSystem = kavo::newObject<KVkVrSystem>(selfReference<kavo::device>());
        if (!vrSystem.as<KVkVrSystem>()->initialize())
            vrSystem = {};
    }
    hasVRSystem = static_cast<bool>(vrSystem);
    return true;
}

// Wraps each VkQueue in an object and sorts it into the list of its family's type. The queues hold
// the device weakly, so storing them in the device makes no reference cycle. Queues from several
// families of one type share a list, which means that neighbours in it may differ in
// queueFamilyIndex.
bool KVkDevice::createQueues()
{
    const kavo::ref<kavo::device> self = selfReference<kavo::device>();
    for (uint32_t family = 0; family < queueFamilyProperties.size(); ++family) {
        const std::optional<QueueType> type = queueTypeOfFamily(queueFamilyProperties[family].queueFlags);
        // A family without a usable type was still requested at device creation, but gets no queue
        // objects.
        if (!type)
            continue;
        std::vector<kavo::ref<kavo::command_queue>>& list = *type == QueueType::graphics ? graphicsCommandQueues
                                                            : *type == QueueType::compute ? computeCommandQueues
                                                                                           : transferCommandQueues;
        for (uint32_t index = 0; index < queueFamilyProperties[family].queueCount; ++index) {
            VkQueue queue = VK_NULL_HANDLE;
            vkGetDeviceQueue(device, family, index, &queue);
            if (kavo::ref<kavo::command_queue> commandQueue = KVkCommandQueue::create(self, family, index, queue, *type))
                list.push_back(std::move(commandQueue));
        }
    }
    // Graphics is the one type that must exist: the default queue and the internal lists depend on
    // it. The compute and transfer lists may stay empty, for instance on a GPU with a single
    // family that does everything.
    if (graphicsCommandQueues.empty()) {
        printMessage("The selected gpu has no graphics queue.\n");
        return false;
    }
    return true;
}

bool KVkDevice::registerDebugReportCallback()
{
    if (!loadInstanceFunction(vulkanInstance, "vkCreateDebugReportCallbackEXT", vkCreateDebugReportCallbackEXT) ||
        !loadInstanceFunction(vulkanInstance, "vkDestroyDebugReportCallbackEXT", vkDestroyDebugReportCallbackEXT))
        return false;
    // The context needs its own copy of this function: it removes the callback after the device
    // object, which holds the other copy, is gone.
    sharedContext->vkDestroyDebugReportCallbackEXT = vkDestroyDebugReportCallbackEXT;
    VkDebugReportCallbackCreateInfoEXT callbackInfo{};
    callbackInfo.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
    callbackInfo.flags = VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
                         VK_DEBUG_REPORT_ERROR_BIT_EXT;
    callbackInfo.pfnCallback = debugReportCallback;
    // The shared context, not the device: the callback stays registered as long as the context lives.
    callbackInfo.pUserData = sharedContext.get();
    if (vkCreateDebugReportCallbackEXT(vulkanInstance, &callbackInfo, nullptr, &sharedContext->debugCallback) !=
        VK_SUCCESS) {
        // Reset so that the context's destructor does not pass a handle from a failed call to the
        // destroy function.
        sharedContext->debugCallback = VK_NULL_HANDLE;
        printMessage("Failed to register debug report callback.\n");
        return false;
    }
    return true;
}

// vkDeviceWaitIdle counts as a use of every queue of the device, so all their locks are held
// around it. They are always taken in the same order, graphics, compute, then transfer, so two
// threads waiting at once cannot block each other. The calling thread must hold none of these
// locks already, and other threads' submissions stand still until the wait ends.
VkResult KVkDevice::waitUntilIdle()
{
    // The vector owns the locks and releases them when the function returns, after the wait on its
    // last line.
    std::vector<std::unique_lock<std::mutex>> locks;
    for (const auto* queues : {&graphicsCommandQueues, &computeCommandQueues, &transferCommandQueues})
        for (const kavo::ref<kavo::command_queue>& queue : *queues)
            locks.emplace_back(queue.as<KVkCommandQueue>()->lock());
    return vkDeviceWaitIdle(device);
}

kavo_command_queue* KVkDevice::getDefaultCommandQueue() { return getGraphicsCommandQueue(0); }

kavo_swap_chain* KVkDevice::createSwapChain(const kavo::ref<kavo::command_queue>& commandQueue,
                                            kavo_swap_chain_settings* settings)
{
    // The create methods below follow this pattern: the class gets a strong reference to the
    // device, and detach gives the new object's reference to the caller as a raw pointer, which
    // the caller must release.
    return KVkSwapChain::create(selfReference<kavo::device>(), commandQueue, settings).detach();
}

kavo_buffer* KVkDevice::createBuffer(const kavo_buffer_description* description, const void* initialData)
{
    return KVkBuffer::create(selfReference<kavo::device>(), description, initialData).detach();
}

kavo_vertex_layout* KVkDevice::createVertexLayout()
{
    return KVkVertexLayout::create(selfReference<kavo::device>()).detach();
}

kavo_vertex_binding* KVkDevice::createVertexBinding(const kavo::ref<kavo::vertex_layout>& layout)
{
    return KVkVertexBinding::create(selfReference<kavo::device>(), layout).detach();
}

kavo_texture* KVkDevice::createTexture(const kavo_texture_description* description)
{
    return KVkTexture::create(selfReference<kavo::device>(), description).detach();
}

kavo_sampler* KVkDevice::createSampler(const kavo_sampler_description* description)
{
    return KVkSampler::create(selfReference<kavo::device>(), description).detach();
}

kavo_shader* KVkDevice::createShader(kavo_shader_stage type)
{
    return KVkShader::create(selfReference<kavo::device>(), type).detach();
}

kavo_shader_signature_builder* KVkDevice::createShaderSignatureBuilder()
{
    return KVkShaderSignatureBuilder::create(selfReference<kavo::device>()).detach();
}

kavo_pipeline_builder* KVkDevice::createPipelineBuilder()
{
    return KVkGraphicsPipelineBuilder::create(selfReference<kavo::device>()).detach();
}

kavo_compute_pipeline_builder* KVkDevice::createComputePipelineBuilder()
{
    return KVkComputePipelineBuilder::create(selfReference<kavo::device>()).detach();
}

kavo_framebuffer* KVkDevice::createFrameBuffer(uint32_t width, uint32_t height, uint32_t colorCount,
                                               kavo_texture_view* const* colorViews,
                                               const kavo::ref<kavo::texture_view>& depthStencilView)
{
    return KVkFramebuffer::create(selfReference<kavo::device>(), width, height, colorCount, colorViews,
                                  depthStencilView)
        .detach();
}

kavo_renderpass* KVkDevice::createRenderPass(const kavo_renderpass_description* description)
{
    return KVkRenderPass::create(selfReference<kavo::device>(), description).detach();
}

kavo_command_allocator* KVkDevice::createCommandAllocator(kavo_command_list_kind type,
                                                         const kavo::ref<kavo::command_queue>& queue)
{
    return KVkCommandAllocator::create(selfReference<kavo::device>(), type, queue).detach();
}

kavo_command_list* KVkDevice::createCommandList(kavo_command_list_kind type,
                                                const kavo::ref<kavo::command_allocator>& allocator,
                                                const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    return KVkCommandList::create(selfReference<kavo::device>(), type, allocator, initialPipelineState).detach();
}

kavo_fence* KVkDevice::createFence() { return KVkFence::create(selfReference<kavo::device>()).detach(); }

kavo_shader_language KVkDevice::getPreferredShaderLanguage() { return KAVO_SHADER_LANGUAGE_SPIRV; }
kavo_shader_language KVkDevice::getPreferredIntermediateShaderLanguage() { return KAVO_SHADER_LANGUAGE_SPIRV; }
kavo_shader_language KVkDevice::getPreferredHighLevelShaderLanguage() { return KAVO_SHADER_LANGUAGE_NONE; }

uint32_t KVkDevice::getMultiSampleQualityLevels(kavo_texture_format, uint32_t) { return 1; }
// In Vulkan's normalized device coordinates y points down, so with an ordinary viewport (-1, -1)
// is the top left corner.
kavo_bool KVkDevice::hasTopLeftNdcOrigin() { return 1; }
// Texture coordinate (0, 0) addresses the first texel of the first row in memory, which counts as
// the top.
kavo_bool KVkDevice::hasBottomLeftTextureCoordinates() { return 0; }

kavo_bool KVkDevice::isFeatureSupportedOnDevice(kavo_feature feature)
{
    switch (feature) {
    case KAVO_FEATURE_PERSISTENT_MEMORY_MAPPING:
    case KAVO_FEATURE_COHERENT_MEMORY_MAPPING:
    case KAVO_FEATURE_PERSISTENT_COHERENT_MEMORY_MAPPING:
    case KAVO_FEATURE_4:
        return 1;
    case KAVO_FEATURE_VR_DISPLAY:
        // The only answer that depends on the opened device; it is fixed at the end of initialize.
        // The other features are answered the same for every GPU.
        return hasVRSystem ? 1 : 0;
    default:
        return 0;
    }
}

// Vulkan keeps these limits as 64-bit sizes or size_t, and they are narrowed to 32 bits here. A
// limit without a case gives 0, which is no possible alignment, so callers can tell it from a real
// value and must not divide by it.
uint32_t KVkDevice::getLimitValue(kavo_limit limit)
{
    const VkPhysicalDeviceLimits& limits = deviceProperties.limits;
    switch (limit) {
    case KAVO_LIMIT_NON_COHERENT_ATOM_SIZE:
        return static_cast<uint32_t>(limits.nonCoherentAtomSize);
    case KAVO_LIMIT_MIN_MEMORY_MAP_ALIGNMENT:
        return static_cast<uint32_t>(limits.minMemoryMapAlignment);
    case KAVO_LIMIT_MIN_TEXEL_BUFFER_OFFSET_ALIGNMENT:
        return static_cast<uint32_t>(limits.minTexelBufferOffsetAlignment);
    case KAVO_LIMIT_MIN_UNIFORM_BUFFER_OFFSET_ALIGNMENT:
        return static_cast<uint32_t>(limits.minUniformBufferOffsetAlignment);
    case KAVO_LIMIT_MIN_STORAGE_BUFFER_OFFSET_ALIGNMENT:
        return static_cast<uint32_t>(limits.minStorageBufferOffsetAlignment);
    default:
        return 0;
    }
}

kavo_vr_system* KVkDevice::getVRSystem() { return vrSystem.newReference(); }

kavo_offline_shader_compiler* KVkDevice::createOfflineShaderCompilerForDevice()
{
    return KavoCommon::GLSLangOfflineShaderCompiler::createForDevice(selfReference<kavo::device>()).detach();
}

kavo_state_tracker_cache* KVkDevice::createStateTrackerCache(const kavo::ref<kavo::command_queue>&)
{
    return KavoCommon::StateTrackerCache::create(selfReference<kavo::device>()).detach();
}

// Waits for the work of all queues, where a queue's finishQueueExecution waits for its own only.
kavo_error_code KVkDevice::finishDeviceExecution()
{
    return waitUntilIdle() == VK_SUCCESS ? KAVO_SUCCESS : KAVO_FAILED;
}

// The index runs over all families of the type, in family order and then by queue. With two
// graphics families of 1 and 2 queues, index 0 is the first family's queue, 1 and 2 are the
// second's, and 3 gives null.
kavo_command_queue* KVkDevice::getGraphicsCommandQueue(uint32_t index) { return queueAt(graphicsCommandQueues, index); }
kavo_command_queue* KVkDevice::getComputeCommandQueue(uint32_t index) { return queueAt(computeCommandQueues, index); }
kavo_command_queue* KVkDevice::getTransferCommandQueue(uint32_t index) { return queueAt(transferCommandQueues, index); }

} // namespace KavoVulkan
