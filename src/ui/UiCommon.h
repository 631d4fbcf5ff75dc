// Small helpers shared by the windows: UI texts as QString, string conversions, the
// settings lock, and the UI texts added after the original table.
#pragma once

#include "params/uLocalize.h"
#include "params/uParams.h"

#include <QString>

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
};

inline QString T(int Index) { return QString::fromStdString(GetText(static_cast<uint8_t>(Index))); }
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
