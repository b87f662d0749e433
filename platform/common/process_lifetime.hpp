// Process-wide state of a platform layer that is never destroyed.
#pragma once

#include <memory>

namespace KavoPlatform::internal {

// The one T of the process, made on first use. It is deliberately never destroyed: the backend's own
// teardown can run from static destructors and at library unload, after this library's function-local
// statics would be gone, and must still find the layer working.
template <typename T> T& untilProcessExit()
{
    static T& instance = *std::make_unique<T>().release();
    return instance;
}

} // namespace KavoPlatform::internal
