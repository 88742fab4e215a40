// Crash and last-run reports and the handlers that write them. The report
// is built in a static buffer with plain formatting helpers and written
// with open/write/rename, so it can be written from a signal handler.
#include "diag/crash_trace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <time.h>
#include <exception>

#include "diag/debug_records.h"
#include "diag/psx_fatal.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "runtime/interp_probes.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/run_counts.h"
#include "runtime/traps.h"

namespace {

constexpr size_t kReportMax = 192 * 1024;
char s_report[kReportMax];
// The exit origin: set by the main thread or the signal thread, read by the
// report writer and the freeze dump on any thread. Character-wise relaxed
// atomics: a reader racing a writer may see a torn text, never a fault.
constexpr size_t kOriginMax = 64;
std::atomic<char> s_origin[kOriginMax] = {'u', 'n', 'k', 'n', 'o', 'w', 'n'};

void origin_copy(char *out)
{
    for (size_t i = 0; i + 1 < kOriginMax; ++i) {
        out[i] = s_origin[i].load(std::memory_order_relaxed);
        if (!out[i])
            return;
    }
    out[kOriginMax - 1] = '\0';
}
std::atomic<int> s_in_report{0};
std::atomic<int> s_report_written{0};
std::atomic<int> s_terminating{0};
int s_test_fault = 0;
// Who raised the signal being reported: a fault of this process
// (si_code above 0, with its address) or a sender (kill, raise, abort).
struct SignalOrigin {
    bool set = false, fault = false;
    uintptr_t address = 0;
    long sender_pid = 0, sender_uid = 0;
};
SignalOrigin s_signal_origin;

// ---- Allocation-free text building ----

struct Out {
    char *buf;
    size_t cap, len;
    void ch(char c)
    {
        if (len + 1 < cap)
            buf[len++] = c;
    }
    void str(const char *s)
    {
        while (s && *s)
            ch(*s++);
    }
    // A JSON string (quoted, escaped); null writes null.
    void jstr(const char *s)
    {
        if (!s) {
            str("null");
            return;
        }
        ch('"');
        for (; *s; ++s) {
            const unsigned char c = (unsigned char)*s;
            if (c == '"' || c == '\\') {
                ch('\\');
                ch((char)c);
            } else if (c < 0x20) {
                static const char hex[] = "0123456789ABCDEF";
                str("\\u00");
                ch(hex[c >> 4]);
                ch(hex[c & 15]);
            } else {
                ch((char)c);
            }
        }
        ch('"');
    }
    void u64(uint64_t v)
    {
        char t[24];
        int n = 0;
        do {
            t[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            ch(t[--n]);
    }
    void i64(int64_t v)
    {
        if (v < 0) {
            ch('-');
            u64((uint64_t)(-(v + 1)) + 1);
        } else {
            u64((uint64_t)v);
        }
    }
    // "0x%08X" in quotes (at least 8 digits).
    void hex(uint64_t v)
    {
        static const char d[] = "0123456789ABCDEF";
        char t[17];
        int n = 0;
        do {
            t[n++] = d[v & 15];
            v >>= 4;
        } while (v);
        while (n < 8)
            t[n++] = '0';
        str("\"0x");
        while (n)
            ch(t[--n]);
        ch('"');
    }
    void key(const char *k, bool first = false)
    {
        if (!first)
            ch(',');
        ch('"');
        str(k);
        str("\":");
    }
    // A fragment written by a JSON producer into the rest of the buffer.
    template <typename F>
    void raw(F produce)
    {
        if (len + 2 >= cap)
            return;
        const int n = produce(buf + len, (int)(cap - len - 1));
        if (n > 0 && (size_t)n < cap - len)
            len += (size_t)n;
        else
            str("null");
    }
    // A fragment of members (no braces, maybe a trailing comma) as one
    // object.
    template <typename F>
    void members(F produce)
    {
        const size_t start = len;
        ch('{');
        if (len + 2 >= cap) {
            len = start;
            str("null");
            return;
        }
        const int n = produce(buf + len, (int)(cap - len - 2));
        if (n > 0 && (size_t)n < cap - len - 1)
            len += (size_t)n;
        while (len > start + 1 && (buf[len - 1] == ',' || buf[len - 1] == ' ' || buf[len - 1] == '\n'))
            --len;
        ch('}');
    }
};

const char *signal_name(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGALRM: return "SIGALRM";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGPIPE: return "SIGPIPE";
    case SIGQUIT: return "SIGQUIT";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGPROF: return "SIGPROF";
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "SIGSTKFLT";
#endif
    default: return "signal";
    }
}

void write_report(const char *reason, const char *extra, int sig, uintptr_t fault_addr)
{
    if (s_in_report.exchange(1))
        return;
    Out o{s_report, sizeof s_report, 0};
    o.ch('{');
    o.key("reason", true);
    o.jstr(reason ? reason : "unknown");
    o.key("exit_origin");
    char origin[kOriginMax];
    origin_copy(origin);
    o.jstr(origin);
    o.key("fatal_message");
    o.jstr(psx_fatal_message());
    o.key("extra");
    o.jstr(extra);
    o.key("signal");
    o.i64(sig);
    o.key("signal_name");
    o.jstr(sig ? signal_name(sig) : nullptr);
    // An address only for a real fault; a signal sent by a process names
    // the sender instead.
    o.key("fault_address");
    if (sig && s_signal_origin.set && s_signal_origin.fault)
        o.hex(s_signal_origin.address);
    else if (fault_addr)
        o.hex(fault_addr);
    else
        o.str("null");
    if (sig && s_signal_origin.set && !s_signal_origin.fault) {
        o.key("sender_pid");
        o.i64(s_signal_origin.sender_pid);
        o.key("sender_uid");
        o.i64(s_signal_origin.sender_uid);
    }
    o.key("pid");
    o.i64((int64_t)getpid());
    o.key("time");
    o.i64((int64_t)time(nullptr));
    if (s_test_fault) {
        // An unmapped page, as a damaged pointer would give.
        *reinterpret_cast<volatile int *>(uintptr_t{16}) = 1;
    }
    {
        // Whether the game ran translated: the counts psxrun's summary has.
        const PsxRunCounts c = psx_run_counts();
        o.key("translated_calls");
        o.u64(c.translated_calls);
        o.key("translated_game_calls");
        o.u64(c.translated_game_calls);
        o.key("interpreted_instructions");
        o.u64(c.interpreted_instructions);
        o.key("interpreted_game_instructions");
        o.u64(c.interpreted_game_instructions);
    }
    o.key("last_fn_entry");
    o.hex(g_psx_last_fn_entry);
    o.key("current_func");
    o.hex(g_debug_current_func_addr);
    {
        uint32_t site = 0, target = 0, sp = 0, ra = 0, unique = 0;
        uint64_t count = 0;
        psx_bail_ledger_top(&site, &target, &sp, &ra, &count, &unique);
        o.key("bail_ledger_top");
        o.str("{\"site\":");
        o.hex(site);
        o.str(",\"target\":");
        o.hex(target);
        o.str(",\"sp\":");
        o.hex(sp);
        o.str(",\"ra\":");
        o.hex(ra);
        o.str(",\"count\":");
        o.u64(count);
        o.str(",\"unique\":");
        o.u64(unique);
        o.str("}");
        o.key("bail_first");
        o.str("{\"site_ra\":");
        o.hex(g_bail_first_site_ra);
        o.str(",\"wild_pc\":");
        o.hex(g_bail_first_wild_pc);
        o.str(",\"frame\":");
        o.u64(g_bail_first_frame);
        o.str(",\"in_exc\":");
        o.u64(g_bail_first_in_exc);
        o.str("}");
        o.key("ra_tripwire");
        o.str("{\"latched\":");
        o.u64(g_ra_tw_latched);
        o.str(",\"pc\":");
        o.hex(g_ra_tw_pc);
        o.str(",\"prev_ra\":");
        o.hex(g_ra_tw_prev_ra);
        o.str("}");
    }
    {
        const uint64_t total = crash_trace_unknown_seq_get();
        o.key("unknown_dispatch");
        o.str("{\"total\":");
        o.u64(total);
        o.str(",\"unique\":");
        o.u64(crash_trace_unknown_unique_count());
        o.str(",\"recent\":[");
        const uint64_t take = total < 32 ? total : 32;
        for (uint64_t s = total - take; s < total; ++s) {
            const UnknownDispatchEntry e = crash_trace_unknown_get((uint32_t)s);
            if (s != total - take)
                o.ch(',');
            o.str("{\"seq\":");
            o.u64(e.seq);
            o.str(",\"addr\":");
            o.hex(e.addr);
            o.str(",\"phys\":");
            o.hex(e.phys);
            o.str(",\"ra\":");
            o.hex(e.ra);
            o.str(",\"a0\":");
            o.hex(e.a0);
            o.str(",\"a1\":");
            o.hex(e.a1);
            o.str(",\"frame\":");
            o.u64(e.frame);
            o.ch('}');
        }
        o.str("]}");
    }
    {
        const uint64_t total = g_sched_escape_seq;
        const uint64_t take = total < 16 ? total : 16;
        o.key("sched_escape_ring");
        o.ch('[');
        for (uint64_t s = total - take; s < total; ++s) {
            const PsxSchedEscapeRecord &r = g_sched_escape_ring[s % PSX_THREAD_RING_SIZE];
            if (s != total - take)
                o.ch(',');
            o.str("{\"seq\":");
            o.u64(r.seq);
            o.str(",\"frame\":");
            o.u64(r.frame);
            o.str(",\"code\":");
            o.u64(r.code);
            o.str(",\"from_tcb\":");
            o.hex(r.from_tcb);
            o.str(",\"to_tcb\":");
            o.hex(r.to_tcb);
            o.str(",\"pc\":");
            o.hex(r.pc);
            o.str(",\"ra\":");
            o.hex(r.ra);
            o.str(",\"sp\":");
            o.hex(r.sp);
            o.ch('}');
        }
        o.ch(']');
    }
    {
        const uint64_t total = g_thread_ctx_seq;
        const uint64_t take = total < 16 ? total : 16;
        o.key("thread_ctx_ring");
        o.ch('[');
        for (uint64_t s = total - take; s < total; ++s) {
            const PsxThreadCtxRecord &r = g_thread_ctx_ring[s % PSX_THREAD_RING_SIZE];
            if (s != total - take)
                o.ch(',');
            o.str("{\"seq\":");
            o.u64(r.seq);
            o.str(",\"kind\":");
            o.jstr(r.kind ? "restore" : "save");
            o.str(",\"tcb\":");
            o.hex(r.tcb);
            o.str(",\"resume_pc\":");
            o.hex(r.resume_pc);
            o.str(",\"sp\":");
            o.hex(r.sp);
            o.str(",\"ra\":");
            o.hex(r.ra);
            o.str(",\"sr\":");
            o.hex(r.sr);
            o.str(",\"epc\":");
            o.hex(r.epc);
            o.ch('}');
        }
        o.ch(']');
    }
    o.key("ce_profile");
    o.raw([](char *b, int n) { return ce_profile_json(b, n); });
    o.key("dirty_ram_re954");
    o.members([](char *b, int n) { return dirty_ram_re954_json(b, n); });
    o.key("dirty_ram_xprobe");
    o.raw([](char *b, int n) { return dirty_ram_xprobe_json(b, n); });
    o.str("}\n");

    static char kTmp[64];
    const int fd = platform_create_temp("psx_last_run_report.json", 0644, kTmp, sizeof kTmp);
    if (fd >= 0) {
        size_t done = 0;
        bool ok = true;
        while (done < o.len) {
            const ssize_t n = write(fd, s_report + done, o.len - done);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += (size_t)n;
        }
        ok = close(fd) == 0 && ok;
        if (ok && rename(kTmp, "psx_last_run_report.json") == 0)
            s_report_written.store(1);
        else
            unlink(kTmp);
    } else {
        static const char kMsg[] = "korvantel: cannot create a temporary for psx_last_run_report.json; no run report\n";
        ssize_t ignored = write(2, kMsg, sizeof kMsg - 1);
        (void)ignored;
    }
    s_in_report.store(0);
}

// ---- Handlers ----

void fatal_signal(int sig, siginfo_t *info, void *)
{
    static std::atomic<int> s_busy{0};
    // A fault while reporting, or a second crash: straight to the default.
    if (!s_busy.exchange(1) && !s_in_report.load() && !(sig == SIGABRT && s_terminating.load())) {
        if (info) {
            s_signal_origin.set = true;
            s_signal_origin.fault = info->si_code > 0;
            s_signal_origin.address = s_signal_origin.fault ? (uintptr_t)info->si_addr : 0;
            s_signal_origin.sender_pid = s_signal_origin.fault ? 0 : (long)info->si_pid;
            s_signal_origin.sender_uid = s_signal_origin.fault ? 0 : (long)info->si_uid;
        }
        write_report(signal_name(sig), nullptr, sig, 0);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// The soft-exit thread, once it runs (SIGTRAP and SIGSYS are handed to it).
std::atomic<int> s_soft_thread_ready{0};
pthread_t s_soft_thread_id;

// SIGTRAP and SIGSYS are a fault when the kernel raises them for an
// instruction (a breakpoint, a refused system call): the report and the
// default action, as for SIGSEGV. Sent by a process (kill, tgkill,
// sigqueue: si_code 0 or below) they ask the process to end, as SIGTERM
// does: the soft-exit thread, which alone blocks them, takes them over.
void trap_signal(int sig, siginfo_t *info, void *context)
{
    if (info && info->si_code <= 0 && s_soft_thread_ready.load() && pthread_kill(s_soft_thread_id, sig) == 0)
        return;
    fatal_signal(sig, info, context);
}

void on_terminate()
{
    s_terminating.store(1);
    const char *what = nullptr;
    try {
        if (std::exception_ptr e = std::current_exception())
            std::rethrow_exception(e);
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    write_report("uncaught_exception", what, 0, 0);
    std::abort();
}

// The exit handlers registered after the crash handlers (the memory
// cards, the game options) have run: what is left of an exit is the
// runtime's own teardown.
std::atomic<int> s_exit_handlers_done{0};

// Set once the machine has started (psx_crash_trace_machine_started).
std::atomic<int> s_machine_started{0};
// The signal the soft exit took (0 while none).
std::atomic<int> s_soft_signal{0};

void on_exit_report()
{
    // A run that ends before its machine starts leaves the last report
    // alone, unless a signal ended it (the report names the signal).
    if (!s_report_written.load() && (s_machine_started.load() || s_soft_signal.load()))
        write_report("exit", nullptr, 0, 0);
    s_exit_handlers_done.store(1);
}

// The soft exit. Until the main thread takes it over, a signal ends the
// process at once through exit(). Once taken, the signal is only noted:
// the main thread sees it at its next poll and ends the process in its own
// shut-down order. Should it not have begun within the grace time (it is
// stuck, or in a loop that does not poll), or on a second signal, this
// thread ends the process with quick_exit, whose handlers (the report, the
// memory cards) are safe beside a main thread that still runs. A main
// thread that has begun gets until the hard deadline to finish.
constexpr long kSoftExitGraceMs = 1500;
constexpr long kSoftExitHardMs = 1900;
std::atomic<int> s_soft_to_main{0};
std::atomic<int> s_soft_began{0};
std::atomic<void (*)()> s_soft_wake{nullptr};

void say(const char *text) { (void)!write(2, text, std::strlen(text)); }

// Waits for another of the soft signals until `ms` after `start`; true
// when one came.
bool another_signal_by(const sigset_t &set, const timespec &start, long ms)
{
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= ms)
            return false;
        const long left = ms - elapsed;
        const timespec wait{left / 1000, (left % 1000) * 1000000};
        if (sigtimedwait(&set, nullptr, &wait) > 0)
            return true;
    }
}

void soft_exit_thread(void *arg)
{
    sigset_t set = *static_cast<sigset_t *>(arg);
    s_soft_thread_id = pthread_self();
    s_soft_thread_ready.store(1);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    psx_crash_trace_set_exit_origin(signal_name(sig));
    s_soft_signal.store(sig);
    if (!s_soft_to_main.load())
        std::exit(128 + sig);
    if (void (*wake)() = s_soft_wake.load())
        wake();
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const bool again = another_signal_by(set, start, kSoftExitGraceMs);
    if (s_soft_began.load() && !again && !another_signal_by(set, start, kSoftExitHardMs)) {
        // The main thread's shut-down has not ended the process: end it
        // without the rest (after the exit handlers, only the runtime's
        // teardown is cut short).
        if (!s_exit_handlers_done.load()) {
            say("korvantel: shut-down did not finish in time; ending now\n");
            if (!s_report_written.load())
                write_report("exit", "shut-down did not finish", 0, 0);
        }
        _exit(128 + sig);
    }
    say(again ? "korvantel: second signal; ending now\n"
              : "korvantel: the main thread did not answer the signal in time; ending now\n");
    std::quick_exit(128 + sig);
}

}  // namespace

void psx_crash_trace_dump(const char *reason, const char *extra) { write_report(reason, extra, 0, 0); }

void psx_crash_trace_set_exit_origin(const char *text)
{
    if (!text)
        return;
    size_t i = 0;
    for (; i + 1 < kOriginMax && text[i]; ++i)
        s_origin[i].store(text[i], std::memory_order_relaxed);
    s_origin[i].store('\0', std::memory_order_relaxed);
}

const char *psx_crash_trace_exit_origin()
{
    thread_local char copy[kOriginMax];
    origin_copy(copy);
    return copy;
}

void psx_crash_trace_test_fault_in_writer(int on) { s_test_fault = on; }

void psx_crash_trace_install_handlers()
{
    static bool s_installed = false;
    if (s_installed)
        return;
    s_installed = true;
    platform_thread_alt_stack();
    struct sigaction sa{};
    sa.sa_sigaction = fatal_signal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(sig, &sa, nullptr);
    std::set_terminate(on_terminate);

    static sigset_t s_soft;
    sigemptyset(&s_soft);
    sigaddset(&s_soft, SIGINT);
    sigaddset(&s_soft, SIGTERM);
    sigaddset(&s_soft, SIGHUP);
    // Every other signal whose default action ends the process and that no
    // fault raises ends it as SIGTERM does, with its report: those without
    // a core, and SIGQUIT and SIGXCPU (the CPU-time limit) whose default
    // would leave a core and no report. The real-time signals stay as they
    // are, and so does SIGPROF when a profiler has taken it.
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGIO, SIGPWR, SIGQUIT, SIGXCPU})
        sigaddset(&s_soft, sig);
#ifdef SIGSTKFLT
    sigaddset(&s_soft, SIGSTKFLT);
#endif
    struct sigaction prof{};
    if (sigaction(SIGPROF, nullptr, &prof) == 0 && !(prof.sa_flags & SA_SIGINFO) && prof.sa_handler == SIG_DFL)
        sigaddset(&s_soft, SIGPROF);
    // SIGTRAP and SIGSYS: a fault's report, or a request to end (see
    // trap_signal). Only the soft-exit thread blocks them: a fault must
    // reach its handler in the thread that raised it.
    sigset_t traps;
    sigemptyset(&traps);
    sigaddset(&traps, SIGTRAP);
    sigaddset(&traps, SIGSYS);
    sa.sa_sigaction = trap_signal;
    for (int sig : {SIGTRAP, SIGSYS}) {
        sigaction(sig, &sa, nullptr);
        sigaddset(&s_soft, sig);
    }
    // A write to a pipe whose reader has gone fails (EPIPE) instead of
    // killing the process, and so does one past the file-size limit
    // (EFBIG, where SIGXFSZ would end it without a report): the run goes
    // on to its own end and its report.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    pthread_sigmask(SIG_BLOCK, &s_soft, nullptr);
    static PlatformThread *s_thread = platform_thread_start(soft_exit_thread, &s_soft, "psx-sigwait");
    if (!s_thread) {
        pthread_sigmask(SIG_UNBLOCK, &s_soft, nullptr);
    } else {
        // The thread names itself at once: from here a SIGTRAP or SIGSYS
        // sent by a process always finds it.
        while (!s_soft_thread_ready.load())
            sched_yield();
        pthread_sigmask(SIG_UNBLOCK, &traps, nullptr);
    }
    std::atexit(on_exit_report);
    std::at_quick_exit(on_exit_report);
}

void psx_crash_trace_machine_started() { s_machine_started.store(1); }

void psx_crash_trace_soft_exit_to_main() { s_soft_to_main.store(1); }

int psx_crash_trace_soft_exit_signal() { return s_soft_signal.load(std::memory_order_relaxed); }

void psx_crash_trace_soft_exit_began() { s_soft_began.store(1); }

void psx_crash_trace_set_soft_exit_wake(void (*wake)()) { s_soft_wake.store(wake); }
