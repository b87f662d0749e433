// Vulkan buffers: creation, the mapped and the staged transfers, mapping counts, flushes, and buffers
// that outlive their device.
#include "buffer.hpp"
#include "vulkan_device.hpp"
#include "vulkan_memory/vulkan_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkBuffer;

// Typed as 64 bits so that products such as 20 * MiB compare with the staging capacities without a
// conversion.
constexpr uint64_t MiB = 1024 * 1024;

// The one usage fills both usage fields, so these buffers have no usage besides their main one.
kavo_buffer_description describe(uint32_t size, kavo_heap_type heap, kavo_mapping_flags flags,
                                 kavo_buffer_usage_mask usage = KAVO_VERTEX_BUFFER)
{
    return {size, heap, usage, usage, flags, 0};
}

// Makes data in which a misplaced byte or block shows. The factor 131 is odd, so 256 bytes in a
// row are all different, and i >> 12 shifts each 4096-byte block by one, since the blocks would
// otherwise be identical. With seed 1, byte 0 is 7, byte 1 is 138 and byte 4096 is 8. The pattern
// repeats after 1 MiB.
std::vector<unsigned char> pattern(size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 12)) & 0xFF);
    return bytes;
}

class VulkanBuffer : public VulkanDeviceTest {
protected:
    // An empty result means the creation was refused, so tests can check for success and refusal
    // alike. Without data the buffer's contents are not set.
    owned<kavo::buffer> create(const kavo_buffer_description& description, const void* data = nullptr)
    {
        return adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, data));
    }
    // The capacity stays 0 until a staged upload has obtained its memory, which makes it a sign of
    // whether staging was used. Readback keeps a separate capacity.
    uint64_t uploadCapacity() const { return vk().uploadCommandList.stagingCapacity; }
    uint64_t readbackCapacity() const { return vk().readbackCommandList.stagingCapacity; }
};

TEST_F(VulkanBuffer, EachHeapAndFlagsTakeTheirPath)
{
    constexpr kavo_mapping_flags R = KAVO_MAP_READ_BIT, W = KAVO_MAP_WRITE_BIT, D = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    constexpr kavo_error_code staged = KAVO_ALLOCATION_FAILED; // the answer while staging memory is refused
    // One buffer configuration with the flags its description should report and the answers to an
    // upload and a read while staging memory is refused.
    struct row {
        kavo_heap_type heap;
        kavo_mapping_flags flags;
        kavo_mapping_flags reported;
        kavo_error_code upload; // with staging refused
        kavo_error_code read;
    };
    // The dynamic flag adds the access that the heap offers: write for host-to-device, read for
    // device-to-host, both for host, none for device-local and custom. A direction that is not
    // mapped then goes through staging. Without the dynamic flag nothing is added, and a direction
    // missing from the flags answers KAVO_NOT_SUPPORTED.
    const row rows[] = {
        {KAVO_HEAP_DEVICE_LOCAL, D, D, staged, staged},
        {KAVO_HEAP_HOST_TO_DEVICE, D, D | W, KAVO_SUCCESS, staged},
        {KAVO_HEAP_DEVICE_TO_HOST, D, D | R, staged, KAVO_SUCCESS},
        {KAVO_HEAP_HOST, D, D | R | W, KAVO_SUCCESS, KAVO_SUCCESS},
        {KAVO_HEAP_CUSTOM, D, D, staged, staged},
        {KAVO_HEAP_DEVICE_LOCAL, 0, 0, KAVO_NOT_SUPPORTED, KAVO_NOT_SUPPORTED},
        {KAVO_HEAP_HOST_TO_DEVICE, W, W, KAVO_SUCCESS, KAVO_NOT_SUPPORTED},
        {KAVO_HEAP_DEVICE_TO_HOST, R, R, KAVO_NOT_SUPPORTED, KAVO_SUCCESS},
        {KAVO_HEAP_HOST, R | W | KAVO_MAP_PERSISTENT_BIT | KAVO_MAP_COHERENT_BIT,
         R | W | KAVO_MAP_PERSISTENT_BIT | KAVO_MAP_COHERENT_BIT, KAVO_SUCCESS, KAVO_SUCCESS},
    };
    std::vector<owned<kavo::buffer>> buffers;
    // The buffers are created before the refusal is switched on, so that it affects the transfers
    // and not the creation.
    for (const row& r : rows) {
        buffers.push_back(create(describe(4096, r.heap, r.flags)));
        ASSERT_TRUE(buffers.back()) << r.heap << " " << r.flags;
    }
    const std::vector<unsigned char> data = pattern(4096, 1);

    // With staging memory refused, the staged transfers answer KAVO_ALLOCATION_FAILED and the mapped ones
    // succeed: that tells the paths apart.
    {
        KavoPlatform::VulkanMemoryTestSwitches refuse;
        // The number is a budget of refusals. Nine rows with two transfers each need at most 18,
        // so it cannot run out within the loop.
        refuse.failingAllocations = 1000;
        refuse.failingUsages = {VMA_MEMORY_USAGE_CPU_TO_GPU, VMA_MEMORY_USAGE_GPU_TO_CPU};
        // The refusal ends with this block, which the transfers further down depend on.
        KavoPlatform::ScopedVulkanMemoryTestSwitches refused(refuse);
        for (size_t i = 0; i < std::size(rows); ++i) {
            const row& r = rows[i];
            SCOPED_TRACE(testing::Message() << "heap " << r.heap << " flags " << r.flags);
            kavo_buffer_description reported{};
            ASSERT_EQ(kavoGetBufferDescription(buffers[i].handle(), &reported), KAVO_SUCCESS);
            EXPECT_EQ(reported.mapping_flags, r.reported);
            EXPECT_EQ(kavoUploadBufferData(buffers[i].handle(), 0, 4096, data.data()), r.upload);
            std::vector<unsigned char> back(4096);
            EXPECT_EQ(kavoReadBufferData(buffers[i].handle(), 0, 4096, back.data()), r.read);
        }
    }
    // The refused allocations must leave no capacity behind, or a later transfer would count on
    // memory that does not exist.
    EXPECT_EQ(uploadCapacity(), 0u);
    EXPECT_EQ(readbackCapacity(), 0u);

    // Both paths carry the bytes.
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        // A round trip needs both directions, which leaves six of the nine rows.
        if (r.upload == KAVO_NOT_SUPPORTED || r.read == KAVO_NOT_SUPPORTED)
            continue;
        SCOPED_TRACE(testing::Message() << "heap " << r.heap << " flags " << r.flags);
        // The seeds run from 2 to 10, one per row, and differ from the seed 1 used above, so bytes
        // left by an earlier upload cannot pass for this one.
        const std::vector<unsigned char> sent = pattern(4096, static_cast<unsigned>(i + 2));
        ASSERT_EQ(kavoUploadBufferData(buffers[i].handle(), 0, 4096, sent.data()), KAVO_SUCCESS);
        std::vector<unsigned char> back(4096);
        ASSERT_EQ(kavoReadBufferData(buffers[i].handle(), 0, 4096, back.data()), KAVO_SUCCESS);
        EXPECT_EQ(back, sent);
    }
}

TEST_F(VulkanBuffer, UniformBufferChecksAgainstItsDescribedSize)
{
    // The described size is 100 bytes, but the allocation behind a uniform buffer is at least 256,
    // as the check on info.size shows. The two sizes must not be mixed up in range checks.
    owned<kavo::buffer> buffer =
        create(describe(100, KAVO_HEAP_HOST, KAVO_MAP_DYNAMIC_STORAGE_BIT, KAVO_UNIFORM_BUFFER));
    ASSERT_TRUE(buffer);
    VmaAllocationInfo info{};
    vmaGetAllocationInfo(vk().sharedContext->memoryAllocator, buffer.as<KVkBuffer>()->allocation, &info);
    EXPECT_GE(info.size, 256u);
    const unsigned char bytes[16] = {1, 2, 3, 4};
    // 96 + 16 = 112 would fit the allocation but lies past the described 100 bytes, so it is
    // refused. The next call ends exactly at 96 + 4 = 100 and is accepted.
    EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 96, 16, bytes), KAVO_FAILED);
    EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 96, 4, bytes), KAVO_SUCCESS);
    kavo_buffer_description reported{};
    ASSERT_EQ(kavoGetBufferDescription(buffer.handle(), &reported), KAVO_SUCCESS);
    EXPECT_EQ(reported.size, 100u);
}

TEST_F(VulkanBuffer, BadArguments)
{
    EXPECT_EQ(kavoCreateBuffer(device.handle(), nullptr, nullptr), nullptr);
    const kavo_buffer_description empty = describe(0, KAVO_HEAP_HOST, KAVO_MAP_DYNAMIC_STORAGE_BIT);
    EXPECT_EQ(kavoCreateBuffer(device.handle(), &empty, nullptr), nullptr);

    // The argument checks must give the same answers on both transfer paths, so each one is run on
    // a host and on a device-local buffer.
    for (kavo_heap_type heap : {KAVO_HEAP_HOST, KAVO_HEAP_DEVICE_LOCAL}) { // mapped and staged
        SCOPED_TRACE(heap);
        owned<kavo::buffer> buffer = create(describe(64, heap, KAVO_MAP_DYNAMIC_STORAGE_BIT));
        ASSERT_TRUE(buffer);
        unsigned char bytes[64] = {};
        // In 32 bits, 0xFFFFFFFF + 2 wraps to 1, which would look like a range inside the 64
        // bytes. The check has to hold without that wrap.
        EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 0xFFFFFFFFu, 2, bytes), KAVO_FAILED);
        EXPECT_EQ(kavoReadBufferData(buffer.handle(), 60, 8, bytes), KAVO_FAILED);
        EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 0, 8, nullptr), KAVO_NULL_ARGUMENT);
        EXPECT_EQ(kavoReadBufferData(buffer.handle(), 0, 8, nullptr), KAVO_NULL_ARGUMENT);
        // A transfer of 0 bytes succeeds even with a null pointer, so the size is considered
        // before the pointer.
        EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 0, 0, nullptr), KAVO_SUCCESS);
        // The offset may equal the size as long as nothing is transferred: 64 + 0 is still within
        // 64.
        EXPECT_EQ(kavoReadBufferData(buffer.handle(), 64, 0, nullptr), KAVO_SUCCESS);
        EXPECT_EQ(kavoGetBufferDescription(buffer.handle(), nullptr), KAVO_NULL_ARGUMENT);
    }
}

TEST_F(VulkanBuffer, StagingGrowsToThePowerOfTwoAboveTheLargestTransfer)
{
    // At 20 MiB the buffer is larger than the smallest staging size and is not a power of two, so
    // both the floor and the rounding can be observed.
    owned<kavo::buffer> buffer = create(describe(20 * MiB, KAVO_HEAP_DEVICE_LOCAL, KAVO_MAP_DYNAMIC_STORAGE_BIT));
    ASSERT_TRUE(buffer);
    const std::vector<unsigned char> small = pattern(1024, 3);
    ASSERT_EQ(kavoUploadBufferData(buffer.handle(), 0, 1024, small.data()), KAVO_SUCCESS);
    // Staging starts at 16 MiB however small the transfer is; 1024 bytes alone would round to
    // 1024.
    EXPECT_EQ(uploadCapacity(), 16 * MiB);

    const std::vector<unsigned char> large = pattern(20 * MiB, 4);
    ASSERT_EQ(kavoUploadBufferData(buffer.handle(), 0, 20 * MiB, large.data()), KAVO_SUCCESS);
    EXPECT_EQ(uploadCapacity(), 32 * MiB);
    ASSERT_EQ(kavoUploadBufferData(buffer.handle(), 4096, 1024, small.data()), KAVO_SUCCESS);
    // A smaller transfer keeps the larger staging memory. Growing has no counterpart that shrinks.
    EXPECT_EQ(uploadCapacity(), 32 * MiB);

    std::vector<unsigned char> back(20 * MiB);
    ASSERT_EQ(kavoReadBufferData(buffer.handle(), 0, 20 * MiB, back.data()), KAVO_SUCCESS);
    // The readback staging had not been used before, so it goes straight from 0 to 32 MiB.
    EXPECT_EQ(readbackCapacity(), 32 * MiB);
    std::vector<unsigned char> expected = large;
    // The last small upload overwrote 1024 bytes at offset 4096, so the expected contents are the
    // large pattern with that piece replaced. This also shows that reusing the grown staging
    // memory leaves the bytes around the target alone.
    std::copy(small.begin(), small.end(), expected.begin() + 4096);
    EXPECT_TRUE(back == expected);
}

TEST(VulkanStaging, NextPowerOfTwoInSixtyFourBits)
{
    // A power of two maps to itself and 0 maps to 1. Values just above 2^31 need a result of 2^32,
    // which does not fit in 32 bits. Above 2^63 the next power does not fit in 64 bits either, and
    // the result is 0.
    const std::pair<uint64_t, uint64_t> values[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 4}, {1024, 1024}, {20 * MiB, 32 * MiB},
        {0x80000000u, 0x80000000u}, {0x80000001u, 0x100000000u}, {0xFFFFFFFFu, 0x100000000u},
        {(uint64_t{1} << 63) - 5, uint64_t{1} << 63}, {(uint64_t{1} << 63) + 1, 0},
    };
    for (auto [n, power] : values)
        EXPECT_EQ(KavoVulkan::nextPowerOfTwo(n), power) << n;
}

TEST_F(VulkanBuffer, InitialData)
{
    const std::vector<unsigned char> data = pattern(512, 5);
    struct row {
        kavo_heap_type heap;
        kavo_mapping_flags flags;
        kavo_error_code laterUpload;
    };
    // The middle row shows that mapping flags limit the calls after creation and not the initial
    // data: the buffer takes its first contents but refuses a later upload.
    const row rows[] = {
        {KAVO_HEAP_DEVICE_LOCAL, KAVO_MAP_DYNAMIC_STORAGE_BIT, KAVO_SUCCESS}, // staged, dynamic
        {KAVO_HEAP_DEVICE_TO_HOST, KAVO_MAP_READ_BIT, KAVO_NOT_SUPPORTED},    // staged once, read mapped
        {KAVO_HEAP_HOST, KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT, KAVO_SUCCESS}, // mapped
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "heap " << r.heap << " flags " << r.flags);
        owned<kavo::buffer> buffer = create(describe(512, r.heap, r.flags), data.data());
        ASSERT_TRUE(buffer);
        kavo_buffer_description reported{};
        ASSERT_EQ(kavoGetBufferDescription(buffer.handle(), &reported), KAVO_SUCCESS);
        // Passing initial data must not add write access to the reported flags, even where the
        // contents had to be staged.
        EXPECT_EQ(reported.mapping_flags, r.flags);
        std::vector<unsigned char> back(512);
        ASSERT_EQ(kavoReadBufferData(buffer.handle(), 0, 512, back.data()), KAVO_SUCCESS);
        EXPECT_EQ(back, data);
        EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 0, 16, data.data()), r.laterUpload);
    }
}

TEST_F(VulkanBuffer, InitialDataThatCannotBeUploadedMeansNoBuffer)
{
    const std::vector<unsigned char> data = pattern(256, 6);
    KavoPlatform::VulkanMemoryTestSwitches refuse;
    // A single refusal, limited to the memory type used for upload staging, so the buffer's own
    // memory is still granted and the failure falls on the transfer of the initial data.
    refuse.failingAllocations = 1;
    refuse.failingUsages = {VMA_MEMORY_USAGE_CPU_TO_GPU};
    KavoPlatform::ScopedVulkanMemoryTestSwitches refused(refuse);
    // No mapping flags are set, so later uploads are ruled out and the initial data is the one way
    // to fill this buffer through a transfer.
    const kavo_buffer_description description = describe(256, KAVO_HEAP_DEVICE_LOCAL, 0);
    // The caller gets null rather than a buffer whose contents were never written.
    EXPECT_EQ(kavoCreateBuffer(device.handle(), &description, data.data()), nullptr);
    // The staging memory comes the next time.
    EXPECT_TRUE(create(description, data.data()));
}

TEST_F(VulkanBuffer, MapsAreCounted)
{
    owned<kavo::buffer> buffer = create(describe(256, KAVO_HEAP_HOST, KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT));
    ASSERT_TRUE(buffer);
    void* first = kavoMapBuffer(buffer.handle(), KAVO_MAP_WRITE_BIT);
    ASSERT_NE(first, nullptr);
    // A nested map returns the same address whatever access it asks for, and raises the count to
    // 2.
    EXPECT_EQ(kavoMapBuffer(buffer.handle(), KAVO_MAP_READ_BIT), first);
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);
    // The count is already 0 here. The call must be refused without decrementing, since an
    // unsigned count would wrap to its largest value.
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_INVALID_STATE);
    EXPECT_EQ(buffer.as<KVkBuffer>()->mapCount, 0u);
    // The count did not wrap: one map, one unmap.
    ASSERT_NE(kavoMapBuffer(buffer.handle(), KAVO_MAP_WRITE_BIT), nullptr);
    EXPECT_EQ(buffer.as<KVkBuffer>()->mapCount, 1u);
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);
}

TEST_F(VulkanBuffer, ReleasingAMappedBufferUnmapsItFirst)
{
    // The counter is not tied to one buffer and earlier tests may have raised it, so the test
    // compares it with its starting value and not with 0.
    const uint32_t before = KavoPlatform::allocationsDestroyedWhileMapped();
    owned<kavo::buffer> buffer = create(describe(256, KAVO_HEAP_DEVICE_LOCAL, 0));
    ASSERT_TRUE(buffer);
    // Mapped twice and not unmapped by the test, so the release begins with an open count of 2 and
    // has to undo it before the memory is destroyed.
    ASSERT_NE(kavoMapBuffer(buffer.handle(), KAVO_MAP_WRITE_BIT), nullptr);
    ASSERT_NE(kavoMapBuffer(buffer.handle(), KAVO_MAP_WRITE_BIT), nullptr);
    buffer.reset();
    EXPECT_EQ(KavoPlatform::allocationsDestroyedWhileMapped(), before);
}

TEST_F(VulkanBuffer, StagingFailureLeavesMemoryUntouchedAndTheNextTransferWorks)
{
    owned<kavo::buffer> buffer = create(describe(4096, KAVO_HEAP_DEVICE_LOCAL, KAVO_MAP_DYNAMIC_STORAGE_BIT));
    ASSERT_TRUE(buffer);
    const std::vector<unsigned char> data = pattern(4096, 7);
    // Filled with a known byte so that a failed read which still wrote to the caller's memory
    // would be seen.
    std::vector<unsigned char> guard(4096, 0xCD);
    {
        KavoPlatform::VulkanMemoryTestSwitches refuse;
        // Two refusals, one for the upload's staging memory and one for the readback's, as each
        // transfer below tries its own allocation.
        refuse.failingAllocations = 2;
        refuse.failingUsages = {VMA_MEMORY_USAGE_CPU_TO_GPU, VMA_MEMORY_USAGE_GPU_TO_CPU};
        KavoPlatform::ScopedVulkanMemoryTestSwitches refused(refuse);
        EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 0, 4096, data.data()), KAVO_ALLOCATION_FAILED);
        EXPECT_EQ(kavoReadBufferData(buffer.handle(), 0, 4096, guard.data()), KAVO_ALLOCATION_FAILED);
    }
    EXPECT_EQ(guard, std::vector<unsigned char>(4096, 0xCD));
    EXPECT_EQ(uploadCapacity(), 0u);
    EXPECT_EQ(readbackCapacity(), 0u);

    // The refusal has ended with its block. The same buffer must now work, so the failed attempts
    // may not leave the command lists in an unusable state.
    ASSERT_EQ(kavoUploadBufferData(buffer.handle(), 0, 4096, data.data()), KAVO_SUCCESS);
    ASSERT_EQ(kavoReadBufferData(buffer.handle(), 0, 4096, guard.data()), KAVO_SUCCESS);
    EXPECT_EQ(guard, data);
    EXPECT_EQ(uploadCapacity(), 16 * MiB);
}

TEST_F(VulkanBuffer, TransfersThroughTheMapFlushAndInvalidateWholeAtoms)
{
    const uint64_t atom = vk().deviceProperties.limits.nonCoherentAtomSize;
    // The transfers start 4 bytes past an atom boundary. With an atom of 1 every offset would be
    // aligned and there would be no rounding to see.
    ASSERT_GT(atom, 1u);
    KavoPlatform::VulkanMemoryTestSwitches nonCoherent;
    nonCoherent.nonCoherentMemory = true;
    // Switched on before the buffer is created, because its memory is chosen at creation.
    KavoPlatform::ScopedVulkanMemoryTestSwitches switched(nonCoherent);

    owned<kavo::buffer> buffer =
        create(describe(1024, KAVO_HEAP_HOST_TO_DEVICE, KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT));
    ASSERT_TRUE(buffer);
    const std::vector<unsigned char> data = pattern(16, 8);
    // The range has to be widened to whole atoms, as Vulkan requires for non-coherent memory. With
    // an atom of 64, bytes 68 to 83 become offset 64 and size 64.
    ASSERT_EQ(kavoUploadBufferData(buffer.handle(), static_cast<uint32_t>(atom + 4), 16, data.data()), KAVO_SUCCESS);
    std::vector<unsigned char> back(16);
    ASSERT_EQ(kavoReadBufferData(buffer.handle(), static_cast<uint32_t>(atom + 4), 16, back.data()), KAVO_SUCCESS);
    EXPECT_EQ(back, data);
    ASSERT_NE(kavoMapBuffer(buffer.handle(), KAVO_MAP_WRITE_BIT), nullptr);
    EXPECT_EQ(kavoFlushWholeBuffer(buffer.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoInvalidateWholeBuffer(buffer.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);

    const std::vector<KavoPlatform::RecordedMemoryRange> ranges = KavoPlatform::recordedMemoryRanges();
    // The four entries follow the order of the calls: flush after the upload, invalidate for the
    // read, then the whole-buffer flush and invalidate. Mapping and unmapping record nothing of
    // their own.
    ASSERT_EQ(ranges.size(), 4u);
    EXPECT_TRUE(ranges[0].flush);
    EXPECT_EQ(ranges[0].range, (KavoPlatform::MemoryRange{atom, atom}));
    EXPECT_FALSE(ranges[1].flush);
    EXPECT_EQ(ranges[1].range, (KavoPlatform::MemoryRange{atom, atom}));
    EXPECT_TRUE(ranges[2].flush);
    EXPECT_EQ(ranges[2].range.offset, 0u);
    // A lower bound is used because rounding up to whole atoms may take the range past the 1024
    // bytes of the buffer.
    EXPECT_GE(ranges[2].range.size, 1024u);
    EXPECT_FALSE(ranges[3].flush);

    // Host-coherent memory cannot be had while the switch is on.
    EXPECT_FALSE(create(describe(64, KAVO_HEAP_HOST_TO_DEVICE, KAVO_MAP_WRITE_BIT | KAVO_MAP_COHERENT_BIT)));
}

TEST(VulkanBufferLifetime, ABufferOutlivesItsDevice)
{
    // Declared first and so destroyed last: it collects validation messages while the device and
    // both buffers are being released.
    validation_errors errors;
    // The two references are declared outside the inner block, so they are still held when the
    // device at its start goes out of scope.
    owned<kavo::buffer> mapped;
    owned<kavo::buffer> staged;
    const std::vector<unsigned char> data = pattern(1024, 9);
    {
        opened_device device;
        ASSERT_NE(device.handle(), nullptr);
        // Read and write flags on the host heap give a buffer whose transfers use the mapping,
        // while the device-local dynamic one needs staging in both directions.
        const kavo_buffer_description host = describe(1024, KAVO_HEAP_HOST, KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT);
        const kavo_buffer_description local = describe(1024, KAVO_HEAP_DEVICE_LOCAL, KAVO_MAP_DYNAMIC_STORAGE_BIT);
        mapped = adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &host, data.data()));
        staged = adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &local, data.data()));
        ASSERT_TRUE(mapped && staged);
    }
    // The mapping needs only the memory, which the buffer keeps; staging needs the device.
    std::vector<unsigned char> back(1024, 0xCD);
    EXPECT_EQ(kavoReadBufferData(mapped.handle(), 0, 1024, back.data()), KAVO_SUCCESS);
    EXPECT_EQ(back, data);
    std::vector<unsigned char> guard(1024, 0xCD);
    // With the device gone the staged calls answer KAVO_INVALID_STATE, and the read leaves the
    // caller's memory as it was.
    EXPECT_EQ(kavoReadBufferData(staged.handle(), 0, 1024, guard.data()), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoUploadBufferData(staged.handle(), 0, 1024, data.data()), KAVO_INVALID_STATE);
    EXPECT_EQ(guard, std::vector<unsigned char>(1024, 0xCD));
    EXPECT_EQ(kavoFlushWholeBuffer(mapped.handle()), KAVO_SUCCESS);
    // Released by hand before the count is read. Left to the end of the scope, the buffers would
    // go after the check and their validation messages would be missed.
    mapped.reset();
    staged.reset();
    EXPECT_EQ(errors.count(), 0) << errors.messages();
}

} // namespace
