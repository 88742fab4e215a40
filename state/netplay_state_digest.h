// State digests: CRC-32 fingerprints of parts of the running machine, taken
// without writing a machine state, so that two runs can be compared frame by
// frame and a differing part names the subsystem that diverged. A digest
// over a list of items starts at 0xFFFFFFFF, continues over their
// little-endian bytes and is inverted at the end; a device's "standard CRC"
// is crc32_compute of its snapshot (0 for an empty snapshot). Device
// snapshots go through scratch buffers kept from call to call. Emulation
// thread only.
#pragma once

#include <cstdint>

struct CPUState;

// cpu: registers, pc, hi, lo, status/cause/EPC and the GTE registers; clk:
// cycle count, I_STAT, I_MASK, cycles since VBlank and the instruction-cache
// tags; tim: the root counters; ram: main RAM; dirty: the dirty-RAM bitmap
// (0 without words); mod: the title's own digest (0 without one); core: a
// digest over the five (or, with a title digest, six) values before it.
struct NetplayCoreDigest {
    uint32_t cpu, clk, tim, ram, dirty, mod, core;
};

// The serial-port snapshot split at its reported section ends: registers,
// pads, memory cards, pacing and the rest. All zero when the reported ends
// do not cover the snapshot.
struct NetplaySioDigest {
    uint32_t regs, pads, cards, pacing, tail;
};

// All zero for a null CPU.
void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigest *out);
// The GPU register snapshot with its trailing 12 bytes of 24-bit
// presentation bookkeeping zeroed, then VRAM.
uint32_t netplay_av_digest();
// The SPU digest and the MDEC snapshot's standard CRC.
uint32_t netplay_aux_digest();
// The SPU register snapshot's standard CRC, then SPU RAM (left out when
// PSX_RB_SPU_DIG_REGS_ONLY is exactly "1").
uint32_t netplay_spu_digest();
uint32_t netplay_cdrom_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
// Fills `out` (when given) and returns the SIO snapshot's size.
uint32_t netplay_sio_digest_parts(NetplaySioDigest *out);

// Combined digests for a netplay engine (this system has none to call them).
uint32_t netplay_core_digest(const CPUState *cpu);
uint32_t netplay_master_digest(const CPUState *cpu);
uint32_t netplay_baseline_ext_digest();
uint32_t netplay_sio_digest();
uint32_t netplay_spu_regs_digest();
uint32_t netplay_mdec_digest();

// Frees the scratch buffers and forgets the registers-only setting, which
// is read again at the next SPU digest (tests).
void netplay_state_digest_reset();
