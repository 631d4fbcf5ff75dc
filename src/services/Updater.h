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
    std::string Error;      // the transport's message when no answer came, or why it stopped
    bool Canceled = false;  // the progress state was cancelled
    bool Ok() const { return Status == 200 && Error.empty() && !Canceled; }
};

// What one download may take. A larger body, a download slower than the minimum rate (on
// average over the window) or one that outlasts the deadline ends with an error.
struct TDownloadLimits {
    int64_t MaxBytes = -1;      // -1: no cap
    int TotalSeconds = 0;       // 0: no deadline
    int MinBytesPerSecond = 1;
    int RateWindowSeconds = 30;
    int ConnectSeconds = 15;
};
// Version texts and signatures: 4 KiB within a minute.
TDownloadLimits TextDownloadLimits();
// A program: 256 MiB within 30 minutes, at least 2 KiB/s.
TDownloadLimits ProgramDownloadLimits();
// The template pack: 16 MiB within 5 minutes, at least 1 KiB/s.
TDownloadLimits PackDownloadLimits();

// GETs URL, handing the body to Sink block by block (an exception from Sink ends the
// download with its message). Progress gets the announced length (-1 when none) and the
// bytes so far; its cancel state stops the exchange.
TDownloadResult Download(const std::string& URL, const std::function<void(const char*, size_t)>& Sink,
                         TProgressState& Progress, const TDownloadLimits& Limits);
TDownloadResult DownloadToString(const std::string& URL, std::string& Out, TProgressState& Progress,
                                 const TDownloadLimits& Limits);

// A private file being written in the folder of the file it is meant to replace: created
// exclusively, readable and writable by its owner only, never through a link that is already
// there. Where the system allows it, the file has no name until it is put in place, so a
// killed program leaves nothing behind; a file not put in place is removed.
class TStagedFile {
public:
    // Raises Exception when no file can be created in Folder. Name is the file it stands for
    // (part of the temporary name).
    TStagedFile(const std::string& Folder, const std::string& Name);
    ~TStagedFile();
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // Raise Exception on a file error.
    void Write(const char* Data, size_t Size);
    void Clear();  // back to empty
    int64_t Size() const { return FSize; }
    // The content, read back from the open file.
    std::string ReadAll() const;
    // Gives the file the permission bits of File (the program it replaces).
    void CopyPermissionsOf(const std::string& File);
    // Writes the content through to the disk and gives the file a fresh name in its folder;
    // returns that name. Until Placed, the file is still removed at the end.
    std::string Materialize();
    // The named file was renamed into place: it is no longer removed.
    void Placed() { FPlaced = true; }

private:
    std::string FFolder, FName, FPath;  // FPath: empty while the file has no name
    int FFile = -1;
    int64_t FSize = 0;
    bool FPlaced = false;
};

// ---- Version check and signed files ----------------------------------------------------

struct TVersionCheck {
    bool Succeeded = false;    // a version was obtained, or no check was needed
    bool NeedDownload = false; // it is newer than the program's (or older, when allowed)
    bool Older = false;        // it is older than the program's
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

    // An older version than the program's is offered too (an explicit roll-back; never by
    // default).
    bool AllowOlder = false;
    TDownloadLimits TextLimits = TextDownloadLimits();
    TDownloadLimits ProgramLimits = ProgramDownloadLimits();
    TDownloadLimits PackLimits = PackDownloadLimits();

    // The update server first, the fallback when it fails (no answer, a status other than
    // 200, or a text that is no version). An update is needed for a newer version only,
    // unless AllowOlder.
    TVersionCheck CheckVersion(TProgressState& Progress) const;

    // Downloads the program Name (from the update server, else from the fallback) into File,
    // checking its signature while it arrives. The signature must name Name and, in its
    // trusted comment, Version (the version the check announced). On failure File is empty.
    TFetchResult FetchSignedFile(const std::string& Name, const std::string& Version, TStagedFile& File,
                                 TProgressState& Progress) const;
    // The same into memory, within PackLimits, for the template pack (any version).
    TFetchResult FetchSignedBytes(const std::string& Name, std::string& Out, TProgressState& Progress) const;

private:
    TFetchResult FetchSigned(const std::string& Name, const std::string& Version, const TDownloadLimits& Limits,
                             TProgressState& Progress, const std::function<void()>& Clear,
                             const std::function<void(const char*, size_t)>& Sink) const;

    std::string FServer, FFallback, FPublicKey, FCurrentVersion;
};

// ---- Installing a new executable ---------------------------------------------------------

// The file operations of the swap, replaceable in tests.
class TFileOps {
public:
    virtual ~TFileOps() = default;
    virtual void Rename(const std::filesystem::path& From, const std::filesystem::path& To, std::error_code& Ec);
    // A second name for a file (a hard link).
    virtual void Link(const std::filesystem::path& From, const std::filesystem::path& To, std::error_code& Ec);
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
    RolledBack,      // moving the new file in failed; the old one is in place
};

struct TInstallResult {
    TInstallStatus Status = TInstallStatus::Failed;
    std::string Message;
};

// Whether Exe can be replaced at all (not owned by the package manager, its folder
// writable); when not, Why says so and how to update instead. Asked before downloading.
bool CanReplaceExecutable(const std::string& Exe, TInstallResult& Why, TFileOps& Ops);
bool CanReplaceExecutable(const std::string& Exe, TInstallResult& Why);

// Puts the staged new program in place of Exe. The old program is kept as Exe + ".old" (a
// second name of the same file, else a copy) before the new one replaces Exe by one rename,
// so that Exe exists at every moment: a crash in between leaves the old or the new program,
// never none. (Where a running program cannot be replaced, as on Windows, Exe is renamed to
// Exe + ".old" first and renamed back when the new one cannot be moved in.)
TInstallResult InstallExecutable(TStagedFile& NewFile, const std::string& Exe, TFileOps& Ops);
TInstallResult InstallExecutable(TStagedFile& NewFile, const std::string& Exe);

// Downloads the signed program Name of Version beside Exe and puts it in place.
struct TProgramUpdate {
    TFetchResult Fetch;
    TInstallResult Install;
    bool Ok() const { return Fetch.Ok && Install.Status == TInstallStatus::Installed; }
    // What went wrong (empty when Ok).
    std::string Error() const { return Fetch.Ok ? Install.Message : Fetch.Error; }
};
TProgramUpdate UpdateProgram(const TUpdater& Updater, const std::string& Name, const std::string& Version,
                             const std::string& Exe, TProgressState& Progress, TFileOps& Ops);
TProgramUpdate UpdateProgram(const TUpdater& Updater, const std::string& Name, const std::string& Version,
                             const std::string& Exe, TProgressState& Progress);

// Deletes Exe + ".old" left by an update, trying for up to WaitMs while the old program may
// still be ending, and the temporary files an interrupted update may have left beside Exe.
// True when no ".old" file remains.
bool RemoveOldExecutable(const std::string& Exe, int WaitMs = 1000);

// ---- Template pack -------------------------------------------------------------------------

struct TTemplatePackResult {
    bool Installed = false;
    std::string Source;  // an address, or the path of the installed copy
    std::string Error;   // what went wrong on the way (also when the installed copy served)
    bool Refused = false;  // a pack was refused (its signature, or a name in it)
    TUnpackResult Unpack;
};

// Puts the default template pack into SettingsFolder: the signed pack from the update
// locations when they are set and answer, else the copy installed with the program
// (InstalledPack; empty: none).
TTemplatePackResult InstallTemplatePack(const TUpdater& Updater, const std::string& SettingsFolder,
                                        const std::string& InstalledPack, TProgressState& Progress);

} // namespace selvaro
