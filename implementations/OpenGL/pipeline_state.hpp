// A pipeline state: a linked GL program and the fixed-function state that goes with it. Built by the
// graphics and compute pipeline builders; activated by command lists on the GL thread.
#pragma once

#include "device.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KavoGL {

class GLShaderForSignature;

// A texture and the sampler a SPIR-V shader samples it with, by descriptor set and binding.
struct TextureWithSamplerCombination {
    uint32_t textureDescriptorSet = 0;
    uint32_t textureBinding = 0;
    uint32_t samplerDescriptorSet = 0;
    uint32_t samplerBinding = 0;

    bool operator==(const TextureWithSamplerCombination& other) const
    {
        return textureDescriptorSet == other.textureDescriptorSet && textureBinding == other.textureBinding &&
               samplerDescriptorSet == other.samplerDescriptorSet && samplerBinding == other.samplerBinding;
    }
    bool operator!=(const TextureWithSamplerCombination& other) const { return !(*this == other); }
    bool operator<(const TextureWithSamplerCombination& other) const
    {
        if (textureDescriptorSet != other.textureDescriptorSet)
            return textureDescriptorSet < other.textureDescriptorSet;
        if (textureBinding != other.textureBinding)
            return textureBinding < other.textureBinding;
        if (samplerDescriptorSet != other.samplerDescriptorSet)
            return samplerDescriptorSet < other.samplerDescriptorSet;
        return samplerBinding < other.samplerBinding;
    }
};

// A combination with the texture unit and the GLSL name that the pipeline gives it.
struct MappedTextureWithSamplerCombination {
    TextureWithSamplerCombination combination;
    int32_t textureIndex = -1;
    int32_t samplerIndex = -1;
    int32_t textureUnit = -1;
    int32_t samplerUnit = -1;
    std::string name;
};

// Fixed-function state that a pipeline applies when it is activated.
class KavoPipelineStateData {
public:
    virtual ~KavoPipelineStateData() = default;
    // apply sets all of the state; applyChanges what differs from the device's record of it.
    virtual void apply() = 0;
    virtual void applyChanges() = 0;
    virtual void setStencilReference(uint32_t reference) = 0;
    virtual void setBaseInstance(uint32_t) {}
    virtual kavo_primitive_type getPrimitiveType() const { return 0; }
};

// A linked program and the shader instances linked into it. Pipeline states built from the same
// instances (the same shaders and entry points for the same signature and texture units) share one:
// switching between them changes no program. The program is deleted, on the GL thread, with the last
// pipeline state that uses it.
class GLLinkedProgram {
public:
    GLLinkedProgram(kavo::ref<kavo::device> owner, std::vector<std::shared_ptr<GLShaderForSignature>> instances);
    ~GLLinkedProgram();
    GLLinkedProgram(const GLLinkedProgram&) = delete;
    GLLinkedProgram& operator=(const GLLinkedProgram&) = delete;

    // Caller's thread: links the instances as one blocking job on the GL thread. On failure the log gets
    // the reason (GL's link log for a failed link), nothing is left in GL and the answer is false.
    bool link(std::string* log, bool lookUpBaseInstance);

    kavo::ref<kavo::device> device;
    std::vector<std::shared_ptr<GLShaderForSignature>> shaderInstances;
    GLuint program = 0;
    GLint baseInstanceLocation = -1;   // "SPIRV_Cross_BaseInstance", when looked up and present
};

// The device's linked programs, by the instances linked into them; an entry lasts as long as a
// pipeline state uses its program. Safe on any thread; the lock is never held across GL work.
class GLProgramCache {
public:
    // The program of these instances: the one a live pipeline state has, or a new one linked now.
    std::shared_ptr<GLLinkedProgram> getOrLink(const kavo::ref<kavo::device>& device,
                                               const std::vector<std::shared_ptr<GLShaderForSignature>>& instances,
                                               bool lookUpBaseInstance, std::string* log);

private:
    using Key = std::pair<std::vector<const GLShaderForSignature*>, bool>;
    std::mutex mutex_;
    std::map<Key, std::weak_ptr<GLLinkedProgram>> programs_;
};

// The push constants of a pipeline live in a uniform buffer of its own, bound at the push-constant
// binding point of its signature (see shader.hpp): uploading writes the block's bytes into it, and the
// pipeline binds it again whenever it activates its program or resources, since resource bindings of
// other signatures may use that binding point too.
class GLPipelineState : public kavo::pipeline_state {
public:
    static constexpr uint32_t graphicsKind = 0;
    static constexpr uint32_t computeKind = 1;

    explicit GLPipelineState(kavo::ref<kavo::device> owner);
    ~GLPipelineState() override;

    // Caller's thread, while building: takes the device's program of the shader instances, linking it
    // when no pipeline state has it, and makes the push-constant buffer when the signature has push
    // constants. With lookUpBaseInstance, also finds the base-instance uniform (-1 when there is none).
    // On failure the log gets the reason (GL's link log for a failed link), nothing of this pipeline is
    // left in GL and the answer is false.
    bool link(std::string* log, bool lookUpBaseInstance, GLint* baseInstanceLocation);

    // GL thread only, called by the command lists' execution context:
    // binds the program and the push-constant buffer and applies the fixed-function state: activate all
    // of it, activateChanges what differs from the device's record of what GL holds (GLAppliedState);
    void activate();
    void activateChanges();
    // activates the resource bindings of the 16 slots (indexed by descriptor set), binds the texture and
    // sampler of every combination to its unit (sampler 0 for a texture read without one), and binds the
    // push-constant buffer again. With a mask of changed slots (bit i for slot i), only those slots and
    // the combinations that read from them, when the others are bound as they are from before;
    void activateShaderResourceBindings(const kavo::ref<kavo::shader_resource_binding>* slots, size_t slotCount,
                                        uint32_t changedSlots = ~0u);
    // writes the block's first whole words, at most the signature's push-constant words, into the
    // push-constant buffer and binds it; nothing happens without push constants;
    void uploadPushConstants(const uint8_t* block, size_t size);
    void setStencilReference(uint32_t reference);
    void setBaseInstance(uint32_t value);

    static constexpr size_t resourceSlotCount = 16;

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::shader_signature> signature;
    std::vector<std::shared_ptr<GLShaderForSignature>> shaderInstances;
    std::vector<MappedTextureWithSamplerCombination> textureUnitAssignments;
    std::shared_ptr<GLLinkedProgram> linkedProgram;   // null without shaders
    GLuint program = 0;                               // the linked program's, 0 without shaders
    uint32_t kind = graphicsKind;
    std::unique_ptr<KavoPipelineStateData> stateData;   // null for compute pipelines
    GLuint pushConstantBuffer = 0;         // 0 without push constants
    GLsizeiptr pushConstantBufferSize = 0; // 4 bytes per push-constant word of the signature
    GLuint pushConstantBindingPoint = 0;

private:
    // GL thread only.
    void bindPushConstantBuffer() const;
    void deleteGLObjects();
};

} // namespace KavoGL
