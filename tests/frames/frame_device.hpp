// A device of a loaded library with what the frames draw with: the shaders (SPIR-V compiled from GLSL
// at build time), signatures, vertex layouts, targets and passes. Every call goes through the loader
// table of the handle it is made on.
#pragma once

#include "loaded_library.hpp"
#include "reference_image.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KavoFrames {

using KavoLoader::call;
using KavoLoader::loaded_library;
using KavoLoader::owned;

constexpr uint32_t frameSize = 32;   // every frame is 32 x 32 pixels
constexpr kavo_texture_format colourFormat = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
constexpr kavo_texture_format depthStencilFormat = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
constexpr colour clearColour{0.0f, 0.2f, 0.4f, 1.0f};

// The vertex of the coloured shapes: a position in normalised device coordinates and a colour.
struct coloured_vertex {
    float x, y;
    colour c;
};

// The vertex of the textured quads.
struct textured_vertex {
    float x, y, u, v;
};

// The push constants of the coloured pipeline.
struct frame_constants {
    colour tint{1, 1, 1, 1};
    float offset[2] = {0, 0};
    float depth = 0;
    float unused = 0;
};

inline float ndc(float pixel)
{
    return pixel * 2.0f / frameSize - 1.0f;
}

struct blend_state {
    bool enabled = false;
    kavo_blend_factor source = KAVO_BLENDING_ONE, destination = KAVO_BLENDING_ZERO;
    kavo_blend_op operation = KAVO_BLENDING_OPERATION_ADD;
    kavo_blend_factor sourceAlpha = KAVO_BLENDING_ONE, destinationAlpha = KAVO_BLENDING_ZERO;
    kavo_blend_op alphaOperation = KAVO_BLENDING_OPERATION_ADD;
};

// The fixed-function state of one draw of coloured shapes.
struct raster_state {
    kavo_cull_mode cull = KAVO_CULL_MODE_NONE;
    kavo_front_face front = KAVO_COUNTER_CLOCKWISE;
    blend_state blend;
    bool depthTest = false;
    bool depthWrite = true;
    kavo_compare_op depthFunction = KAVO_LESS;
    bool stencilTest = false;
    kavo_compare_op stencilFunction = KAVO_ALWAYS;
    kavo_stencil_op stencilPass = KAVO_STENCIL_OPERATION_KEEP;
};

// What a graphics pipeline is built from.
struct pipeline_description {
    std::string vertexShader = "coloured.vert.spv";
    std::string fragmentShader = "coloured.frag.spv";
    kavo_vertex_layout* layout = nullptr;
    raster_state state;
    bool depthStencil = false;
    uint32_t samples = 1;
};

// A colour target (and optionally a depth-stencil target) of the frame's size, its framebuffer and a
// pass that clears them.
struct render_target {
    kavo_texture* colour = nullptr;
    kavo_framebuffer* framebuffer = nullptr;
    kavo_renderpass* pass = nullptr;
};

class frame_device {
public:
    // Opens a device of the library; ready() tells whether everything the frames need was made.
    explicit frame_device(const loaded_library& library);
    ~frame_device();
    frame_device(const frame_device&) = delete;
    frame_device& operator=(const frame_device&) = delete;

    bool ready() const { return ready_; }
    kavo_device* device() const { return device_; }
    kavo_command_queue* queue() const { return queue_; }
    kavo_shader_signature* drawSignature() const { return drawSignature_; }
    kavo_shader_signature* computeSignature() const { return computeSignature_; }
    kavo_vertex_layout* colouredLayout() const { return colouredLayout_; }
    kavo_vertex_layout* texturedLayout() const { return texturedLayout_; }
    kavo_vertex_layout* instancedLayout() const { return instancedLayout_; }

    // Everything made below lives as long as the device holder and is released before the device.
    template <typename Handle> Handle* keep(Handle* handle)
    {
        EXPECT_NE(handle, nullptr);
        if (handle)
            releases_.push_back([handle] { call(kavo_release_entry<Handle>::entry, handle); });
        return handle;
    }

    kavo_buffer* buffer(kavo_buffer_usage_mask usage, uint32_t stride, const void* data, size_t size);
    kavo_vertex_binding* vertexBinding(kavo_vertex_layout* layout, const std::vector<kavo_buffer*>& buffers);
    kavo_texture* texture(kavo_texture_format format, uint32_t width, uint32_t height, uint32_t samples,
                          kavo_texture_usage_mask usage, uint16_t levels = 1);
    kavo_texture_view* view(kavo_texture* texture);
    kavo_shader* shader(kavo_shader_stage stage, const std::string& module);
    // The front face a device is given for a winding seen in memory order. A device judges facing on
    // its target as presented; with a top-left NDC origin the rows run down there, so every winding
    // turns over.
    kavo_front_face frontFace(kavo_front_face memoryOrderWinding) const;
    kavo_pipeline_state* pipeline(const pipeline_description& description);
    kavo_pipeline_state* computePipeline(const std::string& module);
    render_target target(uint32_t samples, bool depthStencil);

    // Records a list with record, submits it, waits for the queue and reads the colour texture back.
    image run(const std::function<void(kavo_command_list*)>& record, kavo_texture* colour);
    image read(kavo_texture* colour);

private:
    kavo_device* device_ = nullptr;
    kavo_command_queue* queue_ = nullptr;
    kavo_command_allocator* allocator_ = nullptr;
    kavo_shader_signature* drawSignature_ = nullptr;
    kavo_shader_signature* computeSignature_ = nullptr;
    kavo_vertex_layout* colouredLayout_ = nullptr;
    kavo_vertex_layout* texturedLayout_ = nullptr;
    kavo_vertex_layout* instancedLayout_ = nullptr;
    std::vector<std::function<void()>> releases_;
    bool topLeftNdcOrigin_ = false;
    bool ready_ = false;
};

} // namespace KavoFrames
