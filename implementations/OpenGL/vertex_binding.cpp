/*
 * Keeps a set of vertex buffers and offsets for a layout and turns it into vertex array state at
 * draw time. Binding buffers only stores references on the CPU side and makes no GL call;
 * activation then binds the vertex array and writes the attribute pointers from what is stored.
 * The vertex array itself is made and deleted through blocking jobs on the device's main context.
 */
#include "vertex_binding.hpp"

#include "buffer.hpp"
#include "device.hpp"
#include "vertex_layout.hpp"

#include <cstdint>
#include <utility>

namespace KavoGL {

kavo::ref<kavo::vertex_binding> GLVertexBinding::create(const kavo::ref<kavo::device>& device,
                                                        const kavo::ref<kavo::vertex_layout>& layout)
{
    if (!device || !layout)
        return {};
    kavo::ref<kavo::vertex_binding> result = kavo::newObject<GLVertexBinding>(device, layout);
    GLVertexBinding& binding = *result.as<GLVertexBinding>();
    GLDevice& glDevice = *device.as<GLDevice>();
    // Must block: the job captures locals by reference, and the name it writes is tested right
    // after.
    glDevice.onMainContextBlocking([&] { glDevice.gl().glGenVertexArrays(1, &binding.vertexArray); });
    if (binding.vertexArray == 0)
        return {};
    return result;
}

GLVertexBinding::GLVertexBinding(kavo::ref<kavo::device> owner, kavo::ref<kavo::vertex_layout> vertexLayout)
    : device(std::move(owner)), layout(std::move(vertexLayout))
{
}

GLVertexBinding::~GLVertexBinding()
{
    if (vertexArray == 0)
        return;
    GLDevice& glDevice = *device.as<GLDevice>();
    // Blocking keeps this object's members valid while the job reads the name through the captured
    // this.
    glDevice.onMainContextBlocking([&] {
        glDevice.gl().glBindVertexArray(0);
        glDevice.gl().glDeleteVertexArrays(1, &vertexArray);
    });
}

kavo_error_code GLVertexBinding::bindVertexBuffers(uint32_t count, kavo_buffer* const* vertexBuffers)
{
    return bindVertexBuffersWithOffsets(count, vertexBuffers, nullptr);
}

kavo_error_code GLVertexBinding::bindVertexBuffersWithOffsets(uint32_t count, kavo_buffer* const* vertexBuffers,
                                                              const uint32_t* bufferOffsets)
{
    // Tested before the array pointer, so a layout without vertex buffers accepts a count of 0
    // with a null array.
    if (count != layout.as<GLVertexLayout>()->vertexBufferCount)
        return KAVO_FAILED;
    if (count != 0 && !vertexBuffers)
        return KAVO_NULL_ARGUMENT;
    // The new set is built aside and swapped in at the end. A null entry at any index therefore
    // returns with the previous buffers and offsets untouched.
    std::vector<kavo::ref<kavo::buffer>> newBuffers;
    newBuffers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        kavo::ref<kavo::buffer> buffer = kavo::ref<kavo::buffer>::retainFrom(vertexBuffers[i]);
        if (!buffer)
            return KAVO_NULL_ARGUMENT;
        newBuffers.push_back(std::move(buffer));
    }
    std::vector<uint32_t> newOffsets(count, 0);
    if (bufferOffsets)
        newOffsets.assign(bufferOffsets, bufferOffsets + count);
    buffers.swap(newBuffers);
    offsets.swap(newOffsets);
    return KAVO_SUCCESS;
}

void GLVertexBinding::activate()
{
    device.as<GLDevice>()->gl().glBindVertexArray(vertexArray);
    updateAttributes();
}

// Runs on every activation, since a change of buffers or offsets reaches GL only here.
void GLVertexBinding::updateAttributes()
{
    const GLExtensionFunctions& gl = device.as<GLDevice>()->gl();
    const GLVertexLayout& vertexLayout = *layout.as<GLVertexLayout>();
    const GLBuffer* bound = nullptr;
    for (const kavo_vertex_attribute_description& attribute : vertexLayout.attributes) {
        if (attribute.buffer >= buffers.size() || attribute.buffer >= vertexLayout.strides.size())
            return;   // this attribute and every later one stay unset
        const GLBuffer* buffer = buffers[attribute.buffer].as<GLBuffer>();
        // Skips the rebind for neighbouring attributes that share a buffer: buffers 0, 0, 1 take
        // two binds, 0, 1, 0 take three.
        if (buffer != bound) {
            // Attribute pointers read GL_ARRAY_BUFFER, whatever the buffer's own target.
            buffer->bind(GL_ARRAY_BUFFER);
            bound = buffer;
        }
        gl.glEnableVertexAttribArray(attribute.binding);
        const VertexAttributeFormat format = vertexAttributeFormat(attribute.format);
        const GLsizei stride = static_cast<GLsizei>(vertexLayout.strides[attribute.buffer]);
        // With a buffer bound, GL takes the pointer as a byte offset into it: a buffer offset of
        // 256 and an attribute offset of 12 give 268.
        const void* pointer = reinterpret_cast<const void*>(
            static_cast<std::uintptr_t>(offsets[attribute.buffer]) + static_cast<std::uintptr_t>(attribute.offset));
        if (format.integer)
            gl.glVertexAttribIPointer(attribute.binding, format.size, format.type, stride, pointer);
        else
            gl.glVertexAttribPointer(attribute.binding, format.size, format.type, format.normalized ? GL_TRUE : GL_FALSE,
                                     stride, pointer);
        // Per-instance attributes advance once per instance (a divisor of 0: once per vertex).
        if (gl.glVertexAttribDivisor)
            gl.glVertexAttribDivisor(attribute.binding, attribute.divisor);
    }
}

} // namespace KavoGL
