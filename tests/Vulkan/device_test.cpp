// The Vulkan device: opening with its settings and failures, its answers, and its teardown.
#include "platform.hpp"
#include "vulkan_device.hpp"
#include "vulkan_memory/vulkan_memory.hpp"
#include "vulkan_surface/win32_surface.hpp"
#include "wgl/win32.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::QueueType;

// --- Queue families --------------------------------------------------------------------------------------

TEST(VulkanQueueFamilies, KindOfEachFamily)
{
    // An empty kind stands for a family the device makes no queue object for.
    struct family {
        VkQueueFlags flags;
        std::optional<QueueType> kind;
    };
    // The strongest capability decides: graphics wins over compute, and compute over transfer.
    // Compute with transfer is therefore a compute family, and the sparse binding bit alone, or no
    // bit at all, gives no kind.
    const family families[] = {
        {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, QueueType::graphics},
        {VK_QUEUE_GRAPHICS_BIT, QueueType::graphics},
        {VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, QueueType::compute},
        {VK_QUEUE_TRANSFER_BIT | VK_QUEUE_SPARSE_BINDING_BIT, QueueType::transfer},
        {VK_QUEUE_SPARSE_BINDING_BIT, std::nullopt},
        {0, std::nullopt},
    };
    // The flags are printed as a decimal number on failure: transfer (4) with sparse binding (8)
    // shows as 12.
    for (const family& f : families)
        EXPECT_EQ(KavoVulkan::queueTypeOfFamily(f.flags), f.kind) << f.flags;
}

TEST(VulkanQueueFamilies, AGpuWithoutAGraphicsFamilyCannotOpen)
{
    // The device object is made directly instead of being opened, so that its list of queue
    // families can be filled by hand.
    kavo::ref<kavo::device> device = kavo::newObject<KavoVulkan::KVkDevice>();
    KavoVulkan::KVkDevice& vk = *device.as<KavoVulkan::KVkDevice>();
    VkQueueFamilyProperties sparse{};
    sparse.queueFlags = VK_QUEUE_SPARSE_BINDING_BIT;
    sparse.queueCount = 2;
    // The only family has two queues but no usable kind, so it is refused for what it can do and
    // not for being empty.
    vk.queueFamilyProperties = {sparse};
    // The capture has to exist before createQueues runs, since the message is written during that
    // call.
    KavoPlatform::DebugOutputCapture output;
    EXPECT_FALSE(vk.createQueues());
    EXPECT_EQ(output.text(), "The selected gpu has no graphics queue.\n");
    // A failed createQueues must leave none of the three lists partly filled.
    EXPECT_TRUE(vk.graphicsCommandQueues.empty() && vk.computeCommandQueues.empty() && vk.transferCommandQueues.empty());
}

// --- Opening ---------------------------------------------------------------------------------------------

TEST(VulkanDeviceOpening, NegativeGpuIndexOpensTheFirstGpu)
{
    // Declared outside the block so that it outlives the device: the count read after the block
    // also covers reports made during teardown.
    validation_errors errors;
    {
        // A negative index is no error. It selects entry 0 of the physical devices, whatever its
        // magnitude.
        opened_device device(debugSettings(-5));
        ASSERT_NE(device.handle(), nullptr);
        EXPECT_EQ(device.device()->physicalDevice, device.device()->physicalDevices.at(0));
    }
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

TEST(VulkanDeviceOpening, GpuIndexPastTheLastGpuFails)
{
    // The number of GPUs is only known from an opened device, so a first one is opened with
    // default settings and closed again at the end of the block.
    uint32_t gpus = 0;
    {
        opened_device device;
        ASSERT_NE(device.handle(), nullptr);
        gpus = static_cast<uint32_t>(device.device()->physicalDevices.size());
    }
    validation_errors errors;
    KavoPlatform::DebugOutputCapture output;
    // Valid indices end at gpus - 1, so the count itself is the first invalid one: on a machine
    // with one GPU this asks for index 1.
    opened_device device(debugSettings(static_cast<int32_t>(gpus)));
    EXPECT_EQ(device.handle(), nullptr);
    // The text is searched and not compared whole, because the opening may print other messages as
    // well.
    EXPECT_NE(output.text().find("Invalid selected gpu index.\n"), std::string::npos) << output.text();
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

TEST(VulkanDeviceOpening, DebuggingWithoutTheLayerOpensWithoutLayers)
{
    // The process id in the name keeps test processes running at the same time from sharing, or
    // removing, each other's folder.
    const std::filesystem::path emptyFolder =
        std::filesystem::temp_directory_path() / ("kavo-no-layers-" + std::to_string(getpid()));
    std::filesystem::create_directories(emptyFolder);
    // The Vulkan loader looks for explicit layers in this path, so it must point to the empty
    // folder before the device opens. The last argument replaces a value that is already set.
    ASSERT_EQ(setenv("VK_LAYER_PATH", emptyFolder.c_str(), 1), 0);
    {
        // The block closes the device before the variable and the folder are taken away.
        opened_device device;
        ASSERT_NE(device.handle(), nullptr);
        EXPECT_FALSE(hasLayer(device.device()->instanceLayerProperties, "VK_LAYER_KHRONOS_validation"));
        // Buffers still work on the device.
        kavo_buffer_description description{64, KAVO_HEAP_HOST, KAVO_VERTEX_BUFFER, KAVO_VERTEX_BUFFER,
                                            KAVO_MAP_DYNAMIC_STORAGE_BIT, 0};
        EXPECT_TRUE(adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, nullptr)));
    }
    unsetenv("VK_LAYER_PATH");
    // This removes a directory only if it is empty, which holds because the test puts nothing in
    // it.
    std::filesystem::remove(emptyFolder);
}

TEST(VulkanDeviceOpening, WithoutDebugReportTheLayerComesWithoutCallback)
{
    // Declared before the device, so the extension is already hidden when the opening looks for it
    // and stays hidden until the device is gone.
    KavoPlatform::ScopedVulkanSurfaceTestSwitches hidden({{VK_EXT_DEBUG_REPORT_EXTENSION_NAME}});
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // The layer and the callback are independent: a missing debug report extension costs the
    // callback but must not keep the layer from being found.
    EXPECT_TRUE(hasLayer(device.device()->instanceLayerProperties, "VK_LAYER_KHRONOS_validation"));
    EXPECT_FALSE(device.device()->sharedContext->debugReportEnabled);
    EXPECT_EQ(device.device()->sharedContext->debugCallback, VK_NULL_HANDLE);
}

TEST(VulkanDeviceOpening, AllocatorFailureFailsTheOpening)
{
    // Spans both openings, so a report caused by cleaning up after the failed one also counts.
    validation_errors errors;
    {
        KavoPlatform::VulkanMemoryTestSwitches failAllocator;
        failAllocator.failAllocatorCreation = true;
        // The switch lasts only for this block. If it reached further, the second opening below
        // would fail too.
        KavoPlatform::ScopedVulkanMemoryTestSwitches failing(failAllocator);
        KavoPlatform::DebugOutputCapture output;
        opened_device device;
        EXPECT_EQ(device.handle(), nullptr);
        EXPECT_NE(output.text().find("Failed to create the memory allocator.\n"), std::string::npos);
    }
    // What the failed opening made is gone (the leak checks of the sanitizer build see the rest), and the
    // next opening works.
    opened_device device;
    EXPECT_NE(device.handle(), nullptr);
    // Closed by hand, before the count is read, so that reports made during teardown are included.
    device.close();
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

TEST(VulkanDeviceOpening, WithoutSettings)
{
    // Null settings are accepted. The raw handle is released by hand here because the result of
    // the release is itself checked.
    kavo_device* device = kavoOpenDevice(vulkanPlatform(), nullptr);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(kavoReleaseDevice(device), KAVO_SUCCESS);
}

// --- Answers ---------------------------------------------------------------------------------------------

using VulkanDevice = VulkanDeviceTest;

TEST_F(VulkanDevice, FeaturesAndLimits)
{
    // Features 1 to 4 are supported. The numbers on either side, 0 and 5 to 7, and the negative
    // one answer 0 instead of failing.
    const std::pair<kavo_feature, kavo_bool> features[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1},
                                                           {5, 0}, {6, 0}, {7, 0}, {-1, 0}};
    for (auto [feature, supported] : features)
        EXPECT_EQ(kavoIsFeatureSupportedOnDevice(device.handle(), feature), supported) << feature;

    // The expected values come from the properties of the opened GPU, so the table holds on any
    // driver.
    const VkPhysicalDeviceLimits& limits = vk().deviceProperties.limits;
    // Limits 1 to 5 each map to one Vulkan limit. Their neighbours 0 and 6 are unknown and answer
    // 0.
    const std::pair<kavo_limit, uint64_t> values[] = {
        {0, 0},
        {1, limits.nonCoherentAtomSize},
        {2, limits.minMemoryMapAlignment},
        {3, limits.minTexelBufferOffsetAlignment},
        {4, limits.minUniformBufferOffsetAlignment},
        {5, limits.minStorageBufferOffsetAlignment},
        {6, 0},
    };
    // Vulkan keeps these limits in wider types, so the expected value is narrowed to 32 bits
    // before the comparison.
    for (auto [limit, value] : values)
        EXPECT_EQ(kavoGetLimitValue(device.handle(), limit), static_cast<uint32_t>(value)) << limit;
    // Properties that were never filled in would be zero on both sides of the table and pass it.
    // This check rules that out.
    EXPECT_NE(kavoGetLimitValue(device.handle(), 1), 0u);
}

TEST_F(VulkanDevice, Answers)
{
    kavo_device* d = device.handle();
    EXPECT_EQ(kavoGetPreferredShaderLanguage(d), KAVO_SHADER_LANGUAGE_SPIRV);
    EXPECT_EQ(kavoGetPreferredIntermediateShaderLanguage(d), KAVO_SHADER_LANGUAGE_SPIRV);
    EXPECT_EQ(kavoGetPreferredHighLevelShaderLanguage(d), KAVO_SHADER_LANGUAGE_NONE);
    // One quality level leaves quality 0 as the only choice for this format at four samples.
    EXPECT_EQ(kavoGetMultiSampleQualityLevels(d, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 4), 1u);
    EXPECT_EQ(kavoHasTopLeftNdcOrigin(d), 1);
    EXPECT_EQ(kavoHasBottomLeftTextureCoordinates(d), 0);
    // The namespace has a function of the same name as the global one, and both must give the same
    // answer.
    EXPECT_EQ(KavoVulkan::kavoHasBottomLeftTextureCoordinates(d), 0);
    EXPECT_EQ(kavoGetVRSystem(d), nullptr);
    EXPECT_EQ(kavoFinishDeviceExecution(d), KAVO_SUCCESS);
    EXPECT_TRUE(adopt<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompilerForDevice(d)));
    owned<kavo::command_queue> queue = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(d));
    ASSERT_TRUE(queue);
    EXPECT_TRUE(adopt<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(d, queue.handle())));
}

TEST_F(VulkanDevice, CreatorsWithoutTheirDescriptionAnswerNull)
{
    // The device is valid in each call, so the null answers come from the missing arguments alone.
    kavo_device* d = device.handle();
    EXPECT_EQ(kavoCreateTexture(d, nullptr), nullptr);
    EXPECT_EQ(kavoCreateSampler(d, nullptr), nullptr);
    EXPECT_EQ(kavoCreateRenderPass(d, nullptr), nullptr);
    EXPECT_EQ(kavoCreateCommandAllocator(d, KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr), nullptr);
    EXPECT_EQ(kavoCreateCommandList(d, KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr), nullptr);
}

TEST_F(VulkanDevice, QueuesOfEveryFamily)
{
    // Every queue of every family that can do graphics, compute or transfer has its queue object, in
    // the list of its family's kind.
    size_t expected[3] = {0, 0, 0};
    // The kind serves as an index, so the checks below rely on graphics, compute and transfer
    // being 0, 1 and 2. A family of four queues that can do graphics and compute adds 4 to the
    // first entry and nothing to the second.
    for (const VkQueueFamilyProperties& family : vk().queueFamilyProperties)
        if (auto kind = KavoVulkan::queueTypeOfFamily(family.queueFlags))
            expected[static_cast<int>(*kind)] += family.queueCount;
    EXPECT_EQ(vk().graphicsCommandQueues.size(), expected[0]);
    EXPECT_EQ(vk().computeCommandQueues.size(), expected[1]);
    EXPECT_EQ(vk().transferCommandQueues.size(), expected[2]);
    ASSERT_GE(expected[0], 1u);

    owned<kavo::command_queue> first = adopt<kavo::command_queue>(vk().getGraphicsCommandQueue(0));
    owned<kavo::command_queue> byDefault = adopt<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
    // Index 0, the default queue and the queue of the setup list must be the same object, not
    // merely equivalent ones.
    EXPECT_EQ(first, byDefault);
    EXPECT_EQ(first, vk().setupCommandList.commandQueue);
    const auto count = static_cast<uint32_t>(expected[0]);
    // The count is the first index past the end and must answer null. For a kind without queues
    // that is already index 0.
    EXPECT_EQ(vk().getGraphicsCommandQueue(count), nullptr);
    EXPECT_EQ(vk().getComputeCommandQueue(static_cast<uint32_t>(expected[1])), nullptr);
    EXPECT_EQ(vk().getTransferCommandQueue(static_cast<uint32_t>(expected[2])), nullptr);
}

TEST(VulkanDeviceTeardown, ReportsAfterTheDeviceObjectIsGoneStillArrive)
{
    validation_errors errors;
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    const kavo_buffer_description description{64, KAVO_HEAP_HOST, KAVO_VERTEX_BUFFER, KAVO_VERTEX_BUFFER,
                                              KAVO_MAP_WRITE_BIT, 0};
    owned<kavo::buffer> buffer = adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, nullptr));
    ASSERT_TRUE(buffer);
    std::shared_ptr<KavoVulkan::KVkDeviceSharedContext> context = device.device()->sharedContext;
    // The callback's user data is the shared context, which the buffer keeps alive with the callback.
    const VkDevice vkDevice = context->device;
    // Given up before the device closes, so that this local copy is not what keeps the context
    // alive afterwards.
    context.reset();
    device.close();

    // A call the layer refuses: the report reaches the callback, which must not look at the dead device.
    KavoPlatform::DebugOutputCapture output;
    // The handle was made up and never created by this device, so the layer reports it as an
    // unknown VkFence.
    vkDestroyFence(vkDevice, reinterpret_cast<VkFence>(uintptr_t{0xBAD0}), nullptr);
    EXPECT_GE(errors.count(), 1);
    EXPECT_NE(output.text().find("VkFence"), std::string::npos) << output.text();
    // The provoked error is cleared, so the final check counts only reports from releasing the
    // buffer and what it still holds.
    errors.reset();
    buffer.reset();
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

// --- Teardown --------------------------------------------------------------------------------------------

TEST(VulkanDeviceTeardown, ObjectsLeftAliveAtDeviceDestructionAreReported)
{
    validation_errors errors;
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // Without debug reports the layer's message could not arrive and the checks below would prove
    // nothing.
    ASSERT_TRUE(device.device()->sharedContext->debugReportEnabled);
    // A fence the test never destroys: the layer reports it when the logical device goes, which it can
    // only do while the callback is still registered.
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence leaked = VK_NULL_HANDLE;
    // Made with a plain Vulkan call, so no kavo object knows of the fence or could destroy it
    // during the close.
    ASSERT_EQ(vkCreateFence(device.device()->device, &fenceInfo, nullptr, &leaked), VK_SUCCESS);
    {
        // The capture starts after the opening, so the text found can only come from the close.
        KavoPlatform::DebugOutputCapture output;
        device.close();
        EXPECT_NE(output.text().find("VkFence"), std::string::npos) << output.text();
    }
    // At least one, since the number of reports for one leaked object is up to the layer.
    EXPECT_GE(errors.count(), 1);
}

// --- Messages --------------------------------------------------------------------------------------------

TEST(VulkanMessages, PrintMessageWritesThroughTheDebuggerOutputAndCutsLongText)
{
    KavoPlatform::DebugOutputCapture output;
    KavoVulkan::printMessage("%s: %d\n", "gpu", 3);
    EXPECT_EQ(output.text(), "gpu: 3\n");
    const std::string longText(3000, 'x');
    KavoVulkan::printMessage("%s", longText.c_str());
    // The capture keeps adding up: 7 characters from the first message, then 2047 of the 3000 that
    // were passed.
    EXPECT_EQ(output.text().size(), 7u + 2047u);
}

TEST(VulkanMessages, DebugReportFilters)
{
    constexpr VkDebugReportFlagsEXT performance = VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT;
    constexpr VkDebugReportFlagsEXT error = VK_DEBUG_REPORT_ERROR_BIT_EXT;
    // The message holds both the identifier and the words about the GENERAL layout. The last row
    // of the table has the identifier alone.
    const char* const layout = "UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout: image of GENERAL layout";
    struct report {
        VkDebugReportFlagsEXT flags;
        int32_t code;
        const char* message;
        bool vr;
        bool silenced;
    };
    // Codes 2 and 3 are silenced only as performance warnings, so an error with code 2 gets
    // through. The output-not-consumed identifier is matched anywhere in the text, but again only
    // for performance warnings. The layout message needs the VR flag and its full wording: without
    // either it is reported.
    const report reports[] = {
        {performance, 2, "any", false, true},
        {performance, 3, "any", false, true},
        {performance, 4, "any", false, false},
        {error, 2, "any", false, false},
        {performance, 0, "x UNASSIGNED-CoreValidation-Shader-OutputNotConsumed y", false, true},
        {VK_DEBUG_REPORT_WARNING_BIT_EXT, 0, "UNASSIGNED-CoreValidation-Shader-OutputNotConsumed", false, false},
        {performance, 0, layout, true, true},
        {performance, 0, layout, false, false},
        {performance, 0, "UNASSIGNED-CoreValidation-DrawState-InvalidImageLayout", true, false},
    };
    for (const report& r : reports)
        EXPECT_EQ(KavoVulkan::isSilencedDebugReport(r.flags, r.code, r.message, r.vr), r.silenced)
            << r.flags << " " << r.code << " " << r.message;

    KavoPlatform::DebugOutputCapture output;
    // VK_FALSE tells the layer to let the Vulkan call that caused the report go on. The user data
    // is null here, so the callback has to cope without a context.
    EXPECT_EQ(KavoVulkan::debugReportCallback(error, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 7, "Validation",
                                              "text", nullptr),
              VK_FALSE);
    EXPECT_EQ(KavoVulkan::debugReportCallback(performance, VK_DEBUG_REPORT_OBJECT_TYPE_UNKNOWN_EXT, 0, 0, 2,
                                              "Validation", "quiet", nullptr),
              VK_FALSE);
    // Only the first report is printed, as prefix, code and message. The second, a performance
    // warning with code 2, is silenced but still returns VK_FALSE.
    EXPECT_EQ(output.text(), "Validation: 7: text\n");
}

} // namespace
