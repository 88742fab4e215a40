// XA-ADPCM decoding, resampling to 44,100 Hz and the CD volume matrix;
// red-book sectors with mute, volume and position reports.
#include "audio/xa.h"

#include <cstring>

#include "audio/spu.h"
#include "audio/audio_trace.h"

namespace {

// Turns CD sectors into 44,100 Hz stereo frames and pushes them to the SPU's CD input. For XA,
// xa_deliver_sector screens the header against the routing, then decodes, resamples, applies the
// volume matrix and pushes. The ADPCM history in XaStreamState runs on from sector to sector, so a
// stream's sectors must arrive in order, while the resampler starts afresh each time. Red-book
// sectors need only mute and volume, and cdda_report_bytes builds position reports independently
// of both paths.
const int32_t kK0[4] = {0, 60, 115, 98};
// Predictor weights in 64ths, picked by filter: filter 2 predicts 115/64 of the newest sample
// minus 52/64 of the one before.
const int32_t kK1[4] = {0, 0, -52, -55};

inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// Keeps two decimal digits: 75 becomes 0x75, and 123 becomes 0x23.
inline uint8_t to_bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

// One 28-sample sound unit of a group; out receives every step-th slot.
void decode_unit(const uint8_t* group, int unit, int32_t hist[2], int16_t* out, int step) {
    const uint8_t param = group[4 + unit];
    const uint32_t filter = (param >> 4) & 3;
    const uint32_t range = param & 15;
    // Range 0 moves the nibble to the top of 16 bits, so 7 becomes 28672. Ranges 13 to 15 get
    // shift 0, as 12 - range would wrap.
    const uint32_t shift = range < 13 ? 12 - range : 0;
    const int j = unit >> 1;
    const int hi = unit & 1;
    int32_t old = hist[0], older = hist[1];
    for (int k = 0; k < 28; ++k) {
        // Two units share each data byte, the even one in the low nibble and the odd one in the
        // high, and a unit's next sample lies 4 bytes on.
        const uint8_t b = group[16 + j + 4 * k];
        const uint32_t nib = hi ? (b >> 4) : (b & 15);
        // Sign-extends the nibble: 15 becomes -1.
        const int32_t sx = static_cast<int32_t>(nib << 28) >> 28;
        int32_t s = static_cast<int32_t>(static_cast<uint32_t>(sx) << shift);
        s += (old * kK0[filter] + older * kK1[filter] + 32) >> 6;
        // Clamped before entering the history, so later predictions build on the value actually
        // output.
        s = clamp16(s);
        older = old;
        old = s;
        out[k * step] = static_cast<int16_t>(s);
    }
    hist[0] = old;
    hist[1] = older;
}

// Runs of more than 63 silent frames become trace events (type 9).
void trace_silence(const int16_t* frames, int n, int32_t lba, int32_t extra_flag) {
    int run = 0, start = 0;
    // The extra pass at i == n counts as non-silent and closes a run that reaches the end.
    for (int i = 0; i <= n; ++i) {
        const bool zero = i < n && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero) {
            if (run == 0) start = i;
            ++run;
            continue;
        }
        if (run > 63) {
            // Length fills the low 14 bits and start begins at bit 14, so the length is capped to
            // stay out of the start field.
            const int32_t len = run < 0x3FFF ? run : 0x3FFF;
            audio_trace_event(9, lba, (len | (start << 14)) + extra_flag);
        }
        run = 0;
    }
}

}  // namespace

int xa_decode_sector(const uint8_t* raw, uint8_t coding, XaStreamState& st, int16_t* out) {
    if (!raw || !out) return 0;
    const uint32_t rate_bits = (coding >> 2) & 3;
    if (rate_bits > 1 || (coding & 0x30)) return 0;
    const bool stereo = (coding & 1) != 0;
    int frames = 0;
    for (int g = 0; g < 18; ++g) {
        // Skips the 24 bytes ahead of the sound data; with 18 groups of 128 bytes, raw must hold
        // at least 2,328 bytes.
        const uint8_t* group = raw + 24 + 128 * g;
        if (stereo) {
            // Even units are left and odd units right, giving 18 * 4 * 28 = 2,016 frames; mono
            // uses all 8 units in turn for 4,032.
            for (int j = 0; j < 4; ++j) {
                decode_unit(group, 2 * j, st.hist_l, out + 2 * frames, 2);
                decode_unit(group, 2 * j + 1, st.hist_r, out + 2 * frames + 1, 2);
                frames += 28;
            }
        } else {
            for (int u = 0; u < 8; ++u) {
                decode_unit(group, u, st.hist_l, out + 2 * frames, 2);
                for (int k = 0; k < 28; ++k) out[2 * (frames + k) + 1] = out[2 * (frames + k)];
                frames += 28;
            }
        }
    }
    if (!stereo) {
        st.hist_r[0] = st.hist_l[0];
        st.hist_r[1] = st.hist_l[1];
    }
    return frames;
}

int xa_resample(const int16_t* in, int n, uint32_t rate, int16_t* out) {
    if (!in || !out || n <= 0) return 0;
    int count = 0;
    // Position between two input frames, in 1/44100ths. At 37,800 Hz, 6 input frames yield 7
    // output frames.
    uint32_t phase = 0;
    int j = 0;
    while (j < n && count < XA_MAX_OUTPUT_FRAMES) {
        // The last frame has no successor in this call, so it is interpolated with itself and
        // simply held.
        const int j2 = j + 1 < n ? j + 1 : j;
        for (int s = 0; s < 2; ++s) {
            const int32_t a = in[2 * j + s], b = in[2 * j2 + s];
            out[2 * count + s] = static_cast<int16_t>(a + (b - a) * static_cast<int32_t>(phase) / 44100);
        }
        ++count;
        phase += rate;
        // One subtraction is enough only while rate is at most 44,100.
        if (phase > 44099) {
            ++j;
            phase -= 44100;
        }
    }
    return count;
}

void cd_apply_volume(int16_t* f, int n, const uint8_t vol[4]) {
    // 0x80 is unity gain, so this matrix leaves the samples unchanged.
    if (!f || !vol || (vol[0] == 0x80 && vol[1] == 0 && vol[2] == 0 && vol[3] == 0x80)) return;
    const int32_t ll = vol[0], lr = vol[1], rl = vol[2], rr = vol[3];
    for (int i = 0; i < n; ++i) {
        // Both inputs are read before either is overwritten, since each output mixes the two. A
        // left sample of 1000 with vol[0] at 0x40 adds 500 to the left output.
        const int32_t l = f[2 * i], r = f[2 * i + 1];
        f[2 * i] = static_cast<int16_t>(clamp16(((l * ll) >> 7) + ((r * rl) >> 7)));
        f[2 * i + 1] = static_cast<int16_t>(clamp16(((r * rr) >> 7) + ((l * lr) >> 7)));
    }
}

int xa_deliver_sector(const uint8_t* raw, int32_t lba, const uint8_t* header, const XaRouting& rt,
                      XaStreamState& st) {
    if (!raw || !header) return XA_REFUSED;
    if (!(rt.mode_reg & 0x40) || rt.muted || header[0] != 2 || (header[3] & 0x44) != 0x44) return XA_REFUSED;
    const uint8_t file = header[1], channel = header[2], coding = header[4];
    // Returns before touching st, so sectors of other interleaved channels don't disturb the
    // history of the selected one.
    if ((rt.mode_reg & 0x08) && (file != rt.filter_file || channel != rt.filter_channel)) return XA_FILTERED;
    const uint32_t rate_bits = (coding >> 2) & 3;
    if (rate_bits > 1 || (coding & 0x30)) return XA_UNSUPPORTED;
    const uint32_t rate = rate_bits == 0 ? 37800u : 18900u;
    // A different file, channel or coding is a new stream, and predicting from the old one's
    // samples would distort its start.
    if (!(st.active && st.file == file && st.channel == channel && st.coding == coding)) {
        st.hist_l[0] = st.hist_l[1] = st.hist_r[0] = st.hist_r[1] = 0;
        st.active = 1;
        st.file = file;
        st.channel = channel;
        st.coding = coding;
    }
    int16_t decoded[2 * XA_MAX_DECODED_FRAMES];
    int16_t out[2 * XA_MAX_OUTPUT_FRAMES];
    const int n = xa_decode_sector(raw, coding, st, decoded);
    // Silence is traced before the volume step, so frames muted by the matrix alone don't count.
    // The flag on the second call marks runs in resampled frames.
    trace_silence(decoded, n, lba, 0);
    const int count = xa_resample(decoded, n, rate, out);
    trace_silence(out, count, lba, 0x10000000);
    cd_apply_volume(out, count, rt.vol);
    spu_cd_audio_push(out, count);
    return count;
}

int cdda_deliver_sector(const uint8_t* raw, int muted, const uint8_t vol[4]) {
    int16_t f[2 * CDDA_SECTOR_FRAMES];
    int32_t pk = 0;
    if (raw) {
        // The peak is measured before mute and volume, so a muted sector still returns its
        // recorded level.
        for (int i = 0; i < 2 * CDDA_SECTOR_FRAMES; ++i)
            f[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
        for (int i = 0; i < CDDA_SECTOR_FRAMES; ++i) {
            const int32_t a = f[2 * i] < 0 ? -f[2 * i] : f[2 * i];
            if (a > pk) pk = a;
        }
        // Negating -32768 gives 32768, one more than the 16-bit maximum.
        if (pk > 0x7FFF) pk = 0x7FFF;
    } else {
        // A null sector still pushes a full sector of silence and returns peak 0.
        std::memset(f, 0, sizeof f);
    }
    if (muted) std::memset(f, 0, sizeof f);
    cd_apply_volume(f, CDDA_SECTOR_FRAMES, vol);
    spu_cd_audio_push(f, CDDA_SECTOR_FRAMES);
    return pk;
}

int cdda_report_bytes(uint8_t stat, int track, int32_t lba, uint32_t track_start, uint16_t peak, uint8_t out[8]) {
    if (!out) return 0;
    // Absolute disc time starts 150 frames, or 2 seconds, before lba 0, so lba 0 reports as
    // 00:02:00.
    int64_t c = static_cast<int64_t>(lba) + 150;
    if (c < 0) c = 0;
    const uint32_t frame = static_cast<uint32_t>(c % 75);
    // Reports fall only on every tenth frame of a second; for the others out is left untouched.
    if (frame % 10 != 0) return 0;
    out[0] = stat;
    out[1] = to_bcd(static_cast<uint32_t>(track < 0 ? 0 : track));
    out[2] = lba >= 0 && static_cast<uint32_t>(lba) >= track_start ? 1 : 0;
    // Odd tens (10, 30, 50, 70) carry track-relative time, marked by bit 7 of the seconds. With
    // lba 160 and track_start 100, c is 310 and frame 10, so the time is 00:00:60 and the seconds
    // byte 0x80.
    if ((frame / 10) & 1) {
        const int64_t d64 = static_cast<int64_t>(lba) - static_cast<int64_t>(track_start);
        // Ahead of the track start the distance is made positive, so the time counts down to zero.
        const uint64_t d = static_cast<uint64_t>(d64 < 0 ? -d64 : d64);
        out[3] = to_bcd(static_cast<uint32_t>(d / 75 / 60));
        out[4] = static_cast<uint8_t>(to_bcd(static_cast<uint32_t>((d / 75) % 60)) | 0x80);
        out[5] = to_bcd(static_cast<uint32_t>(d % 75));
    } else {
        const uint64_t a = static_cast<uint64_t>(c);
        out[3] = to_bcd(static_cast<uint32_t>(a / 75 / 60));
        out[4] = to_bcd(static_cast<uint32_t>((a / 75) % 60));
        out[5] = to_bcd(static_cast<uint32_t>(a % 75));
    }
    out[6] = static_cast<uint8_t>(peak);
    out[7] = static_cast<uint8_t>(peak >> 8);
    return 1;
}
