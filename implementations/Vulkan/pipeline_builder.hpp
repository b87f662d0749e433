// The Vulkan maps of the render-state enumerations that graphics pipelines are built from. Depth and
// stencil comparisons use the samplers' compare-function map (sampler.hpp).
#pragma once

#include "kavo.h"

#include <vulkan/vulkan.h>

namespace KavoVulkan {

// Blend factors are numbered like Direct3D 11's. The constant factor and its inverse read the constant's
// colour for colour factors and its alpha for alpha factors; every value outside the enumeration is
// zero.
VkBlendFactor mapBlendFactor(kavo_blend_factor factor, bool alphaVariant);
// Subtract, reverse subtract, minimum and maximum; add for KAVO_BLENDING_OPERATION_ADD and every other
// value.
VkBlendOp mapBlendOperation(kavo_blend_op operation);
// Zero, replace, invert, the clamped and wrapping increments and decrements; keep for
// KAVO_STENCIL_OPERATION_KEEP and every other value.
VkStencilOp mapStencilOperation(kavo_stencil_op operation);
// Front, back, both; none for KAVO_CULL_MODE_NONE and every other value.
VkCullModeFlags mapCullMode(kavo_cull_mode mode);
// Clockwise; counter-clockwise for KAVO_COUNTER_CLOCKWISE and every other value.
VkFrontFace mapFrontFace(kavo_front_face face);
// Lines, points; fill for KAVO_POLYGON_MODE_FILL and every other value.
VkPolygonMode mapPolygonMode(kavo_polygon_mode mode);
// The lists, strips and their adjacency forms, and patches; a point list for KAVO_POINTS and every
// other value (the immediate renderer's own primitives never reach a pipeline).
VkPrimitiveTopology mapPrimitiveTopology(kavo_primitive_type type);
// The stage bit of a shader stage; vertex for KAVO_VERTEX_SHADER and every other value (callers refuse
// KAVO_SHADER_STAGE_COUNT before mapping).
VkShaderStageFlagBits mapShaderStage(kavo_shader_stage stage);
// The colour write mask of the four channel switches.
VkColorComponentFlags mapColorWriteMask(bool red, bool green, bool blue, bool alpha);

} // namespace KavoVulkan
