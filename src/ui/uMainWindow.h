// The desktop main window: battle tag, the counters of the chosen mode, the event list
// with the editor of the selected event, the error panel, the tray icon and the commands
// of the program. The counting, the settings and the web pages live in the controller.
#pragma once

#include "app/uMain.h"
#include "params/uParams.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;

namespace selvaro {

class TfAbout;
class TfEventOptions;
class TfOptions;

// Runs hand-overs from the watcher thread on the Qt main thread.
class TQtMainThread : public IMainThread {
public:
    void RunSync(const std::function<void()>& Fn) override;
    void ProcessPending(int TimeoutMs) override;
};

class TfMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMain(TMainController& AController, QWidget* Parent = nullptr);
    ~TfMain() override;

    void SetLocalize();
    // Shows the window from the tray (or the task bar), restored and in front.
    void ShowFromTray();
    // The red panel: an unhandled error with its class, message and stack trace.
    void ShowUnhandledError(const QString& ClassName, const QString& Message, const QString& StackTrace);
    // The window's part of the end: the battle tag as typed is kept, the search for missed
    // games is cut short (its mark stays where it was) and the tray icon goes. The watching
    // stops and the settings are written after it (the session's end). Safe to call twice.
    void Shutdown();
    // Writes Settings.ini and Stats.ini and goes on running (the session may end).
    void SaveAll();

    // The counter lines as the window shows them.
    QString CounterText() const;
    TfOptions* Options() const { return fOptions; }
    TfAbout* About() const { return fAbout; }
    TfEventOptions* EventOptions() const { return fEventOptions; }
    QSystemTrayIcon* TrayIcon() const { return TrayIcon1; }

    // The replay viewer (still to come: says so), the match history. The update button is
    // hooked by the update command.
    void SeeReplay();
    void ViewHistory();

    // The status lines: which replay folders are watched, whether the overlay server runs (its
    // address, or why not), a settings folder that cannot be written, and the replays that
    // could not be read.
    void ShowStatus();
    // Looks for the games played while the program was closed, off the main thread; when there
    // are any, asks (without blocking the window) whether to count them.
    void StartCatchUpSearch();
    // The question itself: Yes counts Files, "don't count them" declines them, "later" leaves
    // them to the next start.
    void OfferMissedReplays(const std::vector<std::string>& Files);

signals:
    // The window was closed: the program may end.
    void Closed();

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void RebuildEventList();
    void RefreshItem(int Index);
    void SelectionChanged();
    void ShowCounters(const std::vector<std::string>& Lines);
    void AddEvent(bool Site);
    void DeleteEvent();
    void EventsChanged(TObservableList<std::unique_ptr<TEventObject>>& Sender);
    void EventChanged(TObservableList<std::unique_ptr<TEventObject>>& Sender, std::unique_ptr<TEventObject>& Item,
                      int Index);

    TMainController& Controller;
    bool FShutDown = false;
    int FReplayErrors = 0;
    QString FLastReplayError;
    std::atomic<bool> FCancelCatchUp{false};
    std::thread FCatchUpSearch;
    // What the controller reports reaches the window while it lives.
    std::vector<TConnection> FControllerLinks;

    QLabel* lBattleTag;
    QLineEdit* eBattleTag;
    QPushButton* bOption;
    QPushButton* bCheckUpdate;
    QPushButton* bViewHistory;
    QPushButton* bAbout;
    QFrame* pStatus;
    QLabel* lWatched;
    QLabel* lServerState;
    QLabel* lReadOnly;
    QLabel* lReplayErrors;
    QFrame* pDebug;
    QPlainTextEdit* Memo1;
    QFrame* pError;
    QPlainTextEdit* mErrors;
    QToolButton* sbHide;
    QSplitter* sOptions;
    QLabel* lCurrentStat;
    QComboBox* cbCurrentStat;
    QPushButton* bResetCurrent;
    QPushButton* bResetAll;
    QPlainTextEdit* mCurStat;
    QPushButton* bSeeReplay;
    QLabel* lActions;
    QListWidget* lbActions;
    QToolButton* bAddAction;
    QMenu* pmEvent;
    QAction* aAddSite;
    QAction* aAddAction;
    QToolButton* bDelEvent;
    TfEventOptions* fEventOptions;
    TfOptions* fOptions = nullptr;
    TfAbout* fAbout;
    QSystemTrayIcon* TrayIcon1;
    QMenu* pmTrayMenu;
    QAction* miOpen;
    QAction* miExit;
};

} // namespace selvaro
