// The compute pipeline builder: one compute shader, its entry point and a signature.
#pragma once

#include "pipeline_state.hpp"

#include <string>

namespace KavoVulkan {

class KVkComputePipelineBuilder : public kavo::compute_pipeline_builder {
public:
    explicit KVkComputePipelineBuilder(kavo::ref<kavo::device> owner);

    static kavo::ref<kavo::compute_pipeline_builder> create(const kavo::ref<kavo::device>& device);

    // Null without a shader, when its entry point is missing or uses what the signature lacks
    // (fitsSignature, checked before Vulkan sees the pipeline), or when Vulkan fails; without a
    // signature the pipeline gets an empty layout.
    kavo_pipeline_state* buildComputePipelineState() override;
    kavo_error_code attachComputeShader(const kavo::ref<kavo::shader>& shader) override;
    // Null shader or text -2; a stage other than compute, or a shader not compiled, -4.
    kavo_error_code attachComputeShaderWithEntryPoint(const kavo::ref<kavo::shader>& shader, kavo_shader_stage type,
                                                      const char* entryPoint) override;
    uint32_t getComputePipelineBuildingLogLength() override;
    kavo_error_code getComputePipelineBuildingLog(uint32_t bufferSize, char* buffer) override;
    kavo_error_code setComputePipelineShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::shader> shader;
    kavo::ref<kavo::shader_signature> signature;
    std::string entryPointName;
    VkComputePipelineCreateInfo pipelineInfo{};

private:
    PipelineLayoutHandle emptyLayout;
};

} // namespace KavoVulkan
