/*
 * Records immediate-mode drawing on the CPU between begin and end, then uploads it and replays it
 * on the application's state tracker. Vertices, indices, state copies and tracker calls collect in
 * arrays for the whole frame, and a deferred command refers to its state and geometry by index.
 * Ending the frame uploads geometry and state buffers first, then walks the commands in order and
 * leaves out bindings already in force. Primitives between begin and end are moved to eye space on
 * the CPU where possible, so that neighbours can share one state and be joined into one draw.
 */
#include "immediate_renderer.hpp"

#include "state_tracker_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace KavoCommon {

// One tracker call (or a few) kept for the replay. The steps run first, in the order of their bits,
// then the call of the kind.
struct ImmediateRenderer::DeferredCommand {
    // replay has one case for each kind, and the recording methods fill values in the order that
    // case reads. A new kind needs both sides.
    enum class Kind : uint8_t {
        stepsOnly,
        blendState,
        blendFunction,
        colorMask,
        frontFace,
        cullMode,
        depthBias,
        depthState,
        polygonMode,
        stencilState,
        stencilFrontFace,
        stencilBackFace,
        viewport,
        scissor,
        stencilReference,
        vertexInput,     // layout and binding of a mesh's own
        indexBufferAt,   // a mesh's own index buffer: buffer, offset, index size
        drawArrays,
        drawElements,
    };
    static constexpr uint8_t applyState = 1;            // the captured state at stateIndex
    static constexpr uint8_t commonVertexInput = 2;     // the common layout and the renderer's binding
    static constexpr uint8_t rendererIndexBuffer = 4;   // the renderer's index buffer, as it is then

    explicit DeferredCommand(Kind commandKind, uint8_t commandSteps = 0) noexcept : kind(commandKind), steps(commandSteps)
    {
    }

    Kind kind;
    uint8_t steps;
    // Read when steps contains applyState. It is an index because capturedStates_ may move its
    // elements as it grows.
    uint32_t stateIndex = 0;
    // Seven is what blendFunction needs. drawArrays stores count, instances, first vertex and base
    // instance; drawElements stores index count, instances, first index, signed base vertex and
    // base instance. Code that joins or splits draws relies on the count being at 0 and the first
    // element at 2.
    uint32_t values[7] = {};   // the call's arguments; signed and float ones by their bits
    // These references keep the application's objects alive until the replay, even if it releases
    // its own before the frame ends.
    kavo::ref<kavo::vertex_layout> layout;
    kavo::ref<kavo::vertex_binding> binding;
    kavo::ref<kavo::buffer> buffer;
};

namespace {

using Command = ImmediateRenderer::DeferredCommand;

// Keeps the bit pattern, so signedOf restores the number exactly: -1 is stored as 0xFFFFFFFF and
// comes back as -1.
uint32_t bitsOf(int32_t value) noexcept
{
    return static_cast<uint32_t>(value);
}

// Copies the bits instead of converting the number: 1.0f is stored as 0x3F800000, not as 1.
// floatOf is the inverse.
uint32_t bitsOf(float value) noexcept
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

int32_t signedOf(uint32_t bits) noexcept
{
    int32_t value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

float floatOf(uint32_t bits) noexcept
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Counted in vertices or indices, not in bytes.
constexpr uint64_t minimumGeometryCapacity = 32;
constexpr uint64_t hostToDeviceSizeLimit = 0x40000;
constexpr uint32_t textureBindingBank = 6;
constexpr double degreesToRadians = 3.14159265359 / 180.0;

// Relies on the enumeration being contiguous from points to patches. Types outside that range
// either go through the emulation below or draw nothing.
bool isDirectPrimitiveType(kavo_primitive_type type) noexcept
{
    return type >= KAVO_POINTS && type <= KAVO_PATCHES;
}

// A polygon is cut up like a fan around its first vertex, which reproduces the outline of convex
// polygons.
bool isFan(kavo_primitive_type type) noexcept
{
    return type == KAVO_TRIANGLE_FAN || type == KAVO_POLYGON;
}

// The other winding, for a device that judges facing with y the other way round. Values other than
// clockwise count as counter-clockwise, as the devices' own maps take them.
kavo_front_face turnedOver(kavo_front_face winding) noexcept
{
    return winding == KAVO_CLOCKWISE ? KAVO_COUNTER_CLOCKWISE : KAVO_CLOCKWISE;
}

// What the tracker is given for a captured primitive type.
kavo_primitive_type trackerPrimitiveType(kavo_primitive_type type) noexcept
{
    return type >= firstEmulatedPrimitiveType ? KAVO_TRIANGLES : type;
}

// The float at byte offset `offset` of a caller's array, which need not be aligned for floats.
float floatAt(const void* base, std::size_t offset) noexcept
{
    float value;
    std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof(value));
    return value;
}

Vector4F vectorOf(const kavo_rgba_color& color) noexcept { return {color.r, color.g, color.b, color.a}; }

kavo_buffer_description geometryBufferDescription(uint64_t size, kavo_buffer_usage_mask usage, uint32_t stride) noexcept
{
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    // Buffers below 262,144 bytes go to the host-to-device heap, and those of that size or more to
    // device-local memory.
    description.heap_type = size < hostToDeviceSizeLimit ? KAVO_HEAP_HOST_TO_DEVICE : KAVO_HEAP_DEVICE_LOCAL;
    description.usage_modes = usage;
    description.main_usage_mode = usage;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = stride;
    return description;
}

// Doubles from the minimum until the count fits: 0 gives 32, 33 gives 64 and 100 gives 128. A
// slowly growing frame therefore seldom needs a new buffer.
uint64_t geometryCapacityFor(uint64_t count) noexcept
{
    uint64_t capacity = minimumGeometryCapacity;
    while (capacity < count)
        capacity *= 2;
    return capacity;
}

} // namespace

// --- Rendering state and primitive emulation ------------------------------------------------------------

ImmediateShaderCompilationParameters ImmediateRenderingState::shaderParameters() const noexcept
{
    ImmediateShaderCompilationParameters parameters;
    parameters.flatShading = flatShading;
    parameters.texturingEnabled = texturingEnabled;
    parameters.skinningEnabled = skinningEnabled;
    parameters.lightingEnabled = lightingEnabled;
    // The model selects nothing while lighting is off: one variant serves every model then.
    parameters.lightingModel = lightingEnabled ? lightingModel : 0;
    return parameters;
}

// captureState uses this to decide whether two draws can share one copy. A field left out of the
// comparison would let a draw run with the state of the one before it.
bool operator==(const ImmediateRenderingState& a, const ImmediateRenderingState& b) noexcept
{
    return a.primitiveType == b.primitiveType && a.flatShading == b.flatShading &&
           a.lightingEnabled == b.lightingEnabled && a.lightingModel == b.lightingModel &&
           a.texturingEnabled == b.texturingEnabled && a.skinningEnabled == b.skinningEnabled &&
           a.lightingBinding == b.lightingBinding && a.extraBinding == b.extraBinding &&
           a.materialBinding == b.materialBinding && a.transformationBinding == b.transformationBinding &&
           a.skinningBinding == b.skinningBinding && a.texture == b.texture;
}

// A fan of 5 elements gives 3 triangles and so 9 indices. Ten quad elements give 12 indices, as
// the last two do not complete a quad. The result is 0 for too few elements and also for types
// that are not emulated.
std::size_t emulatedPrimitiveIndexCount(kavo_primitive_type type, std::size_t count) noexcept
{
    if (isFan(type))
        return count >= 3 ? 3 * (count - 2) : 0;
    if (type == KAVO_QUADS)
        return 6 * (count / 4);
    return 0;
}

// Without elements, the positions 0, 1, 2 and so on stand in for them. A fan of 4 becomes 0 1 2, 0
// 2 3, and a quad becomes 0 1 2, 2 3 0, which keeps the winding of the original.
std::size_t appendEmulatedPrimitiveIndices(kavo_primitive_type type, const uint32_t* elements, std::size_t count,
                                           std::vector<uint32_t>& out)
{
    const std::size_t appended = emulatedPrimitiveIndexCount(type, count);
    if (appended == 0)
        return 0;
    const auto element = [elements](std::size_t i) { return elements ? elements[i] : static_cast<uint32_t>(i); };
    // This is the one place that can run out of memory. The inserts below fit in the reserved
    // room, so a failure leaves the list as it was.
    out.reserve(out.size() + appended);
    if (isFan(type)) {
        for (std::size_t j = 2; j < count; ++j)
            out.insert(out.end(), {element(0), element(j - 1), element(j)});
    } else {
        for (std::size_t q = 0; q + 4 <= count; q += 4) {
            const uint32_t q0 = element(q), q1 = element(q + 1), q2 = element(q + 2), q3 = element(q + 3);
            out.insert(out.end(), {q0, q1, q2, q2, q3, q0});
        }
    }
    return appended;
}

// --- Creation -------------------------------------------------------------------------------------------

kavo::ref<kavo::immediate_renderer> ImmediateRenderer::create(const kavo::ref<kavo::state_tracker_cache>& cache)
{
    // Returns an empty reference when the cache is missing, its common state cannot be made or the
    // vertex binding cannot be created. The renderer is constructed after these steps, so the
    // constructor itself has nothing left to report.
    if (!cache)
        return {};
    StateTrackerCache& owner = *cache.as<StateTrackerCache>();
    if (!owner.ensureImmediateRendererCommonState())
        return {};
    kavo::ref<kavo::vertex_binding> vertexBinding = kavo::adoptHandle<kavo::vertex_binding>(
        owner.device()->createVertexBinding(owner.immediateRendererCommonState().vertexLayout()));
    if (!vertexBinding)
        return {};
    return kavo::newObject<ImmediateRenderer>(cache, std::move(vertexBinding));
}

// Members are initialised in their declaration order: device_ has to read the cache parameter
// before cache_ takes it over, and the members that read through cache_ must come after it. The
// state buffers receive the address of the signature_ member, so it has to stay in place while
// they exist.
ImmediateRenderer::ImmediateRenderer(kavo::ref<kavo::state_tracker_cache> cache,
                                     kavo::ref<kavo::vertex_binding> vertexBinding) noexcept
    : device_(cache.as<StateTrackerCache>()->device()),
      cache_(std::move(cache)),
      signature_(cache_.as<StateTrackerCache>()->immediateRendererCommonState().signature()),
      shaderCache_(cache_.as<StateTrackerCache>()->immediateRendererCommonState().shaderCache()),
      samplerBinding_(cache_.as<StateTrackerCache>()->immediateRendererCommonState().samplerBinding()),
      vertexLayout_(cache_.as<StateTrackerCache>()->immediateRendererCommonState().vertexLayout()),
      vertexBinding_(std::move(vertexBinding)),
      lighting_(&signature_),
      extra_(&signature_),
      material_(&signature_),
      transformation_(&signature_),
      skinning_(&signature_)
{
}

ImmediateRenderer::~ImmediateRenderer() = default;

// --- Lifecycle ------------------------------------------------------------------------------------------

kavo_error_code ImmediateRenderer::beginImmediateRendering(const kavo::ref<kavo::state_tracker>& stateTracker)
{
    if (!stateTracker)
        return KAVO_NULL_ARGUMENT;
    if (rendering())
        return KAVO_INVALID_STATE;
    // Runs before the other resets and before the tracker is set, so running out of memory here
    // does not start a frame.
    try {
        matrixStacks_.reset();
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    transformation_.reset();
    skinning_.reset();
    currentState_ = ImmediateRenderingState();
    // The map is emptied while the binding pool is kept. Setting the used count to 0 hands the
    // pooled bindings out again from the start, for this frame's textures.
    textureBindings_.clear();
    textureBindingsUsed_ = 0;
    lighting_.reset();
    material_.reset();
    extra_.reset();

    primitiveVertexStart_ = 0;
    primitiveType_ = 0;
    vertices_.clear();
    currentVertex_ = ImmediateRendererVertex();
    indices_.clear();
    leaveMesh();
    capturedStates_.clear();
    hasAppliedState_ = false;
    eyeSpacePrimitive_ = false;
    primitiveInterrupted_ = false;
    modelSpaceCopies_.clear();
    lastPrimitiveDraw_ = noCommand;

    // Set last, after the steps that can fail.
    stateTracker_ = stateTracker;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::endImmediateRendering()
{
    // A failed upload returns with the commands, states and tracker untouched, so the frame is
    // still open and the end can be called again. Once the replay has started, the frame is closed
    // whatever the result.
    if (!rendering())
        return KAVO_INVALID_STATE;
    const kavo_error_code uploaded = uploadAll();
    if (uploaded != KAVO_SUCCESS)
        return uploaded;

    kavo_error_code result = KAVO_SUCCESS;
    forgetReplayState();
    // Asked once for the whole replay; giveTrackerTheWinding acts on it.
    replayTurnsWindings_ = device_->hasTopLeftNdcOrigin() != 0;
    // An exception drops the commands after the one that threw. It is turned into a result code
    // here so that the cleanup below still runs.
    try {
        for (const DeferredCommand& command : pendingCommands_)
            replay(command);
    } catch (const std::bad_alloc&) {
        result = KAVO_ALLOCATION_FAILED;
    } catch (...) {
        result = KAVO_FAILED;
    }
    // The tracker keeps the winding the application gave, as it would without the turn.
    if (replayWindingGiven_)
        stateTracker_->setFrontFace(replayFrontFace_);
    // lastAppliedState_ points into capturedStates_, and the other remembered pointers may refer
    // to objects that the commands keep alive. They are dropped before both lists are cleared.
    forgetReplayState();
    pendingCommands_.clear();
    capturedStates_.clear();
    hasAppliedState_ = false;
    lastPrimitiveDraw_ = noCommand;
    stateTracker_.reset();
    return result;
}

// The state setters below go through here, which refuses them outside a frame. The added command
// also separates the primitives around it: a later primitive no longer directly follows the last
// primitive draw, so it cannot be joined to it.
kavo_error_code ImmediateRenderer::addPendingRenderingCommand(DeferredCommand&& command) noexcept
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    try {
        pendingCommands_.push_back(std::move(command));
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

// --- Upload ---------------------------------------------------------------------------------------------

kavo_error_code ImmediateRenderer::uploadAll() noexcept
{
    // Stops at the first failure and returns its code. Exceptions are turned into codes as well,
    // as the function is noexcept.
    try {
        kavo_error_code code = uploadVertices();
        if (code == KAVO_SUCCESS)
            code = uploadIndices();
        if (code == KAVO_SUCCESS)
            code = transformation_.upload(*device_.get());
        if (code == KAVO_SUCCESS)
            code = lighting_.upload(*device_.get());
        if (code == KAVO_SUCCESS)
            code = material_.upload(*device_.get());
        if (code == KAVO_SUCCESS)
            code = extra_.upload(*device_.get());
        if (code == KAVO_SUCCESS)
            code = skinning_.upload(*device_.get());
        return code;
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

// Makes a buffer even for a frame without vertices, with room for 32, so the renderer's vertex
// binding has one after a successful upload. The buffer is kept between frames and replaced when
// the count outgrows its capacity.
kavo_error_code ImmediateRenderer::uploadVertices()
{
    const uint64_t count = vertices_.size();
    if (!vertexBuffer_ || vertexBufferCapacity_ < count) {
        // The old buffer is let go first. If a later step fails, vertexBuffer_ stays empty, and
        // that alone makes the next upload try again, whatever the remembered capacity says.
        vertexBuffer_.reset();
        const uint64_t capacity = geometryCapacityFor(count);
        const kavo_buffer_description description =
            geometryBufferDescription(capacity * immediateVertexStride, KAVO_VERTEX_BUFFER, immediateVertexStride);
        kavo::ref<kavo::buffer> buffer = kavo::adoptHandle<kavo::buffer>(device_->createBuffer(&description, nullptr));
        if (!buffer)
            return KAVO_ALLOCATION_FAILED;
        kavo_buffer* const handles[1] = {buffer.handle()};
        const kavo_error_code bound = vertexBinding_->bindVertexBuffers(1, handles);
        if (bound != KAVO_SUCCESS)
            return bound;   // without a buffer, so that the next upload makes and binds one again
        vertexBuffer_ = std::move(buffer);
        vertexBufferCapacity_ = capacity;
    }
    if (count == 0)
        return KAVO_SUCCESS;
    return vertexBuffer_->uploadBufferData(0, static_cast<uint32_t>(count * immediateVertexStride), vertices_.data());
}

// Unlike the vertices, an empty list makes no buffer. Nothing has to be rebound after a
// replacement either, since the replay reads indexBuffer_ at the moment it needs it.
kavo_error_code ImmediateRenderer::uploadIndices()
{
    const uint64_t count = indices_.size();
    if (count == 0)
        return KAVO_SUCCESS;
    if (!indexBuffer_ || indexBufferCapacity_ < count) {
        indexBuffer_.reset();
        const uint64_t capacity = geometryCapacityFor(count);
        const kavo_buffer_description description =
            geometryBufferDescription(capacity * sizeof(uint32_t), KAVO_INDEX_BUFFER, sizeof(uint32_t));
        indexBuffer_ = kavo::adoptHandle<kavo::buffer>(device_->createBuffer(&description, nullptr));
        if (!indexBuffer_)
            return KAVO_ALLOCATION_FAILED;
        indexBufferCapacity_ = capacity;
    }
    return indexBuffer_->uploadBufferData(0, static_cast<uint32_t>(count * sizeof(uint32_t)), indices_.data());
}

// --- Validation and capture -----------------------------------------------------------------------------

namespace {

template <typename State>
kavo_error_code refreshBinding(ImmediateStateBuffer<State>& buffer, kavo::ref<kavo::shader_resource_binding>& binding) noexcept
{
    // An unchanged buffer keeps the binding the state already holds. Successive draws then compare
    // equal, and captureState can give them one copy.
    if (!buffer.isDirty() && binding)
        return KAVO_SUCCESS;
    return buffer.currentBinding(binding);
}

} // namespace

kavo_error_code ImmediateRenderer::validateRenderingState(bool eyeSpace) noexcept
{
    // A texture that is to be sampled must be there: the replay has nothing to bind otherwise.
    if (currentState_.texturingEnabled && !currentState_.texture)
        return KAVO_INVALID_STATE;

    const Matrix4F* projection = matrixStacks_.projection().top();
    const Matrix4F* modelView = matrixStacks_.modelView().top();
    const Matrix4F* texture = matrixStacks_.texture().top();
    if (!projection || !modelView || !texture)
        return KAVO_INVALID_STATE;
    static const Matrix4F identityMatrix = Matrix4F::identity();
    // With the vertices moved on the CPU, the matrix in the state is the identity. Two primitives
    // under translations of 1 and 2 thus leave the same transformation data and can share one
    // state and one draw.
    if (eyeSpace)
        modelView = &identityMatrix;
    TransformationState& transformation = transformation_.currentState();
    // Marks the buffer dirty only on a real change. Marking it for each draw would ask for a new
    // binding every time and keep neighbouring draws from sharing a state.
    if (transformation.projectionMatrix != *projection || transformation.modelViewMatrix != *modelView ||
        transformation.textureMatrix != *texture) {
        transformation.projectionMatrix = *projection;
        transformation.modelViewMatrix = *modelView;
        transformation.textureMatrix = *texture;
        transformation_.markDirty();
    }

    // Each step runs if those before it succeeded. A failure returns before the draw is recorded,
    // though bindings already refreshed stay in currentState_.
    kavo_error_code code = refreshBinding(transformation_, currentState_.transformationBinding);
    if (code == KAVO_SUCCESS)
        code = refreshBinding(skinning_, currentState_.skinningBinding);
    if (code == KAVO_SUCCESS)
        code = refreshBinding(lighting_, currentState_.lightingBinding);
    if (code == KAVO_SUCCESS)
        code = refreshBinding(material_, currentState_.materialBinding);
    if (code == KAVO_SUCCESS)
        code = refreshBinding(extra_, currentState_.extraBinding);
    if (code != KAVO_SUCCESS)
        return code;

    try {
        // Both stages of the variant now, so that one that does not compile refuses the draw.
        std::size_t variant = 0;
        code = findOrCompileShaders(currentState_.shaderParameters(), &variant);
        if (code == KAVO_SUCCESS && currentState_.texturingEnabled) {
            // The binding itself is not used here. The call enters the texture in
            // textureBindings_, where applyRenderingState looks it up during the replay.
            kavo::ref<kavo::shader_resource_binding> binding;
            code = getOrCreateTextureBinding(currentState_.texture, binding);
        }
        return code;
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

// Tries the variant used last, then searches the list, and compiles as a final resort. Variants
// are not cleared at the start of a frame, so a combination compiles once for the renderer.
// Callers get an index because the list may move as it grows.
kavo_error_code ImmediateRenderer::findOrCompileShaders(const ImmediateShaderCompilationParameters& parameters,
                                                        std::size_t* variant)
{
    if (lastShaderVariant_ < shaderVariants_.size() && shaderVariants_[lastShaderVariant_].parameters == parameters) {
        *variant = lastShaderVariant_;
        return KAVO_SUCCESS;
    }
    for (std::size_t i = 0; i < shaderVariants_.size(); ++i) {
        if (shaderVariants_[i].parameters == parameters) {
            *variant = lastShaderVariant_ = i;
            return KAVO_SUCCESS;
        }
    }
    ShaderVariant made;
    made.parameters = parameters;
    kavo_error_code code = shaderCache_->getOrCompile(*device_.get(), parameters, KAVO_VERTEX_SHADER, made.vertexShader);
    if (code == KAVO_SUCCESS)
        code = shaderCache_->getOrCompile(*device_.get(), parameters, KAVO_FRAGMENT_SHADER, made.fragmentShader);
    if (code != KAVO_SUCCESS)
        return code;
    // Added after both stages have compiled, so the list holds no variant with a missing stage.
    shaderVariants_.push_back(std::move(made));
    *variant = lastShaderVariant_ = shaderVariants_.size() - 1;
    return KAVO_SUCCESS;
}

// Gives each texture of the frame its own binding from a pool that lasts across frames. With two
// textures in the first frame the pool grows to two; in the next frame the first texture takes
// entry 0 again and no binding has to be created.
kavo_error_code ImmediateRenderer::getOrCreateTextureBinding(const kavo::ref<kavo::texture>& texture,
                                                             kavo::ref<kavo::shader_resource_binding>& binding)
{
    const auto found = textureBindings_.find(texture);
    if (found != textureBindings_.end()) {
        binding = found->second;
        return KAVO_SUCCESS;
    }
    if (textureBindingsUsed_ == textureBindingPool_.size()) {
        kavo::ref<kavo::shader_resource_binding> made = kavo::adoptHandle<kavo::shader_resource_binding>(
            signature_->createShaderResourceBinding(textureBindingBank));
        if (!made)
            return KAVO_ALLOCATION_FAILED;
        textureBindingPool_.push_back(std::move(made));
    }
    // The used count is raised after the view has been bound. If that fails, the next texture
    // takes the same pool entry.
    const kavo::ref<kavo::shader_resource_binding>& pooled = textureBindingPool_[textureBindingsUsed_];
    const kavo::ref<kavo::texture_view> view = kavo::adoptHandle<kavo::texture_view>(texture->getOrCreateFullTextureView());
    if (!view)
        return KAVO_ALLOCATION_FAILED;
    const kavo_error_code code = pooled->bindSampledTextureView(0, view);
    if (code != KAVO_SUCCESS)
        return code;
    textureBindings_.emplace(texture, pooled);
    ++textureBindingsUsed_;
    binding = pooled;
    return KAVO_SUCCESS;
}

// Compares with the last copy alone, so the states A, B, A take three entries. Copies are appended
// and never removed before the frame ends, which keeps the returned index valid.
uint32_t ImmediateRenderer::captureState(const ImmediateRenderingState& state)
{
    // Consecutive draws mostly share their state: one copy serves them all.
    if (capturedStates_.empty() || capturedStates_.back() != state)
        capturedStates_.push_back(state);
    return static_cast<uint32_t>(capturedStates_.size() - 1);
}

kavo_error_code ImmediateRenderer::recordDraw(DeferredCommand&& command, const ImmediateRenderingState& state) noexcept
{
    uint32_t stateIndex = 0;
    try {
        stateIndex = captureState(state);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return recordDrawWithState(std::move(command), stateIndex);
}

kavo_error_code ImmediateRenderer::recordDrawWithState(DeferredCommand&& command, uint32_t stateIndex) noexcept
{
    try {
        // Making room first means that the push cannot fail, so the bookkeeping after it always
        // matches a command that is really in the list.
        pendingCommands_.reserve(pendingCommands_.size() + 1);
        command.stateIndex = stateIndex;
        command.steps |= DeferredCommand::applyState;
        pendingCommands_.push_back(std::move(command));
        // Remembers which state is in force after the last command.
        // beginImmediateRendererPrimitives compares with it to see whether it can go on without a
        // state of its own, and returnToModelSpace uses the change count to see whether a state
        // was applied after the begin.
        hasAppliedState_ = true;
        appliedStateIndex_ = pendingCommands_.back().stateIndex;
        ++appliedStateChanges_;
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

// --- Replay ---------------------------------------------------------------------------------------------

void ImmediateRenderer::forgetReplayState() noexcept
{
    // Null means that nothing has been applied, which makes the first state of a replay hand over
    // everything, whatever the tracker was given before the frame.
    lastAppliedState_ = nullptr;
    // This is the winding that is turned when the application queues none in the frame.
    replayFrontFace_ = KAVO_COUNTER_CLOCKWISE;
    replayWindingGiven_ = false;
    replayLayout_ = nullptr;
    replayBinding_ = nullptr;
    replayIndexBuffer_ = nullptr;
    replayIndexOffset_ = 0;
    replayIndexSize_ = 0;
    replayIndexWhole_ = false;
}

// Gives the tracker what differs from the state applied before it. The state is remembered by
// address, which is valid because capturedStates_ does not grow during the replay.
void ImmediateRenderer::applyRenderingState(const ImmediateRenderingState& state)
{
    kavo::state_tracker& tracker = *stateTracker_.get();
    const ImmediateRenderingState* last = lastAppliedState_;

    // The signature is the same for all states of the renderer, so it is set once for each replay.
    if (!last)
        tracker.setShaderSignature(signature_);
    const ImmediateShaderCompilationParameters parameters = state.shaderParameters();
    if (!last || last->shaderParameters() != parameters) {
        std::size_t variant = 0;
        // validateRenderingState has prepared this variant before the draw was recorded, so this
        // is normally a plain lookup.
        if (findOrCompileShaders(parameters, &variant) == KAVO_SUCCESS) {
            tracker.setVertexStage(shaderVariants_[variant].vertexShader, "main");
            tracker.setFragmentStage(shaderVariants_[variant].fragmentShader, "main");
        }
    }
    const kavo_primitive_type primitiveType = trackerPrimitiveType(state.primitiveType);
    // Compares the types as the tracker sees them: going from quads to a fan changes nothing, as
    // both are drawn as triangles.
    if (!last || trackerPrimitiveType(last->primitiveType) != primitiveType)
        tracker.setPrimitiveType(primitiveType);

    const auto bindChanged = [&](const kavo::ref<kavo::shader_resource_binding>& binding,
                                 const kavo::ref<kavo::shader_resource_binding>& previous) {
        // For the first state there is no previous binding. The calls below then pass the binding
        // itself as a filler, and the missing last state is what forces the bind.
        if (binding && (!last || binding != previous))
            tracker.useShaderResources(binding);
    };
    bindChanged(state.lightingBinding, last ? last->lightingBinding : state.lightingBinding);
    bindChanged(state.extraBinding, last ? last->extraBinding : state.extraBinding);
    bindChanged(state.materialBinding, last ? last->materialBinding : state.materialBinding);
    bindChanged(state.transformationBinding, last ? last->transformationBinding : state.transformationBinding);

    if (state.texturingEnabled) {
        // A texture bound while texturing was off was never given to the tracker: switching texturing
        // on binds the texture again, not only when it differs.
        const bool switchedOn = !last || !last->texturingEnabled;
        if (switchedOn && samplerBinding_->binding)
            tracker.useShaderResources(samplerBinding_->binding);
        // The comparison with last is reached when texturing was already on, in which case last is
        // not null.
        if (state.texture && (switchedOn || state.texture != last->texture)) {
            // The state holds the texture and not its binding, so the binding comes from the
            // frame's map, filled when the draw was validated.
            const auto found = textureBindings_.find(state.texture);
            if (found != textureBindings_.end())
                tracker.useShaderResources(found->second);
        }
    }

    bindChanged(state.skinningBinding, last ? last->skinningBinding : state.skinningBinding);
    lastAppliedState_ = &state;
}

void ImmediateRenderer::replayVertexInput(const kavo::ref<kavo::vertex_layout>& layout,
                                          const kavo::ref<kavo::vertex_binding>& binding)
{
    kavo::state_tracker& tracker = *stateTracker_.get();
    // Objects are compared by address. The commands and the renderer hold references until the
    // replay is over, so an address cannot come to mean another object in between.
    if (layout.record() != replayLayout_) {
        tracker.setVertexLayout(layout);
        replayLayout_ = layout.record();
    }
    if (binding.record() != replayBinding_) {
        tracker.useVertexBinding(binding);
        replayBinding_ = binding.record();
    }
}

void ImmediateRenderer::replayIndexBuffer(const kavo::ref<kavo::buffer>& buffer, uint32_t offset, uint32_t indexSize,
                                          bool whole)
{
    if (!buffer)
        return;   // the renderer's own before any frame had indices: nothing draws from it
    // A buffer given whole and the same buffer given with an offset and index size are different
    // tracker calls, so they count as different even when offset and size agree.
    if (buffer.record() == replayIndexBuffer_ && whole == replayIndexWhole_ && offset == replayIndexOffset_ &&
        indexSize == replayIndexSize_)
        return;
    if (whole)
        stateTracker_->useIndexBuffer(buffer);
    else
        stateTracker_->useIndexBufferAt(buffer, offset, indexSize);
    replayIndexBuffer_ = buffer.record();
    replayIndexOffset_ = offset;
    replayIndexSize_ = indexSize;
    replayIndexWhole_ = whole;
}

// On a device with a top-left origin the tracker gets the opposite winding, once, and then again
// after the application changes it. If the application asked for clockwise, draws run with
// counter-clockwise and endImmediateRendering sets clockwise at the end. A replay with neither a
// draw nor a winding command leaves the tracker's winding alone.
void ImmediateRenderer::giveTrackerTheWinding()
{
    if (!replayTurnsWindings_ || replayWindingGiven_)
        return;
    stateTracker_->setFrontFace(turnedOver(replayFrontFace_));
    replayWindingGiven_ = true;
}

// Runs one command: first its steps, then the call of its kind. The steps come first because a
// draw needs its state and buffers in place. Arguments are read by position, through i for signed
// and f for float values, and must match what the recording method stored.
void ImmediateRenderer::replay(const DeferredCommand& command)
{
    using Kind = DeferredCommand::Kind;
    kavo::state_tracker& tracker = *stateTracker_.get();
    const uint32_t* const u = command.values;
    const auto i = [u](std::size_t at) { return signedOf(u[at]); };
    const auto f = [u](std::size_t at) { return floatOf(u[at]); };

    if (command.steps & DeferredCommand::applyState)
        applyRenderingState(capturedStates_[command.stateIndex]);
    if (command.steps & DeferredCommand::commonVertexInput)
        replayVertexInput(vertexLayout_, vertexBinding_);
    // Read now, after the upload: the buffer may have been made or replaced by it.
    if (command.steps & DeferredCommand::rendererIndexBuffer)
        replayIndexBuffer(indexBuffer_, 0, sizeof(uint32_t), true);

    switch (command.kind) {
    case Kind::stepsOnly:
        break;
    case Kind::blendState:
        tracker.setBlendState(u[0], i(1));
        break;
    case Kind::blendFunction:
        tracker.setBlendFunction(u[0], i(1), i(2), i(3), i(4), i(5), i(6));
        break;
    case Kind::colorMask:
        tracker.setColorMask(u[0], i(1), i(2), i(3), i(4));
        break;
    case Kind::frontFace:
        replayFrontFace_ = i(0);
        // A new winding cancels the one already given, so that giveTrackerTheWinding sends the new
        // one instead of returning early.
        replayWindingGiven_ = false;
        if (replayTurnsWindings_)
            giveTrackerTheWinding();
        else
            tracker.setFrontFace(replayFrontFace_);
        break;
    case Kind::cullMode:
        tracker.setCullMode(i(0));
        break;
    case Kind::depthBias:
        tracker.setDepthBias(f(0), f(1), f(2));
        break;
    case Kind::depthState:
        tracker.setDepthState(i(0), i(1), i(2));
        break;
    case Kind::polygonMode:
        tracker.setPolygonMode(i(0));
        break;
    case Kind::stencilState:
        tracker.setStencilState(i(0), u[1], u[2]);
        break;
    case Kind::stencilFrontFace:
        tracker.setStencilFrontFace(i(0), i(1), i(2), i(3));
        break;
    case Kind::stencilBackFace:
        tracker.setStencilBackFace(i(0), i(1), i(2), i(3));
        break;
    case Kind::viewport:
        tracker.setViewport(i(0), i(1), i(2), i(3));
        break;
    case Kind::scissor:
        tracker.setScissor(i(0), i(1), i(2), i(3));
        break;
    case Kind::stencilReference:
        tracker.setStencilReference(u[0]);
        break;
    case Kind::vertexInput:
        replayVertexInput(command.layout, command.binding);
        break;
    case Kind::indexBufferAt:
        replayIndexBuffer(command.buffer, u[0], u[1], false);
        break;
    case Kind::drawArrays:
        // The application may have set no winding in this frame, so the turned default has to
        // reach the tracker before the draw.
        giveTrackerTheWinding();
        tracker.drawArrays(u[0], u[1], u[2], u[3]);
        break;
    case Kind::drawElements:
        giveTrackerTheWinding();
        // The base vertex is the one signed argument here, as a mesh with its own vertex binding
        // may use a negative one.
        tracker.drawElements(u[0], u[1], u[2], i(3), u[4]);
        break;
    }
}

// --- Deferred pipeline state ----------------------------------------------------------------------------

namespace {

// Stores the numbers in list order from position 0. The list must not be longer than the seven
// places in values; the blend function fills all of them.
Command integerCommand(Command::Kind kind, std::initializer_list<int32_t> values) noexcept
{
    Command command(kind);
    std::size_t at = 0;
    for (int32_t value : values)
        command.values[at++] = bitsOf(value);
    return command;
}

// Braces refuse to narrow an unsigned variable to int32_t, so masks pass through here. The bits
// survive: 0xFFFFFFFF travels as -1 and is read back from the raw word.
int32_t asInteger(uint32_t value) noexcept
{
    return signedOf(value);
}

} // namespace

// Like the setters that follow, this queues the call in its place between the draws and leaves the
// tracker alone until the replay. The result therefore tells whether the call was queued, not what
// the tracker makes of it.
kavo_error_code ImmediateRenderer::setBlendState(uint32_t renderTargetMask, kavo_bool enabled)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::blendState, {asInteger(renderTargetMask), enabled}));
}

kavo_error_code ImmediateRenderer::setBlendFunction(uint32_t renderTargetMask, kavo_blend_factor sourceFactor,
                                                    kavo_blend_factor destFactor, kavo_blend_op colorOperation,
                                                    kavo_blend_factor sourceAlphaFactor,
                                                    kavo_blend_factor destAlphaFactor, kavo_blend_op alphaOperation)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::blendFunction,
                                                     {asInteger(renderTargetMask), sourceFactor, destFactor,
                                                      colorOperation, sourceAlphaFactor, destAlphaFactor,
                                                      alphaOperation}));
}

kavo_error_code ImmediateRenderer::setColorMask(uint32_t renderTargetMask, kavo_bool redEnabled, kavo_bool greenEnabled,
                                                kavo_bool blueEnabled, kavo_bool alphaEnabled)
{
    return addPendingRenderingCommand(integerCommand(
        Command::Kind::colorMask, {asInteger(renderTargetMask), redEnabled, greenEnabled, blueEnabled, alphaEnabled}));
}

kavo_error_code ImmediateRenderer::setFrontFace(kavo_front_face winding)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::frontFace, {winding}));
}

kavo_error_code ImmediateRenderer::setCullMode(kavo_cull_mode mode)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::cullMode, {mode}));
}

kavo_error_code ImmediateRenderer::setDepthBias(float constantFactor, float clamp, float slopeFactor)
{
    // Built by hand because integerCommand would convert the floats to whole numbers; a slope
    // factor of 1.5 has to arrive as 1.5.
    Command command(Command::Kind::depthBias);
    command.values[0] = bitsOf(constantFactor);
    command.values[1] = bitsOf(clamp);
    command.values[2] = bitsOf(slopeFactor);
    return addPendingRenderingCommand(std::move(command));
}

kavo_error_code ImmediateRenderer::setDepthState(kavo_bool enabled, kavo_bool writeMask, kavo_compare_op function)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::depthState, {enabled, writeMask, function}));
}

kavo_error_code ImmediateRenderer::setPolygonMode(kavo_polygon_mode mode)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::polygonMode, {mode}));
}

kavo_error_code ImmediateRenderer::setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask)
{
    return addPendingRenderingCommand(
        integerCommand(Command::Kind::stencilState, {enabled, asInteger(writeMask), asInteger(readMask)}));
}

kavo_error_code ImmediateRenderer::setStencilFrontFace(kavo_stencil_op stencilFailOperation,
                                                       kavo_stencil_op depthFailOperation,
                                                       kavo_stencil_op stencilDepthPassOperation,
                                                       kavo_compare_op stencilFunction)
{
    return addPendingRenderingCommand(integerCommand(
        Command::Kind::stencilFrontFace, {stencilFailOperation, depthFailOperation, stencilDepthPassOperation, stencilFunction}));
}

kavo_error_code ImmediateRenderer::setStencilBackFace(kavo_stencil_op stencilFailOperation,
                                                      kavo_stencil_op depthFailOperation,
                                                      kavo_stencil_op stencilDepthPassOperation,
                                                      kavo_compare_op stencilFunction)
{
    return addPendingRenderingCommand(integerCommand(
        Command::Kind::stencilBackFace, {stencilFailOperation, depthFailOperation, stencilDepthPassOperation, stencilFunction}));
}

kavo_error_code ImmediateRenderer::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::viewport, {x, y, width, height}));
}

kavo_error_code ImmediateRenderer::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::scissor, {x, y, width, height}));
}

kavo_error_code ImmediateRenderer::setStencilReference(uint32_t reference)
{
    return addPendingRenderingCommand(integerCommand(Command::Kind::stencilReference, {asInteger(reference)}));
}

// --- Matrix stacks --------------------------------------------------------------------------------------

kavo_error_code ImmediateRenderer::projectionMatrixMode()
{
    // Matrix calls act at once and are not queued. A draw takes the top of each stack when it is
    // validated, so later changes do not affect draws already recorded.
    matrixStacks_.selectMode(ImmediateMatrixMode::projection);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::modelViewMatrixMode()
{
    matrixStacks_.selectMode(ImmediateMatrixMode::modelView);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::textureMatrixMode()
{
    matrixStacks_.selectMode(ImmediateMatrixMode::texture);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::identity() { return matrixStacks_.identity(); }
kavo_error_code ImmediateRenderer::pushMatrix() { return matrixStacks_.pushMatrix(); }
kavo_error_code ImmediateRenderer::popMatrix() { return matrixStacks_.popMatrix(); }
kavo_error_code ImmediateRenderer::loadMatrix(const float* matrix) { return matrixStacks_.loadMatrix(matrix); }

kavo_error_code ImmediateRenderer::loadTransposeMatrix(const float* matrix)
{
    return matrixStacks_.loadTransposeMatrix(matrix);
}

kavo_error_code ImmediateRenderer::multiplyMatrix(const float* matrix) { return matrixStacks_.multiplyMatrix(matrix); }

kavo_error_code ImmediateRenderer::multiplyTransposeMatrix(const float* matrix)
{
    return matrixStacks_.multiplyTransposeMatrix(matrix);
}

kavo_error_code ImmediateRenderer::ortho(float left, float right, float bottom, float top, float nearDistance,
                                         float farDistance)
{
    return matrixStacks_.ortho(*device_.get(), left, right, bottom, top, nearDistance, farDistance);
}

kavo_error_code ImmediateRenderer::frustum(float left, float right, float bottom, float top, float nearDistance,
                                           float farDistance)
{
    return matrixStacks_.frustum(*device_.get(), left, right, bottom, top, nearDistance, farDistance);
}

kavo_error_code ImmediateRenderer::perspective(float fovy, float aspect, float nearDistance, float farDistance)
{
    return matrixStacks_.perspective(*device_.get(), fovy, aspect, nearDistance, farDistance);
}

kavo_error_code ImmediateRenderer::rotate(float angle, float x, float y, float z)
{
    return matrixStacks_.rotate(angle, x, y, z);
}

kavo_error_code ImmediateRenderer::translate(float x, float y, float z) { return matrixStacks_.translate(x, y, z); }
kavo_error_code ImmediateRenderer::scale(float x, float y, float z) { return matrixStacks_.scale(x, y, z); }

// --- Immediate state ------------------------------------------------------------------------------------

kavo_error_code ImmediateRenderer::setFlatShading(kavo_bool enabled)
{
    // Any non-zero value counts as on. This and the similar switches change currentState_ alone
    // and are picked up by the next primitive begin or mesh draw, which copies that state.
    currentState_.flatShading = enabled != 0;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setLightingEnabled(kavo_bool enabled)
{
    currentState_.lightingEnabled = enabled != 0;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setLightingModel(kavo_immediate_renderer_lighting_model model)
{
    currentState_.lightingModel = static_cast<uint32_t>(model);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::clearLights()
{
    // Works on a copy of the present state, so the ambient lighting survives; the lights go back
    // to their defaults and all are switched off.
    const LightingState defaults;
    LightingState cleared = lighting_.currentState();
    std::copy(std::begin(defaults.lights), std::end(defaults.lights), std::begin(cleared.lights));
    cleared.enabledLightMask = 0;
    lighting_.set(cleared);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setAmbientLighting(float r, float g, float b, float a)
{
    const Vector4F ambient{r, g, b, a};
    LightingState& lighting = lighting_.currentState();
    // The buffer is marked dirty on a real change, so repeating the same colour does not split a
    // run of draws that share a state.
    if (lighting.ambientLighting != ambient) {
        lighting.ambientLighting = ambient;
        lighting_.markDirty();
    }
    return KAVO_SUCCESS;
}

// An index past the last light is accepted and ignored. Switching a light off clears its bit and
// keeps its parameters, so enabling it again with a null light brings it back as it was. Index 2,
// for example, stands for bit value 4 in the mask.
kavo_error_code ImmediateRenderer::setLight(uint32_t index, kavo_bool enabled, const kavo_immediate_renderer_light* light)
{
    if (index >= maxNumberOfLights)
        return KAVO_SUCCESS;
    LightingState& lighting = lighting_.currentState();
    if (enabled == 0) {
        lighting.enabledLightMask &= ~(1u << index);
        lighting_.markDirty();
        return KAVO_SUCCESS;
    }
    if (light) {
        // Lights are kept in eye space: the model-view matrix of now moves them.
        const Matrix4F* modelView = matrixStacks_.modelView().top();
        if (!modelView)
            return KAVO_INVALID_STATE;
        LightState& target = lighting.lights[index];
        target.ambientColor = vectorOf(light->ambient);
        target.diffuseColor = vectorOf(light->diffuse);
        target.specularColor = vectorOf(light->specular);
        target.position =
            *modelView * Vector4F{light->position.x, light->position.y, light->position.z, light->position.w};
        // The upper 3x3 part turns and scales the direction but leaves out the translation, which
        // must not affect a direction.
        target.spotDirection = multiplyUpper3x3(
            *modelView, Vector3F{light->spot_direction.x, light->spot_direction.y, light->spot_direction.z});
        target.spotExponent = light->spot_exponent;
        // The cutoff arrives in degrees and is stored as its cosine: 60 becomes about 0.5 and 180
        // becomes -1.
        target.spotCosCutoff =
            static_cast<float>(std::cos(static_cast<double>(light->spot_cutoff) * degreesToRadians));
        target.constantAttenuation = light->constant_attenuation;
        target.linearAttenuation = light->linear_attenuation;
        target.quadraticAttenuation = light->quadratic_attenuation;
    }
    lighting.enabledLightMask |= 1u << index;
    lighting_.markDirty();
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setMaterial(const kavo_immediate_renderer_material* material)
{
    if (!material)
        return KAVO_NULL_ARGUMENT;
    MaterialState state;
    state.emission = vectorOf(material->emission);
    state.ambient = vectorOf(material->ambient);
    state.diffuse = vectorOf(material->diffuse);
    state.specular = vectorOf(material->specular);
    state.shininess = material->shininess;
    material_.set(state);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setSkinningEnabled(kavo_bool enabled)
{
    currentState_.skinningEnabled = enabled != 0;
    return KAVO_SUCCESS;
}

// Replaces the whole set of bones. A count of 0 accepts null matrices and puts every bone back to
// the identity, and bones past the maximum are ignored without an error.
kavo_error_code ImmediateRenderer::setSkinBones(uint32_t count, const kavo_float4x4* matrices, kavo_bool transpose)
{
    if (count > 0 && !matrices)
        return KAVO_NULL_ARGUMENT;
    SkinningState state;   // every bone the identity, also those past the count
    const uint32_t used = std::min(count, maxNumberOfBones);
    for (uint32_t bone = 0; bone < used; ++bone) {
        const Matrix4F matrix = Matrix4F::fromFloat4x4(matrices[bone]);
        state.boneMatrices[bone] = transpose != 0 ? KavoCommon::transpose(matrix) : matrix;
    }
    skinning_.set(state);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setTextureEnabled(kavo_bool enabled)
{
    currentState_.texturingEnabled = enabled != 0;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::bindTexture(const kavo::ref<kavo::texture>& texture)
{
    // An empty reference is accepted here. It is refused later, by validateRenderingState, if
    // texturing is still on when something is drawn.
    currentState_.texture = texture;
    return KAVO_SUCCESS;
}

// Supports one plane; other indices are accepted and ignored. Switching the plane off stores four
// zeros. The matrix in force now places it, so later matrix changes leave it where it is.
kavo_error_code ImmediateRenderer::setClipPlane(uint32_t index, kavo_bool enabled, float p1, float p2, float p3, float p4)
{
    if (index != 0)
        return KAVO_SUCCESS;
    Vector4F plane{0, 0, 0, 0};
    if (enabled != 0) {
        // Kept in eye space, like the lights.
        const Matrix4F* modelView = matrixStacks_.modelView().top();
        if (!modelView)
            return KAVO_INVALID_STATE;
        const std::optional<Vector4F> eyePlane = planeToEyeSpace(Vector4F{p1, p2, p3, p4}, *modelView);
        // Without an eye-space equivalent under the current matrix, the call is refused and the
        // earlier plane stays in force.
        if (!eyePlane)
            return KAVO_INVALID_ARGUMENT;
        plane = *eyePlane;
    }
    ExtraRenderingState& extra = extra_.currentState();
    if (extra.userClipPlane != plane) {
        extra.userClipPlane = plane;
        extra_.markDirty();
    }
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setFogMode(kavo_immediate_renderer_fog_mode mode)
{
    FogState& fog = extra_.currentState().fogState;
    // As with the other fog setters, an unchanged value does not mark the buffer dirty, so draws
    // around a redundant call can still share one state.
    if (fog.mode != static_cast<uint32_t>(mode)) {
        fog.mode = static_cast<uint32_t>(mode);
        extra_.markDirty();
    }
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setFogColor(float r, float g, float b, float a)
{
    const Vector4F color{r, g, b, a};
    FogState& fog = extra_.currentState().fogState;
    if (fog.color != color) {
        fog.color = color;
        extra_.markDirty();
    }
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setFogDistances(float start, float end)
{
    FogState& fog = extra_.currentState().fogState;
    if (fog.startDistance != start || fog.endDistance != end) {
        fog.startDistance = start;
        fog.endDistance = end;
        extra_.markDirty();
    }
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setFogDensity(float density)
{
    FogState& fog = extra_.currentState().fogState;
    if (fog.density != density) {
        fog.density = density;
        extra_.markDirty();
    }
    return KAVO_SUCCESS;
}

// --- Immediate primitives -------------------------------------------------------------------------------

namespace {

// Whether the shader's product of the matrix and (x, y, z, 1) keeps w = 1, so that the eye-space
// position is its x, y and z alone.
bool isAffine(const Matrix4F& m) noexcept
{
    // Translation, rotation and scaling keep the last row at 0, 0, 0, 1, while a perspective
    // matrix does not. The comparison is exact, so a slightly different row takes the model-space
    // path.
    return m(3, 0) == 0.0f && m(3, 1) == 0.0f && m(3, 2) == 0.0f && m(3, 3) == 1.0f;
}

} // namespace

// Fixes the state for the vertices that follow and decides where they are transformed. Eye space
// is chosen outside a mesh, without skinning and under an affine model-view matrix; otherwise the
// vertices stay in model space and the shader gets the matrix. State changes made before the
// matching end do not alter what was captured here.
kavo_error_code ImmediateRenderer::beginImmediateRendererPrimitives(kavo_primitive_type type)
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    const Matrix4F* modelView = matrixStacks_.modelView().top();
    const bool eyeSpace = !inMesh_ && !currentState_.skinningEnabled && modelView && isAffine(*modelView);
    const kavo_error_code validated = validateRenderingState(eyeSpace);
    if (validated != KAVO_SUCCESS)
        return validated;
    // Kept so that a failed begin leaves the primitive type as it was.
    const kavo_primitive_type previous = currentState_.primitiveType;
    currentState_.primitiveType = type;
    kavo_error_code recorded = KAVO_SUCCESS;
    uint32_t stateIndex = 0;
    try {
        stateIndex = captureState(currentState_);
    } catch (const std::bad_alloc&) {
        recorded = KAVO_ALLOCATION_FAILED;
    }
    // An eye-space primitive right after another's draw with the same state needs no state of its own:
    // the replay has it applied already, and its draw may extend the previous one.
    const bool continues = eyeSpace && lastPrimitiveDraw_ + 1 == pendingCommands_.size() && hasAppliedState_ &&
                           appliedStateIndex_ == stateIndex;
    // The place of the begin's command or, when the primitive continues the one before and records
    // none, the place where it would be. returnToModelSpace inserts there.
    const std::size_t beginCommand = pendingCommands_.size();
    // The state gets a command of its own here, and the draw recorded at the end carries none.
    if (recorded == KAVO_SUCCESS && !continues)
        recorded = recordDrawWithState(DeferredCommand(DeferredCommand::Kind::stepsOnly), stateIndex);
    if (recorded != KAVO_SUCCESS) {
        currentState_.primitiveType = previous;
        return recorded;
    }
    primitiveVertexStart_ = vertices_.size();
    primitiveType_ = type;
    eyeSpacePrimitive_ = eyeSpace;
    primitiveInterrupted_ = false;
    modelSpaceCopies_.clear();
    if (eyeSpace) {
        // Keeps the matrices of the begin, with the real model-view matrix in place of the
        // identity. The application may change its stacks before the end, and both moveToEyeSpace
        // and returnToModelSpace need the matrix of now.
        primitiveTransformation_ = transformation_.currentState();
        primitiveTransformation_.modelViewMatrix = *modelView;
        eyeSpaceStateIndex_ = stateIndex;
        // The vertices from the primitive's start up to this one have been moved to eye space; at
        // first there are none.
        eyeSpaceVerticesEnd_ = primitiveVertexStart_;
        primitiveBeginCommand_ = beginCommand;
        primitiveBeginRecorded_ = !continues;
        // Remembered so that returnToModelSpace can tell whether some other draw has applied a
        // state since.
        appliedStateChangesAtBegin_ = appliedStateChanges_;
        extendedDraw_ = noCommand;
        extendedBy_ = 0;
    }
    return KAVO_SUCCESS;
}

// Draws the vertices added since the begin, and nothing when there are none. A mesh begun in
// between has interrupted an eye-space primitive, which is therefore put back into model space
// before its draw is recorded.
kavo_error_code ImmediateRenderer::endImmediateRendererPrimitives()
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    const std::size_t start = std::min(primitiveVertexStart_, vertices_.size());
    const std::size_t count = vertices_.size() - start;
    if (count == 0)
        return KAVO_SUCCESS;
    if (eyeSpacePrimitive_ && primitiveInterrupted_) {
        const kavo_error_code returned = returnToModelSpace(start);
        if (returned != KAVO_SUCCESS)
            return returned;
    }
    if (eyeSpacePrimitive_) {
        const kavo_error_code moved = moveToEyeSpace(start);
        if (moved != KAVO_SUCCESS)
            return moved;
    }
    return recordPrimitiveDraw(start, count, eyeSpacePrimitive_);
}

kavo_error_code ImmediateRenderer::moveToEyeSpace(std::size_t start) noexcept
{
    // A primitive can be ended again after more vertices were added. With start 10, vertices moved
    // up to 14 and 16 present now, this is 14, so vertices 14 and 15 are transformed and the
    // earlier ones are not transformed twice.
    const std::size_t from = std::max(start, eyeSpaceVerticesEnd_);
    try {
        // Two entries for each vertex, position and normal. Reserving them here means that the
        // loop cannot fail halfway and leave some vertices in eye space and others not.
        modelSpaceCopies_.reserve(2 * (vertices_.size() - start));
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    // The shader's own products, term by term in its order: the model-view matrix times (position, 1)
    // and (normal, 0), of which the eye-space position and normal are x, y and z.
    const Vector4F* const c = primitiveTransformation_.modelViewMatrix.columns;
    const auto times = [c](const Vector3F& v, float w) {
        return Vector3F{c[0].x * v.x + c[1].x * v.y + c[2].x * v.z + c[3].x * w,
                        c[0].y * v.x + c[1].y * v.y + c[2].y * v.z + c[3].y * w,
                        c[0].z * v.x + c[1].z * v.y + c[2].z * v.z + c[3].z * w};
    };
    for (std::size_t i = from; i < vertices_.size(); ++i) {
        ImmediateRendererVertex& vertex = vertices_[i];
        // The originals are stored before being overwritten, position at 2n and normal at 2n + 1
        // counted from the primitive's start. returnToModelSpace reads them back by that rule.
        modelSpaceCopies_.push_back(vertex.position);
        modelSpaceCopies_.push_back(vertex.normal);
        vertex.position = times(vertex.position, 1.0f);
        vertex.normal = times(vertex.normal, 0.0f);
    }
    eyeSpaceVerticesEnd_ = vertices_.size();
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::returnToModelSpace(std::size_t start) noexcept
{
    // Everything the primitive drew ran with the begin's eye-space state: from the begin on, the replay
    // applies the begin's own state instead, with model-space vertices. The part of an earlier draw that
    // this primitive extended becomes a draw of its own after that state.
    try {
        // A copy and not a reference, since the push further down may move the elements of
        // capturedStates_.
        ImmediateRenderingState state = capturedStates_[eyeSpaceStateIndex_];
        transformation_.currentState() = primitiveTransformation_;
        transformation_.markDirty();
        kavo::ref<kavo::shader_resource_binding> binding;
        const kavo_error_code bound = transformation_.currentBinding(binding);
        if (bound != KAVO_SUCCESS)
            return bound;
        // transformation_ now holds the begin's matrices, so currentState_ has to take the
        // matching binding too. refreshBinding keeps a held binding while the buffer is clean and
        // would otherwise pair the old one with the new contents.
        currentState_.transformationBinding = binding;
        state.transformationBinding = binding;

        std::vector<DeferredCommand> inserted;
        // The room for the new commands is made before the recorded ones are edited, so running
        // out of memory cannot leave a draw split in half.
        inserted.reserve(2);
        pendingCommands_.reserve(pendingCommands_.size() + 2);
        capturedStates_.push_back(std::move(state));
        const uint32_t stateIndex = static_cast<uint32_t>(capturedStates_.size() - 1);
        // A begin that recorded its own state command needs no insertion: pointing that command at
        // the new state is enough.
        if (primitiveBeginRecorded_) {
            pendingCommands_[primitiveBeginCommand_].stateIndex = stateIndex;
        } else {
            DeferredCommand apply(DeferredCommand::Kind::stepsOnly, DeferredCommand::applyState);
            apply.stateIndex = stateIndex;
            inserted.push_back(std::move(apply));
            // Takes this primitive's share out of the earlier draw. If a draw of 6 vertices from 0
            // was extended by 3 to 9, it goes back to 6, and the new part gets count 3 and first
            // vertex 6. For indexed draws the same numbers count indices.
            if (extendedDraw_ != noCommand && extendedBy_ > 0) {
                DeferredCommand& extended = pendingCommands_[extendedDraw_];
                extended.values[0] -= extendedBy_;
                DeferredCommand part(extended.kind, extended.steps & ~DeferredCommand::applyState);
                std::copy(std::begin(extended.values), std::end(extended.values), part.values);
                part.values[0] = extendedBy_;
                part.values[2] = extended.values[2] + extended.values[0];   // first vertex or first index
                inserted.push_back(std::move(part));
            }
            // Shifts the commands after the begin, so positions remembered for them no longer
            // hold. lastPrimitiveDraw_ is therefore forgotten below, which also stops a later
            // primitive from joining this one.
            pendingCommands_.insert(pendingCommands_.begin() + static_cast<std::ptrdiff_t>(primitiveBeginCommand_),
                                    std::make_move_iterator(inserted.begin()), std::make_move_iterator(inserted.end()));
        }
        // If nothing applied a state after the begin, the new state is the one in force at the end
        // of the list. Otherwise a later draw's state is, and the record of it stays.
        if (appliedStateChanges_ == appliedStateChangesAtBegin_)
            appliedStateIndex_ = stateIndex;
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    // Restores the vertices that had been moved; those added since are still in model space.
    for (std::size_t i = start; i < eyeSpaceVerticesEnd_; ++i) {
        vertices_[i].position = modelSpaceCopies_[2 * (i - start)];
        vertices_[i].normal = modelSpaceCopies_[2 * (i - start) + 1];
    }
    eyeSpacePrimitive_ = false;
    primitiveInterrupted_ = false;
    modelSpaceCopies_.clear();
    lastPrimitiveDraw_ = noCommand;
    return KAVO_SUCCESS;
}

namespace {

// How many vertices one primitive of a list type takes, so that draws of whole primitives can be
// joined; 0 for the types whose primitives share vertices.
std::size_t verticesPerListPrimitive(kavo_primitive_type type) noexcept
{
    switch (type) {
    case KAVO_POINTS:
        return 1;
    case KAVO_LINES:
        return 2;
    case KAVO_TRIANGLES:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// Returns the last primitive draw if the new geometry directly continues it, or null. The position
// test covers the state as well, because a begin that needed another state has put a command in
// between.
ImmediateRenderer::DeferredCommand* ImmediateRenderer::extensiblePrimitiveDraw(bool emulated, std::size_t start,
                                                                               std::size_t firstIndex) noexcept
{
    // Nothing may lie between: no state, no other draw.
    if (lastPrimitiveDraw_ == noCommand || lastPrimitiveDraw_ + 1 != pendingCommands_.size())
        return nullptr;
    DeferredCommand& previous = pendingCommands_[lastPrimitiveDraw_];
    // The index ranges must touch, and the new vertices must not start before the previous draw's
    // base vertex, as the offset added to their indices is unsigned.
    if (emulated)
        return previous.kind == DeferredCommand::Kind::drawElements &&
                       std::size_t(previous.values[2]) + previous.values[0] == firstIndex &&
                       start >= std::size_t(signedOf(previous.values[3]))
                   ? &previous
                   : nullptr;
    // A draw with left-over vertices must not grow: 7 triangle vertices leave one over, which
    // would pair up with the first two of the next primitive. Strips give 0 and are never joined,
    // as joining would connect them.
    const std::size_t group = verticesPerListPrimitive(primitiveType_);
    return previous.kind == DeferredCommand::Kind::drawArrays && group != 0 && previous.values[0] % group == 0 &&
                   std::size_t(previous.values[2]) + previous.values[0] == start
               ? &previous
               : nullptr;
}

kavo_error_code ImmediateRenderer::recordPrimitiveDraw(std::size_t start, std::size_t count, bool extensible) noexcept
{
    // Marks where this primitive's indices start, and is also the length to which the list is cut
    // back on failure.
    const std::size_t firstIndex = indices_.size();
    // Lengthens the earlier draw instead of recording a new one. If that draw lies before this
    // primitive's begin, the amount is noted so that returnToModelSpace can split it off again.
    const auto extend = [&](DeferredCommand& previous, uint32_t amount) {
        previous.values[0] += amount;
        if (lastPrimitiveDraw_ < primitiveBeginCommand_) {
            extendedDraw_ = lastPrimitiveDraw_;
            extendedBy_ += amount;
        }
    };
    try {
        // Room for the draw and for putting a mesh's own vertex input and index buffer back after it.
        pendingCommands_.reserve(pendingCommands_.size() + 3);
        // The type that the begin applied: the state in force for these vertices.
        const bool emulated = primitiveType_ >= firstEmulatedPrimitiveType;
        if (!emulated) {
            if (DeferredCommand* previous = extensible ? extensiblePrimitiveDraw(false, start, firstIndex) : nullptr) {
                extend(*previous, static_cast<uint32_t>(count));
                return KAVO_SUCCESS;
            }
            DeferredCommand draw(DeferredCommand::Kind::drawArrays, DeferredCommand::commonVertexInput);
            draw.values[0] = static_cast<uint32_t>(count);
            draw.values[1] = 1;
            draw.values[2] = static_cast<uint32_t>(start);
            draw.values[3] = 0;
            pendingCommands_.push_back(std::move(draw));
        } else {
            std::size_t indexCount = 0;
            const kavo_error_code appended = appendIndices(nullptr, count, primitiveType_, &indexCount);
            if (appended != KAVO_SUCCESS)
                return appended;
            // Too few vertices for a triangle or quad: no command is recorded, and the end still
            // succeeds.
            if (indexCount == 0)
                return KAVO_SUCCESS;
            if (DeferredCommand* previous = extensible ? extensiblePrimitiveDraw(true, start, firstIndex) : nullptr) {
                // The new indices count from the previous draw's base vertex.
                const uint32_t offset = static_cast<uint32_t>(start - std::size_t(signedOf(previous->values[3])));
                // For example, a quad at vertices 4 to 7 joined to a draw with base vertex 0 has
                // its indices 0 1 2 2 3 0 changed to 4 5 6 6 7 4.
                for (std::size_t i = firstIndex; i < indices_.size(); ++i)
                    indices_[i] += offset;
                extend(*previous, static_cast<uint32_t>(indexCount));
                return KAVO_SUCCESS;
            }
            DeferredCommand draw(DeferredCommand::Kind::drawElements,
                                 DeferredCommand::commonVertexInput | DeferredCommand::rendererIndexBuffer);
            draw.values[0] = static_cast<uint32_t>(indexCount);
            draw.values[1] = 1;
            draw.values[2] = static_cast<uint32_t>(firstIndex);
            // The new indices count from 0 at the primitive's first vertex, and the base vertex
            // moves them to their place in the frame's array.
            draw.values[3] = bitsOf(static_cast<int32_t>(start));
            draw.values[4] = 0;
            pendingCommands_.push_back(std::move(draw));
        }
        // Model-space draws are not remembered, so a later primitive cannot extend them. The
        // position is taken before the mesh commands below are added.
        if (extensible)
            lastPrimitiveDraw_ = pendingCommands_.size() - 1;
        if (inMesh_) {
            // The primitive drew from the common vertex input and the renderer's index buffer; the
            // mesh's later draws need its own again.
            if (meshHasVertexBinding_) {
                DeferredCommand input(DeferredCommand::Kind::vertexInput);
                input.layout = meshLayout_;
                input.binding = meshBinding_;
                pendingCommands_.push_back(std::move(input));
            }
            // A direct draw leaves the index buffer alone, so the mesh's own has to come back just
            // after an emulated one.
            if (emulated && meshHasIndexBuffer_) {
                DeferredCommand index(DeferredCommand::Kind::indexBufferAt);
                index.buffer = meshIndexBuffer_;
                index.values[0] = meshIndexOffset_;
                index.values[1] = meshIndexSize_;
                pendingCommands_.push_back(std::move(index));
            }
        }
    } catch (const std::bad_alloc&) {
        // Drops the indices added for a draw that was not recorded. Taking the smaller size keeps
        // this from ever growing the list, so it needs no memory.
        indices_.resize(std::min(indices_.size(), firstIndex));
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

// Copies indices of direct types as they are and turns emulated types into triangle lists. Null
// elements are meant for emulated types, whose vertices are then numbered from 0, or for a count
// of 0.
kavo_error_code ImmediateRenderer::appendIndices(const uint32_t* elements, std::size_t count,
                                                 kavo_primitive_type type, std::size_t* appended) noexcept
{
    const std::size_t needed = isDirectPrimitiveType(type) ? count : emulatedPrimitiveIndexCount(type, count);
    // Subtracting from the limit avoids the overflow that adding a large count to the present size
    // could cause. The limit holds for the whole frame, not for one draw.
    if (needed > maxFrameIndices - indices_.size())
        return KAVO_ALLOCATION_FAILED;
    try {
        if (isDirectPrimitiveType(type)) {
            if (count > 0)
                indices_.insert(indices_.end(), elements, elements + count);
            *appended = count;
        } else {
            *appended = appendEmulatedPrimitiveIndices(type, elements, count, indices_);
        }
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setImmediateRendererColor(float r, float g, float b, float a)
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    // Colour, texture coordinate and normal persist until they are set again: each later vertex
    // copies them, including the vertices of a mesh begun with plain positions.
    currentVertex_.color = {r, g, b, a};
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setImmediateRendererTexcoord(float x, float y)
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    currentVertex_.texcoord[0] = x;
    currentVertex_.texcoord[1] = y;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setImmediateRendererNormal(float x, float y, float z)
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    currentVertex_.normal = {x, y, z};
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::addImmediateRendererVertex(float x, float y, float z)
{
    if (!rendering())
        return KAVO_INVALID_STATE;
    // The cap applies to the frame's vertices together, from primitives and copied meshes alike.
    if (vertices_.size() >= maxFrameVertices)
        return KAVO_ALLOCATION_FAILED;
    currentVertex_.position = {x, y, z};
    try {
        vertices_.push_back(currentVertex_);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    return KAVO_SUCCESS;
}

// --- Meshes ---------------------------------------------------------------------------------------------

void ImmediateRenderer::leaveMesh() noexcept
{
    // Lets go of the mesh's own objects. Commands already recorded hold references of their own,
    // so the replay is not affected.
    inMesh_ = false;
    meshHasVertexBinding_ = false;
    meshHasIndexBuffer_ = false;
    meshFirstVertex_ = 0;
    meshVertexCount_ = 0;
    meshLayout_.reset();
    meshBinding_.reset();
    meshIndexBuffer_.reset();
    meshIndexOffset_ = 0;
    meshIndexSize_ = 0;
    meshIndexCount_ = 0;
}

// Copies the positions into the frame's vertices at once, so the caller's array is not needed
// after the call. The draws of this mesh then address that copy, and the attribute setters write
// into it.
kavo_error_code ImmediateRenderer::beginImmediateRendererMeshWithVertices(uint32_t vertexCount, uint32_t stride,
                                                                          uint32_t elementCount, const void* vertices)
{
    if (!rendering() || inMesh_)
        return KAVO_INVALID_STATE;
    if (vertexCount > 0 && !vertices)
        return KAVO_NULL_ARGUMENT;
    if (vertexCount > 0 && elementCount == 0)
        return KAVO_INVALID_ARGUMENT;   // positions of no component: nothing to read x from
    if (vertexCount > maxFrameVertices - vertices_.size())
        return KAVO_ALLOCATION_FAILED;
    const std::size_t first = vertices_.size();
    try {
        // Room for the command and the vertices is made before anything changes, so a failure
        // cannot leave half a mesh behind.
        pendingCommands_.reserve(pendingCommands_.size() + 1);
        vertices_.reserve(first + vertexCount);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    for (std::size_t i = 0; i < vertexCount; ++i) {
        // Colour, normal and texture coordinate start from the current vertex and stay so unless a
        // mesh attribute call replaces them.
        ImmediateRendererVertex vertex = currentVertex_;
        // The stride is taken literally in bytes: 0 does not mean tightly packed but gives every
        // vertex the first position.
        const std::size_t at = i * stride;
        vertex.position.x = floatAt(vertices, at);
        // Missing components become 0, so two-component positions lie in the plane z = 0.
        // Components past the third are not read.
        vertex.position.y = elementCount > 1 ? floatAt(vertices, at + 4) : 0.0f;
        vertex.position.z = elementCount > 2 ? floatAt(vertices, at + 8) : 0.0f;
        vertices_.push_back(vertex);
    }
    pendingCommands_.push_back(DeferredCommand(DeferredCommand::Kind::stepsOnly,
                                               DeferredCommand::commonVertexInput | DeferredCommand::rendererIndexBuffer));

    // An open eye-space primitive has to return to model space at its end, as the mesh brings
    // draws and buffers of its own into the middle of it.
    primitiveInterrupted_ = eyeSpacePrimitive_;
    leaveMesh();
    inMesh_ = true;
    meshFirstVertex_ = first;
    meshVertexCount_ = vertexCount;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::beginImmediateRendererMeshWithVertexBinding(
    const kavo::ref<kavo::vertex_layout>& layout, const kavo::ref<kavo::vertex_binding>& vertexBinding)
{
    if (!layout || !vertexBinding)
        return KAVO_NULL_ARGUMENT;
    if (!rendering() || inMesh_)
        return KAVO_INVALID_STATE;
    try {
        // Once there is room for both commands, adding them needs no more memory, so they are
        // recorded together or not at all.
        pendingCommands_.reserve(pendingCommands_.size() + 2);
        meshLayout_ = layout;
        meshBinding_ = vertexBinding;
        DeferredCommand input(DeferredCommand::Kind::vertexInput);
        input.layout = layout;
        input.binding = vertexBinding;
        pendingCommands_.push_back(std::move(input));
        pendingCommands_.push_back(
            DeferredCommand(DeferredCommand::Kind::stepsOnly, DeferredCommand::rendererIndexBuffer));
    } catch (const std::bad_alloc&) {
        meshLayout_.reset();
        meshBinding_.reset();
        return KAVO_ALLOCATION_FAILED;
    }
    primitiveInterrupted_ = eyeSpacePrimitive_;
    inMesh_ = true;
    meshHasVertexBinding_ = true;
    meshHasIndexBuffer_ = false;
    // The vertices belong to the application's binding, so first and base vertices are passed on
    // without an offset into the renderer's array.
    meshFirstVertex_ = 0;
    meshVertexCount_ = 0;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer)
{
    if (!indexBuffer)
        return KAVO_NULL_ARGUMENT;
    kavo_buffer_description description{};
    const kavo_error_code described = indexBuffer->getBufferDescription(&description);
    if (described != KAVO_SUCCESS)
        return described;
    // The buffer's stride is taken as the index size; a buffer without one is refused by the call.
    return useIndexBufferAt(indexBuffer, 0, description.stride);
}

kavo_error_code ImmediateRenderer::useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset,
                                                    uint32_t indexSize)
{
    if (!indexBuffer)
        return KAVO_NULL_ARGUMENT;
    if (!rendering() || !inMesh_)
        return KAVO_INVALID_STATE;
    if (indexSize == 0)
        return KAVO_INVALID_ARGUMENT;
    kavo_buffer_description description{};
    const kavo_error_code described = indexBuffer->getBufferDescription(&description);
    if (described != KAVO_SUCCESS)
        return described;
    // An offset equal to the size passes and leaves a mesh with no indices, from which only empty
    // draws are accepted.
    if (offset > description.size)
        return KAVO_INDEX_OUT_OF_RANGE;

    DeferredCommand command(DeferredCommand::Kind::indexBufferAt);
    command.buffer = indexBuffer;
    command.values[0] = offset;
    command.values[1] = indexSize;
    const kavo_error_code recorded = addPendingRenderingCommand(std::move(command));
    if (recorded != KAVO_SUCCESS)
        return recorded;
    // Changed after the command has been recorded, so a failure leaves the previous index buffer
    // in force.
    meshHasIndexBuffer_ = true;
    meshIndexBuffer_ = indexBuffer;
    meshIndexOffset_ = offset;
    meshIndexSize_ = indexSize;
    // Counts whole indices behind the offset: 100 bytes, offset 4 and 4-byte indices give 24. An
    // incomplete one at the end does not count, and drawElements checks its range against this
    // number.
    meshIndexCount_ = (description.size - offset) / indexSize;
    return KAVO_SUCCESS;
}

// Writes an attribute into the copied vertices in place, which a mesh with its own vertex binding
// does not have. The vertices are uploaded when the frame ends, so a call made after a draw of the
// same mesh changes that draw too.
template <typename Write>
kavo_error_code ImmediateRenderer::setMeshAttribute(uint32_t stride, const float* values, Write&& write) noexcept
{
    if (!inMesh_ || meshHasVertexBinding_)
        return KAVO_INVALID_STATE;
    if (meshVertexCount_ > 0 && !values)
        return KAVO_NULL_ARGUMENT;
    for (std::size_t i = 0; i < meshVertexCount_; ++i)
        write(vertices_[meshFirstVertex_ + i], static_cast<const void*>(values), i * stride);
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::setImmediateRendererCurrentMeshColors(uint32_t stride, uint32_t elementCount,
                                                                         const float* colors)
{
    return setMeshAttribute(stride, colors, [elementCount](ImmediateRendererVertex& vertex, const void* base, std::size_t at) {
        // Components that the caller does not supply become 0, alpha included, so three-component
        // colours get an alpha of 0.
        for (uint32_t component = 0; component < 4; ++component)
            vertex.color[component] = elementCount > component ? floatAt(base, at + 4 * component) : 0.0f;
    });
}

kavo_error_code ImmediateRenderer::setImmediateRendererCurrentMeshNormals(uint32_t stride, uint32_t elementCount,
                                                                          const float* normals)
{
    // Like the colours, missing components replace the copied normal's with 0 instead of keeping
    // them.
    return setMeshAttribute(stride, normals, [elementCount](ImmediateRendererVertex& vertex, const void* base, std::size_t at) {
        vertex.normal.x = elementCount > 0 ? floatAt(base, at) : 0.0f;
        vertex.normal.y = elementCount > 1 ? floatAt(base, at + 4) : 0.0f;
        vertex.normal.z = elementCount > 2 ? floatAt(base, at + 8) : 0.0f;
    });
}

kavo_error_code ImmediateRenderer::setImmediateRendererCurrentMeshTexCoords(uint32_t stride, uint32_t elementCount,
                                                                            const float* texcoords)
{
    return setMeshAttribute(stride, texcoords,
                            [elementCount](ImmediateRendererVertex& vertex, const void* base, std::size_t at) {
                                vertex.texcoord[0] = elementCount > 0 ? floatAt(base, at) : 0.0f;
                                vertex.texcoord[1] = elementCount > 1 ? floatAt(base, at + 4) : 0.0f;
                            });
}

kavo_error_code ImmediateRenderer::setPrimitiveType(kavo_primitive_type type)
{
    // Used by drawArrays and drawElements. Beginning a primitive overwrites it, and
    // drawElementsWithIndices takes a type of its own without changing it.
    currentState_.primitiveType = type;
    return KAVO_SUCCESS;
}

kavo_error_code ImmediateRenderer::checkMeshDrawable() const noexcept
{
    return rendering() && inMesh_ ? KAVO_SUCCESS : KAVO_INVALID_STATE;
}

// The base vertex of a mesh draw, counted in the renderer's vertices, when it is one the tracker can take.
namespace {

bool meshBaseVertex(std::size_t meshFirstVertex, int32_t baseVertex, int32_t* result) noexcept
{
    // Adding in 64 bits keeps the sum from wrapping before it is tested. A mesh that starts at
    // vertex 100 and a base vertex of -20 give 80.
    const int64_t actual = static_cast<int64_t>(meshFirstVertex) + baseVertex;
    if (actual < std::numeric_limits<int32_t>::min() || actual > std::numeric_limits<int32_t>::max())
        return false;
    *result = static_cast<int32_t>(actual);
    return true;
}

} // namespace

kavo_error_code ImmediateRenderer::drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                              uint32_t baseInstance)
{
    const kavo_error_code drawable = checkMeshDrawable();
    if (drawable != KAVO_SUCCESS)
        return drawable;
    // Copied vertices are the renderer's own: a range past them would draw another draw's vertices or
    // read past the buffer.
    if (!meshHasVertexBinding_ && uint64_t(firstVertex) + vertexCount > meshVertexCount_)
        return KAVO_INDEX_OUT_OF_RANGE;
    // Comes after the argument checks, so a draw refused by them leaves the current state's
    // bindings alone.
    const kavo_error_code validated = validateRenderingState();
    if (validated != KAVO_SUCCESS)
        return validated;
    DeferredCommand draw(DeferredCommand::Kind::drawArrays);
    draw.values[0] = vertexCount;
    draw.values[1] = instanceCount;
    // Turns the mesh's own count into the frame's: vertex 6 of a mesh copied to position 200 is
    // vertex 206. For a mesh with its own binding the start is 0 and nothing is added.
    draw.values[2] = static_cast<uint32_t>(meshFirstVertex_ + firstVertex);
    draw.values[3] = baseInstance;
    return recordDraw(std::move(draw), currentState_);
}

// Draws from the index buffer that the application gave to this mesh and requires one. The range
// of indices is checked, counted from the buffer's offset, but not the vertices they name, as the
// index values are not read here.
kavo_error_code ImmediateRenderer::drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                                int32_t baseVertex, uint32_t baseInstance)
{
    const kavo_error_code drawable = checkMeshDrawable();
    if (drawable != KAVO_SUCCESS)
        return drawable;
    if (!meshHasIndexBuffer_)
        return KAVO_INVALID_STATE;
    int32_t actualBaseVertex = 0;
    if (uint64_t(firstIndex) + indexCount > meshIndexCount_ ||
        !meshBaseVertex(meshFirstVertex_, baseVertex, &actualBaseVertex))
        return KAVO_INDEX_OUT_OF_RANGE;
    const kavo_error_code validated = validateRenderingState();
    if (validated != KAVO_SUCCESS)
        return validated;
    DeferredCommand draw(DeferredCommand::Kind::drawElements);
    draw.values[0] = indexCount;
    draw.values[1] = instanceCount;
    draw.values[2] = firstIndex;
    draw.values[3] = bitsOf(actualBaseVertex);
    draw.values[4] = baseInstance;
    return recordDraw(std::move(draw), currentState_);
}

// Copies the caller's indices into the frame's list, turning fans and quads into triangles, and
// draws from the renderer's index buffer. It is refused once the mesh has an index buffer of its
// own.
kavo_error_code ImmediateRenderer::drawElementsWithIndices(kavo_primitive_type type, const uint32_t* indices,
                                                           uint32_t indexCount, uint32_t instanceCount,
                                                           uint32_t firstIndex, int32_t baseVertex,
                                                           uint32_t baseInstance)
{
    const kavo_error_code drawable = checkMeshDrawable();
    if (drawable != KAVO_SUCCESS)
        return drawable;
    if (meshHasIndexBuffer_)
        return KAVO_INVALID_STATE;
    if (indexCount > 0 && !indices)
        return KAVO_NULL_ARGUMENT;
    const bool direct = isDirectPrimitiveType(type);
    if (!direct && emulatedPrimitiveIndexCount(type, indexCount) == 0)
        return KAVO_SUCCESS;   // not a type that draws, or too few indices for a fan or quads
    int32_t actualBaseVertex = 0;
    if (!meshBaseVertex(meshFirstVertex_, baseVertex, &actualBaseVertex))
        return KAVO_INDEX_OUT_OF_RANGE;
    // No pointer arithmetic is done for an empty draw, whose indices may be null.
    const uint32_t* used = indexCount > 0 ? indices + firstIndex : nullptr;
    // The index values are at hand, so each one can be checked against the copied mesh: with 4
    // vertices and base vertex 1, index 3 names vertex 4 and is refused. For an application's own
    // binding the vertex count is not known here.
    if (!meshHasVertexBinding_) {
        for (uint32_t k = 0; k < indexCount; ++k) {
            const int64_t vertex = int64_t(used[k]) + baseVertex;
            if (vertex < 0 || uint64_t(vertex) >= meshVertexCount_)
                return KAVO_INDEX_OUT_OF_RANGE;
        }
    }
    const kavo_error_code validated = validateRenderingState();
    if (validated != KAVO_SUCCESS)
        return validated;

    // The type goes into a copy, so the one set with setPrimitiveType stays for the other mesh
    // draws.
    ImmediateRenderingState state = currentState_;
    state.primitiveType = direct ? type : KAVO_TRIANGLES;
    const std::size_t baseIndex = indices_.size();
    std::size_t appended = 0;
    const kavo_error_code copied = appendIndices(used, indexCount, type, &appended);
    if (copied != KAVO_SUCCESS)
        return copied;
    // The renderer's index buffer is the mesh's, bound by its begin; naming it again costs nothing at the
    // replay and keeps the draw right whatever came between.
    DeferredCommand draw(DeferredCommand::Kind::drawElements, DeferredCommand::rendererIndexBuffer);
    draw.values[0] = static_cast<uint32_t>(appended);
    draw.values[1] = instanceCount;
    draw.values[2] = static_cast<uint32_t>(baseIndex);
    draw.values[3] = bitsOf(actualBaseVertex);
    draw.values[4] = baseInstance;
    const kavo_error_code recorded = recordDraw(std::move(draw), state);
    // Takes the copied indices back out when their draw could not be recorded, as no command
    // refers to them.
    if (recorded != KAVO_SUCCESS)
        indices_.resize(baseIndex);
    return recorded;
}

kavo_error_code ImmediateRenderer::endImmediateRendererMesh()
{
    // Ending records no command: the mesh's vertex input and index buffer stay in force in the
    // replay until a later command replaces them.
    if (!inMesh_)
        return KAVO_INVALID_STATE;
    leaveMesh();
    return KAVO_SUCCESS;
}

} // namespace KavoCommon
