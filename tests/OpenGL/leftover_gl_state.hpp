// GL state a list's last pipeline may leave behind for a blit: the scissor test on with an 8x8 box, a
// colour mask with green and alpha closed, and both framebuffer bindings somewhere. On the GL thread.
#pragma once

#include "extension_functions.hpp"

#include <gtest/gtest.h>

namespace KavoGLTest {

struct leftover_gl_state {
    GLuint drawFramebuffer = 0;
    GLuint readFramebuffer = 0;

    // Sets the state, with the given framebuffer names bound.
    void apply(const KavoGL::GLExtensionFunctions& gl) const
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 8, 8);
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
        gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    }

    // Expects every piece of it as apply left it.
    void expectKept() const
    {
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        GLint box[4] = {};
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(box[2], 8);
        EXPECT_EQ(box[3], 8);
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        EXPECT_TRUE(mask[0] && !mask[1] && mask[2] && !mask[3]);
        GLint draw = -1;
        GLint read = -1;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        EXPECT_EQ(static_cast<GLuint>(draw), drawFramebuffer);
        EXPECT_EQ(static_cast<GLuint>(read), readFramebuffer);
    }
};

} // namespace KavoGLTest
