// The shard callback table and the services the loader itself puts in it:
// nested guest calls, the two interrupt-check points with their gates, the
// cycle charge and the bad-entry report.
#include <cstdlib>
#include <cstring>

#include "machine/gte.h"
#include "machine/gte_precision.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/pgxp.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_cache_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/dynlib.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interp_probes.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/traps.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"

// Builds the pointer table through which shard code reaches the runtime, and implements the
// entries that need loader state. Both interrupt-check entries go through ci_gates_pass, which
// counts each skip under its cause in g_ovl, before they reach the machine's interrupt code.
// overlay_post_dispatch_pump is a separate path that shares only the shadow test and the cycle
// budget with those gates. The gates take their settings from the environment through
// overlay_ci_read_env or from overlay_loader_set_irq_suppress. The table must be filled before
// use: overlay_loader_callbacks does so on each call, overlay_callbacks_table does not.
int g_call_unit_depth = 0;
void (*g_overlay_flush_pending_cycles)() = nullptr;

namespace {

// Static storage keeps the address fixed, so a pointer handed out earlier sees the entries written
// by a later fill.
OverlayShardCallbacks s_callbacks;
// Second-level table reached through OVERLAY_SLOT_PGXP_HOOKS. The order load, store, alu, muldiv,
// cop2 is part of the contract with its readers.
const void *s_pgxp_hooks[5];
// The count accumulates until overlay_callbacks_reset, while owner and pc describe only the latest
// report.
uint64_t s_bad_entry_count = 0;
uint32_t s_bad_entry_owner = 0;
uint32_t s_bad_entry_pc = 0;

// Gives functions the same pointer type as the data slots. The cast relies on a platform where
// code and data pointers have the same size, as POSIX systems do.
template <typename F>
const void *fn_addr(F *f)
{
    return reinterpret_cast<const void *>(f);
}

// 1 when resume_pc lies in a range of the shard function on top of the
// native active stack, same segment bits.
bool in_running_shard(uint32_t resume_pc)
{
    // The top entry is read at active_depth - 1, so a depth of zero has no entry and a depth above
    // the cap would index past it.
    if (g_ovl.active_depth <= 0 || g_ovl.active_depth > k_ovl_active_cap)
        return false;
    const OverlayCandidate &c = g_ovl.cand[g_ovl.active_stack[g_ovl.active_depth - 1]];
    // The top three address bits must match too: 0xA0012340 is not inside a shard whose seg is
    // 0x80000000, although both name the same physical word.
    if ((resume_pc & 0xE0000000u) != c.seg)
        return false;
    const uint32_t phys = resume_pc & k_ovl_phys;
    for (int r = 0; r < c.nranges; ++r) {
        const uint32_t ps = c.range_start[r] & k_ovl_phys;
        // Testing phys >= ps first keeps the unsigned subtraction from wrapping. The range is half
        // open: start 0x10000 with length 0x100 holds 0x100FF but not 0x10100.
        if (phys >= ps && phys - ps < c.range_len[r])
            return true;
    }
    return false;
}

// The gates of the interrupt checks: true when the check goes on.
bool ci_gates_pass(CPUState *cpu)
{
    // The first gate that fails ends the test, so each call raises exactly one ci_* counter.
    // Reordering the gates would change what the diagnostics report.
    if (g_call_unit_depth > 0) {
        ++g_ovl.ci_skip_unit;
        return false;
    }
    // Counted twice on purpose of two readers: overlay_loader_set_irq_suppress zeroes
    // irq_suppressed but leaves ci_skip_supp running.
    if (g_ovl.in_shadow) {
        ++g_ovl.ci_skip_supp;
        ++g_ovl.irq_suppressed;
        return false;
    }
    if (g_ovl.irq_suppress) {
        // A rate limit of 0 blocks every check and leaves irq_calls alone. Otherwise each nth call
        // goes on: with 4, calls 1 to 3 are skipped and call 4 passes.
        if (g_ovl.irq_ratelimit == 0 || (++g_ovl.irq_calls % g_ovl.irq_ratelimit) != 0) {
            ++g_ovl.ci_skip_supp;
            ++g_ovl.irq_suppressed;
            return false;
        }
    }
    // Holds only when bit 2 is the sole interrupt both pending and enabled. With a masked value of
    // 5 another source is waiting as well, so the check goes on.
    if (g_ovl.irq_no_cdrom && (i_stat & i_mask) == 4u) {
        ++g_ovl.ci_skip_supp;
        ++g_ovl.irq_suppressed;
        return false;
    }
    if (g_ovl.irq_budget) {
        const uint64_t now = psx_get_cycle_count();
        // With a budget of 1000 and the last check at 5000, a call at 5999 is skipped and one at
        // 6000 goes on. Without irq_last_valid the first call would be measured against a
        // meaningless time.
        if (g_ovl.irq_last_valid && now - g_ovl.irq_last_check < g_ovl.irq_budget) {
            ++g_ovl.ci_skip_supp;
            ++g_ovl.irq_suppressed;
            return false;
        }
        // Stamped before the remaining gates, so a call that then finds nothing pending still
        // opens a new budget interval.
        g_ovl.irq_last_check = now;
        g_ovl.irq_last_valid = 1;
    }
    if ((i_stat & i_mask) == 0) {
        ++g_ovl.ci_skip_none;
        return false;
    }
    // Bit 0 of the status register is the global interrupt enable and bit 10 the mask bit of the
    // hardware interrupt line. Delivery needs both.
    if ((cpu->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
        ++g_ovl.ci_skip_sr;
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        ++g_ovl.ci_skip_deliv;
        return false;
    }
    ++g_ovl.ci_enter;
    return true;
}

// Only the first character decides: unset, empty and anything starting with '0' are off, so "01"
// is off while "no" is on.
bool env_on(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

}  // namespace

void overlay_dispatch_call_probed(CPUState *cpu, uint32_t target, uint32_t return_pc)
{
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 0);
    // The old phase is kept in a local, so nested guest calls each put back their caller's value
    // as they unwind.
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_pc);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 1);
}

void overlay_ci_wrapper(CPUState *cpu)
{
    if (!ci_gates_pass(cpu))
        return;
    // The gates have already seen the real i_stat, so a pending CDROM interrupt alone can still
    // count as an entered check. It is hidden only from the check itself and comes back
    // afterwards, and only if it was set before.
    const bool hide = g_ovl.irq_defer_cdrom && (i_stat & 4u);
    if (hide)
        i_stat &= ~4u;
    psx_check_interrupts(cpu);
    if (hide)
        i_stat |= 4u;
}

void overlay_ci_at_wrapper(CPUState *cpu, uint32_t resume_pc)
{
    if (!ci_gates_pass(cpu))
        return;
    const bool hide = g_ovl.irq_defer_cdrom && (i_stat & 4u);
    // Worked out before the check and kept constant, so the raise and the drop of
    // g_idle_note_suppress stay paired even if the check changes gpr[31] or the active stack.
    const bool quiet = resume_pc == cpu->gpr[31] || in_running_shard(resume_pc);
    if (hide)
        i_stat &= ~4u;
    if (quiet)
        ++g_idle_note_suppress;
    psx_check_interrupts_at(cpu, resume_pc);
    if (quiet)
        --g_idle_note_suppress;
    if (hide)
        i_stat |= 4u;
}

void overlay_cpu_charge(uint32_t cycles)
{
    uint32_t charge = cycles;
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        // The factor is 16.16 fixed point, 0x10000 being one. The remainder carries over: at
        // 0x8000 a first charge of 1 yields 0 and leaves 0x8000, and a second yields 1 and leaves
        // 0.
        const uint64_t scaled = uint64_t(cycles) * g_psx_gcs_recip_q16 + g_psx_gcs_frac;
        g_psx_gcs_frac = uint32_t(scaled & 0xFFFFu);
        charge = uint32_t(scaled >> 16);
        // Nothing whole has accrued yet, so any batched cycles also stay pending until a later
        // charge.
        if (charge == 0)
            return;
    }
    if (g_psx_cyc_batch) {
        const uint32_t batch = g_psx_cyc_batch;
        // Taken and zeroed before device service can run, so the batch cannot be added twice if
        // that service charges cycles itself.
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        // The sum is formed in 64 bits. If it does not fit the 32-bit charge, the batch goes onto
        // the clock first, with its own service test, and the new charge follows separately.
        if (uint64_t(charge) + batch > 0xFFFFFFFFu) {
            psx_cycle_count += batch;
            if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
                psx_devices_service_to_now();
        } else {
            charge += batch;
        }
    }
    // In these modes the slow path takes the whole charge, batch included, in place of the direct
    // clock update below.
    if (g_ls_replay_active || g_event_step_conservative) {
        psx_advance_cycles_slow(charge);
        return;
    }
    psx_cycle_count += charge;
    // The psx_in_device_service test stops a charge made during device service from entering the
    // service again.
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
        psx_devices_service_to_now();
}

// Records the report and raises g_native_bad_entry, then returns normally; reacting to the flag is
// left to its readers.
void psx_native_bad_entry(CPUState *, uint32_t owner, uint32_t pc)
{
    ++s_bad_entry_count;
    g_native_bad_entry = 1;
    s_bad_entry_owner = owner;
    s_bad_entry_pc = pc;
}

void overlay_callbacks_reset()
{
    // Only the statistics are cleared; g_native_bad_entry and the callback table keep their
    // values.
    s_bad_entry_count = 0;
    s_bad_entry_owner = 0;
    s_bad_entry_pc = 0;
}

// Each output pointer may be null. Owner and pc mean something only when the count is not zero.
void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count)
{
    if (owner)
        *owner = s_bad_entry_owner;
    if (pc)
        *pc = s_bad_entry_pc;
    if (count)
        *count = s_bad_entry_count;
}

// May be repeated, since each run writes the same addresses to the same slots. The slot constants
// are the contract with the shards, so an entry must keep the signature its callers expect.
void overlay_callbacks_fill()
{
    s_pgxp_hooks[0] = fn_addr(psx_pgxp_load);
    s_pgxp_hooks[1] = fn_addr(psx_pgxp_store);
    s_pgxp_hooks[2] = fn_addr(psx_pgxp_alu);
    s_pgxp_hooks[3] = fn_addr(psx_pgxp_muldiv);
    s_pgxp_hooks[4] = fn_addr(psx_pgxp_cop2);
    const void **s = s_callbacks.slot;
    s[OVERLAY_SLOT_DISPATCH_CALL_PROBED] = fn_addr(overlay_dispatch_call_probed);
    s[OVERLAY_SLOT_CI] = fn_addr(overlay_ci_wrapper);
    s[OVERLAY_SLOT_CI_AT] = fn_addr(overlay_ci_at_wrapper);
    s[OVERLAY_SLOT_CPU_CHARGE] = fn_addr(overlay_cpu_charge);
    s[OVERLAY_SLOT_GTE_EXECUTE] = fn_addr(gte_execute);
    s[OVERLAY_SLOT_SYSCALL] = fn_addr(psx_syscall);
    s[OVERLAY_SLOT_UNKNOWN_DISPATCH] = fn_addr(psx_unknown_dispatch);
    // Explicitly null, so nothing may be called through this slot.
    s[OVERLAY_SLOT_RESERVED] = nullptr;
    s[OVERLAY_SLOT_RESTORE_STATE_ESCAPE] = fn_addr(psx_restore_state_escape);
    // These three slots hold addresses of variables, not functions. A shard reads through the
    // pointer and so sees the current value.
    s[OVERLAY_SLOT_CALL_BAIL] = &g_psx_call_bail;
    s[OVERLAY_SLOT_BAIL_FIRST] = &g_psx_bail_first;
    s[OVERLAY_SLOT_BAIL_RESOLVED] = &g_psx_bail_resolved;
    s[OVERLAY_SLOT_WS_BACKDROP_X] = fn_addr(psx_ws_backdrop_x);
    s[OVERLAY_SLOT_WS_X_MARGIN] = fn_addr(psx_ws_x_margin);
    s[OVERLAY_SLOT_WS_SPRITE_TAG] = fn_addr(psx_ws_sprite_tag);
    s[OVERLAY_SLOT_WS_BACKDROP_VALUE] = fn_addr(psx_ws_backdrop_value);
    s[OVERLAY_SLOT_BAD_ENTRY] = fn_addr(psx_native_bad_entry);
    s[OVERLAY_SLOT_LOAD_WORD_SLOW] = fn_addr(psx_cyc_load_word_slow);
    s[OVERLAY_SLOT_LOAD_HALF_SLOW] = fn_addr(psx_cyc_load_half_slow);
    s[OVERLAY_SLOT_LOAD_BYTE] = fn_addr(psx_cyc_load_byte);
    s[OVERLAY_SLOT_LWC2_READ] = fn_addr(psx_cyc_lwc2_read);
    s[OVERLAY_SLOT_ICACHE_FETCH] = fn_addr(psx_icache_fetch_fn);
    s[OVERLAY_SLOT_MULDIV_SET] = fn_addr(psx_muldiv_set);
    s[OVERLAY_SLOT_MULDIV_STALL] = fn_addr(psx_muldiv_stall);
    s[OVERLAY_SLOT_MULT_LATENCY_S] = fn_addr(psx_mult_latency_s);
    s[OVERLAY_SLOT_MULT_LATENCY_U] = fn_addr(psx_mult_latency_u);
    s[OVERLAY_SLOT_GTE_STALL] = fn_addr(psx_gte_stall);
    s[OVERLAY_SLOT_GTE_READ] = fn_addr(psx_gte_read);
    s[OVERLAY_SLOT_SLICE_BLOCK] = fn_addr(psx_slice_block_impl);
    s[OVERLAY_SLOT_GTE_READ_DATA] = fn_addr(gte_read_data);
    s[OVERLAY_SLOT_GTE_READ_CTRL] = fn_addr(gte_read_ctrl);
    s[OVERLAY_SLOT_GTE_WRITE_DATA] = fn_addr(gte_write_data);
    s[OVERLAY_SLOT_GTE_WRITE_CTRL] = fn_addr(gte_write_ctrl);
    s[OVERLAY_SLOT_RFE_MARK_ESCAPE] = fn_addr(psx_rfe_mark_escape);
    s[OVERLAY_SLOT_WS_PLAYER_X_BOUND] = fn_addr(psx_ws_player_x_bound);
    s[OVERLAY_SLOT_GTE_PRECISION_STORE_WORD] = fn_addr(gte_precision_store_word);
    s[OVERLAY_SLOT_WS_DEPTH_BOUND] = fn_addr(psx_ws_depth_bound);
    s[OVERLAY_SLOT_WS_PLANE_NX] = fn_addr(psx_ws_plane_nx);
    s[OVERLAY_SLOT_WS_XCLIP_BOUND] = fn_addr(psx_ws_xclip_bound);
    s[OVERLAY_SLOT_WS_CULL_KEEP_RESULT] = fn_addr(psx_ws_cull_keep_result);
    s[OVERLAY_SLOT_WS_ASPECT_CONE_RESULT] = fn_addr(psx_ws_aspect_cone_result);
    s[OVERLAY_SLOT_WS_ANGLE_WIDEN] = fn_addr(psx_ws_angle_widen);
    s[OVERLAY_SLOT_GAME_TEXT_NATIVE_OK] = fn_addr(psx_game_text_native_ok);
    // A pointer to an array of pointers, so a caller goes through two levels to reach a hook. The
    // slot for the last store pc is again a plain variable address.
    s[OVERLAY_SLOT_PGXP_HOOKS] = s_pgxp_hooks;
    s[OVERLAY_SLOT_WS_SCREEN_X_BOUND] = fn_addr(psx_ws_screen_x_bound);
    s[OVERLAY_SLOT_MOD_FUNCTION_ENTRY] = fn_addr(psx_mod_function_entry);
    s[OVERLAY_SLOT_LAST_STORE_PC] = &g_debug_last_store_pc;
    s[OVERLAY_SLOT_WS_MASKED_REJECT] = fn_addr(psx_ws_masked_reject);
    s[OVERLAY_SLOT_WS_NCLIP_BRANCH] = fn_addr(psx_ws_nclip_branch);
    s[OVERLAY_SLOT_WS_CULL_SCALE] = fn_addr(psx_ws_cull_scale);
    s[OVERLAY_SLOT_GTE_NCLIP_EXACT_SIGN] = fn_addr(gte_nclip_exact_sign);
    s[OVERLAY_SLOT_MOD_INSTRUCTION] = fn_addr(psx_mod_instruction);
}

// Returns the table as it stands, without filling it.
const OverlayShardCallbacks *overlay_callbacks_table() { return &s_callbacks; }

const void *overlay_loader_callbacks()
{
    overlay_callbacks_fill();
    return &s_callbacks;
}

const char *overlay_loader_arch_abi() { return PLATFORM_TAG; }

// Bypasses ci_gates_pass, so neither the suppress setting nor the rate limit nor the call-unit
// depth holds it back. Shard checks can thus be off while this pump still runs between dispatches.
void overlay_post_dispatch_pump(CPUState *cpu)
{
    if (!g_ovl.irq_post_pump || g_ovl.in_shadow)
        return;
    if (g_ovl.irq_budget) {
        const uint64_t now = psx_get_cycle_count();
        // Uses the same time stamp as the gates, so a check made in either place delays the next
        // one in both.
        if (g_ovl.irq_last_valid && now - g_ovl.irq_last_check < g_ovl.irq_budget) {
            ++g_ovl.irq_suppressed;
            return;
        }
        g_ovl.irq_last_check = now;
        g_ovl.irq_last_valid = 1;
    }
    // A nonzero pc is the address to resume at; zero selects the check without a resume address.
    if (cpu->pc)
        psx_check_interrupts_at(cpu, cpu->pc);
    else
        psx_check_interrupts(cpu);
}

// Settings are only switched on here. A variable that is absent leaves its field as it was, and
// full suppression takes precedence over a rate limit.
void overlay_ci_read_env()
{
    g_ovl.irq_last_valid = 0;
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        g_ovl.irq_suppress = 1;
        g_ovl.irq_ratelimit = 0;
        overlay_loader_set_last_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        // Base 0 accepts "0x10" as 16 and "010" as 8. Text that is no number gives 0, raised to 1
        // below because a stored 0 would block every check.
        uint32_t n = uint32_t(std::strtoul(v, nullptr, 0));
        if (n == 0)
            n = 1;
        g_ovl.irq_suppress = 1;
        g_ovl.irq_ratelimit = n;
        overlay_loader_set_last_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char *v = std::getenv("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        // A result of 0 turns the budget test off.
        g_ovl.irq_budget = uint32_t(std::strtoul(v, nullptr, 0));
        overlay_loader_set_last_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)",
                                    g_ovl.irq_budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        g_ovl.irq_no_cdrom = 1;
        overlay_loader_set_last_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    // Unlike NO_CDROM, which drops a check when CDROM is the only cause, this lets the check run
    // with the CDROM bit hidden.
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        g_ovl.irq_defer_cdrom = 1;
        overlay_loader_set_last_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        g_ovl.irq_post_pump = 1;
        overlay_loader_set_last_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
}

// Despite its name, delivered returns ci_skip_deliv: checks turned away because
// psx_interrupt_delivery_needed said no. Checks that passed the gates are in entries.
void overlay_loader_get_ci_skip_diag(uint64_t *entries, uint64_t *delivered, uint64_t *status_reg, uint64_t *none,
                                     uint64_t *suppressed, uint64_t *in_unit)
{
    if (entries)
        *entries = g_ovl.ci_enter;
    if (delivered)
        *delivered = g_ovl.ci_skip_deliv;
    if (status_reg)
        *status_reg = g_ovl.ci_skip_sr;
    if (none)
        *none = g_ovl.ci_skip_none;
    if (suppressed)
        *suppressed = g_ovl.ci_skip_supp;
    if (in_unit)
        *in_unit = g_ovl.ci_skip_unit;
}

// The suppressed total includes shadow, CDROM and budget skips, and those of the post-dispatch
// pump, not just the suppress setting.
void overlay_loader_get_irq_suppress(int *on, uint32_t *ratelimit, uint64_t *suppressed)
{
    if (on)
        *on = g_ovl.irq_suppress;
    if (ratelimit)
        *ratelimit = g_ovl.irq_ratelimit;
    if (suppressed)
        *suppressed = g_ovl.irq_suppressed;
}

int overlay_loader_set_irq_suppress(int on, uint32_t ratelimit)
{
    g_ovl.irq_suppress = on != 0;
    // Stored as given, so 0 here means that no check passes, unlike the environment variable,
    // where 0 becomes 1.
    g_ovl.irq_ratelimit = ratelimit;
    // Restarting the count makes the nth check after this call the first to pass. The ci_*
    // counters and the budget stamp are untouched.
    g_ovl.irq_calls = 0;
    g_ovl.irq_suppressed = 0;
    return g_ovl.irq_suppress;
}
