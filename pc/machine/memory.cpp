/*
 * Turns segment:offset addresses into indexes of the host's byte span, refusing those that would
 * leave it. The word, far pointer, span and copy accesses go through checked, which returns the
 * linear index or throws, and only then touch m_bytes. A caller therefore sees either a complete
 * access or a MachineFault naming the address.
 */
#include "pc/machine/memory.h"

#include <cstdio>

namespace pc::machine {

std::string describe(FarPointer address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", address.segment, address.offset);
    return text;
}

Memory::Memory(std::span<uint8_t> bytes)
    : m_bytes(bytes)
{
    if (bytes.size() != memory_size)
        throw MachineFault("memory of " + std::to_string(bytes.size()) + " bytes, not 1 MiB");
}

size_t Memory::checked(uint16_t segment, uint16_t offset, size_t length) const
{
    size_t const at = linear(segment, offset);
    // Length is tested first so that the subtraction cannot wrap below zero. One byte at FFFF:000F
    // is linear FFFFFh, equal to 100000h - 1, and passes; two bytes there fault.
    if (length > memory_size || at > memory_size - length) {
        throw MachineFault(std::to_string(length) + " bytes at " + describe({ segment, offset })
            + " reach past the end of memory");
    }
    return at;
}

uint16_t Memory::word(uint16_t segment, uint16_t offset) const
{
    auto at = checked(segment, offset, 2);
    return static_cast<uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8));
}

void Memory::set_word(uint16_t segment, uint16_t offset, uint16_t value)
{
    auto at = checked(segment, offset, 2);
    m_bytes[at] = static_cast<uint8_t>(value & 0xFF);
    m_bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

FarPointer Memory::far_pointer(uint16_t segment, uint16_t offset) const
{
    checked(segment, offset, 4);
    return { word(segment, static_cast<uint16_t>(offset + 2)), word(segment, offset) };
}

void Memory::set_far_pointer(uint16_t segment, uint16_t offset, FarPointer value)
{
    // Checked as four bytes before the first store, so a pointer crossing the end of memory faults
    // with neither word written.
    checked(segment, offset, 4);
    set_word(segment, offset, value.offset);
    set_word(segment, static_cast<uint16_t>(offset + 2), value.segment);
}

std::span<uint8_t> Memory::bytes(uint16_t segment, uint16_t offset, size_t length)
{
    return m_bytes.subspan(checked(segment, offset, length), length);
}

std::span<uint8_t const> Memory::bytes(uint16_t segment, uint16_t offset, size_t length) const
{
    return std::span<uint8_t const>(m_bytes).subspan(checked(segment, offset, length), length);
}

void Memory::copy(FarPointer from, FarPointer to, size_t length)
{
    // Both ranges are checked before a byte moves, so a fault leaves the target as it was.
    auto source = checked(from.segment, from.offset, length);
    auto target = checked(to.segment, to.offset, length);
    for (size_t i = 0; i < length; ++i)
        m_bytes[target + i] = m_bytes[source + i];
}

} // namespace pc::machine
