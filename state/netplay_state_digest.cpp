// State digests of the running machine (see the header for each part).
#include "state/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "machine/crc32.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "mods/mod_runtime.h"
#include "runtime/dirty_ram.h"
#include "runtime/psx_cpu_state.h"

namespace {

// Each digest gathers state into a Crc, either straight from live memory (RAM, VRAM, scratchpad,
// CPU registers) or from a device snapshot written into a scratch buffer first. Small digests are
// then fed as 32-bit values into larger ones, so the order of the chained calls is part of the
// result and must match between the runs compared. The scratch buffers and the cached
// registers-only setting are the state that lasts between calls, and netplay_state_digest_reset
// clears both.
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
constexpr uint32_t kGpuTailBytes = 12;  // 24-bit presentation bookkeeping

// A scratch buffer grown on demand and kept for the next call.
struct Scratch {
    uint8_t *data = nullptr;
    size_t cap = 0;
    // The pointer holds until the next larger fit or release, since realloc may move the block.
    // Old contents are not cleared, so callers hash just the bytes they have written.
    uint8_t *fit(size_t n)
    {
        if (n > cap) {
            void *p = std::realloc(data, n);
            // When realloc fails the old block is still allocated, so data and cap stay as they
            // were and release can free it.
            if (!p)
                return nullptr;
            data = static_cast<uint8_t *>(p);
            cap = n;
        }
        return data;
    }
    void release()
    {
        std::free(data);
        data = nullptr;
        cap = 0;
    }
};

// SPU, MDEC and DMA can share one buffer because each snapshot is reduced to its CRC before the
// next one is written.
Scratch s_gpu, s_cdrom, s_sio_parts, s_sio_whole, s_dev;  // s_dev: SPU, MDEC and DMA
int s_regs_only = -1;                                      // -1: not read yet

// A digest over a list of items.
struct Crc {
    // With nothing added, done() inverts this start value to 0, so an empty digest equals the 0
    // used elsewhere for an absent part.
    uint32_t v = 0xFFFFFFFFu;
    Crc &add(const void *p, size_t n)
    {
        v = crc32_update(v, p, n);
        return *this;
    }
    Crc &u32(uint32_t x) { return add(&x, 4); }
    Crc &u64(uint64_t x) { return add(&x, 8); }
    uint32_t done() const { return ~v; }
};

// The size is also what sizes the buffer, so write must fill exactly that many bytes. A buffer
// that cannot grow gives 0, the same value as an empty snapshot.
template <typename Write>
uint32_t standard_crc(Scratch &buf, uint32_t size, Write write)
{
    if (size == 0)
        return 0;
    uint8_t *p = buf.fit(size);
    if (!p)
        return 0;
    write(p);
    return crc32_compute(p, size);
}

bool regs_only()
{
    if (s_regs_only < 0) {
        const char *v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
        // The second test demands the end of the string, so "10" or "1 " leaves SPU RAM in the
        // digest.
        s_regs_only = v && v[0] == '1' && v[1] == 0;
        if (s_regs_only)
            std::fprintf(stderr,
                         "korvantel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in spu/aux)\n");
    }
    return s_regs_only != 0;
}

}  // namespace

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigest *out)
{
    // The output is cleared before the CPU test, so a null CPU leaves zeros rather than the values
    // of an earlier call.
    if (!out)
        return;
    *out = NetplayCoreDigest{};
    if (!cpu)
        return;
    Crc c;
    c.add(cpu->gpr, sizeof cpu->gpr).u32(cpu->pc).u32(cpu->hi).u32(cpu->lo);
    c.u32(cpu->cop0[PSX_COP0_SR]).u32(cpu->cop0[PSX_COP0_CAUSE]).u32(cpu->cop0[PSX_COP0_EPC]);
    c.add(cpu->gte_data, sizeof cpu->gte_data).add(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    out->cpu = c.done();

    Crc k;
    k.u64(psx_get_cycle_count()).u32(i_stat).u32(i_mask).u32(interrupts_get_cycles_since_vblank());
    k.add(g_psx_icache_tv, sizeof g_psx_icache_tv);
    out->clk = k.done();

    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    // The sizes are in bytes for three counters: 3 x 2 = 6 for the 16-bit arrays and 3 x 4 = 12
    // for the 32-bit ones.
    out->tim = Crc{}.add(counts, 6).add(modes, 12).add(targets, 6).add(toggles, 12).add(fracs, 12).done();

    const uint8_t *ram = memory_get_ram_ptr();
    out->ram = ram ? Crc{}.add(ram, memory_get_ram_bytes()).done() : 0;

    // Without bitmap words the field keeps the 0 it was cleared to, and that 0 still goes into the
    // core digest.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    if (words) {
        Crc d;
        for (uint32_t i = 0; i < words; ++i) d.u32(dirty_ram_get_bitmap_word(i));
        out->dirty = d.done();
    }

    const bool has_mod = psx_mod_netplay_has_state_digest() != 0;
    out->mod = has_mod ? psx_mod_netplay_state_digest() : 0;
    Crc all;
    // The title's digest is added when the title has one, even if its value is 0, so having a
    // digest of 0 and having none give different core values.
    all.u32(out->cpu).u32(out->clk).u32(out->tim).u32(out->ram).u32(out->dirty);
    if (has_mod)
        all.u32(out->mod);
    out->core = all.done();
}

uint32_t netplay_av_digest()
{
    Crc c;
    const uint32_t size = gpu_snapshot_bytes();
    if (size) {
        uint8_t *p = s_gpu.fit(size);
        if (!p || !gpu_snapshot_write(p))
            return 0;
        // A 100-byte snapshot has bytes 88 to 99 zeroed. One shorter than 12 bytes is zeroed
        // whole, which keeps the offset from wrapping below zero.
        std::memset(p + (size > kGpuTailBytes ? size - kGpuTailBytes : 0), 0, size < kGpuTailBytes ? size : kGpuTailBytes);
        c.add(p, size);
    }
    if (const uint16_t *vram = gpu_get_vram())
        c.add(vram, kVramBytes);
    return c.done();
}

uint32_t netplay_spu_regs_digest()
{
    return standard_crc(s_dev, spu_snapshot_bytes(), [](uint8_t *p) { spu_snapshot_write(p); });
}

uint32_t netplay_mdec_digest()
{
    return standard_crc(s_dev, mdec_snapshot_bytes(), [](uint8_t *p) { mdec_snapshot_write(p); });
}

// The register CRC goes in as a value, so even in registers-only mode the result is a CRC over
// those four bytes and differs in meaning from netplay_spu_regs_digest.
uint32_t netplay_spu_digest()
{
    Crc c;
    c.u32(netplay_spu_regs_digest());
    if (!regs_only())
        if (const uint8_t *ram = spu_get_ram())
            c.add(ram, spu_get_ram_bytes());
    return c.done();
}

uint32_t netplay_aux_digest() { return Crc{}.u32(netplay_spu_digest()).u32(netplay_mdec_digest()).done(); }

uint32_t netplay_cdrom_digest()
{
    return standard_crc(s_cdrom, cdrom_snapshot_bytes(), [](uint8_t *p) { cdrom_snapshot_write(p); });
}

uint32_t netplay_spad_digest()
{
    const uint8_t *spad = memory_get_scratchpad_ptr();
    return spad ? Crc{}.add(spad, 1024).done() : 0;
}

uint32_t netplay_dma_digest()
{
    return standard_crc(s_dev, dma_snapshot_bytes(), [](uint8_t *p) { dma_snapshot_write(p); });
}

uint32_t netplay_sio_digest_parts(NetplaySioDigest *out)
{
    // The size is read before the null test so that a call without an output serves as a plain
    // size query.
    const uint32_t size = sio_snapshot_bytes();
    if (!out)
        return size;
    *out = NetplaySioDigest{};
    SioSnapshotSectionEnds e{};
    sio_snapshot_section_ends(&e);
    // The ends are cumulative offsets and must not decrease: the lengths below are unsigned
    // differences and would wrap to huge values otherwise. With registers 10 and pads 30, the pads
    // part is 20 bytes from offset 10.
    if (size == 0 || e.total != size || e.registers > e.pads || e.pads > e.cards || e.cards > e.exchange ||
        e.exchange > size)
        return size;
    uint8_t *p = s_sio_parts.fit(size);
    if (!p || !sio_snapshot_write(p))
        return size;
    out->regs = Crc{}.add(p, e.registers).done();
    out->pads = Crc{}.add(p + e.registers, e.pads - e.registers).done();
    out->cards = Crc{}.add(p + e.pads, e.cards - e.pads).done();
    out->pacing = Crc{}.add(p + e.cards, e.exchange - e.cards).done();
    out->tail = Crc{}.add(p + e.exchange, size - e.exchange).done();
    return size;
}

uint32_t netplay_core_digest(const CPUState *cpu)
{
    NetplayCoreDigest d;
    netplay_core_digest_parts(cpu, &d);
    return d.core;
}

// The null test comes first because the core digest of a null CPU is 0 and would otherwise still
// be combined with the CD-ROM digest.
uint32_t netplay_master_digest(const CPUState *cpu)
{
    if (!cpu)
        return 0;
    return Crc{}.u32(netplay_core_digest(cpu)).u32(netplay_cdrom_digest()).done();
}

uint32_t netplay_baseline_ext_digest()
{
    return Crc{}
        .u32(netplay_aux_digest())
        .u32(netplay_cdrom_digest())
        .u32(netplay_spad_digest())
        .u32(netplay_dma_digest())
        .u32(netplay_sio_digest())
        .done();
}

uint32_t netplay_sio_digest()
{
    const uint32_t size = sio_snapshot_bytes();
    if (size == 0)
        return 0;
    uint8_t *p = s_sio_whole.fit(size);
    if (!p || !sio_snapshot_write(p))
        return 0;
    SioSnapshotSectionEnds e{};
    sio_snapshot_section_ends(&e);
    // With consistent section ends the bytes from exchange onwards are left out, so a difference
    // there shows in the tail of netplay_sio_digest_parts but not here. Otherwise the whole
    // snapshot is hashed.
    if (e.total == size && e.registers <= e.pads && e.pads <= e.cards && e.cards <= e.exchange && e.exchange <= size)
        return Crc{}.add(p, e.exchange).done();
    return crc32_compute(p, size);
}

void netplay_state_digest_reset()
{
    s_gpu.release();
    s_cdrom.release();
    s_sio_parts.release();
    s_sio_whole.release();
    s_dev.release();
    s_regs_only = -1;
}
