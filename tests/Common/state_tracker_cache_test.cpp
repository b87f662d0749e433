// Pipeline-state descriptions and the state tracker cache, against a device of recording objects.
#include "state_tracker.hpp"
#include "state_tracker_cache.hpp"

#include "recording_objects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using KavoCommon::ComputePipelineStateDescription;
using KavoCommon::GraphicsPipelineStateDescription;
using KavoCommon::StateTrackerCache;
using kavo::testing::recording_log;

// How the builders of a test_device behave; shared by every builder it makes.
struct builder_script {
    // Counts attempts, including those that fail. It is atomic because a build runs on whichever
    // thread asked for the pipeline.
    std::atomic<int> builds{0};
    std::atomic<bool> noBuilder{false};
    std::atomic<bool> failBuild{false};
    std::atomic<bool> refuseRenderTargetCount{false};
    // Not atomic, like the log text below: set it before any thread starts building.
    std::chrono::milliseconds buildTime{0};
    std::string buildLog = "0:1: 'x' : undeclared identifier\n";
};

class test_pipeline_builder : public kavo::testing::recording_pipeline_builder {
public:
    test_pipeline_builder(recording_log* log, builder_script* script) : recording_pipeline_builder(log), script_(script) {}

    // Records and counts the attempt before it can fail, so tests can tell a failed build from one
    // that was never tried.
    kavo_pipeline_state* buildPipelineState() override
    {
        record("buildPipelineState");
        // Counted before the sleep, so a second thread that wrongly starts a build shows up even
        // while the first is still at work.
        ++script_->builds;
        std::this_thread::sleep_for(script_->buildTime);
        if (script_->failBuild)
            return nullptr;
        // detach gives the new object's reference to the caller, who must adopt or release it.
        return kavo::newObject<kavo::testing::recording_pipeline_state>(&log()).detach();
    }
    uint32_t getPipelineBuildingLogLength() override { return static_cast<uint32_t>(script_->buildLog.size()); }
    kavo_error_code getPipelineBuildingLog(uint32_t bufferSize, char* buffer) override
    {
        // The reported length leaves out the terminator, so the buffer must hold one byte more.
        // For the 33 characters of the default log a buffer of 33 is refused and one of 34 is
        // filled.
        if (bufferSize <= script_->buildLog.size())
            return KAVO_INVALID_ARGUMENT;
        std::memcpy(buffer, script_->buildLog.c_str(), script_->buildLog.size() + 1);
        return KAVO_SUCCESS;
    }
    kavo_error_code setRenderTargetCount(uint32_t count) override
    {
        // The base class records the call first, so a refused count still appears in the log.
        recording_pipeline_builder::setRenderTargetCount(count);
        return script_->refuseRenderTargetCount ? KAVO_INVALID_ARGUMENT : KAVO_SUCCESS;
    }

private:
    // Borrowed, not owned: the script has to outlive each builder and device that points to it.
    builder_script* script_;
};

class test_compute_pipeline_builder : public kavo::testing::recording_compute_pipeline_builder {
public:
    test_compute_pipeline_builder(recording_log* log, builder_script* script)
        : recording_compute_pipeline_builder(log), script_(script)
    {
    }

    // Follows the same steps as the graphics builder but does not sleep, so buildTime has no
    // effect on compute builds.
    kavo_pipeline_state* buildComputePipelineState() override
    {
        record("buildComputePipelineState");
        ++script_->builds;
        if (script_->failBuild)
            return nullptr;
        return kavo::newObject<kavo::testing::recording_pipeline_state>(&log()).detach();
    }
    uint32_t getComputePipelineBuildingLogLength() override { return static_cast<uint32_t>(script_->buildLog.size()); }
    kavo_error_code getComputePipelineBuildingLog(uint32_t bufferSize, char* buffer) override
    {
        // Same rule as for graphics: room for the text and its terminator, or nothing is written.
        if (bufferSize <= script_->buildLog.size())
            return KAVO_INVALID_ARGUMENT;
        std::memcpy(buffer, script_->buildLog.c_str(), script_->buildLog.size() + 1);
        return KAVO_SUCCESS;
    }

private:
    builder_script* script_;
};

class test_device : public kavo::testing::recording_device {
public:
    test_device(recording_log* log, builder_script* script) : recording_device(log), script_(script) {}

    // The call is recorded even when the script withholds the builder, and a null result stands
    // for a device that cannot make one.
    kavo_pipeline_builder* createPipelineBuilder() override
    {
        record("createPipelineBuilder");
        if (script_->noBuilder)
            return nullptr;
        return kavo::newObject<test_pipeline_builder>(&log(), script_).detach();
    }
    kavo_compute_pipeline_builder* createComputePipelineBuilder() override
    {
        record("createComputePipelineBuilder");
        if (script_->noBuilder)
            return nullptr;
        return kavo::newObject<test_compute_pipeline_builder>(&log(), script_).detach();
    }
    kavo_command_allocator* createCommandAllocator(kavo_command_list_kind type,
                                                   const kavo::ref<kavo::command_queue>& queue) override
    {
        // The allocator is made and owned here in either case, so when it is withheld the
        // reference releases it on return and nothing leaks.
        kavo::ref<kavo::command_allocator> made =
            kavo::adoptHandle<kavo::command_allocator>(recording_device::createCommandAllocator(type, queue));
        return giveAllocators ? made.detach() : nullptr;
    }

    // Kept on the device rather than in the script, so a test changes it through
    // deviceObject.as<test_device>().
    bool giveAllocators = true;

private:
    builder_script* script_;
};

// Gives a pointer the same text as the recording objects give it, so that expected calls can be
// compared as whole strings.
std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}
template <typename T> std::string pointerText(const kavo::ref<T>& reference)
{
    // Uses the address of the object's record, since that is what the logged calls show for a
    // handle.
    return pointerText(static_cast<const void*>(reference.record()));
}

size_t countCalls(recording_log& log, const std::string& name)
{
    // Other threads may be appending calls, so the log is locked for the whole count.
    std::lock_guard<std::mutex> lock(log.mutex);
    return static_cast<size_t>(std::count_if(log.calls.begin(), log.calls.end(), [&](const std::string& call) {
        // The opening bracket is part of the comparison, so a name does not match a longer one
        // that starts with it: setDepth would not count setDepthState(1, 0, 2).
        return call.compare(0, name.size() + 1, name + "(") == 0;
    }));
}

// Copies the bits instead of converting the number, which keeps a NaN's sign and payload as given.
float floatFromBits(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Gives each test a new device, cache, script and log, so build counts start at zero and no
// pipeline carries over from one test to the next.
class StateTrackerCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        deviceObject = kavo::newObject<test_device>(&log, &script);
        // ASSERT_TRUE ends SetUp if there is no cache, and GoogleTest then skips the test body, so
        // cache() is not used on an empty reference.
        cacheObject = StateTrackerCache::create(deviceObject);
        ASSERT_TRUE(cacheObject);
        shaderA = kavo::newObject<kavo::testing::recording_shader>(&log);
        shaderB = kavo::newObject<kavo::testing::recording_shader>(&log);
        signature = kavo::newObject<kavo::testing::recording_shader_signature>(&log);
        layout = kavo::newObject<kavo::testing::recording_vertex_layout>(&log);
    }

    // Valid only while cacheObject holds the cache; a test that resets it must not call this
    // afterwards.
    StateTrackerCache& cache() { return *cacheObject.as<StateTrackerCache>(); }

    // A description that builds: a signature, two stages, one render target.
    GraphicsPipelineStateDescription drawable() const
    {
        GraphicsPipelineStateDescription description;
        description.shaderSignature = signature;
        description.vertexStage.set(shaderA, "main");
        description.fragmentStage.set(shaderB, "main");
        // With a count of 1, renderTargets[0] is part of the state and the entries from index 1 on
        // are not. The comparison tests below rely on that.
        description.renderTargetCount = 1;
        description.renderTargets[0].format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        return description;
    }

    // The log and the script come before the references on purpose. Members are destroyed in
    // reverse order, so the objects that write to the log and read the script are gone before
    // these two are.
    recording_log log;
    builder_script script;
    kavo::ref<kavo::device> deviceObject;
    kavo::ref<kavo::state_tracker_cache> cacheObject;
    kavo::ref<kavo::shader> shaderA;
    kavo::ref<kavo::shader> shaderB;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::vertex_layout> layout;
};

// --- Descriptions -----------------------------------------------------------------------------------

TEST_F(StateTrackerCacheTest, DescriptionPairsCompareAndHashAlike)
{
    // A NaN is not equal to itself under the built-in comparison, and -0 equals +0 although their
    // bits differ. Equality and hash therefore both have to treat floats specially, or equal
    // descriptions would land in different buckets.
    const float quietNaN = std::numeric_limits<float>::quiet_NaN();
    struct pair_case {
        const char* name;
        std::function<void(GraphicsPipelineStateDescription&)> first;
        std::function<void(GraphicsPipelineStateDescription&)> second;
    };
    // Each pair differs in memory but must count as one state. Both NaN patterns in the payload
    // case have all exponent bits set and a non-zero fraction, and differ in sign and payload. A
    // stage without a shader is unused, so its entry point name must not matter.
    const pair_case cases[] = {
        {"a render target at the count differs", [](auto& d) { d.renderTargets[1].blendingEnabled = true; },
         [](auto& d) { d.renderTargets[1].format = KAVO_TEXTURE_FORMAT_D32_FLOAT; }},
        {"the last render target differs", [](auto& d) { d.renderTargets[15].writeRed = false; }, [](auto&) {}},
        {"-0 and +0 bias", [](auto& d) { d.depthBiasConstantFactor = -0.0f; d.depthBiasSlopeFactor = -0.0f; },
         [](auto& d) { d.depthBiasConstantFactor = 0.0f; d.depthBiasSlopeFactor = 0.0f; }},
        {"NaN and the same NaN", [&](auto& d) { d.depthBiasClamp = quietNaN; },
         [&](auto& d) { d.depthBiasClamp = quietNaN; }},
        {"NaNs of other payloads and signs", [](auto& d) { d.depthBiasSlopeFactor = floatFromBits(0x7FC00001u); },
         [](auto& d) { d.depthBiasSlopeFactor = floatFromBits(0xFFA00000u); }},
        {"an unused stage with or without a name", [](auto& d) { d.geometryStage.set({}, "main"); },
         [](auto& d) { d.geometryStage.set({}, nullptr); }},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPipelineStateDescription first = drawable();
        GraphicsPipelineStateDescription second = drawable();
        c.first(first);
        c.second(second);
        EXPECT_TRUE(first == second);
        EXPECT_TRUE(second == first);
        // Equal descriptions with unequal hashes would miss each other in a hash table, so
        // equality alone is not enough.
        EXPECT_EQ(first.hash(), second.hash());
    }
}

TEST_F(StateTrackerCacheTest, DescriptionPairsDiffer)
{
    // New objects of the same kind and with the same content: signatures, layouts and shaders are
    // told apart by identity, not by what they contain.
    auto other = kavo::newObject<kavo::testing::recording_shader_signature>(&log);
    auto otherLayout = kavo::newObject<kavo::testing::recording_vertex_layout>(&log);
    struct change_case {
        const char* name;
        std::function<void(GraphicsPipelineStateDescription&)> change;
    };
    const change_case cases[] = {
        {"another shader, same entry point", [&](auto& d) { d.fragmentStage.set(shaderA, "main"); }},
        {"same shader, another entry point", [&](auto& d) { d.vertexStage.set(shaderA, "vs_main"); }},
        {"a render target below the count", [](auto& d) { d.renderTargets[0].writeAlpha = false; }},
        {"the render target count", [](auto& d) { d.renderTargetCount = 2; }},
        {"the signature", [&](auto& d) { d.shaderSignature = other; }},
        {"the vertex layout", [&](auto& d) { d.vertexLayout = otherLayout; }},
        {"a bias value", [](auto& d) { d.depthBiasClamp = 0.5f; }},
        {"a NaN against a number", [](auto& d) { d.depthBiasClamp = std::numeric_limits<float>::quiet_NaN(); }},
        {"a stencil back-face value", [](auto& d) { d.stencilBackFunction = KAVO_NEVER; }},
        {"the sample quality", [](auto& d) { d.sampleQuality = 1; }},
    };
    const GraphicsPipelineStateDescription base = drawable();
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the base for each case, so exactly one change is tested at a time.
        GraphicsPipelineStateDescription changed = base;
        c.change(changed);
        EXPECT_FALSE(changed == base);
        EXPECT_FALSE(base == changed);
        // A hash table would tolerate equal hashes here; the test asks for more, so that a field
        // left out of the hash is noticed.
        EXPECT_NE(changed.hash(), base.hash());
    }
}

// Field values that cancel under a plain XOR of field hashes must still spread over the buckets.
TEST_F(StateTrackerCacheTest, HashDoesNotCancelEqualFields)
{
    // Entry 0 keeps the defaults and is one of the six states compared.
    std::vector<GraphicsPipelineStateDescription> descriptions(6);
    descriptions[1].frontFace = KAVO_CLOCKWISE;
    descriptions[1].cullMode = KAVO_CULL_MODE_FRONT;
    descriptions[2].polygonMode = KAVO_POLYGON_MODE_POINT;
    descriptions[2].primitiveType = KAVO_LINES_ADJACENCY;
    descriptions[3].renderTargetCount = 1;
    // The defaults are source ONE and destination ZERO, so this entry only exchanges the two
    // values of entry 4. A hash that ignores the order of fields could not tell them apart.
    descriptions[3].renderTargets[0].colorSourceFactor = KAVO_BLENDING_ZERO;
    descriptions[3].renderTargets[0].colorDestinationFactor = KAVO_BLENDING_ONE;
    descriptions[4].renderTargetCount = 1;
    // Under XOR two of the three equal targets would cancel and leave the hash of a single one, as
    // in entry 4.
    descriptions[5].renderTargetCount = 3;   // three identical targets
    std::set<size_t> hashes;
    for (const auto& description : descriptions)
        hashes.insert(description.hash());
    // A set drops duplicates, so any collision among the six makes it smaller.
    EXPECT_EQ(hashes.size(), descriptions.size());
}

TEST_F(StateTrackerCacheTest, ComputeDescriptionsCompareSignatureAndStage)
{
    ComputePipelineStateDescription first;
    first.shaderSignature = signature;
    first.computeStage.set(shaderA, "main");
    ComputePipelineStateDescription second = first;
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first.hash(), second.hash());
    second.computeStage.set(shaderB, "main");
    EXPECT_FALSE(first == second);
    // Goes back to the first description, so that the missing signature is the only difference in
    // the last comparison.
    second = first;
    second.shaderSignature.reset();
    EXPECT_FALSE(first == second);
}

TEST_F(StateTrackerCacheTest, StageSetReportsOnlyRealChanges)
{
    KavoCommon::ShaderStageState stage;
    EXPECT_TRUE(stage.set(shaderA, "main"));
    std::string sameText = "main";
    // The string has another address than the literal but the same characters, so the names must
    // be compared as text.
    EXPECT_FALSE(stage.set(shaderA, sameText.c_str()));
    EXPECT_TRUE(stage.set(shaderB, "main"));
    EXPECT_TRUE(stage.set(shaderB, "other"));
    EXPECT_TRUE(stage.set({}, "other"));
    // The stage is already empty, so clearing it again is no change. The name "other" passed with
    // the empty shader must not have been kept, or this would report one.
    EXPECT_FALSE(stage.set({}, nullptr));
    EXPECT_FALSE(stage.shader);
}

// --- Getting and building -------------------------------------------------------------------------

TEST_F(StateTrackerCacheTest, SameDescriptionTwiceGivesOnePipelineFromOneBuild)
{
    std::string errors;
    kavo::ref<kavo::pipeline_state> first = cache().getOrCreateGraphicsPipeline(drawable(), errors);
    kavo::ref<kavo::pipeline_state> second = cache().getOrCreateGraphicsPipeline(drawable(), errors);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(script.builds, 1);
    // The second request must be answered before a builder is even created, not just before the
    // build.
    EXPECT_EQ(countCalls(log, "createPipelineBuilder"), 1u);
    EXPECT_EQ(errors, "");
    // The cache's own reference keeps it: ours two and the cache's one.
    EXPECT_EQ(first.record()->strongReferences(), 3u);
}

TEST_F(StateTrackerCacheTest, NaNDescriptionIsFoundAgain)
{
    GraphicsPipelineStateDescription description = drawable();
    description.depthBiasConstantFactor = std::numeric_limits<float>::quiet_NaN();
    std::string errors;
    // If the key did not equal itself, each draw would miss, build and add another entry, giving
    // 50 builds instead of one.
    for (int draw = 0; draw < 50; ++draw)
        ASSERT_TRUE(cache().getOrCreateGraphicsPipeline(description, errors));
    EXPECT_EQ(script.builds, 1);
}

// Compares the full list of calls, so a missing, extra, repeated or reordered call fails. The
// values are mostly distinct, which makes swapped arguments visible: the stencil front face must
// arrive as 1, 2, 3, 4.
TEST_F(StateTrackerCacheTest, DescriptionReachesTheBuilderInOrder)
{
    struct order_case {
        const char* name;
        kavo_texture_format depthStencilFormat;
        std::vector<std::string> depthStencilCalls;
    };
    // Both cases enable depth test, depth bias and stencil. Without a depth-stencil format these
    // must reach the builder switched off, with full stencil masks (4294967295 is all 32 bits) and
    // with no bias or stencil face calls at all.
    const order_case cases[] = {
        {"with a depth-stencil format", KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT,
         {"setDepthStencilFormat(45)", "setDepthState(1, 0, 2)", "setDepthBias(1.5, 0, -2)",
          "setStencilState(1, 15, 240)", "setStencilFrontFace(1, 2, 3, 4)", "setStencilBackFace(5, 6, 7, 0)"}},
        {"without one, depth and stencil off", 0,
         {"setDepthStencilFormat(0)", "setDepthState(0, 0, 0)", "setStencilState(0, 4294967295, 4294967295)"}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsPipelineStateDescription description;
        description.shaderSignature = signature;
        // Only these two stages are set, and the unset ones must produce no attach call.
        description.vertexStage.set(shaderA, "vs");
        description.tessellationEvaluationStage.set(shaderB, "te");
        description.renderTargetCount = 2;
        description.renderTargets[0].format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        description.renderTargets[1] = {KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, true, KAVO_BLENDING_SRC_ALPHA,
                                        KAVO_BLENDING_INVERTED_SRC_ALPHA, KAVO_BLENDING_OPERATION_MAX,
                                        KAVO_BLENDING_ONE, KAVO_BLENDING_ZERO, KAVO_BLENDING_OPERATION_SUBTRACT,
                                        true, false, true, false};
        description.renderTargets[2].format = KAVO_TEXTURE_FORMAT_D32_FLOAT;   // beyond the count: never applied
        // The format also makes the second case a new key. With equal keys it would be found in
        // the cache and log no calls.
        description.depthStencilFormat = c.depthStencilFormat;
        description.depthTestEnabled = true;
        description.depthFunction = KAVO_LESS;
        description.depthBiasEnabled = true;
        description.depthBiasConstantFactor = 1.5f;
        description.depthBiasSlopeFactor = -2.0f;
        description.stencilEnabled = 1;
        description.stencilWriteMask = 0x0F;
        description.stencilReadMask = 0xF0;
        description.stencilFrontFailOperation = 1;
        description.stencilFrontDepthFailOperation = 2;
        description.stencilFrontPassOperation = 3;
        description.stencilFrontFunction = 4;
        description.stencilBackFailOperation = 5;
        description.stencilBackDepthFailOperation = 6;
        description.stencilBackPassOperation = 7;
        description.frontFace = KAVO_CLOCKWISE;
        description.cullMode = KAVO_CULL_MODE_BACK;
        description.polygonMode = KAVO_POLYGON_MODE_LINE;
        description.primitiveType = KAVO_TRIANGLES;
        description.vertexLayout = layout;
        description.sampleCount = 4;
        description.sampleQuality = 2;

        // Drops the calls of the setup and of the previous case, so the list starts at
        // createPipelineBuilder.
        log.clear();
        std::string errors;
        ASSERT_TRUE(cache().getOrCreateGraphicsPipeline(description, errors));

        // The format call takes the target's index, while the blend and colour mask calls take the
        // index plus one: target 1 appears as setRenderTargetFormat(1, 87) but as setBlendState(2,
        // 1).
        std::vector<std::string> expected = {
            "createPipelineBuilder()",
            "setPipelineShaderSignature(" + pointerText(signature) + ")",
            "attachShaderWithEntryPoint(" + pointerText(shaderA) + ", 0, \"vs\")",
            "attachShaderWithEntryPoint(" + pointerText(shaderB) + ", 5, \"te\")",
            "setRenderTargetCount(2)",
            "setRenderTargetFormat(0, 28)",
            "setBlendState(1, 0)",
            "setBlendFunction(1, 2, 1, 1, 2, 1, 1)",
            "setColorMask(1, 1, 1, 1, 1)",
            "setRenderTargetFormat(1, 87)",
            "setBlendState(2, 1)",
            "setBlendFunction(2, 5, 6, 5, 2, 1, 2)",
            "setColorMask(2, 1, 0, 1, 0)",
        };
        expected.insert(expected.end(), c.depthStencilCalls.begin(), c.depthStencilCalls.end());
        const std::vector<std::string> tail = {
            "setFrontFace(1)", "setCullMode(2)", "setPolygonMode(1)", "setPrimitiveType(5)",
            "setVertexLayout(" + pointerText(layout) + ")", "setSampleDescription(4, 2)", "buildPipelineState()",
        };
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(log.calls, expected);
    }
}

TEST_F(StateTrackerCacheTest, FailedBuildIsLoggedNotCachedAndRetried)
{
    script.failBuild = true;
    // Starts with text in the string to show that the cache appends to it and does not overwrite
    // it.
    std::string errors = "earlier\n";
    EXPECT_FALSE(cache().getOrCreateGraphicsPipeline(drawable(), errors));
    EXPECT_EQ(errors, "earlier\n" + script.buildLog);
    EXPECT_FALSE(cache().getOrCreateGraphicsPipeline(drawable(), errors));
    EXPECT_EQ(errors, "earlier\n" + script.buildLog + script.buildLog);
    // Two requests, two builds: a failure leaves no entry behind, so the same description is tried
    // again.
    EXPECT_EQ(script.builds, 2);

    script.failBuild = false;
    errors.clear();
    kavo::ref<kavo::pipeline_state> built = cache().getOrCreateGraphicsPipeline(drawable(), errors);
    EXPECT_TRUE(built);
    EXPECT_TRUE(cache().getOrCreateGraphicsPipeline(drawable(), errors) == built);
    // Two failed builds and one good one; the last request was answered from the cache.
    EXPECT_EQ(script.builds, 3);
    EXPECT_EQ(errors, "");
    // Every builder is released whatever happened.
    EXPECT_EQ(std::count(log.destroyed.begin(), log.destroyed.end(), "pipeline_builder"), 3);
}

TEST_F(StateTrackerCacheTest, FailuresBeforeTheBuildAreReported)
{
    std::string errors;
    script.refuseRenderTargetCount = true;
    EXPECT_FALSE(cache().getOrCreateGraphicsPipeline(drawable(), errors));
    EXPECT_EQ(errors, "Failed to set some pipeline state builder parameters.\n");
    // A refused setter must stop the pipeline before the build, not be passed over.
    EXPECT_EQ(script.builds, 0);

    script.refuseRenderTargetCount = false;
    script.noBuilder = true;
    errors.clear();
    EXPECT_FALSE(cache().getOrCreateGraphicsPipeline(drawable(), errors));
    ComputePipelineStateDescription compute;
    // An empty description is enough, as the missing builder is met before anything from it is
    // needed. The message follows the graphics one in the same string.
    EXPECT_FALSE(cache().getOrCreateComputePipeline(compute, errors));
    EXPECT_EQ(errors, "Failed to create graphics pipeline builder.\nFailed to create compute pipeline builder.\n");

    script.noBuilder = false;
    errors.clear();
    // The same description that failed twice now builds, so neither kind of failure was
    // remembered.
    EXPECT_TRUE(cache().getOrCreateGraphicsPipeline(drawable(), errors));
    EXPECT_EQ(errors, "");
}

TEST_F(StateTrackerCacheTest, ComputePipelinesAreBuiltOnceAndRetriedAfterFailure)
{
    ComputePipelineStateDescription description;
    description.shaderSignature = signature;
    description.computeStage.set(shaderA, "cs");
    std::string errors;

    script.failBuild = true;
    EXPECT_FALSE(cache().getOrCreateComputePipeline(description, errors));
    EXPECT_EQ(errors, script.buildLog);

    script.failBuild = false;
    // Removes the failed attempt from the log, so the list below holds one complete build and
    // nothing from the second request.
    log.clear();
    kavo::ref<kavo::pipeline_state> first = cache().getOrCreateComputePipeline(description, errors);
    kavo::ref<kavo::pipeline_state> second = cache().getOrCreateComputePipeline(description, errors);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "createComputePipelineBuilder()",
                             "setComputePipelineShaderSignature(" + pointerText(signature) + ")",
                             "attachComputeShaderWithEntryPoint(" + pointerText(shaderA) + ", 3, \"cs\")",
                             "buildComputePipelineState()",
                         }));
    EXPECT_EQ(script.builds, 2);
}

TEST_F(StateTrackerCacheTest, PipelinesLiveAsLongAsTheCache)
{
    std::string errors;
    // The returned reference is dropped at once, so from here on the cache alone keeps the
    // pipeline alive.
    cache().getOrCreateGraphicsPipeline(drawable(), errors);
    EXPECT_EQ(std::count(log.destroyed.begin(), log.destroyed.end(), "pipeline_state"), 0);
    // Taken after the build and just before the cache goes, so the difference below is what the
    // cache itself held: one reference.
    const uint32_t deviceReferences = deviceObject.record()->strongReferences();
    cacheObject.reset();
    EXPECT_EQ(std::count(log.destroyed.begin(), log.destroyed.end(), "pipeline_state"), 1);
    EXPECT_EQ(deviceObject.record()->strongReferences(), deviceReferences - 1);
}

TEST_F(StateTrackerCacheTest, CreatorsAnswerNullWhenTheyCannotMakeATracker)
{
    // Without a device the result is an empty reference, not a cache that fails later.
    EXPECT_FALSE(StateTrackerCache::create({}));

    // A tracker needs a command allocator, so a device that gives none must lead to null rather
    // than a half-made tracker.
    deviceObject.as<test_device>()->giveAllocators = false;
    EXPECT_EQ(cache().createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, {}), nullptr);

    // A tracker holds the cache.
    deviceObject.as<test_device>()->giveAllocators = true;
    // createStateTracker returns a raw pointer with its reference; adopting takes that one over
    // without adding another, hence the count of 1 below.
    kavo::ref<kavo::state_tracker> tracker = kavo::adoptHandle<kavo::state_tracker>(
        cache().createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, {}));
    ASSERT_TRUE(tracker);
    EXPECT_EQ(tracker.record()->strongReferences(), 1u);
    // One reference is the fixture's and one the tracker's. The tracker can thus outlive the
    // fixture's reference, and gives its own back when it is destroyed.
    EXPECT_EQ(cacheObject.record()->strongReferences(), 2u);
    tracker.reset();
    EXPECT_EQ(cacheObject.record()->strongReferences(), 1u);
}

// --- Threads ------------------------------------------------------------------------------------

// Starts every thread's work at once.
class start_gate {
public:
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers spurious wake-ups and also threads that arrive after the gate was
        // opened, which pass without waiting.
        opened_.wait(lock, [&] { return open_; });
    }
    void open()
    {
        {
            // The flag changes under the mutex, so open() cannot slip in between a waiter's check
            // and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    // Nothing sets it back to false, so a gate serves for one start.
    bool open_ = false;
};

// Adds nothing to the fixture, but gives the threaded tests a suite name of their own that a test
// filter can select.
class StateTrackerCacheThreads : public StateTrackerCacheTest {};

TEST_F(StateTrackerCacheThreads, OneNewDescriptionIsBuiltOnce)
{
    // The slow build keeps the pipeline unfinished for a while, so the other threads most likely
    // ask for it in the meantime. That is the case under test.
    script.buildTime = std::chrono::milliseconds(30);
    constexpr int threadCount = 8;
    // Both vectors have their full size before the threads start and each thread writes only its
    // own element, so they need no lock.
    std::vector<kavo::ref<kavo::pipeline_state>> results(threadCount);
    std::vector<std::string> errors(threadCount);
    const GraphicsPipelineStateDescription description = drawable();
    start_gate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value, as the loop changes it while the threads run; the rest is
        // captured by reference and lives until after the joins.
        threads.emplace_back([&, t] {
            // Each thread asks with its own copy, so the match has to come from equal contents and
            // not from a shared address.
            GraphicsPipelineStateDescription mine = description;
            gate.wait();
            results[t] = cache().getOrCreateGraphicsPipeline(mine, errors[t]);
        });
    }
    gate.open();
    // The joins also order the threads' writes before the reads below.
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(script.builds, 1);
    for (int t = 0; t < threadCount; ++t) {
        EXPECT_TRUE(results[t]);
        // Threads that came during the build must receive the very same pipeline, not an equal one
        // of their own.
        EXPECT_TRUE(results[t] == results[0]);
        EXPECT_EQ(errors[t], "");
    }
}

// Trackers of one cache on their own threads meet only in the cache: each distinct state is built once.
TEST_F(StateTrackerCacheThreads, TrackersOnManyThreadsShareTheirPipelines)
{
    constexpr int threadCount = 6;
    constexpr int cullModes = 4;
    constexpr int primitiveTypes = 3;
    std::vector<kavo::ref<kavo::state_tracker>> trackers;
    for (int t = 0; t < threadCount; ++t) {
        trackers.push_back(kavo::adoptHandle<kavo::state_tracker>(
            cache().createStateTracker(KAVO_COMMAND_LIST_TYPE_DIRECT, {})));
        // This may end the test early, so it has to happen before any thread is started:
        // destroying a joinable std::thread terminates the program.
        ASSERT_TRUE(trackers.back());
    }
    // The threads count their failures here and the main thread checks the sum, since an ASSERT
    // inside a lambda would leave only that lambda.
    std::atomic<int> failures{0};
    start_gate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // One tracker per thread: the trackers themselves are not shared, while the cache, the
            // signature and the shader are.
            kavo::state_tracker& tracker = *trackers[t].get();
            gate.wait();
            // Later rounds record the same states again on the same tracker and must add no
            // builds.
            for (int round = 0; round < 3; ++round) {
                if (tracker.beginRecordingCommands() != KAVO_SUCCESS || tracker.setShaderSignature(signature) != KAVO_SUCCESS)
                    ++failures;
                tracker.setVertexStage(shaderA, "main");
                for (int i = 0; i < cullModes * primitiveTypes; ++i) {
                    // k runs once through 0 to 11 in each round, starting at t. It splits into one
                    // pair of cull mode and primitive type: with t = 3 and i = 5, k is 8, which
                    // gives cull mode 0 and primitive type 2.
                    const int k = (i + t) % (cullModes * primitiveTypes);   // each thread in its own order
                    tracker.setCullMode(k % cullModes);
                    tracker.setPrimitiveType(k / cullModes);
                    if (tracker.drawArrays(3, 1, 0, 0) != KAVO_SUCCESS)
                        ++failures;
                }
                // Takes ownership of the finished list, which is released at the end of each
                // round.
                kavo::ref<kavo::command_list> list =
                    kavo::adoptHandle<kavo::command_list>(tracker.endRecordingCommands());
                if (!list)
                    ++failures;
            }
        });
    }
    gate.open();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(failures, 0);
    // Six threads with three rounds of 12 draws make 216 draws, but only 4 * 3 = 12 different
    // states, and each is built once.
    EXPECT_EQ(script.builds, cullModes * primitiveTypes);
}

} // namespace
