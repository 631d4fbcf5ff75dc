// Signatures of downloaded files: Ed25519 signatures in the minisign text format, checked
// with libsodium against a public key given as minisign writes it (the whole key file or
// just its base64 line).
//
// A signature file has four lines:
//     untrusted comment: <anything>
//     base64("Ed" or "ED", 8-byte key id, 64-byte signature)
//     trusted comment: <text>
//     base64(64-byte signature of the signature bytes followed by the trusted comment)
// "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself. The trusted comment
// carries "file:<name>"; a signature is taken only for the file it names.
#pragma once

#include "streams/Exception.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace selvaro {

SELVARO_DECLARE_EXCEPTION(ESignatureError, Exception);

struct TMinisignPublicKey {
    std::array<uint8_t, 8> KeyId{};
    std::array<uint8_t, 32> Key{};
};

struct TMinisignSignature {
    bool Prehashed = false;  // "ED": the BLAKE2b-512 digest was signed
    std::array<uint8_t, 8> KeyId{};
    std::array<uint8_t, 64> Signature{};
    std::string TrustedComment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> GlobalSignature{};
};

// Raise ESignatureError with a short reason for text that is not a key / a signature.
TMinisignPublicKey ParseMinisignPublicKey(const std::string& Text);
TMinisignSignature ParseMinisignSignature(const std::string& Text);

// The file name a trusted comment names ("file:<name>", fields separated by tabs); empty
// when it names none.
std::string TrustedCommentFile(const std::string& TrustedComment);
// The release version a trusted comment names (the field "selvaro <version>" that the
// release script writes); empty when it names none.
std::string TrustedCommentVersion(const std::string& TrustedComment);

// Checks data against a signature while it arrives, block by block. Everything that can be
// checked before the data (the format, the key, the trusted comment and the file it names)
// is checked when the verifier is made; Finish checks the data itself. Raises ESignatureError
// as VerifyMinisign does.
class TMinisignVerifier {
public:
    // A signature of the whole file ("Ed") needs the whole file at the end: such signatures
    // are taken for files up to this size only (prehashed ones for any size).
    static constexpr size_t MaxWholeFileSigned = 64u << 20;

    TMinisignVerifier(const std::string& Signature, const TMinisignPublicKey& Key, const std::string& FileName);
    ~TMinisignVerifier();
    TMinisignVerifier(const TMinisignVerifier&) = delete;
    TMinisignVerifier& operator=(const TMinisignVerifier&) = delete;

    void Update(const void* Data, size_t Size);
    // Raises when the data given does not match the signature.
    void Finish();
    // Back to no data (the same signature, for another try of the download).
    void Restart();
    const TMinisignSignature& Signature() const { return FSignature; }

private:
    struct TDigest;
    TMinisignSignature FSignature;
    std::array<uint8_t, 32> FKey{};
    std::unique_ptr<TDigest> FDigest;  // of a prehashed signature
    std::string FWhole;                // the data of a whole-file signature
    bool FTooLong = false;
};

// Checks that Signature (the text of a .minisig file) is a valid signature of Data made with
// Key, and that its trusted comment names FileName. Raises ESignatureError saying what is
// wrong: a malformed signature, another key, a modified file, a comment that names another
// file.
void VerifyMinisign(const std::string& Data, const std::string& Signature, const TMinisignPublicKey& Key,
                    const std::string& FileName);
// The same for a file on disk (read whole).
void VerifyMinisignFile(const std::string& Path, const std::string& Signature, const TMinisignPublicKey& Key,
                        const std::string& FileName);

// The public key the program was built with (its minisign base64 line; empty when the build
// has none).
std::string BuiltInUpdatePublicKey();

} // namespace selvaro
