// Buffers on the real driver: storage and map flags as GL reports them, data round trips, mapping
// rules, and what a buffer refuses before GL sees it.
#include "buffer.hpp"
#include "device.hpp"
#include "opened_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using KavoGL::GLBuffer;
using KavoGL::GLDevice;
using KavoGLTest::opened_device;

// Queries the backend does not load; the tests take them from the driver on the GL thread.
template <typename F> F glFunction(const char* name) { return reinterpret_cast<F>(KavoPlatform::wglGetProcAddress(name)); }

// usage_modes always carries the copy-source bit beside the main usage, while main_usage_mode
// holds the main usage alone. A case with main usage 0 therefore still has a non-zero usage mask.
kavo_buffer_description describe(uint32_t size, kavo_buffer_usage_mask mainUsage, kavo_mapping_flags mapping)
{
    kavo_buffer_description description{};
    description.size = size;
    description.heap_type = KAVO_HEAP_HOST_TO_DEVICE;
    description.usage_modes = mainUsage | KAVO_COPY_SOURCE_BUFFER;
    description.main_usage_mode = mainUsage;
    description.mapping_flags = mapping;
    description.stride = 16;
    return description;
}

// Through the C interface, as an application creates it; the reference owns the returned count.
kavo::ref<kavo::buffer> createBuffer(kavo_device* device, const kavo_buffer_description& description,
                                     const void* initialData = nullptr)
{
    return kavo::ref<kavo::buffer>(kavo::recordOf(kavoCreateBuffer(device, &description, initialData)));
}

// Asks GL for one integer parameter of the buffer. The query works on whatever is bound to the
// target, so the buffer is bound first, on the GL thread, and stays bound afterwards. The call
// blocks, which is why the lambda may write to a local by reference. If it never runs, the result
// stays -1, a value none of the tests expects.
GLint bufferParameter(GLDevice* device, const kavo::ref<kavo::buffer>& buffer, GLenum name)
{
    GLint value = -1;
    EXPECT_TRUE(device->onMainContextBlocking([&] {
        auto getBufferParameteriv = glFunction<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv");
        const GLBuffer* glBuffer = buffer.as<GLBuffer>();
        glBuffer->bind();
        getBufferParameteriv(glBuffer->target, name, &value);
    }));
    return value;
}

// Byte i is seed + 7 * i modulo 256. As 7 is odd, the values repeat only after 256 bytes, so data
// that lands at a wrong offset does not match. With seed 3 the bytes run 3, 10, 17 and so on; byte
// 36 is 255 and byte 37 wraps to 6.
std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Reads the buffer back through the C interface. The 0xEE filling shows up in the caller's
// comparison if a read reports success without writing anything.
std::vector<uint8_t> contents(const kavo::ref<kavo::buffer>& buffer, uint32_t size)
{
    std::vector<uint8_t> bytes(size, 0xEE);
    EXPECT_EQ(kavoReadBufferData(buffer.handle(), 0, size, bytes.data()), KAVO_SUCCESS);
    return bytes;
}

constexpr kavo_mapping_flags R = KAVO_MAP_READ_BIT;
constexpr kavo_mapping_flags W = KAVO_MAP_WRITE_BIT;
constexpr kavo_mapping_flags P = KAVO_MAP_PERSISTENT_BIT;
constexpr kavo_mapping_flags C = KAVO_MAP_COHERENT_BIT;
constexpr kavo_mapping_flags D = KAVO_MAP_DYNAMIC_STORAGE_BIT;

// Creates one buffer per flag combination and compares three views of it: the map flags the object
// keeps, the storage flags GL reports, and the access flags GL reports once the buffer is mapped.
TEST(GLBuffer, MappingFlagsGiveStorageAndMapFlags)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    // storage is what GL gets at creation. mapFlags holds just the extra bits that a later mapping
    // adds, so read and write never appear in it: they come from the access given to the map call.
    struct flags_case {
        kavo_mapping_flags mapping;
        GLbitfield storage;
        GLbitfield mapFlags;
        kavo_mapping_flags access;   // mapped with this access, or 0
    };
    // A persistent buffer without coherence gets the explicit-flush bit, since its writes have to
    // be flushed by hand. With coherence the coherent bit takes its place. Without persistence
    // there are no extra bits.
    const flags_case cases[] = {
        {0, 0, 0, 0},
        {R, GL_MAP_READ_BIT, 0, R},
        {W | D, GL_MAP_WRITE_BIT | GL_DYNAMIC_STORAGE_BIT, 0, W},
        {R | W, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT, 0, R | W},
        {W | P | C, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT,
         GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT, W},
        {W | P, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT, GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT, W},
        // Read-only persistent mappings without coherence: GL takes the flush bit only with writes.
        {R | P, GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT, GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT, R},
        {R | W | P, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT,
         GL_MAP_PERSISTENT_BIT | GL_MAP_FLUSH_EXPLICIT_BIT, R},
        {R | W | P | C | D, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT |
         GL_DYNAMIC_STORAGE_BIT, GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT, R},
        {R | 0x20 | 0x400, GL_MAP_READ_BIT, 0, R},   // unknown bits are dropped
    };
    for (const flags_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mapping flags 0x" << std::hex << c.mapping);
        const kavo_buffer_description description = describe(96, KAVO_UNIFORM_BUFFER, c.mapping);
        kavo::ref<kavo::buffer> buffer = createBuffer(opened.handle(), description);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer.as<GLBuffer>()->mapFlags, c.mapFlags);
        // Immutable storage comes from glBufferStorage, so this test needs a driver that offers
        // it. DriverWithoutImmutableStorage covers the other path.
        EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_IMMUTABLE_STORAGE), GL_TRUE);
        EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_SIZE), 96);
        EXPECT_EQ(static_cast<GLbitfield>(bufferParameter(opened.device(), buffer, GL_BUFFER_STORAGE_FLAGS)), c.storage);

        kavo_buffer_description back{};
        EXPECT_EQ(kavoGetBufferDescription(buffer.handle(), &back), KAVO_SUCCESS);
        // The description comes back as it was given, unknown mapping bits included. For the last
        // case 0x20 and 0x400 are missing from the GL flags but still present here.
        EXPECT_EQ(std::memcmp(&back, &description, sizeof back), 0);

        // Storage made with neither read nor write cannot be mapped, so the first case ends here.
        if (c.access == 0)
            continue;
        ASSERT_NE(kavoMapBuffer(buffer.handle(), c.access), nullptr);
        // Persistent buffers map the whole range with their map flags added; others through glMapBuffer.
        const GLbitfield accessBits = GLBuffer::storageFlagsOf(c.access);
        const GLbitfield flushBit = (c.access & W) ? 0 : GL_MAP_FLUSH_EXPLICIT_BIT;
        // For storage R | W | P mapped with R, the access gives the read bit and mapFlags adds
        // persistent and explicit flush; the flush bit is then masked out, leaving read and
        // persistent. For W | P mapped with W the flush bit stays.
        EXPECT_EQ(static_cast<GLbitfield>(bufferParameter(opened.device(), buffer, GL_BUFFER_ACCESS_FLAGS)),
                  (accessBits | c.mapFlags) & ~flushBit);
        EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_MAP_LENGTH), 96);
        // Flushing has to succeed for each mapped case, including read-only and coherent ones. GL
        // raises an error when a range is flushed whose mapping lacks the explicit-flush bit, so
        // the backend may not pass such a flush on blindly.
        EXPECT_EQ(kavoFlushWholeBuffer(buffer.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);
        EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_MAPPED), GL_FALSE);
    }
}

// A refused creation answers a null handle. The checks do not stop at the first failure, so one
// run shows each case that goes wrong.
TEST(GLBuffer, CreationGLCannotHonourGivesNoBuffer)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    struct refused_case {
        const char* name;
        kavo_buffer_description description;
    };
    // The first three cases break rules of glBufferStorage: the size must be above 0, coherent
    // needs persistent, and persistent needs read or write. The others concern the main usage,
    // which must be exactly one bit that has a binding target in this backend; copy and texel
    // usages do not count, though they may appear in usage_modes.
    const refused_case cases[] = {
        {"size 0", describe(0, KAVO_VERTEX_BUFFER, D)},
        {"coherent without persistent", describe(64, KAVO_UNIFORM_BUFFER, W | C)},
        {"persistent without access", describe(64, KAVO_UNIFORM_BUFFER, P | C | D)},
        {"no main usage", describe(64, 0, D)},
        {"copy source", describe(64, KAVO_COPY_SOURCE_BUFFER, D)},
        {"copy destination", describe(64, KAVO_COPY_DESTINATION_BUFFER, D)},
        {"uniform texel", describe(64, KAVO_UNIFORM_TEXEL_BUFFER, D)},
        {"storage texel", describe(64, KAVO_STORAGE_TEXEL_BUFFER, D)},
        {"two main usages", describe(64, KAVO_VERTEX_BUFFER | KAVO_INDEX_BUFFER, D)},
        {"unknown usage bit", describe(64, 0x800, D)},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kavoCreateBuffer(opened.handle(), &c.description, nullptr), nullptr);
    }
    EXPECT_EQ(kavoCreateBuffer(opened.handle(), nullptr, nullptr), nullptr);
    EXPECT_FALSE(GLBuffer::create(opened.reference(), nullptr, nullptr));
    // The description is valid here, so the missing device is the sole reason for the refusal.
    const kavo_buffer_description fine = describe(64, KAVO_VERTEX_BUFFER, D);
    EXPECT_FALSE(GLBuffer::create(kavo::ref<kavo::device>(), &fine, nullptr));
}

// Makes exactly one allocation fail and checks that the creation reports it, that the driver
// really was asked, and that the device still works afterwards.
TEST(GLBuffer, StorageTheDriverDoesNotAllocateGivesNoBuffer)
{
    // Through immutable storage, and through glBufferData on a driver without it.
    for (const bool immutable : {true, false}) {
        SCOPED_TRACE(immutable ? "glBufferStorage" : "glBufferData");
        KavoPlatform::TestSwitches switches;
        if (!immutable)
            switches.hiddenEntryPoints = {"glBufferStorage"};
        switches.failingBufferAllocations = 1;   // the device takes entry points that may fail
        kavo::ref<kavo::device> device;
        {
            // The switches have to be in force while the device opens, because that is when it
            // takes its entry points: the hidden one must be missing then, and the allocation must
            // be one that can fail.
            KavoPlatform::ScopedTestSwitches scoped(switches);
            device = GLDevice::open();
        }
        ASSERT_TRUE(device);
        const std::vector<uint8_t> initial = pattern(64, 3);
        const kavo_buffer_description description = describe(64, KAVO_STORAGE_BUFFER, R | D);
        {
            // Armed again, just around the creation, so that this allocation is the one that
            // fails.
            KavoPlatform::ScopedTestSwitches scoped(switches);
            EXPECT_EQ(kavoCreateBuffer(device.handle(), &description, initial.data()), nullptr);
            // The count falls from 1 to 0 when an allocation fails. Without this check, a creation
            // refused earlier for another reason would pass as well.
            EXPECT_EQ(KavoPlatform::testSwitches().failingBufferAllocations, 0) << "the driver was asked";
        }
        // The same device and description succeed once the switches are gone, with the initial
        // data in place, so a failed allocation leaves nothing behind that blocks the next one.
        kavo::ref<kavo::buffer> buffer = createBuffer(device.handle(), description, initial.data());
        ASSERT_TRUE(buffer);
        EXPECT_EQ(contents(buffer, 64), initial);
    }
}

TEST(GLBuffer, EachMainUsageBindsItsOwnTarget)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    GLDevice* device = opened.device();
    struct target_case {
        kavo_buffer_usage_mask mainUsage;
        GLenum target;
        GLenum binding;
    };
    const target_case cases[] = {
        {KAVO_VERTEX_BUFFER, GL_ARRAY_BUFFER, GL_ARRAY_BUFFER_BINDING},
        {KAVO_INDEX_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER_BINDING},
        {KAVO_UNIFORM_BUFFER, GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER_BINDING},
        {KAVO_DRAW_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER_BINDING},
        {KAVO_STORAGE_BUFFER, GL_SHADER_STORAGE_BUFFER, GL_SHADER_STORAGE_BUFFER_BINDING},
        {KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER, GL_DISPATCH_INDIRECT_BUFFER, GL_DISPATCH_INDIRECT_BUFFER_BINDING},
    };
    // A vertex array is bound, as at draw time, so that the element array binding has a home.
    GLuint vertexArray = 0;
    // Vertex arrays belong to the context, so they are made on the GL thread. The blocking call
    // has filled in the name by the time the loop starts.
    ASSERT_TRUE(device->onMainContextBlocking([&] {
        device->gl().glGenVertexArrays(1, &vertexArray);
        device->gl().glBindVertexArray(vertexArray);
    }));
    for (const target_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "main usage 0x" << std::hex << c.mainUsage);
        kavo::ref<kavo::buffer> buffer = createBuffer(opened.handle(), describe(32, c.mainUsage, D));
        ASSERT_TRUE(buffer);
        const GLBuffer* glBuffer = buffer.as<GLBuffer>();
        EXPECT_EQ(glBuffer->target, c.target);
        EXPECT_NE(glBuffer->handle, 0u);
        GLint bound = 0;
        ASSERT_TRUE(device->onMainContextBlocking([&] {
            // Unbinds the target first. Creating the buffer may have left it bound, and then the
            // query would pass even if bind() did nothing.
            device->gl().glBindBuffer(c.target, 0);
            glBuffer->bind();
            glGetIntegerv(c.binding, &bound);
        }));
        EXPECT_EQ(static_cast<GLuint>(bound), glBuffer->handle);
    }

    // A storage buffer that indirect dispatches also read from goes to the dispatch-indirect target.
    kavo::ref<kavo::buffer> storage = createBuffer(opened.handle(), describe(32, KAVO_STORAGE_BUFFER, D));
    ASSERT_TRUE(storage);
    GLint bound = 0;
    ASSERT_TRUE(device->onMainContextBlocking([&] {
        // This overload takes the target from the caller in place of the buffer's own, which for a
        // storage buffer is GL_SHADER_STORAGE_BUFFER.
        storage.as<GLBuffer>()->bind(GL_DISPATCH_INDIRECT_BUFFER);
        glGetIntegerv(GL_DISPATCH_INDIRECT_BUFFER_BINDING, &bound);
        device->gl().glBindVertexArray(0);
        device->gl().glDeleteVertexArrays(1, &vertexArray);
    }));
    EXPECT_EQ(static_cast<GLuint>(bound), storage.as<GLBuffer>()->handle);
}

// Follows bytes into a buffer by each route, initial data, upload and mapping, and reads them back
// through the same call. That call needs no read flag: the first buffer has D alone and the mapped
// ones have no R.
TEST(GLBuffer, DataRoundTrips)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    constexpr uint32_t size = 256;
    const std::vector<uint8_t> initial = pattern(size, 3);

    // Initial data, then an upload into the middle.
    kavo::ref<kavo::buffer> buffer = createBuffer(opened.handle(), describe(size, KAVO_STORAGE_BUFFER, D), initial.data());
    ASSERT_TRUE(buffer);
    EXPECT_EQ(contents(buffer, size), initial);
    const std::vector<uint8_t> patch = pattern(40, 101);
    // Replaces bytes 100 to 139. The patch starts with 101 where the initial data has 191, and
    // both rise by 7 a byte, so old and new differ at each position.
    EXPECT_EQ(kavoUploadBufferData(buffer.handle(), 100, 40, patch.data()), KAVO_SUCCESS);
    std::vector<uint8_t> expected = initial;
    std::copy(patch.begin(), patch.end(), expected.begin() + 100);
    EXPECT_EQ(contents(buffer, size), expected);
    std::vector<uint8_t> part(40, 0);
    // Reads from offset 100 as well, because a read that ignored its offset would still pass the
    // whole-buffer comparisons.
    EXPECT_EQ(kavoReadBufferData(buffer.handle(), 100, 40, part.data()), KAVO_SUCCESS);
    EXPECT_EQ(part, patch);

    // Writes through a mapping of each kind.
    struct mapped_case {
        const char* name;
        kavo_mapping_flags mapping;
        bool unmapBeforeReading;
    };
    // An ordinary mapping has to be closed before GL accepts a transfer from the buffer.
    // Persistent ones stay open while the contents are read, which is what persistence is for.
    const mapped_case cases[] = {
        {"map, write, unmap", W, true},
        {"persistent coherent", W | P | C, false},
        {"persistent with explicit flushes", W | P, false},
    };
    for (const mapped_case& c : cases) {
        SCOPED_TRACE(c.name);
        kavo::ref<kavo::buffer> mapped = createBuffer(opened.handle(), describe(size, KAVO_VERTEX_BUFFER, c.mapping));
        ASSERT_TRUE(mapped);
        void* pointer = kavoMapBuffer(mapped.handle(), W);
        ASSERT_NE(pointer, nullptr);
        std::memcpy(pointer, initial.data(), size);
        // Needed for W | P, whose writes GL need not see before a flush. The other two kinds must
        // accept the call too, so that callers can flush without knowing the kind of mapping.
        EXPECT_EQ(kavoFlushWholeBuffer(mapped.handle()), KAVO_SUCCESS);
        if (c.unmapBeforeReading) {
            EXPECT_EQ(kavoUnmapBuffer(mapped.handle()), KAVO_SUCCESS);
        }
        EXPECT_EQ(contents(mapped, size), initial);
        // Invalidating must leave the stored bytes alone, and it also succeeds on the first
        // buffer, which is no longer mapped. The two persistent buffers are still mapped when
        // their reference goes at the end of the round.
        EXPECT_EQ(kavoInvalidateWholeBuffer(mapped.handle()), KAVO_SUCCESS);
        EXPECT_EQ(contents(mapped, size), initial);
    }
}

// A buffer has at most one mapping, and map calls are not counted: after two of them a single
// unmap closes the mapping and the next unmap fails.
TEST(GLBuffer, MapTwiceUnmapTwice)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    const std::vector<uint8_t> initial = pattern(64, 9);
    kavo::ref<kavo::buffer> buffer = createBuffer(opened.handle(), describe(64, KAVO_INDEX_BUFFER, R | W), initial.data());
    ASSERT_TRUE(buffer);

    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_FAILED);   // never mapped
    void* first = kavoMapBuffer(buffer.handle(), R);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::memcmp(first, initial.data(), 64), 0);
    EXPECT_EQ(kavoMapBuffer(buffer.handle(), W), first);   // the one mapping, whatever the access
    EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_MAPPED), GL_TRUE);
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);
    EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_MAPPED), GL_FALSE);
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_FAILED);
    EXPECT_NE(kavoMapBuffer(buffer.handle(), R | W), nullptr);   // mappable again
    EXPECT_EQ(kavoUnmapBuffer(buffer.handle()), KAVO_SUCCESS);

    // Accesses that are not read, write or both, or that the storage was not made for, map nothing.
    kavo::ref<kavo::buffer> writeOnly = createBuffer(opened.handle(), describe(64, KAVO_VERTEX_BUFFER, W));
    ASSERT_TRUE(writeOnly);
    // R and R | W ask for reading, which this storage lacks. 0, P and 0x20 name neither read nor
    // write, and W | P adds a bit beyond those two. The query after each call shows that a refusal
    // leaves no mapping open in GL.
    for (kavo_mapping_flags access : {kavo_mapping_flags{0}, R, R | W, P, W | P, kavo_mapping_flags{0x20}}) {
        SCOPED_TRACE(access);
        EXPECT_EQ(kavoMapBuffer(writeOnly.handle(), access), nullptr);
        EXPECT_EQ(bufferParameter(opened.device(), writeOnly, GL_BUFFER_MAPPED), GL_FALSE);
    }
    // After six refusals the valid access still works. The buffer is left mapped, so dropping its
    // reference also covers the destruction of a mapped buffer.
    EXPECT_NE(kavoMapBuffer(writeOnly.handle(), W), nullptr);
}

TEST(GLBuffer, RequestsTheBufferCannotTake)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    constexpr uint32_t size = 64;
    const std::vector<uint8_t> initial = pattern(size, 17);
    kavo::ref<kavo::buffer> buffer = createBuffer(opened.handle(), describe(size, KAVO_UNIFORM_BUFFER, R | W | D), initial.data());
    ASSERT_TRUE(buffer);
    kavo_buffer* handle = buffer.handle();
    const std::vector<uint8_t> source(size, 0xAB);

    struct range_case {
        uint32_t offset;
        uint32_t size;
    };
    // 60 + 8 ends at 68, past the 64 bytes. An offset of 65 is refused even with size 0. 1 +
    // UINT32_MAX wraps to 0 in 32 bits, so the end of the range must be worked out without
    // wrapping.
    const range_case outside[] = {
        {60, 8}, {0, size + 1}, {size + 1, 0}, {1, UINT32_MAX},
        {UINT32_MAX - 15, 32},   // wraps to 16 in 32 bits
    };
    for (const range_case& c : outside) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.size);
        EXPECT_EQ(kavoUploadBufferData(handle, c.offset, c.size, source.data()), KAVO_FAILED);
        // Just 8 bytes, although some requests ask for far more: a refused read may not touch its
        // destination, and the 0x5A filling proves that it did not.
        std::array<uint8_t, 8> destination{};
        destination.fill(0x5A);
        EXPECT_EQ(kavoReadBufferData(handle, c.offset, c.size, destination.data()), KAVO_FAILED);
        EXPECT_TRUE(std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0x5A; }));
    }
    // The refused uploads carried 0xAB bytes; none of them may have reached the buffer.
    EXPECT_EQ(contents(buffer, size), initial);
    // The edges still fit.
    EXPECT_EQ(kavoUploadBufferData(handle, size - 8, 8, source.data()), KAVO_SUCCESS);
    // An empty range exactly at the end is accepted, unlike the one a byte further on.
    EXPECT_EQ(kavoUploadBufferData(handle, size, 0, source.data()), KAVO_SUCCESS);
    std::array<uint8_t, 8> tail{};
    EXPECT_EQ(kavoReadBufferData(handle, size - 8, 8, tail.data()), KAVO_SUCCESS);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0xAB; }));

    // The range is valid in these calls, so it is the null pointer that decides, and it has an
    // error code of its own.
    EXPECT_EQ(kavoUploadBufferData(handle, 0, 4, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoReadBufferData(handle, 0, 4, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoGetBufferDescription(handle, nullptr), KAVO_NULL_ARGUMENT);

    // While mapped without persistence GL takes no transfers; the mapping stays open.
    void* mapping = kavoMapBuffer(handle, R);
    ASSERT_NE(mapping, nullptr);
    std::array<uint8_t, 4> word{};
    // A transfer at the wrong time answers KAVO_INVALID_STATE, while a range that does not fit
    // answers KAVO_FAILED. A caller can thus tell that unmapping would help.
    EXPECT_EQ(kavoUploadBufferData(handle, 0, 4, source.data()), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoReadBufferData(handle, 0, 4, word.data()), KAVO_INVALID_STATE);
    EXPECT_EQ(bufferParameter(opened.device(), buffer, GL_BUFFER_MAPPED), GL_TRUE);
    // Getting the same pointer back shows that the refused transfers did not close and reopen the
    // mapping.
    EXPECT_EQ(kavoMapBuffer(handle, R), mapping);
    EXPECT_EQ(kavoUnmapBuffer(handle), KAVO_SUCCESS);

    // Without dynamic storage the contents are fixed at creation.
    kavo::ref<kavo::buffer> fixed = createBuffer(opened.handle(), describe(size, KAVO_VERTEX_BUFFER, R | W), initial.data());
    ASSERT_TRUE(fixed);
    // R | W allows writing through a mapping but not uploading, which needs D.
    EXPECT_EQ(kavoUploadBufferData(fixed.handle(), 0, 4, source.data()), KAVO_FAILED);
    EXPECT_EQ(contents(fixed, size), initial);
}

TEST(GLBuffer, DriverWithoutImmutableStorage)
{
    kavo::ref<kavo::device> device;
    {
        KavoPlatform::TestSwitches switches;
        switches.hiddenEntryPoints = {"glBufferStorage"};
        // The switches apply just while the device opens. It keeps the entry points it found, so
        // the buffers created later still go the way without glBufferStorage.
        KavoPlatform::ScopedTestSwitches scoped(switches);
        device = GLDevice::open();
    }
    ASSERT_TRUE(device);
    ASSERT_FALSE(device.as<GLDevice>()->persistentMappingSupported());
    kavo_device* handle = device.handle();

    const kavo_buffer_description persistent = describe(64, KAVO_UNIFORM_BUFFER, W | P | C);
    // Persistence is refused outright and not replaced by an ordinary mapping, because the caller
    // would go on using the pointer while GL works with the buffer.
    EXPECT_EQ(kavoCreateBuffer(handle, &persistent, nullptr), nullptr);

    // The same rules as with immutable storage: fixed contents without dynamic storage, mapping only
    // with the accesses asked for.
    const std::vector<uint8_t> initial = pattern(64, 1);
    kavo::ref<kavo::buffer> fixed = createBuffer(handle, describe(64, KAVO_VERTEX_BUFFER, W), initial.data());
    ASSERT_TRUE(fixed);
    EXPECT_EQ(contents(fixed, 64), initial);
    // Storage from glBufferData would accept this upload and the read mapping below. GL does not
    // enforce the flags here, so the backend has to.
    EXPECT_EQ(kavoUploadBufferData(fixed.handle(), 0, 4, initial.data() + 8), KAVO_FAILED);
    EXPECT_EQ(kavoMapBuffer(fixed.handle(), R), nullptr);
    void* pointer = kavoMapBuffer(fixed.handle(), W);
    ASSERT_NE(pointer, nullptr);
    std::memset(pointer, 0x33, 64);
    EXPECT_EQ(kavoUnmapBuffer(fixed.handle()), KAVO_SUCCESS);
    EXPECT_EQ(contents(fixed, 64), std::vector<uint8_t>(64, 0x33));

    // With D the upload passes, so the refusal above comes from the missing flag and not from the
    // missing entry point.
    kavo::ref<kavo::buffer> dynamic = createBuffer(handle, describe(64, KAVO_STORAGE_BUFFER, D));
    ASSERT_TRUE(dynamic);
    EXPECT_EQ(kavoUploadBufferData(dynamic.handle(), 0, 64, initial.data()), KAVO_SUCCESS);
    EXPECT_EQ(contents(dynamic, 64), initial);
}

// Destroying a buffer on the GL thread itself must not queue the deletion and then wait for it,
// since the thread would be waiting for itself.
TEST(GLBuffer, LastReferenceDroppedOnTheGLThread)
{
    opened_device opened;
    ASSERT_NE(opened.handle(), nullptr);
    GLDevice* device = opened.device();
    kavo::ref<kavo::buffer> buffer = createBuffer(opened.handle(), describe(16, KAVO_VERTEX_BUFFER, W));
    ASSERT_TRUE(buffer);
    // Read beforehand, because the object is gone after the reset and the name is still needed to
    // ask GL about it.
    const GLuint name = buffer.as<GLBuffer>()->handle;
    GLboolean stillABuffer = GL_TRUE;
    ASSERT_TRUE(device->onMainContextBlocking([&] {
        buffer.reset();   // the destructor's hand-over runs at once here
        // glIsBuffer answers false for a deleted name. The variable starts as GL_TRUE, so a lambda
        // that never ran would fail the test.
        stillABuffer = glFunction<PFNGLISBUFFERPROC>("glIsBuffer")(name);
    }));
    EXPECT_EQ(stillABuffer, GL_FALSE);
}

} // namespace
