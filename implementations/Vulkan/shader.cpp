#include "shader.hpp"

#include <cstring>
#include <string>

namespace KavoVulkan {

KavoCommon::StageInterfaceLimits stageInterfaceLimits(const VkPhysicalDeviceLimits& limits, kavo_shader_stage stage)
{
    // Limits in components give four per location.
    switch (stage) {
    case KAVO_VERTEX_SHADER:
        return {limits.maxVertexInputAttributes, limits.maxVertexOutputComponents / 4, 0};
    case KAVO_FRAGMENT_SHADER:
        return {limits.maxFragmentInputComponents / 4, limits.maxFragmentOutputAttachments, 0};
    case KAVO_GEOMETRY_SHADER:
        return {limits.maxGeometryInputComponents / 4, limits.maxGeometryOutputComponents / 4, 0};
    case KAVO_TESSELLATION_CONTROL_SHADER:
        return {limits.maxTessellationControlPerVertexInputComponents / 4,
                limits.maxTessellationControlPerVertexOutputComponents / 4,
                limits.maxTessellationControlPerPatchOutputComponents / 4};
    case KAVO_TESSELLATION_EVALUATION_SHADER:
        return {limits.maxTessellationEvaluationInputComponents / 4,
                limits.maxTessellationEvaluationOutputComponents / 4,
                limits.maxTessellationControlPerPatchOutputComponents / 4};
    default:
        return {};
    }
}

KVkShader::KVkShader(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage)
    : device(std::move(owner)), stage(shaderStage)
{
}

kavo::ref<kavo::shader> KVkShader::create(const kavo::ref<kavo::device>& device, kavo_shader_stage stage)
{
    if (!device)
        return {};
    return kavo::newObject<KVkShader>(device, stage);
}

kavo_error_code KVkShader::setShaderSource(kavo_shader_language language, const void* sourceText,
                                           int32_t sourceTextLength)
{
    if (!sourceText)
        return KAVO_NULL_ARGUMENT;
    if (language != KAVO_SHADER_LANGUAGE_SPIRV || sourceTextLength < 0)
        return KAVO_NOT_SUPPORTED;
    const auto length = static_cast<size_t>(sourceTextLength);
    if (length == 0 || length % sizeof(uint32_t) != 0)
        return KAVO_INVALID_ARGUMENT;
    uint32_t firstWord = 0;
    std::memcpy(&firstWord, sourceText, sizeof firstWord);
    if (firstWord != spirvMagicNumber)
        return KAVO_INVALID_ARGUMENT;
    std::vector<uint32_t> words(length / sizeof(uint32_t));
    std::memcpy(words.data(), sourceText, length);
    code = std::move(words);
    codeCheck = CodeCheck::unchecked;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShader::compileShader(const char*)
{
    if (code.empty())
        return KAVO_INVALID_STATE;
    const KVkDevice& vk = *device.as<KVkDevice>();
    // The driver trusts the module it is given; only code that the validator accepts, and whose
    // interface fits the device, reaches it.
    if (codeCheck == CodeCheck::unchecked) {
        std::string reason;
        const bool usable = KavoCommon::validateSpirvModule(code, KavoCommon::SpirvClient::Vulkan1_0, &reason) &&
                            KavoCommon::checkStageInterfaceLocations(
                                code, stage, stageInterfaceLimits(vk.deviceProperties.limits, stage), &reason);
        codeCheck = usable ? CodeCheck::usable : CodeCheck::refused;
    }
    if (codeCheck == CodeCheck::refused)
        return KAVO_INVALID_ARGUMENT;
    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = code.size() * sizeof(uint32_t);
    moduleInfo.pCode = code.data();
    const VkDevice vkDevice = vk.device;
    VkShaderModule created = VK_NULL_HANDLE;
    if (vkCreateShaderModule(vkDevice, &moduleInfo, nullptr, &created) != VK_SUCCESS)
        return KAVO_FAILED;
    shaderModule = ShaderModuleHandle(vkDevice, created);
    return KAVO_SUCCESS;
}

uint32_t KVkShader::getShaderCompilationLogLength() { return 0; }

kavo_error_code KVkShader::getShaderCompilationLog(uint32_t, char*) { return KAVO_SUCCESS; }

} // namespace KavoVulkan
