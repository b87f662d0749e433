// The object model behind every handle: the handle record with its strong and weak counts, strong and
// weak references, and the factory that makes every object of the library.
#pragma once

#include "kavo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

// The loader table: a version word, every exported function in interface order, then a null word.
// Each library has its own; the first word of every handle points to it.
using kavo_entry_point = void (*)(void);
struct kavo_entry_table_type {
    uint64_t version;
    kavo_entry_point entries[KAVO_ENTRY_POINT_COUNT];
    uint64_t end;
};
extern kavo_entry_table_type kavo_entry_table;

namespace kavo {

class base_interface;
template <typename T> class ref;

// One record per object; a handle is the address of its record. The strong count owns the object; the
// weak count (the weak references plus one for all strong references) owns the record, so the record
// outlives the object for as long as a weak reference exists.
class handle_record {
public:
    handle_record(const handle_record&) = delete;
    handle_record& operator=(const handle_record&) = delete;
    ~handle_record() = default;

    // Adds a strong reference. A dead object (strong count 0) stays dead: KAVO_INVALID_STATE.
    kavo_error_code retain() noexcept
    {
        return tryRetain() ? KAVO_SUCCESS : KAVO_INVALID_STATE;
    }

    // Drops a strong reference; the last one destroys the object. On a dead object it changes nothing
    // and answers KAVO_INVALID_STATE, so the count never wraps below zero.
    kavo_error_code release() noexcept
    {
        uint32_t count = strongCount.load(std::memory_order_acquire);
        do {
            if (count == 0)
                return KAVO_INVALID_STATE;
        } while (!strongCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                    std::memory_order_acquire));
        if (count == 1) {
            destroyObject();
            releaseWeak();
        }
        return KAVO_SUCCESS;
    }

    void retainWeak() noexcept { weakCount.fetch_add(1, std::memory_order_acq_rel); }

    void releaseWeak() noexcept
    {
        if (weakCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroyRecord();
    }

    // Adds a strong reference only while the object lives; never revives a count that reached 0.
    bool tryRetain() noexcept
    {
        uint32_t count = strongCount.load(std::memory_order_acquire);
        do {
            if (count == 0)
                return false;
        } while (!strongCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                                    std::memory_order_acquire));
        return true;
    }

    uint32_t strongReferences() const noexcept { return strongCount.load(std::memory_order_acquire); }
    uint32_t weakReferences() const noexcept { return weakCount.load(std::memory_order_acquire); }
    base_interface* implementation() const noexcept { return object; }

private:
    template <typename T, typename... Args> friend ref<typename T::interface_type> newObject(Args... args);

    explicit handle_record(base_interface* newObject) noexcept;
    // Out of line (object_model.cpp): the counting stays small where it is inlined, and the compiler
    // does not mistake the rare freeing path for the common one.
    void destroyObject() noexcept;
    void destroyRecord() noexcept;

    kavo_entry_table_type* dispatch;     // always first: a loader reads it from any handle
    base_interface* object;              // dangles once the strong count is 0
    std::atomic<uint32_t> strongCount;
    std::atomic<uint32_t> weakCount;
};

// The root of every interface class.
class base_interface {
public:
    virtual ~base_interface() = default;

    base_interface() = default;
    base_interface(const base_interface&) = delete;
    base_interface& operator=(const base_interface&) = delete;

    // The object's own record; set once its record exists, after the constructor has run.
    handle_record* ownHandleRecord() const noexcept { return handleRecord; }

    // A new strong reference to this object (for an object that hands itself to another one).
    template <typename I> ref<I> selfReference() const noexcept;

private:
    friend class handle_record;
    void setHandleRecord(handle_record* record) noexcept { handleRecord = record; }

    handle_record* handleRecord = nullptr;
};

inline handle_record::handle_record(base_interface* newObject) noexcept
    : dispatch(&kavo_entry_table), object(newObject), strongCount(1), weakCount(1)
{
    object->setHandleRecord(this);
}

// The handle of an object kind, seen as its record, and back.
inline handle_record* recordOf(const void* handle) noexcept
{
    return static_cast<handle_record*>(const_cast<void*>(handle));
}

template <typename T> typename T::handle_type* handleOf(handle_record* record) noexcept
{
    return reinterpret_cast<typename T::handle_type*>(record);
}

// A strong reference: one pointer to a handle record (null: empty).
template <typename T> class ref {
public:
    using handle_type = typename T::handle_type;

    ref() noexcept = default;

    // Adopts a count that somebody already added; does not retain.
    explicit ref(handle_record* record) noexcept : record_(record) {}

    // A reference with a count of its own to the object of a raw record pointer; empty when the pointer
    // is null or its object is already dead.
    static ref retainFrom(handle_record* record) noexcept
    {
        return ref(record && record->tryRetain() ? record : nullptr);
    }
    static ref retainFrom(handle_type* handle) noexcept { return retainFrom(recordOf(handle)); }

    ref(const ref& other) noexcept { *this = other; }
    ref(ref&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}

    // Derived-to-base conversion between interface references never happens: every kind is separate.

    ~ref() { reset(nullptr); }

    // Retains the new object before releasing the old, reading the source first, so assigning from a
    // reference that lives inside the old object is safe.
    ref& operator=(const ref& other) noexcept
    {
        handle_record* incoming = other.record_;
        if (incoming)
            incoming->retain();
        reset(incoming);
        return *this;
    }

    ref& operator=(ref&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.record_, nullptr));
        return *this;
    }

    // Stores the pointer without retaining it, then releases what was held before.
    void reset(handle_record* record = nullptr) noexcept
    {
        handle_record* old = std::exchange(record_, record);
        if (old)
            old->release();
    }

    // Hands the count to whoever takes the pointer, leaving this reference empty.
    handle_type* detach() noexcept { return handleOf<T>(std::exchange(record_, nullptr)); }

    // Adds a count for the caller and returns the handle; this reference keeps its own.
    handle_type* newReference() const noexcept
    {
        if (record_ && record_->retain() != KAVO_SUCCESS)
            return nullptr;
        return handleOf<T>(record_);
    }

    explicit operator bool() const noexcept { return record_ != nullptr; }
    bool operator==(const ref& other) const noexcept { return record_ == other.record_; }
    bool operator!=(const ref& other) const noexcept { return record_ != other.record_; }

    T* get() const noexcept { return static_cast<T*>(record_->implementation()); }
    T* operator->() const noexcept { return get(); }

    // The object as the backend class that made it; unchecked.
    template <typename U> U* as() const noexcept { return static_cast<U*>(get()); }

    handle_record* record() const noexcept { return record_; }
    handle_type* handle() const noexcept { return handleOf<T>(record_); }

private:
    handle_record* record_ = nullptr;
};

// A weak reference: keeps the record, not the object, and turns back into a strong reference while
// the object lives.
template <typename T> class weak_reference {
public:
    weak_reference() noexcept = default;
    explicit weak_reference(const ref<T>& strong) noexcept : record_(strong.record())
    {
        if (record_)
            record_->retainWeak();
    }
    weak_reference(const weak_reference& other) noexcept : record_(other.record_)
    {
        if (record_)
            record_->retainWeak();
    }
    weak_reference(weak_reference&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}
    ~weak_reference() { reset(); }

    weak_reference& operator=(const weak_reference& other) noexcept
    {
        handle_record* incoming = other.record_;
        if (incoming)
            incoming->retainWeak();
        replace(incoming);
        return *this;
    }
    weak_reference& operator=(weak_reference&& other) noexcept
    {
        if (this != &other)
            replace(std::exchange(other.record_, nullptr));
        return *this;
    }
    weak_reference& operator=(const ref<T>& strong) noexcept { return *this = weak_reference(strong); }

    void reset() noexcept { replace(nullptr); }

    // A strong reference while the object lives, else an empty one.
    ref<T> lock() const noexcept
    {
        return ref<T>(record_ && record_->tryRetain() ? record_ : nullptr);
    }

    explicit operator bool() const noexcept { return record_ != nullptr; }
    handle_record* record() const noexcept { return record_; }

private:
    void replace(handle_record* record) noexcept
    {
        handle_record* old = std::exchange(record_, record);
        if (old)
            old->releaseWeak();
    }

    handle_record* record_ = nullptr;
};

// Makes an implementation object and its handle record; the reference it returns owns the one count.
// Arguments are taken by value, so references handed in are held for the duration of the call.
template <typename T, typename... Args> ref<typename T::interface_type> newObject(Args... args)
{
    auto object = std::make_unique<T>(std::move(args)...);
    std::unique_ptr<handle_record> record(new handle_record(object.get()));
    object.release();
    return ref<typename T::interface_type>(record.release());
}

// A reference that takes over the count an operation handed out with a handle (the reverse of detach).
template <typename T> ref<T> adoptHandle(typename T::handle_type* handle) noexcept
{
    return ref<T>(recordOf(handle));
}

template <typename I> ref<I> base_interface::selfReference() const noexcept
{
    return ref<I>::retainFrom(handleRecord);
}

// A handle argument lent to an operation as a reference, without touching its counts: the reference
// adopts the pointer and gives it back unreleased when the call is over.
template <typename T> class borrowed_ref {
public:
    explicit borrowed_ref(const void* handle) noexcept : ref_(recordOf(handle)) {}
    borrowed_ref(const borrowed_ref&) = delete;
    borrowed_ref& operator=(const borrowed_ref&) = delete;
    ~borrowed_ref() { ref_.detach(); }
    operator const ref<T>&() const noexcept { return ref_; }

private:
    ref<T> ref_;
};

template <typename T> borrowed_ref<T> asRef(const void* handle) noexcept
{
    return borrowed_ref<T>(handle);
}

} // namespace kavo
