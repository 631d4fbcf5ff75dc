// The UI text table lives with the settings (params/uLocalize.h), which read their default
// names and messages from it; this header keeps the older include path working.
#pragma once

#include "params/uLocalize.h"
