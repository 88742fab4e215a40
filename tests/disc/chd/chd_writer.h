// Test-side CHD writer over the real encoders (liblzma, libFLAC, zlib):
// one-track CD images whose hunks all use one codec (cdlz or cdfl). Used by
// the CHD tests and the CHD benchmark.
#pragma once

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/chd/chd_file.h"

namespace chd_test {

// The one-byte ECC flag field and the two-byte length in code_hunk both depend on this number:
// eight frames fill one flag byte with a bit apiece, and they keep the coded sectors well under
// 65536 bytes.
constexpr uint32_t kHunkFrames = 8;
// With 2352 sector bytes and 96 subcode bytes to a frame, a hunk is 8 * 2448 = 19584 bytes.
constexpr uint32_t kHunkBytes = kHunkFrames * CHD_CD_FRAME_BYTES;

// Most significant byte first, as the CHD fields are stored: 0x01020304 is appended as 01 02 03
// 04.
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void put64(std::vector<uint8_t>& v, uint64_t x) {
    put32(v, static_cast<uint32_t>(x >> 32));
    put32(v, static_cast<uint32_t>(x));
}

// Negative window bits give bare deflate data with no zlib header or checksum, so nothing in the
// result marks its format or its length. deflateBound is asked after the init because the bound
// depends on the settings; a buffer of that size lets one Z_FINISH call complete the stream.
inline std::vector<uint8_t> deflate_raw(const uint8_t* p, size_t n) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, n));
    z.next_in = const_cast<uint8_t*>(p);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Raw LZMA1 carries no header, so lc, lp, pb and the dictionary size are not in the output and the
// decoder has to assume matching values. The 64 KiB dictionary is larger than the 18816 sector
// bytes of a hunk, so a match can reach back to its start. An encoder that fails to start gives an
// empty result.
inline std::vector<uint8_t> lzma_raw(const uint8_t* p, size_t n) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 2);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.dict_size = 1u << 16;
    // liblzma walks the chain until it meets LZMA_VLI_UNKNOWN, so the second entry must stay.
    lzma_filter f[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, f) != LZMA_OK) return {};
    std::vector<uint8_t> out(n + n / 2 + 1024);
    s.next_in = p;
    s.avail_in = n;
    s.next_out = out.data();
    s.avail_out = out.size();
    // LZMA_OK means there is more to produce; a finished stream returns LZMA_STREAM_END and leaves
    // the loop. The size is taken from total_out before lzma_end releases the state.
    while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
    }
    out.resize(s.total_out);
    lzma_end(&s);
    return out;
}

// libFLAC calls this for metadata with samples at 0 and for audio frames with their sample count.
// The client pointer is the output vector that flac_frames passes at init.
inline FLAC__StreamEncoderWriteStatus flac_sink(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                         uint32_t samples, uint32_t, void* client) {
    // Only frames go into a hunk; the stream header is implied by the reader.
    if (samples > 0) {
        auto* out = static_cast<std::vector<uint8_t>*>(client);
        out->insert(out->end(), buffer, buffer + bytes);
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

inline std::vector<uint8_t> flac_frames(const uint8_t* p, size_t n) {
    std::vector<int32_t> samples(n / 2);
    // Input is big-endian signed 16-bit: bytes FF 38 become 0xFF38, which the cast turns into
    // -200.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    std::vector<uint8_t> out;
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 44100);
    FLAC__stream_encoder_set_compression_level(e, 5);
    // The block size counts samples per channel: 2352 stereo pairs are 9408 bytes, so the 18816
    // sector bytes of a hunk make two FLAC frames.
    FLAC__stream_encoder_set_blocksize(e, CHD_CD_SECTOR_BYTES);
    FLAC__stream_encoder_set_streamable_subset(e, false);
    FLAC__stream_encoder_init_stream(e, flac_sink, nullptr, nullptr, nullptr, &out);
    // The count is also per channel, hence half of the interleaved values.
    FLAC__stream_encoder_process_interleaved(e, samples.data(), static_cast<uint32_t>(samples.size() / 2));
    // Samples still buffered in the encoder reach flac_sink here, so out is complete only after
    // this call.
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    return out;
}

// One compressed CD hunk: sectors and subcode split, coded, joined.
inline std::vector<uint8_t> code_hunk(uint32_t codec, const uint8_t* hunk) {
    std::vector<uint8_t> sectors, sub;
    // Sector data and subcode are gathered into separate runs, 8 * 2352 = 18816 and 8 * 96 = 768
    // bytes, because they are compressed by different coders.
    for (uint32_t i = 0; i < kHunkFrames; ++i) {
        const uint8_t* f = hunk + size_t{i} * CHD_CD_FRAME_BYTES;
        sectors.insert(sectors.end(), f, f + CHD_CD_SECTOR_BYTES);
        sub.insert(sub.end(), f + CHD_CD_SECTOR_BYTES, f + CHD_CD_FRAME_BYTES);
    }
    const std::vector<uint8_t> subc = deflate_raw(sub.data(), sub.size());
    std::vector<uint8_t> out;
    if (codec == CHD_CODEC_CD_FLAC) {
        // No length is stored for FLAC: the subcode starts directly after the last audio frame.
        out = flac_frames(sectors.data(), sectors.size());
    } else {
        const std::vector<uint8_t> base = lzma_raw(sectors.data(), sectors.size());
        out.push_back(0);  // no frame has its ECC removed
        // Length of the LZMA part, high byte first, which tells a reader where the subcode begins.
        // The buffer in lzma_raw is at most 29248 bytes for a hunk, so 16 bits hold it.
        out.push_back(static_cast<uint8_t>(base.size() >> 8));
        out.push_back(static_cast<uint8_t>(base.size()));
        out.insert(out.end(), base.begin(), base.end());
    }
    out.insert(out.end(), subc.begin(), subc.end());
    return out;
}

// Packs values bit by bit, highest bit first. n counts the bits written; a fresh zero byte is
// added whenever n reaches a multiple of 8, so unused bits at the end stay zero. put(1, 4)
// followed by put(4, 4) gives the single byte 0x14.
struct Bits {
    std::vector<uint8_t> bytes;
    uint32_t n = 0;
    void put(uint32_t v, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (n % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
            ++n;
        }
    }
};

// A one-track CHD of the given frames (stored order), every hunk coded.
inline void write_chd(const std::filesystem::path& path, uint32_t codec, const char* type, const std::vector<uint8_t>& frames,
               uint32_t frame_count) {
    // Rounds up, so 61 frames would need 8 hunks and 65 would need 9.
    const uint32_t hunks = (frame_count + kHunkFrames - 1) / kHunkFrames;
    std::string meta = "TRACK:1 TYPE:" + std::string(type) + " SUBTYPE:NONE FRAMES:" + std::to_string(frame_count) +
                       " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    std::vector<uint8_t> body;
    // Metadata record: tag, a flag byte above a 24-bit length that counts the closing NUL, then a
    // next offset of 0, which ends the list.
    put32(body, CDROM_TRACK_METADATA2_TAG);
    put32(body, (1u << 24) | static_cast<uint32_t>(meta.size() + 1));
    put64(body, 0);
    body.insert(body.end(), meta.begin(), meta.end());
    body.push_back(0);

    // File offset of the first hunk: the 124-byte header plus the metadata. It must be taken
    // before any hunk is appended to body.
    const uint64_t first = 124 + body.size();
    std::vector<uint32_t> lengths;
    std::vector<uint16_t> crcs;
    std::vector<uint8_t> hunk(kHunkBytes);
    for (uint32_t h = 0; h < hunks; ++h) {
        // The buffer is reused, so it is cleared first; a short last hunk is then padded with
        // zeros instead of bytes from the hunk before. The frames must extend at least to the
        // start of the last hunk.
        std::fill(hunk.begin(), hunk.end(), 0);
        const size_t at = size_t{h} * kHunkBytes;
        std::memcpy(hunk.data(), frames.data() + at, std::min<size_t>(kHunkBytes, frames.size() - at));
        const std::vector<uint8_t> c = code_hunk(codec, hunk.data());
        lengths.push_back(static_cast<uint32_t>(c.size()));
        // The CRC covers the hunk as decoded, padding included, not its compressed form.
        crcs.push_back(chd_crc16(hunk.data(), kHunkBytes));
        body.insert(body.end(), c.begin(), c.end());
    }

    // Map: every hunk uses codec 0, coded as runs of the initial type.
    Bits b;
    // Code lengths for the map's Huffman tree, run-length coded: 1 is the escape, 4 the length,
    // and 13 stands for 13 + 3 = 16 repeats. With sixteen equal lengths each code is its own
    // symbol number, so the loop below can write symbols as plain nibbles.
    b.put(1, 4);
    b.put(4, 4);
    b.put(13, 4);  // sixteen 4-bit codes
    for (uint32_t left = hunks; left > 0;) {
        // A long run stores run - 19 in eight bits, so 19 + 255 = 274 is its limit. 300 hunks
        // become runs of 274 and 26, the second as the nibbles 8, 0, 7; a run of 8 is written as
        // 7, 5.
        const uint32_t run = std::min<uint32_t>(left, 274);
        if (run >= 19) {
            b.put(8, 4);
            b.put((run - 19) >> 4, 4);
            b.put((run - 19) & 15, 4);
        } else if (run >= 3) {
            b.put(7, 4);
            b.put(run - 3, 4);
        } else {
            for (uint32_t i = 0; i < run; ++i) b.put(0, 4);
        }
        left -= run;
    }
    // The expanded map, 12 bytes per hunk: type, 24-bit length, 48-bit offset, CRC. It is never
    // written out and serves only for the map CRC. The coded map leaves the offsets out, as they
    // follow from adding the lengths to the first offset.
    std::vector<uint8_t> raw;
    uint64_t cur = first;
    for (uint32_t h = 0; h < hunks; ++h) {
        b.put(lengths[h], 24);
        b.put(crcs[h], 16);
        raw.push_back(0);
        for (int i = 2; i >= 0; --i) raw.push_back(static_cast<uint8_t>(lengths[h] >> (8 * i)));
        for (int i = 5; i >= 0; --i) raw.push_back(static_cast<uint8_t>(cur >> (8 * i)));
        raw.push_back(static_cast<uint8_t>(crcs[h] >> 8));
        raw.push_back(static_cast<uint8_t>(crcs[h]));
        cur += lengths[h];
    }
    // Taken before the 16-byte map header is appended, so it points at that header and the coded
    // bits follow 16 bytes later.
    const uint64_t map_offset = 124 + body.size();
    put32(body, static_cast<uint32_t>(b.bytes.size()));
    for (int i = 5; i >= 0; --i) body.push_back(static_cast<uint8_t>(first >> (8 * i)));
    const uint16_t map_crc = chd_crc16(raw.data(), static_cast<uint32_t>(raw.size()));
    body.push_back(static_cast<uint8_t>(map_crc >> 8));
    body.push_back(static_cast<uint8_t>(map_crc));
    // Bit width of the length fields in the coded map; it must agree with the 24 used when the
    // lengths were put into b.
    body.push_back(24);
    body.push_back(0);
    body.push_back(0);
    body.push_back(0);
    body.insert(body.end(), b.bytes.begin(), b.bytes.end());

    // Field order fixes the offsets that the tests patch: version at 12, codecs at 16, logical
    // size at 32, map offset at 40, metadata offset at 48, hunk size at 56. The resize zeroes the
    // rest, including the hashes.
    std::vector<uint8_t> head;
    head.insert(head.end(), {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'});
    put32(head, 124);
    put32(head, 5);
    put32(head, codec);
    put32(head, 0);
    put32(head, 0);
    put32(head, 0);
    // Whole hunks are counted here, padding included; the true frame count is in the track
    // metadata.
    put64(head, uint64_t{hunks} * kHunkBytes);
    put64(head, map_offset);
    put64(head, 124);
    put32(head, kHunkBytes);
    put32(head, CHD_CD_FRAME_BYTES);
    head.resize(124, 0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

}  // namespace chd_test
