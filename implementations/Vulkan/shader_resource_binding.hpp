// Shader resource bindings: one descriptor set of one bank of a signature. Every bind writes its
// descriptor at once, and the binding holds the resource written until the location is bound again or
// the binding is released, so that no descriptor outlives what it names. Until then an element names
// its signature's placeholder of its kind.
#pragma once

#include "shader_signature.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace KavoVulkan {

// What every element of a new resource binding names until it is bound, so that no descriptor of a set
// is ever left unwritten: Vulkan requires only the descriptors a pipeline uses to be written, yet a
// driver may read every one of a set when the set is bound (lavapipe crashes on an unwritten sampler
// even when no shader samples through it). A shader reading an element never bound reads zeros: a 1 x 1
// RGBA8 2D image of transparent black in the general layout for sampled and storage images, 16 KiB of
// zeros for uniform and storage buffers and, as RGBA8 texels, for the texel buffers (which no bind
// writes), and a point sampler that wraps. A signature makes them once, for the kinds its banks hold,
// and keeps them while its descriptor sets exist.
struct PlaceholderDescriptors {
    // The bytes of the buffer: every device's maxUniformBufferRange allows them.
    static constexpr uint32_t bufferBytes = 16384;

    // Those that the banks' elements need; empty when one cannot be made.
    static std::unique_ptr<PlaceholderDescriptors> create(const kavo::ref<kavo::device>& device,
                                                          const std::vector<ShaderSignatureElementDescription>& banks);

    kavo::ref<kavo::sampler> sampler;
    kavo::ref<kavo::texture> image;
    kavo::ref<kavo::texture_view> imageView;
    kavo::ref<kavo::buffer> buffer;
    BufferViewHandle uniformTexels;
    BufferViewHandle storageTexels;
};

class KVkShaderResourceBinding : public kavo::shader_resource_binding {
public:
    KVkShaderResourceBinding(kavo::ref<kavo::device> owner, kavo::ref<kavo::shader_signature> bankSignature,
                             uint32_t index, VkDescriptorSet set, const ShaderSignatureElementDescription* description);

    // The binding of the set, every element of which is written with its placeholder.
    static kavo::ref<kavo::shader_resource_binding> create(const kavo::ref<kavo::device>& device,
                                                           const kavo::ref<kavo::shader_signature>& signature,
                                                           uint32_t bankIndex, VkDescriptorSet set,
                                                           const ShaderSignatureElementDescription* bank,
                                                           const PlaceholderDescriptors& placeholders);

    // The location is the element's binding number in the bank. Buffer binds check, in order: a null
    // buffer -2; (range binds) a buffer without the usage -4; a location outside the bank -5; an element
    // of another type -3; offset + size past the buffer -1; an offset off the device's alignment for the
    // kind, a size of 0, or a uniform size past maxUniformBufferRange -4. The range written is the size
    // rounded up to 256 bytes, within the buffer. Whole-buffer binds bind [0, the buffer's size).
    kavo_error_code bindUniformBuffer(int32_t location, const kavo::ref<kavo::buffer>& uniformBuffer) override;
    kavo_error_code bindUniformBufferRange(int32_t location, const kavo::ref<kavo::buffer>& uniformBuffer,
                                           uint32_t offset, uint32_t size) override;
    kavo_error_code bindStorageBuffer(int32_t location, const kavo::ref<kavo::buffer>& storageBuffer) override;
    kavo_error_code bindStorageBufferRange(int32_t location, const kavo::ref<kavo::buffer>& storageBuffer,
                                           uint32_t offset, uint32_t size) override;
    // -2, -5 and -3 as for buffers; then -4 for a view whose texture is gone, a sampled view whose image
    // layout (that of its usage mode) cannot be sampled, or a storage view not in the general layout.
    kavo_error_code bindSampledTextureView(int32_t location, const kavo::ref<kavo::texture_view>& view) override;
    kavo_error_code bindStorageImageView(int32_t location, const kavo::ref<kavo::texture_view>& view) override;
    kavo_error_code bindSampler(int32_t location, const kavo::ref<kavo::sampler>& sampler) override;

    // The range a bind writes: the size rounded up to 256 bytes, ending at the latest where the Vulkan
    // buffer of bufferSize bytes ends.
    static VkDeviceSize descriptorRange(uint64_t offset, uint32_t size, VkDeviceSize bufferSize);

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::shader_signature> signature;   // keeps the pool and the bank description alive
    uint32_t bankIndex = 0;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    const ShaderSignatureElementDescription* bank = nullptr;
    // What each location's descriptor names (one of them at most).
    std::vector<kavo::ref<kavo::buffer>> boundBuffers;
    std::vector<kavo::ref<kavo::texture_view>> boundViews;
    std::vector<kavo::ref<kavo::texture>> boundTextures;   // the bound views' textures, kept alive
    std::vector<kavo::ref<kavo::sampler>> boundSamplers;

private:
    // The device's, read once: binds are frequent.
    VkDevice vkDevice = VK_NULL_HANDLE;
    VkDeviceSize uniformOffsetAlignment = 1;
    VkDeviceSize storageOffsetAlignment = 1;
    uint32_t maxUniformRange = 0;

    // Whether a sampled image may be read in the layout.
    static bool isSampledImageLayout(VkImageLayout layout);
    // One vkUpdateDescriptorSets of every element's placeholder.
    void writePlaceholders(const PlaceholderDescriptors& placeholders) const;
    // One vkUpdateDescriptorSets of the location's descriptor.
    void writeDescriptor(int32_t location, const VkDescriptorBufferInfo* bufferInfo,
                         const VkDescriptorImageInfo* imageInfo) const;
    kavo_error_code bindView(int32_t location, const kavo::ref<kavo::texture_view>& view,
                             kavo_shader_binding_type expected);
    // -5 or -3 unless the location holds an element of the type.
    kavo_error_code checkLocation(int32_t location, kavo_shader_binding_type expected) const;
    kavo_error_code bindBufferRange(int32_t location, const kavo::ref<kavo::buffer>& buffer, uint32_t offset,
                                    uint32_t size, kavo_shader_binding_type expected);
    kavo_error_code bindWholeBuffer(int32_t location, const kavo::ref<kavo::buffer>& buffer,
                                    kavo_shader_binding_type expected);
};

} // namespace KavoVulkan
