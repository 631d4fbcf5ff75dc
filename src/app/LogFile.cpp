/*
 * Appends text to one log file shared by the whole process, each line ended with CRLF. The start
 * line, error and exception methods all go through WriteLine, which locks, writes and flushes;
 * until Open has succeeded, and after Close, lines are dropped silently.
 */
#include "app/LogFile.h"

#include "params/TextUtils.h"
#include "params/uLocalize.h"
#include "streams/Exception.h"

#include <typeinfo>

namespace selvaro {

TLogFile& TLogFile::Instance() {
    static TLogFile log;
    return log;
}

bool TLogFile::Open(const std::string& FileName) {
    std::lock_guard<std::mutex> g(FLock);
    // Opening again closes the earlier file first. Binary append mode keeps the "\r\n" of
    // WriteLine unchanged on Windows too.
    if (FFile) std::fclose(FFile);
    FFile = std::fopen(FileName.c_str(), "ab");
    return FFile != nullptr;
}

void TLogFile::Close() {
    std::lock_guard<std::mutex> g(FLock);
    if (FFile) std::fclose(FFile);
    FFile = nullptr;
}

void TLogFile::WriteLine(const std::string& Line) {
    std::lock_guard<std::mutex> g(FLock);
    if (!FFile) return;
    std::fwrite(Line.data(), 1, Line.size(), FFile);
    std::fwrite("\r\n", 1, 2, FFile);
    // Flushed per line, so that what was logged survives a crash of the program.
    std::fflush(FFile);
}

void TLogFile::WriteStartLine() { WriteLine("[" + LocalNowText("%x %X") + "]"); }

void TLogFile::WriteError(const std::string& Text) { WriteLine("[" + LocalNowText("%x %X") + "] " + Text); }

std::string ReplayErrorText(const std::string& File, const std::string& Why) {
    std::string text = GetText(203);
    // A translation without a placeholder is left as it is; only the first "%1" is replaced.
    if (const size_t at = text.find("%1"); at != std::string::npos) text.replace(at, 2, File);
    if (const size_t at = text.find("%2"); at != std::string::npos) text.replace(at, 2, Why);
    return text;
}

void TLogFile::LogException(const std::exception& E, const std::string& StackTrace) {
    WriteLine(ExceptionClassName(E) + ":" + E.what());
    WriteLine(StackTrace);
}

std::string ExceptionClassName(const std::exception& E) {
    if (auto* own = dynamic_cast<const Exception*>(&E)) return own->ClassName();
    return typeid(E).name();
}

} // namespace selvaro
