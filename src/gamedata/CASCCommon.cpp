/*
 * Turns hexadecimal key text into bytes and holds the one progress observer, which the functions
 * that set, test and call it all reach under the same mutex.
 */
#include "gamedata/CASCCommon.h"

#include <algorithm>
#include <mutex>

namespace selvaro {

bool HexToBytes(const std::string& Hex, uint8_t* Out, size_t MaxBytes, size_t MinDigits, size_t* Written) {
    if (Hex.size() < MinDigits) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t n = std::min(MaxBytes, Hex.size() / 2);
    for (size_t i = 0; i < n; ++i) {
        int hi = digit(Hex[2 * i]), lo = digit(Hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: "4F" gives 4 and 15, and 4 << 4 | 15 is 79.
        Out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (Written) *Written = n;
    return true;
}

namespace {

std::mutex gObserverLock;
TCASCProgressObserver& Observer() {
    static TCASCProgressObserver observer;
    return observer;
}

} // namespace

void SetCASCProgressObserver(TCASCProgressObserver AObserver) {
    std::lock_guard<std::mutex> lock(gObserverLock);
    Observer() = std::move(AObserver);
}

bool HasCASCProgressObserver() {
    std::lock_guard<std::mutex> lock(gObserverLock);
    return static_cast<bool>(Observer());
}

void NotifyCASCProgress(const std::string& Message) {
    TCASCProgressObserver copy;
    {
        // Only the copy is made under the lock. std::mutex is not recursive, so an observer that
        // sets another observer or reports progress itself would deadlock if it were called with
        // the lock held.
        std::lock_guard<std::mutex> lock(gObserverLock);
        copy = Observer();
    }
    if (copy) copy(Message);
}

} // namespace selvaro
