// The boot executable of a disc image: the file SYSTEM.CNF's BOOT line
// names, read from the image's ISO 9660 volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Its bytes (at most 8 MiB) and its path on the disc ("DIR/SLUS_123.45");
// false with the reason (either output may be null).
bool disc_read_boot_exe(const std::string &disc, std::vector<uint8_t> *exe, std::string *boot_path,
                        std::string *error);
