/*
 * Compares, hashes and replays pipeline state held as plain values. Equality and hash read the
 * same fields, so a description can serve as a hash map key, and applyToBuilder turns that key
 * into a sequence of builder calls. The graphics and compute descriptions both delegate their
 * shader stages to ShaderStageState, and the graphics one also delegates colour targets to their
 * own record. Building stops at the first call that does not answer KAVO_SUCCESS and passes that
 * code up; calls already made on the builder are not undone here.
 */
#include "pipeline_state_description.hpp"

#include <functional>

namespace KavoCommon {


// --- ShaderStageState -----------------------------------------------------------------------------

bool ShaderStageState::set(const kavo::ref<kavo::shader>& newShader, const char* newEntryPoint)
{
    // Normalises before comparing: without a shader the name is dropped, so giving an empty stage
    // a null shader and "main" compares "" with "" and answers false. Unused stages therefore stay
    // equal whatever name came with them.
    const char* text = newShader && newEntryPoint ? newEntryPoint : "";
    if (shader == newShader && entryPoint == text)
        return false;
    // The string goes first because its assignment may allocate and throw; the stage then still
    // holds its old shader and old name together.
    entryPoint = text;
    shader = newShader;
    return true;
}

void ShaderStageState::reset() noexcept
{
    shader.reset();
    entryPoint.clear();
}

// Covers exactly the two members that operator== compares, so equal stages hash alike. The name is
// hashed by its characters, not by its address.
size_t ShaderStageState::hash() const noexcept
{
    HashCombiner h;
    h.add(shader);
    h.add(static_cast<uint64_t>(std::hash<std::string>()(entryPoint)));
    return h.finish();
}

// An unused stage counts as success and leaves the builder untouched, which lets the graphics
// description run through all five stages without asking which are in use. An empty entry point
// reaches the builder as "", never as null.
kavo_error_code ShaderStageState::applyToBuilder(kavo_shader_stage stage, kavo::pipeline_builder& builder) const
{
    if (!shader)
        return KAVO_SUCCESS;
    return builder.attachShaderWithEntryPoint(shader, stage, entryPoint.c_str());
}

kavo_error_code ShaderStageState::applyToBuilder(kavo_shader_stage stage,
                                                 kavo::compute_pipeline_builder& builder) const
{
    if (!shader)
        return KAVO_SUCCESS;
    return builder.attachComputeShaderWithEntryPoint(shader, stage, entryPoint.c_str());
}

// --- RenderTargetColorAttachmentDescription -------------------------------------------------------

bool RenderTargetColorAttachmentDescription::operator==(const RenderTargetColorAttachmentDescription& other) const noexcept
{
    // Every field counts, even one without effect: two targets with blending off but different
    // colorSourceFactor values are unequal, and so make different keys.
    return format == other.format && blendingEnabled == other.blendingEnabled &&
           colorSourceFactor == other.colorSourceFactor && colorDestinationFactor == other.colorDestinationFactor &&
           colorOperation == other.colorOperation && alphaSourceFactor == other.alphaSourceFactor &&
           alphaDestinationFactor == other.alphaDestinationFactor && alphaOperation == other.alphaOperation &&
           writeRed == other.writeRed && writeGreen == other.writeGreen && writeBlue == other.writeBlue &&
           writeAlpha == other.writeAlpha;
}

// Must read no field that operator== ignores, or equal targets could hash differently. A field
// added to the record belongs in both.
size_t RenderTargetColorAttachmentDescription::hash() const noexcept
{
    HashCombiner h;
    h.addSigned(format);
    h.addBool(blendingEnabled);
    h.addSigned(colorSourceFactor);
    h.addSigned(colorDestinationFactor);
    h.addSigned(colorOperation);
    h.addSigned(alphaSourceFactor);
    h.addSigned(alphaDestinationFactor);
    h.addSigned(alphaOperation);
    // The four write flags as one nibble.
    h.add(static_cast<uint64_t>((writeRed ? 1 : 0) | (writeGreen ? 2 : 0) | (writeBlue ? 4 : 0) | (writeAlpha ? 8 : 0)));
    return h.finish();
}

// --- GraphicsPipelineStateDescription -------------------------------------------------------------

void GraphicsPipelineStateDescription::reset()
{
    *this = GraphicsPipelineStateDescription();
}

// The raw renderTargetCount is compared, not the clamped one: counts of 16 and 20 are unequal
// although both activate 16 targets. Targets beyond the active count are ignored, so leftovers
// from an earlier, larger count do not matter.
bool GraphicsPipelineStateDescription::operator==(const GraphicsPipelineStateDescription& other) const noexcept
{
    // Scalars first: they are the cheapest and the likeliest to differ.
    if (renderTargetCount != other.renderTargetCount || depthStencilFormat != other.depthStencilFormat ||
        depthTestEnabled != other.depthTestEnabled || depthWriteEnabled != other.depthWriteEnabled ||
        depthFunction != other.depthFunction || depthBiasEnabled != other.depthBiasEnabled ||
        !sameFloat(depthBiasConstantFactor, other.depthBiasConstantFactor) ||
        !sameFloat(depthBiasClamp, other.depthBiasClamp) ||
        !sameFloat(depthBiasSlopeFactor, other.depthBiasSlopeFactor) || stencilEnabled != other.stencilEnabled ||
        stencilWriteMask != other.stencilWriteMask || stencilReadMask != other.stencilReadMask ||
        stencilFrontFailOperation != other.stencilFrontFailOperation ||
        stencilFrontDepthFailOperation != other.stencilFrontDepthFailOperation ||
        stencilFrontPassOperation != other.stencilFrontPassOperation ||
        stencilFrontFunction != other.stencilFrontFunction ||
        stencilBackFailOperation != other.stencilBackFailOperation ||
        stencilBackDepthFailOperation != other.stencilBackDepthFailOperation ||
        stencilBackPassOperation != other.stencilBackPassOperation || stencilBackFunction != other.stencilBackFunction ||
        frontFace != other.frontFace || cullMode != other.cullMode || polygonMode != other.polygonMode ||
        primitiveType != other.primitiveType || sampleCount != other.sampleCount ||
        sampleQuality != other.sampleQuality)
        return false;
    if (shaderSignature != other.shaderSignature || vertexLayout != other.vertexLayout)
        return false;
    if (vertexStage != other.vertexStage || fragmentStage != other.fragmentStage ||
        geometryStage != other.geometryStage || tessellationControlStage != other.tessellationControlStage ||
        tessellationEvaluationStage != other.tessellationEvaluationStage)
        return false;
    // The counts were found equal above, so this one bounds both arrays, and the clamp keeps the
    // index at 15 or less.
    const uint32_t count = activeRenderTargetCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (renderTargets[i] != other.renderTargets[i])
            return false;
    }
    return true;
}

// Keep in step with operator==: whatever is equal there must hash alike here, or a hash map lookup
// would miss an existing entry. That is why targets past the active count are left out; with a
// count of 2, a stale renderTargets[5] changes neither result.
size_t GraphicsPipelineStateDescription::hash() const noexcept
{
    HashCombiner h;
    h.add(shaderSignature);
    h.add(static_cast<uint64_t>(vertexStage.hash()));
    h.add(static_cast<uint64_t>(fragmentStage.hash()));
    h.add(static_cast<uint64_t>(geometryStage.hash()));
    h.add(static_cast<uint64_t>(tessellationControlStage.hash()));
    h.add(static_cast<uint64_t>(tessellationEvaluationStage.hash()));
    h.add(renderTargetCount);
    const uint32_t count = activeRenderTargetCount();
    for (uint32_t i = 0; i < count; ++i)
        h.add(static_cast<uint64_t>(renderTargets[i].hash()));
    h.addSigned(depthStencilFormat);
    h.addBool(depthTestEnabled);
    h.addBool(depthWriteEnabled);
    h.addSigned(depthFunction);
    h.addBool(depthBiasEnabled);
    // Equality judges these three with sameFloat, so addFloat has to treat alike any two values
    // that sameFloat accepts as equal.
    h.addFloat(depthBiasConstantFactor);
    h.addFloat(depthBiasClamp);
    h.addFloat(depthBiasSlopeFactor);
    h.addSigned(stencilEnabled);
    h.add(static_cast<uint64_t>(stencilWriteMask));
    h.add(static_cast<uint64_t>(stencilReadMask));
    h.addSigned(stencilFrontFailOperation);
    h.addSigned(stencilFrontDepthFailOperation);
    h.addSigned(stencilFrontPassOperation);
    h.addSigned(stencilFrontFunction);
    h.addSigned(stencilBackFailOperation);
    h.addSigned(stencilBackDepthFailOperation);
    h.addSigned(stencilBackPassOperation);
    h.addSigned(stencilBackFunction);
    h.addSigned(frontFace);
    h.addSigned(cullMode);
    h.addSigned(polygonMode);
    h.addSigned(primitiveType);
    h.add(vertexLayout);
    h.add(static_cast<uint64_t>(sampleCount));
    h.add(static_cast<uint64_t>(sampleQuality));
    return h.finish();
}

kavo_error_code GraphicsPipelineStateDescription::applyToBuilder(kavo::pipeline_builder& builder) const
{
    kavo_error_code result = builder.setPipelineShaderSignature(shaderSignature);
    if (result != KAVO_SUCCESS)
        return result;

    // Pairs each stage with its builder constant. The states are held by reference, which avoids
    // copying strings and shader references; the table lives only within this call.
    const struct {
        const ShaderStageState& state;
        kavo_shader_stage stage;
    } stages[] = {
        {vertexStage, KAVO_VERTEX_SHADER},
        {fragmentStage, KAVO_FRAGMENT_SHADER},
        {geometryStage, KAVO_GEOMETRY_SHADER},
        {tessellationControlStage, KAVO_TESSELLATION_CONTROL_SHADER},
        {tessellationEvaluationStage, KAVO_TESSELLATION_EVALUATION_SHADER},
    };
    for (const auto& stage : stages) {
        if ((result = stage.state.applyToBuilder(stage.stage, builder)) != KAVO_SUCCESS)
            return result;
    }

    // The clamped count is what the builder gets: a renderTargetCount of 20 is handed over as 16,
    // matching the array.
    const uint32_t count = activeRenderTargetCount();
    if ((result = builder.setRenderTargetCount(count)) != KAVO_SUCCESS)
        return result;
    for (uint32_t i = 0; i < count; ++i) {
        const RenderTargetColorAttachmentDescription& target = renderTargets[i];
        // The format call takes the target's index, while the blend and colour mask calls take a
        // bit mask. Target 3 gives 1u << 3 = 8, selecting that target alone; the highest index,
        // 15, still fits easily.
        const uint32_t mask = 1u << i;
        // The chain short-circuits, so result holds the first failing answer and no later call
        // runs. Blend factors are handed over even when blending is off.
        if ((result = builder.setRenderTargetFormat(i, target.format)) != KAVO_SUCCESS ||
            (result = builder.setBlendState(mask, target.blendingEnabled ? 1 : 0)) != KAVO_SUCCESS ||
            (result = builder.setBlendFunction(mask, target.colorSourceFactor, target.colorDestinationFactor,
                                               target.colorOperation, target.alphaSourceFactor,
                                               target.alphaDestinationFactor, target.alphaOperation)) != KAVO_SUCCESS ||
            (result = builder.setColorMask(mask, target.writeRed ? 1 : 0, target.writeGreen ? 1 : 0,
                                           target.writeBlue ? 1 : 0, target.writeAlpha ? 1 : 0)) != KAVO_SUCCESS)
            return result;
    }

    if ((result = builder.setDepthStencilFormat(depthStencilFormat)) != KAVO_SUCCESS)
        return result;
    // Format 0 means no attachment. Descriptions that differ only in, say, depthFunction then
    // produce the same builder calls, yet remain separate keys because equality still compares the
    // field.
    if (depthStencilFormat != 0) {
        if ((result = builder.setDepthState(depthTestEnabled ? 1 : 0, depthWriteEnabled ? 1 : 0, depthFunction)) != KAVO_SUCCESS ||
            (result = builder.setDepthBias(depthBiasConstantFactor, depthBiasClamp, depthBiasSlopeFactor)) != KAVO_SUCCESS ||
            (result = builder.setStencilState(stencilEnabled, stencilWriteMask, stencilReadMask)) != KAVO_SUCCESS ||
            (result = builder.setStencilFrontFace(stencilFrontFailOperation, stencilFrontDepthFailOperation,
                                                  stencilFrontPassOperation, stencilFrontFunction)) != KAVO_SUCCESS ||
            (result = builder.setStencilBackFace(stencilBackFailOperation, stencilBackDepthFailOperation,
                                                 stencilBackPassOperation, stencilBackFunction)) != KAVO_SUCCESS)
            return result;
    } else {
        // Without a depth-stencil attachment, depth and stencil are off whatever the fields hold.
        if ((result = builder.setDepthState(0, 0, 0)) != KAVO_SUCCESS ||
            (result = builder.setStencilState(0, 0xFFFFFFFFu, 0xFFFFFFFFu)) != KAVO_SUCCESS)
            return result;
    }

    // Set whether or not there is a depth-stencil attachment. An empty vertexLayout is passed on
    // as it is.
    if ((result = builder.setFrontFace(frontFace)) != KAVO_SUCCESS ||
        (result = builder.setCullMode(cullMode)) != KAVO_SUCCESS ||
        (result = builder.setPolygonMode(polygonMode)) != KAVO_SUCCESS ||
        (result = builder.setPrimitiveType(primitiveType)) != KAVO_SUCCESS ||
        (result = builder.setVertexLayout(vertexLayout)) != KAVO_SUCCESS ||
        (result = builder.setSampleDescription(sampleCount, sampleQuality)) != KAVO_SUCCESS)
        return result;
    return KAVO_SUCCESS;
}

// --- ComputePipelineStateDescription --------------------------------------------------------------

void ComputePipelineStateDescription::reset()
{
    // Clears member by member, so a new member needs its own line here; the graphics reset assigns
    // a fresh default object instead.
    shaderSignature.reset();
    computeStage.reset();
}

// Reads the same two members as operator==, as hash map keys require.
size_t ComputePipelineStateDescription::hash() const noexcept
{
    HashCombiner h;
    h.add(shaderSignature);
    h.add(static_cast<uint64_t>(computeStage.hash()));
    return h.finish();
}

kavo_error_code ComputePipelineStateDescription::applyToBuilder(kavo::compute_pipeline_builder& builder) const
{
    kavo_error_code result = builder.setComputePipelineShaderSignature(shaderSignature);
    if (result != KAVO_SUCCESS)
        return result;
    // Without a compute shader this answers KAVO_SUCCESS with nothing attached, so success here
    // does not prove that a shader was set.
    return computeStage.applyToBuilder(KAVO_COMPUTE_SHADER, builder);
}

} // namespace KavoCommon
