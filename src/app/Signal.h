// A notification with any number of listeners: the controller reports what happened, and
// every front end or window that wants to know listens, without one listener pushing out
// another. Connect returns a connection that ends the listening when it is destroyed, so a
// window that goes away is never called again and clears nothing by hand. Used on one thread
// (the main thread).
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace selvaro {

// Ends its listener's connection when destroyed (or on Disconnect); may outlive the signal.
class TConnection {
public:
    TConnection() = default;
    explicit TConnection(std::function<void()> ADisconnect) : FDisconnect(std::move(ADisconnect)) {}
    TConnection(TConnection&& Other) noexcept : FDisconnect(std::exchange(Other.FDisconnect, nullptr)) {}
    TConnection& operator=(TConnection&& Other) noexcept {
        if (this != &Other) {
            Disconnect();
            FDisconnect = std::exchange(Other.FDisconnect, nullptr);
        }
        return *this;
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    ~TConnection() { Disconnect(); }
    void Disconnect() {
        if (auto disconnect = std::exchange(FDisconnect, nullptr)) disconnect();
    }

private:
    std::function<void()> FDisconnect;
};

template <class... Args>
class TSignal {
public:
    using TListener = std::function<void(Args...)>;

    TSignal() = default;
    TSignal(const TSignal&) = delete;
    TSignal& operator=(const TSignal&) = delete;

    // Listener is called by every Emit until the connection is destroyed.
    [[nodiscard]] TConnection Connect(TListener Listener) {
        auto slot = std::make_shared<TSlot>(TSlot{std::move(Listener), true});
        FSlots->push_back(slot);
        return TConnection([owner = std::weak_ptr<TSlots>(FSlots), slot] {
            slot->Connected = false;
            if (auto list = owner.lock()) std::erase(*list, slot);
        });
    }
    // Calls the listeners in the order they connected. One that a listener disconnects while
    // this runs is not called any more.
    void Emit(Args... Values) const {
        const TSlots listeners = *FSlots;
        for (const auto& slot : listeners)
            if (slot->Connected) slot->Fn(Values...);
    }
    bool HasListeners() const { return !FSlots->empty(); }

private:
    struct TSlot {
        TListener Fn;
        bool Connected;
    };
    using TSlots = std::vector<std::shared_ptr<TSlot>>;
    std::shared_ptr<TSlots> FSlots = std::make_shared<TSlots>();
};

} // namespace selvaro
