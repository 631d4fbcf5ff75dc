// Log.txt in the settings folder, and the texts of the errors it keeps.
#pragma once

#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

namespace selvaro {

// Log.txt in the settings folder: one line per start, then per unhandled error a line
// "ClassName:message" and a line with the stack trace.
class TLogFile {
public:
    static TLogFile& Instance();
    // Opens (creating when missing) the log for appending; false when it cannot.
    bool Open(const std::string& FileName);
    void Close();
    void WriteLine(const std::string& Line);
    // "[" + local date and time + "]"
    void WriteStartLine();
    void LogException(const std::exception& E, const std::string& StackTrace);
    // "[" + local date and time + "] " + Text: an error met while running (a replay that
    // could not be read, an action that failed).
    void WriteError(const std::string& Text);

private:
    std::mutex FLock;
    std::FILE* FFile = nullptr;
};

// The message for a replay that could not be read: which file, why, and what to do.
std::string ReplayErrorText(const std::string& File, const std::string& Why);

// Class name of an exception as the log and the error panel show it.
std::string ExceptionClassName(const std::exception& E);

} // namespace selvaro
