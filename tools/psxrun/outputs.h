// Files the headless runner writes: 24-bit RGB PNG (zlib, no libpng),
// 16-bit stereo WAV, and JSON string escaping. Writers return false on any
// I/O failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool psxrun_write_png(const std::string &path, uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb);
bool psxrun_write_wav(const std::string &path, uint32_t rate, const std::vector<int16_t> &stereo);
std::string psxrun_json_string(const std::string &s);
