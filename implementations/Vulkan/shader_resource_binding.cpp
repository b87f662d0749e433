/*
 * Fills the descriptor set of one bank of a shader signature and keeps what the application binds
 * to it alive. A new binding first writes placeholder resources to the locations of its bank, so
 * the set is complete before anything is bound; each later bind call replaces one location.
 * Buffer, view and sampler binds follow one path: check the arguments and the location, build the
 * Vulkan info, write the descriptor, then store a reference to the bound object in the slot of the
 * same index. A bind call that returns an error has changed neither the set nor the slots.
 */
#include "shader_resource_binding.hpp"

#include "buffer.hpp"
#include "sampler.hpp"
#include "texture_view.hpp"

#include <algorithm>

namespace KavoVulkan {

// Makes only the kinds of resource that the banks' element types ask for, which is why the banks
// are scanned first. A null result means that something could not be made; what was made until
// then goes with the unfinished object.
std::unique_ptr<PlaceholderDescriptors> PlaceholderDescriptors::create(
    const kavo::ref<kavo::device>& device, const std::vector<ShaderSignatureElementDescription>& banks)
{
    bool samplers = false, images = false, buffers = false, texels = false;
    for (const ShaderSignatureElementDescription& bank : banks) {
        for (kavo_shader_binding_type type : bank.elementTypes) {
            switch (type) {
            case KAVO_SHADER_BINDING_TYPE_SAMPLER: samplers = true; break;
            case KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE:
            case KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE: images = true; break;
            case KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER:
            case KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER: buffers = true; break;
            case KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER:
            case KAVO_SHADER_BINDING_TYPE_STORAGE_TEXEL_BUFFER: texels = true; break;
            }
        }
    }

    auto made = std::make_unique<PlaceholderDescriptors>();
    if (samplers) {
        const kavo_sampler_description description{}; // point filtering, wrapping
        made->sampler = kavo::adoptHandle<kavo::sampler>(device->createSampler(&description));
        if (!made->sampler)
            return {};
    }
    if (images) {
        // One texel with one layer, one mip level and one sample. It needs both the sampled and
        // the storage usage because the same view is written to locations of either type.
        kavo_texture_description description{};
        description.type = KAVO_TEXTURE_KIND_2D;
        description.width = description.height = description.depth = description.layers = 1;
        description.miplevels = 1;
        description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        description.sample_count = 1;
        description.usage_modes =
            KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_STORAGE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
        // The general layout, which sampling allows too; textures are made cleared to transparent black.
        description.main_usage_mode = KAVO_TEXTURE_USAGE_STORAGE;
        made->image = kavo::adoptHandle<kavo::texture>(device->createTexture(&description));
        if (!made->image)
            return {};
        made->imageView = kavo::adoptHandle<kavo::texture_view>(made->image->getOrCreateFullTextureView());
        if (!made->imageView)
            return {};
    }
    // Texel views need a buffer beneath them, so texel locations alone also cause one to be made.
    // The texel usages are added only then, as Vulkan demands them of a buffer that such views are
    // made from.
    if (buffers || texels) {
        kavo_buffer_description description{};
        description.size = bufferBytes;
        description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
        description.usage_modes = KAVO_UNIFORM_BUFFER | KAVO_STORAGE_BUFFER;
        if (texels)
            description.usage_modes |= KAVO_UNIFORM_TEXEL_BUFFER | KAVO_STORAGE_TEXEL_BUFFER;
        description.main_usage_mode = KAVO_UNIFORM_BUFFER;
        const std::vector<uint8_t> zeros(bufferBytes);
        made->buffer = kavo::adoptHandle<kavo::buffer>(device->createBuffer(&description, zeros.data()));
        if (!made->buffer)
            return {};
    }
    if (texels) {
        // RGBA8 texel buffers are required of every device, uniform and storage alike.
        const VkDevice vkDevice = device.as<KVkDevice>()->device;
        VkBufferViewCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
        info.buffer = made->buffer.as<KVkBuffer>()->handle;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.offset = 0;
        info.range = VK_WHOLE_SIZE;
        // Both views cover the whole buffer in the same format; they differ only in the descriptor
        // type they are written for.
        for (BufferViewHandle* view : {&made->uniformTexels, &made->storageTexels}) {
            VkBufferView handle = VK_NULL_HANDLE;
            if (vkCreateBufferView(vkDevice, &info, nullptr, &handle) != VK_SUCCESS)
                return {};
            *view = BufferViewHandle(vkDevice, handle);
        }
    }
    return made;
}

// The description is kept by pointer and read by later binds, so it must be non-null and outlive
// the binding. The slot vectors have one entry per element type, which lets a location that passed
// checkLocation index them directly. They are sized from the parameter, not the member, so the
// order in which the members are declared does not matter.
KVkShaderResourceBinding::KVkShaderResourceBinding(kavo::ref<kavo::device> owner,
                                                   kavo::ref<kavo::shader_signature> bankSignature, uint32_t index,
                                                   VkDescriptorSet set,
                                                   const ShaderSignatureElementDescription* description)
    : device(std::move(owner)), signature(std::move(bankSignature)), bankIndex(index), descriptorSet(set),
      bank(description), boundBuffers(description->elementTypes.size()),
      boundViews(description->elementTypes.size()), boundTextures(description->elementTypes.size()),
      boundSamplers(description->elementTypes.size())
{
    const KVkDevice& vk = *device.as<KVkDevice>();
    vkDevice = vk.device;
    uniformOffsetAlignment = vk.deviceProperties.limits.minUniformBufferOffsetAlignment;
    storageOffsetAlignment = vk.deviceProperties.limits.minStorageBufferOffsetAlignment;
    maxUniformRange = vk.deviceProperties.limits.maxUniformBufferRange;
}

kavo::ref<kavo::shader_resource_binding> KVkShaderResourceBinding::create(
    const kavo::ref<kavo::device>& device, const kavo::ref<kavo::shader_signature>& signature, uint32_t bankIndex,
    VkDescriptorSet set, const ShaderSignatureElementDescription* bank, const PlaceholderDescriptors& placeholders)
{
    kavo::ref<kavo::shader_resource_binding> binding =
        kavo::newObject<KVkShaderResourceBinding>(device, signature, bankIndex, set, bank);
    // Vulkan requires the descriptors a shader statically uses to be valid when it runs, even
    // where the application has bound nothing, so the placeholders go in before the binding is
    // handed out.
    if (binding)
        binding.as<KVkShaderResourceBinding>()->writePlaceholders(placeholders);
    return binding;
}

// Writes one descriptor for each layout binding, in a single update. The placeholders must have
// been made from banks that include this one, since a kind that was not made leaves its info
// empty. No reference goes into the slots, so the placeholders have to be kept alive elsewhere for
// as long as the set may use them.
void KVkShaderResourceBinding::writePlaceholders(const PlaceholderDescriptors& placeholders) const
{
    const size_t count = bank->layoutBindings.size();
    if (count == 0)
        return;
    // The writes point at these locals, and several writes may share one, so they have to stay in
    // scope until vkUpdateDescriptorSets, which reads them before it returns.
    VkDescriptorImageInfo sampler{};
    VkDescriptorImageInfo image{};
    VkDescriptorBufferInfo buffer{};
    if (placeholders.sampler)
        sampler.sampler = placeholders.sampler.as<KVkSampler>()->handle;
    if (placeholders.imageView) {
        const auto* view = placeholders.imageView.as<KVkTextureView>();
        image = {VK_NULL_HANDLE, view->getImageView(), view->getImageLayout()};
    }
    if (placeholders.buffer)
        buffer = {placeholders.buffer.as<KVkBuffer>()->handle, 0, PlaceholderDescriptors::bufferBytes};
    const VkBufferView uniformTexels = placeholders.uniformTexels.get();
    const VkBufferView storageTexels = placeholders.storageTexels.get();

    // The zeroed elements leave pNext null and dstArrayElement 0. A location's position in
    // layoutBindings is its binding number, so location 2 goes to dstBinding 2.
    std::vector<VkWriteDescriptorSet> writes(count);
    for (size_t location = 0; location < count; ++location) {
        VkWriteDescriptorSet& write = writes[location];
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = descriptorSet;
        write.dstBinding = static_cast<uint32_t>(location);
        write.descriptorCount = 1;
        write.descriptorType = bank->layoutBindings[location].descriptorType;
        // Vulkan reads only the info pointer that belongs to the descriptor type, so the other two
        // stay null.
        switch (write.descriptorType) {
        case VK_DESCRIPTOR_TYPE_SAMPLER: write.pImageInfo = &sampler; break;
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE: write.pImageInfo = &image; break;
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: write.pBufferInfo = &buffer; break;
        case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER: write.pTexelBufferView = &uniformTexels; break;
        case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: write.pTexelBufferView = &storageTexels; break;
        default: break;
        }
    }
    vkUpdateDescriptorSets(vkDevice, static_cast<uint32_t>(count), writes.data(), 0, nullptr);
}

// The offset must not exceed bufferSize, or the subtraction would wrap. If the block were 16
// bytes, a size of 20 would round up to 32; at offset 24 of a 48-byte buffer only 24 bytes remain,
// so the range is 24.
VkDeviceSize KVkShaderResourceBinding::descriptorRange(uint64_t offset, uint32_t size, VkDeviceSize bufferSize)
{
    // The Vulkan buffer of a uniform or storage buffer is rounded up to the same block, so the rounded
    // range mostly fits; an offset between two blocks would take it past the end.
    constexpr VkDeviceSize block = KVkBuffer::shaderBufferBlock;
    // The mask works only for a power-of-two block, and widening the size before the addition
    // keeps sizes near 2^32 from wrapping.
    const VkDeviceSize rounded = (VkDeviceSize{size} + block - 1) & ~(block - 1);
    return std::min<VkDeviceSize>(rounded, bufferSize - offset);
}

bool KVkShaderResourceBinding::isSampledImageLayout(VkImageLayout layout)
{
    return layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL ||
           layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL || layout == VK_IMAGE_LAYOUT_GENERAL;
}

// Expects a location that checkLocation accepted and the info that fits its type, with null for
// the other. The type comes from the bank's layout entry, not from the caller. Vulkan allows this
// update only while no pending command buffer uses the set, unless the layout's binding flags
// permit it.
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

// The range test comes first, so the type look-up stays inside the vector. A location that exists
// but has another type gives KAVO_INVALID_STATE, not an index error.
kavo_error_code KVkShaderResourceBinding::checkLocation(int32_t location, kavo_shader_binding_type expected) const
{
    if (location < 0 || static_cast<size_t>(location) >= bank->elementTypes.size())
        return KAVO_INDEX_OUT_OF_RANGE;
    if (bank->elementTypes[static_cast<size_t>(location)] != expected)
        return KAVO_INVALID_STATE;
    return KAVO_SUCCESS;
}

// Tests the usage before the location, so a buffer without the needed usage gives
// KAVO_INVALID_ARGUMENT even at a location that does not exist.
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
    // The range is measured against the size in the buffer's description, not the rounded Vulkan
    // size. The sum is made in 64 bits: in 32 bits, offset 4294967295 with size 2 would wrap to 1
    // and pass.
    const uint64_t bufferSize = vkBuffer->description.size;
    if (uint64_t{offset} + size > bufferSize)
        return KAVO_FAILED;
    // Vulkan's offset alignments are powers of two.
    const VkDeviceSize alignment = uniform ? uniformOffsetAlignment : storageOffsetAlignment;
    // With an alignment of 256, offset 512 leaves 512 & 255 = 0 and passes, while 300 leaves 44
    // and is refused. A size of 0 is refused because Vulkan allows no empty range, and the maximum
    // range applies to uniform buffers only.
    if (size == 0 || (offset & (alignment - 1)) != 0 || (uniform && size > maxUniformRange))
        return KAVO_INVALID_ARGUMENT;

    VkDescriptorBufferInfo bufferInfo{};
    bufferInfo.buffer = vkBuffer->handle;
    bufferInfo.offset = offset;
    bufferInfo.range = descriptorRange(offset, size, KVkBuffer::vulkanBufferSize(vkBuffer->description));

    // The descriptor changes before the slot, so the set has stopped naming the old buffer by the
    // time its last reference may go.
    writeDescriptor(location, &bufferInfo, nullptr);
    // Rebinding ranges of the buffer already held changes no count.
    kavo::ref<kavo::buffer>& held = boundBuffers[static_cast<size_t>(location)];
    if (held != buffer)
        held = buffer;
    return KAVO_SUCCESS;
}

// Checks the location although bindBufferRange does so again: here a bad location is reported
// before a wrong usage, the reverse of the range calls. A uniform buffer larger than the device's
// maximum uniform range is refused here and can only be bound in parts.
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
    auto* vkView = view.as<KVkTextureView>();
    // The view holds its texture weakly; the binding keeps the image alive for as long as its descriptor
    // names it. A view whose texture is gone names a destroyed image.
    kavo::ref<kavo::texture> texture = kavo::adoptHandle<kavo::texture>(vkView->getTextureFromView());
    if (!texture)
        return KAVO_INVALID_ARGUMENT;
    const VkImageLayout layout = vkView->getImageLayout();
    // The image is in its view's layout whenever the shader reads it: that layout must allow the access.
    const bool readable = expected == KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE ? isSampledImageLayout(layout)
                                                                           : layout == VK_IMAGE_LAYOUT_GENERAL;
    if (!readable)
        return KAVO_INVALID_ARGUMENT;
    const VkDescriptorImageInfo imageInfo{VK_NULL_HANDLE, vkView->getImageView(), layout};
    writeDescriptor(location, nullptr, &imageInfo);
    // View and texture are held together: the descriptor names the view's image view, and the view
    // alone would not keep the image. They replace the former pair only after the write.
    boundViews[static_cast<size_t>(location)] = view;
    boundTextures[static_cast<size_t>(location)] = std::move(texture);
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
    // For a pure sampler descriptor Vulkan reads the sampler member alone, so the view and layout
    // here are fillers.
    const VkDescriptorImageInfo imageInfo{sampler.as<KVkSampler>()->handle, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    writeDescriptor(location, nullptr, &imageInfo);
    // The sampler object destroys its VkSampler with its last reference, so the slot is what keeps
    // the handle in the set valid.
    boundSamplers[static_cast<size_t>(location)] = sampler;
    return KAVO_SUCCESS;
}

} // namespace KavoVulkan
