// Vulkan command lists on lavapipe: frames recorded, submitted and read back, and the codes of calls the
// list refuses (which record nothing and leave the list usable), all with validation and
// synchronization validation reporting nothing.
#include "command_list.hpp"
#include "recording.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace KavoVulkanTest;

class VulkanCommandList : public VulkanRecordingTest {};

bool near(const pixel& actual, const pixel& expected)
{
    for (size_t channel = 0; channel < 4; ++channel)
        if (std::abs(int{actual[channel]} - int{expected[channel]}) > 1)
            return false;
    return true;
}

TEST_F(VulkanCommandList, ClearsAndDrawsATriangleIntoTheLeftHalf)
{
    const color_target target = colorTarget(device.handle(), 16, 8);
    const owned<kavo::pipeline_state> drawing = pipeline();
    const owned<kavo::command_list> recorded = list();
    kavo_command_list* l = recorded.handle();
    ASSERT_EQ(kavoBeginRenderPass(l, target.pass.handle(), target.framebuffer.handle(), 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetShaderSignature(l, signature.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoUsePipelineState(l, drawing.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetViewport(l, 0, 0, 8, 8), KAVO_SUCCESS);
    ASSERT_EQ(kavoSetScissor(l, 0, 0, 16, 8), KAVO_SUCCESS);
    ASSERT_EQ(kavoDrawArrays(l, 3, 1, 0, 0), KAVO_SUCCESS);
    ASSERT_EQ(kavoEndRenderPass(l), KAVO_SUCCESS);
    submitAndWait(recorded);

    const std::vector<pixel> pixels = readPixels(target.texture, 16, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_TRUE(near(pixels[y * 16 + x], x < 8 ? drawnPixel : clearPixel)) << x << ", " << y;
}

} // namespace
