// Switches that make the layer behave like drivers the backend must cope with.
#include "internal/layer.hpp"
#include "common/process_lifetime.hpp"

#include <GL/gl.h>
#include <GL/glext.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace KavoPlatform {

namespace {

// The process's one set of switches. The code below touches the values only under this mutex,
// because GL wrappers and layer calls may run on different threads.
struct Switches {
    std::mutex mutex;
    TestSwitches values;
};

Switches& switches() { return internal::untilProcessExit<Switches>(); }

// Tests and decrements under one lock, so two threads cannot both take the last failure. With the
// count at 2, two calls answer true and the third false.
bool consumeBufferAllocationFailure()
{
    std::lock_guard<std::mutex> lock(switches().mutex);
    if (switches().values.failingBufferAllocations <= 0)
        return false;
    --switches().values.failingBufferAllocations;
    return true;
}

// entryPointOfSwitches stores the driver's function here before it hands out the matching wrapper.
// They are atomic because a wrapper may run on another thread than the lookup.
std::atomic<PFNGLBUFFERSTORAGEPROC> driverBufferStorage{nullptr};
std::atomic<PFNGLBUFFERDATAPROC> driverBufferData{nullptr};

void bufferStorageThatMayFail(GLenum target, GLsizeiptr size, const void* data, GLbitfield flags)
{
    if (!consumeBufferAllocationFailure())
        driverBufferStorage.load()(target, size, data, flags);
}

void bufferDataThatMayFail(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    if (!consumeBufferAllocationFailure())
        driverBufferData.load()(target, size, data, usage);
}

std::atomic<PFNGLMEMORYBARRIERPROC> driverMemoryBarrier{nullptr};

void recordedMemoryBarrier(GLbitfield barriers)
{
    {
        std::lock_guard<std::mutex> lock(switches().mutex);
        // The block ends before the driver's call, so the lock is not held while the driver runs.
        switches().values.memoryBarriersIssued.push_back(barriers);
    }
    driverMemoryBarrier.load()(barriers);
}

} // namespace

TestSwitches testSwitches()
{
    std::lock_guard<std::mutex> lock(switches().mutex);
    return switches().values;
}

void setTestSwitches(TestSwitches values)
{
    std::lock_guard<std::mutex> lock(switches().mutex);
    switches().values = std::move(values);
}

// Initialising previous_ copies the old values before the body replaces them.
ScopedTestSwitches::ScopedTestSwitches(TestSwitches values) : previous_(testSwitches())
{
    setTestSwitches(std::move(values));
}

// Puts back the whole old set, so barriers recorded and failures used up during the scope are
// lost; read testSwitches() before the scope ends.
ScopedTestSwitches::~ScopedTestSwitches() { setTestSwitches(std::move(previous_)); }

bool internal::consumeSetPixelFormatFailure()
{
    std::lock_guard<std::mutex> lock(switches().mutex);
    if (switches().values.failingSetPixelFormatCalls <= 0)
        return false;
    --switches().values.failingSetPixelFormatCalls;
    return true;
}

bool internal::isContextVersionRefused(int version)
{
    std::lock_guard<std::mutex> lock(switches().mutex);
    return switches().values.refusedContextVersions.count(version) != 0;
}

bool internal::isEntryPointHidden(const char* name)
{
    std::lock_guard<std::mutex> lock(switches().mutex);
    return switches().values.hiddenEntryPoints.count(name) != 0;
}

ProcAddress internal::entryPointOfSwitches(const char* name, ProcAddress (*driverEntryPoint)(const char*))
{
    // Works on a copy, so the lock is free again while driverEntryPoint runs.
    const TestSwitches values = testSwitches();
    if (values.recordMemoryBarriers && std::strcmp(name, "glMemoryBarrier") == 0) {
        driverMemoryBarrier = reinterpret_cast<PFNGLMEMORYBARRIERPROC>(driverEntryPoint(name));
        // A function the driver lacks stays null, so the wrapper never makes it look available.
        return driverMemoryBarrier.load() ? reinterpret_cast<ProcAddress>(&recordedMemoryBarrier) : nullptr;
    }
    // Wrappers handed out earlier stay in use after the count reaches 0 and then simply forward to
    // the driver.
    if (values.failingBufferAllocations <= 0)
        return nullptr;
    if (std::strcmp(name, "glBufferStorage") == 0) {
        driverBufferStorage = reinterpret_cast<PFNGLBUFFERSTORAGEPROC>(driverEntryPoint(name));
        return driverBufferStorage.load() ? reinterpret_cast<ProcAddress>(&bufferStorageThatMayFail) : nullptr;
    }
    if (std::strcmp(name, "glBufferData") == 0) {
        driverBufferData = reinterpret_cast<PFNGLBUFFERDATAPROC>(driverEntryPoint(name));
        return driverBufferData.load() ? reinterpret_cast<ProcAddress>(&bufferDataThatMayFail) : nullptr;
    }
    return nullptr;
}

} // namespace KavoPlatform
