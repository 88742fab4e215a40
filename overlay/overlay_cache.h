// The shard cache on disk: shard file names, the provenance manifest beside
// each library (".ranges"), the checks a function record must pass before
// it may run, and the names of the cache directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Code-generator version and shard flavour in a cache directory name.
constexpr int k_overlay_codegen_version = 18;
constexpr unsigned k_overlay_shard_flavor = 0;
// Tier values: the compiler that built a shard.
constexpr int k_overlay_tier_gcc = 2;
constexpr int k_overlay_tier_tcc = 1;
// Guest segment bases a manifest may name.
constexpr uint32_t k_overlay_seg_kuseg = 0x00000000u;
constexpr uint32_t k_overlay_seg_kseg0 = 0x80000000u;
constexpr uint32_t k_overlay_seg_kseg1 = 0xA0000000u;
// Physical RAM span a manifest range may cover.
constexpr uint32_t k_overlay_ram_span = 0x800000u;
constexpr int k_overlay_max_ranges = 16;

// Provenance kinds of a manifest's header line.
constexpr int k_overlay_prov_none = 0;
constexpr int k_overlay_prov_hosted = 1;
constexpr int k_overlay_prov_orphan = 2;
constexpr int k_overlay_prov_unknown = -1;

struct OverlayManRange {
    uint32_t start;
    uint32_t len;
};

// One F record with its R ranges.
struct OverlayManRecord {
    uint32_t entry = 0;
    uint32_t crc = 0;
    int nranges = 0;
    OverlayManRange ranges[k_overlay_max_ranges] = {};
};

struct OverlayManifest {
    int provenance = k_overlay_prov_none;
    uint32_t segment = k_overlay_seg_kseg0;
    bool has_pair = false;
    uint64_t pair_id = 0;
    std::vector<OverlayManRecord> funcs;
};

// 1 when `name` (a file name, no folder) is a shard library name: eight hex
// digits (region base), "_", eight hex digits (region checksum), optionally
// "_" and eight more hex digits, then the host's library suffix exactly.
// The out-pointers may be null.
int psx_overlay_cache_name_parse(const char *name, uint32_t *region, uint32_t *checksum);

// Reads manifest text. Returns 1 when the manifest is valid; `out` then
// holds its records. On 0 `out` is unspecified.
int overlay_manifest_parse(const char *text, size_t len, OverlayManifest *out);
// Reads and parses the manifest file at `path` (at most 16 MiB). 0 when it
// cannot be read or is invalid.
int overlay_manifest_read(const char *path, OverlayManifest *out);

// 1 when a function record may be registered: 1 to 16 word-aligned,
// non-overlapping kseg0 ranges inside 8 MiB, an aligned entry in kuseg,
// kseg0 or kseg1 that lies on a word of one of them.
int man_structurally_valid(const OverlayManRecord &rec);

// CRC-32 of a record's code: the RAM bytes of its ranges in manifest order
// (physical addresses into `ram`, `ram_size` bytes). A range outside `ram`
// gives ~0 and `*ok` = 0 when ok is given.
uint32_t overlay_manifest_crc(const OverlayManRecord &rec, const uint8_t *ram, size_t ram_size, int *ok = nullptr);

// Segment base a cache directory serves, from its last path component
// ("seg-kuseg", "seg-kseg1" in any case; anything else kseg0).
uint32_t overlay_cache_dir_segment(const char *dir);
// Tier of a path from its components: "gcc" 2, "tcc" 1, neither 0 (any case).
int overlay_cache_tier_of_path(const char *path);
// Name of a tier ("gcc", "tcc"), or "" for another value.
const char *overlay_cache_tier_name(int tier);

// The base directory of one tier:
// ROOT/GAME/TIER/ARCH/cg18_<build>_gc<config>_f0.
std::string overlay_cache_base_dir(const std::string &root, const std::string &game, int tier, uint32_t build_id,
                                   uint32_t config_hash);
// The last component of a base directory (cg18_<build>_gc<config>_f0).
std::string overlay_cache_tag(uint32_t build_id, uint32_t config_hash);
// Path of the file beside a library with `ext` (".ranges", ".resident")
// in place of the library suffix.
std::string overlay_cache_sibling(const std::string &library_path, const char *ext);
// 1 when the ".resident" marker beside the library holds the marker text in
// its first 255 bytes.
int overlay_cache_bios_resident(const std::string &library_path);
// Name of the ABI marker file of a swept directory (".abi_0000001e.ok").
std::string overlay_cache_abi_marker_name();
