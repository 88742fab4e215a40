// Lockstep: natively run guest code checked against the interpreter.
//
// A native run is recorded as the trace of its guest memory accesses; the
// same code is then replayed in the interpreter from the same registers,
// every read served from the trace and every write compared with it. The
// memory bus calls the hooks while g_ls_mode is set; device time stands
// still while g_ls_replay_active is set, and the interpreter skips its cache
// model and cycle charge (and takes calls as plain jumps) while it replays a
// recorded native run (g_ls_interp_replay). In the overlay loader's shadow
// replay a shard runs on the recording and the interpreter continues it past
// its calls: there the interpreter charges as in the run that counts.
// Emulation thread only.
#pragma once

#include <cstdint>

struct CPUState;

extern int g_ls_mode;             // 0 off, 1 record, 2 replay
extern int g_ls_suppress_record;  // nothing is recorded while non-zero
extern int g_ls_replay_active;
extern int g_ls_interp_replay;  // the interpreter replays a recorded native run
// Set by the dirty-RAM observer's owner to keep the per-block check off.
extern int g_ls_dirty_observe;

constexpr int LS_TRACE_CAPACITY = 65536;

// ---- Memory-bus hooks ----------------------------------------------------------
// Replay: the recorded value of a matching read (0 on a mismatch or past the
// end). Record: appends the access and returns value.
uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value);
// Replay: compares with the recorded write (the bus does not store).
// Record: appends the access.
void ls_write_hook(uint32_t addr, int width, uint32_t value);
// An access with side effects: a running shadow recording cannot be replayed.
void ls_shadow_record_unreplayable();
// Recording suppression (debug-server polls; check points raise it too).
void ls_suppress_begin();
void ls_suppress_end();
// Exception delivery calls it.
void ls_note_exception_entry();

// ---- Shadow record and replay (overlay loader) -----------------------------------
int ls_shadow_record_begin();
int ls_shadow_record_end(int *entries, int *saw_exception);
int ls_shadow_replay_begin();
// 1 when the replay matched the recording exactly. kind: 0 none, 1 read
// address or width, 2 write address or width, 3 write value; expected is the
// replay's address (its value for kind 3), actual the recorded one.
int ls_shadow_replay_end(int *cursor, int *kind, uint32_t *pc, uint32_t *addr, uint32_t *expected, uint32_t *actual);
void ls_shadow_abort();

// ---- Per-function and per-block checks (debug server) ----------------------------
void ls_set_window(uint32_t lo, uint32_t hi);
void ls_set_record_only(int flag);
void ls_func_set_window(uint32_t lo, uint32_t hi);
void ls_func_set_record_only(int flag);
int ls_get_diverge_json(char *buf, int size);
int ls_get_func_json(char *buf, int size);
// Around every native call made from the interpreter.
void ls_func_enter(uint32_t target, const CPUState *ctx);
void ls_func_exit(uint32_t target, const CPUState *ctx, int result);
// Leader hook: where the checks start recording (nothing calls it yet).
const CPUState *ls_at_leader(uint32_t block_pc, const CPUState *ctx);

// Forgets every check, record and window (tests).
void ls_reset_for_tests();
