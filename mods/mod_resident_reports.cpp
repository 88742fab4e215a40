// Read access to a prepared resident pack, the guest-memory digest check,
// the ring of resident-pack events and the two JSON reports.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/psx_cycles.h"
#include "machine/psx_sha256.h"
#include "mods/mod_resident_pack.h"
#include "mods/mod_runtime.h"
#include "runtime/psx_runtime_deps.h"

using namespace KorvantelV4;

namespace {

// One slot of the event ring. The seq field is the event's absolute number, not its slot, so it
// still orders events after the ring has wrapped. The op field keeps the caller's pointer without
// copying the text, so that string must outlive the event; string literals fit.
struct ResidentEvent {
    uint64_t seq, frame, cycle;
    const char *op;
    int32_t file;
    uint32_t lba, bytes, served;
};

constexpr uint32_t k_ring = 8192;
ResidentEvent g_events[k_ring];
// Counts every event ever recorded and is also the next seq. It isn't capped at the ring size:
// event 8192 goes to slot 0 and replaces event 0.
uint64_t g_event_total = 0;

void json_string(std::string &out, const std::string &text)
{
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...)
{
    char b[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(b, sizeof b, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored, so the count is capped at the
    // 255 characters that fit. Longer output is cut, which is why strings of free length go
    // through json_string instead.
    if (n > 0)
        out.append(b, (size_t)std::min(n, (int)sizeof b - 1));
}

int copy_out(char *buffer, uint32_t size, const std::string &text)
{
    // All or nothing: the text and its terminator must both fit, or the buffer is left untouched.
    // An empty list "[]" needs a size of 3.
    if (!buffer || (uint64_t)text.size() + 1 > size)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Does no range check, so the blob index must come from one of the pack's own records. The pointer
// leads into the pack's data and must not be freed.
const uint8_t *blob_bytes(const PSXResidentPack *pack, uint32_t blob)
{
    return pack->data.data() + pack->blobs[blob].offset;
}

} // namespace

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack *pack) { return pack ? (uint32_t)pack->files.size() : 0; }

// Both output pointers are optional. On a bad index they are not written, so callers must test the
// returned pointer first.
const uint8_t *psx_resident_file(const PSXResidentPack *pack, uint32_t index, uint32_t *bytes,
                                 uint32_t *stored_bytes)
{
    if (!pack || index >= pack->files.size())
        return nullptr;
    const PSXResidentPack::FileRec &f = pack->files[index];
    if (bytes)
        *bytes = f.bytes;
    if (stored_bytes)
        *stored_bytes = f.stored;
    return blob_bytes(pack, f.blob);
}

uint32_t psx_resident_file_lba(const PSXResidentPack *pack, uint32_t index)
{
    return pack && index < pack->files.size() ? pack->files[index].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack *pack, uint32_t index)
{
    return pack && index < pack->files.size() ? pack->files[index].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack *pack) { return pack ? pack->modified_count : 0; }

// Finds the file whose stored bytes hold the whole request. With files at sectors 100 and 150,
// sector 103 makes the search stop at the file at 150; one step back gives the file at 100, at
// offset 3 * 2048 = 6144.
const uint8_t *psx_resident_find_lba(const PSXResidentPack *pack, uint32_t lba, uint32_t length,
                                     uint32_t *file_index)
{
    if (!pack || pack->files.empty())
        return nullptr;
    // The search relies on lba_order listing file indices by ascending start sector.
    const auto bound = std::upper_bound(pack->lba_order.begin(), pack->lba_order.end(), lba,
                                        [&](uint32_t sector, uint32_t i) { return sector < pack->files[i].lba; });
    if (bound == pack->lba_order.begin())
        return nullptr;
    const uint32_t index = *(bound - 1);
    const PSXResidentPack::FileRec &f = pack->files[index];
    const uint64_t offset = (uint64_t)(lba - f.lba) * 2048;
    // Testing the offset first keeps the subtraction from wrapping. A sector in the gap behind a
    // file, or a read running past its stored end, gives null.
    if (offset > f.stored || f.stored - offset < length)
        return nullptr;
    if (file_index)
        *file_index = index;
    return blob_bytes(pack, f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack *pack) { return pack ? (uint32_t)pack->derived.size() : 0; }

const uint8_t *psx_resident_derived(const PSXResidentPack *pack, uint32_t index, uint32_t *file_index,
                                    uint32_t *kind, uint8_t *tag16, uint32_t *size)
{
    if (!pack || index >= pack->derived.size())
        return nullptr;
    const PSXResidentPack::DerivedRec &d = pack->derived[index];
    if (file_index)
        *file_index = d.file;
    if (kind)
        *kind = d.kind;
    // The caller's tag buffer must have room for 16 bytes; the tag is copied without a terminator.
    if (tag16)
        std::memcpy(tag16, d.tag, 16);
    if (size)
        *size = pack->blobs[d.blob].size;
    return blob_bytes(pack, d.blob);
}

// The ranges are begin/end pairs with the end excluded, fed into one running hash, so their order
// changes the digest. The expected text must be lower-case hex, because it is compared character
// by character.
int psx_resident_guest_ranges_match(const uint32_t *ranges, uint32_t count, const char *expected_sha256)
{
    if (count == 0 || !expected_sha256 || !ranges)
        return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint8_t chunk[256];
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t begin = ranges[2 * r], end = ranges[2 * r + 1];
        if (end < begin)
            return 0;
        // Guest memory is read in pieces of up to 256 bytes; a range of 600 bytes takes 256, 256
        // and 88. An empty range adds nothing to the hash.
        for (uint64_t a = begin; a < end;) {
            const uint32_t n = (uint32_t)std::min<uint64_t>(sizeof chunk, end - a);
            for (uint32_t i = 0; i < n; ++i)
                chunk[i] = psx_mod_read_byte((uint32_t)(a + i));
            psx_sha256_update(&ctx, chunk, n);
            a += n;
        }
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    char hex[65];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator lands in hex[64].
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::strcmp(hex, expected_sha256) == 0 ? 1 : 0;
}

int psx_resident_record(const char *op, int32_t file, uint32_t lba, uint32_t bytes, int served)
{
    const uint64_t seq = g_event_total++;
    ResidentEvent &e = g_events[seq % k_ring];
    e.seq = seq;
    e.frame = s_frame_count;
    e.cycle = psx_get_cycle_count();
    e.op = op && *op ? op : "?";
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served != 0 ? 1 : 0;
    // Returns the caller's value unchanged, so a call can be recorded and its result passed on in
    // one expression; only the event folds it to 0 or 1.
    return served;
}

} // extern "C"

int psx_resident_status_json(char *buffer, uint32_t size)
{
    std::string out = "[";
    bool first = true;
    for (const ResidentRecord &r : resident_records()) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"title\":";
        json_string(out, r.title);
        out += ",\"format\":";
        json_string(out, r.format);
        out += ",\"state\":";
        json_string(out, r.state);
        out += ",\"error\":";
        json_string(out, r.error);
        out += ",\"path\":";
        json_string(out, r.path);
        // A record may have no pack; its counts are then reported as zero beside its state and
        // error.
        const PSXResidentPack *p = r.pack.get();
        appendf(out, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                p ? (unsigned)p->files.size() : 0u, p ? p->modified_count : 0u,
                p ? (unsigned)p->derived.size() : 0u, p ? (unsigned)p->blobs.size() : 0u,
                p ? (unsigned long long)p->data.size() : 0ull, r.ms);
    }
    out += ']';
    return copy_out(buffer, size, out);
}

int psx_resident_events_json(char *buffer, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t limit)
{
    const uint64_t total = g_event_total;
    const uint64_t held = std::min<uint64_t>(total, k_ring);
    std::vector<const ResidentEvent *> kept;
    // Walks from the newest event back, so the limit keeps the latest matches. Stopping at held
    // avoids slots not yet written: with 10000 events recorded, the walk starts at event 9999 in
    // slot 1807 and ends at event 1808.
    for (uint64_t i = 1; i <= held && kept.size() < limit; ++i) {
        const ResidentEvent &e = g_events[(total - i) % k_ring];
        if (e.frame >= frame_lo && e.frame <= frame_hi)
            kept.push_back(&e);
    }
    std::string out;
    appendf(out, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", (unsigned long long)total, k_ring);
    // The matches were gathered newest first, so reading them backwards puts the oldest first. The
    // last entry has k at 0 and gets no comma.
    for (size_t k = kept.size(); k-- > 0;) {
        const ResidentEvent &e = *kept[k];
        appendf(out, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", (unsigned long long)e.seq,
                (unsigned long long)e.frame, (unsigned long long)e.cycle);
        json_string(out, e.op);
        appendf(out, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}%s", e.file, e.lba, e.bytes, e.served,
                k ? "," : "");
    }
    out += "]}";
    return copy_out(buffer, size, out);
}
