// Vulkan shader signatures, resource bindings and shaders: banks and their pools, binding constants,
// every bind's answers and the resources a binding keeps alive, and SPIR-V sources.
#include "buffer.hpp"
#include "shader.hpp"
#include "shader_resource_binding.hpp"
#include "shader_signature.hpp"
#include "shader_signature_builder.hpp"
#include "spirv_shaders.hpp"
#include "texture_description.hpp"
#include "vulkan_device.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace KavoVulkanTest;
using KavoVulkan::KVkShaderResourceBinding;
using KavoVulkan::KVkShaderSignature;

// The helpers wrap the C create calls in owned holders and make no assertions themselves. A
// refused build or allocation comes back as an empty holder, so a test can expect failure with
// EXPECT_FALSE as easily as success.
class VulkanShaderSignature : public VulkanDeviceTest {
protected:
    owned<kavo::shader_signature_builder> builder()
    {
        return adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(device.handle()));
    }
    static owned<kavo::shader_signature> build(const owned<kavo::shader_signature_builder>& from)
    {
        return adopt<kavo::shader_signature>(kavoBuildShaderSignature(from.handle()));
    }
    // The bank is an index in the order the banks were begun. The result is empty both when the
    // index is past the last bank and when the bank's pool has no set left.
    static owned<kavo::shader_resource_binding> allocate(const owned<kavo::shader_signature>& signature,
                                                         uint32_t bank)
    {
        return adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), bank));
    }
    owned<kavo::buffer> buffer(uint32_t size, kavo_buffer_usage_mask usage)
    {
        const kavo_buffer_description description{size, KAVO_HEAP_HOST_TO_DEVICE, usage, usage, 0, 0};
        return adopt<kavo::buffer>(kavoCreateBuffer(device.handle(), &description, nullptr));
    }
};

// Bank 0 holds at most 4 sets of two uniform buffers and one sampled image; bank 1 holds one set
// with nothing in it. The test checks the pool sizes computed for bank 0 and then uses that bank
// up.
TEST_F(VulkanShaderSignature, BankPoolsServeTheirMaximumOverTheSignaturesLife)
{
    owned<kavo::shader_signature_builder> banks = builder();
    ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 4), KAVO_SUCCESS);
    ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 2),
              KAVO_SUCCESS);
    ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, 1),
              KAVO_SUCCESS);
    // A bank without elements still has a set layout, and a pool of sets without descriptors.
    ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 1), KAVO_SUCCESS);
    owned<kavo::shader_signature> signature = build(banks);
    ASSERT_TRUE(signature);

    const auto* made = signature.as<KVkShaderSignature>();
    ASSERT_EQ(made->banks.size(), 2u);
    std::vector<VkDescriptorPoolSize> sizes;
    // Each size is the elements of one type in a set times the sets of the bank: 1 x 4 = 4 sampled
    // images and 2 x 4 = 8 uniform buffers. Sampled images are expected first although they were
    // added second.
    ASSERT_TRUE(KavoVulkan::bankPoolSizes(made->banks[0], sizes));
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0].type, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    EXPECT_EQ(sizes[0].descriptorCount, 4u);
    EXPECT_EQ(sizes[1].type, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER);
    EXPECT_EQ(sizes[1].descriptorCount, 8u);
    // A successful build takes the banks out of the builder, so a second build from it would start
    // without any. Binding constants behave differently: they stay.
    EXPECT_TRUE(banks.as<KavoVulkan::KVkShaderSignatureBuilder>()->banks.empty());

    std::vector<owned<kavo::shader_resource_binding>> bindings;
    // The vector keeps all four bindings alive, so the first refused allocation below happens with
    // every set in use.
    for (int made_ = 0; made_ < 4; ++made_) {
        bindings.push_back(allocate(signature, 0));
        ASSERT_TRUE(bindings.back());
        EXPECT_EQ(bindings.back().as<KVkShaderResourceBinding>()->bankIndex, 0u);
    }
    // Capturing starts only after the allocations that succeed. The exact comparison further down
    // then proves that each refusal prints one line naming the bank index and that nothing else is
    // printed.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(allocate(signature, 0));
    bindings.clear();
    // Sets are never given back: the bank stays exhausted.
    EXPECT_FALSE(allocate(signature, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to allocate descriptor set for 0\nFailed to allocate descriptor set for 0\n");

    // Each bank has a pool of its own, so bank 1 still serves its single set after bank 0 has run
    // dry. Index 2 equals the number of banks and is the first one refused.
    EXPECT_TRUE(allocate(signature, 1));
    EXPECT_FALSE(allocate(signature, 2));
}

TEST_F(VulkanShaderSignature, BuilderAnswers)
{
    owned<kavo::shader_signature_builder> banks = builder();
    // An element goes into the bank begun last, so adding one before any bank exists is a wrong
    // state and not a wrong argument.
    EXPECT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 1),
              KAVO_INVALID_STATE);
    EXPECT_EQ(kavoAddShaderSignatureBindingElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 4),
              KAVO_NOT_IMPLEMENTED);
    // A pool of no sets is not a pool.
    EXPECT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 0), KAVO_INVALID_ARGUMENT);
    ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 2), KAVO_SUCCESS);
    // The casts bring in values the call must refuse even though a bank is open. The refusals must
    // also leave the bank unchanged, which the count of exactly three bindings below confirms.
    for (int type : {-1, 7, 11})
        EXPECT_EQ(
            kavoAddShaderSignatureBindingBankElement(banks.handle(), static_cast<kavo_shader_binding_type>(type), 1),
            KAVO_INVALID_ARGUMENT)
            << type;
    ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER, 3),
              KAVO_SUCCESS);
    // This refers to storage inside the builder, so it may be read only while the builder is
    // neither built from nor given another bank.
    const auto& bank = banks.as<KavoVulkan::KVkShaderSignatureBuilder>()->banks.back();
    // A count of 3 becomes three separate bindings at locations 0, 1 and 2, not one binding with
    // an array of three descriptors. Locations therefore run on by element across a bank.
    ASSERT_EQ(bank.layoutBindings.size(), 3u);
    for (uint32_t location = 0; location < 3; ++location) {
        EXPECT_EQ(bank.layoutBindings[location].binding, location);
        EXPECT_EQ(bank.layoutBindings[location].descriptorType, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    }
}

TEST_F(VulkanShaderSignature, PoolSizesPastThirtyTwoBitsFailTheBuild)
{
    owned<kavo::shader_signature_builder> banks = builder();
    // 0x80000000 sets times 2 buffers is 0x100000000 descriptors, which would wrap to 0 in the
    // 32-bit descriptorCount. Both builder calls succeed, because the product is only judged when
    // the signature is built.
    ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 0x80000000u), KAVO_SUCCESS);
    ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 2),
              KAVO_SUCCESS);
    EXPECT_FALSE(build(banks));
}

TEST_F(VulkanShaderSignature, BindingConstantsBecomeOnePushConstantRange)
{
    // The device limit is in bytes and a constant takes four. With a limit of 128 bytes, 32
    // constants build and 33 do not.
    const uint32_t limit = vk().deviceProperties.limits.maxPushConstantsSize / 4;
    struct row {
        uint32_t constants;
        bool builds;
    };
    // The row with 0 constants shows that a signature with neither banks nor constants is valid
    // and still has a pipeline layout.
    for (const row& r : {row{0, true}, row{4, true}, row{limit, true}, row{limit + 1, false}}) {
        owned<kavo::shader_signature_builder> constants = builder();
        // Adding succeeds even for the constant that exceeds the limit; only the build refuses it.
        for (uint32_t added = 0; added < r.constants; ++added)
            ASSERT_EQ(kavoAddShaderSignatureBindingConstant(constants.handle()), KAVO_SUCCESS);
        owned<kavo::shader_signature> signature = build(constants);
        EXPECT_EQ(static_cast<bool>(signature), r.builds) << r.constants;
        if (signature) {
            EXPECT_NE(signature.as<KVkShaderSignature>()->layout(), VK_NULL_HANDLE);
            // This signature has constants but no banks, so even index 0 is out of range.
            EXPECT_FALSE(allocate(signature, 0));
            // The constants stay with the builder for the next build.
            EXPECT_TRUE(build(constants));
        }
    }
}

TEST_F(VulkanShaderSignature, MoreBanksThanBoundSetsFailTheBuild)
{
    owned<kavo::shader_signature_builder> banks = builder();
    // The comparison is <= on purpose: it begins one bank more than the device can bind. With a
    // limit of 4 that makes 5 banks, each needing a descriptor set, and again only the build
    // fails.
    for (uint32_t bank = 0; bank <= vk().deviceProperties.limits.maxBoundDescriptorSets; ++bank)
        ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 1), KAVO_SUCCESS);
    EXPECT_FALSE(build(banks));
}

// One bank: uniform buffer, storage buffer, sampled image, storage image, sampler, uniform texel buffer.
class VulkanResourceBinding : public VulkanShaderSignature {
protected:
    // The base set-up comes first because the builder needs its device. Each type is added with a
    // count of 1, so its place in the list is its location, 0 to 5; reordering the list would
    // break the location constants used by the tests.
    void SetUp() override
    {
        VulkanShaderSignature::SetUp();
        owned<kavo::shader_signature_builder> banks = builder();
        ASSERT_EQ(kavoBeginShaderSignatureBindingBank(banks.handle(), 2), KAVO_SUCCESS);
        for (kavo_shader_binding_type type :
             {KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER,
              KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE, KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE,
              KAVO_SHADER_BINDING_TYPE_SAMPLER, KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER})
            ASSERT_EQ(kavoAddShaderSignatureBindingBankElement(banks.handle(), type, 1), KAVO_SUCCESS);
        signature = build(banks);
        ASSERT_TRUE(signature);
        binding = allocate(signature, 0);
        ASSERT_TRUE(binding);
    }
    // The binding goes before the signature it was allocated from, and both go before the base
    // class tears down. A test may already have reset the binding itself.
    void TearDown() override
    {
        binding.reset();
        signature.reset();
        VulkanShaderSignature::TearDown();
    }
    // Gives access to the implementation's slots, which the C interface does not expose. It
    // dereferences the binding, so it must not be called once a test has reset it.
    const KVkShaderResourceBinding& bound() const { return *binding.as<KVkShaderResourceBinding>(); }

    // An 8 x 8 R8G8B8A8 texture that may be sampled, stored to, rendered to and copied.
    owned<kavo::texture> texture()
    {
        kavo_texture_description description =
            describeTexture(KAVO_TEXTURE_KIND_2D, KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM, 8, 8);
        // The texture allows every mode the tests ask of view(), so a refused bind is due to the
        // mode of the view and not to a usage the texture lacks.
        description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_STORAGE |
                                  KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT | KAVO_TEXTURE_USAGE_COPY_SOURCE |
                                  KAVO_TEXTURE_USAGE_COPY_DESTINATION;
        description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
        return adopt<kavo::texture>(kavoCreateTexture(device.handle(), &description));
    }
    // The full view of the texture, used in the mode given.
    static owned<kavo::texture_view> view(const owned<kavo::texture>& texture, kavo_texture_usage_mask mode)
    {
        kavo_texture_view_description description{};
        // EXPECT is needed here because a fatal gtest assertion can only be used in a function
        // returning void.
        EXPECT_EQ(kavoGetTextureFullViewDescription(texture.handle(), &description), KAVO_SUCCESS);
        description.subresource_range.usage_mode = mode;
        return adopt<kavo::texture_view>(kavoCreateTextureView(texture.handle(), &description));
    }
    owned<kavo::sampler> sampler()
    {
        kavo_sampler_description description{};
        // All other fields stay zero. A max_lod of zero would clamp sampling to the base level.
        description.max_lod = 1000.0f;
        return adopt<kavo::sampler>(kavoCreateSampler(device.handle(), &description));
    }

    // Members are destroyed in reverse order, so declaring the signature first lets the binding go
    // before it even without TearDown.
    owned<kavo::shader_signature> signature;
    owned<kavo::shader_resource_binding> binding;
};

// These follow the order in which SetUp adds its types. The bank has six locations, so -1 and 6
// are the nearest values outside it.
constexpr int32_t uniformLocation = 0, storageLocation = 1, sampledLocation = 2, storageImageLocation = 3,
                  samplerLocation = 4, texelLocation = 5;

TEST_F(VulkanResourceBinding, BufferBindsAnswerInOrder)
{
    // The offset alignment differs between devices, so the rows compute offsets from it: half of
    // it is unaligned, and the full value is the smallest aligned offset above zero.
    const uint32_t alignment =
        static_cast<uint32_t>(vk().deviceProperties.limits.minUniformBufferOffsetAlignment);
    const uint32_t maxRange = vk().deviceProperties.limits.maxUniformBufferRange;
    owned<kavo::buffer> uniform = buffer(1024, KAVO_UNIFORM_BUFFER);
    owned<kavo::buffer> storage = buffer(1024, KAVO_STORAGE_BUFFER);
    owned<kavo::buffer> large = buffer(maxRange + 256, KAVO_UNIFORM_BUFFER);
    kavo_shader_resource_binding* b = binding.handle();
    // One row is one call. The bind member is a plain function pointer, to which the lambdas below
    // convert because they capture nothing.
    struct row {
        const char* what;
        kavo_error_code answer;
        kavo_error_code (*bind)(kavo_shader_resource_binding*, int32_t, kavo_buffer*, uint32_t, uint32_t);
        int32_t location;
        kavo_buffer* buffer;
        uint32_t offset, size;
    };
    auto uniformRange = [](kavo_shader_resource_binding* on, int32_t at, kavo_buffer* with, uint32_t offset,
                           uint32_t size) { return kavoBindUniformBufferRange(on, at, with, offset, size); };
    auto storageRange = [](kavo_shader_resource_binding* on, int32_t at, kavo_buffer* with, uint32_t offset,
                           uint32_t size) { return kavoBindStorageBufferRange(on, at, with, offset, size); };
    // The whole-buffer binds take no range. The lambda drops offset and size to fit the common
    // signature, so those columns mean nothing in its rows.
    auto uniformWhole = [](kavo_shader_resource_binding* on, int32_t at, kavo_buffer* with, uint32_t, uint32_t) {
        return kavoBindUniformBuffer(on, at, with);
    };
    auto storageWhole = [](kavo_shader_resource_binding* on, int32_t at, kavo_buffer* with, uint32_t, uint32_t) {
        return kavoBindStorageBuffer(on, at, with);
    };
    // Refusals must stay ahead of successes, since the loop expects an empty slot after each
    // refusal. Rows with two errors fix the order of the checks: a storage buffer at location -1
    // is answered for its usage, not its location. In the overflow row, 0xFFFFFFF0 + 32 would wrap
    // to 16 in 32 bits and seem to lie inside the 1024-byte buffer, so the end must be computed
    // without wrapping.
    const row rows[] = {
        {"null", KAVO_NULL_ARGUMENT, uniformRange, uniformLocation, nullptr, 0, 16},
        {"null whole", KAVO_NULL_ARGUMENT, storageWhole, storageLocation, nullptr, 0, 0},
        {"usage before location", KAVO_INVALID_ARGUMENT, uniformRange, -1, storage.handle(), 0, 16},
        {"storage usage", KAVO_INVALID_ARGUMENT, storageRange, storageLocation, uniform.handle(), 0, 16},
        {"location -1", KAVO_INDEX_OUT_OF_RANGE, uniformRange, -1, uniform.handle(), 0, 16},
        {"location past the bank", KAVO_INDEX_OUT_OF_RANGE, uniformWhole, 6, uniform.handle(), 0, 0},
        {"storage at a uniform location", KAVO_INVALID_STATE, storageWhole, uniformLocation, storage.handle(), 0, 0},
        {"uniform at a texel location", KAVO_INVALID_STATE, uniformRange, texelLocation, uniform.handle(), 0, 16},
        {"past the end", KAVO_FAILED, uniformRange, uniformLocation, uniform.handle(), 1024 - 16, 32},
        {"offset overflow", KAVO_FAILED, storageRange, storageLocation, storage.handle(), 0xFFFFFFF0u, 32},
        {"unaligned offset", KAVO_INVALID_ARGUMENT, uniformRange, uniformLocation, uniform.handle(), alignment / 2, 16},
        {"empty", KAVO_INVALID_ARGUMENT, storageRange, storageLocation, storage.handle(), 0, 0},
        {"past the uniform range", KAVO_INVALID_ARGUMENT, uniformWhole, uniformLocation, large.handle(), 0, 0},
        {"range", KAVO_SUCCESS, uniformRange, uniformLocation, uniform.handle(), alignment, 100},
        {"whole", KAVO_SUCCESS, storageWhole, storageLocation, storage.handle(), 0, 0},
        {"uniform whole", KAVO_SUCCESS, uniformWhole, uniformLocation, uniform.handle(), 0, 0},
        {"a range ending where the buffer ends", KAVO_SUCCESS, uniformRange, uniformLocation, uniform.handle(),
         1024 - alignment, alignment},
    };
    for (const row& r : rows) {
        EXPECT_EQ(r.bind(b, r.location, r.buffer, r.offset, r.size), r.answer) << r.what;
        // Locations -1 and 6 have no slot, so the slot is looked up only for 0 to 5.
        if (r.answer != KAVO_SUCCESS && r.location >= 0 && r.location < 6) {
            // The failures come first: nothing is bound yet.
            EXPECT_FALSE(bound().boundBuffers[static_cast<size_t>(r.location)]) << r.what;
        }
    }
    // The location is already occupied here: binding again replaces the earlier buffer and is not
    // an error.
    EXPECT_EQ(kavoBindUniformBufferRange(b, uniformLocation, uniform.handle(), 0, 100), KAVO_SUCCESS);
}

TEST_F(VulkanResourceBinding, ViewAndSamplerBindsAnswerInOrder)
{
    // The local variable hides the helper of the same name, even within its own initializer, so
    // the call needs this->.
    owned<kavo::texture> texture = this->texture();
    ASSERT_TRUE(texture);
    owned<kavo::texture_view> sampled = view(texture, KAVO_TEXTURE_USAGE_SAMPLED);
    owned<kavo::texture_view> storage = view(texture, KAVO_TEXTURE_USAGE_STORAGE);
    owned<kavo::sampler> sampler = this->sampler();
    ASSERT_TRUE(sampled && storage && sampler);
    kavo_shader_resource_binding* b = binding.handle();
    using bind_view = kavo_error_code (*)(kavo_shader_resource_binding*, int32_t, kavo_texture_view*);
    // Both functions already share one signature, so the rows can point at them directly without
    // lambdas.
    const bind_view bindSampled = kavoBindSampledTextureView, bindStorage = kavoBindStorageImageView;
    struct row {
        const char* what;
        kavo_error_code answer;
        bind_view bind;
        int32_t location;
        kavo_texture_view* view;
    };
    // The rows hold raw handles only. This vector owns the views made in the loop below and must
    // live until all rows have run.
    std::vector<owned<kavo::texture_view>> unreadable;
    // The null rows also carry locations outside the bank, -1 and 6, yet expect the null answer:
    // the view is checked before the location. The last row has a fitting location, so only the
    // mode of its view can be the reason for refusal.
    std::vector<row> rows = {
        {"null sampled", KAVO_NULL_ARGUMENT, bindSampled, -1, nullptr},
        {"null storage", KAVO_NULL_ARGUMENT, bindStorage, 6, nullptr},
        {"location -1", KAVO_INDEX_OUT_OF_RANGE, bindSampled, -1, sampled.handle()},
        {"location past the bank", KAVO_INDEX_OUT_OF_RANGE, bindStorage, 6, storage.handle()},
        {"sampled at a storage location", KAVO_INVALID_STATE, bindSampled, storageImageLocation, sampled.handle()},
        {"storage at a sampled location", KAVO_INVALID_STATE, bindStorage, sampledLocation, storage.handle()},
        {"a sampled view as storage", KAVO_INVALID_ARGUMENT, bindStorage,
         storageImageLocation, sampled.handle()},
    };
    // Layouts no shader may sample from.
    for (kavo_texture_usage_mask mode : {KAVO_TEXTURE_USAGE_COLOR_ATTACHMENT, KAVO_TEXTURE_USAGE_COPY_SOURCE,
                                         KAVO_TEXTURE_USAGE_COPY_DESTINATION}) {
        unreadable.push_back(view(texture, mode));
        ASSERT_TRUE(unreadable.back()) << mode;
        rows.push_back({"an unsampleable mode", KAVO_INVALID_ARGUMENT, bindSampled, sampledLocation,
                        unreadable.back().handle()});
    }
    // A view outliving its texture names a destroyed image.
    owned<kavo::texture> released = this->texture();
    ASSERT_TRUE(released);
    // The view has to be created while its texture is alive. Releasing the texture afterwards
    // leaves a valid view object that no longer has an image behind it, and a bind must notice
    // that.
    owned<kavo::texture_view> orphan = view(released, KAVO_TEXTURE_USAGE_SAMPLED);
    ASSERT_TRUE(orphan);
    released.reset();
    rows.push_back({"a view whose texture is gone", KAVO_INVALID_ARGUMENT, bindSampled, sampledLocation,
                    orphan.handle()});
    rows.push_back({"a storage view whose texture is gone", KAVO_INVALID_ARGUMENT, bindStorage,
                    storageImageLocation, orphan.handle()});
    // Successful rows are appended last, again because a refusal expects its slot to be empty. The
    // next row puts a storage view into the same sampled location, so it also covers replacing a
    // view.
    rows.push_back({"sampled", KAVO_SUCCESS, bindSampled, sampledLocation, sampled.handle()});
    rows.push_back({"storage, sampled too from the general layout", KAVO_SUCCESS, bindSampled, sampledLocation,
                    storage.handle()});
    rows.push_back({"storage", KAVO_SUCCESS, bindStorage, storageImageLocation, storage.handle()});
    for (const row& r : rows) {
        EXPECT_EQ(r.bind(b, r.location, r.view), r.answer) << r.what;
        if (r.answer != KAVO_SUCCESS && r.location >= 0 && r.location < 6) {
            // The failures come first: nothing is bound yet.
            EXPECT_FALSE(bound().boundViews[static_cast<size_t>(r.location)]) << r.what;
        }
    }

    // Each call has a single error: no sampler, a location past the bank, and a location of
    // another type. The slot is checked before the one good bind, since it would be filled
    // afterwards.
    EXPECT_EQ(kavoBindSampler(b, samplerLocation, nullptr), KAVO_NULL_ARGUMENT);
    EXPECT_EQ(kavoBindSampler(b, 7, sampler.handle()), KAVO_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(kavoBindSampler(b, uniformLocation, sampler.handle()), KAVO_INVALID_STATE);
    EXPECT_FALSE(bound().boundSamplers[samplerLocation]);
    EXPECT_EQ(kavoBindSampler(b, samplerLocation, sampler.handle()), KAVO_SUCCESS);
}

TEST_F(VulkanResourceBinding, RangesAreRoundedWithinTheBuffer)
{
    struct row {
        uint64_t offset;
        uint32_t size;
        VkDeviceSize bufferSize, range;
    };
    // The size is rounded up to a multiple of 256 and then cut to what the buffer has left after
    // the offset. Size 100 at offset 0 becomes 256; 257 becomes 512; 240 at offset 16 of a
    // 256-byte buffer would become 256 but is cut back to 240.
    for (const row& r : {row{0, 100, 1024, 256}, row{0, 512, 1024, 512}, row{16, 240, 256, 240},
                         row{1008, 16, 1024, 16}, row{256, 257, 1024, 512}}) {
        EXPECT_EQ(KVkShaderResourceBinding::descriptorRange(r.offset, r.size, r.bufferSize), r.range)
            << r.offset << " " << r.size;
    }
    // The layer checks each written range against the buffer.
    owned<kavo::buffer> uniform = buffer(256, KAVO_UNIFORM_BUFFER);
    EXPECT_EQ(kavoBindUniformBufferRange(binding.handle(), uniformLocation, uniform.handle(), 16, 240), KAVO_SUCCESS);
}

TEST_F(VulkanResourceBinding, BoundBuffersLiveUntilReplacedOrReleased)
{
    owned<kavo::buffer> first = buffer(256, KAVO_UNIFORM_BUFFER);
    owned<kavo::buffer> second = buffer(256, KAVO_UNIFORM_BUFFER);
    // Weak references observe the buffers without keeping them alive. Each lock() below yields a
    // temporary that is gone by the next statement, so checking does not prolong a lifetime.
    kavo::weak_reference<kavo::buffer> firstAlive(first), secondAlive(second);
    ASSERT_EQ(kavoBindUniformBuffer(binding.handle(), uniformLocation, first.handle()), KAVO_SUCCESS);
    // From here the binding holds the only strong reference to the first buffer.
    first.reset();
    EXPECT_TRUE(firstAlive.lock());
    ASSERT_EQ(kavoBindUniformBuffer(binding.handle(), uniformLocation, second.handle()), KAVO_SUCCESS);
    // Replacing a buffer drops the old one at once; the binding does not keep it until its own
    // release. A caller must therefore not replace a resource that submitted work still uses.
    EXPECT_FALSE(firstAlive.lock());
    second.reset();
    EXPECT_TRUE(secondAlive.lock());

    owned<kavo::texture> texture = this->texture();
    owned<kavo::texture_view> sampled = view(texture, KAVO_TEXTURE_USAGE_SAMPLED);
    owned<kavo::sampler> sampler = this->sampler();
    kavo::weak_reference<kavo::texture> textureAlive(texture);
    kavo::weak_reference<kavo::texture_view> viewAlive(sampled);
    kavo::weak_reference<kavo::sampler> samplerAlive(sampler);
    ASSERT_EQ(kavoBindSampledTextureView(binding.handle(), sampledLocation, sampled.handle()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindSampler(binding.handle(), samplerLocation, sampler.handle()), KAVO_SUCCESS);
    // A view holds its texture weakly: the binding itself must keep the image its descriptor names.
    texture.reset();
    sampled.reset();
    sampler.reset();
    EXPECT_TRUE(textureAlive.lock());
    EXPECT_TRUE(viewAlive.lock());
    EXPECT_TRUE(samplerAlive.lock());

    // Releasing the binding gives up everything it still held: the second buffer, the view, the
    // view's texture and the sampler.
    binding.reset();
    EXPECT_FALSE(secondAlive.lock());
    EXPECT_FALSE(textureAlive.lock());
    EXPECT_FALSE(viewAlive.lock());
    EXPECT_FALSE(samplerAlive.lock());
}

using VulkanShader = VulkanDeviceTest;

TEST_F(VulkanShader, SourcesAndCompiles)
{
    owned<kavo::shader> shader = adopt<kavo::shader>(kavoCreateShader(device.handle(), KAVO_COMPUTE_SHADER));
    ASSERT_TRUE(shader);
    // Nothing to compile yet.
    EXPECT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_INVALID_STATE);
    const std::vector<char> module = moduleBytes("fill.comp");
    const auto length = static_cast<int32_t>(module.size());
    // Only the lowest bit of the first byte changes. That byte belongs to the SPIR-V magic number,
    // so the length stays right and the magic number alone is wrong.
    std::vector<char> wrongMagic = module;
    wrongMagic[0] ^= 1;
    struct row {
        const char* what;
        kavo_shader_language language;
        const void* source;
        int32_t length;
        kavo_error_code answer;
    };
    // The null row names HLSL, so the source is checked before the language. SPIR-V consists of
    // four-byte words: 6 bytes is no whole number of them, and 0 bytes is but has no room for the
    // magic number. A negative length is answered as not supported, unlike the other bad lengths.
    const row rows[] = {
        {"null", KAVO_SHADER_LANGUAGE_HLSL, nullptr, length, KAVO_NULL_ARGUMENT},
        {"HLSL", KAVO_SHADER_LANGUAGE_HLSL, module.data(), length, KAVO_NOT_SUPPORTED},
        {"GLSL", KAVO_SHADER_LANGUAGE_GLSL, module.data(), length, KAVO_NOT_SUPPORTED},
        {"negative length", KAVO_SHADER_LANGUAGE_SPIRV, module.data(), -4, KAVO_NOT_SUPPORTED},
        {"6 bytes", KAVO_SHADER_LANGUAGE_SPIRV, module.data(), 6, KAVO_INVALID_ARGUMENT},
        {"no bytes", KAVO_SHADER_LANGUAGE_SPIRV, module.data(), 0, KAVO_INVALID_ARGUMENT},
        {"not SPIR-V", KAVO_SHADER_LANGUAGE_SPIRV, wrongMagic.data(), length, KAVO_INVALID_ARGUMENT},
    };
    for (const row& r : rows)
        EXPECT_EQ(kavoSetShaderSource(shader.handle(), r.language, r.source, r.length), r.answer) << r.what;
    // None of them left code behind.
    EXPECT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_INVALID_STATE);

    ASSERT_EQ(kavoSetShaderSource(shader.handle(), KAVO_SHADER_LANGUAGE_SPIRV, module.data(), length), KAVO_SUCCESS);
    ASSERT_EQ(kavoCompileShader(shader.handle(), "ignored"), KAVO_SUCCESS);
    const VkShaderModule first = shader.as<KavoVulkan::KVkShader>()->module();
    EXPECT_NE(first, VK_NULL_HANDLE);
    // Compiling again without a new source is allowed and leaves a usable module. The test does
    // not require the handle to be the same or a different one.
    ASSERT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_SUCCESS);
    EXPECT_NE(shader.as<KavoVulkan::KVkShader>()->module(), VK_NULL_HANDLE);
    EXPECT_EQ(kavoGetShaderCompilationLogLength(shader.handle()), 0u);
    char log[4] = {'x', 'x', 'x', 'x'};
    // With an empty log the call succeeds without touching the first byte, so not even a
    // terminator is written. A caller has to look at the length before reading the buffer as a
    // string.
    EXPECT_EQ(kavoGetShaderCompilationLog(shader.handle(), sizeof log, log), KAVO_SUCCESS);
    EXPECT_EQ(log[0], 'x');
}

TEST_F(VulkanShader, ModulesTheDriverCannotTakeAreRefusedBeforeIt)
{
    // Well-formed words after the magic number are the validator's to judge, and the interface the
    // device's locations; nothing reaches vkCreateShaderModule (the layer would report it).
    std::vector<char> truncated = moduleBytes("fill.comp");
    // A SPIR-V header is five words, or 20 bytes. Keeping 24 leaves one word after it, which cuts
    // off the first instruction, a two-word OpCapability.
    truncated.resize(24);
    std::vector<char> scrambled = moduleBytes("fill.comp");
    // Starting at byte 20 leaves the header intact. Since 7 is odd, the changed bytes 20, 27, 34
    // and 41 fall on all four positions within a word.
    for (size_t byte = 20; byte < scrambled.size(); byte += 7)
        scrambled[byte] = static_cast<char>(0xA5);
    struct row {
        const char* what;
        kavo_shader_stage stage;
        std::vector<char> bytes;
    };
    const row rows[] = {
        {"header only", KAVO_COMPUTE_SHADER, truncated},
        {"scrambled", KAVO_COMPUTE_SHADER, scrambled},
        {"output past the device's attachments", KAVO_FRAGMENT_SHADER, moduleBytes("far_output.frag")},
    };
    for (const row& r : rows) {
        owned<kavo::shader> shader = adopt<kavo::shader>(kavoCreateShader(device.handle(), r.stage));
        // Setting the source succeeds for all three rows, as it looks no further than language,
        // length and magic number. The refusal comes from compiling.
        ASSERT_EQ(kavoSetShaderSource(shader.handle(), KAVO_SHADER_LANGUAGE_SPIRV, r.bytes.data(),
                                      static_cast<int32_t>(r.bytes.size())),
                  KAVO_SUCCESS)
            << r.what;
        EXPECT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_INVALID_ARGUMENT) << r.what;
        // The second attempt on the same code must give the same answer, not the invalid state
        // reported when there is no source.
        EXPECT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_INVALID_ARGUMENT) << r.what;
        EXPECT_EQ(shader.as<KavoVulkan::KVkShader>()->module(), VK_NULL_HANDLE) << r.what;
        // New code is judged anew.
        const std::vector<char> good = moduleBytes(r.stage == KAVO_COMPUTE_SHADER ? "fill.comp" : "color.frag");
        // The same shader object is used again. Its stage was fixed at creation, so the
        // replacement module is chosen to match it.
        ASSERT_EQ(kavoSetShaderSource(shader.handle(), KAVO_SHADER_LANGUAGE_SPIRV, good.data(),
                                      static_cast<int32_t>(good.size())),
                  KAVO_SUCCESS);
        EXPECT_EQ(kavoCompileShader(shader.handle(), nullptr), KAVO_SUCCESS) << r.what;
    }
}

TEST_F(VulkanShader, TheOfflineCompilerMakesCompiledShaders)
{
    owned<kavo::offline_shader_compiler> compiler =
        adopt<kavo::offline_shader_compiler>(kavoCreateOfflineShaderCompilerForDevice(device.handle()));
    const char* source = "#version 450\nlayout(location = 0) out vec4 color;\nvoid main() { color = vec4(1.0); }\n";
    // A length of -1 is accepted here for a zero-terminated string, whereas kavoSetShaderSource
    // refuses negative lengths.
    ASSERT_EQ(kavoSetOfflineShaderCompilerSource(compiler.handle(), KAVO_SHADER_LANGUAGE_VULKAN_GLSL,
                                                 KAVO_FRAGMENT_SHADER, source, -1),
              KAVO_SUCCESS);
    ASSERT_EQ(kavoCompileOfflineShader(compiler.handle(), KAVO_SHADER_LANGUAGE_DEVICE_SHADER, nullptr), KAVO_SUCCESS);
    owned<kavo::shader> shader = adopt<kavo::shader>(kavoGetOfflineShaderCompilerResultAsShader(compiler.handle()));
    ASSERT_TRUE(shader);
    // The stage given with the source is carried over to the resulting shader, which already has
    // its module: no kavoCompileShader call is needed.
    EXPECT_EQ(shader.as<KavoVulkan::KVkShader>()->stage, KAVO_FRAGMENT_SHADER);
    EXPECT_NE(shader.as<KavoVulkan::KVkShader>()->module(), VK_NULL_HANDLE);
}

} // namespace
