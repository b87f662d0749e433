// The offline shader compiler against glslang itself and a recording device. Every module it reports
// as a success must pass spirv-val (from SPIRV-Tools, which must be on PATH).
#include "offline_shader_compiler.hpp"
#include "recording_objects.hpp"
#include "spirv_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using KavoTest::runTool;
using KavoTest::ToolRun;

using KavoCommon::GLSLangOfflineShaderCompiler;
using kavo::testing::recording_log;
using compiler_ref = kavo::ref<kavo::offline_shader_compiler>;

// The getter writes the text and a terminating zero, so the buffer needs one byte more than the
// reported length, which leaves the zero out. The '?' fill makes the check for '\0' at
// text[length] meaningful: a getter that forgot the zero would leave a '?' there. An empty log
// works too: length 0 asks for one byte and returns an empty string.
std::string logOf(const compiler_ref& compiler)
{
    const uint32_t length = compiler->getOfflineShaderCompilationLogLength();
    std::string text(length + 1, '?');
    EXPECT_EQ(compiler->getOfflineShaderCompilationLog(length + 1, &text[0]), KAVO_SUCCESS);
    EXPECT_EQ(text[length], '\0');
    text.resize(length);
    return text;
}

// The reported length is in bytes while the module is a run of 32-bit words, hence the check for a
// multiple of 4 and the division. Without a module the length is 0 and data() may be null; the
// getter must accept that pair as a success, which ResultCopiesOnlyIntoABufferOfItsSize also
// checks.
std::vector<uint32_t> resultOf(const compiler_ref& compiler)
{
    const uint32_t length = compiler->getOfflineShaderCompilationResultLength();
    EXPECT_EQ(length % 4, 0u);
    std::vector<uint32_t> words(length / 4);
    EXPECT_EQ(compiler->getOfflineShaderCompilationResult(length, words.data()), KAVO_SUCCESS);
    return words;
}

// Sets the source with a length of -1, so the compiler measures the text, and compiles it with
// null options. If the source is refused, its code is returned and nothing is compiled, so a
// caller that sees a failure code cannot tell from it which of the two calls gave it.
kavo_error_code compile(const compiler_ref& compiler, kavo_shader_language language, kavo_shader_stage stage,
                        const char* source, kavo_shader_language target = KAVO_SHADER_LANGUAGE_SPIRV)
{
    const kavo_error_code code = compiler->setOfflineShaderCompilerSource(language, stage, source, -1);
    return code != KAVO_SUCCESS ? code : compiler->compileOfflineShader(target, nullptr);
}

// Splits at any whitespace, so indentation disappears and an instruction without a result id has
// its opcode as token 0. A quoted name keeps its quotes: "main" comes back as a token of six
// characters.
std::vector<std::string> tokensOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;)
        tokens.push_back(token);
    return tokens;
}

// The disassembly's OpEntryPoint as tokens: OpEntryPoint, model, function, "name", interface ids...
std::vector<std::string> entryPointOf(const std::string& disassembly)
{
    // Returns the first entry point found and ignores later ones. With no OpEntryPoint line the
    // result is an empty vector, which expectValidModule stops at before it indexes the tokens.
    std::istringstream lines(disassembly);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> tokens = tokensOf(line);
        if (!tokens.empty() && tokens[0] == "OpEntryPoint")
            return tokens;
    }
    return {};
}

// An OpStore straight into one of the entry point's interface variables: the function computes an output.
bool storesToAnInterfaceVariable(const std::string& disassembly, const std::vector<std::string>& entryPoint)
{
    std::istringstream lines(disassembly);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> tokens = tokensOf(line);
        // The size check must come before begin() + 4, which would step past the end of a shorter
        // vector. For OpEntryPoint Fragment %main "main" %color the ids start at index 4, so a
        // line OpStore %color %7 matches through its token 1. A store through an access chain
        // names the chain's id instead and is not counted.
        if (tokens.size() >= 2 && tokens[0] == "OpStore" && entryPoint.size() > 4 &&
            std::find(entryPoint.begin() + 4, entryPoint.end(), tokens[1]) != entryPoint.end())
            return true;
    }
    return false;
}

// Runs the module through the validator, then reads the disassembly to check the execution model,
// the name and, on request, an output store. It returns void because gtest's ASSERT macros need
// that. A failed ASSERT leaves just this helper, and the calling test goes on.
void expectValidModule(const std::vector<uint32_t>& module, const char* model, bool hasOutputStore)
{
    const ToolRun validation = runTool("spirv-val --target-env vulkan1.0", module);
    ASSERT_NE(validation.status, -1);
    // An EXPECT and not an ASSERT, so an invalid module is still disassembled and the failure
    // report holds both outputs.
    EXPECT_EQ(validation.status, 0) << "spirv-val (is spirv-tools installed?): " << validation.output;

    const ToolRun disassembly = runTool("spirv-dis", module);
    ASSERT_EQ(disassembly.status, 0) << disassembly.output;
    const std::vector<std::string> entryPoint = entryPointOf(disassembly.output);
    // Four tokens are the least that make the indexes 1 and 3 below valid; an entry point without
    // interface variables has exactly four.
    ASSERT_GE(entryPoint.size(), 4u) << disassembly.output;
    EXPECT_EQ(entryPoint[1], model);
    EXPECT_EQ(entryPoint[3], "\"main\"");
    if (hasOutputStore) {
        EXPECT_TRUE(storesToAnInterfaceVariable(disassembly.output, entryPoint)) << disassembly.output;
    }
}

constexpr kavo_shader_language glsl = KAVO_SHADER_LANGUAGE_GLSL;
constexpr kavo_shader_language glslAlternate = KAVO_SHADER_LANGUAGE_GLSL_ALTERNATE;
constexpr kavo_shader_language vulkanGlsl = KAVO_SHADER_LANGUAGE_VULKAN_GLSL;
constexpr kavo_shader_language hlsl = KAVO_SHADER_LANGUAGE_HLSL;

// The colour depends on gl_FragCoord, so its module differs from the constant colour of
// baselineSource and from the module of hlslPixelSource. Tests that check whether a result was
// replaced or kept rely on these differences.
const char* const fragmentSource = "#version 450\n"
                                   "layout(location = 0) out vec4 color;\n"
                                   "void main() { color = vec4(gl_FragCoord.xy, 0.0, 1.0); }\n";

const char* const hlslPixelSource =
    "float4 main(float4 position : SV_Position) : SV_Target { return float4(position.xy, 0.25, 1.0); }\n";

// Compiled before every case of the table: a success whose log is not empty (glslang warns about the
// unknown extension), so that what a case leaves untouched can be seen.
const char* const baselineSource = "#version 450\n"
                                   "#extension GL_KAVO_no_such_extension : warn\n"
                                   "layout(location = 0) out vec4 color;\n"
                                   "void main() { color = vec4(0.5); }\n";

// One row of the table: a source, the answers expected from setting and from compiling it, and
// what the log and module must then hold. When setCode is a failure, compileCode is not read, and
// the rows put KAVO_SUCCESS there as a filler.
struct CompileCase {
    // Also becomes part of the gtest name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    kavo_shader_language language;
    kavo_shader_stage stage;
    const char* source;            // null: a null text
    // Zero is a real length and is not measured: EmptySource passes a full text with length 0, and
    // the source is accepted but compiling it gives KAVO_INVALID_STATE.
    int32_t length;                // -1: measured
    kavo_error_code setCode;
    kavo_error_code compileCode;   // when the source was accepted
    const char* logHolds;          // null: the log stays the baseline's (on failure) or is fresh (on success)
    const char* model;             // a success: the entry point's execution model
};

// The last line is no valid GLSL and has no newline after it. A compiler that read past the given
// length would report a syntax error, so a success shows that the length was respected.
const char* const longerThanItsLength = "#version 450\n"
                                        "layout(location = 0) out vec4 color;\n"
                                        "void main() { color = vec4(1.0); }\n"
                                        "this is not part of the source";

// The rows run from successes through sources that are accepted but fail to compile to sources
// that the setter refuses. Some shaders test their own environment: an #error fires unless
// GL_SPIRV, VULKAN or __VERSION__ has the expected value, so a wrong client or default version
// turns a success into a compile failure. LinkError parses but has no main, which separates the
// link step's messages from the parser's.
const CompileCase compileCases[] = {
    {"GlslForOpenGlVertex", glsl, KAVO_VERTEX_SHADER,
     "#version 450\n"
     "#if GL_SPIRV != 100\n#error GL_SPIRV should be 100\n#endif\n"
     "layout(location = 0) in vec3 position;\n"
     "void main() { gl_Position = vec4(position, 1.0); }\n",
     -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "Vertex"},
    {"GlslAlternateFragment", glslAlternate, KAVO_FRAGMENT_SHADER, fragmentSource, -1, KAVO_SUCCESS, KAVO_SUCCESS,
     nullptr, "Fragment"},
    {"VulkanGlslCompute", vulkanGlsl, KAVO_COMPUTE_SHADER,
     "#version 450\n"
     "#if VULKAN != 100\n#error VULKAN should be 100\n#endif\n"
     "layout(local_size_x = 8) in;\n"
     "layout(set = 0, binding = 0) buffer Data { uint values[]; };\n"
     "void main() { values[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }\n",
     -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "GLCompute"},
    {"VulkanGlslGeometry", vulkanGlsl, KAVO_GEOMETRY_SHADER,
     "#version 450\n"
     "layout(triangles) in;\n"
     "layout(triangle_strip, max_vertices = 3) out;\n"
     "void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }\n",
     -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "Geometry"},
    {"VulkanGlslTessellationControl", vulkanGlsl, KAVO_TESSELLATION_CONTROL_SHADER,
     "#version 450\n"
     "layout(vertices = 3) out;\n"
     "void main() {\n"
     "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
     "  gl_TessLevelInner[0] = 1.0;\n"
     "  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0;\n"
     "}\n",
     -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "TessellationControl"},
    {"VulkanGlslTessellationEvaluation", vulkanGlsl, KAVO_TESSELLATION_EVALUATION_SHADER,
     "#version 450\n"
     "layout(triangles) in;\n"
     "void main() { gl_Position = gl_TessCoord.x * gl_in[0].gl_Position + gl_TessCoord.y * gl_in[1].gl_Position\n"
     "                          + gl_TessCoord.z * gl_in[2].gl_Position; }\n",
     -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "TessellationEvaluation"},
    {"HlslPixel", hlsl, KAVO_FRAGMENT_SHADER, hlslPixelSource, -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "Fragment"},
    {"GlslWithoutVersionIs450", vulkanGlsl, KAVO_FRAGMENT_SHADER,
     "#if __VERSION__ != 450\n#error the default version should be 450\n#endif\n"
     "layout(location = 0) out vec4 color;\n"
     "void main() { color = vec4(1.0); }\n",
     -1, KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "Fragment"},
    {"ExplicitLengthEndsTheSource", vulkanGlsl, KAVO_FRAGMENT_SHADER, longerThanItsLength,
     static_cast<int32_t>(std::strlen(longerThanItsLength) - std::strlen("this is not part of the source")),
     KAVO_SUCCESS, KAVO_SUCCESS, nullptr, "Fragment"},

    {"ParseError", vulkanGlsl, KAVO_FRAGMENT_SHADER,
     "#version 450\n"
     "layout(location = 0) out vec4 color;\n"
     "void main() { color = undeclaredThing; }\n",
     -1, KAVO_SUCCESS, KAVO_SHADER_COMPILE_FAILED, "'undeclaredThing' : undeclared identifier", nullptr},
    {"LinkError", vulkanGlsl, KAVO_FRAGMENT_SHADER, "#version 450\nlayout(location = 0) out vec4 color;\n", -1,
     KAVO_SUCCESS, KAVO_SHADER_COMPILE_FAILED, "Missing entry point", nullptr},
    {"HlslWithoutMain", hlsl, KAVO_FRAGMENT_SHADER,
     "float4 pixel(float4 position : SV_Position) : SV_Target { return position; }\n", -1, KAVO_SUCCESS,
     KAVO_SHADER_COMPILE_FAILED, "no entry point named \"main\"", nullptr},
    // Legalisation cannot remove a texture local chosen at run time: the module would be invalid.
    {"InvalidGeneratedModule", hlsl, KAVO_FRAGMENT_SHADER,
     "Texture2D first : register(t0);\n"
     "Texture2D second : register(t1);\n"
     "SamplerState linearSampler : register(s0);\n"
     "float4 main(float4 position : SV_Position) : SV_Target {\n"
     "  Texture2D chosen;\n"
     "  if (position.x > 0.0) chosen = first; else chosen = second;\n"
     "  return chosen.Sample(linearSampler, position.xy);\n"
     "}\n",
     -1, KAVO_SUCCESS, KAVO_SHADER_COMPILE_FAILED, "error: SPIRV-Tools Validation Errors", nullptr},
    {"UncompiledLanguage", KAVO_SHADER_LANGUAGE_UNCOMPILED, KAVO_FRAGMENT_SHADER, fragmentSource, -1, KAVO_SUCCESS,
     KAVO_NOT_IMPLEMENTED, nullptr, nullptr},
    {"EmptySource", vulkanGlsl, KAVO_FRAGMENT_SHADER, fragmentSource, 0, KAVO_SUCCESS, KAVO_INVALID_STATE, nullptr,
     nullptr},
    {"SpirvIsNoSource", KAVO_SHADER_LANGUAGE_SPIRV, KAVO_FRAGMENT_SHADER, fragmentSource, -1, KAVO_NOT_SUPPORTED,
     KAVO_SUCCESS, nullptr, nullptr},
    {"StageSix", vulkanGlsl, KAVO_SHADER_STAGE_COUNT, fragmentSource, -1, KAVO_NOT_SUPPORTED, KAVO_SUCCESS, nullptr,
     nullptr},
    {"NegativeStage", vulkanGlsl, -1, fragmentSource, -1, KAVO_NOT_SUPPORTED, KAVO_SUCCESS, nullptr, nullptr},
    {"NullSource", vulkanGlsl, KAVO_FRAGMENT_SHADER, nullptr, -1, KAVO_NULL_ARGUMENT, KAVO_SUCCESS, nullptr,
     nullptr},
};

// Test names and failure messages show a case by its name.
void PrintTo(const CompileCase& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own: the compiler is created in the test body, so no case can see the log
// or module of another.
class OfflineShaderCompilerCompile : public ::testing::TestWithParam<CompileCase> {};

// Compiles a known good source first and then the case on the same compiler, so that both
// directions can be checked. A success must replace the log and the module, and a failure must
// leave the old module in place. The branch taken below depends on the code actually returned.
TEST_P(OfflineShaderCompilerCompile, GivesItsCodeLogAndModule)
{
    const CompileCase& c = GetParam();
    const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    ASSERT_TRUE(compiler);
    ASSERT_EQ(compile(compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, baselineSource), KAVO_SUCCESS) << logOf(compiler);
    const std::string baselineLog = logOf(compiler);
    // The later check that a success starts a fresh log looks for the absence of this warning. If
    // glslang did not give it here, that check would pass without proving anything.
    ASSERT_NE(baselineLog.find("GL_KAVO_no_such_extension"), std::string::npos) << baselineLog;
    const std::vector<uint32_t> baselineModule = resultOf(compiler);

    ASSERT_EQ(compiler->setOfflineShaderCompilerSource(c.language, c.stage, c.source, c.length), c.setCode);
    // A refused source is not compiled; its setter code stands in for the compile code and so
    // leads to the failure branch below. For StageSix that is KAVO_NOT_SUPPORTED, and the test
    // then checks that merely refusing a source disturbs neither the log nor the module.
    const kavo_error_code code =
        c.setCode == KAVO_SUCCESS ? compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, "ignored") : c.setCode;
    const std::string log = logOf(compiler);
    // For a refused source, code is setCode and compileCode is a filler, so comparing the two
    // would fail wrongly.
    if (c.setCode == KAVO_SUCCESS) {
        EXPECT_EQ(code, c.compileCode) << log;
    }

    if (code == KAVO_SUCCESS) {
        EXPECT_EQ(log.find("GL_KAVO_no_such_extension"), std::string::npos) << "log not started afresh: " << log;
        const std::vector<uint32_t> module = resultOf(compiler);
        // Without this a compiler that returned success but kept the old module would pass, since
        // the baseline module is valid as well. It also means that no successful row may generate
        // the same module as baselineSource.
        ASSERT_NE(module, baselineModule);
        // The output store is asked for with HLSL sources alone. In GLSL cases such as the vertex
        // or compute shader, the result goes through a block or a buffer, which the search for a
        // direct store would not find.
        expectValidModule(module, c.model, c.language == hlsl);
        return;
    }
    // The module survives both kinds of failure, a refused source and a failed compilation.
    EXPECT_EQ(resultOf(compiler), baselineModule) << "a failure replaced the previous result";
    if (c.logHolds) {
        EXPECT_NE(log.find(c.logHolds), std::string::npos) << log;
    } else {
        // These failures come before glslang has anything to say: the setter refused the source,
        // it was empty, or its language is not implemented. The log must then still be the
        // baseline's, warning included.
        EXPECT_EQ(log, baselineLog);
    }
}

// The lambda's argument is gtest's info object, and its member param is the CompileCase, hence
// param.param. The first row runs as
// Cases/OfflineShaderCompilerCompile.GivesItsCodeLogAndModule/GlslForOpenGlVertex.
INSTANTIATE_TEST_SUITE_P(Cases, OfflineShaderCompilerCompile, ::testing::ValuesIn(compileCases),
                         [](const ::testing::TestParamInfo<CompileCase>& param) { return param.param.name; });

// The first compilations of a process race for glslang's initialisation.
// Sources that crashed glslang (stack overflow, or its HLSL front end on entry points it cannot split):
// each is answered with its code now. The long ones are generated here.
std::string repeated(const std::string& piece, std::size_t count)
{
    // A count of 0 gives an empty string. Reserving the final size first avoids regrowing a long
    // text: 19,999 pieces of " + x" are 79,996 bytes.
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Wraps an expression in a complete fragment shader. The expression may use x, which is a shader
// input, so its value is not known at compile time. The text begins with #version, which GLSL
// wants ahead of other directives; afterVersion relies on that line ending in a newline.
std::string glslExpression(const std::string& expression)
{
    return "#version 450\nlayout(location = 0) in float x;\nlayout(location = 0) out float r;\n"
           "void main() { r = " + expression + "; }\n";
}

// The HLSL counterpart of glslExpression, with x a local read from the position. The whole shader
// is a single line that starts with the function, so a caller can put directives in front of it.
// hlslOfSize and deepestHlsl measure this frame when they run and so follow changes to it.
std::string hlslExpression(const std::string& expression)
{
    return "float4 main(float4 position : SV_Position) : SV_Target { float x = position.x; float r = " + expression +
           "; return float4(r, r, r, r); }\n";
}

// The opening and closing parts are separate arguments so that a test can spell them differently,
// for instance the openings through a macro and the closings as plain braces.
std::string hlslVectorInitializer(const std::string& open, const std::string& value, const std::string& close)
{
    return "float4 main(float4 position : SV_Position) : SV_Target { float x = position.x; float4 v = " + open +
           value + close + "; return v; }\n";
}

// A fragment source of a few hundred bytes whose expression becomes 2^doublings terms.
std::string doublingMacros(int doublings)
{
    std::string source = "#version 450\nlayout(location = 0) in float x;\nlayout(location = 0) out float r;\n#define A0 x\n";
    // Each macro names the one before it twice: A1 is x + x, A2 is x + x + x + x, and A18 has
    // 262,144 terms. Without parentheses in the bodies the result is one flat chain of additions
    // and not a nested expression. With 0 doublings the loop does not run and main uses A0, which
    // is x.
    for (int i = 1; i <= doublings; ++i)
        source += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " + A" + std::to_string(i - 1) + "\n";
    return source + "void main() { r = A" + std::to_string(doublings) + "; }\n";
}

// The GLSL source with the lines inserted after its #version line.
std::string afterVersion(std::string source, const std::string& lines)
{
    // The source is taken by value and changed in place, so the caller's string stays as it was.
    // The text goes right after the first newline; a source without a newline would get it at the
    // front, because npos + 1 wraps to 0.
    return source.insert(source.find('\n') + 1, lines);
}

// The same in HLSL.
std::string hlslDoublingMacros(int doublings)
{
    // HLSL has no #version line, so the macros can simply stand before the function. Their x is
    // resolved where the last macro expands, inside main, and there it is the local variable of
    // hlslExpression.
    std::string source = "#define A0 x\n";
    for (int i = 1; i <= doublings; ++i)
        source += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " + A" + std::to_string(i - 1) +
                  "\n";
    return source + hlslExpression("A" + std::to_string(doublings));
}

// The doubling macros, the last one named by pasting its number to its letter.
std::string pastedDoublingMacros(int doublings)
{
    // For 30 doublings, "r = A30;" becomes "r = NAMED(A, 30);". Pasting gives the token A30, which
    // is then scanned again and expands like the plain form. A count that looked for macro names
    // in the source text alone would miss it, since A30 is not written at the place of use.
    std::string source = doublingMacros(doublings);
    // The definition goes in before main because a macro must be defined before the line that uses
    // it.
    source.insert(source.find("void main"), "#define NAMED(letter, number) letter##number\n");
    const std::string use = "r = A" + std::to_string(doublings) + ";";
    return source.replace(source.find(use), use.size(), "r = NAMED(A, " + std::to_string(doublings) + ");");
}

// Searched for as a substring of the log, so it has to match the compiler's message letter for
// letter, the number included. A changed budget must be changed here too.
const char* const macroBudget = "Expanding the source's macros takes more than 2097152 steps";

// A pixel source padded with a comment to exactly the given size.
std::string hlslOfSize(std::size_t size)
{
    // The 3 bytes subtracted are the two slashes and the final newline; the rest of the padding is
    // x characters in the comment. The size must be at least that of the bare source plus 3, as
    // the subtraction is unsigned and would wrap below that.
    const std::string source = hlslExpression("x");
    return source + "//" + std::string(size - source.size() - 3, 'x') + "\n";
}

// Nested parentheses, the deepest HLSL expression a source of the given size can hold.
std::string deepestHlsl(std::size_t size)
{
    // The frame already includes the x in the middle, so what remains is for parentheses, and each
    // level costs two bytes. With 7 bytes left there are 3 levels and one byte stays unused, so
    // the source is at most one byte shorter than the given size.
    const std::size_t frame = hlslExpression("x").size();
    const std::size_t levels = (size - frame) / 2;
    return hlslExpression(std::string(levels, '(') + "x" + std::string(levels, ')'));
}

// A valid vertex shader whose input and output are single structures. Compiled for a geometry or
// hull stage it has the wrong parameter shapes, since those stages take arrays or patches. Other
// cases append a broken function to it or put a clashing declaration before it.
const char* const hlslVertexEntryPoint =
    "struct VertexIn { float4 position : POSITION; float2 uv : TEXCOORD0; };\n"
    "struct VertexOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };\n"
    "VertexOut main(VertexIn input) { VertexOut output; output.position = input.position; output.uv = input.uv; "
    "return output; }\n";

// Several cases edit a copy of this text by searching for "input[3]", "i < 3; ++i" or
// "stream.Append(v)" and replacing 8, 10 or 16 characters. Those spellings must stay as they are
// here: if the search found nothing, replace would throw std::out_of_range.
const char* const hlslGeometry =
    "struct VertexIn { float4 position : POSITION; };\n"
    "struct VertexOut { float4 position : SV_Position; };\n"
    "[maxvertexcount(3)] void main(triangle VertexIn input[3], inout TriangleStream<VertexOut> stream) {\n"
    "  for (int i = 0; i < 3; ++i) { VertexOut v; v.position = input[i].position; stream.Append(v); }\n"
    "}\n";

// A row for sources that the setter accepts: code is the answer to the compilation, not to setting
// the source. The source is a std::string because many are generated. The name appears in failure
// traces and not in gtest names, so it may contain spaces and commas.
struct HostileSource {
    const char* name;
    kavo_shader_language language;
    kavo_shader_stage stage;
    std::string source;
    kavo_error_code code;
    const char* logHolds;   // null for a success
};

// Compiles each case with one compiler, one after the other.
template <std::size_t count>
void expectEachAnswered(const HostileSource (&cases)[count])
{
    // Sharing one compiler means that a source is compiled right after the one before it, often
    // after a failure. State left behind by a refused source would show up in the next row.
    const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    ASSERT_TRUE(compiler);
    for (const HostileSource& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes the exact size instead of -1, so the size limit is tested against the same number
        // that the generators aimed at. The ASSERT stops the remaining rows when a source is
        // refused here, since compiling would then say nothing about that row.
        ASSERT_EQ(compiler->setOfflineShaderCompilerSource(c.language, c.stage, c.source.data(),
                                                           static_cast<int32_t>(c.source.size())),
                  KAVO_SUCCESS);
        EXPECT_EQ(compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr), c.code) << logOf(compiler);
        if (c.logHolds) {
            // Successful rows have a null logHolds, and their log is not checked.
            EXPECT_NE(logOf(compiler).find(c.logHolds), std::string::npos) << logOf(compiler);
        }
    }
}

TEST(OfflineShaderCompiler, HostileSourcesAreAnsweredWithTheirCode)
{
    // Taken from the compiler's own header, so the rows at the limit and one byte above it follow
    // a change of the limit.
    const std::size_t limit = KavoCommon::maximumOfflineShaderSourceBytes;
    // Many rows come in pairs around a limit, one accepted and one refused. Eighteen doublings
    // stay within the macro step budget but give a text too long after preprocessing, while thirty
    // are stopped by the budget itself. TWICE nested ten times makes 1,024 terms and compiles. For
    // the initializer, OPEN holds five braces and is used four times, which matches the 20 closing
    // braces and shows that the depth is counted with macros expanded.
    const HostileSource cases[] = {
        {"20,000-term GLSL expression", vulkanGlsl, KAVO_FRAGMENT_SHADER,
         glslExpression("x" + repeated(" + x", 19999)), KAVO_SUCCESS, nullptr},
        {"20,000-term HLSL expression", hlsl, KAVO_FRAGMENT_SHADER, hlslExpression("x" + repeated(" + x", 19999)),
         KAVO_SUCCESS, nullptr},
        {"deepest HLSL nesting the size limit allows", hlsl, KAVO_FRAGMENT_SHADER, deepestHlsl(limit), KAVO_SUCCESS,
         nullptr},
        {"a source of the size limit", hlsl, KAVO_FRAGMENT_SHADER, hlslOfSize(limit), KAVO_SUCCESS, nullptr},
        {"a source one byte above the size limit", hlsl, KAVO_FRAGMENT_SHADER, hlslOfSize(limit + 1),
         KAVO_SHADER_COMPILE_FAILED, "bytes the offline compiler takes"},
        {"macros that double a chain eighteen times", vulkanGlsl, KAVO_FRAGMENT_SHADER, doublingMacros(18),
         KAVO_SHADER_COMPILE_FAILED, "bytes long after preprocessing"},
        // Thirty doublings took glslang's preprocessor hours; the expansion is counted before it runs.
        {"macros that double a chain thirty times", vulkanGlsl, KAVO_FRAGMENT_SHADER, doublingMacros(30),
         KAVO_SHADER_COMPILE_FAILED, macroBudget},
        {"HLSL macros that double a chain thirty times", hlsl, KAVO_FRAGMENT_SHADER, hlslDoublingMacros(30),
         KAVO_SHADER_COMPILE_FAILED, macroBudget},
        {"a function-like macro nested thirty times", vulkanGlsl, KAVO_FRAGMENT_SHADER,
         afterVersion(glslExpression(repeated("TWICE(", 30) + "x" + repeated(")", 30)), "#define TWICE(a) a + a\n"),
         KAVO_SHADER_COMPILE_FAILED, macroBudget},
        {"a function-like macro nested ten times", vulkanGlsl, KAVO_FRAGMENT_SHADER,
         afterVersion(glslExpression(repeated("TWICE(", 10) + "x" + repeated(")", 10)), "#define TWICE(a) a + a\n"),
         KAVO_SUCCESS, nullptr},
        {"a doubling macro named by pasting", vulkanGlsl, KAVO_FRAGMENT_SHADER,
         pastedDoublingMacros(30), KAVO_SHADER_COMPILE_FAILED, macroBudget},
        {"a doubling macro in an #if", vulkanGlsl, KAVO_FRAGMENT_SHADER,
         doublingMacros(30).insert(doublingMacros(30).find("void main"), "#if A30\n#endif\n"),
         KAVO_SHADER_COMPILE_FAILED, macroBudget},
        {"HLSL vertex entry point as a geometry shader", hlsl, KAVO_GEOMETRY_SHADER, hlslVertexEntryPoint,
         KAVO_SHADER_COMPILE_FAILED, "a geometry shader's inputs are arrays"},
        {"HLSL vertex entry point as a hull shader", hlsl, KAVO_TESSELLATION_CONTROL_SHADER, hlslVertexEntryPoint,
         KAVO_SHADER_COMPILE_FAILED, "a hull shader's inputs and outputs are patches"},
        {"HLSL geometry shader", hlsl, KAVO_GEOMETRY_SHADER, hlslGeometry, KAVO_SUCCESS, nullptr},
        // Each level of an HLSL initializer list took glslang three times as long: 20 never ended.
        {"an HLSL initializer nested 20 levels", hlsl, KAVO_FRAGMENT_SHADER,
         "#define OPEN {{{{{\n" + hlslVectorInitializer("OPEN OPEN OPEN OPEN ", "1.0", repeated("}", 20)),
         KAVO_SHADER_COMPILE_FAILED, "An initializer list nests 20 levels deep"},
        {"an HLSL initializer nested 8 levels", hlsl, KAVO_FRAGMENT_SHADER,
         hlslVectorInitializer(repeated("{", 8), "x", repeated("}", 8)), KAVO_SUCCESS, nullptr},
    };
    expectEachAnswered(cases);
}

// Syntax errors that glslang's HLSL parser crashed on, each a small form of a class of crashes found
// by mutating the test shaders; then sources of the same shapes that are valid and compile (a comment
// or a disabled branch adds no bracket).
TEST(OfflineShaderCompiler, HlslSyntaxErrorsThatCrashedTheParserAreRefused)
{
    // A valid pixel shader that surrounds the broken fragment, so that the fragment is the sole
    // reason for a refusal. It comes last where the fragment is a complete declaration, and first
    // where the source must end inside the fragment.
    const std::string pixel = "float4 main(float4 position : SV_Position) : SV_Target { return position; }\n";
    // The common start of the bracket messages. Rows that care which brackets clash look for the
    // more specific text instead.
    const char* const unpaired = "The source's brackets do not pair up";
    const char* const dimension =
        "An array dimension of a function parameter or global variable is not one expression closed by \"]\".";
    // The expected message shows which check answers. In x[3(] a "]" meets an open "(", so pairing
    // fails. In x[[numthreads(1, 1, 1)]3] all brackets pair up, so the source passes that check
    // and is refused because the dimension is no single expression. The valid rows at the end
    // guard the other side: shifts, conditionals, attributes and brackets in comments must not be
    // refused.
    const HostileSource cases[] = {
        {"a dimension closed by \")\"", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[1) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, "a \")\" closes a \"[\""},
        {"a dimension never closed", hlsl, KAVO_FRAGMENT_SHADER, pixel + "void f(float4 x[1", KAVO_SHADER_COMPILE_FAILED,
         "The source ends inside a \"[\" that is never closed."},
        {"a parenthesis closed by \"]\" in a dimension", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[3(]) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, unpaired},
        {"a number and a name in a dimension", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[3e]) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, dimension},
        {"an operator opening a dimension", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[|]) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, dimension},
        {"an attribute in a dimension", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[[numthreads(1, 1, 1)]3]) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, dimension},
        {"a number indexed in a dimension", hlsl, KAVO_GEOMETRY_SHADER,
         std::string(hlslGeometry).replace(std::string(hlslGeometry).find("input[3]"), 8,
                                           "input[3[numthreads(1, 1, 1)]]"),
         KAVO_SHADER_COMPILE_FAILED, dimension},
        {"a global array's dimension that is no expression", hlsl, KAVO_FRAGMENT_SHADER,
         "static const float weights[2:] = {0.75, 0.25};\n" + pixel, KAVO_SHADER_COMPILE_FAILED, dimension},
        {"a global array's dimension that is a number and a keyword", hlsl, KAVO_FRAGMENT_SHADER,
         "static const float weights[2struct] = {0.75, 0.25};\n" + pixel, KAVO_SHADER_COMPILE_FAILED, dimension},
        {"two sizes in one dimension", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[1, 2]) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, dimension},
        {"an unfinished group in a dimension", hlsl, KAVO_FRAGMENT_SHADER, "void f(float4 x[(1 +)]) {}\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, dimension},
        {"inout after the last function", hlsl, KAVO_FRAGMENT_SHADER, std::string(hlslPixelSource) + "inout",
         KAVO_SHADER_COMPILE_FAILED,
         "\"inout\" qualifies a declaration outside any function"},
        {"out float at the end", hlsl, KAVO_FRAGMENT_SHADER, "out float", KAVO_SHADER_COMPILE_FAILED,
         "\"out\" qualifies a declaration outside any function"},
        // Macros cannot hide a bracket from the check.
        {"a dimension closed by \")\" through a macro", hlsl, KAVO_FRAGMENT_SHADER,
         "#define OPEN [\nvoid f(float4 x OPEN 1) {}\n" + pixel, KAVO_SHADER_COMPILE_FAILED, unpaired},
        {"a vertex entry point with a broken body as a geometry shader", hlsl, KAVO_GEOMETRY_SHADER,
         std::string(hlslVertexEntryPoint) + "void g() { float4 v = undeclared; }\n", KAVO_SHADER_COMPILE_FAILED,
         "'undeclared' : unknown variable"},
        {"a vertex entry point with a broken body as a hull shader", hlsl, KAVO_TESSELLATION_CONTROL_SHADER,
         std::string(hlslVertexEntryPoint) + "void g() { float4 v = ; }\n", KAVO_SHADER_COMPILE_FAILED,
         "the entry point's parameters cannot be checked for a hull shader"},

        {"parameter dimensions of expressions", hlsl, KAVO_FRAGMENT_SHADER,
         "static const int N = 2;\n"
         "float f([[vk::location(0)]] float x[N << 1 != 2 ? 3 : -4], float y[(2)][N * 2 + 1]) { return x[0] + y[1][2]; }\n" +
             pixel,
         KAVO_SUCCESS, nullptr},
        {"brackets in comments, strings and disabled lines", hlsl, KAVO_FRAGMENT_SHADER,
         "// ( [\n/* } */\n#if 0\nvoid f(float4 x[1) {}\n#endif\n[[vk::binding(0, 0)]] Texture2D t;\n" + pixel,
         KAVO_SUCCESS, nullptr},
        {"in, out and inout on parameters", hlsl, KAVO_FRAGMENT_SHADER,
         "void f(in float a, out float b, inout float c) { b = a; c += a; }\n" + pixel, KAVO_SUCCESS, nullptr},
    };
    expectEachAnswered(cases);
}

// Errors that glslang's HLSL front end crashed on and that only the names of the global declarations
// tell: a global declared again, an entry parameter without a name, an undeclared name in a
// parameter's first dimension; then declarations of the same shapes that glslang takes.
TEST(OfflineShaderCompiler, HlslNameErrorsThatCrashedTheParserAreRefused)
{
    // Valid by itself, so a refusal comes from the declarations put before it. Rows that test the
    // entry function's own parameters or body write their own main instead.
    const std::string pixel = "float4 main(float4 position : SV_Position) : SV_Target { return position; }\n";
    // The refused and the accepted rows mark the border between them. After struct S, "float4 S"
    // is refused but "S S" is taken. Assigning m.p is refused as no swizzle, while m._m00_m11 and
    // m._11 are taken. Declaring b twice in one block is refused, while two loops may each have a
    // b. The geometry rows change one spot of hlslGeometry: dropping the semicolon from "i < 3;
    // ++i" leaves the ++ applied to the 3.
    const HostileSource cases[] = {
        {"a global variable named like a structure", hlsl, KAVO_FRAGMENT_SHADER,
         "struct S { float4 p; };\nfloat4 S;\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "The global variable \"S\" has the name of a global type declared before it."},
        {"a global variable declared again with another type", hlsl, KAVO_FRAGMENT_SHADER,
         "static float4 x;\nfloat3 x;\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "The global variable \"x\" has the name of a global variable declared before it."},
        {"a global variable named like a constant buffer member", hlsl, KAVO_FRAGMENT_SHADER,
         "cbuffer Constants { float3 x; };\nTexture2D x;\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "The global variable \"x\" has the name of a global variable declared before it."},
        {"a structure variable named like the entry function", hlsl, KAVO_VERTEX_SHADER,
         std::string("struct VertexOut { float4 position : SV_Position; float2 uv : TEXCOORD0; };\nVertexOut main;\n") +
             hlslVertexEntryPoint,
         KAVO_SHADER_COMPILE_FAILED, "The function \"main\" has the name of a global variable declared before it."},
        {"an entry parameter without a name", hlsl, KAVO_FRAGMENT_SHADER,
         "float4 main(float4 : SV_Position) : SV_Target { return 1; }\n", KAVO_SHADER_COMPILE_FAILED,
         "A parameter of the entry function \"main\" has no name."},
        {"an entry parameter with a modifier but no name", hlsl, KAVO_FRAGMENT_SHADER,
         "void main(float4 position : SV_Position, out float4 : SV_Target) {}\n", KAVO_SHADER_COMPILE_FAILED,
         "A parameter of the entry function \"main\" has no name."},
        {"an undeclared name and an operator in a dimension", hlsl, KAVO_FRAGMENT_SHADER,
         "void f(float4 x[N + 1]) {}\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "The first array dimension of parameter \"x\" names \"N\", which is no global variable declared before it."},
        {"an undeclared name in a global array's dimension", hlsl, KAVO_FRAGMENT_SHADER,
         "static const float w[N + 1] = {1, 2};\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "The first array dimension of variable \"w\" names \"N\""},
        {"a variable after a type, before a function", hlsl, KAVO_VERTEX_SHADER,
         std::string("struct VertexIn { float4 position : POSITION; };\n"
                     "struct VertexOut { float4 position : SV_Position; };\n"
                     "float2 VertexOut main(VertexIn input) { VertexOut output; output.position = input.position; "
                     "return output; }\n"),
         KAVO_SHADER_COMPILE_FAILED, "The global variable \"VertexOut\" has the name of a global type"},
        {"a variable after a function's semantic", hlsl, KAVO_FRAGMENT_SHADER,
         "Texture2D albedo;\nfloat4 main(float4 position : SV_Position) : SV_Target albedo;\n",
         KAVO_SHADER_COMPILE_FAILED,
         "The global variable \"albedo\" has the name of a global variable declared before it."},
        {"names one after another", hlsl, KAVO_FRAGMENT_SHADER,
         "Texture2D albedo;\nfloat4 tinted by albedo;\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "The global variable \"albedo\" has the name of a global variable"},
        {"a name after an initializer", hlsl, KAVO_FRAGMENT_SHADER,
         "struct S { float4 p; };\nstatic const float2 offset = 1;\nstatic const float2 shift = offset.xy S;\n" + pixel,
         KAVO_SHADER_COMPILE_FAILED, "The global variable \"S\" has the name of a global type"},
        {"a static member without an initializer", hlsl, KAVO_TESSELLATION_CONTROL_SHADER,
         "struct P { static const float edges[3] : SV_TessFactor; };\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "A structure member is static but has no initializer."},
        {"a member of a matrix that is no swizzle, assigned", hlsl, KAVO_FRAGMENT_SHADER,
         "float4 main(float4 position : SV_Position) : SV_Target { float4x4 m; m.p = position; return position; }\n",
         KAVO_SHADER_COMPILE_FAILED, "\"p\" of the matrix \"m\" is assigned, but it is no swizzle"},
        {"a member of a matrix array, added to", hlsl, KAVO_FRAGMENT_SHADER,
         "matrix<float, 4, 4> m[2];\nfloat4 main(float4 position : SV_Position) : SV_Target { m[0].p += position; "
         "return position; }\n",
         KAVO_SHADER_COMPILE_FAILED, "\"p\" of the matrix \"m\" is assigned"},
        {"a number incremented", hlsl, KAVO_GEOMETRY_SHADER,
         std::string(hlslGeometry).replace(std::string(hlslGeometry).find("i < 3; ++i"), 10, "i < 3 ++i"),
         KAVO_SHADER_COMPILE_FAILED, "The number 3 is incremented or decremented."},
        {"a stream given a member of another type", hlsl, KAVO_GEOMETRY_SHADER,
         std::string(hlslGeometry).replace(std::string(hlslGeometry).find("stream.Append(v)"), 16,
                                           "stream.Append(v.position)"),
         KAVO_SHADER_COMPILE_FAILED, "A stream of VertexOut is given a float4 to append."},
        {"a stream given a number", hlsl, KAVO_GEOMETRY_SHADER,
         std::string(hlslGeometry).replace(std::string(hlslGeometry).find("stream.Append(v)"), 16, "stream.Append(1)"),
         KAVO_SHADER_COMPILE_FAILED, "A stream of VertexOut is given a number to append."},
        {"a stream given an input vertex", hlsl, KAVO_GEOMETRY_SHADER,
         std::string(hlslGeometry).replace(std::string(hlslGeometry).find("stream.Append(v)"), 16,
                                           "stream.Append(input[i])"),
         KAVO_SHADER_COMPILE_FAILED, "A stream of VertexOut is given a VertexIn to append."},
        {"a number for an inout parameter", hlsl, KAVO_FRAGMENT_SHADER,
         "float twice(inout uint index) { index *= 2; return index; }\n"
         "float4 main(float4 position : SV_Position) : SV_Target { return twice(3); }\n",
         KAVO_SHADER_COMPILE_FAILED, "Argument 1 of \"twice\" is no variable, but its parameter is out or inout."},
        {"a patch declared in a function's body", hlsl, KAVO_FRAGMENT_SHADER,
         "struct ControlPoint { float4 position : POSITION; };\n"
         "float4 main(float4 position : SV_Position) : SV_Target {\n"
         "  InputPatch<ControlPoint, 3> patch; return position; }\n",
         KAVO_SHADER_COMPILE_FAILED, "\"InputPatch\" is declared in a function's body; only parameters are patches."},
        {"a local declared again as an array", hlsl, KAVO_FRAGMENT_SHADER,
         "float4 main(float4 position : SV_Position) : SV_Target { float b = 1; float b[2] = {1, 2}; return b[0]; }\n",
         KAVO_SHADER_COMPILE_FAILED, "The local variable \"b\" is declared twice in one block."},
        {"a local declared again without a comma", hlsl, KAVO_FRAGMENT_SHADER,
         "float4 main(float4 position : SV_Position) : SV_Target { float b b[2]; return position; }\n",
         KAVO_SHADER_COMPILE_FAILED, "The local variable \"b\" is declared twice in one block."},
        {"a structure's name in a dimension", hlsl, KAVO_FRAGMENT_SHADER,
         "struct N { float p; };\nvoid f(float4 x[(N)]);\n" + pixel, KAVO_SHADER_COMPILE_FAILED,
         "names \"N\", which is no global variable"},
        {"names glslang takes", hlsl, KAVO_FRAGMENT_SHADER,
         "struct S { float4 p; };\nS S;\nstatic const int N = 2;\nstatic const int a[N] = {1, 2};\n"
         "static const float table[a[0] + N] = {1, 2, 3};\ncbuffer Constants : register(b0) { float4 tint; };\n"
         "vector<float, 4> v, w;\nfloat f(float x[N * 2 + int(1.0)], float4 : COLOR, InputPatch<S, 3> patch) "
         "{ return x[0]; }\nfloat4 main(float4 position : SV_Position, uint id : SV_PrimitiveID) : SV_Target "
         "{ return position * tint; }\n",
         KAVO_SUCCESS, nullptr},
        {"matrix swizzles, comparisons, casts and declarators after a structure", hlsl, KAVO_FRAGMENT_SHADER,
         "static const int N = 2;\nstatic const float c = (float)N;\nstruct S { float4x4 p; } s;\n"
         "void scale(inout float x, S by) { x *= by.p._11; }\n"
         "float4 main(float4 position : SV_Position) : SV_Target {\n"
         "  float4x4 m = s.p; int i = 1; m._m00_m11 = c; m._11 += 2; m[0].x = 3 + +i;\n"
         "  if (m._22 <= 1 || m._33 >= 2) m._44 -= 1;\n  float4 v[2]; scale(v[1].x, s);\n"
         "  for (int k = 0; k < 2; ++k) { float b[2]; } for (int k = 0; k < 2; ++k) { float b = (float)i; }\n"
         "  float y = 1, z = (float)y; { float y[2]; } return mul(m, position); }\n",
         KAVO_SUCCESS, nullptr},
        {"an entry function of no parameters", hlsl, KAVO_FRAGMENT_SHADER,
         "float4 main(void) : SV_Target { return 1; }\n", KAVO_SUCCESS, nullptr},
    };
    expectEachAnswered(cases);
}

TEST(OfflineShaderCompiler, CompilesOnSeveralThreadsAtOnce)
{
    // Starts as KAVO_FAILED, so a thread that never stored its answer cannot look like a success.
    // The vector must not grow after this, because the threads hold references to its elements.
    std::vector<kavo_error_code> codes(4, KAVO_FAILED);
    std::vector<std::thread> threads;
    // The loop variable is itself a reference, so the lambda's capture refers to the vector
    // element and stays valid after the iteration ends. Each thread writes its own element, and no
    // lock is needed.
    for (kavo_error_code& code : codes)
        threads.emplace_back([&code] {
            // Every thread has a compiler of its own, so what the threads share is the state of
            // the process and the library, not a compiler object.
            const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
            code = compile(compiler, hlsl, KAVO_FRAGMENT_SHADER, hlslPixelSource);
        });
    // Joining comes before codes is read, which makes the threads' writes visible here. A
    // std::thread destroyed while still joinable would end the process.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(codes, std::vector<kavo_error_code>(4, KAVO_SUCCESS));
}

// Compiles twice without setting the source again, so the compiler must keep the source after the
// first run. Equal results also show that the second module replaces the first and is not appended
// to it, which would double the length.
TEST(OfflineShaderCompiler, RecompilingReplacesTheModule)
{
    const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    ASSERT_EQ(compile(compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, fragmentSource), KAVO_SUCCESS);
    const std::vector<uint32_t> once = resultOf(compiler);
    ASSERT_EQ(compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr), KAVO_SUCCESS);
    EXPECT_EQ(resultOf(compiler), once);
}

// Without a source there is no language to compile from, and the answer is KAVO_NOT_SUPPORTED.
// This differs from a source that was set with length 0, which gives KAVO_INVALID_STATE in the
// EmptySource row. Both lengths stay 0.
TEST(OfflineShaderCompiler, CompilingBeforeAnySourceFails)
{
    const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    EXPECT_EQ(compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr), KAVO_NOT_SUPPORTED);
    EXPECT_EQ(compiler->getOfflineShaderCompilationResultLength(), 0u);
    EXPECT_EQ(compiler->getOfflineShaderCompilationLogLength(), 0u);
}

// A device changes one answer in the table, the device shader as a target; the source languages
// are the same with and without it. Being reported as a source does not promise a compilation:
// KAVO_SHADER_LANGUAGE_UNCOMPILED is listed as one, yet compiling it gives KAVO_NOT_IMPLEMENTED.
TEST(OfflineShaderCompiler, AnswersWhichLanguagesItTakes)
{
    struct {
        kavo_shader_language language;
        kavo_bool source, target, deviceTarget;
    } const cases[] = {
        {KAVO_SHADER_LANGUAGE_NONE, 0, 0, 0},       {glsl, 1, 0, 0},
        {glslAlternate, 1, 0, 0},                   {vulkanGlsl, 1, 0, 0},
        {KAVO_SHADER_LANGUAGE_SPIRV, 0, 1, 1},      {hlsl, 1, 0, 0},
        {KAVO_SHADER_LANGUAGE_UNCOMPILED, 1, 0, 0}, {KAVO_SHADER_LANGUAGE_DEVICE_SHADER, 0, 0, 1},
        {6, 0, 0, 0},                               {-1, 0, 0, 0},
    };
    // Declared before the compilers because locals are destroyed in reverse order. The device
    // holds a pointer to this log and notes its own destruction there, which happens when
    // forDevice lets go of it.
    recording_log log;
    const compiler_ref plain = GLSLangOfflineShaderCompiler::create();
    const compiler_ref forDevice =
        GLSLangOfflineShaderCompiler::createForDevice(kavo::newObject<kavo::testing::recording_device>(&log));
    ASSERT_TRUE(plain && forDevice);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(plain->isShaderLanguageSupportedByOfflineCompiler(c.language), c.source);
        EXPECT_EQ(forDevice->isShaderLanguageSupportedByOfflineCompiler(c.language), c.source);
        EXPECT_EQ(plain->isTargetShaderLanguageSupportedByOfflineCompiler(c.language), c.target);
        EXPECT_EQ(forDevice->isTargetShaderLanguageSupportedByOfflineCompiler(c.language), c.deviceTarget);
    }
    // An empty device reference gives no compiler at all, and not one that merely lacks the device
    // target.
    EXPECT_FALSE(GLSLangOfflineShaderCompiler::createForDevice(kavo::ref<kavo::device>()));
}

// A compiler holding a log of glslang's errors.
compiler_ref compilerWithLog()
{
    // Calling an undeclared function makes glslang fail with a message, so the failure here is the
    // expected outcome. The callers need a log with some text in it, not a module.
    compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    EXPECT_EQ(compile(compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, "#version 450\nvoid main() { nothing(); }\n"),
              KAVO_SHADER_COMPILE_FAILED);
    // The log must be long enough for the buffer sizes 1 and 2 in the following test to cut it
    // short.
    EXPECT_GT(compiler->getOfflineShaderCompilationLogLength(), 10u);
    return compiler;
}

TEST(OfflineShaderCompiler, LogCopiesAsMuchAsFitsAndItsZero)
{
    const compiler_ref compiler = compilerWithLog();
    const std::string log = logOf(compiler);
    const uint32_t length = static_cast<uint32_t>(log.size());
    // The sizes cover the edges: 1 has room for the zero alone, 2 for one character, length loses
    // the last character to the zero, length + 1 fits exactly, and length + 8 leaves space unused.
    for (const uint32_t size : {1u, 2u, length, length + 1, length + 8}) {
        SCOPED_TRACE(size);
        // Larger than the biggest size passed, so a write beyond the stated size lands inside the
        // string, where the comparison with the x characters finds it.
        std::string buffer(length + 16, 'x');
        ASSERT_EQ(compiler->getOfflineShaderCompilationLog(size, &buffer[0]), KAVO_SUCCESS);
        // One byte is kept for the zero. For a log of 50 characters, size 50 copies 49, size 51
        // copies all 50, and size 58 copies 50 as well.
        const std::size_t copied = std::min<std::size_t>(size - 1, length);
        EXPECT_EQ(buffer.substr(0, copied), log.substr(0, copied));
        EXPECT_EQ(buffer[copied], '\0');
        // Everything behind the zero must still be the fill: the getter does not pad the rest of
        // the buffer, even the part that lies within the size it was given.
        EXPECT_EQ(buffer.substr(copied + 1), std::string(buffer.size() - copied - 1, 'x'));
    }
    char untouched = 'x';
    // With a size of 0 there is no room even for the zero, so this is an error and not an empty
    // copy, and the buffer is not touched.
    EXPECT_EQ(compiler->getOfflineShaderCompilationLog(0, &untouched), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(compiler->getOfflineShaderCompilationLog(length + 1, nullptr), KAVO_NULL_ARGUMENT);
}

// The module getter wants exactly the module's length, unlike the log getter, which shortens its
// text to fit. Part of a module would be of no use, and a refusal must not leave one in the
// buffer.
TEST(OfflineShaderCompiler, ResultCopiesOnlyIntoABufferOfItsSize)
{
    const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    std::vector<unsigned char> buffer(8, 0xee);
    // Before any compilation the length is 0, so a size of 0 matches it and succeeds even with a
    // null buffer, as there is nothing to copy.
    EXPECT_EQ(compiler->getOfflineShaderCompilationResult(0, nullptr), KAVO_SUCCESS);
    EXPECT_EQ(compiler->getOfflineShaderCompilationResult(4, buffer.data()), KAVO_INVALID_ARGUMENT);

    ASSERT_EQ(compile(compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, fragmentSource), KAVO_SUCCESS);
    const uint32_t length = compiler->getOfflineShaderCompilationResultLength();
    // A SPIR-V header is five words, 20 bytes, so a module with any instruction is longer. The
    // check also keeps module[0] and the size length - 1 below within range.
    ASSERT_GT(length, 20u);
    const std::vector<uint32_t> module = resultOf(compiler);
    EXPECT_EQ(module[0], 0x07230203u) << "not a SPIR-V module";
    // Size 0, accepted while there was no module, is now refused as it no longer equals the
    // length. The two larger sizes are refused although the module would fit, and the buffer has 8
    // spare bytes, so even length + 4 lies inside it.
    for (const uint32_t size : {0u, length - 1, length + 1, length + 4}) {
        SCOPED_TRACE(size);
        buffer.assign(length + 8, 0xee);
        EXPECT_EQ(compiler->getOfflineShaderCompilationResult(size, buffer.data()), KAVO_INVALID_ARGUMENT);
        EXPECT_EQ(buffer, std::vector<unsigned char>(length + 8, 0xee));
    }
    // The size is correct here, so the null buffer alone causes the refusal, with a code different
    // from that for a wrong size.
    EXPECT_EQ(compiler->getOfflineShaderCompilationResult(length, nullptr), KAVO_NULL_ARGUMENT);
    buffer.assign(length + 8, 0xee);
    ASSERT_EQ(compiler->getOfflineShaderCompilationResult(length, buffer.data()), KAVO_SUCCESS);
    EXPECT_EQ(std::memcmp(buffer.data(), module.data(), length), 0);
    // The first byte after the module still has its fill value, so the copy ended at the stated
    // length.
    EXPECT_EQ(buffer[length], 0xee);
}

// A device whose shaders do what the test says and keep the source they were given.
struct FakeDeviceState {
    // Read by fake_device and fake_shader at the moment they are called, so a test can let one
    // compilation succeed and then change these fields to make the next one fail.
    bool noShader = false;
    kavo_error_code sourceCode = KAVO_SUCCESS;
    kavo_error_code compileCode = KAVO_SUCCESS;
    std::string shaderLog;
    // A copy of the bytes, which can be compared after the compilation whatever becomes of the
    // buffer they came from.
    std::vector<unsigned char> lastSource;
    // Holds no reference. It may be used as long as the compiler or someone else keeps the shader
    // alive; after a failed compilation it can point to a shader already destroyed.
    kavo_shader* lastShader = nullptr;
};

// Passes calls on to the recording base class so that they appear in the log, but drops the base's
// answers and returns those in the shared state.
class fake_shader : public kavo::testing::recording_shader {
public:
    fake_shader(recording_log* log, FakeDeviceState* state) : recording_shader(log), state_(state) {}

    kavo_error_code setShaderSource(kavo_shader_language language, const void* sourceText,
                                    int32_t sourceTextLength) override
    {
        recording_shader::setShaderSource(language, sourceText, sourceTextLength);
        const auto* bytes = static_cast<const unsigned char*>(sourceText);
        // Takes the length as a byte count, so it must not be negative: the -1 for a measured text
        // has no meaning here. A compiler handing over a module has to pass its size in bytes.
        state_->lastSource.assign(bytes, bytes + sourceTextLength);
        return state_->sourceCode;
    }
    kavo_error_code compileShader(const char* options) override
    {
        recording_shader::compileShader(options);
        return state_->compileCode;
    }
    // The length without the terminating zero, in the same way as the offline compiler reports its
    // own log. Whoever reads the log must add one byte for the zero.
    uint32_t getShaderCompilationLogLength() override { return static_cast<uint32_t>(state_->shaderLog.size()); }
    kavo_error_code getShaderCompilationLog(uint32_t bufferSize, char* buffer) override
    {
        // Has to come before the subtraction below, since bufferSize is unsigned and 0 - 1 would
        // wrap to its largest value.
        if (bufferSize == 0)
            return KAVO_INVALID_ARGUMENT;
        // Shortens the text to fit and always ends it with a zero. For "driver notes", 12
        // characters, a size of 13 copies all of them and puts the zero at index 12; a size of 5
        // copies "driv".
        const std::size_t copied = std::min<std::size_t>(bufferSize - 1, state_->shaderLog.size());
        std::memcpy(buffer, state_->shaderLog.data(), copied);
        buffer[copied] = '\0';
        return KAVO_SUCCESS;
    }

private:
    // Not owned: the state belongs to the test and must outlive the shader.
    FakeDeviceState* state_;
};

class fake_device : public kavo::testing::recording_device {
public:
    fake_device(recording_log* log, FakeDeviceState* state) : recording_device(log), state_(state) {}

    kavo_shader* createShader(kavo_shader_stage type) override
    {
        // Recorded before the refusal, so a device that gives no shader still shows that it was
        // asked for one.
        record("createShader", type);
        if (state_->noShader)
            return nullptr;
        // detach() gives up the local reference without releasing it, so the returned pointer
        // carries a reference that the caller has to release. The plain pointer kept in the state
        // adds none, which leaves the destruction counts in the tests to the compiler alone.
        state_->lastShader = kavo::newObject<fake_shader>(&log(), state_).detach();
        return state_->lastShader;
    }

private:
    FakeDeviceState* state_;
};

// The order of the members matters. The compiler's initialiser passes the addresses of log and
// state to the device, so they must come first; on destruction the compiler goes first, while the
// two are still there to be written to. A copy would share a device that points into the original
// object, so tests create one in place.
struct DeviceCompiler {
    recording_log log;
    FakeDeviceState state;
    compiler_ref compiler =
        GLSLangOfflineShaderCompiler::createForDevice(kavo::newObject<fake_device>(&log, &state));

    // Matches the start of the recorded text, so a bare method name finds its calls whatever their
    // arguments. They come back in the order in which they were made.
    std::vector<std::string> callsNamed(const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& call : log.calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                found.push_back(call);
        return found;
    }
    // Counts the exact entry "shader", so the device's own entry does not add to it.
    std::size_t shadersDestroyed() const { return std::count(log.destroyed.begin(), log.destroyed.end(), "shader"); }
};

// Hands out the compiler's shader and gives the caller's reference back at once.
kavo_shader* resultShader(const compiler_ref& compiler)
{
    // The compiler adds a reference for its caller, and it is released here at once. The returned
    // pointer is therefore borrowed: it stays valid while the compiler holds this shader, which is
    // enough for the tests to compare identities. With no shader the result is null and there is
    // nothing to release.
    kavo_shader* shader = compiler->getOfflineShaderCompilerResultAsShader();
    if (shader)
        kavo::recordOf(shader)->release();
    return shader;
}

// Follows one compilation through to the device: the SPIR-V module is built, a shader is created
// for the same stage, the module is set as its source, and the shader is compiled. The module must
// remain readable through the ordinary result getter as well.
TEST(OfflineShaderCompilerDevice, TurnsTheModuleIntoADeviceShader)
{
    DeviceCompiler d;
    // Set before compiling, because the compiler collects the shader's log during the compilation.
    // The shader compiles successfully here, and its log is still expected.
    d.state.shaderLog = "driver notes";
    ASSERT_EQ(compile(d.compiler, hlsl, KAVO_FRAGMENT_SHADER, hlslPixelSource, KAVO_SHADER_LANGUAGE_DEVICE_SHADER),
              KAVO_SUCCESS)
        << logOf(d.compiler);

    const std::vector<uint32_t> module = resultOf(d.compiler);
    EXPECT_EQ(d.callsNamed("createShader"), std::vector<std::string>{"createShader(1)"});
    const std::vector<std::string> sources = d.callsNamed("setShaderSource");
    ASSERT_EQ(sources.size(), 1u);
    // Only the language at the start of the record is compared. The bytes are checked through
    // lastSource below, including that the size was passed in bytes and not in words.
    EXPECT_EQ(sources[0].rfind("setShaderSource(4, ", 0), 0u) << sources[0];
    EXPECT_EQ(d.state.lastSource.size(), module.size() * 4);
    EXPECT_EQ(std::memcmp(d.state.lastSource.data(), module.data(), d.state.lastSource.size()), 0);
    EXPECT_EQ(d.callsNamed("compileShader"), std::vector<std::string>{"compileShader(null)"});
    EXPECT_NE(logOf(d.compiler).find("Device shader compilation log:\ndriver notes"), std::string::npos);

    // Each call hands out the same shader with a reference of the caller's own.
    kavo::handle_record* record = kavo::recordOf(d.state.lastShader);
    // Whatever the compiler and others hold now is taken as the base, so the test depends on the
    // two references added by the calls below and not on an absolute count.
    const uint32_t held = record->strongReferences();
    kavo_shader* first = d.compiler->getOfflineShaderCompilerResultAsShader();
    kavo_shader* second = d.compiler->getOfflineShaderCompilerResultAsShader();
    EXPECT_EQ(first, d.state.lastShader);
    EXPECT_EQ(second, d.state.lastShader);
    EXPECT_EQ(record->strongReferences(), held + 2);
    // Gives back the two references taken through first and second. Without this the shader would
    // outlive the compiler.
    record->release();
    record->release();
}

// The test keeps no reference to the device: the one passed in is a temporary that ends with the
// statement. That the device is still alive afterwards is due to the compiler's reference, and
// dropping the compiler must destroy it, exactly once.
TEST(OfflineShaderCompilerDevice, KeepsItsDeviceAlive)
{
    recording_log log;
    compiler_ref compiler =
        GLSLangOfflineShaderCompiler::createForDevice(kavo::newObject<kavo::testing::recording_device>(&log));
    EXPECT_TRUE(log.destroyed.empty());
    compiler.reset();
    EXPECT_EQ(log.destroyed, std::vector<std::string>{"device"});
}

// The two results are replaced independently. Compiling to SPIR-V gives a new module but neither
// creates nor drops a device shader, so afterwards the shader comes from an earlier source than
// the module does.
TEST(OfflineShaderCompilerDevice, CompilingToSpirvLeavesTheDeviceShader)
{
    DeviceCompiler d;
    ASSERT_EQ(compile(d.compiler, hlsl, KAVO_FRAGMENT_SHADER, hlslPixelSource, KAVO_SHADER_LANGUAGE_DEVICE_SHADER),
              KAVO_SUCCESS);
    kavo_shader* shader = resultShader(d.compiler);
    const std::vector<uint32_t> module = resultOf(d.compiler);

    ASSERT_EQ(compile(d.compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, fragmentSource), KAVO_SUCCESS);
    EXPECT_NE(resultOf(d.compiler), module);
    EXPECT_EQ(resultShader(d.compiler), shader);
    EXPECT_EQ(d.callsNamed("createShader").size(), 1u);
}

TEST(OfflineShaderCompilerDevice, WithoutADeviceThereIsNoDeviceTarget)
{
    const compiler_ref compiler = GLSLangOfflineShaderCompiler::create();
    // Uses the source that leaves a warning in the log. With an empty log, the comparison below
    // could not tell a log left alone from one that was cleared.
    ASSERT_EQ(compile(compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, baselineSource), KAVO_SUCCESS);
    const std::string log = logOf(compiler);
    // The source itself is fine, so KAVO_NOT_SUPPORTED comes from the target. The refusal happens
    // early enough that the log of the previous compilation is kept.
    EXPECT_EQ(compile(compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, fragmentSource, KAVO_SHADER_LANGUAGE_DEVICE_SHADER),
              KAVO_NOT_SUPPORTED);
    EXPECT_EQ(logOf(compiler), log);
    EXPECT_EQ(compiler->getOfflineShaderCompilerResultAsShader(), nullptr);
}

// Describes how the device misbehaves in the second compilation of the test and what the compiler
// must answer. The first five fields after the name are handed to the fake device or compared with
// the returned code.
struct DeviceFailure {
    const char* name;
    bool noShader;
    kavo_error_code sourceCode, compileCode;
    const char* shaderLog;
    kavo_error_code expected;
    const char* logHolds;   // null: only glslang's (empty) messages
    // Counted while the compiler is still alive: 1 for the new shader that was refused and
    // released, 0 when the device never made one.
    std::size_t shadersDestroyed;
};

// The rows fail at the three successive steps of building a device shader: creating it, setting
// its source and compiling it. A missing shader is turned into KAVO_SHADER_COMPILE_FAILED with a
// message of the compiler's own, while the code of a refused source is passed through unchanged.
const DeviceFailure deviceFailures[] = {
    {"NoShader", true, KAVO_SUCCESS, KAVO_SUCCESS, "", KAVO_SHADER_COMPILE_FAILED,
     "Failed to create device specific shader stage object.\n", 0},
    {"SourceRefused", false, KAVO_INVALID_ARGUMENT, KAVO_SUCCESS, "", KAVO_INVALID_ARGUMENT, nullptr, 1},
    {"CompileFails", false, KAVO_SUCCESS, KAVO_SHADER_COMPILE_FAILED, "driver rejects it",
     KAVO_SHADER_COMPILE_FAILED, "Device shader compilation log:\ndriver rejects it", 1},
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// DeviceFailure. Without it gtest would print the struct as raw bytes.
void PrintTo(const DeviceFailure& f, std::ostream* out) { *out << f.name; }

class OfflineShaderCompilerDeviceFailure : public ::testing::TestWithParam<DeviceFailure> {};

// A good compilation comes first, so that there is a module and a shader to lose; then the device
// is made to fail with a different source. The second source compiles to SPIR-V without trouble,
// so the failure comes from the device step alone.
TEST_P(OfflineShaderCompilerDeviceFailure, KeepsThePreviousModuleAndShader)
{
    const DeviceFailure& f = GetParam();
    DeviceCompiler d;
    ASSERT_EQ(compile(d.compiler, hlsl, KAVO_FRAGMENT_SHADER, hlslPixelSource, KAVO_SHADER_LANGUAGE_DEVICE_SHADER),
              KAVO_SUCCESS);
    kavo_shader* previousShader = resultShader(d.compiler);
    const std::vector<uint32_t> previousModule = resultOf(d.compiler);
    // If there were no shader, the later comparison would hold between two null pointers and prove
    // nothing.
    ASSERT_TRUE(previousShader);

    // The fake device shares this state by pointer, so the changes take effect from the next
    // createShader call on. The existing shader has already been compiled and is not affected.
    d.state.noShader = f.noShader;
    d.state.sourceCode = f.sourceCode;
    d.state.compileCode = f.compileCode;
    d.state.shaderLog = f.shaderLog;
    EXPECT_EQ(compile(d.compiler, vulkanGlsl, KAVO_FRAGMENT_SHADER, fragmentSource, KAVO_SHADER_LANGUAGE_DEVICE_SHADER),
              f.expected);

    // Although a new SPIR-V module was generated, it must not be published when the device step
    // fails. Module and shader are replaced together or not at all, so they still belong to the
    // same source.
    EXPECT_EQ(resultOf(d.compiler), previousModule);
    EXPECT_EQ(resultShader(d.compiler), previousShader);
    EXPECT_EQ(d.shadersDestroyed(), f.shadersDestroyed) << "the refused shader is released, the kept one is not";
    // The log, unlike the results, belongs to the failed attempt, since it has to explain the
    // failure.
    const std::string log = logOf(d.compiler);
    if (f.logHolds) {
        EXPECT_NE(log.find(f.logHolds), std::string::npos) << log;
    } else {
        // fragmentSource gives no glslang messages and the refused shader has no log here, so
        // nothing may be left to report.
        EXPECT_EQ(log, "");
    }
}

// Takes the row names as test names, which limits them to letters, digits and underscores, as in
// the table of compile cases.
INSTANTIATE_TEST_SUITE_P(Cases, OfflineShaderCompilerDeviceFailure, ::testing::ValuesIn(deviceFailures),
                         [](const ::testing::TestParamInfo<DeviceFailure>& param) { return param.param.name; });

} // namespace
