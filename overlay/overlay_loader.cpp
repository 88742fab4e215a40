// The overlay loader: shard libraries on disk become registered candidates
// (loading, the pair registry, BIOS-resident and lazy loads, warm-up and
// publication), and the dispatcher runs a candidate natively while guest
// RAM still holds the bytes it was compiled from.
//
// Everything but the warm-up thread and the publication prepare step runs
// on the main thread without locks. The fixed tables are allocated by
// overlay_loader_init; dispatch allocates nothing.
#include "overlay/overlay_loader.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "host/netplay.h"
#include "machine/crc32.h"
#include "machine/memory.h"
#include "overlay/overlay_cache_index.h"
#include "overlay/overlay_loader_internal.h"
#include "overlay/overlay_path_canon.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/thread.h"
#include "runtime/data_shards.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_runtime_deps.h"

// Turns shard libraries into runnable candidates and picks one for a guest address. load_one_dll
// checks a library against its manifest, then register_candidate enters each function in an
// exact-entry hash table and a per-page range index. overlay_loader_dispatch looks up the exact
// entry first, then a containing range, and may load one more library before it leaves the address
// to the interpreter. A candidate runs after its page write counts or, when those moved, its
// CRC-32 show that guest RAM still holds its bytes. overlay_loader_init must come first, since it
// allocates the tables and sets g_ovl.active as its last step.
OverlayLoaderShared g_ovl = {};
// Raised while a native function runs to report that it could not start at the requested address;
// overlay_cand_run reads and clears it after the call and then reports the dispatch as not
// handled.
int g_native_bad_entry = 0;
// Warm-up jobs handed out and not yet finished. The worker subtracts its whole batch at the end,
// so the count does not fall file by file.
std::atomic<int> g_overlay_image_warm_pending{0};
std::atomic<int> g_overlay_image_warm_loaded{0};

namespace {

// One slot of the open-addressed entry table. Entry 0 marks a free slot; first heads the chain of
// candidates with this physical entry, linked through OverlayCandidate::next and ended by -1.
struct IdxSlot {
    uint32_t entry;
    int32_t first;
};
// A node of a per-page candidate list. Nodes come from one fixed array and name each other by
// index; -1 ends a list.
struct RangeLink {
    int32_t cand;
    int32_t next;
};
// A remembered range lookup. It counts only while gen equals s_range_candidate_generation, so
// registering one candidate outdates all slots without touching them.
struct RangeCacheSlot {
    uint32_t key;
    uint32_t gen;
    int32_t result;
};
// An address known to have no native code, with the three generations under which that was found.
// A change in one of them makes the slot worthless, because new bytes or a new library could now
// match.
struct MissSlot {
    uint32_t pc, code_gen, watched_gen, loader_gen;
};
// Call count of one entry in a direct-mapped table; a different entry that lands on the slot takes
// it over and starts from zero.
struct HotSlot {
    uint32_t entry;
    uint64_t count;
};
// Identity of a fully registered library, kept to recognise a second file with the same content.
// recs is a malloc'd copy of the manifest records owned by this slot and freed by
// overlay_loader_reset_for_test.
struct LoadedPair {
    uint64_t pair_id;
    OverlayManRecord *recs;
    int32_t nrecs;
    int32_t tier;
    int32_t provenance;
};
// Hand-over point between the warm-up thread and the main thread, one per cache index entry. The
// state decides by compare-exchange which side owns the handle, so no lock is needed.
struct WarmSlot {
    std::atomic<int> state;
    std::atomic<PlatformLibrary *> handle;
};
// The main thread moves a slot from idle to queued; the worker moves it on to mapped or failed.
// The main thread may claim a queued or a mapped slot. A worker whose final exchange fails knows
// its slot was claimed while it was opening the file, so it closes its mapping and sets the slot
// back to idle.
constexpr int kWarmIdle = 0, kWarmQueued = 1, kWarmMapped = 2, kWarmClaimed = 3, kWarmFailed = -1;

// Settings.
char s_cache_root[512];
char s_game_id[64];
// Part of the cache scan's key together with the build id; kept so that overlay_loader_rescan
// repeats the scan with the same values.
uint32_t s_config_hash = 0;
// Read by the scan inside overlay_loader_init, so overlay_loader_set_build_id has to be called
// before it.
uint32_t s_build_id = 0;
char s_canon_root[768];
// Non-zero once s_canon_root holds a complete path. It is atomic because the publication prepare
// step may read it away from the main thread.
std::atomic<int> s_canon_root_done{0};
// While set, dispatch, rescan and commit load no libraries; candidates already registered still
// run.
int s_load_freeze = 0;

// Candidates and their indexes.
IdxSlot *s_idx = nullptr;
// First and last link of each 4 KB page's candidate list. The tail lets link_pages append without
// walking the list.
int32_t *s_range_page_head = nullptr;
int32_t *s_range_page_tail = nullptr;
RangeLink *s_range_links = nullptr;
int s_range_link_n = 0;
// Set when the link array runs out. The page lists are then incomplete, so overlay_find_by_range
// goes through all candidates instead.
int s_range_index_overflow = 0;
RangeCacheSlot *s_range_pc_cache = nullptr;
MissSlot *s_lazy_miss_cache = nullptr;
// Generations start at 1 and skip 0 on wrap-around, so a zero-filled miss slot can match no
// current state.
uint32_t s_range_candidate_generation = 1;
// Advanced by overlay_loader_note_code_write; part of the miss cache's validity check.
uint32_t s_lazy_watched_code_gen = 1;
// Advanced when a library is accepted or the index is rescanned, because an address that missed
// before may then be found.
uint32_t s_lazy_loader_gen = 1;
OverlayNativeRecord *s_nring = nullptr;
// The position selects the next ring slot; the sequence number is stored in the record, where 0
// means that the slot was never written.
uint64_t s_nring_pos = 0, s_nring_seq = 0;
HotSlot *s_native_hot = nullptr;
// Physical addresses whose candidates must be interpreted although they match, filled from
// PSX_NATIVE_BLOCK and overlay_loader_native_block_add.
uint32_t s_native_block[k_ovl_block_cap];
int s_native_block_n = 0;
uint64_t s_native_block_hits = 0;
// Entry of the innermost native function now running, 0 outside native code. overlay_cand_run
// saves and restores it around nested calls.
uint32_t s_inprogress = 0;
// -1 until PSX_OVERLAY_UNIT_DEFER has been read, then 0 or 1.
int s_unit_defer = -1;

// Libraries.
char (*s_loaded_paths)[k_overlay_path_cap] = nullptr;
int s_nloaded_paths = 0;
// Number of owners in use and also the next free index into g_ovl.dll_flush. It grows only when a
// library registered at least one candidate.
int s_ndlls = 0;
uint64_t s_load_total_us = 0, s_load_max_us = 0, s_load_last_us = 0;
LoadedPair *s_loaded_pairs = nullptr;
int s_npairs = 0;
// Region bases looked at since the last rescan or miss reset. They are kept for
// overlay_loader_get_status and do not stop a region from being tried again.
uint32_t s_checked[k_ovl_checked_cap];
int s_nchecked = 0;
int s_lazy_tried = 0;
WarmSlot *s_image_warm = nullptr;
// Uptime before which the warm-up thread opens no file, so that its disk work stays out of the
// start-up.
int64_t s_image_warm_not_before_ms = 0;
int s_image_warm_enabled = 1;
// Set once the candidate table was found full and the warm mappings were given back; it also keeps
// new warm-up from starting.
int s_capacity_warm_dropped = 0;
PlatformThread *s_warm_thread = nullptr;

// Counters.
uint64_t s_segment_native = 0, s_segment_alias_interp = 0;
// In order: exact checks settled by the page counts alone, exact checks refused after a rehash,
// and calls into native code.
uint64_t s_gen_fastpath = 0, s_stale_blocked = 0, s_native_calls_total = 0;
uint32_t s_rehashes = 0, s_rehash_miss = 0, s_revalidations = 0, s_invalidations = 0;
// CRC of the last rehash done by overlay_cand_validate, whether it matched or not. Range lookups
// do not update it.
uint32_t s_last_crc = 0;
// Count of blacklisted candidates, with the address, size and storing instruction of the write
// behind the latest one.
uint32_t s_selfmod = 0, s_selfmod_addr = 0, s_selfmod_size = 0, s_selfmod_pc = 0;
uint32_t s_no_manifest = 0;
// Counts manifest functions turned away for lack of room, not files.
uint64_t s_cand_overflow = 0;
uint64_t s_pair_aliases = 0;

// Range-lookup probe.
uint32_t s_probe_addr = 0;
uint64_t s_probe_hits = 0;
uint32_t s_probe_entry = 0;
// A candidate of -2 means that nothing was recorded since the probe was set; -1 in the other two
// means no match and no outcome yet.
int s_probe_cand = -2, s_probe_nranges = 0, s_probe_matched = -1, s_probe_outcome = -1;

// Multiplies by an odd constant; callers keep the low bits. Those depend only on the low bits of
// the key, so in the entry table 0x12340 and 0x22340 start at the same slot and linear probing
// separates them.
uint32_t hash32(uint32_t v) { return v * 0x9E3779B1u; }

// Only the first character counts: "1" and "yes" are on, while an unset variable, an empty value
// and "0" are off.
bool env_on(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

// Monotonic, so a change of the wall clock cannot shorten or stretch the warm-up delay.
uint64_t uptime_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Zero-filled memory or an abort. The rest of the loader therefore uses its tables without null
// checks once overlay_loader_init has run.
template <typename T>
T *alloc_table(size_t n)
{
    T *p = static_cast<T *>(std::calloc(n, sizeof(T)));
    if (!p) {
        std::fprintf(stderr, "korvantel: out of memory for the overlay loader\n");
        std::abort();
    }
    return p;
}

void alloc_tables()
{
    // The candidate table stands for the whole set: if it exists, the others do too, and a second
    // call keeps them.
    if (g_ovl.cand)
        return;
    g_ovl.cand = alloc_table<OverlayCandidate>(k_ovl_cand_cap);
    s_idx = alloc_table<IdxSlot>(k_ovl_idx_cap);
    s_range_page_head = alloc_table<int32_t>(k_overlay_ram_pages);
    s_range_page_tail = alloc_table<int32_t>(k_overlay_ram_pages);
    s_range_links = alloc_table<RangeLink>(k_ovl_link_cap);
    s_range_pc_cache = alloc_table<RangeCacheSlot>(k_ovl_rcache_cap);
    s_lazy_miss_cache = alloc_table<MissSlot>(k_ovl_miss_cap);
    s_nring = alloc_table<OverlayNativeRecord>(k_ovl_ring_cap);
    s_native_hot = alloc_table<HotSlot>(k_ovl_hot_cap);
    g_ovl.dll_flush = alloc_table<OverlayFlushFn>(k_ovl_dll_cap);
    s_loaded_paths = static_cast<char(*)[k_overlay_path_cap]>(std::calloc(k_ovl_paths_cap, k_overlay_path_cap));
    s_loaded_pairs = alloc_table<LoadedPair>(k_ovl_pairs_cap);
    // Made with new[] because the slots hold atomics that must be constructed;
    // overlay_loader_reset_for_test has to release this table with delete[], unlike the calloc'd
    // ones.
    s_image_warm = new WarmSlot[k_overlay_cache_idx_cap];
    if (!s_loaded_paths)
        std::abort();
    for (int i = 0; i < k_overlay_cache_idx_cap; ++i) {
        s_image_warm[i].state.store(kWarmIdle);
        s_image_warm[i].handle.store(nullptr);
    }
}

void reset_range_index()
{
    // Filling with 0xFF bytes makes each 32-bit index -1, the mark of an empty list. The zeroes
    // from calloc would instead name link 0.
    std::memset(s_range_page_head, 0xFF, sizeof(int32_t) * k_overlay_ram_pages);
    std::memset(s_range_page_tail, 0xFF, sizeof(int32_t) * k_overlay_ram_pages);
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    for (int i = 0; i < k_ovl_rcache_cap; ++i)
        s_range_pc_cache[i] = {0, 0xFFFFFFFFu, -1};
}

void clear_miss_cache() { std::memset(s_lazy_miss_cache, 0, sizeof(MissSlot) * k_ovl_miss_cap); }

// Outdates all cached misses by moving one number. On wrap-around old slots could match again by
// chance, so the cache is wiped and counting restarts at 1.
void advance_loader_gen()
{
    if (++s_lazy_loader_gen == 0) {
        if (s_lazy_miss_cache)
            clear_miss_cache();
        s_lazy_loader_gen = 1;
    }
}

// True when a range lies in the RAM window and, once folded by the RAM mask, ends inside the
// installed RAM. The sum is 64-bit so that a huge length cannot wrap round to a small end. Zero
// lengths fail, which callers rely on when they compute start + length - 1.
bool range_ok(uint32_t start, uint32_t len)
{
    const uint32_t ps = start & k_ovl_phys;
    return ps < k_overlay_ram_span && len != 0 && uint64_t(start & g_psx_ram_mask & k_ovl_phys) + len <= g_psx_ram_size;
}

// Returns the first candidate of the chain for a physical entry, or -1. Entries are not removed
// one by one, so the first free slot proves absence. Address 0 is refused up front because 0 marks
// a free slot.
int idx_find(uint32_t phys)
{
    if (!s_idx || phys == 0)
        return -1;
    uint32_t slot = hash32(phys) & 0xFFFFu;
    for (int n = 0; n < k_ovl_idx_cap; ++n, slot = (slot + 1) & 0xFFFFu) {
        if (s_idx[slot].entry == phys)
            return s_idx[slot].first;
        if (s_idx[slot].entry == 0)
            return -1;
    }
    return -1;
}

// Adds candidate c to the chain of its entry. Dispatch walks the chain from the front, so the
// order fixes which match wins. With tiers 2, 1, 1 in place, a new tier 1 goes directly behind the
// 2: at equal tier the latest registration is tried first.
void idx_insert(int c)
{
    OverlayCandidate &nc = g_ovl.cand[c];
    uint32_t slot = hash32(nc.entry) & 0xFFFFu;
    for (int n = 0; n < k_ovl_idx_cap; ++n, slot = (slot + 1) & 0xFFFFu) {
        IdxSlot &s = s_idx[slot];
        if (s.entry != 0 && s.entry != nc.entry)
            continue;
        if (s.entry == 0) {
            s.entry = nc.entry;
            s.first = c;
            nc.next = -1;
            return;
        }
        // Descending tier; a newcomer goes before the first of lower or
        // equal tier.
        int *link = &s.first;
        while (*link >= 0 && g_ovl.cand[*link].tier > nc.tier)
            link = &g_ovl.cand[*link].next;
        nc.next = *link;
        *link = c;
        return;
    }
}

// Puts candidate c on the list of each page its ranges touch. A range at 0x11F00 of 0x200 bytes
// ends at 0x120FF and so appears on pages 0x11 and 0x12.
void link_pages(int c)
{
    const OverlayCandidate &nc = g_ovl.cand[c];
    // Pages already linked for this candidate, so two ranges in one page give one link. When the
    // array is full a page may be linked twice, which costs a repeated check but changes no
    // result.
    uint32_t linked[k_overlay_max_ranges * 4];
    int nlinked = 0;
    for (int r = 0; r < nc.nranges; ++r) {
        if (!range_ok(nc.range_start[r], nc.range_len[r]))
            continue;
        const uint32_t ps = nc.range_start[r] & k_ovl_phys;
        for (uint32_t page = ps >> 12; page <= (ps + nc.range_len[r] - 1) >> 12 && page < k_overlay_ram_pages; ++page) {
            bool seen = false;
            for (int k = 0; k < nlinked && !seen; ++k)
                seen = linked[k] == page;
            if (seen)
                continue;
            if (nlinked < int(sizeof linked / sizeof linked[0]))
                linked[nlinked++] = page;
            if (s_range_link_n >= k_ovl_link_cap) {
                // The candidate stays registered without this link; the flag makes range lookups
                // scan the whole table from now on.
                s_range_index_overflow = 1;
                continue;
            }
            const int l = s_range_link_n++;
            s_range_links[l] = {c, -1};
            // Appending keeps a page's list in registration order.
            if (s_range_page_tail[page] >= 0)
                s_range_links[s_range_page_tail[page]].next = l;
            else
                s_range_page_head[page] = l;
            s_range_page_tail[page] = l;
        }
    }
}

// Rebuilds the manifest form of a candidate, with the segment bits put back into the entry,
// because ranges_delay_slots_hashed takes a manifest record.
OverlayManRecord cand_record(const OverlayCandidate &c)
{
    OverlayManRecord rec;
    rec.entry = c.entry | c.seg;
    rec.crc = c.crc;
    rec.nranges = c.nranges;
    for (int r = 0; r < c.nranges; ++r)
        rec.ranges[r] = {c.range_start[r], c.range_len[r]};
    return rec;
}

// Compares by distance from the start rather than with start + length, so the end of a range
// cannot overflow.
bool in_cand_ranges(const OverlayCandidate &c, uint32_t phys)
{
    for (int r = 0; r < c.nranges; ++r) {
        const uint32_t ps = c.range_start[r] & k_ovl_phys;
        if (phys >= ps && phys - ps < c.range_len[r])
            return true;
    }
    return false;
}

bool block_has(uint32_t phys)
{
    for (int i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == phys)
            return true;
    return false;
}

// Compares with cache_path_equal instead of strcmp. The list outlives a rescan, so it is the
// lasting record of what was loaded, apart from the loaded flag in the cache index.
bool path_loaded(const char *path)
{
    for (int i = 0; i < s_nloaded_paths; ++i)
        if (cache_path_equal(s_loaded_paths[i], path))
            return true;
    return false;
}

// Index entry of a path, or -1. A library that is loaded by path need not be in the index;
// load_one_dll then takes the tier from the path.
int cache_index_of(const char *path)
{
    for (int i = 0; i < overlay_cache_count(); ++i)
        if (cache_path_equal(overlay_cache_entry(i)->path, path))
            return i;
    return -1;
}

// Gives up a warm mapping that will not be used. For a queued slot, claiming it is enough: the
// worker either skips the file or closes what it opened. For a mapped slot this thread takes the
// handle out, closes it and returns the slot to idle.
void warm_release(int ci)
{
    if (ci < 0 || ci >= k_overlay_cache_idx_cap)
        return;
    WarmSlot &w = s_image_warm[ci];
    int expect = kWarmQueued;
    if (w.state.compare_exchange_strong(expect, kWarmClaimed))
        return;
    expect = kWarmMapped;
    if (w.state.compare_exchange_strong(expect, kWarmClaimed)) {
        PlatformLibrary *h = w.handle.exchange(nullptr);
        platform_library_close(h);
        w.state.store(kWarmIdle);
    }
}

// The warm-up mapping of a slot the main thread now owns (null if none).
PlatformLibrary *warm_claim(int ci)
{
    // If the worker is not finished, the slot is claimed and null returned, and the caller opens
    // the file itself. From a mapped slot the handle moves to the caller, who must pass it on or
    // close it; the slot stays claimed.
    if (ci < 0 || ci >= k_overlay_cache_idx_cap)
        return nullptr;
    WarmSlot &w = s_image_warm[ci];
    int expect = kWarmQueued;
    if (w.state.compare_exchange_strong(expect, kWarmClaimed))
        return nullptr;
    expect = kWarmMapped;
    if (w.state.compare_exchange_strong(expect, kWarmClaimed))
        return w.handle.exchange(nullptr);
    return nullptr;
}

// Returns 1 when the file must not be loaded because its functions do not all fit. With 3 free
// slots and 5 needed, the file is suppressed, the overflow counter grows by 5 and no part of it is
// registered. A file already suppressed returns 1 without being counted again.
int cache_entry_suppress_for_shortfall(int ci, int needed)
{
    OverlayCacheEntry *e = overlay_cache_entry(ci);
    if (!e || needed <= 0)
        return 0;
    if (e->suppressed)
        return 1;
    const int free_slots = k_ovl_cand_cap - g_ovl.cand_n;
    if (free_slots >= needed)
        return 0;
    // With no slot left, warm mappings can no longer become candidates, so all of them are
    // released, once. Otherwise just this file's mapping goes, since a smaller file may still fit.
    if (free_slots <= 0 && !s_capacity_warm_dropped) {
        for (int i = 0; i < overlay_cache_count(); ++i)
            warm_release(i);
        s_capacity_warm_dropped = 1;
    } else {
        warm_release(ci);
    }
    s_cand_overflow += uint64_t(needed);
    e->suppressed = 1;
    overlay_loader_set_last_msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots "
                                "remain); native coverage is falling back to the interpreter",
                                k_ovl_cand_cap, e->path, needed, free_slots);
    return 1;
}

// Compares range starts by physical address and everything else exactly, so the same range written
// through another segment still counts as equal.
bool records_equal(const OverlayManRecord &a, const OverlayManRecord &b)
{
    if (a.entry != b.entry || a.crc != b.crc || a.nranges != b.nranges)
        return false;
    for (int r = 0; r < a.nranges; ++r)
        if ((a.ranges[r].start & k_ovl_phys) != (b.ranges[r].start & k_ovl_phys) || a.ranges[r].len != b.ranges[r].len)
            return false;
    return true;
}

// Finds an already registered library with the same content. The pair id alone does not decide:
// tier, provenance, record count and each record in order must agree too.
int find_pair(const OverlayManifest &m, int tier)
{
    for (int i = 0; i < s_npairs; ++i) {
        const LoadedPair &p = s_loaded_pairs[i];
        if (p.pair_id != m.pair_id || p.tier != tier || p.provenance != m.provenance || p.nrecs != int(m.funcs.size()))
            continue;
        bool same = true;
        for (int k = 0; k < p.nrecs && same; ++k)
            same = records_equal(p.recs[k], m.funcs[k]);
        if (same)
            return i;
    }
    return -1;
}

// Collects, during the export walk, which manifest record each exported function belongs to.
// Nothing is registered inside the callback.
struct ExportWalk {
    const OverlayManifest *m;
    std::vector<std::pair<int, void *>> found;  // record index, address
    uint32_t no_manifest = 0;
};

int hexval(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

// Accepts names of "func_" plus exactly eight hex digits: func_80012340 gives 0x80012340 and is
// matched against the manifest entries. Other exports, such as overlay_init, are passed over
// silently. A function name without a manifest record is counted, because without ranges and CRC
// it could not be validated.
void walk_export(const char *name, void *addr, void *user)
{
    auto *w = static_cast<ExportWalk *>(user);
    if (std::strncmp(name, "func_", 5) != 0 || std::strlen(name) != 13)
        return;
    uint32_t v = 0;
    for (int i = 5; i < 13; ++i) {
        const int h = hexval(name[i]);
        if (h < 0)
            return;
        v = v << 4 | uint32_t(h);
    }
    if (v == 0)
        return;
    for (size_t k = 0; k < w->m->funcs.size(); ++k)
        if (w->m->funcs[k].entry == v) {
            w->found.emplace_back(int(k), addr);
            return;
        }
    ++w->no_manifest;
}

// Does nothing when the table is full. The lazy, resident and published load paths test the
// capacity beforehand, so that a library is not registered without its path being remembered.
void note_loaded_path(const char *path)
{
    if (s_nloaded_paths >= k_ovl_paths_cap)
        return;
    std::snprintf(s_loaded_paths[s_nloaded_paths++], k_overlay_path_cap, "%s", path);
}

void full_paths_msg(const char *path)
{
    overlay_loader_set_last_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                                "MAX_LOADED_DLLS.",
                                k_ovl_paths_cap, path);
}

// Appends a candidate and enters it in both indexes. The caller guarantees a free slot, at least
// one range and a structurally valid record. The candidate is registered even when RAM holds other
// bytes at the moment; it then starts stale and becomes valid once the right code is there.
int register_candidate(const OverlayManRecord &rec, void *fn, int owner, int tier)
{
    const int c = g_ovl.cand_n++;
    OverlayCandidate &nc = g_ovl.cand[c];
    std::memset(&nc, 0, sizeof nc);
    nc.entry = rec.entry & k_ovl_phys;
    nc.seg = rec.entry & 0xE0000000u;
    nc.fn = reinterpret_cast<OverlayShardFn>(fn);
    nc.nranges = rec.nranges;
    for (int r = 0; r < rec.nranges; ++r) {
        nc.range_start[r] = rec.ranges[r].start & k_ovl_phys;
        nc.range_len[r] = rec.ranges[r].len;
        // The pages must be watched before their write counts are summed below, since val_gen is
        // what later checks compare with.
        if (range_ok(nc.range_start[r], nc.range_len[r]))
            overlay_watch_set_range(nc.range_start[r] & g_psx_ram_mask, nc.range_len[r]);
    }
    nc.crc = rec.crc;
    nc.dll = uint32_t(owner);
    nc.tier = uint8_t(tier);
    nc.next = -1;
    // Sum and CRC are taken together, so the state describes exactly this generation. A candidate
    // that starts stale is refused without hashing until one of its pages is written.
    nc.val_gen = overlay_cand_pagegen(nc);
    int ok = 0;
    const uint32_t live = overlay_cand_live_crc(nc, &ok);
    if (ok && live == nc.crc && ranges_delay_slots_hashed(rec, g_psx_ram, g_psx_ram_size)) {
        nc.state = k_cand_valid;
        ++g_ovl.valid_count;
    } else {
        nc.state = k_cand_stale;
    }
    idx_insert(c);
    overlay_exact_entry_set(nc.entry);
    link_pages(c);
    // A remembered range lookup could now have a better answer, so all of them are outdated.
    if (++s_range_candidate_generation == 0)
        s_range_candidate_generation = 1;
    return c;
}

// Loads and registers one library. Returns the number of candidates, 0 when it was refused, or -1
// when its content is already registered from another file. It takes over pre in every case: the
// mapping is either kept for good or closed. The checks run from cheap to costly, and none of the
// library's registration work starts before the last of them has passed.
int load_one_dll(const char *path, PlatformLibrary *pre)
{
    const int ci = cache_index_of(path);
    const int tier = ci >= 0 ? overlay_cache_entry(ci)->tier : overlay_cache_tier_of_path(path);
    const uint64_t t0 = platform_clock_ns();
    PlatformLibrary *lib = pre;
    // Shared exit for refusals; it closes the library handle, including one the caller passed in.
    auto fail = [&]() {
        platform_library_close(lib);
        return 0;
    };
    OverlayManifest m;
    // The manifest is read before the library is opened, so a file without a usable one costs no
    // mapping.
    const std::string ranges = overlay_cache_sibling(path, ".ranges");
    if (!overlay_manifest_read(ranges.c_str(), &m) || m.funcs.empty()) {
        overlay_loader_set_last_msg("no/empty manifest %s \xE2\x80\x94 DLL left to interpreter", ranges.c_str());
        return fail();
    }
    std::string dir = path;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    const uint32_t dir_seg = overlay_cache_dir_segment(dir.c_str());
    // The segment recorded in the manifest must agree with the directory the file lies in, because
    // dispatch compares segment bits and a misplaced file would answer for the wrong addresses.
    if (m.segment != dir_seg) {
        overlay_loader_set_last_msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to "
                                    "interpreter",
                                    ranges.c_str(), m.segment, dir_seg);
        return fail();
    }
    // Only a manifest with a pair id and a known provenance takes part in duplicate detection.
    const bool pairable = m.has_pair && m.provenance != k_overlay_prov_unknown;
    const int nfuncs = int(m.funcs.size());
    // A duplicate needs no new slots, so it may pass even when the table is full. A file outside
    // the index has no entry to suppress; its room is checked further down.
    if (!(pairable && find_pair(m, tier) >= 0) && ci >= 0) {
        const OverlayCacheEntry *e = overlay_cache_entry(ci);
        int needed;
        if (g_ovl.cand_n >= k_ovl_cand_cap) {
            if (e->suppressed)
                return fail();
            // With a full table an estimate is enough: the indexed count, else the function count,
            // else 1. It feeds the overflow counter and the message.
            needed = e->indexed > 0 ? e->indexed : (e->funcs > 0 ? e->funcs : 1);
        } else {
            needed = nfuncs;
        }
        if (cache_entry_suppress_for_shortfall(ci, needed))
            return fail();
    }
    if (!lib) {
        std::string why;
        int code = 0;
        lib = platform_library_open(path, &why, &code);
        if (!lib) {
            overlay_loader_set_last_msg("LoadLibrary(%s) failed: %lu", path, static_cast<unsigned long>(code));
            return 0;
        }
    }
    // The tag must match before any other export is called, since it vouches for the layout of the
    // structures both sides share.
    auto abi = platform_library_function<OverlayAbiFn>(lib, "overlay_abi");
    const int got = abi ? abi() : 0;
    if (got != OVERLAY_ABI_TAG) {
        overlay_loader_set_last_msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xE2\x80\x94 rejecting without "
                                    "pathname deletion",
                                    path, unsigned(got), unsigned(OVERLAY_ABI_TAG));
        return fail();
    }
    // Library and manifest are separate files. Their ids must agree, or both must lack one;
    // otherwise the ranges and CRCs could describe different code.
    auto pair_fn = platform_library_function<OverlayPairIdFn>(lib, "overlay_pair_id");
    if ((pair_fn != nullptr) != m.has_pair || (pair_fn && pair_fn() != m.pair_id)) {
        overlay_loader_set_last_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may "
                                    "be in progress)",
                                    path);
        return fail();
    }
    auto init = platform_library_function<OverlayInitFn>(lib, "overlay_init");
    if (!init) {
        overlay_loader_set_last_msg("no overlay_init in %s", path);
        return fail();
    }
    // Each manifest function must be exported. This is tested before overlay_init runs, so a
    // library with a gap is refused as a whole.
    for (const OverlayManRecord &rec : m.funcs) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", rec.entry);
        if (!platform_library_symbol(lib, name)) {
            overlay_loader_set_last_msg("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path,
                                        name);
            return fail();
        }
    }
    // overlay_cand_run installs this function while code of the library runs, to bring pending
    // cycles to account.
    auto flush = platform_library_function<OverlayFlushFn>(lib, "overlay_flush_cycles");
    if (!flush) {
        overlay_loader_set_last_msg("no ABI-v11 cycle flush export in %s", path);
        return fail();
    }
    // Now that the library has passed its own checks, an equal one in use makes it superfluous.
    // Its path is recorded as loaded so that lookups do not pick it again, and the loader
    // generation moves so that earlier misses are reconsidered.
    if (pairable && find_pair(m, tier) >= 0) {
        ++s_pair_aliases;
        overlay_loader_set_last_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle",
                                    path);
        platform_library_close(lib);
        advance_loader_gen();
        note_loaded_path(path);
        return -1;
    }
    if (s_ndlls >= k_ovl_dll_cap) {
        overlay_loader_set_last_msg("overlay DLL owner table full for %s", path);
        return fail();
    }
    // Covers files that have no cache index entry and so skipped the earlier capacity check.
    if (k_ovl_cand_cap - g_ovl.cand_n < nfuncs) {
        s_cand_overflow += uint64_t(nfuncs);
        overlay_loader_set_last_msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest "
                                    "candidates); native coverage is falling back to the interpreter",
                                    k_ovl_cand_cap, path, nfuncs);
        return fail();
    }
    ExportWalk walk;
    walk.m = &m;
    if (platform_library_exports(lib, walk_export, &walk) < 0) {
        overlay_loader_set_last_msg("no export dir in %s", path);
        return fail();
    }
    // The owner index is only borrowed here. s_ndlls advances at the end if something was
    // registered; otherwise the next library uses the same slot.
    const int owner = s_ndlls;
    // The library gets the callback table before its functions are registered, so none of them can
    // be dispatched without it.
    init(overlay_callbacks_table());
    g_ovl.dll_flush[owner] = flush;
    s_no_manifest += walk.no_manifest;
    int registered = 0;
    uint64_t dropped = 0;
    // Marks registered records, so a function the export walk reports twice gives one candidate.
    std::vector<char> done(m.funcs.size(), 0);
    for (const auto &[k, addr] : walk.found) {
        const OverlayManRecord &rec = m.funcs[size_t(k)];
        if (rec.nranges < 1 || done[size_t(k)])
            continue;
        if (g_ovl.cand_n >= k_ovl_cand_cap) {
            ++s_cand_overflow;
            ++dropped;
            continue;
        }
        if (!man_structurally_valid(rec))
            continue;
        done[size_t(k)] = 1;
        register_candidate(rec, addr, owner, tier);
        ++registered;
    }
    // Remembered only when every function was registered. A partly registered library must not
    // stand in for a complete duplicate, whose functions would then be missing.
    if (pairable && registered == nfuncs && s_npairs < k_ovl_pairs_cap && find_pair(m, tier) < 0) {
        LoadedPair &p = s_loaded_pairs[s_npairs++];
        p.pair_id = m.pair_id;
        p.nrecs = nfuncs;
        p.tier = tier;
        p.provenance = m.provenance;
        p.recs = static_cast<OverlayManRecord *>(std::malloc(sizeof(OverlayManRecord) * size_t(nfuncs)));
        std::memcpy(p.recs, m.funcs.data(), sizeof(OverlayManRecord) * size_t(nfuncs));
    }
    if (dropped == 0)
        overlay_loader_set_last_msg("loaded %s -> %d candidates (%u no-manifest)", path, registered, walk.no_manifest);
    else
        overlay_loader_set_last_msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native "
                                    "coverage is falling back to the interpreter. Raise CAND_CAP.",
                                    k_ovl_cand_cap, path, registered, static_cast<unsigned long long>(dropped));
    // Nothing refers to the library, so the owner slot is cleared and the mapping closed. In the
    // other case the handle is deliberately not stored: the candidates' function pointers need the
    // mapping for the rest of the run.
    if (registered == 0) {
        g_ovl.dll_flush[owner] = nullptr;
        platform_library_close(lib);
    }
    const uint64_t us = (platform_clock_ns() - t0) / 1000u;
    s_load_total_us += us;
    if (us > s_load_max_us)
        s_load_max_us = us;
    s_load_last_us = us;
    if (registered != 0) {
        advance_loader_gen();
        note_loaded_path(path);
        ++s_ndlls;
        if (ci >= 0)
            overlay_cache_entry(ci)->loaded = 1;
    }
    return registered;
}

// Loads resident shards without waiting for a dispatch. A file qualifies only if all its functions
// are indexed and it is neither suppressed nor loaded. A refused file is marked failed; a
// duplicate (-1) is not, because its code is available.
void load_bios_resident_shards()
{
    int libs = 0, cands = 0;
    for (int i = 0; i < overlay_cache_count(); ++i) {
        OverlayCacheEntry *e = overlay_cache_entry(i);
        if (!e->bios_resident || e->funcs <= 0 || e->funcs != e->indexed || e->suppressed || path_loaded(e->path))
            continue;
        if (s_nloaded_paths >= k_ovl_paths_cap) {
            full_paths_msg(e->path);
            continue;
        }
        const int r = load_one_dll(e->path, nullptr);
        if (r > 0) {
            ++libs;
            cands += r;
        } else if (r == 0) {
            e->load_failed = 1;
        }
    }
    if (libs > 0)
        overlay_loader_set_last_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
}

// Lowest page of the dirty run that holds phys, bounded below.
uint32_t region_base_of(uint32_t phys)
{
    // Walks down while the page below is dirty. For phys 0x12345 with pages 0x11 and 0x10 dirty
    // and the region floor higher up, the base is 0x10000; if page 0x11 is clean, it is 0x12000.
    // The page of phys itself is not tested. The lower bound keeps a run from crossing from the
    // overlay area into the program area or from there below 0x10000.
    uint32_t page = phys >> 12;
    uint32_t floor_page;
    if (phys < 0x10000u)
        floor_page = 0;
    else if ((phys >> 12) < (g_overlay_region_floor >> 12))
        floor_page = 16;
    else
        floor_page = g_overlay_region_floor >> 12;
    while (page > floor_page) {
        const uint32_t below = page - 1;
        if (!(dirty_ram_get_bitmap_word(below >> 5) >> (below & 31) & 1u))
            break;
        page = below;
    }
    return page << 12;
}

// File a better than file b for a lazy load.
bool better_file(int a, int b)
{
    // Higher tier first, then the newer file, then the greater path, so the choice does not depend
    // on the order of the index.
    if (b < 0)
        return true;
    const OverlayCacheEntry *ea = overlay_cache_entry(a), *eb = overlay_cache_entry(b);
    if (ea->tier != eb->tier)
        return ea->tier > eb->tier;
    if (ea->mtime != eb->mtime)
        return ea->mtime > eb->mtime;
    return std::strcmp(ea->path, eb->path) > 0;
}

// A lazy entry is worth loading when its file is untried and not yet loaded, its segment is the
// one asked for, and RAM currently matches its manifest record. The cheap flags are tested first,
// because the last test looks at guest memory.
bool lazy_usable(const OverlayLazyEntry &le, int li, uint32_t seg)
{
    const OverlayCacheEntry *e = overlay_cache_entry(le.cache);
    if (!e || e->load_failed || e->suppressed || e->loaded || path_loaded(e->path))
        return false;
    if ((le.rec.entry & 0xE0000000u) != seg)
        return false;
    return lazy_man_matches(li) != 0;
}

// Offers one lazy entry to both picks. region_pick takes a file on the strength of this one
// function; bundle_pick also demands that the file is completely indexed and that
// lazy_bundle_matches accepts it as a whole. Files of another region base are ignored.
void consider(int li, uint32_t seg, uint32_t base, int *region_pick, int *bundle_pick)
{
    const OverlayLazyEntry *le = overlay_lazy_entry(li);
    if (!le || !lazy_usable(*le, li, seg))
        return;
    const OverlayCacheEntry *e = overlay_cache_entry(le->cache);
    if (e->region != base)
        return;
    if (better_file(le->cache, *region_pick))
        *region_pick = le->cache;
    if (e->indexed == e->funcs && lazy_bundle_matches(le->cache) && better_file(le->cache, *bundle_pick))
        *bundle_pick = le->cache;
}

// Loads the best library for an address and returns 1 once one has registered candidates. A file
// that yields none is marked failed, so the next round chooses another; the number of index
// entries bounds the rounds.
int try_load_region(uint32_t seg, uint32_t phys)
{
    const uint32_t base = region_base_of(phys);
    bool known = false;
    for (int i = 0; i < s_nchecked && !known; ++i)
        known = s_checked[i] == base;
    if (!known && s_nchecked < k_ovl_checked_cap)
        s_checked[s_nchecked++] = base;
    const int rounds = overlay_cache_count();
    for (int round = 0; round < rounds; ++round) {
        int region_pick = -1, bundle_pick = -1;
        for (int li = overlay_lazy_entry_head(phys); li >= 0; li = overlay_lazy_entry(li)->next_hash)
            if ((overlay_lazy_entry(li)->rec.entry & k_ovl_phys) == phys)
                consider(li, seg, base, &region_pick, &bundle_pick);
        // Files with a function that merely contains the address are considered only when no file
        // has one that starts there. Entries that start there are skipped, as the loop above has
        // already judged them.
        if (region_pick < 0 && phys < k_overlay_ram_span) {
            for (int l = overlay_lazy_page_head(phys >> 12); l >= 0; l = overlay_lazy_link(l)->next) {
                const int li = overlay_lazy_link(l)->entry;
                const OverlayLazyEntry *le = overlay_lazy_entry(li);
                if (!le || (le->rec.entry & k_ovl_phys) == phys)
                    continue;
                bool inside = false;
                for (int r = 0; r < le->rec.nranges && !inside; ++r) {
                    const uint32_t ps = le->rec.ranges[r].start & k_ovl_phys;
                    inside = phys >= ps && phys - ps < le->rec.ranges[r].len;
                }
                if (inside)
                    consider(li, seg, base, &region_pick, &bundle_pick);
            }
        }
        // A file that matches as a whole wins unless the single match has a strictly higher tier.
        // Region tier 2 against bundle tier 1 loads the region pick; at equal tiers the bundle is
        // loaded.
        int pick;
        if (bundle_pick >= 0 && region_pick >= 0 &&
            overlay_cache_entry(region_pick)->tier > overlay_cache_entry(bundle_pick)->tier)
            pick = region_pick;
        else if (bundle_pick >= 0)
            pick = bundle_pick;
        else
            pick = region_pick;
        if (pick < 0)
            return 0;
        OverlayCacheEntry *e = overlay_cache_entry(pick);
        // Takes over a mapping the warm-up may have ready. From here this function owns it and
        // must hand it to load_one_dll or close it.
        PlatformLibrary *pre = warm_claim(pick);
        s_lazy_tried = 1;
        if (s_nloaded_paths >= k_ovl_paths_cap) {
            full_paths_msg(e->path);
            platform_library_close(pre);
            e->load_failed = 1;
            continue;
        }
        const int r = load_one_dll(e->path, pre);
        if (r > 0)
            return 1;
        // Set for a duplicate as well: it brought no new candidate, so choosing it again would not
        // help this address.
        e->load_failed = 1;
    }
    return 0;
}

// ---- Warm-up --------------------------------------------------------------------------------

struct WarmJobs {
    std::vector<std::pair<int, std::string>> jobs;
    int64_t not_before_ms;
};

// Opens the listed files ahead of need, so that the later load on the main thread finds them
// mapped. No export is called here; checks and registration stay with load_one_dll.
void warm_thread(void *arg)
{
    auto *w = static_cast<WarmJobs *>(arg);
    // On Linux a thread id given here changes that thread alone, so the rest of the process keeps
    // its priority.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    for (;;) {
        // The clock is read again after each sleep, so a sleep cut short by a signal does not
        // start the work early.
        const int64_t now = int64_t(uptime_ms());
        if (now >= w->not_before_ms)
            break;
        const int64_t left = w->not_before_ms - now;
        timespec ts{time_t(left / 1000), long(left % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
    }
    for (const auto &[ci, path] : w->jobs) {
        WarmSlot &slot = s_image_warm[ci];
        if (slot.state.load() != kWarmQueued)
            continue;
        PlatformLibrary *h = platform_library_open(path.c_str());
        int expect = kWarmQueued;
        if (h) {
            // The handle is stored before the state becomes mapped; a main thread that sees the
            // mapped state can therefore take a complete handle.
            slot.handle.store(h);
            if (slot.state.compare_exchange_strong(expect, kWarmMapped)) {
                g_overlay_image_warm_loaded.fetch_add(1);
            } else {
                // The main thread claimed the slot during the open and loads the file by itself,
                // so this mapping is surplus.
                platform_library_close(slot.handle.exchange(nullptr));
                slot.state.store(kWarmIdle);
            }
        } else if (!slot.state.compare_exchange_strong(expect, kWarmFailed)) {
            slot.state.store(kWarmIdle);
        }
    }
    g_overlay_image_warm_pending.fetch_sub(int(w->jobs.size()));
    delete w;
}

int s_warm_start_fail_for_test = 0;

// Queues small files of the region at 0x10000, those with 1 to 8 functions, and starts the worker.
// Nothing is queued once the candidate table is full, since the mappings could not be used.
void overlay_image_warm_seed_boot_text()
{
    if (!s_image_warm_enabled || s_capacity_warm_dropped || g_ovl.cand_n >= k_ovl_cand_cap)
        return;
    auto *w = new WarmJobs;
    w->not_before_ms = s_image_warm_not_before_ms;
    for (int i = 0; i < overlay_cache_count(); ++i) {
        const OverlayCacheEntry *e = overlay_cache_entry(i);
        if (e->region != 0x10000u || e->suppressed || e->funcs < 1 || e->funcs > 8)
            continue;
        // Only an idle slot is queued; one that is mapped, claimed or failed keeps its state.
        int expect = kWarmIdle;
        if (!s_image_warm[i].state.compare_exchange_strong(expect, kWarmQueued))
            continue;
        g_overlay_image_warm_pending.fetch_add(1);
        w->jobs.emplace_back(i, e->path);
    }
    if (w->jobs.empty()) {
        delete w;
        return;
    }
    PlatformThread *t = s_warm_start_fail_for_test ? nullptr
                                                   : platform_thread_start(warm_thread, w, "overlay-warm");
    // No thread means that nobody will finish the jobs. The slots go back to idle, the pending
    // count is taken back and the list is freed here, which otherwise the worker does.
    if (!t) {
        for (const auto &job : w->jobs) {
            int expect = kWarmQueued;
            s_image_warm[job.first].state.compare_exchange_strong(expect, kWarmIdle);
        }
        g_overlay_image_warm_pending.fetch_sub(int(w->jobs.size()));
        delete w;
        return;
    }
    s_warm_thread = t;
}

// Resolves the cache root once. The path is copied in full before the release store, so a thread
// that sees the flag through the acquire load also sees the complete path. A failure sets no flag
// and the next call tries again.
bool ensure_canon_root()
{
    if (s_canon_root_done.load(std::memory_order_acquire))
        return true;
    char buf[768];
    if (!overlay_path_canonicalize(s_cache_root, buf, sizeof buf)) {
        overlay_loader_set_last_msg("publication rejected: cache root %s does not canonicalize", s_cache_root);
        return false;
    }
    std::memcpy(s_canon_root, buf, sizeof buf);
    s_canon_root_done.store(1, std::memory_order_release);
    return true;
}

// Tests the part behind the last slash or backslash, whichever comes later, against the naming
// scheme of the shard cache.
bool shard_name_ok(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    const char *name = slash > back ? slash : back;
    name = name ? name + 1 : path;
    return psx_overlay_cache_name_parse(name, nullptr, nullptr) != 0;
}

// Base 0 lets the text choose: "0x10" is 16, "10" is 10 and "010" is 8. Returns 0 when no number
// was found; end then stays untouched, so the caller must move on by itself.
int parse_uint(const char *s, uint32_t *out, const char **end)
{
    char *e = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s, &e, 0);
    if (e == s)
        return 0;
    *out = uint32_t(v);
    if (end)
        *end = e;
    return 1;
}

// Reads addresses separated by commas, spaces or tabs. From "0x80012340,zz,0x80012340" the first
// is stored, zz is skipped up to the next separator and the repeat is dropped, so the message
// reports 1 entry. Zero and addresses beyond the list's capacity are dropped too.
void read_native_block_env()
{
    const char *v = std::getenv("PSX_NATIVE_BLOCK");
    if (!v || !*v)
        return;
    int added = 0;
    const char *p = v;
    while (*p) {
        while (*p == ',' || *p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        uint32_t a = 0;
        const char *end = nullptr;
        if (!parse_uint(p, &a, &end)) {
            while (*p && *p != ',' && *p != ' ' && *p != '\t')
                ++p;
            continue;
        }
        p = end;
        a &= k_ovl_phys;
        if (a == 0 || block_has(a) || s_native_block_n >= k_ovl_block_cap)
            continue;
        s_native_block[s_native_block_n++] = a;
        ++added;
    }
    overlay_loader_set_last_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added,
                                added == 1 ? "y" : "ies", v);
}

}  // namespace

// ---- Validation and the native call -------------------------------------------------------

uint32_t overlay_cand_pagegen(const OverlayCandidate &c)
{
    // Adds up the write counts of the watched pages under the candidate's ranges. The sum serves
    // as a change mark and is compared only for equality. Ranges outside RAM add nothing; the CRC
    // step rejects those.
    uint32_t sum = 0;
    for (int r = 0; r < c.nranges; ++r)
        if (range_ok(c.range_start[r], c.range_len[r]))
            sum += overlay_watch_pagegen_sum(c.range_start[r] & g_psx_ram_mask & k_ovl_phys, c.range_len[r]);
    return sum;
}

uint32_t overlay_cand_live_crc(const OverlayCandidate &c, int *ok)
{
    // Hashes the ranges in manifest order as if they were one block: the running value passes from
    // range to range and is inverted once at the end. A single unusable range makes the whole
    // result invalid, with ok set to 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges; ++r) {
        if (!range_ok(c.range_start[r], c.range_len[r])) {
            *ok = 0;
            return 0;
        }
        crc = crc32_update(crc, g_psx_ram + (c.range_start[r] & g_psx_ram_mask & k_ovl_phys), c.range_len[r]);
    }
    *ok = 1;
    return ~crc;
}

// Decides whether RAM still holds the candidate's code. If val_gen is 7 and the page sum is 7, the
// stored state answers without hashing. If the sum is 9, the bytes are hashed and 9 is stored, so
// a mismatch is hashed once and then refused cheaply until the next write. Callers must sort out
// blacklisted candidates beforehand.
int overlay_cand_validate(int ci, int exact)
{
    OverlayCandidate &c = g_ovl.cand[ci];
    const uint32_t sum = overlay_cand_pagegen(c);
    if (sum == c.val_gen) {
        if (c.state == k_cand_valid) {
            ++s_gen_fastpath;
            return 1;
        }
        return 0;
    }
    int ok = 0;
    const uint32_t live = overlay_cand_live_crc(c, &ok);
    ++s_rehashes;
    s_last_crc = live;
    // Stored on failure as well, which is what makes repeated refusals cheap.
    c.val_gen = sum;
    bool pass = ok && live == c.crc;
    // The CRC covers just the listed ranges; the second test asks whether the delay slots
    // belonging to them are covered too.
    if (pass) {
        const OverlayManRecord rec = cand_record(c);
        pass = ranges_delay_slots_hashed(rec, g_psx_ram, g_psx_ram_size) != 0;
    }
    if (pass) {
        // valid_count moves only on a real change of state, so it stays equal to the number of
        // valid candidates.
        if (c.state == k_cand_stale) {
            c.state = k_cand_valid;
            ++g_ovl.valid_count;
            if (exact)
                ++s_revalidations;
        }
        return 1;
    }
    ++s_rehash_miss;
    if (c.state == k_cand_valid) {
        c.state = k_cand_stale;
        ++s_invalidations;
        if (g_ovl.valid_count)
            --g_ovl.valid_count;
    }
    ++s_stale_blocked;
    return 0;
}

// Calls the native function and restores the state around it. Returns 1 when the code ran and 0
// when it reported a bad entry. Validation is the caller's duty. Native code may come back into
// dispatch, so what is changed here is kept in locals and put back after the call.
int overlay_cand_run(CPUState *cpu, int ci, uint32_t ring_addr)
{
    OverlayCandidate &c = g_ovl.cand[ci];
    ++s_native_calls_total;
    // The record is written before the call with returned at 0, so a function that never comes
    // back can be recognised in the ring dump.
    OverlayNativeRecord &rec = s_nring[s_nring_pos++ % k_ovl_ring_cap];
    rec = {ring_addr, c.crc, uint32_t(s_frame_count), ++s_nring_seq, 0};
    const uint32_t prev_entry = s_inprogress;
    s_inprogress = c.entry;
    if (g_ovl.perf_diag) {
        HotSlot &h = s_native_hot[hash32(c.entry >> 2) & 0xFFu];
        if (h.entry != c.entry) {
            h.entry = c.entry;
            h.count = 0;
        }
        ++h.count;
    }
    // Beyond the stack's capacity the depth still counts, but no index is stored.
    // overlay_loader_active_write_check limits its walk accordingly.
    const int pushed = g_ovl.active_depth < k_ovl_active_cap;
    if (pushed)
        g_ovl.active_stack[g_ovl.active_depth] = ci;
    ++g_ovl.active_depth;
    ++g_ovl.disp_native;
    void (*saved_flush)() = g_overlay_flush_pending_cycles;
    const int saved_phase = g_exec_phase;
    // Cycles pending in the calling library are settled first, because from the next line on its
    // flush function is no longer installed.
    if (saved_flush)
        saved_flush();
    g_overlay_flush_pending_cycles = c.dll < uint32_t(k_ovl_dll_cap) ? g_ovl.dll_flush[c.dll] : nullptr;
    memory_store_plain_sync();  // the quick stores must see the pending flush
    g_exec_phase = 2;
    c.fn(cpu);
    // Settles the cycles of the function just run while its own library's flush is still
    // installed.
    if (g_overlay_flush_pending_cycles)
        g_overlay_flush_pending_cycles();
    g_exec_phase = saved_phase;
    g_overlay_flush_pending_cycles = saved_flush;
    memory_store_plain_sync();
    overlay_post_dispatch_pump(cpu);
    // The depth can be rewritten through overlay_loader_set_native_nesting, so it is tested before
    // it is lowered.
    if (g_ovl.active_depth > 0)
        --g_ovl.active_depth;
    s_inprogress = prev_entry;
    rec.returned = 1;
    // The call did not count as native execution: the dispatch moves from the native to the
    // interpreted counter, and the result 0 sends the address to the interpreter.
    if (g_native_bad_entry) {
        --g_ovl.disp_native;
        ++g_ovl.disp_interp;
        g_native_bad_entry = 0;
        return 0;
    }
    return 1;
}

// ---- Lookups and dispatch -------------------------------------------------------------------

namespace {

// Tells whether a candidate may be entered at an address inside it. Its entry must be its lowest
// range start: with ranges at 0x11000 and 0x13000, an entry of 0x11000 qualifies for 0x11100,
// while an entry of 0x11020 does not.
bool range_qualifies(int ci, uint32_t seg, uint32_t phys)
{
    const OverlayCandidate &c = g_ovl.cand[ci];
    if (c.state == k_cand_blacklisted || c.seg != seg || !in_cand_ranges(c, phys))
        return false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges; ++r)
        if ((c.range_start[r] & k_ovl_phys) < lowest)
            lowest = c.range_start[r] & k_ovl_phys;
    return c.entry == lowest;
}

// Range checks never mark a candidate stale.
bool range_matches(int ci)
{
    // On a mismatch val_gen is left alone too, so a later exact check still sees the change,
    // hashes for itself and records the invalidation. A match is stored and can lift a stale
    // candidate back to valid.
    OverlayCandidate &c = g_ovl.cand[ci];
    const uint32_t sum = overlay_cand_pagegen(c);
    if (sum == c.val_gen)
        return c.state == k_cand_valid;
    int ok = 0;
    const uint32_t live = overlay_cand_live_crc(c, &ok);
    if (!ok || live != c.crc)
        return false;
    const OverlayManRecord rec = cand_record(c);
    if (!ranges_delay_slots_hashed(rec, g_psx_ram, g_psx_ram_size))
        return false;
    c.val_gen = sum;
    if (c.state == k_cand_stale) {
        c.state = k_cand_valid;
        ++g_ovl.valid_count;
    }
    return true;
}

}  // namespace

// Finds a matching candidate whose ranges contain phys, or -1. Among several, the higher tier wins
// and then the higher index: of number 5 in tier 1 and number 3 in tier 2, number 3 is taken.
// Addresses above 0x7FFFFF are refused, which keeps the page number below 2048.
int overlay_find_by_range(uint32_t seg, uint32_t phys)
{
    if (!g_ovl.active || phys > 0x7FFFFFu)
        return -1;
    const uint32_t key = seg | phys;
    RangeCacheSlot &slot = s_range_pc_cache[hash32(key) & 0x3FFFu];
    // A remembered candidate is matched against RAM again before use. A remembered failure is not
    // trusted, because the bytes may have arrived since.
    if (slot.gen == s_range_candidate_generation && slot.key == key && slot.result >= 0) {
        const int ci = slot.result;
        const OverlayCandidate &c = g_ovl.cand[ci];
        if (c.state != k_cand_blacklisted && c.seg == seg && range_matches(ci))
            return ci;
    }
    int best = -1;
    auto take = [&](int ci) {
        if (!range_qualifies(ci, seg, phys) || !range_matches(ci))
            return;
        if (best < 0 || g_ovl.cand[ci].tier > g_ovl.cand[best].tier ||
            (g_ovl.cand[ci].tier == g_ovl.cand[best].tier && ci > best))
            best = ci;
    };
    // The page lists are incomplete after an overflow, so the full table is searched, slowly but
    // with the same selection rule.
    if (s_range_index_overflow) {
        for (int ci = 0; ci < g_ovl.cand_n; ++ci)
            take(ci);
    } else {
        for (int l = s_range_page_head[phys >> 12]; l >= 0; l = s_range_links[l].next)
            take(s_range_links[l].cand);
    }
    slot = {key, s_range_candidate_generation, best};
    return best;
}

namespace {

// Index of the lazy record whose entry equals pc including the segment bits, or -1. The hash chain
// may also hold other addresses, hence the comparison.
int lazy_record_for(uint32_t pc)
{
    for (int li = overlay_lazy_entry_head(pc); li >= 0; li = overlay_lazy_entry(li)->next_hash)
        if (overlay_lazy_entry(li)->rec.entry == pc)
            return li;
    return -1;
}

// Gates for an exact-entry match, already validated. Returns 1 when the code was run, natively or
// by the comparison, and 0 when the interpreter must do it. The order matters: code that touches
// devices is refused before the comparison could run it.
int checks_a(CPUState *cpu, int ci, uint32_t phys)
{
    OverlayCandidate &c = g_ovl.cand[ci];
    if (c.device_touch) {
        ++g_ovl.disp_interp;
        return 0;
    }
    // A candidate selected for comparison runs through the shadow comparison until it has passed
    // 32 times, or without that limit when one address was chosen. During an exception it is
    // interpreted instead.
    if (g_ovl.diff_mode && phys >= 0x10000u && !g_ovl.in_shadow && (g_ovl.diff_addr != 0 || c.diff_passes < 32) &&
        overlay_cand_selected_for_diff(ci)) {
        if (psx_get_in_exception()) {
            ++g_ovl.diffgate_interp;
            ++g_ovl.disp_interp;
            return 0;
        }
        overlay_run_shadow_diff(cpu, ci, c.entry | c.seg);
        return 1;
    }
    if (!g_ovl.native_exec) {
        ++g_ovl.would_run_native;
        ++g_ovl.disp_interp;
        return 0;
    }
    // Counted as would-run as well, so switched-off native code shows up in the statistics.
    if (block_has(c.entry)) {
        ++s_native_block_hits;
        ++g_ovl.would_run_native;
        ++g_ovl.disp_interp;
        return 0;
    }
    return overlay_cand_run(cpu, ci, c.entry);
}

// Gates for an entry in the middle of a candidate. Unlike checks_a, a candidate selected for
// comparison is left to the interpreter here. If the shadow comparison is itself running this
// candidate, the comparison gate, the native switch and the block list are passed over, since the
// comparison has to go on in the same code.
int checks_b(CPUState *cpu, int ci, uint32_t pc, uint32_t phys)
{
    OverlayCandidate &c = g_ovl.cand[ci];
    if (c.device_touch) {
        ++g_ovl.disp_interp;
        return 0;
    }
    if (!(g_ovl.in_shadow && g_ovl.shadow_cand == ci)) {
        if (g_ovl.diff_mode && phys >= 0x10000u && (g_ovl.diff_addr != 0 || c.diff_passes < 32) &&
            overlay_cand_selected_for_diff(ci)) {
            ++g_ovl.diffgate_interp;
            ++g_ovl.disp_interp;
            return 0;
        }
        if (!g_ovl.native_exec) {
            ++g_ovl.would_run_native;
            ++g_ovl.disp_interp;
            return 0;
        }
        // Either the function's entry or the exact address may be blocked.
        if (block_has(c.entry) || block_has(phys)) {
            ++s_native_block_hits;
            ++g_ovl.would_run_native;
            ++g_ovl.disp_interp;
            return 0;
        }
    }
    // The function reads from cpu->pc where to begin, as it is not started at its entry.
    cpu->pc = pc;
    return overlay_cand_run(cpu, ci, pc);
}

// Records the outcome of range lookups at the one probed address. Dispatch passes 0 for nothing
// found, 2 for run natively, 3 for refused because of device access and 4 for another refusal.
// Without a candidate the details of the last one found stay in place.
void probe_note(uint32_t phys, int ci, int outcome)
{
    if (s_probe_addr == 0 || phys != s_probe_addr)
        return;
    ++s_probe_hits;
    s_probe_outcome = outcome;
    if (ci >= 0) {
        s_probe_cand = ci;
        s_probe_entry = g_ovl.cand[ci].entry;
        s_probe_nranges = g_ovl.cand[ci].nranges;
        s_probe_matched = outcome == 1 ? 0 : 1;
    }
}

}  // namespace

// Runs the code at pc natively and returns 1, or returns 0 to leave it to the interpreter. The
// order is: cached miss, exact entry, containing range, then a load from disk. At most one load
// attempt is made per call; after a successful one the lookup starts again.
int overlay_loader_dispatch(CPUState *cpu, uint32_t pc)
{
    if (!g_ovl.active)
        return 0;
    // The top three bits name the MIPS segment: 0x00012340 gives 0, 0x80012340 gives 4 and
    // 0xA0012340 gives 5. Other segments, such as 0xC0000000 with 6, hold no overlay code.
    const uint32_t top = pc >> 29;
    if (top != 0 && top != 4 && top != 5) {
        ++g_ovl.disp_interp;
        return 0;
    }
    const uint32_t phys = pc & k_ovl_phys, seg = pc & 0xE0000000u;
    // Clean RAM between 0x10000 and the region floor still holds the bytes it started with. For it
    // no library is loaded and no miss is cached.
    const bool image = phys >= 0x10000u && phys < g_overlay_region_floor && !dirty_ram_is_dirty(pc);
    MissSlot &miss = s_lazy_miss_cache[(pc >> 2) & 0x3FFFu];
    // All three generations must be unchanged. A write to code or a new library therefore gives
    // the address a fresh lookup.
    if (!image && miss.pc == pc && miss.code_gen == g_dirty_ram_code_gen &&
        miss.watched_gen == s_lazy_watched_code_gen && miss.loader_gen == s_lazy_loader_gen) {
        ++g_ovl.disp_interp;
        return 0;
    }
    // Loading changes the candidate set, so it is held back during a freeze and while netplay
    // replays frames.
    int may_load = !image && !s_load_freeze && !psx_netplay_is_resimulating();
    for (;;) {
        bool any_exact = false;
        for (int ci = idx_find(phys); ci >= 0; ci = g_ovl.cand[ci].next) {
            OverlayCandidate &c = g_ovl.cand[ci];
            if (c.seg != seg || c.state == k_cand_blacklisted)
                continue;
            any_exact = true;
            if (overlay_cand_validate(ci, 1)) {
                const int r = checks_a(cpu, ci, phys);
                // The segment counters cover addresses outside kseg0, that is, code reached
                // through one of the other two views of RAM.
                if (top != 4) {
                    if (r)
                        ++s_segment_native;
                    else
                        ++s_segment_alias_interp;
                }
                return r;
            }
        }
        // Candidates start here, but RAM matches none of them. Another build of the same code may
        // be on disk; failing that, the address goes to the interpreter without a range search.
        if (any_exact) {
            if (may_load && try_load_region(seg, phys)) {
                may_load = 0;
                continue;
            }
            break;
        }
        int found;
        if (image) {
            found = overlay_find_by_range(seg, phys);
        } else {
            const int li = lazy_record_for(pc);
            found = overlay_find_by_range(seg, phys);
            // A device-touching candidate would be refused anyway. If the index knows a function
            // starting exactly at pc, loading that one may give a usable match.
            if (found >= 0 && g_ovl.cand[found].device_touch && li >= 0 && may_load) {
                may_load = 0;
                if (try_load_region(seg, phys))
                    continue;
            }
        }
        if (found >= 0) {
            const int r = checks_b(cpu, found, pc, phys);
            probe_note(phys, found, r ? 2 : (g_ovl.cand[found].device_touch ? 3 : 4));
            if (top != 4) {
                if (r)
                    ++s_segment_native;
                else
                    ++s_segment_alias_interp;
            }
            return r;
        }
        if (may_load) {
            may_load = 0;
            if (try_load_region(seg, phys))
                continue;
        }
        break;
    }
    probe_note(phys, -1, 0);
    // The generations are read after the load attempt, which may have advanced them; older values
    // would make this slot useless at once.
    if (!image)
        miss = {pc, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
    ++g_ovl.disp_interp;
    if (top != 4)
        ++s_segment_alias_interp;
    return 0;
}

// Entry for calls made by native code. It asks first whether the address is known, as a registered
// candidate or a lazy record, and returns 0 without counting a dispatch if not. It returns 1 when
// the callee was run.
int overlay_loader_call_native(CPUState *cpu, uint32_t pc)
{
    if (!g_ovl.active || !g_ovl.native_exec)
        return 0;
    const uint32_t top = pc >> 29;
    if (top != 0 && top != 4 && top != 5)
        return 0;
    const uint32_t phys = pc & k_ovl_phys, seg = pc & 0xE0000000u;
    bool known = false;
    for (int ci = idx_find(phys); ci >= 0 && !known; ci = g_ovl.cand[ci].next)
        known = g_ovl.cand[ci].seg == seg;
    if (!known)
        known = lazy_record_for(pc) >= 0;
    if (!known)
        return 0;
    uint32_t regs[34];
    const int fp = overlay_fp_enabled();
    if (fp)
        overlay_regs_snap(regs, cpu);
    // The depth is restored from the saved value rather than decremented, so it is right again
    // whatever happened during the call.
    const int depth = g_call_unit_depth;
    if (overlay_unit_defer_enabled())
        ++g_call_unit_depth;
    const int r = overlay_loader_dispatch(cpu, pc);
    g_call_unit_depth = depth;
    if (r && fp)
        overlay_fp_log(pc, regs, cpu, 1);
    return r;
}

int overlay_loader_is_active() { return g_ovl.active ? 1 : 0; }

// Tells whether a function is registered at this address. The bit is set regardless of state, so a
// stale or blacklisted candidate answers yes too; only dispatch decides whether it can run.
int overlay_loader_is_candidate(uint32_t addr)
{
    if (!g_ovl.active || (addr & 3) || (addr & k_ovl_phys) >= k_overlay_ram_span)
        return 0;
    return overlay_exact_entry_bit(addr & k_ovl_phys);
}

// To be called when watched code is written. It outdates the cached misses, because the new bytes
// may match a library that was passed over before.
void overlay_loader_note_code_write()
{
    if (++s_lazy_watched_code_gen == 0) {
        if (s_lazy_miss_cache)
            clear_miss_cache();
        s_lazy_watched_code_gen = 1;
    }
}

// Blacklists native functions that are still running when their own code is written. For a range
// at 0x11000 of 0x100 bytes, a 4-byte write at 0x110FC hits, one at 0x11100 does not. The
// validation paths lift only stale candidates, so a blacklisted one stays out. The running call
// itself is not interrupted.
void overlay_loader_active_write_check(uint32_t addr, uint32_t size)
{
    if (g_ovl.active_depth == 0)
        return;
    const uint32_t a = addr & k_ovl_phys;
    const int depth = g_ovl.active_depth < k_ovl_active_cap ? g_ovl.active_depth : k_ovl_active_cap;
    for (int i = 0; i < depth; ++i) {
        OverlayCandidate &c = g_ovl.cand[g_ovl.active_stack[i]];
        if (c.state == k_cand_blacklisted)
            continue;
        for (int r = 0; r < c.nranges; ++r) {
            const uint32_t rs = c.range_start[r] & k_ovl_phys;
            if (a < rs + c.range_len[r] && rs < a + size) {
                // Only a valid candidate is in valid_count; taking off a stale one would make the
                // count wrong.
                if (c.state == k_cand_valid && g_ovl.valid_count)
                    --g_ovl.valid_count;
                c.state = k_cand_blacklisted;
                ++s_selfmod;
                s_selfmod_addr = addr;
                s_selfmod_size = size;
                s_selfmod_pc = g_debug_last_store_pc;
                overlay_loader_set_last_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, addr);
                break;
            }
        }
    }
}

// A restore can replace RAM without the write counts showing it. Flipping the top bit makes
// val_gen differ from an unchanged page sum, so the next check of each candidate hashes its bytes.
void overlay_loader_resync_validation_after_restore()
{
    for (int i = 0; i < g_ovl.cand_n; ++i)
        g_ovl.cand[i].val_gen ^= 0x80000000u;
}

uint32_t overlay_loader_native_inprogress() { return s_inprogress; }
uint32_t overlay_loader_get_inprogress() { return s_inprogress; }

void overlay_loader_native_nesting(int *depth, uint32_t *entry)
{
    if (depth)
        *depth = g_ovl.active_depth;
    if (entry)
        *entry = s_inprogress;
}

// Puts back values from overlay_loader_native_nesting. An impossible depth is ignored together
// with its entry, so the two stay consistent. The stack of candidate indexes is not touched.
void overlay_loader_set_native_nesting(int depth, uint32_t entry)
{
    if (depth < 0 || depth > k_ovl_active_cap)
        return;
    g_ovl.active_depth = depth;
    s_inprogress = entry;
}

int overlay_loader_set_native_exec(int on)
{
    g_ovl.native_exec = on != 0;
    return g_ovl.native_exec;
}
int overlay_loader_get_native_exec() { return g_ovl.native_exec; }

// Returns the number of blocked addresses, or -1 when the list is full. Adding an address twice
// changes nothing. The segment bits are dropped, so one entry covers all views of the address.
int overlay_loader_native_block_add(uint32_t addr)
{
    addr &= k_ovl_phys;
    if (block_has(addr))
        return s_native_block_n;
    if (s_native_block_n >= k_ovl_block_cap)
        return -1;
    s_native_block[s_native_block_n++] = addr;
    return s_native_block_n;
}
void overlay_loader_native_block_clear()
{
    s_native_block_n = 0;
    s_native_block_hits = 0;
}
// Returns the full count even if out is null or smaller, so a caller can size its buffer with a
// first call.
int overlay_loader_native_block_list(uint32_t *out, int n)
{
    for (int i = 0; out && i < n && i < s_native_block_n; ++i)
        out[i] = s_native_block[i];
    return s_native_block_n;
}
uint64_t overlay_loader_native_block_hits() { return s_native_block_hits; }

// Choosing an address also clears the results of the previous one; address 0 turns the probe off.
void overlay_loader_cps_probe_set(uint32_t addr)
{
    s_probe_addr = addr & k_ovl_phys;
    s_probe_hits = 0;
    s_probe_entry = 0;
    s_probe_cand = -2;
    s_probe_nranges = 0;
    s_probe_matched = -1;
    s_probe_outcome = -1;
}

void overlay_loader_cps_probe_get(uint32_t *addr, uint64_t *hits, uint32_t *entry, int *cand, int *nranges,
                                  int *matched, int *outcome, int *live_containing)
{
    if (addr)
        *addr = s_probe_addr;
    if (hits)
        *hits = s_probe_hits;
    if (entry)
        *entry = s_probe_entry;
    if (cand)
        *cand = s_probe_cand;
    if (nranges)
        *nranges = s_probe_nranges;
    if (matched)
        *matched = s_probe_matched;
    if (outcome)
        *outcome = s_probe_outcome;
    // Counted afresh at each call from the candidates that contain the address, in any segment and
    // stale ones included, so it can differ from what the last lookup found.
    if (live_containing) {
        int n = 0;
        for (int i = 0; i < g_ovl.cand_n; ++i)
            if (g_ovl.cand[i].state != k_cand_blacklisted && in_cand_ranges(g_ovl.cand[i], s_probe_addr))
                ++n;
        *live_containing = n;
    }
}

// Reports the most called entry since the previous call and clears the counts. The table is filled
// only with PSX_RUNTIME_PERF_DIAG on; otherwise both results are 0.
void overlay_loader_take_hot_native(uint32_t *entry, uint64_t *count)
{
    uint32_t best_e = 0;
    uint64_t best_n = 0;
    if (s_native_hot)
        for (int i = 0; i < k_ovl_hot_cap; ++i) {
            if (s_native_hot[i].count > best_n) {
                best_n = s_native_hot[i].count;
                best_e = s_native_hot[i].entry;
            }
            s_native_hot[i].count = 0;
        }
    if (entry)
        *entry = best_e;
    if (count)
        *count = best_n;
}

int overlay_loader_call_unit_depth() { return g_call_unit_depth; }

// Reads the variable on first use and remembers the answer. The feature is on by default; a value
// beginning with 0, n or N turns it off.
int overlay_unit_defer_enabled()
{
    if (s_unit_defer < 0) {
        const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_unit_defer = !(v && (*v == '0' || *v == 'n' || *v == 'N'));
    }
    return s_unit_defer;
}

// ---- Initialisation, rescans and publication ------------------------------------------------

void overlay_loader_set_build_id(uint32_t build_id) { s_build_id = build_id; }

// The order matters: tables before the scan, the scan before the resident shards, and those before
// the warm-up, which skips its work when they have filled the candidate table. g_ovl.active is set
// last, so dispatch returns 0 until everything is in place.
void overlay_loader_init(const char *cache_root, const char *game_id, uint32_t config_hash)
{
    g_ovl.perf_diag = env_on("PSX_RUNTIME_PERF_DIAG");
    alloc_tables();
    overlay_cache_index_alloc();
    reset_range_index();
    std::snprintf(s_cache_root, sizeof s_cache_root, "%s", cache_root ? cache_root : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    s_canon_root_done.store(0);
    g_ovl.native_exec = 1;
    ds_init(s_cache_root, s_game_id);
    overlay_callbacks_fill();
    overlay_cache_scan(s_cache_root, s_game_id, s_build_id, s_config_hash);
    load_bios_resident_shards();
    const char *warm = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    s_image_warm_enabled = !(warm && (*warm == '0' || *warm == 'N' || *warm == 'n'));
    // The warm-up waits five seconds after this point.
    s_image_warm_not_before_ms = int64_t(uptime_ms()) + 5000;
    overlay_image_warm_seed_boot_text();
    read_native_block_env();
    // This turns off execution but not loading, so candidates are still registered and matching
    // calls are counted as would-run.
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        g_ovl.native_exec = 0;
        overlay_loader_set_last_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    overlay_ci_read_env();
    overlay_shadow_read_env();
    g_ovl.active = 1;
}

// Waits for the warm-up to end, including its initial delay if that is still running. A second
// call returns at once.
void overlay_loader_join_warm()
{
    if (s_warm_thread) {
        platform_thread_join(s_warm_thread);
        s_warm_thread = nullptr;
    }
}

// Reads the cache directory again and makes new files available. It does nothing during a freeze
// or a netplay replay, because it would change which code runs natively.
void overlay_loader_rescan()
{
    if (!g_ovl.active || s_load_freeze || psx_netplay_is_resimulating())
        return;
    overlay_cache_scan(s_cache_root, s_game_id, s_build_id, s_config_hash);
    // The lazy rebuild cleared the entry bitmap; registered entries keep theirs.
    for (int i = 0; i < g_ovl.cand_n; ++i)
        overlay_exact_entry_set(g_ovl.cand[i].entry);
    for (int i = 0; i < overlay_cache_count(); ++i) {
        OverlayCacheEntry *e = overlay_cache_entry(i);
        // The list of loaded paths tells which index entries are in use already.
        if (path_loaded(e->path))
            e->loaded = 1;
    }
    load_bios_resident_shards();
    s_nchecked = 0;
    // Addresses that missed before get another lookup, since the scan may have found a file for
    // them.
    advance_loader_gen();
}

// The result is that of load_one_dll, including -1 for a duplicate.
int overlay_loader_load_one(const char *path) { return g_ovl.active ? load_one_dll(path, nullptr) : 0; }

// A mapped library on its way from the prepare step to the commit, with the resolved path of the
// file that was mapped. It must end in exactly one of commit or discard, which free it.
struct OverlayPrepared {
    PlatformLibrary *handle;
    char path[768];
};

// Opens a freshly published library so that the main thread does not wait for the disk. It
// registers nothing and calls no export. The result is null when the path lies outside the cache
// root, the name does not fit or the file cannot be opened.
OverlayPrepared *overlay_loader_prepare_published(const char *path)
{
    if (!g_ovl.active || !path || !*path)
        return nullptr;
    if (!ensure_canon_root())
        return nullptr;
    char canon[768];
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !overlay_path_under_root(canon, s_canon_root) ||
        !shard_name_ok(canon))
        return nullptr;
    // A library is a regular file: anything else at the name is not
    // waited on (a FIFO would block the open).
    const int fd = ::open(canon, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat fd_st;
    if (::fstat(fd, &fd_st) != 0 || !S_ISREG(fd_st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    char held[768];
    PlatformLibrary *h = nullptr;
    // The path is derived again from the open descriptor and checked like the first, so the result
    // holds for the file that was really opened even if the name was changed in between. The
    // library is then mapped from this same descriptor.
    if (overlay_path_canonicalize_handle(fd, held, sizeof held) && overlay_path_under_root(held, s_canon_root) &&
        shard_name_ok(held))
        h = platform_library_open_fd(fd);
    ::close(fd);
    if (!h)
        return nullptr;
    auto *rec = static_cast<OverlayPrepared *>(std::calloc(1, sizeof(OverlayPrepared)));
    if (!rec) {
        platform_library_close(h);
        return nullptr;
    }
    rec->handle = h;
    // The descriptor's path is kept, not the one the caller gave, as it belongs to the mapping.
    std::memcpy(rec->path, held, sizeof held);
    return rec;
}

void overlay_loader_discard_prepared(OverlayPrepared *rec)
{
    if (!rec)
        return;
    platform_library_close(rec->handle);
    std::free(rec);
}

// Registers a prepared library on the main thread and consumes rec on all paths. Returns what
// load_one_dll returns, or 0 when loading is frozen, netplay is replaying, the path no longer
// qualifies or the file is loaded already.
int overlay_loader_commit_published(OverlayPrepared *rec)
{
    if (!rec)
        return 0;
    if (s_load_freeze || psx_netplay_is_resimulating() || !g_ovl.active || !rec->path[0]) {
        overlay_loader_discard_prepared(rec);
        return 0;
    }
    // The handle is taken out of the record: from here on it is closed or passed on separately.
    PlatformLibrary *h = rec->handle;
    rec->handle = nullptr;
    char canon[768];
    // Time has passed since the prepare step, so the path is resolved and checked once more.
    // path_loaded catches a file that a dispatch loaded in the meantime.
    if (!ensure_canon_root() || !overlay_path_canonicalize(rec->path, canon, sizeof canon) ||
        !overlay_path_under_root(canon, s_canon_root) || !shard_name_ok(canon) || path_loaded(canon)) {
        platform_library_close(h);
        std::free(rec);
        return 0;
    }
    if (s_nloaded_paths >= k_ovl_paths_cap) {
        full_paths_msg(canon);
        platform_library_close(h);
        std::free(rec);
        return 0;
    }
    std::free(rec);
    return load_one_dll(canon, h);
}

void overlay_loader_set_load_freeze(int on) { s_load_freeze = on != 0; }
int overlay_loader_load_frozen() { return s_load_freeze; }

// The misses are not wiped; moving the loader generation is enough to outdate them.
void overlay_loader_clear_lazy_miss()
{
    advance_loader_gen();
    s_nchecked = 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t, const void *) {}

// Counts the candidates that were valid at their last check, not all registered ones; for those
// see overlay_loader_candidate_count.
int overlay_loader_registered_count() { return int(g_ovl.valid_count); }
int overlay_loader_candidate_count() { return g_ovl.cand_n; }

// ---- Counters -------------------------------------------------------------------------------

void overlay_loader_get_counters(uint32_t *ndlls, uint32_t *invalidations, uint32_t *no_manifest,
                                 uint64_t *disp_native, uint64_t *disp_interp, uint64_t *stale_blocked,
                                 uint32_t *write_pc, uint32_t *write_addr, uint32_t *write_size, uint32_t *ndlls_again,
                                 uint32_t *revalidations)
{
    // Null pointers are skipped throughout, so a caller can ask for single values. The library
    // count is delivered in two places of the argument list.
    if (ndlls)
        *ndlls = uint32_t(s_ndlls);
    if (invalidations)
        *invalidations = s_invalidations;
    if (no_manifest)
        *no_manifest = s_no_manifest;
    if (disp_native)
        *disp_native = g_ovl.disp_native;
    if (disp_interp)
        *disp_interp = g_ovl.disp_interp;
    if (stale_blocked)
        *stale_blocked = s_stale_blocked;
    // These three describe the write that blacklisted a candidate most recently and are 0 while
    // there was none.
    if (write_pc)
        *write_pc = s_selfmod_pc;
    if (write_addr)
        *write_addr = s_selfmod_addr;
    if (write_size)
        *write_size = s_selfmod_size;
    if (ndlls_again)
        *ndlls_again = uint32_t(s_ndlls);
    if (revalidations)
        *revalidations = s_revalidations;
}

void overlay_loader_get_reload_debug(uint32_t *valid, uint32_t *selfmod, int *candidates, int *ndlls,
                                     uint32_t *last_crc, uint32_t *rehashes, uint32_t *rehash_miss,
                                     uint32_t *last_crc_again)
{
    // A snapshot of the validation counters. Comparing rehashes with rehash_miss shows how often
    // written pages still held the expected code.
    if (valid)
        *valid = g_ovl.valid_count;
    if (selfmod)
        *selfmod = s_selfmod;
    if (candidates)
        *candidates = g_ovl.cand_n;
    if (ndlls)
        *ndlls = s_ndlls;
    if (last_crc)
        *last_crc = s_last_crc;
    if (rehashes)
        *rehashes = s_rehashes;
    if (rehash_miss)
        *rehash_miss = s_rehash_miss;
    if (last_crc_again)
        *last_crc_again = s_last_crc;
}

void overlay_loader_get_load_timing(uint64_t *total_us, uint64_t *max_us, uint64_t *last_us)
{
    // Times cover completed load attempts in microseconds. Files refused by a check or recognised
    // as duplicates are not included.
    if (total_us)
        *total_us = s_load_total_us;
    if (max_us)
        *max_us = s_load_max_us;
    if (last_us)
        *last_us = s_load_last_us;
}

void overlay_loader_get_status(int *active, uint32_t *valid, int *nchecked, char *root, size_t root_size, char *game,
                               size_t game_size, uint32_t *regions, int regions_max, int *regions_n,
                               uint32_t *last_crc, int *lazy_tried)
{
    if (active)
        *active = g_ovl.active;
    if (valid)
        *valid = g_ovl.valid_count;
    if (nchecked)
        *nchecked = s_nchecked;
    if (root && root_size)
        std::snprintf(root, root_size, "%s", s_cache_root);
    if (game && game_size)
        std::snprintf(game, game_size, "%s", s_game_id);
    // Copies up to regions_max bases, and only if both the array and the counter are given;
    // regions_n then tells how many were written, while nchecked gives the full number.
    if (regions && regions_n) {
        int n = 0;
        for (; n < s_nchecked && n < regions_max; ++n)
            regions[n] = s_checked[n];
        *regions_n = n;
    }
    if (last_crc)
        *last_crc = s_last_crc;
    if (lazy_tried)
        *lazy_tried = s_lazy_tried;
}

uint64_t overlay_loader_gen_fastpath() { return s_gen_fastpath; }
int overlay_loader_range_link_count() { return s_range_link_n; }
int overlay_loader_range_index_overflow() { return s_range_index_overflow; }
int overlay_loader_lazy_manifest_count() { return overlay_lazy_count(); }
int overlay_loader_lazy_manifest_overflow() { return overlay_lazy_overflow(); }
uint64_t overlay_loader_candidate_overflow() { return s_cand_overflow; }
uint64_t overlay_loader_pair_aliases() { return s_pair_aliases; }
uint64_t overlay_loader_segment_alias_interp() { return s_segment_alias_interp; }
uint64_t overlay_loader_segment_native() { return s_segment_native; }
uint64_t overlay_loader_native_calls_total() { return s_native_calls_total; }

// Ignores the address and reports it as unknown. The returned value is merely the CRC of the last
// rehash and must not be taken for the CRC at that address.
uint32_t psx_overlay_resident_crc_at(uint32_t, int *known)
{
    if (known)
        *known = 0;
    return s_last_crc;
}

// Test seams: the warm-up thread's start failing, and the warm-up slots.
void overlay_loader_warm_fail_start_for_test(int on) { s_warm_start_fail_for_test = on; }
// Gives 0, the idle state, also for an index out of range or before the tables exist.
int overlay_loader_warm_state_for_test(int cache_index)
{
    return s_image_warm && cache_index >= 0 && cache_index < k_overlay_cache_idx_cap
               ? s_image_warm[cache_index].state.load()
               : 0;
}

// Test seam: the loader back to its state before overlay_loader_init. The
// libraries stay mapped (their handles are not kept); the tables, the
// registered candidates, the loaded paths and pairs, the switches and the
// counters are forgotten, so that the next init starts from nothing.
void overlay_loader_reset_for_test()
{
    // The warm-up thread uses the slots freed below, so it must have ended first.
    overlay_loader_join_warm();
    overlay_cache_index_clear();
    if (g_ovl.cand) {
        std::free(g_ovl.cand);
        std::free(s_idx);
        std::free(s_range_page_head);
        std::free(s_range_page_tail);
        std::free(s_range_links);
        std::free(s_range_pc_cache);
        std::free(s_lazy_miss_cache);
        std::free(s_nring);
        std::free(s_native_hot);
        std::free(g_ovl.dll_flush);
        std::free(s_loaded_paths);
        // The record copies belong to the pairs and have to go before the table that points to
        // them.
        for (int i = 0; i < s_npairs; ++i)
            std::free(s_loaded_pairs[i].recs);
        std::free(s_loaded_pairs);
        delete[] s_image_warm;
    }
    // Clears the candidate pointer among the rest, which makes the next alloc_tables allocate
    // again.
    g_ovl = OverlayLoaderShared{};
    g_native_bad_entry = 0;
    overlay_shadow_reset();
    overlay_callbacks_reset();
    g_overlay_image_warm_pending.store(0);
    g_overlay_image_warm_loaded.store(0);
    s_cache_root[0] = '\0';
    s_game_id[0] = '\0';
    s_config_hash = 0;
    s_canon_root[0] = '\0';
    s_canon_root_done.store(0);
    s_load_freeze = 0;
    s_idx = nullptr;
    s_range_page_head = s_range_page_tail = nullptr;
    s_range_links = nullptr;
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    s_range_pc_cache = nullptr;
    s_lazy_miss_cache = nullptr;
    // Back to 1, not 0, so that zero-filled miss slots stay without a match.
    s_range_candidate_generation = s_lazy_watched_code_gen = s_lazy_loader_gen = 1;
    s_nring = nullptr;
    s_nring_pos = s_nring_seq = 0;
    s_native_hot = nullptr;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    s_inprogress = 0;
    s_unit_defer = -1;
    s_loaded_paths = nullptr;
    s_nloaded_paths = 0;
    s_ndlls = 0;
    s_load_total_us = s_load_max_us = s_load_last_us = 0;
    s_loaded_pairs = nullptr;
    s_npairs = 0;
    s_nchecked = 0;
    s_lazy_tried = 0;
    s_image_warm = nullptr;
    s_image_warm_not_before_ms = 0;
    s_image_warm_enabled = 1;
    s_capacity_warm_dropped = 0;
    s_segment_native = s_segment_alias_interp = 0;
    s_gen_fastpath = s_stale_blocked = s_native_calls_total = 0;
    s_rehashes = s_rehash_miss = s_revalidations = s_invalidations = 0;
    s_last_crc = 0;
    s_selfmod = s_selfmod_addr = s_selfmod_size = s_selfmod_pc = 0;
    s_no_manifest = 0;
    s_cand_overflow = 0;
    s_pair_aliases = 0;
    s_probe_addr = 0;
    s_probe_hits = 0;
    s_probe_entry = 0;
    s_probe_cand = -2;
    s_probe_nranges = 0;
    s_probe_matched = -1;
    s_probe_outcome = -1;
    s_warm_start_fail_for_test = 0;
}

// ---- Dumps of the loader's own tables -------------------------------------------------------

int overlay_loader_dump_native_ring(char *buf, size_t size)
{
    // Writes the newest calls first. With three calls recorded, slots 2, 1 and 0 are written and
    // the loop stops at the fourth step.
    OvlJsonOut o{buf, size, 0};
    if (buf && size)
        buf[0] = 0;
    o.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          g_ovl.native_exec, static_cast<unsigned long long>(s_native_calls_total),
          static_cast<unsigned long long>(g_ovl.would_run_native), s_inprogress);
    // A record is started only while at least 140 bytes are free, so that the list can end between
    // records and the closing brackets still follow.
    for (int k = 0; s_nring && k < k_ovl_ring_cap && size - o.len >= 140; ++k) {
        if (s_nring_pos < uint64_t(k) + 1)
            break;
        const OverlayNativeRecord &r = s_nring[(s_nring_pos - 1 - uint64_t(k)) % k_ovl_ring_cap];
        if (r.seq == 0)
            break;
        o.add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", k ? "," : "",
              r.addr, r.crc, r.frame, static_cast<unsigned long long>(r.seq), r.returned);
    }
    o.add("]}");
    return int(o.len);
}

// Lists the lazy records that start at an address and compares their CRC with live RAM, to show
// why a file was or was not chosen. Nothing is loaded and no state changes. The loop ends early
// when fewer than about 320 bytes remain.
int overlay_loader_dump_lazy_at(uint32_t addr, char *buf, size_t size)
{
    OvlJsonOut o{buf, size, 0};
    if (buf && size)
        buf[0] = 0;
    const uint32_t phys = addr & k_ovl_phys;
    // The region base is worked out from the present dirty pages, as try_load_region does; a file
    // whose region differs from it is not considered there.
    o.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_base_of(phys));
    bool first = true;
    for (int li = overlay_lazy_entry_head(phys); li >= 0 && o.len + 320 < size; li = overlay_lazy_entry(li)->next_hash) {
        const OverlayLazyEntry *le = overlay_lazy_entry(li);
        if ((le->rec.entry & k_ovl_phys) != phys)
            continue;
        const OverlayCacheEntry *e = overlay_cache_entry(le->cache);
        const char *slash = std::strrchr(e->path, '/');
        int ok = 0;
        // If a range cannot be read, live is printed as 0 and match as 0, even if the stored CRC
        // happens to be 0.
        const uint32_t live = overlay_manifest_crc(le->rec, g_psx_ram, g_psx_ram_size, &ok);
        o.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
              "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
              first ? "" : ",", li, le->cache, e->region, le->rec.entry, slash ? slash + 1 : e->path, e->funcs,
              e->indexed, path_loaded(e->path) ? 1 : 0, le->rec.crc, ok ? live : 0u, ok && live == le->rec.crc, 1);
        first = false;
    }
    o.add("]}");
    return int(o.len);
}
