// The desktop main window: battle tag, the counters of the chosen mode, the event list,
// the error panel and the tray icon. All logic lives in the controller.
#pragma once

#include "app/uMain.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QFrame;
class QLabel;

namespace selvaro {

// Runs hand-overs from the watcher thread on the Qt main thread.
class TQtMainThread : public IMainThread {
public:
    void RunSync(const std::function<void()>& Fn) override;
};

class TfMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMain(TMainController& AController, QWidget* Parent = nullptr);

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void SetLocalize();
    void RebuildEventList();
    void ShowCounters(const std::vector<std::string>& Lines);
    void ShowError(const QString& Text);
    void AddEvent(bool Site);
    void DeleteEvent();
    void RestoreFromTray();

    TMainController& Controller;
    QLineEdit* eBattleTag = nullptr;
    QComboBox* cbCurrentStat = nullptr;
    QPlainTextEdit* mCurStat = nullptr;
    QListWidget* lbActions = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* pError = nullptr;
    QPlainTextEdit* mErrors = nullptr;
    QLabel* lStatus = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
};

} // namespace selvaro
