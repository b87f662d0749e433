// The Vulkan sampler maps: filters, address modes and comparisons of a kavo_sampler_description, and the
// VkSamplerCreateInfo a description gives within a device's limits. The compare-function map also
// serves the pipelines' depth and stencil tests.
#pragma once

#include "kavo_interfaces.hpp"

#include <vulkan/vulkan.h>

namespace KavoVulkan {

// Filters are numbered like Direct3D 11's; each map gives linear for the filters that filter linearly
// in its direction (85, anisotropic, is linear in all three) and nearest for every other value.
VkFilter mapMagnificationFilter(kavo_sampler_filter filter);
VkFilter mapMinificationFilter(kavo_sampler_filter filter);
VkSamplerMipmapMode mapMipmapMode(kavo_sampler_filter filter);

// Mirror, clamp, border and mirror once; wrap and every other value repeat.
VkSamplerAddressMode mapSamplerAddressMode(kavo_address_mode mode);

// Never, less, less or equal, equal, not equal, greater, greater or equal; always for KAVO_ALWAYS and
// every value outside the enumeration.
VkCompareOp mapCompareFunction(kavo_compare_op function);

// What the device allows a sampler, as enabled when it was opened.
struct SamplerLimits {
    bool anisotropy = false;         // the samplerAnisotropy feature
    float maxAnisotropy = 1.0f;      // maxSamplerAnisotropy
    float maxLodBias = 0.0f;         // maxSamplerLodBias
    bool mirrorClampToEdge = false;  // VK_KHR_sampler_mirror_clamp_to_edge
};

// The create info of a sampler for the description. Anisotropic filtering (filter 85) gets the
// description's anisotropy clamped to [1, maxAnisotropy], or none without the feature; the LOD bias is
// clamped to the device's range; the border is transparent black whatever colour the description
// holds. False, with the record untouched, when the device cannot sample as described: a maximum LOD
// below the minimum, mirror-once addressing without the extension, or a LOD, bias or (anisotropic)
// anisotropy that is not a number.
bool makeSamplerCreateInfo(const kavo_sampler_description& description, const SamplerLimits& limits,
                           VkSamplerCreateInfo& info);

// A Vulkan sampler: one VkSampler made from a description, destroyed with the object.
class KVkSampler : public kavo::sampler {
public:
    // Empty for a null description, one the device cannot sample as described (see
    // makeSamplerCreateInfo), or when Vulkan makes no sampler.
    static kavo::ref<kavo::sampler> create(const kavo::ref<kavo::device>& device,
                                           const kavo_sampler_description* description);

    KVkSampler(kavo::ref<kavo::device> owner, VkSampler samplerHandle);
    ~KVkSampler() override;

    kavo::ref<kavo::device> device;
    VkSampler handle;
};

} // namespace KavoVulkan
