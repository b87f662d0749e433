// Shader signatures: the banks (descriptor sets) of resources a pipeline's shaders use, and the flat GL
// binding point that each resource gets on this backend.
//
// GL has no descriptor sets, so every binding type keeps one running counter over the whole signature:
// the n-th uniform buffer declared, in declaration order, is uniform-buffer binding point n, the n-th
// storage buffer is storage-buffer binding point n, and so on per type. The shader translation rewrites
// each SPIR-V resource to its binding point through mapDescriptorSetBinding; the pipeline builders read
// the per-type totals and the push-constant word count.
#pragma once

#include "device.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace KavoGL {

class GLShaderSignatureBuilder;

// Binding types (kavo_shader_binding_type) run from 0 to 6 and index every per-type array. The arrays
// have one more entry, the push-constant word count.
constexpr int shaderBindingTypeCount = 7;
constexpr int pushConstantCounterIndex = 7;
using SignatureCounters = std::array<int32_t, 8>;

inline bool isShaderBindingType(kavo_shader_binding_type type)
{
    return type >= 0 && type < shaderBindingTypeCount;
}

// One binding of a bank; its binding number is its position in the bank.
struct ShaderSignatureBankElement {
    int32_t type = 0;
    int32_t count = 1;           // always 1: arrays are declared as that many elements
    int32_t bindingIndex = 0;    // the GL binding point: the counter of its type when it was added
};

// One bank, that is one descriptor set; its set number is its position in the signature.
struct ShaderSignatureElement {
    static constexpr int32_t singleElementKind = 1;   // made by addShaderSignatureBindingElement
    static constexpr int32_t bankKind = 2;            // opened by beginShaderSignatureBindingBank

    int32_t kind = bankKind;
    int32_t count = 0;                          // the count the bank was made with; unused here
    SignatureCounters firstBindingIndices{};    // the builder's counters when the bank was made
    SignatureCounters typeCounts{};             // elements of each type in this bank
    std::vector<ShaderSignatureBankElement> elements;

    // The slot of an element in its type's array of a resource binding. Elements of one type in one
    // bank carry consecutive binding points, so this runs from 0 to typeCounts[type] - 1.
    int32_t slotOf(const ShaderSignatureBankElement& element) const
    {
        return element.bindingIndex - firstBindingIndices[static_cast<size_t>(element.type)];
    }
};

class GLShaderSignature : public kavo::shader_signature {
public:
    GLShaderSignature(kavo::ref<kavo::device> owner, std::vector<ShaderSignatureElement> signatureBanks,
                      const SignatureCounters& totals);

    // A signature with copies of the builder's banks and counters, or an empty reference when the copy
    // cannot be made.
    static kavo::ref<kavo::shader_signature> create(const kavo::ref<kavo::device>& device,
                                                    const GLShaderSignatureBuilder& builder);

    // A resource binding for the bank (set) given, or null when there is no such bank.
    kavo_shader_resource_binding* createShaderResourceBinding(uint32_t bank) override;

    // The GL binding point of the element at (set, binding), or -1 when there is no such element or it
    // is not of the type given.
    int32_t mapDescriptorSetBinding(kavo_shader_binding_type type, uint32_t set, uint32_t binding) const;

    // The number of elements of a binding type over the whole signature; 0 for a type outside the table.
    int32_t bindingCount(kavo_shader_binding_type type) const
    {
        return isShaderBindingType(type) ? counters[static_cast<size_t>(type)] : 0;
    }

    kavo::ref<kavo::device> device;
    std::vector<ShaderSignatureElement> banks;
    SignatureCounters counters{};   // entries 0 to 6: totals per binding type
    int32_t pushConstantWordCount = 0;
};

} // namespace KavoGL
