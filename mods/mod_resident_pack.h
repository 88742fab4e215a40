// The resident pack in memory and its cache file: the key that names and
// guards a file, where it lives, writing, the checked read, and pruning of
// older packs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_resident.h"

struct PSXResidentPack {
    struct FileRec {
        uint32_t lba, bytes, stored, stock, blob;
    };
    struct DerivedRec {
        uint32_t file, kind;
        uint8_t tag[16];
        uint32_t blob;
    };
    struct Blob {
        uint64_t offset;
        uint32_t size;
        uint8_t digest[32];
    };
    std::vector<uint8_t> data;  // the blob data area
    std::vector<FileRec> files;
    std::vector<DerivedRec> derived;
    std::vector<Blob> blobs;
    std::vector<uint32_t> lba_order;  // indexes of files by ascending lba
    uint32_t modified_count = 0;      // files with stock 0
};

namespace KorvantelV4 {

using ResidentKey = std::array<uint8_t, 32>;

// The largest blob data area (and pack file) there is.
constexpr uint64_t k_resident_max_bytes = 0x80000000ull;

ResidentKey resident_cache_key(const PSXResidentSpec &spec, const std::string &fingerprint);
// PSX_RESIDENT_CACHE/<title> when that is set and not empty, else
// <mod cache base>/<title>/seamless; empty when there is no cache base.
std::filesystem::path resident_cache_dir(const std::string &title);
// "<format>-<first 16 key bytes in hex>.pack".
std::string resident_pack_name(const std::string &format, const ResidentKey &key);

// Fills lba_order and modified_count.
void resident_index_lba(PSXResidentPack &pack);
// The pack when the file passes every acceptance check, else null.
std::unique_ptr<PSXResidentPack> resident_load(const std::filesystem::path &path, const ResidentKey &key,
                                               uint32_t file_count);
// Writes the pack file through a temporary beside it; throws
// std::runtime_error with a text on failure.
void resident_publish(const std::filesystem::path &path, const PSXResidentPack &pack, const ResidentKey &key);

// A pack file's last-write time as pruning reads it; false when it cannot
// be read.
using ResidentTimeOf = bool (*)(const std::filesystem::path &path, std::filesystem::file_time_type &out);
// Deletes all but the keep newest packs of the format beside path (never
// path itself). time_of null reads the file system.
void resident_prune(const std::filesystem::path &path, const std::string &format, uint32_t keep,
                    ResidentTimeOf time_of = nullptr);

// One title and format ever prepared, with its newest pack; the list is
// appended in order of first preparation and destroyed at exit.
struct ResidentRecord {
    std::string title, format;
    std::string state;  // empty until the first prepare completes
    std::string error;
    std::string path;  // the pack file, empty when no cache file is involved
    std::unique_ptr<PSXResidentPack> pack;
    double ms = 0;  // how long the newest prepare took
};
std::vector<ResidentRecord> &resident_records();

} // namespace KorvantelV4
