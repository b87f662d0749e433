// What the tests of command lists, queues and fences record with: a colour target with a clearing pass
// and its framebuffer, a pipeline drawing one colour over the whole viewport, lists from the default
// queue's allocator, and a submission that waits on a fence and reads the target back.
#pragma once

#include "spirv_shaders.hpp"
#include "texture_description.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstdint>
#include <vector>

namespace KavoVulkanTest {

using pixel = std::array<uint8_t, 4>;

// What the clearing pass clears to, and what color.frag writes.
constexpr kavo_rgba_color clearColor{1.0f, 0.0f, 0.0f, 1.0f};
constexpr pixel clearPixel{255, 0, 0, 255};
constexpr pixel drawnPixel{64, 128, 191, 255};

// Whether each channel is within 1 of the expected one.
inline bool near(const pixel& actual, const pixel& expected)
{
    for (size_t channel = 0; channel < 4; ++channel)
        if (std::abs(int{actual[channel]} - int{expected[channel]}) > 1)
            return false;
    return true;
}

// A pass on the framebuffer with instances of the pipeline's triangle drawn into its left half.
inline void recordLeftHalf(kavo_command_list* list, kavo_renderpass* pass, kavo_framebuffer* framebuffer,
                           kavo_pipeline_state* pipeline, uint32_t width, uint32_t height, uint32_t instances = 1)
{
    const int32_t w = static_cast<int32_t>(width);
    const int32_t h = static_cast<int32_t>(height);
    ASSERT_EQ(kavoBeginRenderPass(list, pass, framebuffer, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoUsePipelineState(list, pipeline), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetViewport(list, 0, 0, w / 2, h), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetScissor(list, 0, 0, w, h), KAVO_SUCCESS);
    ASSERT_EQ(kavoDrawArrays(list, 3, instances, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(list), KAVO_SUCCESS);
}

// A single-sampled RGBA8 colour target that can be read back, with its clearing pass and framebuffer.
struct color_target {
    owned<kavo::texture> texture;
    owned<kavo::texture_view> view;
    owned<kavo::renderpass> pass;
    owned<kavo::framebuffer> framebuffer;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline owned<kavo::texture> colorTexture(kavo_device* device, uint32_t width, uint32_t height, uint32_t samples = 1,
                                         kavo_texture_format format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM)
{
    kavo_texture_description description = describeTexture(KAVO_TEXTURE_KIND_2D, format, width, height);
    description.sample_count = samples;
    description.usage_modes = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_SAMPLED |
        KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    owned<kavo::texture> texture = adopt<kavo::texture>(kavoCreateTexture(device, &description));
    EXPECT_TRUE(texture);
    return texture;
}

inline owned<kavo::renderpass> clearingPass(kavo_device* device, kavo_texture_format format, uint32_t samples = 1)
{
    kavo_renderpass_color_attachment_description color{};
    color.format = format;
    color.sample_count = samples;
    color.begin_action = KAVO_ATTACHMENT_CLEAR;
    color.end_action = KAVO_ATTACHMENT_KEEP;
    color.clear_color = clearColor;
    const kavo_renderpass_description description{1, &color, nullptr};
    owned<kavo::renderpass> pass = adopt<kavo::renderpass>(kavoCreateRenderPass(device, &description));
    EXPECT_TRUE(pass);
    return pass;
}

inline color_target colorTarget(kavo_device* device, uint32_t width, uint32_t height, uint32_t samples = 1,
                                kavo_texture_format format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM)
{
    color_target target;
    target.width = width;
    target.height = height;
    target.texture = colorTexture(device, width, height, samples, format);
    target.view = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(target.texture.handle()));
    target.pass = clearingPass(device, format, samples);
    kavo_texture_view* views[] = {target.view.handle()};
    target.framebuffer = adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device, width, height, 1, views, nullptr));
    EXPECT_TRUE(target.framebuffer);
    return target;
}

// The RGBA8 texels of level 0, layer 0.
inline std::vector<pixel> readPixels(const owned<kavo::texture>& texture, uint32_t width, uint32_t height)
{
    std::vector<pixel> pixels(size_t{width} * height);
    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, static_cast<int32_t>(width * 4),
                                  static_cast<int32_t>(width * height * 4), pixels.data()),
              KAVO_SUCCESS);
    return pixels;
}

// A device-local buffer of the usages, read and written through the staging lists.
inline owned<kavo::buffer> deviceBuffer(kavo_device* device, uint32_t size, kavo_buffer_usage_mask usage,
                                        uint32_t stride = 0, const void* data = nullptr)
{
    kavo_buffer_description description{};
    description.size = size;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.usage_modes = usage | KAVO_COPY_SOURCE_BUFFER | KAVO_COPY_DESTINATION_BUFFER;
    description.main_usage_mode = usage;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = stride;
    owned<kavo::buffer> buffer = adopt<kavo::buffer>(kavoCreateBuffer(device, &description, data));
    EXPECT_TRUE(buffer);
    return buffer;
}

// A device with its default queue, an allocator of direct lists on it, and the pieces of a draw.
class VulkanRecordingTest : public VulkanDeviceTest {
protected:
    void SetUp() override
    {
        VulkanDeviceTest::SetUp();
        queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        ASSERT_TRUE(queue);
        allocator = adopt<kavo::command_allocator>(
            kavoCreateCommandAllocator(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.handle()));
        ASSERT_TRUE(allocator);
        fence = adopt<kavo::fence>(kavoCreateFence(device.handle()));
        ASSERT_TRUE(fence);
        owned<kavo::shader_signature_builder> builder =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        signature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));
        ASSERT_TRUE(signature);
    }
    void TearDown() override
    {
        // Nothing may still run when the objects go.
        if (queue) {
            EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
        }
        queue.reset();
        allocator.reset();
        fence.reset();
        signature.reset();
        VulkanDeviceTest::TearDown();
    }

    owned<kavo::command_list> list(kavo_command_list_kind kind = KAVO_COMMAND_LIST_TYPE_DIRECT,
                                   const owned<kavo::command_allocator>& from = {})
    {
        owned<kavo::command_list> made = adopt<kavo::command_list>(
            kavoCreateCommandList(device.handle(), kind, (from ? from : allocator).handle(), nullptr));
        EXPECT_TRUE(made);
        return made;
    }

    // A pipeline drawing color.frag (or the fragment shader named) over the viewport (corner.vert's
    // triangle covers it) into one target.
    owned<kavo::pipeline_state> pipeline(kavo_texture_format format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
                                         uint32_t samples = 1, const char* vertexShader = "corner.vert",
                                         const owned<kavo::shader_signature>& layout = {},
                                         const char* fragmentShader = "color.frag")
    {
        owned<kavo::pipeline_builder> builder =
            adopt<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
        const owned<kavo::shader> vertex = compiledShader(device.handle(), KAVO_VERTEX_SHADER, vertexShader);
        const owned<kavo::shader> fragment = compiledShader(device.handle(), KAVO_FRAGMENT_SHADER, fragmentShader);
        EXPECT_EQ(kavoAttachShader(builder.handle(), vertex.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoAttachShader(builder.handle(), fragment.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetPipelineShaderSignature(builder.handle(), (layout ? layout : signature).handle()),
                  KAVO_SUCCESS);
        EXPECT_EQ(kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetRenderTargetFormat(builder.handle(), 0, format), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetDepthStencilFormat(builder.handle(), KAVO_TEXTURE_FORMAT_UNKNOWN), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetSampleDescription(builder.handle(), samples, 0), KAVO_SUCCESS);
        owned<kavo::pipeline_state> built = adopt<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
        EXPECT_TRUE(built);
        return built;
    }

    // Closes the list, submits it, signals the fence after it and waits for that.
    void submitAndWait(const owned<kavo::command_list>& recorded)
    {
        ASSERT_EQ(kavoCloseCommandList(recorded.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoAddCommandList(queue.handle(), recorded.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    }

    owned<kavo::command_queue> queue;
    owned<kavo::command_allocator> allocator;
    owned<kavo::fence> fence;
    owned<kavo::shader_signature> signature;
};

} // namespace KavoVulkanTest
