// What a call through the C interface costs over a direct virtual call on the object: the handle test,
// the record indirection and the exception guard of every export.
#include "allocator_settings.hpp"
#include "ratio_reporter.hpp"
#include "recording_objects.hpp"

#include <benchmark/benchmark.h>

namespace {

// A command list whose recording calls do nothing, so only the way there is measured.
class idle_command_list final : public kavo::testing::recording_command_list {
public:
    using recording_command_list::recording_command_list;
    // The result depends on an argument, so the body has a little to compute; the x of 0 that the
    // benchmarks pass gives success.
    kavo_error_code setViewport(int32_t x, int32_t, int32_t, int32_t) override { return x < 0 ? KAVO_FAILED : KAVO_SUCCESS; }
    // Takes the reference by const reference and only tests it, so the callee itself touches no
    // reference count.
    kavo_error_code useIndexBuffer(const kavo::ref<kavo::buffer>& buffer) override
    {
        return buffer ? KAVO_SUCCESS : KAVO_NULL_ARGUMENT;
    }
};

// The log comes first because the list and the buffer are created with its address; being declared
// first, it also outlives both references.
struct fixture {
    kavo::testing::recording_log log;
    kavo::ref<kavo::command_list> list = kavo::newObject<idle_command_list>(&log);
    kavo::ref<kavo::buffer> buffer = kavo::newObject<kavo::testing::recording_buffer>(&log);
};

void BaselineDirectVirtualCall(benchmark::State& state)
{
    fixture f;
    kavo::command_list* list = f.list.get();
    for (auto _ : state) {
        // The compiler must assume the pointer may have changed here, so it can neither bind the
        // virtual call at compile time nor move its lookup out of the loop.
        benchmark::DoNotOptimize(list);
        benchmark::DoNotOptimize(list->setViewport(0, 0, 640, 480));
    }
}
BENCHMARK(BaselineDirectVirtualCall);

void ExportCall(benchmark::State& state)
{
    fixture f;
    kavo_command_list* handle = f.list.handle();
    for (auto _ : state) {
        benchmark::DoNotOptimize(handle);
        // Same arguments as in the direct call, so the difference between the two is the way
        // through the export.
        benchmark::DoNotOptimize(kavoSetViewport(handle, 0, 0, 640, 480));
    }
}
BENCHMARK(ExportCall);

void BaselineDirectCallWithHandle(benchmark::State& state)
{
    fixture f;
    kavo::command_list* list = f.list.get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(list);
        // Hands over the fixture's existing reference, so no new one is made per call.
        benchmark::DoNotOptimize(list->useIndexBuffer(f.buffer));
    }
}
BENCHMARK(BaselineDirectCallWithHandle);

void ExportCallWithBorrowedHandle(benchmark::State& state)
{
    fixture f;
    kavo_command_list* handle = f.list.handle();
    // The fixture keeps its own reference for the whole loop, so the raw handle stays valid.
    kavo_buffer* buffer = f.buffer.handle();
    for (auto _ : state) {
        benchmark::DoNotOptimize(handle);
        benchmark::DoNotOptimize(kavoUseIndexBuffer(handle, buffer));
    }
}
BENCHMARK(ExportCallWithBorrowedHandle);

} // namespace

int main(int argc, char** argv)
{
    KavoBench::keepFreedMemory();
    benchmark::Initialize(&argc, argv);
    KavoBench::ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions exactly. They carry no "/real_time" suffix
    // because these benchmarks do not call UseRealTime.
    reporter.printRatio("ExportCall", "BaselineDirectVirtualCall", "ns per call");
    reporter.printRatio("ExportCallWithBorrowedHandle", "BaselineDirectCallWithHandle", "ns per call");
    benchmark::Shutdown();
    return 0;
}
