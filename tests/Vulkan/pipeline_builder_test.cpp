// The Vulkan maps of the render-state enumerations, value by value, the values outside each enumeration
// included.
#include "pipeline_builder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Values that no enumeration here covers: just below zero, well past the longest table, and both
// ends of the type. BlendFactors and expectMap both run through them, so each map must answer with
// its fallback, not index a table unchecked. The colour write mask takes four booleans and has no
// outside values, so its test goes through all sixteen combinations.
constexpr int32_t outside[] = {-1, 1000, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};

TEST(VkPipelineBuilderMaps, BlendFactors)
{
    // One factor has two expected results because the map takes a flag for the alpha half of the
    // blend equation. They differ only for 14 and 15, where the constant colour becomes the
    // constant alpha.
    struct factor_case {
        kavo_blend_factor factor;
        VkBlendFactor color;
        VkBlendFactor alpha;
    };
    // 0, 12 and 13 give zero just as 1 does, and 20 is the first value past the last factor.
    const factor_case cases[] = {
        {0, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {1, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {2, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
        {3, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_SRC_COLOR},
        {4, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR},
        {5, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
        {6, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
        {7, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA},
        {8, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
        {9, VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_DST_COLOR},
        {10, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR},
        {11, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE},
        {12, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {13, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
        {14, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_ALPHA},
        {15, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
        {16, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_SRC1_COLOR},
        {17, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR},
        {18, VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA},
        {19, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
        {20, VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
    };
    for (const factor_case& c : cases) {
        // Names the factor in a failure message, as the two checks below do not print it.
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(KavoVulkan::mapBlendFactor(c.factor, false), c.color);
        EXPECT_EQ(KavoVulkan::mapBlendFactor(c.factor, true), c.alpha);
    }
    for (int32_t value : outside) {
        EXPECT_EQ(KavoVulkan::mapBlendFactor(value, false), VK_BLEND_FACTOR_ZERO) << value;
        EXPECT_EQ(KavoVulkan::mapBlendFactor(value, true), VK_BLEND_FACTOR_ZERO) << value;
    }
}

// A map given as the results of the values 0 to N - 1 and the fallback of every other value.
template <typename Result, size_t N, typename Map>
void expectMap(Map map, const Result (&results)[N], Result fallback)
{
    // The position in the array is the enumeration value, so the order of each table below is part
    // of the test.
    for (size_t value = 0; value < N; ++value)
        EXPECT_EQ(map(static_cast<int32_t>(value)), results[value]) << "value " << value;
    // N comes from the array's length. Six blend operations check 0 to 5 against the table and 6
    // against the fallback, so a new entry moves this boundary by itself.
    EXPECT_EQ(map(static_cast<int32_t>(N)), fallback) << "value " << N;
    for (int32_t value : outside)
        EXPECT_EQ(map(value), fallback) << "value " << value;
}

TEST(VkPipelineBuilderMaps, BlendOperationsStencilOperationsAndFaces)
{
    // Both 0 and 1 give ADD, so an unset operation blends like an explicit add.
    const VkBlendOp blendOperations[] = {VK_BLEND_OP_ADD,
                                         VK_BLEND_OP_ADD,
                                         VK_BLEND_OP_SUBTRACT,
                                         VK_BLEND_OP_REVERSE_SUBTRACT,
                                         VK_BLEND_OP_MIN,
                                         VK_BLEND_OP_MAX};
    expectMap(KavoVulkan::mapBlendOperation, blendOperations, VK_BLEND_OP_ADD);

    const VkStencilOp stencilOperations[] = {
        VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_ZERO,
        VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INVERT,
        VK_STENCIL_OP_INCREMENT_AND_CLAMP, VK_STENCIL_OP_INCREMENT_AND_WRAP,
        VK_STENCIL_OP_DECREMENT_AND_CLAMP, VK_STENCIL_OP_DECREMENT_AND_WRAP,
    };
    expectMap(KavoVulkan::mapStencilOperation, stencilOperations, VK_STENCIL_OP_KEEP);

    const VkCullModeFlags cullModes[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT,
                                         VK_CULL_MODE_FRONT_AND_BACK};
    // The cast is needed because the result type is deduced from the array and from the fallback.
    // The bare enumerator has another type than VkCullModeFlags, and the two deductions would
    // conflict.
    expectMap(KavoVulkan::mapCullMode, cullModes, static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE));

    const VkFrontFace frontFaces[] = {VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FRONT_FACE_CLOCKWISE};
    expectMap(KavoVulkan::mapFrontFace, frontFaces, VK_FRONT_FACE_COUNTER_CLOCKWISE);

    const VkPolygonMode polygonModes[] = {VK_POLYGON_MODE_FILL, VK_POLYGON_MODE_LINE, VK_POLYGON_MODE_POINT};
    expectMap(KavoVulkan::mapPolygonMode, polygonModes, VK_POLYGON_MODE_FILL);
}

TEST(VkPipelineBuilderMaps, TopologiesAndShaderStages)
{
    // Patches come last, at 9, so 10 is the first value that must fall back to points.
    const VkPrimitiveTopology topologies[] = {
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
        VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
        VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
        VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
        VK_PRIMITIVE_TOPOLOGY_PATCH_LIST,
    };
    expectMap(KavoVulkan::mapPrimitiveTopology, topologies, VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
    // The immediate renderer's own primitives are no topology.
    for (kavo_primitive_type type : {KAVO_TRIANGLE_FAN, KAVO_QUADS, KAVO_POLYGON})
        EXPECT_EQ(KavoVulkan::mapPrimitiveTopology(type), VK_PRIMITIVE_TOPOLOGY_POINT_LIST) << type;

    // Compute is 3 and sits before the tessellation stages, so these values follow neither the
    // order of Vulkan's bits nor that of the pipeline.
    const VkShaderStageFlagBits stages[] = {
        VK_SHADER_STAGE_VERTEX_BIT,  VK_SHADER_STAGE_FRAGMENT_BIT,
        VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
        VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
    };
    expectMap(KavoVulkan::mapShaderStage, stages, VK_SHADER_STAGE_VERTEX_BIT);
}

TEST(VkPipelineBuilderMaps, ColorWriteMasks)
{
    // Vulkan gives red, green, blue and alpha the bits 1, 2, 4 and 8. With the arguments taken
    // from the same bits, the mask must equal the counter: 6 turns on green and blue and gives 2 |
    // 4.
    for (uint32_t bits = 0; bits < 16; ++bits) {
        const VkColorComponentFlags mask =
            KavoVulkan::mapColorWriteMask((bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0);
        EXPECT_EQ(mask, bits);
    }
    // Ties the numbers above to Vulkan's named bits.
    EXPECT_EQ(KavoVulkan::mapColorWriteMask(true, true, true, true),
              static_cast<VkColorComponentFlags>(VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                 VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT));
    // The pipeline builder's example: green and alpha off give 5.
    EXPECT_EQ(KavoVulkan::mapColorWriteMask(true, false, true, false), 5u);
}

} // namespace
