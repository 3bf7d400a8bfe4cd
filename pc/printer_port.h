#pragma once

// LPT1 as a device of the PC stand-in: bytes go out one at a time, and each can fail with the
// printer's condition. The host puts a character device, a spooler or a file behind it.

#include <cstdint>

namespace pc {

enum class PrinterStatus : uint8_t {
    Ready,
    NotReady,    // switched off, off line, busy too long
    WriteFault,
    OutOfPaper,
    Unavailable, // no first parallel port, or no device that can be opened
    OtherFailure,
};

class PrinterPort {
public:
    virtual ~PrinterPort() = default;
    // Opens the device; Unavailable when there is no LPT1.
    virtual PrinterStatus open() = 0;
    // Sends one byte and waits for the device to take it.
    virtual PrinterStatus write(uint8_t byte) = 0;
    // At the end of the program: completes what the device holds (a spooler's last job).
    virtual PrinterStatus close() = 0;
};

} // namespace pc
