// Resource bindings whose elements were never bound, bound and drawn or dispatched with on lavapipe. Every
// element names a placeholder from the binding's creation on: the set may be bound before all of it is
// written (lavapipe crashed on binding a set with an unwritten sampler, drawing or not), a shader that
// reads such an element reads zeros, and validation and synchronization validation report nothing.
#include "recording.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KavoVulkanTest;

// What the written bindings name: each gives the shaders drawnPixel.
struct written_resources {
    owned<kavo::texture> texture; // 1 x 1 RGBA8 of drawnPixel, in the general layout
    owned<kavo::texture_view> view;
    owned<kavo::buffer> buffer; // uniform and storage, its first vec4 drawnPixel's colour
    owned<kavo::sampler> sampler;
};

using bind_call = kavo_error_code (*)(kavo_shader_resource_binding*, const written_resources&);

struct element_kind {
    const char* name;
    kavo_shader_binding_type type;
    const char* shader; // reads the element at binding 0 into the colour
    pixel unwritten;    // what it reads while the element is not bound
    bind_call bind;     // binds location 0; null for the texel buffers, which no bind writes
};

constexpr pixel zeros{0, 0, 0, 0};

const element_kind kinds[] = {
    {"sampled image", KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, "read_sampled_image.frag", zeros,
     [](kavo_shader_resource_binding* b, const written_resources& w) {
         return kavoBindSampledTextureView(b, 0, w.view.handle());
     }},
    {"storage image", KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE, "read_storage_image.frag", zeros,
     [](kavo_shader_resource_binding* b, const written_resources& w) {
         return kavoBindStorageImageView(b, 0, w.view.handle());
     }},
    {"uniform texel buffer", KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER, "read_uniform_texel_buffer.frag", zeros,
     nullptr},
    {"storage texel buffer", KAVO_SHADER_BINDING_TYPE_STORAGE_TEXEL_BUFFER, "read_storage_texel_buffer.frag", zeros,
     nullptr},
    {"uniform buffer", KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, "read_uniform_buffer.frag", zeros,
     [](kavo_shader_resource_binding* b, const written_resources& w) {
         return kavoBindUniformBuffer(b, 0, w.buffer.handle());
     }},
    {"storage buffer", KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, "read_storage_buffer.frag", zeros,
     [](kavo_shader_resource_binding* b, const written_resources& w) {
         return kavoBindStorageBuffer(b, 0, w.buffer.handle());
     }},
    // The image at binding 1 is bound in both bindings: the placeholder sampler samples it as well.
    {"sampler", KAVO_SHADER_BINDING_TYPE_SAMPLER, "read_sampler.frag", drawnPixel,
     [](kavo_shader_resource_binding* b, const written_resources& w) {
         return kavoBindSampler(b, 0, w.sampler.handle());
     }},
};

class VulkanUnwrittenElements : public VulkanRecordingTest {
protected:
    void SetUp() override
    {
        VulkanRecordingTest::SetUp();
        kavo_device* d = device.handle();
        kavo_texture_description description =
            describeTexture(KAVO_TEXTURE_KIND_2D, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 1, 1);
        description.usage_modes =
            KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_STORAGE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
        description.main_usage_mode = KAVO_TEXTURE_USAGE_STORAGE;
        written.texture = adopt<kavo::texture>(kavoCreateTexture(d, &description));
        ASSERT_TRUE(written.texture);
        ASSERT_EQ(kavoUploadTextureData(written.texture.handle(), 0, 0, 4, 4, drawnPixel.data()), KAVO_SUCCESS);
        written.view = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(written.texture.handle()));
        const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        written.buffer = deviceBuffer(d, sizeof(color), KAVO_UNIFORM_BUFFER | KAVO_STORAGE_BUFFER, 0, color);
        const kavo_sampler_description sampling{};
        written.sampler = adopt<kavo::sampler>(kavoCreateSampler(d, &sampling));
        ASSERT_TRUE(written.view && written.buffer && written.sampler);
    }
    void TearDown() override
    {
        written = {};
        VulkanRecordingTest::TearDown();
    }

    // One bank holding an element of each type given, at binding n the n-th.
    owned<kavo::shader_signature> bankOf(std::initializer_list<kavo_shader_binding_type> types)
    {
        owned<kavo::shader_signature_builder> builder =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        EXPECT_EQ(kavoBeginShaderSignatureBindingBank(builder.handle(), 2), KAVO_SUCCESS);
        for (kavo_shader_binding_type type : types)
            EXPECT_EQ(kavoAddShaderSignatureBindingBankElement(builder.handle(), type, 1), KAVO_SUCCESS);
        owned<kavo::shader_signature> built = adopt<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));
        EXPECT_TRUE(built);
        return built;
    }

    written_resources written;
};

// Per kind, in one pass on a 16 x 8 target: columns 0-3 read the element never bound, columns 4-7 draw
// with a shader that reads nothing while that set stays bound, columns 8-11 read the element once bound.
TEST_F(VulkanUnwrittenElements, EachKindDrawsUnboundAndBound)
{
    for (const element_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const bool sampler = kind.type == KAVO_SHADER_BINDING_TYPE_SAMPLER;
        const owned<kavo::shader_signature> layout =
            sampler ? bankOf({kind.type, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE}) : bankOf({kind.type});
        const owned<kavo::shader_resource_binding> unbound =
            adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(layout.handle(), 0));
        const owned<kavo::shader_resource_binding> bound =
            adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(layout.handle(), 0));
        ASSERT_TRUE(unbound && bound);
        if (sampler) {
            for (kavo_shader_resource_binding* b : {unbound.handle(), bound.handle()})
                ASSERT_EQ(kavoBindSampledTextureView(b, 1, written.view.handle()), KAVO_SUCCESS);
        }
        if (kind.bind) {
            ASSERT_EQ(kind.bind(bound.handle(), written), KAVO_SUCCESS);
        }
        const owned<kavo::pipeline_state> reading =
            pipeline(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 1, "corner.vert", layout, kind.shader);
        const owned<kavo::pipeline_state> plain =
            pipeline(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 1, "corner.vert", layout);
        ASSERT_TRUE(reading && plain);

        const color_target target = colorTarget(device.handle(), 16, 8);
        const owned<kavo::command_list> recorded = list();
        kavo_command_list* l = recorded.handle();
        ASSERT_EQ(kavoSetShaderSignature(l, layout.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoBeginRenderPass(l, target.pass.handle(), target.framebuffer.handle(), 0), KAVO_SUCCESS);
        ASSERT_EQ(kavoSetScissor(l, 0, 0, 16, 8), KAVO_SUCCESS);
        ASSERT_EQ(kavoUseShaderResources(l, unbound.handle()), KAVO_SUCCESS);
        const struct {
            const owned<kavo::pipeline_state>& pipeline;
            const owned<kavo::shader_resource_binding>& resources;
        } columns[] = {{reading, unbound}, {plain, unbound}, {reading, bound}};
        for (int32_t column = 0; column < 3; ++column) {
            ASSERT_EQ(kavoUsePipelineState(l, columns[column].pipeline.handle()), KAVO_SUCCESS);
            ASSERT_EQ(kavoUseShaderResources(l, columns[column].resources.handle()), KAVO_SUCCESS);
            ASSERT_EQ(kavoSetViewport(l, 4 * column, 0, 4, 8), KAVO_SUCCESS);
            if (column < 2 || kind.bind) {
                ASSERT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_SUCCESS);
            }
        }
        ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
        submitAndWait(recorded);

        const std::vector<pixel> pixels = readPixels(target.texture, 16, 8);
        const pixel expected[] = {kind.unwritten, drawnPixel, kind.bind ? drawnPixel : clearPixel, clearPixel};
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                ASSERT_TRUE(near(pixels[y * 16 + x], expected[x / 4])) << x << ", " << y;
        EXPECT_EQ(errors.count(), 0) << errors.messages();
        errors.reset();
    }
}

// A set of every kind, none of it bound, at the compute bind point with a dispatch and at the graphics one
// with nothing drawn.
TEST_F(VulkanUnwrittenElements, EveryKindBindsUnboundWithoutADraw)
{
    const owned<kavo::shader_signature> layout =
        bankOf({KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE,
                KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER, KAVO_SHADER_BINDING_TYPE_STORAGE_TEXEL_BUFFER,
                KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER,
                KAVO_SHADER_BINDING_TYPE_SAMPLER});
    const owned<kavo::shader_resource_binding> unbound =
        adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(layout.handle(), 0));
    ASSERT_TRUE(unbound);
    owned<kavo::compute_pipeline_builder> builder =
        adopt<kavo::compute_pipeline_builder>(kavoCreateComputePipelineBuilder(device.handle()));
    const owned<kavo::shader> shader = compiledShader(device.handle(), KAVO_COMPUTE_SHADER, "idle.comp");
    ASSERT_EQ(kavoAttachComputeShader(builder.handle(), shader.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetComputePipelineShaderSignature(builder.handle(), layout.handle()), KAVO_SUCCESS);
    const owned<kavo::pipeline_state> idle =
        adopt<kavo::pipeline_state>(kavoBuildComputePipelineState(builder.handle()));
    ASSERT_TRUE(idle);

    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    ASSERT_EQ(kavoSetShaderSignature(l, layout.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoUsePipelineState(l, idle.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoUseComputeShaderResources(l, unbound.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoDispatchCompute(l, 1, 1, 1), KAVO_SUCCESS);
    ASSERT_EQ(kavoUseShaderResources(l, unbound.handle()), KAVO_SUCCESS);
    submitAndWait(recorded);
}

} // namespace
