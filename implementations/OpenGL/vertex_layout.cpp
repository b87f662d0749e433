#include "vertex_layout.hpp"

#include <array>
#include <utility>

namespace KavoGL {

namespace {

struct FormatRow {
    kavo_texture_format format;
    VertexAttributeFormat attribute;
};

constexpr bool N = true;    // normalized
constexpr bool I = true;    // integer
constexpr bool _ = false;

constexpr GLenum UB = GL_UNSIGNED_BYTE;
constexpr GLenum B = GL_BYTE;
constexpr GLenum US = GL_UNSIGNED_SHORT;
constexpr GLenum S = GL_SHORT;
constexpr GLenum UI = GL_UNSIGNED_INT;
constexpr GLenum SI = GL_INT;
constexpr GLenum F = GL_FLOAT;
constexpr GLenum HF = GL_HALF_FLOAT;
constexpr GLenum RGB10A2 = GL_UNSIGNED_INT_2_10_10_10_REV;
constexpr GLenum RG11B10F = GL_UNSIGNED_INT_10F_11F_11F_REV;

// Every format from 0 to the last one with a vertex form, in order. Typeless formats read their bits
// as unnormalized values of the typed formats' GL type. Formats with no GL vertex form of their own
// (depth-stencil, block-compressed, 5-6-5 and 5-5-5-1 packed) only keep a component count over
// unsigned bytes, so that GL accepts the call. R10G10B10A2 and R11G11B10 use the packed GL vertex
// types (GL takes packed types only as four components and only through glVertexAttribPointer, so the
// uint variant reads as unnormalized values); the blue-first 8-bit colour formats are read with
// GL_BGRA, so that red comes out first.
constexpr FormatRow formatRows[] = {
    {0, {1, UB, _, _}},
    {1, {4, UI, _, _}}, {2, {4, F, _, _}}, {3, {4, UI, _, I}}, {4, {4, SI, _, I}},
    {5, {3, UI, _, _}}, {6, {3, F, _, _}}, {7, {3, UI, _, I}}, {8, {3, SI, _, I}},
    {9, {4, US, _, _}}, {10, {4, HF, _, _}}, {11, {4, US, N, _}}, {12, {4, US, _, I}}, {13, {4, S, N, _}},
    {14, {4, S, _, I}},
    {15, {2, UI, _, _}}, {16, {2, F, _, _}}, {17, {2, UI, _, I}}, {18, {2, SI, _, I}},
    {19, {2, UB, _, _}}, {20, {2, UI, _, I}}, {21, {2, UB, _, _}}, {22, {2, UB, _, I}},
    {23, {4, RGB10A2, _, _}}, {24, {4, RGB10A2, N, _}}, {25, {4, RGB10A2, _, _}}, {26, {3, RG11B10F, _, _}},
    {27, {4, UB, _, _}}, {28, {4, UB, N, _}}, {29, {4, UB, N, _}}, {30, {4, UB, _, I}}, {31, {4, B, N, _}},
    {32, {4, B, _, I}},
    {33, {2, US, _, _}}, {34, {2, HF, _, _}}, {35, {2, US, N, _}}, {36, {2, US, _, I}}, {37, {2, S, N, _}},
    {38, {2, S, _, I}},
    {39, {1, UI, _, _}}, {40, {1, F, _, _}}, {41, {1, F, _, _}}, {42, {1, UI, _, I}}, {43, {1, SI, _, I}},
    {44, {2, UI, _, _}}, {45, {2, UI, _, I}}, {46, {2, UI, N, _}}, {47, {2, UI, _, I}},
    {48, {2, UB, _, _}}, {49, {2, UB, N, _}}, {50, {2, UB, _, I}}, {51, {2, B, N, _}}, {52, {2, B, _, I}},
    {53, {1, US, _, _}}, {54, {1, HF, _, _}}, {55, {1, US, N, _}}, {56, {1, US, N, _}}, {57, {1, US, _, I}},
    {58, {1, S, N, _}}, {59, {1, S, _, I}},
    {60, {1, UB, _, _}}, {61, {1, UB, N, _}}, {62, {1, UB, _, I}}, {63, {1, B, N, _}}, {64, {1, B, _, I}},
    {65, {1, UB, N, _}}, {66, {1, UB, N, _}},
    {67, {1, UB, _, _}}, {68, {1, UB, _, _}}, {69, {1, UB, _, _}},
    {70, {3, UB, _, _}}, {71, {3, UB, N, _}}, {72, {3, UB, N, _}}, {73, {3, UB, _, _}}, {74, {3, UB, N, _}},
    {75, {3, UB, N, _}}, {76, {3, UB, _, _}}, {77, {3, UB, N, _}}, {78, {3, UB, N, _}},
    {79, {4, UB, _, _}}, {80, {4, UB, N, _}}, {81, {4, UB, N, _}}, {82, {4, UB, _, _}}, {83, {4, UB, N, _}},
    {84, {4, UB, N, _}},
    {85, {3, UB, N, _}}, {86, {4, UB, N, _}},
    {87, {GL_BGRA, UB, N, _}}, {88, {GL_BGRA, UB, N, _}}, {89, {1, UB, _, _}}, {90, {4, UB, _, _}},
    {91, {GL_BGRA, UB, N, _}}, {92, {3, UB, _, _}}, {93, {GL_BGRA, UB, N, _}},
};

constexpr size_t formatRowCount = sizeof(formatRows) / sizeof(formatRows[0]);

constexpr bool rowsAreIndexedByFormat()
{
    for (size_t i = 0; i < formatRowCount; ++i) {
        if (formatRows[i].format != static_cast<kavo_texture_format>(i))
            return false;
        // GL_BGRA comes only normalized.
        if (formatRows[i].attribute.size == GL_BGRA && !formatRows[i].attribute.normalized)
            return false;
    }
    return true;
}
static_assert(rowsAreIndexedByFormat(), "row i of the vertex format table describes format i");

} // namespace

VertexAttributeFormat vertexAttributeFormat(kavo_texture_format format)
{
    if (format < 0 || static_cast<size_t>(format) >= formatRowCount)
        return formatRows[0].attribute;
    return formatRows[format].attribute;
}

kavo::ref<kavo::vertex_layout> GLVertexLayout::create(const kavo::ref<kavo::device>& device)
{
    if (!device)
        return {};
    return kavo::newObject<GLVertexLayout>(device);
}

GLVertexLayout::GLVertexLayout(kavo::ref<kavo::device> owner) : device(std::move(owner)) {}

kavo_error_code GLVertexLayout::addVertexAttributeBindings(uint32_t bufferCount, const uint32_t* bufferStrides,
                                                           uint32_t attributeCount,
                                                           const kavo_vertex_attribute_description* newAttributes)
{
    if ((bufferCount != 0 && !bufferStrides) || (attributeCount != 0 && !newAttributes))
        return KAVO_NULL_ARGUMENT;
    // Reserve first: once both have room the appends cannot fail, so a failure changes nothing.
    strides.reserve(strides.size() + bufferCount);
    attributes.reserve(attributes.size() + attributeCount);
    strides.insert(strides.end(), bufferStrides, bufferStrides + bufferCount);
    attributes.insert(attributes.end(), newAttributes, newAttributes + attributeCount);
    vertexBufferCount = bufferCount;
    return KAVO_SUCCESS;
}

} // namespace KavoGL
