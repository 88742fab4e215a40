/*
 * Reads PS-X EXE images into a header and payload, and refuses those whose sizes or addresses
 * don't fit together. parse_file bounds the read and hands the bytes to parse_buffer, which checks
 * the header and exact length, copies the payload, decodes the optional analysis bound and
 * finishes with PS1Executable::validate. apply_static_analysis_bound is a separate step on an
 * executable already parsed and may shorten it. Failure shows in the return value, with the reason
 * in the error string; that string can also hold a warning after success, so callers must not test
 * it alone.
 */
#include "config/ps1_exe.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "platform/file.h"

namespace Korvantel {

namespace {

// Neither this array nor the next has a terminating NUL, so they are compared with memcmp over
// their full size.
constexpr char k_exe_magic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char k_guard_marker[8] = {'K', 'R', 'V', 'N', 'G', 'R', 'D', '1'};
constexpr uint32_t k_segment_offset_mask = 0x1FFFFFFFu;
// In bytes, and itself still an accepted bound.
constexpr uint32_t k_max_analysis_bound = 4096;

// Main-RAM segments: the top three address bits select the segment and the
// next six must be zero, so each window is 8 MiB.
enum class RamSegment { None, Kuseg, Kseg0, Kseg1 };

RamSegment ram_segment(uint32_t addr)
{
    // The mask covers bits 23 to 28. 0x80010000 passes and its top bits give 4, KSEG0; 0x80800000
    // has bit 23 set and is outside the window.
    if (addr & 0x1F800000u)
        return RamSegment::None;
    switch (addr >> 29) {
    case 0: return RamSegment::Kuseg;
    case 4: return RamSegment::Kseg0;
    case 5: return RamSegment::Kseg1;
    default: return RamSegment::None;
    }
}

const char *segment_name(RamSegment s)
{
    switch (s) {
    case RamSegment::Kuseg: return "KUSEG";
    case RamSegment::Kseg0: return "KSEG0";
    case RamSegment::Kseg1: return "KSEG1";
    default: return "?";
    }
}

// Makes addresses comparable whatever their segment: 0x80010000 and 0xA0010000 both give 0x10000.
uint32_t segment_offset(uint32_t addr) { return addr & k_segment_offset_mask; }

bool check_magic(const PS1ExeHeader &h, std::string &error)
{
    if (std::memcmp(h.magic, k_exe_magic, sizeof k_exe_magic) == 0)
        return true;
    // The magic field is not NUL-terminated: show at most its eight bytes,
    // stopping at the first NUL like a C "%.8s" would.
    const std::string_view got(h.magic, strnlen(h.magic, sizeof h.magic));
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{:.8s}'", got);
    return false;
}

// Steps shared by parse_buffer and the oversized-file path of parse_file:
// size floor, header checks, and the exact-length rule. total_size is the
// length of the whole file or buffer; data holds at least its header.
bool check_prefix(const uint8_t *data, uint64_t total_size, PS1ExeHeader &header, std::string &error)
{
    // Has to precede the copy below, which reads a whole header from data.
    if (total_size < k_ps1_exe_min_file_size) {
        error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", total_size);
        return false;
    }
    std::memcpy(&header, data, sizeof header);
    if (!check_magic(header, error) || !PS1ExeParser::validate_header(header, error))
        return false;
    // Added in 64 bits so that a large image_size can't wrap. An image of 0x800 bytes needs a file
    // of exactly 4096; extra bytes at the end are refused just like missing ones.
    const uint64_t expected = uint64_t(k_ps1_exe_header_size) + header.image_size;
    if (total_size != expected) {
        error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                            expected, header.image_size, total_size);
        return false;
    }
    return true;
}

} // namespace

// Looks at the header alone, so it can run before any payload is read. The load address and size
// are settled first, because the entry point checks are measured against them.
bool PS1ExeParser::validate_header(const PS1ExeHeader &h, std::string &error)
{
    if (!check_magic(h, error))
        return false;

    const uint32_t load = h.load_address;
    const uint32_t size = h.image_size;
    const uint32_t entry = h.entry_point;
    const RamSegment load_seg = ram_segment(load);
    if (load_seg == RamSegment::None) {
        error = fmt::format("Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
                            "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
                            load);
        return false;
    }
    if (size == 0) {
        error = "Invalid file size: 0 bytes";
        return false;
    }
    if (size > k_ps1_ram_window) {
        error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", size);
        return false;
    }
    const uint64_t load_end = uint64_t(load) + size;
    // Filling the window exactly is allowed. A load at 0x80010000 with 0x7F0000 bytes ends at
    // offset 0x800000 and passes; one byte more is refused.
    if (uint64_t(segment_offset(load)) + size > k_ps1_ram_window) {
        // Keeps the segment bits of the load address, so a KSEG0 image is reported against
        // 0x80800000.
        const uint32_t window_end = (load & ~k_segment_offset_mask) | k_ps1_ram_window;
        error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", load, load_end,
                            window_end);
        return false;
    }
    const RamSegment entry_seg = ram_segment(entry);
    if (entry_seg == RamSegment::None) {
        error = fmt::format("Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", entry);
        return false;
    }
    if (entry_seg != load_seg) {
        error = fmt::format("Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different "
                            "segments; an image has one link segment",
                            entry, segment_name(entry_seg), load, segment_name(load_seg));
        return false;
    }
    // Leaves its text in error but does not fail: the function still returns true.
    if (entry < load || entry >= load_end) {
        error = fmt::format("Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). "
                            "This may indicate overlay-based loading.",
                            entry, load, load_end);
    }
    return true;
}

// Repeats the header checks, so it also holds for an executable whose fields were filled in or
// changed after parsing.
bool PS1Executable::validate(std::string &error) const
{
    if (!check_magic(header, error) || !PS1ExeParser::validate_header(header, error))
        return false;

    // The iterator arithmetic further down relies on this equality to stay inside the payload.
    if (payload.size() != header.image_size) {
        error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.image_size,
                            payload.size());
        return false;
    }

    const uint32_t bss_size = header.bss_size;
    // Without a BSS its address has no meaning and is not looked at.
    if (bss_size == 0)
        return true;
    const uint32_t load = header.load_address;
    const uint64_t load_end = uint64_t(load) + header.image_size;
    const uint32_t load_off = segment_offset(load);
    const uint64_t end_off = uint64_t(load_off) + header.image_size;
    const uint32_t bss = header.bss_address;
    const uint32_t bss_off = segment_offset(bss);
    // Compared as offsets, so a BSS address given through another segment is still placed
    // correctly. For an image of 0x1000 bytes at 0x80010000, a BSS at 0x80011000 starts right
    // behind it and passes, while one at 0x80010F00 has its scan begin at payload byte 0xF00.
    if (bss_off >= end_off)
        return true;
    const uint64_t bss_end = uint64_t(bss) + bss_size;
    if (bss_off < load_off) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss,
                            bss_end, load, load_end);
        return false;
    }
    // The BSS starts inside the image: the loader zero-fills it, so the image
    // bytes it covers must already be zero or code/data would be destroyed.
    const auto first = payload.begin() + std::ptrdiff_t(bss_off - load_off);
    if (std::any_of(first, payload.end(), [](uint8_t b) { return b != 0; })) {
        error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                            bss, bss_end, load, load_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t> &data, std::string &error)
{
    PS1Executable exe;
    if (!check_prefix(data.data(), data.size(), exe.header, error))
        return std::nullopt;
    const uint32_t size = exe.header.image_size;
    // check_prefix has proved that data is exactly header plus image_size bytes long, so both
    // iterators are in range.
    exe.payload.assign(data.begin() + k_ps1_exe_header_size, data.begin() + k_ps1_exe_header_size + size);
    // Read from the header while the payload still has its full length; 0 means that no bound
    // applies.
    exe.analysis_bound = decode_analysis_guard_bytes(exe.header, size);
    if (!exe.validate(error))
        return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path &path, std::string &error)
{
    // A FIFO would block the open (a folder fails the size read below).
    if (platform_regular_file_error(path) == EINVAL) {
        error = fmt::format("Not a regular file: {}", path.string());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = fmt::format("Failed to open file: {}", path.string());
        return std::nullopt;
    }
    // The size is taken by seeking to the end, so the stream must be rewound before the read
    // below.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (!in || end < 0) {
        error = "Failed to read file";
        return std::nullopt;
    }
    const uint64_t file_size = uint64_t(end);
    if (file_size < k_ps1_exe_min_file_size) {
        error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", file_size);
        return std::nullopt;
    }
    in.seekg(0, std::ios::beg);

    // No valid file is longer than a header plus one full RAM window. Such a
    // file is judged from its header and its size alone, so a huge or
    // endless file never sizes an allocation.
    const uint64_t max_valid = uint64_t(k_ps1_exe_header_size) + k_ps1_ram_window;
    // Up to 8390656 bytes (2048 + 8 MiB) the file is read whole; beyond that only the 2048 header
    // bytes are.
    const size_t to_read = size_t(file_size > max_valid ? k_ps1_exe_header_size : file_size);
    std::vector<uint8_t> data(to_read);
    if (!in.read(reinterpret_cast<char *>(data.data()), std::streamsize(to_read))) {
        error = "Failed to read file";
        return std::nullopt;
    }
    if (file_size > max_valid) {
        // Used only to obtain the message. A header that passes its own checks specifies at most 8
        // MiB, so its expected total is below this file's size and the length rule refuses it.
        PS1ExeHeader header;
        check_prefix(data.data(), file_size, header, error);  // always fails on the size rule
        return std::nullopt;
    }
    return parse_buffer(data, error);
}

// Each failed condition returns 0, the same as a header without the marker, and no error is
// reported.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader &header, uint32_t payload_size)
{
    if (std::memcmp(header.analysis_guard_marker, k_guard_marker, sizeof k_guard_marker) != 0)
        return 0;
    const uint32_t bound = header.analysis_bound;
    // The bound must be a nonzero multiple of 4, up to 4096. This limit also keeps the addition
    // below from wrapping.
    if (bound == 0 || bound > k_max_analysis_bound || (bound & 3u) != 0)
        return 0;
    // At least four payload bytes must follow the bound: 0x100 needs a payload of 0x104 bytes or
    // more.
    if (payload_size < bound + 4)
        return 0;
    return bound;
}

// Accepts three kinds of text_size: the image size itself, that size rounded up to a whole page,
// or a smaller page-aligned one. Only the last changes exe, and only after every check has passed,
// so a refused call leaves it untouched.
bool apply_static_analysis_bound(PS1Executable &exe, uint32_t text_size, std::string &error)
{
    PS1ExeHeader &h = exe.header;
    if (text_size == 0) {
        error = "game.text_size must be nonzero";
        return false;
    }
    if (text_size & 3u) {
        error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", text_size);
        return false;
    }
    if (uint64_t(segment_offset(h.load_address)) + text_size > k_ps1_ram_window) {
        error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", text_size);
        return false;
    }
    const uint32_t image_size = h.image_size;
    // Uses the smaller of the two sizes, since the entry point must lie in bytes that exist and
    // are kept. With a load at 0x80010000 and text_size 0x1000, an entry at 0x80011200 is refused.
    // Unlike in validate_header, this is an error and not a warning.
    const uint64_t covered_end = uint64_t(h.load_address) + std::min(text_size, image_size);
    if (h.entry_point < h.load_address || h.entry_point >= covered_end) {
        error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", text_size, h.entry_point);
        return false;
    }
    if (text_size > image_size) {
        // The image's whole-page reservation: the smallest multiple of 4 KiB
        // not below the image size.
        const uint64_t page_rounded = (uint64_t(image_size) + 4095u) & ~uint64_t(4095u);
        // For an image of 0x1800 bytes only 0x2000 is accepted here; 0x3000 is refused. The header
        // and payload keep their real size.
        if (text_size == page_rounded)
            return true;
        error = fmt::format("game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
                            "page-rounded reservation",
                            text_size, image_size);
        return false;
    }
    if (text_size == image_size)
        return true;
    // Applies only to shortening: an image of 0x1800 bytes may be cut to 0x1000 but not to 0x1400.
    if (text_size & 4095u) {
        error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", text_size);
        return false;
    }
    if (exe.payload.size() != image_size) {
        error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}", exe.payload.size(),
                            image_size);
        return false;
    }
    // The header size and the payload must change together, or validate would report a size
    // mismatch.
    h.image_size = text_size;
    exe.payload.resize(text_size);
    // The old bound was checked against the longer payload, so it is dropped.
    exe.analysis_bound = 0;
    return true;
}

} // namespace Korvantel
