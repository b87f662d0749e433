#pragma once

#include "kavo.h"

namespace KavoCommon {

// kavoGetPlatforms of a library that has no platform to hand out: only the count (0) is reported.
kavo_error_code reportNoPlatform(uint32_t* retNumPlatforms);

} // namespace KavoCommon
