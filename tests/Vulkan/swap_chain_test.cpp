// The Vulkan swap chain: its choices from a surface's answers as tables, and swap chains on X11 windows of
// the test's own (the X server the suite runs under), read back from the server. Every test with a device
// fails on any validation report, synchronization validation included.
#include "framebuffer.hpp"
#include "swap_chain.hpp"
#include "texture.hpp"
#include "vulkan_device.hpp"
#include "vulkan_memory/vulkan_memory.hpp"
#include "vulkan_surface/win32_surface.hpp"
#include "window/application_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkFramebuffer;
using KavoVulkan::KVkSwapChain;
using KavoVulkan::KVkTexture;

// --- Choices from a surface's answers ---------------------------------------------------------------------

TEST(VulkanSwapChainChoices, SurfaceFormat)
{
    const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR extended{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
    // No interface format sees these.
    const VkSurfaceFormatKHR packed{VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR planar{VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR undefined{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    struct Case {
        const char* what;
        std::vector<VkSurfaceFormatKHR> listed;
        kavo_texture_format requested;
        bool chosen;
        VkSurfaceFormatKHR surfaceFormat;
        kavo_texture_format colorFormat;
    };
    const Case cases[] = {
        {"lavapipe, 87", {srgb, unorm}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, true, unorm, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"lavapipe, 91", {srgb, unorm}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB, true, srgb,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB},
        {"lavapipe, 28 unlisted: the first", {srgb, unorm}, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, true, srgb,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB},
        {"28 listed later", {unorm, rgba}, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, true, rgba, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM},
        {"the first seen as its own format", {extended, unorm}, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, true, extended,
         KAVO_TEXTURE_FORMAT_R10G10B10A2_UNORM},
        {"BGRX stored as listed BGRA keeps its own format", {srgb, unorm}, KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM, true,
         unorm, KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM},
        {"no format requested", {unorm}, KAVO_TEXTURE_FORMAT_UNKNOWN, true, unorm, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"entries no format sees are skipped", {planar, rgba}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, true, rgba,
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM},
        {"only entries no format sees", {planar}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, false, {}, {}},
        {"a listed format nothing sees can still be asked for", {planar, packed}, KAVO_TEXTURE_FORMAT_B5G6R5_UNORM,
         true, packed, KAVO_TEXTURE_FORMAT_B5G6R5_UNORM},
        {"an empty list", {}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, false, {}, {}},
        {"free choice: the request", {undefined}, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB, true,
         {VK_FORMAT_R8G8B8A8_SRGB, undefined.colorSpace}, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB},
        {"free choice without a VkFormat", {undefined}, KAVO_TEXTURE_FORMAT_UNKNOWN, true,
         {VK_FORMAT_B8G8R8A8_UNORM, undefined.colorSpace}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
    };
    for (const Case& c : cases) {
        const std::optional<KavoVulkan::SurfaceFormatChoice> choice =
            KavoVulkan::chooseSurfaceFormat(c.listed, c.requested);
        ASSERT_EQ(choice.has_value(), c.chosen) << c.what;
        if (!choice)
            continue;
        EXPECT_EQ(choice->surfaceFormat.format, c.surfaceFormat.format) << c.what;
        EXPECT_EQ(choice->surfaceFormat.colorSpace, c.surfaceFormat.colorSpace) << c.what;
        EXPECT_EQ(choice->colorFormat, c.colorFormat) << c.what;
    }
}

TEST(VulkanSwapChainChoices, PresentMode)
{
    const VkPresentModeKHR immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
    const VkPresentModeKHR mailbox = VK_PRESENT_MODE_MAILBOX_KHR;
    const VkPresentModeKHR fifo = VK_PRESENT_MODE_FIFO_KHR;
    const VkPresentModeKHR relaxed = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    const VkPresentModeKHR shared = VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR;
    struct Case {
        std::vector<VkPresentModeKHR> listed;
        VkPresentModeKHR chosen;
    };
    const Case cases[] = {
        {{immediate, mailbox, fifo, relaxed}, mailbox}, // lavapipe
        {{fifo, mailbox}, mailbox},
        {{mailbox, fifo}, mailbox},
        {{fifo, relaxed, mailbox}, relaxed},
        {{immediate, fifo}, fifo},
        {{fifo, immediate}, fifo},
        {{immediate}, immediate},
        {{shared, immediate}, shared},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KavoVulkan::choosePresentMode(c.listed), c.chosen) << ::testing::PrintToString(c.listed);
}

TEST(VulkanSwapChainChoices, ExtentAndImageCount)
{
    VkSurfaceCapabilitiesKHR fixed{};
    fixed.currentExtent = {320, 200};
    fixed.minImageExtent = fixed.maxImageExtent = fixed.currentExtent;
    VkSurfaceCapabilitiesKHR free{};
    free.currentExtent = {0xFFFFFFFF, 0xFFFFFFFF};
    free.minImageExtent = {16, 8};
    free.maxImageExtent = {1024, 512};
    struct ExtentCase {
        const VkSurfaceCapabilitiesKHR& capabilities;
        uint32_t width, height;
        VkExtent2D chosen;
    };
    const ExtentCase extents[] = {
        {fixed, 640, 480, {320, 200}}, {free, 640, 480, {640, 480}}, {free, 4096, 4096, {1024, 512}},
        {free, 0, 0, {16, 8}},         {free, 2000, 4, {1024, 8}},
    };
    for (const ExtentCase& c : extents) {
        const VkExtent2D chosen = KavoVulkan::chooseExtent(c.capabilities, c.width, c.height);
        EXPECT_EQ(chosen.width, c.chosen.width) << c.width << "x" << c.height;
        EXPECT_EQ(chosen.height, c.chosen.height) << c.width << "x" << c.height;
    }

    struct CountCase {
        uint32_t minimum, maximum, requested, chosen;
    };
    const CountCase counts[] = {{3, 0, 1, 3}, {3, 0, 5, 5}, {2, 4, 8, 4}, {2, 4, 3, 3}, {1, 1, 0, 1}};
    for (const CountCase& c : counts) {
        VkSurfaceCapabilitiesKHR capabilities{};
        capabilities.minImageCount = c.minimum;
        capabilities.maxImageCount = c.maximum;
        EXPECT_EQ(KavoVulkan::chooseImageCount(capabilities, c.requested), c.chosen)
            << c.minimum << ".." << c.maximum << " for " << c.requested;
    }
}

// --- Swap chains on windows -------------------------------------------------------------------------------

// The window's pixel once it is the expected one, or whatever it is after two seconds: presentation
// reaches the server on a thread of the driver's own.
uint32_t pixelOnceItIs(const KavoPlatform::ApplicationWindow& window, int x, int y, uint32_t expected)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint32_t pixel = window.pixel(x, y);
    while (pixel != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pixel = window.pixel(x, y);
    }
    return pixel;
}

void* windowHandle(unsigned long window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

[[maybe_unused]] KVkSwapChain& vulkanSwapChain(const owned<kavo::swap_chain>& swapChain) { return *swapChain.as<KVkSwapChain>(); }

class VulkanSwapChain : public VulkanDeviceTest {
protected:
    void SetUp() override
    {
        VulkanDeviceTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display != nullptr && display[0] != '\0') << "the swap chain tests need an X server (xvfb-run -a)";
        window = KavoPlatform::ApplicationWindow::create(320, 200);
        ASSERT_NE(window, nullptr);
        queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        ASSERT_TRUE(queue);
    }
    void TearDown() override
    {
        queue = {};
        VulkanDeviceTest::TearDown();
    }

    kavo_swap_chain_settings settings(uint32_t width = 320, uint32_t height = 200, uint32_t buffers = 3,
                                      kavo_texture_format format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM) const
    {
        kavo_swap_chain_settings s{};
        s.window = windowHandle(window->id());
        s.colorbuffer_format = format;
        s.width = width;
        s.height = height;
        s.buffer_count = buffers;
        return s;
    }
    owned<kavo::swap_chain> create(kavo_swap_chain_settings& s) const
    {
        return adopt<kavo::swap_chain>(kavoCreateSwapChain(device.handle(), queue.handle(), &s));
    }
    owned<kavo::swap_chain> recreate(kavo_swap_chain_settings& s, const owned<kavo::swap_chain>& old) const
    {
        s.old_swap_chain = old.handle();
        return create(s);
    }

    // Clears the current image with the colour through the device's setup list (no application
    // command lists needed), between the acquisition's batch and the presentation's.
    void paintCurrentImage(const owned<kavo::swap_chain>& swapChain, const VkClearColorValue& colour)
    {
        const owned<kavo::framebuffer> backBuffer = adopt<kavo::framebuffer>(kavoGetCurrentBackBuffer(swapChain.handle()));
        ASSERT_TRUE(backBuffer);
        const KVkTexture& texture = *backBuffer.as<KVkFramebuffer>()->attachmentTextures().front().as<KVkTexture>();
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        const kavo_texture_usage_mask usage = texture.description.usage_modes;
        const kavo_error_code painted = vk().withSetupCommandList([&](KavoVulkan::KVkSetupCommandList& list) {
            const bool done =
                list.beginCommands() &&
                list.setImageUsageMode(texture.image, usage, KAVO_TEXTURE_USAGE_PRESENT,
                                       KAVO_TEXTURE_USAGE_COPY_DESTINATION, range) &&
                list.clearColorImage(texture.image, range, usage, KAVO_TEXTURE_USAGE_COPY_DESTINATION, colour) &&
                list.setImageUsageMode(texture.image, usage, KAVO_TEXTURE_USAGE_COPY_DESTINATION,
                                       KAVO_TEXTURE_USAGE_PRESENT, range) &&
                list.submitAndWait();
            return done ? KAVO_SUCCESS : KAVO_FAILED;
        });
        EXPECT_EQ(painted, KAVO_SUCCESS);
    }
    // Paints the current image and presents it; answers swapBuffers' result.
    kavo_error_code presentColour(const owned<kavo::swap_chain>& swapChain, const VkClearColorValue& colour)
    {
        paintCurrentImage(swapChain, colour);
        return kavoSwapBuffers(swapChain.handle());
    }

    std::unique_ptr<KavoPlatform::ApplicationWindow> window;
    owned<kavo::command_queue> queue;
};

const VkClearColorValue red{{1, 0, 0, 1}};
const VkClearColorValue green{{0, 1, 0, 1}};
const VkClearColorValue blue{{0, 0, 1, 1}};

TEST_F(VulkanSwapChain, Smoke)
{
    kavo_swap_chain_settings s = settings();
    owned<kavo::swap_chain> swapChain = create(s);
    ASSERT_TRUE(swapChain);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(presentColour(swapChain, i % 2 ? red : green), KAVO_SUCCESS);
    EXPECT_EQ(pixelOnceItIs(*window, 10, 10, 0xFF0000), 0xFF0000u);
}

} // namespace
