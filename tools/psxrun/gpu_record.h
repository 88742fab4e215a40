// GPU port recordings: what gpu_write_gp0 and gpu_write_gp1 received during
// a run, frame by frame. psxrun writes them (--record-gpu); gl_render_demo
// and bench_gl replay them.
//
// Format: the 8 bytes "KVGPREC1", then 8-byte little-endian records
// {u32 tag, u32 value}: tag 0 a GP0 word, 1 a GP1 word, 2 the end of a
// frame (value = the frame number, counting from 1).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"

namespace gpu_record {

constexpr char kMagic[8] = {'K', 'V', 'G', 'P', 'R', 'E', 'C', '1'};
enum : uint32_t { kGp0 = 0, kGp1 = 1, kFrameEnd = 2 };

struct Record {
    uint32_t tag;
    uint32_t value;
};

// The largest recording a reader takes (32 Mi records, a few hundred busy
// frames); the writer stops at the same size.
constexpr uint64_t kMaxBytes = 256ull << 20;

// Reads a whole recording of at most kMaxBytes, in pieces; false with a
// message for a missing, oversized, truncated or foreign file.
inline bool load(const std::string& path, std::vector<Record>* out, std::string* err) {
    FILE* f = platform_fopen_regular(path.c_str(), kMaxBytes);
    if (!f) {
        if (errno == EFBIG)
            *err = path + " is larger than a GPU recording may be (" + std::to_string(kMaxBytes >> 20) + " MiB)";
        else
            *err = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    char magic[8];
    if (std::fread(magic, 1, 8, f) != 8 || std::memcmp(magic, kMagic, 8) != 0) {
        std::fclose(f);
        *err = path + " is not a GPU recording";
        return false;
    }
    out->clear();
    static constexpr size_t kPiece = 8192;  // records read at a time
    std::vector<uint8_t> piece(kPiece * 8);
    uint64_t total = 8;
    size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) {
        total += n;
        // A file that grew past the limit after it was opened.
        if (total > kMaxBytes) {
            std::fclose(f);
            *err = path + " is larger than a GPU recording may be (" + std::to_string(kMaxBytes >> 20) + " MiB)";
            return false;
        }
        const size_t whole = n / 8;
        for (size_t i = 0; i < whole; ++i) {
            const uint8_t* b = piece.data() + i * 8;
            const uint32_t tag = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
            const uint32_t val = (uint32_t)b[4] | (uint32_t)b[5] << 8 | (uint32_t)b[6] << 16 | (uint32_t)b[7] << 24;
            if (tag > kFrameEnd) {
                std::fclose(f);
                *err = path + ": unknown record tag";
                return false;
            }
            out->push_back({tag, val});
        }
        // fread fills the piece until the end of the file: a part-record
        // can only be the file's last bytes.
        if (n % 8 != 0) {
            std::fclose(f);
            *err = path + " is truncated";
            return false;
        }
    }
    if (std::ferror(f)) {
        std::fclose(f);
        *err = "cannot read " + path;
        return false;
    }
    std::fclose(f);
    return true;
}

}  // namespace gpu_record
