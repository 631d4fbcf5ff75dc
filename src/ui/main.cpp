// The desktop program.
//   selvaro [--settings DIR] [--accounts DIR]   start (or bring the running one to the front)
//   selvaro --quit [--settings DIR]             end the running program the normal way
//   selvaro --status [--settings DIR]           print the counter lines the running program shows
#include "app/Session.h"
#include "app/StackTrace.h"
#include "params/PlatformPaths.h"
#include "params/uLocalize.h"
#include "params/uParams.h"
#include "streams/MemoryTrim.h"
#include "ui/UiCommon.h"
#include "ui/uMainWindow.h"
#include "ui/uSingleInstance.h"
#include "ui/uUpdate.h"

#include <QAbstractButton>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace selvaro;

namespace {

QPointer<TfMain> gMainWindow;

// Logs an unhandled error and shows it in the main window's error panel.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception& e) {
            const std::string trace = CaptureStackTrace();
            TLogFile::Instance().LogException(e, trace);
            if (gMainWindow)
                gMainWindow->ShowUnhandledError(Q(ExceptionClassName(e)), QString::fromUtf8(e.what()), Q(trace));
            else
                PlainMessage(nullptr, QMessageBox::Critical, "Selvaro", Q(ExceptionClassName(e) + "\n" + e.what() + trace));
            return false;
        }
    }
};

#ifndef _WIN32
// SIGTERM, SIGINT and SIGHUP end the program through the normal shutdown: the handler
// only writes a byte that the event loop reads.
int gSignalPipe[2] = {-1, -1};
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(gSignalPipe[1], &c, 1);
}
#endif

// SIGTERM, SIGINT and SIGHUP close Window, which ends the program the normal way.
void ForwardStopSignals([[maybe_unused]] QApplication& App, [[maybe_unused]] TfMain& Window) {
#ifndef _WIN32
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &App);
    QObject::connect(notifier, &QSocketNotifier::activated, &Window, [&Window] {
        char c;
        [[maybe_unused]] auto n = ::read(gSignalPipe[0], &c, 1);
        Window.close();
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
#endif
}

} // namespace

int main(int argc, char** argv) {
    selvaro::KeepFreedMemoryReturnable();  // the program runs for hours beside the game
    TPathOverrides overrides;
    bool quit = false, status = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) overrides.SettingsDir = argv[++i];
        else if (std::strcmp(argv[i], "--accounts") == 0 && i + 1 < argc) overrides.AccountsDir = argv[++i];
        else if (std::strcmp(argv[i], "--quit") == 0) quit = true;
        else if (std::strcmp(argv[i], "--status") == 0) status = true;
    }
    // Talking to the running program needs no display.
    if (quit || status) {
        QCoreApplication core(argc, argv);
        InitPaths(overrides);
        const QString name = TSingleInstance::ServerName(Q(SettingsPath));
        QByteArray reply;
        if (!TSingleInstance::Send(name, quit ? "quit" : "status", 2000, &reply)) return 1;
        std::fwrite(reply.constData(), 1, static_cast<size_t>(reply.size()), stdout);
        return 0;
    }

    TApplication app(argc, argv);
    // Declared first: the controller works on it until the session ends.
    TQtMainThread mainThread;
    TSession session("selvaro");
    const TSession::TOpenResult opened = session.Open(overrides);
    // Before any message: the one about a settings folder in use comes before the settings load.
    SetUiLanguage(ResolveUiLanguage(ReadUiLanguageSetting()));
    InstallQtTranslations(app, UiLanguage());
    // One program per settings folder, of either kind (this one or selvaro-cli watch): a second
    // start of this program shows the first one; next to the other kind it says who holds the
    // folder and ends.
    const QString instanceName = TSingleInstance::ServerName(Q(SettingsPath));
    if (opened == TSession::TOpenResult::FolderHeld) {
        if (session.Lock().HolderProgram() == "selvaro" && TSingleInstance::Send(instanceName, "show")) return 0;
        const QString text = T(txFolderInUse).arg(QDir::toNativeSeparators(Q(SettingsPath)), Q(session.Lock().Holder()));
        std::fprintf(stderr, "selvaro: %s\n", text.toUtf8().constData());
        PlainMessage(nullptr, QMessageBox::Warning, T(6), text);
        return 1;
    }
    if (opened == TSession::TOpenResult::NoSettingsFolder)
        std::fprintf(stderr, "selvaro: the settings folder %s does not exist and cannot be created\n",
                     SettingsPath.c_str());
    if (opened == TSession::TOpenResult::LockUnsure)
        std::fprintf(stderr, "selvaro: cannot make sure that no other program uses %s (%s)\n", SettingsPath.c_str(),
                     session.Lock().Problem().c_str());
    TSingleInstance instance;
    if (!instance.Listen(instanceName)) {
        if (TSingleInstance::Send(instanceName, "show")) return 0;
        std::fprintf(stderr, "selvaro: another program holds %s\n", qPrintable(instanceName));
    }

    FollowUiLanguageSetting(Settings);
    session.LoadSettings();
    // A settings folder that cannot be written: the program runs, counts in memory and says so
    // once (the main window's status); nothing is written there.
    if (Settings.ReadOnly)
        std::fprintf(stderr, "selvaro: %s\n",
                     T(txSettingsReadOnly).arg(QDir::toNativeSeparators(Q(SettingsPath))).toUtf8().constData());
    InstallQtTranslations(app, UiLanguage());

    // The window is hidden to the tray and dialogs come and go: the program ends when the
    // main window closes, not with the last visible window.
    app.setQuitOnLastWindowClosed(false);
    TMainController& controller = session.CreateController(mainThread);
    // The first run's templates come later, with the updates (a progress window while the
    // pack is fetched): see below.
    session.StartWatching();
    TfMain window(controller);
    gMainWindow = &window;
    QObject::connect(&window, &TfMain::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
    QObject::connect(&instance, &TSingleInstance::ShowRequested, &window, &TfMain::ShowFromTray);
    QObject::connect(&instance, &TSingleInstance::QuitRequested, &window, &QWidget::close);
    instance.Status = [&window] { return window.CounterText().toUtf8() + "\n"; };
    // Logging out: the settings are written before the session ends (it may be cancelled,
    // so the program keeps running).
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) { window.SaveAll(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.Shutdown(); });
    ForwardStopSignals(app, window);

    window.show();
    // Updates and the first run's templates: 500 ms after start, and from the update button.
    RemoveOldExecutableAfterUpdate(argc, argv);
    auto* update = new TUpdateCommand(&window, controller);
    if (auto* button = window.findChild<QAbstractButton*>("bCheckUpdate"))
        QObject::connect(button, &QAbstractButton::clicked, update, &TUpdateCommand::CheckFromButton);
    update->Start();
    // The games played while the program was closed are offered once the window is up.
    window.StartCatchUpSearch();
    const int rc = app.exec();
    window.Shutdown();
    try {
        session.Stop();
    } catch (const std::exception& e) {
        // The program is ending: a modal box here would keep it from ending (selvaro --quit,
        // logging out). The log and the console keep what failed.
        TLogFile::Instance().WriteLine(std::string("Saving the settings failed: ") + e.what());
        std::fprintf(stderr, "selvaro: saving the settings failed: %s\n", e.what());
    }
    gMainWindow = nullptr;
    return rc;
}
