// CHD disc images: the header, map and metadata checks of the open, then
// sectors from both ends and the file system.
#include "disc_walk.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto path = fuzz::put("disc.chd", data, size);
    PS1::ISOReader r;
    if (r.Open(path.string())) {
        // Gaps and tracks are bounded by what a disc holds (100 minutes),
        // so that identifying the disc reads a bounded number of sectors.
        fuzz::require(r.GetSectorCount() <= 100u * 60 * 75, "a CHD disc is no longer than a CD");
        fuzz::walk_disc(r);
    }
    return 0;
}
