#include "shader.hpp"

#include <cstring>

namespace KavoVulkan {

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
    // A module that is well formed beyond its first word is for the shared SPIR-V validator to judge
    // once it exists; until then the driver sees whatever follows the magic number.
    std::vector<uint32_t> words(length / sizeof(uint32_t));
    std::memcpy(words.data(), sourceText, length);
    code = std::move(words);
    return KAVO_SUCCESS;
}

kavo_error_code KVkShader::compileShader(const char*)
{
    if (code.empty())
        return KAVO_INVALID_STATE;
    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = code.size() * sizeof(uint32_t);
    moduleInfo.pCode = code.data();
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    VkShaderModule created = VK_NULL_HANDLE;
    if (vkCreateShaderModule(vkDevice, &moduleInfo, nullptr, &created) != VK_SUCCESS)
        return KAVO_FAILED;
    shaderModule = ShaderModuleHandle(vkDevice, created);
    return KAVO_SUCCESS;
}

uint32_t KVkShader::getShaderCompilationLogLength() { return 0; }

kavo_error_code KVkShader::getShaderCompilationLog(uint32_t, char*) { return KAVO_SUCCESS; }

} // namespace KavoVulkan
