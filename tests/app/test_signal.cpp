// The notification type the controller reports through: every listener hears every emit, in
// the order they connected, and a listener whose connection is gone is never called again,
// even when it goes away while an emit is running.
#include "app/Signal.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace selvaro;

TEST(Signal, EveryListenerHearsEveryEmitInOrderUntilItsConnectionIsDestroyed) {
    TSignal<const std::string&, int> signal;
    std::vector<std::string> heard;
    TConnection first = signal.Connect([&](const std::string& s, int n) { heard.push_back("1:" + s + std::to_string(n)); });
    {
        TConnection second = signal.Connect([&](const std::string& s, int) { heard.push_back("2:" + s); });
        signal.Emit("a", 1);
    }
    signal.Emit("b", 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"1:a1", "2:a", "1:b2"}));
    first.Disconnect();
    EXPECT_FALSE(signal.HasListeners());
    signal.Emit("c", 3);
    EXPECT_EQ(heard.size(), 3u);
}

TEST(Signal, MovedConnectionKeepsListeningAndDisconnectsOnce) {
    TSignal<> signal;
    int calls = 0;
    TConnection kept;
    {
        TConnection made = signal.Connect([&] { ++calls; });
        kept = std::move(made);
    }  // the moved-from connection ends nothing
    signal.Emit();
    EXPECT_EQ(calls, 1);
    // Assigning another connection ends the one held before.
    kept = signal.Connect([&] { calls += 10; });
    signal.Emit();
    EXPECT_EQ(calls, 11);
}

TEST(Signal, ListenerDisconnectedDuringEmitIsNotCalled) {
    TSignal<> signal;
    std::vector<int> order;
    std::optional<TConnection> later;
    TConnection first = signal.Connect([&] {
        order.push_back(1);
        later.reset();  // a window closed by the first listener
    });
    later.emplace(signal.Connect([&] { order.push_back(2); }));
    signal.Emit();
    EXPECT_EQ(order, (std::vector<int>{1}));
}

TEST(Signal, ConnectionMayOutliveTheSignal) {
    auto signal = std::make_unique<TSignal<int>>();
    int sum = 0;
    TConnection c = signal->Connect([&](int v) { sum += v; });
    signal->Emit(4);
    signal.reset();
    c.Disconnect();  // nothing left to disconnect from: no crash
    EXPECT_EQ(sum, 4);
}
