#include "shader_signature.hpp"

#include "shader_resource_binding.hpp"
#include "shader_signature_builder.hpp"

#include <new>
#include <utility>

namespace KavoGL {

GLShaderSignature::GLShaderSignature(kavo::ref<kavo::device> owner, std::vector<ShaderSignatureElement> signatureBanks,
                                     const SignatureCounters& totals)
    : device(std::move(owner)), banks(std::move(signatureBanks)), counters(totals),
      pushConstantWordCount(totals[pushConstantCounterIndex])
{
}

kavo::ref<kavo::shader_signature> GLShaderSignature::create(const kavo::ref<kavo::device>& device,
                                                            const GLShaderSignatureBuilder& builder)
{
    try {
        return kavo::newObject<GLShaderSignature>(device, builder.banks, builder.counters);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

kavo_shader_resource_binding* GLShaderSignature::createShaderResourceBinding(uint32_t bank)
{
    if (bank >= banks.size())
        return nullptr;
    return GLShaderResourceBinding::create(device, selfReference<kavo::shader_signature>(), bank).detach();
}

int32_t GLShaderSignature::mapDescriptorSetBinding(kavo_shader_binding_type type, uint32_t set, uint32_t binding) const
{
    if (set >= banks.size())
        return -1;
    const std::vector<ShaderSignatureBankElement>& elements = banks[set].elements;
    if (binding >= elements.size() || elements[binding].type != type)
        return -1;
    return elements[binding].bindingIndex;
}

} // namespace KavoGL
