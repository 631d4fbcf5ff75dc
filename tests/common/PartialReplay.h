// The short replay that a player who leaves a match and rejoins it leaves behind, made from the
// whole replay of a real match: the same init data (so the same hash), the recording cut at a
// game loop (the header's length, the tracker events up to it, so no score result) and no
// player with a result in the details.
#pragma once

#include "ReplayCopy.h"
#include "ValueTreeFixture.h"
#include "streams/MPQLib.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace selvaro::testing {

// Copies values of the versioned encoding (which carries its own types) and lets a caller put
// other numbers in place of integers, addressed by the path of struct tags and array indexes.
class TVersionedCopy {
public:
    using TPath = std::vector<int64_t>;
    using TIntEdit = std::function<std::optional<int64_t>(const TPath& Path, int64_t Value)>;

    TVersionedCopy(const std::vector<uint8_t>& Bytes, TIntEdit Edit = nullptr)
        : FBytes(Bytes), FEdit(std::move(Edit)) {}
    bool AtEnd() const { return FPos >= FBytes.size(); }
    size_t Position() const { return FPos; }
    // Copies one value to Out; the value of an integer (or of a choice's integer) is returned.
    int64_t Value(std::vector<uint8_t>& Out) {
        TPath path;
        return Copy(Out, path);
    }

private:
    uint8_t Byte() {
        if (FPos >= FBytes.size()) throw std::runtime_error("versioned value cut short");
        return FBytes[FPos++];
    }
    int64_t VarInt() {
        uint64_t u = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = Byte();
            u |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        return (u & 1) ? -static_cast<int64_t>(u >> 1) : static_cast<int64_t>(u >> 1);
    }
    void Raw(std::vector<uint8_t>& Out, size_t Count) {
        for (size_t i = 0; i < Count; ++i) Out.push_back(Byte());
    }
    int64_t Copy(std::vector<uint8_t>& Out, TPath& Path) {
        const uint8_t type = Byte();
        Out.push_back(type);
        switch (type) {
        case 0: {  // array
            const int64_t n = VarInt();
            PutVarInt(Out, n);
            for (int64_t i = 0; i < n; ++i) {
                Path.push_back(i);
                Copy(Out, Path);
                Path.pop_back();
            }
            return 0;
        }
        case 1: {  // bit array
            const int64_t bits = VarInt();
            PutVarInt(Out, bits);
            Raw(Out, static_cast<size_t>((bits + 7) / 8));
            return 0;
        }
        case 2: {  // blob
            const int64_t n = VarInt();
            PutVarInt(Out, n);
            Raw(Out, static_cast<size_t>(n));
            return 0;
        }
        case 3: {  // choice
            const int64_t tag = VarInt();
            PutVarInt(Out, tag);
            Path.push_back(tag);
            const int64_t v = Copy(Out, Path);
            Path.pop_back();
            return v;
        }
        case 4: {  // optional
            const uint8_t present = Byte();
            Out.push_back(present);
            return present ? Copy(Out, Path) : 0;
        }
        case 5: {  // struct
            const int64_t n = VarInt();
            PutVarInt(Out, n);
            for (int64_t i = 0; i < n; ++i) {
                const int64_t tag = VarInt();
                PutVarInt(Out, tag);
                Path.push_back(tag);
                Copy(Out, Path);
                Path.pop_back();
            }
            return 0;
        }
        case 6: Raw(Out, 1); return 0;  // bool
        case 7: Raw(Out, 4); return 0;  // fourcc
        case 8: Raw(Out, 8); return 0;  // int64
        case 9: {
            int64_t v = VarInt();
            if (FEdit)
                if (const auto replaced = FEdit(Path, v)) v = *replaced;
            PutVarInt(Out, v);
            return v;
        }
        default: throw std::runtime_error("unknown versioned type " + std::to_string(type));
        }
    }

    const std::vector<uint8_t>& FBytes;
    TIntEdit FEdit;
    size_t FPos = 0;
};

// The replay header (the user data's content) with its length set to EndLoop.
inline std::vector<uint8_t> HeaderEndingAt(const std::vector<uint8_t>& Header, int64_t EndLoop) {
    constexpr int64_t kElapsedGameLoops = 3;
    std::vector<uint8_t> out;
    TVersionedCopy(Header, [&](const TVersionedCopy::TPath& Path, int64_t) -> std::optional<int64_t> {
        if (Path == TVersionedCopy::TPath{kElapsedGameLoops}) return EndLoop;
        return std::nullopt;
    }).Value(out);
    return out;
}

// The short replay of Source's match: recorded up to EndLoop, without a result.
inline std::vector<uint8_t> RejoinPartialReplay(const std::string& Source, int64_t EndLoop) {
    // Details: the player list (tag 0) of structs whose result is tag 8.
    std::vector<uint8_t> details;
    TVersionedCopy(ReadInnerFile(Source, "replay.details"),
                   [](const TVersionedCopy::TPath& Path, int64_t) -> std::optional<int64_t> {
                       if (Path.size() == 3 && Path[0] == 0 && Path[2] == 8) return 0;
                       return std::nullopt;
                   })
        .Value(details);
    // Tracker events: a delta of game loops, an event id and the event, up to EndLoop.
    const std::vector<uint8_t> tracker = ReadInnerFile(Source, "replay.tracker.events");
    std::vector<uint8_t> kept;
    TVersionedCopy events(tracker);
    int64_t loop = 0;
    while (!events.AtEnd()) {
        std::vector<uint8_t> one;
        loop += events.Value(one);
        events.Value(one);
        events.Value(one);
        if (loop > EndLoop) break;
        kept.insert(kept.end(), one.begin(), one.end());
    }

    std::ifstream in(Source, std::ios::binary);
    const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TMPQArchive a;
    a.LoadFromFile(Source);
    const size_t size = a.UserDataHeader().UserDataHeaderSize;
    TMPQWriter w;
    w.SetUserData(HeaderEndingAt(std::vector<uint8_t>(raw.begin() + 16, raw.begin() + 16 + static_cast<long>(size)),
                                 EndLoop));
    for (const auto& name : ReplayInnerFileNames()) {
        if (name == "replay.details") w.AddFile(name, details);
        else if (name == "replay.tracker.events") w.AddFile(name, kept);
        else if (a.FileExists(name)) w.AddFile(name, ReadInnerFile(Source, name));
    }
    return w.Build();
}

} // namespace selvaro::testing
