// What the Vulkan buffer transfers cost over the work they stand for: 64 MiB written and read back
// through the map against memcpy of the same bytes, and 64 MiB uploaded through the staging list against
// the raw steps (memcpy into a mapped staging buffer, vkCmdCopyBuffer, submit, fence wait).
#include "device.hpp"
#include "ratio_reporter.hpp"
#include "vulkan_bench_device.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

// Two pairs of benchmarks move the same bytes, once through a Kavo call and once by hand, and main
// divides the times of each pair by name. Host arrays and buffers are made before the timed loops,
// so an iteration holds only the transfer itself. The Kavo paths and the raw Vulkan steps share
// the one device behind benchDevice, which runOnBenchDevice opens before it runs a benchmark. A
// ratio means something only while both sides of its pair move the same number of bytes per
// iteration.
constexpr uint32_t transferSize = 64u * 1024u * 1024u;

using KavoBench::benchDevice;
using KavoBench::vk;

// The ref takes over the reference the creator hands out. Callers test it before use, since
// creation can fail.
kavo::ref<kavo::buffer> createBuffer(kavo_heap_type heap, kavo_mapping_flags flags)
{
    const kavo_buffer_description description{transferSize, heap, KAVO_STORAGE_BUFFER, KAVO_STORAGE_BUFFER, flags, 0};
    return kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(benchDevice(), &description, nullptr));
}

// Filling both vectors writes to their pages at construction, so the page faults of first use fall
// before the timed loop.
struct host_bytes {
    std::vector<unsigned char> source = std::vector<unsigned char>(transferSize, 0x5A);
    std::vector<unsigned char> destination = std::vector<unsigned char>(transferSize);
};

void BaselineMemcpyWriteRead(benchmark::State& state)
{
    host_bytes bytes;
    // Plays the part of the mapped buffer, so that the baseline also copies 64 MiB in and 64 MiB
    // out.
    std::vector<unsigned char> middle(transferSize, 0);
    for (auto _ : state) {
        std::memcpy(middle.data(), bytes.source.data(), transferSize);
        // Makes the compiler assume the copied bytes are read; otherwise it could drop a copy
        // whose result nothing uses.
        benchmark::ClobberMemory();
        std::memcpy(bytes.destination.data(), middle.data(), transferSize);
        benchmark::ClobberMemory();
    }
    // Both directions count: 2 × 67,108,864 = 134,217,728 bytes per iteration. After 32 iterations
    // the total is 2^32, past 32 bits, hence the 64-bit product.
    state.SetBytesProcessed(int64_t{2} * transferSize * state.iterations());
}
BENCHMARK(BaselineMemcpyWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void MappedWriteRead(benchmark::State& state)
{
    host_bytes bytes;
    // Both map flags are given because the loop writes through the buffer and reads it back.
    kavo::ref<kavo::buffer> buffer = createBuffer(KAVO_HEAP_HOST, KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT);
    if (!buffer) {
        state.SkipWithError("no buffer");
        return;
    }
    for (auto _ : state) {
        kavoUploadBufferData(buffer.handle(), 0, transferSize, bytes.source.data());
        kavoReadBufferData(buffer.handle(), 0, transferSize, bytes.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t{2} * transferSize * state.iterations());
}
BENCHMARK(MappedWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The staged upload done by hand on the same device and queue.
void BaselineRawStagedUpload(benchmark::State& state)
{
    host_bytes bytes;
    KavoVulkan::KVkDevice& device = vk();
    const VmaAllocator allocator = device.sharedContext->memoryAllocator;
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = transferSize;
    // One create info serves both buffers, so it carries the source usage for staging and the
    // destination usage for the target.
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo stagingInfo{};
    stagingInfo.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
    // Keeps the staging memory mapped for its whole life; its address arrives in
    // mapped.pMappedData, so the rounds need no map or unmap.
    stagingInfo.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    VmaAllocationCreateInfo localInfo{};
    localInfo.usage = VMA_MEMORY_USAGE_GPU_ONLY;
    VkBuffer staging = VK_NULL_HANDLE, target = VK_NULL_HANDLE;
    VmaAllocation stagingMemory = nullptr, targetMemory = nullptr;
    VmaAllocationInfo mapped{};
    vmaCreateBuffer(allocator, &bufferInfo, &stagingInfo, &staging, &stagingMemory, &mapped);
    vmaCreateBuffer(allocator, &bufferInfo, &localInfo, &target, &targetMemory, nullptr);

    const auto& queue = *device.graphicsCommandQueues.front().as<KavoVulkan::KVkCommandQueue>();
    VkCommandPoolCreateInfo poolInfo{};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    // A command buffer may only be submitted to a queue of its pool's family, so the pool takes
    // the family of the queue used below.
    poolInfo.queueFamilyIndex = queue.queueFamilyIndex;
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(device.device, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device.device, &allocateInfo, &commands);
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(device.device, &fenceInfo, nullptr, &fence);

    // The first round touches the staging pages, as the staged upload's creation round does.
    const auto upload = [&] {
        std::memcpy(mapped.pMappedData, bytes.source.data(), transferSize);
        // Returns the command buffer to its initial state for the next recording. This is allowed
        // only once the GPU has finished with it, which the previous round's fence wait ensures.
        vkResetCommandPool(device.device, pool, 0);
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands, &beginInfo);
        const VkBufferCopy region{0, 0, transferSize};
        vkCmdCopyBuffer(commands, staging, target, 1, &region);
        vkEndCommandBuffer(commands);
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commands;
        vkQueueSubmit(queue.queue, 1, &submitInfo, fence);
        vkWaitForFences(device.device, 1, &fence, VK_TRUE, std::numeric_limits<uint64_t>::max());
        // A fence must be unsignalled when it is submitted, so each round leaves it reset for the
        // next.
        vkResetFences(device.device, 1, &fence);
    };
    upload();
    for (auto _ : state)
        upload();
    state.SetBytesProcessed(int64_t{transferSize} * state.iterations());

    // The last upload waited for its fence, so nothing here is still in use by the GPU. Destroying
    // the pool frees its command buffer too.
    vkDestroyFence(device.device, fence, nullptr);
    vkDestroyCommandPool(device.device, pool, nullptr);
    vmaDestroyBuffer(allocator, target, targetMemory);
    vmaDestroyBuffer(allocator, staging, stagingMemory);
}
// Wall time is what counts here, since the thread spends part of each round blocked on the fence.
BENCHMARK(BaselineRawStagedUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void StagedUpload(benchmark::State& state)
{
    host_bytes bytes;
    kavo::ref<kavo::buffer> buffer = createBuffer(KAVO_HEAP_DEVICE_LOCAL, KAVO_MAP_DYNAMIC_STORAGE_BIT);
    // This first upload is untimed, like the extra round of the raw baseline, and shows that the
    // path works before the loop starts.
    if (!buffer || kavoUploadBufferData(buffer.handle(), 0, transferSize, bytes.source.data()) != KAVO_SUCCESS) {
        state.SkipWithError("no buffer");
        return;
    }
    for (auto _ : state)
        kavoUploadBufferData(buffer.handle(), 0, transferSize, bytes.source.data());
    state.SetBytesProcessed(int64_t{transferSize} * state.iterations());
}
BENCHMARK(StagedUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The names must match the reported ones, including the suffix that UseRealTime adds, or
// printRatio prints nothing. The pairs read in opposite directions: memcpy at 10 ms against the
// map at 12.5 ms gives 0.800, a share of bandwidth where higher is better, while for the staged
// upload a lower ratio is better.
int main(int argc, char** argv)
{
    // Bandwidth of the mapped path relative to memcpy: the baseline's time over the path's.
    return KavoBench::runOnBenchDevice(
        argc, argv,
        {{"BaselineMemcpyWriteRead/real_time", "MappedWriteRead/real_time",
          "ms: bandwidth of the map relative to memcpy, 64 MiB each way"},
         {"StagedUpload/real_time", "BaselineRawStagedUpload/real_time",
          "ms: time of a staged 64 MiB upload relative to the raw steps"}});
}
