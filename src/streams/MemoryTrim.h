// Gives memory the program freed back to the system. The C library keeps freed blocks for
// later allocations; after a large structure is dropped (a build's catalog, the decoder's
// blocks) a program that then idles for hours would hold that memory all the while.
#pragma once

namespace selvaro {

// Returns the free memory the allocator holds to the system where it can (glibc); elsewhere
// nothing happens. Takes a few milliseconds: call it after dropping much, not per allocation.
void ReturnFreeMemory();

} // namespace selvaro
