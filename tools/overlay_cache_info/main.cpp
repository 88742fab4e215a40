// overlay_cache_info ROOT GAME HASH [--build HEX]: indexes the shard cache
// of GAME under ROOT for the code-generation configuration hash HASH (hex)
// and this build's identifier (or HEX), then prints the inventory (one line
// per library: tier, segment, region, checksum, manifest, functions in the
// lazy index), the lazy-index counts and the loader's last message.
// Exit 2 on a usage error, else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvantel_build_identity.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_cache_index.h"

namespace {

bool parse_hex(const char *s, uint32_t *out)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 16);
    if (!*s || *end || v > 0xFFFFFFFFul)
        return false;
    *out = uint32_t(v);
    return true;
}

int usage()
{
    std::fprintf(stderr, "usage: overlay_cache_info ROOT GAME HASH [--build HEX]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 6)
        return usage();
    uint32_t hash = 0, build = KORVANTEL_BUILD_CONSTANT;
    if (!parse_hex(argv[3], &hash))
        return usage();
    if (argc == 6 && (std::strcmp(argv[4], "--build") != 0 || !parse_hex(argv[5], &build)))
        return usage();
    const int n = overlay_cache_scan(argv[1], argv[2], build, hash);
    std::printf("cache: %s/%s tag %s\n", argv[1], argv[2], overlay_cache_tag(build, hash).c_str());
    std::printf("libraries: %d\n", n);
    for (int i = 0; i < n; ++i) {
        const OverlayCacheEntry *e = overlay_cache_entry(i);
        std::printf("  [%d] %s %s segment=0x%08X region=0x%08X checksum=0x%08X manifest=%s functions=%d/%d%s\n", i,
                    overlay_cache_tier_name(e->tier), e->path, e->segment, e->region, e->checksum,
                    e->manifest_ok ? "ok" : "invalid", e->indexed, e->funcs, e->bios_resident ? " BIOS-resident" : "");
    }
    std::printf("lazy index: %d record(s), %d page link(s)%s\n", overlay_lazy_count(), overlay_lazy_link_count(),
                overlay_lazy_overflow() ? ", overflowed" : "");
    std::printf("last message: %s\n", overlay_loader_last_msg());
    return 0;
}
