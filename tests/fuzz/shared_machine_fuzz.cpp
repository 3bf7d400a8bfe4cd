// Checks a shared machine's bytes as an attach does. The input is used twice: as a whole mapping
// (of the wrong size but for a freak), and as changes to a sound mapping so that the header and
// the memory chain are reached:
//   byte 0: how many header bytes follow (modulo 41), then those bytes over the header's start;
//   then patches: a 3-byte linear address (20 bits), a length byte, that many bytes.

#include "host/shell/shared_machine.h"

#include "pc/machine/memory_blocks.h"

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> sound_mapping()
{
    std::vector<uint8_t> mapping(host::shared_file_size);
    host::SharedMachineHeader header {};
    header.magic = host::shared_machine_magic;
    header.version = host::shared_machine_version;
    header.memory_size = pc::machine::memory_size;
    header.owner_pid = 1;
    std::memcpy(mapping.data(), &header, sizeof header);

    pc::machine::Memory memory(std::span(mapping).subspan(host::shared_header_size));
    constexpr uint16_t first = 0x0200;
    memory.set_word(pc::machine::dos_segment, pc::machine::list_of_lists_offset - 2, first);
    write_block(memory, { first, pc::machine::block_owner::dos, 0x00FF, false });
    write_block(memory, { 0x0300, 0x0400, 0x0100, false });
    write_block(memory, { 0x0401, pc::machine::block_owner::free, 0xA000 - 0x0402, true });
    return mapping;
}

struct Patch {
    size_t offset;
    std::vector<uint8_t> before;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::vector<uint8_t> whole(data, data + size);
    (void)host::mapping_damage(whole);

    static std::vector<uint8_t> mapping = sound_mapping();
    std::vector<Patch> patches; // undone afterwards, so that each run starts from the sound mapping
    auto apply = [&](size_t offset, uint8_t const* bytes, size_t length) {
        length = std::min(length, mapping.size() - offset);
        patches.push_back({ offset,
            { mapping.begin() + static_cast<long>(offset),
                mapping.begin() + static_cast<long>(offset + length) } });
        std::memcpy(mapping.data() + offset, bytes, length);
    };

    size_t at = 0;
    if (size > 0) {
        size_t const header_length = std::min<size_t>(data[0] % 41, size - 1);
        apply(0, data + 1, header_length);
        at = 1 + header_length;
    }
    while (at + 4 <= size) {
        size_t const address = (data[at] | data[at + 1] << 8 | data[at + 2] << 16) & 0xFFFFF;
        size_t const length = std::min<size_t>(data[at + 3], size - at - 4);
        apply(host::shared_header_size + address, data + at + 4, length);
        at += 4 + length;
    }
    (void)host::mapping_damage(mapping);

    for (auto patch = patches.rbegin(); patch != patches.rend(); ++patch)
        std::memcpy(mapping.data() + patch->offset, patch->before.data(), patch->before.size());
    return 0;
}
