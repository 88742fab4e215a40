// The portable build tool chain the setup wizard installs when the tools
// the code generator needs are not on PATH: one pack of a configured
// version, downloaded with curl (its SHA-256 checked before anything is
// unpacked) or picked as a local ZIP, unpacked into one cache folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct SetupJobContext;

// The host's settings for the pack (fixed for the build).
struct LauncherToolchainPack {
    std::string url;      // the pack's address (http or https)
    std::string version;  // e.g. "cmake-clang-v1-3"
    std::string sha256;   // 64 lower-case hex digits of the pack
};

// The programs the generator and the build run.
const std::vector<std::string> &launcher_toolchain_tools();
// The tools missing from PATH (empty: the step does not apply).
std::vector<std::string> launcher_toolchain_missing();
// "$XDG_CACHE_HOME/korvantel/toolchains", else "~/.cache/korvantel/toolchains"
// (empty without either variable).
std::filesystem::path launcher_toolchain_cache();
// The version installed in the cache ("" for none).
std::string launcher_toolchain_installed_version();
// The installed tool chain's program folder (cache/<version>/bin), empty
// when none is installed. Generate and rebuild put it first on PATH.
std::filesystem::path launcher_toolchain_bin_dir();

// Downloads (zip empty) or takes `zip`, checks a download against the
// pack's SHA-256 and unpacks it into cache/<version>, replacing nothing
// else; on failure `error` says why and the cache is as it was. `ctx` (may
// be null) gets progress and tracks the download.
bool launcher_toolchain_install(const LauncherToolchainPack &pack, const std::string &zip, std::string *error,
                                SetupJobContext *ctx);

// Unpacks a ZIP archive (stored or deflated entries) into `dest`, which
// must not exist yet: entries named with "..", an absolute path, a drive
// or a backslash, and link entries are refused. Nothing is left on failure.
bool launcher_zip_unpack(const std::filesystem::path &zip, const std::filesystem::path &dest, std::string *error);
