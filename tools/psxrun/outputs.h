// Files the headless runner writes besides its PNG frames (the program's
// PNG writer, host/png_writer.h): 16-bit stereo WAV written as the audio
// is produced, and JSON string escaping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class PlatformOutputFile;

// A 16-bit stereo PCM WAV file whose samples are appended as they come, so
// a run's audio never sits in memory; the header's sizes are filled in by
// finish(), which also puts the file in place (it is written under a
// temporary name until then, so a FIFO or a link at the name is never
// written through). Every operation returns false once any write has failed (or the
// data would pass the format's 4 GiB limit), and keeps failing after.
class WavStream {
public:
    WavStream();
    ~WavStream();
    bool open(const std::string &path, uint32_t rate);
    bool append(const int16_t *stereo, size_t frames);
    // Silence up to a total of `frames` sample frames.
    bool pad_to(uint64_t frames);
    // Drops every sample written so far (the header stays).
    bool restart();
    uint64_t frames() const { return frames_; }
    // Writes the sizes and closes the file.
    bool finish();
    // The errno value of the first failed write (0 while none failed, or
    // when the data outgrew the format).
    int error() const { return errno_; }
    // Removes the temporary of a file not finished yet, touching nothing
    // else: for the exit handlers of a run that ends before its outputs are
    // written (any thread).
    void abandon() const;

private:
    bool write_header();
    bool failed();
    std::string temp_;
    bool finished_ = false;
    int errno_ = 0;
    std::unique_ptr<PlatformOutputFile> out_;
    FILE *f_ = nullptr;
    uint32_t rate_ = 44100;
    uint64_t frames_ = 0;
    bool ok_ = true;
};

std::string psxrun_json_string(const std::string &s);
