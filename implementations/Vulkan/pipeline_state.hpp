// A pipeline state: one VkPipeline and, for graphics pipelines, the render pass it was built against.
// It holds only the device: builders, shaders and signatures may go once it is built.
#pragma once

#include "device.hpp"
#include "device_handle.hpp"
#include "renderpass.hpp"

namespace KavoVulkan {

class KVkPipelineState : public kavo::pipeline_state {
public:
    KVkPipelineState(kavo::ref<kavo::device> owner, PipelineHandle builtPipeline, RenderPassHandle builtRenderPass,
                     VkPipelineBindPoint point, AttachmentFormats targetFormats);

    // Graphics pipelines give the formats of the targets they were built for; compute pipelines none.
    static kavo::ref<kavo::pipeline_state> create(const kavo::ref<kavo::device>& device, PipelineHandle pipeline,
                                                  RenderPassHandle renderPass, VkPipelineBindPoint bindPoint,
                                                  AttachmentFormats targetFormats = {});

    VkPipeline handle() const { return pipeline.get(); }
    VkRenderPass compatibleRenderPass() const { return renderPass.get(); }

    kavo::ref<kavo::device> device;
    // The render pass goes after the pipeline made against it.
    RenderPassHandle renderPass;
    PipelineHandle pipeline;
    VkPipelineBindPoint bindPoint;
    // The targets a graphics pipeline draws to: a pass it is bound in must have these.
    AttachmentFormats targetFormats;
};

// The layout of a pipeline built without a signature: one without sets or push constants, made the
// first time a builder needs it and kept in the builder's holder.
VkPipelineLayout emptyPipelineLayout(VkDevice device, PipelineLayoutHandle& holder);

} // namespace KavoVulkan
