// The upload-hash pack's Hashes.ini, as the pack reads it beside a
// replacement folder: the pack loads, and no more labels are counted than
// the file has lines.
#include <algorithm>
#include <filesystem>

#include "fuzz_support.h"
#include "textures/hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::filesystem::path root = [] {
        const auto r = fuzz::scratch() / "hpack";
        std::filesystem::create_directories(r / "game-texture-replacements");
        fuzz::put("hpack/game-texture-replacements/0000002a-00000000.png", nullptr, 0);
        return r;
    }();
    fuzz::put("hpack/Hashes.ini", data, size);
    HdTexturePack *pack = nullptr;
    char err[256];
    fuzz::require(hd_texture_pack_create(root.c_str(), &pack, err, sizeof err) == 1 && pack, "the pack loads");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(pack, &info);
    const size_t lines = size_t(std::count(data, data + size, uint8_t('\n'))) + 1;
    fuzz::require(info.hashes_ini_entries <= lines, "at most one label per line");
    hd_texture_pack_destroy(pack);
    return 0;
}
