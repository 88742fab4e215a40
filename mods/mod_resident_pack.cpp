// The resident pack file: header (64 bytes), file records (20), derived
// records (28), blob records (48), the SHA-256 of all of those, then the
// blob data area. Little-endian throughout, no padding between records.
#include "mods/mod_resident_pack.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "machine/psx_sha256.h"
#include "mods/runtime_mods.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace KorvantelV4 {

namespace {

// Writes packs to cache files, reads them back with every field checked, and deletes older ones.
// resident_cache_key hashes the request and plan fingerprint; the key gives the file its name and
// is also stored in its header. resident_publish and resident_load are mirror images, so a change
// to the layout in one needs the same change in the other. Loading ends in resident_index_lba,
// which rebuilds the lookup data that the file does not hold. Failures to load give null, while
// failures to publish throw.
constexpr char k_magic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
// The sizes follow from the fields: a file record is five 32-bit words, a derived record 4 + 4 +
// 16 + 4 bytes, and a blob record 8 + 4 + 4 + 32, where the second 4 is an unused word.
constexpr uint32_t k_header = 64, k_file_rec = 20, k_derived_rec = 28, k_blob_rec = 48;

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    // Low byte first whatever the host's byte order: 0x12345678 is written as 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}
void put64(std::vector<uint8_t> &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}
uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }

// The item followed by one zero byte.
void key_item(PsxSha256Ctx &ctx, const std::string &item)
{
    psx_sha256_update(&ctx, item.data(), item.size());
    // The zero byte ends the item, so "ab" then "c" hashes differently from "a" then "bc".
    const uint8_t zero = 0;
    psx_sha256_update(&ctx, &zero, 1);
}

// The file's exact name: format, hyphen, 32 lower-case hex digits, ".pack".
bool is_pack_name(const std::string &name, const std::string &format)
{
    const size_t n = format.size();
    // The length is tested first, which keeps the later indexing in range. It also tells formats
    // apart when one begins another: for "a" the name must have 39 characters, so a pack of "a-b",
    // with 41, does not match.
    if (name.size() != n + 1 + 32 + 5 || name.compare(0, n, format) != 0 || name[n] != '-' ||
        name.compare(n + 33, 5, ".pack") != 0)
        return false;
    for (size_t i = n + 1; i < n + 33; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

bool file_time(const fs::path &path, fs::file_time_type &out)
{
    std::error_code ec;
    out = fs::last_write_time(path, ec);
    return !ec;
}

} // namespace

// Any change to an item here leads to a different file name and so to a fresh build. keep, derive
// and user are not hashed: when a derive function starts to produce other blobs, the format must
// change too, or packs holding the old blobs still match.
ResidentKey resident_cache_key(const PSXResidentSpec &spec, const std::string &fingerprint)
{
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    key_item(ctx, std::string(k_magic, 8));
    key_item(ctx, fingerprint);
    key_item(ctx, spec.title);
    key_item(ctx, spec.format);
    // The limit goes in as given, so 0 and an explicit 737280000 make different keys though they
    // build alike.
    key_item(ctx, std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes));
    // Files are hashed in request order, which the pack's indexes follow, so the same files in
    // another order need another pack.
    for (uint32_t i = 0; i < spec.file_count; ++i) {
        const PSXResidentFile &f = spec.files[i];
        key_item(ctx, f.path);
        key_item(ctx, std::to_string(f.expected_size));
        key_item(ctx, f.expected_sha256 ? f.expected_sha256 : "");
    }
    ResidentKey key;
    psx_sha256_final(&ctx, key.data());
    return key;
}

fs::path resident_cache_dir(const std::string &title)
{
    const char *own = std::getenv("PSX_RESIDENT_CACHE");
    if (own && *own)
        return fs::path(own) / title;
    const fs::path base = mod_cache_base();
    return base.empty() ? fs::path() : base / title / "seamless";
}

std::string resident_pack_name(const std::string &format, const ResidentKey &key)
{
    static const char digits[] = "0123456789abcdef";
    std::string name = format + "-";
    // Only half of the key fits in the name, two digits a byte, so 0xa7 gives "a7". The load
    // compares all 32 bytes from the header.
    for (int i = 0; i < 16; ++i) {
        name += digits[key[i] >> 4];
        name += digits[key[i] & 15];
    }
    return name + ".pack";
}

void resident_index_lba(PSXResidentPack &pack)
{
    // Sorts indexes and leaves the files in place, because derived records and callers refer to
    // files by position. Files at sectors 300, 100 and 200 give the order 1, 2, 0.
    pack.lba_order.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.lba_order.size(); ++i)
        pack.lba_order[i] = i;
    std::sort(pack.lba_order.begin(), pack.lba_order.end(),
              [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified_count = 0;
    for (const PSXResidentPack::FileRec &f : pack.files)
        if (f.stock == 0)
            ++pack.modified_count;
}

std::unique_ptr<PSXResidentPack> resident_load(const fs::path &path, const ResidentKey &key, uint32_t file_count)
{
    // 1-2: the size, then the header.
    std::error_code ec;
    // The size is bounded before anything is allocated from the file's own numbers.
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size < k_header || size > k_resident_max_bytes)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    uint8_t header[k_header];
    if (!in || !in.read(reinterpret_cast<char *>(header), sizeof header))
        return nullptr;
    // 3-6: magic, version, file count, key.
    if (std::memcmp(header, k_magic, 8) != 0 || get32(header + 8) != 1 || get32(header + 12) != file_count ||
        std::memcmp(header + 24, key.data(), 32) != 0)
        return nullptr;
    // Widened to 64 bits so that large counts cannot wrap the table size computed next.
    const uint64_t F = get32(header + 12), D = get32(header + 16), B = get32(header + 20), L = get64(header + 56);
    // 7: the exact size.
    const uint64_t tables = k_header + k_file_rec * F + k_derived_rec * D + k_blob_rec * B;
    // The first test keeps the subtraction from going below zero. With two files, one derived
    // record and two blobs the tables end at 64 + 40 + 28 + 96 = 228, the digest at 260, and the
    // rest must be exactly L bytes. It also limits the counts to what the file can hold before the
    // vectors are sized.
    if (size < tables + 32 || L > size || size - (tables + 32) != L)
        return nullptr;
    // 8-9: the records and their digest.
    std::vector<uint8_t> records(tables - k_header + 32);
    if (!in.read(reinterpret_cast<char *>(records.data()), (std::streamsize)records.size()))
        return nullptr;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // The digest covers the header as well, so a damaged count or key is caught along with damaged
    // records.
    psx_sha256_update(&ctx, header, sizeof header);
    psx_sha256_update(&ctx, records.data(), records.size() - 32);
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    if (std::memcmp(digest, records.data() + records.size() - 32, 32) != 0)
        return nullptr;

    auto pack = std::make_unique<PSXResidentPack>();
    const uint8_t *p = records.data();
    pack->files.resize(F);
    for (PSXResidentPack::FileRec &f : pack->files) {
        f = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += k_file_rec;
    }
    pack->derived.resize(D);
    for (PSXResidentPack::DerivedRec &d : pack->derived) {
        d.file = get32(p);
        d.kind = get32(p + 4);
        std::memcpy(d.tag, p + 8, 16);
        d.blob = get32(p + 24);
        p += k_derived_rec;
    }
    pack->blobs.resize(B);
    for (PSXResidentPack::Blob &b : pack->blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        // Starts at 16 because the word at 12 is the unused one.
        std::memcpy(b.digest, p + 16, 32);
        p += k_blob_rec;
    }
    // 10-12: every blob inside the data area, every record naming what exists.
    for (const PSXResidentPack::Blob &b : pack->blobs)
        if (b.offset > L || b.size > L - b.offset)
            return nullptr;
    for (const PSXResidentPack::FileRec &f : pack->files)
        if (f.blob >= B || f.stored != pack->blobs[f.blob].size || f.stored % 2048 != 0 || f.bytes > f.stored ||
            f.stored - f.bytes > 2047)
            return nullptr;
    for (const PSXResidentPack::DerivedRec &d : pack->derived)
        if (d.blob >= B || d.file >= F)
            return nullptr;
    // 13-14: the data area and each blob's digest.
    pack->data.resize(L);
    // A file cut short after its size was taken fails here instead of leaving zeros in the data.
    if (L && !in.read(reinterpret_cast<char *>(pack->data.data()), (std::streamsize)L))
        return nullptr;
    for (const PSXResidentPack::Blob &b : pack->blobs) {
        psx_sha256_compute(pack->data.data() + b.offset, b.size, digest);
        if (std::memcmp(digest, b.digest, 32) != 0)
            return nullptr;
    }
    resident_index_lba(*pack);
    return pack;
}

void resident_publish(const fs::path &path, const PSXResidentPack &pack, const ResidentKey &key)
{
    fs::create_directories(path.parent_path());  // throws the file system's error

    std::vector<uint8_t> out;
    out.reserve(k_header + k_file_rec * pack.files.size() + k_derived_rec * pack.derived.size() +
                k_blob_rec * pack.blobs.size() + 32);
    out.insert(out.end(), k_magic, k_magic + 8);
    // The version that resident_load insists on. Raise both together when the layout changes, so
    // that older files are rejected and rebuilt.
    put32(out, 1);
    put32(out, (uint32_t)pack.files.size());
    put32(out, (uint32_t)pack.derived.size());
    put32(out, (uint32_t)pack.blobs.size());
    out.insert(out.end(), key.begin(), key.end());
    put64(out, pack.data.size());
    for (const PSXResidentPack::FileRec &f : pack.files)
        for (uint32_t v : {f.lba, f.bytes, f.stored, f.stock, f.blob})
            put32(out, v);
    for (const PSXResidentPack::DerivedRec &d : pack.derived) {
        put32(out, d.file);
        put32(out, d.kind);
        out.insert(out.end(), d.tag, d.tag + 16);
        put32(out, d.blob);
    }
    for (const PSXResidentPack::Blob &b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.size);
        // Fills the record up to 48 bytes.
        put32(out, 0);
        out.insert(out.end(), b.digest, b.digest + 32);
    }
    uint8_t digest[32];
    // Taken before the digest itself is appended, over the same bytes the load hashes: header and
    // records, without the data area, whose blobs carry their own digests.
    psx_sha256_compute(out.data(), out.size(), digest);
    out.insert(out.end(), digest, digest + 32);

    fs::path temp;
    bool ok = false;
    {
        if (FILE *f = platform_fopen_temp(path, &temp, 0666)) {
            ok = std::fwrite(out.data(), 1, out.size(), f) == out.size() &&
                 std::fwrite(pack.data.data(), 1, pack.data.size(), f) == pack.data.size();
            // Closing flushes buffered bytes, so a full disk may show only now. fclose stands
            // first in the expression so that the file is closed even after a failed write.
            ok = std::fclose(f) == 0 && ok;
        }
    }
    if (!ok) {
        // With no temporary name there is nothing to remove.
        if (temp.empty())
            throw std::runtime_error("cannot write a temporary for " + path.string());
        std::error_code ec;
        fs::remove(temp, ec);
        throw std::runtime_error("cannot write " + temp.string());
    }
    // The final name is taken only after a complete write and close, so a failed write leaves an
    // existing pack at path untouched.
    if (!platform_commit_file(temp, path)) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw std::runtime_error("cannot publish " + path.string());
    }
}

void resident_prune(const fs::path &path, const std::string &format, uint32_t keep, ResidentTimeOf time_of)
{
    if (!time_of)
        time_of = file_time;
    struct Candidate {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Candidate> candidates;
    std::error_code ec;
    fs::directory_iterator it(path.parent_path(), ec), end;
    // A directory that cannot be read just means no pruning; the pack in use does not depend on
    // it.
    if (ec)
        return;
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path &p = it->path();
        // path is left out before counting, so it survives whatever its time, and so do other
        // formats and files that are not packs.
        if (p == path || !is_pack_name(p.filename().string(), format))
            continue;
        candidates.push_back({p, fs::file_time_type::min()});
    }
    if (candidates.size() <= keep)
        return;
    // Each time read once: another process may touch a pack meanwhile, and
    // the sort needs keys that stay put.
    for (Candidate &c : candidates)
        if (!time_of(c.path, c.time))
            c.time = fs::file_time_type::min();
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate &a, const Candidate &b) { return a.time > b.time; });
    // The newest come first, so with keep 3 and five candidates, indexes 3 and 4 are deleted and
    // four packs remain, counting path. A failed removal is passed over and the file is a
    // candidate again next time.
    for (size_t i = keep; i < candidates.size(); ++i)
        fs::remove(candidates[i].path, ec);
}

} // namespace KorvantelV4
