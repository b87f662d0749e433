// Recording objects for the interface tests: every operation appends "name(arguments)" to a shared log
// and answers the code the test set, so a test sees exactly what a forwarder handed on.
#pragma once

#include "kavo_interfaces.hpp"

#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavo::testing {

struct recording_log {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<uint32_t> borrowedStrongCounts;   // strong count of each handle argument, during the call
    std::vector<std::string> destroyed;           // kinds of the recording objects destroyed
    kavo_error_code code = KAVO_SUCCESS;          // what code-returning operations answer
    enum class failure { none, error, out_of_memory } throwing = failure::none;   // what every operation throws

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        borrowedStrongCounts.clear();
        destroyed.clear();
        code = KAVO_SUCCESS;
        throwing = failure::none;
    }
};

// Writes one argument as the log shows it.
inline void describe(std::string& out, int32_t value) { out += std::to_string(value); }
inline void describe(std::string& out, uint32_t value) { out += std::to_string(value); }
inline void describe(std::string& out, float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    out += text;
}
inline void describe(std::string& out, const char* text)
{
    if (text)
        out += '"' + std::string(text) + '"';
    else
        out += "null";
}
inline void describe(std::string& out, const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    out += pointer ? text : "null";
}
template <typename T> void describe(std::string& out, T* pointer) { describe(out, static_cast<const void*>(pointer)); }
template <typename T> void describe(std::string& out, T* const* pointer) { describe(out, static_cast<const void*>(pointer)); }
inline void describe(std::string& out, const kavo_rgba_color& color)
{
    out += '{';
    describe(out, color.r);
    out += ' ';
    describe(out, color.g);
    out += ' ';
    describe(out, color.b);
    out += ' ';
    describe(out, color.a);
    out += '}';
}
inline void describe(std::string& out, const kavo_depth_stencil_clear_value& value)
{
    out += '{';
    describe(out, value.depth);
    out += ' ';
    describe(out, static_cast<uint32_t>(value.stencil));
    out += '}';
}
template <typename T> void describe(std::string& out, const ref<T>& reference)
{
    describe(out, static_cast<const void*>(reference.record()));
}

class recording_object {
public:
    recording_object(recording_log* log, const char* kind) : log_(log), kind_(kind) {}

    recording_log& log() const { return *log_; }

protected:
    template <typename... Args> void record(const char* operation, const Args&... args)
    {
        if (log_->throwing == recording_log::failure::error)
            throw std::runtime_error(operation);
        if (log_->throwing == recording_log::failure::out_of_memory)
            throw std::bad_alloc();
        std::string line = operation;
        line += '(';
        bool first = true;
        ((line += first ? "" : ", ", first = false, describe(line, args), noteBorrowed(args)), ...);
        line += ')';
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->calls.push_back(std::move(line));
    }

    kavo_error_code nextCode() const { return log_->code; }

    template <typename R> typename R::handle_type* makeResult() const
    {
        return kavo::newObject<R>(log_).detach();
    }

    template <typename T> T resultValue() const { return T{}; }

    void noteDestroyed()
    {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->destroyed.push_back(kind_);
    }

private:
    template <typename T> void noteBorrowed(const T&) {}
    template <typename T> void noteBorrowed(const ref<T>& reference)
    {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->borrowedStrongCounts.push_back(reference ? reference.record()->strongReferences() : 0);
    }

    recording_log* log_;
    const char* kind_;
};

// The log that the recording platform (and every object made from it) writes to.
recording_log& backendLog();

} // namespace kavo::testing
