/*
 * Takes SPIR-V words from the application, checks them against the Vulkan rules and the device's
 * interface limits, and makes a VkShaderModule from them. The source is set first and compiled
 * afterwards; the first compile of a code validates and reflects it and remembers the verdict, so
 * later compiles of the same code skip both. Reflection lists the descriptors and push-constant
 * bytes of each entry point. That list is held twice, for the current code and for the module,
 * because new source may be set while the earlier module is still in use.
 */
#include "shader.hpp"

#include <spirv_cross/spirv_cross.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace KavoVulkan {

namespace {

// The descriptors of an array of the type (1 for no array; 0 when a dimension has no size).
uint32_t descriptorCountOf(const spirv_cross::Compiler& compiler, const spirv_cross::SPIRType& type)
{
    // Held in 64 bits and capped after each step: both factors stay below 2^32, so the product
    // cannot wrap. An array of [3][4] gives 12, and a single dimension of 0 keeps the result at 0.
    uint64_t count = 1;
    for (size_t dimension = 0; dimension < type.array.size(); ++dimension) {
        // A dimension is either a literal size or the id of a constant, whose value has to be
        // looked up.
        const uint32_t size = type.array_size_literal[dimension]
                                  ? type.array[dimension]
                                  : compiler.get_constant(type.array[dimension]).scalar();
        count = std::min<uint64_t>(count * size, UINT32_MAX);
    }
    return static_cast<uint32_t>(count);
}

void addDescriptorUses(const spirv_cross::Compiler& compiler,
                       const spirv_cross::SmallVector<spirv_cross::Resource>& resources, VkDescriptorType type,
                       VkDescriptorType bufferType, std::vector<ShaderDescriptorUse>& uses)
{
    for (const spirv_cross::Resource& resource : resources) {
        const spirv_cross::SPIRType& resourceType = compiler.get_type(resource.type_id);
        ShaderDescriptorUse use;
        use.set = compiler.get_decoration(resource.id, spv::DecorationDescriptorSet);
        use.binding = compiler.get_decoration(resource.id, spv::DecorationBinding);
        // Images of buffers are texel buffers.
        const bool texels = (resourceType.basetype == spirv_cross::SPIRType::Image ||
                             resourceType.basetype == spirv_cross::SPIRType::SampledImage) &&
                            resourceType.image.dim == spv::DimBuffer;
        use.type = texels ? bufferType : type;
        use.count = descriptorCountOf(compiler, resourceType);
        uses.push_back(use);
    }
}

} // namespace

// SPIRV-Cross reports what it cannot handle by throwing; the handler below turns that, or a failed
// allocation, into an empty list, which is what lets this be noexcept. A failure in one entry
// point drops the results of the others too.
std::vector<EntryPointResources> reflectEntryPoints(const std::vector<uint32_t>& words) noexcept
{
    try {
        spirv_cross::Compiler compiler(words);
        std::vector<EntryPointResources> entryPoints;
        for (const spirv_cross::EntryPoint& entryPoint : compiler.get_entry_points_and_stages()) {
            // The compiler answers for its current entry point, so this has to come before the
            // queries below. Name and model together select it, as one name may serve several
            // stages of a module.
            compiler.set_entry_point(entryPoint.name, entryPoint.execution_model);
            // Restricted to the variables this entry point uses, so a resource that only another
            // entry point touches puts no demand on the pipeline layout.
            const spirv_cross::ShaderResources resources =
                compiler.get_shader_resources(compiler.get_active_interface_variables());
            EntryPointResources entry;
            entry.name = entryPoint.name;
            entry.executionModel = static_cast<uint32_t>(entryPoint.execution_model);
            // Each kind of resource, the descriptor type it needs, and the type its images of buffers need.
            const struct {
                const spirv_cross::SmallVector<spirv_cross::Resource>& resources;
                VkDescriptorType type;
                VkDescriptorType bufferType;
            } kinds[] = {
                {resources.uniform_buffers, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
                {resources.storage_buffers, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
                {resources.sampled_images, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER,
                 VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
                {resources.separate_images, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
                {resources.storage_images, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
                {resources.separate_samplers, VK_DESCRIPTOR_TYPE_SAMPLER, VK_DESCRIPTOR_TYPE_SAMPLER},
                {resources.subpass_inputs, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT},
                {resources.acceleration_structures, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR,
                 VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
            };
            for (const auto& kind : kinds)
                addDescriptorUses(compiler, kind.resources, kind.type, kind.bufferType, entry.descriptors);
            for (const spirv_cross::Resource& block : resources.push_constant_buffers) {
                // The size runs from offset 0 to the end of the last member, so a block whose only
                // member is a vec4 at offset 16 counts 32 bytes.
                const size_t end = compiler.get_declared_struct_size(compiler.get_type(block.base_type_id));
                entry.pushConstantBytes =
                    std::max(entry.pushConstantBytes, static_cast<uint32_t>(std::min<size_t>(end, UINT32_MAX)));
            }
            entryPoints.push_back(std::move(entry));
        }
        return entryPoints;
    } catch (...) {
        return {};
    }
}

KavoCommon::StageInterfaceLimits stageInterfaceLimits(const VkPhysicalDeviceLimits& limits, kavo_shader_stage stage)
{
    // Limits in components give four per location.
    switch (stage) {
    // Vertex inputs are counted in attributes and fragment outputs in attachments, one location
    // each, so these two are not divided. A limit of 128 output components gives 32 locations.
    case KAVO_VERTEX_SHADER:
        return {limits.maxVertexInputAttributes, limits.maxVertexOutputComponents / 4, 0};
    case KAVO_FRAGMENT_SHADER:
        return {limits.maxFragmentInputComponents / 4, limits.maxFragmentOutputAttachments, 0};
    case KAVO_GEOMETRY_SHADER:
        return {limits.maxGeometryInputComponents / 4, limits.maxGeometryOutputComponents / 4, 0};
    case KAVO_TESSELLATION_CONTROL_SHADER:
        return {limits.maxTessellationControlPerVertexInputComponents / 4,
                limits.maxTessellationControlPerVertexOutputComponents / 4,
                limits.maxTessellationControlPerPatchOutputComponents / 4};
    case KAVO_TESSELLATION_EVALUATION_SHADER:
        return {limits.maxTessellationEvaluationInputComponents / 4,
                limits.maxTessellationEvaluationOutputComponents / 4,
                limits.maxTessellationControlPerPatchOutputComponents / 4};
    default:
        return {};
    }
}

KVkShader::KVkShader(kavo::ref<kavo::device> owner, kavo_shader_stage shaderStage)
    : device(std::move(owner)), stage(shaderStage)
{
}

kavo::ref<kavo::shader> KVkShader::create(const kavo::ref<kavo::device>& device, kavo_shader_stage stage)
{
    if (!device)
        return {};
    return kavo::newObject<KVkShader>(device, stage);
}

kavo_error_code KVkShader::setShaderSource(kavo_shader_language language, const void* sourceText,
                                           int32_t sourceTextLength)
{
    if (!sourceText)
        return KAVO_NULL_ARGUMENT;
    if (language != KAVO_SHADER_LANGUAGE_SPIRV || sourceTextLength < 0)
        return KAVO_NOT_SUPPORTED;
    const auto length = static_cast<size_t>(sourceTextLength);
    if (length == 0 || length % sizeof(uint32_t) != 0)
        return KAVO_INVALID_ARGUMENT;
    uint32_t firstWord = 0;
    // Copied rather than read through a cast pointer, since the application's bytes need not be
    // aligned for uint32_t. The length check above guarantees the four bytes.
    std::memcpy(&firstWord, sourceText, sizeof firstWord);
    if (firstWord != spirvMagicNumber)
        return KAVO_INVALID_ARGUMENT;
    // The new words are complete before the member changes, so the earlier code survives a failed
    // allocation. Resetting the check makes the next compile validate and reflect again; otherwise
    // the verdict on the old code would stand for the new.
    std::vector<uint32_t> words(length / sizeof(uint32_t));
    std::memcpy(words.data(), sourceText, length);
    code = std::move(words);
    codeCheck = CodeCheck::unchecked;
    return KAVO_SUCCESS;
}

kavo_error_code KVkShader::compileShader(const char*)
{
    if (code.empty())
        return KAVO_INVALID_STATE;
    const KVkDevice& vk = *device.as<KVkDevice>();
    // The driver trusts the module it is given; only code that the validator accepts, and whose
    // interface fits the device, reaches it.
    if (codeCheck == CodeCheck::unchecked) {
        std::string reason;
        const bool usable = KavoCommon::validateSpirvModule(code, KavoCommon::SpirvClient::Vulkan1_0, &reason) &&
                            KavoCommon::checkStageInterfaceLocations(
                                code, stage, stageInterfaceLimits(vk.deviceProperties.limits, stage), &reason);
        // A refusal is remembered like an acceptance, so refused code fails at once on later
        // compiles until new source is set.
        codeCheck = usable ? CodeCheck::usable : CodeCheck::refused;
        codeResources = usable ? reflectEntryPoints(code) : std::vector<EntryPointResources>();
    }
    if (codeCheck == CodeCheck::refused)
        return KAVO_INVALID_ARGUMENT;
    VkShaderModuleCreateInfo moduleInfo{};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = code.size() * sizeof(uint32_t);
    moduleInfo.pCode = code.data();
    const VkDevice vkDevice = vk.device;
    VkShaderModule created = VK_NULL_HANDLE;
    if (vkCreateShaderModule(vkDevice, &moduleInfo, nullptr, &created) != VK_SUCCESS)
        return KAVO_FAILED;
    // The old module and its resources are replaced only after Vulkan has made the new one, so the
    // two stay a matching pair. The resources are copied, not moved: a second compile of the same
    // code skips the reflection and needs them again.
    shaderModule = ShaderModuleHandle(vkDevice, created);
    moduleResources = codeResources;
    return KAVO_SUCCESS;
}

// The pointer leads into moduleResources, so it holds only until the next successful compile or
// the end of the shader. The stage is compared as an execution model, which tells apart entry
// points that share a name.
const EntryPointResources* KVkShader::entryPointResources(const std::string& name, kavo_shader_stage entryStage) const
{
    uint32_t model = 0;
    if (!shaderModule || !KavoCommon::spirvExecutionModelOf(entryStage, &model))
        return nullptr;
    for (const EntryPointResources& entry : moduleResources)
        if (entry.name == name && entry.executionModel == model)
            return &entry;
    return nullptr;
}

uint32_t KVkShader::getShaderCompilationLogLength() { return 0; }

// Reports success without touching the buffer, in step with the length of 0 above.
kavo_error_code KVkShader::getShaderCompilationLog(uint32_t, char*) { return KAVO_SUCCESS; }

} // namespace KavoVulkan
