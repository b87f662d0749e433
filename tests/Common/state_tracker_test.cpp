// The state trackers' recording, against a device of recording objects: what reaches the command list,
// and when a pipeline is built and bound.
#include "state_tracker.hpp"
#include "state_tracker_cache.hpp"

#include "recording_objects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using KavoCommon::StateTrackerCache;
using kavo::adoptHandle;
using kavo::testing::recording_log;

// What the test device's objects do beyond recording.
struct device_script {
    // Counts graphics and compute builds together, and counts a graphics build that is made to
    // fail as well, because the builders raise it before they decide the result.
    int builds = 0;
    // Read by the graphics builder alone; compute builds go on succeeding while it is set.
    bool failBuild = false;
    kavo_error_code usePipelineStateCode = KAVO_SUCCESS;
    // Answers the close that ends a recording and also the close made while a tracker is being
    // created, so setting it can make creation fail too.
    kavo_error_code closeCode = KAVO_SUCCESS;
    bool giveLists = true;
};

// Graphics builder that lets a test count builds and make them fail. The script is borrowed, so it
// has to outlive every builder that points to it.
class test_pipeline_builder : public kavo::testing::recording_pipeline_builder {
public:
    test_pipeline_builder(recording_log* log, device_script* script) : recording_pipeline_builder(log), script_(script) {}
    kavo_pipeline_state* buildPipelineState() override
    {
        ++script_->builds;
        // A scripted failure returns before the base class runs, so the log then shows no
        // "buildPipelineState()" entry even though the build was counted.
        return script_->failBuild ? nullptr : recording_pipeline_builder::buildPipelineState();
    }
    // "link failed" is 11 characters, and the terminating zero makes 12. If the text changes, this
    // number has to change with it, or snprintf will cut the message.
    uint32_t getPipelineBuildingLogLength() override { return 12; }
    kavo_error_code getPipelineBuildingLog(uint32_t bufferSize, char* buffer) override
    {
        std::snprintf(buffer, bufferSize, "%s", "link failed");
        return KAVO_SUCCESS;
    }

private:
    device_script* script_;
};

class test_compute_pipeline_builder : public kavo::testing::recording_compute_pipeline_builder {
public:
    test_compute_pipeline_builder(recording_log* log, device_script* script)
        : recording_compute_pipeline_builder(log), script_(script)
    {
    }
    kavo_pipeline_state* buildComputePipelineState() override
    {
        // There is no failure switch here, which is what lets a test fail graphics pipelines while
        // dispatches still work.
        ++script_->builds;
        return recording_compute_pipeline_builder::buildComputePipelineState();
    }

private:
    device_script* script_;
};

// Command list whose bind and close results come from the script and not from the shared log.code,
// so a test can fail one of these two steps alone.
class test_command_list : public kavo::testing::recording_command_list {
public:
    test_command_list(recording_log* log, device_script* script) : recording_command_list(log), script_(script) {}
    kavo_error_code usePipelineState(const kavo::ref<kavo::pipeline_state>& pipeline) override
    {
        // The base call is made for its log entry and its result is dropped. A refused bind
        // therefore still appears in the log, and setting log.code does not change what a bind
        // answers.
        recording_command_list::usePipelineState(pipeline);
        return script_->usePipelineStateCode;
    }
    kavo_error_code closeCommandList() override
    {
        recording_command_list::closeCommandList();
        return script_->closeCode;
    }

private:
    device_script* script_;
};

// Hands out the scripted builders and lists in place of the plain recording ones. Each is detached
// from its local reference, so the raw pointer carries one reference that the receiver has to take
// over.
class test_device : public kavo::testing::recording_device {
public:
    test_device(recording_log* log, device_script* script) : recording_device(log), script_(script) {}
    kavo_pipeline_builder* createPipelineBuilder() override
    {
        record("createPipelineBuilder");
        return kavo::newObject<test_pipeline_builder>(&log(), script_).detach();
    }
    kavo_compute_pipeline_builder* createComputePipelineBuilder() override
    {
        record("createComputePipelineBuilder");
        return kavo::newObject<test_compute_pipeline_builder>(&log(), script_).detach();
    }
    kavo_command_list* createCommandList(kavo_command_list_kind type, const kavo::ref<kavo::command_allocator>& allocator,
                                         const kavo::ref<kavo::pipeline_state>& initialPipelineState) override
    {
        record("createCommandList", type, allocator, initialPipelineState);
        // The request is logged before this choice, so a refused list still leaves its
        // "createCommandList" entry.
        return script_->giveLists ? kavo::newObject<test_command_list>(&log(), script_).detach() : nullptr;
    }

private:
    device_script* script_;
};

// A render pass with the attachments a test gives it.
class test_renderpass : public kavo::testing::recording_renderpass {
public:
    test_renderpass(recording_log* log, std::vector<kavo_texture_format> colors, kavo_texture_format depthStencil,
                    uint32_t samples)
        : recording_renderpass(log), colors_(std::move(colors)), depthStencil_(depthStencil), samples_(samples)
    {
    }
    // The count works both ways: on entry it is the room in the caller's array, on success the
    // number of formats written. When the room is too small, neither the count nor the array is
    // touched.
    kavo_error_code getRenderPassColorAttachmentFormats(uint32_t* count, kavo_texture_format* formats) override
    {
        // With room for 16, a pass of 17 colors is refused here, while one of exactly 16 still
        // fits.
        if (*count < colors_.size())
            return KAVO_INVALID_ARGUMENT;
        std::copy(colors_.begin(), colors_.end(), formats);
        *count = static_cast<uint32_t>(colors_.size());
        return KAVO_SUCCESS;
    }
    kavo_texture_format getRenderPassDepthStencilAttachmentFormat() override { return depthStencil_; }
    uint32_t getRenderPassSampleCount() override { return samples_; }
    uint32_t getRenderPassSampleQuality() override { return 0; }

private:
    std::vector<kavo_texture_format> colors_;
    kavo_texture_format depthStencil_;
    uint32_t samples_;
};

// A faulty pass that fills the 16 formats it was given room for but claims more.
class overreporting_renderpass : public test_renderpass {
public:
    explicit overreporting_renderpass(recording_log* log)
        : test_renderpass(log, std::vector<kavo_texture_format>(16, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM), 0, 1)
    {
    }
    kavo_error_code getRenderPassColorAttachmentFormats(uint32_t* count, kavo_texture_format* formats) override
    {
        // The base writes its 16 formats and sets the count to 16; only the count is then
        // overwritten. The array stays valid up to index 15 while the answer still says success.
        kavo_error_code result = test_renderpass::getRenderPassColorAttachmentFormats(count, formats);
        *count = 40;
        return result;
    }
};

// Gives a pointer the text the log is expected to hold for it. The log names objects by the
// address of their handle record, so callers pass record() and not the object. What %p prints
// depends on the platform, so this has to stay the same format the recorder uses.
std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// Fixture with one device, one cache, one queue and a direct tracker made from them. Tests steer
// the device through `script`, read what was recorded from `log`, and may replace `tracker` with
// one created differently.
class StateTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deviceObject = kavo::newObject<test_device>(&log, &script);
        cacheObject = StateTrackerCache::create(deviceObject);
        queue = kavo::newObject<kavo::testing::recording_command_queue>(&log);
        tracker = kavo::adoptHandle<kavo::state_tracker>(
            cacheObject->createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, queue));
        // A fatal failure in SetUp keeps the test body from running, so no test reaches t() with
        // an empty tracker.
        ASSERT_TRUE(tracker);
        shader = kavo::newObject<kavo::testing::recording_shader>(&log);
        signature = kavo::newObject<kavo::testing::recording_shader_signature>(&log);
        framebuffer = kavo::newObject<kavo::testing::recording_framebuffer>(&log);
        // Creating the tracker already makes and closes a list. Dropping those calls lets each
        // test compare the whole log with just what it caused.
        log.clear();
    }

    // Reads the member at each call, so it follows a test that has put another tracker in its
    // place.
    kavo::state_tracker& t() { return *tracker.get(); }

    // Makes a new pass object at each call. A test that needs the same pass twice has to keep the
    // returned reference.
    kavo::ref<kavo::renderpass> renderpass(std::vector<kavo_texture_format> colors,
                                           kavo_texture_format depthStencil = 0, uint32_t samples = 1)
    {
        return kavo::newObject<test_renderpass>(&log, std::move(colors), depthStencil, samples);
    }

    // Begins a recording with a signature and a vertex stage, and forgets what that logged.
    void beginDrawable()
    {
        // Beginning comes first for two reasons: setShaderSignature is refused without a list, and
        // a beginning resets the state, which would discard a stage set earlier. A failed ASSERT
        // in this helper leaves only the helper; the calling test goes on.
        ASSERT_EQ(t().beginRecordingCommands(), KAVO_SUCCESS);
        ASSERT_EQ(t().setShaderSignature(signature), KAVO_SUCCESS);
        ASSERT_EQ(t().setVertexStage(shader, "main"), KAVO_SUCCESS);
        log.clear();
    }

    // Counts the logged calls of exactly this method. The opening bracket is part of the
    // comparison, so "drawArrays" is compared as "drawArrays(" and does not count
    // "drawArraysIndirect(0, 1)".
    size_t count(const std::string& name)
    {
        return static_cast<size_t>(std::count_if(log.calls.begin(), log.calls.end(), [&](const std::string& call) {
            return call.compare(0, name.size() + 1, name + "(") == 0;
        }));
    }
    // Needs the whole text of the call, arguments included, unlike count(), which looks at the
    // name alone.
    bool logged(const std::string& call) { return std::find(log.calls.begin(), log.calls.end(), call) != log.calls.end(); }

    const std::string& errorText() { return tracker.as<KavoCommon::AbstractStateTracker>()->errorText(); }

    // The log and the script are declared before the objects that hold pointers to them. Members
    // are destroyed in reverse order, so both are still there when the tracker, the cache and the
    // device let go of their objects.
    recording_log log;
    device_script script;
    kavo::ref<kavo::device> deviceObject;
    kavo::ref<kavo::state_tracker_cache> cacheObject;
    kavo::ref<kavo::command_queue> queue;
    kavo::ref<kavo::state_tracker> tracker;
    kavo::ref<kavo::shader> shader;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::framebuffer> framebuffer;
};

// Every operation that needs a current list, each answering `code` and recording nothing when there is none.
void expectEveryRecordingCallAnswers(kavo::state_tracker& t, const kavo::ref<kavo::renderpass>& pass,
                                     const kavo::ref<kavo::framebuffer>& framebuffer, kavo_error_code code)
{
    // Empty handles are enough for most calls, since the missing list has to be noticed whatever
    // the arguments are. beginRenderPass gets real objects because it has an answer of its own for
    // null ones, KAVO_NULL_ARGUMENT, which would hide the code under test.
    const kavo::ref<kavo::buffer> noBuffer;
    const kavo::ref<kavo::texture> noTexture;
    // The table is kept by hand, so a new method that records into the list needs a row here to be
    // covered. Setters that just store state, such as setCullMode, do not belong in it, because
    // they succeed without a list.
    const std::vector<std::pair<const char*, std::function<kavo_error_code()>>> calls = {
        {"setShaderSignature", [&] { return t.setShaderSignature({}); }},
        {"setViewport", [&] { return t.setViewport(0, 0, 8, 8); }},
        {"setScissor", [&] { return t.setScissor(0, 0, 8, 8); }},
        {"useVertexBinding", [&] { return t.useVertexBinding({}); }},
        {"useIndexBuffer", [&] { return t.useIndexBuffer(noBuffer); }},
        {"useIndexBufferAt", [&] { return t.useIndexBufferAt(noBuffer, 4, 2); }},
        {"useDrawIndirectBuffer", [&] { return t.useDrawIndirectBuffer(noBuffer); }},
        {"useComputeDispatchIndirectBuffer", [&] { return t.useComputeDispatchIndirectBuffer(noBuffer); }},
        {"useShaderResources", [&] { return t.useShaderResources({}); }},
        {"useComputeShaderResources", [&] { return t.useComputeShaderResources({}); }},
        {"drawArrays", [&] { return t.drawArrays(3, 1, 0, 0); }},
        {"drawArraysIndirect", [&] { return t.drawArraysIndirect(0, 1); }},
        {"drawElements", [&] { return t.drawElements(3, 1, 0, 0, 0); }},
        {"drawElementsIndirect", [&] { return t.drawElementsIndirect(0, 1); }},
        {"dispatchCompute", [&] { return t.dispatchCompute(1, 1, 1); }},
        {"dispatchComputeIndirect", [&] { return t.dispatchComputeIndirect(0); }},
        {"setStencilReference", [&] { return t.setStencilReference(1); }},
        {"executeBundle", [&] { return t.executeBundle({}); }},
        {"beginRenderPass", [&] { return t.beginRenderPass(pass, framebuffer, 0); }},
        {"endRenderPass", [&] { return t.endRenderPass(); }},
        {"resolveFramebuffer", [&] { return t.resolveFramebuffer({}, {}); }},
        {"resolveTexture", [&] { return t.resolveTexture(noTexture, 0, 0, noTexture, 0, 0, 1, 1, 1); }},
        {"pushConstants", [&] { return t.pushConstants(0, 0, nullptr); }},
        {"memoryBarrier", [&] { return t.memoryBarrier(1, 1, 1, 1); }},
        {"bufferMemoryBarrier", [&] { return t.bufferMemoryBarrier(noBuffer, 1, 1, 1, 1, 0, 4); }},
        {"textureMemoryBarrier", [&] { return t.textureMemoryBarrier(noTexture, 1, 1, 1, 1, nullptr); }},
        {"pushBufferTransitionBarrier", [&] { return t.pushBufferTransitionBarrier(noBuffer, 1); }},
        {"pushTextureTransitionBarrier", [&] { return t.pushTextureTransitionBarrier(noTexture, 1, nullptr); }},
        {"popBufferTransitionBarrier", [&] { return t.popBufferTransitionBarrier(); }},
        {"popTextureTransitionBarrier", [&] { return t.popTextureTransitionBarrier(); }},
        {"copyBuffer", [&] { return t.copyBuffer(noBuffer, 0, noBuffer, 0, 4); }},
        {"copyBufferToTexture", [&] { return t.copyBufferToTexture(noBuffer, noTexture, nullptr); }},
        {"copyTextureToBuffer", [&] { return t.copyTextureToBuffer(noTexture, noBuffer, nullptr); }},
    };
    for (const auto& call : calls) {
        // Names the row in a failure message. Together with EXPECT, which does not stop the loop,
        // one run reports each method that answers wrongly.
        SCOPED_TRACE(call.first);
        EXPECT_EQ(call.second(), code);
    }
}

TEST_F(StateTrackerTest, OutsideARecordingNothingReachesAList)
{
    expectEveryRecordingCallAnswers(t(), renderpass({KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM}), framebuffer,
                                    KAVO_INVALID_STATE);
    // Ending has no error code to return, so null stands for "no recording". The flushing variant
    // answers KAVO_FAILED here, which differs from the KAVO_INVALID_STATE it gives when a
    // recording is open but there is no queue.
    EXPECT_EQ(t().endRecordingCommands(), nullptr);
    EXPECT_EQ(t().endRecordingAndFlushCommands(), KAVO_FAILED);
    // The setters store state without a list.
    EXPECT_EQ(t().setCullMode(KAVO_CULL_MODE_BACK), KAVO_SUCCESS);
    EXPECT_EQ(t().setDepthBias(1.0f, 0.0f, 0.0f), KAVO_SUCCESS);
    EXPECT_EQ(log.calls, std::vector<std::string>{});

    // After a recording ends, the same again.
    beginDrawable();
    kavo::ref<kavo::command_list> list = kavo::adoptHandle<kavo::command_list>(t().endRecordingCommands());
    ASSERT_TRUE(list);
    // Ending logged the close of the list; without this the empty log expected below would not
    // hold.
    log.clear();
    EXPECT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_INVALID_STATE);
    EXPECT_EQ(t().endRecordingCommands(), nullptr);
    EXPECT_EQ(log.calls, std::vector<std::string>{});
}

TEST_F(StateTrackerTest, RecordingCallsReachTheListWithTheirArguments)
{
    beginDrawable();
    log.code = KAVO_NOT_SUPPORTED;   // every recording object answers this now
    EXPECT_EQ(t().setViewport(1, 2, 3, 4), KAVO_NOT_SUPPORTED);
    // The tracker hands the empty buffers on to the list, which logs them as null, and returns the
    // list's own code unchanged.
    EXPECT_EQ(t().copyBuffer({}, 8, {}, 16, 32), KAVO_NOT_SUPPORTED);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"setViewport(1, 2, 3, 4)", "copyBuffer(null, 8, null, 16, 32)"}));
}

TEST_F(StateTrackerTest, ADrawBuildsAndBindsThePipelineThenDraws)
{
    beginDrawable();
    ASSERT_EQ(t().drawArrays(3, 2, 1, 0), KAVO_SUCCESS);
    EXPECT_EQ(script.builds, 1);
    // The build, then on the list the pipeline it gave and the draw.
    auto built = std::find(log.calls.begin(), log.calls.end(), "buildPipelineState()");
    ASSERT_NE(built, log.calls.end());
    // Exactly three entries from the build to the end mean that nothing else was recorded in
    // between, and they make reading built[1] and built[2] valid.
    ASSERT_EQ(log.calls.end() - built, 3);
    // The address of the new pipeline is not known to the test, so only the start of the entry is
    // compared. rfind with position 0 can match only at the beginning.
    EXPECT_EQ(built[1].rfind("usePipelineState(0x", 0), 0u) << built[1];
    EXPECT_EQ(built[2], "drawArrays(3, 2, 1, 0)");
    // Copied as a string because the next beginDrawable() clears the log, after which `built`
    // points to nothing.
    const std::string bindCall = built[1];

    // The same state in the next recording finds the same pipeline.
    ASSERT_TRUE(kavo::adoptHandle<kavo::command_list>(t().endRecordingCommands()));
    beginDrawable();
    ASSERT_EQ(t().drawElements(6, 1, 0, -2, 0), KAVO_SUCCESS);
    // Comparing the whole log shows that no pipeline builder was even created. The bind is still
    // needed, because a new recording starts with no pipeline bound, and the equal address proves
    // it is the same pipeline.
    EXPECT_EQ(log.calls, (std::vector<std::string>{bindCall, "drawElements(6, 1, 0, -2, 0)"}));
    EXPECT_EQ(script.builds, 1);
}

TEST_F(StateTrackerTest, OnlyARealStateChangeMakesAnotherPipeline)
{
    // The steps share one recording and each starts from the state the previous one left, so their
    // order matters and a step added in the middle can change the numbers after it.
    beginDrawable();
    struct step {
        const char* name;
        std::function<void()> change;
        size_t builds;   // in all, after the draw
        size_t binds;    // by this draw
    };
    // Build totals and binds tell three cases apart. Cull mode back is new state: the total goes
    // from 1 to 2, with one bind. Returning to none finds the first pipeline: still 2 builds, but
    // one bind. Writing -0 over 0, or 2 and 7 where 1 was, is no change at all: no build and no
    // bind.
    const step steps[] = {
        {"first draw", [] {}, 1, 1},
        {"no change", [] {}, 1, 0},
        {"the cull mode it already has", [&] { t().setCullMode(KAVO_CULL_MODE_NONE); }, 1, 0},
        {"another cull mode", [&] { t().setCullMode(KAVO_CULL_MODE_BACK); }, 2, 1},
        {"back to the first state", [&] { t().setCullMode(KAVO_CULL_MODE_NONE); }, 2, 1},
        {"the same stage again", [&] { t().setVertexStage(shader, "main"); }, 2, 0},
        {"-0 bias where 0 was", [&] { t().setDepthBias(-0.0f, 0.0f, -0.0f); }, 2, 0},
        {"an enabled flag written as 2", [&] { t().setColorMask(1, 2, 7, 1, 1); }, 2, 0},
        {"blend mask of a target above 15 only", [&] { t().setBlendState(0x10000, 1); }, 2, 0},
        // No render pass set a count, so target 0 is beyond it: the same pipeline, bound again.
        {"blend on a target beyond the count", [&] { t().setBlendState(0x1, 1); }, 2, 1},
        {"a depth bias", [&] { t().setDepthBias(0.0f, 0.0f, 1.0f); }, 3, 1},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        // Cleared after the change and before the draw, so the bind count belongs to this step
        // alone.
        log.clear();
        ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
        EXPECT_EQ(static_cast<size_t>(script.builds), s.builds);
        EXPECT_EQ(count("usePipelineState"), s.binds);
        EXPECT_EQ(log.calls.back(), "drawArrays(3, 1, 0, 0)");
    }
}

TEST_F(StateTrackerTest, NaNBiasDoesNotRebuildOnEveryDraw)
{
    beginDrawable();
    // NaN is not equal to itself, so a plain floating-point comparison would see a new bias each
    // time the same value is set, and the same pipeline would never be found again.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int draw = 0; draw < 20; ++draw) {
        // Set anew before each draw so that the comparison is made 20 times. The log is not
        // cleared in the loop, so the single bind expected below is the total over all 20 draws.
        t().setDepthBias(nan, 0.0f, nan);
        ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    }
    EXPECT_EQ(script.builds, 1);
    EXPECT_EQ(count("usePipelineState"), 1u);
}

TEST_F(StateTrackerTest, AFailedPipelineRecordsNothingAndTheNextDrawTriesAgain)
{
    beginDrawable();
    script.failBuild = true;
    EXPECT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_PIPELINE_BUILD_FAILED);
    EXPECT_EQ(t().dispatchCompute(1, 1, 1), KAVO_SUCCESS);   // compute is not affected
    // Forgets the bind made by the dispatch, so that the zero binds checked below speak for the
    // failed draw alone.
    log.clear();
    EXPECT_EQ(t().drawElements(3, 1, 0, 0, 0), KAVO_PIPELINE_BUILD_FAILED);
    EXPECT_EQ(count("drawElements"), 0u);
    EXPECT_EQ(count("usePipelineState"), 0u);
    // The two literals join into one string: the text grows by one message for each failed build,
    // here from drawArrays and drawElements. The dispatch between them adds nothing, and the
    // terminating zero counted in the log length is not part of the text.
    EXPECT_EQ(errorText(), "link failed" "link failed");

    script.failBuild = false;
    log.clear();
    // No state was changed since the failure, so this success shows that a failed build is neither
    // remembered as the result for this state nor taken as bound.
    EXPECT_EQ(t().drawElements(3, 1, 0, 0, 0), KAVO_SUCCESS);
    EXPECT_EQ(count("usePipelineState"), 1u);
    EXPECT_EQ(count("drawElements"), 1u);

    // A new recording starts with an empty error text.
    ASSERT_TRUE(kavo::adoptHandle<kavo::command_list>(t().endRecordingCommands()));
    beginDrawable();
    EXPECT_EQ(errorText(), "");
}

// A pipeline the list refuses to bind is not taken as bound, and the draw it was for is not recorded.
TEST_F(StateTrackerTest, AFailedBindIsAnsweredAndRetried)
{
    beginDrawable();
    script.usePipelineStateCode = KAVO_NOT_SUPPORTED;
    EXPECT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_NOT_SUPPORTED);
    // The refused bind itself is in the log, so it is the missing draw entry that shows the
    // recording stopped there.
    EXPECT_EQ(count("drawArrays"), 0u);

    script.usePipelineStateCode = KAVO_SUCCESS;
    log.clear();
    EXPECT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    // The state is unchanged, yet a bind is recorded again, because the tracker did not note the
    // refused one as done.
    EXPECT_EQ(count("usePipelineState"), 1u);
    EXPECT_EQ(count("drawArrays"), 1u);
    EXPECT_EQ(script.builds, 1);   // the pipeline itself was cached the first time
}

TEST_F(StateTrackerTest, DrawsAndDispatchesRebindEachOther)
{
    beginDrawable();
    t().setComputeStage(shader, "cs");
    // Each row holds a call and the binds it has to cause. A list has one current pipeline, shared
    // by graphics and compute, so a change of kind binds again and a second call of the same kind
    // does not. That gives 1, 1, 0, 1, 0, 1: four binds.
    const std::vector<std::pair<std::function<kavo_error_code()>, size_t>> sequence = {
        {[&] { return t().drawArrays(3, 1, 0, 0); }, 1},
        {[&] { return t().dispatchCompute(1, 1, 1); }, 1},
        {[&] { return t().dispatchComputeIndirect(0); }, 0},
        {[&] { return t().drawArraysIndirect(0, 1); }, 1},
        {[&] { return t().drawElementsIndirect(0, 1); }, 0},
        {[&] { return t().dispatchCompute(2, 2, 2); }, 1},
    };
    for (size_t i = 0; i < sequence.size(); ++i) {
        SCOPED_TRACE(i);
        log.clear();
        ASSERT_EQ(sequence[i].first(), KAVO_SUCCESS);
        EXPECT_EQ(count("usePipelineState"), sequence[i].second);
    }
    // One graphics and one compute pipeline serve all six calls; going back to the other kind
    // binds again without building.
    EXPECT_EQ(script.builds, 2);
}

TEST_F(StateTrackerTest, SetShaderSignatureNeedsAListAndRebindsBoth)
{
    // The fixture's tracker has not begun recording yet. Unlike the stored settings, the signature
    // goes straight to the list, so it is refused without one.
    EXPECT_EQ(t().setShaderSignature(signature), KAVO_INVALID_STATE);
    beginDrawable();
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    log.clear();
    ASSERT_EQ(t().setShaderSignature(signature), KAVO_SUCCESS);   // the same signature
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    // Setting an equal signature is not skipped: it is recorded and makes the next draw bind
    // again. The pipeline still comes from the cache, as the unchanged build count shows.
    EXPECT_EQ(log.calls.front(), "setShaderSignature(" + pointerText(signature.record()) + ")");
    EXPECT_EQ(count("usePipelineState"), 1u);
    EXPECT_EQ(script.builds, 1);
}

TEST_F(StateTrackerTest, RenderPassSetsTargetsAndTheirFormats)
{
    beginDrawable();
    // Kept in a variable because the test begins this same pass a second time further down.
    kavo::ref<kavo::renderpass> pass = renderpass(
        {KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM},
        KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT, 4);
    // 0x5 has bits 0 and 2 set. The target count is still zero here, so this also checks that the
    // setting is kept until a pass makes those targets count.
    t().setBlendState(0x5, 1);   // targets 0 and 2, before the pass raises the count
    ASSERT_EQ(t().beginRenderPass(pass, framebuffer, 1), KAVO_SUCCESS);
    EXPECT_TRUE(logged("beginRenderPass(" + pointerText(pass.record()) + ", " + pointerText(framebuffer.record()) + ", 1)"));
    log.clear();
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    // Blending reaches the builder one target at a time, each as a mask with a single bit: 0x5
    // over three targets becomes 1 on, 2 off and 4 on. The format numbers are the numeric values
    // of the formats given to the pass above. Only presence is checked, not order.
    for (const char* call : {"setRenderTargetCount(3)", "setRenderTargetFormat(0, 28)", "setRenderTargetFormat(1, 29)",
                             "setRenderTargetFormat(2, 87)", "setBlendState(1, 1)", "setBlendState(2, 0)",
                             "setBlendState(4, 1)", "setDepthStencilFormat(45)", "setSampleDescription(4, 0)"}) {
        EXPECT_TRUE(logged(call)) << call;
    }

    // The same pass again changes nothing; a pass with fewer targets does.
    log.clear();
    ASSERT_EQ(t().beginRenderPass(pass, framebuffer, 0), KAVO_SUCCESS);
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    EXPECT_EQ(count("usePipelineState"), 0u);
    ASSERT_EQ(t().beginRenderPass(renderpass({KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM}), framebuffer, 0), KAVO_SUCCESS);
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    // The second pass has one color target, no depth-stencil format and one sample, so it needs
    // its own pipeline. Beginning the first pass twice added none.
    EXPECT_EQ(script.builds, 2);
}

TEST_F(StateTrackerTest, RenderPassFailuresAreAnswered)
{
    beginDrawable();
    // Both null arguments are refused before anything is recorded, which the zero count below
    // confirms for all three failing calls.
    EXPECT_EQ(t().beginRenderPass({}, framebuffer, 0), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(t().beginRenderPass(renderpass({}), {}, 0), KAVO_NULL_ARGUMENT);
    // One more than the 16 formats the tracker leaves room for. The pass itself answers
    // KAVO_INVALID_ARGUMENT, and the tracker returns that code without beginning the pass on the
    // list.
    std::vector<kavo_texture_format> seventeen(17, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(t().beginRenderPass(renderpass(seventeen), framebuffer, 0), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(count("beginRenderPass"), 0u);

    // A count beyond the 16 targets is cut to what was read.
    ASSERT_EQ(t().beginRenderPass(kavo::newObject<overreporting_renderpass>(&log), framebuffer, 0), KAVO_SUCCESS);
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    EXPECT_TRUE(logged("setRenderTargetCount(16)"));
    // Valid targets run from 0 to 15, so an entry for index 16 would mean that the claimed count
    // of 40 had been believed.
    EXPECT_FALSE(logged("setRenderTargetFormat(16, 28)"));
}

TEST_F(StateTrackerTest, EndRecordingHandsOverTheListWithOneReference)
{
    beginDrawable();
    // Held as a raw pointer on purpose: the test has to count the references itself, and an
    // adopting handle would release one on its own.
    kavo_command_list* handed = t().endRecordingCommands();
    ASSERT_NE(handed, nullptr);
    EXPECT_EQ(log.calls, std::vector<std::string>{"closeCommandList()"});
    kavo::handle_record* record = kavo::recordOf(handed);
    EXPECT_EQ(record->strongReferences(), 2u);   // the caller's and the tracker's own
    // Gives back the caller's reference by hand. `record` stays usable afterwards because the
    // tracker's own reference keeps the list alive.
    EXPECT_EQ(record->release(), KAVO_SUCCESS);
    EXPECT_EQ(record->strongReferences(), 1u);
    EXPECT_EQ(t().endRecordingCommands(), nullptr);

    // The next recording resets that same list and allocator.
    log.clear();
    ASSERT_EQ(t().beginRecordingCommands(), KAVO_SUCCESS);
    ASSERT_EQ(log.calls.size(), 2u);
    // The allocator is reset before the list. Both can be reused because the tracker is the sole
    // owner of the list at this point.
    EXPECT_EQ(log.calls[0], "resetCommandAllocator()");
    EXPECT_EQ(log.calls[1].rfind("resetCommandList(0x", 0), 0u) << log.calls[1];
    kavo::ref<kavo::command_list> again = kavo::adoptHandle<kavo::command_list>(t().endRecordingCommands());
    EXPECT_EQ(again.record(), record);

    // While `again` still holds that list, the next recording goes into a new one.
    ASSERT_EQ(t().beginRecordingCommands(), KAVO_SUCCESS);
    EXPECT_EQ(record->strongReferences(), 1u);   // `again` alone
    // A list that will not close is not handed out, and not leaked.
    script.closeCode = KAVO_FAILED;
    // The list that fails to close is the new one, so the count of the list held by `again` has to
    // stay at 1.
    EXPECT_EQ(t().endRecordingCommands(), nullptr);
    EXPECT_EQ(record->strongReferences(), 1u);
}

TEST_F(StateTrackerTest, FlushSubmitsTheListAndKeepsNoExtraReference)
{
    beginDrawable();
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    log.clear();
    ASSERT_EQ(t().endRecordingAndFlushCommands(), KAVO_SUCCESS);
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0], "closeCommandList()");
    EXPECT_EQ(log.calls[1].rfind("addCommandList(0x", 0), 0u);
    // While submitted the list had the tracker's and the flush's reference; now only the tracker's.
    EXPECT_EQ(log.borrowedStrongCounts, std::vector<uint32_t>{2});
    // The tracker keeps the flushed list for its next recording, so it is destroyed only when the
    // tracker goes, which the next two lines check.
    EXPECT_EQ(std::count(log.destroyed.begin(), log.destroyed.end(), "command_list"), 0);
    tracker.reset();
    EXPECT_EQ(std::count(log.destroyed.begin(), log.destroyed.end(), "command_list"), 1);

    // The queue's answer comes back.
    tracker = kavo::adoptHandle<kavo::state_tracker>(cacheObject->createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, queue));
    beginDrawable();
    // Set after the recording has begun, since a beginning would fail with it as well. The close
    // takes its answer from the script and still succeeds, so this code can only come from the
    // queue.
    log.code = KAVO_INVALID_STATE;
    EXPECT_EQ(t().endRecordingAndFlushCommands(), KAVO_INVALID_STATE);
}

TEST_F(StateTrackerTest, FlushWithoutAQueueKeepsTheRecording)
{
    // Replaces the fixture's tracker with one that has an empty queue handle; beginDrawable() and
    // t() then work on the new one.
    tracker = kavo::adoptHandle<kavo::state_tracker>(cacheObject->createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, {}));
    ASSERT_TRUE(tracker);
    beginDrawable();
    // The missing queue is noticed before the list is closed. That is why the draw and the normal
    // ending below still succeed on the same recording.
    EXPECT_EQ(t().endRecordingAndFlushCommands(), KAVO_INVALID_STATE);
    EXPECT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    EXPECT_TRUE(kavo::adoptHandle<kavo::command_list>(t().endRecordingCommands()));
}

TEST_F(StateTrackerTest, ABeginningResetsTheState)
{
    beginDrawable();
    t().setCullMode(KAVO_CULL_MODE_BACK);
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_TRUE(kavo::adoptHandle<kavo::command_list>(t().endRecordingCommands()));
    log.clear();
    // Calls the tracker directly, because beginDrawable() would set a signature and a stage again
    // and hide whether the old ones were dropped.
    ASSERT_EQ(t().beginRecordingCommands(), KAVO_SUCCESS);
    ASSERT_EQ(t().drawArrays(3, 1, 0, 0), KAVO_SUCCESS);   // no signature, no stage, cull mode none
    EXPECT_TRUE(logged("setPipelineShaderSignature(null)"));
    EXPECT_TRUE(logged("setCullMode(0)"));
    EXPECT_EQ(count("attachShaderWithEntryPoint"), 0u);
    // The draw without signature and stage is a state not seen before, so it builds a second
    // pipeline and the builder's calls appear in the log for the checks above.
    EXPECT_EQ(script.builds, 2);
}

TEST_F(StateTrackerTest, DirectTrackersMakeOneClosedListAndResetOnlyTheirOwnAllocator)
{
    auto borrowed = kavo::newObject<kavo::testing::recording_command_allocator>(&log);
    log.clear();
    kavo::ref<kavo::state_tracker> borrowing = kavo::adoptHandle<kavo::state_tracker>(
        cacheObject->createStateTrackerWithCommandAllocator(KAVO_COMMAND_LIST_TYPE_BUNDLE, queue, borrowed));
    ASSERT_TRUE(borrowing);
    // The new list is closed straight away, so that the first recording can begin with a reset
    // like each later one. The 2 is how the bundle kind is logged.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"createCommandList(2, " + pointerText(borrowed.record()) + ", null)",
                                                   "closeCommandList()"}));
    log.clear();
    ASSERT_EQ(borrowing->beginRecordingCommands(), KAVO_SUCCESS);
    // The allocator belongs to the caller, who may have other lists recorded from it, so the
    // tracker resets just the list.
    EXPECT_EQ(count("resetCommandAllocator"), 0u);
    EXPECT_EQ(count("resetCommandList"), 1u);

    // A failing reset is answered and leaves the tracker outside a recording.
    log.code = KAVO_FAILED;
    EXPECT_EQ(t().beginRecordingCommands(), KAVO_FAILED);
    // Restored before the next call, so that the refusal below comes from the tracker having no
    // recording and not from the list.
    log.code = KAVO_SUCCESS;
    EXPECT_EQ(t().setViewport(0, 0, 1, 1), KAVO_INVALID_STATE);

    script.giveLists = false;
    // With no list to be had, both ways of creating a tracker answer null and do not return one
    // that could not record.
    EXPECT_EQ(cacheObject->createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, queue), nullptr);
    EXPECT_EQ(cacheObject->createStateTrackerWithCommandAllocator(KAVO_COMMAND_LIST_TYPE_DIRECT, queue, borrowed),
              nullptr);
}

TEST_F(StateTrackerTest, FrameBufferedTrackerPreparesFramesButDoesNotRecord)
{
    kavo::ref<kavo::state_tracker> buffered = kavo::adoptHandle<kavo::state_tracker>(
        cacheObject->createStateTrackerWithFrameBuffering(KAVO_COMMAND_LIST_TYPE_DIRECT, queue, 3));
    ASSERT_TRUE(buffered);
    // SetUp cleared the log, so these counts belong to this tracker alone: three frames, each with
    // its own allocator and its own closed list.
    EXPECT_EQ(count("createCommandAllocator"), 3u);
    EXPECT_EQ(count("createCommandList"), 3u);
    EXPECT_EQ(count("closeCommandList"), 3u);

    log.clear();
    EXPECT_EQ(buffered->beginRecordingCommands(), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(buffered->setCullMode(KAVO_CULL_MODE_BACK), KAVO_SUCCESS);
    // Since beginning is refused, this tracker has no current list at any time and answers just
    // like an ordinary one outside a recording.
    expectEveryRecordingCallAnswers(*buffered.get(), renderpass({}), framebuffer, KAVO_INVALID_STATE);
    EXPECT_EQ(buffered->endRecordingCommands(), nullptr);
    EXPECT_EQ(buffered->endRecordingAndFlushCommands(), KAVO_FAILED);
    EXPECT_EQ(log.calls, std::vector<std::string>{});

    // Any frame that cannot be prepared fails the whole tracker, and nothing is kept.
    script.closeCode = KAVO_FAILED;
    // Each frame's list is closed during creation, so a close that fails is enough to make
    // creation fail.
    EXPECT_EQ(cacheObject->createStateTrackerWithFrameBuffering(KAVO_COMMAND_LIST_TYPE_DIRECT, queue, 2), nullptr);
    script.closeCode = KAVO_SUCCESS;
    script.giveLists = false;
    EXPECT_EQ(cacheObject->createStateTrackerWithFrameBuffering(KAVO_COMMAND_LIST_TYPE_DIRECT, queue, 2), nullptr);
    // Each living tracker holds one reference to the cache. Had either failed creation left a
    // tracker behind, the count would be above 3.
    EXPECT_EQ(cacheObject.record()->strongReferences(), 3u);   // ours, the fixture's tracker's and `buffered`'s
}

} // namespace
