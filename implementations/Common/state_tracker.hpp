// State trackers: they take render state one value at a time, as an immediate-mode API would, and
// before each draw or dispatch bind the matching pipeline state from their cache, but only after the
// state changed. Every other recording operation goes straight to the command list.
#pragma once

#include "kavo_interfaces.hpp"
#include "pipeline_state_description.hpp"

#include <string>
#include <vector>

namespace KavoCommon {

// Everything but the making and handing over of command lists. Not synchronised: one thread at a time.
class AbstractStateTracker : public kavo::state_tracker {
public:
    // cache must be a StateTrackerCache: the trackers ask it for their pipeline states.
    AbstractStateTracker(kavo::ref<kavo::state_tracker_cache> cache, kavo::ref<kavo::device> device,
                         kavo_command_list_kind commandListType, kavo::ref<kavo::command_queue> commandQueue) noexcept;
    ~AbstractStateTracker() override;

    // Shared by the concrete trackers, which differ in beginCommandListRecording(): that hook
    // supplies the list, and an error from it is the answer to beginning a recording. Setters may
    // run before this call, but draws, dispatches and other operations that need a current list
    // may not.
    kavo_error_code beginRecordingCommands() override;
    // Unlike endRecordingCommands(), which hands the caller a list and a reference to release,
    // this returns just an error code, so the caller never has a list to submit or let go.
    kavo_error_code endRecordingAndFlushCommands() override;
    // Also the point from which errorText() starts afresh; until then, the messages of failed
    // lookups stay in it.
    kavo_error_code reset() override;
    // Graphics and compute state can be reset separately because each has its own description and
    // changed flag.
    kavo_error_code resetGraphicsPipeline() override;
    kavo_error_code resetComputePipeline() override;
    // Pipeline setters store values and need no current list, so they also work outside a
    // recording. Their order among themselves does not matter: the next draw or dispatch sees
    // whatever values are stored by then.
    kavo_error_code setComputeStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint) override;
    kavo_error_code setVertexStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint) override;
    kavo_error_code setFragmentStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint) override;
    kavo_error_code setGeometryStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint) override;
    kavo_error_code setTessellationControlStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint) override;
    kavo_error_code setTessellationEvaluationStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint) override;
    // The mask lets one call address several render targets, so targets can keep different blend
    // settings in the same pipeline description.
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
                                        kavo_stencil_op stencilDepthPassOperation, kavo_compare_op stencilFunction) override;
    kavo_error_code setStencilBackFace(kavo_stencil_op stencilFailOperation, kavo_stencil_op depthFailOperation,
                                       kavo_stencil_op stencilDepthPassOperation, kavo_compare_op stencilFunction) override;
    kavo_error_code setPrimitiveType(kavo_primitive_type type) override;
    kavo_error_code setVertexLayout(const kavo::ref<kavo::vertex_layout>& layout) override;
    kavo_error_code setShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;
    kavo_error_code setSampleDescription(uint32_t sampleCount, uint32_t sampleQuality) override;
    kavo_error_code setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code useVertexBinding(const kavo::ref<kavo::vertex_binding>& vertexBinding) override;
    kavo_error_code useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer) override;
    kavo_error_code useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset, uint32_t indexSize) override;
    // The indirect draws take an offset but no buffer, so this has to come before them in the
    // recording.
    kavo_error_code useDrawIndirectBuffer(const kavo::ref<kavo::buffer>& drawBuffer) override;
    kavo_error_code useComputeDispatchIndirectBuffer(const kavo::ref<kavo::buffer>& dispatchBuffer) override;
    kavo_error_code useShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding) override;
    kavo_error_code useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding) override;
    // The draws and dispatches are where stored state takes effect: the pipeline is settled first,
    // then the command is recorded. Outside a recording they answer KAVO_INVALID_STATE.
    kavo_error_code drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t baseInstance) override;
    kavo_error_code drawArraysIndirect(uint32_t offset, uint32_t drawCount) override;
    // baseVertex is signed and is added to each index after it is read: index 6 with a baseVertex
    // of -2 fetches vertex 4. firstIndex instead moves the place in the index buffer where reading
    // starts.
    kavo_error_code drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                 uint32_t baseInstance) override;
    kavo_error_code drawElementsIndirect(uint32_t offset, uint32_t drawCount) override;
    kavo_error_code dispatchCompute(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ) override;
    // Reads its group counts from the buffer given to useComputeDispatchIndirectBuffer(), not from
    // the one set for indirect draws.
    kavo_error_code dispatchComputeIndirect(uint32_t offset) override;
    kavo_error_code setStencilReference(uint32_t reference) override;
    kavo_error_code executeBundle(const kavo::ref<kavo::command_list>& bundle) override;
    kavo_error_code beginRenderPass(const kavo::ref<kavo::renderpass>& renderpass,
                                    const kavo::ref<kavo::framebuffer>& framebuffer, kavo_bool bundleContent) override;
    kavo_error_code endRenderPass() override;
    kavo_error_code resolveFramebuffer(const kavo::ref<kavo::framebuffer>& destination,
                                       const kavo::ref<kavo::framebuffer>& source) override;
    // Takes the source before the destination, the reverse of resolveFramebuffer(). Both
    // parameters have the same type, so the compiler will not notice when they are swapped.
    kavo_error_code resolveTexture(const kavo::ref<kavo::texture>& source, uint32_t sourceLevel, uint32_t sourceLayer,
                                   const kavo::ref<kavo::texture>& destination, uint32_t destinationLevel,
                                   uint32_t destinationLayer, uint32_t levelCount, uint32_t layerCount,
                                   uint32_t aspect) override;
    kavo_error_code pushConstants(uint32_t offset, uint32_t size, const void* values) override;
    kavo_error_code memoryBarrier(kavo_pipeline_stages sourceStages, kavo_pipeline_stages destinationStages,
                                  kavo_memory_access sourceAccesses, kavo_memory_access destinationAccesses) override;
    kavo_error_code bufferMemoryBarrier(const kavo::ref<kavo::buffer>& buffer, kavo_pipeline_stages sourceStages,
                                        kavo_pipeline_stages destinationStages, kavo_memory_access sourceAccesses,
                                        kavo_memory_access destinationAccesses, uint32_t offset, uint32_t size) override;
    // The range is an untyped pointer, so the compiler accepts the address of anything; the caller
    // must pass the structure that the command list expects.
    kavo_error_code textureMemoryBarrier(const kavo::ref<kavo::texture>& texture, kavo_pipeline_stages sourceStages,
                                         kavo_pipeline_stages destinationStages, kavo_memory_access sourceAccesses,
                                         kavo_memory_access destinationAccesses, const void* subresourceRange) override;
    kavo_error_code pushBufferTransitionBarrier(const kavo::ref<kavo::buffer>& buffer,
                                                kavo_buffer_usage_mask newUsage) override;
    kavo_error_code pushTextureTransitionBarrier(const kavo::ref<kavo::texture>& texture,
                                                 kavo_texture_usage_mask newUsage, const void* subresourceRange) override;
    // Names neither buffer nor usage, so it relies on an earlier push in the same recording.
    // Buffers and textures are popped by separate calls, and every push needs the pop of its own
    // kind.
    kavo_error_code popBufferTransitionBarrier() override;
    kavo_error_code popTextureTransitionBarrier() override;
    // Offsets and size are 32 bits wide: a larger value is silently cut when passed, so 4294967296
    // arrives as 0.
    kavo_error_code copyBuffer(const kavo::ref<kavo::buffer>& sourceBuffer, uint32_t sourceOffset,
                               const kavo::ref<kavo::buffer>& destinationBuffer, uint32_t destinationOffset,
                               uint32_t copySize) override;
    kavo_error_code copyBufferToTexture(const kavo::ref<kavo::buffer>& buffer,
                                        const kavo::ref<kavo::texture>& texture, const void* region) override;
    kavo_error_code copyTextureToBuffer(const kavo::ref<kavo::texture>& texture,
                                        const kavo::ref<kavo::buffer>& buffer, const void* region) override;

    // Makes the current command list ready for a new recording.
    virtual kavo_error_code beginCommandListRecording() = 0;

    // The messages of failed pipeline lookups since the last reset; no interface operation hands them out.
    const std::string& errorText() const noexcept { return errorText_; }

protected:
    // Does its work only while graphicsChanged_ is set: it asks the cache for the pipeline
    // matching graphics_ and binds it to the current list. After three setters and two draws, the
    // first draw does the lookup and the second reuses the bound pipeline. A failed lookup leaves
    // its message in errorText_.
    kavo_error_code validateGraphicsPipeline();
    // The same for compute_ and computeChanged_, so dispatches do not pay for changes to graphics
    // state.
    kavo_error_code validateComputePipeline();

    // Returns the member itself rather than a new reference; copy it if it must outlive the
    // tracker.
    const kavo::ref<kavo::device>& device() const noexcept { return device_; }
    kavo_command_list_kind commandListType() const noexcept { return commandListType_; }
    const kavo::ref<kavo::command_queue>& commandQueue() const noexcept { return commandQueue_; }

    // Protected because the concrete trackers supply the list, while the operations of this class
    // record into it. Being empty is what marks the tracker as not recording, so it must not stay
    // set after a recording ends.
    kavo::ref<kavo::command_list> currentCommandList_;   // empty outside a recording

private:
    // Declared here without a body, so calls to it must stand in the source file that holds its
    // definition. The callable is applied to the targets picked by the mask.
    template <typename Update> void updateRenderTargets(uint32_t renderTargetMask, Update&& update);
    // The stage alone does not tell whether it belongs to graphics_ or compute_, which matters
    // because each has its own changed flag.
    kavo_error_code setStage(ShaderStageState& stage, const kavo::ref<kavo::shader>& shader, const char* entryPoint);

    kavo::ref<kavo::device> device_;
    // Held for the tracker's whole life, since any draw or dispatch may need a lookup.
    kavo::ref<kavo::state_tracker_cache> cache_;
    kavo_command_list_kind commandListType_;
    kavo::ref<kavo::command_queue> commandQueue_;
    GraphicsPipelineStateDescription graphics_;
    // Starts true so that the first draw binds a pipeline even if no setter ran. A new setter that
    // writes graphics_ must raise it, or the next draw keeps the old pipeline. Bindings do not
    // carry over from one command list recording to the next, so a new recording needs a lookup
    // too.
    bool graphicsChanged_ = true;
    ComputePipelineStateDescription compute_;
    // Separate from graphicsChanged_: with a single flag, a draw could clear it and a later
    // dispatch would miss its own change.
    bool computeChanged_ = true;
    // Handed out by reference through errorText(), so a caller that wants to keep the text past a
    // reset must copy it.
    std::string errorText_;
};

// Records into one command list made from one allocator, which it owns (and resets before each
// recording) or borrows from the caller.
class DirectStateTracker final : public AbstractStateTracker {
public:
    // Empty when the device gives no command list.
    static kavo::ref<kavo::state_tracker> create(const kavo::ref<kavo::state_tracker_cache>& cache,
                                                 const kavo::ref<kavo::device>& device,
                                                 kavo_command_list_kind commandListType,
                                                 const kavo::ref<kavo::command_queue>& commandQueue,
                                                 const kavo::ref<kavo::command_allocator>& commandAllocator,
                                                 bool ownsAllocator);

    // Cannot report failure, so obtain trackers from create(), which can answer with an empty
    // reference.
    DirectStateTracker(kavo::ref<kavo::state_tracker_cache> cache, kavo::ref<kavo::device> device,
                       kavo_command_list_kind commandListType, kavo::ref<kavo::command_queue> commandQueue,
                       kavo::ref<kavo::command_allocator> commandAllocator, bool ownsAllocator) noexcept;
    ~DirectStateTracker() override;

    // The recorded list, with a reference for the caller (the tracker keeps its own for the next
    // recording); null outside a recording or when the list will not close.
    kavo_command_list* endRecordingCommands() override;
    // Resetting an owned allocator discards the commands of the previous recording, so the GPU
    // must have finished with them by now. A borrowed allocator is left alone, and its reset is up
    // to the caller.
    kavo_error_code beginCommandListRecording() override;

private:
    // Reports success as a bool so that create() can turn a failure into an empty reference.
    bool createCommandList();

    // Referenced even when borrowed: ownership here decides who resets the allocator, not how long
    // it lives.
    kavo::ref<kavo::command_allocator> commandAllocator_;
    // Lasts across recordings, whereas currentCommandList_ is set only during one. Declared after
    // the allocator, so this reference is dropped first on destruction.
    kavo::ref<kavo::command_list> commandList_;
    kavo_bool ownsAllocator_;
};

// Prepares an allocator and a closed command list per buffered frame, but does not record: beginning
// a recording answers KAVO_NOT_IMPLEMENTED, so every operation that needs a current list answers
// KAVO_INVALID_STATE. Its setters store state like those of any tracker.
class FrameBufferredStateTracker final : public AbstractStateTracker {
public:
    // Empty when any frame's allocator or list cannot be made, or a list will not close.
    static kavo::ref<kavo::state_tracker> create(const kavo::ref<kavo::state_tracker_cache>& cache,
                                                 const kavo::ref<kavo::device>& device,
                                                 kavo_command_list_kind commandListType,
                                                 const kavo::ref<kavo::command_queue>& commandQueue,
                                                 uint32_t bufferedFrameCount);

    FrameBufferredStateTracker(kavo::ref<kavo::state_tracker_cache> cache, kavo::ref<kavo::device> device,
                               kavo_command_list_kind commandListType, kavo::ref<kavo::command_queue> commandQueue,
                               uint32_t bufferedFrameCount) noexcept;
    ~FrameBufferredStateTracker() override;

    kavo_command_list* endRecordingCommands() override;
    kavo_error_code beginCommandListRecording() override;

private:
    // Holds the steps that can fail, apart from the noexcept constructor.
    bool initialize();

    uint32_t bufferedFrameCount_;
    // Runs parallel to commandLists_, one entry per frame: a count of 3 gives three allocators and
    // three lists. Separate allocators let one frame's memory be reset while the GPU still reads
    // another's.
    std::vector<kavo::ref<kavo::command_allocator>> commandAllocators_;
    std::vector<kavo::ref<kavo::command_list>> commandLists_;
};

} // namespace KavoCommon
