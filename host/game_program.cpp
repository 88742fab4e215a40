/*
 * Picks the program of the game and reads its bytes and header. A disc that exists takes
 * precedence, and a failure there ends the search rather than moving on to the executable; the
 * executable is read only when the disc path is empty or names nothing. Both routes fill the same
 * record, from which the load range is then taken.
 */
#include "host/game_program.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "disc/boot_exe.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderBytes = 2048;
// No executable of this console is larger (its text fits the largest RAM).
constexpr uint64_t kMaxFileBytes = 8u * 1024 * 1024;

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool read_exe(const std::string &path, std::vector<uint8_t> *out, std::string *error)
{
    FILE *f = platform_fopen_regular(path.c_str());
    if (!f) {
        *error = "The executable " + path + " cannot be opened.";
        return false;
    }
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long length = std::ftell(f);
        if (length < 0 || (uint64_t)length > kMaxFileBytes) {
            *error = "The executable " + path + " is larger than any program of the console.";
        } else if (std::fseek(f, 0, SEEK_SET) == 0) {
            out->resize((size_t)length);
            ok = std::fread(out->data(), 1, out->size(), f) == out->size();
            if (!ok)
                *error = "The executable " + path + " cannot be read.";
        }
    }
    std::fclose(f);
    return ok;
}

}  // namespace

GameProgram game_program_judge(const std::string &disc_path, const std::string &exe_path)
{
    GameProgram p;
    std::error_code ec;
    if (!disc_path.empty() && fs::exists(disc_path, ec)) {
        std::string boot;
        if (!disc_read_boot_exe(disc_path, &p.file, &boot, &p.error)) {
            p.file.clear();
            return p;
        }
        p.source = GameProgram::Source::disc;
        p.name = fs::path(boot).filename().string();
    } else if (!exe_path.empty()) {
        if (!read_exe(exe_path, &p.file, &p.error)) {
            // read_exe sizes the buffer before reading, so a short read leaves bytes that must not
            // pass for a program.
            p.file.clear();
            return p;
        }
        p.source = GameProgram::Source::exe;
        p.name = fs::path(exe_path).filename().string();
    } else {
        p.error = "Neither a disc nor an executable names the game's program.";
        return p;
    }
    // A file shorter than its header still gets a source and name, but its load address and text
    // size stay 0.
    if (p.file.size() >= kHeaderBytes) {
        p.load_address = le32(p.file.data() + 0x18);
        p.text_bytes = (uint32_t)(p.file.size() - kHeaderBytes);
    }
    return p;
}

uint32_t game_program_text_size(const GameProgram &program)
{
    if (program.file.size() < kHeaderBytes)
        return 0;
    const uint64_t size = le32(program.file.data() + 0x1C);
    // Adding 4095 and clearing the low 12 bits rounds up: 6145 gives 8192, while 4096 stays 4096.
    return (uint32_t)((size + 4095u) & ~uint64_t(4095u));
}
