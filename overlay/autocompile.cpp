// Background compilation. One compile run at a time: the tool chain runs as
// a child in a process group of its own at low priority, its standard
// output and error merged into one pipe. A watch thread splits that stream
// into lines and recognises the result line ("PSX_SHARD_RESULT ...") and
// the publish line ("PSX_SHARD_PUBLISHED <path>"); a publish thread maps
// each announced library off the main thread; the per-frame poll commits at
// most one prepared shard, closes a finished run and schedules retries
// after failures.
#include "overlay/autocompile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/file.h"

// POSIX leaves the declaration of environ to the program; child_environment walks it.
extern char **environ;

namespace {

// The line, path and degraded limits leave one byte for a terminator in their buffers. kTailMax is
// the full size of s_out, which holds raw bytes with no terminator and must be read together with
// s_out_len.
constexpr size_t kTailMax = 8192, kLineMax = 1023, kPathMax = 767, kDegradedMax = 599;

uint64_t clock_ms() { return platform_clock_ns() / 1000000u; }
// Retry times are read through this pointer, so a test can move time forward without waiting.
uint64_t (*s_now_ms)() = clock_ms;

std::vector<std::string> s_argv;
std::string s_cmd, s_cwd, s_cache_dir, s_captures;
// 0 is idle, 1 is running, 2 means the output has ended and the publish thread has emptied its
// queue. autocompile_request moves 0 to 1, the publish thread 1 to 2, and the main thread goes
// back to 0 after joining both threads.
std::atomic<int> s_state{0};
// Guarded by s_out_lock. It is set while shutdown may still kill the child, and watch_thread
// clears it before closing the handle.
PlatformProcess *s_proc = nullptr;
PlatformThread *s_watch_thread = nullptr, *s_prepare_thread = nullptr;

// Never destroyed, so that an exit which did not stop the threads is not
// held up by a thread still waiting on them.
std::mutex &s_out_lock = *new std::mutex;
// One condition serves several events: a new path, the end of output, a finished commit and a
// stop. Waiters therefore test a predicate after waking.
std::condition_variable &s_publish_cv = *new std::condition_variable;
// Set once a command has been offered to store_command; until then poll and shutdown return at
// once.
bool s_out_lock_init = false;

// The newest output bytes, kept for the failure warning, the status report and fallback_result.
char s_out[kTailMax];
size_t s_out_len = 0;
// The line being assembled. It lives outside feed_bytes because a line can be spread over several
// pipe reads.
char s_child_line[kLineMax + 1];
size_t s_child_line_len = 0;
bool s_child_line_overflow = false;

// The counts belong to the current or last run, except s_shard_fail_total, which adds up the
// failed shards over runs.
bool s_shard_result_seen = false;
uint32_t s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0, s_shard_fail_total = 0;

// List node for one announced library. It starts in the raw list with just a path, gets its
// prepared record from the publish thread, and then waits in the ready list for the main thread.
// Whoever unlinks a node must delete it or pass it on.
struct PublishItem {
    PublishItem *next;
    OverlayPrepared *prepared;
    char path[kPathMax + 1];
};
// Both lists are first in, first out and guarded by s_out_lock. A tail pointer is null exactly
// when its head is, so every removal of the last node must reset both.
PublishItem *s_raw_head = nullptr, *s_raw_tail = nullptr;
PublishItem *s_ready_head = nullptr, *s_ready_tail = nullptr;
// The ready count is 0 or 1, because the publish thread does not start on another library while
// one waits.
uint32_t s_publish_ready_count = 0, s_publish_ready_highwater = 0;
// These count items that sit in neither list because a thread is working on them without the lock.
// Empty lists alone do not mean that the work is done.
uint32_t s_publish_preparing = 0, s_publish_commit_active = 0;
bool s_publish_input_done = false, s_publish_stop = false;
uint32_t s_prepare_count = 0, s_prepare_fail = 0, s_prepare_retry = 0, s_prepare_giveup = 0;
uint64_t s_prepare_total_us = 0, s_prepare_max_us = 0, s_prepare_last_us = 0;
// Trouble within the current run. Any non-zero value here makes the run count as failed, even if
// the child exits with 0.
uint32_t s_parse_fail_run = 0, s_load_fail_run = 0, s_drops_run = 0;

uint32_t s_runs = 0, s_fails = 0, s_rescans = 0;
std::atomic<int> s_exit_code{-1};
// Used by the main thread to space out retries. A zero s_retry_not_before_ms means that no waiting
// time applies.
uint32_t s_consecutive_fails = 0;
uint64_t s_retry_not_before_ms = 0;
bool s_reported_broken = false;
char s_degraded[kDegradedMax + 1] = "";

void set_degraded(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void set_degraded(const char *fmt, ...) {
    // The first reason wins and stays until the test reset, so a configuration error is not
    // replaced by the run failures that follow from it.
    if (s_degraded[0]) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
    va_end(ap);
}

// ---- Line protocol ----

const char *skip_ws(const char *p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// %u as the formatted-input reader takes it: white space, a sign, digits.
bool scan_u(const char **pp, uint32_t *out) {
    // *pp moves only on success, so a failed scan leaves the caller's position as it was.
    const char *p = skip_ws(*pp);
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    // The value is cut to 32 bits and a minus sign wraps it: "12 " gives 12 and "-1" gives
    // 4294967295.
    unsigned long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) v = v * 10 + unsigned(*p++ - '0');
    *out = uint32_t(neg ? 0u - v : v);
    *pp = p;
    return true;
}

bool scan_lit(const char **pp, const char *lit) {
    const size_t n = std::strlen(lit);
    if (std::strncmp(*pp, lit, n) != 0) return false;
    *pp += n;
    return true;
}

bool parse_result(const char *line, uint32_t *ok, uint32_t *failed, uint32_t *skipped) {
    // Accepts "PSX_SHARD_RESULT ok=3 failed=1 skipped=2", with the three fields in this order. The
    // values go through locals, so the caller's variables stay unchanged when the line is refused.
    const char *p = line;
    if (!scan_lit(&p, "PSX_SHARD_RESULT")) return false;
    uint32_t a, b, c;
    p = skip_ws(p);
    if (!scan_lit(&p, "ok=") || !scan_u(&p, &a)) return false;
    p = skip_ws(p);
    if (!scan_lit(&p, "failed=") || !scan_u(&p, &b)) return false;
    p = skip_ws(p);
    if (!scan_lit(&p, "skipped=") || !scan_u(&p, &c)) return false;
    // Further name=digits pairs are checked and ignored, so the tool may add numeric fields: a
    // trailing "jobs=4" is accepted, while "jobs=x" or a bare word makes the whole line invalid.
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        const char *k = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
        if (p == k || *p != '=') return false;
        ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

// Under s_out_lock.
void handle_line(const char *line) {
    uint32_t a, b, c;
    // 16 is the length of the marker. A marked line that does not parse is dropped without
    // counting as an error; a later good line, or fallback_result, can still supply the counts.
    // With several good lines the last one holds.
    if (std::strncmp(line, "PSX_SHARD_RESULT", 16) == 0) {
        if (parse_result(line, &a, &b, &c)) {
            s_shard_ok = a;
            s_shard_fail = b;
            s_shard_skipped = c;
            s_shard_result_seen = true;
        }
        return;
    }
    static const char kPub[] = "PSX_SHARD_PUBLISHED ";
    if (std::strncmp(line, kPub, sizeof kPub - 1) != 0) return;
    const char *path = line + sizeof kPub - 1;
    if (!*path) return;
    // A cut path would name a different file, so a path over 767 characters is refused and
    // counted, which makes the run fail.
    if (std::strlen(path) > kPathMax) {
        s_parse_fail_run += 1;
        return;
    }
    // The nothrow form turns a lack of memory into a counted drop instead of an exception leaving
    // the watch thread.
    PublishItem *item = new (std::nothrow) PublishItem{};
    if (!item) {
        s_drops_run += 1;
        return;
    }
    std::snprintf(item->path, sizeof item->path, "%s", path);
    if (s_raw_tail)
        s_raw_tail->next = item;
    else
        s_raw_head = item;
    s_raw_tail = item;
    s_publish_cv.notify_one();
}

// Under s_out_lock.
void feed_bytes(const char *data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char ch = data[i];
        // Carriage returns are left out of the assembled line, so "\r\n" ends a line like "\n".
        // The tail below still receives them.
        if (ch == '\r') continue;
        if (ch == '\n') {
            s_child_line[s_child_line_len] = 0;
            // A line over 1023 characters is not handed on in part. Its start is discarded at the
            // newline and counts as one parse failure.
            if (s_child_line_overflow)
                s_parse_fail_run += 1;
            else
                handle_line(s_child_line);
            s_child_line_len = 0;
            s_child_line_overflow = false;
        } else if (s_child_line_len < kLineMax) {
            s_child_line[s_child_line_len++] = ch;
        } else {
            s_child_line_overflow = true;
        }
    }
    // Clipping n to the buffer size first keeps drop below from exceeding s_out_len, which would
    // make the move length wrap around.
    if (n > kTailMax) {
        data += n - kTailMax;
        n = kTailMax;
    }
    // Old bytes make room for new ones: with 8000 bytes held and 1024 arriving, 832 are dropped,
    // 7168 move to the front and the tail is exactly full at 8192.
    if (s_out_len + n > kTailMax) {
        const size_t drop = s_out_len + n - kTailMax;
        std::memmove(s_out, s_out + drop, s_out_len - drop);
        s_out_len -= drop;
    }
    std::memcpy(s_out + s_out_len, data, n);
    s_out_len += n;
}

// The last result marker anywhere in the output tail (under s_out_lock).
void fallback_result() {
    // Unlike handle_line, this also finds a marker in the middle of a line, for instance behind
    // progress text. The tail may hold '\r', which parse_result skips as a blank.
    const char *found = nullptr;
    for (size_t i = 0; i + 16 <= s_out_len; ++i)
        if (std::memcmp(s_out + i, "PSX_SHARD_RESULT", 16) == 0) found = s_out + i;
    if (!found) return;
    char line[256];
    size_t n = 0;
    // Copies up to the newline, the end of the tail or 255 characters, leaving room for the
    // terminator that parse_result relies on.
    while (found + n < s_out + s_out_len && found[n] != '\n' && n < 255) {
        line[n] = found[n];
        ++n;
    }
    line[n] = 0;
    uint32_t a, b, c;
    if (parse_result(line, &a, &b, &c)) {
        s_shard_ok = a;
        s_shard_fail = b;
        s_shard_skipped = c;
        s_shard_result_seen = true;
    }
}

// ---- Failure accounting (main thread) ----

void account_failure() {
    // Call without s_out_lock held: the warning below takes it, and a std::mutex cannot be locked
    // twice by one thread.
    s_fails += 1;
    // c is the number of failures before this one. The delay doubles from one second up to five
    // minutes: c = 0 gives 1000 ms, c = 1 gives 2000, c = 8 gives 256000, and c = 9 would give
    // 512000 but is held at 300000. The count itself stops at 31.
    const uint32_t c = s_consecutive_fails;
    uint64_t delay;
    if (c > 30) {
        delay = 300000;
    } else {
        s_consecutive_fails = c + 1;
        if (c == 0)
            delay = 1000;
        else if (c > 18)
            delay = 300000;
        else
            delay = std::min<uint64_t>(1000ull << c, 300000);
    }
    s_retry_not_before_ms = s_now_ms() + delay;
    // The third failure in a row triggers the warning. The flag is not cleared by a later success,
    // so the console text appears once per process, apart from the test reset.
    if (s_consecutive_fails >= 3 && !s_reported_broken) {
        s_reported_broken = true;
        const int code = s_exit_code.load();
        set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                     "native code, so overlay execution stays in the interpreter. Check [runtime] "
                     "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
                     "directory.",
                     s_consecutive_fails, code);
        std::string tail;
        {
            // The tail is copied under the lock and printed after it is released, so slow console
            // output does not hold up the other threads.
            std::lock_guard<std::mutex> lock(s_out_lock);
            const size_t keep = s_out_len < 8191 ? s_out_len : 8191;
            tail.assign(s_out + s_out_len - keep, keep);
        }
        // Besides informing the reader, this gives tail.back() below a character to look at.
        if (tail.empty()) tail = "    (no output captured)\n";
        std::printf("korvantel: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                    "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                    "  frame times will be far worse than this build is capable of.\n"
                    "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                    "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                    "exist.\n"
                    "  Last compiler output:\n%s%s",
                    s_consecutive_fails, code, tail.c_str(), tail.back() == '\n' ? "" : "\n");
        std::fflush(stdout);
    }
}

// ---- Threads ----

void watch_thread(void *arg) {
    PlatformProcess *p = static_cast<PlatformProcess *>(arg);
    char chunk[1024];
    long n;
    // The lock is taken per chunk and not held during the read, which may block for as long as the
    // compiler is silent.
    while ((n = platform_process_read(p, chunk, sizeof chunk)) > 0) {
        std::lock_guard<std::mutex> lock(s_out_lock);
        feed_bytes(chunk, size_t(n));
    }
    int status = -1;
    // -1 stands for an exit status that could not be obtained, and like any non-zero code it makes
    // the run fail.
    if (platform_process_wait(p, -1, &status) != 1) status = -1;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        // Text without a final newline is not passed to handle_line, since a path could be cut
        // short. It counts as a parse failure, so the run fails even if fallback_result reads
        // counts from it.
        if (s_child_line_len > 0 || s_child_line_overflow) {
            s_parse_fail_run += 1;
            s_child_line_len = 0;
            s_child_line_overflow = false;
        }
        // This must come before the close: shutdown kills through s_proc under the same lock and
        // must not find a handle that is already closed.
        if (s_proc == p) s_proc = nullptr;
    }
    platform_process_close(p);
    // The exit code is stored before the end of input is announced, so it is final by the time the
    // state becomes 2 and the poll judges the run.
    s_exit_code.exchange(status);
    std::lock_guard<std::mutex> lock(s_out_lock);
    s_publish_input_done = true;
    s_publish_cv.notify_all();
}

void publish_prepare_thread_main(void *) {
    std::unique_lock<std::mutex> lock(s_out_lock);
    bool stopped = false;
    for (;;) {
        // The end of input alone does not end the loop; paths still queued are worked off first,
        // and the thread leaves when the raw list is empty.
        s_publish_cv.wait(lock, [] { return s_raw_head || s_publish_input_done || s_publish_stop; });
        if (s_publish_stop) {
            stopped = true;
            break;
        }
        if (!s_raw_head) break;  // output ended, nothing left
        // Preparing waits until the previous library has been taken and committed. This keeps at
        // most one prepared record pending and keeps prepare and commit calls from overlapping.
        s_publish_cv.wait(lock, [] {
            return s_publish_stop || (s_publish_ready_count == 0 && s_publish_commit_active == 0);
        });
        if (s_publish_stop) {
            stopped = true;
            break;
        }
        PublishItem *item = s_raw_head;
        s_raw_head = item->next;
        if (!s_raw_head) s_raw_tail = nullptr;
        item->next = nullptr;
        // From here to the decrement the item is in no list; the counter tells publish_discard_all
        // and the poll that it still exists.
        s_publish_preparing += 1;
        lock.unlock();
        OverlayPrepared *rec = nullptr;
        uint64_t us = 0;
        // Up to three attempts, with a pause of 100 ms that a stop request cuts short. The lock is
        // released while the loader works, so the watch thread can keep draining the pipe.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const uint64_t t0 = platform_clock_ns();
            rec = overlay_loader_prepare_published(item->path);
            // Overwritten by each attempt, so the timing figures cover the last attempt of an
            // item, without earlier ones or pauses.
            us = (platform_clock_ns() - t0) / 1000u;
            if (rec || attempt == 2) break;
            lock.lock();
            s_prepare_retry += 1;
            const bool stop = s_publish_stop;
            if (!stop) s_publish_cv.wait_for(lock, std::chrono::milliseconds(100), [] { return s_publish_stop; });
            lock.unlock();
            if (stop) break;
        }
        lock.lock();
        s_publish_preparing -= 1;
        s_prepare_count += 1;
        s_prepare_total_us += us;
        s_prepare_last_us = us;
        if (us > s_prepare_max_us) s_prepare_max_us = us;
        // Giving up on one library does not end the thread; the load failure is recorded against
        // the run and the next path is tried.
        if (!rec) {
            s_prepare_fail += 1;
            s_prepare_giveup += 1;
            s_load_fail_run += 1;
            delete item;
            continue;
        }
        // A record finished after the stop request is discarded here, outside the lock. Returning
        // directly skips the state change, which belongs to a normal end.
        if (s_publish_stop) {
            lock.unlock();
            overlay_loader_discard_prepared(rec);
            delete item;
            return;
        }
        s_publish_cv.wait(lock, [] { return s_publish_ready_count == 0 || s_publish_stop; });
        item->prepared = rec;
        if (s_ready_tail)
            s_ready_tail->next = item;
        else
            s_ready_head = item;
        s_ready_tail = item;
        s_publish_ready_count = 1;
        if (s_publish_ready_highwater < 1) s_publish_ready_highwater = 1;
    }
    lock.unlock();
    // Only a normal end reports state 2. After a stop, the caller that asked for it joins the
    // thread and sets the state itself.
    if (!stopped) s_state.exchange(2);
}

// Empties both lists and returns true, or returns false and changes nothing while an item is being
// prepared or committed. Nodes are unlinked under the lock and freed after it; only those in the
// ready list carry a record that the loader must discard.
bool publish_discard_all() {
    PublishItem *raw, *ready;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (s_publish_preparing || s_publish_commit_active) return false;
        raw = s_raw_head;
        ready = s_ready_head;
        s_raw_head = s_raw_tail = s_ready_head = s_ready_tail = nullptr;
        s_publish_ready_count = 0;
        s_publish_cv.notify_all();
    }
    while (raw) {
        PublishItem *n = raw->next;
        delete raw;
        raw = n;
    }
    while (ready) {
        PublishItem *n = ready->next;
        overlay_loader_discard_prepared(ready->prepared);
        delete ready;
        ready = n;
    }
    return true;
}

// ---- Configuration checks ----

bool is_file_executable(const std::string &path) {
    struct stat st;
    // Directories usually carry the execute bit too, so the regular-file test is needed beside
    // access().
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program execvp would run for `name`, or "" when there is none.
std::string resolve_program(const std::string &name) {
    // As with execvp, a name containing a slash is taken as a path and PATH is not searched.
    if (name.find('/') != std::string::npos) return is_file_executable(name) ? name : std::string();
    const char *path = std::getenv("PATH");
    std::string list = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty PATH entry means the current directory: "/usr/bin::/bin" tries /usr/bin, then
        // ".", then /bin.
        if (dir.empty()) dir = ".";
        const std::string cand = dir + "/" + name;
        if (is_file_executable(cand)) return cand;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::string();
}

void check_interpreter(const std::string &token) {
    if (token.empty()) return;
    const std::string found = resolve_program(token);
    // A result over 259 characters is reported like a missing program. The check just reports; it
    // does not prevent a later request.
    if (found.empty() || found.size() > 259) {
        set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail "
                     "and overlay execution will stay in the interpreter.",
                     token.c_str());
        std::printf("korvantel: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run "
                    "will fail.\n",
                    token.c_str());
        return;
    }
    std::printf("korvantel: overlay autocompile interpreter: %s\n", found.c_str());
}

void check_path_argument(const char *option, const std::string &value) {
    if (value.empty()) return;
    const bool absolute = value[0] == '/';
    // Relative paths are resolved against the child's working directory: "tools/rc" with s_cwd
    // "/game" is looked up as "/game/tools/rc".
    const std::string resolved = (absolute || s_cwd.empty()) ? value : s_cwd + "/" + value;
    struct stat st;
    if (::stat(resolved.c_str(), &st) == 0) return;
    set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
                 "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                 "overlay_autocompile_cmd, or build the recompiler where it points.",
                 option, value.c_str(), resolved.c_str());
    std::printf("korvantel: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                "console.\n",
                option, value.c_str(), resolved.c_str());
}

// A value in command text: after the option, blanks and equals signs, then
// quoted or up to the next blank; at most 259 characters.
std::string text_value_after(const std::string &cmd, const char *option) {
    // The first occurrence in the text counts: --recompiler="a b/rc" gives a b/rc, and a missing
    // closing quote takes the rest of the text.
    size_t at = cmd.find(option);
    if (at == std::string::npos) return std::string();
    at += std::strlen(option);
    while (at < cmd.size() && (cmd[at] == ' ' || cmd[at] == '=')) ++at;
    std::string v;
    if (at < cmd.size() && cmd[at] == '"') {
        for (++at; at < cmd.size() && cmd[at] != '"'; ++at) v += cmd[at];
    } else {
        for (; at < cmd.size() && cmd[at] != ' '; ++at) v += cmd[at];
    }
    return v.size() > 259 ? v.substr(0, 259) : v;
}

std::string argv_value_after(const std::vector<std::string> &argv, const char *option) {
    // Both "--recompiler X" and "--recompiler=X" are understood. Comparing whole arguments or the
    // prefix with "=" keeps a longer option name from matching. An option at the very end yields
    // an empty value, which check_path_argument skips.
    const std::string eq = std::string(option) + "=";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (argv[i] == option) return i + 1 < argv.size() ? argv[i + 1] : std::string();
        if (argv[i].rfind(eq, 0) == 0) return argv[i].substr(eq.size());
    }
    return std::string();
}

bool store_command(const std::string &text, const char *cwd) {
    s_cwd = cwd ? cwd : "";
    if (s_cwd.size() > 511) s_cwd.resize(511);
    s_out_lock_init = true;
    if (text.size() > kAutocompileCmdMax) {
        std::fprintf(stderr,
                     "korvantel: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
                     "on truncation.\n",
                     text.size(), kAutocompileCmdMax);
        // An empty s_cmd is what makes autocompile_configured return 0 and autocompile_request
        // refuse.
        s_cmd.clear();
        s_argv.clear();
        return false;
    }
    s_cmd = text;
    return !text.empty();
}

// The child's environment: this process's, with the compile variables set.
std::vector<std::string> child_environment() {
    std::vector<std::pair<std::string, std::string>> vars;
    // An unset directory adds no variable, so a value inherited from this process reaches the
    // child unchanged.
    if (!s_cache_dir.empty()) vars.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
    if (!s_captures.empty()) vars.emplace_back("PSX_OVERLAY_CAPTURES", s_captures);
    vars.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    vars.emplace_back("PSX_OVERLAY_FLAVOR", "0");
    vars.emplace_back("PSX_OVERLAY_ARCH_ABI", "linux-x64");
    std::vector<std::string> env;
    // Inherited entries whose name is set above are left out, so the child does not see a name
    // twice: an inherited PSX_OVERLAY_FLAVOR=1 is dropped and PSX_OVERLAY_FLAVOR=0 appended.
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? size_t(eq - *e) : std::strlen(*e));
        bool replaced = false;
        for (auto &v : vars) replaced = replaced || v.first == name;
        if (!replaced) env.emplace_back(*e);
    }
    for (auto &v : vars) env.push_back(v.first + "=" + v.second);
    return env;
}

}  // namespace

std::string autocompile_join_argv(const std::vector<std::string> &argv) {
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ' ';
        out += '"';
        out += argv[i];
        out += '"';
    }
    return out;
}

void autocompile_configure_argv(const std::vector<std::string> &argv, const char *cwd) {
    // An empty vector joins to empty text, for which store_command returns false, so argv[0] below
    // exists.
    if (!store_command(autocompile_join_argv(argv), cwd)) return;
    s_argv = argv;
    check_interpreter(argv[0].size() > 259 ? argv[0].substr(0, 259) : argv[0]);
    check_path_argument("--recompiler", argv_value_after(argv, "--recompiler"));
    check_path_argument("--runtime-include", argv_value_after(argv, "--runtime-include"));
}

void autocompile_configure(const char *cmd, const char *cwd) {
    const std::string text = cmd ? cmd : "";
    if (!store_command(text, cwd)) return;
    s_argv = {"/bin/sh", "-c", text};
    // The token is the program name that the check looks for: "my tool" -x in quotes gives my
    // tool, and python3 build.py gives python3. Text that starts with a blank gives an empty token
    // and skips the check.
    std::string token;
    if (text[0] == '"') {
        for (size_t i = 1; i < text.size() && text[i] != '"'; ++i) token += text[i];
    } else {
        token = text.substr(0, text.find(' '));
    }
    check_interpreter(token.size() > 259 ? token.substr(0, 259) : token);
    check_path_argument("--recompiler", text_value_after(text, "--recompiler"));
    check_path_argument("--runtime-include", text_value_after(text, "--runtime-include"));
}

void autocompile_set_cache_paths(const char *cache_dir, const char *captures) {
    s_cache_dir = cache_dir ? cache_dir : "";
    s_captures = captures ? captures : "";
    if (s_cache_dir.size() > 511) s_cache_dir.resize(511);
    if (s_captures.size() > 511) s_captures.resize(511);
}

const char *autocompile_command_text() { return s_cmd.c_str(); }

int autocompile_configured() { return s_cmd.empty() ? 0 : 1; }

// State 2 still counts as busy; the run is over once the poll has joined the threads and set 0.
int autocompile_busy() { return s_state.load() != 0 ? 1 : 0; }

const char *autocompile_degraded_reason() { return s_degraded[0] ? s_degraded : nullptr; }

int autocompile_request() {
    // Returns 1 if a run has started and 0 otherwise. A refusal here or in the next two checks is
    // not a failure and does not lengthen the retry delay.
    if (s_cmd.empty() || s_state.load() != 0) return 0;
    if (s_retry_not_before_ms != 0 && s_now_ms() < s_retry_not_before_ms) return 0;
    if (!publish_discard_all()) return 0;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        // No worker thread exists at this point, so the previous run's figures can be cleared.
        // They are kept until now so that the status can still show them.
        s_parse_fail_run = s_load_fail_run = s_drops_run = 0;
        s_publish_ready_highwater = 0;
        s_prepare_count = s_prepare_fail = s_prepare_retry = s_prepare_giveup = 0;
        s_prepare_total_us = s_prepare_max_us = s_prepare_last_us = 0;
        s_publish_commit_active = 0;
        // A stop flag left by a shutdown has to be cleared, or the new publish thread would end at
        // once.
        s_publish_input_done = s_publish_stop = false;
        s_child_line_len = 0;
        s_child_line_overflow = false;
        s_out_len = 0;
        s_shard_result_seen = false;
        s_shard_ok = s_shard_fail = s_shard_skipped = 0;
        s_exit_code.store(-1);
    }
    const std::vector<std::string> env = child_environment();
    // envp points into the strings of env, so env must stay unchanged until the spawn call
    // returns. The list ends with a null pointer.
    std::vector<const char *> envp;
    for (const auto &e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.stderr_to_stdout = true;
    o.cwd = s_cwd.empty() ? nullptr : s_cwd.c_str();
    o.envp = envp.data();
    o.nice = 10;
    std::string error;
    PlatformProcess *p = platform_process_spawn(s_argv, o, &error);
    if (!p) {
        std::fprintf(stderr, "korvantel: overlay autocompile could not start: %s\n", error.c_str());
        // The state is still 0 here, so after the delay another request can try again. The run is
        // not counted in s_runs.
        account_failure();
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_proc = p;
    }
    // Set before the threads start: a very short run could reach state 2 first, and storing 1
    // afterwards would hide its end from the poll.
    s_state.store(1);
    s_runs += 1;
    // The consumer starts first. If that fails, the watch thread is not started and nobody but
    // this function owns p.
    s_prepare_thread = platform_thread_start(publish_prepare_thread_main, nullptr, "overlay-publish");
    if (s_prepare_thread) s_watch_thread = platform_thread_start(watch_thread, p, "overlay-watch");
    if (s_prepare_thread && s_watch_thread) return 1;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_proc = nullptr;
    }
    // watch_thread normally closes the process; as it did not start, this has to happen here.
    platform_process_kill(p);
    platform_process_close(p);
    if (s_prepare_thread) {
        {
            // The publish thread is waiting for input that will not come, so it has to be stopped
            // before the join.
            std::lock_guard<std::mutex> lock(s_out_lock);
            s_publish_stop = true;
            s_publish_cv.notify_all();
        }
        platform_thread_join(s_prepare_thread);
        s_prepare_thread = nullptr;
    }
    s_state.store(0);
    account_failure();
    return 0;
}

void autocompile_poll_main() {
    if (!s_out_lock_init) return;
    PublishItem *item = nullptr;
    {
        // Taking the item and raising the commit counter happen under one lock, so the publish
        // thread cannot see both counts at zero in between and start the next library.
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (s_ready_head) {
            item = s_ready_head;
            s_ready_head = item->next;
            if (!s_ready_head) s_ready_tail = nullptr;
            if (s_publish_ready_count) s_publish_ready_count -= 1;
            s_publish_commit_active += 1;
        }
    }
    if (item) {
        // Runs without the lock, so the watch thread can go on reading the child's output during a
        // long commit.
        const int r = overlay_loader_commit_published(item->prepared);
        delete item;
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (r <= 0) s_load_fail_run += 1;
        if (s_publish_commit_active) s_publish_commit_active -= 1;
        // Wakes the publish thread, which has been holding back the next library until this commit
        // ended.
        s_publish_cv.notify_all();
        s_rescans += 1;
    }
    if (s_state.load() != 2) return;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        // A library may still be in the ready list when the state becomes 2. The run is closed in
        // a later call, after the last commit, so that its result enters the verdict.
        if (s_raw_head || s_ready_head || s_publish_preparing || s_publish_commit_active) return;
    }
    platform_thread_join(s_prepare_thread);
    platform_thread_join(s_watch_thread);
    s_prepare_thread = s_watch_thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_out_lock);
        // Both threads have been joined, so the tail is complete. The search is needed just when
        // no line gave a result.
        if (!s_shard_result_seen) fallback_result();
        if (s_shard_result_seen) s_shard_fail_total += s_shard_fail;
        // Success needs every part to agree. With "ok=5 failed=0 skipped=0" and exit code 0, one
        // library that could not be loaded still makes the run fail and be retried. Skipped shards
        // do not matter.
        ok = s_shard_result_seen && s_shard_fail == 0 && s_drops_run == 0 && s_load_fail_run == 0 &&
             s_parse_fail_run == 0 && s_exit_code.load() == 0;
    }
    s_state.store(0);
    // Runs after failed runs too, since such a run may have produced some usable shards.
    overlay_loader_rescan();
    s_rescans += 1;
    if (ok) {
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
    } else {
        account_failure();
    }
}

void autocompile_shutdown() {
    if (!s_out_lock_init) return;
    {
        // The lock must be released before the joins below, because both threads need it to
        // finish.
        std::lock_guard<std::mutex> lock(s_out_lock);
        s_publish_stop = true;
        s_publish_cv.notify_all();
        // The whole group goes: the tool chain and everything it started.
        if (s_proc) platform_process_kill(s_proc);
    }
    platform_thread_join(s_prepare_thread);
    platform_thread_join(s_watch_thread);
    s_prepare_thread = s_watch_thread = nullptr;
    // With the threads gone nothing is being prepared, so the lists can be emptied. Paths that
    // were announced but not committed are dropped.
    publish_discard_all();
    s_state.store(0);
}

int autocompile_toolchain_available() {
    // -1 means not yet looked. The answer is kept for the life of the process, so later changes to
    // PATH have no effect.
    static int cached = -1;
    if (cached >= 0) return cached;
    cached = 0;
    const char *path = std::getenv("PATH");
    if (!path) return cached;
    const std::string list = path;
    size_t start = 0;
    while (start <= list.size() && !cached) {
        size_t colon = list.find(':', start);
        // Treating the end of the text as a colon lets the last entry take the same path; start
        // then becomes size + 1 and the loop ends.
        if (colon == std::string::npos) colon = list.size();
        const std::string dir = list.substr(start, colon - start);
        start = colon + 1;
        // Unlike resolve_program, an empty entry is skipped here and does not stand for the
        // current directory.
        if (dir.empty()) continue;
        if (dir.size() >= 480) {
            if (colon == list.size()) break;
            continue;
        }
        for (const char *cc : {"gcc", "cc", "clang"}) {
            FILE *f = platform_fopen_regular((dir + "/" + cc).c_str());
            if (f) {
                std::fclose(f);
                cached = 1;
                break;
            }
        }
    }
    return cached;
}

namespace {

// Report escaping; stops once `limit` characters are written.
void escape_into(std::string &out, const char *s, size_t n, size_t limit) {
    char esc[8];
    // The limit is tested before each character and an escape is written whole, so the result may
    // pass it by up to five characters but does not end inside an escape.
    for (size_t i = 0; i < n && out.size() < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            // Control characters and bytes from 0x80 up are escaped one byte at a time, which
            // keeps the report plain ASCII even if the tail begins in the middle of a multi-byte
            // character.
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
}

}  // namespace

int autocompile_status_json(char *buf, size_t size) {
    static const char *kStates[] = {"idle", "running", "done"};
    const int st = s_state.load();
    std::string reason, tail;
    escape_into(reason, s_degraded, std::strlen(s_degraded), 712);
    uint32_t ready = 0, high = 0, preparing = 0, count = 0, fail = 0, retry = 0, giveup = 0;
    uint64_t total = 0, max = 0, last = 0;
    {
        // The publish figures and the tail are taken under one lock, so they belong to the same
        // moment; formatting happens after it is released.
        std::lock_guard<std::mutex> lock(s_out_lock);
        if (s_out_lock_init) {
            ready = s_publish_ready_count;
            high = s_publish_ready_highwater;
            preparing = s_publish_preparing;
            count = s_prepare_count;
            fail = s_prepare_fail;
            retry = s_prepare_retry;
            giveup = s_prepare_giveup;
            total = s_prepare_total_us;
            max = s_prepare_max_us;
            last = s_prepare_last_us;
        }
        const size_t keep = s_out_len < 900 ? s_out_len : 900;
        escape_into(tail, s_out + s_out_len - keep, keep, 2040);
    }
    const uint64_t now = s_now_ms();
    // The comparison comes first because the unsigned difference would wrap once the retry time
    // has passed.
    const uint64_t retry_ms = s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0;
    // The return value is snprintf's: the length of the full report without the terminator. A
    // value of size or more means that the text in buf was cut.
    return std::snprintf(
        buf, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
        "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
        "\"publish_ready_highwater\":%u,\"publish_preparing\":%u,\"publish_prepare_count\":%u,"
        "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
        "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
        "\"output_tail\":\"%s\"}",
        s_degraded[0] ? 1 : 0, reason.c_str(), autocompile_configured(), kStates[st >= 0 && st <= 2 ? st : 0], s_runs,
        s_fails, s_rescans, s_exit_code.load(), s_consecutive_fails, (unsigned long long)retry_ms, s_shard_ok,
        s_shard_fail, s_shard_skipped, s_shard_fail_total, s_shard_result_seen ? 1 : 0, ready, high, preparing, count,
        fail, retry, giveup, (unsigned long long)total, (unsigned long long)max, (unsigned long long)last,
        tail.c_str());
}

// ---- Test seams ----

void autocompile_set_clock_for_test(uint64_t (*now_ms)()) { s_now_ms = now_ms ? now_ms : clock_ms; }

int autocompile_parse_result_for_test(const char *line, uint32_t *ok, uint32_t *failed, uint32_t *skipped) {
    // The three outputs are written only when the result is 1.
    return parse_result(line, ok, failed, skipped) ? 1 : 0;
}

void autocompile_reset_for_test() {
    // The threads must be gone before the strings and counters below are cleared. The clock is not
    // touched, so a test that replaced it has to restore it.
    autocompile_shutdown();
    s_argv.clear();
    s_cmd.clear();
    s_cwd.clear();
    s_cache_dir.clear();
    s_captures.clear();
    s_runs = s_fails = s_rescans = 0;
    s_exit_code.store(-1);
    s_consecutive_fails = 0;
    s_retry_not_before_ms = 0;
    s_reported_broken = false;
    s_degraded[0] = 0;
    s_shard_fail_total = 0;
    s_shard_result_seen = false;
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
    s_out_len = 0;
}
