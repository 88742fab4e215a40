// The disc as the committed plan changes it: guarded writes and overlays
// on every sector the drive reads, Mode 2 data extents appended after the
// image, and an audio track layout of the plug-ins' own. Appending is open
// only while plug-ins are being activated.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "disc/iso_reader.h"
#include "mods/mod_disc_patch.h"
#include "mods/mod_patch_exe.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace {

// One stored unit is a raw sector without its 12 sync bytes and 4 header bytes: 2352 - 16 = 2336.
// Extents are kept in this form and the missing 16 bytes are made up on a raw read.
constexpr uint64_t k_unit = 2336;
constexpr uint64_t k_raw = 2352;
// Together with data track 1 this gives 99 tracks, the most a CD can number.
constexpr uint32_t k_max_tracks = 98;

const ModSectorIndex &write_index(const RuntimeMods &m, ModPatchTarget t)
{
    return t == ModPatchTarget::disc_raw ? m.disc_raw_write_index : m.disc_user_write_index;
}

const ModSectorIndex &overlay_index(const RuntimeMods &m, ModPatchTarget t)
{
    return t == ModPatchTarget::disc_raw ? m.disc_raw_overlay_index : m.disc_user_overlay_index;
}

// One pass over the window [start, start + length) of target t; false
// when a guard failed (nothing of the pass applied).
bool patch_pass(RuntimeMods &m, uint32_t lba, ModPatchTarget t, uint64_t start, uint8_t *data, uint64_t length)
{
    // Addresses in the plan are byte offsets across the whole disc in t's own address space;
    // subtracting start turns them into positions in data.
    const ModResolution &plan = m.committed_plan;
    const uint64_t end = start + length;
    const ModSectorIndex &writes = write_index(m, t);
    const auto wit = writes.find(lba);
    if (wit != writes.end()) {
        auto takes_part = [&](const ModResolution::Write &w) {
            // Only a write that fits entirely in the window is handled, and its length is that of
            // its expected bytes. Both loops below use this same test, so they act on the same
            // set.
            return w.target == t && w.address >= start && w.address + w.expected.size() <= end;
        };
        // All guards are compared before anything is changed. One mismatch therefore leaves the
        // sector as it was read, and two overlapping writes are both judged against the bytes from
        // before this pass.
        for (const uint64_t pos : wit->second) {
            if (pos >= plan.writes.size())
                continue;
            const ModResolution::Write &w = plan.writes[pos];
            if (!takes_part(w))
                continue;
            if (std::memcmp(data + (w.address - start), w.expected.data(), w.expected.size()) != 0) {
                std::fprintf(stderr,
                             "korvantel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, (size_t)(w.address - start));
                const std::string detail =
                    mod_guard_refusal_detail(w, data + (w.address - start), [&](uint64_t offset) {
                        return "LBA " + std::to_string(lba) + "+" + std::to_string(w.address - start + offset);
                    });
                std::fprintf(stderr, "korvantel: %s\n", detail.c_str());
                // This flag stays set, and patch_committed_disc_sector returns early on it, so one
                // failed guard stops patching for the sectors read afterwards too.
                m.disc_guard_failed = true;
                m.guard_refused = true;
                return false;
            }
        }
        // The guards have passed, so the same entries are now applied in index order; where two
        // overlap, the later one wins.
        for (const uint64_t pos : wit->second) {
            if (pos >= plan.writes.size())
                continue;
            const ModResolution::Write &w = plan.writes[pos];
            if (!takes_part(w))
                continue;
            uint8_t *base = data + (w.address - start);
            // Without fields the replacement goes in as a block, cut to the guarded length. With
            // fields only those pieces are written and the bytes between them keep their disc
            // values; a field reaching past the guarded length is skipped.
            if (w.fields.empty()) {
                std::memcpy(base, w.replacement.data(), std::min(w.replacement.size(), w.expected.size()));
            } else {
                for (const ModResolution::Write::Field &f : w.fields)
                    if (f.offset + f.bytes.size() <= w.expected.size())
                        std::memcpy(base + f.offset, f.bytes.data(), f.bytes.size());
            }
        }
    }
    // Overlays go on after the writes and so win where both touch a byte. They carry no guard in
    // this pass.
    const ModSectorIndex &overlays = overlay_index(m, t);
    const auto oit = overlays.find(lba);
    if (oit != overlays.end()) {
        for (const uint64_t pos : oit->second) {
            if (pos >= plan.overlays.size())
                continue;
            const ModResolution::Overlay &o = plan.overlays[pos];
            if (o.target != t)
                continue;
            // Only the part shared by overlay and window is copied. For user sector 10 the window
            // is 20480 to 22528; an overlay at 22000 with 1000 bytes puts 528 of them at data +
            // 1520, and the remaining 472 belong to sector 11.
            const uint64_t from = std::max(start, o.offset);
            const uint64_t to = std::min(o.offset + (uint64_t)o.payload.size(), end);
            if (from < to)
                std::memcpy(data + (from - start), o.payload.data() + (from - o.offset), to - from);
        }
    }
    return true;
}

// A start of 0 stands for "no extents", which is why psx_mod_append_disc_extent refuses an image
// with no sectors.
bool extents_serving(const RuntimeMods &m)
{
    return m.disc_patches_enabled && !m.appended_extents.empty() && m.appended_extent_start != 0;
}

bool tracks_serving(const RuntimeMods &m) { return m.disc_patches_enabled && !m.appended_cdda_tracks.empty(); }

// The effective disc is preferred and the configured one used when it is empty. The result refers
// into m, and may itself be an empty path, which callers test for.
const std::filesystem::path &image_path(const RuntimeMods &m)
{
    return m.effective_disc_path.empty() ? m.disc_path : m.effective_disc_path;
}

// Packs two decimal digits into one byte, 42 becoming 0x42. The value must be below 100.
uint8_t bcd(uint32_t v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

// The calling feature's verified resource bytes.
bool resource_bytes(const char *resource_id, const uint8_t *&bytes, uint64_t &size)
{
    uint64_t data = 0;
    size = 0;
    // The address arrives as an integer, and a zero address counts as failure even if the call
    // itself succeeded. On failure bytes is left untouched.
    if (!psx_mod_current_resource_bytes(resource_id, &data, &size) || !data)
        return false;
    bytes = reinterpret_cast<const uint8_t *>((uintptr_t)data);
    return true;
}

} // namespace

// A raw sector gets the disc_raw pass over all its bytes, then, if it holds 2048-byte user data,
// the disc_user pass over that part. User guards therefore see bytes that raw writes have already
// changed. A sector read without its framing gets the disc_user pass alone.
void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t *data, uint32_t length)
{
    RuntimeMods &m = RuntimeMods::state();
    if (!m.initialized || m.disc_guard_failed || !data || length == 0)
        return;
    if (raw) {
        // Byte 15 is the sector mode, and bit 0x20 of the submode at byte 18 marks Form 2, which
        // has no 2048-byte user area. The minimum of 2072 is 24 + 2048. This is decided before the
        // raw pass, so a raw write to these bytes does not alter the choice.
        const bool form1 = length >= 2072 && data[15] == 2 && (data[18] & 0x20) == 0;
        if (!patch_pass(m, lba, ModPatchTarget::disc_raw, (uint64_t)lba * length, data, length))
            return;
        if (form1 && !m.disc_guard_failed)
            patch_pass(m, lba, ModPatchTarget::disc_user, (uint64_t)lba * 2048, data + 24, 2048);
        return;
    }
    patch_pass(m, lba, ModPatchTarget::disc_user, (uint64_t)lba * length, data, length);
}

// Tracks are laid end to end from sector 150: a first track of 1000 sectors puts the second at
// 1150. Null samples mean the sound comes from the stock disc at stock_lba. The samples pointer is
// stored, not the data, so the memory must outlive the track list.
int append_audio_track(uint32_t sector_count, uint32_t stock_lba, const uint8_t *samples, uint32_t *out_start_lba)
{
    if (out_start_lba)
        *out_start_lba = 0;
    RuntimeMods &m = RuntimeMods::state();
    if (!m.appending_open || sector_count == 0 || m.appended_cdda_tracks.size() >= k_max_tracks)
        return 0;
    const uint64_t start = m.appended_cdda_tracks.empty()
                               ? 150
                               : (uint64_t)m.appended_cdda_tracks.back().start_lba +
                                     m.appended_cdda_tracks.back().sector_count;
    // The end of the last track is itself reported as a position, by
    // mod_runtime_cdda_track_start(0). With the 150 offset it must not pass 449999, which is
    // 99:59:74, the last time two-digit minutes can express.
    if (start + sector_count + 150 > 449999)
        return 0;
    m.appended_cdda_tracks.push_back(ModAppendedCddaTrack{(uint32_t)start, sector_count, stock_lba, samples});
    if (out_start_lba)
        *out_start_lba = (uint32_t)start;
    return 1;
}

// Measures an audio track on the disc image and appends a track of the same length that refers
// back to it, without copying sound. Track numbers start at 1. Exceptions are turned into 0, and
// the outputs stay 0 unless the append succeeds.
int append_disc_audio_track(uint32_t disc_track, uint32_t *out_start_lba, uint32_t *out_sector_count)
{
    if (out_start_lba)
        *out_start_lba = 0;
    if (out_sector_count)
        *out_sector_count = 0;
    RuntimeMods &m = RuntimeMods::state();
    if (!m.appending_open)
        return 0;
    try {
        const std::filesystem::path &path = image_path(m);
        if (path.empty())
            return 0;
        PS1::ISOReader reader;
        if (!reader.Open(path.string()))
            return 0;
        const int count = reader.TrackCount();
        if (disc_track == 0 || disc_track > (uint32_t)count || !reader.TrackIsAudio((int)disc_track))
            return 0;
        const uint32_t first = reader.TrackStartLBA((int)disc_track);
        // A track ends where the next one's pregap begins, so that pregap is not included; the
        // last track runs to the end of the image.
        const uint32_t last =
            (int)disc_track == count ? reader.GetSectorCount() : reader.TrackPregapLBA((int)disc_track + 1);
        if (last <= first)
            return 0;
        uint32_t start = 0;
        if (!append_audio_track(last - first, first, nullptr, &start))
            return 0;
        if (out_start_lba)
            *out_start_lba = start;
        if (out_sector_count)
            *out_sector_count = last - first;
        return 1;
    } catch (...) {
        return 0;
    }
}

} // namespace KorvantelV4

using namespace KorvantelV4;

// The patching and serving functions below do nothing until this is set. Appending does not depend
// on it, so extents and tracks can be registered beforehand.
void mod_runtime_enable_disc_patches() { RuntimeMods::state().disc_patches_enabled = true; }

// The result is 0 whether or not anything was changed, so it tells the caller nothing about
// patching. The length is checked while still signed, as a negative one would turn huge in the
// cast.
int mod_runtime_patch_disc_sector(int lba, int raw, char *data, int len)
{
    if (!RuntimeMods::state().disc_patches_enabled || len <= 0)
        return 0;
    patch_committed_disc_sector((uint32_t)lba, raw, reinterpret_cast<uint8_t *>(data), (uint32_t)len);
    return 0;
}

uint32_t mod_runtime_disc_extent_start()
{
    const RuntimeMods &m = RuntimeMods::state();
    return (m.disc_patches_enabled && !m.appended_extents.empty()) ? m.appended_extent_start : 0;
}

uint32_t mod_runtime_disc_sector_count(uint32_t image_sector_count)
{
    const RuntimeMods &m = RuntimeMods::state();
    if (!m.disc_patches_enabled || m.appended_extents.empty())
        return image_sector_count;
    // Extents are contiguous and in ascending order, so the end of the last one is the end of them
    // all.
    const ModAppendedExtent &last = m.appended_extents.back();
    return std::max(image_sector_count, last.first_lba + last.sector_count);
}

// Returns 1 with the sector in dst, or 0 when no extent covers lba or dst is too small for the
// requested form. Extents do not overlap, so the first match is the only one.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, char *dst, uint32_t len)
{
    const RuntimeMods &m = RuntimeMods::state();
    if (!dst || len < (raw ? 2352u : 2048u) || !extents_serving(m))
        return 0;
    for (const ModAppendedExtent &e : m.appended_extents) {
        if (lba < e.first_lba || (uint64_t)lba >= (uint64_t)e.first_lba + e.sector_count)
            continue;
        const uint8_t *unit = e.sectors + (uint64_t)(lba - e.first_lba) * k_unit;
        uint8_t *out = reinterpret_cast<uint8_t *>(dst);
        if (!raw) {
            // A unit begins with 8 subheader bytes, and the 2048 bytes of user data follow them.
            std::memcpy(out, unit + 8, 2048);
            return 1;
        }
        out[0] = 0;
        std::memset(out + 1, 0xFF, 10);
        out[11] = 0;
        // Header times count 75 frames a second from 150 before LBA 0. LBA 300010 gives frame
        // 300160, which is 66:42:10 and is stored as 0x66 0x42 0x10.
        const uint32_t frames = lba + 150;
        out[12] = bcd(frames / (75 * 60));
        out[13] = bcd((frames / 75) % 60);
        out[14] = bcd(frames % 75);
        out[15] = 2;
        std::memcpy(out + 16, unit, k_unit);
        return 1;
    }
    return 0;
}

// The extra one is track 1, which is not in the appended list. A result of 0 means there is no
// layout of the plug-ins' own.
int mod_runtime_cdda_track_count()
{
    const RuntimeMods &m = RuntimeMods::state();
    return tracks_serving(m) ? (int)m.appended_cdda_tracks.size() + 1 : 0;
}

// Track 0 asks for the end of the last track, and track 1 starts at 0. Appended tracks are
// numbered from 2, so track 2 is entry 0 of the list. A number out of range also gives 0.
uint32_t mod_runtime_cdda_track_start(int track)
{
    const RuntimeMods &m = RuntimeMods::state();
    if (!tracks_serving(m))
        return 0;
    const int count = (int)m.appended_cdda_tracks.size() + 1;
    if (track == 0) {
        const ModAppendedCddaTrack &last = m.appended_cdda_tracks.back();
        return last.start_lba + last.sector_count;
    }
    if (track == 1)
        return 0;
    if (track >= 2 && track <= count)
        return m.appended_cdda_tracks[(size_t)(track - 2)].start_lba;
    return 0;
}

// Returns 1 when dst holds the sound, 2 when the caller must read *stock_lba from the stock disc
// itself, and 0 when no appended track covers lba. With 2, dst is untouched: a track at 150 taken
// from stock sector 20000 maps LBA 160 to 20010.
int mod_runtime_read_cdda_sector(uint32_t lba, char *dst, uint32_t len, int *stock_lba)
{
    const RuntimeMods &m = RuntimeMods::state();
    if (len < k_raw || !dst || !stock_lba || !tracks_serving(m))
        return 0;
    for (const ModAppendedCddaTrack &t : m.appended_cdda_tracks) {
        if (lba < t.start_lba || (uint64_t)lba >= (uint64_t)t.start_lba + t.sector_count)
            continue;
        if (t.sectors) {
            std::memcpy(dst, t.sectors + (uint64_t)(lba - t.start_lba) * k_raw, k_raw);
            return 1;
        }
        *stock_lba = (int)(t.stock_start_lba + (lba - t.start_lba));
        return 2;
    }
    return 0;
}

extern "C" {

int psx_mod_append_disc_extent(const char *resource_id, uint64_t offset, uint32_t sector_count,
                               uint32_t *out_first_lba)
{
    if (!out_first_lba)
        return 0;
    *out_first_lba = 0;
    RuntimeMods &m = RuntimeMods::state();
    if (!m.appending_open || sector_count == 0 || !resource_id || !resource_id[0])
        return 0;
    try {
        const uint8_t *bytes = nullptr;
        uint64_t size = 0;
        if (!resource_bytes(resource_id, bytes, size))
            return 0;
        const uint64_t need = (uint64_t)sector_count * k_unit;
        // Subtracting after the first test avoids a sum of offset and need that could wrap.
        if (offset > size || size - offset < need)
            return 0;
        uint64_t first = 0;
        // The first extent begins right after the image's last sector, and each later one right
        // after its predecessor, so the image is opened only once for a run of appends.
        if (m.appended_extents.empty()) {
            const std::filesystem::path &path = image_path(m);
            if (path.empty())
                return 0;
            PS1::ISOReader reader;
            if (!reader.Open(path.string()) || reader.TrackCount() > (int)k_max_tracks)
                return 0;
            first = reader.GetSectorCount();
            if (first == 0)
                return 0;
        } else {
            const ModAppendedExtent &last = m.appended_extents.back();
            first = (uint64_t)last.first_lba + last.sector_count;
        }
        // The last sector's header time is first + sector_count - 1 + 150, which must stay at or
        // below frame 449999 for its minutes to fit in two BCD digits.
        if (first + sector_count + 150 > 450000)
            return 0;
        const uint8_t *units = bytes + offset;
        // A Mode 2 subheader is four bytes stored twice. A unit whose copies differ is refused,
        // which also catches data cut at the wrong offset or sector size.
        for (uint64_t i = 0; i < sector_count; ++i)
            if (std::memcmp(units + i * k_unit, units + i * k_unit + 4, 4) != 0)
                return 0;
        // Only the address of the units is kept, so the resource must stay loaded for as long as
        // the extent is served.
        m.appended_extents.push_back(ModAppendedExtent{(uint32_t)first, sector_count, units});
        if (m.appended_extents.size() == 1)
            m.appended_extent_start = (uint32_t)first;
        *out_first_lba = (uint32_t)first;
        return 1;
    } catch (...) {
        return 0;
    }
}

// All or nothing: either each spec becomes a track, or the track list returns to its earlier
// length and both output arrays are zeroed.
int psx_mod_append_cdda_tracks(const PSXModCddaTrackSpec *specs, uint32_t count, uint32_t *out_start_lbas,
                               uint32_t *out_sector_counts)
{
    // The count has to be checked before the outputs are cleared, since it decides how many
    // entries are written.
    if (count < 1 || count > k_max_tracks || !out_start_lbas || !out_sector_counts)
        return 0;
    auto zero_outputs = [&] {
        std::fill(out_start_lbas, out_start_lbas + count, 0u);
        std::fill(out_sector_counts, out_sector_counts + count, 0u);
    };
    zero_outputs();
    RuntimeMods &m = RuntimeMods::state();
    if (!m.appending_open || !specs || m.appended_cdda_tracks.size() + count > k_max_tracks)
        return 0;
    const size_t before = m.appended_cdda_tracks.size();
    bool ok = true;
    try {
        for (uint32_t i = 0; i < count && ok; ++i) {
            const PSXModCddaTrackSpec &s = specs[i];
            // Without a resource the spec names a track of the disc, and its offset and length
            // must be 0 because they are measured from the image.
            if (!s.resource_id) {
                ok = s.offset == 0 && s.sector_count == 0 &&
                     append_disc_audio_track(s.disc_track, &out_start_lbas[i], &out_sector_counts[i]);
                continue;
            }
            const uint8_t *bytes = nullptr;
            uint64_t size = 0;
            // The order matters: resource_bytes fills in size before the range tests use it, and
            // the append comes last so that a rejected spec adds nothing.
            ok = s.resource_id[0] && s.disc_track == 0 && s.sector_count != 0 &&
                 resource_bytes(s.resource_id, bytes, size) && s.offset <= size &&
                 size - s.offset >= (uint64_t)s.sector_count * k_raw &&
                 append_audio_track(s.sector_count, 0, bytes + s.offset, &out_start_lbas[i]);
            if (ok)
                out_sector_counts[i] = s.sector_count;
        }
    } catch (...) {
        ok = false;
    }
    if (ok)
        return 1;
    // Drops the tracks added by earlier specs of this call. Start positions follow from the last
    // entry, so the next append continues as if the call had not happened.
    m.appended_cdda_tracks.resize(before);
    zero_outputs();
    return 0;
}

} // extern "C"
