// The command handlers of the debug server's table, one file per command
// group (debug_cmd_*.cpp). Each takes the request id and the whole
// request line and writes its reply with the server's reply helpers.
#pragma once

#include <cstdint>

// A forward declaration is enough because this header passes CPUState by pointer only. A source
// file that reads its members has to include the full definition.
struct CPUState;
// Used only as a pointer to const by emit_evcb_snapshot_json, which therefore reads the record
// without changing it. That function takes no request id, so it is a helper for handlers and
// cannot itself stand in the command table.
struct DebugEvcbSnapshot;

// The handlers share one signature so that a table can hold them as pointers of a single type.
// They return nothing, so a failure has to be told to the client in the reply. A definition whose
// parameter types differ from its declaration still compiles, as an overload, and the mismatch
// shows up only at link time. The line is const: a handler has to parse it without cutting it up
// in place.
void handle_dispatch_tail(int id, const char *line);
void handle_dispatch_check(int id, const char *line);
void handle_dispatch_stats(int id, const char *line);
void handle_unknown_dispatch_log(int id, const char *line);
void handle_segment_misses(int id, const char *line);
void handle_fn_stats(int id, const char *line);
void handle_fn_clear(int id, const char *line);
void handle_fn_disable(int id, const char *line);
void handle_fn_filter(int id, const char *line);
void handle_fn_entry_tail(int id, const char *line);
void handle_fn_entry_dump(int id, const char *line);
void handle_fn_exit_dump(int id, const char *line);
void handle_fntrace_dump(int id, const char *line);
void handle_fntrace_armed(int id, const char *line);
void handle_fntrace_clear(int id, const char *line);
void handle_fntrace_arm_clear(int id, const char *line);
void handle_call_focus_stats(int id, const char *line);
void handle_call_focus_reset(int id, const char *line);
void handle_call_focus_dump(int id, const char *line);
void handle_callret_watch(int id, const char *line);
// A hit recorded by debug_server_dirty_break_maybe_pause disarms the breakpoint, so it has to be
// armed again before a second hit can be recorded. Since the emulation runs on, guest state read
// after a hit may already have moved past it.
void handle_dirty_break_range(int id, const char *line);
void handle_dirty_break_state(int id, const char *line);
void handle_dirty_break_clear(int id, const char *line);
void handle_dirty_insn_log(int id, const char *line);
void handle_dirty_flow_log(int id, const char *line);
void handle_dirty_block_log(int id, const char *line);
void handle_dirty_insn_dump_file(int id, const char *line);
void handle_dirty_block_dump_file(int id, const char *line);
void handle_dirty_ram_unsupported(int id, const char *line);
void handle_dirty_ram_stats(int id, const char *line);
void handle_read_ram(int id, const char *line);
void handle_write_ram(int id, const char *line);
void handle_mem_words(int id, const char *line);
void handle_get_registers(int id, const char *line);
// debug_server_check_watchpoints compares one byte per slot and keeps the new value, so a change
// is reported once. A byte that goes from 5 to 7 and back to 5 between two checks is not noticed.
// In a little-endian word that goes from 0x0100 to 0x0200, only the byte at offset 1 changes, so a
// slot on the word's first address reports nothing.
void handle_watch(int id, const char *line);
void handle_unwatch(int id, const char *line);
void handle_record_frame(int id, const char *line);
void handle_record_frame_dump(int id, const char *line);
void handle_record_reads_dump(int id, const char *line);
// The wtrace, wtrace_boot, wtrace_all and wtrace_trans groups have separate handlers, and their
// verbs differ: the first two end in clear where the last two end in reset. Look the name up here
// instead of deriving it from a neighbouring group.
void handle_wtrace_ranges(int id, const char *line);
void handle_wtrace_add(int id, const char *line);
void handle_wtrace_range(int id, const char *line);
void handle_wtrace_del(int id, const char *line);
void handle_wtrace_disarm_all(int id, const char *line);
void handle_wtrace_clear(int id, const char *line);
void handle_wtrace_stats(int id, const char *line);
void handle_wtrace_dump(int id, const char *line);
void handle_wtrace_boot_stats(int id, const char *line);
void handle_wtrace_boot_clear(int id, const char *line);
void handle_wtrace_boot_dump(int id, const char *line);
void handle_wtrace_boot_summary(int id, const char *line);
void handle_wtrace_all_stats(int id, const char *line);
void handle_wtrace_all_reset(int id, const char *line);
void handle_wtrace_all_dump(int id, const char *line);
void handle_wtrace_trans_stats(int id, const char *line);
void handle_wtrace_trans_reset(int id, const char *line);
void handle_wtrace_trans_dump(int id, const char *line);
void handle_mmio_dump(int id, const char *line);
void handle_rtrace_dump(int id, const char *line);
void handle_mmio_clear(int id, const char *line);
void handle_rtrace_clear(int id, const char *line);
void handle_rtrace_stats(int id, const char *line);
void handle_rtrace_ranges(int id, const char *line);
void handle_rtrace_arm(int id, const char *line);
void handle_probe_trace(int id, const char *line);
void handle_probe_clear(int id, const char *line);
void handle_pc_probe_arm(int id, const char *line);
void handle_pc_probe_dump(int id, const char *line);
void handle_pc_probe_clear(int id, const char *line);
void handle_cyc_watch(int id, const char *line);
void handle_cyc_watch_dump(int id, const char *line);
void handle_cyc_watch_clear(int id, const char *line);
void handle_xprobe_arm(int id, const char *line);
void handle_xprobe_watch(int id, const char *line);
void handle_xprobe(int id, const char *line);
void handle_sreg_trace_dump(int id, const char *line);
void handle_sreg_trace_stats(int id, const char *line);
void handle_sreg_trace_clear(int id, const char *line);
void handle_thread_trace(int id, const char *line);
void handle_thread_trace_clear(int id, const char *line);
void handle_thread_ctx_ring(int id, const char *line);
void handle_restore_trace(int id, const char *line);
void handle_restore_trace_window(int id, const char *line);
void handle_restore_trace_clear(int id, const char *line);
void handle_evcb_snapshot(int id, const char *line);
void handle_evcb_walk_dump(int id, const char *line);
void handle_evcb_walk_stats(int id, const char *line);
void handle_irq_state(int id, const char *line);
void handle_irq_exc_stats(int id, const char *line);
void handle_imask_trace(int id, const char *line);
void handle_irqctx_ring(int id, const char *line);
void handle_sp_ring(int id, const char *line);
void handle_d44_ring(int id, const char *line);
void handle_c0_history(int id, const char *line);
void handle_a0_history(int id, const char *line);
void handle_hle_dump(int id, const char *line);
void handle_bioscall_dump(int id, const char *line);
void handle_guest_tty_dump(int id, const char *line);
void handle_bios_info(int id, const char *line);
void handle_kernel_bless(int id, const char *line);
void handle_ce_profile(int id, const char *line);
void handle_stack_profile(int id, const char *line);
void handle_devtrace_ctl(int id, const char *line);
void handle_devtrace_dump(int id, const char *line);
void handle_parity_ctl(int id, const char *line);
void handle_parity_dump(int id, const char *line);
void handle_chain_trace(int id, const char *line);
void handle_pause(int id, const char *line);
void handle_continue(int id, const char *line);
void handle_step(int id, const char *line);
void handle_run_to_frame(int id, const char *line);
void handle_synth_recurse(int id, const char *line);
void handle_frame(int id, const char *line);
void handle_get_frame(int id, const char *line);
void handle_frame_range(int id, const char *line);
void handle_frame_timeseries(int id, const char *line);
// debug_server_record_frame takes no arguments and works from the registered CPU state, so that
// state has to be registered before a frame is recorded. It reads the RAM snapshot slots when it
// runs, so a slot changed later does not alter the frames it has already filled.
void handle_history(int id, const char *line);
void handle_first_failure(int id, const char *line);
void handle_get_snapshots(int id, const char *line);
void handle_set_snapshot(int id, const char *line);
void handle_read_frame_ram(int id, const char *line);
void handle_turbo(int id, const char *line);
void handle_turbo_state(int id, const char *line);
void handle_capture_freeze(int id, const char *line);
void handle_snapshot_status(int id, const char *line);
void handle_idle_skip(int id, const char *line);
void handle_savestate_status(int id, const char *line);
void handle_rewind_status(int id, const char *line);
void handle_lockstep(int id, const char *line);
void handle_lockstep_func(int id, const char *line);
void handle_pace_state(int id, const char *line);
void handle_vblank_rate(int id, const char *line);
void handle_timers_state(int id, const char *line);
void handle_cycles_to_next_event(int id, const char *line);
void handle_game_options(int id, const char *line);
void handle_latency(int id, const char *line);
// A declaration here does not make a command reachable: the server finds its handlers through its
// table, so a new command needs a definition, a declaration and a table entry.
void handle_xlate(int id, const char *line);

// Compares each active watch slot's byte with guest memory, keeps the new
// byte and appends an event line for each change (to the reply of a
// running command; there is no client otherwise). Returns the changes.
int debug_server_check_watchpoints();
// Records a hit of the armed dirty-RAM breakpoint when addr lies in its
// range (and disarms it); 1 on a hit. The emulation is never paused.
int debug_server_dirty_break_maybe_pause(uint32_t addr, const CPUState *ctx);
// Fills the next frame of the history from the registered CPU state, the
// interrupt, display and serial-port state and the RAM snapshot slots.
void debug_server_record_frame();
// Writes one event-control-block snapshot as reply lines.
void emit_evcb_snapshot_json(const DebugEvcbSnapshot *record);
