/*
 * Records Vulkan commands into one command buffer, checking each request against the state the
 * list tracks before it reaches Vulkan. A list starts open, is closed to be submitted or executed,
 * and is reopened by a reset; a reset of its allocator in between makes it neither open nor
 * closed. The binds remember what later draws and dispatches need: pipelines, index and indirect
 * buffers, and the signature. Passes move their attachments from the main usage to the attachment
 * usage and back, and texture copies do the same for copy usages. Buffer transitions form a stack
 * that closing unwinds, so buffers leave the list in their main usage.
 */
#include "command_list.hpp"

#include "buffer.hpp"
#include "command_allocator.hpp"
#include "device.hpp"
#include "framebuffer.hpp"
#include "image_usage.hpp"
#include "pipeline_state.hpp"
#include "shader_resource_binding.hpp"
#include "shader_signature.hpp"
#include "texture.hpp"
#include "texture_formats.hpp"
#include "texture_view.hpp"
#include "vertex_binding.hpp"

#include <algorithm>
#include <new>

namespace KavoVulkan {

namespace {

constexpr kavo_texture_usage_mask depthStencilModes =
    KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT;
// Tells depth-stencil textures apart where multisample resolves and blits between formats are
// limited to colour.
constexpr VkImageAspectFlags depthStencilAspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// What the indirect commands read per record.
constexpr uint32_t drawRecordSize = sizeof(VkDrawIndirectCommand);
// Five 32-bit fields, 20 bytes, against 16 for a plain draw record and 12 for a dispatch record.
// The bounds checks of the indirect commands count with these sizes.
constexpr uint32_t indexedDrawRecordSize = sizeof(VkDrawIndexedIndirectCommand);
constexpr uint32_t dispatchRecordSize = sizeof(VkDispatchIndirectCommand);

// One row ties a group of usage bits to the accesses and the pipeline stages a barrier must name
// for them.
struct BufferUsageMapping {
    kavo_buffer_usage_mask bits;
    VkAccessFlags access;
    VkPipelineStageFlags stages;
};

// A row applies when any of its bits is set, so uniform and uniform texel buffers share one. Usage
// bits without a row add neither access nor stage.
constexpr BufferUsageMapping bufferUsages[] = {
    {KAVO_COPY_DESTINATION_BUFFER, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
    {KAVO_COPY_SOURCE_BUFFER, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
    {KAVO_VERTEX_BUFFER, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT},
    {KAVO_INDEX_BUFFER, VK_ACCESS_INDEX_READ_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT},
    {KAVO_UNIFORM_BUFFER | KAVO_UNIFORM_TEXEL_BUFFER, VK_ACCESS_SHADER_READ_BIT, shaderStages},
    {KAVO_STORAGE_BUFFER | KAVO_STORAGE_TEXEL_BUFFER, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
     shaderStages},
    {KAVO_DRAW_INDIRECT_BUFFER | KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER, VK_ACCESS_INDIRECT_COMMAND_READ_BIT,
     VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT},
};

// ORs one column over the rows that the usage touches; the member pointer picks the column. Vertex
// and index usage together give both read accesses but a single stage, since both rows name vertex
// input.
template <typename Value> Value unionOver(kavo_buffer_usage_mask usage, Value BufferUsageMapping::*field)
{
    Value result = 0;
    for (const BufferUsageMapping& mapping : bufferUsages)
        if (usage & mapping.bits)
            result |= mapping.*field;
    return result;
}

KVkBuffer& bufferOf(const kavo::ref<kavo::buffer>& buffer) { return *buffer.as<KVkBuffer>(); }
KVkTexture& textureOf(const kavo::ref<kavo::texture>& texture) { return *texture.as<KVkTexture>(); }

// The extent of a level: each dimension halved per level, at least 1.
VkExtent3D levelExtent(const kavo_texture_description& description, uint32_t level)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test on the level. A width of
    // 5 gives 2 at level 1 and 1 at level 2, and stays 1 from there on.
    auto halved = [level](uint32_t size) { return level < 32 ? std::max(size >> level, 1u) : 1u; };
    return {halved(description.width), halved(std::max(description.height, 1u)), 1};
}

// Blits keep integers apart from each other and from normalised and float texels: 1 for the unsigned
// integer formats, -1 for the signed ones, 0 for the rest.
int integerClass(VkFormat format)
{
    // Two formats may be blitted into each other only when their classes are equal, so an unsigned
    // source with a signed destination (1 against -1) is refused. An integer format missing from
    // these cases would count as 0 and pass as normalised or float.
    switch (format) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_B8G8R8A8_UINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32A32_UINT:
        return 1;
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32A32_SINT:
        return -1;
    default:
        return 0;
    }
}

// Blit regions are given by two corners, the second one exclusive, so the extent itself is the far
// corner and the depth of one slice ends at 1.
VkOffset3D farCorner(const VkExtent3D& extent)
{
    return {static_cast<int32_t>(extent.width), static_cast<int32_t>(extent.height), 1};
}

} // namespace

VkAccessFlags bufferUsageToAccessFlags(kavo_buffer_usage_mask usage)
{
    return unionOver(usage, &BufferUsageMapping::access);
}

// A zero stage mask is not valid in a plain pipeline barrier. As a destination, top of pipe makes
// every later command wait, the cautious choice for a usage that no row covers.
VkPipelineStageFlags bufferUsageToDestinationStages(kavo_buffer_usage_mask usage)
{
    const VkPipelineStageFlags stages = unionOver(usage, &BufferUsageMapping::stages);
    return stages != 0 ? stages : VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT};
}

// The counterpart for the waiting side: as a source, bottom of pipe waits for all earlier commands
// to finish. Swapping the two fallbacks would leave a barrier that orders nothing.
VkPipelineStageFlags bufferUsageToSourceStages(kavo_buffer_usage_mask usage)
{
    const VkPipelineStageFlags stages = unionOver(usage, &BufferUsageMapping::stages);
    return stages != 0 ? stages : VkPipelineStageFlags{VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT};
}

// --- Creation, state and resets -----------------------------------------------------------------------

kavo::ref<kavo::command_list> KVkCommandList::create(const kavo::ref<kavo::device>& device, kavo_command_list_kind kind,
                                                     const kavo::ref<kavo::command_allocator>& allocator,
                                                     const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    if (!device || !allocator)
        return {};
    const VkDevice vkDevice = device.as<KVkDevice>()->device;
    const VkCommandPool pool = allocator.as<KVkCommandAllocator>()->pool();
    VkCommandBufferAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = pool;
    // Bundles become secondary buffers, because vkCmdExecuteCommands takes only those; other kinds
    // are primary and can be submitted to a queue.
    info.level =
        kind == KAVO_COMMAND_LIST_TYPE_BUNDLE ? VK_COMMAND_BUFFER_LEVEL_SECONDARY : VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    if (vkAllocateCommandBuffers(vkDevice, &info, &buffer) != VK_SUCCESS)
        return {};
    kavo::ref<kavo::command_list> list;
    // Until the list object exists nothing owns the command buffer, so a failed allocation has to
    // free it here. Afterwards the destructor does that, also when beginning the recording fails
    // below.
    try {
        list = kavo::newObject<KVkCommandList>(device, allocator, kind, buffer);
    } catch (const std::bad_alloc&) {
        vkFreeCommandBuffers(vkDevice, pool, 1, &buffer);
        return {};
    }
    // The list frees its buffer when it goes.
    if (list.as<KVkCommandList>()->begin(0, {}, initialPipelineState) != KAVO_SUCCESS)
        return {};
    return list;
}

// The queue family is read through the allocator member, as the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so the allocator has to stay
// declared before the family index.
KVkCommandList::KVkCommandList(kavo::ref<kavo::device> owner, kavo::ref<kavo::command_allocator> pool,
                               kavo_command_list_kind kind, VkCommandBuffer buffer)
    : device(std::move(owner)), allocator(std::move(pool)),
      queueFamilyIndex(allocator.as<KVkCommandAllocator>()->queueFamilyIndex), listKind(kind), commandBuffer(buffer)
{
}

KVkCommandList::~KVkCommandList()
{
    // The list's own references to allocator and device keep both alive up to here; the buffer
    // must go back to the very pool it came from.
    const VkCommandPool pool = allocator.as<KVkCommandAllocator>()->pool();
    vkFreeCommandBuffers(device.as<KVkDevice>()->device, pool, 1, &commandBuffer);
}

// An open state alone is not enough. If the list began at reset count 2 and the allocator is reset
// to 3, Vulkan has discarded the recording, and this turns false until the list begins again.
bool KVkCommandList::recording() const
{
    return state == Recording::open && allocatorResets == allocator.as<KVkCommandAllocator>()->resetCount();
}

// Used before a bundle is executed: a closed bundle whose allocator was reset since then has no
// commands left and does not count as closed.
bool KVkCommandList::isClosed() const
{
    return state == Recording::closed && allocatorResets == allocator.as<KVkCommandAllocator>()->resetCount();
}

// The formats that draws must match: those of the framebuffer when this list began the pass, those
// of the inherited pass in a bundle, and null when there is neither. Null means that a pipeline
// for any formats may be bound.
const AttachmentFormats* KVkCommandList::passFormats() const
{
    if (currentFramebuffer)
        return &currentFramebuffer.as<KVkFramebuffer>()->passFormats();
    return inheritedRenderPass ? &inheritedRenderPass.as<KVkRenderPass>()->formats() : nullptr;
}

// Forgets all that the previous recording bound, since a fresh Vulkan command buffer starts with
// nothing bound. The recording state and the reset count are left to the caller.
void KVkCommandList::resetState()
{
    currentFramebuffer.reset();
    bundleContents = false;
    inheritedRenderPass.reset();
    drawIndirectBuffer.reset();
    dispatchIndirectBuffer.reset();
    currentSignature.reset();
    graphicsPipeline.reset();
    computePipelineBound = false;
    indexBufferBound = false;
    // Pushes of a recording that is gone moved nothing.
    transitionStack.clear();
}

// Starts a recording, for new lists and for both kinds of reset. The tracked state is cleared
// first, then opened, so a failure leaves the list lost with no stale bindings; a later successful
// reset brings it back.
kavo_error_code KVkCommandList::begin(VkCommandBufferUsageFlags flags, const kavo::ref<kavo::renderpass>& inheritedPass,
                                      const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    VkCommandBufferInheritanceInfo inheritance{};
    inheritance.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
    if (inheritedPass)
        inheritance.renderPass = inheritedPass.as<KVkRenderPass>()->handle();
    inheritance.subpass = 0;
    // Vulkan accepts a null framebuffer here when the one in use is not known in advance. The
    // whole inheritance structure matters only to secondary buffers and is ignored for primary
    // ones.
    inheritance.framebuffer = VK_NULL_HANDLE;
    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = flags;
    beginInfo.pInheritanceInfo = &inheritance;
    resetState();
    if (vkBeginCommandBuffer(commandBuffer, &beginInfo) != VK_SUCCESS) {
        state = Recording::lost;
        return KAVO_FAILED;
    }
    // State and reset count must both be set before the initial pipeline is bound, because binding
    // asks whether the list is recording. The inherited pass must be in place too, so that the
    // pipeline's formats are compared with it.
    state = Recording::open;
    allocatorResets = allocator.as<KVkCommandAllocator>()->resetCount();
    inheritedRenderPass = inheritedPass;
    if (initialPipelineState)
        usePipelineState(initialPipelineState);
    // Pipelines may leave the stencil reference dynamic, and its value is undefined in a new
    // command buffer, so each recording starts from 0.
    vkCmdSetStencilReference(commandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::resetCommandList(const kavo::ref<kavo::command_allocator>& pool,
                                                 const kavo::ref<kavo::pipeline_state>& initialPipelineState)
{
    if (!pool)
        return KAVO_NULL_ARGUMENT;
    // The command buffer belongs to the pool it was allocated from and cannot move to another one,
    // so only the list's own allocator is accepted.
    if (pool != allocator)
        return KAVO_NOT_IMPLEMENTED;
    if (vkResetCommandBuffer(commandBuffer, 0) != VK_SUCCESS) {
        state = Recording::lost;
        return KAVO_FAILED;
    }
    return begin(0, {}, initialPipelineState);
}

kavo_error_code KVkCommandList::resetBundleCommandList(const kavo::ref<kavo::command_allocator>& pool,
                                                       const kavo::ref<kavo::pipeline_state>& initialPipelineState,
                                                       const kavo_bundle_inheritance_settings* inheritance)
{
    if (!pool)
        return KAVO_NULL_ARGUMENT;
    if (pool != allocator)
        return KAVO_NOT_IMPLEMENTED;
    // Only bundles run inside the pass of another list; a direct list ignores the pass.
    kavo::ref<kavo::renderpass> inheritedPass;
    // The settings carry a plain handle; retaining it yields a reference that keeps the pass alive
    // for as long as the bundle's recording names it.
    if (inheritance && isBundle())
        inheritedPass = kavo::ref<kavo::renderpass>::retainFrom(inheritance->renderpass);
    if (inheritedPass && initialPipelineState) {
        // Checked before the buffer is reset, so a refused pipeline leaves the earlier recording
        // usable. It also means that binding the pipeline in begin cannot fail on its formats,
        // whose result is not looked at there. Compute pipelines have no targets to compare.
        const KVkPipelineState& pipeline = *initialPipelineState.as<KVkPipelineState>();
        if (pipeline.bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS &&
            pipeline.targetFormats != inheritedPass.as<KVkRenderPass>()->formats())
            return KAVO_INVALID_ARGUMENT;
    }
    if (vkResetCommandBuffer(commandBuffer, 0) != VK_SUCCESS) {
        state = Recording::lost;
        return KAVO_FAILED;
    }
    // Simultaneous use lets a bundle be executed again while an earlier execution is still
    // pending. The continue flag is added only with a pass, since it declares that the buffer runs
    // entirely inside one.
    VkCommandBufferUsageFlags flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
    if (inheritedPass)
        flags |= VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    return begin(flags, inheritedPass, initialPipelineState);
}

kavo_error_code KVkCommandList::closeCommandList()
{
    // A pass begun by this list must be ended first. A bundle with an inherited pass can be
    // closed, because the pass belongs to the list that executes it.
    if (!recording() || currentFramebuffer)
        return KAVO_INVALID_STATE;
    // Pushes that were not popped are undone newest first, which brings each buffer back to its
    // main usage. The barriers are commands themselves, so this has to happen before the command
    // buffer ends.
    while (!transitionStack.empty())
        popTransition();
    if (vkEndCommandBuffer(commandBuffer) != VK_SUCCESS) {
        state = Recording::lost;
        return KAVO_FAILED;
    }
    state = Recording::closed;
    return KAVO_SUCCESS;
}

// --- State and binds ----------------------------------------------------------------------------------

kavo_error_code KVkCommandList::setShaderSignature(const kavo::ref<kavo::shader_signature>& signature)
{
    if (!signature)
        return KAVO_NULL_ARGUMENT;
    if (!recording())
        return KAVO_LIST_CLOSED;
    // Nothing is recorded: the signature only supplies the pipeline layout for later resource
    // binds and push constants, which are refused until one is set. It is cleared when the list is
    // reset.
    currentSignature = signature;
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    const VkViewport viewport{static_cast<float>(x),
                              static_cast<float>(y),
                              static_cast<float>(width),
                              static_cast<float>(height),
                              0.0f,
                              1.0f};
    vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::setScissor(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    const VkRect2D scissor{{x, y}, {static_cast<uint32_t>(width), static_cast<uint32_t>(height)}};
    vkCmdSetScissor(commandBuffer, 0, 1, &scissor);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::usePipelineState(const kavo::ref<kavo::pipeline_state>& pipeline)
{
    if (!pipeline)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    // Inside a pass, a graphics pipeline must have been built for the same attachment formats.
    // Outside one any is accepted, and beginRenderPass compares again and drops a pipeline that
    // does not fit.
    const KVkPipelineState& bound = *pipeline.as<KVkPipelineState>();
    if (bound.bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS) {
        if (const AttachmentFormats* formats = passFormats(); formats && *formats != bound.targetFormats)
            return KAVO_INVALID_ARGUMENT;
        // The graphics pipeline is kept as a reference because its formats are needed later; for
        // compute it is enough to know that one is bound.
        graphicsPipeline = pipeline;
    } else {
        computePipelineBound = true;
    }
    vkCmdBindPipeline(commandBuffer, bound.bindPoint, bound.handle());
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::useVertexBinding(const kavo::ref<kavo::vertex_binding>& vertexBinding)
{
    if (!vertexBinding)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    const KVkVertexBinding& binding = *vertexBinding.as<KVkVertexBinding>();
    // Vulkan demands at least one binding per call, so a binding without buffers succeeds without
    // recording anything.
    if (!binding.vulkanBuffers.empty())
        vkCmdBindVertexBuffers(commandBuffer, 0, static_cast<uint32_t>(binding.vulkanBuffers.size()),
                               binding.vulkanBuffers.data(), binding.offsets.data());
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::useIndexBuffer(const kavo::ref<kavo::buffer>& indexBuffer)
{
    if (!indexBuffer)
        return KAVO_NULL_ARGUMENT;
    // The stride in the buffer's description serves as the index size: 4 selects 32-bit indices,
    // and any other value is taken as 16-bit.
    return useIndexBufferAt(indexBuffer, 0, bufferOf(indexBuffer).description.stride);
}

kavo_error_code KVkCommandList::useIndexBufferAt(const kavo::ref<kavo::buffer>& indexBuffer, uint32_t offset,
                                                 uint32_t indexSize)
{
    if (!indexBuffer)
        return KAVO_NULL_ARGUMENT;
    // An offset of 6 is fine for 16-bit indices, but for 32-bit ones 6 % 4 = 2 and it is refused.
    // An offset equal to the buffer size is refused as well, since no index could be read there.
    const KVkBuffer& buffer = bufferOf(indexBuffer);
    const bool wide = indexSize == 4;
    // Indices start inside the buffer, at a multiple of their size.
    if (!(buffer.description.usage_modes & KAVO_INDEX_BUFFER) || offset >= buffer.description.size ||
        offset % (wide ? 4 : 2) != 0)
        return KAVO_INVALID_ARGUMENT;
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    vkCmdBindIndexBuffer(commandBuffer, buffer.handle, offset, wide ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
    // Indexed draws test this flag; it falls again on a reset and after a bundle was executed.
    indexBufferBound = true;
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::useDrawIndirectBuffer(const kavo::ref<kavo::buffer>& drawBuffer)
{
    if (!drawBuffer)
        return KAVO_NULL_ARGUMENT;
    if (!(bufferOf(drawBuffer).description.usage_modes & KAVO_DRAW_INDIRECT_BUFFER))
        return KAVO_INVALID_ARGUMENT;
    if (!recording())
        return KAVO_LIST_CLOSED;
    // Vulkan has no bind point for indirect buffers, so the list only remembers the buffer, and
    // the indirect draws pass it along with their offset. The reference also keeps it alive until
    // it is replaced or the list is reset.
    drawIndirectBuffer = drawBuffer;
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::useComputeDispatchIndirectBuffer(const kavo::ref<kavo::buffer>& dispatchBuffer)
{
    if (!dispatchBuffer)
        return KAVO_NULL_ARGUMENT;
    if (!(bufferOf(dispatchBuffer).description.usage_modes & KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER))
        return KAVO_INVALID_ARGUMENT;
    if (!recording())
        return KAVO_LIST_CLOSED;
    // Kept apart from the draw buffer, so that setting one does not disturb the other.
    dispatchIndirectBuffer = dispatchBuffer;
    return KAVO_SUCCESS;
}

// Shared by graphics and compute, which differ only in the bind point; Vulkan keeps the sets of
// each bind point separately. A signature must have been set before, because its layout decides
// where the set goes.
kavo_error_code KVkCommandList::bindResources(const kavo::ref<kavo::shader_resource_binding>& binding,
                                              VkPipelineBindPoint bindPoint)
{
    if (!binding)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    if (!currentSignature)
        return KAVO_INVALID_STATE;
    const KVkShaderResourceBinding& resources = *binding.as<KVkShaderResourceBinding>();
    const KVkShaderSignature& signature = *currentSignature.as<KVkShaderSignature>();
    // The set goes where the current signature has a bank of that number.
    if (resources.bankIndex >= signature.banks.size())
        return KAVO_INVALID_ARGUMENT;
    // The bank number is used as the set number. With a signature of 3 banks, numbers 0 to 2 can
    // be bound and 3 is refused above.
    vkCmdBindDescriptorSets(commandBuffer, bindPoint, signature.layout(), resources.bankIndex, 1,
                            &resources.descriptorSet, 0, nullptr);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::useShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    return bindResources(binding, VK_PIPELINE_BIND_POINT_GRAPHICS);
}

kavo_error_code KVkCommandList::useComputeShaderResources(const kavo::ref<kavo::shader_resource_binding>& binding)
{
    return bindResources(binding, VK_PIPELINE_BIND_POINT_COMPUTE);
}

kavo_error_code KVkCommandList::setStencilReference(uint32_t reference)
{
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    vkCmdSetStencilReference(commandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::pushConstants(uint32_t offset, uint32_t size, const void* values)
{
    if (!values)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordCommands(); code != KAVO_SUCCESS)
        return code;
    if (!currentSignature)
        return KAVO_INVALID_STATE;
    // Offset and size must be multiples of 4, as Vulkan requires, and end within the signature's
    // range. With a range of 64, offset 48 and size 16 just fit (48 + 16 = 64), while offset 52
    // does not. The sum is taken in 64 bits so that large values cannot wrap around and pass.
    const uint32_t range = currentSignature.as<KVkShaderSignature>()->pushConstantSize();
    if (size == 0 || offset % 4 != 0 || size % 4 != 0 || uint64_t{offset} + size > range)
        return KAVO_INVALID_ARGUMENT;
    vkCmdPushConstants(commandBuffer, currentSignature.as<KVkShaderSignature>()->layout(), signatureStages, offset,
                       size, values);
    return KAVO_SUCCESS;
}

// --- Draws and dispatches -----------------------------------------------------------------------------

kavo_error_code KVkCommandList::canRecordCommands() const
{
    // This gate is for commands allowed both inside and outside a pass. A list that is not
    // recording is reported before a misplaced command, so callers can tell the two cases apart.
    if (!recording())
        return KAVO_LIST_CLOSED;
    // A pass begun for bundles holds nothing but them.
    return bundleContents ? KAVO_INVALID_STATE : KAVO_SUCCESS;
}

// The gate for what Vulkan forbids inside a render pass: dispatches, copies and resolves. Barriers
// use it too, so they cannot be recorded within a pass either.
kavo_error_code KVkCommandList::canRecordOutsidePass() const
{
    if (!recording())
        return KAVO_LIST_CLOSED;
    return inPass() ? KAVO_INVALID_STATE : KAVO_SUCCESS;
}

// Draws need an inline pass and a graphics pipeline, and indexed ones an index buffer too. The
// pipeline can be missing although one was bound earlier: beginning a pass with other formats or
// executing a bundle drops it.
kavo_error_code KVkCommandList::checkDraw(bool indexed) const
{
    if (!recording())
        return KAVO_LIST_CLOSED;
    if (!inInlinePass() || !graphicsPipeline || (indexed && !indexBufferBound))
        return KAVO_INVALID_STATE;
    return KAVO_SUCCESS;
}

// Tests that all records an indirect draw will read lie inside the buffer. Stride and draw count
// are restricted only for more than one draw, since a single record is read without stepping.
kavo_error_code KVkCommandList::checkIndirect(const KVkBuffer& buffer, uint32_t offset, uint32_t drawCount,
                                              uint32_t recordSize) const
{
    if (offset % 4 != 0)
        return KAVO_FAILED;
    const uint32_t stride = buffer.description.stride;
    if (drawCount > 1) {
        const VkPhysicalDeviceLimits& limits = device.as<KVkDevice>()->deviceProperties.limits;
        // A stride below the record size would make neighbouring records overlap. More than one
        // draw per call also needs the multiDrawIndirect device feature, tested next.
        if (stride % 4 != 0 || stride < recordSize || drawCount > limits.maxDrawIndirectCount)
            return KAVO_INVALID_ARGUMENT;
        if (!device.as<KVkDevice>()->deviceFeatures.multiDrawIndirect)
            return KAVO_NOT_SUPPORTED;
    }
    // The last record starts drawCount - 1 strides after the offset. With offset 8, 3 draws,
    // stride 20 and 16-byte records the end is 8 + 2 * 20 + 16 = 64, so a buffer of 64 bytes is
    // just large enough. Zero draws skip the test, as drawCount - 1 would wrap around.
    if (drawCount != 0 && uint64_t{offset} + uint64_t{drawCount - 1} * stride + recordSize > buffer.description.size)
        return KAVO_FAILED;
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::drawArrays(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                           uint32_t baseInstance)
{
    if (const kavo_error_code code = checkDraw(false); code != KAVO_SUCCESS)
        return code;
    vkCmdDraw(commandBuffer, vertexCount, instanceCount, firstVertex, baseInstance);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::drawElements(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                             int32_t baseVertex, uint32_t baseInstance)
{
    if (const kavo_error_code code = checkDraw(true); code != KAVO_SUCCESS)
        return code;
    vkCmdDrawIndexed(commandBuffer, indexCount, instanceCount, firstIndex, baseVertex, baseInstance);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::drawArraysIndirect(uint32_t offset, uint32_t drawCount)
{
    if (const kavo_error_code code = checkDraw(false); code != KAVO_SUCCESS)
        return code;
    if (!drawIndirectBuffer)
        return KAVO_INVALID_STATE;
    // The stride handed to Vulkan is the one from the buffer's description, the same that the
    // bounds check uses, so both agree on where each record lies.
    const KVkBuffer& buffer = bufferOf(drawIndirectBuffer);
    if (const kavo_error_code code = checkIndirect(buffer, offset, drawCount, drawRecordSize); code != KAVO_SUCCESS)
        return code;
    vkCmdDrawIndirect(commandBuffer, buffer.handle, offset, drawCount, buffer.description.stride);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::drawElementsIndirect(uint32_t offset, uint32_t drawCount)
{
    if (const kavo_error_code code = checkDraw(true); code != KAVO_SUCCESS)
        return code;
    if (!drawIndirectBuffer)
        return KAVO_INVALID_STATE;
    const KVkBuffer& buffer = bufferOf(drawIndirectBuffer);
    // The larger indexed record applies here, so a buffer that just fits plain draw records can be
    // too short.
    if (const kavo_error_code code = checkIndirect(buffer, offset, drawCount, indexedDrawRecordSize);
        code != KAVO_SUCCESS)
        return code;
    vkCmdDrawIndexedIndirect(commandBuffer, buffer.handle, offset, drawCount, buffer.description.stride);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::dispatchCompute(uint32_t groupCountX, uint32_t groupCountY, uint32_t groupCountZ)
{
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    // Only a pipeline bound by this recording counts; executing a bundle clears the mark, and
    // compute has to be bound again.
    if (!computePipelineBound)
        return KAVO_INVALID_STATE;
    vkCmdDispatch(commandBuffer, groupCountX, groupCountY, groupCountZ);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::dispatchComputeIndirect(uint32_t offset)
{
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    if (!computePipelineBound || !dispatchIndirectBuffer)
        return KAVO_INVALID_STATE;
    const KVkBuffer& buffer = bufferOf(dispatchIndirectBuffer);
    // Only one record is read, so no stride enters. In a buffer of 16 bytes, offset 4 is the last
    // that fits, as 4 + 12 = 16.
    if (offset % 4 != 0 || uint64_t{offset} + dispatchRecordSize > buffer.description.size)
        return KAVO_FAILED;
    vkCmdDispatchIndirect(commandBuffer, buffer.handle, offset);
    return KAVO_SUCCESS;
}

// Runs a closed bundle inside a pass that was begun for bundle contents.
kavo_error_code KVkCommandList::executeBundle(const kavo::ref<kavo::command_list>& bundle)
{
    if (!bundle)
        return KAVO_NULL_ARGUMENT;
    if (!recording())
        return KAVO_LIST_CLOSED;
    const KVkCommandList& other = *bundle.as<KVkCommandList>();
    // The order of the tests matters: the open framebuffer is established before passFormats is
    // dereferenced, and the bundle's inherited pass before its formats are read. The bundle must
    // also come from the same device and queue family, and its pass must have the formats of the
    // open one.
    if (isBundle() || !currentFramebuffer || !bundleContents || !other.isBundle() || !other.isClosed() ||
        other.device != device || other.queueFamilyIndex != queueFamilyIndex || !other.inheritedRenderPass ||
        other.inheritedRenderPass.as<KVkRenderPass>()->formats() != *passFormats())
        return KAVO_INVALID_ARGUMENT;
    vkCmdExecuteCommands(commandBuffer, 1, &other.commandBuffer);
    // What the bundle bound is the command buffer's state now; this list binds again before it draws.
    graphicsPipeline.reset();
    // Vulkan leaves the state of the primary buffer undefined after executed secondaries, so a
    // dispatch or indexed draw that relied on earlier binds would be wrong.
    computePipelineBound = false;
    indexBufferBound = false;
    return KAVO_SUCCESS;
}

// --- Passes -------------------------------------------------------------------------------------------

void KVkCommandList::moveAttachments(bool intoPass)
{
    // Records one usage change per attachment of the current framebuffer, so the framebuffer must
    // be set before the call and cleared only after it. The views say which level and layer is
    // drawn to, the textures supply image and usages.
    const KVkFramebuffer& framebuffer = *currentFramebuffer.as<KVkFramebuffer>();
    const std::vector<kavo::ref<kavo::texture_view>>& views = framebuffer.attachmentViews();
    const std::vector<kavo::ref<kavo::texture>>& textures = framebuffer.attachmentTextures();
    for (size_t index = 0; index < textures.size(); ++index) {
        const KVkTexture& texture = textureOf(textures[index]);
        const kavo_texture_subresource_range& viewRange =
            views[index].as<KVkTextureView>()->getDescription().subresource_range;
        // The depth-stencil attachment, when there is one, is the last in the list. With 3
        // textures and such an attachment, index 2 is depth-stencil and 0 and 1 are colour.
        const bool depthStencil = framebuffer.hasDepthStencilAttachment() && index + 1 == textures.size();
        // Just the one level and layer that the view starts at changes usage; the rest of the
        // image stays in its main usage. Depth-stencil images take all their aspects along.
        const VkImageSubresourceRange range{depthStencil ? texture.aspectMask
                                                         : VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT},
                                            viewRange.base_miplevel, 1, viewRange.base_arraylayer, 1};
        const kavo_texture_usage_mask main = texture.description.main_usage_mode;
        // Depth-stencil textures may allow depth, stencil or both, so the attachment usage is
        // whatever part of these the texture was created with.
        const kavo_texture_usage_mask attachment = depthStencil
            ? texture.description.usage_modes & depthStencilModes
            : kavo_texture_usage_mask{KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT};
        // Entering and leaving use the same pair with the ends swapped, so leaving restores
        // exactly what entering changed.
        recordImageUsageChange(commandBuffer, texture.image, range, texture.description.usage_modes,
                               intoPass ? main : attachment, intoPass ? attachment : main);
    }
}

kavo_error_code KVkCommandList::beginRenderPass(const kavo::ref<kavo::renderpass>& renderpass,
                                                const kavo::ref<kavo::framebuffer>& framebuffer,
                                                kavo_bool bundleContent)
{
    if (!renderpass || !framebuffer)
        return KAVO_NULL_ARGUMENT;
    if (!recording())
        return KAVO_LIST_CLOSED;
    // Passes do not nest, and a bundle cannot begin one, as Vulkan allows that only in primary
    // buffers.
    if (isBundle() || currentFramebuffer)
        return KAVO_INVALID_STATE;
    const KVkRenderPass& pass = *renderpass.as<KVkRenderPass>();
    const KVkFramebuffer& target = *framebuffer.as<KVkFramebuffer>();
    if (pass.formats() != target.passFormats())
        return KAVO_INVALID_ARGUMENT;
    // Set before the attachments are moved, because moveAttachments takes them from the current
    // framebuffer. All checks are done by now, so a refused call leaves the list as it was.
    currentFramebuffer = framebuffer;
    bundleContents = bundleContent != 0;
    // These barriers have to precede vkCmdBeginRenderPass, so that the attachments are already in
    // their attachment usage when the pass starts.
    moveAttachments(true);

    VkRenderPassBeginInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = pass.handle();
    info.framebuffer = target.handle();
    info.renderArea = {{0, 0}, target.extent()};
    info.clearValueCount = static_cast<uint32_t>(pass.clearValues().size());
    info.pClearValues = pass.clearValues().empty() ? nullptr : pass.clearValues().data();
    vkCmdBeginRenderPass(commandBuffer, &info,
                         bundleContents ? VK_SUBPASS_CONTENTS_SECONDARY_COMMAND_BUFFERS : VK_SUBPASS_CONTENTS_INLINE);
    // Only inline passes get the default viewport and scissor: in a pass begun for secondary
    // buffers Vulkan allows no such command in the primary, so bundles set their own.
    if (!bundleContents) {
        // A pass draws to the whole framebuffer until the application narrows it, as on OpenGL.
        const VkViewport viewport{0.0f,
                                  0.0f,
                                  static_cast<float>(info.renderArea.extent.width),
                                  static_cast<float>(info.renderArea.extent.height),
                                  0.0f,
                                  1.0f};
        vkCmdSetViewport(commandBuffer, 0, 1, &viewport);
        vkCmdSetScissor(commandBuffer, 0, 1, &info.renderArea);
    }
    // A pipeline bound before that was built for other targets cannot draw here.
    if (graphicsPipeline && graphicsPipeline.as<KVkPipelineState>()->targetFormats != target.passFormats())
        graphicsPipeline.reset();
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::endRenderPass()
{
    if (!recording())
        return KAVO_LIST_CLOSED;
    if (!currentFramebuffer)
        return KAVO_INVALID_STATE;
    // The reverse of the beginning: the pass ends first, since the usage changes are recorded
    // outside it, and the framebuffer is released last because moving the attachments still reads
    // it.
    vkCmdEndRenderPass(commandBuffer);
    moveAttachments(false);
    currentFramebuffer.reset();
    bundleContents = false;
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::resolveFramebuffer(const kavo::ref<kavo::framebuffer>& destination,
                                                   const kavo::ref<kavo::framebuffer>& source)
{
    if (!destination || !source)
        return KAVO_NULL_ARGUMENT;
    // Both framebuffers need a colour attachment and equal extents. The work itself, with its
    // state and format checks, is left to resolveTexture with a single layer.
    const KVkFramebuffer& to = *destination.as<KVkFramebuffer>();
    const KVkFramebuffer& from = *source.as<KVkFramebuffer>();
    if (to.colorAttachmentCount() == 0 || from.colorAttachmentCount() == 0 ||
        to.extent().width != from.extent().width || to.extent().height != from.extent().height)
        return KAVO_INVALID_ARGUMENT;
    // The first colour attachments, at the levels and layers their views show.
    const kavo_texture_subresource_range& fromRange =
        from.attachmentViews().front().as<KVkTextureView>()->getDescription().subresource_range;
    const kavo_texture_subresource_range& toRange =
        to.attachmentViews().front().as<KVkTextureView>()->getDescription().subresource_range;
    return resolveTexture(from.attachmentTextures().front(), fromRange.base_miplevel, fromRange.base_arraylayer,
                          to.attachmentTextures().front(), toRange.base_miplevel, toRange.base_arraylayer, 1, 1, 1);
}

// Brings one level of a texture into another by one of three commands: a resolve for a
// multisampled source, a copy for equal formats, a blit to convert between formats. Both textures
// are taken to be in their main usage and return to it. The three unnamed counts are not used.
kavo_error_code KVkCommandList::resolveTexture(const kavo::ref<kavo::texture>& source, uint32_t sourceLevel,
                                               uint32_t sourceLayer, const kavo::ref<kavo::texture>& destination,
                                               uint32_t destinationLevel, uint32_t destinationLayer, uint32_t,
                                               uint32_t layerCount, uint32_t)
{
    if (!source || !destination)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    const KVkTexture& from = textureOf(source);
    const KVkTexture& to = textureOf(destination);
    // Layer sums are taken in 64 bits, so a first layer near the 32-bit limit cannot wrap around
    // and pass. In an image of 6 layers, first layer 4 with a count of 2 ends at 6 and is
    // accepted; a count of 3 is not.
    if (sourceLevel >= from.description.miplevels || destinationLevel >= to.description.miplevels ||
        uint64_t{sourceLayer} + layerCount > from.imageLayerCount() ||
        uint64_t{destinationLayer} + layerCount > to.imageLayerCount())
        return KAVO_INDEX_OUT_OF_RANGE;
    // The sizes are compared at the chosen levels, not at the top: level 1 of a texture 256 wide
    // matches level 0 of one 128 wide.
    const VkExtent3D extent = levelExtent(from.description, sourceLevel);
    const VkExtent3D toExtent = levelExtent(to.description, destinationLevel);
    // Only aspects present in both images can be transferred; a colour and a depth texture share
    // none and are refused. The destination must be single-sampled, and multisampled depth or
    // stencil is refused since vkCmdResolveImage handles colour only.
    const VkImageAspectFlags aspect = from.aspectMask & to.aspectMask;
    const bool multisampled = from.description.sample_count > 1;
    if (layerCount == 0 || extent.width != toExtent.width || extent.height != toExtent.height || aspect == 0 ||
        to.description.sample_count > 1 || (multisampled && (from.aspectMask & depthStencilAspects)))
        return KAVO_INVALID_ARGUMENT;
    const VkFormat fromFormat = mapTextureFormat(from.description.format);
    const VkFormat toFormat = mapTextureFormat(to.description.format);
    const bool sameFormat = fromFormat == toFormat;
    // vkCmdResolveImage does not convert, so source and destination must have the same Vulkan
    // format.
    if (multisampled && !sameFormat)
        return KAVO_INVALID_ARGUMENT;
    // A plain copy between equal formats relies on no optional format feature and skips the query.
    if (!sameFormat || multisampled) {
        // A blit needs the blit features of both formats (and depth or stencil blits the same format); a
        // resolve a destination format that can be rendered to.
        const VkPhysicalDevice physicalDevice = device.as<KVkDevice>()->physicalDevice;
        VkFormatProperties fromProperties{};
        VkFormatProperties toProperties{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice, fromFormat, &fromProperties);
        vkGetPhysicalDeviceFormatProperties(physicalDevice, toFormat, &toProperties);
        const bool supported = multisampled
            ? (toProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) != 0
            : (fromProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT) &&
                (toProperties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT) &&
                !(aspect & depthStencilAspects) && integerClass(fromFormat) == integerClass(toFormat);
        if (!supported)
            return KAVO_NOT_SUPPORTED;
    }

    // The barriers cover every aspect of each image, while the transfer below names the shared
    // ones only. For a depth-stencil image the layout changes for both aspects together.
    const VkImageSubresourceRange fromRange{from.aspectMask, sourceLevel, 1, sourceLayer, layerCount};
    const VkImageSubresourceRange toRange{to.aspectMask, destinationLevel, 1, destinationLayer, layerCount};
    const kavo_texture_usage_mask fromMain = from.description.main_usage_mode;
    const kavo_texture_usage_mask toMain = to.description.main_usage_mode;
    // The usage changes must come before the transfer, whose commands name the transfer source and
    // destination layouts explicitly.
    recordImageUsageChange(commandBuffer, from.image, fromRange, from.description.usage_modes, fromMain,
                           KAVO_TEXTURE_USAGE_COPY_SOURCE);
    recordImageUsageChange(commandBuffer, to.image, toRange, to.description.usage_modes, toMain,
                           KAVO_TEXTURE_USAGE_COPY_DESTINATION);
    const VkImageSubresourceLayers fromLayers{aspect, sourceLevel, sourceLayer, layerCount};
    const VkImageSubresourceLayers toLayers{aspect, destinationLevel, destinationLayer, layerCount};
    // Sample count is tested before format, because a multisampled source with an equal format
    // would otherwise be taken for a copy.
    if (multisampled) {
        const VkImageResolve region{fromLayers, {0, 0, 0}, toLayers, {0, 0, 0}, extent};
        vkCmdResolveImage(commandBuffer, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to.image,
                          VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    } else if (sameFormat) {
        const VkImageCopy region{fromLayers, {0, 0, 0}, toLayers, {0, 0, 0}, extent};
        vkCmdCopyImage(commandBuffer, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    } else {
        const VkImageBlit region{fromLayers,
                                 {{0, 0, 0}, farCorner(extent)},
                                 toLayers,
                                 {{0, 0, 0}, farCorner(toExtent)}};
        // The levels were found equal in size, so each texel maps onto one texel and nearest
        // filtering loses nothing; the blit is there for the format conversion.
        vkCmdBlitImage(commandBuffer, from.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to.image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
    }
    // Both images return to their main usage, which is what the next pass, copy or list assumes
    // them to be in.
    recordImageUsageChange(commandBuffer, from.image, fromRange, from.description.usage_modes,
                           KAVO_TEXTURE_USAGE_COPY_SOURCE, fromMain);
    recordImageUsageChange(commandBuffer, to.image, toRange, to.description.usage_modes,
                           KAVO_TEXTURE_USAGE_COPY_DESTINATION, toMain);
    return KAVO_SUCCESS;
}

// --- Barriers and the buffer transition stack ---------------------------------------------------------

kavo_error_code KVkCommandList::memoryBarrier(kavo_pipeline_stages sourceStages, kavo_pipeline_stages destinationStages,
                                              kavo_memory_access sourceAccesses, kavo_memory_access destinationAccesses)
{
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    // Empty stage masks are refused because Vulkan requires at least one stage on each side of a
    // barrier. Empty access masks are let through; the barrier then orders execution only.
    if (sourceStages == 0 || destinationStages == 0)
        return KAVO_INVALID_ARGUMENT;
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = sourceAccesses;
    barrier.dstAccessMask = destinationAccesses;
    // The stage and access masks go to Vulkan unconverted, in contrast to the buffer usages, which
    // pass through a table.
    vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
    return KAVO_SUCCESS;
}

kavo_error_code
KVkCommandList::bufferMemoryBarrier(const kavo::ref<kavo::buffer>& buffer, kavo_pipeline_stages sourceStages,
                                    kavo_pipeline_stages destinationStages, kavo_memory_access sourceAccesses,
                                    kavo_memory_access destinationAccesses, uint32_t offset, uint32_t size)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    if (sourceStages == 0 || destinationStages == 0 || size == 0)
        return KAVO_INVALID_ARGUMENT;
    // The range is measured against the described size, in 64 bits. For a buffer of 256 bytes,
    // offset 192 with size 64 just fits, and offset 193 fails. A size of 0 was refused before,
    // since Vulkan does not accept an empty range.
    if (uint64_t{offset} + size > bufferOf(buffer).description.size)
        return KAVO_FAILED;
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = sourceAccesses;
    barrier.dstAccessMask = destinationAccesses;
    // No change of queue ownership is intended, only ordering and visibility within this queue.
    // This barrier also leaves the transition stack alone, so it does not alter the usage the list
    // assumes.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = bufferOf(buffer).handle;
    barrier.offset = offset;
    barrier.size = size;
    vkCmdPipelineBarrier(commandBuffer, sourceStages, destinationStages, 0, 0, nullptr, 1, &barrier, 0, nullptr);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::textureMemoryBarrier(const kavo::ref<kavo::texture>&, kavo_pipeline_stages,
                                                     kavo_pipeline_stages, kavo_memory_access, kavo_memory_access,
                                                     const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

// Searches from the newest entry back, so the latest push of this buffer wins over older ones and
// entries of other buffers are passed over. A buffer without an entry is in its main usage.
kavo_buffer_usage_mask KVkCommandList::currentUsage(const kavo::ref<kavo::buffer>& buffer) const
{
    for (auto entry = transitionStack.rbegin(); entry != transitionStack.rend(); ++entry)
        if (entry->first == buffer)
            return entry->second;
    return bufferOf(buffer).description.main_usage_mode;
}

// Makes the writes of the old usage visible to the new one over the whole buffer. It only records;
// keeping the stack in step is up to the callers.
void KVkCommandList::recordBufferTransition(const kavo::ref<kavo::buffer>& buffer, kavo_buffer_usage_mask from,
                                            kavo_buffer_usage_mask to)
{
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = bufferUsageToAccessFlags(from);
    barrier.dstAccessMask = bufferUsageToAccessFlags(to);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = bufferOf(buffer).handle;
    barrier.offset = 0;
    barrier.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commandBuffer, bufferUsageToSourceStages(from), bufferUsageToDestinationStages(to), 0, 0,
                         nullptr, 1, &barrier, 0, nullptr);
}

// Moves a buffer to a new usage until the matching pop. Starting from a main usage of vertex,
// pushing copy destination and then storage makes the first pop return to copy destination and the
// second to vertex.
kavo_error_code KVkCommandList::pushBufferTransitionBarrier(const kavo::ref<kavo::buffer>& buffer,
                                                            kavo_buffer_usage_mask newUsage)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    // Read before the new entry is added, as the search would otherwise find that entry and the
    // barrier would start from the new usage.
    const kavo_buffer_usage_mask old = currentUsage(buffer);
    try {
        // The entry is stored before the barrier is recorded, so running out of memory leaves
        // neither a barrier without an entry nor the reverse.
        transitionStack.emplace_back(buffer, newUsage);
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    }
    recordBufferTransition(buffer, old, newUsage);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::pushTextureTransitionBarrier(const kavo::ref<kavo::texture>&, kavo_texture_usage_mask,
                                                             const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code KVkCommandList::popBufferTransitionBarrier()
{
    // Pops are bound to the same places as pushes: a recording list, outside any pass. With
    // nothing pushed the call reports an index error and records nothing.
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    if (transitionStack.empty())
        return KAVO_INDEX_OUT_OF_RANGE;
    popTransition();
    return KAVO_SUCCESS;
}

// Needs a stack that is not empty; both callers check that. It takes the newest entry, whichever
// buffer that belongs to.
void KVkCommandList::popTransition()
{
    // The reference is moved out because the entry is about to be destroyed while the buffer is
    // still needed for the barrier.
    const kavo::ref<kavo::buffer> buffer = std::move(transitionStack.back().first);
    const kavo_buffer_usage_mask popped = transitionStack.back().second;
    // The entry must be gone before currentUsage is asked, so that the answer is the usage
    // underneath: an older push of the same buffer, or its main usage.
    transitionStack.pop_back();
    recordBufferTransition(buffer, popped, currentUsage(buffer));
}

kavo_error_code KVkCommandList::popTextureTransitionBarrier() { return KAVO_NOT_IMPLEMENTED; }

// --- Copies -------------------------------------------------------------------------------------------

kavo_error_code KVkCommandList::copyBuffer(const kavo::ref<kavo::buffer>& sourceBuffer, uint32_t sourceOffset,
                                           const kavo::ref<kavo::buffer>& destinationBuffer, uint32_t destinationOffset,
                                           uint32_t copySize)
{
    if (!sourceBuffer || !destinationBuffer)
        return KAVO_NULL_ARGUMENT;
    if (const kavo_error_code code = canRecordOutsidePass(); code != KAVO_SUCCESS)
        return code;
    const KVkBuffer& from = bufferOf(sourceBuffer);
    const KVkBuffer& to = bufferOf(destinationBuffer);
    // The ends are computed in 64 bits, so offset plus size cannot wrap around. They are held
    // against the described sizes, which can be smaller than the Vulkan buffers behind them.
    const uint64_t sourceEnd = uint64_t{sourceOffset} + copySize;
    const uint64_t destinationEnd = uint64_t{destinationOffset} + copySize;
    if (sourceEnd > from.description.size || destinationEnd > to.description.size)
        return KAVO_FAILED;
    // Within one buffer the ranges must not overlap. Copying 64 bytes from offset 0 to offset 32
    // is refused, as 32 < 64; to offset 64 it is allowed, because the ranges only touch.
    if (sourceBuffer == destinationBuffer && sourceOffset < destinationEnd && destinationOffset < sourceEnd)
        return KAVO_INVALID_ARGUMENT;
    // Vulkan does not accept a region of zero bytes, so an empty copy succeeds here once its
    // offsets have been found in range.
    if (copySize == 0)
        return KAVO_SUCCESS;
    const VkBufferCopy region{sourceOffset, destinationOffset, copySize};
    vkCmdCopyBuffer(commandBuffer, from.handle, to.handle, 1, &region);
    return KAVO_SUCCESS;
}

kavo_error_code KVkCommandList::copyBufferToTexture(const kavo::ref<kavo::buffer>&, const kavo::ref<kavo::texture>&,
                                                    const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code KVkCommandList::copyTextureToBuffer(const kavo::ref<kavo::texture>&, const kavo::ref<kavo::buffer>&,
                                                    const void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

} // namespace KavoVulkan
