#include "app/CountedReplays.h"

#include "params/PlatformPaths.h"
#include "params/uParams.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <sstream>

namespace selvaro {

namespace {
// A writer (the recording step, an import) holds the history only for a moment at a time;
// counting does not wait longer than this for it.
constexpr int kHistoryWaitMs = 250;
} // namespace

TCountedReplays::TCountedReplays(std::string Folder) : FFolder(std::move(Folder)) {}

TCountedReplays::~TCountedReplays() = default;

std::string TCountedReplays::ListFileName(const std::string& Folder) {
    return JoinPath(Folder, "CountedReplays.txt");
}

void TCountedReplays::Load() {
    const auto text = ReadWholeFile(ListFileName(FFolder));
    if (!text) return;
    std::istringstream in(*text);
    std::string line;
    std::lock_guard<std::mutex> g(FLock);
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        TGuidBytes hash{};
        if (StringToGuid(line, hash)) FCounted.insert(hash);
    }
}

bool TCountedReplays::InHistory(const TGuidBytes& Hash) {
    std::lock_guard<std::mutex> g(FHistoryLock);
    try {
        if (!FLookup) {
            const std::string file = JoinPath(FFolder, "stats.sdb");
            std::error_code ec;
            if (!std::filesystem::is_regular_file(PathOf(file), ec)) return false;
            FHistory = std::make_unique<SQLite::Database>(file, SQLite::OPEN_READONLY);
            FHistory->setBusyTimeout(kHistoryWaitMs);
            FLookup = std::make_unique<SQLite::Statement>(*FHistory, "select 1 from matchHistory where matchHash = ?");
        }
        FLookup->reset();
        FLookup->clearBindings();
        FLookup->bind(1, GuidToString(Hash));
        const bool found = FLookup->executeStep();
        FLookup->reset();
        return found;
    } catch (const std::exception&) {
        // No history yet (a database without its tables), or it is busy: the other two places
        // still know what was counted. The connection is made again next time.
        FLookup.reset();
        FHistory.reset();
        return false;
    }
}

bool TCountedReplays::Contains(const TGuidBytes& Hash) const {
    std::lock_guard<std::mutex> g(FLock);
    return FCounted.count(Hash) != 0;
}

bool TCountedReplays::Insert(const TGuidBytes& Hash) {
    std::lock_guard<std::mutex> g(FLock);
    return FCounted.insert(Hash).second;
}

void TCountedReplays::Keep(const TGuidBytes& Hash) {
    Insert(Hash);
    if (!KeepInMemoryOnly) AppendToFile(ListFileName(FFolder), GuidToString(Hash) + "\n");
}

} // namespace selvaro
