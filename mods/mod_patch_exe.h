// Writing one executable write of the committed plan into guest RAM.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "mods/mod_packages.h"

namespace KorvantelV4 {
// Host stores of the write's bytes (or of each sparse field), each range
// marked as code written at run time.
void apply_main_write(const ModResolution::Write &write);

// The line under a guard refusal: which package and patch the write is,
// and the guard bytes it expects beside those found (found[i] is the byte
// under guard byte i), at most 16 of them around the first that differs.
// where names the first byte shown ("0x80010234", "LBA 16 byte 24") from
// its offset in the write.
std::string mod_guard_refusal_detail(const ModResolution::Write &write, const uint8_t *found,
                                     const std::function<std::string(uint64_t offset)> &where);
} // namespace KorvantelV4
