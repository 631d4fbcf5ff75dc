// Base exception of the program: every failure carries a fixed message text and the
// name of its class, which the log and the error panel show ("EMPQParser: Wrong format").
#pragma once

#include <stdexcept>
#include <string>

namespace selvaro {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

#define SELVARO_DECLARE_EXCEPTION(Name, Base)                                   \
    class Name : public Base {                                                  \
    public:                                                                     \
        explicit Name(const std::string& message) : Base(message) {}            \
        const char* ClassName() const noexcept override { return #Name; }       \
    }

// Stream layer errors: a short exact read, a file that cannot be opened.
SELVARO_DECLARE_EXCEPTION(EStreamError, Exception);
SELVARO_DECLARE_EXCEPTION(EReadError, EStreamError);
SELVARO_DECLARE_EXCEPTION(EWriteError, EStreamError);
SELVARO_DECLARE_EXCEPTION(EFOpenError, EStreamError);

// A text that should hold a decimal number does not (replay statistics, catalog values).
SELVARO_DECLARE_EXCEPTION(EConvertError, Exception);

} // namespace selvaro
