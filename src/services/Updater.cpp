#include "services/Updater.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uParams.h"
#include "services/HTTPClient.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef SELVARO_VERSION
#define SELVARO_VERSION "0.0.0.0"
#endif
#ifndef SELVARO_BUILD_TEMPLATE_PACK
#define SELVARO_BUILD_TEMPLATE_PACK ""
#endif

namespace fs = std::filesystem;

namespace selvaro {

namespace {

// Version texts and signature files are small; anything larger is not one.
constexpr int64_t kMaxSmallFile = 4096;

std::string JoinURL(const std::string& Base, const std::string& Rest) {
    std::string b = Trim(Base);
    while (!b.empty() && b.back() == '/') b.pop_back();
    return b + "/" + Rest;
}

std::string Describe(const TDownloadResult& r) {
    if (r.Canceled) return "cancelled";
    if (!r.Error.empty()) return r.Error;
    return "status " + std::to_string(r.Status);
}

} // namespace

std::string ProgramFileVersion() { return SELVARO_VERSION; }

std::string RunningExecutablePath() {
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return {};
    buf.resize(n);
    return PathText(fs::path(buf));
#else
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : PathText(p);
#endif
}

std::string InstalledTemplatePackPath() {
    std::vector<fs::path> candidates;
    const std::string exe = RunningExecutablePath();
    if (!exe.empty()) {
        const fs::path dir = PathOf(exe).parent_path();
        candidates.push_back(dir.parent_path() / "share" / "selvaro" / TemplatePackName);
        candidates.push_back(dir / TemplatePackName);
    }
    if (*SELVARO_BUILD_TEMPLATE_PACK) candidates.push_back(PathOf(SELVARO_BUILD_TEMPLATE_PACK));
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) return PathText(c);
    }
    return {};
}

bool ParseVersion(const std::string& Text, std::array<uint32_t, 4>& Parts) {
    Parts = {0, 0, 0, 0};
    if (Text.empty() || Text.size() > 47) return false;
    size_t part = 0;
    uint64_t value = 0;
    bool digits = false;
    for (char c : Text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            if (value > 0xFFFFFFFFu) return false;
            digits = true;
        } else if (c == '.' && digits && part < 3) {
            Parts[part++] = static_cast<uint32_t>(value);
            value = 0;
            digits = false;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    Parts[part] = static_cast<uint32_t>(value);
    return true;
}

// ---- downloads -----------------------------------------------------------------------------

TDownloadResult Download(const std::string& URL, const std::function<void(const char*, size_t)>& Sink,
                         TProgressState& Progress, int64_t MaxBytes) {
    TDownloadResult result;
    TURL u;
    if (!u.From(URL)) {
        result.Error = "No server in the address " + URL;
        return result;
    }
    THTTPClient client(DefaultUserAgent, "", "", true);
    client.ConnectTimeout = 15000;
    client.ReceiveTimeout = 30000;
    THTTPGetRequest request;
    request.UseSSL = u.Scheme == "https";
    THTTPNotifyLoadResponse response;
    int64_t received = 0;
    response.NotifyBeginLoad = [&](THTTPNotifyLoadResponse&, int64_t Length) {
        if (MaxBytes >= 0 && Length > MaxBytes) throw EHTTPError("The file is larger than expected");
        Progress.SetPosition(0);
        Progress.SetMax(Length);  // -1: not announced, the bar just moves
    };
    response.NotifyLoading = [&](THTTPNotifyLoadResponse&, const uint8_t* Data, int32_t Length) {
        received += Length;
        if (MaxBytes >= 0 && received > MaxBytes) throw EHTTPError("The file is larger than expected");
        Sink(reinterpret_cast<const char*>(Data), static_cast<size_t>(Length));
        Progress.SetPosition(received);
    };
    response.NotifyEndLoad = [&](THTTPNotifyLoadResponse&, int64_t) {
        if (Progress.Max() >= 0) Progress.SetPosition(Progress.Max());
    };
    std::unique_ptr<THTTPAsyncContext> ctx = client.Send(request, response, u);
    while (!ctx->IsClosed()) {
        if (Progress.IsCanceled()) {
            ctx.reset();  // stops the exchange and waits for its thread
            result.Canceled = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.Status = response.HTTPStatus();
    result.Error = ctx->Error();
    if (result.Status <= 0 && result.Error.empty()) result.Error = "No answer";
    ctx.reset();
    return result;
}

TDownloadResult DownloadToString(const std::string& URL, std::string& Out, TProgressState& Progress,
                                 int64_t MaxBytes) {
    Out.clear();
    return Download(URL, [&](const char* d, size_t n) { Out.append(d, n); }, Progress, MaxBytes);
}

TDownloadResult DownloadToFile(const std::string& URL, const std::string& Path, TProgressState& Progress) {
    std::ofstream out(PathOf(Path), std::ios::binary | std::ios::trunc);
    if (!out) {
        TDownloadResult r;
        r.Error = "Cannot create " + Path;
        return r;
    }
    TDownloadResult r = Download(
        URL,
        [&](const char* d, size_t n) {
            out.write(d, static_cast<std::streamsize>(n));
            if (!out) throw EHTTPError("Cannot write " + Path);
        },
        Progress);
    out.close();
    if (r.Ok() && !out) r.Error = "Cannot write " + Path;
    return r;
}

// ---- version check and signed files ------------------------------------------------------

TUpdater::TUpdater(std::string Server, std::string Fallback, std::string PublicKey, std::string CurrentVersion)
    : FServer(Trim(Server)), FFallback(Trim(Fallback)), FPublicKey(Trim(PublicKey)),
      FCurrentVersion(std::move(CurrentVersion)) {}

std::string TUpdater::VersionURL(bool Fallback) const {
    return Fallback ? JoinURL(FFallback, "version.txt") : JoinURL(FServer, "updater/?version=Selvaro");
}

std::string TUpdater::FileURL(const std::string& Name, bool Fallback) const {
    return Fallback ? JoinURL(FFallback, Name) : JoinURL(FServer, "updater/download/" + Name);
}

TVersionCheck TUpdater::CheckVersion(TProgressState& Progress) const {
    TVersionCheck check;
    if (FCurrentVersion.empty()) {  // nothing to compare with: no request
        check.Succeeded = true;
        return check;
    }
    if (!Configured()) {
        check.Error = "No update server is set";
        return check;
    }
    std::array<uint32_t, 4> own{};
    const bool ownParsed = ParseVersion(FCurrentVersion, own);
    for (const bool fallback : {false, true}) {
        if ((fallback ? FFallback : FServer).empty()) continue;
        const std::string url = VersionURL(fallback);
        std::string text;
        const TDownloadResult r = DownloadToString(url, text, Progress, kMaxSmallFile);
        if (r.Canceled) {
            check.Error = "cancelled";
            return check;
        }
        if (!r.Ok()) {
            check.Error = url + ": " + Describe(r);
            continue;
        }
        // A version file usually ends with a line break; an error page is no version.
        const std::string version = Trim(text);
        std::array<uint32_t, 4> parts{};
        if (!ParseVersion(version, parts)) {
            check.Error = url + ": the answer is not a version";
            continue;
        }
        check.Succeeded = true;
        check.Error.clear();
        check.LoadVersion = version;
        check.Source = url;
        check.NeedDownload = ownParsed ? parts != own : version != FCurrentVersion;
        return check;
    }
    return check;
}

TFetchResult TUpdater::FetchSigned(const std::string& Name, const std::string& TargetPath,
                                   TProgressState& Progress) const {
    TFetchResult result;
    if (!Configured()) {
        result.Error = "No update server is set";
        return result;
    }
    TMinisignPublicKey key;
    try {
        key = ParseMinisignPublicKey(FPublicKey.empty() ? BuiltInUpdatePublicKey() : FPublicKey);
    } catch (const ESignatureError& e) {
        result.Error = std::string("No usable public key: ") + e.what();
        return result;
    }
    const std::string part = TargetPath + ".part";
    for (const bool fallback : {false, true}) {
        if ((fallback ? FFallback : FServer).empty()) continue;
        const std::string url = FileURL(Name, fallback);
        std::string signature;
        TDownloadResult r = DownloadToString(url + ".minisig", signature, Progress, kMaxSmallFile);
        if (r.Ok()) r = DownloadToFile(url, part, Progress);
        if (r.Canceled) {
            std::error_code ec;
            fs::remove(PathOf(part), ec);
            result.Canceled = true;
            result.Error = "cancelled";
            return result;
        }
        if (!r.Ok()) {
            std::error_code ec;
            fs::remove(PathOf(part), ec);
            result.Error = url + ": " + Describe(r);
            continue;
        }
        try {
            VerifyMinisignFile(part, signature, key, Name);
        } catch (const ESignatureError& e) {
            std::error_code ec;
            fs::remove(PathOf(part), ec);
            result.SignatureRefused = true;
            result.Source = url;
            result.Error = url + ": " + e.what() + "; the file was deleted";
            return result;
        }
        std::error_code ec;
        fs::rename(PathOf(part), PathOf(TargetPath), ec);
        if (ec) {
            fs::remove(PathOf(part), ec);
            result.Error = "Cannot write " + TargetPath;
            return result;
        }
        result.Ok = true;
        result.Source = url;
        result.Error.clear();
        return result;
    }
    return result;
}

// ---- installing an executable ------------------------------------------------------------

void TFileOps::Rename(const fs::path& From, const fs::path& To, std::error_code& Ec) { fs::rename(From, To, Ec); }

void TFileOps::Copy(const fs::path& From, const fs::path& To, std::error_code& Ec) {
    fs::copy_file(From, To, fs::copy_options::overwrite_existing, Ec);
}

void TFileOps::Remove(const fs::path& Path, std::error_code& Ec) { fs::remove(Path, Ec); }

bool TFileOps::CanWriteFolder(const fs::path& Folder) {
    const fs::path probe = Folder / (".selvaro-write-test-" + std::to_string(std::chrono::steady_clock::now()
                                                                                .time_since_epoch()
                                                                                .count()));
    std::FILE* f = std::fopen(PathText(probe).c_str(), "wb");
    if (!f) return false;
    std::fclose(f);
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
}

bool TFileOps::IsPackageManaged(const fs::path& File) {
#ifdef _WIN32
    (void)File;
    return false;
#else
    // The Debian package of the program lists the files it installed.
    std::ifstream list("/var/lib/dpkg/info/selvaro.list");
    if (!list) return false;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(File, ec);
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        const fs::path listed = fs::weakly_canonical(PathOf(line), ec);
        if (!ec && listed == real) return true;
    }
    return false;
#endif
}

bool CanReplaceExecutable(const std::string& Exe, TInstallResult& Why, TFileOps& Ops) {
    const fs::path exe = PathOf(Exe);
    if (Ops.IsPackageManaged(exe)) {
        Why.Status = TInstallStatus::PackageManaged;
        Why.Message = Exe + " was installed by the system's package manager. Install the new version's package "
                            "instead (sudo apt install ./selvaro_VERSION_amd64.deb).";
        return false;
    }
    if (!Ops.CanWriteFolder(exe.parent_path())) {
        Why.Status = TInstallStatus::ReadOnly;
        Why.Message = "The folder " + PathText(exe.parent_path()) +
                      " cannot be written, so the program cannot replace itself. Update it the way it was "
                      "installed, or install the new version into a folder you can write.";
        return false;
    }
    return true;
}

bool CanReplaceExecutable(const std::string& Exe, TInstallResult& Why) {
    TFileOps ops;
    return CanReplaceExecutable(Exe, Why, ops);
}

TInstallResult InstallExecutable(const std::string& NewFile, const std::string& Exe, TFileOps& Ops) {
    TInstallResult r;
    const fs::path exe = PathOf(Exe);
    const fs::path dir = exe.parent_path();
    fs::path old = exe;
    old += ".old";
    fs::path staged = dir / ("." + PathText(exe.filename()) + ".new");
    if (!CanReplaceExecutable(Exe, r, Ops)) return r;
    std::error_code ec;
    Ops.Copy(PathOf(NewFile), staged, ec);
    if (!ec) {
        // The new file gets the old one's permissions (executable).
        std::error_code pec;
        const auto perms = fs::status(exe, pec).permissions();
        if (!pec) fs::permissions(staged, perms, pec);
    }
    if (ec) {
        std::error_code ignore;
        Ops.Remove(staged, ignore);
        r.Message = "Cannot copy the new program beside " + Exe + ": " + ec.message();
        return r;
    }
    if (fs::exists(old, ec)) {
        Ops.Remove(old, ec);
        if (ec) {
            std::error_code ignore;
            Ops.Remove(staged, ignore);
            r.Message = "Cannot remove " + PathText(old) + ": " + ec.message();
            return r;
        }
    }
    Ops.Rename(exe, old, ec);
    if (ec) {
        std::error_code ignore;
        Ops.Remove(staged, ignore);
        r.Message = "Cannot move " + Exe + " aside: " + ec.message();
        return r;
    }
    Ops.Rename(staged, exe, ec);
    if (ec) {
        const std::string why = ec.message();
        std::error_code back;
        Ops.Rename(old, exe, back);
        std::error_code ignore;
        Ops.Remove(staged, ignore);
        r.Status = TInstallStatus::RolledBack;
        r.Message = back ? "Cannot move the new program into place (" + why + ") nor the old one back (" +
                               back.message() + "); it is at " + PathText(old)
                         : "Cannot move the new program into place (" + why + "); the old one is back in place";
        return r;
    }
    r.Status = TInstallStatus::Installed;
    r.Message = "Installed " + Exe;
    return r;
}

TInstallResult InstallExecutable(const std::string& NewFile, const std::string& Exe) {
    TFileOps ops;
    return InstallExecutable(NewFile, Exe, ops);
}

bool RemoveOldExecutable(const std::string& Exe, int WaitMs) {
    fs::path old = PathOf(Exe);
    old += ".old";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        std::error_code ec;
        if (!fs::exists(old, ec)) return true;
        fs::remove(old, ec);
        if (!ec && !fs::exists(old, ec)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// ---- template pack -------------------------------------------------------------------------

TTemplatePackResult InstallTemplatePack(const TUpdater& Updater, const std::string& SettingsFolder,
                                        const std::string& InstalledPack, TProgressState& Progress) {
    TTemplatePackResult result;
    std::error_code ec;
    fs::create_directories(PathOf(SettingsFolder), ec);
    std::string bytes;
    if (Updater.Configured()) {
        const std::string target = JoinPath(SettingsFolder, TemplatePackName);
        const TFetchResult f = Updater.FetchSigned(TemplatePackName, target, Progress);
        if (f.Ok) {
            bytes = ReadWholeFile(target).value_or("");
            fs::remove(PathOf(target), ec);
            result.Source = f.Source;
        } else {
            result.Error = f.Error;
            if (f.Canceled) return result;
        }
    }
    if (bytes.empty() && !InstalledPack.empty()) {
        if (auto b = ReadWholeFile(InstalledPack)) {
            bytes = std::move(*b);
            result.Source = InstalledPack;
        }
    }
    if (bytes.empty()) {
        if (result.Error.empty()) result.Error = "No template pack is available";
        return result;
    }
    try {
        result.Unpack = UnpackCabinet(bytes, SettingsFolder);
        result.Installed = true;
    } catch (const std::exception& e) {
        result.Error = (result.Error.empty() ? "" : result.Error + "; ") + result.Source + ": " + e.what();
        result.Source.clear();
    }
    return result;
}

} // namespace selvaro
