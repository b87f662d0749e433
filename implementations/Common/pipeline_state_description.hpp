// The loose render state of a state tracker as value records: the keys under which the state tracker
// cache keeps its pipeline states, and what it hands to a pipeline builder to make one.
#pragma once

#include "hashing.hpp"
#include "kavo_interfaces.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace KavoCommon {

// One shader stage: the shader (empty when the stage is unused) and its entry point.
class ShaderStageState {
public:
    // Stores the shader and entry point; false (and nothing changed) when the stage already holds this
    // very shader with an equal entry point. A stage without a shader keeps no entry point, and a null
    // entry point is the empty one.
    bool set(const kavo::ref<kavo::shader>& newShader, const char* newEntryPoint);
    void reset() noexcept;

    bool operator==(const ShaderStageState& other) const noexcept
    {
        return shader == other.shader && entryPoint == other.entryPoint;
    }
    bool operator!=(const ShaderStageState& other) const noexcept { return !(*this == other); }
    size_t hash() const noexcept;

    // Nothing to do (0) without a shader; else the builder's answer to attaching it.
    kavo_error_code applyToBuilder(kavo_shader_stage stage, kavo::pipeline_builder& builder) const;
    kavo_error_code applyToBuilder(kavo_shader_stage stage, kavo::compute_pipeline_builder& builder) const;

    kavo::ref<kavo::shader> shader;
    std::string entryPoint;
};

// The state of one colour render target.
struct RenderTargetColorAttachmentDescription {
    kavo_texture_format format = 0;
    bool blendingEnabled = false;
    kavo_blend_factor colorSourceFactor = KAVO_BLENDING_ONE;
    kavo_blend_factor colorDestinationFactor = KAVO_BLENDING_ZERO;
    kavo_blend_op colorOperation = KAVO_BLENDING_OPERATION_ADD;
    kavo_blend_factor alphaSourceFactor = KAVO_BLENDING_ONE;
    kavo_blend_factor alphaDestinationFactor = KAVO_BLENDING_ZERO;
    kavo_blend_op alphaOperation = KAVO_BLENDING_OPERATION_ADD;
    bool writeRed = true;
    bool writeGreen = true;
    bool writeBlue = true;
    bool writeAlpha = true;

    bool operator==(const RenderTargetColorAttachmentDescription& other) const noexcept;
    bool operator!=(const RenderTargetColorAttachmentDescription& other) const noexcept { return !(*this == other); }
    size_t hash() const noexcept;
};

constexpr uint32_t maxRenderTargets = 16;

// Every input of a graphics pipeline state. All 16 render targets are kept, but only the first
// renderTargetCount of them take part in equality, hashing and building.
struct GraphicsPipelineStateDescription {
    kavo::ref<kavo::shader_signature> shaderSignature;
    ShaderStageState vertexStage;
    ShaderStageState fragmentStage;
    ShaderStageState geometryStage;
    ShaderStageState tessellationControlStage;
    ShaderStageState tessellationEvaluationStage;

    uint64_t renderTargetCount = 0;   // at most maxRenderTargets
    std::array<RenderTargetColorAttachmentDescription, maxRenderTargets> renderTargets;

    kavo_texture_format depthStencilFormat = 0;
    bool depthTestEnabled = false;
    bool depthWriteEnabled = false;
    kavo_compare_op depthFunction = KAVO_LESS_EQUAL;
    bool depthBiasEnabled = false;
    float depthBiasConstantFactor = 0.0f;
    float depthBiasClamp = 0.0f;
    float depthBiasSlopeFactor = 0.0f;

    kavo_bool stencilEnabled = 0;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    kavo_stencil_op stencilFrontFailOperation = 0;
    kavo_stencil_op stencilFrontDepthFailOperation = 0;
    kavo_stencil_op stencilFrontPassOperation = 0;
    kavo_compare_op stencilFrontFunction = 0;
    kavo_stencil_op stencilBackFailOperation = 0;
    kavo_stencil_op stencilBackDepthFailOperation = 0;
    kavo_stencil_op stencilBackPassOperation = 0;
    kavo_compare_op stencilBackFunction = 0;

    kavo_front_face frontFace = KAVO_COUNTER_CLOCKWISE;
    kavo_cull_mode cullMode = KAVO_CULL_MODE_NONE;
    kavo_polygon_mode polygonMode = KAVO_POLYGON_MODE_FILL;
    kavo_primitive_type primitiveType = KAVO_POINTS;
    kavo::ref<kavo::vertex_layout> vertexLayout;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;

    // Back to the defaults above, releasing every reference held.
    void reset();

    // The render targets that count, never more than the array holds.
    uint32_t activeRenderTargetCount() const noexcept
    {
        return renderTargetCount < maxRenderTargets ? static_cast<uint32_t>(renderTargetCount) : maxRenderTargets;
    }

    bool operator==(const GraphicsPipelineStateDescription& other) const noexcept;
    bool operator!=(const GraphicsPipelineStateDescription& other) const noexcept { return !(*this == other); }
    size_t hash() const noexcept;

    // Hands the description to a builder; 0, or the first non-zero answer of a builder operation.
    kavo_error_code applyToBuilder(kavo::pipeline_builder& builder) const;
};

// Every input of a compute pipeline state.
struct ComputePipelineStateDescription {
    kavo::ref<kavo::shader_signature> shaderSignature;
    ShaderStageState computeStage;

    void reset();

    bool operator==(const ComputePipelineStateDescription& other) const noexcept
    {
        return shaderSignature == other.shaderSignature && computeStage == other.computeStage;
    }
    bool operator!=(const ComputePipelineStateDescription& other) const noexcept { return !(*this == other); }
    size_t hash() const noexcept;

    kavo_error_code applyToBuilder(kavo::compute_pipeline_builder& builder) const;
};

// For hash maps keyed by a description.
struct DescriptionHash {
    template <typename Description> size_t operator()(const Description& description) const noexcept
    {
        return description.hash();
    }
};

} // namespace KavoCommon
