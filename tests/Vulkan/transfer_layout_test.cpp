// The transfer records of a level on lavapipe: bytes laid out as the records say go into an image and
// come back out in the same places, and nothing lands between the rows, for every format with a layout.
#include "lavapipe_instance.hpp"
#include "texture_description.hpp"
#include "texture_format_facts.hpp"
#include "texture_formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using KavoVulkanTest::describeTexture;

// A logical device with one queue, a command buffer and a fence: just enough to record copies.
class LavapipeDevice {
public:
    // When the device cannot be made, the constructor returns early and leaves every handle null.
    // Callers find out through handle(), as the fixture's SetUp does.
    explicit LavapipeDevice(VkPhysicalDevice physical) : physical_(physical)
    {
        const float priority = 1.0f;
        VkDeviceQueueCreateInfo queueInfo{};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = 0;
        queueInfo.queueCount = 1;
        queueInfo.pQueuePriorities = &priority;
        VkPhysicalDeviceFeatures features{};
        // Block-compressed images may only be used on a device that has this feature enabled, and
        // the tests below copy to and from BC formats.
        features.textureCompressionBC = VK_TRUE;
        VkDeviceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queueInfo;
        info.pEnabledFeatures = &features;
        if (vkCreateDevice(physical, &info, nullptr, &device_) != VK_SUCCESS)
            return;
        vkGetDeviceQueue(device_, 0, 0, &queue_);
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // One command buffer serves every round trip. This flag lets vkBeginCommandBuffer reset it
        // implicitly; without it, beginning it a second time would be invalid.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        vkCreateCommandPool(device_, &poolInfo, nullptr, &pool_);
        VkCommandBufferAllocateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        bufferInfo.commandPool = pool_;
        bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        bufferInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(device_, &bufferInfo, &commands_);
        VkFenceCreateInfo fenceInfo{};
        // No flags are set, so the fence starts unsignaled, as vkQueueSubmit requires.
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        vkCreateFence(device_, &fenceInfo, nullptr, &fence_);
    }

    ~LavapipeDevice()
    {
        // Nothing else exists if device creation failed, so there is nothing to destroy.
        if (!device_)
            return;
        vkDestroyFence(device_, fence_, nullptr);
        // Destroying the pool frees its command buffer too. Both it and the fence belong to the
        // device and must go before it.
        vkDestroyCommandPool(device_, pool_, nullptr);
        vkDestroyDevice(device_, nullptr);
    }

    LavapipeDevice(const LavapipeDevice&) = delete;
    LavapipeDevice& operator=(const LavapipeDevice&) = delete;

    VkDevice handle() const { return device_; }
    VkCommandBuffer commands() const { return commands_; }

    // Memory of a type the requirements allow, with the properties asked for.
    VkDeviceMemory allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags properties) const
    {
        VkPhysicalDeviceMemoryProperties memory{};
        vkGetPhysicalDeviceMemoryProperties(physical_, &memory);
        // Takes the first type that passes both tests. With memoryTypeBits 0b0110, type 0 is
        // skipped, and type 1 is taken if it has all the properties asked for, otherwise type 2 is
        // tried. Properties of 0 accept the first type the requirements allow.
        for (uint32_t type = 0; type < memory.memoryTypeCount; ++type) {
            if ((requirements.memoryTypeBits & (1u << type)) &&
                (memory.memoryTypes[type].propertyFlags & properties) == properties) {
                VkMemoryAllocateInfo info{};
                info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
                info.allocationSize = requirements.size;
                info.memoryTypeIndex = type;
                VkDeviceMemory allocation = VK_NULL_HANDLE;
                vkAllocateMemory(device_, &info, nullptr, &allocation);
                return allocation;
            }
        }
        // No type fits. The null handle is the only sign of it, the same as when the allocation
        // itself fails.
        return VK_NULL_HANDLE;
    }

    bool submitAndWait() const
    {
        VkSubmitInfo submit{};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands_;
        // The wait has no time limit, so it must not run after a failed submit: nothing would ever
        // signal the fence. The && sees to that.
        const bool done = vkQueueSubmit(queue_, 1, &submit, fence_) == VK_SUCCESS &&
                          vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX) == VK_SUCCESS;
        // The next submit needs an unsignaled fence again. Since the wait came first, the fence is
        // no longer in use by the queue.
        vkResetFences(device_, 1, &fence_);
        return done;
    }

private:
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
};

// A host-visible, coherent buffer for transfers, mapped for its whole life.
class HostBuffer {
public:
    // Keeps the bare device handle, so the LavapipeDevice must outlive the buffer.
    HostBuffer(const LavapipeDevice& device, VkDeviceSize size) : device_(device.handle())
    {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        // Both directions are allowed because one class serves as the source of the upload and the
        // target of the download.
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        vkCreateBuffer(device_, &info, nullptr, &buffer_);
        VkMemoryRequirements requirements{};
        vkGetBufferMemoryRequirements(device_, buffer_, &requirements);
        // Coherent memory needs no flush after the memcpy that fills a buffer and no invalidate
        // before its bytes are read.
        memory_ = device.allocate(requirements,
                                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        vkBindBufferMemory(device_, buffer_, memory_, 0);
        vkMapMemory(device_, memory_, 0, VK_WHOLE_SIZE, 0, &mapped_);
    }
    ~HostBuffer()
    {
        vkUnmapMemory(device_, memory_);
        vkFreeMemory(device_, memory_, nullptr);
        vkDestroyBuffer(device_, buffer_, nullptr);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    VkBuffer handle() const { return buffer_; }
    uint8_t* bytes() const { return static_cast<uint8_t*>(mapped_); }

private:
    VkDevice device_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    void* mapped_ = nullptr;
};

// A single-layer image matching a texture description, with its own memory. Like HostBuffer it
// stores only the device handle and must be gone before the device is.
class Image {
public:
    Image(const LavapipeDevice& device, const kavo_texture_description& description) : device_(device.handle())
    {
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = KavoVulkan::mapImageType(description.type);
        info.format = KavoVulkan::mapTextureFormat(description.format);
        // Vulkan wants height 1 for 1D images and depth 1 for anything but 3D, whatever the
        // description says. The 1D case below is described as 7x5 and becomes 7x1x1.
        info.extent = {description.width, description.type == KAVO_TEXTURE_KIND_1D ? 1 : description.height,
                       description.type == KAVO_TEXTURE_KIND_3D ? description.depth : 1};
        info.mipLevels = description.miplevels;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        // Optimal tiling leaves the arrangement in memory to the driver, so the texels can only be
        // checked by copying them out again.
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        vkCreateImage(device_, &info, nullptr, &image_);
        VkMemoryRequirements requirements{};
        vkGetImageMemoryRequirements(device_, image_, &requirements);
        // The host never maps the image, so no memory properties are asked for.
        memory_ = device.allocate(requirements, 0);
        vkBindImageMemory(device_, image_, memory_, 0);
    }
    ~Image()
    {
        vkDestroyImage(device_, image_, nullptr);
        vkFreeMemory(device_, memory_, nullptr);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    VkImage handle() const { return image_; }

private:
    VkDevice device_;
    VkImage image_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
};

// Moves one level of layer 0 to a new layout. The second stage is fixed to transfer, because
// copies are the only thing that follows these barriers.
void imageBarrier(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspects, uint32_t level,
                  VkImageLayout from, VkImageLayout to, VkAccessFlags fromAccess, VkAccessFlags toAccess,
                  VkPipelineStageFlags fromStages)
{
    VkImageMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.srcAccessMask = fromAccess;
    barrier.dstAccessMask = toAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignored on both sides, since the image stays with one queue family.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspects, level, 1, 0, 1};
    vkCmdPipelineBarrier(commands, fromStages, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &barrier);
}

// Up into the image and back down into a buffer of 0xCD bytes, through the level's records.
bool roundTrip(const LavapipeDevice& device, const kavo_texture_description& description, uint32_t level,
               const std::vector<uint8_t>& data, std::vector<uint8_t>& readBack)
{
    // A level without a layout ends the trip before any Vulkan object is made.
    KavoVulkan::TransferLayout layout;
    if (!KavoVulkan::computeTransferLayout(description, level, layout))
        return false;
    const VkFormat format = KavoVulkan::mapTextureFormat(description.format);
    VkBufferImageCopy copy = layout.copy;
    // The layout provides the buffer side and the extent; the place in the image is filled in
    // here. A copy between buffer and image may name only one aspect, unlike the barriers below.
    copy.imageSubresource = {KavoVulkan::viewAspect(format), level, 0, 1};

    Image image(device, description);
    // Both buffers have the size of the level, and the caller must pass data of that same size for
    // the memcpy to stay within them.
    HostBuffer upload(device, layout.subresource.size);
    HostBuffer download(device, layout.subresource.size);
    std::memcpy(upload.bytes(), data.data(), data.size());
    // The known filler shows which bytes the copy back wrote: a gap that no longer holds 0xCD was
    // touched.
    std::memset(download.bytes(), 0xCD, data.size());

    const VkCommandBuffer commands = device.commands();
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    // A barrier on a combined depth and stencil image has to name both aspects, so it takes all
    // aspects of the format rather than the one being copied.
    const VkImageAspectFlags aspects = KavoVulkan::formatAspects(format);
    // Starting from the undefined layout drops the old contents, which is fine as the image is
    // new. There are no earlier writes to wait for, hence access 0 and the top of the pipe. Only
    // the tested level changes its layout.
    imageBarrier(commands, image.handle(), aspects, level, VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    vkCmdCopyBufferToImage(commands, upload.handle(), image.handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // Makes the copy back wait for the upload and see what it wrote. Without it the two copies
    // could overlap, and the image would be in the wrong layout for reading.
    imageBarrier(commands, image.handle(), aspects, level, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The same region is used in both directions, so each texel should return to the offset it
    // came from.
    vkCmdCopyImageToBuffer(commands, image.handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, download.handle(), 1, &copy);
    // Waiting for the fence does not by itself make the copied bytes visible to the host. This
    // barrier does, for the whole download buffer.
    VkBufferMemoryBarrier toHost{};
    toHost.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = download.handle();
    toHost.size = VK_WHOLE_SIZE;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                         &toHost, 0, nullptr);
    vkEndCommandBuffer(commands);
    if (!device.submitAndWait())
        return false;
    // The bytes are copied out here because the buffer is unmapped and freed on return. By now the
    // wait has ended, so the image and both buffers can be destroyed as well.
    readBack.assign(download.bytes(), download.bytes() + data.size());
    return true;
}

// Bytes that every format keeps: floats in [0, 1) (depth takes no others) whose bit patterns are no
// NaNs, and everything else as it comes.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    // The last term changes every 256 bytes and keeps blocks apart. With seed 28, byte 0 is 28,
    // while byte 256 is 29 instead of repeating it.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 8));
    // Byte 3 is the top byte of a little-endian 32-bit word. The mask clears the sign and the
    // highest exponent bit, so the exponent is never all ones, as a NaN needs. With seed 28, byte
    // 3 goes from 0x8B to 0x0B.
    for (size_t i = 3; i < size; i += 4)
        bytes[i] &= 0x3F; // float exponents below 1.0 (and the top byte of 24-bit depth words)
    return bytes;
}

class VkTransferLayoutOnLavapipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // device without checking it.
        ASSERT_NE(instance.physicalDevice(), VK_NULL_HANDLE) << "no lavapipe device with the validation layer";
        device = std::make_unique<LavapipeDevice>(instance.physicalDevice());
        ASSERT_NE(device->handle(), VK_NULL_HANDLE);
    }
    void TearDown() override
    {
        // The device goes first so that anything the validation layer says about its destruction
        // is among the reports read next. Each report fails the test, even if all bytes matched.
        device.reset();
        for (const std::string& report : instance.reports())
            ADD_FAILURE() << "validation: " << report;
    }

    // Every byte of each row that holds texels comes back; the rest of the row and the rows between
    // are left alone (0xCD).
    void expectRoundTrip(const kavo_texture_description& description, uint32_t level)
    {
        KavoVulkan::TransferLayout layout;
        ASSERT_TRUE(KavoVulkan::computeTransferLayout(description, level, layout));
        const KavoCommon::TextureFormatFacts& facts = KavoCommon::getTextureFormatFacts(description.format);
        const size_t rowPitch = layout.subresource.rowPitch;
        // The row length is in texels, even for compressed formats, where 4 texels make one block.
        // From here on a "texel" of a compressed format is a whole block.
        const size_t texelsPerRow = facts.compressed ? layout.copy.bufferRowLength / 4 : layout.copy.bufferRowLength;
        // For 10x10 BC1 a row has 3 blocks: row length 12, 12 / 4 = 3, and a pitch of 24 / 3 gives
        // 8 bytes per block. For 3x3 R8, pitch and row length are both 4, which gives 1 byte.
        const size_t texelBytes = rowPitch / texelsPerRow;
        // The image width leaves out the padding: 3x3 R8 has 3 bytes of data in each 4-byte row,
        // so byte 3 must stay 0xCD. Compressed rows count every block in full, including those
        // partly outside the image.
        const size_t texels = facts.compressed ? texelsPerRow : layout.copy.imageExtent.width;
        const size_t rowData = texels * texelBytes;
        // Seeding with the format number gives different formats different bytes.
        const std::vector<uint8_t> data =
            pattern(static_cast<size_t>(layout.subresource.size), static_cast<uint8_t>(description.format));
        std::vector<uint8_t> readBack;
        ASSERT_TRUE(roundTrip(*device, description, level, data, readBack));
        // 24-bit depth comes back with its top byte undefined.
        const bool depth24 = KavoVulkan::mapTextureFormat(description.format) == VK_FORMAT_D24_UNORM_S8_UINT;
        size_t mismatches = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            // The remainder is the place within the row, which works for all rows and slices as
            // they follow each other at the same pitch.
            const bool texel = i % rowPitch < rowData;
            const uint8_t mask = depth24 && i % 4 == 3 ? 0x00 : 0xFF;
            const uint8_t expected = texel ? data[i] : 0xCD;
            // The mask applies to texel bytes alone. Padding has to match exactly.
            if (texel ? (readBack[i] & mask) != (expected & mask) : readBack[i] != expected) {
                // Only the first four wrong bytes are printed, so a broken format does not flood
                // the output. The count goes on for the final check.
                if (mismatches++ < 4)
                    ADD_FAILURE() << "byte " << i << ": " << int(readBack[i]) << " instead of " << int(expected);
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }

    // Declared before the device so that it is destroyed after it, should the device still exist
    // then.
    KavoVulkanTest::LavapipeInstance instance;
    std::unique_ptr<LavapipeDevice> device;
};

TEST_F(VkTransferLayoutOnLavapipe, EveryFormatWithALayout)
{
    // Counts the formats really tested. The loop skips any format without a layout, so a format
    // losing its layout would otherwise go unnoticed.
    int checked = 0;
    for (kavo_texture_format format = 1; format <= 93; ++format) {
        // 5x3: rows padded to 4 bytes, partial blocks.
        const kavo_texture_description description = describeTexture(KAVO_TEXTURE_KIND_2D, format, 5, 3);
        KavoVulkan::TransferLayout layout;
        if (!KavoVulkan::computeTransferLayout(description, 0, layout))
            continue;
        SCOPED_TRACE("format " + std::to_string(format));
        expectRoundTrip(description, 0);
        ++checked;
    }
    // Of the 93 numbers tried, 82 have a layout and the other 11 were skipped.
    EXPECT_EQ(checked, 82);
}

TEST_F(VkTransferLayoutOnLavapipe, LevelsKindsAndBlocks)
{
    struct level_case {
        const char* name;
        kavo_texture_description description;
        uint32_t level;
    };
    // Sizes after halving: level 1 of 4x4 is 2x2, and level 1 of 16x16x4 is 8x8x2. Level 1 of
    // 10x10 BC3 is 5x5, which still takes 2x2 blocks of 16 bytes, or 32 bytes per row. A row of
    // 3x3 D16 has 6 bytes and is padded to 8.
    const level_case cases[] = {
        {"3x3 R8", describeTexture(KAVO_TEXTURE_KIND_2D, 61, 3, 3), 0},
        {"second level of 4x4 RGBA8", describeTexture(KAVO_TEXTURE_KIND_2D, 28, 4, 4, 1, 2), 1},
        {"16x16x4 RGBA8 3D", describeTexture(KAVO_TEXTURE_KIND_3D, 28, 16, 16, 4), 0},
        {"16x16x4 R16 3D level 1", describeTexture(KAVO_TEXTURE_KIND_3D, 56, 16, 16, 4, 2), 1},
        {"10x10 BC1", describeTexture(KAVO_TEXTURE_KIND_2D, 71, 10, 10), 0},
        {"10x10 BC3 level 1", describeTexture(KAVO_TEXTURE_KIND_2D, 77, 10, 10, 1, 2), 1},
        {"7-texel 1D", describeTexture(KAVO_TEXTURE_KIND_1D, 49, 7, 5), 0},
        {"3x2 D32 S8", describeTexture(KAVO_TEXTURE_KIND_2D, 20, 3, 2), 0},
        {"3x3 D16", describeTexture(KAVO_TEXTURE_KIND_2D, 55, 3, 3), 0},
    };
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fatal failure inside the helper only leaves the helper, so the remaining cases still
        // run.
        expectRoundTrip(c.description, c.level);
    }
}

} // namespace
