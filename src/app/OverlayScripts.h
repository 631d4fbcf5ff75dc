// Scripts the server gives overlay pages: keeping a page current by the event stream, and
// following one of the match objects.
#pragma once

namespace selvaro {

extern const char* const kLiveScript;        // served as /api/live.js
extern const char* const kLiveWorkerScript;  // served as /api/live-worker.js
extern const char* const kFollowScript;      // served as /api/follow.js

} // namespace selvaro
