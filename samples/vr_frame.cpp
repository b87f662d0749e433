// Renders one frame for each eye of the headset and submits the two to its compositor through the Vulkan
// library, then writes the two images the compositor received as PNG files.
//
// The headset is the project's simulated one, found through the VR path registry as any runtime is (the
// sample's test points XDG_CONFIG_HOME at a registry naming it); the sample links the simulated runtime
// too, to read back what its compositor received. Each eye's frame is drawn on the GPU, in a render pass
// of a command list into the eye's texture, with the eye's projection and the headset's pose (a floor
// grid and a marker on every tracked device); the list goes to the queue and both eyes to the compositor
// right behind it. --validation opens the device with the validation layer.
//
//   kavo_vr_frame [--left FILE] [--right FILE] [--validation]
#include "kavo.h"
#include "device_objects.hpp"
#include "png_file.hpp"
#include "vr/simulated/simulated_headset.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

template <typename T> using owned = std::unique_ptr<T, kavo_error_code (*)(T*)>;

int fail(const char* what)
{
    std::fprintf(stderr, "kavo_vr_frame: %s\n", what);
    return 1;
}

// Column-major 4x4 matrices as the interface gives them.
struct matrix {
    float m[4][4]; // [column][row]
};

matrix fromInterface(const kavo_float4x4& source)
{
    const kavo_float4* columns[] = {&source.c1, &source.c2, &source.c3, &source.c4};
    matrix result{};
    for (int c = 0; c < 4; ++c) {
        result.m[c][0] = columns[c]->x;
        result.m[c][1] = columns[c]->y;
        result.m[c][2] = columns[c]->z;
        result.m[c][3] = columns[c]->w;
    }
    return result;
}

matrix multiply(const matrix& a, const matrix& b)
{
    matrix result{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                result.m[c][r] += a.m[k][r] * b.m[c][k];
    return result;
}

// The inverse of a rotation followed by a translation.
matrix inverseRigid(const matrix& a)
{
    matrix result{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            result.m[c][r] = a.m[r][c];
    for (int r = 0; r < 3; ++r)
        result.m[3][r] = -(result.m[0][r] * a.m[3][0] + result.m[1][r] * a.m[3][1] + result.m[2][r] * a.m[3][2]);
    result.m[3][3] = 1.0f;
    return result;
}

// Each point of the scene is drawn as a square of its size facing the eye, at least a pixel across; the
// backdrop is a quad given in clip space, shaded from its top edge to its bottom one. Painted in order,
// without a depth test: later points cover earlier ones.
const char* const vertexSource = R"(#version 450
layout(location = 0) in vec4 position; // w 1: a point of the scene; w 0: a backdrop corner in clip space
layout(location = 1) in vec2 corner;   // of the square, from -1 to 1
layout(location = 2) in float size;    // metres
layout(location = 3) in vec4 pointColour;
layout(set = 0, binding = 0) uniform Eye {
    mat4 viewProjection;
    vec4 frame; // x: the projection's horizontal scale; y, z: width and height in pixels
} eye;
layout(location = 0) out vec4 colour;
void main()
{
    colour = pointColour;
    if (position.w == 0.0) {
        gl_Position = vec4(position.xy, 0.0, 1.0);
        return;
    }
    vec4 clip = eye.viewProjection * vec4(position.xyz, 1.0);
    float radius = max(1.0, size * eye.frame.x * eye.frame.y * 0.5 / clip.w);
    clip.xy += corner * radius * 2.0 * clip.w / eye.frame.yz;
    // Points above the eye come out with a positive y; the image's rows go top first.
    gl_Position = vec4(clip.x, -clip.y, clip.zw);
}
)";

const char* const fragmentSource = R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 target;
void main()
{
    target = colour;
}
)";

struct vertex {
    float position[4];
    float corner[2];
    float size;
    uint32_t colour; // bytes R, G, B, A
};

struct point {
    float x, y, z;
    uint32_t colour; // bytes R, G, B, A
    float size;      // metres
};

// The backdrop's two triangles, then two for every point.
std::vector<vertex> sceneVertices(const std::vector<point>& scene)
{
    constexpr float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
    constexpr uint32_t top = 0xFF281414u;    // R 20, G 20, B 40
    constexpr uint32_t bottom = 0xFF643214u; // R 20, G 50, B 100
    std::vector<vertex> vertices;
    for (const auto& c : corners)
        vertices.push_back({{c[0], c[1], 0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, c[1] < 0 ? top : bottom});
    for (const point& p : scene)
        for (const auto& c : corners)
            vertices.push_back({{p.x, p.y, p.z, 1.0f}, {c[0], c[1]}, p.size, p.colour});
    return vertices;
}

// What the eye's vertex shader reads.
struct eyeUniforms {
    matrix viewProjection;
    float frame[4];
};

// The eye textures rest in sampled usage, as an application's would that also shows them on a monitor.
owned<kavo_texture> eyeTexture(kavo_device* device, uint32_t width, uint32_t height)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    description.usage_modes =
        KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    description.sample_count = 1;
    return owned<kavo_texture>(kavoCreateTexture(device, &description), kavoReleaseTexture);
}

} // namespace

int main(int argc, char** argv)
{
    const char* const usage = "usage: kavo_vr_frame [--left FILE] [--right FILE] [--validation]";
    std::string outputs[2] = {"vr_left_eye.png", "vr_right_eye.png"};
    bool validation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--validation") == 0)
            validation = true;
        else if (std::strcmp(argv[i], "--left") == 0 && i + 1 < argc)
            outputs[0] = argv[++i];
        else if (std::strcmp(argv[i], "--right") == 0 && i + 1 < argc)
            outputs[1] = argv[++i];
        else
            return fail(usage);
    }

    kavo_platform* platform = nullptr;
    if (kavoGetPlatforms(1, &platform, nullptr) != KAVO_SUCCESS || !platform)
        return fail("no Vulkan platform");
    kavo_device_open_settings settings{};
    settings.application_name = "kavo_vr_frame";
    settings.debug_layer = validation ? 1 : 0;
    settings.flags = 1; // with VR
    owned<kavo_device> device(kavoOpenDevice(platform, &settings), kavoReleaseDevice);
    if (!device)
        return fail("the device does not open");
    owned<kavo_vr_system> vr(kavoGetVRSystem(device.get()), kavoReleaseVRSystem);
    if (!vr || !kavoIsFeatureSupportedOnDevice(device.get(), KAVO_FEATURE_VR_DISPLAY))
        return fail("no headset: is a VR runtime registered?");
    owned<kavo_command_queue> queue(kavoGetDefaultCommandQueue(device.get()), kavoReleaseCommandQueue);

    // A quarter of the recommended size in each direction keeps the images, and the PNG files, small.
    kavo_extent2d size{};
    kavoGetVRRecommendedRenderTargetSize(vr.get(), &size);
    const uint32_t width = std::max(1u, size.width / 4);
    const uint32_t height = std::max(1u, size.height / 4);

    if (kavoWaitAndFetchVRPoses(vr.get()) != KAVO_SUCCESS)
        return fail("no poses");
    kavo_vr_tracked_device_pose head{};
    kavoGetCurrentVRTrackedDevicePoseInto(vr.get(), 0, &head);
    if (!head.is_valid || head.device_class != KAVO_VR_TRACKED_DEVICE_CLASS_HMD)
        return fail("the headset is not tracked");

    // A floor grid in front of the headset, and a marker on every other tracked device.
    std::vector<point> scene;
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j)
            scene.push_back({i * 0.25f, 0.0f, j * 0.25f - 1.5f, (i + j) % 2 ? 0xFFB0B0B0u : 0xFF606060u, 0.03f});
    for (uint32_t index = 1; index < kavoGetCurrentVRTrackedDevicePoseCount(vr.get()); ++index) {
        kavo_vr_tracked_device_pose pose{};
        if (kavoGetCurrentVRTrackedDevicePoseInto(vr.get(), index, &pose) != KAVO_SUCCESS || !pose.is_valid)
            continue;
        const kavo_float4& at = pose.device_to_absolute_tracking.c4;
        const bool controller = pose.device_class == KAVO_VR_TRACKED_DEVICE_CLASS_CONTROLLER;
        scene.push_back({at.x, at.y, at.z, controller ? 0xFF30C0F0u : 0xFF3050F0u, 0.06f});
    }

    // Shaders: GLSL compiled to SPIR-V by the library's offline compiler.
    owned<kavo_offline_shader_compiler> compiler(kavoCreateOfflineShaderCompilerForDevice(device.get()),
                                                 kavoReleaseOfflineShaderCompiler);
    owned<kavo_shader> vertexShader(
        KavoSamples::compileShader(compiler.get(), KAVO_VERTEX_SHADER, vertexSource, "kavo_vr_frame"),
        kavoReleaseShader);
    owned<kavo_shader> fragmentShader(
        KavoSamples::compileShader(compiler.get(), KAVO_FRAGMENT_SHADER, fragmentSource, "kavo_vr_frame"),
        kavoReleaseShader);
    if (!vertexShader || !fragmentShader)
        return 1;
    owned<kavo_shader_signature_builder> signatureBuilder(kavoCreateShaderSignatureBuilder(device.get()),
                                                          kavoReleaseShaderSignatureBuilder);
    // One bank (set 0), a binding of it for each eye, of one element: the eye's uniform buffer.
    if (!signatureBuilder || kavoBeginShaderSignatureBindingBank(signatureBuilder.get(), 2) != KAVO_SUCCESS ||
        kavoAddShaderSignatureBindingBankElement(signatureBuilder.get(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER,
                                                 1) != KAVO_SUCCESS)
        return fail("no shader signature");
    owned<kavo_shader_signature> signature(kavoBuildShaderSignature(signatureBuilder.get()),
                                           kavoReleaseShaderSignature);
    if (!signature)
        return fail("no shader signature");

    const std::vector<vertex> vertices = sceneVertices(scene);
    owned<kavo_vertex_layout> layout(kavoCreateVertexLayout(device.get()), kavoReleaseVertexLayout);
    const uint32_t stride = sizeof(vertex);
    const kavo_vertex_attribute_description attributes[] = {
        {0, 0, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, offsetof(vertex, position), 0},
        {0, 1, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, offsetof(vertex, corner), 0},
        {0, 2, KAVO_TEXTURE_FORMAT_R32_FLOAT, offsetof(vertex, size), 0},
        {0, 3, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, offsetof(vertex, colour), 0},
    };
    owned<kavo_buffer> vertexBuffer(
        KavoSamples::makeBuffer(device.get(), KAVO_VERTEX_BUFFER, stride, vertices.data(),
                                vertices.size() * sizeof(vertex)),
        kavoReleaseBuffer);
    if (!layout || kavoAddVertexAttributeBindings(layout.get(), 1, &stride, 4, attributes) != KAVO_SUCCESS ||
        !vertexBuffer)
        return fail("no vertex input");
    owned<kavo_vertex_binding> vertexBinding(kavoCreateVertexBinding(device.get(), layout.get()),
                                             kavoReleaseVertexBinding);
    kavo_buffer* bound = vertexBuffer.get();
    if (!vertexBinding || kavoBindVertexBuffers(vertexBinding.get(), 1, &bound) != KAVO_SUCCESS)
        return fail("no vertex input");

    owned<kavo_pipeline_builder> pipelineBuilder(kavoCreatePipelineBuilder(device.get()),
                                                 kavoReleasePipelineBuilder);
    kavo_pipeline_builder* const builder = pipelineBuilder.get();
    const bool described = builder && kavoAttachShader(builder, vertexShader.get()) == KAVO_SUCCESS &&
                           kavoAttachShader(builder, fragmentShader.get()) == KAVO_SUCCESS &&
                           kavoSetPipelineShaderSignature(builder, signature.get()) == KAVO_SUCCESS &&
                           kavoSetVertexLayout(builder, layout.get()) == KAVO_SUCCESS &&
                           kavoSetPrimitiveType(builder, KAVO_TRIANGLES) == KAVO_SUCCESS &&
                           kavoSetRenderTargetCount(builder, 1) == KAVO_SUCCESS &&
                           kavoSetRenderTargetFormat(builder, 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM) == KAVO_SUCCESS &&
                           kavoSetDepthStencilFormat(builder, KAVO_TEXTURE_FORMAT_UNKNOWN) == KAVO_SUCCESS &&
                           kavoSetDepthState(builder, 0, 0, KAVO_ALWAYS) == KAVO_SUCCESS &&
                           kavoSetCullMode(builder, KAVO_CULL_MODE_NONE) == KAVO_SUCCESS;
    if (!described)
        return fail("the pipeline cannot be described");
    owned<kavo_pipeline_state> pipeline(kavoBuildPipelineState(builder), kavoReleasePipelineState);
    if (!pipeline) {
        std::string log(kavoGetPipelineBuildingLogLength(builder) + 1, '\0');
        kavoGetPipelineBuildingLog(builder, static_cast<uint32_t>(log.size()), &log[0]);
        std::fprintf(stderr, "kavo_vr_frame: the pipeline does not build:\n%s\n", log.c_str());
        return 1;
    }

    kavo_renderpass_color_attachment_description colourAttachment{};
    colourAttachment.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    colourAttachment.sample_count = 1;
    colourAttachment.begin_action = KAVO_ATTACHMENT_CLEAR;
    colourAttachment.clear_color = {0.0f, 0.0f, 0.0f, 1.0f};
    kavo_renderpass_description passDescription{};
    passDescription.color_attachment_count = 1;
    passDescription.color_attachments = &colourAttachment;
    owned<kavo_renderpass> pass(kavoCreateRenderPass(device.get(), &passDescription), kavoReleaseRenderPass);
    if (!pass)
        return fail("no render pass");

    // Per eye: its texture and framebuffer, and its view and projection from the headset's pose.
    const matrix headToWorld = fromInterface(head.device_to_absolute_tracking);
    owned<kavo_texture> textures[2] = {eyeTexture(device.get(), width, height),
                                       eyeTexture(device.get(), width, height)};
    owned<kavo_texture_view> views[2] = {{nullptr, kavoReleaseTextureView}, {nullptr, kavoReleaseTextureView}};
    owned<kavo_framebuffer> framebuffers[2] = {{nullptr, kavoReleaseFramebuffer}, {nullptr, kavoReleaseFramebuffer}};
    owned<kavo_buffer> uniforms[2] = {{nullptr, kavoReleaseBuffer}, {nullptr, kavoReleaseBuffer}};
    owned<kavo_shader_resource_binding> resources[2] = {{nullptr, kavoReleaseShaderResourceBinding},
                                                        {nullptr, kavoReleaseShaderResourceBinding}};
    for (kavo_vr_eye eye : {KAVO_VR_EYE_LEFT, KAVO_VR_EYE_RIGHT}) {
        kavo_float4x4 projection{};
        kavo_float4x4 eyeToHead{};
        if (!textures[eye] || kavoGetVRProjectionMatrix(vr.get(), eye, 0.1f, 30.0f, &projection) != KAVO_SUCCESS ||
            kavoGetVREyeToHeadTransformInto(vr.get(), eye, &eyeToHead) != KAVO_SUCCESS)
            return fail("an eye cannot be set up");
        const matrix view = inverseRigid(multiply(headToWorld, fromInterface(eyeToHead)));
        const matrix eyeProjection = fromInterface(projection);
        const eyeUniforms values{multiply(eyeProjection, view),
                                 {eyeProjection.m[0][0], float(width), float(height), 0.0f}};
        uniforms[eye].reset(
            KavoSamples::makeBuffer(device.get(), KAVO_UNIFORM_BUFFER, 0, &values, sizeof(values)));
        resources[eye].reset(kavoCreateShaderResourceBinding(signature.get(), 0));
        views[eye].reset(kavoGetOrCreateFullTextureView(textures[eye].get()));
        kavo_texture_view* colourViews[] = {views[eye].get()};
        framebuffers[eye].reset(kavoCreateFrameBuffer(device.get(), width, height, 1, colourViews, nullptr));
        if (!uniforms[eye] || !resources[eye] || !framebuffers[eye] ||
            kavoBindUniformBuffer(resources[eye].get(), 0, uniforms[eye].get()) != KAVO_SUCCESS)
            return fail("an eye cannot be set up");
    }

    // One command list draws both eyes, a render pass into each eye texture; after it each texture rests
    // in its main usage again. The VR submission goes on the same queue behind it, without a wait here.
    owned<kavo_command_allocator> allocator(
        kavoCreateCommandAllocator(device.get(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.get()),
        kavoReleaseCommandAllocator);
    owned<kavo_command_list> list(
        kavoCreateCommandList(device.get(), KAVO_COMMAND_LIST_TYPE_DIRECT, allocator.get(), nullptr),
        kavoReleaseCommandList);
    if (!list)
        return fail("no command list");
    bool recorded = true;
    for (int eye = 0; eye < 2 && recorded; ++eye)
        recorded = kavoBeginRenderPass(list.get(), pass.get(), framebuffers[eye].get(), 0) == KAVO_SUCCESS &&
                   kavoUsePipelineState(list.get(), pipeline.get()) == KAVO_SUCCESS &&
                   kavoSetShaderSignature(list.get(), signature.get()) == KAVO_SUCCESS &&
                   kavoUseShaderResources(list.get(), resources[eye].get()) == KAVO_SUCCESS &&
                   kavoUseVertexBinding(list.get(), vertexBinding.get()) == KAVO_SUCCESS &&
                   kavoDrawArrays(list.get(), static_cast<uint32_t>(vertices.size()), 1, 0, 0) == KAVO_SUCCESS &&
                   kavoEndRenderPass(list.get()) == KAVO_SUCCESS;
    if (!recorded || kavoCloseCommandList(list.get()) != KAVO_SUCCESS ||
        kavoAddCommandList(queue.get(), list.get()) != KAVO_SUCCESS)
        return fail("the eye images cannot be drawn");
    const kavo_error_code submitted = kavoSubmitVREyeRenderTargets(vr.get(), textures[0].get(), textures[1].get());
    // The list and what it uses must outlive its run on the GPU, whatever the compositor answered.
    if (kavoFinishQueueExecution(queue.get()) != KAVO_SUCCESS)
        return fail("the queue does not finish");
    if (submitted != KAVO_SUCCESS)
        return fail("the compositor does not take the eye images");

    for (vr::Eye eye : {vr::Eye_Left, vr::Eye_Right}) {
        const KavoPlatform::SimulatedHeadset::ReceivedImage received =
            KavoPlatform::SimulatedHeadset::receivedImage(eye);
        if (!received.received || received.texels.size() != size_t{width} * height * 4)
            return fail("the compositor received no image");
        // The floor is in front of both eyes: some of its light squares must have been drawn.
        const uint8_t light[4] = {0xB0, 0xB0, 0xB0, 0xFF};
        bool floorDrawn = false;
        for (size_t texel = 0; texel < received.texels.size() && !floorDrawn; texel += 4)
            floorDrawn = std::memcmp(&received.texels[texel], light, 4) == 0;
        if (!floorDrawn)
            return fail("the compositor received an image without the floor");
        if (!KavoSamples::writePng(outputs[eye], received.texels, width, height, true))
            return fail("cannot write the PNG file");
        std::printf("wrote %s (%u x %u)\n", outputs[eye].c_str(), width, height);
    }
    return 0;
}
