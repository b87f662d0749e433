/*
 * Turns texture descriptions into Vulkan images and image views, and moves single mip levels
 * between the caller's memory and those images. Creation runs in stages: describeImage checks the
 * description and fills the create info, deviceCanMake puts that info to the driver, and the
 * allocator makes the image, which the setup list then brings to its main usage mode. Reads and
 * uploads share checkTransfer, which works out the copy, and recordTransfer, which runs it between
 * two mode changes. Views pass through describeImageView and makeView; the view of the whole
 * texture is built on first request and kept under a mutex.
 */
#include "texture.hpp"

#include "buffer.hpp"
#include "device.hpp"
#include "image_usage.hpp"
#include "texture_format_facts.hpp"
#include "texture_view.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace KavoVulkan {

namespace {

// Either usage bit asks for the same Vulkan attachment flag, so the two are tested together.
constexpr kavo_texture_usage_mask depthStencilUsage =
    KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT;
constexpr VkImageAspectFlags depthStencilAspects = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
// The image usages a view can be made for.
constexpr VkImageUsageFlags viewableUsage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

// A range check suffices because the kinds are consecutive values; the kind tables in
// texture_formats.cpp are indexed by the same values.
bool isTextureKind(kavo_texture_kind kind) { return kind >= KAVO_TEXTURE_KIND_UNKNOWN && kind <= KAVO_TEXTURE_KIND_3D; }

// Kinds below 2D (unknown, buffer, 1D) have a single row; only 3D has depth.
bool hasRows(kavo_texture_kind kind) { return kind >= KAVO_TEXTURE_KIND_2D; }

// Translates interface usage bits into image usage flags. describeImageView calls it again on the
// stored description, so both places agree on what the image was made for.
VkImageUsageFlags imageUsageOf(kavo_texture_usage_mask usage)
{
    // The transfer flags are set whatever the caller asked for: create clears the image as a copy
    // destination even when the description has no copy usage. Whether a caller may read or upload
    // is decided separately, by checkTransfer, from the interface's own bits.
    VkImageUsageFlags flags = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (usage & KAVO_TEXTURE_USAGE_SAMPLED)
        flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & KAVO_TEXTURE_USAGE_STORAGE)
        flags |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (usage & KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT)
        flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (usage & depthStencilUsage)
        flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    return flags;
}

// The number of levels of a full mip chain down to 1x1x1.
uint32_t fullMipCount(const VkExtent3D& extent)
{
    // The longest side decides the count, since the shorter sides stay at 1 once they get there.
    // For 256x64x1 the loop halves 256 eight times to reach 1, so the count is 9; for a side of 5
    // it passes 2 and 1, giving 3.
    uint32_t largest = std::max({extent.width, extent.height, extent.depth});
    uint32_t count = 1;
    while (largest >>= 1)
        ++count;
    return count;
}

// Whether the device can make the image: the format, kind, usage and flags are supported, and the
// extent, levels, layers and samples lie within what it allows for them.
bool deviceCanMake(const KVkDevice& device, const VkImageCreateInfo& info)
{
    // The limits depend on the combination of format, type, tiling, usage and flags, so the query
    // needs the finished create info. A combination the device does not support makes the call
    // fail, and properties is then not looked at.
    VkImageFormatProperties properties{};
    if (vkGetPhysicalDeviceImageFormatProperties(device.physicalDevice, info.format, info.imageType, info.tiling,
                                                 info.usage, info.flags, &properties) != VK_SUCCESS)
        return false;
    const VkExtent3D& extent = info.extent;
    const VkExtent3D& largest = properties.maxExtent;
    // maxMipLevels belongs to the largest extent the device allows, not to this one, so the chain
    // length of the actual extent is checked as well. A 4x4 image with 5 levels is refused here,
    // because its full chain has 3.
    return extent.width <= largest.width && extent.height <= largest.height && extent.depth <= largest.depth &&
           info.mipLevels <= properties.maxMipLevels && info.mipLevels <= fullMipCount(extent) &&
           info.arrayLayers <= properties.maxArrayLayers && (properties.sampleCounts & info.samples) != 0;
}

// The image a description asks for; false when the description is no texture (before the device is
// asked whether it can make it).
bool describeImage(const kavo_texture_description& description, VkImageCreateInfo& info)
{
    // This comes first because the later steps choose the height, depth and image type by kind.
    if (!isTextureKind(description.type))
        return false;
    // Formats with no Vulkan counterpart map to VK_FORMAT_UNDEFINED, which no image can be made
    // with.
    const VkFormat format = mapTextureFormat(description.format);
    if (format == VK_FORMAT_UNDEFINED)
        return false;
    // The texture rests in its main usage mode, which must be one of its uses: 0 has no layout to rest
    // in, and a mode outside the usage has a layout the image may not be in.
    const kavo_texture_usage_mask mainMode = description.main_usage_mode;
    // The second test keeps the bits of the main mode that the usage lacks. With usage bits
    // 0b0110, a main mode of 0b0010 leaves nothing and passes, while 0b1010 leaves 0b1000 and is
    // refused.
    if (mainMode == 0 || (mainMode & ~description.usage_modes) != 0)
        return false;
    // Depth and stencil attachments need a format with depth or stencil.
    if ((description.usage_modes & depthStencilUsage) && !(formatAspects(format) & depthStencilAspects))
        return false;
    // Gives 0 for a count Vulkan has no flag for, such as 3; the size check below refuses it.
    const VkSampleCountFlagBits samples = mapSampleCount(description.sample_count);
    const kavo_texture_kind kind = description.type;
    // Height and depth are forced to 1 for kinds that have none, so a 1D texture described with
    // height 0 is still accepted and a stray depth on a 2D texture is ignored.
    const uint32_t height = hasRows(kind) ? description.height : 1;
    const uint32_t depth = kind == KAVO_TEXTURE_KIND_3D ? description.depth : 1;
    // A layer count of 0 means a texture that is no array, which Vulkan expresses as one layer.
    // imageLayerCount applies the same rule and has to stay in step with this.
    const uint32_t layers = std::max<uint32_t>(description.layers, 1);
    if (samples == 0 || description.width == 0 || height == 0 || depth == 0 || description.miplevels == 0)
        return false;
    // Multisampled images have one level; cube faces are square.
    if (samples != VK_SAMPLE_COUNT_1_BIT && description.miplevels != 1)
        return false;
    // For cubes the description counts whole cubes, while Vulkan counts faces.
    const bool cube = kind == KAVO_TEXTURE_KIND_CUBE;
    if (cube && description.width != description.height)
        return false;
    // Keeps the multiplication by 6 below from wrapping in 32 bits, where a huge count could turn
    // into a small one that the device would accept.
    if (cube && layers > UINT32_MAX / 6)
        return false;

    // Filled only once every check above has passed, so a false answer leaves info as the caller
    // had it.
    info = VkImageCreateInfo{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // Without this flag Vulkan does not allow cube views of the image.
    info.flags = cube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
    info.imageType = mapImageType(kind);
    info.format = format;
    info.extent = VkExtent3D{description.width, height, depth};
    info.mipLevels = description.miplevels;
    // Two cubes become 12 image layers.
    info.arrayLayers = cube ? layers * 6 : layers;
    info.samples = samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = imageUsageOf(description.usage_modes);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents start out undefined; create's first mode change therefore starts from mode 0
    // rather than from a real mode.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return true;
}

} // namespace

// Stores the description but no image. The image members keep their defaults until create or
// createFromImage fills them in, and a texture destroyed before that releases nothing.
KVkTexture::KVkTexture(kavo::ref<kavo::device> owner, const kavo_texture_description& textureDescription)
    : device(std::move(owner)), description(textureDescription)
{
}

KVkTexture::~KVkTexture()
{
    // The full view's image view goes before the image it shows.
    fullView.reset();
    // vmaDestroyImage releases the image and its memory together. An image wrapped by
    // createFromImage has owned set to false and stays with whoever made it.
    if (owned && image)
        vmaDestroyImage(device.as<KVkDevice>()->sharedContext->memoryAllocator, image, allocation);
}

kavo::ref<kavo::texture> KVkTexture::create(const kavo::ref<kavo::device>& device,
                                            const kavo_texture_description* description)
{
    if (!device || !description)
        return {};
    VkImageCreateInfo imageInfo{};
    KVkDevice& vk = *device.as<KVkDevice>();
    // The order matters: deviceCanMake reads the create info that describeImage fills.
    if (!describeImage(*description, imageInfo) || !deviceCanMake(vk, imageInfo))
        return {};

    VmaAllocationCreateInfo allocationInfo{};
    allocationInfo.usage = KVkBuffer::mapHeapTypeToMemoryUsage(description->heap_type);
    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    if (vmaCreateImage(vk.sharedContext->memoryAllocator, &imageInfo, &allocationInfo, &image, &allocation,
                       nullptr) != VK_SUCCESS)
        return {};
    // Until this object holds the handles, nothing else would release them. Once image, allocation
    // and owned are set, each early return below frees them through the destructor.
    kavo::ref<kavo::texture> result = kavo::newObject<KVkTexture>(device, *description);
    KVkTexture& texture = *result.as<KVkTexture>();
    texture.image = image;
    texture.allocation = allocation;
    texture.owned = true;
    // Taken from the Vulkan format, so a combined format such as D24_UNORM_S8_UINT gets both depth
    // and stencil, and the clear and the mode changes reach both.
    texture.aspectMask = formatAspects(imageInfo.format);

    // The initial contents: depth 1 and stencil 0, or transparent black; block-compressed images cannot
    // be cleared and only move to their main usage mode.
    const VkImageSubresourceRange range{texture.aspectMask, 0, imageInfo.mipLevels, 0, imageInfo.arrayLayers};
    const kavo_texture_usage_mask usage = description->usage_modes;
    const kavo_texture_usage_mask mainMode = description->main_usage_mode;
    const bool depthStencil = (texture.aspectMask & depthStencilAspects) != 0;
    const bool compressed = KavoCommon::getTextureFormatFacts(description->format).compressed;
    // Each step runs only if those before it succeeded, because done short-circuits the rest. The
    // wait at the end means that the texture is handed out with its contents and mode already
    // settled.
    const kavo_error_code initialized = vk.withSetupCommandList([&](KVkSetupCommandList& list) {
        constexpr kavo_texture_usage_mask copyDestination = KAVO_TEXTURE_USAGE_COPY_DESTINATION;
        bool done = list.beginCommands();
        if (compressed) {
            done = done && list.setImageUsageMode(image, usage, 0, mainMode, range);
        } else {
            // A clear command needs the image in the copy-destination mode, so the uncompressed
            // path takes two mode changes: from 0 to copy destination, then after the clear on to
            // the main mode.
            done = done && list.setImageUsageMode(image, usage, 0, copyDestination, range);
            if (depthStencil)
                done = done && list.clearDepthStencilImage(image, range, usage, copyDestination,
                                                           VkClearDepthStencilValue{1.0f, 0});
            else
                done = done && list.clearColorImage(image, range, usage, copyDestination, VkClearColorValue{});
            done = done && list.setImageUsageMode(image, usage, copyDestination, mainMode, range);
        }
        done = done && list.submitAndWait();
        return done ? KAVO_SUCCESS : KAVO_FAILED;
    });
    if (initialized != KAVO_SUCCESS)
        return {}; // the texture's destructor destroys the image
    return result;
}

// Nothing is recorded here: the image is neither cleared nor moved to another mode. recordTransfer
// and the full view take description.main_usage_mode as the image's resting mode, so the
// description has to match how the image is really used.
kavo::ref<kavo::texture> KVkTexture::createFromImage(const kavo::ref<kavo::device>& device,
                                                     const kavo_texture_description& description, VkImage image,
                                                     VkImageAspectFlags aspects)
{
    if (!device || !image)
        return {};
    kavo::ref<kavo::texture> result = kavo::newObject<KVkTexture>(device, description);
    KVkTexture& texture = *result.as<KVkTexture>();
    texture.image = image;
    texture.aspectMask = aspects;
    texture.owned = false;
    return result;
}

uint32_t KVkTexture::imageLayerCount() const
{
    // Computed from the description and not stored, so it also holds for wrapped images. A cube
    // texture with 0 or 1 layers has 6 image layers, one with 3 has 18.
    const uint32_t layers = std::max<uint32_t>(description.layers, 1);
    return description.type == KAVO_TEXTURE_KIND_CUBE ? layers * 6 : layers;
}

kavo_error_code KVkTexture::getTextureDescription(kavo_texture_description* destination)
{
    if (!destination)
        return KAVO_NULL_ARGUMENT;
    *destination = description;
    return KAVO_SUCCESS;
}

// describeImage asks for optimal tiling, whose texel order is up to the driver, so there is no row
// pitch by which a mapped pointer could be read. Callers get null and use the read and upload
// calls instead.
void* KVkTexture::mapTextureLevel(uint32_t, uint32_t, kavo_mapping_flags, const void*) { return nullptr; }

kavo_error_code KVkTexture::unmapTextureLevel() { return KAVO_NOT_IMPLEMENTED; }

// Shared by reads and uploads, which differ here only in the copy usage they pass. The first
// failing check decides the error code, so the order of the checks is part of the behaviour. The
// transfer may be partly filled when an error is returned and counts only with KAVO_SUCCESS.
kavo_error_code KVkTexture::checkTransfer(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                          const void* buffer, kavo_texture_usage_mask copyUsage,
                                          LevelTransfer& transfer) const
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    if (!(description.usage_modes & copyUsage))
        return KAVO_INVALID_STATE;
    // Multisampled images cannot be copied to or from buffers.
    if (description.sample_count > 1)
        return KAVO_INVALID_ARGUMENT;
    // arrayIndex counts image layers, so on a cube texture it picks a face: index 7 is the second
    // face of the second cube.
    if (level >= description.miplevels || arrayIndex >= imageLayerCount())
        return KAVO_INDEX_OUT_OF_RANGE;
    // The unknown and buffer kinds are stored as 1D images, and their levels are single rows as well.
    kavo_texture_description stored = description;
    // Works on a copy of the description, so the texture goes on reporting the kind it was created
    // with.
    if (!hasRows(stored.type))
        stored.type = KAVO_TEXTURE_KIND_1D;
    TransferLayout layout;
    if (!computeTransferLayout(stored, level, layout))
        return KAVO_NOT_SUPPORTED;
    transfer.staged = layout.subresource;
    transfer.region = layout.copy;
    // A copy region names a single aspect, while the range on the next line names all of them for
    // the barriers. For D24_UNORM_S8_UINT the copy moves depth, and the barrier covers depth and
    // stencil.
    transfer.region.imageSubresource = {viewAspect(mapTextureFormat(description.format)), level, arrayIndex, 1};
    transfer.range = {aspectMask, level, 1, arrayIndex, 1};
    // The caller's rows hold at least the level's own bytes of a row (a row of blocks for compressed
    // formats), and its slices at least their rows; a pitch under the padded row pitch is fine.
    const KavoCommon::TextureFormatFacts& facts = KavoCommon::getTextureFormatFacts(description.format);
    // For plain formats this leaves out the padding: a level 3 texels wide at 4 bytes each has
    // rowBytes 12, whatever the staging row pitch is.
    transfer.rowBytes = facts.compressed ? static_cast<int64_t>(transfer.staged.rowPitch)
                                         : int64_t{facts.bytesPerPixel} * transfer.region.imageExtent.width;
    // Dividing the pitches counts rows of blocks for compressed formats without a separate case: a
    // depthPitch of 128 over a rowPitch of 32 gives 4.
    transfer.rows = static_cast<int64_t>(transfer.staged.depthPitch / transfer.staged.rowPitch);
    transfer.slices = transfer.region.imageExtent.depth;
    // Also refuses negative pitches, so the casts to the unsigned VkDeviceSize further down cannot
    // turn one into a huge value.
    if (pitch < transfer.rowBytes)
        return KAVO_INVALID_ARGUMENT;
    // slicePitch matters only with more than one slice, so callers may pass anything for a flat
    // level. The product is taken in 64 bits: 4 rows at a pitch of 64 need a slicePitch of at
    // least 256.
    if (transfer.slices > 1 && slicePitch < transfer.rows * pitch)
        return KAVO_INVALID_ARGUMENT;
    // The caller's memory lies as the staging buffer does: one copy moves the whole level.
    transfer.onePiece = static_cast<VkDeviceSize>(pitch) == transfer.staged.rowPitch &&
                        (transfer.slices == 1 || static_cast<VkDeviceSize>(slicePitch) == transfer.staged.depthPitch);
    return KAVO_SUCCESS;
}

bool KVkTexture::recordTransfer(KVkStagingCommandList& list, kavo_texture_usage_mask copyMode,
                                const LevelTransfer& transfer) const
{
    const kavo_texture_usage_mask usage = description.usage_modes;
    const kavo_texture_usage_mask mainMode = description.main_usage_mode;
    // The copy mode also sets the direction: copy source means from the image to the staging
    // buffer, any other mode the reverse.
    const bool reading = copyMode == KAVO_TEXTURE_USAGE_COPY_SOURCE;
    // The chain stops at the first step that fails, so nothing is submitted after a failed
    // recording. The mode changes cover just the one level and layer; the others stay in the main
    // mode throughout.
    return list.beginCommands() && list.setImageUsageMode(image, usage, mainMode, copyMode, transfer.range) &&
           (reading ? list.copyImageToStaging(image, transfer.region)
                    : list.copyStagingToImage(image, transfer.region)) &&
           list.setImageUsageMode(image, usage, copyMode, mainMode, transfer.range) && list.submitAndWait();
}

kavo_error_code KVkTexture::readTextureData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                            void* buffer)
{
    return readTextureSubData(level, arrayIndex, pitch, slicePitch, nullptr, nullptr, buffer);
}

kavo_error_code KVkTexture::readTextureSubData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                               const void*, const void*, void* buffer)
{
    constexpr kavo_texture_usage_mask copySource = KAVO_TEXTURE_USAGE_COPY_SOURCE;
    LevelTransfer transfer;
    if (const kavo_error_code checked =
            checkTransfer(level, arrayIndex, pitch, slicePitch, buffer, copySource, transfer);
        checked != KAVO_SUCCESS)
        return checked;
    const VkSubresourceLayout& staged = transfer.staged;
    // The staging buffer is sized for the whole padded level, not for the caller's rows.
    return device.as<KVkDevice>()->withReadbackCommandList(staged.size, 1, [&](KVkStagingCommandList& list) {
        // This has to come before the staging memory is read: recordTransfer returns once the GPU
        // has finished, and until then the buffer does not hold the level.
        if (!recordTransfer(list, copySource, transfer))
            return KAVO_FAILED;
        const auto* source = static_cast<const unsigned char*>(list.stagingPointer);
        auto* destination = static_cast<unsigned char*>(buffer);
        // The single copy writes staged.size bytes, row padding included, which fits because the
        // caller's pitches equal the staging ones.
        if (transfer.onePiece)
            std::memcpy(destination, source, staged.size);
        else // only the level's own bytes of each row: the caller's padding stays as it was
            KavoCommon::copyLevelRows(destination, pitch, slicePitch, source, staged.rowPitch, staged.depthPitch,
                                      transfer.rows, transfer.slices, static_cast<size_t>(transfer.rowBytes));
        return KAVO_SUCCESS;
    });
}

kavo_error_code KVkTexture::uploadTextureData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                              const void* data)
{
    return uploadTextureSubData(level, arrayIndex, pitch, slicePitch, nullptr, nullptr, data);
}

kavo_error_code KVkTexture::uploadTextureSubData(uint32_t level, uint32_t arrayIndex, int32_t pitch,
                                                 int32_t slicePitch, const void* sourceSize,
                                                 const void* destinationRegion, const void* data)
{
    constexpr kavo_texture_usage_mask copyDestination = KAVO_TEXTURE_USAGE_COPY_DESTINATION;
    LevelTransfer transfer;
    if (const kavo_error_code checked =
            checkTransfer(level, arrayIndex, pitch, slicePitch, data, copyDestination, transfer);
        checked != KAVO_SUCCESS)
        return checked;
    // With a region given, the rows are copied one by one (the region itself is not read).
    const bool onePiece = transfer.onePiece && !sourceSize && !destinationRegion;
    const VkSubresourceLayout& staged = transfer.staged;
    // The reverse order of a read: the staging memory is filled first, and then the copy that
    // consumes it is recorded and submitted. The caller's data is no longer needed once this
    // returns.
    return device.as<KVkDevice>()->withUploadCommandList(staged.size, 1, [&](KVkStagingCommandList& list) {
        const auto* source = static_cast<const unsigned char*>(data);
        auto* destination = static_cast<unsigned char*>(list.stagingPointer);
        if (onePiece)
            std::memcpy(destination, source, staged.size);
        else
            KavoCommon::copyLevelRows(destination, staged.rowPitch, staged.depthPitch, source, pitch, slicePitch,
                                      transfer.rows, transfer.slices, static_cast<size_t>(transfer.rowBytes));
        return recordTransfer(list, copyDestination, transfer) ? KAVO_SUCCESS : KAVO_FAILED;
    });
}

// Describes a view that describeImageView accepts for a texture with a viewable usage: same kind,
// same format, every level and layer. The identity of the channels is spelled out as R, G, B, A.
kavo_error_code KVkTexture::getTextureFullViewDescription(kavo_texture_view_description* destination)
{
    if (!destination)
        return KAVO_NULL_ARGUMENT;
    *destination = kavo_texture_view_description{};
    destination->type = description.type;
    destination->format = description.format;
    destination->sample_count = description.sample_count;
    destination->components = {KAVO_SWIZZLE_R, KAVO_SWIZZLE_G, KAVO_SWIZZLE_B, KAVO_SWIZZLE_A};
    kavo_texture_subresource_range& range = destination->subresource_range;
    // makeView turns this mode into the layout the view is used in, so the full view expects the
    // image in its resting layout.
    range.usage_mode = description.main_usage_mode;
    range.base_miplevel = 0;
    range.level_count = description.miplevels;
    range.base_arraylayer = 0;
    // One layer is seen as no array at all.
    range.layer_count = description.layers == 1 ? 0 : description.layers;
    return KAVO_SUCCESS;
}

// Only fills a create info and makes no Vulkan object. info is left alone when the answer is
// false.
bool KVkTexture::describeImageView(const kavo_texture_view_description& viewDescription,
                                   VkImageViewCreateInfo& info) const
{
    const KVkDevice& vk = *device.as<KVkDevice>();
    const kavo_texture_kind kind = viewDescription.type;
    // The comparison below is between Vulkan formats, so two interface formats stored alike can
    // stand in for each other: a BGRX view of a BGRA texture passes.
    const VkFormat format = mapTextureFormat(viewDescription.format);
    const kavo_texture_subresource_range& range = viewDescription.subresource_range;
    // A view sees the image in the image's own format (it is not made mutable) and as its own type; cube
    // views need a cube texture.
    if (!isTextureKind(kind) || format == VK_FORMAT_UNDEFINED || format != mapTextureFormat(description.format) ||
        mapImageType(kind) != mapImageType(description.type) ||
        (kind == KAVO_TEXTURE_KIND_CUBE && description.type != KAVO_TEXTURE_KIND_CUBE) ||
        !(imageUsageOf(description.usage_modes) & viewableUsage))
        return false;
    // A layer_count of 0 gives the plain view type and any other value the array type, so a count
    // of 1 on a 2D texture is an array of one. A cube texture may be viewed as 2D too, since its
    // image type is 2D.
    const VkImageViewType viewType = mapImageViewType(kind, range.layer_count);
    if (viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY && !vk.deviceFeatures.imageCubeArray)
        return false;
    // layer_count counts cubes for cube views, but base_arraylayer counts faces. On a texture of
    // two cubes, base 6 with count 0 covers 6 layers and ends at 12, just within the image; base 7
    // would end at 13 and be refused.
    const uint64_t layerCount = uint64_t{std::max<uint32_t>(range.layer_count, 1)} *
                                (kind == KAVO_TEXTURE_KIND_CUBE ? 6 : 1);
    // The sums are taken in 64 bits, so a base near the 32-bit limit cannot wrap round and pass.
    // With 4 levels, base 2 and count 3 reach 5 and are refused.
    if (range.level_count == 0 || uint64_t{range.base_miplevel} + range.level_count > description.miplevels ||
        uint64_t{range.base_arraylayer} + layerCount > imageLayerCount())
        return false;

    info = VkImageViewCreateInfo{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = viewType;
    info.format = format;
    // Takes the interface format rather than the Vulkan one, because BGRA and BGRX share a
    // VkFormat and differ only in how alpha is read.
    info.components = mapComponentMapping(viewDescription.components, viewDescription.format);
    info.subresourceRange = {viewAspect(format), range.base_miplevel, range.level_count, range.base_arraylayer,
                             static_cast<uint32_t>(layerCount)};
    return true;
}

// Both failures, a description the image cannot serve and a refusal by the driver, give an empty
// reference. The new handle is passed straight to the view object together with its layout.
kavo::ref<kavo::texture_view> KVkTexture::makeView(const kavo_texture_view_description& viewDescription)
{
    const KVkDevice& vk = *device.as<KVkDevice>();
    VkImageViewCreateInfo info{};
    if (!describeImageView(viewDescription, info))
        return {};
    VkImageView imageView = VK_NULL_HANDLE;
    if (vkCreateImageView(vk.device, &info, nullptr, &imageView) != VK_SUCCESS)
        return {};
    return KVkTextureView::create(device, selfReference<kavo::texture>(), imageView,
                                  usageModeToImageLayout(viewDescription.subresource_range.usage_mode),
                                  viewDescription);
}

// Builds a new view on each call, whereas getOrCreateFullTextureView hands out the one it keeps.
kavo_texture_view* KVkTexture::createTextureView(const kavo_texture_view_description* viewDescription)
{
    if (!viewDescription)
        return nullptr;
    return makeView(*viewDescription).detach();
}

kavo_texture_view* KVkTexture::getOrCreateFullTextureView()
{
    // Held across the test and the creation, so two threads asking at once cannot both build a
    // view.
    std::lock_guard guard(fullViewMutex);
    // If makeView fails, fullView stays empty and the next call tries again.
    if (!fullView) {
        kavo_texture_view_description full;
        getTextureFullViewDescription(&full);
        fullView = makeView(full);
    }
    return fullView.newReference();
}

} // namespace KavoVulkan
