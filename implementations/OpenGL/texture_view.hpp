// Texture views: a texture seen through a view description. A view holds its texture weakly and never
// keeps it alive; once the texture is gone the view finds nothing to bind or attach.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

namespace KavoGL {

class GLAbstractTextureView : public kavo::texture_view {
public:
    GLAbstractTextureView(kavo::ref<kavo::device> device, kavo::weak_reference<kavo::texture> texture,
                          const kavo_texture_view_description& description);
    ~GLAbstractTextureView() override;

    // kavo::texture_view: the texture with a new reference, or null once it is gone.
    kavo_texture* getTextureFromView() override;

    // The same as a reference of the caller's own (empty once the texture is gone).
    kavo::ref<kavo::texture> lockTexture() const { return texture_.lock(); }

    const kavo_texture_view_description& getDescription() const { return description_; }

    // On the GL thread, inside the caller's job. Both do nothing once the texture is gone.
    // Binds the texture to texture unit `unit` (which becomes the active unit).
    virtual void bind(uint32_t unit) = 0;
    // Attaches the view's base level (and base layer, for array textures) to the framebuffer bound to
    // `framebufferTarget`. Only 2D views attach; other kinds do nothing.
    virtual void attachToFramebuffer(GLenum framebufferTarget, GLenum attachment) = 0;

protected:
    kavo::ref<kavo::device> device_;
    kavo::weak_reference<kavo::texture> texture_;
    const kavo_texture_view_description description_;
};

// The whole texture: every level and layer, in the texture's own format and swizzle.
class GLFullTextureView : public GLAbstractTextureView {
public:
    using GLAbstractTextureView::GLAbstractTextureView;

    void bind(uint32_t unit) override;
    void attachToFramebuffer(GLenum framebufferTarget, GLenum attachment) override;
};

} // namespace KavoGL
