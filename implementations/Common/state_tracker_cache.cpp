/*
 * Makes state trackers and an immediate renderer for one device, and keeps one pipeline state per
 * distinct description. A pipeline request takes the lock of its kind, looks in the map of that
 * kind, and on a miss has a device builder filled from the description and built. Only a
 * successful build enters the map; a failed one adds its reason to the caller's error text. The
 * tracker and renderer calls use neither map nor lock, and hand their result out as a raw pointer
 * whose reference passes to the caller.
 */
#include "state_tracker_cache.hpp"

#include "immediate_renderer.hpp"
#include "state_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace KavoCommon {

namespace {

// Appends a builder's log (fetched into a zero-filled buffer one byte longer than the length it
// reports) to the caller's error text.
template <typename LengthCall, typename FetchCall>
void appendBuildingLog(std::string& errorText, LengthCall&& length, FetchCall&& fetch)
{
    // The extra byte leaves room for a terminator: a reported length of 10 gives an 11-byte buffer
    // whose index 10 is set to zero after the fetch. A reported length of 0 still gives one byte,
    // so the buffer is never empty and the last index is valid.
    const size_t size = static_cast<size_t>(length()) + 1;
    std::vector<char> buffer(size, '\0');
    const size_t lastByte = size - 1;
    // The clamp comes before the cast, because a size above the 32-bit maximum would otherwise
    // wrap to a small number.
    fetch(static_cast<uint32_t>(std::min<size_t>(size, std::numeric_limits<uint32_t>::max())), buffer.data());
    buffer[lastByte] = '\0';   // whatever the builder wrote, the text ends inside the buffer
    // Only the text up to the first zero byte is appended, so the padding stays out, and whatever
    // the caller had collected before is kept.
    errorText.append(buffer.data(), std::strlen(buffer.data()));
}

} // namespace

kavo::ref<kavo::state_tracker_cache> StateTrackerCache::create(const kavo::ref<kavo::device>& device)
{
    // The methods below call through device_ without checking it, so an empty device has to be
    // turned away here.
    if (!device)
        return {};
    return kavo::newObject<StateTrackerCache>(device);
}

StateTrackerCache::StateTrackerCache(kavo::ref<kavo::device> device) noexcept : device_(std::move(device)) {}

StateTrackerCache::~StateTrackerCache() = default;

kavo_state_tracker* StateTrackerCache::createStateTracker(kavo_command_list_kind type,
                                                          const kavo::ref<kavo::command_queue>& commandQueue)
{
    // The allocator made here is adopted at once, so its reference is released on every path out
    // of this method.
    kavo::ref<kavo::command_allocator> allocator =
        kavo::adoptHandle<kavo::command_allocator>(device_->createCommandAllocator(type, commandQueue));
    if (!allocator)
        return nullptr;
    // The true goes with an allocator made by this method; the overload that takes the caller's
    // allocator passes false.
    return DirectStateTracker::create(selfReference<kavo::state_tracker_cache>(), device_, type, commandQueue,
                                      allocator, true)
        .detach();
}

kavo_state_tracker* StateTrackerCache::createStateTrackerWithCommandAllocator(
    kavo_command_list_kind type, const kavo::ref<kavo::command_queue>& commandQueue,
    const kavo::ref<kavo::command_allocator>& commandAllocator)
{
    // The caller's allocator is passed on unchecked, whereas createStateTracker stops early when
    // it has none.
    return DirectStateTracker::create(selfReference<kavo::state_tracker_cache>(), device_, type, commandQueue,
                                      commandAllocator, false)
        .detach();
}

kavo_state_tracker* StateTrackerCache::createStateTrackerWithFrameBuffering(
    kavo_command_list_kind type, const kavo::ref<kavo::command_queue>& commandQueue, uint32_t framebufferingCount)
{
    return FrameBufferredStateTracker::create(selfReference<kavo::state_tracker_cache>(), device_, type,
                                              commandQueue, framebufferingCount)
        .detach();
}

kavo_immediate_renderer* StateTrackerCache::createImmediateRenderer()
{
    return ImmediateRenderer::create(selfReference<kavo::state_tracker_cache>()).detach();
}

kavo::ref<kavo::pipeline_state> StateTrackerCache::getOrCreateGraphicsPipeline(
    const GraphicsPipelineStateDescription& description, std::string& errorText)
{
    // Holding the lock through the build means two threads asking for the same new description get
    // one build: the second waits, then finds the entry. Requests for other graphics pipelines
    // wait as well, but compute requests have their own lock and go on.
    std::lock_guard<std::mutex> lock(graphicsMutex_);
    auto found = graphicsCache_.find(description);
    if (found != graphicsCache_.end())
        return found->second;

    kavo::ref<kavo::pipeline_builder> builder = kavo::adoptHandle<kavo::pipeline_builder>(device_->createPipelineBuilder());
    if (!builder) {
        errorText += "Failed to create graphics pipeline builder.\n";
        return {};
    }
    // Stops before the build, since a builder that took only some of the parameters would yield a
    // pipeline that does not match its key.
    if (description.applyToBuilder(*builder.get()) != KAVO_SUCCESS) {
        errorText += "Failed to set some pipeline state builder parameters.\n";
        return {};
    }
    kavo::ref<kavo::pipeline_state> pipeline = kavo::adoptHandle<kavo::pipeline_state>(builder->buildPipelineState());
    if (!pipeline) {
        // The builder is still alive here and holds the log of the failed build, so it has to be
        // read before returning.
        appendBuildingLog(
            errorText, [&] { return builder->getPipelineBuildingLogLength(); },
            [&](uint32_t size, char* buffer) { return builder->getPipelineBuildingLog(size, buffer); });
        return {};
    }
    // The map stores its own copy of the description and its own reference to the pipeline, so
    // neither depends on what the caller does with theirs.
    graphicsCache_.emplace(description, pipeline);
    return pipeline;
}

kavo::ref<kavo::pipeline_state> StateTrackerCache::getOrCreateComputePipeline(
    const ComputePipelineStateDescription& description, std::string& errorText)
{
    // Same steps as for graphics, under the compute lock and with the compute builder's own build
    // and log calls.
    std::lock_guard<std::mutex> lock(computeMutex_);
    auto found = computeCache_.find(description);
    if (found != computeCache_.end())
        return found->second;

    kavo::ref<kavo::compute_pipeline_builder> builder =
        kavo::adoptHandle<kavo::compute_pipeline_builder>(device_->createComputePipelineBuilder());
    if (!builder) {
        errorText += "Failed to create compute pipeline builder.\n";
        return {};
    }
    if (description.applyToBuilder(*builder.get()) != KAVO_SUCCESS) {
        errorText += "Failed to set some pipeline state builder parameters.\n";
        return {};
    }
    kavo::ref<kavo::pipeline_state> pipeline =
        kavo::adoptHandle<kavo::pipeline_state>(builder->buildComputePipelineState());
    if (!pipeline) {
        appendBuildingLog(
            errorText, [&] { return builder->getComputePipelineBuildingLogLength(); },
            [&](uint32_t size, char* buffer) { return builder->getComputePipelineBuildingLog(size, buffer); });
        return {};
    }
    computeCache_.emplace(description, pipeline);
    return pipeline;
}

} // namespace KavoCommon
