/*
 * Keeps the decryption keys and uses them to decrypt single frames. Keys added at run time,
 * directly or from text lines, go into one map guarded by a mutex; the built-in table is searched
 * after it. DecryptCASCFrame reads the key name and nonce from the front of a frame, fetches the
 * key through FindCASCKey and runs Salsa20Xor over the rest. A key therefore has to be added
 * before the first frame that needs it is decrypted.
 */
#include "gamedata/CASCKeys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace selvaro {

using casc::LE32;

namespace {

std::mutex gKeysLock;
// The map is created on first use, so keys can be added while other static objects are still being
// built. The function takes no lock itself: callers hold gKeysLock for as long as they use the map
// or an iterator into it.
std::map<uint64_t, std::array<uint8_t, 16>>& AddedKeys() {
    static std::map<uint64_t, std::array<uint8_t, 16>> keys;
    return keys;
}

} // namespace

void AddCASCKey(uint64_t Name, const std::array<uint8_t, 16>& Key) {
    std::lock_guard<std::mutex> lock(gKeysLock);
    AddedKeys()[Name] = Key;
}

bool AddCASCKeyText(const std::string& Text) {
    std::string t;
    for (char c : Text)
        if (c != '\r' && c != '\n') t += c;
    // The text must begin with the name. A leading blank would give an empty name and fail the
    // length test, which is why LoadCASCKeysFile strips it first.
    size_t sep = t.find_first_of(" \t:");
    if (sep == std::string::npos) return false;
    std::string name = t.substr(0, sep);
    size_t start = t.find_first_not_of(" \t:", sep);
    if (start == std::string::npos) return false;
    std::string key = t.substr(start);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    uint8_t nameBytes[8], keyBytes[16];
    // The lengths are exact, so a comment after the key makes the whole text invalid.
    if (name.size() != 16 || key.size() != 32) return false;
    if (!HexToBytes(name, nameBytes, 8, 16) || !HexToBytes(key, keyBytes, 16, 32)) return false;
    uint64_t n = 0;
    // The name is written highest digit first: 0000000000000102 becomes 258. Encrypted frames
    // store the same number lowest byte first.
    for (uint8_t b : nameBytes) n = n << 8 | b;
    std::array<uint8_t, 16> k;
    std::memcpy(k.data(), keyBytes, 16);
    AddCASCKey(n, k);
    return true;
}

int LoadCASCKeysFile(const std::string& FileName) {
    std::ifstream in(FileName);
    if (!in) return 0;
    int added = 0;
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
        // Malformed lines are passed over without an error and don't count. A name that occurs
        // twice counts twice, and its last key stays.
        if (AddCASCKeyText(line.substr(first))) ++added;
    }
    return added;
}

bool FindCASCKey(uint64_t Name, std::array<uint8_t, 16>& Key) {
    {
        std::lock_guard<std::mutex> lock(gKeysLock);
        auto it = AddedKeys().find(Name);
        if (it != AddedKeys().end()) {
            // The key is copied out while the lock is held, so a concurrent AddCASCKey can't
            // change it halfway.
            Key = it->second;
            return true;
        }
    }
    // Reached only when no added key matched, so an added key overrides a built-in one of the same
    // name.
    for (const auto& e : BuiltInCASCKeys())
        if (e.Name == Name) {
            Key = e.Key;
            return true;
        }
    return false;
}

void Salsa20Xor(const uint8_t* Key, size_t KeyLength, const uint8_t* Nonce, uint8_t* Data, size_t Length) {
    static const uint8_t sigma[] = "expand 32-byte k";
    static const uint8_t tau[] = "expand 16-byte k";
    // Any length other than 32 is treated as 16. A 16-byte key fills both key halves of the state
    // and goes with its own constants.
    const uint8_t* constants = KeyLength == 32 ? sigma : tau;
    const uint8_t* k2 = KeyLength == 32 ? Key + 16 : Key;
    uint32_t state[16];
    state[0] = LE32(constants);
    for (int i = 0; i < 4; ++i) state[1 + i] = LE32(Key + 4 * i);
    state[5] = LE32(constants + 4);
    state[6] = LE32(Nonce);
    state[7] = LE32(Nonce + 4);
    state[8] = state[9] = 0;   // block counter
    state[10] = LE32(constants + 8);
    for (int i = 0; i < 4; ++i) state[11 + i] = LE32(k2 + 4 * i);
    state[15] = LE32(constants + 12);

    uint64_t counter = 0;
    while (Length > 0) {
        // The 64-bit block number is spread over two state words, low half first, and gives each
        // 64-byte block its own key stream.
        state[8] = static_cast<uint32_t>(counter);
        state[9] = static_cast<uint32_t>(counter >> 32);
        uint32_t x[16];
        std::memcpy(x, state, sizeof(x));
        // The four steps must stay in this order, as each one uses the word changed by the step
        // before it.
        auto qr = [&](int a, int b, int c, int d) {
            x[b] ^= std::rotl(x[a] + x[d], 7);
            x[c] ^= std::rotl(x[b] + x[a], 9);
            x[d] ^= std::rotl(x[c] + x[b], 13);
            x[a] ^= std::rotl(x[d] + x[c], 18);
        };
        // Each pass is two rounds, one over the columns and one over the rows of the 4 x 4 state,
        // so 10 passes make the 20 rounds.
        for (int i = 0; i < 10; ++i) {
            qr(0, 4, 8, 12); qr(5, 9, 13, 1); qr(10, 14, 2, 6); qr(15, 3, 7, 11);
            qr(0, 1, 2, 3);  qr(5, 6, 7, 4);  qr(10, 11, 8, 9); qr(15, 12, 13, 14);
        }
        uint8_t block[64];
        for (int i = 0; i < 16; ++i) {
            // Adding the starting state back is what keeps the rounds from simply being run in
            // reverse. The bytes are written lowest first on any machine.
            uint32_t v = x[i] + state[i];
            block[4 * i] = static_cast<uint8_t>(v);
            block[4 * i + 1] = static_cast<uint8_t>(v >> 8);
            block[4 * i + 2] = static_cast<uint8_t>(v >> 16);
            block[4 * i + 3] = static_cast<uint8_t>(v >> 24);
        }
        // 100 bytes take 64 from the first block and 36 from the second. The unused rest is
        // dropped and the next call starts at block 0 again, so a frame has to be processed in one
        // call.
        size_t n = std::min<size_t>(64, Length);
        for (size_t i = 0; i < n; ++i) Data[i] ^= block[i];
        Data += n;
        Length -= n;
        ++counter;
    }
}

size_t DecryptCASCFrame(const uint8_t* Source, uint8_t* Dest, size_t Length, uint32_t FrameIndex) {
    size_t pos = 0;
    // pos never exceeds Length, because each advance is checked first; the subtraction can't wrap
    // around.
    auto need = [&](size_t n) {
        if (Length - pos < n) throw ECASCLoadError("Decrypt error");
    };
    need(1);
    uint8_t keyNameLength = Source[pos++];
    if (keyNameLength != 0 && keyNameLength != 8) throw ECASCLoadError("Decrypt error");
    need(keyNameLength);
    uint64_t keyName = 0;
    // Goes from the last byte to the first, as the name is stored lowest byte first: 02 01
    // followed by six zeros gives 258. A length of 0 gives the name 0.
    for (int i = keyNameLength - 1; i >= 0; --i) keyName = keyName << 8 | Source[pos + static_cast<size_t>(i)];
    pos += keyNameLength;
    need(1);
    uint8_t ivLength = Source[pos++];
    if (ivLength != 4 && ivLength != 8) throw ECASCLoadError("Decrypt error");
    need(ivLength);
    // A 4-byte nonce leaves the upper four bytes zero.
    uint8_t iv[8] = {};
    std::memcpy(iv, Source + pos, ivLength);
    pos += ivLength;
    need(1);
    uint8_t type = Source[pos++];
    if (type != 'S') throw ECASCLoadError(std::string("Decrypt error. Unknown encryption type: ") + static_cast<char>(type));
    std::array<uint8_t, 16> key;
    if (!FindCASCKey(keyName, key)) throw ECASCLoadError("Unknown key");
    // Only the first four nonce bytes change with the frame index. Frames that share a key and a
    // stored nonce thus still get different key streams.
    uint32_t first = LE32(iv) ^ FrameIndex;
    for (int i = 0; i < 4; ++i) iv[i] = static_cast<uint8_t>(first >> (8 * i));
    // The header is not part of the output: with an 8-byte name and a 4-byte nonce it takes 15
    // bytes, so n is Length - 15.
    size_t n = Length - pos;
    std::memcpy(Dest, Source + pos, n);
    Salsa20Xor(key.data(), key.size(), iv, Dest, n);
    return n;
}

} // namespace selvaro
