/*
 * Decodes event streams into TTrackerEvents and formats game times as text. Load and LoadByDict
 * both add up time deltas, look up each event's name and type by its id, append an event and
 * decode the payload straight into it. Decoded values use the list's arena, so events must be
 * destroyed before the arena is freed. A user value placed there is held by a TOwnedValue that
 * knows not to delete it.
 */
#include "replay/ReplayEvents.h"
#include "replay/BitPackedDecoder.h"
#include "replay/VersionedDecoder.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace selvaro {

namespace {

struct TEventKind {
    const char* Name = nullptr;
    int32_t Dict = -1;
};

// The name and description of each event id of a stream, looked up once per id.
struct TEventKinds {
    // A null Name marks an id not looked up yet.
    std::array<TEventKind, 256> Known{};

    // The cache is keyed by id alone, so one object may serve only a single Version and
    // EventClass; each load makes its own.
    TEventKind Of(int32_t Id, int32_t Version, TEventType EventClass) {
        auto lookUp = [&] {
            TEventKind k;
            k.Name = GetProtocolEventNameRef(Id, EventClass);  // raises for an unknown id
            k.Dict = GetProtocolTypeIndex(Version, Id, EventClass);
            return k;
        };
        // Ids outside 0-255 have no slot and are looked up each time.
        if (Id < 0 || Id >= static_cast<int32_t>(Known.size())) return lookUp();
        TEventKind& k = Known[static_cast<size_t>(Id)];
        if (!k.Name) k = lookUp();
        return k;
    }
};

} // namespace

void TOwnedValue::reset() {
    if (!FValue) return;
    // The memory belongs to the list's storage, so only the destructor runs here; delete would
    // free memory that was not allocated on its own.
    if (FInList) FValue->~TTrackerEventData();
    else delete FValue;
    FValue = nullptr;
    FInList = false;
}

// Overwrites FValue without freeing it, so this object must be empty: callers are the move
// constructor, or the assignment after its reset.
void TOwnedValue::TakeFrom(TOwnedValue& Other) {
    if (Other.FInList) {
        FValue = new TTrackerEventData(std::move(*Other.FValue));  // copies what the list holds
        Other.reset();
    } else {
        FValue = Other.FValue;
        Other.FValue = nullptr;
    }
    FInList = false;
}

TTrackerEvent& TTrackerEvents::Append() {
    // True for an empty list too. With one chunk, event 1024 (counted from 0) starts the second.
    if (FCount == FChunks.size() * ChunkSize) {
        // Makes room first, so that push_back cannot raise and lose the chunk just allocated.
        FChunks.reserve(FChunks.size() + 1);
        FChunks.push_back(static_cast<TTrackerEvent*>(::operator new(sizeof(TTrackerEvent) * ChunkSize)));
    }
    TTrackerEvent* ev = new (&FChunks[FCount / ChunkSize][FCount % ChunkSize]) TTrackerEvent();
    // Counted only once constructed, because Clear runs the destructor of every counted event.
    ++FCount;
    return *ev;
}

void TTrackerEvents::Clear() {
    // Events go first, since their destructors still reach values in the arena. The chunks are raw
    // memory, so destructors are called by hand before the chunks are released.
    for (size_t i = 0; i < FCount; ++i) (*this)[i].~TTrackerEvent();
    for (TTrackerEvent* c : FChunks) ::operator delete(c);
    FChunks.clear();
    FCount = 0;
    FArena.reset();
}

void TTrackerEvents::Load(TStream* ASource, int32_t Version, TEventType EventClass) {
    // An arena already there is kept, so a second load without Clear adds to the list.
    if (!FArena) FArena.reset(new TValueArena);
    TVersionedDecoder d(ASource);
    d.Arena = FArena.get();
    const int64_t total = d.Left();
    TEventKinds kinds;
    uint32_t time = 0;
    try {
        while (!d.AtEnd()) {
            time += static_cast<uint32_t>(d.Delta());
            if (const uint8_t marker = d.Byte(); marker != 9) {
                char msg[160];
                std::snprintf(msg, sizeof msg,
                              "Tracker events are damaged: event %d (byte %lld of %lld) has no event id "
                              "(value type %d where an integer belongs)",
                              Count() + 1, static_cast<long long>(total - d.Left() - 1),
                              static_cast<long long>(total), static_cast<int>(marker));
                // The marker has already been read, hence the -1: with 100 bytes in all and 60
                // left, it was byte 39, counted from 0.
                throw EMPQParser(msg);
            }
            const int64_t id = d.VarInt();
            // An id beyond 32 bits becomes INT32_MIN instead of being cut down: 4294967301 would
            // otherwise pass for event 5.
            const int32_t id32 = (id >= INT32_MIN && id <= INT32_MAX) ? static_cast<int32_t>(id) : INT32_MIN;
            const TEventKind kind = kinds.Of(id32, Version, EventClass);
            // Appended only after the lookup, so an unknown id adds no event.
            TTrackerEvent& ev = Append();
            ev.TimeSpan = static_cast<int32_t>(time);
            ev.EventType = id;
            ev.SetConstName(kind.Name);
            d.Value(ev, kind.Dict, 0);
        }
    } catch (...) {
        // Finish runs on failure as well, then the same error goes on to the caller.
        d.Finish();
        throw;
    }
    d.Finish();
}

void TTrackerEvents::LoadByDict(TStormBitStream* ASource, int32_t Version, TEventType EventClass) {
    if (!FArena) FArena.reset(new TValueArena);
    TBitPackedDecoder d(ASource);
    d.Arena = FArena.get();
    const int32_t userDict = GetProtocolTypeIndex(Version, -1, etSingle);
    // Looked up with id -1, the class gives the entry whose Bits is the width of an event id.
    const int32_t idBits = pt::Types[GetProtocolTypeIndex(Version, -1, EventClass)].Bits;
    const int64_t size = ASource->Size();
    // Indexed by the two bits before each delta: 0 means 6 bits follow, 1 means 14, so up to 16383
    // loops.
    static constexpr int DeltaBits[4] = {6, 14, 22, 32};
    TEventKinds kinds;
    uint64_t time = 0;
    while (ASource->Position() < size) {
        const int t = static_cast<int>(ASource->ReadBitsValue(2));
        time += ASource->ReadBitsValue(DeltaBits[t]);
        // Placed in the list's storage, attached once the event exists.
        TTrackerEventData* user = d.Single();
        d.Value(*user, userDict, 0);
        const uint64_t id = ASource->ReadBitsValue(idBits);
        const TEventKind kind = kinds.Of(static_cast<int32_t>(id), Version, EventClass);
        TTrackerEvent& ev = Append();
        ev.TimeSpan = static_cast<int32_t>(static_cast<uint32_t>(time));
        ev.EventType = static_cast<int64_t>(id);
        ev.EventData.FValue = user;
        // Must be set together with FValue, or reset would delete a value the arena owns.
        ev.EventData.FInList = true;
        ev.SetConstName(kind.Name);
        d.Value(ev, kind.Dict, 0);
        // Each event starts on a byte boundary; without this the next delta would be read from the
        // padding bits.
        ASource->AlignToByte();
    }
}

std::string FormatGameTime(int64_t Loops, const std::string& Format, int64_t Offset) {
    int64_t t = Loops + Offset;
    std::string sign;
    // The sign is split off so that the divisions and remainders below work on a positive number.
    if (t < 0) {
        sign = "-";
        t = -t;
    }
    // At 16 loops a second, 60000 loops are 3750 seconds: 1 hour, 2 minutes, 30 seconds. Hours
    // start again at 0 after 23.
    const int hours = static_cast<int>((t / 60 / 60 / 16) % 24);
    const int minutes = static_cast<int>((t / 60 / 16) % 60);
    const int seconds = static_cast<int>((t / 16) % 60);
    // One loop is 625 ten-thousandths of a second, so 5 loops give 3125 and 17 give 625 again
    // after the full second.
    const int fraction = static_cast<int>((t * 625) % 10000);
    // Only integer conversions take the four numbers in turn; any other conversion is copied
    // as it stands, so a format from settings can never read a missing argument.
    const int args[4] = {hours, minutes, seconds, fraction};
    int next = 0;
    std::string out = sign;
    for (size_t i = 0; i < Format.size(); ++i) {
        if (Format[i] != '%') {
            out += Format[i];
            continue;
        }
        // j moves over flags, width and precision to the conversion letter; for "%02d" it stops
        // three characters after the '%'.
        size_t j = i + 1;
        while (j < Format.size() && std::strchr("-+ #0", Format[j])) ++j;
        while (j < Format.size() && std::isdigit(static_cast<unsigned char>(Format[j]))) ++j;
        if (j < Format.size() && Format[j] == '.') {
            ++j;
            while (j < Format.size() && std::isdigit(static_cast<unsigned char>(Format[j]))) ++j;
        }
        if (j < Format.size() && Format[j] == '%' && j == i + 1) {
            out += '%';
            i = j;
        } else if (j < Format.size() && std::strchr("diuxX", Format[j]) && j - i < 16) {
            // The length test above allows at most 16 characters, which fit here with the closing
            // NUL.
            char conv[24];
            std::memcpy(conv, Format.data() + i, j - i + 1);
            conv[j - i + 1] = '\0';
            char buf[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // A fifth or later conversion prints 0. A very large width is cut to what buf holds.
            std::snprintf(buf, sizeof buf, conv, next < 4 ? args[next] : 0);
#pragma GCC diagnostic pop
            ++next;
            out += buf;
            i = j;
        } else {
            // Only the '%' is copied and i stays, so the following characters come out as plain
            // text: "%s" remains "%s" and uses up no number.
            out += '%';
        }
    }
    return out;
}

} // namespace selvaro
