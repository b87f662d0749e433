// The Vulkan library's platform. Until the Vulkan device can be opened, there is no platform to hand out.
#include "kavo_interfaces.hpp"
#include "platform_query.hpp"

extern "C" KAVO_EXPORT kavo_error_code kavoGetPlatforms(uint32_t, kavo_platform**, uint32_t* retNumPlatforms)
{
    return KavoCommon::reportNoPlatform(retNumPlatforms);
}
