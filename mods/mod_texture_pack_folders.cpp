// The pack folder an HD-texture plug-in gets when none is chosen: the
// game's own folder under the mods root's texture-packs/.
#include <system_error>

#include "mods/mod_builtin_catalog.h"
#include "mods/mod_packages.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// The game id with every byte outside [A-Za-z0-9_-] replaced by '_';
// "game" when empty.
std::string texture_pack_folder_name(const std::string &game_id)
{
    // "ABC_012.34" becomes "ABC_012_34". Dots and slashes are replaced as well, so the result is
    // always a single folder name.
    std::string name = game_id;
    for (char &c : name) {
        const unsigned char u = (unsigned char)c;
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                          u == '-';
        if (!keep)
            c = '_';
    }
    return name.empty() ? std::string("game") : name;
}

} // namespace

void mod_default_texture_pack_folders(ModPackageManager &m, const std::string &game_id,
                                      std::vector<std::string> *problems)
{
    const std::string folder = texture_pack_folder_name(game_id);
    // Copy the ids: storing a path may add selections.
    std::vector<std::string> ids;
    for (const auto &[id, selection] : m.selections) {
        (void)selection;
        ids.push_back(id);
    }
    for (const std::string &id : ids) {
        // Looked up for each id in turn, as storing a path may change the selections; an id with
        // no package found is skipped.
        const ModPackage *p = m.selected_package(id);
        if (!p)
            continue;
        bool for_game = false;
        // One matching target is enough, and "*" stands for every game.
        for (const ModTarget &t : p->targets)
            if (t.game_id == game_id || t.game_id == "*")
                for_game = true;
        if (!for_game)
            continue;
        for (const ModPlugin &plugin : p->plugins) {
            if (plugin.id != k_plugin_hd_textures)
                continue;
            // A path already chosen is kept; only an empty one gets the default.
            if (!m.feature_resource_path(id, plugin.feature, "pack").empty())
                continue;
            // The plug-in's feature must declare a "pack" resource that is a folder; one expecting
            // a file gets no default.
            const ModResource *r = find_resource(*p, plugin.feature, "pack");
            if (!r || (r->format != "directory" && r->format != "folder"))
                continue;
            std::error_code ec;
            // Absolute, and inside the mods root, so save_state stores it relative to that root.
            const fs::path base = fs::absolute(m.root / "texture-packs" / folder, ec);
            // Each step runs only while ec is clear, so the first error is the one reported.
            // Folders that already exist are no error, and after a failure the resource keeps its
            // empty path.
            if (!ec)
                fs::create_directories(base / "replacements", ec);
            if (!ec)
                fs::create_directories(base / "dumps", ec);
            if (ec) {
                if (problems)
                    problems->push_back(ec.message());
                continue;
            }
            std::string message;
            // The path is set whether or not problems is given; the pointer only decides if a
            // failure is recorded.
            if (!m.set_feature_resource_path(id, plugin.feature, "pack", base, &message) && problems)
                problems->push_back(message);
        }
    }
}

} // namespace KorvantelV4
