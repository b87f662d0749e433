// Compute dispatches through a command list, fences, and what happens when everything is released
// right after submission.
#include "opened_device.hpp"
#include "spirv_module.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using KavoGLTest::opened_device;


// Fills a storage buffer of 256 values on the GPU and checks the results, the memory barriers and
// the lifetimes around that work. compute_scene owns the whole compute setup, and its record
// method turns it into a closed command list that a test submits to the default queue. One test
// reads the results through a mapping made before the dispatch, one resets a recorded list and
// compares the barriers issued, and one drops its references while work may still be queued. A
// scene needs its device open, and a test checks ready() before it uses one.
constexpr uint32_t valueCount = 256;

// A compute pipeline that fills a storage buffer, and a buffer mapped persistently and coherently.
struct compute_scene {
    explicit compute_scene(kavo_device* device)
    {
        // A constructor cannot use the ASSERT macros, so the return codes here are not looked at.
        // A step that yields no object shows up later in ready().
        const std::vector<uint8_t> bytes = KavoGLTest::readModule(KAVO_GL_TEST_SPIRV_DIR, "fill.comp.spv");
        // adoptHandle takes over the reference the create call returned, so no release calls are
        // needed for these objects.
        shader = kavo::adoptHandle<kavo::shader>(kavoCreateShader(device, KAVO_COMPUTE_SHADER));
        kavoSetShaderSource(shader.handle(), KAVO_SHADER_LANGUAGE_SPIRV, bytes.data(), int32_t(bytes.size()));
        kavoCompileShader(shader.handle(), nullptr);

        auto builder = kavo::adoptHandle<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device));
        kavoBeginShaderSignatureBindingBank(builder.handle(), 0);
        // One storage buffer in bank 0. The resource binding made below for bank 0 has to match
        // this layout, with the buffer at element 0.
        kavoAddShaderSignatureBindingBankElement(builder.handle(), KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, 1);
        signature = kavo::adoptHandle<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));

        auto pipelineBuilder = kavo::adoptHandle<kavo::compute_pipeline_builder>(kavoCreateComputePipelineBuilder(device));
        kavoAttachComputeShader(pipelineBuilder.handle(), shader.handle());
        kavoSetComputePipelineShaderSignature(pipelineBuilder.handle(), signature.handle());
        pipeline = kavo::adoptHandle<kavo::pipeline_state>(kavoBuildComputePipelineState(pipelineBuilder.handle()));

        kavo_buffer_description description{};
        // 256 values of 4 bytes each give 1024 bytes, the same size as the zeros passed as initial
        // data.
        description.size = valueCount * 4;
        description.usage_modes = description.main_usage_mode = KAVO_STORAGE_BUFFER;
        // Persistent lets the buffer stay mapped while the GPU uses it, and coherent makes shader
        // writes visible through that mapping without an explicit flush. The first test depends on
        // both.
        description.mapping_flags = KAVO_MAP_READ_BIT | KAVO_MAP_PERSISTENT_BIT | KAVO_MAP_COHERENT_BIT;
        description.stride = 4;
        // The expected values 3 * i + 1 start at 1 and are never zero here, so an element the
        // shader did not write cannot pass by accident.
        std::vector<uint32_t> zeros(valueCount, 0);
        buffer = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device, &description, zeros.data()));
        resources = kavo::adoptHandle<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), 0));
        if (resources)
            kavoBindStorageBuffer(resources.handle(), 0, buffer.handle());
    }

    bool ready() const { return shader && signature && pipeline && buffer && resources; }

    // Returns a list that is already closed and ready to submit. It uses EXPECT because ASSERT
    // only works in functions returning void, so a failed call is reported and the list is still
    // returned.
    kavo::ref<kavo::command_list> record(kavo_device* device) const
    {
        auto list = kavo::adoptHandle<kavo::command_list>(kavoCreateCommandList(device, KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr));
        EXPECT_EQ(kavoUsePipelineState(list.handle(), pipeline.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoUseComputeShaderResources(list.handle(), resources.handle()), KAVO_SUCCESS);
        // 256 / 64 gives 4 groups. The whole buffer is filled only if each group covers 64 values,
        // so this divisor has to agree with the group size of the shader.
        EXPECT_EQ(kavoDispatchCompute(list.handle(), valueCount / 64, 1, 1), KAVO_SUCCESS);
        EXPECT_EQ(kavoCloseCommandList(list.handle()), KAVO_SUCCESS);
        return list;
    }

    kavo::ref<kavo::shader> shader;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::pipeline_state> pipeline;
    kavo::ref<kavo::buffer> buffer;
    kavo::ref<kavo::shader_resource_binding> resources;
};

TEST(GLCompute, ADispatchFenceAndPersistentMapping)
{
    opened_device opened;
    // Declared after the device holder, so it is destroyed first and its objects go while the
    // device is still open.
    compute_scene scene(opened.handle());
    ASSERT_TRUE(scene.ready());
    auto queue = kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(opened.handle()));
    auto fence = kavo::adoptHandle<kavo::fence>(kavoCreateFence(opened.handle()));

    // Mapped before the dispatch, and kept mapped across it.
    const auto* mapped = static_cast<const uint32_t*>(kavoMapBuffer(scene.buffer.handle(), KAVO_MAP_READ_BIT));
    ASSERT_NE(mapped, nullptr);
    auto list = scene.record(opened.handle());
    EXPECT_EQ(kavoAddCommandList(queue.handle(), list.handle()), KAVO_SUCCESS);
    // The fence is signalled on the same queue after the list, so the wait below ends only once
    // the dispatch is done. Reading the mapping earlier would race with the shader.
    EXPECT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    for (uint32_t i = 0; i < valueCount; ++i)
        ASSERT_EQ(mapped[i], 3 * i + 1) << i;
    EXPECT_EQ(kavoUnmapBuffer(scene.buffer.handle()), KAVO_SUCCESS);
}

TEST(GLCompute, EveryDispatchIsFollowedByABarrierForEveryLaterUse)
{
    KavoPlatform::TestSwitches switches;
    // Turned on before the device is opened and kept in scope for the whole test, so the barriers
    // are recorded from the start.
    switches.recordMemoryBarriers = true;
    KavoPlatform::ScopedTestSwitches recording(switches);
    kavo::ref<kavo::device> device = KavoGL::GLDevice::open();
    ASSERT_TRUE(device);
    compute_scene scene(device.handle());
    ASSERT_TRUE(scene.ready());
    // The indirect buffer holds the group counts {4, 1, 1}, the same work as the direct dispatch.
    const uint32_t groups[] = {valueCount / 64, 1, 1};
    kavo_buffer_description description{};
    description.size = sizeof groups;
    description.usage_modes = description.main_usage_mode = KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER;
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    auto indirect = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, groups));
    ASSERT_TRUE(indirect);

    auto list = scene.record(device.handle());
    // The list from record() already holds a dispatch but was never submitted. Resetting it drops
    // that dispatch, so of three recorded in total only the two below run. A third entry in the
    // barrier list would mean the reset had kept the old commands.
    ASSERT_EQ(kavoResetCommandList(list.handle(), nullptr, nullptr), KAVO_SUCCESS);
    EXPECT_EQ(kavoUsePipelineState(list.handle(), scene.pipeline.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoUseComputeShaderResources(list.handle(), scene.resources.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoDispatchCompute(list.handle(), valueCount / 64, 1, 1), KAVO_SUCCESS);
    EXPECT_EQ(kavoUseComputeDispatchIndirectBuffer(list.handle(), indirect.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoDispatchComputeIndirect(list.handle(), 0), KAVO_SUCCESS);
    // The application's own barriers stay unsupported on this backend.
    EXPECT_EQ(kavoMemoryBarrier(list.handle(), 0, 0, 0, 0), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoCloseCommandList(list.handle()), KAVO_SUCCESS);
    auto queue = kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
    EXPECT_EQ(kavoAddCommandList(queue.handle(), list.handle()), KAVO_SUCCESS);
    // The barriers are issued as the list executes, so the queue has to finish before the recorded
    // list is compared.
    EXPECT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
    // One entry for the direct dispatch and one for the indirect one, in that order, both with
    // every barrier bit set.
    EXPECT_EQ(KavoPlatform::testSwitches().memoryBarriersIssued,
              (std::vector<unsigned>{GL_ALL_BARRIER_BITS, GL_ALL_BARRIER_BITS}));
}

TEST(GLCompute, EverythingReleasedRightAfterSubmission)
{
    // The list, its pipeline, its buffer and the device are released at once: the queued work still
    // runs, releasing the device waits for it, the device then ends on this thread (its GL thread
    // joined), and the sanitizer build sees nothing leak.
    {
        kavo_platform* platform = KavoGLTest::openGLPlatform();
        kavo_device* device = kavoOpenDevice(platform, nullptr);
        ASSERT_NE(device, nullptr);
        // This queue is a raw handle with its own reference, so it is released by hand below,
        // before the device.
        kavo_command_queue* queue = kavoGetDefaultCommandQueue(device);
        {
            // The inner scope ends right after the last submission, which drops the pipeline, the
            // buffer and the other scene objects without waiting for the queue.
            compute_scene scene(device);
            ASSERT_TRUE(scene.ready());
            // The list returned by record() is a temporary that dies at the end of the statement,
            // so the test gives up its reference as soon as the list has been added.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(kavoAddCommandList(queue, scene.record(device).handle()), KAVO_SUCCESS);
        }
        EXPECT_EQ(kavoReleaseCommandQueue(queue), KAVO_SUCCESS);
        // retainFrom adds a strong reference only for the length of this statement. Afterwards the
        // watcher observes the device without keeping it alive, so the release below can be the
        // last one.
        kavo::weak_reference<kavo::device> watcher(kavo::ref<kavo::device>::retainFrom(device));
        EXPECT_EQ(kavoReleaseDevice(device), KAVO_SUCCESS);
        EXPECT_FALSE(watcher.lock()) << "the device outlived its last release";
    }
}

} // namespace
