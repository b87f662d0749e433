// Equality and hashing of the values the shared services cache by: pipeline-state descriptions and the
// immediate renderer's state records.
#pragma once

#include "object_model.hpp"

#include <cstdint>
#include <cstring>

namespace KavoCommon {

// The bits under which a float takes part in equality and hashing: -0 and +0 are one value, and so are
// all NaNs. Comparing the floats themselves would make a NaN differ from itself, so that a value
// holding one could never be found again (the cache would build a new pipeline for every draw).
inline uint32_t canonicalFloatBits(float value) noexcept
{
    if (value == 0.0f)
        return 0;
    if (value != value)
        return 0x7FC00000u;
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(value), "32-bit floats");
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

inline bool sameFloat(float a, float b) noexcept
{
    return canonicalFloatBits(a) == canonicalFloatBits(b);
}

// Folds values into one hash. Each value is mixed in by position, so equal values do not cancel each
// other as they would under a plain XOR (two identical render targets, a permuted matrix), and small
// enumeration values spread over the whole word.
class HashCombiner {
public:
    void add(uint64_t value) noexcept
    {
        state_ = ((state_ << 7) | (state_ >> 57)) ^ value;
        state_ *= 0x9E3779B97F4A7C15ull;
    }
    void add(const void* pointer) noexcept { add(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer))); }
    void addSigned(int32_t value) noexcept { add(static_cast<uint64_t>(static_cast<uint32_t>(value))); }
    void addBool(bool value) noexcept { add(static_cast<uint64_t>(value ? 1 : 0)); }
    void addFloat(float value) noexcept { add(static_cast<uint64_t>(canonicalFloatBits(value))); }
    template <typename T> void add(const kavo::ref<T>& reference) noexcept
    {
        add(static_cast<const void*>(reference.record()));
    }

    size_t finish() const noexcept
    {
        uint64_t h = state_;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<size_t>(h);
    }

private:
    uint64_t state_ = 0x243F6A8885A308D3ull;
};

} // namespace KavoCommon
