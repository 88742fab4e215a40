// The MIPS R3000A interpreter and its dispatcher for RAM code.
//
// One translation unit holds the executor (one fetched instruction), the run
// loop that drives it for the dispatcher, and the call paths into translated
// code, so that the per-instruction path inlines into the loop.
//
// Plain C style throughout: guest code below these frames may leave through
// longjmp (exception exits, run-loop escapes), so no object with a
// destructor lives here.
#include "runtime/interpreter.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_deps.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interp_probes.h"
#include "runtime/interp_ws.h"
#include "runtime/lockstep.h"
#include "machine/dma.h"
#include "machine/gte.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_icache.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/psx_translated.h"
#include "runtime/traps.h"
#include "diag/psx_fatal.h"
#include "platform/thread.h"
#include "widescreen/site_pages.h"
#include "widescreen/ws_sites.h"

#define KV_ALWAYS_INLINE inline __attribute__((always_inline))
#define KV_UNLIKELY(x) __builtin_expect(!!(x), 0)
// The block runner's GCC switches (see block_run); clang has no such
// attribute and builds the runner with its defaults.
#if defined(__clang__)
#define KV_RUNNER_OPTIMIZE
#else
#define KV_RUNNER_OPTIMIZE optimize("no-crossjumping", "no-gcse", "no-tree-slp-vectorize")
#endif

// ---- Executor state -------------------------------------------------------------

static uint32_t s_ld_pend_armed = 0;
static uint32_t s_ld_pend_age = 0;
static uint32_t s_ld_pend_rt = 0;
static uint32_t s_ld_pend_val = 0;

int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;

alignas(64) uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];

uint32_t g_nl_exit_code = 0;
int g_mixed_depth = 0;

// Interpreter dispatch state.
alignas(64) uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
alignas(64) uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
DirtyRamPcSlot *g_dirty_ram_pc_table = nullptr;
uint32_t g_dirty_interp_chain_target = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int g_dirty_interp_active = 0;
int g_exec_phase = 0;
uint64_t g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_window_dispatches = 0,
         g_dirty_ram_native_handoffs = 0, g_dirty_ram_guard_yields = 0, g_dirty_ram_unsupported_midblock = 0,
         g_dirty_pump_count = 0, g_dirty_pump_max_gap_insns = 0, g_sentinel_reach_dirty = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0, g_dirty_ram_last_unsupported_entry_ra = 0,
         g_dirty_ram_last_unsupported_entry_sp = 0, g_dirty_ram_last_unsupported_insns = 0,
         g_dirty_ram_last_unsupported_pc = 0, g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;
int g_pczero_latched = 0;
uint64_t g_pczero_count = 0;
uint32_t g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0, g_pczero_dirty_safe = 0;

static int s_rec_limit = 0;
static int s_rec_guard = 0;
static uint32_t s_span_lo = 0, s_span_hi = 0;
static DirtyRamSpanFailure s_span_failure = {};
static uint64_t s_last_dirty_irq_pump_insns = 0;
static uint32_t s_interp_entry_poll = 0;
static int s_entry_poll_enabled = -1;
static int s_mixed_owner = -1;
static int s_mixed_stack_kb = -1;

static constexpr uint32_t kGuardInsns = 1000000;

// ---- Execution-bitmap epochs ---------------------------------------------------------
// A bit of the execution bitmap, once set, stays set until a store clears its
// page or all bitmaps are cleared. Every clear of a RAM page advances that
// page's epoch (a clear of everything advances all of them). A decoded block
// that ran to its end with every word marked remembers the epoch of its page:
// while that epoch lasts, marking its words again would change nothing. The
// extra last slot stands for code outside the marked range; only a clear of
// everything moves it. The dispatch bits of a block's start are cleared with
// its page too (a start outside the marked range only with everything), so a
// block that set them remembers the epoch they were set in the same way.
static constexpr uint32_t kRamPages = 2048;
static uint64_t s_page_epoch[kRamPages + 1];

// ---- Small helpers ----------------------------------------------------------------

static inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

// Physical RAM offset of a guest address (mirrors folded), or the physical
// address itself outside the RAM region.
static inline uint32_t ram_phys(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return (addr & 0x1F800000u) ? p : (p & g_psx_ram_mask);
}

// Instruction fetch: RAM array directly; anything else through the
// side-effect-free peek (0 where nothing is mapped).
static KV_ALWAYS_INLINE uint32_t fetch_word(uint32_t pc)
{
    if (__builtin_expect((pc & 0x1F800000u) == 0, 1)) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (pc & g_psx_ram_mask & 0x1FFFFFFCu), 4);
        return w;
    }
    uint32_t w = 0;
    psx_peek_word(pc & ~3u, &w);
    return w;
}

static inline int in_span(uint32_t addr)
{
    const uint32_t p = addr & 0x1FFFFFFFu;
    return s_span_hi != 0 && p >= s_span_lo && p < s_span_hi;
}

// Register roles (bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31).
static const uint8_t op_roles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
};
static const uint8_t special_roles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
};

static KV_ALWAYS_INLINE uint32_t role_mask(uint32_t insn)
{
    const uint32_t op = insn >> 26;
    uint32_t roles = op ? op_roles[op] : special_roles[insn & 63];
    if (op == 1 && (((insn >> 16) & 31) == 16 || ((insn >> 16) & 31) == 17))
        roles = 9;
    uint32_t m = 0;
    if (roles & 1)
        m |= 1u << ((insn >> 21) & 31);
    if (roles & 2)
        m |= 1u << ((insn >> 16) & 31);
    if (roles & 4)
        m |= 1u << ((insn >> 11) & 31);
    if (roles & 8)
        m |= 1u << 31;
    return m & ~1u;
}

int dirty_ram_word_looks_decodable(uint32_t w)
{
    if (w == 0)
        return 1;
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 63;
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
               f == 0x2B;
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }

// Step 5 of every instruction: its bit in the execution bitmap and, when the
// bit is new, its page's bit.
static KV_ALWAYS_INLINE void mark_executed(uint32_t pc)
{
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p < g_psx_ram_size && !(pc & 3)) {
        uint32_t &w = g_dirty_ram_exec_pc_bitmap[p >> 7];
        const uint32_t bit = 1u << ((pc >> 2) & 31);
        if (!(w & bit)) {
            w |= bit;
            // The page's store note is kept with its page bit: only a new
            // page bit changes it.
            uint32_t &pw = g_dirty_ram_exec_page_bitmap[p >> 17];
            const uint32_t pb = 1u << ((pc >> 12) & 31);
            if (!(pw & pb)) {
                pw |= pb;
                if (!g_dirty_ram_note_page[(p >> 12) & 2047u])
                    dirty_ram_note_page_mark(p >> 12);
            }
        }
    }
}

// ---- Held-back load ------------------------------------------------------------------

static KV_ALWAYS_INLINE void ld_commit(CPUState *ctx)
{
    if (s_ld_pend_rt != 0)
        ctx->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    ctx->gpr[0] = 0;
}

void dirty_ram_ld_delay_flush(CPUState *ctx)
{
    if (s_ld_pend_armed)
        ld_commit(ctx);
}

void dirty_ram_ld_delay_discard() { s_ld_pend_armed = s_ld_pend_age = s_ld_pend_rt = s_ld_pend_val = 0; }

void dirty_ram_ld_delay_save(DirtyRamLdDelay *out)
{
    if (out)
        *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelay *in)
{
    if (!in)
        return;
    s_ld_pend_rt = in->reg & 31;
    s_ld_pend_val = in->value;
    s_ld_pend_age = in->age;
    s_ld_pend_armed = in->armed;
}

int dirty_ram_ld_delay_pending() { return s_ld_pend_armed ? 1 : 0; }

// ---- Refusal and exceptions ------------------------------------------------------------

// Internally a refusal returns 2 so that the run loop needs no latch test
// per instruction; the exported executor reports it as 1 with the latch set.
static int refuse(uint32_t pc, uint32_t insn, const char *reason)
{
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    return 2;
}

// Step 11 of a load: in the kernel area and the ROM a load whose value
// changed the register is held back for one instruction.
static KV_ALWAYS_INLINE void track_load(CPUState *ctx, uint32_t pc, uint32_t rt, uint32_t old)
{
    uint32_t *r = ctx->gpr;
    if (__builtin_expect((pc & 0x1FFF0000u) != 0, 1)) {
        const uint32_t p = pc & 0x1FFFFFFFu;
        if (p < 0x1FC00000u || p >= 0x1FC80000u)
            return;
    }
    if (rt == 0 || r[rt] == old)
        return;
    if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0)
        ld_commit(ctx);
    s_ld_pend_val = r[rt];
    s_ld_pend_rt = rt;
    s_ld_pend_age = 0;
    s_ld_pend_armed = 1;
    r[rt] = old;
    r[0] = 0;
}

static KV_ALWAYS_INLINE bool add_overflows(uint32_t a, uint32_t b) { return (~(a ^ b) & (a ^ (a + b))) >> 31; }
static KV_ALWAYS_INLINE bool sub_overflows(uint32_t a, uint32_t b) { return ((a ^ b) & (a ^ (a - b))) >> 31; }

// Exceptions raised by the executor. epc is the address EPC takes: the
// instruction's own, or in a delay slot the address of its transfer, with
// CAUSE.BD set; the answer is then 3, which the transfer takes as "the
// exception wins over the target" (the transfer is not made), else 1.

// Address error raised in guest state: code 4 AdEL, 5 AdES.
static int address_error(CPUState *ctx, uint32_t epc, uint32_t bad, uint32_t code, bool slot = false)
{
    uint32_t *c0 = ctx->cop0;
    c0[PSX_COP0_BADVADDR] = bad;
    c0[PSX_COP0_EPC] = epc;
    const uint32_t sr = c0[PSX_COP0_SR];
    c0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (slot ? 0x80000000u : 0u) | (code << 2);
    ctx->pc = (c0[PSX_COP0_SR] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    return slot ? 3 : 1;
}

// Coprocessor unusable (code 11) for coprocessor cop, whose CU bit in SR is
// clear: its number goes to CAUSE bits 28-29.
static int cop_unusable(CPUState *ctx, uint32_t epc, uint32_t cop, bool slot)
{
    uint32_t *c0 = ctx->cop0;
    c0[PSX_COP0_EPC] = epc;
    const uint32_t sr = c0[PSX_COP0_SR];
    c0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x4FFFFF83u) | (slot ? 0x80000000u : 0u) | (cop << 28) | (11u << 2);
    ctx->pc = (c0[PSX_COP0_SR] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    return slot ? 3 : 1;
}

static KV_ALWAYS_INLINE bool cop_usable(const CPUState *ctx, uint32_t cop)
{
    return (ctx->cop0[PSX_COP0_SR] >> (28 + cop)) & 1u;
}

// ---- Call handling (calls from interpreted code) -----------------------------------------

static int call_jal(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t ret, uint32_t *next_pc);
static int call_jalr(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t rd, uint32_t ret, uint32_t *next_pc);

// ---- Widescreen site hooks ------------------------------------------------------------------
// Asked only while g_psx_ws_interp_live is set, on the pages that hold a site
// (the executor's hooked form).

// Keep sites turn a taken branch into a fall-through while the screen is
// widened; the NCLIP sign test has the last word.
static int ws_keep_nclip(uint32_t pc, uint32_t insn, uint32_t value, int taken)
{
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0)
        taken = 0;
    return psx_ws_nclip_branch(pc, insn, value, taken);
}

static int ws_regimm(uint32_t pc, uint32_t insn, int32_t a, int taken)
{
    const uint32_t kind = (insn >> 16) & 31u;
    if (kind == 0x00) {
        if (psx_ws_is_cull_bltz_site(pc) || (psx_ws_auto_cull_on() && ws_auto_bltz_site(pc)))
            taken = psx_ws_cull_bltz(a);
    } else if (kind == 0x01) {
        if (psx_ws_is_cull_bgez_site(pc))
            taken = psx_ws_cull_bgez(a);
    }
    return ws_keep_nclip(pc, insn, (uint32_t)a, taken);
}

static int ws_beq_bne(uint32_t pc, uint32_t insn, uint32_t a, int taken)
{
    if (taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0)
        taken = 0;
    if ((insn >> 26) == 0x05)
        taken = psx_ws_masked_reject_site(pc, insn, a, taken);
    return taken;
}

// Immediate ALU operations: 1 with the replacing result in *v.
static int ws_imm_alu(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t a, uint32_t *v)
{
    const uint32_t op = insn >> 26, rsn = (insn >> 21) & 31u, rtn = (insn >> 16) & 31u;
    const uint32_t uimm = insn & 0xFFFFu, simm = sext16(insn);
    int32_t o;
    switch (op) {
    case 0x08: case 0x09:
        if (ws_backdrop_preload(ctx, pc, insn, v))
            return 1;
        if (psx_ws_angle_site(pc, insn, &o)) {
            *v = (uint32_t)o;
            return 1;
        }
        if (op == 0x09 && rsn == 0 && rtn != 0 && psx_ws_is_signed_x_bound_site(pc, insn)) {
            *v = (uint32_t)psx_ws_screen_x_bound((int32_t)simm);
            return 1;
        }
        if (psx_ws_is_cull_bias_lower_site(pc)) {
            *v = a + simm - (uint32_t)psx_ws_activation_margin();
            return 1;
        }
        if (psx_ws_is_cull_bias_site(pc)) {
            *v = a + simm + (uint32_t)psx_ws_activation_margin();
            return 1;
        }
        return 0;
    case 0x0A: {
        const int cond = (int32_t)a < (int32_t)simm;
        if (psx_ws_aspect_cone_site(ctx, pc, insn, cond, &o) || psx_ws_cull_keep_site(pc, insn, cond, &o))
            *v = (uint32_t)o;
        else if (psx_ws_is_cull_depth_site(pc))
            *v = (int32_t)a < psx_ws_depth_bound((int32_t)simm) ? 1u : 0u;
        else if (psx_ws_is_cull_slti_lower_site(pc))
            *v = (uint32_t)psx_ws_cull_slti_lower((int32_t)a, insn);
        else if (psx_ws_is_cull_slti_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc)))
            *v = (uint32_t)psx_ws_cull_slti((int32_t)a, uimm);
        else
            return 0;
        return 1;
    }
    case 0x0B: {
        const int cond = a < simm;
        if (psx_ws_cull_keep_site(pc, insn, cond, &o))
            *v = (uint32_t)o;
        else if (psx_ws_is_cull_depth_site(pc))
            *v = a < (uint32_t)psx_ws_depth_bound((int32_t)simm) ? 1u : 0u;
        else if (psx_ws_is_cull_vxrange_site(pc))
            *v = (uint32_t)psx_ws_cull_vxrange(a, uimm);
        else if (psx_ws_is_cull_range_site(pc))
            *v = a < simm + 2u * (uint32_t)psx_ws_activation_margin() ? 1u : 0u;
        else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc))
            *v = (uint32_t)psx_ws_cull_sltiu(a, uimm);
        else
            return 0;
        return 1;
    }
    case 0x0D:
        if (rsn == 0 && rtn != 0 && psx_ws_is_signed_x_bound_site(pc, insn)) {
            *v = (uint32_t)psx_ws_screen_x_bound((int32_t)uimm);
            return 1;
        }
        return 0;
    case 0x0F:
        if (psx_ws_is_signed_x_bound_site(pc, insn)) {
            *v = (uint32_t)psx_ws_player_x_bound(uimm << 16);
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

// Register ALU operations: 1 with the replacing result in *v.
static int ws_special(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t a, uint32_t b, uint32_t *v)
{
    int32_t o;
    switch (insn & 63) {
    case 0x21: case 0x25:
        return ws_backdrop_preload(ctx, pc, insn, v);
    case 0x22: case 0x23:
        if (((insn >> 21) & 31u) == 0 && psx_ws_is_cull_negsub_site(pc)) {
            *v = (uint32_t)(-psx_ws_x_margin()) - b;
            return 1;
        }
        return 0;
    case 0x2A: {
        const int cond = (int32_t)a < (int32_t)b;
        if (psx_ws_cull_scale_site(pc, insn, a, b, &o) || psx_ws_aspect_cone_site(ctx, pc, insn, cond, &o) ||
            psx_ws_cull_keep_site(pc, insn, cond, &o)) {
            *v = (uint32_t)o;
            return 1;
        }
        return 0;
    }
    case 0x2B: {
        const int cond = a < b;
        if (psx_ws_cull_scale_site(pc, insn, a, b, &o) || psx_ws_cull_keep_site(pc, insn, cond, &o)) {
            *v = (uint32_t)o;
            return 1;
        }
        return 0;
    }
    default:
        return 0;
    }
}

static uint32_t ws_clip_edge(uint32_t pc, uint32_t v)
{
    if (psx_ws_is_cull_clip_edge_x_load_site(pc))
        return (uint32_t)psx_ws_clip_edge_x((int32_t)v, psx_ws_clip_edge_width());
    return v;
}

static uint32_t ws_word_load(uint32_t pc, uint32_t v)
{
    if (psx_ws_is_local_viewport_width_site(pc))
        return psx_ws_local_viewport_width(v);
    if (psx_ws_is_cull_plane_nx_site(pc))
        return psx_ws_plane_nx(v);
    if (psx_ws_is_cull_xclip_load_site(pc))
        return psx_ws_xclip_bound(v);
    return ws_clip_edge(pc, v);
}

// ---- The executor ---------------------------------------------------------------------------

static KV_ALWAYS_INLINE void store_word(CPUState *ctx, uint32_t pc, uint32_t addr, uint32_t v)
{
    g_debug_last_store_pc = pc;
    ctx->mem.mem_write32(addr, v);
}

// One guest cycle by the translated code's charging rule. The common case
// (a running batch below its limit, nothing special active) is done here;
// everything else goes through the shared routine.
// The first charge after a booking (every interrupt poll books the batch)
// opens a new batch here too when the next device service is at least two
// cycles away. Called only while no replay runs.
static KV_ALWAYS_INLINE void charge_one()
{
    if (__builtin_expect(g_psx_cyc_not_plain == 0, 1)) {
        const uint32_t b = g_psx_cyc_batch;
        if (__builtin_expect(b != 0, 1)) {
            if (__builtin_expect(b + 1 < g_psx_cyc_batch_limit, 1)) {
                g_psx_cyc_batch = b + 1;
                return;
            }
        } else if (g_psx_cyc_bb_defer <= 0 && psx_cycle_count + 1 < psx_next_service_cycle) {
            const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
            g_psx_cyc_batch_limit = ahead < 64 ? (uint32_t)ahead : 64u;
            g_psx_cyc_batch = 1;
            return;
        }
    }
    psx_cyc_charge(1);
}

static_assert(offsetof(CPUState, ld_current) == offsetof(CPUState, ld_countdown) + PSX_LD_NONE + 1 &&
                  offsetof(CPUState, ld_last) == offsetof(CPUState, ld_current) + 1 &&
                  offsetof(CPUState, ld_pending_reg) == offsetof(CPUState, ld_last) + 1,
              "load-shadow bytes are read as one word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "load-shadow word read assumes little endian");

// Kinds of transfer that run a delay slot first.
enum : uint32_t { XFER_BRANCH = 0, XFER_JAL = 1, XFER_JALR = 2 };

// The executor's hooked form, out of line (see exec_impl).
template <bool Slot>
static __attribute__((noinline)) int exec_ws(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc);

// The site hooks that apply to code at pc: PSX_SITE_PAGE_WS while the
// widescreen sites are live and pc's page holds one, PSX_SITE_PAGE_CLAMP
// likewise for the draw-distance clamps. 0 keeps the plain path (and, for
// a whole page, the block runner).
static KV_ALWAYS_INLINE uint32_t site_gate(uint32_t pc)
{
    const uint32_t live = (g_psx_ws_interp_live ? (uint32_t)PSX_SITE_PAGE_WS : 0u) |
                          (g_psx_draw_distance_clamp_live ? (uint32_t)PSX_SITE_PAGE_CLAMP : 0u);
    return live ? (g_psx_site_pages[psx_site_page(pc)] & live) : 0u;
}

// The transfer decoded in a delay slot (answer 4 of the slot form): where
// it goes and whether it is taken; its link is already written.
static uint32_t s_slot_xfer_target = 0;
static int s_slot_xfer_taken = 0;

static KV_ALWAYS_INLINE bool is_transfer_word(uint32_t w)
{
    const uint32_t op = w >> 26;
    return (op >= 1 && op <= 7) || (op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09));
}

// Executes insn at pc. Slot: insn is a delay-slot instruction; *next_pc
// holds on entry the address of the transfer whose slot it is (EPC of an
// exception it raises, which then answers 3). A transfer in the slot is
// decoded, its link written, and answers 4 with its target and outcome in
// s_slot_xfer_target and s_slot_xfer_taken; the delay-slot tail is not
// instantiated. WS: the widescreen site hooks are asked (the plain form
// hands every instruction on a page with a live site to that form).
template <bool Slot, bool WS = false>
static KV_ALWAYS_INLINE int exec_impl(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc)
{
    uint32_t *r = ctx->gpr;
    const uint32_t op = insn >> 26;
    // Register fields are extracted where used (cheaper than keeping three
    // values live across the calls of the common path).
#define rs ((insn >> 21) & 31u)
#define rt ((insn >> 16) & 31u)
#define rd ((insn >> 11) & 31u)

    const uint32_t gate = site_gate(pc);
    if (KV_UNLIKELY(s_ld_pend_armed | g_psx_mod_instruction_hooks | gate)) {
        if constexpr (!WS) {
            if (gate & PSX_SITE_PAGE_WS)
                return exec_ws<Slot>(ctx, pc, insn, next_pc);
        }
        // 1. A load held back from the previous instruction.
        if (s_ld_pend_armed) {
            if (s_ld_pend_age == 1)
                ld_commit(ctx);
            else if ((insn & 0xEC000000u) == 0x88000000u && rt == s_ld_pend_rt)
                ld_commit(ctx);
            else
                s_ld_pend_age = 1;
        }
        // 2. Mod instruction hooks.
        if (g_psx_mod_instruction_hooks)
            psx_mod_instruction(ctx, pc, insn);
        // 3. (Loads in the kernel area and the ROM: see track_load.)
        // 4. Draw-distance clamps.
        if (gate & PSX_SITE_PAGE_CLAMP) {
            const PsxDrawDistanceSite *site = psx_draw_distance_clamp_find(pc, insn);
            if (site && psx_game_address_in_text(pc)) {
                const uint32_t reg = site->reg & 31;
                if ((int32_t)r[reg] > site->max)
                    r[reg] = (uint32_t)site->max;
                r[0] = 0;
            }
        }
    }
    // The address EPC takes for an exception of this instruction.
    const uint32_t epc = Slot ? *next_pc : pc;
    // 5. Execution bitmaps.
    mark_executed(pc);
    // 6.
    *next_pc = pc + 4;
    // 7. Instruction cache, unless this replays a recorded native run.
    const int replay = g_ls_interp_replay;
    if (!replay) {
        const int32_t ic = g_psx_icache_active;
        if (ic < 0)
            psx_icache_fetch(ctx, pc);
        else if (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)
            psx_icache_fetch_miss(ctx, pc);
    }
    // 8. Per-instruction charge (loads charge in their routines).
    if (!(op >= 0x20 && op <= 0x26)) {
        // Issue: free in the shadow of an outstanding load; an instruction
        // that names the loaded register ends the shadow (the register mask
        // is only needed while a shadow is still running).
        const uint32_t cur = ctx->ld_current & 31;
        uint8_t &cd = ctx->ld_countdown[cur];
        if (!replay) {
            if (cd > 0) {
                if (--cd && ((role_mask(insn) >> cur) & 1u))
                    cd = 0;
            } else {
                charge_one();
            }
            // Install the load issued by the previous instruction. With none
            // issued and none installed last time every store below would
            // rewrite the value already there: skip them (no store-to-load
            // chain through the record from one instruction to the next).
            // The four bytes from the spare countdown slot: that slot,
            // ld_current (not compared), ld_last, ld_pending_reg.
            uint32_t tail;
            std::memcpy(&tail, &ctx->ld_countdown[PSX_LD_NONE], 4);
            if (KV_UNLIKELY((tail & 0xFFFF00FFu) !=
                            ((uint32_t)PSX_LD_NONE << 24 | (uint32_t)PSX_LD_NONE << 16 |
                             (uint8_t)ctx->ld_pending_cycles))) {
                const uint8_t pr = ctx->ld_pending_reg;
                const uint8_t p = pr <= PSX_LD_NONE ? pr : PSX_LD_NONE;
                ctx->ld_countdown[p] = (uint8_t)ctx->ld_pending_cycles;
                ctx->ld_current = (uint8_t)(ctx->ld_current | (p & 31));
                ctx->ld_last = p;
                ctx->ld_pending_reg = PSX_LD_NONE;
            }
        } else {
            const uint32_t mask = role_mask(insn);
            if (cd > 0)
                --cd;
            psx_cyc_clear_mask(ctx, mask);
            const uint8_t p = ctx->ld_pending_reg <= PSX_LD_NONE ? ctx->ld_pending_reg : PSX_LD_NONE;
            ctx->ld_countdown[p] = (uint8_t)ctx->ld_pending_cycles;
            ctx->ld_current = (uint8_t)(ctx->ld_current | (p & 31));
            ctx->ld_last = p;
            ctx->ld_pending_reg = PSX_LD_NONE;
        }
    }

    const int pgxp = g_pgxp_track_interp;
    int result = 0;
    uint32_t xfer_kind = XFER_BRANCH, xfer_target = 0, xfer_rd = 0;
    int taken = 0;
    const uint32_t imm = insn & 0xFFFFu;
    const uint32_t simm = sext16(insn);

    switch (op) {
    case 0x00: {  // SPECIAL
        const uint32_t a = r[rs], b = r[rt];
        uint32_t v;
        switch (insn & 63) {
        case 0x00: v = b << ((insn >> 6) & 31); goto write_rd_alu;
        case 0x02: v = b >> ((insn >> 6) & 31); goto write_rd_alu;
        case 0x03: v = (uint32_t)((int32_t)b >> ((insn >> 6) & 31)); goto write_rd_alu;
        case 0x04: v = b << (a & 31); goto write_rd_alu;
        case 0x06: v = b >> (a & 31); goto write_rd_alu;
        case 0x07: v = (uint32_t)((int32_t)b >> (a & 31)); goto write_rd_alu;
        case 0x08:  // JR
            if (KV_UNLIKELY(a & 3))
                return address_error(ctx, epc, a, 4, Slot);
            taken = 1;
            xfer_target = a;
            goto transfer;
        case 0x09: {  // JALR
            if (KV_UNLIKELY(a & 3))
                return address_error(ctx, epc, a, 4, Slot);
            if (rd)
                r[rd] = pc + 8;
            xfer_kind = XFER_JALR;
            xfer_target = a;
            xfer_rd = rd;
            goto transfer;
        }
        case 0x0C:  // SYSCALL
            if constexpr (Slot) {
                // The exception (or a thread switch) wins over the transfer.
                ctx->pc = epc + 4;
                psx_syscall_delay_slot(ctx, insn >> 6);
                g_unsupported_seen = 0;
                result = ctx->pc != 0 ? 3 : 0;
            } else {
                ctx->pc = pc;
                psx_syscall(ctx, insn >> 6);
                g_unsupported_seen = 0;
                result = ctx->pc != 0 ? 1 : 0;
            }
            break;
        case 0x0D:  // BREAK
            psx_break_exception(ctx, insn >> 6, Slot ? epc + 4 : pc, Slot);
            return Slot ? 3 : 1;
        case 0x10:
            psx_muldiv_stall(ctx);
            v = ctx->hi;
            goto write_rd_alu;
        case 0x12:
            psx_muldiv_stall(ctx);
            v = ctx->lo;
            goto write_rd_alu;
        case 0x11:
        case 0x13:
            (insn & 2 ? ctx->lo : ctx->hi) = a;
            if (pgxp)
                psx_pgxp_alu(ctx, insn, a, a, b);
            break;
        case 0x18: {
            const int64_t p = (int64_t)(int32_t)a * (int32_t)b;
            ctx->hi = (uint32_t)((uint64_t)p >> 32);
            ctx->lo = (uint32_t)p;
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));
            break;
        }
        case 0x19: {
            const uint64_t p = (uint64_t)a * b;
            ctx->hi = (uint32_t)(p >> 32);
            ctx->lo = (uint32_t)p;
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            psx_muldiv_set(ctx, psx_mult_latency_u(a));
            break;
        }
        case 0x1A:
            psx_div(ctx, a, b);
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            break;
        case 0x1B:
            psx_divu(ctx, a, b);
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            break;
        case 0x20:  // ADD: overflow raises the exception, rd unchanged
            if (KV_UNLIKELY(add_overflows(a, b))) {
                psx_overflow_exception(ctx, Slot ? epc + 4 : pc, Slot);
                return Slot ? 3 : 1;
            }
            v = a + b;
            goto write_rd_alu;
        case 0x21: v = a + b; goto write_rd_alu;
        case 0x22:  // SUB
            if (KV_UNLIKELY(sub_overflows(a, b))) {
                psx_overflow_exception(ctx, Slot ? epc + 4 : pc, Slot);
                return Slot ? 3 : 1;
            }
            v = a - b;
            goto write_rd_alu;
        case 0x23: v = a - b; goto write_rd_alu;
        case 0x24: v = a & b; goto write_rd_alu;
        case 0x25: v = a | b; goto write_rd_alu;
        case 0x26: v = a ^ b; goto write_rd_alu;
        case 0x27: v = ~(a | b); goto write_rd_alu;
        case 0x2A: v = (int32_t)a < (int32_t)b ? 1u : 0u; goto write_rd_alu;
        case 0x2B: v = a < b ? 1u : 0u; goto write_rd_alu;
        default: break;  // other functions: no operation
        }
        break;
    write_rd_alu:
        if constexpr (WS) {
            uint32_t hv;
            if (ws_special(ctx, pc, insn, a, b, &hv))
                v = hv;
        }
        r[rd] = v;
        r[0] = 0;
        if (pgxp) {
            // Shifts report the shifted value and the shift amount.
            const uint32_t fn = insn & 63;
            if (fn < 8)
                psx_pgxp_alu(ctx, insn, v, b, fn < 4 ? (insn >> 6) & 31 : a & 31);
            else
                psx_pgxp_alu(ctx, insn, v, a, b);
        }
        break;
    }
    case 0x01: {  // REGIMM
        const int32_t a = (int32_t)r[rs];
        const uint32_t target = pc + 4 + (simm << 2);
        xfer_target = target;
        switch (rt) {
        case 0x00: taken = a < 0; break;
        case 0x01: taken = a >= 0; break;
        case 0x10: r[31] = pc + 8; taken = a < 0; break;
        case 0x11: r[31] = pc + 8; taken = a >= 0; break;
        default: return refuse(pc, insn, "REGIMM rt");
        }
        if constexpr (WS)
            taken = ws_regimm(pc, insn, a, taken);
        goto transfer;
    }
    case 0x02:
        taken = 1;
        xfer_target = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
        goto transfer;
    case 0x03:
        xfer_kind = XFER_JAL;
        xfer_target = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
        r[31] = pc + 8;
        goto transfer;
    case 0x04: case 0x05:
        taken = (r[rs] == r[rt]) == (op == 0x04);
        if constexpr (WS)
            taken = ws_beq_bne(pc, insn, r[rs], taken);
        xfer_target = pc + 4 + (simm << 2);
        goto transfer;
    case 0x06: case 0x07:
        taken = op == 0x06 ? (int32_t)r[rs] <= 0 : (int32_t)r[rs] > 0;
        if constexpr (WS)
            taken = ws_keep_nclip(pc, insn, r[rs], taken);
        xfer_target = pc + 4 + (simm << 2);
        goto transfer;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
        const uint32_t a = r[rs];
        uint32_t v;
        switch (op) {
        case 0x08:  // ADDI: overflow raises the exception, rt unchanged
            if (KV_UNLIKELY(add_overflows(a, simm))) {
                psx_overflow_exception(ctx, Slot ? epc + 4 : pc, Slot);
                return Slot ? 3 : 1;
            }
            v = a + simm;
            break;
        case 0x09: v = a + simm; break;
        case 0x0A: v = (int32_t)a < (int32_t)simm ? 1u : 0u; break;
        case 0x0B: v = a < simm ? 1u : 0u; break;
        case 0x0C: v = a & imm; break;
        case 0x0D: v = a | imm; break;
        case 0x0E: v = a ^ imm; break;
        default: v = imm << 16; break;
        }
        if constexpr (WS) {
            uint32_t hv;
            if (ws_imm_alu(ctx, pc, insn, a, &hv))
                v = hv;
        }
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_alu(ctx, insn, v, a, simm);
        break;
    }
    case 0x10: {  // COP0
        if (rs == 0 || rs == 2) {
            const uint32_t v = ctx->cop0[rd];
            r[rt] = v;
            r[0] = 0;
            ctx->ld_pending_reg = (uint8_t)rt;
            ctx->ld_pending_cycles = 0;
            if (pgxp)
                psx_pgxp_alu(ctx, insn, v, v, 0);
        } else if (rs == 4 || rs == 6) {
            const uint32_t v = r[rt];
            if (rd == PSX_COP0_CAUSE)
                ctx->cop0[rd] = (ctx->cop0[rd] & ~0x300u) | (v & 0x300u);
            else
                ctx->cop0[rd] = v;
            if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
                const uint32_t sr = ctx->cop0[PSX_COP0_SR];
                if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                    ctx->pc = pc + 4;
                    g_dirty_safe_resume_pc = pc + 4;
                    psx_check_interrupts(ctx);
                    g_dirty_safe_resume_pc = 0;
                    g_unsupported_seen = 0;
                    result = ctx->pc != pc + 4 ? 1 : 0;
                }
            }
        } else if ((rs & 16) && (insn & 63) == 16) {
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
        } else if (rs & 16) {
            psx_cop0_command_ignored(insn, pc);
        } else {
            return refuse(pc, insn, "COP0 op");
        }
        break;
    }
    case 0x11: case 0x13:  // COP1, COP3: no such coprocessor; no effect when usable
        if (KV_UNLIKELY(!cop_usable(ctx, op & 3)))
            return cop_unusable(ctx, epc, op & 3, Slot);
        break;
    case 0x30: case 0x31: case 0x33: case 0x38: case 0x39: case 0x3B:  // LWC0/1/3, SWC0/1/3
        if (KV_UNLIKELY(!cop_usable(ctx, op & 3)))
            return cop_unusable(ctx, epc, op & 3, Slot);
        break;
    case 0x12: {  // COP2
        if (KV_UNLIKELY(!cop_usable(ctx, 2)))
            return cop_unusable(ctx, epc, 2, Slot);
        if (insn & (1u << 25)) {
            gte_execute(ctx, insn & 0x1FFFFFFu);
        } else if (rs == 0 || rs == 2) {
            psx_gte_read(ctx, rt);
            const uint32_t v = rs == 0 ? gte_read_data(ctx, (uint8_t)rd) : gte_read_ctrl(ctx, (uint8_t)rd);
            r[rt] = v;
            r[0] = 0;
            if (pgxp)
                psx_pgxp_cop2(ctx, insn, v, 0);
        } else if (rs == 4 || rs == 6) {
            psx_gte_stall(ctx);
            if (rs == 4)
                gte_write_data(ctx, (uint8_t)rd, r[rt]);
            else
                gte_write_ctrl(ctx, (uint8_t)rd, r[rt]);
            if (pgxp)
                psx_pgxp_cop2(ctx, insn, r[rt], 0);
        } else {
            return refuse(pc, insn, "COP2 op");
        }
        break;
    }
    case 0x20: case 0x24: {  // LB, LBU
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        const uint32_t b = psx_cyc_load_byte(ctx, addr, rt, 1u << rs) & 0xFFu;
        const uint32_t v = op == 0x20 ? (uint32_t)(int32_t)(int8_t)b : b;
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x21: case 0x25: {  // LH, LHU
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 1)) {
            result = address_error(ctx, epc, addr, 4, Slot);
            break;
        }
        const uint32_t h = psx_cyc_load_half(ctx, addr, rt, 1u << rs) & 0xFFFFu;
        uint32_t v = op == 0x21 ? sext16(h) : h;
        if constexpr (WS)
            v = ws_clip_edge(pc, v);
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x23: {  // LW
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 3)) {
            result = address_error(ctx, epc, addr, 4, Slot);
            break;
        }
        uint32_t v = psx_cyc_load_word(ctx, addr, rt, 1u << rs);
        if constexpr (WS)
            v = ws_word_load(pc, v);
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x22: case 0x26: {  // LWL, LWR
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        const uint32_t v = op == 0x22 ? psx_lwl(ctx, addr, r[rt], rt, 1u << rs) : psx_lwr(ctx, addr, r[rt], rt, 1u << rs);
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x28: {  // SB
        const uint32_t addr = r[rs] + simm;
        g_debug_last_store_pc = pc;
        ctx->mem.mem_write8(addr, r[rt] & 0xFFu);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x29: {  // SH
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 1)) {
            result = address_error(ctx, epc, addr, 5, Slot);
            break;
        }
        uint32_t sv = r[rt];
        if constexpr (WS) {
            if (psx_ws_is_backdrop_site(pc))
                sv = (uint32_t)psx_ws_backdrop_x((int32_t)(int16_t)(sv & 0xFFFFu));
        }
        g_debug_last_store_pc = pc;
        ctx->mem.mem_write16(addr, sv & 0xFFFFu);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, sv);
        break;
    }
    case 0x2B: {  // SW
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 3)) {
            result = address_error(ctx, epc, addr, 5, Slot);
            break;
        }
        store_word(ctx, pc, addr, r[rt]);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x2A: case 0x2E: {  // SWL, SWR
        const uint32_t addr = r[rs] + simm;
        g_debug_last_store_pc = pc;
        if (op == 0x2A)
            psx_swl(ctx, addr, r[rt]);
        else
            psx_swr(ctx, addr, r[rt]);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x32: {  // LWC2
        if (KV_UNLIKELY(!cop_usable(ctx, 2)))
            return cop_unusable(ctx, epc, 2, Slot);
        const uint32_t addr = r[rs] + simm;
        psx_gte_stall(ctx);
        const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, (uint8_t)rt, v);
        if (pgxp)
            psx_pgxp_cop2(ctx, insn, v, addr);
        break;
    }
    case 0x3A: {  // SWC2
        if (KV_UNLIKELY(!cop_usable(ctx, 2)))
            return cop_unusable(ctx, epc, 2, Slot);
        const uint32_t addr = r[rs] + simm;
        psx_gte_stall(ctx);
        const uint32_t v = gte_read_data(ctx, (uint8_t)rt);
        store_word(ctx, pc, addr, v);
        gte_precision_store_word(addr, rt);
        if (pgxp)
            psx_pgxp_cop2(ctx, insn, v, addr);
        break;
    }
    default:
        return refuse(pc, insn, "primary opcode");
    }

    return result;

transfer:
    // Branches and jumps: condition, target and link are settled; the delay
    // slot runs, then the transfer (or the call handling) completes.
    if constexpr (!Slot) {
        const uint32_t slot_pc = pc + 4;
        const uint32_t w = fetch_word(slot_pc);
        uint32_t slot_next = pc;
        int slot_res = exec_impl<true, WS>(ctx, slot_pc, w, &slot_next);
        ++g_dirty_ram_insns_run;
        if (KV_UNLIKELY(slot_res == 3))
            return 1;  // an exception of the slot: the vector is in ctx->pc
        if (KV_UNLIKELY(slot_res == 4)) {
            // A transfer in the slot, as the R3000's pipeline runs it: the
            // instruction where this transfer goes (its target, or pc + 8
            // when not taken) is fetched next and runs as the second
            // transfer's delay slot; then the second transfer goes to its
            // target, or on after that instruction when it is not taken. No
            // call handling: a call in such a pair is a plain jump.
            const uint32_t first = (xfer_kind != XFER_BRANCH || taken) ? xfer_target : pc + 8;
            const uint32_t second = s_slot_xfer_target;
            const int second_taken = s_slot_xfer_taken;
            const uint32_t w2 = fetch_word(first);
            if (KV_UNLIKELY(is_transfer_word(w2))) {
                // A third transfer in a row is refused.
                ctx->pc = second_taken ? second : first + 4;
                return refuse(first, w2, "control-transfer in delay slot");
            }
            uint32_t next2 = slot_pc;
            const int r2 = exec_impl<true, WS>(ctx, first, w2, &next2);
            ++g_dirty_ram_insns_run;
            if (KV_UNLIKELY(r2 == 3))
                return 1;
            ctx->pc = second_taken ? second : first + 4;
            return r2 == 2 ? 2 : 1;
        }
        if (KV_UNLIKELY(slot_res == 2)) {
            // The branch's target still wins; the run that sees the refusal ends.
            ctx->pc = (xfer_kind != XFER_BRANCH || taken) ? xfer_target : pc + 8;
            return 2;
        }
        if (xfer_kind == XFER_BRANCH) {
            ctx->pc = taken ? xfer_target : pc + 8;
            return 1;
        }
        if (xfer_kind == XFER_JAL)
            return call_jal(ctx, pc, xfer_target, pc + 8, next_pc);
        return call_jalr(ctx, pc, xfer_target, xfer_rd, pc + 8, next_pc);
    } else {
        (void)xfer_kind;
        (void)xfer_rd;
        s_slot_xfer_target = xfer_target;
        s_slot_xfer_taken = xfer_kind != XFER_BRANCH || taken;
        return 4;
    }
#undef rs
#undef rt
#undef rd
}

template <bool Slot>
static int exec_ws(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc)
{
    return exec_impl<Slot, true>(ctx, pc, insn, next_pc);
}

int exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc)
{
    return exec_impl<false>(ctx, pc, insn, next_pc) ? 1 : 0;
}

void exec_delay_slot(CPUState *ctx, uint32_t addr)
{
    const uint32_t w = fetch_word(addr);
    const uint32_t op = w >> 26;
    if ((op >= 1 && op <= 7) || (op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09))) {
        refuse(addr, w, "control-transfer in delay slot");
        return;
    }
    uint32_t next = addr - 4;  // the transfer whose slot it is, for EPC
    exec_impl<true>(ctx, addr, w, &next);
    ++g_dirty_ram_insns_run;
}

// ---- Interrupt polls ---------------------------------------------------------------------------

static inline int poll_result(CPUState *ctx, uint32_t pc)
{
    if (g_psx_call_bail)
        return 1;
    if (ctx->pc == 0) {
        if (pc != 0)
            ++g_async_rfe_fire_count;
        ctx->pc = pc;
        return 0;
    }
    return ((ctx->pc ^ pc) & 0x1FFFFFFFu) ? 1 : 0;
}

// The poll itself, for callers that found pc not yet checked at the
// current cycle.
static KV_ALWAYS_INLINE int pump_unchecked(CPUState *ctx, uint32_t pc, uint32_t site)
{
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    // The check point first books the pending batch (unless guest time is
    // frozen); done here with the inline booking step, it finds none, and
    // its inline quick exit can apply (nothing pending: nothing latched, the
    // resume pc and site unused).
    if (g_psx_cyc_batch && !g_psx_cyc_local_acc && !g_psx_guest_time_frozen)
        psx_book_batch_plus(0);
    if (psx_check_interrupts_quick(ctx))
        return poll_result(ctx, pc);
    const uint32_t safe = g_dirty_safe_resume_pc, old_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = pc;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = safe;
    g_cosim_dirty_pump_site = old_site;
    return poll_result(ctx, pc);
}

void dirty_ram_note_irq_pump() { s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run; }

int dirty_ram_pump_boundary(CPUState *ctx, uint32_t pc, uint32_t site)
{
    if (!psx_interrupts_checked_at_current_cycle(pc))
        return pump_unchecked(ctx, pc, site);
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    return poll_result(ctx, pc);
}

// ---- Calls into translated code ------------------------------------------------------------------

void interp_reset_env_cache()
{
    s_mixed_owner = -1;
    s_mixed_stack_kb = -1;
}

static int host_stack_too_deep()
{
    if (s_mixed_owner < 0) {
        const char *v = std::getenv("PSX_MIXED_OWNER");
        s_mixed_owner = (!v || v[0] != '0') ? 1 : 0;
    }
    if (!s_mixed_owner)
        return 0;
    if (s_mixed_stack_kb < 0) {
        const char *v = std::getenv("PSX_MIXED_STACK_KB");
        long kb = (v && *v) ? std::strtol(v, nullptr, 10) : 700;
        if (kb < 64)
            kb = 64;
        if (kb > 1L << 30)
            kb = 1L << 30;
        s_mixed_stack_kb = (int)kb;
    }
    uintptr_t low = 0, high = 0;
    if (!platform_stack_bounds(&low, &high))
        return 0;
    const uintptr_t sp = platform_stack_pointer();
    const uintptr_t used = high > sp ? high - sp : 0;
    // The limit never reaches past the stack it guards (a guest thread's
    // fiber may be smaller than the limit): a quarter of the stack stays
    // for the call the limit refuses and for what runs below it.
    const uintptr_t size = high > low ? high - low : 0;
    uintptr_t limit = (uintptr_t)s_mixed_stack_kb * 1024u;
    if (limit > size - size / 4)
        limit = size - size / 4;
    return used > limit;
}

int interp_enter_compiled(CPUState *ctx, uint32_t target)
{
    if (KV_UNLIKELY(psx_hot_site_is(target, PSX_HOT_SITE_REENTRY)))
        psx_hot_site_count(&g_site_interp);
    if (!psx_game_text_native_ok(target))
        return 0;
    if (host_stack_too_deep()) {
        ctx->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    ++g_mixed_depth;
    ls_func_enter(target, ctx);
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_compiled(ctx, target);
    g_exec_phase = phase;
    ls_func_exit(target, ctx, r);
    --g_mixed_depth;
    return r;
}

int psx_call_contract(CPUState *ctx, uint32_t ret, uint32_t sp0)
{
    if (ctx->gpr[29] == sp0 && ctx->gpr[31] == ret)
        return 0;
    ++g_psx_bail_first;
    psx_bail_record(ret, sp0, ctx->gpr[31], ctx->gpr[29]);
    ctx->pc = ctx->gpr[31];
    g_psx_call_bail = 1;
    return 1;
}

int dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t ret, uint32_t *next_pc)
{
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    ctx->pc = 0;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = phase;
    g_unsupported_seen = 0;  // refusals inside the callee are its own
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    ctx->pc = ret;
    dirty_ram_pump_boundary(ctx, ret, 5);
    if (g_psx_call_bail)
        return 1;
    if (ctx->pc == 0 && ret != 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = ret;
    }
    if ((ctx->pc ^ ret) & 0x1FFFFFFFu)
        return 1;
    ctx->pc = 0;
    *next_pc = ret;
    return 0;
}

// After a native callee ran: continue behind the call when it kept the
// contract, else hand its pc on or start the bail. *code: the call/return
// ring's outcome (2 bail, 3 pc left, 4 contract broken, 261 redirected at
// the return point, 5 continued).
static int after_native_call(CPUState *ctx, uint32_t ret, uint32_t sp0, uint32_t *next_pc, uint32_t *code)
{
    g_unsupported_seen = 0;
    if (g_psx_call_bail) {
        *code = 2;
        return 1;
    }
    if (ctx->pc != 0) {
        *code = 3;
        return 1;
    }
    if (psx_call_contract(ctx, ret, sp0)) {
        *code = 4;
        return 1;
    }
    ctx->pc = ret;
    if (dirty_ram_pump_boundary(ctx, ret, 5)) {
        *code = 261;
        return 1;
    }
    ctx->pc = 0;
    *next_pc = ret;
    *code = 5;
    return 0;
}

static inline int plain_transfer(CPUState *ctx, uint32_t target)
{
    ctx->pc = target;
    return 1;
}

static inline uint32_t call_m(uint32_t target) { return ram_phys(target); }

static int call_jal(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t ret, uint32_t *next_pc)
{
    if (g_precise_mode || g_ls_interp_replay || in_span(pc))
        return plain_transfer(ctx, target);
    const uint32_t sp0 = ctx->gpr[29];
    ctx->pc = 0;
    int ran = interp_enter_compiled(ctx, target);
    if (!ran) {
        ctx->pc = 0;
        ran = overlay_loader_call_native(ctx, target);
    }
    uint32_t code;
    if (ran)
        return after_native_call(ctx, ret, sp0, next_pc, &code);
    const uint32_t m = call_m(target);
    if ((target & 0x1F800000u) == 0 && m <= 0xFFFFu)
        return dispatch_nonlocal_call(ctx, target, ret, next_pc);
    if (dirty_ram_is_dirty(target) && dirty_ram_word_looks_decodable(fetch_word(target)))
        return plain_transfer(ctx, target);
    return dispatch_nonlocal_call(ctx, target, ret, next_pc);
}

// The call handling of JALR; *code: its outcome for the call/return ring.
static int call_jalr_coded(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t rd, uint32_t ret,
                           uint32_t *next_pc, uint32_t *code)
{
    if (g_precise_mode || g_ls_interp_replay || in_span(pc)) {
        *code = 1;
        return plain_transfer(ctx, target);
    }
    if (rd != 31) {
        *code = 14;
        return plain_transfer(ctx, target);
    }
    const uint32_t sp0 = ctx->gpr[29];
    ctx->pc = 0;
    if (interp_enter_compiled(ctx, target))
        return after_native_call(ctx, ret, sp0, next_pc, code);
    ctx->pc = 0;
    if (overlay_loader_call_native(ctx, target)) {
        const int r = after_native_call(ctx, ret, sp0, next_pc, code);
        *code += 5;  // the same outcomes for a callee run as an overlay shard
        return r;
    }
    const uint32_t m = call_m(target);
    if (m <= 0xFFFFu || !dirty_ram_is_dirty(target)) {
        const int r = dispatch_nonlocal_call(ctx, target, ret, next_pc);
        *code = g_nl_exit_code + ((r == 1 && g_nl_exit_code == 13) ? 256u : 0u);
        return r;
    }
    *code = 14;
    return plain_transfer(ctx, target);
}

static int call_jalr(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t rd, uint32_t ret, uint32_t *next_pc)
{
    uint32_t code = 0;
    if (KV_UNLIKELY(g_callret_lo < g_callret_hi)) {
        const int slot = callret_begin(ctx, pc, target);
        const int r = call_jalr_coded(ctx, pc, target, rd, ret, next_pc, &code);
        callret_end(slot, ctx, code);
        return r;
    }
    return call_jalr_coded(ctx, pc, target, rd, ret, next_pc, &code);
}

// The dirty state of pc's page, re-read unless the last page read was this
// one and dirty.
static inline int page_dirty_cached(uint32_t pc, uint32_t *last_page, int *last_dirty)
{
    const uint32_t page = pc >> 12;
    if (page == *last_page && *last_dirty)
        return 1;
    *last_page = page;
    *last_dirty = dirty_ram_is_dirty(pc);
    return *last_dirty;
}

// ---- Decoded blocks ---------------------------------------------------------------------------
// Straight-line runs of RAM code are decoded once into compact records (an
// operation kind and its operands) and kept in a direct-mapped table keyed by
// the virtual start address. A block ends at a control transfer (its delay
// slot included), before an instruction the block runner leaves to the
// single-step executor (COP0, SYSCALL, BREAK, ADD, ADDI, SUB, refused words), at the end of
// its 4 KiB page, or after kBlockMax words.
//
// A block keeps the words it was decoded from; every entry compares them with
// RAM, so code rewritten by any path (the bus, DMA, the host) is decoded
// again before it runs. A store made by the block itself into its own words,
// or one that cleared its page's execution bitmap, ends the block after the
// store, and execution goes on from a fresh lookup.
//
// The runner keeps the executor's per-instruction rules: the instruction
// cache test and the issue charge of every instruction in order, the
// load-shadow steps, the execution bitmaps, the address-error exceptions. Two
// things are carried in locals while nothing can observe them: one-cycle
// charges of instructions that touch only registers (booked, in order, before
// the next instruction that reads the clock or leaves the runner), and the
// count of instructions run (written back before any call that can read it).
// A branch that ends a block gets the dispatch loop's transfer step (the
// interrupt poll in its quick form, the continuation tests, the debug poll
// and the instruction guard) in the runner, which then goes straight into
// the next block when that block runs in the same form; everything else
// returns to the loop.

enum : uint8_t {
    OP_NOP, OP_SLL, OP_SRL, OP_SRA, OP_SLLV, OP_SRLV, OP_SRAV, OP_ADDU, OP_SUBU, OP_AND, OP_OR, OP_XOR, OP_NOR,
    OP_SLT, OP_SLTU, OP_MTHI, OP_MTLO, OP_ADDIU, OP_SLTI, OP_SLTIU, OP_ANDI, OP_ORI, OP_XORI, OP_LI,
    // Operations that call out (the clock must be current).
    OP_MFHI, OP_MFLO, OP_MULT, OP_MULTU, OP_DIV, OP_DIVU, OP_LB, OP_LBU, OP_LH, OP_LHU, OP_LW, OP_LWL, OP_LWR,
    OP_SB, OP_SH, OP_SW, OP_SWL, OP_SWR, OP_GTE, OP_MFC2, OP_CFC2, OP_MTC2, OP_CTC2, OP_LWC2, OP_SWC2,
    // Transfers (always followed by their delay slot in the block).
    OP_BEQ, OP_BNE, OP_BLEZ, OP_BGTZ, OP_BLTZ, OP_BGEZ, OP_BLTZAL, OP_BGEZAL, OP_J, OP_JAL, OP_JR, OP_JALR,
    OP_END,  // after the last word (a block that does not end in a transfer)
    OP_END_BRANCH,  // after the slot of a branch, J or JR
    OP_END_CALL,    // after the slot of JAL or JALR
    OP_COUNT,
    OP_NONE = 0xFF,  // not run by blocks
};
static constexpr uint8_t kFirstTransferOp = OP_BEQ;

struct BlockOp {
    uint8_t kind;
    uint8_t rs, rt, rd;
    uint32_t imm;   // immediate (extended as the instruction uses it), shift amount or transfer target
    uint32_t mask;  // registers the instruction names (ends a load overlap)
    uint8_t nop_slot;  // a transfer that ends its block with OP_END_BRANCH and a no-op in its slot
    uint8_t taken_si;  // a branch or J: its successor hint's index when it is taken (target pc + 8: 1)
    uint8_t nop_next;  // a load followed in its block by a no-op (the load-delay slot filled with one):
                       // 1, or 2 when a register-only operation follows the no-op in the block
    const void *h;   // its handler in the runner form the block last ran in unmarked
    const void *hm;  // and in the marking form it last ran in
};

static constexpr uint32_t kBlockMax = 32;
static constexpr uint32_t kBlockSlots = 4096;

struct Block {
    uint32_t pc;         // virtual start address (tag)
    uint32_t phys;       // RAM offset of the first word
    uint32_t n;          // words decoded (0: empty slot)
    uint32_t steps;      // executor steps: n, or n - 1 when a transfer and its slot end the block
    uint32_t mark_page;  // page index of the execution bitmaps (kRamPages: not marked)
    uint32_t end_pc;     // pc + 4 * n (the fall-through target)
    uint64_t mark_epoch; // page epoch in which every word was marked (all ones: never)
    uint64_t mark_bits;  // its words' bits in the 64 from the execution-bitmap word of pc on
    Block *succ[2];      // last blocks chained to after a branch (0: taken, 1: fall-through);
                         // a hint only, checked by start address like a table lookup
                         // (never null: s_no_block when there is none)
    uint64_t seen_gen;   // short-step period in which RAM was last found to hold words
    uint32_t handlers;   // runner form whose handlers the ops hold in h (0: none)
    uint32_t handlers_mark;  // and in hm
    uint8_t text_ok;     // the text re-entry verdict (see text_block_ok), valid for:
    uint32_t text_gen;   //   this dirty-state generation (0: none)
    uint32_t text_tabgen;  // and these dispatch tables
    DirtyRamPcSlot *slot;  // the program counter table slot of its start
    const DirtyRamPcSlot *slot_table;  // the table that slot was found in (null: not looked up)
    uint32_t entry_word;   // its start's word of the dispatch pc bitmap (RAM blocks)
    uint32_t entry_seg;    // and of the dispatch segment bitmap (its segment's plane)
    uint32_t entry_bit;    // its bit in both
    uint64_t entry_epoch;  // epoch of mark_page in which it set that bit (all ones: never)
    uint32_t mark_base;    // the first address of the execution-bitmap word of pc (pc & ~127)
    const uint32_t *tv;    // the cache tag of its first word (g_psx_icache_tv)
    uint32_t words[kBlockMax];
    BlockOp ops[kBlockMax + 1];  // ends with OP_END
};

// The first new mark on page since its bitmaps were cleared: its page bit
// and store note (the note usually stays set across the clears).
static KV_ALWAYS_INLINE void mark_page_first(uint32_t page)
{
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    if (__builtin_expect(!g_dirty_ram_note_page[page], 0))
        dirty_ram_note_page_mark(page);
}

// mark_executed for the words of block b (on a marked page) whose bits are
// m, counted from the execution-bitmap word of its start (a block has at
// most 32 words from that word's 32nd on, so m spans at most two words):
// one mask for each word, then, when one bit was new, the page's bit and
// store note. A marked page lies below 8 MiB, so the block's entry word
// is that bitmap word.
static KV_ALWAYS_INLINE void mark_block_bits(const Block *b, uint64_t m)
{
    const uint32_t page = b->mark_page;
    uint32_t *w = &g_dirty_ram_exec_pc_bitmap[b->entry_word];
    const uint32_t lo = (uint32_t)m, hi = (uint32_t)(m >> 32);
    uint32_t fresh = lo & ~w[0];
    w[0] |= lo;
    if (__builtin_expect(hi != 0, 0)) {
        fresh |= hi & ~w[1];
        w[1] |= hi;
    }
    if (fresh && !((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u))
        mark_page_first(page);
}

// The words of block b from pc from up to (not including) pc to (from <
// to). Out of line: the runner calls it where the marks are due, and
// keeping it there keeps the runner's own registers free.
static __attribute__((noinline)) void mark_block_words(const Block *b, uint32_t from, uint32_t to)
{
    if (b->mark_page >= kRamPages)
        return;
    uint64_t m = b->mark_bits & (~0ull << ((from - b->mark_base) >> 2));
    if (to != b->end_pc)
        m &= ~(~0ull << ((to - b->mark_base) >> 2));
    mark_block_bits(b, m);
}

// A marking run of block b at its end, having run every word: the words
// from pc from on marked (inline: the transfer step makes it at nearly
// every block end of a marking run), and the epoch of its page remembered
// when it is still epoch0, the one the run began in (every word is then
// marked in it).
static KV_ALWAYS_INLINE void mark_block_end(Block *b, uint32_t from, uint64_t epoch0)
{
    const uint32_t page = b->mark_page;
    if (from == b->pc) {
        // The whole block (the usual case: nothing marked it on the way).
        if (page < kRamPages)
            mark_block_bits(b, b->mark_bits);
    } else if (from < b->end_pc && page < kRamPages) {
        mark_block_bits(b, b->mark_bits & (~0ull << ((from - b->mark_base) >> 2)));
    }
    if (s_page_epoch[page] == epoch0)
        b->mark_epoch = epoch0;
}

// Whether a store at addr lands in block b's page: a RAM address below
// KSEG2 whose RAM page is the block's (an unmarked block's page matches
// none).
static KV_ALWAYS_INLINE bool store_into_own_page(const Block *b, uint32_t addr)
{
    return (addr & 0x1F800000u) == 0 && addr <= 0xBFFFFFFFu && ((addr & g_psx_ram_mask) >> 12) == b->mark_page;
}

// Whether a store of width W at addr, made through the bus by block b,
// clears b's page whatever the marks of b's words: a plain RAM store above
// the kernel area into b's page while the page bit is set (the store then
// zeroes the page's bitmaps, the marks of b's words before it included).
template <uint32_t W>
static KV_ALWAYS_INLINE bool store_clears_own_page(CPUState *ctx, const Block *b, uint32_t addr)
{
    const uint32_t page = b->mark_page;
    return psx_mem_store_plain(ctx) && (addr & (W - 1)) == 0 && store_into_own_page(b, addr) && page >= 16 &&
           ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u);
}

static Block *s_blocks = nullptr;
// The successor hint of a branch that has none: its tags match no block the
// hints are checked for (no RAM offset, no short-step period), so the
// chaining steps need not test the hint for null.
static Block s_no_block = [] {
    Block b{};
    b.pc = 1;
    b.phys = 0xFFFFFFFFu;
    b.mark_page = kRamPages;
    b.mark_epoch = ~0ull;
    b.entry_epoch = ~0ull;
    b.seen_gen = ~0ull;
    return b;
}();
static int s_blocks_failed = 0;
// Short-step periods of the block runner (see hop_page in block_run): a new
// number every time a period starts, never reused.
static uint64_t s_fast_gen = 0;
static int s_blocks_off = 0;
uint64_t g_interp_block_builds = 0;

void interp_set_blocks_enabled(int on) { s_blocks_off = on ? 0 : 1; }

void interp_blocks_reset_for_tests()
{
    std::free(s_blocks);
    s_blocks = nullptr;
    s_blocks_failed = 0;
}

// The operations whose runner handlers begin with the register-only
// prologue (BK_PROLOGUE_PURE): those before the ones that call out, and the
// transfers. Their step outside the one-cycle state is the load-delay
// record's alone.
static bool op_register_only(uint8_t kind)
{
    return kind <= OP_LI || (kind >= kFirstTransferOp && kind <= OP_JALR);
}

// Decodes one word into a block operation (kind OP_NONE: single-step it).
static BlockOp decode_op(uint32_t pc, uint32_t w)
{
    BlockOp o{OP_NONE, (uint8_t)((w >> 21) & 31), (uint8_t)((w >> 16) & 31), (uint8_t)((w >> 11) & 31), 0,
              role_mask(w), 0, 0, 0, nullptr, nullptr};
    const uint32_t op = w >> 26;
    const uint32_t simm = sext16(w), uimm = w & 0xFFFFu;
    const uint32_t btarget = pc + 4 + (simm << 2);
    // Register-only operations whose destination is r0 change nothing but
    // their charge.
    auto alu = [&](uint8_t kind, uint8_t dest) { o.kind = dest ? kind : (uint8_t)OP_NOP; };
    switch (op) {
    case 0x00:
        switch (w & 63) {
        case 0x00: o.imm = (w >> 6) & 31; alu(OP_SLL, o.rd); break;
        case 0x02: o.imm = (w >> 6) & 31; alu(OP_SRL, o.rd); break;
        case 0x03: o.imm = (w >> 6) & 31; alu(OP_SRA, o.rd); break;
        case 0x04: alu(OP_SLLV, o.rd); break;
        case 0x06: alu(OP_SRLV, o.rd); break;
        case 0x07: alu(OP_SRAV, o.rd); break;
        case 0x08: o.kind = OP_JR; break;
        case 0x09: o.kind = OP_JALR; break;
        case 0x0C: case 0x0D: break;  // SYSCALL, BREAK
        case 0x10: o.kind = OP_MFHI; break;
        case 0x12: o.kind = OP_MFLO; break;
        case 0x11: o.kind = OP_MTHI; break;
        case 0x13: o.kind = OP_MTLO; break;
        case 0x18: o.kind = OP_MULT; break;
        case 0x19: o.kind = OP_MULTU; break;
        case 0x1A: o.kind = OP_DIV; break;
        case 0x1B: o.kind = OP_DIVU; break;
        case 0x20: case 0x22: break;  // ADD, SUB (overflow exceptions)
        case 0x21: alu(OP_ADDU, o.rd); break;
        case 0x23: alu(OP_SUBU, o.rd); break;
        case 0x24: alu(OP_AND, o.rd); break;
        case 0x25: alu(OP_OR, o.rd); break;
        case 0x26: alu(OP_XOR, o.rd); break;
        case 0x27: alu(OP_NOR, o.rd); break;
        case 0x2A: alu(OP_SLT, o.rd); break;
        case 0x2B: alu(OP_SLTU, o.rd); break;
        default: o.kind = OP_NOP; break;  // other functions: no operation
        }
        break;
    case 0x01:
        o.imm = btarget;
        switch (o.rt) {
        case 0x00: o.kind = OP_BLTZ; break;
        case 0x01: o.kind = OP_BGEZ; break;
        case 0x10: o.kind = OP_BLTZAL; break;
        case 0x11: o.kind = OP_BGEZAL; break;
        default: break;
        }
        break;
    case 0x02: o.kind = OP_J; o.imm = ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u); break;
    case 0x03: o.kind = OP_JAL; o.imm = ((w & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u); break;
    case 0x04: o.kind = OP_BEQ; o.imm = btarget; break;
    case 0x05: o.kind = OP_BNE; o.imm = btarget; break;
    case 0x06: o.kind = OP_BLEZ; o.imm = btarget; break;
    case 0x07: o.kind = OP_BGTZ; o.imm = btarget; break;
    case 0x08: break;  // ADDI (overflow exception)
    case 0x09: o.imm = simm; alu(OP_ADDIU, o.rt); break;
    case 0x0A: o.imm = simm; alu(OP_SLTI, o.rt); break;
    case 0x0B: o.imm = simm; alu(OP_SLTIU, o.rt); break;
    case 0x0C: o.imm = uimm; alu(OP_ANDI, o.rt); break;
    case 0x0D: o.imm = uimm; alu(OP_ORI, o.rt); break;
    case 0x0E: o.imm = uimm; alu(OP_XORI, o.rt); break;
    case 0x0F: o.imm = uimm << 16; alu(OP_LI, o.rt); break;
    case 0x12:
        if (w & (1u << 25))
            o.kind = OP_GTE;
        else if (o.rs == 0)
            o.kind = OP_MFC2;
        else if (o.rs == 2)
            o.kind = OP_CFC2;
        else if (o.rs == 4)
            o.kind = OP_MTC2;
        else if (o.rs == 6)
            o.kind = OP_CTC2;
        break;
    case 0x20: o.kind = OP_LB; o.imm = simm; break;
    case 0x21: o.kind = OP_LH; o.imm = simm; break;
    case 0x22: o.kind = OP_LWL; o.imm = simm; break;
    case 0x23: o.kind = OP_LW; o.imm = simm; break;
    case 0x24: o.kind = OP_LBU; o.imm = simm; break;
    case 0x25: o.kind = OP_LHU; o.imm = simm; break;
    case 0x26: o.kind = OP_LWR; o.imm = simm; break;
    case 0x28: o.kind = OP_SB; o.imm = simm; break;
    case 0x29: o.kind = OP_SH; o.imm = simm; break;
    case 0x2A: o.kind = OP_SWL; o.imm = simm; break;
    case 0x2B: o.kind = OP_SW; o.imm = simm; break;
    case 0x2E: o.kind = OP_SWR; o.imm = simm; break;
    case 0x32: o.kind = OP_LWC2; o.imm = simm; break;
    case 0x3A: o.kind = OP_SWC2; o.imm = simm; break;
    default: break;  // COP0 and refused opcodes
    }
    if ((o.kind >= OP_BEQ && o.kind <= OP_BGEZAL) || o.kind == OP_J)
        o.taken_si = o.imm == pc + 8;
    return o;
}

// Decodes the block at pc (RAM offset phys) into b. Leaves n = 0 when the
// first word is not for blocks.
static void block_build(Block *b, uint32_t pc, uint32_t phys)
{
    ++g_interp_block_builds;
    b->pc = pc;
    b->phys = phys;
    b->mark_epoch = ~0ull;
    b->entry_epoch = ~0ull;
    b->seen_gen = 0;
    b->handlers = 0;
    b->handlers_mark = 0;
    b->text_gen = 0;
    b->slot = nullptr;
    b->slot_table = nullptr;
    const uint32_t p = pc & 0x1FFFFFFFu;
    // Text re-entries happen only at RAM addresses (KUSEG, KSEG0 or KSEG1).
    b->entry_word = (p >> 7) & 0xFFFFu;
    b->entry_seg = (pc >= 0xA0000000u ? 2u : pc >= 0x80000000u ? 1u : 0u) * 65536u + b->entry_word;
    b->entry_bit = 1u << ((p >> 2) & 31);
    b->mark_base = pc & ~127u;
    b->tv = &g_psx_icache_tv[(pc >> 2) & 0x3FFu];
    b->mark_page = p < g_psx_ram_size && !(pc & 3) ? p >> 12 : kRamPages;
    const uint32_t room = (0x1000u - (pc & 0xFFFu)) >> 2;
    const uint32_t limit = room < kBlockMax ? room : kBlockMax;
    uint32_t n = 0, steps = 0;
    while (n < limit) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + phys + 4 * n, 4);
        const BlockOp o = decode_op(pc + 4 * n, w);
        if (o.kind == OP_NONE)
            break;
        if (o.kind >= kFirstTransferOp) {
            // The transfer joins the block only together with its slot.
            if (n + 1 >= limit)
                break;
            uint32_t sw;
            std::memcpy(&sw, g_psx_ram + phys + 4 * (n + 1), 4);
            const BlockOp so = decode_op(pc + 4 * (n + 1), sw);
            if (so.kind == OP_NONE || so.kind >= kFirstTransferOp)
                break;
            b->words[n] = w;
            b->ops[n] = o;
            b->words[n + 1] = sw;
            b->ops[n + 1] = so;
            n += 2;
            steps += 1;
            break;
        }
        b->words[n] = w;
        b->ops[n] = o;
        ++n;
        ++steps;
    }
    b->n = n;
    b->steps = steps;
    b->end_pc = pc + 4 * n;
    b->mark_bits = n ? ((2ull << (n - 1)) - 1) << ((pc >> 2) & 31) : 0;
    uint8_t end = OP_END;
    if (steps != n)
        end = (b->ops[n - 2].kind == OP_JAL || b->ops[n - 2].kind == OP_JALR) ? OP_END_CALL : OP_END_BRANCH;
    b->ops[n] = BlockOp{end, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
    if (end == OP_END_BRANCH && b->ops[n - 1].kind == OP_NOP)
        b->ops[n - 2].nop_slot = 1;
    for (uint32_t q = 0; q + 1 < n; ++q) {
        const uint8_t kind = b->ops[q].kind;
        if (kind >= OP_LB && kind <= OP_LW && b->ops[q + 1].kind == OP_NOP)
            b->ops[q].nop_next = q + 2 < n && op_register_only(b->ops[q + 2].kind) ? 2 : 1;
    }
    if (n == 0)
        b->pc = 1;  // never a tag: an empty block is not kept
}

static KV_ALWAYS_INLINE bool same16(const uint8_t *a, const uint8_t *b)
{
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// 1 when RAM still holds the words b was decoded from, compared four at a
// time (the last four overlapping the ones before when n is not a multiple
// of four), or as two overlapping pairs for two or three words.
static KV_ALWAYS_INLINE bool block_words_match(const Block *b)
{
    const uint8_t *ram = g_psx_ram + b->phys;
    const uint8_t *words = (const uint8_t *)b->words;
    const uint32_t n = b->n;
    if (n >= 4) {
        if (n <= 8) {
            // The first four words and the last four (overlapping when n < 8).
            uint64_t a0, a1, a2, a3, b0, b1, b2, b3;
            const uint32_t tail = 4 * (n - 4);
            std::memcpy(&a0, ram, 8);
            std::memcpy(&a1, ram + 8, 8);
            std::memcpy(&a2, ram + tail, 8);
            std::memcpy(&a3, ram + tail + 8, 8);
            std::memcpy(&b0, words, 8);
            std::memcpy(&b1, words + 8, 8);
            std::memcpy(&b2, words + tail, 8);
            std::memcpy(&b3, words + tail + 8, 8);
            return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2) | (a3 ^ b3)) == 0;
        }
        uint32_t k = 0;
        for (; k + 4 < n; k += 4)
            if (!same16(ram + 4 * k, words + 4 * k))
                return false;
        return same16(ram + 4 * (n - 4), words + 4 * (n - 4));
    }
    if (n >= 2) {
        // Two overlapping pairs cover two or three words.
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, ram, 8);
        std::memcpy(&a1, ram + 4 * (n - 2), 8);
        std::memcpy(&b0, words, 8);
        std::memcpy(&b1, words + 4 * (n - 2), 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return n == 0 || std::memcmp(ram, words, 4) == 0;
}

// The block at pc, decoded again when RAM no longer holds its words; null
// when pc starts no block (or the table cannot be had).
static KV_ALWAYS_INLINE Block *block_get(uint32_t pc, uint32_t phys)
{
    if (__builtin_expect(!s_blocks, 0)) {
        if (s_blocks_failed)
            return nullptr;
        s_blocks = (Block *)std::calloc(kBlockSlots, sizeof(Block));
        if (!s_blocks) {
            s_blocks_failed = 1;
            return nullptr;
        }
        for (uint32_t k = 0; k < kBlockSlots; ++k) {
            s_blocks[k].pc = 1;
            s_blocks[k].succ[0] = s_blocks[k].succ[1] = &s_no_block;
        }
    }
    Block *b = &s_blocks[((pc >> 2) * 0x9E3779B1u) >> (32 - 12)];
    static_assert(kBlockSlots == 1u << 12, "slot index width");
    if (__builtin_expect(b->pc == pc && b->phys == phys, 1)) {
        if (block_words_match(b))
            return b;
    }
    block_build(b, pc, phys);
    return b->n ? b : nullptr;
}

// The load-delay state as the block runner tracks it between operations.
enum : uint32_t {
    LD_QUIET = 1,   // no overlap runs, none waits to be installed: a non-load
                    // instruction's issue step is one charged cycle
    LD_SHADOW = 2,  // nothing waits to be installed, the running countdown is above zero
    // Known only to the runner (ld_class never answers them):
    LD_LOADED = 3,     // a quiet load into rt > 0 just ran: ld_current 0, rt pending with 5
                       // cycles, ld_last and the spare slot as in the quiet state
    LD_INSTALLED = 4,  // the step after it ran: ld_current = ld_last = rt, countdown 5,
                       // nothing pending, 5 pending cycles
};

// Nothing waits to be installed: the spare slot holds the low byte of the
// pending cycles, ld_last and ld_pending_reg are none (one read of the four
// bytes from the spare slot on).
static KV_ALWAYS_INLINE bool ld_nothing_pending(const CPUState *ctx)
{
    uint32_t tail;
    std::memcpy(&tail, &ctx->ld_countdown[PSX_LD_NONE], 4);
    return (tail & 0xFFFF00FFu) ==
           ((uint32_t)PSX_LD_NONE << 24 | (uint32_t)PSX_LD_NONE << 16 | (uint8_t)ctx->ld_pending_cycles);
}

// LD_QUIET, LD_SHADOW, or 0 for any other state.
static KV_ALWAYS_INLINE uint32_t ld_class(const CPUState *ctx)
{
    if (!ld_nothing_pending(ctx))
        return 0;
    return ctx->ld_countdown[ctx->ld_current & 31u] == 0 ? LD_QUIET : LD_SHADOW;
}

static KV_ALWAYS_INLINE int charge_n(uint32_t k);

// Step 8 of a non-load instruction outside replay (mask: its registers).
// 0 when its charge went through the shared routine.
static KV_ALWAYS_INLINE int ld_step(CPUState *ctx, uint32_t mask)
{
    const uint32_t cur = ctx->ld_current & 31;
    uint8_t &cd = ctx->ld_countdown[cur];
    int quick = 1;
    if (cd > 0) {
        if (--cd && ((mask >> cur) & 1u))
            cd = 0;
    } else {
        quick = charge_n(1);
    }
    if (!ld_nothing_pending(ctx)) {
        const uint8_t pr = ctx->ld_pending_reg;
        const uint8_t p = pr <= PSX_LD_NONE ? pr : PSX_LD_NONE;
        ctx->ld_countdown[p] = (uint8_t)ctx->ld_pending_cycles;
        ctx->ld_current = (uint8_t)(ctx->ld_current | (p & 31));
        ctx->ld_last = p;
        ctx->ld_pending_reg = PSX_LD_NONE;
    }
    return quick;
}

// Whether charge_n(k) takes the one-by-one way, which may book the clock
// and service devices.
static KV_ALWAYS_INLINE bool charge_n_calls(uint32_t k)
{
    return __builtin_expect(g_psx_cyc_not_plain != 0 || psx_cycle_count + g_psx_cyc_batch + k >= psx_next_service_cycle,
                            0);
}

// The one-by-one way of charge_n.
static KV_ALWAYS_INLINE void charge_each(uint32_t k)
{
    while (k--)
        charge_one();
}

// k one-cycle charges in a row (k > 0), with the result of k calls of
// charge_one. When the k cycles end before the device deadline, no booking
// among them could reach it, so no device service falls inside; the batch
// then just grows by k (the limit's early bookings only move cycles from the
// batch to the booked count, the clock is the same). Otherwise one by one.
// 1 when the batch just grew (nothing was called).
static KV_ALWAYS_INLINE int charge_n(uint32_t k)
{
    if (!charge_n_calls(k)) {
        g_psx_cyc_batch += k;
        return 1;
    }
    charge_each(k);
    return 0;
}

// Charge of a word or half load from RAM (aligned, KUSEG/KSEG0/KSEG1
// mirrors) when nothing but the charge and the load-overlap bookkeeping is
// to do: load-delay timing on, no load/store observer, plain guest time, and
// the issue cycle plus the access time end before the device deadline (so no
// service can fall inside; the batch just grows, as for charge_n). 0 when
// the shared load routine must do it (nothing changed then).
static KV_ALWAYS_INLINE int ram_load_charge_quick(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask)
{
    if (__builtin_expect(((addr & 0x1F800000u) | (uint32_t)(g_ls_mode | g_ds_recording | g_ram_read_watch_active)) !=
                                 0 ||
                             g_psx_load_delay != 1 || g_psx_cyc_not_plain != 0,
                         0))
        return 0;
    const uint32_t add = (ctx->ld_countdown[ctx->ld_current & 31] > 0 ? 0u : 1u) +
                         (ctx->ld_pending_reg >= PSX_LD_NONE ? 7u : 5u);
    const uint32_t b = g_psx_cyc_batch;
    if (__builtin_expect(b > 0x7FFFFFFFu || psx_cycle_count + b + add >= psx_next_service_cycle, 0))
        return 0;
    psx_cyc_load_charge_plain(ctx, rt, mask);
    return 1;
}

// A byte load from RAM has gates of its own: the shared byte routine also
// adds the optional poll-proof surcharge and leaves DMA-driven loads to the
// bus. 1 when one of them is closed.
static KV_ALWAYS_INLINE bool ram_load_byte_gates_closed(CPUState *ctx, uint32_t addr)
{
    return __builtin_expect(g_psx_poll_proof != 0 || g_dma_exec_depth > 0 || addr >= 0xC0000000u ||
                                ctx->ld_current >= 32,
                            0);
}

// The same for a byte load from RAM.
static KV_ALWAYS_INLINE int ram_load_byte_charge_quick(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask)
{
    if (ram_load_byte_gates_closed(ctx, addr))
        return 0;
    return ram_load_charge_quick(ctx, addr, rt, mask);
}

// A RAM load met in the quiet state (no overlap running, none waiting to be
// installed, so its issue cycle is charged and the access time is 7), with
// kp one-cycle charges of the words before it still pending. When its gates
// are open (those of ram_load_charge_quick) and everything ends before the
// device deadline, the pending charges, the issue cycle and the access time
// go into the batch at once, and of the load-delay record only the running
// slot, the pending register and its cycles change: every other store of the
// general charge would rewrite the byte already there. 0 when the ordinary
// way must do it (nothing changed then). The deadline is asked with one
// cycle to spare, the next word's issue cycle: a no-op after the load
// (load_quiet_done) then takes it without asking again.
static KV_ALWAYS_INLINE int ram_load_quiet(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t kp)
{
    if (__builtin_expect(((addr & 0x1F800000u) | (uint32_t)(g_ls_mode | g_ds_recording | g_ram_read_watch_active)) !=
                                 0 ||
                             g_psx_load_delay != 1 || g_psx_cyc_not_plain != 0,
                         0))
        return 0;
    const uint64_t b = (uint64_t)g_psx_cyc_batch + kp;
    if (__builtin_expect(b > 0x7FFFFFFFu || psx_cycle_count + b + 9 >= psx_next_service_cycle, 0))
        return 0;
    g_psx_cyc_batch = (uint32_t)b + 8;
    ctx->ld_current = 0;
    ctx->ld_pending_cycles = 5;
    ctx->ld_pending_reg = (uint8_t)rt;
    return 1;
}

static KV_ALWAYS_INLINE uint32_t ram_read16(uint32_t addr)
{
    uint16_t h;
    std::memcpy(&h, g_psx_ram + psx_cyc_ram_offset(addr, 1), 2);
    return h;
}

static KV_ALWAYS_INLINE uint32_t ram_read32(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, g_psx_ram + psx_cyc_ram_offset(addr, 3), 4);
    return w;
}

// The same for a byte load (the gates of ram_load_byte_charge_quick).
static KV_ALWAYS_INLINE int ram_load_byte_quiet(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t kp)
{
    if (ram_load_byte_gates_closed(ctx, addr))
        return 0;
    return ram_load_quiet(ctx, addr, rt, kp);
}

// ---- Text-image re-entry ----------------------------------------------------------------
// A run of text-image code ends at every transfer to clean text, and the
// dispatcher's next step at that address comes straight back here for a
// new run there, when the address has no table row and nothing on the way
// acts. That round trip is made in place: the run's end, the dispatcher's
// step (the function trace's tail entry) and the new run's entry (the
// program counter table, the dispatch bitmaps, the entry poll's count) are
// kept as the round trip keeps them, and the run goes on at the address as
// that new run. The tests are split by what they depend on: the address
// and the tables (kept per decoded block), the state of the hooks (kept
// until a dispatch step comes between) and what changes at every transfer.

static int text_page_flows(const PsxGameTables *game, uint32_t pc);
static DirtyRamPcSlot *pc_slot(uint32_t phys);
static int entry_poll_read_env();
// PSX_DIRTY_ENTRY_POLL, read once (the transfer steps ask at every transfer).
static KV_ALWAYS_INLINE int entry_poll_enabled()
{
    const int on = s_entry_poll_enabled;
    return __builtin_expect(on >= 0, 1) ? on : entry_poll_read_env();
}

// The parts of the round trip that depend on the address t and the tables
// only: word-aligned clean game text above the kernel area with no
// translated function or resume point, none of the interpreter's statistics
// sites, nothing the dispatcher's step or the function trace would run
// there; words: a block of that many words from t must end inside the text
// window (0: none).
static int text_target_ok(uint32_t t, const PsxGameTables *game, uint32_t words)
{
    const uint32_t tp = t & 0x1FFFFFFFu;
    const uint32_t seg = t >> 29;
    if (!game || (seg != 0 && seg != 4 && seg != 5) || (t & 3) || (t & 0x1F800000u) || ram_phys(t) < 0x10000u ||
        tp < game->text_lo ||
        tp >= game->text_hi || game->text_hi - tp < 4 * words || psx_game_row_in(game, tp) ||
        dirty_ram_is_dirty(t) || psx_hot_site_is(t, PSX_HOT_SITE_REENTRY) || psx_hot_site_is(t, PSX_HOT_SITE_DISPATCH))
        return 0;
    if (words && !text_page_flows(game, t))
        return 0;
    return psx_dispatch_step_reaches_interp(t) && fntrace_dispatch_addr_quiet(t);
}

// text_target_ok for a block's start and extent, kept in the block.
// 0: no; otherwise what text_page_flows says of its page (2: the text
// window holds the whole page).
static KV_ALWAYS_INLINE int text_block_ok(Block *b, const PsxGameTables *game)
{
    if (__builtin_expect(b->text_gen != g_dirty_ram_code_gen || b->text_tabgen != g_psx_dispatch_tables_gen, 0)) {
        b->text_ok = text_target_ok(b->pc, game, b->n) ? (uint8_t)text_page_flows(game, b->pc) : 0;
        b->text_gen = g_dirty_ram_code_gen;
        b->text_tabgen = g_psx_dispatch_tables_gen;
    }
    return b->text_ok;
}

// The state of the hooks on the way: no overlay shards or fingerprints, the
// function trace quiet. Kept until a dispatch step (or a debug poll) comes
// between.
static uint64_t s_text_env_steps = ~0ull;
static uint32_t s_text_env_tabgen = 0;
static int s_text_env_ok = 0;

static KV_ALWAYS_INLINE int text_env_ok()
{
    if (__builtin_expect(s_text_env_steps != g_psx_dispatch_steps || s_text_env_tabgen != g_psx_dispatch_tables_gen,
                         0)) {
        s_text_env_ok = !overlay_loader_is_active() && !overlay_fp_enabled() && fntrace_dispatch_state_quiet();
        s_text_env_steps = g_psx_dispatch_steps;
        s_text_env_tabgen = g_psx_dispatch_tables_gen;
    }
    return s_text_env_ok;
}

// What changes at every transfer (t polled already): no mod, HLE, bail,
// RFE-escape or span state, the exit poll would not fire, the stack stays
// in its domain. On success the function trace's tail entry for t is made.
// 0: no; 1: yes; with the entry poll on, 2 when the new entry's poll is due
// by its count (the entry counts), 3 when an interrupt is pending and
// enabled (the dispatcher then polls without counting the entry).
static KV_ALWAYS_INLINE int text_reentry_now(CPUState *ctx, uint32_t t)
{
    if ((g_psx_mod_guest_functions | g_psx_mod_function_entry_hooks | g_psx_call_bail | g_rfe_escape_pending) ||
        g_psx_bios_hle_hook || s_span_hi != 0 || g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095)
        return 0;
    int r = 1;
    if (entry_poll_enabled()) {
        if ((i_stat & i_mask) && !psx_get_in_exception() && (ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u)
            r = 3;
        else if (((s_interp_entry_poll + 1) & 63u) == 0)
            r = 2;
    }
    if (!text_env_ok())
        return 0;
    return fntrace_record_tail_if_same_stack(t, ctx->gpr[29], ctx->gpr[31], psx_get_cycle_count()) ? r : 0;
}

// The counts of text re-entries whose address has no table slot (the probe
// window was full or the table could not be allocated): a re-entry's slot
// is never null, so that its short steps count without testing it. Never
// reported.
static DirtyRamPcSlot s_slot_sink;

// The bookkeeping of the round trip: the old run's end (i: its steps) and
// the new entry at t (b: the block starting there, or null). SHORT: a short step,
// which has just moved the interrupt pump's mark to the instruction count
// (the gap since it is then 0). poll: the entry poll is on. MARK: a short
// step within a marking run.
template <bool SHORT, bool MARK = false>
static KV_ALWAYS_INLINE void text_reenter(uint32_t t, Block *b, DirtyRamPcSlot **slot, uint64_t i, int poll)
{
    ++g_dirty_ram_blocks_run;
    // A short step's old entry was a re-entry too.
    if (SHORT || *slot)
        (*slot)->insns += i;
    if (!SHORT) {
        const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns)
            g_dirty_pump_max_gap_insns = gap;
    }
    // A refusal is made only in a call out, which ends a short-step period:
    // since the period's first entry cleared it, the flag is still clear.
    if (!SHORT)
        g_unsupported_seen = 0;
    DirtyRamPcSlot *s;
    // The table is allocated once and kept: a slot found in it stays valid.
    // A short step's block was entered earlier in its period, which looked
    // its slot up.
    if (SHORT || __builtin_expect(b && b->slot_table, 1)) {
        s = b->slot;
    } else {
        s = pc_slot(t & 0x1FFFFFFFu);
        if (!s)
            s = &s_slot_sink;
        if (b) {
            b->slot = s;
            b->slot_table = g_dirty_ram_pc_table;
        }
    }
    *slot = s;
    ++s->entries;
    // The entry's bits (t is KUSEG, KSEG0 or KSEG1 RAM; b starts at t). An
    // unmarked short step's block had them set in its page's current epoch
    // when it was entered earlier in the period, and the period ends with
    // any change of that epoch (and at every call, which could clear them
    // otherwise): they are still set.
    if constexpr (!SHORT || MARK) {
        if (b) {
            // Set once in each epoch of its page: only a clear of the page takes
            // them away. A short step into a marking run (MARK) comes after a
            // clear nearly always, so it sets them without asking.
            const uint64_t e = MARK ? 0 : s_page_epoch[b->mark_page];
            if (MARK || b->entry_epoch != e) {
                if (!MARK)
                    b->entry_epoch = e;
                g_dirty_ram_dispatch_pc_bitmap[b->entry_word] |= b->entry_bit;
                g_dirty_ram_dispatch_seg_bitmap[b->entry_seg] |= b->entry_bit;
            }
        } else {
            const uint32_t phys = t & 0x1FFFFFFFu;
            const uint32_t bit = 1u << ((phys >> 2) & 31);
            g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= bit;
            const uint32_t plane = t >= 0xA0000000u ? 2 : t >= 0x80000000u ? 1 : 0;
            g_dirty_ram_dispatch_seg_bitmap[plane * 65536 + (phys >> 7)] |= bit;
        }
    }
    // poll is 0 or 1. A short step counts whether the poll is on or not:
    // only the poll reads the count, so with it off the count is free.
    s_interp_entry_poll += SHORT ? 1u : (uint32_t)poll;
}

// The block at t that b's branch reached (t: its target or fall-through):
// the one b remembers when RAM still holds its words, else the table's,
// which b then remembers.
static KV_ALWAYS_INLINE Block *successor_block(Block *b, uint32_t t)
{
    const uint32_t tphys = ram_phys(t);
    const uint32_t si = t == b->end_pc;
    Block *nb = b->succ[si];
    if (!(nb->pc == t && nb->phys == tphys && block_words_match(nb))) {
        nb = block_get(t, tphys);
        b->succ[si] = nb ? nb : &s_no_block;
    }
    return nb;
}

// A re-entry at t in a short step (see block_run) needs the block entered
// earlier in the period (in the runner form mark). The long step that took
// it into the period found its verdict for this state (text_block_ok), t
// not the stop address and the block not reaching it; the stop address is
// the run's, and the verdict's inputs (the dirty-state generation and the
// dispatch tables) change only in calls, which end the period. Of what
// changes at every transfer only the entry poll's count and the stack can
// have moved since (verify: a store made in the period may have rewritten
// its words; poll: the entry poll is on). When it may, the function trace's
// tail entry is made (now: the guest clock once the step's charges are
// booked). Whether nb is that block. poll is 0 or 1: the entry poll is due
// when it is 1 and the count's next value is a multiple of 64.
static KV_ALWAYS_INLINE bool text_short_block(CPUState *ctx, const Block *nb, uint32_t t, bool mark, uint64_t now,
                                              uint32_t verify, int poll)
{
    return nb->pc == t && nb->seen_gen == s_fast_gen &&
           (!mark || nb->mark_epoch != s_page_epoch[nb->mark_page]) && (!verify || block_words_match(nb)) &&
           (((s_interp_entry_poll + 1) & 63u) != 0 || !poll) &&
           fntrace_record_tail_if_same_stack(t, ctx->gpr[29], ctx->gpr[31], now);
}

// Tags that match no instruction address (addresses in blocks are word
// aligned): the runner checks an instruction's cache tag here instead of in
// the cache model's table while a load overlap runs, so one compare sends a
// register-only step down its slow path for either reason (see
// BK_PROLOGUE_PURE).
static constexpr std::array<uint32_t, 1024> make_tv_poison()
{
    std::array<uint32_t, 1024> a{};
    for (uint32_t &e : a)
        e = 3;
    return a;
}
alignas(64) static constexpr std::array<uint32_t, 1024> s_tv_poison = make_tv_poison();
static_assert(sizeof g_psx_icache_tv == sizeof s_tv_poison, "one poisoned tag per cache tag");

// Whether a store at addr that the quick store refused may go through the bus
// without ending a short-step period: stores plain and the cache not
// isolated, a RAM address outside the kernel area on a page the overlay
// loader does not watch. The bus then makes a RAM store whose only effects
// besides the bytes are the dirty-RAM notes of its page (the text image's
// modified mark, the page's execution bitmaps) and the store counters and
// watches: nothing a period's tests read. This part: addr is a RAM address
// below KSEG2 and the stores are plain.
static KV_ALWAYS_INLINE bool page_keeps_period(uint32_t page)
{
    return page >= 16 && !((overlay_watch_bitmap[(page >> 5) & 63u] >> (page & 31)) & 1u);
}
static KV_ALWAYS_INLINE bool store_keeps_period(uint32_t addr)
{
    return page_keeps_period((addr & g_psx_ram_mask) >> 12);
}

// A store of width W that the quick store refused (addr aligned, value cut
// to W bytes), made through the CPU state's write operation; returns
// whether it keeps a short-step period (store_keeps_period, asked before
// the store). A plain RAM store whose write operation is the bus's own
// front end goes straight to the bus's RAM store, which makes the same
// store without testing again what was tested here. called: set when the
// store went through a write operation (device code or a replaced
// operation may then have changed anything); the bus's RAM store leaves
// the CPU state alone.
// PLAIN_RAM: the caller has found the stores plain and addr a RAM address
// below KSEG2 on RAM page page (the test is then skipped).
template <uint32_t W, bool PLAIN_RAM = false>
static KV_ALWAYS_INLINE bool store_through_bus(CPUState *ctx, uint32_t addr, uint32_t value, uint32_t &called,
                                               uint32_t page = 0)
{
    void (*const write)(uint32_t, uint32_t) =
        W == 4 ? ctx->mem.mem_write32 : W == 2 ? ctx->mem.mem_write16 : ctx->mem.mem_write8;
    called = 1;
    if (!PLAIN_RAM &&
        __builtin_expect(!psx_mem_store_plain(ctx) || (addr & 0x1F800000u) != 0 || addr > 0xBFFFFFFFu, 0)) {
        write(addr, value);
        return false;
    }
    const bool keep = PLAIN_RAM ? page_keeps_period(page) : store_keeps_period(addr);
    if (__builtin_expect(write == (W == 4 ? psx_write_word : W == 2 ? psx_write_half : psx_write_byte), 1)) {
        psx_mem_store_bus_ram<W>(addr, value);
        called = 0;
    } else {
        write(addr, value);
    }
    return keep;
}

// Outcome of a block run.
struct BlockRun {
    // In: the run's state that the transfer step reads and updates.
    uint64_t *i;            // executor steps of this dispatch
    uint32_t *last_page;    // the page-dirty cache
    int *last_dirty;
    uint32_t *seq_lo;
    uint32_t *block_page;
    uint32_t stop;
    int kernel_entry;
    const PsxGameTables *game;
    DirtyRamPcSlot **slot;        // the table slot of the current entry (text re-entries move it)
    uint32_t *target;             // the current entry
    // Out.
    int res;         // 0: continue at next; 1: at ctx->pc (transfer or exception);
                     // 3: the transfer step is done, the run goes on at next;
                     // 4: the same, and the instruction guard is due at next;
                     // 5: a text re-entry's poll moved the run to ctx->pc
    uint32_t next;   // for res 0, 3, 4
    uint32_t steps;  // executor steps of the last block not yet in *i
};

// Runs block b (its words just verified). IC: the cache model is on. MARK:
// the execution bitmaps need marking (otherwise every word is marked).
// Global common-subexpression elimination is off for it, as GCC advises for
// computed-goto dispatch: it keeps values alive across the handlers, which
// costs the runner's registers more than it saves. So is the straight-line
// vectoriser, which packs a few neighbouring stores at the cost of more
// instructions than it removes.
template <bool IC, bool MARK, bool TEXT>
static __attribute__((noinline, KV_RUNNER_OPTIMIZE)) void block_run(CPUState *ctx, Block *b, BlockRun *out)
{
    static const void *const labels[OP_COUNT] = {
        &&L_NOP, &&L_SLL, &&L_SRL, &&L_SRA, &&L_SLLV, &&L_SRLV, &&L_SRAV, &&L_ADDU, &&L_SUBU, &&L_AND, &&L_OR,
        &&L_XOR, &&L_NOR, &&L_SLT, &&L_SLTU, &&L_MTHI, &&L_MTLO, &&L_ADDIU, &&L_SLTI, &&L_SLTIU, &&L_ANDI, &&L_ORI,
        &&L_XORI, &&L_LI, &&L_MFHI, &&L_MFLO, &&L_MULT, &&L_MULTU, &&L_DIV, &&L_DIVU, &&L_LB, &&L_LBU, &&L_LH,
        &&L_LHU, &&L_LW, &&L_LWL, &&L_LWR, &&L_SB, &&L_SH, &&L_SW, &&L_SWL, &&L_SWR, &&L_GTE, &&L_MFC2, &&L_CFC2,
        &&L_MTC2, &&L_CTC2, &&L_LWC2, &&L_SWC2, &&L_BEQ, &&L_BNE, &&L_BLEZ, &&L_BGTZ, &&L_BLTZ, &&L_BGEZ,
        &&L_BLTZAL, &&L_BGEZAL, &&L_J, &&L_JAL, &&L_JR, &&L_JALR, &&L_END, &&L_END_BRANCH, &&L_END_CALL,
    };
    uint32_t *const r = ctx->gpr;
    const BlockOp *op = b->ops;
    uint32_t pc = b->pc;
    const uint32_t *tv = b->tv;
    // One-cycle charges not booked yet: one for every word from kpc up to
    // the current one (kpc moves past the words whose issue step was not
    // such a charge), so the register-only steps count nothing themselves.
    uint32_t kpc = pc;
    uint32_t k = 0;  // the pending count, taken where a block ends
    uint32_t counted = 0;  // instructions already added to g_dirty_ram_insns_run
    uint32_t quiet = ld_class(ctx);  // LD_QUIET, LD_SHADOW or 0 (any other state)
    // With the cache model on, the tags are read at tv + tvd: 0 in the quiet
    // state, else the distance to the poisoned tags (BK_QUIET keeps it).
    const uintptr_t tv_poison = (uintptr_t)s_tv_poison.data() - (uintptr_t)&g_psx_icache_tv[0];
    uintptr_t tvd = quiet == LD_QUIET ? 0 : tv_poison;
#define BK_QUIET(x)                                                                                   \
    do {                                                                                              \
        quiet = (x);                                                                                  \
        tvd = quiet == LD_QUIET ? 0 : tv_poison;                                                      \
    } while (0)
#define BK_TAG (*(const uint32_t *)((uintptr_t)tv + tvd))
    // Epoch of the block's page at its start (without marking, the block
    // ran only because its own recorded epoch was the current one).
    uint64_t epoch0 = MARK ? s_page_epoch[b->mark_page] : 0;
    // A marking run marks its words in batches: mpc is the first word not
    // marked yet. Every word that has begun to run is marked before anything
    // outside the runner can read the bitmaps or the store notes they keep
    // (every call out, every inline quick store, every way out), and no word
    // is marked before it begins to run (a store may clear the page, a fault
    // may end the block, between two words).
    uint32_t mpc = b->pc;
#define BK_MARK_TO(end)                                                                               \
    do {                                                                                              \
        if (MARK && mpc < (end)) {                                                                    \
            mark_block_words(b, mpc, (end));                                                          \
            mpc = (end);                                                                              \
        }                                                                                             \
    } while (0)
    // Up to the current word, which has begun to run.
#define BK_MARK_SYNC BK_MARK_TO(pc + 4)
    // The same before a store of width W at addr that leaves the inline way
    // for the bus: when the store clears the block's page whatever is marked
    // (store_clears_own_page), the words up to it would be marked only to be
    // cleared, and are taken as done. Until the store nothing that runs reads
    // them: a charge or device service on the way can only clear the page
    // first, which leaves the same bitmaps.
#define BK_MARK_BUS_STORE(W)                                                                          \
    do {                                                                                              \
        if (MARK && mpc < pc + 4) {                                                                   \
            if (!store_clears_own_page<W>(ctx, b, r[op->rs] + op->imm))                              \
                mark_block_words(b, mpc, pc + 4);                                                     \
            mpc = pc + 4;                                                                             \
        }                                                                                             \
    } while (0)
    // Whether the block's page has its page bit (and so its store note:
    // the quick stores refuse it). While it has, marking more words changes
    // nothing a store made inline reads.
#define BK_MARK_PAGE_SET ((g_dirty_ram_exec_page_bitmap[(b->mark_page >> 5) & 63u] >> (b->mark_page & 31)) & 1u)
    // charge_n(kk), the words marked first when it takes the one-by-one way.
#define BK_CHARGE_N(kk)                                                                               \
    ({                                                                                                \
        const uint32_t kk_ = (kk);                                                                    \
        int quick_ = 1;                                                                               \
        if (__builtin_expect(!charge_n_calls(kk_), 1)) {                                              \
            g_psx_cyc_batch += kk_;                                                                   \
        } else {                                                                                      \
            BK_MARK_SYNC;                                                                             \
            charge_each(kk_);                                                                         \
            quick_ = 0;                                                                               \
        }                                                                                             \
        quick_;                                                                                       \
    })
#define BK_EPOCH0 (MARK ? epoch0 : b->mark_epoch)
    uint32_t xkind = XFER_BRANCH, xtarget = 0, xrd = 0;
    // The block the transfer's side last chained to, read when the target is
    // settled (before the slot) so the short step does not wait for it; a
    // hint, checked by start address like the chain itself.
    Block *xsucc = &s_no_block;
    uint32_t addr, v;
    // A short-step period: set by a transfer step that chained into the
    // next block after every test passed and the quick poll took its exit
    // with nothing called; ended (1, never a page) by every call out, since
    // only a call can change what those tests read. While it lasts, a branch
    // into hop_page retests only what depends on the target and the clock.
    uint32_t hop_page = 1;
    // Whether the overlay loader was active when the period began (it cannot
    // change without a call, which ends the period).
    int hop_ovl = 1;
    // Set when a store went through the bus in this period without ending
    // it (see store_keeps_period) and, in a text run, reached the RAM the
    // period's blocks were decoded from: those blocks are checked against
    // RAM again before a short step takes them.
    uint32_t verify = 0;
    // TEXT: the RAM offsets the blocks entered in this period span, [plo,
    // phi): a store outside it rewrote none of them (the text loops keep
    // their data beside their code; elsewhere every such store verifies).
    uint32_t plo = 0xFFFFFFFFu, phi = 0;
    // The period's page when a step that is not short began (1: none was
    // running): a step into the same page that calls nothing continues it.
    uint32_t live_page = 1;
    // The run's step count (written back at every way out) and the inputs of
    // the transfer step that do not change during the run.
    uint64_t i_run = *out->i;
    const uint32_t stop = out->stop;
    const int kernel_entry = out->kernel_entry;
    // The entry poll's switch (read once; only a settings reload changes it).
    const int poll_on = TEXT ? entry_poll_enabled() : 0;
    // The current entry and its table slot, which the text re-entries move:
    // kept here and given back to the loop at every way out (BK_RETURN).
    DirtyRamPcSlot *entry_slot = TEXT ? *out->slot : nullptr;
    uint32_t entry_target = TEXT ? *out->target : 0;
#define BK_RETURN                                                                                     \
    do {                                                                                              \
        if (TEXT) {                                                                                   \
            *out->slot = entry_slot;                                                                  \
            *out->target = entry_target;                                                              \
        }                                                                                             \
        return;                                                                                       \
    } while (0)
    // TEXT: a run entered in the game's text image, which may re-enter in
    // place at its transfers (see text_reenter), with the cache model on or
    // off.
    constexpr bool text_run = TEXT;
    // Each unmarked form has handlers of its own (see BK_HANDLERS).
    constexpr uint32_t kHandlerForm = (IC ? 2u : 1u) + (TEXT ? 2u : 0u);

    r[0] = 0;

#define BK_INDEX ((pc - b->pc) >> 2)
    // Runs jump through the handler address kept in each operation (filled
    // in when the block first runs in this form), one for the unmarked forms
    // and one for the marking forms (a block whose page a store keeps
    // clearing runs in both by turns).
#define BK_DISPATCH goto *(MARK ? op->hm : op->h)
#define BK_HANDLERS                                                                                   \
    do {                                                                                              \
        if (__builtin_expect((MARK ? b->handlers_mark : b->handlers) != kHandlerForm, 0)) {           \
            for (uint32_t q = 0; q <= b->n; ++q)                                                      \
                (MARK ? b->ops[q].hm : b->ops[q].h) = labels[b->ops[q].kind];                         \
            (MARK ? b->handlers_mark : b->handlers) = kHandlerForm;                                   \
        }                                                                                             \
    } while (0)
#define BK_IC_MISS                                                                                    \
    do {                                                                                              \
        if (*tv != pc) {                                                                              \
            BK_MARK_SYNC;                                                                             \
            if (pc != kpc)                                                                            \
                charge_n((pc - kpc) >> 2);                                                            \
            kpc = pc;                                                                                 \
            psx_icache_fetch_miss(ctx, pc);                                                           \
            BK_QUIET(ld_class(ctx));                                                                  \
            hop_page = 1;                                                                             \
        }                                                                                             \
    } while (0)
#define BK_PROLOGUE                                                                                   \
    do {                                                                                              \
        if (IC && __builtin_expect(BK_TAG != pc, 0))                                                  \
            BK_IC_MISS;                                                                               \
    } while (0)
    // The same for a register-only instruction, with its step: its issue
    // cycle stays pending while no overlap runs. With the cache model on,
    // the tag compare at tv + tvd fails both on a miss and outside the quiet
    // state, so the quiet hit costs one test.
#define BK_PROLOGUE_PURE                                                                              \
    do {                                                                                              \
        if (IC) {                                                                                     \
            if (__builtin_expect(BK_TAG != pc, 0)) {                                                  \
                BK_IC_MISS;                                                                           \
                if (quiet != LD_QUIET)                                                                \
                    BK_LD_STEP(1);                                                                    \
            }                                                                                         \
        } else if (__builtin_expect(quiet != LD_QUIET, 0)) {                                          \
            BK_LD_STEP(1);                                                                            \
        }                                                                                             \
    } while (0)
#define BK_NEXT                                                                                       \
    do {                                                                                              \
        ++op;                                                                                         \
        pc += 4;                                                                                      \
        ++tv;                                                                                         \
        BK_DISPATCH;                                                                                  \
    } while (0)
    // Step 8 of the instruction at op outside the one-cycle state, in the
    // states the runner knows exactly without reading the record:
    //  - right after a quiet load into rt (running slot 0 clear): one charged
    //    cycle, and the load's countdown of 5 is installed as the running one;
    //  - the step after that: the issue is free, the countdown drops to 4 (0
    //    when the instruction names rt), and the spare slot takes the 5 of the
    //    empty install;
    //  - a running shadow with nothing to install: the issue is free and only
    //    the countdown moves (closed by an instruction naming its register).
    // Anything else takes the general step. PURE: a register-only step (its
    // word leaves the count of pending one-cycle charges). A marking run has
    // its words marked before a charge that may call out (a store's step
    // comes after its marks).
#define BK_LD_STEP(PURE)                                                                              \
    do {                                                                                              \
        if (quiet == LD_LOADED && ctx->ld_countdown[0] == 0) {                                        \
            if (!BK_CHARGE_N(1))                                                                      \
                hop_page = 1;                                                                         \
            if (PURE)                                                                                 \
                kpc += 4;                                                                             \
            const uint32_t lr = ctx->ld_pending_reg;                                                  \
            ctx->ld_countdown[lr] = 5;                                                                \
            ctx->ld_current = (uint8_t)lr;                                                            \
            ctx->ld_last = (uint8_t)lr;                                                               \
            ctx->ld_pending_reg = PSX_LD_NONE;                                                        \
            BK_QUIET(LD_INSTALLED);                                                                     \
        } else if (quiet == LD_INSTALLED) {                                                           \
            const uint32_t cur = ctx->ld_current;                                                     \
            const uint32_t c = ((op->mask >> cur) & 1u) ? 0u : 4u;                                    \
            ctx->ld_countdown[cur] = (uint8_t)c;                                                      \
            ctx->ld_countdown[PSX_LD_NONE] = 5;                                                       \
            ctx->ld_last = PSX_LD_NONE;                                                               \
            BK_QUIET(c ? LD_SHADOW : LD_QUIET);                                                         \
            if (PURE)                                                                                 \
                kpc += 4;                                                                             \
        } else if (quiet == LD_SHADOW) {                                                              \
            const uint32_t cur = ctx->ld_current & 31;                                                \
            const uint32_t c = ((op->mask >> cur) & 1u) ? 0u : ctx->ld_countdown[cur] - 1u;           \
            ctx->ld_countdown[cur] = (uint8_t)c;                                                      \
            if (c == 0)                                                                               \
                BK_QUIET(LD_QUIET);                                                                     \
            if (PURE)                                                                                 \
                kpc += 4;                                                                             \
        } else {                                                                                      \
            if (MARK && PURE && ctx->ld_countdown[ctx->ld_current & 31] == 0 && charge_n_calls(1))   \
                BK_MARK_SYNC;                                                                         \
            if (!ld_step(ctx, op->mask))                                                              \
                hop_page = 1;                                                                         \
            BK_QUIET(ld_class(ctx));                                                                    \
            if (PURE)                                                                                 \
                kpc += 4;                                                                             \
        }                                                                                             \
    } while (0)
    // Before a call out: the words marked, pending charges booked (the
    // current word's own charge is its handler's), the instruction count
    // current.
#define BK_CALLOUT                                                                                    \
    do {                                                                                              \
        BK_MARK_SYNC;                                                                                 \
        BK_CALLOUT_CHARGES;                                                                           \
    } while (0)
#define BK_CALLOUT_CHARGES                                                                            \
    do {                                                                                              \
        if (pc != kpc)                                                                                \
            charge_n((pc - kpc) >> 2);                                                                \
        kpc = pc + 4;                                                                                 \
        g_dirty_ram_insns_run += BK_INDEX - counted;                                                  \
        counted = BK_INDEX;                                                                           \
        hop_page = 1;                                                                                 \
    } while (0)
    // The same before a RAM load or store that may stay inline (it clears
    // the short-step period itself when it calls the shared routine, and
    // has the words marked first).
#define BK_CALLOUT_LOAD                                                                               \
    do {                                                                                              \
        if (pc != kpc && !BK_CHARGE_N((pc - kpc) >> 2))                                               \
            hop_page = 1;                                                                             \
        kpc = pc + 4;                                                                                 \
        g_dirty_ram_insns_run += BK_INDEX - counted;                                                  \
        counted = BK_INDEX;                                                                           \
    } while (0)
    // Before the MULT/DIV unit's timing routines, which only book guest time
    // and keep the unit's ready cycle: they end the short-step period only
    // when that booking may reach the device deadline (a device service is
    // the one thing in them that can change what the period relies on).
    // stall: the booking ends at the ready cycle at the latest.
#define BK_MULDIV_TIMING(stall)                                                                       \
    do {                                                                                              \
        BK_MARK_SYNC;                                                                                 \
        BK_CALLOUT_LOAD;                                                                              \
        if (!ld_step(ctx, op->mask) || g_psx_cyc_not_plain != 0 ||                                    \
            psx_cycle_count + g_psx_cyc_batch >= psx_next_service_cycle ||                            \
            ((stall) && ctx->muldiv_ready_cycle >= psx_next_service_cycle))                           \
            hop_page = 1;                                                                             \
    } while (0)
#define BK_ALU(expr, dest)                                                                            \
    do {                                                                                              \
        r[dest] = (expr);                                                                             \
        BK_NEXT;                                                                                      \
    } while (0)
    // After a store: leave when it may have rewritten this block's code or,
    // unmarked, cleared the execution bitmap of its page (the slot is the
    // last word). A marking run marks the words after the store as it goes.
#define BK_AFTER_STORE(a)                                                                             \
    do {                                                                                              \
        BK_QUIET(ld_class(ctx));                                                                        \
        BK_AFTER_STORE_TAIL(a);                                                                       \
    } while (0)
    // The same when the load-delay state is known not to have changed since
    // quiet was last set (a quick store, or the bus's RAM store).
#define BK_AFTER_STORE_TAIL(a)                                                                        \
    do {                                                                                              \
        if (((((a) & 0x1F800000u) == 0 && (((a) & g_psx_ram_mask) - b->phys) < 4 * b->n) ||       \
             (!MARK && s_page_epoch[b->mark_page] != BK_EPOCH0)) &&                                   \
            BK_INDEX + 1 != b->n)                                                                     \
            goto leave_after;                                                                         \
        BK_NEXT;                                                                                      \
    } while (0)

    // At a transfer step into t that passed every test with nothing called
    // (period): a period of short steps into t's page starts, a new one
    // unless the step continues the one running there (live_page). A text
    // run re-enters in place only while the overlay loader is idle
    // (text_env_ok), so none starts there while it is active and the text
    // short steps need not ask for its candidates.
#define BK_PERIOD_START                                                                               \
    do {                                                                                              \
        if (period && hop_page != (t & ~0xFFFu) && (g_psx_cyc_not_plain | g_idle_skip_enabled) == 0) { \
            hop_page = t & ~0xFFFu;                                                                   \
            if (live_page != hop_page) {                                                              \
                ++s_fast_gen;                                                                         \
                verify = 0;                                                                           \
                plo = 0xFFFFFFFFu;                                                                    \
                phi = 0;                                                                              \
                hop_ovl = overlay_loader_is_active();                                                 \
                if (TEXT && hop_ovl)                                                                  \
                    hop_page = 1;                                                                     \
            }                                                                                         \
        }                                                                                             \
    } while (0)

    // After a store made through the bus: the period goes on when the store
    // could change nothing it relies on but RAM (its blocks are then checked
    // against RAM before short steps take them) and, without marking, the
    // epoch of the block's page (the period's page) is unchanged.
#define BK_STORE_PERIOD(keep, W)                                                                      \
    do {                                                                                              \
        if ((keep) && (MARK || s_page_epoch[b->mark_page] == BK_EPOCH0)) {                            \
            const uint32_t spos = addr & g_psx_ram_mask;                                              \
            if (!TEXT || (spos + (W) > plo && spos < phi))                                            \
                verify = 1;                                                                           \
        } else {                                                                                      \
            hop_page = 1;                                                                             \
        }                                                                                             \
    } while (0)

    BK_HANDLERS;
    BK_DISPATCH;

L_NOP: BK_PROLOGUE_PURE; BK_NEXT;
L_SLL: BK_PROLOGUE_PURE; BK_ALU(r[op->rt] << op->imm, op->rd);
L_SRL: BK_PROLOGUE_PURE; BK_ALU(r[op->rt] >> op->imm, op->rd);
L_SRA: BK_PROLOGUE_PURE; BK_ALU((uint32_t)((int32_t)r[op->rt] >> op->imm), op->rd);
L_SLLV: BK_PROLOGUE_PURE; BK_ALU(r[op->rt] << (r[op->rs] & 31), op->rd);
L_SRLV: BK_PROLOGUE_PURE; BK_ALU(r[op->rt] >> (r[op->rs] & 31), op->rd);
L_SRAV: BK_PROLOGUE_PURE; BK_ALU((uint32_t)((int32_t)r[op->rt] >> (r[op->rs] & 31)), op->rd);
L_ADDU: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] + r[op->rt], op->rd);
L_SUBU: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] - r[op->rt], op->rd);
L_AND: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] & r[op->rt], op->rd);
L_OR: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] | r[op->rt], op->rd);
L_XOR: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] ^ r[op->rt], op->rd);
L_NOR: BK_PROLOGUE_PURE; BK_ALU(~(r[op->rs] | r[op->rt]), op->rd);
L_SLT: BK_PROLOGUE_PURE; BK_ALU((int32_t)r[op->rs] < (int32_t)r[op->rt] ? 1u : 0u, op->rd);
L_SLTU: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] < r[op->rt] ? 1u : 0u, op->rd);
L_MTHI: BK_PROLOGUE_PURE; ctx->hi = r[op->rs]; BK_NEXT;
L_MTLO: BK_PROLOGUE_PURE; ctx->lo = r[op->rs]; BK_NEXT;
L_ADDIU: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] + op->imm, op->rt);
L_SLTI: BK_PROLOGUE_PURE; BK_ALU((int32_t)r[op->rs] < (int32_t)op->imm ? 1u : 0u, op->rt);
L_SLTIU: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] < op->imm ? 1u : 0u, op->rt);
L_ANDI: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] & op->imm, op->rt);
L_ORI: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] | op->imm, op->rt);
L_XORI: BK_PROLOGUE_PURE; BK_ALU(r[op->rs] ^ op->imm, op->rt);
L_LI: BK_PROLOGUE_PURE; BK_ALU(op->imm, op->rt);

L_MFHI: BK_PROLOGUE;
    BK_MULDIV_TIMING(1);
    psx_muldiv_stall(ctx);
    r[op->rd] = ctx->hi;
    r[0] = 0;
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_MFLO: BK_PROLOGUE;
    BK_MULDIV_TIMING(1);
    psx_muldiv_stall(ctx);
    r[op->rd] = ctx->lo;
    r[0] = 0;
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_MULT: BK_PROLOGUE; {
    BK_MULDIV_TIMING(0);
    const uint32_t a = r[op->rs], c = r[op->rt];
    const int64_t p = (int64_t)(int32_t)a * (int32_t)c;
    ctx->hi = (uint32_t)((uint64_t)p >> 32);
    ctx->lo = (uint32_t)p;
    psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
}
L_MULTU: BK_PROLOGUE; {
    BK_MULDIV_TIMING(0);
    const uint32_t a = r[op->rs], c = r[op->rt];
    const uint64_t p = (uint64_t)a * c;
    ctx->hi = (uint32_t)(p >> 32);
    ctx->lo = (uint32_t)p;
    psx_muldiv_set(ctx, psx_mult_latency_u(a));
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
}
L_DIV: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    psx_div(ctx, r[op->rs], r[op->rt]);
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_DIVU: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    psx_divu(ctx, r[op->rs], r[op->rt]);
    BK_QUIET(ld_class(ctx));
    BK_NEXT;

    // Loads: the quiet state's short way first (ram_load_quiet), else the
    // pending charges are booked and the load is charged the general way.
#define BK_LOAD_QUIET(test, read)                                                                     \
    do {                                                                                              \
        addr = r[op->rs] + op->imm;                                                                   \
        if (__builtin_expect(quiet == LD_QUIET && (test), 1)) {                                                   \
            read;                                                                                     \
            kpc = pc + 4;                                                                             \
            BK_QUIET(op->rt ? LD_LOADED : 0u);                                                          \
            goto load_quiet_done;                                                                     \
        }                                                                                             \
    } while (0)
L_LB: BK_PROLOGUE;
    BK_LOAD_QUIET(ram_load_byte_quiet(ctx, addr, op->rt, (pc - kpc) >> 2),
                  v = (uint32_t)(int32_t)(int8_t)g_psx_ram[addr & g_psx_ram_mask]);
    BK_CALLOUT_LOAD;
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(ram_load_byte_charge_quick(ctx, addr, op->rt, 1u << op->rs), 1)) {
        v = (uint32_t)(int32_t)(int8_t)g_psx_ram[addr & g_psx_ram_mask];
        goto load_charged_done;
    }
    BK_MARK_SYNC;
    v = (uint32_t)(int32_t)(int8_t)(psx_cyc_load_byte(ctx, addr, op->rt, 1u << op->rs) & 0xFFu), hop_page = 1;
    goto load_done;
L_LBU: BK_PROLOGUE;
    BK_LOAD_QUIET(ram_load_byte_quiet(ctx, addr, op->rt, (pc - kpc) >> 2), v = g_psx_ram[addr & g_psx_ram_mask]);
    BK_CALLOUT_LOAD;
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(ram_load_byte_charge_quick(ctx, addr, op->rt, 1u << op->rs), 1)) {
        v = g_psx_ram[addr & g_psx_ram_mask];
        goto load_charged_done;
    }
    BK_MARK_SYNC;
    v = psx_cyc_load_byte(ctx, addr, op->rt, 1u << op->rs) & 0xFFu, hop_page = 1;
    goto load_done;
L_LH: BK_PROLOGUE;
    BK_LOAD_QUIET(!(addr & 1) && ram_load_quiet(ctx, addr, op->rt, (pc - kpc) >> 2), v = sext16(ram_read16(addr)));
    BK_CALLOUT_LOAD;
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(addr & 1, 0)) {
        BK_MARK_SYNC;
        address_error(ctx, pc, addr, 4);
        goto fault;
    }
    if (__builtin_expect(ram_load_charge_quick(ctx, addr, op->rt, 1u << op->rs), 1)) {
        uint16_t h;
        std::memcpy(&h, g_psx_ram + psx_cyc_ram_offset(addr, 1), 2);
        v = sext16(h);
        goto load_charged_done;
    } else {
        BK_MARK_SYNC;
        v = sext16(psx_cyc_load_half(ctx, addr, op->rt, 1u << op->rs) & 0xFFFFu);
        hop_page = 1;
    }
    goto load_done;
L_LHU: BK_PROLOGUE;
    BK_LOAD_QUIET(!(addr & 1) && ram_load_quiet(ctx, addr, op->rt, (pc - kpc) >> 2), v = ram_read16(addr));
    BK_CALLOUT_LOAD;
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(addr & 1, 0)) {
        BK_MARK_SYNC;
        address_error(ctx, pc, addr, 4);
        goto fault;
    }
    if (__builtin_expect(ram_load_charge_quick(ctx, addr, op->rt, 1u << op->rs), 1)) {
        uint16_t h;
        std::memcpy(&h, g_psx_ram + psx_cyc_ram_offset(addr, 1), 2);
        v = h;
        goto load_charged_done;
    } else {
        BK_MARK_SYNC;
        v = psx_cyc_load_half(ctx, addr, op->rt, 1u << op->rs) & 0xFFFFu;
        hop_page = 1;
    }
    goto load_done;
L_LW: BK_PROLOGUE;
    BK_LOAD_QUIET(!(addr & 3) && ram_load_quiet(ctx, addr, op->rt, (pc - kpc) >> 2),
                  v = ram_read32(addr));
    BK_CALLOUT_LOAD;
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(addr & 3, 0)) {
        BK_MARK_SYNC;
        address_error(ctx, pc, addr, 4);
        goto fault;
    }
    if (__builtin_expect(ram_load_charge_quick(ctx, addr, op->rt, 1u << op->rs), 1)) {
        std::memcpy(&v, g_psx_ram + psx_cyc_ram_offset(addr, 3), 4);
        goto load_charged_done;
    }
    BK_MARK_SYNC;
    v = psx_cyc_load_word(ctx, addr, op->rt, 1u << op->rs), hop_page = 1;
    goto load_done;
L_LWL: BK_PROLOGUE;
    BK_CALLOUT;
    addr = r[op->rs] + op->imm;
    v = psx_lwl(ctx, addr, r[op->rt], op->rt, 1u << op->rs);
    goto load_done;
L_LWR: BK_PROLOGUE;
    BK_CALLOUT;
    addr = r[op->rs] + op->imm;
    v = psx_lwr(ctx, addr, r[op->rt], op->rt, 1u << op->rs);
    goto load_done;
load_done:
    r[op->rt] = v;
    r[0] = 0;
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
load_charged_done:
    // The quick charge left rt pending, a state ld_class answers with 0.
    r[op->rt] = v;
    r[0] = 0;
    BK_QUIET(0u);
    BK_NEXT;
load_quiet_done:
    r[op->rt] = v;
    r[0] = 0;
    // A no-op right after the quiet load: its step is made here when it is
    // the first one of BK_LD_STEP (the load left rt pending with slot 0
    // clear) and its word hits in the cache, and the run goes on after it
    // without its own dispatch. Its cycle only grows the batch: the load
    // found the stores plain and one cycle to spare (ram_load_quiet). When
    // a register-only operation follows that names the loaded register and
    // hits in the cache too, its own step (BK_LD_STEP's second: free, the
    // overlap closed) is made as well, and it runs in the one-cycle state.
    if (op->nop_next && quiet == LD_LOADED && ctx->ld_countdown[0] == 0 && (!IC || tv[1] == pc + 4)) {
        g_psx_cyc_batch += 1;
        const uint32_t lr = ctx->ld_pending_reg;
        ctx->ld_current = (uint8_t)lr;
        ctx->ld_pending_reg = PSX_LD_NONE;
        if (op->nop_next == 2 && ((op[2].mask >> lr) & 1u) && (!IC || tv[2] == pc + 8)) {
            ctx->ld_countdown[lr] = 0;
            ctx->ld_countdown[PSX_LD_NONE] = 5;
            ctx->ld_last = PSX_LD_NONE;
            BK_QUIET(LD_QUIET);
            kpc += 8;
        } else {
            ctx->ld_countdown[lr] = 5;
            ctx->ld_last = (uint8_t)lr;
            BK_QUIET(LD_INSTALLED);
            kpc += 4;
        }
        ++op;
        pc += 4;
        ++tv;
    }
    BK_NEXT;

    // Stores to plain RAM are made inline (a page with code on it, or
    // anything the bus must see, goes through the write operation).
    // In the one-cycle state a quick store is a register-only step as far
    // as the clock goes: its issue cycle joins the pending ones when they
    // all end before the device deadline (no service can then fall before
    // the store, and the quick store reads neither the clock nor the
    // instruction count); the load-delay record is left as it was. A
    // marking run has its words marked before a store unless the block's
    // page already has its page bit: a quick store then reads nothing the
    // marks could change; when the quick way is not taken, they are marked
    // before anything else.
#define BK_STORE_QUIET(W, quick)                                                                      \
    do {                                                                                              \
        const uint32_t page_set_ = MARK ? BK_MARK_PAGE_SET : 0u;                                      \
        if (MARK && !page_set_)                                                                       \
            BK_MARK_SYNC;                                                                             \
        addr = r[op->rs] + op->imm;                                                                   \
        if (__builtin_expect(quiet == LD_QUIET && (addr & ((W) - 1)) == 0 && g_psx_cyc_not_plain == 0 &&  \
                                 psx_cycle_count + g_psx_cyc_batch + ((pc - kpc) >> 2) + 1 <          \
                                     psx_next_service_cycle,                                          \
                             1)) {                                                                    \
            g_debug_last_store_pc = pc;                                                               \
            uint32_t own_ = 0;                                                                        \
            if (MARK && page_set_ && store_into_own_page(b, addr)) {                                  \
                /* Into the block's own page, which has its page bit and so its store */              \
                /* note: the quick store refuses it. Plain and above the kernel area, */              \
                /* it clears the page whatever is marked (store_clears_own_page). */                  \
                own_ = psx_mem_store_plain(ctx);                                                      \
                if (mpc < pc + 4) {                                                                   \
                    if (!(own_ && b->mark_page >= 16))                                                \
                        mark_block_words(b, mpc, pc + 4);                                             \
                    mpc = pc + 4;                                                                     \
                }                                                                                     \
            } else {                                                                                  \
                if (__builtin_expect(quick, 1))                                                       \
                    goto store_quiet_done;                                                            \
                BK_MARK_BUS_STORE(W);                                                                 \
            }                                                                                         \
            /* The bus takes it, in the state the test found: the pending charges */                  \
            /* and the store's own issue cycle only grow the batch, the load-delay */                 \
            /* record stays quiet, and the quick store would refuse it again. */                      \
            g_psx_cyc_batch += ((pc - kpc) >> 2) + 1;                                                 \
            kpc = pc + 4;                                                                             \
            g_dirty_ram_insns_run += BK_INDEX - counted;                                              \
            counted = BK_INDEX;                                                                       \
            if (MARK && own_)                                                                         \
                goto store_own_##W;                                                                   \
            goto store_bus_##W;                                                                       \
        }                                                                                             \
    } while (0)
L_SB: BK_PROLOGUE;
    BK_STORE_QUIET(1, psx_mem_store_quick8(ctx, addr, r[op->rt]));
    BK_MARK_BUS_STORE(1);
    BK_CALLOUT_LOAD;
    BK_LD_STEP(0);
    addr = r[op->rs] + op->imm;
    g_debug_last_store_pc = pc;
    if (__builtin_expect(!psx_mem_store_quick8(ctx, addr, r[op->rt]), 0)) {
    store_bus_1:
        uint32_t called;
        const bool keep = store_through_bus<1>(ctx, addr, r[op->rt] & 0xFFu, called);
        BK_STORE_PERIOD(keep, 1);
        if (called)
            BK_QUIET(ld_class(ctx));
    }
    BK_AFTER_STORE_TAIL(addr);
L_SH: BK_PROLOGUE;
    BK_STORE_QUIET(2, psx_mem_store_quick16(ctx, addr, r[op->rt]));
    BK_MARK_BUS_STORE(2);
    BK_CALLOUT_LOAD;
    BK_LD_STEP(0);
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(addr & 1, 0)) {
        address_error(ctx, pc, addr, 5);
        goto fault;
    }
    g_debug_last_store_pc = pc;
    if (__builtin_expect(!psx_mem_store_quick16(ctx, addr, r[op->rt]), 0)) {
    store_bus_2:
        uint32_t called;
        const bool keep = store_through_bus<2>(ctx, addr, r[op->rt] & 0xFFFFu, called);
        BK_STORE_PERIOD(keep, 2);
        if (called)
            BK_QUIET(ld_class(ctx));
    }
    BK_AFTER_STORE_TAIL(addr);
L_SW: BK_PROLOGUE;
    BK_STORE_QUIET(4, psx_mem_store_quick32(ctx, addr, r[op->rt]));
    BK_MARK_BUS_STORE(4);
    BK_CALLOUT_LOAD;
    BK_LD_STEP(0);
    addr = r[op->rs] + op->imm;
    if (__builtin_expect(addr & 3, 0)) {
        address_error(ctx, pc, addr, 5);
        goto fault;
    }
    g_debug_last_store_pc = pc;
    if (__builtin_expect(!psx_mem_store_quick32(ctx, addr, r[op->rt]), 0)) {
    store_bus_4:
        uint32_t called;
        const bool keep = store_through_bus<4>(ctx, addr, r[op->rt], called);
        BK_STORE_PERIOD(keep, 4);
        if (called)
            BK_QUIET(ld_class(ctx));
    }
    BK_AFTER_STORE_TAIL(addr);
    // A marking run's quiet store into the block's own page with the stores
    // plain (BK_STORE_QUIET): what the bus way tests first is known.
#define BK_STORE_OWN(W, value)                                                                        \
    store_own_##W : {                                                                                 \
        uint32_t called;                                                                              \
        const bool keep = store_through_bus<W, true>(ctx, addr, (value), called, b->mark_page);       \
        BK_STORE_PERIOD(keep, W);                                                                     \
        if (called)                                                                                   \
            BK_QUIET(ld_class(ctx));                                                                  \
    }                                                                                                 \
    BK_AFTER_STORE_TAIL(addr)
    BK_STORE_OWN(1, r[op->rt] & 0xFFu);
    BK_STORE_OWN(2, r[op->rt] & 0xFFFFu);
    BK_STORE_OWN(4, r[op->rt]);
#undef BK_STORE_OWN
store_quiet_done:
    if (((addr & 0x1F800000u) == 0 && ((addr & g_psx_ram_mask) - b->phys) < 4 * b->n) ||
        (!MARK && s_page_epoch[b->mark_page] != BK_EPOCH0)) {
        if (BK_INDEX + 1 != b->n)
            goto leave_after;
    }
    BK_NEXT;
L_SWL: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    addr = r[op->rs] + op->imm;
    g_debug_last_store_pc = pc;
    psx_swl(ctx, addr, r[op->rt]);
    BK_AFTER_STORE(addr);
L_SWR: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    addr = r[op->rs] + op->imm;
    g_debug_last_store_pc = pc;
    psx_swr(ctx, addr, r[op->rt]);
    BK_AFTER_STORE(addr);

L_GTE: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    gte_execute(ctx, b->words[BK_INDEX] & 0x1FFFFFFu);
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_MFC2: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    psx_gte_read(ctx, op->rt);
    v = gte_read_data(ctx, op->rd);
    r[op->rt] = v;
    r[0] = 0;
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_CFC2: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    psx_gte_read(ctx, op->rt);
    v = gte_read_ctrl(ctx, op->rd);
    r[op->rt] = v;
    r[0] = 0;
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_MTC2: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    psx_gte_stall(ctx);
    gte_write_data(ctx, op->rd, r[op->rt]);
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_CTC2: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    psx_gte_stall(ctx);
    gte_write_ctrl(ctx, op->rd, r[op->rt]);
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_LWC2: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    addr = r[op->rs] + op->imm;
    psx_gte_stall(ctx);
    v = psx_cyc_lwc2_read(ctx, addr);
    gte_write_data(ctx, op->rt, v);
    BK_QUIET(ld_class(ctx));
    BK_NEXT;
L_SWC2: BK_PROLOGUE;
    BK_CALLOUT;
    ld_step(ctx, op->mask);
    if (__builtin_expect(!cop_usable(ctx, 2), 0))
        goto cop2_fault;
    addr = r[op->rs] + op->imm;
    psx_gte_stall(ctx);
    v = gte_read_data(ctx, op->rt);
    g_debug_last_store_pc = pc;
    ctx->mem.mem_write32(addr, v);
    gte_precision_store_word(addr, op->rt);
    BK_AFTER_STORE(addr);

    // Transfers: condition, target and link are settled before the slot runs.
    // After a transfer whose slot is a no-op: the slot's step is made here
    // and the block's end follows without two dispatches.
#define BK_NEXT_SLOT                                                                                  \
    do {                                                                                              \
        if (op->nop_slot) {                                                                           \
            ++op;                                                                                     \
            pc += 4;                                                                                  \
            ++tv;                                                                                     \
            BK_PROLOGUE_PURE;                                                                         \
            ++op;                                                                                     \
            pc += 4;                                                                                  \
            ++tv;                                                                                     \
            goto L_END_BRANCH;                                                                        \
        }                                                                                             \
        BK_NEXT;                                                                                      \
    } while (0)
    // The hint's index is the fall-through's (1) when the branch is not
    // taken, else the one decoded with it.
#define BK_BRANCH(cond)                                                                               \
    do {                                                                                              \
        if (cond) {                                                                                   \
            xtarget = op->imm;                                                                        \
            xsucc = b->succ[op->taken_si];                                                            \
        } else {                                                                                      \
            xtarget = pc + 8;                                                                         \
            xsucc = b->succ[1];                                                                       \
        }                                                                                             \
        BK_NEXT_SLOT;                                                                                 \
    } while (0)
L_BEQ: BK_PROLOGUE_PURE; BK_BRANCH(r[op->rs] == r[op->rt]);
L_BNE: BK_PROLOGUE_PURE; BK_BRANCH(r[op->rs] != r[op->rt]);
L_BLEZ: BK_PROLOGUE_PURE; BK_BRANCH((int32_t)r[op->rs] <= 0);
L_BGTZ: BK_PROLOGUE_PURE; BK_BRANCH((int32_t)r[op->rs] > 0);
L_BLTZ: BK_PROLOGUE_PURE; BK_BRANCH((int32_t)r[op->rs] < 0);
L_BGEZ: BK_PROLOGUE_PURE; BK_BRANCH((int32_t)r[op->rs] >= 0);
L_BLTZAL: BK_PROLOGUE_PURE; {
    const int32_t a = (int32_t)r[op->rs];
    r[31] = pc + 8;
    xtarget = a < 0 ? op->imm : pc + 8;
    xsucc = b->succ[a < 0 ? op->taken_si : 1];
    BK_NEXT;
}
L_BGEZAL: BK_PROLOGUE_PURE; {
    const int32_t a = (int32_t)r[op->rs];
    r[31] = pc + 8;
    xtarget = a >= 0 ? op->imm : pc + 8;
    xsucc = b->succ[a >= 0 ? op->taken_si : 1];
    BK_NEXT;
}
L_J: BK_PROLOGUE_PURE; xtarget = op->imm; xsucc = b->succ[op->taken_si]; BK_NEXT_SLOT;
L_JAL: BK_PROLOGUE_PURE;
    r[31] = pc + 8;
    xkind = XFER_JAL;
    xtarget = op->imm;
    BK_NEXT;
L_JR: BK_PROLOGUE_PURE;
    xtarget = r[op->rs];
    xsucc = b->succ[xtarget == pc + 8];
    if (__builtin_expect(xtarget & 3, 0)) {
        BK_MARK_SYNC;
        pc += 4;  // its own issue charge is pending too
        BK_CALLOUT_CHARGES;
        pc -= 4;
        address_error(ctx, pc, xtarget, 4);
        goto fault;
    }
    BK_NEXT_SLOT;
L_JALR: BK_PROLOGUE_PURE;
    xtarget = r[op->rs];
    if (__builtin_expect(xtarget & 3, 0)) {
        BK_MARK_SYNC;
        pc += 4;  // its own issue charge is pending too
        BK_CALLOUT_CHARGES;
        pc -= 4;
        address_error(ctx, pc, xtarget, 4);
        goto fault;
    }
    if (op->rd)
        r[op->rd] = pc + 8;
    xkind = XFER_JALR;
    xrd = op->rd;
    BK_NEXT;

fault:
    // An address exception: the block ends with the vector in ctx->pc. In a
    // delay slot the transfer is not made: EPC names it and CAUSE.BD is set.
    BK_MARK_SYNC;
    {
        const bool in_slot = b->steps != b->n && BK_INDEX + 1 == b->n;
        if (in_slot) {
            ctx->cop0[PSX_COP0_EPC] = pc - 4;
            ctx->cop0[PSX_COP0_CAUSE] |= 0x80000000u;
        }
        if (pc + 4 != kpc)
            charge_n((pc + 4 - kpc) >> 2);
        g_dirty_ram_insns_run += BK_INDEX + 1 - counted;
        out->res = 1;
        out->steps = in_slot ? BK_INDEX : BK_INDEX + 1;
        *out->i = i_run;
    }
    BK_RETURN;

cop2_fault:
    // A coprocessor 2 operation with CU2 clear: the exception ends the block
    // with the vector in ctx->pc, also in a delay slot (the transfer is not
    // made; EPC names it).
    BK_MARK_SYNC;
    {
        const bool in_slot = b->steps != b->n && BK_INDEX + 1 == b->n;
        cop_unusable(ctx, in_slot ? pc - 4 : pc, 2, in_slot);
        if (pc + 4 != kpc)
            charge_n((pc + 4 - kpc) >> 2);
        g_dirty_ram_insns_run += BK_INDEX + 1 - counted;
        out->res = 1;
        out->steps = in_slot ? BK_INDEX : BK_INDEX + 1;
        *out->i = i_run;
    }
    BK_RETURN;

leave_after:
    // Leave after the instruction at op; the next one starts a fresh lookup.
    BK_MARK_SYNC;
    if (pc + 4 != kpc)
        charge_n((pc + 4 - kpc) >> 2);
    g_dirty_ram_insns_run += BK_INDEX + 1 - counted;
    out->res = 0;
    out->next = pc + 4;
    out->steps = BK_INDEX + 1;
    *out->i = i_run;
    BK_RETURN;

L_END:
    BK_MARK_TO(b->end_pc);
    {
        if (b->end_pc != kpc)
            charge_n((b->end_pc - kpc) >> 2);
        g_dirty_ram_insns_run += b->n - counted;
        if (MARK && s_page_epoch[b->mark_page] == epoch0)
            b->mark_epoch = epoch0;
        out->res = 0;
        out->next = b->pc + 4 * b->n;
        out->steps = b->n;
        *out->i = i_run;
        BK_RETURN;
    }
L_END_BRANCH:
    // The slot has run; the transfer completes. The dispatch loop's transfer
    // step is done here as the loop would do it; when the run goes on in a
    // block that this form of the runner can take, straight into that block.
    // The block's pending one-cycle charges wait in k until the poll books
    // them with the batch (nothing before it reads the clock); every way out
    // books them first.
    if (MARK)
        mark_block_end(b, mpc, epoch0);
    k = (b->end_pc - kpc) >> 2;
    {
        const uint32_t t = xtarget;
        ctx->pc = t;
        g_dirty_ram_insns_run += b->n - counted;
        // A text run adds the block's steps once it knows the step is not
        // short: in a text period every entry is a re-entry, which starts
        // the count again, so a short step's count is this block's steps.
        if (!text_run)
            i_run += b->steps;
        Block *nb;
        int period = 0;  // 1 when a short-step period may start at this step
        {
            const uint32_t bt = g_psx_cyc_batch;
            const uint64_t now = psx_cycle_count + bt + k;
            // A period starts only in plain guest time with the idle skip
            // off, and only a call can change either.
            if ((t & ~0xFFFu) == hop_page && now < psx_next_service_cycle && g_irq_quick_credit != 0 &&
                !(now == g_irq_last_check_cycle && ((t ^ g_irq_last_check_pc) & 0x1FFFFFFFu) == 0) &&
                (!text_run || (text_short_block(ctx, xsucc, t, MARK, now, verify, poll_on) && (nb = xsucc, true)))) {
                // The short step: nothing was called since the transfer step
                // that opened this period passed every test for this page
                // (which holds no stop address), so the loop's flags, the
                // page's tests and everything the quick poll reads but the
                // clock and its credit are as they were then. What depends
                // on the target itself is tested here.
                if (!text_run && hop_ovl && overlay_loader_is_candidate(t & 0x1FFFFFFFu))
                    goto hop_leave;
                // charge_n(k) would only grow the batch and the poll's booking
                // of it (when there is one: time is not frozen in a period)
                // ends before the device deadline: both at once, then the
                // quick poll's exit. Without a test of now against the
                // clock: when they are equal the batch is already empty, and
                // the limit of an empty batch is set again by its next
                // charge before anything reads it.
                k = 0;
                s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                psx_cycle_count = now;
                g_psx_cyc_batch = 0;
                g_psx_cyc_batch_limit = 0;
                --g_irq_quick_credit;
                if (text_run) {
                    // Every entry of a text period is a re-entry, which
                    // starts the step count again (i_run is still 0): this
                    // block's steps, far from the debug poll's and the
                    // guard's counts.
                    text_reenter<true, MARK>(t, nb, &entry_slot, b->steps, poll_on);
                    entry_target = t;
                    goto hop_enter_short;
                }
                if (__builtin_expect((i_run & 4095u) == 0 || i_run >= kGuardInsns, 0)) {
                    period = 1;
                    goto hop_polled;
                }
                const uint32_t si = t == b->end_pc;
                nb = xsucc;
                // A block entered earlier in this period is still what the
                // table would give: RAM still holds its words (every page
                // with code on it has its execution-bitmap bit set, so no
                // store made inline reaches it, every other store is a call
                // or one verify has the blocks checked after) and, without
                // marking, its page epoch is unchanged.
                if (nb->pc == t && nb->seen_gen == s_fast_gen &&
                    (!MARK || nb->mark_epoch != s_page_epoch[nb->mark_page]) && (!verify || block_words_match(nb))) {
                    if (__builtin_expect(i_run + nb->steps >= kGuardInsns, 0))
                        goto hop_return_3;
                    goto hop_enter_short;
                }
                const uint32_t tphys = ram_phys(t);
                if (!(nb->pc == t && nb->phys == tphys && block_words_match(nb))) {
                    nb = block_get(t, tphys);
                    b->succ[si] = nb ? nb : &s_no_block;
                }
                period = 1;
                goto hop_chain;
            }
        }
        if (text_run)
            i_run += b->steps;
        live_page = hop_page;
        hop_page = 1;  // a step that is not short ends the period
        if (g_psx_call_bail | g_rfe_escape_pending)
            goto hop_leave;
        // The conditions the loop tests after the poll, tested first (they
        // read nothing the quick poll changes). A text-image run goes on
        // only as a re-entry at t, in the block found for t.
        nb = nullptr;
        if (text_run) {
            if (kernel_entry || t == stop || (t & 3) || (t & 0x1F800000u) || ram_phys(t) < 0x10000u ||
                g_psx_mod_function_entry_hooks)
                goto hop_leave;
            nb = successor_block(b, t);
            if (!nb || !text_block_ok(nb, out->game))
                goto hop_leave;
        } else if (kernel_entry || t == stop || (t & 0x1F800000u) || ram_phys(t) < 0x10000u ||
                   !page_dirty_cached(t, out->last_page, out->last_dirty) ||
                   overlay_loader_is_candidate(t & 0x1FFFFFFFu) || g_psx_mod_function_entry_hooks)
            goto hop_leave;
        {
            const uint32_t bt = g_psx_cyc_batch;
            const uint64_t now = psx_cycle_count + bt + k;
            if (__builtin_expect(k != 0 && g_psx_cyc_not_plain == 0 && now < psx_next_service_cycle, 1)) {
                // As above: the charges and the booking at once.
                k = 0;
                if (now == g_irq_last_check_cycle && ((t ^ g_irq_last_check_pc) & 0x1FFFFFFFu) == 0) {
                    g_psx_cyc_batch = (uint32_t)(now - psx_cycle_count);
                } else {
                    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                    if (__builtin_expect(!g_psx_guest_time_frozen, 1)) {
                        psx_cycle_count = now;
                        g_psx_cyc_batch = 0;
                        g_psx_cyc_batch_limit = 0;
                    } else {
                        g_psx_cyc_batch = (uint32_t)(now - psx_cycle_count);
                    }
                    if (!psx_check_interrupts_quick(ctx))
                        goto hop_return_transfer;
                    period = 1;
                }
            } else {
                int quick = 1;
                if (k) {
                    quick = charge_n(k);
                    k = 0;
                }
                if (!psx_interrupts_checked_at_current_cycle(t)) {
                    // The poll's quick form; anything else is left to the loop,
                    // which finds the same state.
                    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                    if (g_psx_cyc_batch && !g_psx_cyc_local_acc && !g_psx_guest_time_frozen)
                        psx_book_batch_plus(0);
                    if (!psx_check_interrupts_quick(ctx))
                        goto hop_return_transfer;
                    period = quick;
                }
            }
        }
    hop_polled:
        if (text_run) {
            // The round trip, in place (the poll at t was its old run's last
            // step); the new run at t has run nothing yet.
            const int how = text_reentry_now(ctx, t);
            if (!how)
                goto hop_return_transfer;
            text_reenter<false>(t, nb, &entry_slot, i_run, poll_on && how != 3);
            entry_target = t;
            i_run = 0;
            if (how >= 2) {
                // The new entry's poll, as the dispatcher makes it after the
                // entry's bookkeeping. It calls out: the period ends, the
                // hooks' state is asked again, and the block must still be
                // what RAM holds.
                s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                psx_check_interrupts_at(ctx, t);
                if (ctx->pc == 0)
                    ctx->pc = t;
                if ((ctx->pc ^ t) & 0x1FFFFFFFu) {
                    out->res = 5;
                    out->steps = 0;
                    *out->i = 0;
                    BK_RETURN;
                }
                hop_page = 1;
                period = 0;
                s_text_env_steps = ~0ull;
                if (!block_words_match(nb))
                    goto hop_return_3;
            }
            *out->block_page = nb->text_ok == 2 ? t & ~0xFFFu : 0xFFFFFFFFu;
            if ((s_ld_pend_armed | g_psx_mod_instruction_hooks | site_gate(t) | g_ls_replay_active |
                 g_pgxp_track_interp | s_blocks_off) ||
                g_psx_icache_active < 0 || (g_psx_icache_active > 0) != IC)
                goto hop_return_3;
            if (*out->block_page != 0xFFFFFFFFu && (stop == 0 || stop - (t & ~0xFFFu) >= 0x1000u))
                *out->seq_lo = t & ~0xFFFu;
            // As below: every test passed with nothing called, a period of
            // short steps into this page starts (its short steps test the
            // stop address themselves).
            BK_PERIOD_START;
            goto hop_chain;
        }
        if (__builtin_expect((i_run & 4095u) == 0, 0)) {
            debug_server_poll();
            s_text_env_steps = ~0ull;  // the debug server may have armed a trace
            debug_server_wait_if_paused();
            period = 0;
            hop_page = 1;
        }
        if (__builtin_expect(i_run >= kGuardInsns, 0)) {
            out->res = 4;
            goto hop_return_next;
        }
        // The loop's next step at t (its page found dirty just now).
        *out->block_page = t & ~0xFFFu;
        if ((t & 3) ||
            (s_ld_pend_armed | g_psx_mod_instruction_hooks | site_gate(t) | g_ls_replay_active |
             g_pgxp_track_interp | s_blocks_off) ||
            g_psx_icache_active < 0 || (g_psx_icache_active > 0) != IC)
            goto hop_return_3;
        nb = successor_block(b, t);
        if (stop == 0 || stop - (t & ~0xFFFu) >= 0x1000u) {
            *out->seq_lo = t & ~0xFFFu;
            // Every test for this page has passed (the flags too, when the
            // poll took its quick exit with nothing called): a period of
            // short steps into it starts.
            BK_PERIOD_START;
        }
    hop_chain:
        if (!nb || (stop && stop - t - 4 < 4 * (nb->n - 1)) || i_run + nb->steps >= kGuardInsns ||
            (nb->mark_epoch != s_page_epoch[nb->mark_page]) != MARK) {
        hop_return_3:
            // The transfer step is done; the loop goes on at t.
            out->res = 3;
        hop_return_next:
            out->next = t;
            out->steps = 0;
            *out->i = i_run;
            BK_RETURN;
        }
        nb->seen_gen = s_fast_gen;
        if (TEXT) {
            if (nb->phys < plo)
                plo = nb->phys;
            if (nb->phys + 4 * nb->n > phi)
                phi = nb->phys + 4 * nb->n;
        }
        // The block has its handlers for this form installed here. A short
        // step's block (hop_enter_short) was entered this way earlier in the
        // period (its seen_gen), so in this form; a rebuild would have reset
        // its seen_gen.
        b = nb;
        BK_HANDLERS;
    hop_enter_short:
        b = nb;
        op = b->ops;
        pc = b->pc;
        kpc = pc;
        tv = b->tv;
        counted = 0;
        // quiet still holds: the transfer step leaves the load-delay state
        // alone; no block operation writes r0.
        if (MARK) {
            epoch0 = s_page_epoch[b->mark_page];
            mpc = pc;
        }
        BK_DISPATCH;
    }
L_END_CALL:
    // The slot has run; the call completes (the jump itself is counted after
    // its call handling, as the executor's caller does).
    if (MARK)
        mark_block_end(b, mpc, epoch0);
    {
        const uint32_t br_pc = b->pc + 4 * (b->n - 2);
        if (b->end_pc != kpc)
            charge_n((b->end_pc - kpc) >> 2);
        g_dirty_ram_insns_run += b->n - 1 - counted;
        out->steps = b->steps;
        *out->i = i_run;
        uint32_t next = br_pc + 4;
        out->res = xkind == XFER_JAL ? call_jal(ctx, br_pc, xtarget, br_pc + 8, &next)
                                     : call_jalr(ctx, br_pc, xtarget, xrd, br_pc + 8, &next);
        out->next = next;
        ++g_dirty_ram_insns_run;
        BK_RETURN;
    }
hop_leave:
    // The transfer is done (ctx->pc); the loop does its step.
    if (k)
        charge_n(k);
hop_return_transfer:
    out->res = 1;
    out->steps = 0;
    *out->i = i_run;
    BK_RETURN;
#undef BK_INDEX
#undef BK_DISPATCH
#undef BK_HANDLERS
#undef BK_PROLOGUE
#undef BK_NEXT
#undef BK_PROLOGUE_PURE
#undef BK_IC_MISS
#undef BK_MARK_TO
#undef BK_MARK_SYNC
#undef BK_MARK_BUS_STORE
#undef BK_MARK_PAGE_SET
#undef BK_CHARGE_N
#undef BK_CALLOUT_CHARGES
#undef BK_QUIET
#undef BK_TAG
#undef BK_LD_STEP
#undef BK_CALLOUT
#undef BK_CALLOUT_LOAD
#undef BK_MULDIV_TIMING
#undef BK_ALU
#undef BK_LOAD_QUIET
#undef BK_AFTER_STORE
#undef BK_AFTER_STORE_TAIL
#undef BK_STORE_QUIET
#undef BK_BRANCH
#undef BK_NEXT_SLOT
#undef BK_STORE_PERIOD
#undef BK_PERIOD_START
#undef BK_EPOCH0
#undef BK_RETURN
}

// ---- Dispatch of RAM code ------------------------------------------------------------------------

// A stretch [s_text_lo, s_text_hi) of one clean page of the game text of
// s_text_game that holds no table row, found so while the dirty state had
// generation s_text_gen and the tables generation s_text_tabgen:
// sequential flow there meets the page check's "clean, in the text, not
// native-ok" case at every address (outside a page that holds the stop
// address).
static uint32_t s_text_lo = 1, s_text_hi = 0, s_text_gen = 0, s_text_tabgen = 0;
static const PsxGameTables *s_text_game = nullptr;
static uint32_t s_text_game_hi = 0;

// Pages of the game text (RAM pages, physical) known to hold no row of the
// game dispatch table, and known to hold one, for the tables s_rows_game
// (at s_rows_at).
static const PsxGameTables *s_rows_at = nullptr;
static PsxGameTables s_rows_game = {};
static uint32_t s_rowless_page[kRamPages / 32];
static uint32_t s_rowful_page[kRamPages / 32];
// One bit per RAM word (physical) where psx_game_row_in finds a row of
// s_rows_game, so that the stretch above can end before the next row
// without a table lookup per word.
static uint64_t s_row_word[kRamPages * 1024 / 64];
// The dispatch tables' generation the caches were built for (tables set
// again under the same pointer with other rows move it).
static uint32_t s_rows_tabgen = 0;

// Brings the caches above up to date with game's tables.
static void rows_cache_sync(const PsxGameTables *game)
{
    const PsxGameTables &k = s_rows_game;
    if (game == s_rows_at && s_rows_tabgen == g_psx_dispatch_tables_gen && game->rows == k.rows && game->row_count == k.row_count && game->index == k.index &&
        game->index_count == k.index_count && game->index_lo == k.index_lo && game->text_lo == k.text_lo &&
        game->text_hi == k.text_hi)
        return;
    std::memset(s_rowless_page, 0, sizeof s_rowless_page);
    std::memset(s_rowful_page, 0, sizeof s_rowful_page);
    std::memset(s_row_word, 0, sizeof s_row_word);
    s_rows_at = game;
    s_rows_game = *game;
    s_rows_tabgen = g_psx_dispatch_tables_gen;
    if (!game->index || (game->index_lo & 3))
        return;
    for (uint32_t slot = 0; slot < game->index_count; ++slot) {
        const uint32_t a = game->index_lo + 4 * slot;
        if (a < game->index_lo || a >= kRamPages * 0x1000u)
            break;
        if (game->index[slot] && psx_game_row_in(game, a))
            s_row_word[a >> 8] |= 1ull << ((a >> 2) & 63);
    }
}

// The first RAM word in [lo, hi) (physical, word-aligned, below kRamPages
// pages) that holds a row of the synced tables, or hi.
static uint32_t rows_next_row(uint32_t lo, uint32_t hi)
{
    uint32_t w = lo >> 2;
    const uint32_t end = hi >> 2;
    while (w < end) {
        const uint64_t bits = s_row_word[w >> 6] >> (w & 63);
        if (bits) {
            const uint32_t at = w + static_cast<uint32_t>(__builtin_ctzll(bits));
            return at < end ? at << 2 : hi;
        }
        w = (w | 63) + 1;
    }
    return hi;
}

// Non-zero when pc (a RAM address above the kernel area) lies in the game
// text window and no translated function or resume point starts in the part
// of its 4 KiB page inside the window: 2 when the window holds the whole
// page, 1 when only part of it.
static int text_page_flows(const PsxGameTables *game, uint32_t pc)
{
    if (!game)
        return 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    const uint32_t lo = pc & 0x1FFFF000u;
    if (p < game->text_lo || p >= game->text_hi || lo >= kRamPages * 0x1000u)
        return 0;
    const int whole = lo >= game->text_lo && game->text_hi - lo >= 0x1000u;
    rows_cache_sync(game);
    const uint32_t page = lo >> 12, bit = 1u << (page & 31);
    if (s_rowless_page[page >> 5] & bit)
        return whole ? 2 : 1;
    if (s_rowful_page[page >> 5] & bit)
        return 0;
    const uint32_t scan_lo = lo > game->text_lo ? lo : (game->text_lo + 3u) & ~3u;
    const uint32_t scan_hi = game->text_hi - lo < 0x1000u ? game->text_hi : lo + 0x1000u;
    for (uint32_t a = scan_lo; a < scan_hi; a += 4)
        if (psx_game_row_in(game, a)) {
            s_rowful_page[page >> 5] |= bit;
            return 0;
        }
    s_rowless_page[page >> 5] |= bit;
    return whole ? 2 : 1;
}

void dirty_ram_interp_reset_env_cache()
{
    s_rec_limit = 0;
    s_entry_poll_enabled = -1;
}

void dirty_ram_interp_clear_bitmaps()
{
    for (uint32_t k = 0; k <= kRamPages; ++k)
        ++s_page_epoch[k];
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    dirty_ram_note_pages_sync();
}

// Clearing one page: its epoch advances, its 128-byte slice of each bitmap is
// zeroed with plain vector stores (a string store's start-up costs more than
// the whole slice), then its execution page bit is cleared. The stores are
// 64 bytes wide where the processor has AVX-512, 32 bytes where it has AVX,
// 16 bytes otherwise (Wide: 2, 1, 0).
typedef uint32_t SliceV16 __attribute__((vector_size(16), aligned(16), may_alias));
typedef uint32_t SliceV32 __attribute__((vector_size(32), aligned(32), may_alias));
typedef uint32_t SliceV64 __attribute__((vector_size(64), aligned(64), may_alias));

template <int Wide>
static KV_ALWAYS_INLINE void zero_slice128(uint32_t *p)
{
    if constexpr (Wide == 2) {
        SliceV64 *v = reinterpret_cast<SliceV64 *>(p);
        const SliceV64 z = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        v[0] = z; v[1] = z;
    } else if constexpr (Wide == 1) {
        SliceV32 *v = reinterpret_cast<SliceV32 *>(p);
        const SliceV32 z = {0, 0, 0, 0, 0, 0, 0, 0};
        v[0] = z; v[1] = z; v[2] = z; v[3] = z;
    } else {
        SliceV16 *v = reinterpret_cast<SliceV16 *>(p);
        const SliceV16 z = {0, 0, 0, 0};
        v[0] = z; v[1] = z; v[2] = z; v[3] = z; v[4] = z; v[5] = z; v[6] = z; v[7] = z;
    }
}

template <int Wide>
static KV_ALWAYS_INLINE void clear_page_slices(uint32_t page)
{
    ++s_page_epoch[page];
    const size_t w = (size_t)page * 32;  // 1024 words per page, 32 bitmap words
    zero_slice128<Wide>(g_dirty_ram_exec_pc_bitmap + w);
    zero_slice128<Wide>(g_dirty_ram_dispatch_pc_bitmap + w);
    uint32_t *const seg = g_dirty_ram_dispatch_seg_bitmap + w;
    zero_slice128<Wide>(seg);
    zero_slice128<Wide>(seg + 65536);
    zero_slice128<Wide>(seg + 2 * 65536);
    g_dirty_ram_exec_page_bitmap[page >> 5] &= ~(1u << (page & 31));
}

static __attribute__((target("avx512f"), noinline)) void clear_page_slices_avx512(uint32_t page)
{
    clear_page_slices<2>(page);
}
static __attribute__((target("avx"), noinline)) void clear_page_slices_avx(uint32_t page)
{
    clear_page_slices<1>(page);
}
static __attribute__((noinline)) void clear_page_slices_sse(uint32_t page)
{
    clear_page_slices<0>(page);
}

// Chosen once for the processor at start-up (the store path jumps straight
// to it); the 16-byte form until then.
static void (*s_clear_page_slices)(uint32_t) = clear_page_slices_sse;
static const bool s_clear_chosen = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        s_clear_page_slices = clear_page_slices_avx512;
    else if (__builtin_cpu_supports("avx"))
        s_clear_page_slices = clear_page_slices_avx;
    return true;
}();

void dirty_ram_interp_clear_page(uint32_t page)
{
    if (page >= kRamPages)
        return;
    s_clear_page_slices(page);
}

static int recursion_limit()
{
    if (s_rec_limit == 0) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        long n = (v && *v) ? std::strtol(v, nullptr, 10) : 256;
        if (n < 32)
            n = 32;
        if (n > 1L << 30)
            n = 1L << 30;
        s_rec_limit = (int)n;
    }
    return s_rec_limit;
}

static __attribute__((noinline)) int entry_poll_read_env()
{
    const char *v = std::getenv("PSX_DIRTY_ENTRY_POLL");
    s_entry_poll_enabled = (!v || v[0] != '0') ? 1 : 0;
    return s_entry_poll_enabled;
}

// Finds or claims the table slot of a physical pc (null when the probe
// window is full).
static DirtyRamPcSlot *pc_slot(uint32_t phys)
{
    if (!g_dirty_ram_pc_table) {
        g_dirty_ram_pc_table = (DirtyRamPcSlot *)std::calloc(DIRTY_RAM_PC_TABLE_SIZE, sizeof(DirtyRamPcSlot));
        if (!g_dirty_ram_pc_table)
            return nullptr;
    }
    const uint32_t key = phys ? phys : 0xFFFFFFFFu;  // 0 marks an empty slot
    uint32_t i = (key * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    for (uint32_t n = 0; n < 128; ++n, i = (i + 1) & (DIRTY_RAM_PC_TABLE_SIZE - 1)) {
        DirtyRamPcSlot &s = g_dirty_ram_pc_table[i];
        if (s.pc == key)
            return &s;
        if (s.pc == 0) {
            s.pc = key;
            return &s;
        }
    }
    return nullptr;
}

static void record_entry(CPUState *ctx, uint32_t target, DirtyRamPcSlot **slot_out)
{
    const uint32_t phys = target & 0x1FFFFFFFu;
    DirtyRamPcSlot *slot = pc_slot(phys);
    *slot_out = slot;
    if (slot)
        ++slot->entries;
    if (phys < PSX_RAM_BACKING_BYTES) {
        const uint32_t bit = 1u << ((phys >> 2) & 31);
        g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= bit;
        uint32_t plane = 0;
        if (target >= 0xA0000000u && target < 0xC0000000u)
            plane = 2;
        else if (target >= 0x80000000u && target < 0xA0000000u)
            plane = 1;
        if (target < 0x20000000u || plane)
            g_dirty_ram_dispatch_seg_bitmap[plane * 65536 + (phys >> 7)] |= bit;
    }
    if (target != g_dirty_interp_chain_target && slot) {
        ++slot->fresh_entries;
        int known = 0;
        slot->resident_crc = psx_overlay_resident_crc_at(phys, &known);
        slot->crc_known = known ? 1 : 0;
        slot->ra = ctx->gpr[31];
    }
}

int dirty_ram_dispatch(CPUState *ctx, uint32_t target, uint32_t stop)
{
    // 1. Recursion guard.
    const int limit = recursion_limit();
    if (!s_rec_guard && g_psx_dispatch_depth > limit) {
        s_rec_guard = 1;
        psx_fatal_halt("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }

    // 2.
    if (KV_UNLIKELY(psx_hot_site_is(target, PSX_HOT_SITE_REENTRY)))
        psx_hot_site_count(&g_site_dd954);
    else if (KV_UNLIKELY(psx_hot_site_is(target, PSX_HOT_SITE_DISPATCH)))
        psx_hot_site_count(&g_site_dd264);
    fntrace_maybe_mark_game_started(ctx, target);
    const int saved_active = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    const uint32_t phys = target & 0x1FFFFFFFu;
    const uint32_t m = ram_phys(target);
    DirtyRamPcSlot *slot = nullptr;
    int kernel_entry = 1;  // entries in the kernel area (or spans) do not continue across transfers
    int text_entry = 0;
    int fp_owed = 0;
    uint32_t fp_regs[32];
    uint64_t i = 0;
    uint32_t pc = target;
    uint32_t last_page = 0xFFFFFFFFu;
    int last_dirty = 0;
    uint32_t seq_lo = 0xFFFFF000u;  // page where sequential flow needs no checks (KSEG2: none)
    uint32_t block_page = 0xFFFFFFFFu;  // page whose sequential flow needs no checks, for blocks
    uint64_t pumped_at = 0;
    const PsxGameTables *const game = psx_game_tables();
    int entry_dirty = -1;  // the target's dirty state found by the gate (-1: not asked)

    // 3. The exception-return sentinel.
    if (target == PSX_STOP_ADDRESS) {
        ++g_sentinel_reach_dirty;
        if (!psx_get_in_exception())
            ++g_sentinel_reach_traps;
        ctx->pc = 0;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (psx_get_in_exception())
            psx_exception_longjmp();
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            ctx->pc = g_async_rfe_resume_pc;
        }
        goto exit;
    }

    // 4./5. Span or choice of engine.
    if (!in_span(target)) {
        if (psx_game_text_native_ok(target)) {
            ++g_mixed_depth;
            ls_func_enter(target, ctx);
            g_exec_phase = 3;
            const int r = psx_dispatch_game_compiled(ctx, target);
            g_exec_phase = 1;
            ls_func_exit(target, ctx, r);
            --g_mixed_depth;
            if (r)
                goto exit;
        }
        text_entry = psx_game_address_in_text(target);
        // The note records a target that is no function entry while one of
        // its segment aliases is; rows are keyed by physical addresses only,
        // so only a segment address whose physical form has a row can be one.
        if (text_entry && (target & 0xE0000000u) && psx_game_row_in(game, phys))
            psx_segment_miss_note(target, psx_game_is_function_entry, ctx->gpr[31], ctx->gpr[29], s_frame_count);
        if (overlay_fp_enabled()) {
            if ((phys & 0x1FFF0000u) != 0 && m < g_overlay_region_floor && !dirty_ram_is_dirty(target)) {
                if (overlay_loader_dispatch(ctx, target))
                    goto exit;
            } else if (overlay_loader_is_candidate(phys)) {
                overlay_regs_snap(fp_regs, ctx);
                if (target == g_insn_freeze_addr && ++g_insn_freeze_count >= g_insn_freeze_nth)
                    g_insn_log_frozen = 1;
                if (overlay_loader_dispatch(ctx, target)) {
                    overlay_fp_log(target, fp_regs, ctx, 1);
                    goto exit;
                }
                fp_owed = 1;
            } else if (overlay_loader_dispatch(ctx, target)) {
                goto exit;
            }
        } else if (overlay_loader_dispatch(ctx, target)) {
            goto exit;
        }
        // Interpretation gate.
        const int dirty = dirty_ram_is_dirty(target);
        entry_dirty = dirty;
        // Outside the text and clean: code the guest wrote there itself (a
        // program it copied into RAM and started) runs here as loaded code
        // does, when its first word is an instruction; the kernel area below
        // 64 KiB only once a store has marked it.
        if (!text_entry && !dirty) {
            if (m >= g_psx_ram_size || (m < g_overlay_region_floor && m < 0x10000u))
                goto refused;
            if (!dirty_ram_word_looks_decodable(fetch_word(target)))
                goto refused;
            dirty_ram_mark_executable_range(m, 4);
        }
        if (m < 0x10000u || m >= g_overlay_region_floor || dirty)
            ++g_dirty_window_dispatches;
        g_unsupported_seen = 0;
        kernel_entry = m <= 0xFFFFu;
        if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, target))
            goto exit;
        record_entry(ctx, target, &slot);
    } else {
        g_unsupported_seen = 0;
    }

    // 6.
    g_dirty_interp_chain_target = 0;
    if (entry_dirty >= 0) {
        last_page = target >> 12;
        last_dirty = entry_dirty;
    } else {
        page_dirty_cached(target, &last_page, &last_dirty);
    }

    // 7. Entry poll.
    if (entry_poll_enabled()) {
        int poll = 0;
        if ((i_stat & i_mask) && !psx_get_in_exception() && (ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u) {
            poll = 1;
        } else if (((++s_interp_entry_poll) & 63u) == 0) {
            poll = 1;
        }
        if (poll) {
            ctx->pc = target;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(ctx, target);
            if (ctx->pc == 0)
                ctx->pc = target;
            if ((ctx->pc ^ target) & 0x1FFFFFFFu) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = ctx->pc;
                dirty_ram_ld_delay_flush(ctx);
                goto exit;
            }
        }
    }

    // 8. Run.
    pumped_at = g_dirty_ram_insns_run;
    for (;;) {
        uint32_t next;
        int res;
        uint32_t insn;

        // Decoded blocks run where sequential flow needs no checks (a dirty
        // RAM page above the kernel area, outside entries in the text image)
        // and nothing per instruction is switched on (held-back load, mod
        // hooks, clamps or widescreen sites on this page, replay, geometry
        // tracking, an unresolved cache model). Blocks end at their page's
        // end, so a page without sites holds no site in any block.
        // A page of the game text that starts no translated function nor
        // resume point also lets sequential flow go on unchecked, dirty or
        // not, for every entry (each step finds no row to hand over to and
        // the page in the text); there transfers always go back to the loop.
        // On a page the text window covers only in part, a block runs only
        // when it ends inside the window (sequential flow past its end
        // leaves for the dispatcher).
        int text_part = 0;
        if ((((pc & ~0xFFFu) == block_page ||
              ((pc & 0x1F800000u) == 0 && ram_phys(pc) > 0xFFFFu &&
               ((!text_entry && page_dirty_cached(pc, &last_page, &last_dirty)) ||
                (text_part = text_page_flows(game, pc)) == 2) &&
               (block_page = pc & ~0xFFFu, true))) ||
             text_part == 1) &&
            !(pc & 3) &&
            !(s_ld_pend_armed | g_psx_mod_instruction_hooks | site_gate(pc) | g_ls_replay_active |
              g_pgxp_track_interp | s_blocks_off) &&
            g_psx_icache_active >= 0) {
            Block *blk = block_get(pc, ram_phys(pc));
            if (blk && !(stop && stop - pc - 4 < 4 * (blk->n - 1)) && i + blk->steps < kGuardInsns &&
                (text_part != 1 || game->text_hi - (pc & 0x1FFFFFFFu) >= 4 * blk->n)) {
                // The first sequential step in the page would have found it as
                // the block did.
                if (text_part != 1 && (stop == 0 || stop - block_page >= 0x1000u))
                    seq_lo = block_page;
                BlockRun br;
                br.i = &i;
                br.last_page = &last_page;
                br.last_dirty = &last_dirty;
                br.seq_lo = &seq_lo;
                br.block_page = &block_page;
                br.stop = stop;
                br.kernel_entry = kernel_entry;
                br.game = game;
                br.slot = &slot;
                br.target = &target;
                const bool mark = blk->mark_epoch != s_page_epoch[blk->mark_page];
                if (g_psx_icache_active > 0) {
                    if (text_entry) {
                        if (mark)
                            block_run<true, true, true>(ctx, blk, &br);
                        else
                            block_run<true, false, true>(ctx, blk, &br);
                    } else if (mark) {
                        block_run<true, true, false>(ctx, blk, &br);
                    } else {
                        block_run<true, false, false>(ctx, blk, &br);
                    }
                } else if (text_entry) {
                    if (mark)
                        block_run<false, true, true>(ctx, blk, &br);
                    else
                        block_run<false, false, true>(ctx, blk, &br);
                } else if (mark) {
                    block_run<false, true, false>(ctx, blk, &br);
                } else {
                    block_run<false, false, false>(ctx, blk, &br);
                }
                i += br.steps;
                if (br.res == 5) {
                    // A re-entry in place whose entry poll sent the run
                    // elsewhere (ctx->pc), as at step 7.
                    ++g_dirty_ram_blocks_run;
                    g_dirty_interp_chain_target = ctx->pc;
                    dirty_ram_ld_delay_flush(ctx);
                    goto exit;
                }
                if (br.res >= 3) {
                    // A loop back into the block: its transfer step is done.
                    pc = br.next;
                    if (br.res == 4)
                        goto guard;
                    continue;
                }
                res = br.res;
                next = br.next;
                goto after_step;
            }
        } else if ((pc & ~0xFFFu) != block_page) {
            block_page = 0xFFFFFFFFu;
        }

        insn = fetch_word(pc);
        res = exec_impl<false>(ctx, pc, insn, &next);
        if (KV_UNLIKELY(res == 2)) {
            if (i == 0) {
                g_dirty_interp_active = saved_active;
                g_exec_phase = saved_phase;
                return 0;
            }
            ++g_dirty_ram_unsupported_midblock;
            g_dirty_ram_last_unsupported_entry = target;
            g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[31];
            g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[29];
            g_dirty_ram_last_unsupported_insns = (uint32_t)i;
            g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
            g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
            g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
            ctx->pc = 0;
            g_pc0_reason = PSX_PC0_REFUSED;
            dirty_ram_ld_delay_flush(ctx);
            goto exit;
        }
        ++g_dirty_ram_insns_run;
        ++i;

        if (KV_UNLIKELY((insn >> 21) == 0x204u && (((insn >> 11) & 31) == PSX_COP0_SR ||
                                                               ((insn >> 11) & 31) == PSX_COP0_CAUSE))) {
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                const uint32_t resume = res == 0 ? next : (ctx->pc ? ctx->pc : pc + 4);
                const uint32_t safe = g_dirty_safe_resume_pc;
                ctx->pc = resume;
                g_dirty_safe_resume_pc = resume;
                dirty_ram_ld_delay_flush(ctx);
                psx_check_interrupts(ctx);
                g_dirty_safe_resume_pc = safe;
            }
        }

    after_step:
        uint32_t t;
        if (res == 0) {
            // Sequential flow. Inside a dirty page above the kernel area that
            // holds no stop address, nothing below can apply: go on.
            if (__builtin_expect(next - seq_lo < 0x1000u, 1)) {
                pc = next;
                if (KV_UNLIKELY(i >= kGuardInsns))
                    goto guard;
                continue;
            }
            if (next - s_text_lo < s_text_hi - s_text_lo && s_text_gen == g_dirty_ram_code_gen &&
                s_text_tabgen == g_psx_dispatch_tables_gen && s_text_game == game &&
                game->text_hi == s_text_game_hi && (stop == 0 || stop - (next & ~0xFFFu) >= 0x1000u)) {
                pc = next;
                if (KV_UNLIKELY(i >= kGuardInsns))
                    goto guard;
                continue;
            }
            if (text_entry && psx_game_text_native_ok_full(next)) {
                dirty_ram_ld_delay_flush(ctx);
                if (interp_enter_compiled(ctx, next)) {
                    ++g_dirty_ram_native_handoffs;
                    ++g_dirty_ram_blocks_run;
                    pc = ctx->pc;
                    goto end_run;
                }
            }
            if (stop && next == stop)
                goto at_stop;
            const uint32_t np = ram_phys(next);
            if ((next & 0x1F800000u) == 0 && np <= 0xFFFFu && !s_ld_pend_armed &&
                psx_kernel_patch_range_ends_at(np) && psx_kernel_bless_dispatchable(np)) {
                ++g_dirty_ram_native_handoffs;
                ctx->pc = next;
                pc = next;
                goto end_run;
            }
            if (page_dirty_cached(next, &last_page, &last_dirty)) {
                const uint32_t page_lo = next & ~0xFFFu;
                if (!text_entry && (next & 0x1F800000u) == 0 && ram_phys(next) > 0xFFFFu &&
                    (stop == 0 || stop - page_lo >= 0x1000u))
                    seq_lo = page_lo;
            } else {
                const int in_text = psx_game_address_in_text(next);
                if (in_text && (next & 0x1F800000u) == 0 && ram_phys(next) > 0xFFFFu &&
                    (stop == 0 || stop - (next & ~0xFFFu) >= 0x1000u)) {
                    // The rest of the page, up to the end of the text, the
                    // overlay floor (from where RAM counts as dirty) and the
                    // next table row (a row at next itself is passed over:
                    // flow that reaches it from before meets this test again).
                    const uint32_t phys_next = next & 0x1FFFFFFFu, m_next = ram_phys(next);
                    uint32_t room = 0x1000u - (next & 0xFFFu);
                    if (game->text_hi - phys_next < room)
                        room = game->text_hi - phys_next;
                    if (g_overlay_region_floor > m_next && g_overlay_region_floor - m_next < room)
                        room = g_overlay_region_floor - m_next;
                    rows_cache_sync(game);
                    const uint32_t skip = room >= 4 && rows_next_row(phys_next, phys_next + 4) == phys_next ? 4u : 0u;
                    room = rows_next_row(phys_next + skip, phys_next + room) - phys_next;
                    s_text_lo = next + skip;
                    s_text_hi = next + (room > skip ? room : skip);
                    s_text_gen = g_dirty_ram_code_gen;
                    s_text_tabgen = g_psx_dispatch_tables_gen;
                    s_text_game = game;
                    s_text_game_hi = game->text_hi;
                }
                if (!(in_text && !psx_game_text_native_ok(next))) {
                    last_page = 0xFFFFFFFFu;
                    dirty_ram_ld_delay_flush(ctx);
                    ctx->pc = next;
                    pc = next;
                    if (!psx_interrupts_checked_at_current_cycle(next) && pump_unchecked(ctx, next, 3))
                        pc = ctx->pc;
                    else
                        ctx->pc = next;
                    ++g_dirty_ram_blocks_run;
                    goto end_run;
                }
                last_page = 0xFFFFFFFFu;  // re-check at the next step
            }
            pc = next;
            if (KV_UNLIKELY(i >= kGuardInsns))
                goto guard;
            continue;
        }

        // Transfer.
        if (g_psx_call_bail) {
            ++g_dirty_ram_blocks_run;
            pc = ctx->pc;
            goto end_run;
        }
        if (g_rfe_escape_pending)
            psx_rfe_escape_check(ctx);
        t = ctx->pc;
        if (t == 0) {
            ++g_dirty_ram_blocks_run;
            pc = 0;
            goto end_run;
        }
        if (!psx_interrupts_checked_at_current_cycle(t)) {
            dirty_ram_ld_delay_flush(ctx);
            if (pump_unchecked(ctx, t, 1)) {
                pc = ctx->pc;
                goto end_run;
            }
            t = ctx->pc;
        }
        if (!kernel_entry && t != stop && (t & 0x1F800000u) == 0 && ram_phys(t) >= 0x10000u &&
            page_dirty_cached(t, &last_page, &last_dirty)) {
            const uint32_t tp = t & 0x1FFFFFFFu;
            if (overlay_loader_is_candidate(tp)) {
                dirty_ram_ld_delay_flush(ctx);
                if (overlay_loader_dispatch(ctx, t)) {
                    ++g_dirty_ram_native_handoffs;
                    pc = ctx->pc;
                    goto end_run;
                }
            }
            if (text_entry) {
                dirty_ram_ld_delay_flush(ctx);
                ctx->pc = 0;
                if (interp_enter_compiled(ctx, t)) {
                    ++g_dirty_ram_native_handoffs;
                    pc = ctx->pc;
                    goto end_run;
                }
                ctx->pc = t;
            }
            if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, t)) {
                ++g_dirty_ram_blocks_run;
                pc = ctx->pc;
                goto end_run;
            }
            pc = t;
            if (KV_UNLIKELY((i & 4095u) == 0)) {
                debug_server_poll();
                s_text_env_steps = ~0ull;  // the debug server may have armed a trace
                debug_server_wait_if_paused();
            }
            if (KV_UNLIKELY(i >= kGuardInsns))
                goto guard;
            continue;
        }
        if (text_entry && !kernel_entry && t != stop && text_target_ok(t, game, 0) && text_reentry_now(ctx, t) == 1) {
            // The round trip to t, in place (see text_reenter): the run goes
            // on at t as a new run there.
            dirty_ram_ld_delay_flush(ctx);
            text_reenter<false>(t, nullptr, &slot, i, entry_poll_enabled());
            ctx->pc = 0;
            target = t;
            pc = t;
            i = 0;
            last_page = t >> 12;
            last_dirty = 0;
            seq_lo = 0xFFFFF000u;
            block_page = 0xFFFFFFFFu;
            continue;
        }
        ++g_dirty_ram_blocks_run;
        pc = t;
        goto end_run;
    }

at_stop:
    // 9.
    ctx->pc = stop;
    dirty_ram_ld_delay_flush(ctx);
    if (!psx_interrupts_checked_at_current_cycle(stop) && pump_unchecked(ctx, stop, 2)) {
        pc = ctx->pc;
        goto end_run;
    }
    ctx->pc = stop;
    pc = stop;
    ++g_dirty_ram_blocks_run;
    goto end_run;

guard:
    // 10. Instruction guard: yield to the dispatcher, which calls back.
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = fetch_word(pc);
    g_dirty_ram_last_unsupported_reason = "instruction guard";
    ctx->pc = pc;
    ++g_dirty_ram_guard_yields;
    ++g_dirty_ram_blocks_run;
    if (slot)
        slot->insns += kGuardInsns;
    g_dirty_interp_chain_target = pc;
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095) {
        dirty_ram_ld_delay_flush(ctx);
        dirty_ram_pump_boundary(ctx, pc, 4);
        if (ctx->pc == 0)
            ctx->pc = pc;
    }
    goto exit_flushed;

end_run:
    if (slot)
        slot->insns += i;
    g_dirty_interp_chain_target = ctx->pc;
    (void)pc;
exit_flushed:
    dirty_ram_ld_delay_flush(ctx);
    if (fp_owed)
        overlay_fp_log(target, fp_regs, ctx, 0);

exit:
    // 11.
    (void)pumped_at;
    if (ctx->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = target;
            g_pczero_ra = ctx->gpr[31];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    {
        const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns)
            g_dirty_pump_max_gap_insns = gap;
        if (gap > 4095) {
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            ++g_dirty_pump_count;
            const uint32_t cur = ctx->pc;
            const uint32_t safe = g_dirty_safe_resume_pc, site = g_cosim_dirty_pump_site;
            g_dirty_safe_resume_pc = cur;
            g_cosim_dirty_pump_site = 6;
            dirty_ram_ld_delay_flush(ctx);
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = safe;
            g_cosim_dirty_pump_site = site;
            if (ctx->pc == 0 && cur != 0) {
                ++g_async_rfe_fire_count;
                ctx->pc = cur;
            }
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;

refused:
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 0;
}

// ---- Span runs -----------------------------------------------------------------------------------

void dirty_ram_span_get(uint32_t *lo, uint32_t *hi)
{
    if (lo)
        *lo = s_span_lo;
    if (hi)
        *hi = s_span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi)
{
    s_span_lo = lo;
    s_span_hi = hi;
}

void dirty_ram_span_last_failure(void *out)
{
    if (out)
        std::memcpy(out, &s_span_failure, sizeof s_span_failure);
}

void dirty_ram_irq_ambient_resync_after_restore()
{
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

int dirty_ram_run_span(CPUState *ctx, uint32_t start, uint32_t end, uint64_t max_insns)
{
    if (!ctx || (start & 3) || (end & 3) || s_span_hi != 0 || psx_phys(start) >= psx_phys(end) ||
        (start ^ end) > 0x1FFFFFFFu) {
        s_span_failure = {6, start, start, end, 0, 0, 0};
        return 0;
    }
    s_span_lo = psx_phys(start);
    s_span_hi = psx_phys(end);
    const uint64_t insns0 = g_dirty_ram_insns_run;
    ctx->pc = start;
    uint32_t f = start, g = ctx->gpr[31];
    uint32_t reason = 0, extra = 0;
    for (;;) {
        if (f == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (!in_span(f)) {
            const uint32_t c = g - 8;
            const uint32_t cp = psx_phys(c), gp = psx_phys(g);
            if (cp < s_span_lo || (cp < s_span_hi && !in_span(g) && g != end) || cp >= s_span_hi) {
                reason = 2;
                break;
            }
            const uint32_t w = fetch_word(c);
            if ((w >> 26) != 0x03 && !((w >> 26) == 0 && (w & 63) == 0x09)) {
                reason = 2;
                break;
            }
            (void)gp;
            ctx->pc = 0;
            psx_dispatch_call(ctx, f, g);
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
            if (ctx->pc != 0 && ctx->pc != g) {
                reason = 7;
                extra = ctx->pc;
                break;
            }
            ctx->pc = g;
        } else {
            if (g_dirty_ram_insns_run - insns0 > max_insns) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(ctx, f, end)) {
                reason = 5;
                break;
            }
        }
        g = ctx->pc;
        if (g == end) {
            s_span_lo = s_span_hi = 0;
            dirty_ram_ld_delay_flush(ctx);
            return 1;
        }
        f = g;
        g = ctx->gpr[31];
    }
    s_span_lo = s_span_hi = 0;
    dirty_ram_ld_delay_flush(ctx);
    s_span_failure = {reason, f, start, end, g, extra, g_dirty_ram_insns_run - insns0};
    return 0;
}
