/*
 * Gives the settings their folders, locale name and file access, with separate Windows and POSIX
 * bodies behind the same functions. On POSIX a folder comes from the environment first and ends in
 * a default below the home folder, with the user's XDG configuration asked in between for
 * Documents. Writing is either a replacement through a temporary file and a rename, or a plain
 * append; both raise EFileWriteError. Reading and the folder tests report failure through their
 * result instead.
 */
#include "params/PlatformPaths.h"

#include "params/ParamsErrors.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace selvaro {

std::optional<std::string> EnvironmentValue(const char* Name) {
    const char* v = std::getenv(Name);
    // An empty variable counts as unset, so the callers' fallback chains move on to their next
    // source.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

#ifdef _WIN32

std::string PlatformUiLocaleName() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) return {};
    return PathText(fs::path(name));
}

namespace {
std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = PathText(fs::path(path));
    // The shell allocates the path and the caller frees it, also after a failed call; a null
    // pointer is accepted here.
    CoTaskMemFree(path);
    return result;
}
} // namespace

std::string PlatformDocumentsFolder() { return KnownFolder(FOLDERID_Documents); }
std::string PlatformCommonDataFolder() { return KnownFolder(FOLDERID_ProgramData); }

#else

std::string PlatformUiLocaleName() {
    // The order is the POSIX precedence: LC_ALL overrides LC_MESSAGES, which overrides LANG.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto v = EnvironmentValue(name)) return *v;
    return {};
}

namespace {

std::string HomeFolder() {
    if (auto h = EnvironmentValue("HOME")) return *h;
    // Without HOME the password database names the folder; "/" keeps the result an absolute path
    // when the user has no entry there.
    if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/";
}

// One line of user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents"
std::optional<std::string> UserDirsEntry(const std::string& Home, const std::string& Key) {
    std::string config = EnvironmentValue("XDG_CONFIG_HOME").value_or(Home + "/.config");
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos || line[b] == '#') continue;
        // The "=" is part of the comparison, so a longer name that merely begins with Key does not
        // match.
        if (line.compare(b, Key.size() + 1, Key + "=") != 0) continue;
        std::string v = line.substr(b + Key.size() + 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // With a home of /home/u, "$HOME/Docs" becomes "/home/u/Docs". The first line with the key
        // decides: a relative value ends the search, and the caller falls back to its default.
        if (v.rfind("$HOME", 0) == 0) v = Home + v.substr(5);
        else if (v.empty() || v[0] != '/') return std::nullopt;  // only absolute paths count
        return v;
    }
    return std::nullopt;
}

} // namespace

std::string PlatformDocumentsFolder() {
    if (auto v = EnvironmentValue("XDG_DOCUMENTS_DIR")) return *v;
    const std::string home = HomeFolder();
    if (auto v = UserDirsEntry(home, "XDG_DOCUMENTS_DIR")) return *v;
    return home + "/Documents";
}

std::string PlatformCommonDataFolder() {
    if (auto v = EnvironmentValue("XDG_DATA_HOME")) return *v;
    return HomeFolder() + "/.local/share";
}

#endif

std::string PlatformTempFolder() {
    std::error_code ec;
    fs::path p = fs::temp_directory_path(ec);
    if (ec) return ".";
    // The loop below leaves at least one character, so a root folder "/" stays "/".
    std::string s = p.string();
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

bool IsInsideFolder(const std::filesystem::path& Folder, const std::filesystem::path& File) {
    std::error_code ec;
    // weakly_canonical follows links in the part of the path that exists and normalises the rest,
    // so File need not exist yet. A path that cannot be resolved counts as outside.
    const std::filesystem::path base = std::filesystem::weakly_canonical(Folder, ec);
    if (ec) return false;
    const std::filesystem::path target = std::filesystem::weakly_canonical(File, ec);
    if (ec) return false;
    auto b = base.begin(), t = target.begin();
    // Comparing whole components instead of text keeps /a/bc from passing as a file inside /a/b.
    for (; b != base.end(); ++b, ++t) {
        if (t == target.end() || *b != *t) return false;
    }
    // Something must remain after the folder's own components, which is why the folder itself
    // gives false.
    return t != target.end();
}

std::optional<std::string> ReadWholeFile(const std::string& FileName) {
    std::ifstream in(PathOf(FileName), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    // For an empty file this sets the fail state of ss, not of in, so the result is an empty
    // string and not nothing.
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

#ifdef _WIN32

void WriteFileAtomically(const std::string& FileName, const std::string& Data) {
    const fs::path target = PathOf(FileName);
    // A new file of a name of its own: whatever stands at a name chosen before (a link
    // planted there) is never opened.
    fs::path temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08lx%04x.tmp", GetTickCount(), static_cast<unsigned>(rand() & 0xFFFF));
        temp = PathOf(FileName + suffix);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // Only a name already taken is worth another attempt; any other error would meet the next
        // name too.
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) throw EFileWriteError("Cannot create file " + PathText(temp));
    DWORD written = 0;
    // A short write counts as a failure, so incomplete data is not moved over the target.
    const bool ok = WriteFile(h, Data.data(), static_cast<DWORD>(Data.size()), &written, nullptr) &&
                    written == Data.size() && FlushFileBuffers(h);
    // The handle was opened without sharing, so it has to be closed before the file can be moved
    // or deleted.
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp.c_str());
        throw EFileWriteError("Cannot write file " + FileName);
    }
}

void AppendToFile(const std::string& FileName, const std::string& Data) {
    // FILE_APPEND_DATA without general write access places the bytes at the end of the file; the
    // sharing flags let other programs keep it open for reading or writing meanwhile.
    HANDLE h = CreateFileW(PathOf(FileName).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw EFileWriteError("Cannot open file " + FileName);
    DWORD written = 0;
    const bool ok = WriteFile(h, Data.data(), static_cast<DWORD>(Data.size()), &written, nullptr) &&
                    written == Data.size();
    CloseHandle(h);
    if (!ok) throw EFileWriteError("Cannot write file " + FileName);
}

#else

namespace {

// Repeats write() until everything is out, because one call may take only part of the bytes. An
// interrupted call is simply retried. The descriptor stays open on failure; closing it is the
// caller's task.
void WriteAll(int fd, const std::string& Data, const std::string& FileName) {
    const char* p = Data.data();
    size_t left = Data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EFileWriteError("Cannot write file " + FileName + ": " + std::strerror(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

} // namespace

void WriteFileAtomically(const std::string& FileName, const std::string& Data) {
    // A new file of a name of its own beside the target (created exclusively: whatever stands
    // at a name chosen before, such as a link planted there, is never opened or followed).
    std::string temp = FileName + ".XXXXXX.tmp";
    // The 4 is the length of ".tmp", which tells mkostemps that the six X stand just before it.
    // They are replaced in place, so temp holds the real name afterwards. Being beside the target
    // keeps the rename within one folder.
    const int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0)
        throw EFileWriteError("Cannot create a file beside " + FileName + ": " + std::strerror(errno));
    try {
        // Keep the permissions of the file being replaced (a new file: rw-r--r--).
        mode_t mode = 0644;
        struct stat st {};
        // The mask drops the file type and keeps the permission bits. mkostemps creates the file
        // for its owner alone, so without the fchmod below other users would lose access to a
        // replaced file.
        if (::stat(FileName.c_str(), &st) == 0) mode = st.st_mode & 07777;
        if (::fchmod(fd, mode) != 0)
            throw EFileWriteError("Cannot set the permissions of " + temp + ": " + std::strerror(errno));
        WriteAll(fd, Data, temp);
        // Flushing must come before the rename; otherwise a power failure could leave the new name
        // pointing at data that never reached the disk.
        if (::fsync(fd) != 0)
            throw EFileWriteError("Cannot flush file " + temp + ": " + std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), FileName.c_str()) != 0) {
        // Saved first because unlink may overwrite errno before the message is built.
        const int err = errno;
        ::unlink(temp.c_str());
        throw EFileWriteError("Cannot replace file " + FileName + ": " + std::strerror(err));
    }
    // Make the rename itself durable.
    std::string dir = fs::path(FileName).parent_path().string();
    // A bare name such as "a.ini" has no parent part and lies in the current folder.
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is no error, as the new content is already in place by now.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void AppendToFile(const std::string& FileName, const std::string& Data) {
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EFileWriteError("Cannot open file " + FileName + ": " + std::strerror(errno));
    try {
        WriteAll(fd, Data, FileName);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

#endif

// Tries a real creation instead of reading permission bits, which do not tell about read-only
// mounts or access lists. The random name keeps two probes from colliding.
bool CanWriteInFolder(const std::string& Folder) {
    std::random_device random;
    const fs::path probe = PathOf(Folder) / (".selvaro-write-test-" + std::to_string(random()));
    // "x": created here or not at all (never an existing file or a link's target).
#ifdef _WIN32
    std::FILE* f = _wfopen(probe.c_str(), L"wbx");
#else
    std::FILE* f = std::fopen(probe.c_str(), "wbx");
#endif
    if (!f) return false;
    std::fclose(f);
    std::error_code ec;
    // The error_code form does not throw, so a failed removal leaves the answer true.
    fs::remove(probe, ec);
    return true;
}

} // namespace selvaro
