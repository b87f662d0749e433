// A vertex binding: a layout tied to vertex buffers and offsets, with a GL vertex array of its own.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

#include <vector>

namespace KavoGL {

class GLVertexBinding : public kavo::vertex_binding {
public:
    // Empty for an empty device or layout, or when GL gives no vertex array name.
    static kavo::ref<kavo::vertex_binding> create(const kavo::ref<kavo::device>& device,
                                                  const kavo::ref<kavo::vertex_layout>& layout);

    GLVertexBinding(kavo::ref<kavo::device> owner, kavo::ref<kavo::vertex_layout> vertexLayout);
    ~GLVertexBinding() override;

    // GL thread only, before each draw: binds the vertex array and sets every attribute pointer from the
    // layout and the bound buffers. Attributes are set in layout order, up to the first one whose
    // buffer index has no bound buffer.
    void activate();

    // kavo::vertex_binding. The count must be the layout's vertex buffer count; buffers of any main
    // usage are accepted (they are read as GL_ARRAY_BUFFER).
    kavo_error_code bindVertexBuffers(uint32_t count, kavo_buffer* const* vertexBuffers) override;
    kavo_error_code bindVertexBuffersWithOffsets(uint32_t count, kavo_buffer* const* vertexBuffers,
                                                 const uint32_t* bufferOffsets) override;

    kavo::ref<kavo::device> device;
    kavo::ref<kavo::vertex_layout> layout;
    std::vector<kavo::ref<kavo::buffer>> buffers;
    std::vector<uint32_t> offsets;   // byte offsets, parallel to buffers
    GLuint vertexArray = 0;

private:
    void updateAttributes();
};

} // namespace KavoGL
