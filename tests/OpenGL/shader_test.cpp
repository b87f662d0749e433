// Shaders: GLSL compiled as given, SPIR-V translated for a signature and the pipeline's texture units,
// checked by linking the results on the real driver and reading back what GL made of them.
#include "opened_device.hpp"
#include "scoped_environment.hpp"
#include "spirv_module.hpp"
#include "shader.hpp"
#include "shader_signature.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using KavoGL::GLShader;
using KavoGL::GLShaderForSignature;
using KavoGL::TextureWithSamplerCombination;
using KavoGL::TextureWithSamplerCombinationMap;
using KavoGLTest::opened_device;
using KavoGLTest::scoped_environment;

// The first four names keep the signature tables below short: a bank such as {sampledImage,
// sampledImage, samplerType} reads as bindings 0, 1 and 2 of its descriptor set.
constexpr kavo_shader_binding_type sampledImage = KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE;
constexpr kavo_shader_binding_type uniformBuffer = KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER;
constexpr kavo_shader_binding_type storageBuffer = KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER;
constexpr kavo_shader_binding_type samplerType = KAVO_SHADER_BINDING_TYPE_SAMPLER;
// Stands in both the sampler set and the sampler binding of a pair whose texture is read without a
// sampler, as in {0, 0, noSampler, noSampler}.
constexpr uint32_t noSampler = KavoGL::noSamplerDescriptorSet;

// Takes no inputs and writes a constant position, so it can be linked with the fragment modules
// when only the fragment stage is under test.
const char* const glslVertexShader = "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n";
const char* const glslFragmentShader = "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";

std::vector<uint8_t> readModule(const std::string& name)
{
    return KavoGLTest::readModule(KAVO_GL_TEST_SPIRV_DIR, name);
}

// Checks with EXPECT and not ASSERT, because gtest's fatal assertions return without a value and
// cannot stand in a function that returns one. When creation fails the caller gets an empty ref,
// so tests that go on to use the shader check it or the instance made from it.
kavo::ref<kavo::shader> makeShader(const opened_device& device, kavo_shader_stage stage, kavo_shader_language language,
                                   const std::vector<uint8_t>& source)
{
    kavo::ref<kavo::shader> shader(kavo::recordOf(kavoCreateShader(device.handle(), stage)));
    EXPECT_TRUE(shader);
    if (shader) {
        // The size is passed explicitly, so the bytes need no terminating zero and a SPIR-V module
        // may contain zero bytes.
        EXPECT_EQ(kavoSetShaderSource(shader.handle(), language, source.data(), static_cast<int32_t>(source.size())),
                  KAVO_SUCCESS);
    }
    return shader;
}

kavo::ref<kavo::shader> makeSpirvShader(const opened_device& device, kavo_shader_stage stage, const std::string& module)
{
    return makeShader(device, stage, KAVO_SHADER_LANGUAGE_SPIRV, readModule(module));
}

kavo::ref<kavo::shader> makeGlslShader(const opened_device& device, kavo_shader_stage stage, const char* text)
{
    // The copy leaves out the terminating zero, so the stored source is exactly the text and can
    // be compared with an instance's glsl later.
    return makeShader(device, stage, KAVO_SHADER_LANGUAGE_GLSL, std::vector<uint8_t>(text, text + std::strlen(text)));
}

// The tests go past the C interface here to read fields and request instances directly. The result
// is a raw pointer, so the ref must stay alive while it is used.
GLShader* glShader(const kavo::ref<kavo::shader>& shader) { return shader.as<GLShader>(); }

// One bank per inner list, built through the C interface.
using Banks = std::vector<std::vector<kavo_shader_binding_type>>;

// The position of an inner list is the descriptor set and the position within it the binding:
// {{uniformBuffer}, {storageBuffer}} puts a uniform buffer at set 0 binding 0 and a storage buffer
// at set 1 binding 0. The order in the tables is therefore part of what is tested.
kavo::ref<kavo::shader_signature> makeSignature(const opened_device& device, const Banks& banks,
                                                int pushConstantWords)
{
    kavo_shader_signature_builder* builder = kavoCreateShaderSignatureBuilder(device.handle());
    EXPECT_NE(builder, nullptr);
    if (!builder)
        return {};
    for (const std::vector<kavo_shader_binding_type>& bank : banks) {
        EXPECT_EQ(kavoBeginShaderSignatureBindingBank(builder, 0), KAVO_SUCCESS);
        // Elements go to the bank begun last, so the begin call must come before the elements of
        // its list. An empty list still begins a bank and so keeps the numbers of the sets after
        // it.
        for (kavo_shader_binding_type type : bank)
            EXPECT_EQ(kavoAddShaderSignatureBindingBankElement(builder, type, 1), KAVO_SUCCESS);
    }
    // One call adds one 32-bit word of push constants, so pushConstantWords = 4 makes room for 16
    // bytes.
    for (int i = 0; i < pushConstantWords; ++i)
        EXPECT_EQ(kavoAddShaderSignatureBindingConstant(builder), KAVO_SUCCESS);
    kavo::ref<kavo::shader_signature> signature(kavo::recordOf(kavoBuildShaderSignature(builder)));
    // The builder is released whether or not the build gave a signature: the expectations above do
    // not leave the function, so this line is reached in both cases.
    EXPECT_EQ(kavoReleaseShaderSignatureBuilder(builder), KAVO_SUCCESS);
    EXPECT_TRUE(signature);
    return signature;
}

// A row for mapOf. The combination lists texture set, texture binding, sampler set and sampler
// binding, so {{0, 1, 0, 2}, 3} puts texture 0/1 sampled with sampler 0/2 on unit 3.
struct UnitOf {
    TextureWithSamplerCombination combination;
    int32_t unit;
};

// The map a pipeline builder would hand over: each pair with its unit and its name.
TextureWithSamplerCombinationMap mapOf(std::initializer_list<UnitOf> units)
{
    TextureWithSamplerCombinationMap map;
    for (const UnitOf& entry : units) {
        KavoGL::MappedTextureWithSamplerCombination mapped;
        mapped.combination = entry.combination;
        mapped.textureUnit = entry.unit;
        // The name has to come from the same function that samplerUnit's callers use, since the
        // linked program is asked for its sampler uniforms by that name.
        mapped.name = KavoGL::combinedSamplerName(entry.combination);
        // The combination is both the key and a field of the value, and the two must agree. If a
        // list names a pair twice, the later unit replaces the earlier one.
        map[entry.combination] = mapped;
    }
    return map;
}

// For requests that must succeed: a refusal is recorded as a test failure with the log as its
// message, and the null instance is returned, so callers assert on it before they dereference it.
// The default empty map suits shaders that sample no textures.
std::shared_ptr<GLShaderForSignature> instanceOf(const kavo::ref<kavo::shader>& shader,
                                                 const kavo::ref<kavo::shader_signature>& signature,
                                                 const TextureWithSamplerCombinationMap& map = {},
                                                 const std::string& entryPoint = "main")
{
    std::shared_ptr<GLShaderForSignature> instance;
    std::string log;
    EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature(signature, map, entryPoint, &instance, &log),
              KAVO_SUCCESS)
        << log;
    return instance;
}

// Fetches entry points by name for the two queries below. Looking up a GL function needs a current
// context, so this belongs inside a check run by withLinkedProgram. T must be the function's exact
// pointer type, as the cast checks nothing.
template <typename T> T glFunction(const char* name) { return reinterpret_cast<T>(KavoPlatform::wglGetProcAddress(name)); }

// Links the instances into a program on the GL thread and runs the check on it there; the program is
// deleted afterwards.
template <typename F>
void withLinkedProgram(const opened_device& device, std::initializer_list<GLShaderForSignature*> instances, F&& check)
{
    KavoGL::GLDevice* glDevice = device.device();
    // The lambda captures by reference and callers read what it wrote right after the call, so
    // both rely on the call returning only when the lambda has run.
    glDevice->onMainContextBlocking([&] {
        const KavoGL::GLExtensionFunctions& gl = glDevice->gl();
        const GLuint program = gl.glCreateProgram();
        // A fatal assertion in here returns from the lambda only; the test that called
        // withLinkedProgram goes on after it.
        ASSERT_NE(program, 0u);
        for (GLShaderForSignature* instance : instances) {
            ASSERT_NE(instance, nullptr);
            // The shaders must be attached before the link, as linking takes in just what is
            // attached at that moment.
            EXPECT_EQ(instance->attachToProgram(program), KAVO_SUCCESS);
        }
        gl.glLinkProgram(program);
        GLint status = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &status);
        // Zero-filled, so the failure message is still a valid, empty string when the driver has
        // nothing to say.
        char infoLog[2048] = {};
        gl.glGetProgramInfoLog(program, sizeof(infoLog), nullptr, infoLog);
        EXPECT_EQ(status, GL_TRUE) << infoLog;
        // Block and uniform queries mean nothing on a program that did not link. The failed link
        // has already been recorded above, so skipping the check hides nothing.
        if (status == GL_TRUE)
            check(gl, program);
        gl.glDeleteProgram(program);
    });
}

// Gives -1 when the program has no active block of that name. No expected binding in the tables is
// negative, so a missing block fails the comparison and needs no check of its own.
GLint uniformBlockBinding(const KavoGL::GLExtensionFunctions& gl, GLuint program, const char* blockName)
{
    const auto getActiveUniformBlockiv = glFunction<PFNGLGETACTIVEUNIFORMBLOCKIVPROC>("glGetActiveUniformBlockiv");
    const GLuint index = gl.glGetUniformBlockIndex(program, blockName);
    if (index == GL_INVALID_INDEX)
        return -1;
    GLint binding = -1;
    getActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &binding);
    return binding;
}

// The texture unit of a sampler uniform, or -1 when the program has no such uniform.
GLint samplerUnit(const KavoGL::GLExtensionFunctions& gl, GLuint program, const std::string& name)
{
    const auto getUniformiv = glFunction<PFNGLGETUNIFORMIVPROC>("glGetUniformiv");
    const GLint location = gl.glGetUniformLocation(program, name.c_str());
    if (location < 0)
        return -1;
    // Starts at -1 so that a query that writes nothing looks like a missing uniform. The value of
    // a sampler uniform is its texture unit, and no test sets one, so what is read is what the
    // program started with after linking.
    GLint unit = -1;
    getUniformiv(program, location, &unit);
    return unit;
}

// --- sources and the compilation log --------------------------------------------------------------

TEST(GLShader, SetSourceChecksArgumentsAndKeepsTheSourceOnRefusal)
{
    opened_device device;
    kavo::ref<kavo::shader> shader(kavo::recordOf(kavoCreateShader(device.handle(), KAVO_VERTEX_SHADER)));
    ASSERT_TRUE(shader);
    EXPECT_EQ(glShader(shader)->language, KAVO_SHADER_LANGUAGE_NONE);

    // Eighteen characters, of which the first fourteen are "void main() {}". Length 14 must
    // therefore cut off "tail", -1 must take the text up to its terminator, and 0 must give an
    // empty source.
    const char* const text = "void main() {}tail";
    struct Row {
        kavo_shader_language language;
        const char* text;
        int32_t length;
        kavo_error_code expected;
        kavo_shader_language languageAfter;
        std::string sourceAfter;
    };
    // The rows run in order on one shader, so each starts from the state the row before left. The
    // two refused languages after the GLSL row must still show GLSL and its text. The first row
    // passes both a null text and an unsupported language and expects the null error, which fixes
    // the order of the two checks.
    const Row rows[] = {
        {KAVO_SHADER_LANGUAGE_HLSL, nullptr, 4, KAVO_NULL_ARGUMENT, KAVO_SHADER_LANGUAGE_NONE, ""},
        {KAVO_SHADER_LANGUAGE_GLSL, text, -1, KAVO_SUCCESS, KAVO_SHADER_LANGUAGE_GLSL, text},
        {KAVO_SHADER_LANGUAGE_HLSL, "float4 main()", -1, KAVO_NOT_SUPPORTED, KAVO_SHADER_LANGUAGE_GLSL, text},
        {KAVO_SHADER_LANGUAGE_VULKAN_GLSL, "x", 1, KAVO_NOT_SUPPORTED, KAVO_SHADER_LANGUAGE_GLSL, text},
        {KAVO_SHADER_LANGUAGE_SPIRV, text, 14, KAVO_SUCCESS, KAVO_SHADER_LANGUAGE_SPIRV, "void main() {}"},
        {KAVO_SHADER_LANGUAGE_GLSL, text, 0, KAVO_SUCCESS, KAVO_SHADER_LANGUAGE_GLSL, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kavoSetShaderSource(shader.handle(), row.language, row.text, row.length), row.expected)
            << row.language << " " << (row.text ? row.text : "null");
        EXPECT_EQ(glShader(shader)->language, row.languageAfter);
        // The source is compared through its begin and end, so its length counts as well: a
        // terminator stored by mistake would make the strings differ.
        EXPECT_EQ(std::string(glShader(shader)->source.begin(), glShader(shader)->source.end()), row.sourceAfter);
    }
}

TEST(GLShader, CompilationLogIsAlwaysEmpty)
{
    opened_device device;
    // Setting and compiling this text both succeed, because GL first sees the source when an
    // instance is requested, as happens at the end of this test.
    kavo::ref<kavo::shader> shader = makeGlslShader(device, KAVO_VERTEX_SHADER, "not GLSL at all");
    ASSERT_TRUE(shader);
    EXPECT_EQ(kavoCompileShader(shader.handle(), "-O"), KAVO_SUCCESS);
    // The length counts the terminating zero, so an empty log has length 1.
    EXPECT_EQ(kavoGetShaderCompilationLogLength(shader.handle()), 1u);

    // Filled with a marker so that the checks below can tell what was written: with a size of 1
    // only the terminator may be stored, and buffer[1] must keep its 'x'.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(kavoGetShaderCompilationLog(shader.handle(), 1, buffer), KAVO_SUCCESS);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    // A size of 0 has no room even for the terminator, so it is refused and not treated as a
    // request for nothing.
    EXPECT_EQ(kavoGetShaderCompilationLog(shader.handle(), 0, buffer), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoGetShaderCompilationLog(shader.handle(), 4, nullptr), KAVO_NULL_ARGUMENT);

    // A failed build leaves its reasons in the builder's log, not here.
    std::shared_ptr<GLShaderForSignature> instance;
    std::string log;
    EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature({}, {}, "main", &instance, &log),
              KAVO_SHADER_COMPILE_FAILED);
    EXPECT_EQ(kavoGetShaderCompilationLogLength(shader.handle()), 1u);
}

// --- GLSL shaders ---------------------------------------------------------------------------------

TEST(GLShader, GlslShaderIsCompiledOnceForEverySignature)
{
    opened_device device;
    kavo::ref<kavo::shader> shader = makeGlslShader(device, KAVO_VERTEX_SHADER, glslVertexShader);
    const kavo::ref<kavo::shader_signature> first = makeSignature(device, {{uniformBuffer}}, 0);
    // Differs from the first signature in the number of banks, in their types and in the
    // push-constant words, so an instance keyed by any of these would come out as a second object.
    const kavo::ref<kavo::shader_signature> second = makeSignature(device, {{samplerType}, {storageBuffer}}, 4);

    const std::shared_ptr<GLShaderForSignature> instance = instanceOf(shader, first);
    ASSERT_TRUE(instance);
    EXPECT_NE(instance->shaderName, 0u);
    EXPECT_EQ(instance->glsl, glslVertexShader);
    // Compares the pointers, not the text: a second compile of the same source would give equal
    // glsl but another object. The last request passes no signature at all, which GLSL source does
    // not need.
    EXPECT_EQ(instanceOf(shader, second), instance);
    EXPECT_EQ(instanceOf(shader, {}), instance);
}

TEST(GLShader, FailedGlslCompileLeavesTextAndInfoLogAndNoInstance)
{
    opened_device device;
    const char* const broken = "#version 450\nvoid main() { undeclared = 1; }";
    kavo::ref<kavo::shader> shader = makeGlslShader(device, KAVO_FRAGMENT_SHADER, broken);

    // Serves as a marker: a failed request must leave the caller's instance as it was, neither
    // cleared nor replaced.
    auto previous = std::make_shared<GLShaderForSignature>(device.reference(), KAVO_FRAGMENT_SHADER, "previous");
    std::shared_ptr<GLShaderForSignature> instance = previous;
    // Must be gone afterwards. The comparison below starts at position 0, so a log that was
    // appended to would fail it.
    std::string log = "earlier text";
    EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature({}, {}, "main", &instance, &log),
              KAVO_SHADER_COMPILE_FAILED);
    EXPECT_EQ(instance, previous);
    const std::string expectedStart = std::string("Errors when compiling GLSL shader generated from SpirV:\n") + broken + "\n";
    ASSERT_EQ(log.compare(0, expectedStart.size(), expectedStart), 0) << log;
    // The search starts behind the echoed source, because the source itself contains the word
    // "undeclared" and would otherwise satisfy the check without any message from GL.
    EXPECT_NE(log.find("undeclared", expectedStart.size()), std::string::npos) << "GL's info log follows: " << log;

    // Nothing of the failure is kept: a good source then compiles.
    ASSERT_EQ(kavoSetShaderSource(shader.handle(), KAVO_SHADER_LANGUAGE_GLSL, glslFragmentShader, -1), KAVO_SUCCESS);
    EXPECT_EQ(instanceOf(shader, {})->glsl, glslFragmentShader);
}

TEST(GLShader, InstanceWithoutSourceOrOutputsIsRefused)
{
    opened_device device;
    kavo::ref<kavo::shader> shader(kavo::recordOf(kavoCreateShader(device.handle(), KAVO_VERTEX_SHADER)));
    ASSERT_TRUE(shader);
    const kavo::ref<kavo::shader_signature> signature = makeSignature(device, {}, 0);
    std::shared_ptr<GLShaderForSignature> instance;
    std::string log = "kept";
    // The shader exists but was never given a source, which is an error of state and not of
    // compilation.
    EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature(signature, {}, "main", &instance, &log),
              KAVO_INVALID_STATE);
    // The source is still missing in the next two calls, yet they expect the null error: the
    // output pointers are checked before the state of the shader.
    EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature(signature, {}, "main", nullptr, &log),
              KAVO_NULL_ARGUMENT);
    EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature(signature, {}, "main", &instance, nullptr),
              KAVO_NULL_ARGUMENT);
    // These refusals leave the log alone, unlike a failed compile, which replaces it.
    EXPECT_EQ(log, "kept");
    EXPECT_FALSE(instance);
}

TEST(GLShader, ReplacingTheSourceDropsWhatWasMadeFromTheOldOne)
{
    opened_device device;
    const kavo::ref<kavo::shader_signature> signature = makeSignature(device, {{sampledImage, sampledImage, samplerType}}, 8);

    kavo::ref<kavo::shader> glsl = makeGlslShader(device, KAVO_VERTEX_SHADER, glslVertexShader);
    // Kept until the end of the test on purpose. If the old instance were freed, a new one could
    // be given the same address and the comparison of the pointers would prove nothing.
    const std::shared_ptr<GLShaderForSignature> oldGlsl = instanceOf(glsl, signature);
    const char* const replacement = "#version 450\nvoid main() { gl_Position = vec4(1.0); }\n";
    ASSERT_EQ(kavoSetShaderSource(glsl.handle(), KAVO_SHADER_LANGUAGE_GLSL, replacement, -1), KAVO_SUCCESS);
    const std::shared_ptr<GLShaderForSignature> newGlsl = instanceOf(glsl, signature);
    ASSERT_TRUE(newGlsl);
    EXPECT_NE(newGlsl, oldGlsl);
    EXPECT_EQ(newGlsl->glsl, replacement);

    // Pairs and translations of a SPIR-V module go with it.
    kavo::ref<kavo::shader> spirv = makeSpirvShader(device, KAVO_FRAGMENT_SHADER, "two_textures.frag.spv");
    // Asking for the pairs before the source is replaced gives the shader a chance to keep them,
    // so that a stale answer would show after the replacement.
    EXPECT_EQ(glShader(spirv)->getTextureWithSamplerCombinations("main").size(), 2u);
    const TextureWithSamplerCombinationMap map = mapOf({{{0, 0, 0, 2}, 0}, {{0, 1, 0, 2}, 1}});
    const std::shared_ptr<GLShaderForSignature> translated = instanceOf(spirv, signature, map);
    ASSERT_TRUE(translated);
    // First shows that the translation is reused while the source stays the same; without this,
    // the inequality further down would also hold for a shader that keeps nothing.
    EXPECT_EQ(instanceOf(spirv, signature, map), translated);

    const std::vector<uint8_t> fetching = readModule("fetch_without_sampler.frag.spv");
    ASSERT_EQ(kavoSetShaderSource(spirv.handle(), KAVO_SHADER_LANGUAGE_SPIRV, fetching.data(),
                                  static_cast<int32_t>(fetching.size())),
              KAVO_SUCCESS);
    // This module reads texture 0/0 without a sampler and samples 0/1 with sampler 0/2, so its
    // first pair differs from that of the module before, and an old list cannot pass.
    const std::vector<TextureWithSamplerCombination> expected = {{0, 0, noSampler, noSampler}, {0, 1, 0, 2}};
    EXPECT_EQ(glShader(spirv)->getTextureWithSamplerCombinations("main"), expected);

    const std::vector<uint8_t> original = readModule("two_textures.frag.spv");
    ASSERT_EQ(kavoSetShaderSource(spirv.handle(), KAVO_SHADER_LANGUAGE_SPIRV, original.data(),
                                  static_cast<int32_t>(original.size())),
              KAVO_SUCCESS);
    // The bytes, signature and map are the same as for the first translation, yet a new object is
    // expected: setting a source drops the translations even when an earlier module comes back.
    const std::shared_ptr<GLShaderForSignature> retranslated = instanceOf(spirv, signature, map);
    ASSERT_TRUE(retranslated);
    EXPECT_NE(retranslated, translated);

    ASSERT_EQ(kavoSetShaderSource(spirv.handle(), KAVO_SHADER_LANGUAGE_GLSL, glslFragmentShader, -1), KAVO_SUCCESS);
    // The pairs are worked out from SPIR-V only, so GLSL source reports none, and those of the
    // module it replaced must not linger.
    EXPECT_TRUE(glShader(spirv)->getTextureWithSamplerCombinations("main").empty());
}

// --- SPIR-V translation ---------------------------------------------------------------------------

TEST(GLShader, ClipDistancesComeFromWhatTheShaderDeclaresAndWrites)
{
    opened_device device;
    // The table below creates its shaders from this device while it is initialised, so a device
    // that did not open has to end the test here.
    ASSERT_NE(device.handle(), nullptr);
    const kavo::ref<kavo::shader_signature> signature = makeSignature(device, {}, 8);
    struct clip_case {
        const char* name;
        kavo::ref<kavo::shader> shader;
        uint32_t clipDistances;
    };
    // With a dynamic index there is no highest constant index to go by, so the declared size
    // counts: CLIPS is 3 and the answer is 3. Without a redeclaration GLSL sizes the array by the
    // highest constant index used, so writing gl_ClipDistance[1] gives 2. The macro and the tab
    // are there because a plain search of the text for a size would miss them.
    const clip_case cases[] = {
        {"SPIR-V, one written", makeSpirvShader(device, KAVO_VERTEX_SHADER, "clip_distance.vert.spv"), 1},
        {"SPIR-V, three through a dynamic index",
         makeSpirvShader(device, KAVO_VERTEX_SHADER, "clip_distances_dynamic.vert.spv"), 3},
        {"SPIR-V, none", makeSpirvShader(device, KAVO_VERTEX_SHADER, "draw.vert.spv"), 0},
        {"GLSL, a redeclared size from a macro, a dynamic index",
         makeGlslShader(device, KAVO_VERTEX_SHADER,
                        "#version 450\n#define CLIPS 3\nout float gl_ClipDistance[CLIPS];\nuniform int n;\n"
                        "void main() { gl_Position = vec4(0.0); for (int i = 0; i < n; ++i) gl_ClipDistance[i] = 1.0; }\n"),
         3},
        {"GLSL, a redeclared block with a tab",
         makeGlslShader(device, KAVO_VERTEX_SHADER,
                        "#version 450\nout gl_PerVertex { vec4 gl_Position; float\tgl_ClipDistance[2]; };\n"
                        "void main() { gl_Position = vec4(0.0); gl_ClipDistance[0] = 0.0; gl_ClipDistance[1] = 1.0; }\n"),
         2},
        {"GLSL, sized by the highest index",
         makeGlslShader(device, KAVO_VERTEX_SHADER,
                        "#version 330\nvoid main() { gl_Position = vec4(0.0); gl_ClipDistance[1] = 1.0; }\n"),
         2},
        {"GLSL, none", makeGlslShader(device, KAVO_VERTEX_SHADER, glslVertexShader), 0},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<GLShaderForSignature> instance;
        std::string log;
        // Fatal, because the next line dereferences the instance, which stays null when the
        // request is refused.
        ASSERT_EQ(glShader(c.shader)->getOrCreateInstanceForSignature(signature, {}, "main", &instance, &log),
                  KAVO_SUCCESS)
            << log;
        EXPECT_EQ(instance->clipDistanceCount, c.clipDistances);
    }
}

TEST(GLShader, UniformBlocksAndPushConstantsAreBoundWhereTheSignatureSays)
{
    opened_device device;
    kavo::ref<kavo::shader> vertex = makeSpirvShader(device, KAVO_VERTEX_SHADER, "uniform_block.vert.spv");
    kavo::ref<kavo::shader> fragment = makeSpirvShader(device, KAVO_FRAGMENT_SHADER, "two_textures.frag.spv");
    const TextureWithSamplerCombinationMap map = mapOf({{{0, 0, 0, 2}, 0}, {{0, 1, 0, 2}, 1}});

    // Uniform buffers are numbered through the banks in order, skipping other types, and the push
    // constants take the next number. In the second row set 0 holds uniform buffers at bindings 3
    // and 5, which become 0 and 1; set 1 binding 0 becomes 2 and the push constants 3. The first
    // row has a single uniform buffer, hence 0 and 1.
    struct Row {
        Banks banks;
        GLint transformBinding;   // set 1, binding 0
        GLint pushConstantBinding;
    };
    const Row rows[] = {
        {{{sampledImage, sampledImage, samplerType}, {uniformBuffer}}, 0, 1},
        {{{sampledImage, sampledImage, samplerType, uniformBuffer, storageBuffer, uniformBuffer}, {uniformBuffer}}, 2, 3},
    };
    for (const Row& row : rows) {
        const kavo::ref<kavo::shader_signature> signature = makeSignature(device, row.banks, 8);
        EXPECT_EQ(KavoGL::pushConstantUniformBufferIndex(*signature.as<KavoGL::GLShaderSignature>()),
                  row.pushConstantBinding);
        // Both shaders are created once, before the loop, so the second row also shows that the
        // translation for the first signature is not handed out for another: Transform has to move
        // from binding 0 to 2.
        const std::shared_ptr<GLShaderForSignature> vertexInstance = instanceOf(vertex, signature);
        const std::shared_ptr<GLShaderForSignature> fragmentInstance = instanceOf(fragment, signature, map);
        ASSERT_TRUE(vertexInstance && fragmentInstance);
        // Descriptor sets exist in Vulkan's GLSL but not in OpenGL's, so a set qualifier must not
        // survive the translation.
        EXPECT_EQ(vertexInstance->glsl.find("set ="), std::string::npos) << vertexInstance->glsl;

        // Both stages declare push constants, with different members: they still link.
        withLinkedProgram(device, {vertexInstance.get(), fragmentInstance.get()},
                          [&](const KavoGL::GLExtensionFunctions& gl, GLuint program) {
                              EXPECT_EQ(uniformBlockBinding(gl, program, "Transform"), row.transformBinding);
                              // GL does not link stages whose uniform blocks share a name but
                              // differ in members, so the block carries the stage in its name.
                              // Both blocks have the same binding, which lets one buffer serve the
                              // two stages.
                              EXPECT_EQ(uniformBlockBinding(gl, program, "SpirV_PushConstants_Stage0"),
                                        row.pushConstantBinding);
                              EXPECT_EQ(uniformBlockBinding(gl, program, "SpirV_PushConstants_Stage1"),
                                        row.pushConstantBinding);
                          });

        // Pipelines of the same signature and units share the translation.
        EXPECT_EQ(instanceOf(vertex, signature), vertexInstance);
        EXPECT_EQ(instanceOf(fragment, signature, map), fragmentInstance);
    }
}

TEST(GLShader, TranslationFollowsTheUnitsOfTheMap)
{
    opened_device device;
    const kavo::ref<kavo::shader_signature> signature =
        makeSignature(device, {{sampledImage, sampledImage, samplerType}}, 8);
    kavo::ref<kavo::shader> vertex = makeGlslShader(device, KAVO_VERTEX_SHADER, glslVertexShader);
    const std::shared_ptr<GLShaderForSignature> vertexInstance = instanceOf(vertex, signature);

    // The entries at the same index belong together: pairs[i] is mapped to units[i]. Using the
    // same module with units {0, 1} and then {4, 2} shows that the unit comes from the map and not
    // from the order in which the shader reports its pairs.
    struct Row {
        const char* module;
        std::vector<TextureWithSamplerCombination> pairs;   // in the order the shader reports them
        std::vector<int32_t> units;
    };
    const Row rows[] = {
        {"two_textures.frag.spv", {{0, 0, 0, 2}, {0, 1, 0, 2}}, {0, 1}},
        {"two_textures.frag.spv", {{0, 0, 0, 2}, {0, 1, 0, 2}}, {4, 2}},
        {"fetch_without_sampler.frag.spv", {{0, 0, noSampler, noSampler}, {0, 1, 0, 2}}, {3, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.module);
        kavo::ref<kavo::shader> fragment = makeSpirvShader(device, KAVO_FRAGMENT_SHADER, row.module);
        EXPECT_EQ(glShader(fragment)->getTextureWithSamplerCombinations("main"), row.pairs);
        // Takes exactly two entries from the row, so a row with fewer pairs or units would read
        // past the end of its vectors, and a third pair would get no unit.
        const TextureWithSamplerCombinationMap map =
            mapOf({{row.pairs[0], row.units[0]}, {row.pairs[1], row.units[1]}});
        const std::shared_ptr<GLShaderForSignature> fragmentInstance = instanceOf(fragment, signature, map);
        ASSERT_TRUE(fragmentInstance);
        withLinkedProgram(device, {vertexInstance.get(), fragmentInstance.get()},
                          [&](const KavoGL::GLExtensionFunctions& gl, GLuint program) {
                              for (size_t i = 0; i < row.pairs.size(); ++i) {
                                  // A name that the program does not know gives -1, which no row
                                  // expects, so a wrong uniform name fails here just as a wrong
                                  // unit does.
                                  EXPECT_EQ(samplerUnit(gl, program, KavoGL::combinedSamplerName(row.pairs[i])),
                                            row.units[i])
                                      << KavoGL::combinedSamplerName(row.pairs[i]);
                              }
                          });
    }
    // Other units for the same signature make a translation of their own.
    kavo::ref<kavo::shader> fragment = makeSpirvShader(device, KAVO_FRAGMENT_SHADER, "two_textures.frag.spv");
    // Only the unit of the second pair differs between the two maps, 1 against 3. Both instances
    // are held at once, so unequal pointers really mean two translations.
    const auto first = instanceOf(fragment, signature, mapOf({{{0, 0, 0, 2}, 0}, {{0, 1, 0, 2}, 1}}));
    const auto second = instanceOf(fragment, signature, mapOf({{{0, 0, 0, 2}, 0}, {{0, 1, 0, 2}, 3}}));
    EXPECT_NE(first, second);
}

TEST(GLShader, PushConstantsOfEveryMemberTypeReachTheShader)
{
    opened_device device;
    // Set 0: a uniform buffer (binding point 0) and the storage buffer the shader writes (binding 1).
    const kavo::ref<kavo::shader_signature> signature = makeSignature(device, {{uniformBuffer, storageBuffer}}, 32);
    kavo::ref<kavo::shader> shader = makeSpirvShader(device, KAVO_COMPUTE_SHADER, "push_constants.comp.spv");
    const std::shared_ptr<GLShaderForSignature> instance = instanceOf(shader, signature);
    ASSERT_TRUE(instance);
    // Taken from the function under test and then checked against 1: the signature has one uniform
    // buffer, at point 0, so the push constants follow at 1. The storage buffer does not count.
    const GLuint pushConstantBinding =
        static_cast<GLuint>(KavoGL::pushConstantUniformBufferIndex(*signature.as<KavoGL::GLShaderSignature>()));
    EXPECT_EQ(pushConstantBinding, 1u);

    // The application's push-constant bytes, laid out as the module declares them.
    uint32_t words[32];
    // Copies the bits, where a cast would convert the value: 1.5f must arrive as its float pattern
    // and not as the integer 1.
    const auto floatWord = [](float value) {
        uint32_t word;
        std::memcpy(&word, &value, sizeof(word));
        return word;
    };
    // Runs from 1.5 for word 0 to 8.0 for word 26 in steps of 0.25. The values all differ, so a
    // member read from the wrong offset shows up, and all are exact in binary, so no rounding
    // blurs the comparison.
    for (int i = 0; i < 27; ++i)
        words[i] = floatWord(1.5f + 0.25f * static_cast<float>(i));   // transform, pair, direction
    words[27] = floatWord(-42.125f);                                  // scale
    words[28] = static_cast<uint32_t>(-3);                            // offset
    words[29] = 7;
    // Has its top bit set and more significant bits than a float can hold, so passing it through a
    // signed or a float conversion on the way could not go unnoticed.
    words[30] = 0xDEADBEEFu;                                          // flags
    words[31] = static_cast<uint32_t>(-123456);                       // bias

    // Zero is not among the words sent, so a result the shader did not write stays zero and fails
    // the comparison.
    uint32_t results[32] = {};
    withLinkedProgram(device, {instance.get()}, [&](const KavoGL::GLExtensionFunctions& gl, GLuint program) {
        GLuint buffers[2] = {0, 0};
        gl.glGenBuffers(2, buffers);
        gl.glBindBuffer(GL_UNIFORM_BUFFER, buffers[0]);
        gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(words), words, GL_DYNAMIC_DRAW);
        gl.glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[1]);
        gl.glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(results), results, GL_DYNAMIC_READ);
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, pushConstantBinding, buffers[0]);
        // Storage buffers have a numbering of their own: the element at set 0 binding 1 is the
        // first storage buffer of the signature and so sits at point 0, although a uniform buffer
        // comes before it in the bank.
        gl.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[1]);
        gl.glUseProgram(program);
        gl.glDispatchCompute(1, 1, 1);
        // Shader writes to a storage buffer are not ordered with later buffer commands by
        // themselves. Without this barrier glGetBufferSubData could return the contents from
        // before the dispatch.
        gl.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        gl.glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(results), results);
        // A program that is still current is only marked by glDeleteProgram and lives on, so it is
        // taken out of use before withLinkedProgram deletes it.
        gl.glUseProgram(0);
        gl.glDeleteBuffers(2, buffers);
    });
    // Compares bit patterns, floats included, so the round trip has to be exact and not merely
    // close.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(results[i], words[i]) << "word " << i;
}

TEST(GLShader, FaultyModulesAndMissingResourcesAreRefusedWithTheReason)
{
    opened_device device;
    // The signature that two_textures and fetch_without_sampler need: textures at bindings 0 and 1
    // and a sampler at 2. The failing rows change one element of it or leave a pair out of the
    // map, so that a single cause remains for the refusal.
    const Banks fullFragmentBanks = {{sampledImage, sampledImage, samplerType}};
    const Banks vertexBanks = {{uniformBuffer}, {uniformBuffer}};
    const TextureWithSamplerCombinationMap fullMap = mapOf({{{0, 0, 0, 2}, 0}, {{0, 1, 0, 2}, 1}});
    const std::string translationFailed = "Failed to convert Spir-V into glsl\n";
    // Put into the log ahead of the call to tell appending from replacing. Expected logs that
    // start with it belong to refusals that add their reason to the text already there; the other
    // rows expect the earlier text to be gone.
    const std::string before = "before;";

    struct Row {
        const char* what;
        std::vector<uint8_t> module;
        kavo_shader_stage stage;
        std::string entryPoint;
        Banks banks;
        int pushConstantWords;
        TextureWithSamplerCombinationMap map;
        kavo_error_code expected;
        std::string log;   // the whole log after the call; for SPIRV-Cross's own errors, its start
        bool logIsPrefix;
    };
    // Three bytes do not fill one 32-bit SPIR-V word, while the 64 bytes of garbage have a valid
    // size but no valid content. The push-constant row offers 3 words, 12 bytes, to a block of 16.
    // In the row of the texture read without sampler the map does hold texture 0/0, but paired
    // with sampler 0/2; that is another key, so it does not count.
    const Row rows[] = {
        {"three bytes", {0x03, 0x02, 0x23}, KAVO_VERTEX_SHADER, "main", vertexBanks, 4, {},
         KAVO_SHADER_COMPILE_FAILED, translationFailed, true},
        {"garbage", std::vector<uint8_t>(64, 0x5A), KAVO_VERTEX_SHADER, "main", vertexBanks, 4, {},
         KAVO_SHADER_COMPILE_FAILED, translationFailed, true},
        {"unknown entry point", readModule("uniform_block.vert.spv"), KAVO_VERTEX_SHADER, "missing", vertexBanks, 4, {},
         KAVO_SHADER_COMPILE_FAILED, translationFailed, true},
        {"entry point of another stage", readModule("uniform_block.vert.spv"), KAVO_FRAGMENT_SHADER, "main",
         vertexBanks, 4, {}, KAVO_SHADER_COMPILE_FAILED, translationFailed, true},
        {"uniform buffer missing", readModule("uniform_block.vert.spv"), KAVO_VERTEX_SHADER, "main",
         {{uniformBuffer}}, 4, {}, KAVO_INVALID_ARGUMENT,
         before + "Descriptor set 1 binding 0 is not available in the shader signature. Used by resource: Transform",
         false},
        {"storage buffer of another type", readModule("push_constants.comp.spv"), KAVO_COMPUTE_SHADER, "main",
         {{uniformBuffer, uniformBuffer}}, 32, {}, KAVO_INVALID_ARGUMENT,
         before + "Descriptor set 0 binding 1 is not available in the shader signature. Used by resource: Words",
         false},
        {"sampler not a sampler element", readModule("two_textures.frag.spv"), KAVO_FRAGMENT_SHADER, "main",
         {{sampledImage, sampledImage, sampledImage}}, 8, fullMap, KAVO_INVALID_ARGUMENT,
         "Invalid sampled image descriptor set and binding.", false},
        {"texture missing", readModule("two_textures.frag.spv"), KAVO_FRAGMENT_SHADER, "main",
         {{sampledImage, samplerType, samplerType}}, 8, fullMap, KAVO_INVALID_ARGUMENT,
         "Invalid sampled image descriptor set and binding.", false},
        {"pair without unit", readModule("two_textures.frag.spv"), KAVO_FRAGMENT_SHADER, "main", fullFragmentBanks, 8,
         mapOf({{{0, 0, 0, 2}, 0}}), KAVO_INVALID_ARGUMENT,
         "Texture set 0 binding 1 with sampler set 0 binding 2 has no texture unit.", false},
        {"texture read without sampler has no unit", readModule("fetch_without_sampler.frag.spv"), KAVO_FRAGMENT_SHADER,
         "main", fullFragmentBanks, 8, mapOf({{{0, 1, 0, 2}, 0}, {{0, 0, 0, 2}, 1}}), KAVO_INVALID_ARGUMENT,
         "Texture set 0 binding 0 read without sampler has no texture unit.", false},
        {"push constants beyond the signature", readModule("uniform_block.vert.spv"), KAVO_VERTEX_SHADER, "main",
         vertexBanks, 3, {}, KAVO_INVALID_ARGUMENT,
         before + "Push constants of 16 bytes exceed the 12 bytes of the shader signature. Used by resource: "
                  "pushConstants",
         false},
        {"matrix columns closer than a uniform block allows", readModule("narrow_matrix.vert.spv"), KAVO_VERTEX_SHADER,
         "main", {}, 4, {}, KAVO_SHADER_COMPILE_FAILED,
         translationFailed + "Push-constant member rotation of pushConstants has a matrix stride of 8 bytes; a uniform "
                             "block needs 16.",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        kavo::ref<kavo::shader> shader = makeShader(device, row.stage, KAVO_SHADER_LANGUAGE_SPIRV, row.module);
        const kavo::ref<kavo::shader_signature> signature = makeSignature(device, row.banks, row.pushConstantWords);
        // Marks the output so that the check after the call can show that a refusal leaves the
        // caller's instance untouched.
        auto previous = std::make_shared<GLShaderForSignature>(device.reference(), row.stage, "previous");
        std::shared_ptr<GLShaderForSignature> instance = previous;
        std::string log = before;
        EXPECT_EQ(glShader(shader)->getOrCreateInstanceForSignature(signature, row.map, row.entryPoint, &instance, &log),
                  row.expected);
        EXPECT_EQ(instance, previous);
        if (row.logIsPrefix) {
            EXPECT_EQ(log.compare(0, row.log.size(), row.log), 0) << log;
            // The fixed first line alone is not enough: something must follow it, though the exact
            // wording is left open.
            EXPECT_GT(log.size(), row.log.size()) << "SPIRV-Cross's reason follows";
        } else {
            EXPECT_EQ(log, row.log);
        }
        // A module that cannot be analysed samples nothing.
        if (row.expected == KAVO_SHADER_COMPILE_FAILED && row.logIsPrefix) {
            // The request is harmless even after the failure and gives an empty list, with no
            // error to handle. The matrix row also fails to compile but is kept out by
            // logIsPrefix, since that module itself can be analysed.
            EXPECT_TRUE(glShader(shader)->getTextureWithSamplerCombinations(row.entryPoint).empty());
        }
    }
}

// --- dumps ----------------------------------------------------------------------------------------

// Runs in a temporary working directory with a device opened with the dump variable each test names.
class GLShaderDumps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The working directory belongs to the whole process, so it is remembered before anything
        // changes and put back in TearDown; otherwise later tests would run in a deleted
        // directory.
        previousDirectory = std::filesystem::current_path();
        // An array and not a pointer to a literal, because mkdtemp writes the name it chose over
        // the X characters.
        char pattern[] = "/tmp/kavo-shader-dumps-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // One level below the temporary root, so a test can place files outside the dump directory
        // that are still removed with the root.
        directory = root / "work";
        std::filesystem::create_directory(directory);
        std::filesystem::current_path(directory);
    }

    // The device reads its dump flags from the environment when it opens; the variable is set only
    // while it opens.
    void open(const char* dumpVariable)
    {
        {
            // Both variables are overridden first, so that a value from the surrounding
            // environment cannot add a second dump mode. The chosen one is set last and, as locals
            // are destroyed in reverse order, undone first, which matters because it is one of the
            // same two variables.
            scoped_environment always("DUMP_SHADERS", nullptr);
            scoped_environment onError("DUMP_SHADERS_ON_ERROR", nullptr);
            scoped_environment chosen(dumpVariable, "1");
            device = std::make_unique<opened_device>();
        }
        ASSERT_TRUE(device->handle());
        // Fits uniform_block.vert.spv, which translate uses: a uniform buffer at set 1 binding 0
        // and 4 words for its 16 bytes of push constants.
        signature = makeSignature(*device, {{uniformBuffer}, {uniformBuffer}}, 4);
    }

    void TearDown() override
    {
        // Released before the device it was made from. The members are also declared in that
        // order, so the destructor would release them the same way round.
        signature.reset();
        device.reset();
        std::filesystem::current_path(previousDirectory);
        std::error_code ignored;
        // The overload with an error code does not throw, so leftovers that cannot be removed do
        // not fail a test that has passed.
        std::filesystem::remove_all(root, ignored);
    }

    // A new translation of the vertex module (a new shader, so nothing is reused).
    kavo_error_code translate(std::shared_ptr<GLShaderForSignature>* instance, std::string* log)
    {
        // This ref ends with the call. The instance is shared with the caller, who can still read
        // its glsl afterwards.
        kavo::ref<kavo::shader> shader = makeSpirvShader(*device, KAVO_VERTEX_SHADER, "uniform_block.vert.spv");
        return glShader(shader)->getOrCreateInstanceForSignature(signature, {}, "main", instance, log);
    }

    std::vector<std::string> dumpFiles() const
    {
        std::vector<std::string> names;
        // Lists the entries themselves without following them, so a link whose target does not
        // exist is reported too. The order of the iterator is unspecified, hence the sort.
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string contents(const std::filesystem::path& path)
    {
        // Binary, so that a SPIR-V module is compared byte for byte. A file that cannot be opened
        // reads as an empty string, which then differs from any text or module a test expects.
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    static void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

    std::unique_ptr<opened_device> device;
    kavo::ref<kavo::shader_signature> signature;
    std::filesystem::path previousDirectory;
    std::filesystem::path root;
    std::filesystem::path directory;
};

TEST_F(GLShaderDumps, DumpsNeverOverwriteOrFollowWhatIsInTheWay)
{
    open("DUMP_SHADERS");
    ASSERT_TRUE(device->device()->dumpsShaders());
    const std::string module = contents(std::string(KAVO_GL_TEST_SPIRV_DIR) + "/uniform_block.vert.spv");

    std::shared_ptr<GLShaderForSignature> first;
    std::string log;
    ASSERT_EQ(translate(&first, &log), KAVO_SUCCESS) << log;
    const std::vector<std::string> firstFiles = dumpFiles();
    // One translation writes two files with the same number, and ".glsl" sorts before ".spv", so
    // index 0 is the text and index 1 the module.
    ASSERT_EQ(firstFiles.size(), 2u);
    unsigned number = 0;
    // The number is read from the file name and not assumed, and the names below are counted on
    // from it.
    ASSERT_EQ(std::sscanf(firstFiles[0].c_str(), "dump%u.glsl", &number), 1) << firstFiles[0];
    // Gives a relative name, for example "dump7.spv" for 7, which resolves in the working
    // directory where the dumps go.
    const auto name = [](unsigned n, const char* extension) { return "dump" + std::to_string(n) + extension; };
    EXPECT_EQ(firstFiles[1], name(number, ".spv"));
    EXPECT_EQ(contents(name(number, ".spv")), module);
    EXPECT_EQ(contents(name(number, ".glsl")), first->glsl);

    // In the way of the next numbers: a file, a link to a file outside, and a link to nothing.
    write(name(number + 1, ".spv"), "kept");
    write(root / "target", "target");
    std::filesystem::create_symlink(root / "target", name(number + 2, ".glsl"));
    std::filesystem::create_symlink(root / "nowhere", name(number + 3, ".spv"));

    std::shared_ptr<GLShaderForSignature> second;
    ASSERT_EQ(translate(&second, &log), KAVO_SUCCESS) << log;
    EXPECT_EQ(contents(name(number + 1, ".spv")), "kept");
    EXPECT_EQ(contents(root / "target"), "target");
    // Opening a dangling link for writing would normally create its target, so the target's
    // absence shows that the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(root / "nowhere"));
    EXPECT_EQ(contents(name(number + 4, ".spv")), module);
    EXPECT_EQ(contents(name(number + 4, ".glsl")), second->glsl);
    // Also proves what is not there: numbers + 1 to + 3 have only the file put in their way, so no
    // half of a pair was left behind while a free number was sought.
    const std::vector<std::string> expected = {
        name(number, ".glsl"),     name(number, ".spv"),     name(number + 1, ".spv"), name(number + 2, ".glsl"),
        name(number + 3, ".spv"), name(number + 4, ".glsl"), name(number + 4, ".spv"),
    };
    std::vector<std::string> sortedExpected = expected;
    // The list is in numeric order but dumpFiles sorts as text, where "dump10" comes before
    // "dump9"; without this sort the result would depend on the starting number.
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(dumpFiles(), sortedExpected);
}

TEST_F(GLShaderDumps, DumpOnErrorDumpsOnlyFailedCompiles)
{
    open("DUMP_SHADERS_ON_ERROR");
    ASSERT_TRUE(device->device()->dumpsShadersOnError());
    ASSERT_FALSE(device->device()->dumpsShaders());
    std::shared_ptr<GLShaderForSignature> instance;
    std::string log;
    ASSERT_EQ(translate(&instance, &log), KAVO_SUCCESS) << log;
    EXPECT_TRUE(dumpFiles().empty());

    // GLSL of a version the driver does not know fails to compile.
    const int glslVersion = device->device()->glslVersionNumber();
    // The version goes into the first line of the generated text, so the translation itself
    // succeeds and it is GL's compiler that refuses it. That is the failure this dump mode waits
    // for.
    device->device()->overrideGlslVersionNumberForTesting(999);
    const kavo_error_code result = translate(&instance, &log);
    // Put back before the results are checked, so a failing assertion cannot leave the device with
    // the changed version.
    device->device()->overrideGlslVersionNumberForTesting(glslVersion);
    EXPECT_EQ(result, KAVO_SHADER_COMPILE_FAILED);
    const std::string expectedStart = "Errors when compiling GLSL shader generated from SpirV:\n#version 999\n";
    EXPECT_EQ(log.compare(0, expectedStart.size(), expectedStart), 0) << log;

    const std::vector<std::string> files = dumpFiles();
    ASSERT_EQ(files.size(), 2u);
    const std::string glsl = contents(files[0]);
    // Thirteen characters: twelve for "#version 999" and one for the line break. It also rules out
    // an empty file, which the search below would find in any log.
    EXPECT_EQ(glsl.compare(0, 13, "#version 999\n"), 0) << glsl;
    EXPECT_NE(log.find(glsl), std::string::npos) << "the log holds the dumped text";
}

TEST_F(GLShaderDumps, DumpThatCannotBeCreatedIsReportedAndSkipped)
{
    open("DUMP_SHADERS");
    ASSERT_TRUE(device->device()->dumpsShaders());
    // Works because nothing has been dumped yet and the directory is empty. The process stays in a
    // directory that no longer has a name, so creating a file there fails.
    std::filesystem::remove(directory);   // the working directory is gone
    // Must exist before the translation starts, as it has to catch the message written during it.
    KavoPlatform::DebugOutputCapture output;
    std::shared_ptr<GLShaderForSignature> instance;
    std::string log;
    // A dump is only a by-product, so failing to write it must not turn a good translation into an
    // error.
    EXPECT_EQ(translate(&instance, &log), KAVO_SUCCESS) << log;
    EXPECT_TRUE(instance);
    // The second "dump" is the start of the file name; the number that follows is left out because
    // the test does not know it.
    EXPECT_NE(output.text().find("Failed to create shader dump dump"), std::string::npos) << output.text();
}

} // namespace
