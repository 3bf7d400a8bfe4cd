#pragma once

// LPT1 for tests: keeps every byte it is sent, and fails with a chosen condition at a chosen
// byte or at the opening, as a printer that is switched off or runs out of paper would.

#include "pc/printer_port.h"

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

class MemoryPrinterPort : public pc::PrinterPort {
public:
    pc::PrinterStatus open() override
    {
        ++m_opens;
        return open_status;
    }
    pc::PrinterStatus write(uint8_t byte) override
    {
        if (fail_at_byte && m_bytes.size() == *fail_at_byte)
            return failure;
        m_bytes.push_back(static_cast<char>(byte));
        if (on_write)
            on_write(byte);
        return pc::PrinterStatus::Ready;
    }
    pc::PrinterStatus close() override
    {
        ++m_closes;
        return close_status;
    }

    std::string const& bytes() const { return m_bytes; }
    void clear_bytes() { m_bytes.clear(); }
    int opens() const { return m_opens; }
    int closes() const { return m_closes; }

    pc::PrinterStatus open_status { pc::PrinterStatus::Ready };
    pc::PrinterStatus close_status { pc::PrinterStatus::Ready };
    std::optional<size_t> fail_at_byte; // the write of this byte (0-based) reports `failure`
    pc::PrinterStatus failure { pc::PrinterStatus::NotReady };
    std::function<void(uint8_t)> on_write; // runs after each byte taken

private:
    std::string m_bytes;
    int m_opens { 0 };
    int m_closes { 0 };
};

} // namespace testing_support
