// The machine-state image: writer, checker and loader.
#include "state/boot_state.h"

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "audio/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "machine/dma.h"
#include "machine/gte.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/mod_arena.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "platform/file.h"
#include "korvantel_codegen_hash.h"
#include "runtime/dirty_ram.h"
#include "runtime/fntrace.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_translated.h"
#include "state/savestate.h"

// Set to 1 when a load applies a cpu_timing section. A load without that optional section leaves
// it as it was.
int g_boot_state_cpu_timing_restored = 0;

// The same test cpu_refusal makes on the resume pc, so a caller can tell beforehand whether an
// image taken here would load again.
int boot_state_pc_executable(uint32_t pc) { return psx_dispatch_can_enter(pc); }

namespace {

// Fingerprint terms: both only prove that writer and reader share the build
// and the memory layout.
constexpr uint32_t kRam8Marker = 0x38A1C5E3u;
constexpr uint32_t kLayoutConstant = 0x6B5D0F27u;

constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
// General registers, pc with hi and lo, COP0, then the GTE data and control registers. The record
// is copied in one piece starting at cpu->gpr, so CPUState must keep these fields adjacent and in
// this order.
constexpr uint32_t kCpuWords = 32 + 3 + 32 + 32 + 32;  // 131
constexpr uint32_t kCpuBytes = kCpuWords * 4;          // 524
// Word indexes of pc and SR in the CPU record (the general registers, pc,
// hi, lo, then COP0), the SR bits the CPU always reads as zero (6-7, 23-24,
// 26-27), and BEV with the interrupt enable and mask.
constexpr uint32_t kCpuPcWord = 32;
constexpr uint32_t kCpuSrWord = 35 + 12;
constexpr uint32_t kSrZeroBits = 0x0D8000C0u;
constexpr uint32_t kSrBev = 1u << 22;
constexpr uint32_t kSrIec = 1u;
constexpr uint32_t kSrImMask = 0xFF00u;
constexpr uint32_t kScratchBytes = 1024;
constexpr uint32_t kIcacheBytes = 4096;
constexpr uint32_t kTimingBytes = 48;
// Values no running machine reaches, refused with the section's length rule
// so that nothing is applied: a guest clock past 2^56 cycles (67 years of
// guest time; near 2^64 every deadline wraps and VBlank never comes again),
// and timing distances or a load-latency word past 65,536 cycles (the
// longest instruction waits under 50).
constexpr uint64_t kMaxGuestClock = 1ull << 56;
constexpr uint32_t kMaxTimingWait = 1u << 16;

// Stored in images and used as bit numbers in parse_image's 32-bit mask and as indexes into the
// table of boot_state_section_name. An id must therefore keep its meaning and stay below 32 to be
// judged and applied.
enum : uint32_t {
    kIdCpu = 1, kIdRam = 2, kIdScratch = 3, kIdIrq = 4, kIdTimers = 5, kIdClock = 6, kIdGpu = 7, kIdVram = 8,
    kIdSpu = 9, kIdSpuRam = 10, kIdCdrom = 11, kIdDma = 12, kIdSio = 13, kIdDirty = 14, kIdMdec = 15,
    kIdIcache = 16, kIdModMem = 17, kIdGameStarted = 18, kIdCycleScale = 19, kIdTiming = 20, kIdSpuCd = 21,
};

// Copy of VRAM as of the last raw save or tracked load. While s_mirror_valid is set, only rows
// marked dirty since then can differ from it.
uint16_t s_vram_mirror[1024 * 512];
bool s_mirror_valid = false;
int s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;
// 1 while sections are being applied, and still 1 after a load that failed midway, which tells the
// caller that the machine is partly overwritten.
int s_last_load_applied = 0;
char s_last_error[256];

// Path of an armed one-shot capture; an empty path means that none is armed.
char s_capture_path[512];
uint32_t s_capture_bios = 0, s_capture_entry = 0;

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// memcpy because section payloads can sit at unaligned addresses. Values are kept in the host's
// byte order.
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// ---- sinks

bool sink_write(BootStateWriter *w, const void *bytes, size_t n)
{
    if (n == 0)
        return true;
    // With a file set the bytes go straight out; otherwise they collect in a buffer that grows as
    // needed.
    if (w->file)
        return std::fwrite(bytes, 1, n, w->file) == n;
    // Refuses a total that would wrap size_t before it is compared with the capacity.
    if (w->used + n < w->used)
        return false;
    if (w->used + n > w->capacity) {
        // Capacity doubles until the data fits: from 262,144 bytes, a need of 600,000 leads to
        // 1,048,576. The limit test in the loop keeps the doubling itself from wrapping.
        size_t cap = w->capacity ? w->capacity : 262144u;
        while (cap < w->used + n) {
            if (cap > SIZE_MAX / 2)
                return false;
            cap *= 2;
        }
        uint8_t *grown = static_cast<uint8_t *>(std::realloc(w->data, cap));
        // A failed realloc leaves the old block valid and still in w->data, so the writer's owner
        // can free it.
        if (!grown)
            return false;
        w->data = grown;
        w->capacity = cap;
    }
    std::memcpy(w->data + w->used, bytes, n);
    w->used += n;
    return true;
}

bool write_section(BootStateWriter *w, uint32_t id, const void *payload, uint64_t len)
{
    // Sections under 256 bytes are stored plain, and so are those of 4 GiB or more, whose size
    // would not fit the 32-bit length in front of compressed data. A failed allocation or
    // compression also falls back to the plain form.
    if (!w->raw && len >= 256 && len < (1ull << 32)) {
        const uLong bound = compressBound((uLong)len);
        uint8_t *buf = static_cast<uint8_t *>(std::malloc((size_t)bound + 4));
        if (buf) {
            uLongf out = bound;
            if (compress2(buf + 4, &out, static_cast<const Bytef *>(payload), (uLong)len, 1) == Z_OK) {
                put32(buf, (uint32_t)len);
                // Flag 1 marks a compressed payload: the inflated length in four bytes, then the
                // zlib data. 1,048,576 bytes packed into 300,000 give a section length of 300,004.
                const BootStateSection h{id & 0xFFu, 1, (uint64_t)out + 4};
                const bool ok = sink_write(w, &h, sizeof h) && sink_write(w, buf, (size_t)out + 4);
                std::free(buf);
                return ok;
            }
            std::free(buf);
        }
    }
    const BootStateSection h{id & 0xFFu, 0, len};
    return sink_write(w, &h, sizeof h) && sink_write(w, payload, (size_t)len);
}

// A device's own snapshot: sized, filled by the device, written whole.
template <typename Fill>
bool write_device(BootStateWriter *w, uint32_t id, uint32_t size, Fill fill)
{
    // Zeroed, so bytes the device does not fill are the same from save to save. An empty snapshot
    // still allocates one byte, which keeps a null result meaning failure.
    uint8_t *buf = static_cast<uint8_t *>(std::calloc(size ? size : 1, 1));
    if (!buf)
        return false;
    const bool ok = fill(buf) && write_section(w, id, buf, size);
    std::free(buf);
    return ok;
}

// The GTE's count of leading bits equal to the sign bit: 0x0000FFFF and 0xFFFF0000 both give 16.
// Zero and all ones are answered first, since __builtin_clz is undefined for 0, which inverting
// all ones would produce.
uint32_t lzcr_of(uint32_t lzcs)
{
    if (lzcs == 0 || lzcs == 0xFFFFFFFFu)
        return 32;
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    return (uint32_t)__builtin_clz(v);
}

bool write_vram(BootStateWriter *w)
{
    // Compressed saves, and saves without dirty tracking, read the whole VRAM into a temporary.
    // They touch neither the mirror nor the dirty mask, so a running series of raw saves stays
    // incremental.
    if (!w->raw || !gpu_vram_dirty_tracking()) {
        uint16_t *tmp = static_cast<uint16_t *>(std::malloc(kVramBytes));
        if (!tmp)
            return false;
        gr_vram_transfer_out(0, 0, 1024, 512, tmp);
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
        const bool ok = write_section(w, kIdVram, tmp, kVramBytes);
        std::free(tmp);
        return ok;
    }
    const int dirty = gpu_vram_dirty_row_count();
    s_last_vram_dirty_rows = dirty;
    const uint16_t *vram = gpu_get_vram();
    // Without a directly readable VRAM the mirror is refilled through the backend, whatever the
    // dirty mask says.
    if (!vram) {
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_mirror_valid = true;
        s_last_vram_dirty_rows = 512;
        s_last_vram_incremental = 0;
    } else if (!s_mirror_valid || dirty > 511) {
        std::memcpy(s_vram_mirror, vram, kVramBytes);
        s_mirror_valid = true;
        s_last_vram_incremental = 0;
    } else {
        const uint64_t *mask = gpu_vram_dirty_mask();
        // One bit per row, 64 rows to a word: row 130 is bit 2 of word 2. A row is 1,024 pixels of
        // two bytes, hence 2,048 bytes.
        for (int row = 0; row < 512; ++row)
            if (mask[row >> 6] >> (row & 63) & 1u)
                std::memcpy(s_vram_mirror + row * 1024, vram + row * 1024, 2048);
        s_last_vram_incremental = 1;
    }
    if (gpu_vram_dirty_verify_enabled()) {
        // The check reads VRAM back through the backend and, on a difference, repairs the mirror
        // before it is written, so the image holds the read-back contents. If the temporary cannot
        // be allocated, the check is skipped.
        if (uint16_t *tmp = static_cast<uint16_t *>(std::malloc(kVramBytes))) {
            gr_vram_transfer_out(0, 0, 1024, 512, tmp);
            if (std::memcmp(tmp, s_vram_mirror, kVramBytes) != 0) {
                std::fprintf(stderr, "korvantel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                             (unsigned)s_last_vram_dirty_rows, s_last_vram_incremental);
                std::memcpy(s_vram_mirror, tmp, kVramBytes);
                s_last_vram_dirty_rows = 512;
                s_last_vram_incremental = 0;
            }
            std::free(tmp);
        }
    }
    // Cleared only after the mirror has been brought up to date. Clearing earlier would lose the
    // rows still to be copied, and later raw saves would write stale pixels.
    gpu_vram_dirty_clear();
    return write_section(w, kIdVram, s_vram_mirror, kVramBytes);
}

bool save_to_buffer(CPUState *cpu, uint32_t bios, uint32_t entry, int raw, size_t initial, uint8_t **out_data,
                    size_t *out_len)
{
    // Outputs are emptied first, so a failed save leaves a null pointer and length 0. On success
    // the caller owns the block and releases it with free.
    if (out_data)
        *out_data = nullptr;
    if (out_len)
        *out_len = 0;
    if (!out_data || !out_len)
        return false;
    BootStateWriter w{nullptr, static_cast<uint8_t *>(std::malloc(initial)), 0, initial, raw};
    if (!w.data)
        return false;
    // w.data is used from here on, not the first allocation, because the sink may have moved the
    // buffer while growing it.
    if (!boot_state_save_to(&w, cpu, bios, entry)) {
        std::free(w.data);
        return false;
    }
    *out_data = w.data;
    *out_len = w.used;
    return true;
}

// ---- checking

void add_reason(char *reasons, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Joins reasons with commas. The buffer must already hold a terminated string. One reason is cut
// at 95 characters, and one that no longer fits is dropped whole, so the list never ends in half
// an entry.
void add_reason(char *reasons, size_t size, const char *fmt, ...)
{
    if (!reasons || size == 0)
        return;
    char one[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(one, sizeof one, fmt, ap);
    va_end(ap);
    const size_t have = std::strlen(reasons);
    const size_t sep = have ? 1 : 0;
    const size_t add = std::strlen(one);
    if (have + sep + add + 1 > size)
        return;
    if (sep)
        reasons[have] = ',';
    std::memcpy(reasons + have + sep, one, add + 1);
}

// ---- loading

struct ParsedSection {
    uint32_t id;
    // Points into the caller's image for a plain section or into Parsed::owned for an inflated
    // one, so both must outlive the entry. len is the size after inflation.
    const uint8_t *data;
    uint64_t len;
};

// Result of parse_image and owner of the inflated copies, which its destructor frees. It is passed
// by reference; a copy would free the same blocks twice.
struct Parsed {
    ParsedSection sec[BOOT_STATE_MAX_SECTIONS];
    uint8_t *owned[BOOT_STATE_MAX_SECTIONS];
    uint32_t count = 0, owned_count = 0;
    uint64_t inflated = 0;
    double inflate_ms = 0;
    ~Parsed()
    {
        for (uint32_t i = 0; i < owned_count; ++i)
            std::free(owned[i]);
    }
};

// What makes a CPU record one no running machine has or that the run
// cannot continue from; null when none. r0 is wired to zero and the code
// generated for it assumes the zero. The resume pc must be one the
// dispatcher can enter. The status register must hold none of the bits the
// R3000A keeps at zero, and must not take interrupts through the ROM
// vectors (BEV): the kernel's handler lives in RAM, and what the BIOS image
// holds at the ROM vector is no exception handler.
const char *cpu_refusal(const uint8_t *p, char *buf, size_t size)
{
    // As an example of the last test, 0x00400401 has BEV, the interrupt enable and mask bit 10 set
    // and is refused; 0x00400000 has BEV alone and passes.
    const uint32_t r0 = get32(p), pc = get32(p + 4 * kCpuPcWord), sr = get32(p + 4 * kCpuSrWord);
    if (r0 != 0)
        std::snprintf(buf, size, "r0 = 0x%08X (wired to zero)", r0);
    else if (!psx_dispatch_can_enter(pc))
        std::snprintf(buf, size, "resume pc 0x%08X is where the dispatcher runs nothing", pc);
    else if (sr & kSrZeroBits)
        std::snprintf(buf, size, "status register 0x%08X sets bits the CPU holds at zero", sr);
    else if ((sr & kSrBev) && (sr & kSrIec) && (sr & kSrImMask))
        std::snprintf(buf, size,
                      "status register 0x%08X takes interrupts through the ROM vectors (BEV), where the BIOS "
                      "image holds no handler",
                      sr);
    else
        return nullptr;
    return buf;
}

// Judges a payload after inflation. The size test stands first in each case so that the value
// tests read within the payload. Ids it does not know pass, and apply_section ignores them.
bool length_ok(uint32_t id, const uint8_t *p, uint64_t len, bool *seen18)
{
    switch (id) {
    // The CPU record's values are judged by cpu_refusal.
    case kIdCpu: return len == kCpuBytes;
    case kIdRam: return len == memory_get_ram_bytes();
    case kIdScratch: return len == kScratchBytes;
    // Only the eleven interrupt lines exist in I_STAT and I_MASK.
    case kIdIrq: return (len == 8 || len == 12) && ((get32(p) | get32(p + 4)) & ~PSX_IRQ_LINES_MASK) == 0;
    // Layout: three 16-bit counts at 0, modes at 6, 16-bit targets at 18, toggles at 24 and
    // fractions at 36, 48 bytes in all. The modes sit unaligned, which get32 allows for.
    case kIdTimers: {
        if (len != 48)
            return false;
        // A counter mode holds its ten written bits and three status flags.
        for (int i = 0; i < 3; ++i)
            if (get32(p + 6 + 4 * i) & ~0x1FFFu)
                return false;
        return true;
    }
    case kIdClock: {
        if (len != 8)
            return false;
        uint64_t clock;
        std::memcpy(&clock, p, 8);
        return clock < kMaxGuestClock;
    }
    case kIdGpu: return len == gpu_snapshot_bytes();
    case kIdVram: return len == kVramBytes;
    case kIdSpu: return len < (1ull << 32) && spu_snapshot_len_ok((uint32_t)len);
    case kIdSpuRam: return len == spu_get_ram_bytes();
    case kIdCdrom: return len == cdrom_snapshot_bytes() && cdrom_snapshot_validate(p, (uint32_t)len);
    case kIdDma: return len == dma_snapshot_bytes() && dma_snapshot_validate(p, (uint32_t)len);
    case kIdSio: return len < (1ull << 32) && sio_snapshot_validate(p, (uint32_t)len);
    // A shorter bitmap than the running one is accepted as long as it is made of whole words.
    case kIdDirty: return len % 4 == 0 && len <= 4ull * dirty_ram_get_bitmap_word_count();
    case kIdMdec: return len < (1ull << 32) && mdec_snapshot_validate(p, (uint32_t)len);
    case kIdIcache: return len == kIcacheBytes;
    case kIdModMem: return len < (1ull << 32) && psx_mod_memory_snapshot_validate(p, (uint32_t)len);
    // The flag is a 32-bit word holding 0 or 1. A second section of this kind is refused through
    // seen18, which lives for the whole parse.
    case kIdGameStarted:
        if (len != 4 || p[0] > 1 || p[1] || p[2] || p[3] || *seen18)
            return false;
        *seen18 = true;
        return true;
    // The loader copies sizeof PsxCycleScaleSnapshot bytes out of this payload, so the structure
    // has to stay at 12 bytes.
    case kIdCycleScale: return len == 12;
    case kIdTiming:
        // The three register bytes index the 33-entry countdown array.
        return len == kTimingBytes && p[41] <= PSX_LD_NONE && p[42] <= PSX_LD_NONE && p[43] <= PSX_LD_NONE &&
               get32(p) <= kMaxTimingWait && get32(p + 4) <= kMaxTimingWait && get32(p + 44) <= kMaxTimingWait;
    // A frame count followed by four bytes per frame: a count of 2 needs exactly 12 bytes. The
    // count is checked against the ring size before it is multiplied.
    case kIdSpuCd: return len >= 4 && len % 4 == 0 && get32(p) <= SPU_CD_RING_FRAMES && len == 4ull + 4ull * get32(p);
    default: return true;
    }
}

// Milliseconds spent per kind of section, gathered for the timing line printed at the end of a
// successful load.
struct ApplyTimes {
    double ram = 0, vram = 0, spuram = 0, other = 0;
};

// Copies one checked section into the live machine. False means a missing CPU, a failed allocation
// or a device's refusal; sections applied before it are not undone.
bool apply_section(const ParsedSection &s, CPUState *cpu, ApplyTimes &t)
{
    const auto t0 = std::chrono::steady_clock::now();
    const uint8_t *p = s.data;
    const uint32_t len = (uint32_t)s.len;
    bool ok = true;
    double *bucket = &t.other;
    switch (s.id) {
    case kIdCpu:
        if (!cpu)
            return false;
        // One copy fills the registers from gpr up to the end of the GTE control registers. The
        // GTE step afterwards works on the values just loaded, so it has to follow the copy.
        std::memcpy(cpu->gpr, p, kCpuBytes);
        gte_canonicalize_cpu_state(cpu);
        break;
    case kIdRam:
        if (len != memory_get_ram_bytes())
            return false;
        std::memcpy(memory_get_ram_ptr(), p, len);
        // The whole range is reported because the copy has just replaced all of main RAM.
        psx_kernel_bless_note_range(0, len);
        bucket = &t.ram;
        break;
    case kIdScratch: std::memcpy(memory_get_scratchpad_ptr(), p, kScratchBytes); break;
    case kIdIrq:
        i_stat = get32(p);
        i_mask = get32(p + 4);
        // The 8-byte form carries no distance since VBlank, so the count then starts at 0.
        interrupts_set_cycles_since_vblank(len == 12 ? get32(p + 8) : 0);
        break;
    case kIdTimers: {
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        // Offsets mirror those boot_state_save_to uses for this section; a change on one side
        // needs the same change on the other.
        std::memcpy(counts, p, 6);
        std::memcpy(modes, p + 6, 12);
        std::memcpy(targets, p + 18, 6);
        std::memcpy(toggles, p + 24, 12);
        std::memcpy(fracs, p + 36, 12);
        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        break;
    }
    case kIdClock:
        std::memcpy(&psx_cycle_count, p, 8);
        // The image stores whole cycles only, so a fraction left from the replaced run must not
        // carry over.
        g_psx_gcs_frac = 0;
        break;
    case kIdGpu: ok = gpu_snapshot_read(p, len) != 0; break;
    case kIdVram: {
        // (the payload may sit unaligned inside the image)
        uint16_t *tmp = static_cast<uint16_t *>(std::malloc(kVramBytes));
        if (!tmp)
            return false;
        std::memcpy(tmp, p, kVramBytes);
        gr_vram_transfer_in(0, 0, 1024, 512, tmp);
        // The loaded pixels become the new mirror and the dirty mask starts empty, so the next raw
        // save can be incremental. Without tracking nothing would record later changes, so the
        // mirror is marked invalid instead.
        if (gpu_vram_dirty_tracking()) {
            std::memcpy(s_vram_mirror, tmp, kVramBytes);
            s_mirror_valid = true;
            gpu_vram_dirty_clear();
        } else {
            s_mirror_valid = false;
        }
        std::free(tmp);
        bucket = &t.vram;
        break;
    }
    case kIdSpu: ok = spu_snapshot_read(p, len) != 0; break;
    case kIdSpuRam:
        if (len != spu_get_ram_bytes())
            return false;
        std::memcpy(spu_get_ram(), p, len);
        bucket = &t.spuram;
        break;
    case kIdCdrom: ok = cdrom_snapshot_read(p, len) != 0; break;
    case kIdDma: ok = dma_snapshot_read(p, len) != 0; break;
    case kIdSio: ok = sio_snapshot_read(p, len) != 0; break;
    case kIdDirty: {
        const uint32_t n = len / 4;
        // An aligned copy of the bitmap words. An empty bitmap still allocates four bytes, so that
        // null means failure.
        uint32_t *words = static_cast<uint32_t *>(std::malloc(n ? len : 4));
        if (!words)
            return false;
        std::memcpy(words, p, len);
        dirty_ram_set_bitmap_words(words, n);
        std::free(words);
        break;
    }
    case kIdMdec: ok = mdec_snapshot_read(p, len) != 0; break;
    case kIdIcache: std::memcpy(g_psx_icache_tv, p, kIcacheBytes); break;
    case kIdModMem: ok = psx_mod_memory_snapshot_read(p, len) != 0; break;
    case kIdGameStarted: fntrace_restore_game_started(p[0]); break;
    case kIdCycleScale: {
        PsxCycleScaleSnapshot rec;
        std::memcpy(&rec, p, sizeof rec);
        psx_guest_cycle_scale_restore(&rec);
        break;
    }
    case kIdTiming: {
        if (!cpu)
            return false;
        // Waits are stored as distances from the guest clock, so the clock section has to be
        // applied first. Sections are applied in image order, and the writer puts the clock ahead
        // of this one. At clock 1,000,000 a distance of 12 gives a ready time of 1,000,012.
        const uint64_t now = psx_cycle_count;
        cpu->gte_ready_cycle = now + get32(p);
        cpu->muldiv_ready_cycle = now + get32(p + 4);
        // The 33 countdown bytes fill offsets 8 to 40, and the three register bytes follow at 41
        // to 43.
        std::memcpy(cpu->ld_countdown, p + 8, 33);
        cpu->ld_current = p[41];
        cpu->ld_last = p[42];
        cpu->ld_pending_reg = p[43];
        cpu->ld_pending_cycles = get32(p + 44);
        g_boot_state_cpu_timing_restored = 1;
        break;
    }
    case kIdSpuCd: ok = spu_cd_snapshot_read(p, len) != 0; break;
    // Sections with an unknown id up to 31 are passed over without an error.
    default: break;
    }
    *bucket += ms_since(t0);
    return ok;
}

}  // namespace

// ---- header words

uint32_t boot_state_codegen_hash() { return KORVANTEL_CODEGEN_HASH; }

uint32_t boot_state_layout_fingerprint()
{
    // The parts are combined by XOR so that the RAM size flips a fixed pattern, which lets
    // boot_state_check_buffer recognize an image that differs in RAM size alone.
    return psx_mod_memory_layout_cookie() ^ (psx_ram_8mb_active() ? kRam8Marker : 0u) ^ kLayoutConstant;
}

// ---- writing

int boot_state_save_to(BootStateWriter *w, CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc)
{
    // Returns 0 at the first failure. Sections already written stay in the sink, so the caller
    // must discard its contents.
    if (!w || !cpu)
        return 0;
    // Batched cycles are booked first, then the devices and the SPU are brought up to that clock.
    // Snapshots taken without these steps would show devices at different moments.
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    spu_catch_up();

    // The optional sections are decided once, before the header, because its section count must
    // match what is written: 19 fixed ones, plus mod memory, plus the cycle scale when it is not
    // 1.
    const uint32_t mod_bytes = psx_mod_memory_snapshot_bytes();
    const bool scaled = psx_guest_cycle_scale_config() != 1;
    BootStateHeader h{BOOT_STATE_MAGIC,
                      BOOT_STATE_VERSION,
                      bios_checksum,
                      entry_pc,
                      boot_state_codegen_hash(),
                      BOOT_STATE_ABI_TAG,
                      BOOT_STATE_CODEGEN_VERSION,
                      19u + (mod_bytes ? 1u : 0u) + (scaled ? 1u : 0u),
                      boot_state_layout_fingerprint()};
    if (!sink_write(w, &h, sizeof h))
        return 0;

    uint32_t words[kCpuWords];
    std::memcpy(words, cpu->gpr, kCpuBytes);
    // Word 98 is GTE data register 31, the leading-bit count of register 30. It is computed into
    // the copy, so the record is consistent and the live CPU stays unchanged.
    words[32 + 3 + 32 + 31] = lzcr_of(cpu->gte_data[30]);
    if (!write_section(w, kIdCpu, words, kCpuBytes))
        return 0;
    if (!write_section(w, kIdRam, memory_get_ram_ptr(), memory_get_ram_bytes()))
        return 0;
    if (!write_section(w, kIdScratch, memory_get_scratchpad_ptr(), kScratchBytes))
        return 0;
    // Written only when there is mod memory; parse_image requires the section under the same
    // condition.
    if (mod_bytes && !write_device(w, kIdModMem, mod_bytes, [](uint8_t *b) {
            psx_mod_memory_snapshot_write(b);
            return true;
        }))
        return 0;
    {
        uint8_t irq[12];
        put32(irq, i_stat);
        put32(irq + 4, i_mask);
        put32(irq + 8, interrupts_get_cycles_since_vblank());
        if (!write_section(w, kIdIrq, irq, sizeof irq))
            return 0;
    }
    {
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        // Packed by hand without padding, since the 32-bit modes start at offset 6.
        uint8_t t[48];
        std::memcpy(t, counts, 6);
        std::memcpy(t + 6, modes, 12);
        std::memcpy(t + 18, targets, 6);
        std::memcpy(t + 24, toggles, 12);
        std::memcpy(t + 36, fracs, 12);
        if (!write_section(w, kIdTimers, t, sizeof t))
            return 0;
    }
    // Flushed again so that cycles batched since the start are part of the clock written next.
    psx_cyc_batch_flush();
    {
        const uint64_t now = psx_cycle_count;
        if (!write_section(w, kIdClock, &now, 8))
            return 0;
    }
    if (!write_device(w, kIdGpu, gpu_snapshot_bytes(), [](uint8_t *b) { return gpu_snapshot_write(b) != 0; }))
        return 0;
    if (!write_vram(w))
        return 0;
    if (!write_device(w, kIdSpu, spu_snapshot_bytes(), [](uint8_t *b) {
            spu_snapshot_write(b);
            return true;
        }))
        return 0;
    if (!write_section(w, kIdSpuRam, spu_get_ram(), spu_get_ram_bytes()))
        return 0;
    if (!write_device(w, kIdCdrom, cdrom_snapshot_bytes(), [](uint8_t *b) {
            cdrom_snapshot_write(b);
            return true;
        }))
        return 0;
    if (!write_device(w, kIdDma, dma_snapshot_bytes(), [](uint8_t *b) {
            dma_snapshot_write(b);
            return true;
        }))
        return 0;
    if (!write_device(w, kIdSio, sio_snapshot_bytes(), [](uint8_t *b) { return sio_snapshot_write(b) != 0; }))
        return 0;
    if (!write_device(w, kIdMdec, mdec_snapshot_bytes(), [](uint8_t *b) {
            mdec_snapshot_write(b);
            return true;
        }))
        return 0;
    if (!write_section(w, kIdIcache, g_psx_icache_tv, kIcacheBytes))
        return 0;
    {
        const uint32_t n = dirty_ram_get_bitmap_word_count();
        // The words are fetched one at a time through the accessor; n is captured so that the size
        // and the loop agree.
        if (!write_device(w, kIdDirty, 4 * n, [n](uint8_t *b) {
                for (uint32_t i = 0; i < n; ++i)
                    put32(b + 4 * i, dirty_ram_get_bitmap_word(i));
                return true;
            }))
            return 0;
    }
    {
        const uint32_t started = fntrace_is_game_started() ? 1u : 0u;
        if (!write_section(w, kIdGameStarted, &started, 4))
            return 0;
    }
    if (!write_device(w, kIdSpuCd, spu_cd_snapshot_bytes(), [](uint8_t *b) {
            spu_cd_snapshot_write(b);
            return true;
        }))
        return 0;
    {
        uint8_t t[kTimingBytes] = {};
        const uint64_t now = psx_cycle_count;
        // Saved as a distance from now, with 0 for a unit that is already free. Ready at 1,000,012
        // with the clock at 1,000,000 stores 12, and a ready time in the past cannot wrap to a
        // huge wait.
        put32(t, cpu->gte_ready_cycle > now ? (uint32_t)(cpu->gte_ready_cycle - now) : 0u);
        put32(t + 4, cpu->muldiv_ready_cycle > now ? (uint32_t)(cpu->muldiv_ready_cycle - now) : 0u);
        std::memcpy(t + 8, cpu->ld_countdown, 33);
        t[41] = cpu->ld_current;
        t[42] = cpu->ld_last;
        t[43] = cpu->ld_pending_reg;
        put32(t + 44, cpu->ld_pending_cycles);
        if (!write_section(w, kIdTiming, t, sizeof t))
            return 0;
    }
    if (scaled) {
        PsxCycleScaleSnapshot rec{};
        psx_guest_cycle_scale_snapshot(&rec);
        if (!write_section(w, kIdCycleScale, &rec, sizeof rec))
            return 0;
    }
    return 1;
}

int boot_state_save_buffer_raw(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t **out_data,
                               size_t *out_len)
{
    // Raw images skip compression and may use the VRAM mirror. The 12 MiB starting buffer is meant
    // to hold plain sections without regrowing; the sink still enlarges it if needed.
    return save_to_buffer(cpu, bios_checksum, entry_pc, 1, 12582912u, out_data, out_len) ? 1 : 0;
}

int boot_state_save_buffer(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t **out_data,
                           size_t *out_len)
{
    // The compressed form starts with 2 MiB and grows as needed. It reads VRAM in full and leaves
    // the mirror alone.
    return save_to_buffer(cpu, bios_checksum, entry_pc, 0, 2097152u, out_data, out_len) ? 1 : 0;
}

int boot_state_save(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc, const char *path)
{
    if (!path || !*path)
        return 0;
    uint8_t *data = nullptr;
    size_t len = 0;
    // The image is built completely in memory first, so a failed save never reaches the file at
    // path.
    if (!boot_state_save_buffer(cpu, bios_checksum, entry_pc, &data, &len))
        return 0;
    std::string err;
    const bool ok = platform_write_file_atomic(path, data, len, &err);
    std::free(data);
    if (!ok)
        std::fprintf(stderr, "boot_state: %s\n", err.c_str());
    return ok ? 1 : 0;
}

// ---- checking

int boot_state_check_buffer(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            char *reasons, size_t reasons_size)
{
    if (reasons && reasons_size)
        reasons[0] = '\0';
    // Nothing past this point is read unless a whole header is there.
    if (!data || len < sizeof(BootStateHeader)) {
        add_reason(reasons, reasons_size, "missing_or_truncated");
        return 0;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        add_reason(reasons, reasons_size, "too_large");
        return 0;
    }
    BootStateHeader h;
    // Copied out because the image may start at an unaligned address.
    std::memcpy(&h, data, sizeof h);
    // Magic, version, BIOS, entry and code mismatches are gathered so that one message can name
    // several. A layout mismatch ends the check at once.
    int ok = 1;
    if (h.magic != BOOT_STATE_MAGIC) {
        add_reason(reasons, reasons_size, "magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
        ok = 0;
    }
    const uint32_t running = boot_state_layout_fingerprint();
    if (h.layout_fingerprint != running) {
        // Fingerprints that differ by the RAM marker alone mean an image from the other RAM size.
        // Since just two sizes exist, the image's size is the opposite of the running one: 2 MiB
        // when 8 MiB is active.
        if ((h.layout_fingerprint ^ kRam8Marker) == running) {
            const unsigned have_mib = psx_ram_8mb_active() ? 2u : 8u;
            add_reason(reasons, reasons_size, "main_ram=%uMiB(want %uMiB)", have_mib,
                       (unsigned)(memory_get_ram_bytes() >> 20));
        } else {
            add_reason(reasons, reasons_size, "enhancement_memory_layout_or_execution_profile");
        }
        return 0;
    }
    if (h.version < BOOT_STATE_VERSION_MIN || h.version > BOOT_STATE_VERSION) {
        add_reason(reasons, reasons_size, "version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION_MIN,
                   BOOT_STATE_VERSION);
        ok = 0;
    }
    if (h.bios_checksum != bios_checksum) {
        add_reason(reasons, reasons_size, "bios=%08X(want %08X)", h.bios_checksum, bios_checksum);
        ok = 0;
    }
    if (h.entry_pc != entry_pc) {
        add_reason(reasons, reasons_size, "entry=%08X(want %08X)", h.entry_pc, entry_pc);
        ok = 0;
    }
    if (h.codegen_hash != boot_state_codegen_hash()) {
        add_reason(reasons, reasons_size, "codegen_hash=%08X(want %08X)", h.codegen_hash, boot_state_codegen_hash());
        ok = 0;
    }
    if (h.abi_tag != BOOT_STATE_ABI_TAG) {
        add_reason(reasons, reasons_size, "abi_tag=%d(want %d)", (int)h.abi_tag, (int)BOOT_STATE_ABI_TAG);
        ok = 0;
    }
    if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION) {
        add_reason(reasons, reasons_size, "codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
        ok = 0;
    }
    return ok;
}

// ---- framing

int boot_state_walk(const uint8_t *data, size_t len, BootStateSectionFn fn, void *user)
{
    // Checks only the framing and returns the section count or -1; payloads are not inflated. The
    // callback runs as sections are met, so it may have seen some before a later one fails. Its
    // findings count only when the result is not -1.
    if (!data || len < sizeof(BootStateHeader))
        return -1;
    BootStateHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.section_count < 1 || h.section_count > BOOT_STATE_MAX_SECTIONS)
        return -1;
    size_t off = sizeof h;
    for (uint32_t i = 0; i < h.section_count; ++i) {
        // off never passes len, so the unsigned subtraction cannot wrap.
        if (len - off < sizeof(BootStateSection))
            return -1;
        BootStateSection s;
        std::memcpy(&s, data + off, sizeof s);
        off += sizeof s;
        if (s.length > BOOT_STATE_MAX_BYTES || s.length > len - off)
            return -1;
        // The inflated size passed to the callback; 0 marks a plainly stored section.
        uint32_t stored_raw = 0;
        if (s.flags == 1) {
            // Images up to version 3 have no compressed sections, and a compressed one needs at
            // least its four length bytes.
            if (h.version <= 3 || s.length < 4)
                return -1;
            stored_raw = get32(data + off);
        } else if (s.flags != 0) {
            return -1;
        }
        // For a compressed section the payload pointer still includes those four length bytes;
        // boot_state_read_ram skips them before inflating.
        if (fn)
            fn(user, &s, data + off, stored_raw);
        off += (size_t)s.length;
    }
    return (int)h.section_count;
}

int boot_state_read_ram(const uint8_t *data, size_t len, uint8_t **out_data, size_t *out_len)
{
    if (out_data)
        *out_data = nullptr;
    if (out_len)
        *out_len = 0;
    // Both outputs are required. On success the caller receives a malloc block and frees it; on
    // failure they stay null and 0.
    if (!out_data || !out_len)
        return 0;
    struct Found {
        const uint8_t *payload = nullptr;
        uint64_t length = 0;
        uint32_t flags = 0, raw = 0;
        int count = 0;
    } found;
    const int walked = boot_state_walk(
        data, len,
        [](void *user, const BootStateSection *s, const uint8_t *payload, uint32_t raw) {
            Found &f = *static_cast<Found *>(user);
            // Counts RAM sections but keeps the first, so a second one is noticed below and the
            // image refused as ambiguous.
            if (s->id == kIdRam && f.count++ == 0) {
                f.payload = payload;
                f.length = s->length;
                f.flags = s->flags;
                f.raw = raw;
            }
        },
        &found);
    // One RAM section of a size a console has (2 or 8 MiB).
    if (walked < 0 || found.count != 1)
        return 0;
    const uint64_t bytes = found.flags == 1 ? found.raw : found.length;
    // Tested before the allocation, so a bogus length word cannot ask for a huge block.
    if (bytes != (2u << 20) && bytes != (8u << 20))
        return 0;
    uint8_t *ram = static_cast<uint8_t *>(std::malloc((size_t)bytes));
    if (!ram)
        return 0;
    if (found.flags == 1) {
        uLongf got = (uLongf)bytes;
        // The inflated size must match the stated one exactly; a shorter result would leave the
        // end of the buffer unset.
        if (uncompress(ram, &got, found.payload + 4, (uLong)(found.length - 4)) != Z_OK || got != bytes) {
            std::free(ram);
            return 0;
        }
    } else {
        std::memcpy(ram, found.payload, (size_t)bytes);
    }
    *out_data = ram;
    *out_len = (size_t)bytes;
    return 1;
}

// ---- loading

int boot_state_last_load_applied() { return s_last_load_applied; }

// Points to a static buffer that the next load overwrites. It is empty after a load that
// succeeded.
const char *boot_state_last_load_error() { return s_last_error; }

const char *boot_state_section_name(uint32_t id)
{
    // Indexed by section id, so the order must follow the kId values: 13 is sio. Ids past 21 come
    // back as unknown.
    static const char *const kNames[] = {
        "none",   "cpu",        "ram",          "scratchpad",  "interrupts", "timers", "clock", "gpu",
        "vram",   "spu",        "spu_ram",      "cdrom",       "dma",        "sio",    "dirty_ram", "mdec",
        "icache", "mod_memory", "game_started", "cycle_scale", "cpu_timing", "spu_cd",
    };
    return id < sizeof kNames / sizeof kNames[0] ? kNames[id] : "unknown";
}

namespace {

void say(char *why, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Replaces the message, unlike add_reason, which adds to it. Text that is too long is cut, and a
// null buffer is skipped.
void say(char *why, size_t size, const char *fmt, ...)
{
    if (!why || !size)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(why, size, fmt, ap);
    va_end(ap);
}

// Every check the loader makes before anything changes: the header against
// the running build, the framing, each section inflated and judged, and
// the sections a machine cannot do without. `why` receives the first
// failure.
bool parse_image(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, Parsed &parsed,
                 char *why, size_t size)
{
    char reasons[256];
    if (!boot_state_check_buffer(data, len, bios_checksum, entry_pc, reasons, sizeof reasons)) {
        say(why, size, "%s", reasons[0] ? reasons : "unknown");
        return false;
    }
    BootStateHeader h;
    std::memcpy(&h, data, sizeof h);
    if (h.section_count < 1 || h.section_count > BOOT_STATE_MAX_SECTIONS) {
        say(why, size, "section count %u (want 1..%u)", h.section_count, BOOT_STATE_MAX_SECTIONS);
        return false;
    }
    // Outside the loop because the duplicate test for section 18 spans all sections.
    bool seen18 = false;
    uint32_t seen = 0;
    size_t off = sizeof h;
    for (uint32_t i = 0; i < h.section_count; ++i) {
        BootStateSection s;
        // As in boot_state_walk, off stays within len, so the subtraction cannot wrap.
        if (len - off < sizeof s) {
            say(why, size, "framing ends at section %u of %u", i + 1, h.section_count);
            return false;
        }
        std::memcpy(&s, data + off, sizeof s);
        off += sizeof s;
        if (s.length > BOOT_STATE_MAX_BYTES || s.length > len - off) {
            say(why, size, "section %u (%s) runs past the image", s.id, boot_state_section_name(s.id));
            return false;
        }
        const uint8_t *payload = data + off;
        uint64_t plen = s.length;
        off += (size_t)s.length;
        if (s.flags == 1) {
            if (h.version <= 3 || plen < 4) {
                say(why, size, "section %u (%s) %s", s.id, boot_state_section_name(s.id),
                    plen < 4 ? "is too short for a compressed section" : "is compressed in a version before 4");
                return false;
            }
            const uint32_t raw_len = get32(payload);
            // A stated size of zero is refused here, ahead of the allocation.
            if (raw_len < 1) {
                say(why, size, "section %u (%s) inflates to nothing", s.id, boot_state_section_name(s.id));
                return false;
            }
            // Inflated copies live until the load ends: their sum is bounded
            // like one image.
            if (raw_len > BOOT_STATE_MAX_BYTES || parsed.inflated + raw_len > BOOT_STATE_MAX_BYTES) {
                say(why, size, "section %u (%s) inflates past the image limit", s.id, boot_state_section_name(s.id));
                return false;
            }
            const auto ti = std::chrono::steady_clock::now();
            uint8_t *out = static_cast<uint8_t *>(std::malloc(raw_len));
            if (!out) {
                say(why, size, "out of memory");
                return false;
            }
            // Registered before inflation, so the failure returns that follow free it through
            // Parsed's destructor. There is at most one copy per section, and the section count
            // was bounded above, so the array cannot overflow.
            parsed.owned[parsed.owned_count++] = out;
            uLongf got = raw_len;
            if (uncompress(out, &got, payload + 4, (uLong)(plen - 4)) != Z_OK || got != raw_len) {
                say(why, size, "section %u (%s) does not inflate", s.id, boot_state_section_name(s.id));
                return false;
            }
            parsed.inflated += raw_len;
            parsed.inflate_ms += ms_since(ti);
            // From here on an inflated section is judged and kept just like a plain one.
            payload = out;
            plen = raw_len;
        } else if (s.flags != 0) {
            say(why, size, "section %u (%s) has stored form %u", s.id, boot_state_section_name(s.id), s.flags);
            return false;
        }
        // Ids above 31 have no bit in the mask. They are kept in the list unjudged, and the loader
        // skips them.
        if (s.id <= 31) {
            char detail[160];
            // The CPU and GPU records say what in them no machine holds.
            const char *refusal = s.id == kIdCpu && plen == kCpuBytes ? cpu_refusal(payload, detail, sizeof detail)
                                  : s.id == kIdGpu && plen == gpu_snapshot_bytes()
                                      ? gpu_snapshot_refusal(payload, (uint32_t)plen, detail, sizeof detail)
                                      : nullptr;
            // The detailed refusals run only on records of the right size, because they read fixed
            // offsets. A wrong size reaches length_ok, which rejects it.
            if (refusal || !length_ok(s.id, payload, plen, &seen18)) {
                if (refusal)
                    say(why, size, "section %u (%s): %s", s.id, boot_state_section_name(s.id), refusal);
                else
                    say(why, size, "section %u (%s) holds what no machine holds (%llu bytes)", s.id,
                        boot_state_section_name(s.id), (unsigned long long)plen);
                return false;
            }
            seen |= 1u << s.id;
        }
        parsed.sec[parsed.count++] = ParsedSection{s.id, payload, plen};
    }
    uint32_t need = 0xFFFEu;  // ids 1..15
    if (psx_mod_memory_snapshot_bytes())
        need |= 1u << kIdModMem;
    // Older versions may lack the flag. The icache, cycle_scale, cpu_timing and spu_cd sections
    // are never demanded.
    if (h.version >= 9)
        need |= 1u << kIdGameStarted;
    if ((seen & need) != need) {
        const uint32_t missing = need & ~seen;
        // Names the lowest missing id: with 8 and 12 absent the message says vram. The mask is
        // nonzero here, which __builtin_ctz needs.
        const uint32_t id = (uint32_t)__builtin_ctz(missing);
        say(why, size, "section %u (%s) missing", id, boot_state_section_name(id));
        return false;
    }
    return true;
}

}  // namespace

int boot_state_verify_buffer(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char *why,
                             size_t why_size)
{
    if (why && why_size)
        why[0] = '\0';
    // Runs the loader's checks and drops the result, so neither the machine nor the last-load
    // status changes.
    Parsed parsed;
    return parse_image(data, len, bios_checksum, entry_pc, parsed, why, why_size) ? 1 : 0;
}

int boot_state_load_buffer(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState *cpu)
{
    const auto t0 = std::chrono::steady_clock::now();
    s_last_load_applied = 0;
    s_last_error[0] = '\0';
    // Parse and check every section before anything changes.
    Parsed parsed;
    if (!parse_image(data, len, bios_checksum, entry_pc, parsed, s_last_error, sizeof s_last_error)) {
        // Nothing has been applied yet, so the machine is as before and
        // boot_state_last_load_applied() gives 0.
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", s_last_error);
        return 0;
    }

    ApplyTimes times;
    for (uint32_t i = 0; i < parsed.count; ++i) {
        if (parsed.sec[i].id > 31)
            continue;
        // Set before the call, because a section that fails may already have changed part of the
        // machine.
        s_last_load_applied = 1;
        if (!apply_section(parsed.sec[i], cpu, times)) {
            say(s_last_error, sizeof s_last_error, "section %u (%s) refused by its device", parsed.sec[i].id,
                boot_state_section_name(parsed.sec[i].id));
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s\n", s_last_error);
            return 0;
        }
    }
    // Cleared once all sections are in. After a return of 0, a value of 1 thus means the machine
    // can no longer go on as it was.
    s_last_load_applied = 0;
    // Waits for the complete restore, since main RAM has been replaced underneath whatever the
    // overlay watch had recorded.
    overlay_watch_invalidate_after_ram_restore();
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 parsed.inflate_ms, times.ram, times.vram, times.spuram, times.other, ms_since(t0), len);
    return 1;
}

int boot_state_load(const char *path, uint32_t bios_checksum, uint32_t entry_pc, CPUState *cpu)
{
    // Reset here as well, because the read failures below return without reaching
    // boot_state_load_buffer.
    s_last_load_applied = 0;
    s_last_error[0] = '\0';
    // Only a regular file is read, never waited on (a FIFO) nor read past
    // the image limit (a device, a huge file).
    std::vector<uint8_t> buf;
    // A null path is treated as a missing file, which keeps it away from the branches that use
    // path directly.
    const int err = path ? platform_read_file(path, BOOT_STATE_MAX_BYTES, &buf) : ENOENT;
    if (err == EFBIG || (err == 0 && buf.size() < sizeof(BootStateHeader))) {
        struct stat st {};
        // For an oversized file the buffer does not tell the real size, so stat is asked; -1 is
        // printed when that fails too.
        const long size = err == 0 ? (long)buf.size() : stat(path, &st) == 0 ? (long)st.st_size : -1;
        say(s_last_error, sizeof s_last_error, "bad size %ld", size);
        std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 bad size %ld for %s\n", size, path);
        return 0;
    }
    if (err != 0) {
        if (err == ENOENT) {
            say(s_last_error, sizeof s_last_error, "no such file");
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 missing %s\n", path ? path : "(null)");
        } else if (err == EISDIR || err == EINVAL) {
            // Both codes stand for something other than a regular file; the kind goes into the
            // message when the platform can name it.
            const char *kind = platform_non_regular_kind(path);
            say(s_last_error, sizeof s_last_error, "%s, not a regular file", *kind ? kind : "not a file");
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 %s is %s\n", path, s_last_error);
        } else {
            say(s_last_error, sizeof s_last_error, "cannot read it: %s", std::strerror(err));
            std::fprintf(stderr, "boot_state: reject \xE2\x80\x94 cannot read %s: %s\n", path, std::strerror(err));
        }
        return 0;
    }
    // buf outlives the call, which plain sections need because they point into it until they are
    // applied.
    return boot_state_load_buffer(buf.data(), buf.size(), bios_checksum, entry_pc, cpu);
}

// ---- mirror and capture

int boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
// 1 when the latest VRAM section was built from dirty rows alone, 0 after a full copy.
int boot_state_last_vram_incremental() { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset()
{
    // Forces the next raw save to copy the whole VRAM. Needed whenever the mirror can no longer be
    // trusted to differ in dirty rows alone.
    s_mirror_valid = false;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

void boot_state_set_capture(const char *path, uint32_t bios_checksum, uint32_t entry_pc)
{
    // Emptied first, so a null path disarms a capture set earlier. A path over 511 characters is
    // cut.
    s_capture_path[0] = '\0';
    if (path)
        std::snprintf(s_capture_path, sizeof s_capture_path, "%s", path);
    s_capture_bios = bios_checksum;
    s_capture_entry = entry_pc;
}

void boot_state_trigger_capture(CPUState *cpu)
{
    if (!s_capture_path[0])
        return;
    // The path moves to a local copy and the shared one is cleared before saving. The capture is
    // thus spent even if the save fails, and later triggers do nothing until it is armed again.
    char path[sizeof s_capture_path];
    std::memcpy(path, s_capture_path, sizeof path);
    s_capture_path[0] = '\0';
    boot_state_save(cpu, s_capture_bios, s_capture_entry, path);
}
