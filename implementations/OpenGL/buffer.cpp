/*
 * Implements a buffer on top of one OpenGL buffer object. Creation checks the description against
 * what the device supports, then allocates the storage and fixes the bind target and mapping flags
 * that later calls use. Each operation that touches GL storage validates its arguments first, then
 * runs on the main context, blocks until done and binds the buffer there before using it. The open
 * mapping is the shared state: mapping sets the pointer and its access, unmapping clears them, and
 * transfers and flushes consult them.
 */
#include "buffer.hpp"

#include "buffer_description.hpp"
#include "device.hpp"
#include "extension_functions.hpp"

#include <utility>

namespace KavoGL {

namespace {

// Serves two checks: a persistent buffer must allow at least one of these, and a map request may
// contain nothing else.
constexpr kavo_mapping_flags readWriteAccess = KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT;

GLDevice& glDeviceOf(const kavo::ref<kavo::device>& device) { return *device.as<GLDevice>(); }

// glMapBuffer's access for a map access of read (1), write (2) or both (3).
GLenum mapBufferAccess(kavo_mapping_flags access)
{
    // The default stands for read and write together, because mapBuffer has already refused zero
    // and every other bit.
    switch (access) {
    case KAVO_MAP_READ_BIT:
        return GL_READ_ONLY;
    case KAVO_MAP_WRITE_BIT:
        return GL_WRITE_ONLY;
    default:
        return GL_READ_WRITE;
    }
}

} // namespace

bool allocateBufferStorage(const GLExtensionFunctions& gl, GLenum target, GLsizeiptr size, const void* data,
                           GLbitfield storageFlags, GLenum usageHint)
{
    // glBufferStorage makes immutable storage and takes the flags; the fallback glBufferData knows
    // only a usage hint, so there the flags have no effect in GL.
    if (gl.glBufferStorage)
        gl.glBufferStorage(target, size, data, storageFlags);
    else
        gl.glBufferData(target, size, data, usageHint);
    // Storage the driver could not allocate leaves the buffer at size 0 (with GL_OUT_OF_MEMORY).
    GLint allocated = 0;
    // Without the query function the size stays 0, so any non-zero allocation is reported as
    // failed.
    if (gl.glGetBufferParameteriv)
        gl.glGetBufferParameteriv(target, GL_BUFFER_SIZE, &allocated);
    return allocated == size;
}

GLenum GLBuffer::targetOfMainUsage(kavo_buffer_usage_mask mainUsage)
{
    // The whole value is matched, not single bits: a mask combining two usages yields 0, which
    // create refuses.
    switch (mainUsage) {
    case KAVO_VERTEX_BUFFER:
        return GL_ARRAY_BUFFER;
    case KAVO_INDEX_BUFFER:
        return GL_ELEMENT_ARRAY_BUFFER;
    case KAVO_UNIFORM_BUFFER:
        return GL_UNIFORM_BUFFER;
    case KAVO_DRAW_INDIRECT_BUFFER:
        return GL_DRAW_INDIRECT_BUFFER;
    case KAVO_STORAGE_BUFFER:
        return GL_SHADER_STORAGE_BUFFER;
    case KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER:
        return GL_DISPATCH_INDIRECT_BUFFER;
    default:
        return 0;
    }
}

GLbitfield GLBuffer::storageFlagsOf(kavo_mapping_flags mappingFlags)
{
    GLbitfield flags = 0;
    if (mappingFlags & KAVO_MAP_READ_BIT)
        flags |= GL_MAP_READ_BIT;
    if (mappingFlags & KAVO_MAP_WRITE_BIT)
        flags |= GL_MAP_WRITE_BIT;
    if (mappingFlags & KAVO_MAP_PERSISTENT_BIT)
        flags |= GL_MAP_PERSISTENT_BIT;
    if (mappingFlags & KAVO_MAP_COHERENT_BIT)
        flags |= GL_MAP_COHERENT_BIT;
    if (mappingFlags & KAVO_MAP_DYNAMIC_STORAGE_BIT)
        flags |= GL_DYNAMIC_STORAGE_BIT;
    return flags;
}

GLbitfield GLBuffer::mapFlagsOf(kavo_mapping_flags mappingFlags)
{
    // Zero tells mapBuffer to use plain glMapBuffer instead of glMapBufferRange.
    if (!(mappingFlags & KAVO_MAP_PERSISTENT_BIT))
        return 0;
    // A persistent mapping is either coherent or explicitly flushed, never both: persistent with
    // coherent gives those two bits, persistent alone gives persistent plus explicit flush.
    return GL_MAP_PERSISTENT_BIT | ((mappingFlags & KAVO_MAP_COHERENT_BIT) ? GL_MAP_COHERENT_BIT : GL_MAP_FLUSH_EXPLICIT_BIT);
}

kavo::ref<kavo::buffer> GLBuffer::create(const kavo::ref<kavo::device>& device,
                                         const kavo_buffer_description* description, const void* initialData)
{
    if (!device || !KavoCommon::isCreatableBufferDescription(description))
        return {};
    GLDevice& glDevice = glDeviceOf(device);
    const GLenum target = targetOfMainUsage(description->main_usage_mode);
    const kavo_mapping_flags mapping = description->mapping_flags;
    const bool persistent = mapping & KAVO_MAP_PERSISTENT_BIT;
    const bool coherent = mapping & KAVO_MAP_COHERENT_BIT;
    // What glBufferStorage would refuse, leaving a buffer without storage.
    if (target == 0 || (coherent && !persistent) ||
        (persistent && !(mapping & readWriteAccess)) || (persistent && !glDevice.persistentMappingSupported()) ||
        (coherent && !glDevice.coherentMappingSupported()))
        return {};

    // The object exists before any GL call, so that a failure further down is cleaned up by its
    // destructor.
    kavo::ref<kavo::buffer> result = kavo::newObject<GLBuffer>(device, *description);
    GLBuffer& buffer = *result.as<GLBuffer>();
    buffer.target = target;
    buffer.mapFlags = mapFlagsOf(mapping);
    const GLbitfield storageFlags = storageFlagsOf(mapping);
    const GLsizeiptr size = description->size;
    bool created = false;
    // The lambda captures locals by reference, so the call has to block until it has run.
    glDevice.onMainContextBlocking([&] {
        const GLExtensionFunctions& gl = glDevice.gl();
        gl.glGenBuffers(1, &buffer.handle);
        if (buffer.handle == 0)
            return;
        gl.glBindBuffer(target, buffer.handle);
        // Without immutable storage no persistent buffer reaches here, and the operations below keep the
        // storage flags' rules themselves.
        created = allocateBufferStorage(gl, target, size, initialData, storageFlags,
                                        (mapping & KAVO_MAP_DYNAMIC_STORAGE_BIT) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    });
    if (!created)
        return {}; // the buffer's destructor deletes whatever name it got
    return result;
}

GLBuffer::GLBuffer(kavo::ref<kavo::device> owner, const kavo_buffer_description& bufferDescription)
    : device(std::move(owner)), description(bufferDescription)
{
}

GLBuffer::~GLBuffer()
{
    // Zero means no GL name was ever generated, so there is nothing to delete and no need to enter
    // the context.
    if (handle == 0)
        return;
    GLDevice& glDevice = glDeviceOf(device);
    // Deleting the buffer also ends a mapping that is still open.
    glDevice.onMainContextBlocking([&] { glDevice.gl().glDeleteBuffers(1, &handle); });
}

void GLBuffer::bind() const { bind(target); }

void GLBuffer::bind(GLenum bindTarget) const { glDeviceOf(device).gl().glBindBuffer(bindTarget, handle); }

void* GLBuffer::mapBuffer(kavo_mapping_flags flags)
{
    // A buffer has one mapping at a time. A second call gets the same pointer, its flags are not
    // looked at, and the access of the first call stays in force.
    if (mappedPointer)
        return mappedPointer;
    // The access must be read, write or both, and among the accesses the storage was made for.
    if (flags == 0 || (flags & ~readWriteAccess) != 0 || (flags & ~description.mapping_flags) != 0)
        return nullptr;
    GLDevice& glDevice = glDeviceOf(device);
    // GL flushes explicitly only what a mapping may write: a read-only mapping of a persistent buffer
    // without coherence is made without the flush bit, which GL refuses there.
    GLbitfield access = 0;
    if (mapFlags != 0) {
        // Example: a read-only request on persistent read-write storage without coherence starts
        // as read, persistent and explicit flush, and ends as read and persistent.
        access = storageFlagsOf(flags) | mapFlags;
        if (!(access & GL_MAP_WRITE_BIT))
            access &= ~GLbitfield{GL_MAP_FLUSH_EXPLICIT_BIT};
    }
    glDevice.onMainContextBlocking([&] {
        bind();
        if (access != 0)
            mappedPointer = glDevice.gl().glMapBufferRange(target, 0, description.size, access);
        else
            mappedPointer = glDevice.gl().glMapBuffer(target, mapBufferAccess(flags));
    });
    // flushWholeBuffer decides by this value. It stays 0 after a failed map and for a glMapBuffer
    // mapping, neither of which takes an explicit flush.
    mappedAccess = mappedPointer ? access : 0;
    return mappedPointer;
}

kavo_error_code GLBuffer::unmapBuffer()
{
    if (!mappedPointer)
        return KAVO_FAILED;
    GLDevice& glDevice = glDeviceOf(device);
    GLboolean intact = GL_FALSE;
    glDevice.onMainContextBlocking([&] {
        bind();
        intact = glDevice.gl().glUnmapBuffer(target);
        // Cleared even when glUnmapBuffer returns false: the mapping is over either way, but the
        // contents have become undefined, which the caller learns from KAVO_FAILED.
        mappedPointer = nullptr;
    });
    mappedAccess = 0;
    return intact ? KAVO_SUCCESS : KAVO_FAILED;
}

kavo_error_code GLBuffer::getBufferDescription(kavo_buffer_description* destination)
{
    if (!destination)
        return KAVO_NULL_ARGUMENT;
    *destination = description;
    return KAVO_SUCCESS;
}

// GL refuses buffer transfers while a mapping is open unless it is persistent, so the transfer
// methods test this before they call GL.
bool GLBuffer::transfersBlockedByMapping() const { return mappedPointer && !(mapFlags & GL_MAP_PERSISTENT_BIT); }

kavo_error_code GLBuffer::uploadBufferData(uint32_t offset, uint32_t size, const void* data)
{
    if (!data)
        return KAVO_NULL_ARGUMENT;
    // GL rejects glBufferSubData on immutable storage made without the dynamic bit. Testing the
    // bit here gives the same answer when the storage came from glBufferData, which would accept
    // the write.
    if (!KavoCommon::bufferRangeFits(description.size, offset, size) ||
        !(description.mapping_flags & KAVO_MAP_DYNAMIC_STORAGE_BIT))
        return KAVO_FAILED;
    if (transfersBlockedByMapping())
        return KAVO_INVALID_STATE;
    // An empty range succeeds without a trip to the main context, but only after the pointer,
    // range and mapping checks have passed.
    if (size == 0)
        return KAVO_SUCCESS;
    GLDevice& glDevice = glDeviceOf(device);
    glDevice.onMainContextBlocking([&] {
        bind();
        glDevice.gl().glBufferSubData(target, offset, size, data);
    });
    return KAVO_SUCCESS;
}

kavo_error_code GLBuffer::readBufferData(uint32_t offset, uint32_t size, void* data)
{
    if (!data)
        return KAVO_NULL_ARGUMENT;
    // No dynamic storage bit is asked for, since GL restricts only writes by it.
    if (!KavoCommon::bufferRangeFits(description.size, offset, size))
        return KAVO_FAILED;
    if (transfersBlockedByMapping())
        return KAVO_INVALID_STATE;
    if (size == 0)
        return KAVO_SUCCESS;
    GLDevice& glDevice = glDeviceOf(device);
    glDevice.onMainContextBlocking([&] {
        bind();
        glDevice.gl().glGetBufferSubData(target, offset, size, data);
    });
    return KAVO_SUCCESS;
}

kavo_error_code GLBuffer::flushWholeBuffer()
{
    // Only an open persistent mapping without coherence that may write needs (and accepts) an explicit
    // flush.
    if (!mappedPointer || !(mappedAccess & GL_MAP_FLUSH_EXPLICIT_BIT))
        return KAVO_SUCCESS;
    GLDevice& glDevice = glDeviceOf(device);
    glDevice.onMainContextBlocking([&] {
        bind();
        glDevice.gl().glFlushMappedBufferRange(target, 0, description.size);
    });
    return KAVO_SUCCESS;
}

// Makes no GL call and succeeds whether or not the buffer is mapped.
kavo_error_code GLBuffer::invalidateWholeBuffer() { return KAVO_SUCCESS; }

} // namespace KavoGL
