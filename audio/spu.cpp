// SPU: register file, sound RAM and transfer port, voices, mixer, reverb,
// CD audio input, snapshots, mod sample banks and private voices, event ring.
#include "audio/spu.h"

#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "machine/crc32.h"
#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "audio/audio_ring.h"
#include "disc/cdrom_deps.h"
#include "audio/audio_trace.h"
#include "audio/spu_shadow.h"
#include "host/frontend_state.h"

namespace {

// ---- Constants -----------------------------------------------------------------

constexpr uint32_t kRamMask = SPU_RAM_BYTES - 1;
constexpr int kGuestVoices = 24;
constexpr int kAllVoices = 48;

// Register mirror indices ((address - 0x1F801C00) / 2).
enum : uint32_t {
    R_MAIN_L = 0xC0,
    R_MAIN_R = 0xC1,
    R_REV_OUT_L = 0xC2,
    R_REV_OUT_R = 0xC3,
    R_KON_LO = 0xC4,
    R_KON_HI = 0xC5,
    R_KOFF_LO = 0xC6,
    R_KOFF_HI = 0xC7,
    R_PMON_LO = 0xC8,
    R_NON_LO = 0xCA,
    R_NON_HI = 0xCB,
    R_EON_LO = 0xCC,
    R_EON_HI = 0xCD,
    R_ENDX_LO = 0xCE,
    R_ENDX_HI = 0xCF,
    R_MBASE = 0xD1,
    R_IRQ_ADDR = 0xD2,
    R_XFER_ADDR = 0xD3,
    R_XFER_FIFO = 0xD4,
    R_CTRL = 0xD5,
    R_STAT = 0xD7,
    R_CD_VOL_L = 0xD8,
    R_CD_VOL_R = 0xD9,
    R_CUR_MAIN_L = 0xDC,
    R_CUR_MAIN_R = 0xDD,
    // Reverb configuration.
    R_DAPF1 = 0xE0,
    R_DAPF2 = 0xE1,
    R_VIIR = 0xE2,
    R_VCOMB1 = 0xE3,
    R_VWALL = 0xE7,
    R_VAPF1 = 0xE8,
    R_VAPF2 = 0xE9,
    R_MLSAME = 0xEA,
    R_MRSAME = 0xEB,
    R_MLCOMB1 = 0xEC,
    R_MRCOMB1 = 0xED,
    R_MLCOMB2 = 0xEE,
    R_MRCOMB2 = 0xEF,
    R_DLSAME = 0xF0,
    R_DRSAME = 0xF1,
    R_MLDIFF = 0xF2,
    R_MRDIFF = 0xF3,
    R_MLCOMB3 = 0xF4,
    R_MRCOMB3 = 0xF5,
    R_MLCOMB4 = 0xF6,
    R_MRCOMB4 = 0xF7,
    R_DLDIFF = 0xF8,
    R_DRDIFF = 0xF9,
    R_MLAPF1 = 0xFA,
    R_MRAPF1 = 0xFB,
    R_MLAPF2 = 0xFC,
    R_MRAPF2 = 0xFD,
    R_VLIN = 0xFE,
    R_VRIN = 0xFF,
};

enum : uint16_t {
    CTRL_CD_ENABLE = 0x0001,
    CTRL_CD_REVERB = 0x0004,
    CTRL_REVERB_ENABLE = 0x0080,
    CTRL_IRQ_ENABLE = 0x0040,
    CTRL_SPU_ENABLE = 0x8000,
};

// Published SPU Gaussian interpolation table (512 signed entries).
constexpr int16_t kGauss[512] = {
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
    0x0001, 0x0001, 0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003,
    0x0003, 0x0004, 0x0004, 0x0005, 0x0005, 0x0006, 0x0007, 0x0007,
    0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0016, 0x0018,
    0x0019, 0x001B, 0x001C, 0x001E, 0x0020, 0x0021, 0x0023, 0x0025,
    0x0027, 0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038,
    0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049, 0x004D, 0x0050,
    0x0054, 0x0057, 0x005B, 0x005F, 0x0063, 0x0067, 0x006B, 0x006F,
    0x0074, 0x0078, 0x007D, 0x0082, 0x0087, 0x008C, 0x0091, 0x0096,
    0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7,
    0x00CD, 0x00D4, 0x00DB, 0x00E3, 0x00EA, 0x00F2, 0x00FA, 0x0101,
    0x010A, 0x0112, 0x011B, 0x0123, 0x012C, 0x0135, 0x013F, 0x0148,
    0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C,
    0x01A8, 0x01B4, 0x01C0, 0x01CC, 0x01D9, 0x01E5, 0x01F2, 0x0200,
    0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264, 0x0273,
    0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9,
    0x030B, 0x031D, 0x0330, 0x0343, 0x0356, 0x036A, 0x037E, 0x0392,
    0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441,
    0x0458, 0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506,
    0x0520, 0x053B, 0x0556, 0x0572, 0x058E, 0x05AA, 0x05C7, 0x05E4,
    0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC,
    0x06FD, 0x071E, 0x0740, 0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF,
    0x0813, 0x0838, 0x085D, 0x0883, 0x08A9, 0x08D0, 0x08F7, 0x091E,
    0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C,
    0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C, 0x0B7A, 0x0BA9, 0x0BD8,
    0x0C07, 0x0C38, 0x0C68, 0x0C99, 0x0CCB, 0x0CFD, 0x0D30, 0x0D63,
    0x0D97, 0x0DCB, 0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F,
    0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F, 0x10DB,
    0x1116, 0x1153, 0x118F, 0x11CD, 0x120B, 0x1249, 0x1288, 0x12C7,
    0x1307, 0x1347, 0x1388, 0x13C9, 0x140B, 0x144D, 0x1490, 0x14D4,
    0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700,
    0x1747, 0x1790, 0x17D8, 0x1821, 0x186B, 0x18B5, 0x1900, 0x194B,
    0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16, 0x1B64, 0x1BB3,
    0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37,
    0x1E89, 0x1EDC, 0x1F2F, 0x1F82, 0x1FD6, 0x202A, 0x207F, 0x20D4,
    0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653,
    0x26AD, 0x2708, 0x2763, 0x27BE, 0x281A, 0x2876, 0x28D2, 0x292E,
    0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18,
    0x2C76, 0x2CD4, 0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D,
    0x2F6C, 0x2FCC, 0x302B, 0x308B, 0x30EA, 0x314A, 0x31AA, 0x3209,
    0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509,
    0x3569, 0x35C9, 0x3629, 0x3689, 0x36E8, 0x3748, 0x37A8, 0x3807,
    0x3867, 0x38C6, 0x3926, 0x3985, 0x39E4, 0x3A43, 0x3AA2, 0x3B00,
    0x3B5F, 0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF,
    0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019, 0x4074, 0x40D0,
    0x412A, 0x4185, 0x41DF, 0x4239, 0x4292, 0x42EB, 0x4344, 0x439C,
    0x43F4, 0x444C, 0x44A3, 0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651,
    0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9,
    0x493A, 0x498A, 0x49D9, 0x4A29, 0x4A77, 0x4AC5, 0x4B13, 0x4B5F,
    0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7, 0x4D20, 0x4D68, 0x4DB0,
    0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7,
    0x5019, 0x505A, 0x509A, 0x50DA, 0x5118, 0x5156, 0x5194, 0x51D0,
    0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361, 0x5397,
    0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529,
    0x5558, 0x5585, 0x55B2, 0x55DE, 0x5609, 0x5632, 0x565B, 0x5684,
    0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3,
    0x57C3, 0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886,
    0x589E, 0x58B5, 0x58CB, 0x58E0, 0x58F4, 0x5907, 0x5919, 0x592A,
    0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F,
    0x5997, 0x599E, 0x59A4, 0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
};

// The four table entries one interpolation uses, per phase f (0..255), in
// window order: oldest sample first.
struct alignas(8) GaussRow {
    int16_t c[4];
};
struct GaussRows {
    GaussRow r[256];
};
constexpr GaussRows make_gauss_rows() {
    GaussRows t{};
    for (int f = 0; f < 256; ++f) t.r[f] = {{kGauss[255 - f], kGauss[511 - f], kGauss[256 + f], kGauss[f]}};
    return t;
}
alignas(16) constexpr GaussRows kGaussRows = make_gauss_rows();

// Gaussian interpolation of four window samples (oldest first) at phase f.
// The products and their sum fit in 32 bits, so the pairwise sums of
// pmaddwd give the exact same total as the scalar expression.
inline int32_t gauss_interp(const int16_t* w, uint32_t f) {
    const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGaussRows.r[f].c));
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
    const __m128i p = _mm_madd_epi16(c, x);
    return (_mm_cvtsi128_si32(p) + _mm_cvtsi128_si32(_mm_srli_si128(p, 4))) >> 15;
}

const int32_t kAdpcmPos[5] = {0, 60, 115, 98, 122};
const int32_t kAdpcmNeg[5] = {0, 0, -52, -55, -60};

// Header 0, flags 1 (end), no data: ends a voice that runs off a bank.
const uint8_t kSilentEndBlock[16] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// ---- State ---------------------------------------------------------------------

struct SpuSweep {
    int16_t level;
    uint32_t counter;
};

struct SpuVoice {
    uint32_t active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint32_t bank;
    uint32_t next_bank;
    int16_t win[31];  // interpolation window: tail (the previous block's samples 25-27), then block[28]
    int32_t sample_idx;
    uint32_t pitch_counter;
    int16_t adpcm_prev1;
    int16_t adpcm_prev2;
    uint8_t block_flags;
    int16_t env_level;
    uint32_t env_counter;
    uint8_t env_phase;
};

struct SampleBank {
    uint8_t* data;
    uint32_t len;
};

uint16_t spu_regs[256];
uint8_t spu_ram[SPU_RAM_BYTES];
SpuVoice voices[kAllVoices];
SpuSweep sweep_voice_env[kAllVoices][2];
SpuSweep sweep_main_env[2];
uint32_t transfer_addr = 0;
uint8_t irq_flag = 0;
uint32_t kon_latch = 0, koff_latch = 0;
uint32_t endx_latch = 0;
uint32_t key_on_count = 0;

// Mod banks and private voices.
SampleBank sample_banks[32];
uint16_t private_regs[24][8];
uint8_t private_modes[24];
int32_t private_enabled = 0;

// Mixer.
uint64_t s_clock = 0;
int32_t s_clock_valid = 0;
uint32_t s_clock_carry = 0;
int32_t s_sample_order = 0;  // mix every batch sample by sample (checks)
int32_t s_catching_up = 0;
uint16_t noise_lfsr = 0;
int32_t noise_timer = 0;
uint32_t capture_pos = 0;
int32_t peak = 0, last_peak = 0;
uint64_t render_frames = 0, nonzero_frames = 0;
int16_t s_batch[SPU_BATCH_FRAMES][2];
int16_t s_voice_sum[SPU_BATCH_FRAMES][2];

// Shadow tap: each voice's state per sample of the current batch, for the
// shadow mixer (audio/spu_shadow.h); SPU_BATCH_FRAMES records (about 2 MiB),
// allocated when the tap first runs.
SpuShadowTapRecord* s_shadow_tap = nullptr;
int32_t s_shadow_tap_frame = 0;
int32_t s_shadow_tap_on = 0;

// Reverb.
uint32_t rev_cur = 0;
uint8_t rev_phase = 0;
int32_t rev_in_hold_l = 0, rev_in_hold_r = 0;
int32_t rev_out_l = 0, rev_out_r = 0;

// CD input ring.
int16_t cd_ring[SPU_CD_RING_FRAMES][2];
uint32_t cd_read_pos = 0, cd_write_pos = 0, cd_frame_count = 0;
uint64_t cd_push_frames = 0, cd_overflow_frames = 0, cd_underflow_frames = 0;

// Event ring, allocated on first use.
constexpr uint32_t kEventRing = 1u << 20;
SpuEvent* s_events = nullptr;
uint64_t s_event_seq = 0;

// ---- Small helpers -----------------------------------------------------------

inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

inline uint16_t ctrl() { return spu_regs[R_CTRL]; }

// Sound RAM is little-endian, like the host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host");

inline uint16_t ram_read16(uint32_t a) {
    a &= kRamMask & ~1u;
    uint16_t v;
    std::memcpy(&v, &spu_ram[a], 2);
    return v;
}

inline void ram_write16(uint32_t a, uint16_t v) {
    a &= kRamMask & ~1u;
    std::memcpy(&spu_ram[a], &v, 2);
}

// Volume register in fixed mode: value × 2 as a 16-bit quantity.
inline int16_t fixed_volume(uint16_t reg) { return static_cast<int16_t>(static_cast<uint16_t>(reg << 1)); }

inline const uint16_t* voice_regs(int v) {
    return v < kGuestVoices ? &spu_regs[8 * v] : private_regs[v - kGuestVoices];
}

// Interrupt on a sound-RAM address: every access that touches the 8-byte
// unit named by the interrupt address register latches the flag once.
void spu_irq_check(uint32_t a, uint32_t n) {
    if (!(ctrl() & CTRL_IRQ_ENABLE) || n == 0) return;
    a &= kRamMask;
    const uint32_t target = spu_regs[R_IRQ_ADDR];
    const uint32_t last = (a + n - 1) >> 3;
    for (uint32_t u = a >> 3; u <= last; ++u) {
        if ((u & 0xFFFFu) != target) continue;
        if (irq_flag) return;
        irq_flag = 1;
        psx_irq_raise(PSX_IRQ_SPU, static_cast<int>(u * 8));
        spu_event_record(5, 255, static_cast<int32_t>(u * 8));
        return;
    }
}

// ---- Key on / key off ------------------------------------------------------------

void key_on(uint32_t mask) {
    for (int v = 0; v < kGuestVoices; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice& vo = voices[v];
        const uint32_t bank = vo.next_bank;
        std::memset(&vo, 0, sizeof vo);
        vo.bank = bank;
        vo.active = 1;
        vo.sample_idx = 28;
        vo.cur_addr = (static_cast<uint32_t>(spu_regs[8 * v + 3]) * 8u) & 0x7FFF0u;
        vo.repeat_addr = (static_cast<uint32_t>(spu_regs[8 * v + 7]) * 8u) & 0x7FFF0u;
        endx_latch &= ~(1u << v);
        ++key_on_count;
        spu_event_record(1, static_cast<uint32_t>(v), static_cast<int32_t>(vo.cur_addr));
    }
}

void key_off(uint32_t mask) {
    for (int v = 0; v < kGuestVoices; ++v) {
        if (!(mask & (1u << v)) || !voices[v].active) continue;
        spu_event_record(2, static_cast<uint32_t>(v), static_cast<int32_t>(voices[v].cur_addr));
        voices[v].env_phase = 3;
        voices[v].env_counter = 0;
    }
}

// ---- Envelope, sweeps ------------------------------------------------------------

// Per 7-bit rate: the signed level step for an increase and a decrease, and
// the counter increment, before the exponential adjustments.
struct EnvRateTable {
    int32_t inc[128];
    int32_t dec[128];
    uint32_t counter_inc[128];
};

constexpr EnvRateTable make_env_rates() {
    EnvRateTable t{};
    for (uint32_t r = 0; r < 128; ++r) {
        int32_t up = 7 - static_cast<int32_t>(r & 3), down = static_cast<int32_t>(r & 3) - 8;
        uint32_t inc = 0x8000;
        if (r < 44) {
            up *= 1 << (11 - r / 4);
            down *= 1 << (11 - r / 4);
        } else if (r >= 48) {
            inc = 0x8000u >> (r / 4 - 11);
        }
        t.inc[r] = up;
        t.dec[r] = down;
        t.counter_inc[r] = inc;
    }
    return t;
}

constexpr EnvRateTable kEnvRates = make_env_rates();

// The rate counter increment of one step (the level change is worked out
// only when the counter fires).
inline uint32_t env_counter_inc(uint32_t r, bool dec, bool expo, int32_t test_level, uint32_t never) {
    r &= 0x7F;
    uint32_t inc = kEnvRates.counter_inc[r];
    if (expo && !dec && test_level > 0x5FFF) {
        if (r < 40) {
        } else if (r < 44) {
            inc = 0x4000;
        } else if (r < 48) {
            inc = 0x2000;
        } else {
            inc >>= 2;
        }
    }
    if (r >= 48 && inc == 0 && r != never) inc = 1;
    return inc;
}

inline int32_t env_step(uint32_t r, bool dec, bool expo, int32_t level, int32_t test_level, uint32_t& counter,
                        uint32_t never, bool* stepped = nullptr) {
    r &= 0x7F;
    const uint32_t inc = env_counter_inc(r, dec, expo, test_level, never);
    if (!((counter + inc) & 0x8000u)) {
        counter += inc;
        return level;
    }
    int32_t step = dec ? kEnvRates.dec[r] : kEnvRates.inc[r];
    if (expo) {
        if (!dec) {
            if (test_level > 0x5FFF) {
                if (r < 40) {
                    step >>= 2;
                } else if (r < 44) {
                    step >>= 1;
                }
            }
        } else {
            step = (step * level) >> 15;
        }
    }
    counter += inc;
    if (counter & 0x8000u) {
        counter = 0;
        if (stepped) *stepped = true;
        int32_t l = level + step;
        if (l > 0x7FFF) l = 0x7FFF;
        if (l < 0) l = 0;
        return l;
    }
    return level;
}

// Volume register in sweep mode (bit 15 set): bits 0-6 rate, bit 12 negative
// phase, bit 13 decrease, bit 14 exponential.
inline void sweep_step(SpuSweep& s, uint16_t reg) {
    const bool neg = (reg & 0x1000) != 0;
    const int32_t raw = neg ? -static_cast<int32_t>(s.level) : s.level;
    const int32_t l = raw < 0 ? 0 : (raw > 0x7FFF ? 0x7FFF : raw);
    bool stepped = false;
    const int32_t nl =
        env_step(reg & 0x7Fu, (reg & 0x2000) != 0, (reg & 0x4000) != 0, l, raw, s.counter, 127, &stepped);
    if (stepped) s.level = static_cast<int16_t>(neg ? -nl : nl);
}

// Counter increment of the next sweep step (valid until the sweep fires).
inline uint32_t sweep_counter_inc(const SpuSweep& s, uint16_t reg) {
    const int32_t raw = (reg & 0x1000) ? -static_cast<int32_t>(s.level) : s.level;
    return env_counter_inc(reg & 0x7Fu, (reg & 0x2000) != 0, (reg & 0x4000) != 0, raw, 127);
}

inline int16_t voice_volume(int v, int side) {
    const uint16_t reg = voice_regs(v)[side];
    return (reg & 0x8000) ? sweep_voice_env[v][side].level : fixed_volume(reg);
}

// Envelope of one voice for one sample; dispatched on the phase value.
// Envelope state of a voice held in locals while it runs.
struct EnvRegs {
    int32_t level;
    uint32_t counter;
    uint8_t phase;
    uint32_t active;
};

inline void envelope_step(EnvRegs& e, uint32_t adsr) {
    switch (e.phase) {
        case 0:
            if (e.level == 0x7FFF) {
                e.phase = 1;
                goto decay;
            }
            e.level = env_step((adsr >> 8) & 0x7F, false, (adsr & 0x8000) != 0, e.level, e.level, e.counter, 127);
            break;
        case 1:
        decay:
            e.level = env_step(((adsr >> 4) & 0xF) * 4, true, true, e.level, e.level, e.counter, 127);
            if (e.level < static_cast<int32_t>(((adsr & 0xF) + 1) * 0x800)) e.phase = 2;
            break;
        case 2:
            e.level = env_step((adsr >> 22) & 0x7F, (adsr & 0x40000000u) != 0, (adsr & 0x80000000u) != 0, e.level,
                               e.level, e.counter, 127);
            break;
        case 3:
            e.level = env_step(((adsr >> 16) & 0x1F) * 4, true, (adsr & 0x200000u) != 0, e.level, e.level, e.counter,
                               124);
            if (e.level == 0) e.active = 0;
            break;
        default:
            // Not a phase the chip has: the envelope holds.
            break;
    }
}

// While the envelope's counter does not fire, a step only adds the rate
// increment to the counter, unless the phase is about to change on the level
// alone. env_plan gives that increment, or false when the next step must run
// in full.
inline bool env_plan(const EnvRegs& e, uint32_t adsr, uint32_t& inc) {
    switch (e.phase) {
        case 0:
            if (e.level == 0x7FFF) return false;
            inc = env_counter_inc((adsr >> 8) & 0x7F, false, (adsr & 0x8000) != 0, e.level, 127);
            return true;
        case 1:
            if (e.level < static_cast<int32_t>(((adsr & 0xF) + 1) * 0x800)) return false;
            inc = env_counter_inc(((adsr >> 4) & 0xF) * 4, true, true, e.level, 127);
            return true;
        case 2:
            inc = env_counter_inc((adsr >> 22) & 0x7F, (adsr & 0x40000000u) != 0, (adsr & 0x80000000u) != 0, e.level,
                                  127);
            return true;
        case 3:
            if (e.level == 0) return false;
            inc = env_counter_inc(((adsr >> 16) & 0x1F) * 4, true, (adsr & 0x200000u) != 0, e.level, 124);
            return true;
        default:
            inc = 0;
            return true;
    }
}

inline void voice_envelope(SpuVoice& vo, uint32_t adsr) {
    EnvRegs e{vo.env_level, vo.env_counter, vo.env_phase, vo.active};
    envelope_step(e, adsr);
    vo.env_counter = e.counter;
    vo.env_level = static_cast<int16_t>(e.level);
    vo.env_phase = e.phase;
    vo.active = e.active;
}

// ---- ADPCM -------------------------------------------------------------------------

// The prediction filter over 28 expanded nibbles, with constant weights.
template <int32_t kF0, int32_t kF1>
inline void adpcm_predict(const int16_t* t, int32_t& p1, int32_t& p2, int16_t* out) {
    for (int i = 0; i < 28; ++i) {
        int32_t s = t[i] + ((p1 * kF0 + p2 * kF1 + 32) >> 6);
        s = s < -32768 ? -32768 : s;
        s = s > 32767 ? 32767 : s;
        p2 = p1;
        p1 = s;
        out[i] = static_cast<int16_t>(s);
    }
}

inline uint8_t decode_block(const uint8_t* b, int16_t* prev1, int16_t* prev2, int16_t* out) {
    const uint32_t shift = (b[0] & 15) > 12 ? 12 : (b[0] & 15);
    const uint32_t filter = b[0] >> 4;
    const int32_t f0 = filter < 5 ? kAdpcmPos[filter] : 0;
    const int32_t f1 = filter < 5 ? kAdpcmNeg[filter] : 0;
    // Every nibble, placed in the top of a 16-bit lane and shifted down
    // arithmetically (low nibble of each byte first), eight lanes at a time.
    alignas(16) int16_t t[32];
    {
        __m128i raw;
        std::memcpy(&raw, b, 16);
        raw = _mm_srli_si128(raw, 2);  // the 14 data bytes; lanes 14, 15 zero
        const __m128i cnt = _mm_cvtsi32_si128(static_cast<int>(shift));
        const __m128i hi_mask = _mm_set1_epi16(static_cast<short>(0xF000));
        const __m128i d_lo = _mm_unpacklo_epi8(raw, raw);  // bytes 0-7, each in both halves of a lane
        const __m128i d_hi = _mm_unpackhi_epi8(raw, raw);  // bytes 8-15
        const __m128i e_lo = _mm_slli_epi16(d_lo, 12), o_lo = _mm_and_si128(d_lo, hi_mask);
        const __m128i e_hi = _mm_slli_epi16(d_hi, 12), o_hi = _mm_and_si128(d_hi, hi_mask);
        _mm_store_si128(reinterpret_cast<__m128i*>(t + 0), _mm_sra_epi16(_mm_unpacklo_epi16(e_lo, o_lo), cnt));
        _mm_store_si128(reinterpret_cast<__m128i*>(t + 8), _mm_sra_epi16(_mm_unpackhi_epi16(e_lo, o_lo), cnt));
        _mm_store_si128(reinterpret_cast<__m128i*>(t + 16), _mm_sra_epi16(_mm_unpacklo_epi16(e_hi, o_hi), cnt));
        _mm_store_si128(reinterpret_cast<__m128i*>(t + 24), _mm_sra_epi16(_mm_unpackhi_epi16(e_hi, o_hi), cnt));
    }
    int32_t p1 = *prev1, p2 = *prev2;
    if (f0 == 0 && f1 == 0) {
        // No prediction: the rounding term (32 >> 6) is zero and every
        // sample already fits.
        std::memcpy(out, t, 28 * sizeof(int16_t));
        p1 = t[27];
        p2 = t[26];
    } else {
        switch (filter) {
            case 1: adpcm_predict<60, 0>(t, p1, p2, out); break;
            case 2: adpcm_predict<115, -52>(t, p1, p2, out); break;
            case 3: adpcm_predict<98, -55>(t, p1, p2, out); break;
            default: adpcm_predict<122, -60>(t, p1, p2, out); break;
        }
    }
    *prev1 = static_cast<int16_t>(p1);
    *prev2 = static_cast<int16_t>(p2);
    return b[1];
}

// Decoded blocks by their 16 bytes and the decoder history they were
// decoded with: together these fix the 28 samples, so a hit is exact.
// Voices playing the same instrument from key on (and loops once their
// history repeats) decode the same blocks over and over. A zeroed entry is
// the true result for the all-zero block with zero history.
struct DecodedBlock {
    uint64_t lo, hi;
    uint32_t history;  // prev1 | prev2 << 16
    int16_t out[28];
};
constexpr uint32_t kDecodedBits = 10;
DecodedBlock s_decoded[1u << kDecodedBits];

inline uint8_t decode_block_cached(const uint8_t* b, int16_t* prev1, int16_t* prev2, int16_t* out) {
    uint64_t lo, hi;
    std::memcpy(&lo, b, 8);
    std::memcpy(&hi, b + 8, 8);
    const uint32_t history =
        static_cast<uint16_t>(*prev1) | (static_cast<uint32_t>(static_cast<uint16_t>(*prev2)) << 16);
    const uint64_t h = (lo * 0x9E3779B97F4A7C15ull) ^ (hi * 0xC2B2AE3D27D4EB4Full) ^ (history * 0x165667B19E3779F9ull);
    DecodedBlock& d = s_decoded[h >> (64 - kDecodedBits)];
    if (d.lo == lo && d.hi == hi && d.history == history) {
        std::memcpy(out, d.out, sizeof d.out);
        *prev1 = out[27];
        *prev2 = out[26];
        return b[1];
    }
    const uint8_t flags = decode_block(b, prev1, prev2, out);
    d.lo = lo;
    d.hi = hi;
    d.history = history;
    std::memcpy(d.out, out, sizeof d.out);
    return flags;
}

// Finishes the current block and fetches the next one. The sample-by-sample
// path decodes every block afresh (it is the reference the voice-major path
// is checked against); the voice-major path looks decoded blocks up first.
void voice_next_block(int v, SpuVoice& vo, bool cached) {
    if (vo.block_flags & 1) {
        vo.cur_addr = vo.repeat_addr & 0x7FFFF;
        if (vo.block_flags & 2) {
            spu_event_record(4, static_cast<uint32_t>(v), static_cast<int32_t>(vo.repeat_addr));
        } else {
            spu_event_record(3, static_cast<uint32_t>(v), static_cast<int32_t>(vo.repeat_addr));
            vo.env_phase = 3;
            vo.env_counter = 0;
            vo.env_level = 0;
        }
    }
    uint32_t addr = vo.cur_addr;
    if (static_cast<uint64_t>(addr) + 16 > SPU_RAM_BYTES) addr = 0;
    const uint8_t* src;
    if (vo.bank == 0) {
        spu_irq_check(addr, 16);
        src = &spu_ram[addr];
    } else {
        const SampleBank& bk = sample_banks[vo.bank & 31];
        if (vo.bank > 31 || !bk.data || bk.len < 16 || addr > bk.len - 16)
            src = kSilentEndBlock;
        else
            src = bk.data + addr;
    }
    vo.win[0] = vo.win[28];
    vo.win[1] = vo.win[29];
    vo.win[2] = vo.win[30];
    const uint8_t flags = cached ? decode_block_cached(src, &vo.adpcm_prev1, &vo.adpcm_prev2, vo.win + 3)
                                 : decode_block(src, &vo.adpcm_prev1, &vo.adpcm_prev2, vo.win + 3);
    if (flags & 4) {
        vo.repeat_addr = addr;
        if (v < kGuestVoices) spu_regs[8 * v + 7] = static_cast<uint16_t>(addr / 8);
    }
    vo.block_flags = flags;
    vo.sample_idx = 0;
    vo.cur_addr = addr + 16 >= SPU_RAM_BYTES ? 0 : addr + 16;
    if (v < kGuestVoices && (flags & 1)) endx_latch |= 1u << v;
}

// One output sample of an active voice (before volume); steps envelope and pitch.
inline int32_t voice_step(int v, SpuVoice& vo, bool noise, int32_t noise_value, const uint16_t* regs) {
    if (vo.sample_idx >= 28) voice_next_block(v, vo, false);
    int32_t sample;
    if (noise) {
        sample = noise_value;
    } else {
        const uint32_t f = (vo.pitch_counter >> 4) & 0xFF;
        const int32_t i = vo.sample_idx;  // 0..27
        // Window index i + 3 is the current sample, i the oldest of the four.
        sample = gauss_interp(vo.win + i, f);
    }
    const int32_t o = clamp16((sample * vo.env_level) >> 15);
    voice_envelope(vo, static_cast<uint32_t>(regs[4]) | (static_cast<uint32_t>(regs[5]) << 16));
    // Whole sample steps; the ones past the block's end wait for the next block.
    vo.pitch_counter += regs[2] & 0x3FFFu;
    const uint32_t steps = vo.pitch_counter >> 12;
    const uint32_t room = static_cast<uint32_t>(28 - vo.sample_idx);
    const uint32_t k = steps < room ? steps : room;
    vo.pitch_counter -= k << 12;
    vo.sample_idx += static_cast<int32_t>(k);
    return o;
}

// ---- Reverb ------------------------------------------------------------------------

// Work-area base and size and the cursor's offset in it, fixed for the
// duration of one reverb step (set at its start).
uint32_t s_rev_base = 0;
int64_t s_rev_size = SPU_RAM_BYTES;
int64_t s_rev_rel = 0;

// Wrap an offset into the reverb work area [0, size): one add or subtract
// covers the usual cases; a small work area (or a cursor below it) takes the
// full remainder.
inline int64_t rev_wrap(int64_t off, int64_t size) {
    if (off >= size) {
        off -= size;
        if (off >= size) off %= size;
    } else if (off < 0) {
        off += size;
        if (off < 0) {
            off %= size;
            if (off < 0) off += size;
        }
    }
    return off;
}

inline uint32_t rev_addr(uint32_t reg_value, int32_t k) {
    const int64_t off = rev_wrap(s_rev_rel + static_cast<int64_t>(reg_value) * 8 + k, s_rev_size);
    return static_cast<uint32_t>(s_rev_base + off) & 0x7FFFEu;
}

inline int32_t rev_read(uint32_t reg, int32_t k) {
    const uint32_t a = rev_addr(spu_regs[reg], k);
    spu_irq_check(a, 2);
    return static_cast<int16_t>(ram_read16(a));
}

inline void rev_write(uint32_t reg, int32_t value) {
    const uint32_t a = rev_addr(spu_regs[reg], 0);
    spu_irq_check(a, 2);
    ram_write16(a, static_cast<uint16_t>(clamp16(value)));
}

inline int32_t reg_s(uint32_t r) { return static_cast<int16_t>(spu_regs[r]); }

// A same-side or cross reflection: [m] <- [m - 2] + vIIR × (in + vWALL × [d] - [m - 2]).
inline void reflection(uint32_t m, uint32_t d, int32_t in, bool enabled) {
    const int32_t back = rev_read(m, -2);
    const int32_t src = rev_read(d, 0);
    if (!enabled) return;
    const int32_t vIIR = reg_s(R_VIIR), vWALL = reg_s(R_VWALL);
    rev_write(m, back + ((vIIR * (in + ((vWALL * src) >> 15) - back)) >> 15));
}

inline int32_t allpass(int32_t in, uint32_t m, uint32_t dreg, uint32_t vreg, bool enabled) {
    const int32_t d = -static_cast<int32_t>(spu_regs[dreg]) * 8;
    const int32_t g = reg_s(vreg);
    const int32_t t = in - ((g * rev_read(m, d)) >> 15);
    if (enabled) rev_write(m, t);
    return rev_read(m, d) + ((g * clamp16(t)) >> 15);
}

void reverb_step(int32_t in_l, int32_t in_r, int enabled) {
    const bool en = enabled != 0;
    s_rev_base = static_cast<uint32_t>(spu_regs[R_MBASE]) * 8u;
    s_rev_size = static_cast<int64_t>(SPU_RAM_BYTES) - s_rev_base;
    s_rev_rel = static_cast<int64_t>(rev_cur) - s_rev_base;
    const int32_t lin = (reg_s(R_VLIN) * in_l) >> 15;
    const int32_t rin = (reg_s(R_VRIN) * in_r) >> 15;
    reflection(R_MLSAME, R_DLSAME, lin, en);
    reflection(R_MRSAME, R_DRSAME, rin, en);
    reflection(R_MLDIFF, R_DRDIFF, lin, en);
    reflection(R_MRDIFF, R_DLDIFF, rin, en);
    int32_t lc = 0, rc = 0;
    static const uint32_t kCombL[4] = {R_MLCOMB1, R_MLCOMB2, R_MLCOMB3, R_MLCOMB4};
    static const uint32_t kCombR[4] = {R_MRCOMB1, R_MRCOMB2, R_MRCOMB3, R_MRCOMB4};
    for (int k = 0; k < 4; ++k) {
        const int32_t g = reg_s(R_VCOMB1 + k);
        lc += (g * rev_read(kCombL[k], 0)) >> 15;
        rc += (g * rev_read(kCombR[k], 0)) >> 15;
    }
    int32_t lo = allpass(lc, R_MLAPF1, R_DAPF1, R_VAPF1, en);
    int32_t ro = allpass(rc, R_MRAPF1, R_DAPF1, R_VAPF1, en);
    lo = allpass(lo, R_MLAPF2, R_DAPF2, R_VAPF2, en);
    ro = allpass(ro, R_MRAPF2, R_DAPF2, R_VAPF2, en);
    rev_out_l = (clamp16(lo) * reg_s(R_REV_OUT_L)) >> 15;
    rev_out_r = (clamp16(ro) * reg_s(R_REV_OUT_R)) >> 15;
    const uint32_t base = static_cast<uint32_t>(spu_regs[R_MBASE]) * 8u;
    rev_cur = (rev_cur + 2) & 0x7FFFEu;
    if (rev_cur < base) rev_cur = base;
}

// The same step with the sound-RAM interrupt off, every address a
// precomputed offset from the cursor: the registers and the work area cannot
// change inside a batch, so each tap's distance from the cursor, wrapped
// into the work area once, holds for the whole batch.
enum RevTap : uint32_t {
    T_LSAME_BACK, T_DLSAME, T_LSAME,
    T_RSAME_BACK, T_DRSAME, T_RSAME,
    T_LDIFF_BACK, T_DRDIFF, T_LDIFF,
    T_RDIFF_BACK, T_DLDIFF, T_RDIFF,
    T_LCOMB1, T_LCOMB2, T_LCOMB3, T_LCOMB4,
    T_RCOMB1, T_RCOMB2, T_RCOMB3, T_RCOMB4,
    T_LAPF1_D, T_LAPF1, T_RAPF1_D, T_RAPF1,
    T_LAPF2_D, T_LAPF2, T_RAPF2_D, T_RAPF2,
    T_COUNT
};

static_assert(T_COUNT % 4 == 0, "taps fill whole SSE2 registers");

struct RevPlan {
    alignas(16) uint32_t off[T_COUNT];
    uint32_t base;
    uint32_t size;
};

void rev_plan_make(RevPlan& p) {
    p.base = static_cast<uint32_t>(spu_regs[R_MBASE]) * 8u;
    p.size = SPU_RAM_BYTES - p.base;
    const int64_t size = p.size;
    auto tap = [&](RevTap t, uint32_t reg, int64_t k) {
        p.off[t] = static_cast<uint32_t>(rev_wrap(static_cast<int64_t>(spu_regs[reg]) * 8 + k, size));
    };
    const int64_t d1 = -static_cast<int64_t>(spu_regs[R_DAPF1]) * 8, d2 = -static_cast<int64_t>(spu_regs[R_DAPF2]) * 8;
    tap(T_LSAME_BACK, R_MLSAME, -2), tap(T_DLSAME, R_DLSAME, 0), tap(T_LSAME, R_MLSAME, 0);
    tap(T_RSAME_BACK, R_MRSAME, -2), tap(T_DRSAME, R_DRSAME, 0), tap(T_RSAME, R_MRSAME, 0);
    tap(T_LDIFF_BACK, R_MLDIFF, -2), tap(T_DRDIFF, R_DRDIFF, 0), tap(T_LDIFF, R_MLDIFF, 0);
    tap(T_RDIFF_BACK, R_MRDIFF, -2), tap(T_DLDIFF, R_DLDIFF, 0), tap(T_RDIFF, R_MRDIFF, 0);
    tap(T_LCOMB1, R_MLCOMB1, 0), tap(T_LCOMB2, R_MLCOMB2, 0), tap(T_LCOMB3, R_MLCOMB3, 0), tap(T_LCOMB4, R_MLCOMB4, 0);
    tap(T_RCOMB1, R_MRCOMB1, 0), tap(T_RCOMB2, R_MRCOMB2, 0), tap(T_RCOMB3, R_MRCOMB3, 0), tap(T_RCOMB4, R_MRCOMB4, 0);
    tap(T_LAPF1_D, R_MLAPF1, d1), tap(T_LAPF1, R_MLAPF1, 0), tap(T_RAPF1_D, R_MRAPF1, d1), tap(T_RAPF1, R_MRAPF1, 0);
    tap(T_LAPF2_D, R_MLAPF2, d2), tap(T_LAPF2, R_MLAPF2, 0), tap(T_RAPF2_D, R_MRAPF2, d2), tap(T_RAPF2, R_MRAPF2, 0);
}

// True when the cursor lies inside the work area (a loaded snapshot may put
// it elsewhere; the general step copes with that).
inline bool rev_plan_fits(const RevPlan& p) { return rev_cur >= p.base && rev_cur < SPU_RAM_BYTES; }

template <bool kEnabled>
void reverb_step_planned(const RevPlan& p, int32_t in_l, int32_t in_r) {
    // Every tap's address for this step, four at a time (all values are
    // below 2^20, so the signed compare serves).
    alignas(16) uint32_t at[T_COUNT];
    {
        const __m128i rel = _mm_set1_epi32(static_cast<int32_t>(rev_cur - p.base));
        const __m128i size = _mm_set1_epi32(static_cast<int32_t>(p.size));
        const __m128i last = _mm_set1_epi32(static_cast<int32_t>(p.size - 1));
        const __m128i base = _mm_set1_epi32(static_cast<int32_t>(p.base));
        const __m128i mask = _mm_set1_epi32(0x7FFFE);
        for (uint32_t t = 0; t < T_COUNT; t += 4) {
            __m128i a = _mm_add_epi32(rel, _mm_load_si128(reinterpret_cast<const __m128i*>(p.off + t)));
            a = _mm_sub_epi32(a, _mm_and_si128(_mm_cmpgt_epi32(a, last), size));
            _mm_store_si128(reinterpret_cast<__m128i*>(at + t), _mm_and_si128(_mm_add_epi32(a, base), mask));
        }
    }
    auto rd = [&](RevTap t) -> int32_t {
        int16_t v;
        std::memcpy(&v, &spu_ram[at[t]], 2);
        return v;
    };
    auto wr = [&](RevTap t, int32_t v) {
        const int16_t x = static_cast<int16_t>(clamp16(v));
        std::memcpy(&spu_ram[at[t]], &x, 2);
    };
    const int32_t vIIR = reg_s(R_VIIR), vWALL = reg_s(R_VWALL);
    const int32_t lin = (reg_s(R_VLIN) * in_l) >> 15;
    const int32_t rin = (reg_s(R_VRIN) * in_r) >> 15;
    auto reflect = [&](RevTap back_t, RevTap src_t, RevTap dst_t, int32_t in) {
        const int32_t back = rd(back_t);
        const int32_t src = rd(src_t);
        if (kEnabled) wr(dst_t, back + ((vIIR * (in + ((vWALL * src) >> 15) - back)) >> 15));
    };
    reflect(T_LSAME_BACK, T_DLSAME, T_LSAME, lin);
    reflect(T_RSAME_BACK, T_DRSAME, T_RSAME, rin);
    reflect(T_LDIFF_BACK, T_DRDIFF, T_LDIFF, lin);
    reflect(T_RDIFF_BACK, T_DLDIFF, T_RDIFF, rin);
    const int32_t g1 = reg_s(R_VCOMB1), g2 = reg_s(R_VCOMB1 + 1), g3 = reg_s(R_VCOMB1 + 2), g4 = reg_s(R_VCOMB1 + 3);
    const int32_t lc = ((g1 * rd(T_LCOMB1)) >> 15) + ((g2 * rd(T_LCOMB2)) >> 15) + ((g3 * rd(T_LCOMB3)) >> 15) +
                       ((g4 * rd(T_LCOMB4)) >> 15);
    const int32_t rc = ((g1 * rd(T_RCOMB1)) >> 15) + ((g2 * rd(T_RCOMB2)) >> 15) + ((g3 * rd(T_RCOMB3)) >> 15) +
                       ((g4 * rd(T_RCOMB4)) >> 15);
    auto allpass_p = [&](int32_t in, RevTap d_t, RevTap m_t, int32_t g) {
        const int32_t t = in - ((g * rd(d_t)) >> 15);
        if (kEnabled) wr(m_t, t);
        return rd(d_t) + ((g * clamp16(t)) >> 15);
    };
    const int32_t a1 = reg_s(R_VAPF1), a2 = reg_s(R_VAPF2);
    int32_t lo = allpass_p(lc, T_LAPF1_D, T_LAPF1, a1);
    int32_t ro = allpass_p(rc, T_RAPF1_D, T_RAPF1, a1);
    lo = allpass_p(lo, T_LAPF2_D, T_LAPF2, a2);
    ro = allpass_p(ro, T_RAPF2_D, T_RAPF2, a2);
    rev_out_l = (clamp16(lo) * reg_s(R_REV_OUT_L)) >> 15;
    rev_out_r = (clamp16(ro) * reg_s(R_REV_OUT_R)) >> 15;
    rev_cur = (rev_cur + 2) & 0x7FFFEu;
    if (rev_cur < p.base) rev_cur = p.base;
}

// ---- Mixer ---------------------------------------------------------------------------

bool any_voice_active(int count) {
    for (int v = 0; v < count; ++v)
        if (voices[v].active) return true;
    return false;
}

inline void capture_write(uint32_t offset, int32_t value) {
    const uint32_t a = (offset + capture_pos) & kRamMask;
    spu_irq_check(a, 2);
    ram_write16(a, static_cast<uint16_t>(value));
}

// Per-sample sums of one batch: voices without reverb in s_dry, voices with
// reverb in s_rin (the dry sum is both).
alignas(16) int32_t s_dry[SPU_BATCH_FRAMES][2];
alignas(16) int32_t s_rin[SPU_BATCH_FRAMES][2];
int32_t s_cap_v1[SPU_BATCH_FRAMES];
int32_t s_cap_v3[SPU_BATCH_FRAMES];
int32_t s_noise_seq[SPU_BATCH_FRAMES];

inline void noise_advance(uint16_t& lfsr, int32_t& timer, int step, int shift) {
    timer -= step;
    if (timer < 0) {
        timer += 0x20000 >> shift;
        if (timer < 0) timer += 0x20000 >> shift;
        const uint32_t l = lfsr;
        const uint32_t fb = ~(((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10))) & 1u;
        lfsr = static_cast<uint16_t>((l << 1) | fb);
    }
}

// ---- Voice-major mixing ----------------------------------------------------------
//
// With the sound-RAM interrupt off, one voice runs over the whole batch on
// its own (steps 2 and 3 of every sample), its state held in locals; sums go
// into the batch arrays. The voice's registers cannot change inside a batch
// (a register write catches up first), except the repeat-address mirror,
// which is not read here.
//
// The level sequences come first: the volume sweeps over the whole batch
// (they step whether the voice plays or not), then, for each stretch of
// samples inside one ADPCM block, the envelope level each sample is
// multiplied with. The samples of a stretch are then worked out four at a
// time in SSE2 lanes. Steps whose rate counter does not fire only add the
// increment to the counter, so constant stretches are filled in one go.

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Steps of a rate counter that only add inc before one fires (bit 15 of the
// counter after the add). A counter already past 0x7FFF (only a loaded
// snapshot holds one) is left to the exact rule one step at a time.
inline uint32_t quiet_steps(uint32_t counter, uint32_t inc) {
    if (counter > 0x7FFFu) return 0;
    if (inc == 0) return kNoLimit;
    const uint32_t room = 0x7FFFu - counter;
    return (inc & (inc - 1)) == 0 ? room >> __builtin_ctz(inc) : room / inc;
}

// Fills n entries, and up to seven more past them with the same value (the
// arrays below have room for that; entries past a fill are always written
// again before they are read).
inline void fill16(int16_t* p, int16_t value, uint32_t n) {
    const __m128i v = _mm_set1_epi16(value);
    for (uint32_t j = 0; j < n; j += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + j), v);
}

// Per-sample envelope levels and volumes of the voice being mixed.
int16_t s_lev[SPU_BATCH_FRAMES + 8];
int16_t s_vol[2][SPU_BATCH_FRAMES + 8];

// The levels of one volume sweep over n samples, each taken after that
// sample's step.
void sweep_levels(SpuSweep& s, uint16_t reg, int16_t* out, uint32_t n) {
    uint32_t inc = sweep_counter_inc(s, reg);
    uint32_t i = 0;
    while (i < n) {
        const uint32_t q = quiet_steps(s.counter, inc);
        if (q == 0) {
            const uint32_t c = s.counter + inc;
            if (c & 0x8000u) {
                sweep_step(s, reg);
                inc = sweep_counter_inc(s, reg);
            } else {
                s.counter = c;
            }
            out[i++] = s.level;
            continue;
        }
        const uint32_t k = q < n - i ? q : n - i;
        s.counter += k * inc;
        fill16(out + i, s.level, k);
        i += k;
    }
}

// The rate, direction, exponential flag and never-completing rate of an
// envelope phase (0-3).
struct EnvRule {
    uint32_t r;
    bool dec;
    bool expo;
    uint32_t never;
};

inline EnvRule env_rule(uint8_t phase, uint32_t adsr) {
    switch (phase) {
        case 0: return {(adsr >> 8) & 0x7F, false, (adsr & 0x8000) != 0, 127};
        case 1: return {((adsr >> 4) & 0xF) * 4, true, true, 127};
        case 2: return {(adsr >> 22) & 0x7F, (adsr & 0x40000000u) != 0, (adsr & 0x80000000u) != 0, 127};
        default: return {((adsr >> 16) & 0x1F) * 4, true, (adsr & 0x200000u) != 0, 124};
    }
}

// Envelope steps of one phase while they fire (the rule of envelope_step,
// with the phase's rate worked out once), writing each sample's level;
// stops after a step that changes the phase or ends the voice, after a step
// that does not fire and leaves the next firing more than four steps away,
// or at m. Entered only where env_plan allows a plain step.
inline uint32_t envelope_fire_run(EnvRegs& e, uint32_t adsr, int16_t* out, uint32_t j, uint32_t m) {
    const EnvRule rule = env_rule(e.phase, adsr);
    const uint32_t r = rule.r;
    const int32_t sustain = static_cast<int32_t>(((adsr & 0xF) + 1) * 0x800);
    const bool expo_up = rule.expo && !rule.dec;
    int32_t level = e.level;
    uint32_t counter = e.counter;
    while (j < m) {
        out[j++] = static_cast<int16_t>(level);
        uint32_t inc = kEnvRates.counter_inc[r];
        int32_t step = rule.dec ? kEnvRates.dec[r] : kEnvRates.inc[r];
        if (expo_up && level > 0x5FFF) {
            if (r < 40) {
                step >>= 2;
            } else if (r < 44) {
                step >>= 1;
                inc = 0x4000;
            } else if (r < 48) {
                inc = 0x2000;
            } else {
                inc >>= 2;
            }
        }
        if (r >= 48 && inc == 0 && r != rule.never) inc = 1;
        counter += inc;
        if (!(counter & 0x8000u)) {
            if (inc < 0x2000) break;  // a longer quiet stretch: filled in one go
            continue;
        }
        counter = 0;
        if (rule.expo && rule.dec) step = (step * level) >> 15;
        level += step;
        level = level > 0x7FFF ? 0x7FFF : (level < 0 ? 0 : level);
        if (e.phase == 0 && level == 0x7FFF) break;
        if (e.phase == 1 && level < sustain) {
            e.phase = 2;
            break;
        }
        if (e.phase == 3 && level == 0) {
            e.active = 0;
            break;
        }
    }
    e.level = level;
    e.counter = counter;
    return j;
}

// The envelope levels of up to m samples (each the level before that
// sample's step, which is taken). Returns the samples the voice still plays:
// fewer than m when a release ends it. flat: the level stays e.level over
// the whole stretch, and out is left alone.
inline uint32_t envelope_levels(EnvRegs& e, uint32_t adsr, bool& fast, uint32_t& inc, int16_t* out, uint32_t m,
                                bool& flat) {
    // The usual case: no step fires in the whole stretch (nothing written).
    flat = false;
    if (fast && quiet_steps(e.counter, inc) >= m) {
        e.counter += m * inc;
        flat = true;
        return m;
    }
    uint32_t j = 0;
    while (j < m) {
        if (fast) {
            const uint32_t q = quiet_steps(e.counter, inc);
            if (q != 0) {
                const uint32_t k = q < m - j ? q : m - j;
                e.counter += k * inc;
                fill16(out + j, static_cast<int16_t>(e.level), k);
                j += k;
                continue;
            }
            if (e.phase <= 3 && e.counter <= 0x7FFFu) {
                j = envelope_fire_run(e, adsr, out, j, m);
                if (!e.active) break;
                fast = env_plan(e, adsr, inc);
                continue;
            }
        }
        out[j++] = static_cast<int16_t>(e.level);
        if (fast && !((e.counter + inc) & 0x8000u)) {
            e.counter += inc;
        } else {
            envelope_step(e, adsr);
            fast = env_plan(e, adsr, inc);
            if (!e.active) break;
        }
    }
    return j;
}

// Exact 32-bit products of eight 16-bit lanes, split into the low and high
// four, each shifted right by 15 (arithmetic).
inline void mul16_shr15(__m128i a, __m128i b, __m128i& lo4, __m128i& hi4) {
    const __m128i lo = _mm_mullo_epi16(a, b), hi = _mm_mulhi_epi16(a, b);
    lo4 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
    hi4 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
}

// m samples of an active voice inside one block, at the envelope levels
// lev[] (or flat_level throughout) and the volumes vol_l[] / vol_r[] (or the
// fixed volumes vl / vr).
// Sample j reads the window at the pitch position pos + j × pitch, except
// sample 0, which reads at first (a block fetched with whole steps still
// owed plays its first sample before they are taken). The Gaussian sum of
// any four 16-bit samples stays inside 16 bits (the absolute taps of every
// phase add up to less than 0x8000), so it packs to 16-bit lanes without
// saturating.
template <bool kNoise, bool kSweep, bool kFlat>
void voice_span(const int16_t* win, uint32_t first, uint32_t pos, uint32_t pitch, const int16_t* lev,
                int32_t flat_level, const int16_t* vol_l, const int16_t* vol_r, int32_t vl, int32_t vr,
                const int32_t* noise, int32_t (*sum)[2], int32_t* cap, uint32_t m) {
    const __m128i lev_flat = _mm_set1_epi16(static_cast<short>(flat_level));
    const __m128i vol_fixed = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(vr) << 16) |
                                                                  (static_cast<uint32_t>(vl) & 0xFFFFu)));
    auto ld = [](const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); };
    uint32_t j = 0;
    uint32_t q0 = first;
    for (; j + 4 <= m; j += 4) {
        __m128i s;
        if (kNoise) {
            s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + j));
        } else {
            const uint32_t q1 = pos + (j + 1) * pitch, q2 = q1 + pitch, q3 = q2 + pitch;
            const __m128i w01 = _mm_unpacklo_epi64(ld(win + (q0 >> 12)), ld(win + (q1 >> 12)));
            const __m128i w23 = _mm_unpacklo_epi64(ld(win + (q2 >> 12)), ld(win + (q3 >> 12)));
            const __m128i c01 =
                _mm_unpacklo_epi64(ld(kGaussRows.r[(q0 >> 4) & 0xFF].c), ld(kGaussRows.r[(q1 >> 4) & 0xFF].c));
            const __m128i c23 =
                _mm_unpacklo_epi64(ld(kGaussRows.r[(q2 >> 4) & 0xFF].c), ld(kGaussRows.r[(q3 >> 4) & 0xFF].c));
            const __m128 p01 = _mm_castsi128_ps(_mm_madd_epi16(w01, c01));
            const __m128 p23 = _mm_castsi128_ps(_mm_madd_epi16(w23, c23));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
            s = _mm_srai_epi32(_mm_add_epi32(even, odd), 15);
            q0 = q3 + pitch;
        }
        // o = clamp16((sample × level) >> 15)
        __m128i prod, unused;
        mul16_shr15(_mm_packs_epi32(s, s), kFlat ? lev_flat : ld(lev + j), prod, unused);
        const __m128i o = _mm_packs_epi32(prod, prod);
        if (cap) _mm_storeu_si128(reinterpret_cast<__m128i*>(cap + j), _mm_srai_epi32(_mm_unpacklo_epi16(o, o), 16));
        // (o × volume) >> 15 for left and right, interleaved like the sums.
        const __m128i vol = kSweep ? _mm_unpacklo_epi16(ld(vol_l + j), ld(vol_r + j)) : vol_fixed;
        __m128i p01, p23;
        mul16_shr15(_mm_unpacklo_epi16(o, o), vol, p01, p23);
        __m128i* d = reinterpret_cast<__m128i*>(sum[j]);
        _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), p01));
        _mm_storeu_si128(d + 1, _mm_add_epi32(_mm_loadu_si128(d + 1), p23));
    }
    for (; j < m; ++j) {
        const uint32_t q = j == 0 ? first : pos + j * pitch;
        const int32_t sample = kNoise ? noise[j] : gauss_interp(win + (q >> 12), (q >> 4) & 0xFF);
        const int32_t o = clamp16((sample * (kFlat ? flat_level : lev[j])) >> 15);
        sum[j][0] += (o * (kSweep ? vol_l[j] : vl)) >> 15;
        sum[j][1] += (o * (kSweep ? vol_r[j] : vr)) >> 15;
        if (cap) cap[j] = o;
    }
}

template <bool kNoise, bool kSweep>
void voice_run_t(int v, uint32_t n, int32_t (*sum)[2]) {
    const uint16_t* regs = voice_regs(v);
    const uint16_t reg_l = regs[0], reg_r = regs[1];
    SpuVoice& vo = voices[v];
    const int32_t vl = fixed_volume(reg_l), vr = fixed_volume(reg_r);
    if (kSweep) {
        if (reg_l & 0x8000)
            sweep_levels(sweep_voice_env[v][0], reg_l, s_vol[0], n);
        else
            fill16(s_vol[0], static_cast<int16_t>(vl), n);
        if (reg_r & 0x8000)
            sweep_levels(sweep_voice_env[v][1], reg_r, s_vol[1], n);
        else
            fill16(s_vol[1], static_cast<int16_t>(vr), n);
    }
    if (!vo.active) return;
    const uint32_t pitch = regs[2] & 0x3FFFu;
    const uint32_t adsr = static_cast<uint32_t>(regs[4]) | (static_cast<uint32_t>(regs[5]) << 16);
    EnvRegs e{vo.env_level, vo.env_counter, vo.env_phase, vo.active};
    int32_t idx = vo.sample_idx;
    uint32_t pc = vo.pitch_counter;
    int32_t* cap = v == 1 ? s_cap_v1 : (v == 3 ? s_cap_v3 : nullptr);
    uint32_t env_inc = 0;
    bool env_fast = env_plan(e, adsr, env_inc);
    uint32_t i = 0;
    while (i < n && e.active) {
        if (idx >= 28) {
            vo.sample_idx = idx;
            vo.env_level = static_cast<int16_t>(e.level);
            vo.env_counter = e.counter;
            vo.env_phase = e.phase;
            voice_next_block(v, vo, true);
            idx = vo.sample_idx;
            e.level = vo.env_level;
            e.counter = vo.env_counter;
            e.phase = vo.env_phase;
            env_fast = env_plan(e, adsr, env_inc);
        }
        // Samples before the block's end (the first always reads inside).
        // A pitch counter far past one step (only from a loaded snapshot)
        // goes one sample at a time.
        uint32_t m = n - i;
        const uint32_t pos = static_cast<uint32_t>(idx) * 0x1000u + pc;
        constexpr uint32_t kEnd = 28u * 0x1000u;
        if (pc > 0xFFFFu || pos >= kEnd) {
            m = 1;
        } else if (pitch != 0) {
            const uint32_t q = (kEnd - pos + pitch - 1) / pitch;
            m = q < m ? q : m;
        }
        const int32_t level = e.level;
        bool flat;
        m = envelope_levels(e, adsr, env_fast, env_inc, s_lev + i, m, flat);
        const uint32_t first = static_cast<uint32_t>(idx) * 0x1000u + (pc & 0xFFFu);
        int32_t* const cap_i = cap ? cap + i : nullptr;
        if (flat && level == 0) {
            // Silent stretch: nothing to add (the capture sums start at 0).
        } else if (flat) {
            voice_span<kNoise, kSweep, true>(vo.win, first, pos, pitch, nullptr, level, s_vol[0] + i, s_vol[1] + i,
                                             vl, vr, s_noise_seq + i, sum + i, cap_i, m);
        } else {
            voice_span<kNoise, kSweep, false>(vo.win, first, pos, pitch, s_lev + i, 0, s_vol[0] + i, s_vol[1] + i,
                                              vl, vr, s_noise_seq + i, sum + i, cap_i, m);
        }
        if (m == 1) {
            pc += pitch;
            const uint32_t steps = pc >> 12;
            const uint32_t room = static_cast<uint32_t>(28 - idx);
            const uint32_t k = steps < room ? steps : room;
            pc -= k << 12;
            idx += static_cast<int32_t>(k);
        } else {
            const uint32_t end = pos + m * pitch;
            const uint32_t whole = end >> 12;
            idx = static_cast<int32_t>(whole < 28 ? whole : 28);
            pc = end - static_cast<uint32_t>(idx) * 0x1000u;
        }
        i += m;
    }
    vo.sample_idx = idx;
    vo.pitch_counter = pc;
    vo.env_level = static_cast<int16_t>(e.level);
    vo.env_counter = e.counter;
    vo.env_phase = e.phase;
    vo.active = e.active;
}

void voice_run(int v, uint32_t n, bool noise, bool rev) {
    int32_t (*sum)[2] = rev ? s_rin : s_dry;
    const uint16_t* regs = voice_regs(v);
    const bool sweep = ((regs[0] | regs[1]) & 0x8000) != 0;
    if (noise)
        sweep ? voice_run_t<true, true>(v, n, sum) : voice_run_t<true, false>(v, n, sum);
    else
        sweep ? voice_run_t<false, true>(v, n, sum) : voice_run_t<false, false>(v, n, sum);
}

// Whether the circular range [start, start + len) of a ring of the given
// size meets [lo, lo + w) (lo inside the ring, w at most the ring's size).
inline bool arc_meets(uint32_t start, uint64_t len, uint32_t lo, uint32_t w, uint32_t size) {
    if (len >= size) return true;
    start %= size;
    return (lo + size - start) % size < len || (start + size - lo) % size < w;
}

// The planned reverb step leaves out the interrupt checks. With the
// interrupt armed (enabled and not yet latched) that is only sound when no
// reverb access in the batch touches the 8-byte unit it names. Every tap
// moves 2 bytes a step from where it stands now; counted generously (n
// samples make at most n / 2 + 1 steps; odd cursors are not worked out).
bool reverb_misses_irq(uint32_t n) {
    const uint32_t unit = static_cast<uint32_t>(spu_regs[R_IRQ_ADDR]) * 8u;
    const uint32_t base = static_cast<uint32_t>(spu_regs[R_MBASE]) * 8u;
    if (unit + 8 <= base) return true;
    RevPlan p;
    rev_plan_make(p);
    if (!rev_plan_fits(p) || (rev_cur & 1)) return false;
    const uint32_t lo = unit >= base ? unit - base : 0;
    const uint32_t w = unit >= base ? 8 : unit + 8 - base;
    const uint64_t len = 2ull * (n / 2 + 1);
    for (uint32_t t = 0; t < T_COUNT; ++t)
        if (arc_meets(rev_cur - base + p.off[t], len, lo, w, p.size)) return false;
    return true;
}

// Voice-major mixing reorders a voice's block fetches against the other
// steps of each sample, which write sound RAM: the capture buffers (the
// first 4 KiB) every sample and, with the reverb on, its work area. That is
// only sound when no voice fetches a block there during the batch. The
// blocks a voice can fetch in n samples follow from its position, pitch and
// block flags (sound RAM outside those areas does not change meanwhile);
// counted generously, any of them in a written area sends the batch down
// the sample-by-sample path. (The sound-RAM interrupt does not care about
// the order: every access is still checked, the first hit latches it and
// reports the unit's address whichever access it was.)
bool voice_fetches_clear(int count, uint32_t n, bool reverb_writes) {
    const uint32_t written_from = reverb_writes ? static_cast<uint32_t>(spu_regs[R_MBASE]) * 8u : SPU_RAM_BYTES;
    for (int v = 0; v < count; ++v) {
        const SpuVoice& vo = voices[v];
        if (!vo.active || vo.bank != 0) continue;
        const uint16_t* regs = voice_regs(v);
        const uint64_t steps =
            (static_cast<uint64_t>(vo.pitch_counter) + static_cast<uint64_t>(n) * (regs[2] & 0x3FFFu)) >> 12;
        const uint64_t fetches = (static_cast<uint64_t>(vo.sample_idx) + steps) / 28 + 1;
        if (fetches > 1024) return false;  // only from a loaded snapshot's pitch counter
        uint32_t cur = vo.cur_addr, rep = vo.repeat_addr;
        uint8_t flags = vo.block_flags;
        for (uint64_t f = 0; f < fetches; ++f) {
            if (flags & 1) cur = rep & 0x7FFFF;
            const uint32_t addr = static_cast<uint64_t>(cur) + 16 > SPU_RAM_BYTES ? 0 : cur;
            if (addr < 0x1000u || addr + 16 > written_from) return false;
            flags = spu_ram[addr + 1];
            if (flags & 4) rep = addr;
            cur = addr + 16 >= SPU_RAM_BYTES ? 0 : addr + 16;
        }
    }
    return true;
}

// Records an active voice's state for the shadow tap before its sample is
// mixed: the block it will read from, its phase and envelope.
void shadow_tap_voice(SpuShadowVoice& e, int v, SpuVoice& vo) {
    if (vo.sample_idx >= 28) voice_next_block(v, vo, false);
    const int32_t i = vo.sample_idx;
    for (int k = 0; k < 4; ++k) {
        int32_t j = i - 1 + k;
        j = j < 0 ? 0 : (j > 27 ? 27 : j);
        e.s[k] = vo.win[3 + j];
    }
    e.phase = static_cast<float>(vo.pitch_counter) * (1.0f / 4096.0f);
    e.env = vo.env_level;
    e.valid = 1;
}

void mix_batch(uint32_t n) {
    const uint16_t c = ctrl();
    int32_t batch_peak = 0;
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = spu_shadow_enabled();
    if (s_shadow_tap_on && !s_shadow_tap)
        s_shadow_tap = static_cast<SpuShadowTapRecord*>(std::calloc(SPU_BATCH_FRAMES, sizeof(SpuShadowTapRecord)));
    if (!s_shadow_tap) s_shadow_tap_on = 0;  // no memory: the canonical mix alone
    if (s_shadow_tap_on) std::memset(s_shadow_tap, 0, n * sizeof s_shadow_tap[0]);
    if (!(c & CTRL_SPU_ENABLE)) {
        std::memset(s_batch, 0, n * 4u);
        if (s_shadow_tap_on) s_shadow_tap_frame = static_cast<int32_t>(n);
    } else {
        const int32_t cd_vol_l = reg_s(R_CD_VOL_L), cd_vol_r = reg_s(R_CD_VOL_R);
        const uint32_t eon = spu_regs[R_EON_LO] | (static_cast<uint32_t>(spu_regs[R_EON_HI]) << 16);
        const uint32_t non = spu_regs[R_NON_LO] | (static_cast<uint32_t>(spu_regs[R_NON_HI]) << 16);
        const int count = private_enabled ? kAllVoices : kGuestVoices;
        const bool voices_on = any_voice_active(count);
        const int noise_step = 4 + ((c >> 8) & 3);
        const int noise_shift = (c >> 10) & 15;
        bool noise_of[kAllVoices], rev_of[kAllVoices];
        for (int v = 0; v < count; ++v) {
            const bool guest = v < kGuestVoices;
            noise_of[v] = guest ? ((non >> v) & 1) != 0 : (private_modes[v - kGuestVoices] & 1) != 0;
            rev_of[v] = guest ? ((eon >> v) & 1) != 0 : (private_modes[v - kGuestVoices] & 2) != 0;
        }
        std::memset(s_dry, 0, n * sizeof s_dry[0]);
        std::memset(s_rin, 0, n * sizeof s_rin[0]);
        std::memset(s_cap_v1, 0, n * sizeof s_cap_v1[0]);
        std::memset(s_cap_v3, 0, n * sizeof s_cap_v3[0]);
        // Nothing a voice does is seen by the other steps of a sample, so
        // voices run one after the other over the whole batch (the noise
        // sequence is worked out ahead), unless a voice would read what those
        // steps write.
        // The shadow tap records voices sample by sample.
        const bool voice_major = voices_on && !s_sample_order && !s_shadow_tap_on &&
                                 voice_fetches_clear(count, n, (c & CTRL_REVERB_ENABLE) != 0);
        // The reverb goes without interrupt checks when none could fire.
        const bool irq_quiet =
            !s_sample_order && (!(c & CTRL_IRQ_ENABLE) || irq_flag || reverb_misses_irq(n));
        if (voice_major) {
            uint16_t lfsr = noise_lfsr;
            int32_t timer = noise_timer;
            for (uint32_t i = 0; i < n; ++i) {
                s_noise_seq[i] = static_cast<int16_t>(lfsr);
                noise_advance(lfsr, timer, noise_step, noise_shift);
            }
            for (int v = 0; v < count; ++v) voice_run(v, n, noise_of[v], rev_of[v]);
        }
        // Reverb addresses, worked out at the batch's first reverb step.
        RevPlan rev_plan;
        bool rev_planned = false;
        for (uint32_t i = 0; i < n; ++i) {
            // 1. Main volume.
            int32_t main_vol[2];
            for (int s = 0; s < 2; ++s) {
                const uint16_t reg = spu_regs[R_MAIN_L + s];
                if (reg & 0x8000) {
                    sweep_step(sweep_main_env[s], reg);
                    main_vol[s] = sweep_main_env[s].level;
                } else {
                    main_vol[s] = fixed_volume(reg);
                }
            }
            SpuShadowTapRecord* const tap = s_shadow_tap_on ? &s_shadow_tap[i] : nullptr;
            if (tap) {
                tap->main_l = static_cast<int16_t>(main_vol[0] >> 1);
                tap->main_r = static_cast<int16_t>(main_vol[1] >> 1);
                tap->spu_enabled = 1;
                s_shadow_tap_frame = static_cast<int32_t>(i + 1);
            }
            // 2, 3. Voice sweeps and voices, in voice order within the sample.
            if (voices_on && !voice_major) {
                const int32_t nv = static_cast<int16_t>(noise_lfsr);
                for (int v = 0; v < count; ++v) {
                    const uint16_t* regs = voice_regs(v);
                    if (regs[0] & 0x8000) sweep_step(sweep_voice_env[v][0], regs[0]);
                    if (regs[1] & 0x8000) sweep_step(sweep_voice_env[v][1], regs[1]);
                }
                for (int v = 0; v < count; ++v) {
                    const int32_t vol_l = voice_volume(v, 0), vol_r = voice_volume(v, 1);
                    if (tap) {
                        tap->voice[v].vol_l = static_cast<int16_t>(vol_l >> 1);
                        tap->voice[v].vol_r = static_cast<int16_t>(vol_r >> 1);
                    }
                    if (!voices[v].active) continue;
                    if (tap) shadow_tap_voice(tap->voice[v], v, voices[v]);
                    const uint16_t* regs = voice_regs(v);
                    const int32_t o = voice_step(v, voices[v], noise_of[v], nv, regs);
                    const int32_t pl = (o * vol_l) >> 15;
                    const int32_t pr = (o * vol_r) >> 15;
                    if (rev_of[v]) {
                        s_rin[i][0] += pl;
                        s_rin[i][1] += pr;
                    } else {
                        s_dry[i][0] += pl;
                        s_dry[i][1] += pr;
                    }
                    if (v == 1) s_cap_v1[i] = o;
                    if (v == 3) s_cap_v3[i] = o;
                }
            }
            int32_t rin_l = s_rin[i][0], rin_r = s_rin[i][1];
            int32_t dry_l = s_dry[i][0] + rin_l, dry_r = s_dry[i][1] + rin_r;
            // 4. Dry voice sum (tap 3).
            s_voice_sum[i][0] = static_cast<int16_t>(clamp16(dry_l));
            s_voice_sum[i][1] = static_cast<int16_t>(clamp16(dry_r));
            // 5. CD input.
            int32_t cd_l = 0, cd_r = 0;
            if (cd_frame_count > 0) {
                cd_l = cd_ring[cd_read_pos][0];
                cd_r = cd_ring[cd_read_pos][1];
                cd_read_pos = cd_read_pos + 1 == SPU_CD_RING_FRAMES ? 0 : cd_read_pos + 1;
                --cd_frame_count;
                if (c & CTRL_CD_ENABLE) {
                    const int32_t sl = (cd_l * cd_vol_l) >> 15, sr = (cd_r * cd_vol_r) >> 15;
                    dry_l += sl;
                    dry_r += sr;
                    if (c & CTRL_CD_REVERB) {
                        rin_l += sl;
                        rin_r += sr;
                    }
                }
            } else if ((c & CTRL_CD_ENABLE) && cd_push_frames > 0) {
                ++cd_underflow_frames;
            }
            // 6. Capture buffers.
            capture_write(0x000, cd_l);
            capture_write(0x400, cd_r);
            capture_write(0x800, s_cap_v1[i]);
            capture_write(0xC00, s_cap_v3[i]);
            capture_pos = (capture_pos + 2) & 0x3FF;
            // 7. Noise.
            noise_advance(noise_lfsr, noise_timer, noise_step, noise_shift);
            // 8. Reverb at half rate.
            int32_t rl, rr;
            if (rev_phase == 0) {
                rev_in_hold_l = rin_l;
                rev_in_hold_r = rin_r;
                rl = rev_out_l;
                rr = rev_out_r;
                rev_phase = 1;
            } else {
                const int32_t prev_l = rev_out_l, prev_r = rev_out_r;
                const int32_t in_l = clamp16((rin_l + rev_in_hold_l) >> 1);
                const int32_t in_r = clamp16((rin_r + rev_in_hold_r) >> 1);
                if (irq_quiet) {
                    if (!rev_planned) {
                        rev_plan_make(rev_plan);
                        rev_planned = true;
                    }
                }
                if (rev_planned && rev_plan_fits(rev_plan)) {
                    if (c & CTRL_REVERB_ENABLE)
                        reverb_step_planned<true>(rev_plan, in_l, in_r);
                    else
                        reverb_step_planned<false>(rev_plan, in_l, in_r);
                } else {
                    reverb_step(in_l, in_r, (c & CTRL_REVERB_ENABLE) != 0);
                }
                rl = (prev_l + rev_out_l) >> 1;
                rr = (prev_r + rev_out_r) >> 1;
                rev_phase = 0;
            }
            // 9. Output.
            int32_t ol = (clamp16(dry_l + rl) * main_vol[0]) >> 15;
            int32_t orr = (clamp16(dry_r + rr) * main_vol[1]) >> 15;
            if (ol > 32767) ol = 32767;
            if (orr > 32767) orr = 32767;
            s_batch[i][0] = static_cast<int16_t>(ol);
            s_batch[i][1] = static_cast<int16_t>(orr);
            // 10. Statistics.
            if (ol | orr) ++nonzero_frames;
            const int32_t al = ol < 0 ? -ol : ol, ar = orr < 0 ? -orr : orr;
            if (al > batch_peak) batch_peak = al;
            if (ar > batch_peak) batch_peak = ar;
        }
        audio_trace_pcm(3, &s_voice_sum[0][0], static_cast<int32_t>(n));
    }
    render_frames += n;
    last_peak = batch_peak;
    if (batch_peak > peak) peak = batch_peak;
}

void events_clear() {
    if (s_events) std::memset(s_events, 0, sizeof(SpuEvent) * kEventRing);
    s_event_seq = 0;
}

}  // namespace

// ---- Building blocks ---------------------------------------------------------------

uint8_t spu_adpcm_decode_block(const uint8_t block[16], int16_t* prev1, int16_t* prev2, int16_t out[28]) {
    return decode_block(block, prev1, prev2, out);
}

int32_t spu_sweep_env_step(uint32_t rate, bool decrease, bool exponential, int32_t level, int32_t test_level,
                           uint32_t* counter, uint32_t never_rate) {
    uint32_t c = counter ? *counter : 0;
    const int32_t r = env_step(rate & 0x7F, decrease, exponential, level, test_level, c, never_rate);
    if (counter) *counter = c;
    return r;
}

int16_t spu_gauss_entry(uint32_t index) { return kGauss[index & 511]; }

// ---- Mixer -----------------------------------------------------------------------------

void spu_catch_up() {
    const uint64_t now = psx_get_cycle_count();
    if (!s_clock_valid) {
        s_clock_valid = 1;
        if (now < s_clock_carry) {
            s_clock = now;
            s_clock_carry = 0;
            return;
        }
        s_clock = now - s_clock_carry;
        s_clock_carry = 0;
    }
    if (now < s_clock) {
        s_clock = now;
        return;
    }
    const uint64_t elapsed = now - s_clock;
    if (elapsed < SPU_CYCLES_PER_SAMPLE || s_catching_up) return;
    s_catching_up = 1;
    uint64_t n = elapsed / SPU_CYCLES_PER_SAMPLE;
    s_clock += n * SPU_CYCLES_PER_SAMPLE;
    const bool output = !spu_output_gate_closed();
    while (n > 0) {
        const uint32_t b = n > SPU_BATCH_FRAMES ? SPU_BATCH_FRAMES : static_cast<uint32_t>(n);
        mix_batch(b);
        spu_shadow_process(&s_batch[0][0], static_cast<int32_t>(b));
        audio_trace_pcm(0, &s_batch[0][0], static_cast<int32_t>(b));
        if (output) spu_output_append(&s_batch[0][0], b);
        n -= b;
    }
    s_catching_up = 0;
}

void spu_set_output_gate(SpuOutputGate fn) { spu_output_set_gate(fn); }

void spu_set_sample_order_mixing(int on) { s_sample_order = on != 0; }

const SpuShadowTapRecord* spu_shadow_tap_buffer() { return s_shadow_tap; }

int32_t spu_shadow_tap_count() { return s_shadow_tap_frame; }

// ---- Registers ---------------------------------------------------------------------------

uint32_t spu_read(uint32_t phys) {
    spu_catch_up();
    const uint32_t a = phys & 0x1FFFFFFFu;
    if (a >= 0x1F801C00u && a <= 0x1F801DFFu) {
        const uint32_t idx = (a - 0x1F801C00u) >> 1;
        if (idx < 0xC0) {
            const uint32_t v = idx >> 3, r = idx & 7;
            if (r <= 1) {
                const uint16_t reg = spu_regs[idx];
                return (reg & 0x8000) ? static_cast<uint16_t>(sweep_voice_env[v][r].level) : reg;
            }
            if (r == 6) return static_cast<uint16_t>(voices[v].env_level);
            return spu_regs[idx];
        }
        switch (idx) {
            case R_MAIN_L:
            case R_MAIN_R: {
                const uint16_t reg = spu_regs[idx];
                return (reg & 0x8000) ? static_cast<uint16_t>(sweep_main_env[idx - R_MAIN_L].level) : reg;
            }
            case R_ENDX_LO:
                return endx_latch & 0xFFFFu;
            case R_ENDX_HI:
                return (endx_latch >> 16) & 0xFFu;
            case R_STAT: {
                const uint16_t c = ctrl();
                uint32_t s = c & 0x3Fu;
                if (irq_flag) s |= 0x40;
                if (c & 0x20) s |= 0x80;
                if (capture_pos & 0x200) s |= 0x800;
                return s;
            }
            case R_CUR_MAIN_L:
            case R_CUR_MAIN_R: {
                const int s = static_cast<int>(idx - R_CUR_MAIN_L);
                const uint16_t reg = spu_regs[R_MAIN_L + s];
                return (reg & 0x8000) ? static_cast<uint16_t>(sweep_main_env[s].level)
                                      : static_cast<uint16_t>(fixed_volume(reg));
            }
            default:
                return spu_regs[idx];
        }
    }
    if (a >= 0x1F801E00u && a <= 0x1F801E5Fu) {
        const uint32_t off = a - 0x1F801E00u;
        const uint32_t v = off / 4, side = (off >> 1) & 1;
        const uint16_t reg = spu_regs[8 * v + side];
        return (reg & 0x8000) ? static_cast<uint16_t>(sweep_voice_env[v][side].level)
                              : static_cast<uint16_t>(fixed_volume(reg));
    }
    return 0;
}

void spu_write(uint32_t phys, uint32_t value) {
    spu_catch_up();
    const uint32_t a = phys & 0x1FFFFFFFu;
    if (a < 0x1F801C00u || a > 0x1F801DFFu) return;
    const uint16_t v16 = static_cast<uint16_t>(value);
    audio_trace_event(1, static_cast<int32_t>(a), v16);
    const uint32_t idx = (a - 0x1F801C00u) >> 1;
    spu_regs[idx] = v16;
    if (idx < 0xC0) {
        const uint32_t v = idx >> 3, r = idx & 7;
        if (r <= 1) {
            SpuSweep& s = sweep_voice_env[v][r];
            if (!(v16 & 0x8000)) s.level = fixed_volume(v16);
            s.counter = 0;
        } else if (r == 7) {
            voices[v].repeat_addr = (static_cast<uint32_t>(v16) * 8u) & 0x7FFF0u;
        }
        return;
    }
    switch (idx) {
        case R_MAIN_L:
        case R_MAIN_R: {
            SpuSweep& s = sweep_main_env[idx - R_MAIN_L];
            if (!(v16 & 0x8000)) s.level = fixed_volume(v16);
            s.counter = 0;
            break;
        }
        case R_KON_LO:
            kon_latch = (kon_latch & 0xFFFF0000u) | v16;
            key_on(v16);
            break;
        case R_KON_HI:
            kon_latch = (kon_latch & 0xFFFFu) | (static_cast<uint32_t>(v16) << 16);
            key_on((static_cast<uint32_t>(v16) << 16) & 0xFFFFFFu);
            break;
        case R_KOFF_LO:
            koff_latch = (koff_latch & 0xFFFF0000u) | v16;
            key_off(v16);
            break;
        case R_KOFF_HI:
            koff_latch = (koff_latch & 0xFFFFu) | (static_cast<uint32_t>(v16) << 16);
            key_off((static_cast<uint32_t>(v16) << 16) & 0xFFFFFFu);
            break;
        case R_MBASE:
            rev_cur = static_cast<uint32_t>(v16) * 8u;
            break;
        case R_IRQ_ADDR:
            spu_irq_check(transfer_addr, 2);
            break;
        case R_XFER_ADDR:
            transfer_addr = (static_cast<uint32_t>(v16) * 8u) & 0x7FFF8u;
            spu_irq_check(transfer_addr, 2);
            break;
        case R_XFER_FIFO:
            spu_irq_check(transfer_addr, 2);
            if (transfer_addr + 1 <= kRamMask) {
                spu_ram[transfer_addr] = static_cast<uint8_t>(v16);
                spu_ram[transfer_addr + 1] = static_cast<uint8_t>(v16 >> 8);
            }
            transfer_addr = (transfer_addr + 2) & kRamMask;
            break;
        case R_CTRL:
            if (!(v16 & CTRL_IRQ_ENABLE))
                irq_flag = 0;
            else
                spu_irq_check(transfer_addr, 2);
            break;
        default:
            break;
    }
}

uint32_t spu_ctrl_read() { return spu_regs[R_CTRL]; }

void spu_dma_write(uint32_t word) {
    spu_catch_up();
    spu_irq_check(transfer_addr, 4);
    if (transfer_addr + 3 <= kRamMask) std::memcpy(&spu_ram[transfer_addr], &word, 4);
    transfer_addr = (transfer_addr + 4) & kRamMask;
}

uint32_t spu_dma_read() {
    spu_catch_up();
    spu_irq_check(transfer_addr, 4);
    uint32_t w = 0;
    if (transfer_addr + 3 <= kRamMask) std::memcpy(&w, &spu_ram[transfer_addr], 4);
    transfer_addr = (transfer_addr + 4) & kRamMask;
    return w;
}

int spu_dma_ready() { return 1; }

void spu_init() {
    for (auto& b : sample_banks) {
        std::free(b.data);
        b.data = nullptr;
        b.len = 0;
    }
    std::memset(spu_ram, 0, sizeof spu_ram);
    std::memset(spu_regs, 0, sizeof spu_regs);
    std::memset(voices, 0, sizeof voices);
    std::memset(sweep_voice_env, 0, sizeof sweep_voice_env);
    std::memset(sweep_main_env, 0, sizeof sweep_main_env);
    std::memset(private_regs, 0, sizeof private_regs);
    std::memset(private_modes, 0, sizeof private_modes);
    private_enabled = 0;
    events_clear();
    transfer_addr = 0;
    key_on_count = 0;
    peak = last_peak = 0;
    render_frames = nonzero_frames = 0;
    endx_latch = kon_latch = koff_latch = 0;
    irq_flag = 0;
    noise_lfsr = 0;
    noise_timer = 0;
    rev_cur = 0;
    rev_phase = 0;
    rev_in_hold_l = rev_in_hold_r = rev_out_l = rev_out_r = 0;
    capture_pos = 0;
    spu_cd_audio_reset();
    s_clock = 0;
    s_clock_valid = 0;
    s_clock_carry = 0;
    s_catching_up = 0;
    s_shadow_tap_frame = 0;
    spu_shadow_reset();
    spu_output_flush();
}

uint8_t* spu_get_ram() { return spu_ram; }
uint8_t* spu_get_ram_ptr() { return spu_ram; }
uint32_t spu_get_ram_bytes() { return SPU_RAM_BYTES; }

uint32_t spu_ram_peek(uint32_t offset, void* dst, uint32_t len) {
    if (!dst || offset > kRamMask) return 0;
    const uint32_t n = len < SPU_RAM_BYTES - offset ? len : SPU_RAM_BYTES - offset;
    std::memcpy(dst, spu_ram + offset, n);
    return n;
}

// ---- CD audio input ---------------------------------------------------------------------------

void spu_cd_audio_push(const int16_t* frames, int32_t count) {
    spu_catch_up();
    if (!frames || count <= 0) return;
    uint32_t n = static_cast<uint32_t>(count);
    if (n > SPU_CD_RING_FRAMES) {
        const uint32_t skip = n - SPU_CD_RING_FRAMES;
        cd_overflow_frames += skip;
        frames += 2u * skip;
        n = SPU_CD_RING_FRAMES;
    }
    if (cd_frame_count + n > SPU_CD_RING_FRAMES) {
        const uint32_t e = cd_frame_count + n - SPU_CD_RING_FRAMES;
        cd_overflow_frames += e;
        cd_read_pos = (cd_read_pos + e) % SPU_CD_RING_FRAMES;
        cd_frame_count = SPU_CD_RING_FRAMES;
    } else {
        cd_frame_count += n;
    }
    uint32_t done = 0;
    while (done < n) {
        const uint32_t run = SPU_CD_RING_FRAMES - cd_write_pos;
        const uint32_t k = (n - done) < run ? (n - done) : run;
        std::memcpy(cd_ring[cd_write_pos], frames + 2u * done, k * 4u);
        cd_write_pos = (cd_write_pos + k) % SPU_CD_RING_FRAMES;
        done += k;
    }
    cd_push_frames += n;
    audio_trace_pcm(1, frames, static_cast<int32_t>(n));
    audio_trace_event(7, static_cast<int32_t>(static_cast<uint32_t>(psx_get_cycle_count())),
                      static_cast<int32_t>(cd_frame_count));
}

// Only the pending stretch of the ring (count frames from the read cursor)
// is ever read, by the mixer and the snapshot alike, so emptying it is
// resetting the cursors; the 1.4 MB of frames behind them stay unread.
void spu_cd_audio_reset() {
    cd_read_pos = cd_write_pos = cd_frame_count = 0;
    cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

uint32_t spu_cd_audio_pending() { return cd_frame_count; }

// ---- Snapshots ---------------------------------------------------------------------------------

namespace {

// Byte cursor over a snapshot buffer; a writer without a buffer only counts.
struct PstCursor {
    uint8_t* w;
    const uint8_t* r;
    uint32_t pos;
    uint32_t len;
    bool ok;
};

void pst_w_bytes(PstCursor& c, const void* p, uint32_t n) {
    if (!c.ok) return;
    if (c.w) {
        if (c.len - c.pos < n || c.pos > c.len) {
            c.ok = false;
            return;
        }
        std::memcpy(c.w + c.pos, p, n);
    }
    c.pos += n;
}
void pst_w_u8(PstCursor& c, uint8_t v) { pst_w_bytes(c, &v, 1); }
void pst_w_u16(PstCursor& c, uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    pst_w_bytes(c, b, 2);
}
void pst_w_u32(PstCursor& c, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    pst_w_bytes(c, b, 4);
}

bool pst_r_bytes(PstCursor& c, void* p, uint32_t n) {
    if (!c.ok || c.pos > c.len || c.len - c.pos < n) {
        c.ok = false;
        return false;
    }
    std::memcpy(p, c.r + c.pos, n);
    c.pos += n;
    return true;
}
bool pst_r_u8(PstCursor& c, uint8_t* v) { return pst_r_bytes(c, v, 1); }
bool pst_r_u16(PstCursor& c, uint16_t* v) {
    uint8_t b[2];
    if (!pst_r_bytes(c, b, 2)) return false;
    *v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}
bool pst_r_u32(PstCursor& c, uint32_t* v) {
    uint8_t b[4];
    if (!pst_r_bytes(c, b, 4)) return false;
    *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}
bool pst_r_i16(PstCursor& c, int16_t* v) {
    uint16_t u;
    if (!pst_r_u16(c, &u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
}

void write_sweep(PstCursor& c, const SpuSweep& s) {
    pst_w_u16(c, static_cast<uint16_t>(s.level));
    pst_w_u32(c, s.counter);
}

bool read_sweep(PstCursor& c, SpuSweep& s) { return pst_r_i16(c, &s.level) && pst_r_u32(c, &s.counter); }

void write_voice(PstCursor& c, int v) {
    const SpuVoice& vo = voices[v];
    pst_w_u32(c, vo.active);
    pst_w_u32(c, vo.cur_addr);
    pst_w_u32(c, vo.repeat_addr);
    pst_w_u32(c, vo.bank);
    pst_w_u32(c, vo.next_bank);
    for (int k = 3; k < 31; ++k) pst_w_u16(c, static_cast<uint16_t>(vo.win[k]));  // block
    for (int k = 0; k < 3; ++k) pst_w_u16(c, static_cast<uint16_t>(vo.win[k]));   // tail
    pst_w_u32(c, static_cast<uint32_t>(vo.sample_idx));
    pst_w_u32(c, vo.pitch_counter);
    pst_w_u16(c, static_cast<uint16_t>(vo.adpcm_prev1));
    pst_w_u16(c, static_cast<uint16_t>(vo.adpcm_prev2));
    pst_w_u8(c, vo.block_flags);
    pst_w_u16(c, static_cast<uint16_t>(vo.env_level));
    pst_w_u32(c, vo.env_counter);
    pst_w_u8(c, vo.env_phase);
    write_sweep(c, sweep_voice_env[v][0]);
    write_sweep(c, sweep_voice_env[v][1]);
}

// Fields are applied as they are read; a bank above 31 or a sample index
// outside 0..28 (the interpolation window would leave the record) stops the
// read at that field.
bool read_voice(PstCursor& c, int v) {
    SpuVoice& vo = voices[v];
    uint32_t u = 0;
    if (!pst_r_u32(c, &vo.active) || !pst_r_u32(c, &vo.cur_addr) || !pst_r_u32(c, &vo.repeat_addr)) return false;
    if (!pst_r_u32(c, &u) || u > 31) return false;
    vo.bank = u;
    if (!pst_r_u32(c, &u) || u > 31) return false;
    vo.next_bank = u;
    for (int k = 3; k < 31; ++k)
        if (!pst_r_i16(c, &vo.win[k])) return false;
    for (int k = 0; k < 3; ++k)
        if (!pst_r_i16(c, &vo.win[k])) return false;
    if (!pst_r_u32(c, &u)) return false;
    const int32_t idx = static_cast<int32_t>(u);
    if (idx < 0 || idx > 28) return false;
    vo.sample_idx = idx;
    if (!pst_r_u32(c, &vo.pitch_counter) || !pst_r_i16(c, &vo.adpcm_prev1) || !pst_r_i16(c, &vo.adpcm_prev2) ||
        !pst_r_u8(c, &vo.block_flags) || !pst_r_i16(c, &vo.env_level) || !pst_r_u32(c, &vo.env_counter) ||
        !pst_r_u8(c, &vo.env_phase))
        return false;
    return read_sweep(c, sweep_voice_env[v][0]) && read_sweep(c, sweep_voice_env[v][1]);
}

void write_snapshot(PstCursor& c) {
    for (uint16_t r : spu_regs) pst_w_u16(c, r);
    for (int v = 0; v < kGuestVoices; ++v) write_voice(c, v);
    pst_w_u32(c, transfer_addr);
    pst_w_u32(c, key_on_count);
    pst_w_u32(c, endx_latch);
    pst_w_u32(c, kon_latch);
    pst_w_u32(c, koff_latch);
    pst_w_u8(c, irq_flag);
    pst_w_u16(c, noise_lfsr);
    pst_w_u32(c, static_cast<uint32_t>(noise_timer));
    pst_w_u32(c, rev_cur);
    pst_w_u8(c, rev_phase);
    pst_w_u32(c, static_cast<uint32_t>(rev_in_hold_l));
    pst_w_u32(c, static_cast<uint32_t>(rev_in_hold_r));
    pst_w_u32(c, static_cast<uint32_t>(rev_out_l));
    pst_w_u32(c, static_cast<uint32_t>(rev_out_r));
    pst_w_u32(c, capture_pos);
    write_sweep(c, sweep_main_env[0]);
    write_sweep(c, sweep_main_env[1]);
    if (private_enabled) {
        for (int s = 0; s < 24; ++s) {
            for (uint16_t r : private_regs[s]) pst_w_u16(c, r);
            pst_w_u8(c, private_modes[s]);
            write_voice(c, kGuestVoices + s);
        }
    }
    const uint64_t now = psx_get_cycle_count();
    pst_w_u32(c, s_clock_valid && now >= s_clock ? static_cast<uint32_t>(now - s_clock) : 0u);
}

void forget_private_voices() {
    private_enabled = 0;
    std::memset(private_regs, 0, sizeof private_regs);
    std::memset(private_modes, 0, sizeof private_modes);
    std::memset(&voices[kGuestVoices], 0, sizeof(SpuVoice) * 24);
    std::memset(&sweep_voice_env[kGuestVoices], 0, sizeof(SpuSweep) * 2 * 24);
}

bool read_snapshot(PstCursor& c, bool long_form) {
    for (uint16_t& r : spu_regs)
        if (!pst_r_u16(c, &r)) return false;
    for (int v = 0; v < kGuestVoices; ++v)
        if (!read_voice(c, v)) return false;
    uint32_t u = 0;
    int16_t s16 = 0;
    if (!pst_r_u32(c, &u)) return false;
    transfer_addr = u & kRamMask;
    if (!pst_r_u32(c, &key_on_count) || !pst_r_u32(c, &endx_latch) || !pst_r_u32(c, &kon_latch) ||
        !pst_r_u32(c, &koff_latch) || !pst_r_u8(c, &irq_flag) || !pst_r_u16(c, &noise_lfsr))
        return false;
    if (!pst_r_u32(c, &u)) return false;
    // The noise clock lives within a few steps of 0..0x20000; a value far
    // outside could only come from a damaged record and would overflow.
    noise_timer = static_cast<int32_t>(u);
    if (noise_timer < -0x40000) noise_timer = -0x40000;
    if (noise_timer > 0x40000) noise_timer = 0x40000;
    if (!pst_r_u32(c, &rev_cur) || !pst_r_u8(c, &rev_phase)) return false;
    int32_t* held[4] = {&rev_in_hold_l, &rev_in_hold_r, &rev_out_l, &rev_out_r};
    for (int32_t* p : held) {
        if (!pst_r_u32(c, &u)) return false;
        *p = static_cast<int32_t>(u);
    }
    // Held inputs are sums of at most 49 16-bit products, outputs 16-bit
    // values; anything wider is damage and would overflow the averaging.
    for (int k = 0; k < 2; ++k) {
        if (*held[k] < -(1 << 24)) *held[k] = -(1 << 24);
        if (*held[k] > (1 << 24)) *held[k] = 1 << 24;
        *held[2 + k] = clamp16(*held[2 + k]);
    }
    if (!pst_r_u32(c, &u)) return false;
    capture_pos = u & 0x3FE;
    (void)s16;
    if (!read_sweep(c, sweep_main_env[0]) || !read_sweep(c, sweep_main_env[1])) return false;
    if (long_form) {
        for (int s = 0; s < 24; ++s) {
            for (uint16_t& r : private_regs[s])
                if (!pst_r_u16(c, &r)) return false;
            uint8_t mode = 0;
            if (!pst_r_u8(c, &mode) || mode > 3) return false;
            private_modes[s] = mode;
            if (!read_voice(c, kGuestVoices + s)) return false;
        }
    }
    return true;
}

uint8_t* s_digest_buf = nullptr;
uint32_t s_digest_cap = 0;

}  // namespace

uint32_t spu_snapshot_bytes() { return private_enabled ? SPU_SNAPSHOT_LONG : SPU_SNAPSHOT_SHORT; }

bool spu_snapshot_len_ok(uint32_t len) { return len == 3312 || len == 3316 || len == 6456 || len == 6460; }

void spu_snapshot_write(void* buf) {
    spu_catch_up();
    if (!buf) return;
    PstCursor c{static_cast<uint8_t*>(buf), nullptr, 0, spu_snapshot_bytes(), true};
    write_snapshot(c);
}

int spu_snapshot_read(const void* buf, uint32_t len) {
    const uint32_t form = len & ~4u;
    if (form != 3312 && form != 6456) return 0;
    const bool long_form = form == 6456;
    if (long_form)
        private_enabled = 1;
    else
        forget_private_voices();
    if (!buf) return 0;
    PstCursor c{nullptr, static_cast<const uint8_t*>(buf), 0, len, true};
    if (!read_snapshot(c, long_form)) return 0;
    uint32_t carry = 0;
    if (len == 3316 || len == 6460) {
        if (!pst_r_u32(c, &carry)) return 0;
        carry %= SPU_CYCLES_PER_SAMPLE;
    }
    s_clock_valid = 0;
    s_clock_carry = carry;
    spu_output_flush();
    return 1;
}

uint32_t spu_cd_snapshot_bytes() { return 4u + 4u * cd_frame_count; }

void spu_cd_snapshot_write(void* buf) {
    if (!buf) return;
    uint8_t* p = static_cast<uint8_t*>(buf);
    const uint32_t n = cd_frame_count;
    std::memcpy(p, &n, 4);
    uint32_t pos = cd_read_pos;
    for (uint32_t i = 0; i < n; ++i) {
        std::memcpy(p + 4 + 4 * i, cd_ring[pos], 4);
        pos = pos + 1 == SPU_CD_RING_FRAMES ? 0 : pos + 1;
    }
}

int spu_cd_snapshot_read(const void* buf, uint32_t len) {
    if (!buf || len < 4) return 0;
    uint32_t n = 0;
    std::memcpy(&n, buf, 4);
    if (n > SPU_CD_RING_FRAMES || static_cast<uint64_t>(len) != 4ull + 4ull * n) return 0;
    std::memcpy(cd_ring, static_cast<const uint8_t*>(buf) + 4, 4u * n);
    cd_read_pos = 0;
    cd_frame_count = n;
    cd_write_pos = n % SPU_CD_RING_FRAMES;
    return 1;
}

void spu_snapshot_part_digests(uint32_t out[3]) {
    if (!out) return;
    out[0] = out[1] = out[2] = 0;
    const uint32_t size = spu_snapshot_bytes();
    if (s_digest_cap < size) {
        void* p = std::realloc(s_digest_buf, size);
        if (!p) return;
        s_digest_buf = static_cast<uint8_t*>(p);
        s_digest_cap = size;
    }
    spu_snapshot_write(s_digest_buf);
    out[0] = crc32_compute(s_digest_buf, 512);
    out[1] = crc32_compute(s_digest_buf + 512, 3248 - 512);
    out[2] = crc32_compute(s_digest_buf + 3248, size - 3248);
}

// ---- Mod sample banks and private voices -------------------------------------------------------

int spu_register_sample_bank(uint32_t bank, const void* data, uint32_t len) {
    if (bank < 1 || bank > 31 || len < 1 || len > SPU_RAM_BYTES || !data || (len % 16) != 0) return 0;
    SampleBank& b = sample_banks[bank];
    if (b.data) return b.len == len && std::memcmp(b.data, data, len) == 0 ? 1 : 0;
    uint8_t* p = static_cast<uint8_t*>(std::malloc(len));
    if (!p) return 0;
    std::memcpy(p, data, len);
    b.data = p;
    b.len = len;
    return 1;
}

int spu_bind_next_voice_bank(uint32_t voice, uint32_t bank) {
    if (voice > 23 || bank > 31 || (bank != 0 && !sample_banks[bank].data)) return 0;
    voices[voice].next_bank = bank;
    return 1;
}

int spu_private_voice_play(uint32_t slot, uint32_t bank, const uint16_t regs[8], uint32_t mode) {
    if (bank < 1 || bank > 31 || !sample_banks[bank].data || slot > 23 || !regs || mode > 3) return 0;
    private_enabled = 1;
    std::memcpy(private_regs[slot], regs, 16);
    private_modes[slot] = static_cast<uint8_t>(mode);
    const int v = kGuestVoices + static_cast<int>(slot);
    SpuVoice& vo = voices[v];
    std::memset(&vo, 0, sizeof vo);
    vo.bank = bank;
    vo.active = 1;
    vo.sample_idx = 28;
    vo.cur_addr = (static_cast<uint32_t>(regs[3]) * 8u) & 0x7FFF0u;
    vo.repeat_addr = (static_cast<uint32_t>(regs[7]) * 8u) & 0x7FFF0u;
    for (int s = 0; s < 2; ++s) {
        if (!(regs[s] & 0x8000)) sweep_voice_env[v][s].level = fixed_volume(regs[s]);
        sweep_voice_env[v][s].counter = 0;
    }
    ++key_on_count;
    spu_event_record(1, static_cast<uint32_t>(v), static_cast<int32_t>(vo.cur_addr));
    return 1;
}

void spu_private_voice_stop(uint32_t mask) {
    for (int n = 0; n < 24; ++n) {
        SpuVoice& vo = voices[kGuestVoices + n];
        if (!(mask & (1u << n)) || !vo.active) continue;
        spu_event_record(2, static_cast<uint32_t>(kGuestVoices + n), static_cast<int32_t>(vo.cur_addr));
        vo.env_phase = 3;
        vo.env_counter = 0;
    }
}

int spu_private_voice_volume(uint32_t slot, uint16_t left, uint16_t right) {
    if (slot > 23) return 0;
    const int v = kGuestVoices + static_cast<int>(slot);
    private_regs[slot][0] = left;
    private_regs[slot][1] = right;
    const uint16_t vals[2] = {left, right};
    for (int s = 0; s < 2; ++s) {
        if (!(vals[s] & 0x8000)) sweep_voice_env[v][s].level = fixed_volume(vals[s]);
        sweep_voice_env[v][s].counter = 0;
    }
    return 1;
}

uint32_t spu_private_voice_active() {
    uint32_t m = 0;
    for (int n = 0; n < 24; ++n)
        if (voices[kGuestVoices + n].active) m |= 1u << n;
    return m;
}

// ---- Event ring and views ---------------------------------------------------------------------

void spu_event_record(uint32_t kind, uint32_t voice, int32_t value) {
    if (!s_events) {
        s_events = static_cast<SpuEvent*>(std::calloc(kEventRing, sizeof(SpuEvent)));
        if (!s_events) return;
    }
    SpuEvent& e = s_events[s_event_seq & (kEventRing - 1)];
    std::memset(&e, 0, sizeof e);
    e.seq = s_event_seq++;
    e.frame = static_cast<uint32_t>(host_frame_count());
    e.kind = static_cast<uint8_t>(kind);
    e.voice = static_cast<uint8_t>(voice);
    e.value = value;
    if (voice < static_cast<uint32_t>(kAllVoices)) {
        const uint16_t* r = voice_regs(static_cast<int>(voice));
        e.pitch = r[2];
        e.adsr = r[4] | (static_cast<uint32_t>(r[5]) << 16);
        e.vol_l = r[0];
        e.vol_r = r[1];
    }
}

uint64_t spu_event_total() { return s_event_seq; }

uint32_t spu_event_get(SpuEvent* out, uint32_t max) {
    if (!out || max == 0 || !s_events) return 0;
    uint64_t n = s_event_seq < kEventRing ? s_event_seq : kEventRing;
    if (n > max) n = max;
    const uint64_t first = s_event_seq - n;
    for (uint64_t i = 0; i < n; ++i) out[i] = s_events[(first + i) & (kEventRing - 1)];
    return static_cast<uint32_t>(n);
}

void spu_event_reset() { events_clear(); }

SpuVoiceState* spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
    if (!out) return out;
    std::memset(out, 0, sizeof *out);
    if (voice > 23) return out;
    const SpuVoice& vo = voices[voice];
    const uint16_t* r = &spu_regs[8 * voice];
    out->active = vo.active;
    out->vol_l = r[0];
    out->vol_r = r[1];
    out->pitch = r[2];
    out->start = r[3];
    out->adsr_lo = r[4];
    out->adsr_hi = r[5];
    out->env_reg = r[6];
    out->loop = r[7];
    out->cur_addr = vo.cur_addr;
    out->repeat_addr = vo.repeat_addr;
    out->flags = vo.block_flags;
    out->sample_idx = static_cast<uint8_t>(vo.sample_idx);
    out->phase = static_cast<uint16_t>(vo.pitch_counter);
    out->env = vo.env_level;
    out->env_phase = vo.env_phase;
    out->vol_cur_l = voice_volume(static_cast<int>(voice), 0);
    out->vol_cur_r = voice_volume(static_cast<int>(voice), 1);
    return out;
}

void spu_get_global_state(SpuGlobalState* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    auto pair = [](uint32_t lo) { return spu_regs[lo] | (static_cast<uint32_t>(spu_regs[lo + 1]) << 16); };
    out->ctrl = ctrl();
    out->main_l = spu_regs[R_MAIN_L];
    out->main_r = spu_regs[R_MAIN_R];
    out->kon = kon_latch & 0xFFFFFFu;
    out->koff = koff_latch & 0xFFFFFFu;
    out->pmon = pair(R_PMON_LO);
    out->non = pair(R_NON_LO);
    out->eon = pair(R_EON_LO);
    out->endx = endx_latch & 0xFFFFFFu;
    for (int v = 0; v < kGuestVoices; ++v) {
        if (voices[v].active) out->active_mask |= 1u << v;
        if (spu_regs[8 * v] & 0x8000) out->sweep_l_mask |= 1u << v;
        if (spu_regs[8 * v + 1] & 0x8000) out->sweep_r_mask |= 1u << v;
    }
    out->irq_flag = irq_flag;
    out->reverb_on = (ctrl() & CTRL_REVERB_ENABLE) ? 1 : 0;
    out->irq_addr = static_cast<uint32_t>(spu_regs[R_IRQ_ADDR]) * 8u;
    out->reverb_mbase = static_cast<uint32_t>(spu_regs[R_MBASE]) * 8u;
    out->reverb_cur = rev_cur;
    out->capture_pos = capture_pos;
    out->noise_lfsr = noise_lfsr;
    out->sweep_main = ((spu_regs[R_MAIN_L] & 0x8000) ? 1u : 0u) | ((spu_regs[R_MAIN_R] & 0x8000) ? 2u : 0u);
}

void spu_debug_info(SpuDebugInfo* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->ctrl = ctrl();
    for (int v = 0; v < kGuestVoices; ++v)
        if (voices[v].active) out->active_mask |= 1u << v;
    for (int s = 0; s < 2; ++s) {
        const uint16_t reg = spu_regs[R_MAIN_L + s];
        const int16_t cur = (reg & 0x8000) ? sweep_main_env[s].level : fixed_volume(reg);
        (s == 0 ? out->main_l : out->main_r) = static_cast<int16_t>(cur >> 1);
    }
    out->cd_l = spu_regs[R_CD_VOL_L];
    out->cd_r = spu_regs[R_CD_VOL_R];
    out->key_on_count = key_on_count;
    out->render_frames = render_frames;
    out->nonzero_frames = nonzero_frames;
    out->last_peak = last_peak;
    out->peak = peak;
    out->cd_frames = cd_frame_count;
    out->cd_push_frames = cd_push_frames;
    out->cd_overflow_frames = cd_overflow_frames;
    out->cd_underflow_frames = cd_underflow_frames;
}
