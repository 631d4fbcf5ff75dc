// The text lists a game-data cache server publishes per build, and checks of what it sends.
// Every list is UTF-8, one entry per line (LF or CR LF, a byte-order mark is dropped, empty
// lines are skipped). A list with any line that does not have its form is rejected as a
// whole: a server that answers with an error page or a damaged file yields nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace selvaro {

struct TKnownBuild {
    int32_t Build = 0;
    int32_t Kind = 0;
};

struct TImageListEntry {
    std::string FileName;  // the game path in image-key form (see ImageKey)
    std::string Hash;      // 32 lower-case hexadecimal digits
};

// True for 32 hexadecimal digits (either case).
bool IsMD5Text(std::string_view Text);

// "build<TAB>kind" per line, both decimal (kind may be negative).
std::optional<std::vector<TKnownBuild>> ParseKnownBuilds(std::string_view Text);
// One content hash per line; hashes come back lower-cased.
std::optional<std::vector<std::string>> ParseHashList(std::string_view Text);
// "file name<TAB>hash" per line; names come back in image-key form.
std::optional<std::vector<TImageListEntry>> ParseImagesList(std::string_view Text);

// The key under which a game image is looked up: lower case (ASCII letters), "/" turned into
// "\", as the catalogs write texture paths ("assets\textures\x.dds").
std::string ImageKey(std::string_view FileName);

// The lines of a text (LF or CR LF; a UTF-8 byte-order mark dropped).
std::vector<std::string> TextLines(std::string_view Text);

} // namespace selvaro
