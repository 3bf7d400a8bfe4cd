/*
 * Holds the register values that handlers and their callers pass by reference, as sixteen-bit
 * words with byte and flag views computed on demand. Nothing is cached, so a write to AH shows at
 * once in AX, and a flag setter changes just the bits of its mask. The constants in the flag
 * namespace are those masks and can be combined with |.
 */
#pragma once

// The 8086 register file. Byte halves are read and written through accessors so the word is the
// only storage.

#include <cstdint>

namespace pc::machine {

namespace flag {
constexpr uint16_t carry = 0x0001;
constexpr uint16_t zero = 0x0040;
constexpr uint16_t trap = 0x0100;
constexpr uint16_t interrupt = 0x0200;
// Bit 1 always reads as set on the 8086.
constexpr uint16_t reserved = 0x0002;
} // namespace flag

struct Registers {
    uint16_t ax { 0 }, bx { 0 }, cx { 0 }, dx { 0 };
    uint16_t si { 0 }, di { 0 }, bp { 0 }, sp { 0 };
    uint16_t cs { 0 }, ds { 0 }, es { 0 }, ss { 0 };
    uint16_t ip { 0 };
    // Starts as 0202h: interrupts enabled, carry and zero clear.
    uint16_t flags { flag::reserved | flag::interrupt };

    uint8_t al() const { return low(ax); }
    uint8_t ah() const { return high(ax); }
    uint8_t bl() const { return low(bx); }
    uint8_t bh() const { return high(bx); }
    uint8_t cl() const { return low(cx); }
    uint8_t ch() const { return high(cx); }
    uint8_t dl() const { return low(dx); }
    uint8_t dh() const { return high(dx); }
    void set_al(uint8_t v) { set_low(ax, v); }
    void set_ah(uint8_t v) { set_high(ax, v); }
    void set_bl(uint8_t v) { set_low(bx, v); }
    void set_bh(uint8_t v) { set_high(bx, v); }
    void set_cl(uint8_t v) { set_low(cx, v); }
    void set_ch(uint8_t v) { set_high(cx, v); }
    void set_dl(uint8_t v) { set_low(dx, v); }
    void set_dh(uint8_t v) { set_high(dx, v); }

    bool carry() const { return flags & flag::carry; }
    bool zero() const { return flags & flag::zero; }
    bool interrupts_enabled() const { return flags & flag::interrupt; }
    void set_carry(bool on) { set_flag(flag::carry, on); }
    void set_zero(bool on) { set_flag(flag::zero, on); }
    void set_interrupts_enabled(bool on) { set_flag(flag::interrupt, on); }
    // The expression is computed as int, since ~mask widens, and the cast brings it back to
    // sixteen bits. With flags 0243h, clearing carry (0001h) gives 0242h and leaves zero and
    // interrupt set.
    void set_flag(uint16_t mask, bool on) { flags = static_cast<uint16_t>(on ? flags | mask : flags & ~mask); }

    friend bool operator==(Registers const&, Registers const&) = default;

private:
    static uint8_t low(uint16_t w) { return static_cast<uint8_t>(w & 0xFF); }
    static uint8_t high(uint16_t w) { return static_cast<uint8_t>(w >> 8); }
    static void set_low(uint16_t& w, uint8_t v) { w = static_cast<uint16_t>((w & 0xFF00) | v); }
    // Keeps the low byte and replaces the high one: AX = 1234h with v = ABh gives AB34h.
    static void set_high(uint16_t& w, uint8_t v) { w = static_cast<uint16_t>((w & 0x00FF) | (v << 8)); }
};

} // namespace pc::machine
