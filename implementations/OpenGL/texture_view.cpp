/*
 * Turns a texture view into GL calls on the texture it refers to. Binding and attaching both lock
 * the weak texture reference first, then read the target and name from the GLTexture and issue the
 * calls directly, so they must already run on the GL thread.
 */
#include "texture_view.hpp"

#include "device.hpp"
#include "texture.hpp"

#include <utility>

namespace KavoGL {

GLAbstractTextureView::GLAbstractTextureView(kavo::ref<kavo::device> device, kavo::weak_reference<kavo::texture> texture,
                                             const kavo_texture_view_description& description)
    : device_(std::move(device)), texture_(std::move(texture)), description_(description)
{
}

GLAbstractTextureView::~GLAbstractTextureView() = default;

kavo_texture* GLAbstractTextureView::getTextureFromView() { return texture_.lock().detach(); }

void GLFullTextureView::bind(uint32_t unit)
{
    // The local reference keeps the texture object alive until the calls below have used its name.
    kavo::ref<kavo::texture> texture = lockTexture();
    if (!texture)
        return;
    const GLTexture* glTexture = texture.as<GLTexture>();
    device_.as<GLDevice>()->gl().glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(glTexture->target, glTexture->handle);
}

void GLFullTextureView::attachToFramebuffer(GLenum framebufferTarget, GLenum attachment)
{
    kavo::ref<kavo::texture> texture = lockTexture();
    if (!texture || description_.type != KAVO_TEXTURE_KIND_2D)
        return;
    const GLTexture* glTexture = texture.as<GLTexture>();
    const GLExtensionFunctions& gl = device_.as<GLDevice>()->gl();
    const GLint level = static_cast<GLint>(description_.subresource_range.base_miplevel);
    // Layers of an array texture attach one at a time; a multisample texture has no layers in GL.
    if (glTexture->target != GL_TEXTURE_2D_ARRAY) {
        gl.glFramebufferTexture2D(framebufferTarget, attachment, glTexture->target, glTexture->handle, level);
    } else {
        // Only the base layer is attached: a view with base level 1 and base layer 3 renders into
        // layer 3 of level 1, whatever its other ranges say.
        gl.glFramebufferTextureLayer(framebufferTarget, attachment, glTexture->handle, level,
                                     static_cast<GLint>(description_.subresource_range.base_arraylayer));
    }
}

} // namespace KavoGL
