// What recording and submitting a Vulkan command list costs over the Vulkan calls it stands for, on the
// same device, queue, render pass, framebuffer and pipeline:
// - 10,000 draws with unchanged state recorded through the C interface (reset, pass, pipeline, viewport
//   and scissor, the draws, close) against the same raw recording ending in vkCmdDraw;
// - the same with a 16-byte push constant before each draw, against vkCmdPushConstants and vkCmdDraw;
// - the draws' frame recorded, submitted, a fence signalled behind it and waited for, against the raw
//   recording submitted with a fence, the fence waited for and reset.
#include "allocator_settings.hpp"
#include "command_queue.hpp"
#include "device.hpp"
#include "framebuffer.hpp"
#include "pipeline_state.hpp"
#include "ratio_reporter.hpp"
#include "renderpass.hpp"
#include "shader_signature.hpp"
#include "vulkan_bench_device.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>

namespace {

// Records one and the same frame in two ways, by raw Vulkan calls in raw_commands and through the
// C interface in listed_commands, and times them with and without submission. Both take their
// pass, framebuffer, pipeline and queue from the scene that theScene builds on first use, so a
// ratio compares the recording paths and not the objects. A benchmark first asks sceneIsReady,
// then makes its recorder, then enters the timed loop. The recorders point into the scene and must
// not outlive it, and main empties the scene before the device is released.
constexpr uint32_t drawsPerFrame = 10000;
constexpr uint32_t targetSize = 64;
// Four 32-bit constants. The signature, the fragment shader's vec4 and the tint struct must all
// agree with this size.
constexpr uint32_t pushConstantBytes = 16;

using KavoBench::adopt;
using KavoBench::benchDevice;
using KavoBench::compileGlsl;
using KavoBench::vk;

// A 64x64 RGBA8 target resting in colour-attachment usage (so that passes over it move nothing), a pass
// that keeps its contents, and a pipeline of a small triangle tinted by 16 bytes of push constants.
struct scene {
    kavo::ref<kavo::texture> colour;
    kavo::ref<kavo::texture_view> view;
    kavo::ref<kavo::framebuffer> framebuffer;
    kavo::ref<kavo::renderpass> pass;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::pipeline_state> pipeline;
    kavo::ref<kavo::command_queue> queue;

    // Tests the end products only, because a failed earlier step leaves one of them empty: without
    // a texture there is no framebuffer, and without a shader neither pipeline nor queue is set.
    bool ready() const { return framebuffer && pass && pipeline && queue; }
};

// Built once, by the first caller, and shared from then on. A step that fails returns the scene
// half made, and it stays so for the rest of the run, so callers check ready() before using it.
// The device must be open by then.
scene& theScene()
{
    static scene s = [] {
        scene made;
        kavo_device* device = benchDevice();
        kavo_texture_description description{};
        description.type = KAVO_TEXTURE_KIND_2D;
        description.width = description.height = targetSize;
        description.depth = description.layers = description.miplevels = 1;
        description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        description.usage_modes = description.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
        description.sample_count = 1;
        made.colour = adopt<kavo::texture>(kavoCreateTexture(device, &description));
        if (!made.colour)
            return made;
        made.view = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(made.colour.handle()));
        kavo_texture_view* views[] = {made.view.handle()};
        made.framebuffer =
            adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device, targetSize, targetSize, 1, views, nullptr));
        kavo_renderpass_color_attachment_description attachment{};
        attachment.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        attachment.sample_count = 1;
        attachment.begin_action = KAVO_ATTACHMENT_KEEP;
        kavo_renderpass_description passDescription{};
        passDescription.color_attachment_count = 1;
        passDescription.color_attachments = &attachment;
        made.pass = adopt<kavo::renderpass>(kavoCreateRenderPass(device, &passDescription));

        kavo::ref<kavo::shader_signature_builder> signatureBuilder =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device));
        // Adds 16 / 4 = 4 constants, one for each float of the tint.
        for (uint32_t i = 0; i < pushConstantBytes / 4; ++i)
            kavoAddShaderSignatureBindingConstant(signatureBuilder.handle());
        made.signature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(signatureBuilder.handle()));
        // The corners come from gl_VertexIndex, so the draws need no vertex buffer. The triangle
        // spans 0.2 of the 2 units of clip space, about 6.4 of the target's 64 pixels each way,
        // which keeps the GPU's share of a frame small.
        kavo::ref<kavo::shader> vertex = compileGlsl(KAVO_VERTEX_SHADER, R"(#version 450
void main()
{
    const vec2 corners[3] = vec2[](vec2(-0.1, -0.1), vec2(0.1, -0.1), vec2(0.0, 0.1));
    gl_Position = vec4(corners[gl_VertexIndex], 0.0, 1.0);
})");
        kavo::ref<kavo::shader> fragment = compileGlsl(KAVO_FRAGMENT_SHADER, R"(#version 450
layout(push_constant) uniform Constants { vec4 tint; } constants;
layout(location = 0) out vec4 colour;
void main() { colour = constants.tint; })");
        kavo::ref<kavo::pipeline_builder> builder = adopt<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device));
        // Stops before the builder is used with a missing part. The pipeline and queue are then
        // still empty, which ready() reports.
        if (!made.signature || !vertex || !fragment || !builder)
            return made;
        kavoAttachShader(builder.handle(), vertex.handle());
        kavoAttachShader(builder.handle(), fragment.handle());
        kavoSetPipelineShaderSignature(builder.handle(), made.signature.handle());
        kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES);
        // Must match the format of the pass's colour attachment, or the pipeline could not be used
        // inside that pass.
        kavoSetRenderTargetFormat(builder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
        kavoSetDepthStencilFormat(builder.handle(), KAVO_TEXTURE_FORMAT_UNKNOWN);   // the pass has none
        made.pipeline = adopt<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
        made.queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device));
        return made;
    }();
    return s;
}

// The tint of draw i: each draw pushes constants of its own.
struct tint {
    // Pushed as raw bytes: four floats fill exactly pushConstantBytes.
    float rgba[4];
};
tint tintOf(uint32_t i)
{
    // Red steps through sevenths, so neighbouring draws differ: draw 10 gives 10 % 7 = 3 and 3 / 7
    // ≈ 0.43. Both recorders call this function, so its cost falls on both sides of the ratio.
    return {{float(i % 7) / 7.0f, 0.5f, 1.0f, 1.0f}};
}

// The first benchmark to call this pays for building the scene, outside its timed loop. On failure
// the benchmark is marked as skipped and the caller must return without entering the loop.
bool sceneIsReady(benchmark::State& state)
{
    if (theScene().ready())
        return true;
    state.SkipWithError("the scene cannot be set up");
    return false;
}

// The baseline's own pool (resettable buffers, as a command allocator's) and command buffer, and a fence,
// on the device's default queue.
class raw_commands {
public:
    // Dereferences the scene's queue, so the scene must be ready before this object is made.
    raw_commands() : device_(vk().device), queue_(*theScene().queue.as<KavoVulkan::KVkCommandQueue>())
    {
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Without this flag record could not reset the command buffer on its own.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = queue_.queueFamilyIndex;
        vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_);
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = pool_;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(device_, &allocateInfo, &commands_);
        VkFenceCreateInfo fenceInfo{};
        // No signalled flag is set, so the fence starts unsignalled, as the first submission
        // requires.
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        vkCreateFence(device_, &fenceInfo, nullptr, &fence_);
    }
    ~raw_commands()
    {
        // Vulkan forbids destroying these while the GPU uses them; submitAndWait returns only
        // after the fence, so no submission is pending here. The command buffer goes with its
        // pool.
        vkDestroyFence(device_, fence_, nullptr);
        vkDestroyCommandPool(device_, pool_, nullptr);
    }
    // A copy would hold the same handles and destroy them a second time.
    raw_commands(const raw_commands&) = delete;
    raw_commands& operator=(const raw_commands&) = delete;

    // The frame: the pass over the framebuffer, the pipeline, viewport and scissor, and the draws, each
    // with its push constants first when `pushConstants`.
    void record(bool pushConstants)
    {
        const scene& s = theScene();
        // Valid only while the buffer is not pending on the queue, so a submitted frame has to be
        // waited for before the next record.
        vkResetCommandBuffer(commands_, 0);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands_, &beginInfo);
        VkRenderPassBeginInfo passInfo{};
        passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        passInfo.renderPass = s.pass.as<KavoVulkan::KVkRenderPass>()->handle();
        passInfo.framebuffer = s.framebuffer.as<KavoVulkan::KVkFramebuffer>()->handle();
        // The offset stays zero, so the area covers the whole target. No clear values are given,
        // as the pass keeps what the attachment holds.
        passInfo.renderArea.extent = {targetSize, targetSize};
        vkCmdBeginRenderPass(commands_, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipeline.as<KavoVulkan::KVkPipelineState>()->handle());
        const VkViewport viewport{0, 0, float(targetSize), float(targetSize), 0, 1};
        vkCmdSetViewport(commands_, 0, 1, &viewport);
        const VkRect2D scissor{{0, 0}, {targetSize, targetSize}};
        vkCmdSetScissor(commands_, 0, 1, &scissor);
        // The pipeline was built from this same signature, so constants pushed with its layout
        // reach the pipeline's shader.
        const VkPipelineLayout layout = s.signature.as<KavoVulkan::KVkShaderSignature>()->layout();
        for (uint32_t i = 0; i < drawsPerFrame; ++i) {
            if (pushConstants) {
                const tint t = tintOf(i);
                // Vulkan copies the values into the command buffer during the call, so the local
                // tint may go out of scope at once.
                vkCmdPushConstants(commands_, layout, 0x7FFFFFFF, 0, pushConstantBytes, t.rgba);
            }
            vkCmdDraw(commands_, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(commands_);
        vkEndCommandBuffer(commands_);
    }

    // Expects a finished recording. It blocks until the GPU is done, which is what lets record
    // reset the buffer next, and leaves the fence unsignalled for the following submission.
    void submitAndWait()
    {
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commands_;
        vkQueueSubmit(queue_.queue, 1, &submitInfo, fence_);
        vkWaitForFences(device_, 1, &fence_, VK_TRUE, std::numeric_limits<uint64_t>::max());
        vkResetFences(device_, 1, &fence_);
    }

private:
    VkDevice device_;
    // Owned by the scene, not by this object.
    KavoVulkan::KVkCommandQueue& queue_;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
};

// The Kavo side: a command allocator, a list made from it and a fence, all through the C interface.
class listed_commands {
public:
    listed_commands()
    {
        const scene& s = theScene();
        allocator_ = adopt<kavo::command_allocator>(
            kavoCreateCommandAllocator(benchDevice(), KAVO_COMMAND_LIST_TYPE_DIRECT, s.queue.handle()));
        list_ = adopt<kavo::command_list>(
            kavoCreateCommandList(benchDevice(), KAVO_COMMAND_LIST_TYPE_DIRECT, allocator_.handle(), nullptr));
        fence_ = adopt<kavo::fence>(kavoCreateFence(benchDevice()));
        // The list is closed here because record starts with a reset and ends with a close, so
        // each round finds it in the same state. The tests before it keep the close from being
        // called on an empty list.
        ready_ = list_ && fence_ && kavoCloseCommandList(list_.handle()) == KAVO_SUCCESS;
    }

    bool ready() const { return ready_; }

    // The same frame as raw_commands::record, through the list; false when a call fails.
    bool record(bool pushConstants)
    {
        const scene& s = theScene();
        kavo_command_list* list = list_.handle();
        // The chain stops at the first call that fails. The signature is set before the loop
        // because the push constants go through it.
        bool recorded = kavoResetCommandList(list, allocator_.handle(), nullptr) == KAVO_SUCCESS &&
                        kavoBeginRenderPass(list, s.pass.handle(), s.framebuffer.handle(), 0) == KAVO_SUCCESS &&
                        kavoUsePipelineState(list, s.pipeline.handle()) == KAVO_SUCCESS &&
                        kavoSetViewport(list, 0, 0, int32_t(targetSize), int32_t(targetSize)) == KAVO_SUCCESS &&
                        kavoSetScissor(list, 0, 0, int32_t(targetSize), int32_t(targetSize)) == KAVO_SUCCESS &&
                        kavoSetShaderSignature(list, s.signature.handle()) == KAVO_SUCCESS;
        for (uint32_t i = 0; i < drawsPerFrame; ++i) {
            if (pushConstants) {
                const tint t = tintOf(i);
                // Combining with &= still makes the call after an earlier failure, and one failed
                // call is enough to make the result false.
                recorded &= kavoPushConstants(list, 0, pushConstantBytes, t.rgba) == KAVO_SUCCESS;
            }
            recorded &= kavoDrawArrays(list, 3, 1, 0, 0) == KAVO_SUCCESS;
        }
        // The pass is ended and the list closed only when all earlier calls succeeded.
        return recorded && kavoEndRenderPass(list) == KAVO_SUCCESS &&
               kavoCloseCommandList(list) == KAVO_SUCCESS;
    }

    // Needs a list that record has closed. The fence is signalled on the same queue behind the
    // list, so the wait ends after the draws, and the allocator can then be reset by the next
    // record.
    bool submitAndWait()
    {
        kavo_command_queue* queue = theScene().queue.handle();
        return kavoAddCommandList(queue, list_.handle()) == KAVO_SUCCESS &&
               kavoSignalFence(queue, fence_.handle()) == KAVO_SUCCESS && kavoWaitOnClient(fence_.handle()) == KAVO_SUCCESS;
    }

private:
    // Declared before the list, so it is destroyed after the list made from it.
    kavo::ref<kavo::command_allocator> allocator_;
    kavo::ref<kavo::command_list> list_;
    kavo::ref<kavo::fence> fence_;
    bool ready_ = false;
};

// Nothing is submitted, so this times the CPU's recording alone, each round overwriting the one
// before.
void BaselineRawDraws(benchmark::State& state, bool pushConstants)
{
    if (!sceneIsReady(state))
        return;
    raw_commands raw;
    for (auto _ : state)
        raw.record(pushConstants);
    // An item is one draw, together with its push when there is one: 100 iterations count
    // 1,000,000 items.
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
// Reported as BaselineRawDraws/Unchanged/real_time, the form main's table uses.
BENCHMARK_CAPTURE(BaselineRawDraws, Unchanged, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BaselineRawDraws, PushConstants, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

void CommandListDraws(benchmark::State& state, bool pushConstants)
{
    if (!sceneIsReady(state))
        return;
    listed_commands listed;
    // The untimed first recording shows that the frame can be recorded and takes first-use costs
    // out of the loop.
    if (!listed.ready() || !listed.record(pushConstants)) {
        state.SkipWithError("the list cannot record the frame");
        return;
    }
    for (auto _ : state)
        listed.record(pushConstants);
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK_CAPTURE(CommandListDraws, Unchanged, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(CommandListDraws, PushConstants, true)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Waiting in every round leaves no overlap between CPU and GPU, so an iteration is the sum of
// recording, submission and drawing.
void BaselineRawFrame(benchmark::State& state)
{
    if (!sceneIsReady(state))
        return;
    raw_commands raw;
    for (auto _ : state) {
        raw.record(false);
        raw.submitAndWait();
    }
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(BaselineRawFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void CommandListFrame(benchmark::State& state)
{
    if (!sceneIsReady(state))
        return;
    listed_commands listed;
    // The order matters: only a usable list is recorded, and only a recorded list is submitted.
    if (!listed.ready() || !listed.record(false) || !listed.submitAndWait()) {
        state.SkipWithError("the list cannot draw the frame");
        return;
    }
    for (auto _ : state) {
        listed.record(false);
        listed.submitAndWait();
    }
    state.SetItemsProcessed(state.iterations() * drawsPerFrame);
}
BENCHMARK(CommandListFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Called first, ahead of the device, the scene and the recorders, so that their allocations
    // come after it.
    KavoBench::keepFreedMemory();
    // No ready function is passed, so a scene that cannot be built shows as skipped benchmarks,
    // not as a failed program. The release function assigns an empty scene, which drops its
    // references while the device is still open; left to the static's destructor, that would
    // happen after the device's release.
    return KavoBench::runOnBenchDevice(
        argc, argv,
        {{"CommandListDraws/Unchanged/real_time", "BaselineRawDraws/Unchanged/real_time",
          "us: 10,000 draws recorded through a list relative to raw vkCmdDraw"},
         {"CommandListDraws/PushConstants/real_time", "BaselineRawDraws/PushConstants/real_time",
          "us: 10,000 draws with 16 bytes of push constants each relative to raw"},
         {"CommandListFrame/real_time", "BaselineRawFrame/real_time",
          "ms: the draws recorded, submitted and waited for by a fence relative to raw"}},
        nullptr, [] { theScene() = scene(); });
}
