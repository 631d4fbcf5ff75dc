/*
 * Finds, downloads and installs signed updates of the program and its template pack. CheckVersion
 * reads the announced version from the server or else the fallback. FetchSigned gets the signature
 * first, then streams the file through a TMinisignVerifier into a sink: a TStagedFile beside the
 * executable, or a string for the pack. Once the data is accepted, InstallExecutable renames the
 * staged file over the program and keeps the old one as ".old", which RemoveOldExecutable deletes
 * later. Failures mostly travel as error texts in result structs, while TStagedFile throws and its
 * callers here convert that.
 */
#include "services/Updater.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"
#include "params/uParams.h"
#include "services/HTTPClient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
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

// Trailing slashes go first, so a base ending in "/" or "//" still gets exactly one before Rest.
// Callers pass over empty addresses, which would give just "/" and Rest.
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
    // A path that does not fit is cut and the buffer size returned, so n reaching that size counts
    // as failure too.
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
        // For an executable in PREFIX/bin this is PREFIX/share/selvaro; the next candidate is the
        // executable's own folder.
        candidates.push_back(dir.parent_path() / "share" / "selvaro" / TemplatePackName);
        candidates.push_back(dir / TemplatePackName);
    }
    // Comes last, so a pack found beside the installed program wins over the one in the build
    // tree. The test skips an empty definition.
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
            // Tested after each digit, so value cannot overflow its 64 bits: 4294967295 passes,
            // 4294967296 does not.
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
    // Refuses a text that ends with a dot, such as "1.2."; a leading or doubled dot already fails
    // in the loop. As a fourth dot fails there too, part is at most 3 below.
    if (!digits) return false;
    Parts[part] = static_cast<uint32_t>(value);
    return true;
}

// ---- downloads -----------------------------------------------------------------------------

TDownloadLimits TextDownloadLimits() {
    TDownloadLimits l;
    l.MaxBytes = 4096;  // version texts and signature files are small; anything larger is not one
    l.TotalSeconds = 60;
    return l;
}

TDownloadLimits ProgramDownloadLimits() {
    TDownloadLimits l;
    // A file of the full 256 MiB needs about 149 kB per second to arrive within the 30 minutes, so
    // for large files the total time is a tighter bound than the minimum rate.
    l.MaxBytes = int64_t{256} << 20;
    l.TotalSeconds = 30 * 60;
    l.MinBytesPerSecond = 2048;
    return l;
}

TDownloadLimits PackDownloadLimits() {
    TDownloadLimits l;
    l.MaxBytes = int64_t{16} << 20;
    l.TotalSeconds = 5 * 60;
    l.MinBytesPerSecond = 1024;
    return l;
}

TDownloadResult Download(const std::string& URL, const std::function<void(const char*, size_t)>& Sink,
                         TProgressState& Progress, const TDownloadLimits& Limits) {
    TDownloadResult result;
    TURL u;
    if (!u.From(URL)) {
        result.Error = "No server in the address " + URL;
        return result;
    }
    THTTPClient client(DefaultUserAgent, "", "", true);
    client.ConnectTimeout = Limits.ConnectSeconds * 1000;
    client.ResolveTimeout = 0;
    client.ReceiveTimeout = Limits.RateWindowSeconds * 1000;
    client.SendTimeout = Limits.RateWindowSeconds * 1000;
    client.MinimumRate = Limits.MinBytesPerSecond;
    client.TotalTimeout = Limits.TotalSeconds * 1000;
    THTTPGetRequest request;
    request.UseSSL = u.Scheme == "https";
    THTTPNotifyLoadResponse response;
    int64_t received = 0;
    // A negative MaxBytes turns off both size checks below.
    const int64_t cap = Limits.MaxBytes;
    auto tooLarge = [&] {
        return EHTTPError("The file is larger than " + std::to_string(cap) + " bytes, more than it can be");
    };
    response.NotifyBeginLoad = [&](THTTPNotifyLoadResponse&, int64_t Length) {
        // Refuses by the announced length before any data arrives. An answer that announces no
        // length, or too small a one, is caught by the count in NotifyLoading.
        if (cap >= 0 && Length > cap) throw tooLarge();
        Progress.SetPosition(0);
        Progress.SetMax(Length);  // -1: not announced, the bar just moves
    };
    response.NotifyLoading = [&](THTTPNotifyLoadResponse&, const uint8_t* Data, int32_t Length) {
        received += Length;
        // Checked before Sink, so Sink never gets more than cap bytes. With a cap of 4096 and
        // blocks of 3000 and 1500 bytes, the count reaches 4500 and the second block is dropped
        // whole.
        if (cap >= 0 && received > cap) throw tooLarge();
        Sink(reinterpret_cast<const char*>(Data), static_cast<size_t>(Length));
        Progress.SetPosition(received);
    };
    response.NotifyEndLoad = [&](THTTPNotifyLoadResponse&, int64_t) {
        if (Progress.Max() >= 0) Progress.SetPosition(Progress.Max());
    };
    // The handlers hold references to the locals above. Being declared after them, ctx is
    // destroyed first, also when something throws on the way out.
    std::unique_ptr<THTTPAsyncContext> ctx = client.Send(request, response, u);
    while (!ctx->IsClosed()) {
        if (Progress.IsCanceled()) {
            ctx.reset();  // stops the exchange and waits for its thread
            // What Sink received before the cancel stays with it; FetchSigned therefore clears its
            // target afterwards.
            result.Canceled = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.Status = response.HTTPStatus();
    // Read before ctx is released below, as the error text comes from it.
    result.Error = ctx->Error();
    // Without this, an exchange that ended with neither a status nor a reason would be described
    // by a bare status number.
    if (result.Status <= 0 && result.Error.empty()) result.Error = "No answer";
    ctx.reset();
    return result;
}

TDownloadResult DownloadToString(const std::string& URL, std::string& Out, TProgressState& Progress,
                                 const TDownloadLimits& Limits) {
    // After a failed download Out can hold part of the answer, so callers look at the result
    // before the text.
    Out.clear();
    return Download(URL, [&](const char* d, size_t n) { Out.append(d, n); }, Progress, Limits);
}

// ---- staged files ----------------------------------------------------------------------------

namespace {

#ifdef _WIN32
// _O_BINARY keeps the C runtime from turning each "\n" into "\r\n", which would change the signed
// bytes. A name already in use fails with EEXIST, and the caller draws another.
int OpenExclusive(const std::string& Path) {
    return _wopen(PathOf(Path).c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int64_t WriteSome(int File, const char* Data, size_t Size) {
    // _write takes an unsigned count and returns an int, so one call is held to 1 GiB;
    // TStagedFile::Write loops over the rest.
    return _write(File, Data, static_cast<unsigned>(std::min<size_t>(Size, 1u << 30)));
}
int64_t ReadAt(int File, char* Out, size_t Size, int64_t Offset) {
    // This moves the file position, unlike pread in the other branch. A ReadAll that completes
    // leaves it at the end of the data, where the next Write continues.
    if (_lseeki64(File, Offset, SEEK_SET) < 0) return -1;
    return _read(File, Out, static_cast<unsigned>(std::min<size_t>(Size, 1u << 30)));
}
// Truncating does not move the file position. Without the seek, the next write would land at the
// old offset and leave zeros before it.
bool Truncate(int File) { return _chsize_s(File, 0) == 0 && _lseeki64(File, 0, SEEK_SET) == 0; }
bool Flush(int File) { return _commit(File) == 0; }
void CloseFile(int File) { _close(File); }
#else
// Mode 0600 keeps the file to its owner while it is being filled; CopyPermissionsOf sets the final
// mode later.
int OpenExclusive(const std::string& Path) {
    // O_EXCL with O_CREAT never opens what already exists, a symbolic link included.
    return ::open(Path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
}
int64_t WriteSome(int File, const char* Data, size_t Size) { return ::write(File, Data, Size); }
int64_t ReadAt(int File, char* Out, size_t Size, int64_t Offset) {
    return ::pread(File, Out, Size, static_cast<off_t>(Offset));
}
bool Truncate(int File) { return ::ftruncate(File, 0) == 0 && ::lseek(File, 0, SEEK_SET) == 0; }
bool Flush(int File) { return ::fsync(File) == 0; }
void CloseFile(int File) { ::close(File); }
#endif

// ".NAME.update-" followed by random letters: the temporary names of an update beside NAME.
std::string StagedPrefix(const std::string& Name) { return "." + Name + ".update-"; }

// The names need not be secret, only unlikely to meet: creating a file under an existing name
// fails, and the callers then draw again.
std::string RandomSuffix() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock. The clock is mixed in because random_device may be
    // deterministic on some platforms.
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::string s;
    // The subtraction leaves out the terminating zero: 37 - 1 = 36 letters to pick from.
    for (int i = 0; i < 12; ++i) s += letters[random() % (sizeof letters - 1)];
    return s;
}

} // namespace

// The file is made in the folder where it will end up, because a hard link or a plain rename works
// only within one filesystem. FPath stays empty while the file has no name; the destructor and
// Materialize decide by that.
TStagedFile::TStagedFile(const std::string& Folder, const std::string& Name) : FFolder(Folder), FName(Name) {
#if defined(O_TMPFILE)
    // A file without a name: nothing is left behind whatever happens to the program.
    FFile = ::open(PathText(PathOf(Folder)).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    // Runs where O_TMPFILE is not defined or the open above failed. Only a name already taken is
    // worth another draw; an error such as a missing folder ends the loop at once.
    for (int attempt = 0; FFile < 0 && attempt < 100; ++attempt) {
        const std::string path = JoinPath(Folder, StagedPrefix(Name) + RandomSuffix());
        FFile = OpenExclusive(path);
        if (FFile >= 0) FPath = path;
        else if (errno != EEXIST) break;
    }
    if (FFile < 0) throw Exception("Cannot create a temporary file in " + Folder + ": " + std::strerror(errno));
}

// The file is closed first, since Windows does not remove a file held open this way. The error
// code overload keeps a failed removal from throwing out of the destructor.
TStagedFile::~TStagedFile() {
    if (FFile >= 0) CloseFile(FFile);
    if (!FPath.empty() && !FPlaced) {
        std::error_code ec;
        fs::remove(PathOf(FPath), ec);
    }
}

// One call may take only part of the data, so the loop moves on by what was written. FSize grows
// with each part and stays in step with the file even if a later part fails. A result of zero
// counts as failure, otherwise the loop might never end.
void TStagedFile::Write(const char* Data, size_t Size) {
    while (Size > 0) {
        const int64_t n = WriteSome(FFile, Data, Size);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            throw Exception("Cannot write the downloaded file in " + FFolder + ": " + std::strerror(errno));
        }
        Data += n;
        Size -= static_cast<size_t>(n);
        FSize += n;
    }
}

// The file and its name, if it has one, are kept, so the next source can write from the start.
void TStagedFile::Clear() {
    if (!Truncate(FFile)) throw Exception("Cannot empty the temporary file in " + FFolder);
    FSize = 0;
}

std::string TStagedFile::ReadAll() const {
    std::string out(static_cast<size_t>(FSize), '\0');
    size_t done = 0;
    while (done < out.size()) {
        const int64_t n = ReadAt(FFile, out.data() + done, out.size() - done, static_cast<int64_t>(done));
        // Zero means the file ended before FSize bytes, which is an error here, not a shorter
        // result.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            throw Exception("Cannot read the temporary file in " + FFolder);
        }
        done += static_cast<size_t>(n);
    }
    return out;
}

void TStagedFile::CopyPermissionsOf(const std::string& File) {
#ifndef _WIN32
    struct stat st {};
    // Set-user-ID and set-group-ID are not carried over: 04755 becomes 0755. fchmod ignores the
    // umask, so the bits arrive as they are. If stat fails, the mode stays unchanged.
    if (::stat(File.c_str(), &st) == 0) ::fchmod(FFile, st.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
#else
    (void)File;
#endif
}

std::string TStagedFile::Materialize() {
    // Flushed before the caller can rename the file, so that after a crash the program's name does
    // not stand for data that never reached the disk.
    if (!Flush(FFile)) throw Exception("Cannot write the downloaded file in " + FFolder + ": " + std::strerror(errno));
    if (!FPath.empty()) return FPath;
#ifndef _WIN32
    // The unnamed file gets a fresh name through its descriptor.
    const std::string self = "/proc/self/fd/" + std::to_string(FFile);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = JoinPath(FFolder, StagedPrefix(FName) + RandomSuffix());
        // AT_SYMLINK_FOLLOW leads through the /proc link to the open file itself; without it the
        // link would be the source. linkat never replaces an existing name but fails with EEXIST,
        // and then another suffix is tried.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            FPath = path;
            return FPath;
        }
        if (errno != EEXIST) break;
    }
#endif
    throw Exception("Cannot name the downloaded file in " + FFolder + ": " + std::strerror(errno));
}

// ---- version check and signed files ------------------------------------------------------

TUpdater::TUpdater(std::string Server, std::string Fallback, std::string PublicKey, std::string CurrentVersion)
    : FServer(Trim(Server)), FFallback(Trim(Fallback)), FPublicKey(Trim(PublicKey)),
      FCurrentVersion(std::move(CurrentVersion)) {}

std::string TUpdater::VersionURL(bool Fallback) const {
    return Fallback ? JoinURL(FFallback, "version.txt") : JoinURL(FServer, "updater/?version=Selvaro");
}

// For "a.bin" the server path is "updater/download/a.bin", while the fallback holds it directly
// under its address. FetchSigned appends ".minisig" to the same URL for the signature.
std::string TUpdater::FileURL(const std::string& Name, bool Fallback) const {
    return Fallback ? JoinURL(FFallback, Name) : JoinURL(FServer, "updater/download/" + Name);
}

// The first source that answers with a readable version decides. If the server fails and the
// fallback answers, the server's error is cleared; if both fail, the last error remains.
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
    // An own version that does not parse has no order, so further down any text different from it
    // counts as an update.
    const bool ownParsed = ParseVersion(FCurrentVersion, own);
    for (const bool fallback : {false, true}) {
        if ((fallback ? FFallback : FServer).empty()) continue;
        const std::string url = VersionURL(fallback);
        std::string text;
        const TDownloadResult r = DownloadToString(url, text, Progress, TextLimits);
        // A cancel ends the whole check; the fallback is tried only after a failed request or an
        // unreadable answer.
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
        // Only a newer version is an update; an older one is a roll-back, taken only when
        // asked for.
        check.Older = ownParsed && parts < own;
        check.NeedDownload = ownParsed ? (parts > own || (check.Older && AllowOlder)) : version != FCurrentVersion;
        return check;
    }
    return check;
}

// Sink gets the bytes before Finish has judged them, so a caller may use them only when the result
// is Ok. Clear empties Sink's target before each file download and again after a failed, cancelled
// or refused one.
TFetchResult TUpdater::FetchSigned(const std::string& Name, const std::string& Version, const TDownloadLimits& Limits,
                                   TProgressState& Progress, const std::function<void()>& Clear,
                                   const std::function<void(const char*, size_t)>& Sink) const {
    TFetchResult result;
    if (!Configured()) {
        result.Error = "No update server is set";
        return result;
    }
    TMinisignPublicKey key;
    try {
        // The key is parsed before any request, so an unusable one costs no download.
        key = ParseMinisignPublicKey(FPublicKey.empty() ? BuiltInUpdatePublicKey() : FPublicKey);
    } catch (const ESignatureError& e) {
        result.Error = std::string("No usable public key: ") + e.what();
        return result;
    }
    std::array<uint32_t, 4> announced{};
    // An empty Version skips both this test and the comparison with the signed version below.
    if (!Version.empty() && !ParseVersion(Trim(Version), announced)) {
        result.Error = "The announced version " + Version + " is not a version";
        return result;
    }
    for (const bool fallback : {false, true}) {
        if ((fallback ? FFallback : FServer).empty()) continue;
        const std::string url = FileURL(Name, fallback);
        std::string signature;
        // If the signature cannot be fetched, r keeps that failure and the checks after the next
        // block handle it. They thus serve both downloads.
        TDownloadResult r = DownloadToString(url + ".minisig", signature, Progress, TextLimits);
        std::unique_ptr<TMinisignVerifier> verifier;
        if (r.Ok()) {
            // What the signature says is checked before the file is downloaded.
            try {
                // A new verifier for each source, so the second attempt does not start with hash
                // data left from the first.
                verifier = std::make_unique<TMinisignVerifier>(signature, key, Name);
                if (!Version.empty()) {
                    const std::string signedVersion = TrustedCommentVersion(verifier->Signature().TrustedComment);
                    std::array<uint32_t, 4> parts{};
                    if (!ParseVersion(signedVersion, parts) || parts != announced)
                        throw ESignatureError("The signature is for version " +
                                              (signedVersion.empty() ? std::string("(none named)") : signedVersion) +
                                              ", not for the announced " + Version);
                }
            } catch (const ESignatureError& e) {
                // A refused signature ends the fetch without trying the fallback; only a failed
                // download moves on to it.
                result.SignatureRefused = true;
                result.Source = url;
                result.Error = url + ": " + e.what() + "; nothing was installed";
                return result;
            }
            Clear();
            r = Download(
                url,
                [&](const char* d, size_t n) {
                    // The verifier sees the same blocks in the same order as Sink, so the verdict
                    // of Finish holds for what was stored without reading it back.
                    verifier->Update(d, n);
                    Sink(d, n);
                },
                Progress, Limits);
        }
        if (r.Canceled) {
            Clear();
            result.Canceled = true;
            result.Error = "cancelled";
            return result;
        }
        if (!r.Ok()) {
            Clear();
            result.Error = url + ": " + Describe(r);
            continue;
        }
        try {
            // The verifier exists here: r can be Ok only if the signature download succeeded, and
            // that branch creates it.
            verifier->Finish();
        } catch (const ESignatureError& e) {
            Clear();
            result.SignatureRefused = true;
            result.Source = url;
            result.Error = url + ": " + e.what() + "; the file was deleted";
            return result;
        }
        result.Ok = true;
        result.Source = url;
        result.Error.clear();
        return result;
    }
    return result;
}

TFetchResult TUpdater::FetchSignedFile(const std::string& Name, const std::string& Version, TStagedFile& File,
                                       TProgressState& Progress) const {
    // FetchSigned would skip the version comparison for an empty text, so a program file is
    // refused here without one.
    if (Version.empty()) {
        TFetchResult r;
        r.Error = "No version was announced for " + Name;
        return r;
    }
    try {
        return FetchSigned(
            Name, Version, ProgramLimits, Progress, [&] { File.Clear(); },
            [&](const char* d, size_t n) { File.Write(d, n); });
    } catch (const std::exception& e) {  // the temporary file could not be emptied
        TFetchResult r;
        r.Error = e.what();
        return r;
    }
}

TFetchResult TUpdater::FetchSignedBytes(const std::string& Name, std::string& Out, TProgressState& Progress) const {
    // The pack has no announced version, hence the empty text. Its signature and the file name in
    // it are still checked.
    return FetchSigned(
        Name, "", PackLimits, Progress, [&] { Out.clear(); }, [&](const char* d, size_t n) { Out.append(d, n); });
}

// ---- installing an executable ------------------------------------------------------------

void TFileOps::Rename(const fs::path& From, const fs::path& To, std::error_code& Ec) { fs::rename(From, To, Ec); }

void TFileOps::Link(const fs::path& From, const fs::path& To, std::error_code& Ec) {
    fs::create_hard_link(From, To, Ec);
}

void TFileOps::Copy(const fs::path& From, const fs::path& To, std::error_code& Ec) {
    // With copy_options::none an existing target is an error, so InstallExecutable removes the
    // earlier ".old" first.
    fs::copy_file(From, To, fs::copy_options::none, Ec);
}

void TFileOps::Remove(const fs::path& Path, std::error_code& Ec) { fs::remove(Path, Ec); }

// Tries a real file instead of reading permission bits, which would not tell of a read-only mount.
// The probe is never marked as placed, so its destructor removes the name again.
bool TFileOps::CanWriteFolder(const fs::path& Folder) {
    try {
        TStagedFile probe(PathText(Folder), "write-test");
        probe.Materialize();  // a name can be made, and so renamed
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TFileOps::IsPackageManaged(const fs::path& File) {
#ifdef _WIN32
    (void)File;
    return false;
#else
    // The Debian package of the program lists the files it installed.
    std::ifstream list("/var/lib/dpkg/info/selvaro.list");
    // Where this list does not exist, the program did not come from the package.
    if (!list) return false;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(File, ec);
    for (std::string line; std::getline(list, line);) {
        if (line.empty()) continue;
        // Both sides are resolved, so a file listed under /bin matches one in /usr/bin where the
        // first folder is a link to the second.
        const fs::path listed = fs::weakly_canonical(PathOf(line), ec);
        if (!ec && listed == real) return true;
    }
    return false;
#endif
}

// The package check comes first because root can write into a packaged program's folder and would
// pass the second test. That test looks at the folder, not the file, since a rename changes the
// folder's entries. Why is filled only when the answer is false.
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

// The preparations that can fail, such as permissions, the staged name and an earlier ".old", come
// before exe itself is touched. An error in them leaves the running program as it was.
TInstallResult InstallExecutable(TStagedFile& NewFile, const std::string& Exe, TFileOps& Ops) {
    TInstallResult r;
    const fs::path exe = PathOf(Exe);
    fs::path old = exe;
    // Appends to the whole name: "app.exe" becomes "app.exe.old", where replace_extension would
    // give "app.old".
    old += ".old";
    if (!CanReplaceExecutable(Exe, r, Ops)) return r;
    std::string staged;
    try {
        // Done before Materialize, so a file that had no name appears in the folder with its final
        // mode.
        NewFile.CopyPermissionsOf(Exe);  // executable as the old one was
        staged = NewFile.Materialize();
    } catch (const std::exception& e) {
        r.Message = e.what();
        return r;
    }
    std::error_code ec;
    // symlink_status looks at the link itself. A dangling link called ".old" would seem absent to
    // a plain exists and then make the link or rename below fail.
    if (fs::exists(fs::symlink_status(old, ec))) {
        Ops.Remove(old, ec);
        if (ec) {
            r.Message = "Cannot remove " + PathText(old) + ": " + ec.message();
            return r;
        }
    }
#ifdef _WIN32
    // A running program cannot be replaced, only renamed: aside first, back on failure.
    Ops.Rename(exe, old, ec);
    // Exe still has its own name at this point, so there is nothing to move back.
    if (ec) {
        r.Message = "Cannot move " + Exe + " aside: " + ec.message();
        return r;
    }
    Ops.Rename(PathOf(staged), exe, ec);
    if (ec) {
        const std::string why = ec.message();
        std::error_code back;
        Ops.Rename(old, exe, back);
        r.Status = TInstallStatus::RolledBack;
        r.Message = back ? "Cannot move the new program into place (" + why + ") nor the old one back (" +
                               back.message() + "); it is at " + PathText(old)
                         : "Cannot move the new program into place (" + why + "); the old one is back in place";
        return r;
    }
#else
    // The old program keeps a second name; then one rename puts the new one in place.
    Ops.Link(exe, old, ec);
    // Not every filesystem has hard links; a copy also keeps the old program and leaves exe
    // untouched.
    if (ec) {
        ec.clear();
        Ops.Copy(exe, old, ec);
    }
    if (ec) {
        // A failed copy can leave part of a file behind. Its removal has its own error code, so
        // that ec still holds the reason for the message.
        std::error_code ignore;
        Ops.Remove(old, ignore);
        r.Message = "Cannot keep the old program as " + PathText(old) + ": " + ec.message();
        return r;
    }
    // A POSIX rename replaces the target in one step, so exe names either the old or the new
    // program and is never missing. The running process keeps the old file open.
    Ops.Rename(PathOf(staged), exe, ec);
    if (ec) {
        std::error_code ignore;
        // Exe is still the old program, so its second name is no longer needed.
        Ops.Remove(old, ignore);
        r.Status = TInstallStatus::RolledBack;
        r.Message = "Cannot move the new program into place (" + ec.message() + "); the old one stays in place";
        return r;
    }
#endif
    // After the rename the staged name is no longer this object's to remove; the destructor skips
    // its removal for a placed file.
    NewFile.Placed();
    r.Status = TInstallStatus::Installed;
    r.Message = "Installed " + Exe;
    return r;
}

TInstallResult InstallExecutable(TStagedFile& NewFile, const std::string& Exe) {
    TFileOps ops;
    return InstallExecutable(NewFile, Exe, ops);
}

TProgramUpdate UpdateProgram(const TUpdater& Updater, const std::string& Name, const std::string& Version,
                             const std::string& Exe, TProgressState& Progress, TFileOps& Ops) {
    TProgramUpdate u;
    // Tested before the download, so that a program which cannot be replaced costs no transfer.
    // InstallExecutable tests again, as the download may take long.
    if (!CanReplaceExecutable(Exe, u.Install, Ops)) {
        u.Fetch.Error = u.Install.Message;
        return u;
    }
    std::unique_ptr<TStagedFile> file;
    try {
        // Staged in the executable's own folder, which keeps the final rename within one
        // filesystem.
        file = std::make_unique<TStagedFile>(PathText(PathOf(Exe).parent_path()), PathText(PathOf(Exe).filename()));
    } catch (const std::exception& e) {
        u.Fetch.Error = e.what();
        return u;
    }
    u.Fetch = Updater.FetchSignedFile(Name, Version, *file, Progress);
    // The staged file is dropped on return, and its destructor removes what was downloaded.
    if (!u.Fetch.Ok) return u;
    u.Install = InstallExecutable(*file, Exe, Ops);
    return u;
}

TProgramUpdate UpdateProgram(const TUpdater& Updater, const std::string& Name, const std::string& Version,
                             const std::string& Exe, TProgressState& Progress) {
    TFileOps ops;
    return UpdateProgram(Updater, Name, Version, Exe, Progress, ops);
}

// Returns true once no ".old" is left, false if it still exists when the time is up.
bool RemoveOldExecutable(const std::string& Exe, int WaitMs) {
    fs::path old = PathOf(Exe);
    old += ".old";
    // Temporary files of an update that was interrupted where they had a name.
    {
        std::error_code ec;
        // The same prefix that TStagedFile gives its names: for "app" it is ".app.update-". If the
        // two differed, leftovers would stay in the folder.
        const std::string prefix = StagedPrefix(PathText(PathOf(Exe).filename()));
        for (fs::directory_iterator it(PathOf(Exe).parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = PathText(it->path().filename());
            std::error_code fe;
            // Only regular files go; a folder or symbolic link that happens to carry the prefix is
            // left alone.
            if (name.rfind(prefix, 0) == 0 && it->is_regular_file(fe) && !it->is_symlink(fe))
                fs::remove(it->path(), fe);
        }
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    // Windows does not delete a program that is still running, so the removal is repeated until
    // the old process has ended. It is tried at least once even with WaitMs 0; with 250 the tries
    // come at about 0, 100, 200 and 300 ms.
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
        // Into memory within the pack's limits: no file until the pack is unpacked.
        const TFetchResult f = Updater.FetchSignedBytes(TemplatePackName, bytes, Progress);
        if (f.Ok) {
            result.Source = f.Source;
        } else {
            // Drops any part of a failed download, since empty bytes are what leads to the
            // installed pack below.
            bytes.clear();
            result.Error = f.Error;
            result.Refused = f.SignatureRefused;
            // A cancel stops here; other failures go on to the installed pack. Error and Refused
            // are kept even if that pack then installs, so the caller can report both.
            if (f.Canceled) return result;
        }
    }
    if (bytes.empty() && !InstalledPack.empty()) {
        // A pack that cannot be read leaves bytes empty and ends in the error below.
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
        // Keeps an earlier download error in front, giving "download error; source: reason", so
        // that neither cause is lost.
        result.Error = (result.Error.empty() ? "" : result.Error + "; ") + result.Source + ": " + e.what();
        // A malformed cabinet counts as refused, while other errors during unpacking leave the
        // flag as it was.
        result.Refused = result.Refused || dynamic_cast<const ECabinetError*>(&e) != nullptr;
        result.Source.clear();
    }
    return result;
}

} // namespace selvaro
