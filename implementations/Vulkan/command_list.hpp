// Command lists: one command buffer from an allocator's pool, recorded directly while the application
// calls the list. A list is recording from its creation or a reset until it is closed; only a closed
// list is submitted, and recording into a list that is not recording answers KAVO_LIST_CLOSED. A pass
// begun for bundles holds nothing but bundles (other commands answer KAVO_INVALID_STATE there). A call
// that is refused records nothing and leaves the list as it was.
//
// Attachment textures rest in their main usage mode: a pass moves them to attachment modes and back,
// resolves to the copy modes and back. Buffer usage changes the application asks for are kept on the
// list's transition stack; closing the list pops what is left.
#pragma once

#include "kavo_interfaces.hpp"
#include "renderpass.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace KavoVulkan {

class KVkBuffer;
class KVkCommandAllocator;
class KVkFramebuffer;
class KVkPipelineState;

class KVkCommandList : public kavo::command_list {
public:
    // A list recording into a new buffer of the allocator's pool (secondary for bundles), with the
    // initial pipeline state bound when given; empty without an allocator or when Vulkan fails.
    static kavo::ref<kavo::command_list> create(const kavo::ref<kavo::device>& device, kavo_command_list_kind kind,
                                                const kavo::ref<kavo::command_allocator>& allocator,
                                                const kavo::ref<kavo::pipeline_state>& initialPipelineState);

    KVkCommandList(kavo::ref<kavo::device> owner, kavo::ref<kavo::command_allocator> pool, kavo_command_list_kind kind,
                   VkCommandBuffer buffer);
    ~KVkCommandList() override;

    bool isBundle() const { return listKind == KAVO_COMMAND_LIST_TYPE_BUNDLE; }
    // Closed, with its recording intact: what a queue may submit (and a list may execute, for bundles).
    bool isClosed() const;
    VkCommandBuffer handle() const { return commandBuffer; }

    kavo_error_code setShaderSignature(const kavo::ref<kavo::shader_signature>& signature) override;
    kavo_error_code setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    kavo_error_code setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    // In a pass (or a bundle reset for one), a graphics pipeline must have been built for its formats and
    // sample count: KAVO_INVALID_ARGUMENT otherwise.
    kavo_error_code usePipelineState(const kavo::ref<kavo::pipeline_state>& pipeline) override;
    // A binding without buffers records nothing.
    kavo_error_code useVertexBinding(const kavo::ref<kavo::vertex_binding>& vertexBinding) override;
    kavo_error_code useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer) override;
    kavo_error_code useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset,
                                     uint32_t indexSize) override;
    kavo_error_code useDrawIndirectBuffer(const kavo::ref<kavo::buffer>& drawBuffer) override;
    kavo_error_code useComputeDispatchIndirectBuffer(const kavo::ref<kavo::buffer>& dispatchBuffer) override;
    // KAVO_INVALID_STATE without a current signature; KAVO_INVALID_ARGUMENT for a binding of a bank the
    // current signature does not have.
    kavo_error_code useShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding) override;
    kavo_error_code useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding) override;
    // Draws need a pass drawn inline (or a bundle reset for a pass) and a graphics pipeline, indexed draws
    // an index buffer: KAVO_INVALID_STATE otherwise. Indirect records must lie inside the buffer at an
    // offset that is a multiple of 4 (else KAVO_FAILED); several of them need a stride of whole words
    // that holds a record (else KAVO_INVALID_ARGUMENT).
    kavo_error_code drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t baseInstance) override;
    kavo_error_code drawArraysIndirect(uint32_t offset, uint32_t drawCount) override;
    kavo_error_code drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex,
                                 uint32_t baseInstance) override;
    kavo_error_code drawElementsIndirect(uint32_t offset, uint32_t drawCount) override;
    // Dispatches run outside passes with a compute pipeline bound: KAVO_INVALID_STATE otherwise.
    kavo_error_code dispatchCompute(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ) override;
    kavo_error_code dispatchComputeIndirect(uint32_t offset) override;
    kavo_error_code setStencilReference(uint32_t reference) override;
    // Records only in a pass begun with bundle contents, for a closed bundle of the same queue family
    // that was reset for a pass of the same formats; KAVO_INVALID_ARGUMENT otherwise.
    kavo_error_code executeBundle(const kavo::ref<kavo::command_list>& bundle) override;
    // KAVO_INVALID_STATE for a list that is not recording or is inside a pass.
    kavo_error_code closeCommandList() override;
    kavo_error_code resetCommandList(const kavo::ref<kavo::command_allocator>& allocator,
                                     const kavo::ref<kavo::pipeline_state>& initialPipelineState) override;
    kavo_error_code resetBundleCommandList(const kavo::ref<kavo::command_allocator>& allocator,
                                           const kavo::ref<kavo::pipeline_state>& initialPipelineState,
                                           const kavo_bundle_inheritance_settings* inheritance) override;
    // KAVO_INVALID_STATE in a bundle or in a pass; KAVO_INVALID_ARGUMENT when the pass's attachments
    // differ from the framebuffer's in count, format or sample count. A pass drawn inline starts with
    // the viewport and scissor over the whole framebuffer; a graphics pipeline bound before that was
    // built for other targets no longer counts as bound.
    kavo_error_code beginRenderPass(const kavo::ref<kavo::renderpass>& renderpass,
                                    const kavo::ref<kavo::framebuffer>& framebuffer, kavo_bool bundleContent) override;
    kavo_error_code endRenderPass() override;
    kavo_error_code resolveFramebuffer(const kavo::ref<kavo::framebuffer>& destination,
                                       const kavo::ref<kavo::framebuffer>& source) override;
    // Outside passes only (KAVO_INVALID_STATE). One level of the layers given, of equal size (else
    // KAVO_INVALID_ARGUMENT) and within both textures (else KAVO_INDEX_OUT_OF_RANGE): a multisampled
    // colour source is resolved; single-sampled textures are copied when their formats are equal, else
    // blitted (KAVO_NOT_SUPPORTED when the device cannot blit them). A multisampled destination, a
    // multisampled depth or stencil source, or textures without a common aspect: KAVO_INVALID_ARGUMENT.
    kavo_error_code resolveTexture(const kavo::ref<kavo::texture>& source, uint32_t sourceLevel, uint32_t sourceLayer,
                                   const kavo::ref<kavo::texture>& destination, uint32_t destinationLevel,
                                   uint32_t destinationLayer, uint32_t levelCount, uint32_t layerCount,
                                   uint32_t aspect) override;
    // Whole words inside the current signature's constants: KAVO_INVALID_ARGUMENT otherwise.
    kavo_error_code pushConstants(uint32_t offset, uint32_t size, const void* values) override;
    // Barriers run outside passes (KAVO_INVALID_STATE) and need stages on both sides; a buffer barrier
    // covers some bytes (else KAVO_INVALID_ARGUMENT) inside the buffer (else KAVO_FAILED).
    kavo_error_code memoryBarrier(kavo_pipeline_stages sourceStages, kavo_pipeline_stages destinationStages,
                                  kavo_memory_access sourceAccesses, kavo_memory_access destinationAccesses) override;
    kavo_error_code bufferMemoryBarrier(const kavo::ref<kavo::buffer>& buffer, kavo_pipeline_stages sourceStages,
                                        kavo_pipeline_stages destinationStages, kavo_memory_access sourceAccesses,
                                        kavo_memory_access destinationAccesses, uint32_t offset,
                                        uint32_t size) override;
    kavo_error_code textureMemoryBarrier(const kavo::ref<kavo::texture>& texture, kavo_pipeline_stages sourceStages,
                                         kavo_pipeline_stages destinationStages, kavo_memory_access sourceAccesses,
                                         kavo_memory_access destinationAccesses, const void* subresourceRange) override;
    kavo_error_code pushBufferTransitionBarrier(const kavo::ref<kavo::buffer>& buffer,
                                                kavo_buffer_usage_mask newUsage) override;
    kavo_error_code pushTextureTransitionBarrier(const kavo::ref<kavo::texture>& texture,
                                                 kavo_texture_usage_mask newUsage,
                                                 const void* subresourceRange) override;
    kavo_error_code popBufferTransitionBarrier() override;
    kavo_error_code popTextureTransitionBarrier() override;
    // Outside passes only (KAVO_INVALID_STATE); both ranges inside their buffers (else KAVO_FAILED) and
    // apart within one buffer (else KAVO_INVALID_ARGUMENT). No bytes records nothing.
    kavo_error_code copyBuffer(const kavo::ref<kavo::buffer>& sourceBuffer, uint32_t sourceOffset,
                               const kavo::ref<kavo::buffer>& destinationBuffer, uint32_t destinationOffset,
                               uint32_t copySize) override;
    kavo_error_code copyBufferToTexture(const kavo::ref<kavo::buffer>& buffer, const kavo::ref<kavo::texture>& texture,
                                        const void* region) override;
    kavo_error_code copyTextureToBuffer(const kavo::ref<kavo::texture>& texture, const kavo::ref<kavo::buffer>& buffer,
                                        const void* region) override;

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::command_allocator> allocator;
    uint32_t queueFamilyIndex;

private:
    enum class Recording { open, closed, lost };

    // Whether calls may record: open, and the allocator not reset since the list began.
    bool recording() const;
    // KAVO_LIST_CLOSED unless recording, KAVO_INVALID_STATE in a pass begun for bundles (which holds
    // bundles only): what every call that records a command answers before it does.
    kavo_error_code canRecordCommands() const;
    // KAVO_LIST_CLOSED unless recording, KAVO_INVALID_STATE in any pass: what the calls that may not run
    // inside a pass (dispatches, barriers, transitions, copies, resolves) answer first.
    kavo_error_code canRecordOutsidePass() const;
    // Begins the buffer again after a reset (or at creation) and sets the list's state back.
    kavo_error_code begin(VkCommandBufferUsageFlags flags, const kavo::ref<kavo::renderpass>& inheritedPass,
                          const kavo::ref<kavo::pipeline_state>& initialPipelineState);
    // Forgets everything the last recording bound, kept or pushed.
    void resetState();
    bool inPass() const { return currentFramebuffer || inheritedRenderPass; }
    bool inInlinePass() const { return (currentFramebuffer && !bundleContents) || inheritedRenderPass; }
    // The attachments draws go to: the current pass's, or those of the pass a bundle was reset for.
    const AttachmentFormats* passFormats() const;
    kavo_error_code checkDraw(bool indexed) const;
    kavo_error_code checkIndirect(const KVkBuffer& buffer, uint32_t offset, uint32_t drawCount,
                                  uint32_t recordSize) const;
    kavo_error_code bindResources(const kavo::ref<kavo::shader_resource_binding>& binding,
                                  VkPipelineBindPoint bindPoint);
    // The image transitions of the current framebuffer's attachments between their main usage modes and
    // the attachment modes.
    void moveAttachments(bool intoPass);
    void recordBufferTransition(const kavo::ref<kavo::buffer>& buffer, kavo_buffer_usage_mask from,
                                kavo_buffer_usage_mask to);
    kavo_buffer_usage_mask currentUsage(const kavo::ref<kavo::buffer>& buffer) const;
    // Takes the top of the transition stack off and records the barrier back to the usage below it.
    void popTransition();

    kavo_command_list_kind listKind;
    VkCommandBuffer commandBuffer;
    Recording state = Recording::lost;
    uint64_t allocatorResets = 0; // the allocator's reset count when the buffer began

    kavo::ref<kavo::framebuffer> currentFramebuffer;
    bool bundleContents = false;
    // A bundle reset for a render pass: that pass, whose formats its draws go to.
    kavo::ref<kavo::renderpass> inheritedRenderPass;
    kavo::ref<kavo::buffer> drawIndirectBuffer;
    kavo::ref<kavo::buffer> dispatchIndirectBuffer;
    kavo::ref<kavo::shader_signature> currentSignature;
    // What is bound on the command buffer for the checks of draws and dispatches.
    kavo::ref<kavo::pipeline_state> graphicsPipeline;
    bool computePipelineBound = false;
    bool indexBufferBound = false;

    std::vector<std::pair<kavo::ref<kavo::buffer>, kavo_buffer_usage_mask>> transitionStack;
};

// The accesses and stages of the buffer usages (each the union over the bits set); no bits give no
// access, top of pipe as destination and bottom of pipe as source.
VkAccessFlags bufferUsageToAccessFlags(kavo_buffer_usage_mask usage);
VkPipelineStageFlags bufferUsageToDestinationStages(kavo_buffer_usage_mask usage);
VkPipelineStageFlags bufferUsageToSourceStages(kavo_buffer_usage_mask usage);

} // namespace KavoVulkan
