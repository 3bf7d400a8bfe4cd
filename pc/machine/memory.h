#pragma once

// Real-mode memory: 1 MiB of bytes addressed as segment:offset (linear = segment * 16 + offset).
// Every access is checked against the 1 MiB, so a wild address from a damaged vector or chain is
// a MachineFault with the address in its message, never a stray write in the host process. There
// is no wrap at 1 MiB (an A20 line held low): FFFF:0010 and above fault.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace pc::machine {

constexpr uint32_t memory_size = 0x100000;

class MachineFault : public std::runtime_error {
public:
    explicit MachineFault(std::string const& what)
        : std::runtime_error("machine fault: " + what)
    {
    }
};

constexpr uint32_t linear(uint16_t segment, uint16_t offset)
{
    return (uint32_t { segment } << 4) + offset;
}

// A far pointer as it lies in memory: offset word first, then segment word.
struct FarPointer {
    uint16_t segment { 0 };
    uint16_t offset { 0 };
    friend bool operator==(FarPointer const&, FarPointer const&) = default;
    bool null() const { return segment == 0 && offset == 0; }
};

std::string describe(FarPointer address);

class Memory {
public:
    // `bytes` must be exactly memory_size long; the memory does not own it (it may be a shared
    // mapping that other processes see).
    explicit Memory(std::span<uint8_t> bytes);

    uint8_t byte(uint16_t segment, uint16_t offset) const { return m_bytes[checked(segment, offset, 1)]; }
    void set_byte(uint16_t segment, uint16_t offset, uint8_t value)
    {
        m_bytes[checked(segment, offset, 1)] = value;
    }
    uint16_t word(uint16_t segment, uint16_t offset) const;
    void set_word(uint16_t segment, uint16_t offset, uint16_t value);
    FarPointer far_pointer(uint16_t segment, uint16_t offset) const;
    void set_far_pointer(uint16_t segment, uint16_t offset, FarPointer value);

    // `length` bytes from segment:offset, checked as a whole.
    std::span<uint8_t> bytes(uint16_t segment, uint16_t offset, size_t length);
    std::span<uint8_t const> bytes(uint16_t segment, uint16_t offset, size_t length) const;
    // Copies in ascending address order, as REP MOVSB does (overlap behaves as on the CPU).
    void copy(FarPointer from, FarPointer to, size_t length);

    std::span<uint8_t> all() { return m_bytes; }
    std::span<uint8_t const> all() const { return m_bytes; }

private:
    size_t checked(uint16_t segment, uint16_t offset, size_t length) const;

    std::span<uint8_t> m_bytes;
};

} // namespace pc::machine
