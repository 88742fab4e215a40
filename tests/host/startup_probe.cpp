// A small program that runs one start-up decision and prints its outcome,
// so tests can run it from a folder of their own making: the program folder
// is where the running executable lies, and bios.cfg, disc.cfg and bios/
// are looked up there.
//
//   startup_probe bios [--name N] [--explicit] [--no-openbios] [--register FILE] [--headless]
//   startup_probe disc [--configured P] [--override P] [--fallback SERIAL] [--headless]
//   startup_probe discover [--register FILE]
//
// Prints "result=<path>" and, for bios, "active=<model>" ("none" when no
// backend is active) on stdout.
#include <cstdio>
#include <cstring>
#include <string>

#include "machine/crc32.h"
#include "runtime/psx_bios_backend.h"
#include "host/bios_resolve.h"
#include "host/disc_resolve.h"
#include "host/launcher_profile.h"
#include "host/startup_options.h"

namespace {

PsxBiosImage s_test_image;
PsxBiosBackend s_test_backend;

// Registers a backend that claims to be made from the given file.
bool register_test_backend(const char *file)
{
    uint32_t crc = 0;
    uint64_t size = 0;
    bios_backend_for_file(file, &crc, &size);
    if (size == 0)
        return false;
    s_test_image.rom_size = (uint32_t)size;
    s_test_image.fingerprint = (size << 32) | crc;
    s_test_image.model = "TESTBIOS";
    s_test_image.built_in = 0;
    s_test_backend.image = &s_test_image;
    return psx_bios_register(&s_test_backend) != 0;
}

}  // namespace

// Warnings reach stderr only: no box may wait for a user (nor answer a
// test's file-dialog stand-in).
static void no_box(const char *, const char *) {}

int main(int argc, char **argv)
{
    launcher_warning_set_box_sink(no_box);
    if (argc < 2)
        return 2;
    const std::string what = argv[1];
    std::string name, configured, override_path, fallback;
    bool explicit_choice = false, have_override = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--name") {
            name = v, ++i;
        } else if (a == "--explicit") {
            explicit_choice = true;
        } else if (a == "--no-openbios") {
            bios_resolve_set_openbios_allowed(false);
        } else if (a == "--register") {
            if (!register_test_backend(v))
                return 2;
            ++i;
        } else if (a == "--headless") {
            g_headless = 1;
        } else if (a == "--configured") {
            configured = v, ++i;
        } else if (a == "--override") {
            override_path = v, have_override = true, ++i;
        } else if (a == "--fallback") {
            fallback = v, ++i;
        } else {
            return 2;
        }
    }
    if (what == "bios") {
        const auto p = resolve_bios_for_runtime(name.empty() ? nullptr : name.c_str(), argv[0], explicit_choice);
        std::printf("result=%s\nactive=%s\n", p.c_str(),
                    psx_bios_active && psx_bios_active->image->model ? psx_bios_active->image->model : "none");
        return 0;
    }
    if (what == "discover") {
        std::printf("result=%s\n", discover_retail_bios_near(argv[0]).c_str());
        return 0;
    }
    if (what == "disc") {
        const auto p = resolve_disc_for_runtime(configured, have_override ? override_path.c_str() : nullptr,
                                                fallback, argv[0]);
        std::printf("result=%s\n", p.c_str());
        return 0;
    }
    return 2;
}
