#include "minimal_backend.h"

#include <cstdio>
#include <cstring>

#include "runtime/dirty_ram.h"
#include "runtime/guest_tty.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_translated.h"

std::string g_minimal_backend_stop_reason;
static const MinimalBootImage *s_boot = nullptr;

void minimal_backend_set_boot(const MinimalBootImage *image) { s_boot = image; }

// Every function follows the contract: pc is the resume key on entry (these
// have none), the cycle deferral level is entered and left, and the next
// guest address is left in pc.
#define FN_ENTER(c)         \
    do {                    \
        (c)->pc = 0;        \
        ++g_psx_cyc_bb_defer; \
    } while (0)
#define FN_LEAVE() psx_cyc_bb_defer_end()

// Reset: the side-loaded program is copied in, as a BIOS's loader would,
// and started with ra = 0 so that its return ends the run.
static void fn_reset(CPUState *c)
{
    FN_ENTER(c);
    psx_cyc_step(c, 0);
    c->cop0[PSX_COP0_SR] = 0x40000000u;  // COP2 usable, interrupts off, BEV clear
    c->cop0[PSX_COP0_CAUSE] = 0;
    if (!s_boot) {
        c->pc = 0;
        FN_LEAVE();
        return;
    }
    const uint32_t off = s_boot->load_address & g_psx_ram_mask;
    uint32_t n = (uint32_t)s_boot->payload.size();
    if (off < g_psx_ram_size && n > g_psx_ram_size - off)
        n = g_psx_ram_size - off;
    if (off < g_psx_ram_size && n) {
        std::memcpy(g_psx_ram + off, s_boot->payload.data(), n);
        dirty_ram_mark_executable_range(off, n);
    }
    if (s_boot->bss_size) {
        const uint32_t b = s_boot->bss_address & g_psx_ram_mask;
        if (b < g_psx_ram_size) {
            const uint32_t room = g_psx_ram_size - b;
            std::memset(g_psx_ram + b, 0, s_boot->bss_size < room ? s_boot->bss_size : room);
        }
    }
    for (uint32_t i = 1; i < 32; ++i)
        c->gpr[i] = 0;
    c->gpr[28] = s_boot->gp;
    c->gpr[29] = s_boot->sp ? s_boot->sp : 0x801FFF00u;
    c->gpr[30] = c->gpr[29];
    c->gpr[31] = 0;
    psx_cyc_batch_flush();
    c->pc = s_boot->entry;
    FN_LEAVE();
}

static void put_string(CPUState *c, uint32_t addr)
{
    for (uint32_t k = 0; k < 4096; ++k) {
        const uint32_t ch = c->mem.mem_read8(addr + k);
        if (ch == 0)
            break;
        psx_guest_tty_putchar((int)ch);
    }
}

// A0(3Ch) putchar, A0(3Eh) puts; B0(3Dh) putchar, B0(3Fh) puts. Other
// calls answer 0.
static void table_call(CPUState *c, int table)
{
    FN_ENTER(c);
    psx_cyc_step(c, 0);
    const uint32_t fn = c->gpr[9] & 0xFF;
    if ((table == 0 && fn == 0x3C) || (table == 1 && fn == 0x3D)) {
        psx_guest_tty_putchar((int)(c->gpr[4] & 0xFF));
        c->gpr[2] = c->gpr[4] & 0xFF;
    } else if ((table == 0 && fn == 0x3E) || (table == 1 && fn == 0x3F)) {
        put_string(c, c->gpr[4]);
        c->gpr[2] = 0;
    } else {
        c->gpr[2] = 0;
    }
    psx_cyc_batch_flush();
    c->pc = c->gpr[31];
    FN_LEAVE();
}

static void fn_a0(CPUState *c) { table_call(c, 0); }
static void fn_b0(CPUState *c) { table_call(c, 1); }
static void fn_c0(CPUState *c) { table_call(c, 2); }

// Exception vector: no kernel to serve it; end the flow with a note.
static void fn_exception(CPUState *c)
{
    FN_ENTER(c);
    char buf[160];
    std::snprintf(buf, sizeof buf, "guest exception (cause code %u) at EPC 0x%08X, BadVaddr 0x%08X",
                  (c->cop0[PSX_COP0_CAUSE] >> 2) & 31, c->cop0[PSX_COP0_EPC], c->cop0[PSX_COP0_BADVADDR]);
    g_minimal_backend_stop_reason = buf;
    c->pc = 0;
    FN_LEAVE();
}

static const PsxBiosDispatchEntry kRows[] = {
    {0x00000080u, 0, fn_exception},
    {0x000000A0u, 0, fn_a0},
    {0x000000B0u, 0, fn_b0},
    {0x000000C0u, 0, fn_c0},
    {0x1FC00000u, 0, fn_reset},
    {0x1FC00180u, 0, fn_exception},
};
static const PsxBiosDispatchTable kTable = {kRows, sizeof kRows / sizeof kRows[0], 0, 0, 0};

static void backend_dispatch(CPUState *ctx, uint32_t addr) { psx_dispatch_run(&kTable, ctx, addr, 0); }
static void backend_dispatch_call(CPUState *ctx, uint32_t addr, uint32_t ret)
{
    psx_dispatch_run(&kTable, ctx, addr, ret);
}

static const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_ROM_BYTES, 0, "", "MINIMAL", 0};
static const PsxBiosBackend kBackend = {&kImage, backend_dispatch, backend_dispatch_call, nullptr, 0, nullptr, 0};

const PsxBiosBackend *minimal_backend() { return &kBackend; }
