// A Vulkan texture: a VkImage with its memory from the allocator, resting in the layout of its main
// usage mode between operations. Creation clears it (or, for block-compressed formats, only moves it to
// that layout) on the setup list; level reads and uploads go through the read-back and upload lists'
// staging buffers, each waiting until the GPU has finished. Levels cannot be mapped on this backend.
#pragma once

#include "implicit_command_lists.hpp"
#include "kavo_interfaces.hpp"
#include "texture_formats.hpp"
#include "vulkan_memory/vulkan_memory.hpp"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <mutex>

namespace KavoVulkan {

class KVkTexture : public kavo::texture {
public:
    // A texture made and cleared as described, or empty: for a null description, a kind outside 0 to 5,
    // a format without a VkFormat, a main usage mode that is 0 or not among the usage modes, depth or
    // stencil usage on a colour format, sizes, levels, layers or a sample count the device refuses for
    // the format and usage, or when the allocator or the initial clear fails.
    static kavo::ref<kavo::texture> create(const kavo::ref<kavo::device>& device,
                                           const kavo_texture_description* description);
    // Wraps an image the texture does not own (a swap-chain image); the caller gives its aspects.
    static kavo::ref<kavo::texture> createFromImage(const kavo::ref<kavo::device>& device,
                                                    const kavo_texture_description& description, VkImage image,
                                                    VkImageAspectFlags aspects);

    KVkTexture(kavo::ref<kavo::device> owner, const kavo_texture_description& textureDescription);
    ~KVkTexture() override;

    // kavo::texture. Reads and uploads answer, before anything moves: KAVO_NULL_ARGUMENT without a
    // buffer, KAVO_INVALID_STATE without the copy usage, KAVO_INVALID_ARGUMENT for a multisampled texture
    // or a pitch below the level's row (or, for 3D levels, a slice pitch below its rows),
    // KAVO_INDEX_OUT_OF_RANGE for a level or layer the texture lacks, KAVO_NOT_SUPPORTED for a format
    // whose levels have no layout, KAVO_ALLOCATION_FAILED when there is no staging memory for the level.
    kavo_error_code getTextureDescription(kavo_texture_description* destination) override;
    void* mapTextureLevel(uint32_t level, uint32_t arrayIndex, kavo_mapping_flags flags, const void* region) override;
    kavo_error_code unmapTextureLevel() override;
    kavo_error_code readTextureData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                    void* buffer) override;
    kavo_error_code readTextureSubData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                       const void* sourceRegion, const void* destinationSize, void* buffer) override;
    kavo_error_code uploadTextureData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                      const void* data) override;
    kavo_error_code uploadTextureSubData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                         const void* sourceSize, const void* destinationRegion,
                                         const void* data) override;
    kavo_error_code getTextureFullViewDescription(kavo_texture_view_description* destination) override;
    kavo_texture_view* createTextureView(const kavo_texture_view_description* viewDescription) override;
    kavo_texture_view* getOrCreateFullTextureView() override;

    // The create info of a view of the image as described; false when the image cannot be seen that way.
    bool describeImageView(const kavo_texture_view_description& viewDescription, VkImageViewCreateInfo& info) const;

    // The layers of the image: the description's layers (0 read as 1), six per layer for cubes.
    uint32_t imageLayerCount() const;

    kavo::ref<kavo::device> device;
    kavo_texture_description description;
    VkImage image = VK_NULL_HANDLE;
    // Every aspect of the image's format; the barriers of command lists cover these.
    VkImageAspectFlags aspectMask = 0;
    VmaAllocation allocation = nullptr;
    bool owned = false;

private:
    // The view object for a description, or empty when the image cannot be seen that way.
    kavo::ref<kavo::texture_view> makeView(const kavo_texture_view_description& viewDescription);
    // What moves one level between the caller's memory and a staging buffer.
    struct LevelTransfer {
        VkImageSubresourceRange range{}; // every aspect of the level and layer, for the barriers
        VkBufferImageCopy region{};      // the copy, of the aspect transfers use
        VkSubresourceLayout staged{};    // the level in the staging buffer
        int64_t rowBytes = 0;            // the level's own bytes of a row (or of a row of blocks)
        int64_t rows = 0;                // rows of a slice
        uint32_t slices = 0;
        bool onePiece = false;           // the caller's pitches are the staging buffer's
    };
    // The answer of a read or upload that ends before any byte moves; with KAVO_SUCCESS, the transfer.
    kavo_error_code checkTransfer(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                  const void* buffer, kavo_texture_usage_mask copyUsage,
                                  LevelTransfer& transfer) const;
    // Records and runs the copy on the list, moving the level from its main usage mode to the copy
    // mode and back. False when a step failed.
    bool recordTransfer(KVkStagingCommandList& list, kavo_texture_usage_mask copyMode,
                        const LevelTransfer& transfer) const;

    std::mutex fullViewMutex;
    kavo::ref<kavo::texture_view> fullView;
};

} // namespace KavoVulkan
