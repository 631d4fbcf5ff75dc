#include "ui/uMainWindow.h"
#include "ui/uReplayInfo.h"

#include "params/uLocalize.h"
#include "params/uParams.h"
#include "replay/StormReplayStatistic.h"
#include "ui/uHistory.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <exception>

namespace selvaro {

namespace {
QString T(int Index) { return QString::fromStdString(GetText(static_cast<uint8_t>(Index))); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
} // namespace

void TQtMainThread::RunSync(const std::function<void()>& Fn) {
    if (QThread::currentThread() == qApp->thread()) {
        Fn();
        return;
    }
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            try {
                Fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error) std::rethrow_exception(error);
}

TfMain::TfMain(TMainController& AController, QWidget* Parent) : QMainWindow(Parent), Controller(AController) {
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);

    // Error panel (hidden until an unhandled error or a replay error arrives).
    pError = new QFrame(central);
    pError->setStyleSheet("QFrame { background: #c62828; color: white; }");
    auto* errLayout = new QHBoxLayout(pError);
    mErrors = new QPlainTextEdit(pError);
    mErrors->setReadOnly(true);
    mErrors->setMaximumHeight(90);
    auto* sbHide = new QToolButton(pError);
    sbHide->setText("X");
    connect(sbHide, &QToolButton::clicked, pError, &QWidget::hide);
    errLayout->addWidget(mErrors);
    errLayout->addWidget(sbHide, 0, Qt::AlignTop);
    pError->hide();
    root->addWidget(pError);

    // Top bar.
    auto* top = new QHBoxLayout();
    auto* lBattleTag = new QLabel(T(7), central);
    eBattleTag = new QLineEdit(central);
    eBattleTag->setObjectName("eBattleTag");
    eBattleTag->setPlaceholderText("Name#1234");
    top->addWidget(lBattleTag);
    top->addWidget(eBattleTag, 1);
    root->addLayout(top);
    connect(eBattleTag, &QLineEdit::textChanged, this, [](const QString& text) {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        Settings.Battletag = text.toStdString();
    });

    // Counters.
    auto* statsRow = new QHBoxLayout();
    auto* lCurrentStat = new QLabel(T(14), central);
    cbCurrentStat = new QComboBox(central);
    cbCurrentStat->setObjectName("cbCurrentStat");
    for (int i : {118, 21, 23, 24, 25}) cbCurrentStat->addItem(T(i));
    auto* bResetCurrent = new QPushButton(T(11), central);
    auto* bResetAll = new QPushButton(T(12), central);
    statsRow->addWidget(lCurrentStat);
    statsRow->addWidget(cbCurrentStat, 1);
    statsRow->addWidget(bResetCurrent);
    statsRow->addWidget(bResetAll);
    root->addLayout(statsRow);
    mCurStat = new QPlainTextEdit(central);
    mCurStat->setObjectName("mCurStat");
    mCurStat->setReadOnly(true);
    mCurStat->setMaximumHeight(90);
    root->addWidget(mCurStat);
    connect(cbCurrentStat, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { Controller.SetCurrentModeIndex(i); });
    connect(bResetCurrent, &QPushButton::clicked, this, [this] { Controller.ResetCurrent(); });
    connect(bResetAll, &QPushButton::clicked, this, [this] { Controller.ResetAll(); });

    // Events.
    root->addWidget(new QLabel(T(103), central));
    lbActions = new QListWidget(central);
    lbActions->setObjectName("lbActions");
    root->addWidget(lbActions, 1);
    auto* evRow = new QHBoxLayout();
    auto* bAddAction = new QToolButton(central);
    bAddAction->setObjectName("bAddAction");
    bAddAction->setText("+");
    bAddAction->setPopupMode(QToolButton::InstantPopup);
    auto* pmEvent = new QMenu(bAddAction);
    pmEvent->setObjectName("pmEvent");
    pmEvent->addAction(T(27), this, [this] { AddEvent(true); });
    pmEvent->addAction(T(28), this, [this] { AddEvent(false); });
    bAddAction->setMenu(pmEvent);
    auto* bDelEvent = new QToolButton(central);
    bDelEvent->setObjectName("bDelEvent");
    bDelEvent->setText("-");
    connect(bDelEvent, &QToolButton::clicked, this, [this] { DeleteEvent(); });
    evRow->addWidget(bAddAction);
    evRow->addWidget(bDelEvent);
    auto* bViewHistory = new QPushButton(T(150), central);  // the match history window
    bViewHistory->setObjectName("bViewHistory");
    connect(bViewHistory, &QPushButton::clicked, this, [this] {
        try {
            TfHistoryView(this).exec();
        } catch (const std::exception& e) {
            QMessageBox::warning(this, T(150), QString::fromUtf8(e.what()));
        }
    });
    evRow->addWidget(bViewHistory);
    // The replay viewer: the see-replay command, and a replay dropped on the window.
    auto* bSeeReplay = new QToolButton(central);
    bSeeReplay->setObjectName("bSeeReplay");
    bSeeReplay->setText(T(13));
    connect(bSeeReplay, &QToolButton::clicked, this, [this] { SeeReplayCommand(this); });
    evRow->addWidget(bSeeReplay);
    InstallReplayDropTarget(this);
    evRow->addStretch(1);
    lStatus = new QLabel(central);
    evRow->addWidget(lStatus);
    root->addLayout(evRow);

    // Debug log (counting and action errors).
    Memo1 = new QPlainTextEdit(central);
    Memo1->setReadOnly(true);
    Memo1->setMaximumHeight(70);
    Memo1->hide();
    root->addWidget(Memo1);

    setCentralWidget(central);
    resize(640, 520);

    // Tray icon.
    TrayIcon1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
    auto* pmTrayMenu = new QMenu(this);
    pmTrayMenu->addAction(T(82), this, [this] { RestoreFromTray(); });
    pmTrayMenu->addAction(T(83), this, [this] { close(); });
    TrayIcon1->setContextMenu(pmTrayMenu);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) RestoreFromTray();
    });

    Controller.OnViewStats = [this](const std::vector<std::string>& lines) { ShowCounters(lines); };
    Controller.OnDebugLog = [this](const std::string& s) {
        Memo1->appendPlainText(Q(s));
        Memo1->show();
    };
    Controller.OnReplayError = [this](const std::string& s) { ShowError(Q(s)); };
    Controller.OnReplayProcessed = [this](const TStormReplayStatistic& rs, bool isNew) {
        lStatus->setText(Q(std::string(isNew ? "+ " : "= ") + rs.LocalizedMapName + " (" + GameModeName(rs.GameMode) +
                           ")"));
    };

    SetLocalize();
    Controller.FormCreate();
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        eBattleTag->setText(Q(Settings.Battletag));
        for (size_t i = 0; i < CurrentStatModes.size(); ++i)
            if (CurrentStatModes[i] == Settings.CurrentStat) cbCurrentStat->setCurrentIndex(static_cast<int>(i));
    }
    RebuildEventList();
    if (!Controller.TryUpdateServer()) QMessageBox::warning(this, T(6), T(1));
}

void TfMain::SetLocalize() {
    setWindowTitle(T(6));
    QApplication::setApplicationName(T(6));
}

void TfMain::RebuildEventList() {
    lbActions->clear();
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    for (const auto& ev : Settings.Events) {
        auto* item = new QListWidgetItem(Q(ev->ViewName()), lbActions);
        if (!ev->IsActive) item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    }
}

void TfMain::ShowCounters(const std::vector<std::string>& Lines) {
    QStringList l;
    for (auto& s : Lines) l << Q(s);
    mCurStat->setPlainText(l.join("\n"));
    TrayIcon1->setToolTip(l.join("\r"));
}

void TfMain::ShowError(const QString& Text) {
    mErrors->appendPlainText(Text);
    pError->show();
}

void TfMain::AddEvent(bool Site) {
    std::lock_guard<std::recursive_mutex> g(Settings.Lock);
    auto ev = std::make_unique<TEventObject>(GetText(91) + std::to_string(Settings.Events.Count() + 1));
    if (Site) {
        ev->EventType = etSite;
        ev->Action = std::make_unique<TWebTemplate>(&Settings);
    } else {
        ev->EventType = etAction;
        ev->ActionType = atWriteFile;
        ev->Action = std::make_unique<TTextFileTemplate>();
    }
    Settings.Events.Add(std::move(ev));
    RebuildEventList();
    lbActions->setCurrentRow(lbActions->count() - 1);
}

void TfMain::DeleteEvent() {
    int i = lbActions->currentRow();
    if (i < 0) return;
    if (QMessageBox::question(this, T(92), T(93), QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
    {
        std::lock_guard<std::recursive_mutex> g(Settings.Lock);
        Settings.Events.Delete(i);
    }
    RebuildEventList();
    if (lbActions->count() > 0) lbActions->setCurrentRow(i > 0 ? i - 1 : 0);
}

void TfMain::RestoreFromTray() {
    show();
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    TrayIcon1->hide();
}

void TfMain::changeEvent(QEvent* Event) {
    QMainWindow::changeEvent(Event);
    if (Event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        Settings.MinimizeToTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        TrayIcon1->show();
    }
}

void TfMain::closeEvent(QCloseEvent* Event) {
    // The watcher may be handing a replay over: keep the event loop turning until it stops.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        Controller.StopWatcher();
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 20);
    stopper.join();
    try {
        Controller.Shutdown();
    } catch (const std::exception& e) {
        QMessageBox::critical(this, T(6), Q(e.what()));
    }
    Event->accept();
}

} // namespace selvaro
