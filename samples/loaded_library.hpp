// A Kavo library loaded the way an application's loader loads it: opened by file name, its platform
// asked for through dlsym, and every later call routed through the loader table that the first word of
// the handle points to. Two libraries (or the same one twice) then live side by side in one process.
#pragma once

#include "kavo_loader_table.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace KavoLoader {

// Calls the entry of the loader table of the library that made the handle, with the handle first:
// call(&kavo_loader_table::kavoCreateTexture, device, &description). A null handle names no library, so
// nothing is called: the answer is -2 (what a code-returning export answers for it) or a null pointer.
template <typename Entry, typename Handle, typename... Arguments>
auto call(Entry kavo_loader_table::*entry, Handle* handle, Arguments&&... arguments)
{
    using Result = decltype((KAVO_LOADER_TABLE_OF(handle)->*entry)(handle, std::forward<Arguments>(arguments)...));
    if (!handle) {
        if constexpr (std::is_pointer_v<Result>)
            return Result{nullptr};
        else
            return static_cast<Result>(KAVO_NULL_ARGUMENT);
    }
    return (KAVO_LOADER_TABLE_OF(handle)->*entry)(handle, std::forward<Arguments>(arguments)...);
}

// One reference to a handle, released through its own library when the holder goes.
template <typename Handle> class owned {
public:
    owned() = default;
    explicit owned(Handle* handle) : handle_(handle) {}
    ~owned() { reset(); }
    owned(owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    owned& operator=(owned&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;

    Handle* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset()
    {
        if (handle_)
            call(kavo_release_entry<Handle>::entry, std::exchange(handle_, nullptr));
    }

private:
    Handle* handle_ = nullptr;
};

// Everything made through the library must be released before the holder goes. The library itself stays
// mapped until the process ends, as loaders commonly keep them: it holds process-wide state (its GL
// driver, the drivers' exit handlers, state it keeps until exit) that must not be unmapped under it.
class loaded_library {
public:
    explicit loaded_library(const std::string& fileName)
        : handle_(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
    {
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        using get_platforms = kavo_error_code (*)(uint32_t, kavo_platform**, uint32_t*);
        void* symbol = dlsym(handle_, "kavoGetPlatforms");
        get_platforms getPlatforms = nullptr;
        static_assert(sizeof(symbol) == sizeof(getPlatforms), "function and object pointers differ");
        std::memcpy(&getPlatforms, &symbol, sizeof(symbol));
        uint32_t count = 0;
        if (!getPlatforms)
            error_ = "no kavoGetPlatforms";
        else if (const kavo_error_code code = getPlatforms(1, &platform_, &count); code != KAVO_SUCCESS)
            error_ = "kavoGetPlatforms answers " + std::to_string(code);
        else if (count == 0 || !platform_)
            error_ = "the library reports no platform";
    }
    ~loaded_library()
    {
        if (handle_)
            dlclose(handle_);
    }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    // Null when the library cannot be loaded or reports no platform; error() says why.
    kavo_platform* platform() const { return platform_; }
    const std::string& error() const { return error_; }

private:
    void* handle_;
    kavo_platform* platform_ = nullptr;
    std::string error_;
};

} // namespace KavoLoader
