#pragma once

#include "kavo.h"
#include "kavo_interfaces.hpp"

#include <mutex>

namespace KavoCommon {

// kavoGetPlatforms of a library that has no platform to hand out: only the count (0) is reported.
kavo_error_code reportNoPlatform(uint32_t* retNumPlatforms);

// The library's one platform: empty when the library is loaded, made at the first call (once, however
// many threads call at the same time; a concurrent first call waits for it), released when the library
// is unloaded. Empty when making it failed.
template <typename Platform> const kavo::ref<kavo::platform>& processPlatform() noexcept
{
    static kavo::ref<kavo::platform> holder;
    static std::once_flag created;
    try {
        std::call_once(created, [] { holder = kavo::newObject<Platform>(); });
    } catch (...) {
    }
    return holder;
}

} // namespace KavoCommon
