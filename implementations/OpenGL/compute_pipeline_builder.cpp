/*
 * Collects a compute shader, its entry point and a shader signature, and links them into a
 * pipeline state. The setters only store references, so mistakes in the combination surface when
 * build runs. There the shader's texture and sampler pairs are mapped to texture units first,
 * since the shader instance is made from that map, and linking comes last. A step that fails
 * returns an empty reference, and the log shared by the steps can be read through the builder
 * afterwards.
 */
#include "compute_pipeline_builder.hpp"

#include "shader_signature.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace KavoGL {

GLComputePipelineBuilder::GLComputePipelineBuilder(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

kavo::ref<kavo::compute_pipeline_builder> GLComputePipelineBuilder::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    try {
        return kavo::newObject<GLComputePipelineBuilder>(device);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

kavo_pipeline_state* GLComputePipelineBuilder::buildComputePipelineState()
{
    // No exception leaves this call: whatever build throws becomes null, the same answer as an
    // empty result. On success detach hands the reference to the caller.
    try {
        return build().detach();
    } catch (...) {
        return nullptr;
    }
}

kavo::ref<kavo::pipeline_state> GLComputePipelineBuilder::build()
{
    if (!signature) {
        buildingLog = "Missing shader signature.";
        return {};
    }
    if (!shader) {
        buildingLog = "Missing shader.";
        return {};
    }

    // The state stays local until linking succeeds, so an early return drops it half filled and
    // the caller never sees it.
    kavo::ref<kavo::pipeline_state> result = kavo::newObject<GLPipelineState>(device);
    GLPipelineState& state = *result.as<GLPipelineState>();
    state.kind = GLPipelineState::computeKind;
    state.signature = signature;

    TextureWithSamplerCombinationSet combinations;
    // Only the chosen entry point's combinations are gathered, so the name must be one attached
    // together with this shader.
    for (const TextureWithSamplerCombination& combination :
         shader.as<GLShader>()->getTextureWithSamplerCombinations(entryPointName))
        combinations.insert(combination);
    TextureWithSamplerCombinationMap map;
    if (mapTextureWithSamplerCombinations(combinations, *signature.as<GLShaderSignature>(), &map,
                                          &state.textureUnitAssignments, &buildingLog) != KAVO_SUCCESS)
        return {};

    // Held like a graphics pipeline's instances, so that the pipeline owns what it linked.
    std::shared_ptr<GLShaderForSignature> instance;
    if (getShaderInstance(shader, signature, map, entryPointName, &instance, &buildingLog) != KAVO_SUCCESS)
        return {};
    state.shaderInstances.push_back(std::move(instance));

    // The link step wants somewhere to put a base instance result; a compute dispatch has no
    // instances, so the value is dropped.
    GLint unusedBaseInstance = -1;
    if (!state.link(&buildingLog, false, &unusedBaseInstance))
        return {};
    return result;
}

kavo_error_code GLComputePipelineBuilder::attachComputeShader(const kavo::ref<kavo::shader>& computeShader)
{
    if (!computeShader)
        return KAVO_NULL_ARGUMENT;
    return attachComputeShaderWithEntryPoint(computeShader, KAVO_COMPUTE_SHADER, "main");
}

kavo_error_code GLComputePipelineBuilder::attachComputeShaderWithEntryPoint(const kavo::ref<kavo::shader>& computeShader,
                                                                            kavo_shader_stage type,
                                                                            const char* entryPoint)
{
    if (!computeShader || !entryPoint)
        return KAVO_NULL_ARGUMENT;
    if (type != KAVO_COMPUTE_SHADER)
        return KAVO_INVALID_ARGUMENT;
    try {
        // The name is copied before the shader is replaced. Should the copy run out of memory, the
        // earlier shader and its entry point both remain, still matching each other.
        entryPointName = entryPoint;
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    shader = computeShader;
    return KAVO_SUCCESS;
}

uint32_t GLComputePipelineBuilder::getComputePipelineBuildingLogLength()
{
    // The size is clamped rather than cut to 32 bits, where a log of 4294967296 characters would
    // report a length of 0.
    return static_cast<uint32_t>(std::min<size_t>(buildingLog.size(), UINT32_MAX));
}

kavo_error_code GLComputePipelineBuilder::getComputePipelineBuildingLog(uint32_t bufferSize, char* buffer)
{
    return copyBuildingLog(buildingLog, bufferSize, buffer);
}

kavo_error_code GLComputePipelineBuilder::setComputePipelineShaderSignature(
    const kavo::ref<kavo::shader_signature>& newSignature)
{
    if (!newSignature)
        return KAVO_NULL_ARGUMENT;
    signature = newSignature;
    return KAVO_SUCCESS;
}

} // namespace KavoGL
