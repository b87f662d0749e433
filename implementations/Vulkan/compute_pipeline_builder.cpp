/*
 * Collects a compute shader, its entry point and an optional signature, and turns them into a
 * compute pipeline state. The setters check their arguments and store references; the build call
 * reads the shader module and entry point afresh, so one builder can build several times with
 * changes in between. The create info is kept as a member and completed in steps: its constant
 * fields in the constructor, the layout with the signature, the module and name at the build.
 */
#include "compute_pipeline_builder.hpp"

#include "shader.hpp"
#include "shader_signature.hpp"

namespace KavoVulkan {

KVkComputePipelineBuilder::KVkComputePipelineBuilder(kavo::ref<kavo::device> owner) : device(std::move(owner))
{
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    // No pipeline is derived from another: the base handle stays null and -1 marks the index as
    // unused.
    pipelineInfo.basePipelineIndex = -1;
}

kavo::ref<kavo::compute_pipeline_builder> KVkComputePipelineBuilder::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    return kavo::newObject<KVkComputePipelineBuilder>(device);
}

kavo_error_code KVkComputePipelineBuilder::attachComputeShader(const kavo::ref<kavo::shader>& computeShader)
{
    if (!computeShader)
        return KAVO_NULL_ARGUMENT;
    return attachComputeShaderWithEntryPoint(computeShader, KAVO_COMPUTE_SHADER, "main");
}

kavo_error_code
KVkComputePipelineBuilder::attachComputeShaderWithEntryPoint(const kavo::ref<kavo::shader>& computeShader,
                                                             kavo_shader_stage type, const char* entryPoint)
{
    if (!computeShader || !entryPoint)
        return KAVO_NULL_ARGUMENT;
    if (type != KAVO_COMPUTE_SHADER || computeShader.as<KVkShader>()->module() == VK_NULL_HANDLE)
        return KAVO_INVALID_ARGUMENT;
    // Stored only after both checks, so a refused call leaves the shader and entry point attached
    // earlier in place.
    shader = computeShader;
    entryPointName = entryPoint;
    return KAVO_SUCCESS;
}

uint32_t KVkComputePipelineBuilder::getComputePipelineBuildingLogLength() { return 0; }

kavo_error_code KVkComputePipelineBuilder::getComputePipelineBuildingLog(uint32_t, char*) { return KAVO_SUCCESS; }

kavo_error_code KVkComputePipelineBuilder::setComputePipelineShaderSignature(
    const kavo::ref<kavo::shader_signature>& shaderSignature)
{
    if (!shaderSignature)
        return KAVO_NULL_ARGUMENT;
    // The reference keeps the signature alive together with the raw layout handle copied from it
    // on the next line.
    signature = shaderSignature;
    pipelineInfo.layout = shaderSignature.as<KVkShaderSignature>()->layout();
    return KAVO_SUCCESS;
}

kavo_pipeline_state* KVkComputePipelineBuilder::buildComputePipelineState()
{
    if (!shader)
        return nullptr;
    if (!fitsSignature(shader.as<KVkShader>()->entryPointResources(entryPointName, KAVO_COMPUTE_SHADER),
                       signature ? signature.as<KVkShaderSignature>() : nullptr))
        return nullptr;
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    // The module is read now: compiling the shader again replaces (and destroys) the one it had when
    // it was attached.
    pipelineInfo.stage.module = shader.as<KVkShader>()->module();
    // The pointer is taken here and not at the attach call, since assigning a new entry point name
    // may move the string's characters.
    pipelineInfo.stage.pName = entryPointName.c_str();
    if (!signature)
        pipelineInfo.layout = emptyPipelineLayout(vkDevice, emptyLayout);
    if (pipelineInfo.layout == VK_NULL_HANDLE)
        return nullptr;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vkCreateComputePipelines(vkDevice, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS)
        return nullptr;
    // A compute pipeline belongs to no render pass, so that handle is empty. From here the
    // pipeline state owns the VkPipeline.
    return KVkPipelineState::create(device, PipelineHandle(vkDevice, pipeline), RenderPassHandle(),
                                    VK_PIPELINE_BIND_POINT_COMPUTE)
        .detach();
}

} // namespace KavoVulkan
