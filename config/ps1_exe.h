// PS-X EXE boot program: header parser and validator. The configuration
// layer reads the load address, entry point and code size from it when the
// game description leaves them out. Errors are reported as text; nothing
// throws for bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Korvantel {

// The 2048-byte header as it lies in the file (all words little-endian).
#pragma pack(push, 1)
struct PS1ExeHeader {
    char magic[8];                  // 0x000 "PS-X EXE"
    uint32_t text_file_offset;      // 0x008 not read
    uint32_t data_file_offset;      // 0x00C not read
    uint32_t entry_point;           // 0x010 initial pc
    uint32_t initial_gp;            // 0x014
    uint32_t load_address;          // 0x018 where the image is copied
    uint32_t image_size;            // 0x01C payload length in bytes
    uint32_t data_address;          // 0x020
    uint32_t data_size;             // 0x024
    uint32_t bss_address;           // 0x028
    uint32_t bss_size;              // 0x02C
    uint32_t stack_base;            // 0x030
    uint32_t stack_size;            // 0x034
    uint32_t saved_registers[5];    // 0x038 scratch for the BIOS loader
    char region_text[1940];         // 0x04C ASCII licence/region text, zero fill
    char analysis_guard_marker[8];  // 0x7E0 "KRVNGRD1" when present
    uint32_t analysis_bound;        // 0x7E8 bytes, read only with the marker
    uint8_t reserved_tail[20];      // 0x7EC..0x7FF not read
};
#pragma pack(pop)
static_assert(sizeof(PS1ExeHeader) == 2048, "PS-X EXE header is 2048 bytes");

constexpr size_t k_ps1_exe_header_size = 2048;
constexpr size_t k_ps1_exe_min_file_size = 2052;  // header + one instruction
constexpr uint32_t k_ps1_ram_window = 0x800000;   // 8 MiB per segment window

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> payload;  // the image copied to the load address
    uint32_t analysis_bound = 0;   // 0 = none

    // Header, payload length and BSS placement. On failure writes the
    // message into error; on success error is untouched unless the entry
    // point warning applies.
    bool validate(std::string &error) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &error);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t> &data, std::string &error);
    static bool validate_header(const PS1ExeHeader &header, std::string &error);
};

// The analysis bound the header carries, or 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t payload_size);

// Shrinks the image to the configured code size (game.text_size).
bool apply_static_analysis_bound(PS1Executable &exe, uint32_t text_size, std::string &error);

} // namespace Korvantel
