// SPU: the console's sound chip.
//
// 24 ADPCM voices playing from 512 KiB of sound RAM (plus 24 private voices
// that only mods start), Gaussian interpolation, ADSR envelopes, volume
// sweeps, noise, a reverb unit on a work area at the top of sound RAM, the CD
// audio input, capture buffers and an interrupt on a sound-RAM address.
//
// The chip does no work on its own schedule: every register access, DMA word
// and CD audio push first calls spu_catch_up, which mixes every output sample
// due up to the current guest cycle (one stereo sample per 768 cycles, 44,100
// Hz). Finished samples go to the host output ring (audio/audio_ring.h).
//
// One instance per process; everything runs on the emulation thread.
#pragma once

#include <cstdint>

constexpr uint32_t SPU_RAM_BYTES = 0x80000u;
constexpr uint32_t SPU_CYCLES_PER_SAMPLE = 768u;
constexpr uint32_t SPU_CD_RING_FRAMES = 352800u;  // 8 s at 44,100 Hz
constexpr uint32_t SPU_BATCH_FRAMES = 2048u;

// ---- Register ports, transfer port, reset ------------------------------------
uint32_t spu_read(uint32_t phys);               // halfword of 0x1F801C00..0x1F801FFF, else 0
void spu_write(uint32_t phys, uint32_t value);  // low 16 bits of 0x1F801C00..0x1F801DFF
uint32_t spu_ctrl_read();                       // control register, without catching up
void spu_dma_write(uint32_t word);              // one DMA channel 4 word into sound RAM
uint32_t spu_dma_read();                        // one DMA channel 4 word from sound RAM
int spu_dma_ready();                            // always 1
void spu_init();                                // full reset (keeps the output gate and drop count)

uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
// Copies min(len, 0x80000 - offset) bytes; 0 for a null dst or offset > 0x7FFFF.
uint32_t spu_ram_peek(uint32_t offset, void* dst, uint32_t len);

// ---- Mixer -------------------------------------------------------------------
// Mixes every sample due up to psx_get_cycle_count().
void spu_catch_up();

// Mix every batch in the order the chip works in: sample after sample,
// voice after voice, every sound-RAM access checked for the interrupt. The
// output is the same either way (the usual path runs each voice over a
// whole batch where nothing can tell the difference); this is the
// reference that path is checked against. A setting: spu_init leaves it.
void spu_set_sample_order_mixing(int on);

// Output gate: while it answers non-zero, mixed samples are kept out of the
// host output ring (re-simulated frames are mixed but not heard).
using SpuOutputGate = int (*)();
void spu_set_output_gate(SpuOutputGate fn);

// ---- CD audio input ----------------------------------------------------------
// count interleaved stereo 44,100 Hz frames from the CD-ROM controller.
void spu_cd_audio_push(const int16_t* frames, int32_t count);
void spu_cd_audio_reset();       // empty the CD input ring and clear its counters
uint32_t spu_cd_audio_pending();  // frames waiting in the CD input ring

// ---- Snapshots ---------------------------------------------------------------
constexpr uint32_t SPU_SNAPSHOT_SHORT = 3316u;
constexpr uint32_t SPU_SNAPSHOT_LONG = 6460u;

uint32_t spu_snapshot_bytes();           // 6,460 with private voices in use, else 3,316
bool spu_snapshot_len_ok(uint32_t len);  // 3,312, 3,316, 6,456 or 6,460
void spu_snapshot_write(void* buf);      // catches up first; buf holds spu_snapshot_bytes()
int spu_snapshot_read(const void* buf, uint32_t len);  // 1 ok, 0 failed (fields before the fault stay)
uint32_t spu_cd_snapshot_bytes();
void spu_cd_snapshot_write(void* buf);
int spu_cd_snapshot_read(const void* buf, uint32_t len);
void spu_snapshot_part_digests(uint32_t out[3]);

// ---- Mod sample banks and private voices ------------------------------------
int spu_register_sample_bank(uint32_t bank, const void* data, uint32_t len);
int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank);
int spu_private_voice_play(uint32_t slot, uint32_t bank, const uint16_t regs[8], uint32_t mode);
void spu_private_voice_stop(uint32_t mask);
int spu_private_voice_volume(uint32_t slot, uint16_t left, uint16_t right);
uint32_t spu_private_voice_active();

// ---- Voice event ring and state views (diagnostics) -------------------------
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;
    uint8_t kind;   // 1 key on, 2 key off, 3 end, 4 loop, 5 interrupt
    uint8_t voice;  // 0-23 guest, 24-47 private, 255 none
    uint16_t pitch;
    int32_t value;
    uint32_t adsr;
    uint16_t vol_l;
    uint16_t vol_r;
    uint32_t reserved;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is 32 bytes");

void spu_event_record(uint32_t kind, uint32_t voice, int32_t value);
uint64_t spu_event_total();
uint32_t spu_event_get(SpuEvent* out, uint32_t max);  // newest min(max, total, 2^20), oldest first
void spu_event_reset();

struct SpuVoiceState {
    uint32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, env_reg, loop;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase;
    int16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l;
    int16_t vol_cur_r;
};
static_assert(sizeof(SpuVoiceState) == 40, "SpuVoiceState is 40 bytes");
SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* out);

struct SpuDebugInfo {
    uint32_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;
    uint16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};
void spu_debug_info(SpuDebugInfo* out);

struct SpuGlobalState {
    uint16_t ctrl;
    uint16_t main_l, main_r;  // main volume registers
    uint32_t kon, koff;       // key-on / key-off latches (24 bits)
    uint32_t pmon, non, eon;  // register pairs, low register first
    uint32_t endx;            // 24 bits
    uint32_t active_mask;     // guest voices
    uint16_t irq_flag;
    uint16_t reverb_on;       // control bit 7
    uint32_t irq_addr;        // interrupt address register x 8
    uint32_t reverb_mbase;    // work-area start x 8
    uint32_t reverb_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;  // bit n: guest voice n's volume register sweeps
    uint32_t sweep_main;                  // bit 0 main left sweeps, bit 1 main right
};
static_assert(sizeof(SpuGlobalState) == 72, "SpuGlobalState is 72 bytes");
void spu_get_global_state(SpuGlobalState* out);

// ---- Building blocks (shared with the XA path and tests) --------------------
// Decodes one 16-byte sound-RAM ADPCM block into 28 samples with the
// decoder history prev1 (newest) / prev2; returns the flags byte.
uint8_t spu_adpcm_decode_block(const uint8_t block[16], int16_t* prev1, int16_t* prev2, int16_t out[28]);

// One step of the envelope / volume-sweep rule. rate is the 7-bit rate,
// never_rate the rate that never completes (127, or 124 for release);
// test_level the level used for the exponential-increase test. Returns the
// new level (0..0x7FFF); *counter carries the rate counter.
int32_t spu_sweep_env_step(uint32_t rate, bool decrease, bool exponential, int32_t level, int32_t test_level,
                           uint32_t* counter, uint32_t never_rate);

// Entry f (0..511) of the 512-entry Gaussian interpolation table.
int16_t spu_gauss_entry(uint32_t index);
