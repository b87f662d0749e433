// A GL buffer object with immutable storage, bound to the target of its main usage.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

namespace KavoGL {

struct GLExtensionFunctions;

// GL thread only. Gives the buffer bound at the target its storage of the size, with the data (may be
// null): immutable storage with the flags where the driver has glBufferStorage, else glBufferData with
// the usage hint. False when the driver did not allocate it (the buffer is left without storage).
bool allocateBufferStorage(const GLExtensionFunctions& gl, GLenum target, GLsizeiptr size, const void* data,
                           GLbitfield storageFlags, GLenum usageHint);

class GLBuffer : public kavo::buffer {
public:
    // Empty when the device is empty, the description null, or when GL could not honour the
    // description: size 0, no single main usage with a GL target, coherent without persistent mapping,
    // persistent mapping without read or write access or on a driver without persistent mapping, and
    // when the driver does not allocate the storage.
    static kavo::ref<kavo::buffer> create(const kavo::ref<kavo::device>& device,
                                          const kavo_buffer_description* description, const void* initialData);

    // The GL target of a main usage mode (exactly one bit), or 0 when it has none.
    static GLenum targetOfMainUsage(kavo_buffer_usage_mask mainUsage);
    // glBufferStorage flags of the mapping flags (unknown bits dropped).
    static GLbitfield storageFlagsOf(kavo_mapping_flags mappingFlags);
    // The bits that every glMapBufferRange of a persistent buffer adds; 0 for any other buffer.
    static GLbitfield mapFlagsOf(kavo_mapping_flags mappingFlags);

    GLBuffer(kavo::ref<kavo::device> owner, const kavo_buffer_description& bufferDescription);
    ~GLBuffer() override;

    // GL thread only: glBindBuffer of this buffer to its own target, or to another one (a vertex
    // buffer of any main usage is bound as GL_ARRAY_BUFFER, an indirect-dispatch source as
    // GL_DISPATCH_INDIRECT_BUFFER).
    void bind() const;
    void bind(GLenum bindTarget) const;

    // kavo::buffer
    void* mapBuffer(kavo_mapping_flags flags) override;
    kavo_error_code unmapBuffer() override;
    kavo_error_code getBufferDescription(kavo_buffer_description* destination) override;
    kavo_error_code uploadBufferData(uint32_t offset, uint32_t size, const void* data) override;
    kavo_error_code readBufferData(uint32_t offset, uint32_t size, void* data) override;
    kavo_error_code flushWholeBuffer() override;
    kavo_error_code invalidateWholeBuffer() override;

    kavo::ref<kavo::device> device;
    kavo_buffer_description description;
    GLenum target = 0;
    GLuint handle = 0;        // the GL name; read it on the GL thread
    GLbitfield mapFlags = 0;
    void* mappedPointer = nullptr;
    GLbitfield mappedAccess = 0;   // glMapBufferRange's access bits of the open mapping; 0 for glMapBuffer

private:
    // glBufferSubData and glGetBufferSubData refuse a buffer that is mapped without persistence.
    bool transfersBlockedByMapping() const;
};

} // namespace KavoGL
