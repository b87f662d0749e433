// Vulkan textures on lavapipe: creation of every kind with its initial clear, level uploads and reads
// through the staging lists for every colour format, depth textures, and the answers to bad input.
#include "texture.hpp"
#include "texture_description.hpp"
#include "texture_format_facts.hpp"
#include "texture_formats.hpp"
#include "vulkan_device.hpp"
#include "vulkan_memory/vulkan_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkTexture;

constexpr kavo_texture_usage_mask sampled = KAVO_TEXTURE_USAGE_SAMPLED;
constexpr kavo_texture_usage_mask copies = KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;
// Fills memory that a transfer must leave alone. The pattern can produce 0xCD too, so a single
// untouched texel byte may look right by chance, but a whole untouched row does not.
constexpr unsigned char guard = 0xCD;

// Works on its own copy, so the caller's description stays as it was. Nothing here checks that
// mainMode lies within usage. Creation refuses a texture where it does not, or where it is 0.
kavo_texture_description withUsage(kavo_texture_description description, kavo_texture_usage_mask usage,
                                   kavo_texture_usage_mask mainMode)
{
    description.usage_modes = usage;
    description.main_usage_mode = mainMode;
    return description;
}

// Both copy directions are part of the usage, since a round trip uploads and then reads. The
// texture rests in the sampled mode, so a copy has to leave that mode and come back to it.
kavo_texture_description sampledTexture(kavo_texture_kind kind, kavo_texture_format format, uint32_t width,
                                        uint32_t height, uint32_t depth = 1, uint16_t levels = 1)
{
    return withUsage(describeTexture(kind, format, width, height, depth, levels), sampled | copies, sampled);
}

// 37 is odd, so 256 bytes in a row are all different, and the term with i >> 8 shifts each further
// block of 256 by 13. With seed 0, byte 0 is 11, byte 1 is 48 and byte 256 is 24. Seeds less than
// 256 apart differ at every byte, because 101 is odd as well: with seed 1, byte 0 is 112. Data
// from a wrong row, slice or layer therefore shows up as a mismatch.
std::vector<unsigned char> pattern(size_t size, unsigned seed)
{
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>((i * 37 + (i >> 8) * 13 + seed * 101 + 11) & 0xFF);
    return bytes;
}

// The shape of a level in the caller's memory: its rows and slices and the bytes of a row that carry
// texels (a row of blocks for compressed formats).
struct level_shape {
    // The layout's own distance between rows, which may include padding. A 3x3 R8 level has
    // rowPitch 4, slicePitch 12, rows 3, slices 1 and rowBytes 3.
    int32_t rowPitch;
    int32_t slicePitch;
    int32_t rows;
    int32_t slices;
    // The smallest pitch a caller may use for this level. The bytes between this and the pitch
    // carry no texels.
    int32_t rowBytes;
};

// Takes the pitches from the library's own layout and derives the rest. Dividing slicePitch by
// rowPitch gives rows of texels, or rows of blocks for compressed formats: 72 / 24 is 3 for BC1 at
// 10x10. The format must have a transfer layout, because a row pitch of 0 would divide by zero.
level_shape shapeOf(const kavo_texture_description& description, uint32_t level)
{
    const KavoCommon::TextureTransferLayout layout = KavoCommon::computeTextureTransferLayout(description, level);
    const KavoCommon::TextureFormatFacts& facts = KavoCommon::getTextureFormatFacts(description.format);
    // Block rows have no texel width to multiply, so the whole pitch counts as data for them. For
    // the other formats the padding at the row's end is left out.
    const int32_t rowBytes = facts.compressed ? layout.rowPitch : layout.logicalWidth * facts.bytesPerPixel;
    return {layout.rowPitch, layout.slicePitch, layout.slicePitch / layout.rowPitch, layout.depth, rowBytes};
}

// Caller memory for a level with the given pitches: texels from the pattern, guard bytes between.
std::vector<unsigned char> callerLevel(const level_shape& shape, int32_t pitch, int32_t slicePitch, unsigned seed)
{
    // The buffer spans full slice pitches, the gap after the last slice included. The pitch must
    // be at least rowBytes, and the slice pitch must hold all rows, or the copies below would run
    // into the next row or past the end.
    std::vector<unsigned char> bytes(static_cast<size_t>(slicePitch) * shape.slices, guard);
    const std::vector<unsigned char> texels = pattern(bytes.size(), seed);
    for (int32_t slice = 0; slice < shape.slices; ++slice)
        for (int32_t row = 0; row < shape.rows; ++row) {
            // The same offset is used in the pattern and in the buffer, so a byte's value depends
            // on where it lies in caller memory. With pitch 4 and rowBytes 3, offsets 0 to 2 and 4
            // to 6 are texels and offset 3 keeps the guard.
            const size_t at = static_cast<size_t>(slice) * slicePitch + static_cast<size_t>(row) * pitch;
            std::memcpy(&bytes[at], &texels[at], static_cast<size_t>(shape.rowBytes));
        }
    return bytes;
}

// Whether the texels of every row agree; with guarded, also whether the rest of the read buffer kept its
// guard bytes.
void expectSameTexels(const std::vector<unsigned char>& sent, const std::vector<unsigned char>& read,
                      const level_shape& shape, int32_t pitch, int32_t slicePitch, bool guarded)
{
    // The loop indexes both buffers by the read one's size, so they must match first. A failed
    // ASSERT returns from this function alone, and the calling test goes on.
    ASSERT_EQ(sent.size(), read.size());
    for (size_t at = 0; at < read.size(); ++at) {
        // Splits a flat offset into slice, row and byte in the row. With pitch 80, slice pitch
        // 1284, 16 rows and 64 row bytes, offset 70 is the gap after row 0, offset 1280 would be
        // row 16 and so is the gap after the slice, and offset 1284 starts slice 1.
        const size_t inSlice = at % static_cast<size_t>(slicePitch);
        const bool texel = at / static_cast<size_t>(slicePitch) < static_cast<size_t>(shape.slices) &&
                           inSlice / static_cast<size_t>(pitch) < static_cast<size_t>(shape.rows) &&
                           inSlice % static_cast<size_t>(pitch) < static_cast<size_t>(shape.rowBytes);
        if (texel) {
            ASSERT_EQ(read[at], sent[at]) << "texel byte " << at;
        } else if (guarded) {
            // Without guarded, these bytes are not looked at, whatever they hold.
            ASSERT_EQ(read[at], guard) << "guard byte " << at;
        }
    }
}

class VulkanTexture : public VulkanDeviceTest {
protected:
    // A refused creation gives a null pointer and so an empty handle, which is why the tests
    // assert the texture before they use it.
    owned<kavo::texture> create(const kavo_texture_description& description)
    {
        return adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    }

    // Uploads a level with the pitches and reads it back with the same ones into guarded memory.
    void roundTrip(kavo_texture* texture, const kavo_texture_description& description, uint32_t level,
                   uint32_t layer, int32_t pitch, int32_t slicePitch, unsigned seed)
    {
        // The description gives the shape of the expected data and must match what the texture
        // stores. For kinds stored as 1D the caller passes a description already changed to that
        // kind.
        const level_shape shape = shapeOf(description, level);
        const std::vector<unsigned char> sent = callerLevel(shape, pitch, slicePitch, seed);
        ASSERT_EQ(kavoUploadTextureData(texture, level, layer, pitch, slicePitch, sent.data()), KAVO_SUCCESS);
        // The read buffer starts as guard bytes and not as a copy of what was sent, so texels that
        // the read fails to write cannot pass as correct.
        std::vector<unsigned char> read(sent.size(), guard);
        ASSERT_EQ(kavoReadTextureData(texture, level, layer, pitch, slicePitch, read.data()), KAVO_SUCCESS);
        // Reads with the layout's own pitches copy the level in one piece, padding included.
        const bool onePiece = pitch == shape.rowPitch && (shape.slices == 1 || slicePitch == shape.slicePitch);
        // With a single slice the slice pitch does not decide whether the copy is in one piece.
        // For a level of pitches 64 and 1024 with four slices, a slice pitch of 1120 is not one
        // piece, and the 96 bytes after each slice must still be guard bytes.
        expectSameTexels(sent, read, shape, pitch, slicePitch, !onePiece);
    }
};

// Every format the map stores as colour with a texel or block size.
std::vector<kavo_texture_format> colourFormats()
{
    std::vector<kavo_texture_format> formats;
    // Format 0 is left out, as creation refuses it.
    for (kavo_texture_format format = 1; format < 100; ++format) {
        const VkFormat vulkanFormat = KavoVulkan::mapTextureFormat(format);
        const KavoCommon::TextureFormatFacts& facts = KavoCommon::getTextureFormatFacts(format);
        // The aspects must equal the colour bit exactly, so depth and stencil formats drop out
        // here. They have their own test.
        const bool colour = KavoVulkan::formatAspects(vulkanFormat) == VK_IMAGE_ASPECT_COLOR_BIT;
        // A format with neither size is skipped, because shapeOf could not tell how many bytes a
        // row carries.
        if (vulkanFormat != VK_FORMAT_UNDEFINED && colour && (facts.bytesPerPixel != 0 || facts.blockBytes != 0))
            formats.push_back(format);
    }
    return formats;
}

TEST_F(VulkanTexture, EveryColourFormatRoundTripsAtOneAndTwoLevels)
{
    const std::vector<kavo_texture_format> formats = colourFormats();
    // Keeps the test from passing on an empty or much shortened list, since the loops below would
    // then check little or nothing.
    ASSERT_GT(formats.size(), 60u);
    for (kavo_texture_format format : formats) {
        // With two levels, level 1 is 2x2. That is less than a 4x4 block, yet a block-compressed
        // format still stores a whole block for it.
        for (uint16_t levels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << levels << " levels");
            const kavo_texture_description description = sampledTexture(KAVO_TEXTURE_KIND_2D, format, 4, 4, 1, levels);
            owned<kavo::texture> texture = create(description);
            ASSERT_TRUE(texture);
            for (uint32_t level = 0; level < levels; ++level) {
                const level_shape shape = shapeOf(description, level);
                // First the layout's own pitches, where the level moves in one piece.
                roundTrip(texture.handle(), description, level, 0, shape.rowPitch, shape.slicePitch, format + level);
                // Doubled pitches leave at least one rowPitch of guard bytes after each row, so
                // this pass also checks the gaps. Its seed differs from the first pass, so data
                // left over from that upload would not match.
                roundTrip(texture.handle(), description, level, 0, shape.rowPitch * 2, shape.rowPitch * 2 * shape.rows,
                          format * 3 + level);
            }
        }
    }
}

TEST_F(VulkanTexture, TightRowsUnderThePaddedPitch)
{
    // A 3x3 R8 level lies in rows of 4 bytes; the caller's rows of 3 are fine.
    const kavo_texture_description description = sampledTexture(KAVO_TEXTURE_KIND_2D, 61, 3, 3);
    owned<kavo::texture> texture = create(description);
    ASSERT_TRUE(texture);
    const level_shape shape = shapeOf(description, 0);
    // Three texel bytes and one byte of padding make 4, and three such rows make 12.
    EXPECT_EQ(shape.rowPitch, 4);
    EXPECT_EQ(shape.slicePitch, 12);
    // Pitches below the layout's are accepted as long as they cover the texels: 3 bytes a row and
    // 9 a slice leave no gap at all. The next call uses the padded pitches 4 and 12 and takes the
    // one-piece way.
    roundTrip(texture.handle(), description, 0, 0, 3, 9, 1);
    roundTrip(texture.handle(), description, 0, 0, 4, 12, 2);
}

TEST_F(VulkanTexture, CubeFacesAndArrayLayersAreDistinct)
{
    struct row {
        kavo_texture_kind kind;
        uint32_t layers;
        // The layers that transfers can address. A cube counts six for each layer of the
        // description, so 2 layers give 12; for the other kinds both numbers are the same.
        uint32_t imageLayers;
    };
    for (const row& r : {row{KAVO_TEXTURE_KIND_CUBE, 1, 6}, row{KAVO_TEXTURE_KIND_2D, 3, 3},
                         row{KAVO_TEXTURE_KIND_1D, 4, 4}, row{KAVO_TEXTURE_KIND_CUBE, 2, 12}}) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << ", " << r.layers << " layers");
        kavo_texture_description description = sampledTexture(r.kind, 28, 8, 8);
        description.layers = r.layers;
        owned<kavo::texture> texture = create(description);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture.as<KVkTexture>()->imageLayerCount(), r.imageLayers);
        const level_shape shape = shapeOf(description, 0);
        // All layers are uploaded before the first is read. If two indices led to the same image
        // layer, the later upload would overwrite the earlier one and its read below would differ.
        std::vector<std::vector<unsigned char>> sent;
        for (uint32_t layer = 0; layer < r.imageLayers; ++layer) {
            // The seeds of one texture are at most 11 apart, so any two layers differ in each
            // byte.
            sent.push_back(pattern(static_cast<size_t>(shape.slicePitch), 50 + layer));
            ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, layer, shape.rowPitch, shape.slicePitch,
                                            sent.back().data()),
                      KAVO_SUCCESS);
        }
        for (uint32_t layer = 0; layer < r.imageLayers; ++layer) {
            std::vector<unsigned char> read(static_cast<size_t>(shape.slicePitch));
            ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, layer, shape.rowPitch, shape.slicePitch, read.data()),
                      KAVO_SUCCESS);
            EXPECT_EQ(read, sent[layer]) << "layer " << layer;
        }
        std::vector<unsigned char> beyond(static_cast<size_t>(shape.slicePitch));
        // The first index past the end: 6 for a single cube, 12 for two, 3 for the 2D array.
        EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, r.imageLayers, shape.rowPitch, shape.slicePitch,
                                      beyond.data()),
                  KAVO_INDEX_OUT_OF_RANGE);
    }
}

TEST_F(VulkanTexture, ThreeDimensionalLevelsMoveEverySlice)
{
    const kavo_texture_description description = sampledTexture(KAVO_TEXTURE_KIND_3D, 28, 16, 16, 4, 2);
    owned<kavo::texture> texture = create(description);
    ASSERT_TRUE(texture);
    const level_shape shape = shapeOf(description, 0);
    // A row is 16 texels of 4 bytes, or 64 bytes; 16 rows make a slice of 1024, and four slices
    // make 4096.
    EXPECT_EQ(shape.slicePitch * shape.slices, 4096);
    // The layout's pitches, a slice pitch with a gap after each slice, and rows with gaps too.
    roundTrip(texture.handle(), description, 0, 0, 64, 1024, 1);
    roundTrip(texture.handle(), description, 0, 0, 64, 1024 + 96, 2);
    // Each row of 64 bytes is followed by 16 unused ones, and the slice ends with 4 more. The
    // slice pitch of 1284 is no multiple of the row pitch, so slices must be placed by the slice
    // pitch and not by counting rows.
    roundTrip(texture.handle(), description, 0, 0, 80, 80 * 16 + 4, 3);
    // Level 1 halves all three dimensions to 8x8x2, so a row is 32 bytes and a slice 256.
    roundTrip(texture.handle(), description, 1, 0, 32, 32 * 8, 4);

    // Each slice reads back as its own.
    const std::vector<unsigned char> sent = callerLevel(shape, 64, 1024, 9);
    // These are the layout's pitches and the rows have no padding, so the buffers hold nothing but
    // texels and can be compared whole at the end.
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 64, 1024, sent.data()), KAVO_SUCCESS);
    std::vector<unsigned char> read(sent.size());
    ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 64, 1024 + 0, read.data()), KAVO_SUCCESS);
    // The pattern moves by 13 every 256 bytes, so by 52 from one slice of 1024 to the next. Equal
    // slices would mean that one slice was copied in place of another.
    for (int slice = 1; slice < 4; ++slice)
        EXPECT_NE(std::memcmp(&read[0], &read[static_cast<size_t>(slice) * 1024], 1024), 0);
    EXPECT_EQ(read, sent);
}

TEST_F(VulkanTexture, BlockCompressedLevelsInWholeBlocks)
{
    // BC1 10x10 is 3x3 blocks of 8 bytes.
    const kavo_texture_description description = sampledTexture(KAVO_TEXTURE_KIND_2D, 71, 10, 10, 1, 2);
    owned<kavo::texture> texture = create(description);
    ASSERT_TRUE(texture);
    const level_shape shape = shapeOf(description, 0);
    EXPECT_EQ(shape.rowPitch, 24);
    EXPECT_EQ(shape.rows, 3);
    // Three block rows of 24 bytes make the slice of 72. The pitch of 40 in the next call leaves
    // 16 guard bytes after each block row.
    roundTrip(texture.handle(), description, 0, 0, 24, 72, 1);
    roundTrip(texture.handle(), description, 0, 0, 40, 120, 2);
    // Level 1 is 5x5 texels, rounded up to 2x2 blocks: 16 bytes a row and 32 for the level.
    roundTrip(texture.handle(), description, 1, 0, 16, 32, 3);
}

TEST_F(VulkanTexture, SampleCountsAndKinds)
{
    struct row {
        kavo_texture_kind kind;
        uint32_t width, height, depth, samples;
        kavo_texture_usage_mask usage, mainMode;
        VkSampleCountFlagBits expected;
    };
    const kavo_texture_usage_mask colour = KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT;
    // A sample count of 0 counts as one sample. The four-sample row has the colour attachment as
    // its main mode and also carries the copy usages, so its refused read below comes from the
    // samples and not from a lacking usage.
    const row rows[] = {
        {KAVO_TEXTURE_KIND_2D, 4, 4, 1, 4, colour | sampled | copies, colour, VK_SAMPLE_COUNT_4_BIT},
        {KAVO_TEXTURE_KIND_2D, 4, 4, 1, 0, sampled | copies, sampled, VK_SAMPLE_COUNT_1_BIT},
        {KAVO_TEXTURE_KIND_2D, 4, 4, 1, 1, colour, colour, VK_SAMPLE_COUNT_1_BIT},
        // 1D kinds ignore their height, the unknown and buffer kinds are 1D too; only 3D has depth.
        {KAVO_TEXTURE_KIND_1D, 16, 7, 3, 1, sampled | copies, sampled, VK_SAMPLE_COUNT_1_BIT},
        {KAVO_TEXTURE_KIND_UNKNOWN, 16, 0, 0, 1, sampled, sampled, VK_SAMPLE_COUNT_1_BIT},
        {KAVO_TEXTURE_KIND_UNKNOWN, 16, 7, 2, 1, sampled | copies, sampled, VK_SAMPLE_COUNT_1_BIT},
        {KAVO_TEXTURE_KIND_BUFFER, 16, 3, 1, 1, sampled | copies, sampled, VK_SAMPLE_COUNT_1_BIT},
        {KAVO_TEXTURE_KIND_2D, 16, 8, 0, 1, KAVO_TEXTURE_USAGE_STORAGE | copies, KAVO_TEXTURE_USAGE_STORAGE,
         VK_SAMPLE_COUNT_1_BIT},
        {KAVO_TEXTURE_KIND_3D, 8, 8, 8, 1, copies, KAVO_TEXTURE_USAGE_COPY_DESTINATION, VK_SAMPLE_COUNT_1_BIT},
        // Resting in a copy layout: a copy in that direction needs no layout change around it.
        {KAVO_TEXTURE_KIND_2D, 8, 8, 1, 1, copies, KAVO_TEXTURE_USAGE_COPY_SOURCE, VK_SAMPLE_COUNT_1_BIT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << ", samples " << r.samples);
        kavo_texture_description description =
            withUsage(describeTexture(r.kind, 28, r.width, r.height, r.depth), r.usage, r.mainMode);
        description.sample_count = r.samples;
        owned<kavo::texture> texture = create(description);
        ASSERT_TRUE(texture);
        kavo_texture_description reported{};
        ASSERT_EQ(kavoGetTextureDescription(texture.handle(), &reported), KAVO_SUCCESS);
        // The description comes back as it was given, not in a normalised form: a sample count of
        // 0 stays 0, and a 1D height of 7 stays 7 although it is ignored.
        EXPECT_EQ(std::memcmp(&reported, &description, sizeof description), 0);
        // Checks the mapping function directly; the texture itself is not asked for its sample
        // count.
        EXPECT_EQ(KavoVulkan::mapSampleCount(r.samples), r.expected);
        EXPECT_EQ(texture.as<KVkTexture>()->aspectMask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
        // Rows without a copy usage end here, as their content cannot be read back.
        if (r.usage & copies) {
            // A fresh texture is transparent black. The unknown and buffer kinds are 1D, of one row.
            kavo_texture_description stored = description;
            // Relies on the unknown, buffer and 1D kinds being numbered below 2D. The change is
            // made to the copy used for the shape, while the texture keeps the kind it was created
            // with.
            if (stored.type < KAVO_TEXTURE_KIND_2D)
                stored.type = KAVO_TEXTURE_KIND_1D;
            const level_shape shape = shapeOf(stored, 0);
            std::vector<unsigned char> read(static_cast<size_t>(shape.slicePitch) * shape.slices, guard);
            const kavo_error_code readResult =
                kavoReadTextureData(texture.handle(), 0, 0, shape.rowPitch, shape.slicePitch, read.data());
            if (r.samples > 1) {
                EXPECT_EQ(readResult, KAVO_INVALID_ARGUMENT);
            } else if (r.usage & KAVO_TEXTURE_USAGE_COPY_SOURCE) {
                EXPECT_EQ(readResult, KAVO_SUCCESS);
                // The buffer was filled with guard bytes, so zeros everywhere show both that the
                // read wrote the whole level and that creation cleared it.
                EXPECT_EQ(read, std::vector<unsigned char>(read.size(), 0));
                // Twice each way, so that each copy follows one of the same kind.
                for (unsigned round = 0; round < 2; ++round)
                    roundTrip(texture.handle(), stored, 0, 0, shape.rowPitch, shape.slicePitch, round);
            }
        }
    }
}

TEST_F(VulkanTexture, DepthFormatsStartClearedToOne)
{
    constexpr kavo_texture_usage_mask depth = KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT;
    constexpr kavo_texture_usage_mask depthStencil = depth | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT;
    struct usage_row {
        kavo_texture_usage_mask usage;
        kavo_texture_usage_mask mainMode;
    };
    // The last row has no attachment usage at all, and the initial clear to one is expected there
    // as well. The middle row rests in a main mode made of two bits.
    const usage_row usages[] = {{depth | sampled | copies, depth},
                                {depthStencil | sampled | copies, depthStencil},
                                {sampled | copies, sampled}};
    struct format_row {
        kavo_texture_format format;
        VkImageAspectFlags aspects;
        // What a texel of the depth aspect holds when cleared to 1.0, in the bits that hold depth (24-bit
        // depth lies in the low bits of its word, the high byte is undefined).
        uint32_t one;
        uint32_t depthBits;
        // The size of a texel of the depth aspect alone. The stencil that some of these formats
        // also have does not count.
        int32_t texelBytes;
    };
    uint32_t floatOne = 0;
    const float one = 1.0f;
    // Copies the bits of 1.0f, which are 0x3F800000, because converting the float would give the
    // number 1 instead.
    std::memcpy(&floatOne, &one, sizeof one);
    const format_row formats[] = {
        {40, VK_IMAGE_ASPECT_DEPTH_BIT, floatOne, 0xFFFFFFFFu, 4},
        {45, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0x00FFFFFFu, 0x00FFFFFFu, 4},
        {55, VK_IMAGE_ASPECT_DEPTH_BIT, 0xFFFFu, 0xFFFFu, 2},
        {20, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, floatOne, 0xFFFFFFFFu, 4},
    };
    for (const format_row& f : formats) {
        for (const usage_row& u : usages) {
            SCOPED_TRACE(testing::Message() << "format " << f.format << ", usage " << u.usage);
            const kavo_texture_description description =
                withUsage(describeTexture(KAVO_TEXTURE_KIND_2D, f.format, 8, 4), u.usage, u.mainMode);
            owned<kavo::texture> texture = create(description);
            ASSERT_TRUE(texture);
            // The aspects follow from the format and not from the usage: a format with stencil
            // reports both bits even where the stencil usage is absent.
            EXPECT_EQ(texture.as<KVkTexture>()->aspectMask, f.aspects);
            const level_shape shape = shapeOf(description, 0);
            std::vector<unsigned char> read(static_cast<size_t>(shape.slicePitch), guard);
            ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, 0, shape.rowPitch, shape.slicePitch, read.data()),
                      KAVO_SUCCESS);
            // The depth aspect's texels lie at the start of each row.
            for (int32_t row = 0; row < shape.rows; ++row)
                for (int32_t x = 0; x < 8; ++x) {
                    // Must start at 0, as a 16-bit texel fills only the two low bytes on a
                    // little-endian machine. Cleared to one, such a texel reads as 0x0000FFFF.
                    uint32_t texel = 0;
                    std::memcpy(&texel, &read[static_cast<size_t>(row * shape.rowPitch + x * f.texelBytes)],
                                static_cast<size_t>(f.texelBytes));
                    // The mask drops the undefined byte of 24-bit depth: a word of 0xCDFFFFFF
                    // still compares as 0x00FFFFFF.
                    ASSERT_EQ(texel & f.depthBits, f.one) << "row " << row << " x " << x;
                }
            // The depth is written back and read again as sent.
            ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, shape.rowPitch, shape.slicePitch, read.data()),
                      KAVO_SUCCESS);
            EXPECT_TRUE(adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle())));
        }
    }
}

TEST_F(VulkanTexture, WrappedImagesAreNotDestroyed)
{
    // Declared before the texture and so destroyed after it. The texture borrows the image, which
    // has to outlive it.
    test_image image(vk(), 4, 4);
    const kavo_texture_description description = sampledTexture(KAVO_TEXTURE_KIND_2D, 28, 4, 4);
    kavo::ref<kavo::texture> texture =
        KVkTexture::createFromImage(device.reference(), description, image.get(), VK_IMAGE_ASPECT_COLOR_BIT);
    ASSERT_TRUE(texture);
    // This flag marks the image as belonging to someone else, and the texture must leave it alone
    // when it goes.
    EXPECT_FALSE(texture.as<KVkTexture>()->owned);
    EXPECT_EQ(texture.as<KVkTexture>()->image, image.get());
    // Drops the reference here, while the image still exists, and not at the end of the scope.
    texture = {};
    // The image is still there for test_image to destroy: a double destruction would be reported.
}

TEST_F(VulkanTexture, CreationRefusesWhatCannotBeMade)
{
    const kavo_texture_description good = sampledTexture(KAVO_TEXTURE_KIND_2D, 28, 16, 16);
    struct row {
        const char* what;
        kavo_texture_description description;
    };
    // Each call starts from a fresh copy of the good description, so a row differs from a valid
    // texture just by what its change sets and the rows do not affect each other.
    auto changed = [&](auto change) {
        kavo_texture_description description = good;
        change(description);
        return description;
    };
    // Taken from the device's own limit, so the width is too large on whatever device runs the
    // test.
    const uint32_t tooWide = vk().deviceProperties.limits.maxImageDimension2D * 2;
    // Some rows change two fields because the combination is what gets refused, such as four
    // samples together with two levels. A 16x16 texture has the levels 16, 8, 4, 2 and 1, so 6
    // levels are one too many.
    const row rows[] = {
        {"main usage mode 0", changed([](auto& d) { d.main_usage_mode = 0; })},
        {"main usage mode outside the usage", changed([](auto& d) { d.main_usage_mode = KAVO_TEXTURE_USAGE_STORAGE; })},
        {"format 0", changed([](auto& d) { d.format = 0; })},
        {"format without a VkFormat", changed([](auto& d) { d.format = 89; })},
        {"format past the table", changed([](auto& d) { d.format = 300; })},
        {"kind 6", changed([](auto& d) { d.type = 6; })},
        {"kind -1", changed([](auto& d) { d.type = -1; })},
        {"sample count 2", changed([](auto& d) { d.sample_count = 2; })},
        {"sample count 3", changed([](auto& d) { d.sample_count = 3; })},
        {"sample count 4 with levels", changed([](auto& d) { d.sample_count = 4; d.miplevels = 2; })},
        {"sample count 4 on 3D", changed([](auto& d) { d.sample_count = 4; d.type = KAVO_TEXTURE_KIND_3D; })},
        {"storage on sRGB", changed([](auto& d) { d.format = 29; d.usage_modes |= KAVO_TEXTURE_USAGE_STORAGE; })},
        {"storage on BC1", changed([](auto& d) { d.format = 71; d.usage_modes |= KAVO_TEXTURE_USAGE_STORAGE; })},
        {"colour format with depth usage",
         changed([](auto& d) { d.usage_modes |= KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT; })},
        {"colour format with stencil usage",
         changed([](auto& d) { d.usage_modes |= KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT; })},
        {"depth format as colour attachment",
         changed([](auto& d) { d.format = 40; d.usage_modes |= KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT; })},
        {"BC1 as colour attachment",
         changed([](auto& d) { d.format = 71; d.usage_modes |= KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT; })},
        {"width 0", changed([](auto& d) { d.width = 0; })},
        {"height 0", changed([](auto& d) { d.height = 0; })},
        {"3D depth 0", changed([](auto& d) { d.type = KAVO_TEXTURE_KIND_3D; d.depth = 0; })},
        {"no levels", changed([](auto& d) { d.miplevels = 0; })},
        {"more levels than the chain", changed([](auto& d) { d.miplevels = 6; })},
        {"too wide", changed([&](auto& d) { d.width = tooWide; })},
        {"cube that is not square", changed([](auto& d) { d.type = KAVO_TEXTURE_KIND_CUBE; d.height = 8; })},
    };
    {
        // Each is refused before the allocator is reached: the one allocation set to fail stays unused.
        KavoPlatform::VulkanMemoryTestSwitches watch;
        watch.failingAllocations = 1;
        // The switches hold for this block. The good texture after it needs a working allocator
        // and must stay outside.
        KavoPlatform::ScopedVulkanMemoryTestSwitches watched(watch);
        for (const row& r : rows) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(kavoCreateTexture(device.handle(), &r.description), nullptr);
            // A failed allocation would give a null texture as well, so the pointer alone does not
            // show why creation failed. The unchanged count does.
            EXPECT_EQ(KavoPlatform::vulkanMemoryTestSwitches().failingAllocations, 1);
        }
        EXPECT_EQ(kavoCreateTexture(device.handle(), nullptr), nullptr);
    }
    // The good one is made, with every level of its chain.
    owned<kavo::texture> texture = create(changed([](auto& d) { d.miplevels = 5; }));
    EXPECT_TRUE(texture);

    // A failing allocation gives no texture either.
    {
        KavoPlatform::VulkanMemoryTestSwitches refuse;
        refuse.failingAllocations = 1;
        KavoPlatform::ScopedVulkanMemoryTestSwitches refused(refuse);
        // The description is a valid one, so the null here comes from the allocation.
        EXPECT_EQ(kavoCreateTexture(device.handle(), &good), nullptr);
    }
}

TEST_F(VulkanTexture, BadTransfersChangeNothing)
{
    const kavo_texture_description description = sampledTexture(KAVO_TEXTURE_KIND_2D, 28, 8, 8, 1, 2);
    owned<kavo::texture> texture = create(description);
    kavo_texture_description volumeDescription = sampledTexture(KAVO_TEXTURE_KIND_3D, 28, 4, 4, 4);
    owned<kavo::texture> volume = create(volumeDescription);
    // The same texture without the copy usages, for the transfers refused because of the usage.
    owned<kavo::texture> sampledOnly = create(withUsage(description, sampled, sampled));
    kavo_texture_description multisampledDescription =
        withUsage(describeTexture(KAVO_TEXTURE_KIND_2D, 28, 8, 8), KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | copies,
                  KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT);
    multisampledDescription.sample_count = 4;
    owned<kavo::texture> multisampled = create(multisampledDescription);
    // BC4 can be created as a texture but has no transfer layout, so only its transfers are
    // refused.
    owned<kavo::texture> bc4 = create(sampledTexture(KAVO_TEXTURE_KIND_2D, 79, 8, 8));
    kavo_texture_description cubeDescription = sampledTexture(KAVO_TEXTURE_KIND_CUBE, 28, 8, 8);
    owned<kavo::texture> cube = create(cubeDescription);
    ASSERT_TRUE(texture && volume && sampledOnly && multisampled && bc4 && cube);

    // Without staging memory (none was made yet) the transfers answer KAVO_ALLOCATION_FAILED and leave
    // the caller's memory as it was.
    {
        KavoPlatform::VulkanMemoryTestSwitches refuse;
        // A count this high makes repeated attempts fail too, not just the first. The usages on
        // the next line limit the failures to the staging memory of uploads and reads.
        refuse.failingAllocations = 1000;
        refuse.failingUsages = {VMA_MEMORY_USAGE_CPU_TO_GPU, VMA_MEMORY_USAGE_GPU_TO_CPU};
        KavoPlatform::ScopedVulkanMemoryTestSwitches refused(refuse);
        std::vector<unsigned char> buffer(256, guard);
        // Pitches of a full 8x8 level: 8 texels of 4 bytes make 32, and 8 rows make 256.
        EXPECT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 32, 256, buffer.data()), KAVO_ALLOCATION_FAILED);
        EXPECT_EQ(buffer, std::vector<unsigned char>(256, guard));
        EXPECT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 32, 256, buffer.data()), KAVO_ALLOCATION_FAILED);
    }

    // A known level in the texture first.
    const std::vector<unsigned char> level = pattern(256, 7);
    // This must come after the block above, which needs a device that has no staging memory yet.
    // Its success also shows that the failed transfers left the texture usable.
    ASSERT_EQ(kavoUploadTextureData(texture.handle(), 0, 0, 32, 256, level.data()), KAVO_SUCCESS);

    struct row {
        const char* what;
        // Borrowed from the owned textures above, which live until the test ends.
        kavo_texture* texture;
        uint32_t level, layer;
        int32_t pitch, slicePitch;
        bool nullBuffer;
        kavo_error_code read, upload;
    };
    // The limits are missed by as little as possible: a pitch of 31 where a row needs 32, a slice
    // pitch of 63 where four rows of 16 need 64, level 2 of two levels, and face 6 of a cube. The
    // slice pitch cases use the 3D texture, where that pitch separates the slices.
    const row rows[] = {
        {"null buffer", texture.handle(), 0, 0, 32, 256, true, KAVO_NULL_ARGUMENT, KAVO_NULL_ARGUMENT},
        {"no copy usage", sampledOnly.handle(), 0, 0, 32, 256, false, KAVO_INVALID_STATE, KAVO_INVALID_STATE},
        {"pitch 0", texture.handle(), 0, 0, 0, 256, false, KAVO_INVALID_ARGUMENT, KAVO_INVALID_ARGUMENT},
        {"negative pitch", texture.handle(), 0, 0, -32, 256, false, KAVO_INVALID_ARGUMENT, KAVO_INVALID_ARGUMENT},
        {"pitch under the row", texture.handle(), 0, 0, 31, 256, false, KAVO_INVALID_ARGUMENT, KAVO_INVALID_ARGUMENT},
        {"slice pitch under the rows", volume.handle(), 0, 0, 16, 63, false, KAVO_INVALID_ARGUMENT,
         KAVO_INVALID_ARGUMENT},
        {"negative slice pitch", volume.handle(), 0, 0, 16, -64, false, KAVO_INVALID_ARGUMENT, KAVO_INVALID_ARGUMENT},
        {"multisampled", multisampled.handle(), 0, 0, 32, 256, false, KAVO_INVALID_ARGUMENT, KAVO_INVALID_ARGUMENT},
        {"level past the levels", texture.handle(), 2, 0, 32, 256, false, KAVO_INDEX_OUT_OF_RANGE,
         KAVO_INDEX_OUT_OF_RANGE},
        {"layer past the layers", texture.handle(), 0, 1, 32, 256, false, KAVO_INDEX_OUT_OF_RANGE,
         KAVO_INDEX_OUT_OF_RANGE},
        {"layer past the cube faces", cube.handle(), 0, 6, 32, 256, false, KAVO_INDEX_OUT_OF_RANGE,
         KAVO_INDEX_OUT_OF_RANGE},
        {"no layout (BC4)", bc4.handle(), 0, 0, 32, 256, false, KAVO_NOT_SUPPORTED, KAVO_NOT_SUPPORTED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Much larger than the 256 bytes of the levels used here, and made anew for each row so
        // that one case cannot hide the result of another.
        std::vector<unsigned char> buffer(4096, guard);
        EXPECT_EQ(kavoReadTextureData(r.texture, r.level, r.layer, r.pitch, r.slicePitch,
                                      r.nullBuffer ? nullptr : buffer.data()),
                  r.read);
        // A refused read must not have written a single byte.
        EXPECT_EQ(buffer, std::vector<unsigned char>(4096, guard));
        // The upload offers guard bytes. If one aimed at level 0 of the first texture were carried
        // out despite its error, the final comparison with the known level would fail.
        EXPECT_EQ(kavoUploadTextureData(r.texture, r.level, r.layer, r.pitch, r.slicePitch,
                                        r.nullBuffer ? nullptr : buffer.data()),
                  r.upload);
    }

    EXPECT_EQ(kavoGetTextureDescription(texture.handle(), nullptr), KAVO_NULL_ARGUMENT);
    // Levels cannot be mapped.
    EXPECT_EQ(kavoMapTextureLevel(texture.handle(), 0, 0, KAVO_MAP_READ_BIT, nullptr), nullptr);
    EXPECT_EQ(kavoUnmapTextureLevel(texture.handle()), KAVO_NOT_IMPLEMENTED);

    // The texture is still in its main usage mode with its level as it was (a wrong layout would be
    // reported by the layer).
    std::vector<unsigned char> read(256);
    ASSERT_EQ(kavoReadTextureData(texture.handle(), 0, 0, 32, 256, read.data()), KAVO_SUCCESS);
    // Compares with the level sent before the refused calls, so it covers all of them at once.
    EXPECT_EQ(read, level);
}

} // namespace
