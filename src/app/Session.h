// The one start and stop of the program's main job, the same for "selvaro-cli watch" and the
// desktop program: the settings folder's lock, the paths, the log, the settings, the first
// run, the watchers and the server; at the end the watchers stop, and the counters and the
// settings are saved. Each program only says what happens in its own words between the steps.
#pragma once

#include "app/FirstRun.h"
#include "app/FolderLock.h"
#include "app/uMain.h"
#include "params/uParams.h"

#include <memory>
#include <optional>
#include <string>

namespace selvaro {

class TSession {
public:
    // Program: what the settings folder's lock calls this program ("selvaro", "selvaro-cli watch").
    explicit TSession(std::string Program);
    // Lets the settings folder go and closes the log.
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    enum class TOpenResult {
        Opened,            // this program counts from the settings folder now
        NoSettingsFolder,  // the folder does not exist and cannot be made
        FolderHeld,        // another program uses it (Lock().Holder() says which)
        LockUnsure,        // no lock could be had (Lock().Problem()); the program may go on
    };
    // 1. The paths (settings folder, accounts folder, game data) and the settings folder's lock:
    // one program counts per settings folder, or every replay would be counted twice.
    TOpenResult Open(const TPathOverrides& Paths);
    const TFolderLock& Lock() const { return FLock; }

    // 2. Log.txt (unless the folder cannot be written: nothing is written there) with its start
    // line, then the settings; a settings file that did not load whole is told in the log.
    void LoadSettings();

    // 3. On a writable folder: the default page templates, and one page when the user has none.
    TFirstRunResult FirstRun();

    // 4. The controller, working on MainThread; listeners connect to it before watching starts.
    TMainController& CreateController(IMainThread& MainThread);
    TMainController& Controller() { return *FController; }

    // 5. The watchers and, when wanted, the overlay server. BindAddress: served on it for this
    // run whatever the settings say ("0.0.0.0": every network address).
    void StartWatching(const std::optional<std::string>& BindAddress = std::nullopt, int CycleMs = 500);

    // 6. The end: the watchers stop (the main thread keeps running hand-overs meanwhile, so a
    // game whose counting began is counted), the main thread takes no more work, the steps after
    // counting finish, the server stops, and the counters and the settings are saved. Throws
    // when saving fails. Does nothing the second time.
    void Stop();

private:
    std::string FProgram;
    TFolderLock FLock;
    IMainThread* FMainThread = nullptr;
    std::unique_ptr<TMainController> FController;
    bool FStopped = false;
};

// Stops Controller's watchers while MainThread goes on running what they hand over (from the
// main thread: the stop itself runs on a helper thread).
void StopWatchers(TMainController& Controller, IMainThread& MainThread);

} // namespace selvaro
