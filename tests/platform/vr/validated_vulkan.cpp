/*
 * Sets up a Vulkan instance under the Khronos validation layer, then one device with a graphics
 * queue and a command pool, and collects the warnings and errors the layer raises. The constructor
 * makes the instance and messenger; createDevice() must succeed before memory types are looked up
 * or commands recorded. Work goes through beginCommands() and then submitAndWait(), which blocks
 * until the queue is idle. Failed instance or device creation throws nothing and leaves a text in
 * error_. The layer calls report(), which shares the mutex-guarded list with reports().
 */
#include "validated_vulkan.hpp"

namespace KavoTest {

namespace {

// The result points into the given strings, so they must outlive it and stay unmodified. Passing a
// temporary would leave dangling pointers.
std::vector<const char*> pointers(const std::vector<std::string>& names) {
    std::vector<const char*> result;
    for (const std::string& name : names) {
        result.push_back(name.c_str());
    }
    return result;
}

} // namespace

// A null instance() afterwards means that creation failed. If only the messenger is missing, the
// instance is kept and error_ is set.
ValidatedVulkan::ValidatedVulkan(const std::vector<std::string>& instanceExtensions) {
    std::vector<std::string> extensions = instanceExtensions;
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    const std::vector<const char*> extensionNames = pointers(extensions);
    const char* layer = "VK_LAYER_KHRONOS_validation";

    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = &ValidatedVulkan::report;
    // The callback finds its object through this pointer, so the object must stay at the same
    // address while the instance exists.
    messengerInfo.pUserData = this;

    // Synchronization validation is off by default; it is what reports missing or wrong barriers
    // between commands.
    const VkValidationFeatureEnableEXT enabled[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    features.pNext = &messengerInfo; // reports instance creation and destruction too
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enabled;

    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "Kavo VR layer tests";
    // At version 1.0, functionality that became core later has to come from the extensions the
    // caller passes in.
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pNext = &features;
    info.pApplicationInfo = &application;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &layer;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensionNames.size());
    info.ppEnabledExtensionNames = extensionNames.data();
    if (VkResult result = vkCreateInstance(&info, nullptr, &instance_); result != VK_SUCCESS) {
        error_ = "vkCreateInstance: " + std::to_string(result);
        instance_ = VK_NULL_HANDLE;
        return;
    }
    // Extension functions are looked up from the instance at run time, so this can only happen
    // after it was created.
    auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
    destroyMessenger_ = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance_, "vkDestroyDebugUtilsMessengerEXT"));
    // Requiring the destroy function before creating anything means that a messenger never exists
    // without the means to destroy it, which the destructor relies on.
    if (!createMessenger || !destroyMessenger_ ||
        createMessenger(instance_, &messengerInfo, nullptr, &messenger_) != VK_SUCCESS) {
        error_ = "no debug messenger";
    }
}

ValidatedVulkan::~ValidatedVulkan() {
    // Children go before parents: first the device, then the messenger, then the instance. Each
    // step copes with its object never having been made.
    destroyDevice();
    if (messenger_) {
        destroyMessenger_(instance_, messenger_, nullptr);
    }
    if (instance_) {
        vkDestroyInstance(instance_, nullptr);
    }
}

std::vector<VkPhysicalDevice> ValidatedVulkan::physicalDevices() const {
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    // The second call may return fewer devices than the first announced, so the list is cut to
    // what was actually written.
    devices.resize(count);
    return devices;
}

// Takes the first graphics family and creates one queue in it. The handles are overwritten, so an
// earlier device must be destroyed before another call. If only the command pool fails, the device
// is kept for destroyDevice() to release.
bool ValidatedVulkan::createDevice(VkPhysicalDevice physicalDevice, const std::vector<std::string>& deviceExtensions) {
    physicalDevice_ = physicalDevice;
    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    // familyCount serves as "none found", since valid indices end at familyCount - 1. With 3
    // families and no graphics among them, queueFamily_ stays 3 and the check after the loop
    // refuses the GPU.
    queueFamily_ = familyCount;
    for (std::uint32_t i = 0; i < familyCount; ++i) {
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            queueFamily_ = i;
            break;
        }
    }
    if (queueFamily_ == familyCount) {
        error_ = "no graphics queue family";
        return false;
    }
    const float priority = 0.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const std::vector<const char*> extensionNames = pointers(deviceExtensions);
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensionNames.size());
    info.ppEnabledExtensionNames = extensionNames.data();
    if (VkResult result = vkCreateDevice(physicalDevice, &info, nullptr, &device_); result != VK_SUCCESS) {
        error_ = "vkCreateDevice: " + std::to_string(result);
        device_ = VK_NULL_HANDLE;
        return false;
    }
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily_;
    if (vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_) != VK_SUCCESS) {
        error_ = "vkCreateCommandPool";
        pool_ = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Can be called repeatedly, or without a device. Other objects made on the device must be gone by
// now, or the layer reports them.
void ValidatedVulkan::destroyDevice() {
    if (!device_) {
        return;
    }
    // Pending work may still use command buffers from the pool, so the device has to be idle
    // before the pool is destroyed.
    vkDeviceWaitIdle(device_);
    if (pool_) {
        vkDestroyCommandPool(device_, pool_, nullptr);
        pool_ = VK_NULL_HANDLE;
    }
    vkDestroyDevice(device_, nullptr);
    device_ = VK_NULL_HANDLE;
    queue_ = VK_NULL_HANDLE;
}

std::uint32_t ValidatedVulkan::memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const {
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memory);
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        // Bit i of typeBits allows type i, and all requested properties must be present, not just
        // one. With typeBits 0b0110, type 0 is skipped even if its flags fit, and type 1 is taken
        // only if it has every requested flag.
        if ((typeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & properties) == properties) {
            return i;
        }
    }
    // No real index can be this large, as Vulkan has at most 32 memory types.
    return UINT32_MAX;
}

VkCommandBuffer ValidatedVulkan::beginCommands() {
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = pool_;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    // Checking the pool first avoids calling Vulkan without a device; callers get a null buffer in
    // both failure cases.
    if (!pool_ || vkAllocateCommandBuffers(device_, &allocateInfo, &commands) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &beginInfo);
    return commands;
}

// Takes over the command buffer: it is freed whether or not the submission worked, so the caller
// must not use it again.
bool ValidatedVulkan::submitAndWait(VkCommandBuffer commands) {
    bool done = vkEndCommandBuffer(commands) == VK_SUCCESS;
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commands;
    // Each step runs only if the one before succeeded. Waiting for the queue is needed because a
    // buffer that is still executing may not be freed.
    done = done && vkQueueSubmit(queue_, 1, &submitInfo, VK_NULL_HANDLE) == VK_SUCCESS &&
           vkQueueWaitIdle(queue_) == VK_SUCCESS;
    vkFreeCommandBuffers(device_, pool_, 1, &commands);
    return done;
}

std::vector<std::string> ValidatedVulkan::reports() const {
    // Returns a copy made under the lock, because the layer may call report() from whichever
    // thread is using Vulkan.
    std::lock_guard lock(reportsMutex_);
    return reports_;
}

VKAPI_ATTR VkBool32 VKAPI_CALL ValidatedVulkan::report(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                       VkDebugUtilsMessageTypeFlagsEXT,
                                                       const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                       void* self) {
    auto* vulkan = static_cast<ValidatedVulkan*>(self);
    std::lock_guard lock(vulkan->reportsMutex_);
    // A message without text still adds an entry, so it cannot slip past a check for an empty
    // list.
    vulkan->reports_.push_back(data && data->pMessage ? data->pMessage : "(no message)");
    // VK_FALSE lets the Vulkan call that triggered the message carry on.
    return VK_FALSE;
}

} // namespace KavoTest
