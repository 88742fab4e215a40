// Command rows of the debug server.
#include "diag/debug_commands.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"

// Holds the table that maps command names to handlers and implements four small handlers itself,
// for ping, capture_mark, quit and help; the others come from the included headers. The server
// takes the table through debug_commands_table, walks it from the top to a null name, and calls
// the matching row's handler with the request id and line. Each handler here sends one JSON reply
// that echoes the id. A single replaceable row beside the table lets tests add a command. The
// counter below is declared outside the unnamed namespace because inside it the name would get
// internal linkage and not reach the real definition.
extern uint64_t s_frame_count;

namespace {

// Answers with counters alone and ignores the request line, so it works as a cheap check that the
// server responds and that frames advance: two pings with the same frame value mean the counter
// did not move between them. The totals for missed dispatches and segments come along, so a client
// can spot new misses by comparing two replies.
void handle_ping(int id, const char *)
{
    // The casts to unsigned long long match %llu on platforms where a 64-bit integer is a plain
    // unsigned long; a variadic call does no such conversion itself. Format and arguments must
    // stay in the same order, since a mismatch here would print wrong values or read the wrong
    // argument.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
        "\"segment_miss_total\":%llu}",
        id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
        crash_trace_unknown_unique_count(), (unsigned long long)psx_segment_miss_total());
}

// "capture_mark": takes a mark (freezing the capture rings), or with
// "op":"release" unfreezes them. The reply shows the mark state.
void handle_capture_mark(int id, const char *line)
{
    // Room for the one word that is compared below: "release" needs 8 bytes with its terminator.
    // The buffer starts uninitialized, so it may be read only after json_get_str has reported
    // success.
    char op[32];
    // The && reads op only when the key was found, which keeps the uninitialized buffer out of the
    // comparison. The string_view makes == compare characters; two plain char pointers would
    // compare addresses. An exact match is needed: a missing op, "mark", or a word such as
    // "Release" all give false and so take a mark.
    const bool release = json_get_str(line, "op", op, sizeof op) && std::string_view(op) == "release";
    // Stays 0 on the release path, so a release always answers "already_frozen":false, whatever
    // the state was before it. On the mark path it carries the return value of
    // debug_server_capture_mark.
    int was_frozen = 0;
    // The two calls exclude each other, so one request either releases or marks. To move to a new
    // mark after a release, a client sends two requests: first with "op":"release", then without
    // it.
    if (release)
        debug_server_capture_release();
    else
        was_frozen = debug_server_capture_mark();
    // Read after the release or mark, so that frozen, marks, frame and the wide fields in the
    // reply describe the result of this request. Taken earlier, they would show the state before
    // it. All these fields come from this one result.
    const DebugCaptureState c = debug_server_capture_state();
    // Larger than a usual path because escaping can lengthen text: each backslash or quote becomes
    // two characters in JSON.
    char path[600];
    // A path may hold backslashes, as Windows paths do, or quotes. Put into the reply raw, a quote
    // would end the JSON string early and a backslash would start an escape, so a client could not
    // parse the line.
    json_escape_string(path, sizeof path, c.wide_path);
    // The op shown is derived from the release flag, not copied from the request, so the client's
    // text never enters the reply and needs no escaping. For example, "op":"foo" takes a mark and
    // is answered with "op":"mark". The flags are turned into the bare words true and false
    // because printf formats have no JSON boolean, and %s without quotes yields one.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"already_frozen\":%s,\"frozen\":%s,\"marks\":%llu,"
                          "\"frame\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%s}",
                          id, release ? "release" : "mark", was_frozen ? "true" : "false",
                          c.frozen ? "true" : "false", (unsigned long long)c.mark_count,
                          (unsigned long long)c.mark_frame, path, c.wide_ok ? "true" : "false");
}

// Declared ahead because the two depend on each other: the table below needs the handler's
// address, and the handler's body walks the table. The definition has to stay in this same unnamed
// namespace to match.
void handle_help(int id, const char *);

// Two steps in a fixed order: first the answer, then the request to stop. The handler does not end
// the process or close anything itself; it returns normally and leaves the shutdown to the server.
void handle_quit(int id, const char *)
{
    // Sent before the quit request so that the answer already exists when the server learns that
    // it should stop. The client can then tell an accepted quit from a lost connection.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"quit\":true}", id);
    // Comes last, since the server shuts down after this command's answer has gone out. Calling it
    // ahead of the reply would put that order at risk.
    debug_server_request_quit();
}

// Order matters when a name occurs twice: the search takes the first row, so a later one with the
// same name is never reached. Several names may share a handler, as read_ram and dump_ram do, and
// the handler is not told which was used. A new row needs a handler of the common signature and a
// key list that agrees with what that handler reads, because type checks and help both rely on it.
// Rows go above the null row, which ends the walk; its args default to null.
const DebugCommand s_commands[] = {
    {"phase_profile", handle_phase_profile, "window:number"},
    {"phase_hot", handle_phase_hot, "top:number set:text"},
    {"help", handle_help, ""},
    {"list", handle_help, ""},
    {"ping", handle_ping, ""},
    {"capture_mark", handle_capture_mark, "op:text"},
    {"quit", handle_quit, ""},
    {"dispatch_tail", handle_dispatch_tail, ""},
    {"dispatch_check", handle_dispatch_check, "addr:number64"},
    {"dispatch_stats", handle_dispatch_stats, ""},
    {"unknown_dispatch_log", handle_unknown_dispatch_log, "tail:number"},
    {"segment_misses", handle_segment_misses, "tail:number"},
    {"fn_stats", handle_fn_stats, ""},
    {"fn_clear", handle_fn_clear, ""},
    {"fn_disable", handle_fn_disable, ""},
    {"fn_filter", handle_fn_filter, "lo:hex hi:hex"},
    {"fn_entry_tail", handle_fn_entry_tail, "count:number"},
    {"fn_entry_dump", handle_fn_entry_dump, "seq_lo:number64 seq_hi:number64 addr_lo:hex addr_hi:hex count:number"},
    {"fn_exit_dump", handle_fn_exit_dump, "seq_lo:number64 seq_hi:number64 addr_lo:hex addr_hi:hex count:number"},
    {"fntrace_dump", handle_fntrace_dump, "target_lo:hex target_hi:hex count:number seq_lo:number64 seq_hi:number64"},
    {"fntrace_armed", handle_fntrace_armed, ""},
    {"fntrace_clear", handle_fntrace_clear, ""},
    {"fntrace_arm_clear", handle_fntrace_arm_clear, ""},
    {"call_focus_stats", handle_call_focus_stats, ""},
    {"call_focus_reset", handle_call_focus_reset, ""},
    {"call_focus_dump", handle_call_focus_dump, "seq_lo:number64 seq_hi:number64 func:hex func_lo:hex func_hi:hex frame_lo:number64 frame_hi:number64 count:number newest:number"},
    {"callret_watch", handle_callret_watch, "lo:hex hi:hex disarm:bool"},
    {"dirty_break_range", handle_dirty_break_range, "lo:hex hi:hex"},
    {"dirty_break_state", handle_dirty_break_state, ""},
    {"dirty_break_clear", handle_dirty_break_clear, ""},
    {"dirty_insn_log", handle_dirty_insn_log, "pc_lo:hex pc_hi:hex changed_only:bool"},
    {"dirty_flow_log", handle_dirty_flow_log, "target_lo:hex target_hi:hex"},
    {"dirty_block_log", handle_dirty_block_log, "target_lo:hex target_hi:hex"},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file, "path:file"},
    {"dirty_block_dump_file", handle_dirty_block_dump_file, "path:file"},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported, ""},
    {"dirty_ram_stats", handle_dirty_ram_stats, "lo:hex hi:hex skip:number"},
    {"read_ram", handle_read_ram, "addr:hex len:number"},
    {"dump_ram", handle_read_ram, "addr:hex len:number"},
    {"write_ram", handle_write_ram, "addr:hex val:hex"},
    {"mem_words", handle_mem_words, "addr:hex count:number"},
    {"get_registers", handle_get_registers, ""},
    {"watch", handle_watch, "addr:hex"},
    {"unwatch", handle_unwatch, "addr:hex"},
    {"record_frame", handle_record_frame, "frame:number"},
    {"record_frame_dump", handle_record_frame_dump, "offset:number count:number kind:number"},
    {"record_reads_dump", handle_record_reads_dump, "offset:number count:number"},
    {"wtrace_ranges", handle_wtrace_ranges, ""},
    {"wtrace_arm", handle_wtrace_add, "lo:hex hi:hex"},
    {"wtrace_add", handle_wtrace_add, "lo:hex hi:hex"},
    {"wtrace_range", handle_wtrace_range, "lo:hex hi:hex"},
    {"wtrace_disarm", handle_wtrace_del, "slot:number"},
    {"wtrace_del", handle_wtrace_del, "slot:number"},
    {"wtrace_disarm_all", handle_wtrace_disarm_all, ""},
    {"wtrace_reset", handle_wtrace_clear, ""},
    {"wtrace_clear", handle_wtrace_clear, ""},
    {"wtrace_stats", handle_wtrace_stats, ""},
    {"wtrace_dump", handle_wtrace_dump, "addr_lo:hex addr_hi:hex pc_lo:hex pc_hi:hex frame_lo:number frame_hi:number count:number newest:number"},
    {"wtrace_boot_stats", handle_wtrace_boot_stats, ""},
    {"wtrace_boot_reset", handle_wtrace_boot_clear, ""},
    {"wtrace_boot_dump", handle_wtrace_boot_dump, "addr_lo:hex addr_hi:hex count:number newest:number"},
    {"wtrace_boot_summary", handle_wtrace_boot_summary, "addr_lo:hex addr_hi:hex max_addrs:number"},
    {"wtrace_all_stats", handle_wtrace_all_stats, ""},
    {"wtrace_all_reset", handle_wtrace_all_reset, ""},
    {"wtrace_all_dump", handle_wtrace_all_dump, "addr_lo:hex addr_hi:hex count:number newest:number"},
    {"wtrace_trans_stats", handle_wtrace_trans_stats, ""},
    {"wtrace_trans_reset", handle_wtrace_trans_reset, ""},
    {"wtrace_trans_dump", handle_wtrace_trans_dump, "addr_lo:hex addr_hi:hex count:number newest:number seq_lo:number64"},
    {"mmio_dump", handle_mmio_dump, "addr:hex frame_lo:number frame_hi:number count:number newest:number"},
    {"rtrace_dump", handle_rtrace_dump, "addr:hex frame_lo:number frame_hi:number count:number newest:number"},
    {"mmio_clear", handle_mmio_clear, ""},
    {"rtrace_clear", handle_rtrace_clear, ""},
    {"rtrace_stats", handle_rtrace_stats, ""},
    {"rtrace_ranges", handle_rtrace_ranges, ""},
    {"rtrace_arm", handle_rtrace_arm, "lo:hex hi:hex"},
    {"probe_trace", handle_probe_trace, "count:number"},
    {"probe_clear", handle_probe_clear, ""},
    {"pc_probe_arm", handle_pc_probe_arm, "n:number pcs:text"},
    {"pc_probe_dump", handle_pc_probe_dump, ""},
    {"pc_probe_clear", handle_pc_probe_clear, ""},
    {"cyc_watch", handle_cyc_watch, "pc:hex end:hex n:number"},
    {"cyc_watch_dump", handle_cyc_watch_dump, ""},
    {"cyc_watch_clear", handle_cyc_watch_clear, ""},
    {"xprobe_arm", handle_xprobe_arm, "frame_trip:number stk_kb:number warmup:number"},
    {"xprobe_watch", handle_xprobe_watch, "targets:text"},
    {"xprobe", handle_xprobe, ""},
    {"sreg_trace_dump", handle_sreg_trace_dump, "count:number newest:number tcb:hex func_lo:hex func_hi:hex frame_lo:number64 frame_hi:number64 seq_lo:number64"},
    {"sreg_trace_stats", handle_sreg_trace_stats, ""},
    {"sreg_trace_clear", handle_sreg_trace_clear, ""},
    {"thread_trace", handle_thread_trace, "count:number newest:number seq_lo:number64 frame_lo:number64 frame_hi:number64 kind:number64 current_tcb:number64 target_tcb:number64 tcb:number64"},
    {"thread_trace_clear", handle_thread_trace_clear, ""},
    {"thread_ctx_ring", handle_thread_ctx_ring, "count:number"},
    {"restore_trace", handle_restore_trace, "count:number"},
    {"restore_trace_window", handle_restore_trace_window, "byte_seq:number before:number after:number"},
    {"restore_trace_clear", handle_restore_trace_clear, ""},
    {"evcb_snapshot", handle_evcb_snapshot, ""},
    {"evcb_walk_dump", handle_evcb_walk_dump, "count:number"},
    {"evcb_walk_stats", handle_evcb_walk_stats, ""},
    {"irq_state", handle_irq_state, ""},
    {"irq_exc_stats", handle_irq_exc_stats, ""},
    {"imask_trace", handle_imask_trace, "count:number only_b7c:bool"},
    {"irqctx_ring", handle_irqctx_ring, "frame_lo:number frame_hi:number count:number"},
    {"sp_ring", handle_sp_ring, "count:number"},
    {"d44_ring", handle_d44_ring, ""},
    {"c0_history", handle_c0_history, ""},
    {"a0_history", handle_a0_history, ""},
    {"hle_dump", handle_hle_dump, "tail:number since:number fn:number route:number"},
    {"bioscall_dump", handle_bioscall_dump, "tail:number index:number table:number64"},
    {"guest_tty_dump", handle_guest_tty_dump, "tail:number"},
    {"bios_info", handle_bios_info, ""},
    {"kernel_bless", handle_kernel_bless, ""},
    {"ce_profile", handle_ce_profile, ""},
    {"stack_profile", handle_stack_profile, ""},
    {"devtrace_ctl", handle_devtrace_ctl, "reset:bool arm:bool"},
    {"devtrace_dump", handle_devtrace_dump, "count:number cyc_lo:number64 cyc_hi:number64 src:number"},
    {"parity_ctl", handle_parity_ctl, "reset:bool arm:bool"},
    {"parity_dump", handle_parity_dump, "count:number transitions:number"},
    {"chain_trace", handle_chain_trace, "count:number"},
    {"pause", handle_pause, ""},
    {"continue", handle_continue, ""},
    {"step", handle_step, ""},
    {"run_to_frame", handle_run_to_frame, ""},
    {"synth_recurse", handle_synth_recurse, ""},
    {"frame", handle_frame, ""},
    {"get_frame", handle_get_frame, "frame:number"},
    {"frame_range", handle_frame_range, "start:number end:number"},
    {"frame_timeseries", handle_frame_timeseries, "start:number end:number"},
    {"history", handle_history, ""},
    {"first_failure", handle_first_failure, ""},
    {"get_snapshots", handle_get_snapshots, ""},
    {"set_snapshot", handle_set_snapshot, "slot:number addr:hex active:number"},
    {"read_frame_ram", handle_read_frame_ram, "frame:number"},
    {"turbo", handle_turbo, "enable:bool"},
    {"turbo_state", handle_turbo_state, ""},
    {"capture_freeze", handle_capture_freeze, "frame:number"},
    {"snapshot_status", handle_snapshot_status, ""},
    {"idle_skip", handle_idle_skip, "enable:bool"},
    {"savestate_status", handle_savestate_status, ""},
    {"rewind_status", handle_rewind_status, ""},
    {"lockstep", handle_lockstep, "lo:number hi:number record_only:bool"},
    {"lockstep_func", handle_lockstep_func, "lo:number hi:number record_only:bool"},
    {"pace_state", handle_pace_state, ""},
    {"vblank_rate", handle_vblank_rate, ""},
    {"timers_state", handle_timers_state, ""},
    {"cycles_to_next_event", handle_cycles_to_next_event, ""},
    {"game_options", handle_game_options, ""},
    {"latency", handle_latency, "window:number raw:bool count:number"},
    {"xlate", handle_xlate, "sub:text"},
    {"freeze_check", handle_freeze_check, "window:number"},
    {"netplay_status", handle_netplay_status, ""},
    {"gpu_state", handle_gpu_state, ""},
    {"gpu_ring_stats", handle_gpu_ring_stats, ""},
    {"gpu_opcodes", handle_gpu_opcodes, ""},
    {"gpu_frame_dump", handle_gpu_frame_dump, "frame:number count:number"},
    {"gp1_dump", handle_gp1_dump, "frame_lo:number frame_hi:number count:number newest:number"},
    {"capture_quads", handle_capture_quads, ""},
    {"get_quads", handle_get_quads, ""},
    {"video_info", handle_video_info, ""},
    {"display_ring_stats", handle_display_ring_stats, ""},
    {"present_shot_seq", handle_present_shot_seq, ""},
    {"screenshot", handle_present_screenshot, "path:file"},
    {"present_image_ring_stats", handle_present_image_ring_stats, ""},
    {"disp_ring", handle_disp_ring, "count:number"},
    {"ws_dome_probe", handle_ws_dome_probe, "on:bool thr:number"},
    {"zarn_freshfix", handle_zarn_freshfix, "on:bool validate:bool"},
    {"ws_dome", handle_ws_dome, "on:bool num:number den:number"},
    {"ws_far_threshold", handle_ws_far_threshold, "t:number"},
    {"ws_dbg_stretch", handle_ws_dbg_stretch, "mode:number pct:number lo:hex hi:hex clut:hex"},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch, "on:bool pct:number thresh:number mode:number"},
    {"ws_backdrop_margin", handle_ws_backdrop_margin, "m:number"},
    {"ws_nw", handle_ws_nw, "on:bool projection_correction:bool"},
    {"ws_margin", handle_ws_margin, "px:integer"},
    {"ws_ui_groups", handle_ws_ui_groups, ""},
    {"ws_hud_mode", handle_ws_hud_mode, "tag_rects:bool"},
    {"ws_tag_stats", handle_ws_tag_stats, ""},
    {"ws_backdrop_ring", handle_ws_backdrop_ring, ""},
    {"gte_latch_dump", handle_gte_latch_dump, "count:number"},
    {"gte_frame_stats", handle_gte_frame_stats, "frames:number"},
    {"gte_intpl_dump", handle_gte_intpl_dump, "count:number offset:number"},
    {"gte_ring_dump", handle_gte_ring_dump, "count:number"},
    {"pgxp", handle_pgxp, "tolerance:decimal geometry:bool texture:bool cpu_mode:number position_fallback:bool preserve_projection:bool culling:bool"},
    {"geom_correction", handle_geom_correction, ""},
    {"pgxp_shadow", handle_pgxp_shadow, "space:text count:number addr:hex index:number"},
    {"pgxp_store_ring", handle_pgxp_store_ring, "addr_lo:hex addr_hi:hex pc:hex frame:number count:number"},
    {"pgxp_tri_ring", handle_pgxp_tri_ring, "frame:number pass:number x0:number y0:number x1:number y1:number count:number"},
    {"gl_texwin_batch", handle_gl_texwin_batch, "on:bool"},
    {"gl_wide_fast", handle_gl_wide_fast, "on:bool"},
    {"accurate_blending", handle_accurate_blending, "on:bool"},
    {"fmv_chroma", handle_fmv_chroma, "on:bool"},
    {"gl_ws_ablate", handle_gl_ws_ablate, "mode:number"},
    {"texture_filter", handle_texture_filter, "mode:number"},
    {"hd_textures", handle_hd_textures, "replacements:bool dump:bool path:file reload:bool"},
    {"post_aa", handle_post_aa, "mode:number"},
    {"texture_lod", handle_texture_lod, "mode:number aniso:number"},
    {"scanline", handle_scanline, "on:bool pct:number"},
    {"render_pass_refuse", handle_render_pass_refuse, "on:bool"},
    {"dynres", handle_dynres, ""},
    {"frame_gen", handle_frame_gen, ""},
    {"render_thread", handle_render_thread, ""},
    {"gl_interp", handle_gl_interp, ""},
    {"vk_perf", handle_vk_perf, "count:number"},
    {"batch_sites", handle_batch_sites, ""},
    {"render_pass_stats", handle_render_pass_stats, ""},
    {"openxr_input", handle_openxr_input, ""},
    {"openxr_stats", handle_openxr_stats, ""},
    {"openxr_views", handle_openxr_views, ""},
    {"openxr_hands", handle_openxr_hands, ""},
    {"openxr_control", handle_openxr_control, "recenter:bool enable:bool"},
    {"cdrom_state", handle_cdrom_state, ""},
    {"cdrom_timing", handle_cdrom_timing, "reset:bool"},
    {"cdrom_timing_dump", handle_cdrom_timing_dump, "lba_lo:number lba_hi:number tail:number"},
    {"cdrom_bursts", handle_cdrom_bursts, "count:number"},
    {"cdrom_instant_rate", handle_cdrom_instant_rate, "n:number"},
    {"cd_overwrite", handle_cd_overwrite, ""},
    {"cd_reinsert", handle_cd_reinsert, ""},
    {"disc_select", handle_disc_select, "n:number"},
    {"cd_read_log", handle_cd_read_log, "lba_lo:number lba_hi:number tail:number max_entries:number"},
    {"cdrom_trace_dump", handle_cdrom_trace_dump, "frame_lo:number frame_hi:number count:number"},
    {"cdrom_trace_clear", handle_cdrom_trace_clear, ""},
    {"cdrom_command_history", handle_cdrom_command_history, "frame_lo:number frame_hi:number count:number"},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear, ""},
    {"cdrom_sector_history", handle_cdrom_sector_history, "count:number lba:text"},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear, ""},
    {"cdrom_sector_dump", handle_cdrom_sector_dump, "offset:number len:number"},
    {"dma_cdrom_history", handle_dma_cdrom_history, "frame_lo:number frame_hi:number count:number newest:number"},
    {"warm_cd_route", handle_warm_cd_route, "enable:bool"},
    {"turbo_loads", handle_turbo_loads, "n:number"},
    {"load_transitions", handle_load_transitions, "count:number"},
    {"dma_state", handle_dma_state, ""},
    {"dma_trace_dump", handle_dma_trace_dump, "count:number"},
    {"dma_trace_clear", handle_dma_trace_clear, ""},
    {"dma_hold_stats", handle_dma_hold_stats, ""},
    {"dma_hold_ring", handle_dma_hold_ring, "count:number frame_lo:number frame_hi:number"},
    {"mdec_state", handle_mdec_state, ""},
    {"mdec_trace", handle_mdec_trace, "count:number seq_lo:text seq_hi:text"},
    {"mdec_trace_clear", handle_mdec_trace_clear, ""},
    {"fmv_state", handle_fmv_state, ""},
    {"vsync_query_hle", handle_vsync_query_hle, "enable:bool horizon:number extra:number"},
    {"data_shards", handle_data_shards, "enable:bool"},
    {"resident_status", handle_resident_status, ""},
    {"resident_events", handle_resident_events, "frame_lo:number frame_hi:number count:number"},
    {"host_launch_timings", handle_host_launch_timings, "count:number"},
    {"mod_counters", handle_mod_counters, ""},
    {"pad_status", handle_pad_status, ""},
    {"press", handle_press, "lx:number ly:number rx:number ry:number buttons:number frames:number pad_type:number port:number"},
    {"set_input", handle_set_input, "lx:number ly:number rx:number ry:number layer:text buttons:hex lt:number rt:number pad_type:number port:number"},
    {"clear_input", handle_clear_input, "port:number"},
    {"input_route_append", handle_input_route_append, "frames:number buttons:hex"},
    {"input_route_start", handle_input_route_start, "at_frame:number"},
    {"input_route_status", handle_input_route_status, ""},
    {"input_route_stop", handle_input_route_stop, ""},
    {"input_route_clear", handle_input_route_clear, ""},
    {"overlay_rescan", handle_overlay_rescan, ""},
    {"overlay_capture_dump", handle_overlay_capture_dump, ""},
    {"overlay_cps_probe", handle_overlay_cps_probe, "addr:hex"},
    {"overlay_native_block", handle_overlay_native_block, "clear:bool addr:hex"},
    {"overlay_native_on", handle_overlay_native_on, ""},
    {"overlay_native_off", handle_overlay_native_off, ""},
    {"overlay_diff_on", handle_overlay_diff_on, ""},
    {"overlay_diff_off", handle_overlay_diff_off, ""},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on, ""},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off, ""},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit, "n:number"},
    {"overlay_fp_dump", handle_overlay_fp_dump, "path:file"},
    {"overlay_shadow_dump", handle_overlay_shadow_dump, ""},
    {"overlay_shadow_detail", handle_overlay_shadow_detail, ""},
    {"overlay_native_ring", handle_overlay_native_ring, ""},
    {"overlay_candidates", handle_overlay_candidates, "pc:hex lazy:bool"},
    {"overlay_loader_status", handle_overlay_loader_status, ""},
    {"overlay_dump", handle_overlay_dump, "lo:number64 dir:file"},
    {"overlay_static_entries", handle_overlay_static_entries, ""},
    {"autocompile_run", handle_autocompile_run, ""},
    {"autocompile_status", handle_autocompile_status, ""},
    {"ra_load_watch", handle_ra_load_watch, "value:hex"},
    {"insn_freeze", handle_insn_freeze, "addr:hex nth:number"},
    {"insn_freeze_target", handle_insn_freeze_target, "target:hex"},
    {"insn_freeze_status", handle_insn_freeze_status, ""},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot, ""},
    {"s3_smear_watch", handle_s3_smear_watch, "lo:hex hi:hex excl:hex"},
    {"dirty_insn_gate", handle_dirty_insn_gate, "lo:hex hi:hex"},
    {"event_ring_clear", handle_event_ring_clear, ""},
    {"event_ring_tail", handle_event_ring_tail, "n:number"},
    {"event_ring_dump", handle_event_ring_dump, "path:file"},
    {"sio_state", handle_sio_state, ""},
    {"sio_trace", handle_sio_trace, "count:number"},
    {"sio_pc_trace", handle_sio_pc_trace, ""},
    {"sio_irq_dump", handle_sio_irq_dump, "count:number src:number"},
    {"sio_burst_stats", handle_sio_burst_stats, ""},
    {"sio_arm_audit", handle_sio_arm_audit, ""},
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear, ""},
    {"debug_key", handle_debug_key, "key:number"},
    {"mc_status", handle_mc_status, ""},
    {"card_buffer_dump", handle_card_buffer_dump, "slot:number offset:number len:number"},
    {"card_handoff", handle_card_handoff, "count:number"},
    {"card_txn_dump", handle_card_txn_dump, "count:number slot:number"},
    {"card_data_writes", handle_card_data_writes, "count:number"},
    {"card_data_writes_reset", handle_card_data_writes_reset, ""},
    {"card_read_summary", handle_card_read_summary, ""},
    {"card_read_summary_reset", handle_card_read_summary_reset, ""},
    {"card_trace_dump", handle_card_trace_dump, "count:number addr_lo:text addr_hi:text"},
    {"card_mgr_trace", handle_card_mgr_trace, "count:number newest:number before:number"},
    {"card_mgr_clear", handle_card_mgr_clear, ""},
    {"spu_status", handle_spu_status, ""},
    {"spu_voices", handle_spu_voices, ""},
    {"spu_ram", handle_spu_ram, "addr:number len:number"},
    {"spu_events", handle_spu_events, "count:number"},
    {"spu_events_reset", handle_spu_events_reset, ""},
    {"audio_stats", handle_audio_stats, ""},
    {"audio_events", handle_audio_events, "count:number"},
    {"audio_wav", handle_audio_wav, "path:file tap:number start:number64 count:number64"},
    {"turbo_audio_sink", handle_turbo_audio_sink, "n:number"},
    {nullptr, nullptr},
};

// Starts out empty: a null name means there is no extra command. It is kept apart from the table
// because that array is const and ends at its null row, so nothing can be appended at run time.
// There is one slot, not a list. Help walks the table alone and so does not show this row.
DebugCommand s_extra = {nullptr, nullptr};

// "help" and "list": every command the table serves (a name once, as the
// search finds it) with the keys it reads and their types.
void handle_help(int id, const char *)
{
    // Built in a growing std::string, not a fixed buffer, because the length depends on how many
    // rows the table has and how long their key lists are.
    std::string reply = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"commands\":[";
    // Tracks whether an entry has been written yet. The row index could not serve for this in
    // general, since rows with a repeated name are skipped.
    bool first = true;
    // Stops at the row with the null name, so that row is neither listed nor used in a string
    // comparison. Without it the loop would run past the array.
    for (const DebugCommand *c = s_commands; c->name; ++c) {
        // Reset for each row; a value carried over from a repeated name would hide all rows after
        // it.
        bool seen = false;
        // Compares the row with those before it, by content and not by pointer, and stops at the
        // first match. With names A, B, A the third row finds A at the first and is skipped, so
        // the listed key list is that of the row the search would use. For the first row b equals
        // c at once and nothing is compared. The cost grows with the square of the row count,
        // which is fine for a command asked for by hand.
        for (const DebugCommand *b = s_commands; b != c && !seen; ++b)
            seen = std::string_view(b->name) == c->name;
        // Skips before the comma is written. If the check came after it, a skipped row would leave
        // two commas in a row or one before the closing bracket, and the JSON would be invalid.
        if (seen)
            continue;
        // Puts the comma in front of each entry but the first, so there is none to remove at the
        // end. Two entries give {..},{..}.
        reply += first ? "" : ",";
        // Starting from a std::string makes each + a string concatenation. A null args is replaced
        // by an empty string, because appending a null char pointer is undefined. Names and key
        // lists go in unescaped, so table text must not contain quotes or backslashes. The
        // read_ram row, for instance, becomes {"name":"read_ram","args":"addr:hex len:number"}.
        reply += std::string("{\"name\":\"") + c->name + "\",\"args\":\"" + (c->args ? c->args : "") + "\"}";
        // Cleared only once an entry has really been added, so the next one gets its comma.
        first = false;
    }
    // Closes the array and then the object opened in the first piece of the reply.
    reply += "]}";
    // Sent as a finished line and not through the printf-style call, so the text is not taken as a
    // format string and a percent sign in it would need no doubling.
    debug_server_send_line(reply.c_str());
}

}  // namespace

// Gives out a pointer to the first row without a count, so callers must walk until they meet a
// null name. The array has static storage, so the pointer stays valid for the whole run, and it is
// const, so callers cannot change rows through it.
const DebugCommand *debug_commands_table() { return s_commands; }

// Overwrites the single slot, so a second call replaces the first command. The name is stored as a
// pointer and not copied: the caller's string must outlive its use, as a literal does. The args
// member is left out and becomes null, so the row names no keys for the type check, and the
// handler must cope with whatever values the line holds.
void debug_commands_set_extra(const char *name, DebugCommandHandler handler) { s_extra = {name, handler}; }
// The pointer itself is never null and is the same on each call; whether a command is set shows in
// its name, which must be tested before it is compared. A later debug_commands_set_extra changes
// what an already held pointer shows.
const DebugCommand *debug_commands_extra() { return &s_extra; }
