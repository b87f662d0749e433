// The Vulkan vertex input maps, and lavapipe's support for the attribute formats they give.
#include "lavapipe_instance.hpp"
#include "texture_formats.hpp"
#include "vertex_layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

namespace {

// Picks the format numbers for which the attribute map must answer VK_FORMAT_UNDEFINED whatever
// the texture map says. Numbers in neither group return false, and the caller then expects the
// texture map's own answer.
bool noVertexForm(kavo_texture_format format)
{
    const bool depthStencil = (format >= 19 && format <= 22) || format == 40 || (format >= 44 && format <= 47) ||
                              format == 55;
    const bool blockCompressed = format >= 70 && format <= 84;
    return depthStencil || blockCompressed;
}

TEST(VkVertexLayoutMaps, AttributeFormats)
{
    // The counter starts below zero to try a number under the range, so it relies on
    // kavo_texture_format being signed.
    for (kavo_texture_format format = -1; format <= 260; ++format) {
        SCOPED_TRACE(format);
        // The expected value comes from the texture map, so a format added there must also reach
        // the attribute map or be excluded in noVertexForm.
        const VkFormat expected = noVertexForm(format) ? VK_FORMAT_UNDEFINED : KavoVulkan::mapTextureFormat(format);
        EXPECT_EQ(KavoVulkan::mapVertexFormat(format), expected);
    }
    // The texture map's reading of the packed and blue-first formats holds for attributes too.
    EXPECT_EQ(KavoVulkan::mapVertexFormat(6), VK_FORMAT_R32G32B32_SFLOAT);
    // Fixed answers, because the loop compares two maps and would miss a mistake that both share.
    EXPECT_EQ(KavoVulkan::mapVertexFormat(28), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(KavoVulkan::mapVertexFormat(88), VK_FORMAT_B8G8R8A8_UNORM);
}

TEST(VkVertexLayoutMaps, InputRates)
{
    EXPECT_EQ(KavoVulkan::mapVertexInputRate(0), VK_VERTEX_INPUT_RATE_VERTEX);
    // Any divisor but 0 means per-instance reading; the largest value shows that none is taken for
    // a negative number.
    for (uint32_t divisor : {1u, 3u, std::numeric_limits<uint32_t>::max()})
        EXPECT_EQ(KavoVulkan::mapVertexInputRate(divisor), VK_VERTEX_INPUT_RATE_INSTANCE) << divisor;
}

// What lavapipe reads from vertex buffers: every attribute format the map gives but these.
constexpr kavo_texture_format formatsWithoutVertexReads[] = {29, 91, 93}; // the sRGB ones

TEST(VkVertexLayoutMaps, LavapipeReadsTheAttributeFormats)
{
    KavoVulkanTest::LavapipeInstance instance;
    ASSERT_NE(instance.physicalDevice(), VK_NULL_HANDLE) << "no lavapipe device with the validation layer";
    for (kavo_texture_format format = 0; format <= 100; ++format) {
        const VkFormat vulkanFormat = KavoVulkan::mapVertexFormat(format);
        if (vulkanFormat == VK_FORMAT_UNDEFINED)
            continue;
        SCOPED_TRACE("format " + std::to_string(format));
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(instance.physicalDevice(), vulkanFormat, &properties);
        const bool listed = std::find(std::begin(formatsWithoutVertexReads), std::end(formatsWithoutVertexReads),
                                      format) != std::end(formatsWithoutVertexReads);
        // Checked in both directions: 28 must have the vertex buffer bit and 29 must lack it, so a
        // listed format that gains support fails here too.
        EXPECT_EQ((properties.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) != 0, !listed);
    }
    // Messages the validation layer gave during the queries fail the test as well.
    for (const std::string& report : instance.reports())
        ADD_FAILURE() << "validation: " << report;
}

} // namespace
