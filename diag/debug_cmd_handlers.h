// The command handlers of the debug server's table, one per command
// group file (debug_cmd_*.cpp). Each takes the request id and the whole
// request line and writes its reply with the server's reply helpers.
#pragma once

#include <cstdint>

struct CPUState;
struct DebugEvcbSnapshot;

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
void handle_watch(int id, const char *line);
void handle_unwatch(int id, const char *line);
void handle_record_frame(int id, const char *line);
void handle_record_frame_dump(int id, const char *line);
void handle_record_reads_dump(int id, const char *line);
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

// Compares each active watch slot's byte with guest memory, keeps the new
// byte and appends an event line for each change (to the reply of a
// running command; there is no client otherwise). Returns the changes.
int debug_server_check_watchpoints();
// Records a hit of the armed dirty-RAM breakpoint when addr lies in its
// range (and disarms it); 1 on a hit. The emulation is never paused.
int debug_server_dirty_break_maybe_pause(uint32_t addr, const CPUState *ctx);
// Writes one event-control-block snapshot as reply lines.
void emit_evcb_snapshot_json(const DebugEvcbSnapshot *record);
