// Signature and key files of arbitrary text: parsing raises only the signature error, and
// checking a parsed signature against a fixed key never accepts what the key did not sign.
#include "services/Signature.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace selvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    try {
        ParseMinisignPublicKey(text);
    } catch (const ESignatureError&) {
    }
    try {
        const TMinisignSignature s = ParseMinisignSignature(text);
        (void)TrustedCommentFile(s.TrustedComment);
        (void)TrustedCommentVersion(s.TrustedComment);
        // The key of the build signed nothing a fuzzer can write.
        const TMinisignPublicKey key = ParseMinisignPublicKey(BuiltInUpdatePublicKey());
        VerifyMinisign("data", text, key, "selvaro");
        __builtin_trap();
    } catch (const ESignatureError&) {
    }
    try {
        // The same check fed block by block, as a download feeds it.
        const TMinisignPublicKey key = ParseMinisignPublicKey(BuiltInUpdatePublicKey());
        TMinisignVerifier v(text, key, "selvaro");
        v.Update("da", 2);
        v.Update("ta", 2);
        v.Finish();
        __builtin_trap();
    } catch (const ESignatureError&) {
    }
    return 0;
}
