// Vulkan command lists on lavapipe: frames recorded, submitted and read back, and the codes of calls the
// list refuses (which record nothing and leave the list usable), all with validation and
// synchronization validation reporting nothing.
#include "command_list.hpp"
#include "recording.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KavoVulkanTest;

// The first frame: a clear and a triangle, waited for on a fence and read back.
class VulkanCommandListFrame : public VulkanRecordingTest {};

// The split into halves is checked on all 128 pixels, so the edge between drawn and clear must
// fall exactly between columns 7 and 8 in each of the 8 rows.
TEST_F(VulkanCommandListFrame, ClearsAndDrawsATriangleIntoTheLeftHalf)
{
    const color_target target = colorTarget(device.handle(), 16, 8);
    const owned<kavo::pipeline_state> drawing = pipeline();
    const owned<kavo::command_list> recorded = list();
    ASSERT_EQ(kavoSetShaderSignature(recorded.handle(), signature.handle()), KAVO_SUCCESS);
    recordLeftHalf(recorded.handle(), target.pass.handle(), target.framebuffer.handle(), drawing.handle(), 16, 8);
    submitAndWait(recorded);

    const std::vector<pixel> pixels = readPixels(target.texture, 16, 8);
    // Pixels come back row by row, 16 to a row: the one at x = 9, y = 2 has index 2 * 16 + 9 = 41
    // and must be clear, as 9 is not below 8.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_TRUE(near(pixels[y * 16 + x], x < 8 ? drawnPixel : clearPixel)) << x << ", " << y;
}

// What the frames are drawn with and the refused calls tried with: the drawing target and pipeline, and
// objects that do not fit them.
struct refusal_objects {
    // The table's lambdas capture nothing, so that they convert to plain function pointers;
    // whatever a row needs, even the device for an extra target, reaches it through this struct.
    kavo_device* device = nullptr;
    // Borrowed: the running test owns the list and sets this handle before it makes any call
    // through the struct.
    kavo_command_list* list = nullptr;
    color_target target; // 16 x 8 RGBA8, what the frame is drawn into
    color_target bgra;   // the same size in BGRA8
    owned<kavo::renderpass> multisampledPass;
    owned<kavo::renderpass> depthPass; // the target's colour and a D32 depth attachment
    owned<kavo::pipeline_state> multisampledDrawing;
    owned<kavo::pipeline_state> drawing;
    owned<kavo::pipeline_state> bgraDrawing;
    owned<kavo::pipeline_state> filling;                   // compute
    owned<kavo::shader_signature> constants;               // four binding constants
    owned<kavo::shader_resource_binding> computeResources; // bank 0 of the compute signature
    // Built from a vertex layout to which no element was added, so there is nothing for it to
    // bind.
    owned<kavo::vertex_binding> noBuffers;
    // Room for four records of four 32-bit words, at offsets 0, 16, 32 and 48. A range check is
    // met exactly when offset + (count - 1) * 16 + 16 is at most 64.
    owned<kavo::buffer> indirect;    // 64 bytes of draw records, stride 16
    // The two strides break one rule each: 8 is a whole number of words but shorter than a 16-byte
    // record, while 18 holds a record but is no multiple of 4.
    owned<kavo::buffer> shortStride; // strides of 8 and 18 bytes
    owned<kavo::buffer> oddStride;
    // Its records are three words long, one per dimension of the dispatch, so the last offset that
    // fits in the 64 bytes is 52.
    owned<kavo::buffer> dispatches; // 64 bytes of dispatch records
    owned<kavo::buffer> small;      // 64 bytes to copy between
    owned<kavo::buffer> other;
};

// Fixture of most tests below. It makes the objects of refusal_objects afresh for each test, and
// beginFrame and finishFrame put a known good frame around whatever a test tries, so that a stray
// command shows up as a wrong pixel or a layer message.
class VulkanCommandLists : public VulkanRecordingTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the device handle read next is what the objects
        // below are made from.
        VulkanRecordingTest::SetUp();
        kavo_device* d = device.handle();
        o.target = colorTarget(d, 16, 8);
        o.bgra = colorTarget(d, 16, 8, 1, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM);
        o.multisampledPass = clearingPass(d, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 4);
        o.multisampledDrawing = pipeline(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 4);
        kavo_renderpass_color_attachment_description color{};
        color.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        color.sample_count = 1;
        kavo_renderpass_depth_stencil_attachment_description depth{};
        depth.format = KAVO_TEXTURE_FORMAT_D32_FLOAT;
        depth.sample_count = 1;
        // The colour attachment has the target's own format and sample count, which leaves the
        // depth attachment as the one difference when this pass is tried with the target's
        // framebuffer.
        const kavo_renderpass_description withDepth{1, &color, &depth};
        o.depthPass = adopt<kavo::renderpass>(kavoCreateRenderPass(d, &withDepth));
        ASSERT_TRUE(o.depthPass);
        o.drawing = pipeline();
        o.bgraDrawing = pipeline(KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM);
        // This call also fills computeSignature, which the resource binding below is created from;
        // the two cannot change places.
        o.filling = computePipeline();
        o.computeResources =
            adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(computeSignature.handle(), 0));
        owned<kavo::shader_signature_builder> builder =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(d));
        // Four constants of one word each give the 16-byte range that the push constant rows
        // measure against. No binding bank is begun on this builder, so the signature also serves
        // as the one that lacks bank 0.
        for (int constant = 0; constant < 4; ++constant)
            EXPECT_EQ(kavoAddShaderSignatureBindingConstant(builder.handle()), KAVO_SUCCESS);
        o.constants = adopt<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));
        owned<kavo::vertex_layout> layout = adopt<kavo::vertex_layout>(kavoCreateVertexLayout(d));
        o.noBuffers = adopt<kavo::vertex_binding>(kavoCreateVertexBinding(d, layout.handle()));
        o.device = d;
        o.indirect = deviceBuffer(d, 64, KAVO_DRAW_INDIRECT_BUFFER, 16);
        o.shortStride = deviceBuffer(d, 64, KAVO_DRAW_INDIRECT_BUFFER, 8);
        o.oddStride = deviceBuffer(d, 64, KAVO_DRAW_INDIRECT_BUFFER, 18);
        o.dispatches = deviceBuffer(d, 64, KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER, 12);
        o.small = deviceBuffer(d, 64, KAVO_STORAGE_BUFFER);
        o.other = deviceBuffer(d, 64, KAVO_STORAGE_BUFFER);
    }
    void TearDown() override
    {
        // Assigning an empty struct releases what it owned now. Left alone, these members would
        // live until the fixture is destroyed, which googletest does after TearDown has returned,
        // and so would outlast the base fixture's teardown.
        o = {};
        // The signature is a member of the fixture and not of the struct, so clearing the struct
        // does not reach it.
        computeSignature.reset();
        VulkanRecordingTest::TearDown();
    }

    // Builds the pipeline of fill.comp and, as a side effect, leaves its signature in
    // computeSignature, since resource bindings have to be created from the same signature. The
    // checks are EXPECT because googletest's ASSERT macros return without a value and cannot stand
    // in a function that returns one.
    owned<kavo::pipeline_state> computePipeline()
    {
        owned<kavo::shader_signature_builder> builder =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
        EXPECT_EQ(kavoBeginShaderSignatureBindingBank(builder.handle(), 4), KAVO_SUCCESS);
        // The single storage buffer the shader writes; DispatchesWriteTheirBuffer binds its buffer
        // to this element as index 0.
        EXPECT_EQ(
            kavoAddShaderSignatureBindingBankElement(builder.handle(), KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, 1),
            KAVO_SUCCESS);
        computeSignature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(builder.handle()));
        owned<kavo::compute_pipeline_builder> compute =
            adopt<kavo::compute_pipeline_builder>(kavoCreateComputePipelineBuilder(device.handle()));
        const owned<kavo::shader> shader = compiledShader(device.handle(), KAVO_COMPUTE_SHADER, "fill.comp");
        EXPECT_EQ(kavoAttachComputeShader(compute.handle(), shader.handle()), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetComputePipelineShaderSignature(compute.handle(), computeSignature.handle()), KAVO_SUCCESS);
        owned<kavo::pipeline_state> built =
            adopt<kavo::pipeline_state>(kavoBuildComputePipelineState(compute.handle()));
        EXPECT_TRUE(built);
        return built;
    }

    // Begins the frame's pass with its pipeline, viewport and scissor.
    void beginFrame(kavo_command_list* l)
    {
        // The last argument says how the pass is recorded: 0 takes draws recorded inline in this
        // list, 1, as in the bundle tests, takes bundles and refuses inline draws.
        ASSERT_EQ(kavoBeginRenderPass(l, o.target.pass.handle(), o.target.framebuffer.handle(), 0), KAVO_SUCCESS);
        ASSERT_EQ(kavoUsePipelineState(l, o.drawing.handle()), KAVO_SUCCESS);
        // The triangle covers whatever viewport it is given, so a viewport 8 wide puts it in
        // columns 0 to 7. The scissor stays 16 wide and cuts nothing off; the columns from 8 on
        // keep the clear colour because of the viewport alone.
        ASSERT_EQ(kavoSetViewport(l, 0, 0, 8, 8), KAVO_SUCCESS);
        ASSERT_EQ(kavoSetScissor(l, 0, 0, 16, 8), KAVO_SUCCESS);
    }
    // Draws the left half, ends the pass, submits and checks the image.
    void finishFrame(const owned<kavo::command_list>& recorded, const char* row)
    {
        kavo_command_list* l = recorded.handle();
        // The pipeline is bound again because the call tried before may have bound another one or
        // begun a new pass, and the draw below must not depend on what it left behind.
        ASSERT_EQ(kavoUsePipelineState(l, o.drawing.handle()), KAVO_SUCCESS) << row;
        ASSERT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_SUCCESS) << row;
        ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS) << row;
        // The list is still open at this point and the queue refuses open lists, so closing it is
        // part of submitAndWait. Callers hand over a list they have not closed.
        submitAndWait(recorded);
        const std::vector<pixel> pixels = readPixels(o.target.texture, 16, 8);
        // Index 0 is the left end of the top row and 15 its right end, one pixel from each half
        // and both far from the edge at column 8.
        EXPECT_TRUE(near(pixels[0], drawnPixel)) << row;
        EXPECT_TRUE(near(pixels[15], clearPixel)) << row;
        // Messages are counted and then cleared once per frame, so that one is reported under the
        // row that caused it and does not fail the rows after it.
        EXPECT_EQ(errors.count(), 0) << row << "\n" << errors.messages();
        errors.reset();
    }

    refusal_objects o;
    owned<kavo::shader_signature> computeSignature;
};

// One refused call. The function may first make calls that have to succeed, which it checks itself
// with EXPECT; only the code of the call under test is returned and compared.
struct refusal_row {
    const char* name;
    bool inPass; // tried inside the frame's pass (else before it begins)
    kavo_error_code (*call)(refusal_objects&);
    kavo_error_code expected;
};

// Each call is refused and records nothing: the frame recorded around it renders as it should, and the
// layers report nothing.
TEST_F(VulkanCommandLists, RefusedCallsRecordNothingAndTheListGoesOn)
{
    using O = refusal_objects;
    // Arguments are picked so that the rule named is the one broken. The copy to 0xFFFFFFF0 is
    // about overflow: adding its 32 bytes in 32 bits wraps to 16, which would seem to lie inside
    // the 64-byte destination, so the range check must not rely on a wrapped sum.
    const refusal_row rows[] = {
        // Passes.
        {"begin in an open pass", true,
         [](O& x) { return kavoBeginRenderPass(x.list, x.target.pass.handle(), x.target.framebuffer.handle(), 0); },
         KAVO_INVALID_STATE},
        {"pass of another format", false,
         [](O& x) { return kavoBeginRenderPass(x.list, x.bgra.pass.handle(), x.target.framebuffer.handle(), 0); },
         KAVO_INVALID_ARGUMENT},
        {"pass of another sample count", false,
         [](O& x) {
             // Both passes are RGBA8; they differ in samples, 4 against the framebuffer's 1.
             return kavoBeginRenderPass(x.list, x.multisampledPass.handle(), x.target.framebuffer.handle(), 0);
         },
         KAVO_INVALID_ARGUMENT},
        {"pass with a depth attachment the framebuffer lacks", false,
         [](O& x) { return kavoBeginRenderPass(x.list, x.depthPass.handle(), x.target.framebuffer.handle(), 0); },
         KAVO_INVALID_ARGUMENT},
        {"end outside a pass", false, [](O& x) { return kavoEndRenderPass(x.list); }, KAVO_INVALID_STATE},
        {"close inside a pass", true, [](O& x) { return kavoCloseCommandList(x.list); }, KAVO_INVALID_STATE},
        {"pipeline of another format in a pass", true,
         [](O& x) { return kavoUsePipelineState(x.list, x.bgraDrawing.handle()); }, KAVO_INVALID_ARGUMENT},
        {"pipeline of another sample count in a pass", true,
         [](O& x) { return kavoUsePipelineState(x.list, x.multisampledDrawing.handle()); }, KAVO_INVALID_ARGUMENT},
        // A binding without buffers binds nothing (Vulkan takes no empty bind): answered, not recorded.
        {"vertex binding without buffers", true,
         [](O& x) { return kavoUseVertexBinding(x.list, x.noBuffers.handle()); }, KAVO_SUCCESS},
        // Draws and dispatches.
        {"draw outside a pass", false,
         [](O& x) {
             // Binding a pipeline is allowed before a pass begins. It is done here so that the
             // missing pass, and not a missing pipeline, is what the draw is refused for.
             EXPECT_EQ(kavoUsePipelineState(x.list, x.drawing.handle()), KAVO_SUCCESS);
             return kavoDrawArrays(x.list, 3, 1, 0, 0);
         },
         KAVO_INVALID_STATE},
        {"draw without graphics pipeline", true,
         [](O& x) {
             // A compute pipeline counts as no help to a draw: it is accepted here, inside the
             // pass, and the draw below must still find no graphics pipeline.
             EXPECT_EQ(kavoUsePipelineState(x.list, x.filling.handle()), KAVO_SUCCESS);
             // Passes do not nest, so the frame's pass has to end before one of the other format
             // can begin.
             EXPECT_EQ(kavoEndRenderPass(x.list), KAVO_SUCCESS);
             EXPECT_EQ(kavoBeginRenderPass(x.list, x.bgra.pass.handle(), x.bgra.framebuffer.handle(), 0), KAVO_SUCCESS);
             // The frame's pipeline was built for the other format: the pass has none to draw with.
             const kavo_error_code code = kavoDrawArrays(x.list, 3, 1, 0, 0);
             EXPECT_EQ(kavoEndRenderPass(x.list), KAVO_SUCCESS);
             // finishFrame draws and ends a pass on the target, so the row has to leave one open
             // as it found it.
             EXPECT_EQ(kavoBeginRenderPass(x.list, x.target.pass.handle(), x.target.framebuffer.handle(), 0),
                       KAVO_SUCCESS);
             // A new pass starts with the viewport over the whole framebuffer. Without this line
             // the final triangle would fill all 16 columns and pixel 15 would not be clear. The
             // scissor needs no such call, as its starting value is already the 16 x 8 the frame
             // uses.
             EXPECT_EQ(kavoSetViewport(x.list, 0, 0, 8, 8), KAVO_SUCCESS);
             return code;
         },
         KAVO_INVALID_STATE},
        {"indexed draw without index buffer", true, [](O& x) { return kavoDrawElements(x.list, 3, 1, 0, 0, 0); },
         KAVO_INVALID_STATE},
        {"indirect draw without indirect buffer", true, [](O& x) { return kavoDrawArraysIndirect(x.list, 0, 1); },
         KAVO_INVALID_STATE},
        {"dispatch inside a pass", true,
         [](O& x) {
             // Binding is accepted inside a pass; it is the dispatch that has to wait until the
             // pass ends.
             EXPECT_EQ(kavoUsePipelineState(x.list, x.filling.handle()), KAVO_SUCCESS);
             return kavoDispatchCompute(x.list, 1, 1, 1);
         },
         KAVO_INVALID_STATE},
        {"dispatch without compute pipeline", false, [](O& x) { return kavoDispatchCompute(x.list, 1, 1, 1); },
         KAVO_INVALID_STATE},
        {"indirect dispatch inside a pass", true,
         [](O& x) {
             // With both pipeline and record buffer in place, the open pass is the one reason left
             // for the refusal.
             EXPECT_EQ(kavoUsePipelineState(x.list, x.filling.handle()), KAVO_SUCCESS);
             EXPECT_EQ(kavoUseComputeDispatchIndirectBuffer(x.list, x.dispatches.handle()), KAVO_SUCCESS);
             return kavoDispatchComputeIndirect(x.list, 0);
         },
         KAVO_INVALID_STATE},
        // Indirect records: offsets of whole words inside the buffer, strides that hold a record.
        {"indirect offset off a word", true,
         [](O& x) {
             // Offset 2 would end its record at byte 18, well inside the 64 bytes, so alignment is
             // what fails.
             EXPECT_EQ(kavoUseDrawIndirectBuffer(x.list, x.indirect.handle()), KAVO_SUCCESS);
             return kavoDrawArraysIndirect(x.list, 2, 1);
         },
         KAVO_FAILED},
        {"indirect record past the buffer", true,
         [](O& x) {
             // 52 is a whole number of words, but its record would end at 52 + 16 = 68, four bytes
             // past the buffer.
             EXPECT_EQ(kavoUseDrawIndirectBuffer(x.list, x.indirect.handle()), KAVO_SUCCESS);
             return kavoDrawArraysIndirect(x.list, 52, 1);
         },
         KAVO_FAILED},
        {"indirect records past the buffer", true,
         [](O& x) {
             // Four records from offset 16 start at 16, 32, 48 and 64. The first three fit and the
             // fourth would end at 80, so checking the first record alone would not catch this.
             EXPECT_EQ(kavoUseDrawIndirectBuffer(x.list, x.indirect.handle()), KAVO_SUCCESS);
             return kavoDrawArraysIndirect(x.list, 16, 4);
         },
         KAVO_FAILED},
        {"indexed indirect draw without index buffer", true,
         [](O& x) {
             // The one record lies within the buffer from offset 0, which leaves the missing index
             // buffer as the reason. That is a matter of the list's state, hence another code than
             // for the ranges above.
             EXPECT_EQ(kavoUseDrawIndirectBuffer(x.list, x.indirect.handle()), KAVO_SUCCESS);
             return kavoDrawElementsIndirect(x.list, 0, 1);
         },
         KAVO_INVALID_STATE},
        {"indirect stride below the record", true,
         [](O& x) {
             // Two records are asked for because a stride means nothing for a single one. At
             // stride 8 the second would end at byte 24, inside the buffer, so the answer is about
             // the stride and not about the range.
             EXPECT_EQ(kavoUseDrawIndirectBuffer(x.list, x.shortStride.handle()), KAVO_SUCCESS);
             return kavoDrawArraysIndirect(x.list, 0, 2);
         },
         KAVO_INVALID_ARGUMENT},
        {"indirect stride off a word", true,
         [](O& x) {
             // At stride 18 the second record would start at byte 18 and end at 34: inside the
             // buffer and clear of the first, but not on a word.
             EXPECT_EQ(kavoUseDrawIndirectBuffer(x.list, x.oddStride.handle()), KAVO_SUCCESS);
             return kavoDrawArraysIndirect(x.list, 0, 2);
         },
         KAVO_INVALID_ARGUMENT},
        {"indirect buffer without indirect usage", true,
         [](O& x) { return kavoUseDrawIndirectBuffer(x.list, x.small.handle()); }, KAVO_INVALID_ARGUMENT},
        {"index buffer without index usage", true,
         [](O& x) { return kavoUseIndexBufferAt(x.list, x.small.handle(), 0, 4); }, KAVO_INVALID_ARGUMENT},
        {"indirect dispatch off a word", false,
         [](O& x) {
             // 6 + 12 = 18 fits in the buffer, so the refusal is for the offset not being a
             // multiple of 4.
             EXPECT_EQ(kavoUsePipelineState(x.list, x.filling.handle()), KAVO_SUCCESS);
             EXPECT_EQ(kavoUseComputeDispatchIndirectBuffer(x.list, x.dispatches.handle()), KAVO_SUCCESS);
             return kavoDispatchComputeIndirect(x.list, 6);
         },
         KAVO_FAILED},
        {"indirect dispatch past the buffer", false,
         [](O& x) {
             // 56 is on a word, but its 12-byte record would end at 68.
             EXPECT_EQ(kavoUsePipelineState(x.list, x.filling.handle()), KAVO_SUCCESS);
             EXPECT_EQ(kavoUseComputeDispatchIndirectBuffer(x.list, x.dispatches.handle()), KAVO_SUCCESS);
             return kavoDispatchComputeIndirect(x.list, 56);
         },
         KAVO_FAILED},
        // Push constants: whole words inside the signature's 16 bytes.
        {"resources without signature", false,
         [](O& x) { return kavoUseComputeShaderResources(x.list, x.computeResources.handle()); }, KAVO_INVALID_STATE},
        {"resources of a bank the signature lacks", false,
         [](O& x) {
             // A signature is now set, so the call gets past the check that the row above fails
             // and is refused for the bank instead: the binding is for bank 0 and this signature
             // has none.
             EXPECT_EQ(kavoSetShaderSignature(x.list, x.constants.handle()), KAVO_SUCCESS);
             return kavoUseComputeShaderResources(x.list, x.computeResources.handle());
         },
         KAVO_INVALID_ARGUMENT},
        {"constants without signature", true, [](O& x) { return kavoPushConstants(x.list, 0, 4, &x); },
         KAVO_INVALID_STATE},
        {"constants past the range", true,
         [](O& x) {
             // 8 + 12 = 20 is past the 16 bytes, although offset and size are both whole words and
             // the size alone would fit.
             EXPECT_EQ(kavoSetShaderSignature(x.list, x.constants.handle()), KAVO_SUCCESS);
             return kavoPushConstants(x.list, 8, 12, &x);
         },
         KAVO_INVALID_ARGUMENT},
        {"constants off a word", true,
         [](O& x) {
             EXPECT_EQ(kavoSetShaderSignature(x.list, x.constants.handle()), KAVO_SUCCESS);
             // The address of the struct serves just as memory that can be read; what it holds
             // does not matter, because nothing of it is pushed.
             return kavoPushConstants(x.list, 2, 4, &x);
         },
         KAVO_INVALID_ARGUMENT},
        {"constants of part of a word", true,
         [](O& x) {
             // Offset 0 is fine and 6 bytes are within the range, but 6 is one word and a half.
             EXPECT_EQ(kavoSetShaderSignature(x.list, x.constants.handle()), KAVO_SUCCESS);
             return kavoPushConstants(x.list, 0, 6, &x);
         },
         KAVO_INVALID_ARGUMENT},
        {"no constants", true,
         [](O& x) {
             // An empty range is an error here and not a call that quietly does nothing.
             EXPECT_EQ(kavoSetShaderSignature(x.list, x.constants.handle()), KAVO_SUCCESS);
             return kavoPushConstants(x.list, 0, 0, &x);
         },
         KAVO_INVALID_ARGUMENT},
        // Copies between buffers: outside passes, inside both buffers, apart within one.
        {"copy inside a pass", true,
         [](O& x) { return kavoCopyBuffer(x.list, x.small.handle(), 0, x.other.handle(), 0, 16); }, KAVO_INVALID_STATE},
        {"copy from past the source", false,
         [](O& x) { return kavoCopyBuffer(x.list, x.small.handle(), 60, x.other.handle(), 0, 8); }, KAVO_FAILED},
        {"copy to past the destination", false,
         [](O& x) { return kavoCopyBuffer(x.list, x.small.handle(), 0, x.other.handle(), 0xFFFFFFF0u, 32); },
         KAVO_FAILED},
        {"copy over itself", false,
         [](O& x) { return kavoCopyBuffer(x.list, x.small.handle(), 0, x.small.handle(), 8, 16); },
         KAVO_INVALID_ARGUMENT},
        // Barriers and transitions belong outside passes.
        {"memory barrier inside a pass", true, [](O& x) { return kavoMemoryBarrier(x.list, 0x800, 0x800, 0x40, 0x20); },
         KAVO_INVALID_STATE},
        {"barrier without stages", false, [](O& x) { return kavoMemoryBarrier(x.list, 0, 0x800, 0x40, 0x20); },
         KAVO_INVALID_ARGUMENT},
        {"buffer barrier of no bytes", false,
         [](O& x) { return kavoBufferMemoryBarrier(x.list, x.small.handle(), 0x800, 0x800, 0x40, 0x20, 0, 0); },
         KAVO_INVALID_ARGUMENT},
        {"buffer barrier past the buffer", false,
         [](O& x) { return kavoBufferMemoryBarrier(x.list, x.small.handle(), 0x800, 0x800, 0x40, 0x20, 32, 64); },
         KAVO_FAILED},
        {"buffer barrier inside a pass", true,
         [](O& x) { return kavoBufferMemoryBarrier(x.list, x.small.handle(), 0x800, 0x800, 0x40, 0x20, 0, 64); },
         KAVO_INVALID_STATE},
        {"buffer transition inside a pass", true,
         [](O& x) { return kavoPushBufferTransitionBarrier(x.list, x.small.handle(), KAVO_VERTEX_BUFFER); },
         KAVO_INVALID_STATE},
        {"pop of an empty stack", false, [](O& x) { return kavoPopBufferTransitionBarrier(x.list); },
         KAVO_INDEX_OUT_OF_RANGE},
        // Resolves run outside passes.
        {"resolve inside a pass", true,
         [](O& x) {
             // The same two formats are accepted outside a pass, as the blit row of ResolveTable
             // shows, so it is the open pass that refuses this one.
             return kavoResolveTexture(x.list, x.bgra.texture.handle(), 0, 0, x.target.texture.handle(), 0, 0, 1, 1, 1);
         },
         KAVO_INVALID_STATE},
        {"framebuffers of different sizes", false,
         [](O& x) {
             // This target is gone when the lambda returns, while the list goes on recording. That
             // works because the refused resolve leaves no reference to it in the list.
             color_target wide = colorTarget(x.device, 32, 8);
             return kavoResolveFramebuffer(x.list, wide.framebuffer.handle(), x.target.framebuffer.handle());
         },
         KAVO_INVALID_ARGUMENT},
    };
    for (const refusal_row& row : rows) {
        // Each row has a list of its own, so pipelines, signatures and buffers bound by one row
        // cannot make a later row pass or fail.
        const owned<kavo::command_list> recorded = list();
        o.list = recorded.handle();
        if (row.inPass)
            beginFrame(o.list);
        EXPECT_EQ(row.call(o), row.expected) << row.name;
        // For a row tried outside a pass the frame begins after the call. Its pass, pipeline,
        // viewport and scissor then replace whatever the row bound, and show that the list still
        // takes commands.
        if (!row.inPass)
            beginFrame(o.list);
        finishFrame(recorded, row.name);
    }
}

// A closed list records nothing: every recording call answers KAVO_LIST_CLOSED, closing again
// KAVO_INVALID_STATE; the list is still submitted as it was closed, and a reset records anew.
TEST_F(VulkanCommandLists, ClosedListsRecordNothingUntilReset)
{
    using O = refusal_objects;
    // Several of these calls would be refused on an open list as well: the draws stand outside a
    // pass, the dispatch has no compute pipeline and the transition stack is empty. They must
    // still answer KAVO_LIST_CLOSED, so the check for a closed list has to come before the others.
    const std::pair<const char*, kavo_error_code (*)(O&)> calls[] = {
        {"signature", [](O& x) { return kavoSetShaderSignature(x.list, x.constants.handle()); }},
        {"viewport", [](O& x) { return kavoSetViewport(x.list, 0, 0, 8, 8); }},
        {"scissor", [](O& x) { return kavoSetScissor(x.list, 0, 0, 8, 8); }},
        {"pipeline", [](O& x) { return kavoUsePipelineState(x.list, x.drawing.handle()); }},
        {"vertex binding", [](O& x) { return kavoUseVertexBinding(x.list, x.noBuffers.handle()); }},
        {"indirect buffer", [](O& x) { return kavoUseDrawIndirectBuffer(x.list, x.indirect.handle()); }},
        {"draw", [](O& x) { return kavoDrawArrays(x.list, 3, 1, 0, 0); }},
        {"indexed draw", [](O& x) { return kavoDrawElements(x.list, 3, 1, 0, 0, 0); }},
        {"dispatch", [](O& x) { return kavoDispatchCompute(x.list, 1, 1, 1); }},
        {"stencil reference", [](O& x) { return kavoSetStencilReference(x.list, 1); }},
        {"pass",
         [](O& x) { return kavoBeginRenderPass(x.list, x.target.pass.handle(), x.target.framebuffer.handle(), 0); }},
        {"pass end", [](O& x) { return kavoEndRenderPass(x.list); }},
        {"constants", [](O& x) { return kavoPushConstants(x.list, 0, 4, &x); }},
        {"memory barrier", [](O& x) { return kavoMemoryBarrier(x.list, 0x800, 0x800, 0x40, 0x20); }},
        {"transition",
         [](O& x) { return kavoPushBufferTransitionBarrier(x.list, x.small.handle(), KAVO_VERTEX_BUFFER); }},
        {"transition pop", [](O& x) { return kavoPopBufferTransitionBarrier(x.list); }},
        {"copy", [](O& x) { return kavoCopyBuffer(x.list, x.small.handle(), 0, x.other.handle(), 0, 16); }},
        {"resolve",
         [](O& x) {
             return kavoResolveTexture(x.list, x.bgra.texture.handle(), 0, 0, x.target.texture.handle(), 0, 0, 1, 1, 1);
         }},
    };
    const owned<kavo::command_list> recorded = list();
    o.list = recorded.handle();
    // A whole frame is recorded before the list is closed, so that the image read later proves
    // that the calls made after closing changed nothing in it.
    beginFrame(o.list);
    ASSERT_EQ(kavoDrawArrays(o.list, 3, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(o.list), KAVO_SUCCESS);
    ASSERT_EQ(kavoCloseCommandList(o.list), KAVO_SUCCESS);
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(o), KAVO_LIST_CLOSED) << name;
    EXPECT_EQ(kavoCloseCommandList(o.list), KAVO_INVALID_STATE);
    // The list is closed already, so it goes to the queue directly. The fence is signalled on the
    // same queue after it, and the wait makes sure the frame is finished before the image is read
    // and the list is reset.
    ASSERT_EQ(kavoAddCommandList(queue.handle(), o.list), KAVO_SUCCESS);
    ASSERT_EQ(kavoSignalFence(queue.handle(), fence.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoWaitOnClient(fence.handle()), KAVO_SUCCESS);
    EXPECT_TRUE(near(readPixels(o.target.texture, 16, 8)[0], drawnPixel));

    // No initial pipeline is given, so the reset list starts without one and beginFrame has to
    // bind it. Vulkan allows the reset only once the device is done with the list, which the wait
    // above ensures.
    ASSERT_EQ(kavoResetCommandList(o.list, allocator.handle(), nullptr), KAVO_SUCCESS);
    beginFrame(o.list);
    finishFrame(recorded, "after the reset");
}

// Resets need the list's own allocator; a list whose allocator was reset lost its recording, so it
// records nothing and is not submitted until it is reset itself.
TEST_F(VulkanCommandLists, ResetsAndTheAllocatorsReset)
{
    const owned<kavo::command_list> recorded = list();
    o.list = recorded.handle();
    // Same device, type and queue as the list's own allocator: being a different object is all
    // that is wrong with it.
    const owned<kavo::command_allocator> another = adopt<kavo::command_allocator>(
        kavoCreateCommandAllocator(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.handle()));
    EXPECT_EQ(kavoResetCommandList(o.list, nullptr, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoResetCommandList(o.list, another.handle(), nullptr), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoResetBundleCommandList(o.list, another.handle(), nullptr, nullptr), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoAddCommandList(queue.handle(), o.list), KAVO_INVALID_STATE); // still open

    // The list is still open when its allocator is reset. From here on it answers as a closed one,
    // although nobody closed it, and unlike a properly closed list it cannot be submitted either.
    ASSERT_EQ(kavoResetCommandAllocator(allocator.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoSetViewport(o.list, 0, 0, 8, 8), KAVO_LIST_CLOSED);
    EXPECT_EQ(kavoCloseCommandList(o.list), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoAddCommandList(queue.handle(), o.list), KAVO_INVALID_STATE);

    // Resetting the list itself, with the allocator it was made from, is what makes it usable
    // again.
    ASSERT_EQ(kavoResetCommandList(o.list, allocator.handle(), nullptr), KAVO_SUCCESS);
    beginFrame(o.list);
    finishFrame(recorded, "after the allocator's reset");
    // A closed list loses its recording with its allocator's reset too.
    ASSERT_EQ(kavoResetCommandAllocator(allocator.handle()), KAVO_SUCCESS);
    // In the test above the queue takes a closed list whose recording is intact, so this refusal
    // is due to the allocator's reset.
    EXPECT_EQ(kavoAddCommandList(queue.handle(), o.list), KAVO_INVALID_STATE);
}

// A list made with an initial pipeline state draws with it at once.
TEST_F(VulkanCommandLists, InitialPipelineStateIsBound)
{
    // Created directly so that the pipeline can be passed as the last argument. No
    // kavoUsePipelineState follows in this test; a pipeline that was not bound would show as
    // KAVO_INVALID_STATE from the draws.
    const owned<kavo::command_list> recorded = adopt<kavo::command_list>(
        kavoCreateCommandList(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, allocator.handle(), o.drawing.handle()));
    ASSERT_TRUE(recorded);
    kavo_command_list* l = recorded.handle();
    // The pipeline was given before there was any pass, and it has to carry over into this one.
    ASSERT_EQ(kavoBeginRenderPass(l, o.target.pass.handle(), o.target.framebuffer.handle(), 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetViewport(l, 0, 0, 8, 8), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetScissor(l, 0, 0, 16, 8), KAVO_SUCCESS);
    EXPECT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    submitAndWait(recorded);
    EXPECT_TRUE(near(readPixels(o.target.texture, 16, 8)[0], drawnPixel));
    // A reset with one binds it again.
    ASSERT_EQ(kavoResetCommandList(l, allocator.handle(), o.drawing.handle()), KAVO_SUCCESS);
    // The pass, viewport and scissor are recorded again because a reset drops the earlier
    // recording; the pipeline is the one thing the reset was given.
    ASSERT_EQ(kavoBeginRenderPass(l, o.target.pass.handle(), o.target.framebuffer.handle(), 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetViewport(l, 0, 0, 8, 8), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetScissor(l, 0, 0, 16, 8), KAVO_SUCCESS);
    EXPECT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    submitAndWait(recorded);
}

// Adds what bundles need to the frame fixture: an allocator of the bundle type, and a helper that
// records a finished bundle for a given pass. The bundles themselves are locals of the tests, so
// they are gone before TearDown releases their allocator.
class VulkanBundles : public VulkanCommandLists {
protected:
    void SetUp() override
    {
        VulkanCommandLists::SetUp();
        bundleAllocator = adopt<kavo::command_allocator>(
            kavoCreateCommandAllocator(device.handle(), KAVO_COMMAND_LIST_TYPE_BUNDLE, queue.handle()));
        ASSERT_TRUE(bundleAllocator);
    }
    void TearDown() override
    {
        // Released before the parent's teardown, as a member left alone would outlive it.
        bundleAllocator.reset();
        VulkanCommandLists::TearDown();
    }
    // A closed bundle drawing the frame's triangle with the pipeline, reset for the pass given.
    owned<kavo::command_list> drawingBundle(const owned<kavo::renderpass>& pass,
                                            const owned<kavo::pipeline_state>& drawing)
    {
        owned<kavo::command_list> bundle = list(KAVO_COMMAND_LIST_TYPE_BUNDLE, bundleAllocator);
        // A bundle has to know the pass it will run in before it can record draws, and this reset
        // tells it. One that was merely created refuses to draw, as BundlesRunOnlyWhereTheyFit
        // checks.
        const kavo_bundle_inheritance_settings inheritance{0, pass.handle()};
        // The pipeline goes in as the initial state, so the bundle needs no call to bind it. It
        // must suit the pass's attachments, or the reset is refused.
        EXPECT_EQ(kavoResetBundleCommandList(bundle.handle(), bundleAllocator.handle(), drawing.handle(), &inheritance),
                  KAVO_SUCCESS);
        // Vulkan's secondary command buffers do not inherit the viewport and scissor of the list
        // that runs them, and a pass begun for bundles refuses to set them, so the bundle has to
        // set its own.
        EXPECT_EQ(kavoSetViewport(bundle.handle(), 0, 0, 8, 8), KAVO_SUCCESS);
        EXPECT_EQ(kavoSetScissor(bundle.handle(), 0, 0, 16, 8), KAVO_SUCCESS);
        EXPECT_EQ(kavoDrawArrays(bundle.handle(), 3, 1, 0, 0), KAVO_SUCCESS);
        // A bundle that is still recording cannot be executed, so it is handed out closed.
        EXPECT_EQ(kavoCloseCommandList(bundle.handle()), KAVO_SUCCESS);
        return bundle;
    }

    owned<kavo::command_allocator> bundleAllocator;
};

// The bundle's draw gives the image the same draw recorded inline gives.
TEST_F(VulkanBundles, ABundleDrawnInAPassEqualsTheSameDrawInline)
{
    const owned<kavo::command_list> inlined = list();
    beginFrame(inlined.handle());
    finishFrame(inlined, "inline");
    // Both frames are drawn into the same target, so this image has to be read before the second
    // frame replaces it.
    const std::vector<pixel> expected = readPixels(o.target.texture, 16, 8);

    const owned<kavo::command_list> bundle = drawingBundle(o.target.pass, o.drawing);
    const owned<kavo::command_list> recorded = list();
    // With 1 as the last argument the pass takes its content from bundles. No pipeline or viewport
    // is set on this list: the bundle brings both.
    ASSERT_EQ(kavoBeginRenderPass(recorded.handle(), o.target.pass.handle(), o.target.framebuffer.handle(), 1),
              KAVO_SUCCESS);
    ASSERT_EQ(kavoExecuteBundle(recorded.handle(), bundle.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(recorded.handle()), KAVO_SUCCESS);
    submitAndWait(recorded);
    // Compared exactly and not with near: the same pipeline drawing the same triangle on the same
    // device has to give identical bytes.
    EXPECT_EQ(readPixels(o.target.texture, 16, 8), expected);
}

// A bundle runs only in a pass begun for bundles, closed, reset for a pass of the same attachments; what
// a bundle or a bundle pass cannot do is refused.
TEST_F(VulkanBundles, BundlesRunOnlyWhereTheyFit)
{
    const owned<kavo::command_list> bundle = drawingBundle(o.target.pass, o.drawing);
    // Sound in itself, with a pipeline that matches its pass; it fails to fit below because that
    // pass is BGRA8.
    const owned<kavo::command_list> otherPass = drawingBundle(o.bgra.pass, o.bgraDrawing);
    // Never reset for a pass, so it has none to draw in or to be matched by.
    owned<kavo::command_list> fresh = list(KAVO_COMMAND_LIST_TYPE_BUNDLE, bundleAllocator);
    const owned<kavo::command_list> unclosed = list(KAVO_COMMAND_LIST_TYPE_BUNDLE, bundleAllocator);
    const kavo_bundle_inheritance_settings inheritance{0, o.target.pass.handle()};
    // Reset for the right pass but left recording. It stands in for an unfinished bundle and takes
    // the calls that a bundle refuses while it records.
    ASSERT_EQ(kavoResetBundleCommandList(unclosed.handle(), bundleAllocator.handle(), nullptr, &inheritance),
              KAVO_SUCCESS);
    // Closed and ready to submit, but of the direct type, so it can be refused for nothing but not
    // being a bundle.
    const owned<kavo::command_list> direct = list();
    ASSERT_EQ(kavoCloseCommandList(direct.handle()), KAVO_SUCCESS);

    // What bundles themselves refuse.
    EXPECT_EQ(kavoDrawArrays(fresh.handle(), 3, 1, 0, 0), KAVO_INVALID_STATE); // not reset for a pass
    EXPECT_EQ(kavoBeginRenderPass(fresh.handle(), o.target.pass.handle(), o.target.framebuffer.handle(), 0),
              KAVO_INVALID_STATE);
    // Bundles do not nest, even when the inner one is closed and made for the same pass.
    EXPECT_EQ(kavoExecuteBundle(unclosed.handle(), bundle.handle()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoDispatchCompute(unclosed.handle(), 1, 1, 1), KAVO_INVALID_STATE); // inside its pass
    // The pipeline is checked against the pass given at the reset, just as a direct list checks it
    // against the pass it has begun.
    EXPECT_EQ(kavoUsePipelineState(unclosed.handle(), o.bgraDrawing.handle()), KAVO_INVALID_ARGUMENT);
    const kavo_bundle_inheritance_settings bgraInheritance{0, o.bgra.pass.handle()};
    // An RGBA8 pipeline with a BGRA8 pass. The mismatch has to be found before the bundle's
    // present recording is dropped, since the last line of the test still closes that recording
    // successfully.
    EXPECT_EQ(
        kavoResetBundleCommandList(unclosed.handle(), bundleAllocator.handle(), o.drawing.handle(), &bgraInheritance),
        KAVO_INVALID_ARGUMENT);
    // Closed here so that its refusal further down is for having no pass and not for being open.
    ASSERT_EQ(kavoCloseCommandList(fresh.handle()), KAVO_SUCCESS);
    // Bundles reach the queue through a direct list that executes them, not by themselves.
    EXPECT_EQ(kavoAddCommandList(queue.handle(), bundle.handle()), KAVO_INVALID_ARGUMENT);

    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    EXPECT_EQ(kavoExecuteBundle(l, bundle.handle()), KAVO_INVALID_ARGUMENT); // outside a pass
    // Whether a pass takes inline draws or bundles is fixed when it begins, so trying both kinds
    // needs two passes in this list.
    ASSERT_EQ(kavoBeginRenderPass(l, o.target.pass.handle(), o.target.framebuffer.handle(), 0), KAVO_SUCCESS);
    EXPECT_EQ(kavoExecuteBundle(l, bundle.handle()), KAVO_INVALID_ARGUMENT); // a pass drawn inline
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    ASSERT_EQ(kavoBeginRenderPass(l, o.target.pass.handle(), o.target.framebuffer.handle(), 1), KAVO_SUCCESS);
    // The four refusals in a row fail on different points: this one is still open, the next was
    // given no pass, the third was made for another format, and the last is no bundle. The pass
    // stays open and usable through all of them.
    EXPECT_EQ(kavoExecuteBundle(l, unclosed.handle()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoExecuteBundle(l, fresh.handle()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoExecuteBundle(l, otherPass.handle()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoExecuteBundle(l, direct.handle()), KAVO_INVALID_ARGUMENT);
    // Nothing but bundles goes into this pass.
    EXPECT_EQ(kavoUsePipelineState(l, o.drawing.handle()), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoSetViewport(l, 0, 0, 8, 8), KAVO_INVALID_STATE);
    EXPECT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_INVALID_STATE);
    // The good bundle comes last, to show that the refusals before it have not spoiled the pass.
    EXPECT_EQ(kavoExecuteBundle(l, bundle.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    submitAndWait(recorded);
    const std::vector<pixel> pixels = readPixels(o.target.texture, 16, 8);
    EXPECT_TRUE(near(pixels[0], drawnPixel));
    EXPECT_TRUE(near(pixels[15], clearPixel));
    // The refused reset left the bundle recording.
    EXPECT_EQ(kavoCloseCommandList(unclosed.handle()), KAVO_SUCCESS);
}

// Textures for the resolves: twice as wide as high, 16 x 8 unless told otherwise, with copy usage both
// ways.
struct resolve_texture {
    // The table in ResolveTable fills these fields by position, so their order matters: {rgba, 1,
    // 32, 2} is RGBA8 with 1 sample, width 32 and 2 levels, and {} is a plain 16 x 8 RGBA8
    // texture.
    kavo_texture_format format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    uint32_t samples = 1;
    // The height is half of this. A width of 32 gives 32 x 16, whose second level is 16 x 8 and so
    // has the size of a default source.
    uint32_t width = 16;
    uint16_t levels = 1;
    uint32_t layers = 1;
};

owned<kavo::texture> resolveTexture(kavo_device* device, const resolve_texture& r)
{
    // Names just the two depth formats the table uses. Another one added to the table has to be
    // added here too, or it would be created as a colour attachment.
    const bool depth = r.format == KAVO_TEXTURE_FORMAT_D32_FLOAT || r.format == KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
    kavo_texture_description description =
        describeTexture(KAVO_TEXTURE_KIND_2D, r.format, r.width, r.width / 2, 1, r.levels);
    // Samples and layers are not among the arguments of describeTexture and are set on its result.
    description.sample_count = r.samples;
    description.layers = r.layers;
    const kavo_texture_usage_mask attachment = depth ? kavo_texture_usage_mask{KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT}
                                                     : kavo_texture_usage_mask{KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT};
    description.usage_modes =
        attachment | KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    // The main usage is the one a texture is in between commands. Multisampled and depth textures
    // stay attachments, the others are sampled: {rgba, 4} gets the colour attachment usage,
    // {d24s8} the depth attachment usage and {} the sampled one.
    description.main_usage_mode =
        r.samples > 1 || depth ? attachment : kavo_texture_usage_mask{KAVO_TEXTURE_USAGE_SAMPLED};
    owned<kavo::texture> texture = adopt<kavo::texture>(kavoCreateTexture(device, &description));
    EXPECT_TRUE(texture);
    return texture;
}

// 16 x 8 texels, each different, as RGBA8.
std::vector<pixel> pattern()
{
    // Red runs from 0 to 127 and green from 255 down to 128, so a shifted or mirrored copy shows.
    // Blue is a constant 7 to tell it from red when channels are swapped: texel 10 is {10, 245, 7,
    // 255}.
    std::vector<pixel> texels(16 * 8);
    for (size_t index = 0; index < texels.size(); ++index)
        texels[index] = {static_cast<uint8_t>(index), static_cast<uint8_t>(255 - index), 7, 255};
    return texels;
}

// What each resolve answers; a refused one records nothing (the layers would report its barriers or
// copy), one that goes ahead records the transitions of exactly what it copies, with each texture's own
// aspects.
TEST_F(VulkanCommandLists, ResolveTable)
{
    struct row {
        const char* name;
        resolve_texture source;
        resolve_texture destination;
        // In the table these are the five numbers after the two textures. "Into the second level"
        // has 0, 0, 1, 0, 1: from level 0 and layer 0 to level 1 and layer 0, one layer.
        uint32_t sourceLevel, sourceLayer, destinationLevel, destinationLayer, layerCount;
        kavo_error_code expected;
    };
    constexpr kavo_texture_format rgba = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    constexpr kavo_texture_format bgra = KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM;
    constexpr kavo_texture_format d32 = KAVO_TEXTURE_FORMAT_D32_FLOAT;
    constexpr kavo_texture_format d24s8 = KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
    // Three kinds of refusal are told apart: requests that make no sense in themselves are invalid
    // arguments, levels or layers beyond the texture are out of range, and pairs of formats that
    // cannot be converted into each other are not supported.
    const row rows[] = {
        {"copy of one format", {}, {}, 0, 0, 0, 0, 1, KAVO_SUCCESS},
        {"blit to another format", {}, {bgra}, 0, 0, 0, 0, 1, KAVO_SUCCESS},
        {"into the second level", {}, {rgba, 1, 32, 2}, 0, 0, 1, 0, 1, KAVO_SUCCESS},
        {"into the second layer", {}, {rgba, 1, 16, 1, 2}, 0, 0, 0, 1, 1, KAVO_SUCCESS},
        {"depth and stencil copied", {d24s8}, {d24s8}, 0, 0, 0, 0, 1, KAVO_SUCCESS},
        {"multisampled colour resolved", {rgba, 4}, {}, 0, 0, 0, 0, 1, KAVO_SUCCESS},
        {"multisampled destination", {rgba, 4}, {rgba, 4}, 0, 0, 0, 0, 1, KAVO_INVALID_ARGUMENT},
        {"multisampled depth", {d32, 4}, {d32}, 0, 0, 0, 0, 1, KAVO_INVALID_ARGUMENT},
        {"multisampled to another format", {rgba, 4}, {bgra}, 0, 0, 0, 0, 1, KAVO_INVALID_ARGUMENT},
        {"colour to depth", {}, {d32}, 0, 0, 0, 0, 1, KAVO_INVALID_ARGUMENT},
        {"sizes differ", {}, {rgba, 1, 32}, 0, 0, 0, 0, 1, KAVO_INVALID_ARGUMENT},
        {"no layers", {}, {}, 0, 0, 0, 0, 0, KAVO_INVALID_ARGUMENT},
        {"a level past the source", {}, {}, 1, 0, 0, 0, 1, KAVO_INDEX_OUT_OF_RANGE},
        {"layers past the destination", {}, {}, 0, 0, 0, 0, 2, KAVO_INDEX_OUT_OF_RANGE},
        {"normalised to integer", {}, {KAVO_TEXTURE_FORMAT_R8G8B8A8_UINT}, 0, 0, 0, 0, 1, KAVO_NOT_SUPPORTED},
        {"depth formats differ", {d24s8}, {d32}, 0, 0, 0, 0, 1, KAVO_NOT_SUPPORTED},
    };
    const std::vector<pixel> texels = pattern();
    for (const row& r : rows) {
        const owned<kavo::texture> source = resolveTexture(device.handle(), r.source);
        const owned<kavo::texture> destination = resolveTexture(device.handle(), r.destination);
        const bool colorSource = r.source.format != d32 && r.source.format != d24s8;
        const bool multisampled = r.source.samples > 1;
        if (colorSource && !multisampled) {
            // 64 bytes are a row of 16 texels at 4 bytes, and 512 are 8 such rows. Multisampled
            // sources get their content by drawing instead, and depth sources get none.
            ASSERT_EQ(kavoUploadTextureData(source.handle(), 0, 0, 64, 512, texels.data()), KAVO_SUCCESS) << r.name;
        }
        const owned<kavo::command_list> recorded = list();
        color_target drawn;
        if (multisampled && colorSource && r.expected == KAVO_SUCCESS) {
            // The left half drawn over the clear colour, in every sample.
            const owned<kavo::texture_view> view =
                adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(source.handle()));
            kavo_texture_view* views[] = {view.handle()};
            // The pass, like the pipeline below, is made for 4 samples and so relies on the
            // table's multisampled colour rows using 4.
            drawn.pass = clearingPass(device.handle(), r.source.format, 4);
            drawn.framebuffer =
                adopt<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), 16, 8, 1, views, nullptr));
            const owned<kavo::pipeline_state> multisampledDrawing = pipeline(r.source.format, 4);
            recordLeftHalf(recorded.handle(), drawn.pass.handle(), drawn.framebuffer.handle(),
                           multisampledDrawing.handle(), 16, 8);
        }
        EXPECT_EQ(kavoResolveTexture(recorded.handle(), source.handle(), r.sourceLevel, r.sourceLayer,
                                     destination.handle(), r.destinationLevel, r.destinationLayer, 1, r.layerCount, 1),
                  r.expected)
            << r.name;
        // Submitted for refused rows too: a barrier or copy that was recorded in spite of the
        // refusal would come to light here.
        submitAndWait(recorded);
        EXPECT_EQ(errors.count(), 0) << r.name << "\n" << errors.messages();
        errors.reset();
        // A refused row has no result to compare. The depth rows that succeed are judged by their
        // code and by the layers' silence, without reading texels back.
        if (r.expected != KAVO_SUCCESS || !colorSource)
            continue;
        std::vector<pixel> read(16 * 8);
        // Row and image sizes are the same as for the upload, since the level written is 16 x 8 in
        // the rows that get here, also where it is the second level of a 32 x 16 texture.
        ASSERT_EQ(
            kavoReadTextureData(destination.handle(), r.destinationLevel, r.destinationLayer, 64, 512, read.data()),
            KAVO_SUCCESS)
            << r.name;
        for (size_t index = 0; index < read.size(); ++index) {
            // A multisampled source holds the drawn frame, so what is expected depends on the
            // column: index 35 is column 3 and drawn, index 44 is column 12 and clear.
            pixel expected = multisampled ? (index % 16 < 8 ? drawnPixel : clearPixel) : texels[index];
            // The blit keeps colours and not bytes, and BGRA8 stores blue first: texel 10,
            // uploaded as {10, 245, 7, 255}, is read back as {7, 245, 10, 255}.
            if (r.destination.format == bgra)
                std::swap(expected[0], expected[2]);
            ASSERT_TRUE(near(read[index], expected)) << r.name << " at " << index;
        }
    }
}

// A multisampled frame resolved into a single-sampled framebuffer of the same size.
TEST_F(VulkanCommandLists, MultisampledFrameResolved)
{
    const color_target multisampled = colorTarget(device.handle(), 16, 8, 4);
    // Four samples like the target's, as a pipeline of another sample count is refused in the
    // pass.
    const owned<kavo::pipeline_state> drawing = pipeline(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 4);
    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    recordLeftHalf(l, multisampled.pass.handle(), multisampled.framebuffer.handle(), drawing.handle(), 16, 8);
    // The destination comes first here and the source second, the other way round from
    // kavoResolveTexture. The call also needs the pass to have ended, which recordLeftHalf has
    // seen to.
    ASSERT_EQ(kavoResolveFramebuffer(l, o.target.framebuffer.handle(), multisampled.framebuffer.handle()),
              KAVO_SUCCESS);
    submitAndWait(recorded);
    const std::vector<pixel> pixels = readPixels(o.target.texture, 16, 8);
    for (uint32_t x = 0; x < 16; ++x)
        if (x != 7 && x != 8) { // the edge's samples blend
            // One row from the middle of the image is checked: row 4 starts at index 16 * 4 = 64.
            EXPECT_TRUE(near(pixels[16 * 4 + x], x < 8 ? drawnPixel : clearPixel)) << x;
        }
}

// Buffer transitions order copies through one buffer: into it, out of it, into it again, with a push
// or pop between each. A transition to the wrong usage would leave a hazard that synchronization
// validation reports. Closing pops what is left, and the next list starts from the main usages.
TEST_F(VulkanCommandLists, TransitionStackOrdersCopiesThroughABuffer)
{
    std::vector<uint32_t> values(16);
    // 1, 4, 7 and so on up to 46: no value is 0 and no two are equal, so a missing or misplaced
    // half shows in the comparison at the end.
    for (uint32_t index = 0; index < 16; ++index)
        values[index] = 3 * index + 1;
    const owned<kavo::buffer> source = deviceBuffer(device.handle(), 64, KAVO_STORAGE_BUFFER, 0, values.data());
    const owned<kavo::buffer> through = deviceBuffer(device.handle(), 64, KAVO_STORAGE_BUFFER);
    const owned<kavo::buffer> destination = deviceBuffer(device.handle(), 64, KAVO_STORAGE_BUFFER);
    kavo_buffer* const s = source.handle();
    kavo_buffer* const t = through.handle();
    kavo_buffer* const d = destination.handle();

    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    // The stack now holds t as copy destination. The source buffer is not pushed anywhere in this
    // test: both lists only read it or leave it alone, so there is no write to order against.
    ASSERT_EQ(kavoPushBufferTransitionBarrier(l, t, KAVO_COPY_DESTINATION_BUFFER), KAVO_SUCCESS);
    ASSERT_EQ(kavoCopyBuffer(l, s, 0, t, 0, 32), KAVO_SUCCESS);
    // A second entry for t on top of the first. The barrier makes the 32 bytes just written
    // visible to the copy that reads them, and the entry below remembers the usage to go back to.
    ASSERT_EQ(kavoPushBufferTransitionBarrier(l, t, KAVO_COPY_SOURCE_BUFFER), KAVO_SUCCESS);
    ASSERT_EQ(kavoPushBufferTransitionBarrier(l, d, KAVO_COPY_DESTINATION_BUFFER), KAVO_SUCCESS);
    ASSERT_EQ(kavoCopyBuffer(l, t, 0, d, 0, 32), KAVO_SUCCESS);
    // Back from copy source to copy destination, the usage below on the stack.
    ASSERT_EQ(kavoPopBufferTransitionBarrier(l), KAVO_SUCCESS); // d
    // Pops come in the reverse order of the pushes, so d had to go first to reach the entry of t.
    ASSERT_EQ(kavoPopBufferTransitionBarrier(l), KAVO_SUCCESS); // t, to copy destination
    ASSERT_EQ(kavoCopyBuffer(l, s, 0, t, 0, 64), KAVO_SUCCESS); // over the bytes just read
    ASSERT_EQ(kavoPushBufferTransitionBarrier(l, t, KAVO_COPY_SOURCE_BUFFER), KAVO_SUCCESS);
    ASSERT_EQ(kavoPushBufferTransitionBarrier(l, d, KAVO_COPY_DESTINATION_BUFFER), KAVO_SUCCESS);
    // Only the upper half is copied this time. The lower half of d is still the one from the first
    // copy, so d holds the full values only if both copies were ordered correctly.
    ASSERT_EQ(kavoCopyBuffer(l, t, 32, d, 32, 32), KAVO_SUCCESS);
    // Three transitions left: closing pops them.
    submitAndWait(recorded);

    // Both buffers are in their main usage again; the next list moves them from there.
    const owned<kavo::command_list> next = list();
    // The direction is reversed from the first list, so that each buffer leaves its main usage for
    // a different one than it was first given there.
    ASSERT_EQ(kavoPushBufferTransitionBarrier(next.handle(), d, KAVO_COPY_SOURCE_BUFFER), KAVO_SUCCESS);
    ASSERT_EQ(kavoPushBufferTransitionBarrier(next.handle(), t, KAVO_COPY_DESTINATION_BUFFER), KAVO_SUCCESS);
    ASSERT_EQ(kavoCopyBuffer(next.handle(), d, 0, t, 0, 64), KAVO_SUCCESS);
    submitAndWait(next);

    std::vector<uint32_t> read(16);
    ASSERT_EQ(kavoReadBufferData(d, 0, 64, read.data()), KAVO_SUCCESS);
    EXPECT_EQ(read, values);
    ASSERT_EQ(kavoReadBufferData(t, 0, 64, read.data()), KAVO_SUCCESS);
    EXPECT_EQ(read, values);
}

// A pass begins with the viewport and scissor over the whole framebuffer: a draw needs neither set.
TEST_F(VulkanCommandLists, PassesDrawToTheWholeFramebufferUntilNarrowed)
{
    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    ASSERT_EQ(kavoBeginRenderPass(l, o.target.pass.handle(), o.target.framebuffer.handle(), 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoUsePipelineState(l, o.drawing.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    submitAndWait(recorded);
    // Every pixel has to be drawn, which also shows that the triangle covers any viewport it is
    // given; the tests with an 8-wide viewport rest on that.
    for (const pixel& p : readPixels(o.target.texture, 16, 8))
        ASSERT_TRUE(near(p, drawnPixel));
}

// Indirect draws read their records from the buffer at the offset, several of them a stride apart.
TEST_F(VulkanCommandLists, IndirectDrawsReadTheirRecords)
{
    // An empty record, then two that draw the triangle (the second once more, over the first).
    const uint32_t records[12] = {0, 0, 0, 0, 3, 1, 0, 0, 3, 1, 0, 0};
    const owned<kavo::buffer> indirect =
        deviceBuffer(device.handle(), sizeof(records), KAVO_DRAW_INDIRECT_BUFFER, 16, records);
    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    beginFrame(l);
    ASSERT_EQ(kavoUseDrawIndirectBuffer(l, indirect.handle()), KAVO_SUCCESS);
    // Offset 16 skips the empty record, and two records of 16 bytes then end at byte 48, exactly
    // the size of the buffer: a range that ends at the buffer's end is accepted.
    ASSERT_EQ(kavoDrawArraysIndirect(l, 16, 2), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    submitAndWait(recorded);
    const std::vector<pixel> pixels = readPixels(o.target.texture, 16, 8);
    EXPECT_TRUE(near(pixels[0], drawnPixel));
    EXPECT_TRUE(near(pixels[15], clearPixel));
}

// Indexed draws, direct and from a record, of 16-bit and 32-bit indices: the triangle's three corners.
TEST_F(VulkanCommandLists, IndexedDrawsReadTheirIndices)
{
    // A draw uses the first three indices; the fourth fills the buffer up to 8 bytes.
    const uint16_t narrow[4] = {0, 1, 2, 0};
    const uint32_t wide[3] = {0, 1, 2};
    const uint32_t record[5] = {3, 1, 0, 0, 0}; // index count, instances, first index, vertex offset, first instance
    // The stride, 2 here and 4 for the wide buffer, carries the index width, as kavoUseIndexBuffer
    // is given nothing but the buffer. Taken as 32-bit, the first two narrow indices 0 and 1 would
    // read as 65536 on a little-endian machine.
    const owned<kavo::buffer> narrowIndices =
        deviceBuffer(device.handle(), sizeof(narrow), KAVO_INDEX_BUFFER, 2, narrow);
    const owned<kavo::buffer> wideIndices = deviceBuffer(device.handle(), sizeof(wide), KAVO_INDEX_BUFFER, 4, wide);
    // An indexed record is five words, hence 20 bytes, and the single record fills the buffer.
    const owned<kavo::buffer> indirect =
        deviceBuffer(device.handle(), sizeof(record), KAVO_DRAW_INDIRECT_BUFFER, 20, record);
    // Two ways to draw times two index widths: four frames, each in a list of its own and each
    // expected to give the same image.
    for (bool fromRecord : {false, true}) {
        for (const owned<kavo::buffer>* indices : {&narrowIndices, &wideIndices}) {
            const owned<kavo::command_list> recorded = list();
            kavo_command_list* l = recorded.handle();
            beginFrame(l);
            ASSERT_EQ(kavoUseIndexBuffer(l, indices->handle()), KAVO_SUCCESS);
            if (fromRecord) {
                ASSERT_EQ(kavoUseDrawIndirectBuffer(l, indirect.handle()), KAVO_SUCCESS);
                ASSERT_EQ(kavoDrawElementsIndirect(l, 0, 1), KAVO_SUCCESS);
            } else {
                ASSERT_EQ(kavoDrawElements(l, 3, 1, 0, 0, 0), KAVO_SUCCESS);
            }
            ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
            submitAndWait(recorded);
            const std::vector<pixel> pixels = readPixels(o.target.texture, 16, 8);
            EXPECT_TRUE(near(pixels[0], drawnPixel)) << fromRecord;
            EXPECT_TRUE(near(pixels[15], clearPixel)) << fromRecord;
        }
    }
}

// A dispatch, direct and from a record, writes its storage buffer; a barrier makes the writes visible to
// the copy that follows (synchronization validation reports the copy otherwise).
TEST_F(VulkanCommandLists, DispatchesWriteTheirBuffer)
{
    // 256 bytes are the 64 words that the loop at the end checks.
    const owned<kavo::buffer> written = deviceBuffer(device.handle(), 256, KAVO_STORAGE_BUFFER);
    const owned<kavo::buffer> copy = deviceBuffer(device.handle(), 256, KAVO_STORAGE_BUFFER);
    const uint32_t record[3] = {1, 1, 1};
    const owned<kavo::buffer> dispatches =
        deviceBuffer(device.handle(), sizeof(record), KAVO_COMPUTE_DISPATCH_INDIRECT_BUFFER, 12, record);
    // Made from the fixture's signature, the one the compute pipeline was built with and the list
    // is given below.
    const owned<kavo::shader_resource_binding> resources =
        adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(computeSignature.handle(), 0));
    ASSERT_EQ(kavoBindStorageBuffer(resources.handle(), 0, written.handle()), KAVO_SUCCESS);
    for (bool indirect : {false, true}) {
        const owned<kavo::command_list> recorded = list();
        kavo_command_list* l = recorded.handle();
        // The signature has to be set before the resources: without one,
        // kavoUseComputeShaderResources answers KAVO_INVALID_STATE.
        ASSERT_EQ(kavoSetShaderSignature(l, computeSignature.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoUsePipelineState(l, o.filling.handle()), KAVO_SUCCESS);
        ASSERT_EQ(kavoUseComputeShaderResources(l, resources.handle()), KAVO_SUCCESS);
        if (indirect) {
            ASSERT_EQ(kavoUseComputeDispatchIndirectBuffer(l, dispatches.handle()), KAVO_SUCCESS);
            ASSERT_EQ(kavoDispatchComputeIndirect(l, 0), KAVO_SUCCESS);
        } else {
            ASSERT_EQ(kavoDispatchCompute(l, 1, 1, 1), KAVO_SUCCESS);
        }
        // A memory barrier after the direct dispatch, a barrier on the buffer after the other.
        if (indirect) {
            // The range of 256 bytes from 0 spans the buffer. Stages and accesses name the
            // shader's writes as what to wait for and the copy's reads as what must see them.
            ASSERT_EQ(kavoBufferMemoryBarrier(l, written.handle(), KAVO_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                              KAVO_PIPELINE_STAGE_TRANSFER_BIT, KAVO_ACCESS_SHADER_WRITE_BIT,
                                              KAVO_ACCESS_TRANSFER_READ_BIT, 0, 256),
                      KAVO_SUCCESS);
        } else {
            ASSERT_EQ(kavoMemoryBarrier(l, KAVO_PIPELINE_STAGE_COMPUTE_SHADER_BIT, KAVO_PIPELINE_STAGE_TRANSFER_BIT,
                                        KAVO_ACCESS_SHADER_WRITE_BIT, KAVO_ACCESS_TRANSFER_READ_BIT),
                      KAVO_SUCCESS);
        }
        ASSERT_EQ(kavoCopyBuffer(l, written.handle(), 0, copy.handle(), 0, 256), KAVO_SUCCESS);
        submitAndWait(recorded);
        std::vector<uint32_t> values(64);
        // Read from the copy and not from the buffer the shader wrote, so the values are right
        // only if dispatch, barrier and copy worked one after another.
        ASSERT_EQ(kavoReadBufferData(copy.handle(), 0, 256, values.data()), KAVO_SUCCESS);
        // The shader's formula: word 5 must be 3 * 5 + 1 = 16.
        for (uint32_t index = 0; index < 64; ++index)
            ASSERT_EQ(values[index], 3 * index + 1) << index << (indirect ? " indirect" : "");
    }
}

// Constants of the signature's range are pushed; the operations this backend does not carry out answer
// KAVO_NOT_IMPLEMENTED and record nothing.
TEST_F(VulkanCommandLists, ConstantsAndTheSlotsNotImplemented)
{
    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    const float constants[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_EQ(kavoSetShaderSignature(l, o.constants.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoPushConstants(l, 0, 16, constants), KAVO_SUCCESS);
    // The last word of the range: 12 + 4 = 16 ends exactly at the limit and is still accepted.
    EXPECT_EQ(kavoPushConstants(l, 12, 4, constants), KAVO_SUCCESS);
    // Offset and size are valid, so the missing data is what is refused.
    EXPECT_EQ(kavoPushConstants(l, 0, 4, nullptr), KAVO_NULL_ARGUMENT);
    kavo_texture* texture = o.target.texture.handle();
    kavo_buffer* buffer = o.small.handle();
    EXPECT_EQ(kavoTextureMemoryBarrier(l, texture, 0x800, 0x800, 0x40, 0x20, nullptr), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoPushTextureTransitionBarrier(l, texture, KAVO_TEXTURE_USAGE_COPY_SOURCE, nullptr),
              KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoPopTextureTransitionBarrier(l), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoCopyBufferToTexture(l, buffer, texture, nullptr), KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(kavoCopyTextureToBuffer(l, texture, buffer, nullptr), KAVO_NOT_IMPLEMENTED);
    // A normal frame on the same list follows, which would show if one of the refused operations
    // had left a command behind or made the list unusable.
    beginFrame(l);
    finishFrame(recorded, "after the constants");
}

} // namespace
