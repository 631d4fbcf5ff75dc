// The update command of the desktop program: 500 ms after start (and from the main window's
// update button) it installs the default page templates when there are none, creates the
// first page, checks for a new version, asks the user with both versions, downloads the
// signed program with progress in the progress window, swaps it in and restarts it with
// "-update".
#pragma once

#include "services/Updater.h"

#include <QObject>

#include <functional>
#include <string>

class QTimer;
class QWidget;

namespace selvaro {

class TMainController;
class TfDownload;

class TUpdateCommand : public QObject {
    Q_OBJECT
public:
    TUpdateCommand(QWidget* Window, TMainController& Controller);

    // Starts the one-shot start-up timer (tUpdate, 500 ms).
    void Start();
    // The command itself; FromButton shows "no updates" and ignores the automatic-update
    // option.
    void Run(bool FromButton);
    void CheckFromButton() { Run(true); }

    TfDownload& Download() { return *fDownload; }
    QTimer* Timer() const { return tUpdate; }

    // The file that is replaced (the running program unless set) and what happens after a
    // successful swap (start the new program with "-update" and quit unless set).
    std::string ExecutablePath;
    std::function<void(const std::string& Exe)> Restart;
    // The installed copy of the template pack (found beside the program unless set).
    std::string InstalledPack;

private:
    bool DownloadUpdate(const TUpdater& Updater, const std::string& Version);

    QWidget* FWindow;
    TMainController& FController;
    TfDownload* fDownload;
    QTimer* tUpdate;
};

// The start with "-update" (any letter case) among the arguments: removes the file the
// previous version left beside the program, one second later.
void RemoveOldExecutableAfterUpdate(int Argc, char** Argv);

} // namespace selvaro
