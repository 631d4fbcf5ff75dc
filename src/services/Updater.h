// Self-update and the default template pack: the version check against the update server
// and its fallback location, downloads with progress, the signature check of everything
// downloaded, the swap of the program's executable with roll-back, and the template pack.
//
// Remote layout (the two base addresses are settings; empty means no request at all):
//     update server                          fallback location
//     <server>/updater/?version=Selvaro      <fallback>/version.txt       latest version, plain text
//     <server>/updater/download/<name>       <fallback>/<name>            a file (program, simple.cab)
//     <server>/updater/download/<name>.minisig  <fallback>/<name>.minisig  its signature
#pragma once

#include "services/Cabinet.h"
#include "services/Progress.h"
#include "services/Signature.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace selvaro {

// The program's own version, "major.minor.patch.tweak".
std::string ProgramFileVersion();
// The running program's executable (full path; empty when it cannot be told).
std::string RunningExecutablePath();
// The names under which the programs are served: the desktop program and the command line.
#ifdef _WIN32
constexpr const char* DesktopUpdateName = "Selvaro.exe";
constexpr const char* CliUpdateName = "selvaro-cli.exe";
#else
constexpr const char* DesktopUpdateName = "selvaro";
constexpr const char* CliUpdateName = "selvaro-cli";
#endif
// The name of the template pack on the update server, and of the copy installed with the
// program.
constexpr const char* TemplatePackName = "simple.cab";
// The installed copy of the template pack: the first of the share folder beside the
// program (../share/selvaro/simple.cab), the program's own folder, and the pack of the
// build tree; empty when none exists.
std::string InstalledTemplatePackPath();

// A plausible version text: 1 to 4 dot-separated numbers.
bool ParseVersion(const std::string& Text, std::array<uint32_t, 4>& Parts);

// ---- Downloads -----------------------------------------------------------------------

struct TDownloadResult {
    int Status = 0;         // HTTP status; 0 when no answer came
    std::string Error;      // the transport's message when no answer came
    bool Canceled = false;  // the progress state was cancelled
    bool Ok() const { return Status == 200 && Error.empty() && !Canceled; }
};

// GETs URL, handing the body to Sink block by block. Progress gets the announced length
// (-1 when none) and the bytes so far; its cancel state stops the exchange. More than
// MaxBytes (when not negative) ends it with an error.
TDownloadResult Download(const std::string& URL, const std::function<void(const char*, size_t)>& Sink,
                         TProgressState& Progress, int64_t MaxBytes = -1);
TDownloadResult DownloadToString(const std::string& URL, std::string& Out, TProgressState& Progress,
                                 int64_t MaxBytes);
TDownloadResult DownloadToFile(const std::string& URL, const std::string& Path, TProgressState& Progress);

// ---- Version check and signed files ----------------------------------------------------

struct TVersionCheck {
    bool Succeeded = false;    // a version was obtained, or no check was needed
    bool NeedDownload = false; // it is another version than the program's
    std::string LoadVersion;   // as the location reported it, without surrounding blanks
    std::string Source;        // the address that answered
    std::string Error;         // why no version was obtained
};

struct TFetchResult {
    bool Ok = false;
    bool Canceled = false;
    bool SignatureRefused = false;  // downloaded, but the signature did not hold (deleted)
    std::string Source;             // the address the file came from
    std::string Error;
};

class TUpdater {
public:
    // Server and Fallback are base addresses (empty: not used); PublicKey is a minisign
    // public key (empty: the key of the build).
    TUpdater(std::string Server, std::string Fallback, std::string PublicKey, std::string CurrentVersion);

    bool Configured() const { return !FServer.empty() || !FFallback.empty(); }
    const std::string& CurrentVersion() const { return FCurrentVersion; }
    std::string VersionURL(bool Fallback) const;
    std::string FileURL(const std::string& Name, bool Fallback) const;

    // The update server first, the fallback when it fails (no answer, a status other than
    // 200, or a text that is no version).
    TVersionCheck CheckVersion(TProgressState& Progress) const;

    // Downloads Name and its signature from the update server, else from the fallback,
    // checks the signature and then puts the file at TargetPath. A file whose signature
    // does not hold is deleted and reported; nothing is written at TargetPath then.
    TFetchResult FetchSigned(const std::string& Name, const std::string& TargetPath, TProgressState& Progress) const;

private:
    std::string FServer, FFallback, FPublicKey, FCurrentVersion;
};

// ---- Installing a new executable ---------------------------------------------------------

// The file operations of the swap, replaceable in tests.
class TFileOps {
public:
    virtual ~TFileOps() = default;
    virtual void Rename(const std::filesystem::path& From, const std::filesystem::path& To, std::error_code& Ec);
    virtual void Copy(const std::filesystem::path& From, const std::filesystem::path& To, std::error_code& Ec);
    virtual void Remove(const std::filesystem::path& Path, std::error_code& Ec);
    // Whether files can be created and renamed in the folder.
    virtual bool CanWriteFolder(const std::filesystem::path& Folder);
    // Whether the system's package manager owns the file (then it must update it).
    virtual bool IsPackageManaged(const std::filesystem::path& File);
};

enum class TInstallStatus {
    Installed,       // the new file is in place, the old one is at Exe + ".old"
    ReadOnly,        // the folder cannot be written: nothing moved
    PackageManaged,  // installed by the package manager: nothing moved
    Failed,          // a step before the swap failed: nothing moved
    RolledBack,      // moving the new file in failed; the old one is back in place
};

struct TInstallResult {
    TInstallStatus Status = TInstallStatus::Failed;
    std::string Message;
};

// Whether Exe can be replaced at all (not owned by the package manager, its folder
// writable); when not, Why says so and how to update instead. Asked before downloading.
bool CanReplaceExecutable(const std::string& Exe, TInstallResult& Why, TFileOps& Ops);
bool CanReplaceExecutable(const std::string& Exe, TInstallResult& Why);

// Puts NewFile in place of Exe: copies it beside Exe, removes an old Exe + ".old", renames
// Exe to Exe + ".old", renames the copy to Exe; when the last step fails, Exe + ".old" is
// renamed back.
TInstallResult InstallExecutable(const std::string& NewFile, const std::string& Exe, TFileOps& Ops);
TInstallResult InstallExecutable(const std::string& NewFile, const std::string& Exe);

// Deletes Exe + ".old" left by an update, trying for up to WaitMs while the old program may
// still be ending. True when no such file remains.
bool RemoveOldExecutable(const std::string& Exe, int WaitMs = 1000);

// ---- Template pack -------------------------------------------------------------------------

struct TTemplatePackResult {
    bool Installed = false;
    std::string Source;  // an address, or the path of the installed copy
    std::string Error;   // what went wrong on the way (also when the installed copy served)
    TUnpackResult Unpack;
};

// Puts the default template pack into SettingsFolder: the signed pack from the update
// locations when they are set and answer, else the copy installed with the program
// (InstalledPack; empty: none).
TTemplatePackResult InstallTemplatePack(const TUpdater& Updater, const std::string& SettingsFolder,
                                        const std::string& InstalledPack, TProgressState& Progress);

} // namespace selvaro
