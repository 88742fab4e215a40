// Render-pass transactions: checkpoint the whole guest, run a mod callback
// with guest time frozen under a guest-cycle watchdog and device access
// restricted, let the renderer back up and capture its surfaces, then roll
// everything back so that the guest continues as if no pass had run.
//
// The abort (watchdog or refused device read) is a same-thread non-local
// jump to the point armed around the callback. The frames it abandons
// (callback, guest code, bus, gate) hold no object with a destructor; the
// host nesting words they would have put back on their way out are saved
// as the exit state and repaired by the rollback.
#include "render/render_pass.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/spu.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_render_pass.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/fast_forward.h"
#include "host/frontend_setters.h"
#include "host/netplay.h"
#include "machine/dma.h"
#include "machine/gte_precision.h"
#include "machine/gte_projection.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/mod_arena.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_video_timing.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_loader.h"
#include "render/render_pass_internal.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interpreter.h"
#include "runtime/lockstep.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "state/rewind.h"

// Runs a mod's drawing callback against the live guest and undoes its effects afterwards. The
// single pass, the local view and each eye of a stereo pair all go through render_transaction,
// which checks the status, begins on the renderer, takes the checkpoint, runs the callback, ends
// on the renderer and then rolls back. The state lives in file statics with one checkpoint, so
// transactions cannot nest and s_nesting refuses a second one. Planned frames call the single pass
// once per phase, and a stereo pair runs two transactions that must start from the same guest
// cycle and store count. Faults add up in s_stats and switch passes off until the session is
// reset.
int g_psx_render_pass_active = 0;

namespace {

// Host-side nesting and mode words guest code changes on entry and puts
// back on exit; an abort leaves them unbalanced. Zeroed before filling so
// that equal states compare equal byte for byte.
struct RenderPassExitState {
    int32_t call_unit_depth;
    int32_t dma_exec_depth;
    int32_t dma_cur_ch;
    int32_t host_store_depth;
    // The DMA words are restored but not part of the balance test, so a callback that ran a
    // transfer may leave them changed.
    uint32_t dma_madr, dma_bcr, dma_initiator_pc;
    int32_t interp_active;
    int32_t exec_phase;
    int32_t precise_mode;
    uint32_t safe_resume_pc;
    DirtyRamLdDelay ld_delay;
    // The hook that books cycles still held back. After an abort it may be the one of the
    // abandoned code, so it is called once before the saved pointer is put back.
    void (*shard_cycle_hook)();
    ModFunctionEntryContext mod_entry;
    uint32_t host_call_depth;
    // Saved because psx_mod_render_view and psx_mod_render_view_offset let the callback change it;
    // the rollback puts the entry pose back.
    GteRenderPose pose;
    uint32_t span_lo, span_hi;
};

// Guest state small enough to hold by value. RAM and the DMA snapshot go to heap buffers beside
// it, and the GPU and the GTE precision data keep checkpoints of their own. A field added here
// needs a line in both checkpoint_take and rollback.
struct RenderPassCheckpoint {
    CPUState cpu;
    uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
    uint32_t icache_tv[1024];
    uint32_t i_stat, i_mask;
    uint32_t cycles_since_vblank;
    uint16_t timer_counts[3];
    uint32_t timer_modes[3];
    uint16_t timer_targets[3];
    uint32_t timer_toggles[3];
    uint32_t timer_fracs[3];
    // Restoring the counters matters beyond statistics: the store count is one of the values that
    // prove the guest has not moved since the last rollback.
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_func;
    int32_t dispatch_depth, call_bail;
    // The sizes in force when the checkpoint was taken, so the rollback copies back exactly as
    // much as was saved.
    uint32_t dma_bytes, ram_bytes;
    RenderPassExitState exit;
};

// Guest cycles one callback may use. At the 33868.8 cycles per millisecond used for the stereo
// budget, 8000000 cycles are about 236 ms of guest time.
constexpr uint64_t kWatchdogDefault = 8000000u;
// How many lines each kind of message may print per session; the watchdog, device read and fault
// messages count separately.
constexpr int kLogFirst = 4;

RenderPassCheckpoint s_ck;
// Grown when guest RAM is larger than the buffer and otherwise reused, so a pass does not normally
// allocate.
uint8_t *s_ram_copy = nullptr;
uint32_t s_ram_copy_cap = 0;
uint8_t *s_dma_copy = nullptr;
uint32_t s_dma_copy_bytes = 0;

RenderPassAttempt s_attempt;
RenderPassStats s_stats;
// last_eye starts at -1 because 0 is a real eye; a zeroed struct would claim that the first eye
// had run.
RenderStereoStats s_stereo = [] {
    RenderStereoStats st{};
    st.last_eye = -1;
    return st;
}();

// Set from just before the callback until the rollback is done. transaction_status answers 6
// meanwhile, which keeps a callback from overwriting the one checkpoint.
int s_nesting = 0;
int s_device_read_fault = 0;
// Nonzero only while run_callback is on the stack, the one time a jump to s_abort_jmp is valid.
volatile int s_abort_armed = 0;
std::jmp_buf s_abort_jmp;
CPUState *s_pass_cpu = nullptr;
char s_abort_detail[192];
const char *s_checkpoint_failure = nullptr;
PsxCycleFreeze s_freeze;
int s_local_scope = 0;
int s_pair_busy = 0;
// Counts stereo attempts skipped for cost since the last one that ran.
uint32_t s_pair_retry = 0;
// The blend choice last handed to the presenter, 1 for blending by motion, so that it is told only
// when the choice changes.
int32_t s_crossfade = 0;
int s_netplay_allowed = 0;
// Goes up with each granted plan and each stereo pair that starts. A renderer checkpoint may be
// reused only under the serial it was made for.
uint64_t s_plan_serial = 0;
int32_t s_plan_period = 2;
// Set by a granted plan and cleared by the first transaction that begins on the renderer after it.
int32_t s_open_generation = 0;
int s_restored_valid = 0;
// Plan serial, guest cycle and store count right after the last rollback. If all three still match
// at the next begin, the guest state is taken as unchanged.
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
// -1 until the environment has been read, then 0 or 1.
int s_verify = -1;
int64_t s_watchdog_limit = -1;
double s_ms_per_tick = 0.0;
uint32_t s_verify_prints = 0;
uint32_t s_device_read_prints = 0;
uint32_t s_watchdog_prints = 0;
uint32_t s_fault_prints = 0;
// Bytes of the device snapshots the digest takes (kept between digests).
uint8_t *s_hash_buf = nullptr;
uint32_t s_hash_cap = 0;

// The renderer's half of a transaction: the OpenGL renderer unless a test
// or bench installed another.
const RenderPassBackend kGlBackend = {
    gl_renderer_pass_unavailable,  gl_renderer_stereo_unavailable, gl_renderer_local_view_unavailable,
    gl_renderer_pass_begin,        gl_renderer_stereo_begin,       gl_renderer_local_view_begin,
    gl_renderer_pass_end,          gl_renderer_local_view_end,     gl_renderer_stereo_end,
    gl_renderer_stereo_reset,      gl_renderer_stereo_stage_reset, gl_renderer_stereo_publish,
    gl_renderer_stereo_set_presentation, gl_renderer_pass_set_flip_shown, gl_renderer_pass_begin_diag,
    gl_renderer_pass_leaks,        gl_renderer_pass_verify_vram,   gl_renderer_pass_note_cost,
    gl_renderer_pass_service_presents, gl_renderer_pass_plan,
};
// Replaceable through render_pass_set_backend. The timing calls go to the OpenGL renderer's clock
// directly and do not pass through it.
const RenderPassBackend *s_backend = &kGlBackend;
inline const RenderPassBackend &be() { return *s_backend; }

// Looks at the first character only: "1" or "yes" switch the checks on, while an unset or empty
// variable, "0" and also "01" leave them off. The answer is cached until
// render_pass_reset_env_cache.
bool verify_on() {
    if (s_verify < 0) {
        const char *v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_verify = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    return s_verify == 1;
}

// The variable can lower the limit but not raise it: 1000 to 7999999 is accepted, while 8000000,
// "500" and "5000x" leave the default in force. The result is cached, so the message prints once
// per reading.
uint64_t watchdog_limit() {
    if (s_watchdog_limit < 0) {
        s_watchdog_limit = (int64_t)kWatchdogDefault;
        if (const char *v = std::getenv("PSX_RENDER_PASS_WATCHDOG")) {
            char *end = nullptr;
            const long long n = std::strtoll(v, &end, 10);
            if (end != v && *end == '\0' && n >= 1000 && n <= 7999999) {
                s_watchdog_limit = n;
                std::fprintf(stderr,
                             "korvantel: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n",
                             (unsigned long long)n);
            }
        }
    }
    return (uint64_t)s_watchdog_limit;
}

// Called on every exit of render_transaction, also after a kept pass. A null reason there means
// that the attempt was not refused and hit no device read, not that its picture was kept.
void finish_attempt() { s_stats.last_failure = s_attempt; }

// Each word read here has its counterpart in exit_state_restore; one added on this side alone
// would be compared but not repaired. The function is also used after the callback, to compare the
// present state with the saved one.
void exit_state_take(RenderPassExitState *e) {
    std::memset(e, 0, sizeof *e);
    e->call_unit_depth = g_call_unit_depth;
    e->dma_exec_depth = g_dma_exec_depth;
    e->dma_cur_ch = g_dma_cur_ch;
    e->host_store_depth = g_host_store_depth;
    e->dma_madr = g_dma_cur_madr;
    e->dma_bcr = g_dma_cur_bcr;
    e->dma_initiator_pc = g_dma_initiator_pc;
    e->interp_active = g_dirty_interp_active;
    e->exec_phase = g_exec_phase;
    e->precise_mode = g_precise_mode;
    e->safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(&e->ld_delay);
    e->shard_cycle_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&e->mod_entry);
    e->host_call_depth = (uint32_t)psx_snapshot_host_call_depth();
    gte_render_pose_get(&e->pose);
    dirty_ram_span_get(&e->span_lo, &e->span_hi);
}

// The items a completed callback must have put back itself.
bool exit_state_balanced(const RenderPassExitState &a, const RenderPassExitState &b) {
    // Compares nesting and mode words that balanced code returns to their old value. DMA
    // registers, the resume address, the pending load and the pose are left out because a callback
    // may change them legitimately; the rollback restores those as well.
    return a.call_unit_depth == b.call_unit_depth && a.dma_exec_depth == b.dma_exec_depth &&
           a.host_store_depth == b.host_store_depth && a.interp_active == b.interp_active &&
           a.exec_phase == b.exec_phase && a.precise_mode == b.precise_mode &&
           a.shard_cycle_hook == b.shard_cycle_hook && a.span_lo == b.span_lo && a.span_hi == b.span_hi &&
           a.mod_entry.entry_depth == b.mod_entry.entry_depth && a.mod_entry.plugin == b.mod_entry.plugin &&
           a.mod_entry.ctx == b.mod_entry.ctx && a.mod_entry.finish == b.mod_entry.finish &&
           a.host_call_depth == b.host_call_depth;
}

// Adds one item, with a comma before it unless it is the first. Text that does not fit is cut off
// by snprintf and the buffer stays terminated.
void detail_append(const char *text) {
    const size_t used = std::strlen(s_abort_detail);
    std::snprintf(s_abort_detail + used, sizeof s_abort_detail - used, "%s%s", used ? ", " : "", text);
}

// The repair list of an abort: what the abandoned frames left unbalanced.
void abort_repair_list(const RenderPassExitState &now, const RenderPassExitState &saved) {
    char t[64];
    s_abort_detail[0] = '\0';
    // Measured against the value stored in the freeze, so the list has to be built before the
    // rollback ends that freeze.
    const int32_t defer = g_psx_cyc_bb_defer - (int32_t)s_freeze.bb_defer;
    // The comma operator keeps formatting and appending under one condition. Two call units left
    // open and a changed precise mode give "call unit +2, precise flag".
    if (defer) std::snprintf(t, sizeof t, "cycle deferral %+d", defer), detail_append(t);
    if (now.call_unit_depth != saved.call_unit_depth)
        std::snprintf(t, sizeof t, "call unit %+d", now.call_unit_depth - saved.call_unit_depth), detail_append(t);
    if (now.shard_cycle_hook != saved.shard_cycle_hook) detail_append("shard cycle hook");
    if (now.dma_exec_depth != saved.dma_exec_depth)
        std::snprintf(t, sizeof t, "DMA depth %+d", now.dma_exec_depth - saved.dma_exec_depth), detail_append(t);
    if (now.host_store_depth != saved.host_store_depth)
        std::snprintf(t, sizeof t, "host store depth %+d", now.host_store_depth - saved.host_store_depth),
            detail_append(t);
    if (now.interp_active != saved.interp_active) detail_append("interpreter flag");
    if (now.precise_mode != saved.precise_mode) detail_append("precise flag");
    if (now.exec_phase != saved.exec_phase)
        std::snprintf(t, sizeof t, "exec phase %d->%d", now.exec_phase, saved.exec_phase), detail_append(t);
    if (now.ld_delay.armed != saved.ld_delay.armed) detail_append("pending load");
    if (now.mod_entry.entry_depth != saved.mod_entry.entry_depth)
        std::snprintf(t, sizeof t, "mod entries %+d", now.mod_entry.entry_depth - saved.mod_entry.entry_depth),
            detail_append(t);
    if (now.mod_entry.plugin != saved.mod_entry.plugin) detail_append("mod owner");
    if (now.mod_entry.ctx != saved.mod_entry.ctx || now.mod_entry.finish != saved.mod_entry.finish)
        detail_append("mod completion context");
    if (now.host_call_depth != saved.host_call_depth)
        std::snprintf(t, sizeof t, "host adapter depth %u->%u", saved.host_call_depth, now.host_call_depth),
            detail_append(t);
    if (now.span_hi != saved.span_hi) detail_append("guest span");
}

// Runs in every rollback, not just after an abort, since a callback that returned normally may
// still have moved the words that exit_state_balanced ignores.
void exit_state_restore(const RenderPassExitState &e) {
    g_call_unit_depth = e.call_unit_depth;
    g_dma_exec_depth = e.dma_exec_depth;
    g_host_store_depth = e.host_store_depth;
    g_dma_cur_ch = e.dma_cur_ch;
    g_dma_cur_madr = e.dma_madr;
    g_dma_cur_bcr = e.dma_bcr;
    g_dma_initiator_pc = e.dma_initiator_pc;
    g_dirty_interp_active = e.interp_active;
    g_exec_phase = e.exec_phase;
    g_precise_mode = e.precise_mode;
    g_dirty_safe_resume_pc = e.safe_resume_pc;
    dirty_ram_ld_delay_restore(&e.ld_delay);
    g_overlay_flush_pending_cycles = e.shard_cycle_hook;
    mod_runtime_function_entry_context_restore(&e.mod_entry);
    psx_snapshot_host_call_restore((int)e.host_call_depth);
    gte_render_pose_set(&e.pose);
    dirty_ram_span_set(e.span_lo, e.span_hi);
}

// Takes the checkpoint; false with s_checkpoint_failure set.
bool checkpoint_take(CPUState *cpu) {
    const uint32_t ram_bytes = memory_get_ram_bytes();
    // On a failed realloc the old buffer and its capacity stay valid, so a later attempt can try
    // again.
    if (s_ram_copy_cap < ram_bytes) {
        void *grown = std::realloc(s_ram_copy, ram_bytes);
        if (!grown) {
            s_checkpoint_failure = "checkpoint_ram";
            return false;
        }
        s_ram_copy = static_cast<uint8_t *>(grown);
        s_ram_copy_cap = ram_bytes;
    }
    if (!s_dma_copy) {
        s_dma_copy_bytes = dma_snapshot_bytes();
        // The size is asked for once and kept. At least one byte is requested, so a null pointer
        // can only mean that the allocation failed.
        s_dma_copy = static_cast<uint8_t *>(std::malloc(s_dma_copy_bytes ? s_dma_copy_bytes : 1));
        if (!s_dma_copy) {
            s_checkpoint_failure = "checkpoint_dma";
            return false;
        }
    }
    // Everything that can fail stands above the copies. A false return therefore leaves no GTE
    // precision checkpoint open, and the caller ends the renderer's part without a rollback.
    if (!gpu_pass_checkpoint_save()) {
        s_checkpoint_failure = "checkpoint_gpu";
        return false;
    }
    std::memcpy(&s_ck.cpu, cpu, sizeof(CPUState));
    std::memcpy(s_ram_copy, memory_get_ram_ptr(), ram_bytes);
    std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES);
    std::memcpy(s_ck.icache_tv, g_psx_icache_tv, sizeof s_ck.icache_tv);
    s_ck.i_stat = i_stat;
    s_ck.i_mask = i_mask;
    s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(s_ck.timer_counts, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_toggles,
                        s_ck.timer_fracs);
    dma_snapshot_write(s_dma_copy);
    s_ck.store_count = g_guest_store_count;
    s_ck.mmio_count = g_mmio_access_count;
    s_ck.last_store_pc = g_debug_last_store_pc;
    s_ck.current_func = g_debug_current_func_addr;
    s_ck.dispatch_depth = g_psx_dispatch_depth;
    s_ck.call_bail = g_psx_call_bail;
    s_ck.dma_bytes = s_dma_copy_bytes;
    s_ck.ram_bytes = ram_bytes;
    // Taken before the callback is armed, so these are the nesting values of the code that called
    // the pass and not of the pass itself.
    exit_state_take(&s_ck.exit);
    gte_precision_checkpoint_begin();
    return true;
}

// Runs after the callback whether it returned or was aborted, and whether its picture was kept or
// not. The renderer has ended its part by then, so the captured picture does not depend on the
// guest state that is overwritten here.
void rollback(CPUState *cpu) {
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy, s_ck.dma_bytes);
    timers_set_snapshot(s_ck.timer_counts, s_ck.timer_modes, s_ck.timer_targets, s_ck.timer_toggles,
                        s_ck.timer_fracs);
    interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
    i_stat = s_ck.i_stat;
    i_mask = s_ck.i_mask;
    std::memcpy(memory_get_ram_ptr(), s_ram_copy, s_ck.ram_bytes);
    std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, PSX_SCRATCHPAD_BYTES);
    std::memcpy(g_psx_icache_tv, s_ck.icache_tv, sizeof s_ck.icache_tv);
    std::memcpy(cpu, &s_ck.cpu, sizeof(CPUState));
    // Has to follow both the interrupt registers and the CPU copy: the pending bit in the cause
    // register is derived from the former and stored in the latter.
    psx_irq_refresh_cause_ip2();
    g_guest_store_count = s_ck.store_count;
    g_mmio_access_count = s_ck.mmio_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_func;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    exit_state_restore(s_ck.exit);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
    // Guest time stays frozen until memory, registers and devices are back. The caller reads
    // psx_cycle_count right after the rollback as the restored cycle.
    psx_cycle_freeze_end(&s_freeze);
    // The host store depth and the DMA depth were put back above: the
    // plain-store word follows them (the freeze end cleared the pass bit).
    memory_store_plain_sync();
}

// Running average that gives a new sample one tenth of the weight. The first sample is taken whole
// because the old value is still 0: samples of 10 and then 20 give 10 and then 11.
double ema(double old, double sample) { return old > 0.0 ? 0.9 * old + 0.1 * sample : sample; }

// Runs the callback below the abort point. 0 on the direct path (*kept
// set), 1 when the watchdog or a refused read jumped back here.
__attribute__((noinline)) int run_callback(RenderPassDrawFn draw, CPUState *cpu, void *user, uint32_t arg,
                                           int32_t *kept) {
    // Kept in a function of its own and not inlined, so the locals of render_transaction do not
    // live in the frame that calls setjmp and keep their values across the jump. The abort point
    // is armed only after setjmp has filled the buffer.
    if (setjmp(s_abort_jmp) != 0) return 1;
    s_abort_armed = 1;
    s_pass_cpu = cpu;
    const int32_t r = draw(cpu, user, arg);
    // Disarmed before returning, since the jump buffer is invalid once this frame is gone.
    s_abort_armed = 0;
    *kept = r != 0;
    return 0;
}

// Call only while s_abort_armed is set. Disarming first means that an overrun reported during the
// cleanup after the jump returns normally instead of jumping into a frame that has ended.
[[noreturn]] void abort_jump() {
    s_abort_armed = 0;
    std::longjmp(s_abort_jmp, 1);
}

// Called for a transaction that was not kept. It reports one fault at most, with a leak ahead of
// the watchdog and the watchdog ahead of a device read; when none applies the callback simply
// discarded its picture and nothing is counted.
void fault_check(uint64_t leaks) {
    if (leaks)
        note_fault("VRAM write outside the pass rect");
    else if (s_stats.watchdog_flag)
        note_fault("guest-cycle watchdog");
    else if (s_device_read_fault)
        note_fault("read from an uncheckpointed device");
    s_stats.watchdog_flag = 0;
}

// One FNV-1a style step, but over a whole 64-bit word, so the digest is not the standard byte-wise
// FNV value. The multiplication makes the order of the words count.
void hash_word(uint64_t &h, uint64_t v) { h = (h ^ v) * 0x100000001B3ull; }
// Takes eight bytes per step and the rest singly: 20 bytes make two word steps and four byte
// steps. Both digests of a comparison must cut the data in the same way.
void hash_bytes(uint64_t &h, const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        hash_word(h, v);
    }
    for (; i < n; ++i) hash_word(h, p[i]);
}

// One buffer serves all devices, so its content is valid until the next call; each snapshot is
// hashed before the next is written. Null on a failed allocation, and the caller then leaves that
// device out.
uint8_t *hash_buffer(uint32_t n) {
    if (n > s_hash_cap) {
        void *grown = std::realloc(s_hash_buf, n);
        if (!grown) return nullptr;
        s_hash_buf = static_cast<uint8_t *>(grown);
        s_hash_cap = n;
    }
    return s_hash_buf;
}

}  // namespace

// ---- Status -------------------------------------------------------------------

int32_t transaction_status(int32_t kind) {
    // The kinds here are 0 for a pass, 1 for stereo and 2 for a local view. The first reason that
    // applies wins: 3 disabled by faults, 4 netplay or a replay mode, 5 fast forward or shed load,
    // then the renderer's own code, 6 a guest state that cannot be checkpointed now, and 0 when a
    // transaction may start.
    if (s_stats.disabled) return 3;
    const bool local = kind == 2;
    // The netplay rule is reversed for local views: they need an active session, while passes and
    // stereo are refused during one unless a mod has allowed them.
    if (local ? !psx_netplay_active() : (psx_netplay_active() && !s_netplay_allowed)) return 4;
    if (psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || psx_rewind_is_open() || g_ls_mode ||
        g_ls_replay_active)
        return 4;
    if (psx_presentation_fast_forward() || (local && psx_netplay_local_view_shed())) return 5;
    const int32_t gl = kind == 0   ? be().pass_unavailable()
                       : kind == 1 ? be().stereo_unavailable()
                                   : be().local_view_unavailable();
    if (gl) return gl;
    // The checks that depend on the exact moment come last: a transaction already running, frozen
    // time, an exception handler or a GPU list transfer in progress.
    if (s_nesting || g_psx_guest_time_frozen || psx_get_in_exception() || dma_gpu_linked_list_active()) return 6;
    return 0;
}

// ---- Faults --------------------------------------------------------------------

void note_fault(const char *reason) {
    // Counts a transaction that ended in a fault, including one whose callback returned normally
    // but wrote outside its rect.
    ++s_stats.aborted;
    if (s_fault_prints < kLogFirst) {
        ++s_fault_prints;
        const bool detail = s_abort_detail[0] != '\0';
        std::fprintf(stderr, "korvantel: render pass rolled back (%s%s%s)\n", reason,
                     detail ? "; restored skipped exits: " : "", detail ? s_abort_detail : "");
    }
    s_abort_detail[0] = '\0';
    // The three counters are added together, so three watchdog overruns and five device reads
    // reach the limit. Leaks enter with the amount the renderer's counter rose, and a single pass
    // can therefore reach it alone. Resetting the session clears the flag.
    if (s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads >= 8 && !s_stats.disabled) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "korvantel: render passes disabled for this session after %u faults\n", 8u);
    }
}

// Given to the cycle freeze as its overrun handler. Counting and printing come first because the
// jump does not return. When nothing is armed the function returns, and the flag alone makes the
// transaction drop its picture.
void watchdog_overrun() {
    ++s_stats.watchdog;
    s_stats.watchdog_flag = 1;
    if (s_pass_cpu && s_watchdog_prints < kLogFirst) {
        ++s_watchdog_prints;
        std::fprintf(stderr, "korvantel: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    }
    if (s_abort_armed) abort_jump();
}

// Records a read the pass may not make and then abandons the callback. The attempt record is
// completed before the jump, and the fault flag stays set so that the outcome is dropped later.
void render_pass_note_device_read(uint32_t addr, uint32_t width) {
    ++s_stats.device_reads;
    s_stats.last_device_read = addr;
    s_stats.last_device_read_width = width;
    s_device_read_fault = 1;
    if (s_pass_cpu && s_device_read_prints < kLogFirst) {
        ++s_device_read_prints;
        std::fprintf(stderr,
                     "korvantel: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     addr, s_pass_cpu->pc, g_debug_current_func_addr, s_pass_cpu->gpr[31], g_debug_last_store_pc);
    }
    s_attempt.reason = "device_read";
    finish_attempt();
    if (s_abort_armed) abort_jump();
}

// ---- The transaction ------------------------------------------------------------

int32_t render_transaction(CPUState *cpu, const RenderPassRequest *req, RenderPassDrawFn draw, void *user,
                           int32_t kind) {
    const bool pass = kind == RENDER_PASS_KIND_PASS, local = kind == RENDER_PASS_KIND_LOCAL_VIEW;
    const int32_t status_kind = pass ? 0 : local ? 2 : 1;
    // Filled in before the checks so that a refused attempt can be looked up too. The request may
    // still be null here.
    std::memset(&s_attempt, 0, sizeof s_attempt);
    s_attempt.attempt = ++s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_cycle_count;
    if (req) {
        s_attempt.struct_size = req->size;
        s_attempt.alpha_q16 = req->arg;
        s_attempt.rect[0] = req->x, s_attempt.rect[1] = req->y, s_attempt.rect[2] = req->w, s_attempt.rect[3] = req->h;
    }
    // For stereo, kind is the eye number itself, 0 or 1, and it indexes the eye arrays below.
    const bool eye = kind == 0 || kind == 1;
    // Sizes under 16 bytes are refused, as are empty rects. A pass also needs a phase strictly
    // between 0 and 65536, where 32768 is the midpoint; the other kinds do not use the phase.
    if (!req || req->size <= 15 || !cpu || !draw || req->w == 0 || req->h == 0 || (!pass && !local && !eye) ||
        (pass && (req->arg < 1 || req->arg > 65535))) {
        ++s_stats.argument_refused;
        s_attempt.reason = "arguments";
        s_attempt.status = (uint32_t)transaction_status(status_kind);
        finish_attempt();
        return 0;
    }
    if (const int32_t st = transaction_status(status_kind)) {
        ++s_stats.status_refused;
        s_attempt.reason = "status";
        s_attempt.status = (uint32_t)st;
        finish_attempt();
        return 0;
    }
    // Books cycles still held back while time is running. Otherwise psx_cycle_count would be stale
    // in the reuse test below and in the checkpointed state.
    if (g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles();
        s_attempt.guest_cycle = psx_cycle_count;
    }
    if (s_ms_per_tick == 0.0) {
        const uint64_t f = gl_renderer_perf_frequency();
        // Falls back to treating a tick as a nanosecond when the clock reports no frequency, which
        // keeps the division defined.
        s_ms_per_tick = f ? 1000.0 / (double)f : 1e-6;
    }
    const uint64_t t0 = gl_renderer_perf_ticks();

    // 5. Begin on the renderer.
    int32_t begun;
    // The first pass after a plan opens the new generation and does not reuse anything.
    if (pass && s_open_generation) {
        begun = be().pass_begin(req->x, req->y, req->w, req->h, s_open_generation, s_plan_period, 0);
    } else if (local) {
        begun = be().local_view_begin(req->x, req->y, req->w, req->h);
    } else {
        // The renderer may keep its backup when plan, cycle and store count match the last
        // rollback. Of three passes in one plan the first opens the generation, and the second and
        // third reuse it if the guest has not run in between.
        const int32_t reuse = s_restored_valid && s_restored_plan == s_plan_serial &&
                              s_restored_cycle == psx_cycle_count && s_restored_stores == g_guest_store_count;
        begun = pass ? be().pass_begin(req->x, req->y, req->w, req->h, 0, s_plan_period, reuse)
                     : be().stereo_begin(req->x, req->y, req->w, req->h, reuse);
    }
    // Nothing has been checkpointed yet, so a refusal needs neither an end call nor a rollback.
    // The open generation stays set for the next pass.
    if (!begun) {
        be().pass_begin_diag(&s_attempt.gl);
        ++s_stats.begin_refused;
        s_attempt.status = (uint32_t)s_attempt.gl.status;
        s_attempt.reason = s_attempt.gl.reason ? s_attempt.gl.reason : "gl_begin";
        finish_attempt();
        return 0;
    }
    s_open_generation = 0;
    // The renderer's leak counter keeps running across transactions, so only its growth from here
    // on belongs to this one.
    const uint64_t leak_base = be().pass_leaks();
    s_checkpoint_failure = nullptr;

    // 7. Checkpoint.
    if (!checkpoint_take(cpu)) {
        be().pass_begin_diag(&s_attempt.gl);
        ++s_stats.checkpoint_refused;
        // The renderer has already begun, so its part must be closed even though the callback will
        // not run; zero tells it to drop the picture.
        if (pass)
            be().pass_end(0, 0);
        else if (local)
            be().local_view_end(0);
        else
            be().stereo_end(kind, 0);
        s_attempt.status = (uint32_t)transaction_status(status_kind);
        s_attempt.reason = s_checkpoint_failure ? s_checkpoint_failure : "checkpoint";
        finish_attempt();
        return 0;
    }
    const bool verify = verify_on();
    // Must follow checkpoint_take: the first checkpoint allocates the DMA buffer, and state_hash
    // includes the DMA state only once that exists. A hash taken earlier would differ from the
    // later one without any guest change.
    const uint64_t pre_hash = verify ? state_hash(cpu) : 0;

    const uint64_t t1 = gl_renderer_perf_ticks();
    s_nesting = 1;
    s_device_read_fault = 0;
    const uint64_t c0 = psx_cycle_count;
    // Both eyes record their starting cycle and hash, and the pair is published only if they
    // agree.
    if (eye) {
        s_stereo.eye_cycles[kind] = c0;
        s_stereo.eye_hashes[kind] = pre_hash;
    }
    // From here on guest time is frozen, until the rollback ends the freeze. No return may be
    // placed between the two.
    psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), watchdog_overrun);
    if (local) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    // 13/14. The callback, below the abort point.
    int32_t kept = 0;
    if (run_callback(draw, cpu, user, req->arg, &kept) == 0) {
        if (!kept) {
            ++s_stats.discarded;
        } else if (verify) {
            // The rollback would repair an imbalance silently, so it is looked for before that. It
            // costs an eye its picture, while a pass or local view is only counted.
            RenderPassExitState now;
            exit_state_take(&now);
            if (!exit_state_balanced(now, s_ck.exit)) {
                ++s_stats.verify_mismatch;
                std::fprintf(stderr,
                             "korvantel: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
                if (eye) kept = 0;
            }
        }
    } else {
        // Reached by the jump. The abandoned code may still hold cycles back, so they are booked
        // before the nesting words are compared.
        kept = 0;
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        RenderPassExitState now;
        exit_state_take(&now);
        abort_repair_list(now, s_ck.exit);
        // Copied now because note_fault clears the working text after printing it.
        std::memcpy(s_stats.last_abort_detail, s_abort_detail, sizeof s_abort_detail);
        if (s_abort_detail[0]) ++s_stats.nesting_repairs;
    }
    s_abort_armed = 0;

    // 15. Leaks and refused reads turn the outcome into a fault.
    s_stats.guest_cycles_last = psx_cycle_count - c0;
    // Has to be read before the rollback puts the old pose back; the two views are handed over
    // when the pair is published.
    if (eye) gte_render_view_get(s_stereo.eye_view[kind]);
    const uint64_t t2 = gl_renderer_perf_ticks();
    s_pass_cpu = nullptr;
    const uint64_t leaks = be().pass_leaks() - leak_base;
    // A fault overrides the callback's own answer, so a picture it wanted to keep is dropped as
    // well.
    if (s_device_read_fault || leaks) {
        s_stats.vram_leaks += leaks;
        kept = 0;
    }
    if (s_stats.watchdog_flag) kept = 0;

    // 16. End on the renderer.
    if (pass) {
        be().pass_end(kept ? req->arg : 0, kept);
    } else if (local) {
        // The end call stands left of the && so that it also runs for a discarded view.
        kept = be().local_view_end(kept) && kept;
    } else if (!be().stereo_end(kind, kept) && kept) {
        s_stereo.last_failure = "eye_capture";
        kept = 0;
    }
    const uint64_t t3 = gl_renderer_perf_ticks();

    // 17/18. Roll back and mark the restored state.
    rollback(cpu);
    s_nesting = 0;
    // The renderer's backup can serve the next transaction unless this was a kept local view.
    s_restored_valid = !(local && kept);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_cycle_count;
    s_restored_stores = g_guest_store_count;

    const uint64_t t4 = gl_renderer_perf_ticks();
    s_stats.avg_begin_ms = ema(s_stats.avg_begin_ms, (double)(t1 - t0) * s_ms_per_tick);
    s_stats.avg_guest_ms = ema(s_stats.avg_guest_ms, (double)(t2 - t1) * s_ms_per_tick);
    s_stats.avg_end_ms = ema(s_stats.avg_end_ms, (double)(t3 - t2) * s_ms_per_tick);
    s_stats.avg_restore_ms = ema(s_stats.avg_restore_ms, (double)(t4 - t3) * s_ms_per_tick);

    if (verify) {
        const uint64_t post_hash = state_hash(cpu);
        ++s_stats.verify_checks;
        // Compares the guest and the renderer's VRAM with the state before the callback. A
        // mismatch fails an eye, while a pass or local view keeps its result and is only counted.
        if (post_hash != pre_hash || !be().pass_verify_vram()) {
            ++s_stats.verify_mismatch;
            if (eye) {
                s_stereo.last_failure = "restore_verify";
                kept = 0;
            }
            if (s_verify_prints < 8) {
                ++s_verify_prints;
                std::fprintf(stderr, "korvantel: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)pre_hash, (unsigned long long)post_hash);
            }
        }
    }
    const uint64_t t5 = gl_renderer_perf_ticks();
    s_stats.last_pass_ms = (double)(t5 - t0) * s_ms_per_tick;
    s_stats.avg_pass_ms = ema(s_stats.avg_pass_ms, s_stats.last_pass_ms);

    if (pass) {
        be().pass_note_cost(t5 - t0);
        if (kept) {
            ++s_stats.passes;
            s_stats.watchdog_flag = 0;
        } else {
            // A callback that merely answered 0 passes through here without counting as a fault.
            fault_check(leaks);
        }
        be().pass_service_presents();
    } else if (kept) {
        if (local) {
            ++s_stats.local_views;
            psx_netplay_local_view_clear();
        } else {
            ++s_stats.passes;
        }
        s_stats.watchdog_flag = 0;
    } else {
        fault_check(leaks);
    }
    finish_attempt();
    return kept ? 1 : 0;
}

// ---- Digest ----------------------------------------------------------------------

uint64_t state_hash(const CPUState *cpu) {
    // Digest of the guest for comparing two moments of the same run. Fields are added in a fixed
    // order, and new ones must be values that a rollback is expected to leave unchanged.
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t r : cpu->gpr) hash_word(h, r);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(&cpu->hi), 4);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(&cpu->lo), 4);
    for (uint32_t r : cpu->cop0) hash_word(h, r);
    for (uint32_t r : cpu->gte_data) hash_word(h, r);
    for (uint32_t r : cpu->gte_ctrl) hash_word(h, r);
    const uint32_t ram_bytes = memory_get_ram_bytes();
    const uint8_t *ram = memory_get_ram_ptr();
    size_t i = 0;
    for (; i + 4 <= ram_bytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, ram + i, 4);
        hash_word(h, w);
    }
    for (; i < ram_bytes; ++i) hash_word(h, ram[i]);
    hash_bytes(h, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES);
    hash_word(h, render_pass_mod_arenas_hash());
    for (uint32_t t : g_psx_icache_tv) hash_word(h, t);
    const uint32_t irq[3] = {i_stat, i_mask, interrupts_get_cycles_since_vblank()};
    hash_bytes(h, reinterpret_cast<const uint8_t *>(irq), sizeof irq);
    // Includes guest time, so a rollback that failed to return psx_cycle_count to its start shows
    // up as a mismatch.
    hash_word(h, psx_cycle_count);
    PsxCycleScaleSnapshot gcs{};
    psx_guest_cycle_scale_snapshot(&gcs);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(&gcs), sizeof gcs);
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(counts), sizeof counts);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(modes), sizeof modes);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(targets), sizeof targets);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(toggles), sizeof toggles);
    hash_bytes(h, reinterpret_cast<const uint8_t *>(fracs), sizeof fracs);
    // Present only after a first checkpoint, which is why hashes to be compared are both taken
    // after it.
    if (s_dma_copy) {
        if (uint8_t *b = hash_buffer(s_dma_copy_bytes)) {
            dma_snapshot_write(b);
            hash_bytes(h, b, s_dma_copy_bytes);
        }
    }
    hash_word(h, gpu_pass_state_hash());
    // The disc, sound, serial and video decoder states are not in the checkpoint. Hashing them
    // reveals a pass that changed a device the rollback does not put back.
    if (uint32_t n = cdrom_snapshot_bytes())
        if (uint8_t *b = hash_buffer(n)) cdrom_snapshot_write(b), hash_bytes(h, b, n);
    if (uint32_t n = spu_snapshot_bytes())
        if (uint8_t *b = hash_buffer(n)) spu_snapshot_write(b), hash_bytes(h, b, n);
    if (uint32_t n = sio_snapshot_bytes())
        if (uint8_t *b = hash_buffer(n)) sio_snapshot_write(b), hash_bytes(h, b, n);
    if (uint32_t n = mdec_snapshot_bytes())
        if (uint8_t *b = hash_buffer(n)) mdec_snapshot_write(b), hash_bytes(h, b, n);
    return h;
}

// ---- Session ----------------------------------------------------------------------

void render_pass_get_stats(RenderPassStats *out) {
    if (!out) return;
    *out = s_stats;
    // The dropped-write counters are kept outside s_stats, so they are copied in after the struct.
    for (int k = 0; k < 6; ++k) out->dropped[k] = g_render_pass_dropped_writes[k];
}

void render_stereo_get_stats(RenderStereoStats *out) {
    if (out) *out = s_stereo;
}

void render_pass_reset_session() {
    // Also clears the disabled flag, so passes are allowed again in the new session. The plan
    // serial runs on, and the cached environment values stay.
    std::memset(&s_stats, 0, sizeof s_stats);
    s_netplay_allowed = 0;
    s_open_generation = 0;
    s_device_read_fault = 0;
    s_restored_valid = 0;
    for (auto &c : g_render_pass_dropped_writes) c = 0;
    std::memset(&s_attempt, 0, sizeof s_attempt);
    std::memset(&s_stereo, 0, sizeof s_stereo);
    s_stereo.last_eye = -1;
    s_pair_busy = 0;
    s_pair_retry = 0;
    s_verify_prints = s_device_read_prints = s_watchdog_prints = s_fault_prints = 0;
    be().stereo_reset();
    be().pass_set_flip_shown(0);
}

int32_t psx_mod_set_render_pass_netplay(int32_t allow) {
    // A consent for the current session; render_pass_reset_session withdraws it.
    s_netplay_allowed = allow != 0;
    return 1;
}

int32_t render_pass_netplay_enabled() { return s_netplay_allowed; }

void render_pass_set_backend(const RenderPassBackend *backend) { s_backend = backend ? backend : &kGlBackend; }

void render_pass_reset_env_cache() {
    // Both variables are read again at their next use.
    s_verify = -1;
    s_watchdog_limit = -1;
}

// ---- Mod interface ------------------------------------------------------------------

int32_t psx_mod_render_pass(CPUState *cpu, const RenderPassRequest *req, RenderPassDrawFn draw, void *user) {
    return render_transaction(cpu, req, draw, user, RENDER_PASS_KIND_PASS);
}

int32_t psx_mod_render_pass_status() { return transaction_status(0); }
int32_t psx_mod_render_local_view_status() { return transaction_status(2); }
// Between the two eyes no transaction is open, so the pair flag has to answer busy here.
int32_t psx_mod_render_stereo_status() { return s_pair_busy ? 6 : transaction_status(1); }
int32_t psx_mod_local_view_scope() { return s_local_scope; }

int32_t psx_mod_render_local_view(CPUState *cpu, const RenderPassRequest *req, RenderPassDrawFn draw, void *user) {
    ++s_stats.local_attempts;
    // The rect must lie inside the 1024 by 512 VRAM: x 900 with w 200 ends at 1100 and is refused.
    // A request of the wrong size is turned away before its rect is read.
    if (req && req->size > 15 && (uint32_t)req->x + req->w <= 1024 && (uint32_t)req->y + req->h <= 512) {
        // Works on a copy so that the phase can be cleared without changing the caller's request.
        RenderPassRequest r = *req;
        r.arg = 0;
        return render_transaction(cpu, &r, draw, user, RENDER_PASS_KIND_LOCAL_VIEW);
    }
    ++s_stats.argument_refused;
    std::memset(&s_attempt, 0, sizeof s_attempt);
    s_attempt.status = (uint32_t)transaction_status(2);
    s_attempt.reason = "arguments";
    finish_attempt();
    return 0;
}

int32_t psx_mod_set_render_pass_flip(uint32_t flip) {
    if (flip > 1) return 0;
    be().pass_set_flip_shown((int32_t)flip);
    return 1;
}

// Switches the presenter to pass-rendered frames at the rate a mod option
// names: a plain decimal count of presents per second, or the display
// refresh for "display", an absent option or anything else.
int32_t psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option,
                                          uint32_t flip) {
    // 0 stands for the display refresh. "60" gives 60, while "59.94" stops at the point and stays
    // 0.
    uint32_t rate = 0;
    char value[16];
    if (package && feature && option && psx_mod_option_value(package, feature, option, value, sizeof value) &&
        std::strcmp(value, "display") != 0 && value[0] >= '0' && value[0] <= '9') {
        char *end = nullptr;
        const unsigned long n = std::strtoul(value, &end, 10);
        // The range test matters where unsigned long has 64 bits: 4294967296 would otherwise be
        // cut to 0 by the cast.
        if (end && *end == '\0' && n <= 0xFFFFFFFFul) rate = (uint32_t)n;
    }
    // Agrees with the blend mode 2 set below, so psx_mod_render_pass_frame sends nothing until the
    // status changes. When one of the steps fails, the earlier ones stay in effect.
    s_crossfade = 0;
    if (!psx_mod_set_frame_interpolation_source(1)) return 0;
    if (!psx_mod_set_render_pass_flip(flip)) return 0;
    if (!psx_mod_set_frame_interpolation_blend(2)) return 0;
    return psx_mod_set_frame_interpolation(rate);
}

int32_t psx_mod_render_view(const GteRenderPose *pose) {
    // Accepted only during a pass, because the rollback is what removes the pose again. In a mod's
    // request size_or_enabled carries the struct size.
    if (!g_psx_render_pass_active || !pose || pose->size_or_enabled < 76) return 0;
    // Rotation entries are fixed point with 4096 as 1.0, so values beyond plus or minus 1.0 are
    // refused.
    for (int32_t r : pose->rotation)
        if (r < -4096 || r > 4096) return 0;
    for (int32_t v : pose->view)
        if (v < -0x10000 || v > 0x10000) return 0;
    if (pose->alternate != 0 && pose->alternate != 1) return 0;
    if (pose->alternate_h < 0 || pose->alternate_h > 0xFFFF) return 0;
    // The scales are checked only when the alternate projection is on; otherwise they may hold
    // anything.
    if (pose->alternate && (pose->scale_x <= 0 || pose->scale_y <= 0)) return 0;
    gte_render_pose_set(pose);
    return 1;
}

int32_t psx_mod_render_view_offset(int32_t x, int32_t y, int32_t z) {
    if (!g_psx_render_pass_active) return 0;
    const int32_t v[3] = {x, y, z};
    gte_render_view_set(v);
    return 1;
}

int32_t psx_mod_run_guest_span(CPUState *cpu, uint32_t start, uint32_t stop) {
    // The guest code run here changes RAM and registers for real, and only the rollback of the
    // surrounding pass undoes that.
    if (!g_psx_render_pass_active || !cpu) return 0;
    if (dirty_ram_run_span(cpu, start, stop, 1000000u)) {
        ++s_stats.spans;
        return 1;
    }
    ++s_stats.span_failures;
    return 0;
}

// ---- Planned frames -------------------------------------------------------------------

int32_t psx_mod_render_pass_plan(uint32_t period, uint32_t lead, int32_t *phases, uint32_t max) {
    // Cleared before the checks, so a refused or empty plan does not leave the previous generation
    // to be opened.
    s_open_generation = 0;
    if (!phases || max == 0 || period < 1 || period > 8 || lead > 8 || transaction_status(0) != 0) return 0;
    uint32_t wanted = 0;
    const uint32_t n = be().pass_plan(period, lead, phases, max, &wanted);
    s_stats.wanted += wanted;
    if (n > 0) {
        // The new serial ends the reuse of backups made under the previous plan.
        ++s_plan_serial;
        s_plan_period = (int32_t)period;
        s_open_generation = 1;
        ++s_stats.plans;
        s_stats.planned += n;
    } else if (wanted > 0) {
        // Frames were due but none was granted. If none was wanted either, nothing is counted.
        ++s_stats.refused;
    }
    return (int32_t)n;
}

int32_t psx_mod_render_pass_frame(CPUState *cpu, const RenderPassFrameRequest *req, RenderPassDrawFn draw,
                                  void *user) {
    // The presenter blends by motion while passes cannot supply frames, and
    // holds (the passes supply the in-between frames) otherwise.
    const int32_t st = transaction_status(0);
    // Only status 2 from the renderer and 3 for disabled passes change the presenter. Passing
    // conditions such as fast forward or a busy guest leave the blend mode as it is.
    const int32_t unavailable = st == 2 || st == 3;
    if (unavailable != s_crossfade) {
        s_crossfade = unavailable;
        psx_mod_set_frame_interpolation_blend(unavailable ? 1u : 2u);
    }
    if (!req || !draw || !cpu || req->size < 20 || req->period == 0 || req->w == 0 || req->h == 0) return 0;
    int32_t phases[16];
    const int32_t n = psx_mod_render_pass_plan(req->period, req->lead, phases, 16);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Describes a request of 16 bytes, the smallest size render_transaction accepts, with the
        // planned phase as its argument.
        const RenderPassRequest r{16, (uint32_t)phases[i], req->x, req->y, req->w, req->h};
        // Each pass starts from the same guest state because the one before was rolled back. One
        // that is refused or discarded does not stop the rest: two kept out of three return 2.
        kept += psx_mod_render_pass(cpu, &r, draw, user);
    }
    return kept;
}

// ---- Stereo pairs ------------------------------------------------------------------------

namespace {
// Carries the eye number and the mod's own pointer through the single user argument of a pass
// callback. It lives on the stack of psx_mod_render_stereo, which outlasts both calls.
struct EyeContext {
    RenderStereoEyeFn draw_eye;
    void *user;
    int32_t eye;
};

int32_t stereo_eye_draw(CPUState *cpu, void *user, uint32_t) {
    const EyeContext *c = static_cast<const EyeContext *>(user);
    return c->draw_eye(cpu, c->user, c->eye);
}
}  // namespace

int32_t psx_mod_set_stereo_presentation(uint32_t mode) {
    return mode <= 1 ? be().stereo_set_presentation(mode) : 0;
}

int32_t psx_mod_render_stereo(CPUState *cpu, const RenderPassRequest *req, RenderStereoEyeFn draw_eye, void *user) {
    // A call from inside an eye callback ends here, before it can alter the counters of the
    // running pair.
    if (s_pair_busy) return 0;
    ++s_stereo.attempts;
    s_stereo.last_eye = -1;
    // The argument means something else than in a pass: the number of vblanks, 1 to 8, that the
    // pair may take.
    if (!req || !draw_eye || !cpu || req->size <= 15 || req->w == 0 || req->h == 0 || req->arg < 1 || req->arg > 8 ||
        (uint32_t)req->x + req->w > 1024 || (uint32_t)req->y + req->h > 512) {
        ++s_stereo.refused;
        s_stereo.last_failure = "arguments";
        return 0;
    }
    if (transaction_status(1) != 0) {
        ++s_stereo.refused;
        s_stereo.last_failure = "status";
        return 0;
    }
    // Converts guest cycles to milliseconds. With 564480 cycles per vblank, an argument of 2
    // allows 33.3 ms.
    const double allowance_ms = (double)req->arg * (double)g_psx_vblank_cycles / 33868.8;
    // Sheds pairs whose average cost exceeds 80 percent of the allowance, 26.7 ms in that example.
    // The average changes only when a pair runs, so after 29 skipped attempts the 30th is let
    // through to measure again.
    if (s_stereo.avg_pair_ms > 0.8 * allowance_ms) {
        ++s_pair_retry;
        if (s_pair_retry <= 29) {
            ++s_stereo.shed;
            return 0;
        }
    }
    s_pair_retry = 0;
    // Must come before cycle0 is read. If the first eye's transaction booked these cycles instead,
    // the second eye would find the clock moved and the pair would fail.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    const uint64_t cycle0 = psx_cycle_count, stores0 = g_guest_store_count;
    const uint64_t faults0 = s_stats.aborted, mismatch0 = s_stats.verify_mismatch;
    for (int k = 0; k < 2; ++k) s_stereo.eye_cycles[k] = s_stereo.eye_hashes[k] = 0;
    s_stereo.last_failure = nullptr;
    be().stereo_stage_reset();
    // The first eye cannot reuse a backup from an earlier pair, while the second can reuse the one
    // made for the first.
    ++s_plan_serial;
    const RenderPassRequest eye_req{16, 0, req->x, req->y, req->w, req->h};
    EyeContext ctx{draw_eye, user, 0};
    s_pair_busy = 1;
    if (s_ms_per_tick == 0.0) {
        const uint64_t f = gl_renderer_perf_frequency();
        s_ms_per_tick = f ? 1000.0 / (double)f : 1e-6;
    }
    const uint64_t t0 = gl_renderer_perf_ticks();
    const char *failure = nullptr;
    int32_t failed_eye = -1;
    for (int32_t eye = 0; eye < 2 && !failure; ++eye) {
        s_stereo.last_eye = eye;
        ctx.eye = eye;
        // Both eyes must show the same instant, so the guest has to stand exactly where the pair
        // began.
        if (psx_cycle_count != cycle0 || g_guest_store_count != stores0) {
            failure = "checkpoint_changed";
        } else if (!render_transaction(cpu, &eye_req, stereo_eye_draw, &ctx, eye)) {
            // A reason recorded by the transaction is the most precise. It belongs to this pair,
            // since last_failure was cleared above; otherwise a risen fault count tells an abort
            // from a refusal or a discarded picture.
            failure = s_stereo.last_failure             ? s_stereo.last_failure
                      : s_stats.aborted != faults0 ? "eye_abort"
                                                   : "eye_refused_or_discarded";
        }
        if (failure) failed_eye = eye;
    }
    // Each eye may have succeeded and the pair still be unusable. The hashes are compared only
    // with verification on, as both are 0 otherwise.
    if (!failure && (s_stats.verify_mismatch != mismatch0 || s_stereo.eye_cycles[0] != s_stereo.eye_cycles[1] ||
                     (verify_on() && s_stereo.eye_hashes[0] != s_stereo.eye_hashes[1]))) {
        failure = "eye_checkpoint_mismatch";
        failed_eye = 1;
    }
    s_stereo.last_pair_ms = (double)(gl_renderer_perf_ticks() - t0) * s_ms_per_tick;
    // Failed pairs count too, since their time was spent all the same.
    s_stereo.avg_pair_ms = ema(s_stereo.avg_pair_ms, s_stereo.last_pair_ms);
    // The attempt number serves as the pair's identity, so the numbers of published pairs can have
    // gaps.
    if (!failure && !be().stereo_publish(s_stereo.attempts, cycle0, s_stereo.eye_view)) {
        failure = "pair_publish";
        failed_eye = 1;
    }
    if (failure) {
        ++s_stereo.failed;
        s_stereo.last_failure = failure;
        s_stereo.last_failed_eye = failed_eye;
        s_stereo.last_failed_reason = failure;
        s_stereo.last_failed_attempt = s_stereo.attempts;
        // The last published pair remains the current one; only the staged eyes of this attempt
        // are thrown away.
        s_stereo.retained_pair_id = s_stereo.last_pair_id;
        be().stereo_stage_reset();
        s_pair_busy = 0;
        return 0;
    }
    ++s_stereo.pairs;
    s_stereo.last_pair_id = s_stereo.attempts;
    s_stereo.last_guest_cycle = cycle0;
    s_pair_busy = 0;
    return 1;
}
