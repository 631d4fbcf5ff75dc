#include "ui/uUpdate.h"

#include "app/FirstRun.h"
#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "ui/UiCommon.h"
#include "ui/uDownload.h"

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <filesystem>
#include <thread>

namespace selvaro {

namespace {

// "... (%s -> %s) ..." with the two versions.
QString AskText(const std::string& Own, const std::string& Loaded) {
    QString text = T(2);
    const int first = text.indexOf("%s");
    if (first >= 0) text.replace(first, 2, Q(Own));
    const int second = text.indexOf("%s");
    if (second >= 0) text.replace(second, 2, Q(Loaded));
    return text;
}
} // namespace

TUpdateCommand::TUpdateCommand(QWidget* Window, TMainController& Controller)
    : QObject(Window), FWindow(Window), FController(Controller) {
    fDownload = new TfDownload(Window);
    tUpdate = new QTimer(this);
    tUpdate->setObjectName("tUpdate");
    tUpdate->setSingleShot(true);  // the first tick disables the timer
    tUpdate->setInterval(500);
    connect(tUpdate, &QTimer::timeout, this, [this] { Run(false); });
}

void TUpdateCommand::Start() { tUpdate->start(); }

void TUpdateCommand::Run(bool FromButton) {
    // 1. No templates yet: the default pack, whatever the automatic-update option says.
    bool noTemplates;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        // Nothing can be unpacked into a folder that cannot be written.
        noTemplates = Settings.TemplateList.Count() == 0 && !Settings.ReadOnly;
    }
    if (noTemplates) {
        const TUpdater updater = UpdaterFromSettings(Settings);
        const std::string pack = InstalledPack.empty() ? InstalledTemplatePackPath() : InstalledPack;
        const std::string folder = SettingsPath;
        TTemplatePackResult result;
        // The files are unpacked on the worker; the list and the events change here.
        fDownload->ExecuteProcedure(T(4), false, [&](TProgressState& p) {
            result = InstallTemplatePack(updater, folder, pack, p);
            return result.Installed;
        });
        if (!result.Error.empty()) FController.OnDebugLog.Emit(result.Error);
        if (result.Installed) {
            Settings.ReloadTemplateList();
            if (CreateDefaultPageEvent(Settings)) FController.TryUpdateServer();
        }
    }
    // 2. The timer stops here when automatic updates are off.
    if (!FromButton && !Settings.Autoupdates) return;

    // 3. The version check; the question; the download.
    const TUpdater updater = UpdaterFromSettings(Settings);
    TVersionCheck check;
    if (updater.Configured()) {
        fDownload->ExecuteProcedure(T(4), true, [&](TProgressState& p) {
            check = updater.CheckVersion(p);
            return check.Succeeded;
        });
    } else {
        check.Error = "update.server / update.fallback";
    }
    if (check.Succeeded && check.NeedDownload) {
        // The version named comes from the update server.
        const auto answer = PlainMessage(FWindow, QMessageBox::Question, T(3),
                                         AskText(updater.CurrentVersion(), check.LoadVersion),
                                         QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) DownloadUpdate(updater, check.LoadVersion);
        return;
    }
    if (FromButton && !updater.Configured()) {
        // Nothing was asked: saying "no updates" would claim what nobody checked.
        QMessageBox::information(FWindow, T(6), T(txNoUpdateServer));
        return;
    }
    if (FromButton) {
        QString text = T(0);
        if (!check.Succeeded && !check.Error.empty() && !fDownload->IsCanceled()) text += "\n\n" + Q(check.Error);
        PlainMessage(FWindow, QMessageBox::Information, T(6), text);
    }
}

bool TUpdateCommand::DownloadUpdate(const TUpdater& Updater, const std::string& Version) {
    const std::string exe = ExecutablePath.empty() ? RunningExecutablePath() : ExecutablePath;
    TInstallResult why;
    if (!CanReplaceExecutable(exe, why)) {  // told before anything is downloaded
        PlainMessage(FWindow, QMessageBox::Warning, T(3), Q(why.Message));
        return false;
    }
    TProgramUpdate update;
    fDownload->RunModal(T(4), true, true, [&](TProgressState& p) {
        p.SetMessage(GetText(4) + ": " + Version);
        // Into a private file beside the program, checked while it arrives, then swapped in.
        update = UpdateProgram(Updater, DesktopUpdateName, Version, exe, p);
        return update.Ok();
    });
    if (!update.Ok()) {
        if (!update.Fetch.Canceled) PlainMessage(FWindow, QMessageBox::Warning, T(3), Q(update.Error()));
        return false;
    }
    if (Restart) {
        Restart(exe);
    } else {
        QProcess::startDetached(Q(exe), {"-update"});
        qApp->quit();
    }
    return true;
}

void RemoveOldExecutableAfterUpdate(int Argc, char** Argv) {
    bool update = false;
    for (int i = 1; i < Argc; ++i)
        if (QString::fromLocal8Bit(Argv[i]).toLower() == "-update") update = true;
    if (!update) return;
    const std::string exe = RunningExecutablePath();
    if (exe.empty()) return;
    // The old program may still be ending: a second, then a few more tries off the
    // window's thread.
    QTimer::singleShot(1000, qApp, [exe] { std::thread([exe] { RemoveOldExecutable(exe, 5000); }).detach(); });
}

} // namespace selvaro
