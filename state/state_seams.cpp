// Inert stand-ins while the self-check is not built: nothing
// is polled, captured or presented. Each is weak; the real
// definition replaces it at link time and deletes its line here.
#include "state/rewind.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void psx_selfcheck_poll(CPUState *, uint32_t) {}
KV_WEAK int psx_selfcheck_enabled() { return 0; }

KV_WEAK void psx_selfcheck_init(CPUState *, uint32_t, uint32_t) {}
KV_WEAK int psx_selfcheck_mash_override(uint16_t *) { return 0; }
KV_WEAK void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
KV_WEAK int psx_selfcheck_input_locked() { return 0; }
KV_WEAK int psx_selfcheck_resim_active() { return 0; }
KV_WEAK int psx_selfcheck_replay_input() { return 0; }

