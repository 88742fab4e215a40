// Cue sheets: the text up to the first zero byte is the sheet; what follows
// (after 16 empty sectors, as on a disc) is the data file "disc.bin" that
// the sheet may name. Other names resolve to small files made once.
#include <cstring>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc_walk.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool made = [] {
        std::vector<uint8_t> audio(2352 * 20, 0x11);
        fuzz::put("audio.bin", audio.data(), audio.size());
        std::vector<uint8_t> raw(2352 * 20, 0);
        fuzz::put("raw.bin", raw.data(), raw.size());
        return true;
    }();
    (void)made;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const size_t text = nul ? size_t(nul - data) : size;
    std::vector<uint8_t> bin(16 * 2048, 0);
    if (nul)
        bin.insert(bin.end(), nul + 1, data + size);
    fuzz::put("disc.bin", bin.data(), bin.size());
    const auto cue = fuzz::put("disc.cue", data, text);

    const KorvantelV4::CueSheet sheet = KorvantelV4::parse_cue_sheet(cue);
    sheet.data_file_index();
    PS1::ISOReader r;
    if (r.Open(cue.string()))
        fuzz::walk_disc(r);
    return 0;
}
