// A lock for sections of a few instructions, such as a buffer's mapping count.
#pragma once

#include <atomic>
#include <cstdint>

namespace KavoVulkan {

class SpinLock {
public:
    void lock() noexcept
    {
        while (word.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    void unlock() noexcept { word.store(0, std::memory_order_release); }

private:
    std::atomic<uint32_t> word{0};
};

} // namespace KavoVulkan
