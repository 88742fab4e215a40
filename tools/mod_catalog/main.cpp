// mod_catalog ROOT [--audit]: scans the mods root ROOT (moving an older
// "packages" tree into "installed" as every scan does) and prints one line
// per catalogued package version, "<id> <version> <origin>" with
// " overrides-bundled" where it applies and its feature ids, then
// "ignored: <entry>" for each manifest the scan could not use. With
// --audit it then prints the plug-in audit of ROOT: every built-in plug-in
// (the program's own, linked in here) must be declared by a manifest under
// ROOT. --help prints the usage. Exit 1 when ROOT is not a folder, the scan
// failed (its message on stderr) or the audit failed, 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/cli_options.h"
#include "host/startup_options.h"
#include "mods/mod_builtins.h"
#include "mods/mod_packages.h"

namespace {

const char kUsage[] = "usage: mod_catalog ROOT [--audit]\n";
const char kHelp[] =
    "Lists the mod packages of the mods folder ROOT (bundled/ and installed/, as the program's mods/ holds\n"
    "them): \"<id> <version> bundled|installed [overrides-bundled] <features...>\" a line, then \"ignored:\n"
    "<entry>\" for each manifest it cannot use.\n"
    "  --audit   then checks that the manifests under ROOT declare every built-in plug-in (PASS or FAIL)\n"
    "Exit 0, 1 when ROOT is not a folder, the scan fails or the audit fails, 2 on a usage error.\n";

} // namespace

int main(int argc, char **argv)
{
    if (cli_help_requested(argc, argv)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    const bool audit = argc == 3 && std::strcmp(argv[2], "--audit") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !audit) || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[1], ec)) {
        std::fprintf(stderr, "mod_catalog: %s is not a folder (%s): give the mods folder, such as the program's mods/\n",
                     argv[1], std::filesystem::exists(argv[1], ec) ? "not a directory" : "no such file or directory");
        return 1;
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
