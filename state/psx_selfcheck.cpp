// The state self-check: proves that the machine can be put back to a raw
// state and replayed to the same digests, which a rollback engine relies on.
// A window takes a state at a safe point, records `span` frames (the pads
// applied and the digests after each frame), then loads the state back and
// replays the window: priming replays first (uncounted), then replay 1
// against the recording (drift), replay 2 against replay 1 (cold) and
// replay 3 against replay 2 (the verdict). Overlay shard loading stays
// frozen for the whole window so that code layout cannot change under it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/spu.h"
#include "gpu/gpu.h"
#include "host/netplay.h"
#include "host/savestate_menu.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "overlay/overlay_loader.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "runtime/lockstep.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_runtime_deps.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

// Runs one check window at a time as a state machine that the frame end drives. Phase 1 waits, 2
// wants a safe point for the snapshot, 3 records, 4 wants a chance to load and 5 replays; 0 is
// off. The poll takes the snapshot, the frame end records or compares, and the flush call loads
// the blob and jumps back into the guest without returning. Progress therefore lives in the static
// variables here, not on the host stack. A window ends in a report or an abort, and both go back
// to phase 1.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kPads = 8;
// Frame ends counted before the first window may open.
constexpr uint32_t kFirstWindow = 900;
// Frame ends that phases 2 and 4 may wait. A wait begun at 900 still holds at 910 and aborts at
// 911.
constexpr uint32_t kDeadline = 10;

struct PadSample {
    uint16_t buttons;
    uint8_t axis[4];
    uint8_t type;
    // Zero when no pad was noted for the slot in that frame; the replay then leaves the slot
    // alone.
    uint8_t valid;
};
static_assert(sizeof(PadSample) == 8, "a pad sample is 8 bytes");

// One frame of a window: the pads applied during it and the digests after it.
struct Entry {
    PadSample pads[kPads];
    NetplayCoreDigest core;
    uint32_t av, aux, cd, spad, dma;
    NetplaySioDigest sio;
};
static_assert(sizeof(Entry) == 132, "a window entry is 132 bytes");

// A replay's entry: the digests with the registers and clock beside them.
struct ReplayEntry {
    Entry e;
    uint32_t gpr[32];
    uint64_t cycles;
    uint32_t csv;
    uint32_t pc;
};

struct Settings {
    bool on = false;
    uint32_t interval = 600, span = 32;
    bool fault = false;
    uint32_t prime = 1;
    bool mash = false;
    uint32_t rate = 75, seed = 12648430;
};

Settings s_set;
int s_phase = 0;
CPUState *s_cpu = nullptr;
uint32_t s_bios = 0, s_entry = 0;
// s_boundary counts frame ends while the check is on; the window start, the deadlines and the
// record index are all measured in it.
uint32_t s_boundary = 0, s_next_window = kFirstWindow, s_deadline = 0, s_window_no = 0;

// Owned here and released with free(), so drop_snapshot() must run before a new save overwrites
// the pointer.
uint8_t *s_blob = nullptr;
size_t s_blob_len = 0;
uint32_t s_snap_boundary = 0, s_snap_csv = 0;
uint64_t s_snap_host_frame = 0;

// Pads noted since the last frame end; moved into s_rec while recording, then cleared.
PadSample s_staged[kPads];
Entry s_rec[kMaxSpan];
// The baseline for the next replay: replay 1 fills it, and replay 2 compares with it and then
// overwrites it for replay 3.
ReplayEntry s_r1[kMaxSpan];
// Set while a load waits for psx_selfcheck_flush_load(); the poll leaves such a load alone.
bool s_load_requested = false;
// Number of the counted replay, 1 to 3. It stays 0 through priming, because load_snapshot() raises
// it only for counted ones.
int s_pass = 0;
bool s_warming = false;
uint32_t s_prime_left = 0, s_idx = 0;

uint32_t s_drift = 0, s_drift_first = 0, s_cold = 0, s_cold_first = 0, s_mism = 0, s_mism_first = 0;
char s_drift_parts[128];

// Replay 1's state right after its load.
struct PostLoad {
    Entry e;
    uint32_t gpr[32];
    uint32_t pc;
    uint64_t cycles, host_frame;
} s_post1;

uint32_t s_passed = 0, s_failed = 0;

uint32_t s_mash_x = 12648430, s_mash_hold = 0, s_mash_edges = 0;
// Active low: a clear bit is a pressed button, so 0xFFFF is nothing pressed.
uint16_t s_mash_word = 0xFFFF;
uint32_t s_mash_frame = 0;
bool s_mash_decided = false;

SelfcheckHooks s_hooks{};

// ---- settings

uint64_t env_u(const char *name, bool *set)
{
    const char *v = std::getenv(name);
    *set = v != nullptr;
    // Text without leading digits reads as 0 with *set true, so the caller's lower limit applies,
    // not its default.
    return v ? std::strtoull(v, nullptr, 10) : 0;
}

void read_settings()
{
    // Back to the defaults first, so a second init keeps nothing from an earlier one.
    s_set = Settings{};
    const char *on = std::getenv("PSX_RB_SELFCHECK");
    s_set.on = on && on[0] && on[0] != '0';
    bool set = false;
    // Limits are applied to the 64-bit value before the cast. 4294967297 thus becomes 1000000,
    // where casting first would wrap it to 1.
    uint64_t v = env_u("PSX_RB_SELFCHECK_INTERVAL", &set);
    if (set)
        s_set.interval = (uint32_t)(v < 120 ? 120 : v > 1000000 ? 1000000 : v);
    v = env_u("PSX_RB_SELFCHECK_SPAN", &set);
    // The upper limit keeps s_idx inside s_rec and s_r1.
    if (set)
        s_set.span = (uint32_t)(v < 4 ? 4 : v > kMaxSpan ? kMaxSpan : v);
    v = env_u("PSX_RB_SELFCHECK_FAULT", &set);
    s_set.fault = set && v != 0;
    v = env_u("PSX_RB_SELFCHECK_PRIME", &set);
    if (set)
        s_set.prime = (uint32_t)(v > 4 ? 4 : v);
    v = env_u("PSX_RB_SELFCHECK_MASH", &set);
    s_set.mash = set && v != 0;
    v = env_u("PSX_RB_SELFCHECK_MASH_RATE", &set);
    if (set)
        s_set.rate = (uint32_t)(v == 0 ? 1 : v > 100 ? 100 : v);
    v = env_u("PSX_RB_SELFCHECK_MASH_SEED", &set);
    // Tested after the cast, since 4294967296 is non-zero but casts to 0, and a zero seed would
    // leave the xorshift stuck at zero.
    if (set)
        s_set.seed = (uint32_t)v ? (uint32_t)v : 1u;
}

// ---- digests and comparison

void take_digests(Entry *e)
{
    if (s_cpu) {
        // Digests a copy with pc cleared, so the program counter never counts as a difference. The
        // logs print the raw pc apart from the digests.
        CPUState copy = *s_cpu;
        copy.pc = 0;
        netplay_core_digest_parts(&copy, &e->core);
    } else {
        netplay_core_digest_parts(nullptr, &e->core);
    }
    e->av = netplay_av_digest();
    e->aux = netplay_aux_digest();
    e->cd = netplay_cdrom_digest();
    e->spad = netplay_spad_digest();
    e->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&e->sio);
}

// The names of the differing digests joined by ","; 0 when all match.
int compare(const Entry &a, const Entry &b, char *parts, size_t size)
{
    // core.core is not in the table: the logs print it, but it does not decide a match.
    const struct {
        const char *name;
        uint32_t x, y;
    } items[] = {
        {"cpu", a.core.cpu, b.core.cpu},     {"clk", a.core.clk, b.core.clk},
        {"tim", a.core.tim, b.core.tim},     {"ram", a.core.ram, b.core.ram},
        {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
        {"aux", a.aux, b.aux},               {"cd", a.cd, b.cd},
        {"spad", a.spad, b.spad},            {"dma", a.dma, b.dma},
        {"sioR", a.sio.regs, b.sio.regs},    {"sioP", a.sio.pads, b.sio.pads},
        {"sioM", a.sio.cards, b.sio.cards},  {"sioT", a.sio.pacing, b.sio.pacing},
    };
    int n = 0;
    size_t used = 0;
    if (size)
        parts[0] = 0;
    for (const auto &it : items) {
        if (it.x == it.y)
            continue;
        ++n;
        // The length includes the comma when a name is already there: "cpu" uses 3, and adding
        // "ram" takes 4 more for "cpu,ram". A name that does not fit is still counted. All
        // fourteen need 60 characters, so the callers' 128 bytes hold them.
        const size_t len = std::strlen(it.name) + (used ? 1 : 0);
        if (used + len + 1 > size)
            continue;
        std::snprintf(parts + used, size - used, "%s%s", used ? "," : "", it.name);
        used += len;
    }
    return n;
}

void dump_gprs(const char *label, const uint32_t *want, const uint32_t *now)
{
    char list[512];
    size_t used = 0;
    int n = 0;
    list[0] = 0;
    for (int r = 0; r < 32; ++r) {
        if (want[r] == now[r])
            continue;
        // Counts all differences but lists the first twelve. An item is at most 22 characters, so
        // twelve take 264 of the 512 bytes and `used` cannot pass the end.
        if (++n <= 12)
            used += (size_t)std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", n > 1 ? " " : "", r,
                                          want[r], now[r]);
    }
    std::fprintf(stderr, "korvantel: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
                 n > 12 ? " ..." : "");
}

// ---- window life

void drop_snapshot()
{
    // Harmless when there is no blob, so any path may call it.
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

void close_window()
{
    drop_snapshot();
    // Pairs with the freeze set when the window opened. Each way out of a window has to lift it,
    // or shard loading would stay frozen during normal play.
    overlay_loader_set_load_freeze(0);
    s_load_requested = false;
    s_warming = false;
    s_phase = 1;
    // The interval runs from the end of the window, not its start: closing at 1100 with an
    // interval of 600 allows the next at 1700.
    s_next_window = s_boundary + s_set.interval;
}

void abort_window(const char *reason)
{
    // An aborted window counts neither as passed nor as failed.
    std::fprintf(stderr, "korvantel: selfcheck win#%u aborted (%s)\n", s_window_no, reason);
    close_window();
}

void request_load()
{
    // Only asks for the load. A successful load never returns, so it is left to the flush call and
    // not done in the middle of frame-end work.
    s_phase = 4;
    s_load_requested = true;
    s_deadline = s_boundary + kDeadline;
}

void report()
{
    char drift[200];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_set.span,
                      s_drift_first, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_set.span);
    // Replay 3 against replay 2 alone decides the result; drift and cold mismatches are reported
    // beside it.
    if (s_mism) {
        ++s_failed;
        std::fprintf(stderr,
                     "korvantel: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; "
                     "cold(#1vs#2) mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)",
                     s_window_no, s_mism, s_set.span, s_mism_first, s_cold, s_set.span, s_cold_first, drift, s_passed,
                     s_failed);
    } else {
        ++s_passed;
        std::fprintf(stderr,
                     "korvantel: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s "
                     "(pass=%u fail=%u)",
                     s_window_no, s_set.span, s_set.span, s_cold, s_set.span, drift, s_passed, s_failed);
    }
    if (s_set.mash)
        std::fprintf(stderr, " mash_edges=%u", s_mash_edges);
    std::fputc('\n', stderr);
}

void fill_replay(ReplayEntry *r, const Entry &now)
{
    r->e = now;
    // The digests taken in a replay carry no pads, so the recorded ones are copied in to keep the
    // entry complete.
    std::memcpy(r->e.pads, s_rec[s_idx].pads, sizeof r->e.pads);
    std::memcpy(r->gpr, s_cpu ? s_cpu->gpr : r->gpr, sizeof r->gpr);
    r->cycles = psx_get_cycle_count();
    r->csv = interrupts_get_cycles_since_vblank();
    r->pc = s_cpu ? s_cpu->pc : 0;
}

const uint32_t kNoRegs[32] = {};

// One replayed frame end: the recorded pads go to the serial port for the
// next frame, the digests of this one are compared.
void replay_frame()
{
    const Entry &rec = s_rec[s_idx];
    for (uint32_t slot = 0; slot < kPads; ++slot) {
        const PadSample &p = rec.pads[slot];
        if (!p.valid)
            continue;
        // A type above 3 is sent as 0.
        PsxNetPad pad{p.buttons, {p.axis[0], p.axis[1], p.axis[2], p.axis[3]}, (uint8_t)(p.type > 3 ? 0 : p.type), 1};
        psx_pad_apply_to_sio(slot, &pad);
    }
    Entry now{};
    take_digests(&now);
    const uint32_t *regs = s_cpu ? s_cpu->gpr : kNoRegs;
    const uint32_t pc = s_cpu ? s_cpu->pc : 0;
    char parts[128];
    ReplayEntry &r1 = s_r1[s_idx];
    // A priming replay runs the same pads and digests but compares and stores nothing.
    if (!s_warming) {
        if (s_pass == 1) {
            fill_replay(&r1, now);
            if (compare(rec, now, parts, sizeof parts)) {
                // Counts all drifting frames but keeps the index and names of the first, where the
                // cause is nearest.
                if (s_drift++ == 0) {
                    s_drift_first = s_idx;
                    std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
                }
            }
        } else if (s_pass == 2) {
            // The comparison must come before fill_replay(), which replaces replay 1's entry with
            // this one.
            if (compare(r1.e, now, parts, sizeof parts)) {
                // The long dump is written for the first cold frame; later ones are just counted,
                // since a divergence tends to carry on.
                if (s_cold == 0) {
                    s_cold_first = s_idx;
                    std::fprintf(stderr, "korvantel: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n",
                                 s_window_no, s_idx, parts, r1.pc, pc);
                    char label[64];
                    std::snprintf(label, sizeof label, "win#%u cold idx=%u", s_window_no, s_idx);
                    dump_gprs(label, r1.gpr, regs);
                    interrupts_log_last_vblank_irqctx(label);
                }
                ++s_cold;
            }
            fill_replay(&r1, now);
        } else if (s_pass == 3) {
            if (compare(r1.e, now, parts, sizeof parts)) {
                // Read again here because `now` holds digests, not the clock itself. The unsigned
                // difference cast to signed prints as negative when this replay used fewer cycles.
                const uint64_t cyc = psx_get_cycle_count();
                const uint32_t csv = interrupts_get_cycles_since_vblank();
                std::fprintf(stderr,
                             "korvantel: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x "
                             "cpu=%08x/%08x clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu "
                             "d_cyc=%lld csv=%u/%u host_f=%llu raw_pc=%08x/%08x\n",
                             s_window_no, s_idx, parts, r1.e.core.core, now.core.core, r1.e.core.ram, now.core.ram,
                             r1.e.core.cpu, now.core.cpu, r1.e.core.clk, now.core.clk, r1.e.av, now.av, r1.e.cd, now.cd,
                             r1.e.sio.pacing, now.sio.pacing, (unsigned long long)r1.cycles, (unsigned long long)cyc,
                             (long long)(cyc - r1.cycles), r1.csv, csv, (unsigned long long)s_frame_count, r1.pc, pc);
                if (s_mism == 0) {
                    s_mism_first = s_idx;
                    char label[64];
                    std::snprintf(label, sizeof label, "win#%u idx=%u", s_window_no, s_idx);
                    dump_gprs(label, r1.gpr, regs);
                    interrupts_log_last_vblank_irqctx(label);
                }
                ++s_mism;
            }
        }
    }
    // With a span of 32 the indexes 0 to 31 are compared, and the frame that raises s_idx to 32
    // goes on to end the pass.
    if (++s_idx < s_set.span)
        return;
    if (s_warming) {
        // With prime = 2 the first pass lowers the count to 1 and the second ends the priming.
        // Both then ask for a new load, so the next pass starts from the snapshot too.
        if (s_prime_left > 1) {
            --s_prime_left;
            std::fprintf(stderr, "korvantel: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no,
                         s_prime_left);
        } else {
            s_warming = false;
            s_pass = 0;
            std::fprintf(stderr, "korvantel: selfcheck win#%u ambient-prime done \xE2\x80\x94 starting counted resims\n",
                         s_window_no);
        }
        request_load();
        return;
    }
    if (s_pass == 1) {
        if (s_set.fault) {
            // Changes the stored digest, not the machine. With a span of 32, replay 2 reports a
            // cold mismatch at index 16, then overwrites the entry, so replay 3 compares against
            // an unaltered one.
            const uint32_t mid = s_set.span / 2;
            s_r1[mid].e.core.ram ^= 1u;
            std::fprintf(stderr, "korvantel: selfcheck win#%u fault injected idx=%u\n", s_window_no, mid);
        }
        request_load();
    } else if (s_pass == 2) {
        request_load();
    } else {
        report();
        close_window();
    }
}

[[noreturn]] void resume(uint32_t pc)
{
    // A hook has to leave by a jump or an exception; if it returns there is no guest context to go
    // back to, so the program stops.
    if (s_hooks.resume) {
        s_hooks.resume(pc);
        std::abort();
    }
    psx_scheduler_resume_at(pc);
}

void load_snapshot(const char *via)
{
    if (!s_cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s_blob) {
        abort_window("no snap blob");
        return;
    }
    uint64_t kb[8] = {};
    psx_kernel_bless_stats(kb);
    // Logged before the load: these values live outside the digests and may explain why two passes
    // from one blob differ.
    std::fprintf(stderr,
                 "korvantel: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x "
                 "irq_chk_pc=%08x irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu "
                 "ls_sup=%d ls_mode=%d idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
                 s_window_no, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
                 psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
                 (unsigned long long)psx_interrupt_total_checks(), psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen,
                 (unsigned long long)g_guest_store_count, (unsigned long long)g_irqctx_seq, g_ls_suppress_record, g_ls_mode,
                 g_idle_skip_enabled, overlay_loader_registered_count(), dirty_ram_text_diverged_pages(),
                 (unsigned long long)kb[1], (unsigned long long)kb[2]);
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios, s_entry, s_cpu)) {
        abort_window("snap load failed");
        return;
    }
    // The clock and interrupt code are brought in line with the restored state. The cycles since
    // vblank and the host frame number were kept beside the blob, so they are put back here for
    // each pass to start from the same values.
    psx_cycles_resync_after_restore(s_cpu);
    interrupts_resync_after_restore();
    interrupts_set_cycles_since_vblank(s_snap_csv);
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    spu_cd_audio_reset();
    if (s_hooks.loaded)
        s_hooks.loaded();
    else
        psx_frontend_on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    // Must be set before resume(), because nothing after that call runs. From here the frame ends
    // go to replay_frame().
    s_idx = 0;
    s_phase = 5;
    s_load_requested = false;

    const uint32_t pc = s_cpu->pc;
    if (s_warming) {
        std::fprintf(stderr, "korvantel: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no,
                     pc, s_set.span, via);
        // Leaves before s_pass is raised, which keeps priming out of the numbering.
        resume(pc);
    }
    // The first counted replay clears the previous window's results; the later two add to them.
    if (++s_pass == 1) {
        s_drift = s_drift_first = s_cold = s_cold_first = s_mism = s_mism_first = 0;
        s_drift_parts[0] = 0;
        s_post1 = PostLoad{};
    }
    Entry now{};
    take_digests(&now);
    const uint64_t cyc = psx_get_cycle_count();
    const int ovl = overlay_loader_registered_count();
    // Replay 1's state after loading is the reference for the later loads. A mismatch here means
    // that the load itself differs, before any replayed frame has run.
    if (s_pass == 1) {
        s_post1.e = now;
        std::memcpy(s_post1.gpr, s_cpu->gpr, sizeof s_post1.gpr);
        s_post1.pc = pc;
        s_post1.cycles = cyc;
        s_post1.host_frame = s_frame_count;
        std::fprintf(stderr,
                     "korvantel: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x "
                     "cpu=%08x clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                     s_window_no, pc, s_set.span, now.core.core, now.core.ram, now.core.cpu, now.core.clk,
                     (unsigned long long)cyc, (unsigned long long)s_frame_count, ovl, 1);
    } else {
        char parts[128];
        const bool differ = compare(s_post1.e, now, parts, sizeof parts) != 0;
        // Registers are compared directly as well, so a difference in them is dumped even when the
        // digests match.
        const bool regs_differ = std::memcmp(s_post1.gpr, s_cpu->gpr, sizeof s_post1.gpr) != 0;
        std::fprintf(stderr,
                     "korvantel: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s "
                     "core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu "
                     "ovl=%d freeze=%d\n",
                     s_window_no, s_pass, pc, s_set.span, differ ? "MISMATCH" : "MATCH", differ ? parts : "-",
                     s_post1.e.core.core, now.core.core, s_post1.e.core.ram, now.core.ram, s_post1.e.core.cpu,
                     now.core.cpu, s_post1.e.core.clk, now.core.clk, (unsigned long long)s_post1.cycles,
                     (unsigned long long)cyc, (unsigned long long)s_post1.host_frame,
                     (unsigned long long)s_frame_count, ovl, 1);
        if (differ || regs_differ) {
            char label[64];
            std::snprintf(label, sizeof label, "win#%u %s", s_window_no, differ ? "post_load" : "post_load_gpr");
            dump_gprs(label, s_post1.gpr, s_cpu->gpr);
        }
        if (pc != s_post1.pc)
            std::fprintf(stderr, "korvantel: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, pc,
                         s_post1.pc);
    }
    resume(pc);
}

bool pc_ok(uint32_t pc)
{
    // Zero, unaligned addresses and the exception vectors are no place to resume: a vector expects
    // the state of an exception that is not being taken again.
    if (!pc || (pc & 3u) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u)
        return false;
    if (!psx_is_dispatchable(pc))
        return false;
    if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu)
        return true;
    // Main RAM above the low system area, or the running BIOS's kernel copy
    // in low RAM (its code, as the ROM's is).
    const uint32_t phys = psx_phys(pc);
    // Low RAM is accepted only inside the kernel window; other RAM must start at physical 0x1000.
    // So 0x80010000 passes if it is dispatchable, and 0x80000500 passes only if the window covers
    // it.
    if (phys >= psx_bios_image.kernel_window_start && phys < psx_bios_image.kernel_window_end)
        return true;
    return phys >= 0x1000u && phys < g_psx_ram_size;
}

void take_snapshot(CPUState *cpu, uint32_t hint)
{
    // Tried in order of preference: the poll's own address, then the last interrupt check, the
    // compiled resume address, the return address in r31 and the CPU's pc. The log says "(picked)"
    // when the first was not used.
    const uint32_t cands[] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31], cpu->pc};
    uint32_t pc = 0;
    for (uint32_t c : cands)
        if (pc_ok(c)) {
            pc = c;
            break;
        }
    // No abort here: the phase stays 2, and the frame-end deadline limits how long this may
    // repeat.
    if (!pc)
        return;  // the next safe point may offer one
    // The chosen pc goes into a copy, so the running CPU is not disturbed by the snapshot.
    CPUState copy = *cpu;
    copy.pc = pc;
    drop_snapshot();
    if (!boot_state_save_buffer_raw(&copy, s_bios, s_entry, &s_blob, &s_blob_len) || !s_blob) {
        drop_snapshot();
        abort_window("snap save failed");
        return;
    }
    // The frame end after this one becomes n = 1, the first recorded entry.
    s_snap_boundary = s_boundary;
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = s_frame_count;
    s_phase = 3;
    std::fprintf(stderr, "korvantel: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n",
                 s_window_no, s_boundary, pc, s_blob_len, s_set.span, s_snap_csv, (unsigned long long)s_snap_host_frame,
                 pc != hint ? " (picked)" : "");
}

uint32_t mash_next()
{
    // A private xorshift generator, so one seed gives one sequence of buttons. Its step never
    // turns a non-zero value into zero; the check below rescues a state that was zero to begin
    // with.
    uint32_t x = s_mash_x;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0)
        x = 0xA5A5A5A5u;
    s_mash_x = x;
    return x;
}

constexpr uint16_t kMashButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

}  // namespace

void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry)
{
    s_cpu = cpu;
    s_bios = bios_checksum;
    s_entry = entry;
    read_settings();
    // Off until all the conditions below hold, so an early return leaves the other entry points
    // idle.
    s_phase = 0;
    if (!s_set.on)
        return;
    // A replay drops the current host stack and re-enters the guest at the snapshot's pc, which
    // needs this scheduler.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "korvantel: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    if (g_idle_skip_enabled > 0)
        std::fprintf(stderr, "korvantel: selfcheck \xE2\x80\x94 idle_skip forced off\n");
    g_idle_skip_enabled = 0;
    s_phase = 1;
    s_next_window = kFirstWindow;
    s_mash_x = s_set.seed;
    std::fprintf(stderr, "korvantel: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s_set.interval, s_set.span, s_set.fault ? 1 : 0, s_set.prime, s_set.mash ? 1 : 0, s_set.rate,
                 s_set.seed);
}

void psx_selfcheck_finish_frame(int hold_off)
{
    if (s_phase == 0)
        return;
    // Netplay turns the check off until the next init, not just for this window. The blob and the
    // freeze are released here because close_window() would go back to phase 1.
    if (psx_netplay_active()) {
        std::fprintf(stderr, "korvantel: selfcheck off (netplay active)\n");
        drop_snapshot();
        overlay_loader_set_load_freeze(0);
        s_load_requested = false;
        s_warming = false;
        s_phase = 0;
        return;
    }
    // Each frame end during a replay clears the scheduler's top-level resume before the next step
    // is decided.
    if (s_phase == 5)
        psx_scheduler_top_level_resume_clear();
    // Raised before the switch, so the first frame end after a snapshot sees a difference of 1.
    ++s_boundary;
    switch (s_phase) {
    case 1:
        // A due window waits, with no deadline, until the game runs, the display is not in 24-bit
        // mode, no user save state is pending and the caller does not hold it off.
        if (s_boundary >= s_next_window && !hold_off && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            ++s_window_no;
            std::memset(s_staged, 0, sizeof s_staged);
            overlay_loader_set_load_freeze(1);
            s_phase = 2;
            s_deadline = s_boundary + kDeadline;
        }
        break;
    case 2:
        // Pads of a frame that ended without a snapshot are dropped; those noted in the frame of
        // the snapshot stay for the first entry.
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_deadline)
            abort_window("no BB-edge save opportunity");
        break;
    case 3: {
        // A user's save state would break the link between the recording and the snapshot, so the
        // window gives way to it.
        if (savestate_pending()) {
            abort_window("user savestate during record");
            break;
        }
        // With a snapshot at 900 and a span of 32, frame end 901 fills entry 0 and 932 fills entry
        // 31, then asks for the first load.
        const uint32_t n = s_boundary - s_snap_boundary;
        if (n >= 1 && n <= s_set.span) {
            Entry &e = s_rec[n - 1];
            std::memcpy(e.pads, s_staged, sizeof e.pads);
            take_digests(&e);
        }
        // Cleared after the copy, so a slot not noted in the next frame is recorded as not valid.
        std::memset(s_staged, 0, sizeof s_staged);
        if (n >= s_set.span) {
            s_pass = 0;
            s_prime_left = s_set.prime;
            // With prime = 0 the first load is already replay 1.
            s_warming = s_set.prime != 0;
            request_load();
        }
        break;
    }
    case 4:
        if (s_boundary > s_deadline)
            abort_window("no BB-edge load opportunity");
        break;
    case 5:
        if (savestate_pending()) {
            abort_window("user savestate during replay");
            break;
        }
        replay_frame();
        break;
    default: break;
    }
}

void psx_selfcheck_poll(CPUState *ctx, uint32_t pc)
{
    // Called at guest safe points, the places where a pc can be resumed. It may run many times a
    // frame, so it does nothing outside phases 2 and 4.
    if (s_phase == 2) {
        if (ctx && !psx_netplay_active())
            take_snapshot(ctx, pc);
    } else if (s_phase == 4 && !s_load_requested) {
        load_snapshot("poll");
    }
}

void psx_selfcheck_flush_load()
{
    // Does not return when the load succeeds, so the caller must have nothing left to finish.
    if (s_phase == 4 && s_load_requested)
        load_snapshot("present");
}

void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t ax0, uint8_t ax1, uint8_t ax2, uint8_t ax3,
                            uint8_t type)
{
    // Phase 2 is included because the snapshot may be taken after the frame's pads were applied.
    // The last note for a slot in a frame wins.
    if ((s_phase != 2 && s_phase != 3) || slot < 0 || slot >= (int)kPads)
        return;
    s_staged[slot] = PadSample{buttons, {ax0, ax1, ax2, ax3}, type, 1};
}

int psx_selfcheck_mash_override(uint16_t *word)
{
    // Stops after recording: the replays have to use the recorded pads, not new random ones.
    if (!s_set.mash || s_phase < 1 || s_phase > 3)
        return 0;
    // Decides once per frame end, so repeated calls within a frame get the same word and do not
    // advance the generator.
    if (!s_mash_decided || s_mash_frame != s_boundary) {
        const bool first = !s_mash_decided;
        s_mash_decided = true;
        s_mash_frame = s_boundary;
        const uint16_t before = s_mash_word;
        // The first decision skips the hold count, as no word has been chosen yet.
        if (!first && s_mash_hold > 0) {
            --s_mash_hold;
        } else if (mash_next() % 100 >= s_set.rate) {
            s_mash_word = 0xFFFF;
            s_mash_hold = mash_next() % 3;
        } else {
            const uint32_t k = mash_next() % 3;
            uint16_t pressed = 0;
            // One to three draws; the OR merges a button drawn twice, so fewer may end up pressed.
            for (uint32_t i = 0; i <= k; ++i) pressed |= kMashButtons[mash_next() % 12];
            if (mash_next() % 100 < 8)
                pressed |= 0x0008;
            // Inverted to active low: 0x4010 pressed gives 0xBFEF.
            s_mash_word = (uint16_t)~pressed;
            s_mash_hold = mash_next() % 3 + 1;
        }
        if (s_mash_word != before)
            ++s_mash_edges;
    }
    if (word)
        *word = s_mash_word;
    return 1;
}

int psx_selfcheck_enabled() { return s_phase != 0; }
// True from the snapshot to the last replayed frame, so the recording counts as well as the
// replays.
int psx_selfcheck_resim_active() { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_input_locked() { return s_phase >= 3 && s_phase <= 5; }
int psx_selfcheck_replay_input() { return s_phase >= 4 && s_phase <= 5; }
// Starts one phase earlier than the others, while the window still waits for its snapshot.
int psx_selfcheck_defer_present() { return s_phase >= 2 && s_phase <= 5; }
int psx_selfcheck_phase() { return s_phase; }

void psx_selfcheck_totals(uint32_t *passed, uint32_t *failed)
{
    if (passed)
        *passed = s_passed;
    if (failed)
        *failed = s_failed;
}

// The hooks are copied, so the caller's structure need not outlive the call; null brings back the
// built-in behaviour.
void psx_selfcheck_set_hooks(const SelfcheckHooks *hooks) { s_hooks = hooks ? *hooks : SelfcheckHooks{}; }

// Returns the counters, the settings and the generator to their starting values and frees the
// blob. The hooks stay installed, and init must run again before another window can open.
void psx_selfcheck_reset()
{
    drop_snapshot();
    s_set = Settings{};
    s_phase = 0;
    s_cpu = nullptr;
    s_bios = s_entry = 0;
    s_boundary = s_deadline = s_window_no = 0;
    s_next_window = kFirstWindow;
    s_snap_boundary = s_snap_csv = 0;
    s_snap_host_frame = 0;
    s_load_requested = false;
    s_pass = 0;
    s_warming = false;
    s_prime_left = s_idx = 0;
    s_drift = s_drift_first = s_cold = s_cold_first = s_mism = s_mism_first = 0;
    s_drift_parts[0] = 0;
    s_passed = s_failed = 0;
    s_mash_x = 12648430;
    s_mash_hold = s_mash_edges = 0;
    s_mash_word = 0xFFFF;
    s_mash_frame = 0;
    s_mash_decided = false;
}
