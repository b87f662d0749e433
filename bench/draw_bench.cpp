// The CPU cost of a frame of 10,000 small draws through a command list (record, submit, finish) against
// the same GL calls issued directly on the GL thread, measured in the same run. Prints both and their
// ratio.
#include "device.hpp"
#include "framebuffer.hpp"
#include "pipeline_state.hpp"
#include "vertex_binding.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr uint32_t drawsPerFrame = 10000;

const char* const vertexSource = R"(#version 450
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";
const char* const fragmentSource = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.0, 1.0); }
)";

template <typename T> kavo::ref<T> adopt(typename T::handle_type* handle)
{
    return kavo::ref<T>(kavo::recordOf(handle));
}

// A device with a one-pixel triangle, a pipeline and a small framebuffer, shared by both benchmarks.
struct scene {
    scene()
    {
        kavo_platform* platform = nullptr;
        kavoGetPlatforms(1, &platform, nullptr);
        device = adopt<kavo::device>(kavoOpenDevice(platform, nullptr));
        queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        auto compiler = adopt<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompilerForDevice(device.handle()));
        auto shader = [&](kavo_shader_stage stage, const char* source) {
            kavoSetOfflineShaderCompilerSource(compiler.handle(), KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source, -1);
            kavoCompileOfflineShader(compiler.handle(), KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr);
            return adopt<kavo::shader>(kavoGetOfflineShaderCompilerResultAsShader(compiler.handle()));
        };
        auto vertexShader = shader(KAVO_VERTEX_SHADER, vertexSource);
        auto fragmentShader = shader(KAVO_FRAGMENT_SHADER, fragmentSource);
        auto signatureBuilder = adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        auto signature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(signatureBuilder.handle()));

        layout = adopt<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
        const uint32_t stride = 8;
        const kavo_vertex_attribute_description position{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0};
        kavoAddVertexAttributeBindings(layout.handle(), 1, &stride, 1, &position);
        const float triangle[] = {-1, -1, -0.99f, -1, -1, -0.99f};
        kavo_buffer_description description{};
        description.size = sizeof(triangle);
        description.usage_modes = description.main_usage_mode = KAVO_VERTEX_BUFFER;
        description.stride = stride;
        vertices = adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, triangle));
        binding = adopt<kavo::vertex_binding>(kavoCreateVertexBinding(device.handle(), layout.handle()));
        kavo_buffer* bound = vertices.handle();
        kavoBindVertexBuffers(binding.handle(), 1, &bound);

        auto builder = adopt<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
        kavoAttachShader(builder.handle(), vertexShader.handle());
        kavoAttachShader(builder.handle(), fragmentShader.handle());
        kavoSetPipelineShaderSignature(builder.handle(), signature.handle());
        kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES);
        kavoSetRenderTargetFormat(builder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
        pipeline = adopt<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));

        kavo_texture_description target{};
        target.type = KAVO_TEXTURE_KIND_2D;
        target.width = target.height = 64;
        target.depth = target.layers = target.miplevels = 1;
        target.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        target.usage_modes = target.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
        texture = adopt<kavo::texture>(kavoCreateTexture(device.handle(), &target));
        view = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
        kavo_texture_view* views[] = {view.handle()};
        framebuffer = adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 64, 64, 1, views, nullptr));
        kavo_renderpass_color_attachment_description keep{};
        keep.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        keep.sample_count = 1;
        kavo_renderpass_description pass{};
        pass.color_attachment_count = 1;
        pass.color_attachments = &keep;
        renderpass = adopt<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &pass));
        ready = device && pipeline && framebuffer && renderpass && binding;
    }

    bool ready = false;
    kavo::ref<kavo::device> device;
    kavo::ref<kavo::command_queue> queue;
    kavo::ref<kavo::vertex_layout> layout;
    kavo::ref<kavo::buffer> vertices;
    kavo::ref<kavo::vertex_binding> binding;
    kavo::ref<kavo::pipeline_state> pipeline;
    kavo::ref<kavo::texture> texture;
    kavo::ref<kavo::texture_view> view;
    kavo::ref<kavo::framebuffer> framebuffer;
    kavo::ref<kavo::renderpass> renderpass;
};

scene& theScene()
{
    static scene instance;
    return instance;
}

void BaselineDirectGLFrame(benchmark::State& state)
{
    scene& s = theScene();
    if (!s.ready) {
        state.SkipWithError("the scene cannot be set up");
        return;
    }
    auto* device = s.device.as<KavoGL::GLDevice>();
    for (auto _ : state) {
        device->onMainContextBlocking([&] {
            s.framebuffer.as<KavoGL::GLFramebuffer>()->bind(GL_FRAMEBUFFER);
            glViewport(0, 0, 64, 64);
            glScissor(0, 0, 64, 64);
            s.pipeline.as<KavoGL::GLPipelineState>()->activate();
            s.binding.as<KavoGL::GLVertexBinding>()->activate();
            for (uint32_t i = 0; i < drawsPerFrame; ++i)
                device->gl.glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
            device->gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            device->mainContext->finish();
        });
    }
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(BaselineDirectGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void CommandListFrame(benchmark::State& state)
{
    scene& s = theScene();
    if (!s.ready) {
        state.SkipWithError("the scene cannot be set up");
        return;
    }
    for (auto _ : state) {
        auto list = adopt<kavo::command_list>(
            kavoCreateCommandList(s.device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr));
        kavoBeginRenderPass(list.handle(), s.renderpass.handle(), s.framebuffer.handle(), 0);
        kavoUsePipelineState(list.handle(), s.pipeline.handle());
        kavoUseVertexBinding(list.handle(), s.binding.handle());
        for (uint32_t i = 0; i < drawsPerFrame; ++i)
            kavoDrawArrays(list.handle(), 3, 1, 0, 0);
        kavoEndRenderPass(list.handle());
        kavoCloseCommandList(list.handle());
        kavoAddCommandList(s.queue.handle(), list.handle());
        kavoFinishQueueExecution(s.queue.handle());
    }
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(CommandListFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, and the ratio of each benchmark to the baseline of the same run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const
    {
        auto baseline = times_.find("BaselineDirectGLFrame/real_time");
        auto measured = times_.find("CommandListFrame/real_time");
        if (baseline == times_.end() || measured == times_.end() || baseline->second <= 0)
            return;
        std::printf("command-list frame / direct GL frame: %.3f (%.2f ms / %.2f ms for %u draws)\n",
                    measured->second / baseline->second, measured->second, baseline->second, drawsPerFrame);
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
