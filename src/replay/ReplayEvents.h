// Event streams of a replay (tracker, game, message events): lists of values with their time.
#pragma once

#include "replay/ValueTree.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

namespace selvaro {

// Owning pointer to a value that may live in an event list's storage. Moving it to another
// owner makes a heap copy, so that it outlives the list.
class TOwnedValue {
public:
    TOwnedValue() = default;
    ~TOwnedValue() { reset(); }
    TOwnedValue(TOwnedValue&& Other) noexcept { TakeFrom(Other); }
    TOwnedValue& operator=(TOwnedValue&& Other) noexcept {
        if (this != &Other) {
            reset();
            TakeFrom(Other);
        }
        return *this;
    }
    TOwnedValue(const TOwnedValue&) = delete;
    TOwnedValue& operator=(const TOwnedValue&) = delete;

    TTrackerEventData* get() const { return FValue; }
    TTrackerEventData* operator->() const { return FValue; }
    TTrackerEventData& operator*() const { return *FValue; }
    explicit operator bool() const { return FValue != nullptr; }
    bool operator==(std::nullptr_t) const { return FValue == nullptr; }
    void reset();

private:
    friend class TTrackerEvents;
    void TakeFrom(TOwnedValue& Other);

    TTrackerEventData* FValue = nullptr;
    bool FInList = false;  // placed in a list's storage: destroyed there, never deleted
};

// One event: the payload is the value itself.
class TTrackerEvent : public TTrackerEventData {
public:
    int32_t TimeSpan = 0;   // game loops since the start (16 per second)
    int64_t EventType = 0;  // the event id within its category
    // The user id preceding game and message events; nullptr for tracker events.
    TOwnedValue EventData;

    void Clear() {
        TTrackerEventData::Clear();
        EventData.reset();
    }
};

// Owning list of events. Events are stored in fixed chunks, so they never move while the list
// grows.
class TTrackerEvents {
    template <bool Const> class TIterator;

public:
    using iterator = TIterator<false>;
    using const_iterator = TIterator<true>;

    TTrackerEvents() = default;
    ~TTrackerEvents() { Clear(); }
    TTrackerEvents(const TTrackerEvents&) = delete;
    TTrackerEvents& operator=(const TTrackerEvents&) = delete;

    // Versioned event stream until the source's end.
    void Load(TStream* ASource, int32_t Version, TEventType EventClass);
    // Bit-packed event stream until the source's end.
    void LoadByDict(TStormBitStream* ASource, int32_t Version, TEventType EventClass);

    int32_t Count() const { return static_cast<int32_t>(FCount); }
    size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    TTrackerEvent& operator[](size_t i) { return FChunks[i / ChunkSize][i % ChunkSize]; }
    const TTrackerEvent& operator[](size_t i) const { return FChunks[i / ChunkSize][i % ChunkSize]; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, FCount}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, FCount}; }
    void Clear();

private:
    static constexpr size_t ChunkSize = 1024;

    template <bool Const> class TIterator {
    public:
        using List = std::conditional_t<Const, const TTrackerEvents, TTrackerEvents>;
        using value_type = TTrackerEvent;
        using reference = std::conditional_t<Const, const TTrackerEvent&, TTrackerEvent&>;
        using pointer = std::conditional_t<Const, const TTrackerEvent*, TTrackerEvent*>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        TIterator() = default;
        TIterator(List* AList, size_t AIndex) : FList(AList), FIndex(AIndex) {}
        reference operator*() const { return (*FList)[FIndex]; }
        pointer operator->() const { return &(*FList)[FIndex]; }
        TIterator& operator++() {
            ++FIndex;
            return *this;
        }
        TIterator operator++(int) {
            TIterator t = *this;
            ++FIndex;
            return t;
        }
        bool operator==(const TIterator& Other) const { return FIndex == Other.FIndex; }

    private:
        List* FList = nullptr;
        size_t FIndex = 0;
    };

    // A new empty event at the end.
    TTrackerEvent& Append();

    TValueArenaPtr FArena;  // the events' values; freed after the events
    std::vector<TTrackerEvent*> FChunks;  // storage for ChunkSize events each
    size_t FCount = 0;
};

// Loops + Offset as hours, minutes, seconds and ten-thousandths of a second passed to a
// printf-style Format (which may use only the first three).
std::string FormatGameTime(int64_t Loops, const std::string& Format, int64_t Offset);

} // namespace selvaro
