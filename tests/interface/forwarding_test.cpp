// What the exported functions hand to the interface operations, through a backend of recording objects.
#include "recording_objects.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using kavo::testing::backendLog;
using kavo::testing::recording_log;

// Writes an address as the expected call texts need it. The form of %p is up to the C library, so
// expectations build it at run time instead of spelling it out.
std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// Gives each test a freshly opened device and an empty log. The log is shared by the whole
// backend, so a test that sets its code or throwing fields has to put them back before it ends.
class Forwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kavoGetPlatforms(1, &platform, nullptr), KAVO_SUCCESS);
        device = kavoOpenDevice(platform, nullptr);
        ASSERT_NE(device, nullptr);
        backendLog().clear();
    }
    void TearDown() override
    {
        backendLog().clear();
        EXPECT_EQ(kavoReleaseDevice(device), KAVO_SUCCESS);
    }

    // Refers to the live log: clearing it or making another call changes what an earlier result
    // shows.
    const std::vector<std::string>& calls() const { return backendLog().calls; }

    kavo_platform* platform = nullptr;
    kavo_device* device = nullptr;
};

TEST_F(Forwarding, NewResultsCarryOneReference)
{
    kavo_buffer* buffer = kavoCreateBuffer(device, nullptr, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(kavo::recordOf(buffer)->strongReferences(), 1u);
    // The weak count is 1 although nobody has taken a weak reference yet.
    EXPECT_EQ(kavo::recordOf(buffer)->weakReferences(), 1u);
    EXPECT_EQ(kavoReleaseBuffer(buffer), KAVO_SUCCESS);
    // One release is enough to destroy the buffer, and it is destroyed once.
    EXPECT_EQ(backendLog().destroyed, std::vector<std::string>{"buffer"});
}

TEST_F(Forwarding, HandleArgumentsAreBorrowed)
{
    kavo_command_allocator* allocator = kavoCreateCommandAllocator(device, 0, nullptr);
    kavo_command_list* list = kavoCreateCommandList(device, 0, allocator, nullptr);
    kavo_buffer* buffer = kavoCreateBuffer(device, nullptr, nullptr);
    // Drops what the create calls recorded, so the counts checked below come from the next two
    // calls alone.
    backendLog().clear();

    EXPECT_EQ(kavoUseIndexBuffer(list, buffer), KAVO_SUCCESS);
    // The buffer is both source and destination, so this call adds two entries to the one from
    // kavoUseIndexBuffer. Each reads 1: not even passing a handle twice raises its count.
    EXPECT_EQ(kavoCopyBuffer(list, buffer, 4, buffer, 8, 12), KAVO_SUCCESS);
    // Seen from inside the operations: no count was added for the call.
    EXPECT_EQ(backendLog().borrowedStrongCounts, (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(kavo::recordOf(buffer)->strongReferences(), 1u);
    EXPECT_EQ(kavo::recordOf(list)->strongReferences(), 1u);

    EXPECT_EQ(kavoReleaseBuffer(buffer), KAVO_SUCCESS);
    EXPECT_EQ(kavoReleaseCommandList(list), KAVO_SUCCESS);
    EXPECT_EQ(kavoReleaseCommandAllocator(allocator), KAVO_SUCCESS);
}

// Calls one function per mixture of argument types and compares the text the backend logged with
// the expected one. The arguments mostly differ from each other, so a swapped, dropped or
// converted one changes the text.
TEST_F(Forwarding, ArgumentsArriveUnchanged)
{
    kavo_command_list* list = kavoCreateCommandList(device, 0, nullptr, nullptr);
    kavo_renderpass* renderpass = kavoCreateRenderPass(device, nullptr);
    kavo_texture* texture = kavoCreateTexture(device, nullptr);
    kavo_vertex_binding* vertexBinding = kavoCreateVertexBinding(device, nullptr);
    kavo_state_tracker_cache* cache = kavoCreateStateTrackerCache(device, nullptr);
    kavo_state_tracker* tracker = kavoCreateStateTracker(cache, 0, nullptr);
    kavo_immediate_renderer* renderer = kavoCreateImmediateRenderer(cache);
    kavo_shader* shader = kavoCreateShader(device, KAVO_FRAGMENT_SHADER);
    kavo_vr_system* vr = kavoGetVRSystem(device);
    backendLog().clear();

    kavo_float4x4 matrix{};
    kavo_buffer* buffers[2] = {nullptr, nullptr};
    const uint32_t offsets[2] = {16, 32};
    const uint32_t indices[3] = {0, 1, 2};
    const char* source = "void main() {}";
    // A handle reaches the operation as its record, so the expected address is that of the record
    // and not of the handle.
    const std::string t = pointerText(kavo::recordOf(texture));

    struct call_case {
        const char* name;
        std::function<kavo_error_code()> call;
        std::string expected;
    };
    // The first handle is missing from the texts because it is the object the operation runs on.
    // Enumerators appear as numbers, such as 5 for KAVO_TRIANGLES. Floats show up to nine
    // significant digits, enough to tell any two apart: 1.0e-7f becomes 1.00000001e-07, while 0.5f
    // stays 0.5. Plain pointers are compared by address, not by content. The lambdas capture by
    // reference, so the locals above must outlive the table.
    const call_case cases[] = {
        {"floats after ints", [&] { return kavoImmediateRendererSetClipPlane(renderer, 3, 7, 0.5f, -2.0f, 1.0e-7f, 3.0f); },
         "setClipPlane(3, 7, 0.5, -2, 1.00000001e-07, 3)"},
        {"ints between floats", [&] { return kavoGetVRProjectionMatrix(vr, KAVO_VR_EYE_RIGHT, 0.125f, 100.0f, &matrix); },
         "getVRProjectionMatrix(1, 0.125, 100, " + pointerText(&matrix) + ")"},
        {"colour by value", [&] { return kavoSetColorClearValue(renderpass, 2, kavo_rgba_color{0.25f, 0.5f, 0.75f, 1.0f}); },
         "setColorClearValue(2, {0.25 0.5 0.75 1})"},
        {"depth and stencil by value",
         [&] { return kavoSetDepthStencilClearValue(renderpass, kavo_depth_stencil_clear_value{0.5f, 7}); },
         "setDepthStencilClearValue({0.5 7})"},
        {"signed among unsigned", [&] { return kavoDrawElements(list, 6, 2, 3, -4, 5); }, "drawElements(6, 2, 3, -4, 5)"},
        {"handles among counts", [&] { return kavoResolveTexture(list, texture, 1, 2, nullptr, 3, 4, 5, 6, 1); },
         "resolveTexture(" + t + ", 1, 2, null, 3, 4, 5, 6, 1)"},
        {"count first", [&] { return kavoBindVertexBuffersWithOffsets(vertexBinding, 2, buffers, offsets); },
         "bindVertexBuffersWithOffsets(2, " + pointerText(buffers) + ", " + pointerText(offsets) + ")"},
        {"pointer between counts",
         [&] { return kavoImmediateRendererDrawElementsWithIndices(renderer, KAVO_TRIANGLES, indices, 3, 1, 0, -1, 2); },
         "drawElementsWithIndices(5, " + pointerText(indices) + ", 3, 1, 0, -1, 2)"},
        {"three floats", [&] { return kavoStateTrackerSetDepthBias(tracker, 1.5f, -0.25f, 2.0f); }, "setDepthBias(1.5, -0.25, 2)"},
        {"text and negative length", [&] { return kavoSetShaderSource(shader, KAVO_SHADER_LANGUAGE_GLSL, source, -1); },
         "setShaderSource(1, " + pointerText(source) + ", -1)"},
        {"null record pointer", [&] { return kavoImmediateRendererSetLight(renderer, 0, 1, nullptr); }, "setLight(0, 1, null)"},
        {"null handle argument", [&] { return kavoUsePipelineState(list, nullptr); }, "usePipelineState(null)"},
        {"text argument", [&] { return kavoStateTrackerSetFragmentStage(tracker, shader, "main"); },
         "setFragmentStage(" + pointerText(kavo::recordOf(shader)) + ", \"main\")"},
    };
    for (const call_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes calls()[0] belong to this case and not to the one before.
        backendLog().clear();
        EXPECT_EQ(c.call(), KAVO_SUCCESS);
        // Fatal, because the next line indexes the first entry.
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0], c.expected);
    }

    // The operation's code comes back unchanged.
    backendLog().code = KAVO_INDEX_OUT_OF_RANGE;
    // An error code set in the log must come out of the exported function as it is, not folded
    // into a general failure.
    EXPECT_EQ(kavoSetViewport(list, 0, 0, 1, 1), KAVO_INDEX_OUT_OF_RANGE);
    backendLog().code = KAVO_SUCCESS;

    kavoReleaseVRSystem(vr);
    kavoReleaseShader(shader);
    kavoReleaseImmediateRendererReference(renderer);
    kavoReleaseStateTrackerReference(tracker);
    kavoReleaseStateTrackerCacheReference(cache);
    kavoReleaseVertexBinding(vertexBinding);
    kavoReleaseTexture(texture);
    kavoReleaseRenderPass(renderpass);
    kavoReleaseCommandList(list);
}

TEST_F(Forwarding, ReleasingADeviceFirstWaitsForItsWork)
{
    // Every release of the application's device waits, the last one then destroys it; a failing wait
    // does not keep the reference.
    kavo_device* second = kavoOpenDevice(platform, nullptr);
    // The device now has two references, one from opening and one from here, so the first release
    // below must leave it alive.
    ASSERT_EQ(kavoAddDeviceReference(second), KAVO_SUCCESS);
    backendLog().clear();
    EXPECT_EQ(kavoReleaseDevice(second), KAVO_SUCCESS);
    EXPECT_EQ(calls(), std::vector<std::string>{"finishDeviceExecution()"});
    EXPECT_TRUE(backendLog().destroyed.empty());
    backendLog().code = KAVO_FAILED;
    // The wait reports KAVO_FAILED, yet the release succeeds and drops the last reference.
    EXPECT_EQ(kavoReleaseDevice(second), KAVO_SUCCESS);
    backendLog().code = KAVO_SUCCESS;
    // The log was not cleared between the releases, so two entries mean one wait for each.
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(backendLog().destroyed, std::vector<std::string>{"device"});
    EXPECT_EQ(kavoReleaseDevice(nullptr), KAVO_NULL_ARGUMENT);
}

// Without a first handle there is no object to run the operation on, so the answer comes before
// the backend is reached. The calls cover a command list, a state tracker, an immediate renderer
// and the reference functions.
TEST_F(Forwarding, NullFirstHandleReachesNothing)
{
    EXPECT_EQ(kavoSetViewport(nullptr, 0, 0, 1, 1), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoStateTrackerSetViewport(nullptr, 0, 0, 1, 1), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoImmediateRendererPushMatrix(nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoReleaseBuffer(nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAddShaderSignature(nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_TRUE(calls().empty());
}

TEST_F(Forwarding, DeadHandlesAnswerInvalidState)
{
    kavo_fence* fence = kavoCreateFence(device);
    // Keeps the record itself in memory after the last strong reference has gone, so that the
    // handle can still be passed in and its counts read below.
    kavo::weak_reference<kavo::fence> keepRecord;
    {
        // Takes a second strong reference just to derive the weak one. The inner scope ends it,
        // which brings the count back to 1; otherwise the release below would not be the last.
        kavo::ref<kavo::fence> held = kavo::ref<kavo::fence>::retainFrom(fence);
        keepRecord = held;
    }
    EXPECT_EQ(kavoReleaseFenceReference(fence), KAVO_SUCCESS);
    // A count that has reached zero cannot be raised again, and a further release is refused
    // rather than taking it below zero, as the last check shows.
    EXPECT_EQ(kavoAddFenceReference(fence), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoReleaseFenceReference(fence), KAVO_INVALID_STATE);
    EXPECT_EQ(kavo::recordOf(fence)->strongReferences(), 0u);
}

// An exception thrown in the backend must not cross the C interface. Functions that return a code
// translate it, those that return a pointer answer null, and the count answers 0.
TEST_F(Forwarding, ExceptionsStayInsideTheLibrary)
{
    // Created before throwing is set, since creation fails as well while it is.
    kavo_command_list* list = kavoCreateCommandList(device, 0, nullptr, nullptr);
    struct failure_case {
        recording_log::failure failure;
        kavo_error_code code;
    };
    for (const failure_case& c : {failure_case{recording_log::failure::error, KAVO_FAILED},
                                  failure_case{recording_log::failure::out_of_memory, KAVO_ALLOCATION_FAILED}}) {
        backendLog().throwing = c.failure;
        EXPECT_EQ(kavoSetViewport(list, 0, 0, 1, 1), c.code);
        EXPECT_EQ(kavoCreateBuffer(device, nullptr, nullptr), nullptr);
        EXPECT_EQ(kavoGetPlatformName(platform), nullptr);
        EXPECT_EQ(kavoGetPlatformGpuCount(platform), 0u);
    }
    // Has to come before the release here and the one in TearDown, which would otherwise run with
    // the backend still throwing.
    backendLog().throwing = recording_log::failure::none;
    kavoReleaseCommandList(list);
}

} // namespace
