/*
 * Turns a signature's banks into Vulkan descriptor pools and hands out descriptor sets from them.
 * Creation sizes and makes one pool per bank, and only then moves the banks into the new
 * signature, so banks, pools and set counters share one index. Each later request for a resource
 * binding draws one set from its bank's pool, counts it, and passes it on with the signature's
 * shared placeholders. A separate check compares what an entry point uses with the banks' layouts
 * before a pipeline is built.
 */
#include "shader_signature.hpp"

#include "shader.hpp"
#include "shader_resource_binding.hpp"

#include <array>
#include <cstdio>
#include <limits>

namespace KavoVulkan {

std::optional<VkDescriptorType> mapShaderBindingType(kavo_shader_binding_type type)
{
    switch (type) {
    case KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case KAVO_SHADER_BINDING_TYPE_STORAGE_TEXEL_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case KAVO_SHADER_BINDING_TYPE_SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    }
    // Reached for a value that matches no enumerator, such as an integer cast to the type.
    return std::nullopt;
}

bool bankPoolSizes(const ShaderSignatureElementDescription& bank, std::vector<VkDescriptorPoolSize>& sizes)
{
    // The eleven core descriptor types, VK_DESCRIPTOR_TYPE_SAMPLER (0) to INPUT_ATTACHMENT (10).
    std::array<uint64_t, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT + 1> counts{};
    // The type indexes the array directly, so it must be at most 10; all results of
    // mapShaderBindingType are.
    for (const VkDescriptorSetLayoutBinding& binding : bank.layoutBindings)
        ++counts[static_cast<size_t>(binding.descriptorType)];
    sizes.clear();
    for (size_t type = 0; type < counts.size(); ++type) {
        if (counts[type] == 0)
            continue;
        // Multiplied in 64 bits so that the check below sees the true product: 3 uniform buffers
        // at 100 bindings give 300, while 2 at 3,000,000,000 give 6,000,000,000, which is refused
        // rather than wrapped.
        const uint64_t descriptors = counts[type] * bank.maxBindings;
        if (descriptors > std::numeric_limits<uint32_t>::max()) {
            sizes.clear();
            return false;
        }
        sizes.push_back({static_cast<VkDescriptorType>(type), static_cast<uint32_t>(descriptors)});
    }
    return true;
}

// Leaves banks, pools and counters empty; create fills them.
KVkShaderSignature::KVkShaderSignature(kavo::ref<kavo::device> owner, PipelineLayoutHandle layout)
    : device(std::move(owner)), pipelineLayout(std::move(layout))
{
}

// Defined here because the header only declares PlaceholderDescriptors, and the unique_ptr needs
// the complete type to delete it.
KVkShaderSignature::~KVkShaderSignature() = default;

kavo::ref<kavo::shader_signature> KVkShaderSignature::create(const kavo::ref<kavo::device>& device,
                                                             std::vector<ShaderSignatureElementDescription>& banks,
                                                             PipelineLayoutHandle layout)
{
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    std::vector<DescriptorPoolHandle> pools;
    pools.reserve(banks.size());
    std::vector<VkDescriptorPoolSize> sizes;
    for (const ShaderSignatureElementDescription& bank : banks) {
        // A return from this loop destroys the pools made so far through their handles, and the
        // caller's banks are still untouched.
        if (!bankPoolSizes(bank, sizes))
            return {};
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
        poolInfo.maxSets = bank.maxBindings;
        poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
        poolInfo.pPoolSizes = sizes.empty() ? nullptr : sizes.data();
        VkDescriptorPool pool = VK_NULL_HANDLE;
        if (vkCreateDescriptorPool(vkDevice, &poolInfo, nullptr, &pool) != VK_SUCCESS)
            return {};
        pools.emplace_back(vkDevice, pool);
    }
    kavo::ref<kavo::shader_signature> signature = kavo::newObject<KVkShaderSignature>(device, std::move(layout));
    auto* made = signature.as<KVkShaderSignature>();
    made->banks = std::move(banks);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    banks.clear();
    made->descriptorPools = std::move(pools);
    made->allocatedSets.assign(made->banks.size(), 0);
    return signature;
}

kavo_shader_resource_binding* KVkShaderSignature::createShaderResourceBinding(uint32_t bank)
{
    if (bank >= descriptorPools.size())
        return nullptr;
    ShaderSignatureElementDescription& description = banks[bank];
    // Made for all banks at once, not just this one. After a failure the pointer stays empty, so
    // the next call tries again.
    if (!placeholders)
        placeholders = PlaceholderDescriptors::create(device, banks);
    // Sets are never given back to the pool, so a bank that has served its maximum is exhausted; asking
    // Vulkan for more would only be refused.
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (placeholders && allocatedSets[bank] < description.maxBindings) {
        VkDescriptorSetAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        allocateInfo.descriptorPool = descriptorPools[bank].get();
        allocateInfo.descriptorSetCount = 1;
        const VkDescriptorSetLayout layout = description.descriptorSetLayout.get();
        allocateInfo.pSetLayouts = &layout;
        if (vkAllocateDescriptorSets(device.as<KVkDevice>()->device, &allocateInfo, &set) != VK_SUCCESS)
            set = VK_NULL_HANDLE;
    }
    // An exhausted bank, missing placeholders and a refused allocation all end here; past this
    // point placeholders is known to be set.
    if (set == VK_NULL_HANDLE) {
        std::printf("Failed to allocate descriptor set for %d\n", static_cast<int>(bank));
        std::fflush(stdout);
        return nullptr;
    }
    // Counted only after success, so a failed attempt uses up none of the bank's maximum.
    ++allocatedSets[bank];
    // The binding keeps a pointer into banks, so that vector must not be resized or reordered once
    // bindings exist.
    return KVkShaderResourceBinding::create(device, selfReference<kavo::shader_signature>(), bank, set, &description,
                                            *placeholders)
        .detach();
}

bool fitsSignature(const EntryPointResources* resources, const KVkShaderSignature* signature)
{
    if (!resources)
        return false;
    // A null signature offers no constants and no sets, so it fits only an entry point that uses
    // neither.
    const uint32_t pushConstantBytes = signature ? signature->pushConstantSize() : 0;
    if (resources->pushConstantBytes > pushConstantBytes)
        return false;
    for (const ShaderDescriptorUse& use : resources->descriptors) {
        if (!signature || use.set >= signature->banks.size())
            return false;
        const std::vector<VkDescriptorSetLayoutBinding>& bindings = signature->banks[use.set].layoutBindings;
        if (use.binding >= bindings.size())
            return false;
        // The binding number is used as a position, which relies on layoutBindings being stored in
        // binding order without gaps.
        const VkDescriptorSetLayoutBinding& binding = bindings[use.binding];
        // A larger array in the layout is fine: a use of 2 fits a descriptorCount of 4, but a use
        // of 4 does not fit 2.
        if (binding.descriptorType != use.type || use.count == 0 || binding.descriptorCount < use.count)
            return false;
    }
    return true;
}

} // namespace KavoVulkan
