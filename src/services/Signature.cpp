/*
 * Parses minisign keys and signatures and checks downloaded data against them with libsodium. The
 * parsers turn base64 lines into fixed-size structs. The verifier's constructor settles what can
 * be known without the data: key id, trusted comment, file name. After that Update feeds either a
 * running hash or a buffer of the whole data, depending on the kind of signature, and Finish
 * verifies whichever was filled. Restart must come between two passes of data through one
 * verifier.
 */
#include "services/Signature.h"

#include "params/PlatformPaths.h"
#include "params/TextUtils.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

#ifndef SELVARO_UPDATE_PUBLIC_KEY
#define SELVARO_UPDATE_PUBLIC_KEY ""
#endif

namespace selvaro {

namespace {

void InitSodium() {
    // When the lambda throws, call_once leaves the flag unset, so the next caller tries again.
    // sodium_init returns 1 if the library was already started, hence only negative results are
    // failures.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw ESignatureError("The signature library cannot start");
    });
}

// Strict base64 (the original alphabet with padding); nothing when the text is not that
// or does not decode to exactly Size bytes.
bool DecodeBase64(const std::string& Text, uint8_t* Out, size_t Size) {
    InitSodium();
    // This is the padded base64 length of Size bytes: the 42 bytes of a key give 56 characters,
    // the 74 bytes of a signature give 100.
    if (Text.empty() || Text.size() > 4 * ((Size + 2) / 3)) return false;
    size_t got = 0;
    const char* end = nullptr;
    if (sodium_base642bin(Out, Size, Text.data(), Text.size(), nullptr, &got, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    // Given an end pointer, the decoder stops at the first foreign character without failing, so
    // trailing text shows only in end falling short. The length check catches text that decodes to
    // too few bytes.
    return got == Size && end == Text.data() + Text.size();
}

// A final line break adds no empty entry: "a\nb\n" gives two lines, "a\n\nb" gives three. One '\r'
// before the break is dropped, so Windows line ends parse alike.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < Text.size()) {
        size_t nl = Text.find('\n', start);
        if (nl == std::string::npos) nl = Text.size();
        std::string line = Text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        start = nl + 1;
    }
    return out;
}

bool StartsWith(const std::string& s, const char* Prefix) { return s.rfind(Prefix, 0) == 0; }

constexpr const char* kUntrusted = "untrusted comment:";
// The trailing space counts: ParseMinisignSignature cuts exactly this prefix, and what remains
// must be the signed text byte for byte.
constexpr const char* kTrusted = "trusted comment: ";
// Longer files are not signature files.
constexpr size_t kMaxSignatureText = 4096;

} // namespace

TMinisignPublicKey ParseMinisignPublicKey(const std::string& Text) {
    if (Text.size() > kMaxSignatureText) throw ESignatureError("The public key is not a minisign key");
    const auto lines = Lines(Text);
    std::string line;
    // In a key file the base64 is on the second line. A comment line with nothing after it leaves
    // line empty, which DecodeBase64 refuses.
    if (!lines.empty() && StartsWith(lines[0], kUntrusted)) line = lines.size() > 1 ? Trim(lines[1]) : "";
    else line = Trim(Text);
    uint8_t raw[2 + 8 + 32];
    if (!DecodeBase64(line, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd')
        throw ESignatureError("The public key is not a minisign key");
    TMinisignPublicKey k;
    std::memcpy(k.KeyId.data(), raw + 2, 8);
    std::memcpy(k.Key.data(), raw + 10, 32);
    return k;
}

TMinisignSignature ParseMinisignSignature(const std::string& Text) {
    if (Text.size() > kMaxSignatureText) throw ESignatureError("The signature file is too long");
    const auto lines = Lines(Text);
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrusted) || !StartsWith(lines[2], kTrusted))
        throw ESignatureError("The signature file is not in the minisign format");
    // Only blank lines may follow the fourth one.
    for (size_t i = 4; i < lines.size(); ++i)
        if (!Trim(lines[i]).empty()) throw ESignatureError("The signature file is not in the minisign format");
    TMinisignSignature s;
    uint8_t raw[2 + 8 + 64];
    if (!DecodeBase64(Trim(lines[1]), raw, sizeof raw) || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
        throw ESignatureError("The signature is not an Ed25519 signature");
    s.Prehashed = raw[1] == 'D';
    std::memcpy(s.KeyId.data(), raw + 2, 8);
    std::memcpy(s.Signature.data(), raw + 10, 64);
    // Not trimmed, because the global signature covers these exact bytes; losing a trailing space
    // would fail the check in the verifier's constructor.
    s.TrustedComment = lines[2].substr(std::strlen(kTrusted));
    if (!DecodeBase64(Trim(lines[3]), s.GlobalSignature.data(), s.GlobalSignature.size()))
        throw ESignatureError("The signature of the trusted comment is damaged");
    return s;
}

// The first matching field wins. In "timestamp:1\tfile:a.bin" the tab is at 11, so the second
// field starts at 12 and yields "a.bin".
std::string TrustedCommentFile(const std::string& TrustedComment) {
    size_t start = 0;
    while (start <= TrustedComment.size()) {
        size_t tab = TrustedComment.find('\t', start);
        if (tab == std::string::npos) tab = TrustedComment.size();
        const std::string field = TrustedComment.substr(start, tab - start);
        if (StartsWith(field, "file:")) return field.substr(5);
        start = tab + 1;
    }
    return {};
}

std::string TrustedCommentVersion(const std::string& TrustedComment) {
    size_t start = 0;
    while (start <= TrustedComment.size()) {
        size_t tab = TrustedComment.find('\t', start);
        if (tab == std::string::npos) tab = TrustedComment.size();
        const std::string field = TrustedComment.substr(start, tab - start);
        if (StartsWith(field, "selvaro ")) return Trim(field.substr(8));
        start = tab + 1;
    }
    return {};
}

// Defined here so that the header does not need sodium.h.
struct TMinisignVerifier::TDigest {
    crypto_generichash_state State;
};

TMinisignVerifier::TMinisignVerifier(const std::string& Signature, const TMinisignPublicKey& Key,
                                     const std::string& FileName)
    : FKey(Key.Key) {
    InitSodium();
    FSignature = ParseMinisignSignature(Signature);
    if (FSignature.KeyId != Key.KeyId) throw ESignatureError("The file was signed with another key");
    // Signing the signature bytes together with the comment ties the two: a comment taken from
    // another signature of the same key fails here. The file name is read from the comment only
    // after this check.
    std::string global(reinterpret_cast<const char*>(FSignature.Signature.data()), FSignature.Signature.size());
    global += FSignature.TrustedComment;
    if (crypto_sign_verify_detached(FSignature.GlobalSignature.data(), reinterpret_cast<const uint8_t*>(global.data()),
                                    global.size(), FKey.data()))
        throw ESignatureError("The trusted comment of the signature was altered");
    const std::string named = TrustedCommentFile(FSignature.TrustedComment);
    if (named != FileName)
        throw ESignatureError("The signature is for another file (" + (named.empty() ? "none named" : named) + ")");
    // Must precede Restart, which starts the hash only if FDigest exists. Its presence also
    // selects the path in Update and Finish.
    if (FSignature.Prehashed) FDigest = std::make_unique<TDigest>();
    Restart();
}

// Defaulted here, where TDigest is complete, as unique_ptr needs for deleting it.
TMinisignVerifier::~TMinisignVerifier() = default;

void TMinisignVerifier::Restart() {
    FWhole.clear();
    FTooLong = false;
    if (FDigest) crypto_generichash_init(&FDigest->State, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void TMinisignVerifier::Update(const void* Data, size_t Size) {
    if (FDigest) {
        crypto_generichash_update(&FDigest->State, static_cast<const uint8_t*>(Data), Size);
        return;
    }
    // Subtracting avoids an overflow of the sum, and FWhole never exceeds the limit. With 60 MiB
    // held, a block of 5 MiB exceeds the 4 MiB left; the data is dropped and later blocks are
    // ignored until Restart.
    if (FTooLong || Size > MaxWholeFileSigned - FWhole.size()) {
        FTooLong = true;
        FWhole.clear();
        return;
    }
    FWhole.append(static_cast<const char*>(Data), Size);
}

void TMinisignVerifier::Finish() {
    int bad;
    if (FDigest) {
        uint8_t digest[crypto_generichash_BYTES_MAX];
        // The length must equal the one given to crypto_generichash_init, since BLAKE2b mixes it
        // into the hash.
        crypto_generichash_final(&FDigest->State, digest, sizeof digest);
        bad = crypto_sign_verify_detached(FSignature.Signature.data(), digest, sizeof digest, FKey.data());
    } else {
        if (FTooLong) throw ESignatureError("The file is too large for a signature without prehashing");
        bad = crypto_sign_verify_detached(FSignature.Signature.data(), reinterpret_cast<const uint8_t*>(FWhole.data()),
                                          FWhole.size(), FKey.data());
    }
    if (bad) throw ESignatureError("The file does not match its signature");
}

void VerifyMinisign(const std::string& Data, const std::string& Signature, const TMinisignPublicKey& Key,
                    const std::string& FileName) {
    TMinisignVerifier v(Signature, Key, FileName);
    v.Update(Data.data(), Data.size());
    v.Finish();
}

// FileName is the name the trusted comment must carry; Path may be called something else.
void VerifyMinisignFile(const std::string& Path, const std::string& Signature, const TMinisignPublicKey& Key,
                        const std::string& FileName) {
    const auto data = ReadWholeFile(Path);
    if (!data) throw ESignatureError("The downloaded file cannot be read");
    VerifyMinisign(*data, Signature, Key, FileName);
}

std::string BuiltInUpdatePublicKey() { return SELVARO_UPDATE_PUBLIC_KEY; }

} // namespace selvaro
