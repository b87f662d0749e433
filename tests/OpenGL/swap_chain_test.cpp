// Swap chains on X11 windows of the test's own, read back from the X server.
#include "window/application_window.hpp"
#include "framebuffer.hpp"
#include "leftover_gl_state.hpp"
#include "opened_device.hpp"
#include "swap_chain.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// A colour as it is given to the render pass and as it is read back. The components used are only
// 0 and 1, so the conversion to 8 bits involves no rounding and the readings can be compared
// exactly.
struct clear_colour {
    kavo_rgba_color value;
    uint32_t rgb;   // as the X server shows it
};

// As many colours as the largest swap chain here has buffers, so that frame % 3 gives each of its
// buffers a colour of its own.
const clear_colour colours[] = {
    {{1, 0, 0, 1}, 0xFF0000},
    {{0, 1, 0, 1}, 0x00FF00},
    {{0, 0, 1, 1}, 0x0000FF},
};

// Fields not set here stay zero. The size is passed separately from the window, and the callers
// give the size the window was created with. No value is checked, which lets a test ask for zero
// buffers.
kavo_swap_chain_settings settingsFor(const KavoPlatform::ApplicationWindow& window, uint32_t width, uint32_t height,
                                     uint32_t buffers, kavo_texture_format depthStencil = KAVO_TEXTURE_FORMAT_UNKNOWN)
{
    kavo_swap_chain_settings settings{};
    // An X11 window id is an integer, not an address; it only travels in the pointer-sized field.
    settings.window = reinterpret_cast<void*>(window.id());
    // The same format as the attachment in presenter's render pass, which draws into these
    // buffers. The two have to be changed together.
    settings.colorbuffer_format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
    settings.depth_stencil_format = depthStencil;
    settings.width = width;
    settings.height = height;
    settings.buffer_count = buffers;
    return settings;
}

// Clears the swap chain's current back buffer through a render pass and presents it.
class presenter {
public:
    // Keeps the plain device handle without taking a reference, so the opened device must outlive
    // the presenter. The tests ensure this by declaring it first.
    explicit presenter(const opened_device& opened) : device_(opened.handle())
    {
        queue_ = kavoGetDefaultCommandQueue(device_);
        kavo_renderpass_color_attachment_description colour{};
        colour.format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
        colour.sample_count = 1;
        // The clear colour itself stays zero here; present() sets it anew for each frame.
        colour.begin_action = KAVO_ATTACHMENT_CLEAR;
        kavo_renderpass_description description{};
        description.color_attachment_count = 1;
        description.color_attachments = &colour;
        renderpass_ = kavoCreateRenderPass(device_, &description);
    }
    // Gives back the two objects that the constructor obtained, the queue included, since getting
    // the default queue hands out a reference to release.
    ~presenter()
    {
        kavoReleaseRenderPass(renderpass_);
        kavoReleaseCommandQueue(queue_);
    }
    // A copy would hold the same handles and release them a second time.
    presenter(const presenter&) = delete;
    presenter& operator=(const presenter&) = delete;

    // Returns only the result of the swap, so a caller can expect that to fail while the recording
    // and queueing before it must still succeed.
    kavo_error_code present(kavo_swap_chain* swapChain, const kavo_rgba_color& colour)
    {
        EXPECT_EQ(kavoSetColorClearValue(renderpass_, 0, colour), KAVO_SUCCESS);
        // Asked for again on each call, because the current buffer changes with each present when
        // the chain has more than one.
        kavo_framebuffer* backBuffer = kavoGetCurrentBackBuffer(swapChain);
        kavo_command_list* list = kavoCreateCommandList(device_, KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
        EXPECT_EQ(kavoBeginRenderPass(list, renderpass_, backBuffer, 0), KAVO_SUCCESS);
        // Nothing is drawn between begin and end; the clear at the start of the pass is what fills
        // the buffer.
        EXPECT_EQ(kavoEndRenderPass(list), KAVO_SUCCESS);
        EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
        EXPECT_EQ(kavoAddCommandList(queue_, list), KAVO_SUCCESS);
        // Both references are dropped right after queueing, without waiting for the list to run.
        kavoReleaseCommandList(list);
        kavoReleaseFramebuffer(backBuffer);
        // Calling an empty std::function throws, and most tests set no work.
        if (beforePresent_)
            beforePresent_();
        return kavoSwapBuffers(swapChain);
    }

    // Runs after the frame's list is queued and before each present.
    void setBeforePresent(std::function<void()> work) { beforePresent_ = std::move(work); }

    // Lends the handle without adding a reference, so callers must not release it.
    kavo_command_queue* queue() const { return queue_; }

private:
    kavo_device* device_;
    kavo_command_queue* queue_ = nullptr;
    kavo_renderpass* renderpass_ = nullptr;
    std::function<void()> beforePresent_;
};

// Four presents on three buffers make the index run 0, 1, 2, 0, so the last one shows that the
// first buffer comes round again.
TEST(GLSwapChain, EachPresentShowsItsBufferAndTheIndexCycles)
{
    auto window = KavoPlatform::ApplicationWindow::create(64, 48);
    ASSERT_TRUE(window) << "needs an X server";
    opened_device opened;
    presenter frames(opened);
    kavo_swap_chain_settings settings = settingsFor(*window, 64, 48, 3);
    kavo_swap_chain* swapChain = kavoCreateSwapChain(opened.handle(), frames.queue(), &settings);
    ASSERT_NE(swapChain, nullptr);
    EXPECT_EQ(kavoGetFramebufferCount(swapChain), 3u);
    EXPECT_EQ(kavoSetSwapChainOverlayPosition(swapChain, 5, 5), KAVO_SUCCESS);

    // The pointers serve only for comparing identity after the loop. Their references are given
    // back at once, so they must not be used for anything else.
    std::vector<kavo_framebuffer*> seen;
    for (uint32_t frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(kavoGetCurrentBackBufferIndex(swapChain), frame % 3);
        kavo_framebuffer* backBuffer = kavoGetCurrentBackBuffer(swapChain);
        seen.push_back(backBuffer);
        kavoReleaseFramebuffer(backBuffer);
        ASSERT_EQ(frames.present(swapChain, colours[frame % 3].value), KAVO_SUCCESS);
        // Two opposite corners are read, so an image that is shifted or too small for the window
        // would be noticed.
        EXPECT_EQ(window->pixel(0, 0), colours[frame % 3].rgb);
        EXPECT_EQ(window->pixel(63, 47), colours[frame % 3].rgb);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    // Frames 0 and 3 share index 0 and have to get the same framebuffer object, not a new one for
    // the same slot.
    EXPECT_EQ(seen[0], seen[3]);
    EXPECT_EQ(kavoReleaseSwapChain(swapChain), KAVO_SUCCESS);
}

// The first frame turns the window green, and the second is presented as red with the restrictive
// state in force. Any part that the copy missed would still be green.
TEST(GLSwapChain, PresentShowsTheWholeBufferWhateverTheScissorAndMaskAndPutsThemBack)
{
    auto window = KavoPlatform::ApplicationWindow::create(64, 48);
    ASSERT_TRUE(window) << "needs an X server";
    opened_device opened;
    presenter frames(opened);
    // With a single buffer, the framebuffer looked up below is also the one that the next present
    // uses.
    kavo_swap_chain_settings settings = settingsFor(*window, 64, 48, 1);
    kavo_swap_chain* swapChain = kavoCreateSwapChain(opened.handle(), frames.queue(), &settings);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_EQ(frames.present(swapChain, colours[1].value), KAVO_SUCCESS);

    // The next frame is cleared red, and its list ends with what a pipeline leaves: an 8x8 scissor
    // box and a partial colour mask. The present copies the whole frame all the same.
    KavoGLTest::leftover_gl_state leftover;
    kavo_framebuffer* backBuffer = kavoGetCurrentBackBuffer(swapChain);
    // The public handle does not give the GL name, so it is taken from the implementation object
    // behind it. The name is read before the reference is released.
    leftover.readFramebuffer = static_cast<KavoGL::GLFramebuffer*>(kavo::recordOf(backBuffer)->implementation())->name;
    kavoReleaseFramebuffer(backBuffer);
    KavoGL::GLDevice* device = opened.device();
    // The hook runs once the clear is queued and just before the swap, so the state is in place
    // when the copy starts. Capturing locals by reference works because the call blocks until the
    // work is done and the locals outlive the present.
    frames.setBeforePresent([&] { EXPECT_TRUE(device->onMainContextBlocking([&] { leftover.apply(device->gl()); })); });
    ASSERT_EQ(frames.present(swapChain, colours[0].value), KAVO_SUCCESS);
    // An 8x8 box could hold at most one of these three points, so they cannot all be red if the
    // scissor limited the copy.
    EXPECT_EQ(window->pixel(0, 0), colours[0].rgb);
    EXPECT_EQ(window->pixel(63, 47), colours[0].rgb);
    EXPECT_EQ(window->pixel(32, 24), colours[0].rgb);
    // Looks at the state on the same context after the swap: the present has to put back whatever
    // it changed for its copy.
    EXPECT_TRUE(device->onMainContextBlocking([&] { leftover.expectKept(); }));
    EXPECT_EQ(kavoReleaseSwapChain(swapChain), KAVO_SUCCESS);
}

// The windows differ in size and colour, and both are presented before either is read. A present
// that reached the wrong window, or disturbed the other one, would show in the readings.
TEST(GLSwapChain, TwoWindowsWithSwapChainsOfTheirOwn)
{
    auto first = KavoPlatform::ApplicationWindow::create(32, 32);
    auto second = KavoPlatform::ApplicationWindow::create(48, 24);
    ASSERT_TRUE(first && second) << "needs an X server";
    opened_device opened;
    presenter frames(opened);
    kavo_swap_chain_settings firstSettings = settingsFor(*first, 32, 32, 2);
    kavo_swap_chain_settings secondSettings = settingsFor(*second, 48, 24, 2);
    kavo_swap_chain* firstChain = kavoCreateSwapChain(opened.handle(), frames.queue(), &firstSettings);
    kavo_swap_chain* secondChain = kavoCreateSwapChain(opened.handle(), frames.queue(), &secondSettings);
    ASSERT_NE(firstChain, nullptr);
    ASSERT_NE(secondChain, nullptr);
    EXPECT_EQ(frames.present(firstChain, colours[0].value), KAVO_SUCCESS);
    EXPECT_EQ(frames.present(secondChain, colours[2].value), KAVO_SUCCESS);
    EXPECT_EQ(first->pixel(16, 16), colours[0].rgb);
    EXPECT_EQ(second->pixel(24, 12), colours[2].rgb);
    kavoReleaseSwapChain(firstChain);
    kavoReleaseSwapChain(secondChain);
}

// Presents nothing: it looks at what creation made of the depth-stencil format, then at the
// settings that creation refuses.
TEST(GLSwapChain, CreationSettings)
{
    auto window = KavoPlatform::ApplicationWindow::create(16, 16);
    ASSERT_TRUE(window) << "needs an X server";
    opened_device opened;
    kavo_command_queue* queue = kavoGetDefaultCommandQueue(opened.handle());
    // A format with the attachments expected for it: a combined format gives both, a pure depth
    // format no stencil, and the unknown format neither.
    struct depth_case {
        kavo_texture_format format;
        bool depth;
        bool stencil;
    };
    const depth_case cases[] = {
        {KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT, true, true},
        {KAVO_TEXTURE_FORMAT_D32_FLOAT, true, false},
        {KAVO_TEXTURE_FORMAT_UNKNOWN, false, false},
    };
    for (const depth_case& c : cases) {
        SCOPED_TRACE(c.format);
        kavo_swap_chain_settings settings = settingsFor(*window, 16, 16, 2, c.format);
        settings.flags = 1;   // an overlay window: a Vulkan matter, no difference here
        kavo_swap_chain* swapChain = kavoCreateSwapChain(opened.handle(), queue, &settings);
        ASSERT_NE(swapChain, nullptr);
        auto* glChain = static_cast<KavoGL::GLSwapChain*>(kavo::recordOf(swapChain)->implementation());
        // Each buffer has a framebuffer of its own, so all of them are checked and not just the
        // current one.
        for (const auto& framebuffer : glChain->framebuffers) {
            EXPECT_EQ(framebuffer.as<KavoGL::GLFramebuffer>()->hasDepth, c.depth);
            EXPECT_EQ(framebuffer.as<KavoGL::GLFramebuffer>()->hasStencil, c.stencil);
        }
        kavoReleaseSwapChain(swapChain);
    }
    // Zero buffers, and below it null settings, have to give a null chain, which leaves nothing to
    // release.
    kavo_swap_chain_settings empty = settingsFor(*window, 16, 16, 0);
    EXPECT_EQ(kavoCreateSwapChain(opened.handle(), queue, &empty), nullptr);
    EXPECT_EQ(kavoCreateSwapChain(opened.handle(), queue, nullptr), nullptr);
    kavoReleaseCommandQueue(queue);
}

// The window goes away while its swap chain still exists. Only the present may suffer: the chain
// must still release normally and the device must go on rendering.
TEST(GLSwapChain, TheDeviceGoesOnOffScreenAfterTheWindowIsGone)
{
    auto window = KavoPlatform::ApplicationWindow::create(16, 16);
    ASSERT_TRUE(window) << "needs an X server";
    opened_device opened;
    presenter frames(opened);
    kavo_swap_chain_settings settings = settingsFor(*window, 16, 16, 2);
    kavo_swap_chain* swapChain = kavoCreateSwapChain(opened.handle(), frames.queue(), &settings);
    ASSERT_NE(swapChain, nullptr);
    EXPECT_EQ(frames.present(swapChain, colours[1].value), KAVO_SUCCESS);
    // In the present that follows, the clear is still recorded and queued successfully; only the
    // swap itself reports the failure.
    window->destroy();
    // Presenting to a window that is gone fails, and says so.
    EXPECT_EQ(frames.present(swapChain, colours[1].value), KAVO_FAILED);
    EXPECT_EQ(kavoReleaseSwapChain(swapChain), KAVO_SUCCESS);

    // Off-screen rendering still works: clear a texture and read it back.
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = 4;
    description.height = 4;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    // Copy source is there for the read-back at the end of the test.
    description.usage_modes = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
    kavo_texture* texture = kavoCreateTexture(opened.handle(), &description);
    ASSERT_NE(texture, nullptr);
    kavo_texture_view* view = kavoGetOrCreateFullTextureView(texture);
    kavo_framebuffer* framebuffer = kavoCreateFrameBuffer(opened.handle(), 4, 4, 1, &view, nullptr);
    ASSERT_NE(framebuffer, nullptr);
    kavo_renderpass_color_attachment_description colour{};
    colour.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    colour.sample_count = 1;
    colour.begin_action = KAVO_ATTACHMENT_CLEAR;
    // Red and green at full strength cannot be mistaken for the zeroed buffer that the pixels are
    // read into, nor for the green presented before.
    colour.clear_color = {1, 1, 0, 1};
    kavo_renderpass_description passDescription{};
    passDescription.color_attachment_count = 1;
    passDescription.color_attachments = &colour;
    kavo_renderpass* renderpass = kavoCreateRenderPass(opened.handle(), &passDescription);
    kavo_command_list* list = kavoCreateCommandList(opened.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
    EXPECT_EQ(kavoBeginRenderPass(list, renderpass, framebuffer, 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoEndRenderPass(list), KAVO_SUCCESS);
    EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddCommandList(frames.queue(), list), KAVO_SUCCESS);
    // The read below must see the finished clear, so the queue is waited for first.
    EXPECT_EQ(kavoFinishQueueExecution(frames.queue()), KAVO_SUCCESS);
    uint8_t pixels[4 * 4 * 4] = {};
    // 4 pixels of 4 bytes make a row of 16 bytes, and 4 rows make 64, the whole array.
    EXPECT_EQ(kavoReadTextureData(texture, 0, 0, 16, 64, pixels), KAVO_SUCCESS);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pixels[4 * i + 0], 255);
        EXPECT_EQ(pixels[4 * i + 1], 255);
        EXPECT_EQ(pixels[4 * i + 2], 0);
    }
    // Released in the reverse order of creation, so that each object goes before the ones it was
    // made from. The queue belongs to the presenter and is not released here.
    kavoReleaseCommandList(list);
    kavoReleaseRenderPass(renderpass);
    kavoReleaseFramebuffer(framebuffer);
    kavoReleaseTextureView(view);
    kavoReleaseTexture(texture);
}

} // namespace
