/*
 * Turns a graphics pipeline description into a linked GL program and a block of fixed-function
 * state, and later pushes that state to GL. The builder's setters store values; build() then maps
 * textures and samplers to units, creates the shader instances, links them and translates the
 * stored enums through the tables here. The resulting state data writes itself to GL in full with
 * apply() or as differences with applyChanges(). Both work on the device's GLAppliedState record,
 * which has to match what GL holds, so state covered by it must not be changed without updating
 * it.
 */
#include "pipeline_builder.hpp"

#include "messages.hpp"
#include "sampler.hpp"
#include "shader_signature.hpp"
#include "texture_formats.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace KavoGL {

namespace {

// --- maps ---------------------------------------------------------------------------------------------

struct BlendFactorEntry {
    kavo_blend_factor factor;
    GLenum color;
    GLenum alpha;
};

// The two columns differ only in the constant-factor rows: the blend factor constant becomes
// GL_CONSTANT_COLOR in a color slot and GL_CONSTANT_ALPHA in an alpha slot. mapBlendFactor() picks
// the column.
constexpr BlendFactorEntry blendFactors[] = {
    {KAVO_BLENDING_ZERO, GL_ZERO, GL_ZERO},
    {KAVO_BLENDING_ONE, GL_ONE, GL_ONE},
    {KAVO_BLENDING_SRC_COLOR, GL_SRC_COLOR, GL_SRC_COLOR},
    {KAVO_BLENDING_INVERTED_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
    {KAVO_BLENDING_SRC_ALPHA, GL_SRC_ALPHA, GL_SRC_ALPHA},
    {KAVO_BLENDING_INVERTED_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {KAVO_BLENDING_DEST_ALPHA, GL_DST_ALPHA, GL_DST_ALPHA},
    {KAVO_BLENDING_INVERTED_DEST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA},
    {KAVO_BLENDING_DEST_COLOR, GL_DST_COLOR, GL_DST_COLOR},
    {KAVO_BLENDING_INVERTED_DEST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_DST_COLOR},
    {KAVO_BLENDING_SRC_ALPHA_SAT, GL_SRC_ALPHA_SATURATE, GL_SRC_ALPHA_SATURATE},
    {KAVO_BLENDING_BLEND_FACTOR, GL_CONSTANT_COLOR, GL_CONSTANT_ALPHA},
    {KAVO_BLENDING_INVERTED_BLEND_FACTOR, GL_ONE_MINUS_CONSTANT_COLOR, GL_ONE_MINUS_CONSTANT_ALPHA},
    {KAVO_BLENDING_SRC_1COLOR, GL_SRC1_COLOR, GL_SRC1_COLOR},
    {KAVO_BLENDING_INVERTED_SRC_1COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR},
    {KAVO_BLENDING_SRC_1ALPHA, GL_SRC1_ALPHA, GL_SRC1_ALPHA},
    {KAVO_BLENDING_INVERTED_SRC_1ALPHA, GL_ONE_MINUS_SRC1_ALPHA, GL_ONE_MINUS_SRC1_ALPHA},
};

// The value is a plain int32_t so that one entry type and one lookUp() can serve several unrelated
// enums.
struct EnumEntry {
    int32_t value;
    GLenum gl;
};

constexpr EnumEntry blendOperations[] = {
    {KAVO_BLENDING_OPERATION_ADD, GL_FUNC_ADD},
    {KAVO_BLENDING_OPERATION_SUBTRACT, GL_FUNC_SUBTRACT},
    {KAVO_BLENDING_OPERATION_REVERSE_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT},
    {KAVO_BLENDING_OPERATION_MIN, GL_MIN},
    {KAVO_BLENDING_OPERATION_MAX, GL_MAX},
};

// The 0 for no culling is not a GL face. It is the marker that apply() and applyChanges() test
// before calling glCullFace, which would reject it as an invalid enum.
constexpr EnumEntry cullModes[] = {
    {KAVO_CULL_MODE_NONE, 0},
    {KAVO_CULL_MODE_FRONT, GL_FRONT},
    {KAVO_CULL_MODE_BACK, GL_BACK},
    {KAVO_CULL_MODE_FRONT_AND_BACK, GL_FRONT_AND_BACK},
};

constexpr EnumEntry frontFaces[] = {
    {KAVO_COUNTER_CLOCKWISE, GL_CCW},
    {KAVO_CLOCKWISE, GL_CW},
};

constexpr EnumEntry stencilOperations[] = {
    {KAVO_STENCIL_OPERATION_KEEP, GL_KEEP},
    {KAVO_STENCIL_OPERATION_ZERO, GL_ZERO},
    {KAVO_STENCIL_OPERATION_REPLACE, GL_REPLACE},
    {KAVO_STENCIL_OPERATION_INVERT, GL_INVERT},
    {KAVO_STENCIL_OPERATION_INCREASE, GL_INCR},
    {KAVO_STENCIL_OPERATION_INCREASE_WRAP, GL_INCR_WRAP},
    {KAVO_STENCIL_OPERATION_DECREASE, GL_DECR},
    {KAVO_STENCIL_OPERATION_DECREASE_WRAP, GL_DECR_WRAP},
};

// Searches the table from the front; its length is deduced from the array, so a row can be added
// without a count to maintain. A value found in no row gives the fallback instead of an error.
template <size_t N> GLenum lookUp(const EnumEntry (&table)[N], int32_t value, GLenum fallback)
{
    const auto found = std::find_if(std::begin(table), std::end(table),
                                    [value](const EnumEntry& entry) { return entry.value == value; });
    return found != std::end(table) ? found->gl : fallback;
}

// Keeps the low eight bits of a 32-bit flag: 1 stays 1, while 0x100 becomes 0. The record holds
// values reduced this way, so anything compared with its masks has to pass through here first.
GLboolean lowByte(uint32_t flag) { return static_cast<GLboolean>(flag & 0xFFu); }

void setCapability(GLenum capability, bool enabled)
{
    if (enabled)
        glEnable(capability);
    else
        glDisable(capability);
}

} // namespace

// A factor missing from the table gives GL_ONE, so GL still receives a valid enum. Pass true for
// the source and destination alpha factors and false for the color ones, as build() does;
// otherwise the constant factors land in the wrong form.
GLenum mapBlendFactor(kavo_blend_factor factor, bool alphaVariant)
{
    const auto found = std::find_if(std::begin(blendFactors), std::end(blendFactors),
                                    [factor](const BlendFactorEntry& entry) { return entry.factor == factor; });
    if (found == std::end(blendFactors))
        return GL_ONE;
    return alphaVariant ? found->alpha : found->color;
}

// The fallbacks of these four mappings agree with GL's initial state: additive blending, no
// culling, counter-clockwise front faces and stencil values that are kept.
GLenum mapBlendOperation(kavo_blend_op operation) { return lookUp(blendOperations, operation, GL_FUNC_ADD); }
GLenum mapCullMode(kavo_cull_mode mode) { return lookUp(cullModes, mode, 0); }
GLenum mapFrontFace(kavo_front_face face) { return lookUp(frontFaces, face, GL_CCW); }
GLenum mapStencilOperation(kavo_stencil_op operation) { return lookUp(stencilOperations, operation, GL_KEEP); }

// --- shared building steps ----------------------------------------------------------------------------

kavo_error_code mapTextureWithSamplerCombinations(const TextureWithSamplerCombinationSet& combinations,
                                                  const GLShaderSignature& signature,
                                                  TextureWithSamplerCombinationMap* map,
                                                  std::vector<MappedTextureWithSamplerCombination>* assignments,
                                                  std::string* log)
{
    // Both outputs are emptied first and filled only after every combination has been resolved. A
    // failure therefore leaves them empty, with the reason appended to the log.
    map->clear();
    assignments->clear();
    std::vector<MappedTextureWithSamplerCombination> ownUnit;   // texture index == sampler index
    std::vector<MappedTextureWithSamplerCombination> otherUnit;
    for (const TextureWithSamplerCombination& combination : combinations) {
        MappedTextureWithSamplerCombination entry;
        entry.combination = combination;
        entry.textureIndex = signature.mapDescriptorSetBinding(KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE,
                                                               combination.textureDescriptorSet,
                                                               combination.textureBinding);
        // A combination may come without a sampler, marked by noSamplerDescriptorSet. Its sampler
        // index is then -1 on purpose, so the check below takes a negative sampler index as an
        // error only when a sampler was named. A negative texture index is an error in either
        // case.
        const bool withSampler = combination.samplerDescriptorSet != noSamplerDescriptorSet;
        entry.samplerIndex = withSampler ? signature.mapDescriptorSetBinding(KAVO_SHADER_BINDING_TYPE_SAMPLER,
                                                                             combination.samplerDescriptorSet,
                                                                             combination.samplerBinding)
                                         : -1;
        if (entry.textureIndex < 0 || (withSampler && entry.samplerIndex < 0)) {
            char text[256];
            if (entry.textureIndex < 0) {
                std::snprintf(text, sizeof(text), "Texture set %u binding %u is not a sampled image of the shader signature.\n",
                              combination.textureDescriptorSet, combination.textureBinding);
            } else {
                std::snprintf(text, sizeof(text), "Sampler set %u binding %u is not a sampler of the shader signature.\n",
                              combination.samplerDescriptorSet, combination.samplerBinding);
            }
            *log += text;
            return KAVO_INVALID_ARGUMENT;
        }
        entry.name = combinedSamplerName(combination);
        // A pair whose texture and sampler have the same index can take that index as its texture
        // unit. The others need a unit of their own, which can be chosen only once all pairs are
        // sorted.
        if (withSampler && entry.textureIndex == entry.samplerIndex)
            ownUnit.push_back(std::move(entry));
        else
            otherUnit.push_back(std::move(entry));
    }

    for (MappedTextureWithSamplerCombination& entry : ownUnit) {
        entry.samplerUnit = entry.samplerIndex;
        entry.textureUnit = entry.samplerIndex;
    }
    // Numbering starts at the sampler count to stay clear of the units given out above, which are
    // sampler indices. Take three samplers and the pairs texture 1 with sampler 1, texture 2 with
    // sampler 0, and texture 0 without a sampler, met in that order: their texture units are 1, 3
    // and 4, their sampler units 1, 0 and -1.
    int32_t nextUnit = signature.bindingCount(KAVO_SHADER_BINDING_TYPE_SAMPLER);
    for (MappedTextureWithSamplerCombination& entry : otherUnit) {
        entry.samplerUnit = entry.samplerIndex;
        entry.textureUnit = nextUnit++;
    }
    assignments->reserve(ownUnit.size() + otherUnit.size());
    assignments->insert(assignments->end(), ownUnit.begin(), ownUnit.end());
    assignments->insert(assignments->end(), otherUnit.begin(), otherUnit.end());
    // The same entries go out in two forms: build() hands the map to the shader instances for
    // lookup by combination, and keeps the vector in the pipeline state as its unit assignments.
    for (const MappedTextureWithSamplerCombination& entry : *assignments)
        map->emplace(entry.combination, entry);
    return KAVO_SUCCESS;
}

// Copies as much of the log as fits and puts a zero in the buffer's last byte. With the log
// "ABCDE" and a size of 4, three characters are copied and the caller gets "ABC". A size of the
// log's length plus one takes the whole text, with the zero directly behind it.
kavo_error_code copyBuildingLog(const std::string& log, uint32_t bufferSize, char* buffer)
{
    // Tested before the pointer, so a null buffer of size 0 succeeds. It also keeps the
    // subtraction below from wrapping around.
    if (bufferSize == 0)
        return KAVO_SUCCESS;
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    const size_t count = std::min(static_cast<size_t>(bufferSize) - 1, log.size());
    std::memcpy(buffer, log.data(), count);
    buffer[bufferSize - 1] = '\0';
    return KAVO_SUCCESS;
}

kavo_error_code getShaderInstance(const kavo::ref<kavo::shader>& shader, const kavo::ref<kavo::shader_signature>& signature,
                                  const TextureWithSamplerCombinationMap& combinations, const std::string& entryPoint,
                                  std::shared_ptr<GLShaderForSignature>* instance, std::string* log)
{
    // The text is collected in a local string so that the debugger output shows this shader's
    // message alone, while the caller's log keeps growing across shaders. It is appended on
    // success too, so the log can hold text even when the build works.
    std::string text;
    const kavo_error_code result =
        shader.as<GLShader>()->getOrCreateInstanceForSignature(signature, combinations, entryPoint, instance, &text);
    *log += text;
    if (result != KAVO_SUCCESS)
        printError("Instance error: %d:%s\n", result, text.c_str());
    return result;
}

// --- KavoGraphicsPipelineStateData --------------------------------------------------------------------

KavoGraphicsPipelineStateData::KavoGraphicsPipelineStateData(kavo::ref<kavo::device> owner) : device(std::move(owner))
{
}

// Sets the state without comparing it to the record, then rewrites the record to match. This is
// the path for a record that is not valid, when nothing can be assumed about what GL holds;
// applyChanges() takes it by itself in that case.
void KavoGraphicsPipelineStateData::apply()
{
    GLDevice& glDevice = *device.as<GLDevice>();
    const GLExtensionFunctions& gl = glDevice.gl();
    GLAppliedState& record = glDevice.appliedState();

    setCapability(GL_FRAMEBUFFER_SRGB, srgb);
    // All eight distances are visited so that those left on by an earlier pipeline are turned off.
    // A count of 2 enables distances 0 and 1 and disables 2 to 7.
    for (uint32_t i = 0; i < 8; ++i)
        setCapability(GL_CLIP_DISTANCE0 + i, i < clipDistanceCount);
    // The scissor test is on for every pipeline, so drawing is always limited to the current
    // scissor rectangle.
    glEnable(GL_SCISSOR_TEST);
    glFrontFace(frontFace);
    setCapability(GL_CULL_FACE, cullMode != 0);
    if (cullMode != 0)
        glCullFace(cullMode);

    setCapability(GL_DEPTH_TEST, depthTestEnabled != 0);
    // The write mask is set even with the depth test off, because glClear obeys it as well. While
    // the test is off, GL writes no depth from drawing, whatever the mask says.
    glDepthMask(lowByte(depthWriteMask));
    glDepthFunc(depthFunction);
    // The goal is a clip-space depth of 0 to 1. Clip control selects it directly. Otherwise GL
    // computes window depth as (far - near) / 2 * z + (far + near) / 2, and the NV call's
    // unclamped range of -1 to 1 turns that into z itself: 0.25 stays 0.25.
    if (glDevice.hasClipControl())
        gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    else if (glDevice.hasNVDepthBufferFloat())
        gl.glDepthRangedNV(-1.0, 1.0);
    else
        glDepthRange(-1.0, 1.0);

    glColorMask(lowByte(colorMaskRed), lowByte(colorMaskGreen), lowByte(colorMaskBlue), lowByte(colorMaskAlpha));

    setCapability(GL_BLEND, blendingEnabled != 0);
    // With blending off, the equation and factors are not sent, and GL keeps whatever it had
    // before.
    if (blendingEnabled) {
        gl.glBlendEquationSeparate(colorOperation, alphaOperation);
        gl.glBlendFuncSeparate(sourceColorFactor, destinationColorFactor, sourceAlphaFactor, destinationAlphaFactor);
    }

    // The record first, so that the stencil reference below is kept in it too.
    record.valid = true;
    record.srgb = srgb;
    record.clipDistanceCount = clipDistanceCount;
    record.frontFace = frontFace;
    record.cullFace = cullMode != 0;
    // glCullFace was called only if culling is on. With culling off GL's mode is unknown, and this
    // flag makes applyChanges() send the mode the next time it is needed.
    record.cullFaceModeKnown = cullMode != 0;
    record.cullFaceMode = cullMode;
    record.depthTest = depthTestEnabled != 0;
    record.depthMask = lowByte(depthWriteMask);
    record.depthFunction = depthFunction;
    record.colorMask[0] = lowByte(colorMaskRed);
    record.colorMask[1] = lowByte(colorMaskGreen);
    record.colorMask[2] = lowByte(colorMaskBlue);
    record.colorMask[3] = lowByte(colorMaskAlpha);
    record.blend = blendingEnabled != 0;
    // The parameters copied on the next line count only if they were really sent. With blending
    // off the flag stays false, so a later pipeline that blends sends both its equation and its
    // factors.
    record.blendParametersKnown = blendingEnabled != 0;
    recordBlendParameters(record);
    record.stencilTest = stencilEnabled != 0;
    // Cleared until the stencil block below has sent its values. If stencil is off it stays false,
    // and the next pipeline using stencil sends everything.
    record.stencilParametersKnown = false;
    record.multisample = sampleCount > 1;

    setCapability(GL_STENCIL_TEST, stencilEnabled != 0);
    if (stencilEnabled) {
        glStencilMask(stencilWriteMask);
        // This call also sets both faces' compare function and read mask, which GL takes together
        // with the reference. The reference starts at 0, so a caller that needs another one has to
        // set it after the pipeline is applied.
        setStencilReference(0);
        gl.glStencilOpSeparate(GL_FRONT, frontFailOperation, frontDepthFailOperation, frontPassOperation);
        gl.glStencilOpSeparate(GL_BACK, backFailOperation, backDepthFailOperation, backPassOperation);
        recordStencilParameters(record, 0);
    }

    setCapability(GL_MULTISAMPLE, sampleCount > 1);
}

// Copies the values only and leaves blendParametersKnown to the caller, since apply() calls this
// even when blending is off. The factor order is source color, destination color, source alpha,
// destination alpha, the order in which applyChanges() compares them.
void KavoGraphicsPipelineStateData::recordBlendParameters(GLAppliedState& record) const
{
    record.colorOperation = colorOperation;
    record.alphaOperation = alphaOperation;
    record.blendFactors[0] = sourceColorFactor;
    record.blendFactors[1] = destinationColorFactor;
    record.blendFactors[2] = sourceAlphaFactor;
    record.blendFactors[3] = destinationAlphaFactor;
}

// Marks the stencil parameters as known, so call it only after they have all been sent to GL.
// Index 0 is the front face and index 1 the back face; both share one reference and one read mask.
void KavoGraphicsPipelineStateData::recordStencilParameters(GLAppliedState& record, uint32_t reference) const
{
    record.stencilParametersKnown = true;
    record.stencilWriteMask = stencilWriteMask;
    record.stencilFaces[0] = {frontFunction, static_cast<GLint>(reference), stencilReadMask,
                              frontFailOperation, frontDepthFailOperation, frontPassOperation};
    record.stencilFaces[1] = {backFunction, static_cast<GLint>(reference), stencilReadMask,
                              backFailOperation, backDepthFailOperation, backPassOperation};
}

// Brings GL from the recorded state to this pipeline's state with as few calls as the record
// allows. Parameters of a disabled feature are neither sent nor recorded, so the record goes on
// describing what GL still holds for them.
void KavoGraphicsPipelineStateData::applyChanges()
{
    GLDevice& glDevice = *device.as<GLDevice>();
    GLAppliedState& record = glDevice.appliedState();
    if (!record.valid) {
        apply();
        return;
    }
    const GLExtensionFunctions& gl = glDevice.gl();
    // Each piece as apply() sets it, when the record holds another value. The scissor test and the
    // depth range are the same for every pipeline: the record's validity stands for them.
    const auto capability = [](GLenum name, bool wanted, bool& applied) {
        // The flag is a reference into the record and changes together with GL. If it were left
        // stale, a later switch back would be skipped by mistake.
        if (applied != wanted) {
            setCapability(name, wanted);
            applied = wanted;
        }
    };
    capability(GL_FRAMEBUFFER_SRGB, srgb, record.srgb);
    if (record.clipDistanceCount != clipDistanceCount) {
        // Only distances whose state differs between the two counts are touched. Going from 2 to 4
        // enables distances 2 and 3; going from 4 to 1 disables 1, 2 and 3.
        for (uint32_t i = 0; i < 8; ++i)
            if ((i < clipDistanceCount) != (i < record.clipDistanceCount))
                setCapability(GL_CLIP_DISTANCE0 + i, i < clipDistanceCount);
        record.clipDistanceCount = clipDistanceCount;
    }
    if (record.frontFace != frontFace) {
        glFrontFace(frontFace);
        record.frontFace = frontFace;
    }
    capability(GL_CULL_FACE, cullMode != 0, record.cullFace);
    // The mode in the record survives a pipeline without culling, so returning to the same mode
    // needs just the glEnable above. The known flag covers the case where apply() ran with culling
    // off.
    if (cullMode != 0 && (!record.cullFaceModeKnown || record.cullFaceMode != cullMode)) {
        glCullFace(cullMode);
        record.cullFaceModeKnown = true;
        record.cullFaceMode = cullMode;
    }
    capability(GL_DEPTH_TEST, depthTestEnabled != 0, record.depthTest);
    if (record.depthMask != lowByte(depthWriteMask)) {
        glDepthMask(lowByte(depthWriteMask));
        record.depthMask = lowByte(depthWriteMask);
    }
    if (record.depthFunction != depthFunction) {
        glDepthFunc(depthFunction);
        record.depthFunction = depthFunction;
    }
    const GLboolean mask[4] = {lowByte(colorMaskRed), lowByte(colorMaskGreen), lowByte(colorMaskBlue),
                               lowByte(colorMaskAlpha)};
    // GL takes the four channels in one call, so a difference in any one of them sends them all.
    if (!std::equal(std::begin(mask), std::end(mask), std::begin(record.colorMask))) {
        glColorMask(mask[0], mask[1], mask[2], mask[3]);
        std::copy(std::begin(mask), std::end(mask), std::begin(record.colorMask));
    }
    capability(GL_BLEND, blendingEnabled != 0, record.blend);
    if (blendingEnabled) {
        // If the parameters are not known, the recorded values may never have reached GL, so
        // equality proves nothing and both calls are made. The record is updated after the
        // comparisons, since doing it earlier would make every difference vanish.
        const bool known = record.blendParametersKnown;
        if (!known || record.colorOperation != colorOperation || record.alphaOperation != alphaOperation)
            gl.glBlendEquationSeparate(colorOperation, alphaOperation);
        const GLenum factors[4] = {sourceColorFactor, destinationColorFactor, sourceAlphaFactor, destinationAlphaFactor};
        if (!known || !std::equal(std::begin(factors), std::end(factors), std::begin(record.blendFactors)))
            gl.glBlendFuncSeparate(factors[0], factors[1], factors[2], factors[3]);
        record.blendParametersKnown = true;
        recordBlendParameters(record);
    }
    capability(GL_STENCIL_TEST, stencilEnabled != 0, record.stencilTest);
    if (stencilEnabled) {
        const bool known = record.stencilParametersKnown;
        if (!known || record.stencilWriteMask != stencilWriteMask)
            glStencilMask(stencilWriteMask);
        // The wanted faces are built with reference 0, as in apply(), so that they can be compared
        // field by field with the recorded ones.
        const GLAppliedState::StencilFace faces[2] = {
            {frontFunction, 0, stencilReadMask, frontFailOperation, frontDepthFailOperation, frontPassOperation},
            {backFunction, 0, stencilReadMask, backFailOperation, backDepthFailOperation, backPassOperation}};
        for (int face = 0; face < 2; ++face) {
            const GLAppliedState::StencilFace& wanted = faces[face];
            const GLAppliedState::StencilFace& applied = record.stencilFaces[face];
            const GLenum side = face == 0 ? GL_FRONT : GL_BACK;
            // A reference set since the last pipeline has to go back to 0. After
            // setStencilReference(5) the record holds 5, so applying even the same pipeline again
            // sends the function for both faces with reference 0.
            if (!known || applied.function != wanted.function || applied.reference != 0 ||
                applied.readMask != wanted.readMask)
                gl.glStencilFuncSeparate(side, wanted.function, 0, wanted.readMask);
            if (!known || applied.failOperation != wanted.failOperation ||
                applied.depthFailOperation != wanted.depthFailOperation || applied.passOperation != wanted.passOperation)
                gl.glStencilOpSeparate(side, wanted.failOperation, wanted.depthFailOperation, wanted.passOperation);
        }
        // Has to follow the loop, which reads the old faces through references into the record.
        recordStencilParameters(record, 0);
    }
    capability(GL_MULTISAMPLE, sampleCount > 1, record.multisample);
}

// Changes the reference of both faces. GL has no call for the reference alone, so this pipeline's
// functions and read mask are sent again; it therefore has to be called on the pipeline whose
// state is applied. Without stencil it does nothing.
void KavoGraphicsPipelineStateData::setStencilReference(uint32_t reference)
{
    if (!stencilEnabled)
        return;
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    gl.glStencilFuncSeparate(GL_FRONT, frontFunction, static_cast<GLint>(reference), stencilReadMask);
    gl.glStencilFuncSeparate(GL_BACK, backFunction, static_cast<GLint>(reference), stencilReadMask);
    GLAppliedState& record = device.as<GLDevice>()->appliedState();
    // While the parameters are not known, the faces are left alone, as a new reference would not
    // make their other fields correct.
    if (record.stencilParametersKnown)
        for (GLAppliedState::StencilFace& face : record.stencilFaces)
            face.reference = static_cast<GLint>(reference);
}

// glUniform1i writes to the program in use, so this pipeline's program has to be current when this
// is called.
void KavoGraphicsPipelineStateData::setBaseInstance(uint32_t value)
{
    // GL ignores location -1: a program without the uniform costs no call.
    if (baseInstanceLocation >= 0)
        device.as<GLDevice>()->gl().glUniform1i(baseInstanceLocation, static_cast<GLint>(value));
}

// --- GLGraphicsPipelineBuilder ------------------------------------------------------------------------

GLGraphicsPipelineBuilder::GLGraphicsPipelineBuilder(kavo::ref<kavo::device> owner)
    : device(std::move(owner)), renderTargetFormats(1, 87)
{
}

// Reports failure through an empty reference, both for a null device and when memory runs out, so
// callers have to test the result.
kavo::ref<kavo::pipeline_builder> GLGraphicsPipelineBuilder::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    try {
        return kavo::newObject<GLGraphicsPipelineBuilder>(device);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// Gives the caller ownership of the reference that build() returns. Exceptions stop here and
// become a null pointer; in that case the building log need not contain a reason.
kavo_pipeline_state* GLGraphicsPipelineBuilder::buildPipelineState()
{
    try {
        return build().detach();
    } catch (...) {
        return nullptr;
    }
}

// Creates the state object first and fills it step by step. Every early return drops the only
// reference to it, so a half-built pipeline never gets out; the reason is in the building log.
kavo::ref<kavo::pipeline_state> GLGraphicsPipelineBuilder::build()
{
    kavo::ref<kavo::pipeline_state> result = kavo::newObject<GLPipelineState>(device);
    GLPipelineState& state = *result.as<GLPipelineState>();
    state.kind = GLPipelineState::graphicsKind;
    state.signature = signature;

    // Remains -1 when there are no shaders to link, which makes setBaseInstance() do nothing.
    GLint baseInstanceLocation = -1;
    // A pipeline without shaders is accepted: it needs no signature, links no program and carries
    // fixed-function state only.
    if (!attachedShaders.empty()) {
        if (!signature) {
            buildingLog += "Missing shader signature.";
            return {};
        }
        // The combinations of all shaders are gathered before the first instance is made, because
        // the stages end up in one program and have to agree on the units. A pair used by two
        // stages is mapped just once.
        TextureWithSamplerCombinationSet combinations;
        for (const AttachedShader& attached : attachedShaders) {
            for (const TextureWithSamplerCombination& combination :
                 attached.shader.as<GLShader>()->getTextureWithSamplerCombinations(attached.entryPoint))
                combinations.insert(combination);
        }
        TextureWithSamplerCombinationMap map;
        if (mapTextureWithSamplerCombinations(combinations, *signature.as<GLShaderSignature>(), &map,
                                              &state.textureUnitAssignments, &buildingLog) != KAVO_SUCCESS)
            return {};
        for (const AttachedShader& attached : attachedShaders) {
            std::shared_ptr<GLShaderForSignature> instance;
            if (getShaderInstance(attached.shader, signature, map, attached.entryPoint, &instance, &buildingLog) !=
                KAVO_SUCCESS)
                return {};
            // The instances are stored in the state before link() is called on it, and the clip
            // distance loop further down reads them again.
            state.shaderInstances.push_back(std::move(instance));
        }
        if (!state.link(&buildingLog, true, &baseInstanceLocation))
            return {};
    }

    auto data = std::make_unique<KavoGraphicsPipelineStateData>(device);
    data->baseInstanceLocation = baseInstanceLocation;
    // The largest count among the stages before the fragment shader wins: counts of 2 and 4 give
    // 4. Fragment shaders are left out because they can only read clip distances, not write them.
    for (const auto& instance : state.shaderInstances)
        if (instance->stage != KAVO_FRAGMENT_SHADER)
            data->clipDistanceCount = std::max(data->clipDistanceCount, instance->clipDistanceCount);
    data->depthTestEnabled = depthTestEnabled;
    data->depthWriteMask = depthWriteMask;
    // The stored enums become GL values here and not in the setters, so a setter accepts an
    // unknown value without complaint and the mapping's fallback decides what it becomes.
    data->depthFunction = mapCompareFunction(depthFunction);
    data->frontFace = mapFrontFace(frontFace);
    data->cullMode = mapCullMode(cullMode);
    data->blendingEnabled = blendingEnabled;
    data->colorMaskRed = colorMaskRed;
    data->colorMaskGreen = colorMaskGreen;
    data->colorMaskBlue = colorMaskBlue;
    data->colorMaskAlpha = colorMaskAlpha;
    data->sourceColorFactor = mapBlendFactor(sourceColorFactor, false);
    data->destinationColorFactor = mapBlendFactor(destinationColorFactor, false);
    data->colorOperation = mapBlendOperation(colorOperation);
    data->sourceAlphaFactor = mapBlendFactor(sourceAlphaFactor, true);
    data->destinationAlphaFactor = mapBlendFactor(destinationAlphaFactor, true);
    data->alphaOperation = mapBlendOperation(alphaOperation);
    data->stencilEnabled = stencilEnabled;
    data->stencilWriteMask = stencilWriteMask;
    data->stencilReadMask = stencilReadMask;
    data->frontFailOperation = mapStencilOperation(frontFailOperation);
    data->frontDepthFailOperation = mapStencilOperation(frontDepthFailOperation);
    data->frontPassOperation = mapStencilOperation(frontPassOperation);
    data->frontFunction = mapCompareFunction(frontFunction);
    data->backFailOperation = mapStencilOperation(backFailOperation);
    data->backDepthFailOperation = mapStencilOperation(backDepthFailOperation);
    data->backPassOperation = mapStencilOperation(backPassOperation);
    data->backFunction = mapCompareFunction(backFunction);
    data->sampleCount = sampleCount;
    data->sampleQuality = sampleQuality;
    data->primitiveType = primitiveType;
    data->renderTargetCount = static_cast<uint32_t>(renderTargetFormats.size());
    // GL has one sRGB switch for the whole framebuffer, so a single sRGB format among the targets
    // turns it on. Attachments in linear formats are not converted by it. With no targets the
    // result is false.
    data->srgb = std::any_of(renderTargetFormats.begin(), renderTargetFormats.end(), KavoCommon::isSrgbFormat);
    state.stateData = std::move(data);
    return result;
}

// Uses the entry point "main". The null check has to come first, as the shader's stage is read to
// make the call.
kavo_error_code GLGraphicsPipelineBuilder::attachShader(const kavo::ref<kavo::shader>& shader)
{
    if (!shader)
        return KAVO_NULL_ARGUMENT;
    return attachShaderWithEntryPoint(shader, shader.as<GLShader>()->stage, "main");
}

// The stage argument is not used; the entry holds the shader and its entry point. Each call
// appends to the list, and nothing is compiled or checked until build().
kavo_error_code GLGraphicsPipelineBuilder::attachShaderWithEntryPoint(const kavo::ref<kavo::shader>& shader,
                                                                      kavo_shader_stage, const char* entryPoint)
{
    if (!shader || !entryPoint)
        return KAVO_NULL_ARGUMENT;
    try {
        attachedShaders.push_back(AttachedShader{shader, entryPoint});
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

uint32_t GLGraphicsPipelineBuilder::getPipelineBuildingLogLength()
{
    // The length leaves out the terminating zero, so a buffer for the whole text needs one byte
    // more. It is capped so that a huge log cannot wrap around in 32 bits.
    return static_cast<uint32_t>(std::min<size_t>(buildingLog.size(), UINT32_MAX));
}

kavo_error_code GLGraphicsPipelineBuilder::getPipelineBuildingLog(uint32_t bufferSize, char* buffer)
{
    return copyBuildingLog(buildingLog, bufferSize, buffer);
}

// The target index is not used: there is one blend state, shared by all render targets, and the
// last call decides. The same holds for the blend function and the color mask.
kavo_error_code GLGraphicsPipelineBuilder::setBlendState(uint32_t, kavo_bool enabled)
{
    blendingEnabled = static_cast<uint32_t>(enabled);
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setBlendFunction(uint32_t, kavo_blend_factor sourceFactor,
                                                            kavo_blend_factor destFactor, kavo_blend_op operation,
                                                            kavo_blend_factor sourceAlpha, kavo_blend_factor destAlpha,
                                                            kavo_blend_op alphaOp)
{
    sourceColorFactor = sourceFactor;
    destinationColorFactor = destFactor;
    colorOperation = operation;
    sourceAlphaFactor = sourceAlpha;
    destinationAlphaFactor = destAlpha;
    alphaOperation = alphaOp;
    return KAVO_SUCCESS;
}

// The flags are stored whole; they are cut to their low byte only when the state is applied.
kavo_error_code GLGraphicsPipelineBuilder::setColorMask(uint32_t, kavo_bool red, kavo_bool green, kavo_bool blue,
                                                        kavo_bool alpha)
{
    colorMaskRed = static_cast<uint32_t>(red);
    colorMaskGreen = static_cast<uint32_t>(green);
    colorMaskBlue = static_cast<uint32_t>(blue);
    colorMaskAlpha = static_cast<uint32_t>(alpha);
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setFrontFace(kavo_front_face winding)
{
    frontFace = winding;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setCullMode(kavo_cull_mode mode)
{
    cullMode = mode;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setDepthBias(float constantFactor, float clamp, float slopeFactor)
{
    depthBiasEnabled = 1;
    depthBiasConstantFactor = constantFactor;
    depthBiasClamp = clamp;
    depthBiasSlopeFactor = slopeFactor;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setDepthState(kavo_bool enabled, kavo_bool writeMask, kavo_compare_op function)
{
    depthTestEnabled = static_cast<uint32_t>(enabled);
    depthWriteMask = static_cast<uint32_t>(writeMask);
    depthFunction = function;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setPolygonMode(kavo_polygon_mode mode)
{
    polygonMode = mode;
    return KAVO_SUCCESS;
}

// The two masks serve both faces, while operations and functions are set for each face separately
// below. All of them reach GL only if stencil is enabled.
kavo_error_code GLGraphicsPipelineBuilder::setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask)
{
    stencilEnabled = static_cast<uint32_t>(enabled);
    stencilWriteMask = writeMask;
    stencilReadMask = readMask;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setStencilFrontFace(kavo_stencil_op failOperation,
                                                               kavo_stencil_op depthFailOperation,
                                                               kavo_stencil_op passOperation, kavo_compare_op function)
{
    frontFailOperation = failOperation;
    frontDepthFailOperation = depthFailOperation;
    frontPassOperation = passOperation;
    frontFunction = function;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setStencilBackFace(kavo_stencil_op failOperation,
                                                              kavo_stencil_op depthFailOperation,
                                                              kavo_stencil_op passOperation, kavo_compare_op function)
{
    backFailOperation = failOperation;
    backDepthFailOperation = depthFailOperation;
    backPassOperation = passOperation;
    backFunction = function;
    return KAVO_SUCCESS;
}

// Growing keeps the formats already set and gives the new targets the default one; shrinking drops
// those at the end. Zero is accepted and leaves no index for setRenderTargetFormat() to accept.
kavo_error_code GLGraphicsPipelineBuilder::setRenderTargetCount(uint32_t count)
{
    if (count > maxRenderTargetCount)
        return KAVO_INVALID_ARGUMENT;
    try {
        renderTargetFormats.resize(count, 87);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setRenderTargetFormat(uint32_t index, kavo_texture_format format)
{
    // The index has to lie below the current count. The builder starts with one target, so
    // setRenderTargetCount() has to come first for any index above 0.
    if (index >= renderTargetFormats.size())
        return KAVO_INVALID_ARGUMENT;
    renderTargetFormats[index] = format;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setDepthStencilFormat(kavo_texture_format) { return KAVO_SUCCESS; }

kavo_error_code GLGraphicsPipelineBuilder::setPrimitiveType(kavo_primitive_type type)
{
    primitiveType = type;
    return KAVO_SUCCESS;
}

kavo_error_code GLGraphicsPipelineBuilder::setVertexLayout(const kavo::ref<kavo::vertex_layout>&) { return KAVO_SUCCESS; }

// Replaces an earlier signature. It may be set before or after the shaders are attached, since
// build() is the first to combine the two.
kavo_error_code GLGraphicsPipelineBuilder::setPipelineShaderSignature(const kavo::ref<kavo::shader_signature>& newSignature)
{
    if (!newSignature)
        return KAVO_NULL_ARGUMENT;
    signature = newSignature;
    return KAVO_SUCCESS;
}

// Counts of 0 and 1 both mean no multisampling, as the state data enables it only above 1.
kavo_error_code GLGraphicsPipelineBuilder::setSampleDescription(uint32_t count, uint32_t quality)
{
    sampleCount = count;
    sampleQuality = quality;
    return KAVO_SUCCESS;
}

} // namespace KavoGL
