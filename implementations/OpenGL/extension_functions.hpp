// The device's table of GL entry points loaded by name. GL 1.1 functions are called directly instead.
#pragma once

#include "gl.hpp"

namespace KavoGL {

// Every member, in table order: its pointer type and the GL function it holds.
#define KAVO_GL_EXTENSION_FUNCTIONS(X)                                                                      \
    X(PFNGLGETSTRINGIPROC, glGetStringi)                                                                    \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                                    \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                              \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                                    \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                                    \
    X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData)                                                        \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                                              \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                                                                      \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                                                            \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                                  \
    X(PFNGLBUFFERSTORAGEPROC, glBufferStorage)                                                              \
    X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                                                          \
    X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                                                            \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                          \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                                    \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                          \
    X(PFNGLDRAWARRAYSINSTANCEDBASEINSTANCEPROC, glDrawArraysInstancedBaseInstance)                          \
    X(PFNGLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCEPROC, glDrawElementsInstancedBaseVertexBaseInstance)  \
    X(PFNGLDRAWARRAYSINDIRECTPROC, glDrawArraysIndirect)                                                    \
    X(PFNGLMULTIDRAWARRAYSINDIRECTPROC, glMultiDrawArraysIndirect)                                          \
    X(PFNGLDRAWELEMENTSINDIRECTPROC, glDrawElementsIndirect)                                                \
    X(PFNGLMULTIDRAWELEMENTSINDIRECTPROC, glMultiDrawElementsIndirect)                                      \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                                \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                                \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                                \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                              \
    X(PFNGLGETSHADERSOURCEPROC, glGetShaderSource)                                                          \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                                  \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                        \
    X(PFNGLISSHADERPROC, glIsShader)                                                                        \
    X(PFNGLDISPATCHCOMPUTEPROC, glDispatchCompute)                                                          \
    X(PFNGLDISPATCHCOMPUTEINDIRECTPROC, glDispatchComputeIndirect)                                          \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                              \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                              \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                                \
    X(PFNGLDETACHSHADERPROC, glDetachShader)                                                                \
    X(PFNGLBINDATTRIBLOCATIONPROC, glBindAttribLocation)                                                    \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                                  \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                                    \
    X(PFNGLISPROGRAMPROC, glIsProgram)                                                                      \
    X(PFNGLVALIDATEPROGRAMPROC, glValidateProgram)                                                          \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                                \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                                      \
    X(PFNGLGETACTIVEATTRIBPROC, glGetActiveAttrib)                                                          \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                                                        \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                                  \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)                                                \
    X(PFNGLVERTEXATTRIBLPOINTERPROC, glVertexAttribLPointer)                                                \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)                                        \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                          \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                                                      \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                                    \
    X(PFNGLGETUNIFORMBLOCKINDEXPROC, glGetUniformBlockIndex)                                                \
    X(PFNGLUNIFORMBLOCKBINDINGPROC, glUniformBlockBinding)                                                  \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                                      \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                          \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                                    \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                          \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                            \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                                \
    X(PFNGLFRAMEBUFFERTEXTURELAYERPROC, glFramebufferTextureLayer)                                          \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                          \
    X(PFNGLTEXSTORAGE1DPROC, glTexStorage1D)                                                                \
    X(PFNGLTEXSTORAGE2DPROC, glTexStorage2D)                                                                \
    X(PFNGLTEXSTORAGE2DMULTISAMPLEPROC, glTexStorage2DMultisample)                                          \
    X(PFNGLTEXSTORAGE3DPROC, glTexStorage3D)                                                                \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                              \
    X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D)                                                              \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE1DPROC, glCompressedTexSubImage1D)                                          \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE2DPROC, glCompressedTexSubImage2D)                                          \
    X(PFNGLCOMPRESSEDTEXSUBIMAGE3DPROC, glCompressedTexSubImage3D)                                          \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                                                                  \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                                                            \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                                                                  \
    X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)                                                      \
    X(PFNGLSAMPLERPARAMETERFPROC, glSamplerParameterf)                                                      \
    X(PFNGLDEPTHRANGEDNVPROC, glDepthRangedNV)                                                              \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                                                    \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                                      \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                            \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                                                        \
    X(PFNGLSTENCILFUNCSEPARATEPROC, glStencilFuncSeparate)                                                  \
    X(PFNGLSTENCILOPSEPARATEPROC, glStencilOpSeparate)                                                      \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                                      \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                              \
    X(PFNGLCLIPCONTROLPROC, glClipControl)                                                                  \
    X(PFNGLFLUSHMAPPEDBUFFERRANGEPROC, glFlushMappedBufferRange)                                            \
    X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier)

// Entry points the backend needs beyond those: drawing into and clearing every colour attachment of a
// framebuffer, instanced vertex attributes, checking that a buffer got its storage, and reading one
// layer or a compressed level of a texture. Loaded with the others.
#define KAVO_GL_ADDITIONAL_FUNCTIONS(X)                                                                     \
    X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)                                                                  \
    X(PFNGLCLEARBUFFERFVPROC, glClearBufferfv)                                                              \
    X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor)                                                  \
    X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv)                                                \
    X(PFNGLGETCOMPRESSEDTEXIMAGEPROC, glGetCompressedTexImage)                                              \
    X(PFNGLGETTEXTURESUBIMAGEPROC, glGetTextureSubImage)                                                    \
    X(PFNGLGETCOMPRESSEDTEXTURESUBIMAGEPROC, glGetCompressedTextureSubImage)

// One member per entry point; a function the driver lacks stays null.
struct GLExtensionFunctions {
// Turns one list entry into one data member, so X(PFNGLGENBUFFERSPROC, glGenBuffers) becomes
// "PFNGLGENBUFFERSPROC glGenBuffers = nullptr;". The semicolon belongs to the macro because the
// lists put nothing between their entries. The initializer matters as much as the declaration:
// without it, a default-initialized table would hold indeterminate pointers, and a test against
// null could not tell an entry that was never filled from a usable one. The macro is needed only
// inside this struct and is undefined at its end, which leaves the name free for other uses.
#define KAVO_GL_MEMBER(type, name) type name = nullptr;
    // The members come from the same lists that other code can expand with its own macro, so a
    // declaration here cannot drift from a list. To add an entry point, add it to a list and not
    // to the struct. A name may stand in just one of the two lists, and once there, since a second
    // entry would declare the same member twice and fail to compile. List order is also member
    // order, with the additional functions last. Calling a member that is still null is undefined
    // behaviour, so code that can run without a given function has to test its pointer first.
    KAVO_GL_EXTENSION_FUNCTIONS(KAVO_GL_MEMBER)
    KAVO_GL_ADDITIONAL_FUNCTIONS(KAVO_GL_MEMBER)
#undef KAVO_GL_MEMBER
};

// Replaces each entry by "+1" and drops both arguments, so a list expands to a run of signed ones:
// three entries give "+1 +1 +1". That is a valid expression by itself and also after a leading 0,
// which is why the entries need no separator between them. Because the type and the name are
// discarded during preprocessing, the count depends on neither the struct above nor the pointer
// types.
#define KAVO_GL_COUNT(type, name) +1
// The leading 0 keeps the expression valid even for an empty list, which would then count as 0.
// With the present list it reads 0 +1 +1 and so on, and comes to 88. Only the main list is
// counted: the seven entries of the additional list are members of the struct too, which makes 95
// pointers in all, so this constant must not serve as the size of the whole table. Being
// constexpr, it is worked out at compile time and can be used in the assertion below.
constexpr int glExtensionFunctionCount = 0 KAVO_GL_EXTENSION_FUNCTIONS(KAVO_GL_COUNT);
#undef KAVO_GL_COUNT
// Stops the build when an entry is added to or dropped from the main list without the number here
// being changed as well, so that an accidental edit to the long macro does not go unnoticed.
// Adding one function, for example, makes the count 89 and the assertion fails until both the
// number and its message are updated. It checks the number of entries and nothing else: swapping
// one function for another passes, a changed order passes, and edits to the additional list do not
// affect it. It also says nothing about how many pointers a driver really supplies at run time.
static_assert(glExtensionFunctionCount == 88, "the device loads 88 GL entry points");

} // namespace KavoGL
