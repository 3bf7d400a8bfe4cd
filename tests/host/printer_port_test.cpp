/*
 * Runs the printer ports against real kernel objects: pseudo-terminals, files, a FIFO, a small
 * disk and shell commands. A typical test opens a port, feeds it through send() and checks the
 * returned status, the bytes that arrived, or both. Ports expected to get stuck are given a short
 * busy timeout, so those cases end quickly.
 */
#include "host/printer_port.h"

#include "support/scratch_directory.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using pc::PrinterStatus;
using testing_support::file_bytes;
using testing_support::put_file;
using testing_support::ScratchDirectory;
using namespace std::chrono_literals;

// Stops at the first status other than Ready and returns it, leaving the remaining bytes
// unwritten. Ready means only that each write was accepted: a spooler's failure may still show up
// later, when its job is completed.
PrinterStatus send(pc::PrinterPort& port, std::string_view bytes)
{
    for (char c : bytes) {
        // The cast makes a byte such as '\xC4' arrive as 196 even where char is signed.
        if (auto status = port.write(static_cast<uint8_t>(c)); status != PrinterStatus::Ready)
            return status;
    }
    return PrinterStatus::Ready;
}

// A pseudo-terminal in raw mode stands in for a printer device: what the port writes to the
// slave side comes out of the master side unchanged.
class FakePrinterDevice {
public:
    FakePrinterDevice()
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling
        // terminal.
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        termios settings;
        tcgetattr(m_master, &settings);
        // Without raw mode the terminal would rewrite output, for example "\r\n" as "\r\r\n", and
        // the comparison with the page would fail.
        cfmakeraw(&settings);
        tcsetattr(m_master, TCSANOW, &settings);
        // ptsname() returns a buffer that a later call may overwrite, so the name is copied at
        // once.
        m_slave_path = ptsname(m_master);
    }
    ~FakePrinterDevice() { close_master(); }

    std::string const& path() const { return m_slave_path; }
    // Collects up to count bytes, waiting at most 2 seconds for each piece. A timeout or a closed
    // terminal gives a short string, so a missing byte fails the comparison instead of hanging the
    // test.
    std::string take(size_t count)
    {
        std::string out;
        while (out.size() < count) {
            pollfd ready { m_master, POLLIN, 0 };
            if (poll(&ready, 1, 2000) <= 0)
                break;
            char buffer[256];
            // Asks for no more than is still wanted: with a count of 9 and 4 bytes in hand it
            // reads at most 5, leaving later output for the next call.
            auto got = ::read(m_master, buffer, std::min(sizeof buffer, count - out.size()));
            if (got <= 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }
    void close_master()
    {
        if (m_master >= 0)
            ::close(m_master);
        // Lets the destructor run after a test has already closed the master, without closing a
        // descriptor number that may since have been reused.
        m_master = -1;
    }

private:
    int m_master { -1 };
    std::string m_slave_path;
};

TEST(DevicePrinterPort, WritesBytesToTheDevice)
{
    FakePrinterDevice device;
    host::DevicePrinterPort port(device.path(), 500ms);
    ASSERT_EQ(port.open(), PrinterStatus::Ready);
    std::string const page = "LINE\r\n\xC4\xC4\f";
    EXPECT_EQ(send(port, page), PrinterStatus::Ready);
    EXPECT_EQ(device.take(page.size()), page);
    EXPECT_EQ(port.close(), PrinterStatus::Ready);
}

TEST(DevicePrinterPort, DeviceThatTakesNothingIsNotReady)
{
    FakePrinterDevice device;
    host::DevicePrinterPort port(device.path(), 200ms);
    ASSERT_EQ(port.open(), PrinterStatus::Ready);
    auto status = PrinterStatus::Ready;
    // Nobody reads the master, so the terminal's buffer fills up. The bound ends the loop if the
    // port keeps answering Ready, and the expectation then fails.
    for (int i = 0; i < 1'000'000 && status == PrinterStatus::Ready; ++i)
        status = port.write('x');
    EXPECT_EQ(status, PrinterStatus::NotReady);
}

TEST(DevicePrinterPort, DeviceThatGoesAwayIsAFault)
{
    FakePrinterDevice device;
    host::DevicePrinterPort port(device.path(), 200ms);
    ASSERT_EQ(port.open(), PrinterStatus::Ready);
    // Closing the master hangs up the slave side that the port holds open.
    device.close_master();
    EXPECT_EQ(port.write('x'), PrinterStatus::WriteFault);
}

TEST(PathPrinterPort, FileIsAppendedTo)
{
    ScratchDirectory directory;
    auto const path = directory / "printed.txt";
    put_file(path, "BEFORE\r\n");
    // Each page gets a new port, so the second open must keep both the earlier text and the first
    // page.
    for (std::string_view page : { "ONE\r\n\f", "TWO\r\n\f" }) {
        host::PathPrinterPort port(path);
        ASSERT_EQ(port.open(), PrinterStatus::Ready);
        EXPECT_EQ(send(port, page), PrinterStatus::Ready);
        EXPECT_EQ(port.close(), PrinterStatus::Ready);
    }
    EXPECT_EQ(file_bytes(path), "BEFORE\r\nONE\r\n\fTWO\r\n\f");
}

TEST(PathPrinterPort, PathsThatCannotPrintAreUnavailable)
{
    ScratchDirectory directory;
    std::filesystem::create_directory(directory / "dir");
    for (std::string path : { std::string("/dev/no-such-printer"), directory / "nodir/out", directory / "dir" }) {
        host::PathPrinterPort port(path);
        EXPECT_EQ(port.open(), PrinterStatus::Unavailable) << path;
    }
    // A plain create-on-open would leave a regular file here when the tests run as root.
    EXPECT_FALSE(std::filesystem::exists("/dev/no-such-printer"));
}

// A printer that takes nothing must never hang the program: it is not ready once the busy
// timeout has passed.
TEST(PathPrinterPort, FifoWithoutReaderOrThatStopsReadingIsNotReady)
{
    ScratchDirectory directory;
    auto const fifo = directory / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        host::PathPrinterPort port(fifo, 200ms);
        EXPECT_EQ(port.open(), PrinterStatus::NotReady) << "no reader";
    }
    // O_NONBLOCK lets this open return although no writer exists yet; a blocking one would wait
    // here forever, because the port is opened only afterwards.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    host::PathPrinterPort port(fifo, 200ms);
    ASSERT_EQ(port.open(), PrinterStatus::Ready);
    EXPECT_EQ(send(port, std::string(200'000, 'x') + "\n"), PrinterStatus::NotReady) << "a reader that reads nothing";
    ::close(reader);
}

TEST(PrinterPorts, FullDiskIsOutOfPaper)
{
    testing_support::SmallDisk disk(64);
    if (!disk.mounted())
        GTEST_SKIP() << "needs root to mount a small disk";
    host::PathPrinterPort file(disk / "listing.prn");
    ASSERT_EQ(file.open(), PrinterStatus::Ready);
    auto status = send(file, std::string(100'000, 'x') + "\n");
    EXPECT_EQ(status, PrinterStatus::OutOfPaper);
    file.close();

    // The listing still fills the disk, so cat fails to write. The port sees only the command's
    // failure, not the full disk, hence a different status from the file's.
    host::SpoolerPrinterPort spooler("cat > '" + disk / "spooled.prn" + "'");
    ASSERT_EQ(spooler.open(), PrinterStatus::Ready);
    EXPECT_EQ(send(spooler, std::string(100'000, 'x') + "\f"), PrinterStatus::WriteFault)
        << "the spooler's own failure";
}

TEST(SpoolerPrinterPort, SpoolerThatStopsReadingIsNotReadyAndEnded)
{
    host::SpoolerPrinterPort port("sleep 30", 200ms);
    ASSERT_EQ(port.open(), PrinterStatus::Ready);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(port, std::string(200'000, 'x')), PrinterStatus::NotReady);
    EXPECT_EQ(port.close(), PrinterStatus::Ready) << "the stuck job was ended with the timeout";
    // The command sleeps for 30 seconds, so finishing within 5 shows that close() did not wait for
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(SpoolerPrinterPort, FormFeedCompletesAJob)
{
    ScratchDirectory directory;
    auto const out = directory / "jobs";
    // The braces send both outputs to the file, and END appears only after cat has seen the end of
    // its input, so it marks where a job ended.
    host::SpoolerPrinterPort port("{ cat; echo END; } >> '" + out + "'");
    ASSERT_EQ(port.open(), PrinterStatus::Ready);
    EXPECT_EQ(send(port, "P1\f"), PrinterStatus::Ready);
    // The file is read straight after the form feed, so that write must not return before the
    // spooler has finished.
    EXPECT_EQ(file_bytes(out), "P1\fEND\n");
    // No form feed follows P2, so close() has to complete this job.
    EXPECT_EQ(send(port, "P2"), PrinterStatus::Ready);
    EXPECT_EQ(port.close(), PrinterStatus::Ready);
    EXPECT_EQ(file_bytes(out), "P1\fEND\nP2END\n");
}

TEST(SpoolerPrinterPort, FailingSpoolerIsAFault)
{
    struct Case {
        std::string command;
        PrinterStatus status;
    };
    Case const cases[] = {
        { "cat >/dev/null; exit 3", PrinterStatus::WriteFault },
        { "exit 0", PrinterStatus::WriteFault }, // stops reading: the bytes are lost
        { "no-such-spooler-command-here", PrinterStatus::Unavailable },
    };
    for (auto const& c : cases) {
        host::SpoolerPrinterPort port(c.command);
        // Opening succeeds even for the command that does not exist; its failure is reported by a
        // later write.
        ASSERT_EQ(port.open(), PrinterStatus::Ready);
        // Enough bytes to fill the pipe, so that a spooler that reads nothing is noticed.
        auto status = send(port, std::string(200'000, 'x'));
        // The command that reads everything and exits with 3 fails only when its job is completed.
        // An earlier failure is kept as it is.
        if (status == PrinterStatus::Ready)
            status = port.write('\f');
        EXPECT_EQ(status, c.status) << c.command;
    }
}

TEST(MakePrinterPort, SettingChoosesTheBackend)
{
    // An empty setting means no printer, unlike a null one, which falls back to /dev/lp0 if that
    // is a character device.
    EXPECT_EQ(host::make_printer_port("")->open(), PrinterStatus::Unavailable);
    EXPECT_NE(dynamic_cast<host::SpoolerPrinterPort*>(host::make_printer_port("|lp -s").get()), nullptr);
    EXPECT_NE(dynamic_cast<host::PathPrinterPort*>(host::make_printer_port("/dev/usb/lp0").get()), nullptr);
    auto unset = host::make_printer_port(nullptr);
    struct stat st;
    if (stat("/dev/lp0", &st) == 0 && S_ISCHR(st.st_mode))
        EXPECT_NE(dynamic_cast<host::DevicePrinterPort*>(unset.get()), nullptr);
    else
        EXPECT_EQ(unset->open(), PrinterStatus::Unavailable);
}

} // namespace
