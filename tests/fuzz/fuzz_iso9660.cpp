// ISO 9660 images (2,048-byte sectors): the input is the image from sector
// 16 on (the volume descriptor first); the 16 empty sectors before it are
// added here so that the fuzzer spends its bytes on the file system.
#include <vector>

#include "disc_walk.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> image(16 * 2048, 0);
    image.insert(image.end(), data, data + size);
    const auto path = fuzz::put("disc.iso", image.data(), image.size());
    PS1::ISOReader r;
    if (r.Open(path.string())) {
        fuzz::walk_disc(r);
        r.ListFilesByLBA(16, 0xFFFFFFFFu);
    }
    return 0;
}
