// What every exported function shares: handle checks and the guard that keeps exceptions inside.
#pragma once

#include "object_model.hpp"

#include <new>

namespace kavo {

template <typename T> T* objectOf(const void* handle) noexcept
{
    return static_cast<T*>(recordOf(handle)->implementation());
}

inline kavo_error_code retainHandle(const void* handle) noexcept
{
    return handle ? recordOf(handle)->retain() : KAVO_NULL_ARGUMENT;
}

inline kavo_error_code releaseHandle(const void* handle) noexcept
{
    return handle ? recordOf(handle)->release() : KAVO_NULL_ARGUMENT;
}

// Nothing throws across the C interface: an operation that throws answers an error code...
template <typename F> kavo_error_code guardCode(F&& call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return KAVO_ALLOCATION_FAILED;
    } catch (...) {
        return KAVO_FAILED;
    }
}

// ... or the value of failure: null, 0 or false.
template <typename R, typename F> R guardValue(F&& call) noexcept
{
    try {
        return call();
    } catch (...) {
        return R{};
    }
}

} // namespace kavo
