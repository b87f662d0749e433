/*
 * Records rendering commands into a list and later replays them as OpenGL calls. Recording appends
 * small commands, each a static function with integer arguments, or a closure found by index, and
 * checks arguments and state at that time. Replay walks the commands in order. State commands
 * mostly just store pipelines, bindings and constants in the list or its execution context, and a
 * draw or dispatch then makes GL match them, redoing only what the context's flags mark as stale.
 * Pipelines must be recorded before the draws or dispatches that need them, and replay belongs on
 * the GL thread.
 */
#include "command_list.hpp"

#include "buffer.hpp"
#include "framebuffer.hpp"
#include "pipeline_state.hpp"
#include "renderpass.hpp"
#include "shader_resource_binding.hpp"
#include "vertex_binding.hpp"

#include <algorithm>
#include <cstring>

namespace KavoGL {

// The result 0 marks a size that GL cannot index with. useIndexBufferAt relies on it to refuse
// such a size at recording, so a draw with an index buffer set finds a valid type here.
GLenum mapIndexType(uint32_t indexStride)
{
    switch (indexStride) {
    case 1:
        return GL_UNSIGNED_BYTE;
    case 2:
        return GL_UNSIGNED_SHORT;
    case 4:
        return GL_UNSIGNED_INT;
    default:
        return 0;
    }
}

// The table is indexed by the enum value, so its order must follow kavo_primitive_type: value 5
// gives GL_TRIANGLES. A new enum value needs an entry at the same position.
GLenum mapPrimitiveTopology(kavo_primitive_type type)
{
    static const GLenum modes[] = {
        GL_POINTS,         GL_LINES,          GL_LINES_ADJACENCY,          GL_LINE_STRIP, GL_LINE_STRIP_ADJACENCY,
        GL_TRIANGLES,      GL_TRIANGLES_ADJACENCY, GL_TRIANGLE_STRIP, GL_TRIANGLE_STRIP_ADJACENCY, GL_PATCHES,
    };
    // The lower bound matters as well as the upper one, because a negative value would index
    // before the table. Values outside it draw as points.
    if (type < 0 || static_cast<size_t>(type) >= sizeof(modes) / sizeof(modes[0]))
        return GL_POINTS;
    return modes[type];
}

// --- GLCommandAllocator -------------------------------------------------------------------------------

GLCommandAllocator::GLCommandAllocator(kavo::ref<kavo::device> owner, kavo_command_list_kind kind)
    : device(std::move(owner)), listKind(kind)
{
}

kavo::ref<kavo::command_allocator> GLCommandAllocator::create(const kavo::ref<kavo::device>& device,
                                                              kavo_command_list_kind kind)
{
    return kavo::newObject<GLCommandAllocator>(device, kind);
}

// Lists keep their commands in vectors of their own, so the allocator holds nothing that a reset
// would have to release.
kavo_error_code GLCommandAllocator::resetCommandAllocator() { return KAVO_SUCCESS; }

// --- GLCommandListExecutionContext --------------------------------------------------------------------

void GLCommandListExecutionContext::activatePipeline(const kavo::ref<kavo::pipeline_state>& pipeline, bool graphics)
{
    // The same pipeline is applied again when pipelineActive is false, which is how
    // forgetBoundState forces a full activation after a bundle has changed the GL program.
    if (!pipelineActive || currentPipeline != pipeline) {
        pipelineActive = true;
        graphicsResourcesBound = false;
        computeResourcesBound = false;
        // Another pipeline may map the slots to other binding points and texture units.
        graphicsChangedSlots = allSlots;
        // Both kinds are marked, not just the one being activated, since the bindings of either
        // kind were made for the pipeline that is now replaced.
        computeChangedSlots = allSlots;
        // A new program has none of the values given to the previous one.
        graphicsPushConstantsUploaded = false;
        computePushConstantsUploaded = false;
        // The base instance is handed to the pipeline state like the push constants are, so the
        // value remembered for the former pipeline says nothing about the new one.
        baseInstanceSet = false;
        currentPipeline = pipeline;
        if (currentPipeline) {
            GLPipelineState* state = currentPipeline.as<GLPipelineState>();
            state->activateChanges();
            if (graphics && state->stateData) {
                // The draw functions pass primitiveMode straight to GL, so it has to follow each
                // change of graphics pipeline. A compute activation leaves it alone.
                primitiveMode = mapPrimitiveTopology(state->stateData->getPrimitiveType());
                // A reference set before this pipeline became current was only stored, or given to
                // another pipeline, so it is passed on here. Zero, the value after a reset, is not
                // passed on.
                if (stencilReference != 0)
                    state->setStencilReference(stencilReference);
            }
        } else {
            // With no pipeline the program is unbound directly, and the device's record of applied
            // state is updated by hand. Without that the record would still name the old program,
            // and a later activation could wrongly take it as bound.
            GLDevice& glDevice = *device.as<GLDevice>();
            glDevice.gl().glUseProgram(0);
            glDevice.appliedState().programKnown = true;
            glDevice.appliedState().program = 0;
        }
    }
    // Returning here leaves the resource and push constant flags false, so a later real pipeline
    // still receives everything.
    if (!currentPipeline)
        return;
    GLPipelineState* state = currentPipeline.as<GLPipelineState>();
    bool& resourcesBound = graphics ? graphicsResourcesBound : computeResourcesBound;
    // Graphics and compute take turns owning the binding points. For example, draw, dispatch, draw
    // with unchanged bindings: the dispatch clears graphicsResourcesBound and marks all graphics
    // slots, so the second draw binds every slot again.
    if (!resourcesBound) {
        resourcesBound = true;
        (graphics ? computeResourcesBound : graphicsResourcesBound) = false;
        // The other kind's slots must all bind again: these take the same GL binding points.
        (graphics ? computeChangedSlots : graphicsChangedSlots) = allSlots;
        const auto& slots = graphics ? graphicsResourceBindings : computeResourceBindings;
        uint32_t& changed = graphics ? graphicsChangedSlots : computeChangedSlots;
        // The mask tells the pipeline state which slots changed. If only bank 2 was replaced since
        // the last draw, and no dispatch or pipeline change came between, the mask is 4. It is
        // cleared only after the call has used it.
        state->activateShaderResourceBindings(slots.data(), slots.size(), changed);
        changed = 0;
    }
    // Each kind has its own flag because graphics and compute run different programs, although
    // both are fed from the one pushConstants block.
    bool& uploaded = graphics ? graphicsPushConstantsUploaded : computePushConstantsUploaded;
    if (!uploaded) {
        state->uploadPushConstants(pushConstants.data(), pushConstants.size());
        uploaded = true;
    }
    // Set last, once program, resources and constants are all in place. A compute activation
    // writes false, since it has just replaced the graphics state.
    graphicsUpToDate = graphics;
}

void GLCommandListExecutionContext::activateComputePipeline()
{
    // Cleared before the call because activatePipeline returns early for a null compute pipeline
    // and would not reach its own write of the flag, while the graphics program has already been
    // unbound.
    graphicsUpToDate = false;
    activatePipeline(computePipeline, false);
}

// Stores the binding in the slot named by its bank index and marks that slot stale; GL is touched
// only at the next draw. Binding twice to one bank before a draw leaves just the second.
void GLCommandListExecutionContext::useGraphicsShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    const int32_t bank = binding.as<GLShaderResourceBinding>()->bankIndex;
    // The range check also keeps the shift below valid and the array access in bounds. A binding
    // whose bank lies outside the slots is ignored.
    if (bank < 0 || static_cast<size_t>(bank) >= slotCount)
        return;
    graphicsResourceBindings[bank] = binding;
    graphicsResourcesBound = false;
    // One bit for each bank, added to those already pending: bank 3 sets 8, and with bank 0 also
    // changed the mask is 9.
    graphicsChangedSlots |= 1u << bank;
    graphicsUpToDate = false;
}

// The compute counterpart leaves graphicsUpToDate alone, since storing a compute binding does not
// disturb GL. The flag falls when a dispatch really activates the compute side.
void GLCommandListExecutionContext::useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    const int32_t bank = binding.as<GLShaderResourceBinding>()->bankIndex;
    if (bank < 0 || static_cast<size_t>(bank) >= slotCount)
        return;
    computeResourceBindings[bank] = binding;
    computeResourcesBound = false;
    computeChangedSlots |= 1u << bank;
}

// Applies the reference at once to the current pipeline, if there is one, and stores it so that
// activatePipeline can give it to pipelines that become current later.
void GLCommandListExecutionContext::setStencilReference(uint32_t reference)
{
    if (currentPipeline)
        currentPipeline.as<GLPipelineState>()->setStencilReference(reference);
    stencilReference = reference;
}

// Remembers what the current pipeline was given, so that an equal value need not be sent again.
// Without a pipeline nothing is remembered, and baseInstanceSet keeps its old value.
void GLCommandListExecutionContext::giveBaseInstance(uint32_t value)
{
    if (!currentPipeline)
        return;
    currentPipeline.as<GLPipelineState>()->setBaseInstance(value);
    baseInstanceSet = true;
    baseInstance = value;
}

// The remembered binding must match what GL has bound, so it is stored only after activation, and
// forgetBoundState drops it when a bundle may have bound another.
void GLCommandListExecutionContext::bindVertexBinding(const kavo::ref<kavo::vertex_binding>& binding)
{
    binding.as<GLVertexBinding>()->activate();
    activeVertexBinding = binding;
}

// Drops what is known about GL but keeps what the list asked for: pipelines, resource slots, push
// constants and stencil reference stay. A list that sets a pipeline, runs a bundle and then draws
// therefore gets its own pipeline activated again without recording it twice.
void GLCommandListExecutionContext::forgetBoundState()
{
    graphicsUpToDate = false;
    graphicsChangedSlots = allSlots;
    computeChangedSlots = allSlots;
    pipelineActive = false;
    graphicsResourcesBound = false;
    computeResourcesBound = false;
    graphicsPushConstantsUploaded = false;
    computePushConstantsUploaded = false;
    baseInstanceSet = false;
    activeVertexBinding.reset();
}

// Overwrites just the given range, so bytes from earlier calls outside it survive: 16 bytes at
// offset 0 followed by 4 at offset 8 leave bytes 0 to 7 and 12 to 15 as they were. The whole block
// is uploaded again for both kinds, as they share it.
void GLCommandListExecutionContext::setPushConstants(uint32_t offset, const std::vector<uint8_t>& values)
{
    // The recording checked that the range lies inside the block.
    std::memcpy(pushConstants.data() + offset, values.data(), values.size());
    graphicsUpToDate = false;
    graphicsPushConstantsUploaded = false;
    computePushConstantsUploaded = false;
}

// Returns the context to its starting state at the end of a replay, unlike forgetBoundState, which
// keeps the recorded choices. It releases the held references, and zeroing the constants and
// stencil reference makes the next replay start from the same values as the first.
void GLCommandListExecutionContext::reset()
{
    graphicsUpToDate = false;
    graphicsChangedSlots = allSlots;
    computeChangedSlots = allSlots;
    graphicsPipeline.reset();
    computePipeline.reset();
    currentPipeline.reset();
    for (auto& slot : graphicsResourceBindings)
        slot.reset();
    for (auto& slot : computeResourceBindings)
        slot.reset();
    pipelineActive = false;
    graphicsResourcesBound = false;
    computeResourcesBound = false;
    computePushConstantsUploaded = false;
    graphicsPushConstantsUploaded = false;
    primitiveMode = 0;
    stencilReference = 0;
    pushConstants.fill(0);
    activeVertexBinding.reset();
    baseInstanceSet = false;
}

// --- GLCommandList ------------------------------------------------------------------------------------

GLCommandList::GLCommandList(kavo::ref<kavo::device> owner, kavo_command_list_kind kind)
    : device(std::move(owner)), listKind(kind), context(device)
{
}

kavo::ref<kavo::command_list> GLCommandList::create(const kavo::ref<kavo::device>& device, kavo_command_list_kind kind,
                                                    const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    kavo::ref<kavo::command_list> list = kavo::newObject<GLCommandList>(device, kind);
    // The initial pipeline is recorded as the first command, so it counts for the checks in the
    // draw and dispatch methods and is applied again on each replay.
    if (initialPipelineState)
        list->usePipelineState(initialPipelineState);
    return list;
}

// Stores the closure beside the commands and records its index: the third closure of a list gets
// argument 2, which runClosure uses to find it. The index stays valid because closures are removed
// only when the list is reset or when this very call fails.
kavo_error_code GLCommandList::addCommand(std::function<void()> closure)
{
    if (closed)
        return KAVO_LIST_CLOSED;
    closures.push_back(std::move(closure));
    try {
        Command& command = commands.emplace_back();
        command.run = runClosure;
        command.arguments[0] = static_cast<uint32_t>(closures.size() - 1);
    } catch (...) {
        closures.pop_back();   // no closure without its command
        throw;
    }
    return KAVO_SUCCESS;
}

void GLCommandList::runClosure(GLCommandList& list, const uint32_t* arguments) { list.closures[arguments[0]](); }

// Records a command whose argument is the index of an object the caller has just appended to
// retained. Only an exception takes the object back, not a returned error code, so callers must
// check closed before appending.
template <typename Retained>
kavo_error_code GLCommandList::addRetainingCommand(Command::Run run, uint32_t index, std::vector<Retained>& retained)
{
    try {
        return addCommand(run, {index});
    } catch (...) {
        retained.pop_back();   // nothing kept without its command
        throw;
    }
}

// The plain form for commands that need nothing but integers, which avoids a closure for frequent
// draws. The argument array of Command must hold the longest list recorded here, the five values
// of drawElements; the copy does not check this.
kavo_error_code GLCommandList::addCommand(Command::Run run, std::initializer_list<uint32_t> arguments)
{
    if (closed)
        return KAVO_LIST_CLOSED;
    Command& command = commands.emplace_back();
    command.run = run;
    std::copy(arguments.begin(), arguments.end(), command.arguments);
    return KAVO_SUCCESS;
}

// Runs before the first command so that a draw cannot pick up a buffer or vertex binding set
// during the previous replay. A draw recorded before its bindings is then skipped the same way
// each time.
void GLCommandList::clearReplayState()
{
    vertexBinding.reset();
    indexBuffer.reset();
    drawIndirectBuffer.reset();
    dispatchIndirectBuffer.reset();
}

// The entry for a list run on its own. A bundle goes through replay instead, so the device's
// record of applied state stays in use across the bundles within one execution.
void GLCommandList::execute()
{
    // What ran on the GL thread since the last execution may have changed any GL state.
    device.as<GLDevice>()->appliedState().invalidate();
    replay();
}

void GLCommandList::replay()
{
    // A list never runs inside its own execution (recording refuses bundle cycles; this is the last guard).
    if (executing)
        return;
    executing = true;
    clearReplayState();
    for (const Command& command : commands)
        command.run(*this, command.arguments);
    // The context is emptied after the last command, so the pipelines and bindings it used are
    // held afterwards only by the recorded commands and their retained vectors.
    context.reset();
    executing = false;
}

kavo_error_code GLCommandList::setShaderSignature(const kavo::ref<kavo::shader_signature>&) { return KAVO_SUCCESS; }

// Coordinates travel as uint32_t and are cast back here, which keeps negative values: x = -1 is
// stored as 4294967295 and becomes -1 again.
void GLCommandList::runViewport(GLCommandList&, const uint32_t* a)
{
    glViewport(static_cast<GLint>(a[0]), static_cast<GLint>(a[1]), static_cast<GLsizei>(a[2]), static_cast<GLsizei>(a[3]));
}

void GLCommandList::runScissor(GLCommandList&, const uint32_t* a)
{
    glScissor(static_cast<GLint>(a[0]), static_cast<GLint>(a[1]), static_cast<GLsizei>(a[2]), static_cast<GLsizei>(a[3]));
}

kavo_error_code GLCommandList::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return addCommand(runViewport, {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)});
}

kavo_error_code GLCommandList::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    return addCommand(runScissor, {uint32_t(x), uint32_t(y), uint32_t(width), uint32_t(height)});
}

// Sorts the pipeline by kind and records it for the matching side of the context. The recorded
// flags turn true only when the command was really added, and stay true until the list is reset;
// draws and dispatches are refused while theirs is false.
kavo_error_code GLCommandList::usePipelineState(const kavo::ref<kavo::pipeline_state>& pipeline)
{
    if (!pipeline)
        return KAVO_NULL_ARGUMENT;
    const uint32_t kind = pipeline.as<GLPipelineState>()->kind;
    if (kind == GLPipelineState::graphicsKind) {
        // Frequent in state-tracker lists: a command of its own, with the pipeline kept beside it.
        if (closed)
            return KAVO_LIST_CLOSED;
        // Appended before the command, whose argument is the position of this entry. The retained
        // reference also keeps the pipeline alive until the list is reset.
        retainedPipelines.push_back(pipeline);
        const kavo_error_code code = addRetainingCommand(
            runUseGraphicsPipeline, static_cast<uint32_t>(retainedPipelines.size() - 1), retainedPipelines);
        recordedGraphicsPipeline = recordedGraphicsPipeline || code == KAVO_SUCCESS;
        return code;
    }
    if (kind == GLPipelineState::computeKind) {
        const kavo_error_code code = addCommand([this, pipeline] { context.setComputePipeline(pipeline); });
        recordedComputePipeline = recordedComputePipeline || code == KAVO_SUCCESS;
        return code;
    }
    return KAVO_NOT_SUPPORTED;
}

// The vertex binding is only noted when the command runs; the draw functions activate it. The
// reference captured by the closure keeps it alive for later replays.
kavo_error_code GLCommandList::useVertexBinding(const kavo::ref<kavo::vertex_binding>& binding)
{
    return addCommand([this, binding] { vertexBinding = binding; });
}

// Takes the index size from the buffer's stride, so a buffer with stride 2 is read as 16-bit
// indices, and one with stride 12 is refused by useIndexBufferAt.
kavo_error_code GLCommandList::useIndexBuffer(const kavo::ref<kavo::buffer>& buffer)
{
    const uint32_t stride = buffer ? buffer.as<GLBuffer>()->description.stride : 0;
    return useIndexBufferAt(buffer, 0, stride);
}

// A null buffer is accepted with any index size and removes the index buffer, after which indexed
// draws are skipped during replay.
kavo_error_code GLCommandList::useIndexBufferAt(const kavo::ref<kavo::buffer>& buffer, uint32_t offset, uint32_t indexSize)
{
    // GL draws indices of 1, 2 or 4 bytes only.
    if (buffer && mapIndexType(indexSize) == 0)
        return KAVO_INVALID_ARGUMENT;
    return addCommand([this, buffer, offset, indexSize] {
        indexBuffer = buffer;
        indexOffset = offset;
        indexStride = indexSize;
    });
}

kavo_error_code GLCommandList::useDrawIndirectBuffer(const kavo::ref<kavo::buffer>& buffer)
{
    return addCommand([this, buffer] { drawIndirectBuffer = buffer; });
}

kavo_error_code GLCommandList::useComputeDispatchIndirectBuffer(const kavo::ref<kavo::buffer>& buffer)
{
    return addCommand([this, buffer] { dispatchIndirectBuffer = buffer; });
}

kavo_error_code GLCommandList::useShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    if (!binding)
        return KAVO_NULL_ARGUMENT;
    // Checked before the binding is retained, because addRetainingCommand does not take the entry
    // back when the list is closed.
    if (closed)
        return KAVO_LIST_CLOSED;
    retainedBindings.push_back(binding);
    return addRetainingCommand(runUseGraphicsShaderResources, static_cast<uint32_t>(retainedBindings.size() - 1),
                               retainedBindings);
}

void GLCommandList::runUseGraphicsPipeline(GLCommandList& list, const uint32_t* a)
{
    list.context.setGraphicsPipeline(list.retainedPipelines[a[0]]);
}

void GLCommandList::runUseGraphicsShaderResources(GLCommandList& list, const uint32_t* a)
{
    list.context.useGraphicsShaderResources(list.retainedBindings[a[0]]);
}

kavo_error_code GLCommandList::useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    if (!binding)
        return KAVO_NULL_ARGUMENT;
    return addCommand([this, binding] { context.useComputeShaderResources(binding); });
}

// A draw without a vertex binding is skipped silently, since the recording did not check for one.
// The recorded order is vertex count, instance count, first vertex, base instance, while GL wants
// the first vertex before the counts, hence the order a[2], a[0], a[1], a[3].
void GLCommandList::runDrawArrays(GLCommandList& list, const uint32_t* a)
{
    if (!list.vertexBinding)
        return;
    GLCommandListExecutionContext& context = list.context;
    context.activateVertexBinding(list.vertexBinding);
    context.activateGraphicsPipeline();
    // Comes after the activation because the value goes to the current pipeline, and a pipeline
    // change discards the one given before.
    context.setBaseInstance(a[3]);
    list.gl().glDrawArraysInstancedBaseInstance(context.primitiveMode, static_cast<GLint>(a[2]), static_cast<GLsizei>(a[0]),
                                                static_cast<GLsizei>(a[1]), a[3]);
}

// The check looks only at this list's own recording. A bundle has its own flag and context, so it
// must record a pipeline itself and does not inherit one from the list that runs it.
kavo_error_code GLCommandList::drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                          uint32_t baseInstance)
{
    if (!recordedGraphicsPipeline)
        return KAVO_INVALID_STATE;
    return addCommand(runDrawArrays, {vertexCount, instanceCount, firstVertex, baseInstance});
}

void GLCommandList::runDrawArraysIndirect(GLCommandList& list, const uint32_t* a)
{
    const uint32_t offset = a[0];
    const uint32_t drawCount = a[1];
    if (!list.vertexBinding || !list.drawIndirectBuffer || drawCount == 0)
        return;
    GLCommandListExecutionContext& context = list.context;
    context.activateVertexBinding(list.vertexBinding);
    GLBuffer* indirect = list.drawIndirectBuffer.as<GLBuffer>();
    indirect->bind(GL_DRAW_INDIRECT_BUFFER);
    context.activateGraphicsPipeline();
    context.setBaseInstance(0);
    // With a buffer bound to GL_DRAW_INDIRECT_BUFFER, GL reads this pointer argument as a byte
    // offset into that buffer, not as an address.
    const void* start = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
    // Zero was ruled out above, so this is the single draw. Several draws step through the records
    // by the buffer's stride: offset 32 with stride 16 reads records at 32, 48, 64 and so on.
    if (drawCount < 2)
        list.gl().glDrawArraysIndirect(context.primitiveMode, start);
    else
        list.gl().glMultiDrawArraysIndirect(context.primitiveMode, start, static_cast<GLsizei>(drawCount),
                                            static_cast<GLsizei>(indirect->description.stride));
}

kavo_error_code GLCommandList::drawArraysIndirect(uint32_t offset, uint32_t drawCount)
{
    if (!recordedGraphicsPipeline)
        return KAVO_INVALID_STATE;
    return addCommand(runDrawArraysIndirect, {offset, drawCount});
}

void GLCommandList::runDrawElements(GLCommandList& list, const uint32_t* a)
{
    if (!list.vertexBinding || !list.indexBuffer)
        return;
    GLCommandListExecutionContext& context = list.context;
    context.activateVertexBinding(list.vertexBinding);
    // GL keeps the element array binding in the current vertex array object, so the index buffer
    // is bound after the vertex binding; the other way round it could attach to the previous
    // object.
    list.indexBuffer.as<GLBuffer>()->bind(GL_ELEMENT_ARRAY_BUFFER);
    context.activateGraphicsPipeline();
    context.setBaseInstance(a[4]);
    // The first index counts indices while GL wants bytes: buffer offset 256, stride 2 and first
    // index 100 give 456. The 64-bit sum matters for large values, as 4 times 1073741824 would
    // wrap to 0 in 32 bits.
    const uint64_t byteOffset = uint64_t(list.indexOffset) + uint64_t(list.indexStride) * a[2];
    list.gl().glDrawElementsInstancedBaseVertexBaseInstance(
        context.primitiveMode, static_cast<GLsizei>(a[0]), mapIndexType(list.indexStride),
        reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset)), static_cast<GLsizei>(a[1]),
        static_cast<GLint>(a[3]), a[4]);
}

kavo_error_code GLCommandList::drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                            int32_t baseVertex, uint32_t baseInstance)
{
    if (!recordedGraphicsPipeline)
        return KAVO_INVALID_STATE;
    // The base vertex may be negative; it is stored as unsigned and cast back to GLint in
    // runDrawElements, so -5 survives the trip.
    return addCommand(runDrawElements, {indexCount, instanceCount, firstIndex, uint32_t(baseVertex), baseInstance});
}

// Needs all three of vertex binding, index buffer and indirect buffer, and skips the draw if one
// is absent. The offset addresses the indirect records only; indexOffset is not part of this call,
// as the first index comes from each record.
void GLCommandList::runDrawElementsIndirect(GLCommandList& list, const uint32_t* a)
{
    const uint32_t offset = a[0];
    const uint32_t drawCount = a[1];
    if (!list.vertexBinding || !list.indexBuffer || !list.drawIndirectBuffer || drawCount == 0)
        return;
    GLCommandListExecutionContext& context = list.context;
    context.activateVertexBinding(list.vertexBinding);
    list.indexBuffer.as<GLBuffer>()->bind(GL_ELEMENT_ARRAY_BUFFER);
    GLBuffer* indirect = list.drawIndirectBuffer.as<GLBuffer>();
    indirect->bind(GL_DRAW_INDIRECT_BUFFER);
    context.activateGraphicsPipeline();
    context.setBaseInstance(0);
    const GLenum type = mapIndexType(list.indexStride);
    const void* start = reinterpret_cast<const void*>(static_cast<uintptr_t>(offset));
    if (drawCount < 2)
        list.gl().glDrawElementsIndirect(context.primitiveMode, type, start);
    else
        list.gl().glMultiDrawElementsIndirect(context.primitiveMode, type, start, static_cast<GLsizei>(drawCount),
                                              static_cast<GLsizei>(indirect->description.stride));
}

kavo_error_code GLCommandList::drawElementsIndirect(uint32_t offset, uint32_t drawCount)
{
    if (!recordedGraphicsPipeline)
        return KAVO_INVALID_STATE;
    return addCommand(runDrawElementsIndirect, {offset, drawCount});
}

// What a dispatch wrote (storage buffers and images) may next be read as vertices, indices, indirect
// records, uniforms, texels, through a persistent mapping or by another dispatch: GL makes such
// writes visible only after a barrier for that use. The commands do not say the later use, so every
// dispatch is followed by a barrier for all of them.
void GLCommandList::issueBarrierAfterDispatch(const GLExtensionFunctions& gl)
{
    // The entry point is null where the driver does not offer it, and the barrier is then left
    // out.
    if (gl.glMemoryBarrier)
        gl.glMemoryBarrier(GL_ALL_BARRIER_BITS);
}

void GLCommandList::runDispatchCompute(GLCommandList& list, const uint32_t* a)
{
    list.context.activateComputePipeline();
    list.gl().glDispatchCompute(a[0], a[1], a[2]);
    issueBarrierAfterDispatch(list.gl());
}

kavo_error_code GLCommandList::dispatchCompute(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ)
{
    if (!recordedComputePipeline)
        return KAVO_INVALID_STATE;
    return addCommand(runDispatchCompute, {groupCountX, groupCountY, groupCountZ});
}

// The group counts come from the buffer at byte offset a[0]. The indirect binding is separate from
// the program and its resources, so it can be made before the compute pipeline is activated.
void GLCommandList::runDispatchComputeIndirect(GLCommandList& list, const uint32_t* a)
{
    if (!list.dispatchIndirectBuffer)
        return;
    list.dispatchIndirectBuffer.as<GLBuffer>()->bind(GL_DISPATCH_INDIRECT_BUFFER);
    list.context.activateComputePipeline();
    list.gl().glDispatchComputeIndirect(static_cast<GLintptr>(a[0]));
    issueBarrierAfterDispatch(list.gl());
}

kavo_error_code GLCommandList::dispatchComputeIndirect(uint32_t offset)
{
    if (!recordedComputePipeline)
        return KAVO_INVALID_STATE;
    return addCommand(runDispatchComputeIndirect, {offset});
}

// Recorded as a command so that the reference changes between draws in their recorded order, not
// at the time of this call.
kavo_error_code GLCommandList::setStencilReference(uint32_t reference)
{
    return addCommand([this, reference] { context.setStencilReference(reference); });
}

// Searches the bundles depth first. The recursion ends because executeBundle asks this question
// before adding a bundle, which keeps the recorded bundles free of cycles.
bool GLCommandList::reachesList(const GLCommandList* target) const
{
    if (this == target)
        return true;
    for (const auto& bundle : recordedBundles)
        if (bundle.as<GLCommandList>()->reachesList(target))
            return true;
    return false;
}

// Example of a refusal: list A already runs bundle B, and B now tries to run A. A reaches B
// through its recorded bundles, so the call returns KAVO_INVALID_ARGUMENT. A bundle given to
// itself is caught by the first comparison in reachesList.
kavo_error_code GLCommandList::executeBundle(const kavo::ref<kavo::command_list>& bundle)
{
    if (!bundle)
        return KAVO_NULL_ARGUMENT;
    GLCommandList* bundleList = bundle.as<GLCommandList>();
    if (!bundleList->isBundle())
        return KAVO_INVALID_ARGUMENT;
    // A bundle that would run this list again, directly or through its own bundles, is refused.
    if (bundleList->reachesList(this))
        return KAVO_INVALID_ARGUMENT;
    const kavo_error_code code = addCommand([this, bundle] {
        bundle.as<GLCommandList>()->replay();
        // The bundle bound its own program, resources and buffers: this list binds its own again.
        context.forgetBoundState();
    });
    // Kept for reachesList only when the command exists, so a refused call does not make a later,
    // harmless nesting look like a cycle.
    if (code == KAVO_SUCCESS)
        recordedBundles.push_back(bundle);
    return code;
}

// Closing only stops further recording; replay does not look at the flag. Recording becomes
// possible again through resetCommandList.
kavo_error_code GLCommandList::closeCommandList()
{
    closed = true;
    return KAVO_SUCCESS;
}

kavo_error_code GLCommandList::resetCommandList(const kavo::ref<kavo::command_allocator>&,
                                                const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    // Must come before the initial pipeline is recorded, since usePipelineState refuses a closed
    // list.
    closed = false;
    // Commands refer to closures, pipelines and bindings by index, so all of these are emptied
    // together. Keeping the commands while clearing another vector would leave indices that point
    // past its end.
    commands.clear();
    closures.clear();
    retainedPipelines.clear();
    retainedBindings.clear();
    recordedBundles.clear();
    // Cleared before the initial pipeline is recorded, because that call may set one of them
    // again.
    recordedGraphicsPipeline = false;
    recordedComputePipeline = false;
    if (initialPipelineState)
        usePipelineState(initialPipelineState);
    return KAVO_SUCCESS;
}

kavo_error_code GLCommandList::resetBundleCommandList(const kavo::ref<kavo::command_allocator>& allocator,
                                                      const kavo::ref<kavo::pipeline_state>& initialPipelineState,
                                                      const kavo_bundle_inheritance_settings*)
{
    return resetCommandList(allocator, initialPipelineState);
}

kavo_error_code GLCommandList::beginRenderPass(const kavo::ref<kavo::renderpass>& renderpass,
                                               const kavo::ref<kavo::framebuffer>& framebuffer, kavo_bool)
{
    if (!renderpass || !framebuffer)
        return KAVO_NULL_ARGUMENT;
    // The closure holds references to both objects, so they live as long as the recorded command.
    // The size is read when the command runs, not when it is recorded.
    return addCommand([renderpass, framebuffer] {
        GLFramebuffer* target = framebuffer.as<GLFramebuffer>();
        target->bind(GL_FRAMEBUFFER);
        glViewport(0, 0, static_cast<GLsizei>(target->width), static_cast<GLsizei>(target->height));
        // Set before the clears because GL limits a clear to the scissor rectangle while the
        // scissor test is on; a smaller one left by earlier commands would leave part of the
        // target uncleared. Viewports recorded after this command replace these defaults.
        glScissor(0, 0, static_cast<GLsizei>(target->width), static_cast<GLsizei>(target->height));
        renderpass.as<GLRenderPass>()->beginClears();
    });
}

// Returns to the default framebuffer, so draws recorded after this go there until another pass
// begins. Viewport and scissor keep the values of the pass.
kavo_error_code GLCommandList::endRenderPass()
{
    return addCommand([this] { gl().glBindFramebuffer(GL_FRAMEBUFFER, 0); });
}

kavo_error_code GLCommandList::resolveFramebuffer(const kavo::ref<kavo::framebuffer>& destination,
                                                  const kavo::ref<kavo::framebuffer>& source)
{
    if (!destination || !source)
        return KAVO_NULL_ARGUMENT;
    // Both whole framebuffers are used: colour is taken from the full source size and written to
    // the full destination size, each read when the command runs.
    return addCommand([destination, source] {
        GLFramebuffer* to = destination.as<GLFramebuffer>();
        GLFramebuffer* from = source.as<GLFramebuffer>();
        blitColour(*from, to, static_cast<GLint>(from->width), static_cast<GLint>(from->height),
                   static_cast<GLint>(to->width), static_cast<GLint>(to->height));
    });
}

kavo_error_code GLCommandList::resolveTexture(const kavo::ref<kavo::texture>&, uint32_t, uint32_t,
                                              const kavo::ref<kavo::texture>&, uint32_t, uint32_t, uint32_t, uint32_t,
                                              uint32_t)
{
    return KAVO_SUCCESS;
}

kavo_error_code GLCommandList::pushConstants(uint32_t offset, uint32_t size, const void* values)
{
    if (!values)
        return KAVO_NULL_ARGUMENT;
    // Added in 64 bits so that a huge offset cannot wrap around: 4294967280 plus 32 would become
    // 16 in 32 bits and pass the check. setPushConstants copies without a check of its own and
    // depends on this one.
    if (uint64_t(offset) + size > GLCommandListExecutionContext::pushConstantSize)
        return KAVO_INVALID_ARGUMENT;
    const auto* bytes = static_cast<const uint8_t*>(values);
    // The values are copied now because the command runs later, possibly many times, when the
    // caller's memory may be gone or changed.
    std::vector<uint8_t> copy(bytes, bytes + size);
    return addCommand([this, offset, copy = std::move(copy)] { context.setPushConstants(offset, copy); });
}

kavo_error_code GLCommandList::memoryBarrier(kavo_pipeline_stages, kavo_pipeline_stages, kavo_memory_access,
                                             kavo_memory_access)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code GLCommandList::bufferMemoryBarrier(const kavo::ref<kavo::buffer>&, kavo_pipeline_stages sourceStages,
                                                   kavo_pipeline_stages destinationStages,
                                                   kavo_memory_access sourceAccesses,
                                                   kavo_memory_access destinationAccesses, uint32_t, uint32_t)
{
    return memoryBarrier(sourceStages, destinationStages, sourceAccesses, destinationAccesses);
}

kavo_error_code GLCommandList::textureMemoryBarrier(const kavo::ref<kavo::texture>&, kavo_pipeline_stages sourceStages,
                                                    kavo_pipeline_stages destinationStages,
                                                    kavo_memory_access sourceAccesses,
                                                    kavo_memory_access destinationAccesses, const void*)
{
    return memoryBarrier(sourceStages, destinationStages, sourceAccesses, destinationAccesses);
}

kavo_error_code GLCommandList::pushBufferTransitionBarrier(const kavo::ref<kavo::buffer>&, kavo_buffer_usage_mask)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code GLCommandList::pushTextureTransitionBarrier(const kavo::ref<kavo::texture>&, kavo_texture_usage_mask,
                                                            const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code GLCommandList::popBufferTransitionBarrier() { return KAVO_NOT_IMPLEMENTED; }
kavo_error_code GLCommandList::popTextureTransitionBarrier() { return KAVO_NOT_IMPLEMENTED; }

kavo_error_code GLCommandList::copyBuffer(const kavo::ref<kavo::buffer>&, uint32_t, const kavo::ref<kavo::buffer>&,
                                          uint32_t, uint32_t)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code GLCommandList::copyBufferToTexture(const kavo::ref<kavo::buffer>&, const kavo::ref<kavo::texture>&,
                                                   const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code GLCommandList::copyTextureToBuffer(const kavo::ref<kavo::texture>&, const kavo::ref<kavo::buffer>&,
                                                   const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

} // namespace KavoGL
