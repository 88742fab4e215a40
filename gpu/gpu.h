// The emulated GPU as the guest sees it: the GP0 command/data port, the GP1
// control port with GPUSTAT, GPUREAD, the VBlank tick with the frame
// callback, the display readout, the register snapshot and diagnostics.
// Drawing goes through the renderer interface (gr_*); the exact VRAM is
// gpu_get_vram() (gpu/gpu_vram.h).
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- ports
uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();
void gpu_set_gp0_source(uint32_t guest_address);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t value);
// Sees every word the two ports receive, before it is acted on (port 0 GP0,
// 1 GP1); null for none. Recorders use it.
using GpuPortObserver = void (*)(int port, uint32_t word);
void gpu_set_port_observer(GpuPortObserver fn);

// Packet length of a GP0 command byte in words, counting the command word:
// -1 for a polyline (variable length). Every other byte has a length: the
// words no command uses (E7h-FFh) are one word that does nothing.
int gp0_command_word_count(uint8_t opcode);
int gpu_gp0_command_word_count(uint8_t opcode);

// ---------------------------------------------------------------- reset
// Full register reset (GP1(00h) does it without clearing VRAM).
void gpu_reset_state(int32_t clear_vram);
// Power-on: reset with VRAM cleared, then the console's video standard.
void gpu_init();
void gpu_set_power_on_video_mode(int32_t pal);

// ---------------------------------------------------------------- VBlank
using GpuVblankCallback = void (*)();
void gpu_vblank_tick();
void gpu_set_vblank_callback(GpuVblankCallback fn);
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();
// The linked-list node whose words GP0 receives next (DMA channel 2).
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t words);
void gpu_vblank_release_present_flush_guard();
int32_t gpu_vblank_arm_deferred_present();
int32_t gpu_vblank_present_pending();

// Y drawing-offset extremes and E5h count of the running and the last frame.
extern int32_t g_doff_min_this, g_doff_max_this;
extern uint32_t g_doff_cnt_this;
extern int32_t g_doff_min_last, g_doff_max_last;
extern uint32_t g_doff_cnt_last;
// Polls of GPUSTAT that raised a VBlank through PSX_POLLHACK_VBLANK.
extern uint64_t g_pollhack_vblank_count;

// ---------------------------------------------------------------- display
struct GpuDisplayInfo {
    uint32_t vram_x;
    uint32_t vram_y;
    uint32_t width;
    uint32_t lines;
    uint32_t output_height;
    uint32_t first_output_row;
    uint32_t skipped_lines;
    int32_t centre_offset;
    uint32_t depth24;
    uint32_t display_disabled;
};

void gpu_get_display_info(GpuDisplayInfo* out);
// The width field of gpu_get_display_info alone.
uint32_t gpu_display_width();
int gpu_display_is_depth24();
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                           uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y);
void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* dst, uint32_t width);
uint32_t gpu_depth24_rgb_limit(uint32_t vram_x, uint32_t width);
void gpu_depth24_upload_span_reset();
int32_t gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();

// Screen colour model of the 15-bit readout (ScreenKind, gpu/gpu_color_lut.h).
void gpu_set_screen_kind(uint32_t kind);

// ---------------------------------------------------------------- snapshot
constexpr uint32_t GPU_REGISTER_SNAPSHOT_BYTES = 288;
uint32_t gpu_snapshot_bytes();
int32_t gpu_snapshot_write(uint8_t* buf);
// 1 on success. 0 (and nothing changed) for a wrong size, a truncated
// record or values that the writer never produces.
int32_t gpu_snapshot_read(const uint8_t* buf, uint32_t size);
// Why gpu_snapshot_read would refuse the record, written into why and
// returned; null when it would take it. Changes nothing.
const char* gpu_snapshot_refusal(const uint8_t* buf, uint32_t size, char* why, size_t why_size);

// Render-pass checkpoint of the registers and the state fingerprint.
int32_t gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();

// ---------------------------------------------------------------- diagnostics
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2);
void gpu_get_draw_area(int32_t out[6]);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint8_t opcode);
// Zeroes the GP0 write and opcode counters above (tests).
void gpu_stats_reset();
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);

uint32_t gpu_get_a0_count();
int gpu_get_a0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                       uint32_t* word1, uint32_t* count);
int gpu_get_a0_extra(uint32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint8_t* stack40);
int gpu_get_a0_src(uint32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
// Empties the upload log and the readback ring, which otherwise count from
// program start (tests).
void gpu_transfer_logs_reset_for_tests();
uint64_t gpu_get_c0_total();
uint32_t gpu_get_c0_count();
int gpu_get_c0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func,
                       uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* count);
uint32_t gpu_get_c0_frame(uint32_t i);

struct GpuShadedQuadRecord {
    int32_t x[4];
    int32_t y[4];
    uint32_t colour[4];
};
constexpr int GPU_SHADED_QUAD_CAPTURE_MAX = 32;
void gpu_arm_shaded_quad_capture();
// Disarms the capture; *out points at the records. Returns their count.
int gpu_get_shaded_quad_capture(const GpuShadedQuadRecord** out);

void gpu_texture_correction_set(int flag);
void gpu_pgxp_rederive_enable();
uint32_t gpu_texture_correction_enabled();
uint32_t gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* seen, uint64_t* corrected, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth);
int psx_mod_texture_banks_supported();

// GP0 packet ring: the interface answers as an empty ring.
void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
uint32_t gpu_gp0_ring_dump_frame(uint64_t frame, uint32_t* out, uint32_t capacity);
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last);

uint32_t gpu_cosim_snapshot_bytes();
int32_t gpu_cosim_snapshot_write(uint8_t* buf);
void gpu_cosim_dump(char* buf, uint32_t size);
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
