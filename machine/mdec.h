// MDEC: the console's macroblock decoder for full-motion video.
//
// Ports: 0x1F801820 (data in / data out) and 0x1F801824 (control / status).
// The guest writes a command word and its parameter halfwords to the data
// port (CPU stores or DMA channel 0). A decode runs completely in the moment
// its last parameter arrives: run-length decoding, dequantisation, the
// integer two-pass IDCT and colour conversion append pixels to an output
// buffer, which the guest then reads through the data port (CPU loads or DMA
// channel 1). Emulation thread only, except mdec_recently_active.
#pragma once

#include <cstdint>

// ---- Bus ports ---------------------------------------------------------------
void mdec_init();
uint32_t mdec_read(uint32_t phys);
void mdec_write(uint32_t phys, uint32_t value);

// ---- DMA side (channels 0 and 1) ---------------------------------------------
void mdec_dma_write_word(uint32_t word);
// Feeds up to count words (host little-endian words); returns how many were taken.
uint32_t mdec_dma_write_words(const uint32_t *words, uint32_t count);
int mdec_dma_write_ready();
int mdec_dma_read_ready();
uint32_t mdec_dma_read_word();
uint32_t mdec_dma_read_words(uint32_t *dst, uint32_t count);
void mdec_debug_dma_in_start(uint32_t address);
void mdec_debug_dma_out_start(uint32_t address);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);

// ---- Activity ------------------------------------------------------------------
// 1 when a colour decode ended at most n hundredths of a second (plus half of
// one) of guest time ago. Safe to call from another thread.
int mdec_recently_active(uint32_t n);
// Guest cycles since the last colour decode; all ones when there was none.
uint64_t mdec_color_age_cycles();
uint32_t mdec_get_decode_count();

// ---- Diagnostics -----------------------------------------------------------------
struct MdecDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
        output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks,
        decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words,
        dma_read_underflows;
};
static_assert(sizeof(MdecDebugState) == 84, "MDEC debug state is 84 bytes");

// One record of the decoder's event ring (layout owned by the debug server).
struct MdecTraceRecord {
    uint64_t seq;
    uint8_t data[48];
};
static_assert(sizeof(MdecTraceRecord) == 56, "MDEC trace record is 56 bytes");
constexpr uint32_t MDEC_TRACE_ENTRIES = 4096;

void mdec_debug_get_state(MdecDebugState *out);
uint64_t mdec_debug_get_event_total();
uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceRecord *out, uint32_t max);
void mdec_debug_clear();
// Appends one event of the given kind (1 reset, 2 control write, 3 command
// begin, 4 command done, 5 decode done, 6/7 DMA-in start/end, 8/9 DMA-out
// start/end, 10 output drained, 11 read underflow) with the decoder's state
// now: u32 frame, kind, value, command, input_count, expected_halfwords,
// output_size, output_pos, macroblocks, blocks, stop_reason, underruns.
// The device itself records nothing yet.
void mdec_debug_note_event(uint32_t kind, uint32_t value);

// ---- Snapshot ------------------------------------------------------------------------
constexpr uint32_t MDEC_SNAPSHOT_HEADER_BYTES = 340;
uint32_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t *buf);
int mdec_snapshot_validate(const uint8_t *buf, uint32_t size);
int mdec_snapshot_read(const uint8_t *buf, uint32_t size);

// ---- Decoder building blocks (exposed for tests and benchmarks) ----------------------
// The IDCT works on 64 coefficients in place with the scale table `scale`
// (64 entries as the decoder stores them: the guest table transposed, >> 3).
// The result is 64 pixels in -128..127, index 8*y + x.
void mdec_idct_block_scalar(int16_t block[64], const int16_t scale[64]);
void mdec_idct_block_sse2(int16_t block[64], const int16_t scale[64]);
void mdec_idct_block_dc_only(int16_t block[64], const int16_t scale[64]);
// Colour conversion of one pixel to three bytes R, G, B (signed bytes when
// `sign` is set, else offset by 128); returns the next output position.
uint8_t *mdec_emit_rgb_pixel(uint8_t *out, int y, int cr, int cb, int sign);
// Eight pixels of a row (4 chroma values, each for 2 pixels) to 24 bytes;
// sign_xor is 0x80 for unsigned output, 0 for signed.
void mdec_encode_row24_sse2(const int16_t *y8, const int16_t *cr4, const int16_t *cb4, uint8_t sign_xor,
                            uint8_t *out);
// 15-bit pixel of the same inputs, and eight of them as 16 little-endian bytes.
uint16_t mdec_rgb15_pixel(int y, int cr, int cb, int sign, int bit15);
void mdec_encode_row15(const int16_t *y8, const int16_t *cr4, const int16_t *cb4, int sign, int bit15, uint8_t *out);
