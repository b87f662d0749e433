// A triangle presented through each library's swap chain to a window of its own, read back from the X
// server: the Vulkan window shows what the OpenGL window shows. Both libraries are loaded at run time by
// file name, as the frame table loads them, and drawn through the frame table's device (tests/frames).
#include "frame_device.hpp"
#include "loaded_library.hpp"
#include "window/application_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace KavoFrames;
using L = kavo_loader_table;

constexpr int windowWidth = 64;
constexpr int windowHeight = 48;
// Both swap chains ask for B8G8R8A8_UNORM, which lavapipe lists (an unlisted request would get its sRGB
// format first).
constexpr kavo_texture_format swapChainFormat = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;

// The window's pixels once they show a frame other than the black it was made with, or what it shows
// after two seconds: presentation reaches the server on a thread of the driver's own.
std::vector<uint32_t> presentedPixels(const KavoPlatform::ApplicationWindow& window)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        std::vector<uint32_t> pixels = window.pixels(0, 0, windowWidth, windowHeight);
        const bool shown = !pixels.empty() && pixels.front() != 0 && pixels.back() != 0;
        if (shown || std::chrono::steady_clock::now() >= deadline)
            return pixels;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Presents one frame of the triangle on a clear colour through the library's swap chain and answers the
// window's pixels as 0xRRGGBB, row after row from the top.
std::vector<uint32_t> presentTriangle(const char* libraryName)
{
    const loaded_library library(libraryName);
    EXPECT_NE(library.platform(), nullptr) << libraryName << ": " << library.error();
    if (!library.platform())
        return {};
    // The window outlives the device and everything the device holder keeps.
    const std::unique_ptr<KavoPlatform::ApplicationWindow> window =
        KavoPlatform::ApplicationWindow::create(windowWidth, windowHeight);
    frame_device gpu(library);
    EXPECT_TRUE(gpu.ready() && window) << libraryName;
    if (!gpu.ready() || !window)
        return {};

    kavo_swap_chain_settings settings{};
    settings.window = reinterpret_cast<void*>(static_cast<uintptr_t>(window->id()));
    settings.colorbuffer_format = swapChainFormat;
    settings.width = windowWidth;
    settings.height = windowHeight;
    settings.buffer_count = 2;
    kavo_swap_chain* swapChain = gpu.keep(call(&L::kavoCreateSwapChain, gpu.device(), gpu.queue(), &settings));

    kavo_renderpass_color_attachment_description colourAttachment{};
    colourAttachment.format = swapChainFormat;
    colourAttachment.sample_count = 1;
    colourAttachment.begin_action = KAVO_ATTACHMENT_CLEAR;
    colourAttachment.end_action = KAVO_ATTACHMENT_KEEP;
    colourAttachment.clear_color = {clearColour.r, clearColour.g, clearColour.b, clearColour.a};
    kavo_renderpass_description passDescription{};
    passDescription.color_attachment_count = 1;
    passDescription.color_attachments = &colourAttachment;
    kavo_renderpass* pass = gpu.keep(call(&L::kavoCreateRenderPass, gpu.device(), &passDescription));

    // The frame table's coloured pipeline, for the swap chain's format.
    kavo_pipeline_builder* builder = gpu.keep(call(&L::kavoCreatePipelineBuilder, gpu.device()));
    EXPECT_EQ(call(&L::kavoAttachShader, builder, gpu.shader(KAVO_VERTEX_SHADER, "coloured.vert.spv")), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAttachShader, builder, gpu.shader(KAVO_FRAGMENT_SHADER, "coloured.frag.spv")), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetPipelineShaderSignature, builder, gpu.drawSignature()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetVertexLayout, builder, gpu.colouredLayout()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetPrimitiveType, builder, KAVO_TRIANGLES), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetRenderTargetCount, builder, 1u), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetRenderTargetFormat, builder, 0u, swapChainFormat), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetDepthStencilFormat, builder, KAVO_TEXTURE_FORMAT_UNKNOWN), KAVO_SUCCESS);
    kavo_pipeline_state* pipeline = gpu.keep(call(&L::kavoBuildPipelineState, builder));

    // Corners in pixels of the window from its top left, a red, green and blue one, away from pixel
    // centres; a portable program turns them upside down where the device's NDC origin is at the bottom.
    const bool topLeftOrigin = call(&L::kavoHasTopLeftNdcOrigin, gpu.device()) != 0;
    const auto x = [](float pixel) { return pixel * 2.0f / windowWidth - 1.0f; };
    const auto y = [topLeftOrigin](float pixel) {
        const float fromTop = pixel * 2.0f / windowHeight - 1.0f;
        return topLeftOrigin ? fromTop : -fromTop;
    };
    const coloured_vertex vertices[] = {{x(6.3f), y(5.7f), {1, 0, 0, 1}},
                                        {x(57.6f), y(9.2f), {0, 1, 0, 1}},
                                        {x(12.4f), y(41.8f), {0, 0, 1, 1}}};
    kavo_buffer* buffer = gpu.buffer(KAVO_VERTEX_BUFFER, sizeof(coloured_vertex), vertices, sizeof(vertices));
    kavo_vertex_binding* binding = gpu.vertexBinding(gpu.colouredLayout(), {buffer});
    kavo_command_allocator* allocator =
        gpu.keep(call(&L::kavoCreateCommandAllocator, gpu.device(), KAVO_COMMAND_LIST_TYPE_DIRECT, gpu.queue()));
    kavo_command_list* list = gpu.keep(call(&L::kavoCreateCommandList, gpu.device(), KAVO_COMMAND_LIST_TYPE_DIRECT,
                                            allocator, static_cast<kavo_pipeline_state*>(nullptr)));
    if (!swapChain || !pass || !pipeline || !binding || !list)
        return {};

    const frame_constants constants;
    kavo_framebuffer* backBuffer = gpu.keep(call(&L::kavoGetCurrentBackBuffer, swapChain));
    EXPECT_EQ(call(&L::kavoBeginRenderPass, list, pass, backBuffer, 0), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetShaderSignature, list, gpu.drawSignature()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoUsePipelineState, list, pipeline), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoUseVertexBinding, list, binding), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoPushConstants, list, 0u, uint32_t(sizeof(constants)), static_cast<const void*>(&constants)),
              KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoDrawArrays, list, 3u, 1u, 0u, 0u), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoEndRenderPass, list), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoCloseCommandList, list), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAddCommandList, gpu.queue(), list), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSwapBuffers, swapChain), KAVO_SUCCESS) << libraryName;
    std::vector<uint32_t> pixels = presentedPixels(*window);
    EXPECT_EQ(call(&L::kavoFinishQueueExecution, gpu.queue()), KAVO_SUCCESS);
    return pixels;
}

int channelDifference(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift : {0, 8, 16})
        largest = std::max(largest, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    return largest;
}

TEST(VulkanSwapChainParity, APresentedTriangleShowsAsOnTheOpenGLSwapChain)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && display[0] != '\0') << "the swap chain tests need an X server (xvfb-run -a)";
    const std::vector<uint32_t> opengl = presentTriangle("libKavoOpenGL.so");
    const std::vector<uint32_t> vulkan = presentTriangle("libKavoVulkan.so");
    ASSERT_EQ(opengl.size(), size_t(windowWidth * windowHeight));
    ASSERT_EQ(vulkan.size(), opengl.size());

    // The frame is what is compared: the clear colour around, the triangle's blend of its corners inside.
    const rgba8 clear = stored(clearColour);
    const uint32_t clearPixel = uint32_t(clear.r << 16 | clear.g << 8 | clear.b);
    EXPECT_EQ(opengl.front(), clearPixel) << "the clear colour, top left";
    EXPECT_NE(opengl[20 * windowWidth + 20], clearPixel) << "the triangle covers (20, 20)";
    int differing = 0;
    for (int row = 0; row < windowHeight; ++row) {
        for (int column = 0; column < windowWidth; ++column) {
            const size_t at = size_t(row * windowWidth + column);
            if (channelDifference(opengl[at], vulkan[at]) > 1 && ++differing <= 5)
                ADD_FAILURE() << "at (" << column << ", " << row << "): OpenGL " << std::hex << opengl[at]
                              << ", Vulkan " << vulkan[at];
        }
    }
    EXPECT_EQ(differing, 0);
}

} // namespace
