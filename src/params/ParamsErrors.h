// Errors of the settings, counters, templates and events.
#pragma once

#include "streams/Exception.h"

namespace selvaro {

// "Unsupported localization: %s", "Wrong battletag" and other settings failures.
SELVARO_DECLARE_EXCEPTION(ESettingsError, Exception);
// A settings, counter or output file that cannot be written.
SELVARO_DECLARE_EXCEPTION(EFileWriteError, Exception);
// An action called for an operation its class does not have.
SELVARO_DECLARE_EXCEPTION(EAbstractError, Exception);

} // namespace selvaro
