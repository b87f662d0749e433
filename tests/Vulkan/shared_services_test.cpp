// The shared services record through kavo::command_list: a state tracker's frame and an immediate
// renderer's scene on Vulkan command lists, read back, with the layers reporting nothing.
#include "recording.hpp"
#include "texture_description.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KavoVulkanTest;

// Adds a state tracker, the cache it is made from and a 16 x 8 color target to the recording
// fixture, whose device, queue and signature the tests use as well.
class VulkanSharedServices : public VulkanRecordingTest {
protected:
    void SetUp() override
    {
        VulkanRecordingTest::SetUp();
        cache = adopt<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(device.handle(), queue.handle()));
        ASSERT_TRUE(cache);
        tracker = adopt<kavo::state_tracker>(
            kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.handle()));
        ASSERT_TRUE(tracker);
        target = colorTarget(device.handle(), 16, 8);
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the queue may not exist. If
        // it does, its work must finish before the target is released, because submitted commands
        // may still be using it.
        if (queue) {
            EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
        }
        target = {};
        // The tracker goes before the cache it was created from, and both before the base class
        // tears down.
        tracker.reset();
        cache.reset();
        VulkanRecordingTest::TearDown();
    }

    owned<kavo::state_tracker_cache> cache;
    owned<kavo::state_tracker> tracker;
    color_target target;
};

// Two frames in a row: the tracker resets its list for the second, and builds the pipeline once.
TEST_F(VulkanSharedServices, StateTrackerFrames)
{
    const owned<kavo::shader> vertex = compiledShader(device.handle(), KAVO_VERTEX_SHADER, "corner.vert");
    const owned<kavo::shader> fragment = compiledShader(device.handle(), KAVO_FRAGMENT_SHADER, "color.frag");
    // The layout has no elements and no vertex buffer is bound, so the vertex shader has to
    // produce its three corners by itself.
    const owned<kavo::vertex_layout> noVertices = adopt<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
    kavo_state_tracker* t = tracker.handle();
    for (int frame = 0; frame < 2; ++frame) {
        // All state is set again in each frame. Recording can restart because the previous pass of
        // the loop waited for the queue.
        ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerBeginRenderPass(t, target.pass.handle(), target.framebuffer.handle(), 0),
                  KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerSetShaderSignature(t, signature.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerSetVertexStage(t, vertex.handle(), "main"), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerSetFragmentStage(t, fragment.handle(), "main"), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerSetVertexLayout(t, noVertices.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerSetPrimitiveType(t, KAVO_TRIANGLES), KAVO_SUCCESS);
        // The viewport covers only the left 8 of 16 columns. Pixel 0 is therefore drawn, while
        // pixel 15, at the right end of the first row, keeps the clear color.
        ASSERT_EQ(kavoStateTrackerSetViewport(t, 0, 0, 8, 8), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerDrawArrays(t, 3, 1, 0, 0), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerEndRecordingAndFlushCommands(t), KAVO_SUCCESS);
        ASSERT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
        const std::vector<pixel> pixels = readPixels(target.texture, 16, 8);
        EXPECT_TRUE(near(pixels[0], drawnPixel)) << frame;
        EXPECT_TRUE(near(pixels[15], clearPixel)) << frame;
    }
}

// A quad and a textured quad of the immediate renderer, in the left and right halves.
TEST_F(VulkanSharedServices, ImmediateRendererScene)
{
    const owned<kavo::immediate_renderer> renderer =
        adopt<kavo::immediate_renderer>(kavoCreateImmediateRenderer(cache.handle()));
    ASSERT_TRUE(renderer);
    kavo_immediate_renderer* ir = renderer.handle();
    kavo_state_tracker* t = tracker.handle();
    // The corners go around the quad, over the full height of 8. Color and texture coordinate are
    // not passed: each vertex takes the values current at the time of the call.
    auto quad = [ir](float left, float right) {
        EXPECT_EQ(kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS), KAVO_SUCCESS);
        EXPECT_EQ(kavoAddImmediateRendererVertex(ir, left, 0.0f, 0.0f), KAVO_SUCCESS);
        EXPECT_EQ(kavoAddImmediateRendererVertex(ir, right, 0.0f, 0.0f), KAVO_SUCCESS);
        EXPECT_EQ(kavoAddImmediateRendererVertex(ir, right, 8.0f, 0.0f), KAVO_SUCCESS);
        EXPECT_EQ(kavoAddImmediateRendererVertex(ir, left, 8.0f, 0.0f), KAVO_SUCCESS);
        EXPECT_EQ(kavoEndImmediateRendererPrimitives(ir), KAVO_SUCCESS);
    };
    ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
    ASSERT_EQ(kavoStateTrackerBeginRenderPass(t, target.pass.handle(), target.framebuffer.handle(), 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoBeginImmediateRendering(ir, t), KAVO_SUCCESS);
    ASSERT_EQ(kavoImmediateRendererProjectionMatrixMode(ir), KAVO_SUCCESS);
    // One unit equals one pixel of the 16 x 8 target, so the x values given to quad() are pixel
    // columns.
    ASSERT_EQ(kavoImmediateRendererOrtho(ir, 0.0f, 16.0f, 0.0f, 8.0f, -1.0f, 1.0f), KAVO_SUCCESS);
    ASSERT_EQ(kavoImmediateRendererModelViewMatrixMode(ir), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetImmediateRendererColor(ir, 0.0f, 0.0f, 1.0f, 1.0f), KAVO_SUCCESS);
    quad(0.0f, 8.0f);
    // A white texture, modulated by green.
    kavo_texture_description description =
        describeTexture(KAVO_TEXTURE_KIND_2D, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 2, 2);
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    // The texture is declared in the test's own scope so that it outlives the recorded draw and
    // the wait for the queue.
    const owned<kavo::texture> white = adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    const std::vector<uint8_t> texels(16, 255);
    // A row is 2 texels x 4 bytes = 8 bytes, and two rows make the 16 bytes of the vector.
    ASSERT_EQ(kavoUploadTextureData(white.handle(), 0, 0, 8, 16, texels.data()), KAVO_SUCCESS);
    ASSERT_EQ(kavoImmediateRendererSetTextureEnabled(ir, 1), KAVO_SUCCESS);
    ASSERT_EQ(kavoImmediateRendererBindTexture(ir, white.handle()), KAVO_SUCCESS);
    // White times green is green, whereas the texture alone would show white. The check at the end
    // thus proves that the color is multiplied in.
    ASSERT_EQ(kavoSetImmediateRendererColor(ir, 0.0f, 1.0f, 0.0f, 1.0f), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetImmediateRendererTexcoord(ir, 0.5f, 0.5f), KAVO_SUCCESS);
    quad(10.0f, 14.0f);
    // The renderer records through the tracker, so it ends first, then the pass, then the
    // recording.
    ASSERT_EQ(kavoEndImmediateRendering(ir), KAVO_SUCCESS);
    ASSERT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
    ASSERT_EQ(kavoStateTrackerEndRecordingAndFlushCommands(t), KAVO_SUCCESS);
    ASSERT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    const std::vector<pixel> pixels = readPixels(target.texture, 16, 8);
    // Indices are row x 16 + column, here in row 4: column 2 lies in the blue quad (0 to 8),
    // column 9 in the gap and column 12 in the green quad (10 to 14).
    EXPECT_TRUE(near(pixels[16 * 4 + 2], pixel{0, 0, 255, 255}));
    EXPECT_TRUE(near(pixels[16 * 4 + 9], clearPixel));
    EXPECT_TRUE(near(pixels[16 * 4 + 12], pixel{0, 255, 0, 255}));
}

} // namespace
