#include "pipeline_builder.hpp"

#include "enumeration_table.hpp"

#include <iterator>

namespace KavoVulkan {

using KavoCommon::mapEnumeration;

namespace {

struct BlendFactorEntry {
    VkBlendFactor color;
    VkBlendFactor alpha;
};

constexpr BlendFactorEntry same(VkBlendFactor factor) { return BlendFactorEntry{factor, factor}; }

// By blend factor, from 0 (no factor) to the inverse second source alpha; 12 and 13 are no factors.
constexpr BlendFactorEntry blendFactors[] = {
    same(VK_BLEND_FACTOR_ZERO),
    same(VK_BLEND_FACTOR_ZERO),
    same(VK_BLEND_FACTOR_ONE),
    same(VK_BLEND_FACTOR_SRC_COLOR),
    same(VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR),
    same(VK_BLEND_FACTOR_SRC_ALPHA),
    same(VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA),
    same(VK_BLEND_FACTOR_DST_ALPHA),
    same(VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA),
    same(VK_BLEND_FACTOR_DST_COLOR),
    same(VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR),
    same(VK_BLEND_FACTOR_SRC_ALPHA_SATURATE),
    same(VK_BLEND_FACTOR_ZERO),
    same(VK_BLEND_FACTOR_ZERO),
    {VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_ALPHA},
    {VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
    same(VK_BLEND_FACTOR_SRC1_COLOR),
    same(VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR),
    same(VK_BLEND_FACTOR_SRC1_ALPHA),
    same(VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA),
};

// By blend operation, from 0 (no operation) to maximum.
constexpr VkBlendOp blendOperations[] = {
    VK_BLEND_OP_ADD, VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT, VK_BLEND_OP_MIN,
    VK_BLEND_OP_MAX,
};

// By stencil operation, from keep to decrement and wrap.
constexpr VkStencilOp stencilOperations[] = {
    VK_STENCIL_OP_KEEP,
    VK_STENCIL_OP_ZERO,
    VK_STENCIL_OP_REPLACE,
    VK_STENCIL_OP_INVERT,
    VK_STENCIL_OP_INCREMENT_AND_CLAMP,
    VK_STENCIL_OP_INCREMENT_AND_WRAP,
    VK_STENCIL_OP_DECREMENT_AND_CLAMP,
    VK_STENCIL_OP_DECREMENT_AND_WRAP,
};

// By cull mode: none, front, back, front and back.
constexpr VkCullModeFlags cullModes[] = {
    VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_AND_BACK,
};

// By front face: counter-clockwise, clockwise.
constexpr VkFrontFace frontFaces[] = {VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FRONT_FACE_CLOCKWISE};

// By polygon mode: fill, line, point.
constexpr VkPolygonMode polygonModes[] = {VK_POLYGON_MODE_FILL, VK_POLYGON_MODE_LINE, VK_POLYGON_MODE_POINT};

// By primitive type, from points to patches.
constexpr VkPrimitiveTopology topologies[] = {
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

// By shader stage: vertex, fragment, geometry, compute, tessellation control and evaluation.
constexpr VkShaderStageFlagBits shaderStages[] = {
    VK_SHADER_STAGE_VERTEX_BIT,
    VK_SHADER_STAGE_FRAGMENT_BIT,
    VK_SHADER_STAGE_GEOMETRY_BIT,
    VK_SHADER_STAGE_COMPUTE_BIT,
    VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
    VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
};

// By channel: red, green, blue, alpha.
constexpr VkColorComponentFlagBits colorChannels[] = {
    VK_COLOR_COMPONENT_R_BIT, VK_COLOR_COMPONENT_G_BIT, VK_COLOR_COMPONENT_B_BIT, VK_COLOR_COMPONENT_A_BIT,
};

} // namespace

VkBlendFactor mapBlendFactor(kavo_blend_factor factor, bool alphaVariant)
{
    const BlendFactorEntry entry = mapEnumeration(blendFactors, factor, same(VK_BLEND_FACTOR_ZERO));
    return alphaVariant ? entry.alpha : entry.color;
}

VkBlendOp mapBlendOperation(kavo_blend_op operation)
{
    return mapEnumeration(blendOperations, operation, VK_BLEND_OP_ADD);
}

VkStencilOp mapStencilOperation(kavo_stencil_op operation)
{
    return mapEnumeration(stencilOperations, operation, VK_STENCIL_OP_KEEP);
}

VkCullModeFlags mapCullMode(kavo_cull_mode mode)
{
    return mapEnumeration(cullModes, mode, static_cast<VkCullModeFlags>(VK_CULL_MODE_NONE));
}

VkFrontFace mapFrontFace(kavo_front_face face)
{
    return mapEnumeration(frontFaces, face, VK_FRONT_FACE_COUNTER_CLOCKWISE);
}

VkPolygonMode mapPolygonMode(kavo_polygon_mode mode)
{
    return mapEnumeration(polygonModes, mode, VK_POLYGON_MODE_FILL);
}

VkPrimitiveTopology mapPrimitiveTopology(kavo_primitive_type type)
{
    return mapEnumeration(topologies, type, VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
}

VkShaderStageFlagBits mapShaderStage(kavo_shader_stage stage)
{
    return mapEnumeration(shaderStages, stage, VK_SHADER_STAGE_VERTEX_BIT);
}

VkColorComponentFlags mapColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    const bool enabled[] = {red, green, blue, alpha};
    VkColorComponentFlags mask = 0;
    for (size_t channel = 0; channel < std::size(colorChannels); ++channel) {
        if (enabled[channel])
            mask |= colorChannels[channel];
    }
    return mask;
}

} // namespace KavoVulkan
