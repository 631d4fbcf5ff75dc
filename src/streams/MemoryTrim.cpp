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

} // namespace selvaro
