// Shader signatures: a VkPipelineLayout whose set i is the descriptor-set layout of bank i, with one
// descriptor pool per bank sized for the resource bindings the bank may make, and one push-constant
// range for the binding constants.
#pragma once

#include "device.hpp"
#include "device_handle.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace KavoVulkan {

struct PlaceholderDescriptors;

// The stages every descriptor and the push-constant range of a signature reach (all of them); command
// lists push constants for exactly these.
constexpr VkShaderStageFlags signatureStages = 0x7FFFFFFF;

// The descriptor type of a binding type; none outside 0 to 6.
std::optional<VkDescriptorType> mapShaderBindingType(kavo_shader_binding_type type);

// One bank: one descriptor-set layout, binding n being its n-th element.
struct ShaderSignatureElementDescription {
    uint32_t maxBindings = 0;   // resource bindings that the bank's pool serves over its whole life
    DescriptorSetLayoutHandle descriptorSetLayout;   // empty until the bank is closed
    std::vector<kavo_shader_binding_type> elementTypes;
    std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
};

// The pool sizes of a bank, in ascending descriptor-type order: per type, its elements times the bank's
// maximum bindings. Empty (and false) when a count does not fit in 32 bits.
bool bankPoolSizes(const ShaderSignatureElementDescription& bank, std::vector<VkDescriptorPoolSize>& sizes);

struct EntryPointResources;

class KVkShaderSignature : public kavo::shader_signature {
public:
    KVkShaderSignature(kavo::ref<kavo::device> owner, PipelineLayoutHandle layout);
    ~KVkShaderSignature() override;

    // A signature over the pipeline layout that takes the banks (left empty in the vector) and makes
    // their pools; empty when a pool cannot be made, the banks then left where they were.
    static kavo::ref<kavo::shader_signature> create(const kavo::ref<kavo::device>& device,
                                                    std::vector<ShaderSignatureElementDescription>& banks,
                                                    PipelineLayoutHandle layout);

    // A binding of one descriptor set from the bank's pool; null for a bank that does not exist, and,
    // with "Failed to allocate descriptor set for <bank>" on the standard output, once the bank has
    // served its maximum bindings (sets are never given back), Vulkan cannot allocate, or the
    // placeholders that the binding's elements name until they are bound cannot be made.
    kavo_shader_resource_binding* createShaderResourceBinding(uint32_t bank) override;

    VkPipelineLayout layout() const { return pipelineLayout.get(); }
    // The bytes of the push-constant range (offset 0, 4 per binding constant); 0 without constants.
    uint32_t pushConstantSize() const { return pushConstantBytes; }

    kavo::ref<kavo::device> device;
    // What every element names until it is bound; made with the first resource binding, it goes after
    // the pools and so after every descriptor set that names it.
    std::unique_ptr<PlaceholderDescriptors> placeholders;
    // Members go in reverse order: the pipeline layout, then every pool, then the banks' set layouts.
    std::vector<ShaderSignatureElementDescription> banks;
    std::vector<DescriptorPoolHandle> descriptorPools;
    std::vector<uint32_t> allocatedSets;   // per bank
    uint32_t pushConstantBytes = 0;
    PipelineLayoutHandle pipelineLayout;
};

// Whether a pipeline layout made from the signature (an empty layout for null) holds everything the
// entry point uses: a binding of the same descriptor type and enough descriptors at each set and
// binding, and push constants up to the block's end. Vulkan leaves pipelines whose layout lacks any of
// these undefined (drivers crash building them), so builders refuse them. Null resources (no such
// entry point) never fit.
bool fitsSignature(const EntryPointResources* resources, const KVkShaderSignature* signature);

} // namespace KavoVulkan
