// Inert stand-ins for services of modules that are not part of this build
// yet and belong with the runtime or its start-up: rollback netplay, the host frame
// counter, lockstep, precise slicing, data-shard recording and the VSync
// query. Every definition is weak: the real module's definition replaces it
// at link time (and deletes its line here). Each answers as the system does
// with that service absent or idle.
#include "runtime/data_shards.h"
#include "runtime/lockstep.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/vsync_query.h"

#define KV_WEAK __attribute__((weak))

// No rollback netplay session.
KV_WEAK int psx_netplay_rb_recover_null_pc(CPUState *, uint32_t *) { return 0; }

// No asynchronous RFE pending.
KV_WEAK uint32_t g_async_rfe_resume_pc = 0;

// No host frames counted.
KV_WEAK uint64_t s_frame_count = 0;

// No lockstep record, replay or shadow.
KV_WEAK int g_ls_mode = 0;
KV_WEAK int g_ls_suppress_record = 0;
KV_WEAK int g_ls_replay_active = 0;
KV_WEAK uint32_t ls_read_hook(uint32_t, int, uint32_t value) { return value; }
KV_WEAK void ls_write_hook(uint32_t, int, uint32_t) {}
KV_WEAK void ls_shadow_record_unreplayable() {}
KV_WEAK void ls_note_exception_entry() {}
KV_WEAK void ls_func_enter(uint32_t, CPUState *) {}
KV_WEAK void ls_func_exit(uint32_t, CPUState *, int) {}

// No precise slices.
KV_WEAK int g_precise_mode = 0;

// No data-shard recording.
KV_WEAK int g_ds_recording = 0;
KV_WEAK void ds_note_read(uint32_t, int) {}
KV_WEAK void ds_note_write(uint32_t, int) {}
KV_WEAK void ds_note_dma_write() {}

// The VSync query runs as guest code.
KV_WEAK int psx_vsync_query_hle_try(CPUState *, uint32_t) { return 0; }

// No retail BIOS image is known.
KV_WEAK const char *psx_bios_module_known_id(uint32_t, uint32_t) { return nullptr; }
