// Bob Jenkins' lookup3 hash (public domain), as the storage's index files use it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace selvaro {

// hashlittle2: hashes Length bytes read as little-endian words; *pc and *pb are seeds on
// entry and the two results on exit (the first result in *pc).
void hashlittle2(const void* Key, size_t Length, uint32_t* pc, uint32_t* pb);

} // namespace selvaro
