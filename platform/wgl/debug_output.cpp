// The debugger output: one sink for the whole process, standard error unless replaced.
#include "common/process_lifetime.hpp"
#include "wgl/win32.hpp"

#include <cstdio>
#include <mutex>

namespace KavoPlatform {

namespace {

// The sink and its mutex live in one object, which both accessors below reach; currentSink() may
// be used only with that mutex held.
struct SinkState {
    std::mutex mutex;
    DebugOutputSink sink;
};

std::mutex& sinkMutex() { return internal::untilProcessExit<SinkState>().mutex; }

DebugOutputSink& currentSink() { return internal::untilProcessExit<SinkState>().sink; }

} // namespace

void OutputDebugStringA(const char* text)
{
    if (text == nullptr)
        return;
    std::lock_guard<std::mutex> lock(sinkMutex());
    // The sink runs with the mutex held, so it must not call OutputDebugStringA or
    // setDebugOutputSink itself: that would deadlock.
    if (currentSink()) {
        currentSink()(text);
    } else {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

std::uint32_t GetConsoleCP() { return 0; }

DebugOutputSink setDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    // After the swap the parameter holds the old sink, which is returned. An empty sink brings
    // back standard error.
    std::swap(currentSink(), sink);
    return sink;
}

struct DebugOutputCapture::Collected {
    mutable std::mutex mutex;
    std::string text;
};

DebugOutputCapture::DebugOutputCapture() : collected_(std::make_shared<Collected>())
{
    // The lambda shares ownership of the buffer, so it does not depend on the capture object's
    // address or lifetime.
    previous_ = setDebugOutputSink([collected = collected_](const char* text) {
        std::lock_guard<std::mutex> lock(collected->mutex);
        collected->text += text;
    });
}

// Nested captures must end in reverse order, since each puts back the sink it found.
DebugOutputCapture::~DebugOutputCapture() { setDebugOutputSink(std::move(previous_)); }

std::string DebugOutputCapture::text() const
{
    std::lock_guard<std::mutex> lock(collected_->mutex);
    return collected_->text;
}

} // namespace KavoPlatform
