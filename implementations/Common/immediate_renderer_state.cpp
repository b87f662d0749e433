/*
 * Collects the distinct shader states of a frame in one uniform buffer per state kind, and builds
 * the signature, sampler and vertex layout shared by drawing. A state buffer goes through reset,
 * then set and currentBinding calls, then upload: currentBinding gives each different state an
 * index, whose binding covers the range at index times stride, and upload sends all states
 * together. The comparison and hash functions serve that search and must agree. Bindings and the
 * buffer outlive the reset and are reused by the next frame. ImmediateRendererCommonState makes
 * its objects once, under the caller's mutex.
 */
#include "immediate_renderer_state.hpp"

#include "pipeline_state_description.hpp"
#include "state_tracker_cache.hpp"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace KavoCommon {

namespace {

// Compares through sameFloat, while add feeds the hash through addFloat. The two must treat a
// float alike: values that count as equal here but hash differently would break the lookup in
// stateIndices_.
bool same(const Vector3F& a, const Vector3F& b) noexcept
{
    return sameFloat(a.x, b.x) && sameFloat(a.y, b.y) && sameFloat(a.z, b.z);
}

bool same(const Vector4F& a, const Vector4F& b) noexcept
{
    return sameFloat(a.x, b.x) && sameFloat(a.y, b.y) && sameFloat(a.z, b.z) && sameFloat(a.w, b.w);
}

bool same(const Matrix4F& a, const Matrix4F& b) noexcept
{
    for (std::size_t column = 0; column < 4; ++column)
        if (!same(a.columns[column], b.columns[column]))
            return false;
    return true;
}

void add(HashCombiner& h, const Vector3F& v) noexcept
{
    h.addFloat(v.x);
    h.addFloat(v.y);
    h.addFloat(v.z);
}

void add(HashCombiner& h, const Vector4F& v) noexcept
{
    h.addFloat(v.x);
    h.addFloat(v.y);
    h.addFloat(v.z);
    h.addFloat(v.w);
}

void add(HashCombiner& h, const Matrix4F& m) noexcept
{
    for (const Vector4F& column : m.columns)
        add(h, column);
}

// Only reports, in spite of the wording: the program goes on, and the caller turns the failure
// into KAVO_ALLOCATION_FAILED or false.
void reportBindingAllocationFailure() noexcept
{
    std::fputs("Fatal error: failed to allocate a required shader resource binding\n", stderr);
    std::fflush(stderr);
}

// The banks of the common signature after bank 0 (the sampler): the state kinds, then the texture.
struct SignatureBank {
    uint32_t maxBindings;
    kavo_shader_binding_type type;
};
// The order is the numbering: build opens one bank per entry after bank 0, so the first entry
// becomes set 1 of the shader text and the last becomes set 6. An entry inserted in between would
// put every later block on the wrong set.
constexpr SignatureBank stateAndTextureBanks[] = {
    {1000, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER},     // 1 lighting
    {1000, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER},     // 2 extra rendering state
    {100000, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER},   // 3 material
    {100000, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER},   // 4 transformation
    {1000, KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER},     // 5 skinning
    {1000, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE},      // 6 Texture0
};

// Buffers below this size live in host-to-device memory, larger ones in device-local memory.
constexpr uint64_t hostToDeviceSizeLimit = 0x40000;
// The capacity starts here and doubles, so small frames do not remake the buffer: 5 states take
// room for 32, and 33 bindings take room for 64.
constexpr uint64_t minimumStateCapacity = 32;

} // namespace

LightingState::LightingState() noexcept
{
    // As in fixed-function OpenGL, light 0 alone starts with white diffuse and specular colours;
    // the other lights keep the defaults of LightState.
    lights[0].diffuseColor = {1, 1, 1, 1};
    lights[0].specularColor = {1, 1, 1, 1};
}

SkinningState::SkinningState() noexcept
{
    // With identity bones the shader's weighted sum gives back the vertex position whenever its
    // weights add up to 1, so skinning moves nothing until matrices are set.
    for (Matrix4F& bone : boneMatrices)
        bone = Matrix4F::identity();
}

// A field added to a state has to be added to its comparison: left out, a change to that field
// alone would be taken for no change by set() and never reach the shader. Adding it to hashOf as
// well keeps such states from colliding.
bool operator==(const LightState& a, const LightState& b) noexcept
{
    return same(a.ambientColor, b.ambientColor) && same(a.diffuseColor, b.diffuseColor) &&
           same(a.specularColor, b.specularColor) && same(a.position, b.position) &&
           same(a.spotDirection, b.spotDirection) && sameFloat(a.spotCosCutoff, b.spotCosCutoff) &&
           sameFloat(a.spotExponent, b.spotExponent) && sameFloat(a.constantAttenuation, b.constantAttenuation) &&
           sameFloat(a.linearAttenuation, b.linearAttenuation) &&
           sameFloat(a.quadraticAttenuation, b.quadraticAttenuation);
}

bool operator==(const LightingState& a, const LightingState& b) noexcept
{
    if (!same(a.ambientLighting, b.ambientLighting) || a.enabledLightMask != b.enabledLightMask)
        return false;
    // Lights that the mask switches off are compared too, so a change to a disabled light makes a
    // new state of the frame.
    for (uint32_t i = 0; i < maxNumberOfLights; ++i)
        if (a.lights[i] != b.lights[i])
            return false;
    return true;
}

// All fields count whatever the mode, so two states without fog but with different densities are
// kept apart.
bool operator==(const FogState& a, const FogState& b) noexcept
{
    return a.mode == b.mode && sameFloat(a.startDistance, b.startDistance) &&
           sameFloat(a.endDistance, b.endDistance) && sameFloat(a.density, b.density) && same(a.color, b.color);
}

bool operator==(const ExtraRenderingState& a, const ExtraRenderingState& b) noexcept
{
    return same(a.userClipPlane, b.userClipPlane) && a.fogState == b.fogState;
}

bool operator==(const MaterialState& a, const MaterialState& b) noexcept
{
    return same(a.emission, b.emission) && same(a.ambient, b.ambient) && same(a.diffuse, b.diffuse) &&
           same(a.specular, b.specular) && sameFloat(a.shininess, b.shininess);
}

bool operator==(const TransformationState& a, const TransformationState& b) noexcept
{
    return same(a.projectionMatrix, b.projectionMatrix) && same(a.modelViewMatrix, b.modelViewMatrix) &&
           same(a.inverseModelViewMatrix, b.inverseModelViewMatrix) && same(a.textureMatrix, b.textureMatrix);
}

bool operator==(const SkinningState& a, const SkinningState& b) noexcept
{
    // Compares the bytes of the whole bone array at once instead of going float by float. 0.0 and
    // -0.0 therefore differ here, while equal bytes give hashOf equal floats, so equal states
    // still hash alike.
    return std::memcmp(a.boneMatrices, b.boneMatrices, sizeof(a.boneMatrices)) == 0;
}

size_t hashOf(const LightState& state) noexcept
{
    HashCombiner h;
    add(h, state.ambientColor);
    add(h, state.diffuseColor);
    add(h, state.specularColor);
    add(h, state.position);
    add(h, state.spotDirection);
    h.addFloat(state.spotCosCutoff);
    h.addFloat(state.spotExponent);
    h.addFloat(state.constantAttenuation);
    h.addFloat(state.linearAttenuation);
    h.addFloat(state.quadraticAttenuation);
    return h.finish();
}

size_t hashOf(const LightingState& state) noexcept
{
    HashCombiner h;
    add(h, state.ambientLighting);
    h.add(state.enabledLightMask);
    for (const LightState& light : state.lights)
        h.add(hashOf(light));
    return h.finish();
}

size_t hashOf(const FogState& state) noexcept
{
    HashCombiner h;
    h.add(state.mode);
    h.addFloat(state.startDistance);
    h.addFloat(state.endDistance);
    h.addFloat(state.density);
    add(h, state.color);
    return h.finish();
}

size_t hashOf(const ExtraRenderingState& state) noexcept
{
    HashCombiner h;
    add(h, state.userClipPlane);
    h.add(hashOf(state.fogState));
    return h.finish();
}

size_t hashOf(const MaterialState& state) noexcept
{
    HashCombiner h;
    add(h, state.emission);
    add(h, state.ambient);
    add(h, state.diffuse);
    add(h, state.specular);
    h.addFloat(state.shininess);
    return h.finish();
}

size_t hashOf(const TransformationState& state) noexcept
{
    HashCombiner h;
    add(h, state.projectionMatrix);
    add(h, state.modelViewMatrix);
    add(h, state.inverseModelViewMatrix);
    add(h, state.textureMatrix);
    return h.finish();
}

size_t hashOf(const SkinningState& state) noexcept
{
    HashCombiner h;
    for (const Matrix4F& bone : state.boneMatrices)
        add(h, bone);
    return h.finish();
}

// ---- ImmediateStateBuffer ----

template <typename State>
ImmediateStateBuffer<State>::ImmediateStateBuffer(const kavo::ref<kavo::shader_signature>* signature) noexcept
    : signature_(signature)
{
}

// Starts a new frame. resourceBindings_, buffer_ and capacity_ stay, so binding i keeps its range
// and the frame refills the same buffer. dirty_ is set because the default state has no index yet.
template <typename State> void ImmediateStateBuffer<State>::reset() noexcept
{
    current_ = State();
    dirty_ = true;
    currentIndex_ = 0;
    states_.clear();
    stateIndices_.clear();
}

template <typename State> void ImmediateStateBuffer<State>::set(const State& state) noexcept
{
    // Setting an equal state leaves dirty_ as it was, so the next currentBinding can skip the
    // lookup. States that are set and replaced without a currentBinding in between never get an
    // index.
    if (state != current_) {
        current_ = state;
        dirty_ = true;
    }
}

// With A, B and A set and bound in turn, the indices are 0, 1 and 0 again, and two states are
// uploaded. The binding handed out may still lack its buffer range or its data; both are in place
// only after a successful upload.
template <typename State>
kavo_error_code ImmediateStateBuffer<State>::currentBinding(kavo::ref<kavo::shader_resource_binding>& binding) noexcept
{
    try {
        if (dirty_ || states_.empty()) {
            const kavo_error_code code = findOrAddCurrent();
            if (code != KAVO_SUCCESS)
                return code;
            // Cleared only after success: a failed attempt leaves the flag set and the next call
            // searches again.
            dirty_ = false;
        }
        binding = resourceBindings_[static_cast<std::size_t>(currentIndex_)];
        return KAVO_SUCCESS;
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

template <typename State> kavo_error_code ImmediateStateBuffer<State>::findOrAddCurrent()
{
    const auto found = stateIndices_.find(current_);
    if (found != stateIndices_.end()) {
        currentIndex_ = found->second;
        return KAVO_SUCCESS;
    }
    const std::size_t index = states_.size();
    // The binding comes first, so a failure here leaves states_ and stateIndices_ alone.
    const kavo_error_code code = ensureBinding(index);
    if (code != KAVO_SUCCESS)
        return code;
    states_.push_back(current_);
    try {
        stateIndices_.emplace(current_, index);
    } catch (...) {
        // Undoes the push, as a state without an entry in stateIndices_ would take up an index
        // that no lookup finds. The binding made for it stays and is reused, since ensureBinding
        // finds it at this index next time.
        states_.pop_back();
        throw;
    }
    currentIndex_ = index;
    return KAVO_SUCCESS;
}

template <typename State> kavo_error_code ImmediateStateBuffer<State>::ensureBinding(std::size_t index)
{
    // Every state of the frame has its binding, so the new state's index is never past the bindings:
    // either a binding of an earlier frame is there to reuse, or the binding comes next.
    if (index < resourceBindings_.size())
        return KAVO_SUCCESS;
    kavo::ref<kavo::shader_resource_binding> created;
    if (signature_ && *signature_)
        created = kavo::adoptHandle<kavo::shader_resource_binding>((*signature_)->createShaderResourceBinding(State::bindingBank));
    if (!created) {
        reportBindingAllocationFailure();
        return KAVO_ALLOCATION_FAILED;
    }
    // Within the present capacity the range exists already, so the binding can point at it at
    // once. State 3 gets the bytes from 3 × stride up to 4 × stride.
    if (buffer_ && index < capacity_)
        created->bindUniformBufferRange(0, buffer_, static_cast<uint32_t>(index * State::stride), State::stride);
    // (Otherwise the next upload binds it.)
    resourceBindings_.push_back(std::move(created));
    return KAVO_SUCCESS;
}

template <typename State> kavo_error_code ImmediateStateBuffer<State>::upload(kavo::device& device) noexcept
{
    try {
        // Must follow the last currentBinding of the frame: a state added later is not in this
        // upload. A missing buffer is made even with no states, and one whose creation failed is
        // tried again here.
        if (!buffer_ || capacity_ < states_.size()) {
            const kavo_error_code code = growBuffer(device);
            if (code != KAVO_SUCCESS)
                return code;
        }
        if (states_.empty())
            return KAVO_SUCCESS;
        // The vector is sent as one block, so its elements must lie State::stride bytes apart, as
        // the binding ranges assume.
        return buffer_->uploadBufferData(0, static_cast<uint32_t>(states_.size() * State::stride), states_.data());
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

template <typename State> kavo_error_code ImmediateStateBuffer<State>::growBuffer(kavo::device& device)
{
    // Room for every binding, not only for this frame's states: after a buffer that could not be made,
    // a frame with fewer states must not leave the bindings of an earlier, larger frame past the end.
    const uint64_t needed = resourceBindings_.size();
    uint64_t capacity = minimumStateCapacity;
    while (capacity < needed)
        capacity *= 2;
    capacity_ = capacity;

    const uint64_t size = capacity * State::stride;
    if (size > std::numeric_limits<uint32_t>::max()) {
        // Dropping the old buffer makes the next upload come back here, although capacity_ already
        // holds the larger value.
        buffer_.reset();
        return KAVO_ALLOCATION_FAILED;
    }
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    // The limit itself counts as large: 32 states with a stride of 8192 bytes make exactly 0x40000
    // and go to device-local memory.
    description.heap_type = size < hostToDeviceSizeLimit ? KAVO_HEAP_HOST_TO_DEVICE : KAVO_HEAP_DEVICE_LOCAL;
    description.usage_modes = KAVO_UNIFORM_BUFFER;
    description.main_usage_mode = KAVO_UNIFORM_BUFFER;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = State::stride;
    buffer_ = kavo::adoptHandle<kavo::buffer>(device.createBuffer(&description, nullptr));
    if (!buffer_)
        return KAVO_ALLOCATION_FAILED;
    // The bindings still refer to the former buffer or to none, so all of them are pointed at the
    // new one, those of earlier frames included.
    for (std::size_t i = 0; i < resourceBindings_.size(); ++i)
        resourceBindings_[i]->bindUniformBufferRange(0, buffer_, static_cast<uint32_t>(i * State::stride),
                                                     State::stride);
    return KAVO_SUCCESS;
}

// The template's members are defined in this source file, so other files can link only against the
// kinds instantiated here; a new state kind needs its own line.
template class ImmediateStateBuffer<LightingState>;
template class ImmediateStateBuffer<ExtraRenderingState>;
template class ImmediateStateBuffer<MaterialState>;
template class ImmediateStateBuffer<TransformationState>;
template class ImmediateStateBuffer<SkinningState>;

// ---- ImmediateRendererCommonState ----

ImmediateRendererCommonState::ImmediateRendererCommonState() noexcept = default;

ImmediateRendererCommonState::~ImmediateRendererCommonState() = default;

bool ImmediateRendererCommonState::ensureBuilt(kavo::device& device, std::mutex& mutex) noexcept
{
    try {
        // Threads that arrive together take turns, and the later ones find built_ set. The lock
        // stands inside the try because locking may throw and the function is noexcept.
        std::lock_guard<std::mutex> lock(mutex);
        if (built_)
            return true;
        return build(device);
    } catch (...) {
        return false;
    }
}

// Everything is made in locals and kept only when all of it could be made.
bool ImmediateRendererCommonState::build(kavo::device& device)
{
    const kavo::ref<kavo::shader_signature_builder> builder =
        kavo::adoptHandle<kavo::shader_signature_builder>(device.createShaderSignatureBuilder());
    if (!builder)
        return false;
    builder->beginShaderSignatureBindingBank(1);
    builder->addShaderSignatureBindingBankElement(KAVO_SHADER_BINDING_TYPE_SAMPLER, 2);
    for (const SignatureBank& bank : stateAndTextureBanks) {
        builder->beginShaderSignatureBindingBank(bank.maxBindings);
        builder->addShaderSignatureBindingBankElement(bank.type, 1);
    }
    kavo::ref<kavo::shader_signature> signature =
        kavo::adoptHandle<kavo::shader_signature>(builder->buildShaderSignature());
    if (!signature)
        return false;

    auto shaderCache = std::make_unique<ImmediateShaderCache>();
    auto samplerBinding = std::make_unique<ImmediateSamplerBinding>();

    kavo_sampler_description samplerDescription{};
    samplerDescription.filter = KAVO_FILTER_MIN_MAG_MIP_LINEAR;
    samplerDescription.max_lod = 1000.0f;   // address modes 0: wrap
    samplerBinding->sampler = kavo::adoptHandle<kavo::sampler>(device.createSampler(&samplerDescription));
    if (!samplerBinding->sampler)
        return false;
    samplerBinding->binding = kavo::adoptHandle<kavo::shader_resource_binding>(signature->createShaderResourceBinding(0));
    if (!samplerBinding->binding) {
        reportBindingAllocationFailure();
        return false;
    }
    // The bank has two sampler elements and the shader reads the first. The second names the same
    // sampler: a Vulkan driver may read every descriptor of a bound set, and lavapipe crashes on one
    // never written.
    for (int32_t location : {0, 1})
        if (samplerBinding->binding->bindSampler(location, samplerBinding->sampler) != KAVO_SUCCESS)
            return false;

    kavo::ref<kavo::vertex_layout> vertexLayout = kavo::adoptHandle<kavo::vertex_layout>(device.createVertexLayout());
    if (!vertexLayout)
        return false;
    const uint32_t strides[1] = {immediateVertexStride};
    if (vertexLayout->addVertexAttributeBindings(1, strides, 4, immediateVertexAttributes) != KAVO_SUCCESS)
        return false;

    // No step that can fail is left, so the members are either all filled or all as before; built_
    // comes last, and a failed build is simply started over by the next call.
    signature_ = std::move(signature);
    shaderCache_ = std::move(shaderCache);
    samplerBinding_ = std::move(samplerBinding);
    vertexLayout_ = std::move(vertexLayout);
    built_ = true;
    return true;
}

} // namespace KavoCommon
