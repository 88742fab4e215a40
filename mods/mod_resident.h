// Resident disc-file packs: the bytes of a chosen set of disc files, read
// through the installed mod plan, plus blobs a caller derives from them,
// held in memory and cached in one file per plan, title and format so a
// later run takes them without reading the disc. The two JSON reports are
// declared in mods/mod_runtime.h.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PSXResidentPack;
struct PSXResidentSink;

struct PSXResidentFile {
    const char *path;             // on the disc, as the disc file lookup takes it
    uint32_t expected_size;       // on the stock disc; 0 skips the comparison
    const char *expected_sha256;  // null, or 64 lower-case hex digits of the stored copy
};

// Called once per file after its copy is stored; returns 0 on failure. It
// may emit derived blobs for that file only.
typedef int (*PSXResidentDerive)(PSXResidentSink *sink, uint32_t file_index, const uint8_t *data, uint32_t size,
                                 int stock, void *user);

struct PSXResidentSpec {
    uint32_t struct_size;  // at least sizeof(PSXResidentSpec)
    const char *title;     // no '.', '/', ':' or '\'
    const char *format;    // ASCII letters, digits, '_', '-', '.'
    const PSXResidentFile *files;
    uint32_t file_count;      // at least 1
    uint32_t mode;            // 1: a file with an expected digest must match it
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDerive derive;  // may be null
    void *user;
    uint32_t keep;  // older packs kept by pruning; 0 means 3
};

// The pack of the request's title and format (valid until the next prepare of
// that pair), or null on any failure.
PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec);
// Adds a derived blob for file_index during a derive callback; 1 or 0.
int psx_resident_emit(PSXResidentSink *sink, uint32_t file_index, uint32_t kind, const uint8_t *tag16,
                      const uint8_t *data, uint32_t size);

// Read access; a null pack or an index out of range gives 0 or null and
// leaves the out values alone.
uint32_t psx_resident_file_count(const PSXResidentPack *pack);
const uint8_t *psx_resident_file(const PSXResidentPack *pack, uint32_t index, uint32_t *bytes,
                                 uint32_t *stored_bytes);
uint32_t psx_resident_file_lba(const PSXResidentPack *pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack *pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack *pack);
// The bytes of sector lba inside the pack when length bytes from there lie
// within one file's stored copy (the file index stored), else null.
const uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, uint32_t lba, uint32_t length,
                                     uint32_t *file_index);
uint32_t psx_resident_derived_count(const PSXResidentPack *pack);
const uint8_t *psx_resident_derived(const PSXResidentPack *pack, uint32_t index, uint32_t *file_index,
                                    uint32_t *kind, uint8_t *tag16, uint32_t *size);

// Whether the SHA-256 of guest memory over the ranges (begin, end exclusive;
// two words each) is the expected lower-case hex text.
int psx_resident_guest_ranges_match(const uint32_t *ranges, uint32_t count, const char *expected_sha256);
// Adds one event to the ring (op kept as given: pass a literal); returns
// served unchanged.
int psx_resident_record(const char *op, int32_t file, uint32_t lba, uint32_t bytes, int served);
}
