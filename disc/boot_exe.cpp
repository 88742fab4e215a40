/*
 * Finds the program a PlayStation disc boots, checks it and reads it into memory. Control runs
 * from opening the image, through the volume descriptor and SYSTEM.CNF, to the name on its BOOT
 * line, the file of that name and its 2,048-byte header. Each stage fills part of one result, and
 * the first failure stores a message and ends the search, so the fields set before it stay
 * readable. The load step relies on that result's checks: it refuses one not marked bootable and
 * must be given a reader open on the same disc.
 */
#include "disc/boot_exe.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disc/disc_path.h"
#include "disc/iso_reader.h"

namespace KorvantelV4 {

namespace {

constexpr size_t kCnfBytes = 2047;    // what the BIOS reads of SYSTEM.CNF
constexpr size_t kNameMax = 63;       // the BIOS's room for the file name
constexpr uint32_t kHeaderBytes = 2048;
constexpr uint32_t kRamLow = 0x10000;   // the kernel's 64 KiB below it
constexpr uint32_t kRamEnd = 0x200000;  // 2 MiB of RAM

bool is_blank(char c) { return c == ' ' || c == '\t'; }

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Text from the disc shown in a message: printable ASCII kept, every other
// byte as \xNN.
std::string shown(const std::string &s)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const unsigned char c = (unsigned char)ch;
        if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string hex32(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", (unsigned)v);
    return b;
}

}  // namespace

// Reduces a file name to letters and digits, then demands four letters followed by five digits. A
// directory part and a version are dropped: GAME\SLUS_012.34;1 leaves SLUS01234 and returns
// SLUS-01234. Any other shape returns an empty string, which the parser does not treat as an
// error: the boot path still stands.
std::string boot_name_serial(const std::string &name)
{
    const size_t slash = name.find_last_of("\\/");
    std::string kept;
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < name.size() && name[i] != ';'; ++i) {
        const unsigned char c = (unsigned char)name[i];
        if (c < 0x80 && std::isalnum(c))
            kept.push_back((char)std::toupper(c));
    }
    if (kept.size() < 9)
        return {};
    for (size_t k = 0; k < 4; ++k)
        if (!std::isalpha((unsigned char)kept[k]))
            return {};
    for (size_t k = 4; k < 9; ++k)
        if (!std::isdigit((unsigned char)kept[k]))
            return {};
    return kept.substr(0, 4) + "-" + kept.substr(4, 5);
}

// Takes the first line that reads BOOT, optional blanks and an equals sign; that line alone
// decides the result, so a bad value on it is an error even when a later BOOT line is good. The
// key is matched in capitals only, the device in either case.
SystemCnfBoot system_cnf_parse(const uint8_t *bytes, size_t n)
{
    SystemCnfBoot out;
    if (bytes == nullptr)
        n = 0;
    n = std::min(n, kCnfBytes);
    const void *nul = std::memchr(bytes, 0, n);
    if (nul != nullptr)
        n = size_t(static_cast<const uint8_t *>(nul) - bytes);
    const std::string text(reinterpret_cast<const char *>(bytes), n);

    size_t line = 0;
    while (line < text.size()) {
        size_t p = line;
        // Newlines are not skipped here, so p cannot run past an empty line into the next one.
        while (p < text.size() && (is_blank(text[p]) || text[p] == '\r'))
            ++p;
        size_t eol = text.find('\n', p);
        if (eol == std::string::npos)
            eol = text.size();
        line = eol + 1;
        if (text.compare(p, 4, "BOOT") != 0)
            continue;
        size_t q = p + 4;
        while (q < eol && is_blank(text[q]))
            ++q;
        // Rejects longer keys as well: in BOOT2 = x the character after BOOT is 2, so the search
        // goes on.
        if (q >= eol || text[q] != '=')
            continue;
        ++q;
        while (q < eol && is_blank(text[q]))
            ++q;
        size_t v = q;
        // The value ends at the first blank, so arguments after the file name are left out.
        while (v < text.size() && !is_blank(text[v]) && text[v] != '\r' && text[v] != '\n')
            ++v;
        const std::string value = text.substr(q, v - q);
        std::string device = value.substr(0, 6);
        for (char &c : device)
            c = (char)std::tolower((unsigned char)c);
        if (device != "cdrom:") {
            out.error = "The BOOT line of SYSTEM.CNF names no file on cdrom: (it reads '" + shown(value) + "').";
            return out;
        }
        std::string name = value.substr(6);
        // The limit is tested before the version is cut, so leading separators and a suffix such
        // as ;1 count towards the 63.
        if (name.size() > kNameMax) {
            out.error = "The boot file name in SYSTEM.CNF is longer than 63 characters.";
            return out;
        }
        const size_t semi = name.find(';');
        if (semi != std::string::npos) {
            for (size_t i = semi + 1; i < name.size(); ++i)
                if (!std::isdigit((unsigned char)name[i])) {
                    out.error = "The boot file name in SYSTEM.CNF has a bad version ('" + shown(name) + "').";
                    return out;
                }
            name.erase(semi);
        }
        // Separators are only counted, to catch a name made of nothing else; the stored path keeps
        // them, and code that shows it strips them itself.
        size_t lead = 0;
        while (lead < name.size() && (name[lead] == '\\' || name[lead] == '/'))
            ++lead;
        if (lead == name.size()) {
            out.error = "The BOOT line of SYSTEM.CNF names no file after cdrom:.";
            return out;
        }
        out.named = true;
        out.path = name;
        out.serial = boot_name_serial(name);
        return out;
    }
    out.error = "SYSTEM.CNF has no BOOT line.";
    return out;
}

DiscBoot disc_boot_find(PS1::ISOReader &reader)
{
    DiscBoot b;
    if (!reader.IsOpen() || !reader.ParseVolumeDescriptor()) {
        b.error = "The disc has no ISO 9660 volume to boot from.";
        return b;
    }
    PS1::ISOFileEntry cnf;
    if (!reader.FindPath("SYSTEM.CNF", cnf)) {
        b.error = "The disc has no SYSTEM.CNF.";
        return b;
    }
    b.cnf_found = true;
    uint8_t text[kCnfBytes] = {};
    const uint64_t want = std::min<uint64_t>(cnf.size, kCnfBytes);
    if (reader.ReadEntry(cnf, text, want) != want) {
        b.error = "SYSTEM.CNF cannot be read from the disc.";
        return b;
    }
    b.cnf = system_cnf_parse(text, size_t(want));
    if (!b.cnf.named) {
        b.error = b.cnf.error;
        return b;
    }
    // The name as messages give it: the disc's own spelling, '/' between parts.
    std::string name = b.cnf.path;
    while (!name.empty() && (name[0] == '\\' || name[0] == '/'))
        name.erase(0, 1);
    for (char &c : name)
        if (c == '\\')
            c = '/';
    name = shown(name);
    PS1::ISOFileEntry exe;
    if (!reader.FindPath(b.cnf.path, exe)) {
        b.error = "The boot file " + name + " that SYSTEM.CNF names is not on the disc.";
        return b;
    }
    // Found means only that the directory lists the file; bootable is set after every check below
    // has passed.
    b.found = true;
    b.lba = exe.lba;
    b.size = exe.size;
    if (b.size < kHeaderBytes) {
        b.error = "The boot file " + name + " is smaller than a PS-X EXE header (" + std::to_string(b.size) +
                  " bytes).";
        return b;
    }
    uint8_t header[kHeaderBytes];
    if (reader.ReadEntry(exe, header, kHeaderBytes) != kHeaderBytes) {
        b.error = "The boot file " + name + " cannot be read from the disc.";
        return b;
    }
    if (std::memcmp(header, "PS-X EXE", 8) != 0) {
        b.error = "The boot file " + name + " is not a PS-X EXE.";
        return b;
    }
    b.entry_pc = le32(header + 0x10);
    b.load_address = le32(header + 0x18);
    b.text_size = le32(header + 0x1C);
    // Masking the top three bits maps the cached and uncached addresses to one physical address:
    // 0x80010000 and 0xA0010000 both give 0x10000.
    const uint32_t phys = b.load_address & 0x1FFFFFFFu;
    if (b.text_size == 0) {
        b.error = "The boot file " + name + " has no text (its header gives a size of 0).";
        return b;
    }
    // The order matters: phys is known to be below the end of RAM before the subtraction, so it
    // cannot wrap. At 0x80010000 the largest text is 0x1F0000 bytes.
    if (phys < kRamLow || phys >= kRamEnd || b.text_size > kRamEnd - phys) {
        b.error = "The boot file " + name + " loads " + std::to_string(b.text_size) + " bytes at " +
                  hex32(b.load_address) + ", outside RAM above the kernel (0x80010000-0x801FFFFF).";
        return b;
    }
    if (b.text_size > b.size - kHeaderBytes) {
        b.error = "The boot file " + name + " holds " + std::to_string(b.size - kHeaderBytes) +
                  " bytes after its header, less than the " + std::to_string(b.text_size) + " its header gives.";
        return b;
    }
    b.bootable = true;
    return b;
}

bool disc_boot_load(PS1::ISOReader &reader, const DiscBoot &boot, std::vector<uint8_t> *exe, std::string *error)
{
    if (!boot.bootable) {
        if (error)
            *error = boot.error;
        return false;
    }
    PS1::ISOFileEntry entry;
    entry.lba = boot.lba;
    entry.size = boot.size;
    // Header and text only; trailing bytes of the file are left out. The range check in the search
    // caps this at 2,033,664 bytes.
    const uint32_t bytes = kHeaderBytes + boot.text_size;
    std::vector<uint8_t> data(bytes);
    if (reader.ReadEntry(entry, data.data(), bytes) != bytes) {
        if (error)
            *error = "The boot file cannot be read from the disc.";
        return false;
    }
    // Stored only after a full read, so the caller's buffer is untouched on failure.
    if (exe)
        *exe = std::move(data);
    return true;
}

}  // namespace KorvantelV4

bool disc_read_boot_exe(const std::string &disc, std::vector<uint8_t> *exe, std::string *boot_path,
                        std::string *error)
{
    const auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    PS1::ISOReader reader;
    if (disc.empty())
        return fail("The disc image cannot be opened.");
    // The iterator copy gives a plain byte string whether u8string returns char or char8_t
    // elements.
    const auto mount = KorvantelV4::resolve_disc_path(disc).mount_path.u8string();
    if (!reader.Open(std::string(mount.begin(), mount.end())))
        return fail("The disc image cannot be opened.");
    const KorvantelV4::DiscBoot boot = KorvantelV4::disc_boot_find(reader);
    // A failed search needs no test of its own: the load refuses it and passes on its message.
    if (!KorvantelV4::disc_boot_load(reader, boot, exe, error))
        return false;
    if (boot_path) {
        std::string path = boot.cnf.path;
        for (char &c : path)
            if (c == '\\')
                c = '/';
        while (!path.empty() && path[0] == '/')
            path.erase(0, 1);
        *boot_path = path;
    }
    return true;
}
