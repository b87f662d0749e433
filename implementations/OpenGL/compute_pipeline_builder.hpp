// The compute pipeline builder: one compute shader, its entry point and a shader signature, built into a
// pipeline state of the compute kind (no fixed-function state) with the graphics builder's steps.
#pragma once

#include "pipeline_builder.hpp"

#include <string>

namespace KavoGL {

class GLComputePipelineBuilder : public kavo::compute_pipeline_builder {
public:
    explicit GLComputePipelineBuilder(kavo::ref<kavo::device> owner);

    // Empty for an empty device or when the builder cannot be allocated.
    static kavo::ref<kavo::compute_pipeline_builder> create(const kavo::ref<kavo::device>& device);

    // kavo::compute_pipeline_builder. A build without signature or shader replaces the log with
    // "Missing shader signature." or "Missing shader."; every other build appends to it.
    kavo_pipeline_state* buildComputePipelineState() override;
    // Attaches with the compute stage and "main", whatever the shader's own stage.
    kavo_error_code attachComputeShader(const kavo::ref<kavo::shader>& shader) override;
    // A stage other than compute: -4, the previous shader kept.
    kavo_error_code attachComputeShaderWithEntryPoint(const kavo::ref<kavo::shader>& shader, kavo_shader_stage type,
                                                      const char* entryPoint) override;
    uint32_t getComputePipelineBuildingLogLength() override;
    kavo_error_code getComputePipelineBuildingLog(uint32_t bufferSize, char* buffer) override;
    kavo_error_code setComputePipelineShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::shader> shader;
    kavo::ref<kavo::shader_signature> signature;
    std::string entryPointName;
    std::string buildingLog;

private:
    kavo::ref<kavo::pipeline_state> build();
};

} // namespace KavoGL
