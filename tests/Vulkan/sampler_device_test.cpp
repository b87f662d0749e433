// Vulkan samplers made on lavapipe: every filter, address mode and comparison gives a sampler the layer
// accepts, anisotropy beyond the device's limit is clamped, and what the device cannot sample gives none.
#include "sampler.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkSampler;

// Makes real samplers from descriptions that start as describeSampler's plain linear, wrapping one
// and differ in a few fields. The first test collects variations in one vector and creates them in
// a single loop, the second expects null for the refused ones. Refusal of mirror once hangs on a
// flag of the device object, which that test switches off and on again.
kavo_sampler_description describeSampler()
{
    kavo_sampler_description description{};
    description.filter = KAVO_FILTER_MIN_MAG_MIP_LINEAR;
    description.address_u = description.address_v = description.address_w = KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    description.maxanisotropy = 1.0f;
    description.min_lod = 0.0f;
    description.max_lod = 1000.0f;
    return description;
}

class VulkanSampler : public VulkanDeviceTest {
protected:
    owned<kavo::sampler> create(const kavo_sampler_description& description)
    {
        return adopt<kavo::sampler>(kavoCreateSampler(device.handle(), &description));
    }
};

TEST_F(VulkanSampler, EveryDescriptionTheDeviceCanSample)
{
    // Address mode 5 in the loop below needs this.
    EXPECT_TRUE(vk().samplerMirrorClampToEdge);
    std::vector<kavo_sampler_description> descriptions;
    // 2 and 0x80 are not known filters; they still give a sampler.
    for (kavo_sampler_filter filter : {0, 1, 4, 21, 85, 2, 0x80}) {
        kavo_sampler_description description = describeSampler();
        description.filter = filter;
        // Beyond lavapipe's 16: clamped for the anisotropic filter, not read by the others.
        description.maxanisotropy = 32.0f;
        descriptions.push_back(description);
    }
    // Pairs mode with 5 - mode, so u and w each run through all six modes: 0 with 5, 1 with 4, and
    // so on.
    for (kavo_address_mode mode = 0; mode <= 5; ++mode) {
        kavo_sampler_description description = describeSampler();
        description.address_u = mode;
        description.address_w = 5 - mode;
        description.border_color = {1.0f, 0.5f, 0.25f, 1.0f};
        descriptions.push_back(description);
    }
    for (kavo_compare_op function = 0; function <= 8; ++function) {
        kavo_sampler_description description = describeSampler();
        description.comparison_enabled = 1;
        description.comparison_function = function;
        descriptions.push_back(description);
    }
    kavo_sampler_description biased = describeSampler();
    // Far beyond the device's bias limit: clamped, not refused.
    biased.mip_lod_bias = 1000.0f;
    descriptions.push_back(biased);
    kavo_sampler_description equalLods = describeSampler();
    equalLods.min_lod = equalLods.max_lod = 2.0f;
    descriptions.push_back(equalLods);

    for (size_t i = 0; i < descriptions.size(); ++i) {
        // The index tells the group: 0-6 filters, 7-12 address modes, 13-21 comparisons, 22 the
        // bias, 23 the equal LODs.
        SCOPED_TRACE(i);
        owned<kavo::sampler> sampler = create(descriptions[i]);
        ASSERT_TRUE(sampler);
        EXPECT_NE(sampler.as<KVkSampler>()->handle, VkSampler(VK_NULL_HANDLE));
    }
}

TEST_F(VulkanSampler, WhatTheDeviceCannotSampleGivesNoSampler)
{
    EXPECT_EQ(kavoCreateSampler(device.handle(), nullptr), nullptr);
    kavo_sampler_description reversed = describeSampler();
    reversed.min_lod = 4.0f;
    reversed.max_lod = 2.0f;
    EXPECT_FALSE(create(reversed));

    // Without the mirror-clamp extension, mirror once on any axis gives none.
    kavo_sampler_description mirrorOnce = describeSampler();
    mirrorOnce.address_v = KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
    EXPECT_TRUE(create(mirrorOnce));
    vk().samplerMirrorClampToEdge = false;
    EXPECT_FALSE(create(mirrorOnce));
    // Still accepted with the flag off, so the refusal above came from the address mode.
    EXPECT_TRUE(create(describeSampler()));
    // The checks before this are EXPECT, not ASSERT, so a failed one does not skip the restore.
    vk().samplerMirrorClampToEdge = true;
}

} // namespace
