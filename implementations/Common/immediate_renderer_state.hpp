// What the immediate renderer rests on: the uniform state records that its built-in shader reads, the
// per-renderer buffers that deduplicate a frame's states into one uniform buffer per kind, its vertex
// record and vertex layout, and the resources that all immediate renderers of one state tracker cache
// share.
#pragma once

#include "immediate_renderer_math.hpp"
#include "immediate_renderer_shader.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace KavoCommon {

// Each record is both the value that the renderer edits and one element of a uniform buffer, laid out as
// its std140 block in the built-in shader. Its size is the stride of its kind in the buffer (a multiple
// of 256, the largest uniform-buffer offset alignment a device asks for); the tail after the fields is
// never read and stays zero.
//
// Equality and hashes (the keys of the deduplication) take the fields that the shader reads, not the
// padding. Floats count as equal when they are the same value: 0 equals -0, and a NaN equals a NaN, so
// that a state holding one can be found again instead of taking a new element at every draw.

constexpr uint32_t maxNumberOfBones = 128;
constexpr uint32_t maxNumberOfLights = 8;

struct LightState {
    Vector4F ambientColor{0, 0, 0, 1};
    Vector4F diffuseColor{0, 0, 0, 1};
    Vector4F specularColor{0, 0, 0, 1};
    Vector4F position{0, 0, 1, 0};   // w = 0: a directional light, here along +z
    Vector3F spotDirection{0, 0, -1};
    float spotCosCutoff = -1;        // -0.5 or below: no spot light
    float spotExponent = 0;
    float constantAttenuation = 1;
    float linearAttenuation = 0;
    float quadraticAttenuation = 0;
};

// Set 1, LightingStateBlock.
struct LightingState {
    static constexpr uint32_t bindingBank = 1;
    static constexpr uint32_t stride = 1024;

    LightingState() noexcept;   // light 0 on, with white diffuse and specular colours

    Vector4F ambientLighting{0.2f, 0.2f, 0.2f, 1};
    uint32_t enabledLightMask = 1;   // bit i enables light i
    uint32_t padding1 = 0;
    uint32_t padding2 = 0;
    uint32_t padding3 = 0;
    LightState lights[maxNumberOfLights];
    uint8_t strideTail[stride - 800] = {};
};

struct FogState {
    uint32_t mode = 0;   // a kavo_immediate_renderer_fog_mode
    float startDistance = 0;
    float endDistance = 1;
    float density = 1;
    Vector4F color{0, 0, 0, 0};
};

// Set 2, ExtraRenderingStateBlock.
struct ExtraRenderingState {
    static constexpr uint32_t bindingBank = 2;
    static constexpr uint32_t stride = 256;

    Vector4F userClipPlane{0, 0, 0, 0};   // in eye space; the zero plane clips nothing
    FogState fogState;
    uint8_t strideTail[stride - 48] = {};
};

// Set 3, MaterialStateBlock.
struct MaterialState {
    static constexpr uint32_t bindingBank = 3;
    static constexpr uint32_t stride = 256;

    Vector4F emission{0, 0, 0, 1};
    Vector4F ambient{0.2f, 0.2f, 0.2f, 1};
    Vector4F diffuse{0.8f, 0.8f, 0.8f, 1};
    Vector4F specular{0, 0, 0, 1};
    float shininess = 0;
    uint32_t padding1 = 0;
    uint32_t padding2 = 0;
    uint32_t padding3 = 0;
    uint8_t strideTail[stride - 80] = {};
};

// Set 4, TransformationStateBlock.
struct TransformationState {
    static constexpr uint32_t bindingBank = 4;
    static constexpr uint32_t stride = 256;

    Matrix4F projectionMatrix = Matrix4F::identity();
    Matrix4F modelViewMatrix = Matrix4F::identity();
    Matrix4F inverseModelViewMatrix = Matrix4F::identity();   // kept identity; the shader does not read it
    Matrix4F textureMatrix = Matrix4F::identity();
};

// Set 5, SkinningStateBlock.
struct SkinningState {
    static constexpr uint32_t bindingBank = 5;
    static constexpr uint32_t stride = 8192;

    SkinningState() noexcept;   // every bone the identity

    Matrix4F boneMatrices[maxNumberOfBones];
};

#define KAVO_IMMEDIATE_STATE_LAYOUT(Record, field, offset) \
    static_assert(offsetof(Record, field) == (offset), #Record "::" #field " sits where the shader reads it")
static_assert(sizeof(LightState) == 96, "LightState is one 96-byte std140 array element");
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, diffuseColor, 16);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, specularColor, 32);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, position, 48);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, spotDirection, 64);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, spotCosCutoff, 76);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, spotExponent, 80);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, constantAttenuation, 84);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, linearAttenuation, 88);
KAVO_IMMEDIATE_STATE_LAYOUT(LightState, quadraticAttenuation, 92);
KAVO_IMMEDIATE_STATE_LAYOUT(LightingState, enabledLightMask, 16);
KAVO_IMMEDIATE_STATE_LAYOUT(LightingState, padding3, 28);
KAVO_IMMEDIATE_STATE_LAYOUT(LightingState, lights, 32);
KAVO_IMMEDIATE_STATE_LAYOUT(LightingState, strideTail, 800);
KAVO_IMMEDIATE_STATE_LAYOUT(FogState, color, 16);
KAVO_IMMEDIATE_STATE_LAYOUT(ExtraRenderingState, fogState, 16);
KAVO_IMMEDIATE_STATE_LAYOUT(ExtraRenderingState, strideTail, 48);
KAVO_IMMEDIATE_STATE_LAYOUT(MaterialState, shininess, 64);
KAVO_IMMEDIATE_STATE_LAYOUT(MaterialState, padding3, 76);
KAVO_IMMEDIATE_STATE_LAYOUT(MaterialState, strideTail, 80);
KAVO_IMMEDIATE_STATE_LAYOUT(TransformationState, modelViewMatrix, 64);
KAVO_IMMEDIATE_STATE_LAYOUT(TransformationState, inverseModelViewMatrix, 128);
KAVO_IMMEDIATE_STATE_LAYOUT(TransformationState, textureMatrix, 192);
#undef KAVO_IMMEDIATE_STATE_LAYOUT
static_assert(sizeof(LightingState) == LightingState::stride, "one element per stride");
static_assert(sizeof(ExtraRenderingState) == ExtraRenderingState::stride, "one element per stride");
static_assert(sizeof(MaterialState) == MaterialState::stride, "one element per stride");
static_assert(sizeof(TransformationState) == TransformationState::stride, "one element per stride");
static_assert(sizeof(SkinningState) == SkinningState::stride, "one element per stride");

bool operator==(const LightState& a, const LightState& b) noexcept;
bool operator==(const LightingState& a, const LightingState& b) noexcept;
bool operator==(const FogState& a, const FogState& b) noexcept;
bool operator==(const ExtraRenderingState& a, const ExtraRenderingState& b) noexcept;
bool operator==(const MaterialState& a, const MaterialState& b) noexcept;
bool operator==(const TransformationState& a, const TransformationState& b) noexcept;
bool operator==(const SkinningState& a, const SkinningState& b) noexcept;   // the bones' bytes
inline bool operator!=(const LightState& a, const LightState& b) noexcept { return !(a == b); }
inline bool operator!=(const LightingState& a, const LightingState& b) noexcept { return !(a == b); }
inline bool operator!=(const FogState& a, const FogState& b) noexcept { return !(a == b); }
inline bool operator!=(const ExtraRenderingState& a, const ExtraRenderingState& b) noexcept { return !(a == b); }
inline bool operator!=(const MaterialState& a, const MaterialState& b) noexcept { return !(a == b); }
inline bool operator!=(const TransformationState& a, const TransformationState& b) noexcept { return !(a == b); }
inline bool operator!=(const SkinningState& a, const SkinningState& b) noexcept { return !(a == b); }

size_t hashOf(const LightState& state) noexcept;
size_t hashOf(const LightingState& state) noexcept;
size_t hashOf(const FogState& state) noexcept;
size_t hashOf(const ExtraRenderingState& state) noexcept;
size_t hashOf(const MaterialState& state) noexcept;
size_t hashOf(const TransformationState& state) noexcept;
size_t hashOf(const SkinningState& state) noexcept;

struct ImmediateStateHash {
    template <typename State> size_t operator()(const State& state) const noexcept { return hashOf(state); }
};

// The vertex of the renderer's own vertex buffer. Its defaults are the current vertex at the start of
// immediate rendering.
struct ImmediateRendererVertex {
    float texcoord[2] = {0, 0};      // location 3, inTexcoord
    Vector3F normal{0, 0, 1};        // location 2, inNormal
    Vector3F position{0, 0, 0};      // location 0, inPosition
    Vector4F color{1, 1, 1, 1};      // location 1, inColor
};
static_assert(sizeof(ImmediateRendererVertex) == 48, "the vertex is 48 bytes");
static_assert(offsetof(ImmediateRendererVertex, normal) == 8, "vertex layout");
static_assert(offsetof(ImmediateRendererVertex, position) == 20, "vertex layout");
static_assert(offsetof(ImmediateRendererVertex, color) == 32, "vertex layout");

// The common vertex layout: one vertex buffer of ImmediateRendererVertex. It has nothing at locations 5
// and 6 (bone indices and weights): skinned geometry comes with a vertex layout of its own.
inline constexpr uint32_t immediateVertexStride = sizeof(ImmediateRendererVertex);
inline constexpr kavo_vertex_attribute_description immediateVertexAttributes[4] = {
    {0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 20, 0},
    {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 32, 0},
    {0, 2, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 8, 0},
    {0, 3, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
};

// One state kind of one renderer: the current state that the renderer's setters edit, and the distinct
// states of the frame, each with its element of one uniform buffer and a resource binding (of the kind's
// bank of the common signature) that shows that element. Bindings and buffer are kept across frames and
// only grow. Not synchronised: it belongs to one renderer.
template <typename State> class ImmediateStateBuffer {
public:
    // `signature` points to the renderer's reference to the common signature and must outlive this.
    explicit ImmediateStateBuffer(const kavo::ref<kavo::shader_signature>* signature) noexcept;

    // A new frame: the default state, no states yet. Keeps the bindings, the buffer and its capacity.
    void reset() noexcept;
    // Takes the state when it differs from the current one, and marks it dirty then.
    void set(const State& state) noexcept;
    // For setters that edit the current state in place.
    void markDirty() noexcept { dirty_ = true; }
    bool isDirty() const noexcept { return dirty_; }
    State& currentState() noexcept { return current_; }
    const State& currentState() const noexcept { return current_; }

    // The binding that shows the current state: an earlier element of this frame holding an equal state,
    // else a new element. A binding that cannot be created is reported on the standard error stream and
    // answered with KAVO_ALLOCATION_FAILED; the state then takes no element, stays dirty and the next
    // call tries again. `binding` is left alone on failure.
    kavo_error_code currentBinding(kavo::ref<kavo::shader_resource_binding>& binding) noexcept;

    // Puts the frame's states into the uniform buffer, first growing it (to a power of two of at least 32
    // elements) when they do not fit and pointing every binding at its element of the new buffer.
    // KAVO_ALLOCATION_FAILED when the buffer cannot be created, which leaves no buffer; else the answer
    // of the upload.
    kavo_error_code upload(kavo::device& device) noexcept;

    std::size_t stateCount() const noexcept { return states_.size(); }
    std::size_t bindingCount() const noexcept { return resourceBindings_.size(); }
    uint64_t capacity() const noexcept { return capacity_; }
    uint64_t currentIndex() const noexcept { return currentIndex_; }
    const kavo::ref<kavo::buffer>& buffer() const noexcept { return buffer_; }

private:
    // Makes sure the element at `index` (the next new one) has a binding.
    kavo_error_code ensureBinding(std::size_t index);
    kavo_error_code findOrAddCurrent();
    kavo_error_code growBuffer(kavo::device& device);

    State current_;
    bool dirty_ = false;
    uint64_t capacity_ = 0;
    uint64_t currentIndex_ = 0;
    std::vector<State> states_;
    std::unordered_map<State, uint64_t, ImmediateStateHash> stateIndices_;
    std::vector<kavo::ref<kavo::shader_resource_binding>> resourceBindings_;
    const kavo::ref<kavo::shader_signature>* signature_;
    kavo::ref<kavo::buffer> buffer_;
};

extern template class ImmediateStateBuffer<LightingState>;
extern template class ImmediateStateBuffer<ExtraRenderingState>;
extern template class ImmediateStateBuffer<MaterialState>;
extern template class ImmediateStateBuffer<TransformationState>;
extern template class ImmediateStateBuffer<SkinningState>;

// The one sampler of all immediate rendering and a binding of bank 0 that holds it.
struct ImmediateSamplerBinding {
    kavo::ref<kavo::sampler> sampler;
    kavo::ref<kavo::shader_resource_binding> binding;
};

// What all immediate renderers of one state tracker cache share: the common signature, the sampler
// binding, the common vertex layout and the shader cache. Held by the cache; built by the first
// ensureBuilt that succeeds and unchanged from then on, so a renderer that saw ensureBuilt answer true
// reads it without locking.
class ImmediateRendererCommonState {
public:
    ImmediateRendererCommonState() noexcept;
    ~ImmediateRendererCommonState();
    ImmediateRendererCommonState(const ImmediateRendererCommonState&) = delete;
    ImmediateRendererCommonState& operator=(const ImmediateRendererCommonState&) = delete;

    // True when the state exists, built now or before. `mutex` is the cache's common-state mutex, held
    // for the whole call. A failed build keeps nothing, and the next call starts again.
    bool ensureBuilt(kavo::device& device, std::mutex& mutex) noexcept;

    // Valid once ensureBuilt answered true.
    const kavo::ref<kavo::shader_signature>& signature() const noexcept { return signature_; }
    ImmediateShaderCache* shaderCache() const noexcept { return shaderCache_.get(); }
    const ImmediateSamplerBinding* samplerBinding() const noexcept { return samplerBinding_.get(); }
    const kavo::ref<kavo::vertex_layout>& vertexLayout() const noexcept { return vertexLayout_; }

private:
    bool build(kavo::device& device);

    bool built_ = false;
    kavo::ref<kavo::shader_signature> signature_;
    std::unique_ptr<ImmediateShaderCache> shaderCache_;
    std::unique_ptr<ImmediateSamplerBinding> samplerBinding_;
    kavo::ref<kavo::vertex_layout> vertexLayout_;
};

} // namespace KavoCommon
