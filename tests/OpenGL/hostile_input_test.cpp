// Shader input that crashed or hung the process once: malformed and out-of-limit SPIR-V given to the
// OpenGL shader, and a seeded mutation run of modules and sources through the C interface, each run
// in a child process so that a crash is reported with the case that caused it.
#include "opened_device.hpp"
#include "shader.hpp"
#include "spirv_module.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Feeds damaged and out-of-limit shaders to a device, then checks how they are refused and whether
// the same device can still draw. A scene opens the device, makes one signature and a valid shader
// for each of two stages, and pairs every hostile shader with the valid one of the other stage.
// The table tests work inside the test process and compare build logs. The mutation test starts
// this program again for one shard; parent and child share an environment variable, a pipe
// carrying case numbers and a set of exit codes, so a change to one side of that protocol needs
// the other changed too.
extern char** environ;

namespace {

using KavoGLTest::opened_device;

// --- SPIR-V words -------------------------------------------------------------------------------------

std::vector<uint32_t> moduleWords(const std::string& name)
{
    // The bytes are copied into a word vector instead of being cast, which keeps the words
    // aligned. The division rounds down, so a file whose size is not a multiple of four loses its
    // last one to three bytes and the copy stays inside both buffers.
    const std::vector<uint8_t> bytes = KavoGLTest::readModule(KAVO_GL_TEST_SPIRV_DIR, name);
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Opcodes and enumerants as the SPIR-V specification numbers them. An instruction's first word
// holds its length in words in the upper half and its opcode in the lower half; the operands
// follow it.
constexpr uint32_t opVariable = 59;
constexpr uint32_t opDecorate = 71;
constexpr uint32_t opMemberDecorate = 72;
constexpr uint32_t opLoad = 61;
constexpr uint32_t decorationLocation = 30;
constexpr uint32_t storageInput = 1;

// The word offsets of the module's instructions with the opcode.
std::vector<size_t> instructionsOf(const std::vector<uint32_t>& words, uint32_t opcode)
{
    std::vector<size_t> found;
    // The first five words are the module header, so instructions start at word 5. Each step
    // advances by the instruction's own length, and a length of 0 ends the walk, since it would
    // otherwise stay at the same word for ever.
    for (size_t at = 5; at < words.size() && (words[at] >> 16) != 0; at += words[at] >> 16) {
        if ((words[at] & 0xFFFF) == opcode)
            found.push_back(at);
    }
    return found;
}

// The fixtures, each made from a valid module compiled at build time.
std::vector<uint32_t> withOutOfRangeResultId(std::vector<uint32_t> words)
{
    // Word 2 of a load is its result id, and word 3 of the header is the bound that every id must
    // stay below: with a bound of 40 the new id is 140. at(0) throws if the module has no load, so
    // a changed fixture fails the test instead of writing elsewhere.
    words[instructionsOf(words, opLoad).at(0) + 2] = words[3] + 100;   // beyond the id bound
    return words;
}

std::vector<uint32_t> withHugeMemberIndex(std::vector<uint32_t> words)
{
    // Word 2 of a member decoration is the member index, which becomes 16 * 1048576 = 16777216.
    // The module must decorate a struct member, or at(0) throws.
    words[instructionsOf(words, opMemberDecorate).at(0) + 2] = 16u << 20;
    return words;
}

std::vector<uint32_t> truncated(std::vector<uint32_t> words)
{
    // Keeps the first half of the words. The header survives in a module of ten words or more, so
    // the damage lies in the instruction stream.
    words.resize(words.size() / 2);
    return words;
}

// Moves the first input that has a location decoration to the given location. A decoration names
// its target by id, so it has to be matched with the variable of that id to tell an input from an
// output, which carries the same decoration. When nothing matches, the test is marked as failed
// and the words come back unchanged.
std::vector<uint32_t> withInputLocation(std::vector<uint32_t> words, uint32_t location)
{
    for (size_t decoration : instructionsOf(words, opDecorate)) {
        if (words[decoration + 2] != decorationLocation)
            continue;
        for (size_t variable : instructionsOf(words, opVariable)) {
            // In a decoration, word 1 is the target id, word 2 the decoration and word 3 its
            // value. In a variable, word 2 is the result id and word 3 the storage class.
            if (words[variable + 2] == words[decoration + 1] && words[variable + 3] == storageInput) {
                words[decoration + 3] = location;
                return words;
            }
        }
    }
    ADD_FAILURE() << "no input location";
    return words;
}

// --- the scene the builds and the final draw use ------------------------------------------------------

constexpr uint32_t targetSize = 4;

// The device is the first member, so it is destroyed last, after the queue, signature and shader
// references made from it.
struct scene {
    scene()
    {
        // Without a device the references stay empty. The users of a scene therefore check the
        // device handle before they call anything else on it.
        if (!device.handle())
            return;
        queue = kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        auto builder = kavo::adoptHandle<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        kavoBeginShaderSignatureBindingBank(builder.handle(), 0);
        for (kavo_shader_binding_type type : {KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE,
                                              KAVO_SHADER_BINDING_TYPE_SAMPLER})
            kavoAddShaderSignatureBindingBankElement(builder.handle(), type, 1);
        kavoBeginShaderSignatureBindingBank(builder.handle(), 0);
        kavoAddShaderSignatureBindingBankElement(builder.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 1);
        // Eight 32-bit constants, 32 bytes in all, the same size as the array that draws() pushes.
        // Change both together.
        for (int word = 0; word < 8; ++word)
            kavoAddShaderSignatureBindingConstant(builder.handle());
        signature = kavo::adoptHandle<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));
        vertexShader = shader(KAVO_VERTEX_SHADER, moduleWords("draw.vert.spv"));
        fragmentShader = shader(KAVO_FRAGMENT_SHADER, moduleWords("draw.frag.spv"));
    }

    kavo::ref<kavo::shader> shader(kavo_shader_stage stage, const std::vector<uint32_t>& words) const
    {
        auto made = kavo::adoptHandle<kavo::shader>(kavoCreateShader(device.handle(), stage));
        // The size is given in bytes, hence the factor of four. The result of setting the source
        // is not looked at here: the tests judge a bad module by the build that follows.
        if (made)
            kavoSetShaderSource(made.handle(), KAVO_SHADER_LANGUAGE_SPIRV, words.data(),
                                static_cast<int32_t>(words.size() * 4));
        return made;
    }

    kavo::ref<kavo::shader> glslShader(kavo_shader_stage stage, const std::string& text) const
    {
        auto made = kavo::adoptHandle<kavo::shader>(kavoCreateShader(device.handle(), stage));
        if (made)
            kavoSetShaderSource(made.handle(), KAVO_SHADER_LANGUAGE_GLSL, text.data(),
                                static_cast<int32_t>(text.size()));
        return made;
    }

    // Builds the shader with the valid shader of the other stage; the pipeline (or none) and the log.
    kavo::ref<kavo::pipeline_state> build(const kavo::ref<kavo::shader>& shader, kavo_shader_stage stage,
                                          std::string* log = nullptr) const
    {
        auto builder = kavo::adoptHandle<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
        // Any stage other than vertex is treated as the fragment stage, so callers pass one of
        // these two. The hostile shader takes one slot and the scene's valid shader the other,
        // which leaves the hostile one as the reason for a refusal.
        kavoAttachShader(builder.handle(), stage == KAVO_VERTEX_SHADER ? shader.handle() : vertexShader.handle());
        kavoAttachShader(builder.handle(), stage == KAVO_VERTEX_SHADER ? fragmentShader.handle() : shader.handle());
        kavoSetPipelineShaderSignature(builder.handle(), signature.handle());
        kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES);
        kavoSetRenderTargetFormat(builder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
        auto pipeline = kavo::adoptHandle<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
        if (log) {
            // One character more than the reported length leaves room for the terminating zero,
            // which pop_back then removes. An empty log gives a string of size 1 and ends as an
            // empty string. The log belongs to the builder, so it is read before the builder goes
            // out of scope.
            log->assign(kavoGetPipelineBuildingLogLength(builder.handle()) + 1, '\0');
            kavoGetPipelineBuildingLog(builder.handle(), static_cast<uint32_t>(log->size()), log->data());
            log->pop_back();
        }
        return pipeline;
    }

    // Builds the shader twice: both builds fail with one log, which starts with `start` and holds
    // `holds`. (Checked once per source: the second build gives the same answer.)
    void expectRefusedTwice(const kavo::ref<kavo::shader>& shader, kavo_shader_stage stage, const std::string& start,
                            const std::string& holds) const
    {
        std::string log;
        EXPECT_FALSE(build(shader, stage, &log));
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test that does not scan the rest of the log.
        EXPECT_EQ(log.rfind(start, 0), 0u) << log;
        EXPECT_NE(log.find(holds), std::string::npos) << log;
        std::string again;
        // The same shader object goes into a fresh builder. A log that differs here would mean
        // that the first refusal left something behind which changed the second.
        EXPECT_FALSE(build(shader, stage, &again));
        EXPECT_EQ(again, log);
    }

    // The shader's instance for the signature, as a pipeline build asks for it.
    kavo_error_code instance(const kavo::ref<kavo::shader>& shader, std::string* log) const
    {
        std::shared_ptr<KavoGL::GLShaderForSignature> made;
        return shader.as<KavoGL::GLShader>()->getOrCreateInstanceForSignature(signature, {}, "main", &made, log);
    }

    // Draws one triangle over a target cleared to blue with the valid shaders; true when its colour
    // (the vertex colour times the tint) lands.
    bool draws() const
    {
        auto pipeline = build(vertexShader, KAVO_VERTEX_SHADER);
        auto layout = kavo::adoptHandle<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
        // Two floats of position and four of colour: 8 + 16 = 24 bytes, with the colour starting
        // at byte 8 as the second attribute says.
        const uint32_t stride = 24;
        const kavo_vertex_attribute_description attributes[] = {
            {0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
            {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 8, 0},
        };
        kavoAddVertexAttributeBindings(layout.handle(), 1, &stride, 2, attributes);
        // The corners (-1,-1), (3,-1) and (-1,3) make a triangle that covers the whole clip-space
        // square, so every texel of the target is drawn and the choice of the one to check does
        // not matter.
        const float triangle[] = {-1, -1, 1, 0.5f, 0, 1, 3, -1, 1, 0.5f, 0, 1, -1, 3, 1, 0.5f, 0, 1};
        kavo_buffer_description description{};
        description.size = sizeof(triangle);
        description.usage_modes = description.main_usage_mode = KAVO_VERTEX_BUFFER;
        description.stride = stride;
        auto vertices = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, triangle));
        auto binding = kavo::adoptHandle<kavo::vertex_binding>(kavoCreateVertexBinding(device.handle(), layout.handle()));
        kavo_buffer* bound = vertices.handle();
        kavoBindVertexBuffers(binding.handle(), 1, &bound);

        kavo_texture_description target{};
        target.type = KAVO_TEXTURE_KIND_2D;
        target.width = target.height = targetSize;
        target.depth = target.layers = target.miplevels = 1;
        target.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        // The copy-source usage is there for the read back at the end; the draw itself needs the
        // colour attachment.
        target.usage_modes = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE;
        target.main_usage_mode = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
        auto texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &target));
        auto view = kavo::adoptHandle<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
        kavo_texture_view* views[] = {view.handle()};
        auto framebuffer = kavo::adoptHandle<kavo::framebuffer>(
            kavoCreateFrameBuffer(device.handle(), targetSize, targetSize, 1, views, nullptr));
        kavo_renderpass_color_attachment_description clear{};
        clear.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        clear.sample_count = 1;
        clear.begin_action = KAVO_ATTACHMENT_CLEAR;
        // The clear colour has no red and full blue, the reverse of the triangle's, so a draw that
        // did nothing cannot pass for one that landed.
        clear.clear_color = {0, 0, 1, 1};
        kavo_renderpass_description pass{};
        pass.color_attachment_count = 1;
        pass.color_attachments = &clear;
        auto renderpass = kavo::adoptHandle<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &pass));
        // Checked before recording starts, so that an object that could not be made gives false,
        // which the caller reports, and not a draw with an empty handle.
        if (!pipeline || !binding || !framebuffer || !renderpass)
            return false;

        auto list = kavo::adoptHandle<kavo::command_list>(
            kavoCreateCommandList(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr));
        // The ones leave the vertex colour as it is when multiplied, so the expected pixel follows
        // from the vertex data alone.
        const float constants[8] = {1, 1, 1, 1, 0, 0, 0, 0};
        kavoBeginRenderPass(list.handle(), renderpass.handle(), framebuffer.handle(), 0);
        kavoUsePipelineState(list.handle(), pipeline.handle());
        kavoUseVertexBinding(list.handle(), binding.handle());
        kavoPushConstants(list.handle(), 0, sizeof(constants), constants);
        kavoDrawArrays(list.handle(), 3, 1, 0, 0);
        kavoEndRenderPass(list.handle());
        kavoCloseCommandList(list.handle());
        kavoAddCommandList(queue.handle(), list.handle());
        // The queue has to finish before the read, or the texture could be read before the
        // triangle is in it.
        kavoFinishQueueExecution(queue.handle());
        uint8_t pixels[targetSize * targetSize * 4] = {};
        if (kavoReadTextureData(texture.handle(), 0, 0, targetSize * 4, sizeof(pixels), pixels) != KAVO_SUCCESS)
            return false;
        // Texel (1, 1): rows are 4 * 4 = 16 bytes, and (4 + 1) * 4 = 20 is one row and one texel
        // in.
        const uint8_t* pixel = &pixels[(targetSize + 1) * 4];
        // The colour (1, 0.5, 0, 1) becomes 255, 127.5, 0, 255 in eight bits. The half may round
        // either way, so green accepts 127 and 128.
        return pixel[0] == 255 && pixel[1] >= 127 && pixel[1] <= 128 && pixel[2] == 0 && pixel[3] == 255;
    }

    opened_device device;
    kavo::ref<kavo::command_queue> queue;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::shader> vertexShader;
    kavo::ref<kavo::shader> fragmentShader;
};

// --- the table ----------------------------------------------------------------------------------------

struct HostileModule {
    const char* name;
    kavo_shader_stage stage;
    std::vector<uint32_t> words;
    const char* logHolds;
};

TEST(HostileSpirv, EachModuleFailsTheBuildWithItsReasonAndTheDeviceStillDraws)
{
    // One scene serves all the rows, so the draw at the end runs on the device that has refused
    // every one of them twice.
    scene s;
    ASSERT_NE(s.device.handle(), nullptr);
    // The last row uses the largest signed 32-bit value. A count of locations is the location plus
    // one, 2147483648, which no longer fits a signed 32-bit integer, so the expected message also
    // shows that the sum did not wrap to a negative number.
    const HostileModule cases[] = {
        {"a load whose result id is beyond the id bound", KAVO_VERTEX_SHADER,
         withOutOfRangeResultId(moduleWords("draw.vert.spv")), "Invalid SPIR-V module: "},
        {"a member index of 16M", KAVO_VERTEX_SHADER, withHugeMemberIndex(moduleWords("uniform_block.vert.spv")),
         "Invalid SPIR-V module: "},
        {"a module cut in half", KAVO_VERTEX_SHADER, truncated(moduleWords("draw.vert.spv")),
         "Invalid SPIR-V module: "},
        {"a fragment input at location 2147483647", KAVO_FRAGMENT_SHADER,
         withInputLocation(moduleWords("draw.frag.spv"), 2147483647u),
         "Stage input \"vertexColor\" at location 2147483647 needs 2147483648 locations; the device has "},
    };
    for (const HostileModule& c : cases) {
        SCOPED_TRACE(c.name);
        s.expectRefusedTwice(s.shader(c.stage, c.words), c.stage, "Failed to convert Spir-V into glsl\n", c.logHolds);
    }
    EXPECT_TRUE(s.draws());
}

// The last location translates and compiles; one more is refused before GLSL is made.
TEST(HostileSpirv, TheLastLocationTheDeviceHasIsAccepted)
{
    // Locations count from 0: a device with 32 of them accepts 31, which needs 32 locations, and
    // refuses 32, which needs 33. The number is asked of the device, so the test holds on any
    // driver.
    scene s;
    ASSERT_NE(s.device.handle(), nullptr);
    const uint32_t locations = s.device.device()->stageInterfaceLimits(KAVO_FRAGMENT_SHADER).inputLocations;
    ASSERT_GT(locations, 0u);
    const auto instanceFor = [&](uint32_t location, std::string* log) {
        const std::vector<uint32_t> words = withInputLocation(moduleWords("draw.frag.spv"), location);
        return s.instance(s.shader(KAVO_FRAGMENT_SHADER, words), log);
    };
    std::string log;
    EXPECT_EQ(instanceFor(locations - 1, &log), KAVO_SUCCESS) << log;
    EXPECT_EQ(instanceFor(locations, &log), KAVO_SHADER_COMPILE_FAILED);
    // The full stop belongs to the search: without it a limit of 3 would also be found in a
    // message that says 32.
    EXPECT_NE(log.find("the device has " + std::to_string(locations) + "."), std::string::npos) << log;
}

// GLSL goes to the driver as it is, and the driver's linker trusts its locations as it trusts those of
// translated modules: each of these is refused before the driver compiles it, with the reason after
// the text, as the driver's own errors are.
TEST(HostileGlsl, EachOutOfRangeLocationFailsTheBuildBeforeTheDriverAndTheDeviceStillDraws)
{
    scene s;
    ASSERT_NE(s.device.handle(), nullptr);
    const uint32_t inputs = s.device.device()->stageInterfaceLimits(KAVO_FRAGMENT_SHADER).inputLocations;
    const uint32_t outputs = s.device.device()->stageInterfaceLimits(KAVO_VERTEX_SHADER).outputLocations;
    // The input is read: the linker drops one that is not.
    const std::string output =
        "layout(location = 0) out vec4 outColor;\nvoid main() { outColor = vec4(vertexColor); }\n";
    const std::string arrayOutput =
        "layout(location = 0) out vec4 outColor;\nvoid main() { outColor = vertexColor[0] + vertexColor[1]; }\n";
    const std::string vertex = "void main() { varyings.color = vec4(1.0); gl_Position = vec4(0.0); }\n";
    // The texts are strings here, not literals, because some of them contain limits that are known
    // only once the device is open.
    struct Case {
        const char* name;
        kavo_shader_stage stage;
        std::string text;
        std::string logHolds;
    };
    // The macro row needs the number after preprocessing, since the layout qualifier itself shows
    // only a name. In the array row the start is valid and the end is not: with 32 inputs, two
    // elements at location 31 need 31 + 2 = 33 locations. The block row expects the member to be
    // named with its block, not with the instance name.
    const Case cases[] = {
        {"a fragment input at location 2147483647", KAVO_FRAGMENT_SHADER,
         "#version 450\nlayout(location = 2147483647) in vec4 vertexColor;\n" + output,
         "A layout qualifier gives location 2147483647; no device has so many."},
        {"a location hidden in a macro", KAVO_FRAGMENT_SHADER,
         "#version 450\n#define WHERE 0x7FFFFFFF\nlayout(location = WHERE) in vec4 vertexColor;\n" + output,
         "A layout qualifier gives location 2147483647; no device has so many."},
        {"a fragment input at the device's last location and one past it", KAVO_FRAGMENT_SHADER,
         "#version 450\nlayout(location = " + std::to_string(inputs - 1) + ") in vec4 vertexColor[2];\n" + arrayOutput,
         "Stage input \"vertexColor\" at location " + std::to_string(inputs - 1) + " needs " +
             std::to_string(inputs + 1) + " locations; the device has " + std::to_string(inputs) + "."},
        {"a block member past the vertex outputs", KAVO_VERTEX_SHADER,
         "#version 450\nout Varyings { layout(location = " + std::to_string(outputs) + ") vec4 color; } varyings;\n" +
             vertex,
         "Stage output \"Varyings.color\" at location " + std::to_string(outputs) + " needs"},
        {"a component of 2147483647", KAVO_FRAGMENT_SHADER,
         "#version 450\nlayout(location = 0, component = 2147483647) in float vertexColor;\n" + output,
         "A layout qualifier gives component 2147483647; a location has four."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log must begin with the heading and then the unchanged source; the reason is looked
        // for separately.
        s.expectRefusedTwice(s.glslShader(c.stage, c.text), c.stage,
                             "Errors when compiling GLSL shader generated from SpirV:\n" + c.text + "\n", c.logHolds);
    }
    EXPECT_TRUE(s.draws());
}

// The last location compiles, in GLSL as in SPIR-V.
TEST(HostileGlsl, TheLastLocationTheDeviceHasIsAccepted)
{
    scene s;
    ASSERT_NE(s.device.handle(), nullptr);
    const uint32_t locations = s.device.device()->stageInterfaceLimits(KAVO_FRAGMENT_SHADER).inputLocations;
    ASSERT_GT(locations, 0u);
    // The input is a single vec4, which takes one location, so it fills exactly the last one.
    const std::string text = "#version 450\nlayout(location = " + std::to_string(locations - 1) +
                             ") in vec4 vertexColor;\nlayout(location = 0) out vec4 outColor;\n"
                             "void main() { outColor = vertexColor; }\n";
    std::string log;
    EXPECT_EQ(s.instance(s.glslShader(KAVO_FRAGMENT_SHADER, text), &log), KAVO_SUCCESS) << log;
}

// --- the seeded mutation run --------------------------------------------------------------------------
//
// Each shard mutates its share of modules or sources with its own seed and builds pipelines from them
// through the C interface, in a child process (this test program, run again for this test alone). The
// child reports the case it is at through a pipe, draws with valid shaders at the end and exits 0 when
// that draw lands. The parent fails on any other end: a signal (a crash or an abort), another exit
// code, or no end within the shard's time.

constexpr const char* childVariable = "KAVO_MUTATION_CHILD";
constexpr auto shardTime = std::chrono::seconds(60);   // a shard takes a few seconds, under sanitizers too
// Reports stay in the pipe until the child has ended, so they must all fit. 2000 cases and the end
// marker are 2001 * 4 = 8004 bytes, well within the usual 64 KiB of a Linux pipe; above about
// 16000 cases the child would block in write and be taken for hung.
constexpr int modulesPerShard = 2000;
constexpr int sourcesPerShard = 500;   // GLSL or HLSL

// The value 1 is left out because a gtest program exits with it when a test fails, and the parent
// could not tell the two apart.
enum childResult { childDrew = 0, childNoDevice = 2, childDidNotDraw = 3 };

// Mutated modules, or mutated GLSL or HLSL sources through the offline compiler.
enum class ShardInput { modules, glslSources, hlslSources };

// The number is added to the seed and becomes part of the test name and the dump file's name, so
// no two shards may share one.
struct Shard {
    int number;
    ShardInput input;
};

// These become part of test names, which gtest limits to letters, digits and underscores.
const char* nameOf(ShardInput input)
{
    return input == ShardInput::modules ? "Modules" : input == ShardInput::glslSources ? "Sources" : "HlslSources";
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Shard.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Shard& shard, std::ostream* out) { *out << nameOf(shard.input) << shard.number; }

const Shard shards[] = {{0, ShardInput::modules},     {1, ShardInput::modules},     {2, ShardInput::modules},
                        {3, ShardInput::modules},     {4, ShardInput::glslSources}, {5, ShardInput::glslSources},
                        {6, ShardInput::hlslSources}, {7, ShardInput::hlslSources}};

// Makes one to three random edits to a copy of the base. The draws use the plain remainder of
// mt19937 and no standard distribution, because the engine's sequence is fixed by the C++ standard
// while a distribution's results may differ between libraries.
std::vector<uint32_t> mutatedModule(const std::vector<uint32_t>& base, std::mt19937& random)
{
    std::vector<uint32_t> words = base;
    const uint32_t bound = words.size() > 3 ? words[3] : 0;
    // Values on both sides of a limit: around the id bound, at the ends of the signed and unsigned
    // ranges, and the first word of the first instruction, which puts an instruction head where an
    // operand may be expected.
    const uint32_t interesting[] = {0, 1, 2, 0xFFFFFFFFu, 0x7FFFFFFFu, 16u << 20, bound - 1, bound, bound + 1,
                                    words.size() > 5 ? words[5] : 0};
    const int mutations = 1 + static_cast<int>(random() % 3);
    // The size is tested before each edit, since an earlier one may have cut the module short.
    // More than six words also keeps the remainder by size - 5 below from dividing by zero.
    for (int m = 0; m < mutations && words.size() > 6; ++m) {
        // Past the header most of the time: a broken header is refused at once.
        const size_t at = (random() % 16 == 0) ? random() % words.size() : 5 + random() % (words.size() - 5);
        switch (random() % 6) {
        case 0:
            words[at] ^= 1u << (random() % 32);
            break;
        case 1:
            words[at] = interesting[random() % std::size(interesting)];
            break;
        case 2:   // an operand of a small value: ids, indices and literals
            // The bound is the base module's. With a bound of 40 this gives 0 to 43, so nearly
            // every value is a possible id and the last four lie at or beyond the bound.
            words[at] = random() % (bound + 4);
            break;
        case 3:
            words.resize(at);
            break;
        case 4:
            // The inserted word shifts everything after it, so the lengths in the instruction
            // heads no longer match and the rest is read out of step; the erase below does the
            // same in the other direction. Inserting an element of the vector into itself is
            // allowed for a single value.
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[random() % words.size()]);
            break;
        default:
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
    }
    return words;
}

std::string readText(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which mutatedSource returns unchanged.
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct BaseSource {
    kavo_shader_language language;
    kavo_shader_stage stage;
    std::string text;
};

// The geometry and tessellation sources reach only the offline compiler when they keep their
// stage, because runShard builds pipelines for the vertex and fragment stages alone.
std::vector<BaseSource> baseSources(ShardInput input)
{
    const std::string folder = KAVO_GL_TEST_SHADER_SOURCE_DIR;
    if (input == ShardInput::hlslSources) {
        return {
            {KAVO_SHADER_LANGUAGE_HLSL, KAVO_VERTEX_SHADER, readText(folder + "/draw_vertex.hlsl")},
            {KAVO_SHADER_LANGUAGE_HLSL, KAVO_FRAGMENT_SHADER, readText(folder + "/two_textures_pixel.hlsl")},
            {KAVO_SHADER_LANGUAGE_HLSL, KAVO_GEOMETRY_SHADER, readText(folder + "/triangle_geometry.hlsl")},
            {KAVO_SHADER_LANGUAGE_HLSL, KAVO_TESSELLATION_CONTROL_SHADER, readText(folder + "/triangle_hull.hlsl")},
        };
    }
    return {
        {KAVO_SHADER_LANGUAGE_VULKAN_GLSL, KAVO_VERTEX_SHADER, readText(folder + "/draw.vert")},
        {KAVO_SHADER_LANGUAGE_VULKAN_GLSL, KAVO_VERTEX_SHADER, readText(folder + "/uniform_block.vert")},
        {KAVO_SHADER_LANGUAGE_VULKAN_GLSL, KAVO_FRAGMENT_SHADER, readText(folder + "/draw.frag")},
        {KAVO_SHADER_LANGUAGE_VULKAN_GLSL, KAVO_FRAGMENT_SHADER, readText(folder + "/two_textures.frag")},
    };
}

std::string mutatedSource(const std::string& base, bool hlsl, std::mt19937& random)
{
    static const char* const glslPieces[] = {"(", ")", "{", "}", "[", "]", ";", ",", "+", "*", "=", ".", "x", "1.0",
                                             "vec4", "mat4", "main", "struct", "in", "out", "inout", "uniform",
                                             "#define A ", "#if 1\n", "#endif\n", "\n", "layout(location = 7) ",
                                             "layout(location = 2147483647) ", "layout(set = 9, binding = 3) "};
    static const char* const hlslPieces[] = {"(", ")", "{", "}", "[", "]", ";", ",", "+", "*", "=", ".", ":", "<",
                                             ">", "1.0", "3", "float4", "float4x4", "struct", "in", "out", "inout",
                                             "uniform", "static const ", "cbuffer", "Texture2D", "SV_Target",
                                             "register(t3)", "[numthreads(1, 1, 1)]", "[maxvertexcount(3)]",
                                             "#define A ", "#if 1\n", "#endif\n", "\n"};
    // Now and then macros that double a name thirty times, and the name: refused before glslang's
    // preprocessor, which took hours over them.
    static const std::string doublings = [] {
        std::string lines = "\n#define M0 x\n";
        for (int i = 1; i <= 30; ++i)
            lines += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) +
                     "\n";
        return lines + "M30\n";
    }();
    const auto piece = [&]() -> const char* {
        if (random() % 64 == 0)
            return doublings.c_str();
        return hlsl ? hlslPieces[random() % std::size(hlslPieces)] : glslPieces[random() % std::size(glslPieces)];
    };
    std::string text = base;
    // One edit in two thirds of the cases and two in the others. Few edits leave most of the text
    // valid, so that some sources get past the parser.
    const int mutations = random() % 3 == 0 ? 2 : 1;
    for (int m = 0; m < mutations && !text.empty(); ++m) {
        const size_t at = random() % text.size();
        // Out of twenty: eight insert a piece, four overwrite a character with a printable one
        // (codes 32 to 126), three erase one to three characters, four repeat a span and one cuts
        // the text off. An edit that empties the text ends the loop, as there is no position left
        // to draw.
        const uint32_t kind = random() % 20;
        if (kind < 8) {
            text.insert(at, piece());
        } else if (kind < 12) {
            text[at] = static_cast<char>(32 + random() % 95);
        } else if (kind < 15) {
            text.erase(at, 1 + random() % 3);
        } else if (kind < 19) {   // a span again, somewhere else: names and declarations twice
            const std::string span = text.substr(at, 1 + random() % 64);
            text.insert(random() % text.size(), span);
        } else {
            text.resize(at);
        }
    }
    return text;
}

// The child's work; answers its exit code.
int runShard(const Shard& shard, int progress)
{
    scene s;
    if (!s.device.handle())
        return childNoDevice;
    // KAVO_MUTATION_SEED moves every shard to other seeds, for runs by hand that look for new crashes.
    const char* const seedBase = std::getenv("KAVO_MUTATION_SEED");
    // The shards are numbered 0 to 7, so seed bases less than 8 apart overlap: base 100 with shard
    // 1 and base 101 with shard 0 both start at 101. Base 0 in strtoul lets the variable be given
    // in hexadecimal as well.
    std::mt19937 random((seedBase ? static_cast<uint32_t>(std::strtoul(seedBase, nullptr, 0)) : 0x5EED0000u) +
                        static_cast<uint32_t>(shard.number));
    // Called before the work of a case, so that the last number in the pipe names the case that
    // was running when the process ended. A failed write aborts, which the parent sees as a
    // signal.
    const auto report = [&](int index) {
        if (write(progress, &index, sizeof(index)) != sizeof(index))
            std::abort();
    };

    if (shard.input == ShardInput::modules) {
        struct Base {
            kavo_shader_stage stage;
            std::vector<uint32_t> words;
        };
        const Base bases[] = {
            {KAVO_VERTEX_SHADER, moduleWords("draw.vert.spv")},
            {KAVO_VERTEX_SHADER, moduleWords("uniform_block.vert.spv")},
            {KAVO_VERTEX_SHADER, moduleWords("clip_distance.vert.spv")},
            {KAVO_FRAGMENT_SHADER, moduleWords("draw.frag.spv")},
            {KAVO_FRAGMENT_SHADER, moduleWords("two_textures.frag.spv")},
            {KAVO_FRAGMENT_SHADER, moduleWords("fetch_without_sampler.frag.spv")},
        };
        for (int i = 0; i < modulesPerShard; ++i) {
            report(i);
            const Base& base = bases[random() % std::size(bases)];
            // The result is dropped on purpose: a mutation may leave a valid module, so success
            // and refusal are both fine here and what counts is that the call returns.
            s.build(s.shader(base.stage, mutatedModule(base.words, random)), base.stage);
        }
    } else {
        // One compiler takes all the sources of the shard, so state left over from a refused
        // source is exercised by the next.
        auto compiler = kavo::adoptHandle<kavo::offline_shader_compiler>(
            kavoCreateOfflineShaderCompilerForDevice(s.device.handle()));
        const std::vector<BaseSource> bases = baseSources(shard.input);
        for (int i = 0; i < sourcesPerShard; ++i) {
            report(i);
            const BaseSource& base = bases[random() % bases.size()];
            // Now and then at a stage the source was not written for.
            const kavo_shader_stage stage =
                random() % 4 == 0 ? static_cast<kavo_shader_stage>(random() % KAVO_SHADER_STAGE_COUNT) : base.stage;
            const std::string text = mutatedSource(base.text, shard.input == ShardInput::hlslSources, random);
            // KAVO_MUTATION_DUMP=<prefix> keeps the source being compiled in <prefix>.<shard>.txt (its
            // stage on the first line), so that the source of a crash can be read after a run by hand.
            if (const char* dump = std::getenv("KAVO_MUTATION_DUMP")) {
                // The stream closes at the end of this block, before the compile starts, so the
                // text is on its way to the file even if the compile ends the process. Each case
                // overwrites the one before.
                std::ofstream out(std::string(dump) + "." + std::to_string(shard.number) + ".txt");
                out << stage << "\n" << text;
            }
            kavoSetOfflineShaderCompilerSource(compiler.handle(), base.language, stage, text.data(),
                                               static_cast<int32_t>(text.size()));
            // A refused source is an ordinary outcome and ends the case. What does compile goes on
            // to the driver through a pipeline build.
            if (kavoCompileOfflineShader(compiler.handle(), KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr) != KAVO_SUCCESS)
                continue;
            auto shader = kavo::adoptHandle<kavo::shader>(kavoGetOfflineShaderCompilerResultAsShader(compiler.handle()));
            // build() can pair a shader only with the valid vertex or fragment shader, so the
            // other stages stop after compiling.
            if (stage == KAVO_VERTEX_SHADER || stage == KAVO_FRAGMENT_SHADER)
                s.build(shader, stage);
        }
    }
    // Sent before the draw, so a crash in the draw is reported as one after the last case.
    report(-1);
    return s.draws() ? childDrew : childDidNotDraw;
}

class HostileInputMutation : public ::testing::TestWithParam<Shard> {};

TEST_P(HostileInputMutation, NeverEndsTheProcessAndTheDeviceStillDraws)
{
    // The child arrives here through the same test as its parent. _exit hands the shard's code
    // straight to the parent: returning would let gtest finish the run and choose the exit code
    // itself. It also skips the flushing of streams, so pending output is written out first.
    if (std::getenv(childVariable)) {
        std::fflush(nullptr);
        _exit(runShard(GetParam(), std::atoi(std::getenv(childVariable))));
    }

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The full name, with the instance prefix and the parameter suffix, selects this shard and no
    // other.
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string variable = std::string(childVariable) + "=" + std::to_string(pipeEnds[1]);
    // The parent's environment with one entry added. The vector holds borrowed pointers, so the
    // strings behind them must live until the spawn has returned, and the list must end with a
    // null pointer.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    // /proc/self/exe is the running program itself, wherever it was started from. No file actions
    // are given, and pipe() sets no close-on-exec flag, so the child inherits the write end under
    // the same number.
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environment.data()), 0);
    // The parent's copy of the write end must go, or the read loop below would wait for ever: a
    // pipe reports its end only when no writer is left.
    close(pipeEnds[1]);

    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + shardTime;
    // waitpid answers 0 while the child runs and its pid once it has ended. It is asked before the
    // clock is, so a child that ends during the last sleep still counts as ended.
    while (!(ended = waitpid(child, &status, WNOHANG) == child) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        kill(child, SIGKILL);
        // Collects the killed child so that no zombie stays behind. `ended` remains false, which
        // marks this as a hang.
        waitpid(child, &status, 0);
    }
    // Stays -2 when the child ended before its first case, for example without a device.
    int lastCase = -2;
    // The child is gone by now, so the loop drains what the pipe still holds and stops at its end.
    // Writes this small are not split, so each read gives a whole number.
    for (int index; read(pipeEnds[0], &index, sizeof(index)) == sizeof(index);)
        lastCase = index;
    close(pipeEnds[0]);

    const std::string at = lastCase == -1 ? "after the last case" : "at case " + std::to_string(lastCase);
    // This has to be checked before the signal: a hung child was killed with SIGKILL and would
    // otherwise be reported as a crash.
    ASSERT_TRUE(ended) << "the child hung " << at;
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status) << " " << at;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), childDrew) << at << " (2: no device, 3: the final draw did not land)";
}

INSTANTIATE_TEST_SUITE_P(Shards, HostileInputMutation, ::testing::ValuesIn(shards),
                         [](const ::testing::TestParamInfo<Shard>& param) {
                             // Gives names such as Modules0 and HlslSources7, which are unique
                             // because the shard numbers are.
                             return nameOf(param.param.input) + std::to_string(param.param.number);
                         });

} // namespace
