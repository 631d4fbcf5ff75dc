// Decryption keys of encrypted storage frames: configuration data, one entry per key
// (key name as a 64-bit number, 16-byte Salsa20 key).
//
// The program ships without keys of its own. Keys are added at run time: the keys file
// "CASCKeys.txt" in the settings folder (one "NAME KEY" pair per line, 16 and 32 hex digits)
// and the "--key NAME:KEY" option of the command line. Entries added here are compiled in.
#include "gamedata/CASCKeys.h"

namespace selvaro {

const std::vector<TCASCKeyEntry>& BuiltInCASCKeys() {
    static const std::vector<TCASCKeyEntry> keys = {
    };
    return keys;
}

} // namespace selvaro
