/*
 * Fills the localized counter pattern with one mode's figures and cuts the result into display
 * lines. FormatCounterText reads the pattern like a small printf whose arguments are fixed by
 * position, and CounterLines splits that finished text at U+0002.
 */
#include "app/CounterText.h"

#include "params/NumberText.h"
#include "params/uLocalize.h"

#include <cctype>

namespace selvaro {

std::string FormatCounterText(const TGameStat& Stat) {
    // The UI text holds, in order: %d wins, %d losses, %f deaths (two decimals), %.1f rate.
    const std::string pattern = GetText(26);
    std::string out;
    int arg = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        int decimals = 2;
        // One digit of precision is read: for "%.1f" decimals becomes 1 and j moves on to the 'f'.
        if (j + 1 < pattern.size() && pattern[j] == '.' && std::isdigit(static_cast<unsigned char>(pattern[j + 1]))) {
            decimals = pattern[j + 1] - '0';
            j += 2;
        }
        if (j >= pattern.size()) break;
        char conv = pattern[j];
        // The position picks the figure, so a translation must keep the order of the placeholders.
        switch (arg++) {
        case 0: out += std::to_string(Stat.Wins); break;
        case 1: out += std::to_string(Stat.Losses); break;
        case 2: out += conv == 'd' ? std::to_string(static_cast<long long>(Stat.Death)) : FloatToFixed(Stat.Death, decimals); break;
        default: out += FloatToFixed(WinRate(Stat), decimals); break;
        }
        i = j;
    }
    return out;
}

std::vector<std::string> CounterLines(const TGameStat& Stat) {
    const std::string text = FormatCounterText(Stat);
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t p = text.find('\x02', start);
        // The last part runs to the end, so text without a separator gives one line.
        lines.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return lines;
}

} // namespace selvaro
