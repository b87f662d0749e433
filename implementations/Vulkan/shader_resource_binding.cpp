#include "shader_resource_binding.hpp"

#include "buffer.hpp"
#include "sampler.hpp"
#include "texture_view.hpp"

#include <algorithm>

namespace KavoVulkan {

KVkShaderResourceBinding::KVkShaderResourceBinding(kavo::ref<kavo::device> owner,
                                                   kavo::ref<kavo::shader_signature> bankSignature, uint32_t index,
                                                   VkDescriptorSet set,
                                                   const ShaderSignatureElementDescription* description)
    : device(std::move(owner)), signature(std::move(bankSignature)), bankIndex(index), descriptorSet(set),
      bank(description), boundBuffers(description->elementTypes.size()),
      boundViews(description->elementTypes.size()), boundSamplers(description->elementTypes.size())
{
    const KVkDevice& vk = *device.as<KVkDevice>();
    vkDevice = vk.device;
    uniformOffsetAlignment = vk.deviceProperties.limits.minUniformBufferOffsetAlignment;
    storageOffsetAlignment = vk.deviceProperties.limits.minStorageBufferOffsetAlignment;
    maxUniformRange = vk.deviceProperties.limits.maxUniformBufferRange;
}

kavo::ref<kavo::shader_resource_binding> KVkShaderResourceBinding::create(
    const kavo::ref<kavo::device>& device, const kavo::ref<kavo::shader_signature>& signature, uint32_t bankIndex,
    VkDescriptorSet set, const ShaderSignatureElementDescription* bank)
{
    return kavo::newObject<KVkShaderResourceBinding>(device, signature, bankIndex, set, bank);
}

VkDeviceSize KVkShaderResourceBinding::descriptorRange(uint64_t offset, uint32_t size, VkDeviceSize bufferSize)
{
    // The Vulkan buffer of a uniform or storage buffer is rounded up to the same block, so the rounded
    // range mostly fits; an offset between two blocks would take it past the end.
    constexpr VkDeviceSize block = KVkBuffer::shaderBufferBlock;
    const VkDeviceSize rounded = (VkDeviceSize{size} + block - 1) & ~(block - 1);
    return std::min<VkDeviceSize>(rounded, bufferSize - offset);
}

bool KVkShaderResourceBinding::isSampledImageLayout(VkImageLayout layout)
{
    return layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL ||
           layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL || layout == VK_IMAGE_LAYOUT_GENERAL;
}

void KVkShaderResourceBinding::writeDescriptor(int32_t location, const VkDescriptorBufferInfo* bufferInfo,
                                               const VkDescriptorImageInfo* imageInfo) const
{
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = descriptorSet;
    write.dstBinding = static_cast<uint32_t>(location);
    write.dstArrayElement = 0;
    write.descriptorCount = 1;
    write.descriptorType = bank->layoutBindings[static_cast<size_t>(location)].descriptorType;
    write.pBufferInfo = bufferInfo;
    write.pImageInfo = imageInfo;
    vkUpdateDescriptorSets(vkDevice, 1, &write, 0, nullptr);
}

kavo_error_code KVkShaderResourceBinding::checkLocation(int32_t location, kavo_shader_binding_type expected) const
{
    if (location < 0 || static_cast<size_t>(location) >= bank->elementTypes.size())
        return KAVO_INDEX_OUT_OF_RANGE;
    if (bank->elementTypes[static_cast<size_t>(location)] != expected)
        return KAVO_INVALID_STATE;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderResourceBinding::bindBufferRange(int32_t location, const kavo::ref<kavo::buffer>& buffer,
                                                          uint32_t offset, uint32_t size,
                                                          kavo_shader_binding_type expected)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    const bool uniform = expected == KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER;
    const auto* vkBuffer = buffer.as<KVkBuffer>();
    if (!(vkBuffer->description.usage_modes & (uniform ? KAVO_UNIFORM_BUFFER : KAVO_STORAGE_BUFFER)))
        return KAVO_INVALID_ARGUMENT;
    if (const kavo_error_code found = checkLocation(location, expected); found != KAVO_SUCCESS)
        return found;
    const uint64_t bufferSize = vkBuffer->description.size;
    if (uint64_t{offset} + size > bufferSize)
        return KAVO_FAILED;
    // Vulkan's offset alignments are powers of two.
    const VkDeviceSize alignment = uniform ? uniformOffsetAlignment : storageOffsetAlignment;
    if (size == 0 || (offset & (alignment - 1)) != 0 || (uniform && size > maxUniformRange))
        return KAVO_INVALID_ARGUMENT;

    VkDescriptorBufferInfo bufferInfo{};
    bufferInfo.buffer = vkBuffer->handle;
    bufferInfo.offset = offset;
    bufferInfo.range = descriptorRange(offset, size, KVkBuffer::vulkanBufferSize(vkBuffer->description));

    writeDescriptor(location, &bufferInfo, nullptr);
    // Rebinding ranges of the buffer already held changes no count.
    kavo::ref<kavo::buffer>& held = boundBuffers[static_cast<size_t>(location)];
    if (held != buffer)
        held = buffer;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderResourceBinding::bindWholeBuffer(int32_t location, const kavo::ref<kavo::buffer>& buffer,
                                                          kavo_shader_binding_type expected)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code found = checkLocation(location, expected); found != KAVO_SUCCESS)
        return found;
    return bindBufferRange(location, buffer, 0, buffer.as<KVkBuffer>()->description.size, expected);
}

kavo_error_code KVkShaderResourceBinding::bindUniformBuffer(int32_t location,
                                                            const kavo::ref<kavo::buffer>& uniformBuffer)
{
    return bindWholeBuffer(location, uniformBuffer, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER);
}

kavo_error_code KVkShaderResourceBinding::bindUniformBufferRange(int32_t location,
                                                                 const kavo::ref<kavo::buffer>& uniformBuffer,
                                                                 uint32_t offset, uint32_t size)
{
    return bindBufferRange(location, uniformBuffer, offset, size, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER);
}

kavo_error_code KVkShaderResourceBinding::bindStorageBuffer(int32_t location,
                                                            const kavo::ref<kavo::buffer>& storageBuffer)
{
    return bindWholeBuffer(location, storageBuffer, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER);
}

kavo_error_code KVkShaderResourceBinding::bindStorageBufferRange(int32_t location,
                                                                 const kavo::ref<kavo::buffer>& storageBuffer,
                                                                 uint32_t offset, uint32_t size)
{
    return bindBufferRange(location, storageBuffer, offset, size, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER);
}

kavo_error_code KVkShaderResourceBinding::bindView(int32_t location, const kavo::ref<kavo::texture_view>& view,
                                                   kavo_shader_binding_type expected)
{
    if (!view)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code found = checkLocation(location, expected); found != KAVO_SUCCESS)
        return found;
    const auto* vkView = view.as<KVkTextureView>();
    const VkImageLayout layout = vkView->getImageLayout();
    // The image is in its view's layout whenever the shader reads it: that layout must allow the access.
    const bool readable = expected == KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE ? isSampledImageLayout(layout)
                                                                           : layout == VK_IMAGE_LAYOUT_GENERAL;
    if (!readable)
        return KAVO_INVALID_ARGUMENT;
    const VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, vkView->getImageView(), layout};
    writeDescriptor(location, nullptr, &imageInfo);
    boundViews[static_cast<size_t>(location)] = view;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderResourceBinding::bindSampledTextureView(int32_t location,
                                                                 const kavo::ref<kavo::texture_view>& view)
{
    return bindView(location, view, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE);
}

kavo_error_code KVkShaderResourceBinding::bindStorageImageView(int32_t location,
                                                               const kavo::ref<kavo::texture_view>& view)
{
    return bindView(location, view, KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE);
}

kavo_error_code KVkShaderResourceBinding::bindSampler(int32_t location, const kavo::ref<kavo::sampler>& sampler)
{
    if (!sampler)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code found = checkLocation(location, KAVO_SHADER_BINDING_TYPE_SAMPLER); found != KAVO_SUCCESS)
        return found;
    const VkDescriptorImageInfo imageInfo{sampler.as<KVkSampler>()->handle, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    writeDescriptor(location, nullptr, &imageInfo);
    boundSamplers[static_cast<size_t>(location)] = sampler;
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan
