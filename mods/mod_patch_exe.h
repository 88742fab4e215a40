// Writing one executable write of the committed plan into guest RAM.
#pragma once

#include "mods/mod_packages.h"

namespace KorvantelV4 {
// Host stores of the write's bytes (or of each sparse field), each range
// marked as code written at run time.
void apply_main_write(const ModResolution::Write &write);
} // namespace KorvantelV4
