// Fixtures of the update tests: a signing key made per test (minisign format, libsodium), a
// writer of small uncompressed cabinet archives (any names, hostile ones included), and a
// local stand-in for the update server and its fallback location.
#pragma once

#include <httplib.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace selvaro::test {

inline std::string Base64(const uint8_t* Data, size_t Size) {
    std::string out(sodium_base64_encoded_len(Size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), Data, Size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// An Ed25519 key pair with a random key id, signing as minisign does.
class TTestKey {
public:
    TTestKey() {
        if (sodium_init() < 0) throw std::runtime_error("sodium");
        crypto_sign_keypair(FPublic, FSecret);
        randombytes_buf(FKeyId, sizeof FKeyId);
    }
    // The public key file as minisign writes it.
    std::string PublicKeyFile() const { return "untrusted comment: minisign public key\n" + PublicKeyLine() + "\n"; }
    std::string PublicKeyLine() const {
        uint8_t raw[42] = {'E', 'd'};
        std::memcpy(raw + 2, FKeyId, 8);
        std::memcpy(raw + 10, FPublic, 32);
        return Base64(raw, sizeof raw);
    }
    // A signature file for Data. The trusted comment names FileName unless one is given.
    std::string Sign(const std::string& Data, const std::string& FileName, bool Prehashed = true,
                     const std::string& TrustedComment = "") const {
        uint8_t sig[64];
        if (Prehashed) {
            uint8_t digest[64];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const uint8_t*>(Data.data()), Data.size(),
                               nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, FSecret);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const uint8_t*>(Data.data()), Data.size(), FSecret);
        }
        const std::string comment =
            TrustedComment.empty() ? "timestamp:1700000000\tfile:" + FileName + (Prehashed ? "\thashed" : "")
                                   : TrustedComment;
        uint8_t raw[74] = {'E', static_cast<uint8_t>(Prehashed ? 'D' : 'd')};
        std::memcpy(raw + 2, FKeyId, 8);
        std::memcpy(raw + 10, sig, 64);
        std::string global(reinterpret_cast<const char*>(sig), 64);
        global += comment;
        uint8_t gsig[64];
        crypto_sign_detached(gsig, nullptr, reinterpret_cast<const uint8_t*>(global.data()), global.size(), FSecret);
        return "untrusted comment: signature from a test key\n" + Base64(raw, sizeof raw) +
               "\ntrusted comment: " + comment + "\n" + Base64(gsig, sizeof gsig) + "\n";
    }

    // A signature as the release script makes it: the trusted comment names the release's
    // version and the file.
    std::string SignRelease(const std::string& Data, const std::string& FileName, const std::string& Version) const {
        return Sign(Data, FileName, true, "selvaro " + Version + "\tfile:" + FileName);
    }

private:
    uint8_t FPublic[crypto_sign_PUBLICKEYBYTES];
    uint8_t FSecret[crypto_sign_SECRETKEYBYTES];
    uint8_t FKeyId[8];
};

// An uncompressed cabinet with the files in the given order, names stored as given.
inline std::string MakeCabinet(const std::vector<std::pair<std::string, std::string>>& Files) {
    auto u16 = [](std::string& s, uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    std::string payload;
    std::string files;
    for (const auto& [name, data] : Files) {
        u32(files, static_cast<uint32_t>(data.size()));
        u32(files, static_cast<uint32_t>(payload.size()));
        u16(files, 0);       // folder
        u16(files, 0x5821);  // date
        u16(files, 0);       // time
        u16(files, 0x80);    // the name is UTF-8
        files += name;
        files += '\0';
        payload += data;
    }
    std::string blocks;
    uint32_t blockCount = 0;
    for (size_t at = 0; at < payload.size(); at += 32768, ++blockCount) {
        const size_t n = std::min<size_t>(32768, payload.size() - at);
        u32(blocks, 0);  // no checksum
        u16(blocks, static_cast<uint32_t>(n));
        u16(blocks, static_cast<uint32_t>(n));
        blocks.append(payload, at, n);
    }
    const uint32_t headerSize = 36, folderSize = 8;
    const uint32_t filesAt = headerSize + folderSize;
    const uint32_t dataAt = filesAt + static_cast<uint32_t>(files.size());
    std::string cab = "MSCF";
    u32(cab, 0);
    u32(cab, dataAt + static_cast<uint32_t>(blocks.size()));
    u32(cab, 0);
    u32(cab, filesAt);
    u32(cab, 0);
    cab += '\x03';
    cab += '\x01';
    u16(cab, 1);  // folders
    u16(cab, static_cast<uint32_t>(Files.size()));
    u16(cab, 0);  // flags
    u16(cab, 0);  // set id
    u16(cab, 0);  // number in set
    u32(cab, dataAt);
    u16(cab, blockCount);
    u16(cab, 0);  // stored, no compression
    return cab + files + blocks;
}

// A local port nothing listens on.
inline int UnusedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// Serves fixed bodies by path on 127.0.0.1; every other path answers 404. Counts requests.
class TUpdateServerStandIn {
public:
    struct TRoute {
        int Status = 200;
        std::string Body;
        bool Chunked = false;  // no announced length
        int DelayPerBlockMs = 0;
        size_t BlockSize = 1024;  // of a chunked or delayed body
        int64_t GeneratedSize = -1;  // instead of Body: this many bytes made while they are sent
    };

    TUpdateServerStandIn() {
        FServer.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            TRoute route;
            {
                std::lock_guard<std::mutex> g(FLock);
                ++FRequests;
                FPaths.push_back(req.path);
                auto it = FRoutes.find(req.path);
                if (it == FRoutes.end()) {
                    res.status = 404;
                    res.set_content("<html>not found</html>", "text/html");
                    return;
                }
                route = it->second;
            }
            res.status = route.Status;
            if (route.GeneratedSize >= 0) {
                const int64_t size = route.GeneratedSize;
                const int delay = route.DelayPerBlockMs;
                const size_t block = route.BlockSize;
                auto provide = [size, delay, block](size_t offset, size_t, httplib::DataSink& sink) {
                    if (static_cast<int64_t>(offset) >= size) {
                        sink.done();
                        return true;
                    }
                    if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    const std::string bytes(std::min<size_t>(block, static_cast<size_t>(size - static_cast<int64_t>(offset))), 'x');
                    return sink.write(bytes.data(), bytes.size());
                };
                if (route.Chunked)
                    res.set_chunked_content_provider("application/octet-stream",
                                                     [provide](size_t offset, httplib::DataSink& sink) {
                                                         return provide(offset, 0, sink);
                                                     });
                else
                    res.set_content_provider(static_cast<size_t>(size), "application/octet-stream", provide);
                return;
            }
            if (!route.Chunked && route.DelayPerBlockMs == 0) {
                res.set_content(route.Body, "application/octet-stream");
                return;
            }
            auto body = std::make_shared<std::string>(route.Body);
            const int delay = route.DelayPerBlockMs;
            const size_t block = route.BlockSize;
            res.set_chunked_content_provider("application/octet-stream",
                                             [body, delay, block](size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= body->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                                                 const size_t n = std::min<size_t>(block, body->size() - offset);
                                                 return sink.write(body->data() + offset, n);
                                             });
        });
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        for (int i = 0; i < 500 && !FServer.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TUpdateServerStandIn() {
        FServer.stop();
        if (FThread.joinable()) FThread.join();
    }
    void Set(const std::string& Path, const std::string& Body, int Status = 200) {
        TRoute r;
        r.Body = Body;
        r.Status = Status;
        Set(Path, r);
    }
    void Set(const std::string& Path, const TRoute& Route) {
        std::lock_guard<std::mutex> g(FLock);
        FRoutes[Path] = Route;
    }
    // A file with its signature, at the update server's paths (Fallback false) or at the
    // fallback location's (below Prefix).
    void SetSigned(const std::string& Name, const std::string& Body, const TTestKey& Key, bool Fallback = false,
                   const std::string& Prefix = "/fallback/") {
        const std::string base = Fallback ? Prefix : "/updater/download/";
        Set(base + Name, Body);
        Set(base + Name + ".minisig", Key.Sign(Body, Name));
    }
    // A release: the version text at both locations and the file signed as the release
    // script signs it (at the update server's paths, or the fallback's).
    void SetRelease(const std::string& Version, const std::string& Name, const std::string& Body, const TTestKey& Key,
                    bool Fallback = false) {
        const std::string base = Fallback ? "/fallback/" : "/updater/download/";
        Set(Fallback ? "/fallback/version.txt" : "/updater/", Version + "\n");
        Set(base + Name, Body);
        Set(base + Name + ".minisig", Key.SignRelease(Body, Name, Version));
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    std::string FallbackBase() const { return Base() + "/fallback/"; }
    int Requests() const {
        std::lock_guard<std::mutex> g(FLock);
        return FRequests;
    }
    std::vector<std::string> Paths() const {
        std::lock_guard<std::mutex> g(FLock);
        return FPaths;
    }

private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    mutable std::mutex FLock;
    std::map<std::string, TRoute> FRoutes;
    int FRequests = 0;
    std::vector<std::string> FPaths;
};

} // namespace selvaro::test
