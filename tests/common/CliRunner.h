// Runs the selvaro-cli program of this build as a child process (tests of the command line).
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace selvaro::test {

#ifdef SELVARO_BINARY_DIR
inline const std::string CliPath = std::string(SELVARO_BINARY_DIR) + "/src/selvaro-cli";
#endif

struct TCliRun {
    int Code = -1;    // exit code; -1 when the program did not end normally
    std::string Out;  // standard output, with standard error when asked for

    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::istringstream in(Out);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

// Runs Program with Args (already quoted for the shell), after the environment assignments in
// Env ("NAME=value ...", may be empty).
inline TCliRun RunProgram(const std::string& Program, const std::string& Args, bool WithStderr = true,
                          const std::string& Env = "") {
    const std::string cmd =
        Env + (Env.empty() ? "" : " ") + "'" + Program + "' " + Args + (WithStderr ? " 2>&1" : " 2>/dev/null");
    TCliRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 65536> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.Out.append(buf.data(), n);
    const int status = pclose(p);
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

#ifdef SELVARO_BINARY_DIR
inline TCliRun RunCli(const std::string& Args, bool WithStderr = true, const std::string& Env = "") {
    return RunProgram(CliPath, Args, WithStderr, Env);
}
#endif

} // namespace selvaro::test
