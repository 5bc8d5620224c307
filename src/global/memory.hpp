#pragma once

// How the process's allocator keeps the memory that large answers free.

namespace morvane {

// Keeps blocks of up to 32 MB in the heap and up to 128 MB freed at the top
// of each heap, where glibc's own moving thresholds hand the memory of a large
// answer back to the system after each request, so that the next one faults
// every page of it in again; and merges small freed blocks at once instead of
// keeping them in glibc's fast lists (see memory.cpp). The first start-up
// stage calls it before anything else; the benchmarks call it at their start
// as well. Without glibc it does nothing.
void KeepFreedMemory();

}  // namespace morvane
