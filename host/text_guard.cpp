#include "host/text_guard.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
#include "host/game_program.h"

namespace {

constexpr uint32_t kExeHeaderBytes = 2048;
// No executable text reaches past the largest guest RAM, so reading more
// than this of a file (or of a size a disc directory claims) is pointless.
constexpr uint64_t kMaxExeBytes = kExeHeaderBytes + PSX_RAM_BACKING_BYTES;

// The reference images handed to the tracker. It keeps its own pointer to
// the newest one for the rest of the run; holding them here as well keeps
// every handed-over buffer reachable until the process ends. The list has
// no static destructor: SIGINT and SIGTERM exit from the signal thread
// while the guest may still be reading the image.
std::vector<std::unique_ptr<uint8_t[]>> &s_images = *new std::vector<std::unique_ptr<uint8_t[]>>;

uint8_t *image_alloc(uint64_t size)
{
    uint8_t *p = new (std::nothrow) uint8_t[size];
    if (p)
        s_images.emplace_back(p);
    return p;
}

// The translated code's own record of the text it was made from (set by
// the program before start-up; empty in a build that holds none).
const uint8_t *s_translated = nullptr;
uint32_t s_translated_addr = 0, s_translated_size = 0;

// The program's text as the guard found it: its bytes after the header,
// where they lie in RAM and where they came from ("local EXE", "disc NAME").
struct ProgramText {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    uint32_t addr = 0;
    std::string source;
};

// The game's program (game_program_judge): a disc's boot file lies where its
// header loads it, a side-loaded executable where the configuration loads it.
bool program_text(const std::string &exe_path, uint32_t load_address, const std::string &disc_path,
                  ProgramText &out)
{
    const GameProgram program = game_program_judge(disc_path, exe_path);
    if (program.source == GameProgram::Source::none || program.file.size() <= kExeHeaderBytes)
        return false;
    uint64_t size = program.file.size() - kExeHeaderBytes;
    if (size > kMaxExeBytes - kExeHeaderBytes)
        size = kMaxExeBytes - kExeHeaderBytes;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
    if (!buf)
        return false;
    std::memcpy(buf.get(), program.file.data() + kExeHeaderBytes, size);
    out.bytes = std::move(buf);
    out.size = size;
    if (program.source == GameProgram::Source::disc) {
        out.addr = program.load_address;
        out.source = "disc " + program.name;
    } else {
        out.addr = load_address;
        out.source = "local EXE";
    }
    return true;
}

// Hands a copy of size bytes to the tracker as the reference at addr.
bool register_image(const uint8_t *bytes, uint64_t size, uint32_t addr)
{
    uint8_t *buf = image_alloc(size);
    if (!buf)
        return false;
    std::memcpy(buf, bytes, size);
    dirty_ram_register_text_image(addr & 0x1FFFFFFFu, buf, (uint32_t)size);
    return true;
}

void print_armed(uint32_t addr, uint64_t size, const std::string &source)
{
    std::printf("korvantel: text image guard armed (0x%08X..0x%08X, %s)\n", addr, (uint32_t)(addr + size),
                source.c_str());
}

void print_not_armed()
{
    std::printf("korvantel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}

// With translated code in the build, the reference is the text that code
// was made from, whatever the configuration names: a program that differs
// from it (another game, another version) then fails the comparison page by
// page and runs in the interpreter instead of under code made for other
// bytes. The program's own text, where found, only decides the line printed.
void arm_translated(const ProgramText *program)
{
    if (!register_image(s_translated, s_translated_size, s_translated_addr)) {
        print_not_armed();
        return;
    }
    const bool same = program && (program->addr & 0x1FFFFFFFu) == (s_translated_addr & 0x1FFFFFFFu) &&
                      program->size == s_translated_size &&
                      std::memcmp(program->bytes.get(), s_translated, s_translated_size) == 0;
    if (same) {
        print_armed(program->addr, program->size, program->source);
        return;
    }
    print_armed(s_translated_addr, s_translated_size, "translated code");
    if (program)
        std::printf("korvantel: the game's executable (%s, %" PRIu64 " bytes of text at 0x%08X) is not the one "
                    "this build translated (%u bytes at 0x%08X): its code runs in the interpreter\n",
                    program->source.c_str(), program->size, program->addr, s_translated_size, s_translated_addr);
}

}  // namespace

void text_guard_set_translated_image(const uint8_t *bytes, uint32_t addr, uint32_t size)
{
    s_translated = size ? bytes : nullptr;
    s_translated_addr = addr;
    s_translated_size = bytes ? size : 0;
}

void arm_text_image_guard(const std::string &exe_path, uint32_t load_address, const std::string &disc_path)
{
    // The program that runs: the boot file of the mounted disc when a disc
    // is mounted (whatever the configuration names), else the executable
    // side-loaded from exe_path; with neither, no program of the game runs.
    ProgramText program;
    const bool found = program_text(exe_path, load_address, disc_path, program);
    if (s_translated) {
        arm_translated(found ? &program : nullptr);
        return;
    }
    if (found && register_image(program.bytes.get(), program.size, program.addr)) {
        print_armed(program.addr, program.size, program.source);
        return;
    }
    print_not_armed();
}
