// What both backends' render passes answer when asked for their colour attachment formats.
#pragma once

#include "kavo.h"

#include <cstdint>

namespace KavoCommon {

// The count is in: the capacity of formats, out: the number of colour attachments. A null count gives
// KAVO_NULL_ARGUMENT; a null formats array only reports the count; one too small gives
// KAVO_INVALID_ARGUMENT and writes nothing, the count included. formatOf(i) is attachment i's format.
template <typename FormatOf>
kavo_error_code copyColorAttachmentFormats(uint32_t attachmentCount, FormatOf&& formatOf, uint32_t* count,
                                           kavo_texture_format* formats)
{
    if (!count)
        return KAVO_NULL_ARGUMENT;
    if (formats) {
        if (*count < attachmentCount)
            return KAVO_INVALID_ARGUMENT;
        for (uint32_t index = 0; index < attachmentCount; ++index)
            formats[index] = formatOf(index);
    }
    *count = attachmentCount;
    return KAVO_SUCCESS;
}

} // namespace KavoCommon
