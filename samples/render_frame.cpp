// Renders a lit, textured cube through a command list and writes the frame to a PNG file, then draws a
// second frame with the immediate renderer (a lit, fogged floor of textured tiles and a wall of coloured
// ones) into another. It does both on each library, loaded at run time by file name as an application's
// loader would, one file per library: kavo_frame_OpenGL.png, kavo_frame_Vulkan.png, and the same with
// kavo_immediate_frame_. Its shaders are GLSL, compiled to SPIR-V at run time by the library's offline
// compiler. With --window it also shows the cube turning in an X11 window through a swap chain of the
// library named by --library, and with --overlay through an overlay window laid over the window.
//
//   kavo_render_frame [--output-directory DIR] [--window] [--overlay] [--library OpenGL|Vulkan] [--frames N]
#include "loaded_library.hpp"
#include "png_file.hpp"
#include "window/application_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using KavoLoader::call;
using KavoLoader::owned;
using L = kavo_loader_table;

constexpr uint32_t frameWidth = 512;
constexpr uint32_t frameHeight = 384;
constexpr int overlayMargin = 32;   // the overlay's distance from the window's edges

struct library_entry {
    const char* name;
    const char* fileName;
};

constexpr library_entry libraries[] = {
    {"OpenGL", "libKavoOpenGL.so.0"},
    {"Vulkan", "libKavoVulkan.so.0"},
};

const char* const vertexSource = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 texcoord;
layout(set = 0, binding = 0) uniform Transforms {
    mat4 modelViewProjection;
    mat4 model;
} transforms;
layout(location = 0) out vec3 worldNormal;
layout(location = 1) out vec2 uv;
void main()
{
    worldNormal = mat3(transforms.model) * normal;
    uv = texcoord;
    gl_Position = transforms.modelViewProjection * vec4(position, 1.0);
}
)";

const char* const fragmentSource = R"(#version 450
layout(set = 0, binding = 1) uniform texture2D surface;
layout(set = 0, binding = 2) uniform sampler surfaceSampler;
layout(location = 0) in vec3 worldNormal;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec4 colour;
void main()
{
    vec3 light = normalize(vec3(0.4, 0.7, 0.6));
    float diffuse = max(dot(normalize(worldNormal), light), 0.0);
    vec3 albedo = texture(sampler2D(surface, surfaceSampler), uv).rgb;
    colour = vec4(albedo * (0.25 + 0.75 * diffuse), 1.0);
}
)";

struct vertex {
    float position[3];
    float normal[3];
    float uv[2];
};

using matrix = std::array<float, 16>;   // column after column

matrix multiply(const matrix& a, const matrix& b)
{
    matrix result{};
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k)
                result[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
    return result;
}

matrix rotation(float angle, float x, float y, float z)
{
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
            t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
            t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
            0,                 0,                 0,                 1};
}

matrix translation(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Depth from 0 at the near plane to 1 at the far one. Up is towards normalised device y = +1, or towards
// y = -1 where the device puts y = -1 at the top of its framebuffers: the picture then stands upright on
// either, in a window and in the images written (and triangles keep their winding on screen).
matrix perspective(float fovy, float aspect, float nearDistance, float farDistance, bool topLeftNdcOrigin)
{
    const float f = 1.0f / std::tan(fovy / 2);
    matrix m{};
    m[0] = f / aspect;
    m[5] = topLeftNdcOrigin ? -f : f;
    m[10] = farDistance / (nearDistance - farDistance);
    m[11] = -1;
    m[14] = nearDistance * farDistance / (nearDistance - farDistance);
    return m;
}

void cube(std::vector<vertex>& vertices, std::vector<uint16_t>& indices)
{
    // Each face: its normal and two axes spanning it.
    const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& face : faces) {
        const auto base = static_cast<uint16_t>(vertices.size());
        for (const auto& corner : corners) {
            vertex v{};
            for (int i = 0; i < 3; ++i) {
                v.position[i] = 0.8f * (face[0][i] + corner[0] * face[1][i] + corner[1] * face[2][i]);
                v.normal[i] = face[0][i];
            }
            v.uv[0] = (corner[0] + 1) / 2;
            v.uv[1] = (corner[1] + 1) / 2;
            vertices.push_back(v);
        }
        for (uint16_t i : {0, 1, 2, 0, 2, 3})
            indices.push_back(static_cast<uint16_t>(base + i));
    }
}

// A checkerboard of two oranges, eight texels to a square.
std::vector<uint8_t> checkerboard(uint32_t size)
{
    std::vector<uint8_t> texels(size * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            uint8_t* texel = &texels[(y * size + x) * 4];
            texel[0] = light ? 240 : 200;
            texel[1] = light ? 180 : 60;
            texel[2] = light ? 60 : 40;
            texel[3] = 255;
        }
    return texels;
}

// An RGBA8 image, its top row first.
struct picture {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

// Everything the frames of one library are drawn with, made on a device of it. Every call goes through
// the loader table of the handle it is made on.
class library_scene {
public:
    explicit library_scene(const char* name) : name_(name) {}
    // The GPU must be done with the list before it goes.
    ~library_scene() { finish(); }
    library_scene(const library_scene&) = delete;
    library_scene& operator=(const library_scene&) = delete;

    // Opens a device on the platform and makes the cube's resources, the off-screen targets and the
    // command objects; false (with a message) when anything cannot be made.
    bool build(kavo_platform* platform);

    // The cube at an angle, recorded into the list and submitted, with a fence signalled behind it. Waits
    // for the previous frame's fence first: the list and the transforms are reused from frame to frame.
    bool drawCube(kavo_renderpass* pass, kavo_framebuffer* target, kavo_pipeline_state* pipeline, uint32_t width,
                  uint32_t height, float angle);
    // Waits until the last frame submitted has finished.
    bool finish();

    // The cube into the off-screen target, read back.
    bool renderCube(picture& result);
    // The immediate renderer's scene into the off-screen target, read back.
    bool renderImmediateScene(picture& result);
    // The cube turning in a window of our own, through a swap chain (presented through an overlay window
    // when asked).
    bool showWindow(int frames, bool overlay);

private:
    bool fail(const std::string& what) const;
    kavo_shader* compileShader(kavo_offline_shader_compiler* compiler, kavo_shader_stage stage, const char* source);
    kavo_renderpass* makeRenderPass(kavo_texture_format colourFormat);
    kavo_texture* makeTexture(uint32_t width, uint32_t height, kavo_texture_format format,
                              kavo_texture_usage_mask mainUsage, kavo_texture_usage_mask copyUsage);
    kavo_buffer* makeBuffer(kavo_buffer_usage_mask usage, uint32_t stride, const void* data, size_t size);
    // The cube's pipeline for a colour target of the format.
    kavo_pipeline_state* buildPipeline(kavo_texture_format colourFormat);
    // The off-screen colour target read back, its top row first when `topRowFirst`, else bottom first.
    bool readBack(bool topRowFirst, picture& result);

    const char* name_;
    owned<kavo_device> device_;
    owned<kavo_command_queue> queue_;
    bool topLeftNdcOrigin_ = false;

    owned<kavo_shader> vertexShader_, fragmentShader_;
    owned<kavo_shader_signature> signature_;
    owned<kavo_vertex_layout> layout_;
    owned<kavo_buffer> vertexBuffer_, indexBuffer_, transformBuffer_;
    owned<kavo_vertex_binding> vertexBinding_;
    uint32_t indexCount_ = 0;
    owned<kavo_texture> surface_;
    owned<kavo_texture_view> surfaceView_;
    owned<kavo_sampler> sampler_;
    owned<kavo_shader_resource_binding> resources_;
    owned<kavo_pipeline_builder> pipelineBuilder_;
    owned<kavo_pipeline_state> pipeline_;

    owned<kavo_texture> colour_, depth_;
    owned<kavo_texture_view> colourView_, depthView_;
    owned<kavo_framebuffer> framebuffer_;
    owned<kavo_renderpass> pass_;

    owned<kavo_command_allocator> allocator_;
    owned<kavo_command_list> list_;
    owned<kavo_fence> fence_;
    bool framePending_ = false;   // a frame was submitted and its fence not yet waited for
};

bool library_scene::fail(const std::string& what) const
{
    std::fprintf(stderr, "kavo_render_frame: %s: %s\n", name_, what.c_str());
    return false;
}

kavo_shader* library_scene::compileShader(kavo_offline_shader_compiler* compiler, kavo_shader_stage stage,
                                          const char* source)
{
    if (call(&L::kavoSetOfflineShaderCompilerSource, compiler, KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source, -1) !=
            KAVO_SUCCESS ||
        call(&L::kavoCompileOfflineShader, compiler, KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr) != KAVO_SUCCESS) {
        std::string log(call(&L::kavoGetOfflineShaderCompilationLogLength, compiler) + 1, '\0');
        call(&L::kavoGetOfflineShaderCompilationLog, compiler, static_cast<uint32_t>(log.size()), &log[0]);
        fail("a shader does not compile:\n" + log);
        return nullptr;
    }
    return call(&L::kavoGetOfflineShaderCompilerResultAsShader, compiler);
}

kavo_renderpass* library_scene::makeRenderPass(kavo_texture_format colourFormat)
{
    kavo_renderpass_color_attachment_description colour{};
    colour.format = colourFormat;
    colour.sample_count = 1;
    colour.begin_action = KAVO_ATTACHMENT_CLEAR;
    colour.clear_color = {0.12f, 0.14f, 0.2f, 1.0f};
    kavo_renderpass_depth_stencil_attachment_description depth{};
    depth.format = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
    depth.sample_count = 1;
    depth.begin_action = KAVO_ATTACHMENT_CLEAR;
    depth.stencil_begin_action = KAVO_ATTACHMENT_CLEAR;
    depth.clear_depth_stencil.depth = 1.0f;
    kavo_renderpass_description description{};
    description.color_attachment_count = 1;
    description.color_attachments = &colour;
    description.depth_stencil_attachment = &depth;
    return call(&L::kavoCreateRenderPass, device_.get(), &description);
}

kavo_texture* library_scene::makeTexture(uint32_t width, uint32_t height, kavo_texture_format format,
                                         kavo_texture_usage_mask mainUsage, kavo_texture_usage_mask copyUsage)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = format;
    description.usage_modes = mainUsage | copyUsage;
    description.main_usage_mode = mainUsage;
    description.sample_count = 1;
    return call(&L::kavoCreateTexture, device_.get(), &description);
}

kavo_buffer* library_scene::makeBuffer(kavo_buffer_usage_mask usage, uint32_t stride, const void* data, size_t size)
{
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    description.usage_modes = usage | KAVO_COPY_DESTINATION_BUFFER;
    description.main_usage_mode = usage;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = stride;
    return call(&L::kavoCreateBuffer, device_.get(), &description, data);
}

kavo_pipeline_state* library_scene::buildPipeline(kavo_texture_format colourFormat)
{
    kavo_pipeline_builder* builder = pipelineBuilder_.get();
    call(&L::kavoSetRenderTargetFormat, builder, 0u, colourFormat);
    kavo_pipeline_state* pipeline = call(&L::kavoBuildPipelineState, builder);
    if (!pipeline) {
        std::string log(call(&L::kavoGetPipelineBuildingLogLength, builder) + 1, '\0');
        call(&L::kavoGetPipelineBuildingLog, builder, static_cast<uint32_t>(log.size()), &log[0]);
        fail("the pipeline does not build:\n" + log);
    }
    return pipeline;
}

bool library_scene::build(kavo_platform* platform)
{
    std::printf("%s: platform %s\n", name_, call(&L::kavoGetPlatformName, platform));
    // The Vulkan library checks our use of Vulkan with its validation layer where one is installed, and
    // prints what the layer reports; the OpenGL library ignores the settings.
    kavo_device_open_settings openSettings{};
    openSettings.debug_layer = 1;
    openSettings.application_name = "kavo_render_frame";
    device_ = owned<kavo_device>(call(&L::kavoOpenDevice, platform, &openSettings));
    if (!device_)
        return fail("no device opens");
    kavo_device* device = device_.get();
    queue_ = owned<kavo_command_queue>(call(&L::kavoGetDefaultCommandQueue, device));
    topLeftNdcOrigin_ = call(&L::kavoHasTopLeftNdcOrigin, device) != 0;

    // Shaders: GLSL compiled to SPIR-V by the offline compiler, then made into shaders of the device.
    owned<kavo_offline_shader_compiler> compiler(call(&L::kavoCreateOfflineShaderCompilerForDevice, device));
    vertexShader_ = owned<kavo_shader>(compileShader(compiler.get(), KAVO_VERTEX_SHADER, vertexSource));
    fragmentShader_ = owned<kavo_shader>(compileShader(compiler.get(), KAVO_FRAGMENT_SHADER, fragmentSource));
    if (!vertexShader_ || !fragmentShader_)
        return false;

    // One bank, of which one resource binding is made: the transforms, the surface texture and its sampler.
    owned<kavo_shader_signature_builder> signatureBuilder(call(&L::kavoCreateShaderSignatureBuilder, device));
    kavo_shader_signature_builder* sb = signatureBuilder.get();
    call(&L::kavoBeginShaderSignatureBindingBank, sb, 1u);
    call(&L::kavoAddShaderSignatureBindingBankElement, sb, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 1u);
    call(&L::kavoAddShaderSignatureBindingBankElement, sb, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, 1u);
    call(&L::kavoAddShaderSignatureBindingBankElement, sb, KAVO_SHADER_BINDING_TYPE_SAMPLER, 1u);
    signature_ = owned<kavo_shader_signature>(call(&L::kavoBuildShaderSignature, sb));
    if (!signature_)
        return fail("no shader signature");

    // The cube.
    std::vector<vertex> cubeVertices;
    std::vector<uint16_t> cubeIndices;
    cube(cubeVertices, cubeIndices);
    indexCount_ = static_cast<uint32_t>(cubeIndices.size());
    layout_ = owned<kavo_vertex_layout>(call(&L::kavoCreateVertexLayout, device));
    const uint32_t stride = sizeof(vertex);
    const kavo_vertex_attribute_description attributes[] = {
        {0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0, 0},
        {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 12, 0},
        {0, 2, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 24, 0},
    };
    call(&L::kavoAddVertexAttributeBindings, layout_.get(), 1u, &stride, 3u, attributes);
    vertexBuffer_ = owned<kavo_buffer>(
        makeBuffer(KAVO_VERTEX_BUFFER, stride, cubeVertices.data(), cubeVertices.size() * sizeof(vertex)));
    indexBuffer_ = owned<kavo_buffer>(
        makeBuffer(KAVO_INDEX_BUFFER, 2, cubeIndices.data(), cubeIndices.size() * sizeof(uint16_t)));
    vertexBinding_ = owned<kavo_vertex_binding>(call(&L::kavoCreateVertexBinding, device, layout_.get()));
    kavo_buffer* bound = vertexBuffer_.get();
    if (!vertexBuffer_ || !indexBuffer_ ||
        call(&L::kavoBindVertexBuffers, vertexBinding_.get(), 1u, &bound) != KAVO_SUCCESS)
        return fail("no vertex input");

    // The checkerboard surface and its sampler.
    constexpr uint32_t surfaceSize = 64;
    const std::vector<uint8_t> checker = checkerboard(surfaceSize);
    surface_ = owned<kavo_texture>(makeTexture(surfaceSize, surfaceSize, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
                                               KAVO_TEXTURE_USAGE_SAMPLED, KAVO_TEXTURE_USAGE_COPY_DESTINATION));
    if (!surface_ || call(&L::kavoUploadTextureData, surface_.get(), 0u, 0u, surfaceSize * 4,
                          surfaceSize * surfaceSize * 4, static_cast<const void*>(checker.data())) != KAVO_SUCCESS)
        return fail("no surface texture");
    surfaceView_ = owned<kavo_texture_view>(call(&L::kavoGetOrCreateFullTextureView, surface_.get()));
    kavo_sampler_description samplerDescription{};
    samplerDescription.filter = KAVO_FILTER_MIN_MAG_MIP_LINEAR;
    samplerDescription.address_u = samplerDescription.address_v = samplerDescription.address_w =
        KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    samplerDescription.max_lod = 1000;
    sampler_ = owned<kavo_sampler>(call(&L::kavoCreateSampler, device, &samplerDescription));

    const matrix transforms[2] = {};
    transformBuffer_ = owned<kavo_buffer>(makeBuffer(KAVO_UNIFORM_BUFFER, 0, transforms, sizeof(transforms)));
    resources_ = owned<kavo_shader_resource_binding>(call(&L::kavoCreateShaderResourceBinding, signature_.get(), 0u));
    kavo_shader_resource_binding* r = resources_.get();
    if (!r || call(&L::kavoBindUniformBuffer, r, 0u, transformBuffer_.get()) != KAVO_SUCCESS ||
        call(&L::kavoBindSampledTextureView, r, 1u, surfaceView_.get()) != KAVO_SUCCESS ||
        call(&L::kavoBindSampler, r, 2u, sampler_.get()) != KAVO_SUCCESS)
        return fail("no resource binding");

    // The pipeline, for the off-screen target.
    pipelineBuilder_ = owned<kavo_pipeline_builder>(call(&L::kavoCreatePipelineBuilder, device));
    kavo_pipeline_builder* pb = pipelineBuilder_.get();
    call(&L::kavoAttachShader, pb, vertexShader_.get());
    call(&L::kavoAttachShader, pb, fragmentShader_.get());
    call(&L::kavoSetPipelineShaderSignature, pb, signature_.get());
    call(&L::kavoSetVertexLayout, pb, layout_.get());
    call(&L::kavoSetPrimitiveType, pb, KAVO_TRIANGLES);
    call(&L::kavoSetDepthStencilFormat, pb, KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT);
    call(&L::kavoSetDepthState, pb, 1, 1, KAVO_LESS);
    call(&L::kavoSetCullMode, pb, KAVO_CULL_MODE_BACK);
    pipeline_ = owned<kavo_pipeline_state>(buildPipeline(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM));
    if (!pipeline_)
        return false;

    // The off-screen targets.
    colour_ = owned<kavo_texture>(makeTexture(frameWidth, frameHeight, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
                                              KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, KAVO_TEXTURE_USAGE_COPY_SOURCE));
    depth_ = owned<kavo_texture>(makeTexture(frameWidth, frameHeight, KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT,
                                             KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT, 0));
    if (!colour_ || !depth_)
        return fail("no render targets");
    colourView_ = owned<kavo_texture_view>(call(&L::kavoGetOrCreateFullTextureView, colour_.get()));
    depthView_ = owned<kavo_texture_view>(call(&L::kavoGetOrCreateFullTextureView, depth_.get()));
    kavo_texture_view* colourViews[] = {colourView_.get()};
    framebuffer_ = owned<kavo_framebuffer>(
        call(&L::kavoCreateFrameBuffer, device, frameWidth, frameHeight, 1u, colourViews, depthView_.get()));
    pass_ = owned<kavo_renderpass>(makeRenderPass(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM));
    if (!framebuffer_ || !pass_)
        return fail("no framebuffer or render pass");

    // One list, reset for every frame, and the fence that tells when the GPU is done with it.
    allocator_ = owned<kavo_command_allocator>(
        call(&L::kavoCreateCommandAllocator, device, KAVO_COMMAND_LIST_TYPE_DIRECT, queue_.get()));
    list_ = owned<kavo_command_list>(
        call(&L::kavoCreateCommandList, device, KAVO_COMMAND_LIST_TYPE_DIRECT, allocator_.get(), nullptr));
    fence_ = owned<kavo_fence>(call(&L::kavoCreateFence, device));
    if (!allocator_ || !list_ || !fence_ || call(&L::kavoCloseCommandList, list_.get()) != KAVO_SUCCESS)
        return fail("no command list or fence");
    return true;
}

bool library_scene::finish()
{
    if (!framePending_)
        return true;
    framePending_ = false;
    return call(&L::kavoWaitOnClient, fence_.get()) == KAVO_SUCCESS || fail("a frame does not finish");
}

bool library_scene::drawCube(kavo_renderpass* pass, kavo_framebuffer* target, kavo_pipeline_state* pipeline,
                             uint32_t width, uint32_t height, float angle)
{
    if (!finish())
        return false;
    const matrix model = multiply(rotation(angle, 0, 1, 0), rotation(0.5f, 1, 0, 0));
    const matrix view = translation(0, 0, -3.2f);
    const matrix projection = perspective(1.0f, float(width) / float(height), 0.1f, 10.0f, topLeftNdcOrigin_);
    const matrix transforms[2] = {multiply(projection, multiply(view, model)), model};
    if (call(&L::kavoUploadBufferData, transformBuffer_.get(), 0u, uint32_t(sizeof(transforms)),
             static_cast<const void*>(transforms)) != KAVO_SUCCESS)
        return fail("the transforms cannot be uploaded");

    kavo_command_list* list = list_.get();
    const kavo_error_code recorded[] = {
        call(&L::kavoResetCommandList, list, allocator_.get(), nullptr),
        call(&L::kavoBeginRenderPass, list, pass, target, 0),
        // Viewport and scissor over the whole target, set as a portable program sets them.
        call(&L::kavoSetViewport, list, 0, 0, int32_t(width), int32_t(height)),
        call(&L::kavoSetScissor, list, 0, 0, int32_t(width), int32_t(height)),
        call(&L::kavoUsePipelineState, list, pipeline),
        call(&L::kavoSetShaderSignature, list, signature_.get()),
        call(&L::kavoUseShaderResources, list, resources_.get()),
        call(&L::kavoUseVertexBinding, list, vertexBinding_.get()),
        call(&L::kavoUseIndexBuffer, list, indexBuffer_.get()),
        call(&L::kavoDrawElements, list, indexCount_, 1u, 0u, 0, 0u),
        call(&L::kavoEndRenderPass, list),
        call(&L::kavoCloseCommandList, list),
    };
    if (std::any_of(std::begin(recorded), std::end(recorded), [](kavo_error_code c) { return c != KAVO_SUCCESS; }))
        return fail("the frame cannot be recorded");
    if (call(&L::kavoAddCommandList, queue_.get(), list) != KAVO_SUCCESS ||
        call(&L::kavoSignalFence, queue_.get(), fence_.get()) != KAVO_SUCCESS)
        return fail("the frame cannot be submitted");
    framePending_ = true;
    return true;
}

bool library_scene::readBack(bool topRowFirst, picture& result)
{
    result.width = frameWidth;
    result.height = frameHeight;
    result.rgba.assign(frameWidth * frameHeight * 4, 0);
    if (call(&L::kavoReadTextureData, colour_.get(), 0u, 0u, frameWidth * 4, frameWidth * frameHeight * 4,
             static_cast<void*>(result.rgba.data())) != KAVO_SUCCESS)
        return fail("the frame cannot be read back");
    if (!topRowFirst) {
        const size_t pitch = frameWidth * 4;
        for (uint32_t row = 0; row < frameHeight / 2; ++row)
            std::swap_ranges(result.rgba.begin() + row * pitch, result.rgba.begin() + (row + 1) * pitch,
                             result.rgba.begin() + (frameHeight - 1 - row) * pitch);
    }
    return true;
}

bool library_scene::renderCube(picture& result)
{
    // The first row read back is the one at normalised device y = -1: the top one where the device puts
    // it there, as the projection expects.
    return drawCube(pass_.get(), framebuffer_.get(), pipeline_.get(), frameWidth, frameHeight, 0.6f) && finish() &&
           readBack(topLeftNdcOrigin_, result);
}

bool library_scene::renderImmediateScene(picture& result)
{
    kavo_device* device = device_.get();
    kavo_command_queue* queue = queue_.get();
    owned<kavo_state_tracker_cache> cache(call(&L::kavoCreateStateTrackerCache, device, queue));
    owned<kavo_state_tracker> tracker(call(&L::kavoCreateStateTracker, cache.get(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue));
    owned<kavo_immediate_renderer> renderer(call(&L::kavoCreateImmediateRenderer, cache.get()));
    if (!tracker || !renderer)
        return fail("no immediate renderer");
    kavo_state_tracker* t = tracker.get();
    kavo_immediate_renderer* ir = renderer.get();
    if (call(&L::kavoStateTrackerBeginRecordingCommands, t) != KAVO_SUCCESS ||
        call(&L::kavoStateTrackerBeginRenderPass, t, pass_.get(), framebuffer_.get(), 0) != KAVO_SUCCESS ||
        call(&L::kavoBeginImmediateRendering, ir, t) != KAVO_SUCCESS)
        return fail("immediate rendering cannot begin");

    call(&L::kavoImmediateRendererSetViewport, ir, 0, 0, int32_t(frameWidth), int32_t(frameHeight));
    call(&L::kavoImmediateRendererSetScissor, ir, 0, 0, int32_t(frameWidth), int32_t(frameHeight));
    call(&L::kavoImmediateRendererSetDepthState, ir, 1, 1, KAVO_LESS);
    call(&L::kavoImmediateRendererProjectionMatrixMode, ir);
    call(&L::kavoImmediateRendererIdentity, ir);
    call(&L::kavoImmediateRendererPerspective, ir, 60.0f, float(frameWidth) / float(frameHeight), 0.1f, 40.0f);
    call(&L::kavoImmediateRendererModelViewMatrixMode, ir);
    call(&L::kavoImmediateRendererIdentity, ir);
    call(&L::kavoImmediateRendererTranslate, ir, 0.0f, -1.2f, -3.0f);

    // A white light from above and in front, a warm material, and fog towards the background colour.
    kavo_immediate_renderer_light light{};
    light.ambient = {0.2f, 0.2f, 0.2f, 1};
    light.diffuse = {1, 1, 1, 1};
    light.position = {0.3f, 1, 0.5f, 0};
    light.spot_cutoff = 180;
    light.constant_attenuation = 1;
    kavo_immediate_renderer_material material{};
    material.ambient = {0.6f, 0.6f, 0.6f, 1};
    material.diffuse = {0.9f, 0.9f, 0.9f, 1};
    call(&L::kavoImmediateRendererSetLightingEnabled, ir, 1);
    call(&L::kavoImmediateRendererSetLight, ir, 0u, 1, &light);
    call(&L::kavoImmediateRendererSetMaterial, ir, &material);
    call(&L::kavoImmediateRendererSetFogMode, ir, KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR);
    call(&L::kavoImmediateRendererSetFogColor, ir, 0.12f, 0.14f, 0.2f, 1.0f);
    call(&L::kavoImmediateRendererSetFogDistances, ir, 3.0f, 16.0f);

    // The floor: textured tiles receding into the fog.
    call(&L::kavoImmediateRendererBindTexture, ir, surface_.get());
    call(&L::kavoImmediateRendererSetTextureEnabled, ir, 1);
    call(&L::kavoBeginImmediateRendererPrimitives, ir, KAVO_QUADS);
    call(&L::kavoSetImmediateRendererNormal, ir, 0.0f, 1.0f, 0.0f);
    auto corner = [ir](float u, float v, float x, float z) {
        call(&L::kavoSetImmediateRendererTexcoord, ir, u, v);
        call(&L::kavoAddImmediateRendererVertex, ir, x, 0.0f, z);
    };
    for (int z = 0; z < 20; ++z)
        for (int x = -6; x < 6; ++x) {
            const float x0 = float(x), z0 = -float(z);
            corner(0, 0, x0, z0);
            corner(1, 0, x0 + 1, z0);
            corner(1, 1, x0 + 1, z0 - 1);
            corner(0, 1, x0, z0 - 1);
        }
    call(&L::kavoEndImmediateRendererPrimitives, ir);

    // A wall of tiles facing the viewer, each with a material of its own.
    call(&L::kavoImmediateRendererSetTextureEnabled, ir, 0);
    for (int i = 0; i < 5; ++i) {
        material.diffuse = {0.2f + 0.2f * float(i), 0.9f - 0.15f * float(i), 0.4f, 1};
        call(&L::kavoImmediateRendererSetMaterial, ir, &material);
        call(&L::kavoImmediateRendererPushMatrix, ir);
        call(&L::kavoImmediateRendererTranslate, ir, -2.5f + 1.1f * float(i), 0.6f, -6.0f - 1.5f * float(i));
        call(&L::kavoImmediateRendererRotate, ir, 20.0f * float(i) - 40.0f, 0.0f, 1.0f, 0.0f);
        call(&L::kavoBeginImmediateRendererPrimitives, ir, KAVO_QUADS);
        call(&L::kavoSetImmediateRendererNormal, ir, 0.0f, 0.0f, 1.0f);
        for (const auto& p : {std::array<float, 2>{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}})
            call(&L::kavoAddImmediateRendererVertex, ir, p[0], p[1], 0.0f);
        call(&L::kavoEndImmediateRendererPrimitives, ir);
        call(&L::kavoImmediateRendererPopMatrix, ir);
    }

    if (call(&L::kavoEndImmediateRendering, ir) != KAVO_SUCCESS ||
        call(&L::kavoStateTrackerEndRenderPass, t) != KAVO_SUCCESS ||
        call(&L::kavoStateTrackerEndRecordingAndFlushCommands, t) != KAVO_SUCCESS)
        return fail("the immediate scene cannot be drawn");
    if (call(&L::kavoFinishQueueExecution, queue) != KAVO_SUCCESS)
        return fail("the immediate scene does not finish");
    // The immediate renderer draws with the texture origin at the top on every device (it flips the
    // projection where the device's origins differ), so its first row is the top one there.
    return readBack(call(&L::kavoHasBottomLeftTextureCoordinates, device) != call(&L::kavoHasTopLeftNdcOrigin, device),
                    result);
}

bool library_scene::showWindow(int frames, bool overlay)
{
    // Through an overlay, the window has a margin around it that the frames do not cover.
    const int margin = overlay ? overlayMargin : 0;
    auto window = KavoPlatform::ApplicationWindow::create(int(frameWidth) + 2 * margin, int(frameHeight) + 2 * margin);
    if (!window)
        return fail("no X server to open a window on");
    kavo_swap_chain_settings settings{};
    settings.window = reinterpret_cast<void*>(window->id());
    settings.colorbuffer_format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
    settings.depth_stencil_format = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
    settings.width = frameWidth;
    settings.height = frameHeight;
    settings.buffer_count = 3;
    if (overlay) {
        settings.flags = 1;
        settings.x = margin;
        settings.y = margin;
    }
    owned<kavo_swap_chain> swapChain(call(&L::kavoCreateSwapChain, device_.get(), queue_.get(), &settings));
    if (!swapChain)
        return fail("no swap chain on the window");
    // The swap chain may have written the window's own size back.
    const uint32_t width = settings.width, height = settings.height;
    owned<kavo_renderpass> windowPass(makeRenderPass(KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM));
    owned<kavo_pipeline_state> windowPipeline(buildPipeline(KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM));
    if (!windowPass || !windowPipeline)
        return fail("no render pass or pipeline for the window");
    for (int frame = 0; frame < frames; ++frame) {
        owned<kavo_framebuffer> backBuffer(call(&L::kavoGetCurrentBackBuffer, swapChain.get()));
        if (!drawCube(windowPass.get(), backBuffer.get(), windowPipeline.get(), width, height,
                      0.6f + 0.02f * float(frame)) ||
            call(&L::kavoSwapBuffers, swapChain.get()) != KAVO_SUCCESS)
            return fail("a frame cannot be presented");
    }
    if (!finish())
        return false;
    std::printf("%s: presented %d frames in a window%s\n", name_, frames, overlay ? ", asking for an overlay" : "");
    return true;
}

bool writePicture(const std::string& path, const picture& image)
{
    if (!KavoSamples::writePng(path, image.rgba, image.width, image.height, true)) {
        std::fprintf(stderr, "kavo_render_frame: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("wrote %s (%u x %u)\n", path.c_str(), image.width, image.height);
    return true;
}

// How far two pictures of one size are apart: the largest difference of a channel, and the number of
// pixels that differ at all.
void compare(const char* what, const char* first, const picture& a, const char* second, const picture& b)
{
    int largest = 0;
    size_t differing = 0;
    for (size_t pixel = 0; pixel < a.rgba.size() / 4; ++pixel) {
        int difference = 0;
        for (size_t channel = 0; channel < 4; ++channel)
            difference = std::max(difference, std::abs(int(a.rgba[pixel * 4 + channel]) - int(b.rgba[pixel * 4 + channel])));
        largest = std::max(largest, difference);
        differing += difference != 0;
    }
    std::printf("%s: %s and %s differ by at most %d per channel, in %zu of %zu pixels\n", what, first, second, largest,
                differing, a.rgba.size() / 4);
}

bool isLibraryName(const std::string& name)
{
    return std::any_of(std::begin(libraries), std::end(libraries),
                       [&](const library_entry& entry) { return name == entry.name; });
}

struct options {
    std::string outputDirectory = ".";
    bool window = false;
    bool overlay = false;
    std::string library = "OpenGL";
    int frames = 240;
};

int run(const options& settings)
{
    struct rendered {
        const char* library;
        picture cube, immediate;
    };
    std::vector<rendered> pictures;
    bool failed = false;
    for (const library_entry& entry : libraries) {
        KavoLoader::loaded_library library(entry.fileName);
        if (!library.platform()) {
            std::fprintf(stderr, "kavo_render_frame: %s: %s: %s\n", entry.name, entry.fileName, library.error().c_str());
            failed = true;
            continue;
        }
        // Released before the library goes.
        library_scene scene(entry.name);
        rendered result{entry.name, {}, {}};
        const std::string suffix = std::string("_") + entry.name + ".png";
        const bool drawn = scene.build(library.platform()) && scene.renderCube(result.cube) &&
                           writePicture(settings.outputDirectory + "/kavo_frame" + suffix, result.cube) &&
                           scene.renderImmediateScene(result.immediate) &&
                           writePicture(settings.outputDirectory + "/kavo_immediate_frame" + suffix, result.immediate);
        failed |= !drawn;
        if (drawn)
            pictures.push_back(std::move(result));
        if (settings.window && settings.library == entry.name)
            failed |= !(drawn && scene.showWindow(settings.frames, settings.overlay));
    }
    for (size_t i = 1; i < pictures.size(); ++i) {
        compare("the cube", pictures[0].library, pictures[0].cube, pictures[i].library, pictures[i].cube);
        compare("the immediate scene", pictures[0].library, pictures[0].immediate, pictures[i].library,
                pictures[i].immediate);
    }
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Progress and failures reach a pipe in the order they happen.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    options settings;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--window")
            settings.window = true;
        else if (argument == "--overlay")
            settings.window = settings.overlay = true;
        else if (argument == "--output-directory" && i + 1 < argc)
            settings.outputDirectory = argv[++i];
        else if (argument == "--library" && i + 1 < argc && isLibraryName(argv[i + 1]))
            settings.library = argv[++i];
        else if (argument == "--frames" && i + 1 < argc)
            settings.frames = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: kavo_render_frame [--output-directory DIR] [--window] [--overlay] "
                                 "[--library OpenGL|Vulkan] [--frames N]\n");
            return 2;
        }
    }
    return run(settings);
}
