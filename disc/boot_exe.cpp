#include "disc/boot_exe.h"

#include "disc/iso_reader.h"

bool disc_read_boot_exe(const std::string &disc, std::vector<uint8_t> *exe, std::string *boot_path,
                        std::string *error)
{
    const auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return false;
    };
    PS1::ISOReader reader;
    if (disc.empty() || !reader.Open(disc))
        return fail("The disc image cannot be opened.");
    std::vector<uint8_t> cnf(4096, 0);
    const uint64_t got = reader.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    if (got == 0)
        return fail("The disc has no SYSTEM.CNF.");
    // BOOT = cdrom:\DIR\NAME.EXE;1
    const std::string text(reinterpret_cast<const char *>(cnf.data()), (size_t)got);
    size_t at = text.find("BOOT");
    if (at == std::string::npos || (at = text.find('=', at)) == std::string::npos)
        return fail("SYSTEM.CNF names no boot executable.");
    std::string path = text.substr(at + 1, text.find_first_of("\r\n", at) - at - 1);
    const size_t colon = path.find(':');
    if (colon != std::string::npos)
        path = path.substr(colon + 1);
    const size_t semi = path.find(';');
    if (semi != std::string::npos)
        path = path.substr(0, semi);
    for (char &c : path)
        if (c == '\\')
            c = '/';
    while (!path.empty() && (path[0] == '/' || path[0] == ' '))
        path.erase(0, 1);
    while (!path.empty() && path.back() == ' ')
        path.pop_back();
    const uint64_t size = path.empty() ? 0 : reader.GetFileSize(path);
    if (size == 0 || size > 8u * 1024 * 1024)
        return fail("The boot executable " + path + " cannot be read from the disc.");
    std::vector<uint8_t> bytes((size_t)size);
    if (reader.ReadFile(path, bytes.data(), size) != size)
        return fail("The boot executable " + path + " cannot be read from the disc.");
    if (exe)
        *exe = std::move(bytes);
    if (boot_path)
        *boot_path = path;
    return true;
}
