// Vulkan render passes on lavapipe: a table of passes made and refused, the load and store operations of
// the begin and end actions, and the clear values and formats an application reads and changes.
#include "renderpass.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkRenderPass;

// Builds pass descriptions from plain attachment records, hands them to the C API of the fixture's
// device and compares what comes back. colorAttachment and depthAttachment fill one record each,
// pass_attachments joins them into a description that points into itself, and create turns that
// into an owned pass. The tests then look in two places: at the finished pass, through the C
// getters and KVkRenderPass::clearValues, and at the output of describeRenderPass, where the load
// and store operations can be read. Colours come first in all these lists and the depth-stencil
// attachment last, so its index equals the number of colours.
kavo_renderpass_color_attachment_description colorAttachment(kavo_texture_format format, uint32_t samples)
{
    kavo_renderpass_color_attachment_description attachment{};
    attachment.format = format;
    attachment.sample_count = samples;
    attachment.begin_action = KAVO_ATTACHMENT_CLEAR;
    attachment.end_action = KAVO_ATTACHMENT_KEEP;
    attachment.clear_color = {0.25f, 0.5f, 0.75f, 1.0f};
    return attachment;
}

// Depth and stencil get different end actions, DISCARD and KEEP, so a test can tell whether the
// two store operations were taken from the right fields. The stencil clear value 7 and the depth
// value 1.0 are read back in ClearValuesAndFormats.
kavo_renderpass_depth_stencil_attachment_description depthAttachment(kavo_texture_format format, uint32_t samples)
{
    kavo_renderpass_depth_stencil_attachment_description attachment{};
    attachment.format = format;
    attachment.sample_count = samples;
    attachment.begin_action = KAVO_ATTACHMENT_CLEAR;
    attachment.end_action = KAVO_ATTACHMENT_DISCARD;
    attachment.stencil_begin_action = KAVO_ATTACHMENT_CLEAR;
    attachment.stencil_end_action = KAVO_ATTACHMENT_KEEP;
    attachment.clear_depth_stencil = {1.0f, 7};
    return attachment;
}

// A pass description over attachments the test keeps alive.
struct pass_attachments {
    // The position here is the attachment's index in the pass and in its clear values.
    std::vector<kavo_renderpass_color_attachment_description> colors;
    // While this is false, description() passes a null depth pointer and the depth record is
    // ignored, whatever it holds.
    bool hasDepth = false;
    kavo_renderpass_depth_stencil_attachment_description depth{};

    // The result holds pointers into this object, so the object must outlive it and colors must
    // not grow in between. With no colours the count is 0 and the array null.
    kavo_renderpass_description description() const
    {
        return {static_cast<uint32_t>(colors.size()), colors.empty() ? nullptr : colors.data(),
                hasDepth ? &depth : nullptr};
    }
};

class VulkanRenderPass : public VulkanDeviceTest {
protected:
    // A refused description gives an owned that tests false, which is what the EXPECT_FALSE checks
    // rely on.
    owned<kavo::renderpass> create(const kavo_renderpass_description& description)
    {
        return adopt<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &description));
    }
};

TEST_F(VulkanRenderPass, CreationTable)
{
    struct row {
        const char* name;
        std::vector<kavo_texture_format> colors;
        // Given to every colour and to the depth attachment of the row, so no row here mixes
        // counts.
        uint32_t samples;
        kavo_texture_format depth; // 0: none
        bool created;
    };
    // Parentheses matter: this is eight copies of format 28, where braces would make a list of the
    // two formats 8 and 28.
    const std::vector<kavo_texture_format> eight(8, 28);
    const std::vector<kavo_texture_format> nine(9, 28);
    const std::vector<kavo_texture_format> seventeen(17, 28);
    const row rows[] = {
        {"one RGBA8", {28}, 1, 0, true},
        {"BGRA8, RGBA32F, RGBA16F", {87, 2, 10}, 1, 0, true},
        {"RGBA8 4x with D24S8", {28}, 4, 45, true},
        {"two colours with D32S8", {28, 87}, 1, 20, true},
        {"depth only D32", {}, 1, 40, true},
        {"depth only D16 4x", {}, 4, 55, true},
        {"no attachments", {}, 1, 0, true},
        {"as many colours as the device draws to", eight, 1, 0, true},
        {"one colour more than the device draws to", nine, 1, 0, false},
        {"beyond 16 colours", seventeen, 1, 0, false},
        {"format 0", {0}, 1, 0, false},
        {"a depth format as colour", {40}, 1, 0, false},
        {"a colour format as depth", {28}, 1, 28, false},
        {"3 samples", {28}, 3, 0, false},
        {"a sample count the device lacks", {28}, 64, 0, false},
    };
    // The rows with eight and nine colours sit on either side of this limit. On a device with
    // another limit their expected results would not hold, so the test stops here first.
    ASSERT_EQ(vk().deviceProperties.limits.maxColorAttachments, 8u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        pass_attachments attachments;
        for (kavo_texture_format format : r.colors)
            attachments.colors.push_back(colorAttachment(format, r.samples));
        attachments.hasDepth = r.depth != 0;
        // Filled even when the row has no depth format, as hasDepth keeps it out of the
        // description.
        attachments.depth = depthAttachment(r.depth, r.samples);
        // The colours keep quality 0 from their value initialization, so a 3 read back can have
        // come from the depth attachment alone.
        attachments.depth.sample_quality = 3;
        owned<kavo::renderpass> pass = create(attachments.description());
        ASSERT_EQ(static_cast<bool>(pass), r.created);
        // A refused row ends here, since everything below needs a pass.
        if (!pass)
            continue;
        const KVkRenderPass& vkPass = *pass.as<KVkRenderPass>();
        EXPECT_NE(vkPass.handle(), VkRenderPass(VK_NULL_HANDLE));
        // The row without attachments expects 1, although no attachment is there to carry a count.
        EXPECT_EQ(kavoGetRenderPassSampleCount(pass.handle()), r.samples);
        // The quality is the last attachment's: the depth one's when there is one.
        EXPECT_EQ(kavoGetRenderPassSampleQuality(pass.handle()), r.depth != 0 ? 3u : 0u);
        EXPECT_EQ(kavoGetRenderPassDepthStencilAttachmentFormat(pass.handle()), r.depth);
        // One clear value per attachment, whether or not it is cleared: one colour with D24S8
        // gives 2, depth only D32 gives 1, no attachments gives 0.
        EXPECT_EQ(vkPass.clearValues().size(), r.colors.size() + (r.depth != 0 ? 1 : 0));
        // First call of two: a null array asks for the number of formats, and the second call
        // passes that number back as the array's capacity.
        uint32_t count = 0;
        EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.handle(), &count, nullptr), KAVO_SUCCESS);
        EXPECT_EQ(count, r.colors.size());
        // One element more than needed, because data() of an empty vector may be null and a depth
        // only pass would then repeat the count query. The spare element is dropped before the
        // comparison.
        std::vector<kavo_texture_format> formats(count + 1, 0);
        EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.handle(), &count, formats.data()), KAVO_SUCCESS);
        formats.pop_back();
        EXPECT_EQ(formats, r.colors);
    }
}

TEST_F(VulkanRenderPass, RefusesMixedSampleCountsAndMissingDescriptions)
{
    pass_attachments mixed;
    mixed.colors = {colorAttachment(28, 4), colorAttachment(28, 1)};
    EXPECT_FALSE(create(mixed.description()));
    // Leaves the 4x colour, so the conflict is now between a colour and the depth attachment, 4
    // against 1, instead of between two colours.
    mixed.colors.pop_back();
    mixed.hasDepth = true;
    mixed.depth = depthAttachment(40, 1);
    EXPECT_FALSE(create(mixed.description()));

    // Called directly, since create takes a reference and cannot pass null.
    EXPECT_EQ(kavoCreateRenderPass(device.handle(), nullptr), nullptr);
    // Two colours announced with no array behind them. pass_attachments cannot express this, as it
    // gives a null array together with count 0.
    const kavo_renderpass_description noArray{2, nullptr, nullptr};
    EXPECT_FALSE(create(noArray));
}

TEST_F(VulkanRenderPass, ActionsGiveLoadAndStoreOperations)
{
    // One action serves as begin and end action at once, so a row covers both maps.
    struct row {
        kavo_attachment_action action;
        VkAttachmentLoadOp load;
        VkAttachmentStoreOp store;
    };
    // CLEAR says nothing about storing, so as an end action it gives DONT_CARE. The value 9 is no
    // known action and is treated like DISCARD, not refused.
    const row rows[] = {
        {KAVO_ATTACHMENT_KEEP, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE},
        {KAVO_ATTACHMENT_CLEAR, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE},
        {KAVO_ATTACHMENT_DISCARD, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE},
        {static_cast<kavo_attachment_action>(9), VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "action " << r.action);
        pass_attachments attachments;
        attachments.colors = {colorAttachment(28, 1)};
        attachments.colors[0].begin_action = attachments.colors[0].end_action = r.action;
        KavoVulkan::RenderPassAttachments described;
        // Vulkan offers no way to ask a finished render pass for its operations, so they are read
        // from the description step that needs no device.
        ASSERT_TRUE(KavoVulkan::describeRenderPass(attachments.description(), described));
        ASSERT_EQ(described.descriptions.size(), 1u);
        EXPECT_EQ(described.descriptions[0].loadOp, r.load);
        EXPECT_EQ(described.descriptions[0].storeOp, r.store);
        // A colour format has no stencil part, so this stays DONT_CARE even in the KEEP row.
        EXPECT_EQ(described.descriptions[0].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
        // The same for every action: the image must already be in this layout when the pass
        // begins. An undefined initial layout would allow the contents to be lost, which KEEP must
        // not do.
        EXPECT_EQ(described.descriptions[0].initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        EXPECT_TRUE(create(attachments.description()));
    }

    // Stencil clear then keep: the formats with a stencil part take them, D32 alone ignores them.
    struct depthRow {
        kavo_texture_format format;
        VkAttachmentLoadOp stencilLoad;
        VkAttachmentStoreOp stencilStore;
    };
    const depthRow depthRows[] = {
        {45, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE},
        {20, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE},
        {40, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE},
    };
    for (const depthRow& r : depthRows) {
        SCOPED_TRACE(testing::Message() << "depth format " << r.format);
        pass_attachments attachments;
        // Two colours push the depth attachment to index 2 of the descriptions, while colorCount
        // leaves it out.
        attachments.colors = {colorAttachment(28, 1), colorAttachment(28, 1)};
        attachments.hasDepth = true;
        attachments.depth = depthAttachment(r.format, 1);
        KavoVulkan::RenderPassAttachments described;
        ASSERT_TRUE(KavoVulkan::describeRenderPass(attachments.description(), described));
        ASSERT_EQ(described.descriptions.size(), 3u);
        EXPECT_EQ(described.colorCount(), 2u);
        const VkAttachmentDescription& depth = described.descriptions[2];
        // The depth operations follow the depth actions alone and are the same for all three
        // formats. Only the stencil ones depend on the format.
        EXPECT_EQ(depth.loadOp, VK_ATTACHMENT_LOAD_OP_CLEAR);
        EXPECT_EQ(depth.storeOp, VK_ATTACHMENT_STORE_OP_DONT_CARE);
        EXPECT_EQ(depth.stencilLoadOp, r.stencilLoad);
        EXPECT_EQ(depth.stencilStoreOp, r.stencilStore);
        EXPECT_EQ(depth.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        EXPECT_TRUE(create(attachments.description()));
    }
}

TEST_F(VulkanRenderPass, ClearValuesAndFormats)
{
    pass_attachments attachments;
    attachments.colors = {colorAttachment(28, 1), colorAttachment(87, 1), colorAttachment(2, 1)};
    attachments.hasDepth = true;
    attachments.depth = depthAttachment(45, 1);
    owned<kavo::renderpass> pass = create(attachments.description());
    ASSERT_TRUE(pass);
    // Refers to the object behind the handle, so each later clearValues() call shows what the C
    // setters changed.
    const KVkRenderPass& vkPass = *pass.as<KVkRenderPass>();
    ASSERT_EQ(vkPass.clearValues().size(), 4u);
    // Blue of the second colour, as colorAttachment set it.
    EXPECT_EQ(vkPass.clearValues()[1].color.float32[2], 0.75f);
    EXPECT_EQ(vkPass.clearValues()[3].depthStencil.depth, 1.0f);
    EXPECT_EQ(vkPass.clearValues()[3].depthStencil.stencil, 7u);

    EXPECT_EQ(kavoSetColorClearValue(pass.handle(), 2, kavo_rgba_color{1.0f, 0.0f, 0.5f, 0.25f}), KAVO_SUCCESS);
    EXPECT_EQ(vkPass.clearValues()[2].color.float32[0], 1.0f);
    EXPECT_EQ(vkPass.clearValues()[2].color.float32[3], 0.25f);
    // Index 3 is the depth-stencil value, no colour.
    EXPECT_EQ(kavoSetColorClearValue(pass.handle(), 3, kavo_rgba_color{}), KAVO_INDEX_OUT_OF_RANGE);
    // VkClearValue is a union whose first colour component overlaps the depth. Had the zero colour
    // been written at index 3, the depth would now read 0.
    EXPECT_EQ(vkPass.clearValues()[3].depthStencil.depth, 1.0f);
    const kavo_rgba_color green{0.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_EQ(kavoSetColorClearValueFrom(pass.handle(), 0, &green), KAVO_SUCCESS);
    EXPECT_EQ(vkPass.clearValues()[0].color.float32[1], 1.0f);
    EXPECT_EQ(kavoSetColorClearValueFrom(pass.handle(), 0, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoSetDepthStencilClearValue(pass.handle(), kavo_depth_stencil_clear_value{0.5f, 200}), KAVO_SUCCESS);
    EXPECT_EQ(vkPass.clearValues()[3].depthStencil.depth, 0.5f);
    EXPECT_EQ(vkPass.clearValues()[3].depthStencil.stencil, 200u);

    // A short array answers -4 and writes nothing, the count included.
    uint32_t count = 2;
    kavo_texture_format formats[3] = {0, 0, 0};
    // Room for 2 formats where the pass has 3.
    EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.handle(), &count, formats), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(formats[0], 0);
    EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.handle(), nullptr, formats), KAVO_NULL_ARGUMENT);
    // Exactly enough room is accepted, and the formats arrive in attachment order: 28, 87, 2.
    count = 3;
    EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.handle(), &count, formats), KAVO_SUCCESS);
    EXPECT_EQ(formats[1], 87);
    EXPECT_EQ(formats[2], 2);

    // Without a depth-stencil attachment the depth-stencil value changes nothing.
    pass_attachments colorOnly;
    colorOnly.colors = {colorAttachment(28, 1)};
    owned<kavo::renderpass> colorPass = create(colorOnly.description());
    ASSERT_TRUE(colorPass);
    EXPECT_EQ(kavoSetDepthStencilClearValue(colorPass.handle(), kavo_depth_stencil_clear_value{0.5f, 1}),
              KAVO_SUCCESS);
    // The call succeeds but adds no entry, and red still reads 0.25. A depth written over the
    // colour would show as 0.5.
    ASSERT_EQ(colorPass.as<KVkRenderPass>()->clearValues().size(), 1u);
    EXPECT_EQ(colorPass.as<KVkRenderPass>()->clearValues()[0].color.float32[0], 0.25f);
}

} // namespace
