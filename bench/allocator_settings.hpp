// The allocator settings of every benchmark program, for the whole process and so for both sides of
// each ratio alike. With glibc's defaults, memory freed on a thread other than the main one (the GL
// thread, the driver's threads) goes back to the kernel and is faulted in again the next frame, so
// frame times vary by half from one process to the next. Keeping freed memory makes them repeatable.
// The library itself never changes these settings.
#pragma once

#include <malloc.h>

namespace KavoBench {

inline void keepFreedMemory()
{
    mallopt(M_TRIM_THRESHOLD, -1);             // never give the top of the heap back
    mallopt(M_TOP_PAD, 64 << 20);              // grow the heap in large steps
    mallopt(M_MMAP_THRESHOLD, 256 << 20);      // serve large blocks from the heap, not from fresh mappings
}

} // namespace KavoBench
