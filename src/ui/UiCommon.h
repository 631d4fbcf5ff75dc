// Small helpers shared by the windows: UI texts as QString, string conversions, the
// settings lock, and the UI texts added after the original table.
#pragma once

#include "params/uLocalize.h"
#include "params/uParams.h"

#include <QMessageBox>
#include <QString>

class QCoreApplication;
class QLabel;
class QWidget;

#include <mutex>
#include <string>

namespace selvaro {

// Texts appended to the UI text table for the desktop program.
enum TUiTextExtra : int {
    txMatchHistory = 150,      // the match-history button
    txNotAvailableYet = 160,   // a command whose feature comes with a later update
    txNoGameInstallation = 161,
    txCannotOpen = 162,        // "... %s" with the file or folder
    txConditionEditor = 163,   // caption of the condition editor
    txDefaultTemplateText = 186,
    txInterfaceLanguage = 187,
    txAsInTheSystem = 188,     // the interface language follows the system's
    txLanguageAfterRestart = 189,
    txCacheServer = 190,
    txCacheServerHint = 191,
    txAutomatic = 192,         // a choice the program makes (the game-text language)
    txComputerPlayer = 196,    // what stands for a computer player's battle tag
    txNothingToShow = 197,
    txBanned = 201,            // a draft entry
    txPicked = 202,
    txReplayUnreadable = 203,  // "%1" the file, "%2" the reason
    txAllModes = 204,
    txCurrentModeChoice = 205,
    txSinceStart = 206,
    txChooseColour = 207,
    txReplayFiles = 208,       // the file dialogs' filter of replays
    txAllFiles = 209,
    txSettingsFileDamaged = 210,        // "... %s ... %s": the file, its copy
    txSettingsFileDamagedNoCopy = 211,  // "... %s ...": the file
    // The main window's status lines.
    txWatchedFolders = 213,    // "... %1": the replay folders watched
    txFolderMissing = 214,     // after a watched folder that does not exist (yet)
    txServerRunning = 215,     // "... %1": the overlay server's address
    txServerOff = 216,
    txServerProblem = 217,     // "... %1 ... %2 ...": port, why; tried again
    txReplayErrors = 218,      // "... %1 ... %2": how many replays could not be read, the last error
    txDetails = 219,           // the link that shows every replay error
    txSettingsReadOnly = 220,  // "... %1 ...": the settings folder that cannot be written
    txMissedReplays = 221,     // "... %1 ...": games played while the program was closed; count them?
    txFolderInUse = 222,       // "... %1 ... %2 ...": the settings folder, who uses it
    txNoUpdateServer = 223,    // the update check asked for without an update server set
    txMissedLater = 225,       // the missed games' question: ask again at the next start
    txMissedDecline = 226,     // the missed games' question: never count them
};

inline QString T(int Index) { return QString::fromStdString(GetText(static_cast<uint16_t>(Index))); }

// Qt's own texts (the buttons and captions of its standard dialogs) in the UI language: the
// translations installed with Qt ("qtbase_ru"). Returns false when they are not installed
// (the dialogs then stay in English); English needs none.
bool InstallQtTranslations(QCoreApplication& App, TUiLanguage Language);
inline QString Q(const std::string& S) { return QString::fromStdString(S); }
inline std::string S(const QString& Q) { return Q.toStdString(); }

// Held while a window changes the events, the pages or the template list (the web
// server reads them on its own threads).
using TSettingsGuard = std::lock_guard<std::recursive_mutex>;

// Text from outside the program (replays, lobby files, downloaded catalogs and lists, the
// match history, file and folder names) is shown as written. A label, tooltip or message box
// left to guess reads text that looks like markup as markup: "<img src='/dev/zero'>" in a
// player's name would make the window read that file until memory runs out.

// A label that shows its text as written. A window that needs formatting makes its label rich
// on purpose and escapes the outside text it puts in (QString::toHtmlEscaped).
QLabel* PlainLabel(QWidget* Parent, const QString& Text = QString());
// A tooltip of outside text. Qt reads a tooltip as rich text when it looks like markup; such
// a text is escaped (inside markup that keeps its line breaks), any other stays as it is.
QString PlainToolTip(const QString& Text);
// A modal message box showing Text as written (the static QMessageBox functions guess);
// returns the button chosen.
QMessageBox::StandardButton PlainMessage(QWidget* Parent, QMessageBox::Icon Icon, const QString& Title,
                                         const QString& Text,
                                         QMessageBox::StandardButtons Buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton Default = QMessageBox::NoButton);

// Opens the platform's file manager showing File (selected where the platform can).
bool ShowInFileManager(const QString& File);
// Opens a file with the platform's default program for it.
bool OpenWithDefaultProgram(const QString& File);

} // namespace selvaro
