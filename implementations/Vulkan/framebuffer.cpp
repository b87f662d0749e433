/*
 * Builds a framebuffer in one run over the given views. The attach lambda checks each view,
 * describes it for a render pass and stores it, colours first and depth-stencil last, so formats,
 * views, textures and image views share one index order. Only then is the render pass made from
 * the collected descriptions, and the VkFramebuffer from that pass and the image views. The object
 * is created first and filled in place, so an early return drops it with what it holds by then.
 */
#include "framebuffer.hpp"

#include "device.hpp"
#include "renderpass.hpp"
#include "texture.hpp"
#include "texture_formats.hpp"
#include "texture_view.hpp"

#include <algorithm>
#include <new>
#include <utility>

namespace KavoVulkan {

namespace {

// Either bit is enough: canAttach() looks for a common bit, so a texture with depth usage alone
// passes as a depth-stencil attachment.
constexpr kavo_texture_usage_mask depthStencilUsage =
    KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT;

// Whether the view can be an attachment of a framebuffer of the size: one level of a texture that is
// not 3D, made for attachments of the kind, at least as large as the framebuffer.
bool canAttach(const KVkTextureView& view, const KVkTexture& texture, bool depthStencil, uint32_t width,
               uint32_t height)
{
    const kavo_texture_description& description = texture.description;
    const kavo_texture_subresource_range& range = view.getDescription().subresource_range;
    const kavo_texture_usage_mask needed =
        depthStencil ? depthStencilUsage : kavo_texture_usage_mask{KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT};
    if (range.level_count != 1 || description.type == KAVO_TEXTURE_KIND_3D || !(description.usage_modes & needed))
        return false;
    const uint32_t level = range.base_miplevel;
    // Sizes halve per level and stop at 1: a width of 1024 is 128 at level 3, a width of 5 is 1
    // there. Shifting a 32-bit value by 32 or more is undefined in C++, hence the test of the
    // level.
    const uint32_t levelWidth = level < 32 ? std::max(description.width >> level, 1u) : 1u;
    // Kinds ordered below 2D count as one texel high, so they fit only a framebuffer of height 1.
    const uint32_t levelHeight =
        description.type >= KAVO_TEXTURE_KIND_2D && level < 32 ? std::max(description.height >> level, 1u) : 1u;
    return levelWidth >= width && levelHeight >= height;
}

// Whether every component reads itself, as framebuffer attachments must.
bool isIdentity(const VkComponentMapping& mapping)
{
    // IDENTITY and the channel's own name mean the same: red reading R passes, red reading B does
    // not.
    auto reads = [](VkComponentSwizzle swizzle, VkComponentSwizzle own) {
        return swizzle == VK_COMPONENT_SWIZZLE_IDENTITY || swizzle == own;
    };
    return reads(mapping.r, VK_COMPONENT_SWIZZLE_R) && reads(mapping.g, VK_COMPONENT_SWIZZLE_G) &&
           reads(mapping.b, VK_COMPONENT_SWIZZLE_B) && reads(mapping.a, VK_COMPONENT_SWIZZLE_A);
}

} // namespace

kavo::ref<kavo::framebuffer> KVkFramebuffer::create(const kavo::ref<kavo::device>& device, uint32_t width,
                                                    uint32_t height, uint32_t colorViewCount,
                                                    kavo_texture_view* const* colorViews,
                                                    const kavo::ref<kavo::texture_view>& depthStencilView)
{
    if (!device || (colorViewCount != 0 && !colorViews))
        return {};
    const KVkDevice& vk = *device.as<KVkDevice>();
    const VkPhysicalDeviceLimits& limits = vk.deviceProperties.limits;
    if (width == 0 || height == 0 || width > limits.maxFramebufferWidth || height > limits.maxFramebufferHeight)
        return {};
    try {
        kavo::ref<kavo::framebuffer> result = kavo::newObject<KVkFramebuffer>(device, width, height);
        KVkFramebuffer& framebuffer = *result.as<KVkFramebuffer>();
        RenderPassAttachments attachments;
        std::vector<VkImageView> imageViews;
        auto attach = [&](kavo::ref<kavo::texture_view> view, bool depthStencil) {
            if (!view)
                return false;
            const KVkTextureView& vkView = *view.as<KVkTextureView>();
            // The lock turns the view's weak reference into a strong one, which
            // framebuffer.textures keeps so that the texture outlives the VkFramebuffer made over
            // it.
            kavo::ref<kavo::texture> texture = vkView.texture.lock();
            if (!texture)
                return false;
            const KVkTexture& vkTexture = *texture.as<KVkTexture>();
            if (!canAttach(vkView, vkTexture, depthStencil, width, height))
                return false;
            // The image's sample count, whatever the view's description says.
            const uint32_t sampleCount = vkTexture.description.sample_count;
            // A description with a count of 0 is recorded as one sample.
            framebuffer.samples = std::max(sampleCount, 1u);
            attachments.descriptions.push_back(keptAttachment(mapTextureFormat(vkView.getDescription().format),
                                                              mapSampleCount(sampleCount), depthStencil));
            framebuffer.formats.push_back(vkView.getDescription().format);
            VkImageView imageView = vkView.getImageView();
            const kavo_texture_view_description& viewDescription = vkView.getDescription();
            if (!isIdentity(mapComponentMapping(viewDescription.components, viewDescription.format))) {
                // A swizzled view (a BGRX view reads alpha as one) gets an unswizzled twin to render to.
                VkImageViewCreateInfo info{};
                VkImageView unswizzled = VK_NULL_HANDLE;
                if (!vkTexture.describeImageView(viewDescription, info))
                    return false;
                // Zeroed components are IDENTITY for all four channels; the twin keeps the format
                // and range of the view it stands in for.
                info.components = {};
                if (vkCreateImageView(vk.device, &info, nullptr, &unswizzled) != VK_SUCCESS)
                    return false;
                // The framebuffer object owns the twin from here on; the raw handle in imageViews
                // keeps nothing alive.
                framebuffer.unswizzledViews.emplace_back(vk.device, unswizzled);
                imageView = unswizzled;
            }
            imageViews.push_back(imageView);
            framebuffer.views.push_back(std::move(view));
            framebuffer.textures.push_back(std::move(texture));
            return true;
        };
        // A null entry fails the whole creation instead of being skipped, so colour indices do not
        // shift.
        for (uint32_t index = 0; index < colorViewCount; ++index)
            if (!attach(kavo::ref<kavo::texture_view>::retainFrom(colorViews[index]), false))
                return {};
        if (depthStencilView) {
            attachments.hasDepthStencil = true;
            if (!attach(depthStencilView, true))
                return {};
        }
        // Asked once the set is complete, since a limit such as the number of colours concerns all
        // attachments together.
        if (!canRenderTo(vk, attachments))
            return {};
        framebuffer.colorCount = colorViewCount;
        framebuffer.hasDepthStencil = attachments.hasDepthStencil;
        framebuffer.vulkanFormats = attachmentFormatsOf(attachments);
        framebuffer.renderPass = createRenderPassHandle(vk.device, attachments);
        if (!framebuffer.renderPass)
            return {};

        VkFramebufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        info.renderPass = framebuffer.renderPass.get();
        // Vulkan wants the views to match the pass's attachments in number and order, which holds
        // because attach() appends to both lists once per view.
        info.attachmentCount = static_cast<uint32_t>(imageViews.size());
        info.pAttachments = imageViews.empty() ? nullptr : imageViews.data();
        info.width = width;
        info.height = height;
        info.layers = 1;
        VkFramebuffer created = VK_NULL_HANDLE;
        if (vkCreateFramebuffer(vk.device, &info, nullptr, &created) != VK_SUCCESS)
            return {};
        framebuffer.framebuffer = FramebufferHandle(vk.device, created);
        return result;
    } catch (const std::bad_alloc&) {
        // Running out of memory while the lists grow is reported like the other failures, as an
        // empty reference.
        return {};
    }
}

KVkFramebuffer::KVkFramebuffer(kavo::ref<kavo::device> owner, uint32_t framebufferWidth, uint32_t framebufferHeight)
    : device(std::move(owner)), width(framebufferWidth), height(framebufferHeight)
{
}

} // namespace KavoVulkan
