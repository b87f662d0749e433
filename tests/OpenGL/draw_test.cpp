// Frames drawn off screen through command lists with SPIR-V pipelines, checked pixel by pixel.
#include "opened_device.hpp"
#include "spirv_module.hpp"
#include "pipeline_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// Draws coloured triangles into small off-screen targets and compares a few probed pixels with the
// expected colours. The fixture builds the shared signature, geometry, targets and render passes
// once per test, and the tests add pipelines and pass their draws to render as a callback. render
// records them inside a pass, submits the list, waits for the queue and copies both colour targets
// into pixels, where at and expectPixels look them up. Shaders, pipelines and extra buffers are
// collected in lists that TearDown releases while the device is still open.
constexpr uint32_t targetWidth = 64;
constexpr uint32_t targetHeight = 32;   // not square, so swapped axes show

// Channels run from 0 to 255 but are stored as int, so differences can go negative and the stream
// operator prints numbers, not characters.
struct rgba {
    int r, g, b, a;
};
// Allows one step per channel for rounding. A channel at half intensity is 0.5 * 255 = 127.5,
// which may be stored as 127 or 128, and both match an expected 128.
bool near(const rgba& x, const rgba& y)
{
    return std::abs(x.r - y.r) <= 1 && std::abs(x.g - y.g) <= 1 && std::abs(x.b - y.b) <= 1 && std::abs(x.a - y.a) <= 1;
}
// Lets GoogleTest print the colours when a comparison fails, both as predicate arguments and in
// the streamed message.
std::ostream& operator<<(std::ostream& out, const rgba& c)
{
    return out << "(" << c.r << " " << c.g << " " << c.b << " " << c.a << ")";
}

// Has to stay equal to the clear colour {0, 0, 1, 1} that SetUp gives the render passes.
const rgba clearColour{0, 0, 255, 255};
const rgba red{255, 0, 0, 255};
const rgba green{0, 255, 0, 255};
const rgba white{255, 255, 255, 255};

// Where to look: inside the first triangle, inside the second (one half-width to the right), inside the
// third (one half-height up), and a corner no triangle reaches.
struct probe {
    // Pixel coordinates with y counted from the bottom row, because row 0 of the data read back is
    // the lower edge of the target.
    uint32_t x, y;
};
// The pixel centre (4.5, 2.5) lies at x = 4.5 / 32 - 1 = -0.86 and y = 2.5 / 16 - 1 = -0.84 in
// clip space. The sum is below -1, so the point is inside the red triangle. The next two probes
// are this one moved by 32 pixels in x or 16 in y.
const probe first{4, 2};
const probe second{36, 2};
const probe third{4, 18};
const probe corner{60, 28};

// Six packed floats, 24 bytes: the position at offset 0 and the colour at offset 8. The vertex
// layout in SetUp uses the same offsets and takes its stride from sizeof, so a new member means
// changing both places.
struct vertex {
    float x, y;
    float r, g, b, a;
};

// Two vertices no draw should reach, then three triangles of the lower-left quadrant's lower-left half:
// red where it is, green one half-width to the right, white one half-height up.
const std::vector<vertex> vertices = {
    {5, 5, 1, 1, 0, 1},   {5, 5, 1, 1, 0, 1},
    {-1, -1, 1, 0, 0, 1}, {0, -1, 1, 0, 0, 1}, {-1, 0, 1, 0, 0, 1},
    {0, -1, 0, 1, 0, 1},  {1, -1, 0, 1, 0, 1}, {0, 0, 0, 1, 0, 1},
    {-1, 0, 1, 1, 1, 1},  {0, 0, 1, 1, 1, 1},  {-1, 1, 1, 1, 1, 1},
};
// Index of each triangle's first vertex, after the two spare ones. A draw that ignored it would
// use vertices 0, 1 and 2, of which the first two coincide at (5, 5), and so would cover no pixels
// at all.
constexpr uint32_t firstTriangle = 2;
constexpr uint32_t secondTriangle = 5;
constexpr uint32_t thirdTriangle = 8;

// Laid out as the shaders read it: 4 + 2 + 1 + 1 floats make 8 words, the number of constants
// SetUp adds to the signature. The defaults leave the vertices where they are and their colours
// unchanged.
struct draw_constants {
    float tint[4] = {1, 1, 1, 1};
    float offset[2] = {0, 0};
    float instanceStep = 0;
    float depth = 0;
};


// Creates a buffer with a single usage and its initial contents. The caller owns the result: SetUp
// stores the vertex buffer in a member, and the tests hand theirs to keep.
kavo_buffer* makeBuffer(kavo_device* device, kavo_buffer_usage_mask usage, uint32_t stride, const void* data, size_t size)
{
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    description.usage_modes = usage;
    description.main_usage_mode = usage;
    description.stride = stride;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    return kavoCreateBuffer(device, &description, data);
}

// Creates a single-level, single-layer 2D target of the shared size.
kavo_texture* makeTarget(kavo_device* device, kavo_texture_format format, kavo_texture_usage_mask usage)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = targetWidth;
    description.height = targetHeight;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = format;
    // Copy source is added to the attachment use because render reads the colour targets back.
    description.usage_modes = usage | KAVO_TEXTURE_USAGE_COPY_SOURCE;
    description.main_usage_mode = usage;
    return kavoCreateTexture(device, &description);
}

// Tests fill this by position, as in {false, 2, "draw_two_targets.frag.spv"}, so the order of the
// members matters. Add new ones at the end.
struct pipeline_options {
    bool depthTest = false;
    uint32_t targets = 1;
    const char* fragment = "draw.frag.spv";
    const char* vertex = nullptr;   // the fixture's vertex shader when null
    bool redAndAlphaOnly = false;   // the colour mask
};

// The device, the geometry and the off-screen targets every draw of this file uses.
class DrawTest : public ::testing::Test {
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override
    {
        ASSERT_NE(device, nullptr);
        queue = kavoGetDefaultCommandQueue(device);

        kavo_shader_signature_builder* builder = kavoCreateShaderSignatureBuilder(device);
        // One constant per 32-bit word of draw_constants.
        for (int word = 0; word < 8; ++word)
            ASSERT_EQ(kavoAddShaderSignatureBindingConstant(builder), KAVO_SUCCESS);
        signature = kavoBuildShaderSignature(builder);
        kavoReleaseShaderSignatureBuilder(builder);
        ASSERT_NE(signature, nullptr);

        vertexShader = makeShader(KAVO_VERTEX_SHADER, "draw.vert.spv");

        layout = kavoCreateVertexLayout(device);
        const uint32_t stride = sizeof(vertex);
        // Both attributes read from vertex buffer 0. The position is at location 0, and the colour
        // is at location 1, 8 bytes in, behind the two position floats.
        const kavo_vertex_attribute_description attributes[] = {
            {0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
            {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 8, 0},
        };
        ASSERT_EQ(kavoAddVertexAttributeBindings(layout, 1, &stride, 2, attributes), KAVO_SUCCESS);
        vertexBuffer = makeBuffer(device, KAVO_VERTEX_BUFFER, stride, vertices.data(), vertices.size() * sizeof(vertex));
        ASSERT_NE(vertexBuffer, nullptr);
        binding = kavoCreateVertexBinding(device, layout);
        ASSERT_EQ(kavoBindVertexBuffers(binding, 1, &vertexBuffer), KAVO_SUCCESS);

        for (int i = 0; i < 2; ++i) {
            colour[i] = makeTarget(device, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT);
            ASSERT_NE(colour[i], nullptr);
            colourView[i] = kavoGetOrCreateFullTextureView(colour[i]);
        }
        depth = makeTarget(device, KAVO_TEXTURE_FORMAT_D32_FLOAT, KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT);
        depthView = kavoGetOrCreateFullTextureView(depth);
        // Both framebuffers take the same view array. With a count of 1 only the first colour
        // target is attached, together with the depth target. The second framebuffer attaches both
        // colour targets and no depth.
        framebuffer = kavoCreateFrameBuffer(device, targetWidth, targetHeight, 1, colourView, depthView);
        twoTargets = kavoCreateFrameBuffer(device, targetWidth, targetHeight, 2, colourView, nullptr);
        ASSERT_NE(framebuffer, nullptr);
        ASSERT_NE(twoTargets, nullptr);

        kavo_renderpass_color_attachment_description colours[2]{};
        for (auto& attachment : colours) {
            attachment.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
            attachment.sample_count = 1;
            attachment.begin_action = KAVO_ATTACHMENT_CLEAR;
            attachment.clear_color = {0, 0, 1, 1};
        }
        kavo_renderpass_depth_stencil_attachment_description depthAttachment{};
        depthAttachment.format = KAVO_TEXTURE_FORMAT_D32_FLOAT;
        depthAttachment.sample_count = 1;
        depthAttachment.begin_action = KAVO_ATTACHMENT_CLEAR;
        // Depth is cleared to the far end, so with a KAVO_LESS test the first triangle drawn at a
        // pixel passes if it is nearer than 1.0.
        depthAttachment.clear_depth_stencil.depth = 1.0f;
        kavo_renderpass_description pass{};
        pass.color_attachment_count = 1;
        pass.color_attachments = colours;
        pass.depth_stencil_attachment = &depthAttachment;
        renderpass = kavoCreateRenderPass(device, &pass);
        // The same description is changed and used again. Attachment count and depth have to match
        // the framebuffer the pass is begun with: one colour target with depth for the first pass,
        // two without depth for this one.
        pass.color_attachment_count = 2;
        pass.depth_stencil_attachment = nullptr;
        twoTargetPass = kavoCreateRenderPass(device, &pass);
        ASSERT_NE(renderpass, nullptr);
        ASSERT_NE(twoTargetPass, nullptr);
    }

    // Runs before the members are destroyed, so the device held by opened is still there for these
    // releases. What the tests collected goes first, then the objects from SetUp, with views
    // released before their textures.
    void TearDown() override
    {
        for (kavo_pipeline_state* pipeline : pipelines)
            kavoReleasePipelineState(pipeline);
        for (kavo_shader* shader : shaders)
            kavoReleaseShader(shader);
        for (kavo_buffer* buffer : buffers)
            kavoReleaseBuffer(buffer);
        kavoReleaseRenderPass(twoTargetPass);
        kavoReleaseRenderPass(renderpass);
        kavoReleaseFramebuffer(twoTargets);
        kavoReleaseFramebuffer(framebuffer);
        kavoReleaseTextureView(depthView);
        kavoReleaseTexture(depth);
        for (int i = 0; i < 2; ++i) {
            kavoReleaseTextureView(colourView[i]);
            kavoReleaseTexture(colour[i]);
        }
        kavoReleaseVertexBinding(binding);
        kavoReleaseBuffer(vertexBuffer);
        kavoReleaseVertexLayout(layout);
        kavoReleaseShaderSignature(signature);
        kavoReleaseCommandQueue(queue);
    }

    // Loads a SPIR-V module and compiles it for the given stage. The fixture keeps ownership
    // through the shaders list, so callers must not release the result.
    kavo_shader* makeShader(kavo_shader_stage stage, const char* module)
    {
        const std::vector<uint8_t> bytes = KavoGLTest::readModule(KAVO_GL_TEST_SPIRV_DIR, module);
        kavo_shader* shader = kavoCreateShader(device, stage);
        EXPECT_EQ(kavoSetShaderSource(shader, KAVO_SHADER_LANGUAGE_SPIRV, bytes.data(),
                                      static_cast<int32_t>(bytes.size())),
                  KAVO_SUCCESS);
        EXPECT_EQ(kavoCompileShader(shader, nullptr), KAVO_SUCCESS);
        shaders.push_back(shader);
        return shader;
    }

    // Builds a pipeline on the shared signature and vertex layout. Each call compiles a new
    // fragment shader, while the vertex shader from SetUp is reused unless the options name
    // another. Returns null after a failed build, so the tests check the result before drawing.
    kavo_pipeline_state* makePipeline(const pipeline_options& options = {})
    {
        kavo_pipeline_builder* builder = kavoCreatePipelineBuilder(device);
        EXPECT_EQ(kavoAttachShader(builder, options.vertex ? makeShader(KAVO_VERTEX_SHADER, options.vertex) : vertexShader),
                  KAVO_SUCCESS);
        EXPECT_EQ(kavoAttachShader(builder, makeShader(KAVO_FRAGMENT_SHADER, options.fragment)), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetPipelineShaderSignature(builder, signature), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetVertexLayout(builder, layout), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetPrimitiveType(builder, KAVO_TRIANGLES), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetRenderTargetCount(builder, options.targets), KAVO_SUCCESS);
        // Formats have to match the colour targets made in SetUp.
        for (uint32_t i = 0; i < options.targets; ++i)
            EXPECT_EQ(kavoSetRenderTargetFormat(builder, i, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM), KAVO_SUCCESS);
        if (options.redAndAlphaOnly) {
            // The last four flags are red, green, blue and alpha, so green and blue keep what the
            // target already holds.
            EXPECT_EQ(kavoSetColorMask(builder, 1, 1, 0, 0, 1), KAVO_SUCCESS);
        }
        if (options.depthTest) {
            EXPECT_EQ(kavoSetDepthStencilFormat(builder, KAVO_TEXTURE_FORMAT_D32_FLOAT), KAVO_SUCCESS);
            // With KAVO_LESS a fragment is kept only when it is nearer than the stored depth. One
            // at equal depth is dropped.
            EXPECT_EQ(kavoSetDepthState(builder, 1, 1, KAVO_LESS), KAVO_SUCCESS);
        }
        kavo_pipeline_state* pipeline = kavoBuildPipelineState(builder);
        if (!pipeline) {
            // The log belongs to the builder, so it is fetched before the builder is released. The
            // buffer has one byte more than the reported length, for a terminator.
            std::string log(kavoGetPipelineBuildingLogLength(builder) + 1, '\0');
            kavoGetPipelineBuildingLog(builder, static_cast<uint32_t>(log.size()), log.data());
            ADD_FAILURE() << "pipeline build failed: " << log;
        }
        kavoReleasePipelineBuilder(builder);
        pipelines.push_back(pipeline);
        return pipeline;
    }

    // Hands a buffer over to the fixture, which releases it in TearDown, and passes it through so
    // that creation and use fit in one expression.
    kavo_buffer* keep(kavo_buffer* buffer)
    {
        EXPECT_NE(buffer, nullptr);
        buffers.push_back(buffer);
        return buffer;
    }

    // Records a frame: the pass begins with its clears, the pipeline, the vertices and default push
    // constants are set, then the case records its draws. Submits, waits and reads the targets back.
    void render(kavo_pipeline_state* pipeline, const std::function<void(kavo_command_list*)>& draws,
                bool withTwoTargets = false)
    {
        kavo_command_list* list = kavoCreateCommandList(device, KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
        ASSERT_NE(list, nullptr);
        // Pass and framebuffer are chosen together, because their attachments have to agree.
        EXPECT_EQ(kavoBeginRenderPass(list, withTwoTargets ? twoTargetPass : renderpass,
                                      withTwoTargets ? twoTargets : framebuffer, 0),
                  KAVO_SUCCESS);
        EXPECT_EQ(kavoUsePipelineState(list, pipeline), KAVO_SUCCESS);
        EXPECT_EQ(kavoUseVertexBinding(list, binding), KAVO_SUCCESS);
        // Pushed before the callback runs, so each frame starts from the same constants and a case
        // sets only what it changes.
        const draw_constants defaults;
        EXPECT_EQ(kavoPushConstants(list, 0, sizeof(defaults), &defaults), KAVO_SUCCESS);
        draws(list);
        // Ends whichever pass is open by now. A callback may end the first pass and begin another,
        // but it has to leave one open.
        EXPECT_EQ(kavoEndRenderPass(list), KAVO_SUCCESS);
        EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
        EXPECT_EQ(kavoAddCommandList(queue, list), KAVO_SUCCESS);
        // The list is released while its work may still be queued. Finishing the queue on the next
        // line is what makes the targets ready to read.
        EXPECT_EQ(kavoReleaseCommandList(list), KAVO_SUCCESS);
        EXPECT_EQ(kavoFinishQueueExecution(queue), KAVO_SUCCESS);
        for (int i = 0; i < 2; ++i) {
            // Zero-filled first, 64 * 32 * 4 = 8192 bytes. If the read fails, the pixels stay at
            // alpha 0 and match none of the expected colours, which all have alpha 255.
            pixels[i].assign(targetWidth * targetHeight * 4, 0);
            EXPECT_EQ(kavoReadTextureData(colour[i], 0, 0, targetWidth * 4, targetWidth * targetHeight * 4,
                                          pixels[i].data()),
                      KAVO_SUCCESS);
        }
    }

    // Reads one RGBA pixel from the copy made by the last render. Rows are packed without padding,
    // so {4, 18} starts at byte (18 * 64 + 4) * 4 = 4624.
    rgba at(const probe& where, int target = 0) const
    {
        const uint8_t* p = &pixels[target][(where.y * targetWidth + where.x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // Checks the first colour target at the three triangle probes. The corner has to keep the
    // clear colour in every case, which catches a draw that covers more than its triangle.
    void expectPixels(const rgba& atFirst, const rgba& atSecond, const rgba& atThird)
    {
        EXPECT_PRED2(near, at(first), atFirst) << at(first);
        EXPECT_PRED2(near, at(second), atSecond) << at(second);
        EXPECT_PRED2(near, at(third), atThird) << at(third);
        EXPECT_PRED2(near, at(corner), clearColour) << at(corner);
    }

    // Must stay ahead of device, which is initialised from it, as members are initialised in the
    // order they are declared.
    opened_device opened;
    kavo_device* device = opened.handle();
    kavo_command_queue* queue = nullptr;
    kavo_shader_signature* signature = nullptr;
    kavo_shader* vertexShader = nullptr;
    kavo_vertex_layout* layout = nullptr;
    kavo_buffer* vertexBuffer = nullptr;
    kavo_vertex_binding* binding = nullptr;
    kavo_texture* colour[2] = {};
    kavo_texture_view* colourView[2] = {};
    kavo_texture* depth = nullptr;
    kavo_texture_view* depthView = nullptr;
    kavo_framebuffer* framebuffer = nullptr;
    kavo_framebuffer* twoTargets = nullptr;
    kavo_renderpass* renderpass = nullptr;
    kavo_renderpass* twoTargetPass = nullptr;
    std::vector<kavo_pipeline_state*> pipelines;
    std::vector<kavo_shader*> shaders;
    std::vector<kavo_buffer*> buffers;
    std::array<std::vector<uint8_t>, 2> pixels;
};

TEST_F(DrawTest, DrawKindsAgreeWithTheirPixels)
{
    kavo_pipeline_state* pipeline = makePipeline();
    ASSERT_NE(pipeline, nullptr);

    // A draw starting at index 2 reads 0, 1, 2. One that ignored its first index would read 9, 9,
    // 0, a triangle with two equal corners that covers nothing.
    const uint16_t shortIndices[] = {9, 9, 0, 1, 2, 0};
    const uint32_t longIndices[] = {0, 1, 2};
    kavo_buffer* shorts = keep(makeBuffer(device, KAVO_INDEX_BUFFER, 2, shortIndices, sizeof(shortIndices)));
    kavo_buffer* longs = keep(makeBuffer(device, KAVO_INDEX_BUFFER, 4, longIndices, sizeof(longIndices)));
    // Draw records: vertex count, instance count, first vertex, base instance.
    const uint32_t arrayRecords[] = {3, 1, firstTriangle, 0, 3, 1, secondTriangle, 0, 3, 1, thirdTriangle, 0};
    // The stride of 16 is one record of four 32-bit words. The three records draw the red, green
    // and white triangles in turn.
    kavo_buffer* arrayDraws = keep(makeBuffer(device, KAVO_DRAW_INDIRECT_BUFFER, 16, arrayRecords, sizeof(arrayRecords)));
    // Indexed records: index count, instance count, first index, base vertex, base instance.
    const uint32_t elementRecords[] = {3, 1, 2, firstTriangle, 0, 3, 1, 2, secondTriangle, 0, 3, 1, 2, thirdTriangle, 0};
    // Five words make a stride of 20. Every record starts at index 2 and picks its triangle
    // through the base vertex alone.
    kavo_buffer* elementDraws =
        keep(makeBuffer(device, KAVO_DRAW_INDIRECT_BUFFER, 20, elementRecords, sizeof(elementRecords)));

    // Pushes a whole new block with only the instance step changed. A step of 1.0 is half the
    // target's width in clip space, so instance 1 of the red triangle lands on the second probe.
    auto withInstanceStep = [](kavo_command_list* list) {
        draw_constants constants;
        constants.instanceStep = 1.0f;
        EXPECT_EQ(kavoPushConstants(list, 0, sizeof(constants), &constants), KAVO_SUCCESS);
    };
    // A named set of draws with the colours expected at the three probes. A probe that no draw
    // reaches expects the clear colour.
    struct draw_case {
        const char* name;
        std::function<void(kavo_command_list*)> draws;
        rgba atFirst, atSecond, atThird;
    };
    const draw_case cases[] = {
        {"arrays", [](kavo_command_list* l) { EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 0), KAVO_SUCCESS); },
         red, clearColour, clearColour},
        {"16-bit indices from a first index with a base vertex",
         [&](kavo_command_list* l) {
             EXPECT_EQ(kavoUseIndexBuffer(l, shorts), KAVO_SUCCESS);
             // Indices 0, 1, 2 plus the base vertex 5 give vertices 5, 6, 7, the green triangle.
             EXPECT_EQ(kavoDrawElements(l, 3, 1, 2, secondTriangle, 0), KAVO_SUCCESS);
         },
         clearColour, green, clearColour},
        {"32-bit indices",
         [&](kavo_command_list* l) {
             EXPECT_EQ(kavoUseIndexBuffer(l, longs), KAVO_SUCCESS);
             EXPECT_EQ(kavoDrawElements(l, 3, 1, 0, thirdTriangle, 0), KAVO_SUCCESS);
         },
         clearColour, clearColour, white},
        {"instanced from a base instance",
         [&](kavo_command_list* l) {
             withInstanceStep(l);
             // A single instance, but numbered from 1, so it is shifted by one step. Red at the
             // first probe would mean that the base instance had been lost.
             EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 1), KAVO_SUCCESS);
         },
         clearColour, red, clearColour},
        {"two instances",
         [&](kavo_command_list* l) {
             withInstanceStep(l);
             // Instances 0 and 1 give one red triangle in place and one a step to the right.
             EXPECT_EQ(kavoDrawArrays(l, 3, 2, firstTriangle, 0), KAVO_SUCCESS);
         },
         red, red, clearColour},
        {"indirect, no draw",
         [&](kavo_command_list* l) {
             EXPECT_EQ(kavoUseDrawIndirectBuffer(l, arrayDraws), KAVO_SUCCESS);
             // A draw count of zero is accepted and leaves the cleared target untouched.
             EXPECT_EQ(kavoDrawArraysIndirect(l, 0, 0), KAVO_SUCCESS);
         },
         clearColour, clearColour, clearColour},
        {"indirect, one draw",
         [&](kavo_command_list* l) {
             EXPECT_EQ(kavoUseDrawIndirectBuffer(l, arrayDraws), KAVO_SUCCESS);
             EXPECT_EQ(kavoDrawArraysIndirect(l, 0, 1), KAVO_SUCCESS);
         },
         red, clearColour, clearColour},
        {"indirect, three draws",
         [&](kavo_command_list* l) {
             EXPECT_EQ(kavoUseDrawIndirectBuffer(l, arrayDraws), KAVO_SUCCESS);
             // Reads three records from offset 0, each 16 bytes after the last. A wrong stride
             // would lose or misplace the green and white triangles.
             EXPECT_EQ(kavoDrawArraysIndirect(l, 0, 3), KAVO_SUCCESS);
         },
         red, green, white},
        {"indexed indirect, three draws",
         [&](kavo_command_list* l) {
             EXPECT_EQ(kavoUseIndexBuffer(l, shorts), KAVO_SUCCESS);
             EXPECT_EQ(kavoUseDrawIndirectBuffer(l, elementDraws), KAVO_SUCCESS);
             // Uses the 16-bit index buffer, so first index, base vertex and record stride all
             // have to be right for the three colours to appear.
             EXPECT_EQ(kavoDrawElementsIndirect(l, 0, 3), KAVO_SUCCESS);
         },
         red, green, white},
        {"indexed without an index buffer draws nothing",
         [&](kavo_command_list* l) { EXPECT_EQ(kavoDrawElements(l, 3, 1, 0, firstTriangle, 0), KAVO_SUCCESS); },
         clearColour, clearColour, clearColour},
    };
    // The cases share one pipeline, but each render call records a new command list, so a case has
    // to bind its own index and indirect buffers.
    for (const draw_case& c : cases) {
        SCOPED_TRACE(c.name);
        render(pipeline, c.draws);
        expectPixels(c.atFirst, c.atSecond, c.atThird);
    }
}

TEST_F(DrawTest, PushConstantsAcrossPipelinesAndBundles)
{
    kavo_pipeline_state* pipeline = makePipeline();
    // Built from the same modules as the first pipeline, but a separate object, so the constants
    // have to reach it as well.
    kavo_pipeline_state* other = makePipeline();
    ASSERT_TRUE(pipeline && other);
    draw_constants halfGreen;
    halfGreen.tint[1] = 0.5f;   // red stays red, green becomes half green
    const rgba dimGreen{0, 128, 0, 255};

    // Set once, then a second pipeline: its program gets the same values.
    render(pipeline, [&](kavo_command_list* l) {
        EXPECT_EQ(kavoPushConstants(l, 0, sizeof(halfGreen), &halfGreen), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 0), KAVO_SUCCESS);
        // Only the pipeline changes here, with no second push. If the constants did not carry
        // over, the second triangle would not come out as half green.
        EXPECT_EQ(kavoUsePipelineState(l, other), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, secondTriangle, 0), KAVO_SUCCESS);
    });
    expectPixels(red, dimGreen, clearColour);

    // A bundle with constants of its own; the list goes on with its own state afterwards.
    kavo_command_list* bundle = kavoCreateCommandList(device, KAVO_COMMAND_LIST_TYPE_BUNDLE, nullptr, nullptr);
    // The bundle sets its own pipeline, vertices and constants. It begins no render pass, as it
    // runs inside the one that render has opened.
    EXPECT_EQ(kavoUsePipelineState(bundle, other), KAVO_SUCCESS);
    EXPECT_EQ(kavoUseVertexBinding(bundle, binding), KAVO_SUCCESS);
    EXPECT_EQ(kavoPushConstants(bundle, 0, sizeof(halfGreen), &halfGreen), KAVO_SUCCESS);
    EXPECT_EQ(kavoDrawArrays(bundle, 3, 1, secondTriangle, 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoCloseCommandList(bundle), KAVO_SUCCESS);
    render(pipeline, [&](kavo_command_list* l) {
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 0), KAVO_SUCCESS);
        EXPECT_EQ(kavoExecuteBundle(l, bundle), KAVO_SUCCESS);
        // Drawn with the list's own default tint. If the bundle's constants leaked into the list,
        // white would turn into (255, 128, 255).
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, thirdTriangle, 0), KAVO_SUCCESS);
    });
    expectPixels(red, dimGreen, white);
    // render has already waited for the queue, so the bundle is no longer in use by the GPU.
    kavoReleaseCommandList(bundle);
}

TEST_F(DrawTest, DepthTestKeepsTheNearestTriangle)
{
    kavo_pipeline_state* pipeline = makePipeline({true, 1, "draw.frag.spv"});
    ASSERT_NE(pipeline, nullptr);
    render(pipeline, [&](kavo_command_list* l) {
        draw_constants constants;
        constants.depth = 0.5f;
        // The same local is changed and pushed again before each later draw, and it is gone by the
        // time the list is submitted. The expected pixels therefore need every push to capture the
        // values at the time of the call.
        EXPECT_EQ(kavoPushConstants(l, 0, sizeof(constants), &constants), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 0), KAVO_SUCCESS);   // red at 0.5
        constants.depth = 0.8f;
        EXPECT_EQ(kavoPushConstants(l, 0, sizeof(constants), &constants), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, thirdTriangle, 0), KAVO_SUCCESS);   // white at 0.8, in its own place
        constants.offset[1] = -1.0f;   // the white triangle moved onto the red one, behind it
        EXPECT_EQ(kavoPushConstants(l, 0, sizeof(constants), &constants), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, thirdTriangle, 0), KAVO_SUCCESS);
        constants.offset[0] = 1.0f;   // and one step right, where nothing is in front
        EXPECT_EQ(kavoPushConstants(l, 0, sizeof(constants), &constants), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, thirdTriangle, 0), KAVO_SUCCESS);
    });
    // At the first probe white at 0.8 loses to red at 0.5. At the second it is compared with the
    // cleared 1.0 and is kept, and at the third it was drawn in its own place.
    expectPixels(red, white, white);
}

TEST_F(DrawTest, ARenderPassClearKeepsTheWriteMasksOfTheActivePipeline)
{
    // The second pass's clear opens the colour mask for itself; the draw after it, with the same
    // pipeline still selected, writes through the pipeline's mask again.
    pipeline_options options;
    options.redAndAlphaOnly = true;
    kavo_pipeline_state* pipeline = makePipeline(options);
    ASSERT_NE(pipeline, nullptr);
    render(pipeline, [&](kavo_command_list* l) {
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, thirdTriangle, 0), KAVO_SUCCESS);
        // Ends the pass that render began. The pass begun on the next line is the one render
        // closes afterwards.
        EXPECT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
        EXPECT_EQ(kavoBeginRenderPass(l, renderpass, framebuffer, 0), KAVO_SUCCESS);
        // The pipeline is deliberately not selected again, so the mask in effect is whatever the
        // clear left behind.
        EXPECT_EQ(kavoDrawArrays(l, 3, 1, thirdTriangle, 0), KAVO_SUCCESS);
    });
    // With the mask in force only red and alpha are written, so green stays 0 and blue stays 255
    // from the clear. With the mask left open the pixel would be plain white.
    const rgba magenta{255, 0, 255, 255};   // the white triangle's red over the cleared blue
    EXPECT_PRED2(near, at(third), magenta) << at(third);
    EXPECT_PRED2(near, at(corner), clearColour) << at(corner);
}

TEST_F(DrawTest, ClipDistancesTheShaderWritesAreEnabled)
{
    // The triangle spans x from -1 to 0; its clip distance is positive only left of x = -0.5, so the
    // half right of the middle of the target's left half is cut away.
    kavo_pipeline_state* clipping = makePipeline({false, 1, "draw.frag.spv", "clip_distance.vert.spv"});
    ASSERT_NE(clipping, nullptr);
    render(clipping, [](kavo_command_list* l) { EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 0), KAVO_SUCCESS); });
    EXPECT_PRED2(near, at(first), red) << at(first);
    // Pixel 20 lies at x = 20.5 / 32 - 1 = -0.36, right of the cut at -0.5 but still inside the
    // unclipped triangle. Only clipping can leave the clear colour there.
    EXPECT_PRED2(near, at(probe{20, 2}), clearColour) << at(probe{20, 2});

    // And a pipeline whose shader writes none leaves them all disabled.
    kavo_pipeline_state* plain = makePipeline();
    GLboolean enabledAfterClipping[2] = {};
    // Starts as true, the opposite of the expected answer, so the check cannot pass unless the job
    // below has really run.
    GLboolean enabledAfterPlain = GL_TRUE;
    auto* glDevice = opened.device();
    // GL state can only be queried where the context is current, so this runs as a job on the main
    // context. The call blocks, which keeps the captured locals alive and makes the results ready
    // to check on return.
    glDevice->onMainContextBlocking([&] {
        // retainFrom takes an extra reference for this statement only. The fixture still owns the
        // pipeline.
        kavo::ref<kavo::pipeline_state>::retainFrom(clipping).as<KavoGL::GLPipelineState>()->activate();
        enabledAfterClipping[0] = glIsEnabled(GL_CLIP_DISTANCE0);
        enabledAfterClipping[1] = glIsEnabled(GL_CLIP_DISTANCE1);
        // Activated straight after the clipping pipeline, so distance 0 is on at this point and
        // has to be switched off by this call.
        kavo::ref<kavo::pipeline_state>::retainFrom(plain).as<KavoGL::GLPipelineState>()->activate();
        enabledAfterPlain = glIsEnabled(GL_CLIP_DISTANCE0);
    });
    EXPECT_EQ(enabledAfterClipping[0], GL_TRUE);
    // The shader writes one distance, so only the first may be enabled.
    EXPECT_EQ(enabledAfterClipping[1], GL_FALSE);
    EXPECT_EQ(enabledAfterPlain, GL_FALSE);
}

TEST_F(DrawTest, TwoColourAttachmentsBothReceiveTheDraw)
{
    // Two targets need a fragment shader with two outputs, and render must be told to use the
    // matching pass and framebuffer.
    kavo_pipeline_state* pipeline = makePipeline({false, 2, "draw_two_targets.frag.spv"});
    ASSERT_NE(pipeline, nullptr);
    render(
        pipeline, [&](kavo_command_list* l) { EXPECT_EQ(kavoDrawArrays(l, 3, 1, firstTriangle, 0), KAVO_SUCCESS); },
        true);
    EXPECT_PRED2(near, at(first, 0), red) << at(first, 0);
    // The second output has a different colour from the first, so writing one output to both
    // targets, or swapping them, would fail. The extra parentheses keep the macro from splitting
    // its arguments at the commas inside the braces.
    EXPECT_PRED2(near, at(first, 1), (rgba{0, 255, 255, 255})) << at(first, 1);
    EXPECT_PRED2(near, at(corner, 0), clearColour) << at(corner, 0);
    // Both attachments have to be cleared, not just the first.
    EXPECT_PRED2(near, at(corner, 1), clearColour) << at(corner, 1);
}

} // namespace
