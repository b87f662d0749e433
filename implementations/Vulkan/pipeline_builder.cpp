/*
 * Collects the fixed state, shaders, vertex input and target formats of a graphics pipeline and
 * turns them into one Vulkan pipeline with its own render pass. The setters translate each value
 * at once into create-info structures that are members of the builder and point to one another.
 * Pointers into vectors that can still grow, and the shader modules, are filled in during the
 * build. State that depends on several setters, such as patches with tessellation or blending with
 * a format, is checked at the build, so those setters may come in either order. The target count
 * is the exception: it should be set before the state of the added targets.
 */
#include "pipeline_builder.hpp"

#include "enumeration_table.hpp"
#include "pipeline_state.hpp"
#include "sampler.hpp"
#include "shader.hpp"
#include "shader_signature.hpp"
#include "texture_formats.hpp"
#include "vertex_layout.hpp"

#include <algorithm>
#include <iterator>

namespace KavoVulkan {

using KavoCommon::mapEnumeration;

namespace {

// Two columns, because a constant factor means the constant colour in the colour equation and the
// constant alpha in the alpha equation. Every other row holds one factor twice.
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

// The variant matters for table rows 14 and 15 only: factor 14 gives
// VK_BLEND_FACTOR_CONSTANT_COLOR for the colour equation and VK_BLEND_FACTOR_CONSTANT_ALPHA with
// alphaVariant set.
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
    // The cast gives the third argument the table's element type; the bare enumerator has the type
    // VkCullModeFlagBits.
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

// Ors together the bits of the enabled channels: red and alpha alone give 0x1 | 0x8 = 0x9, and no
// channel gives 0, with which the target is not written.
VkColorComponentFlags mapColorWriteMask(bool red, bool green, bool blue, bool alpha)
{
    // The order must match colorChannels, since both arrays are walked with the same index.
    const bool enabled[] = {red, green, blue, alpha};
    VkColorComponentFlags mask = 0;
    for (size_t channel = 0; channel < std::size(colorChannels); ++channel) {
        if (enabled[channel])
            mask |= colorChannels[channel];
    }
    return mask;
}

// Translates into a local result and replaces `input` only at the end, so a refused layout leaves
// the caller's earlier one whole. Example: strides {12, 64} and one attribute in buffer 1 with
// divisor 4 (when supported) give bindings for slots 0 and 1, one attribute, and the single
// divisor entry {1, 4}.
kavo_error_code translateVertexInput(const std::vector<uint32_t>& strides,
                                     const std::vector<kavo_vertex_attribute_description>& attributes,
                                     const VertexDivisorLimits& limits, VertexInputDescriptions& input)
{
    // Marks a slot that no attribute has used yet. Zero cannot serve, because it is a real
    // divisor: the data then steps per vertex.
    constexpr uint32_t noAttribute = 0xFFFFFFFFu;
    std::vector<uint32_t> slotDivisors(strides.size(), noAttribute);
    VertexInputDescriptions made;
    for (const kavo_vertex_attribute_description& attribute : attributes) {
        const VkFormat format = mapVertexFormat(attribute.format);
        // The buffer index is tested here, before it is used to index slotDivisors.
        if (attribute.buffer >= strides.size() || format == VK_FORMAT_UNDEFINED)
            return KAVO_INVALID_ARGUMENT;
        // A reference, so the assignment further down records the divisor for the slot's later
        // attributes. With divisor 1 recorded, a second attribute of the same slot with divisor 0
        // is refused.
        uint32_t& divisor = slotDivisors[attribute.buffer];
        // A slot steps one way for all its attributes.
        if (divisor != noAttribute && divisor != attribute.divisor)
            return KAVO_INVALID_ARGUMENT;
        // Divisors 0 and 1 are Vulkan's plain vertex and instance rates and need no extension; the
        // device's limits count from 2 upwards.
        if (attribute.divisor > 1 && (!limits.supported || attribute.divisor > limits.maximum))
            return KAVO_INVALID_ARGUMENT;
        divisor = attribute.divisor;
        // Mind the names: the attribute's `binding` becomes Vulkan's shader location, and its
        // `buffer` becomes Vulkan's binding number.
        made.attributes.push_back({attribute.binding, attribute.buffer, format, attribute.offset});
    }
    // Each stride gets a binding, also a slot without attributes, so binding numbers stay equal to
    // slot numbers. An unused slot is treated as having divisor 0.
    for (uint32_t slot = 0; slot < strides.size(); ++slot) {
        const uint32_t divisor = slotDivisors[slot] == noAttribute ? 0 : slotDivisors[slot];
        made.bindings.push_back({slot, strides[slot], mapVertexInputRate(divisor)});
        // Only divisors above 1 are listed; for the others the input rate of the binding says
        // everything.
        if (divisor > 1)
            made.divisors.push_back({slot, divisor});
    }
    input = std::move(made);
    return KAVO_SUCCESS;
}

namespace {

// The state of a target nobody has configured: no blending and all four channels written. The mask
// has to be set explicitly, because the zero from value initialisation would stop all colour
// writes.
VkPipelineColorBlendAttachmentState defaultBlendAttachment()
{
    VkPipelineColorBlendAttachmentState attachment{};
    attachment.blendEnable = VK_FALSE;
    attachment.srcColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.colorBlendOp = VK_BLEND_OP_ADD;
    attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
    attachment.alphaBlendOp = VK_BLEND_OP_ADD;
    attachment.colorWriteMask = mapColorWriteMask(true, true, true, true);
    return attachment;
}

// The compare and write masks stay 0 here until setStencilState fills them in. The reference value
// is dynamic state, so the one in this structure is not used.
VkStencilOpState defaultStencilFace()
{
    VkStencilOpState face{};
    face.failOp = VK_STENCIL_OP_KEEP;
    face.passOp = VK_STENCIL_OP_KEEP;
    face.depthFailOp = VK_STENCIL_OP_KEEP;
    face.compareOp = VK_COMPARE_OP_NEVER;
    return face;
}

// Three parameters share one type, so the compiler will not notice a swapped order: stencil fail,
// depth fail, pass. The masks are left alone, which lets setStencilState be called before or after
// the face setters.
void setStencilFace(VkStencilOpState& face, kavo_stencil_op fail, kavo_stencil_op depthFail, kavo_stencil_op pass,
                    kavo_compare_op function)
{
    face.failOp = mapStencilOperation(fail);
    face.depthFailOp = mapStencilOperation(depthFail);
    face.passOp = mapStencilOperation(pass);
    face.compareOp = mapCompareFunction(function);
}

bool isTessellationStage(VkShaderStageFlagBits stage)
{
    return stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT || stage == VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
}

constexpr uint32_t patchControlPoints = 3;   // OpenGL's default patch size

} // namespace

// Starts with one B8G8R8A8 target, no depth or stencil test and a point list. The create-info
// structures keep the addresses of sibling members, so the builder must stay at its address: a
// copied or moved one would still point into the old object.
KVkGraphicsPipelineBuilder::KVkGraphicsPipelineBuilder(kavo::ref<kavo::device> owner)
    : device(std::move(owner)),
      dynamicStates{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE},
      colorBlendAttachments{defaultBlendAttachment()}, renderTargetFormats{KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM}
{
    vertexInputState.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // Only the type is set here; pointVertexInputState links this structure in when a divisor
    // needs it.
    divisorState.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;

    inputAssemblyState.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssemblyState.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;

    tessellationState.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
    // Set once for all builds; buildPipelineState passes the structure on for patch lists only.
    tessellationState.patchControlPoints = patchControlPoints;

    viewportState.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The counts are fixed in the pipeline although the viewport and scissor rectangles are
    // dynamic, so command recording has to supply one of each.
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;

    rasterizationState.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    rasterizationState.polygonMode = VK_POLYGON_MODE_FILL;
    rasterizationState.cullMode = VK_CULL_MODE_NONE;
    rasterizationState.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    // Line width is not among the dynamic states, so it needs a valid value here; 1.0 is the width
    // that needs no device feature.
    rasterizationState.lineWidth = 1.0f;

    multisampleState.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisampleState.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    depthStencilState.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    depthStencilState.depthCompareOp = VK_COMPARE_OP_NEVER;
    depthStencilState.front = defaultStencilFace();
    depthStencilState.back = defaultStencilFace();

    colorBlendState.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;

    dynamicState.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
    // Taken once, unlike the blend and vertex pointers: dynamicStates must not be resized after
    // this, or the pointer would dangle.
    dynamicState.pDynamicStates = dynamicStates.data();

    // The stages, tessellation state, layout and render pass are still missing here;
    // setPipelineShaderSignature and buildPipelineState supply them.
    pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    pipelineInfo.pVertexInputState = &vertexInputState;
    pipelineInfo.pInputAssemblyState = &inputAssemblyState;
    pipelineInfo.pViewportState = &viewportState;
    pipelineInfo.pRasterizationState = &rasterizationState;
    pipelineInfo.pMultisampleState = &multisampleState;
    pipelineInfo.pDepthStencilState = &depthStencilState;
    pipelineInfo.pColorBlendState = &colorBlendState;
    pipelineInfo.pDynamicState = &dynamicState;
    pipelineInfo.subpass = 0;
    pipelineInfo.basePipelineHandle = VK_NULL_HANDLE;
    // Together with the null handle this means that no pipeline serves as a base.
    pipelineInfo.basePipelineIndex = -1;
}

// A null device gives an empty reference here, because later methods use the device without
// testing it.
kavo::ref<kavo::pipeline_builder> KVkGraphicsPipelineBuilder::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    return kavo::newObject<KVkGraphicsPipelineBuilder>(device);
}

// Takes the stage from the shader itself and assumes the entry point is called main.
kavo_error_code KVkGraphicsPipelineBuilder::attachShader(const kavo::ref<kavo::shader>& shader)
{
    if (!shader)
        return KAVO_NULL_ARGUMENT;
    return attachShaderWithEntryPoint(shader, shader.as<KVkShader>()->stage, "main");
}

// Appends to four vectors that belong together: stages, attachedStages, entryPoints and shaders
// describe the same shader at the same index. All checks come before the first push, so a refused
// call changes none of them.
kavo_error_code KVkGraphicsPipelineBuilder::attachShaderWithEntryPoint(const kavo::ref<kavo::shader>& shader,
                                                                       kavo_shader_stage type, const char* entryPoint)
{
    if (!shader || !entryPoint)
        return KAVO_NULL_ARGUMENT;
    const VkShaderModule module = shader.as<KVkShader>()->module();
    // The stage range is tested before the value is mapped to a Vulkan bit. A shader that has no
    // module at this moment is refused, even though the build fetches the module again.
    if (module == VK_NULL_HANDLE || type < 0 || type >= KAVO_SHADER_STAGE_COUNT)
        return KAVO_INVALID_ARGUMENT;
    const VkShaderStageFlagBits stageBit = mapShaderStage(type);
    // A pipeline can hold one shader per stage, so a second vertex shader is refused rather than
    // replacing the first.
    if (std::any_of(stages.begin(), stages.end(),
                    [stageBit](const VkPipelineShaderStageCreateInfo& stage) { return stage.stage == stageBit; }))
        return KAVO_INVALID_ARGUMENT;
    // The entry point name is not set here: pName would point into a string in entryPoints, and
    // that string can move when the vector grows.
    VkPipelineShaderStageCreateInfo stage{};
    stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stage.stage = stageBit;
    stage.module = module;
    stages.push_back(stage);
    attachedStages.push_back(type);
    entryPoints.emplace_back(entryPoint);
    // The held reference keeps the shader alive until the build, which asks it for its module and
    // resources.
    shaders.push_back(shader);
    return KAVO_SUCCESS;
}

uint32_t KVkGraphicsPipelineBuilder::getPipelineBuildingLogLength() { return 0; }

// Leaves the caller's buffer untouched, without even a terminator, in keeping with the reported
// length of 0.
kavo_error_code KVkGraphicsPipelineBuilder::getPipelineBuildingLog(uint32_t, char*) { return KAVO_SUCCESS; }

kavo_error_code KVkGraphicsPipelineBuilder::setBlendState(uint32_t renderTargetMask, kavo_bool enabled)
{
    forMaskedTargets(renderTargetMask, [enabled](VkPipelineColorBlendAttachmentState& attachment) {
        attachment.blendEnable = enabled ? VK_TRUE : VK_FALSE;
    });
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setBlendFunction(uint32_t renderTargetMask, kavo_blend_factor sourceFactor,
                                                             kavo_blend_factor destFactor, kavo_blend_op colorOperation,
                                                             kavo_blend_factor sourceAlphaFactor,
                                                             kavo_blend_factor destAlphaFactor,
                                                             kavo_blend_op alphaOperation)
{
    // The colour and alpha factors go through the same table with different variants, so a
    // constant factor becomes the constant colour in the first pair and the constant alpha in the
    // second.
    forMaskedTargets(renderTargetMask, [&](VkPipelineColorBlendAttachmentState& attachment) {
        attachment.srcColorBlendFactor = mapBlendFactor(sourceFactor, false);
        attachment.dstColorBlendFactor = mapBlendFactor(destFactor, false);
        attachment.colorBlendOp = mapBlendOperation(colorOperation);
        attachment.srcAlphaBlendFactor = mapBlendFactor(sourceAlphaFactor, true);
        attachment.dstAlphaBlendFactor = mapBlendFactor(destAlphaFactor, true);
        attachment.alphaBlendOp = mapBlendOperation(alphaOperation);
    });
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setColorMask(uint32_t renderTargetMask, kavo_bool redEnabled,
                                                         kavo_bool greenEnabled, kavo_bool blueEnabled,
                                                         kavo_bool alphaEnabled)
{
    const VkColorComponentFlags mask = mapColorWriteMask(redEnabled, greenEnabled, blueEnabled, alphaEnabled);
    forMaskedTargets(renderTargetMask,
                     [mask](VkPipelineColorBlendAttachmentState& attachment) { attachment.colorWriteMask = mask; });
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setFrontFace(kavo_front_face winding)
{
    rasterizationState.frontFace = mapFrontFace(winding);
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setCullMode(kavo_cull_mode mode)
{
    rasterizationState.cullMode = mapCullMode(mode);
    return KAVO_SUCCESS;
}

// Calling this is also what switches the bias on; no setter switches it off again. Passing zeros
// leaves it enabled but adds nothing to the depth.
kavo_error_code KVkGraphicsPipelineBuilder::setDepthBias(float constantFactor, float clamp, float slopeFactor)
{
    rasterizationState.depthBiasEnable = VK_TRUE;
    rasterizationState.depthBiasConstantFactor = constantFactor;
    rasterizationState.depthBiasClamp = clamp;
    rasterizationState.depthBiasSlopeFactor = slopeFactor;
    return KAVO_SUCCESS;
}

// In Vulkan the depth write depends on the test: with `enabled` false nothing is written to depth,
// whatever writeMask says. To write without comparing, enable the test with a function that always
// passes.
kavo_error_code KVkGraphicsPipelineBuilder::setDepthState(kavo_bool enabled, kavo_bool writeMask,
                                                          kavo_compare_op function)
{
    depthStencilState.depthTestEnable = enabled ? VK_TRUE : VK_FALSE;
    depthStencilState.depthWriteEnable = writeMask ? VK_TRUE : VK_FALSE;
    depthStencilState.depthCompareOp = mapCompareFunction(function);
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setPolygonMode(kavo_polygon_mode mode)
{
    rasterizationState.polygonMode = mapPolygonMode(mode);
    return KAVO_SUCCESS;
}

// Both faces share the one pair of masks; the operations and compare functions come from the two
// face setters.
kavo_error_code KVkGraphicsPipelineBuilder::setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask)
{
    depthStencilState.stencilTestEnable = enabled ? VK_TRUE : VK_FALSE;
    for (VkStencilOpState* face : {&depthStencilState.front, &depthStencilState.back}) {
        face->writeMask = writeMask;
        face->compareMask = readMask;
    }
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setStencilFrontFace(kavo_stencil_op stencilFailOperation,
                                                                kavo_stencil_op depthFailOperation,
                                                                kavo_stencil_op stencilDepthPassOperation,
                                                                kavo_compare_op stencilFunction)
{
    setStencilFace(depthStencilState.front, stencilFailOperation, depthFailOperation, stencilDepthPassOperation,
                   stencilFunction);
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setStencilBackFace(kavo_stencil_op stencilFailOperation,
                                                               kavo_stencil_op depthFailOperation,
                                                               kavo_stencil_op stencilDepthPassOperation,
                                                               kavo_compare_op stencilFunction)
{
    setStencilFace(depthStencilState.back, stencilFailOperation, depthFailOperation, stencilDepthPassOperation,
                   stencilFunction);
    return KAVO_SUCCESS;
}

// Existing targets keep their format and blend state, and new ones get the defaults: going from 1
// to 3 adds two B8G8R8A8 targets without blending. Reducing the count drops the state of the
// removed targets for good. Zero is accepted and gives a pipeline without colour output.
kavo_error_code KVkGraphicsPipelineBuilder::setRenderTargetCount(uint32_t count)
{
    if (count > device.as<KVkDevice>()->deviceProperties.limits.maxColorAttachments)
        return KAVO_INVALID_ARGUMENT;
    renderTargetFormats.resize(count, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM);
    // Resized together with the formats, since canBuild reads both vectors with one index.
    colorBlendAttachments.resize(count, defaultBlendAttachment());
    return KAVO_SUCCESS;
}

// The index must lie below the current target count, so raise the count first.
kavo_error_code KVkGraphicsPipelineBuilder::setRenderTargetFormat(uint32_t index, kavo_texture_format format)
{
    if (index >= renderTargetFormats.size())
        return KAVO_INVALID_ARGUMENT;
    renderTargetFormats[index] = format;
    return KAVO_SUCCESS;
}

// Format 0 stands for no depth-stencil target; canBuild and attachments both test for it.
kavo_error_code KVkGraphicsPipelineBuilder::setDepthStencilFormat(kavo_texture_format format)
{
    depthStencilFormat = format;
    return KAVO_SUCCESS;
}

kavo_error_code KVkGraphicsPipelineBuilder::setPrimitiveType(kavo_primitive_type type)
{
    inputAssemblyState.topology = mapPrimitiveTopology(type);
    return KAVO_SUCCESS;
}

// Reduces the layout to one stride per buffer slot, in slot order, and leaves the checks to
// setVertexInput.
kavo_error_code KVkGraphicsPipelineBuilder::setVertexLayout(const kavo::ref<kavo::vertex_layout>& layout)
{
    if (!layout)
        return KAVO_NULL_ARGUMENT;
    const auto* vkLayout = layout.as<KVkVertexLayout>();
    std::vector<uint32_t> strides;
    strides.reserve(vkLayout->bufferDimensions.size());
    for (const KVkVertexLayout::VertexStructureDimensions& slot : vkLayout->bufferDimensions)
        strides.push_back(slot.stride);
    return setVertexInput(strides, vkLayout->attributes);
}

// On an error the vertex input of the last successful call stays in force, since
// translateVertexInput has not touched it.
kavo_error_code
KVkGraphicsPipelineBuilder::setVertexInput(const std::vector<uint32_t>& strides,
                                           const std::vector<kavo_vertex_attribute_description>& attributes)
{
    const KVkDevice& vk = *device.as<KVkDevice>();
    const VertexDivisorLimits limits{vk.vertexAttributeDivisor, vk.maxVertexAttributeDivisor};
    const kavo_error_code translated = translateVertexInput(strides, attributes, limits, vertexInput);
    // Needed after each successful translation: the vectors have been replaced, so the pointers in
    // the create info would otherwise refer to the old storage.
    if (translated == KAVO_SUCCESS)
        pointVertexInputState();
    return translated;
}

void KVkGraphicsPipelineBuilder::pointVertexInputState()
{
    vertexInputState.vertexBindingDescriptionCount = static_cast<uint32_t>(vertexInput.bindings.size());
    vertexInputState.pVertexBindingDescriptions = vertexInput.bindings.empty() ? nullptr : vertexInput.bindings.data();
    vertexInputState.vertexAttributeDescriptionCount = static_cast<uint32_t>(vertexInput.attributes.size());
    vertexInputState.pVertexAttributeDescriptions =
        vertexInput.attributes.empty() ? nullptr : vertexInput.attributes.data();
    divisorState.vertexBindingDivisorCount = static_cast<uint32_t>(vertexInput.divisors.size());
    divisorState.pVertexBindingDivisors = vertexInput.divisors.data();
    // Chained only when a divisor above 1 exists. Vulkan does not accept the structure with a
    // count of 0, nor on a device without the extension.
    vertexInputState.pNext = vertexInput.divisors.empty() ? nullptr : &divisorState;
}

kavo_error_code KVkGraphicsPipelineBuilder::setPipelineShaderSignature(
    const kavo::ref<kavo::shader_signature>& shaderSignature)
{
    if (!shaderSignature)
        return KAVO_NULL_ARGUMENT;
    // Holding the signature keeps the layout stored in pipelineInfo alive until the build.
    signature = shaderSignature;
    pipelineInfo.layout = shaderSignature.as<KVkShaderSignature>()->layout();
    return KAVO_SUCCESS;
}

// The unnamed second argument has no effect. The count applies to all targets and also to a
// pipeline that has none.
kavo_error_code KVkGraphicsPipelineBuilder::setSampleDescription(uint32_t sampleCount, uint32_t)
{
    multisampleState.rasterizationSamples = mapSampleCount(sampleCount);
    return KAVO_SUCCESS;
}

// Checks the combined state before buildPipelineState creates any Vulkan object.
bool KVkGraphicsPipelineBuilder::canBuild() const
{
    const KVkDevice& vk = *device.as<KVkDevice>();
    const VkPhysicalDeviceLimits& limits = vk.deviceProperties.limits;
    const VkSampleCountFlags samples = multisampleState.rasterizationSamples;
    if (!canRenderTo(vk, attachments()))
        return false;
    // Blending needs its own feature of the target's format.
    for (size_t target = 0; target < renderTargetFormats.size(); ++target) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(vk.physicalDevice, mapTextureFormat(renderTargetFormats[target]),
                                            &properties);
        // Tested only where blending is on; a format that cannot blend is still accepted as a
        // plain target.
        if (colorBlendAttachments[target].blendEnable &&
            !(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT))
            return false;
    }
    // Without targets there is no format to limit the sample count, so the device's own mask
    // decides. Sample counts are single bits: with a mask of 5 (1 and 4 samples), 4 passes because
    // 5 & 4 is 4, while 8 gives 0 and is refused.
    if (renderTargetFormats.empty() && depthStencilFormat == 0 &&
        !(limits.framebufferNoAttachmentsSampleCounts & samples))
        return false;

    // Tessellation needs both of its stages and patches, and patches need tessellation.
    const auto tessellationStages = std::count_if(stages.begin(), stages.end(), [](const auto& stage) {
        return isTessellationStage(stage.stage);
    });
    const bool patches = inputAssemblyState.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
    // A count of 2 proves that both stages are there, because attachShaderWithEntryPoint refuses
    // the same stage twice. A patch list with the control stage alone counts 1 and fails; a
    // triangle list passes only with 0.
    if (patches ? tessellationStages != 2 : tessellationStages != 0)
        return false;
    return true;
}

// Lists the colour targets first, in target order, and the depth-stencil target last, so a colour
// attachment's index is its target index. canBuild and buildPipelineState both use this list, so
// what is checked is also what is built.
RenderPassAttachments KVkGraphicsPipelineBuilder::attachments() const
{
    RenderPassAttachments result;
    for (kavo_texture_format format : renderTargetFormats)
        result.descriptions.push_back(
            keptAttachment(mapTextureFormat(format), multisampleState.rasterizationSamples, false));
    if (depthStencilFormat != 0) {
        result.hasDepthStencil = true;
        result.descriptions.push_back(
            keptAttachment(mapTextureFormat(depthStencilFormat), multisampleState.rasterizationSamples, true));
    }
    return result;
}

// Returns null at any failure, without saying which one. The builder keeps its state, so the
// caller can correct a setting and build again.
kavo_pipeline_state* KVkGraphicsPipelineBuilder::buildPipelineState()
{
    if (stages.empty() || !canBuild())
        return nullptr;
    // The signature is optional; without one the shaders' resources are checked against a null
    // signature.
    const auto* layoutSignature = signature ? signature.as<KVkShaderSignature>() : nullptr;
    // Each shader is checked with its own entry point and stage, as one module may hold several
    // entry points with different resources. One misfit refuses the whole pipeline.
    for (size_t index = 0; index < stages.size(); ++index) {
        const kavo_shader_stage stage = attachedStages[index];
        if (!fitsSignature(shaders[index].as<KVkShader>()->entryPointResources(entryPoints[index], stage),
                           layoutSignature))
            return nullptr;
    }
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    // Vulkan wants a layout even when the shaders use no resources, so an empty one stands in for
    // the missing signature.
    if (!signature)
        pipelineInfo.layout = emptyPipelineLayout(vkDevice, emptyLayout);
    // Catches both a signature that gave no layout and an empty layout that could not be made.
    if (pipelineInfo.layout == VK_NULL_HANDLE)
        return nullptr;
    // Modules and names are read now: compiling a shader again replaces (and destroys) the module it
    // had when it was attached.
    for (size_t index = 0; index < stages.size(); ++index) {
        stages[index].module = shaders[index].as<KVkShader>()->module();
        // These pointers stay valid through the creation call, since nothing below changes
        // entryPoints.
        stages[index].pName = entryPoints[index].c_str();
    }
    // Set at each build, because setRenderTargetCount may have moved the vector's storage since
    // the last one.
    colorBlendState.attachmentCount = static_cast<uint32_t>(colorBlendAttachments.size());
    colorBlendState.pAttachments = colorBlendAttachments.empty() ? nullptr : colorBlendAttachments.data();

    const RenderPassAttachments targets = attachments();
    // Made before the pipeline, which is compiled against it, and then handed to the pipeline
    // state together with the pipeline.
    RenderPassHandle renderPass = createRenderPassHandle(vkDevice, targets);
    if (!renderPass)
        return nullptr;
    pipelineInfo.stageCount = static_cast<uint32_t>(stages.size());
    pipelineInfo.pStages = stages.data();
    // Given for patch lists only; canBuild has already made sure that these come with both
    // tessellation stages.
    pipelineInfo.pTessellationState =
        inputAssemblyState.topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST ? &tessellationState : nullptr;
    pipelineInfo.renderPass = renderPass.get();
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateGraphicsPipelines(vkDevice, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
        return nullptr;
    // The sample count is the pipeline's own, also without attachments.
    AttachmentFormats targetFormats = attachmentFormatsOf(targets);
    targetFormats.samples = multisampleState.rasterizationSamples;
    // The result keeps the device, the pipeline, the render pass and the target formats together;
    // detach then gives up the local reference without releasing it, so the object outlives this
    // function.
    return KVkPipelineState::create(device, PipelineHandle(vkDevice, pipeline), std::move(renderPass),
                                    VK_PIPELINE_BIND_POINT_GRAPHICS, std::move(targetFormats))
        .detach();
}

} // namespace KavoVulkan
