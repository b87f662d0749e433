// Vulkan pipeline builders and pipeline states: the graphics builder's defaults and setters, a table of
// builds that succeed or fail as the device allows, vertex input with instance divisors, and compute
// builds.
#include "compute_pipeline_builder.hpp"
#include "pipeline_builder.hpp"
#include "pipeline_state.hpp"
#include "shader.hpp"
#include "spirv_shaders.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkGraphicsPipelineBuilder;
using KavoVulkan::KVkPipelineState;

// Drives the kavo pipeline functions on a Vulkan device and reads the results back from the
// builder's own Vulkan structures or from the finished state. The graphics tests share a vertex
// shader, a fragment shader and an empty signature made in SetUp. They take a new builder from
// builder(), change it through setters and hand it to build(), whose result tests false when the
// build fails. Builds that are meant to fail should do so without a validation message, so several
// tests also check the fixture's error collector. Compute pipelines go through their own builder
// and functions.
class VulkanPipelineBuilder : public VulkanDeviceTest {
protected:
    void SetUp() override
    {
        // The base comes first because the shaders and the signature are made on its device.
        VulkanDeviceTest::SetUp();
        vertex = compiledShader(device.handle(), KAVO_VERTEX_SHADER, "corner.vert");
        fragment = compiledShader(device.handle(), KAVO_FRAGMENT_SHADER, "color.frag");
        // No bank or constant is added, so the signature is empty. This builder goes at the end of
        // SetUp, while the signature stays in use for the whole test.
        owned<kavo::shader_signature_builder> empty =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        signature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(empty.handle()));
        // A fatal failure here keeps the test body from running with an empty signature.
        ASSERT_TRUE(signature);
    }
    void TearDown() override
    {
        // The members would otherwise live until the fixture's destructor, which runs after
        // TearDown. They are released here so that they go before the base tears down the device.
        vertex.reset();
        fragment.reset();
        signature.reset();
        VulkanDeviceTest::TearDown();
    }
    // Pass false when a test attaches its own shaders. A stage takes one shader, so a second
    // vertex or fragment shader would be refused.
    owned<kavo::pipeline_builder> builder(bool withShaders = true)
    {
        owned<kavo::pipeline_builder> made = adopt<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
        if (withShaders) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
            // function that returns one.
            EXPECT_EQ(kavoAttachShader(made.handle(), vertex.handle()), KAVO_SUCCESS);
            EXPECT_EQ(kavoAttachShader(made.handle(), fragment.handle()), KAVO_SUCCESS);
            EXPECT_EQ(kavoSetPipelineShaderSignature(made.handle(), signature.handle()), KAVO_SUCCESS);
        }
        return made;
    }
    static owned<kavo::pipeline_state> build(const owned<kavo::pipeline_builder>& from)
    {
        return adopt<kavo::pipeline_state>(kavoBuildPipelineState(from.handle()));
    }
    // Opens the implementation behind the public handle so that tests can read its fields. The
    // reference is good only while the owner that was passed in keeps the builder alive.
    static KVkGraphicsPipelineBuilder& of(const owned<kavo::pipeline_builder>& made)
    {
        return *made.as<KVkGraphicsPipelineBuilder>();
    }
    // Vulkan's sample-count bits have the value of the count, so the count serves as its own mask.
    // Colour and depth must both offer it, as the default pipeline has both attachments. With
    // colour 0x7 and depth 0x5 the common bits are 0x5, so 4 is supported and 2 is not.
    bool deviceHasSamples(uint32_t count) const
    {
        const VkPhysicalDeviceLimits& limits = vk().deviceProperties.limits;
        return (limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts & count) != 0;
    }
    owned<kavo::shader> shader(kavo_shader_stage stage, const char* name)
    {
        return compiledShader(device.handle(), stage, name);
    }

    owned<kavo::shader> vertex, fragment;
    owned<kavo::shader_signature> signature;
};

TEST_F(VulkanPipelineBuilder, DefaultsBuildOneTargetWithDepthStencil)
{
    owned<kavo::pipeline_builder> made = builder();
    // Refers into the builder, so it must not be used after the builder is reset further down.
    const KVkGraphicsPipelineBuilder& b = of(made);
    ASSERT_EQ(b.colorBlendAttachments.size(), 1u);
    EXPECT_EQ(b.renderTargetFormats, std::vector<kavo_texture_format>{KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM});
    EXPECT_EQ(b.depthStencilFormat, KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_FALSE(b.colorBlendAttachments[0].blendEnable);
    EXPECT_EQ(b.colorBlendAttachments[0].colorWriteMask, 0xFu);
    EXPECT_EQ(b.inputAssemblyState.topology, VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
    EXPECT_EQ(b.rasterizationState.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    EXPECT_EQ(b.rasterizationState.cullMode, static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE));
    // With the depth test off, the zero-valued compare functions have no effect on drawing.
    EXPECT_FALSE(b.depthStencilState.depthTestEnable);
    EXPECT_EQ(b.depthStencilState.front.compareOp, VK_COMPARE_OP_NEVER);
    // These three are left out of the pipeline, so whoever records a draw has to set them on the
    // command buffer. The comparison is also strict about their order.
    EXPECT_EQ(b.dynamicStates, (std::vector<VkDynamicState>{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                            VK_DYNAMIC_STATE_STENCIL_REFERENCE}));

    owned<kavo::pipeline_state> first = build(made);
    // A build does not use up its builder. The second one must give a pipeline and a render pass
    // of its own, as the handle comparisons below check.
    owned<kavo::pipeline_state> second = build(made);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    const auto* state = first.as<KVkPipelineState>();
    EXPECT_EQ(state->bindPoint, VK_PIPELINE_BIND_POINT_GRAPHICS);
    EXPECT_NE(state->compatibleRenderPass(), VK_NULL_HANDLE);
    EXPECT_NE(state->handle(), second.as<KVkPipelineState>()->handle());
    EXPECT_NE(state->compatibleRenderPass(), second.as<KVkPipelineState>()->compatibleRenderPass());
    EXPECT_EQ(kavoGetPipelineBuildingLogLength(made.handle()), 0u);

    // A state needs nothing but the device: builder, shaders and signature may go first.
    made.reset();
    // From here on, the first state has to stand without the objects it was built from.
    vertex.reset();
    fragment.reset();
    signature.reset();
    EXPECT_NE(first.as<KVkPipelineState>()->handle(), VK_NULL_HANDLE);
}

TEST_F(VulkanPipelineBuilder, SettersChangeTheMaskedTargets)
{
    owned<kavo::pipeline_builder> made = builder();
    kavo_pipeline_builder* b = made.handle();
    // The second argument is a mask of targets, so 1 means target 0. It is set while there is one
    // target, to show that raising the count keeps its state and gives the new targets blending
    // turned off.
    ASSERT_EQ(kavoSetBlendState(b, 1, 1), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetRenderTargetCount(b, 3), KAVO_SUCCESS);
    // Refers to the builder's own vector, so the checks below see each later setter without
    // fetching it again.
    const auto& targets = of(made).colorBlendAttachments;
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_TRUE(targets[0].blendEnable);
    EXPECT_FALSE(targets[1].blendEnable);
    EXPECT_FALSE(targets[2].blendEnable);
    // Mask 2 selects target 1 alone. Red and blue on, green and alpha off, give 1 | 4 = 5, and the
    // neighbours keep 0xF.
    ASSERT_EQ(kavoSetColorMask(b, 2, 1, 0, 1, 0), KAVO_SUCCESS);
    EXPECT_EQ(targets[0].colorWriteMask, 0xFu);
    EXPECT_EQ(targets[1].colorWriteMask, 5u);
    EXPECT_EQ(targets[2].colorWriteMask, 0xFu);
    // Mask 4 selects target 2. The same two factors are passed for colour and for alpha, yet must
    // become constant-colour factors in one half and constant-alpha factors in the other.
    ASSERT_EQ(kavoSetBlendFunction(b, 4, KAVO_BLENDING_BLEND_FACTOR, KAVO_BLENDING_INVERTED_BLEND_FACTOR,
                                   KAVO_BLENDING_OPERATION_SUBTRACT, KAVO_BLENDING_BLEND_FACTOR,
                                   KAVO_BLENDING_INVERTED_BLEND_FACTOR, KAVO_BLENDING_OPERATION_MAX),
              KAVO_SUCCESS);
    EXPECT_EQ(targets[2].srcColorBlendFactor, VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(targets[2].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR);
    EXPECT_EQ(targets[2].srcAlphaBlendFactor, VK_BLEND_FACTOR_CONSTANT_ALPHA);
    EXPECT_EQ(targets[2].dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
    EXPECT_EQ(targets[2].colorBlendOp, VK_BLEND_OP_SUBTRACT);
    EXPECT_EQ(targets[2].alphaBlendOp, VK_BLEND_OP_MAX);
    // Target 0 was outside the mask and keeps its default factor.
    EXPECT_EQ(targets[0].srcColorBlendFactor, VK_BLEND_FACTOR_ZERO);
    // The format setter takes an index, not a mask. With three targets, 3 is one past the end and
    // 2 is the last.
    EXPECT_EQ(kavoSetRenderTargetFormat(b, 3, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoSetRenderTargetFormat(b, 2, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM), KAVO_SUCCESS);
    const uint32_t maxTargets = vk().deviceProperties.limits.maxColorAttachments;
    // One more than the device's limit is refused, and the refused call must leave the three
    // targets as they were.
    EXPECT_EQ(kavoSetRenderTargetCount(b, maxTargets + 1), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(of(made).renderTargetFormats.size(), 3u);
    // One pair of masks serves both faces: the write mask 0x0F is read back from the back face and
    // the compare mask 0xF0 from the front.
    ASSERT_EQ(kavoSetStencilState(b, 1, 0x0F, 0xF0), KAVO_SUCCESS);
    EXPECT_EQ(of(made).depthStencilState.back.writeMask, 0x0Fu);
    EXPECT_EQ(of(made).depthStencilState.front.compareMask, 0xF0u);
}

TEST_F(VulkanPipelineBuilder, AttachAnswers)
{
    owned<kavo::pipeline_builder> made = builder(false);
    kavo_pipeline_builder* b = made.handle();
    // Created but never compiled, so it has no module to attach.
    owned<kavo::shader> uncompiled = adopt<kavo::shader>(kavoCreateShader(device.handle(), KAVO_VERTEX_SHADER));
    EXPECT_EQ(kavoAttachShader(b, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAttachShaderWithEntryPoint(b, vertex.handle(), KAVO_VERTEX_SHADER, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAttachShader(b, uncompiled.handle()), KAVO_INVALID_ARGUMENT);
    // The stage count is one past the last real stage and must not pass as a stage.
    EXPECT_EQ(kavoAttachShaderWithEntryPoint(b, vertex.handle(), KAVO_SHADER_STAGE_COUNT, "main"),
              KAVO_INVALID_ARGUMENT);
    // Each attachment so far was refused, so the builder has no shader at all and cannot build.
    EXPECT_FALSE(build(made));
    EXPECT_EQ(kavoAttachShader(b, vertex.handle()), KAVO_SUCCESS);
    // One shader per stage.
    EXPECT_EQ(kavoAttachShader(b, vertex.handle()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoAttachShader(b, fragment.handle()), KAVO_SUCCESS);
    // Exactly the two accepted shaders; none of the refused calls may leave a stage behind.
    EXPECT_EQ(of(made).stages.size(), 2u);
    // Null is refused and does not serve as a way to clear the signature or the layout.
    EXPECT_EQ(kavoSetPipelineShaderSignature(b, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoSetVertexLayout(b, nullptr), KAVO_NULL_ARGUMENT);
    // Without a signature the pipeline has an empty layout.
    EXPECT_TRUE(build(made));
    // Compiling again replaces the module the builder saw at attachment; the build reads the new one.
    EXPECT_EQ(kavoCompileShader(vertex.handle(), nullptr), KAVO_SUCCESS);
    EXPECT_TRUE(build(made));
}

// One build: a label for failure messages, a change to an otherwise default builder, and whether a
// pipeline should come out. The fragment shader has a default, so most rows leave it out.
struct BuildRow {
    std::string what;
    std::function<void(kavo_pipeline_builder*)> set;
    bool builds;
    const char* fragmentShader = "color.frag";
};

TEST_F(VulkanPipelineBuilder, BuildTable)
{
    std::vector<BuildRow> rows;
    rows.push_back({"defaults", [](kavo_pipeline_builder*) {}, true});
    // 0, 12 and 13 are left out. The map turns them into the zero factor, which 1 already covers.
    for (kavo_blend_factor factor : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19}) {
        // These factors read a second colour output of the fragment shader, so their rows need a
        // shader that writes one.
        const bool secondSource = factor >= KAVO_BLENDING_SRC_1COLOR;
        rows.push_back({"blend factor " + std::to_string(factor),
                        [factor](kavo_pipeline_builder* b) {
                            // The factor is captured by value, as this runs in the loop at the end
                            // of the test, long after the loop variable is gone. The rows below do
                            // the same.
                            kavoSetBlendState(b, 1, 1);
                            kavoSetBlendFunction(b, 1, factor, factor, KAVO_BLENDING_OPERATION_ADD, factor, factor,
                                                 KAVO_BLENDING_OPERATION_ADD);
                        },
                        true, secondSource ? "dual_source.frag" : "color.frag"});
    }
    // Starts at 1 because 0 maps to the same add operation.
    for (kavo_blend_op operation = 1; operation <= 5; ++operation)
        rows.push_back({"blend operation " + std::to_string(operation), [operation](kavo_pipeline_builder* b) {
                            kavoSetBlendState(b, 1, 1);
                            kavoSetBlendFunction(b, 1, KAVO_BLENDING_ONE, KAVO_BLENDING_ONE, operation,
                                                 KAVO_BLENDING_ONE, KAVO_BLENDING_ONE, operation);
                        },
                        true});
    for (kavo_stencil_op operation = 0; operation <= 7; ++operation)
        rows.push_back({"stencil operation " + std::to_string(operation), [operation](kavo_pipeline_builder* b) {
                            // Full masks let all eight stencil bits take part.
                            kavoSetStencilState(b, 1, 0xFF, 0xFF);
                            // The faces get different compare functions, so the front and back
                            // states are not identical.
                            kavoSetStencilFrontFace(b, operation, operation, operation, KAVO_LESS);
                            kavoSetStencilBackFace(b, operation, operation, operation, KAVO_ALWAYS);
                            // With the depth test on as well, the operation for a depth failure
                            // can come into play.
                            kavoSetDepthState(b, 1, 1, KAVO_LESS_EQUAL);
                        },
                        true});
    // Each mode is paired with clockwise front faces, which also covers the winding that is not
    // the default.
    for (kavo_cull_mode mode = 0; mode <= 3; ++mode)
        rows.push_back({"cull mode " + std::to_string(mode), [mode](kavo_pipeline_builder* b) {
                            kavoSetCullMode(b, mode);
                            kavoSetFrontFace(b, KAVO_CLOCKWISE);
                        },
                        true});
    // Line and point modes need Vulkan's fillModeNonSolid feature, so these rows count on a device
    // that has it enabled.
    for (kavo_polygon_mode mode = 0; mode <= 2; ++mode)
        rows.push_back({"polygon mode " + std::to_string(mode),
                        [mode](kavo_pipeline_builder* b) { kavoSetPolygonMode(b, mode); }, true});
    // Stops at 8, since 9 is the patch list, which needs tessellation stages and has its own
    // failing row below.
    for (kavo_primitive_type type = 0; type <= 8; ++type)
        rows.push_back({"topology " + std::to_string(type),
                        [type](kavo_pipeline_builder* b) { kavoSetPrimitiveType(b, type); }, true});
    rows.push_back({"patches without tessellation",
                    [](kavo_pipeline_builder* b) { kavoSetPrimitiveType(b, KAVO_PATCHES); }, false});
    rows.push_back({"depth bias", [](kavo_pipeline_builder* b) { kavoSetDepthBias(b, 1.0f, 0.5f, 2.0f); }, true});
    // The expected result depends on the device: where it offers only 1 and 4 samples, the row for
    // 2 must fail to build.
    for (uint32_t samples : {1u, 2u, 4u})
        rows.push_back({"samples " + std::to_string(samples),
                        [samples](kavo_pipeline_builder* b) { kavoSetSampleDescription(b, samples, 0); },
                        deviceHasSamples(samples)});
    // Exactly at the limit must build; one more is refused by the setter itself, as the setter
    // test shows.
    const uint32_t maxTargets = vk().deviceProperties.limits.maxColorAttachments;
    rows.push_back({std::to_string(maxTargets) + " targets",
                    [maxTargets](kavo_pipeline_builder* b) { kavoSetRenderTargetCount(b, maxTargets); }, true});
    rows.push_back({"no targets", [](kavo_pipeline_builder* b) { kavoSetRenderTargetCount(b, 0); }, true});
    // Format 0 means no depth-stencil attachment here, while the same 0 for a colour target makes
    // the build fail further down.
    rows.push_back({"no depth-stencil", [](kavo_pipeline_builder* b) { kavoSetDepthStencilFormat(b, 0); }, true});
    // This format has no stencil part, unlike the default one.
    rows.push_back({"depth only",
                    [](kavo_pipeline_builder* b) { kavoSetDepthStencilFormat(b, KAVO_TEXTURE_FORMAT_D16_UNORM); },
                    true});
    // Vulkan cannot render to block-compressed formats. The setter's answer is ignored in these
    // rows, so a setter that quietly kept the old format would let the build succeed and the row
    // fail.
    rows.push_back({"compressed target",
                    [](kavo_pipeline_builder* b) { kavoSetRenderTargetFormat(b, 0, KAVO_TEXTURE_FORMAT_BC1_UNORM); },
                    false});
    rows.push_back({"depth format as target",
                    [](kavo_pipeline_builder* b) { kavoSetRenderTargetFormat(b, 0, KAVO_TEXTURE_FORMAT_D32_FLOAT); },
                    false});
    rows.push_back({"unknown target format", [](kavo_pipeline_builder* b) { kavoSetRenderTargetFormat(b, 0, 0); },
                    false});
    rows.push_back({"colour format as depth-stencil",
                    [](kavo_pipeline_builder* b) { kavoSetDepthStencilFormat(b, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM); },
                    false});
    // Vulkan has no blending for integer formats, so this row needs both the format and the blend
    // state to fail.
    rows.push_back({"blending an integer target", [](kavo_pipeline_builder* b) {
                        kavoSetRenderTargetFormat(b, 0, KAVO_TEXTURE_FORMAT_R32G32B32A32_UINT);
                        kavoSetBlendState(b, 1, 1);
                    },
                    false});

    for (const BuildRow& row : rows) {
        // A new builder for each row, so that no setting carries over to the next. It comes
        // without shaders because the fragment shader depends on the row.
        owned<kavo::pipeline_builder> made = builder(false);
        owned<kavo::shader> rowFragment = shader(KAVO_FRAGMENT_SHADER, row.fragmentShader);
        ASSERT_EQ(kavoAttachShader(made.handle(), vertex.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoAttachShader(made.handle(), rowFragment.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoSetPipelineShaderSignature(made.handle(), signature.handle()), KAVO_SUCCESS);
        // Runs after the shaders and the signature are in place, so the change is the last thing
        // before the build.
        row.set(made.handle());
        EXPECT_EQ(static_cast<bool>(build(made)), row.builds) << row.what;
        // Holds for failing rows too: a bad combination has to be refused before the validation
        // layer can see it.
        EXPECT_EQ(errors.count(), 0) << row.what << "\n" << errors.messages();
        // Clears the messages so that one bad row does not make the rows after it fail.
        errors.reset();
    }
}

TEST_F(VulkanPipelineBuilder, ShadersReadTheSignaturesSetsAndConstants)
{
    // Set 0 binding 0 a uniform buffer, and 16 bytes of push constants, as constants.vert declares.
    owned<kavo::shader_signature_builder> banks =
        adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
    ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 1), KAVO_SUCCESS);
    ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 1),
              KAVO_SUCCESS);
    // Each call adds one constant of four bytes, so four calls make the 16 bytes the shader
    // declares.
    for (int constant = 0; constant < 4; ++constant)
        ASSERT_EQ(kavoAddShaderSignatureBindingConstant(banks.handle()), KAVO_SUCCESS);
    owned<kavo::shader_signature> constants = adopt<kavo::shader_signature>(kavoBuildShaderSignature(banks.handle()));
    ASSERT_TRUE(constants);

    // Comes without shaders, as constants.vert takes the place of the shared vertex shader.
    owned<kavo::pipeline_builder> made = builder(false);
    owned<kavo::shader> moved = shader(KAVO_VERTEX_SHADER, "constants.vert");
    ASSERT_EQ(kavoAttachShader(made.handle(), moved.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoAttachShader(made.handle(), fragment.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetPipelineShaderSignature(made.handle(), constants.handle()), KAVO_SUCCESS);
    // One slot with a stride of 8 bytes, just the two 32-bit floats of its single attribute. It is
    // set on the builder itself, without a layout object.
    ASSERT_EQ(of(made).setVertexInput({8}, {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0}}), KAVO_SUCCESS);
    kavoSetPrimitiveType(made.handle(), KAVO_TRIANGLES);
    EXPECT_TRUE(build(made));
}

// Pipelines whose shaders use what their signature lacks fail before Vulkan sees them (the driver
// crashes on such layouts); those that fit build. Graphics rows pair the shader with corner.vert or
// color.frag.
TEST_F(VulkanPipelineBuilder, ShadersMustFitTheirSignature)
{
    using banks = std::vector<std::vector<kavo_shader_binding_type>>;
    constexpr kavo_shader_binding_type uniformBuffer = KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER;
    constexpr kavo_shader_binding_type storageBuffer = KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER;
    // signatureBanks has one inner list for each descriptor set, with one binding for each type in
    // it. constants counts push constants of four bytes each.
    struct row {
        const char* what;
        kavo_shader_stage stage;
        const char* shader;
        banks signatureBanks;
        int constants;
        bool builds;
    };
    // An empty outer list means no set at all, while one empty inner list means a set without
    // bindings; both must fail. Push constants have to cover the shader's block but may be longer:
    // constants.vert needs 16 bytes, so 3 constants (12 bytes) fail and 5 (20 bytes) build.
    const row rows[] = {
        {"missing set", KAVO_FRAGMENT_SHADER, "read_uniform_buffer.frag", {}, 0, false},
        {"missing binding", KAVO_FRAGMENT_SHADER, "read_sampler.frag", {{KAVO_SHADER_BINDING_TYPE_SAMPLER}}, 0, false},
        {"sampler and image", KAVO_FRAGMENT_SHADER, "read_sampler.frag",
         {{KAVO_SHADER_BINDING_TYPE_SAMPLER, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE}}, 0, true},
        {"storage for uniform buffer", KAVO_FRAGMENT_SHADER, "read_uniform_buffer.frag", {{storageBuffer}}, 0, false},
        {"sampled for storage image", KAVO_FRAGMENT_SHADER, "read_storage_image.frag",
         {{KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE}}, 0, false},
        {"sampled image for texel buffer", KAVO_FRAGMENT_SHADER, "read_uniform_texel_buffer.frag",
         {{KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE}}, 0, false},
        {"uniform for storage texel buffer", KAVO_FRAGMENT_SHADER, "read_storage_texel_buffer.frag",
         {{KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER}}, 0, false},
        {"uniform texel buffer", KAVO_FRAGMENT_SHADER, "read_uniform_texel_buffer.frag",
         {{KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER}}, 0, true},
        // Every element of a bank is one descriptor: an array needs as many at its one binding.
        {"array of two, bindings of one", KAVO_FRAGMENT_SHADER, "read_uniform_buffers.frag",
         {{uniformBuffer, uniformBuffer}}, 0, false},
        {"no push constants", KAVO_VERTEX_SHADER, "constants.vert", {{uniformBuffer}}, 0, false},
        {"push constants past the range", KAVO_VERTEX_SHADER, "constants.vert", {{uniformBuffer}}, 3, false},
        {"push constants in the range", KAVO_VERTEX_SHADER, "constants.vert", {{uniformBuffer}}, 5, true},
        {"compute: missing set", KAVO_COMPUTE_SHADER, "fill.comp", {}, 0, false},
        {"compute: missing binding", KAVO_COMPUTE_SHADER, "fill.comp", {{}}, 0, false},
        {"compute: missing set past the first", KAVO_COMPUTE_SHADER, "fill.comp", {{}, {storageBuffer}}, 0, false},
        {"compute: uniform for storage buffer", KAVO_COMPUTE_SHADER, "fill.comp", {{uniformBuffer}}, 0, false},
        {"compute: push constants past the range", KAVO_COMPUTE_SHADER, "constants.comp", {{storageBuffer}}, 2,
         false},
        {"compute: push constants in the range", KAVO_COMPUTE_SHADER, "constants.comp", {{storageBuffer}}, 4, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        owned<kavo::shader_signature_builder> made =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        // The order of the calls gives the numbers: each bank becomes the next set, and its
        // elements become that set's bindings from 0 up.
        for (const std::vector<kavo_shader_binding_type>& bank : r.signatureBanks) {
            ASSERT_EQ(kavoBeginShaderSignatureBindingBank(made.handle(), 1), KAVO_SUCCESS);
            for (kavo_shader_binding_type type : bank)
                ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(made.handle(), type, 1), KAVO_SUCCESS);
        }
        for (int constant = 0; constant < r.constants; ++constant)
            ASSERT_EQ(kavoAddShaderSignatureBindingConstant(made.handle()), KAVO_SUCCESS);
        owned<kavo::shader_signature> rowSignature =
            adopt<kavo::shader_signature>(kavoBuildShaderSignature(made.handle()));
        // The signature itself must build in every row, even with an empty bank. A misfit may show
        // only once a pipeline joins it to a shader.
        ASSERT_TRUE(rowSignature);
        owned<kavo::shader> used = shader(r.stage, r.shader);

        if (r.stage == KAVO_COMPUTE_SHADER) {
            owned<kavo::compute_pipeline_builder> compute =
                adopt<kavo::compute_pipeline_builder>(kavoCreateComputePipelineBuilder(device.handle()));
            // Attaching the shader and setting the signature both succeed in failing rows as well,
            // so callers learn of a misfit from the build and not from these calls.
            ASSERT_EQ(kavoAttachComputeShader(compute.handle(), used.handle()), KAVO_SUCCESS);
            ASSERT_EQ(kavoSetComputePipelineShaderSignature(compute.handle(), rowSignature.handle()), KAVO_SUCCESS);
            // The state is needed only for this check, so it is adopted and released within the
            // statement.
            EXPECT_EQ(static_cast<bool>(adopt<kavo::pipeline_state>(kavoBuildComputePipelineState(compute.handle()))),
                      r.builds);
            // The building log stays empty even when the build fails, so it cannot be used to tell
            // failure from success.
            EXPECT_EQ(kavoGetComputePipelineBuildingLogLength(compute.handle()), 0u);
        } else {
            owned<kavo::pipeline_builder> graphics = builder(false);
            const bool vertexRow = r.stage == KAVO_VERTEX_SHADER;
            // The row's shader takes its own stage and the shared shader fills the other.
            ASSERT_EQ(kavoAttachShader(graphics.handle(), vertexRow ? used.handle() : vertex.handle()), KAVO_SUCCESS);
            ASSERT_EQ(kavoAttachShader(graphics.handle(), vertexRow ? fragment.handle() : used.handle()), KAVO_SUCCESS);
            ASSERT_EQ(kavoSetPipelineShaderSignature(graphics.handle(), rowSignature.handle()), KAVO_SUCCESS);
            // The vertex rows all use constants.vert, which reads a position from slot 0; the
            // shared vertex shader is used without any vertex input.
            if (vertexRow) {
                ASSERT_EQ(of(graphics).setVertexInput({8}, {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0}}),
                          KAVO_SUCCESS);
            }
            kavoSetPrimitiveType(graphics.handle(), KAVO_TRIANGLES);
            EXPECT_EQ(static_cast<bool>(build(graphics)), r.builds);
            EXPECT_EQ(kavoGetPipelineBuildingLogLength(graphics.handle()), 0u);
        }
        // Nothing that does not fit reaches the driver, so the layer has nothing to report.
        EXPECT_EQ(errors.count(), 0) << errors.messages();
    }
}

TEST_F(VulkanPipelineBuilder, GeometryAndTessellationStages)
{
    // These owners must outlive the table, which holds only their raw handles.
    owned<kavo::shader> geometry = shader(KAVO_GEOMETRY_SHADER, "pass_through.geom");
    owned<kavo::shader> control = shader(KAVO_TESSELLATION_CONTROL_SHADER, "triangle_patch.tesc");
    owned<kavo::shader> evaluation = shader(KAVO_TESSELLATION_EVALUATION_SHADER, "triangle_patch.tese");
    struct row {
        const char* what;
        std::vector<kavo_shader*> stages;
        kavo_primitive_type topology;
        bool builds;
    };
    // Tessellation needs both of its stages and the patch topology together. The last two rows
    // each break one half of that rule.
    const row rows[] = {
        {"geometry", {geometry.handle()}, KAVO_TRIANGLES, true},
        {"tessellation", {control.handle(), evaluation.handle()}, KAVO_PATCHES, true},
        {"tessellation and geometry", {control.handle(), evaluation.handle(), geometry.handle()}, KAVO_PATCHES, true},
        {"tessellation of triangles", {control.handle(), evaluation.handle()}, KAVO_TRIANGLES, false},
        {"control stage alone", {control.handle()}, KAVO_PATCHES, false},
    };
    for (const row& r : rows) {
        // The shared vertex and fragment shaders are already attached, and each row adds its
        // stages to them.
        owned<kavo::pipeline_builder> made = builder();
        for (kavo_shader* stage : r.stages)
            ASSERT_EQ(kavoAttachShader(made.handle(), stage), KAVO_SUCCESS) << r.what;
        kavoSetPrimitiveType(made.handle(), r.topology);
        owned<kavo::pipeline_state> state = build(made);
        EXPECT_EQ(static_cast<bool>(state), r.builds) << r.what;
        // Nothing in this test sets the patch size, so the 3 has to come from the build itself.
        // Only successful patch rows are checked.
        if (state && r.topology == KAVO_PATCHES) {
            EXPECT_EQ(of(made).tessellationState.patchControlPoints, 3u);
        }
    }
}

TEST_F(VulkanPipelineBuilder, InstanceDivisors)
{
    const uint32_t strides[] = {8, 8};
    // Slot 0 advances for each vertex. Slot 1 carries two attributes with a divisor each, so the
    // rows can make them agree or clash. In each record the first number is the slot, the second
    // the shader location and the last the divisor.
    auto attributes = [](uint32_t first, uint32_t second) {
        return std::vector<kavo_vertex_attribute_description>{
            {0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
            {1, 1, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, first},
            {1, 2, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, second},
        };
    };
    const std::vector<uint32_t> slots(std::begin(strides), std::end(strides));
    // The first stands for a device that takes divisors up to 100, the second for one without the
    // extension.
    const KavoVulkan::VertexDivisorLimits with{true, 100}, without{};
    struct row {
        const char* what;
        std::vector<kavo_vertex_attribute_description> attributes;
        KavoVulkan::VertexDivisorLimits limits;
        kavo_error_code answer;
        size_t divisorRecords;
    };
    // A divisor of 1 is Vulkan's plain instance rate and needs no extension and no record. A
    // divisor of 3 needs one record, for the slot and not for each attribute. 101 is one past the
    // limit of 100. A slot has a single input rate and divisor in Vulkan, so 1 beside 3, or 0
    // beside 1, cannot be expressed.
    const row rows[] = {
        {"per instance", attributes(1, 1), without, KAVO_SUCCESS, 0},
        {"every third instance", attributes(3, 3), with, KAVO_SUCCESS, 1},
        {"every third instance without the extension", attributes(3, 3), without, KAVO_INVALID_ARGUMENT, 0},
        {"past the device's divisors", attributes(101, 101), with, KAVO_INVALID_ARGUMENT, 0},
        {"two divisors in one slot", attributes(1, 3), with, KAVO_INVALID_ARGUMENT, 0},
        {"per vertex and per instance in one slot", attributes(0, 1), with, KAVO_INVALID_ARGUMENT, 0},
        {"a slot past the strides", {{2, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0}}, with, KAVO_INVALID_ARGUMENT, 0},
        {"no vertex format", {{0, 0, KAVO_TEXTURE_FORMAT_BC1_UNORM, 0, 0}}, with, KAVO_INVALID_ARGUMENT, 0},
    };
    for (const row& r : rows) {
        KavoVulkan::VertexInputDescriptions input;
        // An old binding shows what happens to the output. A refused translation must leave it
        // alone, so the count stays 1; a successful one must replace it, so the count is 2 and not
        // 3.
        input.bindings.push_back({7, 7, VK_VERTEX_INPUT_RATE_VERTEX});
        EXPECT_EQ(KavoVulkan::translateVertexInput(slots, r.attributes, r.limits, input), r.answer) << r.what;
        if (r.answer != KAVO_SUCCESS) {
            EXPECT_EQ(input.bindings.size(), 1u) << r.what;
            // The remaining checks describe a successful translation only.
            continue;
        }
        ASSERT_EQ(input.bindings.size(), 2u);
        EXPECT_EQ(input.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
        EXPECT_EQ(input.bindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
        EXPECT_EQ(input.bindings[1].stride, 8u);
        ASSERT_EQ(input.attributes.size(), 3u);
        // The third record asked for location 2 in slot 1, and both numbers must arrive in the
        // right fields.
        EXPECT_EQ(input.attributes[2].location, 2u);
        EXPECT_EQ(input.attributes[2].binding, 1u);
        EXPECT_EQ(input.divisors.size(), r.divisorRecords) << r.what;
    }

    // This machine's device honours divisors through the extension, and a pipeline reads them from a
    // layout.
    ASSERT_TRUE(vk().vertexAttributeDivisor);
    owned<kavo::shader> instanced = shader(KAVO_VERTEX_SHADER, "instanced.vert");
    // The layout accepts any pair of divisors, even a clashing one. The refusal comes later, when
    // the layout is set on a pipeline builder.
    auto layout = [this, &slots](uint32_t divisor, uint32_t secondDivisor) {
        owned<kavo::vertex_layout> made = adopt<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
        const kavo_vertex_attribute_description records[] = {
            {0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
            {1, 1, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, divisor},
            {1, 2, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, secondDivisor},
        };
        EXPECT_EQ(kavoAddVertexAttributeBindings(made.handle(), 2, slots.data(), 3, records), KAVO_SUCCESS);
        return made;
    };
    struct layoutRow {
        const char* what;
        uint32_t divisor, secondDivisor;
        kavo_error_code answer;
        bool divisorState;
    };
    // The device's own limits apply here, in place of the made-up ones above.
    for (const layoutRow& r : {layoutRow{"every third instance", 3, 3, KAVO_SUCCESS, true},
                               layoutRow{"every instance", 1, 1, KAVO_SUCCESS, false},
                               layoutRow{"two divisors in one slot", 1, 3, KAVO_INVALID_ARGUMENT, false}}) {
        owned<kavo::pipeline_builder> made = builder(false);
        ASSERT_EQ(kavoAttachShader(made.handle(), instanced.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoAttachShader(made.handle(), fragment.handle()), KAVO_SUCCESS);
        // The layout is a temporary that goes at the end of this statement, yet the build below
        // still has to work.
        EXPECT_EQ(kavoSetVertexLayout(made.handle(), layout(r.divisor, r.secondDivisor).handle()), r.answer) << r.what;
        // The divisor records travel to Vulkan in a structure chained through pNext. It must be
        // there for a divisor of 3 and absent for 1, where the instance rate says enough.
        EXPECT_EQ(of(made).vertexInputState.pNext != nullptr, r.divisorState) << r.what;
        // After a refused layout the builder still has its empty vertex input, with nothing half
        // set.
        EXPECT_EQ(of(made).vertexInputState.vertexAttributeDescriptionCount, r.answer == KAVO_SUCCESS ? 3u : 0u)
            << r.what;
        if (r.answer == KAVO_SUCCESS) {
            EXPECT_TRUE(build(made)) << r.what;
        }
    }
}

using VulkanComputePipelineBuilder = VulkanDeviceTest;

// Covers the compute builder from its refusals through two good builds to an entry point that does
// not exist, all on one builder, so each step relies on the state the steps before it left.
TEST_F(VulkanComputePipelineBuilder, BuildsFromAStorageBufferSignature)
{
    owned<kavo::shader> fill = compiledShader(device.handle(), KAVO_COMPUTE_SHADER, "fill.comp");
    owned<kavo::shader> uncompiled = adopt<kavo::shader>(kavoCreateShader(device.handle(), KAVO_COMPUTE_SHADER));
    owned<kavo::shader_signature_builder> banks =
        adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
    // One bank with one storage buffer, the same shape as the binding fill.comp needs.
    ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 1), KAVO_SUCCESS);
    ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, 1),
              KAVO_SUCCESS);
    owned<kavo::shader_signature> signature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(banks.handle()));
    ASSERT_TRUE(signature);

    owned<kavo::compute_pipeline_builder> made =
        adopt<kavo::compute_pipeline_builder>(kavoCreateComputePipelineBuilder(device.handle()));
    kavo_compute_pipeline_builder* b = made.handle();
    // Nothing is attached yet, so the result is null and there is nothing to adopt.
    EXPECT_FALSE(kavoBuildComputePipelineState(b));
    EXPECT_EQ(kavoAttachComputeShader(b, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAttachComputeShaderWithEntryPoint(b, fill.handle(), KAVO_COMPUTE_SHADER, nullptr),
              KAVO_NULL_ARGUMENT);
    // The shader is a good one; the stage is what gets refused, since this builder takes compute
    // only.
    EXPECT_EQ(kavoAttachComputeShaderWithEntryPoint(b, fill.handle(), KAVO_VERTEX_SHADER, "main"),
              KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoAttachComputeShader(b, uncompiled.handle()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoSetComputePipelineShaderSignature(b, nullptr), KAVO_NULL_ARGUMENT);
    // The refused calls above must not stand in the way of a good attachment.
    ASSERT_EQ(kavoAttachComputeShader(b, fill.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetComputePipelineShaderSignature(b, signature.handle()), KAVO_SUCCESS);
    owned<kavo::pipeline_state> state = adopt<kavo::pipeline_state>(kavoBuildComputePipelineState(b));
    ASSERT_TRUE(state);
    EXPECT_EQ(state.as<KVkPipelineState>()->bindPoint, VK_PIPELINE_BIND_POINT_COMPUTE);
    // Compute pipelines run outside render passes, so there is none to be compatible with, unlike
    // in the graphics states.
    EXPECT_EQ(state.as<KVkPipelineState>()->compatibleRenderPass(), VK_NULL_HANDLE);
    EXPECT_EQ(kavoGetComputePipelineBuildingLogLength(b), 0u);
    // The builder can be used again after a build. This result is adopted so that it is released
    // at once.
    EXPECT_TRUE(adopt<kavo::pipeline_state>(kavoBuildComputePipelineState(b)));
    // An entry point the module lacks never reaches the driver either.
    ASSERT_EQ(kavoAttachComputeShaderWithEntryPoint(b, fill.handle(), KAVO_COMPUTE_SHADER, "absent"), KAVO_SUCCESS);
    // The attachment above was accepted although a shader was already in place, where the graphics
    // builder refuses a second one for a stage. The missing name is caught only by this build,
    // which returns null.
    EXPECT_FALSE(kavoBuildComputePipelineState(b));
}

} // namespace
