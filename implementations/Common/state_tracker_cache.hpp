// The state tracker cache: builds each distinct pipeline state once, through the device's own pipeline
// builders, and keeps it for its whole life; it also makes the state trackers.
#pragma once

#include "immediate_renderer_state.hpp"
#include "kavo_interfaces.hpp"
#include "pipeline_state_description.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace KavoCommon {

class StateTrackerCache final : public kavo::state_tracker_cache {
public:
    // What a device's createStateTrackerCache hands out; empty without a device.
    static kavo::ref<kavo::state_tracker_cache> create(const kavo::ref<kavo::device>& device);

    explicit StateTrackerCache(kavo::ref<kavo::device> device) noexcept;
    ~StateTrackerCache() override;

    kavo_state_tracker* createStateTracker(kavo_command_list_kind type,
                                           const kavo::ref<kavo::command_queue>& commandQueue) override;
    kavo_state_tracker* createStateTrackerWithCommandAllocator(
        kavo_command_list_kind type, const kavo::ref<kavo::command_queue>& commandQueue,
        const kavo::ref<kavo::command_allocator>& commandAllocator) override;
    kavo_state_tracker* createStateTrackerWithFrameBuffering(kavo_command_list_kind type,
                                                             const kavo::ref<kavo::command_queue>& commandQueue,
                                                             uint32_t framebufferingCount) override;
    kavo_immediate_renderer* createImmediateRenderer() override;

    // The pipeline state for a description, built on first request; empty when it cannot be built, with
    // the reasons appended to errorText. A failure is not remembered: the next request tries again.
    // The cache's lock of that kind is held across the whole lookup, build included.
    kavo::ref<kavo::pipeline_state> getOrCreateGraphicsPipeline(const GraphicsPipelineStateDescription& description,
                                                                std::string& errorText);
    kavo::ref<kavo::pipeline_state> getOrCreateComputePipeline(const ComputePipelineStateDescription& description,
                                                               std::string& errorText);

    const kavo::ref<kavo::device>& device() const noexcept { return device_; }

    // Guards the state that all immediate renderers of this cache share. Never held together with
    // either pipeline lock.
    std::mutex& immediateRendererCommonStateMutex() noexcept { return commonStateMutex_; }

    // Builds the immediate renderers' common state on first success; true when it exists. Once it
    // answered true, immediateRendererCommonState() is complete and never changes again.
    bool ensureImmediateRendererCommonState() noexcept
    {
        return immediateCommonState_.ensureBuilt(*device_.get(), commonStateMutex_);
    }
    const ImmediateRendererCommonState& immediateRendererCommonState() const noexcept { return immediateCommonState_; }

private:
    kavo::ref<kavo::device> device_;   // first in, last out: outlives every pipeline state below

    std::mutex computeMutex_;
    std::unordered_map<ComputePipelineStateDescription, kavo::ref<kavo::pipeline_state>, DescriptionHash> computeCache_;

    std::mutex graphicsMutex_;
    std::unordered_map<GraphicsPipelineStateDescription, kavo::ref<kavo::pipeline_state>, DescriptionHash> graphicsCache_;

    std::mutex commonStateMutex_;
    ImmediateRendererCommonState immediateCommonState_;
};

} // namespace KavoCommon
