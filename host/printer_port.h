#pragma once

// The real LPT1 behind the PC's printer port, chosen by the machine setting PC_LPT1:
//   a character device path (/dev/lp0, /dev/usb/lp0, a terminal): written directly, with a
//     bounded wait, its condition read from the parallel port status where the device has one;
//   "|COMMAND": a print spooler run by /bin/sh and fed on its standard input; a form feed
//     completes a job, as does the end of the program;
//   any other path: a file that the printed bytes are appended to;
//   unset: /dev/lp0 when it is a character device, else there is no LPT1.
// A spooler that exits with a failure, or exits before it has read everything, is a write fault
// (the spooler's messages are not shown: they would land on the PC screen); a missing command is
// no LPT1. A device, FIFO or spooler that takes nothing for the busy timeout is not ready, so
// the printer never hangs the program; a full disk is out of paper on every backend.

#include "pc/printer_port.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>

namespace host {

// LPT1 for the value of PC_LPT1 (`setting` is nullptr when it is unset; an empty value means no
// LPT1). There is always a port, if only one that reports no LPT1.
std::unique_ptr<pc::PrinterPort> make_printer_port(char const* setting);

// A character device written one byte at a time. A device that takes nothing for
// `busy_timeout` is not ready.
class DevicePrinterPort : public pc::PrinterPort {
public:
    explicit DevicePrinterPort(
        std::string path, std::chrono::milliseconds busy_timeout = std::chrono::seconds(10));
    ~DevicePrinterPort() override;
    DevicePrinterPort(DevicePrinterPort const&) = delete;
    DevicePrinterPort& operator=(DevicePrinterPort const&) = delete;

    pc::PrinterStatus open() override;
    pc::PrinterStatus write(uint8_t byte) override;
    pc::PrinterStatus close() override;

private:
    pc::PrinterStatus condition_after(int error) const;

    std::string m_path;
    std::chrono::milliseconds m_busy_timeout;
    int m_fd { -1 };
    bool m_abort_set { false }; // LPABORT outlives the file on lp, so it is cleared at close
};

// A file that the printed bytes are appended to, a line at a time: a file takes any amount at
// once, and a write per byte would make a long listing slow.
class FilePrinterPort : public pc::PrinterPort {
public:
    explicit FilePrinterPort(
        std::string path, std::chrono::milliseconds busy_timeout = std::chrono::seconds(10));
    ~FilePrinterPort() override;
    FilePrinterPort(FilePrinterPort const&) = delete;
    FilePrinterPort& operator=(FilePrinterPort const&) = delete;

    pc::PrinterStatus open() override;
    pc::PrinterStatus write(uint8_t byte) override;
    pc::PrinterStatus close() override;

private:
    pc::PrinterStatus flush();

    std::string m_path;
    std::chrono::milliseconds m_busy_timeout;
    int m_fd { -1 };
    std::string m_line; // bytes taken since the last line feed or form feed
};

// A path that is a character device when the printer is opened, else a file; a missing name
// under /dev/ is a device that is not there, never a file to create.
class PathPrinterPort : public pc::PrinterPort {
public:
    explicit PathPrinterPort(
        std::string path, std::chrono::milliseconds busy_timeout = std::chrono::seconds(10));

    pc::PrinterStatus open() override;
    pc::PrinterStatus write(uint8_t byte) override;
    pc::PrinterStatus close() override;

private:
    std::string m_path;
    std::chrono::milliseconds m_busy_timeout;
    std::unique_ptr<pc::PrinterPort> m_port;
};

// A print spooler command; each job is one run of `/bin/sh -c COMMAND`.
class SpoolerPrinterPort : public pc::PrinterPort {
public:
    explicit SpoolerPrinterPort(
        std::string command, std::chrono::milliseconds busy_timeout = std::chrono::seconds(10));
    ~SpoolerPrinterPort() override;
    SpoolerPrinterPort(SpoolerPrinterPort const&) = delete;
    SpoolerPrinterPort& operator=(SpoolerPrinterPort const&) = delete;

    pc::PrinterStatus open() override;
    pc::PrinterStatus write(uint8_t byte) override;
    pc::PrinterStatus close() override;

private:
    pc::PrinterStatus start_job();
    pc::PrinterStatus finish_job();

    std::string m_command;
    std::chrono::milliseconds m_busy_timeout;
    int m_pipe { -1 }; // the job's standard input; -1 between jobs
    pid_t m_job { -1 };
};

// No first parallel port.
class MissingPrinterPort : public pc::PrinterPort {
public:
    pc::PrinterStatus open() override { return pc::PrinterStatus::Unavailable; }
    pc::PrinterStatus write(uint8_t) override { return pc::PrinterStatus::Unavailable; }
    pc::PrinterStatus close() override { return pc::PrinterStatus::Ready; }
};

} // namespace host
