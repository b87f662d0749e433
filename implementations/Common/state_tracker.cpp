/*
 * Collects pipeline state from setter calls and turns it into a bound pipeline only when a draw or
 * dispatch needs one. Setters write into a graphics or a compute description and raise that side's
 * change flag; a draw then fetches the matching pipeline from the cache, binds it and records its
 * command. Calls that are not pipeline state go straight to the current command list, which is
 * there only while a recording is open. Beginning a recording resets both descriptions, so state
 * set before it does not carry over. The derived trackers supply the allocators and command lists.
 */
#include "state_tracker.hpp"

#include "state_tracker_cache.hpp"

#include <type_traits>

namespace KavoCommon {

namespace {

// Stores a value and reports whether it was another one.
template <typename T> bool update(T& field, typename std::common_type<T>::type value) noexcept
{
    // The parameter type goes through common_type so that T is deduced from the field alone; the
    // argument then converts to the field's type even where the two differ. Reporting an equal
    // value as unchanged is what spares the next draw a cache lookup.
    if (field == value)
        return false;
    field = value;
    return true;
}

bool updateFloat(float& field, float value) noexcept
{
    // Equality is decided by sameFloat and not by ==, under which a NaN differs even from itself.
    if (sameFloat(field, value))
        return false;
    field = value;
    return true;
}

} // namespace

// --- AbstractStateTracker -------------------------------------------------------------------------

AbstractStateTracker::AbstractStateTracker(kavo::ref<kavo::state_tracker_cache> cache, kavo::ref<kavo::device> device,
                                           kavo_command_list_kind commandListType,
                                           kavo::ref<kavo::command_queue> commandQueue) noexcept
    : device_(std::move(device)), cache_(std::move(cache)), commandListType_(commandListType),
      commandQueue_(std::move(commandQueue))
{
}

AbstractStateTracker::~AbstractStateTracker() = default;

// The derived class opens its list first, and only a success resets the state, so a failed begin
// leaves the descriptions as they were. The reset raises both change flags, which makes the first
// draw and the first dispatch bind a pipeline on the new list instead of counting on one from the
// previous recording.
kavo_error_code AbstractStateTracker::beginRecordingCommands()
{
    kavo_error_code result = beginCommandListRecording();
    if (result != KAVO_SUCCESS)
        return result;
    return reset();
}

kavo_error_code AbstractStateTracker::endRecordingAndFlushCommands()
{
    // With no queue to submit to, the recording stays open: the caller can still end it and keep the list.
    if (currentCommandList_ && !commandQueue_)
        return KAVO_INVALID_STATE;
    // adoptHandle takes over the reference that endRecordingCommands gives away, so it is released
    // when this method returns. Without an open recording the list is null and the answer is
    // KAVO_FAILED, also when there is no queue.
    kavo::ref<kavo::command_list> list = kavo::adoptHandle<kavo::command_list>(endRecordingCommands());
    if (!list)
        return KAVO_FAILED;
    return commandQueue_->addCommandList(list);
}

// Discards the error text too, so that it does not outlast the state it was about.
kavo_error_code AbstractStateTracker::reset()
{
    errorText_.clear();
    resetGraphicsPipeline();
    resetComputePipeline();
    return KAVO_SUCCESS;
}

// Raises the flag without comparing anything, since the pipeline bound on the list need no longer
// match the description after a reset.
kavo_error_code AbstractStateTracker::resetGraphicsPipeline()
{
    graphics_.reset();
    graphicsChanged_ = true;
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::resetComputePipeline()
{
    compute_.reset();
    computeChanged_ = true;
    return KAVO_SUCCESS;
}

// Shared by the five graphics stages. stage.set reports whether anything changed, and an unchanged
// stage leaves the bound pipeline in use. Success means only that the stage was noted: whether the
// stages together make a pipeline shows at the next draw, as KAVO_PIPELINE_BUILD_FAILED.
kavo_error_code AbstractStateTracker::setStage(ShaderStageState& stage, const kavo::ref<kavo::shader>& shader,
                                               const char* entryPoint)
{
    if (stage.set(shader, entryPoint))
        graphicsChanged_ = true;
    return KAVO_SUCCESS;
}

// Raises only the compute flag, so a new compute shader does not by itself make the next draw look
// for its pipeline again.
kavo_error_code AbstractStateTracker::setComputeStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint)
{
    if (compute_.computeStage.set(shader, entryPoint))
        computeChanged_ = true;
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setVertexStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint)
{
    return setStage(graphics_.vertexStage, shader, entryPoint);
}

kavo_error_code AbstractStateTracker::setFragmentStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint)
{
    return setStage(graphics_.fragmentStage, shader, entryPoint);
}

kavo_error_code AbstractStateTracker::setGeometryStage(const kavo::ref<kavo::shader>& shader, const char* entryPoint)
{
    return setStage(graphics_.geometryStage, shader, entryPoint);
}

kavo_error_code AbstractStateTracker::setTessellationControlStage(const kavo::ref<kavo::shader>& shader,
                                                                  const char* entryPoint)
{
    return setStage(graphics_.tessellationControlStage, shader, entryPoint);
}

kavo_error_code AbstractStateTracker::setTessellationEvaluationStage(const kavo::ref<kavo::shader>& shader,
                                                                     const char* entryPoint)
{
    return setStage(graphics_.tessellationEvaluationStage, shader, entryPoint);
}

// Bit i of the mask selects render target i; bits above the last target are ignored. Targets at or
// above the render target count are updated too, for a later render pass that raises the count.
template <typename Update> void AbstractStateTracker::updateRenderTargets(uint32_t renderTargetMask, Update&& change)
{
    for (uint32_t i = 0; i < maxRenderTargets; ++i) {
        // A mask of 0x5 reaches targets 0 and 2, and a mask of 0 reaches none. The flag is only
        // raised here and not assigned, so an unchanged target cannot hide the change of another.
        // The shift needs maxRenderTargets to be at most 32.
        if (renderTargetMask & (1u << i)) {
            if (change(graphics_.renderTargets[i]))
                graphicsChanged_ = true;
        }
    }
}

kavo_error_code AbstractStateTracker::setBlendState(uint32_t renderTargetMask, kavo_bool enabled)
{
    updateRenderTargets(renderTargetMask, [&](RenderTargetColorAttachmentDescription& target) {
        // The comparison with 0 turns any nonzero kavo_bool into true, so 1 and 2 do not count as
        // different states.
        return update(target.blendingEnabled, enabled != 0);
    });
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setBlendFunction(uint32_t renderTargetMask, kavo_blend_factor sourceFactor,
                                                       kavo_blend_factor destFactor, kavo_blend_op colorOperation,
                                                       kavo_blend_factor sourceAlphaFactor,
                                                       kavo_blend_factor destAlphaFactor, kavo_blend_op alphaOperation)
{
    updateRenderTargets(renderTargetMask, [&](RenderTargetColorAttachmentDescription& target) {
        // The |= lines evaluate their right side each time. Joining the updates with || would stop
        // at the first change and leave the remaining fields at their old values. The other
        // setters with several fields follow the same pattern.
        bool changed = update(target.colorSourceFactor, sourceFactor);
        changed |= update(target.colorDestinationFactor, destFactor);
        changed |= update(target.colorOperation, colorOperation);
        changed |= update(target.alphaSourceFactor, sourceAlphaFactor);
        changed |= update(target.alphaDestinationFactor, destAlphaFactor);
        changed |= update(target.alphaOperation, alphaOperation);
        return changed;
    });
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setColorMask(uint32_t renderTargetMask, kavo_bool redEnabled,
                                                   kavo_bool greenEnabled, kavo_bool blueEnabled,
                                                   kavo_bool alphaEnabled)
{
    updateRenderTargets(renderTargetMask, [&](RenderTargetColorAttachmentDescription& target) {
        // The mask chooses render targets, not channels; the four channel switches go to each
        // chosen target alike.
        bool changed = update(target.writeRed, redEnabled != 0);
        changed |= update(target.writeGreen, greenEnabled != 0);
        changed |= update(target.writeBlue, blueEnabled != 0);
        changed |= update(target.writeAlpha, alphaEnabled != 0);
        return changed;
    });
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setFrontFace(kavo_front_face winding)
{
    // |= keeps a change that an earlier setter left pending. A plain assignment would drop it
    // whenever the winding itself stays the same.
    graphicsChanged_ |= update(graphics_.frontFace, winding);
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setCullMode(kavo_cull_mode mode)
{
    graphicsChanged_ |= update(graphics_.cullMode, mode);
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setDepthBias(float constantFactor, float clamp, float slopeFactor)
{
    bool changed = updateFloat(graphics_.depthBiasConstantFactor, constantFactor);
    changed |= updateFloat(graphics_.depthBiasClamp, clamp);
    changed |= updateFloat(graphics_.depthBiasSlopeFactor, slopeFactor);
    // The caller has no separate switch for depth bias; it follows from the values. 0, 0, 0 turns
    // it off and 1.5, 0, 0 turns it on, and a nonzero clamp alone is enough as well.
    changed |= update(graphics_.depthBiasEnabled, constantFactor != 0.0f || clamp != 0.0f || slopeFactor != 0.0f);
    graphicsChanged_ |= changed;
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setDepthState(kavo_bool enabled, kavo_bool writeMask, kavo_compare_op function)
{
    // Test and write switch are stored independently: turning the test off leaves the write switch
    // as the caller gave it.
    bool changed = update(graphics_.depthTestEnabled, enabled != 0);
    changed |= update(graphics_.depthWriteEnabled, writeMask != 0);
    changed |= update(graphics_.depthFunction, function);
    graphicsChanged_ |= changed;
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setPolygonMode(kavo_polygon_mode mode)
{
    graphicsChanged_ |= update(graphics_.polygonMode, mode);
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setStencilState(kavo_bool enabled, uint32_t writeMask, uint32_t readMask)
{
    // Stored as exactly 0 or 1, so that two different nonzero values compare equal. The reference
    // value is not part of this state: setStencilReference sends it to the list, so changing it
    // needs no other pipeline.
    bool changed = update(graphics_.stencilEnabled, enabled != 0 ? kavo_bool{1} : kavo_bool{0});
    changed |= update(graphics_.stencilWriteMask, writeMask);
    changed |= update(graphics_.stencilReadMask, readMask);
    graphicsChanged_ |= changed;
    return KAVO_SUCCESS;
}

// Touches the front face only. Each face has its own four fields, so the same behaviour on both
// takes a call to each setter. The three operations come in the order stencil fail, depth fail,
// pass, with the comparison last.
kavo_error_code AbstractStateTracker::setStencilFrontFace(kavo_stencil_op stencilFailOperation,
                                                          kavo_stencil_op depthFailOperation,
                                                          kavo_stencil_op stencilDepthPassOperation,
                                                          kavo_compare_op stencilFunction)
{
    bool changed = update(graphics_.stencilFrontFailOperation, stencilFailOperation);
    changed |= update(graphics_.stencilFrontDepthFailOperation, depthFailOperation);
    changed |= update(graphics_.stencilFrontPassOperation, stencilDepthPassOperation);
    changed |= update(graphics_.stencilFrontFunction, stencilFunction);
    graphicsChanged_ |= changed;
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setStencilBackFace(kavo_stencil_op stencilFailOperation,
                                                         kavo_stencil_op depthFailOperation,
                                                         kavo_stencil_op stencilDepthPassOperation,
                                                         kavo_compare_op stencilFunction)
{
    bool changed = update(graphics_.stencilBackFailOperation, stencilFailOperation);
    changed |= update(graphics_.stencilBackDepthFailOperation, depthFailOperation);
    changed |= update(graphics_.stencilBackPassOperation, stencilDepthPassOperation);
    changed |= update(graphics_.stencilBackFunction, stencilFunction);
    graphicsChanged_ |= changed;
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setPrimitiveType(kavo_primitive_type type)
{
    // The flag records that something was set, not what is bound: switching to another type and
    // back before a draw still costs that draw a cache lookup.
    graphicsChanged_ |= update(graphics_.primitiveType, type);
    return KAVO_SUCCESS;
}

kavo_error_code AbstractStateTracker::setVertexLayout(const kavo::ref<kavo::vertex_layout>& layout)
{
    // The layout is compared here and not through update(), which takes its value by copy and
    // would copy the reference on each call.
    if (graphics_.vertexLayout != layout) {
        graphics_.vertexLayout = layout;
        graphicsChanged_ = true;
    }
    return KAVO_SUCCESS;
}

// Needs an open recording, unlike the other state setters, because the signature goes to the list
// at once as well as into both descriptions. Both flags are raised even for the same signature, so
// the next draw and the next dispatch each ask the cache. The descriptions keep the new signature
// also when the list answers with an error.
kavo_error_code AbstractStateTracker::setShaderSignature(const kavo::ref<kavo::shader_signature>& signature)
{
    if (!currentCommandList_)
        return KAVO_INVALID_STATE;
    graphics_.shaderSignature = signature;
    compute_.shaderSignature = signature;
    graphicsChanged_ = true;
    computeChanged_ = true;
    return currentCommandList_->setShaderSignature(signature);
}

// beginRenderPass overwrites both values with those of the render pass, so a call made before it
// has no effect on the draws inside that pass.
kavo_error_code AbstractStateTracker::setSampleDescription(uint32_t sampleCount, uint32_t sampleQuality)
{
    bool changed = update(graphics_.sampleCount, sampleCount);
    changed |= update(graphics_.sampleQuality, sampleQuality);
    graphicsChanged_ |= changed;
    return KAVO_SUCCESS;
}

// --- Operations passed straight to the current command list ---------------------------------------

#define KAVO_FORWARD_TO_LIST(call)               \
    do {                                         \
        if (!currentCommandList_)                \
            return KAVO_INVALID_STATE;           \
        return currentCommandList_->call;        \
    } while (false)

// The macro pastes the call behind currentCommandList_-> and returns from the enclosing method, so
// a statement after it would not run. What goes this way is not kept in the descriptions: the
// change flags stay as they are, and reset() does not undo it.
kavo_error_code AbstractStateTracker::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    KAVO_FORWARD_TO_LIST(setViewport(x, y, width, height));
}

kavo_error_code AbstractStateTracker::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    KAVO_FORWARD_TO_LIST(setScissor(x, y, width, height));
}

// The binding goes to the list, while the vertex layout is pipeline state and comes from
// setVertexLayout. Changing only the binding keeps the bound pipeline.
kavo_error_code AbstractStateTracker::useVertexBinding(const kavo::ref<kavo::vertex_binding>& vertexBinding)
{
    KAVO_FORWARD_TO_LIST(useVertexBinding(vertexBinding));
}

kavo_error_code AbstractStateTracker::useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer)
{
    KAVO_FORWARD_TO_LIST(useIndexBuffer(indexBuffer));
}

kavo_error_code AbstractStateTracker::useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset,
                                                       uint32_t indexSize)
{
    KAVO_FORWARD_TO_LIST(useIndexBufferAt(indexBuffer, offset, indexSize));
}

// drawArraysIndirect and drawElementsIndirect carry only an offset and a draw count, so the buffer
// they read from has to be set here beforehand.
kavo_error_code AbstractStateTracker::useDrawIndirectBuffer(const kavo::ref<kavo::buffer>& drawBuffer)
{
    KAVO_FORWARD_TO_LIST(useDrawIndirectBuffer(drawBuffer));
}

// The counterpart for dispatchComputeIndirect, which likewise passes nothing but an offset.
kavo_error_code AbstractStateTracker::useComputeDispatchIndirectBuffer(const kavo::ref<kavo::buffer>& dispatchBuffer)
{
    KAVO_FORWARD_TO_LIST(useComputeDispatchIndirectBuffer(dispatchBuffer));
}

// Resources for draws and for dispatches are set by separate calls. Neither raises a change flag,
// so swapping resources between two draws costs no pipeline lookup.
kavo_error_code AbstractStateTracker::useShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    KAVO_FORWARD_TO_LIST(useShaderResources(binding));
}

kavo_error_code AbstractStateTracker::useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    KAVO_FORWARD_TO_LIST(useComputeShaderResources(binding));
}

kavo_error_code AbstractStateTracker::setStencilReference(uint32_t reference)
{
    KAVO_FORWARD_TO_LIST(setStencilReference(reference));
}

kavo_error_code AbstractStateTracker::executeBundle(const kavo::ref<kavo::command_list>& bundle)
{
    KAVO_FORWARD_TO_LIST(executeBundle(bundle));
}

// The formats and sample values that beginRenderPass noted stay in the graphics description, so a
// following pass with the same ones does not raise the change flag.
kavo_error_code AbstractStateTracker::endRenderPass()
{
    KAVO_FORWARD_TO_LIST(endRenderPass());
}

kavo_error_code AbstractStateTracker::resolveFramebuffer(const kavo::ref<kavo::framebuffer>& destination,
                                                         const kavo::ref<kavo::framebuffer>& source)
{
    KAVO_FORWARD_TO_LIST(resolveFramebuffer(destination, source));
}

kavo_error_code AbstractStateTracker::resolveTexture(const kavo::ref<kavo::texture>& source, uint32_t sourceLevel,
                                                     uint32_t sourceLayer, const kavo::ref<kavo::texture>& destination,
                                                     uint32_t destinationLevel, uint32_t destinationLayer,
                                                     uint32_t levelCount, uint32_t layerCount, uint32_t aspect)
{
    KAVO_FORWARD_TO_LIST(resolveTexture(source, sourceLevel, sourceLayer, destination, destinationLevel,
                                        destinationLayer, levelCount, layerCount, aspect));
}

// Recorded at once, ahead of a pipeline change that is still pending, because that one is bound
// only by the next draw or dispatch.
kavo_error_code AbstractStateTracker::pushConstants(uint32_t offset, uint32_t size, const void* values)
{
    KAVO_FORWARD_TO_LIST(pushConstants(offset, size, values));
}

// The barrier lands on the list at the point of the call, between the commands before and after
// it; the tracker neither merges nor delays barriers.
kavo_error_code AbstractStateTracker::memoryBarrier(kavo_pipeline_stages sourceStages,
                                                    kavo_pipeline_stages destinationStages,
                                                    kavo_memory_access sourceAccesses,
                                                    kavo_memory_access destinationAccesses)
{
    KAVO_FORWARD_TO_LIST(memoryBarrier(sourceStages, destinationStages, sourceAccesses, destinationAccesses));
}

kavo_error_code AbstractStateTracker::bufferMemoryBarrier(const kavo::ref<kavo::buffer>& buffer,
                                                          kavo_pipeline_stages sourceStages,
                                                          kavo_pipeline_stages destinationStages,
                                                          kavo_memory_access sourceAccesses,
                                                          kavo_memory_access destinationAccesses, uint32_t offset,
                                                          uint32_t size)
{
    KAVO_FORWARD_TO_LIST(
        bufferMemoryBarrier(buffer, sourceStages, destinationStages, sourceAccesses, destinationAccesses, offset, size));
}

// subresourceRange is handed on as an untyped pointer that the tracker does not read, so its
// layout is a matter between the caller and the list.
kavo_error_code AbstractStateTracker::textureMemoryBarrier(const kavo::ref<kavo::texture>& texture,
                                                           kavo_pipeline_stages sourceStages,
                                                           kavo_pipeline_stages destinationStages,
                                                           kavo_memory_access sourceAccesses,
                                                           kavo_memory_access destinationAccesses,
                                                           const void* subresourceRange)
{
    KAVO_FORWARD_TO_LIST(textureMemoryBarrier(texture, sourceStages, destinationStages, sourceAccesses,
                                              destinationAccesses, subresourceRange));
}

// The tracker keeps no stack of its own: how a push is paired with its pop is settled between the
// caller and the list. Buffers and textures have separate pops.
kavo_error_code AbstractStateTracker::pushBufferTransitionBarrier(const kavo::ref<kavo::buffer>& buffer,
                                                                  kavo_buffer_usage_mask newUsage)
{
    KAVO_FORWARD_TO_LIST(pushBufferTransitionBarrier(buffer, newUsage));
}

kavo_error_code AbstractStateTracker::pushTextureTransitionBarrier(const kavo::ref<kavo::texture>& texture,
                                                                   kavo_texture_usage_mask newUsage,
                                                                   const void* subresourceRange)
{
    KAVO_FORWARD_TO_LIST(pushTextureTransitionBarrier(texture, newUsage, subresourceRange));
}

kavo_error_code AbstractStateTracker::popBufferTransitionBarrier()
{
    KAVO_FORWARD_TO_LIST(popBufferTransitionBarrier());
}

kavo_error_code AbstractStateTracker::popTextureTransitionBarrier()
{
    KAVO_FORWARD_TO_LIST(popTextureTransitionBarrier());
}

// Copies need no pipeline, so a pending change simply stays pending across them.
kavo_error_code AbstractStateTracker::copyBuffer(const kavo::ref<kavo::buffer>& sourceBuffer, uint32_t sourceOffset,
                                                 const kavo::ref<kavo::buffer>& destinationBuffer,
                                                 uint32_t destinationOffset, uint32_t copySize)
{
    KAVO_FORWARD_TO_LIST(copyBuffer(sourceBuffer, sourceOffset, destinationBuffer, destinationOffset, copySize));
}

kavo_error_code AbstractStateTracker::copyBufferToTexture(const kavo::ref<kavo::buffer>& buffer,
                                                          const kavo::ref<kavo::texture>& texture, const void* region)
{
    KAVO_FORWARD_TO_LIST(copyBufferToTexture(buffer, texture, region));
}

kavo_error_code AbstractStateTracker::copyTextureToBuffer(const kavo::ref<kavo::texture>& texture,
                                                          const kavo::ref<kavo::buffer>& buffer, const void* region)
{
    KAVO_FORWARD_TO_LIST(copyTextureToBuffer(texture, buffer, region));
}

// --- Draws and dispatches: the pipeline first, then the command -----------------------------------

#define KAVO_DRAW_ON_LIST(validate, call)                           \
    do {                                                            \
        if (!currentCommandList_)                                   \
            return KAVO_INVALID_STATE;                              \
        kavo_error_code validation = validate();                    \
        if (validation != KAVO_SUCCESS)                             \
            return validation;                                      \
        return currentCommandList_->call;                           \
    } while (false)

// The macro keeps a fixed order. The list is tested first because validation binds on it, then the
// pipeline is brought up to date, and only then is the draw recorded. When validation fails, its
// error is returned and no draw reaches the list. The validating method is passed by name and
// called inside the macro.
kavo_error_code AbstractStateTracker::drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                                 uint32_t baseInstance)
{
    KAVO_DRAW_ON_LIST(validateGraphicsPipeline, drawArrays(vertexCount, instanceCount, firstVertex, baseInstance));
}

kavo_error_code AbstractStateTracker::drawArraysIndirect(uint32_t offset, uint32_t drawCount)
{
    KAVO_DRAW_ON_LIST(validateGraphicsPipeline, drawArraysIndirect(offset, drawCount));
}

// The indices come from the buffer set earlier with useIndexBuffer or useIndexBufferAt.
kavo_error_code AbstractStateTracker::drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                                   int32_t baseVertex, uint32_t baseInstance)
{
    KAVO_DRAW_ON_LIST(validateGraphicsPipeline,
                      drawElements(indexCount, instanceCount, firstIndex, baseVertex, baseInstance));
}

kavo_error_code AbstractStateTracker::drawElementsIndirect(uint32_t offset, uint32_t drawCount)
{
    KAVO_DRAW_ON_LIST(validateGraphicsPipeline, drawElementsIndirect(offset, drawCount));
}

// Works with the compute description and its flag. A draw, a dispatch and another draw bind three
// pipelines in turn: the last draw asks the cache again although the graphics description did not
// change, because the dispatch replaced its pipeline on the list.
kavo_error_code AbstractStateTracker::dispatchCompute(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ)
{
    KAVO_DRAW_ON_LIST(validateComputePipeline, dispatchCompute(groupCountX, groupCountY, groupCountZ));
}

kavo_error_code AbstractStateTracker::dispatchComputeIndirect(uint32_t offset)
{
    KAVO_DRAW_ON_LIST(validateComputePipeline, dispatchComputeIndirect(offset));
}

#undef KAVO_DRAW_ON_LIST
#undef KAVO_FORWARD_TO_LIST

kavo_error_code AbstractStateTracker::beginRenderPass(const kavo::ref<kavo::renderpass>& renderpass,
                                                      const kavo::ref<kavo::framebuffer>& framebuffer,
                                                      kavo_bool bundleContent)
{
    // The recording is checked before the arguments, so a call outside a recording gives
    // KAVO_INVALID_STATE even with null arguments.
    if (!currentCommandList_)
        return KAVO_INVALID_STATE;
    if (!renderpass || !framebuffer)
        return KAVO_NULL_ARGUMENT;

    // Goes in as the room in formats and comes back as the number of color attachments.
    uint32_t count = maxRenderTargets;
    kavo_texture_format formats[maxRenderTargets] = {};
    kavo_error_code result = renderpass->getRenderPassColorAttachmentFormats(&count, formats);
    if (result != KAVO_SUCCESS)
        return result;
    if (count > maxRenderTargets)   // a pass never has more; the description could not hold them
        count = maxRenderTargets;
    const kavo_texture_format depthStencilFormat = renderpass->getRenderPassDepthStencilAttachmentFormat();
    const uint32_t sampleCount = renderpass->getRenderPassSampleCount();
    const uint32_t sampleQuality = renderpass->getRenderPassSampleQuality();

    // Attachment formats and sample values are part of the graphics description, so taking them
    // from the pass makes later draws ask for a pipeline that matches it. Nothing has been written
    // before this point, so a failure to read the color formats leaves the description alone.
    bool changed = update(graphics_.depthStencilFormat, depthStencilFormat);
    changed |= update(graphics_.renderTargetCount, static_cast<uint64_t>(count));
    // Targets from count upward keep the format of an earlier pass. Going from two targets to one
    // therefore raises the flag through renderTargetCount and not through a format.
    for (uint32_t i = 0; i < count; ++i)
        changed |= update(graphics_.renderTargets[i].format, formats[i]);
    changed |= update(graphics_.sampleCount, sampleCount);
    changed |= update(graphics_.sampleQuality, sampleQuality);
    graphicsChanged_ |= changed;

    // The description is already updated when the list refuses the pass, and a raised flag stays
    // raised.
    return currentCommandList_->beginRenderPass(renderpass, framebuffer, bundleContent);
}

// The pipeline bound last stays right until the state changes: only then is the cache asked, and a
// pipeline that cannot be had (or bound) leaves the flag set so that the next draw tries again.
kavo_error_code AbstractStateTracker::validateGraphicsPipeline()
{
    // The short way for consecutive draws with the same state: no lookup and no second bind.
    if (!graphicsChanged_)
        return KAVO_SUCCESS;
    // The cache is addressed as a StateTrackerCache, so a tracker has to be created with one of
    // that type.
    kavo::ref<kavo::pipeline_state> pipeline =
        cache_.as<StateTrackerCache>()->getOrCreateGraphicsPipeline(graphics_, errorText_);
    if (!pipeline)
        return KAVO_PIPELINE_BUILD_FAILED;
    // currentCommandList_ is used without a test; a caller must have made sure that a recording is
    // open, as the draw macro does.
    kavo_error_code bound = currentCommandList_->usePipelineState(pipeline);
    if (bound != KAVO_SUCCESS)
        return bound;
    graphicsChanged_ = false;
    computeChanged_ = true;   // binding one kind of pipeline replaces the other on the list
    return KAVO_SUCCESS;
}

// Mirrors validateGraphicsPipeline with the roles of the flags swapped, so a change to one belongs
// in the other too. Each success lowers its own flag and raises the other. Since beginning a
// recording raises both, at most one kind of pipeline counts as bound at a time.
kavo_error_code AbstractStateTracker::validateComputePipeline()
{
    if (!computeChanged_)
        return KAVO_SUCCESS;
    kavo::ref<kavo::pipeline_state> pipeline =
        cache_.as<StateTrackerCache>()->getOrCreateComputePipeline(compute_, errorText_);
    if (!pipeline)
        return KAVO_PIPELINE_BUILD_FAILED;
    kavo_error_code bound = currentCommandList_->usePipelineState(pipeline);
    if (bound != KAVO_SUCCESS)
        return bound;
    computeChanged_ = false;
    graphicsChanged_ = true;
    return KAVO_SUCCESS;
}

// --- DirectStateTracker ---------------------------------------------------------------------------

kavo::ref<kavo::state_tracker> DirectStateTracker::create(const kavo::ref<kavo::state_tracker_cache>& cache,
                                                          const kavo::ref<kavo::device>& device,
                                                          kavo_command_list_kind commandListType,
                                                          const kavo::ref<kavo::command_queue>& commandQueue,
                                                          const kavo::ref<kavo::command_allocator>& commandAllocator,
                                                          bool ownsAllocator)
{
    // The tracker is constructed first and gets its list afterwards, because the constructor has
    // no way to report a failure; an empty reference tells the caller that the list could not be
    // made. The list must exist before the first recording, as beginCommandListRecording uses
    // commandList_ without testing it.
    kavo::ref<kavo::state_tracker> tracker = kavo::newObject<DirectStateTracker>(
        cache, device, commandListType, commandQueue, commandAllocator, ownsAllocator);
    if (!tracker.as<DirectStateTracker>()->createCommandList())
        return {};
    return tracker;
}

// An allocator that is not owned serves for recording but is not reset by this class, which leaves
// the moment of its reset to whoever owns it.
DirectStateTracker::DirectStateTracker(kavo::ref<kavo::state_tracker_cache> cache, kavo::ref<kavo::device> device,
                                       kavo_command_list_kind commandListType,
                                       kavo::ref<kavo::command_queue> commandQueue,
                                       kavo::ref<kavo::command_allocator> commandAllocator, bool ownsAllocator) noexcept
    : AbstractStateTracker(std::move(cache), std::move(device), commandListType, std::move(commandQueue)),
      commandAllocator_(std::move(commandAllocator)), ownsAllocator_(ownsAllocator ? 1 : 0)
{
}

DirectStateTracker::~DirectStateTracker() = default;

// The list that recordings begin by resetting, made closed. It is replaced by a new one when a recording
// begins while another holder still has it; a failure keeps the old one.
bool DirectStateTracker::createCommandList()
{
    // The device returns a raw handle, and adoptHandle takes over the reference that comes with
    // it.
    kavo::ref<kavo::command_list> fresh =
        kavo::adoptHandle<kavo::command_list>(device()->createCommandList(commandListType(), commandAllocator_, {}));
    if (!fresh)
        return false;
    fresh->closeCommandList();
    // The tracker lets go of the old list only now; another holder keeps it alive through its own
    // reference.
    commandList_ = std::move(fresh);
    return true;
}

// Prepares allocator and list, in that order, and makes the list current only when both are ready.
// commandList_ itself accounts for one reference, so a count above one means another holder. That
// includes currentCommandList_ after a begin without an end: the unfinished list is then given up
// for a new one.
kavo_error_code DirectStateTracker::beginCommandListRecording()
{
    kavo_error_code result;
    // && stops before the assignment when the allocator is not owned, so result is set and
    // compared only after a real reset.
    if (ownsAllocator_ && (result = commandAllocator_->resetCommandAllocator()) != KAVO_SUCCESS)
        return result;
    // A list that somebody else still holds (a queue that has not run it yet, or an application that
    // kept the handed-out reference) must not be reset under them: record into a new one instead.
    if (commandList_.record()->strongReferences() > 1 && !createCommandList())
        return KAVO_ALLOCATION_FAILED;
    if ((result = commandList_->resetCommandList(commandAllocator_, {})) != KAVO_SUCCESS)
        return result;
    // From here on forwarded calls and draws reach a list. Both members refer to the same one, so
    // it has at least two references during the recording.
    currentCommandList_ = commandList_;
    return KAVO_SUCCESS;
}

kavo_command_list* DirectStateTracker::endRecordingCommands()
{
    if (!currentCommandList_)
        return nullptr;
    // Moving the reference out ends the recording for the tracker before the list is closed. Even
    // when closing fails no list stays current, and later forwarded calls answer
    // KAVO_INVALID_STATE until the next begin.
    kavo::ref<kavo::command_list> list = std::move(currentCommandList_);
    if (list->closeCommandList() != KAVO_SUCCESS)
        return nullptr;
    // Hands the reference to the caller, who has to release or adopt it, as
    // endRecordingAndFlushCommands does. While somebody holds it, the next begin sees the second
    // reference and records into a new list.
    return list.detach();
}

// --- FrameBufferredStateTracker -------------------------------------------------------------------

kavo::ref<kavo::state_tracker> FrameBufferredStateTracker::create(const kavo::ref<kavo::state_tracker_cache>& cache,
                                                                  const kavo::ref<kavo::device>& device,
                                                                  kavo_command_list_kind commandListType,
                                                                  const kavo::ref<kavo::command_queue>& commandQueue,
                                                                  uint32_t bufferedFrameCount)
{
    // As with the direct tracker, the steps that can fail come after construction; a failure drops
    // the partly filled tracker and returns an empty reference.
    kavo::ref<kavo::state_tracker> tracker = kavo::newObject<FrameBufferredStateTracker>(
        cache, device, commandListType, commandQueue, bufferedFrameCount);
    if (!tracker.as<FrameBufferredStateTracker>()->initialize())
        return {};
    return tracker;
}

FrameBufferredStateTracker::FrameBufferredStateTracker(kavo::ref<kavo::state_tracker_cache> cache,
                                                       kavo::ref<kavo::device> device,
                                                       kavo_command_list_kind commandListType,
                                                       kavo::ref<kavo::command_queue> commandQueue,
                                                       uint32_t bufferedFrameCount) noexcept
    : AbstractStateTracker(std::move(cache), std::move(device), commandListType, std::move(commandQueue)),
      bufferedFrameCount_(bufferedFrameCount)
{
}

FrameBufferredStateTracker::~FrameBufferredStateTracker() = default;

// Makes one allocator and one closed list for each buffered frame, with each list on the allocator
// of its own frame. A count of 0 succeeds and makes nothing. The first failure ends the loop, and
// create() then discards the tracker.
bool FrameBufferredStateTracker::initialize()
{
    commandAllocators_.reserve(bufferedFrameCount_);
    commandLists_.reserve(bufferedFrameCount_);
    for (uint32_t frame = 0; frame < bufferedFrameCount_; ++frame) {
        kavo::ref<kavo::command_allocator> allocator = kavo::adoptHandle<kavo::command_allocator>(
            device()->createCommandAllocator(commandListType(), commandQueue()));
        if (!allocator)
            return false;
        kavo::ref<kavo::command_list> list =
            kavo::adoptHandle<kavo::command_list>(device()->createCommandList(commandListType(), allocator, {}));
        if (!list || list->closeCommandList() != KAVO_SUCCESS)
            return false;
        // Both are added only after both have been made, so the two vectors keep the same length
        // and one index finds a frame's allocator and its list.
        commandAllocators_.push_back(std::move(allocator));
        commandLists_.push_back(std::move(list));
    }
    return true;
}

kavo_error_code FrameBufferredStateTracker::beginCommandListRecording()
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_command_list* FrameBufferredStateTracker::endRecordingCommands()
{
    return nullptr;
}

} // namespace KavoCommon
