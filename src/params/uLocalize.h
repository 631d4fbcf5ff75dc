// The table of UI texts: every text the program's windows and messages show, addressed by
// a small index. The table is one embedded text resource, split into lines on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selvaro {

// Number of texts in the table (indexes 0 .. UiTextCount - 1). Texts 148 and 149 are empty;
// texts added later follow them.
int UiTextCount();

// The text of one index. Texts 105 and 143 carry the maker's contact address
// (ContactAddress()). An index of UiTextCount() or more raises std::out_of_range.
std::string GetText(uint8_t Index);

// The contact address inserted into texts 105 and 143. The default comes from the build
// (SELVARO_CONTACT_ADDRESS); the program may set another one before or after first use.
std::string ContactAddress();
void SetContactAddress(const std::string& Address);

// Splits a text at carriage returns, line feeds and CR LF pairs; a break at the very end
// does not start another line.
void SplitTextLines(const std::string& Text, std::vector<std::string>& Lines);

} // namespace selvaro
