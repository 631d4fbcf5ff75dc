// The desktop program.
#include "app/StackTrace.h"
#include "app/uMain.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "ui/uMainWindow.h"
#include "ui/uUpdate.h"

#include <QAbstractButton>

#include <QApplication>
#include <QMessageBox>

#include <cstring>

using namespace selvaro;

namespace {
// Logs an unhandled error and shows it (class name, message, stack trace).
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override {
        try {
            return QApplication::notify(Receiver, Event);
        } catch (const std::exception& e) {
            const std::string trace = CaptureStackTrace();
            TLogFile::Instance().LogException(e, trace);
            QMessageBox::critical(nullptr, "Selvaro",
                                  QString::fromStdString(ExceptionClassName(e) + "\n" + e.what() + trace));
            return false;
        }
    }
};
} // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TPathOverrides overrides;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--settings") == 0) overrides.SettingsDir = argv[++i];
        else if (std::strcmp(argv[i], "--accounts") == 0) overrides.AccountsDir = argv[++i];
    }
    InitPaths(overrides);
    TLogFile::Instance().Open(JoinPath(SettingsPath, "Log.txt"));
    TLogFile::Instance().WriteStartLine();
    Settings.LoadSettings();

    TQtMainThread mainThread;
    TMainController controller(mainThread);
    TfMain window(controller);
    window.show();
    // Updates and the first run's templates: 500 ms after start, and from the update button.
    RemoveOldExecutableAfterUpdate(argc, argv);
    auto* update = new TUpdateCommand(&window, controller);
    if (auto* button = window.findChild<QAbstractButton*>("bCheckUpdate"))
        QObject::connect(button, &QAbstractButton::clicked, update, &TUpdateCommand::CheckFromButton);
    update->Start();
    int rc = app.exec();
    TLogFile::Instance().Close();
    return rc;
}
