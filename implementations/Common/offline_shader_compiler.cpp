#include "offline_shader_compiler.hpp"

#include "shader_source_checks.hpp"
#include "spirv_validation.hpp"

// glslang only here (see the header).
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <utility>

namespace KavoCommon {

namespace {

// The name every module's entry point gets. GLSL's is always main; HLSL's is whatever function the
// compiler is told, and without being told glslang emits an empty module that still reports success.
constexpr const char* entryPointName = "main";

// glslang's parsers and tree passes recurse once per level of nesting and once per operand of an
// operator chain, so the stack a compilation needs grows with the source: about 400 bytes per source
// byte for a chain (a+a+a...), and 1,070 for HLSL's nested parentheses, the deepest form measured. So
// glslang runs on a thread of its own with glslangStackBytes of stack, and sources above
// maximumOfflineShaderSourceBytes are refused: the deepest source of that size needs about 270 MiB.
constexpr std::size_t glslangStackBytes = std::size_t(512) << 20;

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

// SPIR-V rules and Vulkan rules, for every parse, preprocessing and link.
constexpr auto glslangMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);

// The one string a shader object reads. The object keeps pointers to both fields: it must not outlive them.
struct GlslangSource {
    explicit GlslangSource(const std::string& source) : text(source.data()), length(static_cast<int>(source.size()))
    {
    }
    const char* text;
    int length;
};

// Every glslang shader object of a compilation reads the source the same way: as one string, in its
// dialect, for the stage, with Vulkan 1.0 and SPIR-V 1.0 as the targets.
void describeSource(glslang::TShader& shader, EShLanguage stage, kavo_shader_language language,
                    const GlslangSource& source)
{
    const bool hlsl = language == KAVO_SHADER_LANGUAGE_HLSL;
    // The dialect version is what the source sees as VULKAN (Vulkan dialect) or GL_SPIRV (OpenGL
    // dialect); both extensions define it as 100.
    constexpr int dialectVersion = 100;
    shader.setStringsWithLengths(&source.text, &source.length, 1);
    const glslang::EShClient dialect = (language == KAVO_SHADER_LANGUAGE_VULKAN_GLSL || hlsl)
                                           ? glslang::EShClientVulkan
                                           : glslang::EShClientOpenGL;
    shader.setEnvInput(hlsl ? glslang::EShSourceHlsl : glslang::EShSourceGlsl, stage, dialect, dialectVersion);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    if (hlsl)
        shader.setEntryPoint(entryPointName);
}

bool parseSource(glslang::TShader& shader)
{
    glslang::TShader::ForbidIncluder includer;
    return shader.parse(GetDefaultResources(), 450, ECoreProfile, false, false, glslangMessages, includer);
}

// The HLSL checks that glslang's parse needs (see shader_source_checks.hpp), in their order.
bool hasParsableHlslText(const std::string& text, std::string& log)
{
    return hasParsableHlslShape(text, log) && hasResolvableHlslNames(text, entryPointName, log);
}

// The size limit holds for the text the parser reads, after preprocessing: a few lines of macros that
// double each other expand to an operator chain of a million terms. Before glslang preprocesses at
// all, the expansion is counted, as twenty more doublings would take its preprocessor hours. HLSL
// initializers are checked after preprocessing too. False, with the reason in the log, for a source
// glslang cannot take. A source that does not preprocess is left to the parse, which reports why; HLSL
// has its shape checked on the text as given. The preprocessed text goes to `preprocessedText` when
// there is one.
bool isPreprocessedSourceAcceptable(EShLanguage stage, kavo_shader_language language, const std::string& source,
                                    std::string& log, std::string* preprocessedText = nullptr)
{
    if (!hasBoundedMacroExpansion(source, log))
        return false;
    const GlslangSource text(source);
    glslang::TShader shader(stage);
    describeSource(shader, stage, language, text);
    glslang::TShader::ForbidIncluder includer;
    std::string preprocessed;
    if (!shader.preprocess(GetDefaultResources(), 450, ECoreProfile, false, false, glslangMessages, &preprocessed,
                           includer))
        return language != KAVO_SHADER_LANGUAGE_HLSL || hasParsableHlslText(source, log);
    if (preprocessed.size() > maximumOfflineShaderSourceBytes) {
        log = "The source text is " + std::to_string(preprocessed.size()) + " bytes long after preprocessing, " +
              "longer than the " + std::to_string(maximumOfflineShaderSourceBytes) +
              " bytes the offline compiler takes.\n";
        return false;
    }
    if (preprocessedText)
        preprocessedText->swap(preprocessed);
    const std::string& parsed = preprocessedText ? *preprocessedText : preprocessed;
    if (language != KAVO_SHADER_LANGUAGE_HLSL)
        return true;
    if (!hasParsableHlslText(parsed, log))
        return false;
    const int depth = deepestInitializer(parsed);
    if (depth <= maximumHlslInitializerDepth)
        return true;
    log = "An initializer list nests " + std::to_string(depth) + " levels deep; the offline compiler takes " +
          std::to_string(maximumHlslInitializerDepth) + " for HLSL.\n";
    return false;
}

// glslang's HLSL front end turns the per-vertex inputs of a geometry shader, and the per-control-point
// inputs and outputs of a hull shader, into arrays, and crashes on an entry-point parameter of
// structure type that is not an array (a vertex shader's entry point compiled as a geometry shader,
// say). Such parameters are found by parsing the source once as a vertex shader, where nothing is
// split, and reading the entry function's parameters. False, with the reason in the log, for an entry
// point that would crash the real parse. A source that does not parse as a vertex shader is refused
// with that parse's messages: the real parse would crash on its entry point before it reported them
// (an error in the entry function's body, say, with its parameters unchecked).
bool hasArrayedHlslEntryParameters(kavo_shader_stage stage, const std::string& source, std::string& log)
{
    const bool geometry = stage == KAVO_GEOMETRY_SHADER;
    if (!geometry && stage != KAVO_TESSELLATION_CONTROL_SHADER)
        return true;

    const GlslangSource text(source);
    glslang::TShader shader(EShLangVertex);
    describeSource(shader, EShLangVertex, KAVO_SHADER_LANGUAGE_HLSL, text);
    if (!parseSource(shader)) {
        log = shader.getInfoLog();
        log += "The source does not parse, so the entry point's parameters cannot be checked for a ";
        log += geometry ? "geometry shader.\n" : "hull shader.\n";
        return false;
    }
    if (!shader.getIntermediate() || !shader.getIntermediate()->getTreeRoot())
        return true;
    glslang::TIntermAggregate* root = shader.getIntermediate()->getTreeRoot()->getAsAggregate();
    if (!root)
        return true;

    // The front end renames the entry function to "@<name>" and wraps it in a function of that name.
    const std::string entryFunction = std::string("@") + entryPointName + "(";
    for (TIntermNode* node : root->getSequence()) {
        glslang::TIntermAggregate* function = node ? node->getAsAggregate() : nullptr;
        if (!function || function->getOp() != glslang::EOpFunction ||
            function->getName().compare(0, entryFunction.size(), entryFunction.c_str()) != 0)
            continue;
        for (TIntermNode* part : function->getSequence()) {
            glslang::TIntermAggregate* parameters = part ? part->getAsAggregate() : nullptr;
            if (!parameters || parameters->getOp() != glslang::EOpParameters)
                continue;
            for (TIntermNode* parameter : parameters->getSequence()) {
                const glslang::TIntermSymbol* symbol = parameter ? parameter->getAsSymbolNode() : nullptr;
                if (!symbol || !symbol->getType().isStruct() || symbol->getType().isArray())
                    continue;
                const glslang::TStorageQualifier storage = symbol->getQualifier().storage;
                const bool arrayed = storage == glslang::EvqIn || (!geometry && storage == glslang::EvqOut);
                if (!arrayed)
                    continue;
                log = "The entry point's parameter \"";
                log += symbol->getName().c_str();
                log += geometry ? "\" is a structure but not an array: a geometry shader's inputs are arrays with a "
                                  "primitive type (point, line, triangle, lineadj, triangleadj).\n"
                                : "\" is a structure but not an array: a hull shader's inputs and outputs are "
                                  "patches (InputPatch, OutputPatch).\n";
                return false;
            }
        }
    }
    return true;
}

// Source to SPIR-V. The log gets glslang's messages (and ours); the module is written only on success.
kavo_error_code compileToSpirv(kavo_shader_language language, kavo_shader_stage stage, const std::string& source,
                               std::string& log, std::vector<uint32_t>& module)
{
    const EShLanguage glslangStage = glslangStages[stage];
    if (!isPreprocessedSourceAcceptable(glslangStage, language, source, log))
        return KAVO_SHADER_COMPILE_FAILED;
    if (language == KAVO_SHADER_LANGUAGE_HLSL && !hasArrayedHlslEntryParameters(stage, source, log))
        return KAVO_SHADER_COMPILE_FAILED;

    const GlslangSource text(source);
    glslang::TShader shader(glslangStage);
    describeSource(shader, glslangStage, language, text);
    const bool parsed = parseSource(shader);
    log = shader.getInfoLog();
    if (!parsed)
        return KAVO_SHADER_COMPILE_FAILED;

    glslang::TProgram program;
    program.addShader(&shader);
    const bool linked = program.link(glslangMessages);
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

// Runs the work on a thread with glslangStackBytes of stack and waits for it: a short-lived worker,
// joined before the call returns. False when the thread cannot be started (the work did not run).
bool runOnLargeStack(std::function<void()> work)
{
    const auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, glslangStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, run, &work) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

// The compilation on a large stack. -12 when the thread cannot be started.
kavo_error_code compileOnLargeStack(kavo_shader_language language, kavo_shader_stage stage, const std::string& source,
                                    std::string& log, std::vector<uint32_t>& module)
{
    kavo_error_code result = KAVO_FAILED;
    const bool ran = runOnLargeStack([&] {
        try {
            result = compileToSpirv(language, stage, source, log, module);
        } catch (const std::bad_alloc&) {
            result = KAVO_ALLOCATION_FAILED;
        } catch (...) {
            result = KAVO_FAILED;
        }
    });
    return ran ? result : KAVO_ALLOCATION_FAILED;
}

// --- GLSL as the OpenGL driver reads it ---------------------------------------------------------------

// Large enough that no sum of sizes below it wraps, small enough to compare with any limit.
constexpr uint64_t tooManyLocations = uint64_t(1) << 40;

// Literal locations from this on are refused in GLSL that glslang cannot parse: glslang itself takes
// none so large, and no device has as many stage locations.
constexpr uint64_t glslangLocationBound = 4096;

uint64_t saturatedProduct(uint64_t count, uint64_t each)
{
    return each != 0 && count > tooManyLocations / each ? tooManyLocations : count * each;
}

bool is64Bit(const glslang::TType& type)
{
    const glslang::TBasicType basic = type.getBasicType();
    return basic == glslang::EbtDouble || basic == glslang::EbtInt64 || basic == glslang::EbtUint64;
}

// Locations the type takes; the outer dimension of a per-vertex array counts once.
uint64_t locationsOf(const glslang::TType& type, bool perVertex)
{
    uint64_t elements = 1;
    if (type.isArray()) {
        const glslang::TArraySizes* sizes = type.getArraySizes();
        for (int dimension = perVertex ? 1 : 0; dimension < sizes->getNumDims(); ++dimension)
            elements = saturatedProduct(elements, static_cast<uint64_t>(std::max(sizes->getDimSize(dimension), 1)));
    }
    uint64_t element = 1;
    if (type.isStruct()) {
        element = 0;
        for (const glslang::TTypeLoc& member : *type.getStruct())
            element = std::min(element + locationsOf(*member.type, false), tooManyLocations);
    } else if (type.isMatrix()) {
        element = static_cast<uint64_t>(type.getMatrixCols()) * (is64Bit(type) && type.getMatrixRows() > 2 ? 2 : 1);
    } else if (is64Bit(type) && type.getVectorSize() > 2) {
        element = 2;
    }
    return saturatedProduct(elements, element);
}

// 32-bit components of a scalar or vector; 0 for other types (no component check for them).
uint32_t componentsOf(const glslang::TType& type)
{
    if (type.isArray() || type.isStruct() || type.isMatrix())
        return 0;
    return static_cast<uint32_t>(type.getVectorSize()) * (is64Bit(type) ? 2 : 1);
}

// Checks one placed variable or block member; false with the message when it does not fit.
bool fitsInLocations(const char* kind, const std::string& name, const glslang::TType& type, bool perVertex,
                     uint64_t location, uint32_t limit, std::string& message)
{
    const uint64_t end = std::min(location + locationsOf(type, perVertex), tooManyLocations);
    if (end > limit) {
        message = locationBeyondLimitMessage(kind, "\"" + name + "\"", location, end, limit);
        return false;
    }
    const glslang::TQualifier& qualifier = type.getQualifier();
    if (!qualifier.hasComponent())
        return true;
    const uint32_t component = qualifier.layoutComponent;
    const uint32_t components = componentsOf(type);
    if (component < 4 && (components == 0 || component + components <= 4))
        return true;
    message = componentBeyondLocationMessage(kind, "\"" + name + "\"", component);
    return false;
}

// Checks a stage input or output of the parsed text against the limits: explicit locations (of the
// variable, or of a block and its members) must end within them; variables without one are placed by
// the driver's linker, which checks them itself.
bool fitsInLocations(const glslang::TIntermSymbol& symbol, EShLanguage stage, const StageInterfaceLimits& limits,
                     std::string& message)
{
    const glslang::TQualifier& qualifier = symbol.getQualifier();
    const bool input = qualifier.storage == glslang::EvqVaryingIn;
    if ((!input && qualifier.storage != glslang::EvqVaryingOut) || qualifier.builtIn != glslang::EbvNone ||
        symbol.getName().compare(0, 3, "gl_") == 0)
        return true;
    const glslang::TType& type = symbol.getType();
    const bool perVertex = !qualifier.patch && qualifier.isArrayedIo(stage);
    const uint32_t limit = locationLimitOf(limits, input, qualifier.patch);
    const char* const kind = interfaceKindOf(input, qualifier.patch);
    if (type.getBasicType() != glslang::EbtBlock) {
        return !qualifier.hasLocation() || fitsInLocations(kind, symbol.getName().c_str(), type, perVertex,
                                                           qualifier.layoutLocation, limit, message);
    }
    // A block's members follow the block's location unless they carry their own.
    uint64_t next = qualifier.layoutLocation;
    bool placed = qualifier.hasLocation();
    for (const glslang::TTypeLoc& member : *type.getStruct()) {
        const glslang::TQualifier& memberQualifier = member.type->getQualifier();
        if (memberQualifier.builtIn != glslang::EbvNone)
            continue;
        if (memberQualifier.hasLocation()) {
            next = memberQualifier.layoutLocation;
            placed = true;
        }
        if (!placed)
            continue;
        const std::string name = std::string(type.getTypeName().c_str()) + "." + member.type->getFieldName().c_str();
        if (!fitsInLocations(kind, name, *member.type, false, next, limit, message))
            return false;
        next = std::min(next + locationsOf(*member.type, false), tooManyLocations);
    }
    return true;
}

// The interface of GLSL text in the OpenGL dialect, parsed as the driver reads it: no SPIR-V rules, so
// loose uniforms and inputs without locations parse. Text that glslang cannot parse (an extension it
// lacks, say) may still be the driver's to judge, so it is only held to glslangLocationBound; text
// beyond the compiler's limits is read as given.
void readGlslInterface(EShLanguage stage, const std::string& source, const StageInterfaceLimits& limits,
                       GlslStageInterface& interface)
{
    std::string log;
    std::string preprocessed;
    const auto refuseLiterals = [&](const std::string& text) {
        interface.fits = hasLiteralLocationsBelow(text, glslangLocationBound, interface.message);
    };
    if (source.size() > maximumOfflineShaderSourceBytes ||
        !isPreprocessedSourceAcceptable(stage, KAVO_SHADER_LANGUAGE_GLSL, source, log, &preprocessed)) {
        refuseLiterals(preprocessed.empty() ? source : preprocessed);
        return;
    }
    glslang::TShader shader(stage);
    const char* text = source.data();
    const int length = static_cast<int>(source.size());
    shader.setStringsWithLengths(&text, &length, 1);
    if (!shader.parse(GetDefaultResources(), 110, false, EShMsgDefault)) {
        refuseLiterals(preprocessed.empty() ? source : preprocessed);
        return;
    }
    const glslang::TIntermediate* intermediate = shader.getIntermediate();
    glslang::TIntermAggregate* root =
        intermediate && intermediate->getTreeRoot() ? intermediate->getTreeRoot()->getAsAggregate() : nullptr;
    for (TIntermNode* node : root ? root->getSequence() : glslang::TIntermSequence()) {
        glslang::TIntermAggregate* objects = node ? node->getAsAggregate() : nullptr;
        if (!objects || objects->getOp() != glslang::EOpLinkerObjects)
            continue;
        for (TIntermNode* object : objects->getSequence()) {
            const glslang::TIntermSymbol* symbol = object ? object->getAsSymbolNode() : nullptr;
            if (symbol && !fitsInLocations(*symbol, stage, limits, interface.message)) {
                interface.fits = false;
                return;
            }
        }
    }
    // glslang lists gl_ClipDistance among the outputs of every block-style gl_PerVertex, written or not;
    // a text that never names it writes none.
    const bool writesClipDistances = stage == EShLangVertex || stage == EShLangGeometry ||
                                     stage == EShLangTessControl || stage == EShLangTessEvaluation;
    if (!writesClipDistances || source.find("gl_ClipDistance") == std::string::npos)
        return;
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(EShMsgDefault) ||
        !program.buildReflection(EShReflectionIntermediateIO | EShReflectionUnwrapIOBlocks))
        return;
    for (int i = 0; i < program.getNumPipeOutputs(); ++i) {
        const glslang::TObjectReflection& output = program.getPipeOutput(i);
        if (output.name == "gl_ClipDistance")
            interface.clipDistances = static_cast<uint32_t>(std::max(output.size, 0));
    }
}

} // namespace

GlslStageInterface readGlslStageInterface(kavo_shader_stage stage, const std::string& source,
                                          const StageInterfaceLimits& limits) noexcept
{
    GlslStageInterface interface;
    if (stage < 0 || stage >= KAVO_SHADER_STAGE_COUNT || stage == KAVO_COMPUTE_SHADER || !initialiseGlslang())
        return interface;
    const EShLanguage glslangStage = glslangStages[stage];
    const bool ran = runOnLargeStack([&] {
        try {
            readGlslInterface(glslangStage, source, limits, interface);
        } catch (...) {
            interface.fits = false;
            interface.message = "The stage interface of the GLSL source could not be read.";
        }
    });
    if (!ran) {
        interface.fits = false;
        interface.message = "The stage interface of the GLSL source could not be read.";
    }
    return interface;
}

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
    kavo_error_code code = KAVO_SHADER_COMPILE_FAILED;
    if (sourceText_.size() > maximumOfflineShaderSourceBytes) {
        log = "The source text of " + std::to_string(sourceText_.size()) + " bytes is longer than the " +
              std::to_string(maximumOfflineShaderSourceBytes) + " bytes the offline compiler takes.\n";
    } else {
        code = compileOnLargeStack(sourceLanguage_, stage_, sourceText_, log, module);
    }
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
