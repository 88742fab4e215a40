// The shard cache index and the lazy manifest index.
#include "overlay/overlay_cache_index.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "machine/crc32.h"
#include "machine/memory.h"
#include "overlay/overlay_path_canon.h"
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "runtime/dirty_ram.h"

namespace {

// Clearing the top three bits turns a kuseg, kseg0 or kseg1 address into its physical one:
// 0x80012344 and 0xA0012344 both become 0x00012344.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
// The value a library's overlay_abi() must return to survive abi_sweep. 30 is 0x1e, the number in
// the sweep marker's file name, so the two have to change together.
constexpr int kShardAbiTag = 30;
// One bit per guest word: 0x800000 / 4 / 32 gives 65536 array words.
constexpr int kBitmapWords = int(k_overlay_ram_span / 4 / 32);

// All tables are null until overlay_cache_index_alloc runs, then stay allocated at fixed size.
// They refer to each other by array index with -1 as the end, so moving an entry of s_cache_idx
// makes the lazy tables stale until overlay_cache_lazy_rebuild runs.
OverlayCacheEntry *s_cache_idx = nullptr;
int s_cache_idx_count = 0;
OverlayLazyEntry *s_lazy_man = nullptr;
int s_lazy_man_count = 0;
int32_t *s_lazy_entry_head = nullptr;   // k_overlay_lazy_cap slots
int32_t *s_lazy_bundle_head = nullptr;  // one per cache entry
int32_t *s_lazy_page_head = nullptr;
// Last link of each page's list, kept so that add_link can append without walking the list.
int32_t *s_lazy_page_tail = nullptr;
OverlayLazyLink *s_lazy_range_links = nullptr;
int s_lazy_link_count = 0;
int s_lazy_man_overflow = 0;
uint32_t *s_exact_entry_bitmap = nullptr;
char s_last_msg[256];

// The mask gives 65536 slots, the size of s_lazy_entry_head. Only the low 16 bits of the entry
// influence the slot: 0x80010000 and 0x80020000 both land in slot 0, so whoever walks a chain must
// compare rec.entry.
uint32_t entry_slot(uint32_t entry) { return (entry * 0x9E3779B1u) & 0xFFFFu; }

bool is_dir(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The "*_*<suffix>" names of a directory, in listing order.
std::vector<std::string> list_libraries(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return out;
    const size_t suffix = std::strlen(PLATFORM_LIBRARY_SUFFIX);
    while (const dirent *e = ::readdir(d)) {
        const std::string name = e->d_name;
        // A coarse filter only: an underscore anywhere will do. Callers that need the exact name
        // form test it themselves.
        if (name.size() > suffix && name.find('_') != std::string::npos &&
            name.compare(name.size() - suffix, suffix, PLATFORM_LIBRARY_SUFFIX) == 0)
            out.push_back(name);
    }
    ::closedir(d);
    return out;
}

// A name of the library lengths with its underscores in place.
bool sweep_name(const std::string &name)
{
    // 17 is 8 + 1 + 8 characters, and 26 adds another underscore and 8 digits, which puts the
    // underscores at offsets 8 and 17. The digits themselves are not checked here.
    const size_t suffix = std::strlen(PLATFORM_LIBRARY_SUFFIX);
    if (name.size() == 17 + suffix)
        return name[8] == '_';
    if (name.size() == 26 + suffix)
        return name[8] == '_' && name[17] == '_';
    return false;
}

int find_path(const char *path)
{
    for (int i = 0; i < s_cache_idx_count; ++i)
        if (cache_path_equal(s_cache_idx[i].path, path))
            return i;
    return -1;
}

void remove_entry(int i)
{
    // The last entry fills the hole, so order is not kept and an index held from before may now
    // name another library. The lazy tables hold such indexes, which is why a rebuild has to
    // follow.
    s_cache_idx[i] = s_cache_idx[--s_cache_idx_count];
}

void index_directory(const std::string &dir, int tier)
{
    const uint32_t segment = overlay_cache_dir_segment(dir.c_str());
    for (const std::string &name : list_libraries(dir)) {
        uint32_t region = 0, checksum = 0;
        if (!psx_overlay_cache_name_parse(name.c_str(), &region, &checksum))
            continue;
        if (s_cache_idx_count >= k_overlay_cache_idx_cap) {
            overlay_loader_set_last_msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their "
                                        "regions will run interpreted. Raise CACHE_IDX_CAP.",
                                        k_overlay_cache_idx_cap, dir.c_str());
            return;
        }
        const std::string path = dir + "/" + name;
        // The length test leaves room for the terminator in the fixed path field. A path already
        // indexed is skipped, so a repeated scan keeps the entry with its load state instead of
        // adding a duplicate.
        if (path.size() >= k_overlay_path_cap || find_path(path.c_str()) >= 0)
            continue;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        OverlayCacheEntry &e = s_cache_idx[s_cache_idx_count++];
        std::memset(&e, 0, sizeof e);
        e.region = region;
        e.checksum = checksum;
        e.segment = segment;
        // Seconds and nanoseconds are joined in 100-ns units: 1 s and 500 ns give 10000005.
        e.mtime = uint64_t(st.st_mtim.tv_sec) * 10000000u + uint64_t(st.st_mtim.tv_nsec) / 100u;
        e.tier = uint8_t(tier);
        e.bios_resident = overlay_cache_bios_resident(path);
        e.loaded_stamp = -1;
        std::memcpy(e.path, path.c_str(), path.size() + 1);
    }
}

// Loads each library of the directory once to ask its ABI tag, unless the
// directory's marker says they all answered it already.
void abi_sweep(const std::string &dir)
{
    // The sweep works on the index that index_directory has just filled, so it has to run after
    // it. With the marker present no library is opened, which saves loading each one on every
    // scan.
    const std::string marker = dir + "/" + overlay_cache_abi_marker_name();
    if (::access(marker.c_str(), F_OK) == 0 || !is_dir(dir))
        return;
    int rejected = 0, kept = 0;
    for (const std::string &name : list_libraries(dir)) {
        if (!sweep_name(name))
            continue;
        const std::string path = dir + "/" + name;
        PlatformLibrary *lib = platform_library_open(path.c_str());
        // -1 stands for a library that does not load or has no overlay_abi function, so both cases
        // are rejected like a wrong tag.
        int abi = -1;
        if (lib) {
            if (auto fn = platform_library_function<int (*)()>(lib, "overlay_abi"))
                abi = fn();
            platform_library_close(lib);
        }
        if (abi == kShardAbiTag) {
            ++kept;
            continue;
        }
        ++rejected;
        // Only the index entry goes; the file stays on disk.
        const int i = find_path(path.c_str());
        if (i >= 0)
            remove_entry(i);
    }
    // No marker is written after a rejection. The next scan would index the rejected files again,
    // and the missing marker makes the sweep run again and drop them.
    if (rejected > 0) {
        overlay_loader_set_last_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept,
                                    dir.c_str());
        return;
    }
    // (never waiting on a FIFO at the name)
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    // The marker's existence is all that counts, so it stays empty. If it cannot be created, the
    // next scan just repeats the sweep.
    if (fd >= 0)
        ::close(fd);
}

void check_build_mismatch(const std::string &root, const std::string &game, int tier, const std::string &own_tag)
{
    // Looks one level above the base directory, where builds with other code-generator versions or
    // hashes have sibling directories. The scan calls this only when it has indexed nothing.
    const std::string arch_dir = root + "/" + game + "/" + overlay_cache_tier_name(tier) + "/" + PLATFORM_TAG;
    DIR *d = ::opendir(arch_dir.c_str());
    if (!d)
        return;
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(d))
        if (std::strncmp(e->d_name, "cg", 2) == 0)
            names.push_back(e->d_name);
    ::closedir(d);
    for (const std::string &name : names) {
        const std::string dir = arch_dir + "/" + name;
        // A sibling counts only if it holds libraries, so an empty leftover directory raises no
        // message. With several such siblings the last one listed is the one reported.
        if (name == own_tag || !is_dir(dir) || list_libraries(dir).empty())
            continue;
        const char *t = overlay_cache_tier_name(tier);
        overlay_loader_set_last_msg(
            "*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile "
            "is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
            "(slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS build's framework.",
            t, own_tag.c_str(), t, name.c_str());
    }
}

bool range_valid(const OverlayManRange &r)
{
    const uint32_t ps = r.start & kPhysMask;
    // The sum is taken in 64 bits because a 32-bit one could wrap: start 0x10 with length
    // 0xFFFFFFF0 would end at 0 and pass.
    return ps < k_overlay_ram_span && r.len != 0 && uint64_t(ps) + r.len <= g_psx_ram_size;
}

// Appends a link to the page's list, so records appear there in the order they were indexed. The
// page number is not checked; it must come from a range that passed range_valid.
bool add_link(int entry, uint32_t page)
{
    if (s_lazy_link_count >= k_overlay_lazy_link_cap)
        return false;
    const int l = s_lazy_link_count++;
    s_lazy_range_links[l] = {entry, -1};
    if (s_lazy_page_tail[page] >= 0)
        s_lazy_range_links[s_lazy_page_tail[page]].next = l;
    else
        s_lazy_page_head[page] = l;
    s_lazy_page_tail[page] = l;
    return true;
}

// Indexes one record; false when a table overflowed.
bool index_record(int cache, const OverlayManRecord &rec)
{
    // The mask tests two things at once: the entry is word-aligned and its physical address lies
    // below 8 MiB. 0x80012344 passes, 0x80012346 and 0x80800000 do not. The bit is set before the
    // capacity test, so a record that finds the table full is still marked.
    if ((rec.entry & 0x1F800003u) == 0)
        overlay_exact_entry_set(rec.entry & kPhysMask);
    if (s_lazy_man_count >= k_overlay_lazy_cap)
        return false;
    const int i = s_lazy_man_count++;
    OverlayLazyEntry &e = s_lazy_man[i];
    e.cache = cache;
    e.rec = rec;
    e.gen_sum = 0;
    // Unknown forces a first comparison in lazy_man_matches even if the real generation sum
    // happens to be 0 as well.
    e.verdict = k_overlay_verdict_unknown;
    const uint32_t slot = entry_slot(rec.entry);
    // Both chains are pushed at the head, so they run from the newest record to the oldest.
    e.next_hash = s_lazy_entry_head[slot];
    s_lazy_entry_head[slot] = i;
    e.next_bundle = s_lazy_bundle_head[cache];
    s_lazy_bundle_head[cache] = i;
    ++s_cache_idx[cache].indexed;
    // Pages the record's ranges cover, each linked once.
    uint32_t linked[k_overlay_max_ranges * 2];
    int nlinked = 0;
    for (int r = 0; r < rec.nranges; ++r) {
        if (!range_valid(rec.ranges[r]))
            continue;
        const uint32_t ps = rec.ranges[r].start & kPhysMask;
        // Watching the range gives lazy_man_matches the page generations it uses to tell whether
        // its verdict still holds.
        overlay_watch_set_range(ps, rec.ranges[r].len);
        // The -1 makes the last byte decide the final page. Start 0x1FFC with length 8 ends at
        // 0x2003 and covers pages 1 and 2, while 0x1000 with length 0x1000 covers page 1 alone.
        for (uint32_t page = ps >> 12; page <= (ps + rec.ranges[r].len - 1) >> 12; ++page) {
            bool seen = false;
            for (int k = 0; k < nlinked && !seen; ++k)
                seen = linked[k] == page;
            if (seen)
                continue;
            if (!add_link(i, page))
                return false;
            if (nlinked < int(sizeof linked / sizeof linked[0]))
                linked[nlinked++] = page;
        }
    }
    return true;
}

bool is_branch(uint32_t w)
{
    // MIPS encodings with a delay slot: jr and jalr, the four bltz/bgez forms with and without
    // link, and opcodes 2 to 7 (j, jal, beq, bne, blez, bgtz).
    const uint32_t op = w >> 26, rt = (w >> 16) & 31, fn = w & 63;
    return (op == 0 && (fn == 8 || fn == 9)) || (op == 1 && (rt == 0 || rt == 1 || rt == 16 || rt == 17)) ||
           (op >= 2 && op <= 7);
}

bool is_cop_branch(uint32_t w)
{
    // Branches on a coprocessor condition, for coprocessors 0 to 3.
    const uint32_t op = w >> 26;
    return op >= 16 && op <= 19 && ((w >> 21) & 31) == 8;
}

uint32_t read_word(const uint8_t *ram, uint32_t phys)
{
    // Built byte by byte, so the result is little-endian on every host and needs no alignment. The
    // caller must make sure that all four bytes lie in RAM.
    return uint32_t(ram[phys]) | uint32_t(ram[phys + 1]) << 8 | uint32_t(ram[phys + 2]) << 16 |
           uint32_t(ram[phys + 3]) << 24;
}

bool in_ranges(const OverlayManRecord &rec, uint32_t phys)
{
    for (int i = 0; i < rec.nranges; ++i) {
        const uint32_t ps = rec.ranges[i].start & kPhysMask;
        if (phys >= ps && phys - ps < rec.ranges[i].len)
            return true;
    }
    return false;
}

}  // namespace

void overlay_cache_index_alloc()
{
    // This one pointer stands for all the tables: they are allocated together, and a failure of
    // any of them aborts.
    if (s_cache_idx)
        return;
    s_cache_idx = static_cast<OverlayCacheEntry *>(std::calloc(k_overlay_cache_idx_cap, sizeof(OverlayCacheEntry)));
    s_lazy_man = static_cast<OverlayLazyEntry *>(std::calloc(k_overlay_lazy_cap, sizeof(OverlayLazyEntry)));
    s_lazy_entry_head = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * k_overlay_lazy_cap));
    s_lazy_bundle_head = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * k_overlay_cache_idx_cap));
    s_lazy_page_head = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * k_overlay_ram_pages));
    s_lazy_page_tail = static_cast<int32_t *>(std::malloc(sizeof(int32_t) * k_overlay_ram_pages));
    s_lazy_range_links = static_cast<OverlayLazyLink *>(std::calloc(k_overlay_lazy_link_cap, sizeof(OverlayLazyLink)));
    s_exact_entry_bitmap = static_cast<uint32_t *>(std::calloc(kBitmapWords, sizeof(uint32_t)));
    if (!s_cache_idx || !s_lazy_man || !s_lazy_entry_head || !s_lazy_bundle_head || !s_lazy_page_head ||
        !s_lazy_page_tail || !s_lazy_range_links || !s_exact_entry_bitmap) {
        std::fprintf(stderr, "korvantel: out of memory for the overlay cache index\n");
        std::abort();
    }
    // Filling with 0xFF bytes makes every 32-bit head -1, the end-of-list value; zero would be a
    // valid index.
    std::memset(s_lazy_entry_head, 0xFF, sizeof(int32_t) * k_overlay_lazy_cap);
    std::memset(s_lazy_bundle_head, 0xFF, sizeof(int32_t) * k_overlay_cache_idx_cap);
    std::memset(s_lazy_page_head, 0xFF, sizeof(int32_t) * k_overlay_ram_pages);
    std::memset(s_lazy_page_tail, 0xFF, sizeof(int32_t) * k_overlay_ram_pages);
}

void overlay_cache_index_clear()
{
    // Clearing may be the first call made on the index, and the rebuild writes to the tables.
    overlay_cache_index_alloc();
    s_cache_idx_count = 0;
    overlay_cache_lazy_rebuild();
    s_last_msg[0] = 0;
}

void overlay_cache_lazy_rebuild()
{
    overlay_cache_index_alloc();
    // Everything derived from manifests is reset first, so verdicts and list indexes obtained
    // before a rebuild no longer apply. Old links need no wiping, because the counts decide which
    // are in use.
    std::memset(s_exact_entry_bitmap, 0, sizeof(uint32_t) * kBitmapWords);
    std::memset(s_lazy_entry_head, 0xFF, sizeof(int32_t) * k_overlay_lazy_cap);
    std::memset(s_lazy_bundle_head, 0xFF, sizeof(int32_t) * k_overlay_cache_idx_cap);
    std::memset(s_lazy_page_head, 0xFF, sizeof(int32_t) * k_overlay_ram_pages);
    std::memset(s_lazy_page_tail, 0xFF, sizeof(int32_t) * k_overlay_ram_pages);
    s_lazy_man_count = 0;
    s_lazy_link_count = 0;
    s_lazy_man_overflow = 0;
    for (int c = 0; c < s_cache_idx_count; ++c) {
        OverlayCacheEntry &e = s_cache_idx[c];
        // Reset for every entry, even after an overflow. Libraries the full tables could not take
        // then have manifest_ok 0, and overlay_loader_has_cached_crc passes over them.
        e.funcs = 0;
        e.indexed = 0;
        e.manifest_ok = 0;
        if (s_lazy_man_overflow)
            continue;
        OverlayManifest m;
        if (!overlay_manifest_read(overlay_cache_sibling(e.path, ".ranges").c_str(), &m))
            continue;
        if (m.segment != e.segment) {
            overlay_loader_set_last_msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the "
                                        "interpreter",
                                        e.path, m.segment, e.segment);
            continue;
        }
        e.manifest_ok = 1;
        // Counts all records, including those without ranges, which are skipped below. Such a
        // record leaves indexed below funcs, so its library never matches as a bundle.
        e.funcs = int32_t(m.funcs.size());
        for (const OverlayManRecord &rec : m.funcs) {
            if (rec.nranges == 0)
                continue;
            if (!index_record(c, rec)) {
                s_lazy_man_overflow = 1;
                break;
            }
        }
    }
}

int overlay_cache_scan(const char *root, const char *game, uint32_t build_id, uint32_t config_hash)
{
    overlay_cache_index_alloc();
    // The shard folders are named after the game id: one that is not a
    // plain file name would lead out of the cache root, so nothing is read.
    if (game && *game && !platform_is_plain_file_name(game))
        return s_cache_idx_count;
    const std::string own_tag = overlay_cache_tag(build_id, config_hash);
    // Libraries of the gcc tier are indexed first, so they take the free entries before the tcc
    // ones when the table is nearly full.
    for (int tier : {k_overlay_tier_gcc, k_overlay_tier_tcc}) {
        const std::string base = overlay_cache_base_dir(root, game, tier, build_id, config_hash);
        for (const std::string &dir : {base, base + "/seg-kuseg", base + "/seg-kseg1"}) {
            index_directory(dir, tier);
            abi_sweep(dir);
        }
    }
    // index_directory skips known paths, so markers added or removed since an earlier scan are
    // picked up here.
    for (int i = 0; i < s_cache_idx_count; ++i)
        s_cache_idx[i].bios_resident = overlay_cache_bios_resident(s_cache_idx[i].path);
    // Has to follow the last sweep, since removals there move entries to other indexes.
    overlay_cache_lazy_rebuild();
    if (s_cache_idx_count == 0)
        for (int tier : {k_overlay_tier_gcc, k_overlay_tier_tcc})
            check_build_mismatch(root, game, tier, own_tag);
    const char *inv = std::getenv("PSX_OVERLAY_CACHE_INVENTORY");
    if (inv && *inv && *inv != '0') {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
                     PLATFORM_TAG);
        for (int i = 0; i < s_cache_idx_count; ++i) {
            const OverlayCacheEntry &e = s_cache_idx[i];
            const char *slash = std::strrchr(e.path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path,
                         e.region, e.indexed, e.bios_resident ? ", BIOS-resident" : "");
        }
    }
    return s_cache_idx_count;
}

int overlay_cache_count() { return s_cache_idx_count; }
OverlayCacheEntry *overlay_cache_entry(int index)
{
    // The pointer leads into the table itself. A later scan may put another library in that place,
    // so it should not be kept across one.
    return index >= 0 && index < s_cache_idx_count ? &s_cache_idx[index] : nullptr;
}
int overlay_lazy_count() { return s_lazy_man_count; }
OverlayLazyEntry *overlay_lazy_entry(int index)
{
    return index >= 0 && index < s_lazy_man_count ? &s_lazy_man[index] : nullptr;
}
int overlay_lazy_link_count() { return s_lazy_link_count; }
int overlay_lazy_overflow() { return s_lazy_man_overflow; }
int overlay_lazy_entry_head(uint32_t entry) { return s_lazy_entry_head ? s_lazy_entry_head[entry_slot(entry)] : -1; }
int overlay_lazy_bundle_head(int cache)
{
    return s_lazy_bundle_head && cache >= 0 && cache < k_overlay_cache_idx_cap ? s_lazy_bundle_head[cache] : -1;
}
int overlay_lazy_page_head(uint32_t page)
{
    return s_lazy_page_head && page < uint32_t(k_overlay_ram_pages) ? s_lazy_page_head[page] : -1;
}
const OverlayLazyLink *overlay_lazy_link(int index)
{
    return index >= 0 && index < s_lazy_link_count ? &s_lazy_range_links[index] : nullptr;
}

int overlay_exact_entry_bit(uint32_t phys)
{
    if (!s_exact_entry_bitmap || phys >= k_overlay_ram_span)
        return 0;
    // Address 0x12344 is word 0x48D1, which is bit 17 of array word 0x246. The two low address
    // bits are dropped, so an unaligned address reads the bit of its word.
    const uint32_t w = phys >> 2;
    return int(s_exact_entry_bitmap[w >> 5] >> (w & 31) & 1u);
}

void overlay_exact_entry_set(uint32_t phys)
{
    if (!s_exact_entry_bitmap || phys >= k_overlay_ram_span)
        return;
    const uint32_t w = phys >> 2;
    s_exact_entry_bitmap[w >> 5] |= 1u << (w & 31);
}

int ranges_delay_slots_hashed(const OverlayManRecord &rec, const uint8_t *ram, size_t ram_size)
{
    if (rec.nranges < 1 || rec.nranges > k_overlay_max_ranges)
        return 0;
    // All ranges are checked before any word is read. The second loop relies on this when it reads
    // a delay slot that lies in a different range.
    for (int i = 0; i < rec.nranges; ++i) {
        const OverlayManRange &r = rec.ranges[i];
        const uint32_t ps = r.start & kPhysMask;
        if ((r.start & 3) || (r.len & 3) || r.len < 4 || ps >= k_overlay_ram_span || uint64_t(ps) + r.len > ram_size)
            return 0;
    }
    for (int i = 0; i < rec.nranges; ++i) {
        const uint32_t ps = rec.ranges[i].start & kPhysMask;
        for (uint32_t a = ps; a < ps + rec.ranges[i].len; a += 4) {
            const uint32_t w = read_word(ram, a);
            const uint32_t op = w >> 26;
            // Refuses unlisted forms of opcode 1, coprocessor branches and opcodes 20 to 23, the
            // branch-likely group. Every word is decoded as an instruction, so data inside a range
            // that looks like one of these also fails the record.
            if ((op == 1 && !is_branch(w)) || is_cop_branch(w) || (op >= 20 && op <= 23))
                return 0;
            if (!is_branch(w))
                continue;
            // The slot may lie in another range of the record. With ranges 0x1000+0x10 and
            // 0x1010+8, a branch at 0x100C has its slot at 0x1010 and passes; without the second
            // range the CRC would not cover that instruction.
            const uint32_t slot = a + 4;
            if (slot >= k_overlay_ram_span || !in_ranges(rec, slot))
                return 0;
            const uint32_t d = read_word(ram, slot);
            const uint32_t dop = d >> 26;
            // A branch or jump in a delay slot has no defined result on MIPS, so it fails the
            // record.
            if ((dop >= 20 && dop <= 23) || is_cop_branch(d) || is_branch(d) || (dop >= 1 && dop <= 7))
                return 0;
        }
    }
    return 1;
}

int lazy_man_matches(int index, uint32_t *crc)
{
    OverlayLazyEntry *e = overlay_lazy_entry(index);
    if (!e)
        return 0;
    if (!man_structurally_valid(e->rec)) {
        e->verdict = k_overlay_verdict_differs;
        return 0;
    }
    uint32_t sum = 0;
    // The sum changes as watched pages get new generations, and an unchanged sum lets the stored
    // verdict stand without reading the code again. Ranges beyond the real RAM add nothing here;
    // the CRC step reports them through ok.
    for (int r = 0; r < e->rec.nranges; ++r)
        if (range_valid(e->rec.ranges[r]))
            sum += overlay_watch_pagegen_sum(e->rec.ranges[r].start & kPhysMask, e->rec.ranges[r].len);
    if (sum == e->gen_sum && e->verdict != k_overlay_verdict_unknown)
        return e->verdict == k_overlay_verdict_match;
    int ok = 0;
    const uint32_t live = overlay_manifest_crc(e->rec, g_psx_ram, g_psx_ram_size, &ok);
    // Written only when the CRC is computed in this call; a stored verdict leaves the caller's
    // value untouched.
    if (crc)
        *crc = live;
    e->gen_sum = sum;
    // The delay-slot scan comes last, so it runs only on code whose CRC already agrees.
    const bool match = ok && live == e->rec.crc && ranges_delay_slots_hashed(e->rec, g_psx_ram, g_psx_ram_size);
    e->verdict = match ? k_overlay_verdict_match : k_overlay_verdict_differs;
    return match ? 1 : 0;
}

int lazy_bundle_matches(int cache)
{
    const OverlayCacheEntry *c = overlay_cache_entry(cache);
    if (!c)
        return 0;
    int n = 0;
    for (int i = overlay_lazy_bundle_head(cache); i >= 0; i = s_lazy_man[i].next_bundle) {
        if (!lazy_man_matches(i))
            return 0;
        ++n;
    }
    // Comparing the counts catches records that never reached the lazy index. With no records both
    // are 0 and the result is 1, so a caller must also test manifest_ok to tell an empty manifest
    // from an unusable one.
    return n == c->funcs ? 1 : 0;
}

int overlay_loader_has_cached_crc(uint32_t region, uint32_t checksum)
{
    for (int i = 0; i < s_cache_idx_count; ++i) {
        const OverlayCacheEntry &e = s_cache_idx[i];
        // Several libraries can share region and checksum, for example one per tier, so the search
        // goes on after a mismatch. The cheap field tests come first because lazy_bundle_matches
        // may have to compute CRCs over guest RAM.
        if (e.region == region && e.checksum == checksum && e.manifest_ok && !e.load_failed &&
            e.indexed == e.funcs && lazy_bundle_matches(i))
            return 1;
    }
    return 0;
}

// Points to the shared buffer, so the text changes with the next message. It is empty until one is
// set.
const char *overlay_loader_last_msg() { return s_last_msg; }

void overlay_loader_set_last_msg(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // Each message replaces the one before and is cut at 255 characters plus the terminator. No
    // argument may point into s_last_msg, as the buffer is overwritten while the arguments are
    // read.
    std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
}
