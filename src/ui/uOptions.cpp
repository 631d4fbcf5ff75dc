/*
 * Builds the options dialog and keeps its controls and Settings in step. There is no confirming
 * step: a change made by the user is written to Settings by the handler of that control, and the
 * controller is then told where the web server or the game data depend on it. ApplySettings goes
 * the other way, from Settings to the controls, with FApplying raised so that the handlers write
 * nothing back. A game folder chosen by dialog or from the found list must first open as a game
 * storage; only then does the folder field change, and that field's textChanged signal stores it.
 */
#include "ui/uOptions.h"

#include "app/uMain.h"
#include "gamedata/CASCStorage.h"
#include "params/PlatformPaths.h"
#include "params/uParams.h"
#include "ui/UiCommon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace selvaro {

// The widgets come first, then the connections, then the contents. SetFoundInstallations runs
// before ApplySettings, so that the stored folder can be matched against a filled list. The call
// it makes to ShowUsedInstallation still sees an empty folder field; ApplySettings repeats it with
// the real one.
TfOptions::TfOptions(TMainController& AController, QWidget* Parent) : QDialog(Parent), Controller(AController) {
    setObjectName("fOptions");
    auto* layout = new QVBoxLayout(this);

    auto* server = new QHBoxLayout();
    cbUseWebServer = new QCheckBox(this);
    cbUseWebServer->setObjectName("cbUseWebServer");
    lServerSocket = PlainLabel(this);
    eServerSocket = new QLineEdit(this);
    eServerSocket->setObjectName("eServerSocket");
    eServerSocket->setMaxLength(5);
    eServerSocket->setFixedWidth(70);
    // Key presses for the port field pass through eventFilter before the field handles them.
    eServerSocket->installEventFilter(this);
    server->addWidget(cbUseWebServer);
    server->addStretch(1);
    server->addWidget(lServerSocket);
    server->addWidget(eServerSocket);
    layout->addLayout(server);
    lServerError = PlainLabel(this);
    lServerError->setObjectName("lServerError");
    lServerError->setStyleSheet("color: #c62828;");
    lServerError->setWordWrap(true);
    // ServerProblem reads this hidden flag, so the label has to start hidden to mean "no problem".
    lServerError->hide();
    layout->addWidget(lServerError);

    cbAutoUpdate = new QCheckBox(this);
    cbAutoUpdate->setObjectName("cbAutoUpdate");
    cbMinimizeToTray = new QCheckBox(this);
    cbMinimizeToTray->setObjectName("cbMinimizeToTray");
    layout->addWidget(cbAutoUpdate);
    layout->addWidget(cbMinimizeToTray);

    // The interface language: the system's, or one of the two; it takes effect at the next
    // start (the windows take their texts when they are made).
    auto* uiLang = new QHBoxLayout();
    lUiLanguage = PlainLabel(this);
    cbUiLanguage = new QComboBox(this);
    cbUiLanguage->setObjectName("cbUiLanguage");
    // Entry 0 stands for the system's language. SetLocalize gives it its text, and ApplySettings
    // falls back to it when the stored value names no known language.
    cbUiLanguage->addItem(QString(), QString());
    cbUiLanguage->addItem(QString::fromUtf8("Русский"), Q(UiLanguageCode(TUiLanguage::Russian)));
    cbUiLanguage->addItem("English", Q(UiLanguageCode(TUiLanguage::English)));
    uiLang->addWidget(lUiLanguage);
    uiLang->addWidget(cbUiLanguage, 1);
    layout->addLayout(uiLang);
    lUiLanguageRestart = PlainLabel(this);
    lUiLanguageRestart->setObjectName("lUiLanguageRestart");
    lUiLanguageRestart->setWordWrap(true);
    lUiLanguageRestart->hide();
    layout->addWidget(lUiLanguageRestart);

    auto* lang = new QHBoxLayout();
    lInGameRes = PlainLabel(this);
    cbInGameRes = new QComboBox(this);
    cbInGameRes->setObjectName("cbInGameRes");
    // First the automatic choice (the game client's language, else the interface's), then
    // the game's languages.
    cbInGameRes->addItem(QString(), QString());
    // LocalizationNames and Localizations are read with the same index, so they must keep the same
    // order. Language i lands at list index i + 1, behind the automatic entry.
    for (size_t i = 0; i < Localizations.size(); ++i)
        cbInGameRes->addItem(QString::fromUtf8(LocalizationNames[i]), QString::fromLatin1(Localizations[i]));
    lang->addWidget(lInGameRes);
    lang->addWidget(cbInGameRes, 1);
    layout->addLayout(lang);

    auto* cache = new QHBoxLayout();
    lCacheServer = PlainLabel(this);
    eCacheServer = new QLineEdit(this);
    eCacheServer->setObjectName("eCacheServer");
    eCacheServer->setPlaceholderText("https://");
    cache->addWidget(lCacheServer);
    cache->addWidget(eCacheServer, 1);
    layout->addLayout(cache);

    FFolders = new QGridLayout();
    // Each Row takes two grid rows: the label at Row * 2 across three columns, the field and its
    // button at Row * 2 + 1. Row 2, for example, fills grid rows 4 and 5. The pointers are taken
    // by reference because the lambda fills in the dialog's members.
    auto folderRow = [this](int Row, QLabel*& Label, QLineEdit*& Edit, QToolButton*& Select, const char* EditName,
                            const char* ButtonName) {
        Label = PlainLabel(this);
        Edit = new QLineEdit(this);
        Edit->setObjectName(EditName);
        // The user cannot type here, but setText and clear still emit textChanged, and the
        // handlers that store the folders rely on that.
        Edit->setReadOnly(true);
        Select = new QToolButton(this);
        Select->setObjectName(ButtonName);
        Select->setText("...");
        FFolders->addWidget(Label, Row * 2, 0, 1, 3);
        FFolders->addWidget(Edit, Row * 2 + 1, 0);
        FFolders->addWidget(Select, Row * 2 + 1, 1);
    };
    folderRow(0, lHotSReleaseData, eHotSReleaseData, bSelectRelease, "eHotSReleaseData", "bSelectRelease");
    bResetReleaseData = new QToolButton(this);
    bResetReleaseData->setObjectName("bResetReleaseData");
    bResetReleaseData->setText("X");
    // The button disappears as soon as its click has cleared the field, so it does not take the
    // keyboard focus.
    bResetReleaseData->setFocusPolicy(Qt::NoFocus);
    FFolders->addWidget(bResetReleaseData, 1, 2);
    // The installations found (also inside Wine prefixes): choosing one opens it like "...".
    lFoundInstallations = PlainLabel(this);
    cbFoundInstallations = new QComboBox(this);
    cbFoundInstallations->setObjectName("cbFoundInstallations");
    // Long folder paths would otherwise widen the whole dialog; the list asks for room for 30
    // characters instead.
    cbFoundInstallations->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFoundInstallations->setMinimumContentsLength(30);
    // Grid rows 2 and 3 are those folderRow would use for Row 1, which is why the next folders
    // continue with 2 and 3.
    FFolders->addWidget(lFoundInstallations, 2, 0, 1, 3);
    FFolders->addWidget(cbFoundInstallations, 3, 0, 1, 3);
    folderRow(2, lHotSPTRData, eHotSPTRData, bSelectPTR, "eHotSPTRData", "bSelectPTR");
    folderRow(3, lHotSChampData, eHotSChampData, bSelectChamp, "eHotSChampData", "bSelectChamp");
    // These two rows are shown but cannot be operated; ApplySettings still fills them with the
    // stored folders.
    for (QWidget* w : std::initializer_list<QWidget*>{lHotSPTRData, eHotSPTRData, bSelectPTR, lHotSChampData,
                                                      eHotSChampData, bSelectChamp})
        w->setEnabled(false);
    FFolders->setColumnStretch(0, 1);
    layout->addLayout(FFolders);

    auto* bottom = new QHBoxLayout();
    bOpenLog = new QPushButton(this);
    bOpenLog->setObjectName("bOpenLog");
    bottom->addWidget(bOpenLog);
    bottom->addStretch(1);
    bClose = new QPushButton(this);
    bClose->setObjectName("bClose");
    bClose->setDefault(true);
    bottom->addWidget(bClose);
    layout->addStretch(1);
    layout->addLayout(bottom);

    // setChecked in ApplySettings emits toggled too. The early return skips the enabling of the
    // port field as well, so ApplySettings does that itself.
    connect(cbUseWebServer, &QCheckBox::toggled, this, [this](bool on) {
        if (FApplying) return;
        Settings.UseWebServer = on;
        eServerSocket->setEnabled(on);
        TryUpdateServer();
    });
    connect(cbAutoUpdate, &QCheckBox::toggled, this, [this](bool on) {
        if (!FApplying) Settings.Autoupdates = on;
    });
    connect(cbMinimizeToTray, &QCheckBox::toggled, this, [this](bool on) {
        if (!FApplying) Settings.MinimizeToTray = on;
    });
    connect(eServerSocket, &QLineEdit::textChanged, this, &TfOptions::PortChanged);
    connect(cbInGameRes, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        // A combo box reports -1 when no entry is current, and there is no language to store then.
        if (FApplying || i < 0) return;
        {
            // The inner block releases this lock before the controller is told, so the lock covers
            // only the write.
            std::lock_guard<std::recursive_mutex> g(Settings.Lock);
            Settings.SetInGameLocalization(S(cbInGameRes->itemData(i).toString()));
        }
        Controller.GameDataSettingsChanged();
    });
    connect(cbUiLanguage, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (FApplying || i < 0) return;
        Settings.UiLanguage = S(cbUiLanguage->itemData(i).toString());
        lUiLanguageRestart->setVisible(ResolveUiLanguage(Settings.UiLanguage) != UiLanguage());
    });
    // Each edit stores the text typed so far. Spaces around it are dropped from the setting but
    // stay in the field.
    connect(eCacheServer, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (FApplying) return;
        {
            std::lock_guard<std::recursive_mutex> g(Settings.Lock);
            Settings.CacheServer = S(t.trimmed());
        }
        Controller.GameDataSettingsChanged();
    });
    connect(bClose, &QPushButton::clicked, this, &QDialog::close);
    connect(eHotSReleaseData, &QLineEdit::textChanged, this, &TfOptions::ReleaseFolderChanged);
    connect(eHotSPTRData, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!FApplying) Settings.PTRDir = S(t);
    });
    connect(eHotSChampData, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (!FApplying) Settings.ChampDir = S(t);
    });
    // Clearing the field emits textChanged, so ReleaseFolderChanged stores the empty folder and
    // hides this button.
    connect(bResetReleaseData, &QToolButton::clicked, this, [this] { eHotSReleaseData->clear(); });
    connect(bSelectRelease, &QToolButton::clicked, this, &TfOptions::SelectRelease);
    // activated comes only from a choice by the user, so setCurrentIndex in ShowUsedInstallation
    // does not open a storage.
    connect(cbFoundInstallations, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        const QString folder = cbFoundInstallations->itemData(i).toString();
        if (!folder.isEmpty()) ChooseReleaseFolder(folder);
        // After a refused folder the list would still show the refused entry; this puts it back on
        // the one in use.
        ShowUsedInstallation();
    });
    connect(bOpenLog, &QPushButton::clicked, this, &TfOptions::OpenLog);

    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& path : GameLocations.Installations) {
        // A path without a matching place keeps an empty source and is listed without brackets.
        // With several matches the last one gives the source.
        std::string source;
        for (const TGameLocation& place : GameLocations.Found.Of(glInstallation))
            if (place.Path == path) source = place.Source;
        found.emplace_back(path, source);
    }
    SetFoundInstallations(found);
    SetLocalize();
    ApplySettings();
    // The height is asked for only after the texts are set, since they decide how much room the
    // layout needs.
    resize(560, sizeHint().height());
}

void TfOptions::SetLocalize() {
    setWindowTitle(T(90));
    cbUseWebServer->setText(T(16));
    lServerSocket->setText(T(17));
    cbAutoUpdate->setText(T(18));
    cbMinimizeToTray->setText(T(19));
    lUiLanguage->setText(T(txInterfaceLanguage));
    // "As in the system" names the language that means now.
    cbUiLanguage->setItemText(0, T(txAsInTheSystem) + " (" + cbUiLanguage->itemText(
                                     cbUiLanguage->findData(Q(UiLanguageCode(SystemUiLanguage())))) + ")");
    lUiLanguageRestart->setText(T(txLanguageAfterRestart));
    lCacheServer->setText(T(txCacheServer));
    lCacheServer->setToolTip(T(txCacheServerHint));
    eCacheServer->setToolTip(T(txCacheServerHint));
    bClose->setText(T(87));
    lInGameRes->setText(T(109));
    lInGameRes->setToolTip(T(110));
    cbInGameRes->setToolTip(T(110));
    lHotSReleaseData->setText(T(111));
    lFoundInstallations->setText(T(173));
    lHotSPTRData->setText(T(112));
    lHotSChampData->setText(T(113));
    bOpenLog->setText(T(117));
}

// Loads every control from Settings. The handlers still run while FApplying is set, but store
// nothing; ReleaseFolderChanged goes on to update the view.
void TfOptions::ApplySettings() {
    FApplying = true;
    cbUseWebServer->setChecked(Settings.UseWebServer);
    cbAutoUpdate->setChecked(Settings.Autoupdates);
    cbMinimizeToTray->setChecked(Settings.MinimizeToTray);
    {
        const auto chosen = ParseUiLanguage(Settings.UiLanguage);
        cbUiLanguage->setCurrentIndex(chosen ? cbUiLanguage->findData(Q(UiLanguageCode(*chosen))) : 0);
        lUiLanguageRestart->setVisible(ResolveUiLanguage(Settings.UiLanguage) != UiLanguage());
    }
    eCacheServer->setText(Q(Settings.CacheServer));
    eHotSReleaseData->setText(Q(Settings.ReleaseDir));
    eHotSPTRData->setText(Q(Settings.PTRDir));
    eHotSChampData->setText(Q(Settings.ChampDir));
    {
        // The automatic entry names the language it means now.
        const int automatic = cbInGameRes->findData(Q(TSettings::AutomaticGameTextLanguage()));
        // Only an index above 0 is a language: -1 means the code is not listed, and 0 is this
        // entry itself, whose old text would be nested into the new one.
        cbInGameRes->setItemText(0, T(txAutomatic) + " (" + (automatic > 0 ? cbInGameRes->itemText(automatic) : QString()) + ")");
        const int chosen = cbInGameRes->findData(Q(Settings.InGameLocalization()));
        // A stored code that is not in the list shows as automatic, while the setting itself stays
        // unchanged.
        cbInGameRes->setCurrentIndex(Settings.InGameLocalization().empty() || chosen < 0 ? 0 : chosen);
    }
    eServerSocket->setEnabled(Settings.UseWebServer);
    {
        // The blocker silences textChanged for this write; FApplying alone would also make
        // PortChanged return.
        const QSignalBlocker b(eServerSocket);
        eServerSocket->setText(QString::number(Settings.ServerPort));
    }
    // A server that is not running yet starts on the stored port.
    if (!Controller.WebServer().Active()) Controller.WebServer().SetDefaultPort(Settings.ServerPort);
    // Set here as well as in ReleaseFolderChanged, because setText emits no signal when the text
    // stays the same, as with an empty folder on the first load.
    bResetReleaseData->setVisible(!Settings.ReleaseDir.empty());
    ShowUsedInstallation();
    FApplying = false;
    TryUpdateServer();
}

// The state is read after the controller has acted, so the message describes this attempt and not
// the one before.
void TfOptions::TryUpdateServer() {
    Controller.TryUpdateServer();
    ShowServerState();
}

void TfOptions::ShowServerState() {
    // A port that cannot be used now (another program holds it) is tried again every few
    // seconds; the option stays as the user set it, and the window says why.
    const auto state = Controller.ServerState();
    // A server that is switched off is no problem, and neither is one that runs.
    if (!state.Wanted || state.Running) {
        lServerError->hide();
        return;
    }
    // With port 5678 the text ends in "(5678)", followed by a colon and the cause when one is
    // known.
    lServerError->setText(T(1) + " (" + QString::number(state.Port) + ")" +
                          (state.Problem.empty() ? QString() : ": " + Q(state.Problem)));
    lServerError->show();
}

// isHidden looks at the label's own flag. isVisible would also be false whenever the dialog is
// closed, and a problem would go unnoticed.
bool TfOptions::ServerProblem() const { return !lServerError->isHidden(); }

// Returning true swallows the key, so the field never sees it; other events go on to QDialog.
bool TfOptions::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == eServerSocket && Event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(Event);
        // Arrow keys carry no text and therefore pass. isDigit also accepts the digits of other
        // scripts, which the comparison with '9' keeps out.
        const QString t = key->text();
        // Digits and Backspace only (moving the caret stays possible).
        if (!t.isEmpty() && key->key() != Qt::Key_Backspace && !(t.size() == 1 && t[0].isDigit() && t[0] <= '9'))
            return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

// Runs on each edit, so typing 8080 over a selected number hands 8, 80, 808 and 8080 to the
// controller in turn.
void TfOptions::PortChanged(const QString& Text) {
    if (FApplying) return;
    if (Text.isEmpty()) {
        // An emptied field becomes "1", selected so that the next digit replaces it. Without the
        // blocker, setText would call this method again from within itself.
        const QSignalBlocker b(eServerSocket);
        eServerSocket->setText("1");
        eServerSocket->selectAll();
    }
    bool ok = false;
    // Read from the field and not from Text, which is still empty after the replacement by "1".
    // What does not parse as a number counts as 5678.
    const uint number = eServerSocket->text().toUInt(&ok);
    const uint16_t port = static_cast<uint16_t>(ok ? number : 5678);
    Controller.ChangeServerPort(port);
    TryUpdateServer();
}

// The storing part is skipped while ApplySettings loads; the button and the list are brought up to
// date either way.
void TfOptions::ReleaseFolderChanged(const QString& Text) {
    if (!FApplying) {
        {
            std::lock_guard<std::recursive_mutex> g(Settings.Lock);
            Settings.ReleaseDir = S(Text);
        }
        Controller.GameDataSettingsChanged();
    }
    bResetReleaseData->setVisible(!Text.isEmpty());
    ShowUsedInstallation();
}

void TfOptions::SetFoundInstallations(const std::vector<std::pair<std::string, std::string>>& Found) {
    cbFoundInstallations->clear();
    for (const auto& [path, source] : Found) {
        const QString folder = QDir::toNativeSeparators(Q(path));
        // The entry shows the folder with native separators, but its data keeps the path as it was
        // given, and that is what gets opened and compared.
        cbFoundInstallations->addItem(source.empty() ? folder : folder + "  (" + Q(source) + ")", Q(path));
        cbFoundInstallations->setItemData(cbFoundInstallations->count() - 1, PlainToolTip(folder), Qt::ToolTipRole);
    }
    lFoundInstallations->setVisible(!Found.empty());
    cbFoundInstallations->setVisible(!Found.empty());
    // Adding the first item to an empty list makes it current, so the selection has to be set
    // again, possibly to none.
    ShowUsedInstallation();
}

// Without a chosen folder the first installation found is used: the empty folder field says
// so, and the list shows which entry is in use (none when the chosen folder is elsewhere).
void TfOptions::ShowUsedInstallation() {
    const QString chosen = eHotSReleaseData->text();
    const QString used = chosen.isEmpty() && cbFoundInstallations->count() > 0
                             ? cbFoundInstallations->itemData(0).toString()
                             : chosen;
    const QString hint = chosen.isEmpty() && !used.isEmpty() ? T(174) + ": " + QDir::toNativeSeparators(used) : QString();
    eHotSReleaseData->setPlaceholderText(hint);
    eHotSReleaseData->setToolTip(PlainToolTip(chosen.isEmpty() ? hint : QDir::toNativeSeparators(chosen)));
    int current = -1;
    // The field holds native separators and the list data may not, so both sides are normalised
    // first. On Windows, C:\Games\A and C:/Games/A/ then count as the same folder.
    for (int i = 0; i < cbFoundInstallations->count(); ++i)
        if (QDir::cleanPath(cbFoundInstallations->itemData(i).toString()) == QDir::cleanPath(QDir::fromNativeSeparators(used)))
            current = i;
    cbFoundInstallations->setCurrentIndex(current);
}

// Opens the folder as a game storage before accepting it. On failure the field and the stored
// folder stay as they were, the user is told why, and the result is false.
bool TfOptions::ChooseReleaseFolder(const QString& Folder) {
    QString problem;
    try {
        auto storage = std::make_unique<TCASCStorage>();
        LoadCASCKeysFile(CASCKeysFileName());  // encrypted files of the installation need them
        if (storage->Load(S(Folder))) {
            // Ownership of the opened storage passes to the callback before the field changes, so
            // the receiver has it by the time ReleaseFolderChanged notifies the controller.
            // Without a callback the storage is closed again on return.
            if (OnStorageChosen) OnStorageChosen(std::move(storage));
            eHotSReleaseData->setText(QDir::toNativeSeparators(Folder));
            return true;
        }
        problem = T(txNoGameInstallation);
    } catch (const std::exception& e) {
        // The storage's own words say what is wrong with the folder.
        problem = T(txNoGameInstallation) + "\n" + Q(e.what());
    }
    // Reached both when Load returns false and when an exception was caught.
    PlainMessage(this, QMessageBox::Warning, T(90), problem + "\n" + QDir::toNativeSeparators(Folder));
    return false;
}

void TfOptions::SelectRelease() {
    QFileDialog fodHotSData(this);
    fodHotSData.setObjectName("fodHotSData");
    fodHotSData.setFileMode(QFileDialog::Directory);
    fodHotSData.setOption(QFileDialog::ShowDirsOnly, true);
    if (!eHotSReleaseData->text().isEmpty()) fodHotSData.setDirectory(eHotSReleaseData->text());
    // Cancelling leaves everything unchanged.
    if (fodHotSData.exec() != QDialog::Accepted || fodHotSData.selectedFiles().isEmpty()) return;
    ChooseReleaseFolder(fodHotSData.selectedFiles().first());
}

void TfOptions::OpenLog() {
    const QString log = Q(JoinPath(SettingsPath, "Log.txt"));
    // Only a failed attempt is reported, with the log's path put in place of %s in the message.
    if (!OpenWithDefaultProgram(log)) PlainMessage(this, QMessageBox::Warning, T(90), T(txCannotOpen).replace("%s", log));
}

} // namespace selvaro
