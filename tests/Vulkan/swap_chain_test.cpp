// The Vulkan swap chain: its choices from a surface's answers as tables, and swap chains on X11 windows of
// the test's own (the X server the suite runs under), read back from the server. Every test with a device
// fails on any validation report, synchronization validation included.
#include "framebuffer.hpp"
#include "swap_chain.hpp"
#include "texture.hpp"
#include "texture_description.hpp"
#include "vulkan_device.hpp"
#include "vulkan_memory/vulkan_memory.hpp"
#include "vulkan_surface/win32_surface.hpp"
#include "window/application_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
    // Its colour space differs from the other listed entries', so a row that expects this entry
    // also checks that the colour space travels with the format. The row that uses it asks for
    // R8G8B8A8_UNORM, which is not listed, and gets R10G10B10A2_UNORM as colour format: the
    // fallback reports the entry's own interface format and not the requested one.
    const VkSurfaceFormatKHR extended{VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT};
    // No interface format sees these.
    const VkSurfaceFormatKHR packed{VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR planar{VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    // A lone entry of VK_FORMAT_UNDEFINED is a surface's way of saying that it takes any format.
    // The free choice rows therefore expect a format that is in no list, together with this
    // entry's colour space, which is an unusual one so that a hard-coded sRGB nonlinear value
    // would show.
    const VkSurfaceFormatKHR undefined{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    // When chosen is false the last two fields are left empty and never compared, because the loop
    // moves on before it reaches them.
    struct Case {
        const char* what;
        std::vector<VkSurfaceFormatKHR> listed;
        kavo_texture_format requested;
        bool chosen;
        VkSurfaceFormatKHR surfaceFormat;
        kavo_texture_format colorFormat;
    };
    // The rows fix an order of choice: the request is looked for as a VkFormat in the whole list
    // first, and only then does the first entry with an interface format win. {planar, rgba} asked
    // for B8G8R8A8_UNORM gives rgba, since planar has no interface format. {planar, packed} asked
    // for B5G6R5_UNORM gives packed, because that direct match comes before the question whether
    // an interface format sees the entry.
    const Case cases[] = {
        {"lavapipe, 87",
         {srgb, unorm},
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM,
         true,
         unorm,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"lavapipe, 91",
         {srgb, unorm},
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB,
         true,
         srgb,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB},
        {"lavapipe, 28 unlisted: the first",
         {srgb, unorm},
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
         true,
         srgb,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB},
        {"28 listed later",
         {unorm, rgba},
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
         true,
         rgba,
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM},
        {"the first seen as its own format",
         {extended, unorm},
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
         true,
         extended,
         KAVO_TEXTURE_FORMAT_R10G10B10A2_UNORM},
        {"BGRX stored as listed BGRA keeps its own format",
         {srgb, unorm},
         KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM,
         true,
         unorm,
         KAVO_TEXTURE_FORMAT_B8G8R8X8_UNORM},
        {"no format requested", {unorm}, KAVO_TEXTURE_FORMAT_UNKNOWN, true, unorm, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"entries no format sees are skipped",
         {planar, rgba},
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM,
         true,
         rgba,
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM},
        {"only entries no format sees", {planar}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, false, {}, {}},
        {"a listed format nothing sees can still be asked for",
         {planar, packed},
         KAVO_TEXTURE_FORMAT_B5G6R5_UNORM,
         true,
         packed,
         KAVO_TEXTURE_FORMAT_B5G6R5_UNORM},
        {"an empty list", {}, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, false, {}, {}},
        {"free choice: the request",
         {undefined},
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB,
         true,
         {VK_FORMAT_R8G8B8A8_SRGB, undefined.colorSpace},
         KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB},
        {"free choice without a VkFormat",
         {undefined},
         KAVO_TEXTURE_FORMAT_UNKNOWN,
         true,
         {VK_FORMAT_B8G8R8A8_UNORM, undefined.colorSpace},
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
    };
    for (const Case& c : cases) {
        const std::optional<KavoVulkan::SurfaceFormatChoice> choice =
            KavoVulkan::chooseSurfaceFormat(c.listed, c.requested);
        // A mismatch ends the test here. Past this line an empty choice is one the row expects, so
        // skipping the comparisons below hides no failure, and the dereferences after it have a
        // value.
        ASSERT_EQ(choice.has_value(), c.chosen) << c.what;
        if (!choice)
            continue;
        EXPECT_EQ(choice->surfaceFormat.format, c.surfaceFormat.format) << c.what;
        EXPECT_EQ(choice->surfaceFormat.colorSpace, c.surfaceFormat.colorSpace) << c.what;
        EXPECT_EQ(choice->colorFormat, c.colorFormat) << c.what;
    }
}

// The rows pin both a ranking and the cases where list order decides. Mailbox and relaxed FIFO
// rank alike, so the one listed first wins: {fifo, relaxed, mailbox} gives relaxed, while
// lavapipe's list gives mailbox. Plain FIFO comes next and beats immediate wherever it stands, and
// with none of the three the first listed mode is taken, as {shared, immediate} shows.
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

// Both functions are fed hand-made capabilities, so no window or device is needed, and limits can
// be tried that the test machine's own surface does not have.
TEST(VulkanSwapChainChoices, ExtentAndImageCount)
{
    VkSurfaceCapabilitiesKHR fixed{};
    // A surface with a current extent dictates the size: 640x480 asked for still gives 320x200.
    fixed.currentExtent = {320, 200};
    fixed.minImageExtent = fixed.maxImageExtent = fixed.currentExtent;
    VkSurfaceCapabilitiesKHR free{};
    // Vulkan uses this value in both fields for a surface whose size follows the swap chain. Only
    // then does the requested size count, held within the two limits below.
    free.currentExtent = {0xFFFFFFFF, 0xFFFFFFFF};
    free.minImageExtent = {16, 8};
    free.maxImageExtent = {1024, 512};
    struct ExtentCase {
        const VkSurfaceCapabilitiesKHR& capabilities;
        uint32_t width, height;
        VkExtent2D chosen;
    };
    // Width and height are clamped each on its own, so one request can hit both limits: 2000x4
    // becomes 1024x8, the width cut to the maximum and the height raised to the minimum. A request
    // of 0x0 ends at the minimum, 16x8, and not at an empty extent.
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
    // A maximum of 0 means no upper limit in Vulkan, so {3, 0, 5, 5} keeps the 5 asked for where a
    // plain clamp would give 0. With a real maximum, 8 asked of 2..4 gives 4, and a request of 0
    // is raised to the minimum.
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
    // The steady clock keeps the two second limit true when the system time is changed during a
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint32_t pixel = window.pixel(x, y);
    while (pixel != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pixel = window.pixel(x, y);
    }
    // On a timeout this is the last pixel read, so the caller's EXPECT_EQ fails with the colour
    // that was really on the window. The function itself records no failure.
    return pixel;
}

// An X window id is a number, not an address. It is carried in the pointer-sized field of the
// settings and must be turned back with the same casts, never dereferenced.
void* windowHandle(unsigned long window) { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

// Gives the test access to the Vulkan object's own fields. The owner must hold a swap chain, so
// callers assert that first, and the reference is good only as long as some owner keeps the object
// alive.
KVkSwapChain& vulkanSwapChain(const owned<kavo::swap_chain>& swapChain) { return *swapChain.as<KVkSwapChain>(); }

// One clearing pass after another into a framebuffer, each through a command list of its own
// allocator, submitted and waited for with a fence.
class clearing_lists {
public:
    // The format has to be that of the framebuffers given to clear() later, because the render
    // pass is made for it once and used for each of them. The device and the queue are borrowed
    // and must outlive this object; the pass, the allocator and the fence are its own.
    clearing_lists(kavo_device* device, kavo_command_queue* queue, kavo_texture_format format)
        : device_(device), queue_(queue)
    {
        kavo_renderpass_color_attachment_description colour{};
        colour.format = format;
        colour.sample_count = 1;
        colour.begin_action = KAVO_ATTACHMENT_CLEAR;
        colour.end_action = KAVO_ATTACHMENT_KEEP;
        kavo_renderpass_description description{};
        description.color_attachment_count = 1;
        description.color_attachments = &colour;
        pass_ = adopt<kavo::renderpass>(kavoCreateRenderPass(device, &description));
        allocator_ =
            adopt<kavo::command_allocator>(kavoCreateCommandAllocator(device, KAVO_COMMAND_LIST_TYPE_DIRECT, queue));
        fence_ = adopt<kavo::fence>(kavoCreateFence(device));
    }

    // Clears the framebuffer with the colour and waits until the GPU has done it.
    bool clear(kavo_framebuffer* framebuffer, const VkClearColorValue& colour)
    {
        // Reads the float member of the Vulkan union, so the colour has to be given as floats even
        // for an integer-like value such as 1.
        const kavo_rgba_color value{colour.float32[0], colour.float32[1], colour.float32[2], colour.float32[3]};
        const owned<kavo::command_list> list = adopt<kavo::command_list>(
            kavoCreateCommandList(device_, KAVO_COMMAND_LIST_TYPE_DIRECT, allocator_.handle(), nullptr));
        // The chain stops at the first call that fails, so nothing is submitted from a list that
        // was not recorded and closed. The clear colour is set on the pass before the pass begins,
        // since the pass was made without one. The wait at the end is what lets the list be
        // released on return and the allocator serve the next call: by then the GPU is done with
        // both.
        return list && kavoSetColorClearValue(pass_.handle(), 0, value) == KAVO_SUCCESS &&
            kavoBeginRenderPass(list.handle(), pass_.handle(), framebuffer, 0) == KAVO_SUCCESS &&
            kavoEndRenderPass(list.handle()) == KAVO_SUCCESS && kavoCloseCommandList(list.handle()) == KAVO_SUCCESS &&
            kavoAddCommandList(queue_, list.handle()) == KAVO_SUCCESS &&
            kavoSignalFence(queue_, fence_.handle()) == KAVO_SUCCESS &&
            kavoWaitOnClient(fence_.handle()) == KAVO_SUCCESS;
    }

private:
    // Plain pointers, not owners: the fixture holds the device and the queue for longer than any
    // of these objects lives.
    kavo_device* device_;
    kavo_command_queue* queue_;
    owned<kavo::renderpass> pass_;
    owned<kavo::command_allocator> allocator_;
    owned<kavo::fence> fence_;
};

// Gives each test a 320x200 window of its own and the device's default queue on top of the base
// fixture's device. Tests keep their swap chains in local variables, which are gone before
// TearDown runs, while the window is a member and lasts until the fixture itself is destroyed.
class VulkanSwapChain : public VulkanDeviceTest {
protected:
    void SetUp() override
    {
        VulkanDeviceTest::SetUp();
        const char* display = std::getenv("DISPLAY");
        // The null check has to come first, as getenv returns null for an unset variable. A failed
        // assertion in SetUp makes GoogleTest skip the test's body, so no test runs without a
        // display.
        ASSERT_TRUE(display != nullptr && display[0] != '\0') << "the swap chain tests need an X server (xvfb-run -a)";
        window = KavoPlatform::ApplicationWindow::create(320, 200);
        ASSERT_NE(window, nullptr);
        queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        ASSERT_TRUE(queue);
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown has returned, so the queue is released by hand
        // here, before the base fixture's teardown.
        queue = {};
        VulkanDeviceTest::TearDown();
    }

    // The defaults match the window SetUp makes. Everything not set here stays zero: no overlay
    // flag, no position, no window system name and no old swap chain. Tests that reuse a settings
    // variable assign a fresh result of this function to clear what an earlier call left in it.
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
    // The settings are taken by a reference that is not const because the creation writes the real
    // size back into width and height. A failed creation gives an empty owner, which tests as
    // false.
    owned<kavo::swap_chain> create(kavo_swap_chain_settings& s) const
    {
        return adopt<kavo::swap_chain>(kavoCreateSwapChain(device.handle(), queue.handle(), &s));
    }
    owned<kavo::swap_chain> recreate(kavo_swap_chain_settings& s, const owned<kavo::swap_chain>& old) const
    {
        // The old swap chain stays owned by the caller and has to be alive during the call. Its
        // handle remains in the settings afterwards, so they must not be used for another creation
        // once the old swap chain is released.
        s.old_swap_chain = old.handle();
        return create(s);
    }

    // Clears the current back buffer with the colour in a render pass and presents it; answers
    // swapBuffers' result.
    kavo_error_code presentColour(const owned<kavo::swap_chain>& swapChain, const VkClearColorValue& colour)
    {
        const owned<kavo::framebuffer> backBuffer =
            adopt<kavo::framebuffer>(kavoGetCurrentBackBuffer(swapChain.handle()));
        // The pass takes the format the swap chain ended up with, not the one asked for. The two
        // differ where an unlisted request fell back to the first listed format: R8G8B8A8_UNORM
        // asked for, B8G8R8A8_UNORM_SRGB in use.
        clearing_lists lists(device.handle(), queue.handle(), vulkanSwapChain(swapChain).colorFormat);
        EXPECT_TRUE(lists.clear(backBuffer.handle(), colour));
        return kavoSwapBuffers(swapChain.handle());
    }

    std::unique_ptr<KavoPlatform::ApplicationWindow> window;
    owned<kavo::command_queue> queue;
};

// Channels are only 0 or 1, which sRGB encoding leaves unchanged. Red therefore reads back as
// 0xFF0000 from a UNORM and from an sRGB swap chain alike, and the tests can compare pixels
// exactly.
const VkClearColorValue red{{1, 0, 0, 1}};
const VkClearColorValue green{{0, 1, 0, 1}};
const VkClearColorValue blue{{0, 0, 1, 1}};

// Presents frames undrawn, as many as the swap chain has images: each must show black. (Which images
// come up is the driver's choice: with MAILBOX, lavapipe hands the one just presented back when it can.)
void expectUndrawnFramesBlack(const owned<kavo::swap_chain>& swapChain, const KavoPlatform::ApplicationWindow& window,
                              const std::string& what)
{
    const uint32_t count = kavoGetFramebufferCount(swapChain.handle());
    for (uint32_t frame = 0; frame < count; ++frame) {
        // A fatal assertion leaves only this helper; the calling test goes on after it.
        ASSERT_EQ(kavoSwapBuffers(swapChain.handle()), KAVO_SUCCESS) << what;
        EXPECT_EQ(pixelOnceItIs(window, 5, 5, 0x000000), 0x000000u) << what << ", frame " << frame;
    }
}

// The images the driver made for the swap chain.
uint32_t driverImageCount(const KavoVulkan::KVkDevice& vk, const KVkSwapChain& chain)
{
    // With a null array the Vulkan call only fills in the count. Asking the driver directly gives
    // a number that does not come from the library's own imageCount, so the two can be checked
    // against each other.
    uint32_t count = 0;
    EXPECT_EQ(vk.vkGetSwapchainImagesKHR(vk.device, chain.swapchain.get(), &count, nullptr), VK_SUCCESS);
    return count;
}

// Each row makes a swap chain on the same window and compares what the library reports with the
// driver's answer, the settings written back and the attachments of each framebuffer. The size is
// 320x200 in every row, also where 640x480 was asked for, because the window decides it.
TEST_F(VulkanSwapChain, CreationTable)
{
    struct Case {
        const char* what;
        uint32_t width, height, buffers;
        kavo_texture_format requested;
        uint32_t atLeastImages; // the driver may make more (lavapipe makes 5 for MAILBOX)
        VkFormat surfaceFormat;
        kavo_texture_format colorFormat;
    };
    const Case cases[] = {
        {"one buffer: the surface's minimum", 320, 200, 1, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, 3,
         VK_FORMAT_B8G8R8A8_UNORM, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"more than the minimum", 320, 200, 6, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, 6, VK_FORMAT_B8G8R8A8_UNORM,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"a size the window does not have", 640, 480, 3, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, 3,
         VK_FORMAT_B8G8R8A8_UNORM, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        {"sRGB", 320, 200, 3, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB, 3, VK_FORMAT_B8G8R8A8_SRGB,
         KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB},
        {"an unlisted format: the first listed", 320, 200, 3, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 3,
         VK_FORMAT_B8G8R8A8_SRGB, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM_SRGB},
    };
    for (const Case& c : cases) {
        // The window shows red first, so that an image presented undrawn is seen to be black.
        {
            // The painter lives in a block of its own so that it is gone before the swap chain
            // under test is made: Vulkan refuses a second swap chain on a window that still has
            // one in use. The red it presented stays on the window.
            kavo_swap_chain_settings painterSettings = settings();
            const owned<kavo::swap_chain> painter = create(painterSettings);
            ASSERT_TRUE(painter) << c.what;
            ASSERT_EQ(presentColour(painter, red), KAVO_SUCCESS) << c.what;
            ASSERT_EQ(pixelOnceItIs(*window, 5, 5, 0xFF0000), 0xFF0000u) << c.what;
        }
        kavo_swap_chain_settings s = settings(c.width, c.height, c.buffers, c.requested);
        const owned<kavo::swap_chain> swapChain = create(s);
        ASSERT_TRUE(swapChain) << c.what;
        const KVkSwapChain& chain = vulkanSwapChain(swapChain);
        const uint32_t images = driverImageCount(vk(), chain);
        EXPECT_GE(images, c.atLeastImages) << c.what;
        EXPECT_EQ(kavoGetFramebufferCount(swapChain.handle()), images) << c.what;
        EXPECT_EQ(chain.imageCount, images) << c.what;
        EXPECT_EQ(s.width, 320u) << c.what << ": the window's size is written back";
        EXPECT_EQ(s.height, 200u) << c.what;
        EXPECT_EQ(chain.surfaceFormat, c.surfaceFormat) << c.what;
        EXPECT_EQ(chain.colorFormat, c.colorFormat) << c.what;
        // Expects a surface that lists mailbox ahead of relaxed FIFO, as the lavapipe row of the
        // present mode table does. A driver with another list can rightly choose another mode.
        EXPECT_EQ(chain.presentMode, VK_PRESENT_MODE_MAILBOX_KHR) << c.what;
        EXPECT_EQ(chain.overlay, nullptr) << c.what;
        for (uint32_t i = 0; i < images; ++i) {
            const KVkFramebuffer& framebuffer = *chain.framebuffers[i].as<KVkFramebuffer>();
            EXPECT_EQ(framebuffer.swapChainFramebuffer, 1) << c.what;
            EXPECT_EQ(framebuffer.extent().width, 320u) << c.what;
            EXPECT_EQ(framebuffer.extent().height, 200u) << c.what;
            // Exactly one format: without a depth-stencil format in the settings the framebuffer
            // holds the swap chain image and nothing else.
            EXPECT_EQ(framebuffer.attachmentFormats(), std::vector<kavo_texture_format>{c.colorFormat}) << c.what;
            const kavo_texture_description& image =
                framebuffer.attachmentTextures().front().as<KVkTexture>()->description;
            EXPECT_EQ(image.usage_modes, KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_PRESENT) << c.what;
            // The image rests in the present usage between frames; drawing to it is a use it also
            // allows but does not stay in.
            EXPECT_EQ(image.main_usage_mode, KAVO_TEXTURE_USAGE_PRESENT) << c.what;
            EXPECT_EQ(image.width, 320u) << c.what;
        }
        const owned<kavo::framebuffer> current = adopt<kavo::framebuffer>(kavoGetCurrentBackBuffer(swapChain.handle()));
        // The back buffer has to be the very framebuffer object at the current index, not another
        // one made for the same image.
        EXPECT_EQ(current, chain.framebuffers[kavoGetCurrentBackBufferIndex(swapChain.handle())]) << c.what;
        // Runs last because it presents. Up to here the window still shows the painter's red, so
        // the first black pixel can only come from this swap chain.
        expectUndrawnFramesBlack(swapChain, *window, c.what);
    }
}

// Asks for 640x480 on a 320x200 window, so that a depth texture made from the requested size would
// be told apart from one made from the images' size.
TEST_F(VulkanSwapChain, OneDepthStencilTextureOfTheImagesSizeServesEveryFramebuffer)
{
    kavo_swap_chain_settings s = settings(640, 480);
    s.depth_stencil_format = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
    const owned<kavo::swap_chain> swapChain = create(s);
    ASSERT_TRUE(swapChain);
    const KVkSwapChain& chain = vulkanSwapChain(swapChain);
    // The depth-stencil texture comes after the colour attachments, hence back(). Were there none,
    // back() would give the colour image instead, so the loop first asserts that each framebuffer
    // has a depth-stencil attachment before it compares the textures.
    const kavo::ref<kavo::texture> depth = chain.framebuffers.front().as<KVkFramebuffer>()->attachmentTextures().back();
    for (const kavo::ref<kavo::framebuffer>& framebuffer : chain.framebuffers) {
        const KVkFramebuffer& vkFramebuffer = *framebuffer.as<KVkFramebuffer>();
        ASSERT_TRUE(vkFramebuffer.hasDepthStencilAttachment());
        EXPECT_EQ(vkFramebuffer.attachmentTextures().back(), depth);
    }
    const kavo_texture_description& description = depth.as<KVkTexture>()->description;
    EXPECT_EQ(description.width, 320u) << "the images' size, not the settings' first one";
    EXPECT_EQ(description.height, 200u);
    EXPECT_EQ(description.usage_modes, KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT);
    EXPECT_EQ(description.main_usage_mode, description.usage_modes);

    // Starts from fresh settings, since the first creation wrote its size into the old ones. A
    // format without stencil goes through a re-creation this time, and the expected list shows the
    // order: colour first, then depth.
    s = settings();
    s.depth_stencil_format = KAVO_TEXTURE_FORMAT_D32_FLOAT;
    const owned<kavo::swap_chain> depthOnly = recreate(s, swapChain);
    ASSERT_TRUE(depthOnly);
    EXPECT_EQ(vulkanSwapChain(depthOnly).framebuffers.front().as<KVkFramebuffer>()->attachmentFormats(),
              (std::vector<kavo_texture_format>{KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, KAVO_TEXTURE_FORMAT_D32_FLOAT}));
}

// Every call here has to return null rather than crash, and the debug output is compared as a
// whole, so an additional message fails the test just as a missing one does.
TEST_F(VulkanSwapChain, BadInputGivesNoneWithTheMessage)
{
    kavo_swap_chain_settings s = settings();
    EXPECT_EQ(kavoCreateSwapChain(device.handle(), nullptr, &s), nullptr);
    EXPECT_EQ(kavoCreateSwapChain(device.handle(), queue.handle(), nullptr), nullptr);

    struct Case {
        const char* what;
        const char* name;
        uintptr_t window;
        uint32_t flags;
        const char* message;
    };
    // A real window, so that in the rows using it only the name or the overlay flag can be the
    // cause of the failure.
    const uintptr_t own = window->id();
    const char* const surfaceFailed = "Failed to create the swap chain surface\n";
    // The empty name is not the same as no name: "" is refused, while a null name selects the
    // native surface. The rows with flags 1 ask for an overlay, and those are turned down without
    // any message, where the same input without the flag reports the surface failure.
    const Case cases[] = {
        {"xlib", "xlib", own, 0, surfaceFailed},
        {"xcb", "xcb", own, 0, surfaceFailed},
        {"display", "display", own, 0, surfaceFailed},
        {"the empty name", "", own, 0, surfaceFailed},
        {"an unknown name", "wayland", own, 0, surfaceFailed},
        {"a null window", nullptr, 0, 0, surfaceFailed},
        {"a null window, named", "win32", 0, 0, surfaceFailed},
        {"an overlay on a null window", nullptr, 0, 1, ""},
        {"an overlay named xlib", "xlib", own, 1, ""},
    };
    for (const Case& c : cases) {
        s = settings();
        s.window_system_name = c.name;
        s.window = reinterpret_cast<void*>(c.window);
        s.flags = c.flags;
        // Made anew for each row and before the call, so it holds the output of this one creation
        // and nothing from the row before.
        KavoPlatform::DebugOutputCapture output;
        EXPECT_EQ(kavoCreateSwapChain(device.handle(), queue.handle(), &s), nullptr) << c.what;
        EXPECT_EQ(output.text(), c.message) << c.what;
    }
    // The names that do select the native surface.
    for (const char* name : {static_cast<const char*>(nullptr), "win32"}) {
        s = settings();
        s.window_system_name = name;
        // The swap chain is a temporary that dies with the assertion, which leaves the window free
        // for the next name.
        EXPECT_TRUE(create(s)) << (name ? name : "(null)");
    }
}

// Suboptimal is a warning and not a failure: the frame is presented and the next image is
// acquired, so the old swap chain can go on until the program re-creates it. The second
// presentation proves that.
TEST_F(VulkanSwapChain, AResizedWindowAnswersSuboptimalAndARecreationTakesTheNewSize)
{
    kavo_swap_chain_settings s = settings();
    owned<kavo::swap_chain> old = create(s);
    ASSERT_TRUE(old);
    ASSERT_EQ(presentColour(old, red), KAVO_SUCCESS);
    const VkSurfaceKHR surface = vulkanSwapChain(old).surface.get();

    window->resize(400, 300);
    EXPECT_EQ(presentColour(old, green), KAVO_SWAP_CHAIN_SUBOPTIMAL);
    EXPECT_EQ(presentColour(old, green), KAVO_SWAP_CHAIN_SUBOPTIMAL) << "the acquired image can be used";

    // The settings still say 320x200 here. The size comes from the window as it is now, and the
    // old swap chain must live until the new one has taken its surface.
    const owned<kavo::swap_chain> renewed = recreate(s, old);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(s.width, 400u);
    EXPECT_EQ(s.height, 300u);
    const KVkSwapChain& chain = vulkanSwapChain(renewed);
    EXPECT_EQ(chain.surface.get(), surface) << "the surface is taken over";
    EXPECT_FALSE(vulkanSwapChain(old).surface) << "and the old one keeps none";
    EXPECT_EQ(chain.framebuffers.front().as<KVkFramebuffer>()->extent().width, 400u);
    old = {};
    for (const VkClearColorValue& colour : {red, green, blue})
        EXPECT_EQ(presentColour(renewed, colour), KAVO_SUCCESS);
    // The point (395, 295) lies outside the former 320x200, so only images of the new size can
    // colour it. Blue is the last of the three colours presented.
    EXPECT_EQ(pixelOnceItIs(*window, 395, 295, 0x0000FF), 0x0000FFu) << "frames reach the grown window";
}

// Swapping presents the held image and then acquires the next, and either half can report out of
// date. The two rows make one half fail each, and both must leave the swap chain in the same
// lasting state, from which a re-creation recovers.
TEST_F(VulkanSwapChain, OutOfDateStaysAndARecreationGoesOn)
{
    struct Case {
        const char* what;
        int acquisitions;
        int presentations;
    };
    const Case cases[] = {{"acquisition", 1, 0}, {"presentation", 0, 1}};
    for (const Case& c : cases) {
        kavo_swap_chain_settings s = settings();
        owned<kavo::swap_chain> old = create(s);
        ASSERT_TRUE(old) << c.what;
        {
            // Set up only after the creation, because a creation acquires its first image too and
            // would use up the single failing acquisition.
            KavoPlatform::VulkanSurfaceTestSwitches switches;
            switches.outOfDateAcquisitions = c.acquisitions;
            switches.outOfDatePresentations = c.presentations;
            KavoPlatform::ScopedVulkanSurfaceTestSwitches scoped(switches);
            EXPECT_EQ(presentColour(old, red), KAVO_SWAP_CHAIN_OUT_OF_DATE) << c.what;
        }
        // The switch is used up: only the swap chain itself can answer so now, and presenting the image
        // again (given back or never acquired) would be a validation error.
        EXPECT_EQ(kavoSwapBuffers(old.handle()), KAVO_SWAP_CHAIN_OUT_OF_DATE) << c.what;
        // Asked twice to show that the answer lasts and does not clear itself after being reported
        // once.
        EXPECT_EQ(kavoSwapBuffers(old.handle()), KAVO_SWAP_CHAIN_OUT_OF_DATE) << c.what;

        const owned<kavo::swap_chain> renewed = recreate(s, old);
        ASSERT_TRUE(renewed) << c.what;
        old = {};
        EXPECT_EQ(presentColour(renewed, blue), KAVO_SUCCESS) << c.what;
        EXPECT_EQ(presentColour(renewed, green), KAVO_SUCCESS) << c.what;
        EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0x00FF00), 0x00FF00u) << c.what;
    }
}

TEST_F(VulkanSwapChain, AFirstAcquisitionOutOfDateFailsTheCreation)
{
    KavoPlatform::VulkanSurfaceTestSwitches switches;
    switches.outOfDateAcquisitions = 1;
    {
        // The creation acquires the first image itself, so the one failing acquisition hits it,
        // and no swap chain is returned that has no image to draw to.
        KavoPlatform::ScopedVulkanSurfaceTestSwitches scoped(switches);
        kavo_swap_chain_settings s = settings();
        EXPECT_FALSE(create(s));
    }

    // With an old swap chain: the VkSwapchainKHR made from it has retired it, so it presents the image
    // it holds and then answers out of date; its surface is back and serves the next re-creation.
    kavo_swap_chain_settings s = settings();
    // Made outside the scope of the switches, so this first acquisition works and the old swap
    // chain holds an image when the re-creation below fails.
    owned<kavo::swap_chain> old = create(s);
    ASSERT_TRUE(old);
    const VkSurfaceKHR surface = vulkanSwapChain(old).surface.get();
    {
        KavoPlatform::ScopedVulkanSurfaceTestSwitches scoped(switches);
        EXPECT_FALSE(recreate(s, old));
    }
    // The re-creation had moved the surface over before it failed; the same handle here shows that
    // it was handed back and not replaced.
    EXPECT_EQ(vulkanSwapChain(old).surface.get(), surface);
    EXPECT_EQ(presentColour(old, red), KAVO_SWAP_CHAIN_OUT_OF_DATE);
    EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0xFF0000), 0xFF0000u) << "the image it held was presented";
    const owned<kavo::swap_chain> renewed = recreate(s, old);
    ASSERT_TRUE(renewed);
    old = {};
    EXPECT_EQ(presentColour(renewed, green), KAVO_SUCCESS);
    EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0x00FF00), 0x00FF00u);
}

// Here the old swap chain must still answer success, unlike after a failed first acquisition.
// Vulkan retires a swap chain as soon as a new one is created from it, so the depth-stencil
// texture has to be allocated before that step for this to hold.
TEST_F(VulkanSwapChain, ARecreationThatFailsLeavesTheOldOnePresenting)
{
    kavo_swap_chain_settings s = settings();
    owned<kavo::swap_chain> old = create(s);
    ASSERT_TRUE(old);
    const VkSurfaceKHR surface = vulkanSwapChain(old).surface.get();
    // Separate settings, so that the later re-creation with s asks for no depth texture. The depth
    // format gives the failing one a texture whose memory the switch below can refuse.
    kavo_swap_chain_settings failing = settings();
    failing.depth_stencil_format = KAVO_TEXTURE_FORMAT_D32_FLOAT;
    {
        // The depth-stencil texture's memory cannot be had.
        KavoPlatform::VulkanMemoryTestSwitches switches;
        switches.failingAllocations = 1;
        KavoPlatform::ScopedVulkanMemoryTestSwitches scoped(switches);
        EXPECT_FALSE(recreate(failing, old));
    }
    EXPECT_EQ(vulkanSwapChain(old).surface.get(), surface) << "the surface is given back";
    // Three frames in a row need images to be acquired again and again, which shows more than
    // presenting the one already held. Red comes last and is the colour read back.
    for (const VkClearColorValue& colour : {green, blue, red})
        EXPECT_EQ(presentColour(old, colour), KAVO_SUCCESS);
    EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0xFF0000), 0xFF0000u);

    const owned<kavo::swap_chain> renewed = recreate(s, old);
    ASSERT_TRUE(renewed) << "the surface still serves a re-creation";
    old = {};
    EXPECT_EQ(presentColour(renewed, green), KAVO_SUCCESS);
    EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0x00FF00), 0x00FF00u);
}

// Xlib's default handler ends the process on an error such as a bad window, so returning
// KAVO_FAILED means these errors are caught. The clear inside presentColour still has to succeed,
// as it draws to an image acquired while the window existed.
TEST_F(VulkanSwapChain, ADestroyedWindowFailsPresentationWithoutEndingTheProcess)
{
    kavo_swap_chain_settings s = settings();
    const owned<kavo::swap_chain> swapChain = create(s);
    ASSERT_TRUE(swapChain);
    ASSERT_EQ(presentColour(swapChain, red), KAVO_SUCCESS);
    window->destroy();
    EXPECT_EQ(presentColour(swapChain, green), KAVO_FAILED);
    EXPECT_EQ(kavoSwapBuffers(swapChain.handle()), KAVO_FAILED) << "no image to present: the acquisition fails again";
}

TEST_F(VulkanSwapChain, WindowsThatAreNoWindowsGiveNone)
{
    auto destroyed = KavoPlatform::ApplicationWindow::create(8, 8);
    ASSERT_NE(destroyed, nullptr);
    // The id is read before the window goes. It was valid once, so the loop covers a stale id as
    // well as one the test was never given.
    const uintptr_t destroyedWindow = destroyed->id();
    destroyed->destroy();
    for (const uintptr_t bad : {uintptr_t{0x1FFFFFF0}, destroyedWindow}) {
        // A surface is made for any window id, as on Win32; the presentation check is the first to ask
        // the server about it. An overlay is refused before.
        for (const auto& [flags, message] :
             {std::pair{0u, "Surface presentation in different queue is not yet supported.\n"}, std::pair{1u, ""}}) {
            kavo_swap_chain_settings s = settings();
            s.window = reinterpret_cast<void*>(bad);
            s.flags = flags;
            KavoPlatform::DebugOutputCapture output;
            EXPECT_EQ(kavoCreateSwapChain(device.handle(), queue.handle(), &s), nullptr)
                << std::hex << bad << " " << flags;
            EXPECT_EQ(output.text(), message) << std::hex << bad << " " << flags;
        }
    }
    // A creation on the fixture's real window has to work after all the failed ones, so none of
    // the errors may leave the connection or the device unusable.
    kavo_swap_chain_settings s = settings();
    EXPECT_TRUE(create(s)) << "the process and the server connection go on";
}

// Three threads share one device and one queue while each keeps its own lists, allocator and
// fence. What is tested is that the library orders the access to the queue by itself, as Vulkan
// demands that a queue is used by one thread at a time; the test takes no lock.
TEST_F(VulkanSwapChain, PresentingWhileOtherThreadsUploadAndSubmit)
{
    kavo_swap_chain_settings s = settings();
    const owned<kavo::swap_chain> swapChain = create(s);
    ASSERT_TRUE(swapChain);
    kavo_texture_description description =
        describeTexture(KAVO_TEXTURE_KIND_2D, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 64, 64);
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    const owned<kavo::texture> uploaded = adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    ASSERT_TRUE(uploaded);
    // The same description serves a second texture, now only as a colour attachment. The uploaded
    // one has been created already and is not touched by this change.
    description.usage_modes = description.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
    const owned<kavo::texture> target = adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    ASSERT_TRUE(target);
    const owned<kavo::texture_view> targetView =
        adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(target.handle()));
    kavo_texture_view* targetViews[] = {targetView.handle()};
    const owned<kavo::framebuffer> offscreen =
        adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 64, 64, 1, targetViews, nullptr));
    ASSERT_TRUE(offscreen);

    // An even count, so the last round is 59, an odd one, and the presenting thread ends on red.
    // The pixel check at the end relies on it.
    constexpr int rounds = 60;
    std::atomic<int> failures{0};
    // The threads only count failures, and the main thread checks the sum after joining them. The
    // lambdas capture locals by reference, so the joins also have to come before any of these
    // locals is destroyed.
    std::thread presenting([&] {
        clearing_lists lists(device.handle(), queue.handle(), KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM);
        for (int round = 0; round < rounds; ++round) {
            const owned<kavo::framebuffer> backBuffer =
                adopt<kavo::framebuffer>(kavoGetCurrentBackBuffer(swapChain.handle()));
            // When the clear fails the swap is skipped, so a bad round counts once and no undrawn
            // image is presented.
            if (!lists.clear(backBuffer.handle(), round % 2 ? red : green) ||
                kavoSwapBuffers(swapChain.handle()) != KAVO_SUCCESS)
                ++failures;
        }
    });
    std::thread uploading([&] {
        std::vector<unsigned char> texels(64 * 64 * 4);
        for (int round = 0; round < rounds; ++round) {
            texels.assign(texels.size(), static_cast<unsigned char>(round));
            // The row pitch is 64 texels of 4 bytes, 256 bytes, and the buffer holds 64 such rows.
            // The buffer is refilled in the next round, so the upload must have finished reading
            // it when the call returns.
            if (kavoUploadTextureData(uploaded.handle(), 0, 0, 64 * 4, 0, texels.data()) != KAVO_SUCCESS)
                ++failures;
        }
    });
    std::thread submitting([&] {
        clearing_lists lists(device.handle(), queue.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
        for (int round = 0; round < rounds; ++round)
            if (!lists.clear(offscreen.handle(), round % 2 ? blue : green))
                ++failures;
    });
    presenting.join();
    uploading.join();
    submitting.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0xFF0000), 0xFF0000u) << "the last frame";
}

// --- Through an overlay -----------------------------------------------------------------------------------

class VulkanSwapChainOverlay : public VulkanSwapChain {
protected:
    // The position is counted in the application window's coordinates, and width and height are
    // those of the overlay, not of the window. The flag is what asks for an overlay; without it x
    // and y have no effect in these tests.
    kavo_swap_chain_settings overlaySettings(int32_t x, int32_t y, uint32_t width, uint32_t height) const
    {
        kavo_swap_chain_settings s = settings(width, height);
        s.flags = 1;
        s.x = x;
        s.y = y;
        return s;
    }
    // Asks the X server for the overlay as a child of the application's window, so the tests see
    // where it really is and not what the library believes. The swap chain must have an overlay.
    // If the child is not found, the failure is recorded and empty facts are returned, since a
    // fatal assertion cannot be used in a function that returns a value.
    KavoPlatform::ChildWindowFacts facts(const KVkSwapChain& chain) const
    {
        const auto found = window->child(reinterpret_cast<uintptr_t>(chain.overlay->getWindowHandle()));
        if (!found) {
            ADD_FAILURE() << "the overlay's window is no child of the application's";
            return {};
        }
        return *found;
    }
    // As one array, a wrong position or size shows in a single failure with all four numbers.
    static std::array<int, 4> rectangle(const KavoPlatform::ChildWindowFacts& child)
    {
        return {child.x, child.y, child.width, child.height};
    }
};

TEST_F(VulkanSwapChainOverlay, PresentsIntoTheRectangleOnly)
{
    kavo_swap_chain_settings s = overlaySettings(20, 30, 64, 48);
    const owned<kavo::swap_chain> swapChain = create(s);
    ASSERT_TRUE(swapChain);
    const KVkSwapChain& chain = vulkanSwapChain(swapChain);
    ASSERT_NE(chain.overlay, nullptr);
    EXPECT_EQ(chain.overlay->getParentWindowHandle(), windowHandle(window->id()));
    const KavoPlatform::ChildWindowFacts child = facts(chain);
    EXPECT_EQ(rectangle(child), (std::array{20, 30, 64, 48}));
    EXPECT_TRUE(child.viewable);
    EXPECT_FALSE(child.selectsInput) << "input goes to the application's window";
    EXPECT_EQ(s.width, 64u) << "the overlay's size";
    EXPECT_EQ(s.height, 48u);

    EXPECT_EQ(presentColour(swapChain, red), KAVO_SUCCESS);
    // The last pixel inside the overlay: it starts at (20, 30) with 64x48 pixels, so it ends at
    // (83, 77). The columns 19 and 84 read below are the first ones outside. They are read after
    // this wait, when the frame is known to have arrived.
    EXPECT_EQ(pixelOnceItIs(*window, 20 + 63, 30 + 47, 0xFF0000), 0xFF0000u);
    EXPECT_EQ(window->pixel(19, 30), 0x000000u) << "nothing outside the overlay";
    EXPECT_EQ(window->pixel(20 + 64, 30), 0x000000u);
}

TEST_F(VulkanSwapChainOverlay, MovesAndIsMovedAndResizedByARecreation)
{
    kavo_swap_chain_settings s = overlaySettings(20, 30, 64, 48);
    owned<kavo::swap_chain> old = create(s);
    ASSERT_TRUE(old);
    EXPECT_EQ(kavoSetSwapChainOverlayPosition(old.handle(), 100, 50), KAVO_SUCCESS);
    EXPECT_EQ(rectangle(facts(vulkanSwapChain(old))), (std::array{100, 50, 64, 48})) << "moving keeps the size";
    // Holding a share keeps the overlay alive after the old swap chain is released, so the later
    // comparison cannot be met by a new object that happens to get the same address.
    const std::shared_ptr<KavoCommon::OverlaySwapChainWindow> overlay = vulkanSwapChain(old).overlay;

    // A re-creation that fails puts the overlay back where the old swap chain's images fit it.
    kavo_swap_chain_settings failing = overlaySettings(0, 0, 50, 50);
    failing.depth_stencil_format = KAVO_TEXTURE_FORMAT_D16_UNORM;
    {
        KavoPlatform::VulkanMemoryTestSwitches switches;
        switches.failingAllocations = 1;
        KavoPlatform::ScopedVulkanMemoryTestSwitches scoped(switches);
        EXPECT_FALSE(recreate(failing, old));
    }
    // Back to (100, 50), where it was moved to, and not to the (20, 30) it was created with: the
    // place restored is the one the overlay had just before the attempt.
    EXPECT_EQ(rectangle(facts(vulkanSwapChain(old))), (std::array{100, 50, 64, 48}));
    EXPECT_EQ(presentColour(old, green), KAVO_SUCCESS);

    s = overlaySettings(10, 20, 120, 90);
    const owned<kavo::swap_chain> renewed = recreate(s, old);
    ASSERT_TRUE(renewed);
    old = {};
    const KVkSwapChain& chain = vulkanSwapChain(renewed);
    EXPECT_EQ(chain.overlay, overlay) << "the overlay is taken over, not made anew";
    EXPECT_EQ(rectangle(facts(chain)), (std::array{10, 20, 120, 90}));
    EXPECT_EQ(s.width, 120u);
    EXPECT_EQ(s.height, 90u);
    EXPECT_EQ(presentColour(renewed, blue), KAVO_SUCCESS);
    // The far corner of the new rectangle, (129, 109), which the former size of 64x48 at this
    // position would not reach.
    EXPECT_EQ(pixelOnceItIs(*window, 10 + 119, 20 + 89, 0x0000FF), 0x0000FFu);
}

TEST_F(VulkanSwapChainOverlay, TwoOverlaysPresentSideBySideAndGoWithTheirSwapChains)
{
    kavo_swap_chain_settings first = overlaySettings(0, 0, 32, 32);
    kavo_swap_chain_settings second = overlaySettings(40, 0, 32, 32);
    owned<kavo::swap_chain> one = create(first);
    const owned<kavo::swap_chain> two = create(second);
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_EQ(facts(vulkanSwapChain(two)).name, "KAVOOverlay");
    // Only the id is kept, not a share of the overlay as in the test above, because a share would
    // keep the window alive and the last check could not pass.
    const uintptr_t overlayWindow = reinterpret_cast<uintptr_t>(vulkanSwapChain(one).overlay->getWindowHandle());
    EXPECT_EQ(presentColour(one, red), KAVO_SUCCESS);
    EXPECT_EQ(presentColour(two, green), KAVO_SUCCESS);
    // The first overlay covers columns 0 to 31 and the second 40 to 71, so 5 and 45 lie in one
    // each. Red is read after green was presented, which shows that the second overlay left the
    // first one alone.
    EXPECT_EQ(pixelOnceItIs(*window, 5, 5, 0xFF0000), 0xFF0000u);
    EXPECT_EQ(pixelOnceItIs(*window, 45, 5, 0x00FF00), 0x00FF00u);
    one = {};
    EXPECT_FALSE(window->child(overlayWindow).has_value());
}

// The surface is taken over from the old swap chain and belongs to the overlay's window, so that
// window has to last as long as the surface, even though the new settings do not set the overlay
// flag.
TEST_F(VulkanSwapChainOverlay, ARecreationNotAskingForTheOverlayKeepsTheWindowItsSurfaceLiesOn)
{
    kavo_swap_chain_settings s = overlaySettings(20, 30, 64, 48);
    owned<kavo::swap_chain> old = create(s);
    ASSERT_TRUE(old);
    kavo_swap_chain_settings plain = settings(64, 48);
    const owned<kavo::swap_chain> renewed = recreate(plain, old);
    ASSERT_TRUE(renewed);
    // Read from the old swap chain after the re-creation: it gives up its surface but still points
    // to the overlay, which both share until the old one is released.
    const std::shared_ptr<KavoCommon::OverlaySwapChainWindow> overlay = vulkanSwapChain(old).overlay;
    old = {};
    EXPECT_EQ(vulkanSwapChain(renewed).overlay, overlay);
    // The plain settings carry the position (0, 0), which must be ignored when no overlay is asked
    // for.
    EXPECT_EQ(rectangle(facts(vulkanSwapChain(renewed))), (std::array{20, 30, 64, 48})) << "not moved";
    EXPECT_EQ(presentColour(renewed, red), KAVO_SUCCESS);
    EXPECT_EQ(pixelOnceItIs(*window, 21, 31, 0xFF0000), 0xFF0000u);
}

} // namespace
