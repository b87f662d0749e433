/*
 * Maps the API's sampler enumerations to GL's and builds a GL sampler object from them.
 * GLSampler::create copies the description into the new object, then creates and sets up the GL
 * name in one blocking call on the main context; the destructor deletes the name the same way. The
 * map functions are plain switches whose default branch takes each value without a case of its
 * own, so they reject no input.
 */
#include "sampler.hpp"

#include "device.hpp"

#include <utility>

namespace KavoGL {

GLenum mapCompareFunction(kavo_compare_op function)
{
    switch (function) {
    case KAVO_NEVER:
        return GL_NEVER;
    case KAVO_LESS:
        return GL_LESS;
    case KAVO_LESS_EQUAL:
        return GL_LEQUAL;
    case KAVO_EQUAL:
        return GL_EQUAL;
    case KAVO_NOT_EQUAL:
        return GL_NOTEQUAL;
    case KAVO_GREATER:
        return GL_GREATER;
    case KAVO_GREATER_EQUAL:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// GL has no mipmapped magnification filter, so the mip part of the value is ignored here. The four
// filters with point magnification are listed; the rest, anisotropic included, are linear.
GLenum mapMagnificationFilter(kavo_sampler_filter filter)
{
    switch (filter) {
    case KAVO_FILTER_MIN_MAG_MIP_POINT:
    case KAVO_FILTER_MIN_MAG_POINT_MIP_LINEAR:
    case KAVO_FILTER_MIN_LINEAR_MAG_MIP_POINT:
    case KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR:
        return GL_NEAREST;
    default:
        return GL_LINEAR;
    }
}

// GL folds minification and mip filtering into one value: the word before MIPMAP is the filter
// within a level, the word after it the one between levels. KAVO_FILTER_MIN_POINT_MAG_MIP_LINEAR
// thus gives GL_NEAREST_MIPMAP_LINEAR, its linear magnification being left to
// mapMagnificationFilter. An unlisted value gives GL_NEAREST, which uses the base level alone.
GLenum mapMinificationFilter(kavo_sampler_filter filter)
{
    switch (filter) {
    case KAVO_FILTER_MIN_MAG_MIP_POINT:
    case KAVO_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT:
        return GL_NEAREST_MIPMAP_NEAREST;
    case KAVO_FILTER_MIN_MAG_POINT_MIP_LINEAR:
    case KAVO_FILTER_MIN_POINT_MAG_MIP_LINEAR:
        return GL_NEAREST_MIPMAP_LINEAR;
    case KAVO_FILTER_MIN_LINEAR_MAG_MIP_POINT:
    case KAVO_FILTER_MIN_MAG_LINEAR_MIP_POINT:
        return GL_LINEAR_MIPMAP_NEAREST;
    case KAVO_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR:
    case KAVO_FILTER_MIN_MAG_MIP_LINEAR:
    case KAVO_FILTER_ANISOTROPIC:
        return GL_LINEAR_MIPMAP_LINEAR;
    default:
        return GL_NEAREST;
    }
}

GLenum mapSamplerAddressMode(kavo_address_mode mode)
{
    switch (mode) {
    case KAVO_TEXTURE_ADDRESS_MODE_MIRROR:
        return GL_MIRRORED_REPEAT;
    case KAVO_TEXTURE_ADDRESS_MODE_CLAMP:
        return GL_CLAMP_TO_EDGE;
    case KAVO_TEXTURE_ADDRESS_MODE_BORDER:
        return GL_CLAMP_TO_BORDER;
    case KAVO_TEXTURE_ADDRESS_MODE_MIRROR_ONCE:
        return GL_MIRROR_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

kavo::ref<kavo::sampler> GLSampler::create(const kavo::ref<kavo::device>& device,
                                           const kavo_sampler_description* description)
{
    if (!device || !description)
        return {};
    kavo::ref<kavo::sampler> result = kavo::newObject<GLSampler>(device, *description);
    GLSampler& sampler = *result.as<GLSampler>();
    const kavo_sampler_description& d = sampler.description;
    GLDevice& glDevice = *device.as<GLDevice>();
    // Capturing by reference relies on the call blocking until the lambda has run.
    glDevice.onMainContextBlocking([&] {
        const GLExtensionFunctions& gl = glDevice.gl();
        gl.glGenSamplers(1, &sampler.handle);
        const GLuint name = sampler.handle;
        if (name == 0)
            return;
        gl.glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(mapMagnificationFilter(d.filter)));
        gl.glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(mapMinificationFilter(d.filter)));
        gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_S, static_cast<GLint>(mapSamplerAddressMode(d.address_u)));
        gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_T, static_cast<GLint>(mapSamplerAddressMode(d.address_v)));
        // The third axis too: 3D textures sampled with clamping would otherwise repeat in depth.
        gl.glSamplerParameteri(name, GL_TEXTURE_WRAP_R, static_cast<GLint>(mapSamplerAddressMode(d.address_w)));
        gl.glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, d.min_lod);
        gl.glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, d.max_lod);
        // With comparison off, GL ignores the compare function set next.
        gl.glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, d.comparison_enabled ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
        gl.glSamplerParameteri(name, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(mapCompareFunction(d.comparison_function)));
    });
    // The handle is still 0 as well when the lambda did not run.
    if (sampler.handle == 0)
        return {};
    return result;
}

GLSampler::GLSampler(kavo::ref<kavo::device> owner, const kavo_sampler_description& samplerDescription)
    : device(std::move(owner)), description(samplerDescription)
{
}

GLSampler::~GLSampler()
{
    // An object whose creation failed has no GL name, so it makes no trip to the main context.
    if (handle == 0)
        return;
    GLDevice& glDevice = *device.as<GLDevice>();
    glDevice.onMainContextBlocking([&] { glDevice.gl().glDeleteSamplers(1, &handle); });
}

} // namespace KavoGL
