#include "global/memory.hpp"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvane {

void KeepFreedMemory() {
#if defined(__GLIBC__)
  // By default glibc maps each block above a threshold of its own and, when
  // such a block is freed, raises the threshold to its size and the trimming
  // bound to twice that. The rows of a large chart (tens of MB of small and
  // large blocks) then end above or below those bounds from one request to
  // the next, and either way are returned to the system and faulted in
  // afresh. Setting the bounds fixes them: 32 MB is the largest mapping
  // threshold glibc takes.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
  // Small blocks freed beyond the thread cache wait in glibc's fast lists
  // until a larger free merges them all, walking each again. Destroying the
  // rows of a large answer (tens of thousands of small strings and lists)
  // paid that walk for most of its blocks; without the fast lists each block
  // is merged with its neighbours as it is freed.
  mallopt(M_MXFAST, 0);
#endif
}

}  // namespace morvane
