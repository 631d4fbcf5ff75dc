// Times the program stores in UTC, shown in the user's local time.
#pragma once

#include <QString>

#include <string>

namespace selvaro {

// A time stored in UTC ("YYYY-MM-DD HH:MM:SS", optionally with ".mmm") as the user's local
// time in the same form; a text that is not such a time is returned as it is.
QString LocalTimeText(const std::string& UtcTime);

} // namespace selvaro
