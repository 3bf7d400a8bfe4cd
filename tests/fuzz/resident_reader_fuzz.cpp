// The resident read steps over arbitrary file bytes: file_read_line and file_read_number in an
// order taken from the input, with the text store nearly full and a DOS that hands out its bytes
// in pieces of a size also taken from the input. Nothing may be written outside the store, the
// file position only moves forward within the file, and every step ends.

#include "zendaro/resident/resident_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zendaro_test;

// Names the failed check's line before the crash, for the artifact's report.
#define require(condition) require_at(condition, __LINE__)

namespace {

void require_at(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

// The block below the stack, less what a read step may change: the store, the overflow buffer,
// the text variables and the store's own words, the error number.
std::vector<uint8_t> fixed_part(ResidentFixture& f)
{
    auto block = f.machine.memory().bytes(program_psp, 0, stack_bottom);
    std::vector<uint8_t> bytes(block.begin(), block.end());
    auto clear = [&](size_t from, size_t count) {
        std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(from), count, 0);
    };
    clear(text_store, text_store_bytes);
    clear(overflow_buffer, overflow_buffer_bytes);
    clear(text_slot::first, text_slot::end - text_slot::first);
    clear(state::store_top, 6);
    clear(state::error_number, 2);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size < 3)
        return 0;
    ResidentFixture f;
    uint16_t const free_bytes = data[0] % 80;
    f.read_limit = static_cast<uint16_t>(data[1] % 32 == 0 ? 0xFFFF : data[1] % 32);
    uint8_t const order = data[2];
    std::string content(reinterpret_cast<char const*>(data + 3), size - 3);
    f.disk["F"] = content;
    f.files.file_open(f.variable("F", 7), 1);
    require(f.program.error_number() == 0);
    uint16_t const used = f.machine.memory().word(program_psp, state::store_top);
    f.store.assign(texts::field(9), std::string(text_store_bytes - used - 2u - free_bytes, 'x'));
    auto const before = fixed_part(f);

    uint32_t last_position = 0;
    for (size_t step = 0; step <= content.size() + 1; ++step) {
        bool const line = (order >> (step % 8)) & 1;
        if (line) {
            Text const text = f.files.file_read_line(1);
            require(f.store.length(text) <= free_bytes);
            f.store.assign(texts::field(static_cast<int>(step % 9)), text);
        } else {
            f.files.file_read_number(1);
        }
        uint32_t const position = f.position(1);
        require(position >= last_position && position <= content.size());
        require(f.machine.memory().word(program_psp, state::store_top) <= text_store_bytes);
        bool const at_end = f.program.error_number() == error::past_end;
        // A step that moves nothing is at the end of the data.
        require(position > last_position || at_end);
        last_position = position;
        if (at_end)
            break;
    }
    require(fixed_part(f) == before);
    require(f.machine.memory().word(program_psp, state::temporaries_busy) == 0);
    return 0;
}
