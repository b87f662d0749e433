// The shader signature builder: banks and elements are only ever appended, and every element takes the
// next GL binding point of its type.
#pragma once

#include "shader_signature.hpp"

namespace KavoGL {

class GLShaderSignatureBuilder : public kavo::shader_signature_builder {
public:
    explicit GLShaderSignatureBuilder(kavo::ref<kavo::device> owner);

    static kavo::ref<kavo::shader_signature_builder> create(const kavo::ref<kavo::device>& device);

    // A signature with a copy of what was declared so far; the builder stays usable.
    kavo_shader_signature* buildShaderSignature() override;
    kavo_error_code addShaderSignatureBindingConstant() override;
    // A bank of one element of the type; the count is kept with the bank but adds no elements.
    kavo_error_code addShaderSignatureBindingElement(kavo_shader_binding_type type, uint32_t maxBindings) override;
    kavo_error_code beginShaderSignatureBindingBank(uint32_t maxBindings) override;
    // Appends count elements of the type to the newest bank, which must have been opened by
    // beginShaderSignatureBindingBank (-3 otherwise).
    kavo_error_code addShaderSignatureBindingBankElement(kavo_shader_binding_type type,
                                                         uint32_t bindingPointCount) override;

    kavo::ref<kavo::device> device;
    SignatureCounters counters{};   // next binding point per type; entry 7: push-constant words
    std::vector<ShaderSignatureElement> banks;

private:
    // Whether count more elements of the type keep every binding point and binding number within
    // 32 signed bits.
    bool fitsCounters(kavo_shader_binding_type type, uint64_t count, size_t bankElements) const;
    kavo_error_code appendBank(int32_t kind, uint32_t count);
    void appendElement(ShaderSignatureElement& bank, kavo_shader_binding_type type);
};

} // namespace KavoGL
