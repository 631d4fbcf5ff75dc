// What a new user gets on the first start: the default page templates in the settings folder
// and, when there are no events yet, one page that shows the counters at the server's root.
#pragma once

#include "params/uParams.h"
#include "services/Updater.h"

#include <string>

namespace selvaro {

// The template the first page uses (a folder of the template pack).
constexpr const char* DefaultTemplateName = "selvaro-bar";

// The update locations and key of the settings, with the program's own version.
TUpdater UpdaterFromSettings(const TSettings& ASettings, const std::string& CurrentVersion = ProgramFileVersion());

struct TFirstRunResult {
    bool PackInstalled = false;  // the template pack was unpacked into the settings folder
    std::string PackSource;      // an address or the installed copy
    std::string Error;           // what failed on the way (a download, a signature)
    bool PackRefused = false;    // a pack was refused (its signature, or a name in it)
    bool EventCreated = false;   // the first page event was added
    std::string EventName;
};

// When the template list is empty: installs the template pack (signed from the update
// locations, else the copy installed with the program) and reloads the list.
TFirstRunResult InstallTemplatesIfMissing(TSettings& ASettings, TProgressState& Progress,
                                          const std::string& InstalledPack = InstalledTemplatePackPath());

// When there is no event at all: adds one active page event on "/" bound to the default
// template (the first template when that one is missing) and switches the web server on.
// True when an event was added.
bool CreateDefaultPageEvent(TSettings& ASettings, std::string* Name = nullptr);

// Both steps, as the programs run them at start-up.
TFirstRunResult PrepareFirstRun(TSettings& ASettings, TProgressState& Progress,
                                const std::string& InstalledPack = InstalledTemplatePackPath());

} // namespace selvaro
