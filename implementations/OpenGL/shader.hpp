// Shaders: GLSL text that GL compiles as it is, or SPIR-V that is translated to GLSL for each shader
// signature, since GL's flat binding points depend on the signature. Nothing is compiled when the
// application sets a source; the pipeline builders ask for an instance when they build:
//
// 1. getTextureWithSamplerCombinations for each attached shader's entry point: the (texture, sampler)
//    pairs that the entry point samples. A pair whose sampler sets are noSamplerDescriptorSet reads its
//    texture without any sampler (texelFetch, textureSize): the builder gives it a texture unit like any
//    other pair, maps only its texture through the signature, and binds sampler 0 to that unit.
// 2. The builder gives every pair a texture unit and a GLSL name (combinedSamplerName) in one
//    TextureWithSamplerCombinationMap.
// 3. getOrCreateInstanceForSignature: a compiled GL shader object to attach to the program. Every pair
//    the entry point samples must be in the map; a missing one fails the build.
//
// Push constants of a translated shader are one std140 uniform block whose member offsets are the
// SPIR-V offsets, so its bytes are exactly the application's push-constant bytes. The block of every
// stage is bound at pushConstantUniformBufferIndex(signature): the pipeline keeps a uniform buffer of
// 4 × the signature's push-constant word count bytes, writes the push-constant bytes into it with
// glBufferSubData and binds it with glBindBufferBase(GL_UNIFORM_BUFFER, that index, buffer) whenever it
// activates the program (resource bindings of other signatures may use that index). Each stage's block
// has a name of its own, so stages that declare different push-constant members still link.
#pragma once

#include "device.hpp"
#include "pipeline_state.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace KavoGL {

class GLShaderSignature;

// The sampler descriptor set and binding of a pair whose texture is read without a sampler.
constexpr uint32_t noSamplerDescriptorSet = 0xFFFFFFFFu;

using TextureWithSamplerCombinationMap = std::map<TextureWithSamplerCombination, MappedTextureWithSamplerCombination>;

// "SpirV_CombinedSampledImage_<texture set>_<texture binding>_WithSampler_<sampler set>_<sampler binding>",
// or "SpirV_CombinedSampledImage_<texture set>_<texture binding>_WithoutSampler" for a texture read
// without a sampler (GLSL names cannot hold the digits of noSamplerDescriptorSet).
std::string combinedSamplerName(const TextureWithSamplerCombination& combination);

// The uniform-buffer binding point of the push-constant block: the first one the signature's uniform
// buffers leave free.
int32_t pushConstantUniformBufferIndex(const GLShaderSignature& signature);

// One compiled GL shader object, for one shader and signature. Shared by the shader's cache and the
// pipeline states that link it; the last owner deletes the GL object on the GL thread.
class GLShaderForSignature {
public:
    GLShaderForSignature(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage, std::string text);
    ~GLShaderForSignature();
    GLShaderForSignature(const GLShaderForSignature&) = delete;
    GLShaderForSignature& operator=(const GLShaderForSignature&) = delete;

    // Creates the GL shader object and compiles the GLSL text on the GL thread. -2 for a null log, -6
    // when GL gives no shader object or the stage has no GL shader type, -9 when the compile fails (the
    // log then holds the text and GL's info log).
    kavo_error_code compile(std::string* log);

    // GL thread only (the program link job): attaches the shader object to the program.
    kavo_error_code attachToProgram(GLuint program);

    kavo::ref<kavo::device> device;
    kavo_shader_stage stage;
    GLuint shaderName = 0;   // 0 until glCreateShader succeeds
    std::string glsl;        // the text that is compiled
    uint32_t clipDistanceCount = 0;   // the clip distances the stage writes, from reflection
};

// A shader's caches are not locked: pipeline builds that use the same shader must not run at the same
// time. Translation runs on the calling thread; only the GL compile goes to the GL thread.
class GLShader : public kavo::shader {
public:
    GLShader(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage);

    // A shader of the stage with no source; empty for an empty device.
    static kavo::ref<kavo::shader> create(const kavo::ref<kavo::device>& device, kavo_shader_stage stage);

    // kavo::shader. Replacing the source drops every instance and pair list made from the old one.
    kavo_error_code setShaderSource(kavo_shader_language language, const void* sourceText,
                                    int32_t sourceTextLength) override;
    kavo_error_code compileShader(const char* options) override;
    uint32_t getShaderCompilationLogLength() override;
    kavo_error_code getShaderCompilationLog(uint32_t bufferSize, char* buffer) override;

    // The pairs that the entry point samples, in translation order; none for GLSL, for a stage without
    // SPIR-V execution model, and for a module that cannot be analysed (its translation then fails).
    std::vector<TextureWithSamplerCombination> getTextureWithSamplerCombinations(const std::string& entryPoint);

    // The instance for the signature and map: GLSL shaders have one for all signatures; SPIR-V shaders
    // one per signature, entry point and texture units, translated on first use. -2 for a null instance
    // or log or a SPIR-V shader without signature, -3 without source, -4 for a resource the signature or
    // the map lacks, -9 when translation or GL compile fails (reason in the log), -6 for a stage outside
    // the table. The instance is unchanged on failure.
    kavo_error_code getOrCreateInstanceForSignature(const kavo::ref<kavo::shader_signature>& signature,
                                                    const TextureWithSamplerCombinationMap& combinations,
                                                    const std::string& entryPoint,
                                                    std::shared_ptr<GLShaderForSignature>* instance,
                                                    std::string* log);

    kavo::ref<kavo::device> device;
    kavo_shader_stage stage;
    kavo_shader_language language = KAVO_SHADER_LANGUAGE_NONE;
    std::vector<uint8_t> source;

private:
    // A translation, and what it was made for: the signature (held weakly, so a dead signature's
    // entries can be recognised and dropped), the entry point and each sampled pair's unit and name.
    struct TranslatedInstance {
        kavo::weak_reference<kavo::shader_signature> signature;
        std::string entryPoint;
        std::vector<MappedTextureWithSamplerCombination> samplers;
        std::shared_ptr<GLShaderForSignature> instance;
    };

    // Whether the SPIR-V source may be read at all: SPIRV-Tools' validation, then the stage's inputs and
    // outputs against the device's limits. Checked once per source; the reason stays in
    // moduleCheckMessage for every later build.
    bool isModuleUsable();

    kavo_error_code createGlslInstance(std::shared_ptr<GLShaderForSignature>* instance, std::string* log);
    kavo_error_code createSpirvInstance(const kavo::ref<kavo::shader_signature>& signature,
                                        const TextureWithSamplerCombinationMap& combinations,
                                        const std::string& entryPoint,
                                        std::shared_ptr<GLShaderForSignature>* instance, std::string* log);

    // The same check for a GLSL source, from glslang's reading of it, before the driver compiles it;
    // that reading also counts the clip distances it writes.
    enum class ModuleCheck { unchecked, usable, refused };
    ModuleCheck moduleCheck = ModuleCheck::unchecked;
    std::string moduleCheckMessage;
    uint32_t glslClipDistances = 0;

    std::shared_ptr<GLShaderForSignature> glslInstance;
    std::vector<TranslatedInstance> translatedInstances;
    std::unordered_map<std::string, std::vector<TextureWithSamplerCombination>> combinationsPerEntryPoint;
};

} // namespace KavoGL
