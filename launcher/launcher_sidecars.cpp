// The launcher's setup sidecars.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_model.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

std::string bounded(const char *text, size_t size)
{
    size_t n = 0;
    while (n < size && text[n])
        ++n;
    return std::string(text, n);
}

// Writes value + "\n" to path (through a temporary file), or removes path
// when value is empty. True on success (a missing file removed counts).
bool persist_one(const fs::path &path, const std::string &value)
{
    std::error_code ec;
    if (value.empty()) {
        fs::remove(path, ec);
        return !ec;
    }
    const std::string text = value + "\n";
    std::string why;
    if (platform_write_file_atomic(path, text.data(), text.size(), &why))
        return true;
    std::fprintf(stderr, "korvantel: %s\n", why.c_str());
    return false;
}

}  // namespace

int lm_persist_setup_sidecars(const LauncherModel *model)
{
    if (!model)
        return 0;
    const std::string game = bounded(model->game_file_path, sizeof model->game_file_path);
    std::string disc;
    if (model->disc_media) {
        const int count = model->disc_roster_count < 0 ? 0 : model->disc_roster_count > 8 ? 8 : model->disc_roster_count;
        if (count > 1) {
            for (int k = 0; k < count; ++k) {
                const std::string p = bounded(model->disc_paths[k], sizeof model->disc_paths[k]);
                if (p.empty())
                    continue;
                if (!disc.empty())
                    disc += '\n';
                disc += p;
            }
        } else {
            disc = game;
        }
    }
    const std::string rom = model->disc_media ? std::string() : game;
    const std::string bios = bounded(model->settings.bios_path, sizeof model->settings.bios_path);

    // The program's own remembered files, beside the program only: never in
    // the folder the player started from or the project's.
    const fs::path dir = bounded(model->exe_dir, sizeof model->exe_dir);
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return 0;
    bool ok = persist_one(dir / "rom.cfg", rom);
    ok = persist_one(dir / "disc.cfg", disc) && ok;
    ok = persist_one(dir / "bios.cfg", bios) && ok;
    return ok ? 1 : 0;
}
