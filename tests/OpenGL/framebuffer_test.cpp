// Framebuffers and render passes on the real driver: the views are attached at the first bind, draws and
// clears reach every colour attachment, and each attachment is cleared with its own value. Everything is
// checked by reading the textures back.
#include "framebuffer.hpp"
#include "leftover_gl_state.hpp"
#include "opened_device.hpp"
#include "renderpass.hpp"
#include "texture_format_facts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// The release function is a template argument, so the deleter holds no state and one template
// serves all four handle types below. unique_ptr does not call its deleter on null, so a failed
// creation never reaches the release function.
template <auto Release> struct releaser {
    template <typename T> void operator()(T* handle) const { Release(handle); }
};
using texture_handle = std::unique_ptr<kavo_texture, releaser<kavoReleaseTexture>>;
using view_handle = std::unique_ptr<kavo_texture_view, releaser<kavoReleaseTextureView>>;
using framebuffer_handle = std::unique_ptr<kavo_framebuffer, releaser<kavoReleaseFramebuffer>>;
using renderpass_handle = std::unique_ptr<kavo_renderpass, releaser<kavoReleaseRenderPass>>;

// Goes from a public C handle to the driver object behind it, through the handle's record. The
// static_cast checks nothing at run time, so the caller must name the type that belongs to the
// handle.
template <typename T> T* implementationOf(const void* handle)
{
    return static_cast<T*>(kavo::recordOf(handle)->implementation());
}

// The two sizes differ, so code that swaps width and height cannot pass unnoticed. Every
// attachment, framebuffer and readback in the tests shares them.
constexpr uint32_t width = 6;
constexpr uint32_t height = 4;

using rgba8 = std::array<uint8_t, 4>;

// Colours whose 8-bit forms are exact: 0.2 is 51, 0.4 is 102 and so on.
constexpr kavo_rgba_color red = {0.8f, 0.2f, 0.0f, 1.0f};
// Given to colour attachment 1 in a pass description and then replaced, so it shows up in a
// texture only if the replacement is lost.
constexpr kavo_rgba_color green = {0.0f, 0.6f, 0.2f, 0.4f};
constexpr kavo_rgba_color blue = {0.2f, 0.4f, 1.0f, 0.6f};
// The fill put into the colour attachments before a pass begins. All its bytes are 102, which
// neither red nor blue as a whole matches.
constexpr kavo_rgba_color grey = {0.4f, 0.4f, 0.4f, 0.4f};

// The bytes an R8G8B8A8 texture reads back for a colour whose components lie between 0 and 1.
rgba8 bytesOf(const kavo_rgba_color& c)
{
    // The cast truncates, so the half turns it into rounding: 0.6 gives about 153.0, plus 0.5 is
    // 153.5, stored as 153. Without it a product a hair under 153 would become 152.
    auto byte = [](float v) { return static_cast<uint8_t>(v * 255.0f + 0.5f); };
    return {byte(c.r), byte(c.g), byte(c.b), byte(c.a)};
}

// A texture with its full view, made through the C interface.
struct attachment {
    // Members are destroyed in reverse order, so the view is released before its texture unless a
    // test resets the texture first. Both handles are move-only, which makes the whole struct
    // move-only.
    texture_handle texture;
    view_handle view;
    // Kept because the readback needs it to choose the texel size and to decode depth and stencil.
    kavo_texture_format format = KAVO_TEXTURE_FORMAT_UNKNOWN;
};

// A failed creation is recorded as a test failure but does not stop the caller, which then gets an
// attachment with null handles.
attachment makeAttachment(kavo_device* device, kavo_texture_format format)
{
    const bool depth = KavoCommon::hasDepthComponent(format);
    const bool stencil = KavoCommon::hasStencilComponent(format);
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = width;
    description.height = height;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = format;
    description.main_usage_mode = depth ? KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT : KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
    // A packed depth-stencil format needs both attachment usages, while a depth format without
    // stencil must not ask for the second. Copy source is added because each test reads its
    // textures back.
    description.usage_modes =
        description.main_usage_mode | (stencil ? KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT : 0) |
        KAVO_TEXTURE_USAGE_COPY_SOURCE;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.sample_count = 1;
    attachment result;
    result.format = format;
    result.texture.reset(kavoCreateTexture(device, &description));
    EXPECT_NE(result.texture, nullptr) << "format " << format;
    // A view is asked for only when there is a texture, so a failed texture reports two failures
    // here, its own and the missing view.
    if (result.texture)
        result.view.reset(kavoGetOrCreateFullTextureView(result.texture.get()));
    EXPECT_NE(result.view, nullptr) << "format " << format;
    return result;
}

// Reads the whole image into one buffer. The buffer starts zeroed and is returned even when the
// read fails, so a failure is recorded here and callers can still index it.
std::vector<uint8_t> readBack(const attachment& a, uint32_t bytesPerTexel)
{
    // Rows are rounded up to a multiple of 4 bytes: 6 texels of 2 bytes give (12 + 3) / 4 * 4 =
    // 12, and 6 of 4 bytes give 24. Code that walks the rows must use the same pitch.
    const int32_t pitch = static_cast<int32_t>((width * bytesPerTexel + 3) / 4 * 4);
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * height);
    EXPECT_EQ(kavoReadTextureData(a.texture.get(), 0, 0, pitch, pitch * static_cast<int32_t>(height), bytes.data()),
              KAVO_SUCCESS);
    return bytes;
}

::testing::AssertionResult everyPixelIs(const attachment& a, const rgba8& expected)
{
    const std::vector<uint8_t> bytes = readBack(a, 4);
    int wrong = 0;
    std::string first;
    // With 4 bytes per texel a row is 24 bytes and carries no padding, so a flat walk meets only
    // texels. Pixel 13 in a message is therefore x 1, y 2.
    for (size_t at = 0; at < bytes.size(); at += 4) {
        if (std::memcmp(&bytes[at], expected.data(), 4) == 0)
            continue;
        // Every wrong pixel is counted but only the first is described, which keeps the message
        // short when a whole clear went missing.
        if (wrong++ == 0) {
            first = "pixel " + std::to_string(at / 4) + " is (" + std::to_string(bytes[at]) + ", " +
                    std::to_string(bytes[at + 1]) + ", " + std::to_string(bytes[at + 2]) + ", " +
                    std::to_string(bytes[at + 3]) + ")";
        }
    }
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " of " << width * height << " pixels are not (" << int(expected[0]) << ", " << int(expected[1])
           << ", " << int(expected[2]) << ", " << int(expected[3]) << "); " << first;
}

// The depth (0 to 1) and stencil (-1: none) of the texel of a depth format at a byte address, as the
// texture reads them back.
struct depth_texel {
    // A double holds both a 32-bit float and a 24-bit integer exactly, so decoding adds no error
    // of note to the comparison.
    double depth;
    int stencil;
};

// Bytes per texel as read back. Formats not named here count as 4 bytes, which fits D24S8 and D32.
uint32_t texelSize(kavo_texture_format format)
{
    if (format == KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT)
        return 8;
    return format == KAVO_TEXTURE_FORMAT_D16_UNORM ? 2 : 4;
}

// The fields are copied out with memcpy because the byte buffer promises neither the alignment nor
// the type of a float or a word.
depth_texel decodeDepth(kavo_texture_format format, const uint8_t* at)
{
    float f = 0;
    uint32_t word = 0;
    uint16_t half = 0;
    switch (format) {
    case KAVO_TEXTURE_FORMAT_D32_FLOAT:
        std::memcpy(&f, at, 4);
        return {f, -1};
    case KAVO_TEXTURE_FORMAT_D16_UNORM:
        std::memcpy(&half, at, 2);
        return {half / 65535.0, -1};
    case KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT:
        std::memcpy(&word, at, 4);
        // Depth fills the upper 24 bits and stencil the low 8: 0x33333380 gives 3355443 / 16777215
        // = 0.2 and stencil 0x80.
        return {(word >> 8) / 16777215.0, static_cast<int>(word & 0xFF)};
    case KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT:
        std::memcpy(&f, at, 4);
        std::memcpy(&word, at + 4, 4);
        // The float comes first and the stencil is the low byte of the second word. The other 24
        // bits of that word carry nothing, so they are masked off.
        return {f, static_cast<int>(word & 0xFF)};
    default:
        // No expected depth is negative, so a format without a decoder fails the comparison
        // instead of passing by chance.
        return {-1, -1};
    }
}

::testing::AssertionResult everyTexelIs(const attachment& a, double depth, int stencil)
{
    const uint32_t size = texelSize(a.format);
    const std::vector<uint8_t> bytes = readBack(a, size);
    // Must match the pitch readBack used. For the 8-byte format it is 48, so texel (5, 3) starts
    // at 3 * 48 + 5 * 8 = 184 of 192 bytes.
    const size_t pitch = (width * size + 3) / 4 * 4;
    // For a format without stencil the expected stencil is ignored, which lets one call with one
    // pair of values serve every depth format.
    const bool hasStencil = KavoCommon::hasStencilComponent(a.format);
    int wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The tight tolerance used below works because the tested depths fall on whole steps:
            // 0.2 is 13107 / 65535 in 16 bits and 3355443 / 16777215 in 24, and 0.6 is 10066329 /
            // 16777215. A depth between two steps could fail with 16 bits.
            const depth_texel texel = decodeDepth(a.format, &bytes[y * pitch + x * size]);
            // One step of the coarsest format (16 bits) is 1.5e-5.
            if (std::abs(texel.depth - depth) < 1e-6 && (!hasStencil || texel.stencil == stencil))
                continue;
            if (wrong++ == 0) {
                first = "texel (" + std::to_string(x) + ", " + std::to_string(y) + ") has depth " +
                        std::to_string(texel.depth) + " stencil " + std::to_string(texel.stencil);
            }
        }
    }
    if (wrong == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " texels are not depth " << depth << " stencil " << stencil
                                         << " (format " << a.format << "); " << first;
}

// Attachments come by pointer because they cannot be copied into a vector. They stay owned by the
// test. An empty list makes a framebuffer without colours, and a null depthStencil one without
// depth.
framebuffer_handle makeFramebuffer(const opened_device& device, const std::vector<const attachment*>& colours,
                                   const attachment* depthStencil)
{
    std::vector<kavo_texture_view*> views;
    for (const attachment* colour : colours)
        views.push_back(colour->view.get());
    framebuffer_handle result(kavoCreateFrameBuffer(device.handle(), width, height, static_cast<uint32_t>(views.size()),
                                                    views.data(), depthStencil ? depthStencil->view.get() : nullptr));
    EXPECT_NE(result, nullptr);
    return result;
}

// The description starts zeroed, so fields not set here, such as the sample quality, are 0. Tests
// that need another format or sampling overwrite the result.
kavo_renderpass_color_attachment_description colourAttachment(kavo_attachment_action begin, kavo_rgba_color clear)
{
    kavo_renderpass_color_attachment_description d{};
    d.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    d.sample_count = 1;
    d.begin_action = begin;
    d.clear_color = clear;
    return d;
}

// Depth and stencil have separate begin actions but share one clear value, so a pass can keep one
// and clear the other.
kavo_renderpass_depth_stencil_attachment_description depthStencilAttachment(kavo_texture_format format,
                                                                            kavo_attachment_action depth,
                                                                            kavo_attachment_action stencil,
                                                                            kavo_depth_stencil_clear_value clear)
{
    kavo_renderpass_depth_stencil_attachment_description d{};
    d.format = format;
    d.sample_count = 1;
    d.begin_action = depth;
    d.stencil_begin_action = stencil;
    d.clear_depth_stencil = clear;
    return d;
}

// The call returns after the work has run, so lambdas may capture locals by reference and the test
// can read what they wrote. ASSERT_TRUE returns from this helper only: if the work is refused, the
// test is marked failed but carries on.
template <typename F> void onGLThread(const opened_device& device, F&& work)
{
    ASSERT_TRUE(device.device()->onMainContextBlocking(std::forward<F>(work)));
}

// What a command list's render-pass begin does.
void beginRenderPass(kavo_renderpass* pass, kavo_framebuffer* framebuffer)
{
    // Must run on the GL thread. The bind comes first because GL clears act on the bound draw
    // framebuffer. The scissor box is set to the full size because an enabled scissor test would
    // cut the clears down to an older box.
    KavoGL::GLFramebuffer* fb = implementationOf<KavoGL::GLFramebuffer>(framebuffer);
    fb->bind(GL_FRAMEBUFFER);
    glViewport(0, 0, static_cast<GLsizei>(fb->width), static_cast<GLsizei>(fb->height));
    glScissor(0, 0, static_cast<GLsizei>(fb->width), static_cast<GLsizei>(fb->height));
    implementationOf<KavoGL::GLRenderPass>(pass)->beginClears();
}

// --- framebuffers ---------------------------------------------------------------------------------------

TEST(GLFramebuffer, ColourWritesReachEveryAttachmentWhateverTheFirstBindsTarget)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // The bystander gives both binding points a known name other than 0, so a bind that moves the
    // wrong point, or resets it, is noticed.
    attachment bystanderColour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    framebuffer_handle bystander = makeFramebuffer(device, {&bystanderColour}, nullptr);
    ASSERT_NE(bystander, nullptr);
    const GLuint bystanderName = implementationOf<KavoGL::GLFramebuffer>(bystander.get())->name;

    const GLenum targets[] = {GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER, GL_READ_FRAMEBUFFER};
    // Each target gets new textures and a new framebuffer, since only the first bind of a
    // framebuffer attaches its views.
    for (const GLenum target : targets) {
        SCOPED_TRACE(target);
        attachment colours[3] = {makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM),
                                 makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM),
                                 makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM)};
        framebuffer_handle framebuffer = makeFramebuffer(device, {&colours[0], &colours[1], &colours[2]}, nullptr);
        ASSERT_NE(framebuffer, nullptr);
        KavoGL::GLFramebuffer* fb = implementationOf<KavoGL::GLFramebuffer>(framebuffer.get());
        onGLThread(device, [&] {
            // Sets the draw and the read binding to the bystander, so whatever differs afterwards
            // was moved by the next bind.
            implementationOf<KavoGL::GLFramebuffer>(bystander.get())->bind(GL_FRAMEBUFFER);
            fb->bind(target);
            // Only the target's binding moved to the framebuffer; the other one is still the bystander.
            GLint draw = 0;
            GLint read = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            EXPECT_EQ(static_cast<GLuint>(draw), target == GL_READ_FRAMEBUFFER ? bystanderName : fb->name);
            EXPECT_EQ(static_cast<GLuint>(read), target == GL_DRAW_FRAMEBUFFER ? bystanderName : fb->name);

            // After a first bind to GL_READ_FRAMEBUFFER the draw binding is still the bystander,
            // and the clear would land there. This later bind must find the attachments and draw
            // buffers already set up by the first one.
            fb->bind(GL_DRAW_FRAMEBUFFER);
            // glClear obeys the scissor test and the colour mask, so both are opened before it.
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(blue.r, blue.g, blue.b, blue.a);
            // Clears every enabled draw buffer. A new framebuffer object enables only colour
            // attachment 0, so attachments 1 and 2 turn blue only if the first bind also set the
            // draw buffers.
            glClear(GL_COLOR_BUFFER_BIT);
            glFinish();
        });
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(everyPixelIs(colours[i], bytesOf(blue))) << "attachment " << i;
    }
}

TEST(GLFramebuffer, ResolveCopiesEverythingWhateverTheScissorAndMaskAndPutsThemBack)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    attachment sourceColour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    attachment destinationColour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    attachment bystanderColour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    framebuffer_handle source = makeFramebuffer(device, {&sourceColour}, nullptr);
    framebuffer_handle destination = makeFramebuffer(device, {&destinationColour}, nullptr);
    framebuffer_handle bystander = makeFramebuffer(device, {&bystanderColour}, nullptr);
    ASSERT_TRUE(source && destination && bystander);
    const KavoGL::GLExtensionFunctions& gl = device.device()->gl();
    // Declared outside the lambdas because one applies the state and a later one checks it.
    KavoGLTest::leftover_gl_state leftover;
    onGLThread(device, [&] {
        // Source and destination start in different colours, so a red destination at the end can
        // only come from the copy.
        for (auto [framebuffer, colour] : {std::pair{source.get(), red}, std::pair{destination.get(), blue}}) {
            implementationOf<KavoGL::GLFramebuffer>(framebuffer)->bind(GL_FRAMEBUFFER);
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glClearColor(colour.r, colour.g, colour.b, colour.a);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        implementationOf<KavoGL::GLFramebuffer>(bystander.get())->bind(GL_FRAMEBUFFER);
        // The expected bindings are the bystander's, which is neither side of the resolve, so a
        // resolve that leaves its own framebuffers bound is caught. The state is applied last
        // because it would otherwise affect the two clears above.
        leftover.drawFramebuffer = leftover.readFramebuffer = implementationOf<KavoGL::GLFramebuffer>(bystander.get())->name;
        leftover.apply(gl);
    });

    kavo_command_queue* queue = kavoGetDefaultCommandQueue(device.handle());
    kavo_command_list* list = kavoCreateCommandList(device.handle(), KAVO_COMMAND_LIST_TYPE_DIRECT, nullptr, nullptr);
    EXPECT_EQ(kavoResolveFramebuffer(list, destination.get(), source.get()), KAVO_SUCCESS);
    EXPECT_EQ(kavoCloseCommandList(list), KAVO_SUCCESS);
    EXPECT_EQ(kavoAddCommandList(queue, list), KAVO_SUCCESS);
    // Waits for the resolve to finish before the state and the texture are checked.
    EXPECT_EQ(kavoFinishQueueExecution(queue), KAVO_SUCCESS);
    kavoReleaseCommandList(list);
    kavoReleaseCommandQueue(queue);

    // Checked before the readback, so the state seen is the one the command list left.
    onGLThread(device, [&] { leftover.expectKept(); });
    EXPECT_TRUE(everyPixelIs(destinationColour, bytesOf(red)));
}

TEST(GLFramebuffer, RefusesWhatItCannotAttach)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    attachment colour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    attachment depth = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT);

    // Views that outlive their textures.
    attachment orphanColour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    // Only the texture handle is released. The view handle stays valid to pass on, which is the
    // case the creation has to refuse.
    orphanColour.texture.reset();
    attachment orphanDepth = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_D32_FLOAT);
    orphanDepth.texture.reset();

    GLint maxAttachments = 0;
    GLint maxDrawBuffers = 0;
    onGLThread(device, [&] {
        glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &maxAttachments);
        glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxDrawBuffers);
    });
    // A colour attachment needs both an attachment point and a draw buffer, so the smaller limit
    // counts.
    const size_t most = static_cast<size_t>(std::min(maxAttachments, maxDrawBuffers));
    // The null and orphan cases pass two views. With a limit of 1 they would be refused for their
    // number and prove nothing about the bad entry.
    ASSERT_GE(most, 2u);
    // Repeating one view is enough to test the count, because these framebuffers are created and
    // released but never bound.
    const std::vector<kavo_texture_view*> mostViews(most, colour.view.get());
    const std::vector<kavo_texture_view*> tooManyViews(most + 1, colour.view.get());
    // The bad entry comes second, after a good one, so checking only the first entry would not
    // find it.
    kavo_texture_view* const withNull[] = {colour.view.get(), nullptr};
    kavo_texture_view* const withOrphan[] = {colour.view.get(), orphanColour.view.get()};

    struct creation_case {
        const char* name;
        uint32_t count;
        kavo_texture_view* const* views;
        kavo_texture_view* depthStencil;
        bool made;
    };
    // A null array is refused with a count of 1 but accepted with a count of 0. The two cases at
    // the limit, one view over it and exactly on it, pin down where refusal begins.
    const creation_case cases[] = {
        {"null array with a count", 1, nullptr, nullptr, false},
        {"null entry", 2, withNull, depth.view.get(), false},
        {"colour view without its texture", 2, withOrphan, nullptr, false},
        {"depth view without its texture", 1, withNull, orphanDepth.view.get(), false},
        {"more views than draw buffers", static_cast<uint32_t>(tooManyViews.size()), tooManyViews.data(), nullptr,
         false},
        {"as many views as draw buffers", static_cast<uint32_t>(mostViews.size()), mostViews.data(), nullptr, true},
        {"depth only, null array", 0, nullptr, depth.view.get(), true},
    };
    for (const creation_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes ownership before the check, so a framebuffer that was made is released at the end
        // of the round, even one that should have been refused.
        framebuffer_handle made(
            kavoCreateFrameBuffer(device.handle(), width, height, c.count, c.views, c.depthStencil));
        EXPECT_EQ(made != nullptr, c.made);
    }
}

TEST(GLFramebuffer, IncompletenessIsReportedOnceAtTheFirstBind)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    attachment colour = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM);
    attachment depth = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT);
    struct warning_case {
        const char* name;
        std::vector<const attachment*> colours;
        const attachment* depthStencil;
        // The complete expected output, not a part of it, so a warning printed twice does not
        // match.
        const char* output;
    };
    const warning_case cases[] = {
        {"nothing attached", {}, nullptr,
         "Warning: GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT incomplete framebuffer color: 0 hasDepth: 0 "
         "hasStencil: 0\n"},
        {"colour and depth-stencil", {&colour}, &depth, ""},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.name);
        framebuffer_handle framebuffer = makeFramebuffer(device, c.colours, c.depthStencil);
        ASSERT_NE(framebuffer, nullptr);
        // The capture starts after the creation, so only text written during the binds is
        // compared.
        KavoPlatform::DebugOutputCapture output;
        onGLThread(device, [&] {
            KavoGL::GLFramebuffer* fb = implementationOf<KavoGL::GLFramebuffer>(framebuffer.get());
            // Three binds over different targets: the first must report and the other two stay
            // silent. The complete framebuffer must stay silent in all three.
            fb->bind(GL_FRAMEBUFFER);
            fb->bind(GL_READ_FRAMEBUFFER);
            fb->bind(GL_FRAMEBUFFER);
        });
        EXPECT_EQ(output.text(), c.output);
    }
}

// --- render passes --------------------------------------------------------------------------------------

TEST(GLRenderPass, BeginClearsEachAttachmentWithItsOwnValue)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // What the attachments hold before the pass begins, where a kept attachment must still hold it.
    const kavo_rgba_color fill = grey;
    // Fill values differ from the clear values in the description and from those set later, so a
    // kept, a wrongly cleared and a rightly cleared attachment can be told apart.
    const double fillDepth = 0.6;
    const int fillStencil = 0x11;

    struct clear_case {
        const char* name;
        kavo_attachment_action colour0, colour1, depth, stencil;
    };
    // Together the cases clear and keep each of the four parts at least once, with neighbours
    // treated differently, so an action applied to the wrong attachment or to both depth and
    // stencil shows.
    const clear_case cases[] = {
        {"everything cleared", KAVO_ATTACHMENT_CLEAR, KAVO_ATTACHMENT_CLEAR, KAVO_ATTACHMENT_CLEAR,
         KAVO_ATTACHMENT_CLEAR},
        {"first colour and depth kept", KAVO_ATTACHMENT_KEEP, KAVO_ATTACHMENT_CLEAR, KAVO_ATTACHMENT_KEEP,
         KAVO_ATTACHMENT_CLEAR},
        {"second colour and stencil kept", KAVO_ATTACHMENT_CLEAR, KAVO_ATTACHMENT_DISCARD, KAVO_ATTACHMENT_CLEAR,
         KAVO_ATTACHMENT_KEEP},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.name);
        attachment colours[2] = {makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM),
                                 makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM)};
        attachment depth = makeAttachment(device.handle(), KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT);
        framebuffer_handle framebuffer = makeFramebuffer(device, {&colours[0], &colours[1]}, &depth);
        ASSERT_NE(framebuffer, nullptr);

        // Only attachment 1 gets a new clear value later. Attachment 0 must therefore end red from
        // this description, and attachment 1 blue rather than green.
        const kavo_renderpass_color_attachment_description colourDescriptions[] = {
            colourAttachment(c.colour0, red), colourAttachment(c.colour1, green)};
        const kavo_renderpass_depth_stencil_attachment_description depthDescription =
            depthStencilAttachment(KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT, c.depth, c.stencil, {1.0f, 0});
        const kavo_renderpass_description description = {2, colourDescriptions, &depthDescription};
        renderpass_handle pass(kavoCreateRenderPass(device.handle(), &description));
        ASSERT_NE(pass, nullptr);
        // Clear values set after creation replace the description's.
        ASSERT_EQ(kavoSetColorClearValueFrom(pass.get(), 1, &blue), KAVO_SUCCESS);
        ASSERT_EQ(kavoSetDepthStencilClearValue(pass.get(), {0.2f, 0x80}), KAVO_SUCCESS);

        onGLThread(device, [&] {
            // The fill needs the scissor test off and all write masks open, because glClear obeys
            // them. It must come before the masks are closed below.
            implementationOf<KavoGL::GLFramebuffer>(framebuffer.get())->bind(GL_FRAMEBUFFER);
            glDisable(GL_SCISSOR_TEST);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glDepthMask(GL_TRUE);
            glStencilMask(~0u);
            glClearColor(fill.r, fill.g, fill.b, fill.a);
            glClearDepth(fillDepth);
            glClearStencil(fillStencil);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            // Write masks a previous pipeline left closed (the stencil one in part): the clears open them.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDepthMask(GL_FALSE);
            // A stencil clear through this mask would leave (0x11 & 0xF0) | (0x80 & 0x0F) = 0x10,
            // so the expected 0x80 shows that the pass opened the mask fully.
            glStencilMask(0x0F);
            // Unbinds the framebuffer, so the clears reach the textures only if beginning the pass
            // binds it again.
            device.device()->gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);

            beginRenderPass(pass.get(), framebuffer.get());
            glFinish();
        });
        const bool cleared0 = c.colour0 == KAVO_ATTACHMENT_CLEAR;
        // KAVO_ATTACHMENT_DISCARD counts as not cleared: in the last case attachment 1 is expected
        // to keep the grey fill.
        const bool cleared1 = c.colour1 == KAVO_ATTACHMENT_CLEAR;
        EXPECT_TRUE(everyPixelIs(colours[0], bytesOf(cleared0 ? red : fill))) << "attachment 0";
        EXPECT_TRUE(everyPixelIs(colours[1], bytesOf(cleared1 ? blue : fill))) << "attachment 1";
        EXPECT_TRUE(everyTexelIs(depth, c.depth == KAVO_ATTACHMENT_CLEAR ? 0.2 : fillDepth,
                                 c.stencil == KAVO_ATTACHMENT_CLEAR ? 0x80 : fillStencil));
    }
}

TEST(GLRenderPass, DepthOnlyPassClearsDepthAndStencilOfEveryDepthFormat)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    const kavo_texture_format formats[] = {KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT,
                                           KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT, KAVO_TEXTURE_FORMAT_D32_FLOAT,
                                           KAVO_TEXTURE_FORMAT_D16_UNORM};
    for (const kavo_texture_format format : formats) {
        SCOPED_TRACE(format);
        attachment depth = makeAttachment(device.handle(), format);
        framebuffer_handle framebuffer = makeFramebuffer(device, {}, &depth);
        ASSERT_NE(framebuffer, nullptr);
        // Stencil is asked to clear even for D32 and D16, which have none. The pass must accept
        // that and still clear the depth.
        const kavo_renderpass_depth_stencil_attachment_description depthDescription =
            depthStencilAttachment(format, KAVO_ATTACHMENT_CLEAR, KAVO_ATTACHMENT_CLEAR, {0.2f, 0x80});
        const kavo_renderpass_description description = {0, nullptr, &depthDescription};
        renderpass_handle pass(kavoCreateRenderPass(device.handle(), &description));
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(kavoGetRenderPassDepthStencilAttachmentFormat(pass.get()), format);

        KavoPlatform::DebugOutputCapture output;
        onGLThread(device, [&] {
            beginRenderPass(pass.get(), framebuffer.get());
            glFinish();
        });
        // Empty output shows that binding a framebuffer with no colour attachment drew no
        // incompleteness warning for this format.
        EXPECT_EQ(output.text(), "");
        EXPECT_TRUE(everyTexelIs(depth, 0.2, 0x80));
    }
}

TEST(GLRenderPass, ReportsItsFormatsAndSampling)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    auto colour = [](kavo_texture_format format, uint32_t samples, uint32_t quality) {
        kavo_renderpass_color_attachment_description d = colourAttachment(KAVO_ATTACHMENT_CLEAR, red);
        d.format = format;
        d.sample_count = samples;
        d.sample_quality = quality;
        return d;
    };
    auto depth = [](kavo_texture_format format, uint32_t samples, uint32_t quality) {
        kavo_renderpass_depth_stencil_attachment_description d =
            depthStencilAttachment(format, KAVO_ATTACHMENT_CLEAR, KAVO_ATTACHMENT_KEEP, {1.0f, 0});
        d.sample_count = samples;
        d.sample_quality = quality;
        return d;
    };
    const kavo_renderpass_color_attachment_description singleSampled[] = {
        colour(KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 1, 0), colour(KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT, 1, 0)};
    // Each attachment has its own count and quality, 2/1, 4/3 and 8/5, so the reported pair tells
    // which attachment it was taken from.
    const kavo_renderpass_color_attachment_description multiSampled[] = {
        colour(KAVO_TEXTURE_FORMAT_R16G16B16A16_FLOAT, 2, 1), colour(KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, 4, 3),
        colour(KAVO_TEXTURE_FORMAT_R32_FLOAT, 8, 5)};
    const kavo_renderpass_depth_stencil_attachment_description fourSamples =
        depth(KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT, 4, 2);
    const kavo_renderpass_depth_stencil_attachment_description oneSample = depth(KAVO_TEXTURE_FORMAT_D32_FLOAT, 1, 0);

    struct pass_case {
        const char* name;
        kavo_renderpass_description description;
        std::vector<kavo_texture_format> formats;
        kavo_texture_format depthStencilFormat;
        uint32_t sampleCount, sampleQuality;
    };
    // The first case yields 4 and 2 from the depth-stencil attachment although both colours say 1
    // and 0. With no attachments at all the pass reports 1 sample and quality 0.
    const pass_case cases[] = {
        // The last attachment decides the sampling, the depth-stencil one coming after the colours.
        {"colours and depth-stencil", {2, singleSampled, &fourSamples},
         {KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, KAVO_TEXTURE_FORMAT_R32G32B32A32_FLOAT},
         KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT, 4, 2},
        {"colours only", {3, multiSampled, nullptr},
         {KAVO_TEXTURE_FORMAT_R16G16B16A16_FLOAT, KAVO_TEXTURE_FORMAT_B8G8R8A8_UNORM, KAVO_TEXTURE_FORMAT_R32_FLOAT},
         KAVO_TEXTURE_FORMAT_UNKNOWN, 8, 5},
        {"depth only", {0, nullptr, &oneSample}, {}, KAVO_TEXTURE_FORMAT_D32_FLOAT, 1, 0},
        {"no attachments", {0, nullptr, nullptr}, {}, KAVO_TEXTURE_FORMAT_UNKNOWN, 1, 0},
    };
    // Matches no format in the cases, so an element still holding it was not written.
    constexpr kavo_texture_format untouched = static_cast<kavo_texture_format>(777);
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        renderpass_handle pass(kavoCreateRenderPass(device.handle(), &c.description));
        ASSERT_NE(pass, nullptr);
        const uint32_t n = static_cast<uint32_t>(c.formats.size());
        EXPECT_EQ(kavoGetRenderPassDepthStencilAttachmentFormat(pass.get()), c.depthStencilFormat);
        EXPECT_EQ(kavoGetRenderPassSampleCount(pass.get()), c.sampleCount);
        EXPECT_EQ(kavoGetRenderPassSampleQuality(pass.get()), c.sampleQuality);

        // One element more than the pass has colours, so a write past the last format is seen.
        std::vector<kavo_texture_format> formats(n + 1, untouched);
        EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.get(), nullptr, formats.data()), KAVO_NULL_ARGUMENT);
        uint32_t count = 99;
        // A null array asks for the number only. The incoming 99 is not taken as a capacity and is
        // replaced by n.
        EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.get(), &count, nullptr), KAVO_SUCCESS);
        EXPECT_EQ(count, n);
        // Skipped without colours, where n - 1 would wrap around to 4294967295 and not be a short
        // capacity.
        if (n > 0) {
            // The count goes in as the capacity. With three colours and room for 2 the call must
            // fail as a whole: the count stays 2 and no format is written, not even the two that
            // would fit.
            count = n - 1;
            EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.get(), &count, formats.data()),
                      KAVO_INVALID_ARGUMENT);
            EXPECT_EQ(count, n - 1);
            EXPECT_EQ(formats, std::vector<kavo_texture_format>(n + 1, untouched));
        }
        // With more room than needed the call succeeds and lowers the count to the number written:
        // 4 goes in, 3 comes out, and the fourth element stays untouched.
        count = n + 1;
        EXPECT_EQ(kavoGetRenderPassColorAttachmentFormats(pass.get(), &count, formats.data()), KAVO_SUCCESS);
        EXPECT_EQ(count, n);
        std::vector<kavo_texture_format> expected = c.formats;
        expected.push_back(untouched);
        EXPECT_EQ(formats, expected);
    }
}

TEST(GLRenderPass, RefusesWhatItCannotRead)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // The results are compared as raw pointers because null is expected, which leaves nothing to
    // release.
    EXPECT_EQ(kavoCreateRenderPass(device.handle(), nullptr), nullptr);
    const kavo_renderpass_description missingColours = {2, nullptr, nullptr};
    EXPECT_EQ(kavoCreateRenderPass(device.handle(), &missingColours), nullptr);

    // One attachment makes index 0 the only valid one and index 1 the first past the end.
    const kavo_renderpass_color_attachment_description one[] = {colourAttachment(KAVO_ATTACHMENT_CLEAR, red)};
    const kavo_renderpass_description description = {1, one, nullptr};
    renderpass_handle pass(kavoCreateRenderPass(device.handle(), &description));
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(kavoSetColorClearValue(pass.get(), 0, blue), KAVO_SUCCESS);
    EXPECT_EQ(kavoSetColorClearValue(pass.get(), 1, blue), KAVO_INDEX_OUT_OF_RANGE);
    // Each refused call has a single thing wrong, a null colour at a valid index or a valid colour
    // at index 1, so the expected code does not depend on which check runs first.
    EXPECT_EQ(kavoSetColorClearValueFrom(pass.get(), 0, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoSetColorClearValueFrom(pass.get(), 1, &blue), KAVO_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(kavoSetColorClearValueFrom(pass.get(), 0, &green), KAVO_SUCCESS);
    // Kept for a depth-stencil attachment the pass does not have.
    EXPECT_EQ(kavoSetDepthStencilClearValue(pass.get(), {0.5f, 3}), KAVO_SUCCESS);
}

} // namespace
