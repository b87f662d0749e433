/*
 * Destroys the Vulkan image view it was handed and turns its weak texture link back into a counted
 * reference on request.
 */
#include "texture_view.hpp"

#include "device.hpp"

#include <utility>

namespace KavoVulkan {

kavo::ref<kavo::texture_view> KVkTextureView::create(const kavo::ref<kavo::device>& device,
                                                     const kavo::ref<kavo::texture>& texture, VkImageView imageView,
                                                     VkImageLayout imageLayout,
                                                     const kavo_texture_view_description& description)
{
    return kavo::newObject<KVkTextureView>(device, kavo::weak_reference<kavo::texture>(texture), imageView,
                                           imageLayout, description);
}

KVkTextureView::KVkTextureView(kavo::ref<kavo::device> owner, kavo::weak_reference<kavo::texture> viewedTexture,
                               VkImageView view, VkImageLayout layout, const kavo_texture_view_description& description)
    : device(std::move(owner)), texture(std::move(viewedTexture)), imageLayout(layout), imageView(view),
      viewDescription(description)
{
}

KVkTextureView::~KVkTextureView()
{
    // The view's device member is released after this body has run, so the VkDevice is still there
    // for the destroy call; a null image view is skipped.
    if (imageView)
        vkDestroyImageView(device.as<KVkDevice>()->device, imageView, nullptr);
}

// detach gives up the locked reference without releasing it, so the count passes to the caller,
// who has to release it.
kavo_texture* KVkTextureView::getTextureFromView() { return texture.lock().detach(); }

} // namespace KavoVulkan
