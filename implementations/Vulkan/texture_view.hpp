// A Vulkan texture view: one VkImageView over a texture's image, with the layout the image is in while
// the view is used (that of the view's usage mode). A view holds its texture weakly and never keeps it
// alive; the descriptor sets, framebuffers and swap chains that use a view read its accessors.
#pragma once

#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

namespace KavoVulkan {

class KVkTextureView : public kavo::texture_view {
public:
    // Takes over the image view, which the view object destroys; the texture is held weakly.
    static kavo::ref<kavo::texture_view> create(const kavo::ref<kavo::device>& device,
                                                const kavo::ref<kavo::texture>& texture, VkImageView imageView,
                                                VkImageLayout imageLayout,
                                                const kavo_texture_view_description& description);

    KVkTextureView(kavo::ref<kavo::device> owner, kavo::weak_reference<kavo::texture> viewedTexture,
                   VkImageView view, VkImageLayout layout, const kavo_texture_view_description& description);
    ~KVkTextureView() override;

    // kavo::texture_view: the texture with a new reference, or null once it is gone.
    kavo_texture* getTextureFromView() override;

    VkImageView getImageView() const { return imageView; }
    VkImageLayout getImageLayout() const { return imageLayout; }
    const kavo_texture_view_description& getDescription() const { return viewDescription; }

    kavo::ref<kavo::device> device;
    kavo::weak_reference<kavo::texture> texture;
    VkImageLayout imageLayout;
    VkImageView imageView;
    kavo_texture_view_description viewDescription;
};

} // namespace KavoVulkan
