// Scripts the server gives overlay pages: keeping a page current by the event stream.
#pragma once

namespace selvaro {

extern const char* const kLiveScript;        // served as /api/live.js
extern const char* const kLiveWorkerScript;  // served as /api/live-worker.js

} // namespace selvaro
