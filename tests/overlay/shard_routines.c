/* A shard for the two routines of routines.s at 0x80100000, built against
   the runtime's shard interface by gcc and by tcc. Variants (macros):
     SHARD_PAIR=N      exports overlay_pair_id returning N
     SHARD_NO_INIT     no overlay_init
     SHARD_NO_FLUSH    no overlay_flush_cycles
     SHARD_OFF_BY_ONE  the leaf returns a0 + 2
     SHARD_BAD_ENTRY   the leaf reports a bad entry at every call
     SHARD_SELF_STORE  the leaf stores into its own code through the bus
     SHARD_EXTRA       odd exports: a name that no record has, zeros, and
                       names of the wrong length
     SHARD_SWITCH      a shard of yield.s (0x80100100) that hands
                       ChangeThread a2 where the guest hands it a1
   The leaf charges shard_leaf_cycles cycles (set by the test) through the
   cycle flush; every call counts into shard_calls. */
#include "overlay/overlay_abi.h"

static const OverlayShardCallbacks *s_cb;
static uint32_t s_pending;
uint32_t shard_leaf_cycles = 0;
uint32_t shard_calls = 0;
uint32_t shard_seen_pc = 0;
/* Called by the leaf when set (a test's way to leave native code by a jump). */
void (*shard_escape_hook)(void) = 0;

int overlay_abi(void) { return OVERLAY_ABI_TAG; }

#ifdef SHARD_PAIR
uint64_t overlay_pair_id(void) { return SHARD_PAIR; }
#endif

#ifndef SHARD_NO_INIT
void overlay_init(const OverlayShardCallbacks *cb) { s_cb = cb; }
#endif

#ifndef SHARD_NO_FLUSH
void overlay_flush_cycles(void)
{
    if (s_pending && s_cb) {
        uint32_t n = s_pending;
        s_pending = 0;
        ((OverlayChargeFn)s_cb->slot[OVERLAY_SLOT_CPU_CHARGE])(n);
    }
}
#endif

void func_80100000(CPUState *cpu)
{
    ++shard_calls;
    shard_seen_pc = cpu->pc;
    if (shard_escape_hook)
        shard_escape_hook();
#ifdef SHARD_BAD_ENTRY
    ((OverlayBadEntryFn)s_cb->slot[OVERLAY_SLOT_BAD_ENTRY])(cpu, 0, cpu->pc);
    return;
#endif
#ifdef SHARD_SELF_STORE
    cpu->mem.mem_write32(0x80100008u, cpu->mem.mem_read32(0x80100008u));
#endif
#ifdef SHARD_OFF_BY_ONE
    cpu->gpr[2] = cpu->gpr[4] + 2;
#else
    cpu->gpr[2] = cpu->gpr[4] + 1;
#endif
    s_pending += shard_leaf_cycles;
    cpu->pc = cpu->gpr[31];
}

/* beq a0, zero, 1f / addiu v0, zero, 5 / addiu v0, zero, 7 / 1: jr ra / nop.
   Resumes at its entry (pc 0 or the entry), after the delay slot, or at the
   return. */
void func_80100040(CPUState *cpu)
{
    uint32_t pc = cpu->pc;
    ++shard_calls;
    shard_seen_pc = pc;
    if (pc == 0 || pc == 0x80100040u) {
        cpu->gpr[2] = 5;
        if (cpu->gpr[4] != 0)
            cpu->gpr[2] = 7;
    } else if (pc == 0x80100048u) {
        cpu->gpr[2] = 7;
    } else if (pc != 0x8010004Cu) {
        ((OverlayBadEntryFn)s_cb->slot[OVERLAY_SLOT_BAD_ENTRY])(cpu, 0, pc);
        return;
    }
    cpu->pc = cpu->gpr[31];
}

#ifdef SHARD_SWITCH
/* addiu a0, zero, 3 / syscall / lw v0, 0(a2) / jr ra / nop. The guest asks
   ChangeThread for a1; this build asks for a2, so it requests a thread
   switch the guest never makes. It then goes on as the guest does: the
   status word of a2 is the one ChangeThread has just read. */
uint32_t shard_yield_cycles = 0;
int shard_syscall_result = -1;
void func_80100100(CPUState *cpu)
{
    const uint32_t a1 = cpu->gpr[5];
    ++shard_calls;
    cpu->gpr[4] = 3;
    cpu->gpr[5] = cpu->gpr[6];
    cpu->pc = 0x80100104u;
    shard_syscall_result = ((int (*)(CPUState *, uint32_t))s_cb->slot[OVERLAY_SLOT_SYSCALL])(cpu, 0);
    cpu->gpr[5] = a1;
    cpu->gpr[2] = 0x4000u;
    s_pending += shard_yield_cycles;
    cpu->pc = cpu->gpr[31];
}
#endif

#ifdef SHARD_EXTRA
void func_80100080(CPUState *cpu) { (void)cpu; }
void func_00000000(CPUState *cpu) { (void)cpu; }
void func_8010000(CPUState *cpu) { (void)cpu; }
void func_801000400(CPUState *cpu) { (void)cpu; }
#endif
