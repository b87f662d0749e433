// The check every SPIR-V module passes before a backend reads it: SPIRV-Tools' validation, and the
// stage interface against the device's location limits, counted the way the drivers count them.
#include "offline_shader_compiler.hpp"
#include "spirv_validation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KavoCommon::StageInterfaceLimits;

// Builds a test module from GLSL. The checks are EXPECT, not ASSERT, because a function that
// returns a value cannot use ASSERT. A compile error is therefore reported with the source text,
// and the caller still gets whatever words came back, so callers must validate the result
// themselves.
std::vector<uint32_t> compiled(kavo_shader_stage stage, const std::string& source)
{
    const auto compiler = KavoCommon::GLSLangOfflineShaderCompiler::create();
    EXPECT_EQ(compiler->setOfflineShaderCompilerSource(KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source.c_str(), -1),
              KAVO_SUCCESS);
    EXPECT_EQ(compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr), KAVO_SUCCESS) << source;
    // The compiler reports its result in bytes while the vector counts 32-bit words, hence the
    // division by 4 here and the multiplication back in the next call.
    std::vector<uint32_t> words(compiler->getOfflineShaderCompilationResultLength() / 4);
    compiler->getOfflineShaderCompilationResult(static_cast<uint32_t>(words.size() * 4), words.data());
    return words;
}

struct InterfaceCase {
    const char* name;
    kavo_shader_stage stage;
    const char* declarations;   // between the version line and main
    const char* body;
    // This is the expected answer of the location check, and also decides whether a message is
    // expected. Each edge is tested from both sides where possible: a mat3 at 13 takes 13, 14 and
    // 15 and fits, while at 14 it would reach 16.
    bool fits;                  // in 16 input, 16 output and 8 per-patch locations
};

// Every source here must be valid SPIR-V for Vulkan 1.0 even when its locations do not fit, since
// the test validates the module first. In the block cases a vec4 at 11 is followed by a mat4 at 12
// to 15, which fits; starting at 12 pushes the last column to 16. With a member's own location, b
// sits at 15 and c follows it to 16.
const InterfaceCase interfaceCases[] = {
    {"a matrix ending at the last input", KAVO_VERTEX_SHADER, "layout(location = 13) in mat3 m;",
     "gl_Position = vec4(m[0], 1.0);", true},
    {"a matrix one location beyond", KAVO_VERTEX_SHADER, "layout(location = 14) in mat3 m;",
     "gl_Position = vec4(m[0], 1.0);", false},
    {"an array filling the outputs", KAVO_VERTEX_SHADER, "layout(location = 0) out vec4 a[16];",
     "for (int i = 0; i < 16; ++i) a[i] = vec4(i);", true},
    {"an array one beyond", KAVO_VERTEX_SHADER, "layout(location = 1) out vec4 a[16];",
     "for (int i = 0; i < 16; ++i) a[i] = vec4(i);", false},
    {"a dvec4 takes two locations", KAVO_VERTEX_SHADER, "layout(location = 15) out dvec4 d;", "d = dvec4(1.0);",
     false},
    {"a dvec2 takes one", KAVO_VERTEX_SHADER, "layout(location = 15) out dvec2 d;", "d = dvec2(1.0);", true},
    {"a block's members follow its location", KAVO_VERTEX_SHADER,
     "layout(location = 11) out Block { vec4 a; mat4 b; } block;", "block.a = vec4(0.0); block.b = mat4(1.0);",
     true},
    {"a block one beyond", KAVO_VERTEX_SHADER, "layout(location = 12) out Block { vec4 a; mat4 b; } block;",
     "block.a = vec4(0.0); block.b = mat4(1.0);", false},
    {"a member's own location", KAVO_VERTEX_SHADER,
     "layout(location = 0) out Block { vec4 a; layout(location = 15) vec4 b; vec4 c; } block;",
     "block.a = block.b = block.c = vec4(0.0);", false},
    {"a geometry input counts once for all vertices", KAVO_GEOMETRY_SHADER,
     "layout(triangles) in; layout(points, max_vertices = 1) out; layout(location = 15) in vec4 v[];",
     "gl_Position = v[0] + v[1] + v[2]; EmitVertex();", true},
    {"a per-patch output at the last patch location", KAVO_TESSELLATION_CONTROL_SHADER,
     "layout(vertices = 3) out; layout(location = 7) patch out vec4 p;", "p = vec4(1.0);", true},
    {"a per-patch output one beyond", KAVO_TESSELLATION_CONTROL_SHADER,
     "layout(vertices = 3) out; layout(location = 8) patch out vec4 p;", "p = vec4(1.0);", false},
    {"per-vertex outputs of a control shader count once", KAVO_TESSELLATION_CONTROL_SHADER,
     "layout(vertices = 4) out; layout(location = 15) out vec4 v[];", "v[gl_InvocationID] = vec4(1.0);", true},
    {"built-ins take no location", KAVO_FRAGMENT_SHADER, "layout(location = 15) out vec4 colour;",
     "colour = gl_FragCoord; gl_FragDepth = 0.5;", true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InterfaceCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const InterfaceCase& c, std::ostream* out) { *out << c.name; }

class StageInterfaceLocations : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(StageInterfaceLocations, FitTheLimitsAsTheDriverCountsThem)
{
    const InterfaceCase& c = GetParam();
    // The version directive must come first and on its own line; the declarations go at global
    // scope, ahead of main.
    const std::string source =
        std::string("#version 450\n") + c.declarations + "\nvoid main() { " + c.body + " }\n";
    const std::vector<uint32_t> words = compiled(c.stage, source);
    std::string message;
    // Stops the case here if the module is invalid, so that a broken source is not mistaken for a
    // wrong location count.
    ASSERT_TRUE(KavoCommon::validateSpirvModule(words, KavoCommon::SpirvClient::Vulkan1_0, &message)) << message;
    const StageInterfaceLimits limits{16, 16, 8};
    EXPECT_EQ(KavoCommon::checkStageInterfaceLocations(words, c.stage, limits, &message), c.fits) << message;
    // One string serves both calls, so a fitting case must end with it empty and a refused case
    // with a reason in it.
    EXPECT_EQ(message.empty(), c.fits) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, StageInterfaceLocations, ::testing::ValuesIn(interfaceCases));

// Takes the words by value and swaps that copy, which gives the same module as a machine of the
// other byte order would have written it.
std::vector<uint32_t> byteSwapped(std::vector<uint32_t> words)
{
    for (uint32_t& word : words)
        word = __builtin_bswap32(word);
    return words;
}

TEST(SpirvValidation, ValidatesEitherByteOrderAndChecksTheSwappedInterfaceToo)
{
    const std::vector<uint32_t> words =
        byteSwapped(compiled(KAVO_FRAGMENT_SHADER, "#version 450\nlayout(location = 20) out vec4 colour;\n"
                                                   "void main() { colour = vec4(1.0); }\n"));
    std::string message;
    EXPECT_TRUE(KavoCommon::validateSpirvModule(words, KavoCommon::SpirvClient::OpenGL, &message)) << message;
    // The words are still swapped here, so the check has to undo the byte order itself rather than
    // rely on the validation before it. A vec4 at location 20 needs locations 0 to 20, that is 21,
    // against 16 outputs.
    EXPECT_FALSE(KavoCommon::checkStageInterfaceLocations(words, KAVO_FRAGMENT_SHADER, {16, 16, 0}, &message));
    EXPECT_EQ(message, "Stage output \"colour\" at location 20 needs 21 locations; the device has 16.");
}

TEST(SpirvValidation, RefusesWithTheValidatorsFirstError)
{
    std::vector<uint32_t> words = compiled(KAVO_FRAGMENT_SHADER, "#version 450\nlayout(location = 0) out vec4 colour;\n"
                                                                 "void main() { colour = vec4(1.0); }\n");
    std::string message;
    // An empty module has no header to read; it must be refused with a message rather than read
    // out of bounds.
    EXPECT_FALSE(KavoCommon::validateSpirvModule({}, KavoCommon::SpirvClient::OpenGL, &message));
    EXPECT_FALSE(message.empty());
    // A SPIR-V 1.3 header: fine for OpenGL, which takes any version SPIRV-Cross reads, not for Vulkan 1.0.
    words[1] = 0x00010300;
    EXPECT_TRUE(KavoCommon::validateSpirvModule(words, KavoCommon::SpirvClient::OpenGL, &message)) << message;
    EXPECT_FALSE(KavoCommon::validateSpirvModule(words, KavoCommon::SpirvClient::Vulkan1_0, &message));
    // Looks for one word only, as the rest of the sentence is the validator's own wording.
    EXPECT_NE(message.find("version"), std::string::npos) << message;
}

} // namespace
