// Shader resource bindings: the resources of one bank (descriptor set) of a signature. Binding a
// resource only stores it; GL state changes when a pipeline state activates the binding on the GL
// thread during a command list's execution.
#pragma once

#include "shader_signature.hpp"

#include <cstdint>
#include <limits>
#include <vector>

namespace KavoGL {

// One bound uniform or storage buffer.
struct BufferBinding {
    kavo::ref<kavo::buffer> buffer;   // empty: nothing bound
    bool range = false;               // only [offset, offset + size) is bound
    uint64_t offset = 0;
    uint64_t size = std::numeric_limits<uint64_t>::max();
};

class GLShaderResourceBinding : public kavo::shader_resource_binding {
public:
    GLShaderResourceBinding(kavo::ref<kavo::device> owner, kavo::ref<kavo::shader_signature> bankSignature,
                            uint32_t bank);

    // A binding with an empty slot for every element of the signature's bank, or an empty reference
    // when the signature has no such bank or the slots cannot be allocated.
    static kavo::ref<kavo::shader_resource_binding> create(const kavo::ref<kavo::device>& device,
                                                           const kavo::ref<kavo::shader_signature>& signature,
                                                           uint32_t bankIndex);

    // The location is the binding number within the bank. Checks, in order: a null buffer or view -2
    // (a null sampler empties its slot); a negative location 0, nothing changed; a location past the
    // bank's elements -5; an element of another type -3; a buffer range that is empty or does not lie
    // inside the buffer -1.
    kavo_error_code bindUniformBuffer(int32_t location, const kavo::ref<kavo::buffer>& uniformBuffer) override;
    kavo_error_code bindUniformBufferRange(int32_t location, const kavo::ref<kavo::buffer>& uniformBuffer,
                                           uint32_t offset, uint32_t size) override;
    kavo_error_code bindStorageBuffer(int32_t location, const kavo::ref<kavo::buffer>& storageBuffer) override;
    kavo_error_code bindStorageBufferRange(int32_t location, const kavo::ref<kavo::buffer>& storageBuffer,
                                           uint32_t offset, uint32_t size) override;
    kavo_error_code bindSampledTextureView(int32_t location, const kavo::ref<kavo::texture_view>& view) override;
    kavo_error_code bindStorageImageView(int32_t location, const kavo::ref<kavo::texture_view>& view) override;
    kavo_error_code bindSampler(int32_t location, const kavo::ref<kavo::sampler>& sampler) override;

    // GL thread only, for the pipeline state while a command list executes:
    // binds the uniform buffers, then the storage buffers, to their GL binding points (the bank's first
    // binding point of the type plus the slot); empty slots are skipped and leave their points alone.
    void activate() const;
    // the sampled view at the location, or empty when there is none or the element is not a sampled image;
    kavo::ref<kavo::texture_view> getSampledTextureView(int32_t location) const;
    // the GL name of the sampler at the location, or 0 when there is none or the element is not a sampler.
    GLuint getSamplerHandle(int32_t location) const;

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::shader_signature> signature;
    int32_t bankIndex = 0;
    std::vector<BufferBinding> uniformBuffers;
    std::vector<BufferBinding> storageBuffers;
    std::vector<kavo::ref<kavo::texture_view>> sampledTextureViews;
    std::vector<kavo::ref<kavo::texture_view>> storageImageViews;
    std::vector<kavo::ref<kavo::sampler>> samplers;
    // Uniform and storage texel buffers take binding points in the signature but cannot be bound.

private:
    const ShaderSignatureElement& bank() const;
    // The slot of the element at a non-negative location when it is of the type expected, else -5 or -3.
    kavo_error_code findSlot(int32_t location, kavo_shader_binding_type expected, size_t& slot) const;
    // The element of the type at the location, or null.
    const ShaderSignatureBankElement* elementAt(int32_t location, kavo_shader_binding_type expected) const;
    kavo_error_code bindBuffer(std::vector<BufferBinding>& slots, kavo_shader_binding_type expected,
                               int32_t location, const kavo::ref<kavo::buffer>& buffer, bool whole,
                               uint32_t offset, uint32_t size);
    kavo_error_code bindView(std::vector<kavo::ref<kavo::texture_view>>& slots, kavo_shader_binding_type expected,
                             int32_t location, const kavo::ref<kavo::texture_view>& view);
    void activateBuffers(const std::vector<BufferBinding>& slots, GLenum target, kavo_shader_binding_type type) const;
};

} // namespace KavoGL
