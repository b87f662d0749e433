// A raw Vulkan instance and device on the machine's driver, with the Khronos validation layer
// (synchronization validation on) reporting into a list the test checks.
#pragma once

#include <vulkan/vulkan.h>

#include <mutex>
#include <string>
#include <vector>

namespace KavoTest {

class ValidatedVulkan {
public:
    // The instance, with the validation layer and the given extensions; see error() for a failure.
    explicit ValidatedVulkan(const std::vector<std::string>& instanceExtensions);
    // Destroys the device, the report callback and the instance, in that order.
    ~ValidatedVulkan();
    ValidatedVulkan(const ValidatedVulkan&) = delete;
    ValidatedVulkan& operator=(const ValidatedVulkan&) = delete;

    // A device on physicalDevice with one queue of its first graphics family and the given extensions.
    bool createDevice(VkPhysicalDevice physicalDevice, const std::vector<std::string>& deviceExtensions);
    // Waits for the device and destroys it, so that its teardown is reported before reports() is read.
    void destroyDevice();

    const std::string& error() const { return error_; }
    VkInstance instance() const { return instance_; }
    std::vector<VkPhysicalDevice> physicalDevices() const;
    VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
    VkDevice device() const { return device_; }
    VkQueue queue() const { return queue_; }
    std::uint32_t queueFamily() const { return queueFamily_; }

    // A memory type of typeBits with the given properties; UINT32_MAX when there is none.
    std::uint32_t memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags properties) const;
    // Records with record() into a new command buffer, runs it on the queue and waits for it.
    template <typename Record> bool runCommands(Record record);

    // The validation layer's warnings and errors so far.
    std::vector<std::string> reports() const;

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL report(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT types,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);
    bool submitAndWait(VkCommandBuffer commands);
    VkCommandBuffer beginCommands();

    std::string error_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    PFN_vkDestroyDebugUtilsMessengerEXT destroyMessenger_ = nullptr;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    std::uint32_t queueFamily_ = 0;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    mutable std::mutex reportsMutex_;
    std::vector<std::string> reports_;
};

template <typename Record> bool ValidatedVulkan::runCommands(Record record) {
    VkCommandBuffer commands = beginCommands();
    if (!commands) {
        return false;
    }
    record(commands);
    return submitAndWait(commands);
}

} // namespace KavoTest
