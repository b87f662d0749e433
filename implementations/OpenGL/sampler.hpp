// A GL sampler object, set up once from its description; and the backend's compare-function map.
#pragma once

#include "gl.hpp"
#include "kavo_interfaces.hpp"

namespace KavoGL {

// The GL comparison of a kavo_compare_op, for samplers and for depth and stencil tests alike. Values
// outside the enumeration compare as GL_ALWAYS, like KAVO_ALWAYS.
GLenum mapCompareFunction(kavo_compare_op function);

// Sampler filters are numbered like Direct3D 11's: bit 0 linear mip filtering, bit 2 linear
// magnification, bit 4 linear minification; 85 is anisotropic (linear everywhere).
GLenum mapMagnificationFilter(kavo_sampler_filter filter);
GLenum mapMinificationFilter(kavo_sampler_filter filter);
// Unknown address modes wrap (GL_REPEAT).
GLenum mapSamplerAddressMode(kavo_address_mode mode);

class GLSampler : public kavo::sampler {
public:
    // Empty for an empty device or a null description, or when GL gives no sampler name. The
    // description's LOD bias, anisotropy and border colour are not applied.
    static kavo::ref<kavo::sampler> create(const kavo::ref<kavo::device>& device,
                                           const kavo_sampler_description* description);

    GLSampler(kavo::ref<kavo::device> owner, const kavo_sampler_description& samplerDescription);
    ~GLSampler() override;

    kavo::ref<kavo::device> device;
    kavo_sampler_description description;
    GLuint handle = 0;   // the GL name, for glBindSampler on the GL thread
};

} // namespace KavoGL
