// The shard cache index: one entry per shard library found in the cache
// tree, and the lazy manifest index that finds, for a guest address, the
// manifest records of shards not loaded yet (by exact entry, by file and by
// 4 KiB page of guest RAM). Fixed tables, allocated once by
// overlay_cache_index_alloc; used on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "overlay/overlay_cache.h"

constexpr int k_overlay_cache_idx_cap = 4096;
constexpr int k_overlay_lazy_cap = 65536;
constexpr int k_overlay_lazy_link_cap = 524288;
constexpr int k_overlay_ram_pages = 2048;
constexpr size_t k_overlay_path_cap = 768;  // 767 characters and the terminator

struct OverlayCacheEntry {
    uint32_t region;
    uint32_t checksum;
    uint32_t segment;
    uint64_t mtime;  // last write, 100-ns units
    int32_t funcs;
    int32_t indexed;
    uint8_t tier;
    uint8_t manifest_ok;
    uint8_t load_failed;
    int32_t bios_resident;
    int32_t suppressed;
    int32_t loaded_stamp;
    int32_t loaded;
    char path[k_overlay_path_cap];
};

// Verdicts of a lazy entry against live RAM.
constexpr uint8_t k_overlay_verdict_unknown = 255;
constexpr uint8_t k_overlay_verdict_match = 0;
constexpr uint8_t k_overlay_verdict_differs = 1;

struct OverlayLazyEntry {
    int32_t cache;
    OverlayManRecord rec;
    uint32_t gen_sum;
    uint8_t verdict;
    int32_t next_hash;    // next entry in the same exact-entry slot, -1 ends
    int32_t next_bundle;  // next entry of the same shard file, -1 ends
};

struct OverlayLazyLink {
    int32_t entry;
    int32_t next;
};

// Allocates the tables (once; later calls do nothing).
void overlay_cache_index_alloc();

// Indexes the cache tree of ROOT/GAME for this build (build identifier
// and code-generation configuration hash): both tiers, each base directory
// and its seg-kuseg and seg-kseg1 folders, the ABI sweep, BIOS-resident
// markers and the lazy index. Returns the number of indexed libraries.
int overlay_cache_scan(const char *root, const char *game, uint32_t build_id, uint32_t config_hash);
// Forgets every indexed library and the lazy index (another cache root).
void overlay_cache_index_clear();
// Rebuilds the lazy index from the indexed libraries' manifests.
void overlay_cache_lazy_rebuild();

int overlay_cache_count();
OverlayCacheEntry *overlay_cache_entry(int index);
int overlay_lazy_count();
OverlayLazyEntry *overlay_lazy_entry(int index);
int overlay_lazy_link_count();
int overlay_lazy_overflow();
// Head of the exact-entry chain whose slot `entry` hashes to (-1: none);
// the chain may hold other entries of the same slot.
int overlay_lazy_entry_head(uint32_t entry);
// Head of a shard file's bundle list (-1: none).
int overlay_lazy_bundle_head(int cache);
// Head of a 4 KiB RAM page's link list (index into the links, -1: none).
int overlay_lazy_page_head(uint32_t page);
const OverlayLazyLink *overlay_lazy_link(int index);

// The exact-entry bitmap: one bit per word of the 8 MiB physical space.
int overlay_exact_entry_bit(uint32_t phys);
void overlay_exact_entry_set(uint32_t phys);

// 1 when lazy entry `index` matches live RAM (cached by the watched pages'
// generation sum). `crc` gets the last computed CRC when given.
int lazy_man_matches(int index, uint32_t *crc = nullptr);
// 1 when every record of shard file `cache` matches live RAM and all of
// them are in the lazy index.
int lazy_bundle_matches(int cache);
// 1 when the index holds a shard with this region base and checksum whose
// manifest is valid, that never failed a lazy load, and whose records all
// match live RAM.
int overlay_loader_has_cached_crc(uint32_t region, uint32_t checksum);

// The delay-slot check: every branch and jump of the ranges has its delay
// slot inside them, no range holds an instruction the check refuses, and
// the ranges are word-aligned pieces of guest RAM.
int ranges_delay_slots_hashed(const OverlayManRecord &rec, const uint8_t *ram, size_t ram_size);

// The loader's last message (256 characters, cut to fit).
const char *overlay_loader_last_msg();
void overlay_loader_set_last_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
