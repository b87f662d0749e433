// Samplers on the real driver: every parameter the description sets, read back from GL.
#include "device.hpp"
#include "opened_device.hpp"
#include "sampler.hpp"

#include <gtest/gtest.h>

namespace {

using KavoGL::GLDevice;
using KavoGLTest::opened_device;

// Zero-initialises the description, so comparison, bias and the other fields not set here stay 0
// unless a test fills them in. The filter is passed through unchecked, which lets the tests hand
// over values outside the table such as 2 and -1.
kavo_sampler_description describe(kavo_sampler_filter filter)
{
    kavo_sampler_description description{};
    description.filter = filter;
    description.address_u = KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    description.address_v = KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    description.address_w = KAVO_TEXTURE_ADDRESS_MODE_WRAP;
    description.min_lod = 0.0f;
    description.max_lod = 1000.0f;
    return description;
}

class GLSampler : public testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
    // device without checking it again.
    void SetUp() override { ASSERT_NE(opened_.handle(), nullptr); }

    // Goes through the C entry point, as a caller of the library would. The result may be empty,
    // so each test asserts it before reading parameters, which dereference the sampler.
    kavo::ref<kavo::sampler> create(const kavo_sampler_description& description)
    {
        return kavo::ref<kavo::sampler>(kavo::recordOf(kavoCreateSampler(opened_.handle(), &description)));
    }

    // Reads one integer parameter back from GL. The job captures locals by reference, so it has to
    // finish before the call returns. The starting value -1 matches no expected enumerant, so a
    // job that did not run cannot pass for a correct answer.
    GLint parameter(const kavo::ref<kavo::sampler>& sampler, GLenum name)
    {
        GLint value = -1;
        GLDevice* device = opened_.device();
        EXPECT_TRUE(device->onMainContextBlocking([&] {
            // Looked up inside the job because WGL resolves GL entry points only while a context
            // is current.
            auto get = reinterpret_cast<PFNGLGETSAMPLERPARAMETERIVPROC>(
                KavoPlatform::wglGetProcAddress("glGetSamplerParameteriv"));
            get(sampler.as<KavoGL::GLSampler>()->handle, name, &value);
        }));
        return value;
    }

    // The float query is needed for fractions: 6.25 read through the integer version would come
    // back rounded. Here too -1 differs from every value the tests expect.
    float floatParameter(const kavo::ref<kavo::sampler>& sampler, GLenum name)
    {
        GLfloat value = -1.0f;
        GLDevice* device = opened_.device();
        EXPECT_TRUE(device->onMainContextBlocking([&] {
            auto get = reinterpret_cast<PFNGLGETSAMPLERPARAMETERFVPROC>(
                KavoPlatform::wglGetProcAddress("glGetSamplerParameterfv"));
            get(sampler.as<KavoGL::GLSampler>()->handle, name, &value);
        }));
        return value;
    }

    // GoogleTest builds a new fixture for each test, so every test opens its own device and no GL
    // state carries over through it.
    opened_device opened_;
};

TEST_F(GLSampler, Filters)
{
    // The table shows how the number splits up: 1 makes the step between mip levels linear, 4 the
    // magnification, 16 the minification. For example 20 = 16 + 4 gives linear magnification and
    // GL_LINEAR_MIPMAP_NEAREST.
    struct filter_case {
        kavo_sampler_filter filter;
        GLenum magnification;
        GLenum minification;
    };
    const filter_case cases[] = {
        {0, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST},
        {1, GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
        {4, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST},
        {5, GL_LINEAR, GL_NEAREST_MIPMAP_LINEAR},
        {16, GL_NEAREST, GL_LINEAR_MIPMAP_NEAREST},
        {17, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR},
        {20, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
        {21, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
        {85, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},   // anisotropic, without anisotropy
        {2, GL_LINEAR, GL_NEAREST},                  // outside the table: no mipmapping
        {-1, GL_LINEAR, GL_NEAREST},
    };
    for (const filter_case& c : cases) {
        SCOPED_TRACE(c.filter);
        kavo::ref<kavo::sampler> sampler = create(describe(c.filter));
        ASSERT_TRUE(sampler);
        EXPECT_EQ(parameter(sampler, GL_TEXTURE_MAG_FILTER), static_cast<GLint>(c.magnification));
        EXPECT_EQ(parameter(sampler, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(c.minification));
        // 1.0 is GL's value for no anisotropic filtering, and it is expected for filter 85 as
        // well.
        EXPECT_EQ(floatParameter(sampler, GL_TEXTURE_MAX_ANISOTROPY), 1.0f);
    }
}

TEST_F(GLSampler, AddressModesOfEachAxis)
{
    // The last two entries lie just outside the range 1 to 5, and both fall back to GL_REPEAT.
    const std::pair<kavo_address_mode, GLenum> modes[] = {
        {1, GL_REPEAT}, {2, GL_MIRRORED_REPEAT}, {3, GL_CLAMP_TO_EDGE}, {4, GL_CLAMP_TO_BORDER},
        {5, GL_MIRROR_CLAMP_TO_EDGE}, {0, GL_REPEAT}, {6, GL_REPEAT},
    };
    // Each axis takes its own mode: the other two get a different one.
    for (auto [mode, wrap] : modes) {
        SCOPED_TRACE(mode);
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(axis);
            // The other axes use mirror, except when mirror itself is under test; then they use
            // clamp. Without the switch, mode 2 would give all three axes the same value and a
            // mix-up of axes would go unnoticed.
            const kavo_address_mode other = wrap == GL_MIRRORED_REPEAT ? KAVO_TEXTURE_ADDRESS_MODE_CLAMP
                                                                       : KAVO_TEXTURE_ADDRESS_MODE_MIRROR;
            kavo_sampler_description description = describe(21);
            description.address_u = axis == 0 ? mode : other;
            description.address_v = axis == 1 ? mode : other;
            description.address_w = axis == 2 ? mode : other;
            kavo::ref<kavo::sampler> sampler = create(description);
            ASSERT_TRUE(sampler);
            // The GL counterpart of the mode chosen above; the two conditions have to stay in
            // step.
            const GLint otherWrap = wrap == GL_MIRRORED_REPEAT ? GL_CLAMP_TO_EDGE : GL_MIRRORED_REPEAT;
            // S, T and R answer to u, v and w. With mode 4 on axis 1, S and R read
            // GL_MIRRORED_REPEAT and T reads GL_CLAMP_TO_BORDER.
            EXPECT_EQ(parameter(sampler, GL_TEXTURE_WRAP_S), axis == 0 ? static_cast<GLint>(wrap) : otherWrap);
            EXPECT_EQ(parameter(sampler, GL_TEXTURE_WRAP_T), axis == 1 ? static_cast<GLint>(wrap) : otherWrap);
            EXPECT_EQ(parameter(sampler, GL_TEXTURE_WRAP_R), axis == 2 ? static_cast<GLint>(wrap) : otherWrap);
        }
    }
}

TEST_F(GLSampler, ComparisonAndLevelsOfDetail)
{
    const std::pair<kavo_compare_op, GLenum> functions[] = {
        {0, GL_ALWAYS}, {1, GL_NEVER}, {2, GL_LESS}, {3, GL_LEQUAL}, {4, GL_EQUAL},
        {5, GL_NOTEQUAL}, {6, GL_GREATER}, {7, GL_GEQUAL}, {8, GL_ALWAYS}, {-1, GL_ALWAYS},
    };
    for (auto [function, compare] : functions) {
        // The mapping is checked by itself first, so a wrong table entry can be told from a
        // sampler that was given the wrong value.
        EXPECT_EQ(KavoGL::mapCompareFunction(function), compare) << function;
        // Enabled by any non-zero value; the function is set either way.
        for (kavo_bool enabled : {0, 1, 2, -1}) {
            SCOPED_TRACE(testing::Message() << "function " << function << ", enabled " << enabled);
            kavo_sampler_description description = describe(0);
            description.comparison_enabled = enabled;
            description.comparison_function = function;
            kavo::ref<kavo::sampler> sampler = create(description);
            ASSERT_TRUE(sampler);
            EXPECT_EQ(parameter(sampler, GL_TEXTURE_COMPARE_MODE), enabled ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
            EXPECT_EQ(parameter(sampler, GL_TEXTURE_COMPARE_FUNC), static_cast<GLint>(compare));
        }
    }

    kavo_sampler_description description = describe(21);
    // Both limits differ from the 0 and 1000 that describe sets, and both are exact in binary, so
    // comparing with EXPECT_EQ is sound.
    description.min_lod = 1.5f;
    description.max_lod = 6.25f;
    description.mip_lod_bias = 2.0f;   // not applied
    kavo::ref<kavo::sampler> sampler = create(description);
    ASSERT_TRUE(sampler);
    EXPECT_EQ(floatParameter(sampler, GL_TEXTURE_MIN_LOD), 1.5f);
    EXPECT_EQ(floatParameter(sampler, GL_TEXTURE_MAX_LOD), 6.25f);
    EXPECT_EQ(floatParameter(sampler, GL_TEXTURE_LOD_BIAS), 0.0f);
}

TEST_F(GLSampler, NullDescriptionAndRelease)
{
    EXPECT_EQ(kavoCreateSampler(opened_.handle(), nullptr), nullptr);
    // Passes an empty device reference along with the null description: create has to return an
    // empty reference without using the device.
    EXPECT_FALSE(KavoGL::GLSampler::create(kavo::ref<kavo::device>(), nullptr));

    const kavo_sampler_description description = describe(0);
    kavo_sampler* handle = kavoCreateSampler(opened_.handle(), &description);
    ASSERT_NE(handle, nullptr);
    // The GL name is copied before the release, since the object that holds it may be gone
    // afterwards.
    const GLuint name = static_cast<KavoGL::GLSampler*>(kavo::recordOf(handle)->implementation())->handle;
    EXPECT_NE(name, 0u);
    EXPECT_EQ(kavoReleaseSampler(handle), KAVO_SUCCESS);
    // Starts as GL_TRUE, so the final check passes only if the query really ran and reported the
    // name as deleted.
    GLboolean stillASampler = GL_TRUE;
    GLDevice* device = opened_.device();
    ASSERT_TRUE(device->onMainContextBlocking([&] {
        stillASampler = reinterpret_cast<PFNGLISSAMPLERPROC>(KavoPlatform::wglGetProcAddress("glIsSampler"))(name);
    }));
    EXPECT_EQ(stillASampler, GL_FALSE);
}

} // namespace
