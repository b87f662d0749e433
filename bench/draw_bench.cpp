// The cost of frames of 10,000 small draws through command lists against the same GL calls issued
// directly on the GL thread, measured in the same run: a single frame (record, submit, finish against
// issue and finish), frames in a render loop with two in flight on both sides, and state-tracker frames,
// with and without pipeline switches (against a command list, and against raw GL toggling the same
// state). Prints the times and the ratios.
#include "allocator_settings.hpp"
#include "draw_scene.hpp"
#include "framebuffer.hpp"
#include "pipeline_state.hpp"
#include "ratio_reporter.hpp"
#include "vertex_binding.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

namespace {

using namespace KavoBench;

// Whether the scene could be set up; the benchmark is skipped when not.
bool sceneIsReady(benchmark::State& state)
{
    if (theScene().ready)
        return true;
    state.SkipWithError("the scene cannot be set up");
    return false;
}

// GL thread: what a direct GL frame binds before its draws, as a command list's render pass, pipeline
// and vertex binding do.
void beginDirectFrame(scene& s)
{
    s.framebuffer.as<KavoGL::GLFramebuffer>()->bind(GL_FRAMEBUFFER);
    glViewport(0, 0, 64, 64);
    glScissor(0, 0, 64, 64);
    s.pipeline.as<KavoGL::GLPipelineState>()->activate();
    s.binding.as<KavoGL::GLVertexBinding>()->activate();
}

void BaselineDirectGLFrame(benchmark::State& state)
{
    if (!sceneIsReady(state))
        return;
    scene& s = theScene();
    auto* device = s.device.as<KavoGL::GLDevice>();
    const double glStart = glThreadCpuMilliseconds(device);
    for (auto _ : state) {
        device->onMainContextBlocking([&] {
            beginDirectFrame(s);
            for (uint32_t i = 0; i < drawsPerFrame; ++i)
                device->gl().glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
            device->gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
            device->mainContext()->finish();
        });
    }
    reportGLThreadTime(state, device, glStart);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(BaselineDirectGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The state tracker's blend-switching frame as an application would issue it straight to GL: one
// program, blending toggled every few draws by raw calls.
void BaselineDirectGLBlendSwitchFrame(benchmark::State& state, uint32_t changeEvery)
{
    if (!sceneIsReady(state))
        return;
    scene& s = theScene();
    auto* device = s.device.as<KavoGL::GLDevice>();
    const double glStart = glThreadCpuMilliseconds(device);
    for (auto _ : state) {
        device->onMainContextBlocking([&] {
            beginDirectFrame(s);
            for (uint32_t i = 0; i < drawsPerFrame; ++i) {
                if (i % changeEvery == 0) {
                    if ((i / changeEvery) % 2) {
                        glEnable(GL_BLEND);
                        glBlendFunc(GL_ONE, GL_ZERO);
                    } else {
                        glDisable(GL_BLEND);
                    }
                }
                device->gl().glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
            }
            glDisable(GL_BLEND);
            device->gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
            device->mainContext()->finish();
        });
        // The library's record of GL state does not know these raw calls.
        device->onMainContextBlocking([&] { device->appliedState().invalidate(); });
    }
    reportGLThreadTime(state, device, glStart);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK_CAPTURE(BaselineDirectGLBlendSwitchFrame, ChangeEvery10, 10u)->Unit(benchmark::kMillisecond)->UseRealTime();

void CommandListFrame(benchmark::State& state)
{
    if (!sceneIsReady(state))
        return;
    scene& s = theScene();
    const double glStart = glThreadCpuMilliseconds(s.device.as<KavoGL::GLDevice>());
    for (auto _ : state) {
        auto list = kavo::adoptHandle<kavo::command_list>(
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
    reportGLThreadTime(state, s.device.as<KavoGL::GLDevice>(), glStart);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(CommandListFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames in a render loop with two frames in flight, each of the 10,000 draws.
constexpr uint32_t framesInFlight = 2;

// Direct GL: each frame waits for the sync object of the frame two before it, issues its draws and puts
// a sync object of its own behind them. The GL thread issues frame after frame, as an application's
// render thread would, with no glFinish: its issuing overlaps the rasterisation of earlier frames.
void BaselineDirectGLPipelinedFrames(benchmark::State& state)
{
    if (!sceneIsReady(state))
        return;
    scene& s = theScene();
    auto* device = s.device.as<KavoGL::GLDevice>();
    const KavoGL::GLExtensionFunctions& gl = device->gl();
    GLsync syncs[framesInFlight] = {};
    uint64_t frame = 0;
    const double glStart = glThreadCpuMilliseconds(device);
    for (auto _ : state) {
        GLsync& sync = syncs[frame++ % framesInFlight];
        device->onMainContextBlocking([&] {
            if (sync) {
                gl.glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
                gl.glDeleteSync(sync);
            }
            beginDirectFrame(s);
            for (uint32_t i = 0; i < drawsPerFrame; ++i)
                gl.glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 3, 1, 0);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            sync = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            glFlush();
        });
    }
    device->onMainContextBlocking([&] {
        for (GLsync& sync : syncs)
            if (sync)
                gl.glDeleteSync(sync);
        device->mainContext()->finish();
    });
    reportGLThreadTime(state, device, glStart);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(BaselineDirectGLPipelinedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Command lists: frame n is recorded while the GL thread replays frame n - 1. Before frame n is added,
// a fence marks the end of frame n - 1 (signalling waits for the GL thread to have replayed it), and
// the queue waits for the fence at the end of frame n - 2, so that two frames are in flight.
void CommandListPipelinedFrames(benchmark::State& state)
{
    if (!sceneIsReady(state))
        return;
    scene& s = theScene();
    kavo_command_queue* queue = s.queue.handle();
    kavo::ref<kavo::command_allocator> allocators[framesInFlight];
    kavo::ref<kavo::command_list> lists[framesInFlight];
    kavo::ref<kavo::fence> fences[framesInFlight];   // fence i: the end of the last frame recorded in list i
    for (uint32_t i = 0; i < framesInFlight; ++i) {
        allocators[i] = kavo::adoptHandle<kavo::command_allocator>(
            kavoCreateCommandAllocator(s.device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue));
        lists[i] = kavo::adoptHandle<kavo::command_list>(
            kavoCreateCommandList(s.device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, allocators[i].handle(), nullptr));
        fences[i] = kavo::adoptHandle<kavo::fence>(kavoCreateFence(s.device.handle()));
        if (!lists[i] || !fences[i]) {
            state.SkipWithError("no command list or fence");
            return;
        }
        kavoCloseCommandList(lists[i].handle());
    }
    uint64_t frame = 0;
    bool failed = false;
    const double glStart = glThreadCpuMilliseconds(s.device.as<KavoGL::GLDevice>());
    for (auto _ : state) {
        const uint64_t slot = frame % framesInFlight;
        kavo_command_list* list = lists[slot].handle();
        failed |= kavoResetCommandList(list, allocators[slot].handle(), nullptr) != KAVO_SUCCESS;
        kavoBeginRenderPass(list, s.renderpass.handle(), s.framebuffer.handle(), 0);
        kavoUsePipelineState(list, s.pipeline.handle());
        kavoUseVertexBinding(list, s.binding.handle());
        for (uint32_t i = 0; i < drawsPerFrame; ++i)
            kavoDrawArrays(list, 3, 1, 0, 0);
        kavoEndRenderPass(list);
        failed |= kavoCloseCommandList(list) != KAVO_SUCCESS;
        if (frame > 0)
            failed |= kavoSignalFence(queue, fences[1 - slot].handle()) != KAVO_SUCCESS;
        failed |= kavoWaitFence(queue, fences[slot].handle()) != KAVO_SUCCESS;
        failed |= kavoAddCommandList(queue, list) != KAVO_SUCCESS;
        ++frame;
    }
    kavoFinishQueueExecution(queue);
    if (failed)
        state.SkipWithError("a call of the render loop failed");
    reportGLThreadTime(state, s.device.as<KavoGL::GLDevice>(), glStart);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(CommandListPipelinedFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame through a state tracker: with no state change between the draws, or with the blend
// state switched every few draws, so that the tracker looks its two pipelines up in the cache.
void StateTrackerFrame(benchmark::State& state, uint32_t changeEvery)
{
    if (!sceneIsReady(state))
        return;
    scene& s = theScene();
    auto cache = kavo::adoptHandle<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(s.device.handle(), s.queue.handle()));
    auto tracker = kavo::adoptHandle<kavo::state_tracker>(
        kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, s.queue.handle()));
    kavo_state_tracker* t = tracker.handle();
    const double glStart = glThreadCpuMilliseconds(s.device.as<KavoGL::GLDevice>());
    for (auto _ : state) {
        kavoStateTrackerBeginRecordingCommands(t);
        kavoStateTrackerBeginRenderPass(t, s.renderpass.handle(), s.framebuffer.handle(), 0);
        kavoStateTrackerSetShaderSignature(t, s.signature.handle());
        kavoStateTrackerSetVertexStage(t, s.vertexShader.handle(), "main");
        kavoStateTrackerSetFragmentStage(t, s.fragmentShader.handle(), "main");
        kavoStateTrackerSetVertexLayout(t, s.layout.handle());
        kavoStateTrackerSetPrimitiveType(t, KAVO_TRIANGLES);
        kavoStateTrackerUseVertexBinding(t, s.binding.handle());
        for (uint32_t i = 0; i < drawsPerFrame; ++i) {
            if (changeEvery != 0 && i % changeEvery == 0)
                kavoStateTrackerSetBlendState(t, 1, (i / changeEvery) % 2);
            kavoStateTrackerDrawArrays(t, 3, 1, 0, 0);
        }
        kavoStateTrackerEndRenderPass(t);
        kavoStateTrackerEndRecordingAndFlushCommands(t);
        kavoFinishQueueExecution(s.queue.handle());
    }
    reportGLThreadTime(state, s.device.as<KavoGL::GLDevice>(), glStart);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK_CAPTURE(StateTrackerFrame, NoChange, 0u)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StateTrackerFrame, ChangeEvery10, 10u)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    KavoBench::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    KavoBench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string note = "ms for " + std::to_string(KavoBench::drawsPerFrame) + " draws";
    const std::pair<const char*, const char*> ratios[] = {
        {"CommandListFrame/real_time", "BaselineDirectGLFrame/real_time"},
        {"CommandListPipelinedFrames/real_time", "BaselineDirectGLPipelinedFrames/real_time"},
        {"StateTrackerFrame/NoChange/real_time", "CommandListFrame/real_time"},
        {"StateTrackerFrame/ChangeEvery10/real_time", "CommandListFrame/real_time"},
        {"StateTrackerFrame/ChangeEvery10/real_time", "BaselineDirectGLBlendSwitchFrame/ChangeEvery10/real_time"},
    };
    for (auto [measured, baseline] : ratios)
        reporter.printRatio(measured, baseline, note);
    benchmark::Shutdown();
    return 0;
}
