/*
 * Turns a render pass description into a Vulkan render pass with one subpass, and keeps the clear
 * values and formats that go with it. Creation runs in a fixed order: the description becomes
 * attachment records, the device's limits and format features are checked against them, and then
 * the Vulkan object is made. Throughout, colour attachments come first and the depth-stencil
 * attachment last; references, formats and clear values all rely on that order. The free functions
 * work on attachment records alone, so a pass can also be made from records that did not come from
 * a description.
 */
#include "renderpass.hpp"

#include "device.hpp"
#include "renderpass_formats.hpp"
#include "texture_formats.hpp"

#include <array>
#include <new>
#include <utility>

namespace KavoVulkan {

namespace {

// Clear is the action that makes the pass use a clear value; actions other than keep and clear
// leave the earlier contents undefined.
VkAttachmentLoadOp loadOperation(kavo_attachment_action action)
{
    switch (action) {
    case KAVO_ATTACHMENT_KEEP:
        return VK_ATTACHMENT_LOAD_OP_LOAD;
    case KAVO_ATTACHMENT_CLEAR:
        return VK_ATTACHMENT_LOAD_OP_CLEAR;
    default:
        return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
}

// Only keep writes the results back. Clear as an end action clears nothing; it discards the
// contents like the other actions.
VkAttachmentStoreOp storeOperation(kavo_attachment_action action)
{
    return action == KAVO_ATTACHMENT_KEEP ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// The two depth formats with an 8-bit stencil part, whose stencil has actions of its own.
bool hasStencilActions(kavo_texture_format format)
{
    return format == KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT || format == KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
}

// The same layout serves as initial layout, final layout and subpass reference, so the pass makes
// no layout transition. An image must already be in this layout when the pass begins, and is still
// in it afterwards.
VkImageLayout attachmentLayout(bool depthStencil)
{
    return depthStencil ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
}

// The stages and accesses of attachments: what a pass waits for before it and what waits for it after.
constexpr VkPipelineStageFlags attachmentStages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                  VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                  VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
constexpr VkAccessFlags attachmentWrites =
    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
constexpr VkAccessFlags attachmentAccesses = attachmentWrites | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                                             VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;

} // namespace

// Loads and stores everything, so a pass made from such records preserves what its targets hold.
// Load and store operations do not affect render pass compatibility, which is why a pipeline can
// be built against this form and used in a pass that clears.
VkAttachmentDescription keptAttachment(VkFormat format, VkSampleCountFlagBits samples, bool depthStencil)
{
    VkAttachmentDescription attachment{};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = depthStencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = depthStencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = attachmentLayout(depthStencil);
    attachment.finalLayout = attachmentLayout(depthStencil);
    return attachment;
}

// Reads the depth-stencil format from the last record and the sample count from the first, which
// stands for all of them once canRenderTo has passed. Without attachments the defaults of the
// result remain.
AttachmentFormats attachmentFormatsOf(const RenderPassAttachments& attachments)
{
    AttachmentFormats formats;
    const uint32_t colorCount = attachments.colorCount();
    for (uint32_t index = 0; index < colorCount; ++index)
        formats.colors.push_back(attachments.descriptions[index].format);
    if (attachments.hasDepthStencil)
        formats.depthStencil = attachments.descriptions.back().format;
    if (!attachments.descriptions.empty())
        formats.samples = attachments.descriptions.front().samples;
    return formats;
}

bool canRenderTo(const KVkDevice& device, const RenderPassAttachments& attachments)
{
    const VkPhysicalDeviceLimits& limits = device.deviceProperties.limits;
    if (attachments.colorCount() > limits.maxColorAttachments)
        return false;
    // A pass without attachments has no format or sample count to check, and front() below needs
    // at least one record.
    if (attachments.descriptions.empty())
        return true;
    const VkSampleCountFlagBits samples = attachments.descriptions.front().samples;
    for (size_t index = 0; index < attachments.descriptions.size(); ++index) {
        const VkAttachmentDescription& attachment = attachments.descriptions[index];
        // With two colours and a depth-stencil attachment there are three records, and only index
        // 2 counts as depth.
        const bool depthStencil = attachments.hasDepthStencil && index + 1 == attachments.descriptions.size();
        const VkFormatFeatureFlags needed =
            depthStencil ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
        // A depth-stencil attachment needs a count that both limits allow: with depth at 1, 4 and
        // 8 samples and stencil at 1 and 4, 8 is refused.
        const VkSampleCountFlags allowed =
            depthStencil ? limits.framebufferDepthSampleCounts & limits.framebufferStencilSampleCounts
                         : limits.framebufferColorSampleCounts;
        // An undefined format is not queried; its properties stay zero, so the feature test below
        // refuses it.
        VkFormatProperties properties{};
        if (attachment.format != VK_FORMAT_UNDEFINED)
            vkGetPhysicalDeviceFormatProperties(device.physicalDevice, attachment.format, &properties);
        // All attachments must share the first one's sample count. A count of 0 has no bit in
        // common with the allowed mask and is refused too.
        if (attachment.samples != samples || !(allowed & samples) ||
            (properties.optimalTilingFeatures & needed) != needed)
            return false;
    }
    return true;
}

std::array<VkSubpassDependency, 2> attachmentDependencies()
{
    // Loads and clears wait for the attachment writes before the pass, and what follows the pass waits
    // for its stores.
    std::array<VkSubpassDependency, 2> dependencies{};
    // Only writes need to be made available, so the source mask leaves out reads, while the
    // destination covers reads and writes because loads, blending and depth tests read as well.
    dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    dependencies[0].dstSubpass = 0;
    dependencies[0].srcStageMask = attachmentStages;
    dependencies[0].dstStageMask = attachmentStages;
    dependencies[0].srcAccessMask = attachmentWrites;
    dependencies[0].dstAccessMask = attachmentAccesses;
    // The second dependency keeps the masks and swaps the direction. Both ends name attachment
    // stages only, so a later shader read of a target is not covered and needs a barrier of its
    // own.
    dependencies[1] = dependencies[0];
    dependencies[1].srcSubpass = 0;
    dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    return dependencies;
}

RenderPassHandle createRenderPassHandle(VkDevice device, const RenderPassAttachments& attachments)
{
    std::vector<VkAttachmentReference> colorReferences;
    const uint32_t colorCount = attachments.colorCount();
    for (uint32_t index = 0; index < colorCount; ++index)
        colorReferences.push_back({index, attachmentLayout(false)});
    // The depth-stencil record follows the colours, so its index equals their number: two colours
    // take 0 and 1, depth takes 2. Without such an attachment the reference is left unused.
    const VkAttachmentReference depthReference{colorCount, attachmentLayout(true)};

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = colorCount;
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = attachments.hasDepthStencil ? &depthReference : nullptr;

    const std::array<VkSubpassDependency, 2> dependencies = attachmentDependencies();
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = static_cast<uint32_t>(attachments.descriptions.size());
    info.pAttachments = attachments.descriptions.empty() ? nullptr : attachments.descriptions.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = dependencies.data();
    VkRenderPass renderPass = VK_NULL_HANDLE;
    if (vkCreateRenderPass(device, &info, nullptr, &renderPass) != VK_SUCCESS)
        return {};
    return RenderPassHandle(device, renderPass);
}

// Fills the records in the order the rest relies on, colours before depth-stencil. False means a
// format or sample count had no Vulkan counterpart; the records may then be partly filled and must
// not be used.
bool describeRenderPass(const kavo_renderpass_description& description, RenderPassAttachments& attachments)
{
    attachments = {};
    auto describe = [&attachments](kavo_texture_format format, uint32_t sampleCount, bool depthStencil,
                                   kavo_attachment_action begin, kavo_attachment_action end) {
        // Starts from the kept form for its layouts, then replaces the load and store operations
        // with the described actions.
        VkAttachmentDescription attachment =
            keptAttachment(mapTextureFormat(format), mapSampleCount(sampleCount), depthStencil);
        attachment.loadOp = loadOperation(begin);
        attachment.storeOp = storeOperation(end);
        // Stencil contents are discarded by default, for depth formats as well; the two formats
        // with stencil actions get theirs after this lambda returns.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachments.descriptions.push_back(attachment);
        return attachment.format != VK_FORMAT_UNDEFINED && attachment.samples != 0;
    };
    for (uint32_t index = 0; index < description.color_attachment_count; ++index) {
        const kavo_renderpass_color_attachment_description& color = description.color_attachments[index];
        if (!describe(color.format, color.sample_count, false, color.begin_action, color.end_action))
            return false;
    }
    if (const kavo_renderpass_depth_stencil_attachment_description* depth = description.depth_stencil_attachment) {
        attachments.hasDepthStencil = true;
        if (!describe(depth->format, depth->sample_count, true, depth->begin_action, depth->end_action))
            return false;
        if (hasStencilActions(depth->format)) {
            // The depth-stencil record was pushed last, so back() is the one to change.
            attachments.descriptions.back().stencilLoadOp = loadOperation(depth->stencil_begin_action);
            attachments.descriptions.back().stencilStoreOp = storeOperation(depth->stencil_end_action);
        }
    }
    return true;
}

kavo::ref<kavo::renderpass> KVkRenderPass::create(const kavo::ref<kavo::device>& device,
                                                  const kavo_renderpass_description* description)
{
    // A null colour array is accepted only with a count of 0, since the loops over the colours
    // index it without checking.
    if (!description || description->color_attachment_count > maxColorAttachments ||
        (description->color_attachment_count != 0 && !description->color_attachments))
        return {};
    // The vectors and the new object allocate memory; running out gives a null reference, as the
    // other failures do, instead of an exception reaching the caller.
    try {
        RenderPassAttachments attachments;
        const KVkDevice& vk = *device.as<KVkDevice>();
        if (!describeRenderPass(*description, attachments) || !canRenderTo(vk, attachments))
            return {};
        RenderPassHandle renderPass = createRenderPassHandle(vk.device, attachments);
        if (!renderPass)
            return {};
        return kavo::newObject<KVkRenderPass>(device, std::move(renderPass), *description,
                                              attachmentFormatsOf(attachments));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Copies what it needs from the description, which need not outlive the call. Clear values are
// pushed in attachment order, because Vulkan looks them up by attachment index, and attachments
// that are not cleared take a slot too. Sample count and quality come from the last attachment
// read, so the depth-stencil one decides if present; create has already refused differing sample
// counts.
KVkRenderPass::KVkRenderPass(kavo::ref<kavo::device> owner, RenderPassHandle pass,
                             const kavo_renderpass_description& description, AttachmentFormats formats)
    : device(std::move(owner)), renderPass(std::move(pass)), attachmentFormats(std::move(formats)),
      colorCount(description.color_attachment_count)
{
    for (uint32_t index = 0; index < colorCount; ++index) {
        const kavo_renderpass_color_attachment_description& color = description.color_attachments[index];
        colorFormats[index] = color.format;
        samples = color.sample_count;
        sampleQuality = color.sample_quality;
        VkClearValue clear{};
        clear.color = {{color.clear_color.r, color.clear_color.g, color.clear_color.b, color.clear_color.a}};
        clears.push_back(clear);
    }
    if (const kavo_renderpass_depth_stencil_attachment_description* depth = description.depth_stencil_attachment) {
        hasDepthStencil = true;
        depthStencilFormat = depth->format;
        samples = depth->sample_count;
        sampleQuality = depth->sample_quality;
        VkClearValue clear{};
        clear.depthStencil = {depth->clear_depth_stencil.depth, depth->clear_depth_stencil.stencil};
        clears.push_back(clear);
    }
}

// The depth-stencil value is the last entry, after the colours. A pass without that attachment
// ignores the value and still reports success.
kavo_error_code KVkRenderPass::setDepthStencilClearValue(kavo_depth_stencil_clear_value value)
{
    if (hasDepthStencil)
        clears.back().depthStencil = {value.depth, value.stencil};
    return KAVO_SUCCESS;
}

kavo_error_code KVkRenderPass::setColorClearValue(uint32_t attachmentIndex, kavo_rgba_color value)
{
    // Compared with the colour count, not the size of clears: with two colours and depth, index 2
    // exists there but holds the depth-stencil value, so it is refused.
    if (attachmentIndex >= colorCount)
        return KAVO_INDEX_OUT_OF_RANGE;
    clears[attachmentIndex].color = {{value.r, value.g, value.b, value.a}};
    return KAVO_SUCCESS;
}

kavo_error_code KVkRenderPass::setColorClearValueFrom(uint32_t attachmentIndex, const kavo_rgba_color* value)
{
    if (!value)
        return KAVO_NULL_ARGUMENT;
    return setColorClearValue(attachmentIndex, *value);
}

kavo_error_code KVkRenderPass::getRenderPassColorAttachmentFormats(uint32_t* colorAttachmentCount,
                                                                   kavo_texture_format* formats)
{
    return KavoCommon::copyColorAttachmentFormats(
        colorCount, [this](uint32_t index) { return colorFormats[index]; }, colorAttachmentCount, formats);
}

kavo_texture_format KVkRenderPass::getRenderPassDepthStencilAttachmentFormat() { return depthStencilFormat; }

// Gives the count as the description stated it, not the Vulkan flag it was mapped to.
uint32_t KVkRenderPass::getRenderPassSampleCount() { return samples; }

uint32_t KVkRenderPass::getRenderPassSampleQuality() { return sampleQuality; }

} // namespace KavoVulkan
