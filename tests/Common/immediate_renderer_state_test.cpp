// The immediate renderer's state records, state buffers, common state and built-in shader: the records
// against the block layouts that glslang gives the shader, the buffers and the common state against a
// device of recording objects, every shader variant through the offline compiler and spirv-val (from
// SPIRV-Tools, which must be on PATH).
#include "immediate_renderer_shader.hpp"
#include "immediate_renderer_state.hpp"
#include "offline_shader_compiler.hpp"
#include "recording_objects.hpp"
#include "spirv_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using KavoCommon::ExtraRenderingState;
using KavoCommon::ImmediateRendererCommonState;
using KavoCommon::ImmediateRendererVertex;
using KavoCommon::ImmediateShaderCache;
using KavoCommon::ImmediateShaderCompilationParameters;
using KavoCommon::ImmediateStateBuffer;
using KavoCommon::LightingState;
using KavoCommon::LightState;
using KavoCommon::MaterialState;
using KavoCommon::Matrix4F;
using KavoCommon::SkinningState;
using KavoCommon::TransformationState;
using KavoCommon::Vector4F;
using kavo::testing::recording_log;

// --- Recording objects with a memory ------------------------------------------------------------------

// Remembers every range it was pointed at.
class test_binding : public kavo::testing::recording_shader_resource_binding {
public:
    // The buffer is kept as a bare record pointer that serves for identity only and holds no
    // reference. Two ranges are equal when they name the same buffer object, not buffers of equal
    // content.
    struct range {
        kavo::handle_record* buffer;
        uint32_t offset;
        uint32_t size;
        bool operator==(const range& other) const
        {
            return buffer == other.buffer && offset == other.offset && size == other.size;
        }
    };
    using recording_shader_resource_binding::recording_shader_resource_binding;

    kavo_error_code bindUniformBufferRange(int32_t location, const kavo::ref<kavo::buffer>& uniformBuffer,
                                           uint32_t offset, uint32_t size) override
    {
        // The base class writes the call into the log; the push adds what the log's text is
        // awkward for, the exact range. The location is not kept.
        recording_shader_resource_binding::bindUniformBufferRange(location, uniformBuffer, offset, size);
        ranges.push_back({uniformBuffer.record(), offset, size});
        return KAVO_SUCCESS;
    }

    // Oldest first and never cleared, so back() is the range the binding shows now and the size
    // tells how often it was pointed somewhere.
    std::vector<range> ranges;
};

// Hands out test bindings, or none while `refuse` is set.
class test_signature : public kavo::testing::recording_shader_signature {
public:
    using recording_shader_signature::recording_shader_signature;

    kavo_shader_resource_binding* createShaderResourceBinding(uint32_t bank) override
    {
        // The call is logged before the refusal, so a count of these calls includes the attempts
        // that gave nothing.
        record("createShaderResourceBinding", bank);
        if (refuse)
            return nullptr;
        // newObject returns a counted reference, and detach gives that reference to the caller as
        // a plain pointer.
        return kavo::newObject<test_binding>(&log()).detach();
    }

    bool refuse = false;
};

// Keeps a copy of what was uploaded into it.
class test_buffer : public kavo::testing::recording_buffer {
public:
    using recording_buffer::recording_buffer;

    // Each upload replaces the whole copy, so contents has the size of the last upload and not of
    // the buffer. The offset is logged but not applied. The bytes are kept even when log().code
    // makes the call answer with a failure.
    kavo_error_code uploadBufferData(uint32_t offset, uint32_t size, const void* data) override
    {
        recording_buffer::uploadBufferData(offset, size, data);
        const auto* bytes = static_cast<const uint8_t*>(data);
        contents.assign(bytes, bytes + size);
        return log().code;
    }

    std::vector<uint8_t> contents;
};

// Stands in for two separate failures: no signature at all, or a signature that is built but later
// refuses to make bindings.
class test_signature_builder : public kavo::testing::recording_shader_signature_builder {
public:
    test_signature_builder(recording_log* log, bool noSignature, bool refuseBindings)
        : recording_shader_signature_builder(log), noSignature_(noSignature), refuseBindings_(refuseBindings)
    {
    }

    kavo_shader_signature* buildShaderSignature() override
    {
        record("buildShaderSignature");
        if (noSignature_)
            return nullptr;
        auto signature = kavo::newObject<test_signature>(&log());
        // The flag travels with the signature, so the failure appears only when somebody asks it
        // for a binding, after the build itself has succeeded.
        signature.as<test_signature>()->refuse = refuseBindings_;
        return signature.detach();
    }

private:
    bool noSignature_;
    bool refuseBindings_;
};

// The answer is fixed at construction, which lets a layout exist and still refuse its attributes.
class test_vertex_layout : public kavo::testing::recording_vertex_layout {
public:
    test_vertex_layout(recording_log* log, kavo_error_code answer) : recording_vertex_layout(log), answer_(answer) {}

    kavo_error_code addVertexAttributeBindings(uint32_t vertexBufferCount, const uint32_t* vertexStrides,
                                               uint32_t attributeCount,
                                               const kavo_vertex_attribute_description* attributes) override
    {
        recording_vertex_layout::addVertexAttributeBindings(vertexBufferCount, vertexStrides, attributeCount,
                                                            attributes);
        // The arrays belong to the caller, so they are copied for a test to inspect after the
        // call. This happens whatever the answer is.
        strides.assign(vertexStrides, vertexStrides + vertexBufferCount);
        recordedAttributes.assign(attributes, attributes + attributeCount);
        return answer_;
    }

    std::vector<uint32_t> strides;
    std::vector<kavo_vertex_attribute_description> recordedAttributes;

private:
    kavo_error_code answer_;
};

// An offline compiler that fails with a log of its own.
class failing_compiler : public kavo::testing::recording_offline_shader_compiler {
public:
    using recording_offline_shader_compiler::recording_offline_shader_compiler;

    kavo_error_code compileOfflineShader(kavo_shader_language targetLanguage, const char* options) override
    {
        recording_offline_shader_compiler::compileOfflineShader(targetLanguage, options);
        return KAVO_SHADER_COMPILE_FAILED;
    }
    // The length leaves out the terminator, so a caller has to pass a buffer at least one byte
    // larger than this.
    uint32_t getOfflineShaderCompilationLogLength() override { return static_cast<uint32_t>(std::strlen(text)); }
    kavo_error_code getOfflineShaderCompilationLog(uint32_t bufferSize, char* buffer) override
    {
        // The text has 51 characters: a buffer of 51 is refused, as the terminator would not fit,
        // and one of 52 is filled.
        if (bufferSize <= std::strlen(text))
            return KAVO_INVALID_ARGUMENT;
        std::memcpy(buffer, text, std::strlen(text) + 1);
        return KAVO_SUCCESS;
    }

    static constexpr const char* text = "ERROR: 0:12: 'boneMatrices' : undeclared identifier";
};

// What a test_device does wrong.
enum class failure { none, builder, signature, sampler, samplerBinding, vertexLayout, vertexAttributes };
// glslang compiles for real, failing gives a compiler whose compile step fails with a known log,
// and none makes the device answer null.
enum class compiler_kind { glslang, failing, none };

// The fields at the end choose what goes wrong and may be changed in the middle of a test.
// Creation calls are logged before the choice is looked at, so failed attempts can be counted as
// well.
class test_device : public kavo::testing::recording_device {
public:
    using recording_device::recording_device;

    kavo_buffer* createBuffer(const kavo_buffer_description* description, const void* initialData) override
    {
        record("createBuffer", description, initialData);
        // The description is copied before any refusal. The number of descriptions is thus the
        // number of attempts, and a refused buffer leaves an entry too.
        bufferDescriptions.push_back(*description);
        if (refuseBuffers)
            return nullptr;
        return kavo::newObject<test_buffer>(&log()).detach();
    }
    kavo_shader_signature_builder* createShaderSignatureBuilder() override
    {
        record("createShaderSignatureBuilder");
        if (fails == failure::builder)
            return nullptr;
        // The two flags pass on which of the builder's failures is wanted; with any other value of
        // fails both are false and the builder works.
        return kavo::newObject<test_signature_builder>(&log(), fails == failure::signature,
                                                       fails == failure::samplerBinding)
            .detach();
    }
    kavo_sampler* createSampler(const kavo_sampler_description* description) override
    {
        record("createSampler", description);
        // Stored by value, since the pointer is the caller's, and stored even if the sampler is
        // then refused.
        samplerDescription = *description;
        if (fails == failure::sampler)
            return nullptr;
        return kavo::newObject<kavo::testing::recording_sampler>(&log()).detach();
    }
    kavo_vertex_layout* createVertexLayout() override
    {
        record("createVertexLayout");
        if (fails == failure::vertexLayout)
            return nullptr;
        // For this failure the layout itself is created; only its addVertexAttributeBindings
        // answers with an error.
        const kavo_error_code answer = fails == failure::vertexAttributes ? KAVO_INVALID_ARGUMENT : KAVO_SUCCESS;
        return kavo::newObject<test_vertex_layout>(&log(), answer).detach();
    }
    kavo_offline_shader_compiler* createOfflineShaderCompilerForDevice() override
    {
        record("createOfflineShaderCompilerForDevice");
        switch (compilers) {
        case compiler_kind::glslang:
            // The real compiler gets a reference to this test device, so the shaders it makes show
            // up in the same log as createShader calls.
            return KavoCommon::GLSLangOfflineShaderCompiler::createForDevice(selfReference<kavo::device>()).detach();
        case compiler_kind::failing:
            return kavo::newObject<failing_compiler>(&log()).detach();
        case compiler_kind::none:
            break;
        }
        return nullptr;
    }

    bool refuseBuffers = false;
    failure fails = failure::none;
    compiler_kind compilers = compiler_kind::glslang;
    std::vector<kavo_buffer_description> bufferDescriptions;
    std::optional<kavo_sampler_description> samplerDescription;
};

// Counts the calls whose text begins with the prefix. A closing bracket makes the argument exact:
// "createShaderResourceBinding(1)" does not match a call with 10. Leaving the prefix open, as in
// "bindSampler(0, ", accepts any further arguments.
std::size_t countCalls(const recording_log& log, const std::string& prefix)
{
    std::size_t count = 0;
    for (const std::string& call : log.calls)
        count += call.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return count;
}

// --- Fixture ---

class ImmediateRendererState : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so log, device, signature and cache start
    // fresh every time.
    void SetUp() override
    {
        device = kavo::newObject<test_device>(&log);
        signature = kavo::newObject<test_signature>(&log);
    }

    // The fixture holds the interface type, while the tests need the switches of the derived one;
    // SetUp has put exactly that type there.
    test_device& dev() { return *device.as<test_device>(); }
    test_signature& sig() { return *signature.as<test_signature>(); }

    // For states whose binding must succeed. A failure is recorded and the reference is returned
    // all the same, so the caller may then hold an empty one.
    template <typename State> kavo::ref<kavo::shader_resource_binding> bind(ImmediateStateBuffer<State>& buffer)
    {
        kavo::ref<kavo::shader_resource_binding> binding;
        EXPECT_EQ(buffer.currentBinding(binding), KAVO_SUCCESS);
        EXPECT_TRUE(binding);
        return binding;
    }

    // Shininess alone tells these states apart, which gives a test as many distinct states as it
    // has numbers.
    static MaterialState material(float shininess)
    {
        MaterialState state;
        state.shininess = shininess;
        return state;
    }

    // The recording objects are given this log's address. Members are destroyed in reverse order
    // of declaration, so the log has to stay first to outlive the device, the signature and what
    // the cache holds.
    recording_log log;
    kavo::ref<kavo::device> device;
    kavo::ref<kavo::shader_signature> signature;
    ImmediateShaderCache cache;
};

// --- Records --------------------------------------------------------------------------------------------

TEST_F(ImmediateRendererState, RecordsStartAtTheirDefaults)
{
    // Default construction has to give a usable state, because a frame may bind a record that
    // nobody set. Light 0 is white and light 1 black, as in fixed-function OpenGL, so lights at
    // different indexes are checked.
    const LightingState lighting;
    EXPECT_EQ(lighting.ambientLighting, (Vector4F{0.2f, 0.2f, 0.2f, 1}));
    EXPECT_EQ(lighting.enabledLightMask, 1u);
    EXPECT_EQ(lighting.lights[0].diffuseColor, (Vector4F{1, 1, 1, 1}));
    EXPECT_EQ(lighting.lights[0].specularColor, (Vector4F{1, 1, 1, 1}));
    EXPECT_EQ(lighting.lights[1].diffuseColor, (Vector4F{0, 0, 0, 1}));
    EXPECT_EQ(lighting.lights[7].position, (Vector4F{0, 0, 1, 0}));
    // -1 is the cosine of 180 degrees, a cone that takes in all directions.
    EXPECT_EQ(lighting.lights[7].spotCosCutoff, -1.0f);
    EXPECT_EQ(lighting.lights[7].constantAttenuation, 1.0f);
    const ExtraRenderingState extra;
    EXPECT_EQ(extra.userClipPlane, (Vector4F{0, 0, 0, 0}));
    EXPECT_EQ(extra.fogState.mode, 0u);
    EXPECT_EQ(extra.fogState.endDistance, 1.0f);
    EXPECT_EQ(extra.fogState.density, 1.0f);
    const MaterialState material;
    EXPECT_EQ(material.ambient, (Vector4F{0.2f, 0.2f, 0.2f, 1}));
    EXPECT_EQ(material.diffuse, (Vector4F{0.8f, 0.8f, 0.8f, 1}));
    EXPECT_EQ(material.emission, (Vector4F{0, 0, 0, 1}));
    const TransformationState transformation;
    EXPECT_EQ(transformation.inverseModelViewMatrix, Matrix4F::identity());
    const SkinningState skinning;
    // The last of the 128 bones is checked, since initialising only the first would leave the rest
    // without a usable matrix.
    EXPECT_EQ(skinning.boneMatrices[127], Matrix4F::identity());
}

// Two records that must compare and hash alike, or must differ.
template <typename State> struct record_pair {
    // The name becomes the trace of a failed pair. Both functions start from a default record, so
    // a function that does nothing stands for the defaults.
    const char* name;
    std::function<void(State&)> first;
    std::function<void(State&)> second;
    bool equal;
};

// Equality is tried in both directions and must agree with the hash. Equal records must hash alike
// or a lookup would miss them. Different records are allowed to collide in general, so the unequal
// case is a check on these particular pairs and could need another value if the hash changes.
template <typename State> void expectPairs(const std::vector<record_pair<State>>& pairs)
{
    for (const record_pair<State>& p : pairs) {
        SCOPED_TRACE(p.name);
        State a;
        State b;
        p.first(a);
        p.second(b);
        EXPECT_EQ(a == b, p.equal);
        EXPECT_EQ(b == a, p.equal);
        if (p.equal) {
            EXPECT_EQ(KavoCommon::hashOf(a), KavoCommon::hashOf(b));
        } else {
            EXPECT_NE(KavoCommon::hashOf(a), KavoCommon::hashOf(b));
        }
    }
}

TEST_F(ImmediateRendererState, RecordsCompareTheFieldsTheShaderReads)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // All sixteen values differ, so any exchange or transposition changes the matrix. The
    // temporary vector lives until the end of this statement, which is long enough for the call
    // that reads it.
    const Matrix4F m = Matrix4F::fromColumnMajor(
        std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}.data());
    // Generic, so that the same lambda can serve for each record type.
    const auto none = [](auto&) {};
    // Most pairs hold the same numbers in different places, which a hash that merely adds up its
    // fields would confuse. The last two concern floats: -0 equals 0 although its bits differ, so
    // the bits cannot be hashed as they are. A NaN is unequal to itself under ==, yet the record
    // must match, or such a state could never be found again.
    expectPairs<TransformationState>({
        {"the matrices swapped", [&](auto& s) { s.projectionMatrix = m; },
         [&](auto& s) { s.modelViewMatrix = m; }, false},
        {"a matrix transposed", [&](auto& s) { s.modelViewMatrix = m; },
         [&](auto& s) { s.modelViewMatrix = KavoCommon::transpose(m); }, false},
        {"two columns swapped", [&](auto& s) { s.textureMatrix = m; },
         [&](auto& s) {
             s.textureMatrix = m;
             // Exchanges the columns 5 to 8 and 13 to 16 while the values inside each stay in
             // order.
             std::swap(s.textureMatrix.columns[1], s.textureMatrix.columns[3]);
         },
         false},
        {"the same matrices", [&](auto& s) { s.projectionMatrix = m; }, [&](auto& s) { s.projectionMatrix = m; },
         true},
        {"-0 and 0", [](auto& s) { s.modelViewMatrix(0, 3) = -0.0f; }, none, true},
        {"a NaN finds itself again", [&](auto& s) { s.modelViewMatrix(1, 1) = nan; },
         [&](auto& s) { s.modelViewMatrix(1, 1) = nan; }, true},
    });
    // Padding and the tail carry no state, so a stray value there must not create a second
    // element. The light mask and single fields of far lights must count, which catches a
    // comparison that stops early.
    expectPairs<LightingState>({
        {"only the light mask", [](auto& s) { s.enabledLightMask = 3; }, none, false},
        {"the padding", [](auto& s) { s.padding2 = 7; }, none, true},
        {"the tail after the fields", [](auto& s) { s.strideTail[5] = 1; }, none, true},
        {"two lights swapped", [](auto& s) { s.lights[3].linearAttenuation = 1; },
         [](auto& s) { s.lights[4].linearAttenuation = 1; }, false},
        {"a light's spot direction", [](auto& s) { s.lights[7].spotDirection.y = 1; }, none, false},
    });
    expectPairs<ExtraRenderingState>({
        {"only a fog field", [](auto& s) { s.fogState.startDistance = 0.5f; }, none, false},
        {"start and end exchanged",
         [](auto& s) {
             // Both distances are set so that the pair holds the default values the other way
             // round; only the position of a value tells the two records apart.
             s.fogState.startDistance = 1;
             s.fogState.endDistance = 0;
         },
         none, false},
        {"the clip plane", [](auto& s) { s.userClipPlane.w = 1; }, none, false},
    });
    expectPairs<MaterialState>({
        {"diffuse and specular exchanged", none,
         [](auto& s) {
             // The default diffuse colour moves to specular and black takes its place, the same
             // test of position for whole vectors.
             s.diffuse = {0, 0, 0, 1};
             s.specular = {0.8f, 0.8f, 0.8f, 1};
         },
         false},
        {"the shininess", [](auto& s) { s.shininess = 10; }, none, false},
        {"the padding", [](auto& s) { s.padding3 = 9; }, none, true},
    });
    // One matrix at bone 0 against the same matrix at bone 1 shows that the index counts. Bone 127
    // shows that comparison and hash reach the end of the array.
    expectPairs<SkinningState>({
        {"two bones swapped", [&](auto& s) { s.boneMatrices[0] = m; }, [&](auto& s) { s.boneMatrices[1] = m; },
         false},
        {"the same bones", [&](auto& s) { s.boneMatrices[127] = m; }, [&](auto& s) { s.boneMatrices[127] = m; },
         true},
    });
}

// --- Layout against the compiled shader -------------------------------------------------------------------

// What a SPIR-V module says about its types and variables: enough to find every block member's offset,
// every array's stride and every variable's set, binding and location by name.
class spirv_reflection {
public:
    // Walks the binary module directly. After five header words, each instruction starts with a
    // word that holds its length in words in the upper half and its opcode in the lower:
    // 0x0004001E is an OpTypeStruct of four words, namely this one, the result id and two member
    // types.
    explicit spirv_reflection(const std::vector<uint32_t>& words)
    {
        for (std::size_t at = 5; at < words.size();) {
            const uint32_t count = words[at] >> 16;
            const uint32_t opcode = words[at] & 0xFFFF;
            // A length of zero would keep the loop in place for ever, and one past the end would
            // read outside the vector. Either ends the walk with what has been gathered so far.
            if (count == 0 || at + count > words.size())
                break;
            const uint32_t* operands = &words[at + 1];
            switch (opcode) {
            case 5:   // OpName
                names_[operands[0]] = text(operands + 1);
                break;
            case 6:   // OpMemberName
                memberNames_[{operands[0], operands[1]}] = text(operands + 2);
                break;
            case 30:   // OpTypeStruct
                // The first operand is the struct's own id; the member types fill the rest. As
                // count includes the opcode word, the operands end at count - 1.
                structs_[operands[0]].assign(operands + 1, operands + count - 1);
                break;
            case 32:   // OpTypePointer
                // The operands are the result id, the storage class and the type pointed to, so
                // the third one is wanted.
                pointees_[operands[0]] = operands[2];
                break;
            case 59:   // OpVariable
                // Here the type comes first and the variable's id second, the other way round from
                // the type instructions above.
                variableTypes_[operands[1]] = operands[0];
                break;
            case 71:   // OpDecorate
                // A decoration without a value, such as Block, has three words and is stored as 0.
                // The entry still matters: its presence says that the decoration is there.
                if (count > 3)
                    decorations_[{operands[0], operands[1]}] = operands[2];
                else
                    decorations_[{operands[0], operands[1]}] = 0;
                break;
            case 72:   // OpMemberDecorate
                // One operand more than OpDecorate, the member index, so a value is present from
                // five words on. ColMajor has four and is stored as 0.
                memberDecorations_[{operands[0], operands[1], operands[2]}] = count > 4 ? operands[3] : 0;
                break;
            default:
                break;
            }
            at += count;
        }
    }

    // These are the numbers the SPIR-V specification gives the decorations; the binary module
    // holds them instead of the names.
    static constexpr uint32_t offsetDecoration = 35;
    static constexpr uint32_t arrayStrideDecoration = 6;
    static constexpr uint32_t matrixStrideDecoration = 7;
    static constexpr uint32_t colMajorDecoration = 5;
    static constexpr uint32_t locationDecoration = 30;
    static constexpr uint32_t bindingDecoration = 33;
    static constexpr uint32_t setDecoration = 34;

    // A struct used both in a block and elsewhere (as a function parameter) has a laid-out copy and a
    // plain one of the same name: the laid-out one, whose members have offsets, is the one wanted.
    std::optional<uint32_t> structNamed(const std::string& name) const
    {
        // Remembers a struct of that name without offsets as second choice, in case no laid-out
        // copy turns up later in the map.
        std::optional<uint32_t> plain;
        for (const auto& [id, members] : structs_) {
            if (nameOf(id) != name)
                continue;
            // Looking at member 0 is enough, because a struct laid out for a block has an offset
            // on each of its members.
            if (memberDecoration(id, 0, offsetDecoration))
                return id;
            plain = id;
        }
        return plain;
    }
    std::optional<uint32_t> member(uint32_t structId, const std::string& name) const
    {
        const auto found = structs_.find(structId);
        // An unknown struct id fails the loop condition at once and gives nullopt, just as an
        // unknown member name does.
        for (uint32_t i = 0; found != structs_.end() && i < found->second.size(); ++i)
            if (lookup(memberNames_, {structId, i}) == std::optional<std::string>(name))
                return i;
        return std::nullopt;
    }
    // The two at() calls throw for an unknown struct or index, so a wrong call ends the test
    // instead of yielding a made-up type.
    uint32_t memberType(uint32_t structId, uint32_t index) const { return structs_.at(structId).at(index); }
    std::optional<uint32_t> memberDecoration(uint32_t structId, uint32_t index, uint32_t decoration) const
    {
        return lookup(memberDecorations_, {structId, index, decoration});
    }
    std::optional<uint32_t> decoration(uint32_t id, uint32_t decoration) const
    {
        return lookup(decorations_, {id, decoration});
    }
    // A variable named so, or whose type (behind its pointer) is named so.
    std::optional<uint32_t> variableNamed(const std::string& name) const
    {
        // A block declared without an instance name has a variable with no useful name, so it is
        // found through its type: from the variable to its pointer type to the struct. A sampler
        // or a vertex input is found by its own name. The lowest matching id is returned.
        for (const auto& [id, pointerType] : variableTypes_) {
            const auto pointee = pointees_.find(pointerType);
            if (nameOf(id) == name || (pointee != pointees_.end() && nameOf(pointee->second) == name))
                return id;
        }
        return std::nullopt;
    }

private:
    // Returns a copy of the value, or nullopt for a missing key. Unlike operator[] it does not add
    // an entry, so it works on the const maps and keeps "absent" apart from "0".
    template <typename Map>
    static std::optional<typename Map::mapped_type> lookup(const Map& map, const typename Map::key_type& key)
    {
        const auto found = map.find(key);
        if (found == map.end())
            return std::nullopt;
        return found->second;
    }
    // An id without an OpName reads as the empty name.
    std::string nameOf(uint32_t id) const { return lookup(names_, id).value_or(""); }
    // SPIR-V packs four characters into a word, lowest byte first, and ends with a zero byte. The
    // word 0x65646F6D gives "mode", and the next word then holds the terminator. The loop has no
    // other end, so the words must contain that zero.
    static std::string text(const uint32_t* words)
    {
        std::string result;
        for (;; ++words)
            for (int shift = 0; shift < 32; shift += 8) {
                const char c = static_cast<char>((*words >> shift) & 0xFF);
                if (c == '\0')
                    return result;
                result += c;
            }
    }

    std::map<uint32_t, std::string> names_;
    // Keyed by struct id and member index.
    std::map<std::pair<uint32_t, uint32_t>, std::string> memberNames_;
    std::map<uint32_t, std::vector<uint32_t>> structs_;
    // Pointer type to the type it points to, which is the middle step of the search in
    // variableNamed.
    std::map<uint32_t, uint32_t> pointees_;
    std::map<uint32_t, uint32_t> variableTypes_;
    // Keyed by target id and decoration number; the map for members puts the member index in
    // between.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> decorations_;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> memberDecorations_;
};

using compiler_ref = kavo::ref<kavo::offline_shader_compiler>;

// The module is filled only when code is KAVO_SUCCESS, whereas the log is fetched either way.
struct compiled {
    kavo_error_code code;
    std::string log;
    std::vector<uint32_t> module;
};

compiled compileVariant(const ImmediateShaderCompilationParameters& parameters, kavo_shader_stage stage)
{
    // One compiler serves all calls, so each call sets its source first and copies log and module
    // out before the next call can replace them.
    static const compiler_ref compiler = KavoCommon::GLSLangOfflineShaderCompiler::create();
    compiled result{KAVO_FAILED, {}, {}};
    const std::string source = KavoCommon::immediateShaderSource(parameters, stage);
    result.code = compiler->setOfflineShaderCompilerSource(KAVO_SHADER_LANGUAGE_VULKAN_GLSL, stage, source.c_str(),
                                                           static_cast<int32_t>(source.size()));
    // A refused source leaves its own error code in place and skips the compilation.
    if (result.code == KAVO_SUCCESS)
        result.code = compiler->compileOfflineShader(KAVO_SHADER_LANGUAGE_SPIRV, "");
    const uint32_t logLength = compiler->getOfflineShaderCompilationLogLength();
    // Filled with zeros and one byte longer than the log, so the text assigned from it below ends
    // properly even if the compiler writes nothing.
    std::vector<char> log(logLength + 1, '\0');
    compiler->getOfflineShaderCompilationLog(logLength + 1, log.data());
    result.log = log.data();
    if (result.code == KAVO_SUCCESS) {
        // The length comes in bytes and is turned into words here, then back into bytes for the
        // copy.
        result.module.resize(compiler->getOfflineShaderCompilationResultLength() / 4);
        compiler->getOfflineShaderCompilationResult(static_cast<uint32_t>(result.module.size() * 4),
                                                    result.module.data());
    }
    return result;
}

// The lighting part is added only when lighting is on. The text serves as the trace that names the
// failing variant.
std::string describe(const ImmediateShaderCompilationParameters& p, kavo_shader_stage stage)
{
    return std::string(stage == KAVO_VERTEX_SHADER ? "vertex" : "fragment") + (p.flatShading ? " flat" : "") +
           (p.texturingEnabled ? " textured" : "") + (p.skinningEnabled ? " skinned" : "") +
           (p.lightingEnabled ? " lit by model " + std::to_string(p.lightingModel) : "");
}

TEST_F(ImmediateRendererState, EveryShaderVariantCompilesToValidSpirv)
{
    // The low three bits are the switches and the quotient by 8 is the lighting choice. Variant 21
    // is 16 + 4 + 1: flat, skinned, and 21 / 8 = 2, which means lighting model 1. The 40 variants
    // in two stages give 80 modules.
    for (int variant = 0; variant < 8 * 5; ++variant) {
        ImmediateShaderCompilationParameters parameters;
        parameters.flatShading = (variant & 1) != 0;
        parameters.texturingEnabled = (variant & 2) != 0;
        parameters.skinningEnabled = (variant & 4) != 0;
        const int lighting = variant / 8;   // 0: off; else the lighting model + 1, up to the unknown model 3
        parameters.lightingEnabled = lighting != 0;
        parameters.lightingModel = lighting == 0 ? 0 : static_cast<uint32_t>(lighting - 1);
        for (kavo_shader_stage stage : {KAVO_VERTEX_SHADER, KAVO_FRAGMENT_SHADER}) {
            SCOPED_TRACE(describe(parameters, stage));
            const compiled result = compileVariant(parameters, stage);
            // This stops the whole test, since an empty module would only add a second, misleading
            // complaint from spirv-val.
            ASSERT_EQ(result.code, KAVO_SUCCESS) << result.log;
            const auto [status, messages] = KavoTest::runTool("spirv-val --target-env vulkan1.0", result.module);
            EXPECT_EQ(status, 0) << "spirv-val (is spirv-tools installed?): " << messages;
        }
    }
}

TEST_F(ImmediateRendererState, ShaderWithoutAStageStopsWithItsMessage)
{
    // A geometry stage gets neither of the two stage macros, so the shader's own #error has to end
    // the compilation. The message is searched for inside the log because the compiler adds text
    // around it.
    const compiled result = compileVariant({}, KAVO_GEOMETRY_SHADER);
    EXPECT_NE(result.code, KAVO_SUCCESS);
    EXPECT_NE(result.log.find("'#error' : BUILD_VERTEX_SHADER or BUILD_FRAGMENT_SHADER must be defined"),
              std::string::npos)
        << result.log;
}

TEST_F(ImmediateRendererState, RecordsHaveTheLayoutOfTheShaderBlocks)
{
    // All features are on so that each block is declared in at least one stage. The lighting model
    // stays at its default, and the array checks below need it to put LightingStateBlock into the
    // vertex stage.
    ImmediateShaderCompilationParameters everything;
    everything.lightingEnabled = true;
    everything.skinningEnabled = true;
    everything.texturingEnabled = true;
    const compiled vertex = compileVariant(everything, KAVO_VERTEX_SHADER);
    const compiled fragment = compileVariant(everything, KAVO_FRAGMENT_SHADER);
    ASSERT_EQ(vertex.code, KAVO_SUCCESS) << vertex.log;
    ASSERT_EQ(fragment.code, KAVO_SUCCESS) << fragment.log;
    const spirv_reflection vertexModule(vertex.module);
    const spirv_reflection fragmentModule(fragment.module);

    struct member_case {
        const char* type;
        const char* member;
        std::size_t offset;
    };
// Builds a whole table row. The shader's type name is given separately because blocks carry the
// suffix "Block" and the C++ records do not.
#define KAVO_MEMBER(block, Record, field) {block, #field, offsetof(Record, field)}
    const member_case members[] = {
        KAVO_MEMBER("LightState", LightState, ambientColor),
        KAVO_MEMBER("LightState", LightState, diffuseColor),
        KAVO_MEMBER("LightState", LightState, specularColor),
        KAVO_MEMBER("LightState", LightState, position),
        KAVO_MEMBER("LightState", LightState, spotDirection),
        KAVO_MEMBER("LightState", LightState, spotCosCutoff),
        KAVO_MEMBER("LightState", LightState, spotExponent),
        KAVO_MEMBER("LightState", LightState, constantAttenuation),
        KAVO_MEMBER("LightState", LightState, linearAttenuation),
        KAVO_MEMBER("LightState", LightState, quadraticAttenuation),
        KAVO_MEMBER("LightingStateBlock", LightingState, ambientLighting),
        KAVO_MEMBER("LightingStateBlock", LightingState, enabledLightMask),
        KAVO_MEMBER("LightingStateBlock", LightingState, padding1),
        KAVO_MEMBER("LightingStateBlock", LightingState, padding2),
        KAVO_MEMBER("LightingStateBlock", LightingState, padding3),
        KAVO_MEMBER("LightingStateBlock", LightingState, lights),
        KAVO_MEMBER("FogState", KavoCommon::FogState, mode),
        KAVO_MEMBER("FogState", KavoCommon::FogState, startDistance),
        KAVO_MEMBER("FogState", KavoCommon::FogState, endDistance),
        KAVO_MEMBER("FogState", KavoCommon::FogState, density),
        KAVO_MEMBER("FogState", KavoCommon::FogState, color),
        KAVO_MEMBER("ExtraRenderingStateBlock", ExtraRenderingState, userClipPlane),
        KAVO_MEMBER("ExtraRenderingStateBlock", ExtraRenderingState, fogState),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, emission),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, ambient),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, diffuse),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, specular),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, shininess),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, padding1),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, padding2),
        KAVO_MEMBER("MaterialStateBlock", MaterialState, padding3),
        KAVO_MEMBER("TransformationStateBlock", TransformationState, projectionMatrix),
        KAVO_MEMBER("TransformationStateBlock", TransformationState, modelViewMatrix),
        KAVO_MEMBER("TransformationStateBlock", TransformationState, inverseModelViewMatrix),
        KAVO_MEMBER("TransformationStateBlock", TransformationState, textureMatrix),
        KAVO_MEMBER("SkinningStateBlock", SkinningState, boneMatrices),
    };
#undef KAVO_MEMBER
    // Collects the types met in either stage. Without it a misspelt type name would be skipped in
    // both modules and never be noticed.
    std::set<std::string> typesSeen;
    for (const spirv_reflection* module : {&vertexModule, &fragmentModule}) {
        for (const member_case& c : members) {
            SCOPED_TRACE(std::string(module == &vertexModule ? "vertex " : "fragment ") + c.type + "." + c.member);
            const std::optional<uint32_t> type = module->structNamed(c.type);
            // A type may be absent from one stage, but a type that is present must have the
            // member.
            if (!type)
                continue;   // not declared in this stage
            typesSeen.insert(c.type);
            const std::optional<uint32_t> index = module->member(*type, c.member);
            ASSERT_TRUE(index);
            // Both sides are optionals, so a member without an offset decoration fails instead of
            // passing as offset 0.
            EXPECT_EQ(module->memberDecoration(*type, *index, spirv_reflection::offsetDecoration),
                      std::optional<uint32_t>(static_cast<uint32_t>(c.offset)));
        }
    }
    // Completes the skip above: each type in the table must have been found at least once.
    for (const member_case& c : members)
        EXPECT_EQ(typesSeen.count(c.type), 1u) << c.type << " is in neither stage";

    // Array strides and matrix layout of the arrays and matrices.
    struct array_case {
        const char* type;
        const char* member;
        uint32_t stride;
    };
    // sizeof is the distance between C++ array elements, so it has to equal the stride the shader
    // uses. With any difference, element 0 would still be read correctly and the later ones would
    // not.
    const array_case arrays[] = {
        {"LightingStateBlock", "lights", sizeof(LightState)},
        {"SkinningStateBlock", "boneMatrices", sizeof(Matrix4F)},
    };
    for (const array_case& c : arrays) {
        SCOPED_TRACE(std::string(c.type) + "." + c.member);
        const std::optional<uint32_t> type = vertexModule.structNamed(c.type);
        ASSERT_TRUE(type);
        const std::optional<uint32_t> index = vertexModule.member(*type, c.member);
        ASSERT_TRUE(index);
        // The stride is looked up on the member's array type, since the struct member itself does
        // not carry it.
        EXPECT_EQ(vertexModule.decoration(vertexModule.memberType(*type, *index),
                                          spirv_reflection::arrayStrideDecoration),
                  std::optional<uint32_t>(c.stride));
    }
    for (const auto& [type, member] : std::vector<std::pair<const char*, const char*>>{
             {"TransformationStateBlock", "projectionMatrix"},
             {"TransformationStateBlock", "textureMatrix"},
             {"SkinningStateBlock", "boneMatrices"}}) {
        SCOPED_TRACE(std::string(type) + "." + member);
        // value() throws if the block is missing, which googletest reports as a failure of this
        // test.
        const uint32_t block = vertexModule.structNamed(type).value();
        const uint32_t index = vertexModule.member(block, member).value();
        // A column is four floats of 4 bytes, hence 16.
        EXPECT_EQ(vertexModule.memberDecoration(block, index, spirv_reflection::matrixStrideDecoration),
                  std::optional<uint32_t>(16));
        // Only the presence is tested, as the stored value is 0 for a decoration without operand.
        EXPECT_TRUE(vertexModule.memberDecoration(block, index, spirv_reflection::colMajorDecoration));
    }
}

TEST_F(ImmediateRendererState, ShaderInterfaceMatchesTheSignatureAndTheVertexLayout)
{
    ImmediateShaderCompilationParameters everything;
    everything.lightingEnabled = true;
    everything.skinningEnabled = true;
    everything.texturingEnabled = true;
    const compiled vertex = compileVariant(everything, KAVO_VERTEX_SHADER);
    const compiled fragment = compileVariant(everything, KAVO_FRAGMENT_SHADER);
    ASSERT_EQ(vertex.code, KAVO_SUCCESS) << vertex.log;
    ASSERT_EQ(fragment.code, KAVO_SUCCESS) << fragment.log;
    const spirv_reflection vertexModule(vertex.module);
    const spirv_reflection fragmentModule(fragment.module);

    // Resources: descriptor set = the bank of the common signature, binding 0.
    struct resource_case {
        const spirv_reflection* module;
        const char* name;
        uint32_t set;
    };
    // A set number here must match the position of the bank in the common signature, where
    // CommonStateIsBuiltOnce expects seven banks: the sampler's is 0, the five state records lie
    // between, and the texture's is 6. Each bank has a single element, so the binding is 0
    // throughout.
    const resource_case resources[] = {
        {&vertexModule, "LightingStateBlock", LightingState::bindingBank},
        {&vertexModule, "ExtraRenderingStateBlock", ExtraRenderingState::bindingBank},
        {&vertexModule, "MaterialStateBlock", MaterialState::bindingBank},
        {&vertexModule, "TransformationStateBlock", TransformationState::bindingBank},
        {&vertexModule, "SkinningStateBlock", SkinningState::bindingBank},
        {&fragmentModule, "ExtraRenderingStateBlock", ExtraRenderingState::bindingBank},
        {&fragmentModule, "Sampler0", 0},
        {&fragmentModule, "Texture0", 6},
    };
    for (const resource_case& c : resources) {
        SCOPED_TRACE(c.name);
        // Blocks are found through their type's name, Sampler0 and Texture0 through the
        // variable's.
        const std::optional<uint32_t> variable = c.module->variableNamed(c.name);
        ASSERT_TRUE(variable);
        EXPECT_EQ(c.module->decoration(*variable, spirv_reflection::setDecoration), std::optional<uint32_t>(c.set));
        EXPECT_EQ(c.module->decoration(*variable, spirv_reflection::bindingDecoration), std::optional<uint32_t>(0));
    }

    // Vertex inputs at the locations of the common vertex layout (found by the field's offset), the
    // bones at 5 and 6.
    const auto layoutLocation = [](std::size_t offset) -> std::optional<uint32_t> {
        // Searches by offset so that the test does not repeat the layout's numbers. The position
        // lies at byte 20 of a vertex and has binding 0, so inPosition must be at location 0. An
        // offset without an attribute gives nullopt.
        for (const kavo_vertex_attribute_description& attribute : KavoCommon::immediateVertexAttributes)
            if (attribute.offset == offset)
                return attribute.binding;
        return std::nullopt;
    };
    // The bone inputs have fixed numbers because the common layout has only four attributes, none
    // of them for bones.
    const std::pair<const char*, std::optional<uint32_t>> inputs[] = {
        {"inPosition", layoutLocation(offsetof(ImmediateRendererVertex, position))},
        {"inColor", layoutLocation(offsetof(ImmediateRendererVertex, color))},
        {"inNormal", layoutLocation(offsetof(ImmediateRendererVertex, normal))},
        {"inTexcoord", layoutLocation(offsetof(ImmediateRendererVertex, texcoord))},
        {"inBoneIndices", 5},
        {"inBoneWeights", 6},
    };
    for (const auto& [name, location] : inputs) {
        SCOPED_TRACE(name);
        const std::optional<uint32_t> variable = vertexModule.variableNamed(name);
        ASSERT_TRUE(variable);
        // Checked before the comparison, because a missing attribute and a missing decoration
        // would both be nullopt and would compare equal.
        ASSERT_TRUE(location);
        EXPECT_EQ(vertexModule.decoration(*variable, spirv_reflection::locationDecoration), location);
    }

    // Each vertex output meets the fragment input of the same role.
    const std::pair<const char*, const char*> varyings[] = {
        {"outColor", "inColor"}, {"outTexcoord", "inTexcoord"}, {"outPosition", "inPosition"}, {"outNormal", "inNormal"}};
    for (const auto& [output, input] : varyings) {
        SCOPED_TRACE(output);
        const std::optional<uint32_t> out = vertexModule.variableNamed(output);
        const std::optional<uint32_t> in = fragmentModule.variableNamed(input);
        ASSERT_TRUE(out && in);
        const std::optional<uint32_t> location = vertexModule.decoration(*out, spirv_reflection::locationDecoration);
        // Rules out that both locations are missing, which the equality below would accept.
        EXPECT_TRUE(location);
        EXPECT_EQ(location, fragmentModule.decoration(*in, spirv_reflection::locationDecoration));
    }
}

TEST_F(ImmediateRendererState, PreambleSelectsTheVariant)
{
    // The braces in the table give flat shading, texturing, skinning, lighting and the lighting
    // model, in that order.
    struct Case {
        ImmediateShaderCompilationParameters parameters;
        kavo_shader_stage stage;
        const char* preamble;
    };
    // Edge cases among these: a compute stage gets only the version line, model 1 with lighting
    // off adds nothing, and the unknown model 3 turns lighting on without choosing a model. The
    // comparison is on the full text, so the order of the defines is fixed too.
    const Case cases[] = {
        {{}, KAVO_VERTEX_SHADER, "#version 450\n#define BUILD_VERTEX_SHADER\n"},
        {{}, KAVO_FRAGMENT_SHADER, "#version 450\n#define BUILD_FRAGMENT_SHADER\n"},
        {{}, KAVO_COMPUTE_SHADER, "#version 450\n"},
        {{true, true, true, false, 0}, KAVO_FRAGMENT_SHADER,
         "#version 450\n#define BUILD_FRAGMENT_SHADER\n#define FLAT_SHADING\n#define TEXTURING_ENABLED\n"
         "#define SKINNING_ENABLED\n"},
        {{false, false, false, false, 1}, KAVO_VERTEX_SHADER, "#version 450\n#define BUILD_VERTEX_SHADER\n"},
        {{false, false, false, true, 0}, KAVO_VERTEX_SHADER,
         "#version 450\n#define BUILD_VERTEX_SHADER\n#define LIGHTING_ENABLED\n#define PER_VERTEX_LIGHTING\n"},
        {{false, false, false, true, 1}, KAVO_VERTEX_SHADER,
         "#version 450\n#define BUILD_VERTEX_SHADER\n#define LIGHTING_ENABLED\n#define PER_FRAGMENT_LIGHTING\n"},
        {{false, true, false, true, 2}, KAVO_VERTEX_SHADER,
         "#version 450\n#define BUILD_VERTEX_SHADER\n#define TEXTURING_ENABLED\n#define LIGHTING_ENABLED\n"
         "#define PBR_METALLIC_ROUGHNESS\n"},
        {{false, false, false, true, 3}, KAVO_VERTEX_SHADER,
         "#version 450\n#define BUILD_VERTEX_SHADER\n#define LIGHTING_ENABLED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.parameters, c.stage));
        EXPECT_EQ(c.parameters.buildPreamble(c.stage), c.preamble);
    }
    const std::string source = KavoCommon::immediateShaderSource({}, KAVO_VERTEX_SHADER);
    // rfind with position 0 looks only at the start, so this tests a prefix. The #line directive
    // sets the numbering of what follows, so line numbers in compiler messages do not shift with
    // the number of defines.
    EXPECT_EQ(source.rfind("#version 450\n#define BUILD_VERTEX_SHADER\n\n#line 3\n", 0), 0u);
}

// --- State buffers ---------------------------------------------------------------------------------------

// One frame that never leaves the defaults: one element per kind in a buffer of 32.
template <typename State>
void expectDefaultFrame(test_device& device, const kavo::ref<kavo::shader_signature>& signature,
                        kavo_heap_type heap)
{
    SCOPED_TRACE(std::to_string(State::bindingBank));
    // The buffer takes the address of the signature reference and asks that signature for its
    // bindings.
    ImmediateStateBuffer<State> buffer(&signature);
    buffer.reset();
    kavo::ref<kavo::shader_resource_binding> binding;
    // The binding is requested before any buffer exists. That request turns the default state into
    // an element; the upload afterwards makes the buffer and points the binding at it.
    ASSERT_EQ(buffer.currentBinding(binding), KAVO_SUCCESS);
    // The device is shared by five calls of this helper, so older descriptions are dropped to make
    // the count of 1 hold for this buffer.
    device.bufferDescriptions.clear();
    ASSERT_EQ(buffer.upload(device), KAVO_SUCCESS);
    ASSERT_EQ(device.bufferDescriptions.size(), 1u);
    const kavo_buffer_description& d = device.bufferDescriptions[0];
    // Room for 32 elements is made although only one is used, which lets later frames grow up to
    // that without a new buffer.
    EXPECT_EQ(d.size, 32 * State::stride);
    EXPECT_EQ(d.heap_type, heap);
    EXPECT_EQ(d.usage_modes, static_cast<kavo_buffer_usage_mask>(KAVO_UNIFORM_BUFFER));
    EXPECT_EQ(d.main_usage_mode, static_cast<kavo_buffer_usage_mask>(KAVO_UNIFORM_BUFFER));
    EXPECT_EQ(d.mapping_flags, static_cast<kavo_mapping_flags>(KAVO_MAP_DYNAMIC_STORAGE_BIT));
    EXPECT_EQ(d.stride, State::stride);
    EXPECT_EQ(buffer.stateCount(), 1u);
    EXPECT_EQ(buffer.capacity(), 32u);
    // One element, exactly one stride of the default record.
    const test_buffer& uploaded = *buffer.buffer().template as<test_buffer>();
    // Only the elements in use are sent, not the full capacity.
    ASSERT_EQ(uploaded.contents.size(), State::stride);
    const State defaults;
    // Compares raw bytes, so unlike operator== it also covers the padding and the tail: nothing
    // but default values may reach the GPU.
    EXPECT_EQ(std::memcmp(uploaded.contents.data(), &defaults, sizeof(State)), 0);
    // Exactly one entry: the binding was pointed once, by the upload, at element 0 with the size
    // of one stride.
    EXPECT_EQ(binding.template as<test_binding>()->ranges,
              (std::vector<test_binding::range>{{buffer.buffer().record(), 0, State::stride}}));
}

TEST_F(ImmediateRendererState, DefaultFrameUploadsOneElementOfEachKind)
{
    // The sizes follow from 32 elements: 32 KiB means a stride of 1 KiB, and 8 KiB one of 256
    // bytes. The skinning record has 128 matrices of 64 bytes, so 8 KiB a piece and 256 KiB in
    // all, and is the one kind expected in device-local memory.
    expectDefaultFrame<LightingState>(dev(), signature, KAVO_HEAP_HOST_TO_DEVICE);          // 32 KiB
    expectDefaultFrame<ExtraRenderingState>(dev(), signature, KAVO_HEAP_HOST_TO_DEVICE);    // 8 KiB
    expectDefaultFrame<MaterialState>(dev(), signature, KAVO_HEAP_HOST_TO_DEVICE);
    expectDefaultFrame<TransformationState>(dev(), signature, KAVO_HEAP_HOST_TO_DEVICE);
    expectDefaultFrame<SkinningState>(dev(), signature, KAVO_HEAP_DEVICE_LOCAL);            // 256 KiB
    // One binding per kind, checked for the first and the last of the five banks.
    EXPECT_EQ(countCalls(log, "createShaderResourceBinding(1)"), 1u);
    EXPECT_EQ(countCalls(log, "createShaderResourceBinding(5)"), 1u);
}

TEST_F(ImmediateRendererState, EqualStatesShareOneElement)
{
    ImmediateStateBuffer<MaterialState> buffer(&signature);
    buffer.reset();
    // Setting a state only marks the buffer dirty; the element is chosen when a binding is asked
    // for. The two states used here therefore become elements 0 and 1 in the order in which they
    // are bound.
    buffer.set(material(1));
    const auto first = bind(buffer);
    buffer.set(material(2));
    const auto second = bind(buffer);
    buffer.set(material(1));
    // Going back to a known state still counts as a change from the current one. The search for an
    // equal element happens at the next bind, which finds element 0.
    EXPECT_TRUE(buffer.isDirty());
    EXPECT_EQ(bind(buffer), first);
    EXPECT_EQ(buffer.currentIndex(), 0u);
    // currentState gives direct access, and the buffer does not see the write. Without markDirty
    // the next bind would still return the binding of the old value.
    buffer.currentState().shininess = 2;   // edited in place, then marked
    buffer.markDirty();
    EXPECT_EQ(bind(buffer), second);
    // Compared with the current state, so setting an equal value costs no new search.
    buffer.set(material(2));   // no change: stays clean
    EXPECT_FALSE(buffer.isDirty());
    EXPECT_NE(first, second);
    EXPECT_EQ(buffer.stateCount(), 2u);

    ASSERT_EQ(buffer.upload(dev()), KAVO_SUCCESS);
    const test_buffer& uploaded = *buffer.buffer().as<test_buffer>();
    ASSERT_EQ(uploaded.contents.size(), 2 * MaterialState::stride);
    const MaterialState two = material(2);
    // Elements lie in the order of first use, one stride apart, so shininess 2 starts at the
    // second stride.
    EXPECT_EQ(std::memcmp(uploaded.contents.data() + MaterialState::stride, &two, sizeof(MaterialState)), 0);

    // The next frame reuses the bindings in order of first use.
    buffer.reset();
    // A reset forgets the states but keeps the bindings. The new state takes index 0 and with it
    // the first binding, and the total of bindings made stays at 2.
    buffer.set(material(7));
    EXPECT_EQ(bind(buffer), first);
    EXPECT_EQ(countCalls(log, "createShaderResourceBinding(3)"), 2u);
}

TEST_F(ImmediateRendererState, The33rdStateGrowsTheBufferAndRepointsEveryBinding)
{
    ImmediateStateBuffer<MaterialState> buffer(&signature);
    std::vector<kavo::ref<kavo::shader_resource_binding>> bindings;
    buffer.reset();
    // Fills the initial capacity exactly. The bindings are kept to see whether the next frame
    // hands out the same objects.
    for (int i = 0; i < 32; ++i) {
        buffer.set(material(static_cast<float>(i)));
        bindings.push_back(bind(buffer));
    }
    ASSERT_EQ(buffer.upload(dev()), KAVO_SUCCESS);
    kavo::handle_record* first = buffer.buffer().record();

    buffer.reset();
    for (int i = 0; i < 33; ++i) {
        // The values 100 to 132 differ from those of the first frame, so the reuse of bindings can
        // only come from the index and not from an equal state.
        buffer.set(material(static_cast<float>(100 + i)));
        const auto binding = bind(buffer);
        if (i < 32) {
            EXPECT_EQ(binding, bindings[static_cast<std::size_t>(i)]);
        } else {
            bindings.push_back(binding);
        }
    }
    // Made while the buffer holds only 32: shows nothing until the upload.
    EXPECT_TRUE(bindings[32].as<test_binding>()->ranges.empty());

    ASSERT_EQ(buffer.upload(dev()), KAVO_SUCCESS);
    EXPECT_EQ(buffer.capacity(), 64u);
    ASSERT_EQ(dev().bufferDescriptions.size(), 2u);
    // The capacity doubles from 32 to 64 for the one element too many.
    EXPECT_EQ(dev().bufferDescriptions[1].size, 64 * MaterialState::stride);
    kavo::handle_record* grown = buffer.buffer().record();
    EXPECT_NE(grown, first);
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        SCOPED_TRACE("binding " + std::to_string(i));
        // The first 32 bindings have an older range in front that names the old buffer, so back()
        // is the one to look at. Had the upload pointed only the new binding, the others would
        // still show the buffer that was replaced.
        const auto& ranges = bindings[i].as<test_binding>()->ranges;
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.back(), (test_binding::range{grown, static_cast<uint32_t>(i * MaterialState::stride),
                                                      MaterialState::stride}));
    }
    // 32 bindings from the first frame and one for the 33rd state.
    EXPECT_EQ(countCalls(log, "createShaderResourceBinding(3)"), 33u);
    EXPECT_EQ(buffer.buffer().as<test_buffer>()->contents.size(), 33 * MaterialState::stride);
}

TEST_F(ImmediateRendererState, ABindingThatCannotBeMadeIsReportedNotFatal)
{
    ImmediateStateBuffer<TransformationState> buffer(&signature);
    buffer.reset();
    // From here the signature returns null for each binding, while the buffer object itself is in
    // order.
    sig().refuse = true;
    kavo::ref<kavo::shader_resource_binding> binding;
    ::testing::internal::CaptureStderr();
    // Despite the words of the message the process goes on: the caller gets an error code and an
    // empty reference.
    EXPECT_EQ(buffer.currentBinding(binding), KAVO_ALLOCATION_FAILED);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Fatal error: failed to allocate a required shader resource binding\n");
    EXPECT_FALSE(binding);
    // A failed attempt adds no element and leaves the buffer dirty. If it were marked clean, the
    // next call would take the state for resolved and have no binding to return.
    EXPECT_EQ(buffer.stateCount(), 0u);
    EXPECT_TRUE(buffer.isDirty());

    // The state did not take an element, so a later success puts it first.
    sig().refuse = false;
    binding = bind(buffer);
    EXPECT_EQ(buffer.stateCount(), 1u);
    EXPECT_EQ(buffer.currentIndex(), 0u);

    // Without a signature there is nothing to make bindings from either.
    ImmediateStateBuffer<TransformationState> orphan(nullptr);
    // A null signature pointer takes the same path as a refused binding, with the same code and
    // some message on stderr.
    orphan.reset();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(orphan.currentBinding(binding), KAVO_ALLOCATION_FAILED);
    EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
}

TEST_F(ImmediateRendererState, UploadFailuresAreAnswered)
{
    ImmediateStateBuffer<ExtraRenderingState> buffer(&signature);
    buffer.reset();
    const auto binding = bind(buffer);
    dev().refuseBuffers = true;
    EXPECT_EQ(buffer.upload(dev()), KAVO_ALLOCATION_FAILED);
    EXPECT_FALSE(buffer.buffer());
    // The capacity stays at 32 though no buffer exists, so the capacity alone does not tell
    // whether there is a buffer.
    EXPECT_EQ(buffer.capacity(), 32u);

    // The next upload makes the buffer again and binds the binding then.
    dev().refuseBuffers = false;
    log.code = KAVO_INVALID_ARGUMENT;   // what the buffer's upload answers
    // The buffer is created and the binding pointed at it even though sending the data fails. The
    // caller must upload again before the contents can be used.
    EXPECT_EQ(buffer.upload(dev()), KAVO_INVALID_ARGUMENT);
    ASSERT_TRUE(buffer.buffer());
    EXPECT_EQ(binding.as<test_binding>()->ranges.size(), 1u);
    log.code = KAVO_SUCCESS;
    EXPECT_EQ(buffer.upload(dev()), KAVO_SUCCESS);
    // One description is from the refused attempt and one from the buffer that was made. The last
    // upload sends its data into the existing buffer.
    EXPECT_EQ(dev().bufferDescriptions.size(), 2u);   // the buffer fits: not made again
}

TEST_F(ImmediateRendererState, AFailedBufferNeverLeavesBindingsPastItsEnd)
{
    ImmediateStateBuffer<MaterialState> buffer(&signature);
    std::vector<kavo::ref<kavo::shader_resource_binding>> bindings;
    buffer.reset();
    // 40 states need more than 32 elements, so the upload asks for 64, and that request is the one
    // refused.
    for (int i = 0; i < 40; ++i) {
        buffer.set(material(static_cast<float>(i)));
        bindings.push_back(bind(buffer));
    }
    dev().refuseBuffers = true;
    EXPECT_EQ(buffer.upload(dev()), KAVO_ALLOCATION_FAILED);

    // A smaller frame: the new buffer still has an element for each of the 40 bindings.
    dev().refuseBuffers = false;
    buffer.reset();
    bind(buffer);
    ASSERT_EQ(buffer.upload(dev()), KAVO_SUCCESS);
    // One state would fit into 32 elements, but the bindings from the larger frame still exist,
    // and the upload points them too. Numbers 32 to 39 would then start beyond the end, so the
    // capacity stays at 64.
    EXPECT_EQ(buffer.capacity(), 64u);
    // Binding 39 is the last one made. Its offset of 39 strides leaves it inside the 64.
    EXPECT_EQ(bindings[39].as<test_binding>()->ranges.back().offset, 39 * MaterialState::stride);
}

// --- Common state -------------------------------------------------------------------------------------------

TEST_F(ImmediateRendererState, CommonStateIsBuiltOnce)
{
    // The caller owns the mutex and passes it in with each call, so it has to outlive the calls
    // and not the common state.
    std::mutex mutex;
    ImmediateRendererCommonState common;
    ASSERT_TRUE(common.ensureBuilt(dev(), mutex));

    // The order is part of the contract, since a bank's number is its place in this sequence and
    // the shader's descriptor sets rely on it. Swapping two of the equal-looking uniform banks
    // would not show here.
    const std::vector<std::string> expectedPrefix = {
        "createShaderSignatureBuilder()",
        "beginShaderSignatureBindingBank(1)",
        "addShaderSignatureBindingBankElement(6, 2)",
        "beginShaderSignatureBindingBank(1000)",
        "addShaderSignatureBindingBankElement(4, 1)",
        "beginShaderSignatureBindingBank(1000)",
        "addShaderSignatureBindingBankElement(4, 1)",
        "beginShaderSignatureBindingBank(100000)",
        "addShaderSignatureBindingBankElement(4, 1)",
        "beginShaderSignatureBindingBank(100000)",
        "addShaderSignatureBindingBankElement(4, 1)",
        "beginShaderSignatureBindingBank(1000)",
        "addShaderSignatureBindingBankElement(4, 1)",
        "beginShaderSignatureBindingBank(1000)",
        "addShaderSignatureBindingBankElement(0, 1)",
        "buildShaderSignature()",
    };
    // Must stop the test when too few calls were made, because the iterator range below would
    // otherwise run past the end of the log.
    ASSERT_GE(log.calls.size(), expectedPrefix.size());
    EXPECT_EQ(std::vector<std::string>(log.calls.begin(), log.calls.begin() + expectedPrefix.size()), expectedPrefix);
    // The sampler's binding is made along with the rest and belongs to bank 0.
    EXPECT_EQ(countCalls(log, "createShaderResourceBinding(0)"), 1u);
    EXPECT_EQ(countCalls(log, "bindSampler(0, "), 1u);

    ASSERT_TRUE(common.signature());
    ASSERT_NE(common.shaderCache(), nullptr);
    ASSERT_NE(common.samplerBinding(), nullptr);
    EXPECT_TRUE(common.samplerBinding()->sampler);
    EXPECT_TRUE(common.samplerBinding()->binding);
    ASSERT_TRUE(common.vertexLayout());

    // The sampler: trilinear, wrapping, every level.
    const kavo_sampler_description& sampler = *dev().samplerDescription;
    EXPECT_EQ(sampler.filter, KAVO_FILTER_MIN_MAG_MIP_LINEAR);
    EXPECT_EQ(sampler.max_lod, 1000.0f);
    EXPECT_EQ(sampler.min_lod, 0.0f);
    EXPECT_EQ(sampler.address_u, 0);
    EXPECT_EQ(sampler.maxanisotropy, 0.0f);

    // The vertex layout: one buffer of 48-byte vertices, position, colour, normal, texture coordinate.
    const auto* layout = common.vertexLayout().as<test_vertex_layout>();
    EXPECT_EQ(layout->strides, std::vector<uint32_t>{48});
    // The columns are binding, format, offset and divisor. By offset, a vertex holds the texture
    // coordinate at 0, the normal at 8, the position at 20 and the colour at 32, so the order in
    // memory is not the order of the bindings.
    const uint32_t expected[4][4] = {{0, 6, 20, 0}, {1, 2, 32, 0}, {2, 6, 8, 0}, {3, 16, 0, 0}};
    ASSERT_EQ(layout->recordedAttributes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("attribute " + std::to_string(i));
        const kavo_vertex_attribute_description& a = layout->recordedAttributes[i];
        EXPECT_EQ(a.buffer, 0u);
        EXPECT_EQ(a.binding, expected[i][0]);
        EXPECT_EQ(static_cast<uint32_t>(a.format), expected[i][1]);
        EXPECT_EQ(a.offset, expected[i][2]);
        EXPECT_EQ(a.divisor, expected[i][3]);
    }

    // The second call must not touch the device at all: the log keeps its length and the signature
    // remains the same object.
    const std::size_t calls = log.calls.size();
    const auto* built = common.signature().record();
    EXPECT_TRUE(common.ensureBuilt(dev(), mutex));
    EXPECT_EQ(log.calls.size(), calls);
    EXPECT_EQ(common.signature().record(), built);
}

TEST_F(ImmediateRendererState, CommonStateFailuresLeaveItUnbuilt)
{
    const std::pair<failure, const char*> cases[] = {
        {failure::builder, "no signature builder"},       {failure::signature, "no signature"},
        {failure::sampler, "no sampler"},                 {failure::samplerBinding, "no sampler binding"},
        {failure::vertexLayout, "no vertex layout"},      {failure::vertexAttributes, "attributes refused"},
    };
    for (const auto& [fails, name] : cases) {
        SCOPED_TRACE(name);
        // Cleared for each case, so that the count of builder calls at the end covers this case
        // alone.
        log.clear();
        dev().fails = fails;
        std::mutex mutex;
        ImmediateRendererCommonState common;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(common.ensureBuilt(dev(), mutex));
        const std::string messages = ::testing::internal::GetCapturedStderr();
        // Only the refused binding prints something, the same message that the state buffers give.
        // The other failures are reported by the return value alone.
        EXPECT_EQ(messages, fails == failure::samplerBinding
                                ? "Fatal error: failed to allocate a required shader resource binding\n"
                                : "");
        // Even if the last step fails, the parts already made must not be visible, so a caller can
        // take a non-empty signature as a sign that everything is there.
        EXPECT_FALSE(common.signature());
        EXPECT_EQ(common.shaderCache(), nullptr);
        EXPECT_FALSE(common.vertexLayout());

        // The next call starts again.
        dev().fails = failure::none;
        EXPECT_TRUE(common.ensureBuilt(dev(), mutex));
        EXPECT_TRUE(common.signature());
        // One call from the failed attempt and one from the retry: the retry begins with a new
        // builder and does not pick up where the first attempt stopped.
        EXPECT_EQ(countCalls(log, "createShaderSignatureBuilder()"), 2u);
    }
}

// --- Shader cache ---------------------------------------------------------------------------------------------

TEST_F(ImmediateRendererState, EachVariantAndStageCompilesOnce)
{
    ImmediateShaderCompilationParameters lit;
    lit.lightingEnabled = true;
    kavo::ref<kavo::shader> vertex;
    ASSERT_EQ(cache.getOrCompile(dev(), lit, KAVO_VERTEX_SHADER, vertex), KAVO_SUCCESS);
    ASSERT_TRUE(vertex);
    // The cache takes a new compiler from the device for each compilation, so the number of these
    // calls is the number of compilations. The counts below rely on that.
    EXPECT_EQ(countCalls(log, "createOfflineShaderCompilerForDevice()"), 1u);
    EXPECT_EQ(countCalls(log, "createShader(0)"), 1u);   // only the vertex stage so far

    kavo::ref<kavo::shader> again;
    ASSERT_EQ(cache.getOrCompile(dev(), lit, KAVO_VERTEX_SHADER, again), KAVO_SUCCESS);
    // The same shader object comes back, and the unchanged compiler count shows that it was not
    // compiled again.
    EXPECT_EQ(again, vertex);
    EXPECT_EQ(countCalls(log, "createOfflineShaderCompilerForDevice()"), 1u);

    kavo::ref<kavo::shader> fragment;
    ASSERT_EQ(cache.getOrCompile(dev(), lit, KAVO_FRAGMENT_SHADER, fragment), KAVO_SUCCESS);
    EXPECT_NE(fragment, vertex);
    EXPECT_EQ(countCalls(log, "createShader(1)"), 1u);

    ImmediateShaderCompilationParameters litPerFragment = lit;
    // Only the lighting model differs, which has to be part of the key. The result is compilation
    // number three, after the vertex and the fragment stage of the first variant.
    litPerFragment.lightingModel = KAVO_IMMEDIATE_RENDERER_LIGHTING_MODEL_PER_FRAGMENT;
    kavo::ref<kavo::shader> other;
    ASSERT_EQ(cache.getOrCompile(dev(), litPerFragment, KAVO_VERTEX_SHADER, other), KAVO_SUCCESS);
    EXPECT_NE(other, vertex);
    EXPECT_EQ(countCalls(log, "createOfflineShaderCompilerForDevice()"), 3u);

    kavo::ref<kavo::shader> geometry;
    // A stage the cache does not handle is turned away before a compiler is requested, hence still
    // three.
    EXPECT_EQ(cache.getOrCompile(dev(), lit, KAVO_GEOMETRY_SHADER, geometry), KAVO_INVALID_ARGUMENT);
    EXPECT_FALSE(geometry);
    EXPECT_EQ(countCalls(log, "createOfflineShaderCompilerForDevice()"), 3u);
}

TEST_F(ImmediateRendererState, AVariantThatDoesNotCompileIsReportedNotFatal)
{
    ImmediateShaderCompilationParameters skinned;
    skinned.skinningEnabled = true;
    // The message on stderr quotes the whole source, so the test needs the same text to compare it
    // in full.
    const std::string source = KavoCommon::immediateShaderSource(skinned, KAVO_VERTEX_SHADER);
    struct Case {
        compiler_kind compilers;
        kavo_error_code code;
        const char* log;
    };
    // With a compiler the log is the compiler's own text; without one a fixed sentence takes its
    // place. The error code is the same, so a caller cannot tell the two apart by it.
    const Case cases[] = {
        {compiler_kind::failing, KAVO_SHADER_COMPILE_FAILED, failing_compiler::text},
        {compiler_kind::none, KAVO_SHADER_COMPILE_FAILED, "The device has no offline shader compiler."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        dev().compilers = c.compilers;
        kavo::ref<kavo::shader> shader;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cache.getOrCompile(dev(), skinned, KAVO_VERTEX_SHADER, shader), c.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to compile immediate renderer shader:\n" + source +
                                                                "\nCompilation error:\n" + c.log + "\n");
        // The output reference stays empty after a failure.
        EXPECT_FALSE(shader);
    }
    // Not remembered: a working compiler gets the variant next time.
    dev().compilers = compiler_kind::glslang;
    kavo::ref<kavo::shader> shader;
    // Both failures concerned this same variant and stage. Had the cache stored them, this call
    // would answer with the old error although the compiler now works.
    EXPECT_EQ(cache.getOrCompile(dev(), skinned, KAVO_VERTEX_SHADER, shader), KAVO_SUCCESS);
    EXPECT_TRUE(shader);
}

} // namespace
