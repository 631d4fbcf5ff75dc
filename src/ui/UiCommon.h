// Small helpers shared by the windows: UI texts as QString, string conversions, the
// settings lock, and the UI texts added after the original table.
#pragma once

#include "params/uLocalize.h"
#include "params/uParams.h"

#include <QString>

class QCoreApplication;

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
    txDefaultTemplateText = 175,
    txInterfaceLanguage = 176,
    txAsInTheSystem = 177,     // the interface language follows the system's
    txLanguageAfterRestart = 178,
    txCacheServer = 179,
    txCacheServerHint = 180,
    txAutomatic = 181,         // a choice the program makes (the game-text language)
    txBotsNotShown = 185,
    txNothingToShow = 186,
    txBanned = 190,            // a draft entry
    txPicked = 191,
    txReplayUnreadable = 192,  // "%1" the file, "%2" the reason
    txAllModes = 193,
    txCurrentModeChoice = 194,
    txSinceStart = 195,
    txChooseColour = 196,
    txReplayFiles = 197,       // the file dialogs' filter of replays
    txAllFiles = 198,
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

// Opens the platform's file manager showing File (selected where the platform can).
bool ShowInFileManager(const QString& File);
// Opens a file with the platform's default program for it.
bool OpenWithDefaultProgram(const QString& File);

} // namespace selvaro
