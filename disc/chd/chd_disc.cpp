// CHD images inside the disc reader: tracks from the CD track metadata,
// LBAs mapped onto CHD frames, frames read out of a one-hunk cache.
//
// A CHD CD stores every sector as a 2,448-byte frame (2,352 bytes of sector
// and 96 of subcode), each track padded to a multiple of four frames.
// Tracks stored raw (MODE1_RAW, MODE2_RAW, AUDIO) keep whole sectors; the
// cooked types keep only what their sector size says, at the start of the
// frame: MODE1, MODE2_FORM1 (2,048 bytes), MODE2_FORM2 (2,324) and MODE2,
// MODE2_FORM_MIX (2,336, subheader first).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disc/chd/chd_file.h"
#include "disc/iso_reader.h"

namespace PS1 {

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    uint64_t frame_offset = 0;
    CHDTrackMode mode = CHDTrackMode::MODE2_RAW;
    bool has_data = false;
};

struct CHDState {
    chd_file* chd = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;
};

namespace {

constexpr uint32_t kMaxTracks = 99;
// The most sectors a disc's addresses reach (100 minutes of 75 sectors a
// second); no gap or track of a real image runs past it.
constexpr uint64_t kMaxDiscFrames = 100ull * 60 * 75;
constexpr uint32_t kMetaTextBytes = 255;

bool parse_mode(const char* word, CHDTrackMode* out) {
    static const char* const kNames[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                         "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (uint32_t i = 0; i < 8; ++i) {
        if (std::strcmp(word, kNames[i]) == 0) {
            *out = static_cast<CHDTrackMode>(i);
            return true;
        }
    }
    return false;
}

bool is_cooked(CHDTrackMode m) {
    return m != CHDTrackMode::MODE1_RAW && m != CHDTrackMode::MODE2_RAW && m != CHDTrackMode::AUDIO;
}

// Offset of the 2,048 user bytes inside a frame of the given track type.
uint32_t user_data_offset(CHDTrackMode m) {
    switch (m) {
        case CHDTrackMode::MODE1:
        case CHDTrackMode::MODE2_FORM1:
        case CHDTrackMode::MODE2_FORM2:
            return 0;
        case CHDTrackMode::MODE2:
        case CHDTrackMode::MODE2_FORM_MIX:
            return 8;
        case CHDTrackMode::MODE1_RAW:
            return 16;
        default:
            return 24;
    }
}

struct TrackRecord {
    int track = 0;
    char type[64] = {};
    char subtype[64] = {};
    int frames = 0;
    int pregap = 0;
    char pgtype[64] = {};
    char pgsub[64] = {};
    int postgap = 0;
};

// 1: record parsed; 0: no record with this index; -1: error.
int fetch_track(chd_file* chd, uint32_t index, TrackRecord* rec) {
    char text[kMetaTextBytes + 1];
    uint32_t len = 0;
    std::memset(text, 0, sizeof text);
    chd_error err = chd_get_metadata(chd, CDROM_TRACK_METADATA2_TAG, index, text, kMetaTextBytes, &len, nullptr,
                                     nullptr);
    if (err == CHDERR_NONE) {
        text[kMetaTextBytes] = 0;
        const int n = std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                                  &rec->track, rec->type, rec->subtype, &rec->frames, &rec->pregap, rec->pgtype,
                                  rec->pgsub, &rec->postgap);
        return n == 8 ? 1 : -1;
    }
    std::memset(text, 0, sizeof text);
    err = chd_get_metadata(chd, CDROM_TRACK_METADATA_TAG, index, text, kMetaTextBytes, &len, nullptr, nullptr);
    if (err == CHDERR_METADATA_NOT_FOUND) return 0;
    if (err != CHDERR_NONE) return -1;
    text[kMetaTextBytes] = 0;
    const int n = std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &rec->track, rec->type, rec->subtype,
                              &rec->frames);
    rec->pregap = 0;
    return n == 4 ? 1 : -1;
}

// Reads the frame of lba into frame (2,352 bytes) and reports the span.
bool read_frame(CHDState& state, uint32_t lba, uint8_t* out, const CHDSpan** span_out) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans) {
        if (lba >= s.start_lba && lba - s.start_lba < s.count) {
            span = &s;
            break;
        }
    }
    if (span == nullptr) return false;
    *span_out = span;
    if (!span->has_data) {
        std::memset(out, 0, CHD_CD_SECTOR_BYTES);
        return true;
    }
    const uint64_t f = span->frame_offset + (lba - span->start_lba);
    const uint64_t hunk = f / state.frames_per_hunk;
    const uint64_t k = f % state.frames_per_hunk;
    if (hunk > 0x7FFFFFFF || state.hunk.size() < k * CHD_CD_FRAME_BYTES + CHD_CD_SECTOR_BYTES) return false;
    if (static_cast<int32_t>(hunk) != state.cached_hunk) {
        if (chd_read(state.chd, static_cast<uint32_t>(hunk), state.hunk.data()) != CHDERR_NONE) {
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = static_cast<int32_t>(hunk);
    }
    std::memcpy(out, state.hunk.data() + k * CHD_CD_FRAME_BYTES, CHD_CD_SECTOR_BYTES);
    if (span->mode == CHDTrackMode::AUDIO) {
        // Stored big-endian; callers take little-endian samples.
        for (uint32_t i = 0; i < CHD_CD_SECTOR_BYTES; i += 2) std::swap(out[i], out[i + 1]);
    }
    return true;
}

}  // namespace

void chd_state_free(CHDState* state) {
    if (state == nullptr) return;
    if (state->chd != nullptr) chd_close(state->chd);
    delete state;
}

uint32_t chd_total_frames(const CHDState& state) {
    return state.total_frames;
}

bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
    uint8_t frame[CHD_CD_SECTOR_BYTES];
    const CHDSpan* span = nullptr;
    const bool ok = read_frame(state, lba, frame, &span);
    if (span != nullptr && mode != nullptr) *mode = span->mode;
    if (!ok) return false;
    // A cooked track has no whole sectors to give, like a 2,048-byte image
    // file; its unstored pregap still reads as silence.
    if (span->has_data && is_cooked(span->mode)) return false;
    std::memcpy(out, frame, CHD_CD_SECTOR_BYTES);
    return true;
}

uint32_t chd_stored_bytes(CHDTrackMode m) {
    switch (m) {
        case CHDTrackMode::MODE1:
        case CHDTrackMode::MODE2_FORM1:
            return 2048;
        case CHDTrackMode::MODE2_FORM2:
            return 2324;
        case CHDTrackMode::MODE2:
        case CHDTrackMode::MODE2_FORM_MIX:
            return 2336;
        default:
            return CHD_CD_SECTOR_BYTES;
    }
}

bool read_chd_stored(CHDState& state, uint32_t lba, uint8_t* out, uint32_t* bytes) {
    uint8_t frame[CHD_CD_SECTOR_BYTES];
    const CHDSpan* span = nullptr;
    if (!read_frame(state, lba, frame, &span)) return false;
    *bytes = chd_stored_bytes(span->mode);
    std::memcpy(out, frame, *bytes);
    return true;
}

bool read_chd_sector(CHDState& state, uint32_t lba, uint8_t* out) {
    uint8_t frame[CHD_CD_SECTOR_BYTES];
    const CHDSpan* span = nullptr;
    if (!read_frame(state, lba, frame, &span)) return false;
    std::memcpy(out, frame + user_data_offset(span->mode), 2048);
    return true;
}

bool ISOReader::OpenCHD(const std::string& path) {
    auto* state = new CHDState;
    auto fail = [&] {
        chd_state_free(state);
        tracks.clear();
        return false;
    };
    if (chd_open(path.c_str(), CHD_OPEN_READ, nullptr, &state->chd) != CHDERR_NONE) return fail();
    const chd_header* header = chd_get_header(state->chd);
    if (header == nullptr || header->hunkbytes == 0 || header->hunkbytes % CHD_CD_FRAME_BYTES != 0) return fail();
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / CHD_CD_FRAME_BYTES;
    state->hunk.assign(state->hunk_bytes, 0);

    // Frames the image stores: every track's frames must lie inside them.
    const uint64_t stored_frames = header->logicalbytes / CHD_CD_FRAME_BYTES;
    uint64_t lba = 0;
    uint64_t frame = 0;
    for (uint32_t i = 0; i < kMaxTracks; ++i) {
        TrackRecord rec;
        const int got = fetch_track(state->chd, i, &rec);
        if (got == 0) break;
        if (got < 0) return fail();
        CHDTrackMode mode;
        if (rec.track != static_cast<int>(i) + 1 || rec.frames < 1 || !parse_mode(rec.type, &mode)) return fail();
        // Gaps and lengths from the metadata are bounded by what the image
        // holds and by the length of a disc, so that a damaged record
        // cannot make a disc of billions of silent sectors.
        if (rec.pregap < 0 || rec.postgap < 0 || static_cast<uint64_t>(rec.pregap) > kMaxDiscFrames ||
            static_cast<uint64_t>(rec.postgap) > kMaxDiscFrames)
            return fail();
        const uint64_t frames = static_cast<uint64_t>(rec.frames);
        if (frame + frames > stored_frames) return fail();
        uint64_t in_data = 0;
        uint64_t data_lba = lba;
        if (rec.pregap > 0 && (rec.pgtype[0] == 'V' || rec.pgtype[0] == 'v')) {
            in_data = std::min<uint64_t>(static_cast<uint64_t>(rec.pregap), frames);
        } else if (rec.pregap > 0) {
            const uint64_t gap = static_cast<uint64_t>(rec.pregap);
            state->spans.push_back({static_cast<uint32_t>(lba), static_cast<uint32_t>(gap), 0, mode, false});
            data_lba = lba + gap;
        }
        if (data_lba + frames > kMaxDiscFrames) return fail();
        state->spans.push_back({static_cast<uint32_t>(data_lba), static_cast<uint32_t>(frames), frame, mode, true});
        tracks.push_back({rec.track, mode == CHDTrackMode::AUDIO, static_cast<uint32_t>(data_lba + in_data),
                          static_cast<uint32_t>(lba)});
        lba = data_lba + frames;
        frame += (frames + 3) & ~uint64_t{3};
    }
    if (tracks.empty()) return fail();

    state->total_frames = static_cast<uint32_t>(lba);
    image_path = path;
    chd = state;
    FinishOpen();
    return true;
}

}  // namespace PS1
