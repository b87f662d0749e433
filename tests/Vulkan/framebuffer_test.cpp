// Vulkan framebuffers on lavapipe: a table of attachments made and refused, the views and textures a
// framebuffer holds, and passes on one target in a row, which synchronization validation checks for
// order.
#include "framebuffer.hpp"
#include "pipeline_state.hpp"
#include "renderpass.hpp"
#include "spirv_shaders.hpp"
#include "texture_description.hpp"
#include "texture_view.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkFramebuffer;
using KavoVulkan::KVkRenderPass;

// The table below names these formats: 20 is D32S8, 40 is D32, 45 is D24S8 and 55 is D16. A depth
// format missing here would get colour attachment usage from texture().
bool isDepthFormat(kavo_texture_format format) { return format == 20 || format == 40 || format == 45 || format == 55; }

// Rows are written as short aggregates and the defaults fill in the rest: {28} is a 16x16 texture
// with one sample and one level, {28, 4} has four samples, and {28, 1, 8} is 8x8.
struct texture_row {
    kavo_texture_format format;
    uint32_t samples = 1;
    uint32_t size = 16;
    uint16_t levels = 1;
    kavo_texture_usage_mask usage = 0; // 0: the attachment usage of the format
};

class VulkanFramebuffer : public VulkanDeviceTest {
protected:
    // Makes a square 2D texture from a row, attachable by default as colour or depth according to
    // its format.
    owned<kavo::texture> texture(const texture_row& r)
    {
        kavo_texture_description description =
            describeTexture(KAVO_TEXTURE_KIND_2D, r.format, r.size, r.size, 1, r.levels);
        description.sample_count = r.samples;
        const kavo_texture_usage_mask attachment =
            isDepthFormat(r.format) ? KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT : KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
        // A usage given in the row replaces the default entirely and is not added to it. A row
        // with only the sampled usage therefore makes a texture that cannot be attached.
        description.usage_modes = r.usage != 0 ? r.usage : attachment | KAVO_TEXTURE_USAGE_SAMPLED;
        description.main_usage_mode = r.usage != 0 ? r.usage : attachment;
        owned<kavo::texture> made = adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. Callers may therefore receive an empty texture.
        EXPECT_TRUE(made);
        return made;
    }
    static owned<kavo::texture_view> fullView(const owned<kavo::texture>& from)
    {
        return adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(from.handle()));
    }
    // Starts from the description of the full view and narrows only the level range, so format,
    // sample count and the other fields stay those of the texture.
    static owned<kavo::texture_view> levelView(const owned<kavo::texture>& from, uint32_t level)
    {
        kavo_texture_view_description description{};
        EXPECT_EQ(kavoGetTextureFullViewDescription(from.handle(), &description), KAVO_SUCCESS);
        description.subresource_range.base_miplevel = level;
        description.subresource_range.level_count = 1;
        return adopt<kavo::texture_view>(kavoCreateTextureView(from.handle(), &description));
    }
    // Turns the owned views into the plain array the C interface takes. The handles are borrowed:
    // the caller's views keep them valid during the call.
    owned<kavo::framebuffer> create(uint32_t width, uint32_t height, const std::vector<owned<kavo::texture_view>>& colors,
                                    const owned<kavo::texture_view>& depth = {})
    {
        std::vector<kavo_texture_view*> handles;
        for (const owned<kavo::texture_view>& view : colors)
            handles.push_back(view.handle());
        // Without colours the count is 0 and the array null. An absent depth view is passed as the
        // handle of an empty owner.
        return adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), width, height,
                                                              static_cast<uint32_t>(handles.size()),
                                                              handles.empty() ? nullptr : handles.data(),
                                                              depth.handle()));
    }
    void TearDown() override
    {
        // Members of a fixture are destroyed only after TearDown has run, so the shaders are
        // released by hand before the base class tears down its part.
        vertex.reset();
        fragment.reset();
        VulkanDeviceTest::TearDown();
    }

    // Only the test of passes in a row fills these two. In the other tests they stay empty and
    // their reset does nothing.
    owned<kavo::shader> vertex;
    owned<kavo::shader> fragment;
};

TEST_F(VulkanFramebuffer, CreationTable)
{
    struct row {
        const char* name;
        std::vector<texture_row> colors;
        texture_row depth; // format 0: none
        uint32_t size;     // of the framebuffer
        bool created;
    };
    // Eight and nine equal RGBA8 attachments lie on either side of the device's limit on colour
    // attachments, so one is created and the other refused.
    const std::vector<texture_row> eight(8, texture_row{28});
    const std::vector<texture_row> nine(9, texture_row{28});
    // The second column lists the colours and the third is the depth. Most refused rows change one
    // thing against a row that works: {28, 1, 8} under a size of 16, for example, makes only the
    // texture too small.
    const row rows[] = {
        {"one RGBA8", {{28}}, {0}, 16, true},
        {"BGRX8, whose views read alpha as one", {{88}}, {0}, 16, true},
        {"BGRA8 and RGBA16F with D32S8", {{87}, {10}}, {20}, 16, true},
        {"RGBA8 4x with D24S8 4x", {{28, 4}}, {45, 4}, 16, true},
        {"depth only D32", {}, {40}, 16, true},
        {"depth only D16 4x", {}, {55, 4}, 16, true},
        {"no attachments", {}, {0}, 16, true},
        {"smaller than its attachments", {{28, 1, 32}}, {40, 1, 32}, 16, true},
        {"as many colours as the device draws to", eight, {0}, 16, true},
        {"one colour more than the device draws to", nine, {0}, 16, false},
        {"a colour larger than its texture", {{28, 1, 8}}, {0}, 16, false},
        {"a depth larger than its texture", {{28}}, {40, 1, 8}, 16, false},
        {"a texture of several levels", {{28, 1, 16, 2}}, {0}, 16, false},
        {"a colour texture without attachment usage", {{28, 1, 16, 1, KAVO_TEXTURE_USAGE_SAMPLED}}, {0}, 16, false},
        {"a depth texture without attachment usage", {{28}}, {40, 1, 16, 1, KAVO_TEXTURE_USAGE_SAMPLED}, 16, false},
        {"a depth texture as colour", {{40}}, {0}, 16, false},
        {"colours of different sample counts", {{28, 4}, {28, 1}}, {0}, 16, false},
        {"depth of another sample count", {{28, 4}}, {40, 1}, 16, false},
        {"width and height 0", {{28}}, {0}, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The textures are kept for the whole row, because a view does not keep its texture usable
        // and a framebuffer on an orphaned view is refused.
        std::vector<owned<kavo::texture>> textures;
        std::vector<owned<kavo::texture_view>> colors;
        for (const texture_row& color : r.colors) {
            textures.push_back(texture(color));
            colors.push_back(fullView(textures.back()));
            // Stops here if the view is missing. Otherwise a row that expects a refusal could pass
            // for the wrong reason.
            ASSERT_TRUE(colors.back());
        }
        owned<kavo::texture_view> depth;
        // The depth texture is added after the colours, so the list has the same order as the
        // framebuffer's attachments and can be compared by index below.
        if (r.depth.format != 0) {
            textures.push_back(texture(r.depth));
            depth = fullView(textures.back());
            ASSERT_TRUE(depth);
        }
        owned<kavo::framebuffer> framebuffer = create(r.size, r.size, colors, depth);
        ASSERT_EQ(static_cast<bool>(framebuffer), r.created);
        // For a refused row the null result is all there is to check.
        if (!framebuffer)
            continue;
        const KVkFramebuffer& vkFramebuffer = *framebuffer.as<KVkFramebuffer>();
        EXPECT_NE(vkFramebuffer.handle(), VkFramebuffer(VK_NULL_HANDLE));
        // The framebuffer has a render pass of its own, made without the application passing one
        // in.
        EXPECT_NE(vkFramebuffer.ownRenderPass(), VkRenderPass(VK_NULL_HANDLE));
        EXPECT_EQ(vkFramebuffer.extent().width, r.size);
        EXPECT_EQ(vkFramebuffer.extent().height, r.size);
        // The depth attachment is not part of this count. It is reported separately.
        EXPECT_EQ(vkFramebuffer.colorAttachmentCount(), r.colors.size());
        EXPECT_EQ(vkFramebuffer.hasDepthStencilAttachment(), r.depth.format != 0);
        // The first colour decides the expected count, then the depth if there is no colour, and 1
        // if there is neither. The depth-only D16 row gives 4 and the row without attachments
        // gives 1.
        const uint32_t samples = r.colors.empty() ? r.depth.format != 0 ? r.depth.samples : 1 : r.colors[0].samples;
        EXPECT_EQ(vkFramebuffer.sampleCount(), samples);
        // Colours come first in their order and the depth last: the row with BGRA8, RGBA16F and
        // D32S8 expects 87, 10, 20.
        std::vector<kavo_texture_format> formats;
        for (const texture_row& color : r.colors)
            formats.push_back(color.format);
        if (r.depth.format != 0)
            formats.push_back(r.depth.format);
        EXPECT_EQ(vkFramebuffer.attachmentFormats(), formats);
        // An ASSERT, since the loop below indexes the framebuffer's lists by the expected number
        // of attachments.
        ASSERT_EQ(vkFramebuffer.attachmentTextures().size(), formats.size());
        for (size_t index = 0; index < formats.size(); ++index) {
            // Indices past the colours belong to the depth view. With two colours, index 2 is the
            // depth.
            EXPECT_EQ(vkFramebuffer.attachmentViews()[index].handle(),
                      index < colors.size() ? colors[index].handle() : depth.handle());
            EXPECT_EQ(vkFramebuffer.attachmentTextures()[index].handle(), textures[index].handle());
        }
    }
}

TEST_F(VulkanFramebuffer, ViewsTheirTexturesCannotBackAreRefused)
{
    // Two levels of 32x32 and 16x16. The second is the one attached below.
    owned<kavo::texture> levels = texture({28, 1, 32, 2});
    // One level of a two-level texture is an attachment of that level's size, no larger.
    owned<kavo::texture_view> secondLevel = levelView(levels, 1);
    ASSERT_TRUE(secondLevel);
    EXPECT_TRUE(create(16, 16, {secondLevel}));
    // One pixel too wide, then too high: width and height are each checked against the size of the
    // level and not of the whole texture, which is 32x32 and would fit both.
    EXPECT_FALSE(create(17, 16, {secondLevel}));
    EXPECT_FALSE(create(16, 32, {secondLevel}));

    // A null view among the colours.
    owned<kavo::texture_view> first = fullView(texture({28}));
    kavo_texture_view* withNull[2] = {nullptr, nullptr};
    withNull[0] = first.handle();
    EXPECT_EQ(kavoCreateFrameBuffer(device.handle(), 16, 16, 2, withNull, nullptr), nullptr);
    // A count of one with no array has to be refused before any entry is read.
    EXPECT_EQ(kavoCreateFrameBuffer(device.handle(), 16, 16, 1, nullptr, nullptr), nullptr);

    // A view that outlived its texture.
    owned<kavo::texture_view> orphan;
    {
        // The texture lives only in this block, while the view made from it is kept outside.
        owned<kavo::texture> gone = texture({28});
        kavo_texture_view_description description{};
        ASSERT_EQ(kavoGetTextureFullViewDescription(gone.handle(), &description), KAVO_SUCCESS);
        orphan = adopt<kavo::texture_view>(kavoCreateTextureView(gone.handle(), &description));
    }
    // The view object itself still exists. It is the framebuffer that must notice that there is no
    // texture left to attach.
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(create(16, 16, {orphan}));
}

TEST_F(VulkanFramebuffer, AttachmentsTakeTheTexturesSampleCount)
{
    owned<kavo::texture> multisampled = texture({28, 4});
    kavo_texture_view_description description{};
    ASSERT_EQ(kavoGetTextureFullViewDescription(multisampled.handle(), &description), KAVO_SUCCESS);
    // The view claims one sample although its texture has four. Creating the view still succeeds,
    // and the framebuffer must go by the texture.
    description.sample_count = 1;
    owned<kavo::texture_view> view = adopt<kavo::texture_view>(kavoCreateTextureView(multisampled.handle(), &description));
    ASSERT_TRUE(view);
    owned<kavo::framebuffer> framebuffer = create(16, 16, {view});
    ASSERT_TRUE(framebuffer);
    EXPECT_EQ(framebuffer.as<KVkFramebuffer>()->sampleCount(), 4u);
}

TEST_F(VulkanFramebuffer, SwizzledViewsAreAttachedUnswizzled)
{
    owned<kavo::texture> color = texture({28});
    kavo_texture_view_description description{};
    ASSERT_EQ(kavoGetTextureFullViewDescription(color.handle(), &description), KAVO_SUCCESS);
    // Swaps red and blue and reads alpha as one. Vulkan allows only the identity swizzle on
    // framebuffer attachments, so the image view of this texture view cannot be attached as it is.
    description.components = {KAVO_SWIZZLE_B, KAVO_SWIZZLE_G, KAVO_SWIZZLE_R, KAVO_SWIZZLE_ONE};
    owned<kavo::texture_view> swizzled = adopt<kavo::texture_view>(kavoCreateTextureView(color.handle(), &description));
    ASSERT_TRUE(swizzled);
    owned<kavo::framebuffer> framebuffer = create(16, 16, {swizzled});
    ASSERT_TRUE(framebuffer);
    // The framebuffer still lists the view it was given, whatever it attaches in its place.
    EXPECT_EQ(framebuffer.as<KVkFramebuffer>()->attachmentViews()[0].handle(), swizzled.handle());
}

TEST_F(VulkanFramebuffer, HoldsItsViewsAndTextures)
{
    // Declared outside the block, so it outlives the local owners of the textures and views.
    owned<kavo::framebuffer> framebuffer;
    {
        owned<kavo::texture> color = texture({28});
        owned<kavo::texture> depth = texture({45});
        // The views are temporaries and the textures end with the block. After that, only what the
        // framebuffer holds keeps them alive.
        framebuffer = create(16, 16, {fullView(color)}, fullView(depth));
        ASSERT_TRUE(framebuffer);
    }
    const KVkFramebuffer& vkFramebuffer = *framebuffer.as<KVkFramebuffer>();
    ASSERT_EQ(vkFramebuffer.attachmentTextures().size(), 2u);
    for (const owned<kavo::texture_view>& view : vkFramebuffer.attachmentViews()) {
        // Asking the view for its texture shows that the texture is still there, not just the view
        // object.
        owned<kavo::texture> held = adopt<kavo::texture>(kavoGetTextureFromView(view.handle()));
        EXPECT_TRUE(held);
    }
}

// Passes in a row on one framebuffer, each loading or clearing, drawing into and storing every
// attachment, with the application's pass, the framebuffer's own and a pipeline's all compatible.
TEST_F(VulkanFramebuffer, PassesInARowAreOrdered)
{
    // Compiled once and shared by the pipelines of all rows.
    vertex = compiledShader(device.handle(), KAVO_VERTEX_SHADER, "corner.vert");
    fragment = compiledShader(device.handle(), KAVO_FRAGMENT_SHADER, "color.frag");
    struct row {
        const char* name;
        uint32_t samples;
        bool withColor;
        kavo_texture_format depth;
    };
    // A depth format of 0 means no depth attachment. The rows cover colour alone, both together
    // with four samples, and depth alone.
    const row rows[] = {{"colour", 1, true, 0}, {"colour and D24S8 4x", 4, true, 45}, {"depth only", 1, false, 40}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<owned<kavo::texture>> textures;
        std::vector<owned<kavo::texture_view>> colors;
        std::vector<kavo_renderpass_color_attachment_description> colorAttachments;
        if (r.withColor) {
            textures.push_back(texture({28, r.samples}));
            colors.push_back(fullView(textures.back()));
            kavo_renderpass_color_attachment_description attachment{};
            attachment.format = 28;
            attachment.sample_count = r.samples;
            // Clearing at the start and keeping at the end makes each use of this pass write the
            // attachment twice over, by the clear and by the draw, and store it for the next pass.
            attachment.begin_action = KAVO_ATTACHMENT_CLEAR;
            attachment.end_action = KAVO_ATTACHMENT_KEEP;
            colorAttachments.push_back(attachment);
        }
        owned<kavo::texture_view> depth;
        kavo_renderpass_depth_stencil_attachment_description depthAttachment{};
        if (r.depth != 0) {
            textures.push_back(texture({r.depth, r.samples}));
            depth = fullView(textures.back());
            depthAttachment.format = r.depth;
            depthAttachment.sample_count = r.samples;
            // Depth and stencil get the same actions, also for D32, which has no stencil part.
            depthAttachment.begin_action = depthAttachment.stencil_begin_action = KAVO_ATTACHMENT_CLEAR;
            depthAttachment.end_action = depthAttachment.stencil_end_action = KAVO_ATTACHMENT_KEEP;
            depthAttachment.clear_depth_stencil = {1.0f, 0};
        }
        owned<kavo::framebuffer> framebuffer = create(16, 16, colors, depth);
        ASSERT_TRUE(framebuffer);
        // The description only points at the attachment descriptions, so both must stay in place
        // until the render pass has been created.
        const kavo_renderpass_description description{static_cast<uint32_t>(colorAttachments.size()),
                                                      colorAttachments.empty() ? nullptr : colorAttachments.data(),
                                                      r.depth != 0 ? &depthAttachment : nullptr};
        owned<kavo::renderpass> pass = adopt<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &description));
        ASSERT_TRUE(pass);

        // A pipeline writing every attachment of the pass, depth included.
        owned<kavo::pipeline_builder> builder = adopt<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
        EXPECT_EQ(kavoAttachShader(builder.handle(), vertex.handle()), KAVO_SUCCESS);
        // The depth-only row has no fragment shader and no render target, since rasterizing alone
        // is enough to write depth.
        if (r.withColor) {
            EXPECT_EQ(kavoAttachShader(builder.handle(), fragment.handle()), KAVO_SUCCESS);
        }
        EXPECT_EQ(kavoSetRenderTargetCount(builder.handle(), r.withColor ? 1 : 0), KAVO_SUCCESS);
        if (r.withColor) {
            EXPECT_EQ(kavoSetRenderTargetFormat(builder.handle(), 0, 28), KAVO_SUCCESS);
        }
        EXPECT_EQ(kavoSetDepthStencilFormat(builder.handle(), r.depth), KAVO_SUCCESS);
        // With the comparison always passing, each draw writes depth whatever the pass before left
        // there. A stricter comparison could reject the repeated triangle and leave nothing to
        // order.
        EXPECT_EQ(kavoSetDepthState(builder.handle(), r.depth != 0, r.depth != 0, KAVO_ALWAYS), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES), KAVO_SUCCESS);
        // The pipeline's sample count has to equal that of the attachments, or it could not be
        // used in these passes.
        EXPECT_EQ(kavoSetSampleDescription(builder.handle(), r.samples, 0), KAVO_SUCCESS);
        owned<kavo::pipeline_state> pipeline = adopt<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
        ASSERT_TRUE(pipeline);

        const KVkFramebuffer& vkFramebuffer = *framebuffer.as<KVkFramebuffer>();
        const KVkRenderPass& vkPass = *pass.as<KVkRenderPass>();
        KavoVulkan::KVkSetupCommandList& list = vk().setupCommandList;
        // The list is shared by the device, so its mutex is held from the first command until the
        // wait is over. The guard is declared last and so lets go before the pipeline, pass and
        // framebuffer of this row are released.
        std::lock_guard guard(list.mutex);
        ASSERT_TRUE(list.beginCommands());
        // The application's pass, then the framebuffer's own (compatible) one, then the application's.
        for (VkRenderPass renderPass : {vkPass.handle(), vkFramebuffer.ownRenderPass(), vkPass.handle()}) {
            VkRenderPassBeginInfo begin{};
            begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            begin.renderPass = renderPass;
            begin.framebuffer = vkFramebuffer.handle();
            begin.renderArea.extent = vkFramebuffer.extent();
            // The clear values of the application's pass are also given to the framebuffer's own
            // pass. Vulkan ignores the values of attachments that a pass does not clear.
            begin.clearValueCount = static_cast<uint32_t>(vkPass.clearValues().size());
            begin.pClearValues = vkPass.clearValues().data();
            vkCmdBeginRenderPass(list.commandBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
            vkCmdBindPipeline(list.commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS,
                              pipeline.as<KavoVulkan::KVkPipelineState>()->handle());
            const VkViewport viewport{0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f};
            vkCmdSetViewport(list.commandBuffer, 0, 1, &viewport);
            // The render area starts at offset 0 from the zeroed structure, so the scissor covers
            // the whole 16x16 target.
            vkCmdSetScissor(list.commandBuffer, 0, 1, &begin.renderArea);
            vkCmdSetStencilReference(list.commandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
            // Three vertices are drawn with no vertex buffer bound. There is no barrier between
            // the passes either, so their order rests on the dependencies of the render passes.
            vkCmdDraw(list.commandBuffer, 3, 1, 0, 0);
            vkCmdEndRenderPass(list.commandBuffer);
        }
        // Waiting here ensures that the GPU is done with the row's objects before they are
        // released at the end of the iteration.
        ASSERT_TRUE(list.submitAndWait());
        // Checked for each row, so a report is shown under the name of the row that caused it.
        EXPECT_EQ(errors.count(), 0) << errors.messages();
    }
}

// The dependencies of every pass order its attachment work after and before that of the passes around
// it, both ways, colour output and fragment tests alike.
TEST(VulkanRenderPassDependencies, OrderAttachmentWritesBothWays)
{
    // The first dependency leads from earlier work into the subpass, the second from the subpass
    // to later work.
    const std::array<VkSubpassDependency, 2> dependencies = KavoVulkan::attachmentDependencies();
    EXPECT_EQ(dependencies[0].srcSubpass, VK_SUBPASS_EXTERNAL);
    EXPECT_EQ(dependencies[0].dstSubpass, 0u);
    EXPECT_EQ(dependencies[1].srcSubpass, 0u);
    EXPECT_EQ(dependencies[1].dstSubpass, VK_SUBPASS_EXTERNAL);
    // Depth and stencil may be accessed in the early or the late fragment tests, so both stages
    // are needed beside colour output.
    constexpr VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    constexpr VkAccessFlags writes = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    constexpr VkAccessFlags reads = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    for (const VkSubpassDependency& dependency : dependencies) {
        // Masking before the comparison requires these bits but allows a dependency to name more.
        EXPECT_EQ(dependency.srcStageMask & stages, stages);
        EXPECT_EQ(dependency.dstStageMask & stages, stages);
        // The source side needs only the writes, as these are what must be made available. The
        // destination needs reads as well, because loading, blending and depth tests read what an
        // earlier pass wrote.
        EXPECT_EQ(dependency.srcAccessMask & writes, writes);
        EXPECT_EQ(dependency.dstAccessMask & (writes | reads), writes | reads);
    }
}

} // namespace
