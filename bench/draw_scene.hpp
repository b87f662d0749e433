// The scene the draw benchmarks share: a device with a one-pixel triangle, a pipeline, the shaders and
// signature it was built from, and a small framebuffer with a render pass that keeps its contents.
#pragma once

#include "device.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

namespace KavoBench {

// Also the item count per iteration and the number in the printed note, so changing it keeps the
// per-item rates right but makes the milliseconds incomparable with earlier runs.
constexpr uint32_t drawsPerFrame = 10000;

// Passes the position through untouched, so vertex data must already be in clip space. Location 0
// has to agree with the attribute described in the constructor.
inline const char* const vertexSource = R"(#version 450
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
inline const char* const fragmentSource = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.0, 1.0); }
)";

// A device with a one-pixel triangle, a pipeline and a small framebuffer, shared by both benchmarks.
struct scene {
    // Builds the objects in dependency order: device, shaders, vertex input, pipeline, then
    // target. Single steps are not checked where they happen; the outcome is collected in `ready`
    // at the end, and a benchmark must test that before it uses a handle.
    scene()
    {
        kavo_platform* platform = nullptr;
        kavoGetPlatforms(1, &platform, nullptr);
        device = kavo::adoptHandle<kavo::device>(kavoOpenDevice(platform, nullptr));
        queue = kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        auto compiler = kavo::adoptHandle<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompilerForDevice(device.handle()));
        // One compiler serves both stages, so each call has to set the source, compile and fetch
        // the result before the next call replaces the source.
        auto shader = [&](kavo_shader_stage stage, const char* source) {
            kavoSetOfflineShaderCompilerSource(compiler.handle(), KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source, -1);
            kavoCompileOfflineShader(compiler.handle(), KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr);
            return kavo::adoptHandle<kavo::shader>(kavoGetOfflineShaderCompilerResultAsShader(compiler.handle()));
        };
        vertexShader = shader(KAVO_VERTEX_SHADER, vertexSource);
        fragmentShader = shader(KAVO_FRAGMENT_SHADER, fragmentSource);
        // The two shaders declare no uniforms, textures or buffers, so the signature is built
        // without adding anything to the builder.
        auto signatureBuilder = kavo::adoptHandle<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        signature = kavo::adoptHandle<kavo::shader_signature>(kavoBuildShaderSignature(signatureBuilder.handle()));

        layout = kavo::adoptHandle<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
        // Two 4-byte floats per vertex, matching the R32G32 format and the shader's vec2. The
        // three vertices below take 3 × 8 = 24 bytes, which is sizeof(triangle).
        const uint32_t stride = 8;
        const kavo_vertex_attribute_description position{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0};
        kavoAddVertexAttributeBindings(layout.handle(), 1, &stride, 1, &position);
        // Each leg is 0.01 long in clip space, which is 0.01 × 32 = 0.32 of a pixel on the
        // 64-pixel target. Fill work is negligible, and the time measured is that of issuing
        // draws.
        const float triangle[] = {-1, -1, -0.99f, -1, -1, -0.99f};
        kavo_buffer_description description{};
        description.size = sizeof(triangle);
        description.usage_modes = description.main_usage_mode = KAVO_VERTEX_BUFFER;
        description.stride = stride;
        vertices = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, triangle));
        binding = kavo::adoptHandle<kavo::vertex_binding>(kavoCreateVertexBinding(device.handle(), layout.handle()));
        kavo_buffer* bound = vertices.handle();
        kavoBindVertexBuffers(binding.handle(), 1, &bound);

        auto builder = kavo::adoptHandle<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
        kavoAttachShader(builder.handle(), vertexShader.handle());
        kavoAttachShader(builder.handle(), fragmentShader.handle());
        kavoSetPipelineShaderSignature(builder.handle(), signature.handle());
        kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES);
        // The same format appears in the target texture and in the render pass attachment below;
        // change all three together.
        kavoSetRenderTargetFormat(builder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
        pipeline = kavo::adoptHandle<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));

        // The 64 × 64 size is repeated in the framebuffer call below, and the direct GL frames set
        // their viewport and scissor to the same numbers.
        kavo_texture_description target{};
        target.type = KAVO_TEXTURE_KIND_2D;
        target.width = target.height = 64;
        target.depth = target.layers = target.miplevels = 1;
        target.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        target.usage_modes = target.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
        texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &target));
        view = kavo::adoptHandle<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
        kavo_texture_view* views[] = {view.handle()};
        framebuffer = kavo::adoptHandle<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 64, 64, 1, views, nullptr));
        kavo_renderpass_color_attachment_description keep{};
        keep.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        keep.sample_count = 1;
        kavo_renderpass_description pass{};
        pass.color_attachment_count = 1;
        pass.color_attachments = &keep;
        renderpass = kavo::adoptHandle<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &pass));
        ready = device && pipeline && framebuffer && renderpass && binding;
    }

    // Stays false until the last statement of the constructor.
    bool ready = false;
    // Members are destroyed in reverse order of declaration, so this reference to the device is
    // released after those to the objects made from it.
    kavo::ref<kavo::device> device;
    kavo::ref<kavo::command_queue> queue;
    kavo::ref<kavo::shader> vertexShader;
    kavo::ref<kavo::shader> fragmentShader;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::vertex_layout> layout;
    kavo::ref<kavo::buffer> vertices;
    kavo::ref<kavo::vertex_binding> binding;
    kavo::ref<kavo::pipeline_state> pipeline;
    kavo::ref<kavo::texture> texture;
    kavo::ref<kavo::texture_view> view;
    kavo::ref<kavo::framebuffer> framebuffer;
    kavo::ref<kavo::renderpass> renderpass;
};

// The CPU time the device's GL thread has used so far, in milliseconds.
inline double glThreadCpuMilliseconds(KavoGL::GLDevice* device)
{
    // The clock reads the CPU time of the thread that calls it, so the call has to run on the GL
    // thread. Capturing `time` by reference is sound because the caller blocks until it is filled.
    // A reading of 2 s and 500,000,000 ns gives 2000 + 500 = 2500 ms.
    timespec time{};
    device->onMainContextBlocking([&] { clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time); });
    return double(time.tv_sec) * 1e3 + double(time.tv_nsec) * 1e-6;
}

// Reports the GL thread's CPU time per iteration since `start` as the counter "gl_cpu_ms", beside the
// real time: the part of a frame that the GL thread spent issuing or replaying it.
inline void reportGLThreadTime(benchmark::State& state, KavoGL::GLDevice* device, double start)
{
    // Without iterations there is nothing to divide by, and the counter is left out. With a start
    // of 100 ms, a reading of 700 ms now and 200 iterations, it shows 3 ms.
    if (state.iterations() > 0)
        state.counters["gl_cpu_ms"] = (glThreadCpuMilliseconds(device) - start) / double(state.iterations());
}

inline scene& theScene()
{
    // Built on the first call and kept until the process exits, so repeated runs of a benchmark
    // share one device. Call this before the timed loop, or the first run pays for the setup.
    static scene instance;
    return instance;
}

} // namespace KavoBench
