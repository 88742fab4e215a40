// mod_install ROOT ARCHIVE: installs a package archive (.psxmod) into the
// mods root ROOT. Prints "installed <id> <version>", or the installer's
// message on stderr and exits 1 (2 on a usage error).
#include <cstdio>
#include <string>

#include "mods/mod_packages.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mod_install ROOT ARCHIVE\n");
        return 2;
    }
    KorvantelV4::ModPackageManager manager(argv[1]);
    std::string id, version, error;
    if (!manager.install_archive(argv[2], &id, &version, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("installed %s %s\n", id.c_str(), version.c_str());
    return 0;
}
