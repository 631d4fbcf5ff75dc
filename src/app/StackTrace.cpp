/*
 * Formats the raw return addresses from backtrace as text, without looking up symbol names.
 */
#include "app/StackTrace.h"

#include <cinttypes>
#include <cstdio>

#if defined(__GLIBC__) || defined(__APPLE__)
#include <execinfo.h>
#define SELVARO_HAVE_BACKTRACE 1
#endif

namespace selvaro {

std::string CaptureStackTrace(int SkipFrames) {
    std::string text;
#ifdef SELVARO_HAVE_BACKTRACE
    void* frames[32];
    int n = backtrace(frames, 32);
    int taken = 0;
    // Entry 0 lies in this function itself, hence the + 1: with SkipFrames 1 the output starts at
    // frames[2].
    for (int i = SkipFrames + 1; i < n && taken < 16; ++i, ++taken) {
        char buf[32];
        // Eight digits is a minimum width; longer 64-bit addresses still fit in buf.
        std::snprintf(buf, sizeof(buf), "\r%08" PRIXPTR, reinterpret_cast<uintptr_t>(frames[i]));
        text += buf;
    }
#else
    (void)SkipFrames;
#endif
    return text;
}

} // namespace selvaro
