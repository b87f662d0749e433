// The Vulkan sampler maps and the create info a description gives within a device's limits.
#include "sampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Checks the sampler translation without a device. The first two tests run the single maps over
// known and unknown values, and the others call makeSamplerCreateInfo with a description and a set
// of limits. That function either fills a complete create info, clamping anisotropy and bias to
// the limits, or returns false and leaves the record as it was. describe supplies a valid starting
// description, and lavapipeLimits the limits for most cases.
TEST(VkSamplerMaps, Filters)
{
    constexpr VkFilter N = VK_FILTER_NEAREST;
    constexpr VkFilter L = VK_FILTER_LINEAR;
    constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    constexpr VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    struct filter_case {
        kavo_sampler_filter filter;
        VkFilter magnification;
        VkFilter minification;
        VkSamplerMipmapMode mipmaps;
    };
    // In the known values 4 makes magnification linear, 16 minification and 1 the mipmaps: 17 is
    // 16 + 1, so N, L, ML, and 20 is 16 + 4, so L, L, MN. The maps must match whole values, not
    // test bits: 84 contains 16 and 4 and yet gives nearest throughout.
    const filter_case cases[] = {
        {0, N, N, MN},  {1, N, N, ML},  {4, L, N, MN},  {5, L, N, ML},  {16, N, L, MN},
        {17, N, L, ML}, {20, L, L, MN}, {21, L, L, ML}, {85, L, L, ML},
        // Not filters, whatever their bits say: a comparison filter, bit 1, negative values.
        {2, N, N, MN},  {0x80, N, N, MN}, {0x95, N, N, MN}, {-1, N, N, MN}, {84, N, N, MN},
    };
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(KavoVulkan::mapMagnificationFilter(c.filter), c.magnification);
        EXPECT_EQ(KavoVulkan::mapMinificationFilter(c.filter), c.minification);
        EXPECT_EQ(KavoVulkan::mapMipmapMode(c.filter), c.mipmaps);
    }
}

TEST(VkSamplerMaps, AddressModesAndComparisons)
{
    // Values outside the known range fall back to REPEAT, as 0 does.
    const VkSamplerAddressMode modes[] = {
        VK_SAMPLER_ADDRESS_MODE_REPEAT,          VK_SAMPLER_ADDRESS_MODE_REPEAT, // -1, 0
        VK_SAMPLER_ADDRESS_MODE_REPEAT,          VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,   VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
        VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE,
        VK_SAMPLER_ADDRESS_MODE_REPEAT, // 6
    };
    // The tables start at -1, hence the + 1: mode 5 reads modes[6], the mirror clamp.
    for (kavo_address_mode mode = -1; mode <= 6; ++mode)
        EXPECT_EQ(KavoVulkan::mapSamplerAddressMode(mode), modes[mode + 1]) << mode;

    // The order differs from VkCompareOp's own, where EQUAL comes before LESS_OR_EQUAL, so a plain
    // cast would not do. 0 and unknown values give ALWAYS, which lets every comparison pass.
    const VkCompareOp comparisons[] = {
        VK_COMPARE_OP_ALWAYS, // -1
        VK_COMPARE_OP_ALWAYS, VK_COMPARE_OP_NEVER,     VK_COMPARE_OP_LESS,    VK_COMPARE_OP_LESS_OR_EQUAL,
        VK_COMPARE_OP_EQUAL,  VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_GREATER_OR_EQUAL,
        VK_COMPARE_OP_ALWAYS, // 8
    };
    for (kavo_compare_op function = -1; function <= 8; ++function)
        EXPECT_EQ(KavoVulkan::mapCompareFunction(function), comparisons[function + 1]) << function;
}

// Each axis gets a different address mode, so axes mixed up in the create info would be noticed.
kavo_sampler_description describe(kavo_sampler_filter filter, float anisotropy = 1.0f)
{
    kavo_sampler_description description{};
    description.filter = filter;
    description.address_u = KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    description.address_v = KAVO_TEXTURE_ADDRESS_MODE_CLAMP;
    description.address_w = KAVO_TEXTURE_ADDRESS_MODE_BORDER;
    description.maxanisotropy = anisotropy;
    description.min_lod = 0.0f;
    description.max_lod = 1000.0f;
    description.border_color = {1.0f, 1.0f, 1.0f, 1.0f};
    return description;
}

// In order: whether anisotropy is available, its maximum, the largest LOD bias in either
// direction, and whether mirror once is available.
constexpr KavoVulkan::SamplerLimits lavapipeLimits{true, 16.0f, 16.0f, true};

TEST(VkSamplerCreateInfo, FromTheDescription)
{
    kavo_sampler_description description = describe(KAVO_FILTER_MIN_MAG_LINEAR_MIP_POINT, 4.0f);
    // Within the limit of 16 either way, so it must arrive unchanged.
    description.mip_lod_bias = -2.5f;
    description.comparison_enabled = 1;
    description.comparison_function = KAVO_LESS_EQUAL;
    description.min_lod = 1.0f;
    description.max_lod = 3.0f;
    VkSamplerCreateInfo info{};
    ASSERT_TRUE(KavoVulkan::makeSamplerCreateInfo(description, lavapipeLimits, info));
    EXPECT_EQ(info.sType, VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    EXPECT_EQ(info.pNext, nullptr);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.minFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.mipLodBias, -2.5f);
    // Anisotropy is enabled by filter 85 alone. The 4.0 is still copied below, which does no harm
    // because Vulkan ignores maxAnisotropy while the feature is off.
    EXPECT_EQ(info.anisotropyEnable, VK_FALSE);
    EXPECT_EQ(info.maxAnisotropy, 4.0f);
    EXPECT_EQ(info.compareEnable, VK_TRUE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(info.minLod, 1.0f);
    EXPECT_EQ(info.maxLod, 3.0f);
    // Transparent black, whatever border the description holds.
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
    EXPECT_EQ(info.unnormalizedCoordinates, VK_FALSE);

    // The same info is filled a second time, so compareEnable has to be written back to false. The
    // operation is mapped as before, although Vulkan ignores it now.
    description.comparison_enabled = 0;
    ASSERT_TRUE(KavoVulkan::makeSamplerCreateInfo(description, lavapipeLimits, info));
    EXPECT_EQ(info.compareEnable, VK_FALSE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
}

TEST(VkSamplerCreateInfo, AnisotropyAndLodBiasWithinTheDeviceLimits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Low limits that differ from lavapipe's: a row that expects a bias of -2 shows that the
    // limits passed in are used.
    constexpr KavoVulkan::SamplerLimits withoutAnisotropy{false, 1.0f, 2.0f, false};
    struct limit_case {
        const char* name;
        kavo_sampler_filter filter;
        float anisotropy;
        float bias;
        KavoVulkan::SamplerLimits limits;
        VkBool32 anisotropyEnable;
        float maxAnisotropy;
        float mipLodBias;
    };
    // When anisotropy is enabled it is clamped to between 1 and the limit: 32 becomes 16 and 0
    // becomes 1. When it stays off the value passes through unclamped, so 32 remains 32 even where
    // the limit is 1. The bias is clamped for every filter, from -20 to -16 for instance.
    const limit_case cases[] = {
        {"anisotropic within the limit", 85, 8.0f, 0.0f, lavapipeLimits, VK_TRUE, 8.0f, 0.0f},
        {"anisotropy 32 clamped to 16", 85, 32.0f, 0.0f, lavapipeLimits, VK_TRUE, 16.0f, 0.0f},
        {"anisotropy below 1 raised to 1", 85, 0.0f, 0.0f, lavapipeLimits, VK_TRUE, 1.0f, 0.0f},
        {"infinite anisotropy", 85, infinity, 0.0f, lavapipeLimits, VK_TRUE, 16.0f, 0.0f},
        {"no anisotropy without the feature", 85, 32.0f, 0.0f, withoutAnisotropy, VK_FALSE, 32.0f, 0.0f},
        {"a linear filter keeps its anisotropy off", 21, 32.0f, 0.0f, lavapipeLimits, VK_FALSE, 32.0f, 0.0f},
        {"a not-a-number anisotropy is not read without 85", 21, nan, 0.0f, lavapipeLimits, VK_FALSE, nan, 0.0f},
        {"bias clamped up", 0, 1.0f, -20.0f, lavapipeLimits, VK_FALSE, 1.0f, -16.0f},
        {"bias clamped down", 0, 1.0f, 20.0f, lavapipeLimits, VK_FALSE, 1.0f, 16.0f},
        {"infinite bias", 0, 1.0f, -infinity, withoutAnisotropy, VK_FALSE, 1.0f, -2.0f},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.name);
        kavo_sampler_description description = describe(c.filter, c.anisotropy);
        description.mip_lod_bias = c.bias;
        VkSamplerCreateInfo info{};
        ASSERT_TRUE(KavoVulkan::makeSamplerCreateInfo(description, c.limits, info));
        EXPECT_EQ(info.anisotropyEnable, c.anisotropyEnable);
        // A NaN is not equal to itself, so EXPECT_EQ would fail on the very value expected.
        if (std::isnan(c.maxAnisotropy))
            EXPECT_TRUE(std::isnan(info.maxAnisotropy));
        else
            EXPECT_EQ(info.maxAnisotropy, c.maxAnisotropy);
        EXPECT_EQ(info.mipLodBias, c.mipLodBias);
    }
}

TEST(VkSamplerCreateInfo, DescriptionsTheDeviceCannotSample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr KavoVulkan::SamplerLimits withoutMirrorOnce{true, 16.0f, 16.0f, false};
    struct refused_case {
        const char* name;
        kavo_sampler_description description;
        KavoVulkan::SamplerLimits limits;
    };
    kavo_sampler_description reversed = describe(0);
    reversed.min_lod = 4.0f;
    reversed.max_lod = 3.0f;
    // Mirror once on a single axis is enough for a refusal, so u and w are tried separately, the
    // other axes keeping allowed modes.
    kavo_sampler_description mirrorOnceU = describe(0);
    mirrorOnceU.address_u = KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
    kavo_sampler_description mirrorOnceW = describe(0);
    mirrorOnceW.address_w = KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
    // Every ordered comparison with a NaN is false, so a test for max below min would let it
    // through. The NaN rows need a check of their own.
    kavo_sampler_description nanBias = describe(0);
    nanBias.mip_lod_bias = nan;
    kavo_sampler_description nanMinLod = describe(0);
    nanMinLod.min_lod = nan;
    kavo_sampler_description nanMaxLod = describe(0);
    nanMaxLod.max_lod = nan;
    // The last row is refused because filter 85 reads the anisotropy. With filter 21 the test
    // above accepts the same NaN.
    const refused_case cases[] = {
        {"max LOD below min LOD", reversed, lavapipeLimits},
        {"mirror once without the extension, u", mirrorOnceU, withoutMirrorOnce},
        {"mirror once without the extension, w", mirrorOnceW, withoutMirrorOnce},
        {"bias not a number", nanBias, lavapipeLimits},
        {"min LOD not a number", nanMinLod, lavapipeLimits},
        {"max LOD not a number", nanMaxLod, lavapipeLimits},
        {"anisotropy not a number", describe(85, nan), lavapipeLimits},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        VkSamplerCreateInfo info{};
        // A marker that none of the descriptions holds: theirs are 1000, 3 and NaN. Any write to
        // maxLod before the refusal would replace it.
        info.maxLod = 77.0f;
        EXPECT_FALSE(KavoVulkan::makeSamplerCreateInfo(c.description, c.limits, info));
        EXPECT_EQ(info.maxLod, 77.0f) << "the record stays untouched";
    }

    // Equal LODs are a range; mirror once with the extension is its own mode.
    kavo_sampler_description equal = describe(0);
    equal.min_lod = equal.max_lod = 2.0f;
    VkSamplerCreateInfo info{};
    EXPECT_TRUE(KavoVulkan::makeSamplerCreateInfo(equal, lavapipeLimits, info));
    // The description refused above, now with limits that allow mirror once, so the limit alone
    // decided.
    ASSERT_TRUE(KavoVulkan::makeSamplerCreateInfo(mirrorOnceW, lavapipeLimits, info));
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
}

} // namespace
