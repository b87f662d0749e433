// The immediate renderer on the OpenGL device: frames drawn through a state tracker into a 64×64
// target with an orthographic projection, read back and checked pixel by pixel against colours worked
// out here from the built-in shader's formulas.
#include "opened_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// Width and height of the target and also the range of the projection, so one unit of the drawing
// is one pixel, and pixel (x, y) has its centre at (x + 0.5, y + 0.5).
constexpr uint32_t size = 64;

// Channels are 0 to 255 but held as int, so that near can subtract two of them and get a negative
// difference without wrapping.
struct rgba {
    int r, g, b, a;
};
std::ostream& operator<<(std::ostream& out, const rgba& c)
{
    return out << "(" << c.r << " " << c.g << " " << c.b << " " << c.a << ")";
}
// A colour of floats as the target stores it.
rgba stored(float r, float g, float b, float a = 1)
{
    // Values outside 0 to 1 are clamped first, then rounded to the nearest of 255 steps, halves
    // upwards: 0.5 becomes 127.5 and is stored as 128.
    const auto unorm = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {unorm(r), unorm(g), unorm(b), unorm(a)};
}
::testing::AssertionResult near(const rgba& actual, const rgba& expected, int tolerance = 2)
{
    // Each channel is compared by itself, alpha included. The default tolerance of 2 steps leaves
    // room for rounding on the device; a tolerance of 0 makes this an exact comparison.
    if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected;
}

// Must stay the same colour as the clear_color given to the render pass in SetUp. Tests use it to
// show that a pixel was not drawn to.
const rgba clearColour{0, 0, 255, 255};

// GoogleTest builds a new fixture for each test, so no renderer state or pixels pass from one test
// to the next. Within a test the frames share the same tracker, renderer and target.
class GLImmediateRenderer : public ::testing::Test {
protected:
    // Each object needs the ones made before it: the queue and cache need the device, the tracker
    // and renderer need the cache. A fatal assertion here also keeps the test body from running,
    // so tests can use the members without checking them again.
    void SetUp() override
    {
        ASSERT_NE(opened.handle(), nullptr);
        device = opened.reference();
        queue = kavo::adoptHandle<kavo::command_queue>(kavoGetDefaultCommandQueue(device.handle()));
        cache = kavo::adoptHandle<kavo::state_tracker_cache>(kavoCreateStateTrackerCache(device.handle(), queue.handle()));
        ASSERT_TRUE(cache);
        tracker = kavo::adoptHandle<kavo::state_tracker>(
            kavoCreateStateTracker(cache.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, queue.handle()));
        renderer = kavo::adoptHandle<kavo::immediate_renderer>(kavoCreateImmediateRenderer(cache.handle()));
        ASSERT_TRUE(tracker && renderer);

        // No texels are uploaded, because the render pass clears the target at the start of each
        // frame.
        target = makeTexture(size, size, KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, nullptr);
        targetView = kavo::adoptHandle<kavo::texture_view>(kavoGetOrCreateFullTextureView(target.handle()));
        kavo_texture_view* views[] = {targetView.handle()};
        framebuffer = kavo::adoptHandle<kavo::framebuffer>(kavoCreateFrameBuffer(device.handle(), size, size, 1, views, nullptr));
        // One colour attachment, in the format and sample count makeTexture gave the target and
        // matching the single view in the framebuffer.
        kavo_renderpass_color_attachment_description colour{};
        colour.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        colour.sample_count = 1;
        // Clearing keeps one frame from showing through in the next. Without it a test that draws
        // several frames could pass on pixels left by an earlier one.
        colour.begin_action = KAVO_ATTACHMENT_CLEAR;
        colour.clear_color = {0, 0, 1, 1};
        kavo_renderpass_description pass{};
        pass.color_attachment_count = 1;
        pass.color_attachments = &colour;
        renderpass = kavo::adoptHandle<kavo::renderpass>(kavoCreateRenderPass(device.handle(), &pass));
        ASSERT_TRUE(framebuffer && renderpass);

        // The projections flip y when the device's texture and NDC origins differ.
        flipsY = kavoHasBottomLeftTextureCoordinates(device.handle()) != kavoHasTopLeftNdcOrigin(device.handle());
    }

    // Makes a 2D texture with one layer and one mip level, and fills it if texels is not null. The
    // texels are then read as width × height entries of four bytes, row after row.
    kavo::ref<kavo::texture> makeTexture(uint32_t width, uint32_t height, kavo_texture_usage_mask usage,
                                         const std::array<uint8_t, 4>* texels)
    {
        kavo_texture_description description{};
        description.type = KAVO_TEXTURE_KIND_2D;
        description.width = width;
        description.height = height;
        description.depth = description.layers = description.miplevels = 1;
        description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
        description.main_usage_mode = usage;
        // The copy usages come on top of the main one: source for reading the target back in
        // frame, destination for the upload below.
        description.usage_modes = usage | KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
        description.sample_count = 1;
        auto texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &description));
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. A
        // texture that could not be made is returned as an empty reference, for the caller to
        // check.
        EXPECT_TRUE(texture);
        if (texture && texels) {
            // Four bytes a texel: the 2 × 2 texture has a pitch of 8 bytes and 16 bytes in all.
            const int32_t pitch = int32_t(4 * width);
            EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, pitch, pitch * int32_t(height), texels), KAVO_SUCCESS);
        }
        return texture;
    }

    // One frame: the projection maps (0, 0) .. (64, 64) onto the target, the model-view is the identity
    // and selected when `draw` runs. Then the target is read back.
    void frame(const std::function<void(kavo_immediate_renderer*)>& draw)
    {
        // The calls nest: recording, render pass, immediate rendering, then the same three closed
        // in reverse. An ASSERT that fails inside draw leaves only draw, so the closing calls
        // still run; one that fails here leaves frame before the read back.
        kavo_state_tracker* t = tracker.handle();
        kavo_immediate_renderer* ir = renderer.handle();
        ASSERT_EQ(kavoStateTrackerBeginRecordingCommands(t), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerBeginRenderPass(t, renderpass.handle(), framebuffer.handle(), 0), KAVO_SUCCESS);
        ASSERT_EQ(kavoBeginImmediateRendering(ir, t), KAVO_SUCCESS);
        // Ortho works on the selected matrix, so the projection is selected first and the
        // model-view again afterwards. Without the second switch, the pushes and translations in
        // draw would change the projection.
        ASSERT_EQ(kavoImmediateRendererProjectionMatrixMode(ir), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererOrtho(ir, 0, float(size), 0, float(size), -1, 1), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererModelViewMatrixMode(ir), KAVO_SUCCESS);
        draw(ir);
        ASSERT_EQ(kavoEndImmediateRendering(ir), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerEndRenderPass(t), KAVO_SUCCESS);
        ASSERT_EQ(kavoStateTrackerEndRecordingAndFlushCommands(t), KAVO_SUCCESS);
        // The flush only hands the commands over. The queue has to finish before the target holds
        // the frame that is read back below.
        ASSERT_EQ(kavoFinishQueueExecution(queue.handle()), KAVO_SUCCESS);
        // Sized before the read, which writes straight into it: 64 rows of 256 bytes, 16384 bytes
        // in all. The frame before is overwritten, so a test that needs it must copy it first.
        pixels.assign(size * size * 4, 0);
        ASSERT_EQ(kavoReadTextureData(target.handle(), 0, 0, size * 4, size * size * 4, pixels.data()), KAVO_SUCCESS);
    }

    // The pixel whose centre is at (x + 0.5, y + 0.5) of the projection.
    rgba at(uint32_t x, uint32_t y) const
    {
        // Lets tests give y in the projection's direction on either kind of device. With the flip,
        // at(2, 2) reads row 61, which starts at byte 61 × 256 = 15616, and the pixel is 8 bytes
        // further on. Both x and y must be below 64, as nothing checks them here.
        const uint32_t row = flipsY ? size - 1 - y : y;
        const uint8_t* p = &pixels[(row * size + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // A quad from (x0, y0) to (x1, y1) at depth 0 with the current colour, normal and texture coordinate.
    static void quad(kavo_immediate_renderer* ir, float x0, float y0, float x1, float y1)
    {
        // The corners go round the outline. In the order of rows instead, the sides would cross
        // and the quad would not fill its rectangle.
        ASSERT_EQ(kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS), KAVO_SUCCESS);
        kavoAddImmediateRendererVertex(ir, x0, y0, 0);
        kavoAddImmediateRendererVertex(ir, x1, y0, 0);
        kavoAddImmediateRendererVertex(ir, x1, y1, 0);
        kavoAddImmediateRendererVertex(ir, x0, y1, 0);
        ASSERT_EQ(kavoEndImmediateRendererPrimitives(ir), KAVO_SUCCESS);
    }

    // Declared first and so destroyed last: members go in reverse order, which releases the
    // renderer, textures and other references below before this one.
    opened_device opened;
    kavo::ref<kavo::device> device;
    kavo::ref<kavo::command_queue> queue;
    kavo::ref<kavo::state_tracker_cache> cache;
    kavo::ref<kavo::state_tracker> tracker;
    kavo::ref<kavo::immediate_renderer> renderer;
    kavo::ref<kavo::texture> target;
    kavo::ref<kavo::texture_view> targetView;
    kavo::ref<kavo::framebuffer> framebuffer;
    kavo::ref<kavo::renderpass> renderpass;
    bool flipsY = false;
    // Four bytes a pixel in the row order of the device. Read it through at, which allows for
    // flipsY, unless two whole frames are compared.
    std::vector<uint8_t> pixels;
};

// Covers transformed, coloured vertices and sampled ones in a single frame, with the matrix stack
// and the texture state changed between the two primitives.
TEST_F(GLImmediateRenderer, DrawsAColouredTriangleAndATexturedQuad)
{
    // 2×2 texels: red, green in the first row; blue, white in the second.
    const std::array<uint8_t, 4> texels[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    // Made once outside the loop, so that both frames bind the same texture.
    const kavo::ref<kavo::texture> checker = makeTexture(2, 2, KAVO_TEXTURE_USAGE_SAMPLED, texels);
    ASSERT_TRUE(checker);

    for (int run = 0; run < 2; ++run) {   // the second frame reuses every buffer and binding
        SCOPED_TRACE(run);
        frame([&](kavo_immediate_renderer* ir) {
            // The push and pop keep the translation to the triangle. Left in place, it would move
            // the textured quad to 36 .. 68.
            ASSERT_EQ(kavoImmediateRendererPushMatrix(ir), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererTranslate(ir, 4, 4, 0), KAVO_SUCCESS);
            ASSERT_EQ(kavoBeginImmediateRendererPrimitives(ir, KAVO_TRIANGLES), KAVO_SUCCESS);
            // Set after the primitive has begun and before its first vertex, so all three vertices
            // take it.
            kavoSetImmediateRendererColor(ir, 1, 0.5f, 0, 1);
            // Translated, the corners are (4, 4), (28, 4) and (4, 28), and the hypotenuse is x + y
            // = 32. Pixel (25, 4) has 25.5 + 4.5 = 30 and is just inside; pixel (20, 20) has 41
            // and is outside.
            kavoAddImmediateRendererVertex(ir, 0, 0, 0);
            kavoAddImmediateRendererVertex(ir, 24, 0, 0);
            kavoAddImmediateRendererVertex(ir, 0, 24, 0);
            ASSERT_EQ(kavoEndImmediateRendererPrimitives(ir), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererPopMatrix(ir), KAVO_SUCCESS);

            // Over x, y in 32 .. 64, with texture coordinates that put the centres of pixels 40 and 56
            // on the centres of the texels (0.25 and 0.75).
            ASSERT_EQ(kavoImmediateRendererSetTextureEnabled(ir, 1), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererBindTexture(ir, checker.handle()), KAVO_SUCCESS);
            // The triangle's orange would still be the current colour. White leaves the colours of
            // the texels as they are.
            kavoSetImmediateRendererColor(ir, 1, 1, 1, 1);
            // The coordinates grow by 1 over 32 pixels. At the centre of pixel 40 that is 8.5 / 32
            // − 1 / 64 = 0.25, and at pixel 56 it is 24.5 / 32 − 1 / 64 = 0.75. On a texel's
            // centre, nearest and linear filtering agree, so the test does not depend on the
            // filter.
            const float low = -1.0f / 64, high = 63.0f / 64;
            ASSERT_EQ(kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS), KAVO_SUCCESS);
            kavoSetImmediateRendererTexcoord(ir, low, low);
            kavoAddImmediateRendererVertex(ir, 32, 32, 0);
            kavoSetImmediateRendererTexcoord(ir, high, low);
            kavoAddImmediateRendererVertex(ir, 64, 32, 0);
            kavoSetImmediateRendererTexcoord(ir, high, high);
            kavoAddImmediateRendererVertex(ir, 64, 64, 0);
            kavoSetImmediateRendererTexcoord(ir, low, high);
            kavoAddImmediateRendererVertex(ir, 32, 64, 0);
            ASSERT_EQ(kavoEndImmediateRendererPrimitives(ir), KAVO_SUCCESS);
        });
        EXPECT_TRUE(near(at(6, 6), stored(1, 0.5f, 0)));     // inside the triangle
        EXPECT_TRUE(near(at(25, 4), stored(1, 0.5f, 0)));
        EXPECT_TRUE(near(at(2, 2), clearColour));             // left of it: translated by 4
        EXPECT_TRUE(near(at(20, 20), clearColour));           // beyond its hypotenuse
        EXPECT_TRUE(near(at(40, 40), stored(1, 0, 0)));       // texel (0, 0)
        EXPECT_TRUE(near(at(56, 40), stored(0, 1, 0)));       // texel (1, 0)
        EXPECT_TRUE(near(at(40, 56), stored(0, 0, 1)));       // texel (0, 1)
        EXPECT_TRUE(near(at(56, 56), stored(1, 1, 1)));       // texel (1, 1)
        EXPECT_TRUE(near(at(60, 8), clearColour));
        EXPECT_TRUE(near(at(8, 60), clearColour));
    }
}

TEST_F(GLImmediateRenderer, PrimitivesMovedToEyeSpaceLookAsTheShaderMovesThem)
{
    // Rotated, scaled and moved quads, lit by a point light and fogged: drawn as immediate primitives
    // (moved to eye space on the CPU and joined into one draw) and as meshes (moved by the shader), pixel
    // for pixel the same.
    const auto scene = [](kavo_immediate_renderer* ir, bool asMeshes) {
        // Value initialised, so the light's ambient colour and its other attenuation factors stay
        // zero.
        kavo_immediate_renderer_light point{};
        point.diffuse = {1, 1, 1, 1};
        point.specular = {1, 1, 1, 1};
        // The last component of 1 makes this a position and not a direction. It is given before
        // the loop, while the model-view is the identity, so it is already in eye space and the
        // same for all the quads.
        point.position = {32, 32, 20, 1};
        point.spot_cutoff = 180;   // no spot
        point.constant_attenuation = 1;
        kavo_immediate_renderer_material material{};
        material.ambient = {0.2f, 0.2f, 0.2f, 1};
        material.diffuse = {0.9f, 0.6f, 0.3f, 1};
        material.specular = {0.5f, 0.5f, 0.5f, 1};
        material.shininess = 8;
        ASSERT_EQ(kavoImmediateRendererSetLightingEnabled(ir, 1), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererSetLight(ir, 0, 1, &point), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererSetMaterial(ir, &material), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererSetFogMode(ir, KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR), KAVO_SUCCESS);
        // Chosen to span the grid: the quad centred on (8, 8) is 11.3 from the eye and almost
        // clean, the one on (56, 56) is 79.2 away and almost all fog.
        ASSERT_EQ(kavoImmediateRendererSetFogDistances(ir, 10, 80), KAVO_SUCCESS);
        // The meshes below carry positions only, so this current normal serves both ways of
        // drawing. It is slanted, so the rotations and the uneven scaling of the quads change how
        // it is lit.
        kavoSetImmediateRendererNormal(ir, 0.3f, 0.2f, 0.9f);
        const float corners[] = {-5, -5, 0, 5, -5, 0, 5, 5, 0, -5, 5, 0};
        const uint32_t indices[] = {0, 1, 2, 3};
        // A grid of 4 × 4 cells, each 16 wide. For i = 5 the quad is centred on (24, 24), turned
        // by 85 degrees and stretched by 1.25 in x; for i = 0 it is only moved.
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(kavoImmediateRendererPushMatrix(ir), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererTranslate(ir, 8.0f + 16.0f * float(i % 4), 8.0f + 16.0f * float(i / 4), 0),
                      KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererRotate(ir, 17.0f * float(i), 0.2f, 0.3f, 1), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererScale(ir, 1.0f + 0.05f * float(i), 1, 1), KAVO_SUCCESS);
            if (asMeshes) {
                // Four vertices of 12 bytes, three floats each, taken from the same corners as the
                // immediate primitives.
                ASSERT_EQ(kavoBeginImmediateRendererMeshWithVertices(ir, 4, 12, 3, corners), KAVO_SUCCESS);
                ASSERT_EQ(kavoImmediateRendererDrawElementsWithIndices(ir, KAVO_QUADS, indices, 4, 1, 0, 0, 0), KAVO_SUCCESS);
                ASSERT_EQ(kavoEndImmediateRendererMesh(ir), KAVO_SUCCESS);
            } else {
                ASSERT_EQ(kavoBeginImmediateRendererPrimitives(ir, KAVO_QUADS), KAVO_SUCCESS);
                for (int corner = 0; corner < 4; ++corner)
                    kavoAddImmediateRendererVertex(ir, corners[3 * corner], corners[3 * corner + 1], 0);
                ASSERT_EQ(kavoEndImmediateRendererPrimitives(ir), KAVO_SUCCESS);
            }
            // Without the pop, each quad would be placed relative to the one before it.
            ASSERT_EQ(kavoImmediateRendererPopMatrix(ir), KAVO_SUCCESS);
        }
    };
    frame([&](kavo_immediate_renderer* ir) { scene(ir, true); });
    // A copy, because the next frame writes over pixels.
    const std::vector<uint8_t> byTheShader = pixels;
    frame([&](kavo_immediate_renderer* ir) { scene(ir, false); });
    // Two empty frames would also be equal. This makes sure that something was drawn; the quad
    // around (8, 8) is neither turned nor stretched.
    EXPECT_FALSE(near(at(8, 8), clearColour, 0)) << "the quads cover their centres";
    // Counts differing bytes, not pixels, and allows no tolerance.
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        differing += pixels[i] != byTheShader[i];
    EXPECT_EQ(differing, 0u);
}

TEST_F(GLImmediateRenderer, FogMixesByTheDistanceFromTheEye)
{
    // The linear mode uses only start and end, the exponential modes only density; the remaining
    // values in a row have no part in the expected colour.
    struct fog_case {
        const char* name;
        kavo_immediate_renderer_fog_mode mode;
        float start, end, density;
    };
    const fog_case cases[] = {
        {"linear", KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR, 0, 64, 1},
        {"exponential", KAVO_IMMEDIATE_RENDERER_FOG_MODE_EXPONENTIAL, 0, 1, 1.0f / 32},
        {"exponential squared", KAVO_IMMEDIATE_RENDERER_FOG_MODE_EXPONENTIAL_SQUARED, 0, 1, 1.0f / 48},
        {"linear, equal distances", KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR, 40, 40, 1},
    };
    for (const fog_case& c : cases) {
        SCOPED_TRACE(c.name);
        frame([&](kavo_immediate_renderer* ir) {
            ASSERT_EQ(kavoImmediateRendererSetFogMode(ir, c.mode), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererSetFogColor(ir, 0, 1, 0, 1), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererSetFogDistances(ir, c.start, c.end), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererSetFogDensity(ir, c.density), KAVO_SUCCESS);
            // Red against green fog: the expected red is f and the expected green 1 − f, so both
            // shares of the mix can be read from one pixel.
            kavoSetImmediateRendererColor(ir, 1, 0, 0, 1);
            // One quad over the whole target at depth 0. Distance is not linear across it, so fog
            // worked out at the corners alone and interpolated would miss the expected values in
            // between.
            quad(ir, 0, 0, 64, 64);
        });
        // The eye is at the origin of the projection; the distance is that of the pixel's centre.
        for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{4, 4}, {40, 24}, {20, 30}, {60, 60}}) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
            // The centre of pixel (20, 30) is 36.7 away and that of (40, 24) is 47.3, so the case
            // with both distances at 40 has pixels on either side of its step.
            const double d = std::hypot(x + 0.5, y + 0.5);
            double f = 0;
            // With equal distances the division would be by zero, so the fog is a step there:
            // clean before the distance, all fog from it on. Otherwise, with 0 and 64, pixel (4,
            // 4) at 6.36 gives f = 0.90, and (60, 60) at 85.6 is held at 0.
            if (c.mode == KAVO_IMMEDIATE_RENDERER_FOG_MODE_LINEAR)
                f = c.start == c.end ? (d < c.end ? 1 : 0) : std::max(0.0, (c.end - d) / (c.end - c.start));
            else if (c.mode == KAVO_IMMEDIATE_RENDERER_FOG_MODE_EXPONENTIAL)
                f = std::exp(-d * c.density);
            else
                f = std::exp(-(d * c.density) * (d * c.density));
            // mix(fog colour, clean colour, f) with clean red and fog green.
            EXPECT_TRUE(near(at(x, y), stored(float(f), float(1 - f), 0)));
        }
    }
}

TEST_F(GLImmediateRenderer, LightingGivesTheFormulasColourAndNoNaN)
{
    kavo_immediate_renderer_material material{};
    // This times the renderer's ambient lighting of 0.2, which the test does not set, gives the
    // base of 0.04 in each channel.
    material.ambient = {0.2f, 0.2f, 0.2f, 1};
    material.diffuse = {0.6f, 0.3f, 0.1f, 1};
    material.specular = {0.2f, 0.1f, 0, 1};
    material.shininess = 0;   // every half vector facing the normal gives the whole specular colour
    // The light's ambient colour stays zero, so its term drops out of the sums below.
    kavo_immediate_renderer_light directional{};
    directional.diffuse = {1, 1, 1, 1};
    directional.specular = {1, 1, 1, 1};
    // The last component of 0 makes it a direction. It runs along the normal set below, so N·L is
    // 1 at every vertex.
    directional.position = {0, 0, 1, 0};
    directional.spot_cutoff = 180;
    directional.constant_attenuation = 1;
    // Copied before the changes, to take over the cutoff and the constant attenuation.
    kavo_immediate_renderer_light point = directional;
    point.diffuse = {0.5f, 1, 1, 1};
    // No specular part, so only the ambient and diffuse terms are left in the expected colour of
    // the second quad.
    point.specular = {0, 0, 0, 0};
    point.position = {48, 16, 32, 1};
    point.linear_attenuation = 0.01f;

    frame([&](kavo_immediate_renderer* ir) {
        ASSERT_EQ(kavoImmediateRendererSetLightingEnabled(ir, 1), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererSetMaterial(ir, &material), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererSetLight(ir, 0, 1, &directional), KAVO_SUCCESS);
        // Stays current for both quads.
        kavoSetImmediateRendererNormal(ir, 0, 0, 1);
        kavoSetImmediateRendererColor(ir, 0, 0, 0, 1);   // ignored while lit
        // One corner at the eye itself, where the direction to the eye has no length.
        quad(ir, 0, 0, 32, 32);

        // A point light above the middle of the second quad, at one distance from all its corners:
        // lit alike at every vertex, so alike everywhere.
        ASSERT_EQ(kavoImmediateRendererSetLight(ir, 0, 0, nullptr), KAVO_SUCCESS);
        // A second slot, with the first switched off, so only this light reaches the next quad.
        // The quad already given must keep the directional light although both belong to the same
        // frame.
        ASSERT_EQ(kavoImmediateRendererSetLight(ir, 1, 1, &point), KAVO_SUCCESS);
        quad(ir, 32, 0, 64, 32);
    });

    // The lighting formula, component by component: emission + ambient × ambient lighting, then per light
    // the material's ambient × the light's, and (attenuation × N·L) × diffuse × the light's diffuse plus
    // attenuation × specular × the light's specular (N·H to the power 0); clamped, times diffuse alpha.
    const std::array<float, 3> ambient = {0.2f * 0.2f, 0.2f * 0.2f, 0.2f * 0.2f};
    const std::array<float, 3> diffuse = {0.6f, 0.3f, 0.1f};
    const std::array<float, 3> specular = {0.2f, 0.1f, 0};
    std::array<float, 3> lit{};
    for (int i = 0; i < 3; ++i)
        lit[i] = std::min(1.0f, ambient[i] + diffuse[i] + specular[i]);
    // Red is 0.04 + 0.6 + 0.2 = 0.84, green 0.44 and blue 0.14, stored as 214, 112 and 36. None
    // reaches the clamp.
    const rgba expectedDirectional = stored(lit[0], lit[1], lit[2]);
    // A NaN at the one corner on the eye would spread by interpolation over the triangles that use
    // it, so pixels next to that corner and far from it are checked.
    for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {16, 16}, {31, 2}, {2, 31}}) {
        SCOPED_TRACE(testing::Message() << "directional, pixel " << x << ", " << y);
        EXPECT_TRUE(near(at(x, y), expectedDirectional));
    }

    // From the light, 32 above the middle, to a corner 16 away in x and in y: √1536 = 39.19. That
    // gives an attenuation of 0.718 and an N·L of 0.816, together 0.587.
    const double distance = std::sqrt(16.0 * 16.0 * 2 + 32.0 * 32.0);
    const double attenuation = 1.0 / (1.0 + 0.01 * distance);
    const double NdotL = 32.0 / distance;
    const std::array<double, 3> pointDiffuse = {0.5, 1, 1};
    std::array<float, 3> pointLit{};
    for (int i = 0; i < 3; ++i)
        pointLit[i] = float(std::min(1.0, ambient[i] + attenuation * NdotL * diffuse[i] * pointDiffuse[i]));
    // Red is 0.04 + 0.587 × 0.6 × 0.5 = 0.216, stored as 55; green comes out the same and blue is
    // 25.
    const rgba expectedPoint = stored(pointLit[0], pointLit[1], pointLit[2]);
    // The middle pixel (48, 16) pins the lighting to the vertices. Worked out per pixel it would
    // be nearer the light there, and red would be about 68 and not 55.
    for (const auto& [x, y] : std::vector<std::pair<uint32_t, uint32_t>>{{33, 1}, {48, 16}, {62, 30}}) {
        SCOPED_TRACE(testing::Message() << "point, pixel " << x << ", " << y);
        EXPECT_TRUE(near(at(x, y), expectedPoint));
    }
    // Above both quads, which end at y = 32.
    EXPECT_TRUE(near(at(40, 48), clearColour));
}

TEST_F(GLImmediateRenderer, TheClipPlaneRemovesHalfOfAPrimitive)
{
    frame([&](kavo_immediate_renderer* ir) {
        // Given in the coordinates of a translated model: x = 16 there is x = 32 of the eye.
        ASSERT_EQ(kavoImmediateRendererPushMatrix(ir), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererTranslate(ir, 16, 0, 0), KAVO_SUCCESS);
        // Keeps the side where x − 16 is not negative, with x in the model's coordinates. The
        // plane is moved to eye space by the matrix current at this call, so the pop that follows
        // does not shift it.
        ASSERT_EQ(kavoImmediateRendererSetClipPlane(ir, 0, 1, 1, 0, 0, -16), KAVO_SUCCESS);
        ASSERT_EQ(kavoImmediateRendererPopMatrix(ir), KAVO_SUCCESS);
        kavoSetImmediateRendererColor(ir, 1, 1, 0, 1);
        // Drawn after the pop, so its coordinates are those of the eye. A plane left at x = 16
        // would keep the pixels 16 to 31, which are checked below.
        quad(ir, 0, 0, 64, 32);
        // Switched off again, the plane clips nothing.
        ASSERT_EQ(kavoImmediateRendererSetClipPlane(ir, 0, 0, 1, 0, 0, -16), KAVO_SUCCESS);
        kavoSetImmediateRendererColor(ir, 0, 1, 1, 1);
        quad(ir, 0, 32, 64, 64);
    });
    // Pixels 31 and 32 lie on either side of the plane, with their centres half a pixel from it.
    for (uint32_t x : {0u, 16u, 31u})
        EXPECT_TRUE(near(at(x, 16), clearColour)) << "clipped at x = " << x;
    for (uint32_t x : {32u, 48u, 63u})
        EXPECT_TRUE(near(at(x, 16), stored(1, 1, 0))) << "kept at x = " << x;
    for (uint32_t x : {0u, 31u, 63u})
        EXPECT_TRUE(near(at(x, 48), stored(0, 1, 1))) << "unclipped at x = " << x;
}

} // namespace

namespace {

TEST_F(GLImmediateRenderer, FansAndPolygonsFillTheTrianglesAroundTheirFirstVertex)
{
    // Both types are held to the same pixels.
    for (kavo_primitive_type type : {KAVO_TRIANGLE_FAN, KAVO_POLYGON}) {
        SCOPED_TRACE(type == KAVO_TRIANGLE_FAN ? "fan" : "polygon");
        frame([&](kavo_immediate_renderer* ir) {
            // A quad first, so that the fan's indices start past its vertices.
            kavoSetImmediateRendererColor(ir, 1, 0, 1, 1);
            quad(ir, 0, 0, 4, 4);
            // Centre, then four corners going round: three triangles (bottom, right, top), none on
            // the left, where the last corner does not close back on the first.
            kavoSetImmediateRendererColor(ir, 1, 1, 0, 1);
            // Five vertices give the triangles 0 1 2, 0 2 3 and 0 3 4. With the quad's four
            // vertices in front in a shared buffer, the first of them is 4 5 6.
            ASSERT_EQ(kavoBeginImmediateRendererPrimitives(ir, type), KAVO_SUCCESS);
            kavoAddImmediateRendererVertex(ir, 32, 32, 0);
            kavoAddImmediateRendererVertex(ir, 8, 8, 0);
            kavoAddImmediateRendererVertex(ir, 56, 8, 0);
            kavoAddImmediateRendererVertex(ir, 56, 56, 0);
            kavoAddImmediateRendererVertex(ir, 8, 56, 0);
            ASSERT_EQ(kavoEndImmediateRendererPrimitives(ir), KAVO_SUCCESS);
        });
        const rgba fan = stored(1, 1, 0);
        // Pixels (12, 32) and (9, 40) lie in the open left side and would be filled if the fan
        // closed. Pixel (6, 6) lies between the small quad and the fan, and would show a triangle
        // that wrongly started from the quad's vertices.
        const struct {
            uint32_t x, y;
            rgba expected;
        } probes[] = {
            {32, 12, fan}, {12, 10, fan}, {52, 32, fan}, {53, 52, fan}, {32, 52, fan}, {31, 31, fan},
            {12, 32, clearColour}, {9, 40, clearColour}, {60, 32, clearColour}, {32, 60, clearColour},
            {32, 4, clearColour}, {2, 2, stored(1, 0, 1)}, {6, 6, clearColour},
        };
        for (const auto& probe : probes)
            EXPECT_TRUE(near(at(probe.x, probe.y), probe.expected)) << "pixel " << probe.x << ", " << probe.y;
    }
}

TEST_F(GLImmediateRenderer, ASkinnedMeshMovesWithItsBone)
{
    // Position, colour, normal, texture coordinate, bone indices, bone weights.
    struct skinned_vertex {
        float position[3];
        float colour[4];
        float normal[3];
        float texcoord[2];
        // Indices into the array of bones, stored as floats like the other attributes. Each goes
        // with the weight in the same place, and a weight of 0 makes its index irrelevant.
        float bones[4];
        float weights[4];
    };
    static_assert(sizeof(skinned_vertex) == 80, "tightly packed");
    const uint32_t stride = sizeof(skinned_vertex);
    // The second number is the attribute's location. It goes from 3 to 5, so it must be written
    // out and cannot be taken from the position in this list.
    const kavo_vertex_attribute_description attributes[] = {
        {0, 0, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, offsetof(skinned_vertex, position), 0},
        {0, 1, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, offsetof(skinned_vertex, colour), 0},
        {0, 2, KAVO_TEXTURE_FORMAT_R32G32B32_FLOAT, offsetof(skinned_vertex, normal), 0},
        {0, 3, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, offsetof(skinned_vertex, texcoord), 0},
        {0, 5, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, offsetof(skinned_vertex, bones), 0},
        {0, 6, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, offsetof(skinned_vertex, weights), 0},
    };
    auto layout = kavo::adoptHandle<kavo::vertex_layout>(kavoCreateVertexLayout(device.handle()));
    ASSERT_TRUE(layout);
    ASSERT_EQ(kavoAddVertexAttributeBindings(layout.handle(), 1, &stride, 6, attributes), KAVO_SUCCESS);

    // Three squares of 12 × 12, two triangles each: on bone 0 (red), on bone 1 (green), and half on
    // each (yellow).
    std::vector<skinned_vertex> vertices;
    // Adds six vertices, two triangles that share the diagonal from (x0, y0) to (x1, y1). All six
    // get the same bones and weights, so the square moves as a whole and keeps its shape.
    const auto square = [&](float x0, float y0, std::array<float, 4> colour, std::array<float, 4> bones,
                            std::array<float, 4> weights) {
        const float x1 = x0 + 12, y1 = y0 + 12;
        for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}}) {
            // The arrays are left zero here and copied in below, since a built-in array member
            // cannot be initialised from a std::array.
            skinned_vertex v{{x, y, 0}, {}, {0, 0, 1}, {0, 0}, {}, {}};
            std::copy(colour.begin(), colour.end(), v.colour);
            std::copy(bones.begin(), bones.end(), v.bones);
            std::copy(weights.begin(), weights.end(), v.weights);
            vertices.push_back(v);
        }
    };
    square(4, 4, {1, 0, 0, 1}, {0, 0, 0, 0}, {1, 0, 0, 0});
    // Bone 1 stands in the first place with the whole weight; the other places have weight 0.
    square(4, 24, {0, 1, 0, 1}, {1, 0, 0, 0}, {1, 0, 0, 0});
    // The weights add up to 1, so the square lands halfway between the two bones: 0.5 × 0 + 0.5 ×
    // 40 = 20 along x.
    square(4, 44, {1, 1, 0, 1}, {0, 1, 0, 0}, {0.5f, 0.5f, 0, 0});
    kavo_buffer_description description{};
    // 18 vertices of 80 bytes, 1440 bytes. The buffer is made from the vector's data, so all
    // squares have to be added before this.
    description.size = uint32_t(vertices.size() * sizeof(skinned_vertex));
    description.usage_modes = description.main_usage_mode = KAVO_VERTEX_BUFFER;
    description.stride = stride;
    auto buffer = kavo::adoptHandle<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, vertices.data()));
    auto binding = kavo::adoptHandle<kavo::vertex_binding>(kavoCreateVertexBinding(device.handle(), layout.handle()));
    ASSERT_TRUE(buffer && binding);
    kavo_buffer* bound = buffer.handle();
    ASSERT_EQ(kavoBindVertexBuffers(binding.handle(), 1, &bound), KAVO_SUCCESS);

    // Bone 0 stays the identity; bone 1 moves by 40 along x, given column after column or, transposed,
    // row after row.
    const kavo_float4x4 identity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // Each inner list is a column, so the fourth one holds the translation.
    const kavo_float4x4 columns{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {40, 0, 0, 1}};
    // The same matrix with each inner list as a row. Read as columns it would put the 40 into w
    // and leave x where it was, so a transpose flag that is ignored shows up.
    const kavo_float4x4 rows{{1, 0, 0, 40}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    struct skin_case {
        const char* name;
        bool skinning;
        kavo_bool transpose;
        kavo_float4x4 bone1;
        float moved;   // how far bone 1 moves x
    };
    const skin_case cases[] = {
        {"column-major bones", true, 0, columns, 40},
        {"transposed bones", true, 1, rows, 40},
        {"skinning off", false, 0, columns, 0},
    };
    for (const skin_case& c : cases) {
        SCOPED_TRACE(c.name);
        frame([&](kavo_immediate_renderer* ir) {
            const kavo_float4x4 bones[] = {identity, c.bone1};
            // Set in each case, because the renderer is kept from frame to frame. The last case
            // still hands over the moving bone, to show that it has no effect while skinning is
            // off.
            ASSERT_EQ(kavoImmediateRendererSetSkinningEnabled(ir, c.skinning), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererSetSkinBones(ir, 2, bones, c.transpose), KAVO_SUCCESS);
            ASSERT_EQ(kavoBeginImmediateRendererMeshWithVertexBinding(ir, layout.handle(), binding.handle()), KAVO_SUCCESS);
            // DrawArrays takes no primitive type, so it has to be set before the draw.
            ASSERT_EQ(kavoImmediateRendererSetPrimitiveType(ir, KAVO_TRIANGLES), KAVO_SUCCESS);
            ASSERT_EQ(kavoImmediateRendererDrawArrays(ir, uint32_t(vertices.size()), 1, 0, 0), KAVO_SUCCESS);
            ASSERT_EQ(kavoEndImmediateRendererMesh(ir), KAVO_SUCCESS);
        });
        // 40 and 20 where the bones apply, 0 and 0 with skinning off, so one table of probes
        // serves all the cases.
        const uint32_t full = uint32_t(c.moved), half = uint32_t(c.moved / 2);
        // With a move of 40 the green square covers x from 44 to 56 and the yellow one, moved by
        // 20, from 24 to 36. Pixels (30, 10) and (50, 10) are where the red square would be had it
        // moved by either amount.
        const struct {
            uint32_t x, y;
            rgba expected;
        } probes[] = {
            {10, 10, stored(1, 0, 0)}, {5, 15, stored(1, 0, 0)},                 // bone 0: in place
            {10 + full, 30, stored(0, 1, 0)}, {5 + full, 25, stored(0, 1, 0)},   // bone 1
            {15 + full, 35, stored(0, 1, 0)},
            {10 + half, 50, stored(1, 1, 0)}, {5 + half, 45, stored(1, 1, 0)},   // half of each
            {30, 10, clearColour}, {50, 10, clearColour},
        };
        for (const auto& probe : probes)
            EXPECT_TRUE(near(at(probe.x, probe.y), probe.expected)) << "pixel " << probe.x << ", " << probe.y;
        // With skinning off the squares are still in these places, and the table above has already
        // checked their colours there.
        if (c.moved != 0) {
            EXPECT_TRUE(near(at(10, 30), clearColour)) << "bone 1's square left its place";
            EXPECT_TRUE(near(at(10, 50), clearColour)) << "the half-weighted square left its place";
        }
    }
}

} // namespace
