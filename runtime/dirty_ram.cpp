// Dirty RAM, text-image guard, kernel bless and overlay watch.
#include "runtime/dirty_ram.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/dirty_ram_deps.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/kernel_patch_ranges.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/interpreter.h"

// ---- State ------------------------------------------------------------------

uint32_t dirty_ram_bitmap[64];
// Advances when low pages turn dirty, when a range is marked executable and when the bitmap is
// replaced. A store into a low page that is already dirty leaves it alone.
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;

// Borrowed, not copied: the caller's buffer is read by the guard and written by
// dirty_ram_text_bless. It stands for RAM offsets [text_ref_lo, text_ref_hi), so a RAM offset p is
// found at index p - text_ref_lo.
static uint8_t *text_ref_image = nullptr;
static uint32_t text_ref_lo = 0;
static uint32_t text_ref_hi = 0;
uint32_t g_dirty_text_watch_bitmap[64];
// Modified means a store or a restore left bytes that differ from the reference, so a native query
// has to compare. Diverged means such a compare failed in dirty_ram_text_native_ok, which then
// refuses the whole page without comparing again.
static uint32_t text_modified_bitmap[64];
static uint32_t text_diverged_bitmap[64];
uint64_t g_text_native_blocked = 0;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_exact_mismatches = 0;
uint32_t g_text_exact_last_range_lo = 0, g_text_exact_last_range_len = 0, g_text_exact_last_mismatch = 0,
         g_text_exact_last_live = 0, g_text_exact_last_ref = 0;

static constexpr uint32_t kMaxBodies = 4096;
// -1 means not set up yet, 0 off, 1 on. Setup waits for the first psx_kernel_bless_dispatchable
// call. Until then no body has a verdict, so the store path has nothing to drop.
static int kbless_enabled = -1;
static uint32_t s_kb_lo = 0, s_kb_span = 0, s_kb_rom_off = 0;
static const PsxKernelPatchRange *s_kb_pr = nullptr;
static uint32_t s_kb_pr_n = 0;
// Verdict per row of psx_bios_kernel_bodies: 0 not compared yet, 1 matches the ROM, 2 differs.
// Both verdicts hold until a write or a reset puts the row back to 0.
static uint8_t kbless_state[kMaxBodies];
// Body rows sorted by start (true for every generated table) allow a
// bounded backward walk from a binary search; s_kb_max_len bounds it.
static int s_kb_sorted = 0;
static uint32_t s_kb_max_len = 0;
uint64_t kbless_invalidations = 0, kbless_mismatches = 0, kbless_verifies = 0, kbless_native_hits = 0,
         kbless_patch_skips = 0;

uint32_t overlay_watch_bitmap[64];
// The low 64 KiB (pages 0 to 15) always has something to note.
uint8_t g_dirty_ram_note_page[2048] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
uint8_t g_dirty_ram_note_more_page[2048] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
uint32_t overlay_page_gen[2048];

// The four switches are cached as 0 or 1, with -1 for not read yet, so the environment is not
// searched on every query.
static int s_env_force = -1;
static int s_env_shellwin = -1;
static int s_env_bless = -1;
static int s_env_ranges = -1;

// Judges by the first character alone: unset, empty, "0" and "01" are off, while "1" and "no" are
// on.
static int env_on_nonzero(const char *name)
{
    const char *v = std::getenv(name);
    return (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

static inline int force_interp()
{
    if (s_env_force < 0)
        s_env_force = env_on_nonzero("PSX_FORCE_INTERP");
    return s_env_force;
}

static inline int shellwin_interp()
{
    if (s_env_shellwin < 0)
        s_env_shellwin = env_on_nonzero("PSX_SHELLWIN_INTERP");
    return s_env_shellwin;
}

void dirty_ram_reset_env_cache()
{
    s_env_force = -1;
    s_env_shellwin = -1;
    s_env_bless = -1;
    s_env_ranges = -1;
}

// Bitmap words needed for the active RAM, at one bit per 4 KiB page, rounded up. 2 MiB gives 512
// pages and 16 words; 8 MiB gives 2048 pages and all 64 words.
static inline uint32_t words_in_use() { return ((g_psx_ram_size >> 12) + 31) >> 5; }

// The word is page / 32 and the bit is page % 32, so page 37 is bit 5 of word 1. There is no range
// check: callers must keep page below 2048.
static inline int bit_get(const uint32_t *bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1u; }
static inline void bit_set(uint32_t *bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
static inline void bit_clear(uint32_t *bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

static inline void note_page_compute(uint32_t page)
{
    // A page in "more" must also be in the plain note table, or its stores would never reach the
    // observer. A page with just an execution bit gets note 1 and more 0, which selects the short
    // path in dirty_ram_note_store.
    const bool more = page < 16 || bit_get(g_dirty_text_watch_bitmap, page) || bit_get(overlay_watch_bitmap, page);
    g_dirty_ram_note_more_page[page] = more;
    g_dirty_ram_note_page[page] = more || bit_get(g_dirty_ram_exec_page_bitmap, page);
}

void dirty_ram_note_page_sync(uint32_t page)
{
    page &= 2047u;
    note_page_compute(page);
    memory_store_quick_page_sync(page);
}

void dirty_ram_note_pages_sync()
{
    for (uint32_t page = 0; page < 2048; ++page)
        note_page_compute(page);
    memory_store_quick_pages_sync();
}

void dirty_ram_note_page_mark(uint32_t page)
{
    page &= 2047u;
    if (g_dirty_ram_note_page[page])
        return;  // the quick-store pages already send its stores here
    g_dirty_ram_note_page[page] = 1;
    memory_store_quick_page_sync(page);
}

// Text pages whose stores still need the reference compare: those of the
// registered image whose modified mark is clear.
static void text_watch_rebuild()
{
    std::memset(g_dirty_text_watch_bitmap, 0, sizeof g_dirty_text_watch_bitmap);
    // The end is exclusive, hence the - 1: an image ending at 0x20000 has 0x1F as its last page,
    // not 0x20.
    if (text_ref_image && text_ref_lo < text_ref_hi)
        for (uint32_t page = text_ref_lo >> 12; page <= (text_ref_hi - 1) >> 12 && page < 2048; ++page)
            if (!bit_get(text_modified_bitmap, page))
                bit_set(g_dirty_text_watch_bitmap, page);
    dirty_ram_note_pages_sync();
}

// Last byte of [offset, offset + len) clamped to the active RAM.
static inline uint32_t clamp_last(uint32_t offset, uint32_t len)
{
    // The first test catches a sum that wrapped past 32 bits, the second a range running off the
    // RAM. With 2 MiB, offset 0x1FF000 and length 0x2000 give 0x200FFF, cut to 0x1FFFFF. The
    // caller must already have ruled out a zero length and an offset outside the RAM.
    uint32_t last = offset + len - 1;
    if (last < offset || last >= g_psx_ram_size)
        last = g_psx_ram_size - 1;
    return last;
}

// ---- Dirty pages -------------------------------------------------------------------

int dirty_ram_is_dirty(uint32_t addr)
{
    // Drops the segment bits, so 0x80012345 and 0xA0012345 both become 0x12345. Addresses in the
    // first 8 MiB are then folded onto the RAM by its mask, which makes the mirrors share one
    // answer; what still lies beyond the RAM counts as not dirty.
    uint32_t p = addr & 0x1FFFFFFFu;
    if ((addr & 0x1F800000u) == 0)
        p &= g_psx_ram_mask;
    if (p >= g_psx_ram_size)
        return 0;
    // With interpretation forced, everything above the low 64 KiB reports dirty, while the kernel
    // area still goes by its page marks.
    if (force_interp()) {
        if (p > 0xFFFFu)
            return 1;
        return bit_get(dirty_ram_bitmap, p >> 12);
    }
    if (shellwin_interp() && p >= 0x30000u && p <= 0x5AFFFu)
        return 1;
    // From the overlay floor up, and in the gap between the kernel area and the game text, RAM is
    // dirty whatever the bitmap says. Clearing marks there does not make those pages clean; the
    // bitmap decides just for the kernel area and the text between the two bounds.
    if (p >= g_overlay_region_floor)
        return 1;
    if (p > 0xFFFFu && p < g_text_image_lo)
        return 1;
    return bit_get(dirty_ram_bitmap, p >> 12);
}

static void kbless_setup();

// Drops both good and bad verdicts. Rows without a verdict are not counted, so the invalidation
// count measures verdicts lost rather than writes seen.
static void kbless_reset_all(int counted)
{
    const uint32_t n = psx_bios_kernel_body_count < kMaxBodies ? psx_bios_kernel_body_count : kMaxBodies;
    for (uint32_t i = 0; i < n; ++i) {
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            if (counted)
                ++kbless_invalidations;
        }
    }
}

static inline int overlaps_kernel_window(uint32_t offset, uint32_t len)
{
    if (kbless_enabled <= 0 || s_kb_span == 0)
        return 0;
    // Summed in 64 bits so that a long range cannot wrap to a small end and appear to miss the
    // window. Both ranges are half open: one that ends exactly at s_kb_lo does not overlap.
    uint64_t end = (uint64_t)offset + len;
    if (end > 0xFFFFFFFFull)
        end = 0xFFFFFFFFull;
    return offset < (uint64_t)s_kb_lo + s_kb_span && end > s_kb_lo;
}

void dirty_ram_mark_executable_range(uint32_t offset, uint32_t len)
{
    if (len == 0 || offset >= g_psx_ram_size)
        return;
    if (overlaps_kernel_window(offset, len))
        kbless_reset_all(1);
    const uint32_t last = clamp_last(offset, len);
    for (uint32_t page = offset >> 12; page <= last >> 12; ++page)
        bit_set(dirty_ram_bitmap, page);
    // Advances even if the pages were dirty before, since the code inside them may be new.
    ++g_dirty_ram_code_gen;
}

// Makes the text pages clean again, from the text start up to the overlay floor or the end of RAM.
// With the initial bounds 0x10000 and 0x98000 these are pages 0x10 to 0x97. The kernel pages 0 to
// 15 keep their marks.
void dirty_ram_clear_image_baseline()
{
    if (g_overlay_region_floor <= 0x10000u)
        return;
    const uint32_t lo = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    if (lo >= hi)
        return;
    for (uint32_t page = lo >> 12; page <= (hi - 1) >> 12; ++page)
        bit_clear(dirty_ram_bitmap, page);
}

uint32_t dirty_ram_get_bitmap() { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < 64 ? dirty_ram_bitmap[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count() { return words_in_use(); }

void dirty_ram_set_bitmap_words(const uint32_t *words, uint32_t n)
{
    // Clearing first means a short or null input leaves the remaining pages clean instead of
    // keeping old marks. Words beyond the active RAM are ignored.
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    const uint32_t k = n < words_in_use() ? n : words_in_use();
    if (words)
        std::memcpy(dirty_ram_bitmap, words, k * sizeof(uint32_t));
    ++g_dirty_ram_code_gen;
}

void dirty_ram_reset_for_boot()
{
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    text_watch_rebuild();
    std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    dirty_ram_interp_clear_bitmaps();
    // text_watch_rebuild has already synced the notes once, but the overlay watch and the
    // execution bitmap were cleared after it. Without this second pass, pages would keep notes
    // computed from the old bits. A registered text image stays registered across the reset.
    dirty_ram_note_pages_sync();
    ++g_dirty_ram_code_gen;
    g_memory_ram_store_observer = dirty_ram_note_store;
    memory_store_plain_sync();
}

// ---- Bus store observer ---------------------------------------------------------------

static void kbless_store(uint32_t pos)
{
    const uint32_t n = psx_bios_kernel_body_count;
    const PsxKernelBody *rows = psx_bios_kernel_bodies;
    if (!rows || n == 0 || n > kMaxBodies)
        return;
    if (s_kb_sorted) {
        // First row whose start is above pos, then back over the rows that
        // can still reach pos.
        uint32_t lo = 0, hi = n;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (rows[mid].body_start <= pos)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Since starts ascend, once a row plus the longest body cannot reach pos, no earlier row
        // can either. With a longest body of 0x100 and pos 0x1234, the walk stops at a start of
        // 0x1134 or lower. It goes on after a hit because bodies may overlap, and each one that
        // holds pos must lose its verdict.
        for (uint32_t i = lo; i-- > 0;) {
            if ((uint64_t)rows[i].body_start + s_kb_max_len <= pos)
                break;
            if (pos < rows[i].body_end && kbless_state[i]) {
                kbless_state[i] = 0;
                ++kbless_invalidations;
            }
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (rows[i].body_start <= pos && pos < rows[i].body_end && kbless_state[i]) {
            kbless_state[i] = 0;
            ++kbless_invalidations;
        }
    }
}

static inline bool exec_page_bit(uint32_t page) { return bit_get(g_dirty_ram_exec_page_bitmap, page); }

// Step 6a: a page the interpreter ran code from has its caches cleared
// (the page's slices zeroed, then its execution bit cleared). The page's
// store note stays set: code on a page a store just reached usually runs
// again at once and sets the bit back. A note left set by such a clear
// with nothing on the page to note is brought back to zero by the next
// store there that finds no code run in between, so the page's stores are
// quick again. Plain: the page is known to lie above the kernel area and in
// neither watch.
template <bool Plain>
static inline __attribute__((always_inline)) void note_exec_page(uint32_t page)
{
    if (exec_page_bit(page))
        dirty_ram_interp_clear_page(page);
    else if (Plain ||
             (page >= 16 && !bit_get(g_dirty_text_watch_bitmap, page) && !bit_get(overlay_watch_bitmap, page)))
        dirty_ram_note_page_sync(page);
}

// Every step, for stores into the kernel area, into a text page not yet
// seen modified, into a watched overlay page, or beyond the RAM.
static __attribute__((noinline)) void note_store_all(uint32_t pos, uint32_t width, uint32_t value)
{
    if (pos <= 0xFFFFu) {
        const uint32_t page = pos >> 12;
        // A kernel page turns dirty on any store, even one that writes the same value. The
        // generation moves just on the change from clean to dirty.
        if (!(dirty_ram_bitmap[0] & (1u << page))) {
            dirty_ram_bitmap[0] |= 1u << page;
            ++g_dirty_ram_code_gen;
        }
        // Unsigned subtraction tests both ends at once: a pos below s_kb_lo wraps to a huge number
        // and fails the comparison.
        if (kbless_enabled > 0 && pos - s_kb_lo < s_kb_span)
            kbless_store(pos);
    }
    // A page already marked modified has nothing left to note here.
    if (text_ref_image && pos >= text_ref_lo && pos < text_ref_hi && width <= text_ref_hi - pos &&
        !bit_get(text_modified_bitmap, pos >> 12)) {
        uint32_t ref = 0;
        std::memcpy(&ref, text_ref_image + (pos - text_ref_lo), width);
        // Limits the comparison to the bytes stored: width 1 gives 0xFF and width 2 gives 0xFFFF.
        // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. The
        // incoming value is compared, not RAM, which still holds the old bytes; storing bytes
        // equal to the reference leaves the page unmodified.
        const uint32_t m = width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u);
        if ((ref & m) != (value & m)) {
            bit_set(text_modified_bitmap, pos >> 12);
            // The watch bit is the inverse of the modified mark inside the image. Once it is
            // cleared and the notes are synced, later stores to this page can skip the reference
            // compare.
            bit_clear(g_dirty_text_watch_bitmap, pos >> 12);
            dirty_ram_note_page_sync(pos >> 12);
        }
    }
    const uint32_t page = pos >> 12;
    // Stores beyond the RAM also arrive here, so the page must be checked before it indexes the
    // tables.
    if (page < (g_psx_ram_size >> 12)) {
        note_exec_page<false>(page);
        if (bit_get(overlay_watch_bitmap, page)) {
            ++overlay_page_gen[page];
            overlay_loader_note_code_write();
            overlay_loader_active_write_check(pos, width);
        }
    }
}

void dirty_ram_note_store(uint32_t pos, uint32_t width, uint32_t value)
{
    // The common case, a store into a page of the RAM with nothing on it
    // but the interpreter's caches to note: the kernel area, text-guard and
    // overlay watch steps have nothing to do.
    if (__builtin_expect(pos < g_psx_ram_size && !g_dirty_ram_note_more_page[pos >> 12], 1)) {
        note_exec_page<true>(pos >> 12);
        return;
    }
    note_store_all(pos, width, value);
}

// ---- Text-image guard -----------------------------------------------------------------

static void text_clear_stats()
{
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
    // The watch derives from the modified marks and the image bounds, so it is rebuilt after both
    // have changed.
    text_watch_rebuild();
}

// Replaces any earlier registration; bad arguments leave the earlier one in place. The image is
// clipped to the RAM: with 2 MiB, offset 0x1F0000 and size 0x20000, room is 0x10000 and the image
// ends at 0x200000.
void dirty_ram_register_text_image(uint32_t offset, uint8_t *image, uint32_t size)
{
    if (!image || size == 0 || offset >= g_psx_ram_size)
        return;
    const uint32_t room = g_psx_ram_size - offset;
    text_ref_lo = offset;
    text_ref_hi = offset + (size < room ? size : room);
    text_ref_image = image;
    text_clear_stats();
}

int dirty_ram_text_image_registered() { return text_ref_image ? 1 : 0; }

static inline const uint8_t *ram_bytes() { return g_psx_ram; }

// Decides for a single entry address, a RAM offset without segment bits. Outside the image there
// is nothing to compare with, so a clean page is the one way to pass. Inside it, a page neither
// modified nor dirty passes at once, and any other needs its bytes compared.
int dirty_ram_text_native_ok(uint32_t addr)
{
    if (force_interp() && addr > 0xFFFFu)
        return 0;
    if (!text_ref_image || addr < text_ref_lo || addr >= text_ref_hi)
        return dirty_ram_is_dirty(addr) ? 0 : 1;
    const uint32_t page = addr >> 12;
    if (bit_get(text_diverged_bitmap, page)) {
        ++g_text_native_blocked;
        return 0;
    }
    if (!bit_get(text_modified_bitmap, page) && !dirty_ram_is_dirty(addr))
        return 1;
    // Compares at most 256 bytes from the entry, fewer near the image end. A match is not
    // remembered, so a modified page is compared again on each query.
    uint32_t n = text_ref_hi - addr;
    if (n > 256)
        n = 256;
    if (std::memcmp(ram_bytes() + addr, text_ref_image + (addr - text_ref_lo), n) == 0)
        return 1;
    // One failed compare blocks the whole page, including entries whose own bytes still match,
    // until the mark is cleared by a bless, a resync, a new registration or a boot reset.
    bit_set(text_diverged_bitmap, page);
    ++g_text_diverged_pages;
    ++g_text_native_blocked;
    return 0;
}

int dirty_ram_text_native_ok_ranges(const PsxGameCodeRange *ranges, uint32_t count)
{
    if (!text_ref_image || !ranges || count == 0 || force_interp())
        return 0;
    const uint8_t *ram = ram_bytes();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t start = ranges[i].start & 0x1FFFFFFFu;
        const uint32_t len = ranges[i].length;
        // Each range must be non-empty and lie wholly inside the image. Comparing len with the
        // room left, rather than adding it to start, avoids overflow for large lengths.
        if (len == 0 || start < text_ref_lo || start >= text_ref_hi || len > text_ref_hi - start) {
            ++g_text_native_blocked;
            return 0;
        }
        // The byte compare is skipped when no page of the range is modified or dirty. One such
        // page is enough to compare the whole range.
        int exact = 0;
        for (uint32_t page = start >> 12; page <= (start + len - 1) >> 12; ++page) {
            if (bit_get(text_modified_bitmap, page) || dirty_ram_is_dirty(page << 12)) {
                exact = 1;
                break;
            }
        }
        if (!exact)
            continue;
        const uint8_t *live = ram + start;
        const uint8_t *ref = text_ref_image + (start - text_ref_lo);
        if (std::memcmp(live, ref, len) != 0) {
            // Finds the first differing byte for the statistics: a range at 0x20000 that differs
            // at k = 6 reports 0x20006. The page is not marked diverged, so the same ranges pass
            // later if the bytes return.
            uint32_t k = 0;
            while (k < len && live[k] == ref[k])
                ++k;
            g_text_exact_last_range_lo = start;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = start + k;
            g_text_exact_last_live = k < len ? live[k] : 0;
            g_text_exact_last_ref = k < len ? ref[k] : 0;
            ++g_text_exact_mismatches;
            ++g_text_native_blocked;
            return 0;
        }
    }
    return 1;
}

// The third argument is ignored; the answer does not depend on the caller.
int dirty_ram_text_native_ok_ranges_from(const PsxGameCodeRange *ranges, uint32_t count, uint32_t)
{
    return dirty_ram_text_native_ok_ranges(ranges, count);
}

// Accepts new bytes as the reference for the part that lies inside the image. The modified marks
// stay, so the next query compares RAM with the updated reference instead of assuming a match.
void dirty_ram_text_bless(uint32_t offset, const uint8_t *bytes, uint32_t len)
{
    if (!text_ref_image || !bytes || len == 0)
        return;
    uint64_t lo = offset, hi = (uint64_t)offset + len;
    if (lo < text_ref_lo)
        lo = text_ref_lo;
    if (hi > text_ref_hi)
        hi = text_ref_hi;
    if (lo >= hi)
        return;
    // Skips the source bytes clipped off at the front. For an image at 0x10000, offset 0xF000 and
    // length 0x2000 leave 0x1000 bytes, read from bytes + 0x1000. The memmove below also copes
    // with a source that overlaps the reference.
    const uint8_t *src = bytes + (lo - offset);
    uint8_t *dst = text_ref_image + (lo - text_ref_lo);
    const uint32_t n = (uint32_t)(hi - lo);
    if (std::memcmp(dst, src, n) == 0)
        return;
    std::memmove(dst, src, n);
    for (uint32_t page = (uint32_t)lo >> 12; page <= (uint32_t)(hi - 1) >> 12; ++page)
        bit_clear(text_diverged_bitmap, page);
}

void dirty_ram_text_guard_resync_after_restore()
{
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!text_ref_image)
        return;
    const uint32_t hi = text_ref_hi < g_psx_ram_size ? text_ref_hi : g_psx_ram_size;
    const uint8_t *ram = ram_bytes();
    for (uint32_t a = text_ref_lo; a < hi;) {
        // Steps to the next page boundary, so an image starting mid-page is handled: from 0x10800
        // the first piece ends at 0x11000. Each piece sets at most one modified mark. Diverged
        // marks start empty and come back through later queries.
        const uint32_t page_end = (a | 0xFFFu) + 1;
        const uint32_t e = page_end < hi ? page_end : hi;
        if (std::memcmp(ram + a, text_ref_image + (a - text_ref_lo), e - a) != 0)
            bit_set(text_modified_bitmap, a >> 12);
        a = e;
    }
    text_watch_rebuild();
}

uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < 64 ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < 64 ? text_diverged_bitmap[i] : 0; }

void dirty_ram_text_exact_mismatch_stats(uint64_t *count, DirtyRamTextMismatch *last)
{
    if (count)
        *count = g_text_exact_mismatches;
    if (last)
        *last = {g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch,
                 g_text_exact_last_live, g_text_exact_last_ref};
}

// ---- Kernel bless ------------------------------------------------------------------------

static void kbless_setup()
{
    if (s_env_bless < 0) {
        // On unless the value starts with '0'; the patch ranges switch below follows the same
        // rule.
        const char *v = std::getenv("PSX_KERNEL_BLESS");
        s_env_bless = (!v || v[0] != '0') ? 1 : 0;
    }
    if (s_env_ranges < 0) {
        const char *v = std::getenv("PSX_KERNEL_PATCH_RANGES");
        s_env_ranges = (v && v[0] == '0') ? 0 : 1;
    }
    // More bodies than kbless_state has entries would index past it, so the feature is turned off
    // instead.
    kbless_enabled = (s_env_bless && psx_bios_kernel_body_count <= kMaxBodies) ? 1 : 0;
    s_kb_lo = psx_bios_image.kernel_window_start;
    s_kb_span = psx_bios_image.kernel_window_end > s_kb_lo ? psx_bios_image.kernel_window_end - s_kb_lo : 0;
    s_kb_rom_off = psx_bios_image.kernel_rom_offset;
    s_kb_pr = psx_bios_kernel_patch_ranges;
    s_kb_pr_n = s_kb_pr ? psx_bios_kernel_patch_range_count : 0;
    if (!s_env_ranges)
        s_kb_pr_n = 0;
    const uint32_t n = psx_bios_kernel_bodies ? psx_bios_kernel_body_count : 0;
    s_kb_sorted = 1;
    s_kb_max_len = 0;
    for (uint32_t i = 0; i < n && i < kMaxBodies; ++i) {
        const PsxKernelBody &b = psx_bios_kernel_bodies[i];
        // One row out of order is enough to make kbless_store scan the whole table. The longest
        // body is gathered in the same pass.
        if (i > 0 && b.body_start < psx_bios_kernel_bodies[i - 1].body_start)
            s_kb_sorted = 0;
        if (b.body_end > b.body_start && b.body_end - b.body_start > s_kb_max_len)
            s_kb_max_len = b.body_end - b.body_start;
    }
    if (s_kb_span == 0) {
        kbless_enabled = 0;
        return;
    }
    // The compare reads the ROM at this offset, so a window past its end stops the program here
    // rather than reading out of bounds later. The sum is 64-bit to keep it from wrapping.
    if ((uint64_t)s_kb_rom_off + s_kb_span > PSX_BIOS_ROM_BYTES) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, PSX_BIOS_ROM_BYTES);
        std::exit(1);
    }
}

int psx_kernel_bless_dispatchable(uint32_t addr)
{
    if (kbless_enabled < 0)
        kbless_setup();
    if (kbless_enabled == 0 || addr - s_kb_lo >= s_kb_span)
        return 0;
    const PsxKernelBody *rows = psx_bios_kernel_bodies;
    const uint32_t n = psx_bios_kernel_body_count;
    if (!rows || n == 0)
        return 0;
    // The rows must ascend by entry for this search. Signed 64-bit bounds let hi fall to -1 when
    // addr is below the first entry.
    int64_t lo = 0, hi = (int64_t)n - 1, found = -1;
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        if (rows[mid].entry == addr) {
            found = mid;
            break;
        }
        if (rows[mid].entry < addr)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    if (found < 0)
        return 0;
    uint8_t &v = kbless_state[found];
    if (v == 1) {
        ++kbless_native_hits;
        return 1;
    }
    // A refusal is remembered too, so a patched body is not compared on each call. It gets another
    // chance once a write into it resets the row.
    if (v == 2)
        return 0;
    ++kbless_verifies;
    const PsxKernelBody &b = rows[found];
    // A body outside the window or the RAM can never be verified.
    const uint64_t win_end = (uint64_t)s_kb_lo + s_kb_span;
    // Starts as differing, so a body that fails the bounds test is refused without reading memory.
    int differ = 1;
    if (b.body_start <= b.body_end && b.body_start >= s_kb_lo && b.body_end <= win_end &&
        b.body_end <= g_psx_ram_size)
        differ = psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, ram_bytes(), memory_get_bios_ptr(), s_kb_lo, s_kb_rom_off,
                                      b.body_start, b.body_end, &kbless_patch_skips);
    if (differ) {
        v = 2;
        ++kbless_mismatches;
        return 0;
    }
    v = 1;
    ++kbless_native_hits;
    return 1;
}

void psx_kernel_bless_note_range(uint32_t offset, uint32_t len)
{
    if (len == 0)
        return;
    if (overlaps_kernel_window(offset, len))
        kbless_reset_all(1);
}

void psx_kernel_bless_stats(uint64_t out[8])
{
    if (!out)
        return;
    const uint32_t n = psx_bios_kernel_body_count < kMaxBodies ? psx_bios_kernel_body_count : kMaxBodies;
    uint64_t blessed = 0, refused = 0;
    for (uint32_t i = 0; i < n; ++i) {
        blessed += kbless_state[i] == 1;
        refused += kbless_state[i] == 2;
    }
    out[0] = psx_bios_kernel_body_count;
    out[1] = blessed;
    out[2] = refused;
    out[3] = kbless_native_hits;
    out[4] = kbless_verifies;
    out[5] = kbless_invalidations;
    out[6] = s_kb_pr_n;
    out[7] = kbless_patch_skips;
}

int psx_kernel_patch_range_ends_at(uint32_t addr) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr); }

// The verdicts are dropped without counting them as invalidations; bodies are compared again on
// their next dispatch.
void psx_kernel_bless_resync_after_restore() { std::memset(kbless_state, 0, sizeof kbless_state); }

void psx_kernel_bless_reset_for_boot()
{
    // Back to -1 so the next dispatch query runs the setup again and takes the window, patch
    // ranges and body table as they are then. The cached environment switches are kept.
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    s_kb_sorted = 0;
    s_kb_max_len = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
    kbless_native_hits = kbless_verifies = kbless_invalidations = kbless_mismatches = kbless_patch_skips = 0;
}

// ---- Overlay watch ---------------------------------------------------------------------------

void overlay_watch_set_range(uint32_t offset, uint32_t len)
{
    if (len == 0 || offset >= g_psx_ram_size)
        return;
    const uint32_t last = clamp_last(offset, len);
    for (uint32_t page = offset >> 12; page <= last >> 12; ++page) {
        bit_set(overlay_watch_bitmap, page);
        // Must be set here, because dirty_ram_note_page_mark returns early for a page that already
        // has a note, such as one with interpreted code. Without it the short path would take the
        // store and the page generation would not move.
        g_dirty_ram_note_more_page[page] = 1;
        dirty_ram_note_page_mark(page);
    }
}

void overlay_watch_clear_range(uint32_t offset, uint32_t len)
{
    if (len == 0 || offset >= g_psx_ram_size)
        return;
    const uint32_t last = clamp_last(offset, len);
    for (uint32_t page = offset >> 12; page <= last >> 12; ++page) {
        bit_clear(overlay_watch_bitmap, page);
        // Recomputed rather than zeroed, since the page may still need notes for the text guard or
        // for interpreted code. The page generation is kept.
        dirty_ram_note_page_sync(page);
    }
}

// A changed sum tells that some page of the range was written while watched: generations 2 and 5
// give 7, and one store to either gives 8. The grain is a page, so a store beside the range but in
// the same page counts as well.
uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t len)
{
    if (len == 0 || offset >= g_psx_ram_size)
        return 0;
    const uint32_t last = clamp_last(offset, len);
    uint32_t sum = 0;
    for (uint32_t page = offset >> 12; page <= last >> 12; ++page)
        sum += overlay_page_gen[page];
    return sum;
}

void overlay_watch_invalidate_after_ram_restore()
{
    // A restore does not report its writes store by store, so all generations move. Three pages
    // that summed to 7 now give 10, and sums taken before the restore no longer match.
    for (uint32_t &g : overlay_page_gen)
        ++g;
    overlay_loader_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    std::memset(kbless_state, 0, sizeof kbless_state);
    overlay_loader_resync_validation_after_restore();
}
