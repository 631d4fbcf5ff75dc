// Gives memory the program freed back to the system. The C library keeps freed blocks for
// later allocations; after a large structure is dropped (a build's catalog, the decoder's
// blocks) a program that then idles for hours would hold that memory all the while.
#pragma once

namespace selvaro {

// Returns the free memory the allocator holds to the system where it can (glibc); elsewhere
// nothing happens. Takes a few milliseconds: call it after dropping much, not per allocation.
void ReturnFreeMemory();

// For a program that runs for hours: memory freed at the top of a thread's heap goes back to the
// system once more than a little is free, and large blocks come from the system directly, instead
// of the thresholds the C library raises after each large block freed (up to 64 MiB per thread
// heap kept, which a trim does not reach). Call once at start, before threads allocate; glibc only.
void KeepFreedMemoryReturnable();

} // namespace selvaro
