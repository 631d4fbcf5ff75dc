// Running selvaro-cli as a child process in end-to-end tests: spawning with its output in
// files (and, when asked, with an environment of its own), waiting for what it writes, and
// a free loopback port for its server.
#pragma once

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare environ, and the declaration must stay at global scope
// to name the C library's variable.
extern char** environ;

namespace selvaro::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteText(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

// Polls p about every 20 ms and returns as soon as it holds. The call after the loop is a last
// check at the deadline, so even a zero timeout tests p once.
template <class Pred> inline bool WaitUntil(Pred p, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return p();
}

// Finds a port by binding a probe socket to each candidate from 28100 to 28399 on loopback. The
// probe is closed before returning, so the number is not reserved and two calls in a row can give
// the same port. 0 means that none could be bound.
inline int FreePort() {
    for (int port = 28100; port < 28400; ++port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        close(s);
        if (ok) return port;
    }
    return 0;
}

struct Child {
    pid_t Pid = -1;
    int Wait() {
        int status = 0;
        waitpid(Pid, &status, 0);
        // The process is reaped now and its id may be reused, so the destructor must no longer see
        // it.
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~Child() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
};

// This process's environment with some variables set anew ("NAME=value" each), for Spawn.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& Overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its "=", so an override "PATH=/x" replaces "PATH=..." but leaves
        // "PATHEXT=..." alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& o : Overrides) replaced = replaced || o.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), Overrides.begin(), Overrides.end());
    return env;
}

// Env: the whole environment of the child ("NAME=value" each); nothing: this process's.
inline Child Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err,
                   const std::optional<std::vector<std::string>>& Env = std::nullopt) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // These pointers borrow the strings of args, which outlive the spawn call; the null entry
    // after them ends the list.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    std::vector<char*> envp;
    if (Env) {
        for (auto& e : *Env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    // argv[0] must be a path, since posix_spawn does not search PATH. On failure Pid is set back
    // to -1 so that the destructor signals nothing.
    if (posix_spawn(&c.Pid, argv[0], &fa, nullptr, argv.data(), Env ? envp.data() : environ) != 0) c.Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

} // namespace selvaro::test
#endif
