#include "offline_shader_compiler.hpp"

// glslang only here (see the header).
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace KavoCommon {

namespace {

// The name every module's entry point gets. GLSL's is always main; HLSL's is whatever function the
// compiler is told, and without being told glslang emits an empty module that still reports success.
constexpr const char* entryPointName = "main";

// glslang wants its process initialisation once, before the first shader. Each library links its own
// glslang, so "once per process" is once per library; it is never undone.
std::once_flag glslangInitialisation;
bool glslangInitialised = false;

bool initialiseGlslang()
{
    std::call_once(glslangInitialisation, [] { glslangInitialised = glslang::InitializeProcess(); });
    return glslangInitialised;
}

bool isGlslangSource(kavo_shader_language language)
{
    switch (language) {
    case KAVO_SHADER_LANGUAGE_GLSL:
    case KAVO_SHADER_LANGUAGE_GLSL_ALTERNATE:
    case KAVO_SHADER_LANGUAGE_VULKAN_GLSL:
    case KAVO_SHADER_LANGUAGE_HLSL:
        return true;
    default:
        return false;
    }
}

// Indexed by kavo_shader_stage; glslang numbers its stages differently.
constexpr EShLanguage glslangStages[KAVO_SHADER_STAGE_COUNT] = {
    EShLangVertex, EShLangFragment, EShLangGeometry, EShLangCompute, EShLangTessControl, EShLangTessEvaluation,
};

// The logger has no error count; its text lists errors last, one "error: " line each.
bool reportsError(const std::string& messages)
{
    constexpr const char marker[] = "error: ";
    for (std::size_t line = 0; line < messages.size();) {
        if (messages.compare(line, sizeof(marker) - 1, marker) == 0)
            return true;
        const std::size_t end = messages.find('\n', line);
        if (end == std::string::npos)
            break;
        line = end + 1;
    }
    return false;
}

// Source to SPIR-V. The log gets glslang's messages (and ours); the module is written only on success.
kavo_error_code compileToSpirv(kavo_shader_language language, kavo_shader_stage stage, const std::string& source,
                               std::string& log, std::vector<uint32_t>& module)
{
    const EShLanguage glslangStage = glslangStages[stage];
    const bool hlsl = language == KAVO_SHADER_LANGUAGE_HLSL;
    // The dialect version is what the source sees as VULKAN (Vulkan dialect) or GL_SPIRV (OpenGL
    // dialect); both extensions define it as 100.
    constexpr int dialectVersion = 100;
    const auto messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);

    glslang::TShader shader(glslangStage);
    const char* text = source.data();
    const int length = static_cast<int>(source.size());
    shader.setStringsWithLengths(&text, &length, 1);
    const glslang::EShClient dialect = (language == KAVO_SHADER_LANGUAGE_VULKAN_GLSL || hlsl)
                                           ? glslang::EShClientVulkan
                                           : glslang::EShClientOpenGL;
    shader.setEnvInput(hlsl ? glslang::EShSourceHlsl : glslang::EShSourceGlsl, glslangStage, dialect, dialectVersion);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    if (hlsl)
        shader.setEntryPoint(entryPointName);

    glslang::TShader::ForbidIncluder includer;
    const bool parsed = shader.parse(GetDefaultResources(), 450, ECoreProfile, false, false, messages, includer);
    log = shader.getInfoLog();
    if (!parsed)
        return KAVO_SHADER_COMPILE_FAILED;

    glslang::TProgram program;
    program.addShader(&shader);
    const bool linked = program.link(messages);
    log += program.getInfoLog();
    if (!linked || !program.mapIO())
        return KAVO_SHADER_COMPILE_FAILED;

    const glslang::TIntermediate* intermediate = program.getIntermediate(glslangStage);
    if (!intermediate) {
        log += "Failed to retrieve glslang stage IR.";
        return KAVO_SHADER_COMPILE_FAILED;
    }
    // HLSL without the entry function links with only a warning; its module would have no code.
    if (intermediate->getNumEntryPoints() < 1) {
        log += "The shader has no entry point named \"";
        log += entryPointName;
        log += "\".\n";
        return KAVO_SHADER_COMPILE_FAILED;
    }

    // The optimizer only runs for HLSL, where it legalises the module; the validator then catches what
    // legalisation could not fix, and reports it to the logger like every other generation error.
    glslang::SpvOptions options;
    options.generateDebugInfo = true;
    options.disableOptimizer = false;
    options.optimizeSize = false;
    options.disassemble = false;
    options.validate = true;
    spv::SpvBuildLogger logger;
    std::vector<uint32_t> generated;
    glslang::GlslangToSpv(*intermediate, generated, &logger, &options);
    const std::string generationMessages = logger.getAllMessages();
    log += generationMessages;
    if (generated.empty() || reportsError(generationMessages))
        return KAVO_SHADER_COMPILE_FAILED;

    module = std::move(generated);
    return KAVO_SUCCESS;
}

} // namespace

kavo::ref<kavo::offline_shader_compiler> GLSLangOfflineShaderCompiler::create() noexcept
{
    try {
        return kavo::newObject<GLSLangOfflineShaderCompiler>(kavo::ref<kavo::device>());
    } catch (...) {
        return {};
    }
}

kavo::ref<kavo::offline_shader_compiler> GLSLangOfflineShaderCompiler::createForDevice(
    kavo::ref<kavo::device> device) noexcept
{
    if (!device)
        return {};
    try {
        return kavo::newObject<GLSLangOfflineShaderCompiler>(std::move(device));
    } catch (...) {
        return {};
    }
}

GLSLangOfflineShaderCompiler::GLSLangOfflineShaderCompiler(kavo::ref<kavo::device> device) noexcept
    : device_(std::move(device))
{
}

GLSLangOfflineShaderCompiler::~GLSLangOfflineShaderCompiler() = default;

kavo_bool GLSLangOfflineShaderCompiler::isShaderLanguageSupportedByOfflineCompiler(kavo_shader_language language)
{
    return isGlslangSource(language) || language == KAVO_SHADER_LANGUAGE_UNCOMPILED;
}

kavo_bool GLSLangOfflineShaderCompiler::isTargetShaderLanguageSupportedByOfflineCompiler(
    kavo_shader_language language)
{
    return language == KAVO_SHADER_LANGUAGE_SPIRV || (language == KAVO_SHADER_LANGUAGE_DEVICE_SHADER && device_);
}

kavo_error_code GLSLangOfflineShaderCompiler::setOfflineShaderCompilerSource(kavo_shader_language language,
                                                                             kavo_shader_stage stage,
                                                                             const char* sourceText,
                                                                             int32_t sourceTextLength)
{
    if (!sourceText)
        return KAVO_NULL_ARGUMENT;
    if (!isShaderLanguageSupportedByOfflineCompiler(language) || stage < 0 || stage >= KAVO_SHADER_STAGE_COUNT)
        return KAVO_NOT_SUPPORTED;
    const std::size_t length =
        sourceTextLength < 0 ? std::strlen(sourceText) : static_cast<std::size_t>(sourceTextLength);
    std::string text(sourceText, length);
    sourceText_.swap(text);
    sourceLanguage_ = language;
    stage_ = stage;
    return KAVO_SUCCESS;
}

kavo_error_code GLSLangOfflineShaderCompiler::compileOfflineShader(kavo_shader_language targetLanguage,
                                                                   const char*)
{
    if (isGlslangSource(sourceLanguage_))
        return compileWithGlslang(targetLanguage);
    if (sourceLanguage_ == KAVO_SHADER_LANGUAGE_UNCOMPILED)
        return KAVO_NOT_IMPLEMENTED;
    return KAVO_NOT_SUPPORTED;
}

// Everything is built in locals and committed at the end, so a failure (or an exception) leaves the
// previous module and device shader in place; only the log tells of the failed attempt.
kavo_error_code GLSLangOfflineShaderCompiler::compileWithGlslang(kavo_shader_language targetLanguage)
{
    if (sourceText_.empty())
        return KAVO_INVALID_STATE;
    if (!isTargetShaderLanguageSupportedByOfflineCompiler(targetLanguage))
        return KAVO_NOT_SUPPORTED;
    if (!initialiseGlslang())
        return KAVO_FAILED;

    std::string log;
    std::vector<uint32_t> module;
    kavo_error_code code = compileToSpirv(sourceLanguage_, stage_, sourceText_, log, module);
    kavo::ref<kavo::shader> shader;
    if (code == KAVO_SUCCESS && targetLanguage == KAVO_SHADER_LANGUAGE_DEVICE_SHADER)
        code = createDeviceShader(module, log, shader);

    log_.swap(log);
    if (code != KAVO_SUCCESS)
        return code;
    spirv_.swap(module);
    if (shader)
        deviceShader_ = std::move(shader);
    return KAVO_SUCCESS;
}

kavo_error_code GLSLangOfflineShaderCompiler::createDeviceShader(const std::vector<uint32_t>& module,
                                                                 std::string& log, kavo::ref<kavo::shader>& shader)
{
    kavo::ref<kavo::shader> created(kavo::recordOf(device_->createShader(stage_)));
    if (!created) {
        log += "Failed to create device specific shader stage object.\n";
        return KAVO_SHADER_COMPILE_FAILED;
    }
    kavo_error_code code = created->setShaderSource(KAVO_SHADER_LANGUAGE_SPIRV, module.data(),
                                                    static_cast<int32_t>(module.size() * sizeof(uint32_t)));
    if (code != KAVO_SUCCESS)
        return code;

    code = created->compileShader(nullptr);
    if (const uint32_t length = created->getShaderCompilationLogLength(); length != 0) {
        // Zeroed: a shader that writes less than it announced still leaves a terminated text.
        std::vector<char> text(static_cast<std::size_t>(length) + 1, '\0');
        if (created->getShaderCompilationLog(length + 1, text.data()) == KAVO_SUCCESS) {
            log += "Device shader compilation log:\n";
            log.append(text.data(), std::find(text.begin(), text.end(), '\0') - text.begin());
        }
    }
    if (code != KAVO_SUCCESS)
        return code;
    shader = std::move(created);
    return KAVO_SUCCESS;
}

uint32_t GLSLangOfflineShaderCompiler::getOfflineShaderCompilationLogLength()
{
    return static_cast<uint32_t>(log_.size());
}

// Copies as much of the log as fits with its terminating zero right after it; the caller passes
// length + 1 bytes for the whole text. Bytes after the zero are left alone.
kavo_error_code GLSLangOfflineShaderCompiler::getOfflineShaderCompilationLog(uint32_t bufferSize, char* buffer)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (bufferSize == 0)
        return KAVO_INVALID_ARGUMENT;
    const std::size_t copied = std::min<std::size_t>(bufferSize - 1, log_.size());
    std::memcpy(buffer, log_.data(), copied);
    buffer[copied] = '\0';
    return KAVO_SUCCESS;
}

uint32_t GLSLangOfflineShaderCompiler::getOfflineShaderCompilationResultLength()
{
    return static_cast<uint32_t>(spirv_.size() * sizeof(uint32_t));
}

kavo_error_code GLSLangOfflineShaderCompiler::getOfflineShaderCompilationResult(uint32_t bufferSize, void* buffer)
{
    if (bufferSize != getOfflineShaderCompilationResultLength())
        return KAVO_INVALID_ARGUMENT;
    if (spirv_.empty())
        return KAVO_SUCCESS;
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    std::memcpy(buffer, spirv_.data(), bufferSize);
    return KAVO_SUCCESS;
}

kavo_shader* GLSLangOfflineShaderCompiler::getOfflineShaderCompilerResultAsShader()
{
    return deviceShader_.newReference();
}

} // namespace KavoCommon
