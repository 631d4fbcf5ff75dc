// What replay loading keeps between replays. Loading keeps the memory blocks of freed value
// trees and the decompressors' tables for the next replay on any thread, so that replays
// loaded one after another (an import, a catch-up) do not fault fresh pages in each time: up
// to some 80 MB after large replays.
#pragma once

#include <cstddef>

namespace selvaro {

// Gives what is kept back to the system, for when loading goes idle (the watcher has nothing
// left to load); replays still loaded keep their own blocks.
void FreeKeptDecoderMemory();
// The bytes kept now.
size_t KeptDecoderBytes();

} // namespace selvaro
