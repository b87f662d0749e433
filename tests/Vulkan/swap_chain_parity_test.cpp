// A triangle presented through each library's swap chain to a window of its own, read back from the X
// server: the Vulkan window shows what the OpenGL window shows. Both libraries are loaded at run time by
// file name, as the frame table loads them (tests/frames), and drawn with the frame table's coloured
// shaders and vertex.
#include "frame_device.hpp"
#include "loaded_library.hpp"
#include "window/application_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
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

std::vector<uint8_t> readModule(const std::string& name)
{
    std::ifstream file(std::string(KAVO_FRAME_SPIRV_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A device of the library with what the triangle is drawn with; each handle released before the device.
class triangle_device {
public:
    explicit triangle_device(const loaded_library& library)
    {
        kavo_device_open_settings settings{};
        settings.debug_layer = 1;
        device_ = owned<kavo_device>(call(&L::kavoOpenDevice, library.platform(), &settings));
        if (!device_)
            return;
        queue = owned<kavo_command_queue>(call(&L::kavoGetDefaultCommandQueue, device_.get()));
        // Eight words of push constants: the coloured shaders' tint, offset and depth.
        const owned<kavo_shader_signature_builder> builder(call(&L::kavoCreateShaderSignatureBuilder, device_.get()));
        for (int word = 0; word < 8; ++word)
            EXPECT_EQ(call(&L::kavoAddShaderSignatureBindingConstant, builder.get()), KAVO_SUCCESS);
        signature = owned<kavo_shader_signature>(call(&L::kavoBuildShaderSignature, builder.get()));
        layout = owned<kavo_vertex_layout>(call(&L::kavoCreateVertexLayout, device_.get()));
        const uint32_t stride = sizeof(coloured_vertex);
        const kavo_vertex_attribute_description attributes[] = {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
                                                                {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 8, 0}};
        EXPECT_EQ(call(&L::kavoAddVertexAttributeBindings, layout.get(), 1u, &stride, 2u, attributes), KAVO_SUCCESS);
    }

    owned<kavo_shader> shader(kavo_shader_stage stage, const std::string& module) const
    {
        const std::vector<uint8_t> words = readModule(module);
        owned<kavo_shader> made(call(&L::kavoCreateShader, device_.get(), stage));
        EXPECT_EQ(call(&L::kavoSetShaderSource, made.get(), KAVO_SHADER_LANGUAGE_SPIRV,
                       static_cast<const void*>(words.data()), int32_t(words.size())),
                  KAVO_SUCCESS);
        EXPECT_EQ(call(&L::kavoCompileShader, made.get(), static_cast<const char*>(nullptr)), KAVO_SUCCESS) << module;
        return made;
    }

    kavo_device* device() const { return device_.get(); }

private:
    // Declared first: released last.
    owned<kavo_device> device_;

public:
    owned<kavo_command_queue> queue;
    owned<kavo_shader_signature> signature;
    owned<kavo_vertex_layout> layout;
};

// Presents one frame of the triangle on a clear colour through the library's swap chain and answers the
// window's pixels as 0xRRGGBB, row after row from the top.
std::vector<uint32_t> presentTriangle(const char* libraryName)
{
    const loaded_library library(libraryName);
    EXPECT_NE(library.platform(), nullptr) << libraryName << ": " << library.error();
    if (!library.platform())
        return {};
    const triangle_device gpu(library);
    const std::unique_ptr<KavoPlatform::ApplicationWindow> window =
        KavoPlatform::ApplicationWindow::create(windowWidth, windowHeight);
    EXPECT_TRUE(gpu.device() && gpu.signature && window) << libraryName;
    if (!gpu.device() || !gpu.signature || !window)
        return {};

    kavo_swap_chain_settings settings{};
    settings.window = reinterpret_cast<void*>(static_cast<uintptr_t>(window->id()));
    settings.colorbuffer_format = swapChainFormat;
    settings.width = windowWidth;
    settings.height = windowHeight;
    settings.buffer_count = 2;
    const owned<kavo_swap_chain> swapChain(call(&L::kavoCreateSwapChain, gpu.device(), gpu.queue.get(), &settings));

    kavo_renderpass_color_attachment_description colourAttachment{};
    colourAttachment.format = swapChainFormat;
    colourAttachment.sample_count = 1;
    colourAttachment.begin_action = KAVO_ATTACHMENT_CLEAR;
    colourAttachment.end_action = KAVO_ATTACHMENT_KEEP;
    colourAttachment.clear_color = {0.0f, 0.2f, 0.4f, 1.0f};
    kavo_renderpass_description passDescription{};
    passDescription.color_attachment_count = 1;
    passDescription.color_attachments = &colourAttachment;
    const owned<kavo_renderpass> pass(call(&L::kavoCreateRenderPass, gpu.device(), &passDescription));

    const owned<kavo_shader> vertexShader = gpu.shader(KAVO_VERTEX_SHADER, "coloured.vert.spv");
    const owned<kavo_shader> fragmentShader = gpu.shader(KAVO_FRAGMENT_SHADER, "coloured.frag.spv");
    const owned<kavo_pipeline_builder> builder(call(&L::kavoCreatePipelineBuilder, gpu.device()));
    EXPECT_EQ(call(&L::kavoAttachShader, builder.get(), vertexShader.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAttachShader, builder.get(), fragmentShader.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetPipelineShaderSignature, builder.get(), gpu.signature.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetVertexLayout, builder.get(), gpu.layout.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetPrimitiveType, builder.get(), KAVO_TRIANGLES), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetRenderTargetCount, builder.get(), 1u), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetRenderTargetFormat, builder.get(), 0u, swapChainFormat), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetDepthStencilFormat, builder.get(), KAVO_TEXTURE_FORMAT_UNKNOWN), KAVO_SUCCESS);
    const owned<kavo_pipeline_state> pipeline(call(&L::kavoBuildPipelineState, builder.get()));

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
    kavo_buffer_description bufferDescription{};
    bufferDescription.size = sizeof(vertices);
    bufferDescription.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    bufferDescription.usage_modes = KAVO_VERTEX_BUFFER;
    bufferDescription.main_usage_mode = KAVO_VERTEX_BUFFER;
    bufferDescription.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    bufferDescription.stride = sizeof(coloured_vertex);
    const owned<kavo_buffer> buffer(call(&L::kavoCreateBuffer, gpu.device(), &bufferDescription,
                                         static_cast<const void*>(vertices)));
    const owned<kavo_vertex_binding> binding(call(&L::kavoCreateVertexBinding, gpu.device(), gpu.layout.get()));
    kavo_buffer* buffers[] = {buffer.get()};
    EXPECT_EQ(call(&L::kavoBindVertexBuffers, binding.get(), 1u, buffers), KAVO_SUCCESS);
    EXPECT_TRUE(swapChain && pass && pipeline && buffer) << libraryName;
    if (!swapChain || !pass || !pipeline || !buffer)
        return {};

    const frame_constants constants;
    const owned<kavo_command_allocator> allocator(
        call(&L::kavoCreateCommandAllocator, gpu.device(), KAVO_COMMAND_LIST_TYPE_DIRECT, gpu.queue.get()));
    const owned<kavo_command_list> list(call(&L::kavoCreateCommandList, gpu.device(), KAVO_COMMAND_LIST_TYPE_DIRECT,
                                             allocator.get(), static_cast<kavo_pipeline_state*>(nullptr)));
    const owned<kavo_framebuffer> backBuffer(call(&L::kavoGetCurrentBackBuffer, swapChain.get()));
    EXPECT_EQ(call(&L::kavoBeginRenderPass, list.get(), pass.get(), backBuffer.get(), 0), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetViewport, list.get(), 0, 0, windowWidth, windowHeight), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetScissor, list.get(), 0, 0, windowWidth, windowHeight), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetShaderSignature, list.get(), gpu.signature.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoUsePipelineState, list.get(), pipeline.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoUseVertexBinding, list.get(), binding.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoPushConstants, list.get(), 0u, uint32_t(sizeof(constants)), static_cast<const void*>(&constants)),
              KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoDrawArrays, list.get(), 3u, 1u, 0u, 0u), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoEndRenderPass, list.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoCloseCommandList, list.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAddCommandList, gpu.queue.get(), list.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSwapBuffers, swapChain.get()), KAVO_SUCCESS) << libraryName;
    std::vector<uint32_t> pixels = presentedPixels(*window);
    EXPECT_EQ(call(&L::kavoFinishQueueExecution, gpu.queue.get()), KAVO_SUCCESS);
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
    EXPECT_EQ(opengl.front(), 0x003366u) << "the clear colour, top left";
    EXPECT_NE(opengl[20 * windowWidth + 20], 0x003366u) << "the triangle covers (20, 20)";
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
