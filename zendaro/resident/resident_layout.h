#pragma once

// Where the resident program keeps its state: byte offsets from its PSP segment, inside the 347h
// paragraphs that it keeps when it stays resident. Every process that runs the program's code on
// a shared machine finds the same state here, so nothing of it lives in C++ objects.
//
// 0000h  PSP
// 0100h  program tag (the image starts here)
// 0110h  kernel state and resident_id (01FFh is its last byte)
// 0200h  file, text and video state
// 0300h  overflow buffer
// 0400h  text_store
// 3070h  stack, 1 KiB, up to the end of the block

#include "pc/machine/layout.h"

#include <cstdint>
#include <string_view>

namespace zendaro::resident {

constexpr std::string_view program_tag = "ZENDARO";
constexpr uint16_t program_tag_offset = pc::machine::program_image_offset;

// The block kept resident, PSP included.
constexpr uint16_t resident_paragraphs = 0x347;
constexpr uint16_t resident_bytes = resident_paragraphs * 16;

// Left to the kernel: its saved vectors, flags and the resident_id.
constexpr uint16_t kernel_state_offset = 0x0110;
constexpr uint16_t kernel_state_end = 0x0200;

namespace state {
// int16: the number recorded by the last failing step, 0 when none.
constexpr uint16_t error_number = 0x0200;
// The segment of text video memory, B800h or B000h, decided once at start-up.
constexpr uint16_t video_segment = 0x0202;
// 1 when cells wait for the horizontal retrace (a plain colour graphics adapter), else 0.
constexpr uint16_t retrace_wait = 0x0204;
// The segment of screen_buffer, the block that receives a saved rectangle.
constexpr uint16_t screen_buffer = 0x0206;
// file_number 1..15: one word each, the DOS handle plus 1, 0 while the number is free (so a
// block of zeros has every number free).
constexpr uint16_t file_table = 0x0208;
constexpr int file_numbers = 15;
// CR LF, written after every line of out_line.
constexpr uint16_t line_end = 0x0226;
// Bytes of text_store in use from its start; everything above is the free part.
constexpr uint16_t store_top = 0x0228;
// One bit per temporary slot: set while a result is held in it.
constexpr uint16_t temporaries_busy = 0x022A;
// Bytes of text_store given back below its top, which only compaction can use again.
constexpr uint16_t store_holes = 0x022C;
} // namespace state

// Text variables: 4 bytes each, the length word and the offset (from the PSP) of the first
// character in text_store; an empty text has length 0 and owns no storage.
namespace text_slot {
constexpr uint16_t size = 4;
constexpr uint16_t first = 0x0230;
constexpr uint16_t banner = 0x0230;
constexpr uint16_t database_name = 0x0234;
constexpr uint16_t search_text = 0x0238;
constexpr uint16_t lookup_key = 0x023C;
// The current record's ten fields, in file order: company, last_name, first_name, address1,
// address2, city, state, zip, phone, fax.
constexpr uint16_t fields = 0x0240;
constexpr int field_count = 10;
// Free for the program's own texts.
constexpr uint16_t spare = 0x0268;
constexpr int spare_count = 8;
// Results of the text operations until they are assigned or used.
constexpr uint16_t temporaries = 0x0288;
constexpr int temporary_count = 8;
constexpr uint16_t end = 0x02A8;
} // namespace text_slot

// Where a read step puts what the free part of text_store cannot hold (the rest of an over-long
// line that it skips), so that a full store never makes a step lose its place in the file.
constexpr uint16_t overflow_buffer = 0x0300;
constexpr uint16_t overflow_buffer_bytes = 64;

constexpr uint16_t text_store = 0x0400;
constexpr uint16_t text_store_bytes = 512;

constexpr uint16_t stack_bytes = 1024;
constexpr uint16_t stack_bottom = resident_bytes - stack_bytes;
// SP of an empty stack.
constexpr uint16_t stack_top = resident_bytes;

static_assert(text_slot::end <= overflow_buffer);
static_assert(overflow_buffer + overflow_buffer_bytes <= text_store);
static_assert(text_store + text_store_bytes <= stack_bottom);

} // namespace zendaro::resident
