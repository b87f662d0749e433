// A GL texture with immutable storage. Its texels reach the application only through the texture's one
// pixel buffer: mapping a level for reading reads the level into the pixel buffer, unmapping a mapping
// for writing uploads the pixel buffer into the level; whole-level reads and uploads copy rows between
// the caller's memory and a mapping.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"
#include "texture_formats.hpp"

#include <mutex>

namespace KavoGL {

class GLTexture : public kavo::texture {
public:
    // Use create; public for kavo::newObject.
    GLTexture(kavo::ref<kavo::device> device, const kavo_texture_description& description);
    ~GLTexture() override;

    // A texture with storage for the description, or empty: for a null description, a kind or format
    // this backend cannot store, or storage that GL did not allocate (sizes, level count or sample count
    // the driver refuses).
    static kavo::ref<kavo::texture> create(const kavo::ref<kavo::device>& device,
                                           const kavo_texture_description* description);

    // The description the texture was made from.
    const kavo_texture_description& getDescription() const { return description_; }

    // kavo::texture
    kavo_error_code getTextureDescription(kavo_texture_description* description) override;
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
    kavo_error_code getTextureFullViewDescription(kavo_texture_view_description* description) override;
    kavo_texture_view* createTextureView(const kavo_texture_view_description* description) override;
    kavo_texture_view* getOrCreateFullTextureView() override;

    // For the GL thread (views, framebuffers, pipeline states, swap chains): the texture's GL name and
    // the target it is bound to (GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_CUBE_MAP, ...). Both are
    // set by create and never change.
    GLuint handle = 0;
    GLenum target = 0;

    // The GL target of a texture kind, or 0 for a kind outside 1 to 5.
    static GLenum targetFor(const kavo_texture_description& description);

private:
    // On the GL thread: the name and its storage. False when GL has no storage for the description.
    bool allocateStorage(const TextureFormatInfo& format);
    // Whether a level and layer can be transferred at all (GL has a transfer call for it).
    bool canTransfer(uint32_t level, uint32_t arrayIndex) const;
    // Whether the device has a call that reads the texture's levels back (compressed levels need one
    // beyond GL 1.1).
    bool canReadBack() const;
    // 1D and 2D arrays: a layer is a part of the level that GL reads and writes.
    bool isLayered() const;
    // The GL target that transfers of a layer use: a cube face's own target for cube maps.
    GLenum transferTarget(uint32_t arrayIndex) const;
    // With the pixel buffer bound at the pack target: the layer of the level into the pixel buffer.
    void readLevelIntoPixelBuffer(uint32_t level, uint32_t arrayIndex);
    void readLayerOfWholeLevel(uint32_t level, uint32_t arrayIndex);
    void uploadPixelBufferIntoLevel();

    kavo::ref<kavo::device> device_;
    const kavo_texture_description description_;
    const TextureFormatInfo& format_;
    const KavoCommon::TextureFormatFacts& formatFacts_;
    GLuint pixelBuffer_ = 0;
    kavo_mapping_flags mappingFlags_ = 0;
    int32_t mappedLevel_ = 0;
    int32_t mappedLayer_ = 0;
    void* mappedPointer_ = nullptr;
    std::mutex fullViewMutex_;
    kavo::ref<kavo::texture_view> fullView_;
};

} // namespace KavoGL
