// A framebuffer: one GL framebuffer object with texture views as its colour attachments and, optionally,
// one depth-stencil view. The views are attached at the framebuffer's first bind, on the GL thread.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

#include <cstdint>
#include <vector>

namespace KavoGL {

class GLDevice;

// The name of an incomplete framebuffer status for diagnostics; "unknown;" for the statuses not named.
const char* framebufferStatusName(GLenum status);

class GLFramebuffer;

// GL thread only. Copies the colour of the source framebuffer (0, 0, sourceWidth, sourceHeight) to
// the destination (0, 0, destinationWidth, destinationHeight; a null destination is the default
// framebuffer of the current drawable) with nearest filtering. Neither the scissor test nor the colour
// mask that the last pipeline left clips it.
void blitColour(GLFramebuffer& source, GLFramebuffer* destination, GLint sourceWidth, GLint sourceHeight,
                GLint destinationWidth, GLint destinationHeight);

class GLFramebuffer : public kavo::framebuffer {
public:
    // Empty when the colour view array is null while the count is not 0, when one of the colour views
    // is null or its texture is gone, when the depth-stencil view's texture is gone, when the count is
    // more than the context can attach or draw into, or when GL gives no framebuffer name. Holds every
    // view and every view's texture for as long as it lives. Nothing is attached yet.
    static kavo::ref<kavo::framebuffer> create(const kavo::ref<kavo::device>& device, uint32_t width,
                                               uint32_t height, uint32_t colorViewCount,
                                               kavo_texture_view* const* colorViews,
                                               const kavo::ref<kavo::texture_view>& depthStencilView);

    // Use create; public for kavo::newObject.
    GLFramebuffer(kavo::ref<kavo::device> owner, uint32_t framebufferWidth, uint32_t framebufferHeight);
    ~GLFramebuffer() override;

    // GL thread only. Binds the framebuffer at the target (GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER or
    // GL_READ_FRAMEBUFFER). The first bind also attaches the views (colour view i at
    // GL_COLOR_ATTACHMENT0 + i, the depth-stencil view at the depth, stencil or depth-stencil point its
    // format has), makes the colour attachments its draw buffers in order (none for a depth-only
    // framebuffer) and prints a warning when GL finds the framebuffer incomplete; the framebuffer is used
    // anyway. Only the binding of the target changes, whatever the target.
    void bind(GLenum target);

    kavo::ref<kavo::device> device;
    uint32_t width = 0;
    uint32_t height = 0;
    bool hasDepth = false;
    bool hasStencil = false;
    std::vector<kavo::ref<kavo::texture_view>> colorViews;
    std::vector<kavo::ref<kavo::texture>> colorTextures;
    kavo::ref<kavo::texture_view> depthStencilView;
    kavo::ref<kavo::texture> depthStencilTexture;
    bool attachmentsChanged = true;
    GLuint name = 0;

private:
    // The first bind's work, with the framebuffer bound at GL_FRAMEBUFFER.
    void attachViews();
};

} // namespace KavoGL
