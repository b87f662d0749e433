// The shader signature builder: banks of elements, one open at a time, and binding constants of 4 bytes
// each in one push-constant range for every stage.
#pragma once

#include "shader_signature.hpp"

#include <cstdint>
#include <vector>

namespace KavoVulkan {

class KVkShaderSignatureBuilder : public kavo::shader_signature_builder {
public:
    explicit KVkShaderSignatureBuilder(kavo::ref<kavo::device> owner);

    static kavo::ref<kavo::shader_signature_builder> create(const kavo::ref<kavo::device>& device);

    // Closes the last bank and builds the pipeline layout and the signature, which takes the banks; the
    // constants stay. Null when a bank's set layout cannot be made, the constants pass the device's
    // push-constant size, the banks its bound descriptor sets, a pool size passes 32 bits, or Vulkan
    // fails.
    kavo_shader_signature* buildShaderSignature() override;
    kavo_error_code addShaderSignatureBindingConstant() override;
    // -7: banks are the only way to declare elements on this backend.
    kavo_error_code addShaderSignatureBindingElement(kavo_shader_binding_type type, uint32_t maxBindings) override;
    // 0 bindings -4 (a pool serves at least one set); -1, with nothing begun, when the open bank's set
    // layout cannot be made.
    kavo_error_code beginShaderSignatureBindingBank(uint32_t maxBindings) override;
    // Appends count elements of the type to the open bank: -3 without one, -4 for a type outside 0 to 6.
    kavo_error_code addShaderSignatureBindingBankElement(kavo_shader_binding_type type,
                                                         uint32_t bindingPointCount) override;

    kavo::ref<kavo::device> device;
    uint64_t pushConstantBytes = 0;   // 4 per binding constant; the range exists when non-zero
    std::vector<ShaderSignatureElementDescription> banks;
    bool bankOpen = false;   // the last bank is open

private:
    kavo_error_code closeOpenBank();
};

} // namespace KavoVulkan
