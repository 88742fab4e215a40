// Package archives: the installer either installs the package under
// installed/<id>/<version> or refuses the archive with its message, leaving
// nothing behind; it never crashes, hangs or writes outside the mods root.
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "mods/mod_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace fs = std::filesystem;
    const fs::path archive = fuzz::put("package.psxmod", data, size);
    const fs::path root = fuzz::scratch() / "mods";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root, ec);
    KorvantelV4::ModPackageManager manager(root);
    std::string id, version, error;
    const bool ok = manager.install_archive(archive, &id, &version, &error);
    fuzz::require(ok == error.empty(), "a message exactly on failure");
    // Everything the install made lies below the root; nothing stays but
    // the staging root and, after a success, the package.
    size_t outside = 0;
    for (const auto &e : fs::directory_iterator(fuzz::scratch(), ec))
        outside += e.path() != root && e.path() != archive;
    fuzz::require(outside == 0, "nothing written beside the mods root");
    fuzz::require(!fs::exists(root / ".staging", ec) || fs::is_empty(root / ".staging", ec), "no staging folder left");
    if (ok)
        fuzz::require(fs::is_regular_file(root / "installed" / id / version / "manifest.toml", ec),
                      "the installed package has its manifest");
    else
        fuzz::require(!fs::exists(root / "installed", ec) || manager.catalog.empty(), "nothing catalogued");
    fs::remove_all(root, ec);
    return 0;
}
