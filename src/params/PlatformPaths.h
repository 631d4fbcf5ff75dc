// The few things the settings need from the operating system: where the user's folders
// are, environment values, and writing a file so that readers never see it half written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace selvaro {

// Paths are UTF-8 text inside the program.
inline std::filesystem::path PathOf(const std::string& Utf8) {
    return std::filesystem::path(std::u8string(Utf8.begin(), Utf8.end()));
}
inline std::string PathText(const std::filesystem::path& Path) {
    const std::u8string s = Path.u8string();
    return std::string(s.begin(), s.end());
}

// The user's Documents folder. Linux: $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line
// of $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs), else ~/Documents.
std::string PlatformDocumentsFolder();
// The folder for data shared by all users of the machine.
std::string PlatformCommonDataFolder();
// The temporary folder, without a trailing separator.
std::string PlatformTempFolder();
// The environment value of a name; nothing when unset or empty.
std::optional<std::string> EnvironmentValue(const char* Name);
// The name of the locale the user's messages should follow: Linux and macOS the first set of
// $LC_ALL, $LC_MESSAGES, $LANG ("ru_RU.UTF-8"); Windows the user's locale name ("ru-RU").
// Empty when none is set.
std::string PlatformUiLocaleName();

// True when File lies below Folder once the links of both are followed (a link inside the
// folder may lead out of it); false for the folder itself.
bool IsInsideFolder(const std::filesystem::path& Folder, const std::filesystem::path& File);

// Replaces the file's content: the bytes go to a new temporary file in the same folder (a
// name of its own, created exclusively, so nothing that stands there already is followed),
// are flushed to the disk, and the temporary file is renamed over the old one, keeping its
// permissions. A crash at any moment leaves either the old or the new content. Raises
// EFileWriteError on failure.
void WriteFileAtomically(const std::string& FileName, const std::string& Data);
// True when a new file can be created in the folder (one is made and removed again).
bool CanWriteInFolder(const std::string& Folder);
// Appends the bytes at the end of the file, creating it when missing.
void AppendToFile(const std::string& FileName, const std::string& Data);
// The whole content of a file; nothing when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& FileName);

} // namespace selvaro
