/*
 * Opens a device of a loaded library and makes on it what the frame tests draw with. The
 * constructor builds the queue, allocator, signatures and vertex layouts, and the factory methods
 * add buffers, textures, shaders, pipelines and targets on request. Handles other than the device
 * and the command list in run go through keep, which reports a null one as a test failure and
 * queues the release of the rest, so callers hold plain pointers. Failures are recorded without
 * stopping the test, which is why many steps still check for null. For drawing, run records,
 * submits, waits and hands over to read.
 */
#include "frame_device.hpp"

#include <fstream>
#include <iterator>

namespace KavoFrames {

using L = kavo_loader_table;

namespace {

// Loads a whole compiled module as bytes. A file that cannot be opened records a failure with its
// name and yields an empty vector, so the caller carries on with no data.
std::vector<uint8_t> readModule(const std::string& name)
{
    // Binary mode keeps the bytes as they are on platforms that would translate line endings.
    std::ifstream file(std::string(KAVO_FRAME_SPIRV_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

// Each early return leaves ready_ false, and what was made up to that point is still released by
// the destructor.
frame_device::frame_device(const loaded_library& library)
{
    if (!library.platform())
        return;
    // Asks for the validation layer where the library has one.
    kavo_device_open_settings settings{};
    settings.debug_layer = 1;
    settings.gpu_index = 0;
    device_ = call(&L::kavoOpenDevice, library.platform(), &settings);
    // The device is not passed to keep, because it has to outlive everything in releases_. A
    // failed open is therefore not reported here but shows as ready() being false.
    if (!device_)
        return;
    queue_ = keep(call(&L::kavoGetDefaultCommandQueue, device_));
    topLeftNdcOrigin_ = call(&L::kavoHasTopLeftNdcOrigin, device_) != 0;
    // Lists come from an allocator of the queue's family, which Vulkan needs for their command buffers.
    allocator_ = keep(call(&L::kavoCreateCommandAllocator, device_, KAVO_COMMAND_LIST_TYPE_DIRECT, queue_));

    // Draws: set 0 holds a texture and its sampler; eight words of push constants follow. A frame makes
    // at most one resource binding of each signature; a bank's maximum is how many it can ever make.
    constexpr uint32_t bindingsPerBank = 4;
    kavo_shader_signature_builder* builder = keep(call(&L::kavoCreateShaderSignatureBuilder, device_));
    if (!builder)
        return;
    EXPECT_EQ(call(&L::kavoBeginShaderSignatureBindingBank, builder, bindingsPerBank), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAddShaderSignatureBindingBankElement, builder, KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, 1u), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAddShaderSignatureBindingBankElement, builder, KAVO_SHADER_BINDING_TYPE_SAMPLER, 1u), KAVO_SUCCESS);
    // Eight words match frame_constants: 4 floats of tint, 2 of offset, 1 of depth and 1 unused,
    // 32 bytes together. Changing that struct means changing this count and the shaders.
    for (int word = 0; word < 8; ++word)
        EXPECT_EQ(call(&L::kavoAddShaderSignatureBindingConstant, builder), KAVO_SUCCESS);
    drawSignature_ = keep(call(&L::kavoBuildShaderSignature, builder));
    // Compute: set 0 holds one storage buffer.
    builder = keep(call(&L::kavoCreateShaderSignatureBuilder, device_));
    if (!builder)
        return;
    EXPECT_EQ(call(&L::kavoBeginShaderSignatureBindingBank, builder, bindingsPerBank), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAddShaderSignatureBindingBankElement, builder, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, 1u), KAVO_SUCCESS);
    computeSignature_ = keep(call(&L::kavoBuildShaderSignature, builder));

    // The position of a stride in the list is its buffer slot. Each attribute then names its slot,
    // shader location, format, byte offset within the vertex and instance divisor, where 0
    // advances per vertex.
    auto layout = [&](std::vector<uint32_t> strides, std::vector<kavo_vertex_attribute_description> attributes) {
        kavo_vertex_layout* made = keep(call(&L::kavoCreateVertexLayout, device_));
        if (made) {
            EXPECT_EQ(call(&L::kavoAddVertexAttributeBindings, made, uint32_t(strides.size()), strides.data(),
                           uint32_t(attributes.size()), attributes.data()),
                      KAVO_SUCCESS);
        }
        return made;
    };
    // The colour starts at byte 8, after the two position floats.
    colouredLayout_ = layout({sizeof(coloured_vertex)}, {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
                                                         {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 8, 0}});
    texturedLayout_ = layout({sizeof(textured_vertex)}, {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
                                                         {0, 1, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 8, 0}});
    // Positions per vertex; offsets per instance; colours per two instances.
    instancedLayout_ = layout({8, 8, sizeof(colour)}, {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0},
                                                       {1, 2, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 1},
                                                       {2, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 0, 2}});
    // One missing object is enough to make the device not ready; keep has already recorded which
    // call returned null.
    ready_ = queue_ && allocator_ && drawSignature_ && computeSignature_ && colouredLayout_ && texturedLayout_ && instancedLayout_;
}

frame_device::~frame_device()
{
    // Released in reverse order of creation, so that an object goes before those it was made from:
    // a framebuffer before its views, a view before its texture.
    for (auto release = releases_.rbegin(); release != releases_.rend(); ++release)
        (*release)();
    if (device_) {
        EXPECT_EQ(call(&L::kavoReleaseDevice, device_), KAVO_SUCCESS);
    }
}

// The main usage is the lowest bit set in usage: for 12 (binary 1100), 12 & ~11 leaves 4. The size
// must fit in 32 bits.
kavo_buffer* frame_device::buffer(kavo_buffer_usage_mask usage, uint32_t stride, const void* data, size_t size)
{
    kavo_buffer_description description{};
    description.size = static_cast<uint32_t>(size);
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.usage_modes = usage;
    // The first use named is the one that binds it.
    description.main_usage_mode = usage & ~(usage - 1);
    description.mapping_flags = KAVO_MAP_DYNAMIC_STORAGE_BIT;
    description.stride = stride;
    return keep(call(&L::kavoCreateBuffer, device_, &description, data));
}

// Buffer i in the list feeds slot i of the layout, so the order must follow the strides the layout
// was made with.
kavo_vertex_binding* frame_device::vertexBinding(kavo_vertex_layout* layout, const std::vector<kavo_buffer*>& buffers)
{
    kavo_vertex_binding* binding = keep(call(&L::kavoCreateVertexBinding, device_, layout));
    if (binding) {
        EXPECT_EQ(call(&L::kavoBindVertexBuffers, binding, uint32_t(buffers.size()), buffers.data()), KAVO_SUCCESS);
    }
    return binding;
}

// Both copy usages are added to whatever the caller asks for, while the main usage stays exactly
// the caller's, which may be two bits at once, as for a depth-stencil target.
kavo_texture* frame_device::texture(kavo_texture_format format, uint32_t width, uint32_t height, uint32_t samples,
                                    kavo_texture_usage_mask usage, uint16_t levels)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = levels;
    description.format = format;
    description.usage_modes = usage | KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = usage;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.sample_count = samples;
    return keep(call(&L::kavoCreateTexture, device_, &description));
}

// A null texture passes through quietly, since its creation has already been reported.
kavo_texture_view* frame_device::view(kavo_texture* texture)
{
    return texture ? keep(call(&L::kavoGetOrCreateFullTextureView, texture)) : nullptr;
}

// Makes a new shader at each call, even for a module loaded before. A failed compile is recorded
// with the module's name, and the shader is returned all the same.
kavo_shader* frame_device::shader(kavo_shader_stage stage, const std::string& module)
{
    const std::vector<uint8_t> words = readModule(module);
    kavo_shader* made = keep(call(&L::kavoCreateShader, device_, stage));
    if (!made)
        return nullptr;
    // The length is given in bytes, not in 32-bit SPIR-V words.
    EXPECT_EQ(call(&L::kavoSetShaderSource, made, KAVO_SHADER_LANGUAGE_SPIRV, static_cast<const void*>(words.data()),
                   int32_t(words.size())),
              KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoCompileShader, made, static_cast<const char*>(nullptr)), KAVO_SUCCESS) << module;
    return made;
}

kavo_front_face frame_device::frontFace(kavo_front_face memoryOrderWinding) const
{
    if (!topLeftNdcOrigin_)
        return memoryOrderWinding;
    return memoryOrderWinding == KAVO_CLOCKWISE ? KAVO_COUNTER_CLOCKWISE : KAVO_CLOCKWISE;
}

// The layout in the description is null by default, so the caller has to fill it in. Returns null
// when the pipeline does not build.
kavo_pipeline_state* frame_device::pipeline(const pipeline_description& d)
{
    kavo_pipeline_builder* builder = keep(call(&L::kavoCreatePipelineBuilder, device_));
    if (!builder)
        return nullptr;
    const raster_state& s = d.state;
    const blend_state& b = s.blend;
    // A braced list is evaluated from first to last, so the settings reach the builder in the
    // order written, and a code's index tells which one failed: 1 is the fragment shader, 10 the
    // front face.
    const kavo_error_code codes[] = {
        call(&L::kavoAttachShader, builder, shader(KAVO_VERTEX_SHADER, d.vertexShader)),
        call(&L::kavoAttachShader, builder, shader(KAVO_FRAGMENT_SHADER, d.fragmentShader)),
        call(&L::kavoSetPipelineShaderSignature, builder, drawSignature_),
        call(&L::kavoSetVertexLayout, builder, d.layout),
        call(&L::kavoSetPrimitiveType, builder, KAVO_TRIANGLES),
        call(&L::kavoSetRenderTargetCount, builder, 1u),
        call(&L::kavoSetRenderTargetFormat, builder, 0u, colourFormat),
        call(&L::kavoSetDepthStencilFormat, builder, d.depthStencil ? depthStencilFormat : KAVO_TEXTURE_FORMAT_UNKNOWN),
        call(&L::kavoSetSampleDescription, builder, d.samples, 0u),
        call(&L::kavoSetCullMode, builder, s.cull),
        call(&L::kavoSetFrontFace, builder, frontFace(s.front)),
        call(&L::kavoSetBlendState, builder, 1u, kavo_bool(b.enabled)),
        call(&L::kavoSetBlendFunction, builder, 1u, b.source, b.destination, b.operation, b.sourceAlpha,
             b.destinationAlpha, b.alphaOperation),
        call(&L::kavoSetDepthState, builder, kavo_bool(s.depthTest), kavo_bool(s.depthWrite), s.depthFunction),
        call(&L::kavoSetStencilState, builder, kavo_bool(s.stencilTest), 0xffu, 0xffu),
        call(&L::kavoSetStencilFrontFace, builder, KAVO_STENCIL_OPERATION_KEEP, KAVO_STENCIL_OPERATION_KEEP,
             s.stencilPass, s.stencilFunction),
        call(&L::kavoSetStencilBackFace, builder, KAVO_STENCIL_OPERATION_KEEP, KAVO_STENCIL_OPERATION_KEEP,
             s.stencilPass, s.stencilFunction),
    };
    for (size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(codes[i], KAVO_SUCCESS) << "pipeline setting " << i;
    // Kept only once it is known to exist, so that a failed build is reported with the builder's
    // log and not as a bare null.
    kavo_pipeline_state* made = call(&L::kavoBuildPipelineState, builder);
    if (!made) {
        // The extra character leaves room for a terminating zero and keeps the buffer from being
        // empty when the log is.
        std::string log(call(&L::kavoGetPipelineBuildingLogLength, builder) + 1, '\0');
        call(&L::kavoGetPipelineBuildingLog, builder, uint32_t(log.size()), log.data());
        ADD_FAILURE() << "the pipeline does not build: " << log;
        return nullptr;
    }
    return keep(made);
}

// Compute modules must fit computeSignature_, whose only resource is one storage buffer.
kavo_pipeline_state* frame_device::computePipeline(const std::string& module)
{
    kavo_compute_pipeline_builder* builder = keep(call(&L::kavoCreateComputePipelineBuilder, device_));
    if (!builder)
        return nullptr;
    EXPECT_EQ(call(&L::kavoAttachComputeShader, builder, shader(KAVO_COMPUTE_SHADER, module)), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoSetComputePipelineShaderSignature, builder, computeSignature_), KAVO_SUCCESS);
    return keep(call(&L::kavoBuildComputePipelineState, builder));
}

// The framebuffer and pass must agree on formats, sample count and the presence of depth-stencil,
// so both are derived from the same two arguments.
render_target frame_device::target(uint32_t samples, bool depthStencil)
{
    render_target made;
    made.colour = texture(colourFormat, frameSize, frameSize, samples, KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT);
    kavo_texture_view* colourView = view(made.colour);
    kavo_texture_view* depthView = nullptr;
    if (depthStencil)
        depthView = view(texture(depthStencilFormat, frameSize, frameSize, samples,
                                 KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT));
    // A missing depth view prevents the framebuffer only when depth was asked for; otherwise null
    // is the proper value.
    if (colourView && (!depthStencil || depthView))
        made.framebuffer = keep(call(&L::kavoCreateFrameBuffer, device_, frameSize, frameSize, 1u, &colourView, depthView));

    kavo_renderpass_color_attachment_description colourAttachment{};
    colourAttachment.format = colourFormat;
    colourAttachment.sample_count = samples;
    colourAttachment.begin_action = KAVO_ATTACHMENT_CLEAR;
    colourAttachment.end_action = KAVO_ATTACHMENT_KEEP;
    colourAttachment.clear_color = {clearColour.r, clearColour.g, clearColour.b, clearColour.a};
    kavo_renderpass_depth_stencil_attachment_description depthAttachment{};
    depthAttachment.format = depthStencilFormat;
    depthAttachment.sample_count = samples;
    // Depth and stencil start each pass at 1 and 0, the same values the expected images start from
    // in drawShapesInto; the two must change together.
    depthAttachment.begin_action = depthAttachment.stencil_begin_action = KAVO_ATTACHMENT_CLEAR;
    depthAttachment.end_action = depthAttachment.stencil_end_action = KAVO_ATTACHMENT_KEEP;
    depthAttachment.clear_depth_stencil.depth = 1.0f;
    depthAttachment.clear_depth_stencil.stencil = 0;
    kavo_renderpass_description pass{};
    pass.color_attachment_count = 1;
    pass.color_attachments = &colourAttachment;
    pass.depth_stencil_attachment = depthStencil ? &depthAttachment : nullptr;
    made.pass = keep(call(&L::kavoCreateRenderPass, device_, &pass));
    return made;
}

// Calls record once, before returning, so it may capture the caller's locals by reference. The
// colour texture must be single-sampled; a multisampled frame passes its resolved one.
image frame_device::run(const std::function<void(kavo_command_list*)>& record, kavo_texture* colour)
{
    // The list starts without a pipeline state, so record has to set one before it draws. Unlike
    // the kept objects, the list is released when run returns.
    owned<kavo_command_list> list(
        call(&L::kavoCreateCommandList, device_, KAVO_COMMAND_LIST_TYPE_DIRECT, allocator_, static_cast<kavo_pipeline_state*>(nullptr)));
    EXPECT_TRUE(list);
    if (!list)
        return image(frameSize, frameSize);
    record(list.get());
    EXPECT_EQ(call(&L::kavoCloseCommandList, list.get()), KAVO_SUCCESS);
    EXPECT_EQ(call(&L::kavoAddCommandList, queue_, list.get()), KAVO_SUCCESS);
    // Waiting here ensures that the drawing is finished before the texture is read and the list
    // released.
    EXPECT_EQ(call(&L::kavoFinishQueueExecution, queue_), KAVO_SUCCESS);
    return read(colour);
}

// Does not wait for the queue itself: a caller that submits by other means than run must finish
// the queue first. The texture must be frameSize square with 4 bytes per pixel, giving rows of 32
// * 4 = 128 bytes.
image frame_device::read(kavo_texture* colour)
{
    image pixels(frameSize, frameSize);
    EXPECT_EQ(call(&L::kavoReadTextureData, colour, 0u, 0u, int32_t(frameSize * 4), int32_t(pixels.size()),
                   static_cast<void*>(pixels.data())),
              KAVO_SUCCESS);
    return pixels;
}

} // namespace KavoFrames
