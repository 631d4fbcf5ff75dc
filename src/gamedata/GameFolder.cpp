#include "gamedata/GameFolder.h"

#include "streams/Stream.h"

#include <filesystem>

namespace selvaro {

namespace fs = std::filesystem;

std::string TFolderFileSource::Key(std::string Name) {
    for (auto& c : Name) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Name;
}

TFolderFileSource::TFolderFileSource(const std::string& Folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(Folder), ec)) throw EFOpenError("No such folder: " + Folder);
    const fs::path root(Folder);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        FFiles[Key(it->path().lexically_relative(root).generic_string())] = it->path().string();
    }
}

std::unique_ptr<TStream> TFolderFileSource::GetFile(const std::string& Name) {
    auto it = FFiles.find(Key(Name));
    if (it == FFiles.end()) return nullptr;
    return std::make_unique<TFileStream>(it->second);
}

bool TFolderFileSource::HasFile(const std::string& Name) { return FFiles.count(Key(Name)) != 0; }

} // namespace selvaro
