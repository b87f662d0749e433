// The graphics pipeline builder, the fixed-function state of graphics pipelines, the enumeration maps
// that state uses, and the building steps the compute pipeline builder shares.
//
// Building asks every attached shader for the texture-and-sampler pairs its entry point samples, gives
// each pair a texture unit and a GLSL name (mapTextureWithSamplerCombinations), gets each shader's
// instance compiled for the signature and those units, links the instances into one program on the GL
// thread and wraps program and state into a GLPipelineState. Every failure leaves its reason in the
// building log; the log is only ever appended to.
#pragma once

#include "pipeline_state.hpp"
#include "shader.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace KavoGL {

class GLShaderSignature;

// The GL values of the interface's enumerations. A value outside the interface's tables gives the
// fallback named here.
GLenum mapBlendFactor(kavo_blend_factor factor, bool alphaVariant);   // fallback GL_ONE
GLenum mapBlendOperation(kavo_blend_op operation);                    // fallback GL_FUNC_ADD
GLenum mapCullMode(kavo_cull_mode mode);                              // 0: culling off, also the fallback
GLenum mapFrontFace(kavo_front_face face);                            // fallback GL_CCW
GLenum mapStencilOperation(kavo_stencil_op operation);                // fallback GL_KEEP

// The most colour targets a pipeline renders to, as a render pass has at most that many attachments.
constexpr uint32_t maxRenderTargetCount = 16;

using TextureWithSamplerCombinationSet = std::set<TextureWithSamplerCombination>;

// Gives every combination a texture unit and a GLSL name (combinedSamplerName). A combination whose
// texture index equals its sampler index uses that unit; every other one (a texture read without a
// sampler too) gets a unit of its own, counting up from the signature's number of samplers. The list
// holds the first kind, then the second, each in set order. A combination whose texture or sampler is not
// in the signature fails the whole mapping: map and list stay empty, the log names it, and the answer
// is KAVO_INVALID_ARGUMENT.
kavo_error_code mapTextureWithSamplerCombinations(const TextureWithSamplerCombinationSet& combinations,
                                                  const GLShaderSignature& signature,
                                                  TextureWithSamplerCombinationMap* map,
                                                  std::vector<MappedTextureWithSamplerCombination>* assignments,
                                                  std::string* log);

// Copies the log into a caller's buffer: nothing for a size of 0; else min(size - 1, length) bytes and a
// zero byte at buffer[size - 1], the bytes between left as they were. -2 for a null buffer with a size.
kavo_error_code copyBuildingLog(const std::string& log, uint32_t bufferSize, char* buffer);

// The instance of one attached shader for the signature and units; its error text is appended to the
// log, and a failure is also printed as "Instance error: <code>:<text>".
kavo_error_code getShaderInstance(const kavo::ref<kavo::shader>& shader, const kavo::ref<kavo::shader_signature>& signature,
                                  const TextureWithSamplerCombinationMap& combinations, const std::string& entryPoint,
                                  std::shared_ptr<GLShaderForSignature>* instance, std::string* log);

// Fixed-function state of a graphics pipeline; every GL enumeration is mapped when the pipeline is built.
class KavoGraphicsPipelineStateData : public KavoPipelineStateData {
public:
    explicit KavoGraphicsPipelineStateData(kavo::ref<kavo::device> owner);

    // GL thread only. apply sets every piece of the state and the device's record of it; applyChanges
    // only the pieces in which the record differs (all of them while the record is invalid).
    void apply() override;
    void applyChanges() override;
    void setStencilReference(uint32_t reference) override;
    void setBaseInstance(uint32_t value) override;
    kavo_primitive_type getPrimitiveType() const override { return primitiveType; }

    kavo::ref<kavo::device> device;
    uint32_t depthTestEnabled = 0;
    uint32_t depthWriteMask = 0;
    GLenum depthFunction = 0;
    GLenum frontFace = 0;
    GLenum cullMode = 0;
    uint32_t blendingEnabled = 0;
    uint32_t colorMaskRed = 0;
    uint32_t colorMaskGreen = 0;
    uint32_t colorMaskBlue = 0;
    uint32_t colorMaskAlpha = 0;
    GLenum sourceColorFactor = 0;
    GLenum destinationColorFactor = 0;
    GLenum colorOperation = 0;
    GLenum sourceAlphaFactor = 0;
    GLenum destinationAlphaFactor = 0;
    GLenum alphaOperation = 0;
    uint32_t stencilEnabled = 0;
    uint32_t stencilWriteMask = 0;
    uint32_t stencilReadMask = 0;
    GLenum frontFailOperation = 0;
    GLenum frontDepthFailOperation = 0;
    GLenum frontPassOperation = 0;
    GLenum frontFunction = 0;
    GLenum backFailOperation = 0;
    GLenum backDepthFailOperation = 0;
    GLenum backPassOperation = 0;
    GLenum backFunction = 0;
    uint32_t sampleCount = 0;
    uint32_t sampleQuality = 0;   // kept, not applied
    uint32_t renderTargetCount = 0;   // kept, not applied
    bool srgb = false;
    kavo_primitive_type primitiveType = 0;
    GLint baseInstanceLocation = -1;
    // How many clip distances the last geometry stage writes: GL ignores those not enabled.
    uint32_t clipDistanceCount = 0;

private:
    void recordBlendParameters(GLAppliedState& record) const;
    void recordStencilParameters(GLAppliedState& record, uint32_t reference) const;
};

class GLGraphicsPipelineBuilder : public kavo::pipeline_builder {
public:
    explicit GLGraphicsPipelineBuilder(kavo::ref<kavo::device> owner);

    // A builder with the default state: no shaders, no signature, one BGRA8 render target. Empty for an
    // empty device or when it cannot be allocated.
    static kavo::ref<kavo::pipeline_builder> create(const kavo::ref<kavo::device>& device);

    // kavo::pipeline_builder. The render-target masks are not used: every target shares one state.
    kavo_pipeline_state* buildPipelineState() override;
    kavo_error_code attachShader(const kavo::ref<kavo::shader>& shader) override;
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
    // Kept; GL pipelines do not apply a depth bias.
    kavo_error_code setDepthBias(float constantFactor, float clamp, float slopeFactor) override;
    kavo_error_code setDepthState(kavo_bool enabled, kavo_bool writeMask, kavo_compare_op function) override;
    // Kept; GL pipelines always fill.
    kavo_error_code setPolygonMode(kavo_polygon_mode mode) override;
    kavo_error_code setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask) override;
    kavo_error_code setStencilFrontFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                        kavo_stencil_op stencilDepthPassOperation,
                                        kavo_compare_op stencilFunction) override;
    kavo_error_code setStencilBackFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                       kavo_stencil_op stencilDepthPassOperation,
                                       kavo_compare_op stencilFunction) override;
    // More than maxRenderTargetCount targets: -4, nothing changed. New targets are BGRA8.
    kavo_error_code setRenderTargetCount(uint32_t count) override;
    // An index at or past the render-target count: -4.
    kavo_error_code setRenderTargetFormat(uint32_t index, kavo_texture_format format) override;
    kavo_error_code setDepthStencilFormat(kavo_texture_format format) override;
    kavo_error_code setPrimitiveType(kavo_primitive_type type) override;
    // The vertex binding carries the layout on this backend.
    kavo_error_code setVertexLayout(const kavo::ref<kavo::vertex_layout>& layout) override;
    kavo_error_code setPipelineShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;
    kavo_error_code setSampleDescription(uint32_t sampleCount, uint32_t sampleQuality) override;

    struct AttachedShader {
        kavo::ref<kavo::shader> shader;
        std::string entryPoint;
    };

    kavo::ref<kavo::device> device;
    uint32_t depthTestEnabled = 0;
    uint32_t depthWriteMask = 1;
    kavo_compare_op depthFunction = KAVO_LESS;
    uint32_t depthBiasEnabled = 0;
    float depthBiasConstantFactor = 0.0f;
    float depthBiasClamp = 0.0f;
    float depthBiasSlopeFactor = 0.0f;
    kavo_front_face frontFace = KAVO_COUNTER_CLOCKWISE;
    kavo_cull_mode cullMode = KAVO_CULL_MODE_NONE;
    kavo_polygon_mode polygonMode = KAVO_POLYGON_MODE_FILL;
    std::vector<kavo_texture_format> renderTargetFormats;
    uint32_t blendingEnabled = 0;
    uint32_t colorMaskRed = 1;
    uint32_t colorMaskGreen = 1;
    uint32_t colorMaskBlue = 1;
    uint32_t colorMaskAlpha = 1;
    kavo_blend_factor sourceColorFactor = KAVO_BLENDING_ONE;
    kavo_blend_factor destinationColorFactor = KAVO_BLENDING_ZERO;
    kavo_blend_op colorOperation = KAVO_BLENDING_OPERATION_ADD;
    kavo_blend_factor sourceAlphaFactor = KAVO_BLENDING_ONE;
    kavo_blend_factor destinationAlphaFactor = KAVO_BLENDING_ZERO;
    kavo_blend_op alphaOperation = KAVO_BLENDING_OPERATION_ADD;
    uint32_t stencilEnabled = 0;
    uint32_t stencilWriteMask = 0xFFFFFFFFu;
    uint32_t stencilReadMask = 0xFFFFFFFFu;
    kavo_stencil_op frontFailOperation = KAVO_STENCIL_OPERATION_KEEP;
    kavo_stencil_op frontDepthFailOperation = KAVO_STENCIL_OPERATION_KEEP;
    kavo_stencil_op frontPassOperation = KAVO_STENCIL_OPERATION_KEEP;
    kavo_compare_op frontFunction = KAVO_ALWAYS;
    kavo_stencil_op backFailOperation = KAVO_STENCIL_OPERATION_KEEP;
    kavo_stencil_op backDepthFailOperation = KAVO_STENCIL_OPERATION_KEEP;
    kavo_stencil_op backPassOperation = KAVO_STENCIL_OPERATION_KEEP;
    kavo_compare_op backFunction = KAVO_ALWAYS;
    uint32_t sampleCount = 1;
    uint32_t sampleQuality = 0;
    kavo_primitive_type primitiveType = KAVO_POINTS;
    std::string buildingLog;
    kavo::ref<kavo::shader_signature> signature;
    std::vector<AttachedShader> attachedShaders;

private:
    kavo::ref<kavo::pipeline_state> build();
};

} // namespace KavoGL
