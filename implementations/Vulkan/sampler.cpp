/*
 * Turns a sampler description into a VkSampler in two steps. A translation maps filter, address
 * modes and comparison through constant tables and fits the numbers into the device's limits; a
 * creation step collects those limits from the opened device and calls Vulkan. The translation
 * itself makes no Vulkan call, as the limits come in as a plain record, and a description it
 * refuses does not reach vkCreateSampler. The resulting object owns the handle and holds a
 * reference to the device, which it needs again to destroy the sampler.
 */
#include "sampler.hpp"

#include "device.hpp"
#include "enumeration_table.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace KavoVulkan {

using KavoCommon::mapEnumeration;

namespace {

// The named filters that are linear in each direction. Values that are no filter (comparison filters
// included) filter nearest everywhere, whatever their bits say.
constexpr kavo_sampler_filter linearMagnification[] = {
    KAVO_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT, KAVO_FILTER_MIN_POINT_MAG_MIP_LINEAR,
    KAVO_FILTER_MIN_MAG_LINEAR_MIP_POINT, KAVO_FILTER_MIN_MAG_MIP_LINEAR, KAVO_FILTER_ANISOTROPIC};
constexpr kavo_sampler_filter linearMinification[] = {
    KAVO_FILTER_MIN_LINEAR_MAG_MIP_POINT, KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
    KAVO_FILTER_MIN_MAG_LINEAR_MIP_POINT, KAVO_FILTER_MIN_MAG_MIP_LINEAR, KAVO_FILTER_ANISOTROPIC};
constexpr kavo_sampler_filter linearMipmaps[] = {
    KAVO_FILTER_MIN_MAG_POINT_MIP_LINEAR, KAVO_FILTER_MIN_POINT_MAG_MIP_LINEAR,
    KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR, KAVO_FILTER_MIN_MAG_MIP_LINEAR, KAVO_FILTER_ANISOTROPIC};

template <size_t N> bool contains(const kavo_sampler_filter (&filters)[N], kavo_sampler_filter filter)
{
    return std::find(std::begin(filters), std::end(filters), filter) != std::end(filters);
}

// By address mode, from 0 (no mode, repeats) to mirror once.
constexpr VkSamplerAddressMode addressModes[] = {
    VK_SAMPLER_ADDRESS_MODE_REPEAT,          VK_SAMPLER_ADDRESS_MODE_REPEAT,
    VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
};

// By compare function, from always to greater or equal.
constexpr VkCompareOp compareOps[] = {
    VK_COMPARE_OP_ALWAYS,    VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,    VK_COMPARE_OP_LESS_OR_EQUAL,
    VK_COMPARE_OP_EQUAL,     VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_GREATER_OR_EQUAL,
};

} // namespace

// The three filter maps look the same value up in separate lists, so each direction is decided on
// its own: KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR is not in this list and gives nearest, but
// is linear for minification and mipmaps.
VkFilter mapMagnificationFilter(kavo_sampler_filter filter)
{
    return contains(linearMagnification, filter) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

VkFilter mapMinificationFilter(kavo_sampler_filter filter)
{
    return contains(linearMinification, filter) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

VkSamplerMipmapMode mapMipmapMode(kavo_sampler_filter filter)
{
    return contains(linearMipmaps, filter) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
}

// Mode 4 gives the border clamp, while 6 lies past the table's six entries and falls back to
// repeat.
VkSamplerAddressMode mapSamplerAddressMode(kavo_address_mode mode)
{
    return mapEnumeration(addressModes, mode, VK_SAMPLER_ADDRESS_MODE_REPEAT);
}

VkCompareOp mapCompareFunction(kavo_compare_op function)
{
    return mapEnumeration(compareOps, function, VK_COMPARE_OP_ALWAYS);
}

bool makeSamplerCreateInfo(const kavo_sampler_description& description, const SamplerLimits& limits,
                           VkSamplerCreateInfo& info)
{
    const bool anisotropic = description.filter == KAVO_FILTER_ANISOTROPIC;
    // The LOD test is a negated comparison so that a NaN in either LOD fails too. A NaN bias has
    // to stop here, because the std::min and std::max below would turn it into -maxLodBias. A NaN
    // anisotropy refuses only the anisotropic filter, the one that uses it.
    if (std::isnan(description.mip_lod_bias) || !(description.max_lod >= description.min_lod) ||
        (anisotropic && std::isnan(description.maxanisotropy)))
        return false;
    const VkSamplerAddressMode addressU = mapSamplerAddressMode(description.address_u);
    const VkSamplerAddressMode addressV = mapSamplerAddressMode(description.address_v);
    const VkSamplerAddressMode addressW = mapSamplerAddressMode(description.address_w);
    const bool mirrorOnce = addressU == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE ||
                            addressV == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE ||
                            addressW == VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    // Vulkan allows this mode only with the extension, so one such direction refuses the whole
    // description. This is the last refusal, and the record is first written after it.
    if (mirrorOnce && !limits.mirrorClampToEdge)
        return false;

    info = VkSamplerCreateInfo{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = mapMagnificationFilter(description.filter);
    info.minFilter = mapMinificationFilter(description.filter);
    info.mipmapMode = mapMipmapMode(description.filter);
    info.addressModeU = addressU;
    info.addressModeV = addressV;
    info.addressModeW = addressW;
    // With a limit of 16, a bias of 20 becomes 16 and one of -20 becomes -16.
    info.mipLodBias = std::max(-limits.maxLodBias, std::min(description.mip_lod_bias, limits.maxLodBias));
    info.anisotropyEnable = anisotropic && limits.anisotropy ? VK_TRUE : VK_FALSE;
    // Vulkan ignores maxAnisotropy while anisotropy is disabled, so the raw value may pass
    // through. When enabled with a device limit of 16, a request of 0 becomes 1 and one of 64
    // becomes 16.
    info.maxAnisotropy = info.anisotropyEnable
                             ? std::max(1.0f, std::min(description.maxanisotropy, limits.maxAnisotropy))
                             : description.maxanisotropy;
    info.compareEnable = description.comparison_enabled ? VK_TRUE : VK_FALSE;
    info.compareOp = mapCompareFunction(description.comparison_function);
    info.minLod = description.min_lod;
    info.maxLod = description.max_lod;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.unnormalizedCoordinates = VK_FALSE;
    return true;
}

kavo::ref<kavo::sampler> KVkSampler::create(const kavo::ref<kavo::device>& device,
                                            const kavo_sampler_description* description)
{
    if (!device || !description)
        return {};
    const KVkDevice& vk = *device.as<KVkDevice>();
    SamplerLimits limits;
    limits.anisotropy = vk.deviceFeatures.samplerAnisotropy == VK_TRUE;
    limits.maxAnisotropy = vk.deviceProperties.limits.maxSamplerAnisotropy;
    limits.maxLodBias = vk.deviceProperties.limits.maxSamplerLodBias;
    limits.mirrorClampToEdge = vk.samplerMirrorClampToEdge;
    VkSamplerCreateInfo info{};
    if (!makeSamplerCreateInfo(*description, limits, info))
        return {};
    VkSampler created = VK_NULL_HANDLE;
    if (vkCreateSampler(vk.device, &info, nullptr, &created) != VK_SUCCESS)
        return {};
    return kavo::newObject<KVkSampler>(device, created);
}

KVkSampler::KVkSampler(kavo::ref<kavo::device> owner, VkSampler samplerHandle)
    : device(std::move(owner)), handle(samplerHandle)
{
}

// The body runs before the members are released, so the device reference still holds the device
// the sampler was made from.
KVkSampler::~KVkSampler() { vkDestroySampler(device.as<KVkDevice>()->device, handle, nullptr); }

} // namespace KavoVulkan
