// The one lookup of the backend's enumeration maps: tables indexed by the interface's value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KavoVulkan {

// Entry `value` of a table that lists the values 0 to N - 1 in order, or the fallback for every value
// outside it (negative ones included).
template <typename Entry, size_t N> Entry mapEnumeration(const Entry (&table)[N], int32_t value, Entry fallback)
{
    if (value < 0 || static_cast<size_t>(value) >= N)
        return fallback;
    return table[value];
}

} // namespace KavoVulkan
