// Command allocators and command lists. OpenGL has no command buffers: a list records closures on the
// caller's thread and the GL thread replays them in order when the queue executes the list.
#pragma once

#include "device.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <vector>

namespace KavoGL {

class GLCommandAllocator : public kavo::command_allocator {
public:
    GLCommandAllocator(kavo::ref<kavo::device> owner, kavo_command_list_kind kind);
    static kavo::ref<kavo::command_allocator> create(const kavo::ref<kavo::device>& device, kavo_command_list_kind kind);

    kavo_error_code resetCommandAllocator() override;

    kavo::ref<kavo::device> device;
    kavo_command_list_kind listKind;
};

// What one execution of a list has bound so far, so that runs of draws do not repeat state changes.
class GLCommandListExecutionContext {
public:
    static constexpr size_t slotCount = 16;
    static constexpr size_t pushConstantSize = 128;

    explicit GLCommandListExecutionContext(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

    // Before a draw: nothing to do while the last draw's activation still holds.
    void activateGraphicsPipeline()
    {
        if (!graphicsUpToDate)
            activatePipeline(graphicsPipeline, true);
    }
    void activateComputePipeline();
    void setGraphicsPipeline(const kavo::ref<kavo::pipeline_state>& pipeline)
    {
        graphicsPipeline = pipeline;
        graphicsUpToDate = false;
    }
    void setComputePipeline(const kavo::ref<kavo::pipeline_state>& pipeline) { computePipeline = pipeline; }
    void useGraphicsShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding);
    void useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding);
    void setStencilReference(uint32_t reference);
    void setBaseInstance(uint32_t value)
    {
        if (!baseInstanceSet || baseInstance != value)
            giveBaseInstance(value);
    }
    void setPushConstants(uint32_t offset, const std::vector<uint8_t>& values);
    // Binds the vertex binding's vertex array and attributes unless this execution already did.
    void activateVertexBinding(const kavo::ref<kavo::vertex_binding>& binding)
    {
        if (activeVertexBinding != binding)
            bindVertexBinding(binding);
    }
    // After a bundle ran: it bound programs, resources and vertex arrays of its own.
    void forgetBoundState();
    void reset();

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::pipeline_state> graphicsPipeline;
    kavo::ref<kavo::pipeline_state> computePipeline;
    kavo::ref<kavo::pipeline_state> currentPipeline;
    std::array<kavo::ref<kavo::shader_resource_binding>, slotCount> graphicsResourceBindings;
    std::array<kavo::ref<kavo::shader_resource_binding>, slotCount> computeResourceBindings;
    bool pipelineActive = false;
    bool graphicsResourcesBound = false;
    bool computeResourcesBound = false;
    bool computePushConstantsUploaded = false;
    bool graphicsPushConstantsUploaded = false;
    GLenum primitiveMode = 0;
    uint32_t stencilReference = 0;
    // What this execution already gave GL, so that runs of draws skip it: the vertex binding whose
    // vertex array is bound, and the base instance the current program was last given.
    kavo::ref<kavo::vertex_binding> activeVertexBinding;
    bool baseInstanceSet = false;
    uint32_t baseInstance = 0;
    // The graphics pipeline, its resources and push constants are all applied as they are now.
    bool graphicsUpToDate = false;
    // The slots whose bindings changed since the current pipeline last activated its resources, one
    // bit per slot; the others need not bind again.
    static constexpr uint32_t allSlots = (1u << slotCount) - 1;
    uint32_t graphicsChangedSlots = allSlots;
    uint32_t computeChangedSlots = allSlots;
    std::array<uint8_t, pushConstantSize> pushConstants{};

private:
    void activatePipeline(const kavo::ref<kavo::pipeline_state>& pipeline, bool graphics);
    void giveBaseInstance(uint32_t value);
    void bindVertexBinding(const kavo::ref<kavo::vertex_binding>& binding);
};

class GLCommandList : public kavo::command_list {
public:
    GLCommandList(kavo::ref<kavo::device> owner, kavo_command_list_kind kind);
    static kavo::ref<kavo::command_list> create(const kavo::ref<kavo::device>& device, kavo_command_list_kind kind,
                                                const kavo::ref<kavo::pipeline_state>& initialPipelineState);

    // GL thread only: runs the recorded calls in order, starting from GL state that is not known.
    void execute();
    bool isClosed() const { return closed; }
    bool isBundle() const { return listKind == bundleKind; }
    size_t recordedCommandCount() const { return commands.size(); }

    kavo_error_code setShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;
    kavo_error_code setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code usePipelineState(const kavo::ref<kavo::pipeline_state>& pipeline) override;
    kavo_error_code useVertexBinding(const kavo::ref<kavo::vertex_binding>& vertexBinding) override;
    kavo_error_code useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer) override;
    kavo_error_code useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset, uint32_t indexSize) override;
    kavo_error_code useDrawIndirectBuffer(const kavo::ref<kavo::buffer>& drawBuffer) override;
    kavo_error_code useComputeDispatchIndirectBuffer(const kavo::ref<kavo::buffer>& dispatchBuffer) override;
    kavo_error_code useShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding) override;
    kavo_error_code useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding) override;
    kavo_error_code drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t baseInstance) override;
    kavo_error_code drawArraysIndirect(uint32_t offset, uint32_t drawCount) override;
    kavo_error_code drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                 uint32_t baseInstance) override;
    kavo_error_code drawElementsIndirect(uint32_t offset, uint32_t drawCount) override;
    kavo_error_code dispatchCompute(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ) override;
    kavo_error_code dispatchComputeIndirect(uint32_t offset) override;
    kavo_error_code setStencilReference(uint32_t reference) override;
    kavo_error_code executeBundle(const kavo::ref<kavo::command_list>& bundle) override;
    kavo_error_code closeCommandList() override;
    kavo_error_code resetCommandList(const kavo::ref<kavo::command_allocator>& allocator,
                                     const kavo::ref<kavo::pipeline_state>& initialPipelineState) override;
    kavo_error_code resetBundleCommandList(const kavo::ref<kavo::command_allocator>& allocator,
                                           const kavo::ref<kavo::pipeline_state>& initialPipelineState,
                                           const kavo_bundle_inheritance_settings* inheritance) override;
    kavo_error_code beginRenderPass(const kavo::ref<kavo::renderpass>& renderpass,
                                    const kavo::ref<kavo::framebuffer>& framebuffer, kavo_bool bundleContent) override;
    kavo_error_code endRenderPass() override;
    kavo_error_code resolveFramebuffer(const kavo::ref<kavo::framebuffer>& destination,
                                       const kavo::ref<kavo::framebuffer>& source) override;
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
    kavo_error_code textureMemoryBarrier(const kavo::ref<kavo::texture>& texture, kavo_pipeline_stages sourceStages,
                                         kavo_pipeline_stages destinationStages, kavo_memory_access sourceAccesses,
                                         kavo_memory_access destinationAccesses, const void* subresourceRange) override;
    kavo_error_code pushBufferTransitionBarrier(const kavo::ref<kavo::buffer>& buffer, kavo_buffer_usage_mask newUsage) override;
    kavo_error_code pushTextureTransitionBarrier(const kavo::ref<kavo::texture>& texture, kavo_texture_usage_mask newUsage,
                                                 const void* subresourceRange) override;
    kavo_error_code popBufferTransitionBarrier() override;
    kavo_error_code popTextureTransitionBarrier() override;
    kavo_error_code copyBuffer(const kavo::ref<kavo::buffer>& sourceBuffer, uint32_t sourceOffset,
                               const kavo::ref<kavo::buffer>& destinationBuffer, uint32_t destinationOffset,
                               uint32_t copySize) override;
    kavo_error_code copyBufferToTexture(const kavo::ref<kavo::buffer>& buffer, const kavo::ref<kavo::texture>& texture,
                                        const void* region) override;
    kavo_error_code copyTextureToBuffer(const kavo::ref<kavo::texture>& texture, const kavo::ref<kavo::buffer>& buffer,
                                        const void* region) override;

    static constexpr kavo_command_list_kind bundleKind = KAVO_COMMAND_LIST_TYPE_BUNDLE;

    kavo::ref<kavo::device> device;

    // Replay state: written only by the recorded calls, on the GL thread.
    kavo::ref<kavo::vertex_binding> vertexBinding;
    kavo::ref<kavo::buffer> indexBuffer;
    uint32_t indexOffset = 0;
    uint32_t indexStride = 0;
    kavo::ref<kavo::buffer> drawIndirectBuffer;
    kavo::ref<kavo::buffer> dispatchIndirectBuffer;

private:
    // One recorded call: a function and its arguments, 32 bytes. The frequent ones (draws, dispatches,
    // viewports) need nothing else; the others are closures that hold what they name, kept beside the
    // commands and run by runClosure with their index as the argument.
    struct Command {
        using Run = void (*)(GLCommandList& list, const uint32_t* arguments);
        Run run = nullptr;
        uint32_t arguments[5] = {};
    };
    kavo_error_code addCommand(std::function<void()> closure);
    kavo_error_code addCommand(Command::Run run, std::initializer_list<uint32_t> arguments);

    // A command whose argument is the index of the object it names, just appended to `retained`; the
    // object is taken out again when the command cannot be added.
    template <typename Retained>
    kavo_error_code addRetainingCommand(Command::Run run, uint32_t index, std::vector<Retained>& retained);

    static void runClosure(GLCommandList& list, const uint32_t* arguments);
    static void runUseGraphicsPipeline(GLCommandList& list, const uint32_t* arguments);
    static void runUseGraphicsShaderResources(GLCommandList& list, const uint32_t* arguments);
    static void runDrawArrays(GLCommandList& list, const uint32_t* arguments);
    static void runDrawElements(GLCommandList& list, const uint32_t* arguments);
    static void runDrawArraysIndirect(GLCommandList& list, const uint32_t* arguments);
    static void runDrawElementsIndirect(GLCommandList& list, const uint32_t* arguments);
    static void issueBarrierAfterDispatch(const GLExtensionFunctions& gl);
    static void runDispatchCompute(GLCommandList& list, const uint32_t* arguments);
    static void runDispatchComputeIndirect(GLCommandList& list, const uint32_t* arguments);
    static void runViewport(GLCommandList& list, const uint32_t* arguments);
    static void runScissor(GLCommandList& list, const uint32_t* arguments);
    void clearReplayState();
    // Runs the recorded calls in order; a bundle runs so inside the list that executes it.
    void replay();
    // Whether executing the bundle from this list would reach this list again.
    bool reachesList(const GLCommandList* target) const;
    const GLExtensionFunctions& gl() const { return device.as<GLDevice>()->gl(); }

    kavo_command_list_kind listKind;
    std::vector<Command> commands;
    std::vector<std::function<void()>> closures;
    std::vector<kavo::ref<kavo::pipeline_state>> retainedPipelines;   // named by graphics pipeline commands
    std::vector<kavo::ref<kavo::shader_resource_binding>> retainedBindings;   // by resource commands
    std::vector<kavo::ref<kavo::command_list>> recordedBundles;   // for the cycle test
    bool closed = false;
    bool executing = false;
    // Whether a pipeline state of each kind was recorded: a draw or dispatch before one is refused.
    bool recordedGraphicsPipeline = false;
    bool recordedComputePipeline = false;
    GLCommandListExecutionContext context;
};

// GL values of the interface's index sizes and primitive types; 0 for values outside the tables.
GLenum mapIndexType(uint32_t indexStride);
GLenum mapPrimitiveTopology(kavo_primitive_type type);

} // namespace KavoGL
