/*
 * Holds a finished pipeline together with what it was built against, and makes the fallback layout
 * for pipelines without a signature. The create function moves both handles and the target formats
 * into a new object, which owns them from then on. The layout function stands apart from that
 * class: it fills a holder that its caller keeps.
 */
#include "pipeline_state.hpp"

namespace KavoVulkan {

KVkPipelineState::KVkPipelineState(kavo::ref<kavo::device> owner, PipelineHandle builtPipeline,
                                   RenderPassHandle builtRenderPass, VkPipelineBindPoint point,
                                   AttachmentFormats formats)
    : device(std::move(owner)), renderPass(std::move(builtRenderPass)), pipeline(std::move(builtPipeline)),
      bindPoint(point), targetFormats(std::move(formats))
{
}

kavo::ref<kavo::pipeline_state> KVkPipelineState::create(const kavo::ref<kavo::device>& device,
                                                         PipelineHandle pipeline, RenderPassHandle renderPass,
                                                         VkPipelineBindPoint bindPoint,
                                                         AttachmentFormats targetFormats)
{
    return kavo::newObject<KVkPipelineState>(device, std::move(pipeline), std::move(renderPass), bindPoint,
                                             std::move(targetFormats));
}

VkPipelineLayout emptyPipelineLayout(VkDevice device, PipelineLayoutHandle& holder)
{
    // A filled holder is returned as it is. If creation fails, the holder stays empty, so the next
    // call tries again.
    if (!holder) {
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        if (vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout) == VK_SUCCESS)
            holder = PipelineLayoutHandle(device, layout);
    }
    return holder.get();
}

} // namespace KavoVulkan
