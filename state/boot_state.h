// The machine-state image: one little-endian image of the whole console (a
// 36-byte header, then sections of a 16-byte header and a payload each),
// written compressed for save slots and raw for in-memory users, checked
// against the running build and loaded back. Emulation thread only; the
// guest must be stopped at a safe point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CPUState;

constexpr uint32_t BOOT_STATE_MAGIC = 0x50535842u;  // "BXSP"
constexpr uint32_t BOOT_STATE_VERSION = 9;
constexpr uint32_t BOOT_STATE_VERSION_MIN = 7;
constexpr uint32_t BOOT_STATE_ABI_TAG = 30;
constexpr uint32_t BOOT_STATE_CODEGEN_VERSION = 18;
constexpr uint64_t BOOT_STATE_MAX_BYTES = 67108864u;  // image, section payload and inflated bytes per load
constexpr uint32_t BOOT_STATE_MAX_SECTIONS = 256;

struct BootStateHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    uint32_t codegen_hash;
    uint32_t abi_tag;
    uint32_t codegen_version;
    uint32_t section_count;
    uint32_t layout_fingerprint;
};
static_assert(sizeof(BootStateHeader) == 36, "machine-state header is 36 bytes");

struct BootStateSection {
    uint32_t id;
    uint32_t flags;  // 0 raw, 1 compressed (u32 raw length, then a zlib stream)
    uint64_t length;
};
static_assert(sizeof(BootStateSection) == 16, "machine-state section header is 16 bytes");

// The sink of one write: a stdio file, or (file null) a growable buffer.
struct BootStateWriter {
    FILE *file;
    uint8_t *data;
    size_t used;
    size_t capacity;
    int raw;  // non-zero: never compress
};

int boot_state_save_to(BootStateWriter *w, CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc);
// A compressed image written to `path` through a temporary and renamed over
// it: on any failure the old file stays as it was and the temporary goes.
int boot_state_save(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc, const char *path);
// New buffers the caller frees with free(); null and 0 on failure.
int boot_state_save_buffer_raw(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t **out_data,
                               size_t *out_len);
int boot_state_save_buffer(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t **out_data,
                           size_t *out_len);

// 1 when the image suits the running build; `reasons` (when given) receives
// the failed checks joined by ",".
int boot_state_check_buffer(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                            char *reasons, size_t reasons_size);
// Every check boot_state_load_buffer makes before it changes anything (the
// header, the framing, each section inflated and judged, the sections a
// machine needs), without loading: 1 when the image would load as far as
// its checks tell; `why` (when given) receives the first failure.
int boot_state_verify_buffer(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char *why,
                             size_t why_size);
int boot_state_load_buffer(const uint8_t *data, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState *cpu);
int boot_state_load(const char *path, uint32_t bios_checksum, uint32_t entry_pc, CPUState *cpu);
// Whether the last failed load had begun changing the machine (a device
// refused its section after every check passed).
int boot_state_last_load_applied();
// Why the last failed load (of a buffer or a file) was refused: the first
// failed check, "no such file", a file that is no regular file, a device
// that refused its section; empty after a load that succeeded.
const char *boot_state_last_load_error();
// The name of a section id ("cpu", "ram", ...; "unknown" past the known).
const char *boot_state_section_name(uint32_t id);

// Whether a loaded state could resume at pc: the dispatcher's own test
// (psx_dispatch_can_enter): main RAM, or BIOS ROM code the BIOS table runs.
int boot_state_pc_executable(uint32_t pc);

// The running build's header words.
uint32_t boot_state_codegen_hash();
uint32_t boot_state_layout_fingerprint();

// Walks the section framing of an image without inflating: calls `fn` for
// each section with its header, payload and (compressed ones) the stored raw
// length. Returns the number of sections walked, or -1 when the framing
// breaks before the header's count is reached (or the header is unreadable).
using BootStateSectionFn = void (*)(void *user, const BootStateSection *s, const uint8_t *payload,
                                    uint32_t stored_raw_len);
int boot_state_walk(const uint8_t *data, size_t len, BootStateSectionFn fn, void *user);

// The main RAM an image holds (its one RAM section, inflated when stored
// compressed), in a new buffer the caller frees with free(): 1, or 0 with
// null and 0 when the framing breaks or the section is missing, repeated,
// of a size no console has or does not inflate. Nothing else is judged.
int boot_state_read_ram(const uint8_t *data, size_t len, uint8_t **out_data, size_t *out_len);

// The VRAM mirror of raw writes.
int boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
void boot_state_vram_mirror_reset();

// The one-shot start-of-game capture (path up to 511 characters).
void boot_state_set_capture(const char *path, uint32_t bios_checksum, uint32_t entry_pc);
