/*
 * Keeps the resources an application binds to one bank of a shader signature and later puts them
 * into GL state. The signature is the shared description that the code works from: its bank gives
 * the size of each slot vector, turns a location into a slot of one resource type, and gives the
 * first GL binding point of that type. The bind methods check the location and type before they
 * write a slot, so a rejected call leaves the previous resource in place. Buffers reach GL through
 * activate, while sampled views and sampler names are handed to the caller through getters that
 * look them up by location.
 */
#include "shader_resource_binding.hpp"

#include "buffer.hpp"
#include "sampler.hpp"

#include <new>
#include <utility>

namespace KavoGL {

namespace {

// The enumerator's value is the index into typeCounts, as it is into firstBindingIndices in
// activateBuffers, so the binding type enum and both arrays must keep the same order.
size_t slotCount(const ShaderSignatureElement& bank, kavo_shader_binding_type type)
{
    return static_cast<size_t>(bank.typeCounts[static_cast<size_t>(type)]);
}

} // namespace

GLShaderResourceBinding::GLShaderResourceBinding(kavo::ref<kavo::device> owner,
                                                 kavo::ref<kavo::shader_signature> bankSignature, uint32_t bank)
    : device(std::move(owner)), signature(std::move(bankSignature)), bankIndex(static_cast<int32_t>(bank))
{
    // bank() reads the members signature and bankIndex, so it works only once the initialisers
    // have run; the parameter bankSignature has been moved from by then. The index is not checked
    // here, because create has already compared it with the number of banks.
    const ShaderSignatureElement& element = this->bank();
    // Each resource type has its own densely packed vector. A bank with two uniform buffers and
    // one sampled image gives sizes 2, 0, 1, 0 and 0 in the order below. The methods here never
    // resize the vectors, so a slot found through the signature stays a valid index.
    uniformBuffers.resize(slotCount(element, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER));
    storageBuffers.resize(slotCount(element, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER));
    sampledTextureViews.resize(slotCount(element, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE));
    storageImageViews.resize(slotCount(element, KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE));
    samplers.resize(slotCount(element, KAVO_SHADER_BINDING_TYPE_SAMPLER));
}

kavo::ref<kavo::shader_resource_binding> GLShaderResourceBinding::create(
    const kavo::ref<kavo::device>& device, const kavo::ref<kavo::shader_signature>& signature, uint32_t bankIndex)
{
    // The null test must come first, since the bank count is read through the signature.
    if (!signature || bankIndex >= signature.as<GLShaderSignature>()->banks.size())
        return {};
    try {
        return kavo::newObject<GLShaderResourceBinding>(device, signature, bankIndex);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// The reference points into the signature's own data, which the signature member keeps alive as
// long as this binding exists.
const ShaderSignatureElement& GLShaderResourceBinding::bank() const
{
    return signature.as<GLShaderSignature>()->banks[static_cast<size_t>(bankIndex)];
}

// Callers must deal with negative locations first: the cast would turn -1 into a huge index and
// report it as out of range, where the bind methods return success. The slot argument is written
// only on success.
kavo_error_code GLShaderResourceBinding::findSlot(int32_t location, kavo_shader_binding_type expected,
                                                  size_t& slot) const
{
    const ShaderSignatureElement& element = bank();
    if (static_cast<size_t>(location) >= element.elements.size())
        return KAVO_INDEX_OUT_OF_RANGE;
    const ShaderSignatureBankElement& bound = element.elements[static_cast<size_t>(location)];
    if (bound.type != expected)
        return KAVO_INVALID_STATE;
    slot = static_cast<size_t>(element.slotOf(bound));
    return KAVO_SUCCESS;
}

// The lookup for the getters, which have no error code to return: a negative location, one past
// the end and an element of another type all give null. The pointer refers to the signature's
// element, so the caller can pass it on to slotOf.
const ShaderSignatureBankElement* GLShaderResourceBinding::elementAt(int32_t location,
                                                                     kavo_shader_binding_type expected) const
{
    const ShaderSignatureElement& element = bank();
    if (location < 0 || static_cast<size_t>(location) >= element.elements.size())
        return nullptr;
    const ShaderSignatureBankElement& bound = element.elements[static_cast<size_t>(location)];
    return bound.type == expected ? &bound : nullptr;
}

// Shared by the four buffer methods; slots and expected must name the same resource type, because
// the slot found for expected indexes slots directly. Nothing is stored until every check has
// passed.
kavo_error_code GLShaderResourceBinding::bindBuffer(std::vector<BufferBinding>& slots, kavo_shader_binding_type expected,
                                                    int32_t location, const kavo::ref<kavo::buffer>& buffer,
                                                    bool whole, uint32_t offset, uint32_t size)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (location < 0)
        return KAVO_SUCCESS;
    size_t slot = 0;
    const kavo_error_code found = findSlot(location, expected, slot);
    if (found != KAVO_SUCCESS)
        return found;
    kavo_buffer_description description{};
    const kavo_error_code described = buffer->getBufferDescription(&description);
    if (described != KAVO_SUCCESS)
        return described;
    // A whole binding takes its size from the description, so a buffer of size 0 fails the check
    // below as well. That check adds in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to
    // 0x10 in 32 bits and pass as a small range.
    if (whole) {
        offset = 0;
        size = description.size;
    }
    // GL refuses an empty range and would leave whatever was bound at the point before; a range past
    // the end would have the shader read outside the buffer.
    if (size == 0 || static_cast<uint64_t>(offset) + size > description.size)
        return KAVO_FAILED;
    BufferBinding& binding = slots[slot];
    binding.buffer = buffer;
    // Decided by the values, not by the method called: for a 256-byte buffer, offset 0 with size
    // 256 is stored as a whole binding, and offset 64 with size 192 as a range.
    binding.range = offset != 0 || size != description.size;
    binding.offset = offset;
    binding.size = size;
    return KAVO_SUCCESS;
}

kavo_error_code GLShaderResourceBinding::bindView(std::vector<kavo::ref<kavo::texture_view>>& slots,
                                                  kavo_shader_binding_type expected, int32_t location,
                                                  const kavo::ref<kavo::texture_view>& view)
{
    if (!view)
        return KAVO_NULL_ARGUMENT;
    if (location < 0)
        return KAVO_SUCCESS;
    size_t slot = 0;
    const kavo_error_code found = findSlot(location, expected, slot);
    if (found != KAVO_SUCCESS)
        return found;
    slots[slot] = view;
    return KAVO_SUCCESS;
}

kavo_error_code GLShaderResourceBinding::bindUniformBuffer(int32_t location, const kavo::ref<kavo::buffer>& uniformBuffer)
{
    // The two zeros are ignored, because bindBuffer replaces them when whole is true.
    return bindBuffer(uniformBuffers, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, location, uniformBuffer, true, 0, 0);
}

kavo_error_code GLShaderResourceBinding::bindUniformBufferRange(int32_t location,
                                                                const kavo::ref<kavo::buffer>& uniformBuffer,
                                                                uint32_t offset, uint32_t size)
{
    return bindBuffer(uniformBuffers, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, location, uniformBuffer, false, offset,
                      size);
}

kavo_error_code GLShaderResourceBinding::bindStorageBuffer(int32_t location, const kavo::ref<kavo::buffer>& storageBuffer)
{
    return bindBuffer(storageBuffers, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, location, storageBuffer, true, 0, 0);
}

kavo_error_code GLShaderResourceBinding::bindStorageBufferRange(int32_t location,
                                                                const kavo::ref<kavo::buffer>& storageBuffer,
                                                                uint32_t offset, uint32_t size)
{
    return bindBuffer(storageBuffers, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, location, storageBuffer, false, offset,
                      size);
}

kavo_error_code GLShaderResourceBinding::bindSampledTextureView(int32_t location,
                                                                const kavo::ref<kavo::texture_view>& view)
{
    return bindView(sampledTextureViews, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, location, view);
}

kavo_error_code GLShaderResourceBinding::bindStorageImageView(int32_t location, const kavo::ref<kavo::texture_view>& view)
{
    return bindView(storageImageViews, KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE, location, view);
}

// Does not go through bindView, which rejects a null reference; here a null one is stored like any
// other.
kavo_error_code GLShaderResourceBinding::bindSampler(int32_t location, const kavo::ref<kavo::sampler>& sampler)
{
    if (location < 0)
        return KAVO_SUCCESS;
    size_t slot = 0;
    const kavo_error_code found = findSlot(location, KAVO_SHADER_BINDING_TYPE_SAMPLER, slot);
    if (found != KAVO_SUCCESS)
        return found;
    samplers[slot] = sampler;
    return KAVO_SUCCESS;
}

void GLShaderResourceBinding::activate() const
{
    activateBuffers(uniformBuffers, GL_UNIFORM_BUFFER, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER);
    activateBuffers(storageBuffers, GL_SHADER_STORAGE_BUFFER, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER);
}

void GLShaderResourceBinding::activateBuffers(const std::vector<BufferBinding>& slots, GLenum target,
                                              kavo_shader_binding_type type) const
{
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    // Slot i goes to binding point first + i, and empty slots still count. With first 2 and slots
    // A, empty, C, buffer A goes to point 2 and C to point 4, so a gap never shifts later buffers
    // away from the points the signature assigned.
    const GLuint first = static_cast<GLuint>(bank().firstBindingIndices[static_cast<size_t>(type)]);
    for (size_t i = 0; i < slots.size(); ++i) {
        const BufferBinding& binding = slots[i];
        if (!binding.buffer)
            continue;
        const GLuint index = first + static_cast<GLuint>(i);
        const GLuint name = binding.buffer.as<GLBuffer>()->handle;
        if (binding.range)
            gl.glBindBufferRange(target, index, name, static_cast<GLintptr>(binding.offset),
                                 static_cast<GLsizeiptr>(binding.size));
        else
            gl.glBindBufferBase(target, index, name);
    }
}

kavo::ref<kavo::texture_view> GLShaderResourceBinding::getSampledTextureView(int32_t location) const
{
    const ShaderSignatureBankElement* element = elementAt(location, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE);
    if (!element)
        return {};
    return sampledTextureViews[static_cast<size_t>(bank().slotOf(*element))];
}

GLuint GLShaderResourceBinding::getSamplerHandle(int32_t location) const
{
    const ShaderSignatureBankElement* element = elementAt(location, KAVO_SHADER_BINDING_TYPE_SAMPLER);
    if (!element)
        return 0;
    const kavo::ref<kavo::sampler>& sampler = samplers[static_cast<size_t>(bank().slotOf(*element))];
    // In GL, binding sampler 0 to a texture unit makes the texture's own sampling parameters
    // apply, so 0 is a usable result for an empty slot.
    return sampler ? sampler.as<GLSampler>()->handle : 0;
}

} // namespace KavoGL
