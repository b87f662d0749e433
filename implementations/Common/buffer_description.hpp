// Checks of buffer descriptions and transfer ranges that every backend makes the same way.
#pragma once

#include "kavo.h"

#include <cstdint>

namespace KavoCommon {

// A description a buffer can be made from: present, and of at least one byte.
bool isCreatableBufferDescription(const kavo_buffer_description* description);

// Whether [offset, offset + size) lies inside a buffer of bufferSize bytes, computed in 64 bits so that
// no sum wraps.
bool bufferRangeFits(uint64_t bufferSize, uint32_t offset, uint32_t size);

} // namespace KavoCommon
