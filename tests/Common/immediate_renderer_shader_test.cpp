// The immediate renderer's built-in shader: every variant and stage compiles through the offline
// compiler to SPIR-V that spirv-val accepts for Vulkan 1.0, and the uniform blocks of the compiled
// modules, reflected from spirv-dis, sit at the offsets of the C++ records that fill them.
#include "immediate_renderer_shader.hpp"
#include "immediate_renderer_state.hpp"
#include "offline_shader_compiler.hpp"
#include "spirv_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using KavoTest::runTool;
using KavoTest::ToolRun;

using KavoCommon::ImmediateShaderCompilationParameters;

// Every variant the parameters can name: flat shading, texturing and skinning on or off, and lighting
// off or on with each of the three models.
std::vector<ImmediateShaderCompilationParameters> allVariants()
{
    // The outer loop counts through the three on/off switches as bits, the inner one through the
    // lighting choices with -1 for off, so 8 times 4 gives 32 variants. Bits 5, for example, turns
    // on flat shading and skinning and leaves texturing off.
    std::vector<ImmediateShaderCompilationParameters> variants;
    for (int bits = 0; bits < 8; ++bits)
        for (int lighting = -1; lighting <= KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_METALLIC_ROUGHNESS; ++lighting) {
            ImmediateShaderCompilationParameters p;
            p.flatShading = (bits & 1) != 0;
            p.texturingEnabled = (bits & 2) != 0;
            p.skinningEnabled = (bits & 4) != 0;
            p.lightingEnabled = lighting >= 0;
            // With lighting off the model becomes 0, because casting -1 to uint32_t would wrap
            // round to 4294967295.
            p.lightingModel = lighting >= 0 ? uint32_t(lighting) : 0;
            variants.push_back(p);
        }
    return variants;
}

// The text goes into the failure trace, so that one bad module among the 64 can be told from the
// rest. The model is printed only with lighting on, since it selects nothing otherwise.
std::string nameOf(const ImmediateShaderCompilationParameters& p, kavo_shader_stage stage)
{
    std::ostringstream name;
    name << (stage == KAVO_VERTEX_SHADER ? "vertex" : "fragment") << (p.flatShading ? " flat" : "")
         << (p.texturingEnabled ? " textured" : "") << (p.skinningEnabled ? " skinned" : "");
    if (p.lightingEnabled)
        name << " lit(model " << p.lightingModel << ")";
    return name.str();
}

// An empty result means that a step failed and that the failure is already recorded. The checks
// are EXPECT because googletest's ASSERT macros return without a value, which a function returning
// a vector does not allow.
std::vector<uint32_t> compiled(const ImmediateShaderCompilationParameters& p, kavo_shader_stage stage)
{
    const auto compiler = KavoCommon::GLSLangOfflineShaderCompiler::create();
    EXPECT_TRUE(compiler);
    if (!compiler)
        return {};
    const std::string source = KavoCommon::immediateShaderSource(p, stage);
    EXPECT_EQ(compiler->setOfflineShaderCompilerSource(KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source.c_str(), -1),
              KAVO_SUCCESS);
    const kavo_error_code code = compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, nullptr);
    // The log is fetched before the code is checked, so that a failure can print it. The extra
    // byte leaves room for a terminator and keeps &log[0] on a real character when the log is
    // empty.
    const uint32_t logLength = compiler->getOfflineShaderCompilationLogLength();
    std::string log(logLength + 1, '\0');
    compiler->getOfflineShaderCompilationLog(logLength + 1, &log[0]);
    EXPECT_EQ(code, KAVO_SUCCESS) << log;
    if (code != KAVO_SUCCESS)
        return {};
    // The compiler counts bytes while SPIR-V is a stream of 32-bit words: 1200 bytes become a
    // vector of 300 words, and the size is multiplied back by 4 for the copy.
    std::vector<uint32_t> words(compiler->getOfflineShaderCompilationResultLength() / 4);
    EXPECT_EQ(compiler->getOfflineShaderCompilationResult(uint32_t(words.size() * 4), words.data()), KAVO_SUCCESS);
    return words;
}

// What spirv-dis --raw-id says about the module's types: names, struct members, array element types
// and the layout decorations.
struct Reflection {
    // Ids are kept as the raw text of the disassembly, such as %20, so one lookup can lead to the
    // next: name to struct, struct to member, member to decoration. If two ids share a name, the
    // later OpName replaces the earlier.
    std::map<std::string, std::string> idOfName;                   // OpName
    std::map<std::string, std::vector<std::string>> structMembers; // OpTypeStruct: member type ids
    std::map<std::string, std::string> arrayElement;               // OpTypeArray: element type id
    std::map<std::string, std::map<uint32_t, std::string>> memberNames;
    std::map<std::string, std::map<uint32_t, uint32_t>> memberOffsets;
    std::map<std::string, std::map<uint32_t, uint32_t>> matrixStrides;
    std::map<std::string, std::set<uint32_t>> columnMajor;
    // The key is the id of the array type and not of the struct that holds the array, because that
    // is where SPIR-V puts the ArrayStride decoration.
    std::map<std::string, uint32_t> arrayStrides;
    std::set<std::string> blocks;                                  // decorated Block

    // The struct named so and decorated as wanted; empty when there is none.
    std::string structNamed(const std::string& name) const
    {
        // A name whose id is not an OpTypeStruct counts as not found, so a variable or function of
        // that name cannot be taken for a record. Decorations are not looked at here.
        auto found = idOfName.find(name);
        return found == idOfName.end() || !structMembers.count(found->second) ? std::string() : found->second;
    }
    // The member index of a struct named so; -1 when there is none.
    int memberIndex(const std::string& id, const std::string& name) const
    {
        auto members = memberNames.find(id);
        if (members == memberNames.end())
            return -1;
        for (const auto& [index, memberName] : members->second)
            if (memberName == name)
                return int(index);
        return -1;
    }
};

std::string unquoted(const std::string& token)
{
    // Turns "mode" with its quotes into the bare word. The length test keeps a lone quote
    // character from being cut at both ends.
    return token.size() >= 2 && token.front() == '"' ? token.substr(1, token.size() - 2) : token;
}

// Each line is split at white space and sorted by its opcode into one map. Since no map needs
// another while it is being filled, the order of the lines matters only where a key repeats.
Reflection reflect(const std::string& disassembly)
{
    Reflection r;
    std::istringstream lines(disassembly);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::vector<std::string> t;
        for (std::string token; in >> token;)
            t.push_back(token);
        // Instructions without a result begin with the opcode, the others with "%id =", hence the
        // different token positions. The line "OpMemberDecorate %20 1 Offset 16" stores 16 as the
        // offset of member 1 of %20. The size tests come first, so that a short line is never
        // indexed past its end.
        if (t.size() >= 3 && t[0] == "OpName")
            r.idOfName[unquoted(t[2])] = t[1];
        else if (t.size() >= 4 && t[0] == "OpMemberName")
            r.memberNames[t[1]][uint32_t(std::stoul(t[2]))] = unquoted(t[3]);
        else if (t.size() >= 5 && t[0] == "OpMemberDecorate" && t[3] == "Offset")
            r.memberOffsets[t[1]][uint32_t(std::stoul(t[2]))] = uint32_t(std::stoul(t[4]));
        else if (t.size() >= 5 && t[0] == "OpMemberDecorate" && t[3] == "MatrixStride")
            r.matrixStrides[t[1]][uint32_t(std::stoul(t[2]))] = uint32_t(std::stoul(t[4]));
        else if (t.size() >= 4 && t[0] == "OpMemberDecorate" && t[3] == "ColMajor")
            r.columnMajor[t[1]].insert(uint32_t(std::stoul(t[2])));
        else if (t.size() >= 4 && t[0] == "OpDecorate" && t[2] == "ArrayStride")
            r.arrayStrides[t[1]] = uint32_t(std::stoul(t[3]));
        else if (t.size() >= 3 && t[0] == "OpDecorate" && t[2] == "Block")
            r.blocks.insert(t[1]);
        else if (t.size() >= 3 && t[1] == "=" && t[2] == "OpTypeStruct")
            r.structMembers[t[0]] = std::vector<std::string>(t.begin() + 3, t.end());
        else if (t.size() >= 5 && t[1] == "=" && t[2] == "OpTypeArray")
            r.arrayElement[t[0]] = t[3];
    }
    return r;
}

// A member as the C++ record lays it out: its name in the shader and its offset in the record, plus,
// for an array member, the size of one C++ element; for a matrix (or an array of them), that it is one.
struct Member {
    const char* name;
    std::size_t offset;
    // Zero marks a member that is not an array, and checkLayouts then skips the stride comparison.
    std::size_t elementSize = 0;
    bool matrix = false;
};
struct Block {
    const char* name;        // the struct's name in the shader
    std::size_t size;        // the C++ record's size (its stride when it is a whole element)
    std::vector<Member> members;
};

// Expands to two initialisers, the field's name as a string and its offset, which fill the first
// two fields of Member. An element size and the matrix flag may follow in the same braces. The C++
// field must therefore bear the same name as the shader's member.
#define KAVO_MEMBER(Record, field) #field, offsetof(KavoCommon::Record, field)
const std::vector<Block>& records()
{
    using namespace KavoCommon;
    // Padding fields are listed as well, because checkLayouts compares the number of members with
    // the shader's. A field added to a block needs an entry here too. Nested structs such as
    // LightState have entries of their own.
    static const std::vector<Block> table = {
        {"LightState", sizeof(LightState),
         {{KAVO_MEMBER(LightState, ambientColor)}, {KAVO_MEMBER(LightState, diffuseColor)},
          {KAVO_MEMBER(LightState, specularColor)}, {KAVO_MEMBER(LightState, position)},
          {KAVO_MEMBER(LightState, spotDirection)}, {KAVO_MEMBER(LightState, spotCosCutoff)},
          {KAVO_MEMBER(LightState, spotExponent)}, {KAVO_MEMBER(LightState, constantAttenuation)},
          {KAVO_MEMBER(LightState, linearAttenuation)}, {KAVO_MEMBER(LightState, quadraticAttenuation)}}},
        {"LightingStateBlock", LightingState::stride,
         {{KAVO_MEMBER(LightingState, ambientLighting)}, {KAVO_MEMBER(LightingState, enabledLightMask)},
          {KAVO_MEMBER(LightingState, padding1)}, {KAVO_MEMBER(LightingState, padding2)},
          {KAVO_MEMBER(LightingState, padding3)}, {KAVO_MEMBER(LightingState, lights), sizeof(LightState)}}},
        {"FogState", sizeof(FogState),
         {{KAVO_MEMBER(FogState, mode)}, {KAVO_MEMBER(FogState, startDistance)},
          {KAVO_MEMBER(FogState, endDistance)}, {KAVO_MEMBER(FogState, density)}, {KAVO_MEMBER(FogState, color)}}},
        {"ExtraRenderingStateBlock", ExtraRenderingState::stride,
         {{KAVO_MEMBER(ExtraRenderingState, userClipPlane)}, {KAVO_MEMBER(ExtraRenderingState, fogState)}}},
        {"MaterialStateBlock", MaterialState::stride,
         {{KAVO_MEMBER(MaterialState, emission)}, {KAVO_MEMBER(MaterialState, ambient)},
          {KAVO_MEMBER(MaterialState, diffuse)}, {KAVO_MEMBER(MaterialState, specular)},
          {KAVO_MEMBER(MaterialState, shininess)}, {KAVO_MEMBER(MaterialState, padding1)},
          {KAVO_MEMBER(MaterialState, padding2)}, {KAVO_MEMBER(MaterialState, padding3)}}},
        {"TransformationStateBlock", TransformationState::stride,
         {{KAVO_MEMBER(TransformationState, projectionMatrix), 0, true},
          {KAVO_MEMBER(TransformationState, modelViewMatrix), 0, true},
          {KAVO_MEMBER(TransformationState, inverseModelViewMatrix), 0, true},
          {KAVO_MEMBER(TransformationState, textureMatrix), 0, true}}},
        {"SkinningStateBlock", SkinningState::stride,
         {{KAVO_MEMBER(SkinningState, boneMatrices), sizeof(Matrix4F), true}}},
    };
    return table;
}
#undef KAVO_MEMBER

// Compares the module's layout of each record it holds with the C++ one; adds the names found.
void checkLayouts(const Reflection& r, std::set<std::string>& found)
{
    // The ASSERT checks below return from this function, so one missing member or decoration ends
    // the comparison for the whole module, while a wrong offset is reported and the loop goes on.
    for (const Block& block : records()) {
        const std::string id = r.structNamed(block.name);
        if (id.empty())
            continue;
        // The name is added before the checks, so the set tells which records were present and not
        // which ones matched.
        found.insert(block.name);
        SCOPED_TRACE(block.name);
        const std::vector<std::string>& types = r.structMembers.at(id);
        // Looking up each C++ member by name would not notice an extra member in the shader; the
        // equal count does.
        EXPECT_EQ(types.size(), block.members.size()) << "members in the shader";
        uint32_t lastOffset = 0;
        for (const Member& member : block.members) {
            SCOPED_TRACE(member.name);
            const int index = r.memberIndex(id, member.name);
            ASSERT_GE(index, 0) << "no such member in the shader";
            auto offsets = r.memberOffsets.find(id);
            ASSERT_TRUE(offsets != r.memberOffsets.end() && offsets->second.count(uint32_t(index)));
            const uint32_t offset = offsets->second.at(uint32_t(index));
            EXPECT_EQ(offset, member.offset);
            // Keeps the largest offset seen, so the final test against the record's size does not
            // depend on the order of the table. It tests where the last member starts, not where
            // it ends.
            lastOffset = std::max(lastOffset, offset);
            if (member.elementSize != 0) {
                // The stride belongs to the array type, so the path goes from the member's index
                // to its type id and from there to the stride.
                const std::string& arrayType = types.at(std::size_t(index));
                ASSERT_TRUE(r.arrayStrides.count(arrayType)) << "an array in the shader";
                EXPECT_EQ(r.arrayStrides.at(arrayType), member.elementSize) << "array stride";
            }
            // Unlike the array stride, the matrix stride and the column order are decorations of
            // the struct member, even when the member is an array of matrices as boneMatrices is.
            if (member.matrix) {
                auto strides = r.matrixStrides.find(id);
                ASSERT_TRUE(strides != r.matrixStrides.end() && strides->second.count(uint32_t(index)));
                EXPECT_EQ(strides->second.at(uint32_t(index)), sizeof(KavoCommon::Vector4F)) << "matrix stride";
                EXPECT_TRUE(r.columnMajor.count(id) && r.columnMajor.at(id).count(uint32_t(index)))
                    << "the C++ matrices are column-major";
            }
        }
        EXPECT_LT(lastOffset, block.size) << "the last member lies inside the record";
        // The shader's names end in "Block" exactly for the uniform blocks. SkinningStateBlock
        // must have the decoration, while LightState and FogState, which are nested inside blocks,
        // must not.
        const std::string name = block.name;
        const bool uniformBlock = name.size() > 5 && name.compare(name.size() - 5, 5, "Block") == 0;
        EXPECT_EQ(r.blocks.count(id) != 0, uniformBlock) << "decorated Block";
    }
}

// Runs 32 variants in two stages through compiler, validator and disassembler. Per module, the
// expected list guards against a block that vanished unnoticed, because checkLayouts passes over
// records it does not find.
TEST(ImmediateRendererShader, EveryVariantCompilesToValidSpirvWithTheRecordLayouts)
{
    std::set<std::string> seen;
    for (const ImmediateShaderCompilationParameters& p : allVariants())
        for (kavo_shader_stage stage : {KAVO_VERTEX_SHADER, KAVO_FRAGMENT_SHADER}) {
            SCOPED_TRACE(nameOf(p, stage));
            const std::vector<uint32_t> module = compiled(p, stage);
            // The failure was recorded inside compiled, so the loop can go on to the next stage.
            if (module.empty())
                continue;
            const ToolRun validation = runTool("spirv-val --target-env vulkan1.0", module);
            EXPECT_EQ(validation.status, 0) << "spirv-val (is spirv-tools installed?): " << validation.output;
            const ToolRun disassembly = runTool("spirv-dis --raw-id", module);
            ASSERT_EQ(disassembly.status, 0) << disassembly.output;
            const Reflection reflection = reflect(disassembly.output);
            std::set<std::string> found;
            checkLayouts(reflection, found);
            seen.insert(found.begin(), found.end());

            // The blocks each variant's stage reads must be there to be checked.
            std::vector<std::string> expected = {"TransformationStateBlock", "ExtraRenderingStateBlock"};
            // The fragment list replaces the vertex list. It is only a minimum: other records that
            // the module holds are compared too.
            if (stage == KAVO_FRAGMENT_SHADER)
                expected = {"ExtraRenderingStateBlock", "FogState"};
            if (stage == KAVO_VERTEX_SHADER && p.skinningEnabled)
                expected.push_back("SkinningStateBlock");
            // The lighting and material records are demanded only of a vertex stage that computes
            // the light itself, which is the per-vertex model.
            if (stage == KAVO_VERTEX_SHADER && p.lightingEnabled &&
                p.lightingModel == KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_PER_VERTEX) {
                expected.push_back("LightingStateBlock");
                expected.push_back("LightState");
                expected.push_back("MaterialStateBlock");
            }
            for (const std::string& name : expected)
                EXPECT_TRUE(found.count(name)) << name << " is not in the module";
        }
    // Only names from the table of seven records get into the set, so equal sizes mean that each
    // was met in at least one module.
    EXPECT_EQ(seen.size(), records().size()) << "every record was compared with a compiled block";
}

} // namespace
