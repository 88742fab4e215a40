// The overlay capture store: RAM snapshots with the interpreter's execution
// evidence, serialised as windows of executed pages and committed to the
// latest store file, a content-addressed history and an append-only
// addendum. Also the table of DMA-loaded blocks and the DMA hooks that
// preserve code about to be overwritten.
//
// Snapshots are made on the main thread; files are written by the preserve
// writer ("overlay-preserve-write"), the periodic writer of the auto-capture
// policy and, for the synchronous fallback and the shutdown snapshot, the
// main thread.
#include "overlay/overlay_capture.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/crc32.h"
#include "machine/memory.h"
#include "overlay/overlay_capture_internal.h"
#include "overlay/overlay_loader.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "runtime/interpreter.h"

namespace {

// Turns copies of guest RAM and execution bitmaps into JSON files. overlay_capture_before_dma
// takes a snapshot of executed pages and queues it; the writer thread serialises it to a
// temporary, hashes that and commits it through capture_commit_temp. When queueing fails, the same
// write path runs directly on the live machine state. s_preserve_mutex guards the queue,
// s_commit_mutex the store and history files, and s_addendum_mutex the history settings and log.
// The capture path must be set before overlay_capture_configure_history, which derives the
// addendum's directory from it.
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
// Both constants shape the signatures that name history files. Changing either would give old
// content a new name, so it would no longer be recognised as already stored.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// Also the end-of-file test of the copy and compare loops: a read shorter than this ends them.
constexpr size_t kChunk = 64 * 1024;
// Limits the number of distinct load addresses. Once full, new addresses are ignored while known
// ones are still updated.
constexpr uint32_t kMaxEntries = 4096;

// One block per load address, compared exactly as passed in, so two segment aliases of one RAM
// address make two entries. bytes is a heap copy owned by the entry.
struct DmaBlock {
    uint32_t addr;
    uint32_t len;
    uint8_t *bytes;
};

DmaBlock s_entries[kMaxEntries];
uint32_t s_count = 0;

// s_enabled is the setting; s_active latches at the first usable DMA after the game has started
// and stays set until the reset. The preserve hook needs both.
int s_enabled = 0;
int s_active = 0;
char s_capture_path[768] = "overlay_captures.json";

// Held from the choice of a history name to the end of the file commits, so two writers cannot
// pick the same free name.
std::mutex s_commit_mutex;
std::mutex s_addendum_mutex;
std::atomic<uint32_t> s_snapshot_seq{0};
// Highest sequence number that has reached the latest store file. It keeps a slow older snapshot
// from replacing a newer one.
uint64_t s_latest_commit_seq = 0;

int s_history_enabled = 0;
char s_history_persist_dir[600] = "";
char s_history_addendum[600] = "";
char s_history_game_id[64] = "UNKNOWN";
char s_history_session[64] = "";
uint32_t s_history_sequence = 0;
uint64_t s_history_last_sig = 0;
// Tells whether s_history_last_sig holds a real signature yet.
int s_history_written = 0;

// A queued node owns its snapshot. failures counts the failed writes of this snapshot, and sets
// both its retry delay and the point where shutdown gives up on it.
struct PreserveNode {
    CaptureSnapshot *snap;
    PreserveNode *next;
    uint32_t failures;
};

// Never destroyed: a writer still waiting when the process exits (an exit
// that did not run the shut-down) must not hold up the exit, as the
// destruction of a condition variable with a waiter would.
std::mutex &s_preserve_mutex = *new std::mutex;
std::condition_variable &s_preserve_cond = *new std::condition_variable;
// Stays non-null until the thread has been joined, so a second writer is not started while the
// first is finishing.
PlatformThread *s_preserve_thread = nullptr;
PreserveNode *s_preserve_head = nullptr;
PreserveNode *s_preserve_tail = nullptr;
bool s_preserve_stop = false;
bool s_preserve_running = false;
// Snapshots the writer holds: queued plus the one being written.
uint32_t s_preserve_held = 0;
uint32_t s_preserve_peak = 0;

// Truncates to the buffer, always terminates it, and turns a null source into an empty string.
void copy_text(char *dst, size_t size, const char *src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

bool file_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// fflush, fsync and fclose; true only when all succeeded.
bool flush_commit_close(FILE *f) {
    bool ok = std::ferror(f) == 0;
    if (std::fflush(f) != 0) ok = false;
    // Syncing before the close puts the content on disk before a rename makes the file visible
    // under its final name. After an earlier error the sync is skipped, but the file is closed in
    // any case.
    if (ok && ::fsync(fileno(f)) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool rename_write_through(const std::string &temp, const std::string &path) {
    return platform_commit_file(temp, path);
}

// A file that cannot be opened or read counts as different, so a history name is never reused for
// content that could not be confirmed.
int capture_files_equal(const char *a, const char *b) {
    FILE *fa = platform_fopen_regular(a);
    if (!fa) return 0;
    FILE *fb = platform_fopen_regular(b);
    if (!fb) {
        std::fclose(fa);
        return 0;
    }
    // File buffers live on the heap: thread-local arrays this size would
    // be carved out of every thread's stack, and small-stack threads (the
    // audio callback's, the workers') would fail to start.
    std::vector<char> bufs(2 * kChunk);
    char *ba = bufs.data(), *bb = bufs.data() + kChunk;
    int equal = 1;
    for (;;) {
        const size_t na = std::fread(ba, 1, kChunk, fa);
        const size_t nb = std::fread(bb, 1, kChunk, fb);
        // The lengths are compared first, so memcmp looks only at bytes that both reads delivered.
        if (na != nb || std::memcmp(ba, bb, na) != 0) {
            equal = 0;
            break;
        }
        if (na < kChunk) break;
    }
    if (std::ferror(fa) || std::ferror(fb)) equal = 0;
    std::fclose(fa);
    std::fclose(fb);
    return equal;
}

// Copies src into a temporary of this writer's own for `target`, whose
// name goes to *temp; on failure no temporary remains.
int capture_copy_file(const char *src, const char *target, std::string *temp) {
    temp->clear();
    FILE *in = platform_fopen_regular(src);
    if (!in) return 0;
    std::filesystem::path made;
    FILE *out = platform_fopen_temp(target, &made);
    if (!out) {
        std::fclose(in);
        return 0;
    }
    *temp = made.string();
    // A file of 150000 bytes takes reads of 65536, 65536 and 18928 bytes; the short one ends the
    // loop. A read error looks the same, hence the ferror test afterwards.
    std::vector<char> bufv(kChunk);
    char *buf = bufv.data();
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf, 1, kChunk, in);
        if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
        if (n < kChunk) break;
    }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    if (!flush_commit_close(out)) ok = false;
    if (!ok) {
        std::remove(temp->c_str());
        temp->clear();
    }
    return ok ? 1 : 0;
}

// dst is touched only after the copy is complete and synced, so a failed copy leaves the earlier
// file in place.
int copy_file_atomic(const char *src, const char *dst) {
    std::string temp;
    if (!capture_copy_file(src, dst, &temp)) return 0;
    if (!rename_write_through(temp, dst)) return 0;  // (the temporary removed)
    return 1;
}

// Bit 70, for example, is bit 6 of word 2.
inline bool bit(const uint32_t *bm, uint32_t n) { return (bm[n >> 5] >> (n & 31)) & 1u; }

// ---- Store file ----

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_b64(std::string &out, const uint8_t *p, size_t n) {
    // Four characters for each started group of three bytes: a one-page window with its guard word
    // has 4100 bytes and needs 5468 characters.
    out.reserve(out.size() + (n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One byte left gives two characters and "==", two bytes left give three characters and "=".
    // With none left no padding is written.
    if (i + 1 == n) {
        const uint32_t v = uint32_t(p[i]) << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == n) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
}

// One list of words of [start, end) set in bm (and, when also is given, in
// also), each written as offset OR base.
void append_list(std::string &out, const uint32_t *bm, const uint32_t *also, uint32_t start, uint32_t end,
                 uint32_t base) {
    out += '[';
    bool first = true;
    // The quoted address takes 12 characters plus the terminator.
    char item[16];
    for (uint32_t off = start; off < end; off += 4) {
        // The bitmaps hold one bit per 32-bit word, so offset 0x10000 is bit 0x4000. With base
        // 0x80000000 it is printed as 0x80010000.
        const uint32_t w = off >> 2;
        if (!bit(bm, w) || (also && !bit(also, w))) continue;
        if (!first) out += ", ";
        first = false;
        std::snprintf(item, sizeof item, "\"0x%08X\"", off | base);
        out += item;
    }
    out += ']';
}

// size covers the guard bytes too, and a reader subtracts guard_bytes to get the whole pages. The
// address lists also run over the guard word.
void append_window(std::string &out, const CaptureSnapshot *s, uint32_t start, uint32_t end, uint32_t guard) {
    char line[96];
    out += "  {\n    \"schema\": \"korvantel overlay capture v3\",\n";
    std::snprintf(line, sizeof line, "    \"load_addr\": \"0x%08X\",\n",
                  (start & g_psx_ram_mask & 0x7FFFFFu) | 0x80000000u);
    out += line;
    std::snprintf(line, sizeof line, "    \"size\": %u,\n    \"guard_bytes\": %u,\n", end - start, guard);
    out += line;
    out += "    \"bytes_b64\": \"";
    append_b64(out, s->ram + start, end - start);
    out += "\",\n    \"executed_pcs\": ";
    append_list(out, s->executed, nullptr, start, end, 0x80000000u);
    out += ",\n    \"dispatch_entry_pcs\": ";
    append_list(out, s->dispatch, nullptr, start, end, 0x80000000u);
    // segments is three bitmaps laid end to end, for kuseg, kseg0 and kseg1. An entry is listed
    // under each segment it was dispatched through, so one word can appear in several lists.
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    append_list(out, s->dispatch, s->segments, start, end, 0);
    out += ", \"kseg0\": ";
    append_list(out, s->dispatch, s->segments + kCaptureBitmapWords, start, end, 0x80000000u);
    out += ", \"kseg1\": ";
    append_list(out, s->dispatch, s->segments + 2 * kCaptureBitmapWords, start, end, 0xA0000000u);
    // The seeds repeat the dispatch entries, and the function list is written empty.
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    append_list(out, s->dispatch, nullptr, start, end, 0x80000000u);
    out += "\n  }";
}

// A word that was either executed or dispatched to is enough. A window with neither is left out of
// the file.
bool window_has_evidence(const CaptureSnapshot *s, uint32_t start, uint32_t end) {
    for (uint32_t w = start >> 2; w < (end >> 2); ++w)
        if (bit(s->dispatch, w) || bit(s->executed, w)) return true;
    return false;
}

// Windows of pages [a, b): maximal runs of pages set in the pages bitmap.
bool write_json_window(FILE *f, const CaptureSnapshot *s, uint32_t a, uint32_t b, bool *first) {
    std::string text;
    uint32_t p = a;
    while (p < b) {
        // Pages beyond the bitmap count as not set, so b may be larger than the bitmap covers.
        if (p / 32 >= s->page_words || !bit(s->pages, p)) {
            ++p;
            continue;
        }
        uint32_t e = p;
        while (e < b && e / 32 < s->page_words && bit(s->pages, e)) ++e;
        const uint32_t start = p * 4096;
        uint32_t end = e * 4096;
        uint32_t guard = 0;
        if (end > g_psx_ram_size) end = g_psx_ram_size;
        // Adds the word after the run where RAM has one; it would hold the delay slot of a branch
        // in the run's last word. Pages 16 and 17 give 0x10000 to 0x12004, a size of 8196 with a
        // guard of 4.
        if (end + 4 <= g_psx_ram_size) {
            end += 4;
            guard = 4;
        }
        if (start < end && window_has_evidence(s, start, end)) {
            text.clear();
            // first is shared by the three calls for one file, so the comma is right across their
            // borders as well.
            if (!*first) text += ",\n";
            *first = false;
            append_window(text, s, start, end, guard);
            if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) return false;
        }
        p = e;
    }
    return true;
}

// Writes the snapshot into a temporary of this writer's own for `target`,
// whose name goes to *temp; on failure no temporary remains.
int write_json_snapshot(const char *target, const CaptureSnapshot *s, std::string *temp) {
    std::vector<char> buf(kChunk);  // outlives the stream, closed below
    std::filesystem::path made;
    FILE *f = platform_fopen_temp(target, &made);
    if (!f) return 0;
    *temp = made.string();
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    bool ok = std::fputs("[\n", f) >= 0;
    bool first = true;
    const uint32_t floor_page = g_overlay_region_floor / 4096;
    const uint32_t last = s->page_words * 32;
    // Splits the pages into three ranges, so no run crosses page 16 or the region floor. A floor
    // of 0x80000 is page 128 and gives 0-15, 16-127 and 128 up. With a floor at or below page 16
    // the middle range is empty.
    const uint32_t low_end = floor_page > 16 ? floor_page : 16;
    ok = ok && write_json_window(f, s, 0, 16 < last ? 16 : last, &first);
    ok = ok && write_json_window(f, s, 16, low_end < last ? low_end : last, &first);
    ok = ok && write_json_window(f, s, low_end, last, &first);
    // With no window written, the file is still a valid empty array.
    ok = ok && std::fputs("\n]\n", f) >= 0;
    // Runs even after a failed write, because the stream must be closed before its temporary is
    // removed and its buffer goes away.
    if (!flush_commit_close(f)) ok = false;
    if (!ok) {
        std::remove(temp->c_str());
        temp->clear();
    }
    return ok ? 1 : 0;
}

// ---- History and addendum ----

std::string history_dir() { return std::string(s_capture_path) + ".d"; }

// Returns either a free name or that of a file with identical content, so the caller must test
// which. If the signature's plain name holds other content, -1, -2 and so on are tried.
std::string choose_history_name(const std::string &dir, uint64_t sig, const char *temp) {
    char name[64];
    std::snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)sig);
    std::string path = dir + name;
    for (unsigned n = 1; file_exists(path) && !capture_files_equal(path.c_str(), temp); ++n) {
        std::snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)sig, n);
        path = dir + name;
    }
    return path;
}

// The store file's JSON with white space outside strings removed.
bool minify_file(const char *path, std::string *out) {
    FILE *f = platform_fopen_regular(path);
    if (!f) return false;
    bool in_string = false, escape = false;
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (in_string) {
            *out += char(c);
            // A character after a backslash is taken as it is, so the inner quotes of "a\"b" do
            // not end the string.
            if (escape)
                escape = false;
            else if (c == '\\')
                escape = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            *out += '"';
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
            *out += char(c);
        }
    }
    // A file that ends inside a string was cut short and counts as a failure.
    const bool ok = !std::ferror(f) && !in_string;
    std::fclose(f);
    return ok;
}

void append_json_string(std::string &out, const char *s) {
    out += '"';
    for (; *s; ++s) {
        // The unsigned cast keeps bytes from 0x80 up out of the control-character branch where
        // char is signed; they are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

bool append_addendum_record(const std::string &record) {
    FILE *f = platform_fopen_regular(s_history_addendum);
    bool need_lf = false;
    if (f) {
        // If an earlier append was cut off before its newline, the new record starts on a fresh
        // line and the broken one spoils only itself. In an empty file the seek fails and no
        // newline is added.
        if (std::fseek(f, -1, SEEK_END) == 0) need_lf = std::fgetc(f) != '\n';
        std::fclose(f);
    }
    f = platform_fopen_append(s_history_addendum);
    if (!f) return false;
    bool ok = true;
    if (need_lf && std::fputc('\n', f) == EOF) ok = false;
    if (ok && std::fwrite(record.data(), 1, record.size(), f) != record.size()) ok = false;
    // The record arrives without its closing brace, which is written here together with the
    // newline.
    if (ok && std::fputs("}\n", f) < 0) ok = false;
    // The close comes first in the expression, so it also happens when a write has failed.
    return flush_commit_close(f) && ok;
}

void history_append(uint64_t sig, const std::string &history_path, const char *reason) {
    std::lock_guard<std::mutex> lock(s_addendum_mutex);
    // Only a repeat of the last recorded content is skipped: contents A, B, A make three records.
    if (!s_history_enabled || (s_history_written && sig == s_history_last_sig)) return;
    // The number is used up even if the append fails, so the sequence in the log can have gaps.
    const uint32_t seq = ++s_history_sequence;
    char head[256];
    char sigtext[20];
    std::snprintf(sigtext, sizeof sigtext, "%016llX", (unsigned long long)sig);
    std::string record;
    bool v2 = false;
    std::string persisted;
    // With a persist directory the record carries the path of a copy of the capture. Without one,
    // or when that copy fails, the capture itself goes into the record.
    if (s_history_persist_dir[0]) {
        char name[1024];
        std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%s.json", s_history_persist_dir, s_history_game_id,
                      s_history_session, seq, sigtext);
        persisted = name;
        if (copy_file_atomic(history_path.c_str(), name))
            v2 = true;
        else
            std::fprintf(stderr, "korvantel: failed to persist overlay capture snapshot %s\n", name);
    }
    // game, session and reason are inserted without escaping. The first two are built from plain
    // characters, and reason must be plain text as well.
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"korvantel overlay capture addendum v%d\",\"game\":\"%s\",\"session\":\"%s\","
                  "\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%s\",",
                  v2 ? 2 : 1, s_history_game_id, s_history_session, seq, reason, sigtext);
    record = head;
    bool ok = true;
    if (v2) {
        record += "\"snapshot\":";
        append_json_string(record, persisted.c_str());
    } else {
        record += "\"captures\":";
        ok = minify_file(history_path.c_str(), &record);
    }
    if (ok) ok = append_addendum_record(record);
    if (ok) {
        // Set only after a successful append, so the same content is tried again if this one
        // failed.
        s_history_last_sig = sig;
        s_history_written = 1;
    } else {
        std::fprintf(stderr, "korvantel: failed to append overlay capture history %s\n", s_history_addendum);
    }
}

// Takes over the temporary: it ends up as the latest store file or is removed. The result depends
// on the history copy alone, so a failed update of the latest file is reported but does not cause
// a retry.
uint64_t capture_commit_temp(const char *temp, const char *reason, uint64_t sequence) {
    const uint64_t sig = capture_file_sig(temp);
    if (sig == 0) {
        std::remove(temp);
        return 0;
    }
    bool history_ok = false;
    std::string history_path;
    {
        std::lock_guard<std::mutex> lock(s_commit_mutex);
        const std::string dir = history_dir();
        ::mkdir(dir.c_str(), 0777);
        history_path = choose_history_name(dir, sig, temp);
        // An existing file at the chosen path already has this content, so the history counts as
        // written.
        if (!file_exists(history_path)) {
            std::string htemp;
            if (capture_copy_file(temp, history_path.c_str(), &htemp) && rename_write_through(htemp, history_path)) {
                history_ok = true;
            } else {
                std::fprintf(stderr, "korvantel: ERROR: additive capture history write failed: %s\n",
                             history_path.c_str());
            }
        } else {
            history_ok = true;
        }
        // If snapshot 8 was committed before 7 finished, 7 goes to the history only and the latest
        // file keeps 8.
        if (sequence < s_latest_commit_seq) {
            std::remove(temp);
        } else if (rename_write_through(temp, s_capture_path)) {
            s_latest_commit_seq = sequence;
        } else {
            std::remove(temp);
            std::fprintf(stderr, "korvantel: ERROR: latest capture write failed: %s\n", s_capture_path);
        }
    }
    if (!history_ok) return 0;
    // Called after s_commit_mutex is released, so the two mutexes are not held together.
    history_append(sig, history_path, reason);
    return sig;
}

// ---- Preserve writer ----

void preserve_free(PreserveNode *n) {
    capture_snapshot_free(n->snap);
    delete n;
}

void preserve_thread_main(void *) {
    std::unique_lock<std::mutex> lock(s_preserve_mutex);
    for (;;) {
        while (!s_preserve_head) {
            // The stop request is looked at only when the queue is empty, so snapshots still
            // queued are written or given up first.
            if (s_preserve_stop) {
                s_preserve_running = false;
                return;
            }
            s_preserve_cond.wait(lock);
        }
        // The node leaves the list but still counts in s_preserve_held, so the queue limit
        // includes the one being written.
        PreserveNode *n = s_preserve_head;
        s_preserve_head = n->next;
        if (!s_preserve_head) s_preserve_tail = nullptr;
        n->next = nullptr;
        // Released for the file work, so the main thread can queue another snapshot meanwhile.
        lock.unlock();
        const uint64_t sig = write_and_commit_snapshot(n->snap, "preserve-outgoing");
        if (sig != 0) {
            preserve_free(n);
            lock.lock();
            s_preserve_held -= 1;
            continue;
        }
        n->failures += 1;
        lock.lock();
        // Without a stop request a snapshot is retried without limit. During shutdown it is
        // dropped once it has failed at least five times, earlier failures included, so the join
        // can finish.
        if (s_preserve_stop && n->failures >= 5) {
            s_preserve_held -= 1;
            lock.unlock();
            std::fprintf(stderr,
                         "korvantel: ERROR: outgoing overlay snapshot could not be retained after shutdown retries\n");
            preserve_free(n);
            lock.lock();
            continue;
        }
        // A failed node goes to the tail, giving the other queued snapshots their turn before it
        // is tried again.
        if (s_preserve_tail)
            s_preserve_tail->next = n;
        else
            s_preserve_head = n;
        s_preserve_tail = n;
        // Back off before the retry; a stop request cuts the wait short so
        // that shutdown does not sit out the delays.
        const auto delay = std::chrono::milliseconds(n->failures < 4 ? n->failures * 100 : 1000);
        // The waits are 100, 200 and 300 ms, then one second each. A newly queued snapshot does
        // not end the wait, because the predicate looks only at the stop request.
        s_preserve_cond.wait_for(lock, delay, [] { return s_preserve_stop; });
    }
}

// Both page numbers are inclusive, and pages beyond the tracked range are ignored.
void clear_tracking_range(uint32_t first_page, uint32_t last_page) {
    for (uint32_t p = first_page; p <= last_page && p < kCapturePages; ++p) {
        dirty_ram_interp_clear_page(p);
        g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
        dirty_ram_note_page_sync(p);
    }
}

// Writes the running machine's RAM and bitmaps on this thread, with the
// executed pages of [lo, hi); false when it could not allocate or commit.
bool write_live_snapshot(uint32_t lo, uint32_t hi, int widen, const char *reason) {
    // Borrows the machine's own RAM and bitmaps, so they must not change until the write is done.
    // Only the page bitmap is allocated here, and freed here.
    CaptureSnapshot live;
    live.ram = memory_get_ram_ptr();
    live.dispatch = g_dirty_ram_dispatch_pc_bitmap;
    live.segments = g_dirty_ram_dispatch_seg_bitmap;
    live.executed = g_dirty_ram_exec_pc_bitmap;
    live.page_words = dirty_ram_get_bitmap_word_count();
    // Asks for at least one word, since malloc(0) may return null and would look like a failed
    // allocation.
    live.pages = static_cast<uint32_t *>(std::malloc((live.page_words ? live.page_words : 1) * 4));
    if (!live.pages) return false;
    capture_executed_pages(live.pages, live.page_words, live.executed, lo, hi, widen);
    live.sequence = capture_next_sequence();
    const bool ok = write_and_commit_snapshot(&live, reason) != 0;
    std::free(live.pages);
    return ok;
}

}  // namespace

// ---- Shared with the policy ----

uint64_t capture_file_sig(const char *path) {
    FILE *f = platform_fopen_regular(path);
    if (!f) return 0;
    std::vector<unsigned char> bufv(kChunk);
    unsigned char *buf = bufv.data();
    uint64_t h = kFnvBasis;
    size_t n;
    while ((n = std::fread(buf, 1, kChunk, f)) > 0)
        for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * kFnvPrime;
    const bool bad = std::ferror(f) != 0;
    std::fclose(f);
    return bad ? 0 : h;
}

void capture_executed_pages(uint32_t *out, uint32_t out_words, const uint32_t *executed, uint32_t lo, uint32_t hi,
                            int widen) {
    std::memset(out, 0, size_t(out_words) * 4);
    if (hi > g_psx_ram_size) hi = g_psx_ram_size;
    if (lo >= hi) return;
    // hi is exclusive, hence the -1: with hi at 0x12000 the last page is 17, not 18.
    uint32_t first = lo / 4096, last = (hi - 1) / 4096;
    const uint32_t ram_pages = g_psx_ram_size / 4096;
    // Widening adds one page on each side within RAM. A neighbour is marked only if it has
    // executed words of its own.
    if (widen) {
        if (first > 0) first -= 1;
        if (last + 1 < ram_pages) last += 1;
    }
    for (uint32_t p = first; p <= last; ++p) {
        // A page has 1024 words, which is 32 bitmap words, so page p starts at bitmap word p * 32.
        const uint32_t *w = executed + p * 32;
        bool any = false;
        for (int k = 0; k < 32 && !any; ++k) any = w[k] != 0;
        if (any && p / 32 < out_words) out[p / 32] |= 1u << (p & 31);
    }
}

// The first number is 1, above the initial s_latest_commit_seq of 0.
uint32_t capture_next_sequence() { return ++s_snapshot_seq; }

int capture_is_active() { return s_active; }

CaptureSnapshot *capture_snapshot_create(uint32_t lo, uint32_t hi) {
    CaptureSnapshot *s = new (std::nothrow) CaptureSnapshot();
    if (!s) return nullptr;
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    // Set before the allocations, so the failure path below also frees the buffers that were
    // obtained. All five pointers are assigned before the test, and free accepts null.
    s->owned = 1;
    s->ram = static_cast<uint8_t *>(std::malloc(g_psx_ram_size));
    s->dispatch = static_cast<uint32_t *>(std::malloc(kCaptureBitmapWords * 4));
    s->segments = static_cast<uint32_t *>(std::malloc(3 * kCaptureBitmapWords * 4));
    s->executed = static_cast<uint32_t *>(std::malloc(kCaptureBitmapWords * 4));
    s->pages = static_cast<uint32_t *>(std::malloc((words ? words : 1) * 4));
    if (!s->ram || !s->dispatch || !s->segments || !s->executed || !s->pages) {
        capture_snapshot_free(s);
        return nullptr;
    }
    std::memcpy(s->ram, memory_get_ram_ptr(), g_psx_ram_size);
    std::memcpy(s->dispatch, g_dirty_ram_dispatch_pc_bitmap, kCaptureBitmapWords * 4);
    std::memcpy(s->segments, g_dirty_ram_dispatch_seg_bitmap, 3 * kCaptureBitmapWords * 4);
    std::memcpy(s->executed, g_dirty_ram_exec_pc_bitmap, kCaptureBitmapWords * 4);
    // Works on the copied bitmap, with widening, so the page set matches the evidence stored in
    // the snapshot.
    capture_executed_pages(s->pages, words, s->executed, lo, hi, 1);
    s->page_words = words;
    s->sequence = capture_next_sequence();
    return s;
}

// Accepts null. The struct itself is deleted, so it must come from capture_snapshot_create;
// borrowed RAM and bitmaps are left alone.
void capture_snapshot_free(CaptureSnapshot *s) {
    if (!s) return;
    if (s->owned) {
        std::free(s->ram);
        std::free(s->dispatch);
        std::free(s->segments);
        std::free(s->executed);
    }
    std::free(s->pages);
    delete s;
}

// Leaves the snapshot with the caller, so after a 0 it can be tried again. Its sequence number
// stays the same, and a late retry cannot displace a newer store file.
uint64_t write_and_commit_snapshot(const CaptureSnapshot *s, const char *reason) {
    std::string temp;
    if (!write_json_snapshot(s_capture_path, s, &temp)) return 0;
    return capture_commit_temp(temp.c_str(), reason, s->sequence);
}

// Does nothing if the writer exists already. A new thread first takes s_preserve_mutex, so it sees
// the state set here only after this function has finished.
int preserve_writer_start() {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (!s_preserve_thread) {
        s_preserve_stop = false;
        s_preserve_running = true;
        s_preserve_thread = platform_thread_start(preserve_thread_main, nullptr, "overlay-preserve-write");
        if (!s_preserve_thread) s_preserve_running = false;
    }
    return s_preserve_thread ? 1 : 0;
}

// On true the writer owns the snapshot; on false the caller still does and must free it. A full
// queue is refused, not waited for.
bool capture_preserve_enqueue(CaptureSnapshot *snap) {
    PreserveNode *n = new (std::nothrow) PreserveNode{snap, nullptr, 0};
    if (!n) return false;
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    if (!s_preserve_thread || s_preserve_held >= kCapturePreserveQueueMax) {
        delete n;
        return false;
    }
    if (s_preserve_tail)
        s_preserve_tail->next = n;
    else
        s_preserve_head = n;
    s_preserve_tail = n;
    s_preserve_held += 1;
    if (s_preserve_held > s_preserve_peak) s_preserve_peak = s_preserve_held;
    s_preserve_cond.notify_all();
    return true;
}

void capture_preserve_stop_and_join() {
    PlatformThread *t;
    {
        std::lock_guard<std::mutex> lock(s_preserve_mutex);
        t = s_preserve_thread;
        if (!t) return;
        s_preserve_stop = true;
        s_preserve_cond.notify_all();
    }
    // Joined without the mutex, because the writer needs it to empty the queue and leave. Clearing
    // the handle afterwards lets a later start create a new thread.
    platform_thread_join(t);
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    s_preserve_thread = nullptr;
}

// ---- Configuration ----

int overlay_capture_set_path(const char *path) {
    if (!path || !*path) path = "overlay_captures.json";
    const size_t n = std::strlen(path);
    // 767 characters and the terminator fill the buffer exactly. A longer path is refused and the
    // old one stays in force; null or empty selects the default name.
    if (n > 767) {
        std::fprintf(stderr, "korvantel: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    copy_text(s_capture_path, sizeof s_capture_path, path);
    preserve_writer_start();
    return 1;
}

void overlay_capture_set_enabled(int enabled) { s_enabled = enabled ? 1 : 0; }

// The file name is fixed and only the directory varies; null means the current one.
void overlay_capture_set_out_dir(const char *dir) {
    std::snprintf(s_capture_path, sizeof s_capture_path, "%s/overlay_captures.json", dir ? dir : ".");
    preserve_writer_start();
}

void overlay_capture_init(const char *dir) { overlay_capture_set_out_dir(dir); }

void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id) {
    std::lock_guard<std::mutex> lock(s_addendum_mutex);
    // Reconfiguring starts a new log state: the next record is number 1 and is written even if its
    // content equals the last one.
    s_history_persist_dir[0] = 0;
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    s_history_enabled = enabled ? 1 : 0;
    if (game_id && *game_id) {
        size_t i = 0;
        for (; game_id[i] && i < 63; ++i) {
            const char c = game_id[i];
            // The id becomes part of file names and of unescaped JSON, so other characters turn
            // into underscores: "AB 1.2" becomes "AB_1_2". At most 63 characters are kept.
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '_';
            s_history_game_id[i] = keep ? c : '_';
        }
        s_history_game_id[i] = 0;
    } else {
        copy_text(s_history_game_id, sizeof s_history_game_id, "UNKNOWN");
    }
    if (persist_dir && *persist_dir) copy_text(s_history_persist_dir, sizeof s_history_persist_dir, persist_dir);
    const char *slash = std::strrchr(s_capture_path, '/');
    const char *back = std::strrchr(s_capture_path, '\\');
    // Either kind of separator counts, and the later one wins. "caps/run/x.json" gives "caps/run",
    // and a bare file name gives ".".
    if (back && (!slash || back > slash)) slash = back;
    char dir[512];
    if (slash) {
        size_t len = size_t(slash - s_capture_path);
        if (len > 511) len = 511;
        std::memcpy(dir, s_capture_path, len);
        dir[len] = 0;
    } else {
        copy_text(dir, sizeof dir, ".");
    }
    std::snprintf(s_history_addendum, sizeof s_history_addendum, "%s/overlay_captures.addendum.jsonl", dir);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    // UTC time plus process id tells runs apart. Together with the sequence number it keeps the
    // persisted file names of different runs distinct.
    std::snprintf(s_history_session, sizeof s_history_session, "%s-p%d", stamp, int(getpid()));
    if (s_history_enabled)
        std::printf("korvantel: durable overlay capture history enabled (%s%s%s)\n", s_history_addendum,
                    s_history_persist_dir[0] ? "; immutable dir=" : "", s_history_persist_dir);
}

// ---- DMA hooks ----

void overlay_capture_on_dma(uint32_t addr, uint32_t len, const void *data) {
    if (!s_enabled || len == 0 || !data) return;
    if (!s_active) {
        // Blocks loaded before the game has started are not recorded.
        if (!fntrace_is_game_started()) return;
        s_active = 1;
    }
    for (uint32_t i = 0; i < s_count; ++i) {
        DmaBlock &e = s_entries[i];
        if (e.addr != addr) continue;
        // Reloading identical bytes changes nothing, and the loader's cache is not checked again.
        if (e.len == len && std::memcmp(e.bytes, data, len) == 0) return;
        // The new copy is made before the old one is freed, so a failed allocation leaves the
        // entry intact.
        uint8_t *copy = static_cast<uint8_t *>(std::malloc(len));
        if (!copy) return;
        std::memcpy(copy, data, len);
        std::free(e.bytes);
        e.bytes = copy;
        e.len = len;
        overlay_loader_check_cache(addr, len, data);
        return;
    }
    if (s_count >= kMaxEntries) return;
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(len));
    if (!copy) return;
    std::memcpy(copy, data, len);
    s_entries[s_count++] = DmaBlock{addr, len, copy};
    overlay_loader_check_cache(addr, len, data);
}

// Must run before the transfer writes to RAM, because the snapshot copies the outgoing code from
// there.
void overlay_capture_before_dma(uint32_t addr, uint32_t len) {
    if (!s_enabled || !s_active || len == 0) return;
    const uint32_t a = addr & g_psx_ram_mask & 0x7FFFFFu;
    if (a >= g_psx_ram_size) return;
    uint32_t end = a + len;
    // A sum that wraps or passes the end of RAM is cut to the RAM size.
    if (end < a || end > g_psx_ram_size) end = g_psx_ram_size;
    // Rounds out to whole pages: address 0x11800 with length 0x1000 touches pages 17 and 18, so lo
    // is 0x11000 and hi is 0x13000.
    const uint32_t first = a / 4096, last = (end - 1) / 4096;
    const uint32_t lo = first * 4096, hi = (last + 1) * 4096;
    bool executed = false;
    // One bitmap word covers 32 instruction words, or 128 bytes. If none of these pages was
    // executed there is nothing to preserve, and the tracking stays as it is.
    for (uint32_t w = lo / 128; w < hi / 128 && !executed; ++w) executed = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!executed) return;

    bool queued = false;
    if (preserve_writer_start()) {
        CaptureSnapshot *snap = capture_snapshot_create(lo, hi);
        if (snap && preserve_writer_start() && capture_preserve_enqueue(snap))
            queued = true;
        else
            capture_snapshot_free(snap);
    }
    // The fallback writes on the calling thread and tries once, so the machine waits for the disk.
    if (!queued) {
        if (!write_live_snapshot(lo, hi, 1, "preserve-sync-fallback"))
            std::fprintf(stderr,
                         "korvantel: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n");
    }
    // Cleared whether or not the snapshot was kept, since the old marks would otherwise be
    // credited to the new code. Only the overwritten pages are cleared, not the neighbours that
    // the snapshot added.
    clear_tracking_range(first, last);
}

// ---- Shutdown or manual snapshot ----

void overlay_capture_write_json() {
    // Without a recorded DMA block there is no capture to write. Widening is pointless here
    // because the range is all of RAM.
    if (!s_active) return;
    write_live_snapshot(0, g_psx_ram_size, 0, "shutdown-or-manual");
}

// ---- Queries ----

uint32_t overlay_capture_count() { return s_count; }

// The CRC is taken over a zero-filled image of the region with the recorded blocks laid on top,
// not over live RAM. Where blocks overlap, the later table entry wins. A failed allocation gives
// 0.
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size) {
    uint8_t *buf = static_cast<uint8_t *>(std::calloc(size ? size : 1, 1));
    if (!buf) return 0;
    for (uint32_t i = 0; i < s_count; ++i) {
        const DmaBlock &e = s_entries[i];
        // Only blocks that start inside the region count; one that starts below addr is skipped
        // even if it reaches in.
        if (e.addr < addr || e.addr - addr >= size) continue;
        const uint32_t off = e.addr - addr;
        // Cut at the end of the region: with size 0x1000, a block of 0x200 bytes at offset 0xF00
        // contributes 0x100.
        const uint32_t n = e.len < size - off ? e.len : size - off;
        std::memcpy(buf + off, e.bytes, n);
    }
    const uint32_t crc = crc32_compute(buf, size);
    std::free(buf);
    return crc;
}

// ---- Test seams ----

uint32_t overlay_capture_preserve_waiting_for_test() {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    return s_preserve_held;
}

uint32_t overlay_capture_preserve_peak_for_test() {
    std::lock_guard<std::mutex> lock(s_preserve_mutex);
    return s_preserve_peak;
}

void overlay_capture_reset_for_test() {
    // The writer is joined first, as it uses the path and sequence state that is cleared below.
    // Setting a path starts a new writer.
    capture_preserve_stop_and_join();
    for (uint32_t i = 0; i < s_count; ++i) std::free(s_entries[i].bytes);
    s_count = 0;
    s_enabled = 0;
    s_active = 0;
    copy_text(s_capture_path, sizeof s_capture_path, "overlay_captures.json");
    s_latest_commit_seq = 0;
    s_snapshot_seq = 0;
    s_history_enabled = 0;
    s_history_persist_dir[0] = 0;
    s_history_sequence = 0;
    s_history_last_sig = 0;
    s_history_written = 0;
    s_preserve_peak = 0;
}
