#include "streams/MemoryTrim.h"

#include <cstdlib>  // defines __GLIBC__ on that library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace selvaro {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void KeepFreedMemoryReturnable() {
#if defined(__GLIBC__)
    // Setting either threshold turns the library's own raising of both off.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
#endif
}

} // namespace selvaro
