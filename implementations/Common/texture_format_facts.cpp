#include "texture_format_facts.hpp"

#include "enumeration_table.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>

namespace KavoCommon {

namespace {

// One past the highest format value the table knows (the last block-compressed value is 257).
constexpr int formatTableSize = 258;

constexpr TextureFormatFacts texel(int32_t bytes) { return TextureFormatFacts{bytes, 0, false}; }
constexpr TextureFormatFacts block(int32_t blockBytes) { return TextureFormatFacts{0, blockBytes, true}; }
// Block-compressed values whose block this interface does not describe.
constexpr TextureFormatFacts unknownBlock() { return TextureFormatFacts{0, 0, true}; }

// The 4-byte BGRX formats count their unused X byte; D32 float S8X24 and its readings are 8 bytes.
constexpr RangeRow<TextureFormatFacts> formatRows[] = {
    {1, 4, texel(16)},
    {5, 8, texel(12)},
    {9, 22, texel(8)},
    {23, 47, texel(4)},
    {48, 59, texel(2)},
    {60, 65, texel(1)},
    {70, 72, block(8)},
    {73, 78, block(16)},
    {79, 84, unknownBlock()},
    {85, 86, texel(2)},
    {87, 88, texel(4)},
    {90, 93, texel(4)},
    {200, 209, unknownBlock()},
    {230, 257, unknownBlock()},
};

constexpr std::array<TextureFormatFacts, formatTableSize> formatTable = tableFromRanges<formatTableSize>(formatRows);

int32_t levelSize(uint32_t size, uint32_t level)
{
    const uint32_t shifted = level < 32 ? size >> level : 0;
    const uint32_t atLeastOne = std::max<uint32_t>(shifted, 1);
    return static_cast<int32_t>(std::min<uint32_t>(atLeastOne, std::numeric_limits<int32_t>::max()));
}

} // namespace

const TextureFormatFacts& getTextureFormatFacts(kavo_texture_format format) { return entryOf(formatTable, format); }

bool isSrgbFormat(kavo_texture_format format)
{
    // The sRGB formats with a name (RGBA8, the three S3TC ones, BGRA8 and BGRX8); the block-compressed
    // formats without a name are sRGB at 201, 203, 205 and every odd value from 231 to 257.
    constexpr kavo_texture_format namedSrgbFormats[] = {29, 72, 75, 78, 91, 93};
    if (std::find(std::begin(namedSrgbFormats), std::end(namedSrgbFormats), format) != std::end(namedSrgbFormats))
        return true;
    if (format == 201 || format == 203 || format == 205)
        return true;
    return format >= 231 && format <= 257 && format % 2 == 1;
}

bool hasDepthComponent(kavo_texture_format format)
{
    return format == KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT || format == KAVO_TEXTURE_FORMAT_D32_FLOAT ||
           format == KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT || format == KAVO_TEXTURE_FORMAT_D16_UNORM;
}

bool hasStencilComponent(kavo_texture_format format)
{
    return format == KAVO_TEXTURE_FORMAT_D32_FLOAT_S8X24_UINT || format == KAVO_TEXTURE_FORMAT_D24_UNORM_S8_UINT;
}

TextureTransferLayout computeTextureTransferLayout(const kavo_texture_description& description, uint32_t level)
{
    const TextureFormatFacts& facts = getTextureFormatFacts(description.format);
    const int64_t logicalWidth = levelSize(description.width, level);
    // A 1D texture has one row whatever its description's height says.
    const int64_t logicalHeight = description.type == KAVO_TEXTURE_KIND_1D ? 1 : levelSize(description.height, level);
    const int64_t logicalDepth = description.type == KAVO_TEXTURE_KIND_3D ? levelSize(description.depth, level) : 1;

    // Each step stays within 64 bits: sizes are at most 2^31, and every product is checked against
    // 32 bits before it is multiplied again.
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    int64_t width = logicalWidth;
    int64_t height = logicalHeight;
    int64_t rowPitch = 0;
    if (facts.compressed) {
        width = std::max<int64_t>(4, (width + 3) / 4 * 4);
        height = std::max<int64_t>(4, (height + 3) / 4 * 4);
        rowPitch = width / 4 * facts.blockBytes;
    } else {
        rowPitch = (width * facts.bytesPerPixel + 3) / 4 * 4;
    }
    if (rowPitch <= 0 || rowPitch > limit || width > limit || height > limit)
        return TextureTransferLayout{};
    const int64_t slicePitch = (facts.compressed ? height / 4 : height) * rowPitch;
    if (slicePitch > limit || slicePitch * logicalDepth > limit)
        return TextureTransferLayout{};
    const int64_t size = slicePitch * logicalDepth;

    TextureTransferLayout layout;
    layout.rowPitch = static_cast<int32_t>(rowPitch);
    layout.slicePitch = static_cast<int32_t>(slicePitch);
    layout.width = static_cast<int32_t>(width);
    layout.height = static_cast<int32_t>(height);
    layout.depth = static_cast<int32_t>(logicalDepth);
    layout.size = static_cast<int32_t>(size);
    layout.logicalWidth = static_cast<int32_t>(logicalWidth);
    layout.logicalHeight = static_cast<int32_t>(logicalHeight);
    layout.logicalDepth = static_cast<int32_t>(logicalDepth);
    return layout;
}

void copyLevelRows(void* destination, int64_t destinationPitch, int64_t destinationSlicePitch, const void* source,
                   int64_t sourcePitch, int64_t sourceSlicePitch, int64_t rows, int64_t slices, size_t rowBytes)
{
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (int64_t slice = 0; slice < slices; ++slice)
        for (int64_t row = 0; row < rows; ++row)
            std::memcpy(to + static_cast<std::ptrdiff_t>(slice * destinationSlicePitch + row * destinationPitch),
                        from + static_cast<std::ptrdiff_t>(slice * sourceSlicePitch + row * sourcePitch), rowBytes);
}

} // namespace KavoCommon
