// Cabinet archives (the template pack): read from memory with libmspack, and unpacked into
// a folder only when every name in them stays inside that folder.
#pragma once

#include "streams/Exception.h"

#include <cstdint>
#include <string>
#include <vector>

namespace selvaro {

SELVARO_DECLARE_EXCEPTION(ECabinetError, Exception);

struct TCabinetEntry {
    std::string Name;  // as stored, UTF-8
    std::string Data;
};

struct TCabinetLimits {
    size_t MaxFiles = 4096;
    uint64_t MaxTotalSize = 64ull << 20;  // all unpacked bytes together
};

// Every file of a cabinet held in memory, in archive order. Raises ECabinetError for a
// damaged archive, one that continues in another cabinet, or one over the limits.
std::vector<TCabinetEntry> ReadCabinet(const std::string& Bytes, const TCabinetLimits& Limits = {});

// A stored name as a relative path with "/" separators, "." segments dropped. Raises
// ECabinetError for a name that is empty, absolute (leading separator or drive), has a ".."
// segment, control characters, or is not UTF-8.
std::string SafeRelativeName(const std::string& Name);

// The stored names of a pack as relative paths (SafeRelativeName of each), once they have been
// checked against each other as a file system that ignores letter case and trailing dots and
// spaces sees them (Windows, macOS): no name twice, and no name that is a file in one entry and
// a folder in another ("yy" and "yy\q"). Raises ECabinetError naming both entries.
std::vector<std::string> CheckedPackNames(const std::vector<TCabinetEntry>& Entries);

struct TUnpackResult {
    std::vector<std::string> Written;  // relative names of the files written
    std::vector<std::string> Kept;     // user files that differed, kept under a ".bak" name
};

// Unpacks the cabinet into Folder. All names are checked before anything is written, against
// each other (CheckedPackNames) and against what the folder holds (a file where the pack needs
// a folder, or a folder where it has a file); one bad name refuses the whole archive. A file that exists with other content is first
// renamed to NAME.bak (NAME.bak2, ... when that exists too); one with the same content is
// left alone. Raises ECabinetError (nothing written) or the file system's error.
TUnpackResult UnpackCabinet(const std::string& Bytes, const std::string& Folder, const TCabinetLimits& Limits = {});

} // namespace selvaro
