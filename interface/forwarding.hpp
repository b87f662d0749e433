// What every exported function shares: handle checks and the guard that keeps exceptions inside.
#pragma once

#include "kavo_interfaces.hpp"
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

// An application that releases a device first waits for the work queued on it, as destroying a GL
// context finishes its work. Work in flight holds the device (a command list holds its device), so
// without the wait the last reference could drop on a thread of the backend's own, after the caller
// has gone on and perhaps returned from main: the process's static destructors would then run under
// driver work still in progress. After the wait the caller's release is the last one unless the
// application still holds other objects of the device, whose releases come from its threads too.
inline kavo_error_code releaseDeviceHandle(kavo_device* handle) noexcept
{
    if (!handle)
        return KAVO_NULL_ARGUMENT;
    handle_record* record = recordOf(handle);
    if (!record->tryRetain())   // dead already: nothing to wait for, and release answers for it
        return record->release();
    guardCode([&]() { return objectOf<device>(handle)->finishDeviceExecution(); });
    record->release();          // the count held for the wait; the caller's own is still there
    return record->release();
}

} // namespace kavo
