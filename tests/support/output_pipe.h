#pragma once

// A child's output as a test sends it: written into a pipe, read by a ReadAhead to the end.

#include "host/shell/read_ahead.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <unistd.h>

namespace testing_support {

// The end the reader reads, non-blocking as a terminal's master, and the end the test writes,
// blocking.
class OutputPipe {
public:
    OutputPipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_read_end = fds[0];
        m_write_end = fds[1];
        ::fcntl(m_write_end, F_SETFL, 0);
    }
    ~OutputPipe()
    {
        close_writing();
        if (m_read_end >= 0)
            ::close(m_read_end);
    }
    OutputPipe(OutputPipe const&) = delete;
    OutputPipe& operator=(OutputPipe const&) = delete;

    bool open() const { return m_read_end >= 0; }
    int read_end() const { return m_read_end; }
    void write(std::string_view bytes) { (void)!::write(m_write_end, bytes.data(), bytes.size()); }
    // The end of the output, once all is read.
    void close_writing()
    {
        if (m_write_end >= 0)
            ::close(m_write_end);
        m_write_end = -1;
    }

private:
    int m_read_end { -1 };
    int m_write_end { -1 };
};

// Every piece `reader` gives till the end, each to `take` (an empty one too: nothing kept, or
// nothing yet); whether its thread had the reading at any time.
template <typename Take>
bool read_to_end(host::ReadAhead& reader, Take const& take)
{
    std::array<char, 4096> buffer;
    bool flooded = false;
    for (;;) {
        auto piece = reader.read(buffer);
        flooded = flooded || reader.flooding();
        if (!piece)
            return flooded;
        take(*piece);
        if (piece->empty()) {
            pollfd wait { reader.ready_fd(), POLLIN, 0 };
            if (::poll(&wait, 1, 2000) < 1) {
                ADD_FAILURE() << "no output and no end";
                return flooded;
            }
        }
    }
}

} // namespace testing_support
