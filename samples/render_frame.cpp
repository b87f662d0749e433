// Renders a lit, textured cube through a command list and writes the frame to a PNG file. Its shaders
// are GLSL, compiled to SPIR-V at run time by the library's offline compiler. With --window it also
// shows the cube turning in an X11 window through a swap chain.
//
// It then draws a second frame with the immediate renderer: a lit, fogged floor of textured tiles and a
// wall of coloured ones.
//
//   kavo_render_frame [--output FILE] [--immediate-output FILE] [--window] [--frames N]
#include "kavo.h"
#include "png_file.hpp"
#include "window/application_window.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t frameWidth = 512;
constexpr uint32_t frameHeight = 384;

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

// Depth from 0 at the near plane to 1 at the far one.
matrix perspective(float fovy, float aspect, float nearDistance, float farDistance)
{
    const float f = 1.0f / std::tan(fovy / 2);
    matrix m{};
    m[0] = f / aspect;
    m[5] = f;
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

// A handle that its kind's release function drops at the end of its scope.
template <typename T> using owned = std::unique_ptr<T, kavo_error_code (*)(T*)>;

bool fail(const char* what)
{
    std::fprintf(stderr, "kavo_render_frame: %s\n", what);
    return false;
}

kavo_shader* compileShader(kavo_offline_shader_compiler* compiler, kavo_shader_stage stage, const char* source)
{
    if (kavoSetOfflineShaderCompilerSource(compiler, KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source, -1) != KAVO_SUCCESS ||
        kavoCompileOfflineShader(compiler, KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr) != KAVO_SUCCESS) {
        std::string log(kavoGetOfflineShaderCompilationLogLength(compiler) + 1, '\0');
        kavoGetOfflineShaderCompilationLog(compiler, static_cast<uint32_t>(log.size()), &log[0]);
        std::fprintf(stderr, "kavo_render_frame: a shader does not compile:\n%s\n", log.c_str());
        return nullptr;
    }
    return kavoGetOfflineShaderCompilerResultAsShader(compiler);
}

bool writePng(const std::string& path, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
              bool topRowFirst = false)
{
    return KavoSamples::writePng(path, rgba, width, height, topRowFirst) || fail("cannot write the PNG file");
}

kavo_renderpass* makeRenderPass(kavo_device* device, kavo_texture_format colourFormat)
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
    return kavoCreateRenderPass(device, &description);
}

kavo_texture* makeTexture(kavo_device* device, uint32_t width, uint32_t height, kavo_texture_format format,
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
    return kavoCreateTexture(device, &description);
}

kavo_buffer* makeBuffer(kavo_device* device, kavo_buffer_usage_mask usage, uint32_t stride, const void* data, size_t size)
{
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    description.usage_modes = usage | KAVO_COPY_DESTINATION_BUFFER;
    description.main_usage_mode = usage;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = stride;
    return kavoCreateBuffer(device, &description, data);
}

// Draws the immediate renderer's scene into the framebuffer and writes the colour texture to a PNG file.
bool renderImmediateScene(kavo_device* device, kavo_command_queue* queue, kavo_texture* surface, kavo_renderpass* pass,
                          kavo_framebuffer* framebuffer, kavo_texture* colour, const std::string& path)
{
    owned<kavo_state_tracker_cache> cache(kavoCreateStateTrackerCache(device, queue), kavoReleaseStateTrackerCacheReference);
    owned<kavo_state_tracker> tracker(kavoCreateStateTracker(cache.get(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue),
                                      kavoReleaseStateTrackerReference);
    owned<kavo_immediate_renderer> renderer(kavoCreateImmediateRenderer(cache.get()),
                                            kavoReleaseImmediateRendererReference);
    if (!tracker || !renderer)
        return fail("no immediate renderer");
    kavo_state_tracker* t = tracker.get();
    kavo_immediate_renderer* ir = renderer.get();
    if (kavoStateTrackerBeginRecordingCommands(t) != KAVO_SUCCESS ||
        kavoStateTrackerBeginRenderPass(t, pass, framebuffer, 0) != KAVO_SUCCESS ||
        kavoBeginImmediateRendering(ir, t) != KAVO_SUCCESS)
        return fail("immediate rendering cannot begin");

    kavoImmediateRendererSetDepthState(ir, 1, 1, KAVO_LESS);
    kavoImmediateRendererProjectionMatrixMode(ir);
    kavoImmediateRendererIdentity(ir);
    kavoImmediateRendererPerspective(ir, 60, float(frameWidth) / float(frameHeight), 0.1f, 40);
    kavoImmediateRendererModelViewMatrixMode(ir);
    kavoImmediateRendererIdentity(ir);
    kavoImmediateRendererTranslate(ir, 0, -1.2f, -3);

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
    kavoImmediateRendererSetLightingEnabled(ir, 1);
    kavoImmediateRendererSetLight(ir, 0, 1, &light);
    kavoImmediateRendererSetMaterial(ir, &material);
    kavoImmediateRendererSetFogMode(ir, KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR);
    kavoImmediateRendererSetFogColor(ir, 0.12f, 0.14f, 0.2f, 1);
    kavoImmediateRendererSetFogDistances(ir, 3, 16);

    // The floor: textured tiles receding into the fog.
    kavoImmediateRendererBindTexture(ir, surface);
    kavoImmediateRendererSetTextureEnabled(ir, 1);
    kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS);
    kavoSetImmediateRendererNormal(ir, 0, 1, 0);
    for (int z = 0; z < 20; ++z)
        for (int x = -6; x < 6; ++x) {
            const float x0 = float(x), z0 = -float(z);
            kavoSetImmediateRendererTexcoord(ir, 0, 0);
            kavoAddImmediateRendererVertex(ir, x0, 0, z0);
            kavoSetImmediateRendererTexcoord(ir, 1, 0);
            kavoAddImmediateRendererVertex(ir, x0 + 1, 0, z0);
            kavoSetImmediateRendererTexcoord(ir, 1, 1);
            kavoAddImmediateRendererVertex(ir, x0 + 1, 0, z0 - 1);
            kavoSetImmediateRendererTexcoord(ir, 0, 1);
            kavoAddImmediateRendererVertex(ir, x0, 0, z0 - 1);
        }
    kavoEndImmediateRendererPrimitives(ir);

    // A wall of tiles facing the viewer, each with a material of its own.
    kavoImmediateRendererSetTextureEnabled(ir, 0);
    for (int i = 0; i < 5; ++i) {
        material.diffuse = {0.2f + 0.2f * float(i), 0.9f - 0.15f * float(i), 0.4f, 1};
        kavoImmediateRendererSetMaterial(ir, &material);
        kavoImmediateRendererPushMatrix(ir);
        kavoImmediateRendererTranslate(ir, -2.5f + 1.1f * float(i), 0.6f, -6.0f - 1.5f * float(i));
        kavoImmediateRendererRotate(ir, 20.0f * float(i) - 40.0f, 0, 1, 0);
        kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS);
        kavoSetImmediateRendererNormal(ir, 0, 0, 1);
        kavoAddImmediateRendererVertex(ir, -0.5f, -0.5f, 0);
        kavoAddImmediateRendererVertex(ir, 0.5f, -0.5f, 0);
        kavoAddImmediateRendererVertex(ir, 0.5f, 0.5f, 0);
        kavoAddImmediateRendererVertex(ir, -0.5f, 0.5f, 0);
        kavoEndImmediateRendererPrimitives(ir);
        kavoImmediateRendererPopMatrix(ir);
    }

    if (kavoEndImmediateRendering(ir) != KAVO_SUCCESS || kavoStateTrackerEndRenderPass(t) != KAVO_SUCCESS ||
        kavoStateTrackerEndRecordingAndFlushCommands(t) != KAVO_SUCCESS)
        return fail("the immediate scene cannot be drawn");
    kavoFinishQueueExecution(queue);
    std::vector<uint8_t> pixels(frameWidth * frameHeight * 4);
    if (kavoReadTextureData(colour, 0, 0, frameWidth * 4, frameWidth * frameHeight * 4, pixels.data()) != KAVO_SUCCESS)
        return fail("the immediate scene cannot be read back");
    // The immediate renderer draws with the texture origin at the top on every backend (it flips the
    // projection where the device's origins differ), so its first row is the top one.
    const bool topRowFirst = kavoHasBottomLeftTextureCoordinates(device) != kavoHasTopLeftNdcOrigin(device);
    if (!writePng(path, pixels, frameWidth, frameHeight, topRowFirst))
        return false;
    std::printf("wrote %s (%u x %u)\n", path.c_str(), frameWidth, frameHeight);
    return true;
}

struct options {
    std::string output = "kavo_frame.png";
    std::string immediateOutput = "kavo_immediate_frame.png";
    bool window = false;
    int frames = 240;
};

int run(const options& settings)
{
    kavo_platform* platform = nullptr;
    if (kavoGetPlatforms(1, &platform, nullptr) != KAVO_SUCCESS || !platform)
        return fail("the OpenGL library offers no platform"), 1;
    std::printf("platform: %s\n", kavoGetPlatformName(platform));
    owned<kavo_device> device(kavoOpenDevice(platform, nullptr), kavoReleaseDevice);
    if (!device)
        return fail("no device opens"), 1;
    owned<kavo_command_queue> queue(kavoGetDefaultCommandQueue(device.get()), kavoReleaseCommandQueue);

    // Shaders: GLSL compiled to SPIR-V by the offline compiler, then made into shaders of the device.
    owned<kavo_offline_shader_compiler> compiler(kavoCreateOfflineShaderCompilerForDevice(device.get()),
                                                 kavoReleaseOfflineShaderCompiler);
    owned<kavo_shader> vertexShader(compileShader(compiler.get(), KAVO_VERTEX_SHADER, vertexSource), kavoReleaseShader);
    owned<kavo_shader> fragmentShader(compileShader(compiler.get(), KAVO_FRAGMENT_SHADER, fragmentSource), kavoReleaseShader);
    if (!vertexShader || !fragmentShader)
        return 1;

    // One bank: the transforms, the surface texture and its sampler.
    owned<kavo_shader_signature_builder> signatureBuilder(kavoCreateShaderSignatureBuilder(device.get()),
                                                          kavoReleaseShaderSignatureBuilder);
    kavoBeginShaderSignatureBindingBank(signatureBuilder.get(), 0);
    kavoAddShaderSignatureBindingBankElement(signatureBuilder.get(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 1);
    kavoAddShaderSignatureBindingBankElement(signatureBuilder.get(), KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, 1);
    kavoAddShaderSignatureBindingBankElement(signatureBuilder.get(), KAVO_SHADER_BINDING_TYPE_SAMPLER, 1);
    owned<kavo_shader_signature> signature(kavoBuildShaderSignature(signatureBuilder.get()), kavoReleaseShaderSignature);
    if (!signature)
        return fail("no shader signature"), 1;

    // The cube.
    std::vector<vertex> cubeVertices;
    std::vector<uint16_t> cubeIndices;
    cube(cubeVertices, cubeIndices);
    owned<kavo_vertex_layout> layout(kavoCreateVertexLayout(device.get()), kavoReleaseVertexLayout);
    const uint32_t stride = sizeof(vertex);
    const kavo_vertex_attribute_description attributes[] = {
        {0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0, 0},
        {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 12, 0},
        {0, 2, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 24, 0},
    };
    kavoAddVertexAttributeBindings(layout.get(), 1, &stride, 3, attributes);
    owned<kavo_buffer> vertexBuffer(makeBuffer(device.get(), KAVO_VERTEX_BUFFER, stride, cubeVertices.data(),
                                               cubeVertices.size() * sizeof(vertex)),
                                    kavoReleaseBuffer);
    owned<kavo_buffer> indexBuffer(makeBuffer(device.get(), KAVO_INDEX_BUFFER, 2, cubeIndices.data(),
                                              cubeIndices.size() * sizeof(uint16_t)),
                                   kavoReleaseBuffer);
    owned<kavo_vertex_binding> vertexBinding(kavoCreateVertexBinding(device.get(), layout.get()), kavoReleaseVertexBinding);
    kavo_buffer* bound = vertexBuffer.get();
    if (!vertexBuffer || !indexBuffer || kavoBindVertexBuffers(vertexBinding.get(), 1, &bound) != KAVO_SUCCESS)
        return fail("no vertex input"), 1;

    // A checkerboard surface.
    constexpr uint32_t surfaceSize = 64;
    std::vector<uint8_t> checker(surfaceSize * surfaceSize * 4);
    for (uint32_t y = 0; y < surfaceSize; ++y)
        for (uint32_t x = 0; x < surfaceSize; ++x) {
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            uint8_t* texel = &checker[(y * surfaceSize + x) * 4];
            texel[0] = light ? 240 : 200;
            texel[1] = light ? 180 : 60;
            texel[2] = light ? 60 : 40;
            texel[3] = 255;
        }
    owned<kavo_texture> surface(makeTexture(device.get(), surfaceSize, surfaceSize, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
                                            KAVO_TEXTURE_USAGE_SAMPLED, KAVO_TEXTURE_USAGE_COPY_DESTINATION),
                                kavoReleaseTexture);
    if (!surface || kavoUploadTextureData(surface.get(), 0, 0, surfaceSize * 4, surfaceSize * surfaceSize * 4,
                                          checker.data()) != KAVO_SUCCESS)
        return fail("no surface texture"), 1;
    owned<kavo_texture_view> surfaceView(kavoGetOrCreateFullTextureView(surface.get()), kavoReleaseTextureView);
    kavo_sampler_description samplerDescription{};
    samplerDescription.filter = KAVO_FILTER_MIN_MAG_MIP_LINEAR;
    samplerDescription.address_u = samplerDescription.address_v = samplerDescription.address_w =
        KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    samplerDescription.max_lod = 1000;
    owned<kavo_sampler> sampler(kavoCreateSampler(device.get(), &samplerDescription), kavoReleaseSampler);

    matrix transforms[2] = {};
    owned<kavo_buffer> transformBuffer(makeBuffer(device.get(), KAVO_UNIFORM_BUFFER, 0, transforms, sizeof(transforms)),
                                       kavoReleaseBuffer);
    owned<kavo_shader_resource_binding> resources(kavoCreateShaderResourceBinding(signature.get(), 0),
                                                  kavoReleaseShaderResourceBinding);
    if (!resources || kavoBindUniformBuffer(resources.get(), 0, transformBuffer.get()) != KAVO_SUCCESS ||
        kavoBindSampledTextureView(resources.get(), 1, surfaceView.get()) != KAVO_SUCCESS ||
        kavoBindSampler(resources.get(), 2, sampler.get()) != KAVO_SUCCESS)
        return fail("no resource binding"), 1;

    // The pipeline.
    owned<kavo_pipeline_builder> pipelineBuilder(kavoCreatePipelineBuilder(device.get()), kavoReleasePipelineBuilder);
    kavoAttachShader(pipelineBuilder.get(), vertexShader.get());
    kavoAttachShader(pipelineBuilder.get(), fragmentShader.get());
    kavoSetPipelineShaderSignature(pipelineBuilder.get(), signature.get());
    kavoSetVertexLayout(pipelineBuilder.get(), layout.get());
    kavoSetPrimitiveType(pipelineBuilder.get(), KAVO_TRIANGLES);
    kavoSetRenderTargetFormat(pipelineBuilder.get(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    kavoSetDepthStencilFormat(pipelineBuilder.get(), KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT);
    kavoSetDepthState(pipelineBuilder.get(), 1, 1, KAVO_LESS);
    kavoSetCullMode(pipelineBuilder.get(), KAVO_CULL_MODE_BACK);
    owned<kavo_pipeline_state> pipeline(kavoBuildPipelineState(pipelineBuilder.get()), kavoReleasePipelineState);
    if (!pipeline) {
        std::string log(kavoGetPipelineBuildingLogLength(pipelineBuilder.get()) + 1, '\0');
        kavoGetPipelineBuildingLog(pipelineBuilder.get(), static_cast<uint32_t>(log.size()), &log[0]);
        std::fprintf(stderr, "kavo_render_frame: the pipeline does not build:\n%s\n", log.c_str());
        return 1;
    }

    // Records one frame of the cube at an angle into a framebuffer and submits it.
    auto drawFrame = [&](kavo_renderpass* pass, kavo_framebuffer* target, uint32_t width, uint32_t height, float angle) {
        const matrix model = multiply(rotation(angle, 0, 1, 0), rotation(0.5f, 1, 0, 0));
        const matrix view = translation(0, 0, -3.2f);
        transforms[0] = multiply(perspective(1.0f, float(width) / float(height), 0.1f, 10.0f), multiply(view, model));
        transforms[1] = model;
        kavoUploadBufferData(transformBuffer.get(), 0, sizeof(transforms), transforms);
        owned<kavo_command_list> list(kavoCreateCommandList(device.get(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr),
                                      kavoReleaseCommandList);
        kavoBeginRenderPass(list.get(), pass, target, 0);
        kavoUsePipelineState(list.get(), pipeline.get());
        kavoUseShaderResources(list.get(), resources.get());
        kavoUseVertexBinding(list.get(), vertexBinding.get());
        kavoUseIndexBuffer(list.get(), indexBuffer.get());
        kavoDrawElements(list.get(), static_cast<uint32_t>(cubeIndices.size()), 1, 0, 0, 0);
        kavoEndRenderPass(list.get());
        kavoCloseCommandList(list.get());
        return kavoAddCommandList(queue.get(), list.get()) == KAVO_SUCCESS;
    };

    // Off screen, into the PNG file.
    owned<kavo_texture> colour(makeTexture(device.get(), frameWidth, frameHeight, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM,
                                           KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, KAVO_TEXTURE_USAGE_COPY_SOURCE),
                               kavoReleaseTexture);
    owned<kavo_texture> depth(makeTexture(device.get(), frameWidth, frameHeight, KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT,
                                          KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT, 0),
                              kavoReleaseTexture);
    if (!colour || !depth)
        return fail("no render targets"), 1;
    owned<kavo_texture_view> colourView(kavoGetOrCreateFullTextureView(colour.get()), kavoReleaseTextureView);
    owned<kavo_texture_view> depthView(kavoGetOrCreateFullTextureView(depth.get()), kavoReleaseTextureView);
    kavo_texture_view* colourViews[] = {colourView.get()};
    owned<kavo_framebuffer> framebuffer(
        kavoCreateFrameBuffer(device.get(), frameWidth, frameHeight, 1, colourViews, depthView.get()),
        kavoReleaseFramebuffer);
    owned<kavo_renderpass> pass(makeRenderPass(device.get(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM), kavoReleaseRenderPass);
    if (!framebuffer || !pass || !drawFrame(pass.get(), framebuffer.get(), frameWidth, frameHeight, 0.6f))
        return fail("the frame cannot be drawn"), 1;
    kavoFinishQueueExecution(queue.get());
    std::vector<uint8_t> pixels(frameWidth * frameHeight * 4);
    if (kavoReadTextureData(colour.get(), 0, 0, frameWidth * 4, frameWidth * frameHeight * 4, pixels.data()) != KAVO_SUCCESS)
        return fail("the frame cannot be read back"), 1;
    if (!writePng(settings.output, pixels, frameWidth, frameHeight))
        return 1;
    std::printf("wrote %s (%u x %u)\n", settings.output.c_str(), frameWidth, frameHeight);

    // The same device, the same surface texture: a lit, fogged floor of textured tiles and a wall of
    // coloured ones drawn with the immediate renderer, through a state tracker.
    if (!renderImmediateScene(device.get(), queue.get(), surface.get(), pass.get(), framebuffer.get(), colour.get(),
                              settings.immediateOutput))
        return 1;

    if (!settings.window)
        return 0;

    // On screen: the cube turning, through a swap chain on a window of our own.
    auto window = KavoPlatform::ApplicationWindow::create(frameWidth, frameHeight);
    if (!window)
        return fail("no X server to open a window on"), 1;
    kavo_swap_chain_settings swapSettings{};
    swapSettings.window = reinterpret_cast<void*>(window->id());
    swapSettings.colorbuffer_format = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
    swapSettings.depth_stencil_format = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
    swapSettings.width = frameWidth;
    swapSettings.height = frameHeight;
    swapSettings.buffer_count = 3;
    owned<kavo_swap_chain> swapChain(kavoCreateSwapChain(device.get(), queue.get(), &swapSettings), kavoReleaseSwapChain);
    owned<kavo_renderpass> windowPass(makeRenderPass(device.get(), KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM), kavoReleaseRenderPass);
    if (!swapChain || !windowPass)
        return fail("no swap chain"), 1;
    for (int frame = 0; frame < settings.frames; ++frame) {
        owned<kavo_framebuffer> backBuffer(kavoGetCurrentBackBuffer(swapChain.get()), kavoReleaseFramebuffer);
        if (!drawFrame(windowPass.get(), backBuffer.get(), frameWidth, frameHeight, 0.6f + 0.02f * float(frame)) ||
            kavoSwapBuffers(swapChain.get()) != KAVO_SUCCESS)
            return fail("a frame cannot be presented"), 1;
    }
    std::printf("presented %d frames in a window\n", settings.frames);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    options settings;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--window")
            settings.window = true;
        else if (argument == "--output" && i + 1 < argc)
            settings.output = argv[++i];
        else if (argument == "--immediate-output" && i + 1 < argc)
            settings.immediateOutput = argv[++i];
        else if (argument == "--frames" && i + 1 < argc)
            settings.frames = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: kavo_render_frame [--output FILE] [--immediate-output FILE] [--window] [--frames N]\n");
            return 2;
        }
    }
    return run(settings);
}
