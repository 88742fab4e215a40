// Memory-card images: the two 128 KiB cards behind the serial port, held
// whole in memory and written back to their files ("card1.mcd",
// "card2.mcd"). Slot numbers are 0 (port 1) and 1 (port 2).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MEMCARD_BYTES = 131072u;
constexpr uint32_t MEMCARD_SECTOR_BYTES = 128u;
constexpr uint32_t MEMCARD_SECTORS = 1024u;
constexpr int MEMCARD_PATH_MAX = 512;

// One slot of memcard_init_slots: an explicit file (null or empty: the
// default name in the folder) and whether the slot is in use.
struct MemcardSlotInit {
    const char *path;
    int enabled;
};

// Summary of any card file (48 bytes), for the launcher's card panel.
struct MemcardSummary {
    int32_t present;      // the file could be opened
    int32_t valid;        // 131,072 bytes read and the image begins with "MC"
    int32_t used_blocks;  // directory entries 1..15 in use
    int32_t block_count;  // always 15
    uint8_t used[15];     // 1 per directory entry in use
    uint64_t mtime;       // seconds since 1970, 0 when unknown
    uint64_t bytes_read;
};
static_assert(sizeof(MemcardSummary) == 48, "MemcardSummary is 48 bytes");

// Binds and loads both slots. A missing file is created as a blank card;
// a file that exists but cannot be read whole (a folder, a FIFO, a link to
// a missing file, a short file) leaves the card absent and the file
// untouched. A card longer than 131,072 bytes uses its first 131,072; the
// rest is kept when the card is written. slots: two records, or null for both enabled with
// default names. Returns 0.
int memcard_init_slots(const char *dir, const MemcardSlotInit *slots);
int memcard_init(const char *dir);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t *out);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t *in);
// Writes a dirty, bound image to its file (temporary file, then rename).
// A card that is a symbolic link is written to the file the link leads to;
// a read-only card file is not written. A failure keeps the old file and
// the dirty flag, with one warning until a write succeeds again.
void memcard_flush(int slot);
int memcard_flush_all();

void memcard_format(uint8_t *buf);
int memcard_format_file(const char *path);
int memcard_summary_path(const char *path, MemcardSummary *summary);
int memcard_debug_info(int slot, const char **path, uint8_t *first2, int *present, int *dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t len, uint8_t *dst);
int memcard_export_raw(int slot, uint8_t *dst);
int memcard_import_raw(int slot, const uint8_t *src);
int memcard_rebind_dir(const char *dir);
int memcard_rebind_paths(const char *path1, const char *path2);
int memcard_rebind_path(int slot, const char *path);
int memcard_reload_bound();
// Creates the folder and its parents; a name of MEMCARD_PATH_MAX bytes or
// more is not created at all.
void memcard_ensure_dir(const char *path);
// Whether the card files of folder dir ("<dir>/card1.mcd") fit in a slot's
// path; a folder that does not is refused rather than cut short.
bool memcard_dir_fits(const char *dir);
int memcard_is_dirty(int slot);
