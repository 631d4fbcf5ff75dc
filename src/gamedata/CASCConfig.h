// Where a storage is and what it holds: the build description beside the game (".build.info",
// or the older ".build.db") names the active build's two configuration files, which name the
// root, encoding and other system files and the archives.
#pragma once

#include "gamedata/CASCCommon.h"

#include <string>
#include <vector>

namespace selvaro {

enum TCASCBuildInfo { CascBuildNone, CascBuildInfo, CascBuildDB };

struct TBuildInfoHeader {
    std::string Name;
    std::string InfoType;
    int Size = 0;
};

class TCASCConfig {
public:
    // Looks for a build description and a data folder at Path, then in each folder above it;
    // true with DataPath, BuildFile and BuildFileType set when found.
    bool Locate(const std::string& Path);
    // Reads the build description and both configuration files of the located storage and
    // finds its index folder; raises ECASCLoadError (or a file error) when they cannot be read.
    void Load();

    std::string DataPath;
    std::string BuildFile;
    TCASCBuildInfo BuildFileType = CascBuildNone;
    std::string IndexPath;
    std::string CdnBuildKey;
    std::string CdnConfigKey;
    std::string BuildNumber;   // the build configuration's build-name
    std::string RootFile;
    std::vector<std::string> EncodingFile;
    std::string PatchFile;
    std::string DownloadFile;
    std::string InstallFile;
    std::vector<std::string> Archives, PatchArchives;
    std::string ArchiveGroup, PatchArchiveGroup;
    std::string CdnHosts, CdnPath, Tags;

private:
    void LoadBuildInfo();
    void LoadBuildDB();
    // The lines of a configuration file, checked against its key (the MD5 of its contents).
    std::vector<std::string> ReadConfigFile(const std::string& Key);
    void LoadCdnConfig();
    void LoadBuildConfig();
};

} // namespace selvaro
