// Vertex layouts and bindings on the real driver: the attribute state that activation leaves in the
// binding's vertex array, read back with glGetVertexAttribiv, and the bind and layout rules.
#include "buffer.hpp"
#include "device.hpp"
#include "opened_device.hpp"
#include "vertex_binding.hpp"
#include "vertex_layout.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using KavoGL::GLDevice;
using KavoGLTest::opened_device;

// The GLint fields start at -1, a value no check below expects, so a query that wrote nothing
// shows up as a failed comparison. The offset has no such marker, because 0 is a legitimate
// offset.
struct attribute_state {
    GLint enabled = -1;
    GLint size = -1;
    GLint type = -1;
    GLint normalized = -1;
    GLint integer = -1;
    GLint stride = -1;
    GLint buffer = -1;
    uintptr_t offset = 0;
};

// The buffer argument is an index, not a handle: it picks both the stride in the layout's list and
// the entry in the handle array given to the bind call.
kavo_vertex_attribute_description attribute(uint32_t buffer, uint32_t location, kavo_texture_format format,
                                            uint32_t offset)
{
    return kavo_vertex_attribute_description{buffer, location, format, offset, 0};
}

class GLVertexBinding : public testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests use the device
    // handle without checking it again.
    void SetUp() override { ASSERT_NE(opened_.handle(), nullptr); }

    // Failures are reported with EXPECT because gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one. A failed creation therefore comes back to the
    // caller as an empty reference.
    kavo::ref<kavo::vertex_layout> layout(const std::vector<uint32_t>& strides,
                                          const std::vector<kavo_vertex_attribute_description>& attributes)
    {
        kavo::ref<kavo::vertex_layout> made(kavo::recordOf(kavoCreateVertexLayout(opened_.handle())));
        EXPECT_TRUE(made);
        if (made) {
            EXPECT_EQ(kavoAddVertexAttributeBindings(made.handle(), static_cast<uint32_t>(strides.size()), strides.data(),
                                                     static_cast<uint32_t>(attributes.size()), attributes.data()),
                      KAVO_SUCCESS);
        }
        return made;
    }

    // The result is not checked here. The tests assert it themselves before they bind to it or
    // activate it.
    kavo::ref<kavo::vertex_binding> binding(const kavo::ref<kavo::vertex_layout>& vertexLayout)
    {
        return kavo::ref<kavo::vertex_binding>(
            kavo::recordOf(kavoCreateVertexBinding(opened_.handle(), vertexLayout.handle())));
    }

    // Creates 256 bytes without initial data. The contents do not matter, since the tests read
    // attribute state and draw nothing.
    kavo::ref<kavo::buffer> buffer(kavo_buffer_usage_mask mainUsage)
    {
        kavo_buffer_description description{};
        description.size = 256;
        // The vertex usage is added whatever the main usage is, so a buffer whose main usage is
        // uniform or index data can still be bound as a vertex buffer.
        description.usage_modes = mainUsage | KAVO_VERTEX_BUFFER;
        description.main_usage_mode = mainUsage;
        description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
        kavo::ref<kavo::buffer> made(kavo::recordOf(kavoCreateBuffer(opened_.handle(), &description, nullptr)));
        EXPECT_TRUE(made);
        return made;
    }

    // GL reports the buffer of an attribute by its object name, so the expectations need that name
    // rather than the API handle.
    static GLuint nameOf(const kavo::ref<kavo::buffer>& buffer) { return buffer.as<KavoGL::GLBuffer>()->handle; }

    // Activates the binding as a draw would, then reads the attribute state of the given locations.
    std::vector<attribute_state> activate(const kavo::ref<kavo::vertex_binding>& vertexBinding, GLuint locations)
    {
        // Sized before the lambda runs, one entry per location from 0 up. The lambda writes into
        // it by reference, which relies on the blocking call not returning until the lambda has
        // finished.
        std::vector<attribute_state> states(locations);
        GLDevice* device = opened_.device();
        EXPECT_TRUE(device->onMainContextBlocking([&] {
            // Looked up inside the lambda because wglGetProcAddress needs a context that is
            // current on the calling thread.
            auto getAttribute = reinterpret_cast<PFNGLGETVERTEXATTRIBIVPROC>(
                KavoPlatform::wglGetProcAddress("glGetVertexAttribiv"));
            auto getPointer = reinterpret_cast<PFNGLGETVERTEXATTRIBPOINTERVPROC>(
                KavoPlatform::wglGetProcAddress("glGetVertexAttribPointerv"));
            // An attribute records whichever buffer is on GL_ARRAY_BUFFER at the moment its
            // pointer is set. Clearing the target first means a buffer left there by earlier work
            // cannot stand in for one that activate() did not bind.
            device->gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
            vertexBinding.as<KavoGL::GLVertexBinding>()->activate();
            // These queries read the vertex array that is bound at the time, so they have to
            // follow activate() in the same lambda, before other work on the context can bind
            // another one.
            for (GLuint location = 0; location < locations; ++location) {
                attribute_state& state = states[location];
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &state.enabled);
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_SIZE, &state.size);
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_TYPE, &state.type);
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &state.normalized);
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_INTEGER, &state.integer);
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &state.stride);
                getAttribute(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &state.buffer);
                // For an attribute sourced from a buffer, GL hands back the byte offset in the
                // form of a pointer. It is converted to an integer and must not be dereferenced.
                void* pointer = nullptr;
                getPointer(location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
                state.offset = reinterpret_cast<uintptr_t>(pointer);
            }
        }));
        return states;
    }

    // gtest constructs a new fixture for each test and destroys it after the body has returned, so
    // the references a body holds in local variables are released before this member goes.
    opened_device opened_;
};

TEST_F(GLVertexBinding, AttributesOfOneBuffer)
{
    // The two attributes take 12 + 8 = 20 bytes, less than the stride of 32, so a stride computed
    // from the formats instead of taken from the layout would not match.
    kavo::ref<kavo::vertex_layout> vertexLayout =
        layout({32}, {attribute(0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0), attribute(0, 1, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 12)});
    kavo::ref<kavo::vertex_binding> vertexBinding = binding(vertexLayout);
    ASSERT_TRUE(vertexBinding);
    kavo::ref<kavo::buffer> vertices = buffer(KAVO_VERTEX_BUFFER);
    kavo_buffer* handles[] = {vertices.handle()};
    // The bind offset is added to each attribute's own offset: location 0 reads from 64 + 0 = 64
    // and location 1 from 64 + 12 = 76.
    const uint32_t offsets[] = {64};
    ASSERT_EQ(kavoBindVertexBuffersWithOffsets(vertexBinding.handle(), 1, handles, offsets), KAVO_SUCCESS);

    // Asks for one location more than the layout describes, to show that location 2 stays
    // disabled.
    const std::vector<attribute_state> states = activate(vertexBinding, 3);
    EXPECT_EQ(states[0].enabled, GL_TRUE);
    EXPECT_EQ(states[0].size, 3);
    EXPECT_EQ(states[0].type, GL_FLOAT);
    EXPECT_EQ(states[0].stride, 32);
    EXPECT_EQ(states[0].offset, 64u);
    EXPECT_EQ(states[1].enabled, GL_TRUE);
    EXPECT_EQ(states[1].size, 2);
    EXPECT_EQ(states[1].type, GL_FLOAT);
    EXPECT_EQ(states[1].stride, 32);
    EXPECT_EQ(states[1].offset, 64u + 12u);
    for (int location : {0, 1}) {
        EXPECT_EQ(states[location].buffer, static_cast<GLint>(nameOf(vertices))) << location;
        EXPECT_EQ(states[location].normalized, GL_FALSE) << location;
        EXPECT_EQ(states[location].integer, GL_FALSE) << location;
    }
    EXPECT_EQ(states[2].enabled, GL_FALSE);

    // Without offsets every buffer starts at 0 again.
    ASSERT_EQ(kavoBindVertexBuffers(vertexBinding.handle(), 1, handles), KAVO_SUCCESS);
    // The same binding is activated a second time, so the new offsets have to replace the ones
    // already in its vertex array: location 1 goes from 76 back to 12.
    const std::vector<attribute_state> again = activate(vertexBinding, 2);
    EXPECT_EQ(again[0].offset, 0u);
    EXPECT_EQ(again[1].offset, 12u);
}

TEST_F(GLVertexBinding, AttributeFormats)
{
    struct format_case {
        kavo_texture_format format;
        GLint size;
        GLenum type;
        bool normalized;
        bool integer;
    };
    // Integer formats must be set as integer attributes, which the integer flag shows, while
    // normalized ones keep the float path with normalization on. The packed formats report their
    // component count with a packed type, and the BGRA format reports GL_BGRA in place of a count.
    // The last three values, the unknown format and two numbers outside the named formats, fall
    // back to one unsigned byte and do not stop the setup.
    const format_case cases[] = {
        {KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 4, GL_UNSIGNED_BYTE, true, false},
        {KAVO_TEXTURE_FORMAT_R8G8B8A8_UINT, 4, GL_UNSIGNED_BYTE, false, true},
        {KAVO_TEXTURE_FORMAT_R8G8B8A8_SNORM, 4, GL_BYTE, true, false},
        {KAVO_TEXTURE_FORMAT_R16G16B16A16_FLOAT, 4, GL_HALF_FLOAT, false, false},
        {KAVO_TEXTURE_FORMAT_R16G16_SNORM, 2, GL_SHORT, true, false},
        {KAVO_TEXTURE_FORMAT_R32_SINT, 1, GL_INT, false, true},
        {KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 4, GL_FLOAT, false, false},
        {KAVO_TEXTURE_FORMAT_R10G10B10A2_UNORM, 4, GL_UNSIGNED_INT_2_10_10_10_REV, true, false},
        {KAVO_TEXTURE_FORMAT_R11G11B10_FLOAT, 3, GL_UNSIGNED_INT_10F_11F_11F_REV, false, false},
        {KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, GL_BGRA, GL_UNSIGNED_BYTE, true, false},
        {KAVO_TEXTURE_FORMAT_R8_SINT, 1, GL_BYTE, false, true},
        {KAVO_TEXTURE_FORMAT_UNKNOWN, 1, GL_UNSIGNED_BYTE, false, false},
        {999, 1, GL_UNSIGNED_BYTE, false, false},
        {-5, 1, GL_UNSIGNED_BYTE, false, false},
    };
    // The count is also the number of locations used. The 14 cases fit the 16 vertex attributes
    // that GL guarantees, which leaves room for two more.
    constexpr GLuint count = sizeof(cases) / sizeof(cases[0]);
    std::vector<kavo_vertex_attribute_description> attributes;
    // Each case gets its own location and an offset 4 bytes after the previous one, up to 4 * 13 =
    // 52. Wider formats overlap their neighbours, which does not matter because no vertex is
    // fetched.
    for (GLuint location = 0; location < count; ++location)
        attributes.push_back(attribute(0, location, cases[location].format, 4 * location));
    // The layout is a temporary whose reference in the test ends with this statement, so the bind
    // and the activation below must work without the caller holding the layout.
    kavo::ref<kavo::vertex_binding> vertexBinding = binding(layout({128}, attributes));
    ASSERT_TRUE(vertexBinding);
    kavo::ref<kavo::buffer> vertices = buffer(KAVO_VERTEX_BUFFER);
    kavo_buffer* handles[] = {vertices.handle()};
    ASSERT_EQ(kavoBindVertexBuffers(vertexBinding.handle(), 1, handles), KAVO_SUCCESS);

    const std::vector<attribute_state> states = activate(vertexBinding, count);
    for (GLuint location = 0; location < count; ++location) {
        const format_case& c = cases[location];
        const attribute_state& state = states[location];
        // The location says little about which case failed, so the trace prints the format value,
        // which also covers the two unnamed ones.
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        EXPECT_EQ(state.enabled, GL_TRUE);
        EXPECT_EQ(state.size, c.size);
        EXPECT_EQ(state.type, static_cast<GLint>(c.type));
        EXPECT_EQ(state.normalized, c.normalized ? GL_TRUE : GL_FALSE);
        EXPECT_EQ(state.integer, c.integer ? GL_TRUE : GL_FALSE);
        EXPECT_EQ(state.stride, 128);
        EXPECT_EQ(state.offset, 4u * location);
    }
}

TEST_F(GLVertexBinding, BuffersOfAnyMainUsageAreReadAsArrayBuffers)
{
    // Locations 0 and 2 read buffer 0 with location 1 on buffer 1 between them, so the setup has
    // to go back to the first buffer after it has switched to the second.
    kavo::ref<kavo::vertex_layout> vertexLayout =
        layout({16, 8}, {attribute(0, 0, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 0),
                         attribute(1, 1, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0),
                         attribute(0, 2, KAVO_TEXTURE_FORMAT_R32_FLOAT, 12)});
    kavo::ref<kavo::vertex_binding> vertexBinding = binding(vertexLayout);
    ASSERT_TRUE(vertexBinding);
    // An attribute takes its buffer from GL_ARRAY_BUFFER. If activation bound these buffers to the
    // target of their main usage instead, the attributes would not pick them up, as that target
    // was cleared beforehand.
    kavo::ref<kavo::buffer> uniform = buffer(KAVO_UNIFORM_BUFFER);
    kavo::ref<kavo::buffer> index = buffer(KAVO_INDEX_BUFFER);
    kavo_buffer* handles[] = {uniform.handle(), index.handle()};
    ASSERT_EQ(kavoBindVertexBuffers(vertexBinding.handle(), 2, handles), KAVO_SUCCESS);

    const std::vector<attribute_state> states = activate(vertexBinding, 3);
    EXPECT_EQ(states[0].buffer, static_cast<GLint>(nameOf(uniform)));
    EXPECT_EQ(states[0].stride, 16);
    EXPECT_EQ(states[1].buffer, static_cast<GLint>(nameOf(index)));
    EXPECT_EQ(states[1].stride, 8);
    EXPECT_EQ(states[2].buffer, static_cast<GLint>(nameOf(uniform)));
    // Offset 12 is the last float of the 16-byte element, inside the range that location 0 also
    // reads.
    EXPECT_EQ(states[2].offset, 12u);
    for (const attribute_state& state : states)
        EXPECT_EQ(state.enabled, GL_TRUE);
}

TEST_F(GLVertexBinding, SetupStopsAtTheFirstAttributeWithoutABuffer)
{
    // There is one stride, so the layout counts one buffer, yet the attribute at location 1 names
    // buffer 1. Adding such an attribute is accepted; the mismatch takes effect only at
    // activation.
    kavo::ref<kavo::vertex_layout> vertexLayout =
        layout({12}, {attribute(0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0),
                      attribute(1, 1, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0),
                      attribute(0, 2, KAVO_TEXTURE_FORMAT_R32_FLOAT, 4)});
    kavo::ref<kavo::vertex_binding> vertexBinding = binding(vertexLayout);
    ASSERT_TRUE(vertexBinding);
    kavo::ref<kavo::buffer> vertices = buffer(KAVO_VERTEX_BUFFER);
    kavo_buffer* handles[] = {vertices.handle()};
    // One handle matches the layout's buffer count, so the bind succeeds although an attribute
    // points past it.
    ASSERT_EQ(kavoBindVertexBuffers(vertexBinding.handle(), 1, handles), KAVO_SUCCESS);

    // Location 2 names buffer 0, which is bound. Finding it disabled shows that the setup ends at
    // location 1 rather than skipping that attribute and carrying on.
    const std::vector<attribute_state> states = activate(vertexBinding, 3);
    EXPECT_EQ(states[0].enabled, GL_TRUE);
    EXPECT_EQ(states[1].enabled, GL_FALSE);
    EXPECT_EQ(states[2].enabled, GL_FALSE);   // after the one that stopped the setup

    // A binding that never got its buffers sets nothing at all.
    kavo::ref<kavo::vertex_binding> unbound = binding(vertexLayout);
    ASSERT_TRUE(unbound);
    // Both bindings share the layout, and the first one enabled location 0. Reading it as disabled
    // here shows that each binding has its own vertex array.
    EXPECT_EQ(activate(unbound, 1)[0].enabled, GL_FALSE);
}

TEST_F(GLVertexBinding, BindRules)
{
    kavo::ref<kavo::vertex_layout> vertexLayout =
        layout({12, 12}, {attribute(0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0),
                          attribute(1, 1, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, 0)});
    kavo::ref<kavo::vertex_binding> vertexBinding = binding(vertexLayout);
    ASSERT_TRUE(vertexBinding);
    kavo::ref<kavo::buffer> first = buffer(KAVO_VERTEX_BUFFER);
    kavo::ref<kavo::buffer> second = buffer(KAVO_VERTEX_BUFFER);
    kavo::ref<kavo::buffer> other = buffer(KAVO_VERTEX_BUFFER);
    kavo_buffer* pair[] = {first.handle(), second.handle()};
    // The offsets are nonzero and differ from each other, so a refused bind that reset or swapped
    // them would be noticed.
    const uint32_t offsets[] = {4, 8};
    ASSERT_EQ(kavoBindVertexBuffersWithOffsets(vertexBinding.handle(), 2, pair, offsets), KAVO_SUCCESS);

    // The refused calls pass a buffer that the accepted bind did not use, so its name would turn
    // up in the state if any of them stored something.
    kavo_buffer* three[] = {other.handle(), other.handle(), other.handle()};
    // The valid handle comes first. A bind that stored handles while still checking them would
    // already have replaced slot 0 when it reached the null.
    kavo_buffer* withNull[] = {other.handle(), nullptr};
    struct refused_case {
        const char* name;
        uint32_t count;
        kavo_buffer* const* handles;
        kavo_error_code code;
    };
    // The count is judged before the array: 0 buffers with a null array is a wrong count and gives
    // KAVO_FAILED, while the right count of 2 with a null array gives KAVO_NULL_ARGUMENT.
    const refused_case cases[] = {
        {"more buffers than the layout", 3, three, KAVO_FAILED},
        {"fewer buffers than the layout", 1, three, KAVO_FAILED},
        {"no buffers", 0, nullptr, KAVO_FAILED},
        {"null array", 2, nullptr, KAVO_NULL_ARGUMENT},
        {"null handle", 2, withNull, KAVO_NULL_ARGUMENT},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        // This variant would set the offsets to 0 if it took effect, so the checks for 4 and 8
        // below cover it as well as the variant with offsets.
        EXPECT_EQ(kavoBindVertexBuffers(vertexBinding.handle(), c.count, c.handles), c.code);
        EXPECT_EQ(kavoBindVertexBuffersWithOffsets(vertexBinding.handle(), c.count, c.handles, offsets), c.code);
        // The earlier buffers and offsets stay.
        const std::vector<attribute_state> states = activate(vertexBinding, 2);
        EXPECT_EQ(states[0].buffer, static_cast<GLint>(nameOf(first)));
        EXPECT_EQ(states[0].offset, 4u);
        EXPECT_EQ(states[1].buffer, static_cast<GLint>(nameOf(second)));
        EXPECT_EQ(states[1].offset, 8u);
    }

    // The binding keeps its buffers alive.
    const GLuint firstName = nameOf(first);
    first.reset();
    EXPECT_EQ(activate(vertexBinding, 1)[0].buffer, static_cast<GLint>(firstName));
}

TEST_F(GLVertexBinding, LayoutsGrowByAppending)
{
    // Created directly instead of through layout(), because the calls that fill the layout are
    // what is tested and they must start from an empty one.
    kavo::ref<kavo::vertex_layout> vertexLayout(kavo::recordOf(kavoCreateVertexLayout(opened_.handle())));
    ASSERT_TRUE(vertexLayout);
    const uint32_t strides[] = {20, 24};
    const kavo_vertex_attribute_description attributes[] = {attribute(0, 0, KAVO_TEXTURE_FORMAT_R32_FLOAT, 0),
                                                            attribute(1, 1, KAVO_TEXTURE_FORMAT_R32_FLOAT, 0)};
    // Each call has one valid array and one null one. The checks that follow show that neither the
    // count nor either list was changed, so the arguments are checked before anything is stored.
    EXPECT_EQ(kavoAddVertexAttributeBindings(vertexLayout.handle(), 1, nullptr, 1, attributes), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoAddVertexAttributeBindings(vertexLayout.handle(), 1, strides, 1, nullptr), KAVO_NULL_ARGUMENT);
    // Points into the object that vertexLayout keeps alive, so it shows the effect of the later
    // calls without being fetched again.
    const KavoGL::GLVertexLayout* glLayout = vertexLayout.as<KavoGL::GLVertexLayout>();
    EXPECT_EQ(glLayout->vertexBufferCount, 0u);
    EXPECT_TRUE(glLayout->strides.empty());
    EXPECT_TRUE(glLayout->attributes.empty());
    // Null arrays are accepted when their counts are 0.
    EXPECT_EQ(kavoAddVertexAttributeBindings(vertexLayout.handle(), 0, nullptr, 0, nullptr), KAVO_SUCCESS);

    // The second call replaces the count and appends: buffer 1 then reads the second stride of the
    // whole list, which is the first one the second call gave.
    const uint32_t firstStride[] = {12};
    EXPECT_EQ(kavoAddVertexAttributeBindings(vertexLayout.handle(), 1, firstStride, 1, attributes), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddVertexAttributeBindings(vertexLayout.handle(), 2, strides, 1, attributes + 1), KAVO_SUCCESS);
    EXPECT_EQ(glLayout->vertexBufferCount, 2u);
    // Three strides are stored for two buffers, because the count is the one from the last call
    // and not the length of the list. The 24 at index 2 belongs to no counted buffer.
    EXPECT_EQ(glLayout->strides, (std::vector<uint32_t>{12, 20, 24}));
    EXPECT_EQ(glLayout->attributes.size(), 2u);

    kavo::ref<kavo::vertex_binding> vertexBinding = binding(vertexLayout);
    ASSERT_TRUE(vertexBinding);
    kavo::ref<kavo::buffer> vertices = buffer(KAVO_VERTEX_BUFFER);
    // The same buffer may fill both slots, so only the strides tell the two attributes apart.
    kavo_buffer* handles[] = {vertices.handle(), vertices.handle()};
    ASSERT_EQ(kavoBindVertexBuffers(vertexBinding.handle(), 2, handles), KAVO_SUCCESS);
    const std::vector<attribute_state> states = activate(vertexBinding, 2);
    EXPECT_EQ(states[0].stride, 12);
    EXPECT_EQ(states[1].stride, 20);
}

TEST_F(GLVertexBinding, CreationAndRelease)
{
    EXPECT_EQ(kavoCreateVertexBinding(opened_.handle(), nullptr), nullptr);
    // An empty layout is valid, and a binding can be created from it further down.
    kavo::ref<kavo::vertex_layout> vertexLayout = layout({}, {});
    // Goes past the C API to the backend's own create function, which answers a missing device
    // with an empty reference.
    EXPECT_FALSE(KavoGL::GLVertexBinding::create(kavo::ref<kavo::device>(), vertexLayout));

    kavo::ref<kavo::vertex_binding> vertexBinding = binding(vertexLayout);
    ASSERT_TRUE(vertexBinding);
    // Copied out now, because the object that holds the name is gone after the reset.
    const GLuint name = vertexBinding.as<KavoGL::GLVertexBinding>()->vertexArray;
    EXPECT_NE(name, 0u);
    // Released by the last reference, here on the GL thread as a command list would.
    GLboolean stillAnArray = GL_TRUE;
    GLDevice* device = opened_.device();
    // stillAnArray starts as GL_TRUE, so the final check cannot pass unless the lambda ran and GL
    // answered.
    ASSERT_TRUE(device->onMainContextBlocking([&] {
        vertexBinding.reset();
        stillAnArray = reinterpret_cast<PFNGLISVERTEXARRAYPROC>(KavoPlatform::wglGetProcAddress("glIsVertexArray"))(name);
    }));
    EXPECT_EQ(stillAnArray, GL_FALSE);
}

} // namespace
