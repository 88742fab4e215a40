/* The binary interface between the runtime and a native overlay shard.

   A shard is a shared library built from captured guest code. It is compiled
   as C (or C++) against this header alone, for the System V x86-64 calling
   convention, and must not rely on constructors or destructors: the runtime
   maps libraries to inspect them without initialising them. It exports:

     int      overlay_abi(void);                 always OVERLAY_ABI_TAG
     uint64_t overlay_pair_id(void);             optional; present exactly when
                                                 its manifest has a P record
     void     overlay_init(const OverlayShardCallbacks *);
     void     overlay_flush_cycles(void);        charges counted, unreported
                                                 cycles to the guest clock
     void     func_XXXXXXXX(CPUState *);         one per manifest F record,
                                                 eight upper-case hex digits of
                                                 the full guest entry

   A function is entered at its entry or at a resume point inside its ranges
   (the runtime stores that address in cpu->pc first). It sets cpu->pc to the
   next guest address and returns, or, when it has no resume point for the pc
   it was given, calls the bad-entry slot and returns.

   The runtime compiles this header too: the layout assertions below hold on
   both sides, so a shard built against an older CPUState fails to build. */
#ifndef KORVANTEL_OVERLAY_ABI_H
#define KORVANTEL_OVERLAY_ABI_H

#include <stddef.h>
#include <stdint.h>

#define OVERLAY_ABI_TAG 30
#define OVERLAY_CALLBACK_SLOTS 52

#ifdef __cplusplus
#include "runtime/psx_cpu_state.h"
#define OVERLAY_ABI_STATIC_ASSERT static_assert
extern "C" {
#else
#define OVERLAY_ABI_STATIC_ASSERT _Static_assert

/* Guest memory operations; any segment; reads zero-extend. */
typedef struct PsxMemoryOps {
    uint32_t (*mem_read32)(uint32_t addr);
    void (*mem_write32)(uint32_t addr, uint32_t value);
    uint32_t (*mem_read16)(uint32_t addr);
    void (*mem_write16)(uint32_t addr, uint32_t value);
    uint32_t (*mem_read8)(uint32_t addr);
    void (*mem_write8)(uint32_t addr, uint32_t value);
} PsxMemoryOps;

/* The guest CPU record, field for field as the runtime lays it out. */
typedef struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    PsxMemoryOps mem;
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    uint8_t ld_countdown[33];
    uint8_t ld_current;
    uint8_t ld_last;
    uint8_t ld_pending_reg;
    uint32_t ld_pending_cycles;
} CPUState;
#endif

/* Byte offsets of the CPU record. */
#define OVERLAY_CPU_OFF_GPR 0
#define OVERLAY_CPU_OFF_PC 128
#define OVERLAY_CPU_OFF_HI 132
#define OVERLAY_CPU_OFF_LO 136
#define OVERLAY_CPU_OFF_COP0 140
#define OVERLAY_CPU_OFF_GTE_DATA 268
#define OVERLAY_CPU_OFF_GTE_CTRL 396
#define OVERLAY_CPU_OFF_MEM 528
#define OVERLAY_CPU_OFF_MULDIV_READY 576
#define OVERLAY_CPU_OFF_GTE_READY 584
#define OVERLAY_CPU_OFF_LD_COUNTDOWN 592
#define OVERLAY_CPU_OFF_LD_CURRENT 625
#define OVERLAY_CPU_OFF_LD_LAST 626
#define OVERLAY_CPU_OFF_LD_PENDING_REG 627
#define OVERLAY_CPU_OFF_LD_PENDING_CYCLES 628
#define OVERLAY_CPU_SIZE 632

OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, gpr) == OVERLAY_CPU_OFF_GPR, "CPUState.gpr");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, pc) == OVERLAY_CPU_OFF_PC, "CPUState.pc");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, hi) == OVERLAY_CPU_OFF_HI, "CPUState.hi");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, lo) == OVERLAY_CPU_OFF_LO, "CPUState.lo");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, cop0) == OVERLAY_CPU_OFF_COP0, "CPUState.cop0");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, gte_data) == OVERLAY_CPU_OFF_GTE_DATA, "CPUState.gte_data");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, gte_ctrl) == OVERLAY_CPU_OFF_GTE_CTRL, "CPUState.gte_ctrl");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, mem) == OVERLAY_CPU_OFF_MEM, "CPUState.mem");
OVERLAY_ABI_STATIC_ASSERT(sizeof(PsxMemoryOps) == 6 * sizeof(void *), "PsxMemoryOps");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, muldiv_ready_cycle) == OVERLAY_CPU_OFF_MULDIV_READY,
                          "CPUState.muldiv_ready_cycle");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, gte_ready_cycle) == OVERLAY_CPU_OFF_GTE_READY,
                          "CPUState.gte_ready_cycle");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, ld_countdown) == OVERLAY_CPU_OFF_LD_COUNTDOWN, "CPUState.ld_countdown");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, ld_current) == OVERLAY_CPU_OFF_LD_CURRENT, "CPUState.ld_current");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, ld_last) == OVERLAY_CPU_OFF_LD_LAST, "CPUState.ld_last");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, ld_pending_reg) == OVERLAY_CPU_OFF_LD_PENDING_REG,
                          "CPUState.ld_pending_reg");
OVERLAY_ABI_STATIC_ASSERT(offsetof(CPUState, ld_pending_cycles) == OVERLAY_CPU_OFF_LD_PENDING_CYCLES,
                          "CPUState.ld_pending_cycles");
OVERLAY_ABI_STATIC_ASSERT(sizeof(CPUState) == OVERLAY_CPU_SIZE, "CPUState size");

/* Slots of the callback table. Entries are function addresses except the
   four data slots (9, 10, 11, 46: addresses of runtime words; 43: address
   of the five precise-geometry hooks load, store, alu, muldiv, cop2). Slot
   7 is always null. */
enum OverlaySlot {
    OVERLAY_SLOT_DISPATCH_CALL_PROBED = 0, /* void (CPUState *, uint32_t target, uint32_t return_pc) */
    OVERLAY_SLOT_CI = 1,                   /* void (CPUState *) */
    OVERLAY_SLOT_CI_AT = 2,                /* void (CPUState *, uint32_t resume_pc) */
    OVERLAY_SLOT_CPU_CHARGE = 3,           /* void (uint32_t cycles) */
    OVERLAY_SLOT_GTE_EXECUTE = 4,
    OVERLAY_SLOT_SYSCALL = 5,
    OVERLAY_SLOT_UNKNOWN_DISPATCH = 6,
    OVERLAY_SLOT_RESERVED = 7,
    OVERLAY_SLOT_RESTORE_STATE_ESCAPE = 8,
    OVERLAY_SLOT_CALL_BAIL = 9,
    OVERLAY_SLOT_BAIL_FIRST = 10,
    OVERLAY_SLOT_BAIL_RESOLVED = 11,
    OVERLAY_SLOT_WS_BACKDROP_X = 12,
    OVERLAY_SLOT_WS_X_MARGIN = 13,
    OVERLAY_SLOT_WS_SPRITE_TAG = 14,
    OVERLAY_SLOT_WS_BACKDROP_VALUE = 15,
    OVERLAY_SLOT_BAD_ENTRY = 16, /* void (CPUState *, uint32_t owner, uint32_t pc) */
    OVERLAY_SLOT_LOAD_WORD_SLOW = 17,
    OVERLAY_SLOT_LOAD_HALF_SLOW = 18,
    OVERLAY_SLOT_LOAD_BYTE = 19,
    OVERLAY_SLOT_LWC2_READ = 20,
    OVERLAY_SLOT_ICACHE_FETCH = 21,
    OVERLAY_SLOT_MULDIV_SET = 22,
    OVERLAY_SLOT_MULDIV_STALL = 23,
    OVERLAY_SLOT_MULT_LATENCY_S = 24,
    OVERLAY_SLOT_MULT_LATENCY_U = 25,
    OVERLAY_SLOT_GTE_STALL = 26,
    OVERLAY_SLOT_GTE_READ = 27,
    OVERLAY_SLOT_SLICE_BLOCK = 28,
    OVERLAY_SLOT_GTE_READ_DATA = 29,
    OVERLAY_SLOT_GTE_READ_CTRL = 30,
    OVERLAY_SLOT_GTE_WRITE_DATA = 31,
    OVERLAY_SLOT_GTE_WRITE_CTRL = 32,
    OVERLAY_SLOT_RFE_MARK_ESCAPE = 33,
    OVERLAY_SLOT_WS_PLAYER_X_BOUND = 34,
    OVERLAY_SLOT_GTE_PRECISION_STORE_WORD = 35,
    OVERLAY_SLOT_WS_DEPTH_BOUND = 36,
    OVERLAY_SLOT_WS_PLANE_NX = 37,
    OVERLAY_SLOT_WS_XCLIP_BOUND = 38,
    OVERLAY_SLOT_WS_CULL_KEEP_RESULT = 39,
    OVERLAY_SLOT_WS_ASPECT_CONE_RESULT = 40,
    OVERLAY_SLOT_WS_ANGLE_WIDEN = 41,
    OVERLAY_SLOT_GAME_TEXT_NATIVE_OK = 42,
    OVERLAY_SLOT_PGXP_HOOKS = 43,
    OVERLAY_SLOT_WS_SCREEN_X_BOUND = 44,
    OVERLAY_SLOT_MOD_FUNCTION_ENTRY = 45,
    OVERLAY_SLOT_LAST_STORE_PC = 46,
    OVERLAY_SLOT_WS_MASKED_REJECT = 47,
    OVERLAY_SLOT_WS_NCLIP_BRANCH = 48,
    OVERLAY_SLOT_WS_CULL_SCALE = 49,
    OVERLAY_SLOT_GTE_NCLIP_EXACT_SIGN = 50,
    OVERLAY_SLOT_MOD_INSTRUCTION = 51
};

/* The table handed to overlay_init; read-only for the shard. */
typedef struct OverlayShardCallbacks {
    const void *slot[OVERLAY_CALLBACK_SLOTS];
} OverlayShardCallbacks;

OVERLAY_ABI_STATIC_ASSERT(sizeof(OverlayShardCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void *),
                          "OverlayShardCallbacks");

/* Forms of the loader-owned slots and of the exports. */
typedef void (*OverlayDispatchCallFn)(CPUState *cpu, uint32_t target, uint32_t return_pc);
typedef void (*OverlayCiFn)(CPUState *cpu);
typedef void (*OverlayCiAtFn)(CPUState *cpu, uint32_t resume_pc);
typedef void (*OverlayChargeFn)(uint32_t cycles);
typedef void (*OverlayBadEntryFn)(CPUState *cpu, uint32_t owner, uint32_t pc);

typedef int (*OverlayAbiFn)(void);
typedef uint64_t (*OverlayPairIdFn)(void);
typedef void (*OverlayInitFn)(const OverlayShardCallbacks *callbacks);
typedef void (*OverlayFlushFn)(void);
typedef void (*OverlayShardFn)(CPUState *cpu);

/* What a shard exports, once looked up by name. */
typedef struct OverlayShardExports {
    OverlayAbiFn abi;
    OverlayPairIdFn pair_id;
    OverlayInitFn init;
    OverlayFlushFn flush_cycles;
} OverlayShardExports;

#ifdef __cplusplus
}
#endif

#endif
