// Switches that make the layer behave like drivers the backend must cope with.
#include "internal/layer.hpp"
#include "common/process_lifetime.hpp"

#include <mutex>

namespace KavoPlatform {

namespace {

struct Switches {
    std::mutex mutex;
    TestSwitches values;
};

Switches& switches() {
    return internal::untilProcessExit<Switches>();
}

} // namespace

TestSwitches testSwitches() {
    std::lock_guard lock(switches().mutex);
    return switches().values;
}

void setTestSwitches(TestSwitches values) {
    std::lock_guard lock(switches().mutex);
    switches().values = std::move(values);
}

ScopedTestSwitches::ScopedTestSwitches(TestSwitches values) : previous_(testSwitches()) {
    setTestSwitches(std::move(values));
}

ScopedTestSwitches::~ScopedTestSwitches() {
    setTestSwitches(std::move(previous_));
}

bool internal::consumeSetPixelFormatFailure() {
    std::lock_guard lock(switches().mutex);
    if (switches().values.failingSetPixelFormatCalls <= 0) {
        return false;
    }
    --switches().values.failingSetPixelFormatCalls;
    return true;
}

bool internal::isContextVersionRefused(int version) {
    std::lock_guard lock(switches().mutex);
    return switches().values.refusedContextVersions.count(version) != 0;
}

bool internal::isEntryPointHidden(const char* name) {
    std::lock_guard lock(switches().mutex);
    return switches().values.hiddenEntryPoints.count(name) != 0;
}

} // namespace KavoPlatform
