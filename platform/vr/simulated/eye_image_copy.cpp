// The compositor's read-back of a submitted Vulkan eye image: every object it makes lives only for the
// one copy, so nothing of the runtime's is left on the caller's device when Submit returns.
#include "eye_image_copy.hpp"

#include <vulkan/vulkan.h>

#include <cstring>

namespace KavoPlatform::SimulatedHeadset {

namespace {

// A device-level object destroyed with its device's destroy function.
template <typename Handle, auto destroy> class DeviceObject {
public:
    // Starts out owning nothing. The handle arrives later through out(), so an early return in
    // copyEyeImage destroys just the objects that were really created.
    explicit DeviceObject(VkDevice device) : device_(device) {}
    ~DeviceObject()
    {
        if (handle_ != VK_NULL_HANDLE)
            destroy(device_, handle_, nullptr);
    }
    // A copy would hold the same handle and destroy it a second time.
    DeviceObject(const DeviceObject&) = delete;
    DeviceObject& operator=(const DeviceObject&) = delete;

    Handle get() const { return handle_; }
    // For a single vkCreate or vkAllocate call: a second handle written here would replace the
    // first without destroying it.
    Handle* out() { return &handle_; }

private:
    VkDevice device_;
    Handle handle_ = VK_NULL_HANDLE;
};

struct FormatSize {
    VkFormat format;
    std::uint32_t bytes;
};

// The table is also the list of formats that Submit accepts, since it refuses those with size 0.
// An entry must be an uncompressed colour format, because copyEyeImage takes width times height
// times bytes as the length of the image.
constexpr FormatSize formatSizes[] = {
    {VK_FORMAT_R8G8B8A8_UNORM, 4},           {VK_FORMAT_R8G8B8A8_SRGB, 4},
    {VK_FORMAT_B8G8R8A8_UNORM, 4},           {VK_FORMAT_B8G8R8A8_SRGB, 4},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, 4}, {VK_FORMAT_R16G16B16A16_SFLOAT, 8},
    {VK_FORMAT_R32G32B32A32_SFLOAT, 16},
};

// A host-visible memory type allowed by typeBits, coherent when there is one; UINT32_MAX when none.
std::uint32_t hostVisibleMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, bool* coherent)
{
    VkPhysicalDeviceMemoryProperties properties{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    // Remembers the first host-visible type while the search for a coherent one goes on. If types
    // 1 and 2 are allowed, 1 only host-visible and 2 also coherent, the answer is 2; without type
    // 2 it is 1, with *coherent false.
    std::uint32_t found = UINT32_MAX;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        // Bit i of typeBits stands for memory type i, as in VkMemoryRequirements.
        if (!(typeBits & (1u << i)) || !(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
            continue;
        if (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) {
            *coherent = true;
            return i;
        }
        if (found == UINT32_MAX)
            found = i;
    }
    *coherent = false;
    return found;
}

} // namespace

std::uint32_t texelSize(std::uint32_t vulkanFormat)
{
    for (const FormatSize& entry : formatSizes)
        if (static_cast<std::uint32_t>(entry.format) == vulkanFormat)
            return entry.bytes;
    return 0;
}

bool copyEyeImage(const vr::VulkanTextureData& texture, std::vector<std::uint8_t>* texels)
{
    VkDevice device = texture.device;
    VkPhysicalDevice physicalDevice = texture.physicalDevice;
    VkQueue queue = texture.queue;
    VkImage image = reinterpret_cast<VkImage>(texture.image);
    // The first factor is widened, so the whole product is computed in 64 bits. A 1440 x 1600
    // image of 4-byte texels needs 9,216,000 bytes.
    const VkDeviceSize size = VkDeviceSize(texture.width) * texture.height * texelSize(texture.format);

    DeviceObject<VkBuffer, vkDestroyBuffer> buffer(device);
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = size;
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &bufferInfo, nullptr, buffer.out()) != VK_SUCCESS)
        return false;
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, buffer.get(), &requirements);
    bool coherent = false;
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver may ask for more than the buffer's own size, so this can exceed the number of
    // bytes copied out at the end.
    allocateInfo.allocationSize = requirements.size;
    allocateInfo.memoryTypeIndex = hostVisibleMemoryType(physicalDevice, requirements.memoryTypeBits, &coherent);
    // Declared after the buffer and therefore freed before it. Vulkan permits that as long as the
    // buffer is not used again.
    DeviceObject<VkDeviceMemory, vkFreeMemory> memory(device);
    // The order matters: UINT32_MAX means no suitable type and must not reach vkAllocateMemory as
    // an index.
    if (allocateInfo.memoryTypeIndex == UINT32_MAX ||
        vkAllocateMemory(device, &allocateInfo, nullptr, memory.out()) != VK_SUCCESS ||
        vkBindBufferMemory(device, buffer.get(), memory.get(), 0) != VK_SUCCESS)
        return false;

    DeviceObject<VkCommandPool, vkDestroyCommandPool> pool(device);
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    // Has to be the family of texture.queue, as command buffers can be submitted only to queues of
    // their pool's family.
    poolInfo.queueFamilyIndex = texture.queueFamilyIndex;
    if (vkCreateCommandPool(device, &poolInfo, nullptr, pool.out()) != VK_SUCCESS)
        return false;
    VkCommandBufferAllocateInfo commandsInfo{};
    commandsInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    commandsInfo.commandPool = pool.get();
    commandsInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commandsInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE; // freed with the pool
    if (vkAllocateCommandBuffers(device, &commandsInfo, &commands) != VK_SUCCESS)
        return false;

    VkCommandBufferBeginInfo beginInfo{};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commands, &beginInfo) != VK_SUCCESS)
        return false;
    // Row length and image height stay 0, which tells Vulkan that the rows lie tightly packed in
    // the buffer. That is what makes the size computed above exact.
    VkBufferImageCopy region{};
    // Mip level 0 and array layer 0, one layer.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {texture.width, texture.height, 1};
    vkCmdCopyImageToBuffer(commands, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.get(), 1, &region);
    // Makes the copy's writes visible to reads by the host. Waiting for the fence shows that the
    // copy has finished but does not by itself give this visibility.
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = buffer.get();
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &toHost, 0, nullptr);
    if (vkEndCommandBuffer(commands) != VK_SUCCESS)
        return false;

    DeviceObject<VkFence, vkDestroyFence> fence(device);
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (vkCreateFence(device, &fenceInfo, nullptr, fence.out()) != VK_SUCCESS)
        return false;
    // A named copy, because vkWaitForFences needs the address of a handle and get() returns a
    // temporary.
    const VkFence submitted = fence.get();
    VkSubmitInfo submitInfo{};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commands;
    // The wait has no time limit. Once it succeeds the device no longer uses the command buffer,
    // the buffer or the fence, so the destructors may run. Vulkan wants access to a queue
    // synchronized by its users, so no other thread may use this queue during the submit.
    if (vkQueueSubmit(queue, 1, &submitInfo, submitted) != VK_SUCCESS ||
        vkWaitForFences(device, 1, &submitted, VK_TRUE, UINT64_MAX) != VK_SUCCESS)
        return false;

    void* mapped = nullptr;
    if (vkMapMemory(device, memory.get(), 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return false;
    // Memory that is not coherent must be invalidated after mapping, or the host could read stale
    // cache contents. Offset 0 with VK_WHOLE_SIZE also meets the alignment rules for such ranges.
    if (!coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = memory.get();
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(device, 1, &range);
    }
    // The first change to *texels: every failure above leaves the caller's vector as it was. The
    // length is the image's size, not the possibly larger allocation.
    texels->resize(static_cast<std::size_t>(size));
    std::memcpy(texels->data(), mapped, texels->size());
    vkUnmapMemory(device, memory.get());
    return true;
}

} // namespace KavoPlatform::SimulatedHeadset
