/*
 * Streams 16-bit stereo samples into a WAV file and escapes strings for JSON. Opening writes a
 * header for zero frames, appends add samples behind it, and finishing rewrites the header from
 * the frame count before committing the temporary file. The stream's methods share one sticky
 * success flag, which a failed write clears, so later calls do no more writing.
 */
#include "outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "platform/file.h"

namespace {

constexpr uint32_t kHeaderBytes = 44;
// The RIFF size field holds 36 plus the data size, so the data must leave room for those 36 bytes
// in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void put_le(uint8_t *p, uint32_t x, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = (uint8_t)(x >> (8 * i));
}

}  // namespace

bool WavStream::write_header()
{
    const uint32_t data_bytes = (uint32_t)(frames_ * 4);
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data_bytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 1, 2);  // PCM
    put_le(h + 22, 2, 2);  // stereo
    put_le(h + 24, rate_, 4);
    put_le(h + 28, rate_ * 4, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data_bytes, 4);
    // Seeking back to the end lets the next append continue after the existing samples instead of
    // overwriting them.
    return std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f_) == sizeof h &&
           std::fseek(f_, 0, SEEK_END) == 0;
}

WavStream::WavStream() = default;
WavStream::~WavStream() = default;

bool WavStream::failed()
{
    // Runs before ok_ is cleared, so a later failure cannot replace the first error number.
    if (ok_ && !errno_)
        errno_ = errno;
    return ok_ = false;
}

bool WavStream::open(const std::string &path, uint32_t rate)
{
    out_ = std::make_unique<PlatformOutputFile>(path);
    temp_ = out_->temp().string();
    f_ = out_->file();
    rate_ = rate;
    frames_ = 0;
    finished_ = false;
    errno_ = f_ ? 0 : out_->error();
    ok_ = f_ && (write_header() || failed());
    return ok_;
}

void WavStream::abandon() const
{
    if (!finished_ && !temp_.empty())
        unlink(temp_.c_str());
}

bool WavStream::append(const int16_t *stereo, size_t frames)
{
    if (!ok_ || !f_)
        return ok_ = false;
    // Checked before anything is written: an oversized batch is refused whole, and errno_ stays 0.
    if ((frames_ + frames) * 4 > kMaxDataBytes)
        return ok_ = false;
    uint8_t buf[4096];
    size_t done = 0;
    while (done < frames) {
        // The buffer holds 1024 frames, so 2500 frames go out as 1024, 1024 and 452.
        const size_t n = frames - done < sizeof buf / 4 ? frames - done : sizeof buf / 4;
        for (size_t i = 0; i < 2 * n; ++i)
            put_le(buf + 2 * i, (uint16_t)stereo[2 * done + i], 2);
        if (std::fwrite(buf, 4, n, f_) != n)
            return failed();
        done += n;
    }
    frames_ += frames;
    return true;
}

bool WavStream::pad_to(uint64_t frames)
{
    static const int16_t zero[2048] = {};
    while (ok_ && frames_ < frames) {
        const uint64_t n = frames - frames_ < 1024 ? frames - frames_ : 1024;
        append(zero, (size_t)n);
    }
    return ok_;
}

bool WavStream::restart()
{
    if (!ok_ || !f_)
        return ok_ = false;
    frames_ = 0;
    // Flushing first keeps buffered samples from landing in the file after the truncation.
    ok_ = (std::fflush(f_) == 0 && ftruncate(fileno(f_), kHeaderBytes) == 0 && write_header()) || failed();
    return ok_;
}

bool WavStream::finish()
{
    if (!f_)
        return false;
    ok_ = ok_ && ((write_header() && std::fflush(f_) == 0) || failed());
    // With f_ null, a second finish() returns false and append() refuses.
    f_ = nullptr;
    // (a failed write leaves the temporary to the writer, which removes it)
    ok_ = ok_ && (out_->commit() || failed());
    out_.reset();
    finished_ = true;
    return ok_;
}

std::string psxrun_json_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20 || ch >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                out += buf;
            } else {
                out += (char)ch;
            }
        }
    }
    return out + "\"";
}
