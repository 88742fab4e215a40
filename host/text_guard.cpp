#include "host/text_guard.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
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

void image_release(uint8_t *p)
{
    for (auto it = s_images.begin(); it != s_images.end(); ++it)
        if (it->get() == p) {
            s_images.erase(it);
            return;
        }
}

std::string base_name(const std::string &path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Local copy of the executable: its bytes after the header, or nothing.
bool arm_from_local(const std::string &exe_path, uint32_t load_address)
{
    FILE *f = platform_fopen_regular(exe_path.c_str());
    if (!f)
        return false;
    bool armed = false;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long length = std::ftell(f);
        if (length > (long)kExeHeaderBytes) {
            uint64_t size = (uint64_t)length - kExeHeaderBytes;
            if (size > kMaxExeBytes - kExeHeaderBytes)
                size = kMaxExeBytes - kExeHeaderBytes;
            uint8_t *buf = image_alloc(size);
            if (buf && std::fseek(f, kExeHeaderBytes, SEEK_SET) == 0 && std::fread(buf, 1, size, f) == size) {
                dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, buf, (uint32_t)size);
                std::printf("korvantel: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address,
                            (uint32_t)(load_address + size));
                armed = true;
            } else if (buf) {
                image_release(buf);
            }
        }
    }
    std::fclose(f);
    return armed;
}

bool arm_from_disc(const std::string &exe_path, uint32_t load_address, const std::string &disc_path)
{
    PS1::ISOReader iso;
    if (!iso.Open(disc_path))
        return false;
    const std::string wanted = text_guard_disc_boot_file(iso, exe_path);
    PS1::ISOFileEntry entry;
    if (wanted.empty() || !iso.FindFile(wanted, entry) || entry.size <= kExeHeaderBytes)
        return false;
    const uint64_t want = entry.size < kMaxExeBytes ? entry.size : kMaxExeBytes;
    std::unique_ptr<uint8_t[]> whole(new (std::nothrow) uint8_t[want]);
    if (!whole)
        return false;
    const uint64_t got = iso.ReadFile(wanted, whole.get(), want);
    if (got <= kExeHeaderBytes)
        return false;
    const uint64_t size = got - kExeHeaderBytes;
    uint8_t *buf = image_alloc(size);
    if (!buf)
        return false;
    std::memcpy(buf, whole.get() + kExeHeaderBytes, size);
    dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, buf, (uint32_t)size);
    std::printf("korvantel: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address,
                (uint32_t)(load_address + size), wanted.c_str());
    return true;
}

}  // namespace

std::string text_guard_cnf_boot_name(const char *text, size_t length)
{
    if (!text)
        return {};
    const size_t n = strnlen(text, length);
    std::string lower(text, n);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    size_t at = lower.find("cdrom:");
    if (at == std::string::npos)
        return {};
    at += 6;
    while (at < n && (text[at] == '\\' || text[at] == '/'))
        ++at;
    std::string name;
    for (; at < n; ++at) {
        const char c = text[at];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';')
            break;
        name += c;
        if (name.size() > 64)
            break;
    }
    return base_name(name);
}

std::string text_guard_disc_boot_file(PS1::ISOReader &iso, const std::string &exe_path)
{
    PS1::ISOFileEntry entry;
    std::string wanted = base_name(exe_path);
    if (wanted.empty() || !iso.FindFile(wanted, entry)) {
        char cnf[2048] = {};
        if (iso.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t *>(cnf), sizeof cnf - 1) > 0) {
            const std::string named = text_guard_cnf_boot_name(cnf, sizeof cnf - 1);
            if (!named.empty() && iso.FindFile(named, entry))
                wanted = named;
        }
    }
    return !wanted.empty() && iso.FindFile(wanted, entry) ? wanted : std::string();
}

void arm_text_image_guard(const std::string &exe_path, uint32_t load_address, const std::string &disc_path)
{
    if (!exe_path.empty() && arm_from_local(exe_path, load_address))
        return;
    if (!disc_path.empty() && arm_from_disc(exe_path, load_address, disc_path))
        return;
    std::printf("korvantel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text "
                "dispatch will be conservative\n");
}
