// The implicit lists used from several threads at once: all of them submit to one queue.
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace KavoVulkanTest;

using VulkanImplicitListThreads = VulkanDeviceTest;

TEST_F(VulkanImplicitListThreads, SetupUploadAndReadbackRunTogether)
{
    constexpr int rounds = 300;
    constexpr uint32_t size = 4096;
    const kavo_buffer_description description{size, KAVO_HEAP_DEVICE_LOCAL, KAVO_STORAGE_BUFFER, KAVO_STORAGE_BUFFER,
                                              KAVO_MAP_DYNAMIC_STORAGE_BIT, 0};
    std::vector<unsigned char> initial(size);
    // The factor is odd, so 256 bytes in a row all differ before the pattern repeats. A readback
    // shifted by less than that would not match.
    for (uint32_t i = 0; i < size; ++i)
        initial[i] = static_cast<unsigned char>(i * 7);
    owned<kavo::buffer> uploaded = adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, nullptr));
    owned<kavo::buffer> readBack = adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, initial.data()));
    ASSERT_TRUE(uploaded && readBack);
    test_image image(vk(), 32, 32);

    // Shared by the three threads, hence atomic. They only count failures, and the main thread
    // checks the total.
    std::atomic<int> failures{0};
    std::thread setup([&] {
        for (int round = 0; round < rounds; ++round) {
            const kavo_error_code result = vk().withSetupCommandList([&](KavoVulkan::KVkSetupCommandList& list) {
                // The image has no earlier usage in round 0. Afterwards each round finds it as the
                // previous one left it, ready for sampling.
                return clearForSampling(list, image.get(), round == 0 ? 0 : KAVO_TEXTURE_USAGE_SAMPLED)
                           ? KAVO_SUCCESS
                           : KAVO_FAILED;
            });
            if (result != KAVO_SUCCESS)
                ++failures;
        }
    });
    std::thread upload([&] {
        std::vector<unsigned char> bytes(size);
        for (int round = 0; round < rounds; ++round) {
            bytes.assign(size, static_cast<unsigned char>(round));
            if (kavoUploadBufferData(uploaded.handle(), 0, size, bytes.data()) != KAVO_SUCCESS)
                ++failures;
        }
    });
    std::thread readback([&] {
        std::vector<unsigned char> bytes(size);
        // No thread writes to this buffer, so every round must read exactly the initial bytes,
        // whatever the uploads next to it do.
        for (int round = 0; round < rounds; ++round)
            if (kavoReadBufferData(readBack.handle(), 0, size, bytes.data()) != KAVO_SUCCESS || bytes != initial)
                ++failures;
    });
    // All threads must end before the checks, as they use locals of this function by reference.
    setup.join();
    upload.join();
    readback.join();
    EXPECT_EQ(failures.load(), 0);

    std::vector<unsigned char> last(size);
    ASSERT_EQ(kavoReadBufferData(uploaded.handle(), 0, size, last.data()), KAVO_SUCCESS);
    // The uploads come from one thread in order, so the last round wins: 299 cut to a byte is 43,
    // in all 4096 places.
    EXPECT_EQ(last, std::vector<unsigned char>(size, static_cast<unsigned char>(rounds - 1)));
}

} // namespace
