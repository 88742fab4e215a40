// mod_manifest_check FILE...: reads each manifest.toml. A valid one prints
// "OK id@version" and then one "  feature <id>" line per feature; an
// invalid one prints the reader's message ("<path>: <message>") on stderr.
// Exit 1 when any manifest failed, 2 on a usage error.
#include <cstdio>
#include <string>

#include "mods/mod_packages.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mod_manifest_check FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        KorvantelV4::ModPackage package;
        std::string error;
        if (!KorvantelV4::ModPackageManager::read_manifest(argv[i], package, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            status = 1;
            continue;
        }
        std::printf("OK %s@%s\n", package.id.c_str(), package.version.c_str());
        for (const KorvantelV4::ModFeature &f : package.features)
            std::printf("  feature %s\n", f.id.c_str());
    }
    return status;
}
