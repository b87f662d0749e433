// Tables indexed by an interface enumeration's value, the one shape of every enumeration map: built
// from rows that each cover a range of values, and read with the bounds checked.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace KavoCommon {

// The entry of the values first to last, both included.
template <typename Entry> struct RangeRow {
    int32_t first;
    int32_t last;
    Entry entry;
};

// The table of the values 0 to Size - 1; values that no row covers keep a default entry.
template <size_t Size, typename Entry, size_t Rows>
constexpr std::array<Entry, Size> tableFromRanges(const RangeRow<Entry> (&rows)[Rows])
{
    std::array<Entry, Size> table{};
    for (const RangeRow<Entry>& row : rows) {
        for (int32_t value = row.first; value <= row.last; ++value)
            table[static_cast<size_t>(value)] = row.entry;
    }
    return table;
}

// Entry `value` of a table of the values 0 to Size - 1, or entry 0 for every value outside it
// (negative ones included).
template <typename Entry, size_t Size> const Entry& entryOf(const std::array<Entry, Size>& table, int32_t value)
{
    return value >= 0 && static_cast<size_t>(value) < Size ? table[static_cast<size_t>(value)] : table[0];
}

// Entry `value` of a table that lists the values 0 to N - 1 in order, or the fallback for every value
// outside it.
template <typename Entry, size_t N> Entry mapEnumeration(const Entry (&table)[N], int32_t value, Entry fallback)
{
    return value >= 0 && static_cast<size_t>(value) < N ? table[value] : fallback;
}

} // namespace KavoCommon
