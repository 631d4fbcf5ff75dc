// The program's one progress window. It runs one piece of work at a time: the work goes to
// a worker thread while the window shows modally with a message, a progress bar (moving
// when the amount of work is not known) and, when allowed, a cancel button. The work
// reports through a TProgressState and polls its cancel state; it must not touch windows.
//
//     TfDownload dlg(this);
//     bool ok = dlg.ExecuteProcedure(tr("Loading"), true, [&](TProgressState& p) {
//         p.SetMax(files.size());
//         for (auto& f : files) { p.CheckCanceled(); load(f); p.Advance(1); }
//         return true;
//     });
//     if (!ok && !dlg.IsCanceled()) show(dlg.LastError());
#pragma once

#include "services/Progress.h"

#include <QDialog>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace selvaro {

class TfDownload : public QDialog {
    Q_OBJECT
public:
    // The work: returns true on success; an exception (ECanceled included) means failure.
    using TProcedure = std::function<bool(TProgressState& Progress)>;

    explicit TfDownload(QWidget* Parent = nullptr);
    ~TfDownload() override;

    // Runs Action on a worker thread and shows the window until it ends. The result is
    // true when the action returned true, was not cancelled and raised nothing. The bar
    // moves without a position until the action sets a maximum.
    bool ExecuteProcedure(const QString& Title, bool CancelAllowed, TProcedure Action);
    // The same; DownloadStyle starts with a determinate bar at 0.
    bool RunModal(const QString& Title, bool CancelAllowed, bool DownloadStyle, TProcedure Action);

    // Whether the user cancelled the last run.
    bool IsCanceled() const { return FIsCanceled; }
    // The message of the error that ended the last run (empty after success or a cancel).
    const std::string& LastError() const { return FLastError; }
    // The exception that ended the last run, for callers that want it.
    std::exception_ptr LastException() const { return FThreadException; }
    TProgressState& Progress() { return FProgress; }
    bool EnableClose() const { return FEnableClose; }

    // Window caption and button texts from the UI text table.
    void SetLocalize();

    // Reached by tests and by callers that build on the window.
    QProgressBar* ProgressBar() const { return pbProgress; }
    QPushButton* CancelButton() const { return bCancel; }
    QLabel* MessageLabel() const { return lMessage; }

protected:
    void reject() override;             // Escape and the window's close button
    void closeEvent(QCloseEvent* Event) override;

private:
    void Tick();
    void DoCancel();
    void FinishWorker();

    QLabel* lMessage = nullptr;
    QProgressBar* pbProgress = nullptr;
    QPushButton* bCancel = nullptr;
    QTimer* tChecker = nullptr;

    TProgressState FProgress;
    std::thread FWorker;
    std::atomic<bool> FDone{false};
    bool FResult = false;
    bool FRunning = false;
    bool FIsCanceled = false;
    bool FEnableClose = false;
    std::exception_ptr FThreadException;
    std::string FLastError;
    int FShownScale = 0;  // how many bits the position is shifted to fit the bar
};

} // namespace selvaro
