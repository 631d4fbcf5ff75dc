// Copies of real replay files with some inner files replaced, for example a lobby that no
// decoder can read (as a new game build might write it).
#pragma once

#include "MPQWriter.h"
#include "streams/MPQLib.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace selvaro::testing {

// The inner files the replay loader reads.
inline const std::vector<std::string>& ReplayInnerFileNames() {
    static const std::vector<std::string> names = {
        "replay.details",        "replay.initData",        "replay.tracker.events",    "replay.game.events",
        "replay.message.events", "replay.attributes.events", "replay.server.battlelobby"};
    return names;
}

// The bytes of one inner file of a replay (empty when it has none).
inline std::vector<uint8_t> ReadInnerFile(const std::string& Replay, const std::string& Name) {
    TMPQArchive a;
    a.LoadFromFile(Replay);
    auto f = a.GetFile(Name);
    if (!f) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(f->Size()));
    if (!bytes.empty() && f->Read(bytes.data(), static_cast<int32_t>(bytes.size())) != static_cast<int32_t>(bytes.size()))
        throw std::runtime_error("short read of " + Name);
    return bytes;
}

// An inner file put in place of a replay's own, with the way it is written into the archive.
struct TReplacedInnerFile {
    std::vector<uint8_t> Data;
    MPQFileOptions Options{};
};

// A replay file made of Source's header and inner files, with Replace's files (written as
// their options say) instead of the ones of the same name.
inline std::vector<uint8_t> ReplayWithReplacedFiles(const std::string& Source,
                                                    const std::map<std::string, TReplacedInnerFile>& Replace) {
    std::ifstream in(Source, std::ios::binary);
    const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TMPQArchive a;
    a.LoadFromFile(Source);
    if (!a.HasUserData()) throw std::runtime_error("not a replay: " + Source);
    const size_t size = a.UserDataHeader().UserDataHeaderSize;
    if (16 + size > raw.size()) throw std::runtime_error("bad user data in " + Source);
    TMPQWriter w;
    w.SetUserData(std::vector<uint8_t>(raw.begin() + 16, raw.begin() + 16 + static_cast<long>(size)));
    for (const auto& name : ReplayInnerFileNames()) {
        auto it = Replace.find(name);
        if (it != Replace.end()) {
            w.AddFile(name, it->second.Data, it->second.Options);
        } else if (a.FileExists(name)) {
            w.AddFile(name, ReadInnerFile(Source, name));
        }
    }
    return w.Build();
}

// The same with Replace's files written as zlib sectors.
inline std::vector<uint8_t> ReplayWithInnerFiles(const std::string& Source,
                                                 const std::map<std::string, std::vector<uint8_t>>& Replace) {
    std::map<std::string, TReplacedInnerFile> replace;
    for (const auto& [name, data] : Replace) replace[name] = TReplacedInnerFile{data, {}};
    return ReplayWithReplacedFiles(Source, replace);
}

// Bytes no lobby decoder reads: a fixed pseudo-random pattern.
inline std::vector<uint8_t> GarbageBytes(size_t Count, uint32_t Seed = 0x5eed) {
    std::vector<uint8_t> out(Count);
    for (auto& b : out) {
        Seed = Seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(Seed >> 24);
    }
    return out;
}

inline void WriteBytes(const std::string& File, const std::vector<uint8_t>& Bytes) {
    std::ofstream(File, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                 static_cast<std::streamsize>(Bytes.size()));
}

} // namespace selvaro::testing
