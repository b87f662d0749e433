// The shared services on the OpenGL device: the offline compiler's SPIR-V turned into device shaders,
// and a state tracker that builds and caches pipelines while it records a frame.
#include "opened_device.hpp"
#include "state_tracker_cache.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// The push constant block is a single vec4, 16 bytes, which is the size the signature declares and
// the tests push. The position passes straight through as clip coordinates, so the numbers in the
// vertex buffer alone decide which pixels are covered.
const char* const vertexSource = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 0) out vec4 colour;
layout(push_constant) uniform Constants { vec4 colour; } constants;
void main()
{
    colour = constants.colour;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";
// All vertices of a draw carry the same pushed colour, so interpolation leaves it unchanged and
// each covered pixel gets exactly the pushed value.
const char* const fragmentSource = R"(#version 450
layout(location = 0) in vec4 colour;
layout(location = 0) out vec4 result;
void main() { result = colour; }
)";

// Holds what both ways of drawing share: shaders, signature, vertex data and a small render target
// that can be read back. GoogleTest builds a new fixture for each test, so no pipeline, list or
// pixel carries over from one test to the next.
class GLStateTracker : public ::testing::Test {
protected:
    // A failed ASSERT here leaves SetUp at once, and GoogleTest then skips the test body, so the
    // tests can use the members without checking them again. The order matters: the compiler, the
    // signature, the layout and the target all need the device, and the framebuffer needs the
    // view.
    void SetUp() override
    {
        ASSERT_NE(opened.handle(), nullptr);
        device = opened.reference();
        queue = kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        compiler = kavo::adoptHandle<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompilerForDevice(device.handle()));
        ASSERT_TRUE(compiler);
        vertexShader = compile(KAVO_VERTEX_SHADER, vertexSource);
        fragmentShader = compile(KAVO_FRAGMENT_SHADER, fragmentSource);
        // compile() only records a failure and goes on, so this is where a shader that did not
        // compile stops the test.
        ASSERT_TRUE(vertexShader && fragmentShader);

        auto builder = kavo::adoptHandle<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        // One constant for each 32-bit word: 4 words of 4 bytes make the 16 bytes of the shader's
        // vec4. Changing the Constants block means changing this count and the sizes given to the
        // push calls.
        for (int word = 0; word < 4; ++word)
            kavoAddShaderSignatureBindingConstant(builder.handle());
        signature = kavo::adoptHandle<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));

        layout = kavo::adoptHandle<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
        // Two 32-bit floats, 2 * 4 = 8 bytes, the whole of a vertex. The layout and the buffer
        // description both use this value and have to agree on it.
        const uint32_t stride = 8;
        const kavo_vertex_attribute_description position{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0};
        kavoAddVertexAttributeBindings(layout.handle(), 1, &stride, 1, &position);
        // The left half of the target, as two triangles.
        const float quad[] = {-1, -1, 0, -1, 0, 1, -1, -1, 0, 1, -1, 1};
        // The 12 floats take 48 bytes, which at a stride of 8 is 6 vertices, the count that the
        // draw calls pass.
        kavo_buffer_description description{};
        description.size = sizeof(quad);
        description.usage_modes = description.main_usage_mode = KAVO_VERTEX_BUFFER;
        description.stride = stride;
        vertices = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, quad));
        binding = kavo::adoptHandle<kavo::vertex_binding>(kavoCreateVertexBinding(device.handle(), layout.handle()));
        // The bind call takes an array of buffers, so the single handle needs a variable whose
        // address can be passed.
        kavo_buffer* bound = vertices.handle();
        ASSERT_EQ(kavoBindVertexBuffers(binding.handle(), 1, &bound), KAVO_SUCCESS);

        kavo_texture_description target{};
        target.type = KAVO_TEXTURE_KIND_2D;
        target.width = 16;
        target.height = 8;
        target.depth = target.layers = target.miplevels = 1;
        target.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        // Colour attachment lets the render pass write the texture; copy source is for
        // readTarget(), which reads it back.
        target.usage_modes = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE;
        target.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
        texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &target));
        view = kavo::adoptHandle<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
        kavo_texture_view* views[] = {view.handle()};
        // The size repeats the texture's 16 by 8, and readTarget() and pixel() count on the same
        // numbers. A change of size has to be made in all of these places.
        framebuffer = kavo::adoptHandle<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 16, 8, 1, views, nullptr));
        kavo_renderpass_color_attachment_description colour{};
        colour.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        colour.sample_count = 1;
        // Each pass begins from opaque black. That is why pixels outside the quad read 0x000000,
        // and why nothing of an earlier frame can pass for the result of a later one.
        colour.begin_action = KAVO_ATTACHMENT_CLEAR;
        colour.clear_color = {0, 0, 0, 1};
        kavo_renderpass_description pass{};
        pass.color_attachment_count = 1;
        // Points at the local above, which has to stay alive until the render pass has been
        // created from it.
        pass.color_attachments = &colour;
        renderpass = kavo::adoptHandle<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &pass));
        ASSERT_TRUE(framebuffer && renderpass);
    }

    // The one compiler object is used for both stages and holds the source and the result between
    // calls, so the shader is fetched before the next source is set. Failures are recorded without
    // stopping.
    kavo::ref<kavo::shader> compile(kavo_shader_stage stage, const char* source)
    {
        // The push_constant qualifier exists only in the Vulkan dialect of GLSL, so the source has
        // to be announced as that.
        EXPECT_EQ(kavoSetOfflineShaderCompilerSource(compiler.handle(), KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source, -1),
                  KAVO_SUCCESS);
        EXPECT_EQ(kavoCompileOfflineShader(compiler.handle(), KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr), KAVO_SUCCESS);
        return kavo::adoptHandle<kavo::shader>(kavoGetOfflineShaderCompilerResultAsShader(compiler.handle()));
    }

    // Returns a copy of the whole target, tightly packed. The commands that draw into it must have
    // finished first: each use in the tests comes after kavoFinishQueueExecution.
    std::vector<uint8_t> readTarget()
    {
        std::vector<uint8_t> pixels(16 * 8 * 4);
        // A row is 16 * 4 = 64 bytes and the whole image 64 * 8 = 512, the size of the vector.
        EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16 * 4, 16 * 8 * 4, pixels.data()), KAVO_SUCCESS);
        return pixels;
    }

    // The colour of the target's pixel, as 0xRRGGBB.
    uint32_t pixel(uint32_t x, uint32_t y)
    {
        const std::vector<uint8_t> pixels = readTarget();
        // Expects x below 16 and y below 8; nothing checks them. For pixel (2, 4) the offset is (4
        // * 16 + 2) * 4 = 264.
        const uint8_t* p = &pixels[(y * 16 + x) * 4];
        // Alpha is left out, so a wrong alpha shows only where whole read-backs are compared.
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }

    // Members are destroyed in reverse order, so with this one first the refs below let go of
    // their objects before the opened device goes away. New members that hold device objects
    // belong after it.
    opened_device opened;
    kavo::ref<kavo::device> device;
    kavo::ref<kavo::command_queue> queue;
    kavo::ref<kavo::offline_shader_compiler> compiler;
    kavo::ref<kavo::shader> vertexShader, fragmentShader;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::vertex_layout> layout;
    kavo::ref<kavo::buffer> vertices;
    kavo::ref<kavo::vertex_binding> binding;
    kavo::ref<kavo::texture> texture;
    kavo::ref<kavo::texture_view> view;
    kavo::ref<kavo::framebuffer> framebuffer;
    kavo::ref<kavo::renderpass> renderpass;
};

// Draws two frames with identical state apart from the pushed colour, so the second asks for the
// same pipeline as the first, then goes through the calls that must fail.
TEST_F(GLStateTracker, RecordsAFrameWithPipelinesItBuildsOnDemand)
{
    // The tracker is created from the cache and declared after it, so it is also let go first.
    auto cache = kavo::adoptHandle<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(device.handle(), queue.handle()));
    ASSERT_TRUE(cache);
    auto tracker = kavo::adoptHandle<kavo::state_tracker>(kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT,
                                                                     queue.handle()));
    ASSERT_TRUE(tracker);
    kavo_state_tracker* t = tracker.handle();

    const float red[4] = {1, 0, 0, 1};
    const float green[4] = {0, 1, 0, 1};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // All the state is set again after each begin; the test does not count on anything lasting
        // from the frame before.
        ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerBeginRenderPass(t, renderpass.handle(), framebuffer.handle(), 0), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetShaderSignature(t, signature.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetVertexStage(t, vertexShader.handle(), "main"), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetFragmentStage(t, fragmentShader.handle(), "main"), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetVertexLayout(t, layout.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetPrimitiveType(t, KAVO_TRIANGLES), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerUseVertexBinding(t, binding.handle()), KAVO_SUCCESS);
        // The second frame draws green over red on the left half; the right half stays clear.
        EXPECT_EQ(kavoStateTrackerPushConstants(t, 0, sizeof(red), frame == 0 ? red : green), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerDrawArrays(t, 6, 1, 0, 0), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
        // This ends the recording and submits it in one call. The wait after it is needed before
        // the pixels can be read.
        EXPECT_EQ(kavoStateTrackerEndRecordingAndFlushCommands(t), KAVO_SUCCESS);
        EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
        // The quad spans x from -1 to 0, which is columns 0 to 7 of 16. Column 2 is therefore
        // inside it and column 13 outside.
        EXPECT_EQ(pixel(2, 4), frame == 0 ? 0xFF0000u : 0x00FF00u);
        EXPECT_EQ(pixel(13, 4), 0x000000u);
    }

    // A draw outside recording is refused; a state the pipeline cannot be built for answers -10.
    EXPECT_EQ(kavoStateTrackerDrawArrays(t, 6, 1, 0, 0), KAVO_INVALID_STATE);
    ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerBeginRenderPass(t, renderpass.handle(), framebuffer.handle(), 0), KAVO_SUCCESS);
    // The setter accepts the mismatched shader. The error appears only at the draw, since that is
    // when the pipeline is built.
    EXPECT_EQ(kavoStateTrackerSetVertexStage(t, fragmentShader.handle(), "main"), KAVO_SUCCESS);   // the wrong stage
    EXPECT_EQ(kavoStateTrackerUseVertexBinding(t, binding.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerDrawArrays(t, 6, 1, 0, 0), KAVO_PIPELINE_BUILD_FAILED);
    // The refused draw leaves the recording usable: the pass can still be ended and the list still
    // be closed.
    EXPECT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
    // Unlike the flushing variant, this call hands the finished list to the caller, who has to
    // release it. It is never queued here.
    kavo_command_list* list = kavoStateTrackerEndRecordingCommands(t);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(kavoReleaseCommandList(list), KAVO_SUCCESS);
}

// Draws one frame through the tracker and once more with a pipeline and list made by hand, then
// compares all 512 bytes, including alpha and the cleared half.
TEST_F(GLStateTracker, AFrameDrawnThroughTheTrackerMatchesTheSameFrameThroughACommandList)
{
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1};
    auto cache = kavo::adoptHandle<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(device.handle(), queue.handle()));
    auto tracker = kavo::adoptHandle<kavo::state_tracker>(kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT,
                                                                     queue.handle()));
    kavo_state_tracker* t = tracker.handle();
    ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerBeginRenderPass(t, renderpass.handle(), framebuffer.handle(), 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerSetShaderSignature(t, signature.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerSetVertexStage(t, vertexShader.handle(), "main"), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerSetFragmentStage(t, fragmentShader.handle(), "main"), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerSetVertexLayout(t, layout.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerSetPrimitiveType(t, KAVO_TRIANGLES), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerUseVertexBinding(t, binding.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerPushConstants(t, 0, sizeof(colour), colour), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerDrawArrays(t, 6, 1, 0, 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
    EXPECT_EQ(kavoStateTrackerEndRecordingAndFlushCommands(t), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    // Kept as a copy because the second drawing goes into the same texture and replaces these
    // pixels.
    const std::vector<uint8_t> throughTracker = readTarget();

    // The same state given to a pipeline builder by hand, and the same calls recorded into a list.
    auto builder = kavo::adoptHandle<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
    kavoAttachShader(builder.handle(), vertexShader.handle());
    kavoAttachShader(builder.handle(), fragmentShader.handle());
    kavoSetPipelineShaderSignature(builder.handle(), signature.handle());
    kavoSetVertexLayout(builder.handle(), layout.handle());
    kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES);
    // The tracker is given no format, only the render pass; a builder used by hand has to be told,
    // and the format must be that of the pass's attachment.
    kavoSetRenderTargetFormat(builder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    auto pipeline = kavo::adoptHandle<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
    ASSERT_TRUE(pipeline);
    auto list = kavo::adoptHandle<kavo::command_list>(
        kavoCreateCommandList(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr));
    // The list can record as soon as it is created. This pass clears the target again, so if the
    // draw below did nothing the left half would be black and the comparison would fail, not pass
    // on the tracker's leftovers.
    EXPECT_EQ(kavoBeginRenderPass(list.handle(), renderpass.handle(), framebuffer.handle(), 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoUsePipelineState(list.handle(), pipeline.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoUseVertexBinding(list.handle(), binding.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoPushConstants(list.handle(), 0, sizeof(colour), colour), KAVO_SUCCESS);
    EXPECT_EQ(kavoDrawArrays(list.handle(), 6, 1, 0, 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoEndRenderPass(list.handle()), KAVO_SUCCESS);
    // The list is closed before it is queued; recording has to be over by then.
    EXPECT_EQ(kavoCloseCommandList(list.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddCommandList(queue.handle(), list.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    const std::vector<uint8_t> throughList = readTarget();

    EXPECT_EQ(throughTracker, throughList);
    // Two black images would also be equal, so one pixel is checked by value. 0.25 * 255 = 63.75
    // gives 0x40, 0.5 * 255 = 127.5 gives 0x80 and 0.75 * 255 = 191.25 gives 0xBF.
    EXPECT_EQ(pixel(2, 4), 0x4080BFu);   // the quad is there at all
}

TEST_F(GLStateTracker, FramesRecordedWhileEarlierOnesStillRun)
{
    // Nothing waits between the frames: a recording must never reset a list the GL thread is running.
    auto cache = kavo::adoptHandle<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(device.handle(), queue.handle()));
    auto tracker = kavo::adoptHandle<kavo::state_tracker>(kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT,
                                                                     queue.handle()));
    kavo_state_tracker* t = tracker.handle();
    // Even frames are red and odd ones blue. Frame 39, the last, is therefore blue, and frame 10,
    // whose list is kept, is red.
    const float colours[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    kavo_command_list* kept = nullptr;
    for (int frame = 0; frame < 40; ++frame) {
        ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerBeginRenderPass(t, renderpass.handle(), framebuffer.handle(), 0), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetShaderSignature(t, signature.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetVertexStage(t, vertexShader.handle(), "main"), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetFragmentStage(t, fragmentShader.handle(), "main"), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetVertexLayout(t, layout.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerSetPrimitiveType(t, KAVO_TRIANGLES), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerUseVertexBinding(t, binding.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerPushConstants(t, 0, 16, colours[frame % 2]), KAVO_SUCCESS);
        // Repeating the draw does not change the picture. It makes each list longer to run, so
        // that the next recording is more likely to begin while it is still busy.
        for (int draw = 0; draw < 50; ++draw)
            EXPECT_EQ(kavoStateTrackerDrawArrays(t, 6, 1, 0, 0), KAVO_SUCCESS);
        EXPECT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
        if (frame == 10) {
            // The application keeps one list a while: later recordings leave it as it is.
            kept = kavoStateTrackerEndRecordingCommands(t);
            ASSERT_NE(kept, nullptr);
            // Queued by hand at once, so the frame keeps its place among the others, while the
            // test still holds the list.
            EXPECT_EQ(kavoAddCommandList(queue.handle(), kept), KAVO_SUCCESS);
        } else {
            EXPECT_EQ(kavoStateTrackerEndRecordingAndFlushCommands(t), KAVO_SUCCESS);
        }
    }
    // The first wait since the loop began. Before it, up to 40 submitted frames may be
    // outstanding.
    EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    EXPECT_EQ(pixel(2, 4), 0x0000FFu);   // the last frame's colour
    // The kept list still holds its own frame: run again, it draws red.
    EXPECT_EQ(kavoAddCommandList(queue.handle(), kept), KAVO_SUCCESS);
    EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    EXPECT_EQ(pixel(2, 4), 0xFF0000u);
    // The test's own hold on the list ends only after its second run has finished.
    EXPECT_EQ(kavoReleaseCommandList(kept), KAVO_SUCCESS);
}

} // namespace
