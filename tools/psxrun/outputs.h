// Files the headless runner writes besides its PNG frames (the program's
// PNG writer, host/png_writer.h): 16-bit stereo WAV and JSON string
// escaping. Writers return false on any I/O failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool psxrun_write_wav(const std::string &path, uint32_t rate, const std::vector<int16_t> &stereo);
std::string psxrun_json_string(const std::string &s);
