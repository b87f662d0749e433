#include "texture.hpp"

#include "buffer.hpp"
#include "device.hpp"
#include "texture_view.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace KavoGL {

using KavoCommon::computeTextureTransferLayout;
using KavoCommon::TextureTransferLayout;

namespace {

// A description size as a GL size; false when it does not fit.
bool toGLSize(uint32_t size, GLsizei& out)
{
    if (size > static_cast<uint32_t>(std::numeric_limits<GLsizei>::max()))
        return false;
    out = static_cast<GLsizei>(size);
    return true;
}

} // namespace

GLTexture::GLTexture(kavo::ref<kavo::device> device, const kavo_texture_description& description)
    : target(targetFor(description)),
      device_(std::move(device)),
      description_(description),
      format_(getTextureFormatInfo(description.format)),
      formatFacts_(KavoCommon::getTextureFormatFacts(description.format))
{
}

GLTexture::~GLTexture()
{
    if (!handle && !pixelBuffer_)
        return;
    GLDevice* device = device_.as<GLDevice>();
    device->onMainContextBlocking([this, device] {
        if (pixelBuffer_) {
            device->gl().glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            device->gl().glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            device->gl().glDeleteBuffers(1, &pixelBuffer_);
        }
        if (handle)
            glDeleteTextures(1, &handle);
    });
}

GLenum GLTexture::targetFor(const kavo_texture_description& description)
{
    switch (description.type) {
    case KAVO_TEXTURE_KIND_BUFFER:
        return GL_TEXTURE_BUFFER;
    case KAVO_TEXTURE_KIND_1D:
        return description.layers >= 2 ? GL_TEXTURE_1D_ARRAY : GL_TEXTURE_1D;
    case KAVO_TEXTURE_KIND_2D:
        if (description.sample_count >= 2)
            return GL_TEXTURE_2D_MULTISAMPLE;
        return description.layers >= 2 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    case KAVO_TEXTURE_KIND_CUBE:
        return GL_TEXTURE_CUBE_MAP;
    case KAVO_TEXTURE_KIND_3D:
        return GL_TEXTURE_3D;
    default:
        return 0;
    }
}

kavo::ref<kavo::texture> GLTexture::create(const kavo::ref<kavo::device>& device,
                                           const kavo_texture_description* description)
{
    if (!device || !description)
        return {};
    const TextureFormatInfo& format = getTextureFormatInfo(description->format);
    if (format.internalFormat == 0 || targetFor(*description) == 0)
        return {};
    kavo::ref<kavo::texture> texture = kavo::newObject<GLTexture>(device, *description);
    GLTexture* self = texture.as<GLTexture>();
    bool allocated = false;
    if (!device.as<GLDevice>()->onMainContextBlocking([self, &format, &allocated] {
            allocated = self->allocateStorage(format);
        }) ||
        !allocated)
        return {}; // the texture's destructor deletes whatever name it got
    return texture;
}

bool GLTexture::allocateStorage(const TextureFormatInfo& format)
{
    const GLExtensionFunctions& gl = device_.as<GLDevice>()->gl();
    if (target == GL_TEXTURE_BUFFER) {
        // A buffer texture takes its texels from a buffer; it has no storage of its own.
        glGenTextures(1, &handle);
        if (handle)
            glBindTexture(target, handle);
        return handle != 0;
    }
    GLsizei width = 0;
    GLsizei height = 0;
    GLsizei depth = 0;
    GLsizei layers = 0;
    GLsizei samples = 0;
    if (!toGLSize(description_.width, width) || !toGLSize(description_.height, height) ||
        !toGLSize(description_.depth, depth) || !toGLSize(description_.layers, layers) ||
        !toGLSize(description_.sample_count, samples))
        return false;
    if (!gl.glTexStorage1D || !gl.glTexStorage2D || !gl.glTexStorage3D || !gl.glTexStorage2DMultisample)
        return false;

    glGenTextures(1, &handle);
    if (!handle)
        return false;
    glBindTexture(target, handle);
    const GLsizei levels = description_.miplevels;
    const GLenum internalFormat = format.internalFormat;
    switch (target) {
    case GL_TEXTURE_1D:
        gl.glTexStorage1D(target, levels, internalFormat, width);
        break;
    case GL_TEXTURE_1D_ARRAY:
        gl.glTexStorage2D(target, levels, internalFormat, width, layers);
        break;
    case GL_TEXTURE_2D_MULTISAMPLE:
        gl.glTexStorage2DMultisample(target, samples, internalFormat, width, height, GL_FALSE);
        break;
    case GL_TEXTURE_2D:
    case GL_TEXTURE_CUBE_MAP:
        gl.glTexStorage2D(target, levels, internalFormat, width, height);
        break;
    case GL_TEXTURE_2D_ARRAY:
        gl.glTexStorage3D(target, levels, internalFormat, width, height, layers);
        break;
    case GL_TEXTURE_3D:
        gl.glTexStorage3D(target, levels, internalFormat, width, height, depth);
        break;
    default:
        return false;
    }
    // Storage that GL refused (sizes, level or sample counts, a format the target cannot take) leaves
    // the texture mutable: a texture without storage is no texture.
    GLint immutable = GL_FALSE;
    glGetTexParameteriv(target, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    glFinish();
    return immutable == GL_TRUE;
}

kavo_error_code GLTexture::getTextureDescription(kavo_texture_description* description)
{
    if (!description)
        return KAVO_NULL_ARGUMENT;
    *description = description_;
    return KAVO_SUCCESS;
}

bool GLTexture::canTransfer(uint32_t level, uint32_t arrayIndex) const
{
    // Buffer textures have no texels of their own and GL reads or writes no multisample texels.
    if (target == GL_TEXTURE_BUFFER || target == GL_TEXTURE_2D_MULTISAMPLE)
        return false;
    if (level >= description_.miplevels)
        return false;
    // Formats without a transfer format (the depth-only and stencil-only readings of D24S8) never move
    // texels, and compressed texels go to 2D, cube and 3D levels only.
    if (!formatFacts_.compressed && format_.pixelFormat == 0)
        return false;
    if (formatFacts_.compressed &&
        (formatFacts_.blockBytes == 0 || target == GL_TEXTURE_1D || target == GL_TEXTURE_1D_ARRAY))
        return false;
    if ((target == GL_TEXTURE_1D_ARRAY || target == GL_TEXTURE_2D_ARRAY) && arrayIndex >= description_.layers)
        return false;
    if (target == GL_TEXTURE_CUBE_MAP && arrayIndex >= 6)
        return false;
    return computeTextureTransferLayout(description_, level).size > 0;
}

bool GLTexture::canReadBack() const
{
    const GLExtensionFunctions& gl = device_.as<GLDevice>()->gl();
    return !formatFacts_.compressed || gl.glGetCompressedTextureSubImage || gl.glGetCompressedTexImage;
}

bool GLTexture::isLayered() const { return target == GL_TEXTURE_1D_ARRAY || target == GL_TEXTURE_2D_ARRAY; }

GLenum GLTexture::transferTarget(uint32_t arrayIndex) const
{
    return target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + arrayIndex : target;
}

void* GLTexture::mapTextureLevel(uint32_t level, uint32_t arrayIndex, kavo_mapping_flags flags, const void*)
{
    if (mappedPointer_)
        return mappedPointer_;
    if (flags != KAVO_MAP_READ_BIT && flags != KAVO_MAP_WRITE_BIT && flags != (KAVO_MAP_READ_BIT | KAVO_MAP_WRITE_BIT))
        return nullptr;
    if (!canTransfer(level, arrayIndex))
        return nullptr;
    const bool read = (flags & KAVO_MAP_READ_BIT) != 0;
    if (read && !canReadBack())
        return nullptr;
    const bool write = (flags & KAVO_MAP_WRITE_BIT) != 0;
    const GLenum bufferTarget = write ? GL_PIXEL_UNPACK_BUFFER : GL_PIXEL_PACK_BUFFER;
    const GLenum access = !write ? GL_READ_ONLY : !read ? GL_WRITE_ONLY : GL_READ_WRITE;

    GLDevice* device = device_.as<GLDevice>();
    void* pointer = nullptr;
    device->onMainContextBlocking([&] {
        const GLExtensionFunctions& gl = device->gl();
        if (!pixelBuffer_) {
            // One pixel buffer serves every level: level 0 is the largest.
            const TextureTransferLayout largest = computeTextureTransferLayout(description_, 0);
            gl.glGenBuffers(1, &pixelBuffer_);
            if (!pixelBuffer_)
                return;
            gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer_);
            const bool allocated = allocateBufferStorage(gl, GL_PIXEL_PACK_BUFFER, largest.size, nullptr,
                                                         GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_CLIENT_STORAGE_BIT,
                                                         GL_STREAM_COPY);
            gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            if (!allocated) {
                gl.glDeleteBuffers(1, &pixelBuffer_);
                pixelBuffer_ = 0;
                return;
            }
        }
        if (read)
            readLevelIntoPixelBuffer(level, arrayIndex);
        gl.glBindBuffer(bufferTarget, pixelBuffer_);
        pointer = gl.glMapBuffer(bufferTarget, access);
        gl.glBindBuffer(bufferTarget, 0);
    });
    if (!pointer)
        return nullptr;
    mappingFlags_ = flags;
    mappedLevel_ = static_cast<int32_t>(level);
    mappedLayer_ = static_cast<int32_t>(arrayIndex);
    mappedPointer_ = pointer;
    return pointer;
}

void GLTexture::readLevelIntoPixelBuffer(uint32_t level, uint32_t arrayIndex)
{
    const GLExtensionFunctions& gl = device_.as<GLDevice>()->gl();
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer_);
    glBindTexture(target, handle);
    const TextureTransferLayout layout = computeTextureTransferLayout(description_, level);
    const auto glLevel = static_cast<GLint>(level);
    const auto layer = static_cast<GLint>(arrayIndex);
    if (!isLayered()) {
        // The whole level, of a cube map the face.
        if (formatFacts_.compressed && gl.glGetCompressedTexImage)
            gl.glGetCompressedTexImage(transferTarget(arrayIndex), glLevel, nullptr);
        else if (formatFacts_.compressed && target == GL_TEXTURE_CUBE_MAP)
            gl.glGetCompressedTextureSubImage(handle, glLevel, 0, 0, layer, layout.logicalWidth, layout.logicalHeight,
                                              1, layout.size, nullptr);
        else if (formatFacts_.compressed)
            gl.glGetCompressedTextureSubImage(handle, glLevel, 0, 0, 0, layout.logicalWidth, layout.logicalHeight,
                                              layout.logicalDepth, layout.size, nullptr);
        else
            glGetTexImage(transferTarget(arrayIndex), glLevel, format_.pixelFormat, format_.pixelType, nullptr);
    } else if (formatFacts_.compressed && gl.glGetCompressedTextureSubImage) {
        gl.glGetCompressedTextureSubImage(handle, glLevel, 0, 0, layer, layout.logicalWidth, layout.logicalHeight, 1,
                                          layout.size, nullptr);
    } else if (!formatFacts_.compressed && gl.glGetTextureSubImage) {
        // The layer of a 1D array is a row of its level, that of a 2D array a slice.
        const bool rows = target == GL_TEXTURE_1D_ARRAY;
        gl.glGetTextureSubImage(handle, glLevel, 0, rows ? layer : 0, rows ? 0 : layer, layout.logicalWidth,
                                rows ? 1 : layout.logicalHeight, 1, format_.pixelFormat, format_.pixelType,
                                layout.size, nullptr);
    } else {
        readLayerOfWholeLevel(level, arrayIndex);
    }
    glFinish();
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void GLTexture::readLayerOfWholeLevel(uint32_t level, uint32_t arrayIndex)
{
    // Contexts before GL 4.5 read whole levels only: every layer into memory, then the one asked for
    // into the pixel buffer. Layers lie one transfer layout apart, as GL packs them.
    const GLExtensionFunctions& gl = device_.as<GLDevice>()->gl();
    const TextureTransferLayout layout = computeTextureTransferLayout(description_, level);
    std::vector<uint8_t> wholeLevel(static_cast<size_t>(layout.size) * description_.layers);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (formatFacts_.compressed)
        gl.glGetCompressedTexImage(target, static_cast<GLint>(level), wholeLevel.data());
    else
        glGetTexImage(target, static_cast<GLint>(level), format_.pixelFormat, format_.pixelType, wholeLevel.data());
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, pixelBuffer_);
    // The pixel buffer's storage takes writes through mappings only.
    if (void* pixels = gl.glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, layout.size, GL_MAP_WRITE_BIT)) {
        std::memcpy(pixels, wholeLevel.data() + size_t{arrayIndex} * static_cast<size_t>(layout.size),
                    static_cast<size_t>(layout.size));
        gl.glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
}

kavo_error_code GLTexture::unmapTextureLevel()
{
    if (!mappedPointer_)
        return KAVO_INVALID_STATE;
    const bool write = (mappingFlags_ & KAVO_MAP_WRITE_BIT) != 0;
    const GLenum bufferTarget = write ? GL_PIXEL_UNPACK_BUFFER : GL_PIXEL_PACK_BUFFER;
    GLDevice* device = device_.as<GLDevice>();
    device->onMainContextBlocking([&] {
        device->gl().glBindBuffer(bufferTarget, pixelBuffer_);
        device->gl().glUnmapBuffer(bufferTarget);
        device->gl().glBindBuffer(bufferTarget, 0);
        if (write)
            uploadPixelBufferIntoLevel();
    });
    mappedPointer_ = nullptr;
    return KAVO_SUCCESS;
}

void GLTexture::uploadPixelBufferIntoLevel()
{
    const GLExtensionFunctions& gl = device_.as<GLDevice>()->gl();
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pixelBuffer_);
    glBindTexture(target, handle);
    const TextureTransferLayout layout = computeTextureTransferLayout(description_, static_cast<uint32_t>(mappedLevel_));
    const GLint level = mappedLevel_;
    const GLint layer = mappedLayer_;
    const GLsizei width = layout.logicalWidth;
    const GLsizei height = layout.logicalHeight;
    const GLsizei depth = layout.logicalDepth;
    const GLenum pixelFormat = format_.pixelFormat;
    const GLenum pixelType = format_.pixelType;
    const GLenum internalFormat = format_.internalFormat;
    const bool compressed = formatFacts_.compressed;
    switch (target) {
    case GL_TEXTURE_1D:
        glTexSubImage1D(target, level, 0, width, pixelFormat, pixelType, nullptr);
        break;
    case GL_TEXTURE_1D_ARRAY:
        glTexSubImage2D(target, level, 0, layer, width, 1, pixelFormat, pixelType, nullptr);
        break;
    case GL_TEXTURE_2D:
        if (compressed)
            gl.glCompressedTexSubImage2D(target, level, 0, 0, width, height, internalFormat, layout.size, nullptr);
        else
            glTexSubImage2D(target, level, 0, 0, width, height, pixelFormat, pixelType, nullptr);
        break;
    case GL_TEXTURE_2D_ARRAY:
        if (compressed)
            gl.glCompressedTexSubImage3D(target, level, 0, 0, layer, width, height, 1, internalFormat, layout.size,
                                         nullptr);
        else
            gl.glTexSubImage3D(target, level, 0, 0, layer, width, height, 1, pixelFormat, pixelType, nullptr);
        break;
    case GL_TEXTURE_CUBE_MAP:
        // The faces of a cube map are its layers.
        if (compressed)
            gl.glCompressedTexSubImage2D(transferTarget(static_cast<uint32_t>(layer)), level, 0, 0, width, height,
                                         internalFormat, layout.size, nullptr);
        else
            glTexSubImage2D(transferTarget(static_cast<uint32_t>(layer)), level, 0, 0, width, height, pixelFormat,
                            pixelType, nullptr);
        break;
    case GL_TEXTURE_3D:
        if (compressed)
            gl.glCompressedTexSubImage3D(target, level, 0, 0, 0, width, height, depth, internalFormat, layout.size,
                                         nullptr);
        else
            gl.glTexSubImage3D(target, level, 0, 0, 0, width, height, depth, pixelFormat, pixelType, nullptr);
        break;
    default:
        break;
    }
    glFinish();
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

kavo_error_code GLTexture::readTextureData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                           void* buffer)
{
    if (!buffer)
        return KAVO_NULL_ARGUMENT;
    // The caller's rows and slices lie forward from the buffer: a pitch that is not positive would
    // write before it or over one row again and again.
    const TextureTransferLayout layout = computeTextureTransferLayout(description_, level);
    if (pitch <= 0 || (layout.depth > 1 && slicePitch <= 0))
        return KAVO_INVALID_ARGUMENT;
    // A mapping the application holds stays its own: reading through it would end it.
    if (mappedPointer_)
        return KAVO_INVALID_STATE;
    // A level this device has no call to read back is not read, and nothing is written.
    if (canTransfer(level, arrayIndex) && !canReadBack())
        return KAVO_NOT_IMPLEMENTED;
    const auto* mapped = static_cast<const uint8_t*>(mapTextureLevel(level, arrayIndex, KAVO_MAP_READ_BIT, nullptr));
    if (!mapped)
        return KAVO_FAILED;

    auto* destination = static_cast<uint8_t*>(buffer);
    if (pitch == layout.rowPitch && (layout.depth == 1 || slicePitch == layout.slicePitch)) {
        std::memcpy(destination, mapped, static_cast<size_t>(layout.size));
    } else {
        // Rows in level order, as on the whole-level copy; each as much of the row as the pitch holds.
        const int32_t rows = layout.slicePitch / layout.rowPitch;
        const auto rowBytes = static_cast<size_t>(std::min(pitch, layout.rowPitch));
        KavoCommon::copyLevelRows(destination, pitch, slicePitch, mapped, layout.rowPitch, layout.slicePitch, rows,
                                  layout.depth, rowBytes);
    }
    unmapTextureLevel();
    return KAVO_SUCCESS;
}

kavo_error_code GLTexture::readTextureSubData(uint32_t, uint32_t, int32_t, int32_t, const void*, const void*, void*)
{
    return KAVO_NOT_IMPLEMENTED;
}

kavo_error_code GLTexture::uploadTextureData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                             const void* data)
{
    return uploadTextureSubData(level, arrayIndex, pitch, slicePitch, nullptr, nullptr, data);
}

kavo_error_code GLTexture::uploadTextureSubData(uint32_t level, uint32_t arrayIndex, int32_t pitch, int32_t slicePitch,
                                                const void* sourceSize, const void* destinationRegion,
                                                const void* data)
{
    if (!data)
        return KAVO_NULL_ARGUMENT;
    // A negative pitch walks the source rows backwards from the data pointer (and a negative slice pitch
    // its slices); a zero one would upload one row, or one slice, again and again.
    const TextureTransferLayout layout = computeTextureTransferLayout(description_, level);
    if (pitch == 0 || (layout.depth > 1 && slicePitch == 0))
        return KAVO_INVALID_ARGUMENT;
    if (mappedPointer_)
        return KAVO_INVALID_STATE;
    auto* mapped = static_cast<uint8_t*>(mapTextureLevel(level, arrayIndex, KAVO_MAP_WRITE_BIT, nullptr));
    if (!mapped)
        return KAVO_FAILED;

    const auto* source = static_cast<const uint8_t*>(data);
    const bool regionGiven = sourceSize || destinationRegion;
    if (!regionGiven && pitch == layout.rowPitch && (layout.depth == 1 || slicePitch == layout.slicePitch)) {
        std::memcpy(mapped, source, static_cast<size_t>(layout.size));
    } else {
        const int32_t rows = layout.slicePitch / layout.rowPitch;
        const auto rowBytes = static_cast<size_t>(std::min<int64_t>(pitch < 0 ? -int64_t{pitch} : pitch, layout.rowPitch));
        KavoCommon::copyLevelRows(mapped, layout.rowPitch, layout.slicePitch, source, pitch, slicePitch, rows,
                                  layout.depth, rowBytes);
    }
    unmapTextureLevel();
    return KAVO_SUCCESS;
}

kavo_error_code GLTexture::getTextureFullViewDescription(kavo_texture_view_description* description)
{
    if (!description)
        return KAVO_NULL_ARGUMENT;
    *description = kavo_texture_view_description{};
    description->type = description_.type;
    description->format = description_.format;
    description->sample_count = 0;
    description->components = {KAVO_SWIZZLE_R, KAVO_SWIZZLE_G, KAVO_SWIZZLE_B, KAVO_SWIZZLE_A};
    description->subresource_range.usage_mode = description_.usage_modes;
    description->subresource_range.base_miplevel = 0;
    description->subresource_range.level_count = description_.miplevels;
    description->subresource_range.base_arraylayer = 0;
    description->subresource_range.layer_count = description_.layers;
    return KAVO_SUCCESS;
}

kavo_texture_view* GLTexture::createTextureView(const kavo_texture_view_description*) { return nullptr; }

kavo_texture_view* GLTexture::getOrCreateFullTextureView()
{
    std::lock_guard<std::mutex> lock(fullViewMutex_);
    if (!fullView_) {
        kavo_texture_view_description description;
        getTextureFullViewDescription(&description);
        fullView_ = kavo::newObject<GLFullTextureView>(
            device_, kavo::weak_reference<kavo::texture>(selfReference<kavo::texture>()), description);
    }
    return fullView_.newReference();
}

} // namespace KavoGL
