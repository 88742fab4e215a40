// exe_info FILE: parses a PS-X EXE and prints its header, or the parser's
// error (exit 1).
#include "config/ps1_exe.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>

namespace {

// The header's text fields are not NUL-terminated and may hold anything:
// stop at the first NUL and show other non-printable bytes as '.'.
std::string printable(const char *text, size_t max_len)
{
    std::string out;
    for (size_t i = 0; i < max_len && text[i] != '\0'; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return out;
}

// A message may quote bytes of the file (a bad magic): control bytes, a
// backslash and bytes that are not UTF-8 are shown as \xNN, so nothing of
// the file reaches the terminal as a control sequence.
std::string escaped(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = 0;  // bytes of a well-formed UTF-8 sequence at i
        if (c >= 0x20 && c < 0x7F && c != '\\')
            n = 1;
        else if (c >= 0xC2 && c <= 0xF4) {
            const size_t len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            n = len;
            for (size_t k = 1; k < len; ++k)
                if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                    n = 0;
            const unsigned char c1 = n ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
                (c == 0xF4 && c1 >= 0x90))
                n = 0;  // overlong, surrogate or past U+10FFFF
        }
        if (n) {
            out.append(text, i, n);
            i += n;
        } else {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: exe_info FILE.EXE\n", stderr);
        return 2;
    }
    std::string error;
    const auto exe = Korvantel::PS1ExeParser::parse_file(argv[1], error);
    if (!exe) {
        fmt::print(stderr, "{}\n", escaped(error));
        return 1;
    }
    const Korvantel::PS1ExeHeader &h = exe->header;
    fmt::print("file:           {}\n", argv[1]);
    fmt::print("magic:          {}\n", printable(h.magic, sizeof h.magic));
    fmt::print("entry:          0x{:08X}\n", h.entry_point);
    fmt::print("gp:             0x{:08X}\n", h.initial_gp);
    fmt::print("load address:   0x{:08X}\n", h.load_address);
    fmt::print("size:           {} bytes (0x{:X})\n", h.image_size, h.image_size);
    fmt::print("bss:            0x{:08X}, {} bytes\n", h.bss_address, h.bss_size);
    fmt::print("stack:          0x{:08X}, {} bytes\n", h.stack_base, h.stack_size);
    fmt::print("region:         \"{}\"\n", printable(h.region_text, sizeof h.region_text));
    if (exe->analysis_bound)
        fmt::print("analysis bound: {} bytes (0x{:X})\n", exe->analysis_bound, exe->analysis_bound);
    else
        fmt::print("analysis bound: none\n");
    if (!error.empty())
        fmt::print("warning:        {}\n", escaped(error));
    return 0;
}
