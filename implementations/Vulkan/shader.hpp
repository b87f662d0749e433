// SPIR-V shaders: the words of one module and the VkShaderModule made from them. No other language
// reaches this backend; GLSL and HLSL come through the offline shader compiler as SPIR-V.
#pragma once

#include "device.hpp"
#include "device_handle.hpp"
#include "spirv_validation.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace KavoVulkan {

constexpr uint32_t spirvMagicNumber = 0x07230203u;

// The locations a stage's inputs and outputs may use on a device; none for a stage outside the table.
KavoCommon::StageInterfaceLimits stageInterfaceLimits(const VkPhysicalDeviceLimits& limits, kavo_shader_stage stage);

// One descriptor an entry point statically uses: the type a layout binding must have for it and the
// descriptors its array needs (0 for a runtime-sized array).
struct ShaderDescriptorUse {
    uint32_t set = 0;
    uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_SAMPLER;
    uint32_t count = 1;
};

// What one entry point of a module takes from its pipeline layout.
struct EntryPointResources {
    std::string name;
    uint32_t executionModel = 0;
    std::vector<ShaderDescriptorUse> descriptors;
    uint32_t pushConstantBytes = 0;   // the end of the push-constant block it uses; 0 without one
};

// The resources of every entry point of validated SPIR-V words; empty when SPIRV-Cross cannot read
// them (pipelines then refuse the module).
std::vector<EntryPointResources> reflectEntryPoints(const std::vector<uint32_t>& words) noexcept;

class KVkShader : public kavo::shader {
public:
    KVkShader(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage);

    static kavo::ref<kavo::shader> create(const kavo::ref<kavo::device>& device, kavo_shader_stage stage);

    // Checks, in order: a null source -2; a language other than SPIR-V, or a negative length, -6; a
    // length of 0 or not a multiple of 4, or a first word that is not the SPIR-V magic number, -4. The
    // code replaces the earlier code; the module made from that stays until the next compile.
    kavo_error_code setShaderSource(kavo_shader_language language, const void* sourceText,
                                    int32_t sourceTextLength) override;
    // The options are ignored. -3 without code; -4 for code that is not a valid Vulkan module, or whose
    // interface passes the device's locations for the stage (checked once per code); -1 when Vulkan
    // makes no module. On a failure the earlier module is kept; else the new one replaces it.
    kavo_error_code compileShader(const char* options) override;
    // The log is always empty.
    uint32_t getShaderCompilationLogLength() override;
    kavo_error_code getShaderCompilationLog(uint32_t bufferSize, char* buffer) override;

    VkShaderModule module() const { return shaderModule.get(); }
    // What the module's entry point of the name and stage uses; null without such an entry point (or
    // without a module). Read once per code, when it is first compiled.
    const EntryPointResources* entryPointResources(const std::string& name, kavo_shader_stage entryStage) const;

    kavo::ref<kavo::device> device;
    kavo_shader_stage stage;
    std::vector<uint32_t> code;

private:
    enum class CodeCheck { unchecked, usable, refused };

    ShaderModuleHandle shaderModule;
    CodeCheck codeCheck = CodeCheck::unchecked;
    std::vector<EntryPointResources> codeResources;     // of the code, read with its check
    std::vector<EntryPointResources> moduleResources;   // of the code the module was made from
};

} // namespace KavoVulkan
