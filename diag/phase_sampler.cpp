/*
 * Turns periodic looks at the emulation thread into counters that other code can read while they
 * change. The sampling thread wakes after each sleep, asks for the current execution phase, and
 * adds one to the slot of the current second, to running totals and, for native and static code,
 * to a hot table keyed by function address. The 64 second slots are reused in a circle, so each
 * carries the second it stands for. Apart from this, plain formatting helpers name thread-switch
 * kinds and write one trace entry as JSON into a caller's buffer.
 */
#include "diag/phase_sampler.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "machine/interrupts.h"
#include "overlay/overlay_loader.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/interpreter.h"
#include "runtime/psx_dispatch.h"

namespace {

// The sampler is the only writer; readers on other threads see counts as
// they change. Relaxed atomics keep those racy reads defined.
using Counter32 = std::atomic<uint32_t>;
using Counter64 = std::atomic<uint64_t>;

// Holds the second each slot stands for. The counters below belong to that second alone and
// restart when the slot is taken over.
Counter64 s_phase_sec[kPhaseSlots];
Counter32 s_phase_total[kPhaseSlots];
Counter32 s_phase_interp[kPhaseSlots];
Counter32 s_phase_native[kPhaseSlots];
Counter32 s_phase_static[kPhaseSlots];
Counter32 s_phase_gpu[kPhaseSlots];
Counter32 s_phase_exc[kPhaseSlots];

// These totals run on across slot reuse, so they can exceed the sum of the 64 seconds still held.
Counter64 s_phase_samples_all{0};
Counter64 s_phase_interp_all{0};
Counter64 s_phot_native_total{0};
Counter64 s_phot_static_total{0};

// Open-addressed table in which address 0 marks a free slot. Single addresses are never removed,
// which is what lets a lookup stop at the first free slot.
struct HotTable {
    std::atomic<uint32_t> addr[kPhotSlots];
    Counter64 cnt[kPhotSlots];
    Counter64 drops;
};
HotTable s_phot;   // native overlay code
HotTable s_phots;  // statically compiled code

std::atomic<int> s_started{0};

constexpr auto R = std::memory_order_relaxed;

// A separate load and store is enough for a single writer. Two threads that both read 7 would both
// store 8 and lose a count.
void add(Counter32 &c) { c.store(c.load(R) + 1, R); }
void add(Counter64 &c) { c.store(c.load(R) + 1, R); }

void hot_count(HotTable &t, uint32_t a)
{
    // The low two bits are dropped so that neighbouring instruction words differ by one before the
    // multiply. Modulo 4,096 address 4 starts at slot 2481 and address 8 at slot 866, so
    // neighbours land far apart.
    const uint32_t h = (a >> 2) * 0x9E3779B1u;
    // At most 16 slots are tried, after which the sample goes to drops. phase_hot_count() repeats
    // this hash and limit, so a change here must be made there too.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t s = (h + i) % kPhotSlots;
        const uint32_t cur = t.addr[s].load(R);
        if (cur == a) {
            add(t.cnt[s]);
            return;
        }
        if (cur == 0) {
            t.addr[s].store(a, R);
            t.cnt[s].store(1, R);
            return;
        }
    }
    add(t.drops);
}

void sampler_main(void *)
{
    for (;;) {
        // The work and any late wake-up add to the 1 ms sleep, so shares should be taken from the
        // slot's total and not from an assumed 1,000 samples.
        platform_sleep_ns(1000000);
        phase_sampler_sample(platform_clock_ns() / 1000000);
    }
}

}  // namespace

void phase_sampler_sample(uint64_t tick_ms)
{
    const uint64_t second = tick_ms / 1000;
    // Tick 130,500 is second 130 and falls in slot 2, which may still hold second 66; the mismatch
    // below clears it first. In second 0 a fresh slot already matches, and its counters are zero
    // anyway.
    const int slot = (int)(second % kPhaseSlots);
    if (s_phase_sec[slot].load(R) != second) {
        s_phase_sec[slot].store(second, R);
        s_phase_total[slot].store(0, R);
        s_phase_interp[slot].store(0, R);
        s_phase_native[slot].store(0, R);
        s_phase_static[slot].store(0, R);
        s_phase_gpu[slot].store(0, R);
        s_phase_exc[slot].store(0, R);
    }
    add(s_phase_total[slot]);
    add(s_phase_samples_all);
    // A phase outside 1 to 4 counts in the total alone, so the phase counters may add up to less
    // than it.
    switch (psx_exec_phase()) {
    case 1:
        add(s_phase_interp[slot]);
        add(s_phase_interp_all);
        break;
    case 2: {
        add(s_phase_native[slot]);
        add(s_phot_native_total);
        // Zero means there is no address to count, and it would also be mistaken for the free-slot
        // mark.
        const uint32_t a = overlay_loader_native_inprogress();
        if (a)
            hot_count(s_phot, a);
        break;
    }
    case 3: {
        add(s_phase_static[slot]);
        add(s_phot_static_total);
        const uint32_t a = g_psx_last_fn_entry;
        if (a)
            hot_count(s_phots, a);
        break;
    }
    case 4:
        add(s_phase_gpu[slot]);
        break;
    default:
        break;
    }
    // Counted on top of the phase, so this counter overlaps the others.
    if (psx_get_in_exception())
        add(s_phase_exc[slot]);
}

int phase_sampler_start()
{
    int expected = 0;
    // The exchange lets one caller through even when several start at once. The losers return 1
    // without waiting for the thread to be created.
    if (!s_started.compare_exchange_strong(expected, 1))
        return 1;
    // Detached: it has no stop request and is never joined.
    static PlatformThread *s_thread = nullptr;
    s_thread = platform_thread_start(sampler_main, nullptr, "psx-phase");
    if (!s_thread) {
        // Giving the flag back lets a later call try again.
        s_started.store(0);
        return 0;
    }
    return 1;
}

PhaseSecond phase_sampler_second(int slot)
{
    // A slot out of range yields zeros. The fields are loaded one by one, so a sample taken
    // meanwhile may show in some of them and not in others.
    PhaseSecond r{};
    if (slot < 0 || slot >= kPhaseSlots)
        return r;
    r.sec = s_phase_sec[slot].load(R);
    r.total = s_phase_total[slot].load(R);
    r.interp = s_phase_interp[slot].load(R);
    r.native = s_phase_native[slot].load(R);
    r.stat = s_phase_static[slot].load(R);
    r.gpu = s_phase_gpu[slot].load(R);
    r.exc = s_phase_exc[slot].load(R);
    return r;
}

PhaseTotals phase_sampler_totals()
{
    // The values must stay in the field order of PhaseTotals, since they are matched by position.
    return {s_phase_samples_all.load(R), s_phase_interp_all.load(R), s_phot_native_total.load(R),
            s_phot_static_total.load(R), s_phot.drops.load(R),        s_phots.drops.load(R)};
}

uint64_t phase_hot_count(int which, uint32_t addr)
{
    HotTable &t = which ? s_phots : s_phot;
    if (addr == 0)
        return 0;
    const uint32_t h = (addr >> 2) * 0x9E3779B1u;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t s = (h + i) % kPhotSlots;
        const uint32_t cur = t.addr[s].load(R);
        if (cur == addr)
            return t.cnt[s].load(R);
        if (cur == 0)
            return 0;
    }
    // Zero also comes back for an address that was dropped because its 16 slots were taken.
    return 0;
}

void phase_hot_slot(int which, uint32_t slot, uint32_t *addr, uint64_t *count)
{
    const HotTable &t = which ? s_phots : s_phot;
    // A slot past the end reads like a free one, and either output may be null.
    const bool in = slot < kPhotSlots;
    if (addr)
        *addr = in ? t.addr[slot].load(R) : 0;
    if (count)
        *count = in ? t.cnt[slot].load(R) : 0;
}

void phase_hot_count_add(int which, uint32_t addr)
{
    if (addr)
        hot_count(which ? s_phots : s_phot, addr);
}

void phase_sampler_reset()
{
    for (int i = 0; i < kPhaseSlots; ++i) {
        s_phase_sec[i].store(0, R);
        s_phase_total[i].store(0, R);
        s_phase_interp[i].store(0, R);
        s_phase_native[i].store(0, R);
        s_phase_static[i].store(0, R);
        s_phase_gpu[i].store(0, R);
        s_phase_exc[i].store(0, R);
    }
    for (Counter64 *c : {&s_phase_samples_all, &s_phase_interp_all, &s_phot_native_total, &s_phot_static_total,
                         &s_phot.drops, &s_phots.drops})
        c->store(0, R);
    for (HotTable *t : {&s_phot, &s_phots})
        for (uint32_t i = 0; i < kPhotSlots; ++i) {
            t->addr[i].store(0, R);
            t->cnt[i].store(0, R);
        }
}

// ---- Thread-switch trace -----------------------------------------------------

const char *thread_kind_name(unsigned kind)
{
    switch (kind) {
    case 1: return "save";
    case 2: return "restore";
    case 3: return "change_enter";
    case 4: return "invalid";
    case 5: return "same";
    case 6: return "inactive_current";
    case 7: return "target_missing";
    case 8: return "switch_to";
    case 9: return "switch_back";
    case 10: return "fiber_entry";
    case 11: return "fiber_done";
    case 12: return "fiber_return_restore";
    case 13: return "fiber_dispatch_exit";
    case 20: return "syscall3_enter";
    case 24: return "syscall3_enter_in_exc";
    case 26: return "fiber_dispatch_exit_in_exc";
    case 30: return "inexc_switch_escape";
    case 31: return "inexc_switch_defer";
    case 32: return "deferred_switch_escape";
    case 33: return "deferred_switch_stale";
    default: return "unknown";
    }
}

size_t append_thread_entry(char *buf, size_t pos, size_t size, const ThreadTraceEntry *e, int first)
{
    if (!buf || !e || size == 0 || pos >= size)
        return pos;
    const struct {
        const char *name;
        uint32_t v;
    } words[] = {
        {"current_tcb", e->current_tcb}, {"target_tcb", e->target_tcb}, {"current_state", e->current_state},
        {"target_state", e->target_state}, {"current_ptr", e->current_ptr}, {"target_pc", e->target_pc},
        {"func", e->func}, {"store_pc", e->store_pc}, {"ra", e->ra}, {"sp", e->sp},
        {"a0", e->a0}, {"a1", e->a1}, {"a2", e->a2}, {"a3", e->a3},
        {"s0", e->s0}, {"s1", e->s1}, {"s2", e->s2}, {"s3", e->s3},
        {"sr", e->sr}, {"epc", e->epc},
        {"saved_a0", e->saved_a0}, {"saved_a1", e->saved_a1}, {"saved_a2", e->saved_a2}, {"saved_a3", e->saved_a3},
        {"saved_s0", e->saved_s0}, {"saved_s1", e->saved_s1}, {"saved_s2", e->saved_s2}, {"saved_s3", e->saved_s3},
        {"saved_sp", e->saved_sp}, {"saved_ra", e->saved_ra}, {"saved_pc", e->saved_pc}, {"saved_sr", e->saved_sr},
        {"task_ptr", e->task_ptr}, {"task_state", e->task_state}, {"task_mode", e->task_mode},
        {"task_submode", e->task_submode}, {"istat", e->istat}, {"imask", e->imask},
    };
    // snprintf returns the full length even when it cuts the text. With size 100 and pos 95, a
    // piece of 10 characters stores 4 and moves pos to 99, after which the remaining pieces are
    // skipped.
    auto put = [&](const char *fmt, auto... args) {
        if (pos >= size - 1)
            return;
        const int n = std::snprintf(buf + pos, size - pos, fmt, args...);
        if (n < 0)
            return;
        pos = (size_t)n >= size - pos ? size - 1 : pos + (size_t)n;
    };
    put("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\"", first ? "" : ",", (unsigned long long)e->seq, e->kind,
        thread_kind_name(e->kind));
    for (const auto &w : words)
        put(",\"%s\":\"0x%08X\"", w.name, w.v);
    put(",\"frame\":%u,\"in_exc\":%u}", e->frame, (unsigned)e->in_exc);
    return pos;
}
