// XA-ADPCM and CD audio sectors on their way to the SPU's CD input.
//
// The CD-ROM controller keeps the drive state (mode, filter, mute, volume
// latches, the XA stream and its decoder history); these functions do the
// sound work for it: decode an XA audio sector (4-bit, mono or stereo,
// 37,800 or 18,900 Hz), resample it to 44,100 Hz, apply the CD volume matrix
// and push it with spu_cd_audio_push; likewise for one red-book sector.
// Everything runs on the emulation thread and works on stack buffers.
#pragma once

#include <cstdint>

constexpr int XA_MAX_DECODED_FRAMES = 4032;  // mono sector
constexpr int XA_MAX_OUTPUT_FRAMES = 9408;   // mono 18,900 Hz sector at 44,100 Hz
constexpr int CDDA_SECTOR_FRAMES = 588;

// XA stream as the controller keeps it. hist_x[0] is the last decoded sample
// of the channel, hist_x[1] the one before; mono streams keep both equal.
struct XaStreamState {
    int32_t active;
    uint8_t file, channel, coding;  // 0xFF when forgotten
    int32_t hist_l[2];
    int32_t hist_r[2];
};

// What the controller's mode and latches say about routing.
struct XaRouting {
    uint8_t mode_reg;  // 0x40 XA on, 0x08 filter
    uint8_t muted;
    uint8_t filter_file;
    uint8_t filter_channel;
    uint8_t vol[4];  // left->left, left->right, right->left, right->right; 0x80 = unity
};

// Results of xa_deliver_sector below zero tell the controller what to trace.
enum : int {
    XA_REFUSED = 0,       // not an audio sector for us (no trace)
    XA_FILTERED = -1,     // filter on, other file/channel (trace 'a')
    XA_UNSUPPORTED = -2,  // 8-bit samples or a reserved rate (trace 'X')
};

// One sector met during a read stream: raw is the 2352-byte sector, header
// the five bytes mode, file, channel, submode, coding. On success the frames
// were pushed to the SPU and the result is their count (> 0).
int xa_deliver_sector(const uint8_t* raw, int32_t lba, const uint8_t* header, const XaRouting& routing,
                      XaStreamState& stream);

// Building blocks. Decodes the 18 sound groups at raw offset 24 into
// interleaved stereo frames (mono samples go to both sides); returns the
// frame count (2016 stereo, 4032 mono), 0 for an unsupported coding.
int xa_decode_sector(const uint8_t* raw, uint8_t coding, XaStreamState& stream, int16_t* out_frames);
// Linear resampling of n stereo frames at rate Hz to 44,100 Hz (at most
// XA_MAX_OUTPUT_FRAMES outputs); returns the output count.
int xa_resample(const int16_t* in, int n, uint32_t rate, int16_t* out);
// The CD volume matrix; skipped at unity (0x80, 0, 0, 0x80).
void cd_apply_volume(int16_t* frames, int n, const uint8_t vol[4]);

// CD-DA: converts one 2352-byte sector (null = failed read, silence) with
// mute and volume, pushes its 588 frames and returns the sector's peak (the
// largest absolute left sample, capped at 0x7FFF) for the position report.
int cdda_deliver_sector(const uint8_t* raw, int muted, const uint8_t vol[4]);
// Position report of red-book playback: 1 when the sector at lba is due a
// report (its frame number is a multiple of 10); fills the 8 bytes stat,
// track, index, then relative (odd tenths, seconds bit 7 set) or absolute
// (even tenths) BCD time, then the peak little-endian.
int cdda_report_bytes(uint8_t stat, int track, int32_t lba, uint32_t track_start, uint16_t peak, uint8_t out[8]);
