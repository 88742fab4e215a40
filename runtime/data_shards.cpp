#include "runtime/data_shards.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include "machine/crc32.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/dirty_ram.h"
#include "runtime/psx_cpu_state.h"
#include "platform/file.h"
#include "platform/paths.h"

int g_ds_recording = 0;

namespace {

constexpr uint32_t PAGE_BYTES = 4096u;
constexpr uint32_t PAGE_COUNT = (DS_SPACE_BYTES + PAGE_BYTES - 1) / PAGE_BYTES;  // 2,049
constexpr uint32_t BYTE_BUDGET = 0x400000u;
constexpr uint32_t BUCKETS = 64;
constexpr uint32_t REPLAY_PIECE = 2048;
// File header: magic, key, cost (u64), R, W, RB, WB, a0..a3, 19 registers.
constexpr size_t HEADER_BYTES = 4 + 4 + 8 + 4 * 4 + 4 * 4 + 19 * 4;

struct Range {
    uint32_t off;
    uint32_t len;
};

struct Shard {
    uint32_t key = 0;
    uint64_t cost = 0;
    uint32_t args[4] = {};
    uint32_t regs[19] = {};  // r1..r15, r24, r25, hi, lo
    std::vector<Range> rd, wr;
    std::vector<uint8_t> rbytes, wbytes;
    uint32_t crc = 0;
    uint64_t replays = 0;
    Shard *next = nullptr;
};

enum PoisonReason { POISON_MMIO, POISON_DMA, POISON_THREAD, POISON_BUDGET, POISON_STALE, POISON_COUNT };

int s_enabled = 0;
char s_dir_buf[1024];
const char *s_cache_dir = nullptr;
Shard *s_buckets[BUCKETS];

// The armed call.
uint32_t s_arm_key = 0;
CPUState *s_arm_cpu = nullptr;
uint32_t s_arm_args[4];
uint32_t s_arm_sp = 0, s_arm_ra = 0;
uint64_t s_arm_cyc0 = 0;
int s_poisoned = 0;

// Byte maps over the shard space and the pages they touched.
uint8_t *s_rd_flag = nullptr;
uint8_t *s_wr_flag = nullptr;
uint8_t *s_rd_orig = nullptr;
uint16_t s_pages[PAGE_COUNT];
uint32_t s_npages = 0;
uint8_t s_page_touched[PAGE_COUNT];
uint32_t s_bytes_touched = 0;

std::unordered_set<uint32_t> *s_loaded_keys = nullptr;

// Statistics.
uint64_t s_enters, s_replays, s_captures_armed, s_captures_ok, s_captures_poisoned, s_verify_fail;
uint64_t s_bytes_replayed, s_cyc_credited;
uint32_t s_shards;
uint32_t s_last_key, s_last_poison_key;
uint32_t s_poison_count[POISON_COUNT];

void set_recording(int on) {
    if (g_ds_recording == on) return;
    g_ds_recording = on;
    memory_store_plain_sync();
}

// Guest byte at a shard offset, read from the backing store (never noted).
uint8_t space_byte(uint32_t off) {
    if (off < DS_SCRATCH_BASE) return g_psx_ram[off & g_psx_ram_mask];
    return memory_get_scratchpad_ptr()[off - DS_SCRATCH_BASE];
}

uint32_t space_address(uint32_t off) {
    return off < DS_SCRATCH_BASE ? 0x80000000u + off : 0x1F000000u + off;
}

void poison(PoisonReason why) {
    if (s_poisoned) return;
    s_poisoned = 1;
    ++s_captures_poisoned;
    ++s_poison_count[why];
    s_last_poison_key = s_arm_key;
}

bool recording_live() { return g_ds_recording && !s_poisoned; }

// Maps a guest address to the shard space: 1 with the offset, 0 to ignore
// (BIOS ROM and above); anything else that is not RAM or the scratchpad
// poisons the recording (-1).
int map_address(uint32_t addr, uint32_t *off) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if ((phys & 0x1F800000u) == 0) {
        *off = phys & g_psx_ram_mask;
        return 1;
    }
    if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        *off = DS_SCRATCH_BASE + (phys - 0x1F800000u);
        return 1;
    }
    if (phys >= 0x1FC00000u) return 0;
    return -1;
}

void touch_page(uint32_t off) {
    const uint32_t page = off / PAGE_BYTES;
    if (!s_page_touched[page]) {
        s_page_touched[page] = 1;
        s_pages[s_npages++] = static_cast<uint16_t>(page);
    }
}

void note_bytes(uint32_t addr, int width, bool write) {
    if (!recording_live()) return;
    uint32_t off;
    const int m = map_address(addr, &off);
    if (m == 0) return;
    if (m < 0) {
        poison(POISON_MMIO);
        return;
    }
    for (int k = 0; k < width; ++k) {
        const uint32_t o = off + static_cast<uint32_t>(k);
        if (o >= DS_SPACE_BYTES) break;
        if (s_wr_flag[o]) continue;
        if (write) {
            s_wr_flag[o] = 1;
        } else {
            if (s_rd_flag[o]) continue;
            s_rd_flag[o] = 1;
            s_rd_orig[o] = space_byte(o);
        }
        touch_page(o);
        if (++s_bytes_touched > BYTE_BUDGET) {
            poison(POISON_BUDGET);
            return;
        }
    }
}

void clear_touched() {
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t page = s_pages[i];
        const uint32_t base = page * PAGE_BYTES;
        const uint32_t n = std::min(PAGE_BYTES, DS_SPACE_BYTES - base);
        std::memset(s_rd_flag + base, 0, n);
        std::memset(s_wr_flag + base, 0, n);
        s_page_touched[page] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

void bucket_push(Shard *s) {
    Shard *&head = s_buckets[(s->key >> 2) & (BUCKETS - 1)];
    s->next = head;
    head = s;
    ++s_shards;
}

// Maximal runs of flagged bytes over the sorted touched pages; a run goes on
// into the next page when that page follows directly.
void collect_runs(const uint8_t *flags, std::vector<Range> &out) {
    bool open = false;
    uint32_t start = 0, end = 0;
    for (uint32_t i = 0; i < s_npages; ++i) {
        const uint32_t base = s_pages[i] * PAGE_BYTES;
        const uint32_t n = std::min(PAGE_BYTES, DS_SPACE_BYTES - base);
        if (open && end != base) {
            out.push_back({start, end - start});
            open = false;
        }
        for (uint32_t o = base; o < base + n; ++o) {
            if (flags[o]) {
                if (!open) {
                    open = true;
                    start = o;
                }
                end = o + 1;
            } else if (open) {
                out.push_back({start, end - start});
                open = false;
            }
        }
    }
    if (open) out.push_back({start, end - start});
}

void put_u32(std::vector<uint8_t> &b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void write_shard_file(const Shard &s) {
    if (!s_cache_dir) return;
    char path[1200];
    if (std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_cache_dir, s.key, s.crc) >= (int)sizeof path) return;
    std::vector<uint8_t> b;
    b.reserve(HEADER_BYTES + 8 * (s.rd.size() + s.wr.size()) + s.rbytes.size() + s.wbytes.size());
    put_u32(b, DS_FILE_MAGIC);
    put_u32(b, s.key);
    put_u32(b, static_cast<uint32_t>(s.cost));
    put_u32(b, static_cast<uint32_t>(s.cost >> 32));
    put_u32(b, static_cast<uint32_t>(s.rd.size()));
    put_u32(b, static_cast<uint32_t>(s.wr.size()));
    put_u32(b, static_cast<uint32_t>(s.rbytes.size()));
    put_u32(b, static_cast<uint32_t>(s.wbytes.size()));
    for (uint32_t a : s.args) put_u32(b, a);
    for (uint32_t r : s.regs) put_u32(b, r);
    for (const Range &r : s.rd) {
        put_u32(b, r.off);
        put_u32(b, r.len);
    }
    b.insert(b.end(), s.rbytes.begin(), s.rbytes.end());
    for (const Range &r : s.wr) {
        put_u32(b, r.off);
        put_u32(b, r.len);
    }
    b.insert(b.end(), s.wbytes.begin(), s.wbytes.end());
    std::FILE *f = platform_fopen_output(path);
    if (!f) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads count ranges from p and checks each against the shard space; the
// sum of their lengths must equal bytes.
bool read_ranges(const uint8_t *p, uint32_t count, uint32_t bytes, std::vector<Range> &out) {
    uint64_t sum = 0;
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t off = get_u32(p + 8 * i), len = get_u32(p + 8 * i + 4);
        if (len == 0 || off >= DS_SPACE_BYTES || len > DS_SPACE_BYTES - off) return false;
        sum += len;
        out[i] = {off, len};
    }
    return sum == bytes;
}

// One shard file, checked in full before anything is allocated: the counts
// and byte totals must add up to the file's size, every range must lie in
// the shard space and the ranges' lengths must add up to the byte totals.
Shard *load_shard_file(const char *path, uint32_t key) {
    std::FILE *f = platform_fopen_regular(path);
    if (!f) return nullptr;
    Shard *result = nullptr;
    uint8_t h[HEADER_BYTES];
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && std::fread(h, 1, sizeof h, f) == sizeof h &&
        get_u32(h) == DS_FILE_MAGIC && get_u32(h + 4) == key) {
        const uint32_t R = get_u32(h + 16), W = get_u32(h + 20), RB = get_u32(h + 24), WB = get_u32(h + 28);
        const uint64_t expect = HEADER_BYTES + 8ull * R + RB + 8ull * W + WB;
        if (expect == static_cast<uint64_t>(st.st_size) && RB <= DS_SPACE_BYTES && WB <= DS_SPACE_BYTES) {
            std::vector<uint8_t> body;
            try {
                body.resize(expect - HEADER_BYTES);
                if (std::fread(body.data(), 1, body.size(), f) == body.size()) {
                    Shard *s = new Shard;
                    const uint8_t *p = body.data();
                    bool ok = read_ranges(p, R, RB, s->rd);
                    p += 8ull * R;
                    if (ok) {
                        s->rbytes.assign(p, p + RB);
                        p += RB;
                        ok = read_ranges(p, W, WB, s->wr);
                        p += 8ull * W;
                    }
                    if (ok) {
                        s->wbytes.assign(p, p + WB);
                        s->key = key;
                        s->cost = uint64_t(get_u32(h + 8)) | uint64_t(get_u32(h + 12)) << 32;
                        for (int i = 0; i < 4; ++i) s->args[i] = get_u32(h + 32 + 4 * i);
                        for (int i = 0; i < 19; ++i) s->regs[i] = get_u32(h + 48 + 4 * i);
                        s->crc = crc32_compute(s->rbytes.data(), s->rbytes.size());
                        result = s;
                    } else {
                        delete s;
                    }
                }
            } catch (const std::bad_alloc &) {
                result = nullptr;
            }
        }
    }
    std::fclose(f);
    return result;
}

void load_key(uint32_t key) {
    if (!s_loaded_keys) s_loaded_keys = new (std::nothrow) std::unordered_set<uint32_t>;
    if (!s_loaded_keys) return;
    try {
        if (!s_loaded_keys->insert(key).second) return;
    } catch (const std::bad_alloc &) {
        return;
    }
    if (!s_cache_dir) return;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(s_cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 13 && name.compare(0, 9, prefix) == 0 && name.compare(name.size() - 4, 4, ".dss") == 0)
            names.push_back(it->path().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string &p : names)
        if (Shard *s = load_shard_file(p.c_str(), key)) bucket_push(s);
}

bool shard_matches_memory(const Shard &s) {
    size_t k = 0;
    for (const Range &r : s.rd)
        for (uint32_t i = 0; i < r.len; ++i, ++k)
            if (space_byte(r.off + i) != s.rbytes[k]) return false;
    return true;
}

void replay(CPUState *ctx, Shard &s) {
    ++s_replays;
    ++s.replays;
    size_t k = 0;
    for (const Range &r : s.wr) {
        for (uint32_t i = 0; i < r.len; ++i, ++k) psx_write_byte(space_address(r.off + i), s.wbytes[k]);
        if (r.off < DS_SCRATCH_BASE)
            dirty_ram_mark_executable_range(r.off & g_psx_ram_mask, std::min(r.len, DS_SCRATCH_BASE - r.off));
    }
    for (int i = 0; i < 15; ++i) ctx->gpr[1 + i] = s.regs[i];
    ctx->gpr[24] = s.regs[15];
    ctx->gpr[25] = s.regs[16];
    ctx->hi = s.regs[17];
    ctx->lo = s.regs[18];
    s_bytes_replayed += s.wbytes.size();
    const uint32_t ra = ctx->gpr[31];
    for (uint64_t left = s.cost; left > 0;) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(left, REPLAY_PIECE));
        psx_book_pending_plus(piece);
        psx_check_interrupts_at(ctx, ra);
        left -= piece;
    }
    s_cyc_credited += s.cost;
    ctx->pc = ra;
}

bool maps_ready() {
    if (s_rd_flag) return true;
    s_rd_flag = static_cast<uint8_t *>(std::calloc(DS_SPACE_BYTES, 1));
    s_wr_flag = static_cast<uint8_t *>(std::calloc(DS_SPACE_BYTES, 1));
    s_rd_orig = static_cast<uint8_t *>(std::calloc(DS_SPACE_BYTES, 1));
    if (s_rd_flag && s_wr_flag && s_rd_orig) return true;
    std::free(s_rd_flag);
    std::free(s_wr_flag);
    std::free(s_rd_orig);
    s_rd_flag = s_wr_flag = s_rd_orig = nullptr;
    return false;
}

}  // namespace

void ds_init(const char *cache_dir, const char *game_id) {
    if (!cache_dir || !game_id) return;
    // The shards held (loaded from or recorded into the folder set before)
    // are forgotten, and every function is looked up again in the new one.
    for (Shard *&head : s_buckets)
        while (head) {
            Shard *next = head->next;
            delete head;
            head = next;
        }
    s_shards = 0;
    if (s_loaded_keys) s_loaded_keys->clear();
    s_arm_cpu = nullptr;
    set_recording(0);
    // The folder is named after the game id: one that is not a plain file
    // name would put it outside the cache root, so such a game keeps none.
    s_cache_dir = nullptr;
    if (*game_id && !platform_is_plain_file_name(game_id)) return;
    const int n = std::snprintf(s_dir_buf, sizeof s_dir_buf, "%s/%s/datashards", cache_dir, game_id);
    if (n < 0 || n >= (int)sizeof s_dir_buf) return;
    s_cache_dir = s_dir_buf;
    // Every prefix ending before a separator, then the whole path.
    char prefix[1100];
    for (int i = 0; i <= n; ++i) {
        const char c = s_dir_buf[i];
        if ((c == '/' || c == '\\' || c == '\0') && i > 2 && i < (int)sizeof prefix) {
            std::memcpy(prefix, s_dir_buf, (size_t)i);
            prefix[i] = '\0';
            mkdir(prefix, 0777);
        }
    }
}

void ds_set_enabled(int on) { s_enabled = on != 0; }

int psx_datashard_enter(CPUState *ctx, uint32_t key) {
    if (!s_enabled || !ctx) return 0;
    ++s_enters;
    s_last_key = key;
    if (g_ds_recording) {
        if (ctx == s_arm_cpu && key != s_arm_key) return 0;
        poison(POISON_STALE);
        return 0;
    }
    load_key(key);
    for (Shard *s = s_buckets[(key >> 2) & (BUCKETS - 1)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &ctx->gpr[4], sizeof s->args) != 0) continue;
        if (!shard_matches_memory(*s)) {
            ++s_verify_fail;
            continue;
        }
        replay(ctx, *s);
        return 1;
    }
    if (!maps_ready()) return 0;
    clear_touched();
    s_arm_sp = ctx->gpr[29];
    s_arm_ra = ctx->gpr[31];
    std::memcpy(s_arm_args, &ctx->gpr[4], sizeof s_arm_args);
    s_arm_cpu = ctx;
    s_arm_key = key;
    s_arm_cyc0 = psx_get_cycle_count();
    s_poisoned = 0;
    ++s_captures_armed;
    set_recording(1);
    return 0;
}

void psx_datashard_ret(CPUState *ctx) {
    if (!g_ds_recording || ctx != s_arm_cpu || ctx->gpr[29] != s_arm_sp || ctx->gpr[31] != s_arm_ra) return;
    set_recording(0);
    if (!s_poisoned) {
        Shard *s = new (std::nothrow) Shard;
        if (s) {
            try {
                std::sort(s_pages, s_pages + s_npages);
                collect_runs(s_rd_flag, s->rd);
                collect_runs(s_wr_flag, s->wr);
                for (const Range &r : s->rd)
                    for (uint32_t i = 0; i < r.len; ++i) s->rbytes.push_back(s_rd_orig[r.off + i]);
                for (const Range &r : s->wr)
                    for (uint32_t i = 0; i < r.len; ++i) s->wbytes.push_back(space_byte(r.off + i));
                s->key = s_arm_key;
                std::memcpy(s->args, s_arm_args, sizeof s->args);
                for (int i = 0; i < 15; ++i) s->regs[i] = ctx->gpr[1 + i];
                s->regs[15] = ctx->gpr[24];
                s->regs[16] = ctx->gpr[25];
                s->regs[17] = ctx->hi;
                s->regs[18] = ctx->lo;
                s->cost = psx_get_cycle_count() - s_arm_cyc0;
                s->crc = crc32_compute(s->rbytes.data(), s->rbytes.size());
                ++s_captures_ok;
                bucket_push(s);
                write_shard_file(*s);
            } catch (const std::bad_alloc &) {
                delete s;
            }
        }
    }
    clear_touched();
}

void ds_note_read(uint32_t addr, int width) { note_bytes(addr, width, false); }
void ds_note_write(uint32_t addr, int width) { note_bytes(addr, width, true); }
void ds_note_dma_write() {
    if (recording_live()) poison(POISON_DMA);
}
void ds_note_mmio() {
    if (recording_live()) poison(POISON_MMIO);
}
void ds_note_thread_switch() {
    if (recording_live()) poison(POISON_THREAD);
}

int ds_stats_json(char *buf, int size) {
    return std::snprintf(
        buf, buf ? (size_t)(size > 0 ? size : 0) : 0,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,"
        "\"cyc_credited\":%llu,\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\","
        "\"poison_mmio\":%u,\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_enabled, (unsigned long long)s_enters, (unsigned long long)s_replays,
        (unsigned long long)s_captures_armed, (unsigned long long)s_captures_ok,
        (unsigned long long)s_captures_poisoned, (unsigned long long)s_verify_fail, s_shards,
        (unsigned long long)s_bytes_replayed, (unsigned long long)s_cyc_credited, g_ds_recording, s_last_key,
        s_last_poison_key, s_poison_count[POISON_MMIO], s_poison_count[POISON_DMA], s_poison_count[POISON_THREAD],
        s_poison_count[POISON_BUDGET], s_poison_count[POISON_STALE]);
}

int interp_init() { return 0; }
int interp_step(CPUState *) { return 0; }
int interp_run(CPUState *, uint32_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
void interp_break_remove(uint32_t) {}
void interp_break_clear_all() {}
void interp_trace_enable(int) {}
int interp_trace_count() { return 0; }
int interp_trace_get(int, uint32_t *) { return 0; }
