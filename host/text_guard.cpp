#include "host/text_guard.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
#include "disc/boot_exe.h"
#include "disc/iso_reader.h"
#include "platform/file.h"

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

std::string base_name(const std::string &path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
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

// Local copy of the executable: its bytes after the header, or nothing. It
// lies where the configuration loads it.
bool text_from_local(const std::string &exe_path, uint32_t load_address, ProgramText &out)
{
    FILE *f = platform_fopen_regular(exe_path.c_str());
    if (!f)
        return false;
    bool ok = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long length = std::ftell(f);
        if (length > (long)kExeHeaderBytes) {
            uint64_t size = (uint64_t)length - kExeHeaderBytes;
            if (size > kMaxExeBytes - kExeHeaderBytes)
                size = kMaxExeBytes - kExeHeaderBytes;
            std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
            if (buf && std::fseek(f, kExeHeaderBytes, SEEK_SET) == 0 && std::fread(buf.get(), 1, size, f) == size) {
                out.bytes = std::move(buf);
                out.size = size;
                out.addr = load_address;
                out.source = "local EXE";
                ok = true;
            }
        }
    }
    std::fclose(f);
    return ok;
}

// The disc's boot file, the one the BIOS loads from SYSTEM.CNF (read as the
// BIOS reads it): its bytes after the header, at the address its header
// names.
bool text_from_disc(const std::string &disc_path, ProgramText &out)
{
    PS1::ISOReader iso;
    if (!iso.Open(disc_path))
        return false;
    std::vector<uint8_t> exe;
    const KorvantelV4::DiscBoot boot = KorvantelV4::disc_boot_find(iso);
    if (!KorvantelV4::disc_boot_load(iso, boot, &exe, nullptr) || exe.size() <= kExeHeaderBytes)
        return false;
    const uint64_t size = exe.size() - kExeHeaderBytes;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]);
    if (!buf)
        return false;
    std::memcpy(buf.get(), exe.data() + kExeHeaderBytes, size);
    out.bytes = std::move(buf);
    out.size = size;
    out.addr = boot.load_address;
    out.source = "disc " + base_name(boot.cnf.path);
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
    // boots (whatever the configuration names), else the configured
    // executable, side-loaded.
    ProgramText program;
    bool found = disc_path.empty() ? !exe_path.empty() && text_from_local(exe_path, load_address, program)
                                   : text_from_disc(disc_path, program);
    if (s_translated) {
        arm_translated(found ? &program : nullptr);
        return;
    }
    // Without translated code the reference only has to be the program's
    // text: a disc without a boot file still leaves the configured copy.
    if (!found && !disc_path.empty() && !exe_path.empty())
        found = text_from_local(exe_path, load_address, program);
    if (found && register_image(program.bytes.get(), program.size, program.addr)) {
        print_armed(program.addr, program.size, program.source);
        return;
    }
    print_not_armed();
}
