// The Vulkan tests' harness: devices opened through the C interface with the validation layer, and a
// count of the validation errors the layer reports through the device's debug callback.
//
// Every test of a device derives its fixture from VulkanDeviceTest, or holds a validation_errors and a
// opened_device of its own: the count starts at 0 when the validation_errors is made, and the test checks
// it once everything it made has been released (the device last), so that reports of objects left alive
// at destruction count too. ctest runs each test in a process of its own with synchronization validation
// enabled (see CMakeLists.txt).
#pragma once

#include "device.hpp"
#include "messages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace KavoVulkanTest {

// Counts the error-bit reports from its construction on; one at a time per process.
class validation_errors {
public:
    validation_errors()
    {
        reset();
        KavoVulkan::setDebugReportObserver(&observe);
    }
    ~validation_errors() { KavoVulkan::setDebugReportObserver(nullptr); }
    validation_errors(const validation_errors&) = delete;
    validation_errors& operator=(const validation_errors&) = delete;

    // Forgets what was counted so far (after a test has checked reports it caused on purpose).
    void reset()
    {
        std::lock_guard guard(state().mutex);
        state().count = 0;
        state().messages.clear();
    }

    int count() const { return state().count.load(); }
    std::string messages() const
    {
        std::lock_guard guard(state().mutex);
        return state().messages;
    }

private:
    struct State {
        std::atomic<int> count{0};
        std::mutex mutex;
        std::string messages;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void observe(VkDebugReportFlagsEXT flags, const char* message)
    {
        if (!(flags & VK_DEBUG_REPORT_ERROR_BIT_EXT))
            return;
        state().count.fetch_add(1);
        std::lock_guard guard(state().mutex);
        state().messages += message;
        state().messages += '\n';
    }
};

inline kavo_platform* vulkanPlatform()
{
    kavo_platform* platform = nullptr;
    EXPECT_EQ(kavoGetPlatforms(1, &platform, nullptr), KAVO_SUCCESS);
    return platform;
}

// Settings that ask for the validation layer.
inline kavo_device_open_settings debugSettings(int32_t gpuIndex = 0)
{
    kavo_device_open_settings settings{};
    settings.debug_layer = 1;
    settings.application_name = "Kavo Vulkan tests";
    settings.gpu_index = gpuIndex;
    return settings;
}

// A device opened through the C interface and released at the end of its scope (or at close).
class opened_device {
public:
    explicit opened_device(const kavo_device_open_settings& settings = debugSettings())
    {
        if (kavo_platform* platform = vulkanPlatform())
            handle_ = kavoOpenDevice(platform, &settings);
    }
    ~opened_device() { close(); }
    opened_device(const opened_device&) = delete;
    opened_device& operator=(const opened_device&) = delete;

    void close()
    {
        if (handle_) {
            EXPECT_EQ(kavoReleaseDevice(handle_), KAVO_SUCCESS);
        }
        handle_ = nullptr;
    }

    kavo_device* handle() const { return handle_; }
    KavoVulkan::KVkDevice* device() const
    {
        return static_cast<KavoVulkan::KVkDevice*>(kavo::recordOf(handle_)->implementation());
    }
    // A strong reference of the test's own, for calling the backend's factories directly.
    kavo::ref<kavo::device> reference() const { return kavo::ref<kavo::device>::retainFrom(handle_); }

private:
    kavo_device* handle_ = nullptr;
};

inline bool hasLayer(const std::vector<VkLayerProperties>& layers, const char* name)
{
    for (const VkLayerProperties& layer : layers)
        if (std::strcmp(layer.layerName, name) == 0)
            return true;
    return false;
}

// A device with validation and its debug callback; no validation error may be reported from its opening
// to its release, which TearDown checks after the test body has released its own objects.
class VulkanDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(device.handle(), nullptr);
        // The layer must be there: a run without it would prove nothing.
        ASSERT_TRUE(hasLayer(device.device()->instanceLayerProperties, "VK_LAYER_KHRONOS_validation"));
        ASSERT_TRUE(device.device()->sharedContext->debugReportEnabled);
    }
    void TearDown() override
    {
        device.close();
        EXPECT_EQ(errors.count(), 0) << errors.messages();
    }

    KavoVulkan::KVkDevice& vk() const { return *device.device(); }

    validation_errors errors;
    opened_device device;
};

// A 2D colour image with its memory from the device's allocator, for work on images before textures
// exist; destroyed with its scope.
class test_image {
public:
    test_image(KavoVulkan::KVkDevice& device, uint32_t width, uint32_t height)
        : allocator_(device.sharedContext->memoryAllocator)
    {
        VkImageCreateInfo imageInfo{};
        imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        imageInfo.extent = {width, height, 1};
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        imageInfo.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        VmaAllocationCreateInfo allocationInfo{};
        allocationInfo.usage = VMA_MEMORY_USAGE_GPU_ONLY;
        EXPECT_EQ(vmaCreateImage(allocator_, &imageInfo, &allocationInfo, &image_, &allocation_, nullptr), VK_SUCCESS);
    }
    ~test_image() { vmaDestroyImage(allocator_, image_, allocation_); }
    test_image(const test_image&) = delete;
    test_image& operator=(const test_image&) = delete;

    VkImage get() const { return image_; }
    static VkImageSubresourceRange colorRange() { return {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}; }

private:
    VmaAllocator allocator_;
    VkImage image_ = VK_NULL_HANDLE;
    VmaAllocation allocation_ = nullptr;
};

// One round of image work on the setup list: from the mode the image is in to copy destination, a clear,
// then on to sampled. Answers whether every step succeeded.
inline bool clearForSampling(KavoVulkan::KVkSetupCommandList& list, VkImage image, kavo_texture_usage_mask from)
{
    const VkImageSubresourceRange range = test_image::colorRange();
    return list.beginCommands() &&
           list.setImageUsageMode(image, 0xFF, from, KAVO_TEXTURE_USAGE_COPY_DESTINATION, range) &&
           list.clearColorImage(image, range, 0xFF, KAVO_TEXTURE_USAGE_COPY_DESTINATION,
                                VkClearColorValue{{0.25f, 0.5f, 0.75f, 1.0f}}) &&
           list.setImageUsageMode(image, 0xFF, KAVO_TEXTURE_USAGE_COPY_DESTINATION, KAVO_TEXTURE_USAGE_SAMPLED, range) &&
           // Equal modes record nothing (a barrier here would be a layout error).
           list.setImageUsageMode(image, 0xFF, KAVO_TEXTURE_USAGE_SAMPLED, KAVO_TEXTURE_USAGE_SAMPLED, range) &&
           list.submitAndWait();
}

// A handle from the C interface, released at the end of its scope.
template <typename T> using owned = kavo::ref<T>;
template <typename T> owned<T> adopt(typename T::handle_type* handle) { return kavo::adoptHandle<T>(handle); }

} // namespace KavoVulkanTest
