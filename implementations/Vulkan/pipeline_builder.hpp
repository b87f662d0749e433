// The graphics pipeline builder, the vertex input it reads from layouts, and the Vulkan maps of the
// render-state enumerations that graphics pipelines are built from. Depth and stencil comparisons use
// the samplers' compare-function map (sampler.hpp).
#pragma once

#include "device.hpp"
#include "device_handle.hpp"
#include "kavo.h"
#include "renderpass.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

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

// Vertex input as a pipeline reads it: one binding per vertex buffer slot, one attribute per attribute
// record, and the divisors above 1 of the slots that step per instance.
struct VertexInputDescriptions {
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::vector<VkVertexInputBindingDivisorDescriptionEXT> divisors;
};

// What a device allows of instance divisors: above 1 only with VK_EXT_vertex_attribute_divisor, up to
// its maximum.
struct VertexDivisorLimits {
    bool supported = false;
    uint32_t maximum = 1;
};

// The vertex input of a layout's slots and attributes. A slot advances per instance when its attributes
// have a non-zero divisor, stepping every divisor instances. -4, with the output untouched, for an
// attribute of a slot past the strides, a format without a vertex format, attributes of one slot with
// different divisors, or a divisor the device cannot honour.
kavo_error_code translateVertexInput(const std::vector<uint32_t>& strides,
                                     const std::vector<kavo_vertex_attribute_description>& attributes,
                                     const VertexDivisorLimits& limits, VertexInputDescriptions& input);

// The graphics pipeline builder. Its create-info records point into the object itself, so it is never
// copied or moved.
class KVkGraphicsPipelineBuilder : public kavo::pipeline_builder {
public:
    explicit KVkGraphicsPipelineBuilder(kavo::ref<kavo::device> owner);
    KVkGraphicsPipelineBuilder(const KVkGraphicsPipelineBuilder&) = delete;
    KVkGraphicsPipelineBuilder& operator=(const KVkGraphicsPipelineBuilder&) = delete;

    static kavo::ref<kavo::pipeline_builder> create(const kavo::ref<kavo::device>& device);

    // A render pass for the targets and one pipeline against it. Null, without reaching Vulkan, without
    // stages, for a stage whose entry point is missing or uses what the signature lacks (fitsSignature),
    // for a format that cannot be an attachment (or be blended with blending on), a sample count the
    // attachments cannot have, patches without both tessellation stages or those stages with another
    // topology; null as well when Vulkan fails. Patches get 3 control points. Without a
    // signature the pipeline gets an empty layout.
    kavo_pipeline_state* buildPipelineState() override;
    kavo_error_code attachShader(const kavo::ref<kavo::shader>& shader) override;
    // Null shader or text -2; a shader not compiled, stage KAVO_SHADER_STAGE_COUNT, or a stage already
    // attached -4.
    kavo_error_code attachShaderWithEntryPoint(const kavo::ref<kavo::shader>& shader, kavo_shader_stage type,
                                               const char* entryPoint) override;
    uint32_t getPipelineBuildingLogLength() override;
    kavo_error_code getPipelineBuildingLog(uint32_t bufferSize, char* buffer) override;
    kavo_error_code setBlendState(uint32_t renderTargetMask, kavo_bool enabled) override;
    kavo_error_code setBlendFunction(uint32_t renderTargetMask, kavo_blend_factor sourceFactor,
                                     kavo_blend_factor destFactor, kavo_blend_op colorOperation,
                                     kavo_blend_factor sourceAlphaFactor, kavo_blend_factor destAlphaFactor,
                                     kavo_blend_op alphaOperation) override;
    kavo_error_code setColorMask(uint32_t renderTargetMask, kavo_bool redEnabled, kavo_bool greenEnabled,
                                 kavo_bool blueEnabled, kavo_bool alphaEnabled) override;
    kavo_error_code setFrontFace(kavo_front_face winding) override;
    kavo_error_code setCullMode(kavo_cull_mode mode) override;
    kavo_error_code setDepthBias(float constantFactor, float clamp, float slopeFactor) override;
    kavo_error_code setDepthState(kavo_bool enabled, kavo_bool writeMask, kavo_compare_op function) override;
    kavo_error_code setPolygonMode(kavo_polygon_mode mode) override;
    kavo_error_code setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask) override;
    kavo_error_code setStencilFrontFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                        kavo_stencil_op stencilDepthPassOperation,
                                        kavo_compare_op stencilFunction) override;
    kavo_error_code setStencilBackFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                       kavo_stencil_op stencilDepthPassOperation,
                                       kavo_compare_op stencilFunction) override;
    // A count above the device's colour attachments -4.
    kavo_error_code setRenderTargetCount(uint32_t count) override;
    kavo_error_code setRenderTargetFormat(uint32_t index, kavo_texture_format format) override;
    kavo_error_code setDepthStencilFormat(kavo_texture_format format) override;
    kavo_error_code setPrimitiveType(kavo_primitive_type type) override;
    // Null -2; else setVertexInput with the layout's slots and attributes.
    kavo_error_code setVertexLayout(const kavo::ref<kavo::vertex_layout>& layout) override;
    kavo_error_code setPipelineShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;
    kavo_error_code setSampleDescription(uint32_t sampleCount, uint32_t sampleQuality) override;

    // The vertex input of a layout's slot strides and attributes (translateVertexInput with the
    // device's divisor limits); the earlier input is kept on failure.
    kavo_error_code setVertexInput(const std::vector<uint32_t>& strides,
                                   const std::vector<kavo_vertex_attribute_description>& attributes);

    kavo::ref<kavo::device> device;
    std::vector<kavo::ref<kavo::shader>> shaders;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<std::string> entryPoints;   // one per stage; the stages point at them
    std::vector<kavo_shader_stage> attachedStages;   // one per stage, as attached
    std::vector<VkDynamicState> dynamicStates;
    VertexInputDescriptions vertexInput;
    std::vector<VkPipelineColorBlendAttachmentState> colorBlendAttachments;
    std::vector<kavo_texture_format> renderTargetFormats;
    kavo_texture_format depthStencilFormat = KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT;

    VkPipelineVertexInputStateCreateInfo vertexInputState{};
    VkPipelineVertexInputDivisorStateCreateInfoEXT divisorState{};
    VkPipelineInputAssemblyStateCreateInfo inputAssemblyState{};
    VkPipelineTessellationStateCreateInfo tessellationState{};
    VkPipelineViewportStateCreateInfo viewportState{};
    VkPipelineRasterizationStateCreateInfo rasterizationState{};
    VkPipelineMultisampleStateCreateInfo multisampleState{};
    VkPipelineDepthStencilStateCreateInfo depthStencilState{};
    VkPipelineColorBlendStateCreateInfo colorBlendState{};
    VkPipelineDynamicStateCreateInfo dynamicState{};
    VkGraphicsPipelineCreateInfo pipelineInfo{};
    kavo::ref<kavo::shader_signature> signature;

private:
    template <typename F> void forMaskedTargets(uint32_t mask, F&& change)
    {
        for (size_t target = 0; target < colorBlendAttachments.size(); ++target)
            if (mask & (1u << (target % 32)))
                change(colorBlendAttachments[target]);
    }
    // Whether the device can render (and blend) the targets and the depth-stencil format at the sample
    // count, and whether the stages go with the topology.
    bool canBuild() const;
    // The targets as kept attachments: the pipeline's pass is compatible with render passes and
    // framebuffers of the same formats and sample count.
    RenderPassAttachments attachments() const;
    void pointVertexInputState();

    PipelineLayoutHandle emptyLayout;
};

} // namespace KavoVulkan
