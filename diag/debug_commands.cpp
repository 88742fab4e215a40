// Command rows of the debug server.
#include "diag/debug_commands.h"

#include <cstdint>
#include <string_view>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"

extern uint64_t s_frame_count;

namespace {

void handle_ping(int id, const char *)
{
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
    char op[32];
    const bool release = json_get_str(line, "op", op, sizeof op) && std::string_view(op) == "release";
    int was_frozen = 0;
    if (release)
        debug_server_capture_release();
    else
        was_frozen = debug_server_capture_mark();
    const DebugCaptureState c = debug_server_capture_state();
    char path[600];
    json_escape_string(path, sizeof path, c.wide_path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"already_frozen\":%s,\"frozen\":%s,\"marks\":%llu,"
                          "\"frame\":%llu,\"wide_path\":\"%s\",\"wide_ok\":%s}",
                          id, release ? "release" : "mark", was_frozen ? "true" : "false",
                          c.frozen ? "true" : "false", (unsigned long long)c.mark_count,
                          (unsigned long long)c.mark_frame, path, c.wide_ok ? "true" : "false");
}

void handle_quit(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"quit\":true}", id);
    debug_server_request_quit();
}

const DebugCommand s_commands[] = {
    {"ping", handle_ping},
    {"capture_mark", handle_capture_mark},
    {"quit", handle_quit},
    {"dispatch_tail", handle_dispatch_tail},
    {"dispatch_check", handle_dispatch_check},
    {"dispatch_stats", handle_dispatch_stats},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"segment_misses", handle_segment_misses},
    {"fn_stats", handle_fn_stats},
    {"fn_clear", handle_fn_clear},
    {"fn_disable", handle_fn_disable},
    {"fn_filter", handle_fn_filter},
    {"fn_entry_tail", handle_fn_entry_tail},
    {"fn_entry_dump", handle_fn_entry_dump},
    {"fn_exit_dump", handle_fn_exit_dump},
    {"fntrace_dump", handle_fntrace_dump},
    {"fntrace_armed", handle_fntrace_armed},
    {"fntrace_clear", handle_fntrace_clear},
    {"fntrace_arm_clear", handle_fntrace_arm_clear},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_reset", handle_call_focus_reset},
    {"call_focus_dump", handle_call_focus_dump},
    {"callret_watch", handle_callret_watch},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_state", handle_dirty_break_state},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_read_ram},
    {"write_ram", handle_write_ram},
    {"mem_words", handle_mem_words},
    {"get_registers", handle_get_registers},
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"record_frame", handle_record_frame},
    {"record_frame_dump", handle_record_frame_dump},
    {"record_reads_dump", handle_record_reads_dump},
    {"wtrace_ranges", handle_wtrace_ranges},
    {"wtrace_arm", handle_wtrace_add},
    {"wtrace_add", handle_wtrace_add},
    {"wtrace_range", handle_wtrace_range},
    {"wtrace_disarm", handle_wtrace_del},
    {"wtrace_del", handle_wtrace_del},
    {"wtrace_disarm_all", handle_wtrace_disarm_all},
    {"wtrace_reset", handle_wtrace_clear},
    {"wtrace_clear", handle_wtrace_clear},
    {"wtrace_stats", handle_wtrace_stats},
    {"wtrace_dump", handle_wtrace_dump},
    {"wtrace_boot_stats", handle_wtrace_boot_stats},
    {"wtrace_boot_reset", handle_wtrace_boot_clear},
    {"wtrace_boot_dump", handle_wtrace_boot_dump},
    {"wtrace_boot_summary", handle_wtrace_boot_summary},
    {"wtrace_all_stats", handle_wtrace_all_stats},
    {"wtrace_all_reset", handle_wtrace_all_reset},
    {"wtrace_all_dump", handle_wtrace_all_dump},
    {"wtrace_trans_stats", handle_wtrace_trans_stats},
    {"wtrace_trans_reset", handle_wtrace_trans_reset},
    {"wtrace_trans_dump", handle_wtrace_trans_dump},
    {"mmio_dump", handle_mmio_dump},
    {"rtrace_dump", handle_rtrace_dump},
    {"mmio_clear", handle_mmio_clear},
    {"rtrace_clear", handle_rtrace_clear},
    {"rtrace_stats", handle_rtrace_stats},
    {"rtrace_ranges", handle_rtrace_ranges},
    {"rtrace_arm", handle_rtrace_arm},
    {"probe_trace", handle_probe_trace},
    {"probe_clear", handle_probe_clear},
    {"pc_probe_arm", handle_pc_probe_arm},
    {"pc_probe_dump", handle_pc_probe_dump},
    {"pc_probe_clear", handle_pc_probe_clear},
    {"cyc_watch", handle_cyc_watch},
    {"cyc_watch_dump", handle_cyc_watch_dump},
    {"cyc_watch_clear", handle_cyc_watch_clear},
    {"xprobe_arm", handle_xprobe_arm},
    {"xprobe_watch", handle_xprobe_watch},
    {"xprobe", handle_xprobe},
    {"sreg_trace_dump", handle_sreg_trace_dump},
    {"sreg_trace_stats", handle_sreg_trace_stats},
    {"sreg_trace_clear", handle_sreg_trace_clear},
    {"thread_trace", handle_thread_trace},
    {"thread_trace_clear", handle_thread_trace_clear},
    {"thread_ctx_ring", handle_thread_ctx_ring},
    {"restore_trace", handle_restore_trace},
    {"restore_trace_window", handle_restore_trace_window},
    {"restore_trace_clear", handle_restore_trace_clear},
    {"evcb_snapshot", handle_evcb_snapshot},
    {"evcb_walk_dump", handle_evcb_walk_dump},
    {"evcb_walk_stats", handle_evcb_walk_stats},
    {"irq_state", handle_irq_state},
    {"irq_exc_stats", handle_irq_exc_stats},
    {"imask_trace", handle_imask_trace},
    {"irqctx_ring", handle_irqctx_ring},
    {"sp_ring", handle_sp_ring},
    {"d44_ring", handle_d44_ring},
    {"c0_history", handle_c0_history},
    {"a0_history", handle_a0_history},
    {"hle_dump", handle_hle_dump},
    {"bioscall_dump", handle_bioscall_dump},
    {"guest_tty_dump", handle_guest_tty_dump},
    {"bios_info", handle_bios_info},
    {"kernel_bless", handle_kernel_bless},
    {"ce_profile", handle_ce_profile},
    {"stack_profile", handle_stack_profile},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"devtrace_dump", handle_devtrace_dump},
    {"parity_ctl", handle_parity_ctl},
    {"parity_dump", handle_parity_dump},
    {"chain_trace", handle_chain_trace},
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"synth_recurse", handle_synth_recurse},
    {"frame", handle_frame},
    {"get_frame", handle_get_frame},
    {"frame_range", handle_frame_range},
    {"frame_timeseries", handle_frame_timeseries},
    {"history", handle_history},
    {"first_failure", handle_first_failure},
    {"get_snapshots", handle_get_snapshots},
    {"set_snapshot", handle_set_snapshot},
    {"read_frame_ram", handle_read_frame_ram},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"capture_freeze", handle_capture_freeze},
    {"snapshot_status", handle_snapshot_status},
    {"idle_skip", handle_idle_skip},
    {"savestate_status", handle_savestate_status},
    {"rewind_status", handle_rewind_status},
    {"lockstep", handle_lockstep},
    {"lockstep_func", handle_lockstep_func},
    {"pace_state", handle_pace_state},
    {"vblank_rate", handle_vblank_rate},
    {"timers_state", handle_timers_state},
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"game_options", handle_game_options},
    {"latency", handle_latency},
    {"xlate", handle_xlate},
    {"freeze_check", handle_freeze_check},
    {"netplay_status", handle_netplay_status},
    {"gpu_state", handle_gpu_state},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_opcodes", handle_gpu_opcodes},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"gp1_dump", handle_gp1_dump},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"video_info", handle_video_info},
    {"display_ring_stats", handle_display_ring_stats},
    {"present_shot_seq", handle_present_shot_seq},
    {"present_image_ring_stats", handle_present_image_ring_stats},
    {"disp_ring", handle_disp_ring},
    {"ws_dome_probe", handle_ws_dome_probe},
    {"zarn_freshfix", handle_zarn_freshfix},
    {"ws_dome", handle_ws_dome},
    {"ws_far_threshold", handle_ws_far_threshold},
    {"ws_dbg_stretch", handle_ws_dbg_stretch},
    {"ws_backdrop_stretch", handle_ws_backdrop_stretch},
    {"ws_backdrop_margin", handle_ws_backdrop_margin},
    {"ws_nw", handle_ws_nw},
    {"ws_tag_stats", handle_ws_tag_stats},
    {"ws_backdrop_ring", handle_ws_backdrop_ring},
    {"gte_latch_dump", handle_gte_latch_dump},
    {"gte_frame_stats", handle_gte_frame_stats},
    {"gte_intpl_dump", handle_gte_intpl_dump},
    {"gte_ring_dump", handle_gte_ring_dump},
    {"pgxp", handle_pgxp},
    {"geom_correction", handle_geom_correction},
    {"pgxp_shadow", handle_pgxp_shadow},
    {"pgxp_store_ring", handle_pgxp_store_ring},
    {"pgxp_tri_ring", handle_pgxp_tri_ring},
    {"gl_texwin_batch", handle_gl_texwin_batch},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"accurate_blending", handle_accurate_blending},
    {"fmv_chroma", handle_fmv_chroma},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"texture_filter", handle_texture_filter},
    {"post_aa", handle_post_aa},
    {"texture_lod", handle_texture_lod},
    {"scanline", handle_scanline},
    {"render_pass_refuse", handle_render_pass_refuse},
    {"dynres", handle_dynres},
    {"frame_gen", handle_frame_gen},
    {"render_thread", handle_render_thread},
    {"gl_interp", handle_gl_interp},
    {"vk_perf", handle_vk_perf},
    {"batch_sites", handle_batch_sites},
    {"render_pass_stats", handle_render_pass_stats},
    {"openxr_input", handle_openxr_input},
    {"openxr_stats", handle_openxr_stats},
    {"openxr_views", handle_openxr_views},
    {"openxr_hands", handle_openxr_hands},
    {"openxr_control", handle_openxr_control},
    {"cdrom_state", handle_cdrom_state},
    {"cdrom_timing", handle_cdrom_timing},
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"cd_overwrite", handle_cd_overwrite},
    {"cd_reinsert", handle_cd_reinsert},
    {"disc_select", handle_disc_select},
    {"cd_read_log", handle_cd_read_log},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_trace_clear", handle_cdrom_trace_clear},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"dma_cdrom_history", handle_dma_cdrom_history},
    {"warm_cd_route", handle_warm_cd_route},
    {"turbo_loads", handle_turbo_loads},
    {"load_transitions", handle_load_transitions},
    {nullptr, nullptr},
};

DebugCommand s_extra = {nullptr, nullptr};

}  // namespace

const DebugCommand *debug_commands_table() { return s_commands; }

void debug_commands_set_extra(const char *name, DebugCommandHandler handler) { s_extra = {name, handler}; }
const DebugCommand *debug_commands_extra() { return &s_extra; }
