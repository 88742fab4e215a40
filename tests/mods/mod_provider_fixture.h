// Shared by the launcher provider and netplay plan tests: package archives
// made with the zip program (alpha in 9.0.0 and 10.0.0, the legacy package
// classic), a disc made by tools/mkdisc, and a mods root started the way
// start-up starts it.
#pragma once

#include <string>

#include "mod_runtime_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace modtest {

// alpha's manifest: features speed (options mode, level, boost, turbo with
// disabled_by boost; resources art, pack and a hidden one), hud (requires a
// package that is not installed) and a hidden feature.
inline std::string alpha_manifest(const std::string &version, const std::string &name)
{
    return "format_version = 9\nid = \"alpha\"\nversion = \"" + version + "\"\nname = \"" + name +
           "\"\nauthor = \"Ann\"\n"
           "description = \"Faster play\"\nlicense = \"MIT\"\nsource_name = \"Repo\"\n"
           "source_url = \"https://example.invalid/alpha\"\n"
           "[[author_link]]\nname = \"Site\"\nurl = \"https://example.invalid/ann\"\n"
           "[[target]]\ngame_id = \"GAME\"\n"
           "[[feature]]\nid = \"speed\"\nname = \"Speed\"\ngroup = \"Play\"\nchannel = \"experimental\"\n"
           "[[feature]]\nid = \"hud\"\nname = \"HUD\"\nauthor = \"Hal\"\n"
           "[[feature]]\nid = \"secret\"\nname = \"Secret\"\nhidden = true\n"
           "[[option]]\nfeature = \"speed\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\n"
           "choice = [{ value = \"slow\", label = \"Slow\" }, { value = \"fast\", label = \"Fast\" }]\n"
           "[[option]]\nfeature = \"speed\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
           "min = 1\nmax = 5\ndefault = 1\n"
           "[[option]]\nfeature = \"speed\"\nid = \"boost\"\nlabel = \"Boost\"\ntype = \"boolean\"\n"
           "[[option]]\nfeature = \"speed\"\nid = \"turbo\"\nlabel = \"Turbo\"\ntype = \"boolean\"\n"
           "disabled_by = \"boost\"\n"
           "[[option]]\nfeature = \"hud\"\nid = \"size\"\nlabel = \"Size\"\ntype = \"integer\"\n"
           "min = 0\nmax = 9\ndefault = 4\n"
           "[[resource]]\nfeature = \"speed\"\nid = \"art\"\nlabel = \"Art\"\nfile_patterns = \"*.png,*.bin\"\n"
           "file_description = \"Pictures\"\n"
           "[[resource]]\nfeature = \"speed\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
           "required = true\n"
           "[[resource]]\nfeature = \"speed\"\nid = \"src\"\nlabel = \"Source\"\nhidden = true\n"
           "[[requirement]]\nfeature = \"hud\"\npackage = \"ghost\"\nrequires_feature = \"core\"\n";
}

inline const char *k_classic_manifest = "format_version = 1\nid = \"classic\"\nversion = \"1.0.0\"\n"
                                        "name = \"Classic\"\n[[target]]\ngame_id = \"GAME\"\n"
                                        "[[option]]\nid = \"loud\"\nlabel = \"Loud\"\ntype = \"boolean\"\n"
                                        "default = \"true\"\n"
                                        "[[option]]\nid = \"quiet\"\nlabel = \"Quiet\"\ntype = \"boolean\"\n"
                                        "disabled_by = \"loud\"\n";

// One archive made by the zip program from a folder holding manifest.toml.
inline fs::path zip_package(const fs::path &dir, const std::string &name, const std::string &manifest)
{
    const fs::path src = dir / (name + "-src");
    write_text(src / "manifest.toml", manifest);
    const fs::path archive = dir / (name + ".psxmod");
    run("cd " + quoted(src) + " && zip -q -X " + quoted(archive) + " manifest.toml");
    return archive;
}

struct ProviderGame {
    TempDir dir;
    fs::path mods = dir / "mods";
    fs::path bin = dir / "disc.bin";
    fs::path alpha9, alpha10, classic;
    std::string long_name = std::string(200, 'n');

    ProviderGame()
    {
        EXPECT_TRUE(make_disc(bin, {{"README.TXT", "korvantel"}}));
        alpha9 = zip_package(dir.path(), "alpha9", alpha_manifest("9.0.0", "Alpha"));
        alpha10 = zip_package(dir.path(), "alpha10", alpha_manifest("10.0.0", long_name));
        classic = zip_package(dir.path(), "classic", k_classic_manifest);
        fs::create_directories(mods);
        std::string error;
        EXPECT_TRUE(KorvantelV4::mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    }

    KorvantelV4::RuntimeMods &state() { return KorvantelV4::RuntimeMods::state(); }
};

} // namespace modtest
