// The progress window: work on a worker thread with the window showing its message and
// bar, cancelling through the button and the window's close, and errors of the work.
#include "UiFixture.h"
#include "UiTest.h"

#include "ui/uDownload.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <atomic>
#include <stdexcept>

using namespace selvaro;
using namespace selvaro::uitest;

namespace {
// Calls Check on the GUI thread every 10 ms while a run is shown, until it returns true.
class TWatcher {
public:
    // The connection has no context object, so it ends only when FTimer, its sender, is destroyed.
    // FTimer is declared after FCheck and is therefore destroyed first, so no tick can reach a
    // dead FCheck. Ticks need a running event loop on this thread, which the modal run supplies.
    explicit TWatcher(std::function<bool()> Check) : FCheck(std::move(Check)) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            // FDone latches: once Check has returned true it is not called again, although the
            // timer keeps ticking. The checks below rely on this to click or press a key once per
            // run.
            if (!FDone && FCheck()) FDone = true;
        });
        FTimer.start();
    }
    bool Done() const { return FDone; }

private:
    std::function<bool()> FCheck;
    QTimer FTimer;
    bool FDone = false;
};

// Waits (on the worker) until the flag is set, or 10 s.
bool WaitFor(const std::atomic<bool>& Flag) {
    // At most 1000 sleeps of 10 ms. The bound turns a state that never appears into a false result
    // instead of a hung test.
    for (int i = 0; i < 1000 && !Flag; ++i) QThread::msleep(10);
    return Flag;
}
} // namespace

// Qt Test runs each private slot as a separate test. Each one builds its own TfDownload, so no
// window state passes between them.
class DownloadWindowTest : public QObject {
    Q_OBJECT
private slots:
    void ShowsMessageAndMovingThenDeterminateProgress() {
        TfDownload dlg;
        auto* bar = Child<QProgressBar>(&dlg, "pbProgress");
        auto* label = Child<QLabel>(&dlg, "lMessage");
        // Atomic because the GUI thread sets them while the worker polls them. workerThreadDiffers
        // can be a plain bool, as it is read only after the run has returned.
        std::atomic<bool> sawMoving{false}, sawPosition{false};
        bool workerThreadDiffers = false;
        int stage = 0;
        TWatcher watch([&] {
            if (!dlg.isVisible()) return false;
            // Minimum and maximum both 0 is how QProgressBar shows a busy bar without a position.
            if (stage == 0 && bar->minimum() == 0 && bar->maximum() == 0 && label->text() == "Reading") {
                sawMoving = true;
                stage = 1;
            } else if (stage == 1 && bar->maximum() == 200 && bar->value() == 50) {
                // Kept for a look at the window.
                QDir().mkpath(SELVARO_BINARY_DIR "/test-artifacts");
                dlg.grab().save(SELVARO_BINARY_DIR "/test-artifacts/download-window.png");
                sawPosition = true;
                return true;
            }
            return false;
        });
        const bool ok = dlg.ExecuteProcedure("Title", true, [&](TProgressState& p) {
            workerThreadDiffers = QThread::currentThread() != qApp->thread();
            p.SetMessage("Reading");
            // The worker holds still until the watcher has seen the busy bar. Without this wait
            // SetMax could follow within one 10 ms tick and the first stage would be missed.
            if (!WaitFor(sawMoving)) return false;
            p.SetMessage("Загрузка обновления: Selvaro 0.2.0.0");
            p.SetMax(200);
            p.SetPosition(50);
            return WaitFor(sawPosition);
        });
        QVERIFY(ok);
        QVERIFY(watch.Done());
        QVERIFY(workerThreadDiffers);
        QVERIFY(!dlg.IsCanceled());
        QVERIFY(dlg.LastError().empty());
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.windowTitle(), QString("Title"));
    }

    void AmountsBeyondIntStillShowTheirShare() {
        TfDownload dlg;
        auto* bar = Child<QProgressBar>(&dlg, "pbProgress");
        std::atomic<bool> seen{false};
        TWatcher watch([&] {
            // A bar still at 0 of 0 would pass the comparison below, since 0 * 4 == 0 * 3, so it
            // is left out first.
            if (!dlg.isVisible() || bar->maximum() <= 0) return false;
            // 6 GiB of 8 GiB: three quarters of the bar.
            if (qint64(bar->value()) * 4 == qint64(bar->maximum()) * 3) seen = true;
            return seen.load();
        });
        QVERIFY(dlg.RunModal("Big", false, true, [&](TProgressState& p) {
            // 8ll << 30 is 8589934592, above the int limit of 2147483647 that QProgressBar works
            // with, so the amounts have to be scaled down to fit.
            p.SetMax(8ll << 30);
            p.SetPosition(6ll << 30);
            return WaitFor(seen);
        }));
    }

    void CancelButtonStopsTheWorkAndTheRunFails() {
        TfDownload dlg;
        auto* cancel = Child<QPushButton>(&dlg, "bCancel");
        std::atomic<int> polls{0};
        bool sawCancelInWork = false;
        TWatcher watch([&] {
            // Three polls prove that the work is well inside its loop before the click arrives.
            if (!dlg.isVisible() || polls < 3) return false;
            QTest::mouseClick(cancel, Qt::LeftButton);
            return true;
        });
        const bool ok = dlg.ExecuteProcedure("Long", true, [&](TProgressState& p) {
            for (int i = 0; i < 1000; ++i) {  // at most 10 s
                if (p.IsCanceled()) {
                    // Noted before CheckCanceled, because the exception leaves the lambda at once.
                    sawCancelInWork = true;
                    p.CheckCanceled();  // raises ECanceled
                }
                ++polls;
                QThread::msleep(10);
            }
            return true;
        });
        QVERIFY(!ok);
        QVERIFY(dlg.IsCanceled());
        QVERIFY(sawCancelInWork);
        QVERIFY(dlg.LastError().empty());  // a cancel is not an error

        // The window is reusable: the next run starts uncancelled.
        QVERIFY(dlg.ExecuteProcedure("Again", true, [](TProgressState& p) { return !p.IsCanceled(); }));
        QVERIFY(!dlg.IsCanceled());
    }

    void WithoutCancelTheWindowCannotBeClosed() {
        TfDownload dlg;
        std::atomic<bool> tried{false};
        // Starts with the failing value, as canceledInside does below, so a check that never runs
        // cannot pass.
        bool cancelShown = true;
        TWatcher watch([&] {
            if (!dlg.isVisible()) return false;
            cancelShown = Child<QPushButton>(&dlg, "bCancel")->isVisible();
            QTest::keyClick(&dlg, Qt::Key_Escape);
            dlg.close();
            // Set after both attempts, so the worker's 50 ms of waiting begin only when Escape and
            // close() have been handled.
            tried = true;
            return true;
        });
        bool canceledInside = true;
        QVERIFY(dlg.ExecuteProcedure("Fixed", false, [&](TProgressState& p) {
            WaitFor(tried);
            QThread::msleep(50);  // the window had time to close, if it would
            canceledInside = p.IsCanceled();
            return true;
        }));
        QVERIFY(tried);
        QVERIFY(!cancelShown);
        QVERIFY(!canceledInside);
    }

    void ClosingTheWindowCancelsWhenAllowed() {
        TfDownload dlg;
        TWatcher watch([&] {
            if (!dlg.isVisible()) return false;
            QTest::keyClick(&dlg, Qt::Key_Escape);
            return true;
        });
        QVERIFY(!dlg.ExecuteProcedure("Esc", true, [](TProgressState& p) {
            for (int i = 0; i < 1000 && !p.IsCanceled(); ++i) QThread::msleep(10);
            return true;  // a cancelled run fails whatever the work returns
        }));
        QVERIFY(dlg.IsCanceled());
    }

    void ErrorsOfTheWorkEndTheRun() {
        TfDownload dlg;
        // The return type is spelled out because a body that only throws would be deduced as void.
        QVERIFY(!dlg.ExecuteProcedure("Err", true, [](TProgressState&) -> bool {
            throw std::runtime_error("disk full");
        }));
        QCOMPARE(QString::fromStdString(dlg.LastError()), QString("disk full"));
        QVERIFY(!dlg.IsCanceled());
        QVERIFY(dlg.LastException() != nullptr);

        // Returning false fails the run without an error text, and "disk full" from the run before
        // must be gone.
        QVERIFY(!dlg.ExecuteProcedure("False", true, [](TProgressState&) { return false; }));
        QVERIFY(dlg.LastError().empty());
    }
};
SELVARO_UI_TEST(DownloadWindowTest)

#include "test_download.moc"
