// The immediate renderer: fixed-function style drawing (matrix stacks, lights, a material, fog, a user
// clip plane, one texture, bone skinning) through a state tracker with the built-in shader.
//
// Nothing reaches the state tracker while the application calls: every tracker call is kept as a
// deferred command, and endImmediateRendering first uploads the frame's vertices, indices and uniform
// states and then replays the commands in order. A recorded draw captures the rendering state (shader
// switches and the bindings of its uniform states); the replay applies each captured state and skips
// every tracker call whose value equals what it gave the tracker last, vertex input and index buffer
// included. The renderer's own vertex binding and index buffer are named at the replay, so a draw
// always uses the buffers that the upload just filled (and perhaps made).
//
// What a draw would trip over at the replay is refused when it is recorded, and nothing is recorded:
// - texturing enabled with no texture bound (KAVO_INVALID_STATE);
// - a null array that would be read (KAVO_NULL_ARGUMENT);
// - vertices or indices outside a mesh's copied vertices, and index ranges past the end of the mesh's
//   index buffer (KAVO_INDEX_OUT_OF_RANGE);
// - a built-in shader variant that does not compile (KAVO_SHADER_COMPILE_FAILED, reported on the
//   standard error stream);
// - a uniform-state or texture binding that cannot be made, or a frame past maxFrameVertices or
//   maxFrameIndices (KAVO_ALLOCATION_FAILED).
// An immediate primitive drawn inside a mesh puts the mesh's own vertex input and index buffer back
// for the mesh's later draws. Not synchronised: one thread at a time, the one recording with the
// tracker.
#pragma once

#include "immediate_renderer_matrix_stacks.hpp"
#include "immediate_renderer_shader.hpp"
#include "immediate_renderer_state.hpp"
#include "kavo_interfaces.hpp"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace KavoCommon {

// Emulated primitive types: drawn as triangle lists with generated indices.
constexpr kavo_primitive_type firstEmulatedPrimitiveType = 100;

// What a recorded draw captures.
struct ImmediateRenderingState {
    kavo_primitive_type primitiveType = 0;   // a kavo_primitive_type, or an emulated type of 100 or more
    bool flatShading = false;
    bool lightingEnabled = false;
    uint32_t lightingModel = 0;              // a kavo_immediate_renderer_lighting_model
    bool texturingEnabled = false;
    bool skinningEnabled = false;
    kavo::ref<kavo::shader_resource_binding> lightingBinding;
    kavo::ref<kavo::shader_resource_binding> extraBinding;
    kavo::ref<kavo::shader_resource_binding> materialBinding;
    kavo::ref<kavo::shader_resource_binding> transformationBinding;
    kavo::ref<kavo::shader_resource_binding> skinningBinding;
    kavo::ref<kavo::texture> texture;

    ImmediateShaderCompilationParameters shaderParameters() const noexcept;
};

// Equal when every field is, references by object.
bool operator==(const ImmediateRenderingState& a, const ImmediateRenderingState& b) noexcept;
inline bool operator!=(const ImmediateRenderingState& a, const ImmediateRenderingState& b) noexcept
{
    return !(a == b);
}

// Appends the triangle-list indices of an emulated primitive made of `count` elements to `out`:
// fans (types 100 and 102) give (first, j - 1, j) for j = 2 .. count - 1, quads (101) give (q0, q1, q2)
// and (q2, q3, q0) for each complete group of four. `elements` null stands for 0 .. count - 1. Other
// types, and too few elements, append nothing. Answers the number of indices appended. May throw
// std::bad_alloc.
std::size_t appendEmulatedPrimitiveIndices(kavo_primitive_type type, const uint32_t* elements, std::size_t count,
                                           std::vector<uint32_t>& out);
// How many indices appendEmulatedPrimitiveIndices makes for that many elements.
std::size_t emulatedPrimitiveIndexCount(kavo_primitive_type type, std::size_t count) noexcept;

class ImmediateRenderer final : public kavo::immediate_renderer {
public:
    // What a StateTrackerCache's createImmediateRenderer hands out: empty when the cache's common state
    // or the renderer's vertex binding cannot be made. `cache` must be a StateTrackerCache.
    static kavo::ref<kavo::immediate_renderer> create(const kavo::ref<kavo::state_tracker_cache>& cache);

    ImmediateRenderer(kavo::ref<kavo::state_tracker_cache> cache, kavo::ref<kavo::vertex_binding> vertexBinding) noexcept;
    ~ImmediateRenderer() override;

    // Lifecycle.
    kavo_error_code beginImmediateRendering(const kavo::ref<kavo::state_tracker>& stateTracker) override;
    kavo_error_code endImmediateRendering() override;

    // Deferred pipeline state: KAVO_INVALID_STATE while not rendering, else recorded for the replay.
    kavo_error_code setBlendState(uint32_t renderTargetMask, kavo_bool enabled) override;
    kavo_error_code setBlendFunction(uint32_t renderTargetMask, kavo_blend_factor sourceFactor,
                                     kavo_blend_factor destFactor, kavo_blend_op colorOperation,
                                     kavo_blend_factor sourceAlphaFactor, kavo_blend_factor destAlphaFactor,
                                     kavo_blend_op alphaOperation) override;
    kavo_error_code setColorMask(uint32_t renderTargetMask, kavo_bool redEnabled, kavo_bool greenEnabled,
                                 kavo_bool blueEnabled, kavo_bool alphaEnabled) override;
    kavo_error_code setFrontFace(kavo_front_face winding) override;
    kavo_error_code setCullMode(kavo_cull_mode mode) override;
    kavo_error_code setDepthBias(float constantFactor, float clamp, float slopeFactor) override;
    kavo_error_code setDepthState(kavo_bool enabled, kavo_bool writeMask, kavo_compare_op function) override;
    kavo_error_code setPolygonMode(kavo_polygon_mode mode) override;
    kavo_error_code setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask) override;
    kavo_error_code setStencilFrontFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                        kavo_stencil_op stencilDepthPassOperation,
                                        kavo_compare_op stencilFunction) override;
    kavo_error_code setStencilBackFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                       kavo_stencil_op stencilDepthPassOperation,
                                       kavo_compare_op stencilFunction) override;
    kavo_error_code setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code setStencilReference(uint32_t reference) override;

    // Matrix stacks (ImmediateMatrixStacks).
    kavo_error_code projectionMatrixMode() override;
    kavo_error_code modelViewMatrixMode() override;
    kavo_error_code textureMatrixMode() override;
    kavo_error_code identity() override;
    kavo_error_code pushMatrix() override;
    kavo_error_code popMatrix() override;
    kavo_error_code loadMatrix(const float* matrix) override;
    kavo_error_code loadTransposeMatrix(const float* matrix) override;
    kavo_error_code multiplyMatrix(const float* matrix) override;
    kavo_error_code multiplyTransposeMatrix(const float* matrix) override;
    kavo_error_code ortho(float left, float right, float bottom, float top, float nearDistance,
                          float farDistance) override;
    kavo_error_code frustum(float left, float right, float bottom, float top, float nearDistance,
                            float farDistance) override;
    kavo_error_code perspective(float fovy, float aspect, float nearDistance, float farDistance) override;
    kavo_error_code rotate(float angle, float x, float y, float z) override;
    kavo_error_code translate(float x, float y, float z) override;
    kavo_error_code scale(float x, float y, float z) override;

    // Immediate state: acts at once on the current rendering state or a state buffer's current state.
    // setLight with a record and setClipPlane with a plane read the model-view top: before the first
    // begin there is none, and they answer KAVO_INVALID_STATE; a singular model-view gives setClipPlane
    // KAVO_INVALID_ARGUMENT. Both leave everything as it was then.
    kavo_error_code setFlatShading(kavo_bool enabled) override;
    kavo_error_code setLightingEnabled(kavo_bool enabled) override;
    kavo_error_code setLightingModel(kavo_immediate_renderer_lighting_model model) override;
    kavo_error_code clearLights() override;
    kavo_error_code setAmbientLighting(float r, float g, float b, float a) override;
    kavo_error_code setLight(uint32_t index, kavo_bool enabled, const kavo_immediate_renderer_light* light) override;
    kavo_error_code setMaterial(const kavo_immediate_renderer_material* material) override;
    kavo_error_code setSkinningEnabled(kavo_bool enabled) override;
    kavo_error_code setSkinBones(uint32_t count, const kavo_float4x4* matrices, kavo_bool transpose) override;
    kavo_error_code setTextureEnabled(kavo_bool enabled) override;
    kavo_error_code bindTexture(const kavo::ref<kavo::texture>& texture) override;
    kavo_error_code setClipPlane(uint32_t index, kavo_bool enabled, float p1, float p2, float p3, float p4) override;
    kavo_error_code setFogMode(kavo_immediate_renderer_fog_mode mode) override;
    kavo_error_code setFogColor(float r, float g, float b, float a) override;
    kavo_error_code setFogDistances(float start, float end) override;
    kavo_error_code setFogDensity(float density) override;

    // Geometry.
    kavo_error_code beginImmediateRendererPrimitives(kavo_primitive_type type) override;
    kavo_error_code endImmediateRendererPrimitives() override;
    kavo_error_code setImmediateRendererColor(float r, float g, float b, float a) override;
    kavo_error_code setImmediateRendererTexcoord(float x, float y) override;
    kavo_error_code setImmediateRendererNormal(float x, float y, float z) override;
    kavo_error_code addImmediateRendererVertex(float x, float y, float z) override;
    kavo_error_code beginImmediateRendererMeshWithVertices(uint32_t vertexCount, uint32_t stride,
                                                           uint32_t elementCount, const void* vertices) override;
    kavo_error_code beginImmediateRendererMeshWithVertexBinding(const kavo::ref<kavo::vertex_layout>& layout,
                                                                const kavo::ref<kavo::vertex_binding>& vertexBinding) override;
    kavo_error_code useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer) override;
    kavo_error_code useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset,
                                     uint32_t indexSize) override;
    kavo_error_code setImmediateRendererCurrentMeshColors(uint32_t stride, uint32_t elementCount,
                                                          const float* colors) override;
    kavo_error_code setImmediateRendererCurrentMeshNormals(uint32_t stride, uint32_t elementCount,
                                                           const float* normals) override;
    kavo_error_code setImmediateRendererCurrentMeshTexCoords(uint32_t stride, uint32_t elementCount,
                                                             const float* texcoords) override;
    kavo_error_code setPrimitiveType(kavo_primitive_type type) override;
    kavo_error_code drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t baseInstance) override;
    kavo_error_code drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                 uint32_t baseInstance) override;
    kavo_error_code drawElementsWithIndices(kavo_primitive_type type, const uint32_t* indices, uint32_t indexCount,
                                            uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                            uint32_t baseInstance) override;
    kavo_error_code endImmediateRendererMesh() override;

    // The most vertices and indices one frame can hold: their buffers, grown to a power of two, must
    // stay within the 32-bit sizes of a buffer description. Adding more answers KAVO_ALLOCATION_FAILED.
    static constexpr std::size_t maxFrameVertices = std::size_t(1) << 26;
    static constexpr std::size_t maxFrameIndices = std::size_t(1) << 30;

    // One deferred tracker call; defined with the replay.
    struct DeferredCommand;

private:
    struct ShaderVariant {
        ImmediateShaderCompilationParameters parameters;
        kavo::ref<kavo::shader> vertexShader;
        kavo::ref<kavo::shader> fragmentShader;
    };
    struct TextureHash {
        std::size_t operator()(const kavo::ref<kavo::texture>& texture) const noexcept
        {
            return std::hash<const void*>()(texture.record());
        }
    };

    bool rendering() const noexcept { return static_cast<bool>(stateTracker_); }
    // KAVO_INVALID_STATE while not rendering; else the command is appended.
    kavo_error_code addPendingRenderingCommand(DeferredCommand&& command) noexcept;
    // Before a draw is recorded: the current rendering state gets the bindings of the current uniform
    // states, and its shader variant and texture binding are made. With eyeSpace, the transformation
    // state takes an identity model-view matrix: the draw's vertices are moved to eye space here.
    kavo_error_code validateRenderingState(bool eyeSpace = false) noexcept;
    // At the replay: the tracker calls that take it from the state applied last to this one.
    void applyRenderingState(const ImmediateRenderingState& state);
    kavo_error_code getOrCreateTextureBinding(const kavo::ref<kavo::texture>& texture,
                                              kavo::ref<kavo::shader_resource_binding>& binding);
    kavo_error_code uploadAll() noexcept;
    kavo_error_code uploadVertices();
    kavo_error_code uploadIndices();
    // The index in shaderVariants_ of the variant, compiled now when it is new to this renderer.
    kavo_error_code findOrCompileShaders(const ImmediateShaderCompilationParameters& parameters, std::size_t* variant);
    // The index of a captured copy of the state, shared with the previous draw's when they are equal.
    uint32_t captureState(const ImmediateRenderingState& state);
    kavo_error_code recordDraw(DeferredCommand&& command, const ImmediateRenderingState& state) noexcept;
    // The same for a state captured already.
    kavo_error_code recordDrawWithState(DeferredCommand&& command, uint32_t stateIndex) noexcept;
    // The draw of an immediate primitive's `count` vertices from `start`. An extensible one (an eye-space
    // primitive's) extends the previous command when that is an eye-space primitive's draw it continues.
    kavo_error_code recordPrimitiveDraw(std::size_t start, std::size_t count, bool extensible) noexcept;
    DeferredCommand* extensiblePrimitiveDraw(bool emulated, std::size_t start, std::size_t firstIndex) noexcept;
    // Moves the open eye-space primitive's vertices added since its last end to eye space.
    kavo_error_code moveToEyeSpace(std::size_t start) noexcept;
    // Puts an interrupted eye-space primitive back into model space: its vertices, and the begin's state
    // with its own model-view matrix for everything it drew and will draw.
    kavo_error_code returnToModelSpace(std::size_t start) noexcept;
    // Appends a draw's indices (converted for an emulated type) to the frame's.
    kavo_error_code appendIndices(const uint32_t* elements, std::size_t count, kavo_primitive_type type,
                                  std::size_t* appended) noexcept;
    void replay(const DeferredCommand& command);
    // Before a draw on a device that turns windings over: the turned winding, once per replay.
    void giveTrackerTheWinding();
    void replayVertexInput(const kavo::ref<kavo::vertex_layout>& layout, const kavo::ref<kavo::vertex_binding>& binding);
    void replayIndexBuffer(const kavo::ref<kavo::buffer>& buffer, uint32_t offset, uint32_t indexSize, bool whole);
    void forgetReplayState() noexcept;
    template <typename Write>
    kavo_error_code setMeshAttribute(uint32_t stride, const float* values, Write&& write) noexcept;
    kavo_error_code checkMeshDrawable() const noexcept;
    void leaveMesh() noexcept;

    kavo::ref<kavo::device> device_;
    kavo::ref<kavo::state_tracker_cache> cache_;
    kavo::ref<kavo::state_tracker> stateTracker_;   // non-empty exactly while rendering
    kavo::ref<kavo::shader_signature> signature_;   // before the state buffers, which point to it
    ImmediateShaderCache* shaderCache_;
    const ImmediateSamplerBinding* samplerBinding_;
    kavo::ref<kavo::vertex_layout> vertexLayout_;
    kavo::ref<kavo::vertex_binding> vertexBinding_;

    ImmediateRenderingState currentState_;
    ImmediateRendererVertex currentVertex_;
    std::size_t primitiveVertexStart_ = 0;
    kavo_primitive_type primitiveType_ = 0;   // the type the last primitive begin applied

    std::vector<DeferredCommand> pendingCommands_;
    std::vector<ImmediateRenderingState> capturedStates_;   // the frame's draws' states, by index
    // The captured state that the replay has applied once the commands recorded so far have run.
    bool hasAppliedState_ = false;
    uint32_t appliedStateIndex_ = 0;
    std::size_t appliedStateChanges_ = 0;   // how many recorded commands applied a state

    // Immediate primitives in eye space. An unskinned primitive begun outside a mesh with an affine
    // model-view matrix is drawn with an identity model-view: its vertices (positions and normals) are
    // moved to eye space when it ends, exactly as the shader would move them. Consecutive such
    // primitives of one captured state then become one draw, however their matrices differ. A mesh
    // begun before the primitive's last end interrupts it: what it draws then comes from model-space
    // copies, with the begin's matrices.
    static constexpr std::size_t noCommand = ~std::size_t(0);
    bool eyeSpacePrimitive_ = false;
    bool primitiveInterrupted_ = false;
    TransformationState primitiveTransformation_;   // the begin's, with its own model-view matrix
    uint32_t eyeSpaceStateIndex_ = 0;               // the captured state the begin applied
    std::size_t eyeSpaceVerticesEnd_ = 0;           // vertices from the start up to here are in eye space
    std::vector<Vector3F> modelSpaceCopies_;        // their model-space positions and normals, in pairs
    std::size_t lastPrimitiveDraw_ = noCommand;     // the eye-space primitive draw a next one may extend
    std::size_t primitiveBeginCommand_ = 0;         // where the begin's command is, or would have been
    bool primitiveBeginRecorded_ = false;           // false: the begin continued the previous draw's state
    std::size_t appliedStateChangesAtBegin_ = 0;
    std::size_t extendedDraw_ = noCommand;          // an earlier primitive's draw that this one extended
    uint32_t extendedBy_ = 0;                       // by so many vertices or indices
    std::vector<ShaderVariant> shaderVariants_;
    std::size_t lastShaderVariant_ = 0;

    // Replay: the state applied last (one of capturedStates_), and the vertex input and index buffer
    // that the tracker was last given (by record, with the offset and index size); null while unknown.
    const ImmediateRenderingState* lastAppliedState_ = nullptr;
    const kavo::handle_record* replayLayout_ = nullptr;
    const kavo::handle_record* replayBinding_ = nullptr;
    const kavo::handle_record* replayIndexBuffer_ = nullptr;
    uint32_t replayIndexOffset_ = 0;
    uint32_t replayIndexSize_ = 0;
    bool replayIndexWhole_ = false;
    // Windings are named as the OpenGL library judges them: as the geometry lies in the target's rows,
    // y growing from the first row. A device with a top-left NDC origin judges facing with y the other
    // way round, so that the same scene is culled alike it is given the other winding: of the default
    // counter-clockwise one before the replay's first draw, and of each winding the replay gives. After
    // the replay the tracker gets the application's winding back.
    bool replayTurnsWindings_ = false;
    kavo_front_face replayFrontFace_ = KAVO_COUNTER_CLOCKWISE;
    bool replayWindingGiven_ = false;   // the tracker holds a turned winding

    kavo::ref<kavo::buffer> vertexBuffer_;
    uint64_t vertexBufferCapacity_ = 0;
    std::vector<ImmediateRendererVertex> vertices_;
    kavo::ref<kavo::buffer> indexBuffer_;
    uint64_t indexBufferCapacity_ = 0;
    std::vector<uint32_t> indices_;

    bool inMesh_ = false;
    bool meshHasVertexBinding_ = false;
    bool meshHasIndexBuffer_ = false;
    std::size_t meshFirstVertex_ = 0;
    std::size_t meshVertexCount_ = 0;
    // The mesh's own vertex input and index buffer, put back after an immediate primitive drawn in it.
    kavo::ref<kavo::vertex_layout> meshLayout_;
    kavo::ref<kavo::vertex_binding> meshBinding_;
    kavo::ref<kavo::buffer> meshIndexBuffer_;
    uint32_t meshIndexOffset_ = 0;
    uint32_t meshIndexSize_ = 0;
    uint64_t meshIndexCount_ = 0;   // how many indices the mesh's index buffer holds past its offset

    ImmediateMatrixStacks matrixStacks_;

    ImmediateStateBuffer<LightingState> lighting_;
    ImmediateStateBuffer<ExtraRenderingState> extra_;
    ImmediateStateBuffer<MaterialState> material_;
    ImmediateStateBuffer<TransformationState> transformation_;
    ImmediateStateBuffer<SkinningState> skinning_;

    std::vector<kavo::ref<kavo::shader_resource_binding>> textureBindingPool_;
    std::unordered_map<kavo::ref<kavo::texture>, kavo::ref<kavo::shader_resource_binding>, TextureHash> textureBindings_;
    std::size_t textureBindingsUsed_ = 0;
};

} // namespace KavoCommon
