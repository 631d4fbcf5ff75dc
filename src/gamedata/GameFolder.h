// A folder that holds the game's files by storage path, such as an extracted game folder
// ("mods/core.stormmod/base.stormdata/...") as a source of game files for a game-data set.
#pragma once

#include "gamedata/SC2XMLReader.h"

#include <string>
#include <unordered_map>

namespace selvaro {

// Storage paths are matched without regard to letter case, "\" is read as "/". The folder is
// listed once, when the source is made.
class TFolderFileSource : public IGameFileSource {
public:
    // Raises EFOpenError when Folder is not a folder.
    explicit TFolderFileSource(const std::string& Folder);
    std::unique_ptr<TStream> GetFile(const std::string& Name) override;
    bool HasFile(const std::string& Name) override;
    size_t FileCount() const { return FFiles.size(); }

    // A storage path as the source matches it: lower case, "/" between folders.
    static std::string Key(std::string Name);

private:
    std::unordered_map<std::string, std::string> FFiles; // key -> file
};

} // namespace selvaro
