#include "shader_signature_builder.hpp"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace KavoGL {

namespace {

constexpr uint64_t largestIndex = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

} // namespace

GLShaderSignatureBuilder::GLShaderSignatureBuilder(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

kavo::ref<kavo::shader_signature_builder> GLShaderSignatureBuilder::create(const kavo::ref<kavo::device>& device)
{
    return kavo::newObject<GLShaderSignatureBuilder>(device);
}

kavo_shader_signature* GLShaderSignatureBuilder::buildShaderSignature()
{
    return GLShaderSignature::create(device, *this).detach();
}

kavo_error_code GLShaderSignatureBuilder::addShaderSignatureBindingConstant()
{
    int32_t& words = counters[pushConstantCounterIndex];
    if (static_cast<uint64_t>(words) >= largestIndex)
        return KAVO_INVALID_ARGUMENT;
    ++words;
    return KAVO_SUCCESS;
}

kavo_error_code GLShaderSignatureBuilder::addShaderSignatureBindingElement(kavo_shader_binding_type type,
                                                                           uint32_t maxBindings)
{
    // The type indexes the counters: one outside the table is refused before anything is touched.
    if (!isShaderBindingType(type) || !fitsCounters(type, 1, 0))
        return KAVO_INVALID_ARGUMENT;
    const kavo_error_code appended = appendBank(ShaderSignatureElement::singleElementKind, maxBindings);
    if (appended != KAVO_SUCCESS)
        return appended;
    ShaderSignatureElement& bank = banks.back();
    try {
        bank.elements.reserve(1);
    } catch (const std::bad_alloc&) {
        banks.pop_back();
        return KAVO_ALLOCATION_FAILED;
    }
    appendElement(bank, type);
    return KAVO_SUCCESS;
}

kavo_error_code GLShaderSignatureBuilder::beginShaderSignatureBindingBank(uint32_t maxBindings)
{
    return appendBank(ShaderSignatureElement::bankKind, maxBindings);
}

kavo_error_code GLShaderSignatureBuilder::addShaderSignatureBindingBankElement(kavo_shader_binding_type type,
                                                                               uint32_t bindingPointCount)
{
    if (banks.empty() || banks.back().kind != ShaderSignatureElement::bankKind)
        return KAVO_INVALID_STATE;
    ShaderSignatureElement& bank = banks.back();
    if (!isShaderBindingType(type) || !fitsCounters(type, bindingPointCount, bank.elements.size()))
        return KAVO_INVALID_ARGUMENT;
    // All the room first, so that a count the memory cannot hold adds nothing.
    try {
        bank.elements.reserve(bank.elements.size() + bindingPointCount);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (const std::length_error&) {
        return KAVO_ALLOCATION_FAILED;
    }
    for (uint32_t i = 0; i < bindingPointCount; ++i)
        appendElement(bank, type);
    return KAVO_SUCCESS;
}

bool GLShaderSignatureBuilder::fitsCounters(kavo_shader_binding_type type, uint64_t count, size_t bankElements) const
{
    const uint64_t next = static_cast<uint64_t>(counters[static_cast<size_t>(type)]);
    return count <= largestIndex - next && count <= largestIndex - static_cast<uint64_t>(bankElements);
}

kavo_error_code GLShaderSignatureBuilder::appendBank(int32_t kind, uint32_t count)
{
    ShaderSignatureElement bank;
    bank.kind = kind;
    bank.count = static_cast<int32_t>(count);
    bank.firstBindingIndices = counters;
    try {
        banks.push_back(std::move(bank));
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

// The room for the element is reserved by the caller.
void GLShaderSignatureBuilder::appendElement(ShaderSignatureElement& bank, kavo_shader_binding_type type)
{
    const size_t index = static_cast<size_t>(type);
    ShaderSignatureBankElement element;
    element.type = type;
    element.count = 1;
    element.bindingIndex = counters[index];
    bank.elements.push_back(element);
    ++bank.typeCounts[index];
    ++counters[index];
}

} // namespace KavoGL
