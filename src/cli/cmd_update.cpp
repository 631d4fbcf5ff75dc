// selvaro-cli update: the update check and installation without a window. Installs the
// default templates first when the settings folder has none, then asks the update server
// (or its fallback) for the latest version, and with the user's yes downloads the signed
// program and puts it in place of this one.
#include "CliCommands.h"

#include "app/FirstRun.h"
#include "params/PlatformPaths.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "services/Updater.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace selvaro::cli {
namespace {

struct UpdateOptions {
    std::string SettingsDir;
    bool CheckOnly = false;
    bool Yes = false;
    bool Rollback = false;
};

bool AskYes(const std::string& Question) {
#ifndef _WIN32
    if (!isatty(STDIN_FILENO)) return false;  // nobody to answer: no
#endif
    std::cout << Question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "д" || answer == "да";
}

// Shows the download's progress on stderr while Work runs on this thread's helper.
template <class F>
auto WithProgress(TProgressState& P, F Work) {
    std::atomic<bool> done{false};
    std::thread shower([&] {
        int64_t last = -2;
        while (!done) {
            const int64_t pos = P.Position(), max = P.Max();
            if (pos != last) {
                if (max > 0) std::fprintf(stderr, "\r  %lld of %lld bytes (%d%%)", static_cast<long long>(pos),
                                          static_cast<long long>(max), static_cast<int>(pos * 100 / max));
                else std::fprintf(stderr, "\r  %lld bytes", static_cast<long long>(pos));
                last = pos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (last > 0) std::fprintf(stderr, "\n");
    });
    auto result = Work();
    done = true;
    shower.join();
    return result;
}

int RunUpdate(const UpdateOptions& o) {
    TPathOverrides overrides;
    if (!o.SettingsDir.empty()) overrides.SettingsDir = o.SettingsDir;
    if (!InitPaths(overrides)) return Fail("cannot create the settings folder " + SettingsPath);
    Settings.LoadSettings();
    const std::string exe = RunningExecutablePath();
    if (!exe.empty()) RemoveOldExecutable(exe, 0);  // left by the previous update

    TProgressState progress;
    const TFirstRunResult first = InstallTemplatesIfMissing(Settings, progress);
    if (first.PackInstalled) std::cout << "Page templates installed from " << first.PackSource << "\n";
    if (!first.Error.empty()) std::cerr << "Template pack: " << first.Error << "\n";
    // A refused pack is a failure of the command, whatever comes after it.
    const int packCode = first.PackRefused ? 1 : 0;

    TUpdater updater = UpdaterFromSettings(Settings);
    updater.AllowOlder = o.Rollback;
    if (!updater.Configured()) {
        std::cout << "No update server is set (update.server and update.fallback in " << SettingsFileName()
                  << "); nothing was asked.\n";
        return packCode;
    }
    const TVersionCheck check = updater.CheckVersion(progress);
    if (!check.Succeeded) return Fail("the update check failed: " + check.Error);
    std::cout << "Installed version: " << updater.CurrentVersion() << "\n"
              << "Latest version:    " << check.LoadVersion << " (" << check.Source << ")\n";
    if (!check.NeedDownload) {
        if (check.Older)
            std::cout << "The update server offers an older version; it is installed only with --rollback.\n";
        else std::cout << GetText(0) << "\n";
        return packCode;
    }
    if (o.CheckOnly) {
        std::cout << "An update is available: selvaro-cli update --yes" << (check.Older ? " --rollback" : "")
                  << " installs it.\n";
        return packCode;
    }
    if (!o.Yes && !AskYes("Install version " + check.LoadVersion + "?")) {
        std::cout << "Not installed.\n";
        return packCode;
    }
    if (exe.empty()) return Fail("the program's own file cannot be found");
    TInstallResult why;
    if (!CanReplaceExecutable(exe, why)) return Fail(why.Message);
    progress.Reset();
    std::cout << "Downloading " << CliUpdateName << "...\n";
    // Into a private file beside the program, checked while it arrives, then swapped in.
    const TProgramUpdate update =
        WithProgress(progress, [&] { return UpdateProgram(updater, CliUpdateName, check.LoadVersion, exe, progress); });
    if (!update.Fetch.Ok) return Fail("the update was not installed: " + update.Fetch.Error);
    if (!update.Ok()) return Fail(update.Install.Message);
    // The running program keeps its image; the old file can go at once where the system
    // allows it, else the next run removes it.
    RemoveOldExecutable(exe, 0);
    std::cout << "Updated to " << check.LoadVersion << ": " << exe << "\n";
    return packCode;
}

RegisterCommand reg("update", "Check for a new version and install it (signed downloads only)", [](CLI::App& sub) {
    auto o = std::make_shared<UpdateOptions>();
    sub.add_option("--settings", o->SettingsDir, "Settings folder (Settings.ini with update.server)");
    sub.add_flag("--check", o->CheckOnly, "Only report whether an update is available");
    sub.add_flag("--yes,-y", o->Yes, "Install without asking");
    sub.add_flag("--rollback", o->Rollback, "Also install a version older than this one (going back)");
    return [o]() { return RunUpdate(*o); };
});

} // namespace
} // namespace selvaro::cli
