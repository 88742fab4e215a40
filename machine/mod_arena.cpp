// Mod memory arenas: allocation, DMA address resolution, the machine-state
// section with its layout cookie, and the render-pass page journal.
#include "machine/mod_arena.h"

#include <cstdlib>
#include <cstring>

#include "machine/memory.h"
#include "machine/mmio.h"

// Running total of pages saved; a rollback does not lower it.
uint64_t g_render_pass_mod_pages = 0;

// ---- Allocation ---------------------------------------------------------------

static uint32_t bump(uint8_t *base, uint32_t cap, uint32_t used, uint32_t len, uint32_t align, uint32_t *new_used)
{
    // Failure is UINT32_MAX because offset 0 is a valid result, namely the first block of an empty
    // arena.
    if (len == 0)
        return UINT32_MAX;
    if (align == 0)
        align = 1;
    // The rounding below works by masking, which is only correct for powers of two.
    if ((align & (align - 1)) != 0 || align > 4096)
        return UINT32_MAX;
    // Rounds up in 64 bits so the sum cannot wrap. With 0x11 bytes used and alignment 0x10 the
    // block starts at 0x20.
    const uint64_t off = ((uint64_t)used + align - 1) & ~(uint64_t)(align - 1);
    // The first test keeps cap - off from underflowing in the second.
    if (off > cap || cap - off < len)
        return UINT32_MAX;
    // Blocks are handed out zeroed. The new size is only reported, and the caller has to store it
    // for the allocation to count.
    std::memset(base + off, 0, len);
    *new_used = (uint32_t)off + len;
    return (uint32_t)off;
}

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align)
{
    uint32_t used = 0;
    const uint32_t off =
        bump(memory_mod_arena_ptr(), PSX_MOD_ARENA_BYTES, memory_mod_arena_used(), len, align, &used);
    // Callers get a guest address, so here 0 stands for failure; the used size stays unchanged in
    // that case.
    if (off == UINT32_MAX)
        return 0;
    memory_set_mod_arena_used(used);
    return PSX_MOD_ARENA_BASE + off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align)
{
    const uint32_t cur = memory_gpu_dma_arena_used();
    if (cur > PSX_GPU_DMA_ARENA_BYTES)
        return 0;
    uint32_t used = 0;
    const uint32_t off = bump(memory_gpu_dma_arena_ptr(), PSX_GPU_DMA_ARENA_BYTES, cur, len, align, &used);
    if (off == UINT32_MAX)
        return 0;
    memory_set_gpu_dma_arena_used(used);
    return PSX_GPU_DMA_ARENA_BASE + off;
}

uint32_t psx_mod_alloc_guest_memory(uint32_t len, uint32_t align) { return psx_mod_memory_alloc(len, align); }
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t len, uint32_t align) { return psx_mod_gpu_dma_memory_alloc(len, align); }

// ---- Address resolution ------------------------------------------------------------

static inline uint32_t resolve(uint32_t a)
{
    const uint32_t used = memory_gpu_dma_arena_used();
    // All four bytes must be in use: with 0x102 bytes used, 0x800100 has only two left and is
    // treated as RAM. The offset is compared first so that the subtraction after it cannot
    // underflow.
    if (a >= 0x800000u && used <= PSX_GPU_DMA_ARENA_BYTES && a - 0x800000u < used && used - (a - 0x800000u) >= 4)
        return a;
    return a & g_psx_ram_mask & 0x7FFFFFu;
}

// DMA addresses keep 24 bits, while packet keys drop only the segment bits; both are aligned down
// to a word.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) { return resolve(addr & 0xFFFFFCu); }
uint32_t psx_gpu_packet_key(uint32_t addr) { return resolve(addr & 0x1FFFFFFCu); }

int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t len)
{
    const uint32_t used = memory_gpu_dma_arena_used();
    if (len == 0 || used > PSX_GPU_DMA_ARENA_BYTES)
        return 0;
    // An address below the arena wraps to a huge offset, for example 0x100 becomes 0xFF800100, so
    // the single comparison below rejects both sides.
    const uint32_t off = (addr & 0x1FFFFFFFu) - 0x800000u;
    return off < used && len <= used - off;
}

// ---- Snapshot -------------------------------------------------------------------------

static inline uint32_t rd32(const uint8_t *p)
{
    // Assembled byte by byte, so the snapshot format is little-endian whatever the host's byte
    // order or the buffer's alignment.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void wr32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Used sizes as the snapshot sees them (a GPU-DMA size beyond the arena is
// treated as the whole arena, never more).
static uint32_t used_mod() { return memory_mod_arena_used(); }
static uint32_t used_gpu()
{
    const uint32_t d = memory_gpu_dma_arena_used();
    return d <= PSX_GPU_DMA_ARENA_BYTES ? d : PSX_GPU_DMA_ARENA_BYTES;
}

uint32_t psx_mod_memory_snapshot_bytes()
{
    const uint32_t m = used_mod(), d = used_gpu();
    // Four header words precede the data: 0x100 and 0x40 bytes used give 0x150. With nothing
    // allocated there is no section at all.
    return (m == 0 && d == 0) ? 0 : m + d + 16;
}

void psx_mod_memory_snapshot_write(uint8_t *buf)
{
    // The buffer must hold psx_mod_memory_snapshot_bytes() bytes, as no size is passed to check
    // against.
    const uint32_t m = used_mod(), d = used_gpu();
    if (!buf || (m == 0 && d == 0))
        return;
    wr32(buf, PSX_MOD_SNAPSHOT_VERSION);
    wr32(buf + 4, PSX_GPU_DMA_ARENA_BYTES);
    wr32(buf + 8, m);
    wr32(buf + 12, d);
    std::memcpy(buf + 16, memory_mod_arena_ptr(), m);
    std::memcpy(buf + 16 + m, memory_gpu_dma_arena_ptr(), d);
}

int psx_mod_memory_snapshot_validate(const uint8_t *buf, uint32_t size)
{
    // The sizes must equal the current allocations, because loading restores contents only and
    // never the used sizes. The same allocations must therefore be in place first.
    const uint32_t m = used_mod(), d = used_gpu();
    if (!buf || size < 16 || (m == 0 && d == 0) || size != m + d + 16)
        return 0;
    return rd32(buf) == PSX_MOD_SNAPSHOT_VERSION && rd32(buf + 4) == PSX_GPU_DMA_ARENA_BYTES && rd32(buf + 8) == m &&
           rd32(buf + 12) == d;
}

int psx_mod_memory_snapshot_read(const uint8_t *buf, uint32_t size)
{
    if (!psx_mod_memory_snapshot_validate(buf, size))
        return 0;
    const uint32_t m = used_mod(), d = used_gpu();
    if (g_psx_render_pass_active) {
        // Both arenas are journaled before either is overwritten, so a failure leaves their
        // contents untouched. GPU-DMA pages start at bit 256 because the mod arena's 0x100000
        // bytes fill the first 256 pages.
        if ((m && !rp_mod_journal(0, 0, 0, m)) || (d && !rp_mod_journal(1, 256, 0, d)))
            return 0;
    }
    std::memcpy(memory_mod_arena_ptr(), buf + 16, m);
    std::memcpy(memory_gpu_dma_arena_ptr(), buf + 16 + m, d);
    return 1;
}

uint32_t psx_mod_memory_layout_cookie()
{
    const uint32_t m = used_mod(), d = used_gpu();
    if (m == 0 && d == 0)
        return 0;
    // Multiplying by an odd constant is a bijection on 32-bit words, so with
    // either size fixed, any change of the other changes the cookie; the two
    // products are mixed so that changes of both rarely cancel.
    const uint32_t c = (d * 0x9E3779B1u) ^ (m * 0x85EBCA77u) ^ 0x6B43A9B5u;
    // 0 is reserved for "nothing allocated", so a product that happens to be 0 becomes 1.
    return c ? c : 1;
}

// ---- Render-pass journal ------------------------------------------------------------------

namespace {
constexpr uint32_t kEntryStride = 4112;  // pointer, bit index, padding, 4096 bytes
struct JournalHead {
    uint8_t *page;
    uint32_t bit;
    uint32_t pad;
};
static_assert(sizeof(JournalHead) == 16, "journal entry head");
}  // namespace

// A bit is set exactly while its page has an entry in the log. Capacity and count below are in
// entries, not bytes.
static uint8_t s_rp_mod_bits[PSX_MOD_JOURNAL_BITS / 8];
static uint8_t *s_rp_mod_log = nullptr;
static uint32_t s_rp_mod_cap = 0;
static uint32_t s_rp_mod_n = 0;

// Has to be called before the range is written, since it saves the current bytes. Returns 1 also
// when there is nothing to save, 0 when a page could not be recorded.
int rp_mod_journal(int arena, uint32_t page_base, uint32_t offset, uint32_t len)
{
    uint8_t *base = arena == 0 ? memory_mod_arena_ptr() : memory_gpu_dma_arena_ptr();
    const uint32_t cap = arena == 0 ? PSX_MOD_ARENA_BYTES : PSX_GPU_DMA_ARENA_BYTES;
    if (len == 0 || offset >= cap)
        return 1;
    if (len > cap - offset)
        len = cap - offset;
    const uint32_t first = offset / PSX_MOD_JOURNAL_PAGE;
    // Covers each page the range touches: offset 0xFFF with length 2 saves pages 0 and 1.
    const uint32_t last = (offset + len - 1) / PSX_MOD_JOURNAL_PAGE;
    for (uint32_t p = first; p <= last; ++p) {
        const uint32_t bit = page_base + p;
        if (bit >= PSX_MOD_JOURNAL_BITS)
            return 0;
        // Only the first image of a page is kept; a later one would already hold bytes changed by
        // the pass.
        if (s_rp_mod_bits[bit >> 3] & (1u << (bit & 7)))
            continue;
        if (s_rp_mod_n == s_rp_mod_cap) {
            const uint32_t ncap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
            void *grown = std::realloc(s_rp_mod_log, (size_t)ncap * kEntryStride);
            // On failure realloc leaves the old block valid, so the entries made so far can still
            // be rolled back.
            if (!grown)
                return 0;
            s_rp_mod_log = static_cast<uint8_t *>(grown);
            s_rp_mod_cap = ncap;
        }
        uint8_t *e = s_rp_mod_log + (size_t)s_rp_mod_n * kEntryStride;
        JournalHead h{base + (size_t)p * PSX_MOD_JOURNAL_PAGE, bit, 0};
        std::memcpy(e, &h, sizeof h);
        std::memcpy(e + sizeof h, h.page, PSX_MOD_JOURNAL_PAGE);
        ++s_rp_mod_n;
        // Marked only once the copy is complete, so a failed attempt never makes a page look
        // saved.
        s_rp_mod_bits[bit >> 3] |= (uint8_t)(1u << (bit & 7));
        ++g_render_pass_mod_pages;
    }
    return 1;
}

void render_pass_mod_arenas_rollback()
{
    for (uint32_t i = s_rp_mod_n; i-- > 0;) {
        const uint8_t *e = s_rp_mod_log + (size_t)i * kEntryStride;
        JournalHead h;
        std::memcpy(&h, e, sizeof h);
        std::memcpy(h.page, e + sizeof h, PSX_MOD_JOURNAL_PAGE);
        // Clearing bits entry by entry empties the map without touching the rest of it.
        s_rp_mod_bits[h.bit >> 3] &= (uint8_t)~(1u << (h.bit & 7));
    }
    // The log buffer is kept, so the next pass reuses its capacity.
    s_rp_mod_n = 0;
}

uint32_t render_pass_mod_journal_entries() { return s_rp_mod_n; }

uint64_t render_pass_mod_arenas_hash()
{
    // Hashes the used bytes only, the mod arena first, by xor and multiply per byte, so the result
    // depends on byte order as well as content.
    uint64_t h = 0x14650FB0739D0383ull;
    const uint8_t *p = memory_mod_arena_ptr();
    for (uint32_t i = 0, m = used_mod(); i < m; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    p = memory_gpu_dma_arena_ptr();
    for (uint32_t i = 0, d = used_gpu(); i < d; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}
