#pragma once

// The one way the manager's services fail: a ServiceError with the failure's error_number.
// Only Console, Printer and TextFile throw it; the main loop holds the single catch.

#include <exception>
#include <string_view>

namespace address {

class ServiceError : public std::exception {
public:
    explicit ServiceError(int error_number)
        : m_error_number(error_number)
    {
    }
    int error_number() const { return m_error_number; }
    // The message text of the error number.
    char const* what() const noexcept override;

private:
    int m_error_number;
};

// The message text that the fatal error report writes for `error_number`.
std::string_view message_text(int error_number);

// Ends the program with `exit_code`: thrown by the exit tail, Ctrl-C in the line editor and the
// fatal error report, and caught by Manager::run, so that everything is closed on the way out.
struct ProgramEnd {
    int exit_code { 0 };
};

} // namespace address
