// A backend of recording objects: kavoGetPlatforms hands out a recording platform, whose objects make
// recording objects of every other kind.
#include "recording_objects.hpp"

#include <mutex>

namespace kavo::testing {

recording_log& backendLog()
{
    static recording_log log;
    return log;
}

namespace {

kavo::ref<kavo::platform>& platformHolder()
{
    static kavo::ref<kavo::platform> holder;
    return holder;
}

} // namespace
} // namespace kavo::testing

extern "C" KAVO_EXPORT kavo_error_code kavoGetPlatforms(uint32_t numEntries, kavo_platform** platforms,
                                                        uint32_t* retNumPlatforms)
{
    using namespace kavo::testing;
    static std::once_flag created;
    std::call_once(created, [] {
        platformHolder() = kavo::newObject<recording_platform>(&backendLog());
    });
    if (!platforms && numEntries == 0 && !retNumPlatforms)
        return KAVO_NULL_ARGUMENT;
    if (retNumPlatforms)
        *retNumPlatforms = 1;
    if (platforms && numEntries > 0)
        platforms[0] = platformHolder().handle();
    return KAVO_SUCCESS;
}
