// What submitting two eye images costs over the work it stands for: kavoSubmitVREyeRenderTargets with
// two 1024x1024 RGBA8 textures resting in sampled usage, on the simulated headset with its compositor's
// copy switched off, against the raw steps on the same images and queue (a batch of two barriers into
// copy-source layout, a batch of two barriers back, submitted with a fence, and the fence wait).
#include "allocator_settings.hpp"
#include "command_queue.hpp"
#include "device.hpp"
#include "image_usage.hpp"
#include "ratio_reporter.hpp"
#include "registry_home.hpp"
#include "texture.hpp"
#include "texture_description.hpp"
#include "vr/simulated/simulated_headset.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>

namespace {

constexpr uint32_t side = 1024;

// device and system are plain pointers that main releases by hand. The eye references must be
// emptied before the device is released.
struct vr_bench {
    kavo_device* device = nullptr;
    kavo_vr_system* system = nullptr;
    kavo::ref<kavo::texture> eyes[2];
};

// Benchmark functions receive nothing but their State, so the shared objects live in this static.
// main fills it before it runs the benchmarks.
vr_bench& bench()
{
    static vr_bench state;
    return state;
}

// Usable once main has opened the device, as it follows bench().device without a test.
KavoVulkan::KVkDevice& vk()
{
    return *static_cast<KavoVulkan::KVkDevice*>(kavo::recordOf(bench().device)->implementation());
}

// Copy-source usage is declared because the baseline moves these same images into the copy-source
// layout and back.
kavo::ref<kavo::texture> createEyeTexture()
{
    kavo_texture_description description = KavoVulkanTest::describeTexture(KAVO_TEXTURE_KIND_2D, 28, side, side);
    description.usage_modes =
        KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    return kavo::adoptHandle<kavo::texture>(kavoCreateTexture(bench().device, &description));
}

// The baseline's own command objects, on the device's first graphics queue.
class raw_submission {
public:
    // Takes two command buffers, one for each direction of the transition, from a pool of the
    // family of the queue they are submitted to.
    raw_submission() : device_(vk()), queue_(*device_.graphicsCommandQueues.front().as<KavoVulkan::KVkCommandQueue>())
    {
        VkCommandPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
        poolInfo.queueFamilyIndex = queue_.queueFamilyIndex;
        vkCreateCommandPool(device_.device, &poolInfo, nullptr, &pool_);
        VkCommandBufferAllocateInfo allocateInfo{};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = pool_;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 2;
        vkAllocateCommandBuffers(device_.device, &allocateInfo, commands_);
        VkFenceCreateInfo fenceInfo{};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        vkCreateFence(device_.device, &fenceInfo, nullptr, &fence_);
    }
    ~raw_submission()
    {
        vkDestroyFence(device_.device, fence_, nullptr);
        vkDestroyCommandPool(device_.device, pool_, nullptr);
    }
    raw_submission(const raw_submission&) = delete;
    raw_submission& operator=(const raw_submission&) = delete;

    // Submits the two batches separately, with the fence on the second. A fence also covers work
    // submitted earlier to the same queue, so one wait finishes both batches and makes the pool
    // reset of the next call valid.
    void submit()
    {
        vkResetCommandPool(device_.device, pool_, 0);
        record(commands_[0], KAVO_TEXTURE_USAGE_SAMPLED, KAVO_TEXTURE_USAGE_COPY_SOURCE);
        record(commands_[1], KAVO_TEXTURE_USAGE_COPY_SOURCE, KAVO_TEXTURE_USAGE_SAMPLED);
        submitOne(commands_[0], VK_NULL_HANDLE);
        submitOne(commands_[1], fence_);
        vkWaitForFences(device_.device, 1, &fence_, VK_TRUE, std::numeric_limits<uint64_t>::max());
        vkResetFences(device_.device, 1, &fence_);
    }

private:
    // Records one batch with a barrier for each eye. The stage masks start at 0 and are handed to
    // the helper for both eyes, so that the single pipeline barrier gets stages that suit the two
    // of them.
    void record(VkCommandBuffer commands, kavo_texture_usage_mask from, kavo_texture_usage_mask to)
    {
        VkCommandBufferBeginInfo beginInfo{};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commands, &beginInfo);
        VkImageMemoryBarrier barriers[2];
        VkPipelineStageFlags sourceStages = 0;
        VkPipelineStageFlags destinationStages = 0;
        for (int eye = 0; eye < 2; ++eye) {
            const auto& texture = *bench().eyes[eye].as<KavoVulkan::KVkTexture>();
            barriers[eye] = KavoVulkan::makeImageUsageBarrier(texture.image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1},
                                                              texture.description.usage_modes, from, to, sourceStages,
                                                              destinationStages);
        }
        vkCmdPipelineBarrier(commands, sourceStages, destinationStages, 0, 0, nullptr, 0, nullptr, 2, barriers);
        vkEndCommandBuffer(commands);
    }

    // The first batch passes a null fence, since nothing waits for it alone.
    void submitOne(VkCommandBuffer commands, VkFence fence)
    {
        VkSubmitInfo submitInfo{};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.commandBufferCount = 1;
        submitInfo.pCommandBuffers = &commands;
        queue_.submit(1, &submitInfo, fence);
    }

    // Both references are borrowed; the pool and the fence are this object's own.
    KavoVulkan::KVkDevice& device_;
    KavoVulkan::KVkCommandQueue& queue_;
    VkCommandPool pool_ = VK_NULL_HANDLE;
    VkCommandBuffer commands_[2] = {};
    VkFence fence_ = VK_NULL_HANDLE;
};

// One submission before the loop keeps first-use costs out of the timing, as the checked
// submission does for the other benchmark.
void BaselineRawEyeBarriers(benchmark::State& state)
{
    raw_submission raw;
    raw.submit();
    for (auto _ : state)
        raw.submit();
}
BENCHMARK(BaselineRawEyeBarriers)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first call tests that submission works at all and skips the benchmark otherwise; the loop
// then repeats it with the same two textures.
void SubmitVREyeRenderTargets(benchmark::State& state)
{
    kavo_texture* left = bench().eyes[0].handle();
    kavo_texture* right = bench().eyes[1].handle();
    if (kavoSubmitVREyeRenderTargets(bench().system, left, right) != KAVO_SUCCESS) {
        state.SkipWithError("submission failed");
        return;
    }
    for (auto _ : state)
        kavoSubmitVREyeRenderTargets(bench().system, left, right);
}
BENCHMARK(SubmitVREyeRenderTargets)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

// The order matters: the simulated runtime is registered and its copy switched off before the
// device is opened, and the textures are made before the benchmarks run.
int main(int argc, char** argv)
{
    KavoBench::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    // The simulated headset, registered in a home of the program's own, counts submissions without
    // reading any texel.
    KavoTest::RegistryHome home;
    home.registerRuntime(KAVO_SIMULATED_HEADSET_LIBRARY);
    KavoPlatform::SimulatedHeadset::Settings settings = KavoPlatform::SimulatedHeadset::settings();
    settings.copyEyeImages = false;
    KavoPlatform::SimulatedHeadset::setSettings(settings);

    kavo_platform* platform = nullptr;
    kavoGetPlatforms(1, &platform, nullptr);
    kavo_device_open_settings openSettings{};
    openSettings.flags = 1;
    // Each step depends on the one before: no platform gives no device, and no device gives no
    // system. The single test of system below therefore covers all three.
    bench().device = platform ? kavoOpenDevice(platform, &openSettings) : nullptr;
    bench().system = bench().device ? kavoGetVRSystem(bench().device) : nullptr;
    if (!bench().system) {
        std::fprintf(stderr, "No Vulkan device with the simulated headset.\n");
        return 1;
    }
    bench().eyes[0] = createEyeTexture();
    bench().eyes[1] = createEyeTexture();
    if (!bench().eyes[0] || !bench().eyes[1]) {
        std::fprintf(stderr, "No eye textures.\n");
        return 1;
    }

    KavoBench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // These names must equal the registered ones with the /real_time suffix that UseRealTime adds.
    reporter.printRatio("SubmitVREyeRenderTargets/real_time", "BaselineRawEyeBarriers/real_time",
                        "us: two 1024x1024 eye images submitted relative to the raw barrier batches and fence wait");
    // The references sit in a static that would otherwise let go of them at program exit, after
    // the device had been released. Emptying them first keeps the textures from outliving their
    // device.
    bench().eyes[0] = {};
    bench().eyes[1] = {};
    kavoReleaseVRSystem(bench().system);
    kavoReleaseDevice(bench().device);
    benchmark::Shutdown();
    return 0;
}
