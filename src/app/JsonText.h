// JSON as text for readers outside the program: the overlay server's objects and everything the
// command line prints.
#pragma once

#include <string>

namespace selvaro {

// Compact (Indent -1) or indented text of a JSON value. Names from replays and file names are not
// trusted to be UTF-8 (a file name on Linux is any bytes): broken bytes become U+FFFD instead of
// an error, so every reader gets valid UTF-8 whatever the strings held.
template <class TJson>
std::string JsonText(const TJson& Value, int Indent = -1) {
    return Value.dump(Indent, ' ', false, TJson::error_handler_t::replace);
}

} // namespace selvaro
