// Preparing resident packs: the request checked, the cache file reused when it
// passes every check and the disc still places each file where it says,
// else the pack built from the effective disc (with the derive callback's
// blobs) and published; one status record per title and format.
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "machine/psx_sha256.h"
#include "mods/mod_disc_files.h"
#include "mods/mod_resident_pack.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

// Turns a request into a pack held in memory, taking it from a cache file when possible and
// reading the disc otherwise. psx_resident_prepare validates the request, finds or adds its
// record, then either loads a pack or has build read each file, store its bytes through add_blob
// and run the derive callback. The callback gets this sink and hands blobs back through
// psx_resident_emit, which stores them by the same add_blob. The record owns the finished pack,
// and the caller only borrows the pointer.
struct PSXResidentSink {
    PSXResidentPack *pack = nullptr;
    std::map<std::array<uint8_t, 32>, uint32_t> by_digest;
    uint32_t file_count = 0;
    std::string error;
};

namespace KorvantelV4 {

// Growing the vector moves the records but not the packs, which sit behind unique_ptr, so pack
// pointers already handed out stay valid when another title or format is added.
std::vector<ResidentRecord> &resident_records()
{
    // Destroyed at exit with every pack it holds.
    static std::vector<ResidentRecord> records;
    return records;
}

namespace {

constexpr uint32_t k_spec_size = 72;
constexpr uint32_t k_default_limit = 737280000;
// With 8-byte pointers the fields and their padding come to 72 bytes. Adding or reordering a field
// stops the build here, because callers fill this layout themselves.
static_assert(sizeof(PSXResidentSpec) == k_spec_size, "the request layout callers fill");

bool format_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

bool spec_valid(const PSXResidentSpec *spec)
{
    // struct_size is tested before the other fields are read, so a caller built with a shorter
    // struct is refused. A larger size is accepted.
    if (!spec || spec->struct_size < k_spec_size || !spec->title || !*spec->title || !spec->format ||
        !*spec->format || !spec->files || spec->file_count < 1 || spec->mode > 1)
        return false;
    for (const char *c = spec->format; *c; ++c)
        if (!format_char(*c))
            return false;
    // The title becomes a directory name of its own in the cache path, so separators and dots are
    // refused. The format may hold dots because it is only the front part of a file name.
    for (const char *c = spec->title; *c; ++c)
        if (*c == '.' || *c == '/' || *c == ':' || *c == '\\')
            return false;
    for (uint32_t i = 0; i < spec->file_count; ++i) {
        const PSXResidentFile &f = spec->files[i];
        if (!f.path || !*f.path || (f.expected_sha256 && std::strlen(f.expected_sha256) != 64))
            return false;
    }
    return true;
}

// The blob holding these bytes: an earlier one with the same digest, else a
// new one at the next 16-byte boundary.
uint32_t add_blob(PSXResidentSink &sink, const uint8_t *data, uint32_t size)
{
    PSXResidentPack::Blob blob;
    psx_sha256_compute(data, size, blob.digest);
    std::array<uint8_t, 32> digest;
    std::memcpy(digest.data(), blob.digest, 32);
    // Equal bytes share one blob, so a derived blob identical to a stored file adds a record but
    // no data.
    const auto found = sink.by_digest.find(digest);
    if (found != sink.by_digest.end())
        return found->second;
    PSXResidentPack &pack = *sink.pack;
    // Rounds up to a multiple of 16: with 2050 bytes stored the next blob starts at 2064, and the
    // resize below fills the 14 bytes between with zeros.
    const uint64_t offset = ((uint64_t)pack.data.size() + 15) & ~(uint64_t)15;
    // The sum is 64-bit, so it cannot wrap. The exception ends in the catch of
    // psx_resident_prepare, or in psx_resident_emit when a callback is adding the blob.
    if (offset + size > k_resident_max_bytes)
        throw std::runtime_error("pack size limit");
    pack.data.resize(offset);
    pack.data.insert(pack.data.end(), data, data + size);
    blob.offset = offset;
    blob.size = size;
    pack.blobs.push_back(blob);
    const uint32_t index = (uint32_t)pack.blobs.size() - 1;
    sink.by_digest.emplace(digest, index);
    return index;
}

// Returns null with error set for a failed read, a mismatch or a failed derive; the size limit and
// allocation failures leave as exceptions instead.
std::unique_ptr<PSXResidentPack> build(const PSXResidentSpec &spec, std::string &error)
{
    auto pack = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = spec.file_count;
    const uint32_t limit = spec.max_file_bytes ? spec.max_file_bytes : k_default_limit;
    std::vector<uint8_t> copy;
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFile &f = spec.files[i];
        uint32_t lba = 0, bytes = 0;
        if (!mod_runtime_read_disc_file_sectors(f.path, limit, copy, lba, bytes, &error))
            return nullptr;
        uint32_t stock = 0;
        // A wrong size settles the matter without hashing. A file with no expected digest keeps
        // stock 0 and is therefore counted as modified.
        if (f.expected_sha256 && (f.expected_size == 0 || f.expected_size == bytes)) {
            uint8_t digest[32];
            psx_sha256_compute(copy.data(), copy.size(), digest);
            stock = psx_sha256_hex(digest) == f.expected_sha256 ? 1 : 0;
        }
        // Mode 0 accepts a changed file and merely marks it. Mode 1 refuses it, but only where the
        // request gave a digest to compare with.
        if (!stock && spec.mode == 1 && f.expected_sha256) {
            error = std::string(f.path) + ": differs from the original disc";
            return nullptr;
        }
        const uint32_t blob = add_blob(sink, copy.data(), (uint32_t)copy.size());
        // bytes is the file's length and stored the length of the copy in whole sectors: a
        // 5000-byte file is stored as 6144 bytes, three sectors of 2048. resident_load rejects a
        // pack that breaks this relation.
        pack->files.push_back({lba, bytes, (uint32_t)copy.size(), stock, blob});
        if (spec.derive) {
            // Remembers where this file's derived records begin, so that the check after the
            // callback looks only at the new ones.
            const size_t before = pack->derived.size();
            // The file's own copy: emitting may move the data area.
            if (!spec.derive(&sink, i, copy.data(), (uint32_t)copy.size(), (int)stock, spec.user)) {
                // A reason recorded by psx_resident_emit is preferred, since it says more than the
                // callback's plain 0.
                error = !sink.error.empty() ? sink.error : std::string(f.path) + ": derive failed";
                return nullptr;
            }
            // psx_resident_emit accepts any index below the file count, so the rule that a
            // callback emits for its own file only is enforced here.
            for (size_t d = before; d < pack->derived.size(); ++d)
                if (pack->derived[d].file != i) {
                    error = std::string(f.path) + ": derived blob names another file";
                    return nullptr;
                }
        }
    }
    resident_index_lba(*pack);
    return pack;
}

// Whether the disc still places every file where the pack says.
bool confirmed_on_disc(const PSXResidentSpec &spec, const PSXResidentPack &pack)
{
    // Indexing pack.files by the request's count relies on resident_load having rejected a pack
    // with a different file count.
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        uint32_t lba = 0, size = 0;
        if (!psx_mod_disc_file_extent(spec.files[i].path, &lba, &size) || lba != pack.files[i].lba ||
            size != pack.files[i].bytes)
            return false;
    }
    return true;
}

} // namespace

} // namespace KorvantelV4

using namespace KorvantelV4;

PSXResidentPack *psx_resident_prepare(const PSXResidentSpec *spec)
{
    if (!spec_valid(spec)) {
        psx_mod_counter_add("resident.invalid_spec", 1);
        return nullptr;
    }
    std::vector<ResidentRecord> &records = resident_records();
    ResidentRecord *record = nullptr;
    for (ResidentRecord &r : records)
        if (r.title == spec->title && r.format == spec->format)
            record = &r;
    if (!record) {
        records.emplace_back();
        record = &records.back();
        record->title = spec->title;
        record->format = spec->format;
    }
    // The old pack is freed before any work starts, so pointers from the previous prepare of this
    // pair are dead even if this one fails.
    record->pack.reset();
    record->error.clear();
    record->path.clear();
    const auto start = std::chrono::steady_clock::now();
    // Every exit after this point passes through here, so failures are timed too. A null pack
    // leaves the record without one.
    auto finish = [&](std::unique_ptr<PSXResidentPack> pack) {
        record->pack = std::move(pack);
        record->ms = (double)std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                                 start)
                         .count() /
                     1000000.0;
        return record->pack.get();
    };

    // Callers use a C interface, so exceptions from the build, the file system or allocation are
    // turned into a null result here.
    try {
        const std::string &fingerprint = mod_runtime_fingerprint();
        const ResidentKey key = resident_cache_key(*spec, fingerprint);
        std::string cache_error, build_error;
        std::unique_ptr<PSXResidentPack> pack;
        auto build_or_throw = [&] {
            pack = build(*spec, build_error);
            if (!pack) {
                record->error = build_error;
                throw std::runtime_error(build_error);
            }
        };
        // Without a fingerprint the key could not tell one plan from another, so nothing is read
        // from or written to the cache.
        if (fingerprint.empty()) {
            build_or_throw();
            record->state = "prepared (uncached: no mod plan)";
        } else {
            const fs::path dir = resident_cache_dir(spec->title);
            if (dir.empty()) {
                cache_error = "no cache directory";
                build_or_throw();
                record->state = "prepared";
            } else {
                const fs::path path = dir / resident_pack_name(spec->format, key);
                record->path = path.string();
                const uint32_t keep = spec->keep ? spec->keep : 3;
                std::unique_ptr<PSXResidentPack> loaded = resident_load(path, key, spec->file_count);
                // The digests checked by the load cover the stored bytes, not where the files now
                // lie. A file that moved from sector 500 to 620 would leave the pack answering for
                // the wrong sectors, so position and size are compared with the disc as well.
                if (loaded && confirmed_on_disc(*spec, *loaded)) {
                    record->state = "verified";
                    std::error_code ec;
                    // Pruning goes by last-write time, so touching the file marks it as recently
                    // used. A failure is ignored and only makes the pack look older.
                    fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
                    resident_prune(path, spec->format, keep);
                    psx_mod_counter_add("resident.verified", 1);
                    return finish(std::move(loaded));
                }
                loaded.reset();
                std::error_code ec;
                // Separates a rejected file from a plain miss. symlink_status does not follow
                // links, so a dangling link counts as present too.
                if (fs::exists(fs::symlink_status(path, ec)))
                    psx_mod_counter_add("resident.cache_rejected", 1);
                build_or_throw();
                // A failed write must not lose a good pack: the text is kept for the state below
                // and the pack is served from memory.
                try {
                    resident_publish(path, *pack, key);
                    resident_prune(path, spec->format, keep);
                } catch (const std::exception &e) {
                    cache_error = e.what();
                }
                record->state = "prepared";
            }
        }
        if (!cache_error.empty()) {
            record->state = "prepared (memory only: " + cache_error + ")";
            psx_mod_counter_add("resident.cache_write_failed", 1);
        }
        psx_mod_counter_add("resident.prepared", 1);
        return finish(std::move(pack));
    } catch (const std::exception &e) {
        record->state = "failed";
        // build_or_throw has already stored its text. Other exceptions bring theirs in what().
        if (record->error.empty())
            record->error = e.what();
        psx_mod_counter_add("resident.prepare_failed", 1);
        finish(nullptr);
        return nullptr;
    }
}

int psx_resident_emit(PSXResidentSink *sink, uint32_t file_index, uint32_t kind, const uint8_t *tag16,
                      const uint8_t *data, uint32_t size)
{
    // Null data is allowed only with size 0, which makes an empty blob.
    if (!sink || file_index >= sink->file_count || (!data && size != 0))
        return 0;
    uint32_t blob;
    try {
        static const uint8_t none = 0;
        blob = add_blob(*sink, data ? data : &none, size);
    } catch (const std::exception &e) {
        // No exception may pass through the caller's callback, so the text waits in the sink until
        // build picks it up.
        sink->error = e.what();
        return 0;
    }
    // Zeroed first, so a null tag16 leaves 16 zero bytes rather than stray memory in the cache
    // file.
    PSXResidentPack::DerivedRec d{};
    d.file = file_index;
    d.kind = kind;
    if (tag16)
        std::memcpy(d.tag, tag16, 16);
    d.blob = blob;
    sink->pack->derived.push_back(d);
    return 1;
}
