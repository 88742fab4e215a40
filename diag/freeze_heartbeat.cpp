// The freeze heartbeat: one thread samples the emulation's progress every
// 100 ms, keeps psx_freeze_heartbeat.json current and writes one freeze
// dump when the emulation made no progress for 5 s while not paused.
//
// The emulation thread owns every counter the sample shows. It publishes a
// copy into relaxed atomics at points that already run rarely (each VBlank
// and every 16,384 interrupt checks, see freeze_heartbeat_publish); the
// heartbeat reads only that copy, so the hot paths stay plain. A sample may
// mix two publications: torn values are accepted. The publication's
// sequence word is stored with release order, so a wedge dump (which runs
// only after no publication came for 5 s) sees everything the emulation
// thread wrote up to its last publication.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "diag/crash_trace.h"
#include "diag/debug_dump.h"
#include "diag/debug_server.h"
#include "diag/psx_fatal.h"
#include "diag/trace_rings.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

extern uint64_t s_frame_count;

namespace {

constexpr uint64_t kWedgeMs = 5000;
constexpr uint64_t kWriteEveryMs = 1000;

std::atomic<int> s_paused{0};
std::atomic<int> s_exiting{0};  // the process is ending: no more writes
std::mutex s_mutex;  // heartbeat state: the thread, and a fatal dump
char s_name[32] = "psx";
PlatformThread *s_thread = nullptr;

struct Sample {
    uint64_t checks = 0, entries = 0, reentry = 0, cycle = 0, frame = 0;
    int dispatches = 0, in_exc = 0, cooldown = 0;
    int32_t sio_pending = 0, sio_countdown = 0, sio_card = 0;
    uint32_t sio_stat = 0, sio_ctrl = 0;
    uint32_t t_count[3] = {}, t_target[3] = {}, t_mode[3] = {};
    uint64_t t_fired[3] = {};
    int mdec = 0;
    uint32_t last_fn = 0;
};

// The emulation thread's newest publication (see the top of the file).
struct Published {
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> checks{0}, entries{0}, reentry{0}, cycle{0}, frame{0};
    std::atomic<uint64_t> mdec_age{~0ull};  // cycles since the last colour decode, ~0 when none
    std::atomic<int> dispatches{0}, in_exc{0}, cooldown{0};
    std::atomic<int32_t> sio_pending{0}, sio_countdown{0}, sio_card{0};
    std::atomic<uint32_t> sio_stat{0}, sio_ctrl{0}, last_fn{0};
    std::atomic<uint32_t> t_count[3] = {}, t_target[3] = {}, t_mode[3] = {};
    std::atomic<uint64_t> t_fired[3] = {};
};
Published s_pub;

constexpr uint64_t kCyclesPerHundredth = 338688;  // 1/100 s of the CPU clock

struct State {
    bool have = false;
    Sample last;
    uint64_t last_ms = 0;
    uint64_t progress_ms = 0;  // time of the newest progress seen
    uint64_t written_ms = 0;
    int state = -1;            // as last written
    bool dumped = false;       // a dump for the current wedge was written
    unsigned dumps = 0;
};
State s_hb;

// The newest publication. MDEC activity is judged as mdec_recently_active
// judges it, over the distance between two samples plus 1 hundredth.
Sample take_sample(uint64_t since_ms)
{
    constexpr auto rx = std::memory_order_relaxed;
    const Published &p = s_pub;
    (void)p.seq.load(std::memory_order_acquire);
    Sample s;
    s.checks = p.checks.load(rx);
    s.entries = p.entries.load(rx);
    s.reentry = p.reentry.load(rx);
    s.cycle = p.cycle.load(rx);
    s.frame = p.frame.load(rx);
    s.dispatches = p.dispatches.load(rx);
    s.in_exc = p.in_exc.load(rx);
    s.cooldown = p.cooldown.load(rx);
    s.sio_pending = p.sio_pending.load(rx);
    s.sio_countdown = p.sio_countdown.load(rx);
    s.sio_card = p.sio_card.load(rx);
    s.sio_stat = p.sio_stat.load(rx);
    s.sio_ctrl = p.sio_ctrl.load(rx);
    s.last_fn = p.last_fn.load(rx);
    for (int i = 0; i < 3; ++i) {
        s.t_count[i] = p.t_count[i].load(rx);
        s.t_target[i] = p.t_target[i].load(rx);
        s.t_mode[i] = p.t_mode[i].load(rx);
        s.t_fired[i] = p.t_fired[i].load(rx);
    }
    const uint64_t n = since_ms / 10 + 1;
    const uint64_t age = p.mdec_age.load(rx);
    s.mdec = age != ~0ull && age <= n * kCyclesPerHundredth + kCyclesPerHundredth / 2 ? 1 : 0;
    return s;
}

bool progressed(const Sample &a, const Sample &b)
{
    return a.checks != b.checks || a.entries != b.entries || a.cycle != b.cycle || a.frame != b.frame;
}

const char *state_name(int st) { return st == 1 ? "paused" : st == 2 ? "wedged" : "running"; }

void sample_json(std::string &j, const Sample &s)
{
    char b[1024];
    std::snprintf(b, sizeof b,
                  "{\"frame\":%llu,\"cycle\":%llu,\"irq_checks\":%llu,\"entries\":%llu,\"reentry_blocks\":%llu,"
                  "\"dispatches\":%d,\"in_exc\":%d,\"cooldown_left\":%d,\"sio\":{\"pending\":%d,\"countdown\":%d,"
                  "\"stat\":\"0x%08X\",\"ctrl\":\"0x%08X\",\"card_active\":%d},\"timers\":[",
                  (unsigned long long)s.frame, (unsigned long long)s.cycle, (unsigned long long)s.checks,
                  (unsigned long long)s.entries, (unsigned long long)s.reentry, s.dispatches, s.in_exc, s.cooldown,
                  s.sio_pending, s.sio_countdown, s.sio_stat, s.sio_ctrl, s.sio_card);
    j += b;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(b, sizeof b, "%s{\"count\":%u,\"target\":%u,\"mode\":\"0x%08X\",\"fired\":%llu}", i ? "," : "",
                      s.t_count[i], s.t_target[i], s.t_mode[i], (unsigned long long)s.t_fired[i]);
        j += b;
    }
    std::snprintf(b, sizeof b, "],\"mdec_active\":%d,\"last_fn_entry\":\"0x%08X\"}", s.mdec, s.last_fn);
    j += b;
}

void write_heartbeat(uint64_t now_ms, int st, const Sample &s, uint64_t stall_ms)
{
    std::string j;
    char b[512];
    std::snprintf(b, sizeof b,
                  "{\"name\":\"%s\",\"pid\":%d,\"time\":%lld,\"clock_ms\":%llu,\"state\":\"%s\",\"stall_ms\":%llu,"
                  "\"tcp_stall_ms\":%llu,\"sample\":",
                  s_name, (int)getpid(), (long long)time(nullptr), (unsigned long long)now_ms, state_name(st),
                  (unsigned long long)stall_ms, (unsigned long long)debug_server_get_tcp_stall_ms());
    j += b;
    sample_json(j, s);
    j += "}\n";
    platform_write_file_atomic("psx_freeze_heartbeat.json", j.data(), j.size());
}

template <typename F>
void add_fragment(std::string &j, const char *key, int size, F produce)
{
    std::string buf((size_t)size, '\0');
    const int n = produce(buf.data(), size);
    j += ",\"";
    j += key;
    j += "\":";
    if (n > 0)
        j.append(buf.data(), (size_t)n);
    else
        j += "null";
}

// At exit: a write in progress is finished (its temporary renamed into
// place) and none starts after it, so that the thread, which is not
// joined, leaves no temporary behind. (Bounded: an exit from inside a
// write, which holds the lock, does not wait for itself.)
void heartbeat_stop_at_exit()
{
    s_exiting.store(1);
    for (int spin = 0; spin < 20000; ++spin) {
        if (s_mutex.try_lock()) {
            s_mutex.unlock();
            return;
        }
        sched_yield();
    }
}

void heartbeat_main(void *)
{
    for (;;) {
        platform_sleep_ns(100000000);
        freeze_heartbeat_step(platform_clock_ns() / 1000000);
    }
}

}  // namespace

void freeze_heartbeat_publish()
{
    constexpr auto rx = std::memory_order_relaxed;
    Published &p = s_pub;
    uint64_t checks = 0, entries = 0, reentry = 0;
    int dispatches = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &entries, &reentry);
    int32_t pending = 0, countdown = 0, card = 0;
    uint32_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    p.checks.store(checks, rx);
    p.entries.store(entries, rx);
    p.reentry.store(reentry, rx);
    p.dispatches.store(dispatches, rx);
    p.in_exc.store(in_exc, rx);
    p.cooldown.store(cooldown, rx);
    p.sio_pending.store(pending, rx);
    p.sio_countdown.store(countdown, rx);
    p.sio_card.store(card, rx);
    p.sio_stat.store(stat, rx);
    p.sio_ctrl.store(ctrl, rx);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t count = 0, target = 0, mode = 0;
        uint64_t fired = 0;
        timers_get_debug(i, &count, &target, &mode, &fired);
        p.t_count[i].store(count, rx);
        p.t_target[i].store(target, rx);
        p.t_mode[i].store(mode, rx);
        p.t_fired[i].store(fired, rx);
    }
    p.mdec_age.store(mdec_color_age_cycles(), rx);
    p.cycle.store(psx_get_cycle_count(), rx);
    p.frame.store(s_frame_count, rx);
    p.last_fn.store(g_psx_last_fn_entry, rx);
    p.seq.store(p.seq.load(rx) + 1, std::memory_order_release);
}

void freeze_heartbeat_set_paused(int paused) { s_paused.store(paused ? 1 : 0); }

void freeze_heartbeat_start(const char *name)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (s_thread)
        return;
    std::snprintf(s_name, sizeof s_name, "%s", name ? name : "psx");
    std::atexit(heartbeat_stop_at_exit);
    std::at_quick_exit(heartbeat_stop_at_exit);
    s_thread = platform_thread_start(heartbeat_main, nullptr, "psx-heartbeat");
}

void freeze_heartbeat_reset()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    s_hb = State{};
    s_paused.store(0);
}

int freeze_heartbeat_step(uint64_t now_ms)
{
    std::unique_lock<std::mutex> lock(s_mutex);
    if (s_exiting.load())
        return s_hb.state;
    State &h = s_hb;
    const Sample s = take_sample(h.have && now_ms > h.last_ms ? now_ms - h.last_ms : 100);
    if (!h.have || progressed(s, h.last)) {
        h.progress_ms = now_ms;
        h.dumped = false;
    }
    const bool paused = s_paused.load() != 0;
    if (paused)
        h.progress_ms = now_ms;  // a pause is not a stall
    const uint64_t stall = now_ms - h.progress_ms;
    const int st = paused ? 1 : stall >= kWedgeMs ? 2 : 0;
    h.have = true;
    h.last = s;
    h.last_ms = now_ms;
    if (st != h.state || now_ms - h.written_ms >= kWriteEveryMs) {
        write_heartbeat(now_ms, st, s, stall);
        h.written_ms = now_ms;
        h.state = st;
    }
    if (st == 2 && !h.dumped) {
        h.dumped = true;
        lock.unlock();
        char path[128];
        if (psx_freeze_dump_write("wedge", stall, path, sizeof path))
            std::fprintf(stderr, "korvantel: WARNING: no emulation progress for %u ms; freeze dump %s\n",
                         (unsigned)stall, path);
    }
    return st;
}

int psx_freeze_dump_write(const char *kind, uint64_t stall_ms, char *path, size_t path_size)
{
    static std::atomic<unsigned> s_wedges{0};
    const bool fatal = kind && std::strcmp(kind, "fatal") == 0;
    if (fatal)
        freeze_heartbeat_publish();  // the halting emulation thread: the dump shows its state now
    char name[128];
    if (fatal)
        std::snprintf(name, sizeof name, "psx_freeze_dump_fatal_%d.json", (int)getpid());
    else
        std::snprintf(name, sizeof name, "psx_freeze_dump_wedge_%d_%u.json", (int)getpid(), s_wedges.fetch_add(1));
    const Sample s = take_sample(100);
    std::string j;
    char b[512];
    std::snprintf(b, sizeof b, "{\"kind\":\"%s\",\"name\":\"%s\",\"pid\":%d,\"time\":%lld,\"stall_ms\":%llu,"
                  "\"exit_origin\":\"%s\",\"tcp_stall_ms\":%llu,\"paused\":%d,\"fatal_message\":",
                  fatal ? "fatal" : "wedge", s_name, (int)getpid(), (long long)time(nullptr),
                  (unsigned long long)stall_ms, psx_crash_trace_exit_origin(),
                  (unsigned long long)debug_server_get_tcp_stall_ms(), s_paused.load());
    j += b;
    if (const char *m = psx_fatal_message()) {
        std::string esc(std::strlen(m) * 6 + 1, '\0');
        json_escape_string(esc.data(), esc.size(), m);
        j += "\"" + std::string(esc.c_str()) + "\"";
    } else {
        j += "null";
    }
    j += ",\"sample\":";
    sample_json(j, s);
    {
        uint32_t site = 0, target = 0, sp = 0, ra = 0, unique = 0;
        uint64_t count = 0;
        psx_bail_ledger_top(&site, &target, &sp, &ra, &count, &unique);
        std::snprintf(b, sizeof b,
                      ",\"bail_ledger_top\":{\"site\":\"0x%08X\",\"target\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":"
                      "\"0x%08X\",\"count\":%llu,\"unique\":%u}",
                      site, target, sp, ra, (unsigned long long)count, unique);
        j += b;
    }
    add_fragment(j, "events", 65536, [](char *buf, int n) { return event_ring_dump_json(buf, n, 64); });
    add_fragment(j, "gpu_timeline", 32768, [](char *buf, int n) { return gpu_timeline_dump_json(buf, n, 64); });
    add_fragment(j, "wtrace", 32768, debug_server_freeze_dump_wtrace_json);
    add_fragment(j, "wtrace_all", 32768, debug_server_freeze_dump_wtrace_all_json);
    j += "}\n";
    const bool ok = platform_write_file_atomic(name, j.data(), j.size());
    if (ok && path && path_size)
        std::snprintf(path, path_size, "%s", name);
    return ok ? 1 : 0;
}
