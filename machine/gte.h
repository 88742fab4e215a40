// The geometry transformation engine (GTE), coprocessor 2 of the guest CPU.
//
// Its 32 data and 32 control registers live in CPUState::gte_data and
// CPUState::gte_ctrl, always in canonical form (16-bit fields sign- or
// zero-extended, SXYP mirroring SXY2, IRGB/ORGB derived from IR1..IR3, LZCR
// derived from LZCS). A command copies the registers into a GTEState, runs
// the operation on it with the console's 44-bit MAC arithmetic, saturation
// and FLAG bits, and writes the registers back.
#pragma once

#include <cstdint>

#include "runtime/psx_cpu_state.h"

namespace Korvantel::GTE {

// Working copy of the register file for one command.
struct GTEState {
    int16_t V[3][3];       // V0, V1, V2 as (x, y, z)
    uint32_t SXY[3];       // screen XY FIFO: SXY0, SXY1, SXY2
    uint32_t SXYP;         // mirror of SXY2 (the FIFO's push port)
    uint16_t SZ[4];        // screen Z FIFO: SZ0..SZ3
    uint32_t RGBC;         // R, G, B, code (low byte first)
    uint32_t RGB[3];       // colour FIFO: RGB0, RGB1, RGB2
    uint32_t RES1;
    int16_t RT[9];         // rotation matrix, row-major
    int32_t TR[3];         // translation TRX, TRY, TRZ
    int16_t L[9];          // light matrix
    int32_t BK[3];         // background colour RBK, GBK, BBK
    int16_t LC[9];         // light colour matrix LR1..LB3
    int32_t FC[3];         // far colour RFC, GFC, BFC
    int32_t OFX, OFY;      // screen offset, 16.16
    uint16_t H;            // projection plane distance
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR[4];         // IR0..IR3
    int32_t MAC[4];        // MAC0..MAC3
    uint16_t OTZ;
    int32_t LZCS, LZCR;
    uint32_t FLAG;
};

// FLAG bits.
enum : uint32_t {
    GTE_FLAG_ERROR = 1u << 31,
    GTE_FLAG_MAC1_POS = 1u << 30,
    GTE_FLAG_MAC2_POS = 1u << 29,
    GTE_FLAG_MAC3_POS = 1u << 28,
    GTE_FLAG_MAC1_NEG = 1u << 27,
    GTE_FLAG_MAC2_NEG = 1u << 26,
    GTE_FLAG_MAC3_NEG = 1u << 25,
    GTE_FLAG_IR1 = 1u << 24,
    GTE_FLAG_IR2 = 1u << 23,
    GTE_FLAG_IR3 = 1u << 22,
    GTE_FLAG_COLOR_R = 1u << 21,
    GTE_FLAG_COLOR_G = 1u << 20,
    GTE_FLAG_COLOR_B = 1u << 19,
    GTE_FLAG_SZ3_OTZ = 1u << 18,
    GTE_FLAG_DIVIDE = 1u << 17,
    GTE_FLAG_MAC0_POS = 1u << 16,
    GTE_FLAG_MAC0_NEG = 1u << 15,
    GTE_FLAG_SX2 = 1u << 14,
    GTE_FLAG_SY2 = 1u << 13,
    GTE_FLAG_IR0 = 1u << 12,
    GTE_FLAG_ERROR_MASK = 0x7F87E000u,  // bits that raise the error summary
};

// Register numbers that have derived or special forms.
enum : uint8_t {
    GTE_D_VZ0 = 1, GTE_D_VZ1 = 3, GTE_D_VZ2 = 5, GTE_D_RGBC = 6, GTE_D_OTZ = 7,
    GTE_D_IR0 = 8, GTE_D_IR1 = 9, GTE_D_IR2 = 10, GTE_D_IR3 = 11,
    GTE_D_SXY0 = 12, GTE_D_SXY1 = 13, GTE_D_SXY2 = 14, GTE_D_SXYP = 15,
    GTE_D_SZ0 = 16, GTE_D_SZ3 = 19, GTE_D_RGB0 = 20, GTE_D_RES1 = 23,
    GTE_D_MAC0 = 24, GTE_D_IRGB = 28, GTE_D_ORGB = 29, GTE_D_LZCS = 30, GTE_D_LZCR = 31,
    GTE_C_RT33 = 4, GTE_C_L33 = 12, GTE_C_LB3 = 20, GTE_C_H = 26, GTE_C_DQA = 27,
    GTE_C_DQB = 28, GTE_C_ZSF3 = 29, GTE_C_ZSF4 = 30, GTE_C_FLAG = 31,
};

// Runs one command word (low 25 bits of the COP2 instruction); charges its
// latency through the GTE timing model when charge is set.
void gte_execute_impl(CPUState *ctx, uint32_t command, bool charge);

// Brings the 64 register words into canonical form (FLAG untouched).
void gte_cpu_canonicalize_backing(CPUState *ctx);

// Guest-visible register rules applied to a GTEState.
void gte_mtc2(GTEState *s, uint8_t n, uint32_t value);
uint32_t gte_mfc2(GTEState *s, uint8_t n);
void gte_ctc2(GTEState *s, uint8_t n, uint32_t value);
uint32_t gte_cfc2(GTEState *s, uint8_t n);

// Derived register values.
uint32_t gte_pack_ir_color(int16_t ir1, int16_t ir2, int16_t ir3);
int32_t gte_leading_count(int32_t lzcs);
uint32_t gte_mask_flag(uint32_t value);

// The 257-byte reciprocal seed table of the projection divider, and the
// divider itself: h / sz3 in 16.16 (at most 0x1FFFF). Sets *overflow and
// returns 0x1FFFF when h >= 2 * sz3.
const uint8_t *gte_div_table();
uint32_t gte_divide(uint32_t h, uint16_t sz3, bool *overflow);

// One entry point per command. Each clears FLAG first and sets its error
// summary bit last.
void gte_rtps(GTEState *s, uint32_t command);
void gte_rtpt(GTEState *s, uint32_t command);
void gte_nclip(GTEState *s, uint32_t command);
void gte_op(GTEState *s, uint32_t command);
void gte_dpcs(GTEState *s, uint32_t command);
void gte_intpl(GTEState *s, uint32_t command);
void gte_mvmva(GTEState *s, uint32_t command);
void gte_ncds(GTEState *s, uint32_t command);
void gte_cdp(GTEState *s, uint32_t command);
void gte_ncdt(GTEState *s, uint32_t command);
void gte_nccs(GTEState *s, uint32_t command);
void gte_cc(GTEState *s, uint32_t command);
void gte_ncs(GTEState *s, uint32_t command);
void gte_nct(GTEState *s, uint32_t command);
void gte_sqr(GTEState *s, uint32_t command);
void gte_dpcl(GTEState *s, uint32_t command);
void gte_dpct(GTEState *s, uint32_t command);
void gte_avsz3(GTEState *s, uint32_t command);
void gte_avsz4(GTEState *s, uint32_t command);
void gte_gpf(GTEState *s, uint32_t command);
void gte_gpl(GTEState *s, uint32_t command);
void gte_ncct(GTEState *s, uint32_t command);

} // namespace Korvantel::GTE

// Plain interface for translated code, the interpreter and overlay shards.

// Executes one GTE command word and charges its latency.
void gte_execute(CPUState *ctx, uint32_t command);
// The same without charging.
void psx_hle_gte_execute(CPUState *ctx, uint32_t command);

// MFC2 / CFC2 (and SWC2): the value the guest reads; 0 for n > 31.
uint32_t gte_read_data(CPUState *ctx, uint8_t n);
uint32_t gte_read_ctrl(CPUState *ctx, uint8_t n);
// MTC2 / CTC2 (and LWC2); ignored for n > 31.
void gte_write_data(CPUState *ctx, uint8_t n, uint32_t value);
void gte_write_ctrl(CPUState *ctx, uint8_t n, uint32_t value);

// Canonical form after a save state was loaded (also drops the precision
// timeline, which refers to the old register contents).
void gte_canonicalize_cpu_state(CPUState *ctx);
