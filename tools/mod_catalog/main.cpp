// mod_catalog ROOT [--audit]: scans the mods root ROOT (moving an older
// "packages" tree into "installed" as every scan does) and prints one line
// per catalogued package version, "<id> <version> <origin>" with
// " overrides-bundled" where it applies and its feature ids, then
// "ignored: <entry>" for each manifest the scan could not use. With
// --audit it then prints the plug-in audit of ROOT: every built-in plug-in
// (the program's own, linked in here) must be declared by a manifest under
// ROOT. Exit 1 when the scan
// failed (its message on stderr) or the audit failed, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/startup_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_packages.h"

int main(int argc, char **argv)
{
    const bool audit = argc == 3 && std::strcmp(argv[2], "--audit") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !audit)) {
        std::fprintf(stderr, "usage: mod_catalog ROOT [--audit]\n");
        return 2;
    }
    KorvantelV4::ModPackageManager manager(argv[1]);
    std::string error;
    const bool scanned = manager.scan(&error);
    for (const auto &[id, versions] : manager.catalog) {
        for (const auto &[version, package] : versions) {
            std::printf("%s %s %s%s", id.c_str(), version.c_str(),
                        package.origin == KorvantelV4::ModPackageOrigin::bundled ? "bundled" : "installed",
                        package.overrides_bundled ? " overrides-bundled" : "");
            for (const KorvantelV4::ModFeature &f : package.features)
                std::printf(" %s", f.id.c_str());
            std::printf("\n");
        }
    }
    for (const std::string &entry : manager.ignored_manifests)
        std::printf("ignored: %s\n", entry.c_str());
    if (!scanned) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!audit)
        return 0;
    KorvantelV4::mod_builtins_link();  // the built-in plug-ins, as the program has them
    return startup_run_plugin_audit({argv[1]});
}
