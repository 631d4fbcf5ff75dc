/*
 * Runs the program's main job from start to end. Open comes first, then LoadSettings and FirstRun;
 * CreateController has to precede StartWatching, which uses the controller unchecked. Stop winds
 * the watchers down while the main thread still handles their work.
 */
#include "app/Session.h"

#include "app/LogFile.h"
#include "params/PlatformPaths.h"

#include <atomic>
#include <thread>

namespace selvaro {

TSession::TSession(std::string Program) : FProgram(std::move(Program)) {}

TSession::~TSession() {
    // Destroyed before the log closes, so its destructor can still write there.
    FController.reset();
    TLogFile::Instance().Close();
}

TSession::TOpenResult TSession::Open(const TPathOverrides& Paths) {
    if (!InitPaths(Paths)) return TOpenResult::NoSettingsFolder;
    switch (FLock.Acquire(SettingsPath, FProgram)) {
    case TFolderLock::flAcquired: return TOpenResult::Opened;
    case TFolderLock::flHeld: return TOpenResult::FolderHeld;
    case TFolderLock::flFailed: break;
    }
    return TOpenResult::LockUnsure;
}

void TSession::LoadSettings() {
    // Set before anything else, since it decides here whether a log is opened and later whether
    // FirstRun writes.
    Settings.ReadOnly = SettingsFolderReadOnly;
    if (!Settings.ReadOnly) TLogFile::Instance().Open(JoinPath(SettingsPath, "Log.txt"));
    TLogFile::Instance().WriteStartLine();
    // Connected before loading, because problems are reported during it.
    Settings.OnLoadProblem = [](const TSettings::TLoadProblem& p) {
        TLogFile::Instance().WriteLine(p.File + " did not load whole (" + p.Reason + "); " +
                                       (p.KeptAs.empty() ? "no copy could be made" : "kept as " + p.KeptAs));
    };
    Settings.LoadSettings();
}

TFirstRunResult TSession::FirstRun() {
    if (Settings.ReadOnly) return {};
    TProgressState progress;
    return PrepareFirstRun(Settings, progress);
}

TMainController& TSession::CreateController(IMainThread& MainThread) {
    FMainThread = &MainThread;
    FController = std::make_unique<TMainController>(MainThread);
    return *FController;
}

void TSession::StartWatching(const std::optional<std::string>& BindAddress, int CycleMs) {
    FController->StartWatching(CycleMs);
    // The address is set before the server is updated.
    if (BindAddress) FController->WebServer().SetBindAddress(*BindAddress);
    FController->TryUpdateServer();
}

void TSession::Stop() {
    if (FStopped || !FController) return;
    // Set before the work, so a stop that threw is not repeated.
    FStopped = true;
    StopWatchers(*FController, *FMainThread);
    FMainThread->Stop();
    FController->Shutdown();
}

void StopWatchers(TMainController& Controller, IMainThread& MainThread) {
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        Controller.StopWatcher();
        stopped = true;
    });
    while (!stopped) MainThread.ProcessPending(20);
    stopper.join();
}

} // namespace selvaro
