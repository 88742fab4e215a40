// BIOS profiles: a TOML file that describes one BIOS image as a program to
// be translated ahead of time (where the image lies, how it maps into guest
// memory, which parts are copied to RAM and how they are dispatched, which
// addresses the runtime may hook). It carries no runtime preferences.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KorvantelV4 {

struct BiosVector {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// A stretch of ROM (rom_lo..rom_hi) that appears in RAM from ram_lo.
struct BiosCopyRange {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;  // dispatched by RAM address ("ram") or ROM address ("rom")
    bool kernel_bless = false;
};

enum BiosSlotResume : int32_t {
    BIOS_SLOT_RESUME_JALR = 0,
    BIOS_SLOT_RESUME_FALLTHROUGH = 1,
    BIOS_SLOT_RESUME_NONE = 2,
};

struct BiosInstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 16;
    BiosSlotResume resume = BIOS_SLOT_RESUME_JALR;
};

struct BiosConfig {
    std::filesystem::path path;          // the profile, absolute
    std::filesystem::path project_root;  // relative paths are resolved here
    std::string name;
    std::string id;
    std::filesystem::path rom;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVector> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosCopyRange> copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // non-zero enables the BIOS boot-skip
    uint32_t deliver_event_ret = 0;  // non-zero enables the kernel-call HLE tier
};

// Reads a profile. Throws std::runtime_error at the first fault; the message
// begins with the profile's absolute path (or names the hex field).
BiosConfig load_bios_config(const std::filesystem::path &path);

} // namespace KorvantelV4
