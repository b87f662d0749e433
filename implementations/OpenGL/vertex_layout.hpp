// A vertex layout: the vertex buffers a draw reads, their strides, and the attributes taken from them.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

#include <vector>

namespace KavoGL {

// How glVertexAttrib(I)Pointer reads one attribute of a kavo_texture_format.
struct VertexAttributeFormat {
    GLint size;        // components, 1 to 4, or GL_BGRA for the blue-first 8-bit formats
    GLenum type;
    bool normalized;
    bool integer;      // read by the shader as integers: glVertexAttribIPointer
};

// The attribute format of any value; values without a vertex form of their own read as one unsigned
// byte.
VertexAttributeFormat vertexAttributeFormat(kavo_texture_format format);

class GLVertexLayout : public kavo::vertex_layout {
public:
    static kavo::ref<kavo::vertex_layout> create(const kavo::ref<kavo::device>& device);

    explicit GLVertexLayout(kavo::ref<kavo::device> owner);

    // kavo::vertex_layout. Each call replaces the vertex buffer count and appends its strides and
    // attributes to those already held.
    kavo_error_code addVertexAttributeBindings(uint32_t bufferCount, const uint32_t* bufferStrides,
                                               uint32_t attributeCount,
                                               const kavo_vertex_attribute_description* newAttributes) override;

    kavo::ref<kavo::device> device;
    uint32_t vertexBufferCount = 0;
    std::vector<kavo_vertex_attribute_description> attributes;
    std::vector<uint32_t> strides;   // by buffer index, from the first call's on
};

} // namespace KavoGL
