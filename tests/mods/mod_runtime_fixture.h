// Shared by the mod runtime tests: discs made by tools/mkdisc, package
// folders under a mods root, and SHA-256 of byte ranges through Python's
// hashlib.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace modtest {

inline std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }

// A disc image (raw .bin with its .cue) holding the given files; extra
// arguments go to mkdisc as they are (--audio PCM, --iso OUT).
inline bool make_disc(const fs::path &bin, const std::vector<std::pair<std::string, std::string>> &files,
                      const std::string &extra = "")
{
    const fs::path root = bin.parent_path() / (bin.stem().string() + "-root");
    for (const auto &[name, text] : files)
        write_text(root / name, text);
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkdisc/mkdisc.py --root " +
                            quoted(root) + " " + extra + " -o " + quoted(bin) + " 2>/dev/null";
    return run(cmd) == 0;
}

// Writes mods/installed/<id>/<version>/manifest.toml (and extra files
// beside it); returns the package folder.
inline fs::path write_package(const fs::path &mods_root, const std::string &id, const std::string &version,
                              const std::string &manifest_tables, int format_version = 9)
{
    const fs::path dir = mods_root / "installed" / id / version;
    write_text(dir / "manifest.toml", "format_version = " + std::to_string(format_version) + "\nid = \"" + id +
                                          "\"\nversion = \"" + version + "\"\nname = \"" + id + " package\"\n" +
                                          manifest_tables);
    return dir;
}

// hashlib's SHA-256 of length bytes at offset of a file, or of the user
// data of a raw image read as 2048-byte sectors (user = true).
inline std::string python_range_sha(const fs::path &file, uint64_t offset, uint64_t length, bool user)
{
    const std::string script =
        "import hashlib,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "o,n,u=int(sys.argv[2]),int(sys.argv[3]),sys.argv[4]=='1'\n"
        "if u: d=b''.join(d[i*2352+24:i*2352+24+2048] for i in range(len(d)//2352))\n"
        "print(hashlib.sha256(d[o:o+n]).hexdigest())\n";
    write_text(file.parent_path() / "range_sha.py", script);
    std::string out;
    run(std::string(KV_PYTHON) + " " + quoted(file.parent_path() / "range_sha.py") + " " + quoted(file) + " " +
            std::to_string(offset) + " " + std::to_string(length) + (user ? " 1" : " 0"),
        &out);
    return out.substr(0, 64);
}

// The named mod counter's value (0 before its first use).
inline uint64_t counter_value(const char *name)
{
    uint64_t names[128] = {}, values[128] = {};
    const int n = psx_mod_counters_snapshot(names, values, nullptr, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::strcmp(reinterpret_cast<const char *>(uintptr_t(names[i])), name) == 0)
            return values[i];
    return 0;
}

// The mod runtime's disc side back to "nothing installed, no disc".
inline void reset_disc_runtime()
{
    KorvantelV4::RuntimeMods &m = KorvantelV4::RuntimeMods::state();
    m.initialized = false;
    m.disc_patches_enabled = false;
    m.disc_guard_failed = false;
    m.committed_plan = KorvantelV4::ModResolution();
    m.disc_raw_write_index.clear();
    m.disc_user_write_index.clear();
    m.disc_raw_overlay_index.clear();
    m.disc_user_overlay_index.clear();
    m.appended_extents.clear();
    m.appended_cdda_tracks.clear();
    m.appended_extent_start = 0;
    m.disc_path.clear();
    m.effective_disc_path.clear();
    m.active_plugin = nullptr;
}

} // namespace modtest
