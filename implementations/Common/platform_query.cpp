/*
 * Answers a platform query with a count of zero, refusing null pointers.
 */
#include "platform_query.hpp"

namespace KavoCommon {

kavo_error_code reportNoPlatform(uint32_t* retNumPlatforms)
{
    if (!retNumPlatforms)
        return KAVO_NULL_ARGUMENT;
    *retNumPlatforms = 0;
    return KAVO_SUCCESS;
}

} // namespace KavoCommon
