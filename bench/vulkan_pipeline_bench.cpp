// What building a pipeline state and binding a uniform buffer range cost over the Vulkan work they
// stand for: buildPipelineState against vkCreateRenderPass and vkCreateGraphicsPipelines of the same
// state (both destroyed again each round), and bindUniformBufferRange against one vkUpdateDescriptorSets
// of the same write.
#include "buffer.hpp"
#include "device.hpp"
#include "pipeline_builder.hpp"
#include "ratio_reporter.hpp"
#include "vulkan_bench_device.hpp"
#include "shader_resource_binding.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

using KavoBench::adopt;
using KavoBench::benchDevice;
using KavoBench::compileGlsl;
using KavoBench::vk;

// A triangle pipeline of one B8G8R8A8 target and a D32S8 depth-stencil attachment, blending on, depth
// test on, from a builder that stays for the whole program.
kavo::ref<kavo::pipeline_builder>& triangleBuilder()
{
    // The lambda runs once, on the first call; later calls hand back the same ref, even after
    // main's last callback has emptied it with reset(). If either shader fails to compile the ref
    // is empty, and main's check of triangleBuilder() then yields false. Both pipeline benchmarks
    // use the builder without testing it themselves.
    static kavo::ref<kavo::pipeline_builder> builder = [] {
        kavo::ref<kavo::pipeline_builder> made =
            adopt<kavo::pipeline_builder>(kavoCreatePipelineBuilder(benchDevice()));
        kavo::ref<kavo::shader> vertex = compileGlsl(KAVO_VERTEX_SHADER, R"(#version 450
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); })");
        kavo::ref<kavo::shader> fragment = compileGlsl(KAVO_FRAGMENT_SHADER, R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(1.0, 0.5, 0.25, 1.0); })");
        if (!vertex || !fragment)
            return kavo::ref<kavo::pipeline_builder>();
        kavoAttachShader(made.handle(), vertex.handle());
        kavoAttachShader(made.handle(), fragment.handle());
        kavoSetPrimitiveType(made.handle(), KAVO_TRIANGLES);
        kavoSetBlendState(made.handle(), 1, 1);
        // Colour blends as source times alpha plus destination times one minus alpha. The fragment
        // shader writes alpha 1.0, so the result would equal the source colour, yet blending is
        // still part of the state being built.
        kavoSetBlendFunction(made.handle(), 1, KAVO_BLENDING_SRC_ALPHA, KAVO_BLENDING_INVERTED_SRC_ALPHA,
                             KAVO_BLENDING_OPERATION_ADD, KAVO_BLENDING_ONE, KAVO_BLENDING_ZERO,
                             KAVO_BLENDING_OPERATION_ADD);
        kavoSetDepthState(made.handle(), 1, 1, KAVO_LESS);
        auto* builder_ = made.as<KavoVulkan::KVkGraphicsPipelineBuilder>();
        // One vertex is 8 bytes, two 32-bit floats, which feed the vec2 at location 0 of the
        // vertex shader. A change to that input needs a change here too.
        builder_->setVertexInput({8}, {{0, 0, KAVO_TEXTURE_FORMAT_R32G32_FLOAT, 0, 0}});
        return made;
    }();
    return builder;
}

void BaselineRawPipeline(benchmark::State& state)
{
    // One build points the builder's create info at its stages and blend attachments; the raw round then
    // makes the same render pass and pipeline from the same records.
    kavo::ref<kavo::pipeline_builder>& builder = triangleBuilder();
    adopt<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
    const VkDevice device = vk().device;
    // This copies the struct but not what it points to: stages and blend attachments still lie in
    // the builder, which must stay alive and unchanged during the loop. Writing renderPass below
    // touches only the copy.
    VkGraphicsPipelineCreateInfo pipelineInfo = builder.as<KavoVulkan::KVkGraphicsPipelineBuilder>()->pipelineInfo;

    VkAttachmentDescription attachments[2]{};
    attachments[0].format = VK_FORMAT_B8G8R8A8_UNORM;
    attachments[0].samples = VK_SAMPLE_COUNT_1_BIT;
    attachments[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachments[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachments[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Depth takes over the sample count and the load and store operations of the colour target.
    // Only the format, the stencil operations and the layouts differ and are set again.
    attachments[1] = attachments[0];
    attachments[1].format = VK_FORMAT_D32_SFLOAT_S8_UINT;
    attachments[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachments[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachments[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    // The 0 and the 1 in these references are positions in the attachments array, so its order
    // must not change alone.
    const VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    // Must equal the number of blend attachments in the builder's state, here one.
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color;
    subpass.pDepthStencilAttachment = &depth;
    VkRenderPassCreateInfo renderPassInfo{};
    renderPassInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    renderPassInfo.attachmentCount = 2;
    renderPassInfo.pAttachments = attachments;
    renderPassInfo.subpassCount = 1;
    renderPassInfo.pSubpasses = &subpass;

    for (auto _ : state) {
        VkRenderPass renderPass = VK_NULL_HANDLE;
        vkCreateRenderPass(device, &renderPassInfo, nullptr, &renderPass);
        // The render pass is new in each round, so its handle has to be put into the create info
        // before the pipeline is made.
        pipelineInfo.renderPass = renderPass;
        VkPipeline pipeline = VK_NULL_HANDLE;
        // No pipeline cache is passed, so the application offers the driver nothing from earlier
        // rounds.
        vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
        vkDestroyPipeline(device, pipeline, nullptr);
        vkDestroyRenderPass(device, renderPass, nullptr);
    }
}
// UseRealTime appends "/real_time" to the reported name, and main looks the result up under that
// full name.
BENCHMARK(BaselineRawPipeline)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BuildPipelineState(benchmark::State& state)
{
    kavo::ref<kavo::pipeline_builder>& builder = triangleBuilder();
    // The adopted ref is a temporary that ends with the statement, so its release is timed too,
    // like the two destroy calls of the baseline.
    for (auto _ : state)
        adopt<kavo::pipeline_state>(kavoBuildPipelineState(builder.handle()));
}
BENCHMARK(BuildPipelineState)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One bank of one uniform buffer, and a binding of it.
struct uniform_binding {
    // Without a signature no binding is created and the ref stays empty; both descriptor
    // benchmarks test for that before they touch the handles.
    uniform_binding()
    {
        const kavo_buffer_description description{4096, KAVO_HEAP_HOST_TO_DEVICE, KAVO_UNIFORM_BUFFER,
                                                  KAVO_UNIFORM_BUFFER, 0, 0};
        buffer = adopt<kavo::buffer>(kavoCreateBuffer(benchDevice(), &description, nullptr));
        kavo::ref<kavo::shader_signature_builder> banks =
            adopt<kavo::shader_signature_builder>(kavoCreateShaderSignatureBuilder(benchDevice()));
        kavoBeginShaderSignatureBindingBank(banks.handle(), 1);
        kavoAddShaderSignatureBindingBankElement(banks.handle(), KAVO_SHADER_BINDING_TYPE_UNIFORM_BUFFER, 1);
        signature = adopt<kavo::shader_signature>(kavoBuildShaderSignature(banks.handle()));
        if (signature)
            binding = adopt<kavo::shader_resource_binding>(kavoCreateShaderResourceBinding(signature.handle(), 0));
    }
    // Members are destroyed in reverse order, so the binding goes before the signature and the
    // buffer it was made to use.
    kavo::ref<kavo::buffer> buffer;
    kavo::ref<kavo::shader_signature> signature;
    kavo::ref<kavo::shader_resource_binding> binding;
};

void BaselineRawDescriptorUpdate(benchmark::State& state)
{
    uniform_binding bound;
    if (!bound.binding) {
        state.SkipWithError("no binding");
        return;
    }
    const VkDevice device = vk().device;
    VkDescriptorBufferInfo bufferInfo{};
    bufferInfo.buffer = bound.buffer.as<KavoVulkan::KVkBuffer>()->handle;
    // Covers bytes 256 to 511 of the 4096. Vulkan lets no device demand a uniform offset alignment
    // above 256, so this offset is valid everywhere.
    bufferInfo.offset = 256;
    bufferInfo.range = 256;
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    // The write goes into the library's own set. dstBinding and dstArrayElement stay zero from the
    // braces, which selects the first element of binding 0.
    write.dstSet = bound.binding.as<KavoVulkan::KVkShaderResourceBinding>()->descriptorSet;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write.pBufferInfo = &bufferInfo;
    // No command buffer here uses the set, so it can be rewritten each round without waiting for
    // the GPU.
    for (auto _ : state) {
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
        benchmark::ClobberMemory();
    }
}
// With no Unit given, times are in nanoseconds, as the label in main says.
BENCHMARK(BaselineRawDescriptorUpdate)->UseRealTime();

void BindUniformBufferRange(benchmark::State& state)
{
    uniform_binding bound;
    if (!bound.binding) {
        state.SkipWithError("no binding");
        return;
    }
    for (auto _ : state) {
        // Same offset as the baseline but a length of 200, so the range asked for ends at byte
        // 456.
        kavoBindUniformBufferRange(bound.binding.handle(), 0, bound.buffer.handle(), 256, 200);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BindUniformBufferRange)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The first callback builds the shared builder and reports whether that worked. The second
    // drops it; otherwise the static would hold it until after main returns.
    return KavoBench::runOnBenchDevice(
        argc, argv,
        {{"BuildPipelineState/real_time", "BaselineRawPipeline/real_time",
          "us: pipeline state build relative to the raw render pass and pipeline"},
         {"BindUniformBufferRange/real_time", "BaselineRawDescriptorUpdate/real_time",
          "ns: uniform range bind relative to the raw descriptor update"}},
        [] { return bool(triangleBuilder()); }, [] { triangleBuilder().reset(); });
}
