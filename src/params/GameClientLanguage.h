// The language the game client shows its texts in, read from the client's own files: the
// game's Variables.txt (in the game's folder of the user's Documents, beside Accounts) and the
// installation's .build.info. Codes are spelled as the game's (Localizations: "frFR").
#pragma once

#include <string>
#include <vector>

namespace selvaro {

// "localeidtext=frFR" of a Variables.txt text; empty when absent or not a known code.
std::string ClientLanguageOfVariables(const std::string& Text);
// The text language of the active record of a .build.info text: the code among its tags that
// is grouped with "text?" ("... enUS speech?:frFR text?"); empty when none.
std::string ClientLanguageOfBuildInfo(const std::string& Text);
// The client's text language: Variables.txt beside each accounts folder in turn, then the
// installation's .build.info; empty when none says.
std::string FindGameClientLanguage(const std::vector<std::string>& AccountsFolders, const std::string& Installation);

} // namespace selvaro
