// Inert stand-ins for the diagnostics not built yet: no rings recorded, no
// crash dump, no debug server running. Each is weak; the real definition
// replaces it at link time and deletes its line here.
#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"

#define KV_WEAK __attribute__((weak))

// No crash handlers, no freeze heartbeat.
KV_WEAK void psx_crash_trace_install_handlers() {}
KV_WEAK void freeze_heartbeat_start(const char *) {}
KV_WEAK void psx_crash_trace_set_exit_origin(const char *) {}
KV_WEAK void freeze_heartbeat_set_paused(int) {}

KV_WEAK void parity_trace_config(uint32_t, uint32_t, uint32_t, uint32_t, const uint32_t *, int) {}
KV_WEAK void parity_trace_arm(int) {}
KV_WEAK void device_trace_arm(int) {}

KV_WEAK int device_trace_note(int, int) { return 0; }
KV_WEAK void event_ring_record(int, int) {}
KV_WEAK void event_ring_record_aux(int, int, uint32_t) {}
KV_WEAK void psx_segment_miss_note(uint32_t, int (*)(uint32_t), uint32_t, uint32_t, uint64_t) {}
KV_WEAK void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, int) {}
KV_WEAK int parity_trace_is_armed() { return 0; }
KV_WEAK void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(void *, uint32_t), void *) {}
KV_WEAK int g_insn_log_frozen = 0;
KV_WEAK uint32_t g_insn_freeze_addr = 0;
KV_WEAK uint32_t g_insn_freeze_count = 0;
KV_WEAK uint32_t g_insn_freeze_nth = 0;

KV_WEAK void psx_crash_trace_dump(const char *, const char *) {}


KV_WEAK void latency_ring_frame_begin() {}
KV_WEAK void latency_ring_mark(int) {}
KV_WEAK void latency_ring_set_present_mode(int) {}
KV_WEAK void latency_ring_restamp_input() {}
KV_WEAK void gpu_timeline_note(int, int, uint32_t) {}
KV_WEAK int gpu_timeline_set_frozen(int frozen) { return frozen; }
KV_WEAK int present_image_ring_set_frozen(int frozen) { return frozen; }
KV_WEAK uint64_t psx_segment_miss_total() { return 0; }
