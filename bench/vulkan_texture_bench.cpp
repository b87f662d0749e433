// What a Vulkan texture level transfer costs over the work it stands for: a 1024x1024 RGBA8 level
// uploaded and read back through the texture against the raw steps on the same device and queue
// (memcpy into mapped staging, barriers, vkCmdCopyBufferToImage, submit, fence wait, and the same back
// with vkCmdCopyImageToBuffer and a memcpy out).
#include "allocator_settings.hpp"
#include "buffer.hpp"
#include "device.hpp"
#include "ratio_reporter.hpp"
#include "vulkan_bench_device.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A row takes 4096 bytes and the level 4,194,304, which fits in 32 bits. The staging buffers, the
// copies and the byte counters derive from this side, but the label that main prints names
// 1024x1024 as plain text and has to be changed with it.
constexpr uint32_t side = 1024;
constexpr uint32_t pitch = side * 4;
constexpr uint32_t levelSize = pitch * side;

using KavoBench::benchDevice;
using KavoBench::vk;

// Both vectors are written in full when they are made, so their pages are already touched before
// either benchmark starts its timed loop.
struct host_bytes {
    std::vector<unsigned char> source = std::vector<unsigned char>(levelSize, 0x5A);
    std::vector<unsigned char> destination = std::vector<unsigned char>(levelSize);
};

// The hand-made image, staging buffers and command objects of the baseline.
class raw_transfer {
public:
    // Makes everything a round needs once, so that the timed part is left with copying, recording,
    // submitting and waiting. The image, command buffer and fence must exist before the closing
    // record call, which uses all three.
    raw_transfer() : device_(vk()), allocator_(device_.sharedContext->memoryAllocator)
    {
        VkImageCreateInfo imageInfo{};
        imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        imageInfo.imageType = VK_IMAGE_TYPE_2D;
        imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
        imageInfo.extent = {side, side, 1};
        imageInfo.mipLevels = 1;
        imageInfo.arrayLayers = 1;
        imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
        imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Both transfer bits are needed, as the same image is copied into and out of; the sampled
        // bit is what permits the shader-read layout it rests in.
        imageInfo.usage =
            VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        VmaAllocationCreateInfo localInfo{};
        localInfo.usage = VMA_MEMORY_USAGE_GPU_ONLY;
        vmaCreateImage(allocator_, &imageInfo, &localInfo, &image_, &imageMemory_, nullptr);

        VkBufferCreateInfo bufferInfo{};
        bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        bufferInfo.size = levelSize;
        bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        // Index 0 is the upload buffer that the host writes, index 1 the read-back buffer that the
        // host reads; upload and read rely on this order.
        for (int i = 0; i < 2; ++i) {
            VmaAllocationCreateInfo stagingInfo{};
            stagingInfo.usage = i == 0 ? VMA_MEMORY_USAGE_CPU_TO_GPU : VMA_MEMORY_USAGE_GPU_TO_CPU;
            // The memory stays mapped for the life of the buffer, so the pointer kept in mapped_
            // serves every round without a map and unmap.
            stagingInfo.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
            // Coherent memory lets upload and read use a bare memcpy. Without it, writes would
            // need a flush before the submit and reads an invalidate after the fence.
            stagingInfo.requiredFlags = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
            VmaAllocationInfo mapped{};
            vmaCreateBuffer(allocator_, &bufferInfo, &stagingInfo, &staging_[i], &stagingMemory_[i], &mapped);
            mapped_[i] = mapped.pMappedData;
        }

        queue_ = device_.graphicsCommandQueues.front().as<KavoVulkan::KVkCommandQueue>();
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // The pool lacks the flag for resetting single command buffers, which is why record resets
        // the pool as a whole.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = queue_->queueFamilyIndex;
        vkCreateCommandPool(device_.device, &poolInfo, nullptr, &pool_);
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = pool_;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        vkAllocateCommandBuffers(device_.device, &allocateInfo, &commands_);
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        vkCreateFence(device_.device, &fenceInfo, nullptr, &fence_);

        // The image rests in the shader-read layout, as a sampled texture does.
        record([&] { barrier(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL); });
    }

    // record waits for its fence before it returns, so the GPU no longer uses these objects here.
    // Destroying the pool frees commands_ with it.
    ~raw_transfer()
    {
        vkDestroyFence(device_.device, fence_, nullptr);
        vkDestroyCommandPool(device_.device, pool_, nullptr);
        for (int i = 0; i < 2; ++i)
            vmaDestroyBuffer(allocator_, staging_[i], stagingMemory_[i]);
        vmaDestroyImage(allocator_, image_, imageMemory_);
    }

    // A copy would share the handles and destroy them a second time.
    raw_transfer(const raw_transfer&) = delete;
    raw_transfer& operator=(const raw_transfer&) = delete;

    // Fills the staging memory before the submit, which makes the host's writes visible to the
    // copy. The image starts and ends in the shader-read layout, so upload and read can follow
    // each other in any order.
    void upload(const unsigned char* data)
    {
        std::memcpy(mapped_[0], data, levelSize);
        record([&] {
            barrier(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            const VkBufferImageCopy region = copyRegion();
            vkCmdCopyBufferToImage(commands_, staging_[0], image_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            barrier(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        });
    }

    // The memcpy has to come after record, whose fence wait guarantees that the GPU has finished
    // writing the staging buffer.
    void read(unsigned char* data)
    {
        record([&] {
            barrier(VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            const VkBufferImageCopy region = copyRegion();
            vkCmdCopyImageToBuffer(commands_, image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, staging_[1], 1, &region);
            barrier(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        });
        std::memcpy(data, mapped_[1], levelSize);
    }

private:
    // Row length and image height count texels, not bytes: 1024 texels of 4 bytes give the
    // 4096-byte rows of the host data. The region covers mip level 0 and layer 0.
    static VkBufferImageCopy copyRegion()
    {
        VkBufferImageCopy region{};
        region.bufferRowLength = side;
        region.bufferImageHeight = side;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {side, side, 1};
        return region;
    }

    // Uses the widest stages and memory accesses so that one helper serves every transition here.
    // An undefined old layout lets the driver discard the texels, so that is used just once,
    // before the first upload.
    void barrier(VkImageLayout from, VkImageLayout to)
    {
        VkImageMemoryBarrier imageBarrier{};
        imageBarrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        imageBarrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        imageBarrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
        imageBarrier.oldLayout = from;
        imageBarrier.newLayout = to;
        imageBarrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        imageBarrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        imageBarrier.image = image_;
        imageBarrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &imageBarrier);
    }

    // Runs the callable at once, between begin and end, then submits and blocks until the GPU is
    // done. That wait is what allows the next call to reset the pool, since a pool must not be
    // reset while its commands are pending.
    template <typename F> void record(F&& commands)
    {
        vkResetCommandPool(device_.device, pool_, 0);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands_, &beginInfo);
        commands();
        vkEndCommandBuffer(commands_);
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commands_;
        vkQueueSubmit(queue_->queue, 1, &submitInfo, fence_);
        vkWaitForFences(device_.device, 1, &fence_, VK_TRUE, std::numeric_limits<uint64_t>::max());
        // A fence has to be unsignalled when it is submitted, so it is reset here for the next
        // round.
        vkResetFences(device_.device, 1, &fence_);
    }

    // The device, allocator and queue are borrowed and outlive this object; the handles below them
    // are its own.
    KavoVulkan::KVkDevice& device_;
    VmaAllocator allocator_;
    VkImage image_ = VK_NULL_HANDLE;
    VmaAllocation imageMemory_ = nullptr;
    VkBuffer staging_[2] = {};
    VmaAllocation stagingMemory_[2] = {};
    void* mapped_[2] = {};
    KavoVulkan::KVkCommandQueue* queue_ = nullptr;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
};

void BaselineRawUploadAndReadback(benchmark::State& state)
{
    host_bytes bytes;
    raw_transfer raw;
    // The first round touches the staging pages, as the texture's first round does.
    raw.upload(bytes.source.data());
    raw.read(bytes.destination.data());
    for (auto _ : state) {
        raw.upload(bytes.source.data());
        raw.read(bytes.destination.data());
        // Makes the compiler assume that memory is observed here, so the copies into the
        // destination cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
    // A round moves 8,388,608 bytes, counting both directions. Starting from a 64-bit 2 matters,
    // since 32-bit arithmetic would wrap at 512 rounds.
    state.SetBytesProcessed(int64_t{2} * levelSize * state.iterations());
}
// The thread mostly waits for the GPU, so wall time is measured instead of CPU time. This also
// appends /real_time to the benchmark's name, which main uses to find the result.
BENCHMARK(BaselineRawUploadAndReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Declares the same uses as the raw image, with sampling as the main one. The caller tests the
// reference for being empty.
kavo::ref<kavo::texture> createTexture()
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = side;
    description.height = side;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = 28;
    description.usage_modes =
        KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    description.sample_count = 1;
    return kavo::adoptHandle<kavo::texture>(kavoCreateTexture(benchDevice(), &description));
}

// One upload and one read-back of the level; the first round also touches the staging pages.
bool transferThroughTexture(const kavo::ref<kavo::texture>& texture, host_bytes& bytes)
{
    // The read-back is not attempted when the upload fails.
    return kavoUploadTextureData(texture.handle(), 0, 0, pitch, levelSize, bytes.source.data()) == KAVO_SUCCESS &&
           kavoReadTextureData(texture.handle(), 0, 0, pitch, levelSize, bytes.destination.data()) == KAVO_SUCCESS;
}

// The round before the loop both proves that the transfers work and keeps first-use costs out of
// the timing. A failure there skips the benchmark with an error.
void TextureUploadAndReadback(benchmark::State& state)
{
    host_bytes bytes;
    const kavo::ref<kavo::texture> texture = createTexture();
    if (!texture || !transferThroughTexture(texture, bytes)) {
        state.SkipWithError("no texture");
        return;
    }
    for (auto _ : state) {
        transferThroughTexture(texture, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t{2} * levelSize * state.iterations());
}
BENCHMARK(TextureUploadAndReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The first two strings of the row must match the registered benchmark names, suffix included, or
// the ratio has no results to work from.
int main(int argc, char** argv)
{
    KavoBench::keepFreedMemory();
    return KavoBench::runOnBenchDevice(
        argc, argv,
        {{"TextureUploadAndReadback/real_time", "BaselineRawUploadAndReadback/real_time",
          "ms: time of a 1024x1024 RGBA8 upload and read-back relative to the raw steps"}});
}
