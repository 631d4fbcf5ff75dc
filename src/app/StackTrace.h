// Call-stack text for the log of unhandled errors.
#pragma once

#include <string>

namespace selvaro {

// The return addresses of the current call stack (at most 16, innermost first, the
// capturing frames skipped), each as upper-case hex digits preceded by a carriage return.
// Empty where the platform offers no stack walk.
std::string CaptureStackTrace(int SkipFrames = 1);

} // namespace selvaro
