// The options dialog: web server and port, automatic updates, minimizing to the tray, the
// interface language, the language of the game texts, the game-data cache server, the game
// installation folder, and the log file. Every change goes into the settings at once; the
// dialog has no save or cancel step, only a button that closes it.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace selvaro {

class TCASCStorage;
class TMainController;

class TfOptions : public QDialog {
    Q_OBJECT
public:
    explicit TfOptions(TMainController& AController, QWidget* Parent = nullptr);
    void SetLocalize();
    void ApplySettings();
    void SaveSettings() {}
    // Starts the web server when it is switched on; shows why when it cannot.
    void TryUpdateServer();
    // Shows whether the server that is switched on runs (why not, when it does not).
    void ShowServerState();
    // The web server is switched on but could not start (the dialog shows why).
    bool ServerProblem() const;

    // Opens the game storage in Folder; when it opens, hands it over (OnStorageChosen) and
    // makes Folder the release installation. Otherwise says why and keeps the old folder.
    bool ChooseReleaseFolder(const QString& Folder);
    // Receives a storage opened on a newly chosen installation folder.
    std::function<void(std::unique_ptr<TCASCStorage>)> OnStorageChosen;

    // The game installations found on this machine (path, what found it), the preferred
    // first; offered in the list below the release folder. Taken from GameLocations when
    // the dialog is made.
    void SetFoundInstallations(const std::vector<std::pair<std::string, std::string>>& Found);

    // The installation rows live in this grid (row, label, edit, buttons), so further
    // rows can be added below them.
    QGridLayout* InstallationGrid() const { return FFolders; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void PortChanged(const QString& Text);
    void ReleaseFolderChanged(const QString& Text);
    void SelectRelease();
    void ShowUsedInstallation();
    void OpenLog();

    TMainController& Controller;
    bool FApplying = false;
    QCheckBox* cbUseWebServer;
    QLabel* lServerSocket;
    QLineEdit* eServerSocket;
    QLabel* lServerError;
    QCheckBox* cbAutoUpdate;
    QCheckBox* cbMinimizeToTray;
    QLabel* lUiLanguage;
    QComboBox* cbUiLanguage;
    QLabel* lUiLanguageRestart;
    QLabel* lInGameRes;
    QComboBox* cbInGameRes;
    QLabel* lCacheServer;
    QLineEdit* eCacheServer;
    QPushButton* bClose;
    QPushButton* bOpenLog;
    QGridLayout* FFolders;
    QLabel* lHotSReleaseData;
    QLineEdit* eHotSReleaseData;
    QToolButton* bSelectRelease;
    QToolButton* bResetReleaseData;
    QLabel* lFoundInstallations;
    QComboBox* cbFoundInstallations;
    QLabel* lHotSPTRData;
    QLineEdit* eHotSPTRData;
    QToolButton* bSelectPTR;
    QLabel* lHotSChampData;
    QLineEdit* eHotSChampData;
    QToolButton* bSelectChamp;
};

} // namespace selvaro
