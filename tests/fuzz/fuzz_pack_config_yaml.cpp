// The name-keyed texture pack's config.yaml: the pack always loads (a bad
// option is a note, not a failure) and gives its configuration.
#include <filesystem>

#include "fuzz_support.h"
#include "textures/duck_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::filesystem::path root = [] {
        const auto r = fuzz::scratch() / "dpack";
        std::filesystem::create_directories(r / "replacements");
        return r;
    }();
    fuzz::put("dpack/config.yaml", data, size);
    DuckTexturePack *pack = nullptr;
    char err[256];
    fuzz::require(duck_texture_pack_create(root.c_str(), &pack, err, sizeof err) == 1 && pack, "the pack loads");
    DuckTexturePackConfig config{};
    duck_texture_pack_get_config(pack, &config);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(pack, &info);
    duck_texture_pack_destroy(pack);
    return 0;
}
