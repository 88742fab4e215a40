// mod_plan ROOT --game ID --exe-sha HEX --disc-sha HEX [--save]: scans the
// mods root, loads its "state.toml", resolves the selections for the game
// and prints "error: ..." lines, "diagnostic: <code>: <message>" lines,
// "implicit: <package>/<feature> for <package>/<feature>" lines, then the
// canonical plan text and "fingerprint <hex>" when the plan is ok: the
// plan the program commits for that game, executable and disc. The tool
// links none of the built-in plug-ins' code; it knows them by their ids
// (mods/mod_builtin_catalog.h), so a plan naming one is planned as the
// program plans it and only a plug-in no build has is refused. An HD-texture
// plug-in without a pack folder gets the game's own, made as start-up makes
// it. With --save the selections are written back to "state.toml". --help
// prints the usage. Exit 0 with an ok plan, 1 when
// ROOT is not a folder or scanning, loading, resolving or saving failed, 2
// on a usage error (a missing or unknown option, a digest that is not 64
// hex digits).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/cli_options.h"
#include "mods/mod_packages.h"

namespace {

const char kUsage[] = "usage: mod_plan ROOT --game ID --exe-sha HEX --disc-sha HEX [--save]\n";

int usage(const std::string &reason = {})
{
    if (!reason.empty())
        std::fprintf(stderr, "mod_plan: %s\n", reason.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// A SHA-256 as 64 hex digits, in lower case.
bool sha256_text(std::string &text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'F')
            c = (char)(c - 'A' + 'a');
    return KorvantelV4::lowercase_sha256(text);
}

} // namespace

int main(int argc, char **argv)
{
    if (cli_help_requested(argc, argv)) {
        std::fputs(kUsage, stdout);
        std::fputs("Resolves the selections of the mods folder ROOT (its state.toml) for the game ID, the\n"
                   "executable and the disc whose SHA-256 digests are given (64 hex digits each), and prints\n"
                   "the plan and its fingerprint: the plan the program commits for them (the built-in plug-ins\n"
                   "named by their ids; only a plug-in no build has is refused).\n"
                   "  --save    writes the resolved selections back to ROOT/state.toml\n"
                   "Exit 0 with an ok plan, 1 when ROOT is not a folder or the plan fails, 2 on a usage error.\n",
                   stdout);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-')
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
            return usage(std::string("unknown argument ") + argv[i]);
        }
    }
    if (!have_game || !have_exe || !have_disc)
        return usage();
    if (game.empty())
        return usage(cli_value_refusal("--game", "the game's id", ""));
    if (!sha256_text(exe_sha))
        return usage(cli_value_refusal("--exe-sha", "the executable's SHA-256 (64 hex digits)", exe_sha.c_str()));
    if (!sha256_text(disc_sha))
        return usage(cli_value_refusal("--disc-sha", "the disc's SHA-256 (64 hex digits)", disc_sha.c_str()));
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[1], ec)) {
        std::fprintf(stderr, "mod_plan: %s is not a folder: give the mods folder, such as the program's mods/\n",
                     argv[1]);
        return 1;
    }

    KorvantelV4::ModPackageManager manager(argv[1]);
    manager.builtin_plugins_by_id = true;
    std::string error;
    if (!manager.scan(&error) || !manager.load_state(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> pack_problems;
    KorvantelV4::mod_default_texture_pack_folders(manager, game, &pack_problems);
    for (const std::string &line : pack_problems)
        std::fprintf(stderr, "mod_plan: texture pack folder: %s\n", line.c_str());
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
