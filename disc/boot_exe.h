// The boot executable of a disc image, read the way the console's BIOS reads
// it, in one place for every reader on the host (the disc's identity, the
// game.toml load keys, disc_info, psxrun and Generate):
//
// - SYSTEM.CNF in the root of the ISO 9660 volume; its first 2,047 bytes,
//   ending at the first NUL.
// - The first line (lines end in LF; blanks, tabs and CRs before the key are
//   skipped) whose key is BOOT, followed by blanks and '='. The value, after
//   blanks, starts with the device "cdrom:" (either letter case); the file
//   name runs to the first blank, tab, CR or LF, at most 63 characters, with
//   an optional version (';' and digits).
// - The file is looked up from the root by the disc image reader's BIOS
//   look-up (PS1::ISOReader::FindPath), each part of the path ('\' or '/'
//   between them) matched against the recorded names without letter case,
//   version or a trailing dot; SYSTEM.CNF and the boot file are read
//   through the same reader.
// - It starts with a PS-X EXE header whose text is not empty, lies in RAM
//   above the kernel's 64 KiB (0x10000-0x1FFFFF, in any segment) and is held
//   by the file after the 2,048-byte header.
//
// The built-in BIOS (bios/boot.c) boots a disc by the same rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace KorvantelV4 {

// The BOOT line of a SYSTEM.CNF text, parsed.
struct SystemCnfBoot {
    bool named = false;   // a BOOT line names a file on "cdrom:"
    std::string path;     // that file as written after "cdrom:" without its version
    std::string serial;   // the serial its name spells ("SLUS-90741"), else empty
    std::string error;    // why nothing is named
};

// Parses the first `n` bytes of a SYSTEM.CNF (only the first 2,047 count).
SystemCnfBoot system_cnf_parse(const uint8_t *text, size_t n);

// The serial a boot file name spells: its last path part's letters and
// digits, upper-cased, four letters then five digits ("SLUS_907.41;1" gives
// "SLUS-90741"); empty when it spells none.
std::string boot_name_serial(const std::string &name);

// The boot file of an open disc, as the BIOS finds and checks it.
struct DiscBoot {
    bool cnf_found = false;    // the volume holds SYSTEM.CNF
    SystemCnfBoot cnf;         // its BOOT line
    bool found = false;        // the named file is on the disc
    bool bootable = false;     // and the BIOS starts it
    uint32_t lba = 0, size = 0;  // its extent
    uint32_t load_address = 0, text_size = 0;  // from its header
    uint32_t entry_pc = 0;                     // from its header
    std::string error;         // why the disc does not boot, in a sentence
};

DiscBoot disc_boot_find(PS1::ISOReader &reader);

// The header and text of a bootable disc's boot file (what the BIOS loads).
bool disc_boot_load(PS1::ISOReader &reader, const DiscBoot &boot, std::vector<uint8_t> *exe, std::string *error);

}  // namespace KorvantelV4

// The boot executable of a disc image (a path the user gives: a cue sheet,
// an image, a CHD): its header and text and its path on the disc
// ("DIR/SLUS_123.45"); false with the reason the disc does not boot (any
// output may be null).
bool disc_read_boot_exe(const std::string &disc, std::vector<uint8_t> *exe, std::string *boot_path,
                        std::string *error);
