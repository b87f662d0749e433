// Vulkan texture views on lavapipe: full-view descriptions, the kept full view, views of parts of a
// texture, the views that cannot be made, and views that outlive their texture.
#include "texture.hpp"
#include "texture_description.hpp"
#include "texture_view.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkTextureView;

// The default usage of the test textures. It contains the sampled bit because create() also
// defaults the main usage mode to sampled, and the main mode has to be one of the usages the
// texture was made for.
constexpr kavo_texture_usage_mask sampledAndCopied =
    KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION;

// Fixture on top of the device fixture. Its helpers hand back owners, so a texture or view a test
// makes is released when the owner leaves scope or is assigned an empty one.
class VulkanTextureView : public VulkanDeviceTest {
protected:
    owned<kavo::texture> create(kavo_texture_kind kind, kavo_texture_format format, uint32_t layers = 1,
                                uint16_t levels = 1, kavo_texture_usage_mask usage = sampledAndCopied,
                                kavo_texture_usage_mask mainMode = KAVO_TEXTURE_USAGE_SAMPLED)
    {
        // The size is fixed at 8x8, and 4 deep for 3D alone. That allows four levels (8, 4, 2, 1),
        // which the cube row of the first test uses up, and the three levels asked of the 3D
        // texture.
        kavo_texture_description description =
            describeTexture(kind, format, 8, 8, kind == KAVO_TEXTURE_KIND_3D ? 4 : 1, levels);
        description.layers = layers;
        description.usage_modes = usage;
        description.main_usage_mode = mainMode;
        return adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    }
    // Uses EXPECT, not ASSERT, because it returns a value. On failure the test goes on with a
    // zeroed description, so later checks may fail as well.
    static kavo_texture_view_description fullDescription(const owned<kavo::texture>& texture)
    {
        kavo_texture_view_description description{};
        EXPECT_EQ(kavoGetTextureFullViewDescription(texture.handle(), &description), KAVO_SUCCESS);
        return description;
    }
    // Gives an empty owner when no view could be made, so callers test the result as a bool
    // instead of looking at an error code.
    static owned<kavo::texture_view> view(const owned<kavo::texture>& texture,
                                          const kavo_texture_view_description& description)
    {
        return adopt<kavo::texture_view>(kavoCreateTextureView(texture.handle(), &description));
    }
};

TEST_F(VulkanTextureView, FullViewDescriptions)
{
    struct row {
        kavo_texture_kind kind;
        uint32_t layers;
        uint16_t levels;
        // The layer count the full view should report: 0 for a texture that is no array, otherwise
        // the number of layers. Cubes count as whole cubes, so two cubes report 2 and not 12
        // faces.
        uint32_t reportedLayers;
    };
    const row rows[] = {
        {KAVO_TEXTURE_KIND_2D, 1, 1, 0}, {KAVO_TEXTURE_KIND_2D, 3, 2, 3}, {KAVO_TEXTURE_KIND_CUBE, 1, 4, 0},
        {KAVO_TEXTURE_KIND_CUBE, 2, 1, 2}, {KAVO_TEXTURE_KIND_1D, 4, 1, 4}, {KAVO_TEXTURE_KIND_3D, 1, 3, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << ", " << r.layers << " layers");
        owned<kavo::texture> texture = create(r.kind, 28, r.layers, r.levels);
        ASSERT_TRUE(texture);
        const kavo_texture_view_description description = fullDescription(texture);
        // The type stays the plain kind for arrays too. A nonzero layer count is what tells an
        // array view from a single one.
        EXPECT_EQ(description.type, r.kind);
        EXPECT_EQ(description.format, 28);
        EXPECT_EQ(description.sample_count, 1u);
        EXPECT_EQ(description.components.r, KAVO_SWIZZLE_R);
        EXPECT_EQ(description.components.a, KAVO_SWIZZLE_A);
        // The mode comes from the main usage mode given to create(), not from the whole usage
        // mask, which also has the copy bits.
        EXPECT_EQ(description.subresource_range.usage_mode, KAVO_TEXTURE_USAGE_SAMPLED);
        EXPECT_EQ(description.subresource_range.base_miplevel, 0u);
        EXPECT_EQ(description.subresource_range.level_count, r.levels);
        EXPECT_EQ(description.subresource_range.layer_count, r.reportedLayers);

        // The full view is made once and kept.
        owned<kavo::texture_view> first = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
        // Both results are adopted separately, so each owner gives up its own reference. Comparing
        // them shows that the second call found the first view instead of making another.
        owned<kavo::texture_view> second = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
        ASSERT_TRUE(first);
        EXPECT_EQ(first, second);
        const KVkTextureView& full = *first.as<KVkTextureView>();
        EXPECT_NE(full.getImageView(), VkImageView(VK_NULL_HANDLE));
        // The layout follows from the sampled mode of the view: it is the one a shader reads from.
        EXPECT_EQ(full.getImageLayout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        EXPECT_EQ(full.getDescription().subresource_range.layer_count, r.reportedLayers);
    }
    owned<kavo::texture> texture = create(KAVO_TEXTURE_KIND_2D, 28);
    // With no place to write to, the call reports an error code rather than touching the pointer.
    EXPECT_EQ(kavoGetTextureFullViewDescription(texture.handle(), nullptr), KAVO_NULL_ARGUMENT);
}

TEST_F(VulkanTextureView, ViewsOfParts)
{
    // Four layers (0 to 3) and three levels (0 to 2) set the limits that the rows below reach and
    // overstep. The two cubes of the third texture have faces 0 to 11.
    owned<kavo::texture> array = create(KAVO_TEXTURE_KIND_2D, 28, 4, 3);
    owned<kavo::texture> single = create(KAVO_TEXTURE_KIND_2D, 28);
    owned<kavo::texture> cube = create(KAVO_TEXTURE_KIND_CUBE, 28, 2);
    owned<kavo::texture> bgrx = create(KAVO_TEXTURE_KIND_2D, 88);
    // The main mode here is depth and stencil, but the usage also has the sampled bit, so a row
    // can ask for a sampled view that differs from the texture's main mode.
    owned<kavo::texture> depth = create(KAVO_TEXTURE_KIND_2D, 45, 1, 1,
                                        KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT |
                                            sampledAndCopied,
                                        KAVO_TEXTURE_USAGE_DEPTH_ATTACHMENT | KAVO_TEXTURE_USAGE_STENCIL_ATTACHMENT);
    ASSERT_TRUE(array && single && cube && bgrx && depth);

    struct row {
        const char* what;
        const owned<kavo::texture>* texture;
        kavo_texture_kind kind;
        // The base layer counts single layers or faces, even for cubes, while the layer count is
        // in whole cubes for cube views. A count of 0 asks for a view that is no array, and 1 for
        // an array of one.
        uint32_t baseLevel, levels, baseLayer, layers;
        kavo_texture_usage_mask mode;
        bool made;
    };
    // The limits in numbers: levels 2 + 2 = 4 exceed the array's 3, and layers 3 + 2 = 5 exceed
    // its 4. A cube at face 6 ends at 6 + 6 = 12 and just fits, while one at face 7 would need 13
    // faces.
    const row rows[] = {
        {"one layer of an array", &array, KAVO_TEXTURE_KIND_2D, 0, 1, 2, 0, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"an array of one layer", &single, KAVO_TEXTURE_KIND_2D, 0, 1, 0, 1, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"two levels, two layers", &array, KAVO_TEXTURE_KIND_2D, 1, 2, 2, 2, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"one cube of two", &cube, KAVO_TEXTURE_KIND_CUBE, 0, 1, 6, 0, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"a cube array", &cube, KAVO_TEXTURE_KIND_CUBE, 0, 1, 0, 2, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"a face of a cube", &cube, KAVO_TEXTURE_KIND_2D, 0, 1, 5, 0, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"levels past the texture's", &array, KAVO_TEXTURE_KIND_2D, 2, 2, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"no levels", &array, KAVO_TEXTURE_KIND_2D, 0, 0, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"layers past the texture's", &array, KAVO_TEXTURE_KIND_2D, 0, 1, 3, 2, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"second cube past two", &cube, KAVO_TEXTURE_KIND_CUBE, 0, 1, 7, 0, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"a cube view of a 2D texture", &array, KAVO_TEXTURE_KIND_CUBE, 0, 1, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"a 3D view of a 2D texture", &single, KAVO_TEXTURE_KIND_3D, 0, 1, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"kind 6", &single, 6, 0, 1, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, false},
        {"the depth aspect", &depth, KAVO_TEXTURE_KIND_2D, 0, 1, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, true},
        {"alpha read as one", &bgrx, KAVO_TEXTURE_KIND_2D, 0, 1, 0, 0, KAVO_TEXTURE_USAGE_SAMPLED, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starting from the full description keeps format, sample count and swizzles valid, so a
        // refusal can only come from the type or the range replaced below.
        kavo_texture_view_description description = fullDescription(*r.texture);
        description.type = r.kind;
        description.subresource_range = {r.mode, r.baseLevel, r.levels, r.baseLayer, r.layers};
        owned<kavo::texture_view> made = view(*r.texture, description);
        EXPECT_EQ(static_cast<bool>(made), r.made);
    }

    // A view sees the image in its own format only, and a null description is no view.
    kavo_texture_view_description srgb = fullDescription(single);
    // Only the format differs from the texture's 28, so it alone causes the refusal.
    srgb.format = 29;
    EXPECT_FALSE(view(single, srgb));
    EXPECT_EQ(kavoCreateTextureView(single.handle(), nullptr), nullptr);
}

TEST_F(VulkanTextureView, TexturesWithoutViewableUsageHaveNoViews)
{
    // The main mode has to change along with the usage, since the default sampled mode is not
    // among these copy usages.
    owned<kavo::texture> copiesOnly = create(KAVO_TEXTURE_KIND_2D, 28, 1, 1,
                                             KAVO_TEXTURE_USAGE_COPY_SOURCE | KAVO_TEXTURE_USAGE_COPY_DESTINATION,
                                             KAVO_TEXTURE_USAGE_COPY_SOURCE);
    ASSERT_TRUE(copiesOnly);
    EXPECT_EQ(kavoGetOrCreateFullTextureView(copiesOnly.handle()), nullptr);
}

TEST_F(VulkanTextureView, ViewsDoNotKeepTheirTexture)
{
    owned<kavo::texture> texture = create(KAVO_TEXTURE_KIND_2D, 28);
    ASSERT_TRUE(texture);
    owned<kavo::texture_view> made = view(texture, fullDescription(texture));
    owned<kavo::texture_view> full = adopt<kavo::texture_view>(kavoGetOrCreateFullTextureView(texture.handle()));
    ASSERT_TRUE(made && full);
    // The lookup returns a reference of its own, which the test now holds next to the one in
    // texture.
    owned<kavo::texture> seen = adopt<kavo::texture>(kavoGetTextureFromView(made.handle()));
    EXPECT_EQ(seen, texture);
    // This reference has to go first. If it stayed, the texture would live on after the next line
    // and the lookups below would still find it.
    seen = {};
    texture = {};
    // The view is still valid as an object and answers the call, but has no texture to name. The
    // kept full view behaves the same way, so neither kind holds a strong reference.
    EXPECT_EQ(kavoGetTextureFromView(made.handle()), nullptr);
    EXPECT_EQ(kavoGetTextureFromView(full.handle()), nullptr);
}

} // namespace
