/*
 * Checks buffer descriptions and transfer ranges; an empty range at the very end, such as offset
 * 16 of 16 bytes, still fits.
 */
#include "buffer_description.hpp"

namespace KavoCommon {

bool isCreatableBufferDescription(const kavo_buffer_description* description)
{
    return description && description->size != 0;
}

bool bufferRangeFits(uint64_t bufferSize, uint32_t offset, uint32_t size)
{
    return uint64_t{offset} + uint64_t{size} <= bufferSize;
}

} // namespace KavoCommon
