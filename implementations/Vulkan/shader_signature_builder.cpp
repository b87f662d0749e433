/*
 * Gathers banks of descriptor bindings and a total of push-constant bytes, then turns them into a
 * Vulkan pipeline layout held by a signature object. A bank is begun, filled with elements and
 * closed; closing makes its descriptor set layout, and happens when the next bank begins or when
 * the signature is built. Elements are refused unless a bank is open. The device's limits are
 * checked at the build, not while banks and constants are being added.
 */
#include "shader_signature_builder.hpp"

namespace KavoVulkan {

KVkShaderSignatureBuilder::KVkShaderSignatureBuilder(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

kavo::ref<kavo::shader_signature_builder> KVkShaderSignatureBuilder::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    return kavo::newObject<KVkShaderSignatureBuilder>(device);
}

kavo_error_code KVkShaderSignatureBuilder::closeOpenBank()
{
    // Callers need not know whether a bank exists: this test also keeps banks.back() from running
    // on an empty vector.
    if (!bankOpen)
        return KAVO_SUCCESS;
    ShaderSignatureElementDescription& bank = banks.back();
    VkDescriptorSetLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layoutInfo.bindingCount = static_cast<uint32_t>(bank.layoutBindings.size());
    layoutInfo.pBindings = bank.layoutBindings.empty() ? nullptr : bank.layoutBindings.data();
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    // On failure bankOpen stays true, so the next begin or build tries the same bank again.
    if (vkCreateDescriptorSetLayout(vkDevice, &layoutInfo, nullptr, &layout) != VK_SUCCESS)
        return KAVO_FAILED;
    bank.descriptorSetLayout = DescriptorSetLayoutHandle(vkDevice, layout);
    bankOpen = false;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderSignatureBuilder::beginShaderSignatureBindingBank(uint32_t maxBindings)
{
    if (maxBindings == 0)
        return KAVO_INVALID_ARGUMENT;
    // The open bank must be closed before the push below, because closeOpenBank works on
    // banks.back() and would no longer reach it.
    if (const kavo_error_code closed = closeOpenBank(); closed != KAVO_SUCCESS)
        return closed;
    ShaderSignatureElementDescription bank;
    bank.maxBindings = maxBindings;
    banks.push_back(std::move(bank));
    bankOpen = true;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderSignatureBuilder::addShaderSignatureBindingBankElement(kavo_shader_binding_type type,
                                                                               uint32_t bindingPointCount)
{
    if (!bankOpen)
        return KAVO_INVALID_STATE;
    const std::optional<VkDescriptorType> descriptorType = mapShaderBindingType(type);
    if (!descriptorType)
        return KAVO_INVALID_ARGUMENT;
    ShaderSignatureElementDescription& bank = banks.back();
    for (uint32_t added = 0; added < bindingPointCount; ++added) {
        VkDescriptorSetLayoutBinding binding{};
        // Binding numbers run on across calls within a bank: adding 2 elements and then 3 gives
        // bindings 0 and 1, then 2, 3 and 4. A count of 0 adds nothing and succeeds.
        binding.binding = static_cast<uint32_t>(bank.layoutBindings.size());
        binding.descriptorType = *descriptorType;
        binding.descriptorCount = 1;
        binding.stageFlags = signatureStages;
        bank.layoutBindings.push_back(binding);
        // Kept in step with layoutBindings, so elementTypes[i] is the type of binding i.
        bank.elementTypes.push_back(type);
    }
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderSignatureBuilder::addShaderSignatureBindingConstant()
{
    pushConstantBytes += sizeof(uint32_t);
    return KAVO_SUCCESS;
}

kavo_error_code KVkShaderSignatureBuilder::addShaderSignatureBindingElement(kavo_shader_binding_type, uint32_t)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_shader_signature* KVkShaderSignatureBuilder::buildShaderSignature()
{
    // A bank without a set layout would put a null layout into the pipeline layout.
    if (closeOpenBank() != KAVO_SUCCESS)
        return nullptr;
    const KVkDevice& vk = *device.as<KVkDevice>();
    const VkPhysicalDeviceLimits& limits = vk.deviceProperties.limits;
    // The comparison is made on the 64-bit total, so the casts to 32 bits further down lose
    // nothing.
    if (pushConstantBytes > limits.maxPushConstantsSize || banks.size() > limits.maxBoundDescriptorSets)
        return nullptr;

    // A bank's position becomes its set number in the pipeline layout: the first bank begun is set
    // 0.
    std::vector<VkDescriptorSetLayout> setLayouts;
    setLayouts.reserve(banks.size());
    for (const ShaderSignatureElementDescription& bank : banks)
        setLayouts.push_back(bank.descriptorSetLayout.get());
    VkPushConstantRange range{};
    range.stageFlags = signatureStages;
    range.offset = 0;
    range.size = static_cast<uint32_t>(pushConstantBytes);

    VkPipelineLayoutCreateInfo layoutInfo{};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = static_cast<uint32_t>(setLayouts.size());
    layoutInfo.pSetLayouts = setLayouts.empty() ? nullptr : setLayouts.data();
    // Vulkan does not allow a push-constant range of size 0, so without constants no range is
    // passed. Three constants give one range of 12 bytes.
    layoutInfo.pushConstantRangeCount = pushConstantBytes != 0 ? 1 : 0;
    layoutInfo.pPushConstantRanges = pushConstantBytes != 0 ? &range : nullptr;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (vkCreatePipelineLayout(vk.device, &layoutInfo, nullptr, &layout) != VK_SUCCESS)
        return nullptr;
    kavo::ref<kavo::shader_signature> signature =
        KVkShaderSignature::create(device, banks, PipelineLayoutHandle(vk.device, layout));
    if (signature)
        signature.as<KVkShaderSignature>()->pushConstantBytes = static_cast<uint32_t>(pushConstantBytes);
    return signature.detach();
}

} // namespace KavoVulkan
