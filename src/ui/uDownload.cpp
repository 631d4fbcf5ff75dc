/*
 * Runs a function on a worker thread while a modal dialog shows how far it is. The two sides meet
 * in FProgress, which a timer on the window's thread reads in Tick, and in FDone, which tells Tick
 * that the result is ready. A cancel is only a request: the button, Escape and closing the window
 * all lead to DoCancel, and the dialog stays open until the worker has ended. RunModal joins the
 * thread before it evaluates the outcome.
 */
#include "ui/uDownload.h"

#include "params/uLocalize.h"
#include "ui/UiCommon.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

namespace selvaro {

namespace {
// How often the window looks at the work's progress.
constexpr int kTickMs = 50;
} // namespace

TfDownload::TfDownload(QWidget* Parent) : QDialog(Parent) {
    setModal(true);
    setMinimumWidth(380);
    auto* root = new QVBoxLayout(this);
    lMessage = PlainLabel(this);
    lMessage->setWordWrap(true);
    pbProgress = new QProgressBar(this);
    pbProgress->setTextVisible(true);
    bCancel = new QPushButton(this);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(bCancel);
    root->addWidget(lMessage);
    root->addWidget(pbProgress);
    root->addLayout(buttons);
    lMessage->setObjectName("lMessage");
    pbProgress->setObjectName("pbProgress");
    bCancel->setObjectName("bCancel");
    tChecker = new QTimer(this);
    tChecker->setObjectName("tChecker");
    tChecker->setInterval(kTickMs);
    connect(tChecker, &QTimer::timeout, this, &TfDownload::Tick);
    connect(bCancel, &QPushButton::clicked, this, &TfDownload::DoCancel);
    SetLocalize();
}

TfDownload::~TfDownload() {
    // A run always ends inside RunModal; this only guards against a window destroyed from
    // inside its own run.
    FProgress.Cancel();
    // Destroying a std::thread that is still joinable would terminate the program.
    if (FWorker.joinable()) FWorker.join();
}

void TfDownload::SetLocalize() {
    setWindowTitle(T(4));
    bCancel->setText(T(5));
}

bool TfDownload::ExecuteProcedure(const QString& Title, bool CancelAllowed, TProcedure Action) {
    return RunModal(Title, CancelAllowed, false, std::move(Action));
}

// Resets the state of the previous run first, so one dialog can serve several runs. A call during
// a run, or with an empty action, returns false and leaves that state as it was.
bool TfDownload::RunModal(const QString& Title, bool CancelAllowed, bool DownloadStyle, TProcedure Action) {
    if (FRunning || !Action) return false;  // one run at a time
    FRunning = true;
    FProgress.Reset();
    // A negative maximum stands for an unknown amount and makes Tick show a moving bar; 0 gives a
    // bar standing at its start.
    FProgress.SetMax(DownloadStyle ? 0 : -1);
    FIsCanceled = false;
    FEnableClose = CancelAllowed;
    FThreadException = nullptr;
    FLastError.clear();
    FResult = false;
    FDone = false;
    FShownScale = 0;
    setWindowTitle(Title);
    lMessage->setText(Title);
    lMessage->setVisible(true);
    bCancel->setVisible(CancelAllowed);
    bCancel->setEnabled(CancelAllowed);
    pbProgress->setRange(0, DownloadStyle ? 1 : 0);
    pbProgress->setValue(0);

    // No exception may leave the thread function, as that would terminate the program. Errors are
    // kept for RunModal, while ECanceled simply counts as a failed run.
    FWorker = std::thread([this, action = std::move(Action)] {
        try {
            FResult = action(FProgress);
        } catch (const ECanceled&) {
            FResult = false;
        } catch (...) {
            FResult = false;
            FThreadException = std::current_exception();
        }
        // Comes last: the release store pairs with the acquire load in Tick, so whoever sees true
        // also sees the result and the exception.
        FDone.store(true, std::memory_order_release);
    });
    tChecker->start();
    // The first look comes as soon as the dialog's event loop runs, without waiting for the
    // timer's first interval.
    QTimer::singleShot(0, this, &TfDownload::Tick);
    exec();
    tChecker->stop();
    FinishWorker();

    // A cancel outranks the outcome: even if the action still returned true or threw, the run
    // counts as cancelled and LastError stays empty.
    FIsCanceled = FProgress.IsCanceled();
    if (FThreadException && !FIsCanceled) {
        try {
            std::rethrow_exception(FThreadException);
        } catch (const std::exception& e) {
            FLastError = e.what();
        } catch (...) {
            FLastError = "Unknown error";
        }
    }
    FRunning = false;
    return FResult && !FIsCanceled && !FThreadException;
}

void TfDownload::FinishWorker() {
    if (FWorker.joinable()) FWorker.join();
}

void TfDownload::Tick() {
    // The single shot from RunModal may arrive after its run has ended.
    if (!FRunning) return;
    const std::string message = FProgress.Message();
    if (!message.empty()) lMessage->setText(QString::fromStdString(message));
    const int64_t max = FProgress.Max();
    if (max < 0) {
        if (pbProgress->maximum() != 0) pbProgress->setRange(0, 0);  // moving, no position
    } else {
        // The bar counts in int: large amounts are shifted down until they fit.
        int scale = 0;
        while ((max >> scale) > INT_MAX) ++scale;
        // Example: a maximum of 5,000,000,000 needs a shift of 2 and becomes 1,250,000,000.
        // Position 4,000,000,000 then shows as 1,000,000,000, still 80 percent.
        FShownScale = scale;
        // At least 1, because a range of 0 to 0 would turn the bar into a moving one.
        const int shownMax = std::max(1, static_cast<int>(max >> scale));
        if (pbProgress->maximum() != shownMax || pbProgress->minimum() != 0) pbProgress->setRange(0, shownMax);
        // A position beyond the maximum shows as a full bar.
        const int64_t pos = std::clamp<int64_t>(FProgress.Position(), 0, max);
        pbProgress->setValue(max == 0 ? 0 : static_cast<int>(pos >> scale));
    }
    if (FDone.load(std::memory_order_acquire)) {
        tChecker->stop();
        // FRunning is still true here, so the class's own reject would only ask for a cancel; the
        // base version really closes the dialog.
        if (FResult && !FProgress.IsCanceled()) accept();
        else QDialog::reject();
    }
}

void TfDownload::DoCancel() {
    // When cancelling is not allowed, Escape and the close button have no effect during a run.
    if (!FRunning || !FEnableClose) return;
    // The work stops at its next poll; the window closes when it has.
    FProgress.Cancel();
    bCancel->setEnabled(false);
    lMessage->setText(T(5) + QStringLiteral("…"));
}

void TfDownload::reject() {
    if (FRunning) {
        DoCancel();
        return;
    }
    QDialog::reject();
}

void TfDownload::closeEvent(QCloseEvent* Event) {
    if (FRunning) {
        DoCancel();
        // Keeps the window open while the worker still uses its members.
        Event->ignore();
        return;
    }
    QDialog::closeEvent(Event);
}

} // namespace selvaro
