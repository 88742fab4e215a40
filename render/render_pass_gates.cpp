// Device gates of a render pass: the store filter that lets a drawing
// routine reach RAM, the scratchpad and the few I/O registers it needs, and
// the read gate that refuses reads of devices the checkpoint does not cover.
// The bus calls both only while g_psx_render_pass_active is set.
#include <cstdio>

#include "render/render_pass.h"
#include "render/render_pass_internal.h"

static inline bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

int render_pass_mmio_read_allowed(uint32_t addr, uint32_t width) {
    if (!g_psx_render_pass_active) return 1;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const bool uncheckpointed = in(phys, 0x1F801040u, 0x1F80105Fu) || in(phys, 0x1F801800u, 0x1F801803u) ||
                                in(phys, 0x1F801820u, 0x1F801827u) || in(phys, 0x1F801C00u, 0x1F801FFFu);
    if (!uncheckpointed) return 1;
    render_pass_note_device_read(addr, width);  // does not return while the abort point is armed
    return 0;
}

// The I/O table of the store filter: -1 forwarded, else the class.
static int io_class(uint32_t phys, uint32_t value, uint32_t size) {
    if (phys == 0x1F801810u) return size == 4 ? -1 : RENDER_PASS_DROP_GPU;
    if (phys == 0x1F801814u) {
        const uint32_t cmd = value >> 24;
        return size == 4 && (cmd == 0x04u || cmd == 0x10u) ? -1 : RENDER_PASS_DROP_GPU;
    }
    if (in(phys, 0x1F801070u, 0x1F801077u)) return -1;
    if (in(phys, 0x1F8010E0u, 0x1F8010F7u)) return -1;
    if (in(phys, 0x1F8010A0u, 0x1F8010AFu)) return -1;
    if (in(phys, 0x1F801080u, 0x1F8010FFu)) return RENDER_PASS_DROP_DMA;
    if (in(phys, 0x1F801C00u, 0x1F801FFFu)) return RENDER_PASS_DROP_SPU;
    if (in(phys, 0x1F801800u, 0x1F801803u)) return RENDER_PASS_DROP_CD;
    if (in(phys, 0x1F801100u, 0x1F80112Fu)) return RENDER_PASS_DROP_TIMER;
    return RENDER_PASS_DROP_OTHER;
}

int render_pass_mmio_class(uint32_t addr, uint32_t value, uint32_t size) {
    return io_class(addr & 0x1FFFFFFFu, value, size);
}

int render_pass_store_to(const RenderPassStoreContext *ctx, uint32_t addr, uint32_t value, uint32_t size) {
    if (addr > 0xBFFFFFFFu) return RENDER_PASS_DROP_OTHER;
    if (ctx->isolated) return -1;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if ((addr & 0x1F800000u) == 0 || phys < ctx->ram_size) {
        // Each byte at its own masked address: an unaligned store at the
        // end of RAM wraps to its start as the mirrors do.
        const uint32_t mask = ctx->ram_size - 1u;
        for (uint32_t k = 0; k < size; ++k) ctx->ram[(phys + k) & mask] = static_cast<uint8_t>(value >> (8 * k));
        return -1;
    }
    if (phys <= 0x1F7FFFFFu) return RENDER_PASS_DROP_OTHER;
    if (phys < 0x1F800000u + ctx->scratchpad_size) {
        const uint32_t off = phys - 0x1F800000u;
        for (uint32_t k = 0; k < size && off + k < ctx->scratchpad_size; ++k)
            ctx->scratchpad[off + k] = static_cast<uint8_t>(value >> (8 * k));
        return -1;
    }
    if (!in(phys, 0x1F801000u, 0x1F803FFFu)) return RENDER_PASS_DROP_OTHER;
    const int cls = io_class(phys, value, size);
    if (cls < 0 && ctx->mmio_write) ctx->mmio_write(phys, value, size);
    return cls;
}
