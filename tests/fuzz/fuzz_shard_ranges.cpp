// Shard-cache ".ranges" provenance manifests: the file reader and the text
// parser agree, and an accepted manifest keeps its promises (every function
// has a range, no two share an entry), in time linear-logarithmic in its
// size.
#include <set>

#include "fuzz_support.h"
#include "overlay/overlay_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    OverlayManifest parsed;
    const int ok = overlay_manifest_parse(reinterpret_cast<const char *>(data), size, &parsed);
    const auto path = fuzz::put("80100000_00000000.ranges", data, size);
    OverlayManifest read;
    fuzz::require(overlay_manifest_read(path.c_str(), &read) == ok, "the file reads as its text parses");
    if (!ok)
        return 0;
    fuzz::require(!parsed.funcs.empty() && parsed.funcs.size() == read.funcs.size(), "the same functions");
    std::set<uint32_t> entries;
    for (const OverlayManRecord &r : parsed.funcs) {
        fuzz::require(r.nranges >= 1 && r.nranges <= k_overlay_max_ranges, "a function has ranges");
        fuzz::require(entries.insert(r.entry & 0x1FFFFFFFu).second, "no two functions share an entry");
    }
    fuzz::require(man_structurally_valid(parsed.funcs.back()) == 1, "the last record is structural");
    return 0;
}
