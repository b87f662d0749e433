// Pipeline builders and pipeline states on the real driver: the fixed-function state GL reports after
// activation, the building logs of failing builds, programs linked with every resource where the
// signature puts it, and push constants, uniform blocks and textures reaching the shaders, checked by
// reading back pixels and storage buffers. Pipelines are activated and drawn or dispatched by hand on
// the GL thread.
#include "compute_pipeline_builder.hpp"
#include "framebuffer.hpp"
#include "opened_device.hpp"
#include "spirv_module.hpp"
#include "pipeline_builder.hpp"
#include "shader_resource_binding.hpp"
#include "shader_signature.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using KavoGL::GLDevice;
using KavoGL::GLPipelineState;
using KavoGL::MappedTextureWithSamplerCombination;
using KavoGL::TextureWithSamplerCombination;
using KavoGLTest::opened_device;

// The position of a type in a bank is its binding number, as makeSignature adds one element per
// entry. In {sampledImage, samplerType} the texture is binding 0 and the sampler binding 1, so
// inserting an entry renumbers everything after it.
constexpr kavo_shader_binding_type sampledImage = KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE;
constexpr kavo_shader_binding_type samplerType = KAVO_SHADER_BINDING_TYPE_SAMPLER;
constexpr kavo_shader_binding_type uniformBuffer = KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER;
constexpr kavo_shader_binding_type storageBuffer = KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER;
// Stands in both the sampler set and the sampler binding of a combination whose texture is read
// without a sampler. The mapping then reports sampler index -1.
constexpr uint32_t noSampler = KavoGL::noSamplerDescriptorSet;

// Queries the backend does not load; the tests take them from the driver on the GL thread.
template <typename F> F glFunction(const char* name) { return reinterpret_cast<F>(KavoPlatform::wglGetProcAddress(name)); }

// Only the module's file name is passed. The directory is a macro that the build has to define,
// and the qualified call reaches the two-argument helper of KavoGLTest.
std::vector<uint8_t> readModule(const std::string& name)
{
    return KavoGLTest::readModule(KAVO_GL_PIPELINE_TEST_SPIRV_DIR, name);
}

// Copies the characters without the terminating zero. makeShader passes the length on explicitly,
// so the source needs no terminator.
std::vector<uint8_t> textOf(const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); }

// Creates a shader and gives it its source. The source is not judged at this point: a three-byte
// SPIR-V module or GLSL with errors must still be accepted with KAVO_SUCCESS, and the tests look
// for the failure later, when a pipeline is built from it.
kavo::ref<kavo::shader> makeShader(const opened_device& device, kavo_shader_stage stage, kavo_shader_language language,
                                   const std::vector<uint8_t>& source)
{
    // adoptHandle takes over the reference that the create call hands out, so the ref releases it.
    // The check is an EXPECT because a fatal gtest assertion can only be used in a function
    // returning void; on failure the caller receives an empty ref.
    auto shader = kavo::adoptHandle<kavo::shader>(kavoCreateShader(device.handle(), stage));
    EXPECT_TRUE(shader);
    if (shader) {
        EXPECT_EQ(kavoSetShaderSource(shader.handle(), language, source.data(), static_cast<int32_t>(source.size())),
                  KAVO_SUCCESS);
    }
    return shader;
}

kavo::ref<kavo::shader> spirvShader(const opened_device& device, kavo_shader_stage stage, const std::string& module)
{
    return makeShader(device, stage, KAVO_SHADER_LANGUAGE_SPIRV, readModule(module));
}

kavo::ref<kavo::shader> glslShader(const opened_device& device, kavo_shader_stage stage, const char* text)
{
    return makeShader(device, stage, KAVO_SHADER_LANGUAGE_GLSL, textOf(text));
}

// One bank per inner list, then the push-constant words.
using Banks = std::vector<std::vector<kavo_shader_binding_type>>;

// Builds a signature with one set per inner list, so the index in the outer list is the set
// number. Empty banks with 0 words are accepted too and give a signature without resources, which
// tests use when a shader needs a signature but reads nothing from it.
kavo::ref<kavo::shader_signature> makeSignature(const opened_device& device, const Banks& banks, int pushConstantWords)
{
    auto builder = kavo::adoptHandle<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
    EXPECT_TRUE(builder);
    if (!builder)
        return {};
    for (const std::vector<kavo_shader_binding_type>& bank : banks) {
        // Elements go into the bank begun last, so this call has to come before the elements of
        // its list. An empty inner list would still take up a set number.
        EXPECT_EQ(kavoBeginShaderSignatureBindingBank(builder.handle(), 0), KAVO_SUCCESS);
        for (kavo_shader_binding_type type : bank)
            EXPECT_EQ(kavoAddShaderSignatureBindingBankElement(builder.handle(), type, 1), KAVO_SUCCESS);
    }
    // One call adds one 32-bit word. The 8 words of the drawing tests are 32 bytes, and the 32
    // words of the compute tests are 128 bytes.
    for (int i = 0; i < pushConstantWords; ++i)
        EXPECT_EQ(kavoAddShaderSignatureBindingConstant(builder.handle()), KAVO_SUCCESS);
    auto signature = kavo::adoptHandle<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));
    EXPECT_TRUE(signature);
    return signature;
}

kavo::ref<kavo::pipeline_builder> graphicsBuilder(const opened_device& device)
{
    auto builder = kavo::adoptHandle<kavo::pipeline_builder>(kavoCreatePipelineBuilder(device.handle()));
    EXPECT_TRUE(builder);
    return builder;
}

kavo::ref<kavo::compute_pipeline_builder> computeBuilder(const opened_device& device)
{
    auto builder = kavo::adoptHandle<kavo::compute_pipeline_builder>(kavoCreateComputePipelineBuilder(device.handle()));
    EXPECT_TRUE(builder);
    return builder;
}

// Returns an empty ref when the build fails and reports nothing itself, since several tests want
// the failure. Callers that need a pipeline assert on the result and print logOf.
kavo::ref<kavo::pipeline_state> build(const kavo::ref<kavo::pipeline_builder>& builder)
{
    return kavo::adoptHandle<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
}

kavo::ref<kavo::pipeline_state> build(const kavo::ref<kavo::compute_pipeline_builder>& builder)
{
    return kavo::adoptHandle<kavo::pipeline_state>(kavoBuildComputePipelineState(builder.handle()));
}

// The whole log, read the way callers are told to: its length, then a buffer one byte longer.
std::string logOf(const kavo::ref<kavo::pipeline_builder>& builder)
{
    // The reported length leaves out the terminator, so a log of 25 characters needs 26 bytes, and
    // an empty log needs 1. Filling with '?' makes a terminator that was not written visible: the
    // last byte would then not be zero. pop_back removes that zero again, so the result compares
    // equal to plain text.
    std::string text(kavoGetPipelineBuildingLogLength(builder.handle()) + 1, '?');
    EXPECT_EQ(kavoGetPipelineBuildingLog(builder.handle(), static_cast<uint32_t>(text.size()), &text[0]), KAVO_SUCCESS);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

std::string logOf(const kavo::ref<kavo::compute_pipeline_builder>& builder)
{
    // Same reading sequence as the graphics overload, through the compute builder's own pair of
    // functions, so both interfaces are held to the same length and terminator rules.
    std::string text(kavoGetComputePipelineBuildingLogLength(builder.handle()) + 1, '?');
    EXPECT_EQ(kavoGetComputePipelineBuildingLog(builder.handle(), static_cast<uint32_t>(text.size()), &text[0]),
              KAVO_SUCCESS);
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    return text;
}

// Gives the backend's object behind the public handle. The raw pointer owns nothing, so the ref it
// came from has to stay alive while it is used.
GLPipelineState* stateOf(const kavo::ref<kavo::pipeline_state>& pipeline) { return pipeline.as<GLPipelineState>(); }

// compare cuts the range at the end of text, so a text shorter than the prefix counts as different
// and nothing is read beyond it.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// First line of the log when a SPIR-V module cannot be translated. The newline belongs to it, and
// the reason follows directly, so expected logs are made by appending the reason.
const char* const translationFailed = "Failed to convert Spir-V into glsl\n";

// --- textures and buffers -----------------------------------------------------------------------------

using rgba8 = std::array<uint8_t, 4>;

// Makes a 2D texture one texel high with one mip level and one layer. With texels null the content
// is left unset, as for the render target, which is cleared before use, and the depth-stencil
// texture. Texels are four bytes each, so they may only be given for a format of that size.
kavo::ref<kavo::texture> makeTexture(const opened_device& device, kavo_texture_usage_mask usage, uint32_t width,
                                     const rgba8* texels,
                                     kavo_texture_format format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = 1;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = format;
    description.main_usage_mode = usage;
    // Both copy usages are declared beside the main one, because the tests upload texels into
    // these textures and read the render target back.
    description.usage_modes = usage | KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.sample_count = 1;
    auto texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    EXPECT_TRUE(texture);
    if (texture && texels) {
        // Four bytes per texel: a width of 2 gives 8. With only one row, the size of a row is also
        // the size of the whole image, which is why the same number is passed twice.
        const int32_t pitch = static_cast<int32_t>(4 * width);
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, pitch, pitch, texels), KAVO_SUCCESS);
    }
    return texture;
}

// Many callers write fullView(x).handle() as an argument. The temporary ref lives until the end of
// that full statement, so the handle is valid during the call, but it must not be stored for later
// use.
kavo::ref<kavo::texture_view> fullView(const kavo::ref<kavo::texture>& texture)
{
    return kavo::adoptHandle<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
}

// Size is in bytes and data must hold that many. The copy-source usage is added for
// kavoReadBufferData, and the stride of 4 fits the 32-bit words that all buffers in these tests
// are made of.
kavo::ref<kavo::buffer> makeBuffer(const opened_device& device, kavo_buffer_usage_mask usage, const void* data,
                                   uint32_t size)
{
    kavo_buffer_description description{};
    description.size = size;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.usage_modes = usage | KAVO_COPY_SOURCE_BUFFER;
    description.main_usage_mode = usage;
    description.stride = 4;
    auto buffer = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, data));
    EXPECT_TRUE(buffer);
    return buffer;
}

// The signature of the drawing shaders: set 0 holds two textures, a sampler and a uniform buffer the
// shaders do not use (so that the uniform buffer of set 1 is binding point 1, not 0); 8 push-constant
// words, whose block then takes uniform binding point 2.
const Banks drawBanks = {{sampledImage, sampledImage, samplerType, uniformBuffer}, {uniformBuffer}};
// 8 words of 4 bytes are the 32 bytes of DrawPushConstants. The two have to change together, as
// the whole struct is uploaded.
constexpr int drawPushConstantWords = 8;
// Uniform buffers are numbered through all sets in order: the one at set 0 binding 3 gets point 0,
// the one at set 1 binding 0 gets point 1, and the push constants take the next, 2. The GLSL
// shaders further down spell out 1 and 2 in their text, so a change to drawBanks must be carried
// there as well.
constexpr GLint placementBindingPoint = 1;
constexpr GLint pushConstantBindingPoint = 2;

// --- fixed-function state -----------------------------------------------------------------------------

// The state a pipeline leaves in GL. Blend factors and equations only count while blending is on, the
// cull face only while culling is on, and the stencil functions and operations only while the stencil
// test is on: a pipeline that turns a test off leaves its other state as it was.
struct FixedFunctionState {
    // The initial values are what a pipeline from an almost untouched builder is expected to
    // leave, and not what GL starts with: here the scissor test is on, multisampling is off and
    // clip depth runs from zero to one. The tests copy these values and let a row change what
    // differs. The same struct also holds what was read back from GL.
    bool blend = false;
    GLint blendSourceColor = GL_ONE, blendDestinationColor = GL_ZERO;
    GLint blendSourceAlpha = GL_ONE, blendDestinationAlpha = GL_ZERO;
    GLint blendEquationColor = GL_FUNC_ADD, blendEquationAlpha = GL_FUNC_ADD;
    bool depthTest = false;
    bool depthWrite = true;
    GLint depthFunction = GL_LESS;
    bool cull = false;
    GLint cullFace = GL_BACK;
    GLint frontFace = GL_CCW;
    std::array<bool, 4> colorMask{true, true, true, true};
    bool stencil = false;
    // -1 has all bits set, as a full mask looks when read through a signed integer. Masks are
    // compared only for a pipeline with the stencil test on, and the one row that enables it sets
    // its own.
    GLint stencilWriteMask = -1, stencilBackWriteMask = -1;
    GLint stencilValueMask = -1, stencilBackValueMask = -1;
    GLint stencilReference = 0, stencilBackReference = 0;
    GLint stencilFunction = GL_ALWAYS, stencilBackFunction = GL_ALWAYS;
    GLint stencilFail = GL_KEEP, stencilDepthFail = GL_KEEP, stencilPass = GL_KEEP;
    GLint stencilBackFail = GL_KEEP, stencilBackDepthFail = GL_KEEP, stencilBackPass = GL_KEEP;
    bool srgb = false;
    bool multisample = false;
    bool scissor = true;
    // The default counts on clip control. On a device without it the tests replace this by
    // GL_NEGATIVE_ONE_TO_ONE, the mode GL begins with.
    GLint clipDepthMode = GL_ZERO_TO_ONE;
    GLint clipOrigin = GL_LOWER_LEFT;
};

// GL thread only.
FixedFunctionState readFixedFunctionState()
{
    // A query that GL rejects leaves the variable alone, so it starts at 0 to give a defined
    // result.
    auto integer = [](GLenum name) {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    };
    FixedFunctionState s;
    s.blend = glIsEnabled(GL_BLEND);
    s.blendSourceColor = integer(GL_BLEND_SRC_RGB);
    s.blendDestinationColor = integer(GL_BLEND_DST_RGB);
    s.blendSourceAlpha = integer(GL_BLEND_SRC_ALPHA);
    s.blendDestinationAlpha = integer(GL_BLEND_DST_ALPHA);
    s.blendEquationColor = integer(GL_BLEND_EQUATION_RGB);
    s.blendEquationAlpha = integer(GL_BLEND_EQUATION_ALPHA);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    GLboolean depthWrite = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrite);
    s.depthWrite = depthWrite;
    s.depthFunction = integer(GL_DEPTH_FUNC);
    s.cull = glIsEnabled(GL_CULL_FACE);
    s.cullFace = integer(GL_CULL_FACE_MODE);
    s.frontFace = integer(GL_FRONT_FACE);
    // GL_COLOR_WRITEMASK returns four values, for red, green, blue and alpha in that order, so the
    // array must have room for all four.
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    s.colorMask = {mask[0] != 0, mask[1] != 0, mask[2] != 0, mask[3] != 0};
    s.stencil = glIsEnabled(GL_STENCIL_TEST);
    s.stencilWriteMask = integer(GL_STENCIL_WRITEMASK);
    s.stencilBackWriteMask = integer(GL_STENCIL_BACK_WRITEMASK);
    s.stencilValueMask = integer(GL_STENCIL_VALUE_MASK);
    s.stencilBackValueMask = integer(GL_STENCIL_BACK_VALUE_MASK);
    s.stencilReference = integer(GL_STENCIL_REF);
    s.stencilBackReference = integer(GL_STENCIL_BACK_REF);
    s.stencilFunction = integer(GL_STENCIL_FUNC);
    s.stencilBackFunction = integer(GL_STENCIL_BACK_FUNC);
    s.stencilFail = integer(GL_STENCIL_FAIL);
    s.stencilDepthFail = integer(GL_STENCIL_PASS_DEPTH_FAIL);
    s.stencilPass = integer(GL_STENCIL_PASS_DEPTH_PASS);
    s.stencilBackFail = integer(GL_STENCIL_BACK_FAIL);
    s.stencilBackDepthFail = integer(GL_STENCIL_BACK_PASS_DEPTH_FAIL);
    s.stencilBackPass = integer(GL_STENCIL_BACK_PASS_DEPTH_PASS);
    s.srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    s.multisample = glIsEnabled(GL_MULTISAMPLE);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.clipDepthMode = integer(GL_CLIP_DEPTH_MODE);
    s.clipOrigin = integer(GL_CLIP_ORIGIN);
    return s;
}

// The state as text, with only what counts under the rules above: a mismatch shows as a readable diff.
std::string describe(const FixedFunctionState& s, const FixedFunctionState& relevance)
{
    // Values come from s, but relevance decides which groups are printed. Both sides of a
    // comparison have to pass the expected state as relevance. If blending is expected off,
    // leftover factors are printed on neither side, yet blending that is wrongly on still shows up
    // as a different "blend" value.
    std::ostringstream out;
    // GL enums appear as in the GL headers, for example 0x201 for GL_LESS. Flags go through the
    // same format, so true is printed as 0x1 and false as 0, and a mask of -1 as 0xffffffff.
    out << std::hex << std::showbase;
    out << "blend " << s.blend;
    if (relevance.blend) {
        out << " (" << s.blendSourceColor << " " << s.blendDestinationColor << " " << s.blendSourceAlpha << " "
            << s.blendDestinationAlpha << " eq " << s.blendEquationColor << " " << s.blendEquationAlpha << ")";
    }
    // The depth function and write flag are printed even with the depth test off. A pipeline
    // without depth testing is therefore expected to put back GL_LESS and enabled writes after one
    // that used other values.
    out << "; depth " << s.depthTest << " write " << s.depthWrite << " func " << s.depthFunction;
    out << "; cull " << s.cull;
    if (relevance.cull)
        out << " (" << s.cullFace << ")";
    // The front face lies outside the culling condition, so it has to be right for a pipeline that
    // culls nothing as well.
    out << " front " << s.frontFace;
    out << "; mask " << s.colorMask[0] << s.colorMask[1] << s.colorMask[2] << s.colorMask[3];
    out << "; stencil " << s.stencil;
    if (relevance.stencil) {
        out << " (write " << s.stencilWriteMask << " " << s.stencilBackWriteMask << " read " << s.stencilValueMask << " "
            << s.stencilBackValueMask << " ref " << s.stencilReference << " " << s.stencilBackReference << " func "
            << s.stencilFunction << " " << s.stencilBackFunction << " front ops " << s.stencilFail << " "
            << s.stencilDepthFail << " " << s.stencilPass << " back ops " << s.stencilBackFail << " "
            << s.stencilBackDepthFail << " " << s.stencilBackPass << ")";
    }
    out << "; srgb " << s.srgb << "; multisample " << s.multisample << "; scissor " << s.scissor;
    out << "; clip " << s.clipOrigin << " " << s.clipDepthMode;
    return out.str();
}

// Builds the pipeline, activates it on the GL thread and reads back what GL holds.
FixedFunctionState activateAndRead(const opened_device& device, const kavo::ref<kavo::pipeline_state>& pipeline)
{
    FixedFunctionState observed;
    // The GL context belongs to the GL thread, so activation and queries run there. The call
    // blocks until the job has finished, which is why the job can write to a local by reference.
    // The queries are in the same job as activate, so no other job can change the state between
    // them.
    EXPECT_TRUE(device.device()->onMainContextBlocking([&] {
        stateOf(pipeline)->activate();
        observed = readFixedFunctionState();
    }));
    return observed;
}

// One case of the state tests. configure changes a fresh builder through the C interface, and
// expect makes the matching change to a copy of the default state; a row is right only if the two
// describe the same thing.
struct StateRow {
    const char* name;
    std::function<void(kavo_pipeline_builder*)> configure;
    std::function<void(FixedFunctionState&)> expect;   // changes from the default state
};

// Two tests run over this table. The first sets each row and then the defaults again; the second
// goes through all ordered pairs, 81 for these nine rows, so a new row is covered by both without
// further code.
const StateRow stateRows[] = {
    {"constant blend factors",
     [](kavo_pipeline_builder* b) {
         kavoSetBlendState(b, 1, 1);
         // The first two factors and operation are for colour, the second three arguments for
         // alpha. The operations differ between the halves, so exchanging them would be noticed.
         kavoSetBlendFunction(b, 1, KAVO_BLENDING_BLEND_FACTOR, KAVO_BLENDING_INVERTED_BLEND_FACTOR,
                              KAVO_BLENDING_OPERATION_SUBTRACT, KAVO_BLENDING_BLEND_FACTOR,
                              KAVO_BLENDING_INVERTED_BLEND_FACTOR, KAVO_BLENDING_OPERATION_REVERSE_SUBTRACT);
     },
     [](FixedFunctionState& s) {
         s.blend = true;
         // The same two interface factors are used for both halves, but they turn into the
         // constant colour here and into the constant alpha for the alpha half below.
         s.blendSourceColor = GL_CONSTANT_COLOR;
         s.blendDestinationColor = GL_ONE_MINUS_CONSTANT_COLOR;
         s.blendSourceAlpha = GL_CONSTANT_ALPHA;
         s.blendDestinationAlpha = GL_ONE_MINUS_CONSTANT_ALPHA;
         s.blendEquationColor = GL_FUNC_SUBTRACT;
         s.blendEquationAlpha = GL_FUNC_REVERSE_SUBTRACT;
     }},
    {"alpha blending",
     [](kavo_pipeline_builder* b) {
         kavoSetBlendState(b, 1, 1);
         kavoSetBlendFunction(b, 1, KAVO_BLENDING_SRC_ALPHA, KAVO_BLENDING_INVERTED_SRC_ALPHA,
                              KAVO_BLENDING_OPERATION_ADD, KAVO_BLENDING_SRC_ALPHA_SAT,
                              KAVO_BLENDING_INVERTED_DEST_ALPHA, KAVO_BLENDING_OPERATION_MAX);
     },
     [](FixedFunctionState& s) {
         s.blend = true;
         s.blendSourceColor = GL_SRC_ALPHA;
         s.blendDestinationColor = GL_ONE_MINUS_SRC_ALPHA;
         // GL_MAX does not use the factors when it blends, yet GL keeps and reports them, so the
         // alpha factors are still compared.
         s.blendSourceAlpha = GL_SRC_ALPHA_SATURATE;
         s.blendDestinationAlpha = GL_ONE_MINUS_DST_ALPHA;
         s.blendEquationColor = GL_FUNC_ADD;
         s.blendEquationAlpha = GL_MAX;
     }},
    {"depth test without writes",
     [](kavo_pipeline_builder* b) { kavoSetDepthState(b, 1, 0, KAVO_GREATER_EQUAL); },
     [](FixedFunctionState& s) {
         // Test and write flag are separate: the test is on while writes are off. The default
         // pipeline activated afterwards has to enable writes again, or later depth clears and
         // draws would have no effect on the buffer.
         s.depthTest = true;
         s.depthWrite = false;
         s.depthFunction = GL_GEQUAL;
     }},
    {"front and back culled, clockwise",
     [](kavo_pipeline_builder* b) {
         kavoSetCullMode(b, KAVO_CULL_MODE_FRONT_AND_BACK);
         kavoSetFrontFace(b, KAVO_CLOCKWISE);
     },
     [](FixedFunctionState& s) {
         s.cull = true;
         s.cullFace = GL_FRONT_AND_BACK;
         // Clockwise goes straight to GL_CW. There is no flip to make up for, since the clip
         // origin is expected to stay at the lower left.
         s.frontFace = GL_CW;
     }},
    {"front culled",
     [](kavo_pipeline_builder* b) { kavoSetCullMode(b, KAVO_CULL_MODE_FRONT); },
     [](FixedFunctionState& s) {
         s.cull = true;
         s.cullFace = GL_FRONT;
     }},
    {"red and blue only",
     [](kavo_pipeline_builder* b) { kavoSetColorMask(b, 1, 1, 0, 1, 0); },
     [](FixedFunctionState& s) { s.colorMask = {true, false, true, false}; }},
    {"stencil",
     [](kavo_pipeline_builder* b) {
         // The write mask comes first and the read mask second, and each applies to both faces.
         // The two values share no bit, so mixing them up cannot go unnoticed.
         kavoSetStencilState(b, 1, 0x0F, 0xF0);
         // The arguments are the operations for stencil fail, depth fail and pass, then the
         // comparison. The six operations of the two faces are all different, so a swapped
         // operation or face changes the text that describe produces.
         kavoSetStencilFrontFace(b, KAVO_STENCIL_OPERATION_REPLACE, KAVO_STENCIL_OPERATION_INCREASE_WRAP,
                                 KAVO_STENCIL_OPERATION_DECREASE, KAVO_GREATER);
         kavoSetStencilBackFace(b, KAVO_STENCIL_OPERATION_INVERT, KAVO_STENCIL_OPERATION_ZERO,
                                KAVO_STENCIL_OPERATION_DECREASE_WRAP, KAVO_NOT_EQUAL);
     },
     [](FixedFunctionState& s) {
         s.stencil = true;
         s.stencilWriteMask = s.stencilBackWriteMask = 0x0F;
         s.stencilValueMask = s.stencilBackValueMask = 0xF0;
         // The builder has no reference value; activation sets 0 for both faces, and
         // setStencilReference supplies another one afterwards.
         s.stencilReference = s.stencilBackReference = 0;
         s.stencilFunction = GL_GREATER;
         s.stencilBackFunction = GL_NOTEQUAL;
         s.stencilFail = GL_REPLACE;
         s.stencilDepthFail = GL_INCR_WRAP;
         s.stencilPass = GL_DECR;
         s.stencilBackFail = GL_INVERT;
         s.stencilBackDepthFail = GL_ZERO;
         s.stencilBackPass = GL_DECR_WRAP;
     }},
    {"the second of two render targets is sRGB",
     [](kavo_pipeline_builder* b) {
         // The count has to be raised first, because a format for an index at or beyond the count
         // is refused. Target 0 is given a linear format explicitly, so only target 1 can be what
         // turns sRGB on: one such target at any position must be enough.
         kavoSetRenderTargetCount(b, 2);
         kavoSetRenderTargetFormat(b, 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
         kavoSetRenderTargetFormat(b, 1, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM_SRGB);
     },
     [](FixedFunctionState& s) { s.srgb = true; }},
    {"four samples",
     [](kavo_pipeline_builder* b) { kavoSetSampleDescription(b, 4, 0); },
     [](FixedFunctionState& s) { s.multisample = true; }},
};

// Uses the full activate. The default pipeline after each row shows that a setting is also taken
// back, not merely set, and gives the next row a known starting point.
TEST(GLPipelineBuilder, ActivationSetsExactlyTheBuiltState)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    FixedFunctionState defaults;
    if (!device.device()->hasClipControl()) {
        defaults.clipDepthMode = GL_NEGATIVE_ONE_TO_ONE;
    }
    // One render target of RGBA8 unorm: not sRGB, like the default BGRA8.
    auto linearBuilder = graphicsBuilder(device);
    // Checked with an ASSERT because this pipeline is the baseline for every row.
    ASSERT_EQ(kavoSetRenderTargetFormat(linearBuilder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM), KAVO_SUCCESS);
    const auto linear = build(linearBuilder);
    ASSERT_TRUE(linear);

    // Every row's state is set, then the default state again: each one must be turned on and off.
    for (const StateRow& row : stateRows) {
        SCOPED_TRACE(row.name);
        auto builder = graphicsBuilder(device);
        row.configure(builder.handle());
        const auto pipeline = build(builder);
        ASSERT_TRUE(pipeline) << logOf(builder);
        // A fresh copy for each row, so that changes of one row do not carry over into the next.
        FixedFunctionState expected = defaults;
        row.expect(expected);
        EXPECT_EQ(describe(activateAndRead(device, pipeline), expected), describe(expected, expected));
        // With the defaults as relevance, the blend factors, cull face and stencil details of the
        // row are left out: a pipeline that turns these tests off need not reset them.
        EXPECT_EQ(describe(activateAndRead(device, linear), defaults), describe(defaults, defaults));
    }
}

// The counterpart of the test above for activateChanges, which applies only the differences to the
// state before. The expected state is the same as for a full activation, whatever pipeline came
// first.
TEST(GLPipelineBuilder, ActivatingTheChangesLeavesWhatActivatingEverythingLeaves)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    FixedFunctionState defaults;
    if (!device.device()->hasClipControl()) {
        defaults.clipDepthMode = GL_NEGATIVE_ONE_TO_ONE;
    }
    // The vectors run parallel to stateRows: index i means the same row in all three, which the
    // names in the mismatch text rely on.
    std::vector<kavo::ref<kavo::pipeline_state>> pipelines;
    std::vector<FixedFunctionState> expected;
    for (const StateRow& row : stateRows) {
        auto builder = graphicsBuilder(device);
        row.configure(builder.handle());
        pipelines.push_back(build(builder));
        ASSERT_TRUE(pipelines.back()) << logOf(builder);
        expected.push_back(defaults);
        row.expect(expected.back());
    }
    // Every pipeline after every other, the first one with a stencil reference of its own set after it:
    // only what differs is applied, and GL holds what a full activation gives.
    std::vector<std::string> mismatches;
    ASSERT_TRUE(device.device()->onMainContextBlocking([&] {
        // Discards the record of applied state before the first activateChanges, so the loop does
        // not begin with something taken as already set.
        device.device()->appliedState().invalidate();
        for (size_t i = 0; i < pipelines.size(); ++i) {
            // The inner loop includes j equal to i, so activating the same pipeline twice in a row
            // is tested as well.
            for (size_t j = 0; j < pipelines.size(); ++j) {
                stateOf(pipelines[i])->activateChanges();
                // Puts a reference into GL that belongs to no pipeline. For the stencil row
                // followed by itself nothing else differs, but the expected reference is 0, so
                // activateChanges must also undo a reference set after activation. On a pipeline
                // without the stencil test the call should change nothing.
                stateOf(pipelines[i])->setStencilReference(7);
                stateOf(pipelines[j])->activateChanges();
                const std::string observed = describe(readFixedFunctionState(), expected[j]);
                // Failures are gathered as text and compared with an empty list after the job, so
                // one run names every failing pair instead of stopping at the first.
                if (observed != describe(expected[j], expected[j]))
                    mismatches.push_back(std::string(stateRows[i].name) + " then " + stateRows[j].name + ": " + observed);
            }
        }
    }));
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

// setStencilReference acts on the pipeline it is called on: with the stencil test enabled it
// changes the reference of both faces, and with the test disabled it leaves GL alone.
TEST(GLPipelineBuilder, StencilReferenceChangesOnlyAnEnabledStencilTest)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto stencilBuilder = graphicsBuilder(device);
    kavoSetStencilState(stencilBuilder.handle(), 1, 0xFF, 0xFF);
    kavoSetStencilFrontFace(stencilBuilder.handle(), KAVO_STENCIL_OPERATION_KEEP, KAVO_STENCIL_OPERATION_KEEP,
                            KAVO_STENCIL_OPERATION_KEEP, KAVO_GREATER);
    const auto stencil = build(stencilBuilder);
    const auto plain = build(graphicsBuilder(device));
    ASSERT_TRUE(stencil);
    ASSERT_TRUE(plain);
    // GL reads the reference back clamped to the stencil bits of the framebuffer it draws into.
    auto depthStencil = makeTexture(device, KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT, 2, nullptr,
                                    KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT);
    // A framebuffer with no colour attachment, only the depth-stencil view; its 2 by 1 size is
    // that of the texture. Eight stencil bits hold values up to 255, so 5 and 9 would both be read
    // back unchanged.
    auto framebuffer =
        kavo::adoptHandle<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 2, 1, 0, nullptr, fullView(depthStencil).handle()));
    ASSERT_TRUE(framebuffer);

    // -1 cannot be a reference GL reports here, so a query that did not run shows as a failure
    // instead of passing as 0.
    GLint afterActivation[2] = {-1, -1};
    GLint afterReference[2] = {-1, -1};
    GLint afterDisabledReference[2] = {-1, -1};
    GLint function = 0;
    GLint valueMask = 0;
    ASSERT_TRUE(device.device()->onMainContextBlocking([&] {
        // Has to come before the queries, since the reference GL reports depends on the
        // framebuffer bound at that time.
        framebuffer.as<KavoGL::GLFramebuffer>()->bind(GL_FRAMEBUFFER);
        stateOf(stencil)->activate();
        glGetIntegerv(GL_STENCIL_REF, &afterActivation[0]);
        glGetIntegerv(GL_STENCIL_BACK_REF, &afterActivation[1]);
        // Function and value mask are read before the reference is changed, so the checks on them
        // concern activation alone.
        glGetIntegerv(GL_STENCIL_FUNC, &function);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &valueMask);
        stateOf(stencil)->setStencilReference(5);
        glGetIntegerv(GL_STENCIL_REF, &afterReference[0]);
        glGetIntegerv(GL_STENCIL_BACK_REF, &afterReference[1]);
        stateOf(plain)->activate();
        // The value 9 must not arrive. The 5 read afterwards shows two things: activating a
        // pipeline without stencil testing does not reset the reference, and setting one on it is
        // ignored.
        stateOf(plain)->setStencilReference(9);
        glGetIntegerv(GL_STENCIL_REF, &afterDisabledReference[0]);
        glGetIntegerv(GL_STENCIL_BACK_REF, &afterDisabledReference[1]);
        // Unbinds the framebuffer so that it is not left bound for later GL work when the test
        // releases it.
        device.device()->gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }));
    EXPECT_EQ(function, GL_GREATER);
    EXPECT_EQ(valueMask, 0xFF);
    EXPECT_EQ(afterActivation[0], 0);
    EXPECT_EQ(afterActivation[1], 0);
    EXPECT_EQ(afterReference[0], 5);
    EXPECT_EQ(afterReference[1], 5);
    EXPECT_EQ(afterDisabledReference[0], 5);
    EXPECT_EQ(afterDisabledReference[1], 5);
}

// A driver without glClipControl: activation falls back to the depth range instead of calling it.
TEST(GLPipelineBuilder, WithoutClipControlActivationLeavesTheClipDepthMode)
{
    KavoPlatform::TestSwitches switches;
    switches.hiddenEntryPoints = {"glClipControl"};
    // Has to stand before the device is opened, so that the device already finds the entry point
    // missing; the assertion on hasClipControl confirms it, as the test would otherwise go through
    // the ordinary path. Being declared earlier, the switches also outlive the device.
    KavoPlatform::ScopedTestSwitches scoped(switches);
    opened_device device;
    ASSERT_TRUE(device.handle());
    ASSERT_FALSE(device.device()->hasClipControl());
    const auto pipeline = build(graphicsBuilder(device));
    ASSERT_TRUE(pipeline);
    GLint depthMode = 0;
    // -2 is neither of the two lower ends accepted below, so a range that was not read cannot
    // pass.
    GLfloat range[2] = {-2, -2};
    ASSERT_TRUE(device.device()->onMainContextBlocking([&] {
        stateOf(pipeline)->activate();
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &depthMode);
        glGetFloatv(GL_DEPTH_RANGE, range);
    }));
    EXPECT_EQ(depthMode, GL_NEGATIVE_ONE_TO_ONE);
    // -1 to 1 as asked for with the NV extension; glDepthRange clamps it to 0 to 1.
    EXPECT_EQ(range[0], device.device()->hasNVDepthBufferFloat() ? -1.0f : 0.0f);
    EXPECT_EQ(range[1], 1.0f);
}

// --- builder operations -------------------------------------------------------------------------------

TEST(GLPipelineBuilder, RefusesBadArgumentsWithErrorCodes)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto builder = graphicsBuilder(device);
    // The same object as builder, seen as the backend's class, so that its fields can be checked
    // directly once the calls are done.
    auto* glBuilder = builder.as<KavoGL::GLGraphicsPipelineBuilder>();
    auto shader = glslShader(device, KAVO_VERTEX_SHADER, "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n");
    kavo_pipeline_builder* b = builder.handle();

    // The call is stored as a function and not as a result, because it must run at its place in
    // the sequence.
    struct Call {
        const char* name;
        std::function<kavo_error_code()> call;
        kavo_error_code expected;
    };
    // In order, on one builder: each call sees what the ones before it left.
    const Call calls[] = {
        {"second target before there is one", [&] { return kavoSetRenderTargetFormat(b, 1, 29); }, KAVO_INVALID_ARGUMENT},
        {"more targets than a render pass has", [&] { return kavoSetRenderTargetCount(b, 17); }, KAVO_INVALID_ARGUMENT},
        {"a count no memory holds", [&] { return kavoSetRenderTargetCount(b, 0xFFFFFFFFu); }, KAVO_INVALID_ARGUMENT},
        {"two targets", [&] { return kavoSetRenderTargetCount(b, 2); }, KAVO_SUCCESS},
        {"second target", [&] { return kavoSetRenderTargetFormat(b, 1, 29); }, KAVO_SUCCESS},
        {"third target of two", [&] { return kavoSetRenderTargetFormat(b, 2, 29); }, KAVO_INVALID_ARGUMENT},
        {"sixteen targets", [&] { return kavoSetRenderTargetCount(b, 16); }, KAVO_SUCCESS},
        {"last of sixteen", [&] { return kavoSetRenderTargetFormat(b, 15, 28); }, KAVO_SUCCESS},
        {"index far out", [&] { return kavoSetRenderTargetFormat(b, 0xFFFFFFFFu, 28); }, KAVO_INVALID_ARGUMENT},
        {"null shader", [&] { return kavoAttachShader(b, nullptr); }, KAVO_NULL_ARGUMENT},
        {"null shader with entry point", [&] { return kavoAttachShaderWithEntryPoint(b, nullptr, 0, "main"); },
         KAVO_NULL_ARGUMENT},
        {"null entry point", [&] { return kavoAttachShaderWithEntryPoint(b, shader.handle(), 0, nullptr); },
         KAVO_NULL_ARGUMENT},
        {"null signature", [&] { return kavoSetPipelineShaderSignature(b, nullptr); }, KAVO_NULL_ARGUMENT},
    };
    // A target index must be below the current count, and the count may not exceed 16. The builder
    // starts with one target, so index 1 is refused; after the count is set to 2 it is accepted
    // and index 2 is refused. Setting 17 or 0xFFFFFFFF must leave the count as it was.
    for (const Call& call : calls)
        EXPECT_EQ(call.call(), call.expected) << call.name;

    // The refused calls changed nothing; the sixteen targets are what the successful ones left.
    ASSERT_EQ(glBuilder->renderTargetFormats.size(), 16u);
    // Target 1 got its format while there were two targets, and growing to sixteen has to keep it.
    EXPECT_EQ(glBuilder->renderTargetFormats[1], 29);
    // The format offered for target 2 was refused, so it holds the default that growing gave it.
    EXPECT_EQ(glBuilder->renderTargetFormats[2], 87);
    EXPECT_EQ(glBuilder->renderTargetFormats[15], 28);
    EXPECT_TRUE(glBuilder->attachedShaders.empty());
    EXPECT_FALSE(glBuilder->signature);
}

TEST(GLComputePipelineBuilder, RefusesBadArgumentsWithErrorCodes)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto builder = computeBuilder(device);
    auto* glBuilder = builder.as<KavoGL::GLComputePipelineBuilder>();
    auto compute = spirvShader(device, KAVO_COMPUTE_SHADER, "matrices.comp.spv");
    auto vertex = glslShader(device, KAVO_VERTEX_SHADER, "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n");
    kavo_compute_pipeline_builder* b = builder.handle();

    // The entry point name is stored unchecked at this point. A name the module does not contain
    // is reported when the pipeline is built.
    EXPECT_EQ(kavoAttachComputeShaderWithEntryPoint(b, compute.handle(), KAVO_COMPUTE_SHADER, "first"), KAVO_SUCCESS);
    // What is refused is the stage passed in the call, not the shader's own stage: the same vertex
    // shader is accepted further down by kavoAttachComputeShader.
    EXPECT_EQ(kavoAttachComputeShaderWithEntryPoint(b, vertex.handle(), KAVO_VERTEX_SHADER, "main"),
              KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoAttachComputeShaderWithEntryPoint(b, vertex.handle(), KAVO_COMPUTE_SHADER, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAttachComputeShaderWithEntryPoint(b, nullptr, KAVO_COMPUTE_SHADER, "main"), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAttachComputeShader(b, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoSetComputePipelineShaderSignature(b, nullptr), KAVO_NULL_ARGUMENT);
    // Refused attachments keep the shader and name before them.
    EXPECT_EQ(glBuilder->shader, compute);
    EXPECT_EQ(glBuilder->entryPointName, "first");

    // Any shader attaches as a compute shader with "main".
    EXPECT_EQ(kavoAttachComputeShader(b, vertex.handle()), KAVO_SUCCESS);
    EXPECT_EQ(glBuilder->shader, vertex);
    EXPECT_EQ(glBuilder->entryPointName, "main");
}

// --- logs ---------------------------------------------------------------------------------------------

TEST(GLPipelineBuilder, FailedBuildsExplainThemselvesInTheLog)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    // Shorter than one 32-bit word, while a SPIR-V module starts with a 32-bit magic number.
    const std::vector<uint8_t> threeBytes = {0x03, 0x02, 0x23};
    // 64 bytes are sixteen whole words, so the length is a multiple of four and the magic number
    // is what fails.
    const std::vector<uint8_t> garbage(64, 0xAB);

    // One shader to create and attach. The stage is used for both steps, and source is raw bytes
    // because SPIR-V and GLSL go through the same call.
    struct Attached {
        kavo_shader_stage stage;
        kavo_shader_language language;
        std::vector<uint8_t> source;
        const char* entryPoint;
    };
    // Each row is a build that must fail. Errors found while one shader is made ready also appear
    // in the debug output with a code; errors found when textures and samplers are mapped, or when
    // the program is linked, appear in the log only and have 0 here.
    struct Row {
        const char* name;
        std::vector<Attached> shaders;
        Banks banks;
        std::string expectedLog;   // the whole log, or its start when more text follows
        bool moreTextFollows;
        int printedInstanceError;   // the code of the printed "Instance error", 0 when none is printed
    };
    const std::vector<uint8_t> vertexModule = readModule("shifted_triangle.vert.spv");
    const std::vector<uint8_t> fragmentModule = readModule("tinted_textures.frag.spv");
    const Row rows[] = {
        {"a three-byte module", {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, threeBytes, "main"}}, drawBanks,
         std::string(translationFailed) + "Invalid SPIR-V module: Invalid SPIR-V magic number.", false, -9},
        {"a module of garbage", {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, garbage, "main"}}, drawBanks,
         std::string(translationFailed) + "Invalid SPIR-V module: Invalid SPIR-V magic number.", false, -9},
        {"an unknown entry point", {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, vertexModule, "missing"}},
         drawBanks, std::string(translationFailed) + "Entry point does not exist.", false, -9},
        {"a uniform block the signature lacks",
         {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, vertexModule, "main"}},
         {{sampledImage, sampledImage, samplerType, uniformBuffer}},
         "Descriptor set 1 binding 0 is not available in the shader signature. Used by resource: Placement", false,
         -4},
        {"a texture the signature lacks",
         {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, vertexModule, "main"},
          {KAVO_FRAGMENT_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, fragmentModule, "main"}},
         {{sampledImage, samplerType, samplerType, uniformBuffer}, {uniformBuffer}},
         "Texture set 0 binding 1 is not a sampled image of the shader signature.\n", false, 0},
        {"a sampler the signature lacks",
         {{KAVO_FRAGMENT_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, fragmentModule, "main"}},
         {{sampledImage, sampledImage, uniformBuffer}},
         "Sampler set 0 binding 2 is not a sampler of the shader signature.\n", false, 0},
        {"GLSL that does not compile",
         {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_GLSL, textOf("#version 450\nvoid main() { undeclared = 1; }\n"),
           "main"}},
         drawBanks, "Errors when compiling GLSL shader generated from SpirV:\n#version 450\n", true, -9},
        {"two vertex shaders with a main each",
         {{KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_GLSL,
           textOf("#version 450\nvoid main() { gl_Position = vec4(0.0); }\n"), "main"},
          {KAVO_VERTEX_SHADER, KAVO_SHADER_LANGUAGE_GLSL,
           textOf("#version 450\nvoid main() { gl_Position = vec4(1.0); }\n"), "main"}},
         drawBanks, "Failed to link the program:\n", true, 0},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new builder for every row, because logs grow over several builds and the expected text
        // has to be the whole log.
        auto builder = graphicsBuilder(device);
        auto signature = makeSignature(device, row.banks, 8);
        ASSERT_EQ(kavoSetPipelineShaderSignature(builder.handle(), signature.handle()), KAVO_SUCCESS);
        // Holds the references to the row's shaders until its build and checks are over.
        std::vector<kavo::ref<kavo::shader>> shaders;
        for (const Attached& attached : row.shaders) {
            shaders.push_back(makeShader(device, attached.stage, attached.language, attached.source));
            ASSERT_EQ(kavoAttachShaderWithEntryPoint(builder.handle(), shaders.back().handle(), attached.stage,
                                                     attached.entryPoint),
                      KAVO_SUCCESS);
        }
        // Starts only after the shaders are created and attached, so it holds nothing but the
        // output of the build.
        KavoPlatform::DebugOutputCapture output;
        EXPECT_FALSE(build(builder));
        const std::string log = logOf(builder);
        // Compile and link messages are worded by the driver, so only our own start of the log is
        // compared exactly; the size check then demands that something follows it.
        if (row.moreTextFollows) {
            EXPECT_TRUE(startsWith(log, row.expectedLog)) << log;
            EXPECT_GT(log.size(), row.expectedLog.size()) << log;
        } else {
            EXPECT_EQ(log, row.expectedLog);
        }
        const std::string printed = output.text();
        if (row.printedInstanceError != 0) {
            // The output must be exactly this one line and nothing else. For the unknown entry
            // point it is "Instance error: -9:", the two lines of the log, and a final newline.
            EXPECT_EQ(printed, "Instance error: " + std::to_string(row.printedInstanceError) + ":" + log + "\n");
        } else {
            // Other debug output is allowed for these rows; only the marker must be absent.
            EXPECT_EQ(printed.find("Instance error"), std::string::npos) << printed;
        }
    }
}

TEST(GLPipelineBuilder, MissingSignatureIsLoggedAtEveryBuild)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto builder = graphicsBuilder(device);
    auto shader = glslShader(device, KAVO_VERTEX_SHADER, "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n");
    // The shader is what makes the signature necessary: a builder with no shader attached builds
    // without one, as a later test shows.
    ASSERT_EQ(kavoAttachShader(builder.handle(), shader.handle()), KAVO_SUCCESS);
    EXPECT_FALSE(build(builder));
    EXPECT_EQ(logOf(builder), "Missing shader signature.");
    // A second build with nothing changed adds the same message again with no separator. The
    // graphics builder does not clear its log at the start of a build.
    EXPECT_FALSE(build(builder));
    EXPECT_EQ(logOf(builder), "Missing shader signature.Missing shader signature.");
}

// The number of live GL programs among the first names. GL thread only.
int countPrograms(const GLDevice& device)
{
    // Only the difference between two counts means something: programs the device made for itself
    // are counted as well, and names from 4096 up are not seen. glIsProgram answers false for
    // unused names and for shader objects, which share the names with programs. Name 0 is never a
    // program.
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name)
        count += device.gl().glIsProgram(name) ? 1 : 0;
    return count;
}

TEST(GLPipelineBuilder, AProgramThatFailsToLinkIsDeleted)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    GLDevice* glDevice = device.device();
    auto signature = makeSignature(device, {}, 0);
    // Each of the two shaders compiles by itself, but two main functions in one stage cannot be
    // linked, so the failure comes after the program object has been created.
    auto first = glslShader(device, KAVO_VERTEX_SHADER, "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n");
    auto second = glslShader(device, KAVO_VERTEX_SHADER, "#version 450\nvoid main() { gl_Position = vec4(1.0); }\n");

    auto failing = graphicsBuilder(device);
    kavoSetPipelineShaderSignature(failing.handle(), signature.handle());
    kavoAttachShader(failing.handle(), first.handle());
    kavoAttachShader(failing.handle(), second.handle());
    auto linking = graphicsBuilder(device);
    kavoSetPipelineShaderSignature(linking.handle(), signature.handle());
    kavoAttachShader(linking.handle(), first.handle());

    int before = -1;
    int afterFailure = -1;
    int afterSuccess = -1;
    // The order matters: one count before both builds, one after the failing build and one after
    // the good one. The failed build has to leave the count unchanged, and the good build must add
    // exactly one.
    glDevice->onMainContextBlocking([&] { before = countPrograms(*glDevice); });
    EXPECT_FALSE(build(failing));
    glDevice->onMainContextBlocking([&] { afterFailure = countPrograms(*glDevice); });
    // The pipeline is kept in a variable because the last user of a program deletes it; a
    // temporary would be gone before the count.
    const auto pipeline = build(linking);
    EXPECT_TRUE(pipeline) << logOf(linking);
    glDevice->onMainContextBlocking([&] { afterSuccess = countPrograms(*glDevice); });
    EXPECT_EQ(afterFailure, before);
    EXPECT_EQ(afterSuccess, before + 1);
}

// All steps share one builder, so each sees the log the earlier ones left. A missing signature or
// shader replaces the whole log, whereas a failure to translate is appended to it.
TEST(GLComputePipelineBuilder, MissingPiecesReplaceTheLogAndFailuresAppendToIt)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto builder = computeBuilder(device);
    auto signature = makeSignature(device, {{storageBuffer}, {storageBuffer}}, 32);
    auto threeBytes = makeShader(device, KAVO_COMPUTE_SHADER, KAVO_SHADER_LANGUAGE_SPIRV, {0x03, 0x02, 0x23});
    auto module = spirvShader(device, KAVO_COMPUTE_SHADER, "matrices.comp.spv");
    kavo_compute_pipeline_builder* b = builder.handle();

    // before changes the builder just ahead of the step's build, and log is the complete text
    // expected after it.
    struct Step {
        const char* name;
        std::function<void()> before;
        std::string log;
    };
    const std::string notSpirv = std::string(translationFailed) + "Invalid SPIR-V module: Invalid SPIR-V magic number.";
    const std::string noEntryPoint = std::string(translationFailed) + "Entry point does not exist.";
    // The second step expects "Missing shader." alone, so the message of the first is gone. The
    // third keeps that text and adds the translation error, and the fourth adds another one behind
    // both.
    const Step steps[] = {
        {"neither signature nor shader", [] {}, "Missing shader signature."},
        {"signature without shader", [&] { kavoSetComputePipelineShaderSignature(b, signature.handle()); },
         "Missing shader."},
        {"a module too small", [&] { kavoAttachComputeShader(b, threeBytes.handle()); }, "Missing shader." + notSpirv},
        {"an unknown entry point",
         [&] { kavoAttachComputeShaderWithEntryPoint(b, module.handle(), KAVO_COMPUTE_SHADER, "missing"); },
         "Missing shader." + notSpirv + noEntryPoint},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        EXPECT_FALSE(build(builder));
        EXPECT_EQ(logOf(builder), step.log);
    }

    // A successful build appends nothing.
    EXPECT_EQ(kavoAttachComputeShader(b, module.handle()), KAVO_SUCCESS);
    EXPECT_TRUE(build(builder)) << logOf(builder);
    // Compared with the log of the last failing step: success neither clears old messages nor adds
    // one.
    EXPECT_EQ(logOf(builder), steps[3].log);
}

TEST(GLPipelineBuilder, LogsFillSmallAndExactSizeBuffers)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto graphics = graphicsBuilder(device);
    auto shader = glslShader(device, KAVO_VERTEX_SHADER, "#version 450\nvoid main() { gl_Position = vec4(0.0); }\n");
    kavoAttachShader(graphics.handle(), shader.handle());
    EXPECT_FALSE(build(graphics));   // "Missing shader signature.", 25 bytes
    auto compute = computeBuilder(device);
    // The signature's only ref here ends with this statement. The build below still has to get
    // past the signature check and complain about the shader, so the builder must keep the
    // signature alive itself.
    kavoSetComputePipelineShaderSignature(compute.handle(), makeSignature(device, {}, 0).handle());
    EXPECT_FALSE(build(compute));   // "Missing shader.", 15 bytes

    using Read = std::function<kavo_error_code(uint32_t, char*)>;
    // Named objects, because the rows hold pointers to them and both builders can then share one
    // table.
    const Read readGraphics = [&](uint32_t size, char* buffer) {
        return kavoGetPipelineBuildingLog(graphics.handle(), size, buffer);
    };
    const Read readCompute = [&](uint32_t size, char* buffer) {
        return kavoGetComputePipelineBuildingLog(compute.handle(), size, buffer);
    };
    EXPECT_EQ(kavoGetPipelineBuildingLogLength(graphics.handle()), 25u);
    EXPECT_EQ(kavoGetComputePipelineBuildingLogLength(compute.handle()), 15u);

    struct Row {
        const char* name;
        const Read* read;
        uint32_t size;
        std::string expected;   // the 30-byte buffer afterwards, which starts as 30 '#'
    };
    // The buffer is larger than any size passed below, so a write beyond the given size lands on a
    // '#' and is detected.
    const std::string untouched(30, '#');
    // The terminator goes to the last byte of the given size, not behind the text. Size 10 gives
    // nine characters and a zero. Size 20 with a log of 15 gives the text, four untouched bytes
    // and a zero at index 19. Size 0 writes nothing and still succeeds. The strings are put
    // together from pieces because a literal converted to std::string ends at its first zero.
    const Row rows[] = {
        {"compute, size 0", &readCompute, 0, untouched},
        {"compute, size 1", &readCompute, 1, std::string(1, '\0') + std::string(29, '#')},
        {"compute, size 4", &readCompute, 4, std::string("Mis") + '\0' + std::string(26, '#')},
        {"compute, length + 1", &readCompute, 16, std::string("Missing shader.") + '\0' + std::string(14, '#')},
        {"compute, larger", &readCompute, 20, std::string("Missing shader.####") + '\0' + std::string(10, '#')},
        {"graphics, size 10", &readGraphics, 10, std::string("Missing s") + '\0' + std::string(20, '#')},
        {"graphics, length", &readGraphics, 25,
         std::string("Missing shader signature") + '\0' + std::string(5, '#')},
        {"graphics, length + 1", &readGraphics, 26,
         std::string("Missing shader signature.") + '\0' + std::string(4, '#')},
    };
    for (const Row& row : rows) {
        std::string buffer = untouched;
        EXPECT_EQ((*row.read)(row.size, &buffer[0]), KAVO_SUCCESS) << row.name;
        EXPECT_EQ(buffer, row.expected) << row.name;
    }
    // A null buffer is an error even though there is a log to read and the size is not 0.
    EXPECT_EQ(readCompute(8, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(readGraphics(8, nullptr), KAVO_NULL_ARGUMENT);
}

// --- programs -----------------------------------------------------------------------------------------

// Combinations mapped straight from a signature: a texture with the sampler of its own index keeps that
// unit, every other pairing gets a unit above all samplers, in set order after the first kind.
TEST(GLPipelineBuilder, CombinationsGetUnitsFromTheSignature)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    // Texture indices 0, 1 (set 0) and 2 (set 1); sampler indices 0, 1 (set 0); three samplers in all
    // with the one of set 1.
    auto signature = makeSignature(
        device, {{sampledImage, sampledImage, samplerType, samplerType}, {sampledImage, samplerType}}, 0);
    // Only a reference into the object that signature owns, so signature has to live through all
    // the rows.
    const auto& glSignature = *signature.as<KavoGL::GLShaderSignature>();

    // The four numbers of a combination are texture set, texture binding, sampler set and sampler
    // binding: {0, 1, 0, 2} reads the texture at set 0 binding 1 with the sampler at set 0 binding
    // 2.
    struct Expected {
        TextureWithSamplerCombination combination;
        int32_t textureIndex;
        int32_t samplerIndex;
        int32_t textureUnit;
    };
    struct Row {
        const char* name;
        KavoGL::TextureWithSamplerCombinationSet combinations;
        std::vector<Expected> assignments;
    };
    // In the second row, texture 1 with sampler 1 keeps unit 1 and texture 2 with sampler 2 keeps
    // unit 2. The mixed pairs start at 3, the number of samplers in the signature, and get 3 and
    // 4. The first row also starts its extra unit at 3, although units 1 and 2 stay free there.
    const Row rows[] = {
        {"two textures, one sampler",
         {{0, 0, 0, 2}, {0, 1, 0, 2}},
         {{{0, 0, 0, 2}, 0, 0, 0}, {{0, 1, 0, 2}, 1, 0, 3}}},
        {"own units first, then the others in order",
         {{0, 0, 0, 3}, {0, 1, 0, 2}, {0, 1, 0, 3}, {1, 0, 1, 1}},
         {{{0, 1, 0, 3}, 1, 1, 1}, {{1, 0, 1, 1}, 2, 2, 2}, {{0, 0, 0, 3}, 0, 1, 3}, {{0, 1, 0, 2}, 1, 0, 4}}},
        {"a texture read without a sampler",
         {{0, 0, noSampler, noSampler}, {0, 0, 0, 2}},
         {{{0, 0, 0, 2}, 0, 0, 0}, {{0, 0, noSampler, noSampler}, 0, -1, 3}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        KavoGL::TextureWithSamplerCombinationMap map;
        std::vector<MappedTextureWithSamplerCombination> assignments;
        std::string log;
        ASSERT_EQ(KavoGL::mapTextureWithSamplerCombinations(row.combinations, glSignature, &map, &assignments, &log),
                  KAVO_SUCCESS);
        EXPECT_EQ(log, "");
        // Fatal because the loop below uses one index for both lists.
        ASSERT_EQ(assignments.size(), row.assignments.size());
        EXPECT_EQ(map.size(), row.assignments.size());
        for (size_t i = 0; i < assignments.size(); ++i) {
            const Expected& expected = row.assignments[i];
            const MappedTextureWithSamplerCombination& actual = assignments[i];
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(actual.combination, expected.combination);
            EXPECT_EQ(actual.textureIndex, expected.textureIndex);
            EXPECT_EQ(actual.samplerIndex, expected.samplerIndex);
            EXPECT_EQ(actual.textureUnit, expected.textureUnit);
            // The name is built from the combination alone. The program test below uses the same
            // function to find the sampler uniforms of a linked program.
            EXPECT_EQ(actual.name, KavoGL::combinedSamplerName(expected.combination));
            // Checked before at, which would throw for a missing key and end the test without a
            // useful message.
            ASSERT_EQ(map.count(expected.combination), 1u);
            EXPECT_EQ(map.at(expected.combination).textureUnit, expected.textureUnit);
        }
    }

    // One pair outside the signature fails the whole set.
    KavoGL::TextureWithSamplerCombinationMap map;
    std::vector<MappedTextureWithSamplerCombination> assignments;
    std::string log;
    // The first pair is valid, but set 1 binding 0 is a texture and not a sampler. Both outputs
    // must stay empty, so the valid pair is not handed out either.
    EXPECT_EQ(KavoGL::mapTextureWithSamplerCombinations({{0, 0, 0, 2}, {1, 0, 1, 0}}, glSignature, &map, &assignments,
                                                        &log),
              KAVO_INVALID_ARGUMENT);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(assignments.empty());
    EXPECT_EQ(log, "Sampler set 1 binding 0 is not a sampler of the shader signature.\n");
}

// The uniform blocks of a linked program by name, with their binding points. GL thread only.
std::map<std::string, GLint> uniformBlockBindings(GLuint program)
{
    // wglGetProcAddress needs a current context, so these lookups are made inside the function, on
    // the GL thread, and not once at startup.
    auto getProgramiv = glFunction<PFNGLGETPROGRAMIVPROC>("glGetProgramiv");
    auto getActiveUniformBlockiv = glFunction<PFNGLGETACTIVEUNIFORMBLOCKIVPROC>("glGetActiveUniformBlockiv");
    auto getActiveUniformBlockName = glFunction<PFNGLGETACTIVEUNIFORMBLOCKNAMEPROC>("glGetActiveUniformBlockName");
    GLint count = 0;
    getProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &count);
    std::map<std::string, GLint> blocks;
    for (GLint i = 0; i < count; ++i) {
        // GL cuts a longer name to the size given and terminates it, so the array always holds a
        // complete string.
        char name[256] = {};
        getActiveUniformBlockName(program, static_cast<GLuint>(i), sizeof(name), nullptr, name);
        GLint binding = -1;
        getActiveUniformBlockiv(program, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_BINDING, &binding);
        blocks[name] = binding;
    }
    return blocks;
}

// The texture unit a sampler uniform of the program reads, or -1 when there is no such uniform.
GLint samplerUnit(GLuint program, const std::string& name)
{
    auto getUniformLocation = glFunction<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation");
    auto getUniformiv = glFunction<PFNGLGETUNIFORMIVPROC>("glGetUniformiv");
    // The location is negative for a uniform that does not exist and also for one the linker
    // dropped because no shader uses it.
    const GLint location = getUniformLocation(program, name.c_str());
    if (location < 0)
        return -1;
    GLint unit = -1;
    // The integer value of a sampler uniform is the number of the texture unit it reads.
    getUniformiv(program, location, &unit);
    return unit;
}

TEST(GLPipelineBuilder, SpirvProgramsBindEveryResourceWhereTheSignatureSays)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto signature = makeSignature(device, drawBanks, drawPushConstantWords);
    auto vertex = spirvShader(device, KAVO_VERTEX_SHADER, "shifted_triangle.vert.spv");
    auto fragment = spirvShader(device, KAVO_FRAGMENT_SHADER, "tinted_textures.frag.spv");
    auto builder = graphicsBuilder(device);
    kavoSetPipelineShaderSignature(builder.handle(), signature.handle());
    kavoAttachShader(builder.handle(), vertex.handle());
    kavoAttachShader(builder.handle(), fragment.handle());
    const auto pipeline = build(builder);
    ASSERT_TRUE(pipeline) << logOf(builder);
    const GLPipelineState& state = *stateOf(pipeline);
    EXPECT_EQ(state.kind, GLPipelineState::graphicsKind);
    ASSERT_TRUE(state.stateData);

    // Both combinations use the signature's only sampler, index 0. The base texture has index 0
    // too and keeps unit 0. The glow texture has index 1, a mixed pair, so it gets the first unit
    // above the samplers, which is 1.
    const TextureWithSamplerCombination base{0, 0, 0, 2};
    const TextureWithSamplerCombination glow{0, 1, 0, 2};
    ASSERT_EQ(state.textureUnitAssignments.size(), 2u);
    EXPECT_EQ(state.textureUnitAssignments[0].combination, base);
    EXPECT_EQ(state.textureUnitAssignments[0].textureUnit, 0);
    EXPECT_EQ(state.textureUnitAssignments[1].combination, glow);
    EXPECT_EQ(state.textureUnitAssignments[1].textureUnit, 1);

    std::map<std::string, GLint> blocks;
    // Starts at -2, so a job that never ran differs from samplerUnit's -1 for a missing uniform.
    GLint baseUnit = -2;
    GLint glowUnit = -2;
    ASSERT_TRUE(device.device()->onMainContextBlocking([&] {
        blocks = uniformBlockBindings(state.program);
        baseUnit = samplerUnit(state.program, KavoGL::combinedSamplerName(base));
        glowUnit = samplerUnit(state.program, KavoGL::combinedSamplerName(glow));
    }));
    EXPECT_EQ(baseUnit, 0);
    EXPECT_EQ(glowUnit, 1);
    // The placement block, and one push-constant block per stage at the push-constant binding point.
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(blocks.count("Placement"), 1u);
    EXPECT_EQ(blocks["Placement"], placementBindingPoint);
    // The push-constant blocks are recognised by elimination, so the test does not depend on the
    // names the translation gives them.
    for (const auto& block : blocks) {
        if (block.first != "Placement") {
            EXPECT_EQ(block.second, pushConstantBindingPoint) << block.first;
        }
    }
}

TEST(GLPipelineBuilder, TranslationsAreReusedAcrossPipelinesOfOneSignature)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    auto signature = makeSignature(device, drawBanks, drawPushConstantWords);
    // Has the same layout as the first signature but is another object. The expectations below
    // treat it as different, so reuse goes by the signature object and not by its contents.
    auto otherSignature = makeSignature(device, drawBanks, drawPushConstantWords);
    auto vertex = spirvShader(device, KAVO_VERTEX_SHADER, "shifted_triangle.vert.spv");
    auto fragment = spirvShader(device, KAVO_FRAGMENT_SHADER, "tinted_textures.frag.spv");
    // All pipelines use the same two shader objects and differ in signature or cull mode only. The
    // cull mode is fixed-function state, so it must not stop two pipelines from sharing a program.
    auto pipelineFor = [&](const kavo::ref<kavo::shader_signature>& s, kavo_cull_mode cull) {
        auto builder = graphicsBuilder(device);
        kavoSetPipelineShaderSignature(builder.handle(), s.handle());
        kavoAttachShader(builder.handle(), vertex.handle());
        kavoAttachShader(builder.handle(), fragment.handle());
        kavoSetCullMode(builder.handle(), cull);
        auto pipeline = build(builder);
        EXPECT_TRUE(pipeline) << logOf(builder);
        return pipeline;
    };
    auto first = pipelineFor(signature, KAVO_CULL_MODE_NONE);
    auto second = pipelineFor(signature, KAVO_CULL_MODE_BACK);
    const auto third = pipelineFor(otherSignature, KAVO_CULL_MODE_NONE);
    ASSERT_TRUE(first && second && third);
    ASSERT_EQ(stateOf(first)->shaderInstances.size(), 2u);
    ASSERT_EQ(stateOf(second)->shaderInstances.size(), 2u);
    ASSERT_EQ(stateOf(third)->shaderInstances.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Instances are compared by index, which works because pipelineFor always attaches the
        // vertex shader first.
        EXPECT_EQ(stateOf(first)->shaderInstances[i], stateOf(second)->shaderInstances[i]) << i;
        EXPECT_NE(stateOf(first)->shaderInstances[i], stateOf(third)->shaderInstances[i]) << i;
    }
    // Builds of the same instances share one program, deleted with the last pipeline that uses it.
    const GLuint shared = stateOf(first)->program;
    EXPECT_EQ(stateOf(second)->program, shared);
    EXPECT_NE(stateOf(third)->program, shared);
    const auto isProgram = [&](GLuint program) {
        GLboolean answer = GL_FALSE;
        // glIsProgram has to run on the GL thread. No pipeline is activated in this test, which
        // matters here: GL puts off deleting a program that is current, and the answer would still
        // be true.
        EXPECT_TRUE(device.device()->onMainContextBlocking([&] { answer = device.device()->gl().glIsProgram(program); }));
        return answer == GL_TRUE;
    };
    first.reset();
    EXPECT_TRUE(isProgram(shared)) << "the second pipeline still uses it";
    // The pipeline that first linked the program is gone, but the second keeps it alive, so a new
    // build has to find the same one.
    auto again = pipelineFor(signature, KAVO_CULL_MODE_FRONT);
    EXPECT_EQ(stateOf(again)->program, shared);
    second.reset();
    again.reset();
    // The third pipeline still exists, but it has a program of its own and must not keep this one
    // alive.
    EXPECT_FALSE(isProgram(shared));
}

TEST(GLPipelineBuilder, WithoutShadersAPipelineHasNoProgramButItsState)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    // Neither a shader nor a signature is set. Such a build succeeds with an empty log, and the
    // pipeline carries only its fixed-function state and primitive type.
    auto builder = graphicsBuilder(device);
    kavoSetCullMode(builder.handle(), KAVO_CULL_MODE_BACK);
    kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLE_STRIP);
    const auto pipeline = build(builder);
    ASSERT_TRUE(pipeline) << logOf(builder);
    EXPECT_EQ(logOf(builder), "");
    EXPECT_EQ(stateOf(pipeline)->program, 0u);
    ASSERT_TRUE(stateOf(pipeline)->stateData);
    EXPECT_EQ(stateOf(pipeline)->stateData->getPrimitiveType(), KAVO_TRIANGLE_STRIP);
    // -1 because 0 is the expected answer: activation has to make no program current, and a query
    // that did not run must not look like that.
    GLint current = -1;
    GLboolean cull = GL_FALSE;
    ASSERT_TRUE(device.device()->onMainContextBlocking([&] {
        stateOf(pipeline)->activate();
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        cull = glIsEnabled(GL_CULL_FACE);
    }));
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(cull);
}

// --- drawing by hand ----------------------------------------------------------------------------------

// 32 bytes of push constants: the vertex stage's shift at 0, the fragment stage's tint at 16.
struct DrawPushConstants {
    float shift[2];
    // Fills the bytes from 8 to 16. In std140 a vec4 starts at a multiple of 16, so tint could not
    // follow shift directly.
    float unused[2];
    float tint[4];
};

// GLSL is not translated, so the text names GL binding points itself. The corners (-1, -1), (3,
// -1) and (-1, 3) cover the whole viewport and come from gl_VertexID, so no vertex buffer is
// needed. A shift of 1 moves the left edge to x = 0: of the two pixel centres at -0.5 and 0.5,
// only the right one is inside.
const char* const glslShiftedTriangle = R"(#version 430
layout(binding = 1, std140) uniform Placement { vec4 scaleOffset; } placement;
layout(binding = 2, std140) uniform VertexPushConstants { vec2 shift; } pushConstants;
void main()
{
    const vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
    vec2 position = corners[gl_VertexID] * placement.scaleOffset.xy + placement.scaleOffset.zw;
    gl_Position = vec4(position + pushConstants.shift, 0.0, 1.0);
}
)";

// The unused vec4 stands for the 16 bytes of the vertex stage, which puts tint at offset 16 as in
// DrawPushConstants. No texture is read, so the result is the tint alone.
const char* const glslTint = R"(#version 430
layout(binding = 2, std140) uniform FragmentPushConstants { vec4 unused; vec4 tint; } pushConstants;
layout(location = 0) out vec4 colour;
void main() { colour = pushConstants.tint; }
)";

// A 2x1 target drawn by hand with the pipeline: the placement scales the viewport-covering triangle by
// one, and the push constants shift it right by half the viewport, so only the right pixel is covered.
// The textures are base, two texels (200, 100, 0, 255) and (0, 0, 0, 255) of which the point sampler
// gives the first (GL's own linear filter would mix in a quarter of the second), and glow, one texel
// (0, 0, 60, 0); the tint is (0.4, 0.2, 0, 1).
TEST(GLPipelineBuilder, DrawsReadUniformBlocksTexturesAndPushConstantsOfBothStages)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    GLDevice* glDevice = device.device();
    auto signature = makeSignature(device, drawBanks, drawPushConstantWords);

    const rgba8 baseTexels[2] = {{200, 100, 0, 255}, {0, 0, 0, 255}};
    const rgba8 glowTexel = {0, 0, 60, 0};
    auto target = makeTexture(device, KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, 2, nullptr);
    auto base = makeTexture(device, KAVO_TEXTURE_USAGE_SAMPLED, 2, baseTexels);
    auto glow = makeTexture(device, KAVO_TEXTURE_USAGE_SAMPLED, 1, &glowTexel);
    auto targetView = fullView(target);
    // The array holds plain handles, so targetView must be alive when the framebuffer is created.
    kavo_texture_view* colourViews[] = {targetView.handle()};
    auto framebuffer = kavo::adoptHandle<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 2, 1, 1, colourViews, nullptr));
    ASSERT_TRUE(framebuffer);
    kavo_sampler_description samplerDescription{};
    samplerDescription.filter = KAVO_FILTER_MIN_MAG_MIP_POINT;
    samplerDescription.address_u = samplerDescription.address_v = samplerDescription.address_w =
        KAVO_TEXTURE_ADDRESS_MODE_CLAMP;
    samplerDescription.max_lod = 1000.0f;
    auto pointSampler = kavo::adoptHandle<kavo::sampler>(kavoCreateSampler(device.handle(), &samplerDescription));
    // The scale is (1, 1) and the offset (0, 0), in the order of the shader's scaleOffset.
    const float placement[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    auto placementBuffer = makeBuffer(device, KAVO_UNIFORM_BUFFER, placement, sizeof(placement));

    // The array index is the set number. Slots beyond the two in use stay empty and are passed on
    // as such, since activation gets the whole array.
    std::array<kavo::ref<kavo::shader_resource_binding>, GLPipelineState::resourceSlotCount> slots;
    slots[0] = kavo::adoptHandle<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), 0));
    slots[1] = kavo::adoptHandle<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), 1));
    ASSERT_TRUE(slots[0] && slots[1] && pointSampler && placementBuffer);
    // The second argument is the binding within the set: 0 and 1 are the textures and 2 the
    // sampler. Binding 3, the uniform buffer that no shader reads, is left unbound.
    ASSERT_EQ(kavoBindSampledTextureView(slots[0].handle(), 0, fullView(base).handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindSampledTextureView(slots[0].handle(), 1, fullView(glow).handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindSampler(slots[0].handle(), 2, pointSampler.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindUniformBuffer(slots[1].handle(), 0, placementBuffer.handle()), KAVO_SUCCESS);

    DrawPushConstants pushConstants = {{1.0f, 0.0f}, {0.0f, 0.0f}, {0.4f, 0.2f, 0.0f, 1.0f}};

    struct Row {
        const char* name;
        kavo::ref<kavo::shader> vertex;
        kavo::ref<kavo::shader> fragment;
        rgba8 covered;
    };
    // For SPIR-V the numbers are base times tint plus glow: 200 * 0.4 = 80, 100 * 0.2 = 20, 0 + 60
    // = 60 and alpha 255. For GLSL they are the tint scaled to bytes: 0.4 * 255 = 102 and 0.2 *
    // 255 = 51.
    const Row rows[] = {
        {"SPIR-V", spirvShader(device, KAVO_VERTEX_SHADER, "shifted_triangle.vert.spv"),
         spirvShader(device, KAVO_FRAGMENT_SHADER, "tinted_textures.frag.spv"), {80, 20, 60, 255}},
        {"GLSL", glslShader(device, KAVO_VERTEX_SHADER, glslShiftedTriangle),
         glslShader(device, KAVO_FRAGMENT_SHADER, glslTint), {102, 51, 0, 255}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto builder = graphicsBuilder(device);
        kavoSetPipelineShaderSignature(builder.handle(), signature.handle());
        kavoAttachShader(builder.handle(), row.vertex.handle());
        kavoAttachShader(builder.handle(), row.fragment.handle());
        kavoSetRenderTargetFormat(builder.handle(), 0, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
        kavoSetPrimitiveType(builder.handle(), KAVO_TRIANGLES);
        const auto pipeline = build(builder);
        ASSERT_TRUE(pipeline) << logOf(builder);
        GLPipelineState* state = stateOf(pipeline);

        ASSERT_TRUE(glDevice->onMainContextBlocking([&] {
            const KavoGL::GLExtensionFunctions& gl = glDevice->gl();
            framebuffer.as<KavoGL::GLFramebuffer>()->bind(GL_FRAMEBUFFER);
            glViewport(0, 0, 2, 1);
            // Activation turns the scissor test on, so the box must cover both pixels or the draw
            // would be cut off. The clear obeys the scissor test and the colour mask too, and an
            // earlier pipeline may have changed these, so both are opened first.
            glScissor(0, 0, 2, 1);
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            // A core-profile context does not draw without a bound vertex array object, even if
            // the shader reads no attributes.
            GLuint vertexArray = 0;
            gl.glGenVertexArrays(1, &vertexArray);
            gl.glBindVertexArray(vertexArray);
            // The pipeline goes first, then the resources of its sets, then the push constants;
            // all three have to be in place when the draw is issued.
            state->activate();
            state->activateShaderResourceBindings(slots.data(), slots.size());
            state->uploadPushConstants(reinterpret_cast<const uint8_t*>(&pushConstants), sizeof(pushConstants));
            glDrawArrays(GL_TRIANGLES, 0, 3);
            gl.glBindVertexArray(0);
            gl.glDeleteVertexArrays(1, &vertexArray);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glFinish();
        }));
        // Two pixels of four bytes: the left one is bytes 0 to 3, the right one 4 to 7. The left
        // must still be the clear colour, which shows that the vertex stage received its shift.
        // The right may be off by 1, because the driver rounds when it converts to eight bits.
        std::array<uint8_t, 8> pixels{};
        ASSERT_EQ(kavoReadTextureData(target.handle(), 0, 0, 8, 8, pixels.data()), KAVO_SUCCESS);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(pixels[static_cast<size_t>(c)], 0) << "left pixel, component " << c;
            EXPECT_NEAR(pixels[static_cast<size_t>(4 + c)], row.covered[static_cast<size_t>(c)], 1)
                << "right pixel, component " << c;
        }
    }
}

// --- compute ------------------------------------------------------------------------------------------

// The compute shaders copy word i of their push constants to word i of the storage buffer at set 1
// binding 0 (GL binding point 1: set 0 holds another storage buffer, which must stay untouched). The
// layouts say what each word is: f float, i int, u uint, - padding the shader does not write.
struct ComputeRow {
    // The layout must have exactly 32 characters, one per push-constant word, as the test reads it
    // at indices 0 to 31.
    const char* module;
    const char* layout;
};

// Adjacent literals are joined, so the groups only mark vectors and columns. In the second row,
// "fff-" is a three-component column padded to 16 bytes, and the groups add up to 16 + 12 + 4 = 32
// words.
const ComputeRow computeRows[] = {
    {"scalars_and_vectors.comp.spv", "ffff" "ffff" "iiiu" "ffiu" "uuuu" "iiuu" "iiii" "fiuf"},
    {"matrices.comp.spv", "ffffffffffffffff" "fff-fff-fff-" "ffff"},
};

// Gives each word a value that depends on type and index, so a word that lands in the wrong place
// or is converted is noticed. Word 0 as 'f' is -20.25, word 8 as 'i' is -8015, and word 15 as 'u'
// is 0x800F0F0F. No value for a written word is 0, which is what the result buffer starts with.
uint32_t pushConstantWord(char type, uint32_t i)
{
    switch (type) {
    case 'f': {
        // Multiples of 0.25 of this size are exact in a float, so the test can compare bits
        // without a tolerance.
        const float value = static_cast<float>(i) * 1.5f - 20.25f;
        uint32_t bits = 0;
        std::memcpy(&bits, &value, 4);
        return bits;
    }
    case 'i':
        return static_cast<uint32_t>(-static_cast<int32_t>(i * 1001 + 7));
    case 'u':
        return 0x80000000u | (i * 0x00010101u);
    default:
        // Goes into the padding. The shader does not copy these words, so this pattern must not
        // turn up in the result.
        return 0xDEADBEEFu;
    }
}

TEST(GLComputePipelineBuilder, DispatchWritesEveryPushConstantTypeToTheStorageBuffer)
{
    opened_device device;
    ASSERT_TRUE(device.handle());
    GLDevice* glDevice = device.device();
    auto signature = makeSignature(device, {{storageBuffer}, {storageBuffer}}, 32);
    // Without uniform buffers, the push constants take uniform binding point 0, where the uniform buffer
    // of this other signature binds too.
    auto foreignSignature = makeSignature(device, {{uniformBuffer}}, 0);
    // This pattern is none of the expected words, so reading this buffer instead of the push
    // constants makes every word the shader copies wrong. Its 32 words are 128 bytes, the size of
    // the push-constant block.
    const std::vector<uint32_t> noise(32, 0x7F7F7F7Fu);
    auto noiseBuffer = makeBuffer(device, KAVO_UNIFORM_BUFFER, noise.data(), 128);
    auto foreign = kavo::adoptHandle<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(foreignSignature.handle(), 0));
    ASSERT_TRUE(foreign);
    ASSERT_EQ(kavoBindUniformBuffer(foreign.handle(), 0, noiseBuffer.handle()), KAVO_SUCCESS);

    for (const ComputeRow& row : computeRows) {
        SCOPED_TRACE(row.module);
        auto shader = spirvShader(device, KAVO_COMPUTE_SHADER, row.module);
        auto builder = computeBuilder(device);
        kavoSetComputePipelineShaderSignature(builder.handle(), signature.handle());
        kavoAttachComputeShader(builder.handle(), shader.handle());
        const auto pipeline = build(builder);
        ASSERT_TRUE(pipeline) << logOf(builder);
        GLPipelineState* state = stateOf(pipeline);
        EXPECT_EQ(state->kind, GLPipelineState::computeKind);
        // Fixed-function state belongs to graphics pipelines; a compute pipeline has none.
        EXPECT_FALSE(state->stateData);
        EXPECT_EQ(logOf(builder), "");

        // Both buffers start as zeros, and are made anew for each row. A word that is still 0
        // afterwards was not written, which is what the checks want for the decoy and for padding.
        const std::vector<uint32_t> zeros(32, 0);
        auto decoy = makeBuffer(device, KAVO_STORAGE_BUFFER, zeros.data(), 128);
        auto result = makeBuffer(device, KAVO_STORAGE_BUFFER, zeros.data(), 128);
        std::array<kavo::ref<kavo::shader_resource_binding>, GLPipelineState::resourceSlotCount> slots;
        slots[0] = kavo::adoptHandle<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), 0));
        slots[1] = kavo::adoptHandle<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), 1));
        ASSERT_EQ(kavoBindStorageBuffer(slots[0].handle(), 0, decoy.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoBindStorageBuffer(slots[1].handle(), 0, result.handle()), KAVO_SUCCESS);

        std::array<uint32_t, 32> block{};
        for (uint32_t i = 0; i < 32; ++i)
            block[i] = pushConstantWord(row.layout[i], i);
        ASSERT_TRUE(glDevice->onMainContextBlocking([&] {
            state->activate();
            state->activateShaderResourceBindings(slots.data(), slots.size());
            // The only upload. The second activation below has to bring these constants back
            // without another one.
            state->uploadPushConstants(reinterpret_cast<const uint8_t*>(block.data()), sizeof(block));
            // Resources of another signature take the push-constant binding point in between, as they
            // do when another pipeline runs; activating again without an upload must restore it.
            foreign.as<KavoGL::GLShaderResourceBinding>()->activate();
            state->activate();
            state->activateShaderResourceBindings(slots.data(), slots.size());
            glDevice->gl().glDispatchCompute(1, 1, 1);
            // Shader writes to a storage buffer become visible to later buffer reads and copies
            // only after a barrier of this kind; without it kavoReadBufferData could return the
            // old content.
            glDevice->gl().glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        }));

        std::array<uint32_t, 32> words{};
        std::array<uint32_t, 32> decoyWords{};
        ASSERT_EQ(kavoReadBufferData(result.handle(), 0, 128, words.data()), KAVO_SUCCESS);
        ASSERT_EQ(kavoReadBufferData(decoy.handle(), 0, 128, decoyWords.data()), KAVO_SUCCESS);
        for (uint32_t i = 0; i < 32; ++i) {
            // The block holds a pattern in the padding words, but the shader leaves them out, so
            // the buffer must still have its initial 0 there.
            const uint32_t expected = row.layout[i] == '-' ? 0u : block[i];
            EXPECT_EQ(words[i], expected) << "word " << i << " (" << row.layout[i] << ")";
            // Any other value would mean that set 1 binding 0 was mapped to binding point 0, where
            // the buffer of set 0 is bound.
            EXPECT_EQ(decoyWords[i], 0u) << "decoy word " << i;
        }
    }
}

} // namespace
