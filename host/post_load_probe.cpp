// The post-load probe (see post_load_probe.h).
#include "host/post_load_probe.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "overlay/overlay_loader.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/vsync_query.h"

namespace {

// The message printed by post_load_probe_arm spells this count out as text, so the two have to
// change together.
constexpr int kProbeVblanks = 300;
constexpr int kPcSlots = 8;

// -1 means the environment has not been read yet; 0 and 1 are the cached answer. A later change of
// the variable goes unnoticed until post_load_probe_reset puts -1 back.
int s_post_load_probe_enabled = -1;
int s_post_load_probe_left = 0;
int s_post_load_probe_i = 0;
// Borrowed, not owned: every step reads through it, so the state must outlive the probe or be
// replaced first. While it is null the CPU fields print as 0.
CPUState *s_cpu = nullptr;
uint32_t s_gp_offsets[2] = {0, 0};
bool s_gp_offsets_set = false;

// Totals for the DONE line. They are summed step by step because s_base moves forward on every
// VBlank and no longer holds the values from arming.
uint64_t s_swap_tot = 0, s_skip_tot = 0, s_dirty_tot = 0, s_gp0_tot = 0;

// The counters the step prints as deltas, in one record so that a
// baseline is one copy.
struct Counters {
    uint64_t gp0;
    uint64_t vb_raise, vb_deliver, vb_ack;
    uint64_t dirty_blocks, dirty_insns, dirty_pumps;
    uint64_t stores;
    uint64_t idle_n, idle_cycles;
    uint64_t hz_n, hz_cycles;
    uint64_t chk[6];  // entry, fast SR, fast none, checks, evaluations, delivered
    uint64_t ci[6];   // entries, delivered, status register, none pending, suppressed, inside a call unit
    uint64_t cycles;
    uint64_t host_counter;
};
// The reading taken at arming or at the previous step, so each printed delta covers one VBlank and
// not the whole run.
Counters s_base{};

struct PcCount {
    uint32_t pc, count;
};
struct PcList {
    PcCount e[kPcSlots];
    int n;
    // Counts a repeated address in its existing slot, in order of first sight. Once eight
    // different addresses are held a ninth is dropped, while the known ones keep counting.
    void add(uint32_t pc)
    {
        for (int i = 0; i < n; ++i)
            if (e[i].pc == pc) {
                // The count stops at its maximum, because wrapping to 0 would make the most
                // frequent address look rare.
                if (e[i].count != 0xFFFFFFFFu)
                    ++e[i].count;
                return;
            }
        if (n < kPcSlots)
            e[n++] = {pc, 1};
    }
    void print(const char *name, const char *tag) const
    {
        std::fprintf(stderr, "post_load_probe %s (%s):", name, tag);
        for (int i = 0; i < n; ++i)
            std::fprintf(stderr, " 0x%08X\xC3\x97%u", e[i].pc, e[i].count);
        std::fprintf(stderr, "\n");
    }
};
bool s_stalled = false;
int s_stall_vblanks = 0;
PcList s_stall_pcs{}, s_live_pcs{};

void stall_clear()
{
    s_stalled = false;
    s_stall_vblanks = 0;
    s_stall_pcs = PcList{};
    s_live_pcs = PcList{};
}

// Arming and stepping both read through here, so the two sides of each subtraction come from the
// same sources. The values are running totals and mean little until s_base is subtracted.
Counters read_counters()
{
    Counters c{};
    c.gp0 = gpu_get_gp0_count();
    c.vb_raise = g_vblank_raise_count;
    c.vb_deliver = g_vblank_deliver_count;
    c.vb_ack = g_vblank_ack_count;
    c.dirty_blocks = g_dirty_ram_blocks_run;
    c.dirty_insns = g_dirty_ram_insns_run;
    c.dirty_pumps = g_dirty_pump_count;
    c.stores = g_guest_store_count;
    c.idle_n = g_idle_skip_count;
    c.idle_cycles = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c.hz_n, &c.hz_cycles);
    psx_interrupt_check_path_diag(&c.chk[0], &c.chk[1], &c.chk[2], &c.chk[3], &c.chk[4], &c.chk[5]);
    overlay_loader_get_ci_skip_diag(&c.ci[0], &c.ci[1], &c.ci[2], &c.ci[3], &c.ci[4], &c.ci[5]);
    c.cycles = psx_get_cycle_count();
    c.host_counter = SDL_GetPerformanceCounter();
    return c;
}

// Register 28 is the MIPS global pointer. The addition wraps at 32 bits, so an offset below it can
// be given as an unsigned number: 0xFFFFFFF8 reads the word 8 bytes under the pointer.
uint32_t gp_word(const CPUState *cpu, int i)
{
    if (!cpu || !s_gp_offsets_set || !cpu->mem.mem_read32)
        return 0;
    return cpu->mem.mem_read32(cpu->gpr[28] + s_gp_offsets[i]);
}

using ull = unsigned long long;

} // namespace

void post_load_probe_set_cpu(CPUState *cpu) { s_cpu = cpu; }

void post_load_probe_set_gp_offsets(uint32_t first, uint32_t second)
{
    s_gp_offsets[0] = first;
    s_gp_offsets[1] = second;
    s_gp_offsets_set = true;
}

// Leaves the CPU pointer and the gp offsets as they are; just the switch, the countdown and the
// stall record are forgotten.
void post_load_probe_reset()
{
    s_post_load_probe_enabled = -1;
    s_post_load_probe_left = 0;
    s_post_load_probe_i = 0;
    g_plp_cycle_diag = 0;
    stall_clear();
}

int post_load_probe_left() { return s_post_load_probe_left; }

void post_load_probe_arm()
{
    // Only the first character counts: "1" and "10" switch the probe on, "yes" does not.
    if (s_post_load_probe_enabled < 0) {
        const char *v = std::getenv("PSX_POST_LOAD_PROBE");
        s_post_load_probe_enabled = (v && v[0] == '1') ? 1 : 0;
    }
    if (!s_post_load_probe_enabled) {
        s_post_load_probe_left = 0;
        g_plp_cycle_diag = 0;
        return;
    }
    // Taken at arming so that the first line does not include what ran before the state load.
    s_base = read_counters();
    s_swap_tot = s_skip_tot = s_dirty_tot = s_gp0_tot = 0;
    // These are zeroed at each step instead of being subtracted from a baseline, since the largest
    // chunk of one VBlank cannot be worked out from two running maxima.
    g_plp_adv_calls = g_plp_adv_sum = 0;
    g_plp_adv_max_chunk = 0;
    g_plp_svc_calls = 0;
    stall_clear();
    s_post_load_probe_left = kProbeVblanks;
    s_post_load_probe_i = 0;
    g_plp_cycle_diag = 1;
    gl_renderer_present_probe_reset();
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

// Gathers everything first, then updates the stall record, prints, and last moves the baseline.
// Returns 1 when a line was printed.
int post_load_probe_on_vblank(int turbo, int presented)
{
    if (s_post_load_probe_left <= 0)
        return 0;
    // Numbering starts at 1, so the lines run from #1 to #300 and the last one is printed with
    // nothing left on the countdown.
    ++s_post_load_probe_i;
    --s_post_load_probe_left;
    const int i = s_post_load_probe_i;

    uint64_t skipped = 0, swaps = 0, marks = 0;
    int forced = 0;
    gl_renderer_present_probe_take(&skipped, &swaps, &marks, &forced);
    s_swap_tot += swaps;
    s_skip_tot += skipped;
    s_dirty_tot += marks;

    const Counters now = read_counters();
    // A reference, not a copy: s_base must stay untouched until the long line below has printed
    // its differences.
    const Counters &b = s_base;
    const uint64_t gp0 = now.gp0 - b.gp0;
    s_gp0_tot += gp0;
    // Copied before the globals are zeroed for the next VBlank, as the values are printed much
    // further down.
    const uint64_t adv_n = g_plp_adv_calls, adv_sum = g_plp_adv_sum, svc = g_plp_svc_calls;
    const uint32_t adv_max = g_plp_adv_max_chunk;
    g_plp_adv_calls = g_plp_adv_sum = 0;
    g_plp_adv_max_chunk = 0;
    g_plp_svc_calls = 0;
    // The fallback to 1 keeps the division below from dividing by zero.
    const uint64_t freq = SDL_GetPerformanceFrequency() ? SDL_GetPerformanceFrequency() : 1;
    // Ticks to milliseconds: 166833 ticks at 10000000 per second give 16.68.
    const double host_ms = static_cast<double>(now.host_counter - b.host_counter) * 1000.0 / static_cast<double>(freq);

    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int rect_dirty = gl_renderer_present_rect_dirty((int)d.vram_x, (int)d.vram_y, (int)d.width, (int)d.lines);
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    const int cd_wait = cdrom_savestate_cd_wait_active();
    const int cd_boost = cdrom_savestate_boost_vblanks_remaining();
    const uint32_t irq_pc = psx_last_irq_check_pc();
    const uint32_t resume = psx_compiled_irq_resume_pc();
    const uint32_t func = g_debug_current_func_addr;
    const uint32_t store = g_debug_last_store_pc;
    const CPUState *cpu = s_cpu;
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0;
    const uint32_t sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0, cause = cpu ? cpu->cop0[PSX_COP0_CAUSE] : 0;
    const uint32_t tcb = cpu ? psx_sched_current_tcb(s_cpu) : 0;
    const int32_t gp9f8 = static_cast<int32_t>(gp_word(cpu, 0));
    const int32_t gpa48 = static_cast<int32_t>(gp_word(cpu, 1));
    const int unit = g_call_unit_depth, disp = g_psx_dispatch_depth;
    uint64_t checks = 0, entries = 0, reentry = 0;
    int dispatches = 0, in_exc = 0, cool = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cool, &entries, &reentry);

    // Stalls: VBlanks in which the GPU received no command.
    if (gp0 == 0) {
        s_stalled = true;
        ++s_stall_vblanks;
        // The resume address stands in when no interrupt check address is known, so that a 0 is
        // not counted in its place.
        s_stall_pcs.add(irq_pc ? irq_pc : resume);
        s_stall_pcs.add(func);
        s_live_pcs.add(live);
    } else if (s_stalled) {
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     i, s_stall_vblanks, irq_pc, resume, func, live, ra, unit, disp);
        s_stall_pcs.print("stall_pcs", "end");
        s_live_pcs.print("live_pcs", "end");
        stall_clear();
    }

    // Arguments have to follow the format string exactly. The chk group prints its array upwards
    // from index 0 while the ci group prints from index 5 down to 0, and the casts make the 64-bit
    // values match %llu. Bits 0 and 10 of the status register are shown separately as iec and im2.
    std::fprintf(
        stderr,
        "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
        "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
        "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
        "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
        "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
        "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
        "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
        "hz(n=%llu cyc=%llu)\n",
        i, live, ra, irq_pc, resume, func, store, g_idle_skip_last_pc, unit, disp, turbo, presented, (ull)swaps,
        (ull)skipped, (ull)marks, forced, rect_dirty, d.width, d.lines, d.vram_x, d.vram_y, (int)d.display_disabled,
        (int)d.depth24, (ull)gp0, (int)cd.pending_active, (unsigned)cd.pending_cmd, (int)cd.pending_in,
        (int)cd.reading, (int)cd.read_delay, cdrom_xa_stream_active(), cd_wait, cd_boost, in_exc, cool, i_stat,
        i_mask, (ull)(now.vb_raise - b.vb_raise), (ull)(now.vb_deliver - b.vb_deliver),
        (ull)(now.vb_ack - b.vb_ack), tcb, gp9f8, gpa48, (ull)(now.dirty_blocks - b.dirty_blocks),
        (ull)(now.dirty_insns - b.dirty_insns), (ull)(now.dirty_pumps - b.dirty_pumps),
        (ull)(now.stores - b.stores), sr, (int)(sr & 1u), (int)((sr >> 10) & 1u), cause,
        (ull)(now.cycles - b.cycles), host_ms, (ull)(now.chk[0] - b.chk[0]), (ull)(now.chk[1] - b.chk[1]),
        (ull)(now.chk[2] - b.chk[2]), (ull)(now.chk[3] - b.chk[3]), (ull)(now.chk[4] - b.chk[4]),
        (ull)(now.chk[5] - b.chk[5]), (ull)(now.ci[5] - b.ci[5]), (ull)(now.ci[4] - b.ci[4]),
        (ull)(now.ci[3] - b.ci[3]), (ull)(now.ci[2] - b.ci[2]), (ull)(now.ci[1] - b.ci[1]),
        (ull)(now.ci[0] - b.ci[0]), (ull)adv_n, (ull)adv_sum, adv_max, (ull)svc, (ull)(now.idle_n - b.idle_n),
        (ull)(now.idle_cycles - b.idle_cycles), (ull)(now.hz_n - b.hz_n), (ull)(now.hz_cycles - b.hz_cycles));
    // Only now may the baseline move, since b above still refers to it.
    s_base = now;

    if (s_post_load_probe_left == 0) {
        // A stall that lasts to the final VBlank never reaches the STALL_END branch, so its
        // addresses are printed here under another tag.
        if (s_stalled) {
            s_stall_pcs.print("stall_pcs", "done-still-stalled");
            s_live_pcs.print("live_pcs", "done-still-stalled");
            stall_clear();
        }
        // The extra cycle accounting is switched off together with the probe, as no further step
        // would read and zero it.
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n",
                     i, (ull)s_swap_tot, (ull)s_skip_tot, (ull)s_dirty_tot, (ull)s_gp0_tot);
    }
    std::fflush(stderr);
    return 1;
}
