// The offline shader compiler of both libraries: GLSL (three dialects) or HLSL source to a SPIR-V module
// through glslang, and, for a compiler made for a device, that module turned into one of the device's
// own shaders. glslang stays inside offline_shader_compiler.cpp: its headers must not leak into code
// that also sees SPIRV-Cross, whose spirv.hpp has the same name.
#pragma once

#include "kavo_interfaces.hpp"
#include "spirv_validation.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KavoCommon {

// The longest source text the offline compiler takes, in bytes, as given and after preprocessing; a
// longer one fails to compile (-9) with a message in the log. glslang needs stack in proportion to the
// text it parses (see the compiler's source).
constexpr std::size_t maximumOfflineShaderSourceBytes = 256 * 1024;

// What GLSL text in the OpenGL dialect declares, as glslang reads it, for the OpenGL shader that gives
// the text to the driver: whether its stage inputs and outputs fit the device (drivers trust explicit
// locations: a location of 2^31 - 1 crashes some GL linkers), and how many clip distances it writes
// (the size of gl_ClipDistance, as declared or one past the highest constant index; 0 when the text
// does not name it or for a stage that writes none). glslang runs on a large stack, as for a
// compilation.
struct GlslStageInterface {
    bool fits = true;
    std::string message;            // when it does not fit: which variable, for the building log
    uint32_t clipDistances = 0;
};
GlslStageInterface readGlslStageInterface(kavo_shader_stage stage, const std::string& source,
                                          const StageInterfaceLimits& limits) noexcept;

// One thread at a time per compiler; compilers on different threads may compile at the same time.
class GLSLangOfflineShaderCompiler : public kavo::offline_shader_compiler {
public:
    // A compiler that produces SPIR-V only. Empty on failure.
    static kavo::ref<kavo::offline_shader_compiler> create() noexcept;

    // A compiler that also turns its result into a shader of this device (target
    // KAVO_SHADER_LANGUAGE_DEVICE_SHADER) and keeps the device alive. A device calls it with itself:
    //   return KavoCommon::GLSLangOfflineShaderCompiler::createForDevice(selfReference<kavo::device>()).detach();
    // Empty on failure, and for an empty device.
    static kavo::ref<kavo::offline_shader_compiler> createForDevice(kavo::ref<kavo::device> device) noexcept;

    // Public for kavo::newObject; use the factories.
    explicit GLSLangOfflineShaderCompiler(kavo::ref<kavo::device> device) noexcept;
    ~GLSLangOfflineShaderCompiler() override;

    kavo_bool isShaderLanguageSupportedByOfflineCompiler(kavo_shader_language language) override;
    kavo_bool isTargetShaderLanguageSupportedByOfflineCompiler(kavo_shader_language language) override;
    kavo_error_code setOfflineShaderCompilerSource(kavo_shader_language language, kavo_shader_stage stage,
                                                   const char* sourceText, int32_t sourceTextLength) override;
    kavo_error_code compileOfflineShader(kavo_shader_language targetLanguage, const char* options) override;
    uint32_t getOfflineShaderCompilationLogLength() override;
    kavo_error_code getOfflineShaderCompilationLog(uint32_t bufferSize, char* buffer) override;
    uint32_t getOfflineShaderCompilationResultLength() override;
    kavo_error_code getOfflineShaderCompilationResult(uint32_t bufferSize, void* buffer) override;
    kavo_shader* getOfflineShaderCompilerResultAsShader() override;

private:
    kavo_error_code compileWithGlslang(kavo_shader_language targetLanguage);
    // Makes a device shader from the module; on success it lands in `shader`. Messages go to `log`.
    kavo_error_code createDeviceShader(const std::vector<uint32_t>& module, std::string& log,
                                       kavo::ref<kavo::shader>& shader);

    const kavo::ref<kavo::device> device_;                          // empty: SPIR-V only
    kavo_shader_language sourceLanguage_ = KAVO_SHADER_LANGUAGE_NONE;   // none: nothing to compile yet
    kavo_shader_stage stage_ = KAVO_VERTEX_SHADER;
    std::string sourceText_;                   // exactly the caller's bytes
    std::string log_;                          // messages of the last compilation that reached glslang
    std::vector<uint32_t> spirv_;              // module of the last successful compilation
    kavo::ref<kavo::shader> deviceShader_;     // of the last successful compilation to a device shader
};

} // namespace KavoCommon
