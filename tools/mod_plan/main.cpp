// mod_plan ROOT --game ID --exe-sha HEX --disc-sha HEX [--save]: scans the
// mods root, loads its "state.toml", resolves the selections for the game
// and prints "error: ..." lines, "diagnostic: <code>: <message>" lines,
// "implicit: <package>/<feature> for <package>/<feature>" lines, then the
// canonical plan text and "fingerprint <hex>" when the plan is ok. With
// --save the selections are written back to "state.toml". Exit 0 with an
// ok plan, 1 when scanning, loading, resolving or saving failed, 2 on a
// usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "mods/mod_packages.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: mod_plan ROOT --game ID --exe-sha HEX --disc-sha HEX [--save]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string game;
    std::string exe_sha;
    std::string disc_sha;
    bool have_game = false;
    bool have_exe = false;
    bool have_disc = false;
    bool save = false;
    for (int i = 2; i < argc; ++i) {
        auto value = [&](std::string &out, bool &seen) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            seen = true;
            return true;
        };
        if (std::strcmp(argv[i], "--game") == 0) {
            if (!value(game, have_game))
                return usage();
        } else if (std::strcmp(argv[i], "--exe-sha") == 0) {
            if (!value(exe_sha, have_exe))
                return usage();
        } else if (std::strcmp(argv[i], "--disc-sha") == 0) {
            if (!value(disc_sha, have_disc))
                return usage();
        } else if (std::strcmp(argv[i], "--save") == 0) {
            save = true;
        } else {
            return usage();
        }
    }
    if (!have_game || !have_exe || !have_disc)
        return usage();

    KorvantelV4::ModPackageManager manager(argv[1]);
    std::string error;
    if (!manager.scan(&error) || !manager.load_state(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const KorvantelV4::ModResolution plan = manager.resolve(game, exe_sha, disc_sha, false);
    for (const std::string &e : plan.errors)
        std::printf("error: %s\n", e.c_str());
    for (const auto &d : plan.diagnostics)
        std::printf("diagnostic: %s: %s\n", d.code.c_str(), d.message.c_str());
    for (const auto &f : plan.implicit_features)
        std::printf("implicit: %s/%s for %s/%s\n", f.package.c_str(), f.feature.c_str(), f.requiring_package.c_str(),
                    f.requiring_feature.c_str());
    if (plan.ok) {
        const std::string text =
            KorvantelV4::canonical_resolution(plan.packages, plan.selections, plan.writes, plan.overlays,
                                              plan.derived_discs, plan.plugins, plan.resources, disc_sha);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::printf("fingerprint %s\n", plan.fingerprint.c_str());
    }
    if (save && !manager.save_state(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return plan.ok ? 0 : 1;
}
