/*
 * Builds the main window in code and keeps it in step with the controller and the settings. The
 * constructor creates the widgets, connects the commands, subscribes to the controller and to the
 * event list, and only then fills in the stored values. Changes of the event list come back as
 * redrawn rows, and the current row decides which event the editor beside it works on. Where this
 * code changes the settings or the event list itself, it holds Settings.Lock. The search for
 * missed replays runs on a thread of its own and returns to the window as a queued call. Closing
 * the window cancels and joins that thread before Closed is emitted.
 */
#include "ui/uMainWindow.h"

#include "app/MainThreadCall.h"
#include "gamedata/CASCStorage.h"
#include "services/uDM.h"
#include "ui/uReplayInfo.h"

#include "ui/UiCommon.h"
#include "ui/uAbout.h"
#include "ui/uEventOptions.h"
#include "ui/uHistory.h"
#include "ui/uOptions.h"
#include "params/PlatformPaths.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>

namespace selvaro {

using TEventList = TObservableList<std::unique_ptr<TEventObject>>;

namespace {
// How often a web server that is switched on but could not start is tried again.
constexpr int kServerRetryMs = 5000;
} // namespace

void TQtMainThread::RunSync(const std::function<void()>& Fn) {
    // On the main thread Fn runs directly: a queued call would need the event loop, which this
    // thread would be blocking in Wait.
    if (QThread::currentThread() == qApp->thread()) {
        Fn();
        return;
    }
    // Queued rather than blocking: a watcher told to stop gives up waiting (the main thread
    // may be the one waiting for it to end), and the call is then dropped.
    auto call = std::make_shared<TMainThreadCall>(Fn);
    // The lambda holds its own share of the call object, so the object is still there when the
    // event loop reaches it after the caller has given up waiting.
    QMetaObject::invokeMethod(qApp, [call] { call->Run(); }, Qt::QueuedConnection);
    call->Wait();
}

// Handles waiting events for at most TimeoutMs and returns earlier when none are left. Clicks and
// keys stay queued, so the user cannot start another command in the middle of the caller's work.
void TQtMainThread::ProcessPending(int TimeoutMs) {
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, TimeoutMs);
}

namespace {
// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression. The names also serve style sheets, such as QFrame#pError.
template <class W>
W* Named(W* Widget, const char* Name) {
    Widget->setObjectName(Name);
    return Widget;
}
} // namespace

TfMain::TfMain(TMainController& AController, QWidget* Parent) : QMainWindow(Parent), Controller(AController) {
    setObjectName("fMain");
    auto* central = new QWidget(this);
    auto* root = new QVBoxLayout(central);

    // The red error panel over the top of the window.
    pError = Named(new QFrame(central), "pError");
    // The object name limits the red to the panel itself. A plain QFrame rule would also match
    // frames inside it, and a QPlainTextEdit is a QFrame too.
    pError->setStyleSheet("QFrame#pError { background: #c62828; } QPlainTextEdit { background: #ffebee; }");
    auto* errLayout = new QHBoxLayout(pError);
    mErrors = Named(new QPlainTextEdit(pError), "mErrors");
    mErrors->setReadOnly(true);
    mErrors->setMaximumHeight(110);
    sbHide = Named(new QToolButton(pError), "sbHide");
    sbHide->setText("X");
    sbHide->setAutoRaise(true);
    errLayout->addWidget(mErrors, 1);
    errLayout->addWidget(sbHide, 0, Qt::AlignTop);
    pError->hide();
    root->addWidget(pError);
    connect(sbHide, &QToolButton::clicked, pError, &QWidget::hide);

    // Top bar.
    auto* pMain = new QHBoxLayout();
    lBattleTag = PlainLabel(central);
    eBattleTag = Named(new QLineEdit(central), "eBattleTag");
    eBattleTag->setPlaceholderText("Name#1234");
    eBattleTag->setMinimumWidth(220);
    bOption = Named(new QPushButton(central), "bOption");
    bCheckUpdate = Named(new QPushButton(central), "bCheckUpdate");
    bViewHistory = Named(new QPushButton(central), "bViewHistory");
    bAbout = Named(new QPushButton(central), "bAbout");
    pMain->addWidget(lBattleTag);
    pMain->addWidget(eBattleTag);
    pMain->addStretch(1);
    for (QPushButton* b : {bOption, bCheckUpdate, bViewHistory, bAbout}) pMain->addWidget(b);
    root->addLayout(pMain);

    // Status: what is watched, what is served, what went wrong.
    pStatus = Named(new QFrame(central), "pStatus");
    auto* statusLayout = new QVBoxLayout(pStatus);
    statusLayout->setContentsMargins(2, 0, 2, 0);
    statusLayout->setSpacing(1);
    lWatched = Named(PlainLabel(pStatus), "lWatched");
    lServerState = Named(PlainLabel(pStatus), "lServerState");
    // Rich text because ShowStatus puts a link in here; whatever is inserted there must therefore
    // be HTML-escaped.
    lServerState->setTextFormat(Qt::RichText);
    // Qt opens this link itself. lReplayErrors does without the setting, because its link is only
    // a signal that brings up the list of errors.
    lServerState->setOpenExternalLinks(true);
    lReadOnly = Named(PlainLabel(pStatus), "lReadOnly");
    lReplayErrors = Named(PlainLabel(pStatus), "lReplayErrors");
    lReplayErrors->setTextFormat(Qt::RichText);
    for (QLabel* l : {lWatched, lServerState, lReadOnly, lReplayErrors}) {
        l->setWordWrap(true);
        // Added to the flags already set: mouse selection alone would replace them and the links
        // would no longer react to clicks.
        l->setTextInteractionFlags(l->textInteractionFlags() | Qt::TextSelectableByMouse);
        statusLayout->addWidget(l);
    }
    for (QLabel* l : {lReadOnly, lReplayErrors}) {
        l->setStyleSheet("color: #c62828;");
        l->hide();
    }
    root->addWidget(pStatus);

    // Debug log: counting and action errors (hidden until the first one).
    pDebug = Named(new QFrame(central), "pDebug");
    auto* debugLayout = new QVBoxLayout(pDebug);
    debugLayout->setContentsMargins(0, 0, 0, 0);
    Memo1 = Named(new QPlainTextEdit(pDebug), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMaximumHeight(80);
    debugLayout->addWidget(Memo1);
    pDebug->hide();

    // Main area: counters and events on the left, the event editor on the right.
    sOptions = Named(new QSplitter(Qt::Horizontal, central), "sOptions");
    auto* pDefault = Named(new QWidget(sOptions), "pDefault");
    auto* left = new QVBoxLayout(pDefault);
    left->setContentsMargins(0, 0, 0, 0);
    auto* modeRow = new QHBoxLayout();
    lCurrentStat = PlainLabel(pDefault);
    cbCurrentStat = Named(new QComboBox(pDefault), "cbCurrentStat");
    cbCurrentStat->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bResetCurrent = Named(new QPushButton(pDefault), "bResetCurrent");
    bResetAll = Named(new QPushButton(pDefault), "bResetAll");
    modeRow->addWidget(lCurrentStat);
    modeRow->addWidget(cbCurrentStat, 1);
    modeRow->addWidget(bResetCurrent);
    modeRow->addWidget(bResetAll);
    left->addLayout(modeRow);
    mCurStat = Named(new QPlainTextEdit(pDefault), "mCurStat");
    mCurStat->setReadOnly(true);
    // Room for four lines of text plus 14 pixels; with a line spacing of 16 pixels that makes 78.
    mCurStat->setFixedHeight(mCurStat->fontMetrics().lineSpacing() * 4 + 14);
    left->addWidget(mCurStat);
    bSeeReplay = Named(new QPushButton(pDefault), "bSeeReplay");
    left->addWidget(bSeeReplay, 0, Qt::AlignLeft);
    lActions = PlainLabel(pDefault);
    left->addWidget(lActions);
    lbActions = Named(new QListWidget(pDefault), "lbActions");
    lbActions->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(lbActions, 1);
    auto* evRow = new QHBoxLayout();
    bAddAction = Named(new QToolButton(pDefault), "bAddAction");
    bAddAction->setText("+");
    // A click opens the menu at once; the button has no action of its own.
    bAddAction->setPopupMode(QToolButton::InstantPopup);
    bAddAction->setMinimumWidth(40);
    pmEvent = Named(new QMenu(bAddAction), "pmEvent");
    aAddSite = pmEvent->addAction(QString());
    aAddSite->setObjectName("aAddSite");
    aAddAction = pmEvent->addAction(QString());
    aAddAction->setObjectName("aAddAction");
    bAddAction->setMenu(pmEvent);
    bDelEvent = Named(new QToolButton(pDefault), "bDelEvent");
    bDelEvent->setText("-");
    bDelEvent->setMinimumWidth(40);
    evRow->addWidget(bAddAction);
    evRow->addWidget(bDelEvent);
    evRow->addStretch(1);
    left->addLayout(evRow);

    fEventOptions = new TfEventOptions(sOptions);
    fEventOptions->setMinimumWidth(382);
    fEventOptions->hide();
    // The order of these two calls puts the list on the left and the editor on the right, and the
    // stretch factors below count in the same order.
    sOptions->addWidget(pDefault);
    sOptions->addWidget(fEventOptions);
    sOptions->setStretchFactor(0, 1);
    sOptions->setStretchFactor(1, 1);
    sOptions->setChildrenCollapsible(false);
    root->addWidget(sOptions, 1);
    root->addWidget(pDebug);

    setCentralWidget(central);
    setMinimumWidth(974);
    resize(974, 560);

    fAbout = new TfAbout(this);

    // Tray icon.
    TrayIcon1 = new QSystemTrayIcon(style()->standardIcon(QStyle::SP_ComputerIcon), this);
    // The icon is only created here; changeEvent shows it when the window goes to the tray.
    pmTrayMenu = new QMenu(this);
    miOpen = pmTrayMenu->addAction(QString(), this, [this] { ShowFromTray(); });
    // Leaves through close, so that closeEvent does the same clean-up as for the window's own
    // close button.
    miExit = pmTrayMenu->addAction(QString(), this, [this] { close(); });
    TrayIcon1->setContextMenu(pmTrayMenu);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // The other reasons are ignored; a right click, for instance, should bring up the context
        // menu without opening the window.
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) ShowFromTray();
    });

    // Commands.
    connect(eBattleTag, &QLineEdit::textChanged, this, [](const QString& text) {
        // Runs at each change of the text, so the settings follow the typing. Code that fills the
        // field in itself blocks the signal to keep this from running.
        TSettingsGuard g(Settings.Lock);
        Settings.Battletag = S(text);
    });
    // The position in the box is the position in CurrentStatModes, because SetLocalize adds the
    // names in that order.
    connect(cbCurrentStat, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { Controller.SetCurrentModeIndex(i); });
    connect(bResetCurrent, &QPushButton::clicked, this, [this] { Controller.ResetCurrent(); });
    connect(bResetAll, &QPushButton::clicked, this, [this] { Controller.ResetAll(); });
    connect(bOption, &QPushButton::clicked, this, [this] {
        fOptions->show();
        fOptions->raise();
        fOptions->activateWindow();
    });
    connect(bAbout, &QPushButton::clicked, this, [this] { fAbout->exec(); });
    connect(bSeeReplay, &QPushButton::clicked, this, &TfMain::SeeReplay);
    connect(bViewHistory, &QPushButton::clicked, this, &TfMain::ViewHistory);
    connect(aAddSite, &QAction::triggered, this, [this] { AddEvent(true); });
    connect(aAddAction, &QAction::triggered, this, [this] { AddEvent(false); });
    connect(bDelEvent, &QToolButton::clicked, this, &TfMain::DeleteEvent);
    connect(lbActions, &QListWidget::currentRowChanged, this, &TfMain::SelectionChanged);
    // The editor gets a function instead of a copy, so it can ask for the counters as they are at
    // that moment.
    fEventOptions->SetLiveCounters([this] { return Controller.CurrentStat.Get(); });
    InstallReplayDropTarget(this);  // a replay dropped on the window opens in the viewer

    // What the controller reports.
    FControllerLinks.push_back(
        Controller.OnViewStats.Connect([this](const std::vector<std::string>& lines) { ShowCounters(lines); }));
    FControllerLinks.push_back(Controller.OnDebugLog.Connect([this](const std::string& s) {
        Memo1->appendPlainText(Q(s));
        pDebug->show();
    }));
    FControllerLinks.push_back(Controller.OnReplayError.Connect([this](const std::string& s) {
        fAbout->AddError(Q(s));
        // Number and text are stored first because ShowStatus reads both: the status line shows
        // the count and the latest error, while the About window collects them one by one.
        ++FReplayErrors;
        FLastReplayError = Q(s);
        ShowStatus();
    }));
    connect(lReplayErrors, &QLabel::linkActivated, this, [this] { fAbout->open(); });
    // The battle tag found through the replay folder's account is shown at once.
    FControllerLinks.push_back(Controller.OnBattletagFound.Connect([this](const std::string& tag) {
        const QSignalBlocker b(eBattleTag);
        // A tag that is already in the field wins over the one found.
        if (eBattleTag->text().isEmpty()) eBattleTag->setText(Q(tag));
    }));

    {
        // Both subscriptions are bound to this window, and the destructor uses the same owner to
        // remove them.
        TSettingsGuard g(Settings.Lock);
        Settings.Events.SubscribeOnUpdateList(TEventList::TListUpdate::Bind<&TfMain::EventsChanged>(this));
        Settings.Events.SubscribeOnUpdateItem(TEventList::TItemUpdate::Bind<&TfMain::EventChanged>(this));
    }
    // Must come before the stored mode is selected below: the mode box has no entries until this
    // call.
    SetLocalize();
    // The options dialog starts the web server when it is switched on; when the port
    // cannot be used, the dialog opens at once and says why.
    fOptions = new TfOptions(Controller, this);
    // A newly chosen installation serves the replay viewer from now on.
    fOptions->OnStorageChosen = [](std::unique_ptr<TCASCStorage> storage) { DataModule().SetStorage(std::move(storage)); };
    // A port another program holds for now is tried again every few seconds; the status line
    // says so meanwhile. (A replay folder the game creates later shows there as well.)
    FControllerLinks.push_back(Controller.OnServerStateChanged.Connect([this] {
        fOptions->ShowServerState();
        ShowStatus();
    }));
    auto* serverRetry = new QTimer(this);
    serverRetry->setObjectName("tServerRetry");
    connect(serverRetry, &QTimer::timeout, this, [this] {
        const auto state = Controller.ServerState();
        // A server that is running or switched off is left alone; the status is redrawn at each
        // tick in either case.
        if (state.Wanted && !state.Running) Controller.TryUpdateServer();
        ShowStatus();
    });
    serverRetry->start(kServerRetryMs);
    {
        TSettingsGuard g(Settings.Lock);
        const QSignalBlocker b(eBattleTag);
        eBattleTag->setText(Q(Settings.Battletag));
        // The settings hold the mode itself, the box needs its position: if the stored mode is
        // CurrentStatModes[2], entry 2 is selected. A mode that is not in the list leaves the box
        // as it is.
        for (size_t i = 0; i < CurrentStatModes.size(); ++i)
            if (CurrentStatModes[i] == Settings.CurrentStat) cbCurrentStat->setCurrentIndex(static_cast<int>(i));
    }
    Controller.UpdateViewStats();
    RebuildEventList();
    // Rebuilding the list raises no selection signal, so the editor is brought in line by hand.
    SelectionChanged();
    // Settings files that did not load whole: the user learns what was kept where.
    QStringList problems;
    for (const auto& p : Settings.LoadProblems) {
        QString text = T(p.KeptAs.empty() ? txSettingsFileDamagedNoCopy : txSettingsFileDamaged);
        qsizetype at = 0;
        for (const std::string& value : {p.File, p.KeptAs}) {
            // Fills the %s markers in order, first the file, then the kept copy. The search goes
            // on behind the inserted value, so a %s inside a path is not replaced. With "%s -> %s"
            // and "a.xml", the first value goes in at 0, at becomes 5, and the next marker is
            // found at 9. A text with a single marker ends the loop early.
            at = text.indexOf("%s", at);
            if (at < 0) break;
            text.replace(at, 2, Q(value));
            at += Q(value).size();
        }
        problems << text;
    }
    if (!problems.isEmpty()) {
        mErrors->setPlainText(problems.join('\n'));
        pError->show();
    }
    ShowStatus();
}

TfMain::~TfMain() {
    // Repeats the end of Shutdown for a window destroyed without being closed: the search uses
    // this object, and destroying a std::thread that is still joinable ends the program. After
    // Shutdown the thread is no longer joinable and nothing is left to wait for.
    FCancelCatchUp = true;
    if (FCatchUpSearch.joinable()) FCatchUpSearch.join();
    TSettingsGuard g(Settings.Lock);
    // The subscriptions point to methods of this window, so they must be gone before it is.
    Settings.Events.UnsubscribeListByOwner(this);
    Settings.Events.UnsubscribeItemByOwner(this);
    FControllerLinks.clear();
}

void TfMain::SetLocalize() {
    setWindowTitle(T(6));
    QApplication::setApplicationName(T(6));
    lBattleTag->setText(T(7));
    bOption->setText(T(8));
    miOpen->setText(T(82));
    miExit->setText(T(83));
    bCheckUpdate->setText(T(9));
    bAbout->setText(T(10));
    bViewHistory->setText(T(txMatchHistory));
    {
        // Clearing and refilling moves the current index; unblocked, each step would reach the
        // controller as a mode chosen by the user.
        const QSignalBlocker b(cbCurrentStat);
        // Kept because clear() drops the selection. On the first call it is -1, which leaves the
        // box without a selection until the constructor sets one.
        const int current = cbCurrentStat->currentIndex();
        cbCurrentStat->clear();
        for (TGameMode mode : CurrentStatModes) cbCurrentStat->addItem(T(GameModeText(mode)));
        cbCurrentStat->setCurrentIndex(current);
        cbCurrentStat->setMinimumWidth(cbCurrentStat->sizeHint().width());
    }
    bResetCurrent->setText(T(11));
    lCurrentStat->setText(T(14));
    bSeeReplay->setText(T(13));
    bResetAll->setText(T(12));
    aAddSite->setText(T(27));
    aAddAction->setText(T(28));
    lActions->setText(T(103));
    fEventOptions->SetLocalize();
}

// --- Event list ------------------------------------------------------------------------

void TfMain::RebuildEventList() {
    // Keeps SelectionChanged from running for half-built lists. The selection is lost in clear(),
    // so callers call SelectionChanged themselves afterwards.
    const QSignalBlocker b(lbActions);
    lbActions->setUpdatesEnabled(false);
    lbActions->clear();
    {
        TSettingsGuard g(Settings.Lock);
        for (int i = 0; i < Settings.Events.Count(); ++i) {
            // The row is added empty because RefreshItem writes only into a row that exists.
            lbActions->addItem(QString());
            RefreshItem(i);
        }
    }
    lbActions->setUpdatesEnabled(true);
}

// Copies name and state of one event into its row. List and settings can differ in length for a
// moment, since DeleteEvent removes the event first and the row afterwards; an index missing on
// either side is therefore ignored.
void TfMain::RefreshItem(int Index) {
    QListWidgetItem* item = lbActions->item(Index);
    if (!item || Index >= Settings.Events.Count()) return;
    const TEventObject* ev = Settings.Events.Item(Index);
    item->setText(Q(ev->ViewName()));
    // Inactive events are grey (the selection keeps its own colours).
    item->setForeground(ev->IsActive ? palette().brush(QPalette::Active, QPalette::WindowText)
                                     : palette().brush(QPalette::Disabled, QPalette::WindowText));
}

void TfMain::EventsChanged(TEventList&) {
    RebuildEventList();
    SelectionChanged();
}

// A change within one event redraws just its row, so the selection and the editor stay as they
// are.
void TfMain::EventChanged(TEventList&, std::unique_ptr<TEventObject>&, int Index) { RefreshItem(Index); }

// Points the editor at the event of the current row. Without a current row (-1) the target is null
// and the editor is hidden. Called directly wherever the list's signals are blocked.
void TfMain::SelectionChanged() {
    const int i = lbActions->currentRow();
    TEventObject* ev = i >= 0 && i < Settings.Events.Count() ? Settings.Events.Item(i) : nullptr;
    fEventOptions->SetTarget(ev);
    fEventOptions->setVisible(ev != nullptr);
}

void TfMain::AddEvent(bool Site) {
    {
        // Held from choosing the address until the event is in the list, so both happen under one
        // lock.
        TSettingsGuard g(Settings.Lock);
        // The number comes from the count, not from the names in use: with three events the new
        // one gets 4.
        auto ev = std::make_unique<TEventObject>(GetText(91) + std::to_string(Settings.Events.Count() + 1));
        if (Site) {
            ev->EventType = etSite;
            auto page = std::make_unique<TWebTemplate>(&Settings);
            // Only the first page of an address is served: a new one gets an address of its own.
            page->SiteName = FreeSiteName();
            ev->Action = std::move(page);
        } else {
            ev->EventType = etAction;
            ev->ActionType = atWriteFile;
            ev->Action = std::make_unique<TTextFileTemplate>();
        }
        // The list owns the event from here on; ev is empty afterwards.
        Settings.Events.Add(std::move(ev));
    }
    // Adding and selecting the row stay silent, so the editor is set once, by the call at the end,
    // when the row is complete.
    const QSignalBlocker b(lbActions);
    lbActions->addItem(QString());
    // Rows and events share their index, so the last row belongs to the event just added.
    RefreshItem(lbActions->count() - 1);
    lbActions->setCurrentRow(lbActions->count() - 1);
    SelectionChanged();
}

void TfMain::DeleteEvent() {
    const int i = lbActions->currentRow();
    if (i < 0 || i >= Settings.Events.Count()) return;
    // No is the default button, so pressing Enter by mistake keeps the event.
    if (QMessageBox::question(this, T(92), T(93), QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    // The editor is given a plain pointer to an event the list owns, so it has to let go before
    // the event is deleted.
    fEventOptions->SetTarget(nullptr);
    {
        TSettingsGuard g(Settings.Lock);
        Settings.Events.Delete(i);
    }
    {
        const QSignalBlocker b(lbActions);
        // takeItem only removes the row and leaves its ownership to the caller, hence the delete.
        delete lbActions->takeItem(i);
        // The row above becomes current: after deleting row 2 it is row 1, after deleting row 0
        // the new row 0. An empty list has no current row, and SelectionChanged then hides the
        // editor.
        if (lbActions->count() > 0) lbActions->setCurrentRow(i > 0 ? i - 1 : 0);
    }
    SelectionChanged();
}

// --- Counters, errors, commands ----------------------------------------------------------

void TfMain::ShowCounters(const std::vector<std::string>& Lines) {
    QStringList l;
    for (const auto& s : Lines) l << Q(s);
    mCurStat->setPlainText(l.join('\n'));
    TrayIcon1->setToolTip(l.join('\n'));
}

// Gives back what the window shows at the moment, without asking the controller.
QString TfMain::CounterText() const { return mCurStat->toPlainText(); }

void TfMain::ShowUnhandledError(const QString& ClassName, const QString& Message, const QString& StackTrace) {
    // Replaces what the panel showed before. It is set as plain text, so markup in a message
    // appears literally.
    mErrors->setPlainText(ClassName + "\n" + Message + "\n" + StackTrace.trimmed());
    pError->show();
}


void TfMain::ShowStatus() {
    QStringList folders;
    for (const auto& w : Controller.WatchedFolders()) {
        // Taking an error code keeps is_directory from throwing; a folder that cannot be examined
        // counts as missing.
        std::error_code ec;
        QString f = QDir::toNativeSeparators(Q(w.AccountsPath));
        if (!std::filesystem::is_directory(PathOf(w.AccountsPath), ec)) f += " (" + T(txFolderMissing) + ")";
        folders << f;
    }
    lWatched->setText(T(txWatchedFolders).arg(folders.join("; ")));

    const auto server = Controller.ServerState();
    if (server.Running) {
        const QString address = Q(server.Address).toHtmlEscaped();
        // The translated text and the address are escaped before the link is put together.
        // Escaping the finished string would turn the link tags into visible text.
        lServerState->setText(T(txServerRunning).toHtmlEscaped().arg("<a href=\"" + address + "\">" + address + "</a>"));
        // Takes away the red left over from an earlier problem.
        lServerState->setStyleSheet(QString());
    } else if (server.Wanted) {
        // No markup of its own here, so the whole text is escaped at the end. The problem goes in
        // last, so that a %1 inside it is not taken for a place marker.
        lServerState->setText(T(txServerProblem)
                                  .arg(server.Port)
                                  .arg(server.Problem.empty() ? QString("?") : Q(server.Problem))
                                  .toHtmlEscaped());
        lServerState->setStyleSheet("color: #c62828;");
    } else {
        lServerState->setText(T(txServerOff).toHtmlEscaped());
        lServerState->setStyleSheet(QString());
    }

    lReadOnly->setVisible(Settings.ReadOnly);
    if (Settings.ReadOnly) lReadOnly->setText(T(txSettingsReadOnly).arg(QDir::toNativeSeparators(Q(SettingsPath))));

    lReplayErrors->setVisible(FReplayErrors > 0);
    if (FReplayErrors > 0)
        lReplayErrors->setText(T(txReplayErrors).arg(FReplayErrors).arg(FLastReplayError).toHtmlEscaped() +
                               " <a href=\"#errors\">" + T(txDetails).toHtmlEscaped() + "</a>");
}

void TfMain::StartCatchUpSearch() {
    // A thread stays joinable after its function has ended, until it is joined. A second call
    // therefore does nothing, whether the first search is running or finished.
    if (FCatchUpSearch.joinable()) return;
    FCatchUpSearch = std::thread([this] {
        std::vector<std::string> files;
        try {
            // The search gets the address of the flag, so that Shutdown can stop it while it is
            // under way.
            files = Controller.FindMissedReplays(&FCancelCatchUp);
        } catch (const std::exception&) {
            // Must not get out of the lambda: an exception leaving a thread's function ends the
            // whole program.
            return;  // nothing offered: the next start looks again
        }
        if (files.empty() || FCancelCatchUp) return;
        // Widgets may be used on the main thread only, so the question is queued there with its
        // own copy of the file list.
        QMetaObject::invokeMethod(this, [this, files] { OfferMissedReplays(files); }, Qt::QueuedConnection);
    });
}

void TfMain::OfferMissedReplays(const std::vector<std::string>& Files) {
    // The queued call can still arrive after Shutdown has joined the search; then nothing is asked
    // any more.
    if (Files.empty() || FShutDown) return;
    // Asked without blocking: the window (and quitting it) goes on working meanwhile. Only
    // "don't count them" gives them up; "later", closing the question or quitting with it open
    // leaves them for the next start to offer again.
    auto* box = new QMessageBox(QMessageBox::Question, T(6), T(txMissedReplays).arg(Files.size()),
                                QMessageBox::Yes, this);
    box->setObjectName("mbMissedReplays");
    // open() returns at once and nothing here keeps the box, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* later = box->addButton(T(txMissedLater), QMessageBox::RejectRole);
    later->setObjectName("bMissedLater");
    QPushButton* decline = box->addButton(T(txMissedDecline), QMessageBox::DestructiveRole);
    decline->setObjectName("bMissedDecline");
    // With several buttons the Esc key needs a clear meaning: it counts as "later" and gives up
    // nothing.
    box->setEscapeButton(later);
    // Files is copied into the handler, because the answer comes long after this method and its
    // argument are gone.
    connect(box, &QMessageBox::finished, this, [this, box, decline, Files](int) {
        if (FShutDown) return;
        if (box->clickedButton() == box->button(QMessageBox::Yes)) Controller.CatchUp(Files);
        else if (box->clickedButton() == decline) Controller.DeclineMissed(Files);
    });
    box->open();
}

void TfMain::SeeReplay() { SeeReplayCommand(this); }

void TfMain::ViewHistory() {
    try {
        // A new dialog for each call, gone when exec returns. Its constructor opens two databases
        // and SQLite errors arrive as exceptions, so a failure ends in a message instead of
        // leaving the event handler.
        TfHistoryView(this).exec();
    } catch (const std::exception& e) {
        PlainMessage(this, QMessageBox::Warning, T(txMatchHistory), QString::fromUtf8(e.what()));
    }
}

// --- Tray and window --------------------------------------------------------------------

void TfMain::ShowFromTray() {
    show();
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    TrayIcon1->hide();
}

void TfMain::changeEvent(QEvent* Event) {
    QMainWindow::changeEvent(Event);
    // Without a tray to come back from, the window stays on the task bar.
    if (Event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        Settings.MinimizeToTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        // The icon appears before the window is hidden, so there is always a way back.
        TrayIcon1->show();
        // Queued, so that the window is hidden only after this state change has been dealt with.
        QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
    }
}

void TfMain::SaveAll() {
    {
        TSettingsGuard g(Settings.Lock);
        // Read from the field once more: a tag filled in by OnBattletagFound did not pass through
        // the handler that copies typed text into the settings.
        Settings.Battletag = S(eBattleTag->text());
    }
    Controller.SaveSettings();
    try {
        Settings.SaveSettings();
    } catch (const std::exception& e) {
        // Not a modal box: the session may be ending.
        TLogFile::Instance().WriteLine(e.what());
        Memo1->appendPlainText(Q(e.what()));
        pDebug->show();
    }
}

void TfMain::Shutdown() {
    // Makes a second call harmless, for instance when the window gets another close event.
    if (FShutDown) return;
    // Set before the waiting below; the question about missed replays checks it and does nothing
    // from now on.
    FShutDown = true;
    {
        TSettingsGuard g(Settings.Lock);
        Settings.Battletag = S(eBattleTag->text());
    }
    // A search cut short leaves the mark where it was (see StopWatcher).
    FCancelCatchUp = true;
    // Waits for the search to end, because its thread uses this window and the controller. With
    // the flag already set, a result it still has is not offered.
    if (FCatchUpSearch.joinable()) FCatchUpSearch.join();
    TrayIcon1->hide();
}

void TfMain::closeEvent(QCloseEvent* Event) {
    // Comes first, so that the battle tag is stored and the search has ended before those
    // listening to Closed begin their own work.
    Shutdown();
    Event->accept();
    fOptions->close();
    emit Closed();
}

} // namespace selvaro
