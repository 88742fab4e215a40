#include "machine/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_records.h"
#include "diag/trace_rings.h"
#include "runtime/dirty_ram.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/mmio.h"
#include "machine/pgxp.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_bios_module.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/psx_translated.h"
#include "overlay/overlay_loader.h"
#include "runtime/data_shards.h"
#include "runtime/lockstep.h"
#include "machine/mod_arena.h"
#include "render/render_pass.h"
#include "platform/file.h"

// Game-start switch of the function trace: the write filters apply only
// once the game runs.
int fntrace_is_game_started();

// Observers of guest accesses: lockstep record/replay, data-shard recording
// and the overlay runner's pre-store flush (runtime/lockstep.h,
// runtime/data_shards.h, overlay/overlay_loader.h).

// Set while a recorded access performs its bus access, so that nested
// accesses are not recorded twice.
static int s_ls_op_active = 0;

// ---- Backing stores ----------------------------------------------------------
alignas(64) static uint8_t ram[PSX_RAM_BACKING_BYTES];
alignas(64) static uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
alignas(64) static uint8_t bios_rom[PSX_BIOS_ROM_BYTES];
static uint8_t mod_memory[PSX_MOD_ARENA_BYTES];
static uint8_t mod_gpu_dma_memory[PSX_GPU_DMA_ARENA_BYTES];
static uint32_t mod_memory_used = 0;
static uint32_t mod_gpu_dma_memory_used = 0;

uint8_t *g_psx_ram = ram;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;

// The SR word the bus watches for cache isolation; with none set it points
// at a zero word, so that the store paths read it without a null test.
static uint32_t s_no_sr = 0;
static uint32_t *sr_ptr = &s_no_sr;
static uint32_t cache_ctrl = 0;
static uint32_t s_bios_checksum = 0;

uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_kseg2_ignored_reads = 0;
int g_host_store_depth = 0;
uint32_t g_debug_last_store_pc = 0;
PsxStoreWatchEntry g_d44_ring[32];
uint64_t g_d44_seq = 0;
PsxRamStoreObserver g_memory_ram_store_observer = nullptr;

static constexpr uint32_t STORE_WATCH_POS = PSX_STORE_WATCH_POS;
uint32_t g_psx_store_not_plain = 0;

void memory_store_plain_sync() {
    const PsxRamStoreObserver obs = g_memory_ram_store_observer;
    g_psx_store_not_plain = (g_ls_mode != 0 ? PSX_STORE_NP_LOCKSTEP : 0u) |
                            (g_ds_recording != 0 ? PSX_STORE_NP_DATA_SHARD : 0u) |
                            (g_dma_exec_depth != 0 ? PSX_STORE_NP_DMA : 0u) |
                            (g_host_store_depth != 0 ? PSX_STORE_NP_HOST : 0u) |
                            (g_overlay_flush_pending_cycles != nullptr ? PSX_STORE_NP_OVERLAY : 0u) |
                            (obs != nullptr && obs != dirty_ram_note_store ? PSX_STORE_NP_OBSERVER : 0u) |
                            (g_parity_trace_live || g_card_data_watch_armed ? PSX_STORE_NP_DIAG : 0u) |
                            (g_psx_render_pass_active != 0 ? PSX_STORE_NP_RENDER_PASS : 0u);
}

// Quick-store pages. A RAM address has bits 28..23 clear, so its page index
// is seg << 17 | k with the segment seg (address bits 31..29, 0 to 5 below
// KSEG2) and k below 2048; k & (mask >> 12) is the RAM page it mirrors.
uint8_t g_psx_store_quick_page[1u << 20];
static uint32_t s_quick_pages_mask = 0;  // RAM page mask the table was built for

static inline void quick_page_set(uint32_t k, uint32_t ram_page) {
    const uint8_t v = dirty_ram_store_needs_note(ram_page << 12) ? 0 : 1;
    for (uint32_t seg = 0; seg < 6; ++seg) g_psx_store_quick_page[(seg << 17) | k] = v;
}

void memory_store_quick_pages_sync() {
    const uint32_t m = g_psx_ram_mask >> 12;
    for (uint32_t k = 0; k < 2048; ++k) quick_page_set(k, k & m);
    s_quick_pages_mask = m;
}

void memory_store_quick_page_sync(uint32_t ram_page) {
    const uint32_t m = g_psx_ram_mask >> 12;
    if (m != s_quick_pages_mask) {
        memory_store_quick_pages_sync();
        return;
    }
    if (ram_page > m) return;  // beyond the RAM: no address reaches it
    for (uint32_t k = ram_page; k < 2048; k += m + 1) quick_page_set(k, ram_page);
}

uint8_t *memory_get_ram_ptr() { return ram; }
uint8_t *memory_get_scratchpad_ptr() { return scratchpad; }
const uint8_t *memory_get_bios_ptr() { return bios_rom; }
void memory_set_sr_ptr(uint32_t *p) { sr_ptr = p ? p : &s_no_sr; }
uint32_t memory_get_sr() { return *sr_ptr; }
uint32_t memory_get_cache_ctrl() { return cache_ctrl; }
uint32_t memory_get_bios_checksum() { return s_bios_checksum; }
uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
void memory_clear_low_boot_scratch() { std::memset(ram, 0, 16); }

uint8_t *memory_mod_arena_ptr() { return mod_memory; }
uint8_t *memory_gpu_dma_arena_ptr() { return mod_gpu_dma_memory; }
void memory_set_mod_arena_used(uint32_t used) {
    mod_memory_used = used <= PSX_MOD_ARENA_BYTES ? used : PSX_MOD_ARENA_BYTES;
}
void memory_set_gpu_dma_arena_used(uint32_t used) { mod_gpu_dma_memory_used = used; }
uint32_t memory_gpu_dma_arena_used() { return mod_gpu_dma_memory_used; }
uint32_t memory_mod_arena_used() { return mod_memory_used; }

// ---- Little-endian helpers ---------------------------------------------------

static inline uint32_t le_read(const uint8_t *p, uint32_t w) {
    uint32_t v = 0;
    std::memcpy(&v, p, w);
    return v;
}
static inline void le_write(uint8_t *p, uint32_t v, uint32_t w) { std::memcpy(p, &v, w); }

// Access of w bytes at offset off of a region of size (power of two), wrapping
// within the region when the access would run past its end.
static inline uint32_t region_read(const uint8_t *base, uint32_t off, uint32_t w, uint32_t mask) {
    if (off + w - 1 <= mask) return le_read(base + off, w);
    uint32_t v = 0;
    for (uint32_t k = 0; k < w; ++k) v |= static_cast<uint32_t>(base[(off + k) & mask]) << (8 * k);
    return v;
}
static inline void region_write(uint8_t *base, uint32_t off, uint32_t v, uint32_t w, uint32_t mask) {
    if (off + w - 1 <= mask) {
        le_write(base + off, v, w);
        return;
    }
    for (uint32_t k = 0; k < w; ++k) base[(off + k) & mask] = static_cast<uint8_t>(v >> (8 * k));
}

static inline bool gpu_arena_ok(uint32_t off, uint32_t w) {
    return mod_gpu_dma_memory_used <= PSX_GPU_DMA_ARENA_BYTES && off + w <= mod_gpu_dma_memory_used;
}
static inline bool mod_arena_ok(uint32_t off, uint32_t w) {
    return off + w <= mod_memory_used;
}

// ---- Raw reads -----------------------------------------------------------------

static inline uint32_t raw_read(uint32_t addr, uint32_t w) {
    if ((addr & 0x1F800000u) == 0) return region_read(ram, addr & g_psx_ram_mask, w, g_psx_ram_mask);
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x01000000u) {
        const uint32_t off = phys - 0x800000u;
        return gpu_arena_ok(off, w) ? le_read(mod_gpu_dma_memory + off, w) : 0;
    }
    if (phys < 0x1F000000u) return 0;
    if (phys < 0x1F800000u) {
        const uint32_t off = phys - 0x1F000000u;
        if (mod_arena_ok(off, w)) return le_read(mod_memory + off, w);
        return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu);
    }
    if (phys < 0x1F800400u) return region_read(scratchpad, phys - 0x1F800000u, w, PSX_SCRATCHPAD_BYTES - 1);
    if (phys >= 0x1F801000u && phys <= 0x1F803FFFu) {
        if (w == 4) return mmio_read32(phys);
        if (w == 2) return mmio_read16(phys);
        return mmio_read8(phys);
    }
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u)
        return region_read(bios_rom, phys - 0x1FC00000u, w, PSX_BIOS_ROM_BYTES - 1);
    return 0;
}

uint32_t psx_read_word_raw(uint32_t addr) { return raw_read(addr, 4); }
uint32_t psx_read_half_raw(uint32_t addr) { return raw_read(addr, 2); }
uint32_t psx_read_byte_raw(uint32_t addr) { return raw_read(addr, 1); }

// ---- Word write filters ------------------------------------------------------

// The retail SCPH-1001 check: the image is SCPH-1001 and the RAM word at the
// storing pc still equals the ROM word it was copied from (kernel code from
// ROM 0x10000 to RAM 0x500, shell code from ROM 0x18000 to RAM 0x30000).
// The active image is the SCPH-1001 retail image when the low 32 bits of
// its fingerprint are the CRC-32 the known-image list gives that model.
static bool active_bios_is_scph1001() {
    const uint32_t crc = static_cast<uint32_t>(psx_bios_image.fingerprint);
    for (const PsxKnownBiosImage &r : psx_known_bios_images)
        if (std::strcmp(r.model, "SCPH-1001") == 0) return crc == r.crc32;
    return false;
}

bool memory_scph1001_code_intact(uint32_t pc) {
    if (!active_bios_is_scph1001()) return false;
    const uint32_t off = pc & 0x1FFFFFFFu & g_psx_ram_mask & ~3u;
    const uint32_t rom_off = off < 0x30000u ? off + 0xFB00u : off - 0x18000u;
    if (rom_off > PSX_BIOS_ROM_BYTES - 4) return false;
    return le_read(ram + off, 4) == le_read(bios_rom + rom_off, 4);
}

static int velk_card_evcb_protect() {
    static int cached = -1;
    if (cached < 0) {
        const char *v = std::getenv("PSX_VELK_CARD_EVCB_PROTECT");
        cached = (v && v[0] == '1') ? 1 : 0;
    }
    return cached;
}

static bool word_store_filtered(uint32_t pos, uint32_t value) {
    const uint32_t pc = g_debug_last_store_pc;
    // Every rule targets the first 16 bytes or the card event-block store.
    if (pos >= 16 && !(pc == PSX_CARD_EVCB_STORE_PC && value == PSX_CARD_EVCB_STORE_VALUE)) return false;
    if (!fntrace_is_game_started()) return false;
    if (pos < 16 && pc == 0x00000F00u && memory_scph1001_code_intact(pc)) return true;
    if (pos == 0) {
        switch (pc) {
        case 0x80012434u:
        case 0x800125ACu:
        case 0xBFC04E90u:
        case 0xBFC04EF0u:
        case 0xBFC05164u:
        case 0xBFC0D634u:
            return true;
        case 0x80056EB4u:
        case 0x800585E4u:
        case 0x80058788u:
        case 0x80059C50u:
            if (memory_scph1001_code_intact(pc)) return true;
            break;
        default:
            break;
        }
    }
    if (velk_card_evcb_protect() && pc == PSX_CARD_EVCB_STORE_PC && value == PSX_CARD_EVCB_STORE_VALUE && pos > 3 &&
        pos + 8 <= 0x7FFFFFu && pos + 12 <= PSX_RAM_BACKING_BYTES && memory_scph1001_code_intact(pc)) {
        const uint32_t status = le_read(ram + pos, 4);
        const uint32_t cls = le_read(ram + pos - 4, 4);
        const uint32_t mode = le_read(ram + pos + 8, 4);
        const uint32_t spec = le_read(ram + pos + 4, 4);
        const bool spec_ok = spec == 0x4u || spec == 0x100u || spec == 0x200u || spec == 0x2000u || spec == 0x8000u;
        if (status == 0x4000u && cls == 0xF0000011u && mode == 0x2000u && spec_ok) return true;
    }
    return false;
}

static void store_watch_note(uint32_t value) {
    PsxStoreWatchEntry &e = g_d44_ring[g_d44_seq % 32];
    e.seq = g_d44_seq;
    e.value = value;
    e.old_value = le_read(ram + STORE_WATCH_POS, 4);
    e.pc = g_debug_last_store_pc;
    e.dma_depth = static_cast<uint32_t>(g_dma_exec_depth);
    e.dma_ch = static_cast<uint32_t>(g_dma_cur_ch);
    e.dma_madr = g_dma_cur_madr;
    e.dma_bcr = g_dma_cur_bcr;
    e.frame = static_cast<uint32_t>(s_frame_count);
    ++g_d44_seq;
}

// ---- Raw stores ----------------------------------------------------------------

// The diagnostic store watches: the writer is the DMA's initiator while DMA
// code runs, else the storing pc.
static __attribute__((noinline)) void diag_store_note(uint32_t pos, uint32_t value, uint32_t w) {
    const uint32_t writer = g_dma_exec_depth > 0 && g_dma_initiator_pc ? g_dma_initiator_pc : g_debug_last_store_pc;
    parity_trace_note_write(pos, (int)w, writer);
    card_data_writes_check(pos, w == 4 ? value : value & ((1u << (8 * w)) - 1u), (int)w);
}

static inline void ram_store(uint32_t addr, uint32_t value, uint32_t w) {
    const uint32_t pos = addr & g_psx_ram_mask;
    if (w == 4) {
        if (word_store_filtered(pos, value)) return;
        if (pos == STORE_WATCH_POS) store_watch_note(value);
    }
    if (__builtin_expect(g_psx_store_not_plain & PSX_STORE_NP_DIAG, 0)) diag_store_note(pos, value, w);
    // The dirty-RAM observer is called directly, and skipped for stores it
    // has nothing to note.
    if (PsxRamStoreObserver obs = g_memory_ram_store_observer) {
        if (obs != dirty_ram_note_store)
            obs(pos, w, value);
        else if (dirty_ram_store_needs_note(pos))
            dirty_ram_note_store(pos, w, value);
    }
    if (g_dma_exec_depth > 0 || g_host_store_depth > 0) pgxp_invalidate_word(pos);
    region_write(ram, pos, value, w, g_psx_ram_mask);
}

static inline void raw_store(uint32_t addr, uint32_t value, uint32_t w) {
    ++g_guest_store_count;
    if ((*sr_ptr & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        // Cache isolated: the store goes to the cache, not to memory.
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        psx_icache_isc_store(cache_ctrl, addr, value);
        if ((cache_ctrl & 0x81u) == 0x80u)
            for (uint32_t k = 0; k < w; ++k) scratchpad[(addr + k) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * k));
        return;
    }
    if (w == 4 && addr == PSX_CACHE_CTRL_ADDR) {
        cache_ctrl = value;
        return;
    }
    if (addr > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_writes;
        return;
    }
    if ((addr & 0x1F800000u) == 0) {
        ram_store(addr, value, w);
        return;
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x01000000u) {
        const uint32_t off = phys - 0x800000u;
        if (gpu_arena_ok(off, w)) le_write(mod_gpu_dma_memory + off, value, w);
        return;
    }
    if (phys < 0x1F000000u) return;
    if (phys < 0x1F800000u) {
        const uint32_t off = phys - 0x1F000000u;
        if (mod_arena_ok(off, w)) le_write(mod_memory + off, value, w);
        return;
    }
    if (phys < 0x1F800400u) {
        if (g_dma_exec_depth > 0 || g_host_store_depth > 0) pgxp_invalidate_word(phys);
        region_write(scratchpad, phys - 0x1F800000u, value, w, PSX_SCRATCHPAD_BYTES - 1);
        return;
    }
    if (phys >= 0x1F801000u && phys <= 0x1F803FFFu) {
        if (w == 4)
            mmio_write32(phys, value);
        else if (w == 2)
            mmio_write16(phys, value & 0xFFFFu);
        else
            mmio_write8(phys, value & 0xFFu);
    }
    // ROM and unmapped addresses: dropped.
}

void psx_write_word_raw(uint32_t addr, uint32_t value) { raw_store(addr, value, 4); }
void psx_write_half_raw(uint32_t addr, uint32_t value) { raw_store(addr, value & 0xFFFFu, 2); }
void psx_write_byte_raw(uint32_t addr, uint32_t value) { raw_store(addr, value & 0xFFu, 1); }

// ---- Front ends ------------------------------------------------------------------

// The bus read behind the front ends: the cache-control word, KSEG2, else
// the raw decode.
static inline uint32_t bus_read(uint32_t addr, uint32_t w) {
    if (w == 4 && addr == PSX_CACHE_CTRL_ADDR) return cache_ctrl;
    if (addr > 0xBFFFFFFFu) {
        ++g_kseg2_ignored_reads;
        return 0;
    }
    return raw_read(addr, w);
}

int g_ram_read_watch_active = 0;

// Reads while lockstep or data-shard recording is on.
static uint32_t observers_read(uint32_t addr, uint32_t w) {
    if (g_ls_mode == 2) return ls_read_hook(addr, static_cast<int>(w), 0);
    if (w != 1 && g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception())
        ds_note_read(addr, static_cast<int>(w));
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        s_ls_op_active = 1;
        const uint32_t v = bus_read(addr, w);
        s_ls_op_active = 0;
        if (!psx_get_in_exception()) ls_read_hook(addr, static_cast<int>(w), v);
        return v;
    }
    return bus_read(addr, w);
}

// Reads while an observer is on: a word read from RAM is also reported to
// the read watch.
static uint32_t observed_read(uint32_t addr, uint32_t w) {
    const uint32_t v = observers_read(addr, w);
    if (w == 4 && g_ram_read_watch_active && addr < 0xC0000000u && (addr & 0x1F800000u) == 0)
        debug_server_trace_ram_read_watch(addr & g_psx_ram_mask, v);
    return v;
}

static inline uint32_t front_read(uint32_t addr, uint32_t w) {
    if (__builtin_expect(g_ls_mode | g_ds_recording | g_ram_read_watch_active, 0)) return observed_read(addr, w);
    return bus_read(addr, w);
}

uint32_t psx_read_word(uint32_t addr) { return front_read(addr, 4); }
uint32_t psx_read_half(uint32_t addr) { return front_read(addr, 2); }
uint32_t psx_read_byte(uint32_t addr) { return front_read(addr, 1); }

// ---- Render-pass stores ------------------------------------------------------------

uint64_t g_render_pass_dropped_writes[6] = {};

// While a pass runs every store comes here. Stores into the used part of
// an arena are journalled page by page first (dropped when the journal
// cannot grow); everything else goes through the pass's store filter,
// which performs or refuses it.
static __attribute__((noinline)) void render_pass_store(uint32_t addr, uint32_t value, uint32_t w) {
    if (addr <= 0xBFFFFFFFu && (addr & 0x1F800000u) != 0) {
        const uint32_t phys = addr & 0x1FFFFFFFu;
        if (phys >= 0x800000u && phys < 0x01000000u && gpu_arena_ok(phys - 0x800000u, w)) {
            if (rp_mod_journal(1, 256, phys - 0x800000u, w)) le_write(mod_gpu_dma_memory + phys - 0x800000u, value, w);
            return;
        }
        if (phys >= 0x1F000000u && phys < 0x1F800000u && mod_arena_ok(phys - 0x1F000000u, w)) {
            if (rp_mod_journal(0, 0, phys - 0x1F000000u, w)) le_write(mod_memory + phys - 0x1F000000u, value, w);
            return;
        }
    }
    RenderPassStoreContext c{ram, g_psx_ram_size, scratchpad, PSX_SCRATCHPAD_BYTES, 0, render_pass_mmio_write};
    if ((*sr_ptr & 0x10000u) && g_dma_exec_depth == 0 && g_host_store_depth == 0) {
        c.isolated = 1;
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        psx_icache_isc_store(cache_ctrl, addr, value);
        if ((cache_ctrl & 0x81u) == 0x80u)
            for (uint32_t k = 0; k < w; ++k) scratchpad[(addr + k) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * k));
    }
    const int r = render_pass_store_to(&c, addr, value, w);
    if (r >= 0 && r < 6) ++g_render_pass_dropped_writes[r];
}

// Stores while an observer is active or a render pass runs.
static void observed_store(uint32_t addr, uint32_t value, uint32_t w) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) {
        render_pass_store(addr, value, w);
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(addr, static_cast<int>(w), value);
        return;
    }
    if (w != 1 && g_ds_recording) {
        if (g_dma_exec_depth > 0)
            ds_note_dma_write();
        else if (!psx_get_in_exception())
            ds_note_write(addr, static_cast<int>(w));
    }
    if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        if (!psx_get_in_exception()) ls_write_hook(addr, static_cast<int>(w), value);
        s_ls_op_active = 1;
        raw_store(addr, value, w);
        s_ls_op_active = 0;
        return;
    }
    raw_store(addr, value, w);
}

static inline void front_store(uint32_t addr, uint32_t value, uint32_t w) {
    if (__builtin_expect(g_ls_mode | g_ds_recording | g_psx_render_pass_active |
                             (g_overlay_flush_pending_cycles != nullptr),
                         0)) {
        observed_store(addr, value, w);
        return;
    }
    raw_store(addr, value, w);
}

uint32_t psx_guest_read_word(uint32_t addr) { return psx_read_word(addr); }
uint32_t psx_guest_read_half(uint32_t addr) { return psx_read_half(addr); }
uint32_t psx_guest_read_byte(uint32_t addr) { return psx_read_byte(addr); }

// The front ends' store: the inline quick store's rules with the bus's own
// SR word for the cache isolation (the front ends have no CPU state),
// writing the backing store the full path writes. A plain store that the
// quick store turns away only because the dirty-RAM observer has something
// to note on its page makes the full path's steps for it here: the count,
// the observer, the bytes (the dirty-RAM observer's common case, which
// only clears caches and reads no RAM, after the bytes). The write
// filters have nothing to drop above the first 16 bytes unless it is the
// card event-block store, the store watch is not this word, the diagnostic
// watches, DMA and host stores are off (the plain-store word), and the
// overlay runner's pre-store flush is tested itself. Everything else takes
// the full path.
// The steps after the count in the general case: the observer, then the bytes.
template <uint32_t W>
static __attribute__((noinline)) void ram_store_observed(uint32_t pos, uint32_t value) {
    const PsxRamStoreObserver obs = g_memory_ram_store_observer;
    if (obs)
        obs(pos, W, value);
    le_write(ram + pos, value, W);
}
template <uint32_t W>
static inline __attribute__((always_inline)) void ram_store_noted_steps(uint32_t pos, uint32_t value) {
    ++g_guest_store_count;
    // The dirty-RAM observer's common case only clears the page's
    // interpreter caches, which reads nothing of RAM: the bytes go first and
    // the clear ends the store (so the store paths need no frame of their own).
    if (__builtin_expect(g_memory_ram_store_observer == dirty_ram_note_store && dirty_ram_note_store_only_clears(pos),
                         1)) {
        le_write(ram + pos, value, W);
        dirty_ram_interp_clear_page(pos >> 12);
        return;
    }
    ram_store_observed<W>(pos, value);
}
template <uint32_t W>
static __attribute__((noinline)) void ram_store_noted(uint32_t pos, uint32_t value) {
    ram_store_noted_steps<W>(pos, value);
}

// The full paths, kept out of line so that the quick stores need no frame.
static __attribute__((noinline)) void front_store_word(uint32_t addr, uint32_t value) { front_store(addr, value, 4); }
static __attribute__((noinline)) void front_store_half(uint32_t addr, uint32_t value) { front_store(addr, value, 2); }
static __attribute__((noinline)) void front_store_byte(uint32_t addr, uint32_t value) { front_store(addr, value, 1); }

template <uint32_t W>
static inline __attribute__((always_inline)) void front_store_w(uint32_t addr, uint32_t value) {
    if (W == 4)
        front_store_word(addr, value);
    else if (W == 2)
        front_store_half(addr, value);
    else
        front_store_byte(addr, value);
}

// The bus store past its first two tests (stores plain, a RAM address
// below KSEG2). DIRECT: the caller knows addr aligned (so the store cannot
// wrap around the end of RAM), and the noted RAM store's steps are made
// here rather than in their own function.
template <uint32_t W, bool DIRECT>
static inline __attribute__((always_inline)) void bus_store_ram(uint32_t addr, uint32_t value) {
    if (__builtin_expect(!(*sr_ptr & 0x10000u), 1)) {
        const uint32_t pos = addr & g_psx_ram_mask;
        if ((DIRECT || __builtin_expect(pos + W - 1 <= g_psx_ram_mask, 1)) &&
            !(W == 4 && (pos == STORE_WATCH_POS ||
                         (value == PSX_CARD_EVCB_STORE_VALUE && g_debug_last_store_pc == PSX_CARD_EVCB_STORE_PC)))) {
            // pos lies below 8 MiB: its page indexes the notes unmasked.
            if (__builtin_expect(g_dirty_ram_note_page[pos >> 12] == 0, 1)) {
                ++g_guest_store_count;
                le_write(ram + pos, value, W);
                return;
            }
            if (!(W == 4 && pos < 16) && g_overlay_flush_pending_cycles == nullptr) {
                if (DIRECT)
                    ram_store_noted_steps<W>(pos, value);
                else
                    ram_store_noted<W>(pos, value);
                return;
            }
        }
    }
    front_store_w<W>(addr, value);
}

template <uint32_t W>
static inline __attribute__((always_inline)) void bus_store(uint32_t addr, uint32_t value) {
    if (__builtin_expect(g_psx_store_not_plain == 0 && addr <= 0xBFFFFFFFu && (addr & 0x1F800000u) == 0, 1)) {
        bus_store_ram<W, false>(addr, value);
        return;
    }
    front_store_w<W>(addr, value);
}

template <uint32_t W>
void psx_mem_store_bus_ram(uint32_t addr, uint32_t value) {
    bus_store_ram<W, true>(addr, W == 4 ? value : value & ((1u << (8 * W)) - 1u));
}
template void psx_mem_store_bus_ram<4>(uint32_t addr, uint32_t value);
template void psx_mem_store_bus_ram<2>(uint32_t addr, uint32_t value);
template void psx_mem_store_bus_ram<1>(uint32_t addr, uint32_t value);

void psx_write_word(uint32_t addr, uint32_t value) { bus_store<4>(addr, value); }
void psx_write_half(uint32_t addr, uint32_t value) { bus_store<2>(addr, value & 0xFFFFu); }
void psx_write_byte(uint32_t addr, uint32_t value) { bus_store<1>(addr, value & 0xFFu); }

// Host stores nest; the plain-store word's bit follows the depth.
static inline void host_store_enter() {
    ++g_host_store_depth;
    g_psx_store_not_plain |= PSX_STORE_NP_HOST;
}
static inline void host_store_leave() {
    if (--g_host_store_depth == 0) g_psx_store_not_plain &= ~PSX_STORE_NP_HOST;
}

void psx_host_write_word(uint32_t addr, uint32_t value) {
    host_store_enter();
    psx_write_word(addr, value);
    host_store_leave();
}
void psx_host_write_half(uint32_t addr, uint32_t value) {
    host_store_enter();
    psx_write_half(addr, value);
    host_store_leave();
}
void psx_host_write_byte(uint32_t addr, uint32_t value) {
    host_store_enter();
    psx_write_byte(addr, value);
    host_store_leave();
}

int psx_peek_word(uint32_t addr, uint32_t *out) {
    if (addr > 0xBFFFFFFFu || (addr & 3u)) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const uint8_t *src = nullptr;
    if ((addr & 0x1F800000u) == 0) {
        const uint32_t off = addr & g_psx_ram_mask;
        if (off + 4 <= g_psx_ram_size) src = ram + off;
    } else if (phys >= 0x1F800000u && phys <= 0x1F8003FCu) {
        src = scratchpad + (phys - 0x1F800000u);
    } else if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFCu) {
        src = bios_rom + (phys - 0x1FC00000u);
    }
    if (!src) return 0;
    if (out) *out = le_read(src, 4);
    return 1;
}

void memory_install_ops(CPUState *ctx) {
    ctx->mem.mem_read32 = psx_read_word;
    ctx->mem.mem_write32 = psx_write_word;
    ctx->mem.mem_read16 = psx_read_half;
    ctx->mem.mem_write16 = psx_write_half;
    ctx->mem.mem_read8 = psx_read_byte;
    ctx->mem.mem_write8 = psx_write_byte;
}

// ---- Load paths with costs -------------------------------------------------------

int g_psx_load_delay = -1;  // PSX_LOAD_DELAY, -1 until read
static int s_mmio_wait = -1;   // PSX_MMIO_WAIT
int g_psx_poll_proof = -1;  // PSX_POLL_PROOF

void memory_reset_env_cache() {
    g_psx_load_delay = -1;
    s_mmio_wait = -1;
    g_psx_poll_proof = -1;
}

int psx_load_delay_enabled() {
    if (g_psx_load_delay < 0) {
        const char *v = std::getenv("PSX_LOAD_DELAY");
        g_psx_load_delay = (v && v[0] == '0') ? 0 : 1;
    }
    return g_psx_load_delay;
}

static int mmio_wait_enabled() {
    if (s_mmio_wait < 0) {
        const char *v = std::getenv("PSX_MMIO_WAIT");
        s_mmio_wait = (v && v[0] == '0') ? 0 : 1;
    }
    return s_mmio_wait;
}

static uint32_t poll_proof_cycles() {
    if (g_psx_poll_proof < 0) {
        const char *v = std::getenv("PSX_POLL_PROOF");
        long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        if (n < 0) n = 0;
        if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
        g_psx_poll_proof = static_cast<int>(n);
    }
    return static_cast<uint32_t>(g_psx_poll_proof);
}

uint32_t psx_load_latency(uint32_t phys, uint32_t width, bool lwc2) {
    phys &= 0x1FFFFFFFu;
    // {word, half, byte, lwc2}
    auto pick = [&](uint32_t wd, uint32_t hf, uint32_t by, uint32_t l2) -> uint32_t {
        if (lwc2) return l2;
        return width == 4 ? wd : (width == 2 ? hf : by);
    };
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) return 0;
    if (phys < 0x00800000u) return pick(5, 5, 5, 4);
    if (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu) return pick(2, 2, 2, 1);
    if (phys >= 0x1F000000u && phys <= 0x1F7FFFFFu) return pick(2, 2, 2, 1);
    if (phys >= 0x1F801000u && phys <= 0x1F802FFFu) {
        if (!mmio_wait_enabled()) return pick(2, 2, 2, 1);
        if (phys >= 0x1F801C00u && phys <= 0x1F801FFFu) return pick(38, 18, 18, 37);
        if (phys >= 0x1F801800u && phys <= 0x1F80180Fu) return pick(26, 14, 8, 25);
        if ((phys >= 0x1F801810u && phys <= 0x1F801817u) || (phys >= 0x1F801820u && phys <= 0x1F801827u))
            return pick(3, 3, 3, 2);
        if ((phys <= 0x1F801023u) || (phys >= 0x1F801040u && phys <= 0x1F80105Fu) ||
            (phys >= 0x1F801070u && phys <= 0x1F801077u) || (phys >= 0x1F801080u && phys <= 0x1F80113Fu))
            return pick(3, 3, 3, 2);
        return pick(2, 2, 2, 1);
    }
    return pick(2, 2, 2, 1);
}

static inline uint32_t ld_slot(uint32_t r) { return r < 33 ? r : 32; }

// Issue cycle and overlap bookkeeping shared by the word, half and byte load
// paths. Returns g, the preceding load's target (32: none, 0: superseded).
static uint32_t load_issue(CPUState *ctx, uint32_t rt, uint32_t mask) {
    const uint32_t cur = ld_slot(ctx->ld_current);
    if (ctx->ld_countdown[cur] > 0)
        --ctx->ld_countdown[cur];
    else
        psx_charge_cycles(1);
    for (uint32_t m = mask & ~1u; m; m &= m - 1) ctx->ld_countdown[__builtin_ctz(m)] = 0;
    uint32_t g = ld_slot(ctx->ld_pending_reg);
    if (g == rt) g = 0;
    ctx->ld_countdown[g] = static_cast<uint8_t>(ctx->ld_pending_cycles);
    ctx->ld_last = static_cast<uint8_t>(g);
    ctx->ld_pending_reg = PSX_LD_NONE;
    ctx->ld_countdown[(ctx->ld_current & 31u) | (g & 31u)] = 0;
    ctx->ld_current = 0;
    return g;
}

static inline bool is_scratchpad(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    return phys >= 0x1F800000u && phys <= 0x1F8003FFu;
}

static inline bool is_ram_region(uint32_t addr) { return (addr & 0x1F800000u) == 0; }

// The byte and LWC2 paths read RAM directly when no observer needs to see
// the access.
static inline bool inline_ram_read_ok(uint32_t addr) {
    return !(g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) && g_dma_exec_depth <= 0 &&
           addr < 0xC0000000u && is_ram_region(addr);
}

// Bookkeeping and charge of a load of width w (no read).
static void load_cost(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask, uint32_t w) {
    const uint32_t g = load_issue(ctx, rt & 31u, mask);
    if (is_scratchpad(addr)) {
        ctx->ld_pending_cycles = 0;
        ctx->ld_pending_reg = static_cast<uint8_t>(rt & 31u);
    } else {
        const uint32_t lat = psx_load_latency(addr, w, false);
        ctx->ld_pending_cycles = lat;
        psx_charge_cycles(lat + (g == 32 ? 2u : 0u));
        ctx->ld_pending_reg = static_cast<uint8_t>(rt & 31u);
    }
    if (is_ram_region(addr) && !g_ls_replay_active) {
        const uint32_t extra = poll_proof_cycles();
        if (extra) psx_charge_cycles(extra);
    }
}

uint32_t psx_cyc_load_word_slow(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (psx_load_delay_enabled()) load_cost(ctx, addr, rt, mask, 4);
    return psx_read_word(addr);
}

uint32_t psx_cyc_load_half_slow(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (psx_load_delay_enabled()) load_cost(ctx, addr, rt, mask, 2);
    return psx_read_half(addr);
}

uint32_t psx_cyc_load_byte(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    // Common case: a plain RAM byte with load-delay timing on, no observer,
    // no poll-proof surcharge, in plain guest time inside a translated
    // function. Its charge is then the inline RAM load's (issue cycle, 7 or
    // 5, the overlap bookkeeping), all of it into the batch.
    if (__builtin_expect(g_psx_load_delay == 1 && g_psx_poll_proof == 0 &&
                             !(g_ls_mode | g_ds_recording | g_ram_read_watch_active) && g_dma_exec_depth <= 0 &&
                             addr < 0xC0000000u && is_ram_region(addr) &&
                             ctx->ld_current < 32 && psx_cyc_plain_deferred(8),
                         1)) {
        psx_cyc_load_charge_plain(ctx, rt & 31u, mask);
        return ram[addr & g_psx_ram_mask];
    }
    if (psx_load_delay_enabled()) load_cost(ctx, addr, rt, mask, 1);
    if (inline_ram_read_ok(addr)) return ram[addr & g_psx_ram_mask];
    return psx_read_byte(addr);
}

void psx_cyc_load_word_timing_only(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    if (psx_load_delay_enabled()) load_cost(ctx, addr, rt, mask, 4);
}

uint32_t psx_cyc_lwc2_read(CPUState *ctx, uint32_t addr) {
    ctx->ld_countdown[ld_slot(ctx->ld_current)] = 0;
    ctx->ld_current = 0;
    if (is_scratchpad(addr)) {
        ctx->ld_pending_cycles = 0;
    } else {
        const uint32_t lat = psx_load_latency(addr, 4, true);
        ctx->ld_pending_cycles = lat;
        psx_charge_cycles(lat + (ctx->ld_last == PSX_LD_NONE ? 2u : 0u));
        if (is_ram_region(addr) && !g_ls_replay_active) {
            const uint32_t extra = poll_proof_cycles();
            if (extra) psx_charge_cycles(extra);
        }
    }
    ctx->ld_pending_reg = PSX_LD_NONE;
    if (inline_ram_read_ok(addr)) {
        const uint32_t off = addr & g_psx_ram_mask;
        if (off <= g_psx_ram_mask - 3) return le_read(ram + off, 4);
    }
    return psx_read_word(addr);
}

// ---- Start-up ----------------------------------------------------------------------

void memory_init(const char *bios_path) {
    psx_ram_apply_size_request();
    std::memset(ram, 0, sizeof ram);
    std::memset(scratchpad, 0, sizeof scratchpad);
    mmio_reset_registers();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
    FILE *f = bios_path ? platform_fopen_regular(bios_path) : nullptr;
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path ? bios_path : "(null)");
        std::exit(1);
    }
    const size_t got = std::fread(bios_rom, 1, sizeof bios_rom, f);
    std::fclose(f);
    if (got < sizeof bios_rom) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got,
                     static_cast<int>(PSX_BIOS_ROM_BYTES));
        std::exit(1);
    }
    uint32_t sum = 0;
    for (uint32_t off = 0; off < PSX_BIOS_ROM_BYTES; off += 4) sum += le_read(bios_rom + off, 4);
    s_bios_checksum = sum;
}
