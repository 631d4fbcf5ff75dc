#include "gamedata/GameFolder.h"

#include "streams/Stream.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace selvaro {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 text inside the program.
fs::path PathFromText(const std::string& Text) { return fs::path(std::u8string(Text.begin(), Text.end())); }
std::string TextOfPath(const fs::path& Path) {
    const std::u8string u = Path.u8string();
    return std::string(u.begin(), u.end());
}

} // namespace

std::string TFolderFileSource::Key(std::string Name) {
    for (auto& c : Name) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Name;
}

TFolderFileSource::TFolderFileSource(const std::string& Folder) {
    std::error_code ec;
    if (!fs::is_directory(PathFromText(Folder), ec)) throw EFOpenError("No such folder: " + Folder);
    // Each folder is listed once and the storage paths are put together on the way down, so
    // that no file's path is resolved against the file system again (thousands of files).
    // Linked folders are not entered.
    std::vector<std::pair<fs::path, std::string>> folders{{PathFromText(Folder), std::string()}};
    while (!folders.empty()) {
        auto [folder, prefix] = std::move(folders.back());
        folders.pop_back();
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            const std::string name = prefix + TextOfPath(it->path().filename());
            std::error_code e2;
            if (it->is_directory(e2) && !it->is_symlink(e2)) folders.emplace_back(it->path(), name + "/");
            else if (it->is_regular_file(e2)) FFiles[Key(name)] = TextOfPath(it->path());
        }
        ec.clear();
    }
}

std::unique_ptr<TStream> TFolderFileSource::GetFile(const std::string& Name) {
    auto it = FFiles.find(Key(Name));
    if (it == FFiles.end()) return nullptr;
    return std::make_unique<TFileStream>(it->second);
}

bool TFolderFileSource::HasFile(const std::string& Name) { return FFiles.count(Key(Name)) != 0; }

} // namespace selvaro
