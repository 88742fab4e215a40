// manifest.toml: the mod manifest reader gives a package or its message
// after the path; it never throws, crashes, hangs or exhausts the stack.
#include <string>

#include "fuzz_support.h"
#include "mods/mod_packages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool made = [] {
        // An overlay payload and a delta the manifests may name.
        fuzz::put("payload.bin", reinterpret_cast<const uint8_t *>("payload"), 7);
        fuzz::put("delta.vcdiff", reinterpret_cast<const uint8_t *>("delta"), 5);
        return true;
    }();
    (void)made;
    const auto path = fuzz::put("manifest.toml", data, size);
    KorvantelV4::ModPackage package;
    std::string error;
    const bool ok = KorvantelV4::ModPackageManager::read_manifest(path, package, &error);
    fuzz::require(ok == error.empty(), "a message exactly on failure");
    fuzz::require(ok || error.rfind(path.string() + ": ", 0) == 0, "the message begins with the path");
    fuzz::require(!ok || !package.features.empty(), "a valid package has a feature");
    return 0;
}
