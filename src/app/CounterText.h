// The counter display text: the counters of one mode in the words of the interface language.
#pragma once

#include "params/Counters.h"

#include <string>
#include <vector>

namespace selvaro {

// Formats the counter display text (UI text 26) with the counters of one mode: four
// parts separated by U+0002.
std::string FormatCounterText(const TGameStat& Stat);

// The same text as the window shows it: one line per part.
std::vector<std::string> CounterLines(const TGameStat& Stat);

} // namespace selvaro
