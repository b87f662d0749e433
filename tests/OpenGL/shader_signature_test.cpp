// Shader signatures (the flat GL binding point of every (set, binding, type)) and resource bindings
// (their checks, and the GL buffer bindings they make when activated), on the real driver.
#include "buffer.hpp"
#include "opened_device.hpp"
#include "sampler.hpp"
#include "shader_resource_binding.hpp"
#include "shader_signature.hpp"
#include "shader_signature_builder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

namespace {

using KavoGLTest::opened_device;

// The tables below declare elements with these types. The values 7 and -1, also used there, stand
// for types the builder does not know.
constexpr kavo_shader_binding_type sampledImage = KAVO_SHADER_BINDING_TYPE_SAMPLED_IMAGE;
constexpr kavo_shader_binding_type storageImage = KAVO_SHADER_BINDING_TYPE_STORAGE_IMAGE;
constexpr kavo_shader_binding_type uniformTexelBuffer = KAVO_SHADER_BINDING_TYPE_UNIFORM_TEXEL_BUFFER;
constexpr kavo_shader_binding_type uniformBuffer = KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER;
constexpr kavo_shader_binding_type storageBuffer = KAVO_SHADER_BINDING_TYPE_STORAGE_BUFFER;
constexpr kavo_shader_binding_type samplerType = KAVO_SHADER_BINDING_TYPE_SAMPLER;
// Serves both as the ceiling of the binding point counters and as a location far beyond any bank
// declared here.
constexpr int32_t largest = std::numeric_limits<int32_t>::max();

// A handle of the C interface, released at the end of its scope.
template <typename H, kavo_error_code (*Release)(H*)> class owned {
public:
    // Takes over the reference a create or build call returned. Null is accepted, so a failed
    // creation can be stored first and asserted afterwards. The release function is part of the
    // type, so a handle cannot be paired with the release of another kind.
    explicit owned(H* handle = nullptr) : handle_(handle) {}
    ~owned() { reset(); }
    // A copy would release the same handle a second time.
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;

    // Can be called before the end of the scope, when a test wants to see what a release changes.
    // Clearing the pointer keeps the destructor from releasing the handle again.
    void reset()
    {
        if (handle_) {
            // A non-fatal check: a release that fails is reported, and the remaining handles are
            // still released.
            EXPECT_EQ(Release(handle_), KAVO_SUCCESS);
        }
        handle_ = nullptr;
    }
    // Lends the handle; the wrapper goes on owning it.
    H* get() const { return handle_; }

private:
    H* handle_;
};

using owned_builder = owned<kavo_shader_signature_builder, kavoReleaseShaderSignatureBuilder>;
using owned_signature = owned<kavo_shader_signature, kavoReleaseShaderSignature>;
using owned_binding = owned<kavo_shader_resource_binding, kavoReleaseShaderResourceBinding>;
using owned_buffer = owned<kavo_buffer, kavoReleaseBuffer>;
using owned_texture = owned<kavo_texture, kavoReleaseTexture>;
using owned_view = owned<kavo_texture_view, kavoReleaseTextureView>;
using owned_sampler = owned<kavo_sampler, kavoReleaseSampler>;

// Reaches the GL object behind a C handle. The cast is unchecked, so the caller has to name the
// type that matches the handle. The pointer holds no reference and is good only as long as the
// object lives.
template <typename T> T* objectOf(const void* handle)
{
    return static_cast<T*>(kavo::recordOf(handle)->implementation());
}

// Lets the tests see ownership: a handle held only by its test counts 1, and a binding that keeps
// it adds 1.
uint32_t strongCountOf(const void* handle) { return kavo::recordOf(handle)->strongReferences(); }

// One call of the builder's declaration operations.
enum class declare { constant, element, bank, bankElement };

// The code is the result the call is expected to give. A constant uses neither type nor count, and
// beginning a bank uses the count alone, so the tables write 0 for the rest.
struct declaration {
    declare call;
    kavo_shader_binding_type type;
    uint32_t count;
    kavo_error_code code;
};

// Makes the calls strictly in table order, which matters because a bank element joins the bank
// begun last. Mismatches are reported with their index and do not stop the run, so later
// declarations are still made.
void declareAll(kavo_shader_signature_builder* builder, const std::vector<declaration>& declarations)
{
    for (size_t i = 0; i < declarations.size(); ++i) {
        const declaration& d = declarations[i];
        SCOPED_TRACE(testing::Message() << "declaration " << i);
        switch (d.call) {
        case declare::constant:
            EXPECT_EQ(kavoAddShaderSignatureBindingConstant(builder), d.code);
            break;
        case declare::element:
            EXPECT_EQ(kavoAddShaderSignatureBindingElement(builder, d.type, d.count), d.code);
            break;
        case declare::bank:
            // The count given here does not limit the bank: the first test begins set 0 with 4 and
            // then adds six elements to it.
            EXPECT_EQ(kavoBeginShaderSignatureBindingBank(builder, d.count), d.code);
            break;
        case declare::bankElement:
            EXPECT_EQ(kavoAddShaderSignatureBindingBankElement(builder, d.type, d.count), d.code);
            break;
        }
    }
}

// Every element of every bank, as (type, binding point), set by set.
using bank_layout = std::vector<std::pair<kavo_shader_binding_type, int32_t>>;

// Flattens a signature into plain pairs, so that a whole layout can be compared with one
// EXPECT_EQ.
std::vector<bank_layout> layoutOf(const KavoGL::GLShaderSignature& signature)
{
    std::vector<bank_layout> layout;
    for (const KavoGL::ShaderSignatureElement& bank : signature.banks) {
        // Added before the elements are looked at, so an empty bank still gets an entry and the
        // index in the result equals the set number.
        layout.emplace_back();
        for (const KavoGL::ShaderSignatureBankElement& element : bank.elements) {
            // A declaration with a count above 1 is stored as that many separate elements. A count
            // of 2 shows up as two entries with successive binding points.
            EXPECT_EQ(element.count, 1);
            layout.back().emplace_back(element.type, element.bindingIndex);
        }
    }
    return layout;
}

// Sets are numbered in the order they are declared, and bindings by position within the set once
// counts are spread out. Points are numbered per type across the whole signature. The uniform
// buffers here take 0, 1 and 2 in set 0, then 3 in set 1 and 4 in set 2.
TEST(GLShaderSignature, MapsSetBindingAndTypeToPerTypeBindingPoints)
{
    // Declared first and therefore destroyed last, so the handles below are released while the
    // device is still open.
    opened_device device;
    owned_builder builder(kavoCreateShaderSignatureBuilder(device.handle()));
    ASSERT_NE(builder.get(), nullptr);
    declareAll(builder.get(), {
                                  {declare::bank, 0, 4, KAVO_SUCCESS},                   // set 0
                                  {declare::bankElement, uniformBuffer, 2, KAVO_SUCCESS},
                                  {declare::bankElement, sampledImage, 1, KAVO_SUCCESS},
                                  {declare::bankElement, storageBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, uniformBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, samplerType, 1, KAVO_SUCCESS},
                                  {declare::element, uniformBuffer, 5, KAVO_SUCCESS},    // set 1
                                  {declare::element, uniformBuffer, 5, KAVO_SUCCESS},    // set 2
                                  {declare::bank, 0, 0, KAVO_SUCCESS},                   // set 3
                                  {declare::bankElement, storageBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, samplerType, 2, KAVO_SUCCESS},
                                  {declare::bankElement, sampledImage, 1, KAVO_SUCCESS},
                                  {declare::constant, 0, 0, KAVO_SUCCESS},
                              });
    owned_signature signature(kavoBuildShaderSignature(builder.get()));
    ASSERT_NE(signature.get(), nullptr);
    // Refers into the object owned by the signature handle, so it is valid only while that handle
    // is held.
    const KavoGL::GLShaderSignature& glSignature = *objectOf<KavoGL::GLShaderSignature>(signature.get());

    // The index is the expected flat binding point, or -1 when the set has no element of that type
    // at that binding.
    struct mapping_case {
        kavo_shader_binding_type type;
        uint32_t set;
        uint32_t binding;
        int32_t index;
    };
    // The samplers show numbering across sets: set 0 uses point 0, so the two in set 3, at
    // bindings 1 and 2, get points 1 and 2. The storage buffer at binding 0 of that set does not
    // shift them.
    const mapping_case cases[] = {
        {uniformBuffer, 0, 0, 0},
        {uniformBuffer, 0, 1, 1},
        {sampledImage, 0, 2, 0},
        {storageBuffer, 0, 3, 0},
        {uniformBuffer, 0, 4, 2},   // the storage buffer before it takes no uniform-buffer point
        {samplerType, 0, 5, 0},
        {uniformBuffer, 1, 0, 3},   // single-element banks: the count 5 adds nothing
        {uniformBuffer, 2, 0, 4},
        {storageBuffer, 3, 0, 1},
        {samplerType, 3, 1, 1},
        {samplerType, 3, 2, 2},
        {sampledImage, 3, 3, 1},
        // No such element, or one of another type.
        {samplerType, 0, 2, -1},
        {storageBuffer, 0, 0, -1},
        {uniformBuffer, 1, 1, -1},
        {uniformBuffer, 0, 6, -1},
        {uniformBuffer, 4, 0, -1},
        {uniformBuffer, 0, std::numeric_limits<uint32_t>::max(), -1},
        {uniformBuffer, std::numeric_limits<uint32_t>::max(), 0, -1},
        {7, 0, 0, -1},
        {-1, 0, 2, -1},
    };
    for (const mapping_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " set " << c.set << " binding " << c.binding);
        EXPECT_EQ(glSignature.mapDescriptorSetBinding(c.type, c.set, c.binding), c.index);
    }

    struct total_case {
        kavo_shader_binding_type type;
        int32_t total;
    };
    // Totals cover all sets: uniform buffers are 2 + 1 + 1 + 1 = 5 and samplers 1 + 2 = 3. Types
    // that were not declared, and values that are no type, count 0.
    const total_case totals[] = {
        {sampledImage, 2}, {storageImage, 0}, {uniformTexelBuffer, 0}, {uniformBuffer, 5},
        {storageBuffer, 2}, {samplerType, 3}, {7, 0}, {-1, 0},
    };
    for (const total_case& t : totals)
        EXPECT_EQ(glSignature.bindingCount(t.type), t.total) << "type " << t.type;
    // Each constant declared adds one word, counted apart from the banks.
    EXPECT_EQ(glSignature.pushConstantWordCount, 1);
}

// Mixes refused calls with accepted ones on a single builder, then compares the whole layout. A
// refused call that had still added an element or used up a binding point would shift the numbers
// that follow it.
TEST(GLShaderSignature, BuilderRefusesWhatItCannotDeclareAndAddsNothing)
{
    opened_device device;
    owned_builder builder(kavoCreateShaderSignatureBuilder(device.handle()));
    ASSERT_NE(builder.get(), nullptr);
    // Read as a signed 32-bit number this is -1, and 0x80000000 is the smallest count that turns
    // negative. Both must be refused before they reach a signed counter.
    const uint32_t huge = std::numeric_limits<uint32_t>::max();
    // An element can be added only to an open bank: the call fails with KAVO_INVALID_STATE before
    // any bank exists, and again after a single-element declaration, whose bank takes no more. A
    // count of 0 is accepted and adds nothing.
    declareAll(builder.get(), {
                                  {declare::bankElement, uniformBuffer, 1, KAVO_INVALID_STATE},   // no bank
                                  {declare::element, 7, 1, KAVO_INVALID_ARGUMENT},
                                  {declare::element, -1, 1, KAVO_INVALID_ARGUMENT},
                                  {declare::element, largest, 1, KAVO_INVALID_ARGUMENT},
                                  {declare::element, uniformBuffer, 5, KAVO_SUCCESS},            // set 0
                                  {declare::bankElement, uniformBuffer, 1, KAVO_INVALID_STATE},   // single bank
                                  {declare::bank, 0, 3, KAVO_SUCCESS},                           // set 1
                                  {declare::bankElement, 7, 1, KAVO_INVALID_ARGUMENT},
                                  {declare::bankElement, std::numeric_limits<int32_t>::min(), 2,
                                   KAVO_INVALID_ARGUMENT},
                                  {declare::bankElement, uniformBuffer, 0, KAVO_SUCCESS},
                                  {declare::bankElement, storageBuffer, huge, KAVO_INVALID_ARGUMENT},
                                  {declare::bankElement, storageBuffer, 0x80000000u, KAVO_INVALID_ARGUMENT},
                                  {declare::bankElement, storageBuffer, 2, KAVO_SUCCESS},
                                  {declare::bankElement, uniformBuffer, 1, KAVO_SUCCESS},
                                  {declare::constant, 0, 0, KAVO_SUCCESS},
                                  {declare::constant, 0, 0, KAVO_SUCCESS},
                              });
    owned_signature first(kavoBuildShaderSignature(builder.get()));
    ASSERT_NE(first.get(), nullptr);
    const KavoGL::GLShaderSignature& firstSignature = *objectOf<KavoGL::GLShaderSignature>(first.get());
    // Set 0 holds one element although its count was 5. The uniform buffer in set 1 therefore gets
    // point 1, right after it, and the storage buffers start at 0 because the refused ones used no
    // points.
    const std::vector<bank_layout> expected = {
        {{uniformBuffer, 0}},
        {{storageBuffer, 0}, {storageBuffer, 1}, {uniformBuffer, 1}},
    };
    EXPECT_EQ(layoutOf(firstSignature), expected);
    // The kind records which call made the bank: a single-element declaration or the beginning of
    // a bank.
    EXPECT_EQ(firstSignature.banks[0].kind, KavoGL::ShaderSignatureElement::singleElementKind);
    EXPECT_EQ(firstSignature.banks[1].kind, KavoGL::ShaderSignatureElement::bankKind);
    EXPECT_EQ(firstSignature.pushConstantWordCount, 2);

    // The builder goes on after a build; the signature built before keeps its layout.
    declareAll(builder.get(), {{declare::bankElement, uniformBuffer, 1, KAVO_SUCCESS}});
    owned_signature second(kavoBuildShaderSignature(builder.get()));
    ASSERT_NE(second.get(), nullptr);
    EXPECT_EQ(layoutOf(firstSignature), expected);
    // Set 1 is still open after the first build, so the new element joins it. The counters carry
    // on as well: points 0 and 1 are taken, so this one gets 2.
    EXPECT_EQ(layoutOf(*objectOf<KavoGL::GLShaderSignature>(second.get()))[1].back(),
              std::make_pair(uniformBuffer, 2));
}

// Works on the builder object itself, because its counters have to be set close to the limit;
// reaching it by declaring elements would take about two thousand million of them.
TEST(GLShaderSignature, CountersStopAtTheLargestBindingPoint)
{
    opened_device device;
    // The reference keeps the builder alive for the plain C++ reference taken from it on the next
    // line.
    kavo::ref<kavo::shader_signature_builder> reference = KavoGL::GLShaderSignatureBuilder::create(device.reference());
    auto& builder = *reference.as<KavoGL::GLShaderSignatureBuilder>();
    // Leaves room for exactly two more uniform buffers, at largest - 2 and largest - 1. The
    // counter holds the next free point, so it ends at largest.
    builder.counters[static_cast<size_t>(uniformBuffer)] = largest - 2;
    // Push constants share the counter array under an index of their own; here one more constant
    // fits.
    builder.counters[KavoGL::pushConstantCounterIndex] = largest - 1;

    EXPECT_EQ(builder.beginShaderSignatureBindingBank(0), KAVO_SUCCESS);
    // Three would need a point beyond the last, so the call is refused as a whole. The bank stays
    // empty and does not receive the two that would have fitted.
    EXPECT_EQ(builder.addShaderSignatureBindingBankElement(uniformBuffer, 3), KAVO_INVALID_ARGUMENT);
    EXPECT_TRUE(builder.banks.back().elements.empty());
    EXPECT_EQ(builder.addShaderSignatureBindingBankElement(uniformBuffer, 2), KAVO_SUCCESS);
    // The accepted pair ends on the last point that can be handed out, one below largest.
    EXPECT_EQ(builder.banks.back().elements.back().bindingIndex, largest - 1);
    EXPECT_EQ(builder.addShaderSignatureBindingElement(uniformBuffer, 1), KAVO_INVALID_ARGUMENT);
    // A single-element declaration makes its own bank, so a refused one must not leave an empty
    // bank behind: that would shift the number of every later set.
    EXPECT_EQ(builder.banks.size(), 1u);
    // Other types keep their own counters.
    EXPECT_EQ(builder.addShaderSignatureBindingElement(storageBuffer, 1), KAVO_SUCCESS);
    EXPECT_EQ(builder.addShaderSignatureBindingConstant(), KAVO_SUCCESS);
    EXPECT_EQ(builder.addShaderSignatureBindingConstant(), KAVO_INVALID_ARGUMENT);
    // The first constant raised the counter to largest, and the refused second one left it there
    // without wrapping.
    EXPECT_EQ(builder.counters[KavoGL::pushConstantCounterIndex], largest);
}

// A set index is valid when it is below the number of banks. The builder is used for two
// signatures in turn, one with no banks and one with two.
TEST(GLShaderSignature, ResourceBindingsExistOnlyForDeclaredBanks)
{
    opened_device device;
    owned_builder builder(kavoCreateShaderSignatureBuilder(device.handle()));
    ASSERT_NE(builder.get(), nullptr);
    // Building with nothing declared is allowed and gives a signature without banks, so even set 0
    // is refused below.
    owned_signature empty(kavoBuildShaderSignature(builder.get()));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_TRUE(objectOf<KavoGL::GLShaderSignature>(empty.get())->banks.empty());
    EXPECT_EQ(kavoCreateShaderResourceBinding(empty.get(), 0), nullptr);

    declareAll(builder.get(), {{declare::element, samplerType, 1, KAVO_SUCCESS},
                               {declare::bank, 0, 0, KAVO_SUCCESS}});
    owned_signature two(kavoBuildShaderSignature(builder.get()));
    ASSERT_NE(two.get(), nullptr);
    // 2 is the first index past the two banks. The maximum on the next line would be -1 if it were
    // converted to a signed number, so it checks the upper bound for that case too.
    EXPECT_EQ(kavoCreateShaderResourceBinding(two.get(), 2), nullptr);
    EXPECT_EQ(kavoCreateShaderResourceBinding(two.get(), std::numeric_limits<uint32_t>::max()), nullptr);
    // A bank without elements still counts as declared, so a binding for it can be created.
    owned_binding emptyBank(kavoCreateShaderResourceBinding(two.get(), 1));
    EXPECT_NE(emptyBank.get(), nullptr);
    owned_binding samplerBank(kavoCreateShaderResourceBinding(two.get(), 0));
    ASSERT_NE(samplerBank.get(), nullptr);
    // The slot exists from creation on, before any sampler is bound.
    EXPECT_EQ(objectOf<KavoGL::GLShaderResourceBinding>(samplerBank.get())->samplers.size(), 1u);

    // The binding keeps its signature.
    two.reset();
    EXPECT_EQ(kavoBindSampler(samplerBank.get(), 0, nullptr), KAVO_SUCCESS);
    // The bank has one element, so location 1 is the first one past its end.
    EXPECT_EQ(kavoBindSampler(samplerBank.get(), 1, nullptr), KAVO_INDEX_OUT_OF_RANGE);
}

// --- Resource bindings -------------------------------------------------------------------------------

constexpr uint32_t bufferSize = 1024;

// Allows both uniform and storage use whatever the main usage is, so any of these buffers can be
// bound either way. The caller owns the handle, which is null if creation failed.
kavo_buffer* createBuffer(kavo_device* device, kavo_buffer_usage_mask mainUsage)
{
    kavo_buffer_description description{};
    description.size = bufferSize;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.usage_modes = KAVO_UNIFORM_BUFFER | KAVO_STORAGE_BUFFER;
    description.main_usage_mode = mainUsage;
    return kavoCreateBuffer(device, &description, nullptr);
}

kavo_texture* createTexture(kavo_device* device)
{
    kavo_texture_description description{};
    description.type = KAVO_TEXTURE_KIND_2D;
    description.width = 4;
    description.height = 4;
    description.depth = 1;
    description.layers = 1;
    description.miplevels = 1;
    description.format = KAVO_TEXTURE_FORMAT_R8G8B8A8_UNORM;
    // Both usages are needed because the tests bind the same view as a sampled texture and as a
    // storage image.
    description.usage_modes = KAVO_TEXTURE_USAGE_SAMPLED | KAVO_TEXTURE_USAGE_STORAGE;
    description.main_usage_mode = KAVO_TEXTURE_USAGE_SAMPLED;
    description.heap_type = KAVO_HEAP_DEVICE_LOCAL;
    description.sample_count = 1;
    return kavoCreateTexture(device, &description);
}

// Everything except max_lod stays zero: these tests need a valid sampler to bind, not particular
// sampling behaviour.
kavo_sampler* createSampler(kavo_device* device)
{
    kavo_sampler_description description{};
    description.max_lod = 1000.0f;
    return kavoCreateSampler(device, &description);
}

// A bank of one element of each bindable type, then a texel buffer.
enum location : int32_t {
    // The values are the binding numbers within the bank, so their order has to match the
    // declarations in bank_of_every_type::build.
    uniformLocation,
    storageLocation,
    sampledLocation,
    storageImageLocation,
    samplerLocation,
    // Comes after the bindable types so that loops over the bind operations can stop before it. It
    // has no bind operation in these tests.
    texelBufferLocation,
    // Equals 6, the number of elements and so also the first location past the end of the bank.
    elementCount
};

struct bank_of_every_type {
    // The signature may be null if the build failed; it is stored without a check here.
    explicit bank_of_every_type(kavo_device* device) : signature(build(device)) {}

    static kavo_shader_signature* build(kavo_device* device)
    {
        // Released when the function returns; the signature does not depend on its builder staying
        // alive.
        owned_builder builder(kavoCreateShaderSignatureBuilder(device));
        // One element per declaration, so every location maps to exactly one element and each type
        // has a single one.
        declareAll(builder.get(), {
                                      {declare::bank, 0, 0, KAVO_SUCCESS},
                                      {declare::bankElement, uniformBuffer, 1, KAVO_SUCCESS},
                                      {declare::bankElement, storageBuffer, 1, KAVO_SUCCESS},
                                      {declare::bankElement, sampledImage, 1, KAVO_SUCCESS},
                                      {declare::bankElement, storageImage, 1, KAVO_SUCCESS},
                                      {declare::bankElement, samplerType, 1, KAVO_SUCCESS},
                                      {declare::bankElement, uniformTexelBuffer, 1, KAVO_SUCCESS},
                                  });
        return kavoBuildShaderSignature(builder.get());
    }
    owned_signature signature;
};

// Forwards to the bind operation of the C interface named by the location it expects.
kavo_error_code bindAs(location kind, kavo_shader_resource_binding* binding, int32_t at, void* resource)
{
    // The resource is cast without a check, so it has to be null or of the kind the location
    // stands for. The location passed on may differ from the kind, which is how the tests offer a
    // resource to the wrong element.
    switch (kind) {
    case uniformLocation:
        return kavoBindUniformBuffer(binding, at, static_cast<kavo_buffer*>(resource));
    case storageLocation:
        return kavoBindStorageBuffer(binding, at, static_cast<kavo_buffer*>(resource));
    case sampledLocation:
        return kavoBindSampledTextureView(binding, at, static_cast<kavo_texture_view*>(resource));
    case storageImageLocation:
        return kavoBindStorageImageView(binding, at, static_cast<kavo_texture_view*>(resource));
    // Stands for the sampler, the one bindable kind left; callers do not pass the texel buffer
    // location as the kind.
    default:
        return kavoBindSampler(binding, at, static_cast<kavo_sampler*>(resource));
    }
}

// The handle stored for the element at a location of the bank of every type, or null.
const void* storedAt(const KavoGL::GLShaderResourceBinding& binding, location kind)
{
    // Each type has a list of its own in the binding. The bank holds one element of each type, so
    // index 0 is the right slot in every list.
    switch (kind) {
    case uniformLocation:
        return binding.uniformBuffers[0].buffer.handle();
    case storageLocation:
        return binding.storageBuffers[0].buffer.handle();
    case sampledLocation:
        return binding.sampledTextureViews[0].handle();
    case storageImageLocation:
        return binding.storageImageViews[0].handle();
    default:
        return binding.samplers[0].handle();
    }
}

// Each probe combines faults, so the code returned shows which check comes first. A null resource
// is reported ahead of any location fault, then the range of the location is checked, then the
// type of its element. Samplers differ, because for them null is a valid value.
TEST(GLShaderResourceBinding, BindOperationsCheckInOrder)
{
    opened_device device;
    bank_of_every_type bank(device.handle());
    ASSERT_NE(bank.signature.get(), nullptr);
    owned_buffer buffer(createBuffer(device.handle(), KAVO_UNIFORM_BUFFER));
    owned_texture texture(createTexture(device.handle()));
    ASSERT_NE(buffer.get(), nullptr);
    ASSERT_NE(texture.get(), nullptr);
    // Declared after the texture, so the view is released before the texture it belongs to.
    owned_view view(kavoGetOrCreateFullTextureView(texture.get()));
    owned_sampler sampler(createSampler(device.handle()));
    ASSERT_NE(view.get(), nullptr);
    ASSERT_NE(sampler.get(), nullptr);

    struct probe {
        const char* name;
        int32_t location;   // or one of the two stand-ins below
        bool withResource;
        kavo_error_code code;
        kavo_error_code samplerCode;   // a null sampler empties its slot instead of being refused
    };
    const int32_t otherType = elementCount + 1;   // an element of another bindable type
    const int32_t ownType = elementCount + 2;     // the element the operation binds
    // For null past the end, a buffer or view operation stops at the null argument, while the
    // sampler operation goes on to find location 6 out of range. A negative location is accepted
    // and ignored: the call reports success and stores nothing.
    const probe probes[] = {
        {"null, its own element", ownType, false, KAVO_NULL_ARGUMENT, KAVO_SUCCESS},
        {"null, negative location", -1, false, KAVO_NULL_ARGUMENT, KAVO_SUCCESS},
        {"null, past the end", elementCount, false, KAVO_NULL_ARGUMENT, KAVO_INDEX_OUT_OF_RANGE},
        {"null, another type", otherType, false, KAVO_NULL_ARGUMENT, KAVO_INVALID_STATE},
        {"negative location", -1, true, KAVO_SUCCESS, KAVO_SUCCESS},
        {"most negative location", std::numeric_limits<int32_t>::min(), true, KAVO_SUCCESS, KAVO_SUCCESS},
        {"past the end", elementCount, true, KAVO_INDEX_OUT_OF_RANGE, KAVO_INDEX_OUT_OF_RANGE},
        {"far past the end", largest, true, KAVO_INDEX_OUT_OF_RANGE, KAVO_INDEX_OUT_OF_RANGE},
        {"texel buffer element", texelBufferLocation, true, KAVO_INVALID_STATE, KAVO_INVALID_STATE},
        {"another type", otherType, true, KAVO_INVALID_STATE, KAVO_INVALID_STATE},
    };
    for (int kind = uniformLocation; kind < texelBufferLocation; ++kind) {
        const location expected = static_cast<location>(kind);
        SCOPED_TRACE(testing::Message() << "bind operation for location " << kind);
        // A new binding for each operation, so its slots start empty and nothing bound in an
        // earlier round can hide a mistake.
        owned_binding binding(kavoCreateShaderResourceBinding(bank.signature.get(), 0));
        ASSERT_NE(binding.get(), nullptr);
        const auto& glBinding = *objectOf<KavoGL::GLShaderResourceBinding>(binding.get());
        // Relies on the order of the enum: the first two locations take the buffer, the sampler
        // location takes the sampler, and both image locations take the view.
        void* resource = kind <= storageLocation ? static_cast<void*>(buffer.get())
                         : kind == samplerLocation ? static_cast<void*>(sampler.get())
                                                   : static_cast<void*>(view.get());
        for (const probe& p : probes) {
            SCOPED_TRACE(p.name);
            // The next bindable location stands in for another type, wrapping round at the end:
            // the sampler at 4 tries location 0. The texel buffer at 5 is left out, as it has a
            // probe of its own.
            const int32_t at = p.location == otherType ? (kind + 1) % texelBufferLocation
                               : p.location == ownType ? kind
                                                       : p.location;
            EXPECT_EQ(bindAs(expected, binding.get(), at, p.withResource ? resource : nullptr),
                      kind == samplerLocation ? p.samplerCode : p.code);
        }
        // Covers the probes that reported success too: a negative location must not have stored
        // the resource in any slot.
        for (int other = uniformLocation; other < texelBufferLocation; ++other)
            EXPECT_EQ(storedAt(glBinding, static_cast<location>(other)), nullptr) << "slot " << other;

        // Shows that the refusals came from the arguments: the same binding accepts the resource
        // at its own location, and no other slot changes.
        EXPECT_EQ(bindAs(expected, binding.get(), kind, resource), KAVO_SUCCESS);
        for (int other = uniformLocation; other < texelBufferLocation; ++other)
            EXPECT_EQ(storedAt(glBinding, static_cast<location>(other)), other == kind ? resource : nullptr)
                << "slot " << other;
    }
}

// Covers the two lookups that work by location: one returns a sampled view, the other a GL sampler
// name. Both answer any location, with an empty reference or 0 when it has nothing to give.
TEST(GLShaderResourceBinding, GivesThePipelineItsViewsAndSamplerNames)
{
    opened_device device;
    bank_of_every_type bank(device.handle());
    owned_binding binding(kavoCreateShaderResourceBinding(bank.signature.get(), 0));
    owned_texture texture(createTexture(device.handle()));
    owned_sampler sampler(createSampler(device.handle()));
    ASSERT_NE(binding.get(), nullptr);
    ASSERT_NE(texture.get(), nullptr);
    ASSERT_NE(sampler.get(), nullptr);
    owned_view view(kavoGetOrCreateFullTextureView(texture.get()));
    ASSERT_NE(view.get(), nullptr);
    const auto& glBinding = *objectOf<KavoGL::GLShaderResourceBinding>(binding.get());
    const GLuint samplerName = objectOf<KavoGL::GLSampler>(sampler.get())->handle;
    // 0 is the answer for no sampler, so the lookups below mean something only if the real name is
    // different.
    ASSERT_NE(samplerName, 0u);

    // Before anything is bound, the right locations also give an empty view and the name 0.
    EXPECT_FALSE(glBinding.getSampledTextureView(sampledLocation));
    EXPECT_EQ(glBinding.getSamplerHandle(samplerLocation), 0u);
    ASSERT_EQ(kavoBindSampledTextureView(binding.get(), sampledLocation, view.get()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindStorageImageView(binding.get(), storageImageLocation, view.get()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindSampler(binding.get(), samplerLocation, sampler.get()), KAVO_SUCCESS);

    // view tells whether the bound view is expected back; sampler is the expected GL name, 0 for
    // none.
    struct lookup_case {
        int32_t location;
        bool view;
        GLuint sampler;
    };
    const lookup_case cases[] = {
        {sampledLocation, true, 0},
        {samplerLocation, false, samplerName},
        {storageImageLocation, false, 0},   // a storage image is no sampled view
        {-1, false, 0},
        {elementCount, false, 0},
        {largest, false, 0},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "location " << c.location);
        // Each location goes through both lookups, so a sampler location must give no view and a
        // view location no sampler name.
        EXPECT_EQ(glBinding.getSampledTextureView(c.location).handle(), c.view ? view.get() : nullptr);
        EXPECT_EQ(glBinding.getSamplerHandle(c.location), c.sampler);
    }

    // A null sampler empties the slot and releases the sampler.
    const uint32_t held = strongCountOf(sampler.get());
    EXPECT_EQ(kavoBindSampler(binding.get(), samplerLocation, nullptr), KAVO_SUCCESS);
    EXPECT_EQ(glBinding.getSamplerHandle(samplerLocation), 0u);
    EXPECT_EQ(strongCountOf(sampler.get()), held - 1);
}

// A range is accepted when it is not empty and ends within the 1024 bytes: 768 + 256 = 1024
// passes, 768 + 512 = 1280 fails. One table is run through the uniform and the storage operations.
TEST(GLShaderResourceBinding, BufferRangesAreStoredOnlyInsideTheBuffer)
{
    opened_device device;
    bank_of_every_type bank(device.handle());
    owned_binding binding(kavoCreateShaderResourceBinding(bank.signature.get(), 0));
    // The main usage is storage, yet the uniform operations have to accept the buffer as well,
    // since both usages are allowed on it.
    owned_buffer buffer(createBuffer(device.handle(), KAVO_STORAGE_BUFFER));
    ASSERT_NE(binding.get(), nullptr);
    ASSERT_NE(buffer.get(), nullptr);
    const auto& glBinding = *objectOf<KavoGL::GLShaderResourceBinding>(binding.get());

    struct range_case {
        const char* name;
        uint32_t offset;
        uint32_t size;
        kavo_error_code code;
        // False when the binding covers the whole buffer, even if it was made by a range call with
        // offset 0 and size 1024.
        bool range;   // of the binding stored (the one before when the call fails)
        uint64_t storedOffset;
        uint64_t storedSize;
    };
    // Added in 32 bits, this offset plus a size of 2 gives 1, which would seem to lie inside the
    // buffer. With offset 1 and this size the sum is 0. Both have to be refused.
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    // The order of the rows matters: every failing row expects the range left by the last one that
    // succeeded, offset 768 and size 256.
    const range_case cases[] = {
        {"whole buffer as a range", 0, bufferSize, KAVO_SUCCESS, false, 0, bufferSize},
        {"from 256", 256, 256, KAVO_SUCCESS, true, 256, 256},
        {"the start only", 0, 512, KAVO_SUCCESS, true, 0, 512},
        {"up to the end", 768, 256, KAVO_SUCCESS, true, 768, 256},
        {"past the end", 768, 512, KAVO_FAILED, true, 768, 256},
        {"empty", 0, 0, KAVO_FAILED, true, 768, 256},
        {"offset past the end", bufferSize, 1, KAVO_FAILED, true, 768, 256},
        {"offset and size wrapping 32 bits", most, 2, KAVO_FAILED, true, 768, 256},
        {"size wrapping 32 bits", 1, most, KAVO_FAILED, true, 768, 256},
    };
    struct range_operation {
        const char* name;
        int32_t location;
        kavo_error_code (*bindRange)(kavo_shader_resource_binding*, int32_t, kavo_buffer*, uint32_t, uint32_t);
        kavo_error_code (*bindWhole)(kavo_shader_resource_binding*, int32_t, kavo_buffer*);
        // A reference to the list inside the binding object, so each read sees the result of the
        // latest call. It is good as long as the binding lives.
        const std::vector<KavoGL::BufferBinding>& slots;
        int32_t otherLocation;
    };
    const range_operation operations[] = {
        {"uniform", uniformLocation, kavoBindUniformBufferRange, kavoBindUniformBuffer, glBinding.uniformBuffers,
         storageLocation},
        {"storage", storageLocation, kavoBindStorageBufferRange, kavoBindStorageBuffer, glBinding.storageBuffers,
         uniformLocation},
    };
    for (const range_operation& op : operations) {
        SCOPED_TRACE(op.name);
        // The element type is checked before the range.
        EXPECT_EQ(op.bindRange(binding.get(), op.otherLocation, buffer.get(), 0, 0), KAVO_INVALID_STATE);
        for (const range_case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(op.bindRange(binding.get(), op.location, buffer.get(), c.offset, c.size), c.code);
            const KavoGL::BufferBinding& stored = op.slots[0];
            // Holds for the failing rows as well: a refused range leaves the buffer in place along
            // with its offset and size.
            EXPECT_EQ(stored.buffer.handle(), buffer.get());
            EXPECT_EQ(stored.range, c.range);
            EXPECT_EQ(stored.offset, c.storedOffset);
            EXPECT_EQ(stored.size, c.storedSize);
        }
        // The table ends with a partial range stored, so this shows that binding the whole buffer
        // clears the flag and resets offset and size.
        EXPECT_EQ(op.bindWhole(binding.get(), op.location, buffer.get()), KAVO_SUCCESS);
        EXPECT_FALSE(op.slots[0].range);
        EXPECT_EQ(op.slots[0].offset, 0u);
        EXPECT_EQ(op.slots[0].size, bufferSize);
    }
}

// Follows the strong counts: 1 is the test's own handle, 2 means the binding holds the buffer too.
TEST(GLShaderResourceBinding, HoldsWhatIsBoundUntilReplacedOrDestroyed)
{
    opened_device device;
    bank_of_every_type bank(device.handle());
    owned_binding binding(kavoCreateShaderResourceBinding(bank.signature.get(), 0));
    owned_buffer first(createBuffer(device.handle(), KAVO_UNIFORM_BUFFER));
    owned_buffer second(createBuffer(device.handle(), KAVO_UNIFORM_BUFFER));
    ASSERT_NE(binding.get(), nullptr);
    ASSERT_NE(first.get(), nullptr);
    ASSERT_NE(second.get(), nullptr);

    ASSERT_EQ(kavoBindUniformBuffer(binding.get(), uniformLocation, first.get()), KAVO_SUCCESS);
    EXPECT_EQ(strongCountOf(first.get()), 2u);
    ASSERT_EQ(kavoBindUniformBufferRange(binding.get(), uniformLocation, second.get(), 0, 256), KAVO_SUCCESS);
    // Storing the second buffer in the same slot gave up the reference to the first, although one
    // call bound the whole buffer and the other a range.
    EXPECT_EQ(strongCountOf(first.get()), 1u);
    EXPECT_EQ(strongCountOf(second.get()), 2u);
    // A failed bind keeps what was bound.
    EXPECT_EQ(kavoBindUniformBufferRange(binding.get(), uniformLocation, first.get(), 0, 0), KAVO_FAILED);
    // The refused buffer gained no reference, and the next line shows that the buffer in the slot
    // did not lose its own.
    EXPECT_EQ(strongCountOf(first.get()), 1u);
    EXPECT_EQ(strongCountOf(second.get()), 2u);
    // Released before the end of the scope, while the test still holds the buffer and can read its
    // count.
    binding.reset();
    EXPECT_EQ(strongCountOf(second.get()), 1u);
}

using GetIntegerIndexed = void (*)(GLenum, GLuint, GLint*);
using GetInteger64Indexed = void (*)(GLenum, GLuint, GLint64*);

// Fills two of three sets, activates them, and reads the indexed buffer bindings back from GL. The
// points come from the signature, so set 2 starts after the points reserved by sets 0 and 1, even
// though set 1 has no binding here.
TEST(GLShaderResourceBinding, ActivationBindsBuffersAtTheirSignaturePoints)
{
    opened_device device;
    owned_builder builder(kavoCreateShaderSignatureBuilder(device.handle()));
    declareAll(builder.get(), {
                                  {declare::bank, 0, 0, KAVO_SUCCESS},   // set 0: uniform 0, storage 0, uniform 1, 2
                                  {declare::bankElement, uniformBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, storageBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, uniformBuffer, 2, KAVO_SUCCESS},
                                  {declare::element, uniformBuffer, 1, KAVO_SUCCESS},   // set 1: uniform 3
                                  {declare::bank, 0, 0, KAVO_SUCCESS},   // set 2: storage 1, uniform 4, storage 2
                                  {declare::bankElement, storageBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, uniformBuffer, 1, KAVO_SUCCESS},
                                  {declare::bankElement, samplerType, 1, KAVO_SUCCESS},
                                  {declare::bankElement, storageBuffer, 1, KAVO_SUCCESS},
                              });
    owned_signature signature(kavoBuildShaderSignature(builder.get()));
    ASSERT_NE(signature.get(), nullptr);
    owned_binding set0(kavoCreateShaderResourceBinding(signature.get(), 0));
    owned_binding set2(kavoCreateShaderResourceBinding(signature.get(), 2));
    owned_buffer a(createBuffer(device.handle(), KAVO_UNIFORM_BUFFER));
    owned_buffer b(createBuffer(device.handle(), KAVO_UNIFORM_BUFFER));
    owned_buffer c(createBuffer(device.handle(), KAVO_STORAGE_BUFFER));
    // Serves as a marker: it is bound to every examined point beforehand, so a point that still
    // shows it was left alone by the activation.
    owned_buffer untouched(createBuffer(device.handle(), KAVO_UNIFORM_BUFFER));
    ASSERT_TRUE(set0.get() && set2.get() && a.get() && b.get() && c.get() && untouched.get());

    ASSERT_EQ(kavoBindUniformBuffer(set0.get(), 0, a.get()), KAVO_SUCCESS);
    ASSERT_EQ(kavoBindStorageBuffer(set0.get(), 1, c.get()), KAVO_SUCCESS);
    // set 0, binding 2 (uniform point 1) stays empty.
    ASSERT_EQ(kavoBindUniformBufferRange(set0.get(), 3, b.get(), 256, 256), KAVO_SUCCESS);
    // The buffer is already bound as a uniform buffer in set 0. Using it here as storage, with a
    // different range, shows that the two uses do not affect each other.
    ASSERT_EQ(kavoBindStorageBufferRange(set2.get(), 0, a.get(), 512, 128), KAVO_SUCCESS);
    // A range that covers all 1024 bytes is kept as a binding of the whole buffer, so GL reports
    // size 0 for it below.
    ASSERT_EQ(kavoBindUniformBufferRange(set2.get(), 1, c.get(), 0, bufferSize), KAVO_SUCCESS);
    // The sampler before it takes no storage point, so binding 3 lands on storage point 2.
    ASSERT_EQ(kavoBindStorageBuffer(set2.get(), 3, b.get()), KAVO_SUCCESS);

    // The GL names are what the driver reports for a binding point, so the expected values are
    // written in terms of them.
    const GLuint nameA = objectOf<KavoGL::GLBuffer>(a.get())->handle;
    const GLuint nameB = objectOf<KavoGL::GLBuffer>(b.get())->handle;
    const GLuint nameC = objectOf<KavoGL::GLBuffer>(c.get())->handle;
    const GLuint before = objectOf<KavoGL::GLBuffer>(untouched.get())->handle;

    struct point_case {
        GLenum target;
        GLuint index;
        GLuint name;
        GLint64 start;
        GLint64 size;   // 0 for a binding of the whole buffer
    };
    // An empty slot must leave its point as it was, as uniform point 1 shows. Uniform point 5 and
    // storage point 3 lie just past the last ones in the signature and show that activation stops
    // there.
    const point_case points[] = {
        {GL_UNIFORM_BUFFER, 0, nameA, 0, 0},
        {GL_UNIFORM_BUFFER, 1, before, 0, 0},
        {GL_UNIFORM_BUFFER, 2, nameB, 256, 256},
        {GL_UNIFORM_BUFFER, 3, before, 0, 0},   // set 1 was not activated
        {GL_UNIFORM_BUFFER, 4, nameC, 0, 0},
        {GL_UNIFORM_BUFFER, 5, before, 0, 0},
        {GL_SHADER_STORAGE_BUFFER, 0, nameC, 0, 0},
        {GL_SHADER_STORAGE_BUFFER, 1, nameA, 512, 128},
        {GL_SHADER_STORAGE_BUFFER, 2, nameB, 0, 0},
        {GL_SHADER_STORAGE_BUFFER, 3, before, 0, 0},
    };
    struct read_point {
        GLuint name;
        GLint64 start;
        GLint64 size;
    };
    // Sized in advance because the job writes by index. The values are compared after the job,
    // outside the GL context.
    std::vector<read_point> read(std::size(points));
    // Tells missing GL functions from a job that failed to run: the job returns early when a
    // lookup gives null, and this stays false.
    bool loaded = false;
    ASSERT_TRUE(device.device()->onMainContextBlocking([&] {
        const auto getIntegeri =
            reinterpret_cast<GetIntegerIndexed>(KavoPlatform::wglGetProcAddress("glGetIntegeri_v"));
        const auto getInteger64i =
            reinterpret_cast<GetInteger64Indexed>(KavoPlatform::wglGetProcAddress("glGetInteger64i_v"));
        if (!getIntegeri || !getInteger64i)
            return;
        loaded = true;
        const KavoGL::GLExtensionFunctions& gl = device.device()->gl();
        // Overwrites whatever the points held before. glBindBufferBase binds the whole buffer, so
        // start and size read 0 until an activation sets a range.
        for (const point_case& p : points)
            gl.glBindBufferBase(p.target, p.index, before);
        // Activation makes GL calls, so it runs in the same job as the queries. Set 2 follows set
        // 0 and must not disturb its points.
        objectOf<KavoGL::GLShaderResourceBinding>(set0.get())->activate();
        objectOf<KavoGL::GLShaderResourceBinding>(set2.get())->activate();
        for (size_t i = 0; i < std::size(points); ++i) {
            const bool uniform = points[i].target == GL_UNIFORM_BUFFER;
            GLint name = 0;
            // The query needs the name of the binding, not the target used for binding, so each
            // target is translated for all three reads.
            getIntegeri(uniform ? GL_UNIFORM_BUFFER_BINDING : GL_SHADER_STORAGE_BUFFER_BINDING, points[i].index, &name);
            read[i].name = static_cast<GLuint>(name);
            // Buffer offsets and sizes are 64-bit values in GL, hence the other query function.
            getInteger64i(uniform ? GL_UNIFORM_BUFFER_START : GL_SHADER_STORAGE_BUFFER_START, points[i].index,
                          &read[i].start);
            getInteger64i(uniform ? GL_UNIFORM_BUFFER_SIZE : GL_SHADER_STORAGE_BUFFER_SIZE, points[i].index,
                          &read[i].size);
        }
    }));
    // Has to come before the comparisons: without the GL functions, the entries would still hold
    // their initial zeros.
    ASSERT_TRUE(loaded);
    for (size_t i = 0; i < std::size(points); ++i) {
        SCOPED_TRACE(testing::Message() << (points[i].target == GL_UNIFORM_BUFFER ? "uniform" : "storage")
                                        << " point " << points[i].index);
        EXPECT_EQ(read[i].name, points[i].name);
        // For the range bound at location 3 of set 0, uniform point 2 must report start 256 and
        // size 256.
        EXPECT_EQ(read[i].start, points[i].start);
        EXPECT_EQ(read[i].size, points[i].size);
    }
}

} // namespace
