// Textures and their views on the real driver: every format GL stores, transfers in and out of every
// kind of level, the caller's pitches, mappings, and views that outlive their texture.
#include "device.hpp"
#include "opened_device.hpp"
#include "texture.hpp"
#include "texture_formats.hpp"
#include "texture_view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using KavoCommon::computeTextureTransferLayout;
using KavoCommon::getTextureFormatFacts;
using KavoGL::getTextureFormatInfo;
using KavoGL::GLDevice;
using KavoGL::GLTexture;
using KavoCommon::TextureTransferLayout;
using KavoGLTest::opened_device;

using bytes = std::vector<uint8_t>;

// The defaulted parameters run depth, layers, levels, samples, and the case tables pass them by
// position: describe(3, 28, 8, 8, 1, 4) is a 2D texture of four layers, describe(3, 28, 8, 4, 1,
// 1, 4) one of four levels, and describe(3, 28, 8, 8, 1, 1, 1, 4) one of four samples.
kavo_texture_description describe(kavo_texture_kind kind, kavo_texture_format format, uint32_t width, uint32_t height,
                                  uint32_t depth = 1, uint32_t layers = 1, uint16_t levels = 1, uint32_t samples = 1)
{
    // Zeroed first, so that a member not set below has a definite value: CreationByKind compares
    // whole descriptions with memcmp.
    kavo_texture_description description{};
    description.type = kind;
    description.width = width;
    description.height = height;
    description.depth = depth;
    description.layers = layers;
    description.miplevels = levels;
    description.format = format;
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    description.sample_count = samples;
    return description;
}

// Through the C interface, as an application creates it; the reference owns the returned count.
kavo::ref<kavo::texture> createTexture(const opened_device& device, const kavo_texture_description& description)
{
    // A description the device refuses comes back as an empty reference, so callers check the
    // result before they use it.
    return kavo::ref<kavo::texture>(kavo::recordOf(kavoCreateTexture(device.handle(), &description)));
}

// The raw pointer holds no count: use it while the reference it came from is alive, and not past a
// reset().
GLTexture* glTextureOf(const kavo::ref<kavo::texture>& texture) { return texture.as<GLTexture>(); }

// Repeatable test bytes, so a test can build the same data again instead of keeping it. As 37 is
// odd, any 256 consecutive values from a multiple of 256 are all different, and i >> 8 shifts each
// further block by one, so data displaced by 256 bytes does not match either. Seed 5 gives 5, 42,
// 79 and so on.
bytes pattern(size_t size, uint8_t seed)
{
    bytes values(size);
    for (size_t i = 0; i < size; ++i)
        values[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 8));
    return values;
}

// Blocks until the function has run on the context's thread, which is why callers may capture
// locals by reference. ASSERT_TRUE needs a function returning void and leaves just this helper:
// after a failure the calling test goes on, with whatever its locals held before.
template <typename F> void onGLThread(const opened_device& device, F&& function)
{
    ASSERT_TRUE(device.device()->onMainContextBlocking(std::forward<F>(function)));
}

// The binding target and the level target are separate because they differ for cubes: the texture
// is bound as a cube map, but its levels are queried through one face.
GLint internalFormatOf(const opened_device& device, GLTexture* texture, GLenum levelTarget)
{
    // Stays 0, which is no internal format a stored texture has, if the query does not run.
    GLint internalFormat = 0;
    onGLThread(device, [&] {
        glBindTexture(texture->target, texture->handle);
        glGetTexLevelParameteriv(levelTarget, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    });
    return internalFormat;
}

// A whole level as GL holds it, read by GL itself (every layer of an array level), in client memory.
bytes readByGL(const opened_device& device, GLTexture* texture, GLenum levelTarget, GLint level, GLenum format,
               GLenum type, size_t size)
{
    // The fill makes bytes GL did not write stand out in a comparison. glGetTexImage is told no
    // size, so the caller's size has to cover the whole level in the given format and type,
    // including row padding and every layer. The pointer counts as client memory just as long as
    // no pixel pack buffer is bound.
    bytes texels(size, 0xCD);
    onGLThread(device, [&] {
        glBindTexture(texture->target, texture->handle);
        glGetTexImage(levelTarget, level, format, type, texels.data());
    });
    return texels;
}

// The GL errors raised since the last call, as text ("" for none): the backend never reads them, so
// the tests check that it made only calls GL takes.
std::string glErrors(const opened_device& device)
{
    std::string errors;
    onGLThread(device, [&] {
        // glGetError hands out one recorded flag per call and clears it, hence the loop. The call
        // therefore also discards errors, which a test can use to start from a clean state.
        for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
            errors += std::to_string(error) + " ";
    });
    return errors;
}

// The bytes of each texel that hold data: the X byte of BGRX texels and the unused bits of D32F S8X24
// texels are no data and read back as whatever the storage gives.
bytes dataMask(kavo_texture_format format, size_t size)
{
    // Starts with every bit compared and then drops the bytes without data. Positions are counted
    // from the start of the buffer, not of a row, which holds as long as the row pitch is a
    // multiple of the texel size: 5 texels of 4 or 8 bytes give rows of 20 or 40 bytes.
    bytes mask(size, 0xFF);
    for (size_t i = 0; i < size; ++i) {
        if ((format == 88 || format == 92 || format == 93) && i % 4 == 3)
            mask[i] = 0;
        // Texels of 8 bytes: a 4-byte depth, the stencil in byte 4, and bytes 5 to 7 unused.
        if (format == 20 && i % 8 >= 5)
            mask[i] = 0;
    }
    return mask;
}

// A byte pattern that is data of the format: depth values within [0, 1] for float depth formats, which
// GL clamps, and no NaNs in float formats, whose payloads GL may quiet.
bytes formatPattern(kavo_texture_format format, size_t size, uint8_t seed)
{
    bytes values = pattern(size, seed);
    const KavoGL::TextureFormatInfo& info = getTextureFormatInfo(format);
    // Chosen by number before the pixel type is looked at, so depth values are replaced outright.
    // Clearing exponent bits, as the branches below do, would still let values above 1 through.
    if (format == 40 || format == 20) {
        const size_t stride = format == 20 ? 8 : 4;
        // For format 20 the step is 8 but 4 bytes are written, so the stencil byte and the unused
        // bytes keep the pattern.
        for (size_t i = 0; i + 4 <= size; i += stride) {
            // Texel 0 gets 0.0, texel 1 gets 1/96, and texel 96 would get exactly 1.0 before the
            // count wraps to 0.
            const float depth = static_cast<float>((i / stride) % 97) / 96.0f;
            std::memcpy(&values[i], &depth, 4);
        }
    } else if (info.pixelType == GL_FLOAT) {
        // Byte 3 of a little-endian float holds the sign and the upper seven exponent bits. With
        // the mask the exponent is at most 0x7F (127), far from the 255 of NaN and infinity, and
        // the sign is clear.
        for (size_t i = 3; i < size; i += 4)
            values[i] &= 0x3F; // exponent below the NaN range
    } else if (info.pixelType == GL_HALF_FLOAT) {
        // The high byte of a half float is the sign, five exponent bits and two mantissa bits.
        // 0x3B clears the sign and the highest and lowest exponent bits, so the exponent is at
        // most 14, where NaN and infinity need 31.
        for (size_t i = 1; i < size; i += 2)
            values[i] &= 0x3B;
    } else if (format == 26) {
        // 11- and 10-bit floats: clear the top exponent bit of each component.
        for (size_t i = 0; i + 4 <= size; i += 4) {
            uint32_t texel = 0;
            std::memcpy(&texel, &values[i], 4);
            // Red ends at bit 10, green at bit 21 and blue at bit 31, and none of them has a sign
            // bit, so these are the exponents' top bits. Cleared, the exponent is at most 15
            // instead of the 31 that marks NaN and infinity.
            texel &= ~((1u << 10) | (1u << 21) | (1u << 31));
            std::memcpy(&values[i], &texel, 4);
        }
    }
    return values;
}

// Compares under the mask, which has to be at least as long as the other two; its size is not
// checked.
void expectMaskedEqual(const bytes& actual, const bytes& expected, const bytes& mask)
{
    // Fatal, because the loop indexes both buffers by the size of the first. It ends this helper,
    // not the calling test.
    ASSERT_EQ(actual.size(), expected.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < actual.size(); ++i) {
        // The count goes up for mismatches alone, since && skips the increment when the bytes
        // agree. The first four are printed and the rest counted, so a level that is wrong
        // throughout does not flood the log.
        if ((actual[i] & mask[i]) != (expected[i] & mask[i]) && mismatches++ < 4)
            ADD_FAILURE() << "byte " << i << ": " << int(actual[i]) << " instead of " << int(expected[i]);
    }
    EXPECT_EQ(mismatches, 0u);
}

// Sends each format through two checks: GL's own reading shows that the upload arrived, and the
// read through the C interface is compared with the same bytes. The first one is needed because an
// upload and a read that were wrong in the same way would cancel out in a plain round trip.
TEST(GLTexture, EveryStoredFormatKeepsItsBytes)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // Drops errors raised while the device was opened, so that those found later belong to a
    // format in the loop.
    glErrors(device);
    // Runs well past the highest stored number, 93, so the lookups also have to answer for numbers
    // outside the table.
    for (kavo_texture_format format = 0; format < 300; ++format) {
        SCOPED_TRACE("format " + std::to_string(format));
        const KavoGL::TextureFormatInfo& info = getTextureFormatInfo(format);
        const KavoCommon::TextureFormatFacts& facts = getTextureFormatFacts(format);
        // Written out by hand rather than taken from the table, so a format that appears in or
        // drops out of the table fails here. The gaps are 0, 19, 21 and 22, 66 to 69, 79 to 84,
        // 89, and everything from 94. Change this list together with the table.
        const bool stored = (format >= 1 && format <= 18) || format == 20 || (format >= 23 && format <= 65) ||
                            (format >= 70 && format <= 78) || (format >= 85 && format <= 88) ||
                            (format >= 90 && format <= 93);
        EXPECT_EQ(info.internalFormat != 0, stored);
        // There is nothing to create without an internal format; CreationByKind covers how such
        // formats are refused.
        if (!info.internalFormat)
            continue;
        // Odd sizes: rows padded to 4 bytes, partial blocks.
        const kavo_texture_description description = describe(KAVO_TEXTURE_KIND_2D, format, 5, 3);
        kavo::ref<kavo::texture> texture = createTexture(device, description);
        ASSERT_TRUE(texture);
        EXPECT_EQ(internalFormatOf(device, glTextureOf(texture), GL_TEXTURE_2D), static_cast<GLint>(info.internalFormat));

        // At one byte per texel, a row holds 5 bytes of data in a pitch of 8.
        const TextureTransferLayout layout = computeTextureTransferLayout(description, 0);
        const bytes data = formatPattern(format, static_cast<size_t>(layout.size), static_cast<uint8_t>(format));
        // Compressed formats are left out of this branch because their uploads go on below whether
        // or not the table gives them a pixel format. Format 46 is one that lands here: the
        // texture exists, but both directions have to fail.
        if (!facts.compressed && !info.pixelFormat) {
            // Storage without a transfer format: nothing moves.
            bytes read(data.size());
            EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, layout.rowPitch, layout.slicePitch, data.data()),
                      KAVO_FAILED);
            EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, layout.rowPitch, layout.slicePitch, read.data()),
                      KAVO_FAILED);
            continue;
        }
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, layout.rowPitch, layout.slicePitch, data.data()),
                  KAVO_SUCCESS);
        // Errors are collected after each transfer, so a failure names the format and the
        // direction that caused it.
        EXPECT_EQ(glErrors(device), "") << "the upload";
        if (facts.compressed)
            continue; // decoded by GL in CompressedUploadsFillEveryBlock
        // Only the texels of each row: the padding to 4 bytes is no data.
        const size_t rowBytes = static_cast<size_t>(layout.logicalWidth * facts.bytesPerPixel);
        bytes mask = dataMask(format, data.size());
        // Rows start at multiples of the pitch, so the remainder is the offset within a row. With
        // a pitch of 8 and 5 bytes of data, bytes 5, 6 and 7 of each row are masked out.
        for (size_t i = 0; i < mask.size(); ++i) {
            if (i % static_cast<size_t>(layout.rowPitch) >= rowBytes)
                mask[i] = 0;
        }
        // GL's own reading of the level, past the texture's pixel buffer: the texels arrived, laid out
        // as the caller's bytes (room to spare for a transfer that would write more).
        bytes direct = readByGL(device, glTextureOf(texture), GL_TEXTURE_2D, 0, info.pixelFormat, info.pixelType,
                                data.size() * 4);
        // Cuts off the spare room, since expectMaskedEqual wants equal sizes.
        direct.resize(data.size());
        expectMaskedEqual(direct, data, mask);
        // A fill other than the expected data, so a read that reports success without writing is
        // caught.
        bytes read(data.size(), 0xCD);
        ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, 0, layout.rowPitch, layout.slicePitch, read.data()),
                  KAVO_SUCCESS);
        expectMaskedEqual(read, data, mask);
        EXPECT_EQ(glErrors(device), "") << "the read";
    }
}

// Bytes moving unchanged do not yet say that GL reads each component where the format puts it: packed
// and BGR-ordered formats, read back by GL as numbers.
TEST(GLTexture, ComponentsLieWhereTheFormatPutsThem)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // One texel and the four numbers GL should make of it. The texel is uploaded from the address
    // of the uint32_t, so on a little-endian host two-byte formats take its low half.
    struct component_case {
        kavo_texture_format format;
        uint32_t texel; // little-endian, the format's own bytes
        float rgba[4];
    };
    // 11-bit floats: 1.0 is exponent 15 (0x3C0), 2.0 exponent 16 (0x400); the 10-bit 0.5 is 14 << 5.
    const uint32_t r11g11b10 = 0x3C0u | (0x400u << 11) | ((14u << 5) << 22);
    // The expected values follow from each component's range: alpha 2 in two bits is 2/3, and byte
    // 0x80 is 128/255. In the signed case the bytes 7F, FF, 81, 00 are 127, -1, -127 and 0, which
    // divided by 127 give 1, -1/127, -1 and 0.
    const component_case cases[] = {
        {24, 0x3FFu | (2u << 30), {1.0f, 0.0f, 0.0f, 2.0f / 3.0f}},   // R10G10B10A2: red lowest
        {26, r11g11b10, {1.0f, 2.0f, 0.5f, 1.0f}},                    // R11G11B10 float
        {85, 0xF800u, {1.0f, 0.0f, 0.0f, 1.0f}},                      // B5G6R5: blue lowest
        {85, 0x001Fu, {0.0f, 0.0f, 1.0f, 1.0f}},
        {86, 0x8000u | 0x7C00u, {1.0f, 0.0f, 0.0f, 1.0f}},            // B5G5R5A1: alpha highest
        {86, 0x001Fu, {0.0f, 0.0f, 1.0f, 0.0f}},
        {87, 0x80FF0000u, {1.0f, 0.0f, 0.0f, 128.0f / 255.0f}},       // bytes B, G, R, A
        {88, 0x07FF0000u, {1.0f, 0.0f, 0.0f, 1.0f}},                  // X is no alpha
        {91, 0xFF000000u, {0.0f, 0.0f, 0.0f, 1.0f}},
        {31, 0x0081FF7Fu, {1.0f, -1.0f / 127.0f, -1.0f, 0.0f}},       // signed bytes
    };
    for (const component_case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", texel " + std::to_string(c.texel));
        kavo::ref<kavo::texture> texture = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, c.format, 1, 1));
        ASSERT_TRUE(texture);
        // One row of one slice, so a pitch of 4 serves the two-byte formats as well as the
        // four-byte ones.
        ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 4, 4, &c.texel), KAVO_SUCCESS);
        // No expected component is near -9, so one that GL leaves unwritten fails.
        float rgba[4] = {-9.0f, -9.0f, -9.0f, -9.0f};
        onGLThread(device, [&] {
            glBindTexture(GL_TEXTURE_2D, glTextureOf(texture)->handle);
            // Asking for GL_RGBA as floats makes GL unpack and normalise the components, where the
            // format's own layout would merely copy bytes. Components a format lacks come back as
            // 0 for colour and 1 for alpha, which is why format 88 expects alpha 1 although its
            // fourth byte is 0x07.
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, rgba);
        });
        // The tolerance is below one step of an 8-bit component (1/255 is about 0.0039), so a
        // value off by one step there is noticed.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(rgba[i], c.rgba[i], 1e-3f) << "component " << i;
    }
    // The unsigned integer variant, as integers.
    kavo::ref<kavo::texture> texture = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, 25, 1, 1));
    ASSERT_TRUE(texture);
    // Four different values, so that two exchanged components cannot pass; 3 is the most the two
    // alpha bits hold.
    const uint32_t texel = 5u | (6u << 10) | (7u << 20) | (3u << 30);
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 4, 4, &texel), KAVO_SUCCESS);
    GLuint rgba[4] = {};
    onGLThread(device, [&] {
        glBindTexture(GL_TEXTURE_2D, glTextureOf(texture)->handle);
        // Integer textures have to be read with an integer format: GL refuses GL_RGBA here with an
        // error and writes nothing.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, rgba);
    });
    EXPECT_EQ(rgba[0], 5u);
    EXPECT_EQ(rgba[1], 6u);
    EXPECT_EQ(rgba[2], 7u);
    EXPECT_EQ(rgba[3], 3u);
    EXPECT_EQ(glErrors(device), "");
}

// Creates one texture per row of the table and checks the target it got, that its storage is
// immutable, and that its description comes back byte for byte. Rows with target 0 have to be
// refused.
TEST(GLTexture, CreationByKind)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // The binding is the glGetIntegerv name that tells which texture is bound to the target.
    struct kind_case {
        const char* name;
        kavo_texture_description description;
        GLenum target; // 0: no texture
        GLenum binding;
    };
    // Kinds are given as numbers: 1 is a buffer, 2 is 1D, 3 is 2D, 4 a cube and 5 is 3D. An 8x8
    // texture has four levels (8, 4, 2, 1), so 4 is accepted and 5 refused. Several layers or
    // samples select another target for the same kind, while 0 layers count as a plain texture.
    const kind_case cases[] = {
        {"1D", describe(2, 28, 8, 1, 1, 1, 4), GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D},
        {"1D array", describe(2, 28, 8, 1, 1, 3), GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY},
        {"2D", describe(3, 28, 8, 4, 1, 1, 4), GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
        {"2D of 0 layers", describe(3, 28, 8, 4, 1, 0), GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
        {"2D array", describe(3, 28, 8, 8, 1, 4), GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY},
        {"2D multisample", describe(3, 28, 8, 8, 1, 1, 1, 4), GL_TEXTURE_2D_MULTISAMPLE,
         GL_TEXTURE_BINDING_2D_MULTISAMPLE},
        {"cube", describe(4, 28, 8, 8, 1, 1, 2), GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP},
        {"3D", describe(5, 28, 8, 8, 8, 1, 4), GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D},
        {"BC1 2D array", describe(3, 71, 8, 8, 1, 2), GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY},
        {"buffer", describe(1, 28, 64, 1), GL_TEXTURE_BUFFER, GL_TEXTURE_BINDING_BUFFER},
        {"unknown kind", describe(0, 28, 8, 8), 0, 0},
        {"kind past 3D", describe(6, 28, 8, 8), 0, 0},
        {"unknown format", describe(3, 0, 8, 8), 0, 0},
        {"format the table lacks", describe(3, 89, 8, 8), 0, 0},
        {"BC4", describe(3, 80, 8, 8), 0, 0},
        {"compressed value past the DXGI range", describe(3, 200, 8, 8), 0, 0},
        {"typeless without storage", describe(3, 19, 8, 8), 0, 0},
        {"zero width", describe(3, 28, 0, 8), 0, 0},
        {"zero levels", describe(3, 28, 8, 8, 1, 1, 0), 0, 0},
        {"more levels than 8x8 has", describe(3, 28, 8, 8, 1, 1, 5), 0, 0},
        {"cube that is not square", describe(4, 28, 8, 4), 0, 0},
        {"width beyond GL sizes", describe(3, 28, 0x80000000u, 1), 0, 0},
        {"3D of zero depth", describe(5, 28, 8, 8, 0), 0, 0},
        {"BC1 in 1D, which GL does not store", describe(2, 71, 8, 1), 0, 0},
        {"BC1 in 3D, which GL does not store", describe(5, 71, 8, 8, 4), 0, 0},
    };
    EXPECT_EQ(kavoCreateTexture(device.handle(), nullptr), nullptr);
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        kavo::ref<kavo::texture> texture = createTexture(device, c.description);
        // Refused descriptions end here, as there is no object to look into.
        if (!c.target) {
            EXPECT_FALSE(texture);
            continue;
        }
        ASSERT_TRUE(texture);
        GLTexture* glTexture = glTextureOf(texture);
        EXPECT_EQ(glTexture->target, c.target);
        GLint bound = 0;
        GLint immutable = GL_FALSE;
        onGLThread(device, [&] {
            // Binding the name to another target than the one it was made for would fail.
            glBindTexture(c.target, glTexture->handle);
            glGetIntegerv(c.binding, &bound);
            // Buffer textures have no texture parameters, and asking for one is a GL error, so the
            // flag keeps its initial GL_FALSE for them.
            if (c.target != GL_TEXTURE_BUFFER)
                glGetTexParameteriv(c.target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
        });
        EXPECT_EQ(bound, static_cast<GLint>(glTexture->handle));
        // GL reports GL_TRUE for storage allocated by the glTexStorage functions, not for
        // glTexImage levels.
        EXPECT_EQ(immutable, c.target == GL_TEXTURE_BUFFER ? GL_FALSE : GL_TRUE);

        kavo_texture_description copy{};
        EXPECT_EQ(kavoGetTextureDescription(texture.handle(), &copy), KAVO_SUCCESS);
        // The caller's values have to come back as given, not tidied up: the texture made with 0
        // layers still reports 0, not 1.
        EXPECT_EQ(std::memcmp(&copy, &c.description, sizeof copy), 0);
        EXPECT_EQ(kavoGetTextureDescription(texture.handle(), nullptr), KAVO_NULL_ARGUMENT);
    }
}

// A 4x4 RGBA8 texture and a level for it whose rows differ: byte b of row r is r * 16 + b + 1.
struct rgba_level {
    // A constructor cannot hold fatal assertions, so a device that failed to open leaves the
    // texture empty, and tests assert on the texture before anything else.
    rgba_level()
    {
        if (device.handle())
            texture = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4));
        for (size_t i = 0; i < level.size(); ++i)
            level[i] = static_cast<uint8_t>(i + 1);
    }

    // Reads at the tight pitch of 4 texels of 4 bytes. The check is not fatal because the function
    // returns a value; after a failed read the caller compares against the 0xCD fill and fails
    // too.
    bytes readWhole()
    {
        bytes read(64, 0xCD);
        EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 64, read.data()), KAVO_SUCCESS);
        return read;
    }

    // Declared before the texture, so it is destroyed after it: members go in reverse order, and
    // the texture is released while the device still exists.
    opened_device device;
    kavo::ref<kavo::texture> texture;
    bytes level = bytes(64);
};

// Reads one known level at several pitches and compares all of the memory around it, not just the
// rows.
TEST(GLTexture, ReadsLayRowsInLevelOrderAtTheCallersPitch)
{
    rgba_level fixture;
    ASSERT_TRUE(fixture.texture);
    kavo::ref<kavo::texture>& texture = fixture.texture;
    const bytes& level = fixture.level;
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, level.data()), KAVO_SUCCESS);
    struct read_case {
        int32_t pitch;
        int32_t slicePitch;
        kavo_error_code code;
    };
    // A 2D level has a single slice, so its slice pitch does not matter: 0, -5 and one too small
    // for the rows are all accepted. The row pitch has to be positive, but may be below the 16
    // bytes of a row.
    const read_case cases[] = {
        {16, 64, KAVO_SUCCESS},           {16, 0, KAVO_SUCCESS},           {32, 128, KAVO_SUCCESS},
        {32, 64, KAVO_SUCCESS},           {12, 48, KAVO_SUCCESS},          {20, -5, KAVO_SUCCESS},
        {0, 64, KAVO_INVALID_ARGUMENT},   {-16, 64, KAVO_INVALID_ARGUMENT}, {-1, -64, KAVO_INVALID_ARGUMENT},
    };
    // Bytes in front of and behind the destination, to catch a write on either side. The middle is
    // sized for four rows at 32, the widest pitch in the table.
    const size_t guard = 16;
    for (const read_case& c : cases) {
        SCOPED_TRACE("pitch " + std::to_string(c.pitch) + ", slice pitch " + std::to_string(c.slicePitch));
        bytes memory(guard + 4 * 32 + guard, 0xEE);
        // Starting from the same fill means that gaps between rows, both guards and the memory of
        // a refused read are all expected unchanged.
        bytes expected = memory;
        if (c.code == KAVO_SUCCESS) {
            // A narrow pitch cuts each row instead of letting it run into the next: at 12, the
            // first 12 of its 16 bytes arrive. At 20 all 16 arrive and 4 bytes per row stay
            // untouched.
            const size_t rowBytes = std::min<size_t>(static_cast<size_t>(c.pitch), 16);
            for (size_t row = 0; row < 4; ++row)
                std::memcpy(&expected[guard + row * static_cast<size_t>(c.pitch)], &level[row * 16], rowBytes);
        }
        EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, c.pitch, c.slicePitch, memory.data() + guard), c.code);
        EXPECT_EQ(memory, expected);
        // A read may not leave the texture mapped, whether it succeeded or was refused.
        EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_INVALID_STATE);
    }
    EXPECT_EQ(glErrors(fixture.device), "");
}

TEST(GLTexture, TransfersOnADriverWithoutImmutableBufferStorage)
{
    // The pixel buffer falls back to glBufferData as buffers do; a pixel buffer the driver does not
    // allocate fails the transfer and writes nothing, and the next transfer tries again.
    KavoPlatform::TestSwitches switches;
    // The same switches are put in force twice: while the device opens, and again around the one
    // transfer that is meant to fail.
    switches.hiddenEntryPoints = {"glBufferStorage"};
    switches.failingBufferAllocations = 1;
    kavo::ref<kavo::device> device;
    {
        // opened_device takes no switches, so the device is opened by hand within the scope.
        KavoPlatform::ScopedTestSwitches scoped(switches);
        device = GLDevice::open();
    }
    ASSERT_TRUE(device);
    const kavo_texture_description description = describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4);
    // createTexture wants an opened_device, so the handle is adopted here directly.
    auto texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    ASSERT_TRUE(texture);
    const bytes level = pattern(64, 5);
    {
        // In force again just for this upload, after the texture exists, so that the single
        // failing allocation falls to the transfer's pixel buffer. The counter reaching 0 shows
        // that an allocation did use it up.
        KavoPlatform::ScopedTestSwitches scoped(switches);
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, level.data()), KAVO_FAILED);
        EXPECT_EQ(KavoPlatform::testSwitches().failingBufferAllocations, 0);
    }
    // The same call now succeeds, so the failed transfer left no state behind that blocks the next
    // one.
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, level.data()), KAVO_SUCCESS);
    bytes read(64, 0xCD);
    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 64, read.data()), KAVO_SUCCESS);
    EXPECT_EQ(read, level);
}

// Each case uploads over a known level and compares the whole level afterwards, so it shows both
// the rows that arrived and that a refused upload changed nothing.
TEST(GLTexture, UploadsTakeRowsInLevelOrderAtTheCallersPitch)
{
    rgba_level fixture;
    ASSERT_TRUE(fixture.texture);
    kavo::ref<kavo::texture>& texture = fixture.texture;
    const bytes& level = fixture.level;
    const uint32_t region = 0; // the region's contents are not read
    struct upload_case {
        const char* name;
        int32_t pitch;
        int32_t slicePitch;
        bool withRegion;
        kavo_error_code code;
    };
    // Negative pitches are valid here, unlike on reads, and mean that the data pointer stands at
    // the last row in memory. The slice pitch is not used for one slice, so 0 and 64 go with any
    // row pitch.
    const upload_case cases[] = {
        {"tight", 16, 64, false, KAVO_SUCCESS},
        {"tight with a region", 16, 64, true, KAVO_SUCCESS},
        {"tight, slice pitch 0", 16, 0, false, KAVO_SUCCESS},
        {"wide rows, tight slice pitch", 32, 64, false, KAVO_SUCCESS},
        {"wide rows", 32, 128, false, KAVO_SUCCESS},
        {"bottom-up rows", -16, 64, false, KAVO_SUCCESS},
        {"bottom-up wide rows", -24, 0, false, KAVO_SUCCESS},
        {"zero pitch", 0, 64, false, KAVO_INVALID_ARGUMENT},
    };
    uint8_t seed = 0;
    for (const upload_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the known level back, so that data from the case before cannot stand in for this
        // one.
        ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, level.data()), KAVO_SUCCESS);
        // Source rows at the pitch from the data pointer: backwards from the last row for negative ones.
        const int32_t step = c.pitch < 0 ? -c.pitch : c.pitch;
        // A new seed for each case, and room for four rows at the widest pitch.
        const bytes source = pattern(4 * 32, ++seed);
        // At pitch -24 the pointer is 72 bytes in, and rows 0 to 3 are read from offsets 72, 48,
        // 24 and 0, so the upload stays within the source.
        const uint8_t* data = c.pitch < 0 ? source.data() + 3 * step : source.data();
        bytes expected = level;
        if (c.code == KAVO_SUCCESS) {
            for (int32_t row = 0; row < 4; ++row)
                std::memcpy(&expected[static_cast<size_t>(row) * 16], data + row * c.pitch, 16);
        }
        EXPECT_EQ(kavoUploadTextureSubData(texture.handle(), 0, 0, c.pitch, c.slicePitch, nullptr,
                                           c.withRegion ? &region : nullptr, data),
                  c.code);
        EXPECT_EQ(fixture.readWhole(), expected);
    }
    EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(glErrors(fixture.device), "");
}

// Follows the mapping through its states: refused requests, a read mapping, a write mapping that
// other transfers run into, and a mapping for both. A texture has one mapping at a time, and
// unmapping is what carries written bytes to the level.
TEST(GLTexture, MappingsAndTheTransfersThatMeetThem)
{
    rgba_level fixture;
    ASSERT_TRUE(fixture.texture);
    kavo::ref<kavo::texture>& texture = fixture.texture;
    const bytes& level = fixture.level;
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, level.data()), KAVO_SUCCESS);

    // No flags at all is refused, and so is any value with a bit that is not an access: 5 and 7
    // both contain 4, which is refused by itself.
    for (kavo_mapping_flags flags : {0u, 4u, 5u, 7u, 16u}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(kavoMapTextureLevel(texture.handle(), 0, 0, flags, nullptr), nullptr);
    }
    EXPECT_EQ(kavoMapTextureLevel(texture.handle(), 1, 0, KAVO_MAP_READ_BIT, nullptr), nullptr); // one level only

    // A read mapping holds the level; a second map hands out the same mapping whatever it asks for.
    auto* mapped = static_cast<uint8_t*>(kavoMapTextureLevel(texture.handle(), 0, 0, KAVO_MAP_READ_BIT, nullptr));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(bytes(mapped, mapped + 64), level);
    // Level 3 and layer 7 do not exist here, yet the call succeeds, because an existing mapping is
    // returned before the arguments matter. Mappings are not counted either: the first unmap below
    // ends it and the second finds nothing.
    EXPECT_EQ(kavoMapTextureLevel(texture.handle(), 3, 7, KAVO_MAP_WRITE_BIT, nullptr), mapped);
    EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_SUCCESS);
    EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_INVALID_STATE);

    // A null buffer maps nothing.
    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 64, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_INVALID_STATE);

    // While the application writes through its mapping, reads and uploads leave the mapping alone.
    const bytes written = pattern(64, 9);
    mapped = static_cast<uint8_t*>(kavoMapTextureLevel(texture.handle(), 0, 0, KAVO_MAP_WRITE_BIT, nullptr));
    ASSERT_NE(mapped, nullptr);
    // Half of the level is written before the other transfers are tried and half after, so the
    // test notices if one of them replaces the mapped bytes or ends the mapping.
    std::memcpy(mapped, written.data(), 32);
    bytes read(64, 0xCD);
    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 64, read.data()), KAVO_INVALID_STATE);
    // The refused read has to leave the caller's memory as it was.
    EXPECT_EQ(read, bytes(64, 0xCD));
    EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, level.data()), KAVO_INVALID_STATE);
    std::memcpy(mapped + 32, written.data() + 32, 32);
    EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_SUCCESS);
    // The level holds both halves, so neither the refused upload nor the refused read reached the
    // texture.
    EXPECT_EQ(fixture.readWhole(), written);

    // Read and write: the level comes in and goes back out changed.
    mapped = static_cast<uint8_t*>(
        kavoMapTextureLevel(texture.handle(), 0, 0, KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT, nullptr));
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(bytes(mapped, mapped + 64), written);
    // The pattern has 9 + 5 * 37 = 194 (0xC2) at this place, so 0x42 is a real change. Comparing
    // the whole level below shows that the other 63 bytes survived the round trip.
    mapped[5] = 0x42;
    EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_SUCCESS);
    bytes changed = written;
    changed[5] = 0x42;
    EXPECT_EQ(fixture.readWhole(), changed);

    // Refused even without a region, whereas kavoUploadTextureSubData accepts that.
    EXPECT_EQ(kavoReadTextureSubData(texture.handle(), 0, 0, 16, 64, nullptr, nullptr, read.data()),
              KAVO_NOT_IMPLEMENTED);
    EXPECT_EQ(glErrors(fixture.device), "");
}

// Fills a complete mip chain per format with tight rows and reads it back, so rows whose length is
// no multiple of 4 are repacked in both directions.
TEST(GLTexture, MipLevelsOfOddSizes)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    struct mip_case {
        const char* name;
        kavo_texture_format format;
        uint32_t width;
        uint32_t height;
        uint16_t levels;
    };
    // Each size halves and rounds down, but not below 1: 8x6 goes to 4x3, 2x1 and 1x1, and 3x5 to
    // 1x2 and 1x1. The level counts are those of the full chains.
    const mip_case cases[] = {
        {"RGBA8 8x6", 28, 8, 6, 4},
        {"R8 5x3", 61, 5, 3, 3},
        {"RG8 7x7", 49, 7, 7, 3},
        {"RGB32F 3x5", 6, 3, 5, 3},
    };
    for (const mip_case& c : cases) {
        SCOPED_TRACE(c.name);
        const kavo_texture_description description =
            describe(KAVO_TEXTURE_KIND_2D, c.format, c.width, c.height, 1, 1, c.levels);
        kavo::ref<kavo::texture> texture = createTexture(device, description);
        ASSERT_TRUE(texture);
        const int32_t bytesPerPixel = getTextureFormatFacts(c.format).bytesPerPixel;
        std::vector<bytes> levels;
        // All levels are written before any is read, so an upload that lands in the wrong level
        // spoils one that is checked later.
        for (uint32_t level = 0; level < c.levels; ++level) {
            // Tight rows: the caller's pitch is the texels' bytes, not the padded row pitch.
            const TextureTransferLayout layout = computeTextureTransferLayout(description, level);
            // For R8 at 5x3 this is 5 where the padded row would be 8, and for RG8 at 7x7 it is 14
            // instead of 16.
            const int32_t pitch = layout.logicalWidth * bytesPerPixel;
            // formatPattern rather than pattern, because one of the cases is a float format. The
            // seeds 0, 50, 100 and 150 keep the levels apart.
            levels.push_back(formatPattern(c.format, static_cast<size_t>(pitch * layout.logicalHeight),
                                           static_cast<uint8_t>(level * 50)));
            EXPECT_EQ(kavoUploadTextureData(texture.handle(), level, 0, pitch, pitch * layout.logicalHeight,
                                            levels.back().data()),
                      KAVO_SUCCESS);
        }
        for (uint32_t level = 0; level < c.levels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const TextureTransferLayout layout = computeTextureTransferLayout(description, level);
            const int32_t pitch = layout.logicalWidth * bytesPerPixel;
            // The 8 extra bytes catch a read that writes padded rows into a tight buffer.
            bytes read(levels[level].size() + 8, 0xEE);
            EXPECT_EQ(kavoReadTextureData(texture.handle(), level, 0, pitch, 0, read.data()), KAVO_SUCCESS);
            EXPECT_EQ(bytes(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(levels[level].size())),
                      levels[level]);
            EXPECT_EQ(bytes(read.end() - 8, read.end()), bytes(8, 0xEE));
        }
        bytes scratch(64);
        // Levels count from 0, so the level count itself is the first index that does not exist.
        EXPECT_EQ(kavoReadTextureData(texture.handle(), c.levels, 0, 16, 0, scratch.data()), KAVO_FAILED);
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), c.levels, 0, 16, 0, scratch.data()), KAVO_FAILED);
    }
    EXPECT_EQ(glErrors(device), "");
}

// Moves a volume as several slices in one transfer, where the slice pitch matters, unlike for 2D
// levels.
TEST(GLTexture, ThreeDimensionalLevelsMoveEverySlice)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // Depth 3, one layer and two levels.
    const kavo_texture_description description = describe(KAVO_TEXTURE_KIND_3D, 28, 4, 4, 3, 1, 2);
    kavo::ref<kavo::texture> texture = createTexture(device, description);
    ASSERT_TRUE(texture);

    // Level 0 is 4x4x3: slices sent with padded rows and slices, read back tight and padded.
    bytes source(3 * 100, 0);
    bytes level0(3 * 64);
    for (size_t slice = 0; slice < 3; ++slice) {
        for (size_t row = 0; row < 4; ++row) {
            for (size_t i = 0; i < 16; ++i) {
                // The slices hold 1 to 64, 71 to 134 and 141 to 204. Every byte of the level is
                // therefore unique, fits uint8_t, and differs from the zero padding.
                const auto value = static_cast<uint8_t>(slice * 70 + row * 16 + i + 1);
                source[slice * 100 + row * 20 + i] = value;
                level0[slice * 64 + row * 16 + i] = value;
            }
        }
    }
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 20, 100, source.data()), KAVO_SUCCESS);
    // Four bytes beyond the three tight slices guard against a read that goes on too far.
    bytes tight(3 * 64 + 4, 0xEE);
    ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 64, tight.data()), KAVO_SUCCESS);
    EXPECT_EQ(bytes(tight.begin(), tight.begin() + 3 * 64), level0);
    EXPECT_EQ(bytes(tight.end() - 4, tight.end()), bytes(4, 0xEE));
    bytes padded(3 * 100, 0xEE);
    ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 20, 100, padded.data()), KAVO_SUCCESS);
    for (size_t slice = 0; slice < 3; ++slice) {
        for (size_t row = 0; row < 4; ++row) {
            // The last 4 bytes of each row are padding and keep the fill: the source has zeros
            // there, so copying the padding along would show.
            for (size_t i = 0; i < 20; ++i)
                EXPECT_EQ(padded[slice * 100 + row * 20 + i], i < 16 ? source[slice * 100 + row * 20 + i] : 0xEE);
        }
    }
    // GL itself sees the third slice.
    EXPECT_EQ(readByGL(device, glTextureOf(texture), GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, 3 * 64), level0);

    // Level 1 is 2x2x1.
    const bytes level1 = pattern(16, 3);
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 1, 0, 8, 16, level1.data()), KAVO_SUCCESS);
    bytes read(16);
    // A slice pitch of 0 is accepted because this level has a single slice; level 0 refuses it
    // below.
    ASSERT_EQ(kavoReadTextureData(texture.handle(), 1, 0, 8, 0, read.data()), KAVO_SUCCESS);
    EXPECT_EQ(read, level1);

    // Slices lie forward from the buffer on reads; uploads need a slice pitch that moves.
    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 0, tight.data()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, -64, tight.data()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 0, tight.data()), KAVO_INVALID_ARGUMENT);
    EXPECT_EQ(glErrors(device), "");
}

// Each transfer moves one face or one layer, named by the third argument. All of them are written
// before the first is read, so a transfer that ignores the index overwrites data checked later.
TEST(GLTexture, CubeFacesAndArrayLayersAreTransferredOneByOne)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);

    kavo::ref<kavo::texture> cube = createTexture(device, describe(KAVO_TEXTURE_KIND_CUBE, 28, 4, 4));
    ASSERT_TRUE(cube);
    for (uint32_t face = 0; face < 6; ++face) {
        const bytes data = pattern(64, static_cast<uint8_t>(face * 40));
        EXPECT_EQ(kavoUploadTextureData(cube.handle(), 0, face, 16, 64, data.data()), KAVO_SUCCESS);
    }
    for (uint32_t face = 0; face < 6; ++face) {
        SCOPED_TRACE("face " + std::to_string(face));
        // GL numbers the six face targets consecutively from positive X, so face 0 to 5 can simply
        // be added.
        const GLenum faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
        EXPECT_EQ(internalFormatOf(device, glTextureOf(cube), faceTarget), GL_RGBA8);
        const bytes data = pattern(64, static_cast<uint8_t>(face * 40));
        EXPECT_EQ(readByGL(device, glTextureOf(cube), faceTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, 64), data);
        bytes read(64);
        EXPECT_EQ(kavoReadTextureData(cube.handle(), 0, face, 16, 64, read.data()), KAVO_SUCCESS);
        EXPECT_EQ(read, data);
    }
    bytes scratch(64);
    // Faces count from 0 to 5, so 6 is the first that does not exist.
    EXPECT_EQ(kavoUploadTextureData(cube.handle(), 0, 6, 16, 64, scratch.data()), KAVO_FAILED);
    EXPECT_EQ(kavoReadTextureData(cube.handle(), 0, 6, 16, 64, scratch.data()), KAVO_FAILED);

    kavo::ref<kavo::texture> array = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4, 1, 3));
    ASSERT_TRUE(array);
    bytes layers;
    // Out of order on purpose in effect: layers that were filled by order of arrival instead of by
    // index would come out exchanged.
    for (uint32_t layer : {2u, 0u, 1u}) {
        const bytes data = pattern(64, static_cast<uint8_t>(layer * 90 + 1));
        EXPECT_EQ(kavoUploadTextureData(array.handle(), 0, layer, 16, 64, data.data()), KAVO_SUCCESS);
    }
    // Put together in layer order, because GL returns all layers of an array level one after the
    // other.
    for (uint32_t layer = 0; layer < 3; ++layer) {
        const bytes data = pattern(64, static_cast<uint8_t>(layer * 90 + 1));
        layers.insert(layers.end(), data.begin(), data.end());
    }
    EXPECT_EQ(readByGL(device, glTextureOf(array), GL_TEXTURE_2D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, 3 * 64), layers);
    EXPECT_EQ(kavoUploadTextureData(array.handle(), 0, 3, 16, 64, scratch.data()), KAVO_FAILED);

    // 1D levels are one row, whatever height the description names.
    kavo::ref<kavo::texture> lines = createTexture(device, describe(KAVO_TEXTURE_KIND_1D, 28, 8, 5, 1, 2));
    ASSERT_TRUE(lines);
    const bytes line = pattern(32, 77);
    EXPECT_EQ(kavoUploadTextureData(lines.handle(), 0, 1, 32, 32, line.data()), KAVO_SUCCESS);
    const bytes both = readByGL(device, glTextureOf(lines), GL_TEXTURE_1D_ARRAY, 0, GL_RGBA, GL_UNSIGNED_BYTE, 64);
    EXPECT_EQ(bytes(both.begin() + 32, both.end()), line);
    kavo::ref<kavo::texture> line1D = createTexture(device, describe(KAVO_TEXTURE_KIND_1D, 28, 8, 5));
    ASSERT_TRUE(line1D);
    EXPECT_EQ(kavoUploadTextureData(line1D.handle(), 0, 0, 32, 0, line.data()), KAVO_SUCCESS);
    // Room for five rows, the height the description names. The four after the first have to keep
    // the fill, as the level is one row.
    bytes read(32 * 5, 0xEE);
    EXPECT_EQ(kavoReadTextureData(line1D.handle(), 0, 0, 32, 0, read.data()), KAVO_SUCCESS);
    EXPECT_EQ(bytes(read.begin(), read.begin() + 32), line);
    EXPECT_EQ(bytes(read.begin() + 32, read.end()), bytes(32 * 4, 0xEE));
    EXPECT_EQ(glErrors(device), "");
}

// These textures can be created, but mapping, upload and read all have to fail, and without a GL
// call that raises an error.
TEST(GLTexture, TexturesWithoutTexelTransfersRefuseMapping)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    const kavo_texture_description descriptions[] = {
        describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4, 1, 1, 1, 4), // multisample
        describe(KAVO_TEXTURE_KIND_BUFFER, 28, 16, 1),
        describe(KAVO_TEXTURE_KIND_2D, 46, 4, 4), // depth-only reading of D24S8
    };
    for (const kavo_texture_description& description : descriptions) {
        // Kind and format in one number: 3046 is kind 3 with format 46.
        SCOPED_TRACE(description.type * 1000 + description.format);
        kavo::ref<kavo::texture> texture = createTexture(device, description);
        ASSERT_TRUE(texture);
        EXPECT_EQ(kavoMapTextureLevel(texture.handle(), 0, 0, KAVO_MAP_READ_BIT, nullptr), nullptr);
        bytes scratch(64);
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 16, 64, scratch.data()), KAVO_FAILED);
        EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 16, 64, scratch.data()), KAVO_FAILED);
    }
    EXPECT_EQ(glErrors(device), "");
}

// One 4x4 block of BC1 in a single colour: both end points that colour (RGB565), every index 0.
std::array<uint8_t, 8> solidBC1Block(uint16_t color)
{
    // A BC1 block is two 16-bit end points, low byte first, and then 4 bytes of 2-bit indices.
    // Index 0 means the first end point in both of BC1's modes, so equal end points, which select
    // the three-colour mode, do no harm.
    return {static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>(color >> 8), static_cast<uint8_t>(color & 0xFF),
            static_cast<uint8_t>(color >> 8), 0, 0, 0, 0};
}

// Gives each block its own colour and lets GL decode the level, so a missing, shifted or exchanged
// block shows at its texels.
TEST(GLTexture, CompressedUploadsFillEveryBlock)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // 10x10 at level 0 (3x3 blocks, the last ones partial), 5x5 at level 1 (2x2 blocks).
    const kavo_texture_description description = describe(KAVO_TEXTURE_KIND_2D, 71, 10, 10, 1, 1, 2);
    kavo::ref<kavo::texture> texture = createTexture(device, description);
    ASSERT_TRUE(texture);
    // Nine colours, one for each block of level 0.
    const uint16_t colors565[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0xFFE0, 0xF81F, 0x07FF, 0x8410};
    struct level_case {
        uint32_t level;
        int32_t size;
        int32_t blocksAcross;
    };
    // Block counts round up: 10 texels need 3 blocks of 4, and 5 texels need 2.
    for (const level_case& c : {level_case{0, 10, 3}, level_case{1, 5, 2}}) {
        SCOPED_TRACE("level " + std::to_string(c.level));
        const TextureTransferLayout layout = computeTextureTransferLayout(description, c.level);
        // A BC1 block is 8 bytes, so rows are 24 bytes at level 0 and 16 at level 1.
        ASSERT_EQ(layout.rowPitch, c.blocksAcross * 8);
        bytes blocks;
        for (int32_t i = 0; i < c.blocksAcross * c.blocksAcross; ++i) {
            // Adding the level shifts the colours by one, so the first block of level 1 is not the
            // first block of level 0.
            const auto block = solidBC1Block(colors565[(i + static_cast<int32_t>(c.level)) % 9]);
            blocks.insert(blocks.end(), block.begin(), block.end());
        }
        ASSERT_EQ(kavoUploadTextureData(texture.handle(), c.level, 0, layout.rowPitch, layout.slicePitch, blocks.data()),
                  KAVO_SUCCESS);
        const bytes texels = readByGL(device, glTextureOf(texture), GL_TEXTURE_2D, static_cast<GLint>(c.level), GL_RGBA,
                                      GL_UNSIGNED_BYTE, static_cast<size_t>(c.size * c.size * 4));
        for (int32_t y = 0; y < c.size; ++y) {
            for (int32_t x = 0; x < c.size; ++x) {
                // The same rule as for the upload, starting from a texel: at level 0, texel (9, 5)
                // lies in block 1 * 3 + 2 = 5 and is 0xFFE0.
                const uint16_t color = colors565[(y / 4 * c.blocksAcross + x / 4 + static_cast<int32_t>(c.level)) % 9];
                const uint8_t* texel = &texels[static_cast<size_t>((y * c.size + x) * 4)];
                // GL widens the 5 and 6 bits to 8, and the top bits of the result are the original
                // component. Red 16, for example, becomes 132, and 132 >> 3 is 16 again; comparing
                // those bits avoids depending on how GL fills the low ones.
                EXPECT_EQ(texel[0] >> 3, color >> 11) << x << "," << y;
                EXPECT_EQ(texel[1] >> 2, (color >> 5) & 0x3F) << x << "," << y;
                EXPECT_EQ(texel[2] >> 3, color & 0x1F) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(glErrors(device), "");
}

// Repeats the same transfers on devices with different GL read functions hidden, so each way of
// reading a layer has to give the same bytes. Uploads have to work on all of them.
TEST(GLTexture, LayersAndCompressedLevelsReadBackWhatWasUploaded)
{
    struct transfer_case {
        const char* name;
        kavo_texture_description description;
        uint32_t layers;   // layers (or faces) written and read back
        int32_t pitch;
        int32_t size;      // bytes of one layer's level
    };
    // An 8x8 BC1 level is 2x2 blocks of 8 bytes, so 16 bytes a row and 32 a layer; a 4x4 face is a
    // single block.
    const transfer_case transfers[] = {
        {"2D array", describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4, 1, 3), 3, 16, 64},
        {"1D array", describe(KAVO_TEXTURE_KIND_1D, 28, 8, 1, 1, 2), 2, 32, 32},
        {"BC1 2D", describe(KAVO_TEXTURE_KIND_2D, 71, 8, 8), 1, 16, 32},
        {"BC1 2D array", describe(KAVO_TEXTURE_KIND_2D, 71, 8, 8, 1, 2), 2, 16, 32},
        {"BC1 cube", describe(KAVO_TEXTURE_KIND_CUBE, 71, 4, 4), 6, 8, 8},
    };
    struct driver_case {
        const char* name;
        std::set<std::string> hidden;
    };
    const driver_case drivers[] = {
        {"GL 4.5 layer reads", {}},
        {"whole-level reads", {"glGetTextureSubImage", "glGetCompressedTextureSubImage"}},
        {"compressed reads of GL 4.5 only", {"glGetCompressedTexImage"}},
        {"no compressed reads", {"glGetCompressedTexImage", "glGetCompressedTextureSubImage"}},
    };
    for (const driver_case& driver : drivers) {
        SCOPED_TRACE(driver.name);
        KavoPlatform::TestSwitches switches;
        switches.hiddenEntryPoints = driver.hidden;
        kavo::ref<kavo::device> device;
        {
            KavoPlatform::ScopedTestSwitches scoped(switches);
            device = GLDevice::open();
        }
        ASSERT_TRUE(device);
        // Compressed levels can be read while at least one of the two compressed functions is
        // there. The second driver hides two functions but keeps glGetCompressedTexImage, hence
        // the test by name as well as by count; just the last driver comes out false.
        const bool compressedReads = driver.hidden.size() < 2 || !driver.hidden.count("glGetCompressedTexImage");
        for (const transfer_case& c : transfers) {
            SCOPED_TRACE(c.name);
            auto texture = kavo::adoptHandle<kavo::texture>(kavoCreateTexture(device.handle(), &c.description));
            ASSERT_TRUE(texture);
            const auto slicePitch = static_cast<int32_t>(c.size);
            // All layers are filled first, so a read that takes the whole level has to pick out
            // the right one.
            for (uint32_t layer = 0; layer < c.layers; ++layer) {
                // Any 8 bytes are a valid BC1 block and nothing is decoded here, so the plain
                // pattern works for compressed levels too.
                const bytes data = pattern(static_cast<size_t>(c.size), static_cast<uint8_t>(layer * 50 + 3));
                ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, layer, c.pitch, slicePitch, data.data()),
                          KAVO_SUCCESS);
            }
            const bool compressed = getTextureFormatFacts(c.description.format).compressed;
            for (uint32_t layer = 0; layer < c.layers; ++layer) {
                SCOPED_TRACE("layer " + std::to_string(layer));
                bytes read(static_cast<size_t>(c.size), 0xEE);
                // Without a way to read, the call says so, writes nothing, and a read mapping is
                // not handed out either.
                if (compressed && !compressedReads) {
                    EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, layer, c.pitch, slicePitch, read.data()),
                              KAVO_NOT_IMPLEMENTED);
                    EXPECT_EQ(read, bytes(read.size(), 0xEE));
                    EXPECT_EQ(kavoMapTextureLevel(texture.handle(), 0, layer, KAVO_MAP_READ_BIT, nullptr), nullptr);
                    continue;
                }
                EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, layer, c.pitch, slicePitch, read.data()),
                          KAVO_SUCCESS);
                EXPECT_EQ(read, pattern(static_cast<size_t>(c.size), static_cast<uint8_t>(layer * 50 + 3)));
            }
        }
        kavo::ref<kavo::device> owner = device;
        std::string errors;
        // glErrors wants an opened_device, so its loop is repeated for this device.
        device.as<GLDevice>()->onMainContextBlocking([&] {
            for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
                errors += std::to_string(error) + " ";
        });
        EXPECT_EQ(errors, "");
    }
}

// Checks the description of the full view, that a texture hands out the same view each time, and
// what the view does before and after its texture is gone.
TEST(GLTexture, FullViewHoldsItsTextureWeakly)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    // Five levels are the full chain of 16x16: 16, 8, 4, 2 and 1.
    kavo_texture_description description = describe(KAVO_TEXTURE_KIND_2D, 29, 16, 16, 1, 1, 5);
    // Differs from what describe() sets, so the usage expected in the view's range below has to
    // come from this texture.
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
    kavo::ref<kavo::texture> texture = createTexture(device, description);
    ASSERT_TRUE(texture);

    kavo_texture_view_description full;
    // Filled with garbage so that a member the call leaves alone fails its check.
    std::memset(&full, 0xAB, sizeof full);
    EXPECT_EQ(kavoGetTextureFullViewDescription(texture.handle(), &full), KAVO_SUCCESS);
    EXPECT_EQ(full.type, KAVO_TEXTURE_KIND_2D);
    EXPECT_EQ(full.format, 29);
    // The view description says 0 here although the texture was described with one sample.
    EXPECT_EQ(full.sample_count, 0u);
    EXPECT_EQ(full.components.r, KAVO_SWIZZLE_R);
    EXPECT_EQ(full.components.g, KAVO_SWIZZLE_G);
    EXPECT_EQ(full.components.b, KAVO_SWIZZLE_B);
    EXPECT_EQ(full.components.a, KAVO_SWIZZLE_A);
    EXPECT_EQ(full.subresource_range.usage_mode, description.usage_modes);
    EXPECT_EQ(full.subresource_range.base_miplevel, 0u);
    EXPECT_EQ(full.subresource_range.level_count, 5u);
    EXPECT_EQ(full.subresource_range.base_arraylayer, 0u);
    EXPECT_EQ(full.subresource_range.layer_count, 1u);
    EXPECT_EQ(kavoGetTextureFullViewDescription(texture.handle(), nullptr), KAVO_NULL_ARGUMENT);
    // Views are not created from a description, not even from the full one. The full view comes
    // from kavoGetOrCreateFullTextureView, and ViewsAttachTheirLevelAndLayer builds a partial one
    // directly.
    EXPECT_EQ(kavoCreateTextureView(texture.handle(), &full), nullptr);

    kavo::ref<kavo::texture_view> view(kavo::recordOf(kavoGetOrCreateFullTextureView(texture.handle())));
    ASSERT_TRUE(view);
    kavo::ref<kavo::texture_view> again(kavo::recordOf(kavoGetOrCreateFullTextureView(texture.handle())));
    EXPECT_EQ(view, again);
    auto* glView = view.as<KavoGL::GLAbstractTextureView>();
    // Compares the whole struct, bytes between members included.
    EXPECT_EQ(std::memcmp(&glView->getDescription(), &full, sizeof full), 0);
    kavo::ref<kavo::texture> fromView(kavo::recordOf(kavoGetTextureFromView(view.handle())));
    EXPECT_EQ(fromView, texture);
    // This is a counted reference, so it has to go first: with it alive, resetting the texture
    // below would not release it.
    fromView.reset();

    // Binding selects the unit and binds the texture there.
    GLint activeUnit = 0;
    GLint bound = 0;
    onGLThread(device, [&] {
        glView->bind(3);
        // Both queries answer for the state bind() left: the second reports the binding of
        // whichever unit is active.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    });
    EXPECT_EQ(activeUnit, GL_TEXTURE3);
    EXPECT_EQ(bound, static_cast<GLint>(glTextureOf(texture)->handle));

    // The view does not keep the texture: released, it is gone (its GL name with it).
    const GLuint name = glTextureOf(texture)->handle;
    texture.reset();
    EXPECT_EQ(kavoGetTextureFromView(view.handle()), nullptr);
    // Starts as GL_TRUE, so the check below fails if the function does not run.
    GLboolean stillATexture = GL_TRUE;
    onGLThread(device, [&] {
        // Sets a known unit and an empty binding, so that bind(5) on a view without a texture can
        // be seen to change neither.
        device.device()->gl().glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glView->bind(5);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        stillATexture = glIsTexture(name);
    });
    EXPECT_EQ(activeUnit, GL_TEXTURE0);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(stillATexture, GL_FALSE);
    EXPECT_EQ(glErrors(device), "");
}

// Attaches views to a framebuffer and reads the pixels back, which shows the level and layer GL
// really uses. Views with nothing to attach have to leave the framebuffer without an attachment.
TEST(GLTexture, ViewsAttachTheirLevelAndLayer)
{
    opened_device device;
    ASSERT_NE(device.handle(), nullptr);
    GLDevice* glDevice = device.device();
    const KavoGL::GLExtensionFunctions& gl = glDevice->gl();

    kavo::ref<kavo::texture> flat = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4));
    kavo::ref<kavo::texture> array = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4, 1, 3, 2));
    kavo::ref<kavo::texture> cube = createTexture(device, describe(KAVO_TEXTURE_KIND_CUBE, 28, 4, 4));
    ASSERT_TRUE(flat && array && cube);
    const bytes flatTexels = pattern(64, 1);
    ASSERT_EQ(kavoUploadTextureData(flat.handle(), 0, 0, 16, 64, flatTexels.data()), KAVO_SUCCESS);
    for (uint32_t layer = 0; layer < 3; ++layer) {
        // Level 1 of a 4x4 texture is 2x2, so 8 bytes a row. The seeds 100 to 102 tell the layers
        // apart, and the case below expects 102, layer 2.
        const bytes texels = pattern(16, static_cast<uint8_t>(100 + layer));
        ASSERT_EQ(kavoUploadTextureData(array.handle(), 1, layer, 8, 16, texels.data()), KAVO_SUCCESS);
    }

    // A view of level 1, layer 2 of the array, as a view description can name them.
    kavo_texture_view_description part{};
    // Takes the full description and narrows its range, which keeps format, kind and swizzle
    // valid.
    ASSERT_EQ(kavoGetTextureFullViewDescription(array.handle(), &part), KAVO_SUCCESS);
    part.subresource_range.base_miplevel = 1;
    part.subresource_range.base_arraylayer = 2;
    part.subresource_range.level_count = 1;
    part.subresource_range.layer_count = 1;
    // Built as an object because the C interface does not create views from a description. It gets
    // the texture as a weak reference, so the array has to stay alive through the loop.
    kavo::ref<kavo::texture_view> partView = kavo::newObject<KavoGL::GLFullTextureView>(
        device.reference(), kavo::weak_reference<kavo::texture>(array), part);
    kavo::ref<kavo::texture_view> flatView(kavo::recordOf(kavoGetOrCreateFullTextureView(flat.handle())));
    kavo::ref<kavo::texture_view> cubeView(kavo::recordOf(kavoGetOrCreateFullTextureView(cube.handle())));
    kavo::ref<kavo::texture> gone = createTexture(device, describe(KAVO_TEXTURE_KIND_2D, 28, 4, 4));
    kavo::ref<kavo::texture_view> goneView(kavo::recordOf(kavoGetOrCreateFullTextureView(gone.handle())));
    // The view was taken while the texture existed and now outlives it.
    gone.reset();

    struct attach_case {
        const char* name;
        kavo::ref<kavo::texture_view> view;
        GLenum status;
        bytes texels; // what the framebuffer reads, when complete
        GLsizei size;
    };
    const attach_case cases[] = {
        {"2D", flatView, GL_FRAMEBUFFER_COMPLETE, flatTexels, 4},
        {"level 1, layer 2 of an array", partView, GL_FRAMEBUFFER_COMPLETE, pattern(16, 102), 2},
        {"cube views do not attach", cubeView, GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, {}, 0},
        {"view of a released texture", goneView, GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, {}, 0},
    };
    for (const attach_case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0 is none of the statuses expected here, so a check that does not run fails.
        GLenum status = 0;
        // Empty for the cases that are not complete, so comparing it with their empty texels
        // passes without a read.
        bytes read(c.texels.size(), 0xCD);
        onGLThread(device, [&] {
            // A new framebuffer for each case has no attachments, so none from the case before can
            // make this one complete.
            GLuint framebuffer = 0;
            gl.glGenFramebuffers(1, &framebuffer);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
            c.view.as<KavoGL::GLAbstractTextureView>()->attachToFramebuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
            status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
            // Reading from an incomplete framebuffer raises a GL error, which glErrors would
            // report at the end.
            if (status == GL_FRAMEBUFFER_COMPLETE && c.size)
                glReadPixels(0, 0, c.size, c.size, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
            gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            gl.glDeleteFramebuffers(1, &framebuffer);
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(read, c.texels);
    }

    // The last reference to a texture may go on the GL thread itself (a command list finishing there).
    onGLThread(device, [&] { flat.reset(); });
    EXPECT_EQ(kavoGetTextureFromView(flatView.handle()), nullptr);
    EXPECT_EQ(glErrors(device), "");
}

} // namespace
